// Files given as a source that are no PCX pictures: what their first bytes
// say they are, and the message that tells the user how to make a PCX
// picture of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "3D_PCX.h"

// A picture format that other programs write, known by its first bytes.
struct ForeignPicture {
  const char *name;       // as the message names it, "PNG"
  const char *extension;  // of its files, ".png"
};

// Returns the format whose signature the size bytes start with, or null.
const ForeignPicture *foreign_picture(const uint8_t *bytes, size_t size);

// Returns true when a source refused with this header is no PCX file at all:
// its header failed the checks and its first byte is not a PCX file's.
bool is_foreign_file(int16_t refusal, const PcxHeader *header);

// Returns the message for the source named source whose header is header: not
// a PCX picture and, for a known format, what it looks like and the convert
// command that makes a PCX picture of it; ends with a line feed.
std::string foreign_file_message(const PcxHeader *header, const std::string &source);

// Returns the name as a shell word that stands for it whatever it holds: as
// it is when plain, else in single quotes, or in $'...' quotes when a
// terminal would not show it as it is; a name copied from a message runs no
// command of its own.
std::string shell_word(const std::string &name);
