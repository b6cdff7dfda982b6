// Symmetric linking (-sym): the separations it links, the columns it hides,
// the colour draws of its classes, and whole conversions with it, held to the
// links a plain reference finds and to the options it leaves alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "3D_PCX.h"
#include "PARLAX3D.h"
#include "fixtures.h"
#include "reference.h"
#include "sym_scenes.h"

namespace {

int black(int, int) { return 0; }
int white(int, int) { return 255; }

// A white box in columns 100 to 199 on black.
int white_box(int x, int) { return x >= 100 && x <= 199 ? 255 : 0; }

// Grey 20 (separation 45 at 320 pixels) in column 160 on black.
constexpr int lone_column = 160;
int lone_grey(int x, int) { return x == lone_column ? 20 : 0; }

// ---- Rows made by three_dim_sym itself -----------------------------------------

class SymmetricRows : public ::testing::Test {
 protected:
  FreshSettings fresh;

  // Runs the init hook under -sym on a 256-colour grey-ramp source of this size.
  void start(int width, int height) {
    sym = 1;
    pcx_x = static_cast<int16_t>(width - 1);
    pcx_y = static_cast<int16_t>(height - 1);
    pcxCol = 256;
    palette = grey_ramp();
    pcx_palette = palette.data();
    ASSERT_EQ(three_dim_init(), THREE_DIM_READY);
    random = {};
  }

  // Makes row y of the depth f, and counts the random numbers it took.
  std::vector<int16_t> row_of(int (*f)(int, int), int y, int *draws) {
    std::vector<int16_t> row(PCX_ROW_CAPACITY, 0);
    for (int x = 0; x <= pcx_x; ++x) {
      row[static_cast<size_t>(x)] = static_cast<int16_t>(f(x, y));
    }
    three_dim_sym(row.data(), static_cast<int16_t>(y));
    // Find where the random source stands by its next two numbers, then put it back.
    const int first = random_next();
    const int second = random_next();
    *draws = -1;
    for (int k = 0; k <= pcx_x + 1 && *draws < 0; ++k) {
      reference::RandomSource probe = random;
      for (int i = 0; i < k; ++i) {
        probe.next();
      }
      const uint32_t stands = probe.state;
      if (probe.next() == first && probe.next() == second) {
        *draws = k;
        random.state = stands;
      }
    }
    random_seed(random.state);
    row.resize(static_cast<size_t>(pcx_x + 1));
    return row;
  }

