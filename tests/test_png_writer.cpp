// The PNG writer: indexed PNGs of every bit depth at awkward widths, decoded
// by the tests' own reader (zlib and the PNG filters, apart from libspng):
// the pixels, the palette, the chunks in order, pHYs only with a resolution,
// and a failed write reported.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "png_fixtures.h"
#include "png_writer.h"

namespace {

Bytes palette_of(int colours) {
  Bytes palette;
  for (int i = 0; i < colours; ++i) {
    palette.insert(palette.end(),
                   {static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i * 7)});
  }
  return palette;
}

// Writes width x rows pixels ((x * 5 + y * 3) mod colours) and returns the file.
Bytes written_png(int width, int rows, int colours, float dpi, std::vector<int> *pixels) {
  FILE *out = tmpfile();
  const Bytes palette = palette_of(colours);
  PngTarget *png = png_target_start(out, width, rows, colours, palette.data(), dpi);
  EXPECT_NE(png, nullptr);
  std::vector<uint8_t> row(static_cast<size_t>(width));
  for (int y = 0; y < rows && png != nullptr; ++y) {
    for (int x = 0; x < width; ++x) {
      // Bits above the depth are left out of the file.
      const int v = (x * 5 + y * 3) % colours;
      row[static_cast<size_t>(x)] = static_cast<uint8_t>(v | (colours < 256 ? 0xF0 & ~(colours - 1) : 0));
      pixels->push_back(v);
    }
    EXPECT_TRUE(png_target_row(png, row.data()));
  }
  EXPECT_TRUE(png != nullptr && png_target_finish(png));
  fflush(out);
  const Bytes file = stream_contents(out);
  fclose(out);
  return file;
}

TEST(PngWriter, EveryDepthAtAwkwardWidthsDecodesToItsPixelsAndPalette) {
  for (const int colours : {2, 4, 8, 16, 256}) {
    for (const int width : {1, 7, 8, 9, 13, 641}) {
      const std::string label = std::to_string(colours) + " colours, width " + std::to_string(width);
      std::vector<int> pixels;
      const Bytes file = written_png(width, 3, colours, 0, &pixels);
      IndexedPng png;
      ASSERT_NO_THROW(png = read_indexed_png(file)) << label;
      EXPECT_EQ(png.width, width) << label;
      EXPECT_EQ(png.height, 3) << label;
      EXPECT_EQ(png.depth, png_bit_depth(colours)) << label;
      EXPECT_EQ(png.plte, palette_of(colours)) << label;
      EXPECT_EQ(difference(png.pixels, pixels), "") << label;
      EXPECT_EQ(png.chunks.front(), "IHDR") << label;
      EXPECT_EQ(png.chunks.back(), "IEND") << label;
      EXPECT_EQ(png.pixels_per_metre, -1) << label;
      for (const std::string &chunk : png.chunks) {
        EXPECT_TRUE(chunk == "IHDR" || chunk == "PLTE" || chunk == "IDAT" || chunk == "IEND") << label << ": " << chunk;
      }
    }
  }
}

TEST(PngWriter, BitDepthsAndResolutions) {
  const struct { int colours, depth; } depths[] = {{2, 1}, {3, 2}, {4, 2}, {8, 4}, {16, 4}, {17, 8}, {256, 8}};
  for (const auto &d : depths) {
    EXPECT_EQ(png_bit_depth(d.colours), d.depth) << d.colours;
  }
  // dpi / 0.0254, rounded: 96 dpi is 3779.53 pixels per metre.
  EXPECT_EQ(png_pixels_per_metre(96), 3780U);
  EXPECT_EQ(png_pixels_per_metre(72), 2835U);
  EXPECT_EQ(png_pixels_per_metre(300), 11811U);
  std::vector<int> pixels;
  const IndexedPng png = read_indexed_png(written_png(5, 2, 16, 96, &pixels));
  EXPECT_EQ(png.pixels_per_metre, 3780);
  EXPECT_EQ(png.chunks, (std::vector<std::string>{"IHDR", "PLTE", "pHYs", "IDAT", "IEND"}));
}

TEST(PngWriter, AFailedWriteIsReported) {
  // A stream that takes no byte: the start, or at the latest a row or the end, fails.
  FILE *out = fopen("/dev/full", "wb");
  ASSERT_NE(out, nullptr);
  setvbuf(out, nullptr, _IONBF, 0);
  const Bytes palette = palette_of(2);
  PngTarget *png = png_target_start(out, 8, 2, 2, palette.data(), 0);
  if (png != nullptr) {
    const uint8_t row[8] = {};
    png_target_row(png, row);
    png_target_row(png, row);
    EXPECT_FALSE(png_target_finish(png));
  }
  fclose(out);
}

}  // namespace
