// The PNG writer of png_writer.h: the header, palette and pHYs chunks, then
// libspng's progressive encoder, which deflates each row as it is handed
// over and ends the file after the last one.
//
// State, per target: the libspng context, the row packed to the bit depth,
// and whether every step so far succeeded.
#include "png_writer.h"

#include <spng.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

namespace {

// Inches in a metre, as the pHYs chunk counts pixels per metre.
constexpr double METRES_PER_INCH = 0.0254;
constexpr int32_t PNG_PALETTE_ENTRIES = 256;

}  // namespace

struct PngTarget {
  spng_ctx *ctx = nullptr;
  int32_t width = 0;
  int depth = 8;
  bool rgb = false;
  std::vector<uint8_t> packed;
  bool ok = true;
  // Holds the outcome of the latest row only: true once libspng has answered SPNG_EOI, its sign
  // that the image is complete.
  bool ended = false;
};

int png_bit_depth(int32_t colours) {
  if (colours <= 2) {
    return 1;
  }
  if (colours <= 4) {
    return 2;
  }
  // PNG has no depth of 3, 5, 6 or 7 bits, so counts between the steps go up to the next one: 5
  // colours take 4 bits, 17 take 8.
  return colours <= 16 ? 4 : 8;
}

uint32_t png_pixels_per_metre(float dots_per_inch) {
  // 300 dots per inch give 300 / 0.0254 = 11811.02, stored as 11811.
  return static_cast<uint32_t>(std::lround(static_cast<double>(dots_per_inch) / METRES_PER_INCH));
}

namespace {

bool write_chunks(PngTarget *png, FILE *out, int32_t rows, int32_t colours, const uint8_t *palette,
                  float dots_per_inch) {
  spng_ihdr ihdr{};
  ihdr.width = static_cast<uint32_t>(png->width);
  ihdr.height = static_cast<uint32_t>(rows);
  ihdr.bit_depth = static_cast<uint8_t>(png->depth);
  ihdr.color_type = png->rgb ? SPNG_COLOR_TYPE_TRUECOLOR : SPNG_COLOR_TYPE_INDEXED;
  if (spng_set_png_file(png->ctx, out) != 0 || spng_set_ihdr(png->ctx, &ihdr) != 0) {
    return false;
  }
  if (!png->rgb) {
    spng_plte plte{};
    // The entries array of spng_plte holds 256 colours, so a larger count is cut to stay inside
    // it.
    plte.n_entries = static_cast<uint32_t>(std::min(colours, PNG_PALETTE_ENTRIES));
    for (uint32_t i = 0; i < plte.n_entries; ++i) {
      plte.entries[i].red = palette[3 * i];
      plte.entries[i].green = palette[3 * i + 1];
      plte.entries[i].blue = palette[3 * i + 2];
    }
    if (spng_set_plte(png->ctx, &plte) != 0) {
      return false;
    }
  }
  if (dots_per_inch > 0) {
    spng_phys phys{};
    phys.ppu_x = png_pixels_per_metre(dots_per_inch);
    phys.ppu_y = phys.ppu_x;
    // Unit 1 is the metre in the PNG standard; 0 would leave the two values as a mere aspect
    // ratio.
    phys.unit_specifier = 1;
    if (spng_set_phys(png->ctx, &phys) != 0) {
      return false;
    }
  }
  // No pixels are passed here: the progressive flag leaves them to spng_encode_row, and the
  // finalize flag has the last row also write the end chunk.
  return spng_encode_image(png->ctx, nullptr, 0, SPNG_FMT_PNG, SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE) == 0;
}

}  // namespace

namespace {

PngTarget *start(FILE *out, int32_t width, int32_t rows, int32_t colours, const uint8_t *palette, float dots_per_inch,
                 bool rgb) {
  auto *png = new (std::nothrow) PngTarget;
  if (png == nullptr) {
    return nullptr;
  }
  png->ctx = spng_ctx_new(SPNG_CTX_ENCODER);
  png->width = width;
  png->rgb = rgb;
  png->depth = rgb ? 8 : png_bit_depth(colours);
  bool started = png->ctx != nullptr;
  try {
    // Rounds up to whole bytes: 10 pixels of 4 bits are 40 bits, (40 + 7) / 8 = 5 bytes, and 11
    // pixels take 6.
    png->packed.resize((static_cast<size_t>(width) * static_cast<size_t>(png->depth) + 7) / 8);
  } catch (const std::bad_alloc &) {
    started = false;
  }
  if (!started || !write_chunks(png, out, rows, colours, palette, dots_per_inch)) {
    png->ok = false;
    png_target_finish(png);
    return nullptr;
  }
  return png;
}

}  // namespace

PngTarget *png_target_start(FILE *out, int32_t width, int32_t rows, int32_t colours, const uint8_t *palette,
                            float dots_per_inch) {
  return start(out, width, rows, colours, palette, dots_per_inch, false);
}

PngTarget *png_target_start_rgb(FILE *out, int32_t width, int32_t rows, float dots_per_inch) {
  // The zero count and null palette are never read, since rgb fixes the depth at 8 and skips the
  // palette chunk.
  return start(out, width, rows, 0, nullptr, dots_per_inch, true);
}

bool png_target_row(PngTarget *png, const uint8_t *indexes) {
  const uint8_t *row = indexes;
  if (png->depth < 8) {
    const int per_byte = 8 / png->depth;
    const unsigned mask = (1U << png->depth) - 1;
    // The pixels are ORed in below, so bits of the previous row must go first; this also keeps the
    // padding bits of the last byte zero.
    std::fill(png->packed.begin(), png->packed.end(), uint8_t{0});
    for (int32_t x = 0; x < png->width; ++x) {
      // The leftmost pixel takes the top bits. At depth 2, x = 5 falls in byte 1 with shift 8 - 2
      // * (1 + 1) = 4, that is bits 5 and 4.
      const int shift = 8 - png->depth * (1 + x % per_byte);
      png->packed[static_cast<size_t>(x / per_byte)] |= static_cast<uint8_t>((indexes[x] & mask) << shift);
    }
    row = png->packed.data();
  }
  const size_t channels = png->rgb ? 3 : 1;
  const size_t bytes = png->depth < 8 ? png->packed.size() : channels * static_cast<size_t>(png->width);
  const int error = spng_encode_row(png->ctx, row, bytes);
  // SPNG_EOI comes with the last row and counts as success, while ok stays false after any earlier
  // failure.
  png->ended = error == SPNG_EOI;
  png->ok = png->ok && (error == 0 || png->ended);
  return png->ok;
}

bool png_target_finish(PngTarget *png) {
  // Read before the delete below; stopping short of the last row leaves ended false and so returns
  // false.
  const bool whole = png->ok && png->ended;
  spng_ctx_free(png->ctx);
  delete png;
  return whole;
}
