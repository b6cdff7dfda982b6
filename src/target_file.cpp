// Implements target_file.h: the target's replacement, its policy first, then
// the signals caught while a target is written, the temporary file and the
// links followed to the file it replaces, opening, and the deliveries (rename
// over, copy in place, direct) with committing and discarding. It owns the
// replacement in progress, the temporary file's name and the signal actions
// it saved; each open sets them anew and each commit or discard puts the
// signal actions back, so there is nothing to reset.
#include "target_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

namespace {

// ---- Target replacement ------------------------------------------------------
//
// The target gets the picture that opening it for writing would give it, but
// no name ever holds half a picture. A regular file is written as a
// temporary file beside the file the target name leads to, named after it
// with TEMP_SUFFIX, and renamed over it when complete. A file with further
// hard links, or one in a directory where no file can be made, keeps its
// inode: the complete temporary file (beside it, else in the temporary
// folder) is copied into it. Anything else, a device or a FIFO with a reader,
// is written directly.

// Ends the temporary file's name; mkstemp turns the six X into random
// characters, so a file "out.pcx.Parlax3d-a1B2c3" is a run's leftover.
constexpr char TEMP_SUFFIX[] = ".Parlax3d-XXXXXX";

// Symlinks followed from the target name to the file it leads to, as many as
// the kernel follows before it gives up (ELOOP).
constexpr int LINK_HOPS_MAX = 40;

// Signals that end the process by default and come from outside it (a closed
// terminal, kill, a processor-time limit): each removes the temporary file
// before the process dies of it.
constexpr int ENDING_SIGNALS[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGTERM,   SIGALRM,
                                  SIGUSR1, SIGUSR2, SIGXCPU, SIGVTALRM, SIGPROF};
// Signals of a failed write (a pipe without a reader, a file-size limit):
// ignored while the target is written, so that the write fails as any other.
constexpr int WRITE_SIGNALS[] = {SIGPIPE, SIGXFSZ};

enum class Delivery { rename_over, copy_in_place, direct };

// The target being written.
struct Replacement {
  Delivery delivery;
  std::string name;  // the file the target name leads to
  int target_fd;     // the target open for writing, for a copy in place; else -1
  bool replaces;     // the target exists; old is its status
  struct stat old;
};

Replacement replacement;
char temp_name[PATH_MAX];
volatile sig_atomic_t temp_pending = 0;
struct sigaction saved_actions[std::size(ENDING_SIGNALS) + std::size(WRITE_SIGNALS)];
// Bytes the copy in place moves with each read and write.
constexpr size_t COPY_BUFFER_BYTES = 0x7FFF;
char copy_buffer[COPY_BUFFER_BYTES];

extern "C" void remove_temp_and_die(int signal_number) {
  if (temp_pending != 0) {
    unlink(temp_name);
  }
  signal(signal_number, SIG_DFL);
  raise(signal_number);
}

sigset_t ending_signal_set() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal_number : ENDING_SIGNALS) {
    sigaddset(&set, signal_number);
  }
  return set;
}

// Holds the ending signals back until the returned mask is restored.
sigset_t block_ending_signals() {
  const sigset_t ending = ending_signal_set();
  sigset_t old;
  sigprocmask(SIG_BLOCK, &ending, &old);
  return old;
}

void restore_signal_mask(const sigset_t &old) { sigprocmask(SIG_SETMASK, &old, nullptr); }

// Catches the ending signals that are at their default action, so that one
// ignored when the program started (nohup, a background job) stays ignored,
// and ignores the write signals; release_signals puts back what was there.
void catch_signals() {
  struct sigaction catching {};
  catching.sa_handler = remove_temp_and_die;
  catching.sa_mask = ending_signal_set();
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  size_t slot = 0;
  for (const int signal_number : ENDING_SIGNALS) {
    struct sigaction &saved = saved_actions[slot++];
    sigaction(signal_number, nullptr, &saved);
    if ((saved.sa_flags & SA_SIGINFO) == 0 && saved.sa_handler == SIG_DFL) {
      sigaction(signal_number, &catching, nullptr);
    }
  }
  for (const int signal_number : WRITE_SIGNALS) {
    sigaction(signal_number, &ignore, &saved_actions[slot++]);
  }
}

