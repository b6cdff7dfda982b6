// The target file, end to end and called in this process: targets the
// program cannot create or write, targets that name other files, the
// permission bits and owner a target keeps, and signals while a target is
// written. A failure leaves the target as it was.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "fixtures.h"
#include "target_file.h"

namespace {

// A target that opening for writing could not make is refused before the
// rows are converted: a directory, a missing directory, a last component
// longer than a file name may be, a whole name longer than a path may be.
TEST(TargetFile, TargetThatCannotBeCreated) {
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
TEST(TargetFile, WriteProtectedTargetIsNotReplaced) {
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
TEST(TargetFile, LongestTargetName) {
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
TEST(TargetFile, WriteFailureKeepsTheOldTarget) {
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
TEST(TargetFile, TargetThatIsTheSourceByAnotherName) {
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
TEST(TargetFile, TargetPermissionBits) {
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

// The files that the case's same_inode names lead to.
std::vector<ino_t> inodes_of(const std::string &dir, const NamedTargetCase &c) {
  std::vector<ino_t> inodes;
  for (const std::string &name : c.same_inode) {
    inodes.push_back(inode_of(dir + "/" + name));
  }
  return inodes;
}

// Every name under dir holds what the case says it holds after the run, fresh
// being the new picture, and the same_inode names still lead to inodes.
void expect_names_hold(const std::string &dir, const NamedTargetCase &c, const Bytes &fresh,
                       const std::vector<ino_t> &inodes) {
  const Bytes old_target = old_named_target();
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

// A target name that leads elsewhere: opening it for writing decides where
// the picture goes, and every name holds afterwards what that would give it.
TEST(TargetFile, TargetThatNamesAnotherFile) {
  const Bytes fresh = converted();
  for (const NamedTargetCase &c : named_target_cases()) {
    const std::string dir = make_temp_dir();
    write_file(dir + "/src.pcx", grey_pcx(64, 4));
    c.make(dir);
    const std::vector<ino_t> inodes = inodes_of(dir, c);
    const RunResult run = run_parlax(dir, {"src", "out"}, [&c] {
      alarm(30);
      if (c.setup != nullptr) {
        c.setup();
      }
    });
    EXPECT_EQ(run.status, c.status) << c.what;
    EXPECT_EQ(run.output, progress("src.pcx", "out.pcx") + c.message) << c.what;
    expect_names_hold(dir, c, fresh, inodes);
  }
}

// The same names driven through the target file in this process: opening
// fails where the run could not create the target, and committing what was
// written gives every name what the run gives it. The cases with a child
// setup change the limits of a whole process and run only as a program.
TEST(TargetFile, NamedTargetsOpenedAndCommittedDirectly) {
  const Bytes fresh = converted();
  for (const NamedTargetCase &c : named_target_cases()) {
    if (c.setup != nullptr) {
      continue;
    }
    const std::string dir = make_temp_dir();
    write_file(dir + "/src.pcx", grey_pcx(64, 4));
    c.make(dir);
    const std::vector<ino_t> inodes = inodes_of(dir, c);
    FILE *stream = open_target_catching_signals((dir + "/out.pcx").c_str(), -1, {});
    if (c.message == "Sorry, I can't create 'out.pcx'\n") {
      EXPECT_EQ(stream, nullptr) << c.what;
      if (stream != nullptr) {
        discard_target(stream);
      }
    } else {
      ASSERT_NE(stream, nullptr) << c.what;
      fwrite(fresh.data(), 1, fresh.size(), stream);
      const TargetCommit want = c.status == 0 ? TargetCommit::done : TargetCommit::failed;
      EXPECT_EQ(commit_target(stream), want) << c.what;
    }
    expect_names_hold(dir, c, fresh, inodes);
  }
}

// The disposition of a signal: its handler, or SIG_DFL or SIG_IGN.
void (*disposition(int signal_number))(int) {
  struct sigaction action;
  sigaction(signal_number, nullptr, &action);
  return action.sa_handler;
}

// While the target is open the ending signals at their default are caught,
// one ignored stays ignored and the write signals are ignored; committing or
// discarding puts every disposition back.
TEST(TargetFile, SignalsWhileTheTargetIsOpen) {
  const std::string dir = make_temp_dir();
  // Signals whose default ignores them or stops the process: never caught.
  const int not_ending[] = {SIGWINCH, SIGCHLD, SIGURG, SIGCONT, SIGTSTP, SIGTTIN, SIGTTOU};
  const int observed[] = {SIGINT, SIGTERM, SIGPIPE, SIGXFSZ, SIGWINCH, SIGCHLD,
                          SIGURG, SIGCONT, SIGTSTP, SIGTTIN, SIGTTOU};
  struct sigaction saved[std::size(observed)];
  for (size_t i = 0; i < std::size(observed); ++i) {
    sigaction(observed[i], nullptr, &saved[i]);
  }
  signal(SIGINT, SIG_IGN);
  signal(SIGTERM, SIG_DFL);
  signal(SIGPIPE, SIG_DFL);
  signal(SIGXFSZ, SIG_DFL);
  for (const int signal_number : not_ending) {
    signal(signal_number, SIG_DFL);
  }
  for (const bool commit : {true, false}) {
    const std::string label = commit ? "committed" : "discarded";
    FILE *stream = open_target_catching_signals((dir + "/out.pcx").c_str(), -1, {});
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(disposition(SIGINT), SIG_IGN) << label;
    EXPECT_NE(disposition(SIGTERM), SIG_DFL) << label;
    EXPECT_NE(disposition(SIGTERM), SIG_IGN) << label;
    EXPECT_EQ(disposition(SIGPIPE), SIG_IGN) << label;
    EXPECT_EQ(disposition(SIGXFSZ), SIG_IGN) << label;
    for (const int signal_number : not_ending) {
      EXPECT_EQ(disposition(signal_number), SIG_DFL) << label << ": " << strsignal(signal_number);
    }
    if (commit) {
      EXPECT_EQ(commit_target(stream), TargetCommit::done);
    } else {
      discard_target(stream);
    }
    EXPECT_EQ(disposition(SIGINT), SIG_IGN) << label;
    EXPECT_EQ(disposition(SIGTERM), SIG_DFL) << label;
    EXPECT_EQ(disposition(SIGPIPE), SIG_DFL) << label;
    EXPECT_EQ(disposition(SIGXFSZ), SIG_DFL) << label;
  }
  for (size_t i = 0; i < std::size(observed); ++i) {
    sigaction(observed[i], &saved[i], nullptr);
  }
}

// A copy in place that the target takes only in part, here up to a file-size
// limit set once everything is written to the temporary file: the temporary
// file keeps it all, and the commit says so.
TEST(TargetFile, CopyInPlaceCutShortKeepsTheTemporaryFile) {
  const std::string dir = make_temp_dir();
  const std::string target = dir + "/out.pcx";
  write_file(target, {1, 2, 3});
  ASSERT_EQ(link(target.c_str(), (dir + "/other.pcx").c_str()), 0);
  const Bytes picture = grey_pcx(64, 40);
  FILE *stream = open_target_catching_signals(target.c_str(), -1, {});
  ASSERT_NE(stream, nullptr);
  fwrite(picture.data(), 1, picture.size(), stream);
  ASSERT_EQ(fflush(stream), 0);
  rlimit old_limit;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  const rlimit cut_short{picture.size() / 2, old_limit.rlim_max};
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &cut_short), 0);
  const TargetCommit committed = commit_target(stream);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old_limit), 0);
  EXPECT_EQ(committed, TargetCommit::picture_kept);
  const std::string kept = target_temp_name();
  EXPECT_EQ(kept.rfind(target + ".Parlax3d-", 0), 0U) << kept;
  EXPECT_EQ(read_file(kept), picture);
  EXPECT_EQ(list_dir(dir), (Names{"out.pcx", "other.pcx", kept.substr(dir.size() + 1)}));
}

// A FIFO with a reader gets the picture; the reader is there before the run,
// and the pipe holds the whole small picture, so the test never waits.
TEST(TargetFile, FifoTargetWithAReader) {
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
TEST(TargetFile, WritableTargetInADirectoryThatIsNot) {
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
TEST(TargetFile, HardLinkedTargetOnAFullFileSystem) {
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
TEST(TargetFile, ReplacedTargetKeepsItsOwner) {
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
TEST(TargetFile, SignalDuringAConversionRemovesTheTemporaryFile) {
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
TEST(TargetFile, SignalIgnoredAtTheStartStaysIgnored) {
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
}  // namespace

namespace {

// ---- Races, refusing file systems and concurrent runs -------------------------
//
// A slow step is made with strace, which delays chosen system calls as they
// begin and logs each as it begins, or by stopping the program once its
// temporary file shows.

// Whether strace can trace and delay a program here (it is installed, ptrace
// is allowed, and the build runs natively).
bool strace_usable() {
  return build_command("Parlax3d").size() == 1 &&
         system("strace -o /dev/null -e inject=getpid:delay_enter=1 true >/dev/null 2>&1") == 0;
}

// Child setup for a run under strace: LeakSanitizer cannot work under
// ptrace, so a sanitizer build runs without it there.
void without_leak_checks() {
  const char *options = getenv("ASAN_OPTIONS");
  setenv("ASAN_OPTIONS", (std::string(options != nullptr ? options : "") + ":detect_leaks=0").c_str(), 1);
}

// Starts the program in dir under strace, each call of syscall delayed by
// delay_us microseconds as it begins (when "delay_enter"; "delay_exit": as it
// ends, once logged), and logged to log; standard output to out_fd. Only
// calls that touch path are delayed when path is not empty; more are further
// options of strace.
pid_t spawn_slowed(const std::string &dir, const std::vector<std::string> &args, const std::string &syscall,
                   int delay_us, const std::string &path, const std::string &log, int out_fd,
                   const std::string &when = "delay_enter", const std::vector<std::string> &more = {}) {
  std::vector<std::string> argv{"strace",
                                "-o",
                                log,
                                "-e",
                                "trace=" + syscall,
                                "-e",
                                "inject=" + syscall + ":" + when + "=" + std::to_string(delay_us)};
  argv.insert(argv.end(), more.begin(), more.end());
  if (!path.empty()) {
    argv.insert(argv.end(), {"-e", "quiet=path-resolution", "-P", path});
  }
  argv.push_back(std::string(PARLAX3D_COMMAND_DIR) + "/Parlax3d");
  argv.insert(argv.end(), args.begin(), args.end());
  return spawn_program(dir, argv, out_fd, without_leak_checks);
}

// Waits until the file holds text, at most a minute; whether it came.
bool wait_for_text(const std::string &file, const std::string &text) {
  const auto give_up_at = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < give_up_at) {
    if (file_exists(file)) {
      const Bytes bytes = read_file(file);
      if (std::string(bytes.begin(), bytes.end()).find(text) != std::string::npos) {
        return true;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// What a child wrote into the file behind out_fd, which it closes.
std::string read_and_close(int out_fd) {
  lseek(out_fd, 0, SEEK_SET);
  std::string output;
  char chunk[4096];
  for (ssize_t got; (got = read(out_fd, chunk, sizeof chunk)) > 0;) {
    output.append(chunk, static_cast<size_t>(got));
  }
  close(out_fd);
  return output;
}

// Starts the program in run_dir and stops it once a temporary file shows in
// watched_dir; the stopped child, or -1 when the run ended before.
pid_t stop_once_temp_shows(const std::string &run_dir, const std::string &watched_dir,
                           const std::vector<std::string> &args, int out_fd, const ChildSetup &setup = {}) {
  const pid_t child = spawn_parlax(run_dir, args, out_fd, setup);
  const auto give_up_at = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  const auto temp_shows = [&] {
    for (const std::string &name : list_dir(watched_dir)) {
      if (name.find(".Parlax3d-") != std::string::npos) {
        return true;
      }
    }
    return false;
  };
  while (!temp_shows() && std::chrono::steady_clock::now() < give_up_at) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  kill(child, SIGSTOP);
  int status = 0;
  waitpid(child, &status, WUNTRACED);
  return WIFSTOPPED(status) && temp_shows() ? child : -1;
}

// A signal whose default ignores it or stops the process, sent while the
// run writes its temporary file: resizing the terminal, a child's end, urgent
// data, a continue, and a suspension (Ctrl-Z) then a continue. The run goes
// on and makes the target, and nothing is left behind. (A new target, as
// the rename of a temporary file that a handler removed fails for it.)
TEST(TargetFile, SignalThatDoesNotEndTheRunChangesNothing) {
  const Bytes source = long_running_source();
  for (const int signal_number : {SIGWINCH, SIGCHLD, SIGURG, SIGCONT, SIGTSTP}) {
    const std::string label = strsignal(signal_number);
    const std::string dir = make_temp_dir();
    write_file(dir + "/src.pcx", source);
    const int null_out = open("/dev/null", O_WRONLY | O_CLOEXEC);
    const pid_t child = stop_once_temp_shows(dir, dir, {"src", "out", "-reduce"}, null_out, [] {
      for (const int number : {SIGWINCH, SIGCHLD, SIGURG, SIGCONT, SIGTSTP}) {
        signal(number, SIG_DFL);
      }
      // A group of its own, whose parent is in the same session: the kernel
      // drops a stop signal sent to an orphaned group, which the tests' own
      // group is when they run without job control (as under CI).
      setpgid(0, 0);
    });
    close(null_out);
    if (child < 0) {
      GTEST_SKIP() << "the conversion finished before it could be stopped";
    }
    int status = 0;
    bool reaped = false;
    if (signal_number == SIGTSTP) {
      // Sent to the running program, so that it stops of it, unless the run
      // ends first (it was stopped just before its end).
      kill(child, SIGCONT);
      kill(child, SIGTSTP);
      waitpid(child, &status, WUNTRACED);
      reaped = !WIFSTOPPED(status);
    } else {
      kill(child, signal_number);
    }
    kill(child, SIGCONT);
    const int ended = !reaped ? wait_for(child) : WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    EXPECT_EQ(ended, 0) << label;
    EXPECT_EQ(list_dir(dir), (Names{"src.pcx", "out.pcx"})) << label;
    const Bytes target = read_file(dir + "/out.pcx");
    ASSERT_GE(target.size(), 128U) << label;
    EXPECT_EQ(word_at(target, 8), 12400 - 1) << label << ": xmax of the target";
  }
}

// The target name comes to lead to the source after the names were compared:
// while the source is being opened (before the target is), or while the
// picture is being written (before it is renamed over the target). The
// picture goes to temp3d.pcx, as for a target named like the source, and the
// source is kept; when temp3d.pcx and temp.pcx lead to the source too, the
// run is refused and no file changes.
TEST(TargetFile, TargetThatBecomesTheSourceMidRun) {
  if (!strace_usable()) {
    GTEST_SKIP() << "needs strace and a native build";
  }
  const Bytes source = long_running_source();
  const std::string moved = "'out.pcx' leads to the source 'src.pcx' now; the picture is in 'temp3d.pcx' instead\n";
  const struct {
    const char *what;
    bool at_the_test_open;  // else just before the rename
    bool hard;
    std::vector<std::string> links;  // the names made to lead to the source
    std::string output;              // after the progress line
  } cases[] = {
      {"hard link before the test open", true, true, {"out.pcx"}, moved + "\n"},
      {"symlink before the test open", true, false, {"out.pcx"}, moved + "\n"},
      {"hard link before the rename", false, true, {"out.pcx"}, moved + "\n"},
      {"symlink before the rename", false, false, {"out.pcx"}, moved + "\n"},
      {"every name apart from the source too",
       true,
       true,
       {"out.pcx", "temp3d.pcx", "temp.pcx"},
       "Sorry, the target 'temp.pcx' is the source 'src.pcx' itself\n"},
      {"every name apart from the source too, before the rename",
       false,
       false,
       {"out.pcx", "temp3d.pcx", "temp.pcx"},
       "Sorry, the target 'temp.pcx' is the source 'src.pcx' itself\n"},
  };
  for (const auto &c : cases) {
    const std::string dir = make_temp_dir();
    write_file(dir + "/src.pcx", source);
    const std::string scratch = make_temp_dir();
    const int out_fd = open((scratch + "/output").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const auto make_links = [&] {
      for (const std::string &name : c.links) {
        const std::string path = dir + "/" + name;
        unlink(path.c_str());
        ASSERT_EQ(c.hard ? link((dir + "/src.pcx").c_str(), path.c_str()) : symlink("src.pcx", path.c_str()), 0);
      }
    };
    pid_t child = -1;
    const std::vector<std::string> args{"src", "out", "-reduce"};
    if (c.at_the_test_open) {
      const std::string log = scratch + "/strace";
      child = spawn_slowed(dir, args, "openat", 1000000, "src.pcx", log, out_fd);
      ASSERT_TRUE(wait_for_text(log, "src.pcx")) << c.what;
      make_links();
    } else {
      child = stop_once_temp_shows(dir, dir, args, out_fd);
      ASSERT_GE(child, 0) << c.what;
      make_links();
      kill(child, SIGCONT);
    }
    const int status = wait_for(child);
    const bool refused = c.links.size() > 1;
    EXPECT_EQ(status, refused ? 1 : 0) << c.what;
    const std::string output = read_and_close(out_fd);
    EXPECT_EQ(output, progress("src.pcx", "out.pcx") + c.output) << c.what;
    EXPECT_EQ(read_file(dir + "/src.pcx"), source) << c.what;
    Names names{"src.pcx"};
    names.insert(c.links.begin(), c.links.end());
    if (!refused) {
      names.insert("temp3d.pcx");
      const Bytes picture = read_file(dir + "/temp3d.pcx");
      EXPECT_TRUE(picture.size() >= 128U && word_at(picture, 8) == 12400 - 1) << c.what << ": no picture in temp3d.pcx";
    }
    EXPECT_EQ(list_dir(dir), names) << c.what;
  }
}

// A link planted just after the test open found no target, before the
// target is made: it is not followed, and the picture replaces the link
// itself, not the file it leads to.
TEST(TargetFile, LinkPlantedAfterTheTestOpenIsNotFollowed) {
  if (!strace_usable()) {
    GTEST_SKIP() << "needs strace and a native build";
  }
  const std::string dir = make_temp_dir();
  write_file(dir + "/src.pcx", long_running_source());
  const Bytes victim = grey_pcx(16, 2);
  write_file(dir + "/victim.pcx", victim);
  const std::string log = make_temp_dir() + "/strace";
  const int null_out = open("/dev/null", O_WRONLY | O_CLOEXEC);
  // The test open of out.pcx ends a second late, and the dozen reads of the
  // source that follow are slowed too, so that the link comes before the
  // picture is delivered even when this test is slow.
  const pid_t child =
      spawn_slowed(dir, {"src", "out", "-reduce"}, "openat", 1000000, "out.pcx", log, null_out, "delay_exit",
                   {"-e", "trace=openat,read", "-e", "inject=read:delay_enter=100000", "-P", "src.pcx"});
  close(null_out);
  // The result is logged once the test open has run; strace then holds the
  // program for the delay. (The call alone may show before it runs.)
  ASSERT_TRUE(wait_for_text(log, "= -1 ENOENT"));
  if (symlink("victim.pcx", (dir + "/out.pcx").c_str()) != 0) {
    wait_for(child);
    GTEST_SKIP() << "the run delivered its picture before the link could be planted";
  }
  EXPECT_EQ(wait_for(child), 0);
  EXPECT_EQ(read_file(dir + "/victim.pcx"), victim);
  EXPECT_EQ(link_text(dir + "/out.pcx"), "(no symlink)");
  const Bytes target = read_file(dir + "/out.pcx");
  EXPECT_TRUE(target.size() >= 128U && word_at(target, 8) == 12400 - 1) << "no picture in out.pcx";
  EXPECT_EQ(list_dir(dir), (Names{"src.pcx", "out.pcx", "victim.pcx"}));
}

// In a sticky world-writable directory (as /tmp) a link owned by neither the
// user nor the directory's owner is not followed, as the kernel's
// protected-links rule would refuse it, whatever the machine's setting: the
// target cannot be created. A link of the directory's owner is followed.
TEST(TargetFile, ProtectedLinkInAStickyDirectory) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "only root can give a link to another user";
  }
  for (const uid_t owner : {uid_t{4242}, uid_t{0}}) {
    const std::string label = "link of user " + std::to_string(owner);
    const std::string dir = make_temp_dir();
    write_file(dir + "/src.pcx", grey_pcx(64, 4));
    const std::string shared = dir + "/shared";
    ASSERT_EQ(mkdir(shared.c_str(), 0755), 0);
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    const Bytes victim = grey_pcx(16, 2);
    write_file(dir + "/victim.pcx", victim);
    ASSERT_EQ(symlink("../victim.pcx", (shared + "/out.pcx").c_str()), 0);
    ASSERT_EQ(lchown((shared + "/out.pcx").c_str(), owner, owner), 0);
    const RunResult run = run_parlax(dir, {"src", "shared/out"});
    if (owner != 0) {
      EXPECT_EQ(run.status, 1) << label;
      EXPECT_EQ(run.output, progress("src.pcx", "shared/out.pcx") + "Sorry, I can't create 'shared/out.pcx'\n");
      EXPECT_EQ(read_file(dir + "/victim.pcx"), victim) << label;
    } else {
      EXPECT_EQ(run.status, 0) << label;
      EXPECT_EQ(read_file(dir + "/victim.pcx"), converted()) << label;
    }
    EXPECT_EQ(link_text(shared + "/out.pcx"), "../victim.pcx") << label;
    EXPECT_EQ(list_dir(shared), Names{"out.pcx"}) << label;
  }
}

// The directory of the target that a moment hook acts in.
std::string swap_dir;

// A target reached through a link whose name is swapped for another link
// just before the picture is delivered (played at the target file's moment):
// the new link is not followed, nor is the old one, which the name no longer
// is: the picture replaces the name itself.
TEST(TargetFile, TargetLinkSwappedMidRunIsReplacedItself) {
  swap_dir = make_temp_dir();
  const Bytes real = grey_pcx(16, 2);
  const Bytes victim = grey_pcx(16, 3);
  write_file(swap_dir + "/real.pcx", real);
  write_file(swap_dir + "/victim.pcx", victim);
  ASSERT_EQ(symlink("real.pcx", (swap_dir + "/out.pcx").c_str()), 0);
  FILE *stream = open_target_catching_signals((swap_dir + "/out.pcx").c_str(), -1, {});
  ASSERT_NE(stream, nullptr);
  const Bytes picture = grey_pcx(64, 4);
  fwrite(picture.data(), 1, picture.size(), stream);
  target_moment_hook = [](TargetMoment moment, const char *) {
    if (moment == TargetMoment::delivering) {
      unlink((swap_dir + "/out.pcx").c_str());
      symlink("victim.pcx", (swap_dir + "/out.pcx").c_str());
    }
  };
  const TargetCommit committed = commit_target(stream);
  target_moment_hook = nullptr;
  EXPECT_EQ(committed, TargetCommit::done);
  EXPECT_EQ(read_file(swap_dir + "/real.pcx"), real);
  EXPECT_EQ(read_file(swap_dir + "/victim.pcx"), victim);
  EXPECT_EQ(link_text(swap_dir + "/out.pcx"), "(no symlink)");
  EXPECT_EQ(read_file(swap_dir + "/out.pcx"), picture);
  EXPECT_EQ(list_dir(swap_dir), (Names{"out.pcx", "real.pcx", "victim.pcx"}));
}

// A hard-linked target, copied into in place, whose name is changed while
// the run waits for another program's lock on it, its picture complete. The
// name is taken as it is then: a file that another
// program renamed over it gets the picture by a rename, as does a name that
// was removed; a directory cannot, and a link that came during the run is
// not followed, so the run fails and names the temporary file that keeps the
// complete picture. The old file, which the name no longer leads to, keeps
// its old picture under its other name, and a link's file is not touched.
TEST(TargetFile, CopyInPlaceIntoATargetWhoseNameChanged) {
  const Bytes old_target = grey_pcx(16, 2);
  const Bytes others = grey_pcx(16, 3);
  const struct {
    const char *what;
    void (*change)(const std::string &dir);
    bool kept;  // else converted into out.pcx
  } cases[] = {
      {"made a directory",
       [](const std::string &dir) {
         ASSERT_EQ(unlink((dir + "/out.pcx").c_str()), 0);
         ASSERT_EQ(mkdir((dir + "/out.pcx").c_str(), 0755), 0);
       },
       true},
      {"swapped for a link",
       [](const std::string &dir) {
         ASSERT_EQ(unlink((dir + "/out.pcx").c_str()), 0);
         ASSERT_EQ(symlink("victim.pcx", (dir + "/out.pcx").c_str()), 0);
       },
       true},
      {"renamed over by another program",
       [](const std::string &dir) {
         ASSERT_EQ(rename((dir + "/victim.pcx").c_str(), (dir + "/out.pcx").c_str()), 0);
         write_file(dir + "/victim.pcx", grey_pcx(16, 3));
       },
       false},
      {"removed", [](const std::string &dir) { ASSERT_EQ(unlink((dir + "/out.pcx").c_str()), 0); }, false},
  };
  for (const auto &c : cases) {
    const std::string dir = make_temp_dir();
    write_file(dir + "/src.pcx", long_running_source());
    write_file(dir + "/out.pcx", old_target);
    write_file(dir + "/victim.pcx", others);
    ASSERT_EQ(link((dir + "/out.pcx").c_str(), (dir + "/other.pcx").c_str()), 0);
    // The run waits for this lock once its picture is complete: the change
    // comes while it waits.
    const int holder = open((dir + "/other.pcx").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(flock(holder, LOCK_SH), 0);
    const std::string scratch = make_temp_dir();
    const std::string errors = scratch + "/errors";
    const int out_fd = open((scratch + "/output").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const pid_t child = spawn_parlax(dir, {"src", "out", "-reduce"}, out_fd, [errors] {
      const int fd = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(fd, STDERR_FILENO);
    });
    const bool said = wait_for_text(errors, "Waiting for another program holding 'out.pcx'\n");
    c.change(dir);
    close(holder);
    const int status = wait_for(child);
    ASSERT_TRUE(said) << c.what << ": nothing said while waiting";
    const std::string output = read_and_close(out_fd);
    EXPECT_EQ(read_file(dir + "/other.pcx"), old_target) << c.what;
    EXPECT_EQ(read_file(dir + "/victim.pcx"), others) << c.what;
    if (!c.kept) {
      EXPECT_EQ(status, 0) << c.what;
      EXPECT_EQ(output, progress("src.pcx", "out.pcx") + "\n") << c.what;
      const Bytes target = read_file(dir + "/out.pcx");
      EXPECT_TRUE(target.size() >= 128U && word_at(target, 8) == 12400 - 1) << c.what << ": no picture in out.pcx";
      EXPECT_EQ(list_dir(dir), (Names{"src.pcx", "out.pcx", "other.pcx", "victim.pcx"})) << c.what;
      continue;
    }
    EXPECT_EQ(status, 1) << c.what;
    const std::string failed =
        progress("src.pcx", "out.pcx") + "Sorry, I can't write 'out.pcx'; the complete picture is kept in '";
    ASSERT_EQ(output.rfind(failed, 0), 0U) << c.what << ": " << output;
    const std::string temp_name = output.substr(failed.size(), output.size() - failed.size() - 2);
    EXPECT_EQ(output, failed + temp_name + "'\n") << c.what;
    const Bytes picture = read_file(dir + "/" + temp_name);
    EXPECT_TRUE(picture.size() >= 128U && word_at(picture, 8) == 12400 - 1)
        << c.what << ": no picture in " << temp_name;
  }
}

// A mount of dir's directory "real" at dir's "mounted" through bindfs with
// the given options, unmounted when it goes; ok says whether it mounted.
struct BindfsMount {
  std::string point;
  bool ok;
  BindfsMount(const std::string &dir, const std::string &options)
      : point(dir + "/mounted"),
        ok(mkdir((dir + "/real").c_str(), 0777) == 0 && mkdir(point.c_str(), 0777) == 0 &&
           system(("bindfs " + options + " '" + dir + "/real' '" + point + "' 2>/dev/null").c_str()) == 0) {}
  ~BindfsMount() {
    if (ok) {
      umount2(point.c_str(), MNT_DETACH);
    }
  }
};

// A file system that refuses chmod (bindfs --chmod-deny, as a FAT stick
// mounted for everyone would): a new target and a replaced one both get the
// picture, with the bits the file system gives them.
TEST(TargetFile, FileSystemThatRefusesChmod) {
  if (geteuid() != 0 || system("bindfs --version >/dev/null 2>&1") != 0 || access("/dev/fuse", R_OK | W_OK) != 0) {
    GTEST_SKIP() << "needs root, bindfs and FUSE";
  }
  for (const bool replaces : {false, true}) {
    const std::string dir = make_temp_dir();
    const BindfsMount mount(dir, "--chmod-deny");
    if (!mount.ok) {
      GTEST_SKIP() << "bindfs could not mount";
    }
    const std::string probe = dir + "/mounted/probe";
    write_file(probe, {});
    ASSERT_NE(chmod(probe.c_str(), 0640), 0) << "the mount allows chmod";
    ASSERT_EQ(unlink(probe.c_str()), 0);
    write_file(dir + "/src.pcx", grey_pcx(64, 4));
    if (replaces) {
      write_file(dir + "/real/out.pcx", grey_pcx(16, 2));
      ASSERT_EQ(chmod((dir + "/real/out.pcx").c_str(), 0640), 0);
    }
    const RunResult run = run_parlax(dir, {"src", "mounted/out"}, [] { umask(022); });
    const std::string label = replaces ? "replaced target" : "new target";
    EXPECT_EQ(run.status, 0) << label << ": " << run.output;
    EXPECT_EQ(run.output, progress("src.pcx", "mounted/out.pcx") + "\n") << label;
    EXPECT_EQ(read_file(dir + "/real/out.pcx"), converted()) << label;
    EXPECT_EQ(list_dir(dir + "/real"), Names{"out.pcx"}) << label;
  }
}

// A target that the run may write but not rename over: another user's
// world-writable file in a sticky directory, and a file mounted over the
// target's name. The picture is copied into it in place, as for a hard link.
TEST(TargetFile, WritableTargetThatCannotBeRenamedOver) {
  if (geteuid() != 0 || unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    GTEST_SKIP() << "needs root and a mount namespace of its own";
  }
  for (const bool sticky : {true, false}) {
    const std::string label = sticky ? "sticky directory" : "file mounted over the name";
    const std::string dir = make_temp_dir();
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    write_file(dir + "/src.pcx", grey_pcx(64, 4));
    ASSERT_EQ(chmod((dir + "/src.pcx").c_str(), 0644), 0);
    const std::string shared = dir + "/shared";
    ASSERT_EQ(mkdir(shared.c_str(), 0755), 0);
    const std::string target = shared + "/out.pcx";
    write_file(target, grey_pcx(16, 2));
    std::string holder = target;  // the file that gets the picture
    ChildSetup setup;
    if (sticky) {
      ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
      ASSERT_EQ(chown(target.c_str(), 4242, 4242), 0);
      ASSERT_EQ(chmod(target.c_str(), 0666), 0);
      setup = as_ordinary_user;
    } else {
      holder = dir + "/mounted-file.pcx";
      write_file(holder, grey_pcx(16, 2));
      ASSERT_EQ(mount(holder.c_str(), target.c_str(), nullptr, MS_BIND, nullptr), 0);
    }
    const ino_t inode = inode_of(holder);
    const RunResult run = run_parlax(dir, {"src", "shared/out"}, setup);
    EXPECT_EQ(run.status, 0) << label << ": " << run.output;
    EXPECT_EQ(run.output, progress("src.pcx", "shared/out.pcx") + "\n") << label;
    EXPECT_EQ(read_file(target), converted()) << label;
    EXPECT_EQ(read_file(holder), converted()) << label;
    EXPECT_EQ(inode_of(holder), inode) << label;
    EXPECT_EQ(list_dir(shared), Names{"out.pcx"}) << label;
    if (!sticky) {
      ASSERT_EQ(umount2(target.c_str(), MNT_DETACH), 0);
    }
  }
}

// A hard-linked target that another program holds a lock on (anyone who can
// read it can hold a shared one): after a second the run says on standard
// error which name it waits for, and goes on once the lock is let go; an
// interrupt while it waits still ends the run and removes the temporary file.
TEST(TargetFile, CopyInPlaceWaitsForALockAndSaysSo) {
  const Bytes old_target = grey_pcx(16, 2);
  for (const bool interrupted : {false, true}) {
    const std::string label = interrupted ? "interrupted" : "lock let go";
    const std::string dir = make_temp_dir();
    write_file(dir + "/src.pcx", grey_pcx(64, 4));
    write_file(dir + "/out.pcx", old_target);
    ASSERT_EQ(link((dir + "/out.pcx").c_str(), (dir + "/other.pcx").c_str()), 0);
    const int holder = open((dir + "/other.pcx").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(flock(holder, LOCK_SH), 0);
    const std::string errors = make_temp_dir() + "/errors";
    const int null_out = open("/dev/null", O_WRONLY | O_CLOEXEC);
    const pid_t child = spawn_parlax(dir, {"src", "out"}, null_out, [errors] {
      const int fd = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(fd, STDERR_FILENO);
      signal(SIGINT, SIG_DFL);
    });
    close(null_out);
    const bool said = wait_for_text(errors, "Waiting for another program holding 'out.pcx'\n");
    if (interrupted) {
      kill(child, SIGINT);
    }
    close(holder);
    const int status = wait_for(child);
    ASSERT_TRUE(said) << label << ": nothing said while waiting";
    if (interrupted) {
      EXPECT_EQ(status, 128 + SIGINT) << label;
      EXPECT_EQ(read_file(dir + "/out.pcx"), old_target) << label;
    } else {
      EXPECT_EQ(status, 0) << label;
      EXPECT_EQ(read_file(dir + "/out.pcx"), converted()) << label;
      EXPECT_EQ(inode_of(dir + "/out.pcx"), inode_of(dir + "/other.pcx")) << label;
    }
    EXPECT_EQ(list_dir(dir), (Names{"src.pcx", "out.pcx", "other.pcx"})) << label;
  }
}

// The target and then temp3d.pcx come to lead to the source while the run
// delivers the picture, each while it waits for a lock on it: the picture
// goes to temp.pcx, and no temporary file is left behind, named or not.
TEST(TargetFile, TargetAndThenTemp3dBecomeTheSourceMidDelivery) {
  const std::string dir = make_temp_dir();
  write_file(dir + "/src.pcx", grey_pcx(64, 4));
  const Bytes old_target = grey_pcx(16, 2);
  int holders[2] = {-1, -1};
  const std::string names[2] = {"out.pcx", "temp3d.pcx"};
  for (int i = 0; i < 2; ++i) {
    write_file(dir + "/" + names[i], old_target);
    ASSERT_EQ(link((dir + "/" + names[i]).c_str(), (dir + "/other-" + names[i]).c_str()), 0);
    holders[i] = open((dir + "/other-" + names[i]).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(flock(holders[i], LOCK_SH), 0);
  }
  const std::string scratch = make_temp_dir();
  const std::string errors = scratch + "/errors";
  const int out_fd = open((scratch + "/output").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const pid_t child = spawn_parlax(dir, {"src", "out"}, out_fd, [errors] {
    const int fd = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, STDERR_FILENO);
  });
  bool said = true;
  for (int i = 0; i < 2; ++i) {
    said = said && wait_for_text(errors, "Waiting for another program holding '" + names[i] + "'\n");
    unlink((dir + "/" + names[i]).c_str());
    symlink("src.pcx", (dir + "/" + names[i]).c_str());
    close(holders[i]);
  }
  EXPECT_EQ(wait_for(child), 0);
  EXPECT_TRUE(said) << "nothing said while waiting";
  EXPECT_EQ(read_and_close(out_fd), progress("src.pcx", "out.pcx") +
                                        "'out.pcx' leads to the source 'src.pcx' now; the picture is in "
                                        "'temp.pcx' instead\n\n");
  EXPECT_EQ(read_file(dir + "/temp.pcx"), converted());
  EXPECT_EQ(read_file(dir + "/other-out.pcx"), old_target);
  EXPECT_EQ(read_file(dir + "/other-temp3d.pcx"), old_target);
  EXPECT_EQ(list_dir(dir),
            (Names{"src.pcx", "out.pcx", "other-out.pcx", "temp3d.pcx", "other-temp3d.pcx", "temp.pcx"}));
}

// Two runs copy in place into one hard-linked target, the second started
// while the first copies slowly: the second waits, and the target ends as
// one complete picture, not the first run's bytes over the second's.
TEST(TargetFile, TwoCopiesInPlaceIntoOneTarget) {
  if (!strace_usable()) {
    GTEST_SKIP() << "needs strace and a native build";
  }
  const std::string dir = make_temp_dir();
  // The second picture is the longer one, so that copies that mix show.
  write_file(dir + "/first.pcx", grey_pcx(256, 256));
  write_file(dir + "/second.pcx", grey_pcx(256, 512));
  write_file(dir + "/out.pcx", grey_pcx(16, 2));
  ASSERT_EQ(link((dir + "/out.pcx").c_str(), (dir + "/other.pcx").c_str()), 0);
  const std::string log = make_temp_dir() + "/strace";
  const int null_out = open("/dev/null", O_WRONLY | O_CLOEXEC);
  const pid_t first = spawn_slowed(dir, {"first", "out", "-reduce"}, "pwrite64", 500000, "", log, null_out);
  ASSERT_TRUE(wait_for_text(log, "pwrite64("));
  const pid_t second = spawn_parlax(dir, {"second", "out", "-reduce"}, null_out);
  close(null_out);
  EXPECT_EQ(wait_for(second), 0);
  EXPECT_EQ(wait_for(first), 0);
  const auto picture_of = [](const std::string &name, int height) {
    const std::string alone = make_temp_dir();
    write_file(alone + "/" + name + ".pcx", grey_pcx(256, height));
    EXPECT_EQ(run_parlax(alone, {name, "out", "-reduce"}).status, 0);
    return read_file(alone + "/out.pcx");
  };
  const Bytes target = read_file(dir + "/out.pcx");
  EXPECT_TRUE(target == picture_of("first", 256) || target == picture_of("second", 512))
      << "the target mixes the two runs: " << target.size() << " bytes";
  EXPECT_EQ(inode_of(dir + "/out.pcx"), inode_of(dir + "/other.pcx"));
  EXPECT_EQ(list_dir(dir), (Names{"first.pcx", "second.pcx", "out.pcx", "other.pcx"}));
}

// Child setup for a run that any signal may end: the signals at their
// defaults, no core file, and no sanitizer handling the fault signals.
void default_every_signal() {
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    signal(signal_number, SIG_DFL);
  }
  const rlimit no_core{0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  for (const char *variable : {"ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
    const char *options = getenv(variable);
    const std::string own = std::string(options != nullptr ? options : "") +
                            ":handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_abort=0:handle_sigill=0";
    setenv(variable, own.c_str(), 1);
  }
}

// Every signal whose default ends the process, not only the common ones,
// removes the temporary file when it comes from another process, the
// core-dumping ones too; the process dies of the signal. qemu-user cannot
// pass the highest real-time signal to the program it emulates, and takes
// SIGSEGV, SIGILL and SIGFPE for faults of that program whoever sends them,
// so an emulated build leaves those four out.
TEST(TargetFile, EveryEndingSignalRemovesTheTemporaryFile) {
  const Bytes source = long_running_source();
  const Bytes old_target = grey_pcx(16, 2);
  const bool emulated = build_command("Parlax3d").size() > 1;
  for (const int signal_number : {SIGIO, SIGPWR, SIGSTKFLT, SIGRTMIN, SIGRTMIN + 5, SIGRTMAX, SIGUSR1, SIGABRT, SIGSEGV,
                                  SIGBUS, SIGTRAP, SIGSYS, SIGILL, SIGFPE}) {
    if (emulated &&
        (signal_number == SIGRTMAX || signal_number == SIGSEGV || signal_number == SIGILL || signal_number == SIGFPE)) {
      continue;
    }
    const std::string dir = make_temp_dir();
    write_file(dir + "/src.pcx", source);
    write_file(dir + "/out.pcx", old_target);
    const MidRun run = signal_mid_run(dir, signal_number, default_every_signal);
    const std::string label = strsignal(signal_number);
    if (run.temp_name.empty()) {
      GTEST_SKIP() << "the conversion finished before " << label << " came";
    }
    EXPECT_TRUE(WIFSIGNALED(run.status) && WTERMSIG(run.status) == signal_number)
        << label << ": wait status " << run.status;
    EXPECT_EQ(list_dir(dir), (Names{"src.pcx", "out.pcx"})) << label;
    EXPECT_EQ(read_file(dir + "/out.pcx"), old_target) << label;
  }
}

// A new target whose path is nearly as long as a path may be (4080 to 4095
// bytes), in directories made one inside the other.
TEST(TargetFile, TargetWithANearlyLongestPath) {
  const std::string dir = make_temp_dir();
  write_file(dir + "/src.pcx", grey_pcx(64, 4));
  const std::string level(200, 'd');
  for (const size_t length : {size_t{4080}, size_t{PATH_MAX - 1}}) {
    const std::string tree = make_temp_dir();
    int dir_fd = open(tree.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    std::string relative;
    while (relative.size() + level.size() + 1 + 8 < length) {
      ASSERT_EQ(mkdirat(dir_fd, level.c_str(), 0755), 0);
      const int inner = openat(dir_fd, level.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      close(dir_fd);
      dir_fd = inner;
      relative += level + "/";
    }
    const std::string base(length - relative.size() - 4, 'n');
    ASSERT_EQ(symlink((dir + "/src.pcx").c_str(), (tree + "/src.pcx").c_str()), 0);
    const RunResult run = run_parlax(tree, {"src", relative + base});
    EXPECT_EQ(run.status, 0) << length << ": " << run.output.substr(0, 100);
    const int made = openat(dir_fd, (base + ".pcx").c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(made, 0) << length;
    Bytes got(4096);
    const ssize_t length_read = made >= 0 ? read(made, got.data(), got.size()) : -1;
    got.resize(length_read > 0 ? static_cast<size_t>(length_read) : 0);
    EXPECT_EQ(got, converted()) << length;
    if (made >= 0) {
      close(made);
    }
    close(dir_fd);
  }
}

// The target's directory renamed while the run writes, then a signal: the
// temporary file goes from where it now is.
TEST(TargetFile, SignalAfterTheTargetsDirectoryWasRenamed) {
  const std::string dir = make_temp_dir();
  write_file(dir + "/src.pcx", long_running_source());
  ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0755), 0);
  const int null_out = open("/dev/null", O_WRONLY | O_CLOEXEC);
  const pid_t child =
      stop_once_temp_shows(dir, dir + "/sub", {"src", "sub/out", "-reduce"}, null_out, default_ending_signals);
  close(null_out);
  if (child < 0) {
    GTEST_SKIP() << "the conversion finished before it could be stopped";
  }
  ASSERT_EQ(rename((dir + "/sub").c_str(), (dir + "/moved").c_str()), 0);
  kill(child, SIGTERM);
  kill(child, SIGCONT);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  EXPECT_EQ(list_dir(dir + "/moved"), Names{});
}
}  // namespace
