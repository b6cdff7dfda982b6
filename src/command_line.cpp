// The entry of PARLAX3D.h: parlax3d_main, which reads the command line into
// the settings, derives the source and target names, runs the conversion
// through pcx_dowith_rows and prints its messages.
//
// Sections, in order: the command line (option keywords in either case, the
// option table, the usage text, the source and target names and the guard that
// keeps them apart), the messages (the separations that -dpi= gives, and
// those of an unsuccessful conversion), and the entry (the work buffers, the
// row filter the settings choose, parlax3d_main).
//
// State: whether the line after the progress line has been ended, which
// parlax3d_main clears at its start. parlax3d_main starts every run from the
// settings and the codec at program start (parlax3d_reset, pcx_reset) and
// allocates the synthesis's work buffers target and delta once per process.
#include "PARLAX3D.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "3D_PCX.h"
#include "colour_rows.h"
#include "foreign_pictures.h"
#include "pattern_tile.h"
#include "picture_io.h"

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

// "guide=": guide_size from a whole number of 1 or more, as "%d" reads it
// (and without its undefined overflow), kept to the 16 bits it has.
void read_guide_size(const char *value) {
  guide = 1;
  char *end = nullptr;
  const long size = strtol(value, &end, 10);
  if (end != value && size >= 1) {
    guide_size = static_cast<int16_t>(std::min<long>(size, GUIDE_SIZE_MAX));
  }
}

// The text of the last "pat=", which pat_name points to.
std::string pattern_text;

// "pat=": the tile's file name as given; an empty text leaves it.
void read_pattern_name(const char *value) {
  if (value[0] != '\0') {
    pattern_text = value;
    pat_name = pattern_text.c_str();
  }
}

// "dot=": dot from a whole number of 1 to DOT_MAX, as "%d" reads it (and
// without its undefined overflow); any other text leaves it.
void read_dot_size(const char *value) {
  char *end = nullptr;
  const long size = strtol(value, &end, 10);
  if (end != value && size >= 1 && size <= DOT_MAX) {
    dot = static_cast<int16_t>(size);
  }
}

// "seed=": blanks, an optional sign and at least one digit; the digits taken
// up to the first other character, modulo 2^32, and negated after a "-".
// Anything else leaves seed as it is.
void read_seed(const char *value) {
  const char *at = value;
  while (*at == ' ' || (*at >= '\t' && *at <= '\r')) {
    ++at;
  }
  const bool negative = *at == '-';
  if (*at == '+' || *at == '-') {
    ++at;
  }
  if (*at < '0' || *at > '9') {
    return;
  }
  uint32_t number = 0;
  for (; *at >= '0' && *at <= '9'; ++at) {
    number = number * 10U + static_cast<uint32_t>(*at - '0');
  }
  seed = negative ? 0U - number : number;
}

// "sub=": sub from a whole number of 1 to SUB_MAX, as "%d" reads it (and
// without its undefined overflow); anything else leaves it.
void read_sub(const char *value) {
  char *end = nullptr;
  const long number = strtol(value, &end, 10);
  if (end != value && number >= 1 && number <= SUB_MAX) {
    sub = static_cast<int16_t>(number);
  }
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
    {"sym", false, [](const char *) { sym = 1; }},
    {"dpi=", true, [](const char *value) { (void)sscanf(value, "%f", &dpi); }},
    {"eyesep=", true, [](const char *value) { (void)sscanf(value, "%f", &eyesep); }},
    {"guide", false, [](const char *) { guide = 1; }},
    {"guide=", true, read_guide_size},
    {"pat=", true, read_pattern_name},
    {"dot=", true, read_dot_size},
    {"seed=", true, read_seed},
    {"steady", false, [](const char *) { steady = 1; }},
    {"png", false, [](const char *) { png_target = 1; }},
    {"pcx", false, [](const char *) { pcx_target = 1; }},
    {"sub=", true, read_sub},
};

