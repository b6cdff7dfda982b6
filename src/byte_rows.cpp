// The synthesis's byte path of byte_rows.h: three_dim_bytes, the fast twin of
// three_dim, which the driver takes on a byte-wise source for the row filters
// that three_dim_bytes_ready accepts, three_dim and three_dim_sym. It makes
// the same stereogram row in bytes, linking whole spans of equal separation
// instead of column by column (for three_dim_sym it hands the row to
// three_dim_sym_bytes). three_dim stays the plain path of every other
// conversion and the definition this path is held to: tests/test_byte_path.cpp
// compares the two row by row and whole conversions through both, and
// tests/plant_faults.sh plants faults in the span copy, the piece table, the
// choice of the filters and the linking from a run list.
//
// Sections, in order: state; the depth pieces (cut from the depth preparation
// of three_dim_init); the span linking; the byte rows.
//
// State: the depth pieces and their column table, cut by three_dim_init
// through cut_depth_pieces; the random strip of the current row; the filter
// whose rows three_dim_bytes makes. reset_byte_rows forgets the pieces and
// the filter; the strip is written before every read.
#include "byte_rows.h"

#include <algorithm>
#include <cstring>

#include "3D_PCX.h"
#include "PARLAX3D.h"
#include "pattern_tile.h"
#include "pcx_kernels.h"
#include "synthesis_internal.h"

using namespace synthesis_internal;

// ---- State ------------------------------------------------------------------

namespace {

// The linked columns that reach the output, cut where depth_source stops
// rising, so that a run of equal depths in the source row maps to one span of
// each piece. Shrinking gives one piece; shifting gives one and, when the
// margin is narrower than the shift, a second of depth 0. A negative maxdelta
// can scatter the sources over more pieces than the slots, and such a
// conversion's rows are left to three_dim.
struct DepthPiece {
  int16_t first;   // first linked column of the piece
  int16_t last;    // last linked column
  int16_t source;  // depth_source of first; -1: every column reads depth 0
  int32_t table;   // where the piece's source columns start in piece_columns
};
constexpr int DEPTH_PIECE_SLOTS = 4;
DepthPiece depth_pieces[DEPTH_PIECE_SLOTS];
int depth_piece_count = -1;  // -1: the pieces do not fit the slots

// For each source column x of a rising piece, from its source to one past its
// last source: the first linked column of the piece whose source is x or more.
int16_t piece_columns[DEPTH_PIECE_SLOTS * (PCX_ROW_CAPACITY + 1)];

// The random strip of the current row, for three_dim_bytes, and the 15
// entries that low_bytes may read past the strip.
constexpr int STRIP_READ_SLACK = 16;
int16_t byte_row_strip[STRIP_CAPACITY + STRIP_READ_SLACK];
// Whether three_dim_bytes makes the rows of three_dim_sym, as the last
// three_dim_bytes_ready found.
bool symmetric_bytes = false;

}  // namespace

// ---- Depth pieces -----------------------------------------------------------

namespace {

// The last linked column of a rising piece that starts at column first.
int rising_piece_end(int first, int last) {
  int end = first;
  while (end < last && depth_source[end + 1] > depth_source[end]) {
    ++end;
  }
  return end;
}

int depth_zero_piece_end(int first, int last) {
  int end = first;
  while (end < last && depth_source[end + 1] < 0) {
    ++end;
  }
  return end;
}

}  // namespace

// Cuts the linked columns 0 .. pcx_x - margin into depth_pieces; leaves
// depth_piece_count at -1 when they need more than the slots.
void synthesis_internal::cut_depth_pieces() {
  depth_piece_count = -1;
  const int last = pcx_x - far_separation();
  int count = 0;
  int32_t used = 0;
  for (int k = 0; k <= last; ++count) {
    if (count == DEPTH_PIECE_SLOTS) {
      return;
    }
    DepthPiece &piece = depth_pieces[count];
    piece.first = static_cast<int16_t>(k);
    piece.source = depth_source[k];
    piece.table = used;
    if (piece.source < 0) {
      piece.last = static_cast<int16_t>(depth_zero_piece_end(k, last));
    } else {
      piece.last = static_cast<int16_t>(rising_piece_end(k, last));
      int column = k;
      for (int x = piece.source; x <= depth_source[piece.last] + 1; ++x) {
        while (column <= piece.last && depth_source[column] < x) {
          ++column;
        }
        piece_columns[used++] = static_cast<int16_t>(column);
      }
    }
    k = piece.last + 1;
  }
  depth_piece_count = count;
}

