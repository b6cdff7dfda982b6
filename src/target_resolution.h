// What the conversion driver asks of the synthesis for the target's header:
// the resolution the picture is made for, which viewers and printers read from
// hres and vres. The synthesis implements it; the driver names none of its
// settings.
#pragma once

#include <cstdint>

// The largest resolution the header's 16-bit hres and vres hold.
constexpr int32_t TARGET_RESOLUTION_MAX = 65535;

// Returns the dots per inch of -dpi=, rounded to a whole number and kept to
// 1 .. TARGET_RESOLUTION_MAX; 0 without -dpi= (the header keeps its own).
uint16_t target_resolution(void);
