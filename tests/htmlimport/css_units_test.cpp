/*
 * Tables of cases pin down how CSS lengths become inches or pixels and HTML font sizes become
 * points. Each length case sets AllowZeroSize on a fresh importunits_info and passes a fallback,
 * -1 inch or 5 pixels, which comes back when the text yields no usable length.
 */
#include "htmlimport/css_units.h"

#include <gtest/gtest.h>

namespace {

struct InchCase {
  const char* text;
  bool allowZero;
  float expected;
};

TEST(CssUnits, LengthsToInches) {
  // An em is 0.15 inch here and an ex half that, so 1.5em gives 0.225.
  const InchCase cases[] = {
      {"2cm", false, 0.7874016f},  {"12px", false, 0.125f},  {"1.5em", false, 0.225f},
      {"2ex", false, 0.15f},       {"1in", false, 1.0f},     {"10mm", false, 0.3937008f},
      {"72pt", false, 1.0f},       {"96", false, 1.0f},      {"0", false, -1.0f},
      {"0", true, 0.0f},           {"auto", false, -1.0f},   {"", false, -1.0f},
      {"12px solid", false, 0.125f},  // unit inside the first word
      {"solid 2in", false, -1.0f},    // a unit past the first word does not count
      {"12PX", false, -1.0f},         // units are case-sensitive
      {"-3", false, -1.0f},           {"1e999999px", false, 0.0104167f},
  };
  for (const InchCase& c : cases) {
    importunits_info units;
    units.AllowZeroSize = c.allowZero;
    EXPECT_NEAR(CSSLengthToInches(units, c.text, -1.0f), c.expected, 1e-5) << c.text;
  }
  EXPECT_EQ(CSSLengthToInches(importunits_info{}, nullptr, 7.0f), 7.0f);
}

// Fractions are cut, so 1cm (37.8) gives 37; results clamp to 0..65535, and ex equals em at 14
// pixels, unlike in inches.
TEST(CssUnits, LengthsToPixels) {
  const struct {
    const char* text;
    bool allowZero;
    uint16_t expected;
  } cases[] = {
      {"1in", false, 96},   {"2ex", false, 28},     {"2em", false, 28},    {"1cm", false, 37},
      {"12pt", false, 16},  {"33px", false, 33},    {"40", false, 40},     {"0", false, 5},
      {"0", true, 0},       {"auto", false, 5},     {"50%", false, 5},     {"99999in", false, 65535},
      {"-4in", false, 0},   {"9999999999999999999999px", false, 65535},
  };
  for (const auto& c : cases) {
    importunits_info units;
    units.AllowZeroSize = c.allowZero;
    EXPECT_EQ(CSSLengthToPixels(units, c.text, 5), c.expected) << c.text;
  }
}

// A zero multiplier must give the same 96 pixels an inch as the default.
TEST(CssUnits, ZeroPixelFactorDoesNotDivideByZero) {
  importunits_info units;
  units.PixelMultiplier = 0;
  EXPECT_EQ(CSSLengthToPixels(units, "1in", 5), 96);
}

TEST(CssUnits, FontSizesToPoints) {
  // An unsigned number carries its own digit as sign. Signed ones step from the current size's
  // place on the scale: 10 points is size 2, so +2 gives size 4, 14 points. Steps stop at 8 and
  // 32; unsigned 0 or 9 keeps the current size.
  const struct {
    uint16_t number;
    char sign;
    uint8_t current;
    uint8_t expected;
  } cases[] = {
      {2, '+', 10, 14}, {5, '-', 10, 8},  {9, '9', 10, 10}, {9, '+', 10, 32}, {3, '3', 10, 12},
      {1, '+', 6, 10},  {1, '-', 6, 8},   {1, '+', 13, 14}, {0, '0', 10, 10}, {65535, '+', 32, 32},
      {7, '7', 10, 32}, {1, '-', 32, 24},
  };
  importunits_info units;
  for (const auto& c : cases) {
    EXPECT_EQ(HTMLFontSizeToPoints(units, c.number, c.sign, c.current), c.expected)
        << c.sign << c.number << " at " << int(c.current);
  }
}

}  // namespace
