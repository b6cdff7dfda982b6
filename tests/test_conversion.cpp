// Whole conversions by the built program on small pictures made here.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "3D_PCX.h"
#include "PARLAX3D.h"
#include "fixtures.h"

namespace {

// Rows of one grey level each, cycling through 0, 128 and 255.
int banded_row(int, int y) {
  // x is ignored, so a whole row has one depth and thus one separation. This lets a test check the
  // distance between repeated dots row by row.
  const int levels[] = {0, 128, 255};
  return levels[y % 3];
}

// GoogleTest builds a new fixture for each test, so each one works in a folder of its own. The
// helpers write a source there, run the built program in it and decode the target.
class Conversion : public ::testing::Test {
 protected:
  std::string dir = make_temp_dir();

  std::string path(const std::string &name) const { return dir + "/" + name; }

  // Writes a 256-colour grey-ramp source of the given size.
  void write_grey_source(const std::string &name, int width, int height, int (*f)(int, int)) {
    write_file(path(name), grey_pcx(width, height, f));
  }

  // Like write_grey_source, but with one-bit planes: a pixel's value is spread over the planes, so
  // n planes hold values from 0 to 2^n - 1.
  void write_planar_source(const std::string &name, int planes, int width, int height, int (*f)(int, int)) {
    write_file(path(name), planar_pcx(planes, width, height, f));
  }

  // Converts source, given as src.pcx, to out.pcx with the options.
  Picture convert_picture(const Bytes &source, std::vector<std::string> options) {
    // Overwrites the source of an earlier call, so a test may convert several pictures in turn.
    write_file(path("src.pcx"), source);
    std::vector<std::string> args{"src", "out"};
    args.insert(args.end(), options.begin(), options.end());
    const RunResult run = run_parlax(dir, args);
    EXPECT_EQ(run.status, 0) << run.output;
    // The folder must hold the source and the target and nothing else, which catches temporary
    // files left behind. A test that uses this helper can therefore not keep other files in dir.
    EXPECT_EQ(list_dir(dir), (Names{"src.pcx", "out.pcx"}));
    return read_pcx(read_file(path("out.pcx")));
  }

  // For tests that write their own sources and choose the names. The caller passes the target's
  // name because the program may derive it, as "dpi" gives dpi3d.pcx.
  Picture convert(const std::vector<std::string> &args, const std::string &target_name) {
    const RunResult run = run_parlax(dir, args);
    EXPECT_EQ(run.status, 0) << run.output;
    // The progress line ends in a blank, and the line end follows it directly. An error message or
    // a line about separations would end differently and fail here.
    EXPECT_EQ(run.output.substr(run.output.size() - 2), " \n") << run.output;
    return read_pcx(read_file(path(target_name)));
  }
};

// Checks the raw header bytes as well as the decoded picture: offset 3 holds the bits per pixel,
// 65 the planes, 66 the bytes per line, and 12 and 14 the resolution.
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
  // The trailer is one marker byte, 0x0C, and 256 * 3 = 768 palette bytes, and nothing may follow
  // it.
  EXPECT_EQ(out.end_of_rows + 769, file.size());
  EXPECT_EQ(file[out.end_of_rows], 0x0C);
  EXPECT_EQ(colour_at(out.palette, 0), (Rgb{0, 0, 0}));
  EXPECT_EQ(colour_at(out.palette, 1), (Rgb{247, 0, 234})) << "rainbow scheme";
  EXPECT_EQ(colour_at(out.palette, 255), (Rgb{255, 255, 255}));
  EXPECT_EQ(out.colormap, Bytes(48, 0)) << "the header keeps the source's 16 entries";
  // Separations of the grey levels 0, 128 and 255 at this width.
  const int separation[] = {47, 38, 31};
  // The check starts at the widest separation, 47, so that each pixel has a partner to its left in
  // the same row. An empty string means that no mismatch was found.
  EXPECT_EQ(first_unrepeated_pixel(out, 47, [&](int y) { return separation[y % 3]; }), "");
  std::set<int> colours(out.pixels.begin(), out.pixels.end());
  EXPECT_TRUE(colours.count(0) && colours.count(255)) << "the three-colour strip";
}

