// The option-string reader: name=value pairs and bare keywords, and the
// case-insensitive text searches the vocabularies use.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr size_t kOptionValueSize = 4096;  // the session's value slots

const char* FindTextNoCase(const char* text, const char* pattern);
// The ASCII letters of a text, one bit each without regard to case. A
// pattern with a letter the text lacks is not found in it by the searches
// here: MayHoldNoCase(TextLetters(text), TextLetters(pattern)) false means
// the search can be skipped.
constexpr uint32_t TextLetters(const char* text) {
  uint32_t letters = 0;
  for (; *text; ++text) {
    const char c = static_cast<char>(*text | 0x20);
    if (c >= 'a' && c <= 'z') letters |= 1u << (c - 'a');
  }
  return letters;
}
constexpr bool MayHoldNoCase(uint32_t textLetters, uint32_t patternLetters) {
  return (patternLetters & ~textLetters) == 0;
}
const char* FindWholeWordNoCase(const char* text, const char* word);
const char* FindWordStartNoCase(const char* text, const char* word);

// Copies the value of "Name=" into dest (cut at destSize - 1 bytes); 1 when
// found (also with an empty value), 0 when absent, dest then unchanged.
int GetPropertyValue(const char* options, const char* name, char* dest, size_t destSize = kOptionValueSize);
// The places of the '=' of one option string, found once, so that a caller
// reading many names of the string does not search all of it for each.
// Kept only for a string whose every byte is a character of its own (the
// common one); for any other the look-ups search as GetPropertyValue does.
struct optionnames_info {
  static constexpr size_t kEquals = 32;
  const char* options = nullptr;
  bool indexed = false;
  size_t count = 0;
  const char* equals[kEquals] = {};
};
void IndexOptionNames(const char* options, optionnames_info* names);
// GetPropertyValue of the indexed string.
int GetIndexedPropertyValue(const optionnames_info& names, const char* name, char* dest,
                            size_t destSize = kOptionValueSize);
int GetPropertyYesNo(const char* options, const char* name, char* dest, int defaultValue,
                     size_t destSize = kOptionValueSize);
uint32_t SetFlagFromWords(const char* options, const char* name, char* dest, uint32_t mask, uint32_t flags,
                          const char* yesWord, const char* noWord, size_t destSize = kOptionValueSize);
uint32_t SetFlagFromYesNo(const char* options, const char* name, char* dest, uint32_t mask, uint32_t flags,
                          size_t destSize = kOptionValueSize);
const char* FindKeyword(const char* text, const char* keyword);
int RemoveProperty(char* options, const char* name);
uint16_t CharsetNameToId(const char* name, uint16_t defaultId);

bool EqualsNoCase(const char* a, const char* b);
