// The netpbm reader of colour_rows.h: binary grey maps (P5), pixmaps (P6) and
// PAM pictures (P7, tuple types GRAYSCALE, RGB, GRAYSCALE_ALPHA, RGB_ALPHA
// and BLACKANDWHITE), maxval 1 to 65535, samples of one byte up to maxval
// 255 and of two bytes, most significant first, above. Rows are read one at
// a time from the stream and turned into the equivalent PCX source's red,
// green and blue bytes by the rules of colour_rows.h.
//
// Sections, in order: the open picture's state; the header (P5 and P6, P7);
// rows.
//
// State, per open picture: the stream, the samples per pixel and whether the
// last is alpha, the bytes per sample, the table that scales samples to 8
// bits, and one row of the file's bytes.
#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "colour_formats.h"

namespace colour_formats {

// ---- State --------------------------------------------------------------------

struct NetpbmRows {
  FILE *in = nullptr;
  int channels = 0;  // samples per pixel: 1 grey, 2 grey and alpha, 3 RGB, 4 RGB and alpha
  bool alpha = false;
  uint32_t maxval = 0;
  size_t sample_bytes = 1;
  std::vector<uint8_t> scale;
  std::vector<uint8_t> row;
  int32_t rows_read = 0;
};

namespace {

// Longest token of a header: a number, a keyword or a tuple type.
constexpr size_t NETPBM_TOKEN_MAX = 64;

bool unreadable(ColourFacts *facts, const std::string &reason) {
  facts->status = ColourStatus::unreadable;
  facts->reason = reason;
  return false;
}

bool is_space(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Skips white space and comments ("#" to the end of the line); returns the
// next character, or EOF.
int skip_space(FILE *in) {
  int c = getc(in);
  while (c != EOF && (is_space(c) || c == '#')) {
    if (c == '#') {
      while (c != EOF && c != '\n') {
        c = getc(in);
      }
    }
    c = getc(in);
  }
  return c;
}

// The next decimal number of a P5 or P6 header, and the one character after
// it in *after; false when there is none or it exceeds limit.
bool read_number(FILE *in, uint32_t limit, uint32_t *value, int *after) {
  int c = skip_space(in);
  if (c < '0' || c > '9') {
    return false;
  }
  uint64_t v = 0;
  while (c >= '0' && c <= '9') {
    v = v * 10 + static_cast<uint64_t>(c - '0');
    if (v > limit) {
      return false;
    }
    c = getc(in);
  }
  *value = static_cast<uint32_t>(v);
  *after = c;
  return true;
}

// ---- Header ---------------------------------------------------------------------

// P5 and P6: width, height and maxval, each after white space or comments,
// and one white space character before the samples.
bool read_pnm_header(NetpbmRows *pbm, int kind, ColourFacts *facts) {
  uint32_t width = 0;
  uint32_t height = 0;
  int after = 0;
  if (!read_number(pbm->in, INT32_MAX, &width, &after) || !is_space(after) ||
      !read_number(pbm->in, INT32_MAX, &height, &after) || !is_space(after) ||
      !read_number(pbm->in, NETPBM_MAXVAL_MAX, &pbm->maxval, &after) || !is_space(after) || pbm->maxval == 0) {
    return unreadable(facts, "its header does not give a width, a height and a maxval of 1 to 65535");
  }
  facts->width = static_cast<int32_t>(width);
  facts->rows = static_cast<int32_t>(height);
  pbm->channels = kind == '5' ? 1 : 3;
  return true;
}

// The channels of a PAM tuple type, or 0 for another type.
struct TupleType {
  const char *name;
  int channels;
  bool alpha;
};
constexpr TupleType TUPLE_TYPES[] = {
    {"GRAYSCALE", 1, false},      {"BLACKANDWHITE", 1, false}, {"RGB", 3, false},
    {"GRAYSCALE_ALPHA", 2, true}, {"RGB_ALPHA", 4, true},
};

// The next header token of a PAM picture, up to white space; empty at the end.
std::string pam_token(FILE *in) {
  std::string token;
  int c = skip_space(in);
  while (c != EOF && !is_space(c) && token.size() < NETPBM_TOKEN_MAX) {
    token += static_cast<char>(c);
    c = getc(in);
  }
  if (c != EOF) {
    ungetc(c, in);
  }
  return token;
}

bool pam_number(FILE *in, uint32_t limit, uint32_t *value) {
  const std::string token = pam_token(in);
  if (token.empty() || token.size() > 10 || token.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  const uint64_t v = std::stoull(token);
  *value = static_cast<uint32_t>(v);
  return v <= limit;
}

// P7: lines of a keyword and its value up to ENDHDR and its line feed.
bool read_pam_header(NetpbmRows *pbm, ColourFacts *facts) {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t depth = 0;
  const TupleType *type = nullptr;
  std::string type_name;
  for (;;) {
    const std::string keyword = pam_token(pbm->in);
    bool read = true;
    if (keyword == "ENDHDR") {
      int c = getc(pbm->in);
      while (c != EOF && c != '\n') {
        c = getc(pbm->in);
      }
      break;
    } else if (keyword == "WIDTH") {
      read = pam_number(pbm->in, INT32_MAX, &width);
    } else if (keyword == "HEIGHT") {
      read = pam_number(pbm->in, INT32_MAX, &height);
    } else if (keyword == "DEPTH") {
      read = pam_number(pbm->in, 4, &depth);
    } else if (keyword == "MAXVAL") {
      read = pam_number(pbm->in, NETPBM_MAXVAL_MAX, &pbm->maxval);
    } else if (keyword == "TUPLTYPE") {
      type_name = pam_token(pbm->in);
      type = nullptr;
      for (const TupleType &t : TUPLE_TYPES) {
        type = type_name == t.name ? &t : type;
      }
      read = type != nullptr;
    } else {
      read = false;
    }
    if (!read) {
      return unreadable(facts, keyword.empty() ? "its PAM header ends before ENDHDR"
                                               : "its PAM header has a line that I can't read (I read WIDTH, HEIGHT, "
                                                 "DEPTH 1 to 4, MAXVAL 1 to 65535, TUPLTYPE GRAYSCALE, RGB, "
                                                 "GRAYSCALE_ALPHA, RGB_ALPHA or BLACKANDWHITE, and ENDHDR)");
    }
  }
  if (pbm->maxval == 0) {
    return unreadable(facts, "its PAM header gives no MAXVAL of 1 to 65535");
  }
  if (type == nullptr || static_cast<uint32_t>(type->channels) != depth) {
    return unreadable(facts, "its PAM header gives no TUPLTYPE with a DEPTH to match");
  }
  facts->width = static_cast<int32_t>(width);
  facts->rows = static_cast<int32_t>(height);
  pbm->channels = type->channels;
  pbm->alpha = type->alpha;
  return true;
}

bool open_netpbm(NetpbmRows *pbm, ColourFacts *facts) {
  const int p = getc(pbm->in);
  const int kind = getc(pbm->in);
  if (p != 'P' || (kind != '5' && kind != '6' && kind != '7')) {
    return unreadable(facts, "it is not a binary netpbm picture (P5, P6 or P7)");
  }
  if (!(kind == '7' ? read_pam_header(pbm, facts) : read_pnm_header(pbm, kind, facts))) {
    return false;
  }
  if (facts->width == 0 || facts->rows == 0) {
    return unreadable(facts,
                      "it has no pixels (" + std::to_string(facts->width) + " x " + std::to_string(facts->rows) + ")");
  }
  if (!within_limits(facts)) {
    return false;
  }
  pbm->sample_bytes = pbm->maxval > 255 ? 2 : 1;
  pbm->scale = scale_table(pbm->maxval);
  pbm->row.resize(static_cast<size_t>(facts->width) * static_cast<size_t>(pbm->channels) * pbm->sample_bytes);
  return true;
}

uint32_t sample_at(const NetpbmRows &pbm, size_t i) {
  if (pbm.sample_bytes == 1) {
    return pbm.row[i];
  }
  return (uint32_t{pbm.row[2 * i]} << 8) | pbm.row[2 * i + 1];
}

// A sample as 8 bits; one beyond maxval counts as maxval.
uint8_t sample_8(const NetpbmRows &pbm, size_t i) { return pbm.scale[std::min(sample_at(pbm, i), pbm.maxval)]; }

}  // namespace

// ---- Rows -------------------------------------------------------------------------

NetpbmRows *netpbm_rows_open(FILE *in, ColourFacts *facts) {
  auto *pbm = new (std::nothrow) NetpbmRows;
  if (pbm == nullptr) {
    return nullptr;
  }
  pbm->in = in;
  try {
    open_netpbm(pbm, facts);
  } catch (const std::bad_alloc &) {
    facts->status = ColourStatus::no_memory;
  }
  return pbm;
}

bool netpbm_rows_next(NetpbmRows *pbm, ColourFacts *facts, uint8_t *red, uint8_t *green, uint8_t *blue) {
  if (fread(pbm->row.data(), 1, pbm->row.size(), pbm->in) != pbm->row.size()) {
    return unreadable(
        facts, "it ends inside row " + std::to_string(pbm->rows_read + 1) + " of " + std::to_string(facts->rows));
  }
  ++pbm->rows_read;
  const auto channels = static_cast<size_t>(pbm->channels);
  for (int32_t x = 0; x < facts->width; ++x) {
    const size_t i = static_cast<size_t>(x) * channels;
    const uint8_t first = sample_8(*pbm, i);
    uint8_t r = first;
    uint8_t g = first;
    uint8_t b = first;
    if (channels >= 3) {
      g = sample_8(*pbm, i + 1);
      b = sample_8(*pbm, i + 2);
    }
    if (pbm->alpha) {
      const uint8_t a = sample_8(*pbm, i + channels - 1);
      r = over_black(r, a);
      g = over_black(g, a);
      b = over_black(b, a);
    }
    red[x] = r;
    green[x] = g;
    blue[x] = b;
  }
  return true;
}

void netpbm_rows_close(NetpbmRows *pbm) { delete pbm; }

}  // namespace colour_formats
