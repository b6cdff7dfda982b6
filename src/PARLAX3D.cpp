#include "PARLAX3D.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "3D_PCX.h"
#include "byte_rows.h"
#include "extended.h"
#include "foreign_pictures.h"
#include "pcx_kernels.h"

// The driver stops on exactly these results of the init hook.
static_assert(THREE_DIM_UNDEFINED == PCX_INIT_REFUSAL_FIRST && THREE_DIM_NO_HUMPS == PCX_INIT_REFUSAL_LAST,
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
constexpr float initial_mindelta = 10.0F;
constexpr float initial_maxdelta = 15.0F;
constexpr float initial_overlap = 2.2F;
constexpr int16_t initial_reduce_bits = -1;

}  // namespace

int16_t bits = initial_bits;
int16_t pal = initial_pal;
int16_t rnd = initial_rnd;
int16_t mono = initial_mono;
int16_t compress = initial_compress;
int16_t redukt = initial_redukt;
int16_t ebene = initial_ebene;
float mindelta = initial_mindelta;
float maxdelta = initial_maxdelta;
float overlap = initial_overlap;
int16_t reduce_bits = initial_reduce_bits;

int16_t maxdist = 0;
int16_t mindist = 0;
int16_t distance_list[DISTANCE_SLOTS];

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

// For each column of the prepared depth row, the source column whose depth it
// holds, or -1 where it holds depth 0. Shrinking moves column x to column
// trunc(x / (1 + maxdelta / 100)) and drops a column that would land past the
// row; shifting reads column trunc(x + maxdelta / 2), or 0 outside the row.
// Both work in place from the left, and the table holds their composition.
int16_t depth_source[PCX_ROW_CAPACITY];

// The depth row behind a 0, so that depth_source + 1 indexes it without a test.
int16_t padded_depth_row[PCX_ROW_CAPACITY + 1];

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

// The texture row of line_paper and whether its walk is still to be laid.
int16_t paper_row[STRIP_CAPACITY];
bool paper_first = true;

// What the last refusal of three_dim_init is about, for its message: the
// settings, and what the synthesis derived from them when it refused.
struct SynthesisRefusal {
  float mindelta, maxdelta, overlap;
  int16_t least_separation, most_separation;
  int32_t strip;    // the random strip's width
  int16_t colours;  // the source's colour count
};
SynthesisRefusal synthesis_refusal;

}  // namespace

// Returns every setting and the synthesis's state to their initial values.
void parlax3d_reset(void) {
  bits = initial_bits;
  pal = initial_pal;
  rnd = initial_rnd;
  mono = initial_mono;
  compress = initial_compress;
  redukt = initial_redukt;
  ebene = initial_ebene;
  mindelta = initial_mindelta;
  maxdelta = initial_maxdelta;
  overlap = initial_overlap;
  reduce_bits = initial_reduce_bits;
  maxdist = 0;
  mindist = 0;
  memset(distance_list, 0, sizeof distance_list);
  memset(strip_buffers, 0, sizeof strip_buffers);
  previous_strip = strip_buffers[0];
  first_strip = true;
  depth_piece_count = -1;
  memset(paper_row, 0, sizeof paper_row);
  paper_first = true;
  random_state = 1;
  synthesis_refusal = {};
}

// ---- Command line ------------------------------------------------------------

