// Sub-pixel separations (-sub=N): the separations in sub-columns, the rows
// -sym makes with them, the options they leave alone, and the depth levels a
// smooth ramp shows, measured from the picture.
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

int grey_32(int, int) { return 32; }

class SubRows : public ::testing::Test {
 protected:
  FreshSettings fresh;

  // Runs the init hook under -sym -sub=n on a 256-colour grey-ramp source.
  void start(int width, int height, int n) {
    sym = 1;
    sub = static_cast<int16_t>(n);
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

// 320 pixels (M 47, near 31): the separations run from N M to N near,
// rounded to the nearest N-th where the whole pixels truncate.
TEST_F(SubRows, SeparationsInSubColumns) {
  const struct {
    int n;
    int black, middle, white;
  } cases[] = {{2, 94, 78, 62}, {4, 188, 156, 124}, {8, 376, 312, 248}};
  for (const auto &c : cases) {
    start(320, 200, c.n);
    EXPECT_EQ(sub_distance_list[0], c.black) << c.n;
    EXPECT_EQ(sub_distance_list[128], c.middle) << c.n;
    EXPECT_EQ(sub_distance_list[255], c.white) << c.n;
    EXPECT_EQ(distance_list[128], 38) << c.n;
  }
  // The whole pixels truncate 46.94 to 46; the eighths round it to 375 / 8.
  EXPECT_EQ(sub_distance_list[1], 375);
  EXPECT_EQ(distance_list[0], 47);
  EXPECT_EQ(distance_list[1], 46);
}

// Grey 32 at 40 pixels: 4 pixels apart without -sub, 19 quarters (4.75) with
// -sub=4, which repeats each pixel at 4 and at 5 in the mix 4.75 asks for.
TEST_F(SubRows, QuarterPixels) {
  start(40, 200, 1);
  ASSERT_EQ(distance_list[32], 4);
  const std::vector<int16_t> whole = row_of(grey_32, 0);
  EXPECT_EQ(std::vector<int16_t>(whole.begin(), whole.begin() + 8), (std::vector<int16_t>{0, 2, 0, 0, 0, 2, 0, 0}));
  for (size_t x = 0; x + 4 < whole.size(); ++x) {
    ASSERT_EQ(whole[x], whole[x + 4]) << "x " << x;
  }

  parlax3d_reset();
  start(40, 200, 4);
  ASSERT_EQ(sub_distance_list[32], 19);
  const std::vector<int16_t> row0 = row_of(grey_32, 0);
  const std::vector<int16_t> row1 = row_of(grey_32, 1);
  EXPECT_EQ(row0, (std::vector<int16_t>{2, 2, 2, 0,   255, 2, 2, 0,   255, 2, 2, 2, 0,   255, 2, 2, 2, 0,   255, 2,
                                        2, 2, 0, 255, 2,   2, 0, 255, 2,   2, 2, 0, 255, 2,   2, 2, 0, 255, 2,   2}));
  EXPECT_EQ(row1, (std::vector<int16_t>{0, 0,   255, 3, 3, 0, 0, 3, 3, 0, 0,   255, 3, 3, 0, 0,   255, 3, 3, 0,
                                        0, 255, 3,   3, 0, 0, 3, 3, 0, 0, 255, 3,   3, 0, 0, 255, 3,   3, 0, 0}));
  const auto equal_pairs = [&](int apart) {
    int equal = 0;
    for (size_t x = 0; x + static_cast<size_t>(apart) < row0.size(); ++x) {
      equal += row0[x] == row0[x + static_cast<size_t>(apart)] ? 1 : 0;
    }
    return equal;
  };
  EXPECT_EQ(equal_pairs(4), 20);
  EXPECT_EQ(equal_pairs(5), 29);
  for (int y = 2; y < 200; ++y) {
    row_of(grey_32, y);
  }
  reference::RandomSource after;
  for (int i = 0; i < 8000; ++i) {
    after.next();
  }
  EXPECT_EQ(random_next(), after.next()) << "40 numbers for each of the 200 rows";
}

// The links of the quarter-pixel rows: E 40, and an odd separation on an odd
// row puts its extra sub-column on the left.
TEST(SubLinks, OddSeparationOnOddRows) {
  const std::vector<int32_t> separations(160, 19);
  const std::vector<reference::SymmetricLink> row0 = reference::symmetric_links(separations, 0, 40);
  const std::vector<reference::SymmetricLink> row1 = reference::symmetric_links(separations, 1, 40);
  EXPECT_TRUE(row0[82].linked && row0[82].left == 73 && row0[82].right == 92);
  EXPECT_TRUE(row1[82].linked && row1[82].left == 72 && row1[82].right == 91);
}

// ---- Whole conversions ---------------------------------------------------------

class SubConversion : public ConversionInDirectory {};

// Values the option does not take, and modes other than -sym, give the run
// without it; with -sym the header, palette and guide rows stay.
TEST_F(SubConversion, OtherOptionsKeepTheirMeaning) {
  write_file(path("boxes.pcx"), grey_pcx(640, 60, two_boxes));
  const Bytes symmetric = convert("boxes", {"-sym"});
  for (const std::string value : {"-sub=1", "-sub=9", "-sub=0", "-sub=x", "-sub=-4", "-sub="}) {
    EXPECT_EQ(convert("boxes", {"-sym", value}), symmetric) << value;
  }
  EXPECT_EQ(convert("boxes", {"-sub=4"}), convert("boxes", {}));
  EXPECT_EQ(convert("boxes", {"-sub=4", "-sym", "-reduce"}), convert("boxes", {"-reduce"}));
  EXPECT_EQ(convert("boxes", {"-sub=4", "-sym", "-ebene"}), convert("boxes", {"-ebene"}));
  EXPECT_NE(convert("boxes", {"-sym", "-SUB=4"}), symmetric);
  for (const std::vector<std::string> &options : std::vector<std::vector<std::string>>{
           {"-16"}, {"-2"}, {"-mono"}, {"-guide"}, {"-dpi=96"}, {"-dpi=96", "-guide=6", "-4"}}) {
    std::vector<std::string> with = {"-sym", "-sub=4"};
    std::vector<std::string> without = {"-sym"};
    with.insert(with.end(), options.begin(), options.end());
    without.insert(without.end(), options.begin(), options.end());
    const Picture have = read_pcx(convert("boxes", with));
    const Picture want = read_pcx(convert("boxes", without));
    EXPECT_EQ(have.header, want.header) << joined(options);
    EXPECT_EQ(have.palette, want.palette) << joined(options);
    EXPECT_EQ(have.colormap, want.colormap) << joined(options);
    const size_t picture = static_cast<size_t>(have.width) * 60;
    EXPECT_TRUE(std::equal(have.pixels.begin() + static_cast<ptrdiff_t>(picture), have.pixels.end(),
                           want.pixels.begin() + static_cast<ptrdiff_t>(picture)))
        << joined(options) << ": the guide rows";
  }
}

// The depth a ramp shows, measured from the picture, follows the asked
// separation in steps of a quarter or an eighth of a pixel; the test scenes
// stay free of echoes.
int vertical_ramp(int, int y) { return (y * 255) / 599; }

// The separation row y shows: the share of equal pixel pairs at each
// distance, less the share that chance makes equal (from the row's colour
// counts), gives how often each whole separation repeats. The row repeats at
// most at the distance of most repeats and its two neighbours, and their
// mean is the separation, in pixels.
double shown_separation(const Picture &pic, int y, int near, int far) {
  const int *row = pic.pixels.data() + static_cast<ptrdiff_t>(y) * pic.width;
  std::vector<double> counts(256, 0.0);
  for (int x = 0; x < pic.width; ++x) {
    counts[static_cast<size_t>(row[x] & 0xFF)] += 1.0;
  }
  double chance = 0.0;
  for (const double c : counts) {
    chance += (c / pic.width) * (c / pic.width);
  }
  std::vector<double> linked(static_cast<size_t>(far + 2), 0.0);
  int most = near;
  for (int d = near - 1; d <= far + 1; ++d) {
    int equal = 0;
    for (int x = 0; x + d < pic.width; ++x) {
      equal += row[x] == row[x + d] ? 1 : 0;
    }
    const double share = static_cast<double>(equal) / (pic.width - d);
    linked[static_cast<size_t>(d)] = std::max(0.0, (share - chance) / (1.0 - chance));
    most = linked[static_cast<size_t>(d)] > linked[static_cast<size_t>(most)] ? d : most;
  }
  double weights = 0.0;
  double sum = 0.0;
  for (int d = std::max(near - 1, most - 1); d <= std::min(far + 1, most + 1); ++d) {
    weights += linked[static_cast<size_t>(d)];
    sum += linked[static_cast<size_t>(d)] * d;
  }
  return sum / weights;
}

struct RampReading {
  int levels;       // distinct separations shown, to the nearest N-th
  int longest;      // most consecutive rows on one of them
  double rms;       // against the asked separation, in pixels
  double on_level;  // share of rows that show their own level or one next to it
};

RampReading read_ramp(const Picture &pic, int n) {
  // The asked separation of grey g at 800 pixels: 119 - 40 g / 255.
  std::vector<int> levels;
  double squares = 0.0;
  int own = 0;
  for (int y = 0; y < pic.height; ++y) {
    const double asked = 119.0 - 40.0 * vertical_ramp(0, y) / 255.0;
    const double shown = shown_separation(pic, y, 79, 119);
    squares += (shown - asked) * (shown - asked);
    levels.push_back(static_cast<int>(std::lround(shown * n)));
    own += std::abs(levels.back() - static_cast<int>(std::lround(asked * n))) <= 1 ? 1 : 0;
  }
  RampReading reading{};
  reading.rms = std::sqrt(squares / pic.height);
  reading.on_level = static_cast<double>(own) / pic.height;
  std::vector<int> distinct = levels;
  std::sort(distinct.begin(), distinct.end());
  reading.levels = static_cast<int>(std::unique(distinct.begin(), distinct.end()) - distinct.begin());
  int run = 0;
  for (size_t y = 0; y < levels.size(); ++y) {
    run = y > 0 && levels[y] == levels[y - 1] ? run + 1 : 1;
    reading.longest = std::max(reading.longest, run);
  }
  return reading;
}

TEST_F(SubConversion, SmoothRampShowsFineLevels) {
  write_file(path("ramp.pcx"), grey_pcx(800, 600, vertical_ramp));
  const Picture whole = read_pcx(convert("ramp", {"-sym"}));
  const RampReading terraces = read_ramp(whole, 1);
  EXPECT_EQ(terraces.levels, 41);
  const struct {
    std::string colours;
    int n;
    int longest;
  } cases[] = {{"-2", 4, 7}, {"-16", 4, 6}, {"-grey", 4, 6}, {"-2", 8, 6}, {"-16", 8, 6}, {"-grey", 8, 6}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.colours + " -sub=" + std::to_string(c.n));
    const Picture fine = read_pcx(convert("ramp", {"-sym", "-sub=" + std::to_string(c.n), c.colours}));
    const RampReading reading = read_ramp(fine, c.n);
    EXPECT_GE(reading.levels, 120);
    EXPECT_LE(reading.rms, 0.10);
    EXPECT_LE(reading.longest, c.longest);
    EXPECT_GE(reading.on_level, 0.97);
    EXPECT_LT(reading.rms, terraces.rms / 2) << "whole pixels: " << terraces.rms;
  }
}

TEST_F(SubConversion, EveryTestSceneStaysFreeOfEchoes) {
  write_file(path("boxes.pcx"), grey_pcx(640, 60, two_boxes));
  const Picture depth = depth_map(640, 60, two_boxes);
  reference::Settings settings;
  settings.rnd = 1;
  for (const std::string n : {"2", "4", "8"}) {
    for (const std::string steady : {"-sym", "-steady"}) {
      const Picture fine = read_pcx(convert("boxes", {"-sym", "-random", steady, "-sub=" + n}));
      EXPECT_EQ(echo_share(depth, fine, settings), 0.0) << n << " " << steady;
    }
  }
}

}  // namespace
