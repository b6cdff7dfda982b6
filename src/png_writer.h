// The PNG target: the rows of the target picture written as an indexed PNG
// through libspng's row encoder, one row at a time, into a stream the caller
// opened (the target file). Bit depth 1, 2, 4 or 8 for up to 2, 4, 16 or 256
// colours; PLTE the target's colours; no gamma, text or date chunks; a pHYs
// chunk only for a dots-per-inch above 0. A 24-bit target (a pattern tile's)
// is an RGB PNG of 8 bits a channel instead. It prints nothing.
#pragma once

#include <cstdint>
#include <cstdio>

// An indexed PNG being written.
struct PngTarget;

// Returns the bit depth of an indexed PNG of colours entries: 1, 2, 4 or 8.
int png_bit_depth(int32_t colours);

// Returns pixels per metre for dots_per_inch: dots_per_inch / 0.0254, rounded.
uint32_t png_pixels_per_metre(float dots_per_inch);

// Starts a PNG of width x rows pixels whose palette is colours red, green,
// blue triples of palette, and writes everything before the first row.
// Returns the target being written, or null when libspng refuses or a write
// fails (nothing more is written).
PngTarget *png_target_start(FILE *out, int32_t width, int32_t rows, int32_t colours, const uint8_t *palette,
                            float dots_per_inch);

// Starts an RGB PNG of 8 bits a channel of width x rows pixels, as
// png_target_start does for an indexed one.
PngTarget *png_target_start_rgb(FILE *out, int32_t width, int32_t rows, float dots_per_inch);

// Encodes the next row from indexes[0 .. width - 1] (the low bits of each
// below the bit depth), or for an RGB PNG from red, green, blue triples
// indexes[0 .. 3 x width - 1]. Returns false when a write failed.
bool png_target_row(PngTarget *png, const uint8_t *indexes);

// Releases the target; returns true when every row was encoded and the PNG
// ended with its IEND chunk.
bool png_target_finish(PngTarget *png);
