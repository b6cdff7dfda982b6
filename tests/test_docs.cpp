// The documentation's numbers: the tables of separations in the README and in
// the manual page hold what the program computes, for each width and -delta,
// and for each device with and without -dpi=; and the README's first recipe
// makes a picture for the screen without a warning.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "3D_PCX.h"
#include "PARLAX3D.h"
#include "fixtures.h"
#include "png_fixtures.h"

namespace {

using Row = std::vector<std::string>;

struct Table {
  Row header;
  std::vector<Row> rows;
};

std::string text_of(const std::string &name) {
  const Bytes bytes = read_file(std::string(PARLAX3D_SOURCE_DIR) + "/" + name);
  return std::string(bytes.begin(), bytes.end());
}

Row split(const std::string &line, char separator) {
  Row cells;
  std::stringstream in(line);
  std::string cell;
  while (std::getline(in, cell, separator)) {
    const size_t first = cell.find_first_not_of(' ');
    const size_t last = cell.find_last_not_of(' ');
    cells.push_back(first == std::string::npos ? "" : cell.substr(first, last - first + 1));
  }
  return cells;
}

std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    lines.push_back(line);
  }
  return lines;
}

// The markdown table whose header begins with the text given.
Table readme_table(const std::string &text, const std::string &header = "| width |") {
  Table table;
  bool inside = false;
  for (const std::string &line : lines_of(text)) {
    if (!inside && line.rfind(header, 0) == 0) {
      inside = true;
      table.header = split(line.substr(1), '|');
    } else if (inside && line.rfind("|", 0) != 0) {
      break;
    } else if (inside && line.find("---") == std::string::npos) {
      table.rows.push_back(split(line.substr(1), '|'));
    }
  }
  return table;
}

// The text with each roff minus sign \- as the "-" it prints.
std::string unescape_roff(const std::string &text) {
  std::string plain;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '-') {
      ++i;
    }
    plain += text[i];
  }
  return plain;
}

// The first tbl table after the line section (or the start): after ".TS" its
// options and format lines, header lines whose cells are joined, then the
// rows up to ".TE".
Table manual_table(const std::string &text, const std::string &section = "", size_t header_lines = 2) {
  Table table;
  const std::vector<std::string> lines = lines_of(unescape_roff(text));
  size_t at = 0;
  while (!section.empty() && at < lines.size() && lines[at] != section) {
    ++at;
  }
  while (at < lines.size() && lines[at] != ".TS") {
    ++at;
  }
  at += 3;
  if (at + header_lines > lines.size()) {
    return table;
  }
  table.header = split(lines[at], '@');
  for (size_t more_at = at + 1; more_at < at + header_lines; ++more_at) {
    const Row more = split(lines[more_at], '@');
    for (size_t i = 0; i < table.header.size() && i < more.size(); ++i) {
      table.header[i] += " " + more[i];
    }
  }
  for (at += header_lines; at < lines.size() && lines[at] != ".TE"; ++at) {
    table.rows.push_back(split(lines[at], '@'));
  }
  return table;
}

struct Separations {
  int brightest, black;
};

// Separations of the brightest colour and of black for a picture of this
// width, from the program's own depth scale, at a dpi when it is above 0.
Separations program_separations(int width, float min, float max, float dots_per_inch = 0) {
  static uint8_t black_and_white[6] = {0, 0, 0, 255, 255, 255};
  parlax3d_reset();
  pcx_x = static_cast<int16_t>(width - 1);
  pcx_y = 1;
  pcxCol = 2;
  pcx_palette = black_and_white;
  mindelta = min;
  maxdelta = max;
  dpi = dots_per_inch;
  testing::internal::CaptureStdout();
  EXPECT_EQ(three_dim_init(), THREE_DIM_READY) << width << " " << min << "," << max << " at " << dots_per_inch;
  testing::internal::GetCapturedStdout();
  return {distance_list[1], distance_list[0]};
}

std::string centimetres_at_96_dpi(int pixels) {
  char text[32];
  snprintf(text, sizeof text, "%.1f cm", pixels / 96.0 * 2.54);
  return text;
}

