// The classes of a -sym row: a union-find over the row's columns in which
// every column points to itself or to a column of its class to its right, so
// that a class's root is its rightmost column. three_dim_sym.cpp joins each
// run of one separation and colours the row with the two loops here.
//
// Each loop has a plain version, a join and a copy per column, which the
// portable build runs, and a fast one with the same result that takes sixteen
// columns at once where it can: inside a run of separation s with no hidden
// column, every column x - half is still a root of its own and joins the
// column s to its right, and later every column whose link lies the same
// distance d >= 16 to its right copies its colour from there. Where a block
// of sixteen is not of that kind, the fast versions join and copy column by
// column as the plain ones do. tests/test_class_links.cpp holds the two
// against each other; the trees they leave may differ, the classes and their
// roots never do.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace class_links {

// The columns that the fast loops take at once.
constexpr int LANES = 16;

// Returns the class root of column x, halving the path on the way. Links are
// 16-bit columns, or 32-bit sub-columns under -sub=.
template <typename Link>
int class_root(Link *up, int x) {
  while (up[x] != x) {
    up[x] = up[up[x]];
    x = up[x];
  }
  return x;
}

// Joins the classes of columns a and b under the rightmost root; returns 1
// when they were two classes, 0 when they were one.
template <typename Link>
int join(Link *up, int a, int b) {
  const int root_a = class_root(up, a);
  const int root_b = class_root(up, b);
  if (root_a == root_b) {
    return 0;
  }
  up[std::min(root_a, root_b)] = static_cast<Link>(std::max(root_a, root_b));
  return 1;
}

// Joins column a with column b to its right, a < b; returns 1 when they were
// two classes. A column that is its own root is its class's rightmost, so it
// can point at b, which lies beyond its class, without looking for b's root.
template <typename Link>
int join_rightwards(Link *up, int a, int b) {
  if (up[a] == a) {
    up[a] = static_cast<Link>(b);
    return 1;
  }
  return join(up, a, b);
}

namespace plain {

// Joins columns x - half and x - half + s for every column x from first to
// last that hidden leaves seen; returns the number of joins that made one
// class of two.
template <typename Link>
int link_run(Link *up, const bool *hidden, int first, int last, int half, int s) {
  int merged = 0;
  for (int x = first; x <= last; ++x) {
    if (!hidden[x]) {
      merged += join(up, x - half, x - half + s);
    }
  }
  return merged;
}

// Colours the classes of the row 0 .. last right to left, so that the column
// a link names is coloured before the column linked to it: a root takes
// root_colour(root), called once for each root from right to left, and any
// other column the colour of the column it points to.
template <typename Link, typename Out, typename RootColour>
void colour_row(const Link *up, Out *out, int last, RootColour root_colour) {
  for (int x = last; x >= 0; --x) {
    out[x] = up[x] == x ? static_cast<Out>(root_colour(x)) : out[up[x]];
  }
}

}  // namespace plain

namespace fast {

// Sixteen links side by side, which the compiler keeps in vector registers
// (two of SSE2 or NEON for 16-bit links, four for 32-bit ones).
template <typename Link>
using Lanes [[gnu::vector_size(LANES * sizeof(Link))]] = Link;

// The vectors are passed by reference, which keeps them out of the calling
// convention of any processor.
template <typename Link>
void load_lanes(Lanes<Link> &lanes, const Link *from) {
  memcpy(&lanes, from, sizeof lanes);
}

template <typename Link>
constexpr Link STEPS[LANES] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

// Sets the lanes to first, first + 1, .. first + 15.
template <typename Link>
void count_from(Lanes<Link> &lanes, int first) {
  load_lanes<Link>(lanes, STEPS<Link>);
  lanes += static_cast<Link>(first);
}

// Whether every lane is 0.
template <typename Link>
bool all_zero(const Lanes<Link> &lanes) {
  uint64_t words[sizeof lanes / sizeof(uint64_t)];
  memcpy(words, &lanes, sizeof lanes);
  uint64_t any = 0;
  for (const uint64_t word : words) {
    any |= word;
  }
  return any == 0;
}

// Whether none of the sixteen columns from x on is hidden.
inline bool none_hidden(const bool *hidden, int x) {
  uint64_t words[LANES / sizeof(uint64_t)];
  memcpy(words, hidden + x, sizeof words);
  return (words[0] | words[1]) == 0;
}

// Whether each of the sixteen columns from a on is its own root.
template <typename Link>
bool all_roots(const Link *up, int a) {
  Lanes<Link> links;
  Lanes<Link> columns;
  load_lanes<Link>(links, up + a);
  count_from<Link>(columns, a);
  const Lanes<Link> differences = links ^ columns;
  return all_zero<Link>(differences);
}

// The same as plain::link_run, sixteen columns at once where none of them is
// hidden and each column it joins from is still its own root.
template <typename Link>
int link_run(Link *up, const bool *hidden, int first, int last, int half, int s) {
  int merged = 0;
  int x = first;
  for (; x + LANES - 1 <= last; x += LANES) {
    const int a = x - half;
    if (none_hidden(hidden, x) && all_roots(up, a)) {
      Lanes<Link> partners;
      count_from<Link>(partners, a + s);
      memcpy(up + a, &partners, sizeof partners);
      merged += LANES;
      continue;
    }
    for (int k = 0; k < LANES; ++k) {
      merged += hidden[x + k] ? 0 : join_rightwards(up, a + k, a + k + s);
    }
  }
  for (; x <= last; ++x) {
    merged += hidden[x] ? 0 : join_rightwards(up, x - half, x - half + s);
  }
  return merged;
}

// Returns the distance d from x to the column that up names for each of the
// sixteen columns from x on, when that is one distance of at least LANES
// (so that the columns copied from lie past the block); 0 otherwise.
template <typename Link>
int common_distance(const Link *up, int x) {
  Lanes<Link> links;
  Lanes<Link> columns;
  load_lanes<Link>(links, up + x);
  count_from<Link>(columns, x);
  const Lanes<Link> distances = links - columns;
  const Link d = distances[0];
  const Lanes<Link> others = distances - d;
  return all_zero<Link>(others) && d >= LANES ? d : 0;
}

// The same as plain::colour_row, copying sixteen colours at once where the
// sixteen columns all point the same distance to their right.
template <typename Link, typename Out, typename RootColour>
void colour_row(const Link *up, Out *out, int last, RootColour root_colour) {
  int x = last;
  for (; x >= LANES - 1; x -= LANES) {
    const int from = x - (LANES - 1);
    const int d = common_distance(up, from);
    if (d != 0) {
      std::copy(out + from + d, out + from + d + LANES, out + from);
      continue;
    }
    for (int k = x; k >= from; --k) {
      out[k] = up[k] == k ? static_cast<Out>(root_colour(k)) : out[up[k]];
    }
  }
  for (; x >= 0; --x) {
    out[x] = up[x] == x ? static_cast<Out>(root_colour(x)) : out[up[x]];
  }
}

}  // namespace fast

#if defined(PARLAX3D_PORTABLE)
namespace chosen = plain;
#else
namespace chosen = fast;
#endif

}  // namespace class_links