void synthesis_internal::forget_depth_pieces() { depth_piece_count = -1; }

void synthesis_internal::reset_byte_rows() {
  depth_piece_count = -1;
  symmetric_bytes = false;
}

// ---- Span linking -----------------------------------------------------------

namespace {

// row[k] = row[k - s] for k from begin to end - 1 in ascending order. With s
// of 16 or more a block of 16 never reads a byte it writes, so the copy goes
// 16 bytes at a time and may write up to 15 bytes past end.
void link_span(uint8_t *row, int begin, int end, int s) {
  constexpr int block = 16;
  if (s >= block) {
    for (int k = begin; k < end; k += block) {
      memcpy(row + k, row + k - s, block);
    }
    return;
  }
  for (int k = begin; k < end; ++k) {
    row[k] = row[k - s];
  }
}

// Links spans of linked columns in ascending order, joining neighbours of one
// separation into one copy.
struct SpanLinker {
  uint8_t *row;   // the output row from the margin on
  int begin = 0;  // the open span
  int end = 0;
  int separation = 0;

  void add(int from, int to, int s) {
    if (s != separation || from != end) {
      link_span(row, begin, end, separation);
      begin = from;
      separation = s;
    }
    end = to;
  }
  void finish() { link_span(row, begin, end, separation); }
};

// Adds the spans of a rising piece: each source run of equal depths, from
// the source column of the piece's next linked column on, to the linked
// columns whose sources it holds.
void link_rising_piece(const DepthPiece &piece, const uint8_t *depth, SpanLinker *linker) {
  const int last_source = depth_source[piece.last];
  for (int k = piece.first; k <= piece.last;) {
    const int x = depth_source[k];
    const int source_end = pcx_kernels::chosen::run_end(depth, x, last_source + 1);
    const int next = piece_columns[piece.table + source_end - piece.source];
    linker->add(k, next, distance_list[depth[x]]);
    k = next;
  }
}

// link_rising_piece with the starts of the depth row's runs: each run from
// the one that holds the piece's first source to the one that holds its last
// goes to the linked columns whose sources it holds.
void link_rising_runs(const DepthPiece &piece, const uint8_t *depth, const int16_t *starts, int32_t count,
                      SpanLinker *linker) {
  const int16_t *run = std::upper_bound(starts, starts + count, piece.source) - 1;
  const int16_t *last_run = std::upper_bound(run, starts + count, depth_source[piece.last]) - 1;
  // columns[offset + x]: the first linked column whose source is x or more.
  const int16_t *columns = piece_columns;
  const int offset = piece.table - piece.source;
  int k = piece.first;
  for (; run < last_run; ++run) {
    const int next = columns[offset + run[1]];
    linker->add(k, next, distance_list[depth[run[0]]]);
    k = next;
  }
  linker->add(k, piece.last + 1, distance_list[depth[*last_run]]);
}

}  // namespace

// ---- Byte rows --------------------------------------------------------------

bool three_dim_bytes_ready(PcxRowFilter filter) {
  // With a tile, three_dim's rows hold phases, which the driver paints; only
  // three_dim_sym paints a tile of indexes into its rows of bytes.
  const bool ready = (filter == three_dim_sym && (!pattern_loaded() || pattern_has_indexes())) ||
                     (filter == three_dim && depth_piece_count >= 0 && !pattern_loaded());
  if (ready) {
    symmetric_bytes = filter == three_dim_sym;
  }
  return ready;
}

void three_dim_bytes(const uint8_t *depth, uint8_t *out, int16_t y, const int16_t *run_starts, int32_t run_count) {
  if (symmetric_bytes) {
    three_dim_sym_bytes(depth, out, y);
    return;
  }
  const int16_t m = far_separation();
  draw_strip(byte_row_strip, y);
  pcx_kernels::chosen::low_bytes(byte_row_strip, out, std::min<int>(m, pcx_x + 1));
  SpanLinker linker{out + m};
  for (int p = 0; p < depth_piece_count; ++p) {
    const DepthPiece &piece = depth_pieces[p];
    if (piece.source < 0) {
      linker.add(piece.first, piece.last + 1, distance_list[0]);
    } else if (run_starts != nullptr) {
      link_rising_runs(piece, depth, run_starts, run_count, &linker);
    } else {
      link_rising_piece(piece, depth, &linker);
    }
  }
  linker.finish();
}
