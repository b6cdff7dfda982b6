// The PNG and netpbm side of the conversion driver (png_pair.h): the source
// read through colour_rows.h as its equivalent PCX source, and the target
// written through png_writer.h.
//
// Sections, in order: the source; the target.
//
// State: the open source picture and its facts, kept until the next
// conversion opens another so that a refusal can tell them; the PNG being
// written, its width and the byte row of a pixel row.
#include "png_pair.h"

#include <cstdlib>
#include <cstring>

#include "pcx_internal.h"
#include "png_writer.h"

// ---- The source ----------------------------------------------------------------

namespace {

ColourRows *open_source = nullptr;
ColourFacts source_facts;
bool source_opened = false;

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

}  // namespace

ColourFormat picture_format(FILE *in) {
  uint8_t signature[COLOUR_SIGNATURE_BYTES];
  const size_t got = fread(signature, 1, sizeof signature, in);
  rewind(in);
  return colour_format(signature, got);
}

int16_t picture_source_open(FILE *in, ColourFormat format) {
  picture_source_close();
  source_opened = true;
  open_source = colour_rows_open(in, format, &source_facts);
  if (open_source == nullptr) {
    return PCX_OUT_OF_MEMORY;
  }
  if (source_facts.status != ColourStatus::ok) {
    return refusal_of(source_facts.status);
  }
  PcxPicture *pic = &pcx_source_picture;
  colour_equivalent_header(source_facts.width, source_facts.rows, &pic->header);
  for (int p = 0; p < pic->header.nplanes; ++p) {
    if (!pcx_internal::make_table(pic, p, 1)) {
      return PCX_OUT_OF_MEMORY;
    }
    pic->lines[p][0] = static_cast<uint8_t *>(calloc(static_cast<size_t>(pic->header.bytes_per_line), 1));
    if (pic->lines[p][0] == nullptr) {
      return PCX_OUT_OF_MEMORY;
    }
  }
  pcx_x = pic->header.xmax;
  pcx_y = pic->header.ymax;
  return PCX_OK;
}

bool picture_source_planes(uint8_t *red, uint8_t *green, uint8_t *blue) {
  return colour_rows_next(open_source, &source_facts, red, green, blue);
}

void picture_source_close() {
  colour_rows_close(open_source);
  open_source = nullptr;
}

void picture_refusal(PcxRefusal *refusal) {
  refusal->picture_width = source_opened ? source_facts.width : 0;
  refusal->picture_rows = source_opened ? source_facts.rows : 0;
  refusal->reason = source_opened && !source_facts.reason.empty() ? source_facts.reason.c_str() : nullptr;
}

// ---- The target ----------------------------------------------------------------

namespace {

PngTarget *png = nullptr;
int32_t png_width = 0;
uint8_t byte_row[PCX_ROW_CAPACITY];

}  // namespace

bool png_pair_begin(FILE *out, const PcxPicture *target, float dots_per_inch) {
  const PcxHeader *header = &target->header;
  const int32_t colours = pcx_colour_count(header);
  const uint8_t *palette = colours == 256 ? target->palette : header->colormap;
  png_width = pcx_width(header);
  png = png_target_start(out, png_width, pcx_rows(header), colours, palette, dots_per_inch);
  return png != nullptr;
}

bool png_pair_pixel_row(const int16_t *row) {
  for (int32_t x = 0; x < png_width; ++x) {
    byte_row[x] = static_cast<uint8_t>(row[x]);
  }
  return png_target_row(png, byte_row);
}

bool png_pair_byte_row(const uint8_t *row) { return png_target_row(png, row); }

bool png_pair_end() {
  const bool whole = png != nullptr && png_target_finish(png);
  png = nullptr;
  return whole;
}
