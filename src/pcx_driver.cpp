// The conversion driver of 3D_PCX.h, pcx_dowith_rows: it opens the source,
// reads it with the PCX reader (pcx_reader.cpp: header, stand-ins for other
// writers' layouts, palette, rows), gives the target its format and colours,
// calls the init hook and streams every row from the source through the row
// filter into the target, followed under -guide by the guide rows; the target
// reaches its name whole or not at all, or, when that name comes to lead to
// the source, the name pcx_name_apart_from_source gives instead. It builds on
// the codec pieces of pcx_internal.h and asks the synthesis only what
// byte_rows.h and guide_marks.h declare.
//
// Sections, in order: state; the target's format and colours; rows through
// the pixel row; the byte path; the guide rows; the conversion.
//
// State: the source's and the target's stream buffers; the byte path's
// stereogram row; the rows the guide adds, set at the start of every
// conversion. Nothing needs a reset: the buffers and the stereogram row are
// written before every read. The pixel row that every row passes through is
// the codec's (pcx_internal.h), which pcx_reset clears.
#include "3D_PCX.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "byte_rows.h"
#include "guide_marks.h"
#include "pcx_internal.h"
#include "target_file.h"

using namespace pcx_internal;

// ---- State ------------------------------------------------------------------

namespace {

char source_stream_buffer[PCX_STREAM_BUFFER];
char target_stream_buffer[PCX_STREAM_BUFFER];

// The rows that guide marks add below the picture of this conversion, for its refusal.
int32_t guide_rows_added = 0;

}  // namespace

