// The inner loops over bytes that the codec (3D_PCX.cpp: runs, change masks,
// packing) and the synthesis (PARLAX3D.cpp: the byte rows' run ends and low
// bytes) share, each in a plain version that builds on every processor and,
// where the processor has SSE2, a vector version with the same contract. Both
// run the SSE2 versions when __SSE2__ is defined, unless PARLAX3D_PORTABLE
// asks for the plain ones; tests/test_kernels.cpp holds the two against each
// other.
#pragma once

#include <algorithm>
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

// Writes the sum of red[i], green[i] and blue[i] divided by 3, truncated,
// to indexes[i] for i below n; indexes may be one of the three. The vector
// version reads and writes up to 15 bytes past n.
inline void average_planes(const uint8_t *red, const uint8_t *green, const uint8_t *blue, uint8_t *indexes, int n) {
  for (int i = 0; i < n; ++i) {
    indexes[i] = static_cast<uint8_t>((red[i] + green[i] + blue[i]) / 3);
  }
}

// Writes where each run of equal bytes of bytes[0 .. n - 1] starts to
// starts, rising from 0, and returns their number; n is 1 to 32767.
inline int32_t list_run_starts(const uint8_t *bytes, int n, int16_t *starts) {
  int32_t count = 0;
  starts[count++] = 0;
  for (int k = 1; k < n; ++k) {
    if (bytes[k] != bytes[k - 1]) {
      starts[count++] = static_cast<int16_t>(k);
    }
  }
  return count;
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

// Packs blocks groups of 16 pixel bytes as pack_sixteen_bytes does, group b
// into bytes 2 * b and 2 * b + 1 of every plane line.
inline void pack_byte_blocks(int planes, const uint8_t *pixels, int blocks, uint8_t *const *lines) {
  for (int b = 0; b < blocks; ++b) {
    pack_sixteen_bytes(planes, pixels + 16 * b, lines, 2 * b);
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

// The starts in a block of 64 bytes are the set bits of its change mask.
inline int32_t list_run_starts(const uint8_t *bytes, int n, int16_t *starts) {
  int32_t count = 0;
  starts[count++] = 0;
  for (int base = 1; base < n; base += 64) {
    for (uint64_t mask = change_mask(bytes + base, std::min(64, n - base)); mask != 0; mask &= mask - 1) {
      starts[count++] = static_cast<int16_t>(base + std::countr_zero(mask));
    }
  }
  return count;
}

// A sum of three bytes (at most 765) times THIRD, the high 16 bits taken, is
// the sum divided by 3, truncated.
constexpr int THIRD = 21846;

inline void average_planes(const uint8_t *red, const uint8_t *green, const uint8_t *blue, uint8_t *indexes, int n) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i third = _mm_set1_epi16(THIRD);
  for (int i = 0; i < n; i += 16) {
    const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i *>(red + i));
    const __m128i g = _mm_loadu_si128(reinterpret_cast<const __m128i *>(green + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(blue + i));
    const __m128i low = _mm_add_epi16(_mm_add_epi16(_mm_unpacklo_epi8(r, zero), _mm_unpacklo_epi8(g, zero)),
                                      _mm_unpacklo_epi8(b, zero));
    const __m128i high = _mm_add_epi16(_mm_add_epi16(_mm_unpackhi_epi8(r, zero), _mm_unpackhi_epi8(g, zero)),
                                       _mm_unpackhi_epi8(b, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(indexes + i),
                     _mm_packus_epi16(_mm_mulhi_epu16(low, third), _mm_mulhi_epu16(high, third)));
  }
}

// The pixels of each group of eight are put in reverse order, so that bit p
// of each moved to the top of its byte gathers, first byte lowest, in the
// order of the plane line, and both plane bytes go out as one little-endian
// word. One instance per plane count keeps the plane lines in registers.
template <int planes>
inline void pack_blocks(const uint8_t *pixels, int blocks, uint8_t *const *lines) {
  uint8_t *line[planes];
  std::copy(lines, lines + planes, line);
  for (int b = 0; b < blocks; ++b) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(pixels + 16 * b));
    const __m128i swapped = _mm_or_si128(_mm_slli_epi16(bytes, 8), _mm_srli_epi16(bytes, 8));
    const __m128i reversed = _mm_shufflehi_epi16(_mm_shufflelo_epi16(swapped, 0x1B), 0x1B);
    for (int p = 0; p < planes; ++p) {
      const auto tops = static_cast<uint16_t>(_mm_movemask_epi8(_mm_sll_epi16(reversed, _mm_cvtsi32_si128(7 - p))));
      memcpy(line[p] + 2 * b, &tops, sizeof tops);
    }
  }
}

// planes is 1 to 4.
inline void pack_byte_blocks(int planes, const uint8_t *pixels, int blocks, uint8_t *const *lines) {
  switch (planes) {
    case 1: pack_blocks<1>(pixels, blocks, lines); return;
    case 2: pack_blocks<2>(pixels, blocks, lines); return;
    case 3: pack_blocks<3>(pixels, blocks, lines); return;
    default: pack_blocks<4>(pixels, blocks, lines); return;
  }
}

inline void pack_sixteen(int planes, const int16_t *row, uint8_t **cursors) {
  uint8_t pixels[16];
  low_bytes(row, pixels, 16);
  pack_byte_blocks(planes, pixels, 1, cursors);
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
