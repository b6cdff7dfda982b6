// Damaged sources through the whole program, in this process: every
// truncation through the scan lines and every mutation of an examined byte
// ends with status 0, or 1 after a message, and leaves no temporary file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "3D_PCX.h"
#include "PARLAX3D.h"
#include "fixtures.h"

namespace {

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
