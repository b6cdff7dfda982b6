// PCX picture files: the codec (header, run-length coded scan lines, palette
// trailer), whole-picture load and save, and the row-streaming conversion
// driver that joins the reader and the writer to a row filter.
#pragma once

#include <cstdint>
#include <cstdio>

#include "pcx_format.h"

// ---- Limits of a picture -------------------------------------------------

constexpr int PCX_HEADER_SIZE = 128;        // bytes of the file header
constexpr int PCX_PLANE_SLOTS = 4;          // line tables a picture record holds
constexpr int PCX_PALETTE_SIZE = 768;       // 256 entries of red, green, blue
constexpr int PCX_COLORMAP_SIZE = 48;       // 16 header entries of red, green, blue
constexpr int PCX_PALETTE_MARK = 0x0C;      // byte in front of the palette trailer
constexpr int PCX_ROW_CAPACITY = 12400;     // entries of the pixel row buffer
constexpr int PCX_STREAM_BUFFER = 0x7FFF;   // bytes of each stream's buffer
constexpr int PCX_LINE_BYTES_MAX = 0x7FFF;  // largest bytes_per_line, a 16-bit signed field
constexpr int PCX_LAST_ROW_MAX = 0x7FFF;    // largest ymax, a 16-bit signed field
constexpr int PCX_CURSOR_SLOTS = 256;       // entries of the plane cursor tables
constexpr int PCX_PLAIN_LINES = 0;          // encoding byte of scan lines stored as plain bytes
constexpr int PCX_RUN_LINES = 1;            // encoding byte of run-length coded scan lines
constexpr int PCX_MANUFACTURER = 10;        // first byte of a PCX file

// ---- Results ---------------------------------------------------------------

// Results of the codec operations; PCX_OK is also the driver's success.
constexpr int16_t PCX_OK = 0;     // done
constexpr int16_t PCX_END = -1;   // the input ended, or a write failed
constexpr int16_t PCX_NOMEM = 1;  // an allocation failed

// Results of the conversion driver besides PCX_OK, every value its own: the
// failures of a run, its refusals of a source, made before the target is
// created, and what became of the target. The init hook's refusals
// (PCX_INIT_REFUSAL_FIRST .. PCX_INIT_REFUSAL_LAST) lie apart from all;
// pcx_read_pic refuses with PCX_BAD_PLANES and PCX_SHORT_LINES only.
constexpr int16_t PCX_READ_FAILED = -1;    // the source ends inside its scan lines
constexpr int16_t PCX_WRITE_FAILED = -2;   // the target cannot be written
constexpr int16_t PCX_OUT_OF_MEMORY = -3;  // a line table or line buffer cannot be allocated
constexpr int16_t PCX_NOT_A_FILE = 2;      // not a regular, readable file
constexpr int16_t PCX_SHORT_HEADER = 3;    // fewer than 128 header bytes
constexpr int16_t PCX_BAD_PLANES = 4;      // nplanes outside 1 to 4 (pcx_read_pic: above 4)
constexpr int16_t PCX_BAD_DEPTH = 5;       // bits_per_pixel and nplanes not 8 x 1, 3, 4, 2 x 1, 4 x 1 or 1 x 1..4
constexpr int16_t PCX_BAD_WIDTH = 6;       // width below 1 or beyond the pixel row
constexpr int16_t PCX_BAD_COLUMNS = 7;     // last column xmax beyond the pixel row
constexpr int16_t PCX_SHORT_LINES = 8;     // bytes_per_line below what one row needs
constexpr int16_t PCX_NO_TRAILER = 9;      // 256 colours but too short for the palette trailer
constexpr int16_t PCX_TOO_TALL = 10;       // guide rows would end past PCX_LAST_ROW_MAX
constexpr int16_t PCX_NO_SOURCE = 11;      // the source cannot be opened; no target was made
constexpr int16_t PCX_NO_TARGET = 12;      // the target cannot be created
// The target name and every name apart from the source lead to the source;
// nothing was delivered.
constexpr int16_t PCX_TARGET_IS_SOURCE = 13;
// The copy into the target failed; the temporary file keeps the whole picture.
constexpr int16_t PCX_PICTURE_KEPT = 14;
// Converted: the target name came to lead to the source, and the picture went
// to the name apart from the source instead.
constexpr int16_t PCX_MOVED_APART = 15;
// Refusals of a PNG or netpbm source (colour_picture_reader.cpp), its
// figures and reason in picture_source_facts (colour_rows.h).
constexpr int16_t PCX_PICTURE_UNREADABLE = 16;  // cut, corrupt or not a picture of its kind
constexpr int16_t PCX_PICTURE_TOO_WIDE = 17;    // wider than the pixel row
constexpr int16_t PCX_PICTURE_TOO_TALL = 18;    // more rows than a picture's line tables count
constexpr int16_t PCX_PICTURE_TOO_BIG = 19;     // interlaced, and too large to read whole

