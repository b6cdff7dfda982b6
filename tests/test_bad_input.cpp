// Bad input end to end: sources and settings the program refuses, targets it
// cannot write, signals during a run, and the odd pictures it converts all
// the same. A refusal or failure leaves the directory as it was.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "3D_PCX.h"
#include "PARLAX3D.h"
#include "fixtures.h"

namespace {

using Names = std::set<std::string>;

Names list_dir(const std::string &dir) {
  Names names;
  DIR *d = opendir(dir.c_str());
  if (d == nullptr) {
    return names;
  }
  while (const dirent *e = readdir(d)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") {
      names.insert(name);
    }
  }
  closedir(d);
  return names;
}

std::string progress(const std::string &source, const std::string &target) {
  return "PARLAX3d is converting '" + source + "' to 3d-picture '" + target + "'...\n ";
}

int ramp(int x, int y) { return (x + 3 * y) % 256; }

// A 256-colour grey-ramp picture.
Bytes grey_pcx(int width, int height, int (*f)(int, int) = ramp) {
  FixtureHeader h;
  h.width = width;
  h.height = height;
  return make_pcx(h, make_pixels(width, height, f), grey_ramp());
}

Bytes grey_colormap() {
  Bytes map(48);
  for (size_t i = 0; i < 48; ++i) {
    map[i] = static_cast<uint8_t>(17 * (i / 3));
  }
  return map;
}

// A 16-colour picture in four one-bit planes.
Bytes planar_pcx(int width, int height) {
  FixtureHeader h;
  h.bits_per_pixel = 1;
  h.planes = 4;
  h.width = width;
  h.height = height;
  return make_pcx(h, make_pixels(width, height, [](int x, int y) { return (x + y) % 16; }), {}, grey_colormap());
}

// A header of the given layout over 256 zero bytes and a palette trailer, so
// that only the header can be wrong.
Bytes with_header(const FixtureHeader &h) {
  Bytes file = make_header(h);
  file.insert(file.end(), 8 * 4 * 8, 0);
  file.push_back(0x0C);
  const Bytes palette = grey_ramp();
  file.insert(file.end(), palette.begin(), palette.end());
  return file;
}

FixtureHeader layout(int bits_per_pixel, int planes) {
  FixtureHeader h;
  h.bits_per_pixel = bits_per_pixel;
  h.planes = planes;
  return h;
}

FixtureHeader geometry(int xmin, int width, int bytes_per_line = -1, int bits_per_pixel = 8) {
  FixtureHeader h;
  h.bits_per_pixel = bits_per_pixel;
  h.xmin = xmin;
  h.width = width;
  h.bytes_per_line = bytes_per_line;
  return h;
}

