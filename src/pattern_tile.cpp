// The pattern tile of pattern_tile.h: which picture paints the stereogram,
// reading and checking it, fitting it to the far separation, and painting the
// target's rows and guide rows from it.
//
// The synthesis links tile phases instead of colours: phase j of a row stands
// for the tile pixel P(j, y) at column u(j) = ((2j + 1) Tw) / (2M) of tile
// row v(y) = ((2 (y mod R) + 1) Th) / (2R), R = (2 Th M + Tw) / (2 Tw), all
// nearest samples from pixel centres, so the tile is resampled to M columns
// and keeps its aspect ratio. Linking only copies, so painting the phases
// afterwards gives the picture that linking the tile's pixels would. The
// driver paints the pixel row's phases into the target's lines
// (pattern_paint_row); under -sym the byte rows of a tile of indexes take the
// tile's index of each phase at once (pattern_phase_indexes).
//
// Sections, in order: state, with pattern_reset; choosing and reading the
// tile, with its checks; resampling; the target's layout and colours;
// painting rows and guide rows. tests/test_pattern.cpp holds it.
//
// A PNG or netpbm tile is read whole as its equivalent PCX picture of 8 bits
// in 3 planes (colour_read_pic of colour_rows.h), a tile of 24 bits.
//
// State: the chosen name; the tile's record, as pcx_read_pic (or
// colour_read_pic) leaves it, and its kind; the far separation it is fitted
// to, R, and the tile column of every phase; the pixels of each phase for the tile row painted last, and
// the index row that packs them. pattern_reset forgets all of it, and so does
// pattern_read before it reads: the tile's line tables and buffers are the
// codec's, which pcx_reset releases (a record forgotten so is never released
// twice, whatever pcx_reset has done since).
#include "pattern_tile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "colour_rows.h"
#include "guide_marks.h"

namespace {

// ---- State ------------------------------------------------------------------

// The layouts a tile may have: a byte of index, three bytes of red, green and
// blue, or one bit of index in each of one to four planes.
enum class TileKind { none, indexes, rgb, planar };

const char *chosen_name = nullptr;
PcxPicture tile;
TileKind kind = TileKind::none;
int32_t tile_width = 0;
int32_t tile_height = 0;

// The far separation M the tile is fitted to, at least 1, and the number of
// phases it paints: M, or n M under -sub=n, at most PATTERN_PHASES_MAX.
constexpr int PHASE_SLOTS = PATTERN_PHASES_MAX;
int32_t fitted_far = 1;
int32_t fitted_phases = 1;
int32_t fitted_rows = 1;
int16_t phase_column[PHASE_SLOTS];

// The tile pixels of every phase for tile row painted_row (-1: none yet):
// the index, or the three bytes, of the pixel at the phase's column.
int32_t painted_row = -1;
uint8_t phase_pixels[3][PHASE_SLOTS];
// A row of indexes for the packing of one-bit planes.
int16_t index_row[PCX_ROW_CAPACITY];

}  // namespace

void pattern_reset(void) {
  chosen_name = nullptr;
  memset(&tile, 0, sizeof tile);
  kind = TileKind::none;
  tile_width = 0;
  tile_height = 0;
  fitted_far = 1;
  fitted_phases = 1;
  fitted_rows = 1;
  painted_row = -1;
}

// ---- Choosing and reading --------------------------------------------------

void pattern_choose(const char *name) { chosen_name = name; }

const char *pattern_name(void) { return chosen_name; }

bool pattern_loaded(void) { return kind != TileKind::none; }

