// Fuzz target: arbitrary bytes through the PNG reader (libspng and the conversion of its samples), checked as
// colour_reader_fuzz.h says.
#include <cstddef>
#include <cstdint>

#include "colour_reader_fuzz.h"
#include "fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  return colour_reader_fuzz::fuzz_one_input(data, size, ColourFormat::png);
}