namespace {

int lower_ascii(unsigned char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; }

// Whether two characters are the same, the letters a to z in either case.
bool same_letter(char a, char b) {
  return lower_ascii(static_cast<unsigned char>(a)) == lower_ascii(static_cast<unsigned char>(b));
}

// Compares two whole texts, the letters a to z in either case.
bool same_text(const char *a, const char *b) {
  for (size_t i = 0; same_letter(a[i], b[i]); ++i) {
    if (a[i] == '\0') {
      return true;
    }
  }
  return false;
}

// Whether text begins with prefix, the letters a to z in either case.
bool starts_with_text(const char *text, const char *prefix) {
  for (size_t i = 0; prefix[i] != '\0'; ++i) {
    if (!same_letter(text[i], prefix[i])) {
      return false;
    }
  }
  return true;
}

struct OptionRow {
  const char *keyword;
  bool takes_value;                  // the keyword is followed by a value, else it is the whole option text
  void (*apply)(const char *value);  // value: the text after the keyword
};

// Every option is tested against every row, in this order.
const OptionRow option_table[] = {
    {"mono", false, [](const char *) { mono = 1; }},
    {"ebene", false, [](const char *) { ebene = 1; }},
    {"mono", false, [](const char *) { bits = 1; }},
    {"2", false, [](const char *) { bits = 1; }},
    {"4", false, [](const char *) { bits = 2; }},
    {"16", false, [](const char *) { bits = 4; }},
    {"delta=", true, [](const char *value) { (void)sscanf(value, "%f,%f", &mindelta, &maxdelta); }},
    {"overlap=", true, [](const char *value) { (void)sscanf(value, "%f", &overlap); }},
    {"reduce", false, [](const char *) { redukt = 1; }},
    {"rainbow", false, [](const char *) { pal = 5; }},
    {"red", false, [](const char *) { pal = 1; }},
    {"green", false, [](const char *) { pal = 2; }},
    {"blue", false, [](const char *) { pal = 3; }},
    {"grey", false, [](const char *) { pal = 4; }},
    {"random", false, [](const char *) { rnd = 1; }},
    {"nocompress", false, [](const char *) { compress = 0; }},
};

void apply_option(const char *text) {
  for (const OptionRow &row : option_table) {
    if (row.takes_value ? starts_with_text(text, row.keyword) : same_text(text, row.keyword)) {
      row.apply(text + strlen(row.keyword));
    }
  }
}

const char *const usage_text[] = {
    "\nParlax3d - Version 1.0",
    "\n======================\n",
    "This program converts PCX-Pictures to 3d-Pictures. The brightness of objects \n",
    "in the source-picture determines the distance in which they appear to be in \n",
    "the resulting picture. The 3d-Effect becomes apparent, if you try to look\n",
    "'through' the monitor.\n\n",
    "Syntax : Parlax3d <source> <target> <options>\n",
    "Options: -2              (create black/white picture\n",
    "                          useful for printing pictures)\n",
    "         -4              (create picture with  4 colors)\n",
    "         -16             (create picture with 16 colors)\n",
    "         -red            (create picture with red colors)\n",
    "         -green          (create picture with green colors)\n",
    "         -blue           (create picture with blue colors)\n",
    "         -grey           (create grey-shaded picture)\n",
    "         -rainbow        (create picture using rainbow-colors)\n",
    "         -random         (use colors by random)\n",
    "         -delta=min,max  (change distance of objects:\n",
    "                          5 <= min,max <= 20, default=10,15\n",
    "                          min<max : light objects in front of pic.\n",
    "                          max<min : dark  objects in front of pic.)\n",
};

void print_usage() {
  for (const char *text : usage_text) {
    fputs(text, stdout);
  }
}

// The source name: a "." may only introduce the extension "pcx", in any case,
// which becomes ".pcx". False when the name has any other ".".
bool derive_source_name(const char *argument, std::string *name) {
  const char *dot = strchr(argument, '.');
  if (dot != nullptr && !same_text(dot + 1, "pcx")) {
    return false;
  }
  *name = std::string(argument, dot != nullptr ? static_cast<size_t>(dot - argument) : strlen(argument)) + ".pcx";
  return true;
}

std::string before_first_dot(const char *argument) {
  const char *dot = strchr(argument, '.');
  return std::string(argument, dot != nullptr ? static_cast<size_t>(dot - argument) : strlen(argument));
}

// The target name: the second name without its extension, or the first name
// cut to six characters followed by "3d"; both end in ".pcx".
std::string derive_target_name(const char *first, const char *second) {
  if (second != nullptr) {
    return before_first_dot(second) + ".pcx";
  }
  constexpr size_t kept_characters = 6;
  return before_first_dot(first).substr(0, kept_characters) + "3d.pcx";
}

bool same_file(const std::string &a, const std::string &b) {
  if (a == b) {
    return true;
  }
  struct stat first;
  struct stat second;
  return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

// Moves the target away from the source: "temp3d.pcx", or "temp.pcx" when the
// target already is "temp3d.pcx". False when both names still meet.
bool guard_same_name(const std::string &source, std::string *target_name) {
  constexpr int attempts = 2;
  for (int i = 0; i < attempts && same_file(source, *target_name); ++i) {
    *target_name = *target_name == "temp3d.pcx" ? "temp.pcx" : "temp3d.pcx";
  }
  return !same_file(source, *target_name);
}

// ---- Messages ------------------------------------------------------------------

const char *plural(int count) { return count == 1 ? "" : "s"; }

// The message of an unsuccessful conversion, formatted from the driver's
// refusal record and, for a refusal of the init hook, the synthesis's.
void print_refusal(const PcxRefusal &refusal, const SynthesisRefusal &synthesis, const std::string &source,
                   const std::string &target_name) {
  const char *src = source.c_str();
  const PcxHeader &h = refusal.header;
  const int32_t width = pcx_width(&h);
  // The header fields as the file stores them, unsigned.
  const int bits_per_pixel = static_cast<uint8_t>(h.bits_per_pixel);
  const int planes = static_cast<uint8_t>(h.nplanes);
  const int line_bytes = static_cast<uint16_t>(h.bytes_per_line);
  if (is_foreign_file(refusal.result, &h)) {
    fputs(foreign_file_message(&h, source).c_str(), stdout);
    return;
  }
  switch (refusal.result) {
    case PCX_READ_FAILED: printf("Sorry, I can't read '%s': it ends inside its scan lines\n", src); break;
    case PCX_WRITE_FAILED: printf("Sorry, I can't write '%s'\n", target_name.c_str()); break;
    case PCX_OUT_OF_MEMORY: printf("Sorry, there is not enough memory to convert '%s'\n", src); break;
    case PCX_NOT_A_FILE: printf("Sorry, '%s' is not a file that I can read\n", src); break;
    case PCX_SHORT_HEADER:
      printf("Sorry, '%s' is not a PCX picture: it holds fewer than %d header bytes\n", src, PCX_HEADER_SIZE);
      break;
    case PCX_BAD_PLANES:
    case PCX_BAD_DEPTH:
      printf(
          "Sorry, '%s' has %d bit%s per pixel in %d plane%s; I can read 8 bits in 1, 3 or 4 planes, 2 or 4 bits in 1 "
          "plane, or 1 bit in 1 to %d planes\n",
          src, bits_per_pixel, plural(bits_per_pixel), planes, plural(planes), PCX_PLANE_SLOTS);
      break;
    case PCX_BAD_WIDTH:
      printf("Sorry, '%s' is %d pixels wide (xmin %d, xmax %d); I can read 1 to %d\n", src, width, h.xmin, h.xmax,
             PCX_ROW_CAPACITY);
      break;
    case PCX_BAD_COLUMNS:
      printf("Sorry, '%s' ends at column %d (xmax); I can read up to column %d\n", src, h.xmax, PCX_ROW_CAPACITY - 1);
      break;
    case PCX_SHORT_LINES:
      printf("Sorry, '%s' has %d byte%s per plane line (bytes_per_line); its rows of %d pixels need %d to %d\n", src,
             line_bytes, plural(line_bytes), width, pcx_line_bytes_to_convert(&h), PCX_LINE_BYTES_MAX);
      break;
    case PCX_NO_TRAILER: printf("Sorry, '%s' has 256 colours but is too short to hold its palette\n", src); break;
    case THREE_DIM_UNDEFINED:
      printf("Sorry, the setting -delta=%g,%g defines no separations for '%s'\n", synthesis.mindelta,
             synthesis.maxdelta, src);
      break;
    case THREE_DIM_NO_HUMPS:
      printf("Sorry, the setting -overlap=%g defines no width for the colour humps of '%s'\n", synthesis.overlap, src);
      break;
    case THREE_DIM_NARROW:
      printf(
          "Sorry, '%s' is %d pixels wide, which gives separations of %d to %d pixels with -delta=%g,%g; each must be "
          "at least 1\n",
          src, width, synthesis.least_separation, synthesis.most_separation, synthesis.mindelta, synthesis.maxdelta);
      break;
    case THREE_DIM_WIDE:
      printf(
          "Sorry, '%s' is %d pixels wide, which needs a random strip of %d pixels with -delta=%g,%g; at most %d "
          "fit\n",
          src, width, synthesis.strip, synthesis.mindelta, synthesis.maxdelta, STRIP_CAPACITY);
      break;
    case THREE_DIM_NO_COLOURS:
      printf("Sorry, '%s' has %d colours; I can convert 2, 4, 8, 16 or 256\n", src, synthesis.colours);
      break;
    default: printf("Sorry, I can't convert '%s'\n", src); break;
  }
}

bool allocate_work_buffers() {
  if (target == nullptr) {
    target = static_cast<int16_t *>(calloc(TARGET_BYTES / sizeof(int16_t), sizeof(int16_t)));
  }
  if (delta == nullptr) {
    delta = static_cast<int16_t *>(calloc(DELTA_ENTRIES, sizeof(int16_t)));
  }
  return target != nullptr && delta != nullptr;
}

PcxRowFilter chosen_filter() {
  if (redukt != 0) {
    return reduce;
  }
  return ebene != 0 ? make_ebene : three_dim;
}

}  // namespace

// ---- Entry -----------------------------------------------------------------

int parlax3d_main(int argc, char **argv) {
  parlax3d_reset();
  pcx_reset();
  if (!allocate_work_buffers()) {
    printf("Sorry, there is not enough memory to start\n");
    return 1;
  }
  const char *names[2] = {nullptr, nullptr};
  int name_count = 0;
  for (int i = 1; i < argc; ++i) {
    const char *argument = argv[i];
    if (argument[0] == '-' || argument[0] == '/') {
      apply_option(argument + 1);
    } else if (name_count < 2) {
      names[name_count++] = argument;
    }
  }
  if (name_count == 0) {
    print_usage();
    return 0;
  }
  std::string source;
  if (!derive_source_name(names[0], &source)) {
    printf("Sorry, I can only handle pcx-files!\n");
    return 1;
  }
  std::string target_name = derive_target_name(names[0], names[1]);
  if (!guard_same_name(source, &target_name)) {
    printf("Sorry, the target '%s' is the source '%s' itself\n", target_name.c_str(), source.c_str());
    return 1;
  }
  printf("PARLAX3d is converting '%s' to 3d-picture '%s'...\n ", source.c_str(), target_name.c_str());
  const int16_t result = pcx_dowith_rows(source.c_str(), target_name.c_str(), bits, chosen_filter(), three_dim_init);
  if (result != PCX_OK) {
    print_refusal(pcx_refusal, synthesis_refusal, source, target_name);
    return 1;
  }
  printf("\n");
  return 0;
}

namespace {

// ---- Numbers -----------------------------------------------------------------

// The low 16 bits of an integer, as a signed 16-bit value.
int16_t low16(int64_t value) { return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint64_t>(value))); }

