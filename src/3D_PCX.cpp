// The PCX codec of 3D_PCX.h: the header fields, reading and writing a
// picture's header, scan lines and palette, and the module's state and
// pcx_reset. Whole pictures (pcx_read_pic, pcx_write_pic, pcx_load and
// pcx_write) are in whole_pictures.cpp; the conversion driver,
// pcx_dowith_rows, is in pcx_driver.cpp and its PCX reader in pcx_reader.cpp;
// the codec pieces they build on are declared in pcx_internal.h and defined
// here.
//
// Sections, in order: line tables and module state; header fields; reading
// (run decoder, line decoding, unpacking); writing (run encoder, line
// encoding, packing); the byte path's reading and packing.
//
// State: the published geometry and palette (pcx_x, pcx_y, pcxCol,
// pcx_palette); the source and target pictures and pcx_refusal; the pixel
// row; the decoder's pending run and the encoder's open run; the plane
// cursors; the scratch lines of one plane line, encoded and decoded; the line
// tables the module made, with their line buffers; the byte path's source
// blocks. pcx_reset drops the pending and the open run, releases every line
// table and line buffer the module made, and empties both pictures, the
// refusal record and the pixel row. It leaves the published geometry
// and palette, which the next read publishes anew, and the cursors, scratch
// lines and source blocks, which are written before every read.

#include "3D_PCX.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "pcx_internal.h"
#include "pcx_kernels.h"
#include "run_encoder.h"

#include "extended.h"

int16_t pcx_x = 0;
int16_t pcx_y = 0;
int16_t pcxCol = 0;
uint8_t *pcx_palette = nullptr;

PcxPicture pcx_source_picture;
PcxPicture pcx_target_picture;
PcxRefusal pcx_refusal;

using namespace pcx_internal;

namespace {

// Run decoder: the rest of a run that the last caller did not take.
int16_t pending_value = -1;
int16_t pending_count = -1;
// Run encoder: the open run.
int16_t run_value = -1;
int16_t run_count = -1;

uint8_t *read_cursors[PCX_CURSOR_SLOTS];
uint8_t *write_cursors[PCX_CURSOR_SLOTS];

// Scratch lines: one plane line as the encoder writes it, and as the decoder
// reads it, each the longest a header allows plus what the fast loops touch
// past it.

// The largest count an open run holds: its 16-bit count, as unsigned.
constexpr size_t PCX_RUN_COUNT_MAX = UINT16_MAX;

// Most bytes one run can take: a count byte and a value per 63 copies of a
// 16-bit count, and the value.
constexpr size_t PCX_LONGEST_RUN_BYTES = 2 * (PCX_RUN_COUNT_MAX / PCX_MAX_RUN + 1) + 1;

// Most bytes one plane line can take: two per byte of the longest line, and
// the open run that an earlier caller left, and what the encoder may write
// past its end.
constexpr size_t PCX_ENCODED_LINE_BYTES =
    2 * PCX_LINE_BYTES_MAX + PCX_LONGEST_RUN_BYTES + 1 + run_encoder::OUTPUT_SLACK;

uint8_t encoded_line[PCX_ENCODED_LINE_BYTES];

}  // namespace

namespace pcx_internal {

uint8_t decoded_line[PCX_DECODED_LINE_BYTES];
int16_t pixel_row[PCX_ROW_CAPACITY];

}  // namespace pcx_internal

// ---- Line tables and module state -------------------------------------------

namespace {

// Every line table the module made, with its entries, so that pcx_release and
// pcx_reset can release the tables and their line buffers: a record's table
// references may be replaced, and shared by a copy, while the tables live on.
// The list itself is never destroyed, so that what it holds stays the
// module's until the process ends.
struct MadeTable {
  uint8_t **entries;
  int32_t rows;
};
std::vector<MadeTable> &made_tables = *new std::vector<MadeTable>;

void release_table(const MadeTable &table) {
  for (int32_t r = 0; r < table.rows; ++r) {
    free(table.entries[r]);
  }
  free(table.entries);
}

}  // namespace

