// The settings and the stereogram synthesis of PARLAX3D.h, the guide marks of
// guide_marks.h and the target's resolution of target_resolution.h; the byte
// rows of byte_rows.h are in byte_rows.cpp, -sym in three_dim_sym.cpp, the
// palette in palette.cpp, the row filters reduce and make_ebene in
// row_filters.cpp, the background generators in
// background_generators.cpp, the command line and parlax3d_main in
// command_line.cpp. What these rooms share is declared in
// synthesis_internal.h.
//
// Sections, in order: settings and state, with parlax3d_reset; numbers; the
// random source; the depth scale (the extreme separations in percent of the
// width or from a dpi, the separation of each colour, the far and near
// separation, the random strip's width and the highest colour, and what fits
// when the strip is too wide); the depth preparation (the source column of
// each prepared column); the stereogram rows (three_dim, line_random,
// line3d); the init hook three_dim_init and its refusals; the guide marks;
// the target's resolution.
//
// State: the settings; maxdist, mindist and distance_list; the work buffers
// target and delta, which parlax3d_main allocates; the random source; the
// strip of the row before and, under -dot=, the strips of the current band;
// the depth preparation table; synthesis_refusal, separations_line and
// dark_highest_colour. parlax3d_reset restores every setting to its initial
// value, clears the separations and the strips so that the next strip is
// drawn afresh, has the byte path forget its depth pieces and filter, the
// background generators their texture row and the pattern tile its choice and
// record, reseeds the random source with 1 and clears the three records. It
// leaves the work buffers allocated, and the scratch rows that are written
// before every read.
#include "PARLAX3D.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "3D_PCX.h"
#include "extended.h"
#include "guide_marks.h"
#include "pattern_tile.h"
#include "synthesis_internal.h"
#include "target_resolution.h"

using namespace synthesis_internal;

// The driver stops on exactly these results of the init hook.
static_assert(THREE_DIM_UNDEFINED == PCX_INIT_REFUSAL_FIRST && THREE_DIM_FAR_BEYOND == PCX_INIT_REFUSAL_LAST,
              "the refusals of three_dim_init are the driver's init refusal codes");
// The work buffers hold the widest rows the codec streams: delta a separation
// for every column of the pixel row, target the widest strip and, from its
// margin on, the widest linked row.
static_assert(DELTA_ENTRIES >= PCX_ROW_CAPACITY, "delta has an entry for every column of the pixel row");
static_assert(TARGET_BYTES / sizeof(int16_t) >= STRIP_CAPACITY + PCX_ROW_CAPACITY,
              "target holds the widest strip followed by the widest linked row");

// ---- Settings and state ------------------------------------------------------

namespace {

// The initial value of each setting, which parlax3d_reset restores.
constexpr int16_t initial_bits = 0;
constexpr int16_t initial_pal = 5;
constexpr int16_t initial_rnd = 0;
constexpr int16_t initial_mono = 0;
constexpr int16_t initial_compress = 1;
constexpr int16_t initial_redukt = 0;
constexpr int16_t initial_ebene = 0;
constexpr int16_t initial_sym = 0;
constexpr float initial_mindelta = 10.0F;
constexpr float initial_maxdelta = 15.0F;
constexpr float initial_overlap = 2.2F;
constexpr float initial_dpi = 0.0F;
constexpr float initial_eyesep = 2.5F;
constexpr int16_t initial_guide = 0;
constexpr int16_t initial_guide_size = 0;
constexpr const char *initial_pat_name = nullptr;
constexpr int16_t initial_dot = 1;
constexpr int16_t initial_png_target = 0;
constexpr int16_t initial_pcx_target = 0;
constexpr int16_t initial_reduce_bits = -1;
constexpr int16_t initial_sub = 1;
constexpr uint32_t initial_seed = 1;
constexpr int16_t initial_steady = 0;

}  // namespace

int16_t bits = initial_bits;
int16_t pal = initial_pal;
int16_t rnd = initial_rnd;
int16_t mono = initial_mono;
int16_t compress = initial_compress;
int16_t redukt = initial_redukt;
int16_t ebene = initial_ebene;
int16_t sym = initial_sym;
float mindelta = initial_mindelta;
float maxdelta = initial_maxdelta;
float overlap = initial_overlap;
float dpi = initial_dpi;
float eyesep = initial_eyesep;
int16_t guide = initial_guide;
int16_t guide_size = initial_guide_size;
const char *pat_name = initial_pat_name;
int16_t dot = initial_dot;
int16_t png_target = initial_png_target;
int16_t pcx_target = initial_pcx_target;
int16_t reduce_bits = initial_reduce_bits;
int16_t sub = initial_sub;
uint32_t seed = initial_seed;
int16_t steady = initial_steady;

