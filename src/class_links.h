// The classes of a -sym row: a union-find over the row's columns in which
// every column points to itself or to a column of its class to its right, so
// that a class's root is its rightmost column. three_dim_sym.cpp starts the
// classes, joins them run by run (link_run) or column by column
// (link_columns), finishes the joins, lists the roots, gives each its colour
// and colours the row (colour_row).
//
// Each step has a plain version, a join and a copy per column, which the
// portable build runs, and a fast one with the same classes and colours:
// - the joins: a column that is still its own root is its class's
//   rightmost, so it can simply point at its partner; any other waits for
//   finish_joins, as the classes do not depend on the order of the joins.
//   With SSE2 a run does that sixteen columns at once, under a mask that
//   leaves out hidden columns and those past the run, and link_columns works
//   out eight columns' partners at once;
// - the root list and the colouring take sixteen columns at once with SSE2:
//   blocks whose columns all point one distance of at least 16 to their
//   right copy sixteen colours, and blocks of other kinds (two distances,
//   all past the block, all roots, roots and far links) have a way of their
//   own; the rest goes column by column.
// The trees the two versions leave may differ; the classes and their roots
// never do. tests/test_class_links.cpp holds the two against each other.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <numeric>

#include "3D_PCX.h"
#include "PARLAX3D.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace class_links {

// The most columns that a row links: the widest row in the most sub-columns.
constexpr int LINKED_COLUMNS_MAX = SUB_MAX * PCX_ROW_CAPACITY;

// The columns that the fast loops take at once, and the entries past a row
// that they may read and write back unchanged: the link and hidden tables
// have that many entries more than the row.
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

// Joins the classes of columns a and b under the rightmost root.
template <typename Link>
void join(Link *up, int a, int b) {
  const int root_a = class_root(up, a);
  const int root_b = class_root(up, b);
  up[std::min(root_a, root_b)] = static_cast<Link>(std::max(root_a, root_b));
}

// Calls join_two(x - half, x - half + s) for every column x from first to
// last that hidden leaves seen.
template <typename JoinTwo>
void each_run_link(const bool *hidden, int first, int last, int half, int s, JoinTwo join_two) {
  for (int x = first; x <= last; ++x) {
    if (!hidden[x]) {
      join_two(x - half, x - half + s);
    }
  }
}

// Calls join_two(a, a + s) for every depth column x of the row 0 .. end
// that hidden leaves seen, s being separations[x] and a = x less its left
// part, s / 2 rounded up on odd rows; where both columns lie in the row and
// s is at least 1.
template <typename JoinTwo>
void each_column_link(const bool *hidden, const int16_t *separations, int end, int odd_row, JoinTwo join_two) {
  for (int x = 0; x <= end; ++x) {
    const int s = separations[x];
    const int a = x - ((s + (s & odd_row)) >> 1);
    if (s >= 1 && a >= 0 && a + s <= end && !hidden[x]) {
      join_two(a, a + s);
    }
  }
}

namespace plain {

// Makes every column of the row 0 .. end a class of its own.
template <typename Link>
void start_classes(Link *up, int end) {
  std::iota(up, up + end + 1, Link{0});
}

// Writes the roots of the row 0 .. last to roots, right to left, and returns
// how many there are: the row's classes. The fast version may write any
// column to the entries past them, up to one for each column of the row.
template <typename Link>
int list_roots(const Link *up, int last, int32_t *roots) {
  int count = 0;
  for (int x = last; x >= 0; --x) {
    if (up[x] == x) {
      roots[count++] = x;
    }
  }
  return count;
}

// Joins columns x - half and x - half + s for every column x from first to
// last that hidden leaves seen.
template <typename Link>
void link_run(Link *up, const bool *hidden, int first, int last, int half, int s) {
  each_run_link(hidden, first, last, half, s, [up](int a, int b) { join(up, a, b); });
}

// Joins columns x - half and x - half + s for every depth column x of the
// row 0 .. end that hidden leaves seen, s being separations[x] and half its
// left part: s / 2, rounded up on odd rows; where both columns lie in the
// row and s is at least 1.
template <typename Link>
void link_columns(Link *up, const bool *hidden, const int16_t *separations, int end, int odd_row) {
  each_column_link(hidden, separations, end, odd_row, [up](int a, int b) { join(up, a, b); });
}

// The plain joins are all made by link_run and link_columns.
template <typename Link>
void finish_joins(Link * /*up*/) {}

// Colours the classes of the row 0 .. last right to left, so that the column
// a link names is coloured before the column linked to it: the roots, met
// right to left, take root_colours[0], [1], ..; any other column the colour
// of the column it points to.
template <typename Link, typename Out>
void colour_row(const Link *up, Out *out, int last, const int16_t *root_colours) {
  for (int x = last; x >= 0; --x) {
    out[x] = up[x] == x ? static_cast<Out>(*root_colours++) : out[up[x]];
  }
}

}  // namespace plain