bool pcx_internal::make_table(PcxPicture *pic, int p, int32_t rows) {
  const int32_t entries = rows > 0 ? rows : 1;
  pic->lines[p] = nullptr;
  auto *table = static_cast<uint8_t **>(calloc(static_cast<size_t>(entries), sizeof(uint8_t *)));
  if (table == nullptr) {
    return false;
  }
  try {
    made_tables.push_back({table, entries});
  } catch (const std::bad_alloc &) {
    free(table);
    return false;
  }
  pic->lines[p] = table;
  return true;
}

void pcx_release(PcxPicture *pic) {
  for (uint8_t **&table : pic->lines) {
    const auto made = std::find_if(made_tables.begin(), made_tables.end(),
                                   [table](const MadeTable &t) { return t.entries == table; });
    if (made != made_tables.end()) {
      release_table(*made);
      made_tables.erase(made);
    }
    table = nullptr;
  }
}

void pcx_reset(void) {
  pending_value = -1;
  pending_count = -1;
  run_value = -1;
  run_count = -1;
  for (const MadeTable &table : made_tables) {
    release_table(table);
  }
  made_tables.clear();
  memset(&pcx_source_picture, 0, sizeof pcx_source_picture);
  memset(&pcx_target_picture, 0, sizeof pcx_target_picture);
  memset(&pcx_refusal, 0, sizeof pcx_refusal);
  memset(pixel_row, 0, sizeof pixel_row);
}

// ---- Header fields ----------------------------------------------------------

namespace {

int16_t get_word(const uint8_t *bytes) {
  return static_cast<int16_t>(static_cast<uint16_t>(bytes[0] | (bytes[1] << 8)));
}

void put_word(uint8_t *bytes, int value) {
  bytes[0] = static_cast<uint8_t>(value & 0xFF);
  bytes[1] = static_cast<uint8_t>((value >> 8) & 0xFF);
}

// The least bytes_per_line from which pcx_getline unpacks a row: a byte per
// pixel for 8 x 1, else a bit per pixel in each plane; none for a row without
// pixels.
int32_t line_bytes_to_unpack(const PcxHeader *header) {
  const int32_t width = pcx_width(header);
  return width < 1 ? 0 : pcx_is_bytewise(header) ? width : pcx_packed_bytes(width);
}

}  // namespace

int32_t pcx_packed_bytes(int32_t bits) { return (bits + 7) / 8; }

int32_t pcx_width(const PcxHeader *header) { return int32_t{header->xmax} - header->xmin + 1; }

int32_t pcx_rows(const PcxHeader *header) { return int32_t{header->ymax} - header->ymin + 1; }

int16_t pcx_colour_count(const PcxHeader *header) {
  const int product = int{header->bits_per_pixel} * int{header->nplanes};
  const unsigned shift = static_cast<unsigned>(product) & 31U;
  return static_cast<int16_t>(static_cast<uint16_t>(1U << shift));
}

bool pcx_is_bytewise(const PcxHeader *header) { return header->nplanes == 1 && header->bits_per_pixel == 8; }

bool pcx_is_rgb(const PcxHeader *header) { return header->nplanes == 3 && header->bits_per_pixel == 8; }

bool pcx_is_rgba(const PcxHeader *header) { return header->nplanes == 4 && header->bits_per_pixel == 8; }

bool pcx_is_packed(const PcxHeader *header) {
  return header->nplanes == 1 && (header->bits_per_pixel == 2 || header->bits_per_pixel == 4);
}

bool pcx_has_plain_lines(const PcxHeader *header) { return header->encoding == PCX_PLAIN_LINES; }

int32_t pcx_line_bytes_to_convert(const PcxHeader *header) {
  const int32_t width = pcx_width(header);
  if (header->bits_per_pixel == 8) {
    return width;
  }
  return pcx_packed_bytes(pcx_is_packed(header) ? width * header->bits_per_pixel : width);
}

