// Pictures that other programs write, read row by row as the red, green and
// blue bytes of each pixel: PNG through libspng, and binary netpbm (P5 PGM,
// P6 PPM, P7 PAM). Such a picture converts as its equivalent PCX source, the
// picture of 8 bits in 3 planes with the same width, rows and colours:
//
// - a sample of another depth becomes 8 bits as (v x 255 + maxval / 2) /
//   maxval, in integers (maxval = 2^depth - 1 for PNG);
// - grey gives red = green = blue; a palette PNG's pixels take the colours of
//   its PLTE (an index past it is black);
// - with alpha (an alpha channel, or a tRNS chunk, which for a palette gives
//   alpha to its colours) each colour is composited over black after the
//   scaling, c = (c8 x a8 + 127) / 255, so that transparent pixels are far.
//
// Reading streams: a PNG row by row through libspng's progressive decoder, an
// interlaced PNG decoded whole first (within COLOUR_WHOLE_IMAGE_BYTES), a
// netpbm picture row by row from the stream. The readers print nothing; what
// stops them is a ColourFacts status with its reason in words.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "3D_PCX.h"

// ---- Limits ------------------------------------------------------------------

// Rows of a picture: its line tables' size is counted in 16 bits.
constexpr int32_t COLOUR_ROWS_MAX = 16383;
// Columns of a picture: the pixel row's entries.
constexpr int32_t COLOUR_WIDTH_MAX = PCX_ROW_CAPACITY;
// Bytes an interlaced PNG may take, decoded whole before its first row.
constexpr size_t COLOUR_WHOLE_IMAGE_BYTES = size_t{256} << 20;
// Largest sample a netpbm picture may declare.
constexpr int32_t NETPBM_MAXVAL_MAX = 65535;

// ---- Formats -----------------------------------------------------------------

// What a file holds, by its first bytes.
enum class ColourFormat : uint8_t {
  pcx,     // anything else: read as PCX
  png,     // the PNG signature
  netpbm,  // "P5", "P6" or "P7"
};

// Bytes colour_format looks at.
constexpr size_t COLOUR_SIGNATURE_BYTES = 8;

// Returns the format that the first size bytes of a file say it holds.
ColourFormat colour_format(const uint8_t *bytes, size_t size);

// ---- Reading rows ----------------------------------------------------------

// How a picture's reading stands.
enum class ColourStatus : uint8_t {
  ok,          // rows can be read
  unreadable,  // not a picture this reader can read; reason says why
  too_wide,    // width beyond COLOUR_WIDTH_MAX
  too_tall,    // rows beyond COLOUR_ROWS_MAX
  too_big,     // an interlaced PNG beyond COLOUR_WHOLE_IMAGE_BYTES decoded
  no_memory,   // a buffer could not be allocated
};

// What the header says, and what stopped the reading.
struct ColourFacts {
  int32_t width = 0;
  int32_t rows = 0;
  ColourStatus status = ColourStatus::ok;
  std::string reason;  // for unreadable: libspng's or the netpbm reader's words
};

// An open picture being read; one per stream.
struct ColourRows;

// Reads the header of the picture of the given format (png or netpbm) from
// the stream's position and checks it against the limits. Returns the open
// picture, which facts describe (status ok, or what stops it); null only when
// it cannot be allocated. The stream stays the caller's.
ColourRows *colour_rows_open(FILE *in, ColourFormat format, ColourFacts *facts);

// Reads the next row into red, green and blue, width bytes each. Returns
// true, or false with facts' status and reason set (the file is cut or
// corrupt). After the last row of a PNG the rest of the file up to its end
// chunk is checked as part of the last row.
bool colour_rows_next(ColourRows *rows, ColourFacts *facts, uint8_t *red, uint8_t *green, uint8_t *blue);

// Releases the open picture (not its stream).
void colour_rows_close(ColourRows *rows);

// ---- The equivalent PCX source -------------------------------------------

// Fills equivalent with the equivalent PCX source's header: manufacturer 10, version 5,
// encoding 1, 8 bits in 3 planes, columns 0 .. width - 1, rows 0 .. rows -
// 1, resolution 0, colormap and filler 0, palette_info 1, bytes_per_line the
// width rounded up to even.
void colour_equivalent_header(int32_t width, int32_t rows, PcxHeader *equivalent);

// Reads a whole PNG or netpbm picture into pic as its equivalent PCX source
// would be read by pcx_read_pic: that header, and a line buffer of
// bytes_per_line bytes per row in each of the three planes (the padding byte
// 0). facts tells what stopped it.
// Returns PCX_OK; PCX_END when the picture cannot be read (facts says why);
// PCX_NOMEM when a line table or line buffer cannot be allocated. The
// record's tables are the module's, released by pcx_release.
int16_t colour_read_pic(PcxPicture *pic, FILE *in, ColourFormat format, ColourFacts *facts);

// ---- The source of a conversion --------------------------------------------

// Returns the facts of the PNG or netpbm source that a conversion opened last
// (colour_picture_reader.cpp): its size and what stopped it, for the message.
const ColourFacts *picture_source_facts();
