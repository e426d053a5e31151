/*
 * Checks the conversions between inches, as numbers or as text, and twips, at 1440 to the inch.
 * Tables of cases pin down rounding, saturation and how far a number is read, and a loop formats
 * values and reads them back to show that the two text directions agree. One test switches the
 * numeric locale, which is shared by the whole process, and puts it back before checking its
 * results.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <limits>
#include <string>

#include "core/units.h"
#include "support/host_fixture.h"

TEST(Units, InchesToTwips) {
  struct Case {
    double inches;
    int32_t twips;
  } cases[] = {
      {1.5, 2160},    {0.0007, 1},    {-0.25, -360},  {1.15, 1656},  // 1.15 x 1440 is 1655.999... in binary
      {0.0, 0},       {-0.0007, -1},  {0.5, 720},     {45.5, 65520}, {2.3, 3312},
      {1e300, std::numeric_limits<int32_t>::max()}, {-1e300, std::numeric_limits<int32_t>::min()},
      {std::numeric_limits<double>::infinity(), std::numeric_limits<int32_t>::max()},
      {std::nan(""), 0},
  };
  // Results go to the nearest twip, so 1.15 gives 1656 where truncation would give 1655. Results
  // beyond int32_t stop at its limits and NaN gives 0, since converting such a double directly is
  // undefined in C++.
  for (const Case& c : cases) EXPECT_EQ(InchesToTwips(c.inches), c.twips) << c.inches;
}

TEST(Units, ReadDecimalReadsAsFarAsItGoes) {
  struct Case {
    const char* text;
    double value;
    size_t used;
  } cases[] = {
      {"1.15in", 1.15, 4}, {" +2.5", 2.5, 5},   {".5", 0.5, 2},      {"-.25;", -0.25, 4}, {"5.", 5.0, 2},
      {"abc", 0.0, 0},     {"", 0.0, 0},        {"-", 0.0, 0},       {".", 0.0, 0},       {"1e2", 100.0, 3},
      {"1e", 1.0, 1},      {"2E-1x", 0.2, 4},   {"0x10", 0.0, 1},    {"inf", 0.0, 0},     {"nan", 0.0, 0},
      {"1e-999", 0.0, 6},
  };
  // The end pointer equals the start when no number was found. An exponent mark without digits is
  // left unread, so "1e" uses one character. Forms that strtod accepts are not taken here: "0x10"
  // reads 0 and stops at the x, and "inf" uses nothing.
  for (const Case& c : cases) {
    const char* end = nullptr;
    EXPECT_DOUBLE_EQ(ReadDecimal(c.text, &end), c.value) << c.text;
    EXPECT_EQ(static_cast<size_t>(end - c.text), c.used) << c.text;
  }
  EXPECT_TRUE(std::isinf(ReadDecimal("1e999")));
  EXPECT_EQ(InchTextToTwips("1e999"), std::numeric_limits<int32_t>::max());
  EXPECT_EQ(ReadDecimal(nullptr), 0.0);
}

TEST(Units, TwoDecimalInchesReadBackToTheSameTwips) {
  // Every twip value that two decimals of an inch can hold exactly (steps of
  // 72 twips, 0.05 inch) comes back unchanged, including negative ones.
  char text[32];
  for (int32_t twips = -14400; twips <= 65520; twips += 72) {
    ASSERT_GT(FormatInches(twips, text, sizeof text), 0u);
    EXPECT_EQ(InchTextToTwips(text), twips) << text;
  }
}

TEST(Units, FormatInches) {
  struct Case {
    int32_t twips;
    const char* text;
  } cases[] = {{1440, "1.00"}, {5040, "3.50"}, {0, "0.00"},       {-720, "-0.50"},
               {1656, "1.15"}, {1, "0.00"},    {65535, "45.51"}, {7, "0.00"}};
  char text[32];
  for (const Case& c : cases) {
    // The return value is the length without the terminator. Hundredths are coarser than twips: 7
    // twips are about 0.0049 inch and print as 0.00.
    EXPECT_EQ(FormatInches(c.twips, text, sizeof text), std::string(c.text).size());
    EXPECT_STREQ(text, c.text);
  }
  // The x fill proves that the function itself writes the terminator when the text does not fit.
  char small[4] = {'x', 'x', 'x', 'x'};
  EXPECT_EQ(FormatInches(1440, small, sizeof small), 0u);  // "1.00" needs five bytes
  EXPECT_STREQ(small, "");
}

class UnitsLocale : public testsupport::HostFixture {};

TEST_F(UnitsLocale, NumbersIgnoreTheProcessLocale) {
  // A locale with a decimal comma must not change how inches are read or
  // written. Without an installed one, localedef builds one in the data directory.
  const char* old = std::setlocale(LC_NUMERIC, nullptr);
  // A later setlocale call may overwrite the string returned here, so it is copied.
  std::string saved = old ? old : "C";
  bool haveComma = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
  if (!haveComma) {
    std::string command = "localedef -i de_DE -f UTF-8 '" + dataDir() + "/de_DE.UTF-8' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) GTEST_SKIP() << "localedef cannot build a decimal-comma locale";
    // LOCPATH tells glibc where to look for locales; it is set for this one lookup only.
    setenv("LOCPATH", dataDir().c_str(), 1);
    haveComma = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
    unsetenv("LOCPATH");
  }
  ASSERT_TRUE(haveComma);
  char probe[16];
  std::snprintf(probe, sizeof probe, "%4.2f", 1.5);
  char text[32];
  FormatInches(2160, text, sizeof text);
  int32_t twips = InchTextToTwips("1.5");
  std::setlocale(LC_NUMERIC, saved.c_str());
  EXPECT_STREQ(probe, "1,50");  // the locale is in force
  EXPECT_STREQ(text, "1.50");
  EXPECT_EQ(twips, 2160);
}

// Values out of range stop at the nearest limit, where a plain cast would wrap: 70000 would become
// 4464 in 16 unsigned bits, and 2^40 would become 0 in 32 bits.
TEST(Units, Clamps) {
  EXPECT_EQ(ClampToUnsigned16(-720), 0);
  EXPECT_EQ(ClampToUnsigned16(70000), 65535);
  EXPECT_EQ(ClampToUnsigned16(1440), 1440);
  EXPECT_EQ(ClampToSigned16(-40000), -32768);
  EXPECT_EQ(ClampToSigned16(40000), 32767);
  EXPECT_EQ(ClampToSigned16(-720), -720);
  EXPECT_EQ(ClampToSigned32(int64_t{1} << 40), std::numeric_limits<int32_t>::max());
}
