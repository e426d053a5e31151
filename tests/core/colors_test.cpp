/*
 * Checks the conversions between colour texts, palette indexes, RGB values and binary colour
 * records. ParseColor turns a text into an index and an RGB value, ColorIndexToText and
 * ColorValueToText go the other way, and the last test joins both directions. Colour names depend
 * on the process-wide ColorVocabulary, so tests that rely on it set it through a scoped object.
 * The palette holds some colours more than once, which is why several checks compare colours and
 * not indexes.
 */
#include "core/colors.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "core/option_strings.h"
#include "core/rt_item.h"
#include "core/signatures.h"
#include "core/status.h"

namespace {

// Sets the process-wide colour vocabulary for one scope.
class Vocabulary {
 public:
  explicit Vocabulary(int v) : saved_(ColorVocabulary) { ColorVocabulary = v; }
  // Also runs when an ASSERT leaves the test early, so the setting does not leak into later tests.
  ~Vocabulary() { ColorVocabulary = saved_; }

 private:
  int32_t saved_;
};

// Lets the tests write colours as RRGGBB digits, although the stored value has red in its lowest
// byte. The shifted values are passed unmasked, so this relies on MakeRGB using only the low 8
// bits of each.
constexpr uint32_t W(uint32_t rrggbb) { return MakeRGB(rrggbb >> 16, rrggbb >> 8, rrggbb); }

// Builds a record of two header bytes and one 6-byte value: flags with the low byte first, red,
// green, blue and a zero. That makes 8 bytes, or 14 with a second value for the gradient.
// `gradient` does not touch `flags`, so callers pass 0x0011 for such a record themselves.
std::vector<uint8_t> colorRecord(uint16_t flags, uint32_t rgb, bool gradient = false, uint32_t rgb2 = 0) {
  std::vector<uint8_t> r = {static_cast<uint8_t>(SIG_CD_COLOR), gradient ? kColorRecordGradientLength : kColorRecordLength};
  auto value = [&r](uint16_t f, uint32_t c) {
    r.push_back(static_cast<uint8_t>(f & 0xFF));
    r.push_back(static_cast<uint8_t>(f >> 8));
    r.push_back(RGBRed(c));
    r.push_back(RGBGreen(c));
    r.push_back(RGBBlue(c));
    r.push_back(0);
  };
  value(flags, rgb);
  if (gradient) value(0x0001, rgb2);
  return r;
}

// An empty record is passed as a null pointer. A `size` below the record's own length makes it
// look cut short.
std::string valueText(uint16_t index, const std::vector<uint8_t>& record, size_t size = SIZE_MAX) {
  char out[kColorTextSize];
  // Filled with a nonzero byte, so a missing terminator would show as trailing junk.
  std::memset(out, 'x', sizeof out);
  EXPECT_EQ(ColorValueToText(index, record.empty() ? nullptr : record.data(),
                             size == SIZE_MAX ? record.size() : size, out),
            0);
  return out;
}

}  // namespace

TEST(Colors, PaletteHoldsTheStatedDuplicatesAndValues) {
  const std::vector<std::vector<int>> duplicates = {
      {0, 239}, {1, 16, 31}, {2, 168}, {3, 84},   {4, 145},  {5, 140}, {6, 86},
      {7, 66},  {8, 186},    {10, 190}, {11, 188}, {14, 175}, {15, 111}};
  for (const auto& group : duplicates)
    for (int i : group) EXPECT_EQ(ColorPalette[i], ColorPalette[group[0]]) << i;
  EXPECT_EQ(ColorPalette[2], MakeRGB(255, 0, 0));  // red in the lowest byte
  EXPECT_EQ(ColorPalette[20], W(0xBFFFE0));
  EXPECT_EQ(ColorPalette[125], W(0x972BF5));
  EXPECT_EQ(ColorPalette[238], W(0x623F81));
  // Every value that the palette repeats is one of the groups above.
  std::set<uint32_t> seen;
  // Twelve pairs give one repeat each and the group of three gives two, 14 in all. A repeat
  // outside the listed groups would raise the count.
  int repeats = 0;
  for (uint32_t v : ColorPalette) repeats += !seen.insert(v).second;
  EXPECT_EQ(repeats, 14);
}

