// Bad input end to end: sources and settings the program refuses, targets it
// cannot write, signals during a run, and the odd pictures it converts all
// the same. A refusal or failure leaves the directory as it was.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <functional>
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
  FixtureHeader short_rgb_lines = geometry(0, 8, 7);
  short_rgb_lines.planes = 3;
  const Bytes rows_cut = cut(grey_pcx(64, 40), 128 + 64 * 20);
  // Pixel 0xC8 is written as the count byte 0xC1 and the data byte; cut between them.
  const Bytes count_cut = cut(grey_pcx(64, 40, [](int, int) { return 0xC8; }), 128 + 2 * 500 + 1);
  // The parts that the messages of a kind share.
  const std::string sorry = "Sorry, 'src.pcx' ";
  const std::string no_header = sorry + "is not a PCX picture: it holds fewer than 128 header bytes\n";
  const std::string not_a_file = sorry + "is not a file that I can read\n";
  const auto layout_of = [&](const std::string &bits_and_planes) {
    return sorry + "has " + bits_and_planes + "; I can read 8 bits in 1 or 3 planes, or 1 bit in 1 to 4 planes\n";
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
  const std::string no_humps = " defines no width for the colour humps of 'src.pcx'\n";
  const auto separations = [&](const std::string &width, const std::string &range, const std::string &deltas) {
    return sorry + "is " + width + " pixels wide, which gives separations of " + range +
           " pixels with -delta=" + deltas + "; each must be at least 1\n";
  };
  const std::string ends_early = "Sorry, I can't read 'src.pcx': it ends inside its scan lines\n";
  return {
      {"empty file", {}, {}, no_header},
      {"short header", cut(good, 127), {}, no_header},
      {"directory", {}, {}, not_a_file, SourceKind::directory},
      {"fifo", {}, {}, not_a_file, SourceKind::fifo},
      {"no planes", with_header(layout(1, 0)), {}, layout_of("1 bit per pixel in 0 planes")},
      {"five planes", with_header(layout(1, 5)), {}, layout_of("1 bit per pixel in 5 planes")},
      {"planes byte 255", with_header(layout(1, -1)), {}, layout_of("1 bit per pixel in 255 planes")},
      {"2-bit packed", with_header(layout(2, 1)), {}, layout_of("2 bits per pixel in 1 plane")},
      {"4-bit packed", with_header(layout(4, 1)), {}, layout_of("4 bits per pixel in 1 plane")},
      {"16-bit", with_header(layout(8, 2)), {}, layout_of("8 bits per pixel in 2 planes")},
      {"32-bit", with_header(layout(8, 4)), {}, layout_of("8 bits per pixel in 4 planes")},
      {"bits byte 255", with_header(layout(-1, 3)), {}, layout_of("255 bits per pixel in 3 planes")},
      {"16-bit, -reduce", with_header(layout(8, 2)), {"-reduce"}, layout_of("8 bits per pixel in 2 planes")},
      {"32-bit, -ebene", with_header(layout(8, 4)), {"-ebene"}, layout_of("8 bits per pixel in 4 planes")},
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
      {"rows end early", rows_cut, {}, ends_early},
      {"rows end early, -reduce", rows_cut, {"-reduce"}, ends_early},
      {"ends after a count byte", count_cut, {}, ends_early},
      {"planar rows end early", cut(sixteen_colours(64, 10), 128 + 4 * 8 * 5 + 3), {}, ends_early},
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

// A target that opening for writing could not make is refused before the
// rows are converted: a directory, a missing directory, a last component
// longer than a file name may be, a whole name longer than a path may be.
TEST(BadInput, TargetThatCannotBeCreated) {
  const std::string dir = make_temp_dir();
  write_file(dir + "/src.pcx", grey_pcx(64, 4));
  ASSERT_EQ(mkdir((dir + "/out.pcx").c_str(), 0755), 0);
  const std::string long_component(NAME_MAX - 3, 'n');
  std::string long_path;
  while (long_path.size() < PATH_MAX) {
    long_path += "d/";
  }
  const struct {
    std::string target, name;
  } cases[] = {{"out", "out.pcx"},
               {"missing/out", "missing/out.pcx"},
               {long_component, long_component + ".pcx"},
               {long_path + "out", long_path + "out.pcx"}};
  for (const auto &c : cases) {
    const RunResult run = run_parlax(dir, {"src", c.target});
    const std::string label = c.target.substr(0, 40);
    EXPECT_EQ(run.status, 1) << label;
    EXPECT_EQ(run.output, progress("src.pcx", c.name) + "Sorry, I can't create '" + c.name + "'\n") << label;
    EXPECT_EQ(list_dir(dir), (Names{"src.pcx", "out.pcx"})) << label;
    EXPECT_EQ(list_dir(dir + "/out.pcx"), Names{}) << label;
  }
}

constexpr uid_t nobody = 65534;

// Child setup: when the tests run as root, the program runs as nobody, whom
// file permissions bind.
void as_ordinary_user() {
  if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0)) {
    _exit(126);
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
  const RunResult run = run_parlax(dir, {"src", "out"}, as_ordinary_user);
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

// Child setup: a file-size limit of 300 bytes, SIGXFSZ at its default, as a
// shell's ulimit -f leaves it.
void limit_file_size() {
  const rlimit limit{300, 300};
  setrlimit(RLIMIT_FSIZE, &limit);
  signal(SIGXFSZ, SIG_DFL);
}

// Writes beyond a file-size limit fail, whether SIGXFSZ is at its default or
// ignored: at the final flush for a small target, inside the rows for one
// larger than the stream buffer.
TEST(BadInput, WriteFailureKeepsTheOldTarget) {
  const Bytes old_target = grey_pcx(16, 2);
  const struct {
    const char *what;
    void (*setup)();
  } limits[] = {{"SIGXFSZ at its default", limit_file_size}, {"SIGXFSZ ignored", [] {
                                                                limit_file_size();
                                                                signal(SIGXFSZ, SIG_IGN);
                                                              }}};
  for (const auto &limit : limits) {
    for (const int height : {4, 200}) {
      for (const bool with_old_target : {false, true}) {
        const std::string dir = make_temp_dir();
        write_file(dir + "/src.pcx", grey_pcx(256, height));
        Names before{"src.pcx"};
        if (with_old_target) {
          write_file(dir + "/out.pcx", old_target);
          before.insert("out.pcx");
        }
        const RunResult run = run_parlax(dir, {"src", "out"}, limit.setup);
        const std::string label =
            std::string(limit.what) + ", " + std::to_string(height) + " rows" + (with_old_target ? ", old target" : "");
        EXPECT_EQ(run.status, 1) << label;
        EXPECT_EQ(run.output, progress("src.pcx", "out.pcx") + "Sorry, I can't write 'out.pcx'\n") << label;
        EXPECT_EQ(list_dir(dir), before) << label;
        if (with_old_target) {
          EXPECT_EQ(read_file(dir + "/out.pcx"), old_target) << label;
        }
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

// Every name under dir, directories not listed themselves but their contents
// are; symlinks are names, not followed.
Names list_tree(const std::string &dir, const std::string &prefix = "") {
  Names names;
  for (const std::string &name : list_dir(dir)) {
    struct stat info;
    const std::string path = dir + "/" + name;
    if (lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
      const Names inside = list_tree(path, prefix + name + "/");
      names.insert(inside.begin(), inside.end());
    } else {
      names.insert(prefix + name);
    }
  }
  return names;
}

std::string link_text(const std::string &path) {
  char text[PATH_MAX];
  const ssize_t length = readlink(path.c_str(), text, sizeof text);
  return length < 0 ? std::string("(no symlink)") : std::string(text, static_cast<size_t>(length));
}

ino_t inode_of(const std::string &path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// The target that src.pcx (grey_pcx(64, 4)) gives with the options, made in a
// directory of its own.
Bytes converted(const std::vector<std::string> &options = {}) {
  const std::string dir = make_temp_dir();
  write_file(dir + "/src.pcx", grey_pcx(64, 4));
  std::vector<std::string> args{"src", "out"};
  args.insert(args.end(), options.begin(), options.end());
  const RunResult run = run_parlax(dir, args);
  EXPECT_EQ(run.status, 0) << run.output;
  return read_file(dir + "/out.pcx");
}

// What a name holds after the run.
struct Holds {
  enum Kind { new_picture, old_picture, symlink_to, fifo } kind;
  std::string link = {};  // the text of a symlink
};

struct NamedTargetCase {
  const char *what;
  std::function<void(const std::string &dir)> make;  // the names beside src.pcx
  int status;
  std::string message;                               // the line after the progress line
  std::vector<std::pair<std::string, Holds>> after;  // every name but src.pcx
  std::vector<std::string> same_inode = {};          // names whose file stays the same file
  void (*setup)() = nullptr;
};

void make_symlink(const std::string &text, const std::string &path) {
  ASSERT_EQ(symlink(text.c_str(), path.c_str()), 0);
}

// Longer than the new picture, so that a copy in place that keeps its tail shows.
Bytes old_named_target() { return grey_pcx(64, 40); }

std::vector<NamedTargetCase> named_target_cases() {
  const Bytes old_target = old_named_target();
  const Holds fresh{Holds::new_picture};
  const Holds old{Holds::old_picture};
  const auto to = [](const std::string &text) { return Holds{Holds::symlink_to, text}; };
  const std::string created = "\n";
  const std::string not_created = "Sorry, I can't create 'out.pcx'\n";
  return {
      {"symlink to a file",
       [=](const std::string &dir) {
         write_file(dir + "/real.pcx", old_target);
         make_symlink("real.pcx", dir + "/out.pcx");
       },
       0,
       created,
       {{"out.pcx", to("real.pcx")}, {"real.pcx", fresh}}},
      {"chain of symlinks, each relative to its own directory",
       [=](const std::string &dir) {
         ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0755), 0);
         write_file(dir + "/sub/real.pcx", old_target);
         make_symlink("real.pcx", dir + "/sub/hop.pcx");
         make_symlink("sub/hop.pcx", dir + "/out.pcx");
       },
       0,
       created,
       {{"out.pcx", to("sub/hop.pcx")}, {"sub/hop.pcx", to("real.pcx")}, {"sub/real.pcx", fresh}}},
      {"dangling symlink",
       [](const std::string &dir) { make_symlink("made.pcx", dir + "/out.pcx"); },
       0,
       created,
       {{"out.pcx", to("made.pcx")}, {"made.pcx", fresh}}},
      {"chain of symlinks ending in a dangling one",
       [](const std::string &dir) {
         ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0755), 0);
         make_symlink("made.pcx", dir + "/sub/hop.pcx");
         make_symlink("sub/hop.pcx", dir + "/out.pcx");
       },
       0,
       created,
       {{"out.pcx", to("sub/hop.pcx")}, {"sub/hop.pcx", to("made.pcx")}, {"sub/made.pcx", fresh}}},
      {"hard link",
       [=](const std::string &dir) {
         write_file(dir + "/out.pcx", old_target);
         ASSERT_EQ(link((dir + "/out.pcx").c_str(), (dir + "/other.pcx").c_str()), 0);
       },
       0,
       created,
       {{"out.pcx", fresh}, {"other.pcx", fresh}},
       {"out.pcx", "other.pcx"}},
      {"hard link beyond a file-size limit",
       [=](const std::string &dir) {
         write_file(dir + "/out.pcx", old_target);
         ASSERT_EQ(link((dir + "/out.pcx").c_str(), (dir + "/other.pcx").c_str()), 0);
       },
       1,
       "Sorry, I can't write 'out.pcx'\n",
       {{"out.pcx", old}, {"other.pcx", old}},
       {"out.pcx", "other.pcx"},
       limit_file_size},
      {"symlink to /dev/null",
       [](const std::string &dir) { make_symlink("/dev/null", dir + "/out.pcx"); },
       0,
       created,
       {{"out.pcx", to("/dev/null")}}},
      {"symlink to /dev/full",
       [](const std::string &dir) { make_symlink("/dev/full", dir + "/out.pcx"); },
       1,
       "Sorry, I can't write 'out.pcx'\n",
       {{"out.pcx", to("/dev/full")}}},
      {"FIFO without a reader",
       [](const std::string &dir) { ASSERT_EQ(mkfifo((dir + "/out.pcx").c_str(), 0644), 0); },
       1,
       not_created,
       {{"out.pcx", Holds{Holds::fifo}}}},
      {"symlink to itself",
       [](const std::string &dir) { make_symlink("out.pcx", dir + "/out.pcx"); },
       1,
       not_created,
       {{"out.pcx", to("out.pcx")}}},
      {"symlink to a directory",
       [](const std::string &dir) {
         ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0755), 0);
         make_symlink("sub", dir + "/out.pcx");
       },
       1,
       not_created,
       {{"out.pcx", to("sub")}}},
  };
}

// A target name that leads elsewhere: opening it for writing decides where
// the picture goes, and every name holds afterwards what that would give it.
TEST(BadInput, TargetThatNamesAnotherFile) {
  const Bytes fresh = converted();
  const Bytes old_target = old_named_target();
  for (const NamedTargetCase &c : named_target_cases()) {
    const std::string dir = make_temp_dir();
    write_file(dir + "/src.pcx", grey_pcx(64, 4));
    c.make(dir);
    std::vector<ino_t> inodes;
    for (const std::string &name : c.same_inode) {
      inodes.push_back(inode_of(dir + "/" + name));
    }
    const RunResult run = run_parlax(dir, {"src", "out"}, [&c] {
      alarm(30);
      if (c.setup != nullptr) {
        c.setup();
      }
    });
    EXPECT_EQ(run.status, c.status) << c.what;
    EXPECT_EQ(run.output, progress("src.pcx", "out.pcx") + c.message) << c.what;
    Names names{"src.pcx"};
    for (const auto &[name, holds] : c.after) {
      names.insert(name);
      const std::string path = dir + "/" + name;
      const std::string label = std::string(c.what) + ": " + name;
      struct stat info;
      ASSERT_EQ(lstat(path.c_str(), &info), 0) << label;
      switch (holds.kind) {
        case Holds::new_picture: EXPECT_EQ(read_file(path), fresh) << label; break;
        case Holds::old_picture: EXPECT_EQ(read_file(path), old_target) << label; break;
        case Holds::symlink_to: EXPECT_EQ(link_text(path), holds.link) << label; break;
        case Holds::fifo: EXPECT_TRUE(S_ISFIFO(info.st_mode)) << label; break;
      }
    }
    EXPECT_EQ(list_tree(dir), names) << c.what;
    for (size_t i = 0; i < inodes.size(); ++i) {
      EXPECT_EQ(inode_of(dir + "/" + c.same_inode[i]), inodes[i]) << c.what << ": " << c.same_inode[i];
    }
  }
}

// A FIFO with a reader gets the picture; the reader is there before the run,
// and the pipe holds the whole small picture, so the test never waits.
TEST(BadInput, FifoTargetWithAReader) {
  const std::string dir = make_temp_dir();
  write_file(dir + "/src.pcx", grey_pcx(64, 4));
  const std::string fifo = dir + "/out.pcx";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  const RunResult run = run_parlax(dir, {"src", "out"}, [] { alarm(30); });
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(run.output, progress("src.pcx", "out.pcx") + "\n");
  Bytes got;
  uint8_t chunk[4096];
  ssize_t length;
  while ((length = read(reader, chunk, sizeof chunk)) > 0) {
    got.insert(got.end(), chunk, chunk + length);
  }
  close(reader);
  EXPECT_EQ(got, converted());
  EXPECT_EQ(list_dir(dir), (Names{"src.pcx", "out.pcx"}));
}

// Names in the temporary folder that a run on a target called base could leave.
Names temporary_folder_leftovers(const std::string &base) {
  Names found;
  for (const std::string &name : list_dir(P_tmpdir)) {
    if (name.rfind(base + ".Parlax3d-", 0) == 0) {
      found.insert(name);
    }
  }
  return found;
}

// A writable target in a directory the user cannot write is written in place,
// as opening it would; the temporary file goes to the temporary folder.
TEST(BadInput, WritableTargetInADirectoryThatIsNot) {
  const std::string dir = make_temp_dir();
  write_file(dir + "/src.pcx", grey_pcx(64, 4));
  const std::string target = dir + "/unwritable-dir.pcx";
  write_file(target, grey_pcx(16, 2));
  if (geteuid() == 0) {
    ASSERT_EQ(chown(target.c_str(), nobody, nobody), 0);
  }
  ASSERT_EQ(chmod(dir.c_str(), 0555), 0);
  const ino_t inode = inode_of(target);
  const Names leftovers = temporary_folder_leftovers("unwritable-dir.pcx");
  const RunResult run = run_parlax(dir, {"src", "unwritable-dir"}, as_ordinary_user);
  ASSERT_EQ(chmod(dir.c_str(), 0700), 0);
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(read_file(target), converted());
  EXPECT_EQ(inode_of(target), inode);
  EXPECT_EQ(list_dir(dir), (Names{"src.pcx", "unwritable-dir.pcx"}));
  EXPECT_EQ(temporary_folder_leftovers("unwritable-dir.pcx"), leftovers);
}

// A hard-linked target on a file system with room for the temporary file but
// not for a second copy of the picture: the copy in place fails, and the
// message names the temporary file, which keeps the complete picture. When
// even the temporary file does not fit, both names keep the old picture. The
// file system is a small tmpfs in a mount namespace of the test's own.
TEST(BadInput, HardLinkedTargetOnAFullFileSystem) {
  if (geteuid() != 0 || unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    GTEST_SKIP() << "needs root and a mount namespace of its own";
  }
  const Bytes old_target = grey_pcx(16, 2);
  const struct {
    int width;  // -reduce keeps about 1.25 bytes per pixel of the ramp: 82 or 164 KiB
    bool picture_kept;
  } cases[] = {{256, true}, {512, false}};
  for (const auto &c : cases) {
    const std::string dir = make_temp_dir();
    const std::string small = dir + "/small";
    ASSERT_EQ(mkdir(small.c_str(), 0755), 0);
    ASSERT_EQ(mount("tmpfs", small.c_str(), "tmpfs", 0, "size=128k"), 0);
    const Bytes source = grey_pcx(c.width, 256);
    write_file(dir + "/src.pcx", source);
    write_file(small + "/out.pcx", old_target);
    ASSERT_EQ(link((small + "/out.pcx").c_str(), (small + "/other.pcx").c_str()), 0);
    const RunResult run = run_parlax(dir, {"src", "small/out", "-reduce"});
    const std::string label = std::to_string(c.width) + " pixels wide";
    EXPECT_EQ(run.status, 1) << label;
    EXPECT_EQ(inode_of(small + "/out.pcx"), inode_of(small + "/other.pcx")) << label;
    const std::string failed = progress("src.pcx", "small/out.pcx") + "Sorry, I can't write 'small/out.pcx'";
    if (c.picture_kept) {
      const std::string kept = "; the complete picture is kept in '";
      ASSERT_EQ(run.output.rfind(failed + kept, 0), 0U) << run.output;
      const size_t from = failed.size() + kept.size();
      const std::string temp_name = run.output.substr(from, run.output.size() - from - 2);
      EXPECT_EQ(run.output, failed + kept + temp_name + "'\n");
      EXPECT_EQ(temp_name.rfind("small/out.pcx.Parlax3d-", 0), 0U) << temp_name;
      EXPECT_EQ(list_dir(small), (Names{"out.pcx", "other.pcx", temp_name.substr(6)})) << label;
      const std::string reference = dir + "/reference";
      ASSERT_EQ(mkdir(reference.c_str(), 0755), 0);
      write_file(reference + "/src.pcx", source);
      ASSERT_EQ(run_parlax(reference, {"src", "out", "-reduce"}).status, 0);
      EXPECT_EQ(read_file(dir + "/" + temp_name), read_file(reference + "/out.pcx")) << label;
    } else {
      EXPECT_EQ(run.output, failed + "\n") << label;
      EXPECT_EQ(list_dir(small), (Names{"out.pcx", "other.pcx"})) << label;
      EXPECT_EQ(read_file(small + "/out.pcx"), old_target) << label;
    }
    ASSERT_EQ(umount2(small.c_str(), MNT_DETACH), 0);
  }
}

// As root, a replaced target keeps the owner and group of the file it replaces.
TEST(BadInput, ReplacedTargetKeepsItsOwner) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "only root can give a file to another user";
  }
  const std::string dir = make_temp_dir();
  write_file(dir + "/src.pcx", grey_pcx(64, 4));
  const std::string target = dir + "/out.pcx";
  write_file(target, grey_pcx(16, 2));
  constexpr uid_t owner = 4242;
  constexpr gid_t group = 4343;
  ASSERT_EQ(chown(target.c_str(), owner, group), 0);
  ASSERT_EQ(chmod(target.c_str(), 0640), 0);
  const RunResult run = run_parlax(dir, {"src", "out"});
  EXPECT_EQ(run.status, 0) << run.output;
  struct stat info;
  ASSERT_EQ(stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, owner);
  EXPECT_EQ(info.st_gid, group);
  EXPECT_EQ(info.st_mode & 07777, 0640U);
  EXPECT_EQ(read_file(target), converted());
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

