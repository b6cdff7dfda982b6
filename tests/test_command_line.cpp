// The command line: the option table, the usage text, the file names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "3D_PCX.h"
#include "PARLAX3D.h"
#include "fixtures.h"

namespace {

// Runs the entry in this process with options only, so that it prints the
// usage text and leaves the settings it read.
std::string run_options(std::vector<std::string> args) {
  std::vector<char *> argv{const_cast<char *>("Parlax3d")};
  for (std::string &a : args) {
    argv.push_back(a.data());
  }
  testing::internal::CaptureStdout();
  const int status = parlax3d_main(static_cast<int>(argv.size()), argv.data());
  EXPECT_EQ(status, 0);
  return testing::internal::GetCapturedStdout();
}

struct Settings {
  int16_t bits = 0, pal = 5, rnd = 0, mono = 0, compress = 1, redukt = 0, ebene = 0, sym = 0;
  float mindelta = 10.0F, maxdelta = 15.0F, overlap = 2.2F;
  float dpi = 0.0F, eyesep = 2.5F;
  int16_t guide = 0, guide_size = 0;
};

struct OptionCase {
  std::vector<std::string> args;
  Settings want;
};

TEST(CommandLine, OptionTable) {
  auto with = [](auto change) {
    Settings s;
    change(s);
    return s;
  };
  const OptionCase cases[] = {
      {{}, Settings{}},
      {{"-16"}, with([](Settings &s) { s.bits = 4; })},
      {{"/16"}, with([](Settings &s) { s.bits = 4; })},
      {{"-2"}, with([](Settings &s) { s.bits = 1; })},
      {{"-4"}, with([](Settings &s) { s.bits = 2; })},
      {{"-MONO"}, with([](Settings &s) { s.mono = 1, s.bits = 1; })},
      {{"-mono", "-16"}, with([](Settings &s) { s.mono = 1, s.bits = 4; })},
      {{"-2", "-16"}, with([](Settings &s) { s.bits = 4; })},
      {{"-Delta=5,20"}, with([](Settings &s) { s.mindelta = 5, s.maxdelta = 20; })},
      {{"-delta=20,5"}, with([](Settings &s) { s.mindelta = 20, s.maxdelta = 5; })},
      {{"-delta=12"}, with([](Settings &s) { s.mindelta = 12; })},
      {{"-delta=x"}, Settings{}},
      {{"-delta=,7"}, Settings{}},
      {{"-delta= 0.1,-2e1"}, with([](Settings &s) { s.mindelta = 0.1F, s.maxdelta = -20.0F; })},
      {{"-OVERLAP=3.3"}, with([](Settings &s) { s.overlap = 3.3F; })},
      {{"-overlap=y"}, Settings{}},
      {{"-red"}, with([](Settings &s) { s.pal = 1; })},
      {{"-green"}, with([](Settings &s) { s.pal = 2; })},
      {{"-blue"}, with([](Settings &s) { s.pal = 3; })},
      {{"-grey"}, with([](Settings &s) { s.pal = 4; })},
      {{"-red", "-grey"}, with([](Settings &s) { s.pal = 4; })},
      {{"-red", "/RainBow"}, with([](Settings &s) { s.pal = 5; })},
      {{"-random"}, with([](Settings &s) { s.rnd = 1; })},
      {{"-nocompress"}, with([](Settings &s) { s.compress = 0; })},
      {{"-reduce", "-ebene"}, with([](Settings &s) { s.redukt = 1, s.ebene = 1; })},
      {{"-sym"}, with([](Settings &s) { s.sym = 1; })},
      {{"/SYM", "-16"}, with([](Settings &s) { s.sym = 1, s.bits = 4; })},
      {{"-symm", "-sy", "-sym=1", "/symmetric"}, Settings{}},
      {{"-dpi=96"}, with([](Settings &s) { s.dpi = 96; })},
      {{"/DPI=163.5", "-16"}, with([](Settings &s) { s.dpi = 163.5F, s.bits = 4; })},
      {{"-dpi=300", "-dpi=-5"}, with([](Settings &s) { s.dpi = -5; })},
      {{"-dpi=x"}, Settings{}},
      {{"-dpi=96", "-dpi="}, with([](Settings &s) { s.dpi = 96; })},
      {{"-eyesep=2"}, with([](Settings &s) { s.eyesep = 2; })},
      {{"-EyeSep= 2.75e0", "-eyesep=y"}, with([](Settings &s) { s.eyesep = 2.75F; })},
      {{"-guide"}, with([](Settings &s) { s.guide = 1; })},
      {{"/GUIDE=12"}, with([](Settings &s) { s.guide = 1, s.guide_size = 12; })},
      {{"-guide=12", "-guide"}, with([](Settings &s) { s.guide = 1, s.guide_size = 12; })},
      {{"-guide= +7px"}, with([](Settings &s) { s.guide = 1, s.guide_size = 7; })},
      {{"-guide=12", "-guide=0", "-guide=-2", "-guide=x"}, with([](Settings &s) { s.guide = 1, s.guide_size = 12; })},
      // Decimal only: a leading 0 is no octal, and 0x no hexadecimal.
      {{"-guide=010"}, with([](Settings &s) { s.guide = 1, s.guide_size = 10; })},
      {{"-guide=0x10"}, with([](Settings &s) { s.guide = 1; })},
      {{"-guide=40000"}, with([](Settings &s) { s.guide = 1, s.guide_size = 32767; })},
      {{"-guide=99999999999999999999"}, with([](Settings &s) { s.guide = 1, s.guide_size = 32767; })},
      {{"-dpi", "-eyesep", "-guides", "-gui", "-dp=96", "-eye=2"}, Settings{}},
      {{"-foo", "-", "/", "-monochrome", "-re", "-16x", "-delta", "-overlap"}, Settings{}},
  };
  for (const OptionCase &c : cases) {
    run_options(c.args);
    const std::string name = joined(c.args);
    EXPECT_EQ(bits, c.want.bits) << name;
    EXPECT_EQ(pal, c.want.pal) << name;
    EXPECT_EQ(rnd, c.want.rnd) << name;
    EXPECT_EQ(mono, c.want.mono) << name;
    EXPECT_EQ(compress, c.want.compress) << name;
    EXPECT_EQ(redukt, c.want.redukt) << name;
    EXPECT_EQ(ebene, c.want.ebene) << name;
    EXPECT_EQ(sym, c.want.sym) << name;
    EXPECT_EQ(mindelta, c.want.mindelta) << name;
    EXPECT_EQ(maxdelta, c.want.maxdelta) << name;
    EXPECT_EQ(overlap, c.want.overlap) << name;
    EXPECT_EQ(dpi, c.want.dpi) << name;
    EXPECT_EQ(eyesep, c.want.eyesep) << name;
    EXPECT_EQ(guide, c.want.guide) << name;
    EXPECT_EQ(guide_size, c.want.guide_size) << name;
  }
}

// "seed=" reads digits modulo 2^32 after blanks and a sign; "steady" is a whole word.
TEST(CommandLine, SeedAndSteady) {
  const struct {
    std::vector<std::string> args;
    uint32_t seed;
    int16_t steady;
  } cases[] = {
      {{}, 1, 0},
      {{"-seed=7"}, 7, 0},
      {{"-seed= 12abc"}, 12, 0},
      {{"-seed=-1"}, 4294967295U, 0},
      {{"-seed=4294967297"}, 1, 0},
      {{"-seed=99999999999999999999"}, 1661992959U, 0},
      {{"-seed=0"}, 0, 0},
      {{"/SEED=+42", "-Steady"}, 42, 1},
      {{"-seed=\t-0010"}, 4294967286U, 0},
      {{"-seed=5", "-seed=x"}, 5, 0},
      {{"-seed=5", "-seed="}, 5, 0},
      {{"-seed=5", "-seed=-"}, 5, 0},
      {{"-seed=5", "-seed=+ 3"}, 5, 0},
      {{"-seed", "-see=3", "-steadyx", "-stead", "-steady=1"}, 1, 0},
  };
  for (const auto &c : cases) {
    run_options(c.args);
    EXPECT_EQ(seed, c.seed) << joined(c.args);
    EXPECT_EQ(steady, c.steady) << joined(c.args);
  }
}

// "sub=" takes a whole number from 1 to 8 as "%d" reads it.
TEST(CommandLine, Sub) {
  const struct {
    std::vector<std::string> args;
    int16_t sub;
  } cases[] = {
      {{}, 1},
      {{"-sub=4"}, 4},
      {{"/SUB= +8x"}, 8},
      {{"-sub=2", "-sub=1"}, 1},
      {{"-sub=3", "-sub=9", "-sub=0", "-sub=-2", "-sub=x", "-sub=", "-sub=99999999999999999999"}, 3},
      {{"-sub", "-sub4", "-su=4", "-subs=4"}, 1},
  };
  for (const auto &c : cases) {
    run_options(c.args);
    EXPECT_EQ(sub, c.sub) << joined(c.args);
  }
}

TEST(CommandLine, UsageTextWithoutFileNames) {
  const std::string usage =
      "\nParlax3d - Version 1.0"
      "\n======================\n"
      "This program converts PCX-Pictures to 3d-Pictures. The brightness of objects \n"
      "in the source-picture determines the distance in which they appear to be in \n"
      "the resulting picture. The 3d-Effect becomes apparent, if you try to look\n"
      "'through' the monitor.\n\n"
      "Syntax : Parlax3d <source> <target> <options>\n"
      "Options: -2              (create black/white picture\n"
      "                          useful for printing pictures)\n"
      "         -4              (create picture with  4 colors)\n"
      "         -16             (create picture with 16 colors)\n"
      "         -red            (create picture with red colors)\n"
      "         -green          (create picture with green colors)\n"
      "         -blue           (create picture with blue colors)\n"
      "         -grey           (create grey-shaded picture)\n"
      "         -rainbow        (create picture using rainbow-colors)\n"
      "         -random         (use colors by random)\n"
      "         -delta=min,max  (change distance of objects:\n"
      "                          5 <= min,max <= 20, default=10,15\n"
      "                          min<max : light objects in front of pic.\n"
      "                          max<min : dark  objects in front of pic.)\n";
  EXPECT_EQ(run_options({}), usage);
  EXPECT_EQ(run_options({"-16", "/grey"}), usage);
  const std::string dir = make_temp_dir();
  const RunResult run = run_parlax(dir, {"-2"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.output, usage);
}

// The names the program derives, shown in its progress line before it finds
// that the source is missing.
TEST(CommandLine, DerivedNames) {
  const struct {
    std::vector<std::string> args;
    std::string source, target;
  } cases[] = {
      {{"pic"}, "pic.pcx", "pic3d.pcx"},
      {{"PIC.PCX"}, "PIC.pcx", "PIC3d.pcx"},
      {{"landscape.pcx"}, "landscape.pcx", "landsc3d.pcx"},
      {{"pics/sea.pcx"}, "pics/sea.pcx", "pics/s3d.pcx"},
      {{"photo_3d.pcx"}, "photo_3d.pcx", "temp3d.pcx"},
      {{"temp3d", "temp3d.pcx"}, "temp3d.pcx", "temp.pcx"},
      {{"pic.pcx", "out.bmp"}, "pic.pcx", "out.pcx"},
      {{"pic.pcx", ".hidden"}, "pic.pcx", ".pcx"},
      {{"pic.pcx", "a.b.c"}, "pic.pcx", "a.pcx"},
      {{"pic", "out", "third"}, "pic.pcx", "out.pcx"},
      {{"-16", "/x/y", "pic"}, "pic.pcx", "pic3d.pcx"},
      {{std::string(90, 'n')}, std::string(90, 'n') + ".pcx", "nnnnnn3d.pcx"},
      {{"a", std::string(90, 'm') + ".pcx"}, "a.pcx", std::string(90, 'm') + ".pcx"},
      // PNG and netpbm names keep their extension, and the target is a PNG
      // picture unless -pcx asks for PCX; -png asks for one from any source.
      {{"sea.png"}, "sea.png", "sea3d.png"},
      {{"SEA.PNG"}, "SEA.PNG", "SEA3d.png"},
      {{"landscape.PgM"}, "landscape.PgM", "landsc3d.png"},
      {{"d.ppm", "out.pcx"}, "d.ppm", "out.png"},
      {{"d.pnm", "-pcx"}, "d.pnm", "d3d.pcx"},
      {{"d.pam", "out", "/PCX"}, "d.pam", "out.pcx"},
      {{"sea.pcx", "out", "-png"}, "sea.pcx", "out.png"},
      {{"sea", "-PNG"}, "sea.pcx", "sea3d.png"},
      {{"d.png", "-png", "-pcx"}, "d.png", "d3d.png"},
      {{"photo_3d.png"}, "photo_3d.png", "temp3d.png"},
      {{"temp3d.png", "temp3d.x"}, "temp3d.png", "temp.png"},
      {{"photo_3d", "-png"}, "photo_3d.pcx", "photo_3d.png"},
  };
  const std::string dir = make_temp_dir();
  for (const auto &c : cases) {
    const RunResult run = run_parlax(dir, c.args);
    EXPECT_EQ(run.status, 1) << joined(c.args);
    EXPECT_EQ(run.output, progress(c.source, c.target) + "Sorry, I can't find '" + c.source + "'\n") << joined(c.args);
    EXPECT_FALSE(file_exists(dir + "/" + c.target)) << joined(c.args);
  }
}

TEST(CommandLine, SourceMustBePcx) {
  const std::string dir = make_temp_dir();
  for (const char *name : {"pic.gif", "a.b.pcx", "pic.", "../pic.pcx", "pic.pcxx", "a.b.png", "../pic.png", "pic.pngx",
                           "pic.pbm", "pic.jpg"}) {
    const RunResult run = run_parlax(dir, {name});
    EXPECT_EQ(run.status, 1) << name;
    EXPECT_EQ(run.output, "Sorry, I can only handle pcx-files!\n") << name;
  }
}

}  // namespace
