// The SSE2 loops of the codec and the synthesis against their plain twins on random inputs,
// where both are built.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "fixtures.h"
#include "pcx_kernels.h"

namespace {

#if defined(__SSE2__)

// Bytes drawn from a few values, so that equal neighbours are common.
Bytes random_bytes(std::mt19937 &random, size_t n) {
  Bytes bytes(n);
  const unsigned kinds = 1 + random() % 4;
  for (uint8_t &b : bytes) {
    b = static_cast<uint8_t>(random() % kinds == 0 ? random() & 0xFF : 0xC3);
  }
  return bytes;
}

TEST(Kernels, ChangeMaskOfEveryLength) {
  std::mt19937 random(1);
  for (int trial = 0; trial < 2000; ++trial) {
    const Bytes bytes = random_bytes(random, 66);
    for (const int length : {1, 2, 15, 16, 17, 63, 64}) {
      const uint8_t *p = bytes.data() + 1;
      ASSERT_EQ(pcx_kernels::sse2::change_mask(p, length), pcx_kernels::plain::change_mask(p, length))
          << "trial " << trial << ", length " << length;
    }
  }
}

TEST(Kernels, FillRunWritesTheRunAndStaysWithinItsSlack) {
  std::mt19937 random(2);
  for (unsigned n = 0; n <= pcx_kernels::MAX_FILL_COPIES; ++n) {
    const int v = static_cast<int>(random() & 0xFF);
    Bytes vector(pcx_kernels::FILL_BYTES + 8, 0x5A);
    Bytes plain(pcx_kernels::FILL_BYTES + 8, 0x5A);
    pcx_kernels::sse2::fill_run(vector.data(), v, n);
    pcx_kernels::plain::fill_run(plain.data(), v, n);
    EXPECT_EQ(Bytes(vector.begin(), vector.begin() + n), Bytes(plain.begin(), plain.begin() + n)) << n;
    EXPECT_EQ(Bytes(plain.begin(), plain.begin() + n), Bytes(n, static_cast<uint8_t>(v))) << n;
    EXPECT_EQ(Bytes(vector.begin() + pcx_kernels::FILL_BYTES, vector.end()), Bytes(8, 0x5A)) << n << ": past the slack";
  }
}

TEST(Kernels, RunEndOfRandomRows) {
  std::mt19937 random(4);
  for (int trial = 0; trial < 2000; ++trial) {
    const Bytes bytes = random_bytes(random, 100 + 16);
    const int x = static_cast<int>(random() % 90);
    const int end = x + 1 + static_cast<int>(random() % (100 - x));
    ASSERT_EQ(pcx_kernels::sse2::run_end(bytes.data(), x, end), pcx_kernels::plain::run_end(bytes.data(), x, end))
        << "trial " << trial << ", from " << x << " to " << end;
  }
}

// Rows of few runs and of a run per byte (64 starts in a block), of lengths
// around the 64 bytes a block takes and up to the longest plane line.
TEST(Kernels, RunStartsOfRows) {
  std::mt19937 random(7);
  for (const int n : {1, 2, 63, 64, 65, 66, 129, 4000, 32767}) {
    Bytes every_byte(static_cast<size_t>(n));
    for (int k = 0; k < n; ++k) {
      every_byte[static_cast<size_t>(k)] = static_cast<uint8_t>(k);
    }
    for (const Bytes &row : {random_bytes(random, static_cast<size_t>(n)), every_byte}) {
      std::vector<int16_t> vector(static_cast<size_t>(n) + 8, -1);
      std::vector<int16_t> plain(static_cast<size_t>(n) + 8, -1);
      const int32_t vector_count = pcx_kernels::sse2::list_run_starts(row.data(), n, vector.data());
      const int32_t plain_count = pcx_kernels::plain::list_run_starts(row.data(), n, plain.data());
      ASSERT_EQ(vector_count, plain_count) << n;
      vector.resize(static_cast<size_t>(vector_count));
      plain.resize(static_cast<size_t>(plain_count));
      EXPECT_EQ(vector, plain) << n;
    }
    std::vector<int16_t> starts(static_cast<size_t>(n) + 8);
    EXPECT_EQ(pcx_kernels::plain::list_run_starts(every_byte.data(), n, starts.data()), n);
    EXPECT_EQ(starts[static_cast<size_t>(n) - 1], n - 1);
  }
}

TEST(Kernels, LowBytesOfSixteenBitValues) {
  std::mt19937 random(5);
  for (int n = 1; n <= 40; ++n) {
    std::vector<int16_t> values(static_cast<size_t>(n) + 16);
    for (int16_t &v : values) {
      v = static_cast<int16_t>(static_cast<int>(random() % 65536) - 32768);
    }
    Bytes vector(static_cast<size_t>(n) + 16, 0xEE);
    Bytes plain(static_cast<size_t>(n) + 16, 0xEE);
    pcx_kernels::sse2::low_bytes(values.data(), vector.data(), n);
    pcx_kernels::plain::low_bytes(values.data(), plain.data(), n);
    EXPECT_EQ(Bytes(vector.begin(), vector.begin() + n), Bytes(plain.begin(), plain.begin() + n)) << n;
    EXPECT_EQ(vector[static_cast<size_t>(n) + 15], 0xEE) << n << ": past the slack";
  }
}

// Every sum of three bytes, and lengths around the 16 bytes taken at once.
TEST(Kernels, AverageOfThreePlanes) {
  Bytes red, green, blue;
  for (int r = 0; r < 256; r += 5) {
    for (int g = 0; g < 256; g += 3) {
      for (int b : {0, 1, 2, 127, 253, 254, 255}) {
        red.push_back(static_cast<uint8_t>(r));
        green.push_back(static_cast<uint8_t>(g));
        blue.push_back(static_cast<uint8_t>(b));
      }
    }
  }
  for (const size_t n : {size_t{1}, size_t{15}, size_t{16}, size_t{17}, red.size() - 16}) {
    Bytes vector(n + 16, 0xEE);
    Bytes plain(n + 16, 0xEE);
    pcx_kernels::sse2::average_planes(red.data(), green.data(), blue.data(), vector.data(), static_cast<int>(n));
    pcx_kernels::plain::average_planes(red.data(), green.data(), blue.data(), plain.data(), static_cast<int>(n));
    EXPECT_EQ(Bytes(vector.begin(), vector.begin() + static_cast<std::ptrdiff_t>(n)),
              Bytes(plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(n)))
        << n;
    EXPECT_EQ(plain[n - 1], (red[n - 1] + green[n - 1] + blue[n - 1]) / 3) << n;
  }
}

// One to three groups of 16 pixel bytes, both versions against the
// bit-by-bit packing of the same pixels as 16-bit values, group by group.
TEST(Kernels, PackPixelBytesIntoEveryPlaneCount) {
  std::mt19937 random(6);
  for (int trial = 0; trial < 2000; ++trial) {
    const int blocks = 1 + trial % 3;
    Bytes pixels(static_cast<size_t>(16 * blocks));
    for (uint8_t &v : pixels) {
      v = static_cast<uint8_t>(random() % 3 == 0 ? random() % 256 : random() % 16);
    }
    const std::vector<int16_t> row(pixels.begin(), pixels.end());
    const size_t line_bytes = static_cast<size_t>(2 * blocks + 2);
    for (int planes = 1; planes <= 4; ++planes) {
      std::vector<Bytes> vector_lines(4, Bytes(line_bytes, 0xEE));
      std::vector<Bytes> plain_lines(4, Bytes(line_bytes, 0xEE));
      std::vector<Bytes> want_lines(4, Bytes(line_bytes, 0xEE));
      uint8_t *vector_starts[4];
      uint8_t *plain_starts[4];
      uint8_t *want_cursors[4];
      for (int p = 0; p < 4; ++p) {
        vector_starts[p] = vector_lines[static_cast<size_t>(p)].data() + 1;
        plain_starts[p] = plain_lines[static_cast<size_t>(p)].data() + 1;
        want_cursors[p] = want_lines[static_cast<size_t>(p)].data() + 1;
      }
      pcx_kernels::sse2::pack_byte_blocks(planes, pixels.data(), blocks, vector_starts);
      pcx_kernels::plain::pack_byte_blocks(planes, pixels.data(), blocks, plain_starts);
      for (int b = 0; b < blocks; ++b) {
        pcx_kernels::plain::pack_sixteen(planes, row.data() + 16 * b, want_cursors);
      }
      ASSERT_EQ(vector_lines, want_lines) << "trial " << trial << ", " << planes << " planes";
      ASSERT_EQ(plain_lines, want_lines) << "trial " << trial << ", " << planes << " planes";
    }
  }
}

TEST(Kernels, PackSixteenPixelsIntoEveryPlaneCount) {
  std::mt19937 random(3);
  for (int trial = 0; trial < 2000; ++trial) {
    int16_t row[16];
    for (int16_t &v : row) {
      v = static_cast<int16_t>(random() % 3 == 0 ? static_cast<int>(random() % 65536) - 32768
                                                 : static_cast<int>(random() % 16));
    }
    for (int planes = 1; planes <= 4; ++planes) {
      std::vector<Bytes> vector_lines(4, Bytes(4, 0xEE));
      std::vector<Bytes> plain_lines(4, Bytes(4, 0xEE));
      uint8_t *vector_cursors[4];
      uint8_t *plain_cursors[4];
      for (int p = 0; p < 4; ++p) {
        vector_cursors[p] = vector_lines[static_cast<size_t>(p)].data() + 1;
        plain_cursors[p] = plain_lines[static_cast<size_t>(p)].data() + 1;
      }
      pcx_kernels::sse2::pack_sixteen(planes, row, vector_cursors);
      pcx_kernels::plain::pack_sixteen(planes, row, plain_cursors);
      ASSERT_EQ(vector_lines, plain_lines) << "trial " << trial << ", " << planes << " planes";
      for (int p = 0; p < planes; ++p) {
        EXPECT_EQ(vector_cursors[p], vector_lines[static_cast<size_t>(p)].data() + 3);
        EXPECT_EQ(plain_cursors[p], plain_lines[static_cast<size_t>(p)].data() + 3);
      }
    }
  }
}

#endif

}  // namespace