namespace fast {

// The joins of a row that wait for finish_joins: a column a that is no
// longer its own root and the column b it joins. The classes do not depend
// on the order of the joins, so they can wait; a column that is its own root
// when its link comes can point at its partner at once either way.
struct LaterJoin {
  int32_t a;
  int32_t b;
};
inline LaterJoin later_joins[LINKED_COLUMNS_MAX];
inline int later_count = 0;

// Joins column a with column b to its right, a < b. A column that is its own
// root is its class's rightmost, so it can point at b, which lies beyond its
// class, without looking for b's root; any other waits for finish_joins.
template <typename Link>
void join_rightwards(Link *up, int a, int b) {
  if (up[a] == a) {
    up[a] = static_cast<Link>(b);
  } else {
    later_joins[later_count++] = {a, b};
  }
}

// The same as plain::link_run, with the joins of columns that are not their
// own roots left for finish_joins.
template <typename Link>
void link_run(Link *up, const bool *hidden, int first, int last, int half, int s) {
  each_run_link(hidden, first, last, half, s, [up](int a, int b) { join_rightwards(up, a, b); });
}

// The same as plain::link_columns, with the joins of columns that are not
// their own roots left for finish_joins.
template <typename Link>
void link_columns(Link *up, const bool *hidden, const int16_t *separations, int end, int odd_row) {
  each_column_link(hidden, separations, end, odd_row, [up](int a, int b) { join_rightwards(up, a, b); });
}

// Makes the joins that link_run left, once every run of the row is linked.
template <typename Link>
void finish_joins(Link *up) {
  for (int i = 0; i < later_count; ++i) {
    join(up, later_joins[i].a, later_joins[i].b);
  }
  later_count = 0;
}

// The same as plain::start_classes.
template <typename Link>
void start_classes(Link *up, int end) {
  plain::start_classes(up, end);
}

// The same as plain::list_roots.
template <typename Link>
int list_roots(const Link *up, int last, int32_t *roots) {
  return plain::list_roots(up, last, roots);
}

// The same as plain::colour_row.
template <typename Link, typename Out>
void colour_row(const Link *up, Out *out, int last, const int16_t *root_colours) {
  plain::colour_row(up, out, last, root_colours);
}

#if defined(__SSE2__)

// Sixteen 16-bit values in two SSE2 registers.
struct Lanes {
  __m128i low;
  __m128i high;
};

inline Lanes load_lanes(const int16_t *from) {
  return {_mm_loadu_si128(reinterpret_cast<const __m128i *>(from)),
          _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + 8))};
}

inline void store_lanes(int16_t *to, Lanes lanes) {
  _mm_storeu_si128(reinterpret_cast<__m128i *>(to), lanes.low);
  _mm_storeu_si128(reinterpret_cast<__m128i *>(to + 8), lanes.high);
}

// The values first, first + 1, .. first + 15.
inline Lanes count_from(int first) {
  const __m128i base = _mm_set1_epi16(static_cast<int16_t>(first));
  return {_mm_add_epi16(_mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7), base),
          _mm_add_epi16(_mm_setr_epi16(8, 9, 10, 11, 12, 13, 14, 15), base)};
}

// 16-bit links: the same as plain::start_classes, sixteen columns at a
// time; writes up to LANES - 1 links past the row.
inline void start_classes(int16_t *up, int end) {
  for (int x = 0; x <= end; x += LANES) {
    store_lanes(up + x, count_from(x));
  }
}

// The lane bits of sixteen lanes all set.
constexpr unsigned ALL_LANES = 0xFFFFU;

// Returns bit k set where lane k is all ones, for lanes of 0 or all ones.
inline unsigned lane_bits(Lanes mask) {
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(mask.low, mask.high)));
}

// Runs of fewer columns than this are joined column by column: a block costs
// about as much as eight columns.
constexpr int SHORT_RUN = 8;

