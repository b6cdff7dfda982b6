// Sizing for the eyes: the separations that -dpi= and -eyesep= give and the
// line that reports them, the guide rows of -guide below the picture, in the
// default mode and under -sym, and what the refusal of a strip too wide
// suggests instead.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "3D_PCX.h"
#include "PARLAX3D.h"
#include "fixtures.h"
#include "guide_marks.h"

namespace {

// Rows of black and white in turn: the far and the near separation.
int black_and_white_rows(int, int y) { return y % 2 == 0 ? 0 : 255; }

// ---- The separations of three_dim_init -----------------------------------------

struct DpiCase {
  const char *name;
  int width;
  float dpi, eyesep, mindelta, maxdelta;
  int16_t symmetric;
  int16_t want_maxdist, want_mindist;
  std::string want_line;  // what three_dim_init prints
  int16_t want_result = THREE_DIM_READY;
};

std::string separations_line(const std::string &dpi, int far, int near, bool narrow = false) {
  return "Separations at " + dpi + " dpi: far " + std::to_string(far) + ", near " + std::to_string(near) + " pixels, " +
         std::to_string(far - near + 1) + " depth levels" +
         (narrow ? "; the picture is narrower than the eye separation and cannot be fused" : "") + "\n";
}

// Far F = trunc(eyesep x dpi / 2 + 0.5), whatever the width; -delta keeps its
// ratio and which colour is far; a dpi of 0 or below leaves the percentages.
TEST(Sizing, SeparationsFollowTheDpi) {
  const DpiCase cases[] = {
      {"1920 px, 96 dpi", 1920, 96, 2.5F, 10, 15, 0, 120, 80, separations_line("96", 120, 80)},
      {"300 dpi", 1920, 300, 2.5F, 10, 15, 0, 375, 250, separations_line("300", 375, 250)},
      {"163 dpi", 1920, 163, 2.5F, 10, 15, 0, 204, 136, separations_line("163", 204, 136)},
      {"-eyesep=2 -dpi=100", 1920, 100, 2, 10, 15, 0, 100, 66, separations_line("100", 100, 66)},
      {"a fraction of a dpi", 1920, 96.5F, 2.5F, 10, 15, 0, 121, 80, separations_line("96.5", 121, 80)},
      {"-delta=15,10: black near", 1920, 96, 2.5F, 15, 10, 0, 80, 120, separations_line("96", 120, 80)},
      {"-delta=5,20", 1920, 96, 2.5F, 5, 20, 0, 120, 30, separations_line("96", 120, 30)},
      {"-delta=12: the ratio 12 / 15", 1920, 96, 2.5F, 12, 15, 0, 120, 96, separations_line("96", 120, 96)},
      {"640 px: as on 1920", 640, 96, 2.5F, 10, 15, 0, 120, 80, separations_line("96", 120, 80)},
      {"239 px: narrower than two far", 239, 96, 2.5F, 10, 15, 0, 120, 80, separations_line("96", 120, 80, true)},
      {"240 px: two far exactly", 240, 96, 2.5F, 10, 15, 0, 120, 80, separations_line("96", 120, 80)},
      {"-sym", 1920, 96, 2.5F, 10, 15, 1, 120, 80, separations_line("96", 120, 80)},
      {"strip too wide: printed, then refused", 3000, 1000, 2.5F, 10, 15, 0, 1250, 833,
       separations_line("1000", 1250, 833), THREE_DIM_WIDE},
      {"strip too wide under -sym: converts", 3000, 1000, 2.5F, 10, 15, 1, 1250, 833,
       separations_line("1000", 1250, 833)},
      // Near rounding boundaries, where only extended precision gives these
      // separations: F is 680 in 32-bit floats, the near 63 in doubles.
      {"-eyesep=1.51 -dpi=900", 1920, 900, 1.51F, 10, 15, 0, 679, 452, separations_line("900", 679, 452)},
      {"-dpi=96 -delta=10.5,20", 1920, 96, 2.5F, 10.5F, 20, 0, 120, 62, separations_line("96", 120, 62)},
      // F at the top of 16 bits, and one past it, which would wrap to -32768.
      {"-dpi=26213.6 -sym: F 32767", 1920, 26213.6F, 2.5F, 10, 15, 1, 32767, 21844,
       separations_line("26213.6", 32767, 21844, true)},
      {"-dpi=26214: F 32768, refused", 1920, 26214, 2.5F, 10, 15, 1, 0, 0, "", THREE_DIM_FAR_BEYOND},
      {"-dpi=0: the percentages", 1920, 0, 2.5F, 10, 15, 0, 287, 191, ""},
      {"-dpi=-5: the percentages", 1920, -5, 2.5F, 10, 15, 0, 287, 191, ""},
      {"-eyesep alone: the percentages", 1920, 0, 2, 10, 15, 0, 287, 191, ""},
  };
  Bytes palette = grey_ramp();
  for (const DpiCase &c : cases) {
    FreshSettings fresh;
    pcx_x = static_cast<int16_t>(c.width - 1);
    pcx_y = 9;
    pcxCol = 256;
    pcx_palette = palette.data();
    dpi = c.dpi;
    eyesep = c.eyesep;
    mindelta = c.mindelta;
    maxdelta = c.maxdelta;
    sym = c.symmetric;
    const int16_t result = three_dim_init();
    testing::internal::CaptureStdout();
    print_separations(::separations_line);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.want_line) << c.name;
    EXPECT_EQ(result, c.want_result) << c.name;
    EXPECT_EQ(maxdist, c.want_maxdist) << c.name;
    EXPECT_EQ(mindist, c.want_mindist) << c.name;
  }
}

