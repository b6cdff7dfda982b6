// The fast joins, root lists and colourings of -sym's classes against their
// plain twins, on random rows of runs: every column must end in the same
// class, the roots must be listed alike and every column coloured alike.
// The whole filter is held to the plain reference by test_differential.cpp,
// in the default build with the fast twins and in the portable one with the
// plain ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <numeric>
#include <random>
#include <vector>

#include "class_links.h"

namespace {

using class_links::LANES;

// A run of one separation, as three_dim_sym.cpp hands it to link_run: the
// depth columns first .. last join x - half with x - half + s.
struct LinkedRun {
  int first;
  int last;
  int half;
  int s;
};

// A random row of end + 1 columns: runs of separations up to far, some of
// them one or a few columns long, with hidden columns at a random density.
struct RandomRow {
  int end;
  int odd_row;
  std::vector<LinkedRun> runs;
  std::vector<int16_t> separations;  // of each column, with LANES entries past the row
  std::vector<uint8_t> hidden;       // bool, with LANES entries past the row
};

RandomRow random_row(std::mt19937 &random, int end) {
  const auto padded = static_cast<size_t>(end + 1 + LANES);
  RandomRow row{
      end, static_cast<int>(random() % 2), {}, std::vector<int16_t>(padded, 0), std::vector<uint8_t>(padded, 0)};
  const int far = 1 + static_cast<int>(random() % static_cast<unsigned>(std::max(1, (end + 1) / 2 + 1)));
  const int longest_run = std::array{1, 4, 40, end + 1}[random() % 4];
  const unsigned hidden_share = std::array{0U, 2U, 30U}[random() % 3];
  int s = 1 + static_cast<int>(random() % static_cast<unsigned>(far));
  for (int first = 0; first <= end;) {
    const int last = std::min(end, first + static_cast<int>(random() % static_cast<unsigned>(longest_run)));
    // Mostly a neighbour's separation and one more or less, as depth
    // gradients give; now and then none at all.
    const int step = static_cast<int>(random() % 5) - 2;
    s = random() % 8 == 0 ? static_cast<int>(random() % static_cast<unsigned>(far + 1)) : std::clamp(s + step, 1, far);
    std::fill(row.separations.begin() + first, row.separations.begin() + last + 1, static_cast<int16_t>(s));
    const int half = (s + (s & row.odd_row)) >> 1;
    const int from = std::max(first, half);
    const int to = std::min(last, end - s + half);
    if (s >= 1 && from <= to) {
      row.runs.push_back({from, to, half, s});
    }
    first = last + 1;
  }
  for (int x = 0; x <= end; ++x) {
    row.hidden[static_cast<size_t>(x)] = random() % 100 < hidden_share ? 1 : 0;
  }
  return row;
}

const bool *hidden_of(const RandomRow &row) { return reinterpret_cast<const bool *>(row.hidden.data()); }

// The links after one twin joined the row, run by run or column by column,
// starting from every column its own class; past the row the links count on,
// so that a write past the row shows.
template <typename Link, bool Fast>
std::vector<Link> joined(const RandomRow &row, bool by_columns) {
  std::vector<Link> up(static_cast<size_t>(row.end + 1 + LANES));
  std::iota(up.begin(), up.end(), Link{0});
  if constexpr (Fast) {
    if (by_columns) {
      class_links::fast::link_columns(up.data(), hidden_of(row), row.separations.data(), row.end, row.odd_row);
    }
    for (const LinkedRun &run : by_columns ? std::vector<LinkedRun>{} : row.runs) {
      class_links::fast::link_run(up.data(), hidden_of(row), run.first, run.last, run.half, run.s);
    }
    class_links::fast::finish_joins(up.data());
  } else {
    if (by_columns) {
      class_links::plain::link_columns(up.data(), hidden_of(row), row.separations.data(), row.end, row.odd_row);
    }
    for (const LinkedRun &run : by_columns ? std::vector<LinkedRun>{} : row.runs) {
      class_links::plain::link_run(up.data(), hidden_of(row), run.first, run.last, run.half, run.s);
    }
  }
  return up;
}

template <typename Link>
std::vector<int> roots_of(std::vector<Link> up, int end) {
  std::vector<int> roots(static_cast<size_t>(end + 1));
  for (int x = 0; x <= end; ++x) {
    roots[static_cast<size_t>(x)] = class_links::class_root(up.data(), x);
  }
  return roots;
}

// The widths of the rows tried: the edges of a block and the widest row.
constexpr int ENDS[] = {0, 1, 14, 15, 16, 17, 31, 100, 1000, 4000, 12399};

template <typename Link>
void twins_join_alike(bool by_columns) {
  std::mt19937 random(34);
  for (const int end : ENDS) {
    for (int trial = 0; trial < (end > 1000 ? 40 : 300); ++trial) {
      const RandomRow row = random_row(random, end);
      const auto plain = joined<Link, false>(row, by_columns);
      const auto fast = joined<Link, true>(row, by_columns);
      ASSERT_EQ(roots_of(plain, end), roots_of(fast, end)) << "end " << end << ", trial " << trial;
      ASSERT_TRUE(std::equal(plain.begin() + end + 1, plain.end(), fast.begin() + end + 1))
          << "a link past the row changed, end " << end << ", trial " << trial;
    }
  }
}

TEST(ClassLinks, FastJoinsMakeThePlainClasses) {
  twins_join_alike<int16_t>(false);
  twins_join_alike<int32_t>(false);
}

TEST(ClassLinks, FastColumnJoinsMakeThePlainClasses) { twins_join_alike<int16_t>(true); }

// The roots listed and the colours given by both twins, for each kind of row.
template <typename Out>
void twins_colour_alike() {
  std::mt19937 random(35);
  for (const int end : ENDS) {
    for (int trial = 0; trial < (end > 1000 ? 40 : 300); ++trial) {
      const RandomRow row = random_row(random, end);
      // The plain colouring reads the plain joins, the fast one the fast joins.
      const bool by_columns = trial % 2 == 1;
      const auto plain_up = joined<int16_t, false>(row, by_columns);
      const auto fast_up = joined<int16_t, true>(row, by_columns);
      std::vector<int32_t> plain_roots(static_cast<size_t>(end + 1));
      std::vector<int32_t> fast_roots(static_cast<size_t>(end + 1));
      const int classes = class_links::plain::list_roots(plain_up.data(), end, plain_roots.data());
      ASSERT_EQ(class_links::fast::list_roots(fast_up.data(), end, fast_roots.data()), classes);
      // Past the roots the fast list may hold anything.
      fast_roots.resize(static_cast<size_t>(classes));
      plain_roots.resize(static_cast<size_t>(classes));
      ASSERT_EQ(plain_roots, fast_roots) << "end " << end << ", trial " << trial;
      std::vector<int16_t> colours(static_cast<size_t>(classes + 1));
      for (int16_t &c : colours) {
        c = static_cast<int16_t>(random() % 256);
      }
      std::vector<Out> plain_out(static_cast<size_t>(end + 1), Out{0});
      std::vector<Out> fast_out(static_cast<size_t>(end + 1), Out{0});
      class_links::plain::colour_row(plain_up.data(), plain_out.data(), end, colours.data());
      class_links::fast::colour_row(fast_up.data(), fast_out.data(), end, colours.data());
      ASSERT_EQ(plain_out, fast_out) << "end " << end << ", trial " << trial;
    }
  }
}

TEST(ClassLinks, FastRootsAndColoursAreThePlainOnes) {
  twins_colour_alike<uint8_t>();
  twins_colour_alike<int16_t>();
}

}  // namespace
