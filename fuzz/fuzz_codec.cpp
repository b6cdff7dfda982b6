// Fuzz target: arbitrary bytes through the codec's read side, once streamed
// row by row as the conversion driver reads its source, and once as a whole
// picture held in memory with every row unpacked. Of what it decodes it
// checks that every unpacked value lies within the layout's colours, and that
// a picture written whole reads back as the same header (plain scan lines
// now run-length coded), line bytes and palette and writes again as the same
// bytes; a broken check aborts.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "3D_PCX.h"
#include "fuzz_target.h"

namespace {

int16_t pixel_row[PCX_ROW_CAPACITY];

FILE *open_bytes(const uint8_t *data, size_t size) {
  return size == 0 ? nullptr : fmemopen(const_cast<uint8_t *>(data), size, "rb");
}

void require(bool holds, const char *what) {
  if (!holds) {
    fprintf(stderr, "broken: %s\n", what);
    abort();
  }
}

// An unpacked row holds a byte per pixel of an 8 x 1 layout, else a bit of
// each plane.
void require_colours(const PcxHeader &header, const int16_t *row, int32_t width) {
  const int planes = std::clamp<int>(header.nplanes, 0, 15);
  const int highest = pcx_is_bytewise(&header) ? 255 : (1 << planes) - 1;
  for (int32_t x = 0; x < width; ++x) {
    require(row[x] >= 0 && row[x] <= highest, "an unpacked value beyond the layout's colours");
  }
}

// The picture written whole into memory; empty when the writing failed.
std::vector<uint8_t> written_whole(PcxPicture *pic) {
  char *buffer = nullptr;
  size_t length = 0;
  FILE *out = open_memstream(&buffer, &length);
  if (out == nullptr) {
    return {};
  }
  const bool written = pcx_write_pic(pic, out) == PCX_OK;
  fclose(out);
  std::vector<uint8_t> bytes;
  if (written) {
    bytes.assign(buffer, buffer + length);
  }
  free(buffer);
  return bytes;
}

// The same header bytes, but for the encoding byte: the rows are written run
// by run, so plain scan lines (encoding 0) may come back as encoding 1.
bool same_header(const PcxHeader &written, const PcxHeader &read_back) {
  uint8_t first[PCX_HEADER_SIZE];
  uint8_t second[PCX_HEADER_SIZE];
  pcx_encode_header(&written, first);
  pcx_encode_header(&read_back, second);
  constexpr size_t encoding_at = 2;
  const bool same_encoding = first[encoding_at] == second[encoding_at] ||
                             (first[encoding_at] == PCX_PLAIN_LINES && second[encoding_at] == PCX_RUN_LINES);
  first[encoding_at] = second[encoding_at];
  return same_encoding && memcmp(first, second, sizeof first) == 0;
}

// Writes the picture, reads it back and writes that again: the same header,
// the same bytes in every plane line, the same palette, the same file.
void require_round_trip(PcxPicture *pic) {
  const std::vector<uint8_t> first = written_whole(pic);
  if (first.empty()) {
    return;
  }
  FILE *in = open_bytes(first.data(), first.size());
  PcxPicture again{};
  require(in != nullptr && pcx_read_pic(&again, in) == PCX_OK, "a written picture does not read back");
  fclose(in);
  const PcxHeader &header = pic->header;
  require(same_header(header, again.header), "the header read back differs");
  const int32_t rows = pcx_rows(&header);
  const auto line_bytes = static_cast<size_t>(std::max<int16_t>(header.bytes_per_line, 0));
  for (int p = 0; p < header.nplanes; ++p) {
    for (int32_t r = 0; r < rows; ++r) {
      require(memcmp(pic->lines[p][r], again.lines[p][r], line_bytes) == 0, "a plane line read back differs");
    }
  }
  if (pcx_colour_count(&header) == 256) {
    require(memcmp(pic->palette, again.palette, sizeof again.palette) == 0, "the palette read back differs");
  }
  require(written_whole(&again) == first, "a picture read back writes other bytes");
  pcx_release(&again);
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
      require_colours(pic.header, pixel_row, pcx_width(&pic.header));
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
        require_colours(header, row.data(), pcx_width(&header));
      }
    }
    // Beyond most_pixels line bytes the round trip is left out, for speed.
    if (int64_t{std::max<int16_t>(header.bytes_per_line, 0)} * header.nplanes * rows <= most_pixels) {
      require_round_trip(&pcx_source_picture);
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
