// PNG and netpbm fixtures and the reader of the program's indexed PNGs; see
// png_fixtures.h. zlib gives the CRCs and the deflate streams; nothing here
// goes through libspng, which the program reads and writes with.
#include "png_fixtures.h"

#include <zlib.h>

#include <algorithm>
#include <stdexcept>

namespace {

// Appends v most significant byte first, the byte order of PNG lengths, sizes and CRCs. The cast
// keeps the low 8 bits of each shift, so 0x01020304 goes out as 01 02 03 04.
void put_be32(Bytes &out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) {
    out.push_back(static_cast<uint8_t>(v >> shift));
  }
}

// The reverse of put_be32. at() throws std::out_of_range when fewer than four bytes are left, and
// each shifted byte is widened to unsigned first, since 128 or more shifted by 24 would not fit a
// signed int.
uint32_t be32(const Bytes &in, size_t at) {
  return (uint32_t{in.at(at)} << 24) | (uint32_t{in.at(at + 1)} << 16) | (uint32_t{in.at(at + 2)} << 8) | in.at(at + 3);
}

// The length counts the data alone, while the CRC runs over type and data, which is why the two
// are joined in one buffer before the CRC is taken. type must have at least four characters.
void put_chunk(Bytes &out, const char *type, const Bytes &data) {
  put_be32(out, static_cast<uint32_t>(data.size()));
  Bytes typed(type, type + 4);
  typed.insert(typed.end(), data.begin(), data.end());
  out.insert(out.end(), typed.begin(), typed.end());
  put_be32(out, static_cast<uint32_t>(crc32(0, typed.data(), static_cast<uInt>(typed.size()))));
}

// A grid of pixels: first column and row, then the steps from column to column and from row to
// row.
struct Pass {
  int x0, y0, dx, dy;
};
// The passes in the order the PNG stream must hold them. Together they take each pixel once: an 8
// x 8 block gives 1, 1, 2, 4, 8, 16 and 32 pixels, 64 in all.
constexpr Pass ADAM7[] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                          {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
// A picture without interlacing is treated as one pass with steps of 1, so put_pass serves both
// cases.
constexpr Pass WHOLE = {0, 0, 1, 1};

// The scan lines of one pass (or of the whole picture), each after filter byte 0.
void put_pass(const PngPicture &s, const Pass &pass, Bytes &raw) {
  const int channels = png_channels(s.colour_type);
  for (int y = pass.y0; y < s.height; y += pass.dy) {
    // A pass without columns must not leave even its filter bytes: a picture 4 wide has nothing
    // for the second pass, which starts at column 4. A pass without rows ends by the loop's own
    // test.
    if (pass.x0 >= s.width) {
      return;
    }
    raw.push_back(0);
    // Bits already used in byte. Both start afresh here because each PNG row begins on a byte
    // boundary.
    int bit = 0;
    uint8_t byte = 0;
    for (int x = pass.x0; x < s.width; x += pass.dx) {
      for (int c = 0; c < channels; ++c) {
        const int v = s.samples.at(static_cast<size_t>((y * s.width + x) * channels + c));
        if (s.depth == 16) {
          raw.push_back(static_cast<uint8_t>(v >> 8));
          raw.push_back(static_cast<uint8_t>(v));
        } else if (s.depth == 8) {
          raw.push_back(static_cast<uint8_t>(v));
        } else {
          // Samples below 8 bits fill the byte from the top. At depth 2 the shifts are 6, 4, 2 and
          // 0, so samples 1, 2, 3, 0 give 0x6C. Depths 1, 2 and 4 divide 8, so no sample straddles
          // two bytes.
          byte = static_cast<uint8_t>(byte | (v << (8 - s.depth - bit)));
          bit += s.depth;
          if (bit == 8) {
            raw.push_back(byte);
            byte = 0;
            bit = 0;
          }
        }
      }
    }
    // A row that ends inside a byte still needs that byte, its unused low bits 0: three pixels at
    // depth 2 leave two bits over.
    if (bit > 0) {
      raw.push_back(byte);
    }
  }
}

// The 13 data bytes of IHDR. The two zeros are the compression and filter methods, for which PNG
// defines no other value; the last byte is 1 for Adam7.
Bytes ihdr_data(const PngPicture &s) {
  Bytes ihdr;
  put_be32(ihdr, static_cast<uint32_t>(s.width));
  put_be32(ihdr, static_cast<uint32_t>(s.height));
  ihdr.insert(ihdr.end(), {static_cast<uint8_t>(s.depth), static_cast<uint8_t>(s.colour_type), 0, 0,
                           static_cast<uint8_t>(s.interlaced ? 1 : 0)});
  return ihdr;
}

// Brings 0 .. maxval to 0 .. 255. Half the divisor is added so that the division rounds to
// nearest: sample 3 at maxval 7 gives (765 + 3) / 7 = 109. maxval must not be 0.
int scale(int v, int maxval) { return (v * 255 + maxval / 2) / maxval; }
// Blends colour c with opacity a over black, rounded to nearest: 200 at 128 gives (25600 + 127) /
// 255 = 100. Opacity 255 leaves c unchanged and 0 gives black.
int over_black(int c, int a) { return (c * a + 127) / 255; }

}  // namespace

