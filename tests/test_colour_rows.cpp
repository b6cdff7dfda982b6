// The PNG and netpbm readers: every PNG colour type and bit depth, with and
// without tRNS, interlaced or not, and every netpbm kind, read whole into a
// picture record, against the colours of the equivalent PCX source worked out
// by the test from the samples; and the files they refuse, with their reasons.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "colour_rows.h"
#include "png_fixtures.h"

namespace {

// A sample of 0 .. maxval that differs from pixel to pixel, channel to
// channel and row to row, and takes 0 and maxval too.
int sample_at(int i, int c, int maxval) {
  const long v = (static_cast<long>(i) * 7919 + c * 104729) % (maxval + 3);
  return v > maxval ? (v == maxval + 1 ? 0 : maxval) : static_cast<int>(v);
}

PngSpec png_of(int colour_type, int depth, int width, int height) {
  PngSpec s;
  s.colour_type = colour_type;
  s.depth = depth;
  s.width = width;
  s.height = height;
  const int channels = png_channels(colour_type);
  const int maxval = (1 << depth) - 1;
  for (int i = 0; i < width * height; ++i) {
    for (int c = 0; c < channels; ++c) {
      s.samples.push_back(sample_at(i, c, maxval));
    }
  }
  return s;
}

// A palette of entries colours that no two share, the last white.
Bytes palette_of(int entries) {
  Bytes plte;
  for (int i = 0; i < entries; ++i) {
    plte.insert(plte.end(), {static_cast<uint8_t>(i * 37 + 11), static_cast<uint8_t>(255 - i * 5),
                             static_cast<uint8_t>(i * 91)});
  }
  return plte;
}

struct PngCase {
  const char *name;
  int colour_type, depth;
  bool trns;
  bool interlaced = false;
  int width = 13, height = 9;
};

// tRNS for the spec: a palette's alphas for fewer entries than it has, or the
// sample values of the first pixel, so that some pixels are transparent.
Bytes trns_for(const PngSpec &s) {
  if (s.colour_type == 3) {
    Bytes alphas;
    for (size_t i = 0; i < s.plte.size() / 3 - 1; ++i) {
      alphas.push_back(static_cast<uint8_t>(i * 67));
    }
    return alphas;
  }
  Bytes key;
  for (int c = 0; c < png_channels(s.colour_type); ++c) {
    key.push_back(static_cast<uint8_t>(s.samples[static_cast<size_t>(c)] >> 8));
    key.push_back(static_cast<uint8_t>(s.samples[static_cast<size_t>(c)]));
  }
  return key;
}

PngSpec spec_of(const PngCase &c) {
  PngSpec s = png_of(c.colour_type, c.depth, c.width, c.height);
  s.interlaced = c.interlaced;
  if (c.colour_type == 3) {
    // One index past the palette: it reads as black.
    const int entries = std::min(1 << c.depth, 200);
    s.plte = palette_of(entries - (c.depth == 8 ? 0 : 1));
    for (int &v : s.samples) {
      v = v % entries;
    }
  }
  if (c.trns) {
    s.trns = trns_for(s);
  }
  return s;
}

const PngCase PNG_CASES[] = {
    {"grey1", 0, 1, false},
    {"grey2", 0, 2, false},
    {"grey4", 0, 4, false},
    {"grey8", 0, 8, false},
    {"grey16", 0, 16, false},
    {"grey1_trns", 0, 1, true},
    {"grey4_trns", 0, 4, true},
    {"grey8_trns", 0, 8, true},
    {"grey16_trns", 0, 16, true},
    {"grey_alpha8", 4, 8, false},
    {"grey_alpha16", 4, 16, false},
    {"rgb8", 2, 8, false},
    {"rgb16", 2, 16, false},
    {"rgb8_trns", 2, 8, true},
    {"rgb16_trns", 2, 16, true},
    {"rgba8", 6, 8, false},
    {"rgba16", 6, 16, false},
    {"palette1", 3, 1, false},
    {"palette2", 3, 2, false},
    {"palette4", 3, 4, false},
    {"palette8", 3, 8, false},
    {"palette1_trns", 3, 1, true},
    {"palette2_trns", 3, 2, true},
    {"palette4_trns", 3, 4, true},
    {"palette8_trns", 3, 8, true},
    {"interlaced_grey2", 0, 2, false, true},
    {"interlaced_rgba16", 6, 16, false, true},
    {"interlaced_palette4_trns", 3, 4, true, true},
    {"interlaced_1x1", 2, 8, false, true, 1, 1},
    {"interlaced_3x2", 0, 8, true, true, 3, 2},
    {"one_column", 0, 16, false, false, 1, 5},
    {"wide_odd", 3, 1, false, false, 641, 2},
};

// Reads the file whole through colour_read_pic; the colours of its three plane lines, row after row.
std::vector<Rgb> read_whole(const Bytes &file, ColourFormat format, ColourFacts *facts, PcxHeader *header) {
  ScratchPicture scratch;
  FILE *in = stream_of(file);
  const int16_t result = colour_read_pic(&scratch.pic, in, format, facts);
  fclose(in);
  std::vector<Rgb> colours;
  if (result != PCX_OK) {
    return colours;
  }
  *header = scratch.pic.header;
  for (int y = 0; y < facts->rows; ++y) {
    for (int x = 0; x < facts->width; ++x) {
      colours.push_back({scratch.pic.lines[0][y][x], scratch.pic.lines[1][y][x], scratch.pic.lines[2][y][x]});
    }
    if (facts->width % 2 == 1) {
      EXPECT_EQ(scratch.pic.lines[0][y][facts->width], 0) << "the padding byte of row " << y;
    }
  }
  return colours;
}

// The first pixel where two colour lists differ, or "".
std::string first_wrong(const std::vector<Rgb> &have, const std::vector<Rgb> &want, int width) {
  if (have.size() != want.size()) {
    return std::to_string(have.size()) + " pixels read, " + std::to_string(want.size()) + " wanted";
  }
  for (size_t i = 0; i < have.size(); ++i) {
    if (!(have[i] == want[i])) {
      std::ostringstream text;
      text << "pixel (" << i % static_cast<size_t>(width) << ", " << i / static_cast<size_t>(width) << ") is "
           << have[i] << ", wanted " << want[i];
      return text.str();
    }
  }
  return "";
}

TEST(ColourRows, EveryPngKindReadsAsItsEquivalentSource) {
  for (const PngCase &c : PNG_CASES) {
    const PngSpec spec = spec_of(c);
    ColourFacts facts;
    PcxHeader header{};
    const std::vector<Rgb> colours = read_whole(make_png(spec), ColourFormat::png, &facts, &header);
    EXPECT_EQ(facts.status, ColourStatus::ok) << c.name << ": " << facts.reason;
    EXPECT_EQ(first_wrong(colours, equivalent_colours(spec), c.width), "") << c.name;
    EXPECT_EQ(header.bytes_per_line, c.width + c.width % 2) << c.name;
  }
}

TEST(ColourRows, TheEquivalentHeaderIsTheSourceAPcxWriterWouldMake) {
  PcxHeader header{};
  colour_equivalent_header(641, 480, &header);
  uint8_t bytes[PCX_HEADER_SIZE];
  pcx_encode_header(&header, bytes);
  FixtureHeader f = layout(8, 3, 641, 480);
  f.bytes_per_line = 642;
  Bytes want = make_header(f);
  put_word(want, 68, 1);
  EXPECT_EQ(difference(Bytes(bytes, bytes + PCX_HEADER_SIZE), want), "");
}

struct NetpbmCase {
  const char *name;
  std::string header;  // up to the samples
  int channels, maxval, width, height;
};

const NetpbmCase NETPBM_CASES[] = {
    {"pgm", "P5\n5 3\n255\n", 1, 255, 5, 3},
    {"pgm_comments", "P5 # a comment\n#another\n 5\t3 # more\n255 ", 1, 255, 5, 3},
    {"pgm_maxval_1", "P5\n5 3\n1\n", 1, 1, 5, 3},
    {"pgm_maxval_1000", "P5\n5 3\n1000\n", 1, 1000, 5, 3},
    {"ppm", "P6\n4 2\n255\n", 3, 255, 4, 2},
    {"ppm_maxval_100", "P6\n4 2\n100\n", 3, 100, 4, 2},
    {"ppm_maxval_65535", "P6\n4 2\n65535\n", 3, 65535, 4, 2},
    {"pam_grayscale", "P7\nWIDTH 3\nHEIGHT 2\nDEPTH 1\nMAXVAL 255\nTUPLTYPE GRAYSCALE\nENDHDR\n", 1, 255, 3, 2},
    {"pam_blackandwhite", "P7\nWIDTH 9\nHEIGHT 2\nDEPTH 1\nMAXVAL 1\nTUPLTYPE BLACKANDWHITE\nENDHDR\n", 1, 1, 9, 2},
    {"pam_grayscale_alpha", "P7\nWIDTH 3\nHEIGHT 2\nDEPTH 2\nMAXVAL 255\nTUPLTYPE GRAYSCALE_ALPHA\nENDHDR\n", 2, 255,
     3, 2},
    {"pam_rgb", "P7\n# comment\nWIDTH 3\nHEIGHT 2\nDEPTH 3\nMAXVAL 7\nTUPLTYPE RGB\nENDHDR\n", 3, 7, 3, 2},
    {"pam_rgb_alpha16", "P7\nWIDTH 3\nHEIGHT 2\nDEPTH 4\nMAXVAL 4095\nTUPLTYPE RGB_ALPHA\nENDHDR\n", 4, 4095, 3, 2},
};

std::vector<int> netpbm_samples(const NetpbmCase &c) {
  std::vector<int> samples;
  for (int i = 0; i < c.width * c.height; ++i) {
    for (int k = 0; k < c.channels; ++k) {
      samples.push_back(sample_at(i, k, c.maxval));
    }
  }
  return samples;
}

TEST(ColourRows, EveryNetpbmKindReadsAsItsEquivalentSource) {
  for (const NetpbmCase &c : NETPBM_CASES) {
    const std::vector<int> samples = netpbm_samples(c);
    ColourFacts facts;
    PcxHeader header{};
    const std::vector<Rgb> colours =
        read_whole(make_netpbm(c.header, samples, c.maxval), ColourFormat::netpbm, &facts, &header);
    EXPECT_EQ(facts.status, ColourStatus::ok) << c.name << ": " << facts.reason;
    EXPECT_EQ(first_wrong(colours, equivalent_netpbm_colours(samples, c.channels, c.maxval), c.width), "") << c.name;
  }
}

TEST(ColourRows, FormatsAreKnownByTheirFirstBytes) {
  const struct {
    const char *bytes;
    size_t size;
    ColourFormat want;
  } cases[] = {
      {"\x89PNG\r\n\x1A\n", 8, ColourFormat::png}, {"\x89PNG\r\n\x1A", 7, ColourFormat::pcx},
      {"P5", 2, ColourFormat::netpbm},             {"P6\n", 3, ColourFormat::netpbm},
      {"P7", 2, ColourFormat::netpbm},             {"P4\n", 3, ColourFormat::pcx},
      {"P3\n", 3, ColourFormat::pcx},              {"\x0A\x05\x01\x08", 4, ColourFormat::pcx},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(colour_format(reinterpret_cast<const uint8_t *>(c.bytes), c.size), c.want) << c.bytes;
  }
}

// ---- Refusals ---------------------------------------------------------------

ColourFacts refusal_of(const Bytes &file, ColourFormat format) {
  ColourFacts facts;
  PcxHeader header{};
  read_whole(file, format, &facts, &header);
  return facts;
}

TEST(ColourRows, EveryPrefixOfAFileIsRefusedWithAReason) {
  PngCase c{"rgba16_interlaced", 6, 16, false, true, 5, 4};
  const Bytes files[] = {make_png(spec_of(PNG_CASES[4])), make_png(spec_of(c)),
                         make_netpbm(NETPBM_CASES[11].header, netpbm_samples(NETPBM_CASES[11]), 4095)};
  const ColourFormat formats[] = {ColourFormat::png, ColourFormat::png, ColourFormat::netpbm};
  for (size_t f = 0; f < std::size(files); ++f) {
    for (size_t n = 0; n < files[f].size(); ++n) {
      const ColourFacts facts = refusal_of(cut(files[f], n), formats[f]);
      EXPECT_EQ(facts.status, ColourStatus::unreadable) << "file " << f << " cut to " << n << " bytes";
      EXPECT_FALSE(facts.reason.empty()) << "file " << f << " cut to " << n << " bytes";
    }
  }
}

TEST(ColourRows, CorruptAndOversizedPngsAreRefused) {
  const PngSpec grey = spec_of(PNG_CASES[3]);
  Bytes bad_crc = make_png(grey);
  bad_crc[png_idat_offset(grey) + 3] ^= 0x10;
  Bytes bad_ihdr_crc = make_png(grey);
  bad_ihdr_crc[20] ^= 0x01;
  PngSpec unknown_type = grey;
  Bytes unknown = make_png(unknown_type);
  unknown[25] = 5;
  PngSpec zero = png_of(0, 8, 0, 3);
  PngSpec wide = png_of(0, 1, COLOUR_WIDTH_MAX + 1, 1);
  PngSpec widest = png_of(0, 1, COLOUR_WIDTH_MAX, 1);
  PngSpec tall = png_of(0, 1, 1, COLOUR_ROWS_MAX + 1);
  PngSpec tallest = png_of(0, 1, 1, COLOUR_ROWS_MAX);
  const struct {
    const char *name;
    Bytes file;
    ColourStatus want;
  } cases[] = {
      {"IDAT CRC", bad_crc, ColourStatus::unreadable},
      {"IHDR CRC", bad_ihdr_crc, ColourStatus::unreadable},
      {"colour type 5", unknown, ColourStatus::unreadable},
      {"zero width", make_png(zero), ColourStatus::unreadable},
      {"too wide", make_png(wide), ColourStatus::too_wide},
      {"widest", make_png(widest), ColourStatus::ok},
      {"too tall", make_png(tall), ColourStatus::too_tall},
      {"tallest", make_png(tallest), ColourStatus::ok},
  };
  for (const auto &c : cases) {
    const ColourFacts facts = refusal_of(c.file, ColourFormat::png);
    EXPECT_EQ(facts.status, c.want) << c.name << ": " << facts.reason;
    EXPECT_EQ(facts.reason.empty(), c.want != ColourStatus::unreadable) << c.name;
  }
}

TEST(ColourRows, BrokenNetpbmHeadersAreRefused) {
  const struct {
    const char *name;
    std::string header;
    ColourStatus want;
  } cases[] = {
      {"maxval 0", "P5\n2 2\n0\n", ColourStatus::unreadable},
      {"maxval 65536", "P5\n2 2\n65536\n", ColourStatus::unreadable},
      {"no space after maxval", "P5\n2 2\n255", ColourStatus::unreadable},
      {"zero width", "P6\n0 2\n255\n", ColourStatus::unreadable},
      {"zero rows", "P5\n2 0\n255\n", ColourStatus::unreadable},
      {"too wide", "P5\n12401 1\n255\n", ColourStatus::too_wide},
      {"too tall", "P5\n1 16384\n255\n", ColourStatus::too_tall},
      {"width past 32 bits", "P5\n99999999999 1\n255\n", ColourStatus::unreadable},
      {"unknown tuple type", "P7\nWIDTH 2\nHEIGHT 2\nDEPTH 1\nMAXVAL 255\nTUPLTYPE CMYK\nENDHDR\n",
       ColourStatus::unreadable},
      {"depth against type", "P7\nWIDTH 2\nHEIGHT 2\nDEPTH 3\nMAXVAL 255\nTUPLTYPE GRAYSCALE\nENDHDR\n",
       ColourStatus::unreadable},
      {"no maxval", "P7\nWIDTH 2\nHEIGHT 2\nDEPTH 1\nTUPLTYPE GRAYSCALE\nENDHDR\n", ColourStatus::unreadable},
      {"no ENDHDR", "P7\nWIDTH 2\nHEIGHT 2\nDEPTH 1\nMAXVAL 255\nTUPLTYPE GRAYSCALE\n", ColourStatus::unreadable},
  };
  for (const auto &c : cases) {
    const Bytes file = make_netpbm(c.header, std::vector<int>(4, 9), 255);
    const ColourFacts facts = refusal_of(file, ColourFormat::netpbm);
    EXPECT_EQ(facts.status, c.want) << c.name << ": " << facts.reason;
  }
}

}  // namespace
