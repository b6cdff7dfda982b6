// The conversion driver's byte path for the default row filter, held against
// the general path that every other filter takes: three_dim_bytes against
// three_dim row by row, whole conversions against the same conversion through
// a filter that the driver does not know, and line_random against its steps.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "3D_PCX.h"
#include "PARLAX3D.h"
#include "byte_rows.h"
#include "fixtures.h"

namespace {

struct Settings {
  const char *name;
  int16_t bits = 0;
  int16_t compress = 1;
  int16_t mono = 0;
  int16_t rnd = 0;
  float mindelta = 10.0F;
  float maxdelta = 15.0F;
};

void apply(const Settings &s) {
  parlax3d_reset();
  pcx_reset();
  bits = s.bits;
  compress = s.compress;
  mono = s.mono;
  rnd = s.rnd;
  mindelta = s.mindelta;
  maxdelta = s.maxdelta;
}

// Depth colours with long runs, short runs and single pixels, different on
// every row.
int depth_at(int x, int y) {
  if ((x / 37 + y) % 5 == 0) {
    return (x * 7 + y * 13) % 256;
  }
  return ((x / (3 + y % 11)) * 29 + y * 3) % 256;
}

// The same filter as three_dim, behind a pointer the driver does not know,
// so the driver takes its general path.
int16_t general_three_dim(int16_t *row, int16_t y) { return three_dim(row, y); }
int16_t general_three_dim_sym(int16_t *row, int16_t y) { return three_dim_sym(row, y); }

class ByteRows : public ::testing::Test {
 protected:
  FreshSettings fresh;

  void publish(int width, int rows, const std::array<uint8_t, 768> &colours) {
    palette = colours;
    pcx_x = static_cast<int16_t>(width - 1);
    pcx_y = static_cast<int16_t>(rows - 1);
    pcxCol = 256;
    pcx_palette = palette.data();
  }

