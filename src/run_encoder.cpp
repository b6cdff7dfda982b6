// Run-length coding of plane lines in the versions of run_encoder.h, and the
// choice among them.
//
// Sections, in order: the emission of one run, which every version shares;
// one run at a time (plain, sse2); eight runs at a time (ssse3, avx2): the
// run ends of a chunk listed first, then emitted in groups; the choice.
//
// State: the run list of the chunk in progress (run_ends), written before it
// is read; the version that encode runs, the fastest supported at start and
// then the one choose set. Nothing resets it: pcx_reset leaves the choice.
#include "run_encoder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "pcx_format.h"
#include "pcx_kernels.h"

#if defined(__x86_64__) && defined(__GNUC__)
#define PARLAX3D_GROUPED_RUNS 1
#include <immintrin.h>
#endif

namespace run_encoder {

uint8_t *put_long_run(uint8_t *out, unsigned v, unsigned n) {
  n &= 0xFFFFU;
  if (n > 1 || (v & PCX_RUN_FLAG) == PCX_RUN_FLAG) {
    while (n > PCX_MAX_RUN) {
      *out++ = static_cast<uint8_t>(PCX_RUN_FLAG | PCX_MAX_RUN);
      *out++ = static_cast<uint8_t>(v);
      n -= PCX_MAX_RUN;
    }
    *out++ = static_cast<uint8_t>(PCX_RUN_FLAG | n);
  }
  *out++ = static_cast<uint8_t>(v);
  return out;
}

namespace {

// put_long_run without branches for the common runs of 1 to 63 copies; it
// may write one byte past the end it returns. Whether a run is a single data
// byte is a coin toss in a stereogram, so the lead byte is chosen by a
// conditional move, and the next run's place depends on nothing that is
// loaded.
inline uint8_t *put_run(uint8_t *out, unsigned v, unsigned n) {
  if (n - 1 >= PCX_MAX_RUN) [[unlikely]] {
    return put_long_run(out, v, n);
  }
  const unsigned literal = static_cast<unsigned>(n == 1) & static_cast<unsigned>(v < PCX_RUN_FLAG);
  const unsigned count_byte = PCX_RUN_FLAG | n;
  out[0] = static_cast<uint8_t>(literal != 0 ? v : count_byte);
  out[1] = static_cast<uint8_t>(v);
  return out + 2 - literal;
}

// ---- One run at a time -------------------------------------------------------

// A run is written with its last byte, which is its value, and the carried
// count moves the first run's start before the line.
template <uint64_t (*change_mask)(const uint8_t *, int)>
uint8_t *encode_run_by_run(const uint8_t *line, int n, unsigned carried, uint8_t *out) {
  int start = -static_cast<int>(carried);
  for (int base = 1; base < n; base += 64) {
    uint64_t mask = change_mask(line + base, std::min(64, n - base));
    while (mask != 0) {
      const int end = base + std::countr_zero(mask);
      mask &= mask - 1;
      out = put_run(out, line[end - 1], static_cast<unsigned>(end - start));
      start = end;
    }
  }
  return put_run(out, line[n - 1], static_cast<unsigned>(n - start));
}

uint8_t *encode_plain(const uint8_t *line, int n, unsigned carried, uint8_t *out) {
  return encode_run_by_run<pcx_kernels::plain::change_mask>(line, n, carried, out);
}

#if defined(PARLAX3D_GROUPED_RUNS)

uint8_t *encode_sse2(const uint8_t *line, int n, unsigned carried, uint8_t *out) {
  return encode_run_by_run<pcx_kernels::sse2::change_mask>(line, n, carried, out);
}

// ---- Eight runs at a time ----------------------------------------------------

#define GROUPED_TARGET __attribute__((target("ssse3,sse4.1,popcnt")))
// The steps of the grouped versions, inlined into each so that each is built for its own processors.
#define GROUPED_STEP __attribute__((target("ssse3,sse4.1,popcnt"), always_inline))
#define AVX2_TARGET __attribute__((target("avx2,bmi,popcnt")))
#define AVX2_STEP __attribute__((target("avx2,bmi,popcnt"), always_inline))

// Runs emitted at once, and line bytes whose run ends are listed before the
// listed runs are emitted.
constexpr int GROUP_RUNS = 8;
constexpr int CHUNK_BYTES = 1024;

// The run list of a chunk: run_ends[k] is where run k ends (one past its
// last byte, which is its value), 16-bit, and run_ends[0] where the first
// listed run starts. Up to GROUP_RUNS - 1 runs left from the chunk before,
// the chunk's runs, the line's last run, and the entries that the listing
// writes past the last run.
constexpr int RUN_LIST_SLOTS = CHUNK_BYTES + 3 * GROUP_RUNS;
uint16_t run_ends[RUN_LIST_SLOTS];

// For each set of runs among eight whose count bytes are dropped (bit j: run
// j is a single data byte below the run flag), the shuffle that keeps the
// other bytes of the interleaved count and value bytes, in order.
constexpr std::array<std::array<uint8_t, 16>, 256> SQUEEZE = [] {
  std::array<std::array<uint8_t, 16>, 256> table{};
  for (unsigned dropped = 0; dropped < 256; ++dropped) {
    std::array<uint8_t, 16> &kept = table[dropped];
    kept.fill(0x80);
    unsigned at = 0;
    for (unsigned j = 0; j < GROUP_RUNS; ++j) {
      if ((dropped >> j & 1U) == 0) {
        kept[at++] = static_cast<uint8_t>(2 * j);
      }
      kept[at++] = static_cast<uint8_t>(2 * j + 1);
    }
  }
  return table;
}();

// Lists the runs that end in the block of 64 bytes at base, whose change
// mask is mask, after count listed runs; returns the new count. The ends are
// written eight at a time, whatever their number, so that a block of up to
// eight runs costs no branch; a block of more than 24, as the noise of -sym
// gives, is listed eight mask bits at a time (with fewer runs that costs
// more than it saves).
// For each byte of a change mask, the positions of its set bits, lowest
// first, one to a byte.
constexpr std::array<uint64_t, 256> BIT_POSITIONS = [] {
  std::array<uint64_t, 256> table{};
  for (unsigned bits = 0; bits < 256; ++bits) {
    int at = 0;
    for (unsigned k = 0; k < 8; ++k) {
      if ((bits >> k & 1U) != 0) {
        table[bits] |= uint64_t{k} << (8 * at++);
      }
    }
  }
  return table;
}();

// Lists the ends of a block of many runs eight mask bits at a time: their
// positions come from BIT_POSITIONS, widened to 16 bits and written eight at
// a time, however many of them there are.
__attribute__((always_inline)) inline void list_many_ends(uint64_t mask, int base, uint16_t *slot) {
  for (int k = 0; k < 64; k += 8, mask >>= 8) {
    const unsigned bits = mask & 0xFFU;
    const __m128i positions =
        _mm_unpacklo_epi8(_mm_cvtsi64_si128(static_cast<long long>(BIT_POSITIONS[bits])), _mm_setzero_si128());
    _mm_storeu_si128(reinterpret_cast<__m128i *>(slot),
                     _mm_add_epi16(positions, _mm_set1_epi16(static_cast<int16_t>(base + k))));
    slot += std::popcount(bits);
  }
}

__attribute__((always_inline)) inline int list_block_ends(uint64_t mask, int base, int count) {
  const int found = std::popcount(mask);
  uint16_t *slot = run_ends + count + 1;
  if (found > 3 * GROUP_RUNS) {
    list_many_ends(mask, base, slot);
    return count + found;
  }
  for (int j = 0; j < found; j += GROUP_RUNS) {
    for (int k = 0; k < GROUP_RUNS; ++k) {
      slot[j + k] = static_cast<uint16_t>(base + std::countr_zero(mask));
      mask &= mask - 1;
    }
  }
  return count + found;
}

// Lists the runs that end in line[from .. to - 1], after count listed runs;
// returns the new count. A run ends at k where line[k] differs from line[k -
// 1].
using RunLister = int (*)(const uint8_t *line, int from, int to, int count);

GROUPED_TARGET int list_run_ends_sse2(const uint8_t *line, int from, int to, int count) {
  for (int base = from; base < to; base += 64) {
    count = list_block_ends(pcx_kernels::sse2::change_mask(line + base, std::min(64, to - base)), base, count);
  }
  return count;
}

// pcx_kernels' change_mask, 32 bytes at a time.
AVX2_STEP inline uint64_t avx2_change_mask(const uint8_t *p, int length) {
  if (length < 64) {
    return pcx_kernels::plain::change_mask(p, length);
  }
  uint64_t same = 0;
  for (int k = 0; k < 64; k += 32) {
    const __m256i here = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + k));
    const __m256i before = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + k - 1));
    same |= uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(here, before)))} << k;
  }
  return ~same;
}