  Bytes palette;
  reference::RandomSource random;  // where the program's random source stands
};

// Flat black: one far separation links every column to the one 47 to its
// right, and the rightmost 47 columns draw the colours, on both row parities.
TEST_F(SymmetricRows, FlatBlackDrawsOnePeriod) {
  start(320, 200);
  const std::vector<std::vector<int16_t>> ends = {{0, 0, 2, 0, 2, 0, 2, 0}, {0, 3, 3, 3, 0, 255, 0, 3}};
  for (int y = 0; y < 4; ++y) {
    int draws = 0;
    const std::vector<int16_t> row = row_of(black, y, &draws);
    EXPECT_EQ(draws, 47) << "row " << y;
    for (int x = 0; x + 47 <= 319; ++x) {
      ASSERT_EQ(row[static_cast<size_t>(x)], row[static_cast<size_t>(x + 47)]) << "row " << y << ", x " << x;
    }
    if (y < 2) {
      const std::vector<int16_t> end(row.rbegin(), row.rbegin() + 8);
      EXPECT_EQ(end, ends[static_cast<size_t>(y)]) << "row " << y << ", columns 319 down to 312";
    }
  }
}

// A white box hides the background columns beside it from one eye; with
// -delta=15,10 the box is the far side and its own edge columns are hidden.
TEST_F(SymmetricRows, NearerColumnsHideTheColumnsBesideThem) {
  struct Case {
    const char *name;
    int width;
    int (*depth)(int, int);
    float mindelta, maxdelta;
    std::vector<int> hidden;
    int draws;
  };
  auto columns = [](std::initializer_list<std::pair<int, int>> spans) {
    std::vector<int> all;
    for (const auto &[first, last] : spans) {
      for (int x = first; x <= last; ++x) {
        all.push_back(x);
      }
    }
    return all;
  };
  const Case cases[] = {
      {"white box", 320, white_box, 10.0F, 15.0F, columns({{89, 99}, {200, 210}}), 69},
      {"white box, -delta=15,10", 320, white_box, 15.0F, 10.0F, columns({{100, 110}, {189, 199}}), 53},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    parlax3d_reset();
    mindelta = c.mindelta;
    maxdelta = c.maxdelta;
    start(c.width, 200);
    reference::Settings settings;
    settings.mindelta = c.mindelta;
    settings.maxdelta = c.maxdelta;
    const Picture depth = depth_map(c.width, 1, c.depth);
    const reference::Stereogram stereogram = grey_stereogram(settings, depth);
    for (int y = 0; y < 2; ++y) {
      const std::vector<reference::SymmetricLink> links = reference::symmetric_links(
          separations_of(stereogram, depth, 0), static_cast<int16_t>(y), 2 * int64_t{stereogram.margin()});
      std::vector<int> hidden;
      for (int x = 0; x < c.width; ++x) {
        const reference::SymmetricLink &link = links[static_cast<size_t>(x)];
        if (!link.linked && link.left >= 0 && link.right < c.width) {
          hidden.push_back(x);
        }
      }
      EXPECT_EQ(hidden, c.hidden) << "row " << y;
      int draws = 0;
      const std::vector<int16_t> row = row_of(c.depth, y, &draws);
      EXPECT_EQ(draws, c.draws) << "row " << y;
      for (int x = 0; x < c.width; ++x) {
        const reference::SymmetricLink &link = links[static_cast<size_t>(x)];
        if (link.linked) {
          ASSERT_EQ(row[static_cast<size_t>(link.left)], row[static_cast<size_t>(link.right)]) << "x " << x;
        }
      }
    }
  }
}

// An odd separation puts its extra column on the right on even rows and on
// the left on odd rows.
TEST_F(SymmetricRows, OddSeparationSidesAlternateWithTheRow) {
  rnd = 1;
  start(320, 200);
  ASSERT_EQ(distance_list[20], 45);
  for (int y = 0; y < 6; ++y) {
    int draws = 0;
    const std::vector<int16_t> row = row_of(lone_grey, y, &draws);
    const int left = lone_column - (y % 2 == 0 ? 22 : 23);
    const int other = lone_column - (y % 2 == 0 ? 23 : 22);
    EXPECT_EQ(row[static_cast<size_t>(left)], row[static_cast<size_t>(left + 45)]) << "row " << y;
    EXPECT_NE(row[static_cast<size_t>(other)], row[static_cast<size_t>(other + 45)]) << "row " << y;
  }
}

// Separation 1 joins neighbours into one class; separation 0 links nothing.
TEST_F(SymmetricRows, SeparationsBelowOneLinkNothing) {
  mindelta = 0.0F;
  start(10, 4);
  ASSERT_TRUE(distance_list[0] == 1 && distance_list[255] == 0);
  for (int y = 0; y < 2; ++y) {
    int draws = 0;
    row_of(black, y, &draws);
    EXPECT_EQ(draws, 1) << "row " << y;
    row_of(white, y, &draws);
    EXPECT_EQ(draws, 10) << "row " << y;
  }
}

// A row's classes follow from its depth and the far separation alone: a row
// like the one two before it under another far separation (set here without
// the init hook, which would change the separations too) is linked afresh,
// as it is after a row of other depth.
TEST_F(SymmetricRows, ARowLikeTheOneTwoBeforeIsLinkedForItsOwnFarSeparation) {
  start(320, 200);
  int draws = 0;
  row_of(white_box, 0, &draws);
  maxdist = static_cast<int16_t>(2 * maxdist);
  random_seed(random.state = 5);
  const std::vector<int16_t> after_the_same = row_of(white_box, 2, &draws);
  row_of(black, 0, &draws);
  random_seed(random.state = 5);
  EXPECT_EQ(after_the_same, row_of(white_box, 2, &draws));
}

// The classes a row keeps for the row two after it serve a conversion that
// follows with -steady too, which needs their anchors as well: its row is
// the one made after a row of other depth.
TEST_F(SymmetricRows, ClassesKeptWithoutAnchorsServeSteadyRows) {
  start(320, 200);
  int draws = 0;
  row_of(white_box, 2, &draws);
  steady = 1;
  start(320, 200);
  const std::vector<int16_t> after_the_same = row_of(white_box, 2, &draws);
  row_of(black, 2, &draws);
  EXPECT_EQ(after_the_same, row_of(white_box, 2, &draws));
}

// A picture without columns (xmax one below xmin): the row filter links and
// colours nothing and draws no random number.
TEST_F(SymmetricRows, RowWithoutColumnsDrawsNothing) {
  start(10, 4);
  pcx_x = -1;
  int draws = -1;
  EXPECT_TRUE(row_of(black, 0, &draws).empty());
  EXPECT_EQ(draws, 0);
}

// ---- Whole conversions -------------------------------------------------------------

class SymmetricConversion : public ConversionInDirectory {};

TEST_F(SymmetricConversion, EveryLinkHoldsAndTheEchoesAreGone) {
  write_file(path("boxes.pcx"), grey_pcx(640, 60, two_boxes));
  const Picture depth = depth_map(640, 60, two_boxes);
  reference::Settings settings;
  settings.rnd = 1;
  const Picture symmetric = read_pcx(convert("boxes", {"-sym", "-random"}));
  EXPECT_EQ(first_broken_link(depth, symmetric, settings), "");
  const Picture one_sided = read_pcx(convert("boxes", {"-random"}));
  EXPECT_GT(echo_share(depth, one_sided, settings), 0.05);
  EXPECT_EQ(echo_share(depth, symmetric, settings), 0.0);
}

// -nocompress changes nothing, -reduce and -ebene win, and the colour options
// keep the header and palette they give without -sym.
TEST_F(SymmetricConversion, OtherOptionsKeepTheirMeaning) {
  write_file(path("boxes.pcx"), grey_pcx(640, 60, two_boxes));
  EXPECT_EQ(convert("boxes", {"-sym", "-nocompress"}), convert("boxes", {"-sym"}));
  EXPECT_EQ(convert("boxes", {"-sym", "-reduce", "-16"}), convert("boxes", {"-reduce", "-16"}));
  EXPECT_EQ(convert("boxes", {"-ebene", "-sym"}), convert("boxes", {"-ebene"}));
  for (const std::string option : {"-16", "-2", "-mono", "-random", "-grey", "-4"}) {
    const Picture with = read_pcx(convert("boxes", {option, "-sym"}));
    const Picture without = read_pcx(convert("boxes", {option}));
    EXPECT_EQ(with.header, without.header) << option;
    EXPECT_EQ(with.palette, without.palette) << option;
  }
  const Picture mono = read_pcx(convert("boxes", {"-mono", "-16", "-sym"}));
  EXPECT_EQ(std::set<int>(mono.pixels.begin(), mono.pixels.end()), (std::set<int>{0, 15}));
}

// Widths whose strip or separations the one-sided linking refuses convert,
// and the same source gives the same target.
TEST_F(SymmetricConversion, WidthsRefusedWithoutItConvert) {
  for (const int width : {6700, 10}) {
    SCOPED_TRACE(width);
    write_file(path("wide.pcx"), grey_pcx(width, 5, white_box));
    const RunResult refused = run_parlax(dir, {"wide", "out"});
    EXPECT_EQ(refused.status, 1) << refused.output;
    const Bytes first = convert("wide", {"-sym"});
    const Picture out = read_pcx(first);
    EXPECT_EQ(out.width, width);
    EXPECT_EQ(first_broken_link(depth_map(width, 5, white_box), out, {}), "");
    EXPECT_EQ(convert("wide", {"-sym"}), first);
  }
}

}  // namespace
