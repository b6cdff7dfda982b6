// Parlax3d: the command line and its settings, the random-dot stereogram
// synthesis, the depth-reduction and test-plane row filters and the background
// generators. command_line.cpp implements the entry, PARLAX3D.cpp the rest.
#pragma once

#include <cstdint>

// ---- Limits ----------------------------------------------------------------

constexpr int DISTANCE_SLOTS = 256;   // separations, one per source colour
constexpr int STRIP_CAPACITY = 1000;  // entries of the previous strip and the paper row
constexpr int TARGET_BYTES = 27280;   // work buffer of the linked row
constexpr int DELTA_ENTRIES = 12400;  // work buffer of the row's separations

// ---- Conversion settings, set by main from the command line ----------------
//
//   setting      initial  set by the option keyword
//   bits         0        "2" -> 1, "4" -> 2, "16" -> 4, "mono" -> 1; 0 is
//                         replaced by the source's bit count in three_dim_init
//   pal          5        "red" 1, "green" 2, "blue" 3, "grey" 4, "rainbow" 5
//   rnd          0        "random" -> 1
//   mono         0        "mono" -> 1
//   compress     1        "nocompress" -> 0
//   redukt       0        "reduce" -> 1 (row filter reduce)
//   ebene        0        "ebene" -> 1 (row filter make_ebene)
//   sym          0        "sym" -> 1 (row filter three_dim_sym)
//   mindelta     10.0     first number of "delta="
//   maxdelta     15.0     second number of "delta="
//   overlap      2.2f     the number of "overlap="
//   dpi          0.0      the number of "dpi=": the target's dots per inch,
//                         which sets the far separation (0 or less: off)
//   eyesep       2.5      the number of "eyesep=": the eyes' distance, inches
//   guide        0        "guide" -> 1, "guide=" -> 1 (guide rows below the picture)
//   guide_size   0        the number of "guide=" when 1 or more; 0: automatic
//   pat_name     null     the text of "pat=": the pattern tile's file name;
//                         with a tile, the stereogram shows its pixels
//   dot          1        the number of "dot=" from 1 to 16: random dots of
//                         dot x dot pixels
//   png_target   0        "png" -> 1: the target is a PNG picture
//   pcx_target   0        "pcx" -> 1: the target is a PCX picture, also for a
//                         source named as a PNG or netpbm picture
//   reduce_bits  -1       no option; set by the first call of reduce
//   sub          1        the number of "sub=" from 1 to SUB_MAX: -sym links in
//                         sub-columns, sub to a column
//   seed         1        the number of "seed=": the seed of the random source
//   steady       0        "steady" -> 1: under -sym each row draws from a seed
//                         of its own and a class takes the colour of its
//                         member nearest the row centre
extern int16_t bits;
extern int16_t pal;
extern int16_t rnd;
extern int16_t mono;
extern int16_t compress;
extern int16_t redukt;
extern int16_t ebene;
extern int16_t sym;
extern float mindelta;
extern float maxdelta;
extern float overlap;
extern float dpi;
extern float eyesep;
extern int16_t guide;
extern int16_t guide_size;
extern const char *pat_name;
extern int16_t dot;
extern int16_t png_target;
extern int16_t pcx_target;
extern int16_t reduce_bits;
extern int16_t sub;
extern uint32_t seed;
extern int16_t steady;

// The most sub-columns to a column that "sub=" takes.
constexpr int SUB_MAX = 8;

// The largest guide_size: the setting is a 16-bit integer.
constexpr int GUIDE_SIZE_MAX = INT16_MAX;
// The largest dot: a band of 16 rows shares its random strip or its results.
constexpr int DOT_MAX = 16;

// ---- Synthesis state, written by three_dim_init ----------------------------

extern int16_t maxdist;                        // separation of brightness 0, in pixels
extern int16_t mindist;                        // separation of the brightest colour
extern int16_t distance_list[DISTANCE_SLOTS];  // separation of each source colour
// Under -sub=N of 2 or more: the separation of each source colour in N-ths of
// a pixel, rounded to the nearest.
extern int32_t sub_distance_list[DISTANCE_SLOTS];

