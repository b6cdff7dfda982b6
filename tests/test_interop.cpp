// Interoperability with ImageMagick, netpbm, GraphicsMagick and Pillow: depth
// maps written by their PCX writers convert into stereograms that carry the
// map's depth, and every kind of target this program writes reads back in the
// PCX readers of ImageMagick, netpbm and Pillow with the colours the program
// put there. The tests make their own pictures with the peer tools; a test is
// skipped only where a tool it needs is missing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "fixtures.h"
#include "png_fixtures.h"

namespace {

// ---- Running the peer tools ----------------------------------------------

struct ToolRun {
  int status = -1;
  std::string errors;  // what the tool wrote to standard error
};

// Runs argv in dir with standard output into the file out of dir (or
// /dev/null) and standard error captured through a file.
ToolRun run_tool(const std::string &dir, const std::vector<std::string> &argv, const std::string &out = "") {
  const std::string errors_path = dir + "/tool-errors.txt";
  const int out_fd =
      open(out.empty() ? "/dev/null" : (dir + "/" + out).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int err_fd = open(errors_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out_fd < 0 || err_fd < 0) {
    throw std::runtime_error("cannot open the files of " + argv[0] + "'s output");
  }
  const pid_t child = spawn_program(dir, argv, out_fd, [err_fd] { dup2(err_fd, STDERR_FILENO); });
  close(out_fd);
  close(err_fd);
  ToolRun run;
  run.status = wait_for(child);
  const Bytes errors = read_file(errors_path);
  run.errors.assign(errors.begin(), errors.end());
  return run;
}

std::string describe(const std::vector<std::string> &argv, const ToolRun &run) {
  return joined(argv) + " exited with " + std::to_string(run.status) + ", standard error: '" + run.errors + "'";
}

bool on_path(const std::string &program) {
  const char *path = getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (access((dir + "/" + program).c_str(), X_OK) == 0) {
      return true;
    }
  }
  return false;
}

// True when `convert` on PATH is ImageMagick's.
bool have_imagemagick() {
  if (!on_path("convert")) {
    return false;
  }
  const std::string dir = make_temp_dir();
  run_tool(dir, {"convert", "-version"}, "version.txt");
  const Bytes version = read_file(dir + "/version.txt");
  std::filesystem::remove_all(dir);
  return std::string(version.begin(), version.end()).find("Version: ImageMagick") != std::string::npos;
}

bool have_netpbm() {
  for (const char *program : {"pgmramp", "pgmtoppm", "ppmtopcx", "pcxtoppm", "pnmtopng", "pngtopnm", "ppmtopgm"}) {
    if (!on_path(program)) {
      return false;
    }
  }
  return true;
}

bool have_graphicsmagick() { return on_path("gm"); }

// The Python that can import Pillow, PIL: python3 on PATH, or the system's
// (Debian's python3-pil goes with /usr/bin/python3); empty when neither can.
const std::string &pillow_python() {
  static const std::string python = [] {
    for (const char *candidate : {"python3", "/usr/bin/python3"}) {
      const std::string name(candidate);
      if (name.find('/') == std::string::npos ? !on_path(name) : access(candidate, X_OK) != 0) {
        continue;
      }
      const std::string dir = make_temp_dir();
      const ToolRun run = run_tool(dir, {candidate, "-c", "import PIL"});
      std::filesystem::remove_all(dir);
      if (run.status == 0) {
        return name;
      }
    }
    return std::string();
  }();
  return python;
}

constexpr int NEEDS_IMAGEMAGICK = 1;
constexpr int NEEDS_NETPBM = 2;
constexpr int NEEDS_BOTH = NEEDS_IMAGEMAGICK | NEEDS_NETPBM;
constexpr int NEEDS_GRAPHICSMAGICK = 4;
constexpr int NEEDS_PILLOW = 8;
// The PCX readers that every target is read with.
constexpr int NEEDS_READERS = NEEDS_BOTH | NEEDS_PILLOW;

// The missing tools among those needed, for a skip message; empty when all are there.
std::string missing_tools(int needs) {
  std::string missing;
  if ((needs & NEEDS_IMAGEMAGICK) != 0 && !have_imagemagick()) {
    missing += "ImageMagick's convert (Debian package imagemagick) ";
  }
  if ((needs & NEEDS_NETPBM) != 0 && !have_netpbm()) {
    missing += "netpbm's programs (Debian package netpbm) ";
  }
  if ((needs & NEEDS_GRAPHICSMAGICK) != 0 && !have_graphicsmagick()) {
    missing += "GraphicsMagick's gm (Debian package graphicsmagick) ";
  }
  if ((needs & NEEDS_PILLOW) != 0 && pillow_python().empty()) {
    missing += "Python with Pillow (Debian package python3-pil) ";
  }
  return missing;
}

// ---- Pictures ------------------------------------------------------------

constexpr Rgb BLACK{0, 0, 0};
constexpr Rgb WHITE{255, 255, 255};

// A binary PPM (P6, maxval 255) as a reader decoded it.
struct Decoded {
  int width = 0;
  int height = 0;
  Bytes rgb;
};

Decoded read_ppm(const Bytes &file) {
  std::string text(file.begin(), file.end());
  std::istringstream in(text);
  std::string magic;
  int maxval = 0;
  Decoded d;
  in >> magic >> d.width >> d.height >> maxval;
  if (magic != "P6" || maxval != 255) {
    throw std::runtime_error("not a P6 PPM of maxval 255");
  }
  const size_t start = static_cast<size_t>(in.tellg()) + 1;
  d.rgb.assign(file.begin() + static_cast<std::ptrdiff_t>(start), file.end());
  if (d.rgb.size() != static_cast<size_t>(3 * d.width * d.height)) {
    throw std::runtime_error("PPM pixel data of the wrong size");
  }
  return d;
}

bool one_bit_single_plane(const Picture &pic) { return pic.header[3] == 1 && pic.header[65] == 1; }

bool all_zero(const Bytes &bytes) {
  for (uint8_t b : bytes) {
    if (b != 0) {
      return false;
    }
  }
  return true;
}

// The colour the program gave pixel value v: its entry in the trailer of a
// 256-colour picture, else in the header's colormap.
Rgb program_colour(const Picture &pic, int v) {
  return pic.palette.empty() ? colour_at(pic.colormap, v) : colour_at(pic.palette, v);
}

// Every pixel of the reader's picture has the colour the program gave it.
// With own_black_white the reader ignores the colormap and shows a one-bit
// picture in its own black and white: then each pixel value must show as
// black or as white throughout, the two values differently.
::testing::AssertionResult same_colours(const Picture &pic, const Decoded &got, bool own_black_white) {
  if (got.width != pic.width || got.height != pic.height) {
    return ::testing::AssertionFailure() << "the reader sees " << got.width << "x" << got.height
                                         << ", the program wrote " << pic.width << "x" << pic.height;
  }
  std::vector<Rgb> shown(2, Rgb{-1, -1, -1});
  int wrong = 0;
  std::ostringstream first;
  for (size_t k = 0; k < pic.pixels.size(); ++k) {
    const int v = pic.pixels[k];
    const Rgb colour = colour_at(got.rgb, static_cast<int>(k));
    Rgb wanted = program_colour(pic, v);
    if (own_black_white) {
      if (shown[static_cast<size_t>(v)].r < 0) {
        shown[static_cast<size_t>(v)] = colour;
      }
      wanted = shown[static_cast<size_t>(v)];
      if (!(wanted == BLACK || wanted == WHITE) || shown[0] == shown[1]) {
        return ::testing::AssertionFailure()
               << "the one-bit values 0 and 1 show as " << shown[0] << " and " << shown[1];
      }
    }
    if (!(colour == wanted) && wrong++ == 0) {
      first << "first at (" << k % static_cast<size_t>(pic.width) << ", " << k / static_cast<size_t>(pic.width)
            << "): value " << v << " shows as " << colour << ", the program's colour is " << wanted;
    }
  }
  if (wrong > 0) {
    return ::testing::AssertionFailure() << wrong << " pixels show the wrong colour; " << first.str();
  }
  return ::testing::AssertionSuccess();
}

// A grey depth map as a binary PGM.
Bytes make_pgm(int width, int height, int (*grey)(int, int, int, int), int levels) {
  std::string head = "P5\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
  Bytes file(head.begin(), head.end());
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      file.push_back(static_cast<uint8_t>(grey(x, y, width, levels)));
    }
  }
  return file;
}

