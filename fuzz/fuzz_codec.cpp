// Fuzz target: arbitrary bytes through the codec's read side, once streamed
// row by row as the conversion driver reads its source, and once as a whole
// picture held in memory with every row unpacked.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "3D_PCX.h"

namespace {

int16_t pixel_row[PCX_ROW_CAPACITY];

FILE *open_bytes(const uint8_t *data, size_t size) {
  return size == 0 ? nullptr : fmemopen(const_cast<uint8_t *>(data), size, "rb");
}

// Header, check, palette, then every row through one line buffer per plane.
void read_streamed(const uint8_t *data, size_t size) {
  FILE *in = open_bytes(data, size);
  if (in == nullptr) {
    return;
  }
  PcxPicture pic{};
  if (pcx_read_head(&pic, in) == PCX_OK && pcx_check_head(&pic.header, static_cast<int64_t>(size)) == PCX_OK) {
    pcx_read_palette(&pic, in);
    const int32_t rows = pcx_rows(&pic.header);
    for (int32_t y = 0; y < rows && pcx_read_line(&pic, in, 0) == PCX_OK; ++y) {
      pcx_getline(&pic, pixel_row, 0);
    }
  }
  pcx_release(&pic);
  fclose(in);
}

// The whole picture into the module's source record, then every row unpacked.
void read_whole(const uint8_t *data, size_t size) {
  FILE *in = open_bytes(data, size);
  if (in == nullptr) {
    return;
  }
  if (pcx_read_pic(&pcx_source_picture, in) == PCX_OK) {
    // A whole picture may be wider than a conversion's pixel row. Beyond
    // most_pixels only its first and last rows are unpacked, which keeps
    // every input quick.
    constexpr int64_t most_pixels = 1 << 16;
    const PcxHeader &header = pcx_source_picture.header;
    const int32_t width = std::max(pcx_width(&header), int32_t{1});
    std::vector<int16_t> row(static_cast<size_t>(width));
    const int32_t rows = pcx_rows(&header);
    const bool every_row = int64_t{width} * rows <= most_pixels;
    for (int32_t y = 0; y < rows; ++y) {
      if (every_row || y == 0 || y == rows - 1) {
        pcx_getline(&pcx_source_picture, row.data(), static_cast<uint16_t>(y));
      }
    }
  }
  fclose(in);
  pcx_reset();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  read_streamed(data, size);
  read_whole(data, size);
  return 0;
}
