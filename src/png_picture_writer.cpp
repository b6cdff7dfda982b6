// The PNG writer of picture_io.h: the target picture's rows as an indexed PNG
// through png_writer.h, its palette the target's (the trailer's 256 colours,
// or the header's colormap), a pHYs chunk only under -dpi= (which it asks of
// the settings through target_resolution.h).
//
// State: the PNG being written, which prepare releases when a conversion
// before left it unfinished, and one row of colours as bytes.
#include "3D_PCX.h"
#include "picture_io.h"
#include "png_writer.h"
#include "target_resolution.h"

namespace {

PngTarget *png = nullptr;
uint8_t byte_row[PCX_ROW_CAPACITY];

int16_t prepare() {
  if (png != nullptr) {
    png_target_finish(png);
    png = nullptr;
  }
  return PCX_OK;
}

int16_t write_head(FILE *out) {
  const PcxHeader *header = &pcx_target_picture.header;
  const int32_t colours = pcx_colour_count(header);
  const uint8_t *palette = colours == 256 ? pcx_target_picture.palette : header->colormap;
  png = png_target_start(out, pcx_width(header), pcx_rows(header), colours, palette, target_dots_per_inch());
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
    .write_byte_row = write_byte_row,
    .write_trailer = write_trailer,
};