// Greys from black to white: ramps across the picture in eight rows of every
// sixteen, bands of nine greys in the others.
int smooth_depth(int x, int y, int width, int) {
  return y % 16 < 8 ? (255 * x) / (width - 1) : std::min(255, 32 * ((x / 12 + y) % 9));
}

// Exactly `levels` greys, 0 to 255, in vertical bands shifted from row to row.
int banded_depth(int x, int y, int width, int levels) {
  return (255 * ((levels * x / width + y / 4) % levels)) / (levels - 1);
}

// ---- Kinds of source -----------------------------------------------------

struct Step {
  std::vector<std::string> argv;
  std::string out;  // the file standard output goes to, or none
};

// The ramp of the colour schemes: entry i is (i, i, i).
const std::vector<Step> RAMP = {{{"pgmramp", "-lr", "256", "1"}, "ramp.pgm"},
                                {{"pgmtoppm", "white", "ramp.pgm"}, "ramp.ppm"}};
const Step TO_PPM = {{"pgmtoppm", "white", "depth.pgm"}, "depth.ppm"};

enum class Expect { Anything, GreyRamp, Planar, Rgb, Layout };

struct SourceKind {
  const char *name;
  int width, height;
  int levels;               // greys of the depth map; 0: all 256
  std::vector<Step> steps;  // turn depth.pgm into source.pcx
  int needs;
  Expect expect;
  // For Expect::Layout: the header's bits per pixel, planes and encoding byte.
  int bits_per_pixel = 0;
  int planes = 0;
  int encoding = 1;
};