Bytes cut(Bytes file, size_t size) {
  file.resize(size);
  return file;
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
  const std::string undefined = " defines no separations for 'src.pcx'\n";
  const std::string no_humps = " defines no width for the colour humps of 'src.pcx'\n";
  const std::string ends_early = "Sorry, I can't read 'src.pcx': it ends inside its scan lines\n";
  const std::string layouts = "; I can read 8 bits in 1 or 3 planes, or 1 bit in 1 to 4 planes\n";
  FixtureHeader short_rgb_lines = geometry(0, 8, 7);
  short_rgb_lines.planes = 3;
  const Bytes rows_cut = cut(grey_pcx(64, 40), 128 + 64 * 20);
  // Pixel 0xC8 is written as the count byte 0xC1 and the data byte; cut between them.
  const Bytes count_cut = cut(grey_pcx(64, 40, [](int, int) { return 0xC8; }), 128 + 2 * 500 + 1);
  return {
      {"empty file", {}, {}, "Sorry, 'src.pcx' is not a PCX picture: it holds fewer than 128 header bytes\n"},
      {"short header", cut(good, 127), {}, "Sorry, 'src.pcx' is not a PCX picture: it holds fewer than 128 header bytes\n"},
      {"directory", {}, {}, "Sorry, 'src.pcx' is not a file that I can read\n", SourceKind::directory},
      {"fifo", {}, {}, "Sorry, 'src.pcx' is not a file that I can read\n", SourceKind::fifo},
      {"no planes", with_header(layout(1, 0)), {}, "Sorry, 'src.pcx' has 1 bit per pixel in 0 planes" + layouts},
      {"five planes", with_header(layout(1, 5)), {}, "Sorry, 'src.pcx' has 1 bit per pixel in 5 planes" + layouts},
      {"planes byte 255", with_header(layout(1, -1)), {}, "Sorry, 'src.pcx' has 1 bit per pixel in 255 planes" + layouts},
      {"2-bit packed", with_header(layout(2, 1)), {}, "Sorry, 'src.pcx' has 2 bits per pixel in 1 plane" + layouts},
      {"4-bit packed", with_header(layout(4, 1)), {}, "Sorry, 'src.pcx' has 4 bits per pixel in 1 plane" + layouts},
      {"16-bit", with_header(layout(8, 2)), {}, "Sorry, 'src.pcx' has 8 bits per pixel in 2 planes" + layouts},
      {"32-bit", with_header(layout(8, 4)), {}, "Sorry, 'src.pcx' has 8 bits per pixel in 4 planes" + layouts},
      {"bits byte 255", with_header(layout(-1, 3)), {}, "Sorry, 'src.pcx' has 255 bits per pixel in 3 planes" + layouts},
      {"16-bit, -reduce", with_header(layout(8, 2)), {"-reduce"},
       "Sorry, 'src.pcx' has 8 bits per pixel in 2 planes" + layouts},
      {"32-bit, -ebene", with_header(layout(8, 4)), {"-ebene"},
       "Sorry, 'src.pcx' has 8 bits per pixel in 4 planes" + layouts},
      {"width 0", with_header(geometry(0, 0, 8)), {},
       "Sorry, 'src.pcx' is 0 pixels wide (xmin 0, xmax -1); I can read 1 to 12400\n"},
      {"xmax below xmin", with_header(geometry(10, -5, 8)), {},
       "Sorry, 'src.pcx' is -5 pixels wide (xmin 10, xmax 4); I can read 1 to 12400\n"},
      {"wider than a row", with_header(geometry(0, 12401)), {},
       "Sorry, 'src.pcx' is 12401 pixels wide (xmin 0, xmax 12400); I can read 1 to 12400\n"},
      {"last column beyond a row", with_header(geometry(100, 12350)), {},
       "Sorry, 'src.pcx' ends at column 12449 (xmax); I can read up to column 12399\n"},
      {"short lines, 8 bits", with_header(geometry(0, 8, 7)), {},
       "Sorry, 'src.pcx' has 7 bytes per plane line (bytes_per_line); its rows of 8 pixels need 8 to 32767\n"},
      {"short lines, planes", with_header(geometry(0, 9, 1, 1)), {},
       "Sorry, 'src.pcx' has 1 byte per plane line (bytes_per_line); its rows of 9 pixels need 2 to 32767\n"},
      {"short lines, 24-bit", with_header(short_rgb_lines), {},
       "Sorry, 'src.pcx' has 7 bytes per plane line (bytes_per_line); its rows of 8 pixels need 8 to 32767\n"},
      {"bytes per line beyond 32767", with_header(geometry(0, 8, 0xFFFF)), {},
       "Sorry, 'src.pcx' has 65535 bytes per plane line (bytes_per_line); its rows of 8 pixels need 8 to 32767\n"},
      {"no room for the trailer", cut(good, 128 + 64 * 4 + 1), {},
       "Sorry, 'src.pcx' has 256 colours but is too short to hold its palette\n"},
      {"-delta=0,0", good, {"-delta=0,0"}, "Sorry, the setting -delta=0,0" + undefined},
      {"-delta=10,0", good, {"-delta=10,0"}, "Sorry, the setting -delta=10,0" + undefined},
      {"-delta=nan,nan", good, {"-delta=nan,nan"}, "Sorry, the setting -delta=nan,nan" + undefined},
      {"-delta=10,nan", good, {"-delta=10,nan"}, "Sorry, the setting -delta=10,nan" + undefined},
      {"-delta=inf,inf", good, {"-delta=inf,inf"}, "Sorry, the setting -delta=inf,inf" + undefined},
      {"-delta=10,inf", good, {"-delta=10,inf"}, "Sorry, the setting -delta=10,inf" + undefined},
      {"-delta=1e30,1e30", good, {"-delta=1e30,1e30"}, "Sorry, the setting -delta=1e+30,1e+30" + undefined},
      {"-delta=1e30,15", good, {"-delta=1e30,15"}, "Sorry, the setting -delta=1e+30,15" + undefined},
      {"-overlap=0", good, {"-overlap=0"}, "Sorry, the setting -overlap=0" + no_humps},
      {"-overlap=nan", good, {"-overlap=nan"}, "Sorry, the setting -overlap=nan" + no_humps},
      {"-overlap=1e-30 -grey", good, {"-overlap=1e-30", "-grey"}, "Sorry, the setting -overlap=1e-30" + no_humps},
      {"-delta=nan,nan -reduce", good, {"-delta=nan,nan", "-reduce"}, "Sorry, the setting -delta=nan,nan" + undefined},
      {"-delta=0", good, {"-delta=0"},
       "Sorry, 'src.pcx' is 64 pixels wide, which gives separations of 0 to 9 pixels with -delta=0,15; each must be at "
       "least 1\n"},
      {"negative delta", good, {"-delta=-10,-15"},
       "Sorry, 'src.pcx' is 64 pixels wide, which gives separations of -9 to -6 pixels with -delta=-10,-15; each must "
       "be at least 1\n"},
      {"too narrow for the defaults", grey_pcx(10, 2), {},
       "Sorry, 'src.pcx' is 10 pixels wide, which gives separations of 0 to 1 pixels with -delta=10,15; each must be "
       "at least 1\n"},
      {"strip too wide", grey_pcx(1000, 1), {"-delta=10,100"},
       "Sorry, 'src.pcx' is 1000 pixels wide, which needs a random strip of 1001 pixels with -delta=10,100; at most "
       "1000 fit\n"},
      {"rows end early", rows_cut, {}, ends_early},
      {"rows end early, -reduce", rows_cut, {"-reduce"}, ends_early},
      {"ends after a count byte", count_cut, {}, ends_early},
      {"planar rows end early", cut(planar_pcx(64, 10), 128 + 4 * 8 * 5 + 3), {}, ends_early},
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

TEST(BadInput, TargetThatCannotBeCreated) {
  const std::string dir = make_temp_dir();
  write_file(dir + "/src.pcx", grey_pcx(64, 4));
  ASSERT_EQ(mkdir((dir + "/out.pcx").c_str(), 0755), 0);
  const struct {
    std::string target, name;
  } cases[] = {{"out", "out.pcx"}, {"missing/out", "missing/out.pcx"}};
  for (const auto &c : cases) {
    const RunResult run = run_parlax(dir, {"src", c.target});
    EXPECT_EQ(run.status, 1) << c.target;
    EXPECT_EQ(run.output, progress("src.pcx", c.name) + "Sorry, I can't create '" + c.name + "'\n");
    EXPECT_EQ(list_dir(dir), (Names{"src.pcx", "out.pcx"})) << c.target;
    EXPECT_EQ(list_dir(dir + "/out.pcx"), Names{}) << c.target;
  }
}

// A write-protected target is refused as opening it for writing would be;
// the run is made as an ordinary user, whom the protection binds.
TEST(BadInput, WriteProtectedTargetIsNotReplaced) {
  const std::string dir = make_temp_dir();
  ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
  write_file(dir + "/src.pcx", grey_pcx(64, 4));
  const Bytes old_target = grey_pcx(16, 2);
  write_file(dir + "/out.pcx", old_target);
  ASSERT_EQ(chmod((dir + "/src.pcx").c_str(), 0644), 0);
  ASSERT_EQ(chmod((dir + "/out.pcx").c_str(), 0444), 0);
  const RunResult run = run_parlax(dir, {"src", "out"}, [] {
    constexpr uid_t nobody = 65534;
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0)) {
      _exit(126);
    }
  });
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.output, progress("src.pcx", "out.pcx") + "Sorry, I can't create 'out.pcx'\n");
  EXPECT_EQ(read_file(dir + "/out.pcx"), old_target);
  EXPECT_EQ(list_dir(dir), (Names{"src.pcx", "out.pcx"}));
}