// Applies every row that the option text matches; false when none does.
bool apply_option(const char *text) {
  bool matched = false;
  for (const OptionRow &row : option_table) {
    if (row.takes_value ? starts_with_text(text, row.keyword) : same_text(text, row.keyword)) {
      row.apply(text + strlen(row.keyword));
      matched = true;
    }
  }
  return matched;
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

// The keywords added to the option table, one line each, which standard
// error lists after the usage text.
const char *const extension_keywords[] = {
    "         -sym            (symmetric linking: no echoes, objects in place)\n",
    "         -dpi=N          (size the depth for a screen or print of N dpi)\n",
    "         -eyesep=N       (eye distance in inches for -dpi=, default 2.5)\n",
    "         -guide          (guide marks below the picture, for the eyes)\n",
    "         -guide=N        (guide marks of N pixels)\n",
    "         -pat=FILE       (paint with the picture FILE instead of dots)\n",
    "         -dot=N          (random dots of N x N pixels, 1 to 16)\n",
    "         -seed=N         (another random pattern, default 1)\n",
    "         -steady         (with -sym: steady dots from frame to frame)\n",
    "         -sub=N          (with -sym: depth in N-ths of a pixel, 2 to 8)\n",
    "         -png            (a PNG target)\n",
    "         -pcx            (a PCX target also for a PNG or netpbm source)\n",
};

void print_usage() {
  for (const char *text : usage_text) {
    fputs(text, stdout);
  }
  fflush(stdout);
  fputs("Extensions:\n", stderr);
  for (const char *text : extension_keywords) {
    fputs(text, stderr);
  }
}

// The extensions of the PNG and netpbm pictures a source name may carry, in
// any case; the name keeps them as they are.
constexpr const char *PICTURE_EXTENSIONS[] = {"png", "pgm", "ppm", "pnm", "pam"};

bool is_picture_extension(const char *extension) {
  return std::any_of(std::begin(PICTURE_EXTENSIONS), std::end(PICTURE_EXTENSIONS),
                     [extension](const char *known) { return same_text(extension, known); });
}

// The source name: a "." may only introduce the extension "pcx", in any case,
// which becomes ".pcx", or one of the picture extensions, which stays; a name
// without "." gains ".pcx". False when the name has any other ".".
bool derive_source_name(const char *argument, std::string *name) {
  const char *dot = strchr(argument, '.');
  if (dot != nullptr && is_picture_extension(dot + 1)) {
    *name = argument;
    return true;
  }
  if (dot != nullptr && !same_text(dot + 1, "pcx")) {
    return false;
  }
  *name = std::string(argument, dot != nullptr ? static_cast<size_t>(dot - argument) : strlen(argument)) + ".pcx";
  return true;
}

// The target's writer: PNG when -png asks for it, or when the source is named
// as a PNG or netpbm picture and -pcx does not ask for PCX; else PCX.
const PictureWriter &target_writer(const char *source_argument) {
  const char *dot = strchr(source_argument, '.');
  const bool picture_source = dot != nullptr && is_picture_extension(dot + 1);
  return png_target != 0 || (picture_source && pcx_target == 0) ? png_picture_writer : pcx_picture_writer;
}

std::string before_first_dot(const char *argument) {
  const char *dot = strchr(argument, '.');
  return std::string(argument, dot != nullptr ? static_cast<size_t>(dot - argument) : strlen(argument));
}

// The target name: the second name without its extension, or the first name
// cut to six characters followed by "3d"; both end in the target format's
// extension, ".pcx" or ".png".
std::string derive_target_name(const char *first, const char *second, const char *extension) {
  if (second != nullptr) {
    return before_first_dot(second) + extension;
  }
  constexpr size_t kept_characters = 6;
  return before_first_dot(first).substr(0, kept_characters) + "3d" + extension;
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
// target already is "temp3d.pcx" (for a PNG target "temp3d.png" and
// "temp.png"). False when both names still meet.
bool guard_same_name(const std::string &source, std::string *target_name, const char *extension) {
  constexpr int attempts = 2;
  for (int i = 0; i < attempts && same_file(source, *target_name); ++i) {
    *target_name = picture_name_apart_from_source(*target_name, extension);
  }
  return !same_file(source, *target_name);
}

// ---- Messages ------------------------------------------------------------------

// Whether the line that the progress line leaves open after its blank has
// been ended: by the separations of -dpi=, which bring their own line feed so
// that a refusal after them starts on a line of its own, or else by the final
// line feed of a conversion.
bool progress_line_ended = false;

const char *plural(int count) { return count == 1 ? "" : "s"; }

// The settings that gave the separations: -delta alone, or with -dpi= and
// -eyesep=, under which -delta keeps only its ratio and order.
std::string separation_settings(const SynthesisRefusal &synthesis) {
  char text[160];
  if (synthesis.dpi > 0) {
    snprintf(text, sizeof text, "-dpi=%g -eyesep=%g -delta=%g,%g", synthesis.dpi, synthesis.eyesep, synthesis.mindelta,
             synthesis.maxdelta);
  } else {
    snprintf(text, sizeof text, "-delta=%g,%g", synthesis.mindelta, synthesis.maxdelta);
  }
  return text;
}

// What fits a picture whose strip is too wide, on standard error, so that
// standard output stays the refusal alone.
void print_fitting_settings(const SynthesisRefusal &synthesis) {
  if (synthesis.fitting_dpi <= 0) {
    return;
  }
  fprintf(stderr, "To fit, try -dpi=%g", synthesis.fitting_dpi);
  if (synthesis.fitting_maxdelta > 0 || synthesis.fitting_mindelta > 0) {
    fprintf(stderr, ", or -delta=%g,%g", synthesis.fitting_mindelta, synthesis.fitting_maxdelta);
  }
  fprintf(stderr, "\n");
}

// An interlaced PNG too large to read whole, and the command that writes
// the same picture row by row.
void print_interlaced_refusal(const ColourFacts &picture, const std::string &source) {
  const std::string rows = source.substr(0, source.rfind('.')) + "-rows.png";
  printf(
      "Sorry, '%s' is an interlaced PNG of %d x %d pixels, which I would have to read whole in more than %zu MiB; "
      "to convert it, first write it without interlacing: convert %s -interlace none %s\n",
      source.c_str(), picture.width, picture.rows, COLOUR_WHOLE_IMAGE_BYTES >> 20, shell_word(source).c_str(),
      shell_word(rows).c_str());
}

// The message of every outcome of a conversion but plain success, formatted
// from the driver's record and, for a refusal of the init hook, the
// synthesis's: the program's one table of the messages of a run.
void print_outcome(const PcxRefusal &refusal, const SynthesisRefusal &synthesis, const std::string &source,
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
    case PCX_NO_SOURCE: printf("Sorry, I can't find '%s'\n", src); break;
    case PCX_NO_TARGET: printf("Sorry, I can't create '%s'\n", target_name.c_str()); break;
    case PCX_TARGET_IS_SOURCE:
      printf("Sorry, the target '%s' is the source '%s' itself\n", refusal.target_name, src);
      break;
    case PCX_PICTURE_KEPT:
      printf("Sorry, I can't write '%s'; the complete picture is kept in '%s'\n", target_name.c_str(),
             refusal.kept_name);
      break;
    case PCX_MOVED_APART:
      printf("'%s' leads to the source '%s' now; the picture is in '%s' instead\n", target_name.c_str(), src,
             refusal.target_name);
      break;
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
    case PCX_PICTURE_UNREADABLE:
      printf("Sorry, I can't read '%s': %s\n", src, picture_source_facts()->reason.c_str());
      break;
    case PCX_PICTURE_TOO_WIDE:
      printf("Sorry, '%s' is %d pixels wide (xmin 0, xmax %d); I can read 1 to %d\n", src,
             picture_source_facts()->width, picture_source_facts()->width - 1, COLOUR_WIDTH_MAX);
      break;
    case PCX_PICTURE_TOO_TALL:
      printf("Sorry, '%s' has %d rows; I can read 1 to %d\n", src, picture_source_facts()->rows, COLOUR_ROWS_MAX);
      break;
    case PCX_PICTURE_TOO_BIG: print_interlaced_refusal(*picture_source_facts(), source); break;
    case PCX_TOO_TALL:
      printf("Sorry, '%s' ends at row %d (ymax); %d guide rows below it would end past row %d\n", src, h.ymax,
             refusal.guide_rows, PCX_LAST_ROW_MAX);
      break;
    case THREE_DIM_UNDEFINED:
      if (synthesis.dpi > 0) {
        printf("Sorry, the settings %s define no separations for '%s'\n", separation_settings(synthesis).c_str(), src);
      } else {
        printf("Sorry, the setting -delta=%g,%g defines no separations for '%s'\n", synthesis.mindelta,
               synthesis.maxdelta, src);
      }
      break;
    case THREE_DIM_NO_HUMPS:
      printf("Sorry, the setting -overlap=%g defines no width for the colour humps of '%s'\n", synthesis.overlap, src);
      break;
    case THREE_DIM_NARROW:
      printf(
          "Sorry, '%s' is %d pixels wide, which gives separations of %d to %d pixels with %s; each must be at least "
          "1\n",
          src, width, synthesis.least_separation, synthesis.most_separation, separation_settings(synthesis).c_str());
      break;
    case THREE_DIM_WIDE:
      printf("Sorry, '%s' is %d pixels wide, which needs a random strip of %d pixels with %s; at most %d fit\n", src,
             width, synthesis.strip, separation_settings(synthesis).c_str(), STRIP_CAPACITY);
      print_fitting_settings(synthesis);
      break;
    case THREE_DIM_BEYOND:
      printf(
          "Sorry, '%s' is %d pixels wide, which gives separations of up to %d pixels with %s; none may exceed the "
          "larger extreme, %d\n",
          src, width, synthesis.widest_separation, separation_settings(synthesis).c_str(), synthesis.most_separation);
      break;
    case PATTERN_MISSING: printf("Sorry, I can't find pattern '%s'\n", pattern_name()); break;
    case PATTERN_UNREADABLE: printf("Sorry, I can't read pattern '%s'\n", pattern_name()); break;
    case PATTERN_EMPTY: printf("Sorry, pattern '%s' has no pixels\n", pattern_name()); break;
    case PATTERN_TOO_LARGE:
      printf("Sorry, pattern '%s' is larger than %d x %d pixels\n", pattern_name(), PATTERN_SIDE_MAX, PATTERN_SIDE_MAX);
      break;
    case THREE_DIM_FAR_BEYOND:
      printf(
          "Sorry, the settings -dpi=%g -eyesep=%g give a far separation of %lld pixels for '%s'; a separation holds %d "
          "to %d\n",
          synthesis.dpi, synthesis.eyesep, static_cast<long long>(synthesis.far_at_dpi), src, INT16_MIN, INT16_MAX);
      break;
    case THREE_DIM_NO_COLOURS:
      printf("Sorry, '%s' has %d colours; I can convert 2, 4, 8, 16 or 256\n", src, synthesis.colours);
      break;
    default: printf("Sorry, I can't convert '%s'\n", src); break;
  }
}

}  // namespace

