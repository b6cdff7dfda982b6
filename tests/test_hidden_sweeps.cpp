// The two twins of -sym's hidden test held against each other, column by
// column, on random rows of runs and on the rows of depth-map scenes; the
// whole filter is held to a reference that tries every distance in
// tests/test_differential.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "3D_PCX.h"
#include "PARLAX3D.h"
#include "hidden_sweeps.h"
#include "reference.h"
#include "sym_scenes.h"

namespace {

using hidden_sweeps::Candidate;

// The runs of a row of separations, width columns to a separation.
std::vector<Candidate> runs_of(const std::vector<int32_t> &separations, int width) {
  std::vector<Candidate> runs;
  for (size_t x = 0; x < separations.size(); ++x) {
    if (runs.empty() || runs.back().separation != separations[x]) {
      runs.push_back(Candidate{static_cast<int32_t>(x) * width, separations[x]});
    }
  }
  runs.push_back(Candidate{static_cast<int32_t>(separations.size()) * width, 0});
  return runs;
}

// The first column where the twins disagree on the runs, as "column c: plain
// p, fast f", or empty; counts the hidden columns into *hidden_count. Every
// mark starts true, so that a column left unwritten shows, and the one past
// the row must stay so.
std::string twins_differ(const std::vector<Candidate> &runs, int64_t e, long *hidden_count) {
  const int run_count = static_cast<int>(runs.size()) - 1;
  const int end = runs.back().column - 1;
  const auto marks = static_cast<size_t>(end) + 2;
  const std::unique_ptr<bool[]> plain(new bool[marks]);
  const std::unique_ptr<bool[]> fast(new bool[marks]);
  std::fill(plain.get(), plain.get() + marks, true);
  std::fill(fast.get(), fast.get() + marks, true);
  hidden_sweeps::hidden_sweep_plain(runs.data(), run_count, end, e, plain.get());
  hidden_sweeps::hidden_sweep_fast(runs.data(), run_count, end, e, fast.get());
  for (size_t c = 0; c < marks; ++c) {
    if (plain[c] != fast[c]) {
      return "column " + std::to_string(c) + ": plain " + std::to_string(plain[c]) + ", fast " +
             std::to_string(fast[c]);
    }
    *hidden_count += c <= static_cast<size_t>(end) && plain[c] ? 1 : 0;
  }
  return plain[marks - 1] ? "" : "the column past the row is written";
}

// Random rows: widths up to the widest row, in whole or sub-columns; the
// largest separation M from 1 to the 16-bit limit (times the sub-columns);
// runs of 1 column up to long ones; separations anywhere from far below 1 to
// M, or stepping a little from run to run as on rough terrain.
TEST(HiddenSweeps, TwinsAgreeOnRandomRows) {
  struct Case {
    int widest;       // columns of the widest row
    int sub;          // sub-columns per column
    int far;          // the largest separation, in sub-columns
    int longest_run;  // columns
    int step;         // largest change of separation from run to run; 0: any separation
  };
  const Case cases[] = {
      {12, 1, 1, 1, 0},
      {40, 1, 3, 3, 0},
      {300, 1, 47, 1, 0},
      {300, 1, 47, 24, 0},
      {700, 1, 47, 4, 3},
      {4000, 1, 599, 4, 6},
      {4000, 1, 599, 40, 60},
      {PCX_ROW_CAPACITY, 1, 599, 4, 2},
      {PCX_ROW_CAPACITY, 1, 4000, 3, 0},
      {PCX_ROW_CAPACITY, 1, 32767, 200, 0},
      {PCX_ROW_CAPACITY, 1, 32767, 2, 900},
      {2000, 4, 4 * 80, 3, 8},
      {PCX_ROW_CAPACITY, 8, 8 * 600, 4, 20},
      {900, 8, 8 * 32767, 30, 0},
  };
  std::mt19937 random(34);
  long hidden = 0;
  long columns = 0;
  for (const Case &c : cases) {
    for (int trial = 0; trial < 12; ++trial) {
      const int width = 1 + static_cast<int>(random() % static_cast<unsigned>(c.widest));
      // Below 1 by as much as M, but never above M.
      const auto any = [&] { return c.far - static_cast<int32_t>(random() % (2U * static_cast<unsigned>(c.far))); };
      std::vector<int32_t> separations;
      int32_t s = any();
      while (static_cast<int>(separations.size()) < width) {
        const int length = 1 + static_cast<int>(random() % static_cast<unsigned>(c.longest_run));
        separations.insert(separations.end(),
                           static_cast<size_t>(std::min(length, width - static_cast<int>(separations.size()))), s);
        s = c.step == 0 ? any()
                        : std::clamp(s + static_cast<int32_t>(random() % (2U * c.step + 1)) - c.step, -c.far, c.far);
      }
      SCOPED_TRACE("width " + std::to_string(width) + ", sub " + std::to_string(c.sub) + ", M " +
                   std::to_string(c.far) + ", trial " + std::to_string(trial));
      ASSERT_EQ(twins_differ(runs_of(separations, c.sub), 2 * int64_t{c.far}, &hidden), "");
      columns += int64_t{width} * c.sub;
    }
  }
  // Both kinds of column are common, so a twin that marks all or none fails.
  EXPECT_GT(hidden, columns / 50);
  EXPECT_LT(hidden, columns * 9 / 10);
}

int white_box(int x, int) { return x >= 100 && x <= 199 ? 255 : 0; }
int two_low_boxes(int x, int y) {
  if (y >= 4) {
    return (x * 255) / 639;
  }
  return (x >= 120 && x < 200) || (x >= 380 && x < 470) ? 255 : 0;
}
int lone_grey(int x, int) { return x == 160 ? 20 : 0; }
int stairs(int x, int y) { return (x / (1 + y)) * 37 % 256; }
int hemisphere(int x, int y) {
  const double d = std::hypot(x - 320.0, (y - 4.0) * 40.0) / 250.0;
  return d >= 1.0 ? 0 : static_cast<int>(255.0 * std::sqrt(1.0 - d * d));
}
// Depth changing every few columns, by a little and now and then by a lot.
int rough(int x, int y) {
  const unsigned h = (static_cast<unsigned>(x / 3) * 2654435761U) ^ (static_cast<unsigned>(y) * 40503U);
  return static_cast<int>((x * 255 / 639 + (h >> 28) * ((h >> 12) % 5 == 0 ? 9 : 1)) % 256);
}

// The rows of depth-map scenes, with the separations of settings that make
// the near side light or dark, some separations below 1, or wide ones.
TEST(HiddenSweeps, TwinsAgreeOnScenes) {
  struct Scene {
    const char *name;
    int (*depth)(int, int);
  };
  const Scene scenes[] = {{"white box", white_box}, {"two boxes", two_low_boxes}, {"lone grey column", lone_grey},
                          {"stairs", stairs},       {"hemisphere", hemisphere},   {"rough", rough}};
  struct Setting {
    float mindelta, maxdelta;
  };
  const Setting settings[] = {{10.0F, 15.0F}, {15.0F, 10.0F}, {-5.0F, 10.0F}, {60.0F, 100.0F}, {0.0F, 15.0F}};
  long hidden = 0;
  for (const Scene &scene : scenes) {
    const Picture depth = depth_map(640, 8, scene.depth);
    for (const Setting &setting : settings) {
      reference::Settings s;
      s.mindelta = setting.mindelta;
      s.maxdelta = setting.maxdelta;
      const reference::Stereogram stereogram = grey_stereogram(s, depth);
      for (int y = 0; y < depth.height; ++y) {
        SCOPED_TRACE(std::string(scene.name) + ", -delta=" + std::to_string(setting.mindelta) + "," +
                     std::to_string(setting.maxdelta) + ", row " + std::to_string(y));
        const std::vector<int16_t> row = separations_of(stereogram, depth, y);
        ASSERT_EQ(twins_differ(runs_of(std::vector<int32_t>(row.begin(), row.end()), 1),
                               2 * int64_t{stereogram.margin()}, &hidden),
                  "");
      }
    }
  }
  EXPECT_GT(hidden, 0);
}

}  // namespace
