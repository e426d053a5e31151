// Text that reads the same in UTF-8 and in the host set: ASCII from the
// blank up, tab, LF, CR and NUL are one byte each in both, so such text is
// copied as it stands instead of going through a translation.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

// Bytes at the start of text (at most length) that read the same in UTF-8
// and in the host set.
inline size_t HostSameTextPrefix(const char* text, size_t length) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL, kHigh = 0x8080808080808080ULL;
  size_t i = 0;
  // Eight bytes at a time while none is at or above 0x80 or below the blank.
  while (length - i >= 8) {
    uint64_t word;
    std::memcpy(&word, text + i, 8);
    if (((word | ((word - kOnes * 0x20) & ~word)) & kHigh) != 0) break;
    i += 8;
  }
  for (; i < length; ++i) {
    const auto b = static_cast<uint8_t>(text[i]);
    if (b >= 0x20 && b < 0x80) continue;
    if (b != '\t' && b != '\n' && b != '\r' && b != 0) break;
  }
  return i;
}
