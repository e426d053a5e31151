// Look-ups in the table of named references, and the windows-1252 reading
// of numeric references 128-159.
#include "htmlparse/html5_entities.h"

#include <algorithm>

namespace {

// The longest name that may stand without its ';' ("frac34", "middot").
constexpr size_t kLongestLegacyName = 6;

constexpr uint16_t kWindows1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

}  // namespace

const html5entity_row* LookupHtml5Entity(std::string_view name) {
  const html5entity_row* end = Html5Entities + kHtml5EntityCount;
  const html5entity_row* row = std::lower_bound(
      Html5Entities, end, name, [](const html5entity_row& r, std::string_view n) { return std::string_view(r.Name) < n; });
  return row != end && std::string_view(row->Name) == name ? row : nullptr;
}

const html5entity_row* LongestLegacyEntity(std::string_view text) {
  for (size_t n = std::min(text.size(), kLongestLegacyName); n >= 2; --n) {
    const html5entity_row* row = LookupHtml5Entity(text.substr(0, n));
    if (row != nullptr && row->Legacy) return row;
  }
  return nullptr;
}

int Windows1252Reference(int code) { return code >= 0x80 && code <= 0x9F ? kWindows1252High[code - 0x80] : code; }
