/*
 * Converts colours between text, palette index and RGB value. ParseColor yields index and value
 * together, while ParseColorText yields the value alone and tries the direct hex and rgb forms
 * first. The two call each other: ParseColor hands over only texts in a direct form, which
 * readDirectForms answers without coming back, and that keeps the recursion finite.
 * ColorIndexToText and ColorValueToText go the other way. Reading and writing both depend on the
 * shared ColorVocabulary setting, so a name should be read under the setting it was written with.
 */
#include "core/colors.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/option_strings.h"
#include "core/rt_item.h"
#include "core/status.h"

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool startsWithNoCase(const char* text, const char* prefix) {
  // A text shorter than the prefix fails at its terminator, so nothing beyond it is read.
  for (; *prefix; ++text, ++prefix) {
    char a = *text, b = *prefix;
    if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 32);
    if (b >= 'a' && b <= 'z') b = static_cast<char>(b - 32);
    if (a != b) return false;
  }
  return true;
}

// Decimal number as strtol reads it (optional blanks and sign, digits),
// saturated instead of overflowing.
long readDecimal(const char* p, const char** end) {
  while (isBlank(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = (*p++ == '-');
  long value = 0;
  while (isDigit(*p)) {
    // Once the value has nine digits, further ones are consumed but not added, so it stays at or
    // below 999999999 and `end` still lands after the whole number.
    if (value < 100000000) value = value * 10 + (*p - '0');
    ++p;
  }
  if (end) *end = p;
  return negative ? -value : value;
}

// One component of an rgb text: clamped so that it cannot carry into the
// next byte.
uint32_t clampComponent(long value) { return value < 0 ? 0u : value > 255 ? 255u : static_cast<uint32_t>(value); }

// A pair of characters read as base 16, as far as its hex digits go.
uint32_t readHexPair(char a, char b) {
  int high = HexDigitValue(a);
  if (high < 0) return 0;
  int low = HexDigitValue(b);
  // A lone first digit counts as units: "1G" is 1, not 16, and "G1" is 0.
  if (low < 0) return static_cast<uint32_t>(high);
  return static_cast<uint32_t>(high * 16 + low);
}

// Needs six readable characters but no terminator.
uint32_t readHexTriple(const char* p) {
  uint32_t red = readHexPair(p[0], p[1]);
  uint32_t green = readHexPair(p[2], p[3]);
  uint32_t blue = readHexPair(p[4], p[5]);
  return MakeRGB(red, green, blue);
}

uint32_t readRgbText(const char* text) {
  const char* p = text + 3;
  while (isBlank(*p)) ++p;
  if (*p == '(') ++p;
  long parts[3] = {0, 0, 0};
  // Components are read until one is not followed by a comma; those after it stay 0, so "rgb(10)"
  // is 10,0,0. The opening parenthesis is optional, which lets the "RGB255,128,0" of
  // ColorValueToText be read too.
  for (int i = 0; i < 3; ++i) {
    parts[i] = readDecimal(p, &p);
    // A percentage of full strength, as CSS reads it: 25% is 64.
    double fraction = 0, scale = 0.1;
    for (p += *p == '.'; isDigit(*p); ++p, scale /= 10) fraction += (*p - '0') * scale;
    // The fraction counts only with a percent sign: 12.5% is 31.875 and rounds to 32, while 12.7
    // without the sign stays 12.
    if (*p == '%') parts[i] = std::lround((static_cast<double>(parts[i]) + (parts[i] < 0 ? -fraction : fraction)) * 255 / 100);
    while (*p && *p != ',' && !isBlank(*p)) ++p;
    if (*p != ',') break;
    ++p;
    while (isBlank(*p)) ++p;
  }
  return MakeRGB(clampComponent(parts[0]), clampComponent(parts[1]), clampComponent(parts[2]));
}

// The forms of ParseColorText that do not go through ParseColor; false when
// the text is none of them.
bool readDirectForms(const char* text, uint32_t* rgb) {
  size_t length = std::strlen(text);
  if (startsWithNoCase(text, "RGB")) {
    *rgb = readRgbText(text);
    return true;
  }
  // Characters after the sixth digit are ignored.
  if (text[0] == '#' && length >= 7) {
    *rgb = readHexTriple(text + 1);
    return true;
  }
  if (text[0] == '#' && length == 4) {
    // Each digit is doubled, so "#F80" reads as FF8800.
    const char doubled[6] = {text[1], text[1], text[2], text[2], text[3], text[3]};
    *rgb = readHexTriple(doubled);
    return true;
  }
  if (length == 6 && IsAllHexDigits(text)) {
    *rgb = readHexTriple(text);
    return true;
  }
  return false;
}

// Unused places in `words` are null and end the search of a row.
struct ColorWord {
  const char* words[3];
  int index;  // -1: the previous index
  int vocabulary;  // -1: either; 0 or 1: only while ColorVocabulary has that value
  bool oneWordOnly;
};

// In the order they are tested: the first word found decides.
constexpr ColorWord kColorWords[] = {
    {{"BLACK"}, 0, -1, false},
    {{"WHITE"}, 1, -1, false},
    {{"DARKBLUE", "NAVY"}, 10, -1, false},
    {{"DARKCYAN", "TEAL"}, 13, -1, false},
    {{"DARKGREEN"}, 9, -1, false},
    {{"GREEN"}, 9, 0, false},
    {{"DARKMAGENTA", "PURPLE"}, 11, -1, false},
    {{"DARKRED", "MAROON"}, 8, -1, false},
    {{"DARKYELLOW", "OLIVE"}, 12, -1, false},
    {{"RED"}, 2, -1, false},
    {{"GREEN"}, 3, 1, false},
    {{"LIME"}, 3, -1, false},
    {{"BLUE"}, 4, -1, false},
    {{"MAGENTA", "FUCHSIA"}, 5, -1, false},
    {{"CYAN", "AQUA"}, 7, -1, false},
    {{"YELLOW"}, 6, -1, false},
    {{"LIGHTGRAY", "LIGHTGREY", "SILVER"}, 15, -1, false},
    {{"GRAY", "GREY"}, 14, -1, false},
    {{"WINDOWTEXT"}, -1, -1, true},
};

// The letters of each word of kColorWords, in the same places.
constexpr auto kColorWordLetters = [] {
  // Worked out at compile time from the words themselves, so a changed word needs no second edit.
  // Empty places keep 0.
  std::array<std::array<uint32_t, 3>, std::size(kColorWords)> letters{};
  for (size_t row = 0; row < std::size(kColorWords); ++row)
    for (size_t w = 0; w < 3; ++w)
      if (kColorWords[row].words[w]) letters[row][w] = TextLetters(kColorWords[row].words[w]);
  return letters;
}();

// The full search runs only when the letter test lets the word through; that search alone decides.
const char* findWholeWord(const char* text, uint32_t textLetters, const char* word, uint32_t wordLetters) {
  return MayHoldNoCase(textLetters, wordLetters) ? FindWholeWordNoCase(text, word) : nullptr;
}

// Index named by a standard colour word, or -1.
int findColorWord(const char* text, uint32_t textLetters, uint16_t previous, bool oneWord) {
  // The order of rows decides, not the order in the text: "red on black" gives 0, because BLACK is
  // tested before RED.
  for (size_t r = 0; r < std::size(kColorWords); ++r) {
    const ColorWord& row = kColorWords[r];
    if (row.oneWordOnly && !oneWord) continue;
    if (row.vocabulary >= 0 && row.vocabulary != (ColorVocabulary == 0 ? 0 : 1)) continue;
    for (size_t w = 0; w < 3 && row.words[w]; ++w)
      if (findWholeWord(text, textLetters, row.words[w], kColorWordLetters[r][w])) return row.index < 0 ? previous : row.index;
  }
  return -1;
}

// A palette index as the parser hands it out: indexes beyond the palette
// name no colour (callers keep 8 bits of it and would get another colour).
STATUS takePaletteIndex(long value, uint16_t* index, uint32_t* rgb) {
  // 239 is the last index accepted. On failure both outputs are cleared, so no earlier colour
  // remains in them.
  if (value < 0 || value >= kPaletteSize) {
    *index = 0;
    *rgb = 0;
    return STS_BAD_ARGUMENT;
  }
  *index = static_cast<uint16_t>(value);
  *rgb = ColorPalette[value];
  return NOERROR;
}

// "COLOR" followed directly by digits and nothing else: the form the index
// writer produces for palette colours above the standard sixteen.
bool isOneWordColorNumber(const char* text, long* value) {
  // text[5] is readable because five characters have just matched; at worst it is the terminator.
  if (!startsWithNoCase(text, "COLOR") || !isDigit(text[5])) return false;
  const char* end;
  *value = readDecimal(text + 5, &end);
  return *end == '\0';
}

}  // namespace

// An empty text returns 1, so callers here test the length as well.
int IsAllHexDigits(const char* text) {
  if (!text) return 0;
  for (; *text; ++text)
    if (HexDigitValue(*text) < 0) return 0;
  return 1;
}

// The palette repeats some colours, so the direction matters: pure red gives 2 here and 168 from
// HighestPaletteIndex.
int LowestPaletteIndex(uint32_t rgb) {
  for (int i = 0; i < kPaletteSize; ++i)
    if (ColorPalette[i] == rgb) return i;
  return -1;
}

int HighestPaletteIndex(uint32_t rgb) {
  for (int i = kPaletteSize - 1; i >= 0; --i)
    if (ColorPalette[i] == rgb) return i;
  return -1;
}

int StandardColorIndex(uint32_t rgb) {
  for (int i = 0; i < kStandardColorCount; ++i)
    if (ColorPalette[i] == rgb) return i;
  return -1;
}

STATUS ParseColor(const char* text, uint16_t* index, uint32_t* rgb) {
  uint16_t scratchIndex = 0;
  uint32_t scratchRgb = 0;
  if (!index) index = &scratchIndex;
  if (!rgb) rgb = &scratchRgb;
  // `index` is input as well as output: WINDOWTEXT returns the index the caller passed in. It has
  // to be saved before the reset below.
  const uint16_t previous = *index;
  *index = 0;
  *rgb = 0;
  if (!text) return STS_BAD_ARGUMENT;

  bool hasBlank = false;
  for (const char* p = text; *p; ++p)
    if (isBlank(*p)) hasBlank = true;
  const size_t length = std::strlen(text);
  const uint32_t letters = TextLetters(text);

  // One-word texts try six hex digits, then the standard words, then COLOR with a number, then the
  // named colours. Texts with blanks, '#' or a leading RGB go on below.
  if (!hasBlank && !startsWithNoCase(text, "RGB") && text[0] != '#') {
    if (length == 6 && IsAllHexDigits(text)) {
      *rgb = ParseColorText(text);
      // A colour outside the palette reports index 0 with its true value, so index 0 alone does
      // not mean black.
      int found = LowestPaletteIndex(*rgb);
      *index = static_cast<uint16_t>(found < 0 ? 0 : found);
      return NOERROR;
    }
    int word = findColorWord(text, letters, previous, true);
    if (word >= 0) return takePaletteIndex(word, index, rgb);
    long number;
    if (isOneWordColorNumber(text, &number)) return takePaletteIndex(number, index, rgb);
    for (const NamedColor* row = NamedColors; row->name; ++row) {
      if (EqualsNoCase(row->name, text)) {
        *index = row->index;
        *rgb = ParseColorText(row->hex);
        return NOERROR;
      }
    }
    return STS_BAD_ARGUMENT;
  }

  if (text[0] == '#' && (length >= 7 || length == 4)) {
    *rgb = ParseColorText(text);
    int found = LowestPaletteIndex(*rgb);
    *index = static_cast<uint16_t>(found < 0 ? 0 : found);
    return NOERROR;
  }
  int word = findColorWord(text, letters, previous, false);
  if (word >= 0) return takePaletteIndex(word, index, rgb);
  if (const char* hit = findWholeWord(text, letters, "COLOR", TextLetters("COLOR"))) {
    const char* p = hit + 5;
    while (isBlank(*p)) ++p;
    // COLOR without a number after it stands for index 0, while "Color 17" takes palette entry 17.
    long number = isDigit(*p) ? readDecimal(p, nullptr) : 0;
    return takePaletteIndex(number, index, rgb);
  }
  if (const char* hit = findWholeWord(text, letters, "RGB", TextLetters("RGB"))) {
    *rgb = ParseColorText(hit);
    int found = HighestPaletteIndex(*rgb);
    *index = static_cast<uint16_t>(found < 0 ? 0 : found);
    return NOERROR;
  }
  return STS_BAD_ARGUMENT;
}

// Returns 0 for null and for unreadable text, the same value as black. A caller that has to tell
// them apart needs the status of ParseColor.
uint32_t ParseColorText(const char* text) {
  if (!text) return 0;
  uint32_t rgb = 0;
  if (readDirectForms(text, &rgb)) return rgb;
  uint16_t index = 0;
  if (ParseColor(text, &index, &rgb) != NOERROR) return 0;
  return rgb;
}

// `out` must hold kColorTextSize bytes; null is accepted and writes nothing. Mode 1 writes an rgb
// text and gives rgb(0,0,0) for indexes above 15. Otherwise index 17 becomes "COLOR17", which
// isOneWordColorNumber reads back.
STATUS ColorIndexToText(uint16_t index, char* out, int mode) {
  if (!out) return NOERROR;
  if (mode == 1) {
    uint32_t rgb = index < kStandardColorCount ? ColorPalette[index] : 0;
    std::snprintf(out, kColorTextSize, "rgb(%u,%u,%u)", RGBRed(rgb), RGBGreen(rgb), RGBBlue(rgb));
    return NOERROR;
  }
  if (index < kStandardColorCount)
    std::snprintf(out, kColorTextSize, "%s", StandardColorNames[ColorVocabulary == 0 ? 0 : 1][index]);
  else
    std::snprintf(out, kColorTextSize, "COLOR%u", static_cast<unsigned>(index));
  return NOERROR;
}

STATUS ColorValueToText(uint16_t index, const uint8_t* record, size_t recordSize, char* out) {
  if (!out) return NOERROR;
  // A record shorter than its one colour value is treated as absent.
  if (!record || recordSize < kColorRecordLength) return ColorIndexToText(index, out, 0);
  const uint8_t lengthByte = record[1];
  ColorValue first;
  // Copied out because the value may lie unaligned inside the record.
  std::memcpy(&first, record + 2, sizeof first);
  const int standard = StandardColorIndex(ColorValueRGB(first));
  // A record of just one colour that equals the standard colour at `index` adds nothing to the
  // index, so the name is written instead of the numbers.
  const bool matchesIndex = lengthByte == kColorRecordLength && standard >= 0 && standard == index;
  if (!(first.flags & COLOR_VALUE_RGB) || matchesIndex) return ColorIndexToText(index, out, 0);

  int n = std::snprintf(out, kColorTextSize, "RGB%u,%u,%u", first.red, first.green, first.blue);
  // The length byte says that a second colour exists and recordSize that it can be read; both are
  // needed. The test of n keeps the remaining size from wrapping below zero.
  if ((first.flags & COLOR_VALUE_GRADIENT) && lengthByte > kColorRecordLength &&
      recordSize >= kColorRecordGradientLength && n > 0 && static_cast<size_t>(n) < kColorTextSize) {
    ColorValue second;
    std::memcpy(&second, record + 2 + sizeof first, sizeof second);
    std::snprintf(out + n, kColorTextSize - static_cast<size_t>(n), " GRADIENT%u,%u,%u", second.red,
                  second.green, second.blue);
  }
  return NOERROR;
}
