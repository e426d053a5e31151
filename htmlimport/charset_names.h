// The names web pages and mail give character sets, resolved as browsers
// resolve them, and the encodings they stand for.
#pragma once
#include <cstdint>
#include <span>
#include <string_view>

// An encoding by the web's name for it, and ICU's converter that reads it
// (null where ICU has none).
struct CharsetEncoding {
  std::string_view name;
  const char* converter;
};

enum class CharsetEncodingId : uint8_t {
  Utf8,
  Ibm866,
  Iso88592,
  Iso88593,
  Iso88594,
  Iso88595,
  Iso88596,
  Iso88597,
  Iso88598,
  Iso88598I,
  Iso885910,
  Iso885913,
  Iso885914,
  Iso885915,
  Iso885916,
  Koi8R,
  Koi8U,
  Macintosh,
  Windows874,
  Windows1250,
  Windows1251,
  Windows1252,
  Windows1253,
  Windows1254,
  Windows1255,
  Windows1256,
  Windows1257,
  Windows1258,
  XMacCyrillic,
  Gbk,
  Gb18030,
  Big5,
  EucJp,
  Iso2022Jp,
  ShiftJis,
  EucKr,
  Count
};

struct CharsetLabel {
  std::string_view label;  // lower case
  CharsetEncodingId encoding;
};

// The encodings, in the order of CharsetEncodingId.
std::span<const CharsetEncoding> CharsetEncodings();
const CharsetEncoding& CharsetEncodingOf(CharsetEncodingId id);
// Every label, sorted by its bytes.
std::span<const CharsetLabel> CharsetLabels();

// What a label names: a set the web or mail programs name, else a set only
// the host's own name table knows (UTF-7, LMBCS), else nothing.
struct CharsetChoice {
  const CharsetEncoding* encoding = nullptr;
  uint16_t hostId = 0;
};

// Blanks and quotes around the label are passed over and case does not
// count; a label the table does not hold as written is looked for again
// without its dashes, underscores, dots, colons and blanks ("ISO8859_15",
// "Windows1253").
CharsetChoice ResolveCharsetLabel(std::string_view label);