// Built at the first call and kept, so the reference stays valid for later callers. Types 4 and 6
// have no tRNS kinds because PNG forbids that chunk beside an alpha channel.
const std::vector<PngKind> &png_kinds() {
  static const std::vector<PngKind> kinds = {
      {"grey1", 0, 1, false},
      {"grey2", 0, 2, false},
      {"grey4", 0, 4, false},
      {"grey8", 0, 8, false},
      {"grey16", 0, 16, false},
      {"grey1_trns", 0, 1, true},
      {"grey2_trns", 0, 2, true},
      {"grey4_trns", 0, 4, true},
      {"grey8_trns", 0, 8, true},
      {"grey16_trns", 0, 16, true},
      {"grey_alpha8", 4, 8, false},
      {"grey_alpha16", 4, 16, false},
      {"rgb8", 2, 8, false},
      {"rgb16", 2, 16, false},
      {"rgb8_trns", 2, 8, true},
      {"rgb16_trns", 2, 16, true},
      {"rgba8", 6, 8, false},
      {"rgba16", 6, 16, false},
      {"palette1", 3, 1, false},
      {"palette2", 3, 2, false},
      {"palette4", 3, 4, false},
      {"palette8", 3, 8, false},
      {"palette1_trns", 3, 1, true},
      {"palette2_trns", 3, 2, true},
      {"palette4_trns", 3, 4, true},
      {"palette8_trns", 3, 8, true},
      {"interlaced_grey2", 0, 2, false, true},
      {"interlaced_grey16_trns", 0, 16, true, true},
      {"interlaced_rgba16", 6, 16, false, true},
      {"interlaced_palette4_trns", 3, 4, true, true},
  };
  return kinds;
}

// The modulus leaves two values above the range: maxval + 1 folds to 0 and maxval + 2 to maxval,
// so both ends turn up more often. Pixel 1, channel 0 gives 7919 % 258 = 179 at maxval 255, and
// 7919 % 4 = 3, folded to 1, at maxval 1.
int varied_sample(int i, int c, int maxval) {
  const long v = (static_cast<long>(i) * 7919 + c * 104729) % (maxval + 3);
  return v > maxval ? (v == maxval + 1 ? 0 : maxval) : static_cast<int>(v);
}

