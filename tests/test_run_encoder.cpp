// Every version of the run encoder that this processor runs, against the
// plain one, on random lines and on the lines that stress a group of eight
// runs: all runs of 1, runs around the 63 of one count byte, values with the
// count bits, every length up to and past a chunk, and an open run carried in.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "3D_PCX.h"
#include "fixtures.h"
#include "run_encoder.h"

namespace {

using run_encoder::Version;

// The bytes that version writes for line, checked not to reach past the
// output slack.
Bytes encoded(Version version, const Bytes &line, unsigned carried) {
  constexpr uint8_t untouched = 0x5A;
  Bytes out(2 * line.size() + 4 * 1041 + 64, untouched);
  const uint8_t *end =
      run_encoder::encode_with(version, line.data(), static_cast<int>(line.size()), carried, out.data());
  const auto length = static_cast<size_t>(end - out.data());
  for (size_t k = length + run_encoder::OUTPUT_SLACK; k < out.size(); ++k) {
    EXPECT_EQ(out[k], untouched) << run_encoder::name(version) << " writes " << k - length << " bytes past the end";
  }
  return Bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(length));
}

// Lines of runs of the given lengths, the values cycling through values.
Bytes lines_of_runs(const std::vector<int> &lengths, const Bytes &values, size_t n) {
  Bytes line;
  for (size_t k = 0; line.size() < n; ++k) {
    line.insert(line.end(), static_cast<size_t>(lengths[k % lengths.size()]), values[k % values.size()]);
  }
  line.resize(n);
  return line;
}

// Runs of random lengths up to longest, of random values among a few or all.
Bytes random_line(std::mt19937 &random, size_t n) {
  const auto longest = static_cast<unsigned>(1 + random() % 80);
  const unsigned kinds = random() % 2 == 0 ? 3U : 256U;
  Bytes line;
  while (line.size() < n) {
    line.insert(line.end(), 1 + random() % longest, static_cast<uint8_t>(0xBE + random() % kinds));
  }
  line.resize(n);
  return line;
}

// The lengths around what the versions take at once: 16 and 64 bytes, a
// chunk of 1024, a group of 8 runs, and the longest lines.
const size_t LENGTHS[] = {1,   2,    3,    7,    8,    9,    15,   16,   17,   63,   64,   65,    127,  128,
                          129, 1023, 1024, 1025, 1026, 1031, 1032, 1033, 2048, 2049, 4000, 12399, 12400};

// Open runs carried in, also past 16 bits of run length.
const unsigned CARRIED[] = {0, 1, 62, 63, 64, 65000, 65535};

void expect_every_version_like_plain(const Bytes &line, const std::string &what) {
  for (const Version version : run_encoder::VERSIONS) {
    if (version == Version::plain || !run_encoder::supported(version)) {
      continue;
    }
    for (const unsigned carried : CARRIED) {
      ASSERT_EQ(encoded(version, line, carried), encoded(Version::plain, line, carried))
          << run_encoder::name(version) << ", " << what << ", " << line.size() << " bytes, carried " << carried;
    }
  }
}

TEST(RunEncoder, EveryVersionEncodesAdversarialLinesAsPlain) {
  const struct {
    const char *what;
    std::vector<int> lengths;
    Bytes values;
  } kinds[] = {
      {"all runs of 1", {1}, {0x00, 0x01}},
      {"single bytes with count bits", {1}, {0xBF, 0xC0, 0xFF, 0x3F}},
      {"runs of 63 and 64", {63, 64}, {0x10, 0xC7}},
      {"runs of 62 to 65 and 1", {62, 1, 63, 1, 64, 1, 65}, {0x20, 0x21, 0xC0}},
      {"one group of short runs, then a long one", {1, 2, 3, 1, 2, 3, 1, 2, 200}, {0x30, 0xD0, 0x31}},
      {"runs of 126 to 128 and 2", {126, 2, 127, 2, 128}, {0x40, 0xF0}},
      {"one long run", {20000}, {0xC1}},
  };
  for (const auto &kind : kinds) {
    for (const size_t n : LENGTHS) {
      expect_every_version_like_plain(lines_of_runs(kind.lengths, kind.values, n), kind.what);
    }
  }
}

TEST(RunEncoder, EveryVersionEncodesRandomLinesAsPlain) {
  std::mt19937 random(22);
  for (int trial = 0; trial < 300; ++trial) {
    const size_t n = trial < 40 ? static_cast<size_t>(trial + 1) : 1 + random() % 12400;
    expect_every_version_like_plain(random_line(random, n), "random line " + std::to_string(trial));
  }
}

// At start the codec runs the fastest version that the build and the
// processor run: a slower one would pass every other test.
TEST(RunEncoder, StartsWithTheFastestSupportedVersion) {
  Version fastest = Version::plain;
#if !defined(PARLAX3D_PORTABLE)
  for (const Version version : run_encoder::VERSIONS) {
    if (run_encoder::supported(version)) {
      fastest = version;
    }
  }
#endif
  EXPECT_EQ(run_encoder::chosen(), fastest) << run_encoder::name(run_encoder::chosen());
}

// Whichever version the codec runs, a line written after pcx_xputc left a run
// open gives the same bytes.
TEST(RunEncoder, CodecWritesTheSameLinesWithEveryVersion) {
  const Version before = run_encoder::chosen();
  std::mt19937 random(5);
  Bytes line = random_line(random, 3000);
  PcxPicture pic{};
  pic.header.nplanes = 1;
  pic.header.bytes_per_line = static_cast<int16_t>(line.size());
  uint8_t *rows[1] = {line.data()};
  pic.lines[0] = rows;
  std::vector<Bytes> written;
  for (const Version version : run_encoder::VERSIONS) {
    if (!run_encoder::choose(version)) {
      EXPECT_FALSE(run_encoder::supported(version));
      continue;
    }
    EXPECT_EQ(run_encoder::chosen(), version);
    FILE *out = tmpfile();
    for (int k = 0; k < 70; ++k) {
      ASSERT_EQ(pcx_xputc(line[0], out), PCX_OK);
    }
    ASSERT_EQ(pcx_write_line(&pic, out, 0), PCX_OK);
    written.push_back(stream_contents(out));
    fclose(out);
  }
  ASSERT_TRUE(run_encoder::choose(before));
  for (const Bytes &bytes : written) {
    EXPECT_EQ(bytes, written.front());
  }
}

}  // namespace
