#include "3D_PCX.h"

#include "PARLAX3D.h"

#include <emmintrin.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

int16_t pcx_x = 0;
int16_t pcx_y = 0;
int16_t pcxCol = 0;
uint8_t *pcx_palette = nullptr;

PcxPicture pcx_source_picture;
PcxPicture pcx_target_picture;

namespace {

// Run decoder: the rest of a run that the last caller did not take.
int16_t pending_value = -1;
int16_t pending_count = -1;
// Run encoder: the open run.
int16_t run_value = -1;
int16_t run_count = -1;

uint8_t *read_cursors[PCX_CURSOR_SLOTS];
uint8_t *write_cursors[PCX_CURSOR_SLOTS];

// The one pixel row that every row of a conversion passes through.
int16_t pixel_row[PCX_ROW_CAPACITY];

char source_stream_buffer[PCX_STREAM_BUFFER];
char target_stream_buffer[PCX_STREAM_BUFFER];

// ---- Header bytes --------------------------------------------------------

int16_t get_word(const uint8_t *bytes) {
  return static_cast<int16_t>(static_cast<uint16_t>(bytes[0] | (bytes[1] << 8)));
}

void put_word(uint8_t *bytes, int value) {
  bytes[0] = static_cast<uint8_t>(value & 0xFF);
  bytes[1] = static_cast<uint8_t>((value >> 8) & 0xFF);
}

// Rows of a picture, in 32-bit arithmetic; 0 or less when ymax < ymin.
int32_t picture_rows(const PcxHeader *header) {
  return int32_t{header->ymax} - header->ymin + 1;
}

int32_t picture_width(const PcxHeader *header) {
  return int32_t{header->xmax} - header->xmin + 1;
}

// ---- Run layer -------------------------------------------------------------

inline int16_t emit_byte(int value, FILE *out) {
  return putc_unlocked(value, out) == EOF ? PCX_END : PCX_OK;
}

// Most bytes one run can take: a count byte and a value per 63 copies of a
// 16-bit count, and the value.
constexpr size_t PCX_LONGEST_RUN_BYTES = 2 * (0xFFFF / PCX_MAX_RUN + 1) + 1;

// Most bytes one plane line can take: two per byte of the longest line, and
// the open run that an earlier caller left.
constexpr size_t PCX_ENCODED_LINE_BYTES = 2 * 0x7FFF + PCX_LONGEST_RUN_BYTES + 1;

uint8_t encoded_line[PCX_ENCODED_LINE_BYTES];

// Appends n copies of byte v: v alone when n is 1 and v has no count bits,
// else count bytes of at most 63 copies each, every one followed by v.
uint8_t *put_long_run(uint8_t *out, unsigned v, unsigned n) {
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

// put_long_run of a 16-bit count, without branches for the common runs of 1
// to 63 copies; it may write one byte past the end it returns. Whether a run
// is a single data byte is a coin toss in a stereogram, so the lead byte is
// chosen by a mask, and the next run's place depends on nothing that is loaded.
inline uint8_t *put_run(uint8_t *out, unsigned v, unsigned n) {
  if (n - 1 >= PCX_MAX_RUN) [[unlikely]] {
    return put_long_run(out, v, static_cast<uint16_t>(n));
  }
  const unsigned literal = static_cast<unsigned>(n == 1) & static_cast<unsigned>(v < PCX_RUN_FLAG);
  const unsigned count_byte = PCX_RUN_FLAG | n;
  out[0] = static_cast<uint8_t>(literal != 0 ? v : count_byte);
  out[1] = static_cast<uint8_t>(v);
  return out + 2 - literal;
}

// Bit k is set where p[k] differs from the byte before it, for k < length.
inline uint64_t change_mask(const uint8_t *p, int length) {
  if (length < 64) {
    uint64_t mask = 0;
    for (int k = 0; k < length; ++k) {
      mask |= uint64_t{p[k] != p[k - 1]} << k;
    }
    return mask;
  }
  uint64_t same = 0;
  for (int k = 0; k < 64; k += 16) {
    const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + k));
    const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + k - 1));
    same |= uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(here, before)))} << k;
  }
  return ~same;
}