// A target whose name is as long as a file name may be still converts: the
// temporary file's name is cut to fit.
TEST(BadInput, LongestTargetName) {
  const std::string dir = make_temp_dir();
  write_file(dir + "/src.pcx", grey_pcx(64, 4));
  const std::string name = std::string(NAME_MAX - 4, 'n');
  const RunResult run = run_parlax(dir, {"src", name});
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(list_dir(dir), (Names{"src.pcx", name + ".pcx"}));
}

// Writes beyond a file-size limit fail: at the final flush for a small
// target, inside the rows for one larger than the stream buffer.
TEST(BadInput, WriteFailureKeepsTheOldTarget) {
  const auto limit_file_size = [] {
    const rlimit limit{300, 300};
    setrlimit(RLIMIT_FSIZE, &limit);
    signal(SIGXFSZ, SIG_IGN);
  };
  const Bytes old_target = grey_pcx(16, 2);
  for (const int height : {4, 200}) {
    for (const bool with_old_target : {false, true}) {
      const std::string dir = make_temp_dir();
      write_file(dir + "/src.pcx", grey_pcx(256, height));
      Names before{"src.pcx"};
      if (with_old_target) {
        write_file(dir + "/out.pcx", old_target);
        before.insert("out.pcx");
      }
      const RunResult run = run_parlax(dir, {"src", "out"}, limit_file_size);
      const std::string label = std::to_string(height) + " rows" + (with_old_target ? ", old target" : "");
      EXPECT_EQ(run.status, 1) << label;
      EXPECT_EQ(run.output, progress("src.pcx", "out.pcx") + "Sorry, I can't write 'out.pcx'\n") << label;
      EXPECT_EQ(list_dir(dir), before) << label;
      if (with_old_target) {
        EXPECT_EQ(read_file(dir + "/out.pcx"), old_target) << label;
      }
    }
  }
}

