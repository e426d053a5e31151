// Inside the host layer: loaded translators and a character walker shared by
// the translation and the text operations.
#pragma once
#include <unicode/ucnv.h>

#include <cstddef>
#include <cstdint>

#include "host/host_charset.h"

struct HostCharset {
  enum class Kind : uint8_t { Host, Ucs2, Latin1, Ascii, Utf8, Cp1252, Icu };
  uint16_t id = 0;
  Kind kind = Kind::Host;
  UConverter* icu = nullptr;  // Kind::Icu only; a descriptor serves one thread at a time
};

namespace host {

// Code-page-850 characters of the bytes 0x80-0xFF.
extern const char16_t kCp850High[128];
// Extra characters of group 0x01 with a second byte below 0x80 (U+FFFD: none).
extern const char16_t kGroup1Low[128];
// Windows-1252 characters of the bytes 0x80-0x9F (U+FFFD: none).
extern const char16_t kCp1252C1[32];

// Byte length of the host-set character at text (1 to 3, or 6 for a
// surrogate pair in group 0x14; cut to avail).
size_t hostCharLength(const uint8_t* text, size_t avail);
// True when avail ends inside what may be a surrogate pair: its high half
// is there and the low half could follow past the limit.
bool cutSurrogatePair(const uint8_t* text, size_t avail);

// Walks the characters of one text in one set. ICU sets keep their state
// between characters of the same walk.
class CharWalker {
 public:
  explicit CharWalker(const HostCharset* set);
  // Decodes the character at text; returns its byte length (at least 1 when
  // avail > 0; 0 when avail is 0).
  size_t next(const uint8_t* text, size_t avail, char32_t* codePoint);

 private:
  const HostCharset* set_;
};

// Encodes a code point in a set; returns the byte count (0: not in the set).
// out holds at least 8 bytes.
size_t encodeInSet(const HostCharset* set, char32_t codePoint, uint8_t* out);

}  // namespace host
