/*
 * Checks three uses of a paragraph definition record: matching it against a filter string,
 * comparing it with another record, and writing it out as option text. The fixture parses strings
 * with a real item and session; a parse result then serves either as a filter or as a set of
 * changes to apply. The round trip tests join these paths: a record becomes text, the text is
 * parsed and applied to a different record, and the result must carry the same formatting and
 * produce the same text. The text must also work as a filter that accepts its own record and
 * refuses another.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/paragraph_text.h"
#include "core/paragraphs.h"
#include "core/rt_item.h"
#include "core/session.h"
#include "core/signatures.h"
#include "support/host_fixture.h"

namespace {

// Margins are in twips, 1440 to the inch. With a tab count of 0, tabs[0] is the tab interval, here
// half an inch. The length changes nothing but the length field; the struct has room for the
// longest form, so a test can pass 82 and fill the extended margins.
_CDPABDEFEXT plainPab(uint16_t length = kPabBaseLength) {
  _CDPABDEFEXT r{};
  r.pab.signature = SIG_CD_PABDEFINITION;
  r.pab.length = length;
  r.pab.id = 1;
  r.pab.leftMargin = 1440;
  r.pab.firstLineLeftMargin = 1440;
  r.pab.tabs[0] = 720;
  return r;
}

// Holds what the parser writes. Index 0 belongs to the first string and index 1 to the second,
// while changes and shifts are shared. The zero initialisers matter because the parser adds to the
// change words it is given.
struct Parse {
  _CDPABDEFEXT defs[2]{};
  parachange_info changes{};
  uint32_t include[2]{};
  uint32_t exclude[2]{};
  parashift_info shifts{};
  paramask_info masks[2]{};
};

std::string text(const _CDPABDEFEXT& r, bool skipDefaults = false) {
  char buffer[kPabTextSize];
  EXPECT_TRUE(PabToText(r, buffer, sizeof buffer, skipDefaults));
  return buffer;
}

class ParagraphText : public testsupport::HostFixture {
 protected:
  // The item is built on a pointer to the session, so the session comes first here and is released
  // last in TearDown.
  void SetUp() override {
    HostFixture::SetUp();
    session_ = std::make_unique<LSXLsiSession>();
    item_ = std::make_unique<QuelmRTItem>(session_.get());
  }
  void TearDown() override {
    item_.reset();
    session_.reset();
    HostFixture::TearDown();
  }
  Parse parse(const char* first, const char* second = nullptr) {
    Parse p;
    EXPECT_EQ(item_->ParseParagraphString(first, second, p.defs, &p.changes, p.include, p.exclude, &p.shifts,
                                          p.masks),
              0);
    return p;
  }
  // The first string as a filter for the record, as a caller that selects paragraphs uses it.
  int matches(const char* filter, const _CDPABDEFEXT& record) {
    Parse p = parse(filter);
    // Just the first string's definition, list sets and mask decide; words with + or - end up in
    // the changes, which are not passed on.
    return PabMatchesFilter(record, p.defs[0], p.include[0], p.exclude[0], p.masks[0]);
  }
  // Reads the text back and applies it to another record.
  _CDPABDEFEXT readBack(const std::string& t, _CDPABDEFEXT target) {
    Parse p = parse(t.c_str());
    // The two false arguments switch off list indentation and the layer right margin, which would
    // otherwise move margins or set flags that the text never mentioned.
    ApplyParagraphChanges(&target, &p.defs[0], &p.changes, p.include[0], p.exclude[0], p.shifts, &p.masks[0],
                          false, false);
    return target;
  }

  std::unique_ptr<LSXLsiSession> session_;
  std::unique_ptr<QuelmRTItem> item_;
};

// A list type is spread over two flag words, and neither is enough alone: 0x1000 in flags2 means a
// square beside the bullet bit 0x0400, but is also part of lower roman, 0x1002, beside the
// numbered bit 0x1000. The words are assigned and not merged, so callers add further flags
// afterwards.
_CDPABDEFEXT withList(uint32_t listBit) {
  _CDPABDEFEXT r = plainPab();
  switch (listBit) {
    case PABLIST_BULLET: r.pab.flags = 0x0400; break;
    case PABLIST_NUMBERED: r.pab.flags = 0x1000; break;
    case PABLIST_CHECKED: r.pab.flags = 0x0400, r.pab.flags2 = 0x0002; break;
    case PABLIST_CIRCLE: r.pab.flags = 0x0400, r.pab.flags2 = 0x0800; break;
    case PABLIST_SQUARE: r.pab.flags = 0x0400, r.pab.flags2 = 0x1000; break;
    case PABLIST_UNCHECKED: r.pab.flags = 0x0400, r.pab.flags2 = 0x2000; break;
    case PABLIST_LOWER_ALPHA: r.pab.flags = 0x1000, r.pab.flags2 = 0x1802; break;
    case PABLIST_LOWER_ROMAN: r.pab.flags = 0x1000, r.pab.flags2 = 0x1002; break;
    case PABLIST_UPPER_ALPHA: r.pab.flags = 0x1000, r.pab.flags2 = 0x1800; break;
    case PABLIST_UPPER_ROMAN: r.pab.flags = 0x1000, r.pab.flags2 = 0x0802; break;
    default: break;
  }
  return r;
}

// The round trip set takes its list records from this table, so a new type needs an entry here and
// a case in withList; its default branch returns a plain record without complaint.
constexpr uint32_t kAllListTypes[] = {PABLIST_BULLET,      PABLIST_NUMBERED,    PABLIST_CHECKED,
                                      PABLIST_CIRCLE,      PABLIST_SQUARE,      PABLIST_UNCHECKED,
                                      PABLIST_LOWER_ALPHA, PABLIST_LOWER_ROMAN, PABLIST_UPPER_ALPHA,
                                      PABLIST_UPPER_ROMAN};

}  // namespace

// ---------------------------------------------------------------------------
// Filters

TEST_F(ParagraphText, FilterOnFields) {
  _CDPABDEFEXT tabbed = plainPab();
  tabbed.pab.tabCount = 2;
  tabbed.pab.tabs[0] = 1440;
  tabbed.pab.tabs[1] = 5040;
  tabbed.pab.tabs[7] = 333;  // beyond the count: not compared
  // Two bits per tab, the first tab lowest: 0x4 is left (0) for the first and right (1) for the
  // second, which is what L1,R3.5 asks for.
  tabbed.pab.tabTypes = 0x4;
  _CDPABDEFEXT offset = plainPab(82);
  offset.pab.flags2 = PABFLAG2_LM_OFFSET;
  offset.leftMarginOffset = 1440;
  _CDPABDEFEXT percent = plainPab(82);
  percent.pab.flags2 = PABFLAG2_LM_PERCENT;
  // The number equals what LEFTMARGINOFFSET=1 asks for, so the refusal can come from nothing but
  // the percent form.
  percent.leftMarginOffset = 1440;
  _CDPABDEFEXT spaced = plainPab();
  spaced.pab.spacingAbove = 2;
  spaced.pab.justification = 3;
  _CDPABDEFEXT narrow = plainPab();
  narrow.pab.leftMargin = 1441;

  // RIGHTMARGIN=0 shows why the mask is needed: an absent key leaves 0 in the definition as well,
  // and the mask alone says whether that 0 is to be compared. An unknown key marks nothing and so
  // accepts each record, like the empty filter.
  struct Case {
    const char* filter;
    const _CDPABDEFEXT* record;
    int expected;
  } cases[] = {
      {"LEFTMARGIN=1", &tabbed, 1},
      {"LEFTMARGIN=1", &narrow, 0},
      {"", &narrow, 1},  // no part given: every record
      {"UnknownKey=1", &narrow, 1},
      {"Tabs=L1,R3.5", &tabbed, 1},
      {"Tabs=L1,C3.5", &tabbed, 0},
      {"Tabs=L1", &tabbed, 0},
      {"TabInterval=0.5", &spaced, 1},
      {"TabInterval=0.5", &tabbed, 0},  // has tabs
      {"LEFTMARGINOFFSET=1", &offset, 1},
      {"LEFTMARGINOFFSET=1.5", &offset, 0},
      {"LEFTMARGINOFFSET=1", &percent, 0},  // another form
      {"Above=DOUBLE Justify=CENTER", &spaced, 1},
      {"Above=DOUBLE Justify=RIGHT", &spaced, 0},
      {"Below=DOUBLE", &spaced, 0},
      {"RIGHTMARGIN=0 LEFTMARGINFIRST=1", &spaced, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(matches(c.filter, *c.record), c.expected) << c.filter;
}

TEST_F(ParagraphText, FilterOnFlagsMatchesTheWholeWord) {
  _CDPABDEFEXT hidden = plainPab();
  hidden.pab.flags = 0x0010;
  _CDPABDEFEXT touched = hidden;
  // One further bit, 0x0100, is enough to refuse the record, since the words have to be equal and
  // not just contain HIDE_READ.
  touched.pab.flags = 0x0110;
  EXPECT_EQ(matches("HIDE_READ", hidden), 1);
  EXPECT_EQ(matches("HIDE_READ", touched), 0);
  EXPECT_EQ(matches("NO_FLAGS", plainPab()), 1);
  EXPECT_EQ(matches("NO_FLAGS", hidden), 0);
  // Change words take no part in matching.
  EXPECT_EQ(matches("+HIDE_PRINT -HIDE_READ", hidden), 1);
  // A filter that names a list leaves the list bits to the list test.
  _CDPABDEFEXT hiddenBullet = hidden;
  hiddenBullet.pab.flags |= PABFLAG_BULLET;
  EXPECT_EQ(matches("HIDE_READ BULLET", hiddenBullet), 1);
  EXPECT_EQ(matches("HIDE_READ BULLET", hidden), 0);
  EXPECT_EQ(matches("HIDE_READ", hiddenBullet), 0);
}

TEST_F(ParagraphText, FilterOnLists) {
  _CDPABDEFEXT plain = plainPab();
  _CDPABDEFEXT bullet = withList(PABLIST_BULLET);
  _CDPABDEFEXT numbered = withList(PABLIST_NUMBERED);
  _CDPABDEFEXT checked = withList(PABLIST_CHECKED);
  _CDPABDEFEXT roman = withList(PABLIST_LOWER_ROMAN);
  // The columns after the filter are the expected answers per record. Words with + collect, and
  // one of them is enough. A word with - takes a type away and, with nothing included, still lets
  // a record without a list through: -CHECKED_LIST accepts plain. +BULLET +NUMBERED_LIST refuses
  // checked and roman although these share the bits 0x0400 and 0x1000, because the type is read
  // from both flag words.
  struct Case {
    const char* filter;
    int plain, bullet, numbered, checked, roman;
  } cases[] = {
      {"BULLET NUMBERED_LIST", 0, 0, 1, 0, 0},  // the last bare list word wins
      {"+BULLET +NUMBERED_LIST", 0, 1, 1, 0, 0},
      {"-LIST_TYPE", 1, 0, 0, 0, 0},
      {"LIST_TYPE", 0, 1, 1, 1, 1},
      {"-CHECKED_LIST", 1, 1, 1, 0, 1},
      {"LOWER_ROMAN_LIST", 0, 0, 0, 0, 1},
      {"+LIST_TYPE -NUMBERED_LIST", 0, 1, 0, 1, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(matches(c.filter, plain), c.plain) << c.filter;
    EXPECT_EQ(matches(c.filter, bullet), c.bullet) << c.filter;
    EXPECT_EQ(matches(c.filter, numbered), c.numbered) << c.filter;
    EXPECT_EQ(matches(c.filter, checked), c.checked) << c.filter;
    EXPECT_EQ(matches(c.filter, roman), c.roman) << c.filter;
  }
}

TEST_F(ParagraphText, FilterSurvivesADamagedTabCount) {
  _CDPABDEFEXT r = plainPab();
  r.pab.tabCount = 500;
  Parse p = parse("Tabs=L1");
  // Both counts are 500, so the counts agree and the comparison has to go on to the positions, of
  // which the array holds 20. The first one already differs, 720 against 1440.
  p.defs[0].pab.tabCount = 500;
  p.defs[0].pab.tabTypes = 0;
  EXPECT_EQ(PabMatchesFilter(r, p.defs[0], 0, 0, p.masks[0]), 0);  // positions differ; no read past the tabs
}

// ---------------------------------------------------------------------------
// Comparison

TEST_F(ParagraphText, PabsEqual) {
  _CDPABDEFEXT a = plainPab();
  a.pab.tabCount = 2;
  a.pab.tabs[1] = 2880;
  _CDPABDEFEXT b = a;
  // The id and a tab beyond the count must not matter. They must also be gone from the copies in
  // the session's two scratch areas, which are compared byte by byte over the full length.
  b.pab.id = 9;
  b.pab.tabs[4] = 1234;  // beyond the count
  EXPECT_EQ(PabsEqual(session_.get(), a, b), 1);
  EXPECT_EQ(PabsEqual(nullptr, a, b), 1);
  // The scratch areas hold the compared copies.
  EXPECT_EQ(std::memcmp(session_->ValueSlot1, session_->ValueSlot2, kPabFullLength), 0);

  _CDPABDEFEXT c = b;
  c.pab.tabs[1] = 2881;
  EXPECT_EQ(PabsEqual(session_.get(), a, c), 0);
  _CDPABDEFEXT d = b;
  d.pab.justification = 1;
  EXPECT_EQ(PabsEqual(session_.get(), a, d), 0);

  _CDPABDEFEXT e82 = plainPab(82), e90 = plainPab(90);
  EXPECT_EQ(PabsEqual(session_.get(), e82, e90), 0);  // same fields, other length

  // Bytes past a record's own length take no part.
  _CDPABDEFEXT f = plainPab(), g = plainPab();
  // Both records are 70 bytes long, while these two fields lie at offsets 70 and 86.
  g.leftMarginOffset = 77;
  g.flags3 = 5;
  EXPECT_EQ(PabsEqual(session_.get(), f, g), 1);
}

// ---------------------------------------------------------------------------
// Text

TEST_F(ParagraphText, DefaultRecordWithAndWithoutDefaults) {
  _CDPABDEFEXT r = plainPab();
  // With flags of 0 the text would end in NO_FLAGS; this bit has no word of its own, so the
  // default text stays free of flag words.
  r.pab.flags = 0x0100;
  EXPECT_EQ(text(r),
            "LeftMargin=\"1.00\" RightMargin=\"0.00\" LeftMarginFirst=\"1.00\" Above=\"SINGLE\" Below=\"SINGLE\" "
            "InterLine=\"SINGLE\" TabInterval=\"0.50\" Justify=\"LEFT\" ");
  EXPECT_EQ(text(r, true), "");
  // An interval of 0 counts as the default too. It is written as 0.5, where 720 gave 0.50.
  r.pab.tabs[0] = 0;
  EXPECT_EQ(text(r, true), "");
  EXPECT_NE(text(r).find("TabInterval=\"0.5\" "), std::string::npos);
}

TEST_F(ParagraphText, Parts) {
  struct Case {
    const char* name;
    // Lambdas without captures convert to this pointer; each one changes a fresh plain record made
    // in the loop, so no case sees the changes of another.
    void (*setUp)(_CDPABDEFEXT&);
    bool skipDefaults;
    const char* expected;
  } cases[] = {
      {"tabs",
       [](_CDPABDEFEXT& r) {
         r.pab.tabCount = 2, r.pab.tabs[0] = 1440, r.pab.tabs[1] = 5040, r.pab.tabTypes = 0x4, r.pab.flags = 0x100;
       },
       true, "Tabs=\"L1.00;R3.50\" "},
      {"numbered roman",
       [](_CDPABDEFEXT& r) { r.pab.flags = 0x1000, r.pab.flags2 = 0x1002; }, true, "Lower_Roman_List "},
      {"right to left only",  // NO_FLAGS would drop the direction
       [](_CDPABDEFEXT& r) { r.pab.flags = 0, r.pab.flags2 = 0x4000; }, true, "RTL "},
      {"hidden from the web only", [](_CDPABDEFEXT& r) { r.pab.flags = 0, r.pab.flags2 = 0x0001; }, true,
       "HIDE_WEB "},
      {"no flags", [](_CDPABDEFEXT& r) { r.pab.flags = 0, r.pab.flags2 = 0x0004; }, true, "NO_FLAGS"},
      {"flags in order",
       [](_CDPABDEFEXT& r) { r.pab.flags = 0xFFFF, r.pab.flags2 = 0x4801 | 0x2000; }, true,
       "PAGINATE_BEFORE KEEP_WITH_NEXT KEEP_TOGETHER PROPAGATE HIDE_READ HIDE_PREVIEW_READ HIDE_EDIT "
       "HIDE_PREVIEW_EDIT HIDE_PRINT DISPLAY_RIGHT HIDE_COPY Circle_List HIDE_NOTES HIDE_WEB RTL "},
      {"percent margins",
       [](_CDPABDEFEXT& r) {
         // 0x00A8 is 0x08 + 0x20 + 0x80, the percent forms of the left, first line and right
         // margin. Each form replaces the twips margin in the text.
         r.pab.length = 82, r.pab.flags2 = 0x00A8, r.leftMarginPercent = 25, r.rightMarginPercent = 90,
         r.firstLineLeftMarginPercent = 30, r.pab.flags = 0x100;
       },
       true, "LeftMarginPercent=\"25%\" RightMarginPercent=\"90%\" FirstLeftMarginPercent=\"30%\" "},
      {"offset margins",
       [](_CDPABDEFEXT& r) {
         // 0x0054 is 0x04 + 0x10 + 0x40, the three offset forms. The first line offset of 1440 is
         // one inch, a default, and is left out; the right offset of 0 is still written.
         r.pab.length = 82, r.pab.flags2 = 0x0054, r.leftMarginOffset = 2160, r.rightMarginOffset = 0,
         r.firstLineLeftMarginOffset = 1440, r.pab.flags = 0x100;
       },
       true, "LeftMarginOffset=\"1.50\" RightMarginOffset=\"0.00\" "},
      {"offset form without a value uses the twips margin",
       [](_CDPABDEFEXT& r) { r.pab.flags2 = 0x0004, r.pab.leftMargin = 720, r.pab.flags = 0x100; }, true,
       "LeftMargin=\"0.50\" "},
      {"spacing and justification",
       [](_CDPABDEFEXT& r) {
         // Codes outside the named ones still give a word: line spacing 7 comes out as 1.5 and
         // justification 9 as NONE.
         r.pab.spacingAbove = 2, r.pab.spacingBelow = 1, r.pab.lineSpacing = 7, r.pab.justification = 9,
         r.pab.flags = 0x100;
       },
       true, "Above=\"DOUBLE\" Below=\"1.5\" InterLine=\"1.5\" Justify=\"NONE\" "},
  };
  for (const Case& c : cases) {
    _CDPABDEFEXT r = plainPab();
    c.setUp(r);
    EXPECT_EQ(text(r, c.skipDefaults), c.expected) << c.name;
  }
}

TEST_F(ParagraphText, TheLongestTextFitsAndASmallBufferIsCutSafely) {
  _CDPABDEFEXT r = plainPab(82);
  r.pab.flags = 0xFFFF;
  r.pab.flags2 = 0xFFFF;
  r.leftMarginPercent = r.rightMarginPercent = r.firstLineLeftMarginPercent = 65535;
  r.pab.spacingAbove = r.pab.spacingBelow = r.pab.lineSpacing = 5;
  r.pab.tabCount = 65535;  // damaged: only 20 tabs exist
  // -32768 twips is -22.76 inches, the widest a 16-bit tab can print. With 20 such tabs and
  // five-digit percents the text must still fit its buffer.
  for (auto& t : r.pab.tabs) t = -32768;
  r.pab.tabTypes = 0xFFFFFFFF;
  char big[kPabTextSize];
  EXPECT_TRUE(PabToText(r, big, sizeof big, false));
  EXPECT_LT(std::strlen(big), 700u);
  char small[16];
  EXPECT_FALSE(PabToText(r, small, sizeof small, false));
  EXPECT_EQ(std::strlen(small), 15u);
  EXPECT_EQ(std::string(small), std::string(big, 15));
}

// ---------------------------------------------------------------------------
// Round trips: definition -> text -> definition

namespace {

// The parts of a definition that its text carries.
void expectSameFormatting(const _CDPABDEFEXT& want, const _CDPABDEFEXT& got, const std::string& label) {
  const CDPABDEFINITION &w = want.pab, &g = got.pab;
  SCOPED_TRACE(label);
  // 0x00FC covers the six margin form bits. A margin with an offset or percent form is compared
  // through that field alone, because the text then carries no twips value for it.
  uint16_t forms = w.flags2 & 0x00FC;
  EXPECT_EQ(g.flags2 & 0x00FC, forms);
  if (!(forms & PABFLAG2_LM_OFFSET) && !(forms & PABFLAG2_LM_PERCENT)) {
    EXPECT_EQ(g.leftMargin, w.leftMargin);
  }
  if (forms & PABFLAG2_LM_OFFSET) {
    EXPECT_EQ(got.leftMarginOffset, want.leftMarginOffset);
  }
  if (forms & PABFLAG2_LM_PERCENT) {
    EXPECT_EQ(got.leftMarginPercent, want.leftMarginPercent);
  }
  if (!(forms & (PABFLAG2_RM_OFFSET | PABFLAG2_RM_PERCENT))) {
    EXPECT_EQ(g.rightMargin, w.rightMargin);
  }
  if (forms & PABFLAG2_RM_OFFSET) {
    EXPECT_EQ(got.rightMarginOffset, want.rightMarginOffset);
  }
  if (forms & PABFLAG2_RM_PERCENT) {
    EXPECT_EQ(got.rightMarginPercent, want.rightMarginPercent);
  }
  if (!(forms & (PABFLAG2_LMF_OFFSET | PABFLAG2_LMF_PERCENT))) {
    EXPECT_EQ(g.firstLineLeftMargin, w.firstLineLeftMargin);
  }
  if (forms & PABFLAG2_LMF_OFFSET) {
    EXPECT_EQ(got.firstLineLeftMarginOffset, want.firstLineLeftMarginOffset);
  }
  if (forms & PABFLAG2_LMF_PERCENT) {
    EXPECT_EQ(got.firstLineLeftMarginPercent, want.firstLineLeftMarginPercent);
  }
  EXPECT_EQ(g.spacingAbove, w.spacingAbove);
  EXPECT_EQ(g.spacingBelow, w.spacingBelow);
  EXPECT_EQ(g.lineSpacing, w.lineSpacing);
  EXPECT_EQ(g.justification, w.justification);
  EXPECT_EQ(g.tabCount, w.tabCount);
  if (w.tabCount == 0) {
    EXPECT_EQ(g.tabs[0], w.tabs[0] == 0 ? 720 : w.tabs[0]);  // 0 is the default half inch
  } else {
    EXPECT_EQ(+g.tabTypes, +w.tabTypes);
    for (int i = 0; i < w.tabCount; ++i) EXPECT_EQ(g.tabs[i], w.tabs[i]) << "tab " << i;
  }
  // Every flag that has a word, the list type, right-to-left and hidden-from-web.
  const uint16_t worded = 0xF6FF & ~PABFLAG_TOUCHED;
  // The mask leaves out 0x0800 and the touched mark. Applying a text may set the touched mark, and
  // the text has no word for it, so it cannot be expected to survive unchanged.
  EXPECT_EQ(g.flags & worded, w.flags & worded);
  EXPECT_EQ(PabListType(got), PabListType(want));
  EXPECT_EQ(g.flags2 & (PABFLAG2_HIDE_WEB | PABFLAG2_RTL), w.flags2 & (PABFLAG2_HIDE_WEB | PABFLAG2_RTL));
}

std::vector<std::pair<std::string, _CDPABDEFEXT>> roundTripSet() {
  std::vector<std::pair<std::string, _CDPABDEFEXT>> set;
  set.emplace_back("plain, no flags", plainPab());
  {
    _CDPABDEFEXT r = plainPab();
    r.pab.leftMargin = 2160, r.pab.rightMargin = 720, r.pab.firstLineLeftMargin = 1656;
    r.pab.tabCount = 4;
    r.pab.tabs[0] = 1440, r.pab.tabs[1] = 5040, r.pab.tabs[2] = 7200, r.pab.tabs[3] = 9360;
    // Two bits per tab give one tab of each kind: 0 left, 1 right, 3 centre, 2 decimal, together
    // 0xB4.
    r.pab.tabTypes = 0 | (1 << 2) | (3 << 4) | (2 << 6);
    r.pab.spacingAbove = 2, r.pab.spacingBelow = 1, r.pab.lineSpacing = 0, r.pab.justification = 3;
    r.pab.flags = PABFLAG_KEEP_TOGETHER | PABFLAG_HIDE_PRINT;
    set.emplace_back("margins, tabs, spacing", r);
  }
  {
    _CDPABDEFEXT r = withList(PABLIST_BULLET);
    r.pab.flags2 |= PABFLAG2_RTL | PABFLAG2_HIDE_WEB;
    set.emplace_back("bullet, right to left, hidden from the web", r);
  }
  {
    _CDPABDEFEXT r = withList(PABLIST_UPPER_ROMAN);
    r.pab.flags |= PABFLAG_HIDE_NOTES | PABFLAG_HIDE_PREVIEW_READ | PABFLAG_PAGINATE_BEFORE;
    r.pab.tabs[0] = 360;
    r.pab.justification = 2;
    set.emplace_back("upper roman, hide rules, tab interval", r);
  }
  {
    _CDPABDEFEXT r = plainPab();
    r.pab.flags = 0, r.pab.flags2 = PABFLAG2_RTL;
    set.emplace_back("right to left and nothing else", r);
  }
  {
    _CDPABDEFEXT r = plainPab(82);
    r.pab.flags = PABFLAG_HIDE_COPY;
    r.pab.flags2 = PABFLAG2_LM_OFFSET | PABFLAG2_LMF_PERCENT | PABFLAG2_RM_OFFSET;
    r.leftMarginOffset = 2880, r.firstLineLeftMarginPercent = 10, r.rightMarginOffset = 360;
    set.emplace_back("offset and percent margins", r);
  }
  {
    _CDPABDEFEXT r = plainPab(82);
    r.pab.flags = 0;
    r.pab.flags2 = PABFLAG2_LM_PERCENT | PABFLAG2_RM_PERCENT;
    r.leftMarginPercent = 12, r.rightMarginPercent = 95;
    set.emplace_back("percent margins, no flags", r);
  }
  {
    _CDPABDEFEXT r = plainPab();
    r.pab.tabCount = 20;
    // Runs from -720 over 0 to 12960 in half-inch steps, so the sign has to survive the text. The
    // type word has room for 16 tabs at two bits each, and the last four read back as left.
    for (int i = 0; i < 20; ++i) r.pab.tabs[i] = static_cast<int16_t>(720 * (i + 1) - 1440);
    r.pab.tabTypes = 0x9C6E1B39;
    r.pab.justification = 4;
    r.pab.flags = PABFLAG_DISPLAY_RIGHT | PABFLAG_PROPAGATE | PABFLAG_KEEP_WITH_NEXT;
    set.emplace_back("twenty tabs, one negative, no justification", r);
  }
  for (uint32_t list : kAllListTypes) {
    _CDPABDEFEXT r = withList(list);
    r.pab.flags |= PABFLAG_HIDE_EDIT | PABFLAG_HIDE_PREVIEW_EDIT | PABFLAG_HIDE_READ;
    set.emplace_back("list " + std::to_string(list), r);
  }
  return set;
}

// A record unlike all of the above, to read the texts back into.
_CDPABDEFEXT otherRecord() {
  // Whatever a text fails to mention stays visible after reading back: a forgotten left margin
  // would show 100 and a forgotten list would leave its bits in both flag words.
  _CDPABDEFEXT r = plainPab();
  r.pab.leftMargin = 100, r.pab.rightMargin = 200, r.pab.firstLineLeftMargin = 300;
  r.pab.spacingAbove = 1, r.pab.spacingBelow = 2, r.pab.lineSpacing = 1, r.pab.justification = 1;
  r.pab.tabCount = 3, r.pab.tabs[0] = 50, r.pab.tabs[1] = 60, r.pab.tabs[2] = 70, r.pab.tabTypes = 0x3F;
  r.pab.flags = 0x0C00 | PABFLAG_HIDE_COPY;
  r.pab.flags2 = PABFLAG2_HIDE_WEB | 0x3802;
  return r;
}

}  // namespace

TEST_F(ParagraphText, DefinitionTextDefinition) {
  for (const auto& [label, original] : roundTripSet()) {
    std::string t = text(original);
    _CDPABDEFEXT back = readBack(t, otherRecord());
    expectSameFormatting(original, back, label + ": " + t);
    // Writing the result out again must give the same text, which also catches differences in
    // parts that the field comparison skips.
    EXPECT_EQ(text(back), t) << label;
    // The text also works as a filter that picks out the definition it came from.
    _CDPABDEFEXT untouched = original;
    // A filter compares the whole flag word, and no word of the text stands for the touched mark,
    // so a record that carries it would be refused by its own text.
    untouched.pab.flags &= static_cast<uint16_t>(~PABFLAG_TOUCHED);
    EXPECT_EQ(matches(t.c_str(), untouched), 1) << label << ": " << t;
    EXPECT_EQ(matches(t.c_str(), otherRecord()), 0) << label;
  }
}

TEST_F(ParagraphText, DefinitionTextWithoutDefaultsOverADefaultRecord) {
  for (const auto& [label, original] : roundTripSet()) {
    std::string t = text(original, true);
    // The shortened text leaves defaults out, so the target has to supply them; over otherRecord
    // the omitted parts would keep wrong values.
    _CDPABDEFEXT back = readBack(t, plainPab());
    expectSameFormatting(original, back, label + ": " + t);
  }
}

// A hundredth of an inch is 14.4 twips, so just each fifth hundredth, 72 twips, is a whole number.
// The range ends at 10.00 inches. A tab takes the same value, so both the unsigned margin and the
// signed tab field are covered.
TEST_F(ParagraphText, EveryTwoDecimalMarginReadsBackExactly) {
  // The twip values that "%4.2f" inches can carry exactly (0, 72, ..., 14400).
  for (int twips = 0; twips <= 14400; twips += 72) {
    _CDPABDEFEXT r = plainPab();
    r.pab.leftMargin = static_cast<uint16_t>(twips);
    r.pab.tabCount = 1;
    r.pab.tabs[0] = static_cast<int16_t>(twips);
    _CDPABDEFEXT back = readBack(text(r), otherRecord());
    EXPECT_EQ(back.pab.leftMargin, twips);
    EXPECT_EQ(back.pab.tabs[0], twips);
  }
}
