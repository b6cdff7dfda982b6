// What the conversion driver asks of the synthesis for its byte path: whether
// the row filter it was given can make this conversion's rows in bytes, and
// those rows. The synthesis implements it; the driver names no row filter.
#pragma once

#include <cstdint>

#include "3D_PCX.h"

// Returns true when three_dim_bytes makes the rows that filter would make in
// this conversion: filter is three_dim, after three_dim_init of a stereogram
// whose depth preparation is in a few pieces, or three_dim_sym. Makes
// three_dim_bytes make that filter's rows.
bool three_dim_bytes_ready(PcxRowFilter filter);
// Makes row y as the filter accepted last would, in bytes: reads the depth
// colours depth[0 .. pcx_x] of a row that starts at column 0 (and up to 15
// bytes past them) and writes the low bytes of the stereogram row to
// out[0 .. pcx_x] (and up to 15 bytes past them). For three_dim it draws the
// strip as three_dim does and leaves target, delta and the row buffers of
// three_dim untouched; for three_dim_sym it works in its own tables as
// three_dim_sym does. A caller that knows where runs of equal depths start
// passes run_starts[0 .. run_count - 1], rising from 0, each depth between two
// starts equal to the one at the first (runs of equal depths may be split);
// without them the runs are searched.
void three_dim_bytes(const uint8_t *depth, uint8_t *out, int16_t y, const int16_t *run_starts = nullptr,
                     int32_t run_count = 0);
