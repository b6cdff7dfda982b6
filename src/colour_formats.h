// The format readers behind colour_rows.h: the PNG reader (png_reader.cpp),
// the netpbm reader (netpbm_reader.cpp) and the sample arithmetic they share.
// For colour_rows.cpp and those two files only.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "colour_rows.h"

namespace colour_formats {

// Returns a sample of 0 .. maxval as 8 bits: (v x 255 + maxval / 2) / maxval.
inline uint8_t to_8_bits(uint32_t v, uint32_t maxval) { return static_cast<uint8_t>((v * 255 + maxval / 2) / maxval); }

// Returns an 8-bit colour composited over black with 8-bit alpha a.
inline uint8_t over_black(uint32_t c, uint32_t a) { return static_cast<uint8_t>((c * a + 127) / 255); }

// The 8-bit value of every sample 0 .. maxval, for a maxval of 1 to 65535.
std::vector<uint8_t> scale_table(uint32_t maxval);

// Checks the picture's size against the limits; false with facts' status set.
bool within_limits(ColourFacts *facts);

struct PngRows;
PngRows *png_rows_open(FILE *in, ColourFacts *facts);
bool png_rows_next(PngRows *rows, ColourFacts *facts, uint8_t *red, uint8_t *green, uint8_t *blue);
void png_rows_close(PngRows *rows);

struct NetpbmRows;
NetpbmRows *netpbm_rows_open(FILE *in, ColourFacts *facts);
bool netpbm_rows_next(NetpbmRows *rows, ColourFacts *facts, uint8_t *red, uint8_t *green, uint8_t *blue);
void netpbm_rows_close(NetpbmRows *rows);

}  // namespace colour_formats