std::vector<Step> then(std::vector<Step> steps, const std::vector<Step> &more) {
  steps.insert(steps.end(), more.begin(), more.end());
  return steps;
}

// ImageMagick writes depth.pgm as source.pcx with the given colour options.
Step imagemagick(const std::vector<std::string> &options) {
  std::vector<std::string> argv = {"convert", "depth.pgm", "-colorspace", "sRGB", "+dither"};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.emplace_back("source.pcx");
  return {argv, ""};
}

// netpbm writes depth.ppm as source.pcx with the given options.
Step ppmtopcx(const std::vector<std::string> &options) {
  std::vector<std::string> argv = {"ppmtopcx"};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.emplace_back("depth.ppm");
  return {argv, "source.pcx"};
}

// GraphicsMagick writes depth.pgm as a PNG, as users have their depth maps,
// and the PNG as source.pcx with the given options (from a PNM it writes
// run-length coded scan lines, from a PNG plain ones).
std::vector<Step> graphicsmagick(const std::vector<std::string> &options) {
  std::vector<std::string> argv = {"gm", "convert", "depth.png"};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.emplace_back("source.pcx");
  return {{{"gm", "convert", "depth.pgm", "depth.png"}, ""}, {argv, ""}};
}

// The Python that has Pillow, as a step's program.
const char *const PILLOW = "python-with-pillow";

// Pillow writes depth.pgm, converted to the picture mode, as source.pcx.
Step pillow(const std::string &mode) {
  return {{PILLOW, "-c",
           "import sys\nfrom PIL import Image\nImage.open('depth.pgm').convert(sys.argv[1]).save('source.pcx')", mode},
          ""};
}

