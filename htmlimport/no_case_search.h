// Case-insensitive searches in the header texts of inbound parts.
#pragma once
#include <strings.h>

#include <cstddef>
#include <string_view>

// Where pattern first stands in text from `from` on, letter case aside
// (never beyond text); npos when absent or when pattern is empty. Only a
// place whose first byte matches is compared further: most header bytes
// are passed over at one comparison each.
inline size_t FindNoCase(std::string_view text, std::string_view pattern, size_t from = 0) {
  if (pattern.empty() || from > text.size() || text.size() - from < pattern.size()) return std::string_view::npos;
  const char first = pattern[0];
  const char lower = first >= 'A' && first <= 'Z' ? static_cast<char>(first - 'A' + 'a') : first;
  const char upper = first >= 'a' && first <= 'z' ? static_cast<char>(first - 'a' + 'A') : first;
  const size_t last = text.size() - pattern.size();
  for (size_t i = from; i <= last; ++i) {
    const char c = text[i];
    if ((c == lower || c == upper) && strncasecmp(text.data() + i + 1, pattern.data() + 1, pattern.size() - 1) == 0)
      return i;
  }
  return std::string_view::npos;
}

inline bool HasNoCase(std::string_view text, std::string_view pattern) {
  return FindNoCase(text, pattern) != std::string_view::npos;
}
