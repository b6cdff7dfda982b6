// The synthesis's own pieces that its rooms share: PARLAX3D.cpp (the depth
// scale, the depth preparation and three_dim), byte_rows.cpp (three_dim's
// rows in bytes), three_dim_sym.cpp, palette.cpp, row_filters.cpp and
// background_generators.cpp, each rule of the separations and
// colours named once. For the synthesis only; the driver reaches it through
// byte_rows.h, guide_marks.h and target_resolution.h.
#pragma once

#include <cstdint>

#include "3D_PCX.h"
#include "extended.h"

namespace synthesis_internal {

// Returns the low 16 bits of an integer, as a signed 16-bit value.
int16_t low16(int64_t value);
// Truncates a real known to be finite and small to its low 16 bits (0 otherwise).
int16_t truncate16(Extended value);
// Returns the number of right shifts that bring a 16-bit value to 0.
int16_t significant_bits(int16_t value);

// For each column of the prepared depth row, the source column whose depth it
// holds, or -1 where it holds depth 0; written by three_dim_init.
extern int16_t depth_source[PCX_ROW_CAPACITY];

// Returns the far separation M, the larger of maxdist and mindist: the width
// of a row's margin, the separation of the guide marks and the largest that
// -sym links.
int16_t far_separation();
// Returns the near separation, the smaller of maxdist and mindist.
int16_t near_separation();
// Returns the width of the random strip, far_separation() + 2.
int32_t strip_width();
// Returns the highest colour of the target, 2^bits - 1, after three_dim_init
// has filled bits.
int16_t highest_colour();
// Returns the sub-columns per column that -sym links in: sub of 2 to
// SUB_MAX when the row filter is three_dim_sym and, with a tile, its n M
// phases fit PATTERN_PHASES_MAX; else 1.
int sub_columns();

// Writes count colour draws to colours[0 .. count - 1], as that many calls of
// colour_draw(highest, level) would, choosing the colour mode once.
void colour_draws(int16_t *colours, int count, int16_t highest, int16_t level);
// Writes to colours[i], for i below count, the colour that the number the
// random source returns steps[i] requests after state draws, as
// colour_of_random(random_result_of(random_state_after(state, steps[i])),
// highest, level) would; the source itself is left as it is.
void colour_draws_after(uint32_t state, const int32_t *steps, int count, int16_t *colours, int16_t highest,
                        int16_t level);

// Draws the random strip of row y into strip[0 .. margin() + 1], as
// three_dim and three_dim_bytes start their rows: the strip of line_random,
// under -dot= a band's strip of wider dots, and with a tile its phases.
void draw_strip(int16_t *strip, int16_t y);

// Cuts the linked columns of the prepared depth row into the pieces that
// three_dim_bytes links; leaves three_dim's rows to three_dim when they need
// more pieces than it holds.
void cut_depth_pieces();
// Forgets the depth pieces, so that three_dim_bytes_ready refuses three_dim
// until cut_depth_pieces runs again.
void forget_depth_pieces();
// Forgets the depth pieces and the filter three_dim_bytes makes rows for.
void reset_byte_rows();
// Clears the texture row of line_paper, so that its next walk is laid afresh.
void reset_background_generators();

}  // namespace synthesis_internal
