// The symmetric linking written plainly: every depth column tests every
// distance for a nearer column that hides it, and linked columns are kept in
// pointer chains, each column pointing to a column further right in its
// class, merged as two sorted lists.
#include "reference.h"

#include <algorithm>

namespace reference {

namespace {

// Whether a column at distance t on either side of x hides it from one eye.
// Every distance within the row is tried, except where no column can hide
// x any more: once E - 2t <= 0 while every separation is below E, each
// product is at most 0 and E(E - s) above it.
bool hidden(const std::vector<int16_t> &separations, int x, int64_t e, bool below_e) {
  const int64_t s = separations[static_cast<size_t>(x)];
  const int last = static_cast<int>(separations.size()) - 1;
  for (int t = 1; t <= last && !(2 * int64_t{t} >= e && below_e); ++t) {
    for (const int c : {x - t, x + t}) {
      if (c >= 0 && c <= last && (e - 2 * t) * (e - separations[static_cast<size_t>(c)]) >= e * (e - s)) {
        return true;
      }
    }
  }
  return false;
}

}  // namespace

std::vector<SymmetricLink> symmetric_links(const std::vector<int16_t> &separations, int16_t y, int64_t e) {
  const int last = static_cast<int>(separations.size()) - 1;
  std::vector<SymmetricLink> links(separations.size());
  const bool below_e = std::all_of(separations.begin(), separations.end(), [e](int16_t s) { return s < e; });
  for (int x = 0; x <= last; ++x) {
    const int s = separations[static_cast<size_t>(x)];
    if (s < 1) {
      continue;
    }
    SymmetricLink &link = links[static_cast<size_t>(x)];
    link.left = x - s / 2;
    if (s % 2 == 1 && y % 2 != 0) {
      link.left -= 1;
    }
    link.right = link.left + s;
    link.linked = link.left >= 0 && link.right <= last && !hidden(separations, x, e, below_e);
  }
  return links;
}

void Stereogram::symmetric_row(int16_t *row, int16_t y) {
  const auto highest = static_cast<int16_t>((1 << bits) - 1);
  const int16_t level = level_colour(y);
  std::vector<int16_t> separations(static_cast<size_t>(pcx_x_ + 1));
  for (int x = 0; x <= pcx_x_; ++x) {
    separations[static_cast<size_t>(x)] = separation_of(row[x]);
  }
  std::vector<int> same(separations.size());
  for (size_t x = 0; x < same.size(); ++x) {
    same[x] = static_cast<int>(x);
  }
  for (const SymmetricLink &link : symmetric_links(separations, y, 2 * int64_t{margin()})) {
    if (!link.linked) {
      continue;
    }
    int left = link.left;
    int right = link.right;
    for (int k = same[static_cast<size_t>(left)]; k != left && k != right; k = same[static_cast<size_t>(left)]) {
      if (k < right) {
        left = k;
      } else {
        same[static_cast<size_t>(left)] = right;
        left = right;
        right = k;
      }
    }
    same[static_cast<size_t>(left)] = right;
  }
  const int n = settings_.dot;
  if (settings_.tile.empty() && n > 1 && y % n == 0) {
    band_results_.clear();
    for (int i = 0; i <= pcx_x_ / n; ++i) {
      band_results_.push_back(random.next());
    }
  }
  for (int x = pcx_x_; x >= 0; --x) {
    const int next = same[static_cast<size_t>(x)];
    if (next != x) {
      row[x] = row[next];
    } else if (!settings_.tile.empty()) {
      row[x] = tile_pixel(x % (margin() < 1 ? 1 : margin()), y);
    } else if (n > 1) {
      row[x] = colour_of(band_results_[static_cast<size_t>(x / n)], highest, level);
    } else {
      row[x] = colour_draw(highest, level);
    }
  }
}

}  // namespace reference
