// The host character set and translations between it and other sets.
//
// Text inside the engine is in the host's multi-byte set:
//   one byte    0x00, 0x09, 0x0A, 0x0D, 0x20-0x7F (ASCII), 0x80-0xFF (code page 850);
//   two bytes   a group byte 0x01-0x08, 0x0B, 0x0C, 0x0E, 0x0F and one byte
//               (group 0x01: 0x80 and above is the code-page-850 character again,
//               below 0x80 the group's extra characters);
//   three bytes a group byte 0x10-0x1F and two bytes (group 0x14: a Unicode code
//               unit, high byte first; groups 0x18-0x1F: the same with its 0x00
//               and 0xFF bytes written as 0x20, the group saying which);
//   six bytes   a character beyond U+FFFF: two such sequences holding its
//               UTF-16 surrogate pair.
// No character of more than one byte holds a 0x00 or a 0xFF byte, so a NUL
// always ends a C string at a character's end.
// A null descriptor always means the host set itself.
#pragma once
#include "host/host_types.h"

// The host layer is the platform's interface: visible to programs that embed the library.
#pragma GCC visibility push(default)

// Character-set ids the callers name.
constexpr uint16_t CHARSET_ASCII = 31;
constexpr uint16_t CHARSET_LATIN1 = 32;
constexpr uint16_t CHARSET_CP1252 = 82;
constexpr uint16_t CHARSET_UNICODE = 160;  // 16-bit codes, low byte first (surrogate pairs beyond U+FFFF)
constexpr uint16_t CHARSET_UTF8 = 171;
constexpr uint16_t CHARSET_HOST = 256;

// Translation modes.
constexpr uint16_t XLATE_HOST_TO_SET = 0x90;  // host set -> the descriptor's set
constexpr uint16_t XLATE_SET_TO_HOST = 8;     // the descriptor's set -> host set

// Platform-text modes (both give UTF-8, the platform's set).
constexpr uint16_t PLATFORM_TEXT_OUTPUT_FILE = 1;
constexpr uint16_t PLATFORM_TEXT_ATTACHMENT_NAME = 4;

// A length of this value means "up to the terminating NUL".
constexpr uint16_t TEXT_TO_NUL = 0xFFFF;

// Collation flags.
constexpr uint16_t COLLATE_ACCENT_SENSITIVE = 1;
constexpr uint16_t COLLATE_CASE_SENSITIVE = 2;

struct HostCharset;  // a loaded translator; owned by whoever loaded it

// Loads the translator of a character-set id. Fails with
// ERR_HOST_CHARSET_UNSUPPORTED for a set that neither our code nor ICU knows.
STATUS HostCharsetLoad(uint16_t charsetId, HostCharset** descriptor);
void HostCharsetFree(HostCharset* descriptor);
uint16_t HostCharsetId(const HostCharset* descriptor);

// Translates inLength bytes (TEXT_TO_NUL: up to the NUL, which is not copied)
// by mode. Writes at most outSize bytes, no terminator, and never a part of
// a character; unmappable characters become "?". Returns the output length,
// 0 on failure (unknown mode, null arguments).
uint16_t HostCharsetTranslate(uint16_t mode, const HostCharset* descriptor, const char* in, uint16_t inLength,
                              char* out, uint16_t outSize);

// Bytes of the first charCount characters of text, never more than
// byteLimit and never a part of a character. With byteLimit TEXT_TO_NUL the
// text ends at its NUL, which counts as its last character (so the count of a
// whole text is its string length plus 1).
uint16_t HostTextByteCount(const HostCharset* descriptor, const char* text, uint16_t byteLimit, uint16_t charCount);

// Bytes of a host text given with a length: a zero byte ends it only where
// a character starts, since a character's trailing bytes may be zero (the
// pair that holds a character beyond 16 bits, for one). Never beyond limit,
// never part of a character.
uint32_t HostTextExtent(const char* text, uint32_t limit);

// Characters in length bytes (TEXT_TO_NUL: up to the NUL, not counted).
STATUS HostTextCharCount(const HostCharset* descriptor, const char* text, uint16_t length, uint16_t* count);

// Compares two texts character by character after decoding; without the
// case flag case is folded, without the accent flag accents are stripped.
// Negative, 0 or positive.
int HostTextCollate(const HostCharset* descriptor, const char* a, uint16_t lengthA, const char* b, uint16_t lengthB,
                    uint16_t flags);

// True for the first byte of a character of more than one byte.
bool HostTextIsLeadByte(const HostCharset* descriptor, uint8_t byte);

// 0 (success) when the character at text (length bytes) is a letter or a
// digit, ERR_HOST_NOT_WORD_CHAR otherwise.
STATUS HostTextIsWordChar(const HostCharset* descriptor, const char* text, uint16_t length);

// Host set -> UTF-8 for both modes; at most size - 1 bytes and a NUL, never a
// part of a character. Returns the output length.
uint16_t HostTranslatePlatformText(uint16_t mode, const char* in, uint16_t length, char* out, uint16_t size);

namespace host {
// Decodes one host-set character at text (at most avail bytes); returns its
// byte length (at least 1 when avail > 0) and its code point (U+FFFD when
// the bytes name no character).
size_t decodeHostChar(const uint8_t* text, size_t avail, char32_t* codePoint);
// Encodes a code point in the host set; returns 1 to 3 bytes, or 6 for a
// character beyond U+FFFF.
size_t encodeHostChar(char32_t codePoint, uint8_t out[6]);
// Encodes a code point in UTF-8; returns 1 to 4 bytes, 0 for a surrogate or
// a value beyond U+10FFFF.
size_t encodeUtf8(char32_t codePoint, uint8_t out[4]);
// Byte length of the host character at text in a NUL-terminated text: 1 at
// the NUL, never past it (a sequence cut short by it counts its lead byte
// only).
inline size_t charBytesInText(const char* text) {
  const auto b = static_cast<unsigned char>(text[0]);
  if (b < 0x01 || b > 0x1F || b == 0x09 || b == 0x0A || b == 0x0D) return 1;
  const size_t full = b >= 0x10 ? 3 : 2;
  for (size_t i = 1; i < full; ++i)
    if (text[i] == '\0') return 1;
  return full;
}
}  // namespace host

#pragma GCC visibility pop
