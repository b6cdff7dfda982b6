// Implements target_file.h: the target's replacement, its policy first, then
// the signals caught while a target is written, the temporary files and the
// links followed to the file a target replaces, opening, and the deliveries
// (rename over, copy in place, direct) with committing and discarding. It
// owns the replacement in progress, the temporary files and the signal
// actions it saved; each open sets them anew and each commit or discard puts
// the signal actions back, so there is nothing to reset.
#include "target_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iterator>
#include <string>
#include <vector>

namespace {

// ---- Target replacement ------------------------------------------------------
//
// The target gets the picture that opening it for writing would give it, but
// no name ever holds half a picture. A regular file is written as a
// temporary file beside the file the target name leads to, named after it
// with TEMP_SUFFIX, and renamed over it when complete. A file with further
// hard links, one in a directory where no file can be made, and one that
// cannot be renamed over (another user's file in a sticky directory, a file
// mounted over the name) keeps its inode: the complete temporary file
// (beside it, else in the temporary folder) is copied into it, under an
// exclusive lock so that two runs copy one after the other. Anything else, a
// device or a FIFO with a reader, is written directly.
//
// Every file is reached relative to an opened directory, so that a
// temporary name is as long as the file's own name and no longer, and the
// temporary file is removed from where it is even when its directory was
// renamed meanwhile.
//
// A name that leads to the source, when the target is opened and again just
// before the picture is delivered, gives way to the next of the names apart
// from the source that the caller gave, as long as there is one. Any other
// change of what the name leads to during the run is taken as it is when the
// picture is delivered: a copy in place whose file the name no longer leads
// to goes to the name anew, as a new open would deliver it.
//
// Links: the target name is located, link by link, before the test open,
// which then opens the file located without following a link, so that a
// link planted between the two is never followed. A link that the kernel's
// protected-links rule would refuse (in a sticky world-writable directory,
// owned by neither the user nor the directory's owner) is not followed,
// whatever the machine's setting. At the commit a link is followed only when
// the name is that same link still; otherwise the name itself is replaced.

// Ends the temporary file's name; the six X become random characters, so a
// file "out.pcx.Parlax3d-a1B2c3" is a run's leftover.
constexpr char TEMP_SUFFIX[] = ".Parlax3d-XXXXXX";
constexpr size_t TEMP_RANDOM_CHARACTERS = 6;
constexpr char TEMP_ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
// Random names tried before a temporary file is given up.
constexpr int TEMP_ATTEMPTS = 100;
// Temporary files alive at once: the one being written, and those that a
// picture moves from while it goes anew to its name or to a name apart from
// the source (two of them), so that a run changing names under the program
// cannot make it deliver without end.
constexpr int TEMP_SLOTS = 6;
// Test opens tried while the name is changed between locating it and opening
// what was located, before the target is taken as one that cannot be made.
constexpr int OPEN_ATTEMPTS = 10;
// How long a copy in place waits for the target's lock before it says so.
constexpr int LOCK_QUIET_MILLISECONDS = 1000;
constexpr int LOCK_POLL_MILLISECONDS = 10;

// Symlinks followed from the target name to the file it leads to, as many as
// the kernel follows before it gives up (ELOOP).
constexpr int LINK_HOPS_MAX = 40;

// Signals whose default action does not end the process, or that cannot be
// caught; every other signal ends it.
constexpr int NOT_ENDING_SIGNALS[] = {SIGKILL, SIGSTOP, SIGTSTP, SIGTTIN, SIGTTOU, SIGCHLD, SIGCONT, SIGURG, SIGWINCH};
// Signals the kernel raises for a fault of the process itself. The process
// dies of such a fault as it is, its state untrusted; sent by another
// process they end it as the other signals do.
constexpr int FAULT_SIGNALS[] = {SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGSEGV, SIGSYS};
// Signals of a failed write (a pipe without a reader, a file-size limit):
// ignored while the target is written, so that the write fails as any other.
constexpr int WRITE_SIGNALS[] = {SIGPIPE, SIGXFSZ};

enum class Delivery { rename_over, copy_in_place, direct };

// The target being written.
struct Replacement {
  Delivery delivery;
  std::string name;  // the target name, or the name apart from the source it moved to
  int target_fd;     // the target open for writing; -1 when there is none
  bool replaces;     // the target exists; old is its status
  struct stat old;
  int dir_fd;         // the directory of the file the target name leads to, or -1
  std::string shown;  // that directory as a name, empty or ending in "/"
  std::string base;   // the file's name in it
  // The name itself, its last link not followed: its directory (or -1), its
  // last component, and what it was at the test open (name_found false when
  // there was nothing).
  int name_dir_fd;
  std::string name_shown;
  std::string name_base;
  bool name_found;
  struct stat name_status;
  std::string name_link;  // the text of the link that the name was, if it was one
};

// A temporary file: made, and not yet renamed or removed, while pending.
struct TempFile {
  int dir_fd = -1;  // the directory it is in
  char base[NAME_MAX + 1] = {};
  volatile sig_atomic_t pending = 0;
  std::string shown;  // its name for messages
};

Replacement replacement;
struct stat source_status;
bool source_known = false;
// The names tried in turn instead of one that leads to the source, and how
// many of them were taken.
std::vector<std::string> names_apart;
size_t moves_made = 0;
bool was_source = false;
// The temporary files: temp_files[temp_depth] is the one being written, those
// below it the ones its picture moves from. kept_shown names the one that
// keeps the picture after TargetCommit::picture_kept.
TempFile temp_files[TEMP_SLOTS];
int temp_depth = 0;
std::string kept_shown;
struct sigaction saved_actions[NSIG];
sigset_t caught_signals;
// Bytes the copy in place moves with each read and write.
constexpr size_t COPY_BUFFER_BYTES = 0x7FFF;
char copy_buffer[COPY_BUFFER_BYTES];

void reach(TargetMoment moment) {
  if (target_moment_hook != nullptr) {
    target_moment_hook(moment, replacement.name.c_str());
  }
}

bool is_fault_signal(int signal_number) {
  return std::find(std::begin(FAULT_SIGNALS), std::end(FAULT_SIGNALS), signal_number) != std::end(FAULT_SIGNALS);
}

bool ends_the_process(int signal_number) {
  return std::find(std::begin(NOT_ENDING_SIGNALS), std::end(NOT_ENDING_SIGNALS), signal_number) ==
             std::end(NOT_ENDING_SIGNALS) &&
         std::find(std::begin(WRITE_SIGNALS), std::end(WRITE_SIGNALS), signal_number) == std::end(WRITE_SIGNALS);
}

// The signal handler has C linkage, and so a declaration of its own first.
extern "C" void remove_temp_and_die(int signal_number, siginfo_t *info, void *context);

// A fault signal comes from another process (kill, sigqueue, tgkill) when
// its code is not above 0.
extern "C" void remove_temp_and_die(int signal_number, siginfo_t *info, void *) {
  if (!is_fault_signal(signal_number) || info->si_code <= 0) {
    for (const TempFile &temp : temp_files) {
      if (temp.pending != 0) {
        unlinkat(temp.dir_fd, temp.base, 0);
      }
    }
  }
  signal(signal_number, SIG_DFL);
  raise(signal_number);
}

// Holds the caught signals back until the returned mask is restored.
sigset_t block_ending_signals() {
  sigset_t old;
  sigprocmask(SIG_BLOCK, &caught_signals, &old);
  return old;
}

void restore_signal_mask(const sigset_t &old) { sigprocmask(SIG_SETMASK, &old, nullptr); }

// Catches every signal that ends the process and is at its default action,
// so that one ignored or handled when the program started (nohup, a
// background job) stays so, and ignores the write signals; release_signals
// puts back what was there. Numbers the C library keeps for itself refuse
// sigaction and are left alone.
void catch_signals() {
  sigemptyset(&caught_signals);
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    struct sigaction current;
    if (ends_the_process(signal_number) && sigaction(signal_number, nullptr, &current) == 0 &&
        (current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == SIG_DFL) {
      sigaddset(&caught_signals, signal_number);
    }
  }
  struct sigaction catching {};
  catching.sa_sigaction = remove_temp_and_die;
  catching.sa_flags = SA_SIGINFO;
  catching.sa_mask = caught_signals;
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    if (sigismember(&caught_signals, signal_number) == 1) {
      sigaction(signal_number, &catching, &saved_actions[signal_number]);
    }
  }
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  for (const int signal_number : WRITE_SIGNALS) {
    sigaction(signal_number, &ignore, &saved_actions[signal_number]);
  }
}