void release_signals() {
  size_t slot = 0;
  for (const int signal_number : ENDING_SIGNALS) {
    sigaction(signal_number, &saved_actions[slot++], nullptr);
  }
  for (const int signal_number : WRITE_SIGNALS) {
    sigaction(signal_number, &saved_actions[slot++], nullptr);
  }
}

void remove_temp() {
  const sigset_t old = block_ending_signals();
  unlink(temp_name);
  temp_pending = 0;
  restore_signal_mask(old);
}

// The file that opening target_name for writing would write: target_name
// with the symlinks of its last component followed, each relative to the
// directory it is in; a dangling one leads to the file it would create. False
// when the links do not end.
bool follow_links(const char *target_name, std::string *name) {
  *name = target_name;
  for (int hop = 0; hop < LINK_HOPS_MAX; ++hop) {
    struct stat info;
    if (lstat(name->c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
      return true;
    }
    char text[PATH_MAX];
    const ssize_t length = readlink(name->c_str(), text, sizeof text);
    if (length <= 0 || static_cast<size_t>(length) == sizeof text) {
      return false;
    }
    const std::string link(text, static_cast<size_t>(length));
    const size_t slash = name->rfind('/');
    *name = link[0] == '/' || slash == std::string::npos ? link : name->substr(0, slash + 1) + link;
  }
  return false;
}

// Creates the temporary file in directory (empty, or ending in "/"), named
// after base with TEMP_SUFFIX, base cut so that the name stays within the
// longest file name; null when it cannot be made.
FILE *make_temp(const std::string &directory, const std::string &base) {
  const size_t kept = std::min(base.size(), size_t{NAME_MAX} - (sizeof TEMP_SUFFIX - 1));
  const std::string pattern = directory + base.substr(0, kept) + TEMP_SUFFIX;
  if (pattern.size() >= sizeof temp_name) {
    return nullptr;
  }
  const sigset_t old = block_ending_signals();
  memcpy(temp_name, pattern.c_str(), pattern.size() + 1);
  const int fd = mkostemp(temp_name, O_CLOEXEC);
  temp_pending = fd >= 0 ? 1 : 0;
  restore_signal_mask(old);
  if (fd < 0) {
    return nullptr;
  }
  FILE *stream = fdopen(fd, "wb");
  if (stream == nullptr) {
    close(fd);
    remove_temp();
  }
  return stream;
}

// The temporary file for a regular target, or a target still to be made.
FILE *open_temp(const char *target_name) {
  std::string &name = replacement.name;
  if (!follow_links(target_name, &name)) {
    return nullptr;
  }
  const size_t slash = name.rfind('/');
  const std::string directory = slash == std::string::npos ? "" : name.substr(0, slash + 1);
  const std::string base = name.substr(directory.size());
  replacement.delivery = Delivery::rename_over;
  if (!replacement.replaces) {
    return make_temp(directory, base);
  }
  // Only a name that leads to the open file itself can be renamed over or
  // have a temporary file beside it.
  const struct stat &old = replacement.old;
  struct stat named;
  const bool leads_there = stat(name.c_str(), &named) == 0 && named.st_dev == old.st_dev && named.st_ino == old.st_ino;
  FILE *stream = leads_there ? make_temp(directory, base) : nullptr;
  if (stream != nullptr && old.st_nlink == 1) {
    close(replacement.target_fd);
    replacement.target_fd = -1;
    return stream;
  }
  replacement.delivery = Delivery::copy_in_place;
  return stream != nullptr ? stream : make_temp(std::string(P_tmpdir) + "/", base);
}

FILE *open_directly(int fd) {
  replacement.delivery = Delivery::direct;
  replacement.target_fd = -1;
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  FILE *stream = fdopen(fd, "wb");
  if (stream == nullptr) {
    close(fd);
  }
  return stream;
}
}  // namespace

