// Plain references of the PCX run coding, the pixel layouts and the stereogram
// synthesis: every step written as it reads, one byte or one pixel at a time,
// in the integer and real types of the format and the synthesis (Extended for
// extended precision, held against the hardware on its own; float where a
// value is rounded to a float).
// They are slow and never optimised: the tests hold the program's fast paths
// against them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "fixtures.h"

namespace reference {

// ---- Run coding --------------------------------------------------------------

// Decodes scan lines from the bytes of a file, one byte at a time, keeping the
// rest of a run that a plane line did not take for the next one.
class RunDecoder {
 public:
  RunDecoder(const Bytes &file, size_t start) : file_(file), at_(start) {}
  // Fills line[0 .. bytes - 1] from the next runs; false when the input ends
  // first, with the bytes decoded until then in line and no run pending.
  bool read_line(uint8_t *line, int bytes);
  size_t position() const { return at_; }

 private:
  bool next_byte(int *byte);
  const Bytes &file_;
  size_t at_;
  int pending_value_ = -1;
  int pending_count_ = -1;
};

// Where the encoder writes: bytes are taken one at a time while the budget
// lasts; every byte after that fails to be written.
struct Sink {
  Bytes bytes;
  size_t budget = SIZE_MAX;
  bool write(int byte);
};

// Encodes bytes one at a time into runs: equal bytes lengthen the open run, a
// different byte or a flush emits it. When an emission fails, the run stays
// open (and the byte that came is not taken): the next emission tries again.
class RunEncoder {
 public:
  // False when the open run could not be emitted.
  bool put(int byte, Sink &out);
  bool flush(Sink &out);

 private:
  static bool emit(int value, int count, Sink &out);
  int value_ = -1;
  int count_ = -1;
};

// The run coding of one plane line on its own: every run ends with the line.
Bytes encode_plane_line(const uint8_t *line, int bytes);

// ---- Pixel layouts -----------------------------------------------------------

struct Layout {
  int bits_per_pixel = 8;
  int planes = 1;
  int xmin = 0;
  int xmax = 7;
  int bytes_per_line = 8;
  bool bytewise() const { return planes == 1 && bits_per_pixel == 8; }
  int width() const { return xmax - xmin + 1; }
};

// Unpacks pixels 0 .. xmax - xmin from the plane lines into row.
void unpack(const Layout &layout, const std::vector<const uint8_t *> &lines, int16_t *row);
// Packs row entries 0 .. xmax - xmin into the plane lines, touching only the
// bits of those pixels.
void pack(const Layout &layout, const int16_t *row, const std::vector<uint8_t *> &lines);

// ---- Stereogram synthesis ----------------------------------------------------

struct Settings {
  int16_t bits = 0;
  int16_t pal = 5;
  int16_t rnd = 0;
  int16_t mono = 0;
  int16_t compress = 1;
  float mindelta = 10.0F;
  float maxdelta = 15.0F;
  float overlap = 2.2F;
  uint32_t seed = 1;
  int16_t steady = 0;
  int16_t sub = 1;
  int16_t dot = 1;  // random dots of dot x dot pixels
  // A tile of indexes, tile[row][column]; empty: random dots. With a tile
  // every pixel shows the tile's pixel P(j, y) of its phase j.
  std::vector<std::vector<int16_t>> tile;
};

// The mix of the row seeds of -steady, step by step.
uint32_t mix(uint32_t z);

// The program's one random source.
struct RandomSource {
  uint32_t state = 1;
  int next() {
    state = state * 22695477U + 1U;
    return static_cast<int>((state >> 16) & 0x7FFF);
  }
};

// The synthesis of one conversion: the init hook in the constructor, which
// rewrites the palette in place, and then one call of row per row.
class Stereogram {
 public:
  Stereogram(const Settings &settings, int16_t pcx_x, int16_t pcx_y, int16_t pcxCol, uint8_t *palette);
  // Turns the depth row (entries 0 .. pcx_x, 0 beyond) into stereogram colours.
  void row(int16_t *row, int16_t y);
  // Turns the depth row into stereogram colours by symmetric linking.
  void symmetric_row(int16_t *row, int16_t y);
  // The separation of every sub-column of the depth row under sub.
  std::vector<int32_t> sub_separations(const int16_t *row) const;
  // True when every separation lies in 1 .. M and the strip fits its 1000 entries.
  bool defined() const;
  // True when no separation lies above M, as symmetric linking needs.
  bool symmetric_defined() const;
  int16_t margin() const { return maxdist > mindist ? maxdist : mindist; }