// A target naming the source by another name is moved to temp3d.pcx, as a
// target equal to the source is; only when every name meets the source is
// the run refused.
TEST(BadInput, TargetThatIsTheSourceByAnotherName) {
  const Bytes source = grey_pcx(64, 4);
  const auto make_link = [](const std::string &dir, const std::string &name, bool hard) {
    const std::string from = dir + "/src.pcx";
    const std::string to = dir + "/" + name;
    return hard ? link(from.c_str(), to.c_str()) : symlink("src.pcx", to.c_str());
  };
  for (const bool hard : {true, false}) {
    const std::string kind = hard ? "hard link" : "symlink";
    const std::string dir = make_temp_dir();
    write_file(dir + "/src.pcx", source);
    ASSERT_EQ(make_link(dir, "out.pcx", hard), 0);
    const RunResult moved = run_parlax(dir, {"src", "out"});
    EXPECT_EQ(moved.status, 0) << kind;
    EXPECT_EQ(moved.output, progress("src.pcx", "temp3d.pcx") + "\n") << kind;
    EXPECT_EQ(read_file(dir + "/src.pcx"), source) << kind;
    EXPECT_TRUE(file_exists(dir + "/temp3d.pcx")) << kind;

    ASSERT_EQ(unlink((dir + "/temp3d.pcx").c_str()), 0);
    ASSERT_EQ(make_link(dir, "temp3d.pcx", hard), 0);
    ASSERT_EQ(make_link(dir, "temp.pcx", hard), 0);
    const RunResult refused = run_parlax(dir, {"src", "out"});
    EXPECT_EQ(refused.status, 1) << kind;
    EXPECT_EQ(refused.output, "Sorry, the target 'temp.pcx' is the source 'src.pcx' itself\n") << kind;
    EXPECT_EQ(read_file(dir + "/src.pcx"), source) << kind;
    EXPECT_EQ(list_dir(dir), (Names{"src.pcx", "out.pcx", "temp3d.pcx", "temp.pcx"})) << kind;
  }
}

