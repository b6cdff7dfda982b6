// The synthesis's own pieces that its rooms share: PARLAX3D.cpp (the depth
// scale, the depth preparation and three_dim), byte_rows.cpp (three_dim's
// rows in bytes) and three_dim_sym.cpp. For the synthesis only; the driver
// reaches it through byte_rows.h and guide_marks.h.
#pragma once

#include <cstdint>

#include "3D_PCX.h"

namespace synthesis_internal {

// For each column of the prepared depth row, the source column whose depth it
// holds, or -1 where it holds depth 0; written by three_dim_init.
extern int16_t depth_source[PCX_ROW_CAPACITY];

// Returns the larger of maxdist and mindist: the width of the row's margin.
int16_t margin();
// Returns the width of the random strip, margin() + 2.
int32_t strip_width();

// Cuts the linked columns of the prepared depth row into the pieces that
// three_dim_bytes links; leaves three_dim's rows to three_dim when they need
// more pieces than it holds.
void cut_depth_pieces();
// Forgets the depth pieces, so that three_dim_bytes_ready refuses three_dim
// until cut_depth_pieces runs again.
void forget_depth_pieces();
// Forgets the depth pieces and the filter three_dim_bytes makes rows for.
void reset_byte_rows();

}  // namespace synthesis_internal