TEST_F(Conversion, SameInputGivesTheSameBytes) {
  // The product gives depths that change from pixel to pixel, so the comparison covers more than
  // flat rows.
  write_grey_source("depth.pcx", 100, 20, [](int x, int y) { return (x * y) % 256; });
  convert({"depth.pcx", "one", "-random"}, "one.pcx");
  convert({"depth.pcx", "two", "-random"}, "two.pcx");
  // Compares the files and not the decoded pixels, so the header and the run coding must match
  // too. -random must also draw the same colours in both runs.
  EXPECT_EQ(read_file(path("one.pcx")), read_file(path("two.pcx")));
}

// A 256-colour source reduced to fewer colours: one-bit planes holding every
// pixel, the colormap sampled from the regenerated palette, no trailer.
TEST_F(Conversion, ReducedTargets) {
  // entries are the indices sampled from the 256-colour palette, i * 255 / (colours - 1): steps of
  // 85 for 4 colours and of 17 for 16, so the first is always 0 and the last 255.
  const struct {
    const char *option;
    int planes;
    std::vector<int> entries;
  } cases[] = {{"-2", 1, {0, 255}},
               {"-mono", 1, {0, 255}},
               {"-4", 2, {0, 85, 170, 255}},
               {"-16", 4, {0, 17, 34, 51, 68, 85, 102, 119, 136, 153, 170, 187, 204, 221, 238, 255}}};
  write_grey_source("depth.pcx", 641, 6, banded_row);
  write_grey_source("grey.pcx", 641, 6, banded_row);
  // The same picture without a bits option keeps 256 colours. Its trailer supplies the regenerated
  // palette from which the small colormaps must be sampled.
  convert({"grey.pcx", "greyref", "-grey"}, "greyref.pcx");
  const Picture reference = read_pcx(read_file(path("greyref.pcx")));
  for (const auto &c : cases) {
    // The decoded picture that convert returns is dropped here, because the checks also need the
    // raw header. small.pcx is overwritten by each case, so it is read at once.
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
    // The set is sorted, so rbegin is the largest pixel value. It must fit the planes, for example
    // at most 3 with 2 planes.
    EXPECT_LE(*colours.rbegin(), (1 << c.planes) - 1) << c.option;
    // 81 bytes have room for 648 pixels; the header must still give the true width and not the
    // padded one.
    EXPECT_EQ(out.width, 641);
  }
}