AVX2_TARGET int list_run_ends_avx2(const uint8_t *line, int from, int to, int count) {
  for (int base = from; base < to; base += 64) {
    count = list_block_ends(avx2_change_mask(line + base, std::min(64, to - base)), base, count);
  }
  return count;
}

// The value of listed run k: the byte before its end.
inline unsigned run_value(const uint8_t *line, int k) { return line[run_ends[k] - 1]; }

// Returns the values of the listed runs first + 1 to first + 8, whose ends
// are the lanes of ends, in the low eight bytes. Where they lie in sixteen
// bytes of the line, as in noise, one byte shuffle picks them out; else
// they are gathered one by one.
GROUPED_STEP inline __m128i group_values(const uint8_t *line, int n, int first, __m128i ends) {
  constexpr int WINDOW = 16;
  const int first_value = run_ends[first + 1] - 1;
  if (run_ends[first + GROUP_RUNS] - run_ends[first + 1] < WINDOW && first_value + WINDOW <= n) {
    const __m128i window = _mm_loadu_si128(reinterpret_cast<const __m128i *>(line + first_value));
    const __m128i at = _mm_sub_epi16(ends, _mm_set1_epi16(static_cast<int16_t>(run_ends[first + 1])));
    return _mm_shuffle_epi8(window, _mm_packus_epi16(at, at));
  }
  uint64_t gathered = 0;
  for (int j = 0; j < GROUP_RUNS; ++j) {
    gathered |= uint64_t{run_value(line, first + 1 + j)} << (8 * j);
  }
  return _mm_cvtsi64_si128(static_cast<long long>(gathered));
}

