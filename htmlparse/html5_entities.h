// The named character references of HTML as browsers read them, beyond the
// built-in dictionary: the standard's full list, and the numeric references
// that name the windows-1252 characters 128-159.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

struct html5entity_row {
  const char* Name;  // without its ';'
  uint32_t First;    // the character
  uint32_t Second;   // a second character, or 0
  bool Legacy;       // may stand without its ';'
};

constexpr size_t kHtml5EntityCount = 2125;
extern const html5entity_row Html5Entities[kHtml5EntityCount];

// The row named name exactly, or null.
const html5entity_row* LookupHtml5Entity(std::string_view name);
// The row of the longest legacy name that text starts with, or null.
const html5entity_row* LongestLegacyEntity(std::string_view text);
// A numeric reference's character as HTML reads it: 128-159 name the
// windows-1252 characters there (the five it leaves undefined stay).
int Windows1252Reference(int code);
