// The command line: the option table, the usage text, the file names, and
// the warnings on standard error.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "3D_PCX.h"
#include "PARLAX3D.h"
#include "fixtures.h"

namespace {

// Runs the entry in this process with options only, so that it prints the
// usage text and leaves the settings it read.
std::string run_options(std::vector<std::string> args) {
  // The cast is needed because a string literal is const while the entry takes an array of char
  // pointers. This entry is the program name, so the options start at index 1.
  std::vector<char *> argv{const_cast<char *>("Parlax3d")};
  // The loop takes references into args, which this function owns as its own copy. The pointers
  // therefore stay valid, and the text writable, until the entry has returned; a loop over copies
  // would leave them dangling.
  for (std::string &a : args) {
    argv.push_back(a.data());
  }
  // Capturing starts before the entry runs and ends in the return statement. The check in between
  // is an EXPECT, which does not leave the function, so the capture is ended even when the status
  // is wrong.
  testing::internal::CaptureStdout();
  const int status = parlax3d_main(static_cast<int>(argv.size()), argv.data());
  EXPECT_EQ(status, 0);
  return testing::internal::GetCapturedStdout();
}

// The settings expected after a run. The initializers are the program's defaults, which the first
// case of the table checks with an empty command line, so the other cases name just the fields
// that their options change.
struct Settings {
  // bits counts bits per pixel, so -2, -4 and -16 give 1, 2 and 4, and 0 means that no option
  // chose. pal starts at 5, the value that -rainbow sets, which is why /RainBow after -red brings
  // the default back.
  int16_t bits = 0, pal = 5, rnd = 0, mono = 0, compress = 1, redukt = 0, ebene = 0, sym = 0;
  float mindelta = 10.0F, maxdelta = 15.0F, overlap = 2.2F;
  float dpi = 0.0F, eyesep = 2.5F;
  // The switch and the size are separate: -guide alone sets guide to 1 and leaves guide_size as it
  // was, 0 by default or 12 after -guide=12.
  int16_t guide = 0, guide_size = 0;
};

// One command line without the program name. The order of args matters, since several cases check
// what a later option does to an earlier one.
struct OptionCase {
  std::vector<std::string> args;
  Settings want;
};

// The cases run one after another in this process and read the program's global variables. This
// relies on the entry setting its defaults anew on each run: -delta=x comes right after -delta=12
// and still expects a mindelta of 10.
TEST(CommandLine, OptionTable) {
  // Starts from the defaults, applies the lambda's changes and returns the result, so that a case
  // reads as its difference from a run without options.
  auto with = [](auto change) {
    Settings s;
    change(s);
    return s;
  };
  // The cases pin these rules: case does not matter, "/" works like "-", and the later of two
  // options for one setting wins. A value without a number keeps what was set before, so -dpi=96
  // followed by -dpi= stays 96. -guide=0x10 reads the 0 before the x, which turns the marks on but
  // is no size, so guide_size stays 0. -guide=40000 is held at 32767, the largest int16_t. Words
  // that merely resemble an option, such as -symm or -16x, change nothing.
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
    // The returned usage text is dropped here. What counts is the side effect, the globals that
    // the checks below read before the next case overwrites them.
    run_options(c.args);
    // Added to each check, because the loop would otherwise not show which command line failed.
    const std::string name = joined(c.args);
    EXPECT_EQ(bits, c.want.bits) << name;
    EXPECT_EQ(pal, c.want.pal) << name;
    EXPECT_EQ(rnd, c.want.rnd) << name;
    EXPECT_EQ(mono, c.want.mono) << name;
    EXPECT_EQ(compress, c.want.compress) << name;
    EXPECT_EQ(redukt, c.want.redukt) << name;
    EXPECT_EQ(ebene, c.want.ebene) << name;
    EXPECT_EQ(sym, c.want.sym) << name;
    // The floats are compared exactly, without a tolerance. The option 0.1 must therefore become
    // the same float as the literal 0.1F, which a different rounding on the way would break.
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
  // A minus sign is applied modulo 2^32 as well: -1 becomes 4294967295, and -0010 is decimal 10
  // negated, 4294967286. 4294967297 is 2^32 + 1 and wraps to 1. A seed of 0 is accepted as a
  // value, whereas text without a digit right after the sign, such as "-" or "+ 3", keeps the
  // earlier 5. Letters after the digits are ignored.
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
  // The last case expects the defaults 1 and 0 again after earlier cases set other values, so it
  // also shows that a run does not inherit the seed of the run before.
  for (const auto &c : cases) {
    run_options(c.args);
    EXPECT_EQ(seed, c.seed) << joined(c.args);
    EXPECT_EQ(steady, c.steady) << joined(c.args);
  }
}

// "sub=" takes a whole number from 1 to 8 as "%d" reads it.
TEST(CommandLine, Sub) {
  // Values outside the range are dropped, not clamped: after -sub=3, the values 9, 0, -2 and one
  // too long for an int all leave 3. "+8x" reads as 8, since reading stops at the first character
  // that is no digit. 1 is the default and can also be set again, as -sub=2 followed by -sub=1
  // shows.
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

// The text is compared in full, down to blanks and line ends, so a change to the program's usage
// text has to be made here too.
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
  // Options without a file name do not change the text or the status, so a run with -16 and /grey
  // prints the same as an empty command line.
  EXPECT_EQ(run_options({}), usage);
  EXPECT_EQ(run_options({"-16", "/grey"}), usage);
  const std::string dir = make_temp_dir();
  // Repeats the check on the built program, whose standard output must hold the usage text alone.
  // The list of extensions goes to standard error, see extension_listing().
  const RunResult run = run_parlax(dir, {"-2"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.output, usage);
}

// The names the program derives, shown in its progress line before it finds
// that the source is missing.
TEST(CommandLine, DerivedNames) {
  // A derived target takes the first six characters of the source name, folder included, and adds
  // "3d": landscape gives landsc3d, and pics/sea gives pics/s3d. If that is the source itself, as
  // for photo_3d.pcx, it becomes temp3d, and temp3d becomes temp. photo_3d with -png keeps its
  // name, because the extension already tells the two files apart. A target given by hand is cut
  // at its first dot, so a.b.c gives a.pcx. /x/y counts as an option and a third name is ignored.
  // With both -png and -pcx, PNG wins.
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
  // The folder stays empty, so every run stops at the missing source with status 1, after the
  // progress line has shown both names. No picture is needed to test the names.
  const std::string dir = make_temp_dir();
  for (const auto &c : cases) {
    const RunResult run = run_parlax(dir, c.args);
    EXPECT_EQ(run.status, 1) << joined(c.args);
    EXPECT_EQ(run.output, progress(c.source, c.target) + "Sorry, I can't find '" + c.source + "'\n") << joined(c.args);
    // The target must not be created before the source has been opened; otherwise a mistyped name
    // would leave an empty file behind.
    EXPECT_FALSE(file_exists(dir + "/" + c.target)) << joined(c.args);
  }
}

// The extension starts at the first dot of the whole name, so a.b.pcx and ../pic.pcx are refused
// although they end in .pcx. A name without a dot gets .pcx added, but "pic." has a dot with
// nothing after it and is refused.
TEST(CommandLine, SourceMustBePcx) {
  const std::string dir = make_temp_dir();
  for (const char *name : {"pic.gif", "a.b.pcx", "pic.", "../pic.pcx", "pic.pcxx", "a.b.png", "../pic.png", "pic.pngx",
                           "pic.pbm", "pic.jpg"}) {
    const RunResult run = run_parlax(dir, {name});
    EXPECT_EQ(run.status, 1) << name;
    // The message stands alone, without the progress line, so the refusal comes before the names
    // are shown. The wording is the same for the refused .png names.
    EXPECT_EQ(run.output, "Sorry, I can only handle pcx-files!\n") << name;
  }
}

// ---- Warnings on standard error ------------------------------------------------

// A 256-colour picture whose palette holds 16 greys and black after them.
Bytes ending_in_black() {
  // 768 bytes are 256 entries of red, green and blue. Filled with 0, the entries from 16 to 255
  // stay black after the loop.
  Bytes palette(768, 0);
  // Steps of 17 spread 16 greys from 0 to 255, which puts white at entry 15. Entry 0 is black like
  // entry 255, so 15 entries are brighter than the last one, the number that the warning gives.
  for (int i = 0; i < 16; ++i) {
    set_grey(palette, i, 17 * i);
  }
  // The pixels use the values 0 to 15, so the black last entry is not the colour of any pixel; the
  // warning is about the palette itself.
  return make_pcx(layout(8, 1, 64, 4), make_pixels(64, 4, [](int x, int) { return x % 16; }), palette);
}

// A picture of 8 bits in 4 planes, 63 pixels wide in lines of 64 bytes, whose
// alpha plane is 255 but at pixel (3, 2), and 0 in every line's padding byte.
Bytes with_alpha(int alpha_of_one_pixel) {
  constexpr int width = 63;
  FixtureHeader f = layout(8, 4, width, 4);
  // The odd width leaves one padding byte at the end of each plane's line. The header has to state
  // the 64 bytes, or a reader would lose its place in the lines that follow.
  f.bytes_per_line = width + 1;
  Bytes file = make_header(f);
  for (int y = 0; y < 4; ++y) {
    // PCX stores the planes of a row one after another: red, green and blue, then alpha as the
    // fourth.
    for (int p = 0; p < 4; ++p) {
      // The byte at index 63 is not written below and stays 0. In the alpha plane this would look
      // like a transparent pixel to code that reads the padding, and with_alpha(255) must convert
      // without a warning.
      Bytes line(width + 1, 0);
      for (int x = 0; x < width; ++x) {
        const int alpha = x == 3 && y == 2 ? alpha_of_one_pixel : 255;
        // The colours rise with x to 4 * 62 = 248, which still fits a byte. The three colour
        // planes are equal, so the picture is grey.
        line[static_cast<size_t>(x)] = static_cast<uint8_t>(p < 3 ? 4 * x : alpha);
      }
      // Each plane's line is coded on its own, so that no run crosses from one line or plane into
      // the next.
      const Bytes coded = run_coded(line);
      file.insert(file.end(), coded.begin(), coded.end());
    }
  }
  return file;
}

// A header whose ymax lies below its ymin, and the palette trailer.
Bytes without_rows(int ymin, int ymax) {
  // The layout describes a valid picture of one row. The two words written over it afterwards are
  // what take its rows away.
  Bytes file = make_header(layout(8, 1, 16, 1));
  // Offsets 6 and 10 are ymin and ymax in the PCX header, 16-bit words. A last row of 39999 does
  // not fit a signed word and reads back as 39999 - 65536 = -25537, the value that the wrapping
  // case passes in.
  put_word(file, 6, ymin);
  put_word(file, 10, ymax);
  return with_trailer(file, grey_ramp());
}

// What standard error lists after the usage text.
std::string extension_listing() {
  // Needed by the case with an absolute path: its only name begins with "/" and counts as an
  // option, so the program prints the usage text on standard output and this list, followed by the
  // warning, on standard error.
  return "Extensions:\n"
         "         -sym            (symmetric linking: no echoes, objects in place)\n"
         "         -dpi=N          (size the depth for a screen or print of N dpi)\n"
         "         -eyesep=N       (eye distance in inches for -dpi=, default 2.5)\n"
         "         -guide          (guide marks below the picture, for the eyes)\n"
         "         -guide=N        (guide marks of N pixels)\n"
         "         -pat=FILE       (paint with the picture FILE instead of dots)\n"
         "         -dot=N          (random dots of N x N pixels, 1 to 16)\n"
         "         -seed=N         (another random pattern, default 1)\n"
         "         -steady         (with -sym: steady dots from frame to frame)\n"
         "         -sub=N          (with -sym: depth in N-ths of a pixel, 2 to 8)\n"
         "         -png            (a PNG target)\n"
         "         -pcx            (a PCX target also for a PNG or netpbm source)\n";
}

// What one run leaves behind, with standard output and standard error kept apart. target is empty
// when the run wrote no such file, so two runs that both failed compare as equal.
struct WarnedRun {
  int status;
  std::string output, errors;
  Bytes target;
};

// Runs the program in dir, standard error into a file; target: the file to read back.
WarnedRun run_with_errors(const std::string &dir, const std::vector<std::string> &args, const std::string &target) {
  // The file lies in the run's own folder and is used again by each run. It is opened with
  // O_TRUNC, so a run that says nothing leaves it empty and not with the text of the run before.
  const std::string errors = dir + "/errors";
  // The cases share one folder. Without this removal, a target from an earlier run could pass for
  // the result of a run that wrote none. A missing file makes unlink fail, which does not matter
  // here.
  unlink((dir + "/" + target).c_str());
  // The hook puts the file in place of standard error, so the warnings land there while run_parlax
  // still collects standard output.
  const RunResult run = run_parlax(dir, args, [errors] {
    const int fd = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, STDERR_FILENO);
  });
  const Bytes said = read_file(errors);
  const std::string path = dir + "/" + target;
  return WarnedRun{run.status, run.output, std::string(said.begin(), said.end()),
                   file_exists(path) ? read_file(path) : Bytes{}};
}

// A case takes one of two forms. With without set, a second run without the cause gives the
// expected output, status and target. With without empty, the run must succeed and print want. An
// empty warnings expects nothing at all on standard error.
struct WarningCase {
  const char *name;
  Bytes source;  // src.pcx
  std::vector<std::string> args;
  std::string warnings = {};  // standard error
  // The run without the warning's cause, for a cause that is no added
  // keyword: the same standard output, exit status and target. Empty: the
  // cause is the picture or an added keyword, and standard output is want.
  std::vector<std::string> without = {};
  // For a cause that lies in the picture but has a harmless twin, such as with_alpha(0) and
  // with_alpha(255): the arguments stay the same and the source is exchanged.
  Bytes source_without = {};  // src.pcx of that run; empty: source
  std::string want = {};      // standard output when without is empty
  // The default fits the cases that name "out". "-dpi 96" makes 96 the target name and therefore
  // sets 96.pcx.
  std::string target = "out.pcx";
};

// Each warning is its line on standard error; standard output, the exit
// status and the target stay those of the run without its cause.
TEST(CommandLine, WarningsOnStandardError) {
  const std::string dir = make_temp_dir();
  // The dot in the folder name comes before the one in the file name, so maps.v2/depth.pcx has no
  // usable extension. The file itself has to exist for the warning; maps.v2/none.pcx in the same
  // folder gets the refusal without it.
  mkdir((dir + "/maps.v2").c_str(), 0755);
  write_file(dir + "/maps.v2/depth.pcx", grey_pcx(16, 2));
  // The far separation is 15 percent of the width less one: 1919 * 15 / 100 gives 287 pixels, more
  // than the 2.5 * 96 = 240 pixels between the eyes at 96 dpi. The 320-pixel picture gets 47, so
  // its cases show just the warning they are about.
  const Bytes wide = grey_pcx(1920, 4);
  const Bytes small = grey_pcx(320, 4);
  // The whole standard output of a conversion with nothing more to report. With -dpi= a line about
  // the separations takes the place of the bare line end.
  const std::string done = progress("src.pcx", "out.pcx") + "\n";
  const std::string far287 =
      "Warning: the far separation 287 pixels is wider than the eyes on a 96-dpi screen; try -dpi=N with your "
      "screen's dpi\n";
  // At a given dpi the far separation is half the eye distance: 300 * 2.5 / 2 = 375, and 375 - 250
  // + 1 = 126 depth levels. At 96 dpi it is 120, exactly half of 240 pixels, which tests the limit
  // of the "no room" warning. 6.5 cm divided by 2.54 gives the 2.56 inches suggested. A value
  // after a blank is still read as a file name, so the warning changes nothing about the run.
  const WarningCase cases[] = {
      {.name = "1920 px", .source = wide, .args = {"src", "out"}, .warnings = far287, .want = done},
      {.name = "1920 px, -sym", .source = wide, .args = {"src", "out", "-sym"}, .warnings = far287, .want = done},
      {.name = "1920 px at 300 dpi: no warning",
       .source = wide,
       .args = {"src", "out", "-dpi=300"},
       .want = progress("src.pcx", "out.pcx") + "Separations at 300 dpi: far 375, near 250 pixels, 126 depth levels\n"},
      {.name = "-delta=10,100: no room",
       .source = grey_pcx(800, 4),
       .args = {"src", "out", "-delta=10,100"},
       .warnings = "Warning: the far separation 799 pixels is wider than the eyes on a 96-dpi screen; try -dpi=N "
                   "with your screen's dpi\n"
                   "Warning: the far separation 799 pixels is half the width of 'src.pcx' (800 pixels) or more, "
                   "which leaves no room for the picture; try a smaller -delta= or -dpi=\n",
       .want = done},
      {.name = "no room at 96 dpi, -sym: two far separations exactly",
       .source = grey_pcx(240, 4),
       .args = {"src", "out", "-dpi=96", "-sym"},
       .warnings = "Warning: the far separation 120 pixels is half the width of 'src.pcx' (240 pixels) or more, "
                   "which leaves no room for the picture; try a smaller -delta= or -dpi=\n",
       .want = progress("src.pcx", "out.pcx") + "Separations at 96 dpi: far 120, near 80 pixels, 41 depth levels\n"},
      {.name = "-eyesep in centimetres",
       .source = small,
       .args = {"src", "out", "-eyesep=6.5"},
       .warnings = "Warning: -eyesep=6.5 is read as inches; 6.5 cm is -eyesep=2.56\n",
       .want = done},
      {.name = "-dpi 96: a target named 96",
       .source = small,
       .args = {"src", "-dpi", "96"},
       .warnings = "Warning: \"96\" after \"-dpi\" is read as a file name; did you mean -dpi=96?\n",
       .without = {"src", "96"},
       .target = "96.pcx"},
      {.name = "/DELTA= 15,10 before the source",
       .source = small,
       .args = {"/DELTA=", "15,10", "src"},
       .warnings = "Warning: \"15,10\" after \"/DELTA=\" is read as a file name; did you mean /DELTA=15,10?\n",
       .without = {"15,10", "src"}},
      {.name = "-dpi last",
       .source = small,
       .args = {"src", "out", "-guide", "-dpi"},
       .warnings = "Warning: \"-dpi\" is no option: its value follows \"=\" without a space, as in -dpi=96\n",
       .without = {"src", "out", "-guide"}},
      {.name = "-eyesep, then a name that is no number",
       .source = small,
       .args = {"src", "-eyesep", "out"},
       .warnings = "Warning: \"-eyesep\" is no option: its value follows \"=\" without a space, as in -eyesep=2.5\n",
       .without = {"src", "out"}},
      {.name = "-delta 15,10 as a third name",
       .source = small,
       .args = {"src", "out", "-delta", "15,10"},
       .warnings = "Warning: \"-delta\" is no option: its value follows \"=\" without a space, as in -delta=10,15\n",
       .without = {"src", "out"}},
      {.name = "-overlap= and -dpi=",
       .source = small,
       .args = {"src", "out", "-overlap=", "-dpi="},
       .warnings = "Warning: \"-overlap=\" has nothing after \"=\"; its value follows it without a space, as in "
                   "-overlap=2.2\n"
                   "Warning: \"-dpi=\" has nothing after \"=\"; its value follows it without a space, as in -dpi=96\n",
       .without = {"src", "out"}},
      {.name = "-guide=",
       .source = small,
       .args = {"src", "out", "-guide="},
       .warnings = "Warning: \"-guide=\" has nothing after \"=\"; its value follows it without a space, as in "
                   "-guide=12\n",
       .want = done},
      {.name = "palette ending in black",
       .source = ending_in_black(),
       .args = {"src", "out"},
       .warnings = "Warning: the highest colour of 'src.pcx', entry 255 (0, 0, 0), is darker than 15 other entries, "
                   "the brightest entry 15 (255, 255, 255), so the stereogram's dots lose their white: give the "
                   "depth map a grey ramp, black first and white last (convert src.pcx -colorspace gray grey.pcx)\n",
       .want = done},
      {.name = "palette white last: no warning",
       .source = grey_pcx(64, 4, [](int x, int) { return x; }),
       .args = {"src", "out", "-grey"},
       .want = done},
      {.name = "transparent pixels",
       .source = with_alpha(0),
       .args = {"src", "out"},
       .warnings = "Warning: 'src.pcx' has transparent pixels; their colour counts as is, whatever shows through "
                   "(convert src.pcx -background black -alpha remove opaque.pcx makes them black, far away)\n",
       .without = {"src", "out"},
       .source_without = with_alpha(255)},
      {.name = "transparent pixels through the pixel row",
       .source = with_alpha(0),
       .args = {"src", "out", "-reduce", "-4"},
       .warnings = "Warning: 'src.pcx' has transparent pixels; their colour counts as is, whatever shows through "
                   "(convert src.pcx -background black -alpha remove opaque.pcx makes them black, far away)\n",
       .without = {"src", "out", "-reduce", "-4"},
       .source_without = with_alpha(255)},
      {.name = "ymax below ymin",
       .source = without_rows(3, 2),
       .args = {"src", "out"},
       .warnings = "Warning: 'src.pcx' has no rows by its header (ymin 3, ymax 2), so it converts no row; a picture "
                   "of more than 32767 rows does not fit a PCX header\n",
       .want = done},
      {.name = "40000 rows: ymax wraps",
       .source = without_rows(0, 39999 - 65536),
       .args = {"src", "out", "-sym"},
       .warnings = "Warning: 'src.pcx' has no rows by its header (ymin 0, ymax -25537), so it converts no row; a "
                   "picture of more than 32767 rows does not fit a PCX header\n",
       .want = done},
      {.name = "a file in another folder",
       .source = small,
       .args = {"maps.v2/depth.pcx"},
       .warnings = "Warning: 'maps.v2/depth.pcx' is a file in another folder; run it from the file's folder: cd "
                   "maps.v2 && Parlax3d depth.pcx\n",
       .without = {"maps.v2/none.pcx"}},
      {.name = "an absolute path",
       .source = small,
       .args = {dir + "/maps.v2/depth.pcx", "-16"},
       .warnings = extension_listing() + "Warning: \"" + dir +
                   "/maps.v2/depth.pcx\" begins with \"/\" and is read as an option; run it from the file's "
                   "folder: cd " +
                   dir + "/maps.v2 && Parlax3d depth.pcx\n",
       .without = {"-16"}},
  };
  for (const WarningCase &c : cases) {
    // Adds the case name to each failure below, including those reported inside run_with_errors.
    SCOPED_TRACE(c.name);
    // Written anew for each case, because the second run of an earlier case may have left its own
    // source there.
    write_file(dir + "/src.pcx", c.source);
    const WarnedRun warned = run_with_errors(dir, c.args, c.target);
    // Compares all of standard error, so an additional warning fails the case just as a missing
    // one does.
    EXPECT_EQ(warned.errors, c.warnings);
    // Without a second run to compare with, the case is settled by the status and want, and the
    // loop moves on.
    if (c.without.empty()) {
      EXPECT_EQ(warned.status, 0);
      EXPECT_EQ(warned.output, c.want);
      continue;
    }
    // Puts the source for the second run in place. Where the cause lies in the arguments, this
    // writes the same picture again.
    write_file(dir + "/src.pcx", c.source_without.empty() ? c.source : c.source_without);
    const WarnedRun quiet = run_with_errors(dir, c.without, c.target);
    // Looks for the word and does not ask for empty text, because a second run such as "-16" alone
    // still lists the extensions on standard error.
    EXPECT_EQ(quiet.errors.find("Warning"), std::string::npos) << quiet.errors;
    EXPECT_EQ(warned.status, quiet.status);
    EXPECT_EQ(warned.output, quiet.output);
    // Compares the bytes of the two targets, so a warning must not change the picture. Both are
    // empty where neither run writes one, as for the absolute path.
    EXPECT_EQ(warned.target, quiet.target);
  }
}

}  // namespace
