// The PCX codec: header fields, run decoding and encoding, pixel layouts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "3D_PCX.h"
#include "fixtures.h"
#include "reference.h"

namespace {

class Codec : public ::testing::Test, protected ScratchPicture {};

// Header bytes 0..127 with a distinct value at each offset survive decode and encode.
TEST_F(Codec, HeaderFieldsRoundTripLittleEndian) {
  uint8_t bytes[PCX_HEADER_SIZE];
  for (int i = 0; i < PCX_HEADER_SIZE; ++i) {
    bytes[i] = static_cast<uint8_t>(i * 7 + 3);
  }
  PcxHeader h{};
  pcx_decode_header(bytes, &h);
  EXPECT_EQ(h.manufacturer, 3);
  EXPECT_EQ(h.bits_per_pixel, static_cast<int8_t>(3 * 7 + 3));
  EXPECT_EQ(h.xmin, static_cast<int16_t>(bytes[4] | bytes[5] << 8));
  EXPECT_EQ(h.ymax, static_cast<int16_t>(bytes[10] | bytes[11] << 8));
  EXPECT_EQ(h.colormap[0], bytes[16]);
  EXPECT_EQ(h.nplanes, static_cast<int8_t>(bytes[65]));
  EXPECT_EQ(h.bytes_per_line, static_cast<int16_t>(bytes[66] | bytes[67] << 8));
  EXPECT_EQ(h.filler[57], bytes[127]);
  uint8_t again[PCX_HEADER_SIZE];
  pcx_encode_header(&h, again);
  EXPECT_EQ(0, memcmp(bytes, again, sizeof bytes));
}

TEST_F(Codec, ColourCountFollowsBitsTimesPlanes) {
  struct Case {
    int bits_per_pixel, planes, colours;
  } cases[] = {{1, 1, 2}, {1, 2, 4}, {1, 3, 8}, {1, 4, 16}, {8, 1, 256}, {8, 3, 0}, {8, 4, 1}, {-1, 4, 0}};
  for (const Case &c : cases) {
    PcxHeader h{};
    h.bits_per_pixel = static_cast<int8_t>(c.bits_per_pixel);
    h.nplanes = static_cast<int8_t>(c.planes);
    EXPECT_EQ(pcx_colour_count(&h), c.colours) << c.bits_per_pixel << " x " << c.planes;
  }
}

// A line of runs, each (value, count).
Bytes runs(std::initializer_list<std::pair<int, int>> spans) {
  Bytes line;
  for (const auto &[value, count] : spans) {
    line.insert(line.end(), static_cast<size_t>(count), static_cast<uint8_t>(value));
  }
  return line;
}

// Reads the header bytes and then the scan lines given, with the picture's
// line tables, for checks of the run decoder.
FILE *picture_stream(PcxPicture *pic, const FixtureHeader &f, const Bytes &lines) {
  FILE *in = stream_of(header_and_lines(f, lines));
  EXPECT_EQ(pcx_read_head(pic, in), PCX_OK);
  return in;
}

// The first length bytes of each plane line of row index 0; none where a plane has no line.
std::vector<Bytes> plane_lines(const PcxPicture &pic, const FixtureHeader &f, size_t length) {
  std::vector<Bytes> planes;
  for (int p = 0; p < f.planes; ++p) {
    const uint8_t *line = pic.lines[p][0];
    planes.push_back(line == nullptr ? Bytes{} : Bytes(line, line + length));
  }
  return planes;
}

// Runs cross from plane to plane, an empty run still takes its data byte,
// and an input that ends inside a line fails, keeping the bytes decoded
// before the end in the line buffer.
TEST_F(Codec, ScanLineDecoding) {
  const struct Case {
    const char *what;
    FixtureHeader header;
    Bytes input;
    int16_t status;
    std::vector<Bytes> decoded;  // the first bytes of each plane line
  } cases[] = {
      {"a run across planes",
       layout(1, 2, 24, 1),
       {0xC5, 0x07, 0x42},
       PCX_OK,
       {{0x07, 0x07, 0x07}, {0x07, 0x07, 0x42}}},
      {"an empty run", layout(8, 1, 2, 1), {0xC0, 0x55, 0x01, 0x02}, PCX_OK, {{0x01, 0x02}}},
      {"ends after a count byte", layout(8, 1, 4, 1), {0x01, 0xC2}, PCX_END, {{0x01}}},
      {"ends after two bytes", layout(8, 1, 4, 1), {0x01, 0x02}, PCX_END, {{0x01, 0x02}}},
      {"ends after a short run", layout(8, 1, 4, 1), {0xC3, 0x05}, PCX_END, {{0x05, 0x05, 0x05}}},
      {"ends at once", layout(8, 1, 4, 1), {}, PCX_END, {{}}},
  };
  for (const Case &c : cases) {
    FILE *in = picture_stream(&pic, c.header, c.input);
    EXPECT_EQ(pcx_read_line(&pic, in, 0), c.status) << c.what;
    ASSERT_NE(pic.lines[0][0], nullptr) << c.what;
    EXPECT_EQ(plane_lines(pic, c.header, c.decoded[0].size()), c.decoded) << c.what;
    fclose(in);
  }
}

TEST_F(Codec, HeaderReadDropsPendingRun) {
  const FixtureHeader f = layout(8, 1, 2, 1);
  FILE *in = picture_stream(&pic, f, {0xC5, 0x09});
  ASSERT_EQ(pcx_read_line(&pic, in, 0), PCX_OK);  // three bytes of the run stay pending
  fclose(in);
  in = picture_stream(&pic, f, {0x01, 0x02});
  ASSERT_EQ(pcx_read_line(&pic, in, 0), PCX_OK);
  EXPECT_EQ(Bytes(pic.lines[0][0], pic.lines[0][0] + 2), (Bytes{0x01, 0x02}));
  fclose(in);
}

// A new header read on a record replaces its table references and releases
// nothing: a copy of the record keeps the tables and the line decoded into them.
TEST_F(Codec, HeaderReadKeepsTheTablesACopyShares) {
  FixtureHeader f;
  f.width = 3;
  f.height = 2;
  FILE *in = picture_stream(&pic, f, {0x11, 0x22, 0x33});
  ASSERT_EQ(pcx_read_line(&pic, in, 0), PCX_OK);
  fclose(in);
  const PcxPicture copy = pic;
  in = picture_stream(&pic, f, {0x44, 0x55, 0x66});
  ASSERT_EQ(pcx_read_line(&pic, in, 0), PCX_OK);
  fclose(in);
  EXPECT_NE(pic.lines[0], copy.lines[0]) << "the new header gets a table of its own";
  ASSERT_NE(copy.lines[0][0], nullptr);
  EXPECT_EQ(Bytes(copy.lines[0][0], copy.lines[0][0] + 3), (Bytes{0x11, 0x22, 0x33}));
  EXPECT_EQ(Bytes(pic.lines[0][0], pic.lines[0][0] + 3), (Bytes{0x44, 0x55, 0x66}));
}

TEST_F(Codec, ShortHeaderLeavesGeometry) {
  const FixtureHeader f = layout(8, 1, 33, 22);
  FILE *in = picture_stream(&pic, f, {});
  fclose(in);
  in = stream_of(Bytes(100, 0x11));
  EXPECT_EQ(pcx_read_head(&pic, in), PCX_END);
  EXPECT_EQ(pcx_x, 32);
  EXPECT_EQ(pcx_y, 21);
  fclose(in);
}

// Each run length and value encodes as the format prescribes.
TEST_F(Codec, RunEncoding) {
  struct Case {
    int value, count;
    Bytes want;
  } cases[] = {
      {0x41, 1, {0x41}},
      {0x41, 2, {0xC2, 0x41}},
      {0x41, 63, {0xFF, 0x41}},
      {0x41, 64, {0xFF, 0x41, 0xC1, 0x41}},
      {0x41, 126, {0xFF, 0x41, 0xFF, 0x41}},
      {0x41, 130, {0xFF, 0x41, 0xFF, 0x41, 0xC4, 0x41}},
      {0xC5, 1, {0xC1, 0xC5}},
      {0xC0, 1, {0xC1, 0xC0}},
  };
  for (const Case &c : cases) {
    FILE *out = tmpfile();
    for (int i = 0; i < c.count; ++i) {
      ASSERT_EQ(pcx_xputc(static_cast<int16_t>(c.value), out), PCX_OK);
    }
    ASSERT_EQ(pcx_xputc(-1, out), PCX_OK);
    EXPECT_EQ(stream_contents(out), c.want) << c.count << " x " << c.value;
    fclose(out);
  }
}

// An unbuffered stream that takes bytes while its budget lasts and fails
// every write after that, until the budget is raised.
struct FailingSink {
  Bytes bytes;
  size_t budget = 0;
};

ssize_t write_to_sink(void *cookie, const char *data, size_t size) {
  auto *sink = static_cast<FailingSink *>(cookie);
  const size_t taken = std::min(size, sink->budget);
  sink->bytes.insert(sink->bytes.end(), data, data + taken);
  sink->budget -= taken;
  return static_cast<ssize_t>(taken);
}

FILE *open_sink(FailingSink *sink) {
  cookie_io_functions_t functions{};
  functions.write = write_to_sink;
  FILE *stream = fopencookie(sink, "w", functions);
  setvbuf(stream, nullptr, _IONBF, 0);
  return stream;
}

// When a write fails inside a line, the run whose emission failed stays open
// and the bytes after it are not taken; once the stream takes bytes again,
// the flush writes that run whole. Checked for every byte the stream could
// stop at, with a run left open before the line of the same or another value.
TEST_F(Codec, FailedLineWriteKeepsTheRunOpen) {
  const std::vector<Bytes> planes = {runs({{0x41, 70}, {0xC5, 1}, {0x07, 3}, {0x99, 76}}),
                                     runs({{0x00, 130}, {0x12, 1}, {0x13, 19}})};
  const int bytes_per_line = 150;
  for (const int open : {-1, 0x41, 0x22}) {
    for (size_t budget = 0;; ++budget) {
      pcx_reset();
      OwnedLines owned(planes, bytes_per_line);
      FailingSink sink;
      FILE *out = open_sink(&sink);
      reference::Sink want;
      want.budget = budget;
      reference::RunEncoder encoder;
      for (int k = 0; open != -1 && k < 5; ++k) {
        ASSERT_EQ(pcx_xputc(static_cast<int16_t>(open), out), PCX_OK);
        encoder.put(open, want);
      }
      sink.budget = budget;
      bool whole = true;
      for (const Bytes &line : planes) {
        for (size_t k = 0; k < line.size() && whole; ++k) {
          whole = encoder.put(line[k], want);
        }
        whole = whole && encoder.flush(want);
      }
      const int16_t result = pcx_write_line(&owned.pic, out, 0);
      if (whole) {
        EXPECT_EQ(result, PCX_OK);
        fclose(out);
        break;
      }
      EXPECT_EQ(result, PCX_END) << "budget " << budget;
      sink.budget = SIZE_MAX;
      want.budget = SIZE_MAX;
      clearerr(out);
      EXPECT_EQ(pcx_xputc(-1, out), PCX_OK);
      encoder.flush(want);
      fclose(out);
      ASSERT_EQ(difference(sink.bytes, want.bytes), "") << "budget " << budget << ", open run " << open;
    }
  }
}

TEST_F(Codec, RunEndsWithEachPlaneLine) {
  const FixtureHeader f = layout(1, 2, 640, 1);
  FILE *in = picture_stream(&pic, f, {0xFF, 0x00, 0xFF, 0x00, 0xE2, 0x00});
  ASSERT_EQ(pcx_read_line(&pic, in, 0), PCX_OK);
  fclose(in);
  FILE *out = tmpfile();
  ASSERT_EQ(pcx_write_line(&pic, out, 0), PCX_OK);
  EXPECT_EQ(stream_contents(out), (Bytes{0xFF, 0x00, 0xD1, 0x00, 0xFF, 0x00, 0xD1, 0x00}));
  fclose(out);
}

// Writing a whole line gives the bytes of feeding its bytes one by one to
// pcx_xputc, also for runs across 64-byte blocks, runs of 63 and more, count
// bits in single bytes, and a run that an earlier pcx_xputc left open.
TEST_F(Codec, LineEncodingMatchesByteByByteEncoding) {
  Bytes noise(300);
  for (size_t i = 0; i < noise.size(); ++i) {
    noise[i] = static_cast<uint8_t>((i * 7919U) % 5 == 0 ? 0xC3 : (i / 3) % 4);
  }
  const Bytes lines[] = {
      runs({{1, 63}, {2, 64}, {3, 127}, {0xC0, 1}, {4, 1}, {0xFF, 2}}),
      runs({{9, 62}, {8, 5}, {7, 200}}),
      runs({{5, 1}}),
      noise,
  };
  for (const Bytes &line : lines) {
    for (int open : {0, 1, 70}) {
      const FixtureHeader f = layout(8, 1, static_cast<int>(line.size()), 1);
      Bytes escaped;
      for (uint8_t byte : line) {
        escaped.insert(escaped.end(), {0xC1, byte});
      }
      FILE *in = picture_stream(&pic, f, escaped);
      ASSERT_EQ(pcx_read_line(&pic, in, 0), PCX_OK);
      fclose(in);
      FILE *whole = tmpfile();
      FILE *single = tmpfile();
      for (int i = 0; i < open; ++i) {
        ASSERT_EQ(pcx_xputc(line[0], whole), PCX_OK);
      }
      ASSERT_EQ(pcx_write_line(&pic, whole, 0), PCX_OK);
      for (int i = 0; i < open; ++i) {
        ASSERT_EQ(pcx_xputc(line[0], single), PCX_OK);
      }
      for (uint8_t byte : line) {
        ASSERT_EQ(pcx_xputc(byte, single), PCX_OK);
      }
      ASSERT_EQ(pcx_xputc(-1, single), PCX_OK);
      EXPECT_EQ(stream_contents(whole), stream_contents(single)) << line.size() << " bytes, " << open << " open";
      fclose(whole);
      fclose(single);
    }
  }
}

TEST_F(Codec, PaletteComesFromTheLastBytesWhateverPrecedesThem) {
  const FixtureHeader f = layout(8, 1, 1, 1);
  Bytes file = make_header(f);
  file.push_back(0x05);
  file.push_back(0x77);  // not 0x0C
  Bytes palette = grey_ramp();
  palette[0] = 9;
  file.insert(file.end(), palette.begin(), palette.end());
  FILE *in = stream_of(file);
  ASSERT_EQ(pcx_read_head(&pic, in), PCX_OK);
  const long before = ftell(in);
  EXPECT_EQ(pcx_read_palette(&pic, in), 1);
  EXPECT_EQ(ftell(in), before);
  EXPECT_EQ(pcxCol, 256);
  EXPECT_EQ(pcx_palette, pic.palette);
  EXPECT_EQ(Bytes(pic.palette, pic.palette + 768), palette);
  fclose(in);
}

TEST_F(Codec, PlanarPaletteIsTheColormap) {
  const FixtureHeader f = layout(1, 4, 8, 4);
  FILE *in = picture_stream(&pic, f, {});
  EXPECT_EQ(pcx_read_palette(&pic, in), 1);
  EXPECT_EQ(pcxCol, 16);
  EXPECT_EQ(pcx_palette, pic.header.colormap);
  fclose(in);
}

// Plane lines unpack into pixel values from entry 0 on, whatever xmin is;
// the rest of the pixel row stays as it was.
TEST_F(Codec, Unpacking) {
  FixtureHeader shifted = layout(8, 1, 4, 1);
  shifted.xmin = 2;
  const struct Case {
    const char *what;
    FixtureHeader header;
    Bytes lines;
    std::vector<int16_t> row;  // the row after unpacking into one of -1s
  } cases[] = {
      {"four planes", layout(1, 4, 8, 1), {0x80, 0x00, 0x80, 0x00}, {5, 0, 0, 0, 0, 0, 0, 0}},
      {"xmin 2", shifted, {0x10, 0x20, 0x30, 0x40}, {0x10, 0x20, 0x30, 0x40, -1, -1}},
  };
  for (const Case &c : cases) {
    FILE *in = picture_stream(&pic, c.header, c.lines);
    ASSERT_EQ(pcx_read_line(&pic, in, 0), PCX_OK) << c.what;
    fclose(in);
    std::vector<int16_t> row(c.row.size(), -1);
    pcx_getline(&pic, row.data(), 0);
    EXPECT_EQ(row, c.row) << c.what;
  }
}

// Packing writes each pixel's bits and nothing else of a plane line (the
// padding bits after the last pixel stay), and keeps a bytewise pixel's low byte.
TEST_F(Codec, Packing) {
  const struct Case {
    const char *what;
    FixtureHeader header;
    Bytes lines;  // before packing
    std::vector<int16_t> row;
    std::vector<Bytes> packed;
  } cases[] = {
      {"four planes, padded",
       layout(1, 4, 10, 1),
       {0xAA, 0xAA, 0x55, 0x55, 0xAA, 0xAA, 0x55, 0x55},
       {5, 10, 5, 10, 5, 10, 5, 10, 5, 5},
       {{0xAA, 0xEA}, {0x55, 0x15}, {0xAA, 0xEA}, {0x55, 0x15}}},
      {"bytewise", layout(8, 1, 2, 1), {0x00, 0x00}, {0x1FF, -1}, {{0xFF, 0xFF}}},
  };
  for (const Case &c : cases) {
    FILE *in = picture_stream(&pic, c.header, c.lines);
    ASSERT_EQ(pcx_read_line(&pic, in, 0), PCX_OK) << c.what;
    fclose(in);
    pcx_putline(&pic, c.row.data(), 0);
    EXPECT_EQ(plane_lines(pic, c.header, c.packed[0].size()), c.packed) << c.what;
  }
}

// Rows of every plane count and awkward widths survive pack, encode, decode, unpack.
TEST_F(Codec, RoundTripAtAwkwardWidths) {
  for (int planes : {1, 2, 3, 4, 8}) {
    for (int width : {1, 7, 8, 9, 13, 63, 64, 641}) {
      const FixtureHeader f = layout(planes == 8 ? 8 : 1, planes == 8 ? 1 : planes, width, 1);
      const int colours = 1 << planes;
      Bytes file = make_pcx(f, std::vector<int>(static_cast<size_t>(width), 0), grey_ramp());
      FILE *in = stream_of(file);
      ASSERT_EQ(pcx_read_head(&pic, in), PCX_OK);
      ASSERT_EQ(pcx_read_line(&pic, in, 0), PCX_OK);
      fclose(in);
      std::vector<int16_t> row(static_cast<size_t>(width));
      for (int x = 0; x < width; ++x) {
        row[static_cast<size_t>(x)] = static_cast<int16_t>(x < width / 2 ? (x * 37) % colours : colours - 1);
      }
      pcx_putline(&pic, row.data(), 0);
      FILE *out = tmpfile();
      ASSERT_EQ(pcx_write_line(&pic, out, 0), PCX_OK);
      Bytes written = make_header(f);
      const Bytes lines = stream_contents(out);
      fclose(out);
      written.insert(written.end(), lines.begin(), lines.end());
      const Picture back = read_pcx(written);
      EXPECT_EQ(back.pixels, std::vector<int>(row.begin(), row.end())) << planes << " planes, width " << width;
    }
  }
}

}  // namespace