int16_t maxdist = 0;
int16_t mindist = 0;
int16_t distance_list[DISTANCE_SLOTS];
int32_t sub_distance_list[DISTANCE_SLOTS];

int16_t *target = nullptr;
int16_t *delta = nullptr;

namespace {

uint32_t random_state = 1;

// The strip of the row before, double-buffered: a row reads the strip of the
// row before in one buffer and writes its own into the other, each run in
// whole blocks that may reach past its end into the next run's place (and past
// the strip by up to the longest run and a block). And whether line_random has
// run yet.
constexpr int STRIP_BLOCK = 8;
constexpr int LONGEST_STRIP_RUN = STRIP_CAPACITY / 30 + 1;
constexpr int STRIP_SLACK = LONGEST_STRIP_RUN + STRIP_BLOCK;
int16_t strip_buffers[2][STRIP_CAPACITY + STRIP_SLACK];
int16_t *previous_strip = strip_buffers[0];
bool first_strip = true;

// The depth row behind a 0, so that depth_source + 1 indexes it without a test.
int16_t padded_depth_row[PCX_ROW_CAPACITY + 1];

// Under -dot=, the small strip drawn on the first row of each band of dot
// rows, and the strip of the band it widens to, which every row of the band shows.
int16_t dot_small_strip[STRIP_CAPACITY];
int16_t dot_band_strip[STRIP_CAPACITY];

}  // namespace

// For each column of the prepared depth row, the source column whose depth it
// holds, or -1 where it holds depth 0. Shrinking moves column x to column
// trunc(x / (1 + maxdelta / 100)) and drops a column that would land past the
// row; shifting reads column trunc(x + maxdelta / 2), or 0 outside the row.
// Both work in place from the left, and the table holds their composition.
int16_t synthesis_internal::depth_source[PCX_ROW_CAPACITY];

SynthesisRefusal synthesis_refusal;
DarkHighestColour dark_highest_colour;
SeparationsLine separations_line;

// Returns every setting and the synthesis's state to their initial values.
void parlax3d_reset(void) {
  bits = initial_bits;
  pal = initial_pal;
  rnd = initial_rnd;
  mono = initial_mono;
  compress = initial_compress;
  redukt = initial_redukt;
  ebene = initial_ebene;
  sym = initial_sym;
  mindelta = initial_mindelta;
  maxdelta = initial_maxdelta;
  overlap = initial_overlap;
  dpi = initial_dpi;
  eyesep = initial_eyesep;
  guide = initial_guide;
  guide_size = initial_guide_size;
  pat_name = initial_pat_name;
  dot = initial_dot;
  png_target = initial_png_target;
  pcx_target = initial_pcx_target;
  reduce_bits = initial_reduce_bits;
  sub = initial_sub;
  seed = initial_seed;
  steady = initial_steady;
  maxdist = 0;
  mindist = 0;
  memset(distance_list, 0, sizeof distance_list);
  memset(sub_distance_list, 0, sizeof sub_distance_list);
  memset(strip_buffers, 0, sizeof strip_buffers);
  previous_strip = strip_buffers[0];
  first_strip = true;
  memset(dot_band_strip, 0, sizeof dot_band_strip);
  reset_byte_rows();
  reset_background_generators();
  random_state = 1;
  synthesis_refusal = {};
  dark_highest_colour = {};
  pattern_reset();
  separations_line = {};
}

// ---- Numbers ----------------------------------------------------------------

int16_t synthesis_internal::low16(int64_t value) {
  return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint64_t>(value)));
}

int16_t synthesis_internal::truncate16(Extended value) {
  int64_t whole = 0;
  return value.truncate(&whole) ? low16(whole) : 0;
}

int16_t synthesis_internal::significant_bits(int16_t value) {
  auto rest = static_cast<uint16_t>(value);
  int16_t count = 0;
  for (; rest != 0; rest = static_cast<uint16_t>(rest >> 1)) {
    ++count;
  }
  return count;
}

// ---- Random source ----------------------------------------------------------

namespace {

constexpr uint32_t next_random_state(uint32_t state) { return state * 22695477U + 1U; }

// The results of the random source lie in 0 .. RANDOM_RANGE - 1: bits 16 to 30
// of the state.
constexpr int32_t RANDOM_RANGE = 32768;

int32_t random_of_state(uint32_t state) { return static_cast<int32_t>((state >> 16) & (RANDOM_RANGE - 1)); }

}  // namespace

void random_seed(uint32_t state) { random_state = state; }