// ---- Whole conversions -------------------------------------------------------------

class SizedConversion : public ::testing::Test {
 protected:
  std::string dir = make_temp_dir();

  std::string path(const std::string &name) const { return dir + "/" + name; }

  // Runs the program on src.pcx with the options; the target is out.pcx.
  RunResult run(const std::vector<std::string> &options, const ChildSetup &setup = {}) {
    std::vector<std::string> args = {"src", "out"};
    args.insert(args.end(), options.begin(), options.end());
    return run_parlax(dir, args, setup);
  }

  // Converts src.pcx with the options and returns the target's bytes.
  Bytes convert(const std::vector<std::string> &options) {
    unlink(path("out.pcx").c_str());
    const RunResult result = run(options);
    EXPECT_EQ(result.status, 0) << joined(options) << ": " << result.output;
    return read_file(path("out.pcx"));
  }
};

// The line comes after the progress line's blank and the final line feed ends
// it, in every mode; the stereogram repeats at the separations it names.
TEST_F(SizedConversion, ReportsAndUsesTheSeparationsOfTheDpi) {
  write_file(path("src.pcx"), grey_pcx(1920, 6, black_and_white_rows));
  const std::string line = progress("src.pcx", "out.pcx") + separations_line("96", 120, 80);
  for (const std::vector<std::string> &options : {std::vector<std::string>{"-dpi=96"},
                                                  {"-DPI=96", "-sym"},
                                                  {"-dpi=96", "-reduce"},
                                                  {"-dpi=96", "-ebene"},
                                                  {"-dpi=96", "-16", "-nocompress"}}) {
    const RunResult result = run(options);
    EXPECT_EQ(result.status, 0) << joined(options);
    EXPECT_EQ(result.output, line) << joined(options);
  }
  const RunResult narrow = run({"-dpi=300"});
  EXPECT_EQ(narrow.output, progress("src.pcx", "out.pcx") + separations_line("300", 375, 250));
  // A target that cannot be created comes before the separations: the refusal
  // alone follows the progress line's blank.
  const RunResult no_target = run_parlax(dir, {"src", "nodir/out", "-dpi=300"});
  EXPECT_EQ(no_target.status, 1);
  EXPECT_EQ(no_target.output, progress("src.pcx", "nodir/out.pcx") + "Sorry, I can't create 'nodir/out.pcx'\n");
  for (const std::vector<std::string> &options : {std::vector<std::string>{"-dpi=96"}, {"-dpi=96", "-sym"}}) {
    const Picture out = read_pcx(convert(options));
    EXPECT_EQ(first_unrepeated_pixel(out, 120, [](int y) { return y % 2 == 0 ? 120 : 80; }), "") << joined(options);
  }
}