// ---- The picture record --------------------------------------------------

// The 128-byte file header, one member per field; 16-bit words are
// little-endian in the file and decoded field by field.
struct PcxHeader {
  uint8_t manufacturer;                 // offset 0: not examined
  uint8_t version;                      // offset 1: not examined
  uint8_t encoding;                     // offset 2: 0 plain scan lines, any other run-length coded
  int8_t bits_per_pixel;                // offset 3: bits per pixel in each plane
  int16_t xmin;                         // offset 4: first pixel column
  int16_t ymin;                         // offset 6: first row
  int16_t xmax;                         // offset 8: last pixel column, inclusive
  int16_t ymax;                         // offset 10: last row, inclusive
  uint16_t hres;                        // offset 12: horizontal resolution
  uint16_t vres;                        // offset 14: vertical resolution
  uint8_t colormap[PCX_COLORMAP_SIZE];  // offset 16: 16 palette entries
  uint8_t reserved;                     // offset 64: not examined
  int8_t nplanes;                       // offset 65: planes per row
  int16_t bytes_per_line;               // offset 66: decoded bytes per plane line
  uint16_t palette_info;                // offset 68: not examined
  uint8_t filler[58];                   // offset 70: not examined
};

// A picture: its header, one line table per plane and the 256-entry palette.
// lines[p][r] is the line buffer of plane p at row index r, or null. A copy
// of the record shares its line tables.
struct PcxPicture {
  PcxHeader header;
  uint8_t **lines[PCX_PLANE_SLOTS];
  uint8_t palette[PCX_PALETTE_SIZE];
};

// Row filter: rewrites the pixel row in place; the result is ignored.
typedef int16_t (*PcxRowFilter)(int16_t *row, int16_t y);
// Init hook: called once before the first row. Its result converts, 0, 1 or
// any other value, except the refusal codes below.
typedef int16_t (*PcxInitHook)(void);
// The init hook's refusal codes (those of three_dim_init): the driver stops
// before the target is created and returns the code. They lie apart from 0
// and 1 and from every other result of the driver.
constexpr int16_t PCX_INIT_REFUSAL_FIRST = 20;
constexpr int16_t PCX_INIT_REFUSAL_LAST = 26;
static_assert(PCX_INIT_REFUSAL_FIRST > PCX_PICTURE_TOO_BIG && PCX_INIT_REFUSAL_FIRST > PCX_NOMEM,
              "the init hook's refusals share no value with the driver's results or a plain hook's 1");

// ---- Published geometry and palette of the last picture read --------------

extern int16_t pcx_x;         // xmax; published by pcx_read_head on success
extern int16_t pcx_y;         // ymax; published by pcx_read_head on success
extern int16_t pcxCol;        // colour count; published by pcx_read_palette
extern uint8_t *pcx_palette;  // red, green, blue triples; published by pcx_read_palette

// The module's two pictures: the source read and the target written by the
// driver; pcx_load and pcx_write work on the source picture.
extern PcxPicture pcx_source_picture;
extern PcxPicture pcx_target_picture;

// What the last conversion that did not simply succeed is about, for its
// message: the driver's result and the source header as the driver last held
// it (a source of 8 bits in 3 or 4 planes, or of packed pixels, has become its
// stand-in after its header checks), the rows that guide marks add below the
// picture (0 without), and the names the target file last gave (both "" or
// null before any). Set by pcx_dowith_rows whenever it returns anything but
// PCX_OK.
struct PcxRefusal {
  int16_t result;
  PcxHeader header;
  int32_t guide_rows;
  const char *target_name;  // the name the target ended as (PCX_TARGET_IS_SOURCE, PCX_MOVED_APART)
  const char *kept_name;    // the temporary file that keeps the picture (PCX_PICTURE_KEPT)
};
extern PcxRefusal pcx_refusal;

// Whether the source of the last conversion is one of 8 bits in 4 planes with
// a pixel whose alpha is below 255: its colour then counts as is, whatever
// shows through. Cleared when pcx_dowith_rows reads the source's header, set
// as its rows are read.
extern bool pcx_source_transparent;

// ---- Header fields -----------------------------------------------------------

