// What the tests of symmetric linking check on whole pictures: the links a
// plain reference finds for a depth map, whether the stereogram holds them,
// and how much of a near object's texture echoes into the background.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fixtures.h"
#include "reference.h"

// The depth map f of this size, as the pixels of a picture.
Picture depth_map(int width, int height, int (*f)(int, int));
// The separations of one row of a grey-ramp source, as the reference derives them.
std::vector<int16_t> separations_of(const reference::Stereogram &stereogram, const Picture &depth, int y);
// The reference's synthesis of a grey-ramp source of the depth map's size.
reference::Stereogram grey_stereogram(const reference::Settings &settings, const Picture &depth);
// The first link of the depth map whose two pixels differ in the stereogram,
// as "row y, x x: left l, right r"; empty when every link holds.
std::string first_broken_link(const Picture &depth, const Picture &stereo, const reference::Settings &settings);
// The share of background pixels (far depth, more than a far separation
// from any nearer column) that start a repeat of the near separation over the
// next 8 pixels: a near object's texture echoed into the background.
double echo_share(const Picture &depth, const Picture &stereo, const reference::Settings &settings);

// Two white boxes on black over a grey ramp, for 640 x 60 maps: near edges at
// both separations' distance from the far background, on both row parities.
int two_boxes(int x, int y);

// Whole conversions by the program, in a directory of its own.
class ConversionInDirectory : public ::testing::Test {
 protected:
  std::string dir = make_temp_dir();

  // Returns the path of name in the directory.
  std::string path(const std::string &name) const { return dir + "/" + name; }
  // Converts the source with the options to out.pcx, expecting status 0,
  // and returns the target's bytes.
  Bytes convert(const std::string &source, const std::vector<std::string> &options);
};