void pcx_decode_header(const uint8_t *bytes, PcxHeader *header) {
  header->manufacturer = bytes[0];
  header->version = bytes[1];
  header->encoding = bytes[2];
  header->bits_per_pixel = static_cast<int8_t>(bytes[3]);
  header->xmin = get_word(bytes + 4);
  header->ymin = get_word(bytes + 6);
  header->xmax = get_word(bytes + 8);
  header->ymax = get_word(bytes + 10);
  header->hres = static_cast<uint16_t>(get_word(bytes + 12));
  header->vres = static_cast<uint16_t>(get_word(bytes + 14));
  memcpy(header->colormap, bytes + 16, PCX_COLORMAP_SIZE);
  header->reserved = bytes[64];
  header->nplanes = static_cast<int8_t>(bytes[65]);
  header->bytes_per_line = get_word(bytes + 66);
  header->palette_info = static_cast<uint16_t>(get_word(bytes + 68));
  memcpy(header->filler, bytes + 70, sizeof header->filler);
}

void pcx_encode_header(const PcxHeader *header, uint8_t *bytes) {
  bytes[0] = header->manufacturer;
  bytes[1] = header->version;
  bytes[2] = header->encoding;
  bytes[3] = static_cast<uint8_t>(header->bits_per_pixel);
  put_word(bytes + 4, header->xmin);
  put_word(bytes + 6, header->ymin);
  put_word(bytes + 8, header->xmax);
  put_word(bytes + 10, header->ymax);
  put_word(bytes + 12, header->hres);
  put_word(bytes + 14, header->vres);
  memcpy(bytes + 16, header->colormap, PCX_COLORMAP_SIZE);
  bytes[64] = header->reserved;
  bytes[65] = static_cast<uint8_t>(header->nplanes);
  put_word(bytes + 66, header->bytes_per_line);
  put_word(bytes + 68, header->palette_info);
  memcpy(bytes + 70, header->filler, sizeof header->filler);
}

int16_t pcx_check_lines(const PcxHeader *header) {
  // Largest number of planes: the record holds four line tables.
  if (header->nplanes > PCX_PLANE_SLOTS) {
    return PCX_BAD_PLANES;
  }
  if (header->bytes_per_line < line_bytes_to_unpack(header)) {
    return PCX_SHORT_LINES;
  }
  return PCX_OK;
}

int16_t pcx_check_head(const PcxHeader *header, int64_t file_size) {
  // One to four planes: a conversion has a row of planes to read, and the
  // record holds four line tables.
  if (header->nplanes < 1 || header->nplanes > PCX_PLANE_SLOTS) {
    return PCX_BAD_PLANES;
  }
  const bool planar_bits = header->bits_per_pixel == 1;
  if (!pcx_is_bytewise(header) && !pcx_is_rgb(header) && !pcx_is_rgba(header) && !pcx_is_packed(header) &&
      !planar_bits) {
    return PCX_BAD_DEPTH;
  }
  const int32_t width = pcx_width(header);
  if (width < 1 || width > PCX_ROW_CAPACITY) {
    return PCX_BAD_WIDTH;
  }
  // The row filters rewrite entries 0 .. xmax of the pixel row.
  if (header->xmax >= PCX_ROW_CAPACITY) {
    return PCX_BAD_COLUMNS;
  }
  if (pcx_check_lines(header) != PCX_OK || header->bytes_per_line < pcx_line_bytes_to_convert(header)) {
    return PCX_SHORT_LINES;
  }
  // A 256-colour file carries its header, the mark and 768 palette bytes.
  const int64_t smallest_with_trailer = PCX_HEADER_SIZE + 1 + PCX_PALETTE_SIZE;
  if (pcx_colour_count(header) == 256 && file_size < smallest_with_trailer) {
    return PCX_NO_TRAILER;
  }
  return PCX_OK;
}