// Returns 2 to the power bits_per_pixel x nplanes, kept in 16 bits (0 for 16 to 31 bits).
int16_t pcx_colour_count(const PcxHeader *header);
// Returns true when the header has one byte per pixel in one plane (8 x 1).
bool pcx_is_bytewise(const PcxHeader *header);
// Returns true when the header has one byte per pixel in each of three planes,
// red, green and blue (8 x 3).
bool pcx_is_rgb(const PcxHeader *header);
// Returns true when the header has one byte per pixel in each of four planes,
// red, green, blue and alpha (8 x 4).
bool pcx_is_rgba(const PcxHeader *header);
// Returns true when the header has 2 or 4 bits per pixel packed into one
// plane, the first pixel of a byte in its top bits.
bool pcx_is_packed(const PcxHeader *header);
// Returns true when the header's scan lines are plain bytes (encoding 0)
// rather than run-length coded.
bool pcx_has_plain_lines(const PcxHeader *header);
// Returns the bytes that a packed row of bits bits fills, (bits + 7) / 8: a
// plane line of that many one-bit pixels.
int32_t pcx_packed_bytes(int32_t bits);
// Returns the pixels of a row, xmax - xmin + 1 in 32-bit arithmetic; 0 or less when xmax < xmin.
int32_t pcx_width(const PcxHeader *header);
// Returns the rows of a picture, ymax - ymin + 1 in 32-bit arithmetic; 0 or less when ymax < ymin.
int32_t pcx_rows(const PcxHeader *header);
// Returns the least bytes_per_line from which a conversion streams one row: a
// byte per pixel in each plane for 8 bits per pixel (8 x 1, 8 x 3, 8 x 4), 2
// or 4 bits per pixel for packed pixels, else a bit per pixel in each plane.
int32_t pcx_line_bytes_to_convert(const PcxHeader *header);
// Decodes 128 header bytes into a header, field by field.
void pcx_decode_header(const uint8_t *bytes, PcxHeader *header);
// Encodes a header into 128 bytes, field by field.
void pcx_encode_header(const PcxHeader *header, uint8_t *bytes);
// Returns PCX_OK when the header's scan lines can be decoded into a record and
// unpacked from its line buffers; PCX_BAD_PLANES when it has more planes than
// the record's four line tables; PCX_SHORT_LINES when bytes_per_line is below
// what unpacking one row needs (pcx_width bytes for 8 x 1, a bit per pixel and
// plane otherwise; a row without pixels needs none).
int16_t pcx_check_lines(const PcxHeader *header);
// Returns PCX_OK when a conversion can stream the header's picture through
// the pixel row, else the refusal (PCX_BAD_PLANES .. PCX_NO_TRAILER); file_size
// is the length of the whole file.
int16_t pcx_check_head(const PcxHeader *header, int64_t file_size);

// ---- Reading ---------------------------------------------------------------

// Reads the header at offset 0 into pic, drops a pending run and gives the
// record one empty line table per plane, replacing the old references without
// releasing the tables (a copy of the record may share them); publishes pcx_x
// and pcx_y.
// Returns PCX_OK; PCX_END when fewer than 128 bytes were read (record and
// geometry unchanged); PCX_NOMEM when a line table cannot be allocated.
int16_t pcx_read_head(PcxPicture *pic, FILE *in);

// Publishes pcxCol and pcx_palette (the header's colormap, or for 256 colours
// the record's palette, loaded from the last 768 bytes of the stream, whose
// position is restored). Returns 1 in every case.
int16_t pcx_read_palette(PcxPicture *pic, FILE *in);

// Decodes the next scan line, every plane, into the line buffers at row index
// r, allocating them on first use: bytes_per_line plain bytes per plane when
// the header says encoding 0, else run-length coded, where a run longer than
// a plane line needs stays pending for the next one.
// Returns PCX_OK; PCX_NOMEM when a line buffer cannot be allocated; PCX_END when
// the input ended.
int16_t pcx_read_line(PcxPicture *pic, FILE *in, uint16_t r);

// Unpacks the scan line at row index r into row entries 0 .. xmax - xmin.
void pcx_getline(PcxPicture *pic, int16_t *row, uint16_t r);

// Delivers the next run (value and count of at most limit bytes); the rest of
// a longer run stays pending. With no stream it drops the pending run.
// Returns PCX_OK; PCX_END when the input ended, or after a reset.
int16_t pcx_getc(int16_t *value, uint16_t *count, FILE *in, uint16_t limit);

// ---- Writing -------------------------------------------------------------

// Packs row entries 0 .. xmax - xmin into the line buffers at row index r;
// only the bits of those pixels change.
void pcx_putline(PcxPicture *pic, const int16_t *row, uint16_t r);

// Writes the 128-byte header at offset 0 (where a pipe stands, which has no
// position). Returns PCX_OK, or PCX_END when not written whole.
int16_t pcx_write_head(PcxPicture *pic, FILE *out);

// Run-length codes the scan line at row index r, every plane, each plane line
// ending its run, as passing its bytes to pcx_xputc one by one would.
// Returns PCX_OK, or PCX_END when a write failed: the run whose emission
// failed then stays open for the next emission, and the rest is not taken.
int16_t pcx_write_line(PcxPicture *pic, FILE *out, uint16_t r);