// Work buffers allocated by parlax3d_main: the linked row and its separations.
extern int16_t *target;
extern int16_t *delta;

// ---- Results of three_dim_init -----------------------------------------------

// The refusals are the driver's init refusal codes (PCX_INIT_REFUSAL_FIRST ..
// PCX_INIT_REFUSAL_LAST), apart from 0 and 1 and from the driver's results.
enum ThreeDimStatus : int16_t {
  THREE_DIM_READY = 1,        // the conversion can start
  THREE_DIM_UNDEFINED = 20,   // -delta makes a separation NaN, infinite or too large
  THREE_DIM_NARROW = 21,      // a separation below 1 pixel
  THREE_DIM_WIDE = 22,        // the random strip does not fit the previous strip
  THREE_DIM_NO_COLOURS = 23,  // the source has no colour count (16 bits or more)
  THREE_DIM_NO_HUMPS = 24,    // -overlap makes the hump width NaN, infinite or too large
  THREE_DIM_BEYOND = 25,      // a separation above M, where the range of separations wraps in 16 bits
  THREE_DIM_FAR_BEYOND = 26,  // -dpi= and -eyesep= give a far separation beyond 16 bits
};

// What the last refusal of three_dim_init is about, for its message: the
// settings, and what the synthesis derived from them when it refused. Set by
// three_dim_init whenever it returns anything but THREE_DIM_READY.
struct SynthesisRefusal {
  float mindelta, maxdelta, overlap, dpi, eyesep;
  int16_t least_separation, most_separation;
  int16_t widest_separation;  // the largest separation of a source colour
  int32_t strip;              // the random strip's width
  int16_t colours;            // the source's colour count
  int64_t far_at_dpi;         // with a dpi, the far separation before it is kept to 16 bits; else 0
  // For a strip too wide, settings with which the picture converts: a dpi
  // for -dpi=, and for a run without -dpi= a -delta=min,max that gives about
  // the same separations; 0 where none fits.
  float fitting_dpi, fitting_mindelta, fitting_maxdelta;
};
extern SynthesisRefusal synthesis_refusal;

// What three_dim_init found in the source palette before regenerating it,
// which keeps the first and the last entry: a highest colour darker than
// another entry gives the stereogram's dots in that colour a dark shade where
// the grey ramp has white. Set by three_dim_init for three_dim and
// three_dim_sym; entries_brighter 0 when the highest colour is the brightest.
struct DarkHighestColour {
  int16_t entries_brighter;  // entries brighter than the highest colour
  bool below_colour_0;       // colour 0 is one of them
  int16_t highest;           // the highest colour, pcxCol - 1
  int16_t brightest;         // the brightest entry, the first of equals
  uint8_t highest_rgb[3], brightest_rgb[3];
};
extern DarkHighestColour dark_highest_colour;

// ---- Entry -----------------------------------------------------------------

// The separations that -dpi= gives, which the command line prints after the
// conversion with print_separations. Set by three_dim_init once the
// separations are derived (given stays false without -dpi=); cleared by
// parlax3d_reset.
struct SeparationsLine {
  bool given;
  float dots_per_inch;
  int16_t far, near;
  bool narrower_than_the_eyes;
};
extern SeparationsLine separations_line;

// Runs the program on a command line; returns the exit status.
int parlax3d_main(int argc, char **argv);
// Prints the separations of line when given, on the line the progress line
// leaves open, and ends that line: "Separations at <dpi> dpi: far <far>, near
// <near> pixels, <levels> depth levels", followed by a note when the picture is
// narrower than the eye separation (two far separations); prints nothing
// otherwise.
void print_separations(const SeparationsLine &line);

// ---- Random source -----------------------------------------------------------

