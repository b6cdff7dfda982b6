// Pattern tiles (-pat=) and dot size (-dot=): the option rows, the worked
// cases, whole conversions held to the plain reference, the target's layout
// for each kind of tile, the refusals of a tile, the options a tile combines
// with or ignores, the guide rows' colours, what other PCX readers see, and
// the seams and echoes that a tile must not bring.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "3D_PCX.h"
#include "PARLAX3D.h"
#include "fixtures.h"
#include "reference.h"
#include "sym_scenes.h"

namespace {

using PixelFn = std::function<int(int x, int y)>;

std::vector<int> pixels_of(int width, int height, const PixelFn &f) {
  std::vector<int> pixels;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      pixels.push_back(f(x, y));
    }
  }
  return pixels;
}

// A 256-colour depth map of the grey ramp.
Bytes depth_source(int width, int height, const PixelFn &f) {
  return make_pcx(layout(8, 1, width, height), pixels_of(width, height, f), grey_ramp());
}

// ---- Tiles ----------------------------------------------------------------------

// 768 bytes of entries that differ from each other and from the grey ramp.
Bytes tile_palette() {
  Bytes palette(768);
  for (int i = 0; i < 768; ++i) {
    palette[static_cast<size_t>(i)] = static_cast<uint8_t>((i * 7 + i / 3) % 256);
  }
  return palette;
}

Bytes index_tile(int width, int height, const PixelFn &f, const Bytes &palette = tile_palette()) {
  return make_pcx(layout(8, 1, width, height), pixels_of(width, height, f), palette);
}

// A colormap of 16 entries that differ from each other.
Bytes tile_colormap() {
  Bytes colormap(48);
  for (int i = 0; i < 48; ++i) {
    colormap[static_cast<size_t>(i)] = static_cast<uint8_t>((i * 37 + 11) % 256);
  }
  return colormap;
}

Bytes planar_tile(int planes, int width, int height, const PixelFn &f, const Bytes &colormap = tile_colormap()) {
  return make_pcx(layout(1, planes, width, height), pixels_of(width, height, f), {}, colormap);
}

// A 24-bit tile; f gives red x 65536 + green x 256 + blue.
Bytes rgb_tile(int width, int height, const PixelFn &f) {
  FixtureHeader h = layout(8, 3, width, height);
  Bytes file = make_header(h);
  for (int y = 0; y < height; ++y) {
    for (int p = 0; p < 3; ++p) {
      Bytes line(static_cast<size_t>(width));
      for (int x = 0; x < width; ++x) {
        line[static_cast<size_t>(x)] = static_cast<uint8_t>(f(x, y) >> (16 - 8 * p));
      }
      const Bytes coded = run_coded(line);
      file.insert(file.end(), coded.begin(), coded.end());
    }
  }
  return file;
}

int ten_rows(int x, int y) { return 10 * y + x; }

// Independent random colours, for tiles that must not show their period.
int random_colour(int x, int y) {
  std::minstd_rand random(static_cast<unsigned>(y * 4099 + x + 1));
  random.discard(3);
  return static_cast<int>(random() & 0xFFFFFF);
}

// ---- Running the program --------------------------------------------------------

class PatternConversion : public ::testing::Test {
 protected:
  std::string dir = make_temp_dir();

  std::string path(const std::string &name) const { return dir + "/" + name; }
  void put(const std::string &name, const Bytes &bytes) const { write_file(path(name), bytes); }

  // Runs the program on src.pcx with the options; the target is out.pcx.
  RunResult run(const std::vector<std::string> &options) const {
    std::vector<std::string> args = {"src", "out"};
    args.insert(args.end(), options.begin(), options.end());
    return run_parlax(dir, args);
  }

  // Converts src.pcx with the options and returns the target's bytes.
  Bytes convert(const std::vector<std::string> &options) const {
    unlink(path("out.pcx").c_str());
    const RunResult result = run(options);
    EXPECT_EQ(result.status, 0) << joined(options) << ": " << result.output;
    return file_exists(path("out.pcx")) ? read_file(path("out.pcx")) : Bytes{};
  }

  Picture picture(const std::vector<std::string> &options) const { return read_pcx(convert(options)); }
};

std::vector<int> row_of(const Picture &pic, int y, int count = -1) {
  const auto begin = pic.pixels.begin() + static_cast<ptrdiff_t>(y) * pic.width;
  return std::vector<int>(begin, begin + (count < 0 ? pic.width : count));
}

std::vector<int> numbers(const std::string &text) {
  std::istringstream in(text);
  std::vector<int> values;
  for (int v = 0; in >> v;) {
    values.push_back(v);
  }
  return values;
}

// The pattern repeated over width columns.
std::vector<int> repeated(const std::string &pattern, int width) {
  const std::vector<int> period = numbers(pattern);
  std::vector<int> row;
  for (int x = 0; x < width; ++x) {
    row.push_back(period[static_cast<size_t>(x) % period.size()]);
  }
  return row;
}

// ---- The option rows --------------------------------------------------------------

// Runs the entry with options only, which prints the usage text and leaves
// the settings it read.
void read_options(std::vector<std::string> args) {
  std::vector<char *> argv{const_cast<char *>("Parlax3d")};
  for (std::string &a : args) {
    argv.push_back(a.data());
  }
  testing::internal::CaptureStdout();
  EXPECT_EQ(parlax3d_main(static_cast<int>(argv.size()), argv.data()), 0);
  testing::internal::GetCapturedStdout();
}

