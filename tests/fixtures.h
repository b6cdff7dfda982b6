// Test helpers: PCX files built byte by byte, an independent reader for the
// files the program writes, colours, and running the built program or any
// other.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "3D_PCX.h"

using Bytes = std::vector<uint8_t>;

// ---- Pictures built byte by byte --------------------------------------------

// Header fields a fixture sets; everything else is 0.
struct FixtureHeader {
  int bits_per_pixel = 8;
  int planes = 1;
  int xmin = 0;
  int ymin = 0;
  int width = 8;
  int height = 4;
  int bytes_per_line = -1;  // -1: the least the rows need
  int hres = 0;
  int vres = 0;
  uint8_t manufacturer = 10;
  uint8_t version = 5;
  uint8_t encoding = 1;
};

// A header of the given pixel layout and size, the other fields as FixtureHeader has them.
FixtureHeader layout(int bits_per_pixel, int planes, int width = 8, int height = 4);

// 128 header bytes with the given fields and colormap.
Bytes make_header(const FixtureHeader &fields, const Bytes &colormap = Bytes(48, 0));
// The header followed by scan-line bytes as given.
Bytes header_and_lines(const FixtureHeader &fields, const Bytes &lines);
// The scan lines of one row of width pixel values, plane after plane, each
// byte escaped and no runs; plain bytes for encoding 0. Layouts: 8 x 1 and
// 8 x n (a byte per pixel in each plane), 2 or 4 bits packed in one plane
// (first pixel in the top bits), else one bit per pixel in each plane.
Bytes encode_row(const FixtureHeader &fields, const int *pixels);
// The bytes run-length coded: runs of up to 63 copies, a single byte as
// itself or, when it looks like a count byte, as a run of one.
Bytes run_coded(const Bytes &data);
// A whole PCX file: header, rows (as encode_row makes them) and, for
// 8 x 1 pictures, the trailer 0x0C and palette.
Bytes make_pcx(const FixtureHeader &fields, const std::vector<int> &pixels, const Bytes &palette,
               const Bytes &colormap = Bytes(48, 0));
// The file followed by the trailer mark 0x0C and the palette.
Bytes with_trailer(Bytes file, const Bytes &palette);
// The first size bytes of the file.
Bytes cut(Bytes file, size_t size);

// Pixel (x, y) = f(x, y) over a width x height picture.
std::vector<int> make_pixels(int width, int height, int (*f)(int x, int y));
// (x + 3 y) mod 256: every grey, different from row to row.
int diagonal_ramp(int x, int y);
// A 256-colour picture with the grey ramp palette.
Bytes grey_pcx(int width, int height, int (*f)(int x, int y) = diagonal_ramp);
// A picture of 2 to the power planes colours in one-bit planes with the grey colormap.
Bytes planar_pcx(int planes, int width, int height, int (*f)(int x, int y));
// A 16-colour picture in four one-bit planes, colour (x + y) mod 16.
Bytes sixteen_colours(int width, int height);

// ---- Colours ----------------------------------------------------------------

struct Rgb {
  int r, g, b;
  bool operator==(const Rgb &) const = default;
};
std::ostream &operator<<(std::ostream &os, const Rgb &c);

// Entry i of a table of red, green, blue triples.
Rgb colour_at(const Bytes &table, int i);
// Sets entry i of a table of triples to (grey, grey, grey).
void set_grey(Bytes &table, int i, int grey);
// A 768-byte palette whose entry i is (i, i, i).
Bytes grey_ramp();
// A 48-byte colormap whose first entries run evenly from black to white.
Bytes grey_colormap(int colours);

// ---- Reading what the program wrote ----------------------------------------

// A picture as pixel values, row after row, with its palette.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<int> pixels;  // width x height
  Bytes colormap;           // 48 bytes of the header
  Bytes palette;            // 768 bytes of the trailer, empty without one
  Bytes header;             // the 128 header bytes as read
  size_t end_of_rows = 0;   // offset just after the last scan line
};

// Decodes a PCX file written in the 8 x 1, 8 x 3 or one-bit planar layout,
// its scan lines run-length coded or, for encoding 0, plain. A pixel of 8 x 3
// is red x 65536 + green x 256 + blue.
Picture read_pcx(const Bytes &file);
// Little-endian 16-bit word at offset.
int word_at(const Bytes &bytes, size_t offset);
// The same word read as a signed 16-bit number.
int signed_word(const Bytes &bytes, size_t offset);
// Stores the low 16 bits of value at offset, little-endian.
void put_word(Bytes &bytes, size_t offset, int value);

// The first pixel from column `from` on that does not repeat the pixel
// separation(y) to its left, as "row y, x x"; empty when every one does.
std::string first_unrepeated_pixel(const Picture &pic, int from, const std::function<int(int y)> &separation);

// A picture record for one test: the codec's state is reset before it and
// the record's tables are released after it.
struct ScratchPicture {
  ScratchPicture() { pcx_reset(); }
  ~ScratchPicture() { pcx_release(&pic); }
  ScratchPicture(const ScratchPicture &) = delete;
  ScratchPicture &operator=(const ScratchPicture &) = delete;
  PcxPicture pic{};
};

