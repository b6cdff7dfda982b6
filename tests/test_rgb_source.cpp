// Sources of 8 bits in 3 planes (red, green, blue) convert exactly as the
// 256-colour source whose pixels are (red + green + blue) / 3 and whose palette
// is the grey ramp, under the same header with one plane; sources of 8 bits in
// 4 planes convert as the source of their first three (the fourth is alpha),
// and plain scan lines (encoding 0) as the same lines run-length coded. Each
// case builds every source here and compares what the program makes of them.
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

// How a source of colour planes stores them: 3 or 4 planes, run-length coded
// as its case says or plain.
struct Storage {
  const char *name;
  int planes;
  bool plain;
};

const Storage STORAGES[] = {
    {"8 x 3", 3, false}, {"8 x 4", 4, false}, {"8 x 3 plain", 3, true}, {"8 x 4 plain", 4, true}};

Bytes header_of(const RgbCase &c, int planes, bool plain = false) {
  FixtureHeader f;
  f.encoding = plain ? 0 : 1;
  f.planes = planes;
  f.width = c.width;
  f.height = c.height;
  f.bytes_per_line = c.bytes_per_line;
  f.hres = c.hres;
  f.vres = c.hres / 2;
  return make_header(f, Bytes(48, c.colormap_byte));
}

// Alpha bytes that differ from pixel to pixel and from row to row, many of
// them looking like count bytes.
int alpha_at(int x, int y) { return (x * 53 + y * 7 + 0xC0) % 256; }

// The bytes of plane line p of row y (plane 3 is alpha); the padding after the
// last pixel holds bytes that no target may show.
Bytes plane_line(const RgbCase &c, int y, int p) {
  Bytes line(static_cast<size_t>(c.bytes_per_line), static_cast<uint8_t>(0xC7 + p));
  for (int x = 0; x < c.width; ++x) {
    const Rgb colour = c.colour(x, y);
    const int bytes[4] = {colour.r, colour.g, colour.b, alpha_at(x, y)};
    line[static_cast<size_t>(x)] = static_cast<uint8_t>(bytes[p]);
  }
  return line;
}

Bytes rgb_source(const RgbCase &c, const Storage &storage = STORAGES[0]) {
  Bytes file = header_of(c, storage.planes, storage.plain);
  Bytes all_lines;
  for (int y = 0; y < c.height; ++y) {
    for (int p = 0; p < storage.planes; ++p) {
      const Bytes line = plane_line(c, y, p);
      if (storage.plain) {
        file.insert(file.end(), line.begin(), line.end());
      } else if (c.runs == Runs::AcrossLines) {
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

std::string options_label(const std::vector<std::string> &options) {
  return options.empty() ? "no options" : "options " + joined(options);
}

// Each way of storing the colour planes converts as the grey source does, so
// also as every other way: the same status, output and target bytes.
TEST(RgbSource, ConvertsAsTheEquivalentGreySource) {
  for (const RgbCase &c : CASES) {
    const Bytes grey = grey_source(c);
    for (const auto &options : equivalence_option_sets()) {
      const Conversion want = convert_source(grey, options);
      if (c.width >= 15) {
        ASSERT_EQ(want.run.status, 0) << c.name << ", " << options_label(options) << ": " << want.run.output;
      }
      for (const Storage &storage : STORAGES) {
        const std::string label = std::string(c.name) + ", " + storage.name + ", " + options_label(options);
        const Conversion got = convert_source(rgb_source(c, storage), options);
        EXPECT_EQ(got.run.status, want.run.status) << label;
        EXPECT_EQ(got.run.output, want.run.output) << label;
        EXPECT_EQ(got.target, want.target) << label;
      }
    }
  }
}

// The target has one plane of 8 bits and the palette trailer, or the one-bit
// planes asked for; never three or four planes, and its scan lines are
// run-length coded whatever the source's are.
TEST(RgbSource, TargetLayout) {
  const RgbCase &c = CASES[0];
  const struct {
    std::vector<std::string> options;
    int bits_per_pixel, planes;
    bool trailer;
  } cases[] = {{{}, 8, 1, true}, {{"-reduce"}, 8, 1, true}, {{"-16"}, 1, 4, false}, {{"-2"}, 1, 1, false}};
  for (const Storage &storage : STORAGES) {
    for (const auto &want : cases) {
      const std::string label = std::string(storage.name) + ", " + options_label(want.options);
      const Conversion out = convert_source(rgb_source(c, storage), want.options);
      ASSERT_EQ(out.run.status, 0) << label << ": " << out.run.output;
      const Picture pic = read_pcx(out.target);
      EXPECT_EQ(out.target[2], 1) << label;
      EXPECT_EQ(out.target[3], want.bits_per_pixel) << label;
      EXPECT_EQ(out.target[65], want.planes) << label;
      EXPECT_EQ(out.target.size() == pic.end_of_rows + 769, want.trailer) << label;
    }
  }
}

// A scan line cut short in any of its planes, the alpha plane too, fails as
// one cut in its first, on the byte path and on the general path, and no
// target is left.
TEST(RgbSource, EndingInsideAPlaneLine) {
  const RgbCase &c = CASES[0];
  for (const Storage &storage : STORAGES) {
    const Bytes whole = rgb_source(c, storage);
    size_t row_bytes = 0;
    std::vector<size_t> plane_starts;
    for (int p = 0; p < storage.planes; ++p) {
      plane_starts.push_back(row_bytes);
      Bytes coded;
      const Bytes line = plane_line(c, 0, p);
      if (storage.plain) {
        coded = line;
      } else {
        encode(line, coded);
      }
      row_bytes += coded.size();
    }
    std::vector<size_t> cuts;
    for (const size_t start : plane_starts) {
      cuts.push_back(start + 5);
    }
    // The last byte of the first row, and of the file: in the alpha plane of
    // the last row for 4 planes.
    cuts.push_back(row_bytes - 1);
    cuts.push_back(whole.size() - 128 - 1);
    for (const size_t cut : cuts) {
      for (const auto &options : {std::vector<std::string>{}, std::vector<std::string>{"-reduce"}}) {
        const std::string label =
            std::string(storage.name) + ", cut after " + std::to_string(cut) + " bytes, " + options_label(options);
        Bytes shorter = whole;
        shorter.resize(128 + cut);
        const Conversion out = convert_source(shorter, options);
        EXPECT_EQ(out.run.status, 1) << label;
        EXPECT_NE(out.run.output.find("Sorry, I can't read 'src.pcx': it ends inside its scan lines"),
                  std::string::npos)
            << label;
        EXPECT_TRUE(out.target.empty()) << label;
      }
    }
  }
}

}  // namespace