const SourceKind SOURCES[] = {
    {"ImageMagick256", 101, 40, 0, {imagemagick({"-colors", "256"})}, NEEDS_IMAGEMAGICK, Expect::Anything},
    {"ImageMagick16", 96, 40, 0, {imagemagick({"-colors", "16"})}, NEEDS_IMAGEMAGICK, Expect::Anything},
    {"ImageMagickRemapRamp", 101, 40, 0, then(RAMP, {imagemagick({"-remap", "ramp.ppm"})}), NEEDS_BOTH,
     Expect::GreyRamp},
    {"NetpbmEightBit", 641, 6, 0, {TO_PPM, ppmtopcx({"-8bit"})}, NEEDS_NETPBM, Expect::Anything},
    {"NetpbmRampPalette", 101, 40, 0, then(RAMP, {TO_PPM, ppmtopcx({"-8bit", "-palette=ramp.ppm"})}), NEEDS_NETPBM,
     Expect::GreyRamp},
    {"ImageMagickDefault", 101, 40, 0, {{{"convert", "depth.pgm", "source.pcx"}, ""}}, NEEDS_IMAGEMAGICK, Expect::Rgb},
    {"ImageMagickDefault256",
     101,
     40,
     0,
     {{{"convert", "depth.pgm", "-colors", "256", "source.pcx"}, ""}},
     NEEDS_IMAGEMAGICK,
     Expect::Rgb},
    {"Netpbm24Bit", 641, 6, 0, {TO_PPM, ppmtopcx({"-24bit"})}, NEEDS_NETPBM, Expect::Rgb},
    {"NetpbmPlanar2", 101, 40, 2, {TO_PPM, ppmtopcx({})}, NEEDS_NETPBM, Expect::Planar},
    {"NetpbmPlanar4", 96, 40, 4, {TO_PPM, ppmtopcx({})}, NEEDS_NETPBM, Expect::Planar},
    {"NetpbmPlanar8", 101, 40, 8, {TO_PPM, ppmtopcx({})}, NEEDS_NETPBM, Expect::Planar},
    {"NetpbmPlanar16", 101, 40, 16, {TO_PPM, ppmtopcx({})}, NEEDS_NETPBM, Expect::Planar},
    {"NetpbmFourPlanes", 101, 40, 4, {TO_PPM, ppmtopcx({"-planes", "4"})}, NEEDS_NETPBM, Expect::Layout, 1, 4},
    {"NetpbmPacked2", 101, 40, 2, {TO_PPM, ppmtopcx({"-packed"})}, NEEDS_NETPBM, Expect::Layout, 1, 1},
    {"NetpbmPacked4", 101, 40, 4, {TO_PPM, ppmtopcx({"-packed"})}, NEEDS_NETPBM, Expect::Layout, 2, 1},
    {"NetpbmPacked16", 101, 40, 16, {TO_PPM, ppmtopcx({"-packed"})}, NEEDS_NETPBM, Expect::Layout, 4, 1},
    {"ImageMagickRgba",
     101,
     40,
     0,
     {{{"convert", "depth.pgm", "-alpha", "set", "source.pcx"}, ""}},
     NEEDS_IMAGEMAGICK,
     Expect::Layout,
     8,
     4},
    {"ImageMagickBilevel",
     101,
     40,
     0,
     {{{"convert", "depth.pgm", "-type", "Bilevel", "source.pcx"}, ""}},
     NEEDS_IMAGEMAGICK,
     Expect::Anything},
    {"GraphicsMagickDefault", 101, 40, 0, graphicsmagick({}), NEEDS_GRAPHICSMAGICK, Expect::Layout, 8, 1, 0},
    {"GraphicsMagick256", 101, 40, 0, graphicsmagick({"-colors", "256"}), NEEDS_GRAPHICSMAGICK, Expect::Layout, 8, 1,
     0},
    {"GraphicsMagick16", 101, 40, 0, graphicsmagick({"-colors", "16"}), NEEDS_GRAPHICSMAGICK, Expect::Layout, 8, 1, 0},
    {"GraphicsMagickPalette", 101, 40, 0, graphicsmagick({"-type", "Palette"}), NEEDS_GRAPHICSMAGICK, Expect::Layout, 8,
     1, 0},
    {"PillowBilevel", 101, 40, 0, {pillow("1")}, NEEDS_PILLOW, Expect::Layout, 1, 1},
    {"PillowGrey", 101, 40, 0, {pillow("L")}, NEEDS_PILLOW, Expect::Layout, 8, 1},
    {"PillowPalette", 101, 40, 0, {pillow("P")}, NEEDS_PILLOW, Expect::Layout, 8, 1},
    {"PillowRgb", 101, 40, 0, {pillow("RGB")}, NEEDS_PILLOW, Expect::Layout, 8, 3},
};

void PrintTo(const SourceKind &kind, std::ostream *os) { *os << kind.name; }

// ---- Kinds of target -----------------------------------------------------

struct TargetKind {
  const char *name;
  std::vector<std::string> options;
  bool stereogram = true;  // false: the reduced map or the test plane
};

const TargetKind TARGETS[] = {
    {"Default", {}},
    {"TwoColours", {"-2"}},
    {"FourColours", {"-4"}},
    {"SixteenColours", {"-16"}},
    {"Mono", {"-mono"}},
    {"Red", {"-red"}},
    {"Green", {"-green"}},
    {"Blue", {"-blue"}},
    {"Grey", {"-grey"}},
    {"Rainbow", {"-rainbow"}},
    {"ReduceTo16", {"-reduce", "-16"}, false},
    {"ReduceTo2", {"-reduce", "-2"}, false},
    {"Ebene", {"-ebene"}, false},
};

// The separation s at which every pixel of every row from column s on
// repeats the pixel s to its left, as in a stereogram of one depth; 0 when
// there is none.
int flat_separation(const Picture &pic) {
  for (int s = 1; s < pic.width; ++s) {
    if (first_unrepeated_pixel(pic, s, [s](int) { return s; }).empty()) {
      return s;
    }
  }
  return 0;
}

void PrintTo(const TargetKind &kind, std::ostream *os) { *os << kind.name; }

// ---- Fixtures ----------------------------------------------------------------

class PeerFiles : public ::testing::Test {
 protected:
  std::string dir = make_temp_dir();

