// Stereogram synthesis, row filters and background generators.
#include <gtest/gtest.h>

#include <array>
#include <set>
#include <vector>

#include "3D_PCX.h"
#include "PARLAX3D.h"
#include "fixtures.h"

namespace {

struct Rgb {
  int r, g, b;
  bool operator==(const Rgb &o) const { return r == o.r && g == o.g && b == o.b; }
};

std::ostream &operator<<(std::ostream &os, const Rgb &c) {
  return os << "(" << c.r << ", " << c.g << ", " << c.b << ")";
}

class Synthesis : public ::testing::Test {
 protected:
  void SetUp() override {
    parlax3d_reset();
    pcx_reset();
    static std::vector<int16_t> target_buffer(TARGET_BYTES / 2);
    static std::vector<int16_t> delta_buffer(DELTA_ENTRIES);
    target = target_buffer.data();
    delta = delta_buffer.data();
  }

  // A picture of the given width, rows and colours with palette entry i = (i, i, i)
  // scaled to the colour count, published as the codec would.
  void publish(int width, int rows, int colours) {
    pcx_x = static_cast<int16_t>(width - 1);
    pcx_y = static_cast<int16_t>(rows - 1);
    pcxCol = static_cast<int16_t>(colours);
    for (int i = 0; i < colours; ++i) {
      const int grey = colours == 256 ? i : (255 * i) / (colours - 1);
      palette[3 * i] = palette[3 * i + 1] = palette[3 * i + 2] = static_cast<uint8_t>(grey);
    }
    pcx_palette = palette.data();
  }

  Rgb entry(int i) const { return {palette[3 * i], palette[3 * i + 1], palette[3 * i + 2]}; }

  std::array<uint8_t, 768> palette{};
};

TEST_F(Synthesis, RandomSourceAfterSeedingWithOne) {
  random_seed(1);
  EXPECT_EQ(random_next(), 346);
  EXPECT_EQ(random_next(), 130);
  random_seed(1);
  EXPECT_EQ(random_below(1000), (1000 * 346) / 32768);
  EXPECT_EQ(random_below(0), 0);
}

TEST_F(Synthesis, SeparationsForDefaultSettings) {
  struct Case {
    int width, maxdist, mindist, strip;
  } cases[] = {{320, 47, 31, 49}, {640, 95, 63, 97}, {800, 119, 79, 121}, {1024, 153, 102, 155}};
  for (const Case &c : cases) {
    parlax3d_reset();
    publish(c.width, 10, 256);
    ASSERT_EQ(three_dim_init(), THREE_DIM_READY) << c.width;
    EXPECT_EQ(maxdist, c.maxdist) << c.width;
    EXPECT_EQ(mindist, c.mindist) << c.width;
    EXPECT_EQ(std::max(maxdist, mindist) + 2, c.strip) << c.width;
    EXPECT_EQ(bits, 8);
  }
}

TEST_F(Synthesis, GreyRampSeparations) {
  publish(320, 10, 256);
  ASSERT_EQ(three_dim_init(), THREE_DIM_READY);
  EXPECT_EQ(distance_list[0], 47);
  EXPECT_EQ(distance_list[128], 38);
  EXPECT_EQ(distance_list[255], 31);
  for (int i = 1; i < 256; ++i) {
    EXPECT_LE(distance_list[i], distance_list[i - 1]) << i;
  }
}

TEST_F(Synthesis, ReversedDeltaPutsDarkInFront) {
  mindelta = 15.0F;
  maxdelta = 10.0F;
  publish(320, 10, 256);
  ASSERT_EQ(three_dim_init(), THREE_DIM_READY);
  EXPECT_EQ(maxdist, 31);
  EXPECT_EQ(mindist, 46);
  EXPECT_EQ(distance_list[0], 31);
  EXPECT_EQ(distance_list[255], 46);
}

// Separations whose quotients and products land just below a whole number
// when rounded to a 64-bit significand; a 53- or 113-bit significand gives
// the separations in the comments.
TEST_F(Synthesis, SeparationsRoundedInExtendedPrecision) {
  struct Case {
    int width;
    float mindelta, maxdelta;
    int maxdist, mindist;
  } cases[] = {
      {301, 5.0F, 7.0F, 21, 14},      // 21, 15
      {1801, 10.0F, 6.5F, 116, 178},  // 117, 180
      {3401, 5.0F, 6.5F, 220, 169},   // 221, 170
  };
  for (const Case &c : cases) {
    parlax3d_reset();
    mindelta = c.mindelta;
    maxdelta = c.maxdelta;
    publish(c.width, 10, 256);
    ASSERT_EQ(three_dim_init(), THREE_DIM_READY) << c.width;
    EXPECT_EQ(maxdist, c.maxdist) << c.width;
    EXPECT_EQ(mindist, c.mindist) << c.width;
  }
}

TEST_F(Synthesis, EqualDeltasGiveOneSeparation) {
  mindelta = maxdelta = 15.0F;
  publish(320, 10, 16);
  ASSERT_EQ(three_dim_init(), THREE_DIM_READY);
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(distance_list[i], 47) << i;
  }
}

