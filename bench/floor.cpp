// The least a converter of one file into another has to do, as a yardstick for
// Parlax3d: reads the whole source with read(), writes a file of exactly the
// target's size to a temporary file beside the target and renames it over the
// target, as Parlax3d replaces its target. The target must exist (its size is
// the size written).
// Usage: floor <source> <target>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr size_t BLOCK_BYTES = 1 << 16;
char block[BLOCK_BYTES];

bool read_all(const char *name) {
  const int fd = open(name, O_RDONLY);
  if (fd < 0) {
    return false;
  }
  ssize_t got;
  while ((got = read(fd, block, sizeof block)) > 0) {
  }
  close(fd);
  return got == 0;
}

bool write_size(int fd, off_t size) {
  while (size > 0) {
    const size_t part = size < static_cast<off_t>(BLOCK_BYTES) ? static_cast<size_t>(size) : BLOCK_BYTES;
    if (write(fd, block, part) != static_cast<ssize_t>(part)) {
      return false;
    }
    size -= static_cast<off_t>(part);
  }
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: floor <source> <target>\n");
    return 2;
  }
  struct stat target;
  if (stat(argv[2], &target) != 0 || !read_all(argv[1])) {
    fprintf(stderr, "floor: cannot read '%s' or '%s'\n", argv[1], argv[2]);
    return 1;
  }
  std::string temp = std::string(argv[2]) + ".XXXXXX";
  const int fd = mkstemp(temp.data());
  if (fd < 0) {
    fprintf(stderr, "floor: cannot create a file beside '%s'\n", argv[2]);
    return 1;
  }
  const bool written = write_size(fd, target.st_size);
  if (close(fd) != 0 || !written || rename(temp.c_str(), argv[2]) != 0) {
    unlink(temp.c_str());
    fprintf(stderr, "floor: cannot replace '%s'\n", argv[2]);
    return 1;
  }
  return 0;
}
