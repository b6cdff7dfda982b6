// The codec's inner loops over bytes, each in a plain version that builds on
// every processor and, where the processor has SSE2, a vector version with
// the same contract. The codec runs the SSE2 versions when __SSE2__ is
// defined, unless PARLAX3D_PORTABLE asks for the plain ones; the tests hold
// the two against each other.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pcx_kernels {

namespace plain {

// Returns a mask whose bit k is set where p[k] differs from the byte before
// it, for k below length (1 to 64); reads p[-1] to p[length - 1].
inline uint64_t change_mask(const uint8_t *p, int length) {
  uint64_t mask = 0;
  for (int k = 0; k < length; ++k) {
    mask |= uint64_t{p[k] != p[k - 1]} << k;
  }
  return mask;
}

// Writes n copies of v at out; the vector version may write up to 15 bytes
// past them, so out must have room for n + 15.
inline void fill_run(uint8_t *out, int v, unsigned n) { memset(out, v, n); }

// Packs the low bytes of 16 pixels into two whole bytes of every plane: bit p
// of pixel i goes to bit 7 - i mod 8 of byte i div 8 at cursors[p], and each
// cursor moves on by two bytes.
inline void pack_sixteen(int planes, const int16_t *row, uint8_t **cursors) {
  for (int p = 0; p < planes; ++p) {
    uint8_t bytes[2] = {0, 0};
    for (int i = 0; i < 16; ++i) {
      const unsigned bit = (static_cast<unsigned>(row[i]) & 0xFFU) >> p & 1U;
      bytes[i / 8] = static_cast<uint8_t>(bytes[i / 8] | bit << (7 - i % 8));
    }
    cursors[p][0] = bytes[0];
    cursors[p][1] = bytes[1];
    cursors[p] += 2;
  }
}

}  // namespace plain

#if defined(__SSE2__)
namespace sse2 {

inline uint64_t change_mask(const uint8_t *p, int length) {
  if (length < 64) {
    return plain::change_mask(p, length);
  }
  uint64_t same = 0;
  for (int k = 0; k < 64; k += 16) {
    const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + k));
    const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + k - 1));
    same |= uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(here, before)))} << k;
  }
  return ~same;
}

inline void fill_run(uint8_t *out, int v, unsigned n) {
  const __m128i copies = _mm_set1_epi8(static_cast<char>(v));
  for (unsigned k = 0; k < n; k += 16) {
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + k), copies);
  }
}

// Byte i with its bits in reverse order.
inline constexpr std::array<uint8_t, 256> REVERSED_BITS = [] {
  std::array<uint8_t, 256> table{};
  for (unsigned i = 0; i < 256; ++i) {
    unsigned reversed = 0;
    for (unsigned bit = 0; bit < 8; ++bit) {
      reversed |= ((i >> bit) & 1U) << (7 - bit);
    }
    table[i] = static_cast<uint8_t>(reversed);
  }
  return table;
}();

// Bit p of each pixel's low byte is moved to the top of its byte and the tops
// are gathered, first pixel lowest, then put in the order of the plane line.
inline void pack_sixteen(int planes, const int16_t *row, uint8_t **cursors) {
  const __m128i low_byte = _mm_set1_epi16(0xFF);
  const __m128i first = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(row)), low_byte);
  const __m128i second = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(row + 8)), low_byte);
  const __m128i bytes = _mm_packus_epi16(first, second);
  for (int p = 0; p < planes; ++p) {
    const auto tops = static_cast<unsigned>(_mm_movemask_epi8(_mm_sll_epi16(bytes, _mm_cvtsi32_si128(7 - p))));
    cursors[p][0] = REVERSED_BITS[tops & 0xFFU];
    cursors[p][1] = REVERSED_BITS[tops >> 8];
    cursors[p] += 2;
  }
}

}  // namespace sse2
#endif

#if defined(__SSE2__) && !defined(PARLAX3D_PORTABLE)
namespace chosen = sse2;
#else
namespace chosen = plain;
#endif

}  // namespace pcx_kernels