PngPicture png_picture(const PngKind &kind, int width, int height) {
  PngPicture s;
  s.colour_type = kind.colour_type;
  s.depth = kind.depth;
  s.width = width;
  s.height = height;
  s.interlaced = kind.interlaced;
  const int channels = png_channels(kind.colour_type);
  const int maxval = (1 << kind.depth) - 1;
  for (int i = 0; i < width * height; ++i) {
    for (int c = 0; c < channels; ++c) {
      s.samples.push_back(varied_sample(i, c, maxval));
    }
  }
  if (kind.colour_type == 3) {
    // Below depth 8 there is one entry fewer than there are indexes: depth 4 has 16 indexes and 15
    // entries, so index 15 points past the palette. At depth 8 both counts are 200.
    const int indexes = std::min(1 << kind.depth, 200);
    const int entries = indexes - (kind.depth == 8 ? 0 : 1);
    for (int i = 0; i < entries; ++i) {
      // The casts wrap modulo 256. The factors 37, 5 and 91 are odd, so no channel repeats a value
      // within 256 entries and the colours stay distinct.
      s.plte.insert(s.plte.end(), {static_cast<uint8_t>(i * 37 + 11), static_cast<uint8_t>(255 - i * 5),
                                   static_cast<uint8_t>(i * 91)});
    }
    // At depth 8 samples run up to 255 and have to be brought below 200; at the lower depths the
    // remainder changes nothing.
    for (int &v : s.samples) {
      v = v % indexes;
    }
    // Stops one short of the palette, which leaves the last colour without an alpha byte. At depth
    // 1 there is a single entry, so trns stays empty and make_png writes no tRNS chunk.
    for (int i = 0; kind.trns && i < entries - 1; ++i) {
      s.trns.push_back(static_cast<uint8_t>(i * 67));
    }
  } else if (kind.trns) {
    // The second pixel's samples, which are not black (the first pixel's
    // grey is 0, black whether transparent or not); for RGB the third pixel
    // shares its red alone, and is not transparent.
    const size_t keyed = width * height > 1 ? 1 : 0;
    // With three samples per pixel, element 3 is the second pixel's red and element 6 the third's.
    // This has to come before tRNS is taken from the samples.
    if (channels == 3 && width * height > 2) {
      s.samples[6] = s.samples[3];
    }
    for (int c = 0; c < channels; ++c) {
      const int v = s.samples[keyed * static_cast<size_t>(channels) + static_cast<size_t>(c)];
      // tRNS stores two bytes per channel at every depth, so the high byte is 0 for depths up to
      // 8.
      s.trns.push_back(static_cast<uint8_t>(v >> 8));
      s.trns.push_back(static_cast<uint8_t>(v));
    }
  }
  return s;
}

// The kinds with maxval 1000, 4095 and 65535 are the ones for which make_netpbm writes two bytes a
// sample.
const std::vector<NetpbmKind> &netpbm_kinds() {
  static const std::vector<NetpbmKind> kinds = {
      {"pgm", "P5", "", 1, 255},
      {"pgm_maxval_1", "P5", "", 1, 1},
      {"pgm_maxval_1000", "P5", "", 1, 1000},
      {"ppm", "P6", "", 3, 255},
      {"ppm_maxval_100", "P6", "", 3, 100},
      {"ppm_maxval_65535", "P6", "", 3, 65535},
      {"pam_grayscale", "P7", "GRAYSCALE", 1, 255},
      {"pam_blackandwhite", "P7", "BLACKANDWHITE", 1, 1},
      {"pam_grayscale_alpha", "P7", "GRAYSCALE_ALPHA", 2, 255},
      {"pam_rgb", "P7", "RGB", 3, 7},
      {"pam_rgb_alpha16", "P7", "RGB_ALPHA", 4, 4095},
  };
  return kinds;
}

std::string netpbm_header(const NetpbmKind &kind, int width, int height) {
  const std::string size = std::to_string(width) + " " + std::to_string(height);
  // Compared as std::string because == on the bare pointers would compare addresses. P5 and P6
  // give their numbers by position, here after a comment line a reader has to skip; P7 names its
  // fields and ends with ENDHDR.
  if (std::string(kind.magic) != "P7") {
    return std::string(kind.magic) + "\n# made by the tests\n" + size + "\n" + std::to_string(kind.maxval) + "\n";
  }
  return "P7\nWIDTH " + std::to_string(width) + "\nHEIGHT " + std::to_string(height) + "\nDEPTH " +
         std::to_string(kind.channels) + "\nMAXVAL " + std::to_string(kind.maxval) + "\nTUPLTYPE " + kind.tupltype +
         "\nENDHDR\n";
}

// Channels of a pixel stand side by side, the order that make_netpbm and equivalent_netpbm_colours
// expect.
std::vector<int> netpbm_samples(const NetpbmKind &kind, int width, int height) {
  std::vector<int> samples;
  for (int i = 0; i < width * height; ++i) {
    for (int c = 0; c < kind.channels; ++c) {
      samples.push_back(varied_sample(i, c, kind.maxval));
    }
  }
  return samples;
}

