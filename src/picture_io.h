// Picture readers and picture writers: how the conversion driver reaches a
// source format and a target format. The driver converts rows: it asks a
// reader for the source's facts and for each depth row, and hands each target
// row to a writer. PCX is one pair (pcx_reader.cpp, pcx_writer.cpp); another
// format is one more pair of files defining a PictureReader or a
// PictureWriter, listed in picture_formats.cpp, and the driver's flow stays as
// it is.
//
// Both work on the codec's process-wide records, whatever the format: the
// source is described as the PCX picture it converts as (pcx_source_picture),
// and the target as the PCX picture the conversion defines
// (pcx_target_picture). A reader therefore gives every source the header of
// its equivalent PCX picture, and a writer stores the target record in its
// own format.
//
// Results are the driver's (3D_PCX.h): PCX_OK, and for a reader a source
// refusal, PCX_READ_FAILED or PCX_OUT_OF_MEMORY, for a writer PCX_WRITE_FAILED
// or PCX_OUT_OF_MEMORY. Nothing here prints or ends the process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "3D_PCX.h"

// One row of depth colours in bytes, as a reader's byte rows deliver it.
struct ByteRow {
  // depth[0 .. pcx_x]: the depth colour of each column, readable up to 15
  // bytes past the row.
  const uint8_t *depth;
  // Where runs of equal depths start, rising from 0 (runs may be split), or
  // null when the reader does not know them.
  const int16_t *run_starts;
  int32_t run_count;  // entries of run_starts
};

// A source format. The driver calls read_head once, then for every row either
// read_row or, when has_byte_rows says so and the synthesis makes the rows in
// bytes, read_byte_row.
struct PictureReader {
  const char *name;  // the format, as a message names it: "PCX"

  // Returns whether the first bytes of a file (size of them, fewer for a short
  // file) are this format's. The driver asks each reader in turn and takes the
  // first that says yes; the last reader, PCX, takes every file.
  bool (*recognises)(const uint8_t *bytes, size_t size);

  // Reads the source's facts from in (open at its start; file_size is the
  // length of the regular file) into pcx_source_picture and checks that a
  // conversion can stream them:
  // - width and rows: header xmin .. xmax, ymin .. ymax;
  // - layout: bits_per_pixel x nplanes and bytes_per_line of the rows that
  //   read_row unpacks (8 x 1 indexes, or 1 x 1 .. 4 one-bit planes); a
  //   colour source converts as the PCX reader's stand-in for 8 bits in 3
  //   planes, 8 x 1 grey indexes (red + green + blue) / 3 under the grey ramp,
  //   its limits checked on the 8 x 3 header first (pcx_check_head);
  // - colours: the colormap, or for 256 colours the 768-byte palette;
  // - the rest of the header as the equivalent PCX picture has it (the target
  //   header copies it: version, hres, vres, ...).
  // Publishes pcx_x, pcx_y (pcx_read_head), pcxCol and pcx_palette
  // (pcx_read_palette), which the synthesis reads. Clears
  // pcx_source_transparent, which the rows read set when a pixel's alpha is
  // below 255.
  // Returns PCX_OK; a source refusal (PCX_SHORT_HEADER .. PCX_NO_TRAILER); or
  // PCX_OUT_OF_MEMORY.
  int16_t (*read_head)(FILE *in, int64_t file_size);

  // Reads the next row into row[0 .. xmax - xmin], one depth colour each.
  // Returns PCX_OK, PCX_READ_FAILED when the source ends first (or a source
  // refusal that says why, PCX_PICTURE_UNREADABLE), or PCX_OUT_OF_MEMORY.
  int16_t (*read_row)(FILE *in, int16_t *row);

  // Returns whether read_byte_row can deliver this source's rows: after
  // read_head, for rows of one byte per depth colour starting at column 0.
  bool (*has_byte_rows)(void);

  // Reads the next row as bytes into *row, the same depth colours read_row
  // would give. Returns PCX_OK, or PCX_READ_FAILED when the source ends first
  // (or a source refusal that says why).
  int16_t (*read_byte_row)(FILE *in, ByteRow *row);
};

// A target format. The driver calls prepare once pcx_target_picture is final
// (after the init hook and the guide rows are known), then opens the target
// through the target file (target_file.h), calls write_head, write_row,
// write_lines or write_byte_row for every row (picture rows, then guide rows) and
// write_trailer, and commits or discards what was written.
struct PictureWriter {
  const char *name;       // the format, as a message names it: "PCX"
  const char *extension;  // of its files' names: ".pcx"

  // Prepares to write pcx_target_picture, whose header holds the facts:
  // width (xmin .. xmax), rows (ymin .. ymax, guide rows included), layout
  // (bits_per_pixel x nplanes, bytes_per_line), colormap, and for 256 colours
  // the palette. Returns PCX_OK, or PCX_OUT_OF_MEMORY.
  int16_t (*prepare)(void);

  // Writes what comes before the rows. Returns PCX_OK or PCX_WRITE_FAILED.
  int16_t (*write_head)(FILE *out);

  // Writes one target row of colours row[0 .. xmax - xmin]. Returns PCX_OK or
  // PCX_WRITE_FAILED.
  int16_t (*write_row)(FILE *out, const int16_t *row);

  // Writes one target row as the driver left it in the line buffers of
  // pcx_target_picture at row index 0, plane after plane in the target's
  // layout (the rows a pattern tile paints, 24-bit ones among them). Returns
  // PCX_OK or PCX_WRITE_FAILED.
  int16_t (*write_lines)(FILE *out);

  // Writes one target row of colours in bytes, row[0 .. xmax - xmin], which
  // is zero from there to the end of the buffer (PCX_LINE_BYTES_MAX bytes and
  // BYTE_ROW_SLACK past them). Returns PCX_OK or PCX_WRITE_FAILED.
  int16_t (*write_byte_row)(FILE *out, const uint8_t *row);

  // Writes what comes after the rows. Returns PCX_OK or PCX_WRITE_FAILED.
  int16_t (*write_trailer)(FILE *out);
};

// Bytes past a byte row that the synthesis, the readers and the writers may
// read or write.
constexpr int BYTE_ROW_SLACK = 32;

// The PCX pair.
extern const PictureReader pcx_picture_reader;
extern const PictureWriter pcx_picture_writer;
// PNG and binary netpbm sources, read as their equivalent PCX source of 8 bits
// in 3 planes (colour_rows.h; colour_picture_reader.cpp); the PNG target
// (png_picture_writer.cpp). A reader's rows return the source refusal
// PCX_PICTURE_UNREADABLE where a PCX reader's return PCX_READ_FAILED.
extern const PictureReader png_picture_reader;
extern const PictureReader netpbm_picture_reader;
extern const PictureWriter png_picture_writer;

// Most first bytes a reader is asked to recognise.
constexpr size_t PICTURE_SIGNATURE_BYTES = 16;

// Returns the first reader, in the order of picture_formats.cpp, that
// recognises the size first bytes of a file.
const PictureReader &picture_reader_for(const uint8_t *bytes, size_t size);

// pcx_dowith_rows with the target written by writer; pcx_dowith_rows is this
// with pcx_picture_writer. Returns what pcx_dowith_rows returns.
int16_t picture_dowith_rows(const char *source, const char *target, int16_t bits, PcxRowFilter filter, PcxInitHook init,
                            const PictureWriter &writer);

// Returns the name a target takes instead of one that leads to the source,
// for a format whose names end in extension (".pcx"): "temp" and the
// extension when target is "temp3d" and the extension, else "temp3d" and the
// extension.
std::string picture_name_apart_from_source(const std::string &target, const char *extension);
