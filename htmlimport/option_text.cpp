/*
 * Builds option strings in caller-owned, NUL-terminated buffers. Quoted options are assembled in
 * full and then go through the plain append, so a refused one leaves the buffer unchanged.
 * Measurements overwrite their buffer instead, and leave it empty when the text does not fit.
 */
#include "htmlimport/option_text.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <string>

#include "core/engine_names.h"

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f'; }

}  // namespace

bool AppendOptionText(char* output, size_t outputSize, const char* text) {
  if (!output || outputSize == 0 || !text) return false;
  size_t used = std::strlen(output);
  size_t n = std::strlen(text);
  // The extra byte is the terminator: 5 bytes held plus 4 new ones need a buffer of 10.
  if (used + n + 1 > outputSize) return false;
  std::memcpy(output + used, text, n + 1);
  return true;
}

bool AppendQuotedOption(char* output, size_t outputSize, const char* lead, const char* name, const char* value,
                        const char* trail) {
  if (!name || !value) return false;
  const char* begin = value;
  while (IsSpace(*begin)) ++begin;
  const char* end = begin + std::strlen(begin);
  while (end > begin && IsSpace(end[-1])) --end;
  const size_t length = static_cast<size_t>(end - begin);
  // Blanks at the ends are already trimmed, so a tab or line break found here is inside the value
  // and refuses it.
  for (const char* p = begin; p < end; ++p) {
    // '=' would let the reader find a name inside the value.
    if (*p == '=' || static_cast<unsigned char>(*p) < 0x20 || *p == 0x7F) return false;
  }
  const char quote = ChooseQuoteChar(begin, length);
  if (std::memchr(begin, quote, length)) return false;  // holds all four quote characters
  std::string fragment = lead ? lead : "";
  fragment += name;
  fragment += '=';
  fragment += quote;
  fragment.append(begin, length);
  fragment += quote;
  if (trail) fragment += trail;
  return AppendOptionText(output, outputSize, fragment.c_str());
}

void FormatOptionInches(double inches, char* output, size_t outputSize) {
  if (!output || outputSize == 0) return;
  if (!std::isfinite(inches)) inches = 0;
  // The largest double takes 309 digits before the point, so any finite value fits.
  char digits[400];
  auto result = std::to_chars(digits, digits + sizeof digits - 3, inches, std::chars_format::fixed, 2);
  if (result.ec != std::errc()) {
    output[0] = 0;
    return;
  }
  // to_chars writes no terminator; the three bytes held back above take "in" and its NUL, so 1.5
  // gives "1.50in".
  std::memcpy(result.ptr, "in", 3);
  size_t n = std::strlen(digits);
  if (n + 1 > outputSize) {
    output[0] = 0;
    return;
  }
  std::memcpy(output, digits, n + 1);
}