int16_t random_next(void) {
  random_state = next_random_state(random_state);
  return static_cast<int16_t>(random_of_state(random_state));
}

int16_t random_below(int16_t k) { return static_cast<int16_t>((int32_t{k} * random_next()) / RANDOM_RANGE); }

// Nearby states of the random source give correlated results, so rows that
// each need a stream of their own seed it from a mix of the row number.
uint32_t mix(uint32_t z) {
  z ^= z >> 16;
  z *= 0x7FEB352DU;
  z ^= z >> 15;
  z *= 0x846CA68BU;
  z ^= z >> 16;
  return z;
}

uint32_t row_seed(int16_t y) { return mix(mix(seed) ^ (static_cast<uint32_t>(y) + 1U)); }

namespace {

// Each request maps the state z to z x 22695477 + 1, so k requests map it to
// z x multiplier + addend, both modulo 2^32: by_steps[k] for k from 0 to
// RANDOM_JUMP_MAX.
struct RandomJump {
  uint32_t multiplier;
  uint32_t addend;
};

struct RandomJumps {
  RandomJump by_steps[RANDOM_JUMP_MAX + 1];
};

constexpr RandomJumps make_random_jumps() {
  RandomJumps jumps{};
  jumps.by_steps[0] = RandomJump{1U, 0U};
  for (int k = 1; k <= RANDOM_JUMP_MAX; ++k) {
    const RandomJump before = jumps.by_steps[k - 1];
    jumps.by_steps[k] = RandomJump{before.multiplier * 22695477U, next_random_state(before.addend)};
  }
  return jumps;
}

constexpr RandomJumps random_jumps = make_random_jumps();

}  // namespace

uint32_t random_state_after(uint32_t state, int32_t steps) {
  const RandomJump jump = random_jumps.by_steps[std::clamp(steps, int32_t{0}, RANDOM_JUMP_MAX)];
  return state * jump.multiplier + jump.addend;
}

int16_t random_result_of(uint32_t state) { return static_cast<int16_t>(random_of_state(state)); }

// ---- Depth scale ------------------------------------------------------------

namespace {

int brightness(const uint8_t *palette, int i) { return palette[3 * i] + palette[3 * i + 1] + palette[3 * i + 2]; }

// The largest brightness of the source colours, from 0.
int brightness_maximum() {
  int brightest = 0;
  for (int i = 0; i < pcxCol; ++i) {
    brightest = std::max(brightest, brightness(pcx_palette, i));
  }
  return brightest;
}

// Where colour i lies between black (0) and the brightest colour (1), as float.
float brightness_share(int i, int brightest) { return (Extended(brightness(pcx_palette, i)) / brightest).to_float(); }

void fill_distance_list() {
  const int brightest = brightness_maximum();
  const auto range = static_cast<int16_t>(maxdist - mindist);
  // Colours beyond the count get separation 0, which the linking reads as
  // "keep the pixel", whatever an earlier picture left there.
  std::fill(distance_list, distance_list + DISTANCE_SLOTS, int16_t{0});
  for (int i = 0; i < pcxCol; ++i) {
    if (brightest == 0) {
      distance_list[i] = maxdist;
      continue;
    }
    const float g = (Extended(range) * brightness_share(i, brightest)).to_float();
    distance_list[i] = truncate16(Extended(maxdist) - g);
  }
}

// The separations in N-ths of a pixel for -sub=N: as fill_distance_list,
// with N times the extremes in 32-bit integers and rounded to the nearest,
// so that they run from N maxdist to N mindist.
void fill_sub_distance_list(int32_t n) {
  const int brightest = brightness_maximum();
  const int32_t far = n * maxdist;
  const int32_t range = n * (int32_t{maxdist} - int32_t{mindist});
  std::fill(sub_distance_list, sub_distance_list + DISTANCE_SLOTS, int32_t{0});
  for (int i = 0; i < pcxCol; ++i) {
    if (brightest == 0) {
      sub_distance_list[i] = far;
      continue;
    }
    const float g = (Extended(range) * brightness_share(i, brightest)).to_float();
    int64_t whole = 0;
    sub_distance_list[i] = (Extended(far) - g + 0.5).truncate(&whole) ? static_cast<int32_t>(whole) : far;
  }
}

// The settings that set the two extreme separations.
struct DepthScale {
  float mindelta, maxdelta;  // percent of pcx_x; with a dpi only their ratio and order count
  float dots_per_inch;       // above 0: the far separation follows from the eyes' distance
  float eye_inches;
};

DepthScale settings_scale() { return DepthScale{mindelta, maxdelta, dpi, eyesep}; }

// The separations of black (maxdist) and of the brightest colour (mindist).
struct Extremes {
  int16_t black, brightest;
  int16_t far() const { return std::max(black, brightest); }
  int16_t near() const { return std::min(black, brightest); }
};

}  // namespace

