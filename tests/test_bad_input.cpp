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

// A 16-colour picture in four one-bit planes.
Bytes sixteen_colours(int width, int height) {
  return planar_pcx(4, width, height, [](int x, int y) { return (x + y) % 16; });
}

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
  const Bytes rows_cut = cut(grey_pcx(64, 40), 128 + 64 * 20);
  // Pixel 0xC8 is written as the count byte 0xC1 and the data byte; cut between them.
  const Bytes count_cut = cut(grey_pcx(64, 40, [](int, int) { return 0xC8; }), 128 + 2 * 500 + 1);
  // The parts that the messages of a kind share.
  const std::string sorry = "Sorry, 'src.pcx' ";
  const std::string no_header = sorry + "is not a PCX picture: it holds fewer than 128 header bytes\n";
  const std::string not_a_file = sorry + "is not a file that I can read\n";
  const std::string layouts = "; I can read 8 bits in 1 plane or 1 bit in 1 to 4 planes\n";
  const std::string widths = " pixels wide; I can read 1 to 12400\n";
  const std::string columns = "; I can read up to column 12399\n";
  const std::string no_room = " but is too short to hold its palette\n";
  const std::string strip = "needs a random strip of 1001 pixels with -delta=10,100; at most 1000 fit\n";
  const std::string settings = "Sorry, the settings -delta=";
  const std::string undefined = " define no separations for 'src.pcx'\n";
  const std::string unreadable = "Sorry, I can't read 'src.pcx'\n";
  const auto short_lines = [&](const std::string &have, const std::string &need) {
    return sorry + "has " + have + " bytes per plane line, but its rows need " + need + "\n";
  };
  const auto separations = [&](const std::string &range, const std::string &deltas) {
    return sorry + "gives separations of " + range + " pixels with -delta=" + deltas + "; each must be at least 1\n";
  };
  return {
      {"empty file", {}, {}, no_header},
      {"short header", cut(good, 127), {}, no_header},
      {"directory", {}, {}, not_a_file, SourceKind::directory},
      {"fifo", {}, {}, not_a_file, SourceKind::fifo},
      {"no planes", with_header(layout(1, 0)), {}, sorry + "has 0 planes; I can read 1 to 4\n"},
      {"five planes", with_header(layout(1, 5)), {}, sorry + "has 5 planes; I can read 1 to 4\n"},
      {"negative planes", with_header(layout(1, -1)), {}, sorry + "has -1 planes; I can read 1 to 4\n"},
      {"2-bit packed", with_header(layout(2, 1)), {}, sorry + "has 2 bits per pixel in 1 plane" + layouts},
      {"4-bit packed", with_header(layout(4, 1)), {}, sorry + "has 4 bits per pixel in 1 plane" + layouts},
      {"24-bit", with_header(layout(8, 3)), {}, sorry + "has 8 bits per pixel in 3 planes" + layouts},
      {"32-bit", with_header(layout(8, 4)), {}, sorry + "has 8 bits per pixel in 4 planes" + layouts},
      {"24-bit, -reduce", with_header(layout(8, 3)), {"-reduce"}, sorry + "has 8 bits per pixel in 3 planes" + layouts},
      {"32-bit, -ebene", with_header(layout(8, 4)), {"-ebene"}, sorry + "has 8 bits per pixel in 4 planes" + layouts},
      {"width 0", with_header(geometry(0, 0, 8)), {}, sorry + "is 0" + widths},
      {"xmax below xmin", with_header(geometry(10, -5, 8)), {}, sorry + "is -5" + widths},
      {"wider than a row", with_header(geometry(0, 12401)), {}, sorry + "is 12401" + widths},
      {"beyond the last column", with_header(geometry(100, 12350)), {}, sorry + "ends at column 12449" + columns},
      {"short lines, 8 bits", with_header(geometry(0, 8, 7)), {}, short_lines("7", "8")},
      {"short lines, planes", with_header(geometry(0, 9, 1, 1)), {}, short_lines("1", "2")},
      {"negative bytes per line", with_header(geometry(0, 8, 0xFFFF)), {}, short_lines("-1", "8")},
      {"no room for the trailer", cut(good, 128 + 64 * 4 + 1), {}, sorry + "has 256 colours" + no_room},
      {"-delta=0,0", good, {"-delta=0,0"}, settings + "0,0 -overlap=2.2" + undefined},
      {"-delta=10,0", good, {"-delta=10,0"}, settings + "10,0 -overlap=2.2" + undefined},
      {"-delta=nan,nan", good, {"-delta=nan,nan"}, settings + "nan,nan -overlap=2.2" + undefined},
      {"-delta=10,nan", good, {"-delta=10,nan"}, settings + "10,nan -overlap=2.2" + undefined},
      {"-delta=inf,inf", good, {"-delta=inf,inf"}, settings + "inf,inf -overlap=2.2" + undefined},
      {"-delta=10,inf", good, {"-delta=10,inf"}, settings + "10,inf -overlap=2.2" + undefined},
      {"-delta=1e30,1e30", good, {"-delta=1e30,1e30"}, settings + "1e+30,1e+30 -overlap=2.2" + undefined},
      {"-delta=1e30,15", good, {"-delta=1e30,15"}, settings + "1e+30,15 -overlap=2.2" + undefined},
      {"-overlap=0", good, {"-overlap=0"}, settings + "10,15 -overlap=0" + undefined},
      {"-overlap=nan", good, {"-overlap=nan"}, settings + "10,15 -overlap=nan" + undefined},
      {"-delta=nan,nan -reduce", good, {"-delta=nan,nan", "-reduce"}, settings + "nan,nan -overlap=2.2" + undefined},
      {"-delta=0", good, {"-delta=0"}, separations("0 to 9", "0,15")},
      {"negative delta", good, {"-delta=-10,-15"}, separations("-9 to -6", "-10,-15")},
      {"too narrow for the defaults", grey_pcx(10, 2), {}, separations("0 to 1", "10,15")},
      {"strip too wide", grey_pcx(1000, 1), {"-delta=10,100"}, sorry + strip},
      {"rows end early", rows_cut, {}, unreadable},
      {"rows end early, -reduce", rows_cut, {"-reduce"}, unreadable},
      {"ends after a count byte", count_cut, {}, unreadable},
      {"planar rows end early", cut(sixteen_colours(64, 10), 128 + 4 * 8 * 5 + 3), {}, unreadable},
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
  const struct { std::string target, name; } cases[] = {{"out", "out.pcx"}, {"missing/out", "missing/out.pcx"}};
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
  const FixtureHeader h = layout(1, 4, 12400, 20000);
  Bytes file = make_header(h, grey_colormap(16));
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
  FixtureHeader h = layout(8, 1, 1, 4);
  h.ymin = -20000;
  h.height = 40000;
  const std::vector<int> pixels = make_pixels(1, 40000, [](int, int y) { return y % 256; });
  const Picture reduced = convert(make_pcx(h, pixels, grey_ramp()), {"-reduce"});
  EXPECT_EQ(reduced.height, 40000);
  EXPECT_EQ(reduced.pixels, pixels);

  h.width = 20;
  h.height = 33000;
  const Picture stereo = convert(make_pcx(h, make_pixels(20, 33000, diagonal_ramp), grey_ramp()), {});
  EXPECT_EQ(stereo.height, 33000);
}

// An all-black palette gives every colour the separation of black.
TEST_F(OddPicture, AllBlackPalette) {
  const Picture out = convert(make_pcx(layout(8, 1, 64, 6), make_pixels(64, 6, diagonal_ramp), Bytes(768, 0)), {});
  constexpr int maxdist = 9;  // 63 x 15 / 100
  EXPECT_EQ(first_unrepeated_pixel(out, maxdist, [](int) { return maxdist; }), "");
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
      for (const uint8_t value : std::initializer_list<uint8_t>{0x00, 0x01, 0x08, 0x7F, 0x80, 0xC0, 0xFF}) {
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
  sweep(with_trailer(sixteen_colours(16, 4), grey_ramp()), "16 colours");
  report();
}

}  // namespace
