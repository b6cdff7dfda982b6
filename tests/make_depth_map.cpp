// Writes a sample depth map: a grey PCX picture of a sphere in front of a
// tilted floor, of 256 colours or, with planes 1 to 4, in one-bit planes of 2
// to 16 colours. Usage: make_depth_map <file> [width height [planes]]
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "fixtures.h"

namespace {

int width = 640;
int height = 480;
int colours = 256;

int depth_at(int x, int y) {
  const double cx = width / 2.0;
  const double cy = height / 2.0;
  const double radius = std::min(width, height) / 3.0;
  const double dx = (x - cx) / radius;
  const double dy = (y - cy) / radius;
  const double inside = 1.0 - dx * dx - dy * dy;
  const int floor_level = (64 * y) / height;
  if (inside <= 0) {
    return floor_level;
  }
  return std::max(floor_level, static_cast<int>(96 + 159 * std::sqrt(inside)));
}

int colour_at(int x, int y) { return (depth_at(x, y) * (colours - 1)) / 255; }

// The header's 16 entries, entry i grey of brightness i in colours - 1.
Bytes grey_colormap() {
  Bytes colormap(48, 0);
  for (int i = 0; i < colours; ++i) {
    const auto grey = static_cast<uint8_t>((255 * i) / (colours - 1));
    colormap[static_cast<size_t>(3 * i)] = colormap[static_cast<size_t>(3 * i + 1)] =
        colormap[static_cast<size_t>(3 * i + 2)] = grey;
  }
  return colormap;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2 && argc != 4 && argc != 5) {
    fprintf(stderr, "usage: make_depth_map <file> [width height [planes]]\n");
    return 2;
  }
  if (argc >= 4) {
    width = atoi(argv[2]);
    height = atoi(argv[3]);
    if (width < 1 || width > 12400 || height < 1 || height > 32767) {
      fprintf(stderr, "make_depth_map: width must be 1 to 12400, height 1 to 32767\n");
      return 2;
    }
  }
  FixtureHeader header;
  header.width = width;
  header.height = height;
  if (argc == 5) {
    header.planes = atoi(argv[4]);
    if (header.planes < 1 || header.planes > 4) {
      fprintf(stderr, "make_depth_map: planes must be 1 to 4\n");
      return 2;
    }
    header.bits_per_pixel = 1;
    colours = 1 << header.planes;
    write_file(argv[1], make_pcx(header, make_pixels(width, height, colour_at), {}, grey_colormap()));
    return 0;
  }
  write_file(argv[1], make_pcx(header, make_pixels(width, height, depth_at), grey_ramp()));
  return 0;
}
