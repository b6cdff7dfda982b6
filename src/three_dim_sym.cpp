// The row filter three_dim_sym: symmetric linking with hidden-surface
// removal. Each depth column x is seen by the two eyes through two output
// columns, half a separation to its left and to its right; those two columns
// must show the same colour. A column that a nearer column hides from one eye
// links nothing, so no texture is copied where the eye cannot see it and the
// picture carries no echoes. Columns joined by links form classes, each taking
// one colour draw.
//
// Column c at distance t from x hides x when (E - 2t)(E - delta[c]) >=
// E(E - delta[x]), E being twice the largest separation M.
//
// Sections, in order:
// - the sweeps, which mark the hidden columns. Every separation is at most
//   M (the init hook refuses settings whose range of separations wraps in 16
//   bits above it), so at most E / 2: a column c can hide x only when its
//   separation plus its distance stays below x's separation; of the columns
//   beyond one that does not hide x, only one of a still smaller separation
//   can. So the candidates on each side are the successive minima of the
//   separations going away from x, which a stack holds as a sweep crosses the
//   row, and a sweep needs them only in the first columns of a run of one
//   separation, up to where no column is near enough. The runs of a row of
//   bytes come from the change masks of pcx_kernels.h, 64 columns at a time.
//   tests/test_differential.cpp holds the sweeps to a plain reference of
//   pointer chains that tries every distance, and tests/plant_faults.sh
//   plants a fault in each of their steps. That is the plain twin of
//   hidden_sweeps.h, which the portable build runs; the fast one finds the
//   same from two minima per run, without the stack;
// - the classes: a union-find whose root is a class's rightmost column
//   (class_links.h: its joins, root list and colouring, each a plain loop and
//   a fast one sixteen columns at a time), and the row they make, for 16-bit
//   pixels and for bytes alike. A row is joined run by run, or column by
//   column when its runs are short. By default the rightmost column of each
//   class draws its colour, right to left from the one random stream, the
//   row's draws taken at once; under -dot=N it takes the colour of one of
//   the band's random results, one per N columns, and with a tile (-pat=)
//   the tile's phase of that column. Under -steady each row has a seed of its
//   own and a class takes the number its anchor, the member nearest the row
//   centre, has in that row's stream, so that a row's colours follow from its
//   own depth alone: one sweep after the joins gives each root the rank of
//   its anchor, and the anchor's number is reached by a jump of the random
//   source. tests/test_steady.cpp and the -steady scenes of
//   test_differential.cpp hold it to a plain reference that takes the W
//   numbers one by one;
// - the row filter three_dim_sym and three_dim_sym_bytes, its rows in bytes
//   for the driver's byte path (the same steps on other types, held to the
//   filter by tests/test_byte_path.cpp).
//
// State: the work tables minima, hidden, runs, the roots and their colours,
// rewritten by every row. What outlasts a row: the classes of the last row
// of each parity with their anchors' ranks, kept with the runs, last column
// and E they follow from, so that a row of the same takes them and any other
// makes its own; the centre rank of each column, kept for the width it was
// worked out for; and under -dot= the band's random results, which the first
// row of every band writes before they are read. So there is nothing to
// reset.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "3D_PCX.h"
#include "PARLAX3D.h"
#include "class_links.h"
#include "hidden_sweeps.h"
#include "pattern_tile.h"
#include "pcx_kernels.h"
#include "synthesis_internal.h"

using synthesis_internal::colour_draws;
using synthesis_internal::colour_draws_after;
using synthesis_internal::far_separation;
using synthesis_internal::highest_colour;
using synthesis_internal::sub_columns;

