// Whole conversions of PNG and netpbm sources and into PNG targets, through
// the program: every PNG kind and every netpbm kind converts byte for byte as
// its equivalent PCX source built here, under several option sets; a PNG
// target shows the PCX target's colours at every pixel, to the tests' own
// PNG reader and to ImageMagick, Pillow and pngtopnm; what a file holds
// decides how it is read; cut, corrupt and oversized files are refused with
// their reason and leave the old target as it was.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "png_fixtures.h"

namespace {

// The option sets a source and its equivalent are compared under.
const std::vector<std::vector<std::string>> OPTION_SETS = {
    {}, {"-sym"}, {"-16"}, {"-mono"}, {"-guide"}, {"-dpi=96"}, {"-4", "-random", "-grey"}, {"-2", "-sym", "-guide"},
};

// Wide enough for every option set's separations, odd for the padding byte.
constexpr int WIDTH = 301;
constexpr int HEIGHT = 7;

std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string> &options) {
  args.insert(args.end(), options.begin(), options.end());
  return args;
}

// The colour the PCX target shows for value v: its trailer, or its header's colormap.
Rgb pcx_colour(const Picture &pic, int v) {
  return pic.palette.empty() ? colour_at(pic.colormap, v) : colour_at(pic.palette, v);
}

// Every pixel of the PNG target has the colour of the PCX target's pixel.
::testing::AssertionResult same_picture(const IndexedPng &png, const Picture &pcx) {
  if (png.width != pcx.width || png.height != pcx.height) {
    return ::testing::AssertionFailure() << "the PNG is " << png.width << " x " << png.height << ", the PCX "
                                         << pcx.width << " x " << pcx.height;
  }
  for (size_t i = 0; i < pcx.pixels.size(); ++i) {
    const Rgb want = pcx_colour(pcx, pcx.pixels[i]);
    const Rgb have = colour_at(png.plte, png.pixels[i]);
    if (!(have == want)) {
      return ::testing::AssertionFailure()
             << "pixel (" << i % static_cast<size_t>(pcx.width) << ", " << i / static_cast<size_t>(pcx.width) << ") is "
             << have << " in the PNG, " << want << " in the PCX";
    }
  }
  return ::testing::AssertionSuccess();
}

// Converts source (written as name) and its equivalent PCX source under
// every option set: the same PCX target, and a PNG target of its colours.
void expect_equivalent(const std::string &name, const Bytes &source, const Bytes &equivalent) {
  const std::string dir = make_temp_dir();
  write_file(dir + "/" + name, source);
  write_file(dir + "/equivalent.pcx", equivalent);
  for (const std::vector<std::string> &options : OPTION_SETS) {
    const std::string label = name + " " + joined(options);
    const RunResult own = run_parlax(dir, with({name, "own", "-pcx"}, options));
    const RunResult eq = run_parlax(dir, with({"equivalent.pcx", "eq"}, options));
    const RunResult png = run_parlax(dir, with({name, "png"}, options));
    ASSERT_EQ(own.status, 0) << label << ": " << own.output;
    ASSERT_EQ(eq.status, 0) << label << ": " << eq.output;
    ASSERT_EQ(png.status, 0) << label << ": " << png.output;
    const Bytes target = read_file(dir + "/own.pcx");
    EXPECT_EQ(difference(target, read_file(dir + "/eq.pcx")), "") << label;
    IndexedPng decoded;
    ASSERT_NO_THROW(decoded = read_indexed_png(read_file(dir + "/png.png"))) << label;
    EXPECT_TRUE(same_picture(decoded, read_pcx(target))) << label;
    const bool dpi = !options.empty() && options[0] == "-dpi=96";
    EXPECT_EQ(decoded.pixels_per_metre, dpi ? 3780 : -1) << label;
  }
}

class PngSource : public ::testing::TestWithParam<PngKind> {};

TEST_P(PngSource, ConvertsAsItsEquivalentPcxSource) {
  const PngPicture picture = png_picture(GetParam(), WIDTH, HEIGHT);
  expect_equivalent("src.png", make_png(picture), equivalent_pcx(WIDTH, HEIGHT, equivalent_colours(picture)));
}

