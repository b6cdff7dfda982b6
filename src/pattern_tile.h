// Pattern tiles (-pat=FILE): a picture whose pixels paint the stereogram
// instead of random dots. This room reads and checks the tile, resamples it to
// the far separation, gives the target the tile's layout and colours, and
// paints the rows the synthesis makes of tile phases. The command line chooses
// the tile, the driver reads it and paints through it, and the synthesis hands
// it the far separation; it asks nothing of either.
#pragma once

#include <cstdint>

#include "3D_PCX.h"

// ---- Limits ------------------------------------------------------------------

constexpr int PATTERN_SIDE_MAX = 1024;        // widest and tallest tile, in pixels
constexpr int PATTERN_LINE_BYTES_MAX = 2048;  // largest bytes_per_line of a tile
// Bytes a 256-colour tile holds after its scan lines: 0x0C and the palette.
constexpr int PATTERN_TRAILER_BYTES = 1 + PCX_PALETTE_SIZE;

// ---- Results of pattern_read ------------------------------------------------

// Also the driver's results for a tile it cannot use, apart from its other results.
constexpr int16_t PATTERN_OK = 0;
constexpr int16_t PATTERN_MISSING = 30;     // the tile cannot be opened
constexpr int16_t PATTERN_UNREADABLE = 31;  // no tile of a layout and length this room reads
constexpr int16_t PATTERN_EMPTY = 32;       // the tile has no columns or no rows
constexpr int16_t PATTERN_TOO_LARGE = 33;   // wider or taller than PATTERN_SIDE_MAX

// ---- Choosing and reading ----------------------------------------------------

// Chooses the tile the next conversion paints with; null: none (random dots).
void pattern_choose(const char *name);
// Returns the name of the chosen tile, or null.
const char *pattern_name(void);
// Reads the chosen tile whole into a picture record of its own, its header
// checked before any row is read (layout 8 x 1, 8 x 3 or 1 bit x 1 to 4,
// bytes_per_line from one row's need to PATTERN_LINE_BYTES_MAX, 1 to
// PATTERN_SIDE_MAX columns and rows), its scan lines whole and, for 256
// colours, room for the trailer after them. A 2-colour tile whose two
// colormap entries are equal is black and white. Publishes the tile's geometry
// as every picture read does. Returns PATTERN_OK (also when no tile is
// chosen) or the first refusal above.
int16_t pattern_read(void);
// Returns whether a tile has been read and paints this conversion.
bool pattern_loaded(void);

// ---- Resampling --------------------------------------------------------------

// The most phases a tile paints: phases are 16-bit pixels.
constexpr int32_t PATTERN_PHASES_MAX = INT16_MAX + 1;
// Fits the tile to the far separation M (taken as at least 1): R rows of the
// resampled tile, and the tile column of each phase j < P, P = M times
// phases_per_column (the sub-columns of -sub=), at most PATTERN_PHASES_MAX.
void pattern_fit(int16_t far, int32_t phases_per_column = 1);
// Returns R, the rows of the resampled tile: (2 Th M + Tw) / (2 Tw), at least 1.
int32_t pattern_rows(void);
// Returns the tile column of phase j: ((2j + 1) Tw) / (2P).
int32_t pattern_column(int32_t j);
// Returns the tile row that target row y shows: ((2 (y mod R) + 1) Th) / (2R).
int32_t pattern_row(int32_t y);
// Returns the phase of column (or sub-column) a, a mod P, for a of 0 or more.
int16_t pattern_phase(int32_t a);

// ---- The target ----------------------------------------------------------------

// Gives the target header the tile's layout (version 5, encoding 1,
// bits_per_pixel, nplanes, bytes_per_line for the source's width) and its
// colormap, and the target palette the tile's 768 bytes.
void pattern_target_format(PcxPicture *target);
// Packs row y of the target from the tile phases phases[0 .. width - 1] into
// the target's line buffers at row index 0: each pixel is the tile's pixel at
// column pattern_column(phase) of row pattern_row(y).
void pattern_paint_row(PcxPicture *target, const int16_t *phases, int16_t y);

// Returns whether the tile's pixels are indexes (256 colours or one-bit
// planes), which a row of bytes holds; false for a 24-bit tile or none.
bool pattern_has_indexes(void);
// Returns the tile's index of every phase j < P for target row y: the pixel
// at column pattern_column(j) of tile row pattern_row(y), for a tile of indexes.
const uint8_t *pattern_phase_indexes(int16_t y);

// The codes of a guide row that pattern_paint_guide_row paints.
constexpr int16_t PATTERN_GUIDE_MARK = 0;  // the darkest colour of the target
constexpr int16_t PATTERN_GUIDE_BAND = 1;  // the brightest colour of the target
// Packs a guide row of codes[0 .. width - 1] into the target's line buffers
// at row index 0: the band in the tile's brightest colour, the marks in its
// darkest, as guide_colours (guide_marks.h) picks them from its palette;
// white and black for a 24-bit tile.
void pattern_paint_guide_row(PcxPicture *target, const int16_t *codes);

// Forgets the tile and its choice; pcx_reset releases what it read.
void pattern_reset(void);
