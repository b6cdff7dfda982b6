// Whole conversions by the built program, byte for byte: the expected target
// is assembled here from the source file with the plain references (header
// rules, decoding, unpacking, the row filter, packing, encoding, trailer).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures.h"
#include "reference.h"

namespace {

// Runs the built converter on small generated pictures and compares each target it writes with one
// computed here step by step. source_file makes the source bytes, which go both to the program
// through src.pcx and to expected_target. An Options value carries the same choice in two forms,
// command-line arguments for the program and settings plus a filter for the references, and the
// two must agree or the comparison means nothing. In expected_target the header and palette are
// settled first, because the layout of the target lines is read back from the finished header; the
// rows then follow in order through one decoder and one stereogram.
constexpr size_t HEADER = 128;
constexpr size_t PALETTE = 768;

enum class Filter { stereogram, reduce, ebene };

struct Options {
  std::vector<std::string> arguments;
  reference::Settings settings;
  Filter filter = Filter::stereogram;
};

// Bits and planes are read as signed bytes and the rest as signed words, so a byte of 255 comes
// out as -1. It serves the source header and, once that is edited, the target header too.
reference::Layout layout_of(const Bytes &header) {
  reference::Layout layout;
  layout.bits_per_pixel = static_cast<int8_t>(header[3]);
  layout.planes = static_cast<int8_t>(header[65]);
  layout.xmin = signed_word(header, 4);
  layout.xmax = signed_word(header, 8);
  layout.bytes_per_line = signed_word(header, 66);
  return layout;
}

// The target the conversion of source with options must give.
Bytes expected_target(const Bytes &source, const Options &options) {
  const Bytes source_header(source.begin(), source.begin() + HEADER);
  const reference::Layout source_layout = layout_of(source_header);
  const int ymin = signed_word(source_header, 6);
  const auto ymax = static_cast<int16_t>(signed_word(source_header, 10));
  const auto pcx_x = static_cast<int16_t>(source_layout.xmax);
  const int16_t pcx_y = ymax;
  const int width = source_layout.width();
  const int rows = ymax - ymin + 1;
  // The mask keeps the shift count within 0 to 31. One bit in 4 planes gives 1 << 4 = 16 colours,
  // 8 bits in 1 plane gives 256.
  const auto colours = static_cast<int16_t>(1 << ((source_layout.bits_per_pixel * source_layout.planes) & 31));

  Bytes header = source_header;
  // Only a zero resolution word is filled in, here with the width and below with the row count; a
  // source with hres 300 keeps its 300.
  if (signed_word(header, 12) == 0) {
    put_word(header, 12, width);
  }
  if (signed_word(header, 14) == 0) {
    put_word(header, 14, rows);
  }
  // The palette the init hook regenerates: the trailer of a 256-colour
  // source, else the header's colormap.
  Bytes palette(PALETTE, 0);
  // The trailer is counted back from the end of the file, so no scan line has to be decoded to
  // find it. In the other case only 48 bytes are filled and the remaining entries stay black.
  if (colours == 256) {
    palette.assign(source.end() - PALETTE, source.end());
  } else {
    std::copy(source_header.begin() + 16, source_header.begin() + 64, palette.begin());
  }
  const int16_t driver_bits = options.settings.bits;
  const bool reduced = driver_bits >= 1 && driver_bits <= 4;
  // Only 1 to 4 driver bits change the layout, to one bit per pixel in that many planes. Otherwise
  // the target keeps the bits, planes and line length of the source, even for a 16-colour source.
  // A width of 17 needs (17 + 7) / 8 = 3 bytes per plane line.
  if (reduced) {
    header[3] = 1;
    header[65] = static_cast<uint8_t>(driver_bits);
    // Every pixel of a row is kept: the plane line is rounded up to whole bytes.
    put_word(header, 66, (width + 7) / 8);
  }
  // Built for every filter, since the palette steps below and the reduce filter's bit count depend
  // on it. It has to come before the palette is copied into the header or the trailer.
  reference::Stereogram stereogram(options.settings, pcx_x, pcx_y, colours, palette.data());
  const int target_colours = 1 << (reduced ? driver_bits : 8);
  if (colours == 256) {
    std::copy(source_header.begin() + 16, source_header.begin() + 64, header.begin() + 16);
  } else {
    std::copy(palette.begin(), palette.begin() + 48, header.begin() + 16);
  }
  // A target of fewer colours than the source samples the regenerated
  // colours evenly from the first to the last.
  if (target_colours < colours) {
    for (int i = 0; i < target_colours && i < 16; ++i) {
      // From 256 colours to 4 this picks entries 0, 85, 170 and 255. The divisor is at least 1,
      // because a reduced target has at least 2 colours.
      const int entry = (i * (colours - 1)) / (target_colours - 1);
      std::copy(palette.begin() + 3 * entry, palette.begin() + 3 * entry + 3, header.begin() + 16 + 3 * i);
    }
  }

  Bytes target = header;
  const reference::Layout target_layout = layout_of(header);
  std::vector<Bytes> source_lines(static_cast<size_t>(source_layout.planes),
                                  Bytes(static_cast<size_t>(source_layout.bytes_per_line), 0));
  // Each buffer has one byte more than its plane line; the encoder is given bytes_per_line, so the
  // spare byte never reaches the target.
  std::vector<Bytes> target_lines(static_cast<size_t>(target_layout.planes),
                                  Bytes(static_cast<size_t>(target_layout.bytes_per_line) + 1, 0));
  // These pointers stay valid only while the line buffers are not resized, and the row loop merely
  // overwrites their contents.
  std::vector<const uint8_t *> unpack_from;
  for (const Bytes &line : source_lines) {
    unpack_from.push_back(line.data());
  }
  std::vector<uint8_t *> pack_into;
  for (Bytes &line : target_lines) {
    pack_into.push_back(line.data());
  }
  std::vector<int16_t> pixel_row(12400 + 16, 0);
  reference::RunDecoder decoder(source, HEADER);
  for (int y = 0; y < rows; ++y) {
    for (Bytes &line : source_lines) {
      // A non-fatal check, as gtest's ASSERT macros can't be used in a function that returns a
      // value.
      EXPECT_TRUE(decoder.read_line(line.data(), source_layout.bytes_per_line)) << "the source ends early";
    }
    reference::unpack(source_layout, unpack_from, pixel_row.data());
    const auto row_number = static_cast<int16_t>(y);
    // The filter changes pixel_row in place, between unpacking and packing. Row numbers count from
    // 0, whatever ymin is.
    switch (options.filter) {
      case Filter::stereogram: stereogram.row(pixel_row.data(), row_number); break;
      case Filter::reduce: reference::reduce(pixel_row.data(), pcx_x, colours, stereogram.bits); break;
      case Filter::ebene: reference::make_ebene(pixel_row.data(), row_number, pcx_x, pcx_y, colours); break;
    }
    reference::pack(target_layout, pixel_row.data(), pack_into);
    // Each plane line is encoded by itself, so no run reaches from one plane or row into the next.
    for (const Bytes &line : target_lines) {
      const Bytes encoded = reference::encode_plane_line(line.data(), target_layout.bytes_per_line);
      target.insert(target.end(), encoded.begin(), encoded.end());
    }
  }
  // Only a target of 8 bits per pixel in all gets the marker byte and palette; a reduced one has
  // its colours in the header alone.
  if (target_layout.bits_per_pixel * target_layout.planes == 8) {
    target.push_back(0x0C);
    target.insert(target.end(), palette.begin(), palette.end());
  }
  return target;
}

struct SourceCase {
  const char *name;
  int bits_per_pixel;
  int planes;
  int xmin;
  int width;
  int height;
  int hres;
};

// Depth in bands and steps, with a few runs of one value.
Bytes source_file(const SourceCase &c) {
  FixtureHeader h = layout(c.bits_per_pixel, c.planes, c.width, c.height);
  h.xmin = c.xmin;
  h.hres = c.hres;
  h.vres = c.hres / 2;
  const int colours = 1 << (c.bits_per_pixel * c.planes);
  std::vector<int> pixels;
  for (int y = 0; y < c.height; ++y) {
    for (int x = 0; x < c.width; ++x) {
      // At width 16, columns 0 to 4 hold the row number, one run per row. After that the value
      // changes at every third column: in row 0 of 256 colours, column 5 holds 37 and columns 6 to
      // 8 hold 74.
      pixels.push_back(x < c.width / 3 ? y % colours : ((x / 3) * 37 + y * 11) % colours);
    }
  }
  Bytes palette = grey_ramp();
  palette[3 * 200] = 250;  // not quite a ramp
  Bytes colormap(48);
  for (int i = 0; i < 16; ++i) {
    // Four colours get the levels 0, 85, 170 and 255; entries past the last colour wrap in 8 bits,
    // so entry 4 gets 340 - 256 = 84. Red, green and blue differ, which makes a mixed-up channel
    // order show.
    const auto level = static_cast<uint8_t>(colours >= 16 ? 17 * i : (255 * i) / (colours - 1 > 0 ? colours - 1 : 1));
    colormap[static_cast<size_t>(3 * i)] = level;
    colormap[static_cast<size_t>(3 * i + 1)] = static_cast<uint8_t>(level / 2);
    colormap[static_cast<size_t>(3 * i + 2)] = static_cast<uint8_t>(255 - level);
  }
  return make_pcx(h, pixels, palette, colormap);
}

// Starts from the default settings and lets change alter them. As change is a plain function
// pointer, a lambda passed here can't capture anything.
Options options(std::vector<std::string> arguments, void (*change)(reference::Settings &),
                Filter filter = Filter::stereogram) {
  Options o;
  o.arguments = std::move(arguments);
  change(o.settings);
  o.filter = filter;
  return o;
}

// Needed for the narrow sources: at 8 pixels the default 10,15 would give a separation of 7 x 10 /
// 100 = 0, which the driver refuses, while 60,100 gives 4 to 7.
void wide(reference::Settings &s) { s.mindelta = 60.0F, s.maxdelta = 100.0F; }

TEST(ExactConversion, TargetsAssembledFromTheReferences) {
  const SourceCase sources[] = {
      {"256 colours", 8, 1, 0, 16, 5, 0},        {"256 colours, xmin 2", 8, 1, 2, 9, 4, 300},
      {"2 colours", 1, 1, 0, 8, 4, 0},           {"4 colours", 1, 2, 0, 17, 3, 0},
      {"8 colours", 1, 3, 0, 16, 4, 0},          {"16 colours", 1, 4, 0, 15, 5, 72},
      {"16 colours, xmin 3", 1, 4, 3, 13, 3, 0},
  };
  // The number options name colours but the settings hold bits: -16 is 4, -4 is 2 and -2 is 1.
  // -mono also brings the bits down to 1.
  const std::vector<Options> option_sets = {
      options({"-delta=60,100"}, wide),
      options({"-delta=60,100", "-16"}, [](reference::Settings &s) { wide(s), s.bits = 4; }),
      options({"-delta=60,100", "-red", "-4"}, [](reference::Settings &s) { wide(s), s.pal = 1, s.bits = 2; }),
      options({"-delta=60,100", "-grey", "-2", "-random"},
              [](reference::Settings &s) { wide(s), s.pal = 4, s.bits = 1, s.rnd = 1; }),
      options({"-delta=60,100", "-mono"}, [](reference::Settings &s) { wide(s), s.mono = 1, s.bits = 1; }),
      options({"-delta=100,70", "-nocompress", "-blue"},
              [](reference::Settings &s) { s.mindelta = 100.0F, s.maxdelta = 70.0F, s.compress = 0, s.pal = 3; }),
      options(
          {"-reduce", "-green"}, [](reference::Settings &s) { s.pal = 2; }, Filter::reduce),
      options(
          {"-reduce", "-16"}, [](reference::Settings &s) { s.bits = 4; }, Filter::reduce),
      options(
          {"-reduce", "-2", "-overlap=3.1"}, [](reference::Settings &s) { s.bits = 1, s.overlap = 3.1F; },
          Filter::reduce),
      options(
          {"-ebene"}, [](reference::Settings &) {}, Filter::ebene),
      options(
          {"-ebene", "-4"}, [](reference::Settings &s) { s.bits = 2; }, Filter::ebene),
  };
  const std::string dir = make_temp_dir();
  for (const SourceCase &source : sources) {
    const Bytes file = source_file(source);
    write_file(dir + "/src.pcx", file);
    for (const Options &o : option_sets) {
      const int source_bits = source.bits_per_pixel * source.planes;
      // With -reduce -16 a 2-colour source is skipped, 4 bits being more than its 1; with -reduce
      // -2 it runs, as equal counts pass.
      if (o.filter == Filter::reduce && o.settings.bits > source_bits) {
        continue;  // no bits to drop
      }
      std::vector<std::string> arguments{"src", "out"};
      arguments.insert(arguments.end(), o.arguments.begin(), o.arguments.end());
      std::string label = source.name;
      for (const std::string &a : o.arguments) {
        label += " " + a;
      }
      const RunResult run = run_parlax(dir, arguments);
      // Fatal, because out.pcx is shared by all the runs: after a failed one, the comparison could
      // read the target of the run before.
      ASSERT_EQ(run.status, 0) << label << ": " << run.output;
      EXPECT_EQ(difference(read_file(dir + "/out.pcx"), expected_target(file, o)), "") << label;
    }
  }
}

// The defaults, with one file name, on a picture wide enough for them.
TEST(ExactConversion, DefaultsOnAWiderPicture) {
  const std::string dir = make_temp_dir();
  // At 70 pixels the default deltas give separations of 69 x 10 / 100 = 6 to 69 x 15 / 100 = 10,
  // all at least 1.
  const SourceCase source = {"256 colours", 8, 1, 0, 70, 6, 0};
  const Bytes file = source_file(source);
  write_file(dir + "/src.pcx", file);
  const RunResult run = run_parlax(dir, {"src"});
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(difference(read_file(dir + "/src3d.pcx"), expected_target(file, Options{})), "");
}

}  // namespace