namespace {

using hidden_sweeps::Candidate;

using class_links::LINKED_COLUMNS_MAX;

// Whether a column on either side hides each column of the row, and room
// for the sixteen-column loops of class_links.h past its end.
bool hidden[LINKED_COLUMNS_MAX + class_links::LANES];
// The runs of one separation along the row, each as its first column and
// its separation, and after the last run the column after the row. Runs
// come from depth columns, so there are at most as many as depth columns.
Candidate runs[PCX_ROW_CAPACITY + 1];
// The successive minima of the separations behind a sweep, the nearest on top.
Candidate minima[PCX_ROW_CAPACITY];
// Under -sub=: the class links of the sub-columns, as row_classes holds
// those of the columns without it.
int32_t sub_links[LINKED_COLUMNS_MAX + class_links::LANES];
// The classes of the last row of each parity (y & 1), kept with what they
// follow from: the runs, the row's last column and E. A row with the same
// runs as the row two before it, as rows of flat or repeating depth have,
// takes its classes as they are: the sweeps and the joins depend on nothing
// else. Each column's link names itself or a column of its class to its
// right; run_count -1 marks classes not yet made.
struct RowClasses {
  int16_t links[PCX_ROW_CAPACITY + class_links::LANES];
  uint32_t anchor_ranks[PCX_ROW_CAPACITY];
  bool ranked = false;  // whether anchor_ranks holds the anchors of these classes
  Candidate made_of[PCX_ROW_CAPACITY + 1];
  int run_count = -1;
  int last = -1;
  int64_t e = 0;

  // Whether the classes follow from runs[0 .. count] in a row whose last
  // column is row_last, with E row_e.
  bool made_from(int count, int row_last, int64_t row_e) const {
    return count == run_count && row_last == last && row_e == e &&
           memcmp(made_of, runs, static_cast<size_t>(count + 1) * sizeof(Candidate)) == 0;
  }