  std::array<uint8_t, 768> palette{};
};

std::array<uint8_t, 768> grey_palette() {
  std::array<uint8_t, 768> p{};
  for (int i = 0; i < 768; ++i) {
    p[static_cast<size_t>(i)] = static_cast<uint8_t>(i / 3);
  }
  return p;
}

// Brightness out of order, so that neighbouring colours have far apart separations.
std::array<uint8_t, 768> shuffled_palette() {
  std::array<uint8_t, 768> p{};
  for (int i = 0; i < 256; ++i) {
    const auto grey = static_cast<uint8_t>((i * 97) % 256);
    p[static_cast<size_t>(3 * i)] = p[static_cast<size_t>(3 * i + 1)] = p[static_cast<size_t>(3 * i + 2)] = grey;
  }
  return p;
}

const Settings row_settings[] = {
    {.name = "default"},
    {.name = "nocompress", .compress = 0},
    {.name = "reversed delta", .mindelta = 15.0F, .maxdelta = 10.0F},
    {.name = "close deltas", .mindelta = 7.0F, .maxdelta = 9.0F},
    {.name = "nocompress reversed", .compress = 0, .mindelta = 20.0F, .maxdelta = 5.0F},
    {.name = "margin past the row", .maxdelta = 150.0F},
    {.name = "sixteen colours", .bits = 4},
    {.name = "mono", .bits = 1, .mono = 1},
    {.name = "random", .rnd = 1},
};

// Every byte three_dim_bytes writes for rows 0 .. 5 is the low byte of what
// three_dim (or under -sym three_dim_sym) writes on the same depth row, the
// strips carrying over rows in both, whether it searches the runs of equal
// depths or is given them.
TEST_F(ByteRows, MatchThreeDimRowByRow) {
  constexpr int rows = 6;
  for (const int symmetric : {0, 1}) {
    const PcxRowFilter filter = symmetric != 0 ? three_dim_sym : three_dim;
    for (const auto &colours : {grey_palette(), shuffled_palette()}) {
      for (int width : {15, 16, 17, 40, 100, 300, 641, 4000}) {
        for (const Settings &s : row_settings) {
          const std::string name =
              std::string(s.name) + (symmetric != 0 ? " -sym" : "") + ", width " + std::to_string(width);
          apply(s);
          sym = static_cast<int16_t>(symmetric);
          publish(width, rows, colours);
          if (three_dim_init() != THREE_DIM_READY) {
            continue;  // a picture too narrow or too wide for these settings
          }
          ASSERT_TRUE(three_dim_bytes_ready(filter)) << name;
          // The other filters' rows are not stereogram rows: they keep the plain path.
          ASSERT_FALSE(three_dim_bytes_ready(reduce)) << name;
          ASSERT_FALSE(three_dim_bytes_ready(make_ebene)) << name;
          std::vector<std::vector<uint8_t>> want;
          for (int y = 0; y < rows; ++y) {
            std::vector<int16_t> row(PCX_ROW_CAPACITY, 0);
            for (int x = 0; x < width; ++x) {
              row[static_cast<size_t>(x)] = static_cast<int16_t>(depth_at(x, y));
            }
            filter(row.data(), static_cast<int16_t>(y));
            want.emplace_back();
            for (int x = 0; x < width; ++x) {
              want.back().push_back(static_cast<uint8_t>(row[static_cast<size_t>(x)] & 0xFF));
            }
          }
          // Without a run list, with the starts of the runs of equal depths,
          // and with those runs also split every split_at columns.
          for (const int split_at : {0, PCX_ROW_CAPACITY, 5}) {
            apply(s);
            sym = static_cast<int16_t>(symmetric);
            publish(width, rows, colours);
            ASSERT_EQ(three_dim_init(), THREE_DIM_READY);
            ASSERT_TRUE(three_dim_bytes_ready(filter)) << name;
            for (int y = 0; y < rows; ++y) {
              std::vector<uint8_t> depth(static_cast<size_t>(width) + 64, 0xEE);
              std::vector<int16_t> starts;
              for (int x = 0; x < width; ++x) {
                depth[static_cast<size_t>(x)] = static_cast<uint8_t>(depth_at(x, y));
                if (x == 0 || depth_at(x, y) != depth_at(x - 1, y) || (split_at != 0 && x % split_at == 0)) {
                  starts.push_back(static_cast<int16_t>(x));
                }
              }
              std::vector<uint8_t> out(static_cast<size_t>(width) + 16, 0);
              if (split_at == 0) {
                three_dim_bytes(depth.data(), out.data(), static_cast<int16_t>(y));
              } else {
                three_dim_bytes(depth.data(), out.data(), static_cast<int16_t>(y), starts.data(),
                                static_cast<int32_t>(starts.size()));
              }
              out.resize(static_cast<size_t>(width));
              ASSERT_EQ(out, want[static_cast<size_t>(y)]) << name << ", row " << y << ", runs split at " << split_at;
            }
          }
        }
      }
    }
  }
}

// A PCX file whose scan lines are run-length coded as a writer other than
// this program may code them: runs of up to 63 that may cross from one line
// into the next, single bytes below 0xC0 as themselves, and, when asked, an
// empty run (0xC0 and a byte) in front of every line; or, for a header of
// encoding 0, plain.
Bytes coded_file(const FixtureHeader &f, const std::vector<Bytes> &lines, bool cross, bool empty_runs,
                 const Bytes &palette) {
  Bytes file = make_header(f);
  const auto code = [&file](const Bytes &bytes) {
    for (size_t i = 0; i < bytes.size();) {
      size_t j = i;
      while (j < bytes.size() && bytes[j] == bytes[i] && j - i < 63) {
        ++j;
      }
      if (j - i == 1 && bytes[i] < 0xC0) {
        file.push_back(bytes[i]);
      } else {
        file.insert(file.end(), {static_cast<uint8_t>(0xC0 | (j - i)), bytes[i]});
      }
      i = j;
    }
  };
  if (f.encoding == 0) {
    for (const Bytes &line : lines) {
      file.insert(file.end(), line.begin(), line.end());
    }
  } else if (cross) {
    Bytes all;
    for (const Bytes &line : lines) {
      all.insert(all.end(), line.begin(), line.end());
    }
    code(all);
  } else {
    for (const Bytes &line : lines) {
      if (empty_runs) {
        file.insert(file.end(), {0xC0, 0x55});
      }
      code(line);
    }
  }
  if (!palette.empty()) {
    file.push_back(0x0C);
    file.insert(file.end(), palette.begin(), palette.end());
  }
  return file;
}

enum class Ending { Trailer, Truncated, CountByteLast };

struct Source {
  const char *name;
  int width;
  int height;
  int padding = 0;     // bytes after the row in each plane line
  bool cross = false;  // runs cross line ends
  bool empty = false;  // an empty run before every line
  Ending ending = Ending::Trailer;
  int (*depth)(int, int) = depth_at;
  bool bright = false;  // a palette of bright greys only
  int xmin = 0;
  int planes = 1;      // 3: red, green and blue drawn from the depth; 4: and alpha
  bool plain = false;  // plain scan lines, encoding 0
};

// Rows that start and end in 30 pixels of one colour, so that runs cross
// from each line into the next.
int framed(int x, int y) { return x < 30 || x >= 67 ? 50 : depth_at(x, y); }

// Rows of 200 pixels that end in 62 pixels of one colour and start with one
// of it, so that a run of 63 starts 62 bytes before each line's end and ends
// one byte into the next line.
int one_over(int x, int y) { return x == 0 || x >= 200 - 62 ? 50 : 100 + (x + y) % 5; }

// No two neighbours alike: a data byte or a pair for every pixel.
int noise(int x, int y) { return (x * 7 + y * 13) % 256; }

int bright_ramp(int x, int y) { return (x + y) % 6; }

// The source's file; without a trailer its scan lines end early: in the
// middle of a line, or at a count byte whose data byte is missing.
Bytes source_file(const Source &s) {
  FixtureHeader f;
  f.width = s.width;
  f.height = s.height;
  f.xmin = s.xmin;
  f.planes = s.planes;
  f.encoding = s.plain ? 0 : 1;
  f.bytes_per_line = s.width + s.padding;
  std::vector<Bytes> lines;
  for (int y = 0; y < s.height; ++y) {
    for (int p = 0; p < f.planes; ++p) {
      Bytes line(static_cast<size_t>(f.bytes_per_line), 0x77);
      for (int x = 0; x < s.width; ++x) {
        const int d = s.depth(x, y);
        const int bytes[4] = {d, (d * 3) % 256, 255 - d, (d * 7 + x + 0xC3) % 256};
        line[static_cast<size_t>(x)] = static_cast<uint8_t>(bytes[p]);
      }
      lines.push_back(line);
    }
  }
  Bytes palette = grey_ramp();
  if (s.bright) {
    for (size_t i = 0; i < palette.size(); ++i) {
      palette[i] = static_cast<uint8_t>(250 + (i / 3) % 6);
    }
  }
  switch (s.ending) {
    case Ending::Trailer: return coded_file(f, lines, s.cross, s.empty, s.planes > 1 ? Bytes{} : palette);
    case Ending::Truncated: {
      Bytes file = coded_file(f, lines, s.cross, s.empty, {});
      file.resize(file.size() * 3 / 5);
      return file;
    }
    case Ending::CountByteLast: {
      // The last byte of the last line as a pair whose data byte is missing.
      lines.back().pop_back();
      Bytes file = coded_file(f, lines, s.cross, s.empty, {});
      file.push_back(0xC1);
      return file;
    }
  }
  return {};
}

const Source sources[] = {
    {.name = "scene", .width = 333, .height = 17},
    {.name = "narrow", .width = 40, .height = 5},
    {.name = "wide", .width = 4000, .height = 3},
    {.name = "one row", .width = 200, .height = 1},
    {.name = "padded", .width = 123, .height = 9, .padding = 5},
    {.name = "crossing runs", .width = 300, .height = 11, .padding = 3, .cross = true},
    {.name = "empty runs", .width = 120, .height = 6, .empty = true},
    {.name = "framed", .width = 97, .height = 6, .cross = true, .depth = framed},
    {.name = "runs of 63 across line ends", .width = 200, .height = 6, .cross = true, .depth = one_over},
    {.name = "blocks of noise", .width = 1000, .height = 260, .depth = noise},
    {.name = "truncated", .width = 200, .height = 20, .ending = Ending::Truncated},
    {.name = "count byte last", .width = 200, .height = 20, .cross = true, .ending = Ending::CountByteLast},
    {.name = "bright stretch", .width = 400, .height = 8, .depth = bright_ramp, .bright = true},
    {.name = "from column 5", .width = 40, .height = 6, .xmin = 5},
    {.name = "24-bit", .width = 300, .height = 7, .padding = 2, .planes = 3},
    {.name = "24-bit crossing runs", .width = 97, .height = 6, .cross = true, .depth = framed, .planes = 3},
    {.name = "24-bit truncated", .width = 400, .height = 9, .ending = Ending::Truncated, .planes = 3},
    {.name = "32-bit", .width = 300, .height = 7, .padding = 2, .planes = 4},
    {.name = "32-bit crossing runs", .width = 97, .height = 6, .cross = true, .depth = framed, .planes = 4},
    {.name = "32-bit truncated", .width = 400, .height = 9, .ending = Ending::Truncated, .planes = 4},
    {.name = "plain", .width = 333, .height = 17, .padding = 3, .plain = true},
    {.name = "plain blocks of noise", .width = 1000, .height = 260, .depth = noise, .plain = true},
    {.name = "plain truncated", .width = 200, .height = 20, .ending = Ending::Truncated, .plain = true},
    {.name = "plain 24-bit", .width = 300, .height = 7, .padding = 2, .planes = 3, .plain = true},
    {.name = "plain 32-bit", .width = 120, .height = 50, .padding = 1, .depth = noise, .planes = 4, .plain = true},
    {.name = "plain 32-bit truncated",
     .width = 400,
     .height = 9,
     .ending = Ending::Truncated,
     .planes = 4,
     .plain = true},
};

const Settings conversion_settings[] = {
    {.name = "default"},
    {.name = "two colours", .bits = 1},
    {.name = "four colours", .bits = 2},
    {.name = "sixteen colours", .bits = 4},
    {.name = "nocompress", .compress = 0},
    {.name = "nocompress sixteen", .bits = 4, .compress = 0},
    {.name = "mono", .bits = 1, .mono = 1},
    {.name = "random", .rnd = 1},
    {.name = "reversed delta", .mindelta = 15.0F, .maxdelta = 10.0F},
    {.name = "negative maxdelta", .mindelta = 20.0F, .maxdelta = -5.0F},
};

// A whole conversion by the byte path gives the same result and the same
// target bytes as the general path, over sources coded in every way the run
// coding allows and over every target format, with one-sided and with
// symmetric linking (-sym).
TEST(BytePath, WholeConversionsMatchTheGeneralPath) {
  const FreshSettings fresh;
  const std::string dir = make_temp_dir();
  const std::string source = dir + "/source.pcx";
  for (const Source &src : sources) {
    write_file(source, source_file(src));
    for (const Settings &s : conversion_settings) {
      for (const int symmetric : {0, 1}) {
        Bytes results[2];
        int16_t status[2];
        const PcxRowFilter filters[2][2] = {{three_dim, general_three_dim}, {three_dim_sym, general_three_dim_sym}};
        for (int path = 0; path < 2; ++path) {
          apply(s);
          sym = static_cast<int16_t>(symmetric);
          const std::string out = dir + "/out" + std::to_string(path) + ".pcx";
          status[path] = pcx_dowith_rows(source.c_str(), out.c_str(), bits, filters[symmetric][path], three_dim_init);
          results[path] = file_exists(out) ? read_file(out) : Bytes{};
        }
        const std::string name = std::string(src.name) + ", " + s.name + (symmetric != 0 ? ", -sym" : "");
        EXPECT_EQ(status[0], status[1]) << name;
        EXPECT_EQ(results[0], results[1]) << name;
      }
    }
  }
}

// line_random, written out pixel by pixel as its steps read.
void reference_strip(std::vector<int16_t> &previous, bool &first, int16_t *strip, int S, int H, int v) {
  const auto draw = [&] {
    const int32_t r = random_next();
    if (mono != 0) {
      return static_cast<int16_t>(((2 * r) / 32768) * H);
    }
    if (pal != 0 && rnd == 0) {
      const int32_t t = (3 * r) / 32768;
      return static_cast<int16_t>(t == 0 ? 0 : t == 1 ? v : H);
    }
    return static_cast<int16_t>((r * (H + 1)) / 32768);
  };
  if (first) {
    first = false;
    for (int i = 0; i < S; ++i) {
      previous[static_cast<size_t>(i)] = draw();
    }
  }
  const int L = std::max(S / 30, 2) + 1;
  int16_t current = previous[0];
  int n = 0;
  for (int i = 0; i < S; ++i) {
    if (n == 0) {
      current = previous[static_cast<size_t>(i)] == current ? draw() : previous[static_cast<size_t>(i)];
      n = (random_next() * L) / 32768 + 1;
    }
    --n;
    strip[i] = current;
    previous[static_cast<size_t>(i)] = current;
  }
}

// The strip drawn run by run takes the same draws in the same order as the
// steps, over the strip widths of the run bounds 3, 4, 6 and 34 and every
// kind of colour draw, and writes nothing past the strip.
TEST(BytePath, LineRandomMatchesItsStepsRowAfterRow) {
  for (int S : {1, 2, 3, 49, 97, 155, 1000}) {
    for (int kind = 0; kind < 3; ++kind) {
      const auto set_kind = [kind] {
        parlax3d_reset();
        mono = kind == 1 ? 1 : 0;
        rnd = kind == 2 ? 1 : 0;
      };
      set_kind();
      std::vector<int16_t> previous(static_cast<size_t>(S));
      bool first = true;
      std::vector<std::vector<int16_t>> want;
      random_seed(7);
      for (int row = 0; row < 12; ++row) {
        want.emplace_back(static_cast<size_t>(S));
        reference_strip(previous, first, want.back().data(), S, 255, row * 20);
      }
      const int16_t after = random_next();
      set_kind();
      random_seed(7);
      for (int row = 0; row < 12; ++row) {
        std::vector<int16_t> strip(static_cast<size_t>(S) + 8, -7);
        line_random(strip.data(), static_cast<int16_t>(S), 255, static_cast<int16_t>(row * 20));
        EXPECT_EQ(std::vector<int16_t>(strip.begin() + S, strip.end()), std::vector<int16_t>(8, -7));
        strip.resize(static_cast<size_t>(S));
        ASSERT_EQ(strip, want[static_cast<size_t>(row)]) << "S " << S << ", kind " << kind << ", row " << row;
      }
      EXPECT_EQ(random_next(), after) << "S " << S << ", kind " << kind;
    }
  }
  parlax3d_reset();
}

}  // namespace
