// What the conversion driver asks of the synthesis for the guide rows it
// writes below the picture under -guide: how large the two marks are, how far
// apart, and the colour around them. The synthesis implements it; the driver
// names none of its settings.
#pragma once

#include <cstdint>

#include "3D_PCX.h"

// The guide rows: g rows of colour H, g rows of colour H with two marks of
// colour 0, g columns each, whose left edges lie M apart, and g rows of colour H.
struct GuideMarks {
  int16_t size;        // g, in rows and in columns; 0: no guide rows
  int16_t separation;  // M, the far separation
  int16_t colour;      // H, the highest colour of the target
};

// Returns the guide marks of this conversion, after three_dim_init: size 0
// unless -guide is set and filter is three_dim or three_dim_sym.
GuideMarks guide_marks(PcxRowFilter filter);
