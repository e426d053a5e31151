/*
 * Turns the texts of CSS lengths and font sizes into inches, pixels or points, with every factor
 * taken from the caller's units and no state kept between calls. The length converters read the
 * leading number, look for a unit anywhere in a window of the text, and only without one try the
 * text as a bare number. Font sizes take three steps: ReadCssFontSize sorts the text into points,
 * a scale or a root scale, InheritCssFontSize folds that onto the parent's result, and
 * CssFontSizePoints rounds the outcome to a byte.
 */
#include "htmlimport/css_units.h"

#include <cmath>
#include <cstring>

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Blanks are skipped before the sign but not after it, so "- 5" reads as zero.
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
  // For "10 px" the window is 2 and the unit starts at 3, so CSSLengthToInches sees no unit there.
  const char* p = text;
  while (IsBlank(*p)) ++p;
  while (*p && !IsBlank(*p)) ++p;
  return *p ? static_cast<size_t>(p - text) : std::strlen(text);
}

// The switches of both length converters use these positions as case numbers, so the order must
// change together with them. Matching is case-sensitive.
const char* const kUnits[] = {"in", "cm", "mm", "pt", "px", "em", "ex"};

// The first unit of the table found in the text, starting before limit; -1
// when none.
int FindUnit(const char* text, size_t limit) {
  // Table order decides, not the position in the text: with two units present, the one listed
  // earlier here is taken.
  for (int i = 0; i < 7; ++i) {
    const char* at = std::strstr(text, kUnits[i]);
    if (at && static_cast<size_t>(at - text) < limit) return i;
  }
  return -1;
}

// Looks at the two end characters only: "1.5" passes, while "10%", "-5" and "5 " do not.
bool BareNumber(const char* text) {
  size_t n = std::strlen(text);
  return n > 0 && IsDigit(text[0]) && IsDigit(text[n - 1]);
}

// Clamps first because converting an out-of-range double to an integer is undefined; fractions are
// cut, so 10.9 gives 10.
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
    // Further digits are still stepped over once the cap is reached, so a decimal point after them
    // is found.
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
    // Testing before the multiplication keeps the value near 2.1e10 at most, well inside 64 bits,
    // however many digits follow.
    if (value <= INT32_MAX) value = value * 10 + (*p - '0');
  }
  if (value > INT32_MAX) value = INT32_MAX;
  return static_cast<int32_t>(negative ? -value : value);
}

// The fallback serves only a null text or one without a unit in the window that is no usable bare
// number. A unit without digits gives 0.
float CSSLengthToInches(const importunits_info& units, const char* text, float fallback) {
  if (!text) return fallback;
  float value = CssLeadingDecimal(text);
  switch (FindUnit(text, UnitWindow(text))) {
    case 0: return value;
    case 1: return value * units.InchesPerCm;
    case 2: return value * units.InchesPerMm;
    case 3: return value * units.InchesPerPoint;
    // PixelMultiplier counts 1440ths of an inch per pixel: at 15, "96px" is 96 * 15 / 1440 = 1
    // inch. Pixel fractions are dropped.
    case 4: return static_cast<float>(CssLeadingInteger(text)) * units.PixelMultiplier / 1440.0f;
    case 5: return value * units.EMMultiplier;
    case 6: return value * units.EMMultiplier * 0.5f;
    default: break;
  }
  if (!BareNumber(text)) return fallback;
  int32_t whole = CssLeadingInteger(text);
  // Concerns bare numbers only: "0" yields the fallback unless zero is allowed, but "0px" has
  // already returned 0.
  if (whole <= 0 && !units.AllowZeroSize) return fallback;
  return static_cast<float>(whole) * units.PixelMultiplier / 1440.0f;
}

uint16_t CSSLengthToPixels(const importunits_info& units, const char* text, uint16_t fallback) {
  if (!text) return fallback;
  double value = CssLeadingDecimal(text);
  // A zero factor from a broken context must not divide by zero.
  double perPixel = units.PixelMultiplier > 0 ? units.PixelMultiplier : 15.0;
  // Searches the whole text, unlike CSSLengthToInches, so "10 px" is 10 pixels here.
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
    // A signed number moves from the last table entry not above currentPoints, or from entry 1
    // when the current size is smaller than that.
    int index = 1;
    if (currentPoints >= units.SizeTable[1]) {
      for (int i = 1; i <= 7; ++i) {
        if (units.SizeTable[i] <= currentPoints) index = i;
      }
    }
    // Steps stop at the ends: from index 3, +2 gives 5, +6 gives 7 and -3 gives 1.
    if (sign == '+') {
      n = index + n > 7 ? 7 : index + n;
    } else {
      n = index <= n ? 1 : index - n;
    }
  }
  // Entry 0 answers for an unsigned number outside 1 to 7.
  return (n >= 1 && n <= 7) ? units.SizeTable[n] : units.SizeTable[0];
}