TEST(PatternOptions, PatAndDotRows) {
  const struct {
    std::vector<std::string> args;
    const char *want_pat;  // null: no tile
    int16_t want_dot;
  } cases[] = {
      {{}, nullptr, 1},
      {{"-pat=tile.pcx"}, "tile.pcx", 1},
      {{"/PAT=Tiles/Grass.PCX"}, "Tiles/Grass.PCX", 1},
      {{"-pat=grass.png"}, "grass.png", 1},
      {{"-pat=a.b.c"}, "a.b.c", 1},
      {{"-pat=a", "-pat="}, "a", 1},
      {{"-pat=a", "-Pat=b"}, "b", 1},
      {{"-pat", "-pattern=x", "-pa=x", "-pat:x"}, nullptr, 1},
      {{"-dot=2"}, nullptr, 2},
      {{"/DOT=16"}, nullptr, 16},
      {{"-dot= +3px"}, nullptr, 3},
      {{"-dot=2.9"}, nullptr, 2},
      {{"-dot=4", "-dot=17", "-dot=0", "-dot=-3", "-dot=x", "-dot="}, nullptr, 4},
      {{"-dot=99999999999999999999"}, nullptr, 1},
      {{"-dots=2", "-dot", "-do=2"}, nullptr, 1},
      {{"-pat=t.pcx", "-dot=5"}, "t.pcx", 5},
  };
  for (const auto &c : cases) {
    read_options(c.args);
    const std::string name = joined(c.args);
    if (c.want_pat == nullptr) {
      EXPECT_EQ(pat_name, nullptr) << name;
    } else {
      EXPECT_STREQ(pat_name, c.want_pat) << name;
    }
    EXPECT_EQ(dot, c.want_dot) << name;
  }
}

// ---- The worked cases (40 pixels wide: M 5, near 3) -----------------------------

TEST_F(PatternConversion, WorkedCases) {
  put("tile.pcx", index_tile(4, 3, ten_rows));
  put("five.pcx", index_tile(5, 2, ten_rows));
  const Bytes flat = depth_source(40, 4, [](int, int) { return 0; });
  const Bytes box = depth_source(40, 4, [](int x, int) { return x >= 15 && x <= 24 ? 255 : 0; });
  const struct {
    const char *name;
    const Bytes &source;
    std::vector<std::string> options;
    int row;
    std::vector<int> want;  // the row's first columns
  } cases[] = {
      {"flat, row 0", flat, {"-pat=tile.pcx"}, 0, repeated("0 1 2 2 3", 40)},
      {"flat, row 1", flat, {"-pat=tile.pcx"}, 1, repeated("10 11 12 12 13", 40)},
      {"flat, row 2", flat, {"-pat=tile.pcx"}, 2, repeated("10 11 12 12 13", 40)},
      {"flat, row 3", flat, {"-pat=tile.pcx"}, 3, repeated("20 21 22 22 23", 40)},
      {"flat -sym, row 0", flat, {"-pat=tile.pcx", "-sym"}, 0, repeated("0 1 2 2 3", 40)},
      {"flat -sym, row 1", flat, {"-pat=tile.pcx", "-sym"}, 1, repeated("10 11 12 12 13", 40)},
      {"flat -sym, row 2", flat, {"-pat=tile.pcx", "-sym"}, 2, repeated("10 11 12 12 13", 40)},
      {"flat -sym, row 3", flat, {"-pat=tile.pcx", "-sym"}, 3, repeated("20 21 22 22 23", 40)},
      {"box",
       box,
       {"-pat=tile.pcx"},
       0,
       numbers("0 1 2 2 3 0 1 2 2 3 0 1 2 2 3 0 1 2 0 1 2 0 1 2 0 1 0 1 2 0 1 0 1 2 0 1 0 1 2 0")},
      {"box -sym",
       box,
       {"-pat=tile.pcx", "-sym"},
       0,
       numbers("3 0 2 2 1 3 0 2 2 1 3 0 2 2 1 3 0 1 3 0 1 3 0 1 3 0 1 2 2 3 0 1 2 2 3 0 1 2 2 3")},
      {"box -sym, row 1", box, {"-pat=tile.pcx", "-sym"}, 1, numbers("13 11 12 10 12")},
      {"box -sym -steady",
       box,
       {"-pat=tile.pcx", "-sym", "-steady"},
       0,
       numbers("1 3 2 2 0 1 3 2 2 0 1 3 2 2 0 1 3 0 1 3 0 1 3 0 1 3 0 2 2 1 3 0 2 2 1 3 0 2 2 1")},
      {"5 x 2 tile, row 0", flat, {"-pat=five.pcx"}, 0, repeated("0 1 2 3 4", 40)},
      {"5 x 2 tile, row 1", flat, {"-pat=five.pcx"}, 1, repeated("10 11 12 13 14", 40)},
      {"5 x 2 tile -sym, row 0", flat, {"-pat=five.pcx", "-sym"}, 0, repeated("0 1 2 3 4", 40)},
      {"5 x 2 tile -sym, row 1", flat, {"-pat=five.pcx", "-sym"}, 1, repeated("10 11 12 13 14", 40)},
  };
  for (const auto &c : cases) {
    put("src.pcx", c.source);
    const Picture out = picture(c.options);
    EXPECT_EQ(difference(row_of(out, c.row, static_cast<int>(c.want.size())), c.want), "") << c.name;
  }
  // Row 1 of the box under -sym hides columns 14 and 25: a near column hides
  // each from one eye, so they link nothing.
  const reference::Stereogram stereogram =
      grey_stereogram({}, depth_map(40, 4, [](int x, int) { return x >= 15 && x <= 24 ? 255 : 0; }));
  std::vector<int16_t> separations(40, stereogram.maxdist);
  std::fill(separations.begin() + 15, separations.begin() + 25, stereogram.mindist);
  const std::vector<reference::SymmetricLink> links = reference::symmetric_links(separations, 1, 10);
  for (int x = 0; x < 40; ++x) {
    const bool hidden_by_the_box = x == 14 || x == 25;
    const bool pair_inside = x - 3 >= 0 && x + 2 <= 39;
    EXPECT_EQ(links[static_cast<size_t>(x)].linked, !hidden_by_the_box && pair_inside) << "column " << x;
  }
}

