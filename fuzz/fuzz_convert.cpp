// Fuzz target: a whole conversion through the command-line entry. The input
// is the source picture followed by an option selector: its last byte holds
// the number of options (0 to 3) in its low two bits, and each of the bytes
// before it picks one option of convert_options. Bits 2 to 4 of the last byte
// choose what the target name is before the run (nothing, a file, a file with
// a second hard link, a symlink to a file, a dangling symlink), so that the
// run replaces, copies in place, or follows links. A run that fails leaves
// every file as it was, one that succeeds keeps the links as they were, and
// none leaves a temporary file.
#include <dirent.h>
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

namespace {

constexpr size_t option_count = sizeof convert_options / sizeof convert_options[0];
constexpr size_t most_options = 3;

struct Files {
  std::string dir;
  std::string source;  // the picture file, with its ".pcx"
  std::string source_argument;
  std::string target_argument;
  std::string target;  // the target file that the target argument names
  std::string other;   // a second hard link of the target
  std::string real;    // the file a symlink target leads to
  std::string made;    // the file a dangling symlink target names
};

void remove_targets(const Files &files) {
  for (const std::string *name : {&files.target, &files.other, &files.real, &files.made}) {
    unlink(name->c_str());
  }
}

void remove_files(const Files &files) {
  unlink(files.source.c_str());
  remove_targets(files);
  rmdir(files.dir.c_str());
}

// What the target name is before the run.
enum class Layout { none, file, hard_linked, symlink, dangling, count };
constexpr int layout_shift = 2;
constexpr char old_bytes[] = "the old target";

// A private directory, made once in the working directory: the names are
// given relative to it, since an argument that begins with "/" is an option,
// and hold no ".", since the only extension a source may have is ".pcx".
const Files &private_files() {
  static Files files = [] {
    std::string dir = "parlax3d-fuzz-XXXXXX";
    if (mkdtemp(dir.data()) == nullptr) {
      perror("mkdtemp");
      abort();
    }
    // The conversion's messages would drown the fuzzer's own.
    if (freopen("/dev/null", "w", stdout) == nullptr) {
      abort();
    }
    return Files{dir,
                 dir + "/in.pcx",
                 dir + "/in",
                 dir + "/out",
                 dir + "/out.pcx",
                 dir + "/other.pcx",
                 dir + "/real.pcx",
                 dir + "/made.pcx"};
  }();
  static const int cleanup_registered = atexit([] { remove_files(files); });
  (void)cleanup_registered;
  return files;
}

void write_picture(const std::string &name, const uint8_t *data, size_t size) {
  FILE *out = fopen(name.c_str(), "wb");
  if (out == nullptr || fwrite(data, 1, size, out) != size || fclose(out) != 0) {
    perror(name.c_str());
    abort();
  }
}

std::string contents(const std::string &name) {
  std::string bytes;
  FILE *in = fopen(name.c_str(), "rb");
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

std::string link_text(const std::string &name) {
  char text[256];
  const ssize_t length = readlink(name.c_str(), text, sizeof text);
  return length < 0 ? std::string("(no symlink)") : std::string(text, static_cast<size_t>(length));
}

ino_t inode_of(const std::string &name) {
  struct stat info;
  return stat(name.c_str(), &info) == 0 ? info.st_ino : 0;
}

[[noreturn]] void fail(const char *what, int status) {
  fprintf(stderr, "exit status %d: %s\n", status, what);
  abort();
}

void make_layout(const Files &files, Layout layout) {
  const std::string old(old_bytes);
  switch (layout) {
    case Layout::file: write_picture(files.target, reinterpret_cast<const uint8_t *>(old.data()), old.size()); break;
    case Layout::hard_linked:
      write_picture(files.target, reinterpret_cast<const uint8_t *>(old.data()), old.size());
      if (link(files.target.c_str(), files.other.c_str()) != 0) {
        abort();
      }
      break;
    case Layout::symlink:
      write_picture(files.real, reinterpret_cast<const uint8_t *>(old.data()), old.size());
      if (symlink("real.pcx", files.target.c_str()) != 0) {
        abort();
      }
      break;
    case Layout::dangling:
      if (symlink("made.pcx", files.target.c_str()) != 0) {
        abort();
      }
      break;
    default: break;
  }
}

// The files of the layout after a run that ended with status: as they were
// after a failure; after a success the links as they were, the picture where
// the name leads.
void check_layout(const Files &files, Layout layout, int status) {
  const std::string old(old_bytes);
  const bool done = status == 0;
  switch (layout) {
    case Layout::none:
      if (done != (access(files.target.c_str(), F_OK) == 0)) {
        fail("a completed conversion leaves its target, a refused one none", status);
      }
      break;
    case Layout::file:
      if ((contents(files.target) == old) == done) {
        fail("the old target is replaced exactly when the run succeeds", status);
      }
      break;
    case Layout::hard_linked:
      if (inode_of(files.target) != inode_of(files.other) || contents(files.target) != contents(files.other) ||
          (contents(files.target) == old) == done) {
        fail("a hard-linked target keeps its inode and changes exactly when the run succeeds", status);
      }
      break;
    case Layout::symlink:
      if (link_text(files.target) != "real.pcx" || (contents(files.real) == old) == done) {
        fail("a symlink target stays and its file changes exactly when the run succeeds", status);
      }
      break;
    case Layout::dangling:
      if (link_text(files.target) != "made.pcx" || done != (access(files.made.c_str(), F_OK) == 0)) {
        fail("a dangling symlink stays and its file is made exactly when the run succeeds", status);
      }
      break;
    default: break;
  }
  DIR *dir = opendir(files.dir.c_str());
  for (const dirent *entry; dir != nullptr && (entry = readdir(dir)) != nullptr;) {
    if (strstr(entry->d_name, ".Parlax3d-") != nullptr) {
      fail("a temporary file is left", status);
    }
  }
  if (dir != nullptr) {
    closedir(dir);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const Files &files = private_files();
  size_t picture_size = size;
  std::vector<std::string> arguments = {"Parlax3d", files.source_argument, files.target_argument};
  Layout layout = Layout::none;
  if (size > 0) {
    layout = static_cast<Layout>((data[size - 1] >> layout_shift) % static_cast<int>(Layout::count));
    const size_t wanted = data[size - 1] & most_options;
    const size_t chosen = wanted < size - 1 ? wanted : size - 1;
    picture_size = size - 1 - chosen;
    for (size_t i = picture_size; i < size - 1; ++i) {
      arguments.emplace_back(convert_options[data[i] % option_count]);
    }
  }
  remove_targets(files);
  make_layout(files, layout);
  write_picture(files.source, data, picture_size);
  std::vector<char *> argv;
  for (std::string &argument : arguments) {
    argv.push_back(argument.data());
  }
  argv.push_back(nullptr);
  const int status = parlax3d_main(static_cast<int>(argv.size() - 1), argv.data());
  check_layout(files, layout, status);
  return 0;
}
