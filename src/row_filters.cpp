// The row filters of PARLAX3D.h that make no stereogram: reduce, which drops
// the low bits of every pixel to fit the target's bits (-reduce), and
// make_ebene, which writes a synthetic tilted test plane (-ebene).
//
// State: reduce_bits, the setting that the first call of reduce fills and
// parlax3d_reset restores.
#include <algorithm>

#include "3D_PCX.h"
#include "PARLAX3D.h"
#include "extended.h"
#include "synthesis_internal.h"

using synthesis_internal::significant_bits;
using synthesis_internal::truncate16;

int16_t reduce(int16_t *row, int16_t /*y*/) {
  if (reduce_bits == -1) {
    reduce_bits = static_cast<int16_t>(significant_bits(static_cast<int16_t>(pcxCol - 1)) - bits);
  }
  // A target of more bits than the source keeps the values, which still
  // index its colours; a shift of 15 or more clears every value.
  if (reduce_bits <= 0) {
    return 0;
  }
  const int shift = std::min<int>(reduce_bits, 15);
  for (int x = 0; x <= pcx_x; ++x) {
    row[x] = static_cast<int16_t>(row[x] >> shift);
  }
  return 0;
}

int16_t make_ebene(int16_t *row, int16_t y) {
  int16_t value = 0;
  if (pcx_y == 0) {
    // A single row is the last row.
    value = static_cast<int16_t>(pcxCol - 1);
  } else if (y >= pcx_y / 3) {
    const Extended rise = (Extended(y) / pcx_y - 1.0 / 3.0) * (pcxCol - 1) * 3.0 / 2.0;
    const float stored = rise.to_float();
    value = stored < 0 ? int16_t{0} : truncate16(stored);
  }
  for (int x = 0; x <= pcx_x; ++x) {
    row[x] = value;
  }
  return 0;
}