// Truncates a real known to be finite and small to its low 16 bits (0 otherwise).
int16_t truncate16(Extended value) {
  int64_t whole = 0;
  return value.truncate(&whole) ? low16(whole) : 0;
}

// The number of right shifts that bring a 16-bit value to 0.
int16_t significant_bits(int16_t value) {
  auto rest = static_cast<uint16_t>(value);
  int16_t count = 0;
  for (; rest != 0; rest = static_cast<uint16_t>(rest >> 1)) {
    ++count;
  }
  return count;
}

bool stereogram_chosen() { return redukt == 0 && ebene == 0; }

int16_t margin() { return std::max(maxdist, mindist); }

int32_t strip_width() { return int32_t{margin()} + 2; }

// ---- Depth scale -------------------------------------------------------------

int brightness(const uint8_t *palette, int i) { return palette[3 * i] + palette[3 * i + 1] + palette[3 * i + 2]; }

void fill_distance_list() {
  int brightest = 0;
  for (int i = 0; i < pcxCol; ++i) {
    brightest = std::max(brightest, brightness(pcx_palette, i));
  }
  const auto range = static_cast<int16_t>(maxdist - mindist);
  // Colours beyond the count get separation 0, which the linking reads as
  // "keep the pixel", whatever an earlier picture left there.
  std::fill(distance_list, distance_list + DISTANCE_SLOTS, int16_t{0});
  for (int i = 0; i < pcxCol; ++i) {
    if (brightest == 0) {
      distance_list[i] = maxdist;
      continue;
    }
    const float f = (Extended(brightness(pcx_palette, i)) / brightest).to_float();
    const float g = (Extended(range) * f).to_float();
    distance_list[i] = truncate16(Extended(maxdist) - g);
  }
}

