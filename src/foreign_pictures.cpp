// What a source that is no PCX picture looks like, from the signatures of the
// picture formats users most often rename or mistake for PCX, and the
// message that shows how ImageMagick's convert makes a PCX picture of it.

#include "foreign_pictures.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace {

struct Signature {
  ForeignPicture picture;
  const char *bytes;
  size_t size;
};

constexpr char JPEG_BYTES[] = "\xFF\xD8\xFF";
constexpr char GIF87_BYTES[] = "GIF87a";
constexpr char GIF89_BYTES[] = "GIF89a";
constexpr char TIFF_INTEL_BYTES[] = "II*\0";
constexpr char TIFF_MOTOROLA_BYTES[] = "MM\0*";

constexpr Signature SIGNATURES[] = {
    {{"JPEG", ".jpg"}, JPEG_BYTES, sizeof JPEG_BYTES - 1},
    {{"GIF", ".gif"}, GIF87_BYTES, sizeof GIF87_BYTES - 1},
    {{"GIF", ".gif"}, GIF89_BYTES, sizeof GIF89_BYTES - 1},
    {{"TIFF", ".tif"}, TIFF_INTEL_BYTES, sizeof TIFF_INTEL_BYTES - 1},
    {{"TIFF", ".tif"}, TIFF_MOTOROLA_BYTES, sizeof TIFF_MOTOROLA_BYTES - 1},
};

constexpr ForeignPicture BMP = {"BMP", ".bmp"};
constexpr ForeignPicture PNM = {"PNM", ".pnm"};

// "BM", then at offset 14 the size of one of the BMP info headers.
bool is_bmp(const uint8_t *bytes, size_t size) {
  constexpr size_t info_size_at = 14;
  constexpr uint32_t info_sizes[] = {12, 40, 52, 56, 64, 108, 124};
  if (size < info_size_at + 4 || bytes[0] != 'B' || bytes[1] != 'M') {
    return false;
  }
  const uint32_t info = bytes[info_size_at] | (uint32_t{bytes[info_size_at + 1]} << 8) |
                        (uint32_t{bytes[info_size_at + 2]} << 16) | (uint32_t{bytes[info_size_at + 3]} << 24);
  return std::find(std::begin(info_sizes), std::end(info_sizes), info) != std::end(info_sizes);
}

// "P1" to "P4" (bitmap, grey map and pixmap in text, bitmap in binary), then
// white space; the binary grey maps, pixmaps and PAM pictures are read as
// they are.
bool is_pnm(const uint8_t *bytes, size_t size) {
  return size >= 3 && bytes[0] == 'P' && bytes[1] >= '1' && bytes[1] <= '4' && strchr(" \t\r\n", bytes[2]) != nullptr &&
         bytes[2] != '\0';
}

// Characters that a shell takes as part of a word as they stand.
bool is_plain_word(const std::string &word) {
  constexpr char plain[] = "+,-./:=@_%";
  for (const char c : word) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum && strchr(plain, c) == nullptr) {
      return false;
    }
  }
  return !word.empty();
}

}  // namespace

// The name as a shell word that stands for it whatever it holds: as it is
// when it is plain, else in single quotes, each quote in it closed, escaped
// and reopened. A name copied from the message runs no command of its own.
std::string shell_word(const std::string &name) {
  if (is_plain_word(name)) {
    return name;
  }
  std::string word = "'";
  for (const char c : name) {
    word += c == '\'' ? std::string("'\\''") : std::string(1, c);
  }
  return word + "'";
}

const ForeignPicture *foreign_picture(const uint8_t *bytes, size_t size) {
  for (const Signature &signature : SIGNATURES) {
    if (size >= signature.size && memcmp(bytes, signature.bytes, signature.size) == 0) {
      return &signature.picture;
    }
  }
  if (is_bmp(bytes, size)) {
    return &BMP;
  }
  return is_pnm(bytes, size) ? &PNM : nullptr;
}

bool is_foreign_file(int16_t refusal, const PcxHeader *header) {
  const bool header_refused = refusal >= PCX_BAD_PLANES && refusal <= PCX_NO_TRAILER;
  return header_refused && header->manufacturer != PCX_MANUFACTURER;
}

std::string foreign_file_message(const PcxHeader *header, const std::string &source) {
  uint8_t bytes[PCX_HEADER_SIZE];
  pcx_encode_header(header, bytes);
  const std::string quoted = "'" + source + "'";
  const ForeignPicture *picture = foreign_picture(bytes, sizeof bytes);
  if (picture == nullptr) {
    return "Sorry, " + quoted + " is not a PCX picture: a PCX file starts with the byte " +
           std::to_string(PCX_MANUFACTURER) + ", this one with " + std::to_string(bytes[0]) + "\n";
  }
  // The source name always ends in ".pcx"; its own format's name replaces it.
  constexpr size_t pcx_extension = 4;
  const std::string stem = source.size() > pcx_extension ? source.substr(0, source.size() - pcx_extension) : source;
  const std::string renamed = stem + picture->extension;
  return "Sorry, " + quoted + " is not a PCX picture: it looks like a " + picture->name +
         " picture. To make a PCX picture of it, rename it to " + shell_word(renamed) + " and run: convert " +
         shell_word(renamed) + " " + shell_word(source) + "\n";
}