void print_separations(const SeparationsLine &line) {
  if (!line.given) {
    return;
  }
  printf("Separations at %g dpi: far %d, near %d pixels, %d depth levels%s\n", line.dots_per_inch, line.far, line.near,
         line.far - line.near + 1,
         line.narrower_than_the_eyes ? "; the picture is narrower than the eye separation and cannot be fused" : "");
  progress_line_ended = true;
}

// ---- Warnings ----------------------------------------------------------------
//
// What may spoil the picture while the run still succeeds: gathered as the
// command line is read and after the conversion, and printed on standard
// error, one line each, once standard output is complete. Standard output
// and the exit status stay what they are without the warnings' causes.

namespace {

std::vector<std::string> warnings;

__attribute__((format(printf, 1, 2))) void warn(const char *format, ...) {
  char text[512];
  va_list arguments;
  va_start(arguments, format);
  vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  warnings.emplace_back(text);
}

void print_warnings() {
  fflush(stdout);
  for (const std::string &text : warnings) {
    fprintf(stderr, "Warning: %s\n", text.c_str());
  }
  warnings.clear();
}

// The keywords that take a value after "=", with a value to show.
struct ValueKeyword {
  const char *name;
  const char *example;
};
const ValueKeyword value_keywords[] = {
    {"delta", "-delta=10,15"}, {"overlap", "-overlap=2.2"}, {"dpi", "-dpi=96"}, {"eyesep", "-eyesep=2.5"},
    {"guide", "-guide=12"},    {"pat", "-pat=tile.pcx"},    {"dot", "-dot=2"},  {"seed", "-seed=5"},
};

// The keyword whose "=" or value the option text lacks: the keyword alone
// (when that is no option of its own) or followed by "=" and nothing more.
const ValueKeyword *keyword_without_value(const char *text, bool matched) {
  for (const ValueKeyword &keyword : value_keywords) {
    const size_t length = strlen(keyword.name);
    if (starts_with_text(text, keyword.name) &&
        ((text[length] == '\0' && !matched) || (text[length] == '=' && text[length + 1] == '\0'))) {
      return &keyword;
    }
  }
  return nullptr;
}

// Whether an argument reads as a value rather than a name: digits, with signs,
// points, commas and exponents among them.
bool looks_like_number(const char *text) {
  bool digit = false;
  for (; *text != '\0'; ++text) {
    if (*text >= '0' && *text <= '9') {
      digit = true;
    } else if (strchr("+-.,eE", *text) == nullptr) {
      return false;
    }
  }
  return digit;
}

void warn_keyword_without_value(const char *option, const ValueKeyword &keyword, const char *next_name) {
  if (next_name != nullptr) {
    const bool has_equals = option[strlen(option) - 1] == '=';
    warn("\"%s\" after \"%s\" is read as a file name; did you mean %s%s%s?", next_name, option, option,
         has_equals ? "" : "=", next_name);
    return;
  }
  if (option[strlen(option) - 1] == '=') {
    warn("\"%s\" has nothing after \"=\"; its value follows it without a space, as in %s", option, keyword.example);
  } else {
    warn("\"%s\" is no option: its value follows \"=\" without a space, as in %s", option, keyword.example);
  }
}

// Splits a path into its folder and its last name: "/" for a file at the root.
void split_path(const char *path, std::string *folder, std::string *name) {
  const char *slash = strrchr(path, '/');
  *folder = slash == path ? std::string("/") : std::string(path, static_cast<size_t>(slash - path));
  *name = slash + 1;
}

bool is_regular_file(const char *path) {
  struct stat info;
  return stat(path, &info) == 0 && S_ISREG(info.st_mode);
}

// An option that is the absolute path of a file: the program reads it as an
// option, and from the file's folder it converts.
void warn_absolute_path(const char *argument) {
  if (argument[0] != '/' || strchr(argument + 1, '/') == nullptr || !is_regular_file(argument)) {
    return;
  }
  std::string folder;
  std::string name;
  split_path(argument, &folder, &name);
  warn("\"%s\" begins with \"/\" and is read as an option; run it from the file's folder: cd %s && Parlax3d %s",
       argument, folder.c_str(), name.c_str());
}

// A source name refused for a "." in its folders, whose file exists and whose
// own name converts from its folder.
void warn_source_in_another_folder(const char *argument) {
  std::string ignored;
  if (strchr(argument, '/') == nullptr || !is_regular_file(argument)) {
    return;
  }
  std::string folder;
  std::string name;
  split_path(argument, &folder, &name);
  if (derive_source_name(name.c_str(), &ignored)) {
    warn("'%s' is a file in another folder; run it from the file's folder: cd %s && Parlax3d %s", argument,
         folder.c_str(), name.c_str());
  }
}

// -eyesep= is in inches; a number above 3 is far more likely centimetres.
void warn_eye_separation() {
  constexpr float widest_eyes_inches = 3.0F;
  constexpr double centimetres_per_inch = 2.54;
  if (eyesep > widest_eyes_inches) {
    warn("-eyesep=%g is read as inches; %g cm is -eyesep=%.2f", eyesep, eyesep, eyesep / centimetres_per_inch);
  }
}

// The screen the far separation is checked against when no -dpi= is given,
// and the eyes' distance on it: 2.5 inches at 96 dpi, 240 pixels.
constexpr int WIDEST_FAR_PIXELS = 240;

void warn_separations(const std::string &source) {
  const int far = std::max(maxdist, mindist);
  const int width = int32_t{pcx_x} + 1;
  if (!(dpi > 0) && far > WIDEST_FAR_PIXELS) {
    warn("the far separation %d pixels is wider than the eyes on a 96-dpi screen; try -dpi=N with your screen's dpi",
         far);
  }
  if (2 * far >= width) {
    warn(
        "the far separation %d pixels is half the width of '%s' (%d pixels) or more, which leaves no room for "
        "the picture; try a smaller -delta= or -dpi=",
        far, source.c_str(), width);
  }
}

void warn_dark_highest_colour(const std::string &source) {
  const DarkHighestColour &dark = dark_highest_colour;
  if (dark.entries_brighter == 0) {
    return;
  }
  const uint8_t *high = dark.highest_rgb;
  const uint8_t *bright = dark.brightest_rgb;
  warn(
      "the highest colour of '%s', entry %d (%d, %d, %d), is darker than %d other entr%s%s, the brightest entry %d "
      "(%d, %d, %d), so the stereogram's dots lose their white: give the depth map a grey ramp, black first and "
      "white last (convert %s -colorspace gray grey.pcx)",
      source.c_str(), dark.highest, high[0], high[1], high[2], dark.entries_brighter,
      dark.entries_brighter == 1 ? "y" : "ies", dark.below_colour_0 ? ", entry 0 among them" : "", dark.brightest,
      bright[0], bright[1], bright[2], source.c_str());
}

// What the finished conversion tells of its picture.
void warn_after_conversion(const std::string &source) {
  if (redukt == 0 && ebene == 0) {
    warn_separations(source);
    // A tile brings colours of its own.
    if (!pattern_loaded()) {
      warn_dark_highest_colour(source);
    }
  }
  if (pcx_source_transparent) {
    warn(
        "'%s' has transparent pixels; their colour counts as is, whatever shows through (convert %s -background "
        "black -alpha remove opaque.pcx makes them black, far away)",
        source.c_str(), source.c_str());
  }
  const PcxHeader &header = pcx_source_picture.header;
  if (pcx_rows(&header) < 1) {
    warn(
        "'%s' has no rows by its header (ymin %d, ymax %d), so it converts no row; a picture of more than %d rows "
        "does not fit a PCX header",
        source.c_str(), header.ymin, header.ymax, PCX_LAST_ROW_MAX);
  }
}

}  // namespace

