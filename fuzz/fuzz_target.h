// The entry point that every fuzz target defines and that libFuzzer, or the
// replay main of the tests, calls with each input.
#pragma once

#include <cstddef>
#include <cstdint>

// Runs the target on the size bytes of data; returns 0.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