// -sym -16 -dot=2 on a flat 40 x 200 map: each band of two rows takes 20
// results (2000 for the picture), the rows of a band show the same dots.
TEST_F(PatternConversion, SymmetricDotsTakeOneResultPerDot) {
  put("src.pcx", depth_source(40, 200, [](int, int) { return 0; }));
  const Picture out = picture({"-sym", "-16", "-dot=2"});
  EXPECT_EQ(row_of(out, 0), std::vector<int>(40, 15));
  EXPECT_EQ(row_of(out, 1), row_of(out, 0));
  EXPECT_EQ(difference(row_of(out, 2, 10), numbers("15 1 1 1 1 15 1 1 1 1")), "");
  // The rows of a band take their colours from the same results: 0 and H
  // where the first row has them, and each row's own level colour elsewhere.
  const auto kind = [](int colour) { return colour == 0 ? 0 : colour == 15 ? 2 : 1; };
  for (int y = 0; y < 200; y += 2) {
    for (int x = 0; x < 40; ++x) {
      ASSERT_EQ(kind(out.pixels[static_cast<size_t>((y + 1) * 40 + x)]),
                kind(out.pixels[static_cast<size_t>(y * 40 + x)]))
          << "band " << y / 2 << ", column " << x;
    }
  }

  FreshSettings fresh;
  Bytes palette = grey_ramp();
  pcx_x = 39;
  pcx_y = 199;
  pcxCol = 256;
  pcx_palette = palette.data();
  sym = 1;
  bits = 4;
  dot = 2;
  ASSERT_EQ(three_dim_init(), THREE_DIM_READY);
  reference::RandomSource results;
  std::vector<int16_t> row(PCX_ROW_CAPACITY, 0);
  for (int16_t y = 0; y < 200; ++y) {
    std::fill(row.begin(), row.end(), int16_t{0});
    three_dim_sym(row.data(), y);
    if (y % 2 == 0) {
      for (int i = 0; i < 20; ++i) {
        results.next();
      }
    }
    const uint32_t state = results.state;
    ASSERT_EQ(random_next(), results.next()) << "after row " << y;
    random_seed(state);
    results.state = state;
  }
}

// -dot=N in the default mode: the rows of a band are equal on a flat map, and
// the strip is made of dots N pixels wide; -dot=1 is the run without it.
TEST_F(PatternConversion, DefaultDotsAreBandsOfWideDots) {
  put("src.pcx", depth_source(320, 30, [](int, int) { return 0; }));
  EXPECT_EQ(convert({"-dot=1"}), convert({}));
  EXPECT_EQ(convert({"-sym", "-dot=1"}), convert({"-sym"}));
  for (const int n : {2, 3, 16}) {
    const Picture out = picture({"-dot=" + std::to_string(n)});
    for (int y = 0; y < out.height; ++y) {
      ASSERT_EQ(row_of(out, y), row_of(out, y - y % n)) << "-dot=" << n << ", row " << y;
      for (int x = 0; x < 47; ++x) {
        ASSERT_EQ(out.pixels[static_cast<size_t>(y * 320 + x)], out.pixels[static_cast<size_t>(y * 320 + x - x % n)])
            << "-dot=" << n << ", row " << y << ", column " << x;
      }
    }
    EXPECT_NE(row_of(out, 0), row_of(out, n)) << "-dot=" << n << ": each band draws its own strip";
  }
}

// ---- Whole conversions held to the reference ------------------------------------

int box_scene(int x, int y) { return x >= 100 && x < 200 && y >= 4 && y < 20 ? 255 : 0; }
int hemisphere_scene(int x, int y) {
  const double d = std::hypot(x - 160.0, (y - 12.0) * 8.0) / 110.0;
  return d >= 1.0 ? 0 : static_cast<int>(255.0 * std::sqrt(1.0 - d * d));
}
int slopes_scene(int x, int y) { return (x * 255 / 319 + y * 7) % 256; }
int terrain_scene(int x, int y) { return (random_colour(x / 9, y / 3) & 0xFF) / 2 + (x % 29) * 4; }

// The target the reference makes of the depth map with the tile's indexes.
std::vector<int> reference_target(const Picture &depth, reference::Settings settings,
                                  const std::vector<std::vector<int16_t>> &tile, bool symmetric) {
  settings.tile = tile;
  reference::Stereogram stereogram = grey_stereogram(settings, depth);
  std::vector<int> pixels;
  std::vector<int16_t> row(PCX_ROW_CAPACITY + 16, 0);
  for (int y = 0; y < depth.height; ++y) {
    std::fill(row.begin(), row.end(), int16_t{0});
    for (int x = 0; x < depth.width; ++x) {
      row[static_cast<size_t>(x)] = static_cast<int16_t>(depth.pixels[static_cast<size_t>(y * depth.width + x)]);
    }
    if (symmetric) {
      stereogram.symmetric_row(row.data(), static_cast<int16_t>(y));
    } else {
      stereogram.row(row.data(), static_cast<int16_t>(y));
    }
    pixels.insert(pixels.end(), row.begin(), row.begin() + depth.width);
  }
  return pixels;
}

reference::Settings with(void (*change)(reference::Settings &)) {
  reference::Settings s;
  change(s);
  return s;
}

std::vector<std::vector<int16_t>> tile_indexes(int width, int height, const PixelFn &f) {
  std::vector<std::vector<int16_t>> tile(static_cast<size_t>(height));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      tile[static_cast<size_t>(y)].push_back(static_cast<int16_t>(f(x, y)));
    }
  }
  return tile;
}

