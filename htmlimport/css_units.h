// Lengths and font sizes of HTML and CSS, converted with the import's unit
// factors.
#pragma once
#include <cstdint>

// The unit factors and size table of one import (the import context keeps
// one of these).
struct importunits_info {
  float PixelMultiplier = 15.0f;  // twips per pixel
  float EMMultiplier = 0.15f;     // inches per em
  float InchesPerCm = 0.39370078f;
  float InchesPerMm = 0.03937008f;
  float InchesPerPoint = 0.013888889f;
  bool AllowZeroSize = false;
  // Entry 0 the base size; entries 1 to 7 the points of HTML sizes 1 to 7.
  uint8_t SizeTable[8] = {10, 8, 10, 12, 14, 18, 24, 32};
};

// A CSS or HTML length in inches; fallback for text that is no length.
float CSSLengthToInches(const importunits_info& units, const char* text, float fallback);
// A CSS or HTML length in pixels, truncated toward zero and held to 0..65535.
uint16_t CSSLengthToPixels(const importunits_info& units, const char* text, uint16_t fallback);
// The points of an HTML font size: number is the decimal number after a
// leading sign, sign the value's first character ('+' or '-' for a size
// relative to current points).
uint8_t HTMLFontSizeToPoints(const importunits_info& units, uint16_t number, char sign, uint8_t currentPoints);

// The leading number of a text as a float (blanks and a sign allowed before
// it); 0 when the text does not start with one. Never reads "inf" or "nan".
float CssLeadingDecimal(const char* text);
// The leading integer of a text (blanks and a sign allowed), held to the
// range of a 32-bit int; 0 when the text does not start with one.
int32_t CssLeadingInteger(const char* text);

// What a CSS font-size value does to the size an element inherits.
enum CssSizeKind : uint8_t {
  CssSizeKeep,      // inherit, initial, unset, and what is not understood
  CssSizeScale,     // value times the inherited size (em, ex, %, smaller, larger)
  CssSizeRootScale, // value times the root element's size (rem)
  CssSizePoints,    // value points (keywords and absolute lengths)
};
struct cssfontsize_info {
  CssSizeKind kind = CssSizeKeep;
  float value = 0;
  bool exact = false;  // points given in pt or px: never raised to the readable minimum
};
// The smallest size text gets unless its author asked for less in pt or px.
constexpr uint8_t kReadablePoints = 6;

// Reads a font-size value (null: keep). Keywords stand on CSS's scale
// around the base size (units.SizeTable[0], the size of body text).
cssfontsize_info ReadCssFontSize(const importunits_info& units, const char* value);
// The size below an element: the inherited one (kind Keep: nothing set
// above, CssSizeScale: a factor of the size the text has without CSS)
// with the element's own value applied. rootPoints sizes a rem; 0 takes
// the base size.
cssfontsize_info InheritCssFontSize(const importunits_info& units, const cssfontsize_info& inherited,
                                    const cssfontsize_info& own, float rootPoints);
// The points of a size made by InheritCssFontSize, for text whose size
// without CSS is basePoints.
uint8_t CssFontSizePoints(const cssfontsize_info& size, uint8_t basePoints);
// px to points as the import has always read them: the leading number
// times 0.77, rounded half up.
uint8_t CssPixelsToPoints(const char* value);
