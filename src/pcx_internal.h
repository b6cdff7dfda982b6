// The codec's pieces that the conversion driver (pcx_driver.cpp), the PCX
// reader and writer (pcx_reader.cpp, pcx_writer.cpp) and whole pictures
// (whole_pictures.cpp) build on; for those files and 3D_PCX.cpp only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "3D_PCX.h"
#include "pcx_kernels.h"

namespace pcx_internal {

// Decoded plane line: room for the longest line and for the bytes that
// fill_run may write past a run.
constexpr size_t PCX_DECODED_LINE_BYTES = PCX_LINE_BYTES_MAX + pcx_kernels::FILL_BYTES;

extern uint8_t decoded_line[PCX_DECODED_LINE_BYTES];

// The one pixel row that every row of a conversion passes through, all 0 at
// program start and after pcx_reset.
extern int16_t pixel_row[PCX_ROW_CAPACITY];

// Gives plane p of pic a fresh zero-filled table of rows entries (at least
// one), replacing its reference without releasing the old table.
bool make_table(PcxPicture *pic, int p, int32_t rows);

// Starts reading the source in blocks, at the stream's position.
void start_source_blocks();

// Decodes up to n bytes into out as decode_line does, from the source blocks:
// data bytes eight at a time, runs with fill_run (so up to 64 bytes past n),
// the rest of a run longer than the line pending as in pcx_getc. Returns how
// many were decoded, fewer than n when the input ends first. The block
// position is kept in locals, which the stores into out cannot touch.
int decode_from_blocks(uint8_t *out, int n, FILE *in);

// Entries that a list of run starts may take as decode_listing_runs and
// list_run_starts write it: one per byte of the longest line, and the eight
// that the decoder writes at once.
constexpr size_t PCX_RUN_STARTS_SLOTS = PCX_LINE_BYTES_MAX + pcx_kernels::WORD_BYTES;

// decode_from_blocks that also lists where the decoded line's runs start, in
// rising order from 0: the pending rest, each run and each data byte start
// one, so that every byte between two starts equals the byte at the first.
// Writes starts[0 .. *count - 1] and may write up to PCX_RUN_STARTS_SLOTS.
int decode_listing_runs(uint8_t *out, int n, FILE *in, int16_t *starts, int32_t *count);

// Copies the next n plain bytes (scan lines of encoding 0) from the source
// blocks into out. Returns how many were copied, fewer than n when the input
// ends first.
int plain_from_blocks(uint8_t *out, int n, FILE *in);

// Packs the pixel bytes row[0 .. width - 1] into the plane lines, sixteen
// pixels to two bytes of each plane. The bytes after width must be 0 up to the
// next multiple of 16, so that the bits after the last pixel stay 0, and each
// line takes one byte past its last when its length is odd.
void pack_byte_row(const uint8_t *row, int32_t width, int planes, uint8_t *const *lines);

// Writes the 128 bytes of header at offset 0 (where a pipe stands, which has
// no position). Returns PCX_OK, or PCX_END when not written whole.
int16_t write_header(const PcxHeader *header, FILE *out);

// Run-length codes one plane line of n bytes and writes it; when the write
// fails, the run whose emission failed stays open.
int16_t write_plane_line(const uint8_t *line, int n, FILE *out);

}  // namespace pcx_internal
