/*
 * Checks the exact text written for font runs, for escaped characters and for formula results. A
 * font test prepares a context from an option string, sets the default font and writes runs; each
 * run depends on the last font and on the stack of closing tags that earlier runs left in the
 * context, so tests clear or reset these when they want a fresh start. The escaping and formula
 * tests mostly bypass the output buffer and collect their text in a string. Expected texts include
 * the blanks and semicolons as written.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/status.h"
#include "core/style_mappings.h"
#include "export/close_tags.h"
#include "export/computed_text.h"
#include "export/font_runs.h"
#include "export/generation_context.h"
#include "generator_fixture.h"
#include "host/host_store.h"
#include "host/host_textlist.h"
#include "host/host_time.h"

namespace {
using testsupport::Bytes;

// Successive open() calls in one test build on each other: a run may first close what the previous
// one opened, and those closings are part of the returned text.
class FontRunTest : public testsupport::GeneratorTest {
 protected:
  // The opening written for a run, and the closing texts left on the stack (top first).
  std::string open(const fontid_info& font, const ColorValue* cv = nullptr, int forced = 0, int bidi = 0) {
    // The cursor may stand before text already written; moving it to the terminating NUL first
    // makes the difference below hold this run's text alone.
    SeekToEnd();
    char* start = ctx_->cursor;
    EXPECT_EQ(WriteFontRun(font, cv, ctx_, 0, forced, bidi), 0);
    return std::string(start, static_cast<size_t>(ctx_->cursor - start));
  }
  void SeekToEnd() {
    while (*ctx_->cursor) ++ctx_->cursor;
  }
  // Top first is the order in which the tags will close, so bold and underline inside a font
  // element read "</u></b></font>".
  std::string stack() const {
    std::string s;
    for (const closetag_info* e = ctx_->closeTags; e; e = e->next) s += e->text;
    return s;
  }
  // The 0 before the result string marks the text as literal, not as a formula to be evaluated.
  std::string escape(const std::string& text, int noBreaks = 0, int blanks = 0) {
    std::string out;
    EscapeTextInto(ctx_, text.data(), text.size(), noBreaks, blanks, 0, out);
    return out;
  }
};

// Face 1, no attributes, colour 0, 10 point. Runs are measured against this font, and what equals
// it is left out unless forced.
constexpr fontid_info kDefault{1, 0, 0, 10};

// With highlight set, a yellow colour value is passed along with the font; closings are compared
// top first.
struct SpanCase {
  const char* name;
  const char* options;
  fontid_info font;
  bool highlight;
  const char* opening;
  const char* closings;
};

// Size, colour, face, underline and strike go into the span's style, while bold and italic become
// tags of their own inside it. RedTwelvePoint differs from the default in size and colour, so just
// these two are written.
const SpanCase kSpanCases[] = {
    {"DefaultFontWritesNothing", "", kDefault, false, "", ""},
    {"BoldAloneIsATag", "", {1, ATTR_BOLD, 0, 10}, false, "<b>", "</b>"},
    {"BoldWaiIsStrong", "WAICompliant=Yes", {1, ATTR_BOLD, 0, 10}, false, "<strong>", "</strong>"},
    {"RedTwelvePoint", "", {1, 0, 2, 12}, false, "<span style=\"font-size: 12pt; color: rgb(255,0,0); \">",
     "</span>"},
    {"Highlight", "", kDefault, true, "<span style=\"background: #ffffc2;\">", "</span>"},
    {"UnderlineStrike", "", {1, ATTR_UNDERLINE | ATTR_STRIKE | ATTR_ITALIC, 0, 10}, false,
     "<span style=\"text-decoration: underline line-through; \"><i>", "</i></span>"},
    {"OtherFaceWithItsName", "", {4, 0, 0, 10}, false, "<span style=\"font-family: monospace; \">", "</span>"},
    {"CurlyBraces", "UseCurlyBracesInline=YES", {1, 0, 0, 14}, false, "<span style=\"{font-size: 14pt; }\">",
     "</span>"},
    {"SuppressAllWritesNothing", "SuppressFonts=face,attr,color,size", {4, ATTR_BOLD, 2, 18}, false, "", ""},
    {"ForcedFaceAndSize", "ForceFontFace=Yes ForceFontSize=Yes", kDefault, false,
     "<span style=\"font-size: 10pt; font-family: sans-serif; \">", "</span>"},
};

TEST_F(FontRunTest, SpanForm) {
  for (const SpanCase& c : kSpanCases) {
    SCOPED_TRACE(c.name);
    prepare(std::string("Generation=Fragment ") + c.options);
    ctx_->defaultFont = kDefault;
    // The flag selects the highlight background. The text colour is not written here because the
    // font's colour 0 equals the default's.
    ColorValue cv{COLOR_HIGHLIGHT_YELLOW, 255, 255, 194, 0};
    EXPECT_EQ(open(c.font, c.highlight ? &cv : nullptr), c.opening);
    EXPECT_EQ(stack(), c.closings);
    // The last font is recorded even when nothing was written, as in the suppressed case, since
    // the next run is compared with it.
    EXPECT_EQ(ctx_->lastFont.pointSize, c.font.pointSize);
  }
}

// A span cannot be changed once open, so going from 12 to 14 point ends it and starts another; the
// stack must then hold one closing, not two.
TEST_F(FontRunTest, AnOpenSpanOfAnotherSizeClosesFirst) {
  prepare("Generation=Fragment");
  ctx_->defaultFont = kDefault;
  EXPECT_EQ(open({1, 0, 0, 12}), "<span style=\"font-size: 12pt; \">");
  EXPECT_EQ(open({1, 0, 0, 14}), "</span><span style=\"font-size: 14pt; \">");
  EXPECT_EQ(stack(), "</span>");
  // The same font again continues the open span.
  EXPECT_EQ(open({1, 0, 0, 14}), "");
}

// Openings are kept by what they were made of: in one generation, each
// run below is written twice (the second from what was kept) after runs
// that differ from it in one thing only, and must read as its own.
TEST_F(FontRunTest, KeptOpeningsFollowWhatTheyAreMadeOf) {
  // The face is added to the item's table before the options are read, so that font id 9 has a
  // name to be written.
  item_.state->faces[item_.state->faceCount++] = fontface_info{9, 0, "Alpha"};
  prepare("Generation=Fragment");
  const fontid_info red12{1, 0, 2, 12};
  // The first two differ in blue alone. The third shows that the highlight background comes from
  // the flag: its components 1, 2, 3 turn up as the text colour instead.
  ColorValue rgb123{0, 1, 2, 3, 0}, rgb124{0, 1, 2, 4, 0}, yellow{COLOR_HIGHLIGHT_YELLOW, 1, 2, 3, 0};
  // The order of the rows matters. After a right-to-left run the context remembers that a
  // direction was set, so the rows behind it, and the check after the loop, carry "direction:
  // ltr". OtherDefault loses its size because 12 equals that default, and ForcedSize brings it
  // back.
  const struct {
    const char* name;
    fontid_info font;
    fontid_info def;
    const ColorValue* cv;
    int anchor, bidi, forced;
    const char* opening;
  } cases[] = {
      {"Plain", red12, kDefault, nullptr, 0, 0, 0, "<span style=\"font-size: 12pt; color: rgb(255,0,0); \">"},
      {"OtherDefault", red12, {1, 0, 0, 12}, nullptr, 0, 0, 0, "<span style=\"color: rgb(255,0,0); \">"},
      {"ForcedSize", red12, {1, 0, 0, 12}, nullptr, 0, 0, 1,
       "<span style=\"font-size: 12pt; color: rgb(255,0,0); \">"},
      {"ColorValue", red12, kDefault, &rgb123, 0, 0, 0, "<span style=\"font-size: 12pt; color: rgb(1,2,3); \">"},
      {"OtherColorValue", red12, kDefault, &rgb124, 0, 0, 0, "<span style=\"font-size: 12pt; color: rgb(1,2,4); \">"},
      {"Highlight", red12, kDefault, &yellow, 0, 0, 0,
       "<span style=\"font-size: 12pt; background: #ffffc2;color: rgb(1,2,3); \">"},
      {"InsideAnchor", red12, kDefault, nullptr, 1, 0, 0,
       "<span style=\"font-size: 12pt; color: rgb(255,0,0); text-decoration: none; \">"},
      {"RightToLeft", red12, kDefault, nullptr, 0, 1, 0,
       "<span style=\"font-size: 12pt; color: rgb(255,0,0); direction: rtl;\">"},
      {"BackLeftToRight", red12, kDefault, nullptr, 0, 0, 0,
       "<span style=\"font-size: 12pt; color: rgb(255,0,0); direction: ltr;\">"},
      {"Face", {9, 0, 0, 10}, kDefault, nullptr, 0, 0, 0, "<span style=\"font-family: Alpha; direction: ltr;\">"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ctx_->defaultFont = c.def;
    ctx_->insideAnchor = c.anchor;
    for (int time = 0; time < 2; ++time) {
      // Without clearing the stack and resetting the last font, the second write would continue
      // the open span and return nothing.
      ClearCloseTags(ctx_);
      ctx_->lastFont = c.def;
      EXPECT_EQ(open(c.font, c.cv, c.forced, c.bidi), c.opening);
      EXPECT_EQ(stack(), "</span>");
    }
  }
  // The face's name changes (as reading the options empties the names):
  // the opening kept for the face, made of all else the same, is not taken.
  std::strcpy(item_.state->faces[item_.state->faceCount - 1].name, "Beta");
  // Emptied by hand so the changed name is looked up again. The id is still 9, so an opening kept
  // by id alone would wrongly read "Alpha".
  ctx_->faceNames.names.clear();
  ClearCloseTags(ctx_);
  ctx_->lastFont = kDefault;
  EXPECT_EQ(open({9, 0, 0, 10}), "<span style=\"font-family: Beta; direction: ltr;\">");
}

// More fonts than kept openings, in an order where each follows many
// others: every opening read from what was kept must be the one made
// afresh for its font.
TEST_F(FontRunTest, KeptOpeningsNeverStandForAnotherFont) {
  // Forcing face and size puts both into each opening. Otherwise 10 point, the default, would be
  // left out and the size check below would fail.
  prepare("Generation=Fragment ForceFontFace=Yes ForceFontSize=Yes");
  ctx_->defaultFont = kDefault;
  std::vector<fontid_info> fonts;
  // 2 faces, 10 sizes and 4 colours give 80 fonts; odd sizes are underlined as well.
  for (uint8_t face : {1, 4})
    for (uint8_t size = 8; size < 18; ++size)
      for (uint8_t color = 0; color < 4; ++color)
        fonts.push_back({face, static_cast<uint8_t>(size & 1 ? ATTR_UNDERLINE : 0), color, size});
  auto write = [&](const fontid_info& font) {
    // open() looks for the first NUL, so old text left in the buffer would push the cursor past
    // the start.
    std::memset(ctx_->buffer, 0, ctx_->bufferSize);  // room for every run
    ctx_->cursor = ctx_->buffer;
    ClearCloseTags(ctx_);
    ctx_->lastFont = kDefault;
    return open(font);
  };
  std::vector<std::string> fresh;
  for (const fontid_info& font : fonts) {
    // Marking the kept openings invalid forces this one to be made anew, which gives the reference
    // for the rounds below.
    for (auto& kept : ctx_->spanForms) kept.valid = false;
    fresh.push_back(write(font));
    // Guards the reference itself: an empty or wrong opening here would make the later comparisons
    // meaningless.
    ASSERT_NE(fresh.back().find("font-size: " + std::to_string(font.pointSize) + "pt; "), std::string::npos);
  }
  const size_t n = fonts.size();
  // Each font is written, then a distant one, then the first again. For font 3 in round 1 the
  // distant one is (3 * 7 + 1) % 80 = 22. As 7 and 80 share no factor, the distant index reaches
  // each font once per round.
  for (size_t round = 1; round < 4; ++round)
    for (size_t i = 0; i < n; ++i)
      for (size_t at : {i, (i * 7 + round) % n, i}) {
        SCOPED_TRACE(testing::Message() << "round " << round << " font " << at);
        EXPECT_EQ(write(fonts[at]), fresh[at]);
      }
}

// Bold leaves "</b>" on the stack without a span. A run that is no longer bold has to close it
// before its own span opens, or the tags would overlap.
TEST_F(FontRunTest, BoldOfThePreviousRunClosesBeforeTheNewSpan) {
  prepare("Generation=Fragment");
  ctx_->defaultFont = kDefault;
  EXPECT_EQ(open({1, ATTR_BOLD, 0, 10}), "<b>");
  EXPECT_EQ(open({1, 0, 2, 10}), "</b><span style=\"color: rgb(255,0,0); \">");
  EXPECT_EQ(stack(), "</span>");
  // Below another closing, it closes with what stands above it.
  ClearCloseTags(ctx_);
  EXPECT_EQ(open({1, ATTR_ITALIC, 0, 10}), "<i>");
  // The anchor's closing lies above "</i>", so reaching the italic closes the anchor too; it is
  // not opened again.
  PushCloseTag(ctx_, "</a>");
  EXPECT_EQ(open({1, 0, 0, 12}), "</a></i><span style=\"font-size: 12pt; \">");
  // Closed already, as the text before ended: nothing to close.
  ClearCloseTags(ctx_);
  EXPECT_EQ(open({1, ATTR_BOLD, 0, 10}), "<b>");
  // The last font still says bold although its tag is closed. The writer must go by the stack
  // here, or it would write a second "</b>".
  ClearCloseTags(ctx_);
  EXPECT_EQ(open({1, 0, 2, 10}), "<span style=\"color: rgb(255,0,0); \">");
  EXPECT_EQ(stack(), "</span>");
}

// Colour components of one, two and three digits, from a value and from
// the standard palette.
TEST_F(FontRunTest, ColorStyleDigits) {
  const struct {
    ColorValue cv;
    const char* text;
  } cases[] = {{{0, 0, 9, 10, 0}, "color: rgb(0,9,10); "},
               {{0, 99, 100, 255, 0}, "color: rgb(99,100,255); "},
               {{0, 199, 250, 101, 0}, "color: rgb(199,250,101); "}};
  for (const auto& c : cases) {
    // The starting "x" proves that the style is appended and does not replace what the string
    // holds.
    std::string out = "x";
    AppendColorStyle(out, &c.cv, 0);
    EXPECT_EQ(out, std::string("x") + c.text);
  }
  std::string red;
  // Without a colour value the palette index counts, and 2 is red; with one, as above, the index
  // is ignored.
  AppendColorStyle(red, nullptr, 2);
  EXPECT_EQ(red, "color: rgb(255,0,0); ");
  std::string size;
  AppendFontSizeStyle(size, 125);
  EXPECT_EQ(size, "font-size: 125pt; ");
}

TEST_F(FontRunTest, FontElementForm) {
  prepare("Generation=Fragment StandardFontTags=Yes");
  ctx_->defaultFont = fontid_info{1, 0, 0, 11};
  // 12 and 11 point both map to HTML size 3: no size attribute.
  EXPECT_EQ(open({1, 0, 0, 12}), "");
  // Tags open as font, b, u and so close in reverse. The palette colour is written by name, and 18
  // point becomes HTML size 5.
  EXPECT_EQ(open({4, ATTR_BOLD | ATTR_UNDERLINE, 2, 18}), "<font color='Red' size='5' face='monospace'><b><u>");
  EXPECT_EQ(stack(), "</u></b></font>");
  ClearCloseTags(ctx_);
  // An explicit colour wins over the font's palette index 3 and is written in hexadecimal, with
  // the zero blue component padded to two digits.
  ColorValue cv{COLOR_VALUE_RGB, 0x12, 0xab, 0x00, 0};
  EXPECT_EQ(open({1, 0, 3, 11}, &cv), "<font color='#12ab00'>");
  ClearCloseTags(ctx_);
  EXPECT_EQ(open({1, 0, 0, 18}, nullptr, 0, 1), "<font size='5' dir='rtl'>");
  // The direction is remembered beyond this run, so that later runs can switch back.
  EXPECT_EQ(ctx_->ForceDirection, 1);
}

// A base font applies to what follows and has no closing tag, so nothing may be pushed on the
// stack.
TEST_F(FontRunTest, BaseFontInADocument) {
  prepare("StandardFontTags=Yes");
  ctx_->defaultFont = kDefault;
  ctx_->baseFontMode = 1;
  EXPECT_EQ(open({1, 0, 0, 18}), "<basefont size='5'/>");
  EXPECT_EQ(stack(), "");
}

// Quotes would end the attribute, and a semicolon or brace would end the style declaration, so
// these are dropped from the name. The characters <, > and & are escaped instead, and the colon
// stays. Both output forms must give the same name.
TEST_F(FontRunTest, HostileFaceNamesStayInsideTheirAttribute) {
  item_.state->faces[item_.state->faceCount++] = fontface_info{9, 0, "a'b\"c<d>&e;x:y}"};
  prepare("Generation=Fragment StandardFontTags=Yes");
  ctx_->defaultFont = kDefault;
  EXPECT_EQ(open({9, 0, 0, 10}), "<font face='abc&lt;d&gt;&amp;ex:y'>");
  ClearCloseTags(ctx_);
  prepare("Generation=Fragment");
  ctx_->defaultFont = kDefault;
  EXPECT_EQ(open({9, 0, 0, 10}), "<span style=\"font-family: abc&lt;d&gt;&amp;ex:y; \">");
}

// The fourth argument of WriteFontRun sends the opening to the session's ValueSlot2 instead of the
// output buffer.
TEST_F(FontRunTest, KeepInScratchLeavesTheOutputAlone) {
  prepare("Generation=Fragment");
  ctx_->defaultFont = kDefault;
  EXPECT_EQ(WriteFontRun({1, 0, 2, 12}, nullptr, ctx_, 1, 1, 0), 0);
  EXPECT_STREQ(session_.ValueSlot2, "<span style=\"font-size: 12pt; color: rgb(255,0,0); \">");
  EXPECT_EQ(output(), "");
}

// The input is a std::string because some cases hold NUL bytes, which a plain char pointer would
// cut off.
struct EscapeCase {
  const char* name;
  const char* options;
  std::string text;
  int noBreaks;
  int blanks;
  const char* escaped;
};

// Several bytes may form one character. After \x14 come two bytes of a Unicode value: \x04\x10 is
// 0x0410, written as &#1040;. A sequence cut short, or one that yields a control code, becomes the
// replacement character 65533. With breaks suppressed, NUL, CR and LF vanish; otherwise NUL turns
// into a line break and the other two into blanks.
const EscapeCase kEscapeCases[] = {
    {"MarkupCharacters", "", "a & b <c> \"d\" 'e' ", 0, 0, "a &amp; b &lt;c&gt; &quot;d&quot; &#39;e&#39; "},
    {"TrailingBlankPreserved", "PreserveSpaces=Yes", "x  y ", 0, 0, "x&nbsp;&nbsp;y&nbsp;"},
    {"BlanksAsSpaces", "", "a b", 0, 1, "a&nbsp;b"},
    {"TabWidthZeroKeepsTheTab", "PreserveTabs=No", "a\tb", 0, 0, "a\tb"},
    {"TabWidthThree", "PreserveTabs=Yes", "a\tb", 0, 0, "a&nbsp;&nbsp;&nbsp;b"},
    {"NulIsALineBreak", "", std::string("a\0b", 3), 0, 0, "a<br />b"},
    {"NoBreaksDropsLineEnds", "", std::string("a\0b\r\nc", 6), 1, 0, "abc"},
    {"ControlBytesAreBlanks", "", "a\rb\nc\x7f", 0, 0, "a b c "},
    {"CodePageNamedBytes", "", "\x9c\xa8\xa9\xad\xb8\xbd\xbe\xff", 0, 0,
     "&pound;&iquest;&reg;&iexcl;&copy;&cent;&yen;&nbsp;"},
    {"CodePageLettersAsReferences", "", "caf\x82 \x81", 0, 0, "caf&#233; &#252;"},
    {"RegisteredWithoutSpecials", "ExtendedSpecialCharacters=No", "\xa9\x01\x76", 0, 0, "&#174;&#8482;"},
    {"EuroAndTrade", "", "\x14\x20\xac\x01\x76", 0, 0, "&euro;&trade;"},
    {"GroupCharactersAsReferences", "", "\x01\x28\x14\x04\x10", 0, 0, "&#8230;&#1040;"},
    {"XmlEntitiesAreCodes", "UseXMLEntities=Yes", "\x82", 0, 0, "&#xe9;"},
    {"CutCharacterAtTheEnd", "", "ab\x14\x20", 0, 0, "ab&#65533;"},
    {"ControlCodeInGroup14", "", "\x14\x00\x01", 0, 0, "&#65533;"},
};

TEST_F(FontRunTest, EscapedTexts) {
  for (const EscapeCase& c : kEscapeCases) {
    SCOPED_TRACE(c.name);
    prepare(std::string("Generation=Fragment ") + c.options);
    EXPECT_EQ(escape(c.text, c.noBreaks, c.blanks), c.escaped);
  }
}

TEST_F(FontRunTest, HostileTextsNeverBreakOutOfAnAttribute) {
  prepare("Generation=Fragment");
  // Every byte value, alone and in pairs: the escaped text holds no markup
  // character and no quote of its own.
  for (int a = 0; a < 256; ++a) {
    // Steps of 17 run from 0 to 255 and hit both ends, giving 16 second bytes for each first one.
    for (int b = 0; b < 256; b += 17) {
      // The quotes follow directly, so a lead byte at the end of the pair meets a quote where it
      // expects the rest of its character.
      std::string text{static_cast<char>(a), static_cast<char>(b), '"', '\''};
      // Line breaks are suppressed because a NUL would otherwise produce a genuine <br /> and trip
      // the search for markup characters.
      std::string out = escape(text, 1);
      EXPECT_EQ(out.find_first_of("<>\"'"), std::string::npos) << a << " " << b << ": " << out;
      for (size_t at = out.find('&'); at != std::string::npos; at = out.find('&', at + 1))
        EXPECT_NE(out.find(';', at), std::string::npos) << out;
      // Read as unsigned char so that bytes from 0x80 up compare as large values and fail the
      // range.
      for (unsigned char ch : out) EXPECT_TRUE((ch >= 0x20 && ch < 0x7F) || ch == '\t') << a << " " << b << " " << int(ch);
    }
  }
}

// Four escaped characters need 16 bytes and leave no room for the terminating NUL in a buffer of
// 16. The call must then write nothing at all, so that the shorter text afterwards still fits.
TEST_F(FontRunTest, AppendEscapedTextReportsAFullBuffer) {
  prepare("Generation=Fragment", GEN_KIND_XHTML, 16);
  EXPECT_EQ(AppendEscapedText(ctx_, "<<<<", 4, 0, 0, 0), STS_OUT_OF_MEMORY);
  EXPECT_EQ(output(), "");
  EXPECT_EQ(AppendEscapedText(ctx_, "<", 1, 0, 0, 0), 0);
  EXPECT_EQ(output(), "&lt;");
}

TEST_F(FontRunTest, AFormulaThatCannotBeEvaluatedIsWrittenAsItsBytes) {
  prepare("Generation=Fragment");
  std::string out;
  // The closing parenthesis is missing, so evaluation fails and the formula's own 11 bytes are
  // escaped as text. The session keeps them unescaped.
  EscapeTextInto(ctx_, "@Text(\"a<b\"", 11, 1, 0, 1, out);
  EXPECT_EQ(out, "@Text(&quot;a&lt;b&quot;");
  EXPECT_STREQ(session_.TextBuffer, "@Text(\"a<b\"");
}

TEST_F(FontRunTest, ComputedTextAgainstTheNote) {
  DHANDLE db = 0, note = 0;
  ASSERT_EQ(HostDbCreate("computed.nsf"), 0);
  ASSERT_EQ(HostDbOpen("computed.nsf", &db), 0);
  ASSERT_EQ(HostNoteCreate(db, &note), 0);
  ASSERT_EQ(HostItemSetText(note, "Subject", "Tom & <Jerry>", 13), 0);
  ASSERT_EQ(HostItemTextListAppend(note, "Names", 1, "a", 1), 0);
  ASSERT_EQ(HostItemTextListAppend(note, "Names", 1, "b", 1), 0);
  // Formulas read their fields from the item's note, so the handle is lent to the fixture's item
  // for this test.
  item_.Handle = note;
  prepare("Generation=Fragment");
  struct {
    const char* formula;
    const char* escaped;
  } cases[] = {
      {"Subject + \"!\"", "Tom &amp; &lt;Jerry&gt;!"},
      {"Names", "a;b"},
      {"3 * 4", "12"},
      {"1 : 2", "1"},
      {"@Unknown(1)", "@Unknown(1)"},
  };
  // Results are escaped after evaluation, so markup from a field's content is covered too. A text
  // list is joined with semicolons, a number list gives its first value, and an unknown function
  // falls back to the formula's text.
  for (const auto& c : cases) {
    std::string out;
    EscapeTextInto(ctx_, c.formula, std::strlen(c.formula), 1, 0, 1, out);
    EXPECT_EQ(out, c.escaped) << c.formula;
  }
  // Taken back before the note is closed, so the fixture does not hold a closed handle.
  item_.Handle = 0;
  HostNoteClose(note);
  HostDbClose(db);
}

// Lays out a formula result as the formatter reads it: a two-byte type, then the value.
Bytes block(uint16_t type, const Bytes& value) {
  Bytes b(2);
  testsupport::put16(b, 0, type);
  b.insert(b.end(), value.begin(), value.end());
  return b;
}
// Appends the numbers as raw 8-byte values behind a header of zero bytes, which the list types
// place before their values.
Bytes doubles(std::initializer_list<double> values, size_t header = 0) {
  Bytes b(header);
  for (double d : values) {
    uint8_t raw[8];
    std::memcpy(raw, &d, 8);
    b.insert(b.end(), raw, raw + 8);
  }
  return b;
}

TEST_F(FontRunTest, FormulaResultsAsText) {
  std::string out;
  // The length includes the type: 2 + 3 = 5. Escaping is not done at this stage, so the ampersand
  // comes out unchanged.
  FormatComputedResult(block(1280, Bytes{'a', '&', 'b'}).data(), 5, out);
  EXPECT_EQ(out, "a&b");
  // Count 3, then the lengths 1, 0 and 2 as 16-bit values, then the characters together. This
  // splits into "x", an empty entry and "yz", and the empty entry keeps its separator.
  Bytes list = {3, 0, 1, 0, 0, 0, 2, 0, 'x', 'y', 'z'};
  Bytes b = block(1281, list);
  FormatComputedResult(b.data(), b.size(), out);
  EXPECT_EQ(out, "x;;yz");
  b = block(768, doubles({2.5}));
  FormatComputedResult(b.data(), b.size(), out);
  EXPECT_EQ(out, "2.5");
  b = block(769, doubles({7, 8}, 4));
  FormatComputedResult(b.data(), b.size(), out);
  EXPECT_EQ(out, "7");  // a number list writes its first number only
  tagTIMEDATE t = host::timeFromCentiseconds(0);
  // A 4-byte header with the count in its first byte, then two 8-byte times.
  Bytes times(4 + 2 * 8);
  times[0] = 2;
  for (int i = 0; i < 2; ++i) std::memcpy(times.data() + 4 + 8 * i, &t, 8);
  b = block(1025, times);
  FormatComputedResult(b.data(), b.size(), out);
  char one[80];
  // The expected text comes from the host's own conversion, so the test does not depend on how a
  // time is formatted.
  HostTimeToText(&t, one, sizeof one);
  EXPECT_EQ(out, std::string(one) + ";" + one);
  b = block(1024, Bytes(reinterpret_cast<uint8_t*>(&t), reinterpret_cast<uint8_t*>(&t) + 8));
  FormatComputedResult(b.data(), b.size(), out);
  EXPECT_EQ(out, one);
  // An unknown type gives an empty text. The string still holds the previous result, so the
  // formatter has to clear it first.
  b = block(1, Bytes{1, 2});
  FormatComputedResult(b.data(), b.size(), out);
  EXPECT_EQ(out, "");
  // Damaged lengths read nothing past the block.
  b = block(1281, Bytes{9, 0, 200, 0});
  FormatComputedResult(b.data(), b.size(), out);
  EXPECT_EQ(out, "");
  // Three bytes are too few for an 8-byte number.
  b = block(768, Bytes{1, 2, 3});
  FormatComputedResult(b.data(), b.size(), out);
  EXPECT_EQ(out, "");
}
}  // namespace
