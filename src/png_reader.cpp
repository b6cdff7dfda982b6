// The PNG reader of colour_rows.h: libspng decodes each row in the file's own
// samples (SPNG_FMT_PNG: packed below 8 bits, host-endian at 16), and this
// file turns them into the equivalent PCX source's red, green and blue bytes
// by the rules of colour_rows.h, so that no scaling or compositing of the
// library's stands between a PNG and its equivalent source.
//
// Sections, in order: the open picture's state; colours of the samples;
// opening (header, limits, palette and tRNS); rows.
//
// State, per open picture: the libspng context; the header; the 8-bit
// colours of every palette index and of every grey sample of 1 to 8 bits,
// tRNS composited in; the table that scales 16-bit samples; one decoded row
// or, for an interlaced picture, the whole decoded image.
#include <spng.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "colour_formats.h"

namespace colour_formats {

// ---- State --------------------------------------------------------------------

// Bytes one chunk may hold and all stored chunks together: more than any
// picture's metadata needs, and a bound on what a hostile file makes us keep.
constexpr size_t PNG_CHUNK_BYTES_MAX = size_t{64} << 20;
constexpr size_t PNG_CHUNK_CACHE_MAX = size_t{128} << 20;
constexpr int PNG_PALETTE_ENTRIES = 256;

struct PngRows {
  spng_ctx *ctx = nullptr;
  FILE *in = nullptr;
  spng_ihdr ihdr{};
  // Red, green, blue of every palette index (indexed) or grey sample of up to 8 bits.
  uint8_t colours[PNG_PALETTE_ENTRIES][3] = {};
  // tRNS of a grey or RGB picture: the samples that are transparent.
  bool has_key = false;
  uint16_t key[3] = {};
  std::vector<uint8_t> scale;  // 16-bit samples to 8 bits
  std::vector<uint8_t> row;    // the row decoded last
  std::vector<uint8_t> image;  // an interlaced picture, decoded whole
  size_t row_bytes = 0;
  int32_t next_row = 0;
};

namespace {

// ---- Colours of the samples -------------------------------------------------------

uint16_t sample16(const uint8_t *bytes, size_t i) {
  uint16_t v;
  memcpy(&v, bytes + 2 * i, sizeof v);
  return v;
}

// Sample i of a row of samples of depth bits (1, 2, 4 or 8), the first in the top bits.
unsigned packed_sample(const uint8_t *bytes, size_t i, unsigned depth) {
  const size_t bit = i * depth;
  return (bytes[bit / 8] >> (8 - depth - bit % 8)) & ((1U << depth) - 1);
}

void put(uint8_t *red, uint8_t *green, uint8_t *blue, int32_t x, uint8_t r, uint8_t g, uint8_t b) {
  red[x] = r;
  green[x] = g;
  blue[x] = b;
}

// A row of palette indexes or of grey samples of up to 8 bits, through colours.
void table_row(const PngRows &png, const uint8_t *samples, uint8_t *red, uint8_t *green, uint8_t *blue) {
  const auto width = static_cast<int32_t>(png.ihdr.width);
  const unsigned depth = png.ihdr.bit_depth;
  for (int32_t x = 0; x < width; ++x) {
    const unsigned v = depth == 8 ? samples[x] : packed_sample(samples, static_cast<size_t>(x), depth);
    put(red, green, blue, x, png.colours[v][0], png.colours[v][1], png.colours[v][2]);
  }
}

void grey16_row(const PngRows &png, const uint8_t *samples, uint8_t *red, uint8_t *green, uint8_t *blue) {
  for (int32_t x = 0; x < static_cast<int32_t>(png.ihdr.width); ++x) {
    const uint16_t v = sample16(samples, static_cast<size_t>(x));
    const uint8_t grey = png.has_key && v == png.key[0] ? 0 : png.scale[v];
    put(red, green, blue, x, grey, grey, grey);
  }
}

void rgb_row(const PngRows &png, const uint8_t *samples, uint8_t *red, uint8_t *green, uint8_t *blue) {
  const bool wide = png.ihdr.bit_depth == 16;
  for (int32_t x = 0; x < static_cast<int32_t>(png.ihdr.width); ++x) {
    const auto i = static_cast<size_t>(3 * x);
    const uint16_t r = wide ? sample16(samples, i) : samples[i];
    const uint16_t g = wide ? sample16(samples, i + 1) : samples[i + 1];
    const uint16_t b = wide ? sample16(samples, i + 2) : samples[i + 2];
    if (png.has_key && r == png.key[0] && g == png.key[1] && b == png.key[2]) {
      put(red, green, blue, x, 0, 0, 0);
    } else if (wide) {
      put(red, green, blue, x, png.scale[r], png.scale[g], png.scale[b]);
    } else {
      put(red, green, blue, x, static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b));
    }
  }
}

// Grey or RGB with an alpha channel: channels colours, then alpha.
void alpha_row(const PngRows &png, const uint8_t *samples, int channels, uint8_t *red, uint8_t *green, uint8_t *blue) {
  const bool wide = png.ihdr.bit_depth == 16;
  uint8_t c[4];
  for (int32_t x = 0; x < static_cast<int32_t>(png.ihdr.width); ++x) {
    for (int k = 0; k < channels; ++k) {
      const auto i = static_cast<size_t>(channels * x + k);
      c[k] = wide ? png.scale[sample16(samples, i)] : samples[i];
    }
    const uint8_t a = c[channels - 1];
    const uint8_t r = over_black(c[0], a);
    if (channels == 2) {
      put(red, green, blue, x, r, r, r);
    } else {
      put(red, green, blue, x, r, over_black(c[1], a), over_black(c[2], a));
    }
  }
}

// ---- Opening ----------------------------------------------------------------------

bool failed(ColourFacts *facts, int error) {
  facts->status = error == SPNG_EMEM ? ColourStatus::no_memory : ColourStatus::unreadable;
  facts->reason = spng_strerror(error);
  return false;
}

// Reads the chunks after the image up to IEND. libspng takes the last CRC
// without asking whether the stream held it: a stream that ended on the
// way is a cut file all the same.
bool read_to_the_end(PngRows *png, ColourFacts *facts) {
  const int error = spng_decode_chunks(png->ctx);
  if (error != 0) {
    return failed(facts, error);
  }
  return !feof(png->in) || failed(facts, SPNG_IO_EOF);
}

// The colours of a palette picture: PLTE, with tRNS as alpha; indexes past
// the palette stay black.
bool read_palette(PngRows *png, ColourFacts *facts) {
  spng_plte plte{};
  const int got = spng_get_plte(png->ctx, &plte);
  if (got != 0) {
    return failed(facts, got == SPNG_ECHUNKAVAIL ? SPNG_ENOPLTE : got);
  }
  spng_trns trns{};
  const bool has_trns = spng_get_trns(png->ctx, &trns) == 0;
  for (uint32_t i = 0; i < plte.n_entries && i < PNG_PALETTE_ENTRIES; ++i) {
    const uint32_t a = has_trns && i < trns.n_type3_entries ? trns.type3_alpha[i] : 255;
    png->colours[i][0] = over_black(plte.entries[i].red, a);
    png->colours[i][1] = over_black(plte.entries[i].green, a);
    png->colours[i][2] = over_black(plte.entries[i].blue, a);
  }
  return true;
}

// The transparent samples of a grey or RGB picture, and for grey of up to 8
// bits the colour of every sample.
void read_key(PngRows *png) {
  spng_trns trns{};
  png->has_key = spng_get_trns(png->ctx, &trns) == 0;
  png->key[0] = png->ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE ? trns.gray : trns.red;
  png->key[1] = trns.green;
  png->key[2] = trns.blue;
  const unsigned depth = png->ihdr.bit_depth;
  if (png->ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE && depth <= 8) {
    const uint32_t maxval = (1U << depth) - 1;
    for (uint32_t v = 0; v <= maxval; ++v) {
      const uint8_t grey = png->has_key && v == png->key[0] ? 0 : to_8_bits(v, maxval);
      memset(png->colours[v], grey, 3);
    }
  }
}

// Prepares the rows: row by row, or an interlaced picture decoded whole and
// the rest of its file checked.
bool start_rows(PngRows *png, ColourFacts *facts) {
  size_t image_bytes = 0;
  int error = spng_decoded_image_size(png->ctx, SPNG_FMT_PNG, &image_bytes);
  if (error != 0) {
    return failed(facts, error);
  }
  png->row_bytes = image_bytes / png->ihdr.height;
  if (png->ihdr.interlace_method == SPNG_INTERLACE_NONE) {
    png->row.resize(png->row_bytes);
    error = spng_decode_image(png->ctx, nullptr, 0, SPNG_FMT_PNG, SPNG_DECODE_PROGRESSIVE);
    return error == 0 || failed(facts, error);
  }
  if (image_bytes > COLOUR_WHOLE_IMAGE_BYTES) {
    facts->status = ColourStatus::too_big;
    return false;
  }
  png->image.resize(image_bytes);
  error = spng_decode_image(png->ctx, png->image.data(), image_bytes, SPNG_FMT_PNG, 0);
  return error == 0 ? read_to_the_end(png, facts) : failed(facts, error);
}

// Reads the chunks before the image, which also checks the CRC of IHDR
// (libspng checks a chunk's CRC when it reads the chunk after it).
bool read_chunks_before_image(PngRows *png, ColourFacts *facts) {
  spng_trns trns{};
  const int error = spng_get_trns(png->ctx, &trns);
  return error == 0 || error == SPNG_ECHUNKAVAIL || failed(facts, error);
}

bool open_png(PngRows *png, FILE *in, ColourFacts *facts) {
  png->in = in;
  spng_set_chunk_limits(png->ctx, PNG_CHUNK_BYTES_MAX, PNG_CHUNK_CACHE_MAX);
  int error = spng_set_png_file(png->ctx, in);
  if (error == 0) {
    error = spng_get_ihdr(png->ctx, &png->ihdr);
  }
  if (error != 0) {
    return failed(facts, error);
  }
  if (!read_chunks_before_image(png, facts)) {
    return false;
  }
  facts->width = static_cast<int32_t>(std::min<uint32_t>(png->ihdr.width, INT32_MAX));
  facts->rows = static_cast<int32_t>(std::min<uint32_t>(png->ihdr.height, INT32_MAX));
  if (!within_limits(facts)) {
    return false;
  }
  if (png->ihdr.color_type == SPNG_COLOR_TYPE_INDEXED) {
    if (!read_palette(png, facts)) {
      return false;
    }
  } else {
    read_key(png);
  }
  if (png->ihdr.bit_depth == 16) {
    png->scale = scale_table(65535);
  }
  return start_rows(png, facts);
}

}  // namespace