INSTANTIATE_TEST_SUITE_P(Kinds, PngSource, ::testing::ValuesIn(png_kinds()),
                         [](const auto &kind) { return std::string(kind.param.name); });

class NetpbmSource : public ::testing::TestWithParam<NetpbmKind> {};

TEST_P(NetpbmSource, ConvertsAsItsEquivalentPcxSource) {
  const NetpbmKind &kind = GetParam();
  const std::vector<int> samples = netpbm_samples(kind, WIDTH, HEIGHT);
  const std::vector<Rgb> colours = equivalent_netpbm_colours(samples, kind.channels, kind.maxval);
  expect_equivalent("src.pnm", make_netpbm(netpbm_header(kind, WIDTH, HEIGHT), samples, kind.maxval),
                    equivalent_pcx(WIDTH, HEIGHT, colours));
}

INSTANTIATE_TEST_SUITE_P(Kinds, NetpbmSource, ::testing::ValuesIn(netpbm_kinds()),
                         [](const auto &kind) { return std::string(kind.param.name); });

// What a file holds decides how it is read: a PNG named .pcx, a PGM named
// .png and a PCX named .ppm all convert as what they are.
TEST(PngSource, WhatAFileHoldsDecidesHowItIsRead) {
  const std::string dir = make_temp_dir();
  const PngPicture picture = png_picture(png_kinds()[3], WIDTH, HEIGHT);
  const NetpbmKind &pgm = netpbm_kinds()[0];
  const std::vector<int> samples = netpbm_samples(pgm, WIDTH, HEIGHT);
  const Bytes pcx = grey_pcx(WIDTH, HEIGHT);
  write_file(dir + "/real.png", make_png(picture));
  write_file(dir + "/png.pcx", make_png(picture));
  write_file(dir + "/real.pgm", make_netpbm(netpbm_header(pgm, WIDTH, HEIGHT), samples, pgm.maxval));
  write_file(dir + "/pgm.png", read_file(dir + "/real.pgm"));
  write_file(dir + "/real.pcx", pcx);
  write_file(dir + "/pcx.ppm", pcx);
  const struct {
    const char *renamed, *real;
  } cases[] = {{"png.pcx", "real.png"}, {"pgm.png", "real.pgm"}, {"pcx.ppm", "real.pcx"}};
  for (const auto &c : cases) {
    ASSERT_EQ(run_parlax(dir, {c.renamed, "a", "-pcx"}).status, 0) << c.renamed;
    ASSERT_EQ(run_parlax(dir, {c.real, "b", "-pcx"}).status, 0) << c.real;
    EXPECT_EQ(difference(read_file(dir + "/a.pcx"), read_file(dir + "/b.pcx")), "") << c.renamed;
  }
}

// A PCX source converts into a PNG target with -png: its PCX target's
// colours at every pixel, for sources of 2, 16 and 256 colours kept or reduced.
TEST(PngTarget, ShowsThePcxTargetsColoursForPcxSources) {
  const std::string dir = make_temp_dir();
  write_file(dir + "/p256.pcx", grey_pcx(WIDTH, HEIGHT));
  write_file(dir + "/p16.pcx", sixteen_colours(WIDTH, HEIGHT));
  write_file(dir + "/p2.pcx", planar_pcx(1, WIDTH, HEIGHT, [](int x, int y) { return (x / 7 + y) % 2; }));
  for (const char *source : {"p256", "p16", "p2"}) {
    for (const std::vector<std::string> &options : OPTION_SETS) {
      const std::string label = std::string(source) + " " + joined(options);
      ASSERT_EQ(run_parlax(dir, with({source, "t"}, options)).status, 0) << label;
      ASSERT_EQ(run_parlax(dir, with({source, "t", "-png"}, options)).status, 0) << label;
      EXPECT_TRUE(same_picture(read_indexed_png(read_file(dir + "/t.png")), read_pcx(read_file(dir + "/t.pcx"))))
          << label;
    }
  }
}

