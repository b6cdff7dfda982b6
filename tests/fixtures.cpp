#include "fixtures.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace {

// The directories make_temp_dir made, removed when the test process that made
// them ends (not when a forked child does).
std::vector<std::string> made_dirs;
pid_t dir_owner = 0;

void remove_made_dirs() {
  if (getpid() != dir_owner) {
    return;
  }
  for (const std::string &dir : made_dirs) {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
}

void put_word(Bytes &bytes, size_t offset, int value) {
  bytes[offset] = static_cast<uint8_t>(value & 0xFF);
  bytes[offset + 1] = static_cast<uint8_t>((value >> 8) & 0xFF);
}

// The command that runs a program of the build, word by word, before the
// program's own name: empty, or the emulator of a cross build.
std::vector<std::string> emulator_words() {
  std::vector<std::string> words;
  std::string word;
  for (const char *c = PARLAX3D_EMULATOR;; ++c) {
    if (*c == ' ' || *c == '\0') {
      if (!word.empty()) {
        words.push_back(word);
      }
      word.clear();
      if (*c == '\0') {
        return words;
      }
    } else {
      word += *c;
    }
  }
}

int signed_word(const Bytes &bytes, size_t offset) { return static_cast<int16_t>(word_at(bytes, offset)); }

int least_bytes_per_line(const FixtureHeader &f) {
  return f.bits_per_pixel == 8 ? f.width : (f.width + 7) / 8;
}

void put_data_byte(Bytes &out, uint8_t byte) {
  if ((byte & 0xC0) == 0xC0) {
    out.push_back(0xC1);
  }
  out.push_back(byte);
}

}  // namespace

int word_at(const Bytes &bytes, size_t offset) { return bytes.at(offset) | (bytes.at(offset + 1) << 8); }

Bytes make_header(const FixtureHeader &f, const Bytes &colormap) {
  Bytes h(128, 0);
  h[0] = f.manufacturer;
  h[1] = f.version;
  h[2] = f.encoding;
  h[3] = static_cast<uint8_t>(f.bits_per_pixel);
  put_word(h, 4, f.xmin);
  put_word(h, 6, f.ymin);
  put_word(h, 8, f.xmin + f.width - 1);
  put_word(h, 10, f.ymin + f.height - 1);
  put_word(h, 12, f.hres);
  put_word(h, 14, f.vres);
  std::copy(colormap.begin(), colormap.begin() + 48, h.begin() + 16);
  h[65] = static_cast<uint8_t>(f.planes);
  put_word(h, 66, f.bytes_per_line >= 0 ? f.bytes_per_line : least_bytes_per_line(f));
  return h;
}

Bytes make_pcx(const FixtureHeader &f, const std::vector<int> &pixels, const Bytes &palette, const Bytes &colormap) {
  Bytes file = make_header(f, colormap);
  const int bpl = f.bytes_per_line >= 0 ? f.bytes_per_line : least_bytes_per_line(f);
  for (int y = 0; y < f.height; ++y) {
    for (int p = 0; p < f.planes; ++p) {
      Bytes line(static_cast<size_t>(bpl), 0);
      for (int x = 0; x < f.width; ++x) {
        const int v = pixels.at(static_cast<size_t>(y * f.width + x));
        if (f.bits_per_pixel == 8) {
          line.at(static_cast<size_t>(x)) = static_cast<uint8_t>(v);
        } else if ((v >> p) & 1) {
          line.at(static_cast<size_t>(x / 8)) |= static_cast<uint8_t>(0x80 >> (x % 8));
        }
      }
      for (uint8_t b : line) {
        put_data_byte(file, b);
      }
    }
  }
  if (f.bits_per_pixel == 8 && f.planes == 1) {
    file.push_back(0x0C);
    file.insert(file.end(), palette.begin(), palette.end());
  }
  return file;
}

Bytes grey_ramp() {
  Bytes palette(768);
  for (int i = 0; i < 768; ++i) {
    palette[static_cast<size_t>(i)] = static_cast<uint8_t>(i / 3);
  }
  return palette;
}

std::vector<int> make_pixels(int width, int height, int (*f)(int x, int y)) {
  std::vector<int> pixels;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      pixels.push_back(f(x, y));
    }
  }
  return pixels;
}

