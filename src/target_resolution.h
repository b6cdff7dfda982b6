// What the conversion driver and the picture writers ask of the settings for
// the target's resolution: the dots per inch of -dpi=, which viewers and
// printers read from a PCX header's hres and vres and from a PNG's pHYs chunk.
// The synthesis implements it; the driver names none of its settings.
#pragma once

#include <cstdint>

// The largest resolution the header's 16-bit hres and vres hold.
constexpr int32_t TARGET_RESOLUTION_MAX = 65535;

// Returns the dots per inch of -dpi=, rounded to a whole number and kept to
// 1 .. TARGET_RESOLUTION_MAX; 0 without -dpi= (the header keeps its own).
uint16_t target_resolution(void);

// Returns the target's dots per inch: the number of -dpi= when it is above
// 0, else 0 (no resolution to store).
float target_dots_per_inch();
