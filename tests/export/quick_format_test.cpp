// QuickFormat writes what snprintf writes, for its subset and outside it.
#include "export/quick_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <string>

namespace {

// Each case's format is a literal of the caller's, handed on to both.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-security"
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
template <typename... Args>
void expectSame(const char* format, Args... args) {
  char want[300], got[300];
  const int wantLength = std::snprintf(want, sizeof want, format, args...);
  const int gotLength = QuickFormat(got, sizeof got, format, args...);
  EXPECT_EQ(gotLength, wantLength) << format;
  EXPECT_STREQ(got, want) << format;
}
#pragma GCC diagnostic pop

TEST(QuickFormat, MarginsAndIndentsAsSnprintf) {
  // Twips over 1440 as the paragraph rules write them: every value of a
  // page's width and its negatives, halfway cases included.
  for (int twips = -20000; twips <= 20000; twips += 7) {
    const double v = twips / 1440.0;
    expectSame("margin-left: %4.2fin; ", v);
    expectSame("padding: %6.4fin %6.4fin; ", v, -v);
    expectSame("%2.0f%%", twips / 100.0);
  }
  for (double v : {0.0, -0.0, 0.005, 0.015, 0.125, -0.125, 2.675, 1e15, -1e-9, 123456.789})
    expectSame("[%f] [%.0f] [%10.3f] [%010.3f] [%4.2f]", v, v, v, v, v);
}

TEST(QuickFormat, IntegersTextsAndPercentsAsSnprintf) {
  std::mt19937 random(7);
  for (int i = 0; i < 2000; ++i) {
    const int v = static_cast<int>(random()) >> (random() % 31);
    const long l = static_cast<long>(random()) * (i % 2 ? -1 : 1);
    expectSame("%d|%3d|%03d|%i|%ld|%5ld|%u|%x|%02x|%06lx|%lu", v, v, v, v, l, l, static_cast<unsigned>(v),
               static_cast<unsigned>(v), static_cast<unsigned>(v) & 0xFF, static_cast<unsigned long>(l) & 0xFFFFFF,
               static_cast<unsigned long>(l));
  }
  expectSame("%d %d", std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
  expectSame("%ld", std::numeric_limits<long>::min());
  expectSame(" class=\"pabid%d\">", 12);
  expectSame("#%02x%02x%02x", 0, 0x7f, 0xff);
  expectSame("%s|%8s|%c|%3c|%%|100%%", "abc", "xy", 'q', 'r');
  expectSame("no conversion at all");
  expectSame("");
}

TEST(QuickFormat, OutsideTheSubsetAndShortRoomAsSnprintf) {
  // Flags, precisions and forms outside the subset go to snprintf.
  expectSame("%-5d|%+d|% d|%#x|%.3d|%.2s|%e|%g|%5.1s", 42, 42, 42, 42, 7, "abcdef", 1.5, 2.5, "xyz");
  expectSame("%f %4.2f %08.2f", std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
             std::nan(""));
  // Longer than the subset's room and than the buffers: both cut it, on purpose.
#pragma GCC diagnostic push
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wformat-truncation"
#endif
  expectSame("%.300f", 1.0);
#pragma GCC diagnostic pop
  const std::string wide(400, 'w');
  expectSame("%s", wide.c_str());

  // Cut to the room, the whole length answered.
  char small[6];
  EXPECT_EQ(QuickFormat(small, sizeof small, "width='%ld'", 1234L), 12);
  EXPECT_STREQ(small, "width");
  char none[1] = {'x'};
  EXPECT_EQ(QuickFormat(none, 1, "%d", 5), 1);
  EXPECT_EQ(none[0], '\0');
}

}  // namespace
