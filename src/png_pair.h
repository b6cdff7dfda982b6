// What the conversion driver reads from a PNG or netpbm source and writes to
// a PNG target: the source as its equivalent PCX source (colour_rows.h), the
// target as the PCX target's rows in an indexed PNG (png_writer.h). For
// pcx_driver.cpp only.
#pragma once

#include <cstdint>
#include <cstdio>

#include "3D_PCX.h"
#include "colour_rows.h"

// ---- The source ----------------------------------------------------------------

// Returns what the stream holds by its first bytes, and puts it back at 0.
ColourFormat picture_format(FILE *in);

// Opens a PNG or netpbm source: the source picture gets the equivalent PCX
// source's header, one line table per plane holding a zeroed line buffer at
// row index 0, and pcx_x and pcx_y are published as a header read does.
// Returns PCX_OK, PCX_OUT_OF_MEMORY, or the refusal (PCX_PICTURE_UNREADABLE,
// PCX_PICTURE_TOO_WIDE, PCX_PICTURE_TOO_TALL, PCX_PICTURE_TOO_BIG).
int16_t picture_source_open(FILE *in, ColourFormat format);

// Reads the next row's width bytes into each of three plane lines; the
// padding byte after an odd width is left as it is (no target shows it).
// Returns false when the picture cannot be read further.
bool picture_source_planes(uint8_t *red, uint8_t *green, uint8_t *blue);

// Closes the source opened last, if any.
void picture_source_close();

// Fills the picture fields of a refusal: the width, rows and reason of the
// PNG or netpbm source opened last (0, 0 and null when there was none).
void picture_refusal(PcxRefusal *refusal);

// ---- The target ----------------------------------------------------------------

// Starts the PNG of the target picture's width, rows and colours (its
// colormap for up to 16, its palette for 256) with dots_per_inch for pHYs.
bool png_pair_begin(FILE *out, const PcxPicture *target, float dots_per_inch);
// Writes the next row from the pixel row's low bits.
bool png_pair_pixel_row(const int16_t *row);
// Writes the next row from a byte per pixel.
bool png_pair_byte_row(const uint8_t *row);
// Ends the PNG; false when any row or the end could not be written.
bool png_pair_end();