// A dpi of 0 or below, one that cannot be read, and -eyesep= alone change
// neither the target nor the output.
TEST_F(SizedConversion, NoDpiIsTheRunWithoutIt) {
  write_file(path("src.pcx"), grey_pcx(640, 8));
  for (const std::vector<std::string> &base : {std::vector<std::string>{}, {"-sym"}, {"-16", "-delta=15,10"}}) {
    const Bytes want = convert(base);
    const RunResult want_run = run(base);
    for (const std::string extra : {"-dpi=0", "-dpi=x", "-dpi=-5", "-dpi=", "-eyesep=2", "-eyesep=x"}) {
      std::vector<std::string> options = base;
      options.push_back(extra);
      const std::string label = joined(options);
      EXPECT_EQ(convert(options), want) << label;
      EXPECT_EQ(run(options).output, want_run.output) << label;
    }
  }
}

// Under -dpi=N the header's hres and vres are N, rounded and kept to 1 ..
// 65535, in every mode; without it they stay the source's, or its size where
// the source has 0.
TEST_F(SizedConversion, HeaderResolutionIsTheDpi) {
  FixtureHeader at72 = layout(8, 1, 640, 8);
  at72.hres = 72;
  const Bytes with_resolution = make_pcx(at72, make_pixels(640, 8, diagonal_ramp), grey_ramp());
  const struct {
    Bytes source;
    std::vector<std::string> options;
    int want;  // hres and vres; 0: the picture's width and height
  } cases[] = {
      {grey_pcx(640, 8), {}, 0},
      {grey_pcx(640, 8), {"-dpi=96"}, 96},
      {grey_pcx(640, 8), {"-dpi=96.5", "-16"}, 97},
      {grey_pcx(640, 8), {"-sym", "-dpi=300"}, 300},
      {grey_pcx(640, 8), {"-reduce", "-dpi=0.2"}, 1},
      {grey_pcx(640, 8), {"-ebene", "-eyesep=0.1", "-dpi=100000"}, 65535},
      {grey_pcx(640, 8), {"-dpi=-5"}, 0},
      {with_resolution, {}, 0},
      {with_resolution, {"-dpi=150"}, 150},
  };
  for (const auto &c : cases) {
    write_file(path("src.pcx"), c.source);
    const Bytes target = convert(c.options);
    ASSERT_GE(target.size(), 128U) << joined(c.options);
    const Bytes source_header(c.source.begin(), c.source.begin() + 16);
    const int want_h = c.want != 0 ? c.want : (word_at(source_header, 12) != 0 ? word_at(source_header, 12) : 640);
    const int want_v = c.want != 0 ? c.want : 8;
    EXPECT_EQ(word_at(target, 12), want_h) << joined(c.options);
    EXPECT_EQ(word_at(target, 14), want_v) << joined(c.options);
  }
}

// ---- Guide rows ----------------------------------------------------------------------

struct GuideCase {
  const char *name;
  Bytes source;
  int source_width;               // columns of the pictures read back
  std::vector<std::string> base;  // the options of the run without the guide
  std::vector<std::string> guide;
  int g, left, separation, colour;  // colour: the band's
  int marks = 0;                    // the marks' colour
};

