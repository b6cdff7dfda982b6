// The inner loops over bytes that the codec (3D_PCX.cpp: runs, change masks,
// packing) and the synthesis (PARLAX3D.cpp: the byte rows' run ends and low
// bytes) share, each in a plain version that builds on every processor and,
// where the processor has SSE2, a vector version with the same contract. Both
// run the SSE2 versions when __SSE2__ is defined, unless PARLAX3D_PORTABLE
// asks for the plain ones; tests/test_kernels.cpp holds the two against each
// other.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pcx_kernels {

constexpr int WORD_BYTES = 8;        // bytes that the word scans take at once
constexpr int FILL_BYTES = 64;       // bytes that fill_run may write, whatever the run
constexpr int MAX_FILL_COPIES = 63;  // the longest run fill_run takes: one count byte's

// Returns the eight bytes at bytes as one word.
inline uint64_t load_word(const uint8_t *bytes) {
  uint64_t word;
  memcpy(&word, bytes, sizeof word);
  return word;
}

// Returns the index, in memory order, of the first non-zero byte of a non-zero word.
inline int first_set_byte(uint64_t word) {
  const int bit = std::endian::native == std::endian::little ? std::countr_zero(word) : std::countl_zero(word);
  return bit / 8;
}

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

// Writes n copies of v at out, n being at most MAX_FILL_COPIES; the vector
// version writes FILL_BYTES copies whatever n is, so that the length of a run
// costs no branch, and out must have room for FILL_BYTES.
inline void fill_run(uint8_t *out, int v, unsigned n) { memset(out, v, n); }

// Returns the first index after x, at most end, whose byte differs from
// bytes[x]; reads a word at a time, so up to 7 bytes past end, and the vector
// version up to 15.
inline int run_end(const uint8_t *bytes, int x, int end) {
  const uint64_t copies = uint64_t{bytes[x]} * 0x0101010101010101U;
  for (int at = x + 1; at < end; at += WORD_BYTES) {
    const uint64_t differs = load_word(bytes + at) ^ copies;
    if (differs != 0) {
      return std::min(at + first_set_byte(differs), end);
    }
  }
  return end;
}

// Writes the low bytes of from[0 .. n - 1] to to; the vector version reads
// and writes up to 15 entries past n.
inline void low_bytes(const int16_t *from, uint8_t *to, int n) {
  for (int i = 0; i < n; ++i) {
    to[i] = static_cast<uint8_t>(from[i] & 0xFF);
  }
}

// Packs 16 pixel bytes into two whole bytes of every plane: bit p of pixel i
// goes to bit 7 - i mod 8 of byte at + i div 8 of lines[p].
inline void pack_sixteen_bytes(int planes, const uint8_t *pixels, uint8_t *const *lines, int at) {
  constexpr uint64_t low_bits = 0x0101010101010101U;
  // Gathers bit 0 of byte i of a word into bit 63 - i.
  constexpr uint64_t gather = 0x8040201008040201U;
  for (int half = 0; half < 2; ++half) {
    uint64_t word = load_word(pixels + WORD_BYTES * half);
    if constexpr (std::endian::native == std::endian::big) {
      word = __builtin_bswap64(word);
    }
    for (int p = 0; p < planes; ++p) {
      lines[p][at + half] = static_cast<uint8_t>((((word >> p) & low_bits) * gather) >> 56);
    }
  }
}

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

inline void fill_run(uint8_t *out, int v, unsigned /*n*/) {
  const __m128i copies = _mm_set1_epi8(static_cast<char>(v));
  for (int k = 0; k < FILL_BYTES; k += 16) {
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + k), copies);
  }
}

inline int run_end(const uint8_t *bytes, int x, int end) {
  const __m128i copies = _mm_set1_epi8(static_cast<char>(bytes[x]));
  for (int at = x + 1; at < end; at += 16) {
    const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes + at));
    const auto same = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(here, copies)));
    if (same != 0xFFFFU) {
      return std::min(at + std::countr_zero(~same), end);
    }
  }
  return end;
}

inline void low_bytes(const int16_t *from, uint8_t *to, int n) {
  const __m128i low_byte = _mm_set1_epi16(0xFF);
  for (int i = 0; i < n; i += 16) {
    const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + i));
    const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + i + 8));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(to + i),
                     _mm_packus_epi16(_mm_and_si128(first, low_byte), _mm_and_si128(second, low_byte)));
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

// Bit p of each of the 16 bytes is moved to the top of its byte and the tops
// are gathered, first byte lowest, then put in the order of the plane line.
inline void pack_sixteen_bytes(int planes, const uint8_t *pixels, uint8_t *const *lines, int at) {
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(pixels));
  for (int p = 0; p < planes; ++p) {
    const auto tops = static_cast<unsigned>(_mm_movemask_epi8(_mm_sll_epi16(bytes, _mm_cvtsi32_si128(7 - p))));
    lines[p][at] = REVERSED_BITS[tops & 0xFFU];
    lines[p][at + 1] = REVERSED_BITS[tops >> 8];
  }
}

inline void pack_sixteen(int planes, const int16_t *row, uint8_t **cursors) {
  uint8_t pixels[16];
  low_bytes(row, pixels, 16);
  pack_sixteen_bytes(planes, pixels, cursors, 0);
  for (int p = 0; p < planes; ++p) {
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
