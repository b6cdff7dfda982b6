// What the conversion driver asks of the settings for a PNG target's pHYs
// chunk: the dots per inch that -dpi= gives. The settings implement it; the
// driver names none of them.
#pragma once

// Returns the target's dots per inch: the number of -dpi= when it is above
// 0, else 0 (no resolution to store).
float target_dots_per_inch();