void release_signals() {
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    if (sigismember(&caught_signals, signal_number) == 1) {
      sigaction(signal_number, &saved_actions[signal_number], nullptr);
    }
  }
  for (const int signal_number : WRITE_SIGNALS) {
    sigaction(signal_number, &saved_actions[signal_number], nullptr);
  }
}

void close_fd(int *fd) {
  if (*fd >= 0) {
    close(*fd);
    *fd = -1;
  }
}

// Removes the temporary file unless it was renamed, and closes its directory.
void finish_temp(TempFile *temp) {
  const sigset_t old = block_ending_signals();
  if (temp->pending != 0) {
    unlinkat(temp->dir_fd, temp->base, 0);
    temp->pending = 0;
  }
  restore_signal_mask(old);
  close_fd(&temp->dir_fd);
}

void fill_random(char *characters, size_t count) {
  unsigned char bytes[TEMP_RANDOM_CHARACTERS];
  if (getrandom(bytes, count, GRND_NONBLOCK) != static_cast<ssize_t>(count)) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const uint64_t seed = static_cast<uint64_t>(now.tv_nsec) * 2654435761U ^ static_cast<uint64_t>(getpid());
    for (size_t i = 0; i < count; ++i) {
      bytes[i] = static_cast<unsigned char>(seed >> (8 * i));
    }
  }
  for (size_t i = 0; i < count; ++i) {
    characters[i] = TEMP_ALPHABET[bytes[i] % (sizeof TEMP_ALPHABET - 1)];
  }
}