  void TearDown() override { std::filesystem::remove_all(dir); }

  std::string path(const std::string &name) const { return dir + "/" + name; }

  // Runs the steps; on failure records it and returns false.
  bool run_steps(const std::vector<Step> &steps) {
    for (const Step &step : steps) {
      std::vector<std::string> argv = step.argv;
      if (argv[0] == PILLOW) {
        argv[0] = pillow_python();
      }
      const ToolRun run = run_tool(dir, argv, step.out);
      if (run.status != 0) {
        ADD_FAILURE() << describe(argv, run);
        return false;
      }
    }
    return true;
  }

  // Writes the depth map and turns it into source.pcx with the peer tools.
  bool make_source(const SourceKind &kind) {
    const bool banded = kind.levels > 0;
    write_file(path("depth.pgm"), make_pgm(kind.width, kind.height, banded ? banded_depth : smooth_depth, kind.levels));
    return run_steps(kind.steps);
  }

  // Converts source.pcx into target.pcx; false when the run failed.
  bool convert(const std::vector<std::string> &options) {
    std::vector<std::string> args = {"source.pcx", "target.pcx"};
    args.insert(args.end(), options.begin(), options.end());
    const RunResult run = run_parlax(dir, args);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output.find("Sorry"), std::string::npos) << run.output;
    EXPECT_TRUE(file_exists(path("target.pcx"))) << run.output;
    return run.status == 0 && file_exists(path("target.pcx"));
  }

  // Decodes target.pcx with pcxtoppm: no message at all, the program's colours.
  void expect_netpbm_reads(const std::string &name, const Picture &pic) {
    const std::vector<std::string> argv = {"pcxtoppm", name};
    const ToolRun run = run_tool(dir, argv, "netpbm.ppm");
    ASSERT_EQ(run.status, 0) << describe(argv, run);
    EXPECT_EQ(run.errors, "") << describe(argv, run);
    const bool own_black_white = one_bit_single_plane(pic) && all_zero(pic.colormap);
    EXPECT_TRUE(same_colours(pic, read_ppm(read_file(path("netpbm.ppm"))), own_black_white)) << "pcxtoppm";
  }

  // Decodes target.pcx with Pillow, warnings as errors: no message at all,
  // the program's colours (a one-bit picture of one plane in black and white).
  void expect_pillow_reads(const std::string &name, const Picture &pic) {
    const std::vector<std::string> argv = {
        pillow_python(),
        "-W",
        "error",
        "-c",
        "import sys\nfrom PIL import Image\nImage.open(sys.argv[1]).convert('RGB').save('pillow.ppm')",
        name};
    const ToolRun run = run_tool(dir, argv);
    ASSERT_EQ(run.status, 0) << describe(argv, run);
    EXPECT_EQ(run.errors, "") << describe(argv, run);
    EXPECT_TRUE(same_colours(pic, read_ppm(read_file(path("pillow.ppm"))), one_bit_single_plane(pic))) << "Pillow";
  }

  // Decodes target.pcx with ImageMagick: no message at all, the program's colours.
  void expect_imagemagick_reads(const std::string &name, const Picture &pic) {
    const std::vector<std::string> argv = {"convert", name, "-depth", "8", "ppm:imagemagick.ppm"};
    const ToolRun run = run_tool(dir, argv);
    ASSERT_EQ(run.status, 0) << describe(argv, run);
    EXPECT_EQ(run.errors, "") << describe(argv, run);
    EXPECT_TRUE(same_colours(pic, read_ppm(read_file(path("imagemagick.ppm"))), one_bit_single_plane(pic)))
        << "ImageMagick";
  }
};

// ---- Sources ---------------------------------------------------------------

class PeerSource : public PeerFiles, public ::testing::WithParamInterface<SourceKind> {};

