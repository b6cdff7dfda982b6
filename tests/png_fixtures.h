// PNG and netpbm pictures built byte by byte for the tests (chunks, CRCs and
// zlib streams assembled here, interlaced passes included), the colours of
// their equivalent PCX sources worked out from the samples by the rules of
// the reading, that equivalent source as a PCX file, and a reader of the
// indexed PNGs the program writes.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "fixtures.h"

// A PNG to build: its header fields, its samples (channels per pixel, row
// after row; palette indexes for colour type 3), and its PLTE and tRNS bytes
// as they stand in the chunks (none when empty).
struct PngPicture {
  int colour_type = 0;  // 0 grey, 2 RGB, 3 palette, 4 grey and alpha, 6 RGB and alpha
  int depth = 8;        // bits per sample
  int width = 0;
  int height = 0;
  bool interlaced = false;
  std::vector<int> samples;
  Bytes plte;
  Bytes trns;
};

// A kind of PNG: colour type, bit depth, tRNS and interlacing.
struct PngKind {
  const char *name;
  int colour_type, depth;
  bool trns;
  bool interlaced = false;
};
// Test names show a kind by its name.
inline std::ostream &operator<<(std::ostream &os, const PngKind &kind) { return os << kind.name; }

// Every colour type at every bit depth, with and without tRNS where it
// applies, and interlaced ones.
const std::vector<PngKind> &png_kinds();
// A sample of 0 .. maxval that differs from pixel to pixel (i), channel to
// channel (c) and row to row, and takes 0 and maxval too.
int varied_sample(int i, int c, int maxval);
// A PNG of the kind: varied samples; a palette of distinct colours with one
// index past it, below 8 bits, and tRNS for all but its last colour; for grey
// and RGB a tRNS of the second pixel's samples, which are not black (and for
// RGB a third pixel of the same red alone).
PngPicture png_picture(const PngKind &kind, int width, int height);

// A kind of binary netpbm picture.
struct NetpbmKind {
  const char *name;
  const char *magic;     // "P5", "P6" or "P7"
  const char *tupltype;  // for P7
  int channels, maxval;
};
inline std::ostream &operator<<(std::ostream &os, const NetpbmKind &kind) { return os << kind.name; }

// P5 and P6 at maxval 255 and above and below it, and P7 of every tuple type.
const std::vector<NetpbmKind> &netpbm_kinds();
// The header of a netpbm picture of the kind and size, up to its samples.
std::string netpbm_header(const NetpbmKind &kind, int width, int height);
// Varied samples for a picture of the kind and size.
std::vector<int> netpbm_samples(const NetpbmKind &kind, int width, int height);

// Samples per pixel of a PNG colour type.
int png_channels(int colour_type);
// The PNG file of the picture: signature, IHDR, PLTE, tRNS, one IDAT of the rows
// (filter type 0, Adam7 passes when interlaced) and IEND.
Bytes make_png(const PngPicture &picture);
// Offset of the first byte of the IDAT chunk's data in make_png's file.
size_t png_idat_offset(const PngPicture &picture);

// A binary netpbm picture: "P5", "P6" or "P7" with its header text, then the
// samples, one byte each up to maxval 255, else two, most significant first.
Bytes make_netpbm(const std::string &header, const std::vector<int> &samples, int maxval);

// The red, green and blue of every pixel of the equivalent PCX source of a
// PNG picture, row after row, worked out here from its samples.
std::vector<Rgb> equivalent_colours(const PngPicture &picture);
// The same for netpbm samples: channels per pixel (1 grey, 2 grey and alpha,
// 3 RGB, 4 RGB and alpha).
std::vector<Rgb> equivalent_netpbm_colours(const std::vector<int> &samples, int channels, int maxval);

// The equivalent PCX source of width x height pixels of these colours: 8
// bits in 3 planes, version 5, palette_info 1, bytes_per_line the width
// rounded up to even, run-length coded lines.
Bytes equivalent_pcx(int width, int height, const std::vector<Rgb> &colours);

// An indexed PNG as the program writes it, decoded: its header, palette,
// pHYs and pixel values (row after row), and the chunk types in order.
struct IndexedPng {
  int width = 0;
  int height = 0;
  int depth = 0;
  int colour_type = -1;
  Bytes plte;
  long pixels_per_metre = -1;  // -1: no pHYs chunk
  std::vector<int> pixels;
  std::vector<std::string> chunks;
};
// Decodes a non-interlaced indexed PNG with zlib, checking every CRC; throws
// std::runtime_error on anything else.
IndexedPng read_indexed_png(const Bytes &file);

// Returns the dots per inch of a PNG's pHYs chunk, or 0 without one.
double png_dots_per_inch(const Bytes &png);