// Derives maxdist and mindist; false when a setting leaves them undefined.
bool derive_extremes() {
  int64_t whole = 0;
  if (!(Extended(pcx_x) * (Extended(maxdelta) / 100.0)).truncate(&whole)) {
    return false;
  }
  maxdist = low16(whole);
  const Extended ratio = Extended(mindelta) / maxdelta;
  if (!(Extended(maxdist) * ratio).truncate(&whole)) {
    return false;
  }
  mindist = low16(whole);
  return true;
}

bool hump_width_defined(int16_t count) {
  int64_t whole = 0;
  return (Extended(count) / overlap).truncate(&whole);
}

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

// Cuts the linked columns 0 .. pcx_x - margin into depth_pieces; leaves
// depth_piece_count at -1 when they need more than the slots.
void cut_depth_pieces() {
  depth_piece_count = -1;
  const int last = pcx_x - margin();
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

// Refuses settings and pictures that give separations the linking cannot use.
int16_t check_separations() {
  for (int i = 0; i < pcxCol; ++i) {
    if (distance_list[i] < 1) {
      return THREE_DIM_NARROW;
    }
  }
  if (strip_width() > STRIP_CAPACITY) {
    return THREE_DIM_WIDE;
  }
  return THREE_DIM_READY;
}

bool colour_count_supported() { return pcxCol == 2 || pcxCol == 4 || pcxCol == 8 || pcxCol == 16 || pcxCol == 256; }

// ---- Stereogram rows ---------------------------------------------------------

uint32_t next_random_state(uint32_t state) { return state * 22695477U + 1U; }

// The results of the random source lie in 0 .. RANDOM_RANGE - 1: bits 16 to 30
// of the state.
constexpr int32_t RANDOM_RANGE = 32768;

int32_t random_of_state(uint32_t state) { return static_cast<int32_t>((state >> 16) & (RANDOM_RANGE - 1)); }

// The colour that random number r draws.
int16_t colour_of(int32_t r, int16_t highest, int16_t level) {
  if (mono != 0) {
    return static_cast<int16_t>(((2 * r) / RANDOM_RANGE) * highest);
  }
  if (pal != 0 && rnd == 0) {
    const int16_t thirds[3] = {0, level, highest};
    return thirds[(3 * r) / RANDOM_RANGE];
  }
  return static_cast<int16_t>((r * (int32_t{highest} + 1)) / RANDOM_RANGE);
}

int16_t colour_draw(int16_t highest, int16_t level) { return colour_of(random_next(), highest, level); }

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

// ---- Byte rows -----------------------------------------------------------------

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
    const int run_end = pcx_kernels::chosen::run_end(depth, x, last_source + 1);
    const int next = piece_columns[piece.table + run_end - piece.source];
    linker->add(k, next, distance_list[depth[x]]);
    k = next;
  }
}

