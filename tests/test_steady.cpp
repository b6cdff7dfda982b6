// Steady frames (-seed=N, -steady): the row seeds and the numbers they give,
// the anchors of -sym's classes, whole rows and conversions with them, and
// frame pairs of an animation, whose targets may change only in the rows
// whose depth changed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "3D_PCX.h"
#include "PARLAX3D.h"
#include "fixtures.h"
#include "reference.h"
#include "sym_scenes.h"

namespace {

int black(int, int) { return 0; }

// A white box in columns 100 to 199 on black.
int white_box(int x, int) { return x >= 100 && x <= 199 ? 255 : 0; }

TEST(SteadySeeds, MixAndRowSeeds) {
  FreshSettings fresh;
  EXPECT_EQ(mix(0), 0U);
  EXPECT_EQ(mix(1), 0x688990C0U);
  EXPECT_EQ(row_seed(0), 0xD25B73E6U);
  EXPECT_EQ(row_seed(1), 0xCAFFE390U);
  seed = 7;
  EXPECT_EQ(row_seed(0), 0x84DFE406U);
  seed = 1;
  random_seed(row_seed(0));
  std::vector<int> numbers;
  for (int i = 0; i < 6; ++i) {
    numbers.push_back(random_next());
  }
  EXPECT_EQ(numbers, (std::vector<int>{3867, 2861, 5320, 12577, 5563, 30723}));
}

// ---- Rows made by three_dim_sym under -steady ------------------------------------

class SteadyRows : public ::testing::Test {
 protected:
  FreshSettings fresh;

  // Runs the init hook under -sym -steady on a 256-colour grey-ramp source.
  void start(int width, int height) {
    sym = 1;
    steady = 1;
    pcx_x = static_cast<int16_t>(width - 1);
    pcx_y = static_cast<int16_t>(height - 1);
    pcxCol = 256;
    palette = grey_ramp();
    pcx_palette = palette.data();
    ASSERT_EQ(three_dim_init(), THREE_DIM_READY);
  }

  std::vector<int16_t> row_of(int (*f)(int, int), int y) {
    std::vector<int16_t> row(PCX_ROW_CAPACITY, 0);
    for (int x = 0; x <= pcx_x; ++x) {
      row[static_cast<size_t>(x)] = static_cast<int16_t>(f(x, y));
    }
    three_dim_sym(row.data(), static_cast<int16_t>(y));
    row.resize(static_cast<size_t>(pcx_x + 1));
    return row;
  }

