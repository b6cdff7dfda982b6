// The PNG writer of picture_io.h: the target picture's rows as a PNG through
// png_writer.h: indexed, its palette the target's (the trailer's 256 colours,
// or the header's colormap), or for a 24-bit target (a pattern tile's) RGB; a
// pHYs chunk only under -dpi= (which it asks of the settings through
// target_resolution.h). Rows come as 16-bit colours, as bytes, or as the
// target's line buffers that a pattern tile paints, which prepare lays out as
// the PCX writer does.
//
// State: the PNG being written, which prepare releases when a conversion
// before left it unfinished, and one row of bytes for the encoder.
#include "3D_PCX.h"
#include "picture_io.h"
#include "png_writer.h"
#include "target_resolution.h"

namespace {

PngTarget *png = nullptr;
// A row of indexes, or of red, green and blue triples.
constexpr int CHANNELS_MAX = 3;
uint8_t byte_row[CHANNELS_MAX * PCX_ROW_CAPACITY];

int16_t prepare() {
  if (png != nullptr) {
    png_target_finish(png);
    png = nullptr;
  }
  return pcx_picture_writer.prepare();
}

int16_t write_head(FILE *out) {
  const PcxHeader *header = &pcx_target_picture.header;
  const int32_t width = pcx_width(header);
  const int32_t rows = pcx_rows(header);
  if (pcx_is_rgb(header)) {
    png = png_target_start_rgb(out, width, rows, target_dots_per_inch());
  } else {
    const int32_t colours = pcx_colour_count(header);
    const uint8_t *palette = colours == 256 ? pcx_target_picture.palette : header->colormap;
    png = png_target_start(out, width, rows, colours, palette, target_dots_per_inch());
  }
  return png != nullptr ? PCX_OK : PCX_WRITE_FAILED;
}

int16_t write_byte_row(FILE * /*out*/, const uint8_t *row) {
  return png_target_row(png, row) ? PCX_OK : PCX_WRITE_FAILED;
}

int16_t write_row(FILE *out, const int16_t *row) {
  const int32_t width = pcx_width(&pcx_target_picture.header);
  for (int32_t x = 0; x < width; ++x) {
    byte_row[x] = static_cast<uint8_t>(row[x]);
  }
  return write_byte_row(out, byte_row);
}

// The target's line buffers at row index 0 as the encoder's row: red, green
// and blue interleaved for 24 bits, the indexes for 8 bits in one plane, or
// the value of the one-bit planes' bits.
int16_t write_lines(FILE *out) {
  const PcxHeader *header = &pcx_target_picture.header;
  uint8_t **const *lines = pcx_target_picture.lines;
  const int32_t width = pcx_width(header);
  const int planes = header->nplanes;
  for (int32_t x = 0; x < width; ++x) {
    if (pcx_is_rgb(header)) {
      for (int p = 0; p < CHANNELS_MAX; ++p) {
        byte_row[CHANNELS_MAX * x + p] = lines[p][0][x];
      }
    } else if (pcx_is_bytewise(header)) {
      byte_row[x] = lines[0][0][x];
    } else {
      int value = 0;
      for (int p = planes - 1; p >= 0; --p) {
        value = 2 * value + ((lines[p][0][x / 8] >> (7 - x % 8)) & 1);
      }
      byte_row[x] = static_cast<uint8_t>(value);
    }
  }
  return write_byte_row(out, byte_row);
}

int16_t write_trailer(FILE * /*out*/) {
  const bool whole = png_target_finish(png);
  png = nullptr;
  return whole ? PCX_OK : PCX_WRITE_FAILED;
}

}  // namespace

const PictureWriter png_picture_writer = {
    .name = "PNG",
    .extension = ".png",
    .prepare = prepare,
    .write_head = write_head,
    .write_row = write_row,
    .write_lines = write_lines,
    .write_byte_row = write_byte_row,
    .write_trailer = write_trailer,
};