// ---- Entry -----------------------------------------------------------------

namespace {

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
  if (ebene != 0) {
    return make_ebene;
  }
  return sym != 0 ? three_dim_sym : three_dim;
}

// Reads the options into the settings and up to two file names into names;
// returns how many names it read. Warns of options that lack their value.
int read_arguments(int argc, char **argv, const char *names[2]) {
  int name_count = 0;
  const char *lacking_option = nullptr;
  const ValueKeyword *lacking = nullptr;
  for (int i = 1; i < argc; ++i) {
    const char *argument = argv[i];
    if (argument[0] == '-' || argument[0] == '/') {
      if (lacking != nullptr) {
        warn_keyword_without_value(lacking_option, *lacking, nullptr);
      }
      const bool matched = apply_option(argument + 1);
      lacking = keyword_without_value(argument + 1, matched);
      lacking_option = argument;
      if (!matched) {
        warn_absolute_path(argument);
      }
      continue;
    }
    const bool taken = name_count < 2;
    if (taken) {
      names[name_count++] = argument;
    }
    if (lacking != nullptr) {
      warn_keyword_without_value(lacking_option, *lacking, taken && looks_like_number(argument) ? argument : nullptr);
      lacking = nullptr;
    }
  }
  if (lacking != nullptr) {
    warn_keyword_without_value(lacking_option, *lacking, nullptr);
  }
  warn_eye_separation();
  return name_count;
}

