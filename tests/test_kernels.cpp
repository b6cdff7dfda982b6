// The SSE2 loops of the codec against their plain twins on random inputs,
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
  for (unsigned n = 0; n <= 70; ++n) {
    const int v = static_cast<int>(random() & 0xFF);
    Bytes vector(n + 15 + 8, 0x5A);
    Bytes plain(n + 15 + 8, 0x5A);
    pcx_kernels::sse2::fill_run(vector.data(), v, n);
    pcx_kernels::plain::fill_run(plain.data(), v, n);
    EXPECT_EQ(Bytes(vector.begin(), vector.begin() + n), Bytes(plain.begin(), plain.begin() + n)) << n;
    EXPECT_EQ(Bytes(vector.begin() + n + 15, vector.end()), Bytes(8, 0x5A)) << n << ": past the slack";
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
