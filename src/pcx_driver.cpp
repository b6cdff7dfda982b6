// The conversion driver of 3D_PCX.h, pcx_dowith_rows, and picture_dowith_rows
// of picture_io.h: it opens the source, reads it with the picture reader that
// recognises it (picture_formats.cpp), gives the target picture its format and
// colours, calls the init hook and streams every row from the reader through
// the row filter to the picture writer, followed under -guide by the guide
// rows, painted with the pattern tile of pattern_tile.h when one is chosen
// (read right after the source is opened); the target reaches its name whole or not at all, or, when that name
// comes to lead to the source, the name apart from the source instead. It
// names no format: the readers and writers do (picture_io.h). It asks the
// synthesis only what byte_rows.h, guide_marks.h and target_resolution.h
// declare, prints nothing and returns every outcome, which the command line
// words.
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
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "byte_rows.h"
#include "guide_marks.h"
#include "pattern_tile.h"
#include "pcx_internal.h"
#include "picture_io.h"
#include "target_file.h"
#include "target_resolution.h"

using namespace pcx_internal;

static_assert(PATTERN_MISSING > PCX_INIT_REFUSAL_LAST, "the tile's refusals share no value with the driver's results");

// ---- State ------------------------------------------------------------------

namespace {

char source_stream_buffer[PCX_STREAM_BUFFER];
char target_stream_buffer[PCX_STREAM_BUFFER];

// The rows that guide marks add below the picture of this conversion, for its refusal.
int32_t guide_rows_added = 0;

// The reader and the source stream, the writer and the target stream of a
// conversion.
struct RowStreams {
  const PictureReader &reader;
  FILE *in;
  const PictureWriter &writer;
  FILE *out;
};

// ---- The target's format and colours ----------------------------------------

// Copies the source record into the target record; the target gets line
// tables of its own from its writer. Its hres and vres are the resolution
// the picture is made for under -dpi=, else the source's, or its size where
// the source has 0.
void copy_source_to_target() {
  pcx_target_picture = pcx_source_picture;
  for (uint8_t **&table : pcx_target_picture.lines) {
    table = nullptr;
  }
  PcxHeader *header = &pcx_target_picture.header;
  if (header->hres == 0) {
    header->hres = static_cast<uint16_t>(pcx_width(header));
  }
  if (header->vres == 0) {
    header->vres = static_cast<uint16_t>(pcx_rows(header));
  }
  const uint16_t resolution = target_resolution();
  if (resolution != 0) {
    header->hres = resolution;
    header->vres = resolution;
  }
}

// One-bit planes for a reduced target; each plane line keeps every pixel.
void reduce_target_format(int16_t bits) {
  PcxHeader *header = &pcx_target_picture.header;
  header->bits_per_pixel = 1;
  header->nplanes = static_cast<int8_t>(bits);
  header->bytes_per_line = static_cast<int16_t>(pcx_packed_bytes(pcx_width(header)));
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

// ---- Rows through the pixel row ---------------------------------------------

// Reads, filters and writes every row through the pixel row of 16-bit
// pixels: the path of every conversion that the byte path does not take.
// With a tile the filter makes tile phases, which the tile paints into the
// target's lines for the writer.
int16_t stream_rows(const RowStreams &io, PcxRowFilter filter) {
  const int32_t rows = pcx_rows(&pcx_source_picture.header);
  for (int32_t y = 0; y < rows; ++y) {
    const int16_t read = io.reader.read_row(io.in, pixel_row);
    if (read != PCX_OK) {
      return read;
    }
    filter(pixel_row, static_cast<int16_t>(y));
    int16_t written = PCX_OK;
    if (pattern_loaded()) {
      pattern_paint_row(&pcx_target_picture, pixel_row, static_cast<int16_t>(y));
      written = io.writer.write_lines(io.out);
    } else {
      written = io.writer.write_row(io.out, pixel_row);
    }
    if (written != PCX_OK) {
      return written;
    }
  }
  return PCX_OK;
}

// ---- Byte path --------------------------------------------------------------
//
// The fast twin of stream_rows, for a row filter whose rows the synthesis can
// make in bytes (three_dim_bytes_ready) from a reader that delivers byte rows
// (for PCX a byte-wise source, or the grey stand-in of a source of 8 bits in 3
// or 4 planes, that starts at column 0): each row goes from the reader through
// three_dim_bytes straight to the writer, without the pixel row or 16-bit
// pixels. stream_rows stays the path of every other conversion and the
// definition this one is held to: BytePath.WholeConversionsMatchTheGeneralPath
// in tests/test_byte_path.cpp converts through both and compares the targets,
// and tests/plant_faults.sh plants faults in the choice of the path, the
// reading of plain scan lines, the 24-bit average, the alpha plane, the run
// list handed to the synthesis and the row's padding.

// Returns whether the byte path makes this conversion's rows.
bool byte_path_applies(const PictureReader &reader, PcxRowFilter filter) {
  return reader.has_byte_rows() && three_dim_bytes_ready(filter);
}

// The stereogram row, zero past the row up to its end, so that a writer may
// take a longer line than the row.
uint8_t stereo_row[PCX_LINE_BYTES_MAX + BYTE_ROW_SLACK];

int16_t stream_byte_rows(const RowStreams &io) {
  const PcxHeader *source = &pcx_source_picture.header;
  const int32_t rows = pcx_rows(source);
  const int32_t width = pcx_width(source);
  memset(stereo_row, 0, sizeof stereo_row);
  for (int32_t y = 0; y < rows; ++y) {
    ByteRow row{};
    const int16_t read = io.reader.read_byte_row(io.in, &row);
    if (read != PCX_OK) {
      return read;
    }
    three_dim_bytes(row.depth, stereo_row, static_cast<int16_t>(y), row.run_starts, row.run_count);
    memset(stereo_row + width, 0, BYTE_ROW_SLACK / 2);
    const int16_t written = io.writer.write_byte_row(io.out, stereo_row);
    if (written != PCX_OK) {
      return written;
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
// through the pixel row to the writer as every picture row of the general
// path does.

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

// Writes the pixel row count times; with a tile, the guide codes it holds as
// the tile paints them.
bool write_pixel_row(const PictureWriter &writer, FILE *out, int count) {
  if (pattern_loaded()) {
    pattern_paint_guide_row(&pcx_target_picture, pixel_row);
  }
  for (int i = 0; i < count; ++i) {
    if ((pattern_loaded() ? writer.write_lines(out) : writer.write_row(out, pixel_row)) != PCX_OK) {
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

int16_t write_guide_rows(const PictureWriter &writer, FILE *out, const GuideMarks &marks) {
  // A tile paints the band and the marks in its own brightest and darkest colours.
  const GuideColours colours =
      pattern_loaded() ? GuideColours{PATTERN_GUIDE_BAND, PATTERN_GUIDE_MARK} : target_guide_colours();
  const PcxHeader *header = &pcx_source_picture.header;
  // Every entry that the packing or a row filter touches.
  const int32_t end = std::max<int32_t>(pcx_x, pcx_width(header) - 1);
  const int32_t g = marks.size;
  const int32_t left = (int32_t{pcx_x} + 1 - marks.separation - g) / 2;
  fill_pixels(0, end, end, colours.band);
  bool written = write_pixel_row(writer, out, g);
  fill_pixels(left, left + g - 1, end, colours.marks);
  fill_pixels(left + marks.separation, left + marks.separation + g - 1, end, colours.marks);
  written = written && write_pixel_row(writer, out, g);
  fill_pixels(0, end, end, colours.band);
  written = written && write_pixel_row(writer, out, g);
  return written ? PCX_OK : PCX_WRITE_FAILED;
}

// ---- The conversion ---------------------------------------------------------

// The rows of the picture, the guide rows and the trailer.
int16_t write_rows(const RowStreams &io, PcxRowFilter filter, const GuideMarks &marks) {
  int16_t result = byte_path_applies(io.reader, filter) ? stream_byte_rows(io) : stream_rows(io, filter);
  if (result == PCX_OK && marks.size > 0) {
    result = write_guide_rows(io.writer, io.out, marks);
  }
  if (result == PCX_OK) {
    result = io.writer.write_trailer(io.out);
  }
  return result;
}

// The names the target takes in turn when its name comes to lead to the
// source, as many as the command line's guard tries.
std::vector<std::string> names_apart_from_source(const char *target, const char *extension) {
  const std::string first = picture_name_apart_from_source(target, extension);
  return {first, picture_name_apart_from_source(first, extension)};
}

// The length of the open source, or -1 when it is not a regular file (one
// status of the open file serves both).
int64_t regular_file_size(FILE *in) {
  struct stat info;
  if (fstat(fileno(in), &info) != 0 || !S_ISREG(info.st_mode)) {
    return -1;
  }
  return static_cast<int64_t>(info.st_size);
}

// The reader that recognises the source's first bytes, read where they lie
// without moving the stream.
const PictureReader &source_reader(FILE *in) {
  uint8_t bytes[PICTURE_SIGNATURE_BYTES];
  const ssize_t got = pread(fileno(in), bytes, sizeof bytes, 0);
  return picture_reader_for(bytes, got > 0 ? static_cast<size_t>(got) : 0);
}

// What committing the written target gave: PCX_OK, or the outcome to word.
int16_t commit_outcome(TargetCommit committed, const char *target) {
  switch (committed) {
    case TargetCommit::done: return strcmp(target_final_name(), target) == 0 ? PCX_OK : PCX_MOVED_APART;
    case TargetCommit::failed: return PCX_WRITE_FAILED;
    case TargetCommit::picture_kept: return PCX_PICTURE_KEPT;
    case TargetCommit::is_source: return PCX_TARGET_IS_SOURCE;
  }
  return PCX_WRITE_FAILED;
}

// Everything after the source is open: header, hook, target, rows.
int16_t convert(FILE *in, const char *target, int16_t bits, PcxRowFilter filter, PcxInitHook init,
                const PictureWriter &writer) {
  const int64_t file_size = regular_file_size(in);
  if (file_size < 0) {
    return PCX_NOT_A_FILE;
  }
  const PictureReader &reader = source_reader(in);
  const int16_t opened = reader.read_head(in, file_size);
  if (opened != PCX_OK) {
    return opened;
  }
  copy_source_to_target();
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
  if (pattern_loaded()) {
    pattern_target_format(&pcx_target_picture);
  } else {
    carry_colours(reduced ? bits : 8);
  }
  if (writer.prepare() != PCX_OK) {
    return PCX_OUT_OF_MEMORY;
  }
  FILE *out = open_target_catching_signals(target, fileno(in), names_apart_from_source(target, writer.extension));
  if (out == nullptr) {
    return target_was_source() ? PCX_TARGET_IS_SOURCE : PCX_NO_TARGET;
  }
  setvbuf(out, target_stream_buffer, _IOFBF, PCX_STREAM_BUFFER);
  int16_t result = writer.write_head(out);
  if (result == PCX_OK) {
    result = write_rows(RowStreams{reader, in, writer, out}, filter, marks);
  }
  if (result != PCX_OK) {
    discard_target(out);
    return result;
  }
  return commit_outcome(commit_target(out), target);
}

}  // namespace

std::string picture_name_apart_from_source(const std::string &target, const char *extension) {
  const std::string moved = std::string("temp3d") + extension;
  return target == moved ? std::string("temp") + extension : moved;
}

int16_t picture_dowith_rows(const char *source, const char *target, int16_t bits, PcxRowFilter filter, PcxInitHook init,
                            const PictureWriter &writer) {
  guide_rows_added = 0;
  // Opened without waiting for a writer, as a FIFO would make it wait; the
  // open file is then checked to be a regular one (regular files read the
  // same with O_NONBLOCK).
  const int fd = open(source, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  FILE *in = fd >= 0 ? fdopen(fd, "rb") : nullptr;
  int16_t result = PCX_NO_SOURCE;
  if (in != nullptr) {
    setvbuf(in, source_stream_buffer, _IOFBF, PCX_STREAM_BUFFER);
    // The tile, when one is chosen, is read before the source's header, which
    // then publishes the source's geometry again.
    const int16_t tile = pattern_read();
    result = tile != PATTERN_OK ? tile : convert(in, target, bits, filter, init, writer);
    fclose(in);
  } else if (fd >= 0) {
    close(fd);
  }
  if (result != PCX_OK) {
    pcx_refusal =
        PcxRefusal{result, pcx_source_picture.header, guide_rows_added, target_final_name(), target_temp_name()};
  }
  return result;
}

int16_t pcx_dowith_rows(const char *source, const char *target, int16_t bits, PcxRowFilter filter, PcxInitHook init) {
  return picture_dowith_rows(source, target, bits, filter, init, pcx_picture_writer);
}