// ---- Reading ----------------------------------------------------------------

namespace {

// Size of a freshly allocated read-side line buffer: bytes_per_line x 1.2 + 1,
// formed in extended precision and kept as a 16-bit size.
uint16_t read_buffer_size(int16_t bytes_per_line) {
  int64_t size = 0;
  (Extended(bytes_per_line) * 1.2 + 1.0).truncate(&size);
  return static_cast<uint16_t>(size);
}

// Decodes up to n bytes into out, run by run, the first and the last of which
// may cross into the line before or after; returns how many were decoded,
// fewer than n when the stream ends first.
int decode_line(uint8_t *out, int n, FILE *in) {
  int filled = 0;
  while (filled < n) {
    int16_t value;
    uint16_t count;
    if (pcx_getc(&value, &count, in, static_cast<uint16_t>(n - filled)) != PCX_OK) {
      break;
    }
    pcx_kernels::chosen::fill_run(out + filled, value, count);
    filled += count;
  }
  return filled;
}

// Reads up to n plain bytes into out; returns how many were read, fewer than
// n when the stream ends first.
int read_plain_line(uint8_t *out, int n, FILE *in) {
  return n > 0 ? static_cast<int>(fread(out, 1, static_cast<size_t>(n), in)) : 0;
}

void unpack_bytewise(const uint8_t *line, int16_t *row, int32_t width) {
  for (int32_t i = 0; i < width; ++i) {
    row[i] = line[i];
  }
}

void unpack_planar(int planes, int16_t *row, int32_t width) {
  unsigned mask = 0x80;
  for (int32_t i = 0; i < width; ++i) {
    int value = 0;
    for (int p = planes - 1; p >= 0; --p) {
      value = value * 2 + ((*read_cursors[p] & mask) != 0 ? 1 : 0);
    }
    if (mask == 0x01) {
      mask = 0x80;
      for (int p = 0; p < planes; ++p) {
        ++read_cursors[p];
      }
    } else {
      mask >>= 1;
    }
    row[i] = static_cast<int16_t>(value);
  }
}

}  // namespace

int16_t pcx_read_head(PcxPicture *pic, FILE *in) {
  uint8_t bytes[PCX_HEADER_SIZE];
  if (fseek(in, 0, SEEK_SET) != 0 || fread(bytes, 1, sizeof bytes, in) != sizeof bytes) {
    return PCX_END;
  }
  pcx_decode_header(bytes, &pic->header);
  pcx_getc(nullptr, nullptr, nullptr, 0);
  const int32_t rows = pcx_rows(&pic->header);
  for (int p = 0; p < pic->header.nplanes && p < PCX_PLANE_SLOTS; ++p) {
    if (!make_table(pic, p, rows)) {
      return PCX_NOMEM;
    }
  }
  pcx_y = pic->header.ymax;
  pcx_x = pic->header.xmax;
  return PCX_OK;
}

int16_t pcx_read_palette(PcxPicture *pic, FILE *in) {
  pcxCol = pcx_colour_count(&pic->header);
  pcx_palette = pic->header.colormap;
  if (pcxCol != 256) {
    return 1;
  }
  const long position = ftell(in);
  if (fseek(in, -PCX_PALETTE_SIZE, SEEK_END) == 0) {
    const size_t got = fread(pic->palette, 1, PCX_PALETTE_SIZE, in);
    (void)got;  // a short trailer leaves the rest of the palette as it was
  }
  fseek(in, position, SEEK_SET);
  pcx_palette = pic->palette;
  return 1;
}