TEST_F(PatternConversion, TilesPaintWhatTheReferenceLinks) {
  const struct {
    const char *name;
    int (*depth)(int, int);
  } scenes[] = {
      {"box", box_scene}, {"hemisphere", hemisphere_scene}, {"slopes", slopes_scene}, {"terrain", terrain_scene}};
  const PixelFn random_index = [](int x, int y) { return random_colour(x, y) & 0xFF; };
  const PixelFn sixteen = [](int x, int y) { return random_colour(x, y) & 0xF; };
  const struct {
    const char *name;
    Bytes file;
    std::vector<std::vector<int16_t>> indexes;
  } tiles[] = {
      {"4 x 3", index_tile(4, 3, ten_rows), tile_indexes(4, 3, ten_rows)},
      {"37 x 23 random", index_tile(37, 23, random_index), tile_indexes(37, 23, random_index)},
      {"200 x 150, wider than M", index_tile(200, 150, random_index), tile_indexes(200, 150, random_index)},
      {"1 x 1", index_tile(1, 1, [](int, int) { return 77; }), tile_indexes(1, 1, [](int, int) { return 77; })},
      {"16 colours, 9 x 7", planar_tile(4, 9, 7, sixteen), tile_indexes(9, 7, sixteen)},
  };
  const struct {
    std::vector<std::string> options;
    reference::Settings settings;
  } settings[] = {
      {{}, {}},
      {{"-nocompress"}, with([](reference::Settings &s) { s.compress = 0; })},
      {{"-delta=15,10"}, with([](reference::Settings &s) { s.mindelta = 15.0F, s.maxdelta = 10.0F; })},
      {{"-delta=7.3,13.9", "-dot=4", "-random"},
       with([](reference::Settings &s) { s.mindelta = 7.3F, s.maxdelta = 13.9F; })},
      {{"-steady", "-seed=9"}, with([](reference::Settings &s) { s.steady = 1, s.seed = 9; })},
      // Under -sym a class shows its anchor's phase among n M phases.
      {{"-sub=4"}, with([](reference::Settings &s) { s.sub = 4; })},
      {{"-sub=3", "-steady", "-dot=2"}, with([](reference::Settings &s) { s.sub = 3, s.steady = 1; })},
  };
  for (const auto &scene : scenes) {
    put("src.pcx", depth_source(320, 24, scene.depth));
    const Picture depth = depth_map(320, 24, scene.depth);
    for (const auto &tile : tiles) {
      put("tile.pcx", tile.file);
      for (const auto &s : settings) {
        for (const bool symmetric : {false, true}) {
          if (symmetric && s.settings.compress == 0) {
            continue;  // -sym shifts nothing
          }
          std::vector<std::string> options = s.options;
          options.emplace_back("-pat=tile.pcx");
          if (symmetric) {
            options.emplace_back("-sym");
          }
          const Picture out = picture(options);
          ASSERT_EQ(difference(out.pixels, reference_target(depth, s.settings, tile.indexes, symmetric)), "")
              << scene.name << ", tile " << tile.name << ", " << joined(options);
        }
      }
    }
  }
}

int sixteen_levels(int x, int y) { return hemisphere_scene(x, y) / 16; }

// A source of 256 colours takes the byte path and one of one-bit planes the
// pixel row: with the same 16 greys, both paint the same target.
TEST_F(PatternConversion, BytePathAndPixelRowPaintAlike) {
  Bytes palette(768, 0);
  for (int i = 0; i < 16; ++i) {
    set_grey(palette, i, 17 * i);
  }
  const Bytes bytewise = make_pcx(layout(8, 1, 320, 24), make_pixels(320, 24, sixteen_levels), palette);
  const Bytes planar = planar_pcx(4, 320, 24, sixteen_levels);
  const PixelFn byte = [](int x, int y) { return random_colour(x, y) & 0xFF; };
  const PixelFn four_bits = [](int x, int y) { return random_colour(x, y) & 0xF; };
  for (const Bytes &tile :
       {index_tile(37, 23, byte), planar_tile(4, 9, 7, four_bits), rgb_tile(61, 47, random_colour)}) {
    put("tile.pcx", tile);
    for (const std::vector<std::string> &options : {std::vector<std::string>{"-pat=tile.pcx", "-sym"},
                                                    {"-pat=tile.pcx", "-sym", "-steady"},
                                                    {"-pat=tile.pcx", "-sym", "-guide"},
                                                    {"-pat=tile.pcx"}}) {
      put("src.pcx", bytewise);
      const Bytes want = convert(options);
      put("src.pcx", planar);
      EXPECT_EQ(difference(convert(options), want), "")
          << joined(options) << ", a tile of " << int{tile[65]} << " planes";
    }
  }
}

// ---- The target ---------------------------------------------------------------------

