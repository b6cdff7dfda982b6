// Bad input end to end: the sources, and the settings of the init hook, that
// the program refuses before the target is made, a source swapped for a FIFO
// while it opens it, and files that are no PCX picture. A refusal leaves the
// directory as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fixtures.h"

namespace {

// A header of the given layout over 256 zero bytes and a palette trailer, so
// that only the header can be wrong.
Bytes with_header(const FixtureHeader &h) {
  return with_trailer(header_and_lines(h, Bytes(8 * 4 * 8, 0)), grey_ramp());
}

FixtureHeader geometry(int xmin, int width, int bytes_per_line = -1, int bits_per_pixel = 8) {
  FixtureHeader h = layout(bits_per_pixel, 1, width);
  h.xmin = xmin;
  h.bytes_per_line = bytes_per_line;
  return h;
}

enum class SourceKind { file, directory, fifo };

struct BadCase {
  const char *what;
  Bytes source;  // the contents of src.pcx when it is a file
  std::vector<std::string> options;
  std::string message;  // the whole line after the progress line
  SourceKind kind = SourceKind::file;
};

std::vector<BadCase> bad_cases() {
  const Bytes good = grey_pcx(64, 4);
  FixtureHeader short_rgb_lines = geometry(0, 8, 7);
  short_rgb_lines.planes = 3;
  const Bytes rows_cut = cut(grey_pcx(64, 40), 128 + 64 * 20);
  FixtureHeader plain = layout(8, 1, 64, 40);
  plain.encoding = 0;
  const Bytes plain_cut = cut(make_pcx(plain, make_pixels(64, 40, diagonal_ramp), grey_ramp()), 128 + 64 * 20 + 7);
  const Bytes packed_cut =
      cut(make_pcx(layout(4, 1, 64, 10), make_pixels(64, 10, [](int x, int) { return x % 16; }), {}), 128 + 32 * 6);
  // Pixel 0xC8 is written as the count byte 0xC1 and the data byte; cut between them.
  const Bytes count_cut = cut(grey_pcx(64, 40, [](int, int) { return 0xC8; }), 128 + 2 * 500 + 1);
  // The parts that the messages of a kind share.
  const std::string sorry = "Sorry, 'src.pcx' ";
  const std::string no_header = sorry + "is not a PCX picture: it holds fewer than 128 header bytes\n";
  const std::string not_a_file = sorry + "is not a file that I can read\n";
  const auto layout_of = [&](const std::string &bits_and_planes) {
    return sorry + "has " + bits_and_planes +
           "; I can read 8 bits in 1, 3 or 4 planes, 2 or 4 bits in 1 plane, or 1 bit in 1 to 4 planes\n";
  };
  const auto wide = [&](const std::string &width, const std::string &columns) {
    return sorry + "is " + width + " pixels wide (" + columns + "); I can read 1 to 12400\n";
  };
  const auto short_lines = [&](const std::string &have, const std::string &pixels, const std::string &need) {
    return sorry + "has " + have + " per plane line (bytes_per_line); its rows of " + pixels + " pixels need " + need +
           " to 32767\n";
  };
  const auto setting = [](const std::string &option) { return "Sorry, the setting " + option; };
  const std::string undefined = " defines no separations for 'src.pcx'\n";
  const std::string undefined_by_all = " define no separations for 'src.pcx'\n";
  const std::string no_humps = " defines no width for the colour humps of 'src.pcx'\n";
  const auto separations = [&](const std::string &width, const std::string &range, const std::string &deltas) {
    return sorry + "is " + width + " pixels wide, which gives separations of " + range +
           " pixels with -delta=" + deltas + "; each must be at least 1\n";
  };
  const std::string ends_early = "Sorry, I can't read 'src.pcx': it ends inside its scan lines\n";
  // Grey 1 in place of black: with -delta=-64.4,52057.15 at 64 pixels the range
  // of separations wraps in 16 bits, black would get -32740 and grey 1 gets
  // 32668, far above the brightest colour's 40.
  Bytes no_black = grey_pcx(64, 4);
  std::fill(no_black.end() - 768, no_black.end() - 765, uint8_t{1});
  return {
      {"empty file", {}, {}, no_header},
      {"short header", cut(good, 127), {}, no_header},
      {"directory", {}, {}, not_a_file, SourceKind::directory},
      {"fifo", {}, {}, not_a_file, SourceKind::fifo},
      {"no planes", with_header(layout(1, 0)), {}, layout_of("1 bit per pixel in 0 planes")},
      {"five planes", with_header(layout(1, 5)), {}, layout_of("1 bit per pixel in 5 planes")},
      {"planes byte 255", with_header(layout(1, -1)), {}, layout_of("1 bit per pixel in 255 planes")},
      {"2-bit packed in 2 planes", with_header(layout(2, 2)), {}, layout_of("2 bits per pixel in 2 planes")},
      {"4-bit packed in 4 planes", with_header(layout(4, 4)), {}, layout_of("4 bits per pixel in 4 planes")},
      {"16-bit", with_header(layout(8, 2)), {}, layout_of("8 bits per pixel in 2 planes")},
      {"8 bits in 5 planes", with_header(layout(8, 5)), {}, layout_of("8 bits per pixel in 5 planes")},
      {"bits byte 255", with_header(layout(-1, 3)), {}, layout_of("255 bits per pixel in 3 planes")},
      {"16-bit, -reduce", with_header(layout(8, 2)), {"-reduce"}, layout_of("8 bits per pixel in 2 planes")},
      {"3 bits packed, -ebene", with_header(layout(3, 1)), {"-ebene"}, layout_of("3 bits per pixel in 1 plane")},
      {"width 0", with_header(geometry(0, 0, 8)), {}, wide("0", "xmin 0, xmax -1")},
      {"xmax below xmin", with_header(geometry(10, -5, 8)), {}, wide("-5", "xmin 10, xmax 4")},
      {"wider than a row", with_header(geometry(0, 12401)), {}, wide("12401", "xmin 0, xmax 12400")},
      {"last column beyond a row",
       with_header(geometry(100, 12350)),
       {},
       sorry + "ends at column 12449 (xmax); I can read up to column 12399\n"},
      {"short lines, 8 bits", with_header(geometry(0, 8, 7)), {}, short_lines("7 bytes", "8", "8")},
      {"short lines, planes", with_header(geometry(0, 9, 1, 1)), {}, short_lines("1 byte", "9", "2")},
      {"short lines, 24-bit", with_header(short_rgb_lines), {}, short_lines("7 bytes", "8", "8")},
      {"short lines, 2-bit packed", with_header(geometry(0, 9, 2, 2)), {}, short_lines("2 bytes", "9", "3")},
      {"short lines, 4-bit packed", with_header(geometry(0, 9, 4, 4)), {}, short_lines("4 bytes", "9", "5")},
      {"bytes per line beyond 32767", with_header(geometry(0, 8, 0xFFFF)), {}, short_lines("65535 bytes", "8", "8")},
      {"no room for the trailer",
       cut(good, 128 + 64 * 4 + 1),
       {},
       sorry + "has 256 colours but is too short to hold its palette\n"},
      {"-delta=0,0", good, {"-delta=0,0"}, setting("-delta=0,0") + undefined},
      {"-delta=10,0", good, {"-delta=10,0"}, setting("-delta=10,0") + undefined},
      {"-delta=nan,nan", good, {"-delta=nan,nan"}, setting("-delta=nan,nan") + undefined},
      {"-delta=10,nan", good, {"-delta=10,nan"}, setting("-delta=10,nan") + undefined},
      {"-delta=inf,inf", good, {"-delta=inf,inf"}, setting("-delta=inf,inf") + undefined},
      {"-delta=10,inf", good, {"-delta=10,inf"}, setting("-delta=10,inf") + undefined},
      {"-delta=1e30,1e30", good, {"-delta=1e30,1e30"}, setting("-delta=1e+30,1e+30") + undefined},
      {"-delta=1e30,15", good, {"-delta=1e30,15"}, setting("-delta=1e+30,15") + undefined},
      {"-overlap=0", good, {"-overlap=0"}, setting("-overlap=0") + no_humps},
      {"-overlap=nan", good, {"-overlap=nan"}, setting("-overlap=nan") + no_humps},
      {"-overlap=1e-30 -grey", good, {"-overlap=1e-30", "-grey"}, setting("-overlap=1e-30") + no_humps},
      {"-delta=nan,nan -reduce", good, {"-delta=nan,nan", "-reduce"}, setting("-delta=nan,nan") + undefined},
      {"-delta=0", good, {"-delta=0"}, separations("64", "0 to 9", "0,15")},
      {"negative delta", good, {"-delta=-10,-15"}, separations("64", "-9 to -6", "-10,-15")},
      {"too narrow for the defaults", grey_pcx(10, 2), {}, separations("10", "0 to 1", "10,15")},
      {"strip too wide",
       grey_pcx(1000, 1),
       {"-delta=10,100"},
       sorry + "is 1000 pixels wide, which needs a random strip of 1001 pixels with -delta=10,100; at most 1000 fit\n"},
      {"separations wrapped beyond the largest",
       no_black,
       {"-delta=-64.4,52057.15"},
       sorry + "is 64 pixels wide, which gives separations of up to 32668 pixels with -delta=-64.4,52057.1; none may "
               "exceed the larger extreme, 40\n"},
      {"separations wrapped beyond the largest, -sym",
       no_black,
       {"-sym", "-delta=-64.4,52057.15"},
       sorry + "is 64 pixels wide, which gives separations of up to 32668 pixels with -delta=-64.4,52057.1; none may "
               "exceed the larger extreme, 40\n"},
      // Linked symmetrically, each of these rows would test every distance
      // from every column: a tenth of a second a row.
      {"separations wrapped beyond the largest, -sym, 12400 pixels wide",
       grey_pcx(12400, 2),
       {"-sym", "-delta=-264.87,0.81"},
       "Sorry, 'src.pcx' is 12400 pixels wide, which gives separations of up to 32708 pixels with "
       "-delta=-264.87,0.81; none may exceed the larger extreme, 100\n"},
      {"-dpi=1e30", good, {"-dpi=1e30"}, "Sorry, the settings -dpi=1e+30 -eyesep=2.5 -delta=10,15" + undefined_by_all},
      {"-dpi=26214: a far separation past 16 bits",
       good,
       {"-dpi=26214"},
       "Sorry, the settings -dpi=26214 -eyesep=2.5 give a far separation of 32768 pixels for 'src.pcx'; a separation "
       "holds -32768 to 32767\n"},
      {"-eyesep=-30000 -dpi=96 -sym: a far separation below 16 bits",
       good,
       {"-eyesep=-30000", "-dpi=96", "-sym"},
       "Sorry, the settings -dpi=96 -eyesep=-30000 give a far separation of -1439999 pixels for 'src.pcx'; a "
       "separation holds -32768 to 32767\n"},
      {"-dpi=96 -delta=0,0",
       good,
       {"-dpi=96", "-delta=0,0"},
       "Sorry, the settings -dpi=96 -eyesep=2.5 -delta=0,0" + undefined_by_all},
      {"-dpi=96 -eyesep=-1",
       good,
       {"-dpi=96", "-eyesep=-1"},
       "Separations at 96 dpi: far -31, near -47 pixels, 17 depth levels\n" + sorry +
           "is 64 pixels wide, which gives separations of -47 to -31 pixels with -dpi=96 -eyesep=-1 -delta=10,15; "
           "each must be at least 1\n"},
      {"guide rows beyond ymax",
       good,
       {"-guide=10922"},
       sorry + "ends at row 3 (ymax); 32766 guide rows below it would end past row 32767\n"},
      {"guide rows beyond ymax, -sym",
       good,
       {"-sym", "-guide=40000"},
       sorry + "ends at row 3 (ymax); 98301 guide rows below it would end past row 32767\n"},
      {"rows end early", rows_cut, {}, ends_early},
      {"rows end early, -dpi=96 -guide",
       rows_cut,
       {"-dpi=96", "-guide"},
       "Separations at 96 dpi: far 120, near 80 pixels, 41 depth levels; the picture is narrower than the eye "
       "separation and cannot be fused\n" +
           ends_early},
      {"rows end early, -reduce", rows_cut, {"-reduce"}, ends_early},
      {"ends after a count byte", count_cut, {}, ends_early},
      {"planar rows end early", cut(sixteen_colours(64, 10), 128 + 4 * 8 * 5 + 3), {}, ends_early},
      {"plain rows end early", plain_cut, {}, ends_early},
      {"plain rows end early, -reduce", plain_cut, {"-reduce"}, ends_early},
      {"packed rows end early", packed_cut, {}, ends_early},
  };
}

void put_source(const std::string &dir, const BadCase &c) {
  const std::string path = dir + "/src.pcx";
  switch (c.kind) {
    case SourceKind::file: write_file(path, c.source); break;
    case SourceKind::directory: ASSERT_EQ(mkdir(path.c_str(), 0755), 0); break;
    case SourceKind::fifo: ASSERT_EQ(mkfifo(path.c_str(), 0644), 0); break;
  }
}

// Every bad source and setting: one message, exit status 1, and the directory
// as it was, with and without an old target.
TEST(BadInput, RefusedWithoutTouchingTheTarget) {
  const Bytes old_target = grey_pcx(16, 2);
  for (const BadCase &c : bad_cases()) {
    std::vector<std::string> args{"src", "out"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    for (const bool with_old_target : {false, true}) {
      const std::string dir = make_temp_dir();
      put_source(dir, c);
      Names before{"src.pcx"};
      if (with_old_target) {
        write_file(dir + "/out.pcx", old_target);
        before.insert("out.pcx");
      }
      // A run that hangs (on a FIFO, say) dies of the alarm and fails the case.
      const RunResult run = run_parlax(dir, args, [] { alarm(30); });
      const std::string label = std::string(c.what) + (with_old_target ? ", old target" : ", no target");
      EXPECT_EQ(run.status, 1) << label;
      EXPECT_EQ(run.output, progress("src.pcx", "out.pcx") + c.message) << label;
      EXPECT_EQ(list_dir(dir), before) << label;
      if (with_old_target) {
        EXPECT_EQ(read_file(dir + "/out.pcx"), old_target) << label;
      }
    }
  }
}

// The source is swapped with a FIFO over and over while the program runs:
// whichever it opens, it never waits for a writer.
TEST(BadInput, SourceSwappedForAFifo) {
  const std::string dir = make_temp_dir();
  const std::string source = dir + "/src.pcx";
  const std::string swapped = dir + "/swap.pcx";
  write_file(source, grey_pcx(64, 4));
  ASSERT_EQ(mkfifo(swapped.c_str(), 0644), 0);
  std::atomic<bool> done{false};
  std::thread swapper([&] {
    while (!done) {
      renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, swapped.c_str(), RENAME_EXCHANGE);
    }
  });
  const std::string converted_line = progress("src.pcx", "out.pcx") + "\n";
  const std::string refused = progress("src.pcx", "out.pcx") + "Sorry, 'src.pcx' is not a file that I can read\n";
  int finished = 0;
  for (int i = 0; i < 200; ++i) {
    const RunResult run = run_parlax(dir, {"src", "out"}, [] { alarm(10); });
    const bool ended_well =
        (run.status == 0 && run.output == converted_line) || (run.status == 1 && run.output == refused);
    if (!ended_well) {
      ADD_FAILURE() << "run " << i << ": status " << run.status << ", output " << run.output;
      break;
    }
    finished += run.status == 0 ? 1 : 0;
  }
  done = true;
  swapper.join();
  EXPECT_GT(finished, 0) << "no run found the picture";
}

// ---- Files that are no PCX picture --------------------------------------------

// The bytes, then zeros up to 1000 bytes: room for a header and a trailer.
Bytes starting_with(const std::string &bytes) {
  Bytes file(bytes.begin(), bytes.end());
  file.resize(1000, 0);
  return file;
}

// A BMP file header of a 1078-byte file, then the size of its info header.
std::string bmp_start(char info_size) { return std::string("BM6\x04\0\0\0\0\0\0\x36\x04\0\0", 14) + info_size; }

struct ForeignCase {
  const char *what;
  Bytes source;
  std::string message;  // the whole line after the progress line
  std::string name = "src";
};

std::vector<ForeignCase> foreign_cases() {
  const auto looks_like = [](const std::string &format, const std::string &source, const std::string &renamed,
                             const std::string &command) {
    return "Sorry, '" + source + "' is not a PCX picture: it looks like a " + format +
           " picture. To make a PCX picture of it, rename it to " + renamed + " and run: convert " + command + "\n";
  };
  const auto named = [&](const std::string &format, const std::string &extension) {
    return looks_like(format, "src.pcx", "src." + extension, "src." + extension + " src.pcx");
  };
  const auto unknown = [](int first_byte) {
    return "Sorry, 'src.pcx' is not a PCX picture: a PCX file starts with the byte 10, this one with " +
           std::to_string(first_byte) + "\n";
  };
  const std::string png = std::string("\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR", 16);
  const std::string jpeg = "\xFF\xD8\xFF\xE0\x00\x10JFIF";
  // PNG and binary netpbm pictures are read as what they hold, whatever their
  // name: these are broken ones, refused with the reader's reason.
  const auto unreadable = [](const std::string &source, const std::string &reason) {
    return "Sorry, I can't read '" + source + "': " + reason + "\n";
  };
  return {
      {"PNG", starting_with(png), unreadable("src.pcx", "invalid image width")},
      {"JPEG", starting_with("\xFF\xD8\xFF\xE0\x00\x10JFIF"), named("JPEG", "jpg")},
      {"GIF87a", starting_with("GIF87a"), named("GIF", "gif")},
      {"GIF89a", starting_with("GIF89a"), named("GIF", "gif")},
      {"BMP", starting_with(bmp_start(40)), named("BMP", "bmp")},
      {"BMP of OS/2", starting_with(bmp_start(12)), named("BMP", "bmp")},
      {"TIFF, Intel order", starting_with(std::string("II*\0", 4)), named("TIFF", "tif")},
      {"TIFF, Motorola order", starting_with(std::string("MM\0*", 4)), named("TIFF", "tif")},
      {"PBM in text", starting_with("P1\n8 8\n"), named("PNM", "pnm")},
      {"PBM", starting_with("P4\n8 8\n"), named("PNM", "pnm")},
      {"PGM", starting_with("P5 64 64 255\n"), unreadable("src.pcx", "it ends inside row 16 of 64")},
      {"PPM", starting_with("P6\n64 64\n255\n"), unreadable("src.pcx", "it ends inside row 6 of 64")},
      {"PAM", starting_with("P7\nWIDTH 64\n"),
       unreadable("src.pcx",
                  "its PAM header has a line that I can't read (I read WIDTH, HEIGHT, DEPTH 1 to 4, MAXVAL 1 to 65535, "
                  "TUPLTYPE GRAYSCALE, RGB, GRAYSCALE_ALPHA, RGB_ALPHA or BLACKANDWHITE, and ENDHDR)")},
      {"name with a blank", starting_with(jpeg),
       looks_like("JPEG", "my map.pcx", "'my map.jpg'", "'my map.jpg' 'my map.pcx'"), "my map"},
      {"name with a quote", starting_with(jpeg),
       looks_like("JPEG", "it's.pcx", "'it'\\''s.jpg'", "'it'\\''s.jpg' 'it'\\''s.pcx'"), "it's"},
      {"name in a folder", starting_with(jpeg), looks_like("JPEG", "maps/d.pcx", "maps/d.jpg", "maps/d.jpg maps/d.pcx"),
       "maps/d"},
      {"text", starting_with("hello"), unknown('h')},
      {"zeros", starting_with(""), unknown(0)},
      {"BM without an info header size", starting_with(bmp_start(0)), unknown('B')},
      {"P8", starting_with("P8\n"), unknown('P')},
      {"P6 without white space", starting_with("P6x"),
       unreadable("src.pcx", "its header does not give a width, a height and a maxval of 1 to 65535")},
      {"GIF of another version", starting_with("GIF90a"), unknown('G')},
      // A file that starts with the PCX byte keeps the message of its header.
      {"PCX byte, then PNG", starting_with("\x0APNG"),
       "Sorry, 'src.pcx' has 71 bits per pixel in 0 planes; I can read 8 bits in 1, 3 or 4 planes, 2 or 4 bits in 1 "
       "plane, or 1 bit in 1 to 4 planes\n"},
      // Too short for a header, whatever it holds.
      {"short PCX", cut(starting_with("\x0A\x05\x01\x08"), 100),
       "Sorry, 'src.pcx' is not a PCX picture: it holds fewer than 128 header bytes\n"},
      {"short PNG", cut(starting_with(png), 20), unreadable("src.pcx", "end of stream")},
  };
}

// A source that is no PCX picture is named for what it looks like, with the
// command that makes a PCX picture of it, each name a word that a shell reads
// as it is; exit status 1, and the directory as it was.
TEST(BadInput, NotAPcxPictureSaysWhatItLooksLike) {
  for (const ForeignCase &c : foreign_cases()) {
    const std::string dir = make_temp_dir();
    const std::string source = c.name + ".pcx";
    const size_t slash = source.rfind('/');
    if (slash != std::string::npos) {
      ASSERT_EQ(mkdir((dir + "/" + source.substr(0, slash)).c_str(), 0755), 0);
    }
    write_file(dir + "/" + source, c.source);
    const Names before = list_dir(dir);
    const RunResult run = run_parlax(dir, {c.name, "out"});
    EXPECT_EQ(run.status, 1) << c.what;
    EXPECT_EQ(run.output, progress(source, "out.pcx") + c.message) << c.what;
    EXPECT_EQ(list_dir(dir), before) << c.what;
  }
}

// What bash makes of a word: the bytes of its one argument.
std::string as_bash_reads(const std::string &word) {
  const std::string dir = make_temp_dir();
  write_file(dir + "/word.sh", Bytes(word.begin(), word.end()));
  FILE *shell = popen(("bash -c \"printf %s $(cat '" + dir + "/word.sh')\" 2>&1").c_str(), "r");
  std::string read;
  char chunk[256];
  for (size_t got; shell != nullptr && (got = fread(chunk, 1, sizeof chunk, shell)) > 0;) {
    read.append(chunk, got);
  }
  if (shell != nullptr) {
    pclose(shell);
  }
  return read;
}

// A name with characters that a terminal acts on or does not show as they
// are (ESC, CR, BS, BEL, C1 controls, bytes that are no UTF-8, a change of
// direction) is shown in $'...' quotes, in the message and in the command,
// so that the terminal shows what runs; other UTF-8 characters stay as they
// are. Bash reads each word back as the name.
TEST(BadInput, NotAPcxPictureNameWithControlCharacters) {
  const struct {
    const char *what;
    std::string name;       // without ".pcx"
    std::string stem_word;  // the shell word of the name, without its extension and closing quote
  } cases[] = {
      {"ESC, CR, BS and BEL", "a\x1B[2K\r\b\x07z", R"($'a\x1B[2K\x0D\x08\x07z)"},
      {"ESC and a quote", "it's\x1B", R"($'it\'s\x1B)"},
      {"a C1 control and bytes that are no UTF-8",
       "a\xC2\x9B"
       "1m\xFF\xC3",
       R"($'a\xC2\x9B1m\xFF\xC3)"},
      {"a change of direction", "\xE2\x80\xAEgnp", R"($'\xE2\x80\xAEgnp)"},
      {"a backslash with a tab", "a\\\tb", R"($'a\\\x09b)"},
      {"UTF-8 letters and a blank", "caf\xC3\xA9 \xE5\x9C\xB0", "'caf\xC3\xA9 \xE5\x9C\xB0"},
  };
  const Bytes jpeg = starting_with("\xFF\xD8\xFF\xE0\x00\x10JFIF");
  for (const auto &c : cases) {
    const std::string dir = make_temp_dir();
    const std::string source = c.name + ".pcx";
    write_file(dir + "/" + source, jpeg);
    const RunResult run = run_parlax(dir, {c.name, "out"});
    const std::string source_word = c.stem_word + ".pcx'";
    const std::string jpeg_word = c.stem_word + ".jpg'";
    const std::string quoted = c.stem_word[0] == '$' ? source_word : "'" + source + "'";
    EXPECT_EQ(run.status, 1) << c.what;
    EXPECT_EQ(run.output,
              progress(source, "out.pcx") + "Sorry, " + quoted +
                  " is not a PCX picture: it looks like a JPEG picture. To make a PCX picture of it, rename "
                  "it to " +
                  jpeg_word + " and run: convert " + jpeg_word + " " + source_word + "\n")
        << c.what;
    EXPECT_EQ(as_bash_reads(source_word), source) << c.what;
    EXPECT_EQ(as_bash_reads(jpeg_word), c.name + ".jpg") << c.what;
  }
}

}  // namespace
