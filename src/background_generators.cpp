// The background generators of PARLAX3D.h, which no row filter calls: the
// smooth random texture of line_paper, the sparse dots of line_random_mono and
// the iteration count of mandelbrot. They draw from the program's one random
// source.
//
// State: the texture row of line_paper and whether its walk is still to be
// laid, which reset_background_generators (called by parlax3d_reset) clears so
// that the next texture is drawn afresh.
#include <algorithm>
#include <cstring>

#include "PARLAX3D.h"
#include "extended.h"
#include "synthesis_internal.h"

namespace {

// The texture row of line_paper and whether its walk is still to be laid.
int16_t paper_row[STRIP_CAPACITY];
bool paper_first = true;

int16_t clamp_colour(int value, int16_t highest) {
  if (value < 0) {
    value = 0;
  }
  return static_cast<int16_t>(value > highest ? highest : value);
}

}  // namespace

void line_paper(int16_t *buffer, int16_t count, int16_t maxcolour) {
  if (count < 2 || count > STRIP_CAPACITY) {
    return;
  }
  const int16_t m = maxcolour;
  const auto step = static_cast<int16_t>(std::max(m / 4, 3));
  const auto half = static_cast<int16_t>(step / 2);
  if (paper_first) {
    int16_t w = random_below(m);
    for (int i = 0; i < count; ++i) {
      w = clamp_colour(w + random_below(step) - half, m);
      paper_row[i] = w;
    }
    paper_first = false;
  }
  const int n = count;
  const auto pair = [](int16_t a, int16_t b) { return static_cast<int16_t>(a + b) / 2; };
  buffer[0] = clamp_colour(random_below(step) + pair(paper_row[0], paper_row[1]) - half, m);
  buffer[n - 1] = clamp_colour(random_below(step) + pair(paper_row[n - 1], paper_row[n - 2]) - half, m);
  for (int i = 1; i < n - 1; ++i) {
    const auto sum = static_cast<int16_t>(paper_row[i - 1] + paper_row[i] + paper_row[i + 1]);
    buffer[i] = clamp_colour(random_below(step) + sum / 3 - half, m);
  }
  std::copy(buffer, buffer + n, paper_row);
}

void synthesis_internal::reset_background_generators() {
  memset(paper_row, 0, sizeof paper_row);
  paper_first = true;
}

void line_random_mono(int16_t *buffer, int16_t count, int16_t colour) {
  int16_t last = -1;
  for (int i = 0; i < count; ++i) {
    int16_t value = 0;
    if (last != 0 || random_below(100) <= 33) {
      value = random_below(2) == 1 ? colour : int16_t{0};
    }
    buffer[i] = value;
    last = value;
  }
}

int16_t mandelbrot(double x, double y, int16_t limit) {
  double a = x;
  double b = y;
  for (int16_t i = 0; i < limit; ++i) {
    const double aa = (Extended(a) * a).to_double();
    const double bb = (Extended(b) * b).to_double();
    if (Extended(aa) + bb >= 4.0) {
      return i;
    }
    b = (Extended(2.0) * a * b).to_double();
    a = (Extended(aa) - bb).to_double();
  }
  return limit;
}
