// The PCX reader of picture_io.h: it reads and checks the source's header,
// stands a picture of the codec's layouts in for a source of 8 bits in 3 or 4
// planes (one plane of grey indexes) or of packed pixels (one-bit planes),
// reads a blank two-colour colormap as black and white, publishes the source
// palette, and reads each scan line into the pixel row, or for the byte path
// into decoded_line with the starts of its runs. It builds on the codec
// pieces of pcx_internal.h.
//
// Sections, in order: state; the source's header; sources that a stand-in
// converts; the byte path's source rows; the reader.
//
// State: the kind of source and the record of its scan lines as the file
// holds them, for a stand-in, both set for every source by stand_in_source;
// whether the source has transparent pixels, cleared by read_source_header
// and set as rows are read; the byte path's red, green and alpha plane lines
// and the run starts of its decoded line, written before every read. Nothing
// needs a reset.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "3D_PCX.h"
#include "pcx_internal.h"
#include "pcx_kernels.h"
#include "picture_io.h"

using namespace pcx_internal;

// ---- State ------------------------------------------------------------------

namespace {

// What the source's scan lines hold: the pixels of the source picture's
// layout; red, green and blue (and alpha) planes of 8 bits, which a grey
// stand-in converts; or packed pixels of 2 or 4 bits, which a stand-in of
// one-bit planes converts.
enum class SourceKind { indexes, colour_planes, packed };
SourceKind source_kind = SourceKind::indexes;

// The scan lines of a source that a stand-in converts, as the file holds
// them, decoded before they become the stand-in's lines.
PcxPicture file_planes;

// The starts of the runs of decoded_line.
int16_t run_starts[PCX_RUN_STARTS_SLOTS];
int32_t run_count = 0;

}  // namespace

bool pcx_source_transparent = false;