TEST_F(Synthesis, AllBlackPaletteGivesMaxdist) {
  publish(320, 10, 16);
  palette.fill(0);
  ASSERT_EQ(three_dim_init(), THREE_DIM_READY);
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(distance_list[i], 47) << i;
  }
}

TEST_F(Synthesis, BitCountOfTheSource) {
  for (int colours : {2, 4, 8, 16, 256}) {
    parlax3d_reset();
    publish(320, 10, colours);
    ASSERT_EQ(three_dim_init(), THREE_DIM_READY);
    EXPECT_EQ(1 << bits, colours);
  }
}

TEST_F(Synthesis, RainbowSixteen) {
  publish(320, 10, 16);
  fill_palette(palette.data(), 16, 5);
  const Rgb want[] = {{255, 54, 0},  {255, 109, 0}, {255, 163, 0}, {255, 218, 0}, {218, 255, 0},
                      {163, 255, 54}, {109, 255, 109}, {54, 255, 163}, {0, 255, 218}, {0, 218, 255},
                      {0, 163, 255}, {0, 109, 255}, {0, 54, 255},  {0, 0, 255}};
  for (int i = 1; i <= 14; ++i) {
    EXPECT_EQ(entry(i), want[i - 1]) << "entry " << i;
  }
  EXPECT_EQ(entry(0), (Rgb{0, 0, 0}));
  EXPECT_EQ(entry(15), (Rgb{255, 255, 255}));
}

TEST_F(Synthesis, RedSixteen) {
  publish(320, 10, 16);
  fill_palette(palette.data(), 16, 1);
  const int red[] = {39, 73, 107, 141, 175, 209, 243, 255, 255, 255, 255, 255, 255, 255};
  const int tint[] = {0, 0, 0, 0, 0, 0, 0, 13, 42, 71, 100, 129, 158, 186};
  for (int i = 1; i <= 14; ++i) {
    EXPECT_EQ(entry(i), (Rgb{red[i - 1], tint[i - 1], tint[i - 1]})) << "entry " << i;
  }
}

TEST_F(Synthesis, GreySchemes) {
  for (int colours : {16, 256}) {
    publish(320, 10, colours);
    palette.fill(0);
    fill_palette(palette.data(), static_cast<int16_t>(colours), 4);
    const int step = colours == 16 ? 17 : 1;
    for (int i = 1; i < colours - 1; ++i) {
      EXPECT_EQ(entry(i), (Rgb{step * i, step * i, step * i})) << colours << " colours, entry " << i;
    }
    EXPECT_EQ(entry(colours - 1), (Rgb{0, 0, 0})) << "the last entry stays";
  }
}

TEST_F(Synthesis, TwoHundredFiftySixColourSchemes) {
  publish(320, 10, 256);
  fill_palette(palette.data(), 256, 1);
  EXPECT_EQ(entry(1), (Rgb{7, 0, 0}));
  EXPECT_EQ(entry(125), (Rgb{255, 0, 0}));
  EXPECT_EQ(entry(138), (Rgb{255, 16, 16}));  // (138 - 128) x 1.7 truncates to 16
  EXPECT_EQ(entry(254), (Rgb{255, 214, 214}));
  EXPECT_EQ(entry(255), (Rgb{255, 255, 255}));
  fill_palette(palette.data(), 256, 5);
  EXPECT_EQ(entry(1), (Rgb{247, 0, 234}));
  fill_palette(palette.data(), 256, 2);
  EXPECT_EQ(entry(138), (Rgb{16, 255, 16}));
  fill_palette(palette.data(), 256, 3);
  EXPECT_EQ(entry(254), (Rgb{214, 214, 255}));
}

TEST_F(Synthesis, TwoColoursAreLeftAlone) {
  publish(320, 10, 2);
  fill_palette(palette.data(), 2, 5);
  EXPECT_EQ(entry(0), (Rgb{0, 0, 0}));
  EXPECT_EQ(entry(1), (Rgb{255, 255, 255}));
}

TEST_F(Synthesis, RainbowHumps) {
  EXPECT_EQ(cdist(42, 42, 116), 255);
  EXPECT_EQ(cdist(1, 42, 116), 247);
  EXPECT_EQ(cdist(1, 212, 116), 234);  // the distance wraps around 256 entries
  EXPECT_EQ(cdist(1, 127, 116), 0);
  EXPECT_EQ(cdist(0, 0, 0), 255);
}