// ---- Rows -------------------------------------------------------------------------

PngRows *png_rows_open(FILE *in, ColourFacts *facts) {
  auto *png = new (std::nothrow) PngRows;
  if (png == nullptr) {
    return nullptr;
  }
  png->ctx = spng_ctx_new(0);
  if (png->ctx == nullptr) {
    facts->status = ColourStatus::no_memory;
  } else {
    try {
      open_png(png, in, facts);
    } catch (const std::bad_alloc &) {
      facts->status = ColourStatus::no_memory;
    }
  }
  return png;
}

bool png_rows_next(PngRows *png, ColourFacts *facts, uint8_t *red, uint8_t *green, uint8_t *blue) {
  const uint8_t *samples;
  if (png->image.empty()) {
    const int error = spng_decode_row(png->ctx, png->row.data(), png->row_bytes);
    const bool last = png->next_row + 1 == facts->rows;
    if (error != 0 && !(error == SPNG_EOI && last)) {
      return failed(facts, error);
    }
    // The rest of the file, up to its end chunk, belongs to a whole picture.
    if (last && !read_to_the_end(png, facts)) {
      return false;
    }
    samples = png->row.data();
  } else {
    samples = png->image.data() + static_cast<size_t>(png->next_row) * png->row_bytes;
  }
  ++png->next_row;
  switch (png->ihdr.color_type) {
    case SPNG_COLOR_TYPE_GRAYSCALE:
      if (png->ihdr.bit_depth == 16) {
        grey16_row(*png, samples, red, green, blue);
      } else {
        table_row(*png, samples, red, green, blue);
      }
      break;
    case SPNG_COLOR_TYPE_INDEXED: table_row(*png, samples, red, green, blue); break;
    case SPNG_COLOR_TYPE_TRUECOLOR: rgb_row(*png, samples, red, green, blue); break;
    case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA: alpha_row(*png, samples, 2, red, green, blue); break;
    default: alpha_row(*png, samples, 4, red, green, blue); break;
  }
  return true;
}

void png_rows_close(PngRows *png) {
  if (png != nullptr) {
    spng_ctx_free(png->ctx);
  }
  delete png;
}

}  // namespace colour_formats
