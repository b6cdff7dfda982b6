// The PNG and the netpbm picture readers of picture_io.h: a source of either
// kind is read through colour_rows.h as its equivalent PCX source of 8 bits
// in 3 planes, and described as the grey stand-in that converts every such
// source: one plane of indexes (red + green + blue) / 3 under the equivalent
// header, the grey ramp as palette. Both readers deliver byte rows: the
// average of each row's planes, with the starts of its runs.
//
// State: the open picture and its facts, which picture_source_facts gives the
// command line for a refusal's message until the next source is opened; the
// red, green and averaged plane lines of the row read last, and the run starts
// of the average.
#include <cstring>

#include "3D_PCX.h"
#include "colour_rows.h"
#include "pcx_internal.h"
#include "pcx_kernels.h"
#include "picture_io.h"

namespace {

ColourRows *open_rows = nullptr;
ColourFacts facts;

// Room for the widest row, the padding byte of an odd width and the bytes
// that the averaging and the synthesis touch past it.
constexpr size_t PLANE_LINE_BYTES = COLOUR_WIDTH_MAX + BYTE_ROW_SLACK;
uint8_t red_line[PLANE_LINE_BYTES];
uint8_t green_line[PLANE_LINE_BYTES];
// The blue plane line, which the average of the three replaces.
uint8_t depth_line[PLANE_LINE_BYTES];
int16_t run_starts[pcx_internal::PCX_RUN_STARTS_SLOTS];

int16_t refusal_of(ColourStatus status) {
  switch (status) {
    case ColourStatus::ok: return PCX_OK;
    case ColourStatus::too_wide: return PCX_PICTURE_TOO_WIDE;
    case ColourStatus::too_tall: return PCX_PICTURE_TOO_TALL;
    case ColourStatus::too_big: return PCX_PICTURE_TOO_BIG;
    case ColourStatus::no_memory: return PCX_OUT_OF_MEMORY;
    case ColourStatus::unreadable: break;
  }
  return PCX_PICTURE_UNREADABLE;
}

// Opens the picture and describes it as the grey stand-in of its equivalent
// source, publishing the geometry and palette as a PCX header read does.
int16_t read_head(FILE *in, ColourFormat format) {
  colour_rows_close(open_rows);
  open_rows = colour_rows_open(in, format, &facts);
  if (open_rows == nullptr) {
    return PCX_OUT_OF_MEMORY;
  }
  if (facts.status != ColourStatus::ok) {
    return refusal_of(facts.status);
  }
  PcxPicture *pic = &pcx_source_picture;
  colour_equivalent_header(facts.width, facts.rows, &pic->header);
  pic->header.nplanes = 1;
  for (int i = 0; i < PCX_PALETTE_SIZE; ++i) {
    pic->palette[i] = static_cast<uint8_t>(i / 3);
  }
  pcx_x = pic->header.xmax;
  pcx_y = pic->header.ymax;
  pcxCol = pcx_colour_count(&pic->header);
  pcx_palette = pic->palette;
  return PCX_OK;
}

int16_t read_png_head(FILE *in, int64_t /*file_size*/) { return read_head(in, ColourFormat::png); }
int16_t read_netpbm_head(FILE *in, int64_t /*file_size*/) { return read_head(in, ColourFormat::netpbm); }

bool recognises_png(const uint8_t *bytes, size_t size) { return colour_format(bytes, size) == ColourFormat::png; }
bool recognises_netpbm(const uint8_t *bytes, size_t size) { return colour_format(bytes, size) == ColourFormat::netpbm; }

// Reads the next row's planes; PCX_OK, or the refusal of what stopped it.
int16_t read_planes() {
  if (!colour_rows_next(open_rows, &facts, red_line, green_line, depth_line)) {
    return refusal_of(facts.status);
  }
  return PCX_OK;
}

int16_t read_row(FILE * /*in*/, int16_t *row) {
  const int16_t read = read_planes();
  if (read != PCX_OK) {
    return read;
  }
  for (int32_t x = 0; x < facts.width; ++x) {
    row[x] = static_cast<int16_t>((red_line[x] + green_line[x] + depth_line[x]) / 3);
  }
  return PCX_OK;
}

bool has_byte_rows() { return true; }

int16_t read_byte_row(FILE * /*in*/, ByteRow *row) {
  const int16_t read = read_planes();
  if (read != PCX_OK) {
    return read;
  }
  const int n = pcx_source_picture.header.bytes_per_line;
  pcx_kernels::chosen::average_planes(red_line, green_line, depth_line, depth_line, n);
  *row = ByteRow{depth_line, run_starts, pcx_kernels::chosen::list_run_starts(depth_line, n, run_starts)};
  return PCX_OK;
}

}  // namespace

const ColourFacts *picture_source_facts() { return &facts; }

const PictureReader png_picture_reader = {
    .name = "PNG",
    .recognises = recognises_png,
    .read_head = read_png_head,
    .read_row = read_row,
    .has_byte_rows = has_byte_rows,
    .read_byte_row = read_byte_row,
};

const PictureReader netpbm_picture_reader = {
    .name = "netpbm",
    .recognises = recognises_netpbm,
    .read_head = read_netpbm_head,
    .read_row = read_row,
    .has_byte_rows = has_byte_rows,
    .read_byte_row = read_byte_row,
};
