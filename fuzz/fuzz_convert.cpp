// Fuzz target: a whole conversion through the command-line entry, in this
// process. The input is the source picture followed by an option selector:
// its last byte holds the number of options (0 to 3) in its low two bits, and
// each of the bytes before it picks one option of convert_options. A pattern
// tile is the source picture itself (-pat=@source) or the second half of its
// bytes (-pat=@half).
//
// Bits 2 to 4 of the last byte choose what the target name is before the run
// (nothing, a file, a file with a second hard link, a symlink to a file, a
// dangling symlink), so that the run replaces, copies in place or follows
// links. Bits 5 to 7 choose what another program does during the run, played
// at the target file's moments (target_moment_hook): it renames a file over
// the target name after the test open or just before the delivery, removes
// the name, plants a link to a file of its own or to the source, makes the
// name a directory, or holds a lock on the target until the run waits for it.
//
// What every run must keep: the source and the other program's file as they
// were; no temporary file left after a success, at most one after a failure,
// and that one holding the complete picture; after a success the complete
// picture at the name (or at temp3d.pcx when the name came to lead to the
// source); a run that converts alone is stopped only by a directory at the
// name or by a link that came during a copy in place; and without another
// program, a failure leaves every file as it was, a success keeps the links
// and the hard link's inode. The complete picture is what the same command
// makes of the source into a fresh name.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "PARLAX3D.h"
#include "convert_options.h"
#include "fuzz_target.h"
#include "target_file.h"

namespace {

constexpr size_t option_count = sizeof convert_options / sizeof convert_options[0];
constexpr size_t most_options = 3;

// What the target name is before the run.
enum class Layout { none, file, hard_linked, symlink, dangling, count };
constexpr int layout_shift = 2;
constexpr int layout_mask = 7;
// What another program does during the run.
enum class Event {
  none,
  saved_after_test,  // renames a file over the name after the test open
  saved_before,      // renames a file over the name just before the delivery
  removed,           // removes the name just before the delivery
  link_planted,      // makes the name a link to its own file
  link_to_source,    // makes the name a link to the source
  directory,         // makes the name a directory
  lock_held,         // holds a lock on the target until the run waits for it
};
constexpr int event_shift = 5;

constexpr char old_bytes[] = "the old target";
constexpr char victim_bytes[] = "another program's file";

// The names in the private directory, the working directory of the runs:
// plain names, since an argument that begins with "/" is an option, and
// without ".", since the only extension a source may have is ".pcx".
constexpr char source_argument[] = "in";
constexpr char source_name[] = "in.pcx";
constexpr char target_argument[] = "out";
constexpr char target_name[] = "out.pcx";
constexpr char reference_argument[] = "ref";
constexpr char reference_name[] = "ref.pcx";
constexpr char other_name[] = "other.pcx";  // a second hard link of the target
constexpr char real_name[] = "real.pcx";    // the file a symlink target leads to
constexpr char made_name[] = "made.pcx";    // the file a dangling symlink target names
constexpr char victim_name[] = "victim.pcx";
constexpr char saved_name[] = "saved";
constexpr char moved_name[] = "temp3d.pcx";
constexpr char tile_name[] = "tile.pcx";  // the tile of -pat=@half

// The private directory, made once in the working directory, and the
// working directory itself: each input runs in the private directory and
// then returns, so that the fuzzer's own relative names keep their meaning.
// The private directory is removed with what it holds when the fuzzer exits.
std::string private_dir;
int home_fd = -1;

void remove_all_files() {
  DIR *dir = opendir(".");
  std::vector<std::string> names;
  for (const dirent *entry; dir != nullptr && (entry = readdir(dir)) != nullptr;) {
    if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) {
      names.emplace_back(entry->d_name);
    }
  }
  if (dir != nullptr) {
    closedir(dir);
  }
  for (const std::string &name : names) {
    if (unlink(name.c_str()) != 0) {
      rmdir(name.c_str());
    }
  }
}

void enter_private_dir() {
  if (!private_dir.empty()) {
    if (chdir(private_dir.c_str()) != 0) {
      abort();
    }
    return;
  }
  char dir[] = "parlax3d-fuzz-XXXXXX";
  char *made = mkdtemp(dir);
  char *absolute = made != nullptr ? realpath(made, nullptr) : nullptr;
  home_fd = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (absolute == nullptr || home_fd < 0 || chdir(absolute) != 0) {
    perror("mkdtemp");
    abort();
  }
  private_dir = absolute;
  free(absolute);
  // The conversion's messages would drown the fuzzer's own.
  if (freopen("/dev/null", "w", stdout) == nullptr) {
    abort();
  }
  atexit([] {
    if (chdir(private_dir.c_str()) == 0) {
      remove_all_files();
    }
    if (fchdir(home_fd) == 0) {
      rmdir(private_dir.c_str());
    }
  });
}