int16_t synthesis_internal::far_separation() { return Extremes{maxdist, mindist}.far(); }

int16_t synthesis_internal::near_separation() { return Extremes{maxdist, mindist}.near(); }

int32_t synthesis_internal::strip_width() { return int32_t{far_separation()} + 2; }

int16_t synthesis_internal::highest_colour() { return static_cast<int16_t>((1 << bits) - 1); }

namespace {

// The far separations that a dpi may give: those a separation's 16 bits
// hold, so that a large dpi is refused instead of wrapping to a negative one.
constexpr int64_t DPI_FAR_LEAST = INT16_MIN;
constexpr int64_t DPI_FAR_MOST = INT16_MAX;

// With a dpi: the far plane lies as far behind the picture as the eyes are in
// front of it, so the far separation is half the eyes' distance, F =
// trunc(eyesep x dpi / 2 + 0.5), at any viewing distance; false when it is
// undefined or beyond a 64-bit integer.
bool physical_far(const DepthScale &scale, int64_t *far) {
  return (Extended(scale.eye_inches) * scale.dots_per_inch / 2.0 + 0.5).truncate(far);
}

bool far_fits_16_bits(int64_t far) { return far >= DPI_FAR_LEAST && far <= DPI_FAR_MOST; }

// The extremes at a dpi: the far one F, the other one keeping the ratio of
// the two deltas, the larger delta staying the far one; false when F is
// undefined or beyond 16 bits.
bool physical_extremes(const DepthScale &scale, Extremes *out) {
  int64_t whole = 0;
  if (!physical_far(scale, &whole) || !far_fits_16_bits(whole)) {
    return false;
  }
  const auto far = static_cast<int16_t>(whole);
  const bool black_far = scale.maxdelta >= scale.mindelta;
  const Extended ratio =
      black_far ? Extended(scale.mindelta) / scale.maxdelta : Extended(scale.maxdelta) / scale.mindelta;
  if (!(Extended(far) * ratio).truncate(&whole)) {
    return false;
  }
  *out = black_far ? Extremes{far, low16(whole)} : Extremes{low16(whole), far};
  return true;
}

// Derives the extreme separations of a row whose last column is last, in
// percent of last or, with a dpi, from the eyes' distance; false when a
// setting leaves them undefined.
bool extremes_of(int16_t last, const DepthScale &scale, Extremes *out) {
  if (scale.dots_per_inch > 0) {
    return physical_extremes(scale, out);
  }
  int64_t whole = 0;
  if (!(Extended(last) * (Extended(scale.maxdelta) / 100.0)).truncate(&whole)) {
    return false;
  }
  const int16_t black = low16(whole);
  const Extended ratio = Extended(scale.mindelta) / scale.maxdelta;
  if (!(Extended(black) * ratio).truncate(&whole)) {
    return false;
  }
  *out = Extremes{black, low16(whole)};
  return true;
}

// Derives maxdist and mindist; false when a setting leaves them undefined.
bool derive_extremes() {
  Extremes extremes{};
  if (!extremes_of(pcx_x, settings_scale(), &extremes)) {
    return false;
  }
  maxdist = extremes.black;
  mindist = extremes.brightest;
  return true;
}

bool hump_width_defined(int16_t count) {
  int64_t whole = 0;
  return (Extended(count) / overlap).truncate(&whole);
}

// The largest separation of a source colour.
int16_t widest_separation() {
  return *std::max_element(distance_list, distance_list + std::clamp<int>(pcxCol, 1, DISTANCE_SLOTS));
}

// Refuses settings and pictures that give separations the linking cannot use:
// each must lie in 1 .. M, the linking reading up to M columns back.
int16_t check_separations() {
  for (int i = 0; i < pcxCol; ++i) {
    if (distance_list[i] < 1) {
      return THREE_DIM_NARROW;
    }
  }
  if (strip_width() > STRIP_CAPACITY) {
    return THREE_DIM_WIDE;
  }
  // Only a range of separations that wraps in 16 bits puts one above M.
  if (widest_separation() > far_separation()) {
    return THREE_DIM_BEYOND;
  }
  return THREE_DIM_READY;
}

// The largest far separation M whose strip, M + 2 wide, fits the previous strip.
constexpr int FAR_SEPARATION_MAX = STRIP_CAPACITY - 2;
// The dots per inch of a desktop screen at 100 % zoom, the first dpi suggested.
constexpr float SCREEN_DPI = 96.0F;

// Whether the picture converts in the default mode with these settings.
bool scale_fits(const DepthScale &scale) {
  Extremes extremes{};
  return extremes_of(pcx_x, scale, &extremes) && extremes.near() >= 1 && extremes.far() <= FAR_SEPARATION_MAX;
}

DepthScale at_dpi(DepthScale scale, float dots_per_inch) {
  scale.dots_per_inch = dots_per_inch;
  return scale;
}

// A dpi at which the picture converts: a screen's, else the largest whole one
// whose far separation fits; 0 when neither does.
float fitting_dpi(const DepthScale &scale) {
  if (scale_fits(at_dpi(scale, SCREEN_DPI))) {
    return SCREEN_DPI;
  }
  // F fits while eyesep x dpi / 2 + 0.5 stays below FAR_SEPARATION_MAX + 1.
  const float largest = std::floor((2.0F * FAR_SEPARATION_MAX + 1.0F) / scale.eye_inches);
  for (const float tried : {largest, largest - 1.0F}) {
    if (tried >= 1.0F && scale_fits(at_dpi(scale, tried))) {
      return tried;
    }
  }
  return 0.0F;
}

// Fills in what the refusal of a strip too wide suggests: the fitting dpi
// and, for a run without -dpi=, the -delta in percent of this picture's width,
// with two decimals, that gives about the separations of that dpi (the far
// one rounded down, so that it fits too), where it converts.
void suggest_fitting_scale(SynthesisRefusal *refusal) {
  const DepthScale scale = settings_scale();
  refusal->fitting_dpi = fitting_dpi(scale);
  if (scale.dots_per_inch > 0 || refusal->fitting_dpi <= 0 || pcx_x < 1) {
    return;
  }
  Extremes extremes{};
  (void)extremes_of(pcx_x, at_dpi(scale, refusal->fitting_dpi), &extremes);
  const auto far = static_cast<float>(std::floor(10000.0 * extremes.far() / pcx_x) / 100.0);
  const auto near = static_cast<float>(std::round(10000.0 * extremes.near() / pcx_x) / 100.0);
  const bool black_far = scale.maxdelta >= scale.mindelta;
  const DepthScale percent{black_far ? near : far, black_far ? far : near, 0.0F, scale.eye_inches};
  if (scale_fits(percent)) {
    refusal->fitting_mindelta = percent.mindelta;
    refusal->fitting_maxdelta = percent.maxdelta;
  }
}

}  // namespace