// ---- Other readers of the PNG target ---------------------------------------

bool on_path(const std::string &program) {
  return run_program("/", {"sh", "-c", "command -v " + program + " >/dev/null"}).status == 0;
}

// A binary PPM of maxval 255 as red, green, blue triples.
std::vector<Rgb> read_ppm(const Bytes &file, int *width, int *height) {
  const std::string text(file.begin(), file.end());
  int maxval = 0;
  int consumed = 0;
  if (sscanf(text.c_str(), "P6 %d %d %d%n", width, height, &maxval, &consumed) != 3 || maxval != 255) {
    return {};
  }
  std::vector<Rgb> colours;
  for (size_t i = static_cast<size_t>(consumed) + 1; i + 2 < file.size(); i += 3) {
    colours.push_back({file[i], file[i + 1], file[i + 2]});
  }
  return colours;
}

// ImageMagick, Pillow and pngtopnm show every PNG target in the PCX target's
// colours, one-bit targets included: a PNG stores its palette's colours, and
// that is the view of pcxtoppm, which shows a one-bit PCX target's colormap
// (pngtopnm writes a black and white picture as PBM, which ppmtoppm makes PPM).
TEST(PngTarget, PeersShowThePcxTargetsColours) {
  std::string python = "/usr/bin/python3";
  const std::vector<std::vector<std::string>> decoders = {
      {"convert", "t.png", "-depth", "8", "ppm:peer.ppm"},
      {python, "-W", "error", "-c", "from PIL import Image\nImage.open('t.png').convert('RGB').save('peer.ppm')"},
      {"sh", "-c", "pngtopnm t.png | ppmtoppm > peer.ppm"},
  };
  if (!on_path("convert") || !on_path("pngtopnm") || run_program("/", {python, "-c", "import PIL"}).status != 0) {
    GTEST_SKIP() << "needs ImageMagick, netpbm and Pillow (Debian: imagemagick netpbm python3-pil)";
  }
  const std::string dir = make_temp_dir();
  const PngPicture picture = png_picture(png_kinds()[16], WIDTH, HEIGHT);
  write_file(dir + "/src.png", make_png(picture));
  for (const std::vector<std::string> &options :
       std::vector<std::vector<std::string>>{{}, {"-16"}, {"-4"}, {"-2"}, {"-mono", "-sym"}, {"-guide", "-dpi=96"}}) {
    ASSERT_EQ(run_parlax(dir, with({"src.png", "t", "-pcx"}, options)).status, 0);
    ASSERT_EQ(run_parlax(dir, with({"src.png", "t"}, options)).status, 0);
    const Picture pcx = read_pcx(read_file(dir + "/t.pcx"));
    for (const std::vector<std::string> &decoder : decoders) {
      const std::string label = joined(options) + " through " + decoder[0];
      unlink((dir + "/peer.ppm").c_str());
      const RunResult run = run_program(dir, decoder);
      ASSERT_EQ(run.status, 0) << label << ": " << run.output;
      int width = 0;
      int height = 0;
      const std::vector<Rgb> shown = read_ppm(read_file(dir + "/peer.ppm"), &width, &height);
      ASSERT_EQ(width, pcx.width) << label << ": " << run.output;
      ASSERT_EQ(height, pcx.height) << label;
      ASSERT_EQ(shown.size(), pcx.pixels.size()) << label;
      for (size_t i = 0; i < shown.size(); ++i) {
        ASSERT_EQ(shown[i], pcx_colour(pcx, pcx.pixels[i])) << label << " at pixel " << i;
      }
    }
  }
}