// Each peer writes the layout the source kind stands for: the ramp commands
// give black first and white last, ppmtopcx's default is planar, ImageMagick's
// default and ppmtopcx -24bit write 8 bits in 3 planes, ImageMagick's picture
// with alpha 8 bits in 4, ppmtopcx -packed 1, 2 or 4 bits in one plane,
// GraphicsMagick plain scan lines (encoding 0), Pillow its modes "1", "L", "P"
// and "RGB" as 1 x 1, 8 x 1, 8 x 1 and 8 x 3.
TEST_P(PeerSource, HasTheLayoutAndPaletteItStandsFor) {
  const SourceKind &kind = GetParam();
  const std::string missing = missing_tools(kind.needs);
  if (!missing.empty()) {
    GTEST_SKIP() << "needs " << missing;
  }
  ASSERT_TRUE(make_source(kind));
  const Picture source = read_pcx(read_file(path("source.pcx")));
  EXPECT_EQ(source.width, kind.width);
  EXPECT_EQ(source.height, kind.height);
  if (kind.expect == Expect::GreyRamp) {
    ASSERT_EQ(source.palette.size(), 768u);
    EXPECT_EQ(source.palette, grey_ramp());
  }
  if (kind.expect == Expect::Planar) {
    int planes = 0;
    while ((2 << planes) <= kind.levels) {
      ++planes;
    }
    EXPECT_EQ(source.header[3], 1);
    EXPECT_EQ(source.header[65], planes);
  }
  if (kind.expect == Expect::Rgb) {
    EXPECT_EQ(source.header[3], 8);
    EXPECT_EQ(source.header[65], 3);
  }
  if (kind.expect == Expect::Layout) {
    EXPECT_EQ(source.header[3], kind.bits_per_pixel);
    EXPECT_EQ(source.header[65], kind.planes);
    EXPECT_EQ(source.header[2], kind.encoding);
  }
}

INSTANTIATE_TEST_SUITE_P(Peers, PeerSource, ::testing::ValuesIn(SOURCES),
                         [](const auto &instance) { return std::string(instance.param.name); });

// ---- Targets -----------------------------------------------------------------

class PeerReadsTarget : public PeerFiles, public ::testing::WithParamInterface<std::tuple<SourceKind, TargetKind>> {};

// Each target converted from each peer's source reads back in pcxtoppm,
// ImageMagick and Pillow with, pixel for pixel, the colour the program wrote,
// and a stereogram carries the map's depth: it is not flat. Pillow reads
// every layout of the targets but one bit in three planes (8 colours), for
// which it knows no mode.
TEST_P(PeerReadsTarget, WithTheProgramsColours) {
  const SourceKind &source = std::get<0>(GetParam());
  const TargetKind &target = std::get<1>(GetParam());
  const std::string missing = missing_tools(source.needs | NEEDS_READERS);
  if (!missing.empty()) {
    GTEST_SKIP() << "needs " << missing;
  }
  ASSERT_TRUE(make_source(source));
  ASSERT_TRUE(convert(target.options));
  const Picture pic = read_pcx(read_file(path("target.pcx")));
  ASSERT_EQ(pic.width, source.width);
  ASSERT_EQ(pic.height, source.height);
  expect_netpbm_reads("target.pcx", pic);
  expect_imagemagick_reads("target.pcx", pic);
  if (!(pic.header[3] == 1 && pic.header[65] == 3)) {
    expect_pillow_reads("target.pcx", pic);
  }
  if (target.stereogram) {
    EXPECT_EQ(flat_separation(pic), 0) << "a flat stereogram";
  }
}

INSTANTIATE_TEST_SUITE_P(Peers, PeerReadsTarget,
                         ::testing::Combine(::testing::ValuesIn(SOURCES), ::testing::ValuesIn(TARGETS)),
                         [](const auto &instance) {
                           return std::string(std::get<0>(instance.param).name) + "_" +
                                  std::get<1>(instance.param).name;
                         });

// ---- Sources compared with their peers' reading ---------------------------

// ImageMagick writes a picture with alpha as 8 bits in 4 planes; whatever its
// alpha, it converts as the same picture written without alpha (-alpha off),
// 8 bits in 3 planes.
TEST_F(PeerFiles, AlphaPlaneConvertsAsThePictureWithoutIt) {
  const std::string missing = missing_tools(NEEDS_IMAGEMAGICK);
  if (!missing.empty()) {
    GTEST_SKIP() << "needs " << missing;
  }
  write_file(path("depth.pgm"), make_pgm(101, 40, smooth_depth, 0));
  ASSERT_TRUE(run_steps({
      {{"convert", "depth.pgm", "-alpha", "set", "-channel", "A", "-fx", "(i + j) / (w + h)", "+channel", "rgba.png"},
       ""},
      {{"convert", "rgba.png", "rgba.pcx"}, ""},
      {{"convert", "rgba.png", "-alpha", "off", "rgb.pcx"}, ""},
  }));
  const Bytes rgba = read_file(path("rgba.pcx"));
  const Bytes rgb = read_file(path("rgb.pcx"));
  ASSERT_EQ(rgba.at(65), 4);
  ASSERT_EQ(rgb.at(65), 3);
  for (const TargetKind &target : TARGETS) {
    EXPECT_EQ(convert_source(rgba, target.options).target, convert_source(rgb, target.options).target) << target.name;
  }
}

