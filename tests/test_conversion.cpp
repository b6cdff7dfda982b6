// Whole conversions by the built program on small pictures made here.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "3D_PCX.h"
#include "PARLAX3D.h"
#include "fixtures.h"

namespace {

struct Rgb {
  int r, g, b;
  bool operator==(const Rgb &o) const { return r == o.r && g == o.g && b == o.b; }
};

std::ostream &operator<<(std::ostream &os, const Rgb &c) {
  return os << "(" << c.r << ", " << c.g << ", " << c.b << ")";
}

Rgb colour_at(const Bytes &table, int i) {
  const size_t at = static_cast<size_t>(3 * i);
  return {table.at(at), table.at(at + 1), table.at(at + 2)};
}

std::string progress(const std::string &source, const std::string &target) {
  return "PARLAX3d is converting '" + source + "' to 3d-picture '" + target + "'...\n ";
}

// Rows of one grey level each, cycling through 0, 128 and 255.
int banded_row(int, int y) {
  const int levels[] = {0, 128, 255};
  return levels[y % 3];
}

// A 16-colour colormap whose entry i is (17 i, 17 i, 17 i).
Bytes grey_colormap(int colours) {
  Bytes map(48, 0);
  for (int i = 0; i < colours; ++i) {
    const int grey = (255 * i) / (colours - 1);
    map[static_cast<size_t>(3 * i)] = map[static_cast<size_t>(3 * i + 1)] = map[static_cast<size_t>(3 * i + 2)] =
        static_cast<uint8_t>(grey);
  }
  return map;
}

class Conversion : public ::testing::Test {
 protected:
  std::string dir = make_temp_dir();

  std::string path(const std::string &name) const { return dir + "/" + name; }

  // Writes a 256-colour grey-ramp source of the given size.
  void write_grey_source(const std::string &name, int width, int height, int (*f)(int, int)) {
    FixtureHeader h;
    h.width = width;
    h.height = height;
    write_file(path(name), make_pcx(h, make_pixels(width, height, f), grey_ramp()));
  }

  void write_planar_source(const std::string &name, int planes, int width, int height, int (*f)(int, int)) {
    FixtureHeader h;
    h.bits_per_pixel = 1;
    h.planes = planes;
    h.width = width;
    h.height = height;
    write_file(path(name), make_pcx(h, make_pixels(width, height, f), {}, grey_colormap(1 << planes)));
  }

  Picture convert(const std::vector<std::string> &args, const std::string &target_name) {
    const RunResult run = run_parlax(dir, args);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output.substr(run.output.size() - 2), " \n") << run.output;
    return read_pcx(read_file(path(target_name)));
  }
};

TEST_F(Conversion, DefaultRunOnAGreyRamp) {
  write_grey_source("depth.pcx", 320, 9, banded_row);
  const RunResult run = run_parlax(dir, {"depth"});
  ASSERT_EQ(run.status, 0);
  EXPECT_EQ(run.output, progress("depth.pcx", "depth3d.pcx") + "\n");
  const Bytes file = read_file(path("depth3d.pcx"));
  const Picture out = read_pcx(file);
  EXPECT_EQ(file[3], 8);
  EXPECT_EQ(file[65], 1);
  EXPECT_EQ(word_at(file, 66), 320);
  EXPECT_EQ(word_at(file, 12), 320) << "hres 0 becomes the width";
  EXPECT_EQ(word_at(file, 14), 9) << "vres 0 becomes the height";
  EXPECT_EQ(out.end_of_rows + 769, file.size());
  EXPECT_EQ(file[out.end_of_rows], 0x0C);
  EXPECT_EQ(colour_at(out.palette, 0), (Rgb{0, 0, 0}));
  EXPECT_EQ(colour_at(out.palette, 1), (Rgb{247, 0, 234})) << "rainbow scheme";
  EXPECT_EQ(colour_at(out.palette, 255), (Rgb{255, 255, 255}));
  EXPECT_EQ(out.colormap, Bytes(48, 0)) << "the header keeps the source's 16 entries";
  // Separations of the grey levels 0, 128 and 255 at this width.
  const int separation[] = {47, 38, 31};
  for (int y = 0; y < out.height; ++y) {
    for (int x = 47; x < out.width; ++x) {
      const size_t at = static_cast<size_t>(y * out.width + x);
      ASSERT_EQ(out.pixels[at], out.pixels[at - static_cast<size_t>(separation[y % 3])]) << "row " << y << " x " << x;
    }
  }
  std::set<int> colours(out.pixels.begin(), out.pixels.end());
  EXPECT_TRUE(colours.count(0) && colours.count(255)) << "the three-colour strip";
}

TEST_F(Conversion, SameInputGivesTheSameBytes) {
  write_grey_source("depth.pcx", 100, 20, [](int x, int y) { return (x * y) % 256; });
  convert({"depth.pcx", "one", "-random"}, "one.pcx");
  convert({"depth.pcx", "two", "-random"}, "two.pcx");
  EXPECT_EQ(read_file(path("one.pcx")), read_file(path("two.pcx")));
}

