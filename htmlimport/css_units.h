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
