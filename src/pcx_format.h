// The run-length coding of PCX scan lines, as constants of the file format:
// what the codec's decoder and the run encoder (run_encoder.h) both read and
// write. 3D_PCX.h includes it; the run encoder needs nothing else of the codec.
#pragma once

constexpr int PCX_RUN_FLAG = 0xC0;        // both top bits set: a count byte
constexpr int PCX_RUN_COUNT_MASK = 0x3F;  // the count in a count byte
constexpr int PCX_MAX_RUN = 63;           // longest run one count byte holds