uint8_t CssPixelsToPoints(const char* value) {
  // Rounded to the nearest point: 16px is 12.32, so 12.
  const float points = CssLeadingDecimal(value) * 0.77f;
  return static_cast<uint8_t>(std::fmin(std::fmax(std::floor(points + 0.5f), 0.0f), 255.0f));
}

namespace {

// Only word is lowered, so name must be in lower case. Both must end together, which keeps "small"
// from matching "smaller".
bool SameWordNoCase(const char* word, size_t n, const char* name) {
  size_t i = 0;
  for (; i < n && name[i]; ++i) {
    char c = word[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != name[i]) return false;
  }
  return i == n && !name[i];
}

}  // namespace

cssfontsize_info ReadCssFontSize(const importunits_info& units, const char* value) {
  if (!value) return {};
  const char* word = value;
  while (IsBlank(*word)) ++word;
  // Stopping at '!' and ';' lets "12px!important" read as 12px.
  size_t n = 0;
  while (word[n] && !IsBlank(word[n]) && word[n] != '!' && word[n] != ';') ++n;
  // The absolute keywords, as factors of medium (CSS's scale).
  static const struct {
    const char* name;
    float factor;
  } kKeywords[] = {{"xx-small", 3.0f / 5}, {"x-small", 3.0f / 4}, {"small", 8.0f / 9}, {"medium", 1},
                   {"large", 6.0f / 5},    {"x-large", 3.0f / 2}, {"xx-large", 2},      {"xxx-large", 3}};
  for (const auto& k : kKeywords)
    if (SameWordNoCase(word, n, k.name)) return {CssSizePoints, units.SizeTable[0] * k.factor, false};
  if (SameWordNoCase(word, n, "larger")) return {CssSizeScale, 1.2f, false};
  if (SameWordNoCase(word, n, "smaller")) return {CssSizeScale, 1 / 1.2f, false};
  // A number and its unit.
  const char* p = word;
  if (*p == '+') ++p;
  // Negative sizes are refused, and a leading point needs a digit after it.
  if (*p == '-' || !(IsDigit(*p) || (*p == '.' && IsDigit(p[1])))) return {};
  while (IsDigit(*p) || *p == '.') ++p;
  const float number = CssLeadingDecimal(word);
  const char* unit = p;
  // Cannot wrap below zero: digits and points never end the word, so unit lies within it.
  const size_t unitLength = n - static_cast<size_t>(unit - word);
  auto is = [&](const char* name) { return SameWordNoCase(unit, unitLength, name); };
  if (is("px")) return {CssSizePoints, static_cast<float>(CssPixelsToPoints(word)), true};
  if (unitLength == 0 || is("pt")) {
    // pt, and a bare number read as points, by their whole number
    const int32_t whole = CssLeadingInteger(word);
    return {CssSizePoints, static_cast<float>(whole > 255 ? 255 : whole), true};
  }
  if (is("em")) return {CssSizeScale, number, false};
  if (is("ex")) return {CssSizeScale, number * 0.5f, false};
  if (is("%")) return {CssSizeScale, number / 100, false};
  if (is("rem")) return {CssSizeRootScale, number, false};
  if (is("in")) return {CssSizePoints, number * 72, false};
  if (is("cm")) return {CssSizePoints, number * 72 / 2.54f, false};
  if (is("mm")) return {CssSizePoints, number * 72 / 25.4f, false};
  if (is("pc")) return {CssSizePoints, number * 12, false};
  return {};
}

// Meant to run from the root down, with the parent's result as inherited. Scales multiply until
// points are met: 1.2 then 0.5 stays a scale of 0.6, while 10 points with 1.5 become 15 points.
cssfontsize_info InheritCssFontSize(const importunits_info& units, const cssfontsize_info& inherited,
                                    const cssfontsize_info& own, float rootPoints) {
  switch (own.kind) {
    case CssSizeKeep: return inherited;
    case CssSizePoints: return own;
    case CssSizeRootScale: return {CssSizePoints, (rootPoints > 0 ? rootPoints : units.SizeTable[0]) * own.value, false};
    case CssSizeScale: break;
  }
  switch (inherited.kind) {
    case CssSizeScale: return {CssSizeScale, inherited.value * own.value, false};
    case CssSizePoints: return {CssSizePoints, inherited.value * own.value, false};
    default: return own;
  }
}

// A root scale must have gone through InheritCssFontSize first; here it would count as plain
// basePoints.
uint8_t CssFontSizePoints(const cssfontsize_info& size, uint8_t basePoints) {
  float points = size.kind == CssSizeScale    ? basePoints * size.value
                 : size.kind == CssSizePoints ? size.value
                                              : basePoints;
  if (!(points >= 0)) points = 0;  // NaN too
  points = std::floor(std::fmin(points, 255.0f) + 0.5f);
  // The minimum spares sizes stated in px, pt or as bare numbers, which are marked exact, and an
  // untouched base size. Scaling clears the mark, so a scaled size is raised.
  if (size.kind != CssSizeKeep && !size.exact && points < kReadablePoints) points = kReadablePoints;
  return static_cast<uint8_t>(std::fmin(points, 255.0f));
}
