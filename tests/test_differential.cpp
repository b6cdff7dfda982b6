// The program's synthesis and codec held against the plain references, on
// tables of palettes, settings, widths and layouts with seeded random rows:
// every pixel, every random draw and every byte must agree.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "3D_PCX.h"
#include "PARLAX3D.h"
#include "fixtures.h"
#include "reference.h"

namespace {

// ---- Stereogram synthesis ----------------------------------------------------

struct PaletteCase {
  const char *name;
  int16_t colours;
  Bytes entries;  // 768 bytes, the entries beyond the colours 0
};

Bytes scaled_grey(int colours) {
  Bytes entries(768, 0);
  for (int i = 0; i < colours; ++i) {
    const auto grey = static_cast<uint8_t>(colours == 256 ? i : (255 * i) / (colours - 1));
    entries[static_cast<size_t>(3 * i)] = entries[static_cast<size_t>(3 * i + 1)] =
        entries[static_cast<size_t>(3 * i + 2)] = grey;
  }
  return entries;
}

Bytes unordered(int colours, unsigned seed) {
  std::mt19937 random(seed);
  Bytes entries(768, 0);
  for (int i = 0; i < 3 * colours; ++i) {
    entries[static_cast<size_t>(i)] = static_cast<uint8_t>(random() & 0xFF);
  }
  entries[0] = 1;  // never all black
  return entries;
}

Bytes one_colour() {
  Bytes entries(768);
  for (size_t i = 0; i < 768; i += 3) {
    entries[i] = 90;
    entries[i + 1] = 60;
    entries[i + 2] = 30;
  }
  return entries;
}

std::vector<PaletteCase> palettes() {
  return {{"grey ramp", 256, scaled_grey(256)},   {"unordered 256", 256, unordered(256, 7)},
          {"one colour", 256, one_colour()},      {"2 colours", 2, scaled_grey(2)},
          {"4 unordered", 4, unordered(4, 11)},   {"8 grey", 8, scaled_grey(8)},
          {"16 unordered", 16, unordered(16, 13)}};
}

struct SettingsCase {
  const char *name;
  reference::Settings settings;
};

reference::Settings with(void (*change)(reference::Settings &)) {
  reference::Settings s;
  change(s);
  return s;
}

std::vector<SettingsCase> settings_cases() {
  return {
      {"defaults", {}},
      {"-red", with([](reference::Settings &s) { s.pal = 1; })},
      {"-green", with([](reference::Settings &s) { s.pal = 2; })},
      {"-blue", with([](reference::Settings &s) { s.pal = 3; })},
      {"-grey", with([](reference::Settings &s) { s.pal = 4; })},
      {"no scheme", with([](reference::Settings &s) { s.pal = 0; })},
      {"-random", with([](reference::Settings &s) { s.rnd = 1; })},
      {"-mono", with([](reference::Settings &s) { s.mono = 1, s.bits = 1; })},
      {"-mono -16", with([](reference::Settings &s) { s.mono = 1, s.bits = 4; })},
      {"-2", with([](reference::Settings &s) { s.bits = 1; })},
      {"-4 -random", with([](reference::Settings &s) { s.bits = 2, s.rnd = 1; })},
      {"-16", with([](reference::Settings &s) { s.bits = 4; })},
      {"-nocompress", with([](reference::Settings &s) { s.compress = 0; })},
      {"-delta=7.3,13.9", with([](reference::Settings &s) { s.mindelta = 7.3F, s.maxdelta = 13.9F; })},
      {"-delta=15,10", with([](reference::Settings &s) { s.mindelta = 15.0F, s.maxdelta = 10.0F; })},
      {"-delta=12,12", with([](reference::Settings &s) { s.mindelta = 12.0F, s.maxdelta = 12.0F; })},
      {"-overlap=1.3", with([](reference::Settings &s) { s.overlap = 1.3F; })},
      {"-overlap=4.7 -rainbow", with([](reference::Settings &s) { s.overlap = 4.7F; })},
      {"-delta=60,100", with([](reference::Settings &s) { s.mindelta = 60.0F, s.maxdelta = 100.0F; })},
      {"-delta=0,15", with([](reference::Settings &s) { s.mindelta = 0.0F; })},
      {"-delta=-5,10", with([](reference::Settings &s) { s.mindelta = -5.0F, s.maxdelta = 10.0F; })},
      // The range of separations wraps in 16 bits: some lie far above the largest.
      {"-delta=-64.4,52057.15", with([](reference::Settings &s) { s.mindelta = -64.4F, s.maxdelta = 52057.15F; })},
      {"-delta=97.7,61.3 -nocompress",
       with([](reference::Settings &s) { s.mindelta = 97.7F, s.maxdelta = 61.3F, s.compress = 0; })},
      {"-dot=2", with([](reference::Settings &s) { s.dot = 2; })},
      {"-dot=3 -16 -nocompress", with([](reference::Settings &s) { s.dot = 3, s.bits = 4, s.compress = 0; })},
      {"-dot=16 -mono", with([](reference::Settings &s) { s.dot = 16, s.mono = 1, s.bits = 1; })},
      {"-dot=2 -steady -seed=5", with([](reference::Settings &s) { s.dot = 2, s.steady = 1, s.seed = 5; })},
  };
}

struct Geometry {
  int width;  // xmax - xmin + 1: the entries each row brings
  int xmin;
  int rows;
  int repeat = 1;  // rows that each depth row is given to before the next is drawn
};

class SynthesisDifferential : public ::testing::Test {
 protected:
  FreshSettings fresh;