namespace {

// ---- The source's header ----------------------------------------------------

// Reads the source's header into the source picture and checks that a
// conversion can stream it from a file of file_size bytes; forgets the
// transparency of the source before.
int16_t read_source_header(FILE *in, int64_t file_size) {
  pcx_source_transparent = false;
  const int16_t head = pcx_read_head(&pcx_source_picture, in);
  if (head != PCX_OK) {
    return head == PCX_END ? int16_t{PCX_SHORT_HEADER} : int16_t{PCX_OUT_OF_MEMORY};
  }
  return pcx_check_head(&pcx_source_picture.header, file_size);
}

// ---- Sources that a stand-in converts ----------------------------------------

// Moves the source's line tables, which read the scan lines as the file holds
// them, to file_planes (the tables it held before stay the module's, as every
// table a header read replaces does, until pcx_reset), and gives the source record one fresh table per plane
// of lines of bytes_per_line zero bytes, under the header the stand-in
// converts as: bits_per_pixel in planes of bytes_per_line bytes.
int16_t make_stand_in(int bits_per_pixel, int planes, int16_t bytes_per_line) {
  file_planes = pcx_source_picture;
  PcxPicture *stand_in = &pcx_source_picture;
  for (int p = 0; p < PCX_PLANE_SLOTS; ++p) {
    stand_in->lines[p] = nullptr;
  }
  stand_in->header.bits_per_pixel = static_cast<int8_t>(bits_per_pixel);
  stand_in->header.nplanes = static_cast<int8_t>(planes);
  stand_in->header.bytes_per_line = bytes_per_line;
  for (int p = 0; p < planes; ++p) {
    if (!make_table(stand_in, p, 1)) {
      return PCX_OUT_OF_MEMORY;
    }
    stand_in->lines[p][0] = static_cast<uint8_t *>(calloc(static_cast<size_t>(bytes_per_line), 1));
    if (stand_in->lines[p][0] == nullptr) {
      return PCX_OUT_OF_MEMORY;
    }
  }
  return PCX_OK;
}

// A source of 8 bits in 3 or 4 planes becomes the 256-colour picture that
// converts the same: one plane of indexes under the same header, the grey
// ramp as its palette.
int16_t stand_in_grey_source() {
  for (int i = 0; i < PCX_PALETTE_SIZE; ++i) {
    pcx_source_picture.palette[i] = static_cast<uint8_t>(i / 3);
  }
  return make_stand_in(8, 1, pcx_source_picture.header.bytes_per_line);
}

// A source of packed pixels becomes the picture of one-bit planes, one per
// bit of a pixel, with the same pixels and colormap and a bit per pixel in
// each plane line.
int16_t stand_in_planar_source() {
  const PcxHeader *header = &pcx_source_picture.header;
  return make_stand_in(1, header->bits_per_pixel, static_cast<int16_t>(pcx_packed_bytes(pcx_width(header))));
}

// Spreads a row of width packed pixels of bits_per_pixel bits, the first in
// the top bits of a byte, over one-bit plane lines: bit p of pixel i becomes
// bit 7 - i mod 8 of byte i / 8 of plane p. The bits after the last pixel stay 0.
void spread_packed_pixels(const uint8_t *packed, int bits_per_pixel, int32_t width, uint8_t *const *planes) {
  const int pixels_per_byte = 8 / bits_per_pixel;
  const unsigned pixel_mask = (1U << bits_per_pixel) - 1;
  const auto line_bytes = static_cast<size_t>(pcx_packed_bytes(width));
  for (int p = 0; p < bits_per_pixel; ++p) {
    memset(planes[p], 0, line_bytes);
  }
  for (int32_t i = 0; i < width; ++i) {
    const int shift = 8 - bits_per_pixel * (1 + i % pixels_per_byte);
    const unsigned value = (packed[i / pixels_per_byte] >> shift) & pixel_mask;
    const auto bit = static_cast<uint8_t>(0x80U >> (i % 8));
    for (int p = 0; p < bits_per_pixel; ++p) {
      if (((value >> p) & 1U) != 0) {
        planes[p][i / 8] = static_cast<uint8_t>(planes[p][i / 8] | bit);
      }
    }
  }
}

// A 2-colour source whose two colormap entries are equal carries no colours
// (Pillow writes its black and white pictures so); it is read as black and
// white, as the PCX readers show it.
void read_missing_colours() {
  PcxHeader *header = &pcx_source_picture.header;
  uint8_t *colormap = header->colormap;
  if (header->bits_per_pixel == 1 && header->nplanes == 1 && memcmp(colormap, colormap + 3, 3) == 0) {
    memset(colormap, 0, 3);
    memset(colormap + 3, 0xFF, 3);
  }
}

// Publishes the source palette: for a source of 8 bits in 3 or 4 planes the
// grey ramp of its stand-in, which has no trailer in the file to read.
void read_source_palette(FILE *in) {
  if (source_kind != SourceKind::colour_planes) {
    read_missing_colours();
    pcx_read_palette(&pcx_source_picture, in);
    return;
  }
  pcxCol = pcx_colour_count(&pcx_source_picture.header);
  pcx_palette = pcx_source_picture.palette;
}

// Notes a pixel of the alpha plane line of a row of width pixels that is
// not opaque; the bytes after the last pixel are padding.
void note_transparency(const uint8_t *alpha, int32_t width) {
  constexpr uint8_t opaque = 0xFF;
  if (!pcx_source_transparent) {
    pcx_source_transparent = std::any_of(alpha, alpha + width, [](uint8_t a) { return a != opaque; });
  }
}

// Reads the next scan line into the source picture's line buffers at row index 0.
int16_t read_source_line(FILE *in) {
  if (source_kind == SourceKind::indexes) {
    return pcx_read_line(&pcx_source_picture, in, 0);
  }
  const int16_t read = pcx_read_line(&file_planes, in, 0);
  if (read != PCX_OK) {
    return read;
  }
  uint8_t *const *file_lines = file_planes.lines[0];
  if (source_kind == SourceKind::colour_planes) {
    // Each index is (red + green + blue) / 3, truncated: the brightness of a
    // palette colour scaled to a byte. The line buffers have no room past
    // their lines for the vector version.
    pcx_kernels::plain::average_planes(file_lines[0], file_planes.lines[1][0], file_planes.lines[2][0],
                                       pcx_source_picture.lines[0][0], file_planes.header.bytes_per_line);
    if (file_planes.header.nplanes == 4) {
      note_transparency(file_planes.lines[3][0], pcx_width(&file_planes.header));
    }
  } else {
    uint8_t *planes[PCX_PLANE_SLOTS];
    for (int p = 0; p < pcx_source_picture.header.nplanes; ++p) {
      planes[p] = pcx_source_picture.lines[p][0];
    }
    spread_packed_pixels(file_lines[0], file_planes.header.bits_per_pixel, pcx_width(&file_planes.header), planes);
  }
  return PCX_OK;
}

// Stands a picture in for a source that the codec's layouts do not unpack;
// PCX_OK, or PCX_OUT_OF_MEMORY.
int16_t stand_in_source() {
  const PcxHeader *header = &pcx_source_picture.header;
  source_kind = pcx_is_rgb(header) || pcx_is_rgba(header) ? SourceKind::colour_planes
                : pcx_is_packed(header)                   ? SourceKind::packed
                                                          : SourceKind::indexes;
  switch (source_kind) {
    case SourceKind::colour_planes: return stand_in_grey_source();
    case SourceKind::packed: return stand_in_planar_source();
    case SourceKind::indexes: break;
  }
  return PCX_OK;
}

// ---- The byte path's source rows ----------------------------------------------

// The red, green and alpha plane lines of a source of 8 bits in 3 or 4
// planes; the blue one is decoded into decoded_line, and the average of the
// first three replaces it.
uint8_t red_line[PCX_DECODED_LINE_BYTES];
uint8_t green_line[PCX_DECODED_LINE_BYTES];
uint8_t alpha_line[PCX_DECODED_LINE_BYTES];

// Reads the next plane line of n bytes from the source blocks, plain or
// run-length coded as the source's header says; false when the input ends first.
bool read_plane_line(uint8_t *out, int n, FILE *in) {
  const bool plain = pcx_has_plain_lines(&pcx_source_picture.header);
  return (plain ? plain_from_blocks(out, n, in) : decode_from_blocks(out, n, in)) == n;
}

// Decodes the next scan line of n bytes per plane into decoded_line as the
// byte path reads it, with the starts of its runs in run_starts: the one
// plane of indexes, whose runs are listed as they are decoded when it is
// run-length coded and afterwards when it is plain, or for a source of 8 bits
// in 3 or 4 planes the average of its first three, whose runs no plane's list
// shows, listed afterwards. False when the input ends first.
bool decode_source_row(FILE *in, int n) {
  if (source_kind != SourceKind::colour_planes) {
    if (!pcx_has_plain_lines(&pcx_source_picture.header)) {
      return decode_listing_runs(decoded_line, n, in, run_starts, &run_count) == n;
    }
    if (!read_plane_line(decoded_line, n, in)) {
      return false;
    }
  } else {
    if (!read_plane_line(red_line, n, in) || !read_plane_line(green_line, n, in) ||
        !read_plane_line(decoded_line, n, in)) {
      return false;
    }
    if (file_planes.header.nplanes == 4) {
      if (!read_plane_line(alpha_line, n, in)) {
        return false;
      }
      note_transparency(alpha_line, pcx_width(&file_planes.header));
    }
    pcx_kernels::chosen::average_planes(red_line, green_line, decoded_line, decoded_line, n);
  }
  run_count = pcx_kernels::chosen::list_run_starts(decoded_line, n, run_starts);
  return true;
}

// ---- The reader ---------------------------------------------------------------

bool recognises(const uint8_t * /*bytes*/, size_t /*size*/) { return true; }

int16_t read_head(FILE *in, int64_t file_size) {
  const int16_t header = read_source_header(in, file_size);
  if (header != PCX_OK) {
    return header;
  }
  if (stand_in_source() != PCX_OK) {
    return PCX_OUT_OF_MEMORY;
  }
  read_source_palette(in);
  start_source_blocks();
  return PCX_OK;
}

int16_t read_row(FILE *in, int16_t *row) {
  const int16_t read = read_source_line(in);
  if (read != PCX_OK) {
    return read == PCX_NOMEM ? int16_t{PCX_OUT_OF_MEMORY} : int16_t{PCX_READ_FAILED};
  }
  pcx_getline(&pcx_source_picture, row, 0);
  return PCX_OK;
}

// The byte path reads the one plane of indexes, or the average of the colour
// planes, of a source that starts at column 0.
bool has_byte_rows() {
  const PcxHeader *header = &pcx_source_picture.header;
  return pcx_is_bytewise(header) && header->xmin == 0;
}

int16_t read_byte_row(FILE *in, ByteRow *row) {
  const bool decoded = decode_source_row(in, pcx_source_picture.header.bytes_per_line);
  *row = ByteRow{decoded_line, run_starts, run_count};
  return decoded ? PCX_OK : PCX_READ_FAILED;
}

}  // namespace

const PictureReader pcx_picture_reader = {
    .name = "PCX",
    .recognises = recognises,
    .read_head = read_head,
    .read_row = read_row,
    .has_byte_rows = has_byte_rows,
    .read_byte_row = read_byte_row,
};