mode_t mode_of(const std::string &path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// A replaced target keeps its permission bits; a new one gets 0666 less the umask.
TEST(BadInput, TargetPermissionBits) {
  const struct {
    mode_t old_mode;  // 0: no old target
    mode_t umask_bits;
    mode_t want;
  } cases[] = {{0640, 077, 0640}, {0604, 022, 0604}, {0, 022, 0644}, {0, 077, 0600}, {0, 0, 0666}};
  for (const auto &c : cases) {
    const std::string dir = make_temp_dir();
    write_file(dir + "/src.pcx", grey_pcx(64, 4));
    if (c.old_mode != 0) {
      write_file(dir + "/out.pcx", {1, 2, 3});
      ASSERT_EQ(chmod((dir + "/out.pcx").c_str(), c.old_mode), 0);
    }
    const mode_t bits = c.umask_bits;
    const RunResult run = run_parlax(dir, {"src", "out"}, [bits] { umask(bits); });
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(mode_of(dir + "/out.pcx"), c.want) << std::oct << "old " << c.old_mode << " umask " << c.umask_bits;
    EXPECT_EQ(list_dir(dir), (Names{"src.pcx", "out.pcx"}));
  }
}

// A 16-colour picture of 12400 x 20000 zero pixels, its rows coded as runs:
// a second or more of work from a small file.
Bytes long_running_source() {
  FixtureHeader h;
  h.bits_per_pixel = 1;
  h.planes = 4;
  h.width = 12400;
  h.height = 20000;
  Bytes file = make_header(h, grey_colormap());
  const int line = 12400 / 8;
  Bytes plane_line;
  for (int left = line; left > 0; left -= 63) {
    plane_line.push_back(static_cast<uint8_t>(0xC0 | std::min(left, 63)));
    plane_line.push_back(0);
  }
  for (int i = 0; i < h.height * h.planes; ++i) {
    file.insert(file.end(), plane_line.begin(), plane_line.end());
  }
  return file;
}

// SIGINT or SIGTERM once the temporary file exists: the program dies of the
// signal, its temporary file is gone and the old target is as it was.
TEST(BadInput, SignalDuringAConversionRemovesTheTemporaryFile) {
  const Bytes source = long_running_source();
  const Bytes old_target = grey_pcx(16, 2);
  for (const int signal_number : {SIGTERM, SIGINT}) {
    const std::string dir = make_temp_dir();
    write_file(dir + "/src.pcx", source);
    write_file(dir + "/out.pcx", old_target);
    const Names before{"src.pcx", "out.pcx"};
    const int null_out = open("/dev/null", O_WRONLY | O_CLOEXEC);
    // The child would inherit the test's own ignored or blocked signals.
    const pid_t child = spawn_parlax(dir, {"src", "out", "-reduce"}, null_out, [] {
      signal(SIGINT, SIG_DFL);
      signal(SIGTERM, SIG_DFL);
    });
    close(null_out);
    const auto give_up_at = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (list_dir(dir) == before && std::chrono::steady_clock::now() < give_up_at) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    kill(child, signal_number);
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
      GTEST_SKIP() << "the conversion finished before the signal came";
    }
    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
    EXPECT_EQ(WTERMSIG(status), signal_number);
    EXPECT_EQ(list_dir(dir), before);
    EXPECT_EQ(read_file(dir + "/out.pcx"), old_target);
    unlink((dir + "/src.pcx").c_str());  // megabytes; the other tests' files are small
  }
}

