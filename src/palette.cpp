// The regenerated palette of PARLAX3D.h: fill_palette rewrites the entries
// between the first and the last in one of the five colour schemes, and cdist
// gives the intensity of a rainbow hump; three_dim_init calls it on the
// source palette. It owns no state.
#include <algorithm>
#include <cstdlib>

#include "PARLAX3D.h"
#include "extended.h"
#include "synthesis_internal.h"

using synthesis_internal::truncate16;

namespace {

int32_t tint_value(int32_t ramp) {
  const Extended tint = Extended(ramp - 128) * 1.7;
  return tint > 0 ? static_cast<int32_t>(truncate16(tint)) : 0;
}

void set_entry(uint8_t *palette, int32_t i, int32_t red, int32_t green, int32_t blue) {
  palette[3 * i] = static_cast<uint8_t>(red & 0xFF);
  palette[3 * i + 1] = static_cast<uint8_t>(green & 0xFF);
  palette[3 * i + 2] = static_cast<uint8_t>(blue & 0xFF);
}

}  // namespace

void fill_palette(uint8_t *palette, int16_t count, int16_t scheme) {
  const auto c1 = static_cast<int16_t>(count / 6);
  const auto c2 = static_cast<int16_t>(count / 3 + c1);
  const auto c3 = static_cast<int16_t>((2 * count) / 3 + c1);
  const int16_t w = truncate16(Extended(count) / overlap);
  for (int32_t i = 1; i <= count - 2; ++i) {
    const int32_t a = (255 * i) / (count - 1);
    const int32_t c = std::min(2 * a + 5, int32_t{255});
    const int32_t e = tint_value(a);
    switch (scheme) {
      case 1: set_entry(palette, i, c, e, e); break;
      case 2: set_entry(palette, i, e, c, e); break;
      case 3: set_entry(palette, i, e, e, c); break;
      case 4: set_entry(palette, i, a, a, a); break;
      case 5: {
        const auto entry = static_cast<int16_t>(i);
        set_entry(palette, i, cdist(entry, c1, w), cdist(entry, c2, w), cdist(entry, c3, w));
        break;
      }
      default: break;
    }
  }
}

int16_t cdist(int16_t i, int16_t centre, int16_t w) {
  auto d = static_cast<int16_t>(std::abs(centre - i));
  if (256 - d <= d) {
    d = static_cast<int16_t>(256 - d);
  }
  if (d > w) {
    return 0;
  }
  if (d <= w / 3) {
    return 255;
  }
  return truncate16(Extended(w - d) * 3.0 / 2.0 / w * 255.0);
}
