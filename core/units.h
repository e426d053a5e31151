// Lengths: option texts give inches, records hold twips (1/1440 inch).
// Every inch reading of the engine goes through these helpers, so that a
// value written with two decimals reads back as the same twips.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr int32_t kTwipsPerInch = 1440;

// Reads a plain decimal number (blanks, sign, digits, point, digits, an
// optional exponent) at the start of text, independent of the locale.
// Reads as far as it can; 0 when nothing can be read. *end, when given,
// points after the last character used (text itself when none was).
double ReadDecimal(const char* text, const char** end = nullptr);

// inches x 1440, truncated toward zero after a nudge of 1e-6 away from zero,
// so that a binary double just below a whole twip (1.15 x 1440) keeps it.
// Saturates at the 32-bit range; NaN gives 0.
int32_t InchesToTwips(double inches);

// ReadDecimal then InchesToTwips.
int32_t InchTextToTwips(const char* text);

// Fits a twip value into a stored field without wrapping.
uint16_t ClampToUnsigned16(int64_t value);
int16_t ClampToSigned16(int64_t value);
int32_t ClampToSigned32(int64_t value);

// Writes twips / 1440 with two decimals ("%4.2f", independent of the
// locale) and a terminating zero; returns the characters written, 0 when
// the destination is too small (it then holds the empty text when size > 0).
size_t FormatInches(int32_t twips, char* dest, size_t size);