// ---- Depth preparation ------------------------------------------------------

namespace {

// The column that shrinking or shifting pairs with column x, or -1 when it is
// outside the row; false when the setting leaves it undefined.
bool paired_column(int x, int16_t *column) {
  int64_t place = 0;
  const Extended real = compress != 0 ? x / (Extended(maxdelta) / 100.0 + 1.0) : x + Extended(maxdelta) / 2.0;
  if (!real.truncate(&place)) {
    return false;
  }
  *column = place >= 0 && place <= pcx_x ? static_cast<int16_t>(place) : int16_t{-1};
  return true;
}

// Tabulates depth_source by running the preparation on column numbers;
// false when a setting leaves a column undefined.
bool tabulate_depth_sources() {
  const int last = std::min<int>(pcx_x, PCX_ROW_CAPACITY - 1);
  for (int x = 0; x <= last; ++x) {
    depth_source[x] = static_cast<int16_t>(x);
  }
  for (int x = 0; x <= last; ++x) {
    int16_t column = -1;
    if (!paired_column(x, &column)) {
      return false;
    }
    if (compress == 0) {
      depth_source[x] = column < 0 ? int16_t{-1} : depth_source[column];
    } else if (column >= 0) {
      depth_source[column] = depth_source[x];
    }
  }
  return true;
}

}  // namespace

// ---- Stereogram rows --------------------------------------------------------