// 16-bit links: sixteen columns at once. In each block of the run, the
// columns seen (in the run, not hidden) that are their own roots point at
// their partners by one masked store, and the other seen ones join theirs
// one by one.
inline void link_run(int16_t *up, const bool *hidden, int first, int last, int half, int s) {
  if (last - first < SHORT_RUN) {
    link_run<int16_t>(up, hidden, first, last, half, s);  // the column by column one above
    return;
  }
  const __m128i zero = _mm_setzero_si128();
  const __m128i separation = _mm_set1_epi16(static_cast<int16_t>(s));
  const Lanes steps = count_from(0);
  for (int x = first; x <= last; x += LANES) {
    const int a = x - half;
    const Lanes links = load_lanes(up + a);
    const Lanes columns = count_from(a);
    const __m128i hidden_bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(hidden + x));
    const __m128i beyond = _mm_set1_epi16(static_cast<int16_t>(last - x));
    const auto seen = [&](__m128i step, __m128i hidden_lanes) {
      return _mm_andnot_si128(_mm_cmpgt_epi16(step, beyond), _mm_cmpeq_epi16(hidden_lanes, zero));
    };
    const Lanes seen_lanes = {seen(steps.low, _mm_unpacklo_epi8(hidden_bytes, zero)),
                              seen(steps.high, _mm_unpackhi_epi8(hidden_bytes, zero))};
    const Lanes roots = {_mm_cmpeq_epi16(links.low, columns.low), _mm_cmpeq_epi16(links.high, columns.high)};
    const auto joined = [&](__m128i seen_part, __m128i root_part, __m128i link_part, __m128i column_part) {
      const __m128i pointing = _mm_and_si128(seen_part, root_part);
      return _mm_or_si128(_mm_and_si128(pointing, _mm_add_epi16(column_part, separation)),
                          _mm_andnot_si128(pointing, link_part));
    };
    store_lanes(up + a, {joined(seen_lanes.low, roots.low, links.low, columns.low),
                         joined(seen_lanes.high, roots.high, links.high, columns.high)});
    const Lanes others = {_mm_andnot_si128(roots.low, seen_lanes.low), _mm_andnot_si128(roots.high, seen_lanes.high)};
    for (unsigned rest = lane_bits(others); rest != 0; rest &= rest - 1) {
      const int k = std::countr_zero(rest);
      later_joins[later_count++] = {a + k, a + k + s};
    }
  }
}

// 16-bit links: the same as plain::link_columns, the columns' partners and
// whether they are seen worked out eight at a time; reads the separations
// of up to seven columns past the row.
inline void link_columns(int16_t *up, const bool *hidden, const int16_t *separations, int end, int odd_row) {
  constexpr int EIGHT = 8;
  const __m128i zero = _mm_setzero_si128();
  const __m128i odd = _mm_set1_epi16(static_cast<int16_t>(odd_row));
  const __m128i last = _mm_set1_epi16(static_cast<int16_t>(end));
  const __m128i steps = _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7);
  for (int x = 0; x <= end; x += EIGHT) {
    const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i *>(separations + x));
    const __m128i columns = _mm_add_epi16(steps, _mm_set1_epi16(static_cast<int16_t>(x)));
    const __m128i a = _mm_sub_epi16(columns, _mm_srai_epi16(_mm_add_epi16(s, _mm_and_si128(s, odd)), 1));
    const __m128i b = _mm_add_epi16(a, s);
    const __m128i hidden_lanes =
        _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(hidden + x)), zero);
    // Seen: s >= 1, a >= 0, b in the row, not hidden. A column past the row
    // is never seen: its b = x + s - half lies past the row too.
    __m128i out = _mm_or_si128(_mm_cmpgt_epi16(_mm_set1_epi16(1), s), _mm_cmpgt_epi16(zero, a));
    out = _mm_or_si128(out, _mm_cmpgt_epi16(b, last));
    out = _mm_or_si128(out, _mm_cmpgt_epi16(hidden_lanes, zero));
    const auto unseen = static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(out, zero)));
    alignas(16) int16_t lefts[EIGHT];
    alignas(16) int16_t partners[EIGHT];
    _mm_store_si128(reinterpret_cast<__m128i *>(lefts), a);
    _mm_store_si128(reinterpret_cast<__m128i *>(partners), b);
    for (int k = 0; k < EIGHT; ++k) {
      if ((unseen >> k & 1U) == 0) {
        join_rightwards(up, lefts[k], partners[k]);
      }
    }
  }
}

