// Colour vocabulary: the palette, the standard and named colour words, and
// the readers and writers between colour texts, palette indexes and RGB values.
#pragma once
#include <cstddef>
#include <cstdint>

#include "host/host_types.h"

// RGB value: red in the lowest byte, green in the second, blue in the third.
constexpr uint32_t MakeRGB(uint32_t red, uint32_t green, uint32_t blue) {
  return (red & 0xFF) | ((green & 0xFF) << 8) | ((blue & 0xFF) << 16);
}
constexpr uint8_t RGBRed(uint32_t rgb) { return static_cast<uint8_t>(rgb & 0xFF); }
constexpr uint8_t RGBGreen(uint32_t rgb) { return static_cast<uint8_t>((rgb >> 8) & 0xFF); }
constexpr uint8_t RGBBlue(uint32_t rgb) { return static_cast<uint8_t>((rgb >> 16) & 0xFF); }

constexpr uint16_t kPaletteSize = 240;
constexpr uint16_t kStandardColorCount = 16;
constexpr uint16_t kNamedColorCount = 143;
extern const uint32_t ColorPalette[kPaletteSize];

struct NamedColor {
  const char* name;  // null in the row that ends the table
  const char* hex;   // RRGGBB, red first
  uint16_t index;    // 0 in every row
};
extern const NamedColor NamedColors[kNamedColorCount + 1];

// Names of the sixteen standard colours: [vocabulary][index].
// Vocabulary 1 is the platform's naming, vocabulary 0 the HTML naming.
extern const char* const StandardColorNames[2][kStandardColorCount];

// The stored colour value that follows the two header bytes of a colour record.
#pragma pack(push, 1)
struct ColorValue {
  uint16_t flags;
  uint8_t red;
  uint8_t green;
  uint8_t blue;
  uint8_t pad;
};
#pragma pack(pop)
static_assert(sizeof(ColorValue) == 6);

constexpr uint8_t kColorRecordLength = 8;          // one colour value
constexpr uint8_t kColorRecordGradientLength = 14; // a second value follows

// Colour value flags.
constexpr uint16_t COLOR_VALUE_RGB = 0x0001;       // red, green and blue hold the colour
constexpr uint16_t COLOR_VALUE_NONE = 0x0004;
constexpr uint16_t COLOR_VALUE_SYSTEM = 0x0008;    // set together with COLOR_VALUE_RGB
constexpr uint16_t COLOR_VALUE_GRADIENT = 0x0010;
constexpr uint16_t COLOR_HIGHLIGHT_YELLOW = 0x8000;
constexpr uint16_t COLOR_HIGHLIGHT_PINK = 0x4000;
constexpr uint16_t COLOR_HIGHLIGHT_BLUE = 0x2000;
constexpr uint16_t COLOR_HIGHLIGHT_GROUP = 0xF000;
constexpr uint16_t COLOR_HIGHLIGHTS_IN_USE = 0xE000;

inline uint32_t ColorValueRGB(const ColorValue& v) { return MakeRGB(v.red, v.green, v.blue); }

// Longest text the writers produce, with its terminator
// ("RGB255,255,255 GRADIENT255,255,255").
constexpr size_t kColorTextSize = 35;

// Reads any colour text into a palette index and an RGB value. On entry the
// index holds the previous index (WINDOWTEXT keeps it). 0 when the text named
// a palette colour, 1028 (index 0, RGB 0) when it did not.
STATUS ParseColor(const char* text, uint16_t* index, uint32_t* rgb);
// Reads a colour text into an RGB value only; 0 for a text that names no colour.
uint32_t ParseColorText(const char* text);
int IsAllHexDigits(const char* text);
// A hex digit's value, -1 for any other byte.
inline int HexDigitValue(char c) {
  return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

// mode 0: the active vocabulary's name for 0..15, "COLOR%d" beyond;
// mode 1: "rgb(r,g,b)" of the palette for 0..15, "rgb(0,0,0)" beyond.
// out holds at least kColorTextSize bytes.
STATUS ColorIndexToText(uint16_t index, char* out, int mode);
// Text of a colour index and the colour record that follows it, if any.
// record points at the record's signature byte; recordSize is how many
// bytes are readable from there (0 or a null record: none).
STATUS ColorValueToText(uint16_t index, const uint8_t* record, size_t recordSize, char* out);

// Lowest / highest palette index whose value is rgb; -1 when none.
int LowestPaletteIndex(uint32_t rgb);
int HighestPaletteIndex(uint32_t rgb);
// First of the standard colours 0..15 whose value is rgb; -1 when none.
int StandardColorIndex(uint32_t rgb);