  // Notes that the classes now follow from runs[0 .. count], row_last and row_e.
  void keep_key(int count, int row_last, int64_t row_e) {
    std::copy(runs, runs + count + 1, made_of);
    run_count = count;
    last = row_last;
    e = row_e;
  }
};
RowClasses row_classes[2];
// The roots of the row's classes from right to left, and their colours with
// room for the one that the fast colouring reads past the last.
int32_t root_columns[PCX_ROW_CAPACITY];
int16_t root_colours[PCX_ROW_CAPACITY + 1];
// Under -steady: the root of each column's class; the rank of each class's
// anchor, at its root, in the table of the row at hand (sub_anchor_ranks
// under -sub=, those kept with the classes otherwise); the rank of each
// column in a row whose last column is ranked_end; the random steps of the
// roots' anchors.
int32_t class_of[LINKED_COLUMNS_MAX];
uint32_t sub_anchor_ranks[LINKED_COLUMNS_MAX];
uint32_t *anchor_ranks = sub_anchor_ranks;
uint32_t centre_ranks[LINKED_COLUMNS_MAX];
int ranked_end = -1;
int32_t anchor_steps[PCX_ROW_CAPACITY];
// The colours of the row's random numbers under -sub=, one per depth column.
int16_t number_colours[PCX_ROW_CAPACITY];

// Beyond every sum of a separation and a distance.
constexpr int32_t NO_COLUMN = INT32_MAX / 2;

// How far left of a depth column of separation s its left column lies on row
// y: half the separation, plus 1 for an odd one on an odd row.
int left_part(int s, int16_t y) { return (s + (s & y & 1)) >> 1; }

// ---- The sweeps ----------------------------------------------------------------

// The plain twin.

// Whether one of the candidates minima[0 .. count - 1] hides column x of
// separation s. The walk stops where even the least separation, at the
// stack's bottom, could not hide x from that far.
bool hidden_by_candidates(int count, int x, int32_t s, int64_t e) {
  const int64_t needed = e * (e - s);
  const int64_t far_factor = e - minima[0].separation;
  for (int i = count - 1; i >= 0; --i) {
    const Candidate c = minima[i];
    const int64_t near_factor = e - 2 * int64_t{std::abs(c.column - x)};
    if (near_factor * far_factor < needed) {
      return false;
    }
    if (near_factor * (e - c.separation) >= needed) {
      return true;
    }
  }
  return false;
}

// Sweeps the runs row_runs from run first in steps of step (1 or -1) to one
// before run end, and marks in is_hidden every column that a column behind
// the sweep hides. closest is the least separation plus distance of the
// columns behind: a column with closest at or above its own separation has
// no candidate near enough, nor has the rest of its run.
void sweep(const Candidate *row_runs, bool *is_hidden, int first, int end, int step, int64_t e) {
  int count = 0;
  int32_t closest = NO_COLUMN;
  for (int r = first; r != end; r += step) {
    const int32_t s = row_runs[r].separation;
    const int run_first = row_runs[r].column;
    const int run_last = row_runs[r + 1].column - 1;
    while (count > 0 && minima[count - 1].separation >= s) {
      --count;
    }
    const int near_end = step > 0 ? run_first : run_last;
    const int far_end = step > 0 ? run_last : run_first;
    const int32_t next_closest = std::min(closest + run_last - run_first + 1, int32_t{s} + 1);
    for (int c = near_end; c != far_end + step && closest < s && count > 0; c += step, ++closest) {
      is_hidden[c] = is_hidden[c] || hidden_by_candidates(count, c, s, e);
    }
    minima[count++] = Candidate{far_end, s};
    closest = next_closest;
  }
}

// The fast twin. Of the columns of a run, the one nearest x stands for the
// whole run, and a run behind one of no greater separation nearer x cannot
// hide x where that one does not: so trying the near end of every run behind
// finds what the stack's successive minima find. Along a run, away from the
// runs behind, every product shrinks: the columns that one of them hides are
// the first ones of the run, and those that they hide together end at the
// first column that none hides. Of the sums of a separation and a distance
// (closest in the plain twin), a run needs only their least, the
// branch-free reach below.

// A column that hides, and e less its separation; a factor of 0 hides
// nothing.
struct Hider {
  int column;
  int64_t factor;
};

// The first of the runs behind run found to hide column x, by its near end,
// with the product needed for x: the runs are tried from the nearest
// outwards, the last columns of the runs before run down to the row's
// first, row_runs[0], when Step is 1 (runs to the left of x); the first
// columns of the runs after run up to the one before row_end when Step is
// -1. far_factor is e less the least separation of the runs behind; the walk
// stops where even that one could not hide x from that far.
template <int Step>
Hider first_hider(const Candidate *run, const Candidate *row_runs, const Candidate *row_end, int x, int64_t needed,
                  int64_t far_factor, int64_t e) {
  // From the left, each run behind is the one before next, and its last
  // column the one before next's first.
  for (const Candidate *next = Step > 0 ? run : run + 1; next != (Step > 0 ? row_runs : row_end); next -= Step) {
    const Candidate &behind = Step > 0 ? next[-1] : *next;
    const int near_column = Step > 0 ? next->column - 1 : next->column;
    const int64_t near_factor = e - 2 * int64_t{Step * (x - near_column)};
    if (near_factor * far_factor < needed) {
      break;
    }
    if (near_factor * (e - behind.separation) >= needed) {
      return Hider{near_column, e - behind.separation};
    }
  }
  return Hider{x, 0};
}

// Marks in is_hidden the columns of run that a run behind it hides: from
// the near end, up to far_limit, while the columns are hidden. The column that hides one is tried first for the
// next; where it hides that one too, a division gives the farthest it
// hides, at distance d where e - 2d is at least the quotient of needed by
// its factor rounded up.
template <int Step>
void mark_run(const Candidate *run, const Candidate *row_runs, const Candidate *row_end, int far_limit, int32_t least,
              int64_t e, bool *is_hidden) {
  const int64_t needed = e * (e - run->separation);
  const int64_t far_factor = e - least;
  Hider hider{0, 0};
  for (int c = Step > 0 ? run->column : run[1].column - 1; c != far_limit;) {
    if ((e - 2 * int64_t{Step * (c - hider.column)}) * hider.factor < needed) {
      hider = first_hider<Step>(run, row_runs, row_end, c, needed, far_factor, e);
      if (hider.factor == 0) {
        return;
      }
      is_hidden[c] = true;
      c += Step;
      continue;
    }
    const int64_t least_near_factor = (needed + hider.factor - 1) / hider.factor;
    const int through = hider.column + Step * static_cast<int>((e - least_near_factor) / 2);
    const int beyond = Step > 0 ? std::min(through + 1, far_limit) : std::max(through - 1, far_limit);
    for (; c != beyond; c += Step) {
      is_hidden[c] = true;
    }
  }
}

// Sweeps the run_count runs row_runs from the left (Step 1) or from the right
// (Step -1) and marks in is_hidden every column that a run behind the sweep
// hides. A column c has a candidate near enough only where a run behind has
// a separation plus distance to c below c's separation; reach keeps the
// least such sum as counted from column 0, the separation less the column
// after the run when sweeping from the left (so that c's sum is c + reach +
// 1), the separation plus the run's first column from the right (c's sum
// reach - c). Each run costs three loads and two branch-free minima, and
// only a run whose near end is near enough is marked.
template <int Step>
void sweep_runs(const Candidate *row_runs, int run_count, bool *is_hidden, int64_t e) {
  const Candidate *const row_end = row_runs + run_count;
  int32_t least = INT32_MAX;
  int32_t reach = NO_COLUMN;
  const auto take = [&](const Candidate *run) {
    const int32_t s = run->separation;
    const int first = run->column;
    const int after = run[1].column;
    if (Step > 0 ? first + reach < s - 1 : reach < s + after - 1) {
      const int far_limit = Step > 0 ? std::min(after, s - 1 - reach) : std::max(first - 1, reach - s);
      mark_run<Step>(run, row_runs, row_end, far_limit, least, e, is_hidden);
    }
    least = std::min(least, s);
    reach = std::min(reach, Step > 0 ? s - after : s + first);
  };
  if constexpr (Step > 0) {
    for (const Candidate *run = row_runs; run != row_end; ++run) {
      take(run);
    }
  } else {
    for (const Candidate *run = row_end; run != row_runs;) {
      take(--run);
    }
  }
}

}  // namespace