int16_t pcx_getc(int16_t *value, uint16_t *count, FILE *in, uint16_t limit) {
  if (in == nullptr) {
    pending_value = -1;
    pending_count = -1;
    return PCX_END;
  }
  uint16_t got;
  int16_t byte;
  if (pending_count != -1) {
    byte = pending_value;
    got = static_cast<uint16_t>(pending_count);
    pending_value = -1;
    pending_count = -1;
  } else {
    got = 1;
    int c = getc_unlocked(in);
    if (c == EOF) {
      return PCX_END;
    }
    if ((c & PCX_RUN_FLAG) == PCX_RUN_FLAG) {
      got = static_cast<uint16_t>(c & PCX_RUN_COUNT_MASK);
      c = getc_unlocked(in);
      if (c == EOF) {
        return PCX_END;
      }
    }
    byte = static_cast<int16_t>(c);
  }
  if (got > limit) {
    pending_count = static_cast<int16_t>(got - limit);
    pending_value = byte;
    got = limit;
  }
  *value = byte;
  *count = got;
  return PCX_OK;
}

int16_t pcx_read_line(PcxPicture *pic, FILE *in, uint16_t r) {
  const int16_t bytes_per_line = pic->header.bytes_per_line;
  for (int p = 0; p < pic->header.nplanes; ++p) {
    uint8_t *&line = pic->lines[p][r];
    if (line == nullptr) {
      line = static_cast<uint8_t *>(calloc(read_buffer_size(bytes_per_line), 1));
      if (line == nullptr) {
        return PCX_NOMEM;
      }
    }
    // The bytes decoded before an early end are kept too.
    const int decoded = pcx_has_plain_lines(&pic->header) ? read_plain_line(decoded_line, bytes_per_line, in)
                                                          : decode_line(decoded_line, bytes_per_line, in);
    memcpy(line, decoded_line, static_cast<size_t>(decoded));
    if (decoded < bytes_per_line) {
      return PCX_END;
    }
  }
  return PCX_OK;
}

void pcx_getline(PcxPicture *pic, int16_t *row, uint16_t r) {
  const PcxHeader *header = &pic->header;
  for (int p = 0; p < header->nplanes; ++p) {
    read_cursors[p] = pic->lines[p][r];
  }
  const int32_t width = pcx_width(header);
  if (pcx_is_bytewise(header)) {
    unpack_bytewise(read_cursors[0], row, width);
  } else {
    unpack_planar(header->nplanes, row, width);
  }
}

// ---- Writing ----------------------------------------------------------------