  // Runs one conversion's synthesis in the program and in the reference, row
  // after row, with one-sided or (symmetric) symmetric linking; returns false
  // after the first difference, which it reports.
  bool agree(const PaletteCase &palette, const SettingsCase &settings, const Geometry &g, bool symmetric = false) {
    std::ostringstream label;
    label << palette.name << ", " << settings.name << (symmetric ? " -sym" : "")
          << (settings.settings.steady != 0 ? " -steady" : "") << " -sub=" << settings.settings.sub
          << " -seed=" << settings.settings.seed << ", width " << g.width << ", xmin " << g.xmin;
    SCOPED_TRACE(label.str());
    parlax3d_reset();
    std::fill(target, target + TARGET_BYTES / sizeof(int16_t), int16_t{0});
    const reference::Settings &s = settings.settings;
    bits = s.bits;
    pal = s.pal;
    rnd = s.rnd;
    mono = s.mono;
    compress = s.compress;
    mindelta = s.mindelta;
    maxdelta = s.maxdelta;
    overlap = s.overlap;
    seed = s.seed;
    steady = s.steady;
    sub = s.sub;
    dot = s.dot;
    sym = symmetric ? 1 : 0;
    pcx_x = static_cast<int16_t>(g.xmin + g.width - 1);
    pcx_y = static_cast<int16_t>(g.rows - 1);
    pcxCol = palette.colours;
    Bytes program_palette = palette.entries;
    Bytes reference_palette = palette.entries;
    pcx_palette = program_palette.data();

    const int16_t ready = three_dim_init();
    reference::Stereogram want(s, pcx_x, pcx_y, pcxCol, reference_palette.data());
    // Symmetric linking takes any width and separations below 1, but none
    // above the largest, which only a 16-bit wrap gives.
    if (symmetric ? !want.symmetric_defined() : !want.defined()) {
      EXPECT_NE(ready, 1) << "the separations leave the stereogram undefined";
      return !::testing::Test::HasFailure();
    }
    EXPECT_EQ(ready, 1);
    EXPECT_EQ(bits, want.bits);
    EXPECT_EQ(maxdist, want.maxdist);
    EXPECT_EQ(mindist, want.mindist);
    const std::vector<int16_t> have_list(distance_list, distance_list + pcxCol);
    const std::vector<int16_t> want_list(want.distance_list, want.distance_list + pcxCol);
    EXPECT_EQ(difference(have_list, want_list), "") << "distance_list";
    EXPECT_EQ(difference(program_palette, reference_palette), "") << "palette";
    if (::testing::Test::HasFailure()) {
      return false;
    }

    std::mt19937 random(static_cast<unsigned>(g.width * 31 + g.xmin));
    std::vector<int16_t> program_row(PCX_ROW_CAPACITY + 16, 0);
    std::vector<int16_t> reference_row(PCX_ROW_CAPACITY + 16, 0);
    std::vector<int16_t> depth_row;
    for (int16_t y = 0; y < g.rows; ++y) {
      // Depth in runs of 1 to 24 pixels, drawn anew every g.repeat rows; the
      // entries after the source's own keep what the row before made of them.
      if (y % g.repeat == 0) {
        depth_row.clear();
        while (static_cast<int>(depth_row.size()) < g.width) {
          const auto value = static_cast<int16_t>(random() % static_cast<unsigned>(pcxCol));
          depth_row.insert(depth_row.end(), 1 + random() % 24, value);
        }
      }
      std::copy(depth_row.begin(), depth_row.begin() + g.width, program_row.begin());
      std::copy(depth_row.begin(), depth_row.begin() + g.width, reference_row.begin());
      if (symmetric) {
        three_dim_sym(program_row.data(), y);
        want.symmetric_row(reference_row.data(), y);
      } else {
        three_dim(program_row.data(), y);
        want.row(reference_row.data(), y);
      }
      EXPECT_EQ(difference(program_row, reference_row), "") << "row " << y;
      // The random sources must stand at the same place: compare the next
      // two results, then put both back.
      const uint32_t state = want.random.state;
      const int want_first = want.random.next();
      const int want_second = want.random.next();
      const int have_first = random_next();
      const int have_second = random_next();
      EXPECT_TRUE(have_first == want_first && have_second == want_second) << "random draws after row " << y;
      random_seed(state);
      want.random.state = state;
      if (::testing::Test::HasFailure()) {
        return false;
      }
    }
    return true;
  }