TempFile &current_temp() { return temp_files[temp_depth]; }

// Creates the temporary file in the directory dir_fd (given to the file,
// shown as the name shown), named after base with TEMP_SUFFIX, base cut so
// that the name stays within the longest file name; null when it cannot be
// made.
FILE *make_temp(int dir_fd, const std::string &shown, const std::string &base) {
  TempFile &temp = current_temp();
  temp.dir_fd = dir_fd;
  if (dir_fd < 0) {
    return nullptr;
  }
  const size_t kept = std::min(base.size(), size_t{NAME_MAX} - (sizeof TEMP_SUFFIX - 1));
  memcpy(temp.base, base.data(), kept);
  memcpy(temp.base + kept, TEMP_SUFFIX, sizeof TEMP_SUFFIX);
  char *random_part = temp.base + kept + sizeof TEMP_SUFFIX - 1 - TEMP_RANDOM_CHARACTERS;
  int fd = -1;
  for (int attempt = 0; attempt < TEMP_ATTEMPTS && fd < 0; ++attempt) {
    const sigset_t old = block_ending_signals();
    fill_random(random_part, TEMP_RANDOM_CHARACTERS);
    fd = openat(dir_fd, temp.base, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    temp.pending = fd >= 0 ? 1 : 0;
    restore_signal_mask(old);
    if (fd < 0 && errno != EEXIST) {
      break;
    }
  }
  if (fd < 0) {
    return nullptr;
  }
  temp.shown = shown + temp.base;
  FILE *stream = fdopen(fd, "wb");
  if (stream == nullptr) {
    close(fd);
    finish_temp(&temp);
  }
  return stream;
}

// Whether the kernel's protected-links rule refuses to follow the link
// described by link_status in the directory dir_fd: in a sticky
// world-writable directory only a link of the user or of the directory's
// owner is followed.
bool protected_link(int dir_fd, const struct stat &link_status) {
  struct stat folder;
  return fstat(dir_fd, &folder) != 0 || ((folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0 &&
                                         link_status.st_uid != geteuid() && link_status.st_uid != folder.st_uid);
}

// The file that opening name for writing would write: the directory it is
// in, opened, and its name there, with the symlinks of the last component
// followed (when follow is set), each relative to the directory it is in; a
// dangling one leads to the file it would create. The name itself is noted
// too. False when a directory cannot be opened, the links do not end, or a
// link is one the protected-links rule refuses.
bool locate(const std::string &name, bool follow) {
  int dir_fd = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  std::string shown;
  std::string rest = name;
  for (int hop = 0; dir_fd >= 0 && hop <= LINK_HOPS_MAX; ++hop) {
    const size_t slash = rest.rfind('/');
    if (slash != std::string::npos) {
      const std::string directory = slash == 0 ? "/" : rest.substr(0, slash);
      const int inner = openat(dir_fd, directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      close(dir_fd);
      dir_fd = inner;
      shown = (rest[0] == '/' ? std::string() : shown) + rest.substr(0, slash + 1);
      rest.erase(0, slash + 1);
      if (dir_fd < 0) {
        break;
      }
    }
    struct stat info {};
    const bool found = fstatat(dir_fd, rest.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
    if (hop == 0) {
      replacement.name_dir_fd = fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
      replacement.name_shown = shown;
      replacement.name_base = rest;
      replacement.name_found = found;
      replacement.name_status = info;
    }
    if (!found || !S_ISLNK(info.st_mode) || !follow) {
      replacement.dir_fd = dir_fd;
      replacement.shown = shown;
      replacement.base = rest;
      return true;
    }
    char text[PATH_MAX];
    const ssize_t length = protected_link(dir_fd, info) ? -1 : readlinkat(dir_fd, rest.c_str(), text, sizeof text);
    if (length <= 0 || static_cast<size_t>(length) == sizeof text) {
      break;
    }
    rest.assign(text, static_cast<size_t>(length));
    if (hop == 0) {
      replacement.name_link = rest;
    }
  }
  if (dir_fd >= 0) {
    close(dir_fd);
  }
  return false;
}

bool is_source(const struct stat &info) {
  return source_known && info.st_dev == source_status.st_dev && info.st_ino == source_status.st_ino;
}

// Whether the target, as opened or as its name leads now, is the source.
bool leads_to_source() {
  struct stat info;
  return (stat(replacement.name.c_str(), &info) == 0 && is_source(info)) ||
         (replacement.dir_fd >= 0 && fstatat(replacement.dir_fd, replacement.base.c_str(), &info, 0) == 0 &&
          is_source(info)) ||
         (replacement.target_fd >= 0 && fstat(replacement.target_fd, &info) == 0 && is_source(info));
}

void close_replacement() {
  close_fd(&replacement.target_fd);
  close_fd(&replacement.dir_fd);
  close_fd(&replacement.name_dir_fd);
}

// The name itself now, its last link not followed; false when there is nothing.
bool name_now(struct stat *now) {
  return replacement.name_dir_fd >= 0 &&
         fstatat(replacement.name_dir_fd, replacement.name_base.c_str(), now, AT_SYMLINK_NOFOLLOW) == 0;
}

bool same_file(const struct stat &a, const struct stat &b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether the name is now the link it was at the test open: the same file
// (a link made anew may take the number of the one removed) with the same
// text.
bool same_link_now() {
  const struct stat &then = replacement.name_status;
  struct stat now;
  if (!replacement.name_found || !S_ISLNK(then.st_mode) || !name_now(&now) || !same_file(now, then)) {
    return false;
  }
  char text[PATH_MAX];
  const ssize_t length = readlinkat(replacement.name_dir_fd, replacement.name_base.c_str(), text, sizeof text);
  return length >= 0 && replacement.name_link == std::string(text, static_cast<size_t>(length));
}

// Whether the name was a link at the test open and is not that same link now.
bool link_changed() { return replacement.name_found && S_ISLNK(replacement.name_status.st_mode) && !same_link_now(); }

// Whether the name is a link now that it was not at the test open, or
// another link than it was.
bool link_planted() {
  struct stat now;
  return name_now(&now) && S_ISLNK(now.st_mode) && !same_link_now();
}

int open_directory(const char *name) { return open(name, O_PATH | O_DIRECTORY | O_CLOEXEC); }

// The temporary file for a regular target, or a target still to be made:
// beside it, else (a file with further hard links, or a directory where no
// file can be made) a copy in place, the temporary file in the temporary
// folder when it cannot be beside.
FILE *open_temp() {
  replacement.delivery = Delivery::rename_over;
  FILE *stream = make_temp(fcntl(replacement.dir_fd, F_DUPFD_CLOEXEC, 0), replacement.shown, replacement.base);
  if (!replacement.replaces || (stream != nullptr && replacement.old.st_nlink == 1)) {
    return stream;
  }
  if (stream == nullptr) {
    finish_temp(&current_temp());
    stream = make_temp(open_directory(P_tmpdir), std::string(P_tmpdir) + "/", replacement.base);
  }
  replacement.delivery = Delivery::copy_in_place;
  return stream;
}

FILE *open_directly(int fd) {
  replacement.delivery = Delivery::direct;
  close_fd(&replacement.dir_fd);
  close_fd(&replacement.name_dir_fd);
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  FILE *stream = fdopen(fd, "wb");
  if (stream == nullptr) {
    close(fd);
  }
  replacement.target_fd = -1;
  return stream;
}

// Locates name (following its links when follow is set) and opens the file
// located for writing, as a test that this would work, without following a
// link, without blocking on a FIFO that has no reader and without changing a
// file yet. A name changed between the two is located anew. The descriptor,
// or -1 with errno; ENOENT when there is no file yet.
int test_open(const std::string &name, bool follow) {
  for (int attempt = 0; attempt < OPEN_ATTEMPTS; ++attempt) {
    replacement = Replacement{Delivery::rename_over, name, -1, false, {}, -1, {}, {}, -1, {}, {}, false, {}, {}};
    if (!locate(name, follow)) {
      close_replacement();
      return -1;
    }
    const int fd =
        openat(replacement.dir_fd, replacement.base.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW);
    const int error = errno;
    struct stat named;
    const bool still = fd < 0 || (fstat(fd, &replacement.old) == 0 &&
                                  fstatat(replacement.dir_fd, replacement.base.c_str(), &named, 0) == 0 &&
                                  same_file(named, replacement.old));
    const bool link_there = fd < 0 && error == ELOOP;
    if (link_there && !follow) {
      // The name itself is a link that is not followed: it is replaced.
      errno = ENOENT;
      return -1;
    }
    if (still && !link_there) {
      errno = error;
      return fd;
    }
    if (fd >= 0) {
      close(fd);
    }
    close_replacement();
  }
  errno = EBUSY;
  return -1;
}

// Opens where the picture for name is written: a temporary file, or a target
// that is no regular file itself. A name that leads to the source moves to
// the name apart from it. Null when no target can be created.
FILE *open_place(std::string name, bool follow = true) {
  for (;;) {
    const int fd = test_open(name, follow);
    if (fd < 0 && errno != ENOENT) {
      close_replacement();
      return nullptr;
    }
    reach(TargetMoment::tested);
    replacement.target_fd = fd;
    replacement.replaces = fd >= 0;
    if (replacement.replaces && !S_ISREG(replacement.old.st_mode)) {
      return open_directly(fd);
    }
    if (!leads_to_source()) {
      FILE *stream = open_temp();
      if (stream == nullptr) {
        finish_temp(&current_temp());
        close_replacement();
      }
      return stream;
    }
    close_replacement();
    if (moves_made == names_apart.size()) {
      was_source = true;
      return nullptr;
    }
    name = names_apart[moves_made++];
    follow = true;
  }
}
}  // namespace

// From the open on the signals are caught (catch_signals) until
// commit_target or discard_target releases them. Null, with the signals
// released, when the target cannot be created.
FILE *open_target_catching_signals(const char *target_name, int source_fd,
                                   const std::vector<std::string> &names_apart_from_source) {
  source_known = source_fd >= 0 && fstat(source_fd, &source_status) == 0;
  names_apart = names_apart_from_source;
  moves_made = 0;
  was_source = false;
  temp_depth = 0;
  kept_shown.clear();
  catch_signals();
  FILE *stream = open_place(target_name);
  if (stream == nullptr) {
    release_signals();
  }
  return stream;
}

namespace {

// Gives the temporary file the owner and group of the file it replaces where
// the system allows (an ordinary user may give it only a group the user
// belongs to).
void keep_owner(int fd, const struct stat &old) {
  if (fchown(fd, old.st_uid, old.st_gid) != 0) {
    fchown(fd, static_cast<uid_t>(-1), old.st_gid);
  }
}

// Permission bits: those of the file replaced, or 0666 less the umask. Where
// the file system refuses them (FAT, some network and FUSE mounts) the
// picture still arrives, with the bits the file system gives it.
void keep_mode(int fd) {
  mode_t want = replacement.old.st_mode & 0777;
  if (!replacement.replaces) {
    const mode_t mask = umask(0);
    umask(mask);
    want = 0666 & ~mask;
  }
  struct stat info;
  if (fstat(fd, &info) != 0 || (info.st_mode & 07777) != want) {
    fchmod(fd, want);
  }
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

// Waits until no other run copies into the target. A file system without
// locks copies without one. After a second of waiting it says on standard
// error which name it waits for; a signal ends the wait as it ends the run.
void lock_target() {
  for (int waited = 0; waited < LOCK_QUIET_MILLISECONDS; waited += LOCK_POLL_MILLISECONDS) {
    if (flock(replacement.target_fd, LOCK_EX | LOCK_NB) == 0 || (errno != EWOULDBLOCK && errno != EINTR)) {
      return;
    }
    reach(TargetMoment::lock_busy);
    const timespec pause{0, LOCK_POLL_MILLISECONDS * 1000000L};
    nanosleep(&pause, nullptr);
  }
  fprintf(stderr, "Waiting for another program holding '%s'\n", replacement.name.c_str());
  while (flock(replacement.target_fd, LOCK_EX) != 0 && errno == EINTR) {
  }
}

TargetCommit deliver(FILE *stream);

// Delivers the complete picture, readable through picture_fd, anew to name
// (its last link followed when follow is set), as a new open and commit
// would, from a temporary file of its own. The temporary file that the
// picture came from stays; opened says whether the new place could be
// opened.
TargetCommit deliver_anew(int picture_fd, const std::string &name, bool follow, bool *opened) {
  *opened = false;
  if (temp_depth + 1 == TEMP_SLOTS) {
    return TargetCommit::failed;
  }
  ++temp_depth;
  FILE *stream = open_place(name, follow);
  TargetCommit result = was_source ? TargetCommit::is_source : TargetCommit::failed;
  if (stream != nullptr) {
    *opened = true;
    bool copied = true;
    for (off_t at = 0; copied;) {
      const ssize_t got = pread(picture_fd, copy_buffer, sizeof copy_buffer, at);
      copied = got >= 0 && fwrite(copy_buffer, 1, static_cast<size_t>(got), stream) == static_cast<size_t>(got);
      if (got <= 0) {
        break;
      }
      at += got;
    }
    if (copied) {
      result = deliver(stream);
    } else {
      fclose(stream);
      finish_temp(&current_temp());
      close_replacement();
    }
  }
  --temp_depth;
  return result;
}

// Closes the picture's descriptor and the temporary file it came from, which
// is removed unless it keeps the picture.
TargetCommit finish_delivery(TargetCommit result, int picture_fd, bool keep_temp) {
  if (picture_fd >= 0) {
    close(picture_fd);
  }
  TempFile &temp = current_temp();
  if (keep_temp) {
    kept_shown = temp.shown;
    const sigset_t old = block_ending_signals();
    temp.pending = 0;
    restore_signal_mask(old);
    close_fd(&temp.dir_fd);
  } else {
    finish_temp(&temp);
  }
  close_replacement();
  return result;
}

// The target name leads to the source now: the complete picture goes to the
// name apart from the source instead, which is opened and delivered as any
// target.
TargetCommit move_apart_from_source(int picture_fd) {
  close_replacement();
  TargetCommit result = TargetCommit::is_source;
  if (moves_made < names_apart.size()) {
    bool opened = false;
    result = deliver_anew(picture_fd, names_apart[moves_made++], true, &opened);
  }
  return finish_delivery(result, picture_fd, false);
}

// Whether the target's name still leads to the open target file: a copy into
// a file whose name was taken away or given to another file during the run
// reaches no one.
bool still_named() {
  struct stat named;
  struct stat opened;
  const bool found = replacement.dir_fd >= 0 ? fstatat(replacement.dir_fd, replacement.base.c_str(), &named, 0) == 0
                                             : stat(replacement.name.c_str(), &named) == 0;
  return found && fstat(replacement.target_fd, &opened) == 0 && same_file(named, opened);
}

// The copy runs under the lock and with the ending signals held back: once
// it has begun, only its end leaves the target whole. A name that no longer
// leads to the file is delivered anew as it is now, unless it has become a
// link: no link that came during the run is followed, and the temporary file
// with the complete picture is kept and named, as when the copy fails.
TargetCommit copy_in_place(int picture_fd) {
  lock_target();
  if (leads_to_source()) {
    return move_apart_from_source(picture_fd);
  }
  if (picture_fd >= 0 && !link_planted() && !link_changed() && !still_named()) {
    const std::string name = replacement.name;
    close_replacement();
    bool opened = false;
    const TargetCommit result = deliver_anew(picture_fd, name, true, &opened);
    return finish_delivery(opened ? result : TargetCommit::picture_kept, picture_fd, !opened);
  }
  const sigset_t old = block_ending_signals();
  const bool copied = picture_fd >= 0 && still_named() && copy_file(picture_fd, replacement.target_fd) && still_named();
  const int target_fd = replacement.target_fd;
  replacement.target_fd = -1;
  const bool closed = close(target_fd) == 0;
  restore_signal_mask(old);
  const bool done = copied && closed;
  return finish_delivery(done ? TargetCommit::done : TargetCommit::picture_kept, picture_fd, !done);
}

// Renames the temporary file over the file the name leads to, or over the
// name itself when the name was a link at the test open and is not that same
// link now. A target that cannot be renamed over but that the test open could
// write is copied into in place.
TargetCommit rename_over(int picture_fd) {
  if (leads_to_source()) {
    return move_apart_from_source(picture_fd);
  }
  TempFile &temp = current_temp();
  const bool own_name = link_changed();
  const int to_dir = own_name ? replacement.name_dir_fd : replacement.dir_fd;
  const std::string to_base = own_name ? replacement.name_base : replacement.base;
  const sigset_t old = block_ending_signals();
  const bool renamed = renameat(temp.dir_fd, temp.base, to_dir, to_base.c_str()) == 0;
  const int error = errno;
  if (renamed) {
    temp.pending = 0;
  }
  restore_signal_mask(old);
  if (!renamed && own_name && error == EXDEV) {
    const std::string name = replacement.name;
    close_replacement();
    bool opened = false;
    return finish_delivery(deliver_anew(picture_fd, name, false, &opened), picture_fd, false);
  }
  if (!renamed && !own_name && replacement.target_fd >= 0) {
    return copy_in_place(picture_fd);
  }
  return finish_delivery(renamed ? TargetCommit::done : TargetCommit::failed, picture_fd, false);
}

// Delivers the stream of the open replacement and closes what it holds.
TargetCommit deliver(FILE *stream) {
  if (replacement.delivery == Delivery::direct) {
    return fclose(stream) == 0 ? TargetCommit::done : TargetCommit::failed;
  }
  const int fd = fileno(stream);
  if (replacement.delivery == Delivery::rename_over) {
    if (replacement.replaces) {
      keep_owner(fd, replacement.old);
    }
    keep_mode(fd);
  }
  const bool written = fflush(stream) == 0;
  // A second descriptor reads the picture back for a copy after the close.
  const int picture_fd = written ? fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
  const bool closed = fclose(stream) == 0;
  if (!written || !closed) {
    return finish_delivery(TargetCommit::failed, picture_fd, false);
  }
  return replacement.delivery == Delivery::rename_over ? rename_over(picture_fd) : copy_in_place(picture_fd);
}

}  // namespace

void (*target_moment_hook)(TargetMoment moment, const char *name) = nullptr;

TargetCommit commit_target(FILE *stream) {
  reach(TargetMoment::delivering);
  const TargetCommit result = deliver(stream);
  release_signals();
  return result;
}

bool target_was_source() { return was_source; }

const char *target_final_name() { return replacement.name.c_str(); }

const char *target_temp_name() { return kept_shown.c_str(); }

void discard_target(FILE *stream) {
  fclose(stream);
  if (replacement.delivery != Delivery::direct) {
    finish_temp(&current_temp());
  }
  close_replacement();
  release_signals();
}