// ---- Odd pictures that convert ----------------------------------------------

class OddPicture : public ::testing::Test {
 protected:
  std::string dir = make_temp_dir();

  Picture convert(const Bytes &source, std::vector<std::string> options) {
    write_file(dir + "/src.pcx", source);
    std::vector<std::string> args{"src", "out"};
    args.insert(args.end(), options.begin(), options.end());
    const RunResult run = run_parlax(dir, args);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(list_dir(dir), (Names{"src.pcx", "out.pcx"}));
    return read_pcx(read_file(dir + "/out.pcx"));
  }
};

// Rows are counted in 32 bits: ymin -20000 to ymax 19999 is 40000 rows.
TEST_F(OddPicture, MoreThan32767Rows) {
  FixtureHeader h;
  h.width = 1;
  h.ymin = -20000;
  h.height = 40000;
  const std::vector<int> pixels = make_pixels(1, 40000, [](int, int y) { return y % 256; });
  const Picture reduced = convert(make_pcx(h, pixels, grey_ramp()), {"-reduce"});
  EXPECT_EQ(reduced.height, 40000);
  EXPECT_EQ(reduced.pixels, pixels);

  h.width = 20;
  h.height = 33000;
  const Picture stereo = convert(make_pcx(h, make_pixels(20, 33000, ramp), grey_ramp()), {});
  EXPECT_EQ(stereo.height, 33000);
}

// An all-black palette gives every colour the separation of black.
TEST_F(OddPicture, AllBlackPalette) {
  FixtureHeader h;
  h.width = 64;
  h.height = 6;
  const Picture out = convert(make_pcx(h, make_pixels(64, 6, ramp), Bytes(768, 0)), {});
  const int maxdist = 9;  // 63 x 15 / 100
  for (int y = 0; y < out.height; ++y) {
    for (int x = maxdist; x < out.width; ++x) {
      const size_t at = static_cast<size_t>(y * out.width + x);
      ASSERT_EQ(out.pixels[at], out.pixels[at - maxdist]) << "row " << y << " x " << x;
    }
  }
}

// A single row takes the level colour of the last of two rows, 254 of 256;
// -ebene gives it the last colour.
TEST_F(OddPicture, SingleRow) {
  const Picture out = convert(grey_pcx(64, 1), {});
  const std::set<int> colours(out.pixels.begin(), out.pixels.end());
  EXPECT_TRUE(colours.count(254)) << "the level colour";
  for (const int c : colours) {
    EXPECT_TRUE(c == 0 || c == 254 || c == 255) << c;
  }
  const Picture plane = convert(grey_pcx(64, 1), {"-ebene"});
  EXPECT_EQ(plane.pixels, std::vector<int>(64, 255));
}

// ---- Truncation and mutation sweep ----------------------------------------------

