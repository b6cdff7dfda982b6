// Stereogram synthesis, row filters and background generators.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include "3D_PCX.h"
#include "PARLAX3D.h"
#include "fixtures.h"

namespace {

class Synthesis : public ::testing::Test {
 protected:
  // A picture of the given width, rows and colours with palette entry i = (i, i, i)
  // scaled to the colour count, published as the codec would.
  void publish(int width, int rows, int colours) {
    pcx_x = static_cast<int16_t>(width - 1);
    pcx_y = static_cast<int16_t>(rows - 1);
    pcxCol = static_cast<int16_t>(colours);
    for (int i = 0; i < colours; ++i) {
      set_grey(palette, i, colours == 256 ? i : (255 * i) / (colours - 1));
    }
    pcx_palette = palette.data();
  }

  Rgb entry(int i) const { return colour_at(palette, i); }

  FreshSettings fresh;
  Bytes palette = Bytes(768, 0);
};

TEST_F(Synthesis, RandomSourceAfterSeedingWithOne) {
  random_seed(1);
  EXPECT_EQ(random_next(), 346);
  EXPECT_EQ(random_next(), 130);
  random_seed(1);
  EXPECT_EQ(random_below(1000), (1000 * 346) / 32768);
  EXPECT_EQ(random_below(0), 0);
}

// The same separation for each of the colours.
std::vector<std::pair<int, int>> one_separation(int colours, int separation) {
  std::vector<std::pair<int, int>> all;
  for (int i = 0; i < colours; ++i) {
    all.emplace_back(i, separation);
  }
  return all;
}

// Separations: maxdist for black, mindist for the brightest colour, and in
// between ordered by brightness; the bit count of the source's colours;
// separations rounded in extended precision.
TEST_F(Synthesis, Separations) {
  const struct Case {
    const char *what;
    int width, colours;
    float mindelta, maxdelta;
    bool black;  // an all-black palette instead of the grey ramp
    int maxdist, mindist, strip;
    std::vector<std::pair<int, int>> separations;  // colour, separation
  } cases[] = {
      {"320 wide", 320, 256, 10.0F, 15.0F, false, 47, 31, 49, {{0, 47}, {128, 38}, {255, 31}}},
      {"640 wide", 640, 256, 10.0F, 15.0F, false, 95, 63, 97, {}},
      {"800 wide", 800, 256, 10.0F, 15.0F, false, 119, 79, 121, {}},
      {"1024 wide", 1024, 256, 10.0F, 15.0F, false, 153, 102, 155, {}},
      {"reversed deltas put dark in front", 320, 256, 15.0F, 10.0F, false, 31, 46, 48, {{0, 31}, {255, 46}}},
      {"equal deltas", 320, 16, 15.0F, 15.0F, false, 47, 47, 49, one_separation(16, 47)},
      {"all black", 320, 16, 10.0F, 15.0F, true, 47, 31, 49, one_separation(16, 47)},
      {"2 colours", 320, 2, 10.0F, 15.0F, false, 47, 31, 49, {}},
      {"4 colours", 320, 4, 10.0F, 15.0F, false, 47, 31, 49, {}},
      {"8 colours", 320, 8, 10.0F, 15.0F, false, 47, 31, 49, {}},
      {"16 colours", 320, 16, 10.0F, 15.0F, false, 47, 31, 49, {}},
      // Quotients and products that land just below a whole number when
      // rounded to a 64-bit significand; a 53- or 113-bit significand gives
      // the separations in the comments.
      {"301 wide, -delta=5,7", 301, 256, 5.0F, 7.0F, false, 21, 14, 23, {}},           // 21, 15
      {"1801 wide, -delta=10,6.5", 1801, 256, 10.0F, 6.5F, false, 116, 178, 180, {}},  // 117, 180
      {"3401 wide, -delta=5,6.5", 3401, 256, 5.0F, 6.5F, false, 220, 169, 222, {}},    // 221, 170
  };
  for (const Case &c : cases) {
    parlax3d_reset();
    mindelta = c.mindelta;
    maxdelta = c.maxdelta;
    publish(c.width, 10, c.colours);
    if (c.black) {
      std::fill(palette.begin(), palette.end(), 0);
    }
    ASSERT_EQ(three_dim_init(), THREE_DIM_READY) << c.what;
    EXPECT_EQ(1 << bits, c.colours) << c.what;
    EXPECT_EQ(maxdist, c.maxdist) << c.what;
    EXPECT_EQ(mindist, c.mindist) << c.what;
    EXPECT_EQ(std::max(maxdist, mindist) + 2, c.strip) << c.what;
    for (const auto &[colour, separation] : c.separations) {
      EXPECT_EQ(distance_list[colour], separation) << c.what << ", colour " << colour;
    }
    // Brighter colours of the ramp lie nearer to mindist.
    const int direction = c.mindelta < c.maxdelta ? -1 : 1;
    for (int i = 1; i < c.colours; ++i) {
      EXPECT_GE(direction * (distance_list[i] - distance_list[i - 1]), 0) << c.what << ", colour " << i;
    }
  }
}

// Consecutive palette entries from first on.
std::vector<std::pair<int, Rgb>> entries_from(int first, const std::vector<Rgb> &colours) {
  std::vector<std::pair<int, Rgb>> entries;
  for (const Rgb &c : colours) {
    entries.emplace_back(first++, c);
  }
  return entries;
}

// Entries 1 to colours - 2 of a grey scheme, (step i, step i, step i), and
// the last entry, which the scheme leaves black.
std::vector<std::pair<int, Rgb>> grey_scheme(int colours, int step) {
  std::vector<std::pair<int, Rgb>> entries;
  for (int i = 1; i < colours - 1; ++i) {
    entries.emplace_back(i, Rgb{step * i, step * i, step * i});
  }
  entries.emplace_back(colours - 1, Rgb{0, 0, 0});
  return entries;
}

// The regenerated colour schemes; the first and the last entry stay.
TEST_F(Synthesis, PaletteSchemes) {
  const int red[] = {39, 73, 107, 141, 175, 209, 243, 255, 255, 255, 255, 255, 255, 255};
  const int tint[] = {0, 0, 0, 0, 0, 0, 0, 13, 42, 71, 100, 129, 158, 186};
  std::vector<Rgb> red_sixteen;
  for (int i = 0; i < 14; ++i) {
    red_sixteen.push_back({red[i], tint[i], tint[i]});
  }
  const std::vector<Rgb> rainbow_sixteen = {{0, 0, 0},      {255, 54, 0},  {255, 109, 0},  {255, 163, 0},
                                            {255, 218, 0},  {218, 255, 0}, {163, 255, 54}, {109, 255, 109},
                                            {54, 255, 163}, {0, 255, 218}, {0, 218, 255},  {0, 163, 255},
                                            {0, 109, 255},  {0, 54, 255},  {0, 0, 255},    {255, 255, 255}};
  const struct Case {
    const char *what;
    int colours;
    int16_t scheme;
    bool zeroed;  // the palette all 0 before instead of the grey ramp
    std::vector<std::pair<int, Rgb>> want;
  } cases[] = {
      {"rainbow, 16", 16, 5, false, entries_from(0, rainbow_sixteen)},
      {"red, 16", 16, 1, false, entries_from(1, red_sixteen)},
      {"grey, 16", 16, 4, true, grey_scheme(16, 17)},
      {"grey, 256", 256, 4, true, grey_scheme(256, 1)},
      {"red, 256, dark half", 256, 1, false, {{1, {7, 0, 0}}, {125, {255, 0, 0}}}},
      // (138 - 128) x 1.7 truncates to 16.
      {"red, 256, bright half", 256, 1, false, {{138, {255, 16, 16}}, {254, {255, 214, 214}}, {255, {255, 255, 255}}}},
      {"rainbow, 256", 256, 5, false, {{1, {247, 0, 234}}}},
      {"green, 256", 256, 2, false, {{138, {16, 255, 16}}}},
      {"blue, 256", 256, 3, false, {{254, {214, 214, 255}}}},
      {"two colours are left alone", 2, 5, false, {{0, {0, 0, 0}}, {1, {255, 255, 255}}}},
  };
  for (const Case &c : cases) {
    publish(320, 10, c.colours);
    if (c.zeroed) {
      std::fill(palette.begin(), palette.end(), 0);
    }
    fill_palette(palette.data(), static_cast<int16_t>(c.colours), c.scheme);
    for (const auto &[i, colour] : c.want) {
      EXPECT_EQ(entry(i), colour) << c.what << ", entry " << i;
    }
  }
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

// Bands 40 pixels wide of colours 0 and 255, shifted from row to row.
int bands(int x, int y) { return (x / 40 + y) % 2 == 0 ? 0 : 255; }

// Every output pixel from M on repeats the pixel one separation to its left,
// whether the depth row shrinks or shifts; a negative maxdelta stretches the
// depth row instead of shrinking it: with no dark colours the separations are
// still usable, and columns that would move past the end of the row are dropped.
TEST_F(Synthesis, RowsObeyTheStereogramRule) {
  const struct Case {
    const char *what;
    int16_t compress;
    float mindelta, maxdelta;
    int rows, colours;
    int (*grey)(int colour);  // the palette, or null for the grey ramp
    int (*pixel)(int x, int y);
  } cases[] = {
      {"shrinking", 1, 10.0F, 15.0F, 4, 256, nullptr, bands},
      {"shifting", 0, 10.0F, 15.0F, 4, 256, nullptr, bands},
      {"negative maxdelta", 1, 20.0F, -5.0F, 2, 16, [](int i) { return 128 + 8 * i; }, [](int, int) { return 15; }},
  };
  for (const Case &c : cases) {
    parlax3d_reset();
    compress = c.compress;
    mindelta = c.mindelta;
    maxdelta = c.maxdelta;
    publish(320, c.rows, c.colours);
    for (int i = 0; c.grey != nullptr && i < c.colours; ++i) {
      set_grey(palette, i, c.grey(i));
    }
    ASSERT_EQ(three_dim_init(), THREE_DIM_READY) << c.what;
    const int M = std::max(maxdist, mindist);
    for (int y = 0; y < c.rows; ++y) {
      std::vector<int16_t> row(PCX_ROW_CAPACITY, 0);
      for (int x = 0; x <= pcx_x; ++x) {
        row[static_cast<size_t>(x)] = static_cast<int16_t>(c.pixel(x, y));
      }
      three_dim(row.data(), static_cast<int16_t>(y));
      for (int x = M; x <= pcx_x; ++x) {
        ASSERT_EQ(row[static_cast<size_t>(x)], row[static_cast<size_t>(x - delta[x - M])])
            << c.what << ", row " << y << ", x " << x;
      }
    }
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
      {256, 4, {255, 16, 15, 0}, {15, 1, 0, 0}}, {256, 1, {255, 128, 127, 0}, {1, 1, 0, 0}},
      {16, 1, {15, 8, 7, 0}, {1, 1, 0, 0}},      {256, 8, {255, 16, 15, 0}, {255, 16, 15, 0}},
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
  const struct { int16_t count, maxcolour; } cases[] = {{6, 0}, {2, 255}, {1000, 255}};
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
  for (const int16_t count : std::initializer_list<int16_t>{-3, 0, 1, 1001}) {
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
  } cases[] = {{2.0, 0.0, 50, 0},  {0.0, 2.0, 50, 0},  {1.5, 0.0, 50, 1},  {-1.5, 0.0, 50, 1}, {1.1, 0.0, 50, 3},
               {1.01, 0.0, 50, 7}, {1.0, 0.0, 50, 50}, {0.5, 0.5, 50, 50}, {3.0, 0.0, 0, 0},   {0.5, 0.0, -5, -5}};
  for (const auto &c : cases) {
    EXPECT_EQ(mandelbrot(c.x, c.y, c.limit), c.want) << "(" << c.x << ", " << c.y << ") limit " << c.limit;
  }
}

}  // namespace