// ---- Palette -----------------------------------------------------------------

int32_t tint_value(int32_t ramp) {
  const Extended tint = Extended(ramp - 128) * 1.7;
  return tint > 0 ? static_cast<int32_t>(truncate16(tint)) : 0;
}

void set_entry(uint8_t *palette, int32_t i, int32_t red, int32_t green, int32_t blue) {
  palette[3 * i] = static_cast<uint8_t>(red & 0xFF);
  palette[3 * i + 1] = static_cast<uint8_t>(green & 0xFF);
  palette[3 * i + 2] = static_cast<uint8_t>(blue & 0xFF);
}

// Records what the refusal is about and returns it.
int16_t refuse(int16_t refusal) {
  synthesis_refusal =
      SynthesisRefusal{mindelta, maxdelta, overlap, std::min(mindist, maxdist), margin(), strip_width(), pcxCol};
  return refusal;
}

}  // namespace

// ---- Random source -----------------------------------------------------------

void random_seed(uint32_t seed) { random_state = seed; }

int16_t random_next(void) {
  random_state = next_random_state(random_state);
  return static_cast<int16_t>(random_of_state(random_state));
}

int16_t random_below(int16_t k) { return static_cast<int16_t>((int32_t{k} * random_next()) / RANDOM_RANGE); }

// ---- Stereogram synthesis ----------------------------------------------------

int16_t three_dim_init(void) {
  depth_piece_count = -1;
  if (!colour_count_supported()) {
    return refuse(THREE_DIM_NO_COLOURS);
  }
  if (bits == 0) {
    bits = significant_bits(static_cast<int16_t>(pcxCol - 1));
  }
  if (!derive_extremes()) {
    return refuse(THREE_DIM_UNDEFINED);
  }
  if (!hump_width_defined(pcxCol)) {
    return refuse(THREE_DIM_NO_HUMPS);
  }
  fill_distance_list();
  if (stereogram_chosen()) {
    const int16_t checked = check_separations();
    if (checked != THREE_DIM_READY) {
      return refuse(checked);
    }
    if (!tabulate_depth_sources()) {
      return refuse(THREE_DIM_UNDEFINED);
    }
    cut_depth_pieces();
  }
  random_seed(1);
  fill_palette(pcx_palette, pcxCol, pal);
  return THREE_DIM_READY;
}

int16_t level_colour(int16_t y) {
  const auto next_row = static_cast<int16_t>(y + 1);
  // A single-row picture divides as if it had two rows.
  const int16_t last_row = pcx_y == 0 ? int16_t{1} : pcx_y;
  const int32_t span = (int32_t{1} << bits) - 3;
  return truncate16(Extended(next_row) / last_row * span + 1.0);
}