void leave_private_dir() {
  if (fchdir(home_fd) != 0) {
    abort();
  }
}

void write_bytes(const char *name, const void *data, size_t size) {
  FILE *out = fopen(name, "wb");
  if (out == nullptr || fwrite(data, 1, size, out) != size || fclose(out) != 0) {
    perror(name);
    abort();
  }
}

void write_text(const char *name, const char *text) { write_bytes(name, text, strlen(text)); }

std::string contents(const char *name) {
  std::string bytes;
  FILE *in = fopen(name, "rb");
  if (in == nullptr) {
    return "(none)";
  }
  char chunk[4096];
  for (size_t got; (got = fread(chunk, 1, sizeof chunk, in)) > 0;) {
    bytes.append(chunk, got);
  }
  fclose(in);
  return bytes;
}

std::string link_text(const char *name) {
  char text[256];
  const ssize_t length = readlink(name, text, sizeof text);
  return length < 0 ? std::string("(no symlink)") : std::string(text, static_cast<size_t>(length));
}

ino_t inode_of(const char *name) {
  struct stat info;
  return stat(name, &info) == 0 ? info.st_ino : 0;
}

[[noreturn]] void fail(const char *what, int status) {
  fprintf(stderr, "exit status %d: %s\n", status, what);
  abort();
}

void must(bool done) {
  if (!done) {
    perror("setting up the target");
    abort();
  }
}

void make_layout(Layout layout) {
  switch (layout) {
    case Layout::file: write_text(target_name, old_bytes); break;
    case Layout::hard_linked:
      write_text(target_name, old_bytes);
      must(link(target_name, other_name) == 0);
      break;
    case Layout::symlink:
      write_text(real_name, old_bytes);
      must(symlink(real_name, target_name) == 0);
      break;
    case Layout::dangling: must(symlink(made_name, target_name) == 0); break;
    default: break;
  }
}

// ---- The other program ---------------------------------------------------------

Event event = Event::none;
bool acted = false;
int lock_fd = -1;

void take_name_away() {
  if (unlink(target_name) != 0) {
    rmdir(target_name);
  }
}

void act(TargetMoment moment, const char *name) {
  if (acted || strcmp(name, target_name) != 0) {
    return;
  }
  const bool after_test = moment == TargetMoment::tested && event == Event::saved_after_test;
  const bool before_delivery =
      moment == TargetMoment::delivering && event != Event::saved_after_test && event != Event::lock_held;
  if (moment == TargetMoment::lock_busy && event == Event::lock_held) {
    acted = true;
    close(lock_fd);
    lock_fd = -1;
    return;
  }
  if (!after_test && !before_delivery) {
    return;
  }
  acted = true;
  switch (event) {
    case Event::saved_after_test:
    case Event::saved_before:
      write_text(saved_name, "saved by another program");
      take_name_away();
      must(rename(saved_name, target_name) == 0);
      break;
    case Event::removed: take_name_away(); break;
    case Event::link_planted:
      take_name_away();
      must(symlink(victim_name, target_name) == 0);
      break;
    case Event::link_to_source:
      take_name_away();
      must(symlink(source_name, target_name) == 0);
      break;
    case Event::directory:
      take_name_away();
      must(mkdir(target_name, 0755) == 0);
      break;
    default: break;
  }
}

// ---- The checks ----------------------------------------------------------------

std::vector<std::string> temporary_files() {
  std::vector<std::string> found;
  DIR *dir = opendir(".");
  for (const dirent *entry; dir != nullptr && (entry = readdir(dir)) != nullptr;) {
    if (strstr(entry->d_name, ".Parlax3d-") != nullptr) {
      found.emplace_back(entry->d_name);
    }
  }
  if (dir != nullptr) {
    closedir(dir);
  }
  return found;
}

// Without another program: the files of the layout as they were after a
// failure; after a success the links as they were, the picture where the
// name leads.
void check_layout(Layout layout, int status, const std::string &picture) {
  const std::string old(old_bytes);
  const bool done = status == 0;
  const std::string want = done ? picture : old;
  switch (layout) {
    case Layout::none:
      if (contents(target_name) != (done ? picture : "(none)")) {
        fail("a completed conversion leaves its picture as the target, a refused one no target", status);
      }
      break;
    case Layout::file:
      if (contents(target_name) != want) {
        fail("the old target holds the picture exactly when the run succeeds", status);
      }
      break;
    case Layout::hard_linked:
      if (inode_of(target_name) != inode_of(other_name) || contents(other_name) != want) {
        fail("a hard-linked target keeps its inode and holds the picture exactly when the run succeeds", status);
      }
      break;
    case Layout::symlink:
      if (link_text(target_name) != real_name || contents(real_name) != want) {
        fail("a symlink target stays and its file holds the picture exactly when the run succeeds", status);
      }
      break;
    case Layout::dangling:
      if (link_text(target_name) != made_name || contents(made_name) != (done ? picture : "(none)")) {
        fail("a dangling symlink stays and its file is made exactly when the run succeeds", status);
      }
      break;
    default: break;
  }
}

