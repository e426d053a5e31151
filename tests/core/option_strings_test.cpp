/*
 * Checks the functions that read values out of Name=value option strings, turn them into yes/no
 * answers or flag bits, find words in text, cut an option out and map character set names to
 * numbers. Value reading and removal run from tables of cases. Each value case goes through two
 * readers, one that searches the string and one that uses an index of its names, and both must
 * give the same answer. The text search is compared with a slow byte-by-byte search defined here.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>

#include "core/option_strings.h"

namespace {
struct ValueCase {
  const char* options;
  const char* name;
  int found;
  const char* value;
};

void PrintTo(const ValueCase& c, std::ostream* os) { *os << c.options << " / " << c.name; }

class GetPropertyValueTest : public ::testing::TestWithParam<ValueCase> {};

// The reader of a string whose names were found once answers as the
// reader that searches it.
TEST_P(GetPropertyValueTest, ReadsValue) {
  const ValueCase& c = GetParam();
  char dest[64];
  // The marker tells a miss from an empty hit: "Name=" has to leave an empty string, while looking
  // for "C=" in "A=1 B=2" has to leave the marker in place.
  std::strcpy(dest, "untouched");
  EXPECT_EQ(GetPropertyValue(c.options, c.name, dest, sizeof dest), c.found) << c.options;
  EXPECT_STREQ(dest, c.found ? c.value : "untouched") << c.options;
  optionnames_info names;
  IndexOptionNames(c.options, &names);
  // Filled again because the first reader has left its value here; an indexed reader that wrote
  // nothing would otherwise still pass.
  std::strcpy(dest, "untouched");
  EXPECT_EQ(GetIndexedPropertyValue(names, c.name, dest, sizeof dest), c.found) << c.options;
  EXPECT_STREQ(dest, c.found ? c.value : "untouched") << c.options;
}

// Builds "A0=0 A1=1 ... A39=39 Key=k", 41 names for the index to hold. The cases keep c_str()
// pointers into this string, so it has to live unchanged as long as the tests run.
const std::string kManyNames = [] {
  std::string s;
  for (int i = 0; i < 40; ++i) s.append("A").append(std::to_string(i)).append("=").append(std::to_string(i)).append(" ");
  return s + "Key=k";
}();

// A name counts at the start of the string or after a space or an underscore, but not after a
// letter, a digit or '~'. Quotes do not hide it: in "Title='a Width=7'" the space before Width is
// enough, and the value runs on to give 7' with its quote. A quoted value may use ' " | or ~ and
// ends at the same mark, or at the end of the string if that is missing. An unquoted value ends at
// a space, not at a tab. The first hit wins.
INSTANTIATE_TEST_SUITE_P(
    Cases, GetPropertyValueTest,
    ::testing::Values(ValueCase{"Width=5", "width=", 1, "5"},
                      ValueCase{"MyWidth=3 Width=5", "Width=", 1, "5"},
                      ValueCase{"Title='Width=7'", "Width=", 0, ""},
                      ValueCase{"Title='a Width=7'", "Width=", 1, "7'"},
                      ValueCase{"Name=", "Name=", 1, ""},
                      ValueCase{"Name= Other=1", "Name=", 1, ""},
                      ValueCase{"Name=''", "Name=", 1, ""},
                      ValueCase{"Name='", "Name=", 1, ""},
                      ValueCase{"Name='abc", "Name=", 1, "abc"},
                      ValueCase{"Name=|a b|", "Name=", 1, "a b"},
                      ValueCase{"Name=~x~ B=1", "Name=", 1, "x"},
                      ValueCase{"Name=\"q 'x'\"", "Name=", 1, "q 'x'"},
                      ValueCase{"Name=a\tb c", "Name=", 1, "a\tb"},
                      ValueCase{"A=1 B=2", "C=", 0, ""},
                      ValueCase{"_Name=4", "Name=", 1, "4"},
                      ValueCase{"2Name=4", "Name=", 0, ""},
                      ValueCase{"~Name=4", "Name=", 0, ""},
                      ValueCase{"BORDERSTYLE='x' BorderStyle=y", "BorderStyle=", 1, "x"},
                      ValueCase{"Name=1 Name=2", "Name=", 1, "1"},
                      ValueCase{"xName=1 yName=2 Name=3", "Name=", 1, "3"},
                      ValueCase{"A=1 B=2", "A", 1, "=1"},
                      ValueCase{"A=1 B==2", "B==", 1, "2"},
                      // A byte below 0x20 begins a character of two or three bytes.
                      ValueCase{"B=1\x10xy Name=2", "Name=", 1, "2"},
                      ValueCase{"\x11Name=3", "Name=", 0, ""},
                      ValueCase{"\x05 Name=4", "Name=", 1, "4"},
                      ValueCase{kManyNames.c_str(), "Key=", 1, "k"},
                      ValueCase{kManyNames.c_str(), "A39=", 1, "39"}));

TEST(OptionStrings, NullArgumentsAreNotFound) {
  char dest[8] = "x";
  EXPECT_EQ(GetPropertyValue(nullptr, "A=", dest, sizeof dest), 0);
  EXPECT_EQ(GetPropertyValue("A=1", nullptr, dest, sizeof dest), 0);
  EXPECT_STREQ(dest, "x");
}

TEST(OptionStrings, LongValueIsCutAtDestination) {
  // The value has to be longer than kOptionValueSize. The call passes no size, so the cut comes
  // from that constant and not from the array, which is 8 bytes longer.
  std::string options = "Text=" + std::string(5000, 'v');
  char dest[kOptionValueSize + 8];
  std::memset(dest, 'Z', sizeof dest);
  ASSERT_EQ(GetPropertyValue(options.c_str(), "Text=", dest), 1);
  EXPECT_EQ(std::strlen(dest), kOptionValueSize - 1);
  EXPECT_EQ(dest[kOptionValueSize], 'Z');  // nothing written past the slot
}

TEST(OptionStrings, YesNo) {
  char d[32];
  // The last argument is the answer when the value is neither yes nor no: Maybe gives 1 with
  // default 1 and 0 with default 0. An empty value and a missing option fall back to it too.
  EXPECT_EQ(GetPropertyYesNo("A=Maybe", "A=", d, 1), 1);
  EXPECT_EQ(GetPropertyYesNo("A=no", "A=", d, 1), 0);
  EXPECT_EQ(GetPropertyYesNo("A=Maybe", "A=", d, 0), 0);
  EXPECT_EQ(GetPropertyYesNo("A=YES", "A=", d, 0), 1);
  EXPECT_EQ(GetPropertyYesNo("A=", "A=", d, 1), 1);
  EXPECT_EQ(GetPropertyYesNo("B=No", "A=", d, 1), 1);
  EXPECT_STREQ(d, "");  // the raw value of the last call that found the option
}

TEST(OptionStrings, FlagWords) {
  char d[32];
  // After the buffer come the bit, the current flags, the word that sets and the word that clears:
  // 1 with bit 4 set is 5, and 5 with it cleared is 1.
  EXPECT_EQ(SetFlagFromWords("F=On", "F=", d, 4, 1, "On", "Off"), 5u);
  EXPECT_EQ(SetFlagFromWords("F=off", "F=", d, 4, 5, "On", "Off"), 1u);
  EXPECT_EQ(SetFlagFromWords("F=other", "F=", d, 4, 5, "On", "Off"), 5u);
  EXPECT_EQ(SetFlagFromWords("F=other", "F=", d, 4, 5, "On", nullptr), 1u);  // no no-word: anything else clears
  EXPECT_EQ(SetFlagFromWords("F=yes", "F=", d, 4, 1, nullptr, nullptr), 5u);
  EXPECT_EQ(SetFlagFromWords("G=On", "F=", d, 4, 5, "On", "Off"), 5u);
  EXPECT_EQ(SetFlagFromWords("F=", "F=", d, 4, 5, "On", nullptr), 5u);
  EXPECT_EQ(SetFlagFromYesNo("F=Yes", "F=", d, 2, 0), 2u);
  EXPECT_EQ(SetFlagFromYesNo("F=NO", "F=", d, 2, 3), 1u);
  EXPECT_EQ(SetFlagFromYesNo("F=x", "F=", d, 2, 3), 3u);
}

// The two edges differ: an underscore after the word ends it, as in BULLET_STYLE, while one before
// it spoils the match, as in _BULLET.
TEST(OptionStrings, Keywords) {
  EXPECT_NE(FindKeyword("x BULLET y", "BULLET"), nullptr);
  EXPECT_NE(FindKeyword("x BULLET_STYLE", "BULLET"), nullptr);
  EXPECT_EQ(FindKeyword("MYBULLET", "BULLET"), nullptr);
  EXPECT_EQ(FindKeyword("x BULLETS", "BULLET"), nullptr);
  EXPECT_NE(FindKeyword("BULLETS y", "BULLET"), nullptr);  // at the start it always counts
  EXPECT_EQ(FindKeyword("x _BULLET", "BULLET"), nullptr);
  const char* text = "MYBULLET bullet";
  EXPECT_EQ(FindKeyword(text, "BULLET"), text + 9);
}

TEST(OptionStrings, TextSearches) {
  const char* t = "Hello World";
  EXPECT_EQ(FindTextNoCase(t, "WORLD"), t + 6);
  EXPECT_EQ(FindTextNoCase(t, ""), t);
  EXPECT_EQ(FindTextNoCase("", "a"), nullptr);
  EXPECT_EQ(FindTextNoCase(nullptr, "a"), nullptr);
  const char* box = "a red box";
  EXPECT_EQ(FindWholeWordNoCase(box, "RED"), box + 2);
  EXPECT_EQ(FindWholeWordNoCase("reddish red", "red"), nullptr);  // only the first occurrence is examined
  EXPECT_NE(FindWholeWordNoCase("red1", "red"), nullptr);          // digits are not letters
  EXPECT_NE(FindWordStartNoCase("x redder", "red"), nullptr);
  EXPECT_EQ(FindWordStartNoCase("bred", "red"), nullptr);
}

// The first place where every byte of the pattern matches, letters without
// regard to case: the plain way, to hold the search to.
const char* naiveFind(const char* text, const char* pattern) {
  // Folds A to Z alone, so '@' and '`' stay different although they are also 32 apart, and bytes
  // above 0x7F must match exactly.
  const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
  const size_t n = std::strlen(pattern), length = std::strlen(text);
  // The bound adds instead of subtracting because the sizes are unsigned: for the text ab and an
  // 11-byte pattern, 2 - 11 would wrap to a huge number.
  for (size_t at = 0; at + n <= length; ++at) {
    size_t i = 0;
    while (i < n && lower(text[at + i]) == lower(pattern[i])) ++i;
    if (i == n) return text + at;
  }
  return nullptr;
}

// Patterns with bytes that are no letters (where they stand in the pattern,
// how often the text holds them, near its ends, and bytes whose case bit
// alone differs from a letter's) find the same place as the plain search.
TEST(OptionStrings, TextSearchFindsTheFirstPlace) {
  const char* const texts[] = {
      " Above='double' Justify='left' -RTL LeftMargin='1.00in' LeftMarginOffset='1.00in' RightMarginPercent='100%'",
      "a=a=a=b", "=", "x=", "=x", "LEFTMARGIN", "[leftmargin=] {LEFTMARGIN=}", "PAGE_BREAK page_break",
      "@a `a", "keep_with_next KEEP_WITH_NEXTx", "\xc3\xa9t\xc3\xa9=1 \xc3\x89T\xc3\x89=2", "ab", "",
  };
  // Overlapping partial matches matter here: in a=a=a=b the pattern a=a=b fails at 0 after four
  // equal bytes and is found at 2, which a search that skips too far would miss.
  const char* const patterns[] = {
      "LEFTMARGIN=", "leftmarginoffset=", "RightMarginPercent=", "=", "a=", "=a", "a=b", "a=a=b", "x=",
      "=x", "PAGE_BREAK", "_BREAK", "KEEP_WITH_NEXT", "@A", "`A", "[LEFTMARGIN=]", "\xc3\xa9T\xc3\xa9=",
      "Justify='left' -RTL", "'1.00in' R", "%'", "ab=", "b",
  };
  for (const char* text : texts)
    for (const char* pattern : patterns)
      EXPECT_EQ(FindTextNoCase(text, pattern), *text ? naiveFind(text, pattern) : nullptr)
          << "\"" << text << "\" / \"" << pattern << "\"";
}

struct RemoveCase {
  const char* before;
  const char* name;
  int removed;
  const char* after;
};

void PrintTo(const RemoveCase& c, std::ostream* os) { *os << c.before << " / " << c.name; }

class RemovePropertyTest : public ::testing::TestWithParam<RemoveCase> {};

TEST_P(RemovePropertyTest, Removes) {
  const RemoveCase& c = GetParam();
  char buf[128];
  std::memset(buf, 'Q', sizeof buf);
  std::strcpy(buf, c.before);
  size_t len = std::strlen(c.before);
  EXPECT_EQ(RemoveProperty(buf, c.name), c.removed);
  EXPECT_STREQ(buf, c.after);
  if (std::strcmp(c.before, "A=1 B=2 C=3") == 0) {  // a cut leaves NUL bytes in the freed tail
    // "A=1 C=3" ends at 7 and the old text ended at 11, so bytes 7 to 11 must be zero; the Q
    // filler would show any that were not written.
    for (size_t i = std::strlen(buf); i <= len; ++i) EXPECT_EQ(buf[i], '\0') << i;
  }
}

// An option further in is cut out together with one space. One at the very start is overwritten
// with blanks instead: A='x y' and the space after it become 8 blanks. If its quote is never
// closed, just the two bytes of the name are blanked. Unlike in reading, a quote mark before the
// name is no obstacle: from X='B=1' B=2 the piece B=1' and its space go.
INSTANTIATE_TEST_SUITE_P(Cases, RemovePropertyTest,
                         ::testing::Values(RemoveCase{"A=1 B=2 C=3", "B=", 1, "A=1 C=3"},
                                           RemoveCase{"A=1 B=2", "B=", 1, "A=1"},
                                           RemoveCase{"A='x y' B=2", "A=", 1, "        B=2"},
                                           RemoveCase{"A='x y B=2", "A=", 1, "  'x y B=2"},
                                           RemoveCase{"A= B=2", "A=", 1, "   B=2"},
                                           RemoveCase{"X=1 B=", "B=", 1, "X=1"},
                                           RemoveCase{"X='B=1' B=2", "B=", 1, "X='B=2"},
                                           RemoveCase{"MyB=1", "B=", 0, "MyB=1"},
                                           RemoveCase{"A=1 \n", "Z=", 0, "A=1 \n"}));

TEST(OptionStrings, CharsetNames) {
  struct {
    const char* name;
    uint16_t id;
  } cases[] = {{"utf-8", 171},        {"UTF8", 171},    {"windows-1252", 82}, {"cp1252", 82},
               {"ANSI", 82},          {"iscii", 3358},  {"KOI8-R", 999},      {"", 999},
               {"ISO-8859-1", 32},    {"euck", 3303},   {"BASE64", 3299},     {"lmbcs", 256},
               {"ISO88598i", 3356},   {"1251", 81},     {"125", 999},         {"x-1250-y", 80},
               {"visciI3", 3338},     {"unicode", 160}, {"GB", 27}};
  // 999 is the fallback, which the empty name and 125 get. A number may stand inside other text:
  // x-1250-y gives 80.
  for (const auto& c : cases) EXPECT_EQ(CharsetNameToId(c.name, 999), c.id) << c.name;
  EXPECT_EQ(CharsetNameToId(nullptr, 5), 5);
}
}  // namespace