// How the sixteen columns from x on point: each the same distance to its
// right, at least LANES, so that their colours are a copy of the sixteen
// there; each at least LANES to its right, so that they can take their
// colours in any order; each at itself, so that each takes a root colour;
// each at itself or at least LANES to its right; or otherwise.
// Of the far ones, those pointing only two distances to their right take
// their colours from two copies of sixteen, lane by lane.
enum class BlockKind { COPY, TWO_FAR, FAR, ROOTS, FAR_AND_ROOTS, MIXED };

struct BlockLinks {
  BlockKind kind;
  int distance;    // under COPY, the distance they all point; under TWO_FAR, the first lane's
  unsigned roots;  // under FAR_AND_ROOTS, bit k for a root at x + k; under TWO_FAR, for x + k at distance
  int other = 0;   // under TWO_FAR, the other distance
};

// Returns the number of bits set in the 16 bits of bits, by sums of
// neighbouring fields (std::popcount is a library call without the
// instruction for it).
inline int bits_set(unsigned bits) {
  bits -= (bits >> 1) & 0x5555U;
  bits = (bits & 0x3333U) + ((bits >> 2) & 0x3333U);
  bits = (bits + (bits >> 4)) & 0x0F0FU;
  return static_cast<int>((bits + (bits >> 8)) & 0x1FU);
}

inline BlockLinks block_links(const int16_t *up, int x, int last) {
  const Lanes links = load_lanes(up + x);
  const Lanes columns = count_from(x);
  const Lanes distances = {_mm_sub_epi16(links.low, columns.low), _mm_sub_epi16(links.high, columns.high)};
  const __m128i near = _mm_set1_epi16(LANES - 1);
  const Lanes far = {_mm_cmpgt_epi16(distances.low, near), _mm_cmpgt_epi16(distances.high, near)};
  const unsigned far_lanes = lane_bits(far);
  if (far_lanes != ALL_LANES) {
    const __m128i zero = _mm_setzero_si128();
    const Lanes roots = {_mm_cmpeq_epi16(distances.low, zero), _mm_cmpeq_epi16(distances.high, zero)};
    const unsigned root_lanes = lane_bits(roots);
    if (root_lanes == ALL_LANES) {
      return {BlockKind::ROOTS, 0, root_lanes};
    }
    return {(root_lanes | far_lanes) == ALL_LANES ? BlockKind::FAR_AND_ROOTS : BlockKind::MIXED, 0, root_lanes};
  }
  const int d = up[x] - x;
  const __m128i first = _mm_set1_epi16(static_cast<int16_t>(d));
  const Lanes same = {_mm_cmpeq_epi16(distances.low, first), _mm_cmpeq_epi16(distances.high, first)};
  const unsigned same_lanes = lane_bits(same);
  if (same_lanes == ALL_LANES) {
    return {BlockKind::COPY, d, 0};
  }
  const int k = std::countr_zero(~same_lanes);
  const int other = up[x + k] - (x + k);
  const __m128i second = _mm_set1_epi16(static_cast<int16_t>(other));
  const Lanes others = {_mm_cmpeq_epi16(distances.low, second), _mm_cmpeq_epi16(distances.high, second)};
  if ((same_lanes | lane_bits(others)) == ALL_LANES && x + LANES - 1 + std::max(d, other) <= last) {
    return {BlockKind::TWO_FAR, d, same_lanes, other};
  }
  return {BlockKind::FAR, 0, 0};
}

// 16-bit links: the same as plain::list_roots, looking at sixteen columns at
// once and only at the roots among them one by one.
inline int list_roots(const int16_t *up, int last, int32_t *roots) {
  int count = 0;
  int x = last;
  for (; x >= LANES - 1; x -= LANES) {
    const int from = x - (LANES - 1);
    const Lanes links = load_lanes(up + from);
    const Lanes columns = count_from(from);
    const Lanes same = {_mm_cmpeq_epi16(links.low, columns.low), _mm_cmpeq_epi16(links.high, columns.high)};
    unsigned found = lane_bits(same);
    if (found == ALL_LANES) {
      for (int k = 0; k < LANES; ++k) {
        roots[count + k] = x - k;
      }
      count += LANES;
      continue;
    }
    if (found == 0) {
      continue;
    }
    // Every column written, and counted only when a root: no branch on
    // how many roots a block has.
    for (int k = x; k >= from; --k) {
      roots[count] = k;
      count += static_cast<int>(found >> (k - from) & 1U);
    }
  }
  for (; x >= 0; --x) {
    roots[count] = x;
    count += up[x] == x ? 1 : 0;
  }
  return count;
}

