// Text that reads the same in UTF-8 and in the host set: ASCII from the
// blank up, tab, LF, CR and NUL are one byte each in both, so such text is
// copied as it stands instead of going through a translation.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace hostsametext {

// True when none of the eight bytes is at or above 0x80 or below the blank
// (tab, LF, CR and NUL are told apart byte by byte).
inline bool PlainWord(uint64_t word) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL, kHigh = 0x8080808080808080ULL;
  return ((word | ((word - kOnes * 0x20) & ~word)) & kHigh) == 0;
}

inline uint64_t Load8(const char* at) {
  uint64_t word;
  std::memcpy(&word, at, 8);
  return word;
}

inline uint64_t Load4(const char* at) {
  uint32_t word;
  std::memcpy(&word, at, 4);
  return word;
}

// The last n bytes of a text shorter than eight (n from 1 to 7) gathered
// into one word, each byte at least once and blanks for the rest: which
// byte stands where does not matter to PlainWord.
inline uint64_t ShortTail(const char* text, size_t n) {
  if (n >= 4) return Load4(text) | Load4(text + n - 4) << 32;
  return static_cast<uint8_t>(text[0]) | uint64_t{static_cast<uint8_t>(text[n / 2])} << 8 |
         uint64_t{static_cast<uint8_t>(text[n - 1])} << 16 | 0x2020202020000000ULL;
}

}  // namespace hostsametext

// Bytes at the start of text (at most length) that read the same in UTF-8
// and in the host set.
inline size_t HostSameTextPrefix(const char* text, size_t length) {
  using namespace hostsametext;
  size_t i = 0;
  // Eight bytes at a time while none is at or above 0x80 or below the blank.
  while (length - i >= 8 && PlainWord(Load8(text + i))) i += 8;
  // Fewer than eight left: one word test settles them all when they are
  // plain (the word ending the text, else the short text gathered).
  if (i < length && length - i < 8) {
    const uint64_t tail = length >= 8 ? Load8(text + length - 8) : ShortTail(text, length);
    if (PlainWord(tail)) return length;
  }
  for (; i < length; ++i) {
    const auto b = static_cast<uint8_t>(text[i]);
    if (b >= 0x20 && b < 0x80) continue;
    if (b != '\t' && b != '\n' && b != '\r' && b != 0) break;
  }
  return i;
}
