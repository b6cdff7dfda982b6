// Test helpers: PCX files built byte by byte, an independent reader for the
// files the program writes, and running the built program.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "3D_PCX.h"

using Bytes = std::vector<uint8_t>;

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

// 128 header bytes with the given fields and colormap.
Bytes make_header(const FixtureHeader &fields, const Bytes &colormap = Bytes(48, 0));
// A whole PCX file: header, rows (each byte escaped, no runs) and, for
// 8 x 1 pictures, the trailer 0x0C and palette.
Bytes make_pcx(const FixtureHeader &fields, const std::vector<int> &pixels, const Bytes &palette,
               const Bytes &colormap = Bytes(48, 0));
// A 768-byte palette whose entry i is (i, i, i).
Bytes grey_ramp();
// Pixel (x, y) = f(x, y) over a width x height picture.
std::vector<int> make_pixels(int width, int height, int (*f)(int x, int y));

// Decodes a PCX file written in the 8 x 1 or one-bit planar layout.
Picture read_pcx(const Bytes &file);

Bytes read_file(const std::string &path);
// A temporary stream holding bytes, positioned at 0.
FILE *stream_of(const Bytes &bytes);
// Everything written to a stream so far, from its start.
Bytes stream_contents(FILE *stream);
void write_file(const std::string &path, const Bytes &bytes);
bool file_exists(const std::string &path);

// A fresh empty directory for one test, removed when the test program ends.
std::string make_temp_dir();

struct RunResult {
  int status = -1;
  std::string output;
};
// Runs in the forked child just before the program is started, to set its
// limits, umask or signal dispositions.
using ChildSetup = std::function<void()>;
// Starts the program with the arguments in directory dir, its standard output
// on stdout_fd; returns its process id.
pid_t spawn_parlax(const std::string &dir, const std::vector<std::string> &args, int stdout_fd,
                   const ChildSetup &setup = {});
// Runs the program with the arguments in directory dir, capturing standard output.
RunResult run_parlax(const std::string &dir, const std::vector<std::string> &args, const ChildSetup &setup = {});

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

// Little-endian 16-bit word at offset.
int word_at(const Bytes &bytes, size_t offset);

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