// What the three bands below a picture of this width hold: the band colour,
// the two marks in the middle band (clipped to the row), the band colour.
std::vector<int> guide_band_rows(int width, const GuideCase &c) {
  std::vector<int> rows;
  for (int band = 0; band < 3; ++band) {
    for (int y = 0; y < c.g; ++y) {
      for (int x = 0; x < width; ++x) {
        const bool marked = band == 1 && ((x >= c.left && x < c.left + c.g) ||
                                          (x >= c.left + c.separation && x < c.left + c.separation + c.g));
        rows.push_back(marked ? c.marks : c.colour);
      }
    }
  }
  return rows;
}

// A 256-colour grey picture whose palette holds a 16-step grey ramp and
// black after it, as writers store a picture of few colours: entry 255 is black.
Bytes ending_in_black(int width, int height) {
  Bytes palette(768, 0);
  for (int i = 0; i < 16; ++i) {
    set_grey(palette, i, 17 * i);
  }
  return make_pcx(layout(8, 1, width, height), make_pixels(width, height, [](int x, int) { return x % 16; }), palette);
}

Bytes shifted_source(int xmin, int width, int height) {
  FixtureHeader h = layout(8, 1, width, height);
  h.xmin = xmin;
  return make_pcx(h, make_pixels(width, height, diagonal_ramp), grey_ramp());
}

// The target with -guide is the target without it, its ymax grown by 3g, its
// rows followed by the three bands; the marks lie the far separation apart,
// centred on the pcx_x + 1 columns of the row.
TEST_F(SizedConversion, GuideRowsFollowThePicture) {
  const Bytes grey800 = grey_pcx(800, 30);
  const Bytes grey1920 = grey_pcx(1920, 12);
  const GuideCase cases[] = {
      {"800 px", grey800, 800, {}, {"-guide"}, 19, 331, 119, 255},
      {"1920 px at 96 dpi", grey1920, 1920, {"-dpi=96"}, {"-guide"}, 20, 890, 120, 255},
      {"-guide=1", grey800, 800, {}, {"-guide=1"}, 1, 340, 119, 255},
      {"-guide=0: automatic", grey800, 800, {}, {"-guide=0"}, 19, 331, 119, 255},
      {"-guide=x: automatic", grey800, 800, {}, {"-GUIDE=x"}, 19, 331, 119, 255},
      {"-guide=7 -guide: the size stays", grey800, 800, {}, {"-guide=7", "-guide"}, 7, 337, 119, 255},
      {"-2: black marks on white", grey800, 800, {"-2"}, {"-guide"}, 19, 331, 119, 1},
      {"-16", grey800, 800, {"-16"}, {"-guide"}, 19, 331, 119, 15},
      {"planar source", planar_pcx(4, 800, 9, diagonal_ramp), 800, {}, {"-guide"}, 19, 331, 119, 15},
      {"24-bit source, -4",
       make_pcx(layout(8, 3, 800, 5), make_pixels(800, 5, diagonal_ramp), {}),
       800,
       {"-4"},
       {"-guide"},
       19,
       331,
       119,
       3},
      // Entries 0 and 255 stay black: the band takes the brightest of the
      // grey scheme's entries, the marks the first black one.
      {"palette ending in black, -grey", ending_in_black(800, 4), 800, {"-grey"}, {"-guide"}, 19, 331, 119, 254, 0},
      {"palette ending in black, -16", ending_in_black(800, 4), 800, {"-16", "-grey"}, {"-guide"}, 19, 331, 119, 14, 0},
      {"palette ending in black, -2: the last of equals",
       ending_in_black(800, 4),
       800,
       {"-2"},
       {"-guide"},
       19,
       331,
       119,
       1,
       0},
      {"-sym", grey800, 800, {"-sym"}, {"-guide"}, 19, 331, 119, 255},
      {"-sym at 300 dpi", grey1920, 1920, {"-sym", "-dpi=300"}, {"-guide"}, 62, 741, 375, 255},
      {"xmin 4: w is pcx_x + 1", shifted_source(4, 800, 6), 800, {}, {"-guide"}, 20, 332, 120, 255},
      {"marks wider than the row", grey_pcx(100, 3), 100, {}, {"-guide=200"}, 200, -57, 14, 255},
      {"four at the least", grey_pcx(100, 3), 100, {}, {"-guide"}, 4, 41, 14, 255},
  };
  for (const GuideCase &c : cases) {
    write_file(path("src.pcx"), c.source);
    const Bytes without = convert(c.base);
    std::vector<std::string> options = c.base;
    options.insert(options.end(), c.guide.begin(), c.guide.end());
    const Bytes with = convert(options);
    const Picture plain = read_pcx(without);
    const Picture guided = read_pcx(with);
    SCOPED_TRACE(c.name);
    Bytes header = guided.header;
    put_word(header, 10, word_at(header, 10) - 3 * c.g);
    EXPECT_EQ(header, plain.header) << "only ymax grows";
    ASSERT_EQ(guided.height, plain.height + 3 * c.g);
    const auto picture_end = guided.pixels.begin() + static_cast<ptrdiff_t>(plain.pixels.size());
    EXPECT_EQ(difference(std::vector<int>(guided.pixels.begin(), picture_end), plain.pixels), "") << "picture rows";
    EXPECT_EQ(difference(std::vector<int>(picture_end, guided.pixels.end()), guide_band_rows(c.source_width, c)), "")
        << "guide rows";
    EXPECT_EQ(guided.palette, plain.palette);
    EXPECT_EQ(with.size() - guided.end_of_rows, without.size() - plain.end_of_rows) << "the trailer follows";
  }
  const Picture two = read_pcx(convert({"-2", "-guide"}));
  EXPECT_EQ(colour_at(two.colormap, 0), (Rgb{0, 0, 0}));
  EXPECT_EQ(colour_at(two.colormap, 1), (Rgb{255, 255, 255}));
}

