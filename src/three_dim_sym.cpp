// Symmetric linking with hidden-surface removal. Each depth column x is seen by
// the two eyes through two output columns, half a separation to its left and
// to its right; those two columns must show the same colour. A column that a
// nearer column hides from one eye links nothing, so no texture is copied
// where the eye cannot see it and the picture carries no echoes. Columns
// joined by links form classes, each taking one colour draw.
#include <algorithm>
#include <cstdint>

#include "3D_PCX.h"
#include "PARLAX3D.h"

namespace {

// The nearest column to the right of x whose separation is smaller than x's
// (last + 1 when there is none), and the nearest to the left (-1 when none).
// Only such columns can hide x, and of the columns beyond one of them only a
// still smaller one can, so the visibility test walks these chains.
int16_t smaller_to_the_right[PCX_ROW_CAPACITY];
int16_t smaller_to_the_left[PCX_ROW_CAPACITY];

// The separations of the row in delta; returns the least of them.
int16_t look_up_separations(const int16_t *row, int last) {
  int16_t least = INT16_MAX;
  for (int x = 0; x <= last; ++x) {
    const int16_t s = distance_list[row[x] & 0xFF];
    delta[x] = s;
    least = std::min(least, s);
  }
  return least;
}

// Fills both chains, each entry from the entries already filled: a column
// that is not smaller hands on to its own nearest smaller column.
void chain_smaller_columns(int last) {
  for (int x = last; x >= 0; --x) {
    int c = x + 1;
    while (c <= last && delta[c] >= delta[x]) {
      c = smaller_to_the_right[c];
    }
    smaller_to_the_right[x] = static_cast<int16_t>(c);
  }
  for (int x = 0; x <= last; ++x) {
    int c = x - 1;
    while (c >= 0 && delta[c] >= delta[x]) {
      c = smaller_to_the_left[c];
    }
    smaller_to_the_left[x] = static_cast<int16_t>(c);
  }
}

// The visibility test of one row: column c at distance t from x hides x when
// (E - 2t)(E - delta[c]) >= E(E - s), E being twice the largest separation.
struct Visibility {
  int64_t e;           // E
  int64_t far_factor;  // E - the row's least separation: no column does better
  int last;

  // Whether a column along one chain from x hides x. The walk stops where
  // even the least separation at that distance could not hide x.
  bool hidden_along(const int16_t *chain, int x, int step, int64_t needed) const {
    for (int c = chain[x]; c >= 0 && c <= last; c = chain[c]) {
      const int64_t near_factor = e - 2 * int64_t{(c - x) * step};
      if (near_factor * far_factor < needed) {
        return false;
      }
      if (near_factor * (e - delta[c]) >= needed) {
        return true;
      }
    }
    return false;
  }

  bool hidden(int x, int16_t s) const {
    const int64_t needed = e * (e - s);
    return hidden_along(smaller_to_the_right, x, 1, needed) || hidden_along(smaller_to_the_left, x, -1, needed);
  }
};

// The class root of column x, halving the path on the way. Every column
// points to itself or to a column to its right, so the root is the class's
// rightmost column.
int class_root(int16_t *up, int x) {
  while (up[x] != x) {
    up[x] = up[up[x]];
    x = up[x];
  }
  return x;
}

void join(int16_t *up, int left, int right) {
  const int a = class_root(up, left);
  const int b = class_root(up, right);
  if (a < b) {
    up[a] = static_cast<int16_t>(b);
  } else if (b < a) {
    up[b] = static_cast<int16_t>(a);
  }
}

// Joins the two columns each visible depth column links, for row y.
void link_row(int16_t *up, int last, int16_t y, const Visibility &visibility) {
  for (int x = 0; x <= last; ++x) {
    up[x] = static_cast<int16_t>(x);
  }
  const int odd_row = y & 1;
  for (int x = 0; x <= last; ++x) {
    const int16_t s = delta[x];
    if (s < 1) {
      continue;
    }
    const int left = x - (s / 2 + (s & odd_row));
    const int right = left + s;
    if (left < 0 || right > last || visibility.hidden(x, s)) {
      continue;
    }
    join(up, left, right);
  }
}

}  // namespace

int16_t three_dim_sym(int16_t *row, int16_t y) {
  const int last = std::min<int>(pcx_x, PCX_ROW_CAPACITY - 1);
  const auto highest = static_cast<int16_t>((1 << bits) - 1);
  const int16_t level = level_colour(y);
  if (last < 0) {
    return 0;
  }
  const int16_t least = look_up_separations(row, last);
  chain_smaller_columns(last);
  const int64_t e = 2 * int64_t{std::max(maxdist, mindist)};
  int16_t *up = target;
  link_row(up, last, y, Visibility{e, e - least, last});
  // Right to left, so that the column a class member points to is coloured
  // already: the rightmost column of each class draws its colour.
  for (int x = last; x >= 0; --x) {
    row[x] = up[x] == x ? colour_draw(highest, level) : row[up[x]];
  }
  return 0;
}