namespace {

inline int16_t emit_byte(int value, FILE *out) { return putc_unlocked(value, out) == EOF ? PCX_END : PCX_OK; }

// Encodes the n bytes of line, continuing the open run, and closes the last
// run; returns the end of the bytes written to out.
uint8_t *encode_line(const uint8_t *line, int n, uint8_t *out) {
  unsigned carried = 0;
  if (run_value != -1) {
    const auto open_count = static_cast<uint16_t>(run_count);
    if (n > 0 && line[0] == run_value) {
      carried = open_count;
    } else {
      out = run_encoder::put_long_run(out, static_cast<unsigned>(run_value) & 0xFFU, open_count);
    }
  }
  run_value = -1;
  run_count = -1;
  if (n <= 0) {
    return out;
  }
  return run_encoder::encode(line, n, carried, out);
}

// Bytes that emitting a run of count copies of value writes.
size_t run_bytes(unsigned value, unsigned count) {
  if (count == 1 && (value & PCX_RUN_FLAG) != PCX_RUN_FLAG) {
    return 1;
  }
  return 2 * ((count - 1) / PCX_MAX_RUN + 1);
}

// After only the first written bytes of an encoded line went out, opens the
// run whose emission failed, as if the line had been passed to pcx_xputc byte
// by byte: the runs before it are written, it stays open for the next
// emission to try again, and the bytes after it are not taken. The line's
// runs follow the run that was open before it, which its first run lengthens
// when the values are equal.
void reopen_failed_run(const uint8_t *line, int n, int16_t open_value, int16_t open_count, size_t written) {
  unsigned value = open_value != -1 ? static_cast<unsigned>(open_value) & 0xFFU : line[0];
  unsigned count = open_value != -1 ? static_cast<uint16_t>(open_count) : 0U;
  size_t sent = 0;
  for (int k = 0; k < n; ++k) {
    if (count > 0 && line[k] != value) {
      sent += run_bytes(value, count);
      if (sent > written) {
        break;
      }
      count = 0;
    }
    value = line[k];
    ++count;
  }
  run_value = static_cast<int16_t>(value);
  run_count = static_cast<int16_t>(count);
}

inline int16_t add_to_run(int16_t c, FILE *out) {
  if (c == run_value) {
    run_count = static_cast<int16_t>(run_count + 1);
    return PCX_OK;
  }
  if (run_value != -1 && pcx_putc(run_value, static_cast<uint16_t>(run_count), out) != PCX_OK) {
    return PCX_END;
  }
  run_value = c;
  run_count = 1;
  return PCX_OK;
}

void pack_bytewise(uint8_t *line, const int16_t *row, int32_t width) {
  for (int32_t i = 0; i < width; ++i) {
    line[i] = static_cast<uint8_t>(row[i] & 0xFF);
  }
}

void pack_planar(int planes, const int16_t *row, int32_t width) {
  constexpr int32_t group = 16;
  int32_t i = 0;
  for (; i + group <= width; i += group) {
    pcx_kernels::chosen::pack_sixteen(planes, row + i, write_cursors);
  }
  unsigned mask = 0x80;
  for (; i < width; ++i) {
    unsigned v = static_cast<unsigned>(row[i]) & 0xFF;
    for (int p = 0; p < planes; ++p) {
      if ((v & 1) != 0) {
        *write_cursors[p] = static_cast<uint8_t>(*write_cursors[p] | mask);
      } else {
        *write_cursors[p] = static_cast<uint8_t>(*write_cursors[p] & ~mask);
      }
      v >>= 1;
    }
    if (mask == 0x01) {
      mask = 0x80;
      for (int p = 0; p < planes; ++p) {
        ++write_cursors[p];
      }
    } else {
      mask >>= 1;
    }
  }
}

}  // namespace

void pcx_putline(PcxPicture *pic, const int16_t *row, uint16_t r) {
  const PcxHeader *header = &pic->header;
  for (int p = 0; p < header->nplanes; ++p) {
    write_cursors[p] = pic->lines[p][r];
  }
  const int32_t width = pcx_width(header);
  if (pcx_is_bytewise(header)) {
    pack_bytewise(write_cursors[0], row, width);
  } else {
    pack_planar(header->nplanes, row, width);
  }
}

int16_t pcx_internal::write_header(const PcxHeader *header, FILE *out) {
  uint8_t bytes[PCX_HEADER_SIZE];
  pcx_encode_header(header, bytes);
  // A pipe has no position to set: its header goes where it stands, at its start.
  const bool at_start = fseek(out, 0, SEEK_SET) == 0 || errno == ESPIPE;
  if (!at_start || fwrite(bytes, 1, sizeof bytes, out) != sizeof bytes) {
    return PCX_END;
  }
  return PCX_OK;
}

int16_t pcx_write_head(PcxPicture *pic, FILE *out) { return write_header(&pic->header, out); }

int16_t pcx_putc(int16_t v, uint16_t count, FILE *out) {
  uint8_t bytes[PCX_LONGEST_RUN_BYTES];
  const auto length =
      static_cast<size_t>(run_encoder::put_long_run(bytes, static_cast<unsigned>(v) & 0xFFU, count) - bytes);
  return fwrite(bytes, 1, length, out) == length ? PCX_OK : PCX_END;
}

int16_t pcx_xputc(int16_t c, FILE *out) {
  if (c != -1) {
    return add_to_run(c, out);
  }
  if (run_value != -1 && pcx_putc(run_value, static_cast<uint16_t>(run_count), out) != PCX_OK) {
    return PCX_END;
  }
  run_value = -1;
  run_count = -1;
  return PCX_OK;
}

