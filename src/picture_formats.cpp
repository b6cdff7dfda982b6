// The picture formats a conversion reads, in the order they are asked which
// of them a source is (picture_io.h): a format known by its first bytes comes
// before PCX, which takes every file that no other format recognises, so that
// refusals of what is not a picture at all stay PCX's. A new reader is one
// more entry here.
#include <cstddef>
#include <cstdint>

#include "picture_io.h"

namespace {

const PictureReader *const picture_readers[] = {&png_picture_reader, &netpbm_picture_reader, &pcx_picture_reader};

}  // namespace

const PictureReader &picture_reader_for(const uint8_t *bytes, size_t size) {
  for (const PictureReader *reader : picture_readers) {
    if (reader->recognises(bytes, size)) {
      return *reader;
    }
  }
  return pcx_picture_reader;
}