// Colours column x as plain::colour_row does, reading both its root colour
// and the colour it points to and keeping one; so it reads the root colour
// after the last, and root_colours has an entry more than the roots.
template <typename Out>
void colour_column(const int16_t *up, Out *out, int x, const int16_t *&root_colours) {
  const bool root = up[x] == x;
  const Out pointed = out[up[x]];
  out[x] = root ? static_cast<Out>(*root_colours) : pointed;
  root_colours += root ? 1 : 0;
}

// Writes to out[0 .. 15] out[k + d] where bit k of first is set, else
// out[k + other], both at least LANES.
inline void copy_from_two(uint8_t *out, int d, int other, unsigned first) {
  // Bit k of first to all of byte k: the low byte of first copied to bytes 0
  // to 7, the high one to bytes 8 to 15, each kept where its own bit is set.
  constexpr uint64_t copies = 0x0101010101010101U;
  const __m128i bits = _mm_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128);
  const __m128i bytes =
      _mm_set_epi64x(static_cast<long long>((first >> 8) * copies), static_cast<long long>((first & 0xFFU) * copies));
  const __m128i mask = _mm_cmpeq_epi8(_mm_and_si128(bytes, bits), bits);
  const __m128i at_d = _mm_loadu_si128(reinterpret_cast<const __m128i *>(out + d));
  const __m128i at_other = _mm_loadu_si128(reinterpret_cast<const __m128i *>(out + other));
  _mm_storeu_si128(reinterpret_cast<__m128i *>(out),
                   _mm_or_si128(_mm_and_si128(mask, at_d), _mm_andnot_si128(mask, at_other)));
}

inline void copy_from_two(int16_t *out, int d, int other, unsigned first) {
  for (int k = 0; k < LANES; ++k) {
    out[k] = out[k + ((first >> k & 1U) != 0 ? d : other)];
  }
}

// 16-bit links: copies sixteen colours at once where the sixteen columns all
// point the same distance to their right, takes them in any order where they
// all point past the block or are roots, and sixteen root colours where all
// are roots.
template <typename Out>
void colour_row(const int16_t *up, Out *out, int last, const int16_t *root_colours) {
  int x = last;
  for (; x >= LANES - 1; x -= LANES) {
    const int from = x - (LANES - 1);
    const BlockLinks block = block_links(up, from, last);
    switch (block.kind) {
      case BlockKind::COPY: memcpy(out + from, out + from + block.distance, LANES * sizeof(Out)); continue;
      case BlockKind::TWO_FAR: copy_from_two(out + from, block.distance, block.other, block.roots); continue;
      case BlockKind::FAR:
        for (int k = 0; k < LANES; ++k) {
          out[from + k] = out[up[from + k]];
        }
        continue;
      case BlockKind::ROOTS:
        for (int k = 0; k < LANES; ++k) {
          out[x - k] = static_cast<Out>(root_colours[k]);
        }
        root_colours += LANES;
        continue;
      case BlockKind::FAR_AND_ROOTS: {
        // The links first, the roots read themselves there; then the roots'
        // colours, the lowest root taking the last of the block's colours.
        for (int k = 0; k < LANES; ++k) {
          out[from + k] = out[up[from + k]];
        }
        int left = bits_set(block.roots);
        const int16_t *block_colours = root_colours;
        root_colours += left;
        for (unsigned roots = block.roots; roots != 0; roots &= roots - 1) {
          out[from + std::countr_zero(roots)] = static_cast<Out>(block_colours[--left]);
        }
        continue;
      }
      case BlockKind::MIXED: break;
    }
    for (int k = x; k >= from; --k) {
      colour_column(up, out, k, root_colours);
    }
  }
  for (; x >= 0; --x) {
    colour_column(up, out, x, root_colours);
  }
}

#endif

}  // namespace fast

#if defined(PARLAX3D_PORTABLE)
namespace chosen = plain;
#else
namespace chosen = fast;
#endif

}  // namespace class_links