namespace {

// The colours that random number r draws in each colour mode: only 0 or
// highest with mono, 0, level or highest with a colour scheme, else any.
int16_t mono_colour(int32_t r, int16_t highest) { return static_cast<int16_t>(((2 * r) / RANDOM_RANGE) * highest); }

int16_t third_colour(int32_t r, int16_t highest, int16_t level) {
  const int16_t thirds[3] = {0, level, highest};
  return thirds[(3 * r) / RANDOM_RANGE];
}

int16_t any_colour(int32_t r, int16_t highest) {
  return static_cast<int16_t>((r * (int32_t{highest} + 1)) / RANDOM_RANGE);
}

// The colour that random number r draws.
int16_t colour_of(int32_t r, int16_t highest, int16_t level) {
  if (mono != 0) {
    return mono_colour(r, highest);
  }
  if (pal != 0 && rnd == 0) {
    return third_colour(r, highest, level);
  }
  return any_colour(r, highest);
}

// The draws that draw_each takes from one state at a time.
constexpr int DRAW_GROUP = 4;

// Writes count colour draws of one mode to colours. The states of a group of
// draws are jumps of 1 to DRAW_GROUP steps from the state before it, so that
// their products don't wait for each other.
template <typename ColourOf>
void draw_each(int16_t *colours, int count, ColourOf colour) {
  uint32_t state = random_state;
  int i = 0;
  for (; i + DRAW_GROUP <= count; i += DRAW_GROUP) {
    uint32_t states[DRAW_GROUP];
    for (int k = 0; k < DRAW_GROUP; ++k) {
      const RandomJump jump = random_jumps.by_steps[k + 1];
      states[k] = state * jump.multiplier + jump.addend;
    }
    for (int k = 0; k < DRAW_GROUP; ++k) {
      colours[i + k] = colour(random_of_state(states[k]));
    }
    state = states[DRAW_GROUP - 1];
  }
  for (; i < count; ++i) {
    state = next_random_state(state);
    colours[i] = colour(random_of_state(state));
  }
  random_state = state;
}

// Columns whose separations link_depth_row stores in one go: one wide store
// instead of several narrow ones keeps the loop off the store port's limit.
constexpr int LINK_GROUP = 4;

// Looks up the separation of every column of the prepared depth row in delta
// and links the row with them as line3d does, in the same pass.
void link_depth_row(const int16_t *row, int last, int16_t *dest) {
  padded_depth_row[0] = 0;
  memcpy(padded_depth_row + 1, row, static_cast<size_t>(last + 1) * sizeof(int16_t));
  const int16_t *depths = padded_depth_row + 1;
  std::ptrdiff_t x = 0;
  for (; x + LINK_GROUP <= last; x += LINK_GROUP) {
    int16_t separations[LINK_GROUP];
    for (int k = 0; k < LINK_GROUP; ++k) {
      separations[k] = distance_list[depths[depth_source[x + k]] & 0xFF];
    }
    memcpy(delta + x, separations, sizeof separations);
    for (int k = 0; k < LINK_GROUP; ++k) {
      dest[x + k] = dest[x + k - separations[k]];
    }
  }
  for (; x <= last; ++x) {
    delta[x] = distance_list[depths[depth_source[x]] & 0xFF];
    if (x < last) {
      dest[x] = dest[x - delta[x]];
    }
  }
}

}  // namespace

int16_t colour_draw(int16_t highest, int16_t level) { return colour_of(random_next(), highest, level); }

int16_t colour_of_random(int16_t r, int16_t highest, int16_t level) { return colour_of(r, highest, level); }

// Calls draw(colour_of_mode) with the colour rule of the current mode, so
// that a loop over many draws chooses it once.
template <typename Draw>
void in_colour_mode(int16_t highest, int16_t level, Draw draw) {
  if (mono != 0) {
    draw([highest](int32_t r) { return mono_colour(r, highest); });
  } else if (pal != 0 && rnd == 0) {
    draw([highest, level](int32_t r) { return third_colour(r, highest, level); });
  } else {
    draw([highest](int32_t r) { return any_colour(r, highest); });
  }
}

void synthesis_internal::colour_draws(int16_t *colours, int count, int16_t highest, int16_t level) {
  in_colour_mode(highest, level, [colours, count](auto colour) { draw_each(colours, count, colour); });
}

void synthesis_internal::colour_draws_after(uint32_t state, const int32_t *steps, int count, int16_t *colours,
                                            int16_t highest, int16_t level) {
  in_colour_mode(highest, level, [state, steps, count, colours](auto colour) {
    for (int i = 0; i < count; ++i) {
      colours[i] = colour(random_of_state(random_state_after(state, steps[i])));
    }
  });
}

int16_t level_colour(int16_t y) {
  const auto next_row = static_cast<int16_t>(y + 1);
  // A single-row picture divides as if it had two rows.
  const int16_t last_row = pcx_y == 0 ? int16_t{1} : pcx_y;
  const int32_t span = int32_t{highest_colour()} - 2;
  return truncate16(Extended(next_row) / last_row * span + 1.0);
}