// Flushes the open run and, for 256 colours, writes 0x0C and the 768-byte
// palette. Returns PCX_OK, or PCX_END when a write failed.
int16_t pcx_write_palette(PcxPicture *pic, FILE *out);

// Adds byte c (0 to 255) to the open run, or flushes it (c = -1). Returns
// PCX_OK, or PCX_END when a write failed (the run then stays open).
int16_t pcx_xputc(int16_t c, FILE *out);

// Emits a run of count (at least 1) bytes of value v. Returns PCX_OK, or
// PCX_END as soon as a byte fails to be written.
int16_t pcx_putc(int16_t v, uint16_t count, FILE *out);

// ---- Record and module state -----------------------------------------------

// Releases the line tables that the module made for pic, with their line
// buffers, for a caller that owns them (no copy of the record still uses
// them); tables of the caller's own are left alone. Its lines become empty.
void pcx_release(PcxPicture *pic);

// Returns the module to its state at program start: no pending or open run,
// a zero pixel row, both pictures empty, and every line table and line buffer
// the module made released.
void pcx_reset(void);

// ---- Conversion driver -----------------------------------------------------

// Streams source into target row by row through filter, after calling init
// once; bits 1 to 4 reduce the target to that many one-bit planes, any other
// value (0 or 8 as a rule) keeps the source's format. A source of 8 bits in 3
// planes converts as the 256-colour source whose pixels are (red + green +
// blue) / 3 and whose palette is the grey ramp; one of 8 bits in 4 planes as
// the source of its first three (the fourth is alpha). Packed pixels of 2 or 4
// bits in one plane convert as the 4- or 16-colour source of one-bit planes
// with the same pixels, a bit per pixel in each plane line. A 2-colour source
// whose colormap entries 0 and 1 are equal reads them as black and white. The
// target's scan lines are run-length coded (encoding 1), whatever the source's
// encoding. The target is written through the target file (target_file.h),
// which gives the target name the complete picture or leaves it as it was. A
// target name that comes to lead to the source during the run gives way to
// picture_name_apart_from_source (picture_io.h), as often as the command
// line's guard moves it. Under -guide (guide_marks.h) the guide rows follow
// the picture rows, and the target's ymax grows by them. With a pattern tile
// chosen (pattern_tile.h), the tile is read after the source is opened and
// before its header, and the target takes the tile's layout and colours. The
// source is read
// by the picture reader that recognises it (picture_io.h), the target written
// as PCX. Prints nothing and never ends the process.
// Returns PCX_OK; PCX_MOVED_APART (converted, under the name apart from the
// source); PCX_READ_FAILED; PCX_WRITE_FAILED; PCX_OUT_OF_MEMORY; PCX_NO_SOURCE;
// a source refusal (PCX_NOT_A_FILE .. PCX_NO_TRAILER); PCX_TOO_TALL;
// PCX_NO_TARGET; PCX_TARGET_IS_SOURCE; PCX_PICTURE_KEPT; or the init hook's
// refusal (PCX_INIT_REFUSAL_FIRST .. PCX_INIT_REFUSAL_LAST), any other hook
// result converting; or a refusal of the tile (PATTERN_MISSING ..
// PATTERN_TOO_LARGE).
int16_t pcx_dowith_rows(const char *source, const char *target, int16_t bits, PcxRowFilter filter, PcxInitHook init);

// ---- Whole pictures ----------------------------------------------------------

// Reads a whole picture into pic, every row into a line buffer of its own,
// in every layout the codec defines (24-bit and other planar layouts, rows of
// any width, no rows).
// Returns PCX_OK; the non-zero result of the first step that failed (PCX_END,
// PCX_NOMEM); or, after the header and before any row is read, a refusal of
// pcx_check_lines: PCX_BAD_PLANES for more than four planes, PCX_SHORT_LINES
// for a bytes_per_line that cannot hold a row.
int16_t pcx_read_pic(PcxPicture *pic, FILE *in);

// Writes pic, header, every row and the palette trailer, as a whole file. The
// rows are run-length coded, so a header that says plain scan lines
// (encoding 0) is written saying encoding 1 when scan-line bytes follow it;
// the record is not changed.
// Returns PCX_OK, or PCX_END at the first step that failed.
int16_t pcx_write_pic(PcxPicture *pic, FILE *out);

// Loads the named file into the source picture. Returns PCX_OK, PCX_END when
// the file cannot be opened, or the failing step's result.
int16_t pcx_load(const char *name);

// Writes the source picture to the named file. Returns PCX_OK, PCX_END when the
// file cannot be created, or the failing step's result.
int16_t pcx_write(const char *name);

// Shows the source picture; has no effect.
void pcx_display(void);
