// Writes the fuzzers' seed corpus: small PCX pictures of every layout the
// codec reads, and for the conversion target the same kind of pictures
// followed by an option selector. Usage: make_corpus <corpus directory>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "convert_options.h"
#include "fixtures.h"

namespace {

// The name becomes a file name in write_seeds. It is a bare pointer that is not copied, which
// suits the string literals used here; a name built at run time would have to outlive its seed.
struct Seed {
  const char *name;
  Bytes bytes;
};

// Fills the layout with a fixed pattern, so the same header gives the same seed on each run.
Bytes picture(const FixtureHeader &h) {
  const bool packed = h.planes == 1 && (h.bits_per_pixel == 2 || h.bits_per_pixel == 4);
  // The highest value a pixel can hold: 255 at 8 bits, else all bits set of either the packed
  // pixel or the planes. Packed 2-bit pixels reach (1 << 2) - 1 = 3, packed 4-bit ones 15, and
  // three one-bit planes 7.
  const int highest = h.bits_per_pixel == 8 ? 255 : (1 << (packed ? h.bits_per_pixel : h.planes)) - 1;
  std::vector<int> pixels;
  // One value per pixel, even where an 8-bit layout has three or four planes.
  for (int i = 0; i < h.width * h.height; ++i) {
    // The number of colours is a power of two and 37 is odd, so each value comes up once before
    // the pattern repeats. With 16 colours it goes 0, 5, 10, 15, 4 and so on; with 256 it goes 0,
    // 37, 74 and wraps from 222 to 3.
    pixels.push_back((i * 37) % (highest + 1));
  }
  return make_pcx(h, pixels, grey_ramp());
}

// A header followed by hand-made scan-line bytes.
Bytes scan_lines(const FixtureHeader &h, const Bytes &rows, bool trailer) {
  // These bytes bypass the pixel pattern of picture, so a seed can hold runs that a row-by-row
  // writer would not make. Without a trailer nothing follows the rows, which lets a file end right
  // on a count byte.
  const Bytes file = header_and_lines(h, rows);
  return trailer ? with_trailer(file, grey_ramp()) : file;
}

// The header with plain scan lines (encoding 0).
FixtureHeader plain(FixtureHeader h) {
  // h is a copy, so the caller's header keeps its encoding.
  h.encoding = 0;
  return h;
}

std::vector<Seed> codec_seeds() {
  FixtureHeader shifted = layout(8, 1, 4, 2);
  shifted.xmin = 2;
  FixtureHeader padded = layout(1, 2, 9, 2);
  // Nine one-bit pixels need 2 bytes, so a line of 4 leaves 2 bytes of padding in each plane.
  padded.bytes_per_line = 4;
  FixtureHeader empty = layout(8, 1, 8, 1);
  empty.ymin = 3;
  // A height of -1 gives a window without rows, so this seed is built below from a header and a
  // palette alone, with no line bytes between them.
  empty.height = -1;
  // In the hand-made rows a byte with its top two bits set is a count in the low six bits, and the
  // next byte is the value. In run-across-rows, 0xC5 0x07 is five sevens: the rows become 1 2 7 7
  // and 7 7 7 9. In run-across-planes, 24 one-bit pixels take 3 bytes, so the run of five goes on
  // into the second plane. In empty-runs, 0xC0 counts zero and its value byte adds nothing,
  // leaving 1 2 2 2.
  return {
      {"bytewise-8x1", picture(layout(8, 1, 8, 1))},
      {"planes-1", picture(layout(1, 1, 8, 2))},
      {"planes-2", picture(layout(1, 2, 8, 2))},
      {"planes-3", picture(layout(1, 3, 10, 2))},
      {"planes-4", picture(layout(1, 4, 12, 2))},
      {"run-across-rows", scan_lines(layout(8, 1, 4, 2), {0x01, 0x02, 0xC5, 0x07, 0x09}, true)},
      {"run-across-planes", scan_lines(layout(1, 2, 24, 1), {0xC5, 0x07, 0x42}, false)},
      {"empty-runs", scan_lines(layout(8, 1, 4, 1), {0xC0, 0x11, 0x01, 0xC3, 0x02, 0xC0, 0x33}, true)},
      {"xmin-2", picture(shifted)},
      {"padded-lines", picture(padded)},
      {"no-rows", with_trailer(make_header(empty), grey_ramp())},
      {"truncated", cut(picture(layout(8, 1, 8, 4)), 128 + 12)},
      {"count-byte-at-end", scan_lines(layout(1, 1, 8, 1), {0xC4}, false)},
      {"header-only", make_header(layout(1, 4, 8, 1))},
      {"24-bit", scan_lines(layout(8, 3, 2, 1), {1, 2, 3, 4, 5, 6}, false)},
      {"32-bit", scan_lines(layout(8, 4, 2, 1), {1, 2, 3, 4, 5, 6, 0xC1, 0xFF}, false)},
      {"packed-2", picture(layout(2, 1, 9, 2))},
      {"packed-4", picture(layout(4, 1, 7, 2))},
      {"plain-bytewise", picture(plain(layout(8, 1, 8, 2)))},
      {"plain-planes-3", picture(plain(layout(1, 3, 10, 2)))},
      {"plain-truncated", cut(picture(plain(layout(8, 1, 8, 4))), 128 + 12)},
  };
}

// What the target name is before the run, and what another program does
// during it: fuzz_convert's layouts from bit 2 of the selector's last byte on,
// and its events from bit 5 on.
enum class TargetLayout { none, file, hard_linked, symlink, dangling };
// The values are stored as numbers, so their order has to match Event in fuzz_convert.cpp. Eight
// events fill the three bits above bit 4; a ninth would not fit into the byte.
enum class RunEvent {
  none,
  saved_after_test,
  saved_before,
  removed,
  link_planted,
  link_to_source,
  directory,
  lock_held
};

// The selector goes behind the picture because the fuzz target takes its input apart from the end.
// The file comes in by value, so one base picture can serve many seeds.
Bytes with_options(Bytes file, const std::vector<std::string> &chosen, TargetLayout target = TargetLayout::none,
                   RunEvent event = RunEvent::none) {
  for (const std::string &option : chosen) {
    for (size_t i = 0; i < sizeof convert_options / sizeof convert_options[0]; ++i) {
      // The byte stored is the position in convert_options, so reordering that table changes what
      // seed files already written mean, and the corpus has to be made again.
      if (option == convert_options[i]) {
        file.push_back(static_cast<uint8_t>(i));
      }
    }
  }
  // For "-16" on a hard-linked target with the lock held, the index byte is 2 and this last byte
  // is 1 | 2 << 2 | 7 << 5 = 233.
  file.push_back(
      static_cast<uint8_t>(chosen.size() | (static_cast<size_t>(target) << 2) | (static_cast<size_t>(event) << 5)));
  return file;
}

// The source pictures all measure 24 x 3, so the seeds differ only in layout, encoding, options
// and what happens to the target.
std::vector<Seed> convert_seeds() {
  // 24 pixels give the default separations of 3 and 2 pixels.
  const Bytes grey = picture(layout(8, 1, 24, 3));
  const Bytes planar = picture(layout(1, 4, 24, 3));
  const Bytes rgb = picture(layout(8, 3, 24, 3));
  const Bytes rgba = picture(layout(8, 4, 24, 3));
  const Bytes packed = picture(layout(2, 1, 24, 3));
  const Bytes plain_grey = picture(plain(layout(8, 1, 24, 3)));
  return {
      {"default", with_options(grey, {})},
      {"sixteen", with_options(grey, {"-16"})},
      {"mono", with_options(grey, {"-mono"})},
      {"four-random-grey", with_options(grey, {"-4", "-random", "-grey"})},
      {"reduce-two", with_options(grey, {"-reduce", "-2"})},
      {"ebene", with_options(grey, {"-ebene"})},
      {"nocompress-wide", with_options(grey, {"-nocompress", "-delta=5,20"})},
      {"delta-zero", with_options(grey, {"-delta=0"})},
      {"planar", with_options(planar, {"-red"})},
      {"planar-overlap", with_options(planar, {"-overlap=0", "-rainbow"})},
      {"planar-reduce", with_options(planar, {"-reduce", "-4"})},
      {"rgb", with_options(rgb, {"-grey"})},
      {"rgb-reduce", with_options(rgb, {"-reduce", "-16"})},
      {"dpi-guide", with_options(grey, {"-dpi=96", "-guide"})},
      {"sym-dpi-guide", with_options(planar, {"-sym", "-dpi=300", "-guide=1"})},
      {"rgba", with_options(rgba, {"-4"})},
      {"packed", with_options(packed, {"-mono"})},
      {"packed-reduce", with_options(packed, {"-reduce"})},
      {"plain", with_options(plain_grey, {})},
      {"plain-reduce", with_options(plain_grey, {"-reduce", "-2"})},
      // The fixtures' colormap is all 0: a two-colour source without colours.
      {"two-colours-blank", with_options(picture(layout(1, 1, 24, 3)), {})},
      // Targets that exist before the run: replaced, copied into in place,
      // reached through links; one refused run beside them.
      {"target-file", with_options(grey, {}, TargetLayout::file)},
      {"target-hard-linked", with_options(grey, {"-16"}, TargetLayout::hard_linked)},
      {"target-hard-linked-refused", with_options(grey, {"-overlap=0"}, TargetLayout::hard_linked)},
      {"target-symlink", with_options(planar, {"-sym"}, TargetLayout::symlink)},
      {"target-dangling-symlink", with_options(grey, {"-reduce"}, TargetLayout::dangling)},
      // Another program changes the target name during the run, or holds
      // its lock.
      {"race-saved-after-the-test-open", with_options(grey, {}, TargetLayout::file, RunEvent::saved_after_test)},
      {"race-saved-over-a-hard-link", with_options(grey, {}, TargetLayout::hard_linked, RunEvent::saved_before)},
      {"race-hard-link-removed", with_options(grey, {}, TargetLayout::hard_linked, RunEvent::removed)},
      {"race-link-planted", with_options(grey, {}, TargetLayout::none, RunEvent::link_planted)},
      {"race-hard-link-swapped-for-a-link", with_options(grey, {}, TargetLayout::hard_linked, RunEvent::link_planted)},
      {"race-symlink-swapped", with_options(grey, {}, TargetLayout::symlink, RunEvent::link_planted)},
      {"race-leads-to-the-source", with_options(grey, {}, TargetLayout::file, RunEvent::link_to_source)},
      {"race-hard-link-made-a-directory", with_options(grey, {}, TargetLayout::hard_linked, RunEvent::directory)},
      {"race-lock-held", with_options(grey, {"-16"}, TargetLayout::hard_linked, RunEvent::lock_held)},
      {"sym-steady-sub", with_options(grey, {"-sym", "-steady", "-seed=-1", "-sub=4"})},
      {"sym-sub-planar", with_options(planar, {"-sym", "-SUB=8", "-16"})},
      {"pattern-self", with_options(grey, {"-pat=@source"})},
      {"pattern-rgb-sym", with_options(rgb, {"-sym", "-pat=@source"})},
      {"pattern-planar-guide", with_options(planar, {"-pat=@source", "-guide"})},
      {"pattern-half-steady", with_options(grey, {"-sym", "-steady", "-pat=@half"})},
      {"dots", with_options(grey, {"-dot=2"})},
      {"dots-sym", with_options(planar, {"-sym", "-DOT=3"})},
  };
}

// Seed names must differ within a list, since each one names a file in dir. Nothing is removed
// first, so files of seeds since renamed stay in the corpus.
void write_seeds(const std::string &dir, const std::vector<Seed> &seeds) {
  // Makes missing parent directories too and accepts one that already exists; a failure throws, as
  // no error code is passed.
  std::filesystem::create_directories(dir);
  for (const Seed &seed : seeds) {
    write_file(dir + "/" + seed.name, seed.bytes);
  }
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "Usage: make_corpus <corpus directory>\n");
    return 2;
  }
  const std::string corpus = argv[1];
  // The two sets stay apart because their formats differ: the conversion target would take the
  // last byte of a plain codec seed for a selector.
  write_seeds(corpus + "/codec", codec_seeds());
  write_seeds(corpus + "/convert", convert_seeds());
  return 0;
}