// With a pattern tile the PNG target shows the PCX target's pixels too, for
// tiles of indexes, of one-bit planes and of 24 bits (an RGB PNG): netpbm
// decodes both targets to the same pixels.
TEST(PngTarget, WithAPatternTileShowsThePcxTargetsPixels) {
  if (!on_path("pcxtoppm") || !on_path("pngtopnm")) {
    GTEST_SKIP() << "needs netpbm (Debian: netpbm)";
  }
  const std::string dir = make_temp_dir();
  write_file(dir + "/src.pcx", grey_pcx(WIDTH, HEIGHT));
  std::vector<Rgb> colours;
  for (int i = 0; i < 50 * 20; ++i) {
    colours.push_back({i % 256, (i * 7) % 256, (i * 13) % 256});
  }
  const struct {
    const char *what;
    Bytes tile;
  } tiles[] = {
      {"indexes", grey_pcx(50, 20)},
      {"one-bit planes", sixteen_colours(50, 20)},
      {"24 bits", equivalent_pcx(50, 20, colours)},
  };
  for (const auto &t : tiles) {
    write_file(dir + "/tile.pcx", t.tile);
    for (const std::vector<std::string> &options :
         std::vector<std::vector<std::string>>{{}, {"-sym"}, {"-guide", "-dpi=96"}}) {
      const std::string label = std::string(t.what) + " " + joined(options);
      ASSERT_EQ(run_parlax(dir, with({"src", "t", "-pat=tile.pcx"}, options)).status, 0) << label;
      ASSERT_EQ(run_parlax(dir, with({"src", "t", "-pat=tile.pcx", "-png"}, options)).status, 0) << label;
      const RunResult pcx = run_program(dir, {"sh", "-c", "pcxtoppm t.pcx | md5sum"});
      const RunResult png = run_program(dir, {"sh", "-c", "pngtopnm t.png | ppmtoppm | md5sum"});
      EXPECT_EQ(png.output, pcx.output) << label;
      EXPECT_EQ(pcx.output.find("d41d8cd98f00b204e9800998ecf8427e"), std::string::npos) << label << ": no pixels";
    }
  }
}

// A PNG or netpbm tile paints as its equivalent PCX tile of 24 bits: the same
// target, byte for byte; one beyond the tile's size limit is refused as the
// equivalent PCX tile is.
TEST(PngSource, APngOrNetpbmTilePaintsAsItsEquivalentPcxTile) {
  const std::string dir = make_temp_dir();
  write_file(dir + "/src.pcx", grey_pcx(WIDTH, HEIGHT));
  const PngPicture rgba = png_picture(png_kinds()[16], 37, 11);
  const NetpbmKind &ppm = netpbm_kinds()[5];
  const std::vector<int> samples = netpbm_samples(ppm, 37, 11);
  write_file(dir + "/tile.png", make_png(rgba));
  write_file(dir + "/png.pcx", equivalent_pcx(37, 11, equivalent_colours(rgba)));
  write_file(dir + "/tile.ppm", make_netpbm(netpbm_header(ppm, 37, 11), samples, ppm.maxval));
  write_file(dir + "/ppm.pcx", equivalent_pcx(37, 11, equivalent_netpbm_colours(samples, ppm.channels, ppm.maxval)));
  const struct { const char *tile, *equivalent; } cases[] = {{"tile.png", "png.pcx"}, {"tile.ppm", "ppm.pcx"}};
  for (const auto &c : cases) {
    for (const std::vector<std::string> &options : std::vector<std::vector<std::string>>{{}, {"-sym", "-guide"}}) {
      const std::string label = std::string(c.tile) + " " + joined(options);
      ASSERT_EQ(run_parlax(dir, with({"src", "a", std::string("-pat=") + c.tile}, options)).status, 0) << label;
      ASSERT_EQ(run_parlax(dir, with({"src", "b", std::string("-pat=") + c.equivalent}, options)).status, 0) << label;
      EXPECT_EQ(difference(read_file(dir + "/a.pcx"), read_file(dir + "/b.pcx")), "") << label;
    }
  }
  write_file(dir + "/big.png", make_png(png_picture(png_kinds()[0], 1025, 2)));
  const RunResult big = run_parlax(dir, {"src", "c", "-pat=big.png"});
  EXPECT_EQ(big.status, 1);
  EXPECT_EQ(big.output, progress("src.pcx", "c.pcx") + "Sorry, pattern 'big.png' is larger than 1024 x 1024 pixels\n");
  write_file(dir + "/cut.png", cut(make_png(rgba), 60));
  EXPECT_EQ(run_parlax(dir, {"src", "c", "-pat=cut.png"}).output,
            progress("src.pcx", "c.pcx") + "Sorry, I can't read pattern 'cut.png'\n");
}