// With another program: the picture arrived, or is kept whole in the one
// temporary file left.
void check_delivery(int status, const std::string &picture) {
  const std::vector<std::string> temps = temporary_files();
  if (status == 0) {
    if (!temps.empty()) {
      fail("a temporary file is left after a success", status);
    }
    if (contents(target_name) != picture && contents(moved_name) != picture) {
      fail("the picture is neither at the target name nor at temp3d.pcx", status);
    }
    return;
  }
  if (temps.size() > 1 || (temps.size() == 1 && contents(temps[0].c_str()) != picture)) {
    fail("more than one temporary file, or one without the complete picture, is left after a failure", status);
  }
}

int run(std::vector<std::string> arguments) {
  std::vector<char *> argv;
  for (std::string &argument : arguments) {
    argv.push_back(argument.data());
  }
  argv.push_back(nullptr);
  return parlax3d_main(static_cast<int>(argv.size() - 1), argv.data());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  enter_private_dir();
  remove_all_files();
  size_t picture_size = size;
  std::vector<std::string> options;
  Layout layout = Layout::none;
  event = Event::none;
  if (size > 0) {
    const uint8_t selector = data[size - 1];
    const size_t wanted = selector & most_options;
    const size_t chosen = wanted < size - 1 ? wanted : size - 1;
    picture_size = size - 1 - chosen;
    for (size_t i = picture_size; i < size - 1; ++i) {
      options.emplace_back(convert_options[data[i] % option_count]);
    }
    layout = static_cast<Layout>(((selector >> layout_shift) & layout_mask) % static_cast<int>(Layout::count));
    event = static_cast<Event>(selector >> event_shift);
  }
  for (std::string &option : options) {
    if (option == "-pat=@source") {
      option = std::string("-pat=") + source_name;
    } else if (option == "-pat=@half") {
      option = std::string("-pat=") + tile_name;
    }
  }
  write_bytes(source_name, data, picture_size);
  write_bytes(tile_name, data + picture_size / 2, picture_size - picture_size / 2);

  // The complete picture: the same command into a fresh name, alone.
  std::vector<std::string> reference_run = {"Parlax3d", source_argument, reference_argument};
  reference_run.insert(reference_run.end(), options.begin(), options.end());
  target_moment_hook = nullptr;
  const int reference_status = run(reference_run);
  const std::string picture = reference_status == 0 ? contents(reference_name) : "(none)";
  unlink(reference_name);

  make_layout(layout);
  write_text(victim_name, victim_bytes);
  acted = false;
  if (event == Event::lock_held) {
    lock_fd = open(target_name, O_RDONLY | O_CLOEXEC);
    if (lock_fd >= 0) {
      must(flock(lock_fd, LOCK_SH) == 0);
    }
  }
  target_moment_hook = act;
  std::vector<std::string> arguments = {"Parlax3d", source_argument, target_argument};
  arguments.insert(arguments.end(), options.begin(), options.end());
  const int status = run(arguments);
  target_moment_hook = nullptr;
  if (lock_fd >= 0) {
    close(lock_fd);
    lock_fd = -1;
  }

  if (contents(source_name) != std::string(reinterpret_cast<const char *>(data), picture_size) ||
      contents(victim_name) != victim_bytes) {
    fail("the source or another program's file changed", status);
  }
  if (reference_status != 0 && status == 0) {
    fail("a run converts what the same command alone refuses", status);
  }
  // Only a directory at the name, or a link that came during a copy in place,
  // stops a run that would convert alone.
  const bool may_stop = event == Event::directory || (event == Event::link_planted && layout == Layout::hard_linked);
  if (reference_status == 0 && status != 0 && !may_stop) {
    fail("another program's change of the target name stops the run", status);
  }
  if (event == Event::none || event == Event::lock_held) {
    if (!temporary_files().empty()) {
      fail("a temporary file is left", status);
    }
    check_layout(layout, status, picture);
  } else {
    check_delivery(status, picture);
  }
  leave_private_dir();
  return 0;
}
