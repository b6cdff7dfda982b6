// Sources as writers other than this program store them: plain scan lines
// (encoding 0) in every layout, packed pixels of 2 and 4 bits in one plane,
// and two-colour palettes that carry no colours. Each case builds the source
// and the equivalent source that the program read before, and compares what
// the program makes of both.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures.h"

namespace {

std::string options_label(const std::vector<std::string> &options) {
  return options.empty() ? "no options" : "options " + joined(options);
}

// Expects the two conversions to end alike: status, output and target bytes.
void expect_same_conversion(const Conversion &got, const Conversion &want, const std::string &label) {
  EXPECT_EQ(got.run.status, want.run.status) << label;
  EXPECT_EQ(got.run.output, want.run.output) << label;
  EXPECT_EQ(got.target, want.target) << label;
}

// Pixel values that differ from column to column and row to row and reach
// every colour of a layout: for 256 colours also the values that look like
// count bytes.
int mixed_pixel(int x, int y) { return (x * 37 + y * 11 + x / 5) % 256; }

// A colormap whose 16 colours have brightnesses out of order.
Bytes shuffled_colormap() {
  Bytes map(48);
  for (int i = 0; i < 16; ++i) {
    map[static_cast<size_t>(3 * i)] = static_cast<uint8_t>((i * 7) % 16 * 17);
    map[static_cast<size_t>(3 * i + 1)] = static_cast<uint8_t>((i * 3) % 16 * 17);
    map[static_cast<size_t>(3 * i + 2)] = static_cast<uint8_t>((i * 11) % 16 * 17);
  }
  return map;
}

// ---- Plain scan lines ---------------------------------------------------------

struct LayoutCase {
  const char *name;
  int bits_per_pixel, planes;
  int width = 61;
  int bytes_per_line = -1;  // -1: the least the rows need
  int xmin = 0;
};

// Every layout the program reads; 8 x 1 from column 0 takes the byte path, from
// column 3 the general one.
const LayoutCase LAYOUTS[] = {
    {"8 x 1", 8, 1, 61, 64}, {"8 x 1 from column 3", 8, 1, 61, -1, 3},
    {"8 x 3", 8, 3},         {"8 x 4", 8, 4, 61, 62},
    {"1 x 1", 1, 1},         {"1 x 2", 1, 2},
    {"1 x 3", 1, 3, 61, 9},  {"1 x 4", 1, 4},
    {"2 x 1 packed", 2, 1},  {"4 x 1 packed", 4, 1, 61, 33},
};

Bytes layout_source(const LayoutCase &c, uint8_t encoding) {
  FixtureHeader f = layout(c.bits_per_pixel, c.planes, c.width, 7);
  f.bytes_per_line = c.bytes_per_line;
  f.xmin = c.xmin;
  f.encoding = encoding;
  const bool planar = c.bits_per_pixel == 1;
  const int colours = c.bits_per_pixel == 8 ? 256 : 1 << (planar ? c.planes : c.bits_per_pixel);
  const std::vector<int> pixels = make_pixels(c.width, 7, mixed_pixel);
  std::vector<int> values;
  for (const int v : pixels) {
    values.push_back(v % colours);
  }
  return make_pcx(f, values, grey_ramp(), shuffled_colormap());
}

// A source whose encoding byte is 0 holds plain scan lines and converts as the
// same lines run-length coded; any other encoding byte (2, 255) is read as
// runs, as 1 is. Every target says encoding 1, as the target of the coded
// twin does.
TEST(OtherWriters, PlainScanLinesConvertAsTheirRunLengthCodedTwin) {
  for (const LayoutCase &c : LAYOUTS) {
    const Bytes coded = layout_source(c, 1);
    for (const auto &options : equivalence_option_sets()) {
      const Conversion want = convert_source(coded, options);
      ASSERT_EQ(want.run.status, 0) << c.name << ", " << options_label(options) << ": " << want.run.output;
      ASSERT_EQ(want.target.at(2), 1) << c.name << ", " << options_label(options);
      for (const int encoding : {0, 2, 255}) {
        const std::string label =
            std::string(c.name) + ", encoding " + std::to_string(encoding) + ", " + options_label(options);
        expect_same_conversion(convert_source(layout_source(c, static_cast<uint8_t>(encoding)), options), want, label);
      }
    }
  }
}

// ---- Packed pixels --------------------------------------------------------------

struct PackedCase {
  const char *name;
  int bits_per_pixel;
  int width, height;
  int bytes_per_line = -1;  // -1: the least the packed rows need
  bool plain = false;
  int hres = 0;
};

const PackedCase PACKED[] = {
    {"2 bits, one byte", 2, 4, 3},          {"2 bits, odd width", 2, 61, 7},
    {"2 bits, padded lines", 2, 50, 5, 16}, {"2 bits, plain lines", 2, 61, 7, -1, true},
    {"4 bits, odd width", 4, 61, 7},        {"4 bits, padded plain lines", 4, 45, 6, 26, true},
    {"4 bits, wide", 4, 1001, 3},           {"4 bits, resolution set", 4, 64, 5, -1, false, 300},
};

FixtureHeader packed_header(const PackedCase &c) {
  FixtureHeader f = layout(c.bits_per_pixel, 1, c.width, c.height);
  f.bytes_per_line = c.bytes_per_line >= 0 ? c.bytes_per_line : (c.width * c.bits_per_pixel + 7) / 8;
  f.encoding = c.plain ? 0 : 1;
  f.hres = c.hres;
  f.vres = c.hres / 3;
  return f;
}

int packed_pixel(const PackedCase &c, int x, int y) { return (x * 5 + y * 3 + x / 7) % (1 << c.bits_per_pixel); }

// The packed file, the first pixel of a byte in its top bits; the bits after
// the last pixel and the padding bytes are set, which no target may show.
Bytes packed_source(const PackedCase &c) {
  const FixtureHeader f = packed_header(c);
  Bytes file = make_header(f, shuffled_colormap());
  const int per_byte = 8 / c.bits_per_pixel;
  for (int y = 0; y < c.height; ++y) {
    Bytes line(static_cast<size_t>(f.bytes_per_line), 0xFF);
    for (int x = 0; x < c.width; ++x) {
      const int shift = 8 - c.bits_per_pixel * (1 + x % per_byte);
      uint8_t &byte = line[static_cast<size_t>(x / per_byte)];
      byte = static_cast<uint8_t>((byte & ~(((1 << c.bits_per_pixel) - 1) << shift)) | packed_pixel(c, x, y) << shift);
    }
    const Bytes stored = c.plain ? line : run_coded(line);
    file.insert(file.end(), stored.begin(), stored.end());
  }
  return file;
}

// The 4- or 16-colour source of one-bit planes with the same pixels: the
// packed file's header with bits_per_pixel planes of one bit, (width + 7) / 8
// bytes each.
Bytes planar_equivalent(const PackedCase &c) {
  FixtureHeader f = packed_header(c);
  f.bits_per_pixel = 1;
  f.planes = c.bits_per_pixel;
  f.bytes_per_line = (c.width + 7) / 8;
  std::vector<int> pixels;
  for (int y = 0; y < c.height; ++y) {
    for (int x = 0; x < c.width; ++x) {
      pixels.push_back(packed_pixel(c, x, y));
    }
  }
  return make_pcx(f, pixels, {}, shuffled_colormap());
}

TEST(OtherWriters, PackedPixelsConvertAsTheirPlanarEquivalent) {
  for (const PackedCase &c : PACKED) {
    const Bytes packed = packed_source(c);
    const Bytes planar = planar_equivalent(c);
    for (const auto &options : equivalence_option_sets()) {
      const std::string label = std::string(c.name) + ", " + options_label(options);
      const Conversion want = convert_source(planar, options);
      if (c.width >= 15) {
        ASSERT_EQ(want.run.status, 0) << label << ": " << want.run.output;
      }
      expect_same_conversion(convert_source(packed, options), want, label);
    }
  }
}

// ---- Palettes without colours -----------------------------------------------------

// Colormap entries 0 and 1 as given, the others a pattern that the targets
// carry.
Bytes colormap_with(Rgb first, Rgb second) {
  Bytes map(48);
  for (size_t i = 6; i < map.size(); ++i) {
    map[i] = static_cast<uint8_t>(i * 5);
  }
  const Rgb two[] = {first, second};
  for (size_t e = 0; e < 2; ++e) {
    map[3 * e] = static_cast<uint8_t>(two[e].r);
    map[3 * e + 1] = static_cast<uint8_t>(two[e].g);
    map[3 * e + 2] = static_cast<uint8_t>(two[e].b);
  }
  return map;
}

struct PaletteCase {
  const char *name;
  int planes;
  Bytes colormap;
  Bytes read_as;  // the colormap the source converts as; empty: its own
  bool flat;      // every colour at one depth
};

std::vector<PaletteCase> palette_cases() {
  constexpr Rgb black{0, 0, 0};
  constexpr Rgb white{255, 255, 255};
  constexpr Rgb grey{128, 128, 128};
  const Bytes black_and_white = colormap_with(black, white);
  return {
      // Pillow writes its black and white pictures with an all-black colormap.
      {"2 colours, both black", 1, colormap_with(black, black), black_and_white, false},
      {"2 colours, both grey", 1, colormap_with(grey, grey), black_and_white, false},
      {"2 colours, black and almost black", 1, colormap_with(black, {0, 0, 1}), {}, false},
      {"2 colours, white first", 1, colormap_with(white, black), {}, false},
      {"4 colours, all black", 2, Bytes(48, 0), {}, true},
      {"16 colours, all grey", 4, Bytes(48, 128), {}, true},
      {"16 colours, all black", 4, Bytes(48, 0), {}, true},
  };
}

// A two-colour source whose colormap entries 0 and 1 are equal converts as
// the source whose entries are black and white (the others as they were); a
// source of 4 or 16 colours keeps its colormap, equal entries and all. A
// stereogram is flat, the same as that of a picture of colour 0, exactly when
// every colour read has one brightness.
TEST(OtherWriters, PaletteWithoutColoursReadAsBlackAndWhite) {
  const std::vector<std::vector<std::string>> option_sets = {{}, {"-2"}, {"-16"}, {"-mono"}, {"-reduce"}, {"-grey"}};
  for (const PaletteCase &c : palette_cases()) {
    const FixtureHeader f = layout(1, c.planes, 64, 6);
    const std::vector<int> pixels = make_pixels(64, 6, [](int x, int y) { return (x / 4 + y) % 16; });
    std::vector<int> values;
    for (const int v : pixels) {
      values.push_back(v % (1 << c.planes));
    }
    const Bytes source = make_pcx(f, values, {}, c.colormap);
    for (const auto &options : option_sets) {
      const std::string label = std::string(c.name) + ", " + options_label(options);
      const Conversion got = convert_source(source, options);
      ASSERT_EQ(got.run.status, 0) << label << ": " << got.run.output;
      const Bytes &read_as = c.read_as.empty() ? c.colormap : c.read_as;
      if (!c.read_as.empty()) {
        expect_same_conversion(got, convert_source(make_pcx(f, values, {}, read_as), options), label);
      }
      if (options.empty()) {
        const Conversion colour_0 = convert_source(make_pcx(f, std::vector<int>(64 * 6, 0), {}, read_as), options);
        EXPECT_EQ(got.target == colour_0.target, c.flat) << label;
      }
    }
  }
}

}  // namespace