// ppmtopcx -packed stores 4 and 16 colours in 2 and 4 bits per pixel, the
// first pixel of a byte in its top bits: the reduced target, which keeps the
// pixel values, holds at every pixel the colormap entry of the colour that
// pcxtoppm shows there.
TEST_F(PeerFiles, PackedPixelsAsPcxtoppmShowsThem) {
  const std::string missing = missing_tools(NEEDS_NETPBM);
  if (!missing.empty()) {
    GTEST_SKIP() << "needs " << missing;
  }
  for (const int levels : {4, 16}) {
    write_file(path("depth.pgm"), make_pgm(101, 40, banded_depth, levels));
    ASSERT_TRUE(run_steps({TO_PPM, ppmtopcx({"-packed"}), {{"pcxtoppm", "source.pcx"}, "shown.ppm"}}));
    const Bytes source = read_file(path("source.pcx"));
    ASSERT_EQ(source.at(3), levels == 4 ? 2 : 4);
    const Bytes colormap(source.begin() + 16, source.begin() + 64);
    const Decoded shown = read_ppm(read_file(path("shown.ppm")));
    const Conversion reduced = convert_source(source, {"-reduce"});
    ASSERT_EQ(reduced.run.status, 0) << reduced.run.output;
    const Picture pic = read_pcx(reduced.target);
    ASSERT_EQ(pic.pixels.size(), static_cast<size_t>(shown.width * shown.height));
    for (size_t k = 0; k < pic.pixels.size(); ++k) {
      ASSERT_EQ(colour_at(colormap, pic.pixels[k]), colour_at(shown.rgb, static_cast<int>(k)))
          << levels << " colours, pixel " << k;
    }
  }
}

// ---- The commands of docs/interop.md --------------------------------------

class DocumentedCommands : public PeerFiles {
 protected:
  // Runs a shell command line as the documentation gives it; returns its standard error.
  std::string shell(const std::string &line) {
    const std::vector<std::string> argv = {"/bin/sh", "-c", line};
    const ToolRun run = run_tool(dir, argv);
    EXPECT_EQ(run.status, 0) << describe(argv, run);
    return run.errors;
  }

  void expect_png_colours(const std::string &png, const Picture &pic) {
    shell("pngtopnm " + png + " > png.ppm");
    EXPECT_TRUE(same_colours(pic, read_ppm(read_file(path("png.ppm"))), false)) << png;
  }

  // Runs a command line with the built program first on the PATH.
  std::string shell_with_program(const std::string &line) {
    return shell("PATH='" + std::string(PARLAX3D_COMMAND_DIR) + "':\"$PATH\"; " + line);
  }
};

std::string document(const std::string &name) {
  const Bytes bytes = read_file(std::string(PARLAX3D_SOURCE_DIR) + "/" + name);
  std::string text;
  for (size_t i = 0; i < bytes.size(); ++i) {
    // A manual page writes each "-" of a command as "\-".
    if (!(bytes[i] == '\\' && i + 1 < bytes.size() && bytes[i + 1] == '-')) {
      text += static_cast<char>(bytes[i]);
    }
  }
  return text;
}

