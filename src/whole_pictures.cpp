// The whole-picture operations of 3D_PCX.h: a picture read into or written
// from a record with a line buffer for every row, as a stream or as a named
// file. They build on the codec's operations and on pcx_internal.h's header
// writer; they own no state.
#include <cstdio>

#include "3D_PCX.h"
#include "pcx_internal.h"

using namespace pcx_internal;

// ---- Whole pictures ----------------------------------------------------------

int16_t pcx_read_pic(PcxPicture *pic, FILE *in) {
  const int16_t head = pcx_read_head(pic, in);
  if (head != PCX_OK) {
    return head;
  }
  const int16_t layout = pcx_check_lines(&pic->header);
  if (layout != PCX_OK) {
    return layout;
  }
  const int32_t rows = pcx_rows(&pic->header);
  for (int32_t i = 0; i < rows; ++i) {
    const int16_t line = pcx_read_line(pic, in, static_cast<uint16_t>(i));
    if (line != PCX_OK) {
      return line;
    }
  }
  pcx_read_palette(pic, in);
  return PCX_OK;
}

int16_t pcx_write_pic(PcxPicture *pic, FILE *out) {
  // The scan lines are written run-length coded: a header that says they are
  // plain says encoding 1 in the file, unless no scan-line byte follows it.
  PcxHeader header = pic->header;
  const bool lines_follow = header.nplanes > 0 && header.bytes_per_line > 0 && pcx_rows(&header) > 0;
  if (pcx_has_plain_lines(&header) && lines_follow) {
    header.encoding = PCX_RUN_LINES;
  }
  if (write_header(&header, out) != PCX_OK) {
    return PCX_END;
  }
  const int32_t rows = pcx_rows(&pic->header);
  for (int32_t i = 0; i < rows; ++i) {
    if (pcx_write_line(pic, out, static_cast<uint16_t>(i)) != PCX_OK) {
      return PCX_END;
    }
  }
  return pcx_write_palette(pic, out);
}

int16_t pcx_load(const char *name) {
  FILE *in = fopen(name, "rb");
  if (in == nullptr) {
    return PCX_END;
  }
  const int16_t result = pcx_read_pic(&pcx_source_picture, in);
  fclose(in);
  return result;
}

int16_t pcx_write(const char *name) {
  FILE *out = fopen(name, "wb");
  if (out == nullptr) {
    return PCX_END;
  }
  const int16_t result = pcx_write_pic(&pcx_source_picture, out);
  return fclose(out) == 0 ? result : int16_t{PCX_END};
}

void pcx_display(void) {}
