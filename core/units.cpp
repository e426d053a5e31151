/*
 * Converts between inches written as decimal text and whole twips, and narrows wide integers to
 * their nearest limit instead of wrapping. Text is read into a double, scaled, and cut to a 32-bit
 * count; formatting goes the other way with two decimals. Reading and writing both ignore the
 * locale, so the decimal point is a period everywhere.
 */
#include "core/units.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace {
bool isDigit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

double ReadDecimal(const char* text, const char** end) {
  // An end still equal to text tells the caller that no number was read, which a returned 0 alone
  // cannot.
  if (end) *end = text;
  if (!text) return 0.0;
  const char* p = text;
  while (*p == ' ' || *p == '\t') ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = (*p++ == '-');
  const char* numberStart = p;
  // Digits on both sides of the point are counted together, so ".5" and "5." are numbers but "."
  // is not.
  size_t digits = 0;
  while (isDigit(*p)) ++p, ++digits;
  if (*p == '.') {
    ++p;
    while (isDigit(*p)) ++p, ++digits;
  }
  if (digits == 0) return 0.0;
  // An exponent counts only when digits follow it.
  if (*p == 'e' || *p == 'E') {
    // Looks ahead without moving p: "1.5em" yields 1.5 and leaves end at "em".
    const char* q = p + 1;
    if (*q == '+' || *q == '-') ++q;
    if (isDigit(*q)) {
      while (isDigit(*q)) ++q;
      p = q;
    }
  }
  double value = 0.0;
  // from_chars ignores the locale; the sign was taken above.
  auto result = std::from_chars(numberStart, p, value, std::chars_format::general);
  // from_chars leaves value unchanged here, so the result is chosen by hand: "1e999" gives
  // infinity, "1e-999" gives 0.
  if (result.ec == std::errc::result_out_of_range) {
    // Beyond a double: a negative exponent means too small, else too large.
    const char* e = numberStart;
    while (e < p && *e != 'e' && *e != 'E') ++e;
    value = (e < p && e[1] == '-') ? 0.0 : std::numeric_limits<double>::infinity();
  } else if (result.ec != std::errc()) {
    return 0.0;
  }
  if (end) *end = p;
  return negative ? -value : value;
}

int32_t InchesToTwips(double inches) {
  // NaN would pass both range checks below and reach the cast.
  if (std::isnan(inches)) return 0;
  double twips = inches * kTwipsPerInch;
  // Truncation would lose a twip to binary rounding: a product of 1007.9999999 must give 1008, not
  // 1007. The nudge points away from zero for either sign.
  twips += twips < 0 ? -1e-6 : 1e-6;
  twips = std::trunc(twips);
  // Casting a double outside the int32_t range is undefined, so large values and infinities stop
  // at the limits.
  if (twips >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  if (twips <= static_cast<double>(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(twips);
}

int32_t InchTextToTwips(const char* text) { return InchesToTwips(ReadDecimal(text)); }

// 70000 becomes 65535, where a plain cast would give 4464.
uint16_t ClampToUnsigned16(int64_t value) {
  if (value < 0) return 0;
  if (value > 0xFFFF) return 0xFFFF;
  return static_cast<uint16_t>(value);
}

int16_t ClampToSigned16(int64_t value) {
  if (value < INT16_MIN) return INT16_MIN;
  if (value > INT16_MAX) return INT16_MAX;
  return static_cast<int16_t>(value);
}

int32_t ClampToSigned32(int64_t value) {
  if (value < INT32_MIN) return INT32_MIN;
  if (value > INT32_MAX) return INT32_MAX;
  return static_cast<int32_t>(value);
}

size_t FormatInches(int32_t twips, char* dest, size_t size) {
  if (!dest || size == 0) return 0;
  char text[64];
  auto result = std::to_chars(text, text + sizeof text, static_cast<double>(twips) / kTwipsPerInch,
                              std::chars_format::fixed, 2);
  size_t n = static_cast<size_t>(result.ptr - text);
  // "%4.2f": at least four characters, padded with blanks on the left.
  size_t pad = n < 4 ? 4 - n : 0;
  // The text must fit whole with its terminator: "12.50" needs a size of 6. Otherwise dest is left
  // empty and 0 is returned.
  if (result.ec != std::errc() || n + pad + 1 > size) {
    dest[0] = '\0';
    return 0;
  }
  std::memset(dest, ' ', pad);
  std::memcpy(dest + pad, text, n);
  dest[pad + n] = '\0';
  return pad + n;
}
