/*
 * Decodes and encodes run-coded lines, converts them between stored planes and rows of pixel
 * values, and turns rows of depth values into rows of a stereogram. RunDecoder and unpack lead
 * from file bytes to a row, Stereogram::row replaces its depths by colours in place, and pack and
 * RunEncoder lead back to bytes. The random state and the last strip carry over from row to row,
 * so random and dotted pictures depend on rows being made in order from the top. Real arithmetic
 * runs in Extended, and the places where it is narrowed to float or truncated are part of the
 * result.
 */
#include "reference.h"

#include <stdexcept>

#include "extended.h"

namespace reference {

namespace {

// A real truncated toward zero, its low 16 bits kept.
int16_t trunc16(Extended value) {
  int64_t whole = 0;
  value.truncate(&whole);
  // 70000.9 becomes 70000 and then 4464, while -1.5 becomes -1.
  return static_cast<int16_t>(whole);
}

// Plain sum of red, green and blue, 0 to 765, without weights.
int brightness(const uint8_t *palette, int i) { return palette[3 * i] + palette[3 * i + 1] + palette[3 * i + 2]; }

// Moves the planar bit mask on by one pixel, and every plane's cursor on by
// one byte after the last bit of a byte.
void next_pixel(int &mask, std::vector<int> &cursor) {
  // The leftmost pixel is the top bit. The planes share one mask because they all stand at the
  // same pixel.
  if (mask == 0x01) {
    mask = 0x80;
    for (int &c : cursor) {
      ++c;
    }
  } else {
    mask >>= 1;
  }
}

}  // namespace

// ---- Run coding --------------------------------------------------------------

bool RunDecoder::next_byte(int *byte) {
  if (at_ >= file_.size()) {
    return false;
  }
  *byte = file_[at_++];
  return true;
}

// Fills the line completely or returns false when the file ends first, the line then being filled
// in part.
bool RunDecoder::read_line(uint8_t *line, int bytes) {
  int filled = 0;
  while (filled < bytes) {
    const int limit = bytes - filled;
    int value = 0;
    int count = 1;
    // What is left of a run from the line before comes ahead of new file bytes; -1 marks that
    // nothing is left.
    if (pending_count_ != -1) {
      value = pending_value_;
      count = pending_count_;
      pending_value_ = -1;
      pending_count_ = -1;
    } else {
      if (!next_byte(&value)) {
        return false;
      }
      // Two set top bits mark a count in the low six bits, with the value in the next byte: C5 07
      // is five times 07. Other bytes stand for themselves once. A count of 0 adds nothing and the
      // loop goes on.
      if ((value & 0xC0) == 0xC0) {
        count = value & 0x3F;
        if (!next_byte(&value)) {
          return false;
        }
      }
    }
    // Runs may cross line ends. With 3 places left, a run of 5 fills them and keeps 2 for the next
    // call, which splits them again if need be.
    if (count > limit) {
      pending_count_ = count - limit;
      pending_value_ = value;
      count = limit;
    }
    for (int k = 0; k < count; ++k) {
      line[filled++] = static_cast<uint8_t>(value);
    }
  }
  return true;
}

// Each accepted byte uses up one of budget. At 0 the byte is refused, and emit, put and flush pass
// the false on to their caller.
bool Sink::write(int byte) {
  if (budget == 0) {
    return false;
  }
  --budget;
  bytes.push_back(static_cast<uint8_t>(byte));
  return true;
}

bool RunEncoder::emit(int value, int count, Sink &out) {
  // A lone byte below 0xC0 goes out bare. A lone byte from 0xC0 up needs a count of 1 before it,
  // or a decoder would take it for a count.
  if (count > 1 || (value & 0xC0) == 0xC0) {
    // 63 is the most six bits can hold. Stopping below 64 leaves a rest of 1 to 63, never 0: a run
    // of 130 goes out as 63, 63 and 4.
    while (count >= 64) {
      if (!out.write(0xFF) || !out.write(value)) {
        return false;
      }
      count -= 63;
    }
    if (!out.write(0xC0 | count)) {
      return false;
    }
  }
  return out.write(value);
}

// A run stays open until a different byte arrives, so out lags behind the input and flush must
// follow the last put. value_ is -1 while there is no run.
bool RunEncoder::put(int byte, Sink &out) {
  if (byte == value_) {
    ++count_;
    return true;
  }
  if (value_ != -1 && !emit(value_, count_, out)) {
    return false;
  }
  value_ = byte;
  count_ = 1;
  return true;
}

// Closes the open run and returns to the empty state, so the encoder can start another line.
// Without an open run it writes nothing.
bool RunEncoder::flush(Sink &out) {
  if (value_ != -1 && !emit(value_, count_, out)) {
    return false;
  }
  value_ = -1;
  count_ = -1;
  return true;
}

Bytes encode_plane_line(const uint8_t *line, int bytes) {
  Sink out;
  RunEncoder encoder;
  for (int k = 0; k < bytes; ++k) {
    encoder.put(line[k], out);
  }
  encoder.flush(out);
  return out.bytes;
}

// ---- Pixel layouts -----------------------------------------------------------

void unpack(const Layout &layout, const std::vector<const uint8_t *> &lines, int16_t *row) {
  std::vector<int> cursor(static_cast<size_t>(layout.planes), 0);
  int i = 0;
  // One byte per pixel: lines[0] alone is used. Here and below xmin and xmax both count, so a row
  // has xmax - xmin + 1 pixels.
  if (layout.bytewise()) {
    for (int x = layout.xmin; x <= layout.xmax; ++x) {
      row[i++] = lines[0][cursor[0]++];
    }
    return;
  }
  int mask = 0x80;
  for (int x = layout.xmin; x <= layout.xmax; ++x) {
    int value = 0;
    // Goes from the highest plane down so that plane p becomes bit p of the value: of four planes,
    // 0 and 2 set give 0, 1, 2, 5 step by step.
    for (int p = layout.planes - 1; p >= 0; --p) {
      value = value * 2 + ((lines[static_cast<size_t>(p)][cursor[static_cast<size_t>(p)]] & mask) != 0 ? 1 : 0);
    }
    next_pixel(mask, cursor);
    row[i++] = static_cast<int16_t>(value);
  }
}

void pack(const Layout &layout, const int16_t *row, const std::vector<uint8_t *> &lines) {
  std::vector<int> cursor(static_cast<size_t>(layout.planes), 0);
  int i = 0;
  if (layout.bytewise()) {
    for (int x = layout.xmin; x <= layout.xmax; ++x) {
      lines[0][cursor[0]++] = static_cast<uint8_t>(row[i++] & 0xFF);
    }
    return;
  }
  int mask = 0x80;
  for (int x = layout.xmin; x <= layout.xmax; ++x) {
    // The reverse of unpack: the lowest bit goes to plane 0, and bits beyond the plane count are
    // dropped.
    int v = row[i++] & 0xFF;
    for (int p = 0; p < layout.planes; ++p) {
      uint8_t &byte = lines[static_cast<size_t>(p)][cursor[static_cast<size_t>(p)]];
      // Sets or clears one bit and leaves the others, so bits after the last pixel keep what the
      // caller's buffer held.
      if ((v & 1) != 0) {
        byte = static_cast<uint8_t>(byte | mask);
      } else {
        byte = static_cast<uint8_t>(byte & ~mask);
      }
      v >>= 1;
    }
    next_pixel(mask, cursor);
  }
}

// ---- Stereogram synthesis ----------------------------------------------------

int16_t significant_bits(int16_t value) {
  // Unsigned, so that the shift brings in zeros and the loop ends for negative values too: 255
  // gives 8, 0 gives 0, -1 gives 16.
  auto rest = static_cast<uint16_t>(value);
  int16_t count = 0;
  while (rest != 0) {
    rest = static_cast<uint16_t>(rest >> 1);
    ++count;
  }
  return count;
}

Stereogram::Stereogram(const Settings &settings, int16_t last_x, int16_t last_y, int16_t colours, uint8_t *palette)
    : bits(settings.bits), settings_(settings), pcx_x_(last_x), pcx_y_(last_y), pcxCol_(colours) {
  // With bits 0 the highest colour index sets the depth: 16 colours give index 15 and 4 bits.
  if (bits == 0) {
    bits = significant_bits(static_cast<int16_t>(colours - 1));
  }
  // maxdelta is a percentage of last_x, and mindist is worked out from the already truncated
  // maxdist. For last_x 639, maxdelta 20 and mindelta 10, 127.8 becomes 127 and then 63.5 becomes
  // 63.
  maxdist = trunc16(static_cast<Extended>(last_x) * (static_cast<Extended>(settings.maxdelta) / 100.0));
  mindist = trunc16(static_cast<Extended>(maxdist) *
                    (static_cast<Extended>(settings.mindelta) / static_cast<Extended>(settings.maxdelta)));
  int brightest = 0;
  for (int i = 0; i < colours; ++i) {
    if (brightness(palette, i) > brightest) {
      brightest = brightness(palette, i);
    }
  }
  const auto range = static_cast<int16_t>(maxdist - mindist);
  for (int i = 0; i < colours; ++i) {
    // Brightness as a share of the brightest entry: black gets maxdist, the brightest mindist, and
    // half brightness between 127 and 63 gives 127 - 32 = 95. Both narrowings to float can move a
    // result across a whole number, so the steps must not be merged.
    const float f = (static_cast<Extended>(brightness(palette, i)) / brightest).to_float();
    const float g = (static_cast<Extended>(range) * static_cast<Extended>(f)).to_float();
    distance_list[i] = trunc16(static_cast<Extended>(maxdist) - static_cast<Extended>(g));
  }
  if (settings.sub >= 2) {
    // N times the extremes in 32 bits; the nearest N-th of a pixel.
    const int32_t n = settings.sub;
    const int32_t sub_range = n * (static_cast<int32_t>(maxdist) - static_cast<int32_t>(mindist));
    for (int i = 0; i < colours; ++i) {
      const float f = (static_cast<Extended>(brightness(palette, i)) / brightest).to_float();
      const float g = (static_cast<Extended>(sub_range) * static_cast<Extended>(f)).to_float();
      // The added 0.5 rounds to nearest where distance_list truncates. With sub 4, distances 127
      // and 63 and a third of full brightness, 508 - 85.33 + 0.5 gives 423 quarter pixels.
      const Extended exact = static_cast<Extended>(n * maxdist) - static_cast<Extended>(g) + 0.5;
      int64_t whole = 0;
      if (!exact.truncate(&whole)) {
        throw std::out_of_range("a sub-column separation beyond 64 bits");
      }
      sub_distance_list[i] = static_cast<int32_t>(whole);
    }
  }
  random.state = settings.seed;
  // Has to come last: it overwrites the palette whose brightness the separations above are made
  // from.
  fill_palette(palette, colours, settings.pal, settings.overlap);
}

// A separation of 0 would make row copy a pixel onto itself, and one above margin() would reach
// back before the start of the strip. The last test limits the strip's margin() + 2 entries to
// 1000.
bool Stereogram::defined() const {
  for (int i = 0; i < pcxCol_; ++i) {
    if (distance_list[i] < 1 || distance_list[i] > margin()) {
      return false;
    }
  }
  return margin() + 2 <= 1000;
}

// Checks the upper bound alone; separations below 1 and the length of the strip do not count here.
bool Stereogram::symmetric_defined() const {
  for (int i = 0; i < pcxCol_; ++i) {
    if (distance_list[i] > margin()) {
      return false;
    }
  }
  return true;
}

// Uses up one random number per call, so an added or dropped call changes the colours that follow.
int16_t Stereogram::colour_draw(int16_t highest, int16_t level) { return colour_of(random.next(), highest, level); }

// For r in 0 .. 32767 the divisions by 32768 split the range evenly: mono gives 0 or highest, a
// palette scheme without rnd gives 0, level or highest, and otherwise r = 16384 with highest 255
// gives 128.
int16_t Stereogram::colour_of(int32_t r, int16_t highest, int16_t level) const {
  if (settings_.mono != 0) {
    return static_cast<int16_t>(((2 * r) / 32768) * highest);
  }
  if (settings_.pal != 0 && settings_.rnd == 0) {
    const int32_t t = (3 * r) / 32768;
    if (t == 0) {
      return 0;
    }
    return t == 1 ? level : highest;
  }
  return static_cast<int16_t>((r * (highest + 1)) / 32768);
}

void Stereogram::line_random(int16_t *strip, int16_t width, int16_t highest, int16_t level) {
  // The first row has none above it, so a strip is drawn to stand in. This takes width numbers
  // ahead of the row's own.
  if (first_call_) {
    first_call_ = false;
    for (int i = 0; i < width; ++i) {
      previous_strip_[i] = colour_draw(highest, level);
    }
  }
  // The longest run of one colour: width 130 gives 5, and widths below 90 give 3.
  const int16_t bound = static_cast<int16_t>((width / 30 > 2 ? width / 30 : 2) + 1);
  int16_t current = previous_strip_[0];
  int16_t left = 0;
  for (int i = 0; i < width; ++i) {
    if (left == 0) {
      // A new run takes the colour of the row above, unless that is the colour just ended; then
      // one is drawn. At i = 0 the two are equal, so each row begins with a draw.
      if (previous_strip_[i] == current) {
        current = colour_draw(highest, level);
      } else {
        current = previous_strip_[i];
      }
      const int32_t r = random.next();
      left = static_cast<int16_t>((r * bound) / 32768 + 1);
    }
    left = static_cast<int16_t>(left - 1);
    strip[i] = current;
    // Stored after the comparison above has read the old value; the next row compares with this
    // one.
    previous_strip_[i] = current;
  }
}

int16_t Stereogram::level_colour(int16_t y) const {
  const auto next_row = static_cast<int16_t>(y + 1);
  // The level rises with y. At 8 bits and pcx_y_ 479, row 479 gives 480 / 479 * 253 + 1 = 254.5,
  // so 254, one below the highest colour.
  return trunc16(
      static_cast<Extended>(next_row) / static_cast<Extended>(pcx_y_) * static_cast<Extended>((1 << bits) - 3) + 1.0);
}

int16_t Stereogram::separation_of(int16_t colour) const {
  if (colour < 0 || colour > 255) {
    throw std::out_of_range("a depth value outside the separation table");
  }
  return distance_list[colour];
}

int16_t Stereogram::tile_pixel(int32_t j, int32_t y, int32_t phases) const {
  const auto tw = static_cast<int32_t>(settings_.tile[0].size());
  const auto th = static_cast<int32_t>(settings_.tile.size());
  // Kept at 1 or more because it becomes a divisor when phases is 0.
  const int32_t m = margin() < 1 ? 1 : margin();
  if (phases == 0) {
    phases = m;
  }
  // The tile's height once it is scaled to m pixels across, rounded to nearest: 64 wide and 32
  // high at m = 100 gives 6464 / 128 = 50 rows.
  int32_t rows = (2 * th * m + tw) / (2 * tw);
  if (rows < 1) {
    rows = 1;
  }
  // Samples at pixel centres, hence 2 * j + 1 over twice the count. For j in 0 .. phases - 1 the
  // result stays inside the tile: j = 99 of 100 on 64 columns gives 63.
  const int32_t u = ((2 * j + 1) * tw) / (2 * phases);
  const int32_t v = ((2 * (y % rows) + 1) * th) / (2 * rows);
  return settings_.tile[static_cast<size_t>(v)][static_cast<size_t>(u)];
}

void Stereogram::dotted_strip(int16_t *strip, int16_t y, int16_t highest, int16_t level) {
  const int n = settings_.dot;
  const int width = margin() + 2;
  // Random colours are drawn once per band of n rows and kept in band_strip_ for the rows between,
  // so a band must begin with its first row.
  if (y % n == 0) {
    // One entry per dot, rounded up so that a cut dot at the end has a colour: 130 pixels at n = 4
    // need 33.
    std::vector<int16_t> small(static_cast<size_t>((width + n - 1) / n));
    line_random(small.data(), static_cast<int16_t>(small.size()), highest, level);
    band_strip_.assign(static_cast<size_t>(width), 0);
    for (int i = 0; i < width; ++i) {
      band_strip_[static_cast<size_t>(i)] = small[static_cast<size_t>(i / n)];
    }
  }
  for (int i = 0; i < width; ++i) {
    strip[i] = band_strip_[static_cast<size_t>(i)];
  }
}

void Stereogram::row(int16_t *row, int16_t y) {
  if (target_.empty()) {
    target_.assign(27280 / 2, 0);
    delta_.assign(12400, 0);
  }
  const auto highest = static_cast<int16_t>((1 << bits) - 1);
  const int16_t level = level_colour(y);
  const int16_t m = margin();
  if (!settings_.tile.empty()) {
    for (int i = 0; i < m + 2; ++i) {
      target_[static_cast<size_t>(i)] = tile_pixel(i % m, y);
    }
  } else if (settings_.dot > 1) {
    dotted_strip(target_.data(), y, highest, level);
  } else {
    line_random(target_.data(), static_cast<int16_t>(m + 2), highest, level);
  }
  for (int16_t x = 0; x <= pcx_x_; ++x) {
    if (settings_.compress != 0) {
      // Squeezes the row in place from the left. For maxdelta of 0 or more, to is not beyond x, so
      // unread depths survive; where several x meet, the last one stays. With maxdelta 20, column
      // 125 goes to 104.
      const int16_t to = trunc16(static_cast<Extended>(x) / (static_cast<Extended>(settings_.maxdelta) / 100.0 + 1.0));
      row[to] = row[x];
    } else {
      // Shifts the depths left by half of maxdelta, reading ahead of the column being written:
      // with 20, column 0 takes column 10. Columns with no source get depth 0.
      const int16_t from = trunc16(static_cast<Extended>(x) + static_cast<Extended>(settings_.maxdelta) / 2.0);
      row[x] = from > pcx_x_ ? int16_t{0} : row[from];
    }
  }
  for (int x = 0; x <= pcx_x_; ++x) {
    delta_[static_cast<size_t>(x)] = separation_of(row[x]);
  }
  int16_t *dest = target_.data() + m;
  // Must run from left to right, since sources may be pixels copied earlier in this loop; that is
  // how the strip repeats across the row. A separation of m at k = 0 reaches target_[0], the start
  // of the strip.
  for (int k = 0; k < pcx_x_; ++k) {
    dest[k] = dest[k - delta_[static_cast<size_t>(k)]];
  }
  for (int x = 0; x <= pcx_x_; ++x) {
    row[x] = target_[static_cast<size_t>(x)];
  }
}

int16_t cdist(int16_t i, int16_t centre, int16_t w) {
  auto d = static_cast<int16_t>(centre - i < 0 ? i - centre : centre - i);
  // Colours lie on a circle of 256, so the shorter way round counts: 250 and 10 are 240 apart one
  // way and 16 the other.
  if (!(256 - d > d)) {
    d = static_cast<int16_t>(256 - d);
  }
  if (d > w) {
    return 0;
  }
  if (d <= w / 3) {
    return 255;
  }
  // Full strength up to a third of w, then a straight fall to 0 at w: w = 60 and d = 40 give 20 *
  // 1.5 / 60 * 255 = 127.5, so 127.
  return trunc16(static_cast<Extended>(w - d) * 3.0 / 2.0 / static_cast<Extended>(w) * 255.0);
}

void fill_palette(uint8_t *palette, int16_t count, int16_t scheme, float overlap) {
  // Centres of the red, green and blue bands of scheme 5, a third of the palette apart: 42, 127
  // and 212 for 256 colours.
  const auto c1 = static_cast<int16_t>(count / 6);
  const auto c2 = static_cast<int16_t>(count / 3 + c1);
  const auto c3 = static_cast<int16_t>((2 * count) / 3 + c1);
  const int16_t w = trunc16(static_cast<Extended>(count) / static_cast<Extended>(overlap));
  // The first and last entries keep the colours they came with.
  for (int32_t i = 1; i <= count - 2; ++i) {
    const int32_t a = (255 * i) / (count - 1);
    // The main channel climbs twice as fast as a and is held at 255, while e stays 0 up to a = 128
    // and then whitens the colour: a = 100 gives 205 and 0, a = 200 gives 255 and 122.
    const int32_t c = 2 * a + 5 >= 255 ? 255 : 2 * a + 5;
    const Extended tint = static_cast<Extended>(a - 128) * static_cast<Extended>(1.7);
    const int32_t e = tint > 0 ? trunc16(tint) : 0;
    int32_t red = palette[3 * i];
    int32_t green = palette[3 * i + 1];
    int32_t blue = palette[3 * i + 2];
    switch (scheme) {
      case 1:
        red = c;
        green = e;
        blue = e;
        break;
      case 2:
        red = e;
        green = c;
        blue = e;
        break;
      case 3:
        red = e;
        green = e;
        blue = c;
        break;
      case 4:
        red = a;
        green = a;
        blue = a;
        break;
      case 5:
        red = cdist(static_cast<int16_t>(i), c1, w);
        green = cdist(static_cast<int16_t>(i), c2, w);
        blue = cdist(static_cast<int16_t>(i), c3, w);
        break;
      default: break;
    }
    palette[3 * i] = static_cast<uint8_t>(red & 0xFF);
    palette[3 * i + 1] = static_cast<uint8_t>(green & 0xFF);
    palette[3 * i + 2] = static_cast<uint8_t>(blue & 0xFF);
  }
}

// ---- Depth-reduction and test-plane row filters ------------------------------

void reduce(int16_t *row, int16_t pcx_x, int16_t pcxCol, int16_t bits) {
  // Drops the low bits beyond the wanted depth: 256 colours cut to 4 bits shift by 4, so 200
  // becomes 12. A source that already fits is left as it is.
  const int shift = significant_bits(static_cast<int16_t>(pcxCol - 1)) - bits;
  if (shift <= 0) {
    return;
  }
  for (int x = 0; x <= pcx_x; ++x) {
    row[x] = static_cast<int16_t>(row[x] >> shift);
  }
}

void make_ebene(int16_t *row, int16_t y, int16_t pcx_x, int16_t pcx_y, int16_t pcxCol) {
  float value = 0.0F;
  if (!(y < pcx_y / 3)) {
    // 0 in the top third, then a straight rise to pcxCol - 1 at y = pcx_y: row 200 of 300 with 256
    // colours gives 127. The row's old contents are not used.
    value = ((static_cast<Extended>(y) / static_cast<Extended>(pcx_y) - static_cast<Extended>(1.0 / 3.0)) *
             static_cast<Extended>(pcxCol - 1) * 3.0 / 2.0)
                .to_float();
    // The whole-number third can lie just below the real one: for pcx_y 10, row 3 gives 0.3 -
    // 0.333, which is held at 0.
    if (value < 0) {
      value = 0.0F;
    }
  }
  for (int x = 0; x <= pcx_x; ++x) {
    row[x] = trunc16(value);
  }
}

}  // namespace reference
