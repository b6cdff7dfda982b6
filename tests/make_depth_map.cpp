// Writes a sample depth map: a 256-grey PCX picture of a sphere in front of a
// tilted floor. Usage: make_depth_map <file> [width height]
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "fixtures.h"

namespace {

int width = 640;
int height = 480;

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

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2 && argc != 4) {
    fprintf(stderr, "usage: make_depth_map <file> [width height]\n");
    return 2;
  }
  if (argc == 4) {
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
  write_file(argv[1], make_pcx(header, make_pixels(width, height, depth_at), grey_ramp()));
  return 0;
}
