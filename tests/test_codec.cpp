// The PCX codec: header fields, run decoding and encoding, pixel layouts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "3D_PCX.h"
#include "fixtures.h"
#include "reference.h"

namespace {

class Codec : public ::testing::Test {
 protected:
  void SetUp() override { pcx_reset(); }
  ~Codec() override { pcx_release(&pic); }
  PcxPicture pic{};
};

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
  Bytes file = make_header(f);
  file.insert(file.end(), lines.begin(), lines.end());
  FILE *in = stream_of(file);
  EXPECT_EQ(pcx_read_head(pic, in), PCX_OK);
  return in;
}

TEST_F(Codec, RunCrossesFromPlaneToPlane) {
  FixtureHeader f;
  f.bits_per_pixel = 1;
  f.planes = 2;
  f.width = 24;
  f.height = 1;
  FILE *in = picture_stream(&pic, f, {0xC5, 0x07, 0x42});
  ASSERT_EQ(pcx_read_line(&pic, in, 0), PCX_OK);
  EXPECT_EQ(Bytes(pic.lines[0][0], pic.lines[0][0] + 3), (Bytes{0x07, 0x07, 0x07}));
  EXPECT_EQ(Bytes(pic.lines[1][0], pic.lines[1][0] + 3), (Bytes{0x07, 0x07, 0x42}));
  fclose(in);
}

TEST_F(Codec, EmptyRunConsumesItsDataByte) {
  FixtureHeader f;
  f.width = 2;
  f.height = 1;
  FILE *in = picture_stream(&pic, f, {0xC0, 0x55, 0x01, 0x02});
  ASSERT_EQ(pcx_read_line(&pic, in, 0), PCX_OK);
  EXPECT_EQ(Bytes(pic.lines[0][0], pic.lines[0][0] + 2), (Bytes{0x01, 0x02}));
  fclose(in);
}

TEST_F(Codec, InputEndingInsideALineFails) {
  FixtureHeader f;
  f.width = 4;
  f.height = 1;
  // The bytes decoded before the end stay in the line buffer.
  const struct {
    Bytes lines;
    Bytes decoded;
  } cases[] = {{{0x01, 0xC2}, {0x01}}, {{0x01, 0x02}, {0x01, 0x02}}, {{0xC3, 0x05}, {0x05, 0x05, 0x05}}, {{}, {}}};
  for (const auto &c : cases) {
    FILE *in = picture_stream(&pic, f, c.lines);
    EXPECT_EQ(pcx_read_line(&pic, in, 0), PCX_END) << c.lines.size() << " bytes";
    ASSERT_NE(pic.lines[0][0], nullptr);
    EXPECT_EQ(Bytes(pic.lines[0][0], pic.lines[0][0] + c.decoded.size()), c.decoded) << c.lines.size() << " bytes";
    fclose(in);
  }
}

TEST_F(Codec, HeaderReadDropsPendingRun) {
  FixtureHeader f;
  f.width = 2;
  f.height = 1;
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
  FixtureHeader f;
  f.width = 33;
  f.height = 22;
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
  FixtureHeader f;
  f.bits_per_pixel = 1;
  f.planes = 2;
  f.width = 640;
  f.height = 1;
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
      FixtureHeader f;
      f.width = static_cast<int>(line.size());
      f.height = 1;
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
  FixtureHeader f;
  f.width = 1;
  f.height = 1;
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
  FixtureHeader f;
  f.bits_per_pixel = 1;
  f.planes = 4;
  FILE *in = picture_stream(&pic, f, {});
  EXPECT_EQ(pcx_read_palette(&pic, in), 1);
  EXPECT_EQ(pcxCol, 16);
  EXPECT_EQ(pcx_palette, pic.header.colormap);
  fclose(in);
}

TEST_F(Codec, UnpackFourPlanes) {
  FixtureHeader f;
  f.bits_per_pixel = 1;
  f.planes = 4;
  f.width = 8;
  f.height = 1;
  FILE *in = picture_stream(&pic, f, {0x80, 0x00, 0x80, 0x00});
  ASSERT_EQ(pcx_read_line(&pic, in, 0), PCX_OK);
  int16_t row[8] = {};
  pcx_getline(&pic, row, 0);
  EXPECT_EQ(row[0], 5);
  EXPECT_EQ(row[1], 0);
  fclose(in);
}

TEST_F(Codec, PackTouchesOnlyThePixelsBits) {
  FixtureHeader f;
  f.bits_per_pixel = 1;
  f.planes = 4;
  f.width = 10;
  f.height = 1;
  FILE *in = picture_stream(&pic, f, {0xAA, 0xAA, 0x55, 0x55, 0xAA, 0xAA, 0x55, 0x55});
  ASSERT_EQ(pcx_read_line(&pic, in, 0), PCX_OK);
  fclose(in);
  int16_t row[10];
  pcx_getline(&pic, row, 0);
  row[9] = 5;
  pcx_putline(&pic, row, 0);
  const uint8_t want[4][2] = {{0xAA, 0xEA}, {0x55, 0x15}, {0xAA, 0xEA}, {0x55, 0x15}};
  for (int p = 0; p < 4; ++p) {
    EXPECT_EQ(pic.lines[p][0][0], want[p][0]) << "plane " << p;
    EXPECT_EQ(pic.lines[p][0][1], want[p][1]) << "plane " << p;
  }
}

TEST_F(Codec, BytewisePackKeepsTheLowByte) {
  FixtureHeader f;
  f.width = 2;
  f.height = 1;
  FILE *in = picture_stream(&pic, f, {0x00, 0x00});
  ASSERT_EQ(pcx_read_line(&pic, in, 0), PCX_OK);
  fclose(in);
  const int16_t row[2] = {0x1FF, -1};
  pcx_putline(&pic, row, 0);
  EXPECT_EQ(pic.lines[0][0][0], 0xFF);
  EXPECT_EQ(pic.lines[0][0][1], 0xFF);
}

TEST_F(Codec, UnpackStartsAtXmin) {
  FixtureHeader f;
  f.xmin = 2;
  f.width = 4;
  f.height = 1;
  FILE *in = picture_stream(&pic, f, {0x10, 0x20, 0x30, 0x40});
  ASSERT_EQ(pcx_read_line(&pic, in, 0), PCX_OK);
  int16_t row[6] = {-1, -1, -1, -1, -1, -1};
  pcx_getline(&pic, row, 0);
  EXPECT_EQ(std::vector<int16_t>(row, row + 6), (std::vector<int16_t>{0x10, 0x20, 0x30, 0x40, -1, -1}));
  fclose(in);
}

// Rows of every plane count and awkward widths survive pack, encode, decode, unpack.
TEST_F(Codec, RoundTripAtAwkwardWidths) {
  for (int planes : {1, 2, 3, 4, 8}) {
    for (int width : {1, 7, 8, 9, 13, 63, 64, 641}) {
      FixtureHeader f;
      f.bits_per_pixel = planes == 8 ? 8 : 1;
      f.planes = planes == 8 ? 1 : planes;
      f.width = width;
      f.height = 1;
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