  int16_t bits;
  int16_t maxdist = 0;
  int16_t mindist = 0;
  int16_t distance_list[256] = {};
  // With sub of 2 or more: the separations in sub-columns.
  int32_t sub_distance_list[256] = {};
  RandomSource random;

 private:
  int16_t colour_draw(int16_t highest, int16_t level);
  int16_t colour_of(int32_t r, int16_t highest, int16_t level) const;
  // The tile's pixel that phase j of phases (0: M, a far separation's) shows on row y.
  int16_t tile_pixel(int32_t j, int32_t y, int32_t phases = 0) const;
  // The random strip of row y, m + 2 wide, under -dot=.
  void dotted_strip(int16_t *strip, int16_t y, int16_t highest, int16_t level);
  int16_t level_colour(int16_t y) const;
  // The separation of a depth colour; throws for a colour outside the table.
  int16_t separation_of(int16_t colour) const;
  void line_random(int16_t *strip, int16_t width, int16_t highest, int16_t level);

  Settings settings_;
  int16_t pcx_x_;
  int16_t pcx_y_;
  int16_t pcxCol_;
  int16_t previous_strip_[1000] = {};
  bool first_call_ = true;
  // Under -dot=: the band's strip and, for symmetric rows, its random results.
  std::vector<int16_t> band_strip_;
  std::vector<int32_t> band_results_;
  // The work buffers, made at the first row.
  std::vector<int16_t> target_;
  std::vector<int16_t> delta_;
};

// One depth column of a symmetric row: the two columns it links, and whether
// it links them (false: no separation, a pair outside the row, or hidden).
struct SymmetricLink {
  int left = 0;
  int right = 0;
  bool linked = false;
};
// The link of every depth column 0 .. pcx_x of row y, from the separations of
// that row and E, twice the largest separation.
std::vector<SymmetricLink> symmetric_links(const std::vector<int16_t> &separations, int16_t y, int64_t e);
// The same for separations of sub-columns.
std::vector<SymmetricLink> symmetric_links(const std::vector<int32_t> &separations, int16_t y, int64_t e);
// For every column, the rightmost column of its class: the columns that the
// links join, directly or through others.
std::vector<int> class_of(const std::vector<SymmetricLink> &links);
// For every column, the anchor of its class under -steady: the member a
// nearest the centre of the row 0 .. last, the least |2a - last|, of two the
// larger a.
std::vector<int> steady_anchors(const std::vector<int> &classes, int last);

// Palette entries 1 .. count - 2 in a colour scheme.
void fill_palette(uint8_t *palette, int16_t count, int16_t scheme, float overlap);
int16_t cdist(int16_t i, int16_t centre, int16_t w);

// ---- Depth-reduction and test-plane row filters ------------------------------

// Shifts the values of row entries 0 .. pcx_x right by the source's bit count
// less bits (a shift of 0 or less keeps them).
void reduce(int16_t *row, int16_t pcx_x, int16_t pcxCol, int16_t bits);
// Writes the test plane's value of row y into entries 0 .. pcx_x.
void make_ebene(int16_t *row, int16_t y, int16_t pcx_x, int16_t pcx_y, int16_t pcxCol);

// The number of right shifts that bring value to 0.
int16_t significant_bits(int16_t value);

}  // namespace reference
