// The PCX writer of picture_io.h: the target picture as a PCX file, its
// header, its scan lines run-length coded whatever the source's were, and for
// 256 colours the palette trailer. Rows of 16-bit colours are packed with
// pcx_putline; rows that the driver painted into the line buffers are coded
// as they stand; byte rows are packed into one-bit planes by pack_byte_row, or
// coded as they stand for a byte-wise target. It builds on the codec pieces of
// pcx_internal.h.
//
// State: none of its own; the target picture's line buffers at row index 0,
// which prepare makes, hold each row's plane lines.
#include <cstdlib>

#include "3D_PCX.h"
#include "pcx_internal.h"
#include "picture_io.h"

using namespace pcx_internal;

namespace {

// Run-length coded scan lines, and one line buffer of bytes_per_line + 1 zero
// bytes per target plane.
int16_t prepare() {
  PcxHeader *header = &pcx_target_picture.header;
  header->encoding = PCX_RUN_LINES;
  for (int p = 0; p < header->nplanes; ++p) {
    if (!make_table(&pcx_target_picture, p, 1)) {
      return PCX_OUT_OF_MEMORY;
    }
    pcx_target_picture.lines[p][0] = static_cast<uint8_t *>(calloc(static_cast<size_t>(header->bytes_per_line) + 1, 1));
    if (pcx_target_picture.lines[p][0] == nullptr) {
      return PCX_OUT_OF_MEMORY;
    }
  }
  return PCX_OK;
}

int16_t written(int16_t codec_result) { return codec_result == PCX_OK ? PCX_OK : PCX_WRITE_FAILED; }

int16_t write_head(FILE *out) { return written(pcx_write_head(&pcx_target_picture, out)); }

int16_t write_row(FILE *out, const int16_t *row) {
  pcx_putline(&pcx_target_picture, row, 0);
  return written(pcx_write_line(&pcx_target_picture, out, 0));
}

int16_t write_lines(FILE *out) { return written(pcx_write_line(&pcx_target_picture, out, 0)); }

int16_t write_byte_row(FILE *out, const uint8_t *row) {
  const PcxHeader *target = &pcx_target_picture.header;
  if (pcx_is_bytewise(target)) {
    return written(write_plane_line(row, target->bytes_per_line, out));
  }
  uint8_t *lines[PCX_PLANE_SLOTS];
  for (int p = 0; p < target->nplanes; ++p) {
    lines[p] = pcx_target_picture.lines[p][0];
  }
  pack_byte_row(row, pcx_width(target), target->nplanes, lines);
  return written(pcx_write_line(&pcx_target_picture, out, 0));
}

int16_t write_trailer(FILE *out) { return written(pcx_write_palette(&pcx_target_picture, out)); }

}  // namespace

const PictureWriter pcx_picture_writer = {
    .name = "PCX",
    .extension = ".pcx",
    .prepare = prepare,
    .write_head = write_head,
    .write_row = write_row,
    .write_lines = write_lines,
    .write_byte_row = write_byte_row,
    .write_trailer = write_trailer,
};
