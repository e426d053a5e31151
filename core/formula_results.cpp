// The result of a formula evaluation as text.
#include "core/formula_results.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/session.h"
#include "host/host_charset.h"
#include "host/host_textlist.h"
#include "host/host_time.h"

namespace {
constexpr uint16_t kTypeNumber = 768;
constexpr uint16_t kTypeNumberRange = 769;
constexpr uint16_t kTypeTime = 1024;
constexpr uint16_t kTypeTimeRange = 1025;
constexpr uint16_t kTypeText = 1280;
constexpr uint16_t kTypeTextList = 1281;
// One less than the buffer size, which leaves room for a terminator when the result is copied to
// such a buffer.
constexpr size_t kResultMax = kTextBufferSize - 1;

// Appends no more than the space left below kResultMax. The comparison before the subtraction
// keeps room from wrapping round once out is full.
void appendCut(std::string& out, const char* text, size_t length) {
  size_t room = kResultMax > out.size() ? kResultMax - out.size() : 0;
  if (length > room)
    length = HostTextByteCount(nullptr, text, static_cast<uint16_t>(std::min<size_t>(room, 0xFFFE)), 0xFFFF);
  out.append(text, length);
}

// The value holds two 16-bit counts, then 8-byte single times, then 16-byte pairs. Both loops
// share the offset and the separator flag, and stop where the bytes end. Counts of 2 and 1 need 4
// + 16 + 16 = 36 bytes; given 30, both singles are written and the pair is dropped.
void appendTimes(const uint8_t* value, size_t length, std::string& out) {
  if (length < 4) return;
  uint16_t singles, pairs;
  std::memcpy(&singles, value, 2);
  std::memcpy(&pairs, value + 2, 2);
  size_t at = 4;
  bool first = true;
  char text[164];
  for (uint16_t i = 0; i < singles && at + 8 <= length; ++i, at += 8) {
    tagTIMEDATE t;
    std::memcpy(&t, value + at, 8);
    uint16_t n = HostTimeToText(&t, text, 80);
    if (!first) appendCut(out, ";", 1);
    appendCut(out, text, n);
    first = false;
  }
  for (uint16_t i = 0; i < pairs && at + 16 <= length; ++i, at += 16) {
    tagTIMEDATE pair[2];
    std::memcpy(pair, value + at, 16);
    uint16_t n = HostTimeRangeToText(pair, text, 163);
    if (!first) appendCut(out, ";", 1);
    appendCut(out, text, n);
    first = false;
  }
}
}  // namespace

void FormatComputedResult(const uint8_t* block, size_t length, std::string& out) {
  // Cleared first, so a null or short block, or a type not handled below, gives an empty result
  // and not the caller's old text.
  out.clear();
  if (!block || length < 2) return;
  uint16_t type;
  std::memcpy(&type, block, 2);
  const uint8_t* value = block + 2;
  const size_t n = length - 2;
  char number[40];
  switch (type) {
    case kTypeText:
      appendCut(out, reinterpret_cast<const char*>(value), n);
      break;
    case kTypeTextList: {
      uint16_t count = 0;
      if (n >= 2) std::memcpy(&count, value, 2);
      for (uint16_t i = 0; i < count; ++i) {
        const char* text = nullptr;
        uint16_t len = 0;
        // An entry that can't be read ends the list, and the entries before it stay in the result.
        if (HostTextListGetEntry(value, static_cast<uint32_t>(n), i, &text, &len) != 0) break;
        // The separator depends on position, so an empty entry still shows: "a", "", "b" gives
        // "a;;b".
        if (i > 0) appendCut(out, ";", 1);
        appendCut(out, text, len);
      }
      break;
    }
    case kTypeNumber:
    case kTypeNumberRange: {
      // A range gives just the number after its first four bytes, so it needs n of at least 12.
      size_t at = type == kTypeNumberRange ? 4 : 0;
      if (n < at + 8) break;
      double d;
      std::memcpy(&d, value + at, 8);
      // %g keeps six significant digits, so 1234567 is written as 1.23457e+06.
      std::snprintf(number, sizeof number, "%g", d);
      out.append(number);
      break;
    }
    case kTypeTime:
      if (n >= 8) {
        tagTIMEDATE t;
        std::memcpy(&t, value, 8);
        char text[80];
        out.append(text, HostTimeToText(&t, text, sizeof text));
      }
      break;
    case kTypeTimeRange:
      appendTimes(value, n, out);
      break;
    default:
      break;
  }
}
