// The checks of symmetric linking on whole pictures, as sym_scenes.h describes them.
#include "sym_scenes.h"

#include <algorithm>
#include <cstddef>

// The depth map f of this size, as the pixels of a picture.
Picture depth_map(int width, int height, int (*f)(int, int)) {
  Picture depth;
  depth.width = width;
  depth.height = height;
  depth.pixels = make_pixels(width, height, f);
  return depth;
}

// The separations of one row of a grey-ramp source, as the reference derives them.
std::vector<int16_t> separations_of(const reference::Stereogram &stereogram, const Picture &depth, int y) {
  std::vector<int16_t> separations(static_cast<size_t>(depth.width));
  for (int x = 0; x < depth.width; ++x) {
    separations[static_cast<size_t>(x)] =
        stereogram.distance_list[depth.pixels[static_cast<size_t>(y * depth.width + x)]];
  }
  return separations;
}

reference::Stereogram grey_stereogram(const reference::Settings &settings, const Picture &depth) {
  Bytes palette = grey_ramp();
  return reference::Stereogram(settings, static_cast<int16_t>(depth.width - 1), static_cast<int16_t>(depth.height - 1),
                               256, palette.data());
}

// The first link of the depth map whose two pixels differ in the stereogram,
// as "row y, x x: left l, right r"; empty when every link holds.
std::string first_broken_link(const Picture &depth, const Picture &stereo, const reference::Settings &settings) {
  const reference::Stereogram stereogram = grey_stereogram(settings, depth);
  const int64_t e = 2 * int64_t{stereogram.margin()};
  for (int y = 0; y < depth.height; ++y) {
    const std::vector<reference::SymmetricLink> links =
        reference::symmetric_links(separations_of(stereogram, depth, y), static_cast<int16_t>(y), e);
    const int *row = stereo.pixels.data() + static_cast<ptrdiff_t>(y) * stereo.width;
    for (int x = 0; x < depth.width; ++x) {
      const reference::SymmetricLink &link = links[static_cast<size_t>(x)];
      if (link.linked && row[link.left] != row[link.right]) {
        return "row " + std::to_string(y) + ", x " + std::to_string(x) + ": left " + std::to_string(link.left) +
               ", right " + std::to_string(link.right);
      }
    }
  }
  return "";
}

// The share of background pixels (far depth, more than a far separation
// from any nearer column) that start a repeat of the near separation over the
// next 8 pixels: a near object's texture echoed into the background.
double echo_share(const Picture &depth, const Picture &stereo, const reference::Settings &settings) {
  constexpr int window = 8;
  const reference::Stereogram stereogram = grey_stereogram(settings, depth);
  const int far = stereogram.maxdist;
  const int near = stereogram.mindist;
  long background = 0;
  long echoes = 0;
  for (int y = 0; y < depth.height; ++y) {
    const std::vector<int16_t> separations = separations_of(stereogram, depth, y);
    const int *row = stereo.pixels.data() + static_cast<ptrdiff_t>(y) * stereo.width;
    for (int x = near; x + window <= depth.width; ++x) {
      const int from = std::max(0, x - far);
      const int to = std::min(depth.width - 1, x + far);
      if (std::any_of(separations.begin() + from, separations.begin() + to + 1, [&](int s) { return s != far; })) {
        continue;
      }
      ++background;
      bool repeats = true;
      for (int k = 0; k < window && repeats; ++k) {
        repeats = row[x + k] == row[x + k - near];
      }
      echoes += repeats ? 1 : 0;
    }
  }
  return background == 0 ? 0.0 : static_cast<double>(echoes) / static_cast<double>(background);
}

int two_boxes(int x, int y) {
  if (y >= 40) {
    return (x * 255) / 639;
  }
  return (x >= 120 && x < 200) || (x >= 380 && x < 470) ? 255 : 0;
}

Bytes ConversionInDirectory::convert(const std::string &source, const std::vector<std::string> &options) {
  std::vector<std::string> args = {source, "out"};
  args.insert(args.end(), options.begin(), options.end());
  const RunResult run = run_parlax(dir, args);
  EXPECT_EQ(run.status, 0) << joined(args) << ": " << run.output;
  return read_file(path("out.pcx"));
}
