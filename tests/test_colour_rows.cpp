// The PNG and netpbm readers: every PNG colour type and bit depth, with and
// without tRNS, interlaced or not, and every netpbm kind, read whole into a
// picture record, against the colours of the equivalent PCX source worked out
// by the test from the samples; and the files they refuse, with their reasons.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "colour_rows.h"
#include "png_fixtures.h"

namespace {

// The kind has an empty name and leaves its last field at the default, so these pictures are not
// interlaced. Tests that need interlacing spell out a PngKind of their own.
PngPicture png_of(int colour_type, int depth, int width, int height) {
  const PngKind plain{"", colour_type, depth, false};
  return png_picture(plain, width, height);
}

// Sizes beside every kind at 13 x 9: a single pixel and passes that are
// empty when interlaced, one column, and an odd width of one-bit samples.
struct OddSize {
  PngKind kind;
  int width, height;
};
// With PNG's seven interlace passes, a 1 x 1 picture has a pixel in the first pass only. At 3 x 2
// passes 2, 3 and 5 are empty, since they start at column 4, row 4 and row 2. A row of 641 one-bit
// samples takes 81 bytes and uses a single bit of the last.
const OddSize ODD_SIZES[] = {
    {{"interlaced_1x1", 2, 8, false, true}, 1, 1},
    {{"interlaced_3x2", 0, 8, true, true}, 3, 2},
    {{"one_column", 0, 16, false}, 1, 5},
    {{"wide_odd", 3, 1, false}, 641, 2},
};

// Reads the file whole through colour_read_pic; the colours of its three plane lines, row after row.
std::vector<Rgb> read_whole(const Bytes &file, ColourFormat format, ColourFacts *facts, PcxHeader *header) {
  ScratchPicture scratch;
  FILE *in = stream_of(file);
  // The stream can be closed straight after this call because the rows are taken from the
  // picture's line tables, not from the file. Callers read facts after a refusal too, for its
  // status and reason.
  const int16_t result = colour_read_pic(&scratch.pic, in, format, facts);
  fclose(in);
  std::vector<Rgb> colours;
  // A refused file gives an empty list and leaves *header as the caller set it, so only facts
  // tells what happened.
  if (result != PCX_OK) {
    return colours;
  }
  *header = scratch.pic.header;
  // The size comes from facts, not from the caller, so a misread width or height shows up as a
  // wrong number of colours: 13 x 9 must give 117.
  for (int y = 0; y < facts->rows; ++y) {
    for (int x = 0; x < facts->width; ++x) {
      colours.push_back({scratch.pic.lines[0][y][x], scratch.pic.lines[1][y][x], scratch.pic.lines[2][y][x]});
    }
    // Plane lines have an even length, so an odd width leaves one byte after the last pixel. At
    // width 13 that is index 13 of a 14-byte line, and it must be zero.
    if (facts->width % 2 == 1) {
      EXPECT_EQ(scratch.pic.lines[0][y][facts->width], 0) << "the padding byte of row " << y;
    }
  }
  return colours;
}

// The first pixel where two colour lists differ, or "".
std::string first_wrong(const std::vector<Rgb> &have, const std::vector<Rgb> &want, int width) {
  // The sizes are compared first because the loop below indexes want by positions in have. A
  // refused file ends here as "0 pixels read".
  if (have.size() != want.size()) {
    return std::to_string(have.size()) + " pixels read, " + std::to_string(want.size()) + " wanted";
  }
  for (size_t i = 0; i < have.size(); ++i) {
    if (!(have[i] == want[i])) {
      std::ostringstream text;
      // The index is turned back into a position row by row: at width 13, index 30 is pixel (4,
      // 2). The width must not be zero.
      text << "pixel (" << i % static_cast<size_t>(width) << ", " << i / static_cast<size_t>(width) << ") is "
           << have[i] << ", wanted " << want[i];
      return text.str();
    }
  }
  return "";
}

TEST(ColourRows, EveryPngKindReadsAsItsEquivalentSource) {
  std::vector<OddSize> cases(std::begin(ODD_SIZES), std::end(ODD_SIZES));
  for (const PngKind &kind : png_kinds()) {
    cases.push_back({kind, 13, 9});
  }
  for (const OddSize &c : cases) {
    const PngPicture picture = png_picture(c.kind, c.width, c.height);
    ColourFacts facts;
    // Zeroed for each case, so a refused file also fails the bytes_per_line check below instead of
    // passing on the values of the case before.
    PcxHeader header{};
    const std::vector<Rgb> colours = read_whole(make_png(picture), ColourFormat::png, &facts, &header);
    EXPECT_EQ(facts.status, ColourStatus::ok) << c.kind.name << ": " << facts.reason;
    EXPECT_EQ(first_wrong(colours, equivalent_colours(picture), c.width), "") << c.kind.name;
    // The width rounded up to even: 13 gives 14, 1 gives 2 and 641 gives 642.
    EXPECT_EQ(header.bytes_per_line, c.width + c.width % 2) << c.kind.name;
  }
}

TEST(ColourRows, TheEquivalentHeaderIsTheSourceAPcxWriterWouldMake) {
  // An odd width is used so that the rounding of bytes_per_line, 641 to 642, is part of the
  // comparison.
  PcxHeader header{};
  colour_equivalent_header(641, 480, &header);
  uint8_t bytes[PCX_HEADER_SIZE];
  pcx_encode_header(&header, bytes);
  FixtureHeader f = layout(8, 3, 641, 480);
  f.bytes_per_line = 642;
  Bytes want = make_header(f);
  // The word at offset 68 directly follows bytes_per_line at 66 and 67. It is set on top of what
  // make_header writes, and the comparison then covers all 128 header bytes.
  put_word(want, 68, 1);
  EXPECT_EQ(difference(Bytes(bytes, bytes + PCX_HEADER_SIZE), want), "");
}

TEST(ColourRows, EveryNetpbmKindReadsAsItsEquivalentSource) {
  for (const NetpbmKind &kind : netpbm_kinds()) {
    // Width 5 is odd, so read_whole checks the padding byte of these rows as well.
    const std::vector<int> samples = netpbm_samples(kind, 5, 3);
    ColourFacts facts;
    PcxHeader header{};
    const Bytes file = make_netpbm(netpbm_header(kind, 5, 3), samples, kind.maxval);
    const std::vector<Rgb> colours = read_whole(file, ColourFormat::netpbm, &facts, &header);
    EXPECT_EQ(facts.status, ColourStatus::ok) << kind.name << ": " << facts.reason;
    EXPECT_EQ(first_wrong(colours, equivalent_netpbm_colours(samples, kind.channels, kind.maxval), 5), "") << kind.name;
  }
  // Comments and white space of every kind between the fields of a header.
  const Bytes commented = make_netpbm("P5 # a comment\n#another\n 5\t3 # more\n255 ", std::vector<int>(15, 77), 255);
  ColourFacts facts;
  PcxHeader header{};
  const std::vector<Rgb> colours = read_whole(commented, ColourFormat::netpbm, &facts, &header);
  // At maxval 255 a grey sample keeps its value and goes into all three planes, so 15 samples of
  // 77 become 15 equal colours.
  EXPECT_EQ(first_wrong(colours, std::vector<Rgb>(15, Rgb{77, 77, 77}), 5), "") << facts.reason;
}

TEST(ColourRows, FormatsAreKnownByTheirFirstBytes) {
  const struct {
    const char *bytes;
    size_t size;
    ColourFormat want;
  } cases[] = {
      {"\x89PNG\r\n\x1A\n", 8, ColourFormat::png},
      {"\x89PNG\r\n\x1A", 7, ColourFormat::pcx},
      {"P5", 2, ColourFormat::netpbm},
      {"P6\n", 3, ColourFormat::netpbm},
      {"P7", 2, ColourFormat::netpbm},
      {"P4\n", 3, ColourFormat::pcx},
      {"P3\n", 3, ColourFormat::pcx},
      {"\x0A\x05\x01\x08", 4, ColourFormat::pcx},
  };
  for (const auto &c : cases) {
    // The size is passed explicitly because the length decides: seven bytes of the PNG signature
    // are not enough, while two bytes suffice for "P5". In these cases whatever is not recognised,
    // "P4" and "P3" included, counts as PCX.
    EXPECT_EQ(colour_format(reinterpret_cast<const uint8_t *>(c.bytes), c.size), c.want) << c.bytes;
  }
}

// ---- Refusals ---------------------------------------------------------------

ColourFacts refusal_of(const Bytes &file, ColourFormat format) {
  // The colours and the header are dropped, as only the verdict matters here. Files that are
  // accepted may be passed too and come back with status ok.
  ColourFacts facts;
  PcxHeader header{};
  read_whole(file, format, &facts, &header);
  return facts;
}

TEST(ColourRows, EveryPrefixOfAFileIsRefusedWithAReason) {
  const PngKind interlaced{"rgba16_interlaced", 6, 16, false, true};
  const NetpbmKind &pam = netpbm_kinds().back();
  const Bytes files[] = {make_png(png_of(0, 16, 13, 9)), make_png(png_picture(interlaced, 5, 4)),
                         make_netpbm(netpbm_header(pam, 5, 3), netpbm_samples(pam, 5, 3), pam.maxval)};
  const ColourFormat formats[] = {ColourFormat::png, ColourFormat::png, ColourFormat::netpbm};
  for (size_t f = 0; f < std::size(files); ++f) {
    // The cuts run from the empty file to one byte short of the whole, so even a PNG that lacks
    // only the end of its last chunk must be refused.
    for (size_t n = 0; n < files[f].size(); ++n) {
      // The format is given rather than detected, since a prefix shorter than the signature would
      // be taken for PCX and never reach the PNG reader.
      const ColourFacts facts = refusal_of(cut(files[f], n), formats[f]);
      EXPECT_EQ(facts.status, ColourStatus::unreadable) << "file " << f << " cut to " << n << " bytes";
      EXPECT_FALSE(facts.reason.empty()) << "file " << f << " cut to " << n << " bytes";
    }
  }
}

TEST(ColourRows, CorruptAndOversizedPngsAreRefused) {
  const PngPicture grey = png_of(0, 8, 13, 9);
  Bytes bad_crc = make_png(grey);
  bad_crc[png_idat_offset(grey) + 3] ^= 0x10;
  Bytes bad_ihdr_crc = make_png(grey);
  // Byte 20 is the top byte of the height in IHDR, after 8 bytes of signature, 8 of length and
  // type and 4 of width. The flip turns 9 rows into 16777225, yet the case wants unreadable, not
  // too_tall: the checksum has to be judged before the size.
  bad_ihdr_crc[20] ^= 0x01;
  PngPicture unknown_type = grey;
  Bytes unknown = make_png(unknown_type);
  unknown[25] = 5;
  PngPicture no_palette = png_of(3, 4, 13, 9);
  no_palette.plte.clear();
  PngPicture zero = png_of(0, 8, 0, 3);
  // Each limit is tried from both sides: the largest size must be accepted and one more refused.
  // One-bit samples and a second dimension of 1 keep these files small.
  PngPicture wide = png_of(0, 1, COLOUR_WIDTH_MAX + 1, 1);
  PngPicture widest = png_of(0, 1, COLOUR_WIDTH_MAX, 1);
  PngPicture tall = png_of(0, 1, 1, COLOUR_ROWS_MAX + 1);
  PngPicture tallest = png_of(0, 1, 1, COLOUR_ROWS_MAX);
  const struct {
    const char *name;
    Bytes file;
    ColourStatus want;
  } cases[] = {
      {"IDAT CRC", bad_crc, ColourStatus::unreadable},      {"IHDR CRC", bad_ihdr_crc, ColourStatus::unreadable},
      {"colour type 5", unknown, ColourStatus::unreadable}, {"zero width", make_png(zero), ColourStatus::unreadable},
      {"too wide", make_png(wide), ColourStatus::too_wide}, {"widest", make_png(widest), ColourStatus::ok},
      {"too tall", make_png(tall), ColourStatus::too_tall}, {"tallest", make_png(tallest), ColourStatus::ok},
  };
  for (const auto &c : cases) {
    const ColourFacts facts = refusal_of(c.file, ColourFormat::png);
    EXPECT_EQ(facts.status, c.want) << c.name << ": " << facts.reason;
    // A reason goes with unreadable files only; ok, too_wide and too_tall must leave it empty, as
    // the status already says everything.
    EXPECT_EQ(facts.reason.empty(), c.want != ColourStatus::unreadable) << c.name;
  }
  // Kept out of the table because it pins the exact wording of the reason, not just the status.
  EXPECT_EQ(refusal_of(make_png(no_palette), ColourFormat::png).reason, "missing PLTE for indexed image");
}

// A size that parses but exceeds a limit is told apart from a header that cannot be used: 12401
// columns are too_wide, while 99999999999, which does not fit in 32 bits, is unreadable.
TEST(ColourRows, BrokenNetpbmHeadersAreRefused) {
  const struct {
    const char *name;
    std::string header;
    ColourStatus want;
  } cases[] = {
      {"maxval 0", "P5\n2 2\n0\n", ColourStatus::unreadable},
      {"maxval 65536", "P5\n2 2\n65536\n", ColourStatus::unreadable},
      {"no space after maxval", "P5\n2 2\n255", ColourStatus::unreadable},
      {"zero width", "P6\n0 2\n255\n", ColourStatus::unreadable},
      {"zero rows", "P5\n2 0\n255\n", ColourStatus::unreadable},
      {"too wide", "P5\n12401 1\n255\n", ColourStatus::too_wide},
      {"too tall", "P5\n1 16384\n255\n", ColourStatus::too_tall},
      {"width past 32 bits", "P5\n99999999999 1\n255\n", ColourStatus::unreadable},
      {"unknown tuple type", "P7\nWIDTH 2\nHEIGHT 2\nDEPTH 1\nMAXVAL 255\nTUPLTYPE CMYK\nENDHDR\n",
       ColourStatus::unreadable},
      {"depth against type", "P7\nWIDTH 2\nHEIGHT 2\nDEPTH 3\nMAXVAL 255\nTUPLTYPE GRAYSCALE\nENDHDR\n",
       ColourStatus::unreadable},
      {"no maxval", "P7\nWIDTH 2\nHEIGHT 2\nDEPTH 1\nTUPLTYPE GRAYSCALE\nENDHDR\n", ColourStatus::unreadable},
      {"no ENDHDR", "P7\nWIDTH 2\nHEIGHT 2\nDEPTH 1\nMAXVAL 255\nTUPLTYPE GRAYSCALE\n", ColourStatus::unreadable},
  };
  for (const auto &c : cases) {
    // Four samples fill a 2 x 2 picture of one channel. The oversized headers get the same four,
    // so too_wide and too_tall must be decided from the header, before the lack of samples is
    // noticed.
    const Bytes file = make_netpbm(c.header, std::vector<int>(4, 9), 255);
    const ColourFacts facts = refusal_of(file, ColourFormat::netpbm);
    EXPECT_EQ(facts.status, c.want) << c.name << ": " << facts.reason;
  }
}

}  // namespace