// A 256-colour source reduced to fewer colours: one-bit planes holding every
// pixel, the colormap sampled from the regenerated palette, no trailer.
TEST_F(Conversion, ReducedTargets) {
  const struct {
    const char *option;
    int planes;
    std::vector<int> entries;
  } cases[] = {
      {"-2", 1, {0, 255}}, {"-mono", 1, {0, 255}}, {"-4", 2, {0, 85, 170, 255}},
      {"-16", 4, {0, 17, 34, 51, 68, 85, 102, 119, 136, 153, 170, 187, 204, 221, 238, 255}}};
  write_grey_source("depth.pcx", 641, 6, banded_row);
  write_grey_source("grey.pcx", 641, 6, banded_row);
  convert({"grey.pcx", "greyref", "-grey"}, "greyref.pcx");
  const Picture reference = read_pcx(read_file(path("greyref.pcx")));
  for (const auto &c : cases) {
    const Bytes file = [&] {
      convert({"depth.pcx", "small", c.option, "-grey"}, "small.pcx");
      return read_file(path("small.pcx"));
    }();
    const Picture out = read_pcx(file);
    EXPECT_EQ(file[3], 1) << c.option;
    EXPECT_EQ(file[65], c.planes) << c.option;
    EXPECT_EQ(word_at(file, 66), 81) << c.option << ": 641 pixels need 81 bytes";
    EXPECT_EQ(out.end_of_rows, file.size()) << c.option << ": no trailer";
    for (size_t i = 0; i < c.entries.size(); ++i) {
      EXPECT_EQ(colour_at(out.colormap, static_cast<int>(i)), colour_at(reference.palette, c.entries[i]))
          << c.option << " entry " << i;
    }
    std::set<int> colours(out.pixels.begin(), out.pixels.end());
    EXPECT_LE(*colours.rbegin(), (1 << c.planes) - 1) << c.option;
    EXPECT_EQ(out.width, 641);
  }
}