// Runs the program in this process, in a directory of its own, on src.pcx
// into out.pcx, its standard output going to a file; collects what went wrong
// and reports it after the sweep.
class Sweep : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(getcwd(home, sizeof home), nullptr);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    fflush(stdout);
    saved_stdout = dup(STDOUT_FILENO);
    output_fd = open((make_temp_dir() + "/output").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(output_fd, 0);
    dup2(output_fd, STDOUT_FILENO);
  }

  void TearDown() override {
    restore_stdout();
    ASSERT_EQ(chdir(home), 0);
  }

  void restore_stdout() {
    if (saved_stdout >= 0) {
      fflush(stdout);
      dup2(saved_stdout, STDOUT_FILENO);
      close(saved_stdout);
      close(output_fd);
      saved_stdout = -1;
    }
  }

  // What the program printed since the last call.
  std::string new_output() {
    fflush(stdout);
    const off_t end = lseek(output_fd, 0, SEEK_END);
    std::string text(static_cast<size_t>(end - output_seen), '\0');
    if (pread(output_fd, text.data(), text.size(), output_seen) != static_cast<ssize_t>(text.size())) {
      text = "(output lost)";
    }
    output_seen = end;
    return text;
  }

  // Converts source with each option set; every run must end with status 0,
  // or 1 after a message, and leave no temporary file behind.
  void run_all(const Bytes &source, const std::string &label) {
    write_file("src.pcx", source);
    for (const auto &options : option_sets) {
      std::vector<std::string> args{"Parlax3d", "src", "out"};
      args.insert(args.end(), options.begin(), options.end());
      std::vector<char *> argv;
      for (std::string &a : args) {
        argv.push_back(a.data());
      }
      const int status = parlax3d_main(static_cast<int>(argv.size()), argv.data());
      const std::string output = new_output();
      if (status != 0 && !(status == 1 && output.find(" Sorry, ") != std::string::npos)) {
        problems.push_back(label + ": status " + std::to_string(status) + ", output " + output);
      }
    }
    const Names names = list_dir(".");
    if (names != Names{"src.pcx"} && names != Names{"src.pcx", "out.pcx"}) {
      problems.push_back(label + ": files left behind");
    }
    unlink("out.pcx");
  }

  // Every truncation through the scan lines and a sample through the palette
  // trailer, which the program reads only from the end of the file; every
  // examined header byte (the filler from offset 72 is not) and every
  // scan-line byte replaced by values that push fields to their limits or
  // turn data into count bytes.
  void sweep(const Bytes &valid, const std::string &name) {
    const size_t end_of_rows = read_pcx(valid).end_of_rows;
    const size_t smallest_with_trailer = PCX_HEADER_SIZE + 1 + PCX_PALETTE_SIZE;
    for (size_t size = 0; size < valid.size(); ++size) {
      const bool near_a_bound = size <= end_of_rows + 1 || size + 1 == valid.size() ||
                                (size + 1 >= smallest_with_trailer && size <= smallest_with_trailer);
      if (near_a_bound || size % 64 == 0) {
        run_all(cut(valid, size), name + " cut to " + std::to_string(size));
      }
    }
    constexpr size_t examined_header = 72;
    for (size_t at = 0; at < end_of_rows; ++at) {
      for (const uint8_t value : {0x00, 0x01, 0x08, 0x7F, 0x80, 0xC0, 0xFF}) {
        const bool header = at < PCX_HEADER_SIZE;
        if ((header && at >= examined_header) || (!header && value != 0xC0 && value != 0xFF)) {
          continue;
        }
        Bytes mutated = valid;
        mutated[at] = value;
        run_all(mutated, name + " byte " + std::to_string(at) + " = " + std::to_string(value));
      }
    }
  }

  void report() {
    restore_stdout();
    EXPECT_EQ(problems.size(), 0U);
    for (size_t i = 0; i < problems.size() && i < 20; ++i) {
      ADD_FAILURE() << problems[i];
    }
  }

  char home[4096] = {};
  std::string dir = make_temp_dir();
  int saved_stdout = -1;
  int output_fd = -1;
  off_t output_seen = 0;
  std::vector<std::string> problems;
  const std::vector<std::vector<std::string>> option_sets = {{}, {"-2", "-nocompress"}, {"-reduce", "-4"}, {"-ebene"}};
};

TEST_F(Sweep, TruncatedAndMutatedSources) {
  sweep(grey_pcx(16, 4), "256 colours");
  // A trailer after the planar rows lets a header mutated to 8 planes of
  // 1 bit, 256 colours, pass the length check and reach the rows.
  Bytes planar = planar_pcx(16, 4);
  planar.push_back(PCX_PALETTE_MARK);
  const Bytes palette = grey_ramp();
  planar.insert(planar.end(), palette.begin(), palette.end());
  sweep(planar, "16 colours");
  report();
}

}  // namespace