// Emits the listed runs first + 1 to first + 8: their 16-bit lengths are the
// differences of neighbouring lanes, and a group with a run outside 1 to 63
// goes run by run.
GROUPED_STEP inline uint8_t *put_group(const uint8_t *line, int n, int first, uint8_t *out) {
  const __m128i ends = _mm_loadu_si128(reinterpret_cast<const __m128i *>(run_ends + first + 1));
  const __m128i starts = _mm_loadu_si128(reinterpret_cast<const __m128i *>(run_ends + first));
  const __m128i lengths = _mm_sub_epi16(ends, starts);
  const __m128i one = _mm_set1_epi16(1);
  const __m128i beyond = _mm_subs_epu16(_mm_sub_epi16(lengths, one), _mm_set1_epi16(PCX_MAX_RUN - 1));
  if (!_mm_testz_si128(beyond, beyond)) [[unlikely]] {
    for (int k = first + 1; k <= first + GROUP_RUNS; ++k) {
      out = put_run(out, run_value(line, k), static_cast<uint16_t>(run_ends[k] - run_ends[k - 1]));
    }
    return out;
  }
  const __m128i values = group_values(line, n, first, ends);
  const __m128i counts =
      _mm_or_si128(_mm_packus_epi16(lengths, lengths), _mm_set1_epi8(static_cast<char>(PCX_RUN_FLAG)));
  const __m128i single = _mm_packs_epi16(_mm_cmpeq_epi16(lengths, one), _mm_setzero_si128());
  const __m128i data_byte =
      _mm_cmpeq_epi8(_mm_min_epu8(values, _mm_set1_epi8(static_cast<char>(PCX_RUN_FLAG - 1))), values);
  const auto dropped = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(single, data_byte)));
  const __m128i pairs = _mm_unpacklo_epi8(counts, values);
  const __m128i shuffle = _mm_loadu_si128(reinterpret_cast<const __m128i *>(SQUEEZE[dropped].data()));
  _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm_shuffle_epi8(pairs, shuffle));
  return out + 2 * GROUP_RUNS - std::popcount(dropped);
}

