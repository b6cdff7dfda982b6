// The entry of colour_rows.h: which format a file holds, the open picture
// that hands each row to its format's reader, the limits both formats share,
// the equivalent PCX source's header, and a whole picture read into a PCX
// picture record.
//
// State: none of its own; each open picture holds its reader's.
#include "colour_rows.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "colour_formats.h"
#include "pcx_internal.h"

using namespace colour_formats;

// ---- Formats -----------------------------------------------------------------

ColourFormat colour_format(const uint8_t *bytes, size_t size) {
  static constexpr uint8_t png_signature[COLOUR_SIGNATURE_BYTES] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // The size test comes first so that memcmp stays inside the bytes given; a shorter file can
  // still match the two-byte netpbm test below.
  if (size >= sizeof png_signature && memcmp(bytes, png_signature, sizeof png_signature) == 0) {
    return ColourFormat::png;
  }
  // Only "P5" to "P7" count, so a file starting "P4" or "P8" falls through to PCX.
  if (size >= 2 && bytes[0] == 'P' && bytes[1] >= '5' && bytes[1] <= '7') {
    return ColourFormat::netpbm;
  }
  return ColourFormat::pcx;
}

// ---- Shared by the readers --------------------------------------------------------

std::vector<uint8_t> colour_formats::scale_table(uint32_t maxval) {
  // One entry more than maxval, so that maxval itself is a valid index. For maxval 15, sample 7
  // becomes (7 x 255 + 7) / 15 = 119. At maxval 65535 the largest product, 65535 x 255, still fits
  // in 32 bits.
  std::vector<uint8_t> table(maxval + 1);
  for (uint32_t v = 0; v <= maxval; ++v) {
    table[v] = to_8_bits(v, maxval);
  }
  return table;
}

// Width is tested first, so a picture beyond both limits is reported as too wide. A failure
// already in status also gives false.
bool colour_formats::within_limits(ColourFacts *facts) {
  if (facts->width > COLOUR_WIDTH_MAX) {
    facts->status = ColourStatus::too_wide;
  } else if (facts->rows > COLOUR_ROWS_MAX) {
    facts->status = ColourStatus::too_tall;
  }
  return facts->status == ColourStatus::ok;
}

// ---- Reading rows ----------------------------------------------------------

struct ColourRows {
  ColourFormat format;
  // The pointer of the format not in use stays null.
  PngRows *png;
  NetpbmRows *netpbm;
};

ColourRows *colour_rows_open(FILE *in, ColourFormat format, ColourFacts *facts) {
  *facts = ColourFacts{};
  auto *rows = new (std::nothrow) ColourRows{format, nullptr, nullptr};
  if (rows == nullptr) {
    return nullptr;
  }
  if (format == ColourFormat::png) {
    rows->png = png_rows_open(in, facts);
  } else {
    // Every format but png lands here, pcx included, so callers must rule out PCX beforehand.
    rows->netpbm = netpbm_rows_open(in, facts);
  }
  // A refused picture still returns an open object, with the refusal in facts, and the caller has
  // to close it.
  if (rows->png == nullptr && rows->netpbm == nullptr) {
    delete rows;
    return nullptr;
  }
  return rows;
}

bool colour_rows_next(ColourRows *rows, ColourFacts *facts, uint8_t *red, uint8_t *green, uint8_t *blue) {
  // A failure sticks: once status is not ok, later calls return false without reaching the reader
  // or the plane buffers.
  if (facts->status != ColourStatus::ok) {
    return false;
  }
  return rows->format == ColourFormat::png ? png_rows_next(rows->png, facts, red, green, blue)
                                           : netpbm_rows_next(rows->netpbm, facts, red, green, blue);
}

void colour_rows_close(ColourRows *rows) {
  if (rows != nullptr) {
    // Both closers run although at most one pointer is set, so each has to accept null.
    png_rows_close(rows->png);
    netpbm_rows_close(rows->netpbm);
  }
  delete rows;
}

// ---- The equivalent PCX source -------------------------------------------

void colour_equivalent_header(int32_t width, int32_t rows, PcxHeader *equivalent) {
  *equivalent = PcxHeader{};
  equivalent->manufacturer = PCX_MANUFACTURER;
  equivalent->version = 5;
  equivalent->encoding = PCX_RUN_LINES;
  equivalent->bits_per_pixel = 8;
  equivalent->nplanes = 3;
  equivalent->xmax = static_cast<int16_t>(width - 1);
  equivalent->ymax = static_cast<int16_t>(rows - 1);
  equivalent->palette_info = 1;
  // An odd width gains one padding byte: 641 gives 642, while 640 stays 640.
  equivalent->bytes_per_line = static_cast<int16_t>(width + width % 2);
}

namespace {

int16_t read_rows_into(PcxPicture *pic, ColourRows *open, ColourFacts *facts) {
  const int32_t rows = facts->rows;
  colour_equivalent_header(facts->width, rows, &pic->header);
  const auto line_bytes = static_cast<size_t>(pic->header.bytes_per_line);
  constexpr int planes = 3;
  for (int p = 0; p < planes; ++p) {
    if (!pcx_internal::make_table(pic, p, rows)) {
      return PCX_NOMEM;
    }
  }
  for (int32_t y = 0; y < rows; ++y) {
    uint8_t *lines[planes];
    for (int p = 0; p < planes; ++p) {
      // Zeroed memory matters for an odd width: the reader fills only width bytes, and the padding
      // byte keeps its 0.
      lines[p] = static_cast<uint8_t *>(calloc(line_bytes, 1));
      if (lines[p] == nullptr) {
        return PCX_NOMEM;
      }
      // Stored before the row is read, so that the record owns the buffer on every early return
      // and pcx_release can free it.
      pic->lines[p][y] = lines[p];
    }
    if (!colour_rows_next(open, facts, lines[0], lines[1], lines[2])) {
      return facts->status == ColourStatus::no_memory ? PCX_NOMEM : PCX_END;
    }
  }
  return PCX_OK;
}

}  // namespace

int16_t colour_read_pic(PcxPicture *pic, FILE *in, ColourFormat format, ColourFacts *facts) {
  ColourRows *open = colour_rows_open(in, format, facts);
  if (open == nullptr) {
    return PCX_NOMEM;
  }
  // Stands for every refusal except lack of memory, size limits included; facts keeps the precise
  // cause.
  int16_t result = PCX_END;
  if (facts->status == ColourStatus::ok) {
    result = read_rows_into(pic, open, facts);
  } else if (facts->status == ColourStatus::no_memory) {
    result = PCX_NOMEM;
  }
  colour_rows_close(open);
  // The globals change only after a complete read. pcx_palette then points into pic, so the record
  // must outlive its use.
  if (result == PCX_OK) {
    pcx_x = pic->header.xmax;
    pcx_y = pic->header.ymax;
    pcxCol = pcx_colour_count(&pic->header);
    pcx_palette = pic->header.colormap;
  }
  return result;
}