int run_command_line(int argc, char **argv) {
  if (!allocate_work_buffers()) {
    printf("Sorry, there is not enough memory to start\n");
    return 1;
  }
  const char *names[2] = {nullptr, nullptr};
  if (read_arguments(argc, argv, names) == 0) {
    print_usage();
    return 0;
  }
  std::string source;
  if (!derive_source_name(names[0], &source)) {
    printf("Sorry, I can only handle pcx-files!\n");
    warn_source_in_another_folder(names[0]);
    return 1;
  }
  const PictureWriter &writer = target_writer(names[0]);
  std::string target_name = derive_target_name(names[0], names[1], writer.extension);
  if (!guard_same_name(source, &target_name, writer.extension)) {
    const PcxRefusal guarded{.result = PCX_TARGET_IS_SOURCE,
                             .header = {},
                             .guide_rows = 0,
                             .target_name = target_name.c_str(),
                             .kept_name = ""};
    print_outcome(guarded, synthesis_refusal, source, target_name);
    return 1;
  }
  printf("PARLAX3d is converting '%s' to 3d-picture '%s'...\n ", source.c_str(), target_name.c_str());
  const PcxRowFilter filter = chosen_filter();
  // Only the stereogram's filters paint with a tile: -reduce and -ebene win.
  pattern_choose(filter == three_dim || filter == three_dim_sym ? pat_name : nullptr);
  const int16_t result = picture_dowith_rows(source.c_str(), target_name.c_str(), bits, filter, three_dim_init, writer);
  // The definition creates the target before the init hook runs: a target
  // that cannot be created leaves no separations to tell.
  if (result != PCX_NO_TARGET) {
    print_separations(separations_line);
  }
  if (result != PCX_OK) {
    print_outcome(pcx_refusal, synthesis_refusal, source, target_name);
  }
  if (result != PCX_OK && result != PCX_MOVED_APART) {
    return 1;
  }
  if (!progress_line_ended) {
    printf("\n");
  }
  warn_after_conversion(source);
  return 0;
}

}  // namespace

int parlax3d_main(int argc, char **argv) {
  parlax3d_reset();
  pcx_reset();
  progress_line_ended = false;
  warnings.clear();
  const int status = run_command_line(argc, argv);
  print_warnings();
  return status;
}
