// The example pictures in docs/: each PNG that docs/gallery.txt lists holds,
// pixel for pixel, what its command makes there (a depth map from the
// depth-map tool, a stereogram from the program, in the colours ImageMagick
// shows), and the README shows each picture under that same command. The PNGs
// are compared as ImageMagick decodes them, not byte for byte, so that another
// version of its PNG writer keeps them valid.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures.h"

namespace {

const std::string SOURCE_DIR = PARLAX3D_SOURCE_DIR;

// One line of docs/gallery.txt: the PNG and the command, word by word.
struct GalleryPicture {
  std::string png;
  std::vector<std::string> command;
  std::string name() const { return png.substr(0, png.size() - 4); }
};

std::string text_of(const std::string &path) {
  const Bytes bytes = read_file(path);
  return {bytes.begin(), bytes.end()};
}

std::vector<std::string> words_of(const std::string &line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  std::string word;
  while (in >> word) {
    words.push_back(word);
  }
  return words;
}

std::vector<GalleryPicture> gallery() {
  std::vector<GalleryPicture> pictures;
  std::istringstream in(text_of(SOURCE_DIR + "/docs/gallery.txt"));
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> words = words_of(line);
    if (!words.empty() && words[0][0] != '#') {
      pictures.push_back({words[0], std::vector<std::string>(words.begin() + 1, words.end())});
    }
  }
  return pictures;
}

// ---- The README -------------------------------------------------------------

std::vector<std::string> table_cells(const std::string &row) {
  std::vector<std::string> cells;
  std::istringstream in(row.substr(1));
  std::string cell;
  while (std::getline(in, cell, '|')) {
    cells.push_back(cell);
  }
  return cells;
}

// The picture of docs/ that a table cell shows, or "".
std::string shown_picture(const std::string &cell) {
  const std::string mark = "](docs/";
  const size_t at = cell.find(mark);
  if (at == std::string::npos || cell.find("![") == std::string::npos) {
    return "";
  }
  const size_t start = at + mark.size();
  return cell.substr(start, cell.find(')', start) - start);
}

// Each picture of docs/ that a README table shows, with the cell just above
// it in its column (the rule line between header and rows skipped).
std::multimap<std::string, std::string> readme_pictures() {
  std::multimap<std::string, std::string> shown;
  std::istringstream in(text_of(SOURCE_DIR + "/README.md"));
  std::vector<std::string> above;
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind('|', 0) != 0) {
      above.clear();
      continue;
    }
    if (line.find("---") != std::string::npos) {
      continue;
    }
    const std::vector<std::string> cells = table_cells(line);
    for (size_t column = 0; column < cells.size(); ++column) {
      const std::string picture = shown_picture(cells[column]);
      if (!picture.empty()) {
        shown.emplace(picture, column < above.size() ? above[column] : "");
      }
    }
    above = cells;
  }
  return shown;
}

TEST(Gallery, ReadmeShowsEachPictureUnderItsCommand) {
  const std::vector<GalleryPicture> pictures = gallery();
  ASSERT_GE(pictures.size(), 6U);
  const std::multimap<std::string, std::string> shown = readme_pictures();
  std::map<std::string, std::string> commands;
  for (const GalleryPicture &picture : pictures) {
    commands[picture.png] = std::string(1, '`').append(joined(picture.command)).append(1, '`');
    EXPECT_GE(shown.count(picture.png), 1U) << "the README does not show docs/" << picture.png;
  }
  for (const auto &[png, cell] : shown) {
    ASSERT_EQ(commands.count(png), 1U) << "the README shows docs/" << png << ", which docs/gallery.txt lacks";
    EXPECT_NE(cell.find(commands[png]), std::string::npos)
        << "above docs/" << png << " the README has '" << cell << "', not " << commands[png];
  }
}

// ---- The pictures -----------------------------------------------------------

// A binary PGM (P5) or PPM (P6) of maxval 255, one or three bytes a pixel;
// all fields 0 for a file that is none.
struct Pnm {
  int width = 0;
  int height = 0;
  int channels = 0;
  Bytes samples;
};

Pnm read_pnm(const Bytes &file) {
  Pnm pnm;
  char magic[3] = {};
  int maxval = 0;
  int header_end = 0;
  const std::string text(file.begin(), file.end());
  if (sscanf(text.c_str(), "%2s %d %d %d%n", magic, &pnm.width, &pnm.height, &maxval, &header_end) != 4 ||
      maxval != 255 || (std::string(magic) != "P5" && std::string(magic) != "P6")) {
    return {};
  }
  pnm.channels = std::string(magic) == "P5" ? 1 : 3;
  const size_t start = static_cast<size_t>(header_end) + 1;
  if (start + static_cast<size_t>(pnm.width) * static_cast<size_t>(pnm.height) * pnm.channels != file.size()) {
    return {};
  }
  pnm.samples.assign(file.begin() + static_cast<std::ptrdiff_t>(start), file.end());
  return pnm;
}