void expect_program_separations(const Table &table, const std::string &document) {
  const std::regex delta_setting("-delta=([0-9.]+),([0-9.]+)");
  const std::regex pair("([0-9]+) / ([0-9]+)");
  int delta_columns = 0;
  int dpi_columns = 0;
  for (const std::string &name : table.header) {
    delta_columns += std::regex_search(name, delta_setting) ? 1 : 0;
    dpi_columns += name.find("96 dpi") != std::string::npos ? 1 : 0;
  }
  EXPECT_GE(delta_columns, 4) << document;
  EXPECT_EQ(dpi_columns, 1) << document;
  ASSERT_GE(table.rows.size(), 5U) << document;
  for (const Row &row : table.rows) {
    ASSERT_EQ(row.size(), table.header.size()) << document << ": " << row.at(0);
    const int width = std::stoi(row[0]);
    const Separations defaults = program_separations(width, 10.0F, 15.0F);
    for (size_t column = 1; column < row.size(); ++column) {
      const std::string label = document + ", width " + row[0] + ", " + table.header[column];
      std::smatch setting;
      if (std::regex_search(table.header[column], setting, delta_setting)) {
        const Separations want = program_separations(width, std::stof(setting[1].str()), std::stof(setting[2].str()));
        std::smatch got;
        ASSERT_TRUE(std::regex_match(row[column], got, pair)) << label << ": '" << row[column] << "'";
        EXPECT_EQ(std::stoi(got[1].str()), want.brightest) << label;
        EXPECT_EQ(std::stoi(got[2].str()), want.black) << label;
      } else if (table.header[column].find("96 dpi") != std::string::npos) {
        EXPECT_EQ(row[column], centimetres_at_96_dpi(defaults.black)) << label;
      }
    }
  }
}

// One device's separations in a sizing table, with or without -dpi=: near /
// far in pixels, in inches at the device's dpi, and whether they fuse (the
// far separation below the eyes' 2.5 inches, the picture two of them wide).
void expect_device_cells(const std::string &label, const Row &row, size_t width_at, size_t dpi_at, bool at_dpi,
                         size_t pixels_at) {
  constexpr double eye_inches = 2.5;
  const int width = std::stoi(row.at(width_at));
  const int dots_per_inch = std::stoi(row.at(dpi_at));
  const Separations got = program_separations(width, 10.0F, 15.0F, at_dpi ? static_cast<float>(dots_per_inch) : 0);
  const int near = std::min(got.brightest, got.black);
  const int far = std::max(got.brightest, got.black);
  char inches[64];
  snprintf(inches, sizeof inches, "%.2f / %.2f", near / static_cast<double>(dots_per_inch),
           far / static_cast<double>(dots_per_inch));
  const bool fuses = far / static_cast<double>(dots_per_inch) < eye_inches && width >= 2 * far;
  EXPECT_EQ(row.at(pixels_at), std::to_string(near) + " / " + std::to_string(far)) << label << ", pixels";
  EXPECT_EQ(row.at(pixels_at + 1), inches) << label << ", inches";
  EXPECT_EQ(row.at(pixels_at + 2), fuses ? "yes" : "no") << label << ", fuses";
}

// README: a row per device, the default's three cells, then those of -dpi=.
void expect_readme_sizing(const Table &table) {
  const Row header = {"screen or print",
                      "width",
                      "dpi",
                      "default, near / far px",
                      "default, near / far in",
                      "default, fuses",
                      "`-dpi=`, near / far px",
                      "`-dpi=`, near / far in",
                      "`-dpi=`, fuses"};
  EXPECT_EQ(table.header, header);
  ASSERT_GE(table.rows.size(), 8U);
  for (const Row &row : table.rows) {
    ASSERT_EQ(row.size(), header.size()) << row.at(0);
    expect_device_cells("README.md, " + row[0], row, 1, 2, false, 3);
    expect_device_cells("README.md, " + row[0] + ", -dpi=" + row[2], row, 1, 2, true, 6);
  }
}

// Manual page: a row for the default and one for -dpi= of each device.
void expect_manual_sizing(const Table &table) {
  const Row header = {"device", "width", "dpi", "options", "pixels", "inches", "fuses"};
  EXPECT_EQ(table.header, header);
  ASSERT_GE(table.rows.size(), 16U);
  for (const Row &row : table.rows) {
    ASSERT_EQ(row.size(), header.size()) << row.at(1);
    const std::string label = "docs/Parlax3d.1, width " + row[1] + ", " + row[3];
    const bool at_dpi = row[3] != "default";
    if (at_dpi) {
      EXPECT_EQ(row[3], "-dpi=" + row[2]) << label;
    }
    expect_device_cells(label, row, 1, 2, at_dpi, 4);
  }
}

TEST(Documentation, SizingTablesHoldTheProgramsNumbers) {
  expect_readme_sizing(readme_table(text_of("README.md"), "| screen or print |"));
  expect_manual_sizing(manual_table(text_of("docs/Parlax3d.1"), ".SH SIZING", 1));
  parlax3d_reset();
}