namespace {

TileKind kind_of(const PcxHeader &header) {
  if (header.bits_per_pixel == 8 && header.nplanes == 1) {
    return TileKind::indexes;
  }
  if (header.bits_per_pixel == 8 && header.nplanes == 3) {
    return TileKind::rgb;
  }
  if (header.bits_per_pixel == 1 && header.nplanes >= 1 && header.nplanes <= PCX_PLANE_SLOTS) {
    return TileKind::planar;
  }
  return TileKind::none;
}

// The bytes one plane line of the tile needs: a byte or a bit per pixel.
int32_t line_bytes_needed(const PcxHeader &header) {
  const int32_t width = std::max(pcx_width(&header), int32_t{0});
  return header.bits_per_pixel == 8 ? width : pcx_packed_bytes(width);
}

// The checks of the header, in the order of their refusals.
int16_t check_tile_header(const PcxHeader &header) {
  if (kind_of(header) == TileKind::none || header.bytes_per_line < line_bytes_needed(header) ||
      header.bytes_per_line > PATTERN_LINE_BYTES_MAX) {
    return PATTERN_UNREADABLE;
  }
  if (pcx_width(&header) < 1 || pcx_rows(&header) < 1) {
    return PATTERN_EMPTY;
  }
  if (pcx_width(&header) > PATTERN_SIDE_MAX || pcx_rows(&header) > PATTERN_SIDE_MAX) {
    return PATTERN_TOO_LARGE;
  }
  return PATTERN_OK;
}

// Reads a PNG or netpbm tile as its equivalent PCX picture of 8 bits in 3
// planes (colour_rows.h), its size checked as that picture's header before
// any row is read. Picture sizes beyond the readers' own limits are too
// large for a tile as well.
int16_t read_colour_tile(FILE *in, ColourFormat format) {
  ColourFacts facts;
  ColourRows *rows = colour_rows_open(in, format, &facts);
  colour_rows_close(rows);
  if (facts.status == ColourStatus::too_wide || facts.status == ColourStatus::too_tall) {
    return PATTERN_TOO_LARGE;
  }
  if (rows == nullptr || facts.status != ColourStatus::ok) {
    return PATTERN_UNREADABLE;
  }
  PcxHeader header;
  colour_equivalent_header(facts.width, facts.rows, &header);
  const int16_t checked = check_tile_header(header);
  if (checked != PATTERN_OK) {
    return checked;
  }
  rewind(in);
  return colour_read_pic(&tile, in, format, &facts) == PCX_OK ? PATTERN_OK : PATTERN_UNREADABLE;
}

// Reads the tile from the open stream of a file of file_size bytes: a PNG or
// netpbm picture by what it holds, else a PCX picture.
int16_t read_tile(FILE *in, int64_t file_size) {
  uint8_t signature[COLOUR_SIGNATURE_BYTES];
  const ColourFormat format = colour_format(signature, fread(signature, 1, sizeof signature, in));
  rewind(in);
  if (format != ColourFormat::pcx) {
    const int16_t read = read_colour_tile(in, format);
    if (read == PATTERN_OK) {
      kind = TileKind::rgb;
      tile_width = pcx_width(&tile.header);
      tile_height = pcx_rows(&tile.header);
    }
    return read;
  }
  uint8_t bytes[PCX_HEADER_SIZE];
  if (fread(bytes, 1, sizeof bytes, in) != sizeof bytes) {
    return PATTERN_UNREADABLE;
  }
  PcxHeader header;
  pcx_decode_header(bytes, &header);
  const int16_t checked = check_tile_header(header);
  if (checked != PATTERN_OK) {
    return checked;
  }
  if (pcx_read_pic(&tile, in) != PCX_OK) {
    return PATTERN_UNREADABLE;
  }
  if (pcx_colour_count(&tile.header) == 256 && file_size < int64_t{ftell(in)} + PATTERN_TRAILER_BYTES) {
    return PATTERN_UNREADABLE;
  }
  // A 2-colour tile whose two entries are equal carries no colours: black and white.
  uint8_t *colormap = tile.header.colormap;
  if (tile.header.bits_per_pixel == 1 && tile.header.nplanes == 1 && memcmp(colormap, colormap + 3, 3) == 0) {
    memset(colormap, 0, 3);
    memset(colormap + 3, 0xFF, 3);
  }
  kind = kind_of(tile.header);
  tile_width = pcx_width(&tile.header);
  tile_height = pcx_rows(&tile.header);
  return PATTERN_OK;
}

}  // namespace

int16_t pattern_read(void) {
  memset(&tile, 0, sizeof tile);
  kind = TileKind::none;
  painted_row = -1;
  if (chosen_name == nullptr) {
    return PATTERN_OK;
  }
  // Opened without waiting for a writer, and then required to be a regular
  // file, which has a length to check the trailer against.
  const int fd = open(chosen_name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  FILE *in = fd >= 0 ? fdopen(fd, "rb") : nullptr;
  if (in == nullptr) {
    if (fd >= 0) {
      close(fd);
    }
    return PATTERN_MISSING;
  }
  struct stat info;
  int16_t result = PATTERN_UNREADABLE;
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    result = read_tile(in, static_cast<int64_t>(info.st_size));
  }
  fclose(in);
  if (result != PATTERN_OK) {
    kind = TileKind::none;
  }
  return result;
}

// ---- Resampling -------------------------------------------------------------

void pattern_fit(int16_t far, int32_t phases_per_column) {
  fitted_far = std::max<int32_t>(far, 1);
  fitted_phases = std::min(fitted_far * std::max(phases_per_column, int32_t{1}), PATTERN_PHASES_MAX);
  const int32_t width = std::max(tile_width, int32_t{1});
  fitted_rows = std::max((2 * tile_height * fitted_far + width) / (2 * width), int32_t{1});
  for (int32_t j = 0; j < fitted_phases; ++j) {
    phase_column[j] = static_cast<int16_t>((int64_t{2 * j + 1} * tile_width) / (2 * int64_t{fitted_phases}));
  }
  painted_row = -1;
}

int32_t pattern_rows(void) { return fitted_rows; }