// True when `convert` on the PATH is ImageMagick's.
bool have_imagemagick(const std::string &dir) {
  return run_program(dir, {"convert", "-version"}).output.find("ImageMagick") != std::string::npos;
}

class GalleryFiles : public ::testing::Test {
 protected:
  std::string dir = make_temp_dir();

  std::string path(const std::string &name) const { return dir + "/" + name; }

  // Runs convert with the arguments in the scratch folder.
  void convert(const std::vector<std::string> &arguments) {
    std::vector<std::string> argv = {"convert"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    ASSERT_EQ(run_program(dir, argv).status, 0) << joined(argv);
  }

  // The pixels of a PNG of docs/ as red, green, blue triples.
  Pnm decoded(const std::string &png) {
    const std::string ppm = png + ".ppm";
    convert({SOURCE_DIR + "/docs/" + png, "-depth", "8", "ppm:" + ppm});
    return read_pnm(read_file(path(ppm)));
  }
};

std::string size_of(const Pnm &pnm) { return std::to_string(pnm.width) + "x" + std::to_string(pnm.height); }

// The colour of each pixel of a stereogram as red, green, blue triples, as its
// palette or colormap gives it. ImageMagick shows a one-bit picture in one
// plane in a black and white of its own, whatever its colormap holds: there
// the pixels of the first pixel's value take the colour shown first, black
// or white, and those of the other value the other one.
Bytes stereogram_colours(const Picture &pic, const Pnm &shown) {
  const bool own_black_white = pic.header.size() > 65 && pic.header[3] == 1 && pic.header[65] == 1;
  const bool first_white = !shown.samples.empty() && shown.samples[0] == 255;
  Bytes rgb;
  for (const int v : pic.pixels) {
    Rgb c{};
    if (own_black_white) {
      const bool white = (v == pic.pixels[0]) == first_white;
      c = white ? Rgb{255, 255, 255} : Rgb{0, 0, 0};
    } else {
      c = pic.palette.empty() ? colour_at(pic.colormap, v) : colour_at(pic.palette, v);
    }
    rgb.insert(rgb.end(), {static_cast<uint8_t>(c.r), static_cast<uint8_t>(c.g), static_cast<uint8_t>(c.b)});
  }
  return rgb;
}

Bytes grey_as_rgb(const Bytes &grey) {
  Bytes rgb;
  for (const uint8_t g : grey) {
    rgb.insert(rgb.end(), {g, g, g});
  }
  return rgb;
}

// The commands in their order in one folder, as docs/make_pictures.sh runs
// them: each depth map's PCX is made from its PNG in docs/, as the README's
// `convert depth.png depth.pcx` makes it.
TEST_F(GalleryFiles, EachPictureIsWhatItsCommandMakes) {
  if (!have_imagemagick(dir)) {
    GTEST_SKIP() << "needs ImageMagick's convert (Debian package imagemagick)";
  }
  // The pattern tile of the -pat= example, beside the depth maps.
  write_file(path("tile.pcx"), read_file(SOURCE_DIR + "/docs/tile.pcx"));
  for (const GalleryPicture &picture : gallery()) {
    SCOPED_TRACE("docs/" + picture.png + ": " + joined(picture.command));
    ASSERT_FALSE(picture.command.empty());
    const std::vector<std::string> arguments(picture.command.begin() + 1, picture.command.end());
    const Pnm shown = decoded(picture.png);
    ASSERT_EQ(shown.channels, 3);
    ASSERT_GT(shown.width, 0);
    Pnm made;
    Bytes want;
    if (picture.command[0] == "make_depth_map") {
      std::vector<std::string> argv = build_command(MAKE_DEPTH_MAP);
      argv.insert(argv.end(), arguments.begin(), arguments.end());
      ASSERT_EQ(run_program(dir, argv).status, 0);
      made = read_pnm(read_file(path(picture.name() + ".pgm")));
      ASSERT_EQ(made.channels, 1);
      want = grey_as_rgb(made.samples);
      convert({SOURCE_DIR + "/docs/" + picture.png, picture.name() + ".pcx"});
    } else {
      ASSERT_EQ(picture.command[0], "Parlax3d");
      ASSERT_EQ(run_parlax(dir, arguments).status, 0);
      ASSERT_TRUE(file_exists(path(picture.name() + ".pcx"))) << "the command writes no " << picture.name() << ".pcx";
      const Picture pic = read_pcx(read_file(path(picture.name() + ".pcx")));
      made.width = pic.width;
      made.height = pic.height;
      want = stereogram_colours(pic, shown);
    }
    ASSERT_EQ(size_of(shown), size_of(made));
    const long at = first_difference(shown.samples, want);
    EXPECT_EQ(at, -1) << "pixel (" << at / 3 % made.width << ", " << at / 3 / made.width << ") differs";
  }
}

}  // namespace