// The shortest path of the README and the manual page, as they give it: a
// grey PNG (and the same map as PGM) becomes a PNG stereogram at 96 dots per
// inch in one command, the colours of the PCX target of the same command. On
// the PCX route a grey PNG becomes ImageMagick's default PCX, 8 bits in 3
// planes, which converts as the grey-ramp recipe does, and the stereogram
// comes back as a PNG of the program's colours at 96 dots per inch. The
// pictures that docs/make_pictures.sh makes on this path are test_gallery's.
TEST_F(DocumentedCommands, ShortestPathFromAPngToAStereogramAndBack) {
  const std::string missing = missing_tools(NEEDS_IMAGEMAGICK | NEEDS_NETPBM);
  if (!missing.empty()) {
    GTEST_SKIP() << "needs " << missing;
  }
  const std::vector<std::string> shortest = {"Parlax3d depth.png -sym -dpi=96", "Parlax3d depth.pgm -sym -dpi=96"};
  const std::vector<std::string> recipe = {"convert depth.png depth.pcx && Parlax3d depth.pcx",
                                           "convert depth3d.pcx -density 96 depth3d.png"};
  for (const char *name : {"README.md", "docs/Parlax3d.1"}) {
    for (const std::vector<std::string> *lines : {&shortest, &recipe}) {
      for (const std::string &line : *lines) {
        EXPECT_NE(document(name).find(line), std::string::npos) << name << " lacks '" << line << "'";
      }
    }
  }
  write_file(path("depth.pgm"), make_pgm(101, 40, smooth_depth, 0));
  shell("convert depth.pgm depth.png");
  ASSERT_EQ(run_parlax(dir, {"depth.png", "own", "-pcx", "-sym", "-dpi=96"}).status, 0);
  const Picture own = read_pcx(read_file(path("own.pcx")));
  for (const std::string &line : shortest) {
    shell_with_program(line);
    expect_png_colours("depth3d.png", own);
    EXPECT_NEAR(png_dots_per_inch(read_file(path("depth3d.png"))), 96.0, 0.05) << line;
  }

  for (const std::string &line : recipe) {
    shell_with_program(line);
  }
  const Bytes source = read_file(path("depth.pcx"));
  ASSERT_GE(source.size(), 128U);
  EXPECT_EQ(source[3], 8);
  EXPECT_EQ(source[65], 3) << "ImageMagick's default PCX of a grey picture";
  const Picture stereogram = read_pcx(read_file(path("depth3d.pcx")));
  expect_png_colours("depth3d.png", stereogram);
  EXPECT_NEAR(png_dots_per_inch(read_file(path("depth3d.png"))), 96.0, 0.05);

  shell("pgmramp -lr 256 1 | pgmtoppm white > ramp.ppm");
  shell("pngtopnm depth.png | ppmtopgm | pgmtoppm white | ppmtopcx -8bit -palette=ramp.ppm > ramp.pcx");
  shell("pngtopnm depth.png | pgmtoppm white | ppmtopcx -24bit > netpbm.pcx");
  for (const char *name : {"ramp", "netpbm"}) {
    ASSERT_EQ(run_parlax(dir, {std::string(name) + ".pcx", "same"}).status, 0) << name;
    const Picture same = read_pcx(read_file(path("same.pcx")));
    EXPECT_EQ(same.pixels, stereogram.pixels) << name;
    EXPECT_EQ(same.palette, stereogram.palette) << name;
  }
}

// A PNG depth map becomes a PCX with the grey ramp palette in each way shown,
// converts, and the stereogram comes back as a PNG in each way shown.
TEST_F(DocumentedCommands, TurnAPngDepthMapIntoAStereogramAndBack) {
  const std::string missing = missing_tools(NEEDS_BOTH);
  if (!missing.empty()) {
    GTEST_SKIP() << "needs " << missing;
  }
  write_file(path("depth.pgm"), make_pgm(101, 40, smooth_depth, 0));
  shell("pnmtopng depth.pgm > depth.png");
  shell("pgmramp -lr 256 1 | pgmtoppm white > ramp.ppm");
  shell("pngtopnm depth.png | ppmtopgm | pgmtoppm white | ppmtopcx -8bit -palette=ramp.ppm > depth.pcx");
  shell("convert depth.png -colorspace sRGB +dither -remap ramp.ppm depth-im.pcx");
  shell("convert -size 256x1 gradient:black-white ramp.png");
  shell("convert depth.png -colorspace sRGB +dither -remap ramp.png depth-im2.pcx");
  const Picture netpbm = read_pcx(read_file(path("depth.pcx")));
  EXPECT_EQ(netpbm.palette, grey_ramp());
  const Bytes depth = read_file(path("depth.pgm"));
  EXPECT_EQ(netpbm.pixels, std::vector<int>(depth.end() - 101 * 40, depth.end()));
  for (const char *name : {"depth-im.pcx", "depth-im2.pcx"}) {
    const Picture imagemagick = read_pcx(read_file(path(name)));
    EXPECT_EQ(imagemagick.palette, grey_ramp()) << name;
    EXPECT_EQ(imagemagick.pixels, netpbm.pixels) << name;
  }

  ASSERT_EQ(run_parlax(dir, {"depth.pcx"}).status, 0);
  const Picture stereogram = read_pcx(read_file(path("depth3d.pcx")));
  shell("pcxtoppm depth3d.pcx | pnmtopng > depth3d.png");
  expect_png_colours("depth3d.png", stereogram);
  shell("convert depth3d.pcx depth3d-im.png");
  expect_png_colours("depth3d-im.png", stereogram);
  shell("convert depth3d.pcx +density depth3d-square.png");
  EXPECT_EQ(shell("pngtopnm depth3d-square.png > /dev/null"), "");
}

}  // namespace