int16_t pcx_internal::write_plane_line(const uint8_t *line, int n, FILE *out) {
  const int16_t open_value = run_value;
  const int16_t open_count = run_count;
  const uint8_t *end = encode_line(line, n, encoded_line);
  const auto length = static_cast<size_t>(end - encoded_line);
  const size_t written = fwrite(encoded_line, 1, length, out);
  if (written != length) {
    reopen_failed_run(line, n, open_value, open_count, written);
    return PCX_END;
  }
  return PCX_OK;
}

int16_t pcx_write_line(PcxPicture *pic, FILE *out, uint16_t r) {
  const int16_t bytes_per_line = pic->header.bytes_per_line;
  for (int p = 0; p < pic->header.nplanes; ++p) {
    if (write_plane_line(pic->lines[p][r], bytes_per_line, out) != PCX_OK) {
      return PCX_END;
    }
  }
  return PCX_OK;
}

int16_t pcx_write_palette(PcxPicture *pic, FILE *out) {
  if (pcx_xputc(-1, out) != PCX_OK) {
    return PCX_END;
  }
  if (pcx_colour_count(&pic->header) == 256) {
    if (emit_byte(PCX_PALETTE_MARK, out) != PCX_OK ||
        fwrite(pic->palette, 1, PCX_PALETTE_SIZE, out) != PCX_PALETTE_SIZE) {
      return PCX_END;
    }
  }
  return PCX_OK;
}

// ---- Byte path: reading and packing -----------------------------------------
//
// The codec's half of the driver's byte path, the fast twin of the plain read
// and write sides for a byte-wise source: decode_from_blocks decodes scan
// lines as decode_line does through pcx_getc, but from blocks of its own, data
// bytes eight at a time, and plain_from_blocks copies plain scan lines as
// read_plain_line reads them; pack_byte_row packs pixel bytes into one-bit planes
// as pcx_putline packs a row of 16-bit pixels. The plain sides stay the path
// of every other conversion and the definition this path is held to:
// BytePath.WholeConversionsMatchTheGeneralPath in tests/test_byte_path.cpp
// converts sources coded in every way the run coding allows, and plain ones,
// to every target format, through both paths, and tests/plant_faults.sh plants
// faults in the block decoder, its run list, the plain copy, their refill and
// the byte-row pack.

namespace {

constexpr uint64_t TOP_BITS = 0x8080808080808080U;

// The driver's byte path reads the source in blocks of its own, past what the
// current scan line needs: it owns the stream until the last row.
uint8_t source_block[PCX_STREAM_BUFFER + pcx_kernels::WORD_BYTES];
int block_at = 0;
int block_end = 0;

// Moves the unread rest of the block, from at to end, to the front and reads
// behind it; returns the new end (0 when nothing is left), the rest now
// starting at 0.
int refill_source_block(FILE *in, int at, int end) {
  const int rest = end - at;
  memmove(source_block, source_block + at, static_cast<size_t>(rest));
  return rest + static_cast<int>(fread(source_block + rest, 1, static_cast<size_t>(PCX_STREAM_BUFFER - rest), in));
}

}  // namespace

void pcx_internal::start_source_blocks() {
  block_at = 0;
  block_end = 0;
}