// Encodes the n bytes of line, continuing the open run, and closes the last
// run; returns the end of the bytes written to out.
uint8_t *encode_line(const uint8_t *line, int n, uint8_t *out) {
  unsigned carried = 0;
  if (run_value != -1) {
    const auto open_count = static_cast<uint16_t>(run_count);
    if (n > 0 && line[0] == run_value) {
      carried = open_count;
    } else {
      out = put_long_run(out, static_cast<unsigned>(run_value) & 0xFFU, open_count);
    }
  }
  run_value = -1;
  run_count = -1;
  if (n <= 0) {
    return out;
  }
  // A run is written with its last byte, which is its value, and the count of
  // the open run moves the first run's start before the line.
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

// Decoded plane line: room for the longest line and for the bytes that
// fill_run writes past a run.
constexpr int FILL_BYTES = PCX_MAX_RUN + 1;
constexpr size_t PCX_DECODED_LINE_BYTES = 0x7FFF + FILL_BYTES;

uint8_t decoded_line[PCX_DECODED_LINE_BYTES];

// Writes a run of v at out, which is at most the 63 copies of one count byte:
// 64 copies in 16-byte stores whatever the length, so that it costs no
// branch, and so up to 63 bytes past the run.
inline void fill_run(uint8_t *out, int v) {
  const __m128i copies = _mm_set1_epi8(static_cast<char>(v));
  for (int k = 0; k < FILL_BYTES; k += 16) {
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + k), copies);
  }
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
    fill_run(out + filled, value);
    filled += count;
  }
  return filled;
}

// ---- Source blocks ---------------------------------------------------------

constexpr uint64_t TOP_BITS = 0x8080808080808080U;

// The driver's byte path reads the source in blocks of its own, past what the
// current scan line needs: it owns the stream until the last row.
uint8_t source_block[PCX_STREAM_BUFFER + PCX_WORD_BYTES];
int block_at = 0;
int block_end = 0;

void start_source_blocks() {
  block_at = 0;
  block_end = 0;
}

// Moves the unread rest of the block, from at to end, to the front and reads
// behind it; returns the new end (0 when nothing is left), the rest now
// starting at 0.
int refill_source_block(FILE *in, int at, int end) {
  const int rest = end - at;
  memmove(source_block, source_block + at, static_cast<size_t>(rest));
  return rest + static_cast<int>(fread(source_block + rest, 1, static_cast<size_t>(PCX_STREAM_BUFFER - rest), in));
}

