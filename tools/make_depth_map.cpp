// Writes a depth map of 256 grey levels, scaled to the picture's size: a
// tilted floor (a smooth ramp), a sphere (smooth), two flat boxes with sharp
// edges and a staircase of sharp steps. A file name ending in ".pgm" gives a
// binary PGM, which the benchmark also hands to pamstereogram; ".png" an
// 8-bit grey PNG (deflated here with zlib, row by row); any other name
// a PCX picture with the grey ramp palette, ready to convert, or with planes
// 1 to 4 a grey PCX picture of 2 to 16 colours in one-bit planes.
// Usage: make_depth_map <file> [width height [planes]]   (default 640 x 480);
// make_depth_map --help prints it.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <zlib.h>

#include "fixtures.h"

namespace {

// The largest PGM a 16-bit size field can describe, and the largest PCX
// picture the program converts: a pixel row of its row capacity, a last row
// that a 16-bit ymax holds.
constexpr int PGM_SIDE_LIMIT = 65535;
constexpr int PCX_WIDTH_LIMIT = PCX_ROW_CAPACITY;
constexpr int PCX_HEIGHT_LIMIT = 32767;

struct Size {
  int width;
  int height;
};

int floor_depth(Size s, int x, int y) { return (40 * x) / s.width + (40 * y) / s.height; }

int sphere_depth(Size s, int x, int y) {
  const double radius = std::min(s.width, s.height) / 4.0;
  const double dx = (x - s.width * 0.3) / radius;
  const double dy = (y - s.height * 0.4) / radius;
  const double inside = 1.0 - dx * dx - dy * dy;
  return inside > 0 ? static_cast<int>(100 + 155 * std::sqrt(inside)) : 0;
}

bool in_box(Size s, int x, int y, double left, double top, double right, double bottom) {
  return x >= s.width * left && x < s.width * right && y >= s.height * top && y < s.height * bottom;
}

int boxes_depth(Size s, int x, int y) {
  if (in_box(s, x, y, 0.62, 0.12, 0.88, 0.38)) {
    return 200;
  }
  if (in_box(s, x, y, 0.70, 0.45, 0.95, 0.65)) {
    return 140;
  }
  return 0;
}

// Eight steps across the bottom fifth, each one level band higher.
int steps_depth(Size s, int x, int y) {
  if (y < s.height * 0.8) {
    return 0;
  }
  return 60 + 24 * ((8 * x) / s.width);
}

int depth_at(Size s, int x, int y) {
  const int d = std::max({floor_depth(s, x, y), sphere_depth(s, x, y), boxes_depth(s, x, y), steps_depth(s, x, y)});
  return std::min(d, 255);
}

std::vector<int> depth_row(Size s, int y) {
  std::vector<int> row(static_cast<size_t>(s.width));
  for (int x = 0; x < s.width; ++x) {
    row[static_cast<size_t>(x)] = depth_at(s, x, y);
  }
  return row;
}

bool put(FILE *out, const Bytes &bytes) { return fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size(); }

bool write_pgm(FILE *out, Size s) {
  const std::string head = "P5\n" + std::to_string(s.width) + " " + std::to_string(s.height) + "\n255\n";
  bool written = put(out, Bytes(head.begin(), head.end()));
  for (int y = 0; y < s.height && written; ++y) {
    const std::vector<int> row = depth_row(s, y);
    written = put(out, Bytes(row.begin(), row.end()));
  }
  return written;
}

// Header, rows and trailer, written row by row so that large maps need no
// more memory than small ones. With one-bit planes, each depth is scaled to
// the colours that the planes give, and the header holds their greys.
bool write_pcx(FILE *out, Size s, int planes) {
  const bool bytewise = planes == 0;
  const FixtureHeader header = bytewise ? layout(8, 1, s.width, s.height) : layout(1, planes, s.width, s.height);
  const int colours = bytewise ? 256 : 1 << planes;
  bool written = put(out, make_header(header, bytewise ? Bytes(48, 0) : grey_colormap(colours)));
  for (int y = 0; y < s.height && written; ++y) {
    std::vector<int> row = depth_row(s, y);
    for (int &depth : row) {
      depth = (depth * (colours - 1)) / 255;
    }
    written = put(out, encode_row(header, row.data()));
  }
  return written && (!bytewise || put(out, with_trailer({}, grey_ramp())));
}

void set_be32(uint8_t *at, uint32_t v) {
  for (int i = 0; i < 4; ++i) {
    at[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
  }
}

// Length, type, data and CRC of one chunk.
bool put_chunk(FILE *out, const char *type, const Bytes &data) {
  constexpr size_t length_bytes = 4;
  constexpr size_t type_bytes = 4;
  constexpr size_t crc_bytes = 4;
  Bytes chunk(length_bytes + type_bytes + data.size() + crc_bytes);
  set_be32(chunk.data(), static_cast<uint32_t>(data.size()));
  memcpy(chunk.data() + length_bytes, type, type_bytes);
  std::copy(data.begin(), data.end(), chunk.begin() + length_bytes + type_bytes);
  const auto crc = crc32(0, chunk.data() + length_bytes, static_cast<uInt>(type_bytes + data.size()));
  set_be32(chunk.data() + length_bytes + type_bytes + data.size(), static_cast<uint32_t>(crc));
  return put(out, chunk);
}

// Deflates the next input into IDAT chunks as the output fills; with finish,
// the end of the stream.
bool deflate_into(FILE *out, z_stream *z, Bytes *buffer, bool finish) {
  int status = Z_OK;
  do {
    z->next_out = buffer->data();
    z->avail_out = static_cast<uInt>(buffer->size());
    status = deflate(z, finish ? Z_FINISH : Z_NO_FLUSH);
    const size_t produced = buffer->size() - z->avail_out;
    if (status == Z_STREAM_ERROR ||
        (produced > 0 &&
         !put_chunk(out, "IDAT", Bytes(buffer->begin(), buffer->begin() + static_cast<long>(produced))))) {
      return false;
    }
  } while (z->avail_out == 0 || (finish && status != Z_STREAM_END));
  return true;
}

// Signature, IHDR (8-bit grey), the rows each after filter byte 0 in IDAT
// chunks of up to 64 KiB, IEND.
bool write_png(FILE *out, Size s) {
  Bytes ihdr(13, 0);
  set_be32(ihdr.data(), static_cast<uint32_t>(s.width));
  set_be32(ihdr.data() + 4, static_cast<uint32_t>(s.height));
  ihdr[8] = 8;  // bits per sample; colour type 0, grey
  bool written = put(out, {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}) && put_chunk(out, "IHDR", ihdr);
  z_stream z{};
  if (!written || deflateInit(&z, Z_BEST_COMPRESSION) != Z_OK) {
    return false;
  }
  Bytes buffer(size_t{1} << 16);
  for (int y = 0; y < s.height && written; ++y) {
    const std::vector<int> depths = depth_row(s, y);
    Bytes row = {0};
    row.insert(row.end(), depths.begin(), depths.end());
    z.next_in = row.data();
    z.avail_in = static_cast<uInt>(row.size());
    written = deflate_into(out, &z, &buffer, false);
  }
  written = written && deflate_into(out, &z, &buffer, true);
  deflateEnd(&z);
  return written && put_chunk(out, "IEND", {});
}

bool ends_with(const std::string &text, const std::string &end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

int main(int argc, char **argv) {
  const char *usage = "usage: make_depth_map <file.pcx | file.pgm | file.png> [width height [planes]]\n";
  const std::string name = argc >= 2 ? argv[1] : "";
  if (name == "--help" || name == "-h") {
    fputs(usage, stdout);
    return 0;
  }
  // A name that starts with "-" is an option this tool does not know, not a
  // file to create.
  if ((argc != 2 && argc != 4 && argc != 5) || name.starts_with('-')) {
    fputs(usage, stderr);
    return 2;
  }
  const bool png = ends_with(name, ".png");
  const bool pgm = ends_with(name, ".pgm") || png;
  const Size size = argc >= 4 ? Size{atoi(argv[2]), atoi(argv[3])} : Size{640, 480};
  const int planes = argc == 5 ? atoi(argv[4]) : 0;
  if (argc == 5 && (pgm || planes < 1 || planes > 4)) {
    fprintf(stderr, "make_depth_map: a PCX map has 1 to 4 one-bit planes\n");
    return 2;
  }
  const int width_limit = pgm ? PGM_SIDE_LIMIT : PCX_WIDTH_LIMIT;
  const int height_limit = pgm ? PGM_SIDE_LIMIT : PCX_HEIGHT_LIMIT;
  if (size.width < 1 || size.width > width_limit || size.height < 1 || size.height > height_limit) {
    fprintf(stderr, "make_depth_map: a %s map is 1 to %d pixels wide and 1 to %d high\n",
            png   ? "PNG"
            : pgm ? "PGM"
                  : "PCX",
            width_limit, height_limit);
    return 2;
  }
  FILE *out = fopen(name.c_str(), "wb");
  if (out == nullptr) {
    fprintf(stderr, "make_depth_map: cannot create '%s'\n", name.c_str());
    return 1;
  }
  const bool written = png ? write_png(out, size) : pgm ? write_pgm(out, size) : write_pcx(out, size, planes);
  if (fclose(out) != 0 || !written) {
    fprintf(stderr, "make_depth_map: cannot write '%s'\n", name.c_str());
    return 1;
  }
  return 0;
}
