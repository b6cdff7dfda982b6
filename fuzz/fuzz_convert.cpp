// Fuzz target: a whole conversion through the command-line entry. The input
// is the source picture followed by an option selector: its last byte holds
// the number of options (0 to 3) in its low two bits, and each of the bytes
// before it picks one option of convert_options. A pattern tile is the source
// picture itself (-pat=@source) or the second half of its bytes (-pat=@half).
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

namespace {

constexpr size_t option_count = sizeof convert_options / sizeof convert_options[0];
constexpr size_t most_options = 3;

struct Files {
  std::string dir;
  std::string source;  // the picture file, with its ".pcx"
  std::string source_argument;
  std::string target_argument;
  std::string target;  // the target file that the target argument names
  std::string tile;    // the tile of -pat=@half
};

void remove_files(const Files &files) {
  unlink(files.source.c_str());
  unlink(files.tile.c_str());
  unlink(files.target.c_str());
  rmdir(files.dir.c_str());
}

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
    return Files{dir, dir + "/in.pcx", dir + "/in", dir + "/out", dir + "/out.pcx", dir + "/tile.pcx"};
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const Files &files = private_files();
  size_t picture_size = size;
  std::vector<std::string> arguments = {"Parlax3d", files.source_argument, files.target_argument};
  if (size > 0) {
    const size_t wanted = data[size - 1] & most_options;
    const size_t chosen = wanted < size - 1 ? wanted : size - 1;
    picture_size = size - 1 - chosen;
    for (size_t i = picture_size; i < size - 1; ++i) {
      arguments.emplace_back(convert_options[data[i] % option_count]);
    }
  }
  for (std::string &argument : arguments) {
    if (argument == "-pat=@source") {
      argument = "-pat=" + files.source;
    } else if (argument == "-pat=@half") {
      argument = "-pat=" + files.tile;
    }
  }
  unlink(files.target.c_str());
  write_picture(files.source, data, picture_size);
  write_picture(files.tile, data + picture_size / 2, picture_size - picture_size / 2);
  std::vector<char *> argv;
  for (std::string &argument : arguments) {
    argv.push_back(argument.data());
  }
  argv.push_back(nullptr);
  const int status = parlax3d_main(static_cast<int>(argv.size() - 1), argv.data());
  // A completed conversion leaves its target; a refused one leaves none.
  if ((status == 0) != (access(files.target.c_str(), F_OK) == 0)) {
    fprintf(stderr, "exit status %d, but the target %s\n", status, status == 0 ? "is missing" : "exists");
    abort();
  }
  return 0;
}