  Bytes palette;
};

// Flat black: the worked colours at both ends of rows 0 and 1, each row
// taking one number per column from its own seed.
TEST_F(SteadyRows, FlatBlack) {
  start(320, 200);
  const std::vector<int16_t> row0 = row_of(black, 0);
  EXPECT_EQ(std::vector<int16_t>(row0.begin(), row0.begin() + 8),
            (std::vector<int16_t>{0, 255, 0, 255, 255, 0, 255, 255}));
  EXPECT_EQ(std::vector<int16_t>(row0.rbegin(), row0.rbegin() + 8),
            (std::vector<int16_t>{2, 2, 255, 255, 255, 0, 2, 2}));
  reference::RandomSource after{row_seed(0)};
  for (int i = 0; i < 320; ++i) {
    after.next();
  }
  EXPECT_EQ(random_next(), after.next()) << "320 numbers for row 0";
  const std::vector<int16_t> row1 = row_of(black, 1);
  EXPECT_EQ(std::vector<int16_t>(row1.begin(), row1.begin() + 8),
            (std::vector<int16_t>{255, 255, 255, 0, 255, 3, 255, 3}));
  // The draws of the rows before do not move a row's colours.
  EXPECT_EQ(row_of(black, 0), row0);
}

// A white box: the classes of -sym, each coloured from its anchor, the member
// nearest the row centre.
TEST_F(SteadyRows, WhiteBoxAnchors) {
  start(320, 200);
  reference::Settings settings;
  settings.steady = 1;
  const Picture depth = depth_map(320, 1, white_box);
  const reference::Stereogram stereogram = grey_stereogram(settings, depth);
  const std::vector<int> classes =
      reference::class_of(reference::symmetric_links(separations_of(stereogram, depth, 0), 0, 2 * 47));
  EXPECT_EQ(std::count_if(classes.begin(), classes.end(), [&, x = 0](int end) mutable { return end == x++; }), 69);
  const std::vector<int> anchors = reference::steady_anchors(classes, 319);
  EXPECT_EQ(anchors[0], 156);
  EXPECT_EQ(anchors[159], 159);
  EXPECT_EQ(anchors[319], 225);
  reference::RandomSource numbers{row_seed(0)};
  std::vector<int> r(320);
  for (int &n : r) {
    n = numbers.next();
  }
  const std::vector<int16_t> row = row_of(white_box, 0);
  const int16_t level = level_colour(0);
  for (int x = 0; x < 320; ++x) {
    ASSERT_EQ(
        row[static_cast<size_t>(x)],
        colour_of_random(static_cast<int16_t>(r[static_cast<size_t>(anchors[static_cast<size_t>(x)])]), 255, level))
        << "x " << x;
  }
}

// ---- Whole conversions ---------------------------------------------------------

class SteadyConversion : public ConversionInDirectory {};

// A seed that reads as 1 is the run without it; -steady changes nothing
// without -sym, nor does either keyword with -reduce or -ebene; other seeds
// give other pixels on the same links.
TEST_F(SteadyConversion, SeedsAndOtherModes) {
  write_file(path("boxes.pcx"), grey_pcx(640, 60, two_boxes));
  const Bytes plain = convert("boxes", {});
  const Bytes symmetric = convert("boxes", {"-sym"});
  EXPECT_EQ(convert("boxes", {"-seed=1"}), plain);
  EXPECT_EQ(convert("boxes", {"-seed=+0001x"}), plain);
  EXPECT_EQ(convert("boxes", {"-seed=4294967297", "-sym"}), symmetric);
  EXPECT_EQ(convert("boxes", {"-sym", "-SEED=1"}), symmetric);
  EXPECT_EQ(convert("boxes", {"-steady"}), plain);
  EXPECT_NE(convert("boxes", {"-seed=2"}), plain);
  EXPECT_NE(convert("boxes", {"-seed=2", "-sym"}), symmetric);
  for (const std::string mode : {"-reduce", "-ebene"}) {
    EXPECT_EQ(convert("boxes", {mode, "-sym", "-steady", "-seed=9"}), convert("boxes", {mode})) << mode;
  }
  const Picture depth = depth_map(640, 60, two_boxes);
  const Picture two = read_pcx(convert("boxes", {"-seed=2", "-sym", "-steady"}));
  const Picture seven = read_pcx(convert("boxes", {"-seed=7", "-sym", "-steady"}));
  EXPECT_NE(two.pixels, seven.pixels);
  EXPECT_EQ(two.header, seven.header);
  EXPECT_EQ(first_broken_link(depth, two, {}), "");
  EXPECT_EQ(first_broken_link(depth, seven, {}), "");
}

// A change of depth in rows 50 to 70 changes no other target row.
int hill(int x, int y) { return (x * 3 + y * 2) % 256; }
int hill_with_bump(int x, int y) { return y >= 50 && y <= 70 && x >= 200 && x < 260 ? 250 : hill(x, y); }

TEST_F(SteadyConversion, OnlyTheRowsOfChangedDepthChange) {
  write_file(path("before.pcx"), grey_pcx(400, 120, hill));
  write_file(path("after.pcx"), grey_pcx(400, 120, hill_with_bump));
  for (const std::vector<std::string> &options :
       {std::vector<std::string>{"-sym", "-steady"}, {"-sym", "-steady", "-seed=77", "-16", "-random"}}) {
    SCOPED_TRACE(joined(options));
    const Picture before = read_pcx(convert("before", options));
    const Picture after = read_pcx(convert("after", options));
    for (int y = 0; y < 120; ++y) {
      const auto row = [y](const Picture &p) {
        return std::vector<int>(p.pixels.begin() + y * p.width, p.pixels.begin() + (y + 1) * p.width);
      };
      if (y >= 50 && y <= 70) {
        EXPECT_NE(row(before), row(after)) << "row " << y;
      } else {
        EXPECT_EQ(row(before), row(after)) << "row " << y;
      }
    }
  }
}

// ---- Frame pairs of an animation ----------------------------------------------

constexpr int FRAME_WIDTH = 800;
constexpr int FRAME_HEIGHT = 600;

using Depths = std::vector<int>;

Depths frame_of(int (*f)(int, int)) { return make_pixels(FRAME_WIDTH, FRAME_HEIGHT, f); }

Picture as_picture(const Depths &depth) {
  Picture picture;
  picture.width = FRAME_WIDTH;
  picture.height = FRAME_HEIGHT;
  picture.pixels = depth;
  return picture;
}

int hemisphere(int x, int y) {
  const double radius = 260.0;
  const double inside = 1.0 - ((x - 400.0) * (x - 400.0) + (y - 300.0) * (y - 300.0)) / (radius * radius);
  return inside > 0 ? static_cast<int>(60 + 140 * std::sqrt(inside)) : 0;
}

int hemisphere_and_box(int x, int y) { return x >= 150 && x < 198 && y >= 100 && y < 148 ? 255 : hemisphere(x, y); }

// "PARLAX" in 5 x 7 letters blown up 8 times, from column left on, rows 272 to 327.
int text_at(int x, int y, int left) {
  static const char *const glyphs[6][7] = {
      {"XXXX.", "X...X", "X...X", "XXXX.", "X....", "X....", "X...."},
      {".XXX.", "X...X", "X...X", "XXXXX", "X...X", "X...X", "X...X"},
      {"XXXX.", "X...X", "X...X", "XXXX.", "X.X..", "X..X.", "X...X"},
      {"X....", "X....", "X....", "X....", "X....", "X....", "XXXXX"},
      {".XXX.", "X...X", "X...X", "XXXXX", "X...X", "X...X", "X...X"},
      {"X...X", "X...X", ".X.X.", "..X..", ".X.X.", "X...X", "X...X"},
  };
  constexpr int scale = 8;
  constexpr int top = 272;
  const int column = (x - left) / scale;
  const int row = (y - top) / scale;
  if (x < left || y < top || row >= 7 || column >= 6 * 6 || column % 6 == 5) {
    return 0;
  }
  return glyphs[column / 6][row][column % 6] == 'X' ? 255 : 0;
}

int text(int x, int y) { return text_at(x, y, 260); }
int text_moved(int x, int y) { return text_at(x, y, 264); }

int terrain(int x, int y) {
  return static_cast<int>(100 + 40 * std::sin(x / 37.0) + 30 * std::cos(y / 23.0) + 20 * std::sin((x + y) / 53.0));
}

int terrain_raised(int x, int y) { return terrain(x, y) + (x >= 500 && x < 524 && y >= 200 && y < 224 ? 40 : 0); }

// For every 4th column of row y, the least separation from near to far at
// which all 9 pixel pairs around it repeat, or -1 where none does: the depth
// that a viewer's eyes find. With 256 colours a chance repeat of 9 pairs is
// too rare to matter.
std::vector<int> recovered_separations(const Picture &stereo, int y, int near, int far) {
  const int *row = stereo.pixels.data() + static_cast<ptrdiff_t>(y) * stereo.width;
  std::vector<int> found;
  for (int x = far; x + far < stereo.width; x += 4) {
    int repeat = -1;
    for (int s = near; s <= far && repeat < 0; ++s) {
      bool all = true;
      for (int k = -4; k <= 4 && all; ++k) {
        const int left = x + k - s / 2;
        all = row[left] == row[left + s];
      }
      repeat = all ? s : -1;
    }
    found.push_back(repeat);
  }
  return found;
}

class FramePairs : public SteadyConversion {
 protected:
  Picture convert_frame(const Depths &depth, const std::vector<std::string> &options) {
    FixtureHeader header = layout(8, 1, FRAME_WIDTH, FRAME_HEIGHT);
    write_file(path("frame.pcx"), make_pcx(header, depth, grey_ramp()));
    return read_pcx(convert("frame", options));
  }
};

// Three animations' frame pairs: the pixels change only in rows whose depth
// changed, and few of them there; every link holds and nothing echoes; two
// seeds give other pixels that show the same depth.
TEST_F(FramePairs, ChangeOnlyWhereTheDepthChanges) {
  const struct {
    const char *name;
    int (*before)(int, int);
    int (*after)(int, int);
  } pairs[] = {
      {"a near box appears on a hemisphere", hemisphere, hemisphere_and_box},
      {"text moves 4 pixels", text, text_moved},
      {"a terrain patch rises 40 levels", terrain, terrain_raised},
  };
  reference::Settings random_colours;
  random_colours.rnd = 1;
  for (const auto &pair : pairs) {
    SCOPED_TRACE(pair.name);
    const Depths before = frame_of(pair.before);
    const Depths after = frame_of(pair.after);
    const Picture first = convert_frame(before, {"-sym", "-steady"});
    const Picture second = convert_frame(after, {"-sym", "-steady"});
    long changed = 0;
    for (int y = 0; y < FRAME_HEIGHT; ++y) {
      const size_t from = static_cast<size_t>(y) * FRAME_WIDTH;
      const bool depth_same =
          std::equal(before.begin() + from, before.begin() + from + FRAME_WIDTH, after.begin() + from);
      long changed_here = 0;
      for (size_t i = from; i < from + FRAME_WIDTH; ++i) {
        changed_here += first.pixels[i] != second.pixels[i] ? 1 : 0;
      }
      if (depth_same) {
        ASSERT_EQ(changed_here, 0) << "row " << y << " of unchanged depth";
      }
      changed += changed_here;
    }
    const double share = static_cast<double>(changed) / (FRAME_WIDTH * FRAME_HEIGHT);
    EXPECT_LE(share, 0.015);
    const Picture depth = as_picture(after);
    EXPECT_EQ(first_broken_link(as_picture(before), first, {}), "");
    EXPECT_EQ(first_broken_link(depth, second, {}), "");
    const Picture one = convert_frame(after, {"-sym", "-steady", "-random", "-seed=3"});
    const Picture other = convert_frame(after, {"-sym", "-steady", "-random", "-seed=4"});
    EXPECT_EQ(echo_share(depth, one, random_colours), 0.0);
    EXPECT_NE(one.pixels, other.pixels);
    long agree = 0;
    long found = 0;
    long total = 0;
    for (int y = 5; y < FRAME_HEIGHT; y += 10) {
      const std::vector<int> a = recovered_separations(one, y, 79, 119);
      const std::vector<int> b = recovered_separations(other, y, 79, 119);
      for (size_t i = 0; i < a.size(); ++i) {
        agree += a[i] == b[i] ? 1 : 0;
        found += a[i] >= 0 ? 1 : 0;
      }
      total += static_cast<long>(a.size());
    }
    EXPECT_GE(static_cast<double>(agree) / static_cast<double>(total), 0.995) << agree << " of " << total;
    EXPECT_GE(found, total / 4) << "columns whose depth the eyes find";
  }
}

}  // namespace
