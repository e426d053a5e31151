// CSS length texts read into the record value and written back.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "builders/css_length.h"

namespace {

CSSLENGTH fresh() {
  CSSLENGTH l;
  std::memset(&l, 0, sizeof l);
  return l;
}

std::string format(const CSSLENGTH& l) {
  std::string s;
  FormatCSSLength(l, s);
  return s;
}

struct lengthcase_info {
  const char* text;
  int keepUnit;
  uint16_t flags;
  double value;
  uint8_t unit;
  const char* written;
};

// Every unit, signs, decimals and junk, on a new record.
const lengthcase_info kCases[] = {
    {"12px", 1, 0, 12, CSSLENGTH_UNIT_PIXELS, "12px"},
    {"12", 0, 0, 12, CSSLENGTH_UNIT_PIXELS, "12px"},
    {"12", 1, 0, 12, CSSLENGTH_UNIT_NONE, ""},
    {"-7PX", 1, 0, -7, CSSLENGTH_UNIT_PIXELS, "-7px"},
    {"+3px", 1, 0, 3, CSSLENGTH_UNIT_PIXELS, "3px"},
    {"50%", 1, 0, 50, CSSLENGTH_UNIT_PERCENT, "50%"},
    {"1in", 1, 0, 1440, CSSLENGTH_UNIT_TWIPS, "1.000000in"},
    {"1.15in", 1, 0, 1656, CSSLENGTH_UNIT_TWIPS, "1.150000in"},
    {"-0.25in", 1, 0, -360, CSSLENGTH_UNIT_TWIPS, "-0.250000in"},
    {"2em", 1, 0, 2, CSSLENGTH_UNIT_EM, "2em"},
    {"3ex", 1, 0, 3, CSSLENGTH_UNIT_EX, "3ex"},
    {"4ch", 1, 0, 4, CSSLENGTH_UNIT_CH, "4ch"},
    {"-4Ch", 0, 0, -4, CSSLENGTH_UNIT_CH, "-4ch"},
    {"auto", 1, CSSLENGTH_AUTO, 0, CSSLENGTH_UNIT_NONE, "auto"},
    {"inherit", 1, CSSLENGTH_INHERIT, 0, CSSLENGTH_UNIT_NONE, "inherit"},
    {"auto", 0, CSSLENGTH_AUTO, 0, CSSLENGTH_UNIT_NONE, "auto"},
    {"12pt", 1, 0, 12, CSSLENGTH_UNIT_NONE, ""},
    {"12pt", 0, 0, 12, CSSLENGTH_UNIT_PIXELS, "12px"},
    {"junk", 1, 0, 0, CSSLENGTH_UNIT_NONE, ""},
    {"", 0, 0, 0, CSSLENGTH_UNIT_PIXELS, "0px"},
    {"1e400px", 1, 0, HUGE_VAL, CSSLENGTH_UNIT_PIXELS, "2147483647px"},
};

TEST(CSSLength, ReadsEveryUnitAndWritesItBack) {
  for (const lengthcase_info& c : kCases) {
    SCOPED_TRACE(c.text);
    CSSLENGTH l = fresh();
    ParseCSSLength(&l, c.text, c.keepUnit);
    EXPECT_EQ(+l.flags, c.flags);
    EXPECT_EQ(l.unit, c.unit);
    if (c.flags == 0) {
      EXPECT_EQ(+l.value, c.value);
    }
    EXPECT_EQ(l.reserved, 0);
    const std::string written = format(l);
    EXPECT_EQ(written, c.written);
    if (written.empty()) continue;
    // What was written reads back as the same value.
    CSSLENGTH again = fresh();
    ParseCSSLength(&again, written.c_str(), 1);
    EXPECT_EQ(+again.flags, +l.flags);
    EXPECT_EQ(again.unit, l.unit);
    if (c.flags == 0 && l.value < 1e9) {
      EXPECT_EQ(+again.value, +l.value);
    }
  }
}

// A whole-number value of each unit survives write and read for a range of values.
TEST(CSSLength, WholeValuesRoundTrip) {
  for (uint8_t unit = CSSLENGTH_UNIT_TWIPS; unit <= CSSLENGTH_UNIT_CH; ++unit)
    for (int v = -2880; v <= 2880; v += 36) {
      CSSLENGTH l = fresh();
      l.unit = unit;
      l.value = v;
      CSSLENGTH back = fresh();
      ParseCSSLength(&back, format(l).c_str(), 1);
      EXPECT_EQ(back.unit, unit) << format(l);
      EXPECT_EQ(+back.value, v) << format(l);
    }
}

// A lone "auto" with keep-unit 0 adds the flag and keeps what the value held.
TEST(CSSLength, AutoOnAnExistingValueKeepsIt) {
  CSSLENGTH l = fresh();
  l.value = 5;
  l.unit = CSSLENGTH_UNIT_PIXELS;
  ParseCSSLength(&l, "auto", 0);
  EXPECT_EQ(+l.flags, CSSLENGTH_AUTO);
  EXPECT_EQ(+l.value, 5);
  EXPECT_EQ(l.unit, CSSLENGTH_UNIT_PIXELS);
  EXPECT_EQ(format(l), "auto 5px");
  // A flag from before the call makes the unit none.
  ParseCSSLength(&l, "7em", 1);
  EXPECT_EQ(l.unit, CSSLENGTH_UNIT_NONE);
  EXPECT_EQ(+l.value, 7);
  EXPECT_EQ(format(l), "auto");
}

// A text without a unit keeps the unit of the value; the text is only read.
TEST(CSSLength, UnitlessTextKeepsTheUnit) {
  CSSLENGTH l = fresh();
  l.unit = CSSLENGTH_UNIT_EM;
  const char text[] = "9";
  ParseCSSLength(&l, text, 1);
  EXPECT_EQ(l.unit, CSSLENGTH_UNIT_EM);
  EXPECT_EQ(+l.value, 9);
  ParseCSSLength(&l, nullptr, 1);
  EXPECT_EQ(+l.value, 9);
  EXPECT_STREQ(text, "9");
  uint8_t record[14] = {};
  StoreCSSLength(record + 2, l);
  EXPECT_EQ(record[2 + 10], CSSLENGTH_UNIT_EM);
  CSSLENGTH back = LoadCSSLength(record + 2);
  EXPECT_EQ(+back.value, 9);
}

}  // namespace
