/*
 * Builds PCX files in memory for tests, decodes PCX files independently of the program's own
 * codec, and runs programs in child processes. make_pcx joins a header, the rows that encode_row
 * makes through put_pixel, and for 8 x 1 pictures a trailer; read_pcx goes the other way, from
 * bytes to pixel values. convert_source chains the rest: it writes a source into a fresh
 * directory, runs the built program there and reads back the target. The temporary directories
 * share a list and an owner process id, which an exit handler uses to remove them. FreshSettings
 * swaps the global work buffers for its own while it lives.
 */
#include "fixtures.h"

#include "PARLAX3D.h"

#include <dirent.h>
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
// Set by the first make_temp_dir call; until then 0, which no process id returned by getpid here
// equals.
pid_t dir_owner = 0;

void remove_made_dirs() {
  if (getpid() != dir_owner) {
    return;
  }
  for (const std::string &dir : made_dirs) {
    // The overload with an error code reports failure without throwing, since an exception that
    // leaves an exit handler ends the process through std::terminate.
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
}

bool packed(const FixtureHeader &f) { return f.planes == 1 && (f.bits_per_pixel == 2 || f.bits_per_pixel == 4); }

// Bit counts are rounded up to whole bytes, with no padding to an even length: 5 pixels of 2 bits
// give (10 + 7) / 8 = 2 bytes, 9 one-bit pixels also 2.
int least_bytes_per_line(const FixtureHeader &f) {
  if (f.bits_per_pixel == 8) {
    return f.width;
  }
  return packed(f) ? (f.width * f.bits_per_pixel + 7) / 8 : (f.width + 7) / 8;
}

// Sets pixel x of a line in the layout of f to v.
void put_pixel(const FixtureHeader &f, Bytes &line, int p, int x, int v) {
  // Checked access: a bytes_per_line set too small for the width throws std::out_of_range instead
  // of writing past the line.
  const auto at = [&line](int i) -> uint8_t & { return line.at(static_cast<size_t>(i)); };
  if (f.bits_per_pixel == 8) {
    at(x) = static_cast<uint8_t>(v);
  } else if (packed(f)) {
    const int per_byte = 8 / f.bits_per_pixel;
    // The first pixel takes the top bits. With 2 bits per pixel, x = 5 falls in byte 1 as its
    // second pixel, so the shift is 8 - 2 * 2 = 4.
    const int shift = 8 - f.bits_per_pixel * (1 + x % per_byte);
    // Bits are only ever added with OR, here and in the planar case, so the line must start out
    // zeroed and each pixel be set once.
    at(x / per_byte) |= static_cast<uint8_t>((v & ((1 << f.bits_per_pixel) - 1)) << shift);
  } else if ((v >> p) & 1) {
    at(x / 8) |= static_cast<uint8_t>(0x80 >> (x % 8));
  }
}

// The command that runs a program of the build, word by word, before the
// program's own name: empty, or the emulator of a cross build.
std::vector<std::string> emulator_words() {
  std::vector<std::string> words;
  std::string word;
  for (const char *c = PARLAX3D_EMULATOR;; ++c) {
    // The terminating zero ends a word just as a space does, so the last word is kept; the empty
    // check drops repeated, leading and trailing spaces.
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

// A byte with both top bits set would be read as a run count, so it goes out as a run of one: 0xC5
// becomes 0xC1 0xC5, while 0x41 stays a single byte.
void put_data_byte(Bytes &out, uint8_t byte) {
  if ((byte & 0xC0) == 0xC0) {
    out.push_back(0xC1);
  }
  out.push_back(byte);
}

}  // namespace

int word_at(const Bytes &bytes, size_t offset) { return bytes.at(offset) | (bytes.at(offset + 1) << 8); }

// The caller must make sure that offset + 1 lies inside bytes. Negative values are stored in two's
// complement, so -1 becomes 0xFF 0xFF and signed_word reads it back as -1.
void put_word(Bytes &bytes, size_t offset, int value) {
  bytes[offset] = static_cast<uint8_t>(value & 0xFF);
  bytes[offset + 1] = static_cast<uint8_t>((value >> 8) & 0xFF);
}

int signed_word(const Bytes &bytes, size_t offset) { return static_cast<int16_t>(word_at(bytes, offset)); }

FixtureHeader layout(int bits_per_pixel, int planes, int width, int height) {
  FixtureHeader h;
  h.bits_per_pixel = bits_per_pixel;
  h.planes = planes;
  h.width = width;
  h.height = height;
  return h;
}

Bytes make_header(const FixtureHeader &f, const Bytes &colormap) {
  Bytes h(128, 0);
  h[0] = f.manufacturer;
  h[1] = f.version;
  h[2] = f.encoding;
  h[3] = static_cast<uint8_t>(f.bits_per_pixel);
  put_word(h, 4, f.xmin);
  put_word(h, 6, f.ymin);
  // The header holds the last column and row, not the size: xmin 0 and width 8 store 7. read_pcx
  // adds the 1 back.
  put_word(h, 8, f.xmin + f.width - 1);
  put_word(h, 10, f.ymin + f.height - 1);
  put_word(h, 12, f.hres);
  put_word(h, 14, f.vres);
  // Exactly 48 bytes are taken, so a colormap passed in must have at least that many.
  std::copy(colormap.begin(), colormap.begin() + 48, h.begin() + 16);
  h[65] = static_cast<uint8_t>(f.planes);
  // Any negative bytes_per_line asks for the computed least; 0 is stored as given.
  put_word(h, 66, f.bytes_per_line >= 0 ? f.bytes_per_line : least_bytes_per_line(f));
  return h;
}

Bytes header_and_lines(const FixtureHeader &f, const Bytes &lines) {
  Bytes file = make_header(f);
  file.insert(file.end(), lines.begin(), lines.end());
  return file;
}

Bytes encode_row(const FixtureHeader &f, const int *pixels) {
  const int bpl = f.bytes_per_line >= 0 ? f.bytes_per_line : least_bytes_per_line(f);
  Bytes encoded;
  for (int p = 0; p < f.planes; ++p) {
    // Each plane starts from a zeroed line because put_pixel ORs bits in. Bytes beyond the width
    // stay 0 and are still written, as padding.
    Bytes line(static_cast<size_t>(bpl), 0);
    for (int x = 0; x < f.width; ++x) {
      put_pixel(f, line, p, x, pixels[x]);
    }
    for (uint8_t b : line) {
      if (f.encoding == 0) {
        encoded.push_back(b);
      } else {
        put_data_byte(encoded, b);
      }
    }
  }
  return encoded;
}

Bytes run_coded(const Bytes &data) {
  Bytes coded;
  for (size_t i = 0; i < data.size();) {
    size_t n = 1;
    // The count has six bits, so a run stops at 63: 70 copies of 5 become 0xFF 0x05 0xC7 0x05.
    while (i + n < data.size() && data[i + n] == data[i] && n < 63) {
      ++n;
    }
    if (n > 1) {
      coded.push_back(static_cast<uint8_t>(0xC0 | n));
      coded.push_back(data[i]);
    } else {
      put_data_byte(coded, data[i]);
    }
    i += n;
  }
  return coded;
}

Bytes make_pcx(const FixtureHeader &f, const std::vector<int> &pixels, const Bytes &palette, const Bytes &colormap) {
  Bytes file = make_header(f, colormap);
  // Keeps encode_row from reading past the vector, as it gets only a pointer. The height is tested
  // first because a negative one would turn into a huge size_t; surplus pixels are ignored.
  if (f.height > 0 && pixels.size() < static_cast<size_t>(f.width) * static_cast<size_t>(f.height)) {
    throw std::invalid_argument("fewer pixels than the picture has");
  }
  for (int y = 0; y < f.height; ++y) {
    const Bytes row = encode_row(f, pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(f.width));
    file.insert(file.end(), row.begin(), row.end());
  }
  if (f.bits_per_pixel == 8 && f.planes == 1) {
    return with_trailer(file, palette);
  }
  return file;
}

Bytes with_trailer(Bytes file, const Bytes &palette) {
  file.push_back(0x0C);
  file.insert(file.end(), palette.begin(), palette.end());
  return file;
}

Bytes cut(Bytes file, size_t size) {
  file.resize(size);
  return file;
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

int diagonal_ramp(int x, int y) { return (x + 3 * y) % 256; }

Bytes grey_pcx(int width, int height, int (*f)(int x, int y)) {
  return make_pcx(layout(8, 1, width, height), make_pixels(width, height, f), grey_ramp());
}

Bytes planar_pcx(int planes, int width, int height, int (*f)(int x, int y)) {
  // The colormap holds 16 entries, so planes must be 1 to 4. The palette is left empty because
  // make_pcx appends one only to 8 x 1 pictures.
  return make_pcx(layout(1, planes, width, height), make_pixels(width, height, f), {}, grey_colormap(1 << planes));
}

Bytes sixteen_colours(int width, int height) {
  return planar_pcx(4, width, height, [](int x, int y) { return (x + y) % 16; });
}

std::ostream &operator<<(std::ostream &os, const Rgb &c) {
  return os << "(" << c.r << ", " << c.g << ", " << c.b << ")";
}

Rgb colour_at(const Bytes &table, int i) {
  const size_t at = static_cast<size_t>(3 * i);
  return {table.at(at), table.at(at + 1), table.at(at + 2)};
}

void set_grey(Bytes &table, int i, int grey) {
  const size_t at = static_cast<size_t>(3 * i);
  table.at(at) = table.at(at + 1) = table.at(at + 2) = static_cast<uint8_t>(grey);
}

Bytes grey_ramp() {
  Bytes palette(768);
  for (int i = 0; i < 256; ++i) {
    set_grey(palette, i, i);
  }
  return palette;
}

// Needs at least 2 colours, because of the division by colours - 1, and at most 16, beyond which
// set_grey throws. Four colours give 0, 85, 170 and 255; the remaining entries stay black.
Bytes grey_colormap(int colours) {
  Bytes map(48, 0);
  for (int i = 0; i < colours; ++i) {
    set_grey(map, i, (255 * i) / (colours - 1));
  }
  return map;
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
  // 769 is the mark byte plus 768 palette bytes. The palette is taken from the end of the file,
  // without looking at the mark.
  if (bytewise && file.size() >= 128 + 769) {
    pic.palette.assign(file.end() - 768, file.end());
  }
  Bytes decoded;
  const size_t wanted = static_cast<size_t>(bpl) * static_cast<size_t>(planes) * static_cast<size_t>(pic.height);
  size_t at = 128;
  // All rows and planes are decoded as one sequence, so a run may cross the end of a line. A last
  // run that overshoots leaves extra bytes that the pixel loop does not look at.
  while (decoded.size() < wanted) {
    if (at >= file.size()) {
      throw std::runtime_error("scan lines end early");
    }
    uint8_t b = file[at++];
    size_t count = 1;
    if (file[2] != 0 && (b & 0xC0) == 0xC0) {
      count = b & 0x3F;
      // A count byte at the very end of the file makes at() throw std::out_of_range.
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
      } else if (bpp == 8 && planes == 3) {
        for (int p = 0; p < planes; ++p) {
          v = v * 256 + decoded[row + static_cast<size_t>(p * bpl + x)];
        }
      } else {
        // Going from the highest plane down makes plane 0 the lowest bit, the inverse of
        // put_pixel: bits set in planes 0 and 2 give 5.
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

std::string first_unrepeated_pixel(const Picture &pic, int from, const std::function<int(int y)> &separation) {
  for (int y = 0; y < pic.height; ++y) {
    const int s = separation(y);
    // from must be at least as large as each separation; otherwise the index below reaches into
    // the previous row or before the first pixel.
    for (int x = from; x < pic.width; ++x) {
      const size_t at = static_cast<size_t>(y * pic.width + x);
      if (pic.pixels[at] != pic.pixels[at - static_cast<size_t>(s)]) {
        return "row " + std::to_string(y) + ", x " + std::to_string(x);
      }
    }
  }
  return "";
}

FILE *stream_of(const Bytes &bytes) {
  FILE *f = tmpfile();
  fwrite(bytes.data(), 1, bytes.size(), f);
  // Besides going back to the start, this is the positioning call that C requires between writing
  // a stream and reading it.
  rewind(f);
  return f;
}

// The size is the current position, so the stream must stand at the end of what was written, and
// it must be open for reading too.
Bytes stream_contents(FILE *stream) {
  fflush(stream);
  Bytes bytes(static_cast<size_t>(ftell(stream)));
  rewind(stream);
  bytes.resize(fread(bytes.data(), 1, bytes.size(), stream));
  return bytes;
}

// A file that cannot be opened gives an empty result, the same as an empty file.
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
  // The list is never emptied, so the handler is registered once. Exit handlers run in reverse
  // order of registration, so this one runs before made_dirs, constructed earlier, is destroyed.
  if (made_dirs.empty()) {
    dir_owner = getpid();
    atexit(remove_made_dirs);
  }
  made_dirs.push_back(pattern);
  return pattern;
}

// A directory that cannot be opened gives an empty set, the same as an empty directory.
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

pid_t spawn_program(const std::string &dir, const std::vector<std::string> &argv, int stdout_fd,
                    const ChildSetup &setup) {
  const pid_t child = fork();
  // The parent returns here, also with -1 when fork fails; everything below runs in the child
  // alone.
  if (child != 0) {
    return child;
  }
  dup2(stdout_fd, STDOUT_FILENO);
  if (chdir(dir.c_str()) != 0) {
    // _exit skips the exit handlers and the flushing of stdio buffers inherited from the parent,
    // which would otherwise be written twice.
    _exit(127);
  }
  // Runs after the redirection and the change of directory, so relative paths in setup resolve
  // inside dir.
  if (setup) {
    setup();
  }
  std::vector<char *> args;
  for (const std::string &a : argv) {
    args.push_back(const_cast<char *>(a.c_str()));
  }
  args.push_back(nullptr);
  execvp(args[0], args.data());
  // Reached only when execvp fails; 127 is the status a shell gives for a command not found.
  _exit(127);
}

int wait_for(pid_t child) {
  int status = 0;
  waitpid(child, &status, 0);
  // A child killed by signal 9 gives 137, as in a shell.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::vector<std::string> build_command(const std::string &program) {
  std::vector<std::string> words = emulator_words();
  words.push_back(program);
  return words;
}

pid_t spawn_parlax(const std::string &dir, const std::vector<std::string> &args, int stdout_fd,
                   const ChildSetup &setup) {
  std::vector<std::string> argv = build_command(PARLAX3D_BINARY);
  argv.insert(argv.end(), args.begin(), args.end());
  return spawn_program(dir, argv, stdout_fd, setup);
}

RunResult run_program(const std::string &dir, const std::vector<std::string> &argv, const ChildSetup &setup) {
  int pipe_ends[2];
  // Close-on-exec keeps the started program from inheriting the pipe ends themselves; the copy
  // that dup2 puts on standard output does not carry the flag and survives.
  if (pipe2(pipe_ends, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  const pid_t child = spawn_program(dir, argv, pipe_ends[1], setup);
  // The parent's write end must be closed before reading, or read would never see the end of the
  // output.
  close(pipe_ends[1]);
  RunResult result;
  char chunk[4096];
  ssize_t got;
  // The output is drained before waiting: a program that fills the pipe blocks until someone
  // reads, so waiting first could hang both sides.
  while ((got = read(pipe_ends[0], chunk, sizeof chunk)) > 0) {
    result.output.append(chunk, static_cast<size_t>(got));
  }
  close(pipe_ends[0]);
  result.status = wait_for(child);
  return result;
}

RunResult run_parlax(const std::string &dir, const std::vector<std::string> &args, const ChildSetup &setup) {
  std::vector<std::string> argv = build_command(PARLAX3D_BINARY);
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program(dir, argv, setup);
}

std::string progress(const std::string &source, const std::string &target_name) {
  return "PARLAX3d is converting '" + source + "' to 3d-picture '" + target_name + "'...\n ";
}

std::string joined(const std::vector<std::string> &args) {
  std::string text;
  for (const std::string &a : args) {
    text += (text.empty() ? "" : " ") + a;
  }
  return text;
}

Conversion convert_source(const Bytes &source, const std::vector<std::string> &options) {
  const std::string dir = make_temp_dir();
  write_file(dir + "/src.pcx", source);
  std::vector<std::string> args{"src", "out"};
  args.insert(args.end(), options.begin(), options.end());
  Conversion conversion{run_parlax(dir, args), {}};
  if (file_exists(dir + "/out.pcx")) {
    conversion.target = read_file(dir + "/out.pcx");
  }
  // The path stays in made_dirs, which does no harm: removing a missing directory at exit is not
  // an error. If something above throws, the exit handler still removes it.
  std::filesystem::remove_all(dir);
  return conversion;
}

const std::vector<std::vector<std::string>> &equivalence_option_sets() {
  static const std::vector<std::vector<std::string>> sets = {
      {},
      {"-2"},
      {"-4"},
      {"-16"},
      {"-mono"},
      {"-grey"},
      {"-red"},
      {"-random"},
      {"-blue", "-nocompress"},
      {"-delta=15,10"},
      {"-reduce"},
      {"-reduce", "-16"},
      {"-reduce", "-2"},
      {"-ebene"},
      {"-ebene", "-4"},
  };
  return sets;
}

// The initialisers save the global pointers before the body replaces them. The buffers are
// installed after the resets, so they stand whatever the resets do to the pointers.
FreshSettings::FreshSettings()
    : target_buffer_(TARGET_BYTES / sizeof(int16_t)),
      delta_buffer_(DELTA_ENTRIES),
      saved_target_(target),
      saved_delta_(delta) {
  parlax3d_reset();
  pcx_reset();
  target = target_buffer_.data();
  delta = delta_buffer_.data();
}

// Members are destroyed after this body, so the globals no longer point into the buffers when
// these are freed. Nested objects must end in reverse order, or an outdated pointer would be put
// back.
FreshSettings::~FreshSettings() {
  parlax3d_reset();
  pcx_reset();
  target = saved_target_;
  delta = saved_delta_;
}
