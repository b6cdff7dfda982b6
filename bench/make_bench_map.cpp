// Writes a benchmark depth map as a binary PGM of 256 grey levels: a tilted
// floor (smooth ramp), a sphere (smooth), two flat boxes with sharp edges and a
// staircase of sharp steps, all scaled to the picture's size.
// Usage: make_bench_map <file.pgm> <width> <height>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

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
  const int d = std::max({floor_depth(s, x, y), sphere_depth(s, x, y), boxes_depth(s, x, y),
                          steps_depth(s, x, y)});
  return std::min(d, 255);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: make_bench_map <file.pgm> <width> <height>\n");
    return 2;
  }
  const Size size{atoi(argv[2]), atoi(argv[3])};
  if (size.width < 1 || size.height < 1 || size.width > 65535 || size.height > 65535) {
    fprintf(stderr, "make_bench_map: width and height must be 1 to 65535\n");
    return 2;
  }
  FILE *out = fopen(argv[1], "wb");
  if (out == nullptr) {
    fprintf(stderr, "make_bench_map: cannot create '%s'\n", argv[1]);
    return 1;
  }
  fprintf(out, "P5\n%d %d\n255\n", size.width, size.height);
  std::vector<unsigned char> row(size.width);
  for (int y = 0; y < size.height; ++y) {
    for (int x = 0; x < size.width; ++x) {
      row[x] = static_cast<unsigned char>(depth_at(size, x, y));
    }
    fwrite(row.data(), 1, row.size(), out);
  }
  const bool written = !ferror(out);
  return fclose(out) == 0 && written ? 0 : 1;
}