// The band in the brightest entry (the last of equals), the marks in the
// darkest (the first of equals), brightness red + green + blue.
TEST(Sizing, GuideColoursOnAnyPalette) {
  const struct {
    const char *name;
    Bytes palette;
    int count;
    int16_t band, marks;
  } cases[] = {
      {"grey ramp", grey_ramp(), 256, 255, 0},
      {"16 greys", grey_colormap(16), 16, 15, 0},
      {"all equal", Bytes(48, 7), 16, 15, 0},
      {"one entry", Bytes(3, 9), 1, 0, 0},
      {"white first, black last", {255, 255, 255, 10, 20, 30, 0, 0, 0, 0, 0, 0}, 4, 0, 2},
      {"brightness is the sum", {0, 0, 250, 100, 100, 100, 90, 90, 90, 200, 0, 0}, 4, 1, 3},
  };
  for (const auto &c : cases) {
    const GuideColours colours = guide_colours(c.palette.data(), c.count);
    EXPECT_EQ(colours.band, c.band) << c.name;
    EXPECT_EQ(colours.marks, c.marks) << c.name;
  }
}

// -reduce and -ebene draw no stereogram and take no guide; nor does a
// picture without rows.
TEST_F(SizedConversion, GuideOnlyBelowAStereogram) {
  FixtureHeader no_rows = layout(8, 1, 64, 0);
  no_rows.ymin = 3;
  const struct {
    Bytes source;
    std::vector<std::string> options;
  } cases[] = {
      {grey_pcx(320, 10), {"-reduce"}},
      {grey_pcx(320, 10), {"-reduce", "-16", "-sym"}},
      {grey_pcx(320, 10), {"-ebene"}},
      {with_trailer(make_header(no_rows), grey_ramp()), {}},
  };
  for (const auto &c : cases) {
    write_file(path("src.pcx"), c.source);
    const Bytes without = convert(c.options);
    for (const std::string guide : {"-guide", "-guide=9"}) {
      std::vector<std::string> options = c.options;
      options.push_back(guide);
      EXPECT_EQ(convert(options), without) << joined(options);
    }
  }
}