TEST_F(Synthesis, LevelColourRunsThroughTheColours) {
  publish(320, 200, 256);
  bits = 8;
  EXPECT_EQ(level_colour(0), 2);
  EXPECT_EQ(level_colour(198), 254);
  bits = 1;
  EXPECT_EQ(level_colour(0), 0);
  EXPECT_EQ(level_colour(150), 0);
  publish(320, 1, 256);
  bits = 8;
  EXPECT_EQ(level_colour(0), 254) << "a single row divides by 1";
  publish(320, 254, 256);
  EXPECT_EQ(level_colour(126), 127) << "127 / 253 x 253 + 1 rounds below 128";
  EXPECT_EQ(level_colour(253), 254) << "254 / 253 x 253 + 1 rounds below 255";
}

TEST_F(Synthesis, LinkingRepeatsThePattern) {
  int16_t row[9] = {1, 2, 3};
  const int16_t seps[6] = {3, 3, 3, 2, 2, 1};
  line3d(row + 3, seps, 6);
  EXPECT_EQ(std::vector<int16_t>(row, row + 9), (std::vector<int16_t>{1, 2, 3, 1, 2, 3, 2, 3, 3}));
}

TEST_F(Synthesis, StripColours) {
  struct Case {
    int16_t mono, pal, rnd, highest;
    std::set<int16_t> allowed;
  } cases[] = {
      {0, 5, 0, 255, {0, 9, 255}},  // three colours: 0, the level colour and the highest
      {1, 5, 0, 15, {0, 15}},       // mono: black and the highest
      {0, 5, 1, 3, {0, 1, 2, 3}},   // random: any colour
  };
  for (const Case &c : cases) {
    parlax3d_reset();
    mono = c.mono;
    pal = c.pal;
    rnd = c.rnd;
    random_seed(1);
    int16_t strip[97];
    std::set<int16_t> seen;
    for (int row = 0; row < 20; ++row) {
      line_random(strip, 97, c.highest, 9);
      seen.insert(strip, strip + 97);
    }
    EXPECT_EQ(seen, c.allowed) << "mono " << c.mono << " rnd " << c.rnd;
  }
}

// Every output pixel from M on repeats the pixel one separation to its left.
TEST_F(Synthesis, RowsObeyTheStereogramRule) {
  for (int16_t shrink : {1, 0}) {
    parlax3d_reset();
    compress = shrink;
    publish(320, 4, 256);
    ASSERT_EQ(three_dim_init(), THREE_DIM_READY);
    const int M = std::max(maxdist, mindist);
    for (int16_t y = 0; y < 4; ++y) {
      std::vector<int16_t> row(PCX_ROW_CAPACITY, 0);
      for (int x = 0; x <= pcx_x; ++x) {
        row[static_cast<size_t>(x)] = static_cast<int16_t>((x / 40 + y) % 2 == 0 ? 0 : 255);
      }
      three_dim(row.data(), y);
      for (int x = M; x <= pcx_x; ++x) {
        ASSERT_EQ(row[static_cast<size_t>(x)], row[static_cast<size_t>(x - delta[x - M])]) << "x " << x;
      }
    }
  }
}

// A negative maxdelta stretches the depth row instead of shrinking it; with
// no dark colours the separations are still usable, and columns that would
// move past the end of the row are dropped.
TEST_F(Synthesis, NegativeMaxdeltaStaysInsideTheRow) {
  mindelta = 20.0F;
  maxdelta = -5.0F;
  publish(320, 2, 16);
  for (int i = 0; i < 16; ++i) {
    palette[3 * i] = palette[3 * i + 1] = palette[3 * i + 2] = static_cast<uint8_t>(128 + 8 * i);
  }
  ASSERT_EQ(three_dim_init(), THREE_DIM_READY);
  std::vector<int16_t> row(PCX_ROW_CAPACITY, 0);
  std::fill(row.begin(), row.begin() + 320, 15);
  three_dim(row.data(), 0);
  const int M = std::max(maxdist, mindist);
  for (int x = M; x <= pcx_x; ++x) {
    ASSERT_EQ(row[static_cast<size_t>(x)], row[static_cast<size_t>(x - delta[x - M])]) << "x " << x;
  }
}

TEST_F(Synthesis, NoCompressBringsColourZeroInAtTheRight) {
  compress = 0;
  publish(320, 4, 256);
  ASSERT_EQ(three_dim_init(), THREE_DIM_READY);
  std::vector<int16_t> row(PCX_ROW_CAPACITY, 0);
  std::fill(row.begin(), row.begin() + 320, 255);
  three_dim(row.data(), 0);
  for (int x = 0; x <= pcx_x; ++x) {
    EXPECT_EQ(delta[x], x <= pcx_x - 7 ? 31 : 47) << x;
  }
}