// Emits the whole groups of the count listed runs and moves the rest to the
// front of the list; returns the number left.
GROUPED_STEP inline int put_groups(const uint8_t *line, int n, int count, uint8_t **out) {
  int first = 0;
  for (; first + GROUP_RUNS <= count; first += GROUP_RUNS) {
    *out = put_group(line, n, first, *out);
  }
  const int left = count - first;
  memmove(run_ends, run_ends + first, static_cast<size_t>(left + 1) * sizeof run_ends[0]);
  return left;
}

// The two passes over each chunk: list_run_ends lists, put_groups emits.
template <RunLister list_run_ends>
GROUPED_STEP inline uint8_t *encode_grouped(const uint8_t *line, int n, unsigned carried, uint8_t *out) {
  run_ends[0] = static_cast<uint16_t>(0U - carried);
  int count = 0;
  for (int from = 1; from < n; from += CHUNK_BYTES) {
    count = list_run_ends(line, from, std::min(n, from + CHUNK_BYTES), count);
    count = put_groups(line, n, count, &out);
  }
  ++count;
  run_ends[count] = static_cast<uint16_t>(n);
  count = put_groups(line, n, count, &out);
  for (int k = 1; k <= count; ++k) {
    out = put_run(out, run_value(line, k), static_cast<uint16_t>(run_ends[k] - run_ends[k - 1]));
  }
  return out;
}

GROUPED_TARGET uint8_t *encode_ssse3(const uint8_t *line, int n, unsigned carried, uint8_t *out) {
  return encode_grouped<list_run_ends_sse2>(line, n, carried, out);
}

AVX2_TARGET uint8_t *encode_avx2(const uint8_t *line, int n, unsigned carried, uint8_t *out) {
  return encode_grouped<list_run_ends_avx2>(line, n, carried, out);
}

#endif

// ---- Choice ------------------------------------------------------------------

using Encoder = uint8_t *(*)(const uint8_t *, int, unsigned, uint8_t *);

Encoder encoder_of(Version version) {
  switch (version) {
    case Version::plain: return encode_plain;
#if defined(PARLAX3D_GROUPED_RUNS)
    case Version::sse2: return encode_sse2;
    case Version::ssse3: return encode_ssse3;
    case Version::avx2: return encode_avx2;
#else
    default: return nullptr;
#endif
  }
  return nullptr;
}

Version best_version() {
#if !defined(PARLAX3D_PORTABLE)
  for (const Version version : {Version::avx2, Version::ssse3, Version::sse2}) {
    if (supported(version)) {
      return version;
    }
  }
#endif
  return Version::plain;
}

Version active_version = best_version();
Encoder active = encoder_of(active_version);

}  // namespace

const char *name(Version version) {
  switch (version) {
    case Version::plain: return "plain";
    case Version::sse2: return "sse2";
    case Version::ssse3: return "ssse3";
    case Version::avx2: return "avx2";
  }
  return "?";
}

bool supported(Version version) {
#if defined(PARLAX3D_GROUPED_RUNS)
  // The choice at start may come before the constructor that reads the
  // processor's features has run.
  __builtin_cpu_init();
  switch (version) {
    case Version::plain:
    case Version::sse2: return true;
    case Version::ssse3:
      return __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("sse4.1") && __builtin_cpu_supports("popcnt");
    case Version::avx2:
      return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("popcnt");
  }
  return false;
#else
  return version == Version::plain;
#endif
}

bool choose(Version version) {
  if (!supported(version)) {
    return false;
  }
  active_version = version;
  active = encoder_of(version);
  return true;
}

Version chosen() { return active_version; }

uint8_t *encode(const uint8_t *line, int n, unsigned carried, uint8_t *out) { return active(line, n, carried, out); }

uint8_t *encode_with(Version version, const uint8_t *line, int n, unsigned carried, uint8_t *out) {
  return encoder_of(version)(line, n, carried, out);
}

}  // namespace run_encoder