// Opens where the picture is written: a temporary file, or a target that is
// no regular file itself. The target is opened for writing as a test that
// this would work, without blocking on a FIFO that has no reader and without
// changing a file yet. From then on the signals are caught (catch_signals)
// until commit_target or discard_target releases them. Null, with the signals
// released, when the target cannot be created.
FILE *open_target_catching_signals(const char *target_name) {
  const int fd = open(target_name, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0 && errno != ENOENT) {
    return nullptr;
  }
  replacement = Replacement{Delivery::rename_over, {}, fd, fd >= 0, {}};
  if (replacement.replaces && fstat(fd, &replacement.old) != 0) {
    close(fd);
    return nullptr;
  }
  catch_signals();
  FILE *stream = replacement.replaces && !S_ISREG(replacement.old.st_mode) ? open_directly(fd) : open_temp(target_name);
  if (stream == nullptr) {
    if (replacement.target_fd >= 0) {
      close(replacement.target_fd);
    }
    release_signals();
  }
  return stream;
}

namespace {

// Gives the temporary file the owner and group of the file it replaces where
// the system allows (an ordinary user may give it only a group the user
// belongs to); returns whether both are kept.
bool keep_owner(int fd, const struct stat &old) {
  if (fchown(fd, old.st_uid, old.st_gid) == 0) {
    return true;
  }
  return fchown(fd, static_cast<uid_t>(-1), old.st_gid) == 0 && old.st_uid == geteuid();
}

// Permission bits: those of the file replaced, or 0666 less the umask.
bool keep_mode(int fd) {
  if (replacement.replaces) {
    return fchmod(fd, replacement.old.st_mode & 0777) == 0;
  }
  const mode_t mask = umask(0);
  umask(mask);
  return fchmod(fd, 0666 & ~mask) == 0;
}

// Empties the file to and copies the whole file from into it; emptying it
// first frees its space for the copy.
bool copy_file(int from, int to) {
  if (ftruncate(to, 0) != 0) {
    return false;
  }
  for (off_t at = 0;;) {
    const ssize_t got = pread(from, copy_buffer, sizeof copy_buffer, at);
    if (got <= 0) {
      return got == 0;
    }
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = pwrite(to, copy_buffer + done, static_cast<size_t>(got - done), at + done);
      if (put <= 0) {
        return false;
      }
      done += put;
    }
    at += got;
  }
}

TargetCommit rename_over(FILE *stream) {
  if (replacement.replaces) {
    keep_owner(fileno(stream), replacement.old);
  }
  const bool written = fflush(stream) == 0 && keep_mode(fileno(stream));
  const bool closed = fclose(stream) == 0;
  const sigset_t old = block_ending_signals();
  const bool renamed = written && closed && rename(temp_name, replacement.name.c_str()) == 0;
  if (!renamed) {
    unlink(temp_name);
  }
  temp_pending = 0;
  restore_signal_mask(old);
  return renamed ? TargetCommit::done : TargetCommit::failed;
}

// The copy runs with the ending signals held back: once it has begun, only
// its end leaves the target whole. When the copy fails, the temporary file
// with the complete picture is kept and named.
TargetCommit copy_in_place(FILE *stream) {
  const bool written = fflush(stream) == 0;
  const sigset_t old = block_ending_signals();
  const bool copied = written && copy_file(fileno(stream), replacement.target_fd);
  const bool closed = close(replacement.target_fd) == 0;
  fclose(stream);
  if (!written || (copied && closed)) {
    unlink(temp_name);
  }
  temp_pending = 0;
  restore_signal_mask(old);
  if (written && !(copied && closed)) {
    return TargetCommit::picture_kept;
  }
  return written ? TargetCommit::done : TargetCommit::failed;
}

}  // namespace

TargetCommit commit_target(FILE *stream) {
  TargetCommit result = TargetCommit::failed;
  switch (replacement.delivery) {
    case Delivery::rename_over: result = rename_over(stream); break;
    case Delivery::copy_in_place: result = copy_in_place(stream); break;
    case Delivery::direct: result = fclose(stream) == 0 ? TargetCommit::done : TargetCommit::failed; break;
  }
  release_signals();
  return result;
}

const char *target_temp_name() { return temp_name; }

void discard_target(FILE *stream) {
  fclose(stream);
  if (replacement.delivery != Delivery::direct) {
    remove_temp();
  }
  if (replacement.target_fd >= 0) {
    close(replacement.target_fd);
  }
  release_signals();
}