// A source of fewer colours keeps its regenerated colormap, sampled evenly
// when the target has fewer colours still.
TEST_F(Conversion, PlanarSources) {
  const struct {
    int planes;
    const char *option;
    std::vector<int> entries;
  } cases[] = {
      {4, "-16", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
      {4, "-2", {0, 15}},
      {4, "-4", {0, 5, 10, 15}},
      {3, "-4", {0, 2, 4, 7}},
      {1, "-2", {0, 1}},
  };
  for (const auto &c : cases) {
    write_planar_source("flat.pcx", c.planes, 200, 5, [](int x, int y) { return (x / 25 + y) % 2; });
    const Picture same = convert({"flat.pcx", "same", "-grey"}, "same.pcx");
    const Picture out = convert({"flat.pcx", "small", c.option, "-grey"}, "small.pcx");
    for (size_t i = 0; i < c.entries.size(); ++i) {
      EXPECT_EQ(colour_at(out.colormap, static_cast<int>(i)), colour_at(same.colormap, c.entries[i]))
          << c.planes << " planes " << c.option << " entry " << i;
    }
    EXPECT_EQ(colour_at(out.colormap, 0), (Rgb{0, 0, 0}));
    EXPECT_EQ(colour_at(out.colormap, static_cast<int>(c.entries.size()) - 1), (Rgb{255, 255, 255}))
        << c.planes << " planes " << c.option << ": white stays white";
  }
}

TEST_F(Conversion, ResolutionFieldsAreCopiedWhenSet) {
  FixtureHeader h;
  h.width = 64;
  h.height = 3;
  h.hres = 300;
  h.vres = 150;
  write_file(path("dpi.pcx"), make_pcx(h, make_pixels(64, 3, banded_row), grey_ramp()));
  convert({"dpi"}, "dpi3d.pcx");
  const Bytes file = read_file(path("dpi3d.pcx"));
  EXPECT_EQ(word_at(file, 12), 300);
  EXPECT_EQ(word_at(file, 14), 150);
}

TEST_F(Conversion, NoRowsStillGivesHeaderAndTrailer) {
  FixtureHeader h;
  h.width = 64;
  h.ymin = 5;
  h.height = -1;  // ymax = 3, below ymin
  write_file(path("empty.pcx"), make_pcx(h, {}, grey_ramp()));
  const RunResult run = run_parlax(dir, {"empty"});
  EXPECT_EQ(run.status, 0) << run.output;
  const Bytes file = read_file(path("empty3d.pcx"));
  EXPECT_EQ(file.size(), 128U + 769U);
  EXPECT_EQ(file[128], 0x0C);
}

TEST_F(Conversion, SourceEndingEarlyIsReported) {
  FixtureHeader h;
  h.width = 64;
  h.height = 40;
  Bytes shorter = make_pcx(h, make_pixels(64, 40, banded_row), grey_ramp());
  shorter.resize(128 + 64 * 20);  // ends in row 20, its trailer gone
  write_file(path("cut.pcx"), shorter);
  const RunResult run = run_parlax(dir, {"cut"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.output, progress("cut.pcx", "cut3d.pcx") + "Sorry, I can't read 'cut.pcx': it ends inside its scan lines\n");
  EXPECT_FALSE(file_exists(path("cut3d.pcx")));
}

TEST_F(Conversion, TwoColourSourceWithoutBitsOption) {
  write_planar_source("bw.pcx", 1, 120, 4, [](int x, int) { return x / 30 % 2; });
  const Picture out = convert({"bw"}, "bw3d.pcx");
  std::set<int> colours(out.pixels.begin(), out.pixels.end());
  EXPECT_EQ(colours, (std::set<int>{0, 1}));
}

// -reduce writes the source itself with its values shifted down to the
// target's bits, under the regenerated colours.
TEST_F(Conversion, ReduceKeepsThePictureWithFewerBits) {
  auto value = [](int x, int y) { return (x * 7 + y * 3) % 256; };
  write_grey_source("depth.pcx", 40, 6, value);
  const Picture regenerated = convert({"depth", "full", "-red"}, "full.pcx");
  const struct {
    std::vector<std::string> options;
    int shift;
  } cases[] = {{{"-reduce", "-red"}, 0}, {{"-reduce", "-16", "-red"}, 4}, {{"-reduce", "-2", "-red"}, 7},
               {{"-ebene", "-reduce", "-16", "-red"}, 4}};
  for (const auto &c : cases) {
    std::vector<std::string> args{"depth", "small"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const Picture out = convert(args, "small.pcx");
    const std::vector<int> want = make_pixels(40, 6, value);
    for (size_t i = 0; i < want.size(); ++i) {
      ASSERT_EQ(out.pixels[i], want[i] >> c.shift) << "shift " << c.shift << " pixel " << i;
    }
    if (c.shift == 0) {
      EXPECT_EQ(out.palette, regenerated.palette);
    } else {
      const int colours = 256 >> c.shift;
      for (int i = 0; i < colours; ++i) {
        EXPECT_EQ(colour_at(out.colormap, i), colour_at(regenerated.palette, (i * 255) / (colours - 1)));
      }
    }
  }
  write_planar_source("flat.pcx", 4, 16, 2, [](int x, int) { return x; });
  const Picture two = convert({"flat", "two", "-reduce", "-2"}, "two.pcx");
  EXPECT_EQ(two.pixels, make_pixels(16, 2, [](int x, int) { return x >> 3; }));
}

// -ebene writes a plane that rises from a third of the height to the last
// colour; a target of fewer bits keeps the low bits, in bands.
TEST_F(Conversion, EbeneWritesTheTestPlane) {
  write_grey_source("depth.pcx", 8, 200, banded_row);
  const Picture out = convert({"depth", "plane", "-ebene"}, "plane.pcx");
  const Picture bands = convert({"depth", "bands", "-ebene", "-16"}, "bands.pcx");
  const struct {
    int y, value;
  } rows[] = {{0, 0}, {66, 0}, {67, 1}, {99, 62}, {198, 253}, {199, 255}};
  for (const auto &r : rows) {
    for (int x = 0; x < 8; ++x) {
      EXPECT_EQ(out.pixels[static_cast<size_t>(r.y * 8 + x)], r.value) << "row " << r.y;
      EXPECT_EQ(bands.pixels[static_cast<size_t>(r.y * 8 + x)], r.value & 15) << "row " << r.y;
    }
  }
  EXPECT_EQ(colour_at(out.palette, 1), (Rgb{247, 0, 234})) << "the regenerated palette";
}

// The driver does not examine what a plain init hook returns: 1, 0 or any
// other value converts. Only the refusal codes of three_dim_init stop it,
// before the target is created.
int16_t hook_result = 0;

TEST(Driver, ConvertsWhateverAPlainInitHookReturns) {
  const std::string dir = make_temp_dir();
  FixtureHeader h;
  h.width = 12;
  h.height = 3;
  const std::vector<int> pixels = make_pixels(12, 3, [](int x, int y) { return 20 * x + y; });
  const std::string source = dir + "/src.pcx";
  write_file(source, make_pcx(h, pixels, grey_ramp()));
  const PcxInitHook hook = [] { return hook_result; };
  const PcxRowFilter keep = [](int16_t *, int16_t) -> int16_t { return 0; };
  for (const int16_t result : {1, 0, -1, 2, 9, 19, 25, 1000, -32768}) {
    pcx_reset();
    hook_result = result;
    const std::string target = dir + "/out" + std::to_string(result) + ".pcx";
    EXPECT_EQ(pcx_dowith_rows(source.c_str(), target.c_str(), 0, keep, hook), PCX_OK) << "hook result " << result;
    ASSERT_TRUE(file_exists(target)) << "hook result " << result;
    EXPECT_EQ(read_pcx(read_file(target)).pixels, pixels) << "hook result " << result;
  }
  for (const int16_t refusal : {THREE_DIM_UNDEFINED, THREE_DIM_NARROW, THREE_DIM_WIDE, THREE_DIM_NO_COLOURS}) {
    pcx_reset();
    hook_result = refusal;
    const std::string target = dir + "/refused.pcx";
    EXPECT_EQ(pcx_dowith_rows(source.c_str(), target.c_str(), 0, keep, hook), refusal);
    EXPECT_FALSE(file_exists(target)) << "refusal " << refusal;
  }
}

}  // namespace