// Draws the strip of row y into strip[0 .. M + 1]. With a tile it holds the
// tile's phases 0, 1, .. M - 1, 0, 1 and takes nothing from the random
// source. Under -dot=N the first row of each band of N rows draws a strip N
// times narrower, (M + 2 + N - 1) / N, and every row of the band shows it
// widened, each of its pixels N times.
void synthesis_internal::draw_strip(int16_t *strip, int16_t y) {
  const int32_t width = strip_width();
  if (pattern_loaded()) {
    for (int32_t i = 0; i < width; ++i) {
      strip[i] = pattern_phase(i);
    }
    return;
  }
  const int16_t highest = highest_colour();
  if (dot <= 1) {
    line_random(strip, static_cast<int16_t>(width), highest, level_colour(y));
    return;
  }
  if (y % dot == 0) {
    line_random(dot_small_strip, static_cast<int16_t>((width + dot - 1) / dot), highest, level_colour(y));
    for (int32_t i = 0; i < width; ++i) {
      dot_band_strip[i] = dot_small_strip[i / dot];
    }
  }
  memcpy(strip, dot_band_strip, static_cast<size_t>(width) * sizeof(int16_t));
}

int16_t three_dim(int16_t *row, int16_t y) {
  const int last = pcx_x;
  draw_strip(target, y);
  if (last >= 0) {
    link_depth_row(row, last, target + far_separation());
    memcpy(row, target, (static_cast<size_t>(last) + 1) * sizeof(int16_t));
  }
  return 0;
}

void line_random(int16_t *strip, int16_t S, int16_t H, int16_t v) {
  if (S < 1 || S > STRIP_CAPACITY) {
    return;
  }
  if (first_strip) {
    first_strip = false;
    for (int i = 0; i < S; ++i) {
      previous_strip[i] = colour_draw(H, v);
    }
  }
  const auto run_bound = static_cast<int16_t>(std::max(S / 30, 2) + 1);
  const int blocks = (run_bound + STRIP_BLOCK - 1) / STRIP_BLOCK;
  int16_t *strip_now = previous_strip == strip_buffers[0] ? strip_buffers[1] : strip_buffers[0];
  int16_t current = previous_strip[0];
  // Run by run; a run that keeps the previous colour draws no colour, and the
  // choice is made without a branch, as is the length of the stores.
  for (int i = 0; i < S;) {
    const uint32_t drawn_state = next_random_state(random_state);
    const bool redraw = previous_strip[i] == current;
    current = redraw ? colour_of(random_of_state(drawn_state), H, v) : previous_strip[i];
    random_state = redraw ? drawn_state : random_state;
    int16_t copies[STRIP_BLOCK];
    std::fill(copies, copies + STRIP_BLOCK, current);
    for (int b = 0; b < blocks; ++b) {
      memcpy(strip_now + i + b * STRIP_BLOCK, copies, sizeof copies);
    }
    i += (int32_t{random_next()} * run_bound) / RANDOM_RANGE + 1;
  }
  memcpy(strip, strip_now, static_cast<size_t>(S) * sizeof(int16_t));
  previous_strip = strip_now;
}

void line3d(int16_t *dest, const int16_t *seps, int16_t n) {
  for (int k = 0; k < n; ++k) {
    dest[k] = dest[k - seps[k]];
  }
}

// ---- Stereogram synthesis ---------------------------------------------------

namespace {

bool colour_count_supported() { return pcxCol == 2 || pcxCol == 4 || pcxCol == 8 || pcxCol == 16 || pcxCol == 256; }

// The random strip and its one-sided linking make the rows, which need
// separations of 1 to M and a strip that fits the previous strip.
bool three_dim_chosen() { return redukt == 0 && ebene == 0 && sym == 0; }

// The symmetric linking makes the rows, whose sweeps need every separation
// at or below M; a column below 1 links nothing, and there is no strip.
bool three_dim_sym_chosen() { return redukt == 0 && ebene == 0 && sym != 0; }

// Records what the refusal is about and returns it.
int16_t refuse(int16_t refusal) {
  int64_t far_at_dpi = 0;
  if (dpi > 0 && !physical_far(settings_scale(), &far_at_dpi)) {
    far_at_dpi = 0;
  }
  synthesis_refusal = SynthesisRefusal{.mindelta = mindelta,
                                       .maxdelta = maxdelta,
                                       .overlap = overlap,
                                       .dpi = dpi,
                                       .eyesep = eyesep,
                                       .least_separation = near_separation(),
                                       .most_separation = far_separation(),
                                       .widest_separation = widest_separation(),
                                       .strip = strip_width(),
                                       .colours = pcxCol,
                                       .far_at_dpi = far_at_dpi,
                                       .fitting_dpi = 0,
                                       .fitting_mindelta = 0,
                                       .fitting_maxdelta = 0};
  if (refusal == THREE_DIM_WIDE) {
    suggest_fitting_scale(&synthesis_refusal);
  }
  return refusal;
}

// Notes the entries of the source palette brighter than its highest colour.
void note_dark_highest_colour() {
  dark_highest_colour = {};
  const auto highest = static_cast<int16_t>(pcxCol - 1);
  int16_t brightest = 0;
  for (int16_t i = 0; i < pcxCol; ++i) {
    if (brightness(pcx_palette, i) > brightness(pcx_palette, highest)) {
      ++dark_highest_colour.entries_brighter;
    }
    if (brightness(pcx_palette, i) > brightness(pcx_palette, brightest)) {
      brightest = i;
    }
  }
  dark_highest_colour.below_colour_0 = brightness(pcx_palette, 0) > brightness(pcx_palette, highest);
  dark_highest_colour.highest = highest;
  dark_highest_colour.brightest = brightest;
  memcpy(dark_highest_colour.highest_rgb, pcx_palette + 3 * highest, 3);
  memcpy(dark_highest_colour.brightest_rgb, pcx_palette + 3 * brightest, 3);
}

}  // namespace