TEST(Documentation, SeparationTablesHoldTheProgramsNumbers) {
  expect_program_separations(readme_table(text_of("README.md")), "README.md");
  expect_program_separations(manual_table(text_of("docs/Parlax3d.1")), "docs/Parlax3d.1");
  parlax3d_reset();
}

// The README's animation recipe, run on its first three frames: each frame's
// stereogram keeps the rows above and below the ball's of the frame before,
// and the frames make a GIF.
TEST(Documentation, AnimationRecipe) {
  const std::string dir = make_temp_dir();
  if (run_program(dir, {"convert", "-version"}).output.find("ImageMagick") == std::string::npos) {
    GTEST_SKIP() << "needs ImageMagick's convert (Debian package imagemagick)";
  }
  const std::string readme = text_of("README.md");
  const size_t section = readme.find("\n## Animations\n");
  ASSERT_NE(section, std::string::npos);
  const size_t start = readme.find("```sh\n", section);
  ASSERT_NE(start, std::string::npos);
  const size_t end = readme.find("```", start + 6);
  std::string recipe = readme.substr(start + 6, end - start - 6);
  const std::string frames = "seq -w 0 23";
  const size_t at = recipe.find(frames);
  ASSERT_NE(at, std::string::npos) << recipe;
  recipe.replace(at, frames.size(), "seq -w 0 2");
  const RunResult run =
      run_program(dir, {"bash", "-euc", "PATH='" + std::string(PARLAX3D_COMMAND_DIR) + "':\"$PATH\"\n" + recipe});
  ASSERT_EQ(run.status, 0) << run.output;
  ASSERT_TRUE(file_exists(dir + "/anim.gif"));
  // The ball of radius 30 around row 100 covers rows 70 to 130.
  const IndexedPng first = read_indexed_png(read_file(dir + "/s0.png"));
  const IndexedPng second = read_indexed_png(read_file(dir + "/s1.png"));
  ASSERT_EQ(first.width, 320);
  ASSERT_EQ(second.height, 200);
  for (int y = 0; y < 200; ++y) {
    const auto row = [y](const IndexedPng &p) {
      return std::vector<int>(p.pixels.begin() + y * p.width, p.pixels.begin() + (y + 1) * p.width);
    };
    if (y < 69 || y > 131) {
      EXPECT_EQ(row(first), row(second)) << "row " << y;
    } else if (y > 75 && y < 125) {
      EXPECT_NE(row(first), row(second)) << "row " << y;
    }
  }
}

// The lines of the first sh block after the heading.
std::vector<std::string> first_shell_block(const std::string &text, const std::string &heading) {
  std::vector<std::string> block;
  bool after_heading = false;
  bool inside = false;
  for (const std::string &line : lines_of(text)) {
    if (line == heading) {
      after_heading = true;
    } else if (after_heading && !inside && line == "```sh") {
      inside = true;
    } else if (inside && line == "```") {
      break;
    } else if (inside) {
      block.push_back(line);
    }
  }
  return block;
}

// The first recipe, run as written on the 1920 x 1080 example map with the
// program first on the PATH: each line succeeds without a warning, the
// stereogram is sized for the 96-dpi screen, and its PNG says 96 dpi.
TEST(Documentation, FirstRecipeMakesAPictureForTheScreen) {
  const std::string dir = make_temp_dir();
  if (run_program(dir, {"/bin/sh", "-c", "command -v convert"}).status != 0) {
    GTEST_SKIP() << "needs ImageMagick's convert (Debian package imagemagick)";
  }
  const std::vector<std::string> recipe =
      first_shell_block(text_of("README.md"), "## From a depth map to a picture you can see");
  ASSERT_FALSE(recipe.empty());
  write_file(dir + "/depth.png", read_file(std::string(PARLAX3D_SOURCE_DIR) + "/docs/depth-1920.png"));
  const std::string errors = dir + "/errors";
  std::string output;
  for (const std::string &line : recipe) {
    const std::string command = "PATH='" + std::string(PARLAX3D_COMMAND_DIR) + "':\"$PATH\"; " + line;
    const RunResult run = run_program(dir, {"/bin/sh", "-c", command}, [errors] {
      const int fd = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(fd, STDERR_FILENO);
    });
    const Bytes said = read_file(errors);
    EXPECT_EQ(run.status, 0) << line;
    EXPECT_EQ(std::string(said.begin(), said.end()), "") << line;
    output += run.output;
  }
  EXPECT_NE(output.find("Separations at 96 dpi: far 120, near 80 pixels"), std::string::npos) << output;
  ASSERT_TRUE(file_exists(dir + "/depth3d.png"));
  EXPECT_NEAR(png_dots_per_inch(read_file(dir + "/depth3d.png")), 96.0, 0.05);
}

}  // namespace
