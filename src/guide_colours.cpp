// The colours of the guide rows of guide_marks.h: the band in the brightest
// entry of the target's palette and the marks in the darkest, so that the
// marks stand out whatever colours the palette holds. Held by
// Sizing.GuideColoursOnAnyPalette and the guide tests of tests/test_sizing.cpp.
// No state.
#include "guide_marks.h"

namespace {

int32_t brightness_of(const uint8_t *palette, int32_t i) {
  return int32_t{palette[3 * i]} + palette[3 * i + 1] + palette[3 * i + 2];
}

}  // namespace

GuideColours guide_colours(const uint8_t *palette, int32_t count) {
  int32_t band = 0;
  int32_t marks = 0;
  for (int32_t i = 1; i < count; ++i) {
    if (brightness_of(palette, i) >= brightness_of(palette, band)) {
      band = i;
    }
    if (brightness_of(palette, i) < brightness_of(palette, marks)) {
      marks = i;
    }
  }
  return GuideColours{static_cast<int16_t>(band), static_cast<int16_t>(marks)};
}