namespace {

// ---- The target's format and colours ----------------------------------------

// Copies the source record into the target record; the target gets line
// tables of its own before the first row, and its scan lines are run-length
// coded whatever the source's are.
void copy_source_to_target() {
  pcx_target_picture = pcx_source_picture;
  for (uint8_t **&table : pcx_target_picture.lines) {
    table = nullptr;
  }
  PcxHeader *header = &pcx_target_picture.header;
  header->encoding = PCX_RUN_LINES;
  if (header->hres == 0) {
    header->hres = static_cast<uint16_t>(pcx_width(header));
  }
  if (header->vres == 0) {
    header->vres = static_cast<uint16_t>(pcx_rows(header));
  }
}

// One-bit planes for a reduced target; each plane line keeps every pixel.
void reduce_target_format(int16_t bits) {
  PcxHeader *header = &pcx_target_picture.header;
  header->bits_per_pixel = 1;
  header->nplanes = static_cast<int8_t>(bits);
  header->bytes_per_line = static_cast<int16_t>((pcx_width(header) + 7) / 8);
}

// Carries the regenerated source colours into the target's colormap and
// palette. A target of fewer colours than the source samples the source's
// colours evenly from first to last.
void carry_colours(int16_t bits) {
  const int32_t colours = int32_t{1} << bits;
  memcpy(pcx_target_picture.header.colormap, pcx_source_picture.header.colormap, PCX_COLORMAP_SIZE);
  if (colours < pcxCol) {
    for (int32_t i = 0; i < colours && i < PCX_COLORMAP_SIZE / 3; ++i) {
      const int32_t entry = (i * (pcxCol - 1)) / (colours - 1);
      memcpy(pcx_target_picture.header.colormap + 3 * i, pcx_palette + 3 * entry, 3);
    }
  }
  memcpy(pcx_target_picture.palette, pcx_source_picture.palette, PCX_PALETTE_SIZE);
}

// One line buffer of bytes_per_line + 1 zero bytes per target plane.
bool prepare_target_lines() {
  const PcxHeader *header = &pcx_target_picture.header;
  for (int p = 0; p < header->nplanes; ++p) {
    if (!make_table(&pcx_target_picture, p, 1)) {
      return false;
    }
    pcx_target_picture.lines[p][0] = static_cast<uint8_t *>(calloc(static_cast<size_t>(header->bytes_per_line) + 1, 1));
    if (pcx_target_picture.lines[p][0] == nullptr) {
      return false;
    }
  }
  return true;
}

// ---- Rows through the pixel row ---------------------------------------------

// Reads, filters and writes every row through the pixel row, unpacked to and
// packed from 16-bit pixels: the path of every conversion that the byte path
// does not take.
int16_t stream_rows(FILE *in, FILE *out, PcxRowFilter filter) {
  const int32_t rows = pcx_rows(&pcx_source_picture.header);
  for (int32_t y = 0; y < rows; ++y) {
    const int16_t read = read_source_line(in);
    if (read != PCX_OK) {
      return read == PCX_NOMEM ? int16_t{PCX_OUT_OF_MEMORY} : int16_t{PCX_READ_FAILED};
    }
    pcx_getline(&pcx_source_picture, pixel_row, 0);
    filter(pixel_row, static_cast<int16_t>(y));
    pcx_putline(&pcx_target_picture, pixel_row, 0);
    if (pcx_write_line(&pcx_target_picture, out, 0) != PCX_OK) {
      return PCX_WRITE_FAILED;
    }
  }
  return PCX_OK;
}

// ---- Byte path --------------------------------------------------------------
//
// The fast twin of stream_rows, for a row filter whose rows the synthesis can
// make in bytes (three_dim_bytes_ready) on a byte-wise source, or the grey
// stand-in of a source of 8 bits in 3 or 4 planes, that starts at column 0,
// its scan lines run-length coded or plain: each
// row goes from the source blocks through three_dim_bytes straight into the
// target's lines, without the pixel row, the source's line buffers, unpacking
// or packing 16-bit pixels. stream_rows stays the path of every other
// conversion and the definition this one is held to:
// BytePath.WholeConversionsMatchTheGeneralPath in tests/test_byte_path.cpp
// converts through both and compares the targets, and tests/plant_faults.sh
// plants faults in the choice of the path, the reading of plain scan lines,
// the 24-bit average, the alpha plane, the run list handed to the synthesis
// and the row's padding.

// Returns whether the byte path makes this conversion's rows.
bool byte_path_applies(PcxRowFilter filter) {
  const PcxHeader *header = &pcx_source_picture.header;
  return pcx_is_bytewise(header) && header->xmin == 0 && three_dim_bytes_ready(filter);
}

// Bytes past a stereogram row that three_dim_bytes and the packing may touch.
constexpr int BYTE_ROW_SLACK = 32;

// The stereogram row, followed by the zero bytes of a byte-wise target's
// longer plane line.
uint8_t stereo_row[PCX_LINE_BYTES_MAX + BYTE_ROW_SLACK];

int16_t stream_byte_rows(FILE *in, FILE *out) {
  const PcxHeader *source = &pcx_source_picture.header;
  const PcxHeader *target = &pcx_target_picture.header;
  const int32_t rows = pcx_rows(source);
  const int32_t width = pcx_width(source);
  const bool planar = !pcx_is_bytewise(target);
  memset(stereo_row, 0, static_cast<size_t>(std::max<int32_t>(width, target->bytes_per_line) + BYTE_ROW_SLACK));
  start_source_blocks();
  for (int32_t y = 0; y < rows; ++y) {
    const int16_t *run_starts = nullptr;
    int32_t run_count = 0;
    if (!decode_source_row(in, source->bytes_per_line, &run_starts, &run_count)) {
      return PCX_READ_FAILED;
    }
    three_dim_bytes(decoded_line, stereo_row, static_cast<int16_t>(y), run_starts, run_count);
    memset(stereo_row + width, 0, BYTE_ROW_SLACK / 2);
    int16_t written;
    if (planar) {
      uint8_t *lines[PCX_PLANE_SLOTS];
      for (int p = 0; p < target->nplanes; ++p) {
        lines[p] = pcx_target_picture.lines[p][0];
      }
      pack_byte_row(stereo_row, width, target->nplanes, lines);
      written = pcx_write_line(&pcx_target_picture, out, 0);
    } else {
      written = write_plane_line(stereo_row, target->bytes_per_line, out);
    }
    if (written != PCX_OK) {
      return PCX_WRITE_FAILED;
    }
  }
  return PCX_OK;
}

// ---- Guide rows ---------------------------------------------------------------
//
// Under -guide the picture rows are followed by three bands of g rows: the
// band colour, the band colour with the two marks of the mark colour, the
// band colour; guide_colours picks both from the target's palette (the
// brightest and the darkest entry). The marks are g columns wide and exactly
// the far separation M apart, centred on the row of w = pcx_x + 1 columns; a
// viewer who sees them as three has the eyes where the picture fuses. They go
// through the pixel row, the packing and the encoder as every picture row of
// the general path does.

constexpr int GUIDE_BANDS = 3;

// Grows the target's ymax by the guide rows; false when ymax cannot hold them.
bool make_room_for_guide(const GuideMarks &marks) {
  PcxHeader *header = &pcx_target_picture.header;
  const int32_t last_row = int32_t{header->ymax} + GUIDE_BANDS * int32_t{marks.size};
  if (last_row > PCX_LAST_ROW_MAX) {
    return false;
  }
  header->ymax = static_cast<int16_t>(last_row);
  return true;
}

// Packs the pixel row and writes it count times.
bool write_pixel_row(FILE *out, int count) {
  pcx_putline(&pcx_target_picture, pixel_row, 0);
  for (int i = 0; i < count; ++i) {
    if (pcx_write_line(&pcx_target_picture, out, 0) != PCX_OK) {
      return false;
    }
  }
  return true;
}

// Sets pixel row entries first .. last, clipped to 0 .. end, to value.
void fill_pixels(int32_t first, int32_t last, int32_t end, int16_t value) {
  const int32_t from = std::max(first, int32_t{0});
  const int32_t to = std::min(last, end);
  if (from <= to) {
    std::fill(pixel_row + from, pixel_row + to + 1, value);
  }
}

// The guide colours of the target's palette: its trailer's 256 entries, or
// the colours of its header's colormap.
GuideColours target_guide_colours() {
  const PcxHeader *header = &pcx_target_picture.header;
  const int16_t colours = pcx_colour_count(header);
  if (colours == 256) {
    return guide_colours(pcx_target_picture.palette, colours);
  }
  return guide_colours(header->colormap, std::min<int32_t>(colours, PCX_COLORMAP_SIZE / 3));
}

int16_t write_guide_rows(FILE *out, const GuideMarks &marks) {
  const GuideColours colours = target_guide_colours();
  const PcxHeader *header = &pcx_source_picture.header;
  // Every entry that the packing or a row filter touches.
  const int32_t end = std::max<int32_t>(pcx_x, pcx_width(header) - 1);
  const int32_t g = marks.size;
  const int32_t left = (int32_t{pcx_x} + 1 - marks.separation - g) / 2;
  fill_pixels(0, end, end, colours.band);
  bool written = write_pixel_row(out, g);
  fill_pixels(left, left + g - 1, end, colours.marks);
  fill_pixels(left + marks.separation, left + marks.separation + g - 1, end, colours.marks);
  written = written && write_pixel_row(out, g);
  fill_pixels(0, end, end, colours.band);
  written = written && write_pixel_row(out, g);
  return written ? PCX_OK : PCX_WRITE_FAILED;
}

// ---- The conversion ---------------------------------------------------------

[[noreturn]] void give_up(const char *format, const char *name) {
  printf(format, name);
  exit(1);
}

// The rows of the picture, the guide rows and the palette trailer.
int16_t write_rows(FILE *in, FILE *out, PcxRowFilter filter, const GuideMarks &marks) {
  int16_t result = byte_path_applies(filter) ? stream_byte_rows(in, out) : stream_rows(in, out, filter);
  if (result == PCX_OK && marks.size > 0) {
    result = write_guide_rows(out, marks);
  }
  if (result == PCX_OK && pcx_write_palette(&pcx_target_picture, out) != PCX_OK) {
    result = PCX_WRITE_FAILED;
  }
  return result;
}

// The target name, and every name apart from the source, came to lead to the
// source while the run went on.
[[noreturn]] void refuse_source_as_target(const char *source) {
  printf("Sorry, the target '%s' is the source '%s' itself\n", target_final_name(), source);
  exit(1);
}

// The names the target takes in turn when its name comes to lead to the
// source, as many as the command line's guard tries.
std::vector<std::string> names_apart_from_source(const char *target) {
  const std::string first = pcx_name_apart_from_source(target);
  return {first, pcx_name_apart_from_source(first.c_str())};
}

// Everything after the source is open: header, hook, target, rows.
int16_t convert(FILE *in, const char *source, const char *target, int16_t bits, PcxRowFilter filter, PcxInitHook init) {
  const int16_t opened = read_source_header(in);
  if (opened != PCX_OK) {
    return opened;
  }
  if (stand_in_source() != PCX_OK) {
    return PCX_OUT_OF_MEMORY;
  }
  copy_source_to_target();
  read_source_palette(in);
  const bool reduced = bits >= 1 && bits <= PCX_PLANE_SLOTS;
  if (reduced) {
    reduce_target_format(bits);
  }
  const int16_t ready = init();
  if (ready >= PCX_INIT_REFUSAL_FIRST && ready <= PCX_INIT_REFUSAL_LAST) {
    return ready;
  }
  // A picture without rows has nothing for the eyes to fuse, and no guide.
  GuideMarks marks = guide_marks(filter);
  if (pcx_rows(&pcx_source_picture.header) < 1) {
    marks.size = 0;
  }
  guide_rows_added = GUIDE_BANDS * int32_t{marks.size};
  if (marks.size > 0 && !make_room_for_guide(marks)) {
    return PCX_TOO_TALL;
  }
  carry_colours(reduced ? bits : 8);
  if (!prepare_target_lines()) {
    return PCX_OUT_OF_MEMORY;
  }
  FILE *out = open_target_catching_signals(target, fileno(in), names_apart_from_source(target));
  if (out == nullptr && target_was_source()) {
    refuse_source_as_target(source);
  }
  if (out == nullptr) {
    give_up("Sorry, I can't create '%s'\n", target);
  }
  setvbuf(out, target_stream_buffer, _IOFBF, PCX_STREAM_BUFFER);
  int16_t result = pcx_write_head(&pcx_target_picture, out) == PCX_OK ? PCX_OK : PCX_WRITE_FAILED;
  if (result == PCX_OK) {
    result = write_rows(in, out, filter, marks);
  }
  if (result != PCX_OK) {
    discard_target(out);
    return result;
  }
  const TargetCommit committed = commit_target(out);
  if (committed == TargetCommit::picture_kept) {
    printf("Sorry, I can't write '%s'; the complete picture is kept in '%s'\n", target, target_temp_name());
    exit(1);
  }
  if (committed == TargetCommit::is_source) {
    refuse_source_as_target(source);
  }
  if (committed == TargetCommit::done && strcmp(target_final_name(), target) != 0) {
    printf("'%s' leads to the source '%s' now; the picture is in '%s' instead\n", target, source, target_final_name());
  }
  return committed == TargetCommit::done ? PCX_OK : PCX_WRITE_FAILED;
}

}  // namespace

const char *pcx_name_apart_from_source(const char *target) {
  return strcmp(target, "temp3d.pcx") == 0 ? "temp.pcx" : "temp3d.pcx";
}

int16_t pcx_dowith_rows(const char *source, const char *target, int16_t bits, PcxRowFilter filter, PcxInitHook init) {
  // Opened without waiting for a writer, as a FIFO would make it wait; the
  // open file is then checked to be a regular one (regular files read the
  // same with O_NONBLOCK).
  const int fd = open(source, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  FILE *in = fd >= 0 ? fdopen(fd, "rb") : nullptr;
  if (in == nullptr) {
    if (fd >= 0) {
      close(fd);
    }
    give_up("Sorry, I can't find '%s'\n", source);
  }
  setvbuf(in, source_stream_buffer, _IOFBF, PCX_STREAM_BUFFER);
  guide_rows_added = 0;
  const int16_t result = convert(in, source, target, bits, filter, init);
  fclose(in);
  if (result != PCX_OK) {
    pcx_refusal = PcxRefusal{result, pcx_source_picture.header, guide_rows_added};
  }
  return result;
}
