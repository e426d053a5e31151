// CSS-like length texts ("12px", "1.5in", "50%", "auto") and the 12-byte
// length value that layer position and box size records hold.
#pragma once
#include <cstdint>
#include <string>

constexpr uint16_t CSSLENGTH_AUTO = 0x1;
constexpr uint16_t CSSLENGTH_INHERIT = 0x2;

enum : uint8_t {
  CSSLENGTH_UNIT_NONE = 0,
  CSSLENGTH_UNIT_TWIPS = 1,  // given in inches
  CSSLENGTH_UNIT_PIXELS = 2,
  CSSLENGTH_UNIT_PERCENT = 3,
  CSSLENGTH_UNIT_EM = 4,
  CSSLENGTH_UNIT_EX = 5,
  CSSLENGTH_UNIT_CH = 6,
};

#pragma pack(push, 1)
struct CSSLENGTH {
  uint16_t flags;
  double value;
  uint8_t unit;
  uint8_t reserved;
};
#pragma pack(pop)
static_assert(sizeof(CSSLENGTH) == 12);

// Reads text into length. With keepUnit 0 a bare number is in pixels and a
// lone "auto" or "inherit" only adds its flag; with keepUnit 1 a text that
// names no unit keeps the unit the value had. A null text changes nothing.
void ParseCSSLength(CSSLENGTH* length, const char* text, int keepUnit);

// Appends the length as text: "auto", "inherit", then the value with its
// unit ("1.500000in", "12px", "50%", "2em", "3ex", "4ch").
void FormatCSSLength(const CSSLENGTH& length, std::string& text);

// The value as stored in a record and back (little-endian, 12 bytes).
void StoreCSSLength(uint8_t* record, const CSSLENGTH& length);
CSSLENGTH LoadCSSLength(const uint8_t* record);
