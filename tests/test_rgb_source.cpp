// Sources of 8 bits in 3 planes (red, green, blue) convert exactly as the
// 256-colour source whose pixels are (red + green + blue) / 3 and whose palette
// is the grey ramp, under the same header with one plane. Each case builds
// both sources here and compares what the program makes of them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures.h"

namespace {

struct Rgb {
  int r, g, b;
};

// How the scan-line bytes are run-length coded.
enum class Runs {
  None,         // every byte on its own (escaped when it looks like a count)
  PerLine,      // runs end with each plane line, as most writers do
  AcrossLines,  // one run may cross from plane to plane and from row to row
};

struct RgbCase {
  const char *name;
  int width, height, bytes_per_line;
  Rgb (*colour)(int x, int y);
  Runs runs;
  int hres = 0;  // 0: the driver fills in the width and height
  uint8_t colormap_byte = 0;
};

// Appends the run-length code of data, cut into runs of at most 63 copies.
void encode(const Bytes &data, Bytes &out) {
  for (size_t i = 0; i < data.size();) {
    size_t n = 1;
    while (i + n < data.size() && data[i + n] == data[i] && n < 63) {
      ++n;
    }
    if (n > 1 || (data[i] & 0xC0) == 0xC0) {
      out.push_back(static_cast<uint8_t>(0xC0 | n));
    }
    out.push_back(data[i]);
    i += n;
  }
}

Bytes header_of(const RgbCase &c, int planes) {
  FixtureHeader f;
  f.planes = planes;
  f.width = c.width;
  f.height = c.height;
  f.bytes_per_line = c.bytes_per_line;
  f.hres = c.hres;
  f.vres = c.hres / 2;
  return make_header(f, Bytes(48, c.colormap_byte));
}

// The bytes of plane line p of row y; the padding after the last pixel holds
// bytes that no target may show.
Bytes plane_line(const RgbCase &c, int y, int p) {
  Bytes line(static_cast<size_t>(c.bytes_per_line), static_cast<uint8_t>(0xC7 + p));
  for (int x = 0; x < c.width; ++x) {
    const Rgb colour = c.colour(x, y);
    line[static_cast<size_t>(x)] = static_cast<uint8_t>(p == 0 ? colour.r : p == 1 ? colour.g : colour.b);
  }
  return line;
}

Bytes rgb_source(const RgbCase &c) {
  Bytes file = header_of(c, 3);
  Bytes all_lines;
  for (int y = 0; y < c.height; ++y) {
    for (int p = 0; p < 3; ++p) {
      const Bytes line = plane_line(c, y, p);
      if (c.runs == Runs::AcrossLines) {
        all_lines.insert(all_lines.end(), line.begin(), line.end());
      } else if (c.runs == Runs::PerLine) {
        encode(line, file);
      } else {
        for (const uint8_t b : line) {
          encode({b}, file);
        }
      }
    }
  }
  encode(all_lines, file);
  return file;
}

// The 256-colour picture with the indexes (r + g + b) / 3, worked out here
// from the colours, and the grey ramp as its trailer.
Bytes grey_source(const RgbCase &c) {
  Bytes file = header_of(c, 1);
  for (int y = 0; y < c.height; ++y) {
    Bytes line(static_cast<size_t>(c.bytes_per_line), 0);
    for (int x = 0; x < c.width; ++x) {
      const Rgb colour = c.colour(x, y);
      line[static_cast<size_t>(x)] = static_cast<uint8_t>((colour.r + colour.g + colour.b) / 3);
    }
    encode(line, file);
  }
  file.push_back(0x0C);
  const Bytes ramp = grey_ramp();
  file.insert(file.end(), ramp.begin(), ramp.end());
  return file;
}

Rgb grey_steps(int x, int y) {
  const int v = (x * 7 + y * 40) % 256;
  return {v, v, v};
}

// Colours whose sums leave every remainder of 3, reaching 0 and 765.
Rgb mixed_colours(int x, int y) {
  const int k = x * 31 + y * 17;
  return {(k * 5) % 256, (k * 11 + 3) % 256, (k % 7 == 0) ? 255 : (k * 3) % 256};
}

// Wide bands, so that runs are long and cross the plane lines.
Rgb bands(int x, int y) {
  const int v = x / 9 % 2 == 0 ? 255 : 0;
  return {v, y % 2 == 0 ? v : 255 - v, 254};
}

Rgb near_white(int x, int) {
  const Rgb colours[] = {{255, 255, 255}, {255, 255, 254}, {255, 254, 254}, {1, 1, 0}, {2, 2, 1}, {0, 0, 0}};
  return colours[x % 6];
}

const RgbCase CASES[] = {
    {"greys", 64, 9, 64, grey_steps, Runs::PerLine},
    {"colours, odd width and line", 37, 7, 37, mixed_colours, Runs::None, 300, 0x5A},
    {"padded lines", 41, 5, 47, mixed_colours, Runs::PerLine},
    {"runs across planes and rows", 50, 6, 53, bands, Runs::AcrossLines},
    {"truncating sums", 30, 4, 30, near_white, Runs::AcrossLines},
    {"too narrow for a stereogram", 5, 3, 5, mixed_colours, Runs::None},
};

const std::vector<std::vector<std::string>> OPTION_SETS = {
    {},
    {"-2"},
    {"-4"},
    {"-16"},
    {"-mono"},
    {"-grey"},
    {"-red"},
    {"-random"},
    {"-blue", "-nocompress"},
    {"-delta=15,10"},
    {"-reduce"},
    {"-reduce", "-16"},
    {"-reduce", "-2"},
    {"-ebene"},
    {"-ebene", "-4"},
};

std::string joined(const std::vector<std::string> &options) {
  std::string text;
  for (const std::string &o : options) {
    text += " " + o;
  }
  return text;
}

struct Outcome {
  RunResult run;
  Bytes target;  // empty when no target was written
};

Outcome convert(const Bytes &source, const std::vector<std::string> &options) {
  const std::string dir = make_temp_dir();
  write_file(dir + "/src.pcx", source);
  std::vector<std::string> args{"src", "out"};
  args.insert(args.end(), options.begin(), options.end());
  Outcome outcome{run_parlax(dir, args), {}};
  if (file_exists(dir + "/out.pcx")) {
    outcome.target = read_file(dir + "/out.pcx");
  }
  return outcome;
}

TEST(RgbSource, ConvertsAsTheEquivalentGreySource) {
  for (const RgbCase &c : CASES) {
    const Bytes rgb = rgb_source(c);
    const Bytes grey = grey_source(c);
    for (const auto &options : OPTION_SETS) {
      const std::string label = std::string(c.name) + ", options" + joined(options);
      const Outcome want = convert(grey, options);
      const Outcome got = convert(rgb, options);
      EXPECT_EQ(got.run.status, want.run.status) << label;
      EXPECT_EQ(got.run.output, want.run.output) << label;
      EXPECT_EQ(got.target, want.target) << label;
      if (c.width >= 15) {
        ASSERT_EQ(want.run.status, 0) << label << ": " << want.run.output;
      }
    }
  }
}

// The target has one plane of 8 bits and the palette trailer, or the one-bit
// planes asked for; never three planes.
TEST(RgbSource, TargetLayout) {
  const RgbCase &c = CASES[0];
  const struct {
    std::vector<std::string> options;
    int bits_per_pixel, planes;
    bool trailer;
  } cases[] = {{{}, 8, 1, true}, {{"-reduce"}, 8, 1, true}, {{"-16"}, 1, 4, false}, {{"-2"}, 1, 1, false}};
  for (const auto &want : cases) {
    const Outcome out = convert(rgb_source(c), want.options);
    ASSERT_EQ(out.run.status, 0) << out.run.output;
    const Picture pic = read_pcx(out.target);
    EXPECT_EQ(out.target[3], want.bits_per_pixel) << joined(want.options);
    EXPECT_EQ(out.target[65], want.planes) << joined(want.options);
    EXPECT_EQ(out.target.size() == pic.end_of_rows + 769, want.trailer) << joined(want.options);
  }
}

// A scan line cut short in its second or third plane fails as one cut in its
// first, and no target is left.
TEST(RgbSource, EndingInsideAPlaneLine) {
  const RgbCase &c = CASES[0];
  const Bytes whole = rgb_source(c);
  size_t row_bytes = 0;
  std::vector<size_t> plane_starts;
  for (int p = 0; p < 3; ++p) {
    plane_starts.push_back(row_bytes);
    Bytes coded;
    encode(plane_line(c, 0, p), coded);
    row_bytes += coded.size();
  }
  for (const size_t cut : {plane_starts[0] + 5, plane_starts[1] + 5, plane_starts[2] + 5, row_bytes - 1}) {
    Bytes shorter = whole;
    shorter.resize(128 + cut);
    const Outcome out = convert(shorter, {});
    EXPECT_EQ(out.run.status, 1) << cut;
    EXPECT_NE(out.run.output.find("Sorry, I can't read 'src.pcx': it ends inside its scan lines"), std::string::npos)
        << cut;
    EXPECT_TRUE(out.target.empty()) << cut;
  }
}

}  // namespace