// Types 0 and 3 reach the default: a grey level or a palette index is one sample.
int png_channels(int colour_type) {
  switch (colour_type) {
    case 2: return 3;
    case 4: return 2;
    case 6: return 4;
    default: return 1;
  }
}

// Adds up what make_png writes ahead of the IDAT data, so the two must change together. The
// overhead of 12 is length, type and CRC; the final 8 are IDAT's own length and type. Without PLTE
// and tRNS the sum is 8 + 25 + 8 = 41.
size_t png_idat_offset(const PngPicture &picture) {
  const size_t signature = 8;
  const size_t chunk_overhead = 12;
  const size_t ihdr = chunk_overhead + 13;
  const size_t plte = picture.plte.empty() ? 0 : chunk_overhead + picture.plte.size();
  const size_t trns = picture.trns.empty() ? 0 : chunk_overhead + picture.trns.size();
  return signature + ihdr + plte + trns + 8;
}

Bytes make_png(const PngPicture &s) {
  Bytes file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  put_chunk(file, "IHDR", ihdr_data(s));
  // The PNG standard wants PLTE before tRNS and both before IDAT. An empty one is left out instead
  // of being written with length 0.
  if (!s.plte.empty()) {
    put_chunk(file, "PLTE", s.plte);
  }
  if (!s.trns.empty()) {
    put_chunk(file, "tRNS", s.trns);
  }
  Bytes raw;
  // The seven passes share one buffer, since PNG compresses them as a single stream.
  if (s.interlaced) {
    for (const Pass &pass : ADAM7) {
      put_pass(s, pass, raw);
    }
  } else {
    put_pass(s, WHOLE, raw);
  }
  // compressBound allows for the worst case. compress2 then sets size to the bytes it wrote, and
  // the buffer is cut to that before it becomes a chunk.
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  Bytes deflated(size);
  if (compress2(deflated.data(), &size, raw.data(), static_cast<uLong>(raw.size()), 9) != Z_OK) {
    throw std::runtime_error("zlib cannot compress the rows");
  }
  deflated.resize(size);
  put_chunk(file, "IDAT", deflated);
  put_chunk(file, "IEND", {});
  return file;
}

Bytes make_netpbm(const std::string &header, const std::vector<int> &samples, int maxval) {
  Bytes file(header.begin(), header.end());
  for (const int v : samples) {
    // maxval decides the width, not the sample: at maxval 1000 a sample of 5 is stored as 00 05.
    // maxval must therefore agree with the one in the header text, which is copied as it stands.
    if (maxval > 255) {
      file.push_back(static_cast<uint8_t>(v >> 8));
    }
    file.push_back(static_cast<uint8_t>(v));
  }
  return file;
}

std::vector<Rgb> equivalent_colours(const PngPicture &s) {
  const int channels = png_channels(s.colour_type);
  const int maxval = (1 << s.depth) - 1;
  // A 16-bit tRNS value by its byte offset; red, green and blue stand at 0, 2 and 4.
  const auto word = [&s](size_t at) { return (s.trns.at(at) << 8) | s.trns.at(at + 1); };
  std::vector<Rgb> colours;
  for (int i = 0; i < s.width * s.height; ++i) {
    const auto sample = [&](int c) { return s.samples.at(static_cast<size_t>(i * channels + c)); };
    int r, g, b, a = 255;
    if (s.colour_type == 3) {
      const auto index = static_cast<size_t>(sample(0));
      // All three bytes of the entry must exist, else the pixel is black. With 15 entries, 45
      // bytes, index 14 needs byte 44 and passes, while index 15 needs byte 47 and does not.
      const bool in_palette = 3 * index + 2 < s.plte.size();
      r = in_palette ? s.plte[3 * index] : 0;
      g = in_palette ? s.plte[3 * index + 1] : 0;
      b = in_palette ? s.plte[3 * index + 2] : 0;
      // tRNS may be shorter than the palette; colours beyond its end are opaque.
      a = index < s.trns.size() ? s.trns[index] : 255;
    } else {
      const bool grey = s.colour_type == 0 || s.colour_type == 4;
      r = scale(sample(0), maxval);
      g = grey ? r : scale(sample(1), maxval);
      b = grey ? r : scale(sample(2), maxval);
      if (s.colour_type == 4 || s.colour_type == 6) {
        a = scale(sample(channels - 1), maxval);
      } else if (!s.trns.empty()) {
        // Compares the samples before scaling: at depth 16 many samples share one 8-bit value, but
        // just the exact one is transparent. For RGB all three channels have to match.
        const bool keyed =
            grey ? sample(0) == word(0) : sample(0) == word(0) && sample(1) == word(2) && sample(2) == word(4);
        a = keyed ? 0 : 255;
      }
    }
    colours.push_back({over_black(r, a), over_black(g, a), over_black(b, a)});
  }
  return colours;
}

