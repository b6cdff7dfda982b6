// The hidden test of -sym (three_dim_sym.cpp) over explicit arrays, in two
// twins of one contract:
//
// - plain: two sweeps that keep the successive minima of the separations
//   behind them on a stack, and walk it for each column near enough to a
//   smaller separation; builds and runs everywhere.
// - fast: the same sweeps with two branch-free minima per run instead of
//   the stack. Only at the rare run whose near end is near enough to a
//   smaller separation, a walk over the runs behind finds one that hides the
//   near end, and a division how far into the run it hides; portable C++.
//
// The filter runs the fast twin, or the plain one when PARLAX3D_PORTABLE is
// defined; tests/test_hidden_sweeps.cpp holds the two against each other.
#pragma once

#include <cstdint>

namespace hidden_sweeps {

// A column and its separation, side by side so that one load brings both.
// Under -sub= both count sub-columns.
struct Candidate {
  int32_t column;
  int32_t separation;
};

// Marks in hidden[0 .. end] the columns that a column on either side hides,
// and clears the others. runs[0 .. run_count - 1] are the row's runs of one
// separation, each as its first column and its separation, runs[run_count]
// holding end + 1; run_count is at most PCX_ROW_CAPACITY, and every
// separation at most e / 2. Column c at distance t hides x when
// (e - 2t)(e - separation of c) >= e(e - separation of x).
void hidden_sweep_plain(const Candidate *runs, int run_count, int end, int64_t e, bool *hidden);
void hidden_sweep_fast(const Candidate *runs, int run_count, int end, int64_t e, bool *hidden);

}  // namespace hidden_sweeps
