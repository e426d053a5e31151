/*
 * Reads length texts into a value with flags and a unit, writes such values back as text, and
 * copies them to and from record bytes. Parsing marks auto and inherit first, then reads the
 * number, then picks the unit. Inches are the one unit converted, to twips on reading and back on
 * formatting.
 */
#include "builders/css_length.h"

#include <cmath>
#include <cstring>

#include "core/option_strings.h"
#include "core/units.h"

namespace {

bool contains(const char* text, const char* word) { return FindTextNoCase(text, word) != nullptr; }

// The value cut toward zero, held inside 32 bits (NaN gives 0).
long long wholeValue(double value) {
  if (std::isnan(value)) return 0;
  // Held before the cast, since converting a double that is out of range is undefined; 12.9 gives
  // 12 and -12.9 gives -12.
  if (value >= 2147483647.0) return 2147483647LL;
  if (value <= -2147483648.0) return -2147483648LL;
  return static_cast<long long>(value);
}

// "%f" without the locale: six decimals.
void appendFixed(double value, std::string& text) {
  // Scaled by a million, 9.0e12 is 9.0e18, just under the 64-bit limit of about 9.22e18; anything
  // larger is written as 0.
  if (std::isnan(value) || std::fabs(value) > 9.0e12) value = 0;
  long long micro = std::llround(value * 1e6);
  if (micro < 0) {
    text += '-';
    micro = -micro;
  }
  text += std::to_string(micro / 1000000);
  std::string fraction = std::to_string(micro % 1000000);
  text += '.';
  // 0.05 is 50000 millionths, five digits, so one zero goes in front: "0.050000".
  text.append(6 - fraction.size(), '0');
  text += fraction;
}

}  // namespace

void ParseCSSLength(CSSLENGTH* length, const char* text, int keepUnit) {
  if (!length || !text) return;
  const size_t size = std::strlen(text);
  if (contains(text, "auto")) {
    length->flags |= CSSLENGTH_AUTO;
    if (!keepUnit && size == 4) return;
  }
  if (contains(text, "inherit")) {
    length->flags |= CSSLENGTH_INHERIT;
    if (!keepUnit && size == 7) return;
  }
  length->value = ReadDecimal(text);
  if (!keepUnit) length->unit = CSSLENGTH_UNIT_PIXELS;
  // Has to come before the unit tests: "inherit" contains "in" and would be taken for inches.
  if (length->flags & (CSSLENGTH_AUTO | CSSLENGTH_INHERIT)) {
    length->unit = CSSLENGTH_UNIT_NONE;
    return;
  }
  if (contains(text, "px")) {
    length->unit = CSSLENGTH_UNIT_PIXELS;
  } else if (contains(text, "%")) {
    length->unit = CSSLENGTH_UNIT_PERCENT;
  } else if (contains(text, "in")) {
    length->unit = CSSLENGTH_UNIT_TWIPS;
    length->value = InchesToTwips(length->value);
  } else if (contains(text, "ch")) {
    length->unit = CSSLENGTH_UNIT_CH;
  } else if (contains(text, "em")) {
    length->unit = CSSLENGTH_UNIT_EM;
  } else if (contains(text, "ex")) {
    length->unit = CSSLENGTH_UNIT_EX;
  }
}

void FormatCSSLength(const CSSLENGTH& length, std::string& text) {
  const bool flagged = length.flags & (CSSLENGTH_AUTO | CSSLENGTH_INHERIT);
  if (length.flags & CSSLENGTH_AUTO) text += "auto ";
  if (length.flags & CSSLENGTH_INHERIT) text += "inherit ";
  static const char* const kSuffix[] = {"", "", "px", "%", "em", "ex", "ch"};
  if (length.unit == CSSLENGTH_UNIT_TWIPS) {
    appendFixed(length.value / kTwipsPerInch, text);
    text += "in";
  } else if (length.unit >= CSSLENGTH_UNIT_PIXELS && length.unit <= CSSLENGTH_UNIT_CH) {
    text += std::to_string(wholeValue(length.value));
    text += kSuffix[length.unit];
  }
  // Takes off the blank left behind a flag when no number follows it.
  if (flagged && !text.empty() && text.back() == ' ') text.pop_back();
}

// The packed struct has the record's own layout on a little-endian host, and memcpy works at any
// alignment of the record bytes.
void StoreCSSLength(uint8_t* record, const CSSLENGTH& length) { std::memcpy(record, &length, sizeof length); }

CSSLENGTH LoadCSSLength(const uint8_t* record) {
  CSSLENGTH length;
  std::memcpy(&length, record, sizeof length);
  return length;
}