std::vector<Rgb> equivalent_netpbm_colours(const std::vector<int> &samples, int channels, int maxval) {
  std::vector<Rgb> colours;
  // The bound drops an incomplete last pixel. channels must be at least 1, or i would not advance.
  for (size_t i = 0; i + static_cast<size_t>(channels) <= samples.size(); i += static_cast<size_t>(channels)) {
    const int r = scale(samples[i], maxval);
    const int g = channels >= 3 ? scale(samples[i + 1], maxval) : r;
    const int b = channels >= 3 ? scale(samples[i + 2], maxval) : r;
    // An even number of channels, 2 or 4, means that the last one is alpha.
    const int a = channels % 2 == 0 ? scale(samples[i + static_cast<size_t>(channels) - 1], maxval) : 255;
    colours.push_back({over_black(r, a), over_black(g, a), over_black(b, a)});
  }
  return colours;
}

Bytes equivalent_pcx(int width, int height, const std::vector<Rgb> &colours) {
  FixtureHeader f = layout(8, 3, width, height);
  // PCX lines have an even length, so width 5 is stored as 6 bytes. Set before make_header, which
  // gets f as it then stands.
  f.bytes_per_line = width + width % 2;
  Bytes file = make_header(f);
  put_word(file, 68, 1);  // palette_info
  for (int y = 0; y < height; ++y) {
    // Each row becomes a red, a green and a blue line, coded one by one so that no run crosses
    // from one into the next. For an odd width the pad byte stays 0.
    for (int p = 0; p < 3; ++p) {
      Bytes line(static_cast<size_t>(f.bytes_per_line), 0);
      for (int x = 0; x < width; ++x) {
        const Rgb &c = colours.at(static_cast<size_t>(y * width + x));
        line[static_cast<size_t>(x)] = static_cast<uint8_t>(p == 0 ? c.r : p == 1 ? c.g : c.b);
      }
      const Bytes coded = run_coded(line);
      file.insert(file.end(), coded.begin(), coded.end());
    }
  }
  return file;
}

namespace {

// Picks the neighbour nearest to a + b - c, ties going to a, then b, as the PNG filter demands.
// For a = 10, b = 20, c = 12 the estimate is 18, the distances are 8, 2 and 6, and b wins.
int paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a);
  const int pb = std::abs(p - b);
  const int pc = std::abs(p - c);
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// Undoes the filter of each scan line in place; one byte per pixel step.
void unfilter(Bytes &raw, size_t row_bytes, int height) {
  // PNG takes the row above the first as zeros.
  Bytes previous(row_bytes, 0);
  for (int y = 0; y < height; ++y) {
    uint8_t *line = raw.data() + static_cast<size_t>(y) * (row_bytes + 1);
    const int type = line[0];
    uint8_t *px = line + 1;
    for (size_t i = 0; i < row_bytes; ++i) {
      // Left, above and upper left must be bytes already restored: px is rewritten from left to
      // right, and previous is a copy of the finished row above.
      const int a = i > 0 ? px[i - 1] : 0;
      const int b = previous[i];
      const int c = i > 0 ? previous[i - 1] : 0;
      const int add = type == 0 ? 0 : type == 1 ? a : type == 2 ? b : type == 3 ? (a + b) / 2 : paeth(a, b, c);
      if (type > 4) {
        throw std::runtime_error("unknown filter type " + std::to_string(type));
      }
      // Filter sums wrap modulo 256: 250 + 10 becomes 4.
      px[i] = static_cast<uint8_t>(px[i] + add);
    }
    previous.assign(px, px + row_bytes);
  }
}

}  // namespace