// Decodes up to n bytes into out as decode_line does, from the source blocks:
// data bytes eight at a time, runs with fill_run (so up to 63 bytes past n),
// the rest of a run longer than the line pending as in pcx_getc. Returns how
// many were decoded, fewer than n when the input ends first. The block
// position is kept in locals, which the stores into out cannot touch.
int decode_from_blocks(uint8_t *out, int n, FILE *in) {
  int filled = 0;
  if (pending_count != -1) {
    const int take = std::min<int>(pending_count, n);
    fill_run(out, pending_value);
    filled = take;
    pending_count = static_cast<int16_t>(pending_count > take ? pending_count - take : -1);
    pending_value = pending_count == -1 ? int16_t{-1} : pending_value;
  }
  int at = block_at;
  int end = block_end;
  while (filled < n) {
    if (end - at < 2) {
      end = refill_source_block(in, at, end);
      at = 0;
      if (end == 0) {
        break;
      }
    }
    const uint8_t *bytes = source_block + at;
    if ((bytes[0] & PCX_RUN_FLAG) != PCX_RUN_FLAG) {
      const uint64_t word = pcx_load_word(bytes);
      const uint64_t count_bytes = word & (word << 1) & TOP_BITS;
      const int literals =
          std::min({count_bytes != 0 ? pcx_first_set_byte(count_bytes) : PCX_WORD_BYTES, end - at, n - filled});
      memcpy(out + filled, bytes, PCX_WORD_BYTES);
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
    fill_run(out + filled, value);
    filled += take;
    if (count > take) {
      pending_count = static_cast<int16_t>(count - take);
      pending_value = static_cast<int16_t>(value);
    }
  }
  block_at = at;
  block_end = end;
  return filled;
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

// ---- Line tables -------------------------------------------------------------

// Size of a freshly allocated read-side line buffer: bytes_per_line x 1.2 + 1,
// formed in extended precision and kept as a 16-bit size.
uint16_t read_buffer_size(int16_t bytes_per_line) {
  const long double size = static_cast<long double>(bytes_per_line) * static_cast<long double>(1.2) + 1.0L;
  return static_cast<uint16_t>(static_cast<int64_t>(size));
}

void release_table(uint8_t **table, int32_t rows) {
  if (table == nullptr) {
    return;
  }
  for (int32_t r = 0; r < rows; ++r) {
    free(table[r]);
  }
  free(table);
}

// Gives plane p of pic a fresh zero-filled table of rows entries (at least one).
bool make_table(PcxPicture *pic, int p, int32_t rows) {
  const int32_t entries = rows > 0 ? rows : 1;
  pic->lines[p] = static_cast<uint8_t **>(calloc(static_cast<size_t>(entries), sizeof(uint8_t *)));
  pic->line_rows[p] = pic->lines[p] != nullptr ? entries : 0;
  return pic->lines[p] != nullptr;
}

// ---- Planar pixel layout ---------------------------------------------------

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

void pack_bytewise(uint8_t *line, const int16_t *row, int32_t width) {
  for (int32_t i = 0; i < width; ++i) {
    line[i] = static_cast<uint8_t>(row[i] & 0xFF);
  }
}

// Byte i with its bits in reverse order.
constexpr std::array<uint8_t, 256> REVERSED_BITS = [] {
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

// Packs 16 pixels into two whole bytes of every plane: bit p of each pixel's
// low byte is moved to the top of its byte and the tops are gathered.
void pack_planar_group(int planes, const int16_t *row) {
  const __m128i low_byte = _mm_set1_epi16(0xFF);
  const __m128i first = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(row)), low_byte);
  const __m128i second = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(row + 8)), low_byte);
  const __m128i bytes = _mm_packus_epi16(first, second);
  for (int p = 0; p < planes; ++p) {
    const auto tops = static_cast<unsigned>(_mm_movemask_epi8(_mm_sll_epi16(bytes, _mm_cvtsi32_si128(7 - p))));
    write_cursors[p][0] = REVERSED_BITS[tops & 0xFFU];
    write_cursors[p][1] = REVERSED_BITS[tops >> 8];
    write_cursors[p] += 2;
  }
}

void pack_planar(int planes, const int16_t *row, int32_t width) {
  constexpr int32_t group = 16;
  int32_t i = 0;
  for (; i + group <= width; i += group) {
    pack_planar_group(planes, row + i);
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

#if defined(__SSE2__)
// Packs the pixel bytes row[0 .. width - 1] into the plane lines, sixteen
// pixels to two bytes of each plane: bit p of each byte is moved to its top
// and the tops are gathered. The bytes after width must be 0 up to the next
// multiple of 16, so that the bits after the last pixel stay 0, and each line
// takes one byte past its last when its length is odd.
void pack_byte_row(const uint8_t *row, int32_t width, int planes, uint8_t *const *lines) {
  for (int32_t i = 0; i < (width + 15) / 16; ++i) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + 16 * i));
    for (int p = 0; p < planes; ++p) {
      const auto tops = static_cast<unsigned>(_mm_movemask_epi8(_mm_sll_epi16(bytes, _mm_cvtsi32_si128(7 - p))));
      lines[p][2 * i] = REVERSED_BITS[tops & 0xFFU];
      lines[p][2 * i + 1] = REVERSED_BITS[tops >> 8];
    }
  }
}
#else
// Packs the pixel bytes row[0 .. width - 1] into the plane lines, eight pixels
// to a byte of each plane; the bytes after width must be 0 up to the next
// multiple of 8, so that the bits after the last pixel stay 0.
void pack_byte_row(const uint8_t *row, int32_t width, int planes, uint8_t *const *lines) {
  constexpr uint64_t low_bits = 0x0101010101010101U;
  // Gathers bit 0 of byte i into bit 63 - i.
  constexpr uint64_t gather = 0x8040201008040201U;
  for (int p = 0; p < planes; ++p) {
    uint8_t *line = lines[p];
    for (int32_t i = 0; i < (width + 7) / 8; ++i) {
      uint64_t pixels = pcx_load_word(row + 8 * i);
      if constexpr (std::endian::native == std::endian::big) {
        pixels = __builtin_bswap64(pixels);
      }
      line[i] = static_cast<uint8_t>((((pixels >> p) & low_bits) * gather) >> 56);
    }
  }
}
#endif

}  // namespace