// ---- Files and streams ------------------------------------------------------

Bytes read_file(const std::string &path);
void write_file(const std::string &path, const Bytes &bytes);
bool file_exists(const std::string &path);
// A temporary stream holding bytes, positioned at 0.
FILE *stream_of(const Bytes &bytes);
// Everything written to a stream so far, from its start.
Bytes stream_contents(FILE *stream);

// A fresh empty directory for one test, removed when the test program ends.
std::string make_temp_dir();

using Names = std::set<std::string>;
// The names in dir, without "." and "..".
Names list_dir(const std::string &dir);

// ---- Running programs -------------------------------------------------------

// Runs in the forked child just before the program is started, to set its
// limits, umask, signal dispositions or standard error.
using ChildSetup = std::function<void()>;
// Starts argv[0], found on PATH, with the arguments in directory dir, its
// standard output on stdout_fd; returns its process id.
pid_t spawn_program(const std::string &dir, const std::vector<std::string> &argv, int stdout_fd,
                    const ChildSetup &setup = {});
// Waits for the child; its exit status, or 128 plus the signal that ended it.
int wait_for(pid_t child);

struct RunResult {
  int status = -1;
  std::string output;
};
// Runs argv[0], found on PATH, with the arguments in directory dir, capturing
// standard output.
RunResult run_program(const std::string &dir, const std::vector<std::string> &argv, const ChildSetup &setup = {});
// The words that start a program of the build: the emulator of a cross
// build, if any, then the program's path.
std::vector<std::string> build_command(const std::string &program);
// Starts the built program with the arguments in directory dir, its standard
// output on stdout_fd; returns its process id.
pid_t spawn_parlax(const std::string &dir, const std::vector<std::string> &args, int stdout_fd,
                   const ChildSetup &setup = {});
// Runs the program with the arguments in directory dir, capturing standard output.
RunResult run_parlax(const std::string &dir, const std::vector<std::string> &args, const ChildSetup &setup = {});

// What one run of the program made of a source: its status and output, and
// the target, empty when none was written.
struct Conversion {
  RunResult run;
  Bytes target;
};
// Runs the program on source, as src.pcx in a fresh directory, with the
// target out.pcx and the options.
Conversion convert_source(const Bytes &source, const std::vector<std::string> &options);
// The option sets through which two sources that convert alike are compared:
// each target format, colour schemes, -random, -nocompress, reversed
// separations, -reduce and -ebene.
const std::vector<std::vector<std::string>> &equivalence_option_sets();

// The progress line the program prints before it converts.
std::string progress(const std::string &source, const std::string &target_name);
// The arguments separated by spaces, for labels.
std::string joined(const std::vector<std::string> &args);

// A record of one row whose line tables and plane lines, holding the given
// bytes, belong to the caller.
struct OwnedLines {
  OwnedLines(const std::vector<Bytes> &planes, int bytes_per_line) : lines(planes) {
    for (size_t p = 0; p < lines.size(); ++p) {
      tables[p] = lines[p].data();
      pic.lines[p] = &tables[p];
    }
    pic.header.nplanes = static_cast<int8_t>(lines.size());
    pic.header.bytes_per_line = static_cast<int16_t>(bytes_per_line);
  }
  PcxPicture pic{};
  std::vector<Bytes> lines;
  uint8_t *tables[PCX_PLANE_SLOTS] = {};
};

// The first entry where two sequences differ, or -1.
template <typename T>
long first_difference(const std::vector<T> &have, const std::vector<T> &want) {
  const size_t n = std::min(have.size(), want.size());
  for (size_t i = 0; i < n; ++i) {
    if (have[i] != want[i]) {
      return static_cast<long>(i);
    }
  }
  return have.size() == want.size() ? -1 : static_cast<long>(n);
}

// "" when the sequences are equal, else where they first differ and how.
template <typename T>
std::string difference(const std::vector<T> &have, const std::vector<T> &want) {
  const long at = first_difference(have, want);
  if (at < 0) {
    return "";
  }
  std::ostringstream text;
  const auto i = static_cast<size_t>(at);
  text << "first difference at " << at << ": have "
       << (i < have.size() ? std::to_string(have[i]) : std::string("(end)")) << ", want "
       << (i < want.size() ? std::to_string(want[i]) : std::string("(end)")) << " (sizes " << have.size() << ", "
       << want.size() << ")";
  return text.str();
}

// ---- Settings ------------------------------------------------------------------

// For as long as it lives, the settings, the synthesis and the codec as at
// program start, with zeroed work buffers target and delta of its own; at its
// end it resets them again and puts back the work buffers that were there, so
// that no test leaves its settings or its buffers to the next.
class FreshSettings {
 public:
  FreshSettings();
  ~FreshSettings();
  FreshSettings(const FreshSettings &) = delete;
  FreshSettings &operator=(const FreshSettings &) = delete;

 private:
  std::vector<int16_t> target_buffer_;
  std::vector<int16_t> delta_buffer_;
  int16_t *saved_target_;
  int16_t *saved_delta_;
};