// The target takes the tile's layout, colormap and palette; every other
// header field is the one the run without a tile writes.
TEST_F(PatternConversion, TargetTakesTheTilesLayout) {
  const Bytes palette = tile_palette();
  const struct {
    const char *name;
    Bytes tile;
    std::vector<std::string> options;
    int bits_per_pixel, planes, bytes_per_line;
    bool trailer;
  } cases[] = {
      {"256 colours", index_tile(5, 2, ten_rows), {}, 8, 1, 42, true},
      {"256 colours -16", index_tile(5, 2, ten_rows), {"-16"}, 8, 1, 42, true},
      {"24 bits", rgb_tile(5, 2, random_colour), {}, 8, 3, 42, false},
      {"24 bits -sym -2", rgb_tile(5, 2, random_colour), {"-sym", "-2"}, 8, 3, 42, false},
      {"2 colours", planar_tile(1, 5, 2, [](int x, int y) { return (x + y) % 2; }), {}, 1, 1, 6, false},
      {"4 colours", planar_tile(2, 5, 2, [](int x, int y) { return (x + y) % 4; }), {}, 1, 2, 6, false},
      {"8 colours", planar_tile(3, 5, 2, [](int x, int y) { return (x + y) % 8; }), {}, 1, 3, 6, false},
      {"16 colours -sym", planar_tile(4, 5, 2, ten_rows), {"-sym"}, 1, 4, 6, false},
  };
  const Bytes source = depth_source(41, 3, [](int x, int) { return x * 6; });
  for (const auto &c : cases) {
    put("src.pcx", source);
    put("tile.pcx", c.tile);
    SCOPED_TRACE(c.name);
    std::vector<std::string> options = c.options;
    const Bytes without = convert(options);
    options.emplace_back("-pat=tile.pcx");
    const Bytes with = convert(options);
    ASSERT_GE(with.size(), 128U);
    EXPECT_EQ(with[1], 5) << "version";
    EXPECT_EQ(with[2], 1) << "encoding";
    EXPECT_EQ(with[3], c.bits_per_pixel);
    EXPECT_EQ(with[65], c.planes);
    EXPECT_EQ(word_at(with, 66), c.bytes_per_line);
    EXPECT_EQ(Bytes(with.begin() + 16, with.begin() + 64), Bytes(c.tile.begin() + 16, c.tile.begin() + 64));
    for (const size_t at : {0, 4, 6, 8, 10, 12, 14, 64, 68, 70, 100}) {
      EXPECT_EQ(with[at], without[at]) << "header byte " << at;
    }
    const Picture out = read_pcx(with);
    if (c.trailer) {
      ASSERT_EQ(with.size(), out.end_of_rows + 769);
      EXPECT_EQ(with[out.end_of_rows], 0x0C);
      EXPECT_EQ(out.palette, palette);
    } else {
      EXPECT_EQ(with.size(), out.end_of_rows) << "no trailer";
    }
  }
  // A 2-colour tile whose entries are equal is black and white.
  put("tile.pcx", planar_tile(
                      1, 5, 2, [](int x, int) { return x % 2; }, Bytes(48, 90)));
  const Bytes two = convert({"-pat=tile.pcx"});
  EXPECT_EQ(colour_at(Bytes(two.begin() + 16, two.begin() + 64), 0), (Rgb{0, 0, 0}));
  EXPECT_EQ(colour_at(Bytes(two.begin() + 16, two.begin() + 64), 1), (Rgb{255, 255, 255}));
}

// With M = Tw and R = Th the flat map shows the tile's own pixels: target
// pixel (x, y) is tile pixel (x mod Tw, y mod Th), for every kind and mode.
TEST_F(PatternConversion, FlatMapShowsTheTileUnchanged) {
  const PixelFn sixteen = [](int x, int y) { return random_colour(x, y) & 0xF; };
  const PixelFn byte = [](int x, int y) { return random_colour(x, y) & 0xFF; };
  const struct {
    const char *name;
    Bytes tile;
    PixelFn pixel;
  } cases[] = {
      {"256 colours", index_tile(5, 2, byte), byte},
      {"24 bits", rgb_tile(5, 2, random_colour), random_colour},
      {"16 colours", planar_tile(4, 5, 2, sixteen), sixteen},
      {"2 colours", planar_tile(1, 5, 2, [](int x, int y) { return (x * y) % 2; }),
       [](int x, int y) { return (x * y) % 2; }},
  };
  put("src.pcx", depth_source(40, 7, [](int, int) { return 0; }));
  for (const auto &c : cases) {
    put("tile.pcx", c.tile);
    for (const std::vector<std::string> &options :
         {std::vector<std::string>{"-pat=tile.pcx"}, {"-pat=tile.pcx", "-sym"}}) {
      const Picture out = picture(options);
      EXPECT_EQ(difference(out.pixels, pixels_of(40, 7, [&c](int x, int y) { return c.pixel(x % 5, y % 2); })), "")
          << c.name << ", " << joined(options);
    }
  }
}

// ---- Refusals ---------------------------------------------------------------------

Bytes with_word(Bytes file, size_t offset, int value) {
  put_word(file, offset, value);
  return file;
}

