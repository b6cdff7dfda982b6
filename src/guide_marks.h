// What the conversion driver asks of the synthesis for the guide rows it
// writes below the picture under -guide: how large the two marks are and how
// far apart; and the rule that colours them on the target's palette.
// guide_marks is the synthesis's, guide_colours the palette rule of
// guide_colours.cpp; the driver names none of the synthesis's settings.
#pragma once

#include <cstdint>

#include "3D_PCX.h"

// The guide rows: g rows of the band colour, g rows of the band colour with
// two marks of the mark colour, g columns each, whose left edges lie M apart,
// and g rows of the band colour.
struct GuideMarks {
  int16_t size;        // g, in rows and in columns; 0: no guide rows
  int16_t separation;  // M, the far separation
};

// Returns the guide marks of this conversion, after three_dim_init: size 0
// unless -guide is set and filter is three_dim or three_dim_sym.
GuideMarks guide_marks(PcxRowFilter filter);

// The colours of the guide rows, as indexes of the target's palette.
struct GuideColours {
  int16_t band;   // the brightest entry; of equals the highest index
  int16_t marks;  // the darkest entry; of equals the lowest index
};

// Returns the guide colours of a palette of count red, green, blue triples
// (count 1 or more), brightness being red + green + blue: the marks show on
// any palette, and on a grey ramp of count entries they are count - 1 and 0.
GuideColours guide_colours(const uint8_t *palette, int32_t count);