// A source of fewer colours keeps its regenerated colormap, sampled evenly
// when the target has fewer colours still.
TEST_F(Conversion, PlanarSources) {
  // The samples are i * (source colours - 1) / (target colours - 1), rounded down: from 8 colours
  // to 4 this gives 0, 7 / 3 = 2, 14 / 3 = 4 and 7.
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
    // Without a bits option the target keeps the source's planes, so its colormap is the complete
    // regenerated one and serves as the reference.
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

// The counterpart of the default run, where a resolution of 0 is replaced by the picture's size:
// values that are set must pass through unchanged.
TEST_F(Conversion, ResolutionFieldsAreCopiedWhenSet) {
  FixtureHeader h = layout(8, 1, 64, 3);
  h.hres = 300;
  h.vres = 150;
  write_file(path("dpi.pcx"), make_pcx(h, make_pixels(64, 3, banded_row), grey_ramp()));
  convert({"dpi"}, "dpi3d.pcx");
  const Bytes file = read_file(path("dpi3d.pcx"));
  EXPECT_EQ(word_at(file, 12), 300);
  EXPECT_EQ(word_at(file, 14), 150);
}

TEST_F(Conversion, NoRowsStillGivesHeaderAndTrailer) {
  FixtureHeader h = layout(8, 1, 64, 4);
  // The last row is ymin + height - 1, here 5 - 1 - 1 = 3, so the header describes no rows while
  // its width stays valid.
  h.ymin = 5;
  h.height = -1;  // ymax = 3, below ymin
  write_file(path("empty.pcx"), make_pcx(h, {}, grey_ramp()));
  const RunResult run = run_parlax(dir, {"empty"});
  EXPECT_EQ(run.status, 0) << run.output;
  const Bytes file = read_file(path("empty3d.pcx"));
  // 128 bytes of header and 769 of trailer, with no scan line between them. The run counts as a
  // success.
  EXPECT_EQ(file.size(), 128U + 769U);
  EXPECT_EQ(file[128], 0x0C);
}

TEST_F(Conversion, SourceEndingEarlyIsReported) {
  // Ends in row 20, its trailer gone.
  write_file(path("cut.pcx"), cut(grey_pcx(64, 40, banded_row), 128 + 64 * 20));
  const RunResult run = run_parlax(dir, {"cut"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.output,
            progress("cut.pcx", "cut3d.pcx") + "Sorry, I can't read 'cut.pcx': it ends inside its scan lines\n");
  // The error shows up after rows have already been read, yet no partial target may remain.
  EXPECT_FALSE(file_exists(path("cut3d.pcx")));
}

TEST_F(Conversion, TwoColourSourceWithoutBitsOption) {
  write_planar_source("bw.pcx", 1, 120, 4, [](int x, int) { return x / 30 % 2; });
  const Picture out = convert({"bw"}, "bw3d.pcx");
  std::set<int> colours(out.pixels.begin(), out.pixels.end());
  // Both colours must occur and no others: without a bits option the target stays within the two
  // colours of its source.
  EXPECT_EQ(colours, (std::set<int>{0, 1}));
}

// -reduce writes the source itself with its values shifted down to the
// target's bits, under the regenerated colours.
TEST_F(Conversion, ReduceKeepsThePictureWithFewerBits) {
  auto value = [](int x, int y) { return (x * 7 + y * 3) % 256; };
  write_grey_source("depth.pcx", 40, 6, value);
  // A normal conversion with the same -red scheme, needed for its palette alone, which -reduce has
  // to use as well.
  const Picture regenerated = convert({"depth", "full", "-red"}, "full.pcx");
  // The shift is 8 less the target's bits: -16 keeps 4 bits and shifts by 4, -2 keeps 1 and shifts
  // by 7. With a shift of 4, the value 200 becomes 12. The last case gives both -ebene and
  // -reduce, and -reduce wins.
  const struct {
    std::vector<std::string> options;
    int shift;
  } cases[] = {{{"-reduce", "-red"}, 0},
               {{"-reduce", "-16", "-red"}, 4},
               {{"-reduce", "-2", "-red"}, 7},
               {{"-ebene", "-reduce", "-16", "-red"}, 4}};
  for (const auto &c : cases) {
    std::vector<std::string> args{"depth", "small"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const Picture out = convert(args, "small.pcx");
    const std::vector<int> want = make_pixels(40, 6, value);
    for (size_t i = 0; i < want.size(); ++i) {
      // ASSERT stops at the first wrong pixel, since a wrong shift would otherwise report nearly
      // all 240 of them.
      ASSERT_EQ(out.pixels[i], want[i] >> c.shift) << "shift " << c.shift << " pixel " << i;
    }
    // A target of 256 colours carries its palette in the trailer, while fewer colours go into the
    // header's colormap, sampled from the same palette.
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
  // The source has 4 bits here, not 8, so the shift down to one bit is 3: columns 0 to 7 become 0
  // and columns 8 to 15 become 1.
  EXPECT_EQ(two.pixels, make_pixels(16, 2, [](int x, int) { return x >> 3; }));
}

// -ebene writes a plane that rises from a third of the height to the last
// colour; a target of fewer bits keeps the low bits, in bands.
TEST_F(Conversion, EbeneWritesTheTestPlane) {
  // The source's depths do not show in the plane; its size and the number of its colours are what
  // matter.
  write_grey_source("depth.pcx", 8, 200, banded_row);
  const Picture out = convert({"depth", "plane", "-ebene"}, "plane.pcx");
  const Picture bands = convert({"depth", "bands", "-ebene", "-16"}, "bands.pcx");
  // The rows lie at the ends of the slope: 66 is the last flat row at a height of 200, 67 the
  // first to rise, and 199 the last row.
  const struct { int y, value; } rows[] = {{0, 0}, {66, 0}, {67, 1}, {99, 62}, {198, 253}, {199, 255}};
  for (const auto &r : rows) {
    for (int x = 0; x < 8; ++x) {
      EXPECT_EQ(out.pixels[static_cast<size_t>(r.y * 8 + x)], r.value) << "row " << r.y;
      // Masking keeps the low four bits, unlike the shift of -reduce: 62 becomes 14 and 253
      // becomes 13, so the colours start again every 16 levels.
      EXPECT_EQ(bands.pixels[static_cast<size_t>(r.y * 8 + x)], r.value & 15) << "row " << r.y;
    }
  }
  EXPECT_EQ(colour_at(out.palette, 1), (Rgb{247, 0, 234})) << "the regenerated palette";
}

// The depth-map tool makes the README's first picture, which converts; it
// writes the same depths as PCX, with the grey ramp palette, as PGM and in
// one-bit planes; sizes and planes it cannot write, and options it does not
// know, are refused without a file; --help prints its usage and writes none.
TEST_F(Conversion, DepthMapToolMakesAMapToConvert) {
  // Runs the tool in the test's folder and returns its exit status. Its output is discarded,
  // because the refused calls below would clutter the test log.
  const auto make_map = [&](const std::vector<std::string> &args) {
    std::vector<std::string> argv = build_command(MAKE_DEPTH_MAP);
    argv.insert(argv.end(), args.begin(), args.end());
    // O_CLOEXEC closes this descriptor when the tool starts. The copy that dup2 makes on standard
    // error does not inherit the flag and stays open.
    const int null_out = open("/dev/null", O_WRONLY | O_CLOEXEC);
    const int status = wait_for(spawn_program(dir, argv, null_out, [null_out] { dup2(null_out, STDERR_FILENO); }));
    close(null_out);
    return status;
  };
  ASSERT_EQ(make_map({"depth.pcx"}), 0);
  const RunResult run = run_parlax(dir, {"depth.pcx"});
  EXPECT_EQ(run.status, 0) << run.output;
  const Picture stereogram = read_pcx(read_file(path("depth3d.pcx")));
  EXPECT_EQ(stereogram.width, 640);
  EXPECT_EQ(stereogram.height, 480);

  ASSERT_EQ(make_map({"small.pcx", "37", "23"}), 0);
  ASSERT_EQ(make_map({"small.pgm", "37", "23"}), 0);
  const Picture pcx = read_pcx(read_file(path("small.pcx")));
  const Bytes pgm = read_file(path("small.pgm"));
  // The maximum of 255 means one byte per pixel, so the file is this head plus 37 * 23 = 851
  // bytes, with no padding at the odd line ends.
  const std::string head = "P5\n37 23\n255\n";
  ASSERT_EQ(pgm.size(), head.size() + 37 * 23);
  EXPECT_EQ(std::string(pgm.begin(), pgm.begin() + static_cast<std::ptrdiff_t>(head.size())), head);
  EXPECT_EQ(pcx.pixels, std::vector<int>(pgm.begin() + static_cast<std::ptrdiff_t>(head.size()), pgm.end()));
  EXPECT_EQ(pcx.palette, grey_ramp());
  EXPECT_GT(std::set<int>(pcx.pixels.begin(), pcx.pixels.end()).size(), 20U) << "a map of many depths";

  // With planes, the same depths scaled to the colours of one-bit planes.
  ASSERT_EQ(make_map({"planes.pcx", "37", "23", "3"}), 0);
  const Bytes planar = read_file(path("planes.pcx"));
  ASSERT_GE(planar.size(), 128U);
  EXPECT_EQ(planar[3], 1);
  EXPECT_EQ(planar[65], 3);
  std::vector<int> scaled;
  for (const int depth : pcx.pixels) {
    // Three planes hold 8 colours, so 0 to 255 is scaled to 0 to 7 and rounded down: 128 * 7 / 255
    // gives 3, and 7 is left to the depth 255.
    scaled.push_back(depth * 7 / 255);
  }
  EXPECT_EQ(read_pcx(planar).pixels, scaled);

  // The first argument of each call is the file that must not appear. "-x.pcx" shows that a
  // leading dash makes an option even when the rest looks like a file name.
  for (const std::vector<std::string> &args : {std::vector<std::string>{"wide.pcx", "12401", "2"},
                                               {"high.pcx", "2", "32768"},
                                               {"none.pgm", "0", "5"},
                                               {"five.pcx", "8", "2", "5"},
                                               {"planes.pgm", "8", "2", "1"},
                                               {"-x.pcx"}}) {
    EXPECT_EQ(make_map(args), 2) << joined(args);
    EXPECT_FALSE(file_exists(path(args[0]))) << joined(args);
  }
  EXPECT_EQ(make_map({"--help"}), 0);
  EXPECT_FALSE(file_exists(path("--help")));
}

// ---- Odd pictures that convert ----------------------------------------------

// Rows are counted in 32 bits: ymin -20000 to ymax 19999 is 40000 rows.
TEST_F(Conversion, MoreThan32767Rows) {
  FixtureHeader h = layout(8, 1, 1, 4);
  h.ymin = -20000;
  // Both ends fit a signed 16-bit word, but their difference does not, so a row count kept in 16
  // bits would go wrong here.
  h.height = 40000;
  const std::vector<int> pixels = make_pixels(1, 40000, [](int, int y) { return y % 256; });
  // -reduce keeps the depths as they are at 8 bits, so each of the 40000 rows can be compared with
  // its source.
  const Picture reduced = convert_picture(make_pcx(h, pixels, grey_ramp()), {"-reduce"});
  EXPECT_EQ(reduced.height, 40000);
  EXPECT_EQ(reduced.pixels, pixels);

  // The header is used again with its ymin of -20000, so ymax becomes 12999. This run takes the
  // normal stereogram path, where the row count matters as well.
  h.width = 20;
  h.height = 33000;
  const Picture stereo = convert_picture(make_pcx(h, make_pixels(20, 33000, diagonal_ramp), grey_ramp()), {});
  EXPECT_EQ(stereo.height, 33000);
}

// An all-black palette gives every colour the separation of black.
TEST_F(Conversion, AllBlackPalette) {
  // The pixel values differ, but depth comes from the brightness of their palette entries, which
  // is 0 for each of them.
  const Picture out =
      convert_picture(make_pcx(layout(8, 1, 64, 6), make_pixels(64, 6, diagonal_ramp), Bytes(768, 0)), {});
  constexpr int maxdist = 9;  // 63 x 15 / 100
  EXPECT_EQ(first_unrepeated_pixel(out, maxdist, [](int) { return maxdist; }), "");
}

// A single row takes the level colour of the last of two rows, 254 of 256;
// -ebene gives it the last colour.
TEST_F(Conversion, SingleRow) {
  // With one row there is no height to spread the level colours over, so dividing by the number of
  // rows less one would divide by zero.
  const Picture out = convert_picture(grey_pcx(64, 1), {});
  const std::set<int> colours(out.pixels.begin(), out.pixels.end());
  EXPECT_TRUE(colours.count(254)) << "the level colour";
  for (const int c : colours) {
    // The strip's colours 0 and 255 may appear beside the level colour, and nothing else.
    EXPECT_TRUE(c == 0 || c == 254 || c == 255) << c;
  }
  const Picture plane = convert_picture(grey_pcx(64, 1), {"-ebene"});
  EXPECT_EQ(plane.pixels, std::vector<int>(64, 255));
}

}  // namespace
