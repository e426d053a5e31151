// Host-set decoding from its byte rules: single bytes are ASCII or code
// page 850, a group byte 0x01-0x0F (but tab, line feed and carriage return)
// takes one more byte, 0x10-0x1F two more. Groups 0x14 and 0x18-0x1F hold a
// Unicode code unit and are read by the host set's own decoder; group 0x01
// with a high byte is code page 850 again. The
// other groups are decoded as far as the entity table names their
// characters, which is all that the entity look-up can match.
#include "htmlparse/host_char.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "host/host_charset.h"
#include "htmlparse/dictionaries.h"

namespace {

constexpr uint32_t kReplacement = 0xFFFD;

// Code page 850, bytes 0x80-0xFF.
constexpr uint16_t kCp850High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00F8, 0x00A3, 0x00D8, 0x00D7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x00AE, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x00C1, 0x00C2, 0x00C0,
    0x00A9, 0x2563, 0x2551, 0x2557, 0x255D, 0x00A2, 0x00A5, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x00E3, 0x00C3,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x00A4,
    0x00F0, 0x00D0, 0x00CA, 0x00CB, 0x00C8, 0x0131, 0x00CD, 0x00CE,
    0x00CF, 0x2518, 0x250C, 0x2588, 0x2584, 0x00A6, 0x00CC, 0x2580,
    0x00D3, 0x00DF, 0x00D4, 0x00D2, 0x00F5, 0x00D5, 0x00B5, 0x00FE,
    0x00DE, 0x00DA, 0x00DB, 0x00D9, 0x00FD, 0x00DD, 0x00AF, 0x00B4,
    0x00AD, 0x00B1, 0x2017, 0x00BE, 0x00B6, 0x00A7, 0x00F7, 0x00B8,
    0x00B0, 0x00A8, 0x00B7, 0x00B9, 0x00B3, 0x00B2, 0x25A0, 0x00A0,
};

// Multi-byte sequences named by the entity table, by their bytes.
uint32_t LookupTableSequence(const uint8_t* p, size_t len) {
  for (const entitydef_info& row : BuiltinEntities) {
    if (row.HostText == nullptr) continue;
    const uint8_t* host = reinterpret_cast<const uint8_t*>(row.HostText);
    if (HostCharLength(host[0]) != len || row.HostLength < len) continue;
    if (std::memcmp(host, p, len) == 0) return static_cast<uint32_t>(row.Code);
  }
  return kReplacement;
}

}  // namespace

size_t HostCharLength(uint8_t lead) {
  if (lead >= 0x10 && lead <= 0x1F) return 3;
  if (lead >= 0x01 && lead <= 0x0F && lead != 0x09 && lead != 0x0A && lead != 0x0D) return 2;
  return 1;
}

uint32_t DecodeHostChar(const uint8_t* p, size_t n, size_t* used) {
  if (p == nullptr || n == 0) {
    if (used) *used = 0;
    return kReplacement;
  }
  size_t len = HostCharLength(p[0]);
  if (len > n) {
    if (used) *used = n;
    return kReplacement;
  }
  if (used) *used = len;
  if (len == 1) return p[0] < 0x80 ? p[0] : kCp850High[p[0] - 0x80];
  if (p[0] == 0x01 && p[1] >= 0x80) return kCp850High[p[1] - 0x80];
  if (p[0] == 0x14 || p[0] >= 0x18) {
    char32_t code = kReplacement;
    host::decodeHostChar(p, len, &code);
    return static_cast<uint32_t>(code);
  }
  return LookupTableSequence(p, len);
}
