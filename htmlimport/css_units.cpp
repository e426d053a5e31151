#include "htmlimport/css_units.h"

#include <cmath>
#include <cstring>

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

const char* SkipSign(const char* p, bool* negative) {
  while (IsBlank(*p)) ++p;
  *negative = false;
  if (*p == '+' || *p == '-') {
    *negative = (*p == '-');
    ++p;
  }
  return p;
}

// Where a unit may begin: before the first blank that follows the first
// word, or anywhere when there is no such blank.
size_t UnitWindow(const char* text) {
  const char* p = text;
  while (IsBlank(*p)) ++p;
  while (*p && !IsBlank(*p)) ++p;
  return *p ? static_cast<size_t>(p - text) : std::strlen(text);
}

const char* const kUnits[] = {"in", "cm", "mm", "pt", "px", "em", "ex"};

// The first unit of the table found in the text, starting before limit; -1
// when none.
int FindUnit(const char* text, size_t limit) {
  for (int i = 0; i < 7; ++i) {
    const char* at = std::strstr(text, kUnits[i]);
    if (at && static_cast<size_t>(at - text) < limit) return i;
  }
  return -1;
}

bool BareNumber(const char* text) {
  size_t n = std::strlen(text);
  return n > 0 && IsDigit(text[0]) && IsDigit(text[n - 1]);
}

uint16_t ToWord(double v) {
  if (!(v > 0)) return 0;  // negative and NaN alike
  if (v >= 65535.0) return 65535;
  return static_cast<uint16_t>(v);
}

}  // namespace

float CssLeadingDecimal(const char* text) {
  if (!text) return 0;
  bool negative;
  const char* p = SkipSign(text, &negative);
  double value = 0;
  bool any = false;
  for (; IsDigit(*p); ++p) {
    any = true;
    if (value < 1e30) value = value * 10 + (*p - '0');
  }
  if (*p == '.') {
    double scale = 0.1;
    for (++p; IsDigit(*p); ++p) {
      any = true;
      value += (*p - '0') * scale;
      scale *= 0.1;
    }
  }
  if (!any) return 0;
  if (value > 1e30) value = 1e30;  // stays finite in a float
  return static_cast<float>(negative ? -value : value);
}

int32_t CssLeadingInteger(const char* text) {
  if (!text) return 0;
  bool negative;
  const char* p = SkipSign(text, &negative);
  int64_t value = 0;
  for (; IsDigit(*p); ++p) {
    if (value <= INT32_MAX) value = value * 10 + (*p - '0');
  }
  if (value > INT32_MAX) value = INT32_MAX;
  return static_cast<int32_t>(negative ? -value : value);
}

float CSSLengthToInches(const importunits_info& units, const char* text, float fallback) {
  if (!text) return fallback;
  float value = CssLeadingDecimal(text);
  switch (FindUnit(text, UnitWindow(text))) {
    case 0: return value;
    case 1: return value * units.InchesPerCm;
    case 2: return value * units.InchesPerMm;
    case 3: return value * units.InchesPerPoint;
    case 4: return static_cast<float>(CssLeadingInteger(text)) * units.PixelMultiplier / 1440.0f;
    case 5: return value * units.EMMultiplier;
    case 6: return value * units.EMMultiplier * 0.5f;
    default: break;
  }
  if (!BareNumber(text)) return fallback;
  int32_t whole = CssLeadingInteger(text);
  if (whole <= 0 && !units.AllowZeroSize) return fallback;
  return static_cast<float>(whole) * units.PixelMultiplier / 1440.0f;
}

uint16_t CSSLengthToPixels(const importunits_info& units, const char* text, uint16_t fallback) {
  if (!text) return fallback;
  double value = CssLeadingDecimal(text);
  // A zero factor from a broken context must not divide by zero.
  double perPixel = units.PixelMultiplier > 0 ? units.PixelMultiplier : 15.0;
  switch (FindUnit(text, std::strlen(text))) {
    case 0: return ToWord(value * 1440.0 / perPixel);
    case 1: return ToWord(value * units.InchesPerCm * 1440.0 / perPixel);
    case 2: return ToWord(value * units.InchesPerMm * 1440.0 / perPixel);
    case 3: return ToWord(value * units.InchesPerPoint * 1440.0 / perPixel);
    case 4: return ToWord(CssLeadingInteger(text));
    case 5:
    case 6: return ToWord(value * units.EMMultiplier * 1440.0 / perPixel);
    default: break;
  }
  if (!BareNumber(text)) return fallback;
  int32_t whole = CssLeadingInteger(text);
  if (whole > 0 || units.AllowZeroSize) return ToWord(whole);
  return fallback;
}

uint8_t HTMLFontSizeToPoints(const importunits_info& units, uint16_t number, char sign, uint8_t currentPoints) {
  int n = number;
  if (sign == '+' || sign == '-') {
    int index = 1;
    if (currentPoints >= units.SizeTable[1]) {
      for (int i = 1; i <= 7; ++i) {
        if (units.SizeTable[i] <= currentPoints) index = i;
      }
    }
    if (sign == '+') {
      n = index + n > 7 ? 7 : index + n;
    } else {
      n = index <= n ? 1 : index - n;
    }
  }
  return (n >= 1 && n <= 7) ? units.SizeTable[n] : units.SizeTable[0];
}