TEST(Colors, NamedColorTableIsWholeAndUnique) {
  int rows = 0;
  std::set<std::string> names;
  // The table has no length of its own; a row with a null name ends it.
  for (const NamedColor* row = NamedColors; row->name; ++row, ++rows) {
    // Names are compared in lower case because parsing ignores case, so two rows differing only in
    // case would clash.
    std::string lower = row->name;
    // The cast matters because std::tolower is undefined for negative values other than EOF.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_TRUE(names.insert(lower).second) << row->name;
    EXPECT_EQ(std::strlen(row->hex), 6u);
    EXPECT_TRUE(IsAllHexDigits(row->hex));
    EXPECT_EQ(row->index, 0);
  }
  EXPECT_EQ(rows, kNamedColorCount);
}

TEST(Colors, ParseColorTable) {
  // A name or hex value equal to a standard colour gets that entry's index, so "FF0000" gives 2.
  // The RGB form gets the last palette entry of that colour: 168 for red, 31 for white, 239 for
  // black. A colour outside the palette, such as "DarkOrange", gives index 0 with its true RGB
  // value, so index 0 alone does not mean black. "green" is entry 9 in vocabulary 0 and entry 3 in
  // vocabulary 1.
  struct Case {
    int vocabulary;
    const char* text;
    // What the index variable holds before the call. "WINDOWTEXT" keeps it, so 5 yields palette
    // entry 5, while 300 lies beyond the palette and is refused.
    uint16_t previous;
    STATUS status;
    uint16_t index;
    uint32_t rgb;
  } cases[] = {
      {0, "red", 0, 0, 2, W(0xFF0000)},
      {0, "Red", 0, 0, 2, W(0xFF0000)},
      {1, "RED", 0, 0, 2, W(0xFF0000)},
      {0, "green", 0, 0, 9, W(0x008000)},
      {1, "green", 0, 0, 3, W(0x00FF00)},
      {0, "lime", 0, 0, 3, W(0x00FF00)},
      {1, "lime", 0, 0, 3, W(0x00FF00)},
      {0, "FF0000", 0, 0, 2, W(0xFF0000)},
      {0, "#ff0000", 0, 0, 2, W(0xFF0000)},
      {0, "RGB(255,0,0)", 0, 0, 168, W(0xFF0000)},
      {0, "rgb 255, 0, 0", 0, 0, 168, W(0xFF0000)},
      {0, "RGB255,255,255", 0, 0, 31, W(0xFFFFFF)},
      {0, "RGB0,0,0", 0, 0, 239, 0},
      {0, "#abc", 0, 0, 0, W(0xAABBCC)},
      {0, "#f80", 0, 0, 0, W(0xFF8800)},
      {0, "DarkOrange", 0, 0, 0, W(0xFF8C00)},
      {0, "darkred", 0, 0, 8, W(0x800000)},
      {0, "LightBlue", 0, 0, 0, W(0xADD8E6)},
      {0, "blue-gray", 0, 0, 4, W(0x0000FF)},
      {0, "blue and red", 0, 0, 2, W(0xFF0000)},
      {0, "dark red", 0, 0, 2, W(0xFF0000)},
      {0, "bold", 7, STS_BAD_ARGUMENT, 0, 0},
      {0, "", 7, STS_BAD_ARGUMENT, 0, 0},
      {0, "#12345", 0, STS_BAD_ARGUMENT, 0, 0},
      {0, "COLOR 20", 0, 0, 20, W(0xBFFFE0)},
      {0, "COLOR 239 x", 0, 0, 239, 0},
      // Beyond the palette no colour is named (callers keep 8 bits of it).
      {0, "COLOR 300 x", 0, STS_BAD_ARGUMENT, 0, 0},
      {0, "COLOR 240 x", 0, STS_BAD_ARGUMENT, 0, 0},
      {0, "COLOR 99999999999999 x", 0, STS_BAD_ARGUMENT, 0, 0},
      {0, "a COLOR", 0, 0, 0, 0},  // no digit: index 0
      // The one-word form the index writer produces reads back.
      {0, "COLOR20", 0, 0, 20, W(0xBFFFE0)},
      {1, "color120", 0, 0, 120, W(0xE16200)},
      {0, "COLOR240", 0, STS_BAD_ARGUMENT, 0, 0},
      {0, "COLOR20x", 0, STS_BAD_ARGUMENT, 0, 0},
      {0, "WINDOWTEXT", 5, 0, 5, W(0xFF00FF)},
      {0, "WINDOWTEXT x", 5, STS_BAD_ARGUMENT, 0, 0},
      {0, "WINDOWTEXT", 300, STS_BAD_ARGUMENT, 0, 0},
      // Components are clamped: 256 does not carry into green.
      {0, "RGB256,0,0", 0, 0, 168, W(0xFF0000)},
      {0, "RGB-4,0,0", 0, 0, 239, 0},
      {0, "Silver", 0, 0, 15, W(0xC0C0C0)},
      {0, "LightGrey", 0, 0, 15, W(0xC0C0C0)},
      {0, "grey text", 0, 0, 14, W(0x808080)},
  };
  for (const Case& c : cases) {
    Vocabulary v(c.vocabulary);
    uint16_t index = c.previous;
    // A value no case expects, so an output left alone is noticed. Refused texts must set both
    // outputs to 0, even when the index came in as 7.
    uint32_t rgb = 0xDEADBEEF;
    EXPECT_EQ(ParseColor(c.text, &index, &rgb), c.status) << c.text;
    EXPECT_EQ(index, c.index) << c.text;
    EXPECT_EQ(rgb, c.rgb) << c.text;
  }
}