Picture read_pcx(const Bytes &file) {
  if (file.size() < 128) {
    throw std::runtime_error("file shorter than its header");
  }
  Picture pic;
  pic.header.assign(file.begin(), file.begin() + 128);
  const int bpp = file[3];
  const int planes = file[65];
  const int xmin = signed_word(file, 4);
  const int ymin = signed_word(file, 6);
  pic.width = signed_word(file, 8) - xmin + 1;
  pic.height = signed_word(file, 10) - ymin + 1;
  const int bpl = signed_word(file, 66);
  pic.colormap.assign(file.begin() + 16, file.begin() + 64);
  const bool bytewise = bpp == 8 && planes == 1;
  if (bytewise && file.size() >= 128 + 769) {
    pic.palette.assign(file.end() - 768, file.end());
  }
  Bytes decoded;
  const size_t wanted = static_cast<size_t>(bpl) * static_cast<size_t>(planes) * static_cast<size_t>(pic.height);
  size_t at = 128;
  while (decoded.size() < wanted) {
    if (at >= file.size()) {
      throw std::runtime_error("scan lines end early");
    }
    uint8_t b = file[at++];
    size_t count = 1;
    if ((b & 0xC0) == 0xC0) {
      count = b & 0x3F;
      b = file.at(at++);
    }
    decoded.insert(decoded.end(), count, b);
  }
  pic.end_of_rows = at;
  for (int y = 0; y < pic.height; ++y) {
    const size_t row = static_cast<size_t>(y) * static_cast<size_t>(bpl * planes);
    for (int x = 0; x < pic.width; ++x) {
      int v = 0;
      if (bytewise) {
        v = decoded[row + static_cast<size_t>(x)];
      } else {
        for (int p = planes - 1; p >= 0; --p) {
          const uint8_t byte = decoded[row + static_cast<size_t>(p * bpl + x / 8)];
          v = v * 2 + ((byte >> (7 - x % 8)) & 1);
        }
      }
      pic.pixels.push_back(v);
    }
  }
  return pic;
}

FILE *stream_of(const Bytes &bytes) {
  FILE *f = tmpfile();
  fwrite(bytes.data(), 1, bytes.size(), f);
  rewind(f);
  return f;
}

Bytes stream_contents(FILE *stream) {
  fflush(stream);
  Bytes bytes(static_cast<size_t>(ftell(stream)));
  rewind(stream);
  bytes.resize(fread(bytes.data(), 1, bytes.size(), stream));
  return bytes;
}

Bytes read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string &path, const Bytes &bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

bool file_exists(const std::string &path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

std::string make_temp_dir() {
  const char *base = getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/parlax3d-test-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("cannot make a temporary directory");
  }
  if (made_dirs.empty()) {
    dir_owner = getpid();
    atexit(remove_made_dirs);
  }
  made_dirs.push_back(pattern);
  return pattern;
}

pid_t spawn_parlax(const std::string &dir, const std::vector<std::string> &args, int stdout_fd,
                   const ChildSetup &setup) {
  const pid_t child = fork();
  if (child != 0) {
    return child;
  }
  dup2(stdout_fd, STDOUT_FILENO);
  if (chdir(dir.c_str()) != 0) {
    _exit(127);
  }
  if (setup) {
    setup();
  }
  std::vector<std::string> words = emulator_words();
  words.emplace_back(PARLAX3D_BINARY);
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char *> argv;
  for (std::string &word : words) {
    argv.push_back(word.data());
  }
  argv.push_back(nullptr);
  execvp(argv[0], argv.data());
  _exit(127);
}

RunResult run_parlax(const std::string &dir, const std::vector<std::string> &args, const ChildSetup &setup) {
  int pipe_ends[2];
  if (pipe2(pipe_ends, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  const pid_t child = spawn_parlax(dir, args, pipe_ends[1], setup);
  close(pipe_ends[1]);
  RunResult result;
  char chunk[4096];
  ssize_t got;
  while ((got = read(pipe_ends[0], chunk, sizeof chunk)) > 0) {
    result.output.append(chunk, static_cast<size_t>(got));
  }
  close(pipe_ends[0]);
  int status = 0;
  waitpid(child, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}