TEST_F(PatternConversion, RefusesTilesItCannotUse) {
  const Bytes tile = index_tile(8, 4, ten_rows);
  const Bytes old_target = {'o', 'l', 'd'};
  FixtureHeader no_rows = layout(8, 1, 8, 4);
  no_rows.ymin = 5;
  no_rows.height = 0;
  FixtureHeader no_columns = layout(1, 1, 0, 4);
  FixtureHeader long_lines = layout(8, 1, 8, 4);
  long_lines.bytes_per_line = 2049;
  const std::string unreadable = "Sorry, I can't read pattern 'tile.pcx'\n";
  const std::string empty = "Sorry, pattern 'tile.pcx' has no pixels\n";
  const std::string large = "Sorry, pattern 'tile.pcx' is larger than 1024 x 1024 pixels\n";
  const struct {
    const char *name;
    Bytes tile;  // empty: no tile file
    std::string option;
    std::string message;
  } cases[] = {
      {"missing", {}, "-pat=none.pcx", "Sorry, I can't find pattern 'none.pcx'\n"},
      {"no .pcx added", tile, "-pat=tile", "Sorry, I can't find pattern 'tile'\n"},
      {"fewer than 128 header bytes", cut(tile, 127), "-pat=tile.pcx", unreadable},
      {"4 bits packed", make_pcx(layout(4, 1, 8, 4), pixels_of(8, 4, ten_rows), {}), "-pat=tile.pcx", unreadable},
      {"8 bits in 4 planes", make_pcx(layout(8, 4, 8, 4), pixels_of(8, 4, ten_rows), {}), "-pat=tile.pcx", unreadable},
      {"1 bit in 5 planes", with_word(planar_tile(4, 8, 4, ten_rows), 64, 5 << 8), "-pat=tile.pcx", unreadable},
      {"bytes_per_line below a row", with_word(tile, 66, 7), "-pat=tile.pcx", unreadable},
      {"bytes_per_line above 2048", make_pcx(long_lines, pixels_of(8, 4, ten_rows), tile_palette()), "-pat=tile.pcx",
       unreadable},
      {"a scan line cut off", cut(tile, 128 + 20), "-pat=tile.pcx", unreadable},
      {"no room for the trailer", cut(tile, tile.size() - 1), "-pat=tile.pcx", unreadable},
      {"xmax below xmin", make_pcx(no_columns, {}, {}), "-pat=tile.pcx", empty},
      {"ymax below ymin", with_trailer(make_header(no_rows), grey_ramp()), "-pat=tile.pcx", empty},
      {"1025 x 8", index_tile(1025, 8, ten_rows), "-pat=tile.pcx", large},
      {"8 x 1025", index_tile(8, 1025, ten_rows), "-pat=tile.pcx", large},
      {"1025 x 8, cut off: the header first", cut(index_tile(1025, 8, ten_rows), 300), "-pat=tile.pcx", large},
      {"too large and unreadable: unreadable first", make_pcx(layout(4, 1, 1100, 2), pixels_of(1100, 2, ten_rows), {}),
       "-pat=tile.pcx", unreadable},
      {"a directory", {}, "-pat=.", "Sorry, I can't read pattern '.'\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    unlink(path("tile.pcx").c_str());
    if (!c.tile.empty()) {
      put("tile.pcx", c.tile);
    }
    put("src.pcx", depth_source(40, 4, ten_rows));
    put("out.pcx", old_target);
    const Names before = list_dir(dir);
    for (const std::vector<std::string> &options : {std::vector<std::string>{c.option}, {c.option, "-sym", "-guide"}}) {
      const RunResult result = run(options);
      EXPECT_EQ(result.status, 1) << joined(options);
      EXPECT_EQ(result.output, progress("src.pcx", "out.pcx") + c.message) << joined(options);
      EXPECT_EQ(read_file(path("out.pcx")), old_target) << "the old target stays";
      EXPECT_EQ(list_dir(dir), before) << "no temporary file";
    }
  }
  // The source is opened first and its header read after the tile.
  unlink(path("src.pcx").c_str());
  EXPECT_EQ(run({"-pat=none.pcx"}).output, progress("src.pcx", "out.pcx") + "Sorry, I can't find 'src.pcx'\n");
  put("src.pcx", Bytes(200, 7));
  EXPECT_EQ(run({"-pat=none.pcx"}).output, progress("src.pcx", "out.pcx") + "Sorry, I can't find pattern 'none.pcx'\n");
}

// The largest tiles, the longest plane lines and a trailer that just fits convert.
TEST_F(PatternConversion, TilesAtTheLimitsConvert) {
  put("src.pcx", depth_source(40, 4, ten_rows));
  FixtureHeader long_lines = layout(8, 1, 8, 4);
  long_lines.bytes_per_line = 2048;
  for (const Bytes &limit : {index_tile(1024, 2, ten_rows), index_tile(2, 1024, ten_rows),
                             make_pcx(long_lines, pixels_of(8, 4, ten_rows), tile_palette())}) {
    put("tile.pcx", limit);
    const RunResult result = run({"-pat=tile.pcx"});
    EXPECT_EQ(result.status, 0) << result.output;
  }
}

// ---- With the other options -------------------------------------------------------

TEST_F(PatternConversion, ColourOptionsAndDotsChangeNothing) {
  put("src.pcx", depth_source(320, 12, hemisphere_scene));
  put("tile.pcx", index_tile(37, 23, [](int x, int y) { return random_colour(x, y) & 0xFF; }));
  for (const std::vector<std::string> &base : {std::vector<std::string>{"-pat=tile.pcx"}, {"-pat=tile.pcx", "-sym"}}) {
    const Bytes want = convert(base);
    for (const std::string extra :
         {"-2", "-4", "-16", "-mono", "-red", "-green", "-blue", "-grey", "-rainbow", "-random", "-dot=3", "-seed=7"}) {
      std::vector<std::string> options = base;
      options.push_back(extra);
      EXPECT_EQ(convert(options), want) << joined(options);
    }
  }
}

// -reduce and -ebene win: byte for byte the run without -pat=, even when
// the tile is missing.
TEST_F(PatternConversion, ReduceAndEbeneWin) {
  put("src.pcx", depth_source(320, 12, hemisphere_scene));
  put("tile.pcx", index_tile(4, 3, ten_rows));
  for (const std::vector<std::string> &base : {std::vector<std::string>{"-reduce"},
                                               {"-reduce", "-16"},
                                               {"-ebene"},
                                               {"-ebene", "-sym"},
                                               {"-reduce", "-sym", "-2"}}) {
    const Bytes want = convert(base);
    const std::string want_output = run(base).output;
    for (const std::string pattern : {"-pat=tile.pcx", "-pat=none.pcx"}) {
      std::vector<std::string> options = base;
      options.push_back(pattern);
      EXPECT_EQ(convert(options), want) << joined(options);
      EXPECT_EQ(run(options).output, want_output) << joined(options);
    }
  }
}

// -dpi= sets the far separation the tile is fitted to: at 40 dpi M is 50.
TEST_F(PatternConversion, TileFollowsTheDpi) {
  put("src.pcx", depth_source(400, 6, [](int, int) { return 0; }));
  put("tile.pcx", index_tile(50, 3, [](int x, int y) { return (x * 5 + y * 80) % 256; }));
  for (const std::vector<std::string> &options :
       {std::vector<std::string>{"-pat=tile.pcx", "-dpi=40"}, {"-pat=tile.pcx", "-dpi=40", "-sym"}}) {
    const RunResult result = run(options);
    EXPECT_EQ(result.output,
              progress("src.pcx", "out.pcx") + "Separations at 40 dpi: far 50, near 33 pixels, 18 depth levels\n");
    const Picture out = read_pcx(read_file(path("out.pcx")));
    EXPECT_EQ(
        difference(out.pixels, pixels_of(400, 6, [](int x, int y) { return ((x % 50) * 5 + (y % 3) * 80) % 256; })), "")
        << joined(options);
  }
  // The same far separation from another dpi: the same target but for the
  // header's resolution, which is the dpi.
  Bytes at50 = convert({"-pat=tile.pcx", "-dpi=50", "-eyesep=2", "-sym"});
  ASSERT_GE(at50.size(), 16U);
  EXPECT_EQ(word_at(at50, 12), 50);
  put_word(at50, 12, 40);
  put_word(at50, 14, 40);
  EXPECT_EQ(at50, convert({"-pat=tile.pcx", "-dpi=40", "-sym"}));
}

// The guide's band is the brightest entry of the target's colours and its
// marks the darkest (the highest of equally bright entries for the band, the
// lowest for the marks); white and black for a 24-bit tile.
TEST_F(PatternConversion, GuideTakesTheTilesBrightestAndDarkest) {
  Bytes palette = tile_palette();
  for (const int i : {40, 200}) {
    set_grey(palette, i, 255);  // two brightest: 200 draws the band
  }
  for (const int i : {30, 31}) {
    set_grey(palette, i, 0);  // two darkest: 30 draws the marks
  }
  set_grey(palette, 0, 1);
  Bytes colormap = tile_colormap();
  set_grey(colormap, 3, 250);
  set_grey(colormap, 9, 250);
  set_grey(colormap, 5, 2);
  const struct {
    const char *name;
    Bytes tile;
    int band, mark;
  } cases[] = {
      {"256 colours", index_tile(5, 2, ten_rows, palette), 200, 30},
      {"16 colours", planar_tile(4, 5, 2, ten_rows, colormap), 9, 5},
      {"24 bits", rgb_tile(5, 2, random_colour), 0xFFFFFF, 0},
  };
  put("src.pcx", depth_source(800, 5, [](int, int) { return 0; }));
  for (const auto &c : cases) {
    put("tile.pcx", c.tile);
    const struct {
      std::vector<std::string> options;
      int g, left;  // the guide's size and its left mark's first column (M is 119)
    } guides[] = {{{"-pat=tile.pcx", "-guide"}, 19, 331},
                  {{"-pat=tile.pcx", "-guide", "-sym"}, 19, 331},
                  {{"-pat=tile.pcx", "-guide=7"}, 7, 337}};
    for (const auto &[options, g, left] : guides) {
      const Picture out = picture(options);
      ASSERT_EQ(out.height, 5 + 3 * g) << c.name;
      for (int y = 5; y < out.height; ++y) {
        for (int x = 0; x < 800; ++x) {
          const bool marked =
              y >= 5 + g && y < 5 + 2 * g && ((x >= left && x < left + g) || (x >= left + 119 && x < left + 119 + g));
          ASSERT_EQ(out.pixels[static_cast<size_t>(y * 800 + x)], marked ? c.mark : c.band)
              << c.name << ", " << joined(options) << ", row " << y << ", column " << x;
        }
      }
    }
  }
}

// ---- Other readers -----------------------------------------------------------------

bool on_path(const std::string &program) {
  const char *paths = getenv("PATH");
  std::stringstream dirs(paths != nullptr ? paths : "");
  for (std::string d; std::getline(dirs, d, ':');) {
    if (access((d + "/" + program).c_str(), X_OK) == 0) {
      return true;
    }
  }
  return false;
}

// The pixels of a binary PPM (P6, maxval 255) as red x 65536 + green x 256 + blue.
std::vector<int> ppm_pixels(const std::string &ppm, int *width, int *height) {
  std::istringstream in(ppm);
  std::string magic;
  int maxval = 0;
  in >> magic >> *width >> *height >> maxval;
  in.get();
  std::vector<int> pixels;
  for (int i = 0; i < *width * *height && in; ++i) {
    const int r = in.get();
    const int g = in.get();
    const int b = in.get();
    pixels.push_back(r * 65536 + g * 256 + b);
  }
  return magic == "P6" && maxval == 255 && in ? pixels : std::vector<int>{};
}

int colour_value(const Bytes &table, int i) {
  const Rgb c = colour_at(table, i);
  return c.r * 65536 + c.g * 256 + c.b;
}

// ImageMagick and pcxtoppm read every kind of target with the tile's colours
// where the tile's pixels are.
TEST_F(PatternConversion, OtherReadersSeeTheTilesColours) {
  const std::vector<std::vector<std::string>> readers = {{"convert", "out.pcx", "-depth", "8", "ppm:-"},
                                                         {"pcxtoppm", "out.pcx"}};
  const PixelFn byte = [](int x, int y) { return random_colour(x, y) & 0xFF; };
  const PixelFn sixteen = [](int x, int y) { return random_colour(x, y) & 0xF; };
  const Bytes palette = tile_palette();
  const Bytes colormap = tile_colormap();
  const struct {
    const char *name;
    Bytes tile;
    PixelFn colour;
  } cases[] = {
      {"256 colours", index_tile(5, 2, byte), [&](int x, int y) { return colour_value(palette, byte(x, y)); }},
      {"24 bits", rgb_tile(5, 2, random_colour), random_colour},
      {"16 colours", planar_tile(4, 5, 2, sixteen),
       [&](int x, int y) { return colour_value(colormap, sixteen(x, y)); }},
  };
  put("src.pcx", depth_source(40, 6, [](int, int) { return 0; }));
  int readers_run = 0;
  for (const std::vector<std::string> &reader : readers) {
    if (!on_path(reader[0])) {
      continue;
    }
    ++readers_run;
    for (const auto &c : cases) {
      put("tile.pcx", c.tile);
      convert({"-pat=tile.pcx", "-sym"});
      const RunResult decoded = run_program(dir, reader);
      int width = 0;
      int height = 0;
      const std::vector<int> have = ppm_pixels(decoded.output, &width, &height);
      EXPECT_EQ(difference(have, pixels_of(40, 6, [&c](int x, int y) { return c.colour(x % 5, y % 2); })), "")
          << reader[0] << ", " << c.name;
    }
  }
  if (readers_run == 0) {
    GTEST_SKIP() << "neither ImageMagick's convert nor netpbm's pcxtoppm is installed";
  }
}

// ---- Seams and echoes -------------------------------------------------------------

// A smooth tile without seams: each channel a sum of whole periods over the tile.
int smooth_colour(int x, int y) {
  const double a = 2.0 * M_PI * x / 128.0;
  const double b = 2.0 * M_PI * y / 128.0;
  const auto channel = [](double v) { return static_cast<int>(127.5 + 127.0 * v); };
  return channel(std::sin(a) * 0.6 + std::cos(b) * 0.4) * 65536 +
         channel(std::cos(a + b) * 0.7 + std::sin(b) * 0.3) * 256 +
         channel(std::sin(a - b) * 0.5 + std::cos(2 * a) * 0.5);
}

int brightness_of(int rgb) { return (rgb >> 16) + ((rgb >> 8) & 0xFF) + (rgb & 0xFF); }

// The mean brightness step between each column (or row) and the next.
std::vector<double> mean_steps(const Picture &pic, bool columns) {
  const int count = columns ? pic.width - 1 : pic.height - 1;
  const int along = columns ? pic.height : pic.width;
  std::vector<double> steps;
  for (int i = 0; i < count; ++i) {
    double sum = 0;
    for (int k = 0; k < along; ++k) {
      const int x = columns ? i : k;
      const int y = columns ? k : i;
      const int here = pic.pixels[static_cast<size_t>(y * pic.width + x)];
      const int next = pic.pixels[static_cast<size_t>((columns ? y : y + 1) * pic.width + (columns ? x + 1 : x))];
      sum += std::abs(brightness_of(next) - brightness_of(here));
    }
    steps.push_back(sum / along);
  }
  return steps;
}

// The largest step over the median step.
double seam_ratio(const Picture &pic, bool columns) {
  std::vector<double> steps = mean_steps(pic, columns);
  const double largest = *std::max_element(steps.begin(), steps.end());
  std::nth_element(steps.begin(), steps.begin() + static_cast<ptrdiff_t>(steps.size() / 2), steps.end());
  return largest / steps[steps.size() / 2];
}

int hemisphere_of(int width, int height, int x, int y) {
  const double r = std::min(width, height) * 0.4;
  const double d = std::hypot(x - width / 2.0, y - height / 2.0) / r;
  return d >= 1.0 ? 0 : static_cast<int>(255.0 * std::sqrt(1.0 - d * d));
}

// A smooth tile on a hemisphere shows no seam: no column (or row) whose mean
// brightness step to the next exceeds a few times the median step, although
// the tile is resampled from 128 to 119 or 287 columns. Under -sym the
// columns near the left edge reach 5.2 times the median at 800 px and 7.4 at
// 1920 px: in rows across the hemisphere, a class that a hidden column ends
// before the object shows its own anchor's phase among neighbours whose
// classes cross the object.
TEST_F(PatternConversion, NoSeams) {
  put("tile.pcx", rgb_tile(128, 128, smooth_colour));
  const struct {
    int width, height;
    std::vector<std::string> options;
    double column_bound, row_bound;  // 0: not measured
  } cases[] = {
      {800, 600, {}, 3.0, 0},
      {800, 600, {"-sym"}, 5.5, 3.0},
      {1920, 1080, {"-sym"}, 7.5, 3.5},
  };
  for (const auto &c : cases) {
    put("src.pcx",
        depth_source(c.width, c.height, [&c](int x, int y) { return hemisphere_of(c.width, c.height, x, y); }));
    std::vector<std::string> options = c.options;
    options.emplace_back("-pat=tile.pcx");
    const Picture out = picture(options);
    const std::string label = std::to_string(c.width) + " px " + joined(options);
    EXPECT_LE(seam_ratio(out, true), c.column_bound) << label;
    if (c.row_bound > 0) {
      EXPECT_LE(seam_ratio(out, false), c.row_bound) << label;
    }
  }
  // At 855 px M is 128: a flat map shows the tile unchanged.
  put("src.pcx", depth_source(855, 300, [](int, int) { return 0; }));
  for (const std::vector<std::string> &options :
       {std::vector<std::string>{"-pat=tile.pcx"}, {"-pat=tile.pcx", "-sym"}}) {
    const Picture out = picture(options);
    EXPECT_EQ(difference(out.pixels, pixels_of(855, 300, [](int x, int y) { return smooth_colour(x % 128, y % 128); })),
              "")
        << joined(options);
  }
}

// Under -sym every linked pair is equal, and a tile of independent random
// colours leaves almost no echo in the background. Random dots leave none;
// a tile can, where two classes that a near object parts end at anchors of
// the same phase: 0.14 % of the hemisphere's background pixels.
TEST_F(PatternConversion, SymmetricTilesKeepEveryLinkAndScarcelyEcho) {
  const auto steps = [](int x, int y) {
    return y < 40 ? std::min(255, (x / 80) * 40) : (x >= 200 && x < 420 ? 255 : 0);
  };
  const struct {
    const char *name;
    int (*depth)(int, int);
    double most_echo;
  } scenes[] = {
      {"steps", +steps, 0.0},
      {"hemisphere", [](int x, int y) { return hemisphere_of(640, 60, x, y); }, 0.0015},
      {"slopes", [](int x, int y) { return (x * 255 / 639 + y * 3) % 256; }, 0.0},
      {"terrain", [](int x, int y) { return (random_colour(x / 13, y / 5) & 0xFF) / 3 + (x % 37) * 3; }, 0.0}};
  put("tile.pcx", rgb_tile(61, 47, random_colour));
  for (const auto &scene : scenes) {
    put("src.pcx", depth_source(640, 60, scene.depth));
    const Picture depth = depth_map(640, 60, scene.depth);
    const Picture out = picture({"-sym", "-pat=tile.pcx"});
    EXPECT_EQ(first_broken_link(depth, out, {}), "") << scene.name;
    EXPECT_LE(echo_share(depth, out, {}), scene.most_echo) << scene.name;
  }
}

}  // namespace