int synthesis_internal::sub_columns() {
  if (!three_dim_sym_chosen() || sub < 2 || sub > SUB_MAX) {
    return 1;
  }
  if (pattern_loaded() && int32_t{std::max<int16_t>(far_separation(), 1)} * sub > PATTERN_PHASES_MAX) {
    return 1;
  }
  return sub;
}

int16_t three_dim_init(void) {
  forget_depth_pieces();
  if (!colour_count_supported()) {
    return refuse(THREE_DIM_NO_COLOURS);
  }
  if (bits == 0) {
    bits = significant_bits(static_cast<int16_t>(pcxCol - 1));
  }
  if (!derive_extremes()) {
    int64_t far = 0;
    const bool far_beyond = dpi > 0 && physical_far(settings_scale(), &far) && !far_fits_16_bits(far);
    return refuse(far_beyond ? THREE_DIM_FAR_BEYOND : THREE_DIM_UNDEFINED);
  }
  if (dpi > 0) {
    const int16_t far = far_separation();
    separations_line = SeparationsLine{true, dpi, far, near_separation(), int32_t{pcx_x} + 1 < 2 * int32_t{far}};
  }
  if (!hump_width_defined(pcxCol)) {
    return refuse(THREE_DIM_NO_HUMPS);
  }
  fill_distance_list();
  const int sub_per_column = sub_columns();
  if (sub_per_column >= 2) {
    fill_sub_distance_list(sub_per_column);
  }
  if (three_dim_chosen()) {
    const int16_t checked = check_separations();
    if (checked != THREE_DIM_READY) {
      return refuse(checked);
    }
    if (!tabulate_depth_sources()) {
      return refuse(THREE_DIM_UNDEFINED);
    }
    cut_depth_pieces();
  }
  if (three_dim_sym_chosen() && widest_separation() > far_separation()) {
    return refuse(THREE_DIM_BEYOND);
  }
  random_seed(seed);
  if (redukt == 0 && ebene == 0) {
    note_dark_highest_colour();
  }
  fill_palette(pcx_palette, pcxCol, pal);
  if (pattern_loaded()) {
    pattern_fit(far_separation(), sub_per_column);
  }
  return THREE_DIM_READY;
}

// ---- Guide marks ---------------------------------------------------------------

namespace {

// Automatic marks are a sixth of the far separation wide, and at least 4
// pixels: large enough to find, small beside the gap between them.
constexpr int16_t GUIDE_SIZE_LEAST = 4;
constexpr int16_t GUIDE_SEPARATION_SHARE = 6;

}  // namespace

float target_dots_per_inch() { return dpi > 0 ? dpi : 0.0F; }

GuideMarks guide_marks(PcxRowFilter filter) {
  if (guide == 0 || (filter != three_dim && filter != three_dim_sym)) {
    return GuideMarks{0, 0};
  }
  const int16_t far = far_separation();
  const int16_t size =
      guide_size >= 1 ? guide_size : std::max(GUIDE_SIZE_LEAST, static_cast<int16_t>(far / GUIDE_SEPARATION_SHARE));
  return GuideMarks{size, far};
}

// ---- Target resolution -------------------------------------------------------

uint16_t target_resolution(void) {
  if (!(dpi > 0)) {
    return 0;
  }
  const float kept = std::min(dpi, static_cast<float>(TARGET_RESOLUTION_MAX));
  return static_cast<uint16_t>(std::max(1.0F, std::round(kept)));
}
