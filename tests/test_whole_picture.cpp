// Whole pictures in memory: read, unpack any row, write back, by stream and by name.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "3D_PCX.h"
#include "fixtures.h"

namespace {

// Checks the write with EXPECT rather than ASSERT because gtest's ASSERT macros return without a
// value and so compile only in void functions. A failed write is recorded, and whatever reached
// the stream is still returned to the caller.
Bytes written_by(PcxPicture *pic) {
  FILE *out = tmpfile();
  EXPECT_EQ(pcx_write_pic(pic, out), PCX_OK);
  Bytes bytes = stream_contents(out);
  fclose(out);
  return bytes;
}

// The buffer holds exactly `width` samples and pcx_getline is given no length, so `width` has to
// match the picture that was read. The samples are widened to int so that a row compares directly
// with slices of make_pixels.
std::vector<int> row_of(PcxPicture *pic, int index, int width) {
  std::vector<int16_t> row(static_cast<size_t>(width));
  pcx_getline(pic, row.data(), static_cast<uint16_t>(index));
  return {row.begin(), row.end()};
}

// gtest builds a new fixture object for each test, so no test sees rows another one left in `pic`.
class WholePicture : public ::testing::Test, protected ScratchPicture {};

TEST_F(WholePicture, AnyRowUnpacksWithoutTheStream) {
  // Odd columns land at 0xC0 or above, the range of count bytes: x = 3, y = 2 gives 20 + 3 + 192 =
  // 215. Such a sample can only be stored as a run, even when it stands alone.
  const auto value = [](int x, int y) { return 10 * y + x + 0xC0 * (x % 2); };
  const std::vector<int> pixels = make_pixels(5, 3, value);
  FILE *in = stream_of(grey_pcx(5, 3, value));
  ASSERT_EQ(pcx_read_pic(&pic, in), PCX_OK);
  // Closed before any row is unpacked, so the rows below can come only from memory; asking for row
  // 2 before row 0 shows that order does not matter.
  fclose(in);
  EXPECT_EQ(row_of(&pic, 2, 5), std::vector<int>(pixels.begin() + 10, pixels.end()));
  EXPECT_EQ(row_of(&pic, 0, 5), std::vector<int>(pixels.begin(), pixels.begin() + 5));
  EXPECT_EQ(pcxCol, 256);
  EXPECT_EQ(pcx_palette, pic.palette);
  EXPECT_EQ(pcx_y, 2);
}

// Row 0 ends with a run of 5 that carries 3 bytes into row 1; written back,
// every run ends with its plane line, and the picture decodes the same.
TEST_F(WholePicture, RunCrossingRowsDecodesIntoBoth) {
  // The five stream bytes unpack to 1, 2, five 7s and 9, eight samples for two rows of four.
  FixtureHeader h = layout(8, 1, 4, 2);
  h.hres = 72;
  Bytes palette = grey_ramp();
  palette[5] = 0x99;
  const Bytes file = with_trailer(header_and_lines(h, {0x01, 0x02, 0xC5, 0x07, 0x09}), palette);
  FILE *in = stream_of(file);
  ASSERT_EQ(pcx_read_pic(&pic, in), PCX_OK);
  fclose(in);
  EXPECT_EQ(row_of(&pic, 0, 4), (std::vector<int>{1, 2, 7, 7}));
  EXPECT_EQ(row_of(&pic, 1, 4), (std::vector<int>{7, 7, 7, 9}));
  const Bytes again = written_by(&pic);
  EXPECT_EQ(Bytes(again.begin(), again.begin() + 128), Bytes(file.begin(), file.begin() + 128));
  // The last 769 bytes are the palette's marker byte and 256 entries of 3 bytes.
  EXPECT_EQ(Bytes(again.end() - 769, again.end()), Bytes(file.end() - 769, file.end()));
  // A count byte is 0xC0 plus the run length, so C5 07 comes back as C2 07 closing row 0 and C3 07
  // opening row 1.
  EXPECT_EQ(Bytes(again.begin() + 128, again.end() - 769), (Bytes{0x01, 0x02, 0xC2, 0x07, 0xC3, 0x07, 0x09}));
  EXPECT_EQ(read_pcx(again).pixels, read_pcx(file).pixels);
}

TEST_F(WholePicture, PlanarPictureWritesBackByteForByte) {
  const FixtureHeader h = layout(1, 4, 13, 4);
  Bytes colormap(48);
  for (size_t i = 0; i < 48; ++i) {
    colormap[i] = static_cast<uint8_t>(i * 5);
  }
  const Bytes file = make_pcx(h, make_pixels(13, 4, [](int x, int y) { return (x + y) % 16; }), {}, colormap);
  FILE *in = stream_of(file);
  ASSERT_EQ(pcx_read_pic(&pic, in), PCX_OK);
  fclose(in);
  EXPECT_EQ(pcxCol, 16);
  const Bytes again = written_by(&pic);
  // The 16-colour map lies inside the 128-byte header, so this comparison covers it too.
  EXPECT_EQ(Bytes(again.begin(), again.begin() + 128), Bytes(file.begin(), file.begin() + 128));
  EXPECT_EQ(read_pcx(again).pixels, read_pcx(file).pixels);
}

// Plain scan lines (encoding 0) read byte for byte, bytes that look like
// count bytes too; written back they are run-length coded and the header
// says encoding 1, its other bytes as they were.
TEST_F(WholePicture, PlainScanLinesWriteBackAsRuns) {
  const auto value = [](int x, int y) { return (0xBE + x * 3 + y) % 256; };
  for (const FixtureHeader &layout_of : {layout(8, 1, 7, 3), layout(1, 4, 13, 3)}) {
    FixtureHeader h = layout_of;
    h.encoding = 0;
    const int colours = h.planes == 1 ? 256 : 16;
    std::vector<int> pixels = make_pixels(h.width, 3, value);
    // Brings samples into the layout's range: 0xBE stays 190 with 256 colours but becomes 14 with
    // 16.
    for (int &v : pixels) {
      v %= colours;
    }
    const Bytes file = make_pcx(h, pixels, grey_ramp());
    FILE *in = stream_of(file);
    ASSERT_EQ(pcx_read_pic(&pic, in), PCX_OK);
    fclose(in);
    const auto width = static_cast<size_t>(h.width);
    EXPECT_EQ(row_of(&pic, 2, h.width), std::vector<int>(pixels.begin() + 2 * width, pixels.end()));
    Bytes again = written_by(&pic);
    EXPECT_EQ(again.at(2), 1);
    EXPECT_EQ(pic.header.encoding, 0) << "the record keeps its header";
    // Byte 2 holds the encoding, the one header byte meant to differ. It is set to 0 for the
    // comparison, then back to 1, since otherwise read_pcx would take count bytes for samples.
    again[2] = 0;
    EXPECT_EQ(Bytes(again.begin(), again.begin() + 128), Bytes(file.begin(), file.begin() + 128));
    again[2] = 1;
    EXPECT_EQ(read_pcx(again).pixels, pixels);
    // The next layout is read into the same record, so this one's rows are released first.
    pcx_release(&pic);
  }
}

TEST_F(WholePicture, FileEndingInRowFiveOfTen) {
  const auto value = [](int x, int y) { return x + 8 * y; };
  const std::vector<int> pixels = make_pixels(6, 10, value);
  // Samples stay below 0xC0 (at most 5 + 72 = 77) and neighbours differ, so each takes one byte.
  // The cut keeps the header, five full rows and half of row 5.
  FILE *in = stream_of(cut(grey_pcx(6, 10, value), 128 + 6 * 5 + 3));
  EXPECT_EQ(pcx_read_pic(&pic, in), PCX_END);
  fclose(in);
  for (int y = 0; y < 5; ++y) {
    EXPECT_EQ(row_of(&pic, y, 6), std::vector<int>(pixels.begin() + 6 * y, pixels.begin() + 6 * y + 6)) << y;
  }
  EXPECT_EQ(pic.lines[0][6], nullptr) << "rows after the failing one have no buffers";
}

TEST_F(WholePicture, ShortHeaderReadsNoRows) {
  FILE *in = stream_of(Bytes(60, 1));
  EXPECT_EQ(pcx_read_pic(&pic, in), PCX_END);
  fclose(in);
}

// Only headers whose rows cannot be decoded into the record are refused, and
// before any row is read: more planes than the record's four line tables, and
// plane lines shorter than one row's bytes (negative among them).
TEST_F(WholePicture, UndecodableLayoutReadsNoRows) {
  struct Case {
    int bits_per_pixel, planes, width, bytes_per_line;
    int16_t refusal;
  };
  // One-bit rows round up to whole bytes: 100 pixels need 13, so 12 is refused. 0xFFFF is -1 as a
  // signed 16-bit value.
  const Case cases[] = {
      {1, 5, 8, 1, PCX_BAD_PLANES},     {8, 127, 8, 8, PCX_BAD_PLANES}, {8, 1, 200, 199, PCX_SHORT_LINES},
      {1, 4, 100, 12, PCX_SHORT_LINES}, {8, 3, 17, 2, PCX_SHORT_LINES}, {8, 1, 8, 0xFFFF, PCX_SHORT_LINES},
  };
  for (const Case &c : cases) {
    FixtureHeader h = layout(c.bits_per_pixel, c.planes, c.width, 2);
    h.bytes_per_line = c.bytes_per_line;
    Bytes file = make_header(h);
    // Gives a reader that wrongly went on bytes to decode, so a null row pointer is not merely the
    // result of an empty stream.
    file.resize(file.size() + 2000, 0x01);
    FILE *in = stream_of(file);
    EXPECT_EQ(pcx_read_pic(&pic, in), c.refusal) << c.planes << " planes, " << c.width << " wide";
    fclose(in);
    // Bounded by the table size as well, because a case may claim 127 planes.
    for (int p = 0; p < PCX_PLANE_SLOTS && p < c.planes; ++p) {
      EXPECT_EQ(pic.lines[p][0], nullptr) << "no row is read";
    }
  }
}

TEST_F(WholePicture, ByNameOnTheSourcePicture) {
  const std::string dir = make_temp_dir();
  const std::string empty = dir + "/empty.pcx";
  // Must run before the first pcx_load, while the shared source record is still empty.
  ASSERT_EQ(pcx_write(empty.c_str()), PCX_OK);
  EXPECT_EQ(read_file(empty), Bytes(128, 0)) << "an empty record is its zero header alone";

  const Bytes file = grey_pcx(9, 3, [](int x, int y) { return x * y; });
  write_file(dir + "/in.pcx", file);
  ASSERT_EQ(pcx_load((dir + "/in.pcx").c_str()), PCX_OK);
  // Follows a successful load on purpose, so there is geometry and a record to preserve; the write
  // below then uses that same record.
  EXPECT_EQ(pcx_load((dir + "/missing.pcx").c_str()), PCX_END);
  EXPECT_EQ(pcx_x, 8) << "a failed load leaves the geometry";
  EXPECT_EQ(pcx_source_picture.header.xmax, 8) << "and the record";
  ASSERT_EQ(pcx_write((dir + "/out.pcx").c_str()), PCX_OK);
  EXPECT_EQ(read_pcx(read_file(dir + "/out.pcx")).pixels, read_pcx(file).pixels);
  EXPECT_EQ(pcx_write((dir + "/no/such/dir.pcx").c_str()), PCX_END);
  pcx_display();
}

}  // namespace
