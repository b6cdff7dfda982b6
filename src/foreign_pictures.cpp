// What a source that is no PCX picture looks like, from the signatures of the
// picture formats users most often rename or mistake for PCX, and the
// message that shows how ImageMagick's convert makes a PCX picture of it.

#include "foreign_pictures.h"

#include <algorithm>
#include <cstdint>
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

// The bytes of the character at text[at] when a terminal shows it as
// itself, else 0: printable ASCII, and UTF-8 sequences of characters from
// U+00A0 on other than those that change the direction of the text or take
// no room (U+200B to U+200F, U+202A to U+202E, U+2060 to U+2069, U+FEFF).
// Control characters (C0, DEL, C1), overlong forms, surrogates and bytes
// that are no UTF-8 give 0: a terminal may act on them, or show another
// character, so that what it shows is not what the bytes are.
size_t shown_bytes(const std::string &text, size_t at) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) {
    return lead >= 0x20 && lead < 0x7F ? 1 : 0;
  }
  const size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
  if (length == 0 || lead > 0xF4 || at + length > text.size()) {
    return 0;
  }
  uint32_t code = lead & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) {
      return 0;
    }
    code = (code << 6) | (byte(at + i) & 0x3F);
  }
  constexpr uint32_t least_of_length[] = {0, 0, 0x80, 0x800, 0x10000};
  const bool well_formed = code >= least_of_length[length] && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
  const bool invisible = (code >= 0x200B && code <= 0x200F) || (code >= 0x202A && code <= 0x202E) ||
                         (code >= 0x2060 && code <= 0x2069) || code == 0xFEFF;
  return well_formed && code >= 0xA0 && !invisible ? length : 0;
}

bool shown_as_it_is(const std::string &name) {
  for (size_t at = 0; at < name.size();) {
    const size_t length = shown_bytes(name, at);
    if (length == 0) {
      return false;
    }
    at += length;
  }
  return true;
}

// The name in $'...' quotes, each byte that a terminal would not show as it
// is written as \xHH, and quotes and backslashes escaped: printable through
// and through, so that what the terminal shows is what a shell that reads
// such quotes (bash, zsh, ksh) runs.
std::string escaped_word(const std::string &name) {
  constexpr char hex[] = "0123456789ABCDEF";
  std::string word = "$'";
  for (size_t at = 0; at < name.size();) {
    const size_t length = shown_bytes(name, at);
    if (length == 0) {
      const auto c = static_cast<unsigned char>(name[at++]);
      word += {'\\', 'x', hex[c >> 4], hex[c & 0xF]};
      continue;
    }
    if (name[at] == '\'' || name[at] == '\\') {
      word += '\\';
    }
    word.append(name, at, length);
    at += length;
  }
  return word + "'";
}

}  // namespace

// The name as a shell word that stands for it whatever it holds: as it is
// when it is plain, else in single quotes, each quote in it closed, escaped
// and reopened, or in $'...' quotes when it holds a character that a terminal
// would not show as it is. A name copied from the message runs no command of
// its own.
std::string shell_word(const std::string &name) {
  if (is_plain_word(name)) {
    return name;
  }
  if (!shown_as_it_is(name)) {
    return escaped_word(name);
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
  // A name that a terminal would not show as it is appears as its shell word
  // here too, so that no character of it changes how the rest is shown.
  const std::string quoted = shown_as_it_is(source) ? "'" + source + "'" : shell_word(source);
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