void hidden_sweeps::hidden_sweep_plain(const Candidate *row_runs, int run_count, int end, int64_t e, bool *is_hidden) {
  std::fill(is_hidden, is_hidden + end + 1, false);
  sweep(row_runs, is_hidden, run_count - 1, -1, -1, e);
  sweep(row_runs, is_hidden, 0, run_count, 1, e);
}

void hidden_sweeps::hidden_sweep_fast(const Candidate *row_runs, int run_count, int end, int64_t e, bool *is_hidden) {
  std::fill(is_hidden, is_hidden + end + 1, false);
  sweep_runs<-1>(row_runs, run_count, is_hidden, e);
  sweep_runs<1>(row_runs, run_count, is_hidden, e);
}

namespace {

// Splits the depth row 0 .. last into runs of one separation of the table
// (distance_list, or sub_distance_list in sub-columns) and returns their
// count; a run's first column is its depth column times width, the number
// of sub-columns in a column.
template <typename Separation>
int split_runs(const int16_t *depth, int last, const Separation *table, int width) {
  // A new run wherever the separation changes, found without a branch.
  int count = 0;
  int32_t before = INT32_MIN;
  for (int x = 0; x <= last; ++x) {
    const int32_t s = table[depth[x] & 0xFF];
    runs[count] = Candidate{x * width, s};
    count += s != before ? 1 : 0;
    before = s;
  }
  runs[count].column = (last + 1) * width;
  return count;
}

// The same for a row of depth bytes, visiting only the columns whose depth
// colour differs from the one before, 64 columns at a time.
template <typename Separation>
int split_runs(const uint8_t *depth, int last, const Separation *table, int width) {
  constexpr int block = 64;
  if (last < 0) {
    runs[0].column = 0;
    return 0;
  }
  runs[0] = Candidate{0, table[depth[0]]};
  int count = 1;
  // The separation of the last run, kept in a register: read back from runs,
  // each column would wait for the store before it.
  int32_t before = runs[0].separation;
  for (int x = 1; x <= last; x += block) {
    uint64_t changes = pcx_kernels::chosen::change_mask(depth + x, std::min(block, last + 1 - x));
    for (; changes != 0; changes &= changes - 1) {
      const int at = x + std::countr_zero(changes);
      const int32_t s = table[depth[at]];
      runs[count] = Candidate{at * width, s};
      count += s != before ? 1 : 0;
      before = s;
    }
  }
  runs[count].column = (last + 1) * width;
  return count;
}

// ---- The classes ---------------------------------------------------------------

// Under -steady a class takes the colour of its anchor, the member nearest
// the row centre, of two as near the right one. Each column of a row whose
// last column is end gets a rank of that order, 2 |2x - end| plus 1 left of
// the centre, so that the least rank of a class is its anchor's, and the
// column follows from the rank.
uint32_t centre_rank(int x, int end) {
  const int twice_off_centre = 2 * x - end;
  return static_cast<uint32_t>(2 * std::abs(twice_off_centre) + (twice_off_centre < 0 ? 1 : 0));
}

int column_of_rank(uint32_t rank, int end) {
  const auto distance = static_cast<int>(rank >> 1);
  return (end + ((rank & 1) != 0 ? -distance : distance)) / 2;
}

// The centre ranks of the columns 0 .. end, worked out once for each row width.
const uint32_t *centre_ranks_to(int end) {
  if (ranked_end != end) {
    ranked_end = end;
    for (int x = 0; x <= end; ++x) {
      centre_ranks[x] = centre_rank(x, end);
    }
  }
  return centre_ranks;
}

// Writes the rank of each class's anchor, the least centre rank of its
// members, to anchor_ranks at the class's root. In one sweep right to left
// every column learns its class's root from the column it points to, which
// knows it already, and lowers the root's rank to its own where that is less.
template <typename Link>
void rank_anchors(const Link *up, int end) {
  const uint32_t *ranks = centre_ranks_to(end);
  std::copy(ranks, ranks + end + 1, anchor_ranks);
  for (int x = end; x >= 0; --x) {
    const int pointed = up[x];
    const int32_t root = pointed == x ? x : class_of[pointed];
    class_of[x] = root;
    anchor_ranks[root] = std::min(anchor_ranks[root], ranks[x]);
  }
}

// Joins the two columns that each depth column from first to last (one run
// of separation s) links on row y, where both lie in the row 0 .. end and no
// column hides the depth column.
template <typename Link>
void link_run(Link *up, int first, int last, int end, int32_t s, int16_t y) {
  if (s < 1) {
    return;
  }
  const int half = left_part(s, y);
  const int from = std::max(first, half);
  const int to = std::min(last, end - s + half);
  if (from <= to) {
    class_links::chosen::link_run(up, hidden, from, to, half, s);
  }
}

// Makes the classes of the row 0 .. end in up, join_all making the joins.
// Under -steady each class's root then holds the rank of its anchor in
// anchor_ranks.
template <typename Link, typename Joins>
void make_classes(Link *up, int end, Joins join_all) {
  class_links::chosen::start_classes(up, end);
  join_all();
  class_links::chosen::finish_joins(up);
  if (steady != 0) {
    rank_anchors(up, end);
  }
}

// Joins the classes of the row 0 .. end, split into run_count runs, in up,
// run by run.
template <typename Link>
void link_runs(Link *up, int run_count, int end, int16_t y) {
  make_classes(up, end, [up, run_count, end, y] {
    for (int r = 0; r < run_count; ++r) {
      link_run(up, runs[r].column, runs[r + 1].column - 1, end, runs[r].separation, y);
    }
  });
}

// The separation of each depth column, for rows of many short runs, and
// room for the columns that class_links.h reads past the row.
int16_t column_separations[PCX_ROW_CAPACITY + class_links::LANES];

// Rows with more runs than one in this many columns are joined column by
// column, each with its own separation: runs of a few columns cost more
// each than their columns do.
constexpr int COLUMNS_A_RUN_AT_LEAST = 8;

// Joins the classes of the depth row 0 .. last in up column by column.
template <typename Depth>
void link_columns(int16_t *up, const Depth *depth, int last, int16_t y) {
  for (int x = 0; x <= last; ++x) {
    column_separations[x] = distance_list[depth[x] & 0xFF];
  }
  make_classes(up, last,
               [up, last, y] { class_links::chosen::link_columns(up, hidden, column_separations, last, y & 1); });
}

// Marks the columns of the row 0 .. end, split into run_count runs, that a
// nearer column hides, by the two sweeps: the fast twin, or the plain one in
// the portable build.
void sweep_hidden(int run_count, int end, int64_t e) {
#if defined(PARLAX3D_PORTABLE)
  hidden_sweeps::hidden_sweep_plain(runs, run_count, end, e, hidden);
#else
  hidden_sweeps::hidden_sweep_fast(runs, run_count, end, e, hidden);
#endif
}

// Under -dot=, the random results of the current band of dot rows, one per
// dot of a row, taken on the band's first row.
int16_t band_results[PCX_ROW_CAPACITY];

// Takes the results of the band of dot rows that row y begins, pcx_x / dot +
// 1 of them (from the row's seed under -steady); the band's other rows take
// none.
void take_band_results(int16_t y) {
  if (y % dot != 0) {
    return;
  }
  if (steady != 0) {
    random_seed(row_seed(y));
  }
  std::generate(band_results, band_results + pcx_x / dot + 1, random_next);
}

// The anchor of the class whose root is x in a row whose last column is end:
// the root itself, its rightmost column, or under -steady its member nearest
// the row centre.
template <bool Steady>
int anchor_of(int x, int end) {
  if constexpr (Steady) {
    return column_of_rank(anchor_ranks[x], end);
  } else {
    return x;
  }
}

// Gives each of the classes roots, listed in root_columns right to left, its
// colour in root_colours; the root of each class colours it after its anchor
// a. With a tile the class shows the tile's phase of a; under -dot=N the
// colour of the band's result a / N; under -steady the colour of the number
// of a in the row's stream, reached by a jump of the random source, after
// which the source stands after the row's numbers; else the next colour
// draw, the row's draws taken at once.
//
// A row of bytes is the target's own (the driver's byte path, for a tile of
// indexes), so there a class shows the tile's index of its phase; the pixel
// row shows the phase, which the driver paints.
template <bool Steady, typename Out>
void colour_roots(int roots, int last, int16_t y) {
  const int16_t highest = highest_colour();
  const int16_t level = level_colour(y);
  const auto each_root = [roots, last](auto colour_of_anchor) {
    for (int i = 0; i < roots; ++i) {
      root_colours[i] = colour_of_anchor(anchor_of<Steady>(root_columns[i], last));
    }
  };
  if (pattern_loaded()) {
    const uint8_t *indexes = std::is_same_v<Out, uint8_t> ? pattern_phase_indexes(y) : nullptr;
    each_root([indexes](int a) {
      const int16_t phase = pattern_phase(a);
      return indexes != nullptr ? int16_t{indexes[phase]} : phase;
    });
    return;
  }
  if (dot > 1) {
    take_band_results(y);
    each_root([highest, level](int a) { return colour_of_random(band_results[a / dot], highest, level); });
    return;
  }
  if (Steady) {
    const uint32_t row_state = row_seed(y);
    for (int i = 0; i < roots; ++i) {
      anchor_steps[i] = anchor_of<Steady>(root_columns[i], last) + 1;
    }
    colour_draws_after(row_state, anchor_steps, roots, root_colours, highest, level);
    random_seed(random_state_after(row_state, last + 1));
    return;
  }
  colour_draws(root_colours, roots, highest, level);
}

// Colours the classes of up in the row 0 .. last: the roots take their
// colours, every other column the colour of the column it points to.
template <bool Steady, typename Out>
void colour_classes(const int16_t *up, Out *out, int last, int16_t y) {
  const int roots = class_links::chosen::list_roots(up, last, root_columns);
  colour_roots<Steady, Out>(roots, last, y);
  class_links::chosen::colour_row(up, out, last, root_colours);
}

// Makes row y of the stereogram from the depth colours depth[0 .. last]
// into out[0 .. last]; depth and out may be one row.
template <typename Depth, typename Out>
void symmetric_row(const Depth *depth, Out *out, int last, int16_t y) {
  const int64_t e = 2 * int64_t{far_separation()};
  const int run_count = split_runs(depth, last, distance_list, 1);
  RowClasses &classes = row_classes[y & 1];
  anchor_ranks = classes.anchor_ranks;
  if (classes.made_from(run_count, last, e)) {
    if (steady != 0 && !classes.ranked) {
      rank_anchors(classes.links, last);
      classes.ranked = true;
    }
  } else {
    sweep_hidden(run_count, last, e);
    if (run_count * COLUMNS_A_RUN_AT_LEAST > last + 1) {
      link_columns(classes.links, depth, last, y);
    } else {
      link_runs(classes.links, run_count, last, y);
    }
    classes.keep_key(run_count, last, e);
    classes.ranked = steady != 0;
  }
  if (steady != 0) {
    colour_classes<true>(classes.links, out, last, y);
  } else {
    colour_classes<false>(classes.links, out, last, y);
  }
}

// ---- Sub-pixel separations ---------------------------------------------------

// Makes row y as symmetric_row does, linking n sub-columns per column: the
// separations come from sub_distance_list, E is 2 n M, and the row's W
// numbers are taken in ascending order (from the row's seed with -steady).
// Each class takes the colour of the number of its anchor's column, the
// anchor being its rightmost sub-column or with -steady the one nearest the
// centre of the sub-row, and column x shows sub-column x n + n / 2. The
// colour is one per column, so a dot stays one pixel wide, and the mix of
// classes sharing a column's number repeats a pixel at both whole
// separations around s / n, in the mix s asks for. No sub-column separation
// exceeds n M (three_dim_init rounds between n maxdist and n mindist), so
// the sweeps serve every row that links anything. With a tile a class shows
// the phase of its anchor among the n M phases; under -dot=K the colour of
// the band's result a / (n K).
template <typename Depth, typename Out>
void sub_symmetric_row(const Depth *depth, Out *out, int last, int16_t y, int n) {
  const int16_t highest = highest_colour();
  const int16_t level = level_colour(y);
  const int end = (last + 1) * n - 1;
  const int64_t e = 2 * int64_t{far_separation()} * n;
  const int run_count = split_runs(depth, last, sub_distance_list, n);
  sweep_hidden(run_count, end, e);
  anchor_ranks = sub_anchor_ranks;
  link_runs(sub_links, run_count, end, y);
  // The anchor of the class that column x shows.
  const auto anchor_at = [end, n](int x) {
    const int root = class_links::class_root(sub_links, x * n + n / 2);
    return steady != 0 ? column_of_rank(anchor_ranks[root], end) : root;
  };
  if (pattern_loaded()) {
    // The tile's phases are sub-columns too: pattern_fit gave it n M of them.
    const uint8_t *indexes = std::is_same_v<Out, uint8_t> ? pattern_phase_indexes(y) : nullptr;
    for (int x = 0; x <= last; ++x) {
      const int16_t phase = pattern_phase(anchor_at(x));
      out[x] = static_cast<Out>(indexes != nullptr ? indexes[phase] : phase);
    }
    return;
  }
  if (dot > 1) {
    take_band_results(y);
    for (int x = 0; x <= last; ++x) {
      out[x] = static_cast<Out>(colour_of_random(band_results[anchor_at(x) / (n * dot)], highest, level));
    }
    return;
  }
  if (steady != 0) {
    random_seed(row_seed(y));
  }
  // The colours of the row's W numbers, drawn at once.
  colour_draws(number_colours, last + 1, highest, level);
  for (int x = 0; x <= last; ++x) {
    out[x] = static_cast<Out>(number_colours[anchor_at(x) / n]);
  }
}

// The row filter's steps on either type of row.
template <typename Depth, typename Out>
void stereogram_row(const Depth *depth, Out *out, int16_t y) {
  const int last = std::min<int>(pcx_x, PCX_ROW_CAPACITY - 1);
  if (last < 0) {
    return;  // a picture without columns: nothing to link or colour
  }
  const int n = sub_columns();
  if (n >= 2) {
    sub_symmetric_row(depth, out, last, y, n);
  } else {
    symmetric_row(depth, out, last, y);
  }
}

}  // namespace

// ---- The row filter ------------------------------------------------------------

int16_t three_dim_sym(int16_t *row, int16_t y) {
  stereogram_row(row, row, y);
  return 0;
}

void three_dim_sym_bytes(const uint8_t *depth, uint8_t *out, int16_t y) { stereogram_row(depth, out, y); }