  // Every palette with every setting on narrow and ordinary widths, with the
  // usual xmin of 0 and with rows that bring fewer entries than pcx_x + 1,
  // and on rows given three times each, as flat depth gives them.
  // With also, each settings case gets those changes too.
  void agree_on_every_scene(bool symmetric, void (*also)(reference::Settings &) = nullptr) {
    const Geometry geometries[] = {{1, 0, 4},   {7, 0, 5},    {8, 0, 5},     {9, 3, 5},     {64, 0, 6},
                                   {320, 0, 5}, {300, 20, 5}, {64, 0, 7, 3}, {320, 0, 7, 3}};
    for (const PaletteCase &palette : palettes()) {
      for (SettingsCase settings : settings_cases()) {
        if (also != nullptr) {
          also(settings.settings);
        }
        for (const Geometry &g : geometries) {
          if (!agree(palette, settings, g, symmetric)) {
            return;
          }
        }
      }
    }
  }
};

// One-sided linking on every scene.
TEST_F(SynthesisDifferential, PalettesSettingsAndWidths) { agree_on_every_scene(false); }

// Symmetric linking on the same scenes, and on rows wider than any strip fits.
TEST_F(SynthesisDifferential, SymmetricPalettesSettingsAndWidths) {
  agree_on_every_scene(true);
  const std::vector<PaletteCase> all = palettes();
  for (const PaletteCase *palette : {&all[0], &all[6]}) {
    ASSERT_TRUE(agree(*palette, settings_cases()[0], {6700, 0, 3}, true));
    ASSERT_TRUE(agree(*palette, settings_cases()[0], {PCX_ROW_CAPACITY - 9, 9, 3}, true));
  }
}

// -steady on the same scenes, each row from its own seed, with the default
// seed and with one whose row seeds wrap.
TEST_F(SynthesisDifferential, SteadyPalettesSettingsAndWidths) {
  agree_on_every_scene(true, [](reference::Settings &s) { s.steady = 1; });
  agree_on_every_scene(true, [](reference::Settings &s) { s.steady = 1, s.seed = 0xFFFFFFFFU; });
  const std::vector<PaletteCase> all = palettes();
  SettingsCase steady = {"-steady -seed=7", with([](reference::Settings &s) { s.steady = 1, s.seed = 7; })};
  ASSERT_TRUE(agree(all[0], steady, {6700, 0, 3}, true));
  ASSERT_TRUE(agree(all[6], steady, {PCX_ROW_CAPACITY - 9, 9, 3}, true));
}

// -sub=N on the same scenes, N from 2 to 8 in turn, with and without
// -steady, and on the widest rows with the separations narrow enough for the
// reference's every distance.
TEST_F(SynthesisDifferential, SubPixelPalettesSettingsAndWidths) {
  const Geometry geometries[] = {{1, 0, 4}, {7, 0, 5}, {9, 3, 5}, {64, 0, 6}, {320, 0, 3}, {300, 20, 3}};
  int turn = 0;
  for (const PaletteCase &palette : palettes()) {
    for (SettingsCase settings : settings_cases()) {
      settings.settings.sub = static_cast<int16_t>(2 + turn % 7);
      settings.settings.steady = static_cast<int16_t>(turn / 7 % 2);
      ++turn;
      for (const Geometry &g : geometries) {
        ASSERT_TRUE(agree(palette, settings, g, true));
      }
    }
  }
  const std::vector<PaletteCase> all = palettes();
  for (const int n : {2, 8}) {
    SettingsCase narrow = {"-delta=0.5,1", with([](reference::Settings &s) { s.mindelta = 0.5F, s.maxdelta = 1.0F; })};
    narrow.settings.sub = static_cast<int16_t>(n);
    ASSERT_TRUE(agree(all[0], narrow, {PCX_ROW_CAPACITY, 0, 2}, true));
    narrow.settings.steady = 1;
    ASSERT_TRUE(agree(all[6], narrow, {PCX_ROW_CAPACITY - 9, 9, 2}, true));
  }
}

// -seed= alone: another stream for the strips of the one-sided linking and
// the draws of -sym.
TEST_F(SynthesisDifferential, OtherSeeds) {
  const std::vector<PaletteCase> all = palettes();
  for (const uint32_t other : {0U, 2U, 0x80000000U}) {
    SettingsCase seeded = {"-seed", with([](reference::Settings &) {})};
    seeded.settings.seed = other;
    for (const bool symmetric : {false, true}) {
      ASSERT_TRUE(agree(all[0], seeded, {320, 0, 5}, symmetric)) << other;
    }
  }
}

// The widest picture whose random strip fits, the next one (refused), and the
// widest row with separations small enough for its strip.
TEST_F(SynthesisDifferential, StripLimitsAndTheWidestRow) {
  const reference::Settings defaults;
  int widest = 6000;
  Bytes grey = scaled_grey(256);
  while (reference::Stereogram(defaults, static_cast<int16_t>(widest), 2, 256, grey.data()).margin() + 2 <= 1000) {
    ++widest;
  }
  const SettingsCase narrow = {"-delta=5,8",
                               with([](reference::Settings &s) { s.mindelta = 5.0F, s.maxdelta = 8.0F; })};
  const SettingsCase narrow_shifted = {"-delta=8,5 -nocompress", with([](reference::Settings &s) {
                                         s.mindelta = 8.0F, s.maxdelta = 5.0F, s.compress = 0;
                                       })};
  const std::vector<PaletteCase> all = palettes();
  for (const PaletteCase *palette : {&all[0], &all[6]}) {
    ASSERT_TRUE(agree(*palette, {"defaults", defaults}, {widest, 0, 3}));
    ASSERT_TRUE(agree(*palette, {"defaults", defaults}, {widest + 1, 0, 3}));
    ASSERT_TRUE(agree(*palette, narrow, {PCX_ROW_CAPACITY, 0, 3}));
    ASSERT_TRUE(agree(*palette, narrow_shifted, {PCX_ROW_CAPACITY - 9, 9, 3}));
  }
}

// The separations of three_dim_init at every width up to 2400 pixels, for
// palettes bright and nearly black and settings whose ratios land near whole
// pixels: the float and extended steps must round exactly as defined. The
// -reduce filter is chosen so that no width is refused (the init hook derives
// the separations for every filter), and no colour scheme, which other tests
// hold against the reference.
TEST_F(SynthesisDifferential, SeparationsAtEveryWidth) {
  Bytes dark(768, 0);
  const uint8_t sums[][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {1, 1, 1}, {2, 1, 1}, {2, 2, 1}, {3, 2, 2}};
  for (size_t i = 0; i < 256; ++i) {
    std::copy(sums[i % 7], sums[i % 7] + 3, dark.begin() + static_cast<long>(3 * i));
  }
  const PaletteCase cases[] = {{"grey ramp", 256, scaled_grey(256)},
                               {"unordered 256", 256, unordered(256, 3)},
                               {"nearly black, brightest 7", 256, dark},
                               {"nearly black, brightest 5", 16, Bytes(dark.begin(), dark.begin() + 18)}};
  const std::pair<float, float> deltas[] = {
      {10.0F, 15.0F}, {15.0F, 10.0F}, {12.5F, 17.5F}, {7.3F, 13.9F}, {5.0F, 20.0F}};
  for (const PaletteCase &c : cases) {
    Bytes entries = c.entries;
    entries.resize(768, 0);
    for (const auto &[low, high] : deltas) {
      for (int x = 0; x < 2400; ++x) {
        parlax3d_reset();
        redukt = 1;
        pal = 0;
        mindelta = low;
        maxdelta = high;
        pcx_x = static_cast<int16_t>(x);
        pcx_y = 9;
        pcxCol = c.colours;
        Bytes program_palette = entries;
        Bytes reference_palette = entries;
        pcx_palette = program_palette.data();
        ASSERT_EQ(three_dim_init(), 1);
        reference::Settings s;
        s.pal = 0;
        s.mindelta = low;
        s.maxdelta = high;
        const reference::Stereogram want(s, pcx_x, pcx_y, pcxCol, reference_palette.data());
        const std::vector<int16_t> have_list(distance_list, distance_list + pcxCol);
        const std::vector<int16_t> want_list(want.distance_list, want.distance_list + pcxCol);
        ASSERT_TRUE(maxdist == want.maxdist && mindist == want.mindist && have_list == want_list)
            << c.name << ", -delta=" << low << "," << high << ", pcx_x " << x << ": maxdist " << maxdist << "/"
            << want.maxdist << ", mindist " << mindist << "/" << want.mindist << ", distance_list "
            << difference(have_list, want_list);
      }
    }
  }
}

// The row filters for every row number, also past 32767 rows where the row
// number wraps, on short and tall pictures of every colour count.
TEST_F(SynthesisDifferential, RowFiltersAtEveryRowNumber) {
  const int16_t heights[] = {1, 2, 3, 4, 7, 12, 199, 32767};
  const int16_t colour_counts[] = {2, 4, 8, 16, 256};
  for (const int16_t colours : colour_counts) {
    pcxCol = colours;
    pcx_x = 1;
    for (const int16_t last_row : heights) {
      pcx_y = last_row;
      for (int y = -32768; y <= 32767; ++y) {
        int16_t have[2] = {-1, -1};
        int16_t want[2] = {-1, -1};
        make_ebene(have, static_cast<int16_t>(y));
        reference::make_ebene(want, static_cast<int16_t>(y), pcx_x, pcx_y, pcxCol);
        ASSERT_TRUE(have[0] == want[0] && have[1] == want[1]) << colours << " colours, pcx_y " << last_row << ", row "
                                                              << y << ": have " << have[0] << ", want " << want[0];
      }
    }
    for (int16_t target_bits = 1; target_bits <= reference::significant_bits(static_cast<int16_t>(colours - 1));
         ++target_bits) {
      parlax3d_reset();
      pcxCol = colours;
      pcx_x = 255;
      bits = target_bits;
      std::vector<int16_t> have(256);
      for (int v = 0; v < 256; ++v) {
        have[static_cast<size_t>(v)] = static_cast<int16_t>(v % colours);
      }
      std::vector<int16_t> want = have;
      reduce(have.data(), 0);
      reference::reduce(want.data(), pcx_x, pcxCol, target_bits);
      EXPECT_EQ(difference(have, want), "") << colours << " colours to " << target_bits << " bits";
    }
  }
}

// ---- Codec -------------------------------------------------------------------

struct LayoutCase {
  int bits_per_pixel;
  int planes;
};

// Every layout the codec reads: bytewise, and planar with one bit per plane
// whatever bits_per_pixel says.
const LayoutCase layouts[] = {{8, 1}, {1, 1}, {1, 2}, {1, 3}, {1, 4}};

// What one row needs, 0 for a row without pixels.
int least_bytes_per_line(const LayoutCase &l, int width) {
  if (width < 1) {
    return 0;
  }
  return l.bits_per_pixel == 8 && l.planes == 1 ? width : (width + 7) / 8;
}

reference::Layout layout_of(const LayoutCase &l, int xmin, int width, int bytes_per_line) {
  reference::Layout layout;
  layout.bits_per_pixel = l.bits_per_pixel;
  layout.planes = l.planes;
  layout.xmin = xmin;
  layout.xmax = xmin + width - 1;
  layout.bytes_per_line = bytes_per_line;
  return layout;
}

Bytes header_of(const reference::Layout &layout, int rows) {
  FixtureHeader f;
  f.bits_per_pixel = layout.bits_per_pixel;
  f.planes = layout.planes;
  f.xmin = layout.xmin;
  f.width = layout.width();
  f.height = rows;
  f.bytes_per_line = layout.bytes_per_line;
  return make_header(f);
}

// Random scan-line data of at least bytes decoded bytes: literal bytes and
// count bytes with counts of 0 to 63, so that runs cross plane lines and rows.
Bytes random_runs(std::mt19937 &random, size_t bytes) {
  Bytes data;
  size_t decoded = 0;
  while (decoded < bytes) {
    if (random() % 3 == 0) {
      data.push_back(static_cast<uint8_t>(random() % 0xC0));
      ++decoded;
    } else {
      const auto count = static_cast<uint8_t>(random() % 64);
      data.push_back(static_cast<uint8_t>(0xC0 | count));
      data.push_back(static_cast<uint8_t>(random() & 0xFF));
      decoded += count;
    }
  }
  return data;
}

class CodecDifferential : public ::testing::Test {
 protected:
  void SetUp() override { pcx_reset(); }
  ~CodecDifferential() override { pcx_release(&pic); }
  PcxPicture pic{};
};

// Streamed decoding row after row through one line buffer per plane, and the
// unpacking of every decoded row, against the byte-at-a-time decoder: on
// whole inputs, inputs cut anywhere, and inputs whose last byte is a count byte.
TEST_F(CodecDifferential, DecodeAndUnpackRowAfterRow) {
  std::mt19937 random(2024);
  for (const LayoutCase &l : layouts) {
    for (const int width : {1, 7, 8, 9, 15, 16, 17, 100}) {
      for (int variant = 0; variant < 6; ++variant) {
        const int xmin = variant % 2 == 0 ? 0 : 3;
        const int bytes_per_line = least_bytes_per_line(l, width) + variant / 2;
        const reference::Layout layout = layout_of(l, xmin, width, bytes_per_line);
        const int rows = 1 + static_cast<int>(random() % 5);
        Bytes file = header_of(layout, rows);
        const Bytes data = random_runs(random, static_cast<size_t>(bytes_per_line * l.planes * rows));
        file.insert(file.end(), data.begin(), data.end());
        if (variant == 4) {
          file.resize(PCX_HEADER_SIZE + random() % (data.size() + 1));
        } else if (variant == 5) {
          file.push_back(0xC7);  // a count byte without its data byte
          file.erase(file.begin() + PCX_HEADER_SIZE,
                     file.begin() + PCX_HEADER_SIZE + static_cast<long>(data.size() / 2));
        }
        SCOPED_TRACE(testing::Message() << l.bits_per_pixel << " x " << l.planes << ", width " << width << ", xmin "
                                        << xmin << ", bytes_per_line " << bytes_per_line << ", variant " << variant);
        FILE *in = stream_of(file);
        ASSERT_EQ(pcx_read_head(&pic, in), PCX_OK);
        reference::RunDecoder decoder(file, PCX_HEADER_SIZE);
        std::vector<Bytes> want(static_cast<size_t>(l.planes), Bytes(static_cast<size_t>(bytes_per_line), 0));
        for (int y = 0; y < rows; ++y) {
          int failed_plane = l.planes;
          for (int p = 0; p < l.planes && failed_plane == l.planes; ++p) {
            if (!decoder.read_line(want[static_cast<size_t>(p)].data(), bytes_per_line)) {
              failed_plane = p;
            }
          }
          const int16_t result = pcx_read_line(&pic, in, 0);
          ASSERT_EQ(result, failed_plane == l.planes ? PCX_OK : PCX_END) << "row " << y;
          for (int p = 0; p <= failed_plane && p < l.planes; ++p) {
            const uint8_t *line = pic.lines[p][0];
            ASSERT_NE(line, nullptr);
            EXPECT_EQ(difference(Bytes(line, line + bytes_per_line), want[static_cast<size_t>(p)]), "")
                << "row " << y << " plane " << p;
          }
          if (result != PCX_OK) {
            break;
          }
          std::vector<int16_t> have_row(static_cast<size_t>(width) + 8, -7);
          std::vector<int16_t> want_row(static_cast<size_t>(width) + 8, -7);
          pcx_getline(&pic, have_row.data(), 0);
          std::vector<const uint8_t *> lines;
          for (const Bytes &line : want) {
            lines.push_back(line.data());
          }
          reference::unpack(layout, lines, want_row.data());
          ASSERT_EQ(difference(have_row, want_row), "") << "unpacked row " << y;
        }
        fclose(in);
      }
    }
  }
}

Bytes random_line(std::mt19937 &random, int bytes) {
  const int lengths[] = {1, 2, 3, 62, 63, 64, 65, 126, 127, 128, 129, 200};
  const uint8_t values[] = {0x00, 0x3F, 0x41, 0xBF, 0xC0, 0xC1, 0xFE, 0xFF};
  Bytes line;
  while (static_cast<int>(line.size()) < bytes) {
    const int length = random() % 4 == 0 ? lengths[random() % 12] : 1 + static_cast<int>(random() % 5);
    const uint8_t value = random() % 2 == 0 ? values[random() % 8] : static_cast<uint8_t>(random() & 0xFF);
    line.insert(line.end(), static_cast<size_t>(length), value);
  }
  line.resize(static_cast<size_t>(bytes));
  return line;
}

// Line encoding against the byte-at-a-time encoder, each plane line ending its
// runs, with a run left open before the line of the same or another value.
TEST_F(CodecDifferential, EncodeLines) {
  std::mt19937 random(77);
  for (const int planes : {1, 2, 3, 4}) {
    for (const int bytes : {1, 2, 63, 64, 65, 127, 128, 300, 1000, 32767}) {
      for (const int open : {-1, 0x41, 0xC0}) {
        std::vector<Bytes> content;
        for (int p = 0; p < planes; ++p) {
          content.push_back(random_line(random, bytes));
        }
        if (open == 0x41) {
          content[0][0] = 0x41;
        }
        OwnedLines owned(content, bytes);
        FILE *out = tmpfile();
        reference::Sink want;
        reference::RunEncoder encoder;
        for (int k = 0; open != -1 && k < 70; ++k) {
          ASSERT_EQ(pcx_xputc(static_cast<int16_t>(open), out), PCX_OK);
          encoder.put(open, want);
        }
        ASSERT_EQ(pcx_write_line(&owned.pic, out, 0), PCX_OK);
        for (const Bytes &line : content) {
          for (const uint8_t byte : line) {
            encoder.put(byte, want);
          }
          encoder.flush(want);
        }
        EXPECT_EQ(difference(stream_contents(out), want.bytes), "")
            << planes << " planes of " << bytes << " bytes, open run " << open;
        fclose(out);
      }
    }
  }
}

// Packing into plane lines that already hold bytes: only the bits of the
// row's pixels change, and values keep only the bits the layout stores.
TEST_F(CodecDifferential, PackIntoEveryLayout) {
  std::mt19937 random(99);
  for (const LayoutCase &l : layouts) {
    for (const int width : {1, 7, 8, 9, 15, 16, 17, 31, 32, 33, 641}) {
      for (const int xmin : {0, 5}) {
        const int bytes_per_line = least_bytes_per_line(l, width) + static_cast<int>(random() % 3);
        const reference::Layout layout = layout_of(l, xmin, width, bytes_per_line);
        std::vector<Bytes> before;
        for (int p = 0; p < l.planes; ++p) {
          Bytes line(static_cast<size_t>(bytes_per_line) + 1);
          for (uint8_t &byte : line) {
            byte = static_cast<uint8_t>(random() & 0xFF);
          }
          before.push_back(line);
        }
        std::vector<int16_t> row(static_cast<size_t>(width));
        for (int16_t &value : row) {
          value = static_cast<int16_t>(random() % 4 == 0 ? static_cast<int>(random() % 65536) - 32768
                                                         : static_cast<int>(random() % 256));
        }
        OwnedLines owned(before, bytes_per_line);
        owned.pic.header.bits_per_pixel = static_cast<int8_t>(l.bits_per_pixel);
        owned.pic.header.xmin = static_cast<int16_t>(xmin);
        owned.pic.header.xmax = static_cast<int16_t>(xmin + width - 1);
        pcx_putline(&owned.pic, row.data(), 0);
        std::vector<Bytes> want = before;
        std::vector<uint8_t *> lines;
        for (Bytes &line : want) {
          lines.push_back(line.data());
        }
        reference::pack(layout, row.data(), lines);
        for (int p = 0; p < l.planes; ++p) {
          EXPECT_EQ(difference(owned.lines[static_cast<size_t>(p)], want[static_cast<size_t>(p)]), "")
              << l.bits_per_pixel << " x " << l.planes << ", width " << width << ", xmin " << xmin << ", plane " << p;
        }
      }
    }
  }
}

struct WholeCase {
  LayoutCase layout;
  int xmin;
  int width;
  int rows;
};

// Whole pictures: every row decoded into its own line buffers and unpacked,
// and written back with every run ending at its plane line, the trailer after
// 256 colours. Beside the layouts of a conversion's source, the codec reads
// every layout it defines: any bits_per_pixel is planar unless it is 8 x 1
// (24 and 32 bits among them), no planes at all, rows wider than a
// conversion's pixel row, and no rows.
TEST_F(CodecDifferential, WholePictureReadAndWrite) {
  std::vector<WholeCase> cases;
  for (const LayoutCase &l : layouts) {
    for (const int width : {1, 9, 16, 100}) {
      cases.push_back({l, 0, width, 4});
    }
  }
  const WholeCase others[] = {{{8, 3}, 0, 9, 3},  {{8, 4}, 0, 5, 2},     {{2, 1}, 0, 17, 3},    {{4, 1}, 3, 16, 2},
                              {{1, 0}, 0, 8, 2},  {{8, 1}, 0, 12401, 2}, {{1, 4}, 0, 20000, 2}, {{8, 1}, 12000, 500, 2},
                              {{8, 1}, 5, -2, 2}, {{8, 1}, 0, 9, 0}};
  cases.insert(cases.end(), std::begin(others), std::end(others));
  std::mt19937 random(5);
  for (const WholeCase &c : cases) {
    const LayoutCase &l = c.layout;
    const int bytes_per_line = least_bytes_per_line(l, c.width) + static_cast<int>(random() % 2);
    const reference::Layout layout = layout_of(l, c.xmin, c.width, bytes_per_line);
    Bytes file = header_of(layout, c.rows);
    const Bytes data = random_runs(random, static_cast<size_t>(bytes_per_line * l.planes * c.rows));
    file.insert(file.end(), data.begin(), data.end());
    const bool trailer = l.bits_per_pixel == 8 && l.planes == 1;
    if (trailer) {
      file.push_back(PCX_PALETTE_MARK);
      for (int i = 0; i < PCX_PALETTE_SIZE; ++i) {
        file.push_back(static_cast<uint8_t>(random() & 0xFF));
      }
    }
    SCOPED_TRACE(testing::Message() << l.bits_per_pixel << " x " << l.planes << ", xmin " << c.xmin << ", width "
                                    << c.width << ", rows " << c.rows);
    FILE *in = stream_of(file);
    ASSERT_EQ(pcx_read_pic(&pic, in), PCX_OK);
    fclose(in);
    reference::RunDecoder decoder(file, PCX_HEADER_SIZE);
    Bytes want(file.begin(), file.begin() + PCX_HEADER_SIZE);
    const size_t row_size = static_cast<size_t>(std::max(c.width, 0)) + 8;
    for (int y = 0; y < c.rows; ++y) {
      std::vector<Bytes> lines(static_cast<size_t>(l.planes), Bytes(static_cast<size_t>(bytes_per_line)));
      std::vector<const uint8_t *> unpack_from;
      for (int p = 0; p < l.planes; ++p) {
        Bytes &line = lines[static_cast<size_t>(p)];
        ASSERT_TRUE(decoder.read_line(line.data(), bytes_per_line));
        const uint8_t *have = pic.lines[p][y];
        EXPECT_EQ(difference(Bytes(have, have + bytes_per_line), line), "") << "row " << y << " plane " << p;
        const Bytes encoded = reference::encode_plane_line(line.data(), bytes_per_line);
        want.insert(want.end(), encoded.begin(), encoded.end());
        unpack_from.push_back(line.data());
      }
      std::vector<int16_t> have_row(row_size, -7);
      std::vector<int16_t> want_row(row_size, -7);
      pcx_getline(&pic, have_row.data(), static_cast<uint16_t>(y));
      reference::unpack(layout, unpack_from, want_row.data());
      EXPECT_EQ(difference(have_row, want_row), "") << "unpacked row " << y;
    }
    if (trailer) {
      want.insert(want.end(), file.end() - PCX_PALETTE_SIZE - 1, file.end());
    }
    FILE *out = tmpfile();
    ASSERT_EQ(pcx_write_pic(&pic, out), PCX_OK);
    EXPECT_EQ(difference(stream_contents(out), want), "");
    fclose(out);
  }
}

}  // namespace