// Sets the state of the program's one random source.
void random_seed(uint32_t state);
// Returns the next number of the random source, 0 to 32767.
int16_t random_next(void);
// Returns a draw below k: (k x r) / 32768 with the next random number r.
int16_t random_below(int16_t k);
// Returns one colour draw of the random strip: 0, v or H, only 0 or H with
// mono, or any of 0 .. H with random; takes one number of the random source.
int16_t colour_draw(int16_t H, int16_t v);
// Returns the colour that the random number r (0 to 32767) draws, as colour_draw.
int16_t colour_of_random(int16_t r, int16_t H, int16_t v);
// Returns z mixed so that every bit of it moves about half of the result's bits.
uint32_t mix(uint32_t z);
// Returns the seed of row y under -steady: mix(mix(seed) XOR (y + 1)).
uint32_t row_seed(int16_t y);
// The most requests that random_state_after jumps over.
constexpr int32_t RANDOM_JUMP_MAX = 12400;
// Returns the state of the random source steps requests (0 to
// RANDOM_JUMP_MAX) after the state given, without changing the source.
uint32_t random_state_after(uint32_t state, int32_t steps);
// Returns the number that a request which leaves the random source at the
// state given returns: bits 16 to 30 of that state.
int16_t random_result_of(uint32_t state);

// ---- Stereogram synthesis ----------------------------------------------------

// Init hook: fills bits, derives the separations, seeds the random source and
// regenerates the palette through pcx_palette. Returns THREE_DIM_READY, or a
// refusal when the settings and the picture define no stereogram.
int16_t three_dim_init(void);
// Row filter: turns a row of depth colours into a row of stereogram colours. Returns 0.
int16_t three_dim(int16_t *row, int16_t y);
// Returns the level colour of row y: the middle colour of the random strip.
int16_t level_colour(int16_t y);
// Row filter: makes a row of stereogram colours by symmetric linking, each
// depth column joining the two columns its eyes see, unless a nearer column
// hides it from one of them. Returns 0.
int16_t three_dim_sym(int16_t *row, int16_t y);
// Makes row y as three_dim_sym would, in bytes: reads the depth colours
// depth[0 .. pcx_x] and writes the stereogram colours to out[0 .. pcx_x].
void three_dim_sym_bytes(const uint8_t *depth, uint8_t *out, int16_t y);
// Fills strip[0 .. S-1] with runs of colours up to H, using level colour v.
void line_random(int16_t *strip, int16_t S, int16_t H, int16_t v);
// Links dest[k] = dest[k - seps[k]] for k from 0 to n - 1.
void line3d(int16_t *dest, const int16_t *seps, int16_t n);
// Rewrites palette entries 1 .. count - 2 in colour scheme 'scheme'.
void fill_palette(uint8_t *palette, int16_t count, int16_t scheme);
// Returns the rainbow intensity (0 to 255) of entry i for a hump at centre of width w.
int16_t cdist(int16_t i, int16_t centre, int16_t w);

// ---- Row filters -------------------------------------------------------------

// Row filter: drops the low bits of every pixel to fit the target's bits. Returns 0.
int16_t reduce(int16_t *row, int16_t y);
// Row filter: writes the test plane's value of row y into every pixel. Returns 0.
int16_t make_ebene(int16_t *row, int16_t y);

// ---- Background generators -------------------------------------------------

// Fills buffer[0 .. count-1] with the next row of a smooth random texture in
// colours 0 .. maxcolour; a count outside 2 .. 1000 writes nothing.
void line_paper(int16_t *buffer, int16_t count, int16_t maxcolour);
// Fills buffer[0 .. count-1] with sparse dots of colour on colour 0.
void line_random_mono(int16_t *buffer, int16_t count, int16_t colour);
// Returns how often (x, y) can be squared before its squared distance from 0
// reaches 4, at most limit.
int16_t mandelbrot(double x, double y, int16_t limit);

// Returns the synthesis and the settings to their state at program start.
void parlax3d_reset(void);
