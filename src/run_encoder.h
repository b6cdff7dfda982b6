// The run encoder's inner loop: run-length coding of one plane line, in
// versions of the same contract, and which of them the codec runs.
//
// - plain: one byte comparison per byte; builds on every processor.
// - sse2: the change mask sixteen bytes at a time, runs emitted one by one.
// - ssse3: two passes over chunks of the line: the run ends and values are
//   listed first, then eight runs are emitted at once (lengths by a lane
//   shift, count and value bytes interleaved, the count bytes of single data
//   bytes squeezed out by one byte shuffle). Needs SSSE3, SSE4.1 and POPCNT.
// - avx2: the ssse3 version built for processors with AVX2 and BMI, its
//   change masks taken 32 bytes at a time.
//
// The codec runs the best version the processor reports, chosen at start, or
// the plain one when PARLAX3D_PORTABLE is defined; only the plain one is built
// on processors other than x86-64. tests/test_run_encoder.cpp holds every
// version against the plain one.
#pragma once

#include <cstdint>

namespace run_encoder {

enum class Version { plain, sse2, ssse3, avx2 };

// Every version, from the slowest to the fastest.
constexpr Version VERSIONS[] = {Version::plain, Version::sse2, Version::ssse3, Version::avx2};

// Bytes past the end that encode returns which it may write.
constexpr int OUTPUT_SLACK = 16;

// Returns the version's name: "plain", "sse2", "ssse3" or "avx2".
const char *name(Version version);

// Returns whether this build and this processor can run version.
bool supported(Version version);

// Makes encode run version from now on; returns false, changing nothing, when
// it is not supported.
bool choose(Version version);

// Returns the version that encode runs.
Version chosen();

// Appends n copies of byte v, n taken as 16-bit: v alone when n is 1 and v
// has no count bits, else count bytes of at most 63 copies each, every one
// followed by v; returns the end of the bytes written.
uint8_t *put_long_run(uint8_t *out, unsigned v, unsigned n);

// Run-length codes the n bytes (n >= 1) of line, its first run lengthened by
// carried copies of line[0] before it, and closes the last run; a run's
// length is taken as 16-bit. Returns the end of the bytes written to out,
// which has room for OUTPUT_SLACK bytes past it.
uint8_t *encode(const uint8_t *line, int n, unsigned carried, uint8_t *out);

// encode with the given version, which must be supported.
uint8_t *encode_with(Version version, const uint8_t *line, int n, unsigned carried, uint8_t *out);

}  // namespace run_encoder