TEST(Colors, ParseColorTextTable) {
  // This call returns nothing but the colour, so an unreadable text gives 0, the same as black.
  // Missing components count as 0. Percentages are taken of 255 and rounded: 25% is 63.75 and
  // gives 64, 12.5% is 31.875 and gives 32, and results outside 0 to 255 are clamped.
  struct Case {
    const char* text;
    uint32_t rgb;
  } cases[] = {
      {"RGB(1,2,3)", MakeRGB(1, 2, 3)},
      {"rgb( 1, 2, 3)", MakeRGB(1, 2, 3)},
      {"RGB 7", MakeRGB(7, 0, 0)},
      {"RGB1 ,2,3", MakeRGB(1, 0, 0)},  // a blank after a number ends the reading
      {"RGB300,0,400", MakeRGB(255, 0, 255)},
      // Percentages of full strength, rounded as browsers round them.
      {"rgb(25%,25%,25%)", MakeRGB(64, 64, 64)},
      {"rgb(100%, 50%, 0%)", MakeRGB(255, 128, 0)},
      {"rgb(12.5%,200%,-5%)", MakeRGB(32, 255, 0)},
      {"#1g2h3i", MakeRGB(1, 2, 3)},  // a pair reads as far as its hex digits go
      {"#zz0000", 0},
      {"#f80", W(0xFF8800)},
      {"abcdef", W(0xABCDEF)},
      {"red", W(0xFF0000)},
      {"bold", 0},
      {"", 0},
      {nullptr, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseColorText(c.text), c.rgb) << (c.text ? c.text : "(null)");
  // An empty text has no character that fails the test, so callers must check the length
  // separately.
  EXPECT_EQ(IsAllHexDigits(""), 1);
  EXPECT_EQ(IsAllHexDigits("09afAF"), 1);
  EXPECT_EQ(IsAllHexDigits("0g"), 0);
}

TEST(Colors, IndexToText) {
  char out[kColorTextSize];
  {
    Vocabulary v(0);
    ColorIndexToText(9, out, 0);
    EXPECT_STREQ(out, "Green");
    ColorIndexToText(15, out, 0);
    EXPECT_STREQ(out, "Silver");
  }
  {
    Vocabulary v(1);
    ColorIndexToText(9, out, 0);
    EXPECT_STREQ(out, "DarkGreen");
    ColorIndexToText(20, out, 0);
    EXPECT_STREQ(out, "COLOR20");
  }
  // The rgb() form knows only the standard colours: index 20 comes out as black, not as the BFFFE0
  // of its palette entry.
  ColorIndexToText(20, out, 1);
  EXPECT_STREQ(out, "rgb(0,0,0)");
  ColorIndexToText(15, out, 1);
  EXPECT_STREQ(out, "rgb(192,192,192)");
  ColorIndexToText(8, out, 1);
  EXPECT_STREQ(out, "rgb(128,0,0)");
}

TEST(Colors, ValueToText) {
  Vocabulary v(1);
  // The name is used only when the record's RGB equals the standard colour of the index; one step
  // of blue more, as in the next case, gives the numbers instead.
  EXPECT_EQ(valueText(2, colorRecord(0x0001, W(0xFF0000))), "Red");
  EXPECT_EQ(valueText(2, colorRecord(0x0001, W(0xFF0001))), "RGB255,0,1");
  // An index that is not the record's standard colour gets the RGB text.
  EXPECT_EQ(valueText(3, colorRecord(0x0001, W(0xFF0000))), "RGB255,0,0");
  EXPECT_EQ(valueText(2, colorRecord(0x0011, W(0x102030), true, W(0x405060))), "RGB16,32,48 GRADIENT64,80,96");
  // A gradient record never matches its index.
  EXPECT_EQ(valueText(2, colorRecord(0x0011, W(0xFF0000), true, W(0x000000))), "RGB255,0,0 GRADIENT0,0,0");
  // Without flag 0x0001 the RGB bytes are ignored and the index alone decides the text.
  EXPECT_EQ(valueText(20, colorRecord(0x0000, W(0xFF0001))), "COLOR20");  // no RGB flag
  EXPECT_EQ(valueText(4, {}), "Blue");
  // Records cut short are read only as far as they go.
  EXPECT_EQ(valueText(4, colorRecord(0x0001, W(0xFF0001)), 7), "Blue");
  // The first 8 of 14 bytes hold the whole first colour, so that is printed and the gradient
  // dropped. At 7 bytes, as above, not even the first colour is complete and the index is used.
  EXPECT_EQ(valueText(4, colorRecord(0x0011, W(0x010203), true, W(0x040506)), 8), "RGB1,2,3");
  // The longest text fits.
  char out[kColorTextSize];
  auto longest = colorRecord(0x0011, W(0xFFFFFF), true, W(0xFFFFFF));
  ColorValueToText(0, longest.data(), longest.size(), out);
  EXPECT_STREQ(out, "RGB255,255,255 GRADIENT255,255,255");
  // The text has 14 + 1 + 19 = 34 characters, so with its terminator it fills the 35 bytes
  // exactly; a longer form would need a larger kColorTextSize.
  EXPECT_EQ(std::strlen(out) + 1, kColorTextSize);
}

// Every text the writers produce is read back to the colour it stands for.
TEST(Colors, PrintedColoursReadBack) {
  char out[kColorTextSize];
  for (int vocabulary : {0, 1}) {
    Vocabulary v(vocabulary);
    for (uint16_t i = 0; i < kPaletteSize; ++i) {
      ColorIndexToText(i, out, 0);
      uint16_t index = 0;
      uint32_t rgb = 0;
      ASSERT_EQ(ParseColor(out, &index, &rgb), 0) << out;
      // The index must survive even where the palette repeats a colour: 168 has to come back as
      // 168, not as 2, which is the same red.
      EXPECT_EQ(index, i) << out;
      EXPECT_EQ(rgb, ColorPalette[i]) << out;
    }
    for (uint16_t i = 0; i < kStandardColorCount; ++i) {
      ColorIndexToText(i, out, 1);
      uint16_t index = 0;
      uint32_t rgb = 0;
      ASSERT_EQ(ParseColor(out, &index, &rgb), 0) << out;
      EXPECT_EQ(rgb, ColorPalette[i]) << out;
      // The rgb() text carries no index, so entry 2 may come back as its duplicate 168; only the
      // colours can be compared.
      EXPECT_EQ(ColorPalette[index], ColorPalette[i]) << out;
    }
  }
  const uint32_t samples[] = {0, W(0xFF0001), W(0x010203), W(0xFFFFFF), W(0x7F7F7F), W(0xABCDEF)};
  for (uint32_t rgb : samples) {
    for (bool gradient : {false, true}) {
      auto record = colorRecord(gradient ? 0x0011 : 0x0001, rgb, gradient, W(0x0A0B0C));
      // Index 77 is no standard colour, so the record's RGB is written out even for black and
      // white.
      ColorValueToText(77, record.data(), record.size(), out);
      uint16_t index = 0;
      // No sample has the value 1, so an output left unwritten would fail.
      uint32_t parsed = 1;
      ASSERT_EQ(ParseColor(out, &index, &parsed), 0) << out;
      EXPECT_EQ(parsed, rgb) << out;
      // With a gradient, both readers return the first colour and pass over the second.
      EXPECT_EQ(ParseColorText(out), rgb) << out;
    }
  }
}