// The guide rows may end the target at the last row a header holds, and no
// further (the refusal is held with the other bad settings).
TEST_F(SizedConversion, GuideRowsUpToTheLastRowAHeaderHolds) {
  write_file(path("src.pcx"), grey_pcx(64, 5));
  const Picture out = read_pcx(convert({"-guide=10921"}));
  EXPECT_EQ(signed_word(out.header, 10), PCX_LAST_ROW_MAX);
  EXPECT_EQ(out.height, 5 + 3 * 10921);
  EXPECT_EQ(run({"-guide=10922"}).status, 1);
}

// ---- What the refusal of a strip too wide suggests -----------------------------------

struct SuggestionCase {
  const char *name;
  int width;
  std::vector<std::string> options;
  std::string refusal;     // standard output after the progress line
  std::string suggestion;  // standard error
};

// Standard output is the refusal alone, as without the suggestion; standard
// error names settings computed for the picture, and each of them converts it.
TEST_F(SizedConversion, StripTooWideSuggestsWhatFits) {
  const auto wide = [](int width, int strip, const std::string &settings) {
    return "Sorry, 'src.pcx' is " + std::to_string(width) + " pixels wide, which needs a random strip of " +
           std::to_string(strip) + " pixels with " + settings + "; at most 1000 fit\n";
  };
  const SuggestionCase cases[] = {
      {"6700 px", 6700, {}, wide(6700, 1006, "-delta=10,15"), "To fit, try -dpi=96, or -delta=1.19,1.79\n"},
      {"-delta=15,10",
       6700,
       {"-delta=15,10"},
       wide(6700, 1005, "-delta=15,10"),
       "To fit, try -dpi=96, or -delta=1.79,1.19\n"},
      {"-delta=10,60",
       2000,
       {"-delta=10,60"},
       wide(2000, 1201, "-delta=10,60"),
       "To fit, try -dpi=96, or -delta=1,6\n"},
      {"-dpi=1000",
       2000,
       {"-dpi=1000"},
       separations_line("1000", 1250, 833, true) + wide(2000, 1252, "-dpi=1000 -eyesep=2.5 -delta=10,15"),
       "To fit, try -dpi=96\n"},
      {"-eyesep=30: below 96 dpi",
       2000,
       {"-eyesep=30", "-dpi=96"},
       separations_line("96", 1440, 960, true) + wide(2000, 1442, "-dpi=96 -eyesep=30 -delta=10,15"),
       "To fit, try -dpi=66\nWarning: -eyesep=30 is read as inches; 30 cm is -eyesep=11.81\n"},
      {"a ratio only a high dpi keeps",
       2000,
       {"-delta=0.12,60"},
       wide(2000, 1201, "-delta=0.12,60"),
       "To fit, try -dpi=798\n"},
      {"a ratio nothing keeps", 12000, {"-delta=0.01,90"}, wide(12000, 10801, "-delta=0.01,90"), ""},
  };
  const std::string errors = path("errors");
  const ChildSetup error_file = [errors] {
    const int fd = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, STDERR_FILENO);
  };
  const std::regex setting("-(dpi|delta)=[0-9.,]+");
  for (const SuggestionCase &c : cases) {
    SCOPED_TRACE(c.name);
    write_file(path("src.pcx"), grey_pcx(c.width, 2));
    const RunResult refused = run(c.options, error_file);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.output, progress("src.pcx", "out.pcx") + c.refusal);
    const Bytes said = read_file(errors);
    const std::string suggestion(said.begin(), said.end());
    EXPECT_EQ(suggestion, c.suggestion);
    for (std::sregex_iterator at(suggestion.begin(), suggestion.end(), setting), end; at != end; ++at) {
      std::vector<std::string> options = c.options;
      options.push_back(at->str());
      EXPECT_EQ(run(options).status, 0) << joined(options);
    }
  }
}

}  // namespace
