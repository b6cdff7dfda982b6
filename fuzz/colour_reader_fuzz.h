// The body the fuzz targets of the colour readers share (fuzz_png.cpp, fuzz_netpbm.cpp): arbitrary bytes read row
// by row as a conversion reads its source and whole into a picture record as a pattern tile is read. Of what it
// reads it checks that an open picture lies within the limits, that a picture stops only with a reason, that the
// row-by-row reading and the whole one agree on every byte, and that the padding byte of an odd width stays 0; a
// broken check aborts.
#ifndef PARLAX3D_COLOUR_READER_FUZZ_H
#define PARLAX3D_COLOUR_READER_FUZZ_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "colour_rows.h"

namespace colour_reader_fuzz {

inline void require(bool holds, const char *what) {
  if (!holds) {
    fprintf(stderr, "broken: %s\n", what);
    abort();
  }
}

inline FILE *open_bytes(const uint8_t *data, size_t size) {
  return size == 0 ? nullptr : fmemopen(const_cast<uint8_t *>(data), size, "rb");
}

// Every row read one at a time, red, green and blue one after another.
inline std::vector<uint8_t> read_streamed(const uint8_t *data, size_t size, ColourFormat format, ColourFacts *facts) {
  std::vector<uint8_t> bytes;
  FILE *in = open_bytes(data, size);
  if (in == nullptr) {
    return bytes;
  }
  ColourRows *rows = colour_rows_open(in, format, facts);
  if (rows != nullptr && facts->status == ColourStatus::ok) {
    require(facts->width >= 1 && facts->width <= COLOUR_WIDTH_MAX, "an open picture's width beyond the limits");
    require(facts->rows >= 1 && facts->rows <= COLOUR_ROWS_MAX, "an open picture's rows beyond the limits");
    const auto width = static_cast<size_t>(facts->width);
    std::vector<uint8_t> row(3 * width);
    for (int32_t y = 0; y < facts->rows; ++y) {
      if (!colour_rows_next(rows, facts, row.data(), row.data() + width, row.data() + 2 * width)) {
        require(facts->status != ColourStatus::ok, "a row failed without a status");
        break;
      }
      bytes.insert(bytes.end(), row.begin(), row.end());
    }
  }
  require(facts->status != ColourStatus::unreadable || !facts->reason.empty(), "a refusal without a reason");
  colour_rows_close(rows);
  fclose(in);
  return bytes;
}

// The whole picture, compared with the rows read one at a time.
inline void read_whole(const uint8_t *data, size_t size, ColourFormat format, const ColourFacts &streamed,
                       const std::vector<uint8_t> &rows) {
  FILE *in = open_bytes(data, size);
  if (in == nullptr) {
    return;
  }
  PcxPicture pic{};
  ColourFacts facts;
  const int16_t result = colour_read_pic(&pic, in, format, &facts);
  require((result == PCX_OK) == (streamed.status == ColourStatus::ok), "whole and streamed reading disagree");
  if (result == PCX_OK) {
    const auto width = static_cast<size_t>(facts.width);
    for (int32_t y = 0; y < facts.rows; ++y) {
      for (int p = 0; p < 3; ++p) {
        const uint8_t *line = pic.lines[p][y];
        require(memcmp(line, rows.data() + (3 * static_cast<size_t>(y) + static_cast<size_t>(p)) * width, width) == 0,
                "a whole picture's line differs from its row");
        require(width % 2 == 0 || line[width] == 0, "the padding byte of an odd width is not 0");
      }
    }
  }
  pcx_release(&pic);
  fclose(in);
}

// Reads the bytes both ways and checks them; returns 0, as libFuzzer asks.
inline int fuzz_one_input(const uint8_t *data, size_t size, ColourFormat format) {
  ColourFacts facts;
  const std::vector<uint8_t> rows = read_streamed(data, size, format, &facts);
  read_whole(data, size, format, facts, rows);
  return 0;
}

}  // namespace colour_reader_fuzz

#endif