// The symmetric linking written plainly: every depth column tests every
// distance for a nearer column that hides it, and linked columns are kept in
// pointer chains, each column pointing to a column further right in its
// class, merged as two sorted lists.
#include "reference.h"

#include <algorithm>
#include <cstdlib>
#include <map>

namespace reference {

namespace {

// Whether a column at distance t on either side of x hides it from one eye.
// Every distance within the row is tried, except where no column can hide
// x any more: once E - 2t <= 0 while every separation is below E, each
// product is at most 0 and E(E - s) above it.
bool hidden(const std::vector<int32_t> &separations, int x, int64_t e, bool below_e) {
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
  return symmetric_links(std::vector<int32_t>(separations.begin(), separations.end()), y, e);
}

std::vector<SymmetricLink> symmetric_links(const std::vector<int32_t> &separations, int16_t y, int64_t e) {
  const int last = static_cast<int>(separations.size()) - 1;
  std::vector<SymmetricLink> links(separations.size());
  const bool below_e = std::all_of(separations.begin(), separations.end(), [e](int32_t s) { return s < e; });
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

uint32_t mix(uint32_t z) {
  z = z ^ (z >> 16);
  z = z * 0x7FEB352DU;
  z = z ^ (z >> 15);
  z = z * 0x846CA68BU;
  z = z ^ (z >> 16);
  return z;
}

std::vector<int> class_of(const std::vector<SymmetricLink> &links) {
  // Each column points to a column further right in its class, or to itself
  // at the class's right end; linking two columns merges their two chains.
  std::vector<int> same(links.size());
  for (size_t x = 0; x < same.size(); ++x) {
    same[x] = static_cast<int>(x);
  }
  for (const SymmetricLink &link : links) {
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
  std::vector<int> classes(links.size());
  for (size_t x = 0; x < same.size(); ++x) {
    int end = static_cast<int>(x);
    while (same[static_cast<size_t>(end)] != end) {
      end = same[static_cast<size_t>(end)];
    }
    classes[x] = end;
  }
  return classes;
}

std::vector<int> steady_anchors(const std::vector<int> &classes, int last) {
  // The best member of each class so far, by the class's right end.
  std::map<int, int> best;
  for (int a = 0; a < static_cast<int>(classes.size()); ++a) {
    const auto found = best.find(classes[static_cast<size_t>(a)]);
    if (found == best.end()) {
      best[classes[static_cast<size_t>(a)]] = a;
      continue;
    }
    const int distance = std::abs(2 * a - last);
    const int best_distance = std::abs(2 * found->second - last);
    if (distance < best_distance || (distance == best_distance && a > found->second)) {
      found->second = a;
    }
  }
  std::vector<int> anchors(classes.size());
  for (size_t x = 0; x < classes.size(); ++x) {
    anchors[x] = best[classes[x]];
  }
  return anchors;
}

std::vector<int32_t> Stereogram::sub_separations(const int16_t *row) const {
  const int n = settings_.sub;
  std::vector<int32_t> separations(static_cast<size_t>((pcx_x_ + 1) * n));
  for (size_t column = 0; column < separations.size(); ++column) {
    const int16_t colour = row[column / static_cast<size_t>(n)];
    separation_of(colour);  // throws for a colour outside the table
    separations[column] = sub_distance_list[colour];
  }
  return separations;
}

void Stereogram::symmetric_row(int16_t *row, int16_t y) {
  const auto highest = static_cast<int16_t>((1 << bits) - 1);
  const int16_t level = level_colour(y);
  const uint32_t row_state = mix(mix(settings_.seed) ^ (static_cast<uint32_t>(y) + 1U));
  if (settings_.sub >= 2) {
    // Sub-columns X = 0 .. N W - 1, each in depth column X / N; column x
    // shows sub-column x N + N / 2 in the colour of the number of its class
    // anchor's column.
    const int n = settings_.sub;
    const int end = (pcx_x_ + 1) * n - 1;
    const std::vector<int> classes = class_of(symmetric_links(sub_separations(row), y, 2 * int64_t{margin()} * n));
    const std::vector<int> anchors = settings_.steady != 0 ? steady_anchors(classes, end) : classes;
    const auto anchor_of_column = [&](int x) { return anchors[static_cast<size_t>(x * n + n / 2)]; };
    if (!settings_.tile.empty()) {
      // n M phases, one per sub-column of a far separation.
      const int phases = (margin() < 1 ? 1 : margin()) * n;
      for (int x = 0; x <= pcx_x_; ++x) {
        row[x] = tile_pixel(anchor_of_column(x) % phases, y, phases);
      }
      return;
    }
    const int k = settings_.dot;
    if (k > 1) {
      if (y % k == 0) {
        if (settings_.steady != 0) {
          random.state = row_state;
        }
        band_results_.clear();
        for (int i = 0; i <= pcx_x_ / k; ++i) {
          band_results_.push_back(random.next());
        }
      }
      for (int x = 0; x <= pcx_x_; ++x) {
        row[x] = colour_of(band_results_[static_cast<size_t>(anchor_of_column(x) / (n * k))], highest, level);
      }
      return;
    }
    if (settings_.steady != 0) {
      random.state = row_state;
    }
    std::vector<int> numbers(static_cast<size_t>(pcx_x_ + 1));
    for (int &r : numbers) {
      r = random.next();
    }
    for (int x = 0; x <= pcx_x_; ++x) {
      const int anchor = anchors[static_cast<size_t>(x * n + n / 2)];
      row[x] = colour_of(numbers[static_cast<size_t>(anchor / n)], highest, level);
    }
    return;
  }
  std::vector<int16_t> separations(static_cast<size_t>(pcx_x_ + 1));
  for (int x = 0; x <= pcx_x_; ++x) {
    separations[static_cast<size_t>(x)] = separation_of(row[x]);
  }
  const std::vector<int> classes = class_of(symmetric_links(separations, y, 2 * int64_t{margin()}));
  // The anchor of each column's class: its right end, or under -steady its
  // member nearest the row centre.
  const std::vector<int> anchors = settings_.steady == 0 ? classes : steady_anchors(classes, pcx_x_);
  if (!settings_.tile.empty()) {
    const int m = margin() < 1 ? 1 : margin();
    for (int x = 0; x <= pcx_x_; ++x) {
      row[x] = tile_pixel(anchors[static_cast<size_t>(x)] % m, y);
    }
    return;
  }
  const int n = settings_.dot;
  if (n > 1) {
    if (y % n == 0) {
      if (settings_.steady != 0) {
        random.state = mix(mix(settings_.seed) ^ (static_cast<uint32_t>(y) + 1U));
      }
      band_results_.clear();
      for (int i = 0; i <= pcx_x_ / n; ++i) {
        band_results_.push_back(random.next());
      }
    }
    for (int x = 0; x <= pcx_x_; ++x) {
      row[x] = colour_of(band_results_[static_cast<size_t>(anchors[static_cast<size_t>(x)] / n)], highest, level);
    }
    return;
  }
  if (settings_.steady == 0) {
    // Right to left: the rightmost column of each class draws its colour.
    for (int x = pcx_x_; x >= 0; --x) {
      const int end = classes[static_cast<size_t>(x)];
      row[x] = end == x ? colour_draw(highest, level) : row[end];
    }
    return;
  }
  // The one random source, seeded with the row's seed.
  random.state = row_state;
  std::vector<int> numbers(classes.size());
  for (int &r : numbers) {
    r = random.next();
  }
  for (int x = 0; x <= pcx_x_; ++x) {
    row[x] = colour_of(numbers[static_cast<size_t>(anchors[static_cast<size_t>(x)])], highest, level);
  }
}

}  // namespace reference
