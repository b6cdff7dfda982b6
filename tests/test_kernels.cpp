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
  // kinds is 1 to 4 and sets how often the filler 0xC3 appears: with 1 each byte is random and
  // runs are rare, with 4 about three bytes in four are 0xC3 and long runs form.
  const unsigned kinds = 1 + random() % 4;
  for (uint8_t &b : bytes) {
    b = static_cast<uint8_t>(random() % kinds == 0 ? random() & 0xFF : 0xC3);
  }
  return bytes;
}

TEST(Kernels, ChangeMaskOfEveryLength) {
  // The fixed seed makes each run draw the same bytes, so the trial number in a failure message is
  // enough to reproduce it.
  std::mt19937 random(1);
  for (int trial = 0; trial < 2000; ++trial) {
    // 66 bytes leave one byte before the start at offset 1 and one after the longest length, 64,
    // so a look at either neighbour stays inside the buffer.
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
    // Eight guard bytes follow the FILL_BYTES that a fill may touch. What lies between n and
    // FILL_BYTES is scratch space and is not compared.
    Bytes vector(pcx_kernels::FILL_BYTES + 8, 0x5A);
    Bytes plain(pcx_kernels::FILL_BYTES + 8, 0x5A);
    pcx_kernels::sse2::fill_run(vector.data(), v, n);
    pcx_kernels::plain::fill_run(plain.data(), v, n);
    EXPECT_EQ(Bytes(vector.begin(), vector.begin() + n), Bytes(plain.begin(), plain.begin() + n)) << n;
    // Checking the plain result against n copies of v keeps the two versions from agreeing on a
    // wrong fill. For n = 0 both sides are empty and only the guard check below has anything to
    // test.
    EXPECT_EQ(Bytes(plain.begin(), plain.begin() + n), Bytes(n, static_cast<uint8_t>(v))) << n;
    EXPECT_EQ(Bytes(vector.begin() + pcx_kernels::FILL_BYTES, vector.end()), Bytes(8, 0x5A)) << n << ": past the slack";
  }
}

TEST(Kernels, RunEndOfRandomRows) {
  std::mt19937 random(4);
  for (int trial = 0; trial < 2000; ++trial) {
    // Rows end at 100 at the latest; the 16 extra bytes keep a full vector load that begins before
    // the end inside the buffer.
    const Bytes bytes = random_bytes(random, 100 + 16);
    const int x = static_cast<int>(random() % 90);
    // The range is never empty and never passes 100: for x = 89 the remainder is 0 to 10, so end
    // is 90 to 100.
    const int end = x + 1 + static_cast<int>(random() % (100 - x));
    ASSERT_EQ(pcx_kernels::sse2::run_end(bytes.data(), x, end), pcx_kernels::plain::run_end(bytes.data(), x, end))
        << "trial " << trial << ", from " << x << " to " << end;
  }
}

TEST(Kernels, LowBytesOfSixteenBitValues) {
  std::mt19937 random(5);
  for (int n = 1; n <= 40; ++n) {
    std::vector<int16_t> values(static_cast<size_t>(n) + 16);
    for (int16_t &v : values) {
      // The full signed range tells truncation from saturation: 300 must become 44, where a
      // saturating pack would give 255.
      v = static_cast<int16_t>(static_cast<int>(random() % 65536) - 32768);
    }
    Bytes vector(static_cast<size_t>(n) + 16, 0xEE);
    Bytes plain(static_cast<size_t>(n) + 16, 0xEE);
    pcx_kernels::sse2::low_bytes(values.data(), vector.data(), n);
    pcx_kernels::plain::low_bytes(values.data(), plain.data(), n);
    EXPECT_EQ(Bytes(vector.begin(), vector.begin() + n), Bytes(plain.begin(), plain.begin() + n)) << n;
    // Whole blocks of 16 overshoot most when n is one past a multiple of 16: n = 17 writes 32
    // bytes, up to index n + 14, so index n + 15 must keep its filler.
    EXPECT_EQ(vector[static_cast<size_t>(n) + 15], 0xEE) << n << ": past the slack";
  }
}

TEST(Kernels, PackSixteenPixelBytesIntoEveryPlaneCount) {
  std::mt19937 random(6);
  for (int trial = 0; trial < 2000; ++trial) {
    uint8_t pixels[16];
    for (uint8_t &v : pixels) {
      // About a third of the draws can exceed 15, setting bits above the four planes, which must
      // not leak into the packed lines.
      v = static_cast<uint8_t>(random() % 3 == 0 ? random() % 256 : random() % 16);
    }
    int16_t row[16];
    std::copy(pixels, pixels + 16, row);
    for (int planes = 1; planes <= 4; ++planes) {
      // Both against the bit-by-bit packing of the same pixels as 16-bit values.
      std::vector<Bytes> vector_lines(4, Bytes(4, 0xEE));
      std::vector<Bytes> plain_lines(4, Bytes(4, 0xEE));
      std::vector<Bytes> want_lines(4, Bytes(4, 0xEE));
      uint8_t *vector_starts[4];
      uint8_t *plain_starts[4];
      uint8_t *want_cursors[4];
      for (int p = 0; p < 4; ++p) {
        vector_starts[p] = vector_lines[static_cast<size_t>(p)].data();
        plain_starts[p] = plain_lines[static_cast<size_t>(p)].data();
        // pack_sixteen takes cursors already at the place to write, while pack_sixteen_bytes takes
        // line starts and an offset, so the 1 is added here.
        want_cursors[p] = want_lines[static_cast<size_t>(p)].data() + 1;
      }
      pcx_kernels::sse2::pack_sixteen_bytes(planes, pixels, vector_starts, 1);
      pcx_kernels::plain::pack_sixteen_bytes(planes, pixels, plain_starts, 1);
      pcx_kernels::plain::pack_sixteen(planes, row, want_cursors);
      // Whole lines are compared, unused planes included, so a stray write beside the two packed
      // bytes or into a plane past the count shows up as a difference.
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
        // Cursors are set up anew for each plane count because pack_sixteen moves them.
        vector_cursors[p] = vector_lines[static_cast<size_t>(p)].data() + 1;
        plain_cursors[p] = plain_lines[static_cast<size_t>(p)].data() + 1;
      }
      pcx_kernels::sse2::pack_sixteen(planes, row, vector_cursors);
      pcx_kernels::plain::pack_sixteen(planes, row, plain_cursors);
      ASSERT_EQ(vector_lines, plain_lines) << "trial " << trial << ", " << planes << " planes";
      for (int p = 0; p < planes; ++p) {
        // Sixteen pixels at one bit each fill two bytes per plane, so a cursor that began at 1
        // ends at 3.
        EXPECT_EQ(vector_cursors[p], vector_lines[static_cast<size_t>(p)].data() + 3);
        EXPECT_EQ(plain_cursors[p], plain_lines[static_cast<size_t>(p)].data() + 3);
      }
    }
  }
}

#endif

}  // namespace
