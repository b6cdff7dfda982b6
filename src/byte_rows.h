// What the conversion driver asks of the synthesis for its byte path: whether
// the row filter it was given can make this conversion's rows in bytes, and
// those rows. The synthesis implements it; the driver names no row filter.
#pragma once

#include <cstdint>

#include "3D_PCX.h"

// Returns true when three_dim_bytes makes the rows that filter would make in
// this conversion: filter is three_dim, after three_dim_init of a stereogram
// whose depth preparation is in a few pieces.
bool three_dim_bytes_ready(PcxRowFilter filter);
// Makes row y as three_dim would, in bytes: reads the depth colours
// depth[0 .. pcx_x] of a row that starts at column 0 (and up to 15 bytes past
// them) and writes the low bytes of the stereogram row to out[0 .. pcx_x] (and
// up to 15 bytes past them). Draws the strip as three_dim does; leaves target,
// delta and the row buffers of three_dim untouched.
void three_dim_bytes(const uint8_t *depth, uint8_t *out, int16_t y);