// A 16-colour picture of 12400 x 2000 zero pixels, its rows coded as runs:
// a tenth of a second or more of work from a small file.
Bytes long_running_source() {
  const FixtureHeader h = layout(1, 4, 12400, 2000);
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

// Child setup for a run that a signal may end: the signals at their
// defaults, whatever the test inherited, and no core file from SIGQUIT.
void default_ending_signals() {
  for (const int signal_number : {SIGHUP, SIGINT, SIGQUIT, SIGTERM}) {
    signal(signal_number, SIG_DFL);
  }
  const rlimit no_core{0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
}

// The name beside src.pcx and out.pcx, the temporary file of a run; empty
// when there is none.
std::string temporary_file(const std::string &dir) {
  Names names = list_dir(dir);
  names.erase("src.pcx");
  names.erase("out.pcx");
  return names.empty() ? std::string() : *names.begin();
}

struct MidRun {
  std::string temp_name;  // the temporary file when the signal came; empty when the run had ended
  int status;             // the wait status
};

// Runs the long conversion of src.pcx into out.pcx in dir and sends it
// signal_number while its temporary file exists: the run is stopped once the
// file shows, so that the signal comes before the run can end.
MidRun signal_mid_run(const std::string &dir, int signal_number, const ChildSetup &setup) {
  const int null_out = open("/dev/null", O_WRONLY | O_CLOEXEC);
  const pid_t child = spawn_parlax(dir, {"src", "out", "-reduce"}, null_out, setup);
  close(null_out);
  const auto give_up_at = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (temporary_file(dir).empty() && std::chrono::steady_clock::now() < give_up_at) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  int status = 0;
  kill(child, SIGSTOP);
  waitpid(child, &status, WUNTRACED);
  if (!WIFSTOPPED(status)) {
    return {"", status};
  }
  const std::string temp_name = temporary_file(dir);
  kill(child, signal_number);
  kill(child, SIGCONT);
  waitpid(child, &status, 0);
  return {temp_name, status};
}

// A signal that ends a run once the temporary file exists: the program dies
// of the signal, its temporary file is gone and the old target is as it was.
TEST(BadInput, SignalDuringAConversionRemovesTheTemporaryFile) {
  const Bytes source = long_running_source();
  const Bytes old_target = grey_pcx(16, 2);
  for (const int signal_number : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
    const std::string dir = make_temp_dir();
    write_file(dir + "/src.pcx", source);
    write_file(dir + "/out.pcx", old_target);
    const MidRun run = signal_mid_run(dir, signal_number, default_ending_signals);
    const std::string label = strsignal(signal_number);
    if (run.temp_name.empty()) {
      GTEST_SKIP() << "the conversion finished before " << label << " came";
    }
    // The documented pattern: the target's name, ".Parlax3d-" and six characters.
    EXPECT_EQ(run.temp_name.substr(0, 17), "out.pcx.Parlax3d-") << label;
    EXPECT_EQ(run.temp_name.size(), 23U) << run.temp_name;
    ASSERT_TRUE(WIFSIGNALED(run.status)) << label << ": status " << run.status;
    EXPECT_EQ(WTERMSIG(run.status), signal_number) << label;
    EXPECT_EQ(list_dir(dir), (Names{"src.pcx", "out.pcx"})) << label;
    EXPECT_EQ(read_file(dir + "/out.pcx"), old_target) << label;
  }
}

// A signal ignored when the program starts (a background job of a script,
// nohup) stays ignored: the run goes on and replaces the target.
TEST(BadInput, SignalIgnoredAtTheStartStaysIgnored) {
  const Bytes source = long_running_source();
  const Bytes old_target = grey_pcx(16, 2);
  for (const int signal_number : {SIGINT, SIGHUP}) {
    const std::string dir = make_temp_dir();
    write_file(dir + "/src.pcx", source);
    write_file(dir + "/out.pcx", old_target);
    const MidRun run = signal_mid_run(dir, signal_number, [signal_number] {
      default_ending_signals();
      signal(signal_number, SIG_IGN);
    });
    const std::string label = strsignal(signal_number);
    if (run.temp_name.empty()) {
      GTEST_SKIP() << "the conversion finished before " << label << " came";
    }
    ASSERT_TRUE(WIFEXITED(run.status)) << label << ": status " << run.status;
    EXPECT_EQ(WEXITSTATUS(run.status), 0) << label;
    EXPECT_EQ(list_dir(dir), (Names{"src.pcx", "out.pcx"})) << label;
    const Bytes target = read_file(dir + "/out.pcx");
    ASSERT_GE(target.size(), 128U) << label;
    EXPECT_EQ(word_at(target, 8), 12400 - 1) << label << ": xmax of the new target";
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