// ---- Refusals -----------------------------------------------------------------

// Sets the width and height in a PNG's header, and the header's CRC.
Bytes with_size(Bytes png, uint32_t width, uint32_t height) {
  constexpr size_t width_at = 16;
  constexpr size_t height_at = 20;
  constexpr size_t type_at = 12;
  constexpr size_t crc_at = 29;
  for (size_t i = 0; i < 4; ++i) {
    png[width_at + i] = static_cast<uint8_t>(width >> (24 - 8 * i));
    png[height_at + i] = static_cast<uint8_t>(height >> (24 - 8 * i));
  }
  const auto crc = static_cast<uint32_t>(crc32(0, png.data() + type_at, crc_at - type_at));
  for (size_t i = 0; i < 4; ++i) {
    png[crc_at + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
  }
  return png;
}

// Each refusal: exit status 1, the message after the progress line, and the
// old target and every other file as they were.
TEST(PngSource, BrokenAndOversizedFilesAreRefusedAndTheOldTargetStays) {
  const PngPicture grey = png_picture(png_kinds()[3], WIDTH, HEIGHT);
  const Bytes png = make_png(grey);
  Bytes crc = png;
  constexpr size_t iend_and_crc = 16;  // IDAT's CRC, then the 12 bytes of IEND
  crc[png.size() - iend_and_crc] ^= 0x40;
  Bytes stream = png;
  stream[png_idat_offset(grey) + 5] ^= 0x40;
  const PngKind interlaced{"", 6, 16, false, true};
  const Bytes big = with_size(make_png(png_picture(interlaced, 3, 3)), 12400, 16383);
  const NetpbmKind &ppm = netpbm_kinds()[3];
  const Bytes netpbm = make_netpbm(netpbm_header(ppm, WIDTH, HEIGHT), netpbm_samples(ppm, WIDTH, HEIGHT), 255);
  const struct {
    const char *what, *name;
    Bytes file;
    std::string message;
  } cases[] = {
      {"cut PNG", "src.png", cut(png, png.size() / 2), "Sorry, I can't read 'src.png': end of stream\n"},
      {"CRC", "src.png", crc, "Sorry, I can't read 'src.png': invalid chunk checksum\n"},
      {"deflate stream", "src.png", stream, "Sorry, I can't read 'src.png': IDAT stream error\n"},
      {"too wide", "src.png", with_size(png, 12401, 2),
       "Sorry, 'src.png' is 12401 pixels wide (xmin 0, xmax 12400); I can read 1 to 12400\n"},
      {"too tall", "src.png", with_size(png, 2, 16384), "Sorry, 'src.png' has 16384 rows; I can read 1 to 16383\n"},
      {"interlaced, too big", "src.png", big,
       "Sorry, 'src.png' is an interlaced PNG of 12400 x 16383 pixels, which I would have to read whole in more "
       "than 256 MiB; to convert it, first write it without interlacing: convert src.png -interlace none "
       "src-rows.png\n"},
      {"cut PPM", "src.ppm", cut(netpbm, netpbm.size() - 1),
       "Sorry, I can't read 'src.ppm': it ends inside row 7 of 7\n"},
  };
  for (const auto &c : cases) {
    const std::string dir = make_temp_dir();
    write_file(dir + "/" + c.name, c.file);
    const Bytes old_target = {'o', 'l', 'd'};
    const std::string target = std::string(c.name).substr(0, 3) + "3d.png";
    write_file(dir + "/" + target, old_target);
    const Names before = list_dir(dir);
    const RunResult run = run_parlax(dir, {c.name});
    EXPECT_EQ(run.status, 1) << c.what;
    EXPECT_EQ(run.output, progress(c.name, target) + c.message) << c.what;
    EXPECT_EQ(list_dir(dir), before) << c.what;
    EXPECT_EQ(read_file(dir + "/" + target), old_target) << c.what;
  }
}

}  // namespace