IndexedPng read_indexed_png(const Bytes &file) {
  const Bytes signature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (file.size() < 8 || !std::equal(signature.begin(), signature.end(), file.begin())) {
    throw std::runtime_error("no PNG signature");
  }
  IndexedPng png;
  Bytes idat;
  for (size_t at = 8; at < file.size();) {
    const uint32_t length = be32(file, at);
    const std::string type(file.begin() + static_cast<long>(at) + 4, file.begin() + static_cast<long>(at) + 8);
    if (at + 12 + length > file.size()) {
      throw std::runtime_error("chunk " + type + " is cut");
    }
    const uint8_t *typed = file.data() + at + 4;
    // The CRC covers the type and the data, hence length + 4 bytes, and stands right behind them,
    // as put_chunk writes it.
    if (crc32(0, typed, length + 4) != be32(file, at + 8 + length)) {
      throw std::runtime_error("chunk " + type + " fails its CRC");
    }
    const Bytes data(typed + 4, typed + 4 + length);
    png.chunks.push_back(type);
    if (type == "IHDR") {
      png.width = static_cast<int>(be32(data, 0));
      png.height = static_cast<int>(be32(data, 4));
      png.depth = data.at(8);
      png.colour_type = data.at(9);
      // Byte 12 is the interlace method. The code below takes the stream as whole rows and cannot
      // put Adam7 passes back together.
      if (data.at(12) != 0) {
        throw std::runtime_error("interlaced");
      }
    } else if (type == "PLTE") {
      png.plte = data;
    } else if (type == "pHYs") {
      if (be32(data, 0) != be32(data, 4) || data.at(8) != 1) {
        throw std::runtime_error("pHYs not square in pixels per metre");
      }
      png.pixels_per_metre = be32(data, 0);
    } else if (type == "IDAT") {
      // The zlib stream may be split over several IDAT chunks at any byte, so the parts are joined
      // before inflating.
      idat.insert(idat.end(), data.begin(), data.end());
    }
    at += 12 + length;
  }
  // colour_type starts at -1, so a file without IHDR ends here too.
  if (png.colour_type != 3) {
    throw std::runtime_error("not an indexed PNG");
  }
  // Bits per row rounded up to bytes: 5 pixels at depth 2 are 10 bits, so 2 bytes. The filter byte
  // comes on top.
  const size_t row_bytes = (static_cast<size_t>(png.width) * static_cast<size_t>(png.depth) + 7) / 8;
  uLongf size = static_cast<uLongf>((row_bytes + 1) * static_cast<size_t>(png.height));
  Bytes raw(size);
  // The stream must fill the rows exactly: a longer one makes uncompress fail, a shorter one
  // leaves size below raw.size().
  if (uncompress(raw.data(), &size, idat.data(), static_cast<uLong>(idat.size())) != Z_OK || size != raw.size()) {
    throw std::runtime_error("IDAT does not inflate to the rows");
  }
  unfilter(raw, row_bytes, png.height);
  for (int y = 0; y < png.height; ++y) {
    const uint8_t *px = raw.data() + static_cast<size_t>(y) * (row_bytes + 1) + 1;
    for (int x = 0; x < png.width; ++x) {
      const int bit = x * png.depth;
      // The leftmost pixel is in the highest bits. At depth 2 pixel 5 starts at bit 10: byte 1,
      // shifted right by 8 - 2 - 2 = 4 and masked with 3.
      png.pixels.push_back((px[bit / 8] >> (8 - png.depth - bit % 8)) & ((1 << png.depth) - 1));
    }
  }
  return png;
}

double png_dots_per_inch(const Bytes &png) {
  const std::string text(png.begin(), png.end());
  const size_t at = text.find("pHYs");
  if (at == std::string::npos || at + 13 > png.size() || png[at + 12] != 1) {
    return 0;
  }
  const uint32_t per_metre =
      (uint32_t{png[at + 4]} << 24) | (uint32_t{png[at + 5]} << 16) | (uint32_t{png[at + 6]} << 8) | png[at + 7];
  return per_metre * 0.0254;
}