TEST_F(Synthesis, MakeEbeneTable) {
  publish(320, 200, 256);
  const struct {
    int16_t y;
    int16_t value;
  } cases[] = {{0, 0}, {66, 0}, {67, 1}, {99, 62}, {198, 253}, {199, 255}};
  std::vector<int16_t> row(320);
  for (const auto &c : cases) {
    make_ebene(row.data(), c.y);
    EXPECT_EQ(std::set<int16_t>(row.begin(), row.end()), std::set<int16_t>{c.value}) << "row " << c.y;
  }
  publish(320, 10, 16);
  make_ebene(row.data(), 9);
  EXPECT_EQ(row[0], 15);
  publish(320, 1, 16);
  make_ebene(row.data(), 0);
  EXPECT_EQ(row[319], 15) << "a single row is the last row";
}

TEST_F(Synthesis, ReduceShifts) {
  struct Case {
    int colours;
    int16_t target_bits;
    std::vector<int16_t> in, out;
  } cases[] = {
      {256, 4, {255, 16, 15, 0}, {15, 1, 0, 0}},
      {256, 1, {255, 128, 127, 0}, {1, 1, 0, 0}},
      {16, 1, {15, 8, 7, 0}, {1, 1, 0, 0}},
      {256, 8, {255, 16, 15, 0}, {255, 16, 15, 0}},
      {2, 4, {1, 0, 1, 0}, {1, 0, 1, 0}},  // more target bits: values stay
  };
  for (const Case &c : cases) {
    parlax3d_reset();
    publish(4, 2, c.colours);
    bits = c.target_bits;
    std::vector<int16_t> row = c.in;
    reduce(row.data(), 0);
    EXPECT_EQ(row, c.out) << c.colours << " colours to " << c.target_bits << " bits";
  }
}

TEST_F(Synthesis, LinePaperFromAFreshSeed) {
  random_seed(1);
  int16_t row[6];
  line_paper(row, 6, 255);
  EXPECT_EQ(std::vector<int16_t>(row, row + 6), (std::vector<int16_t>{0, 28, 0, 0, 0, 14}));
  line_paper(row, 6, 255);
  EXPECT_EQ(std::vector<int16_t>(row, row + 6), (std::vector<int16_t>{26, 0, 0, 20, 16, 11}));
}

TEST_F(Synthesis, LinePaperDrawCounts) {
  const struct {
    int16_t count, maxcolour;
  } cases[] = {{6, 0}, {2, 255}, {1000, 255}};
  for (const auto &c : cases) {
    parlax3d_reset();
    random_seed(1);
    std::vector<int16_t> row(static_cast<size_t>(c.count), -1);
    line_paper(row.data(), c.count, c.maxcolour);
    line_paper(row.data(), c.count, c.maxcolour);
    for (int16_t v : row) {
      ASSERT_GE(v, 0);
      ASSERT_LE(v, c.maxcolour);
    }
    const int16_t next = random_next();
    random_seed(1);
    for (int i = 0; i < 3 * c.count + 1; ++i) {
      random_next();
    }
    EXPECT_EQ(random_next(), next) << c.count << " pixels: 1 + n draws to seed, n per row";
  }
}

TEST_F(Synthesis, LinePaperOutsideItsCountWritesNothing) {
  int16_t row[4] = {7, 7, 7, 7};
  for (int16_t count : {-3, 0, 1, 1001}) {
    line_paper(row, count, 255);
  }
  EXPECT_EQ(std::vector<int16_t>(row, row + 4), (std::vector<int16_t>{7, 7, 7, 7}));
}

TEST_F(Synthesis, LineRandomMono) {
  random_seed(1);
  int16_t row[8];
  line_random_mono(row, 8, 7);
  EXPECT_EQ(std::vector<int16_t>(row, row + 8), (std::vector<int16_t>{0, 0, 0, 7, 0, 0, 0, 0}));
  const int16_t next = random_next();
  random_seed(1);
  for (int i = 0; i < 12; ++i) {
    random_next();
  }
  EXPECT_EQ(random_next(), next) << "12 draws";
  line_random_mono(row, -4, 7);  // nothing to write
}

TEST_F(Synthesis, Mandelbrot) {
  const struct {
    double x, y;
    int16_t limit, want;
  } cases[] = {{2.0, 0.0, 50, 0},  {0.0, 2.0, 50, 0}, {1.5, 0.0, 50, 1}, {-1.5, 0.0, 50, 1},
               {1.1, 0.0, 50, 3},  {1.01, 0.0, 50, 7}, {1.0, 0.0, 50, 50}, {0.5, 0.5, 50, 50},
               {3.0, 0.0, 0, 0},   {0.5, 0.0, -5, -5}};
  for (const auto &c : cases) {
    EXPECT_EQ(mandelbrot(c.x, c.y, c.limit), c.want) << "(" << c.x << ", " << c.y << ") limit " << c.limit;
  }
}

}  // namespace