int32_t pattern_column(int32_t j) { return phase_column[j]; }

int32_t pattern_row(int32_t y) { return ((2 * (y % fitted_rows) + 1) * tile_height) / (2 * fitted_rows); }

int16_t pattern_phase(int32_t a) { return static_cast<int16_t>(a % fitted_phases); }

// ---- The target -------------------------------------------------------------

void pattern_target_format(PcxPicture *target) {
  PcxHeader *header = &target->header;
  const int32_t width = std::max(pcx_width(header), int32_t{0});
  header->version = 5;
  header->encoding = PCX_RUN_LINES;
  header->bits_per_pixel = tile.header.bits_per_pixel;
  header->nplanes = tile.header.nplanes;
  header->bytes_per_line = static_cast<int16_t>(kind == TileKind::planar ? pcx_packed_bytes(width) : width + width % 2);
  memcpy(header->colormap, tile.header.colormap, PCX_COLORMAP_SIZE);
  memcpy(target->palette, tile.palette, PCX_PALETTE_SIZE);
}

namespace {

// Fills phase_pixels for tile row v: the bytes of the pixel at the tile
// column of every phase.
void tabulate_phase_pixels(int32_t v) {
  if (kind == TileKind::planar) {
    pcx_getline(&tile, index_row, static_cast<uint16_t>(v));
    for (int32_t j = 0; j < fitted_phases; ++j) {
      phase_pixels[0][j] = static_cast<uint8_t>(index_row[phase_column[j]]);
    }
  } else {
    for (int p = 0; p < tile.header.nplanes; ++p) {
      const uint8_t *line = tile.lines[p][v];
      for (int32_t j = 0; j < fitted_phases; ++j) {
        phase_pixels[p][j] = line[phase_column[j]];
      }
    }
  }
  painted_row = v;
}

// Packs a row of codes[0 .. width - 1], each below slots, into the target's
// line buffers: plane p of a column shows pixel[p][code].
void paint_codes(PcxPicture *target, const int16_t *codes, const uint8_t *const *pixel, int32_t slots) {
  const int32_t width = std::min(pcx_width(&target->header), int32_t{PCX_ROW_CAPACITY});
  // A column the synthesis did not write (a source whose xmin is below 0) shows phase 0.
  const auto code_at = [codes, slots](int32_t x) {
    const auto code = static_cast<uint16_t>(codes[x]);
    return code < slots ? code : 0;
  };
  if (kind == TileKind::planar) {
    for (int32_t x = 0; x < width; ++x) {
      index_row[x] = pixel[0][code_at(x)];
    }
    pcx_putline(target, index_row, 0);
    return;
  }
  for (int p = 0; p < target->header.nplanes; ++p) {
    uint8_t *line = target->lines[p][0];
    for (int32_t x = 0; x < width; ++x) {
      line[x] = pixel[p][code_at(x)];
    }
  }
}

}  // namespace

bool pattern_has_indexes(void) { return kind == TileKind::indexes || kind == TileKind::planar; }

namespace {

// Fills phase_pixels for the tile row that target row y shows, unless they
// hold it already.
void tabulate_for_row(int16_t y) {
  const int32_t v = pattern_row(y);
  if (v != painted_row) {
    tabulate_phase_pixels(v);
  }
}

}  // namespace

const uint8_t *pattern_phase_indexes(int16_t y) {
  tabulate_for_row(y);
  return phase_pixels[0];
}

void pattern_paint_row(PcxPicture *target, const int16_t *phases, int16_t y) {
  tabulate_for_row(y);
  const uint8_t *const planes[3] = {phase_pixels[0], phase_pixels[1], phase_pixels[2]};
  paint_codes(target, phases, planes, fitted_phases);
}

void pattern_paint_guide_row(PcxPicture *target, const int16_t *codes) {
  static_assert(PATTERN_GUIDE_MARK == 0 && PATTERN_GUIDE_BAND == 1, "the guide's codes index its two colours");
  uint8_t guide_pixels[3][2] = {};
  if (kind == TileKind::rgb) {
    for (auto &plane : guide_pixels) {
      plane[PATTERN_GUIDE_MARK] = 0x00;
      plane[PATTERN_GUIDE_BAND] = 0xFF;
    }
  } else {
    const uint8_t *palette = kind == TileKind::indexes ? tile.palette : tile.header.colormap;
    const GuideColours colours = guide_colours(palette, pcx_colour_count(&tile.header));
    guide_pixels[0][PATTERN_GUIDE_MARK] = static_cast<uint8_t>(colours.marks);
    guide_pixels[0][PATTERN_GUIDE_BAND] = static_cast<uint8_t>(colours.band);
  }
  const uint8_t *const planes[3] = {guide_pixels[0], guide_pixels[1], guide_pixels[2]};
  paint_codes(target, codes, planes, 2);
}