// ---- Header fields -----------------------------------------------------------

int16_t pcx_colour_count(const PcxHeader *header) {
  const int product = int{header->bits_per_pixel} * int{header->nplanes};
  const unsigned shift = static_cast<unsigned>(product) & 31U;
  return static_cast<int16_t>(static_cast<uint16_t>(1U << shift));
}

bool pcx_is_bytewise(const PcxHeader *header) {
  return header->nplanes == 1 && header->bits_per_pixel == 8;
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

int16_t pcx_check_head(const PcxHeader *header, int64_t file_size) {
  // Largest number of planes: the record holds four line tables.
  if (header->nplanes < 1 || header->nplanes > PCX_PLANE_SLOTS) {
    return PCX_BAD_PLANES;
  }
  const bool planar_bits = header->bits_per_pixel == 1;
  if (!pcx_is_bytewise(header) && !planar_bits) {
    return PCX_BAD_DEPTH;
  }
  const int32_t width = picture_width(header);
  if (width < 1 || width > PCX_ROW_CAPACITY) {
    return PCX_BAD_WIDTH;
  }
  // The row filters rewrite entries 0 .. xmax of the pixel row.
  if (header->xmax >= PCX_ROW_CAPACITY) {
    return PCX_BAD_COLUMNS;
  }
  const int32_t needed = pcx_is_bytewise(header) ? width : (width + 7) / 8;
  if (header->bytes_per_line < needed) {
    return PCX_SHORT_LINES;
  }
  // A 256-colour file carries its header, the mark and 768 palette bytes.
  const int64_t smallest_with_trailer = PCX_HEADER_SIZE + 1 + PCX_PALETTE_SIZE;
  if (pcx_colour_count(header) == 256 && file_size < smallest_with_trailer) {
    return PCX_NO_TRAILER;
  }
  return PCX_OK;
}

// ---- Reading ---------------------------------------------------------------

int16_t pcx_read_head(PcxPicture *pic, FILE *in) {
  uint8_t bytes[PCX_HEADER_SIZE];
  if (fseek(in, 0, SEEK_SET) != 0 || fread(bytes, 1, sizeof bytes, in) != sizeof bytes) {
    return PCX_END;
  }
  pcx_decode_header(bytes, &pic->header);
  pcx_getc(nullptr, nullptr, nullptr, 0);
  pcx_release(pic);
  const int32_t rows = picture_rows(&pic->header);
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
    const int decoded = decode_line(decoded_line, bytes_per_line, in);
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
  const int32_t width = picture_width(header);
  if (pcx_is_bytewise(header)) {
    unpack_bytewise(read_cursors[0], row, width);
  } else {
    unpack_planar(header->nplanes, row, width);
  }
}

// ---- Writing -------------------------------------------------------------

void pcx_putline(PcxPicture *pic, const int16_t *row, uint16_t r) {
  const PcxHeader *header = &pic->header;
  for (int p = 0; p < header->nplanes; ++p) {
    write_cursors[p] = pic->lines[p][r];
  }
  const int32_t width = picture_width(header);
  if (pcx_is_bytewise(header)) {
    pack_bytewise(write_cursors[0], row, width);
  } else {
    pack_planar(header->nplanes, row, width);
  }
}

int16_t pcx_write_head(PcxPicture *pic, FILE *out) {
  uint8_t bytes[PCX_HEADER_SIZE];
  pcx_encode_header(&pic->header, bytes);
  if (fseek(out, 0, SEEK_SET) != 0 || fwrite(bytes, 1, sizeof bytes, out) != sizeof bytes) {
    return PCX_END;
  }
  return PCX_OK;
}

int16_t pcx_putc(int16_t v, uint16_t count, FILE *out) {
  uint8_t bytes[PCX_LONGEST_RUN_BYTES];
  const auto length = static_cast<size_t>(put_long_run(bytes, static_cast<unsigned>(v) & 0xFFU, count) - bytes);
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

namespace {

// Run-length codes one plane line of n bytes and writes it.
int16_t write_plane_line(const uint8_t *line, int n, FILE *out) {
  const uint8_t *end = encode_line(line, n, encoded_line);
  const auto length = static_cast<size_t>(end - encoded_line);
  return fwrite(encoded_line, 1, length, out) == length ? PCX_OK : PCX_END;
}

}  // namespace

int16_t pcx_write_line(PcxPicture *pic, FILE *out, uint16_t r) {
  for (int p = 0; p < pic->header.nplanes; ++p) {
    if (write_plane_line(pic->lines[p][r], pic->header.bytes_per_line, out) != PCX_OK) {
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

// ---- Record and module state -----------------------------------------------

void pcx_release(PcxPicture *pic) {
  for (int p = 0; p < PCX_PLANE_SLOTS; ++p) {
    release_table(pic->lines[p], pic->line_rows[p]);
    pic->lines[p] = nullptr;
    pic->line_rows[p] = 0;
  }
}

void pcx_reset(void) {
  pending_value = -1;
  pending_count = -1;
  run_value = -1;
  run_count = -1;
  memset(pixel_row, 0, sizeof pixel_row);
  pcx_release(&pcx_source_picture);
  pcx_release(&pcx_target_picture);
  memset(&pcx_source_picture, 0, sizeof pcx_source_picture);
  memset(&pcx_target_picture, 0, sizeof pcx_target_picture);
}

// ---- Conversion driver -----------------------------------------------------

namespace {

// The temporary file that the target is written into; removed on failure and
// on SIGINT or SIGTERM, renamed over the target name on success.
constexpr size_t TEMP_NAME_CAPACITY = 4096;
char temp_name[TEMP_NAME_CAPACITY];
volatile sig_atomic_t temp_pending = 0;

extern "C" void remove_temp_and_die(int signal_number) {
  if (temp_pending != 0) {
    unlink(temp_name);
  }
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

// Permission bits for a new target: those of the file it replaces, or 0666
// less the umask.
mode_t target_mode(const char *target) {
  struct stat existing;
  if (stat(target, &existing) == 0) {
    return existing.st_mode & 0777;
  }
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

// The temporary file's name: the target's name and a unique suffix, the last
// component cut so that it stays within the longest file name.
std::string temp_pattern(const char *target) {
  const std::string name(target);
  const size_t slash = name.rfind('/');
  const size_t base = slash == std::string::npos ? 0 : slash + 1;
  const std::string suffix = ".XXXXXX";
  const size_t kept = std::min(name.size() - base, size_t{NAME_MAX} - suffix.size());
  return name.substr(0, base + kept) + suffix;
}

// Creates the temporary file beside the target; null when that fails, or when
// an existing target could not be opened for writing.
FILE *create_temp_beside(const char *target) {
  struct stat existing;
  if (stat(target, &existing) == 0 && (!S_ISREG(existing.st_mode) || access(target, W_OK) != 0)) {
    return nullptr;
  }
  const std::string pattern = temp_pattern(target);
  if (pattern.size() >= TEMP_NAME_CAPACITY) {
    return nullptr;
  }
  memcpy(temp_name, pattern.c_str(), pattern.size() + 1);
  std::signal(SIGINT, remove_temp_and_die);
  std::signal(SIGTERM, remove_temp_and_die);
  temp_pending = 1;
  const int fd = mkstemp(temp_name);
  if (fd < 0) {
    temp_pending = 0;
    return nullptr;
  }
  FILE *stream = fdopen(fd, "wb");
  if (stream == nullptr) {
    close(fd);
    unlink(temp_name);
    temp_pending = 0;
  }
  return stream;
}

void discard_temp(FILE *stream) {
  fclose(stream);
  unlink(temp_name);
  temp_pending = 0;
}

// Flushes and closes the temporary file and renames it over the target.
int16_t commit_temp(FILE *stream, const char *target, mode_t mode) {
  const bool flushed = fflush(stream) == 0 && fchmod(fileno(stream), mode) == 0;
  const bool closed = fclose(stream) == 0;
  if (!flushed || !closed || rename(temp_name, target) != 0) {
    unlink(temp_name);
    temp_pending = 0;
    return PCX_WRITE_FAILED;
  }
  temp_pending = 0;
  return PCX_OK;
}

[[noreturn]] void give_up(const char *format, const char *name) {
  printf(format, name);
  exit(1);
}

int64_t stream_size(FILE *in) {
  struct stat info;
  return fstat(fileno(in), &info) == 0 ? static_cast<int64_t>(info.st_size) : 0;
}

bool is_regular_file(FILE *in) {
  struct stat info;
  return fstat(fileno(in), &info) == 0 && S_ISREG(info.st_mode);
}

// Reads the source header and palette and checks that the codec decodes it.
int16_t open_source_picture(FILE *in) {
  if (!is_regular_file(in)) {
    return PCX_NOT_A_FILE;
  }
  const int16_t head = pcx_read_head(&pcx_source_picture, in);
  if (head != PCX_OK) {
    return head == PCX_END ? int16_t{PCX_SHORT_HEADER} : int16_t{PCX_NOMEM};
  }
  return pcx_check_head(&pcx_source_picture.header, stream_size(in));
}

// Copies the source record into the target record, owning no line tables yet.
void copy_source_to_target() {
  pcx_release(&pcx_target_picture);
  pcx_target_picture = pcx_source_picture;
  for (int p = 0; p < PCX_PLANE_SLOTS; ++p) {
    pcx_target_picture.lines[p] = nullptr;
    pcx_target_picture.line_rows[p] = 0;
  }
  PcxHeader *header = &pcx_target_picture.header;
  if (header->hres == 0) {
    header->hres = static_cast<uint16_t>(header->xmax - header->xmin + 1);
  }
  if (header->vres == 0) {
    header->vres = static_cast<uint16_t>(header->ymax - header->ymin + 1);
  }
}

// One-bit planes for a reduced target; each plane line keeps every pixel.
void reduce_target_format(int16_t bits) {
  PcxHeader *header = &pcx_target_picture.header;
  header->bits_per_pixel = 1;
  header->nplanes = static_cast<int8_t>(bits);
  header->bytes_per_line = static_cast<int16_t>((picture_width(header) + 7) / 8);
}

// Carries the regenerated source colours into the target's colormap and
// palette. A target of fewer colours than the source samples the source's
// colours evenly from first to last.
void carry_colours(int16_t bits) {
  const int32_t colours = int32_t{1} << bits;
  memcpy(pcx_target_picture.header.colormap, pcx_source_picture.header.colormap, PCX_COLORMAP_SIZE);
  if (colours < pcxCol) {
    for (int32_t i = 0; i < colours && i < PCX_COLORMAP_SIZE / 3; ++i) {
      const int32_t entry = (i * (pcxCol - 1)) / (colours - 1);
      memcpy(pcx_target_picture.header.colormap + 3 * i, pcx_palette + 3 * entry, 3);
    }
  }
  memcpy(pcx_target_picture.palette, pcx_source_picture.palette, PCX_PALETTE_SIZE);
}

// One line buffer of bytes_per_line + 1 zero bytes per target plane.
bool prepare_target_lines() {
  const PcxHeader *header = &pcx_target_picture.header;
  for (int p = 0; p < header->nplanes; ++p) {
    if (!make_table(&pcx_target_picture, p, 1)) {
      return false;
    }
    pcx_target_picture.lines[p][0] = static_cast<uint8_t *>(calloc(static_cast<size_t>(header->bytes_per_line) + 1, 1));
    if (pcx_target_picture.lines[p][0] == nullptr) {
      return false;
    }
  }
  return true;
}

int16_t stream_rows(FILE *in, FILE *out, PcxRowFilter filter) {
  const int32_t rows = picture_rows(&pcx_source_picture.header);
  for (int32_t y = 0; y < rows; ++y) {
    if (pcx_read_line(&pcx_source_picture, in, 0) != PCX_OK) {
      return PCX_READ_FAILED;
    }
    pcx_getline(&pcx_source_picture, pixel_row, 0);
    filter(pixel_row, static_cast<int16_t>(y));
    pcx_putline(&pcx_target_picture, pixel_row, 0);
    if (pcx_write_line(&pcx_target_picture, out, 0) != PCX_OK) {
      return PCX_WRITE_FAILED;
    }
  }
  return pcx_write_palette(&pcx_target_picture, out) == PCX_OK ? PCX_OK : PCX_WRITE_FAILED;
}

// The byte path: the default row filter on a byte-wise source that starts at
// column 0 makes its rows in bytes with three_dim_bytes, from the source blocks
// straight into the target's lines, without the pixel row, the source's line
// buffers, unpacking or packing 16-bit pixels.
bool byte_path_applies(PcxRowFilter filter) {
  const PcxHeader *header = &pcx_source_picture.header;
  return filter == three_dim && pcx_is_bytewise(header) && header->xmin == 0 && three_dim_bytes_ready();
}

// Bytes past a stereogram row that three_dim_bytes and the packing may touch.
constexpr int BYTE_ROW_SLACK = 32;

// The stereogram row, followed by the zero bytes of a byte-wise target's
// longer plane line.
uint8_t stereo_row[0x7FFF + BYTE_ROW_SLACK];

int16_t stream_byte_rows(FILE *in, FILE *out) {
  const PcxHeader *source = &pcx_source_picture.header;
  const PcxHeader *target = &pcx_target_picture.header;
  const int32_t rows = picture_rows(source);
  const int32_t width = picture_width(source);
  const bool planar = !pcx_is_bytewise(target);
  memset(stereo_row, 0, static_cast<size_t>(std::max<int32_t>(width, target->bytes_per_line) + BYTE_ROW_SLACK));
  start_source_blocks();
  for (int32_t y = 0; y < rows; ++y) {
    if (decode_from_blocks(decoded_line, source->bytes_per_line, in) < source->bytes_per_line) {
      return PCX_READ_FAILED;
    }
    three_dim_bytes(decoded_line, stereo_row, static_cast<int16_t>(y));
    memset(stereo_row + width, 0, BYTE_ROW_SLACK / 2);
    int16_t written;
    if (planar) {
      uint8_t *lines[PCX_PLANE_SLOTS];
      for (int p = 0; p < target->nplanes; ++p) {
        lines[p] = pcx_target_picture.lines[p][0];
      }
      pack_byte_row(stereo_row, width, target->nplanes, lines);
      written = pcx_write_line(&pcx_target_picture, out, 0);
    } else {
      written = write_plane_line(stereo_row, target->bytes_per_line, out);
    }
    if (written != PCX_OK) {
      return PCX_WRITE_FAILED;
    }
  }
  return pcx_write_palette(&pcx_target_picture, out) == PCX_OK ? PCX_OK : PCX_WRITE_FAILED;
}

// Everything after the source is open: header, hook, target, rows.
int16_t convert(FILE *in, const char *target, int16_t bits, PcxRowFilter filter, PcxInitHook init) {
  const int16_t opened = open_source_picture(in);
  if (opened != PCX_OK) {
    return opened;
  }
  copy_source_to_target();
  pcx_read_palette(&pcx_source_picture, in);
  const bool reduced = bits >= 1 && bits <= PCX_PLANE_SLOTS;
  if (reduced) {
    reduce_target_format(bits);
  }
  const int16_t ready = init();
  if (ready != 1) {
    return ready;
  }
  carry_colours(reduced ? bits : 8);
  if (!prepare_target_lines()) {
    return PCX_NOMEM;
  }
  const mode_t mode = target_mode(target);
  FILE *out = create_temp_beside(target);
  if (out == nullptr) {
    give_up("Sorry, I can't create '%s'\n", target);
  }
  setvbuf(out, target_stream_buffer, _IOFBF, PCX_STREAM_BUFFER);
  int16_t result = pcx_write_head(&pcx_target_picture, out) == PCX_OK ? PCX_OK : PCX_WRITE_FAILED;
  if (result == PCX_OK) {
    result = byte_path_applies(filter) ? stream_byte_rows(in, out) : stream_rows(in, out, filter);
  }
  if (result != PCX_OK) {
    discard_temp(out);
    return result;
  }
  return commit_temp(out, target, mode);
}

}  // namespace

int16_t pcx_dowith_rows(const char *source, const char *target, int16_t bits, PcxRowFilter filter,
                        PcxInitHook init) {
  // Opening a FIFO would wait for a writer, so a source that is no regular
  // file is refused before it is opened.
  struct stat info;
  if (stat(source, &info) == 0 && !S_ISREG(info.st_mode)) {
    return PCX_NOT_A_FILE;
  }
  FILE *in = fopen(source, "rb");
  if (in == nullptr) {
    give_up("Sorry, I can't find '%s'\n", source);
  }
  setvbuf(in, source_stream_buffer, _IOFBF, PCX_STREAM_BUFFER);
  const int16_t result = convert(in, target, bits, filter, init);
  fclose(in);
  return result;
}

// ---- Whole pictures ----------------------------------------------------------

int16_t pcx_read_pic(PcxPicture *pic, FILE *in) {
  const int16_t head = pcx_read_head(pic, in);
  if (head != PCX_OK) {
    return head;
  }
  // Only layouts that the line tables and the pixel row hold are decoded; a
  // short palette trailer is no refusal here, pcx_read_palette keeps what it gets.
  const int16_t layout = pcx_check_head(&pic->header, INT64_MAX);
  if (layout != PCX_OK) {
    return layout;
  }
  const int32_t rows = picture_rows(&pic->header);
  for (int32_t i = 0; i < rows; ++i) {
    const int16_t line = pcx_read_line(pic, in, static_cast<uint16_t>(i));
    if (line != PCX_OK) {
      return line;
    }
  }
  pcx_read_palette(pic, in);
  return PCX_OK;
}

int16_t pcx_write_pic(PcxPicture *pic, FILE *out) {
  if (pcx_write_head(pic, out) != PCX_OK) {
    return PCX_END;
  }
  const int32_t rows = picture_rows(&pic->header);
  for (int32_t i = 0; i < rows; ++i) {
    if (pcx_write_line(pic, out, static_cast<uint16_t>(i)) != PCX_OK) {
      return PCX_END;
    }
  }
  return pcx_write_palette(pic, out);
}

int16_t pcx_load(const char *name) {
  FILE *in = fopen(name, "rb");
  if (in == nullptr) {
    return PCX_END;
  }
  const int16_t result = pcx_read_pic(&pcx_source_picture, in);
  fclose(in);
  return result;
}

int16_t pcx_write(const char *name) {
  FILE *out = fopen(name, "wb");
  if (out == nullptr) {
    return PCX_END;
  }
  const int16_t result = pcx_write_pic(&pcx_source_picture, out);
  return fclose(out) == 0 ? result : int16_t{PCX_END};
}

void pcx_display(void) {}