int16_t three_dim(int16_t *row, int16_t y) {
  const int last = pcx_x;
  const auto highest = static_cast<int16_t>((1 << bits) - 1);
  line_random(target, static_cast<int16_t>(strip_width()), highest, level_colour(y));
  if (last >= 0) {
    link_depth_row(row, last, target + margin());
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

bool three_dim_bytes_ready(PcxRowFilter filter) { return filter == three_dim && depth_piece_count >= 0; }

void three_dim_bytes(const uint8_t *depth, uint8_t *out, int16_t y) {
  const int16_t m = margin();
  const auto highest = static_cast<int16_t>((1 << bits) - 1);
  line_random(byte_row_strip, static_cast<int16_t>(strip_width()), highest, level_colour(y));
  pcx_kernels::chosen::low_bytes(byte_row_strip, out, std::min<int>(m, pcx_x + 1));
  SpanLinker linker{out + m};
  for (int p = 0; p < depth_piece_count; ++p) {
    const DepthPiece &piece = depth_pieces[p];
    if (piece.source < 0) {
      linker.add(piece.first, piece.last + 1, distance_list[0]);
    } else {
      link_rising_piece(piece, depth, &linker);
    }
  }
  linker.finish();
}

void line3d(int16_t *dest, const int16_t *seps, int16_t n) {
  for (int k = 0; k < n; ++k) {
    dest[k] = dest[k - seps[k]];
  }
}

void fill_palette(uint8_t *palette, int16_t count, int16_t scheme) {
  const auto c1 = static_cast<int16_t>(count / 6);
  const auto c2 = static_cast<int16_t>(count / 3 + c1);
  const auto c3 = static_cast<int16_t>((2 * count) / 3 + c1);
  const int16_t w = truncate16(Extended(count) / overlap);
  for (int32_t i = 1; i <= count - 2; ++i) {
    const int32_t a = (255 * i) / (count - 1);
    const int32_t c = std::min(2 * a + 5, int32_t{255});
    const int32_t e = tint_value(a);
    switch (scheme) {
      case 1: set_entry(palette, i, c, e, e); break;
      case 2: set_entry(palette, i, e, c, e); break;
      case 3: set_entry(palette, i, e, e, c); break;
      case 4: set_entry(palette, i, a, a, a); break;
      case 5: {
        const auto entry = static_cast<int16_t>(i);
        set_entry(palette, i, cdist(entry, c1, w), cdist(entry, c2, w), cdist(entry, c3, w));
        break;
      }
      default: break;
    }
  }
}

int16_t cdist(int16_t i, int16_t centre, int16_t w) {
  auto d = static_cast<int16_t>(std::abs(centre - i));
  if (256 - d <= d) {
    d = static_cast<int16_t>(256 - d);
  }
  if (d > w) {
    return 0;
  }
  if (d <= w / 3) {
    return 255;
  }
  return truncate16(Extended(w - d) * 3.0 / 2.0 / w * 255.0);
}

// ---- Row filters -------------------------------------------------------------

int16_t reduce(int16_t *row, int16_t /*y*/) {
  if (reduce_bits == -1) {
    reduce_bits = static_cast<int16_t>(significant_bits(static_cast<int16_t>(pcxCol - 1)) - bits);
  }
  // A target of more bits than the source keeps the values, which still
  // index its colours; a shift of 15 or more clears every value.
  if (reduce_bits <= 0) {
    return 0;
  }
  const int shift = std::min<int>(reduce_bits, 15);
  for (int x = 0; x <= pcx_x; ++x) {
    row[x] = static_cast<int16_t>(row[x] >> shift);
  }
  return 0;
}

int16_t make_ebene(int16_t *row, int16_t y) {
  int16_t value = 0;
  if (pcx_y == 0) {
    // A single row is the last row.
    value = static_cast<int16_t>(pcxCol - 1);
  } else if (y >= pcx_y / 3) {
    const Extended rise = (Extended(y) / pcx_y - 1.0 / 3.0) * (pcxCol - 1) * 3.0 / 2.0;
    const float stored = rise.to_float();
    value = stored < 0 ? int16_t{0} : truncate16(stored);
  }
  for (int x = 0; x <= pcx_x; ++x) {
    row[x] = value;
  }
  return 0;
}

// ---- Background generators -------------------------------------------------

namespace {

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