namespace {

// decode_from_blocks, and with listing the starts of the line's runs: the
// pending rest and each run start one, and each data byte of a group of eight
// is given a start before the group's count is known.
template <bool listing>
int decode_blocks(uint8_t *out, int n, FILE *in, int16_t *starts, int32_t *start_count) {
  int filled = 0;
  int32_t runs = 0;
  if (pending_count != -1) {
    const int take = std::min<int>(pending_count, n);
    pcx_kernels::chosen::fill_run(out, pending_value, static_cast<unsigned>(take));
    filled = take;
    pending_count = static_cast<int16_t>(pending_count > take ? pending_count - take : -1);
    pending_value = pending_count == -1 ? int16_t{-1} : pending_value;
    if constexpr (listing) {
      starts[runs++] = 0;
    }
  }
  int at = block_at;
  int end = block_end;
  while (filled < n) {
    // Runs whose two bytes are in the block while the line has room for the
    // longest: none is cut by the line's end, so the checks of the ends wait.
    while (n - filled >= PCX_MAX_RUN && end - at >= 2 && (source_block[at] & PCX_RUN_FLAG) == PCX_RUN_FLAG) {
      const int count = source_block[at] & PCX_RUN_COUNT_MASK;
      pcx_kernels::chosen::fill_run(out + filled, source_block[at + 1], static_cast<unsigned>(count));
      if constexpr (listing) {
        starts[runs] = static_cast<int16_t>(filled);
        runs += count != 0 ? 1 : 0;
      }
      filled += count;
      at += 2;
    }
    if (filled == n) {
      break;
    }
    if (end - at < 2) {
      end = refill_source_block(in, at, end);
      at = 0;
      if (end == 0) {
        break;
      }
    }
    const uint8_t *bytes = source_block + at;
    if ((bytes[0] & PCX_RUN_FLAG) != PCX_RUN_FLAG) {
      const uint64_t word = pcx_kernels::load_word(bytes);
      const uint64_t count_bytes = word & (word << 1) & TOP_BITS;
      const int before_count = count_bytes != 0 ? pcx_kernels::first_set_byte(count_bytes) : pcx_kernels::WORD_BYTES;
      const int literals = std::min({before_count, end - at, n - filled});
      memcpy(out + filled, bytes, pcx_kernels::WORD_BYTES);
      if constexpr (listing) {
        for (int k = 0; k < pcx_kernels::WORD_BYTES; ++k) {
          starts[runs + k] = static_cast<int16_t>(filled + k);
        }
        runs += literals;
      }
      filled += literals;
      at += literals;
      continue;
    }
    if (end - at < 2) {
      break;  // a count byte without its data byte ends the input
    }
    const int count = bytes[0] & PCX_RUN_COUNT_MASK;
    const int value = bytes[1];
    at += 2;
    const int take = std::min(count, n - filled);
    pcx_kernels::chosen::fill_run(out + filled, value, static_cast<unsigned>(take));
    if constexpr (listing) {
      starts[runs] = static_cast<int16_t>(filled);
      runs += take != 0 ? 1 : 0;
    }
    filled += take;
    if (count > take) {
      pending_count = static_cast<int16_t>(count - take);
      pending_value = static_cast<int16_t>(value);
    }
  }
  block_at = at;
  block_end = end;
  if constexpr (listing) {
    *start_count = runs;
  }
  return filled;
}

}  // namespace

int pcx_internal::decode_from_blocks(uint8_t *out, int n, FILE *in) {
  return decode_blocks<false>(out, n, in, nullptr, nullptr);
}

int pcx_internal::decode_listing_runs(uint8_t *out, int n, FILE *in, int16_t *starts, int32_t *count) {
  return decode_blocks<true>(out, n, in, starts, count);
}

int pcx_internal::plain_from_blocks(uint8_t *out, int n, FILE *in) {
  int filled = 0;
  while (filled < n) {
    if (block_at == block_end) {
      block_end = refill_source_block(in, block_at, block_end);
      block_at = 0;
      if (block_end == 0) {
        break;
      }
    }
    const int take = std::min(block_end - block_at, n - filled);
    memcpy(out + filled, source_block + block_at, static_cast<size_t>(take));
    filled += take;
    block_at += take;
  }
  return filled;
}

void pcx_internal::pack_byte_row(const uint8_t *row, int32_t width, int planes, uint8_t *const *lines) {
  pcx_kernels::chosen::pack_byte_blocks(planes, row, (width + 15) / 16, lines);
}
