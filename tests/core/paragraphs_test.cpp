/*
 * Checks how paragraph strings are parsed and how the result changes a stored paragraph
 * definition. Parsing turns keys and words into a definition, add and remove words, list sets,
 * shifts and a mask that records what was given; applying then moves the masked parts into a
 * record. The first tests pin the byte layout and the reading of raw records, the middle ones look
 * at the parser's output alone, and the last ones apply it and compare the record's fields, flag
 * words and length. The length grows from 70 to 82 or 90 bytes when a change needs the longer
 * form.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "core/paragraphs.h"
#include "core/rt_item.h"
#include "core/session.h"
#include "core/signatures.h"
#include "core/status.h"
#include "support/host_fixture.h"

namespace {

// A paragraph definition as a new item holds it: 70 bytes, one-inch margins,
// half-inch tab interval.
_CDPABDEFEXT plainPab(uint16_t length = kPabBaseLength) {
  // Zeroing the whole struct also clears the fields past the given length, so a test can tell
  // which of them an operation has filled.
  _CDPABDEFEXT r{};
  r.pab.signature = SIG_CD_PABDEFINITION;
  r.pab.length = length;
  r.pab.id = 1;
  r.pab.leftMargin = 1440;
  r.pab.firstLineLeftMargin = 1440;
  r.pab.tabs[0] = 720;
  return r;
}

// Collects the parser's output together with its status. Index 0 is the first string and index 1
// the second; changes and shifts are shared by both. Tests that need old contents fill a Parse
// themselves before calling the parser.
struct Parse {
  _CDPABDEFEXT defs[2]{};
  parachange_info changes{};
  uint32_t include[2]{};
  uint32_t exclude[2]{};
  parashift_info shifts{};
  paramask_info masks[2]{};
  STATUS status = 0;

  uint32_t slot(int s, int which = 0) const { return masks[which].given[s]; }
  // The mask slots that are set, as a bit set.
  uint32_t slots(int which = 0) const {
    // One bit per mask slot lets a test compare the exact set, so a slot that is set by mistake
    // fails as well as a missing one. PM_SLOT_COUNT must not exceed 32.
    uint32_t bits = 0;
    for (int i = 0; i < PM_SLOT_COUNT; ++i)
      if (masks[which].given[i]) bits |= 1u << i;
    return bits;
  }
  void apply(_CDPABDEFEXT* record, bool listIndentation = false, bool layerRightMargin = false) {
    // Applies the first string's half only. The mask goes in by address and one Parse may be
    // applied to several records, so applying must not leave anything behind in it.
    ApplyParagraphChanges(record, &defs[0], &changes, include[0], exclude[0], shifts, &masks[0], listIndentation,
                          layerRightMargin);
  }
};

constexpr uint32_t bit(int slot) { return 1u << slot; }

class ParagraphStrings : public testsupport::HostFixture {
 protected:
  // The item receives a raw pointer to the session, so the session is created first and destroyed
  // last.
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
    p.status = item_->ParseParagraphString(first, second, p.defs, &p.changes, p.include, p.exclude, &p.shifts,
                                           p.masks);
    return p;
  }
  // Parses the string and applies it to a copy of the record.
  _CDPABDEFEXT applied(const char* text, _CDPABDEFEXT record, bool listIndentation = false,
                       bool layerRightMargin = false) {
    Parse p = parse(text);
    EXPECT_EQ(p.status, 0);
    p.apply(&record, listIndentation, layerRightMargin);
    return record;
  }

  std::unique_ptr<LSXLsiSession> session_;
  std::unique_ptr<QuelmRTItem> item_;
};

}  // namespace

// The offsets explain the three record lengths. The tabs start at 22 and take 20 * 2 bytes up to
// 62, and the fixed part ends after flags2 at 70. Six 16-bit margin fields reach 82, and two
// 32-bit words reach 90. Padding inserted by the compiler would shift flags3 away from 86 and
// break stored records.
TEST(ParagraphRecord, LayoutIsTheStoredOne) {
  EXPECT_EQ(offsetof(CDPABDEFINITION, tabCount), 20u);
  EXPECT_EQ(offsetof(CDPABDEFINITION, tabs), 22u);
  EXPECT_EQ(offsetof(CDPABDEFINITION, flags), 62u);
  EXPECT_EQ(offsetof(CDPABDEFINITION, tabTypes), 64u);
  EXPECT_EQ(offsetof(CDPABDEFINITION, flags2), 68u);
  EXPECT_EQ(offsetof(_CDPABDEFEXT, leftMarginOffset), 70u);
  EXPECT_EQ(offsetof(_CDPABDEFEXT, rightMarginPercent), 80u);
  EXPECT_EQ(offsetof(_CDPABDEFEXT, extensionFlags), 82u);
  EXPECT_EQ(offsetof(_CDPABDEFEXT, flags3), 86u);
}

TEST(ParagraphRecord, ReadTakesOnlyWhatTheRecordHolds) {
  uint8_t bytes[100];
  std::memset(bytes, 0xEE, sizeof bytes);
  // Signature bytes 0x82 0xFF, then length and id as 16-bit values with the low byte first. The
  // 0xEE filler behind them shows up in a field that is read too far.
  const uint8_t head[] = {0x82, 0xFF, 70, 0, 7, 0};
  std::memcpy(bytes, head, sizeof head);
  _CDPABDEFEXT pab;
  ASSERT_TRUE(ReadPabRecord(bytes, bytes + 70, &pab));
  EXPECT_EQ(pab.pab.id, 7);
  EXPECT_EQ(pab.leftMarginOffset, 0);  // not part of a 70-byte record
  // The unary plus makes a copy. EXPECT_EQ takes references, and this 32-bit field at offset 86 is
  // not aligned for one.
  EXPECT_EQ(+pab.flags3, 0u);
  EXPECT_FALSE(ReadPabRecord(bytes, bytes + 69, &pab));  // the length says more than there is
  bytes[2] = 60;
  EXPECT_FALSE(ReadPabRecord(bytes, bytes + 100, &pab));  // shorter than the fixed part
  // The length is made valid again, so that the changed signature is the sole reason for the next
  // refusal.
  bytes[2] = 90;
  bytes[0] = 0x85;
  EXPECT_FALSE(ReadPabRecord(bytes, bytes + 100, &pab));  // another record
  bytes[0] = 0x82;
  bytes[2] = 96;  // a longer record: its first 90 bytes
  ASSERT_TRUE(ReadPabRecord(bytes, bytes + 100, &pab));
  // Bytes 86 to 89 lie inside the 90 that are kept, so here the filler is real record content.
  EXPECT_EQ(+pab.flags3, 0xEEEEEEEEu);
  EXPECT_FALSE(ReadPabRecord(bytes, bytes + 3, &pab));
}

TEST_F(ParagraphStrings, NullFirstStringTouchesNothing) {
  Parse p;
  // The marker patterns and the valid second string show that a null first string stops the call
  // before anything is cleared or parsed: HIDE_READ would have changed the flags of definition 1.
  std::memset(p.defs, 0xAB, sizeof p.defs);
  p.changes.flagsAdd = 0x1234;
  p.masks[0].given[3] = 7;
  p.status = item_->ParseParagraphString(nullptr, "HIDE_READ", p.defs, &p.changes, p.include, p.exclude, &p.shifts,
                                         p.masks);
  EXPECT_EQ(p.status, STS_BAD_ARGUMENT);
  EXPECT_EQ(p.defs[1].pab.flags, 0xABAB);
  EXPECT_EQ(p.changes.flagsAdd, 0x1234);
  EXPECT_EQ(p.masks[0].given[3], 7u);
}

TEST_F(ParagraphStrings, KeysToDefinitionAndMask) {
  using Field = std::function<int64_t(const _CDPABDEFEXT&)>;
  const Field left = [](const _CDPABDEFEXT& d) { return d.pab.leftMargin; };
  const Field above = [](const _CDPABDEFEXT& d) { return d.pab.spacingAbove; };
  const Field justify = [](const _CDPABDEFEXT& d) { return d.pab.justification; };
  // Inches become twips by rounding to the nearest: 0.0007 * 1440 is 1.008 and gives 1, while in
  // double arithmetic 1.15 and 2.30 land just below 1656 and 3312, where cutting off would lose a
  // twip. A value that cannot be read, such as abc or middle, gives 0 but still marks its slot. A
  // right percent of 0 is stored as 100. Offset and percent keys also mark both change slots,
  // because they switch the margin's form.
  struct Case {
    const char* text;
    Field field;
    int64_t value;
    uint32_t slots;
  } cases[] = {
      {"LEFTMARGIN=1.5", left, 2160, bit(PM_LEFT_MARGIN)},
      {"leftmargin=0.0007", left, 1, bit(PM_LEFT_MARGIN)},
      {"LEFTMARGIN=1.15in", left, 1656, bit(PM_LEFT_MARGIN)},
      {"LeftMargin=\"2.30\"", left, 3312, bit(PM_LEFT_MARGIN)},
      // A negative or oversized margin is clamped to the field, never wrapped.
      {"LEFTMARGIN=-0.5", left, 0, bit(PM_LEFT_MARGIN)},
      {"LEFTMARGIN=50", left, 65535, bit(PM_LEFT_MARGIN)},
      {"LEFTMARGIN=abc", left, 0, bit(PM_LEFT_MARGIN)},
      {"RIGHTMARGIN=0.5", [](const _CDPABDEFEXT& d) { return d.pab.rightMargin; }, 720, bit(PM_RIGHT_MARGIN)},
      {"LEFTMARGINFIRST=2", [](const _CDPABDEFEXT& d) { return d.pab.firstLineLeftMargin; }, 2880,
       bit(PM_FIRST_LINE_MARGIN)},
      {"Above=DOUBLE", above, 2, bit(PM_ABOVE)},
      {"Above=single", above, 0, bit(PM_ABOVE)},
      {"Above=1.5", above, 1, bit(PM_ABOVE)},
      {"Below=double", [](const _CDPABDEFEXT& d) { return d.pab.spacingBelow; }, 2, bit(PM_BELOW)},
      {"InterLine=SINGLE", [](const _CDPABDEFEXT& d) { return d.pab.lineSpacing; }, 0, bit(PM_INTERLINE)},
      {"Justify=center", justify, 3, bit(PM_JUSTIFY)},
      {"Justify=middle", justify, 0, bit(PM_JUSTIFY)},
      {"Justify=NONE", justify, 4, bit(PM_JUSTIFY)},
      {"Justify=Full", justify, 2, bit(PM_JUSTIFY)},
      {"TabInterval=0.25", [](const _CDPABDEFEXT& d) { return d.pab.tabs[0]; }, 360, bit(PM_TAB_INTERVAL)},
      {"LEFTMARGINOFFSET=0.75", [](const _CDPABDEFEXT& d) { return d.leftMarginOffset; }, 1080,
       bit(PM_LEFT_EXTENDED) | bit(PM_FLAGS_ADD) | bit(PM_FLAGS_REMOVE)},
      {"LEFTMARGINPERCENT=25", [](const _CDPABDEFEXT& d) { return d.leftMarginPercent; }, 25,
       bit(PM_LEFT_EXTENDED) | bit(PM_FLAGS_ADD) | bit(PM_FLAGS_REMOVE)},
      {"LEFTMARGINPERCENT=-5", [](const _CDPABDEFEXT& d) { return d.leftMarginPercent; }, 0,
       bit(PM_LEFT_EXTENDED) | bit(PM_FLAGS_ADD) | bit(PM_FLAGS_REMOVE)},
      {"FirstLineLeftMarginOffset=1", [](const _CDPABDEFEXT& d) { return d.firstLineLeftMarginOffset; }, 1440,
       bit(PM_FIRST_LINE_EXTENDED) | bit(PM_FLAGS_ADD) | bit(PM_FLAGS_REMOVE)},
      {"FirstLeftMarginPercent=\"10%\"", [](const _CDPABDEFEXT& d) { return d.firstLineLeftMarginPercent; }, 10,
       bit(PM_FIRST_LINE_EXTENDED) | bit(PM_FLAGS_ADD) | bit(PM_FLAGS_REMOVE)},
      {"RightMarginOffset=0.25", [](const _CDPABDEFEXT& d) { return d.rightMarginOffset; }, 360,
       bit(PM_RIGHT_EXTENDED) | bit(PM_FLAGS_ADD) | bit(PM_FLAGS_REMOVE)},
      {"RightMarginPercent=0", [](const _CDPABDEFEXT& d) { return d.rightMarginPercent; }, 100,
       bit(PM_RIGHT_EXTENDED) | bit(PM_FLAGS_ADD) | bit(PM_FLAGS_REMOVE)},
      {"UnknownKey=3 LEFTMARGINX=2", left, 0, 0},
  };
  for (const Case& c : cases) {
    Parse p = parse(c.text);
    EXPECT_EQ(p.status, 0);
    EXPECT_EQ(c.field(p.defs[0]), c.value) << c.text;
    EXPECT_EQ(p.slots(), c.slots) << c.text;
  }
}

TEST_F(ParagraphStrings, MarginFormKeysSetTheirFormAndChangeWords) {
  // A margin has one form at a time, so each key adds its own bit and removes the other form's:
  // LEFTMARGINOFFSET adds 0x0004 and removes 0x0008. The right margin keys also remove 0x0400,
  // which gives 0x0480 and 0x0440.
  struct Case {
    const char* text;
    uint16_t flags2, add, remove;
  } cases[] = {
      {"LEFTMARGINOFFSET=1", 0x0004, 0x0004, 0x0008},
      {"LEFTMARGINPERCENT=5", 0x0008, 0x0008, 0x0004},
      {"FirstLeftMarginOffset=1", 0x0010, 0x0010, 0x0020},
      {"FirstLineLeftMarginPercent=5", 0x0020, 0x0020, 0x0010},
      {"RightMarginOffset=1", 0x0040, 0x0040, 0x0480},
      {"RightMarginPercent=50", 0x0080, 0x0080, 0x0440},
      // The offset key wins over the percent key of the first line.
      {"FirstLeftMarginPercent=5 FirstLeftMarginOffset=1", 0x0010, 0x0010, 0x0020},
  };
  for (const Case& c : cases) {
    Parse p = parse(c.text);
    EXPECT_EQ(p.defs[0].pab.flags2, c.flags2) << c.text;
    EXPECT_EQ(p.changes.flags2Add, c.add) << c.text;
    EXPECT_EQ(p.changes.flags2Remove, c.remove) << c.text;
  }
}

TEST_F(ParagraphStrings, Tabs) {
  // Commas, semicolons and spaces separate tabs, and empty entries are skipped. A letter gives the
  // kind, two bits per tab with the first tab lowest: L 0, R 1, D 2, C 3, so L1,R3.5;C5 is 1 << 2
  // plus 3 << 4, or 0x34. Without a letter the tab is left. An entry without a number, as in 1,x,
  // adds no tab, and an empty list still marks the slot.
  struct Case {
    const char* text;
    uint16_t count;
    int16_t positions[4];
    uint32_t types;
  } cases[] = {
      {"Tabs=L1,R3.5;C5", 3, {1440, 5040, 7200}, 0x34},
      {"Tabs='1 2 3'", 3, {1440, 2880, 4320}, 0},
      {"Tabs=1,x", 1, {1440}, 0},
      {"Tabs=", 0, {0}, 0},
      {"Tabs=d.5", 1, {720}, 0x2},
      {"Tabs=\"L1.00;R3.50\"", 2, {1440, 5040}, 0x4},
      {"Tabs=L-0.50", 1, {-720}, 0},
      {"Tabs=1,,;;2", 2, {1440, 2880}, 0},
      {"Tabs=1,", 1, {1440}, 0},
      {"Tabs=L30", 1, {32767}, 0},  // beyond the signed field: clamped
  };
  for (const Case& c : cases) {
    Parse p = parse(c.text);
    const CDPABDEFINITION& d = p.defs[0].pab;
    EXPECT_EQ(p.slots(), bit(PM_TABS)) << c.text;
    EXPECT_EQ(d.tabCount, c.count) << c.text;
    for (int i = 0; i < c.count; ++i) EXPECT_EQ(d.tabs[i], c.positions[i]) << c.text << " tab " << i;
    EXPECT_EQ(+d.tabTypes, c.types) << c.text;
  }
}

TEST_F(ParagraphStrings, AtMostTwentyTabsAndKindsOnlyWhereTheyFit) {
  std::string many = "Tabs=";
  for (int i = 1; i <= 25; ++i) many += std::string("D").append(std::to_string(i)) + ",";
  Parse p = parse(many.c_str());
  const CDPABDEFINITION& d = p.defs[0].pab;
  EXPECT_EQ(d.tabCount, 20);
  // 20 * 1440 is 28800, still below the 32767 limit of the field, so this value shows the
  // twentieth tab itself and not a clamped one.
  EXPECT_EQ(d.tabs[19], 20 * 1440);
  // Sixteen decimal tabs fill the type word; tabs 16 to 19 stay left
  // instead of being shifted past it.
  EXPECT_EQ(+d.tabTypes, 0xAAAAAAAAu);
}

TEST_F(ParagraphStrings, TabIntervalAndTabsTogether) {
  Parse p = parse("TabInterval=0.25 Tabs=L1,R2");
  EXPECT_EQ(p.defs[0].pab.tabs[0], 1440);  // Tabs= is read after the interval
  EXPECT_EQ(p.slots(), bit(PM_TABS) | bit(PM_TAB_INTERVAL));
  // Both keys share tabs[0] of the definition: 0.25 puts 360 there and L1 then overwrites it with
  // 1440, which is what applying the interval picks up.
  _CDPABDEFEXT r = plainPab();
  p.apply(&r);
  EXPECT_EQ(r.pab.tabCount, 0);  // the interval is applied last
  EXPECT_EQ(r.pab.tabs[0], 1440);
}

TEST_F(ParagraphStrings, FlagWords) {
  struct Case {
    const char* text;
    uint16_t flags, flags2;
    uint32_t flags3;
    // In order: add and remove for the first flag word, then for the second, then for the third.
    // Bare words go into the definition's flags, words with + or - go here. Margin form words do
    // both jobs: a bare LM_PERCENT sets 0x0008 and removes 0x0004, its rival, while -LM_OFFSET
    // removes just itself.
    parachange_info changes;
    uint32_t slots;
  } cases[] = {
      {"+KEEP_TOGETHER -HIDE_PRINT", 0, 0, 0, {0x0004, 0x0040, 0, 0, 0, 0}, bit(PM_FLAGS_ADD) | bit(PM_FLAGS_REMOVE)},
      {"HIDE_READ HIDE_EDIT", 0x0030, 0, 0, {}, bit(PM_FLAGS)},
      {"TABLE_FLAGS", 0x0006, 0, 0, {}, bit(PM_FLAGS)},
      {"hide_web rtl", 0, 0x4001, 0, {}, bit(PM_FLAGS)},
      {"LM_PERCENT", 0, 0x0008, 0, {0, 0, 0, 0x0004, 0, 0}, bit(PM_FLAGS) | bit(PM_FLAGS_REMOVE)},
      {"+LM_OFFSET", 0, 0, 0, {0, 0, 0x0004, 0x0008, 0, 0}, bit(PM_FLAGS_ADD) | bit(PM_FLAGS_REMOVE)},
      {"-LM_OFFSET", 0, 0, 0, {0, 0, 0, 0x0004, 0, 0}, bit(PM_FLAGS_REMOVE)},
      {"+RM_PERCENT", 0, 0, 0, {0, 0, 0x0080, 0x0040, 0, 0}, bit(PM_FLAGS_ADD) | bit(PM_FLAGS_REMOVE)},
      {"+HIDE_MOBILE -HIDE_EMBEDDED", 0, 0, 0, {0, 0, 0, 0, 0x2, 0x1}, bit(PM_FLAGS_ADD) | bit(PM_FLAGS_REMOVE)},
      {"LAYER_USES_RM", 0, 0, 0x4, {}, bit(PM_FLAGS)},
      {"HIDE_READ NO_FLAGS", 0, 0, 0, {}, bit(PM_FLAGS)},
      {"NO_FLAGS", 0, 0, 0, {}, bit(PM_FLAGS)},
      // NO_FLAGS keeps the margin form that a key of the same string names.
      {"LEFTMARGINOFFSET=1 RTL NO_FLAGS", 0, 0x0004, 0, {0, 0, 0x0004, 0x0008, 0, 0},
       bit(PM_FLAGS) | bit(PM_FLAGS_ADD) | bit(PM_FLAGS_REMOVE) | bit(PM_LEFT_EXTENDED)},
      {"HIDE_PREVIEW_READ HIDE_IF PAGINATE_BEFORE", 0x2801, 0, 0, {}, bit(PM_FLAGS)},
      {"XHIDE_READ HIDE_READX _HIDE_READ", 0, 0, 0, {}, 0},  // not whole words
  };
  for (const Case& c : cases) {
    Parse p = parse(c.text);
    EXPECT_EQ(p.defs[0].pab.flags, c.flags) << c.text;
    EXPECT_EQ(p.defs[0].pab.flags2, c.flags2) << c.text;
    EXPECT_EQ(+p.defs[0].flags3, c.flags3) << c.text;
    // Compares the whole struct, so a word that lands in the wrong field is caught even where the
    // case expects 0.
    EXPECT_EQ(0, std::memcmp(&p.changes, &c.changes, sizeof c.changes)) << c.text;
    EXPECT_EQ(p.slots(), c.slots) << c.text;
  }
}

TEST_F(ParagraphStrings, ChangeWordsCollectOverBothStringsAndKeepWhatTheCallerHad) {
  Parse p;
  // Set before the call: the parser merges its bits into the change words, so 0x0080 must still be
  // there beside 0x0004 and 0x0200 from the two strings.
  p.changes.flagsAdd = 0x0080;
  p.status = item_->ParseParagraphString("+KEEP_TOGETHER", "+HIDE_COPY -RTL", p.defs, &p.changes, p.include,
                                         p.exclude, &p.shifts, p.masks);
  EXPECT_EQ(p.changes.flagsAdd, 0x0080 | 0x0004 | 0x0200);
  EXPECT_EQ(p.changes.flags2Remove, 0x4000);
  EXPECT_EQ(p.slots(0), bit(PM_FLAGS_ADD));
  EXPECT_EQ(p.slots(1), bit(PM_FLAGS_ADD) | bit(PM_FLAGS_REMOVE));
}

TEST_F(ParagraphStrings, ListWords) {
  // A bare list word replaces the one before it, so BULLET NUMBERED_LIST leaves numbered alone,
  // while words with + collect. LIST_TYPE stands for the whole set and can be combined with an
  // exclusion of one type.
  struct Case {
    const char* text;
    uint32_t include, exclude, slots;
  } cases[] = {
      {"BULLET", PABLIST_BULLET, 0, bit(PM_LIST_INCLUDE)},
      {"BULLET NUMBERED_LIST", PABLIST_NUMBERED, 0, bit(PM_LIST_INCLUDE)},
      {"+BULLET +NUMBERED_LIST", PABLIST_BULLET | PABLIST_NUMBERED, 0, bit(PM_LIST_INCLUDE)},
      {"-LIST_TYPE", 0, PABLIST_ANY, bit(PM_LIST_EXCLUDE)},
      {"+LIST_TYPE -Checked_List", PABLIST_ANY, PABLIST_CHECKED, bit(PM_LIST_INCLUDE) | bit(PM_LIST_EXCLUDE)},
      {"upper_roman_list", PABLIST_UPPER_ROMAN, 0, bit(PM_LIST_INCLUDE)},
  };
  for (const Case& c : cases) {
    Parse p = parse(c.text);
    EXPECT_EQ(p.include[0], c.include) << c.text;
    EXPECT_EQ(p.exclude[0], c.exclude) << c.text;
    EXPECT_EQ(p.slots(), c.slots) << c.text;
    EXPECT_EQ(p.defs[0].pab.flags, 0) << c.text;  // list words are no flag words
  }
}

TEST_F(ParagraphStrings, SecondStringHasItsOwnDefinitionAndMask) {
  // 0.25 inch is 360 twips, and the percent 5.9 is cut to 5. The right shift stands in the second
  // string and so leaves neither a value nor a mask slot.
  Parse p = parse("LEFTMARGIN=1 ShiftLeftOffset=0.25 ShiftLeftPercent=5.9", "Justify=RIGHT ShiftRightOffset=1 BULLET");
  EXPECT_EQ(p.slots(0), bit(PM_LEFT_MARGIN) | bit(PM_SHIFT_LEFT_OFFSET) | bit(PM_SHIFT_LEFT_PERCENT));
  EXPECT_EQ(p.slots(1), bit(PM_JUSTIFY) | bit(PM_LIST_INCLUDE));  // shifts come from the first string only
  EXPECT_EQ(p.defs[1].pab.justification, 1);
  EXPECT_EQ(p.include[1], PABLIST_BULLET);
  EXPECT_EQ(p.shifts.leftOffset, 360);
  EXPECT_EQ(p.shifts.leftPercent, 5);
  EXPECT_EQ(p.shifts.rightOffset, 0);

  // An empty second string leaves its definition and sets alone.
  Parse q;
  // Values that parsing would not produce here, so any reset of the second half is noticed.
  q.defs[1].pab.justification = 9;
  q.include[1] = 0x40;
  q.status = item_->ParseParagraphString("HIDE_READ", "", q.defs, &q.changes, q.include, q.exclude, &q.shifts,
                                         q.masks);
  EXPECT_EQ(q.status, 0);
  EXPECT_EQ(q.defs[1].pab.justification, 9);
  EXPECT_EQ(q.include[1], 0x40u);
  EXPECT_EQ(q.slots(1), 0u);
}

TEST_F(ParagraphStrings, NegativeShiftsAreKept) {
  Parse p = parse("ShiftLeftOffset=-0.25 ShiftRightPercent=-3");
  EXPECT_EQ(p.shifts.leftOffset, -360);
  EXPECT_EQ(p.shifts.rightPercent, -3);
}

// ---------------------------------------------------------------------------
// Applying

TEST_F(ParagraphStrings, ApplyAddAndRemoveWordsKeepOtherFlags) {
  _CDPABDEFEXT r = plainPab();
  // 0x0050 holds 0x0010 and HIDE_PRINT, 0x0040. Removing the latter and adding 0x0004 and the
  // touched mark 0x0100 gives 0x0114.
  r.pab.flags = 0x0050;
  r.pab.flags2 = 0x4000;
  r = applied("+KEEP_TOGETHER -HIDE_PRINT", r);
  EXPECT_EQ(r.pab.flags, 0x0010 | 0x0100 | 0x0004);
  EXPECT_EQ(r.pab.flags2, 0x4000);
  EXPECT_EQ(r.pab.length, 70);
}

TEST_F(ParagraphStrings, ApplyBareWordsReplaceBothFlagWords) {
  _CDPABDEFEXT r = plainPab();
  // The bullet bit is part of the same word, so bare flag words wipe out the list as well.
  r.pab.flags = 0x0400;
  r.pab.flags2 = 0x4001;
  _CDPABDEFEXT a = applied("HIDE_READ HIDE_EDIT", r);
  EXPECT_EQ(a.pab.flags, 0x0030);  // also without the mark of a touched definition
  EXPECT_EQ(a.pab.flags2, 0);
  _CDPABDEFEXT b = applied("HIDE_READ NO_FLAGS", r);
  EXPECT_EQ(b.pab.flags, 0);
  EXPECT_EQ(b.pab.flags2, 0);
  _CDPABDEFEXT c = applied("Justify=CENTER Above=DOUBLE Below=1.5 InterLine=DOUBLE", r);
  // No flag word is given here, so the old flags stay and just the touched mark 0x0100 joins the
  // bullet bit 0x0400.
  EXPECT_EQ(c.pab.flags, 0x0500);  // touched
  EXPECT_EQ(c.pab.flags2, 0x4001);
  EXPECT_EQ(c.pab.justification, 3);
  EXPECT_EQ(c.pab.spacingAbove, 2);
  EXPECT_EQ(c.pab.spacingBelow, 1);
  EXPECT_EQ(c.pab.lineSpacing, 2);
}

TEST_F(ParagraphStrings, ApplyListIndentation) {
  _CDPABDEFEXT plain = plainPab();
  Parse p = parse("BULLET");
  _CDPABDEFEXT first = plain, second = plain;
  p.apply(&first, true);
  EXPECT_EQ(first.pab.flags & 0x1400, 0x0400);
  // Entering a list moves both margins by a quarter inch, 1440 + 360, and leaving it below takes
  // the same 360 off again.
  EXPECT_EQ(first.pab.leftMargin, 1800);
  EXPECT_EQ(first.pab.firstLineLeftMargin, 1800);
  EXPECT_EQ(p.slot(PM_SHIFT_LEFT_OFFSET), 0u);  // the indent shift is not kept in the mask
  p.apply(&second, true);  // the next paragraph of the same operation moves by the same amount
  EXPECT_EQ(second.pab.leftMargin, 1800);

  _CDPABDEFEXT back = applied("-BULLET", first, true);
  EXPECT_EQ(PabListType(back), 0u);
  EXPECT_EQ(back.pab.leftMargin, 1440);
  EXPECT_EQ(back.pab.firstLineLeftMargin, 1440);

  // Out of a list near the left edge: the margin stops at 0 instead of wrapping.
  _CDPABDEFEXT narrow = plainPab();
  narrow.pab.flags = PABFLAG_BULLET;
  // 100 - 360 would be -260, which an unsigned 16-bit field would turn into a margin of about 45
  // inches.
  narrow.pab.leftMargin = 100;
  narrow.pab.firstLineLeftMargin = 0;
  narrow = applied("-BULLET", narrow, true);
  EXPECT_EQ(narrow.pab.leftMargin, 0);
  EXPECT_EQ(narrow.pab.firstLineLeftMargin, 0);

  // Without list indentation the margins stay.
  _CDPABDEFEXT still = applied("BULLET", plain);
  EXPECT_EQ(still.pab.leftMargin, 1440);
  EXPECT_EQ(PabListType(still), PABLIST_BULLET);
}

TEST_F(ParagraphStrings, ApplyListTypes) {
  _CDPABDEFEXT numbered = plainPab();
  numbered.pab.flags = PABFLAG_NUMBERED;
  EXPECT_EQ(PabListType(applied("BULLET NUMBERED_LIST", plainPab())), PABLIST_NUMBERED);
  // Adding the general list type to a record without a list gives a bullet. A numbered record
  // keeps its bit and gains the bullet bit beside it.
  EXPECT_EQ(applied("+LIST_TYPE", plainPab()).pab.flags & 0x1400, 0x0400);
  EXPECT_EQ(applied("+LIST_TYPE", numbered).pab.flags & 0x1400, 0x1400);  // beside the numbered bit
  _CDPABDEFEXT roman = applied("LOWER_ROMAN_LIST", plainPab());
  EXPECT_EQ(roman.pab.flags & 0x1400, 0x1000);
  // 0x3802 covers the flags2 bits that tell list types apart; 0x1002 beside the numbered bit is
  // lower roman. Changing to a square must clear the 0x0002, or the type would be read wrongly.
  EXPECT_EQ(roman.pab.flags2 & 0x3802, 0x1002);
  _CDPABDEFEXT squared = applied("SQUARE_LIST", roman);  // one list replaces another
  EXPECT_EQ(PabListType(squared), PABLIST_SQUARE);
  EXPECT_EQ(PabListType(applied("-LIST_TYPE", squared)), 0u);
  // Taking away a type the record does not have must leave its list alone.
  EXPECT_EQ(PabListType(applied("-CHECKED_LIST", squared)), PABLIST_SQUARE);
}

TEST_F(ParagraphStrings, ApplyMarginsAndForms) {
  _CDPABDEFEXT a = applied("LEFTMARGIN=2 RIGHTMARGIN=0.5 LEFTMARGINFIRST=1.5", plainPab());
  EXPECT_EQ(a.pab.leftMargin, 2880);
  EXPECT_EQ(a.pab.rightMargin, 720);
  EXPECT_EQ(a.pab.firstLineLeftMargin, 2160);
  EXPECT_EQ(a.pab.length, 70);

  _CDPABDEFEXT b = applied("LEFTMARGINOFFSET=1", plainPab());
  EXPECT_EQ(b.pab.length, 82);  // an extended margin needs the longer form
  EXPECT_EQ(b.leftMarginOffset, 1440);
  EXPECT_EQ(b.pab.flags2, 0x0004);

  _CDPABDEFEXT pct = plainPab();
  // The record starts with the offset form 0x0040, so the exact result 0x0080 shows that the old
  // form was taken off and not merely joined by the new one.
  pct.pab.flags2 = PABFLAG2_RM_OFFSET;
  _CDPABDEFEXT c = applied("RightMarginPercent=50", pct);
  EXPECT_EQ(c.pab.length, 82);
  EXPECT_EQ(c.rightMarginPercent, 50);
  EXPECT_EQ(c.pab.flags2, 0x0080);

  // With list indentation a plain left margin also sets the first line and the offset forms.
  _CDPABDEFEXT d = applied("LEFTMARGIN=1", plainPab(), true);
  EXPECT_EQ(d.pab.firstLineLeftMargin, 1440);
  EXPECT_EQ(d.leftMarginOffset, 1440);
  EXPECT_EQ(d.firstLineLeftMarginOffset, 1440);
  // 0x0014 is the offset form of the left margin, 0x0004, plus that of the first line, 0x0010.
  // Filling those fields is also why the length grows to 82.
  EXPECT_EQ(d.pab.flags2 & 0x0014, 0x0014);
  EXPECT_EQ(d.pab.length, 82);

  // A percent left margin with list indentation gives the margins in twips at 12024 per 100 percent.
  _CDPABDEFEXT e = applied("LEFTMARGINPERCENT=25", plainPab(), true);
  // 12024 * 25 / 100 = 3006.
  EXPECT_EQ(e.pab.leftMargin, 3006);
  EXPECT_EQ(e.pab.firstLineLeftMargin, 3006);
  EXPECT_EQ(e.firstLineLeftMarginPercent, 25);
  EXPECT_EQ(e.pab.flags2 & 0x0028, 0x0028);
}

TEST_F(ParagraphStrings, ApplyShifts) {
  _CDPABDEFEXT a = applied("ShiftLeftOffset=0.5 ShiftRightOffset=0.25", plainPab());
  // 1440 + 720. The first line moves along with the left margin, so its indent relative to the
  // paragraph stays the same.
  EXPECT_EQ(a.pab.leftMargin, 2160);
  EXPECT_EQ(a.pab.firstLineLeftMargin, 2160);
  EXPECT_EQ(a.pab.rightMargin, 360);

  // An offset form without a value starts from one inch; the default mark goes.
  _CDPABDEFEXT off = plainPab(82);
  off.pab.flags2 = PABFLAG2_LM_OFFSET | PABFLAG2_LM_DEFAULT;
  _CDPABDEFEXT b = applied("ShiftLeftOffset=0.5", off);
  // The stored offset is 0, so the sum is 1440 + 720 and not 720 alone.
  EXPECT_EQ(b.leftMarginOffset, 2160);
  EXPECT_EQ(b.pab.flags2 & 0x0100, 0);

  _CDPABDEFEXT pct = plainPab(82);
  pct.pab.flags2 = PABFLAG2_LM_PERCENT;
  pct.leftMarginPercent = 2;
  _CDPABDEFEXT c = applied("ShiftLeftPercent=-5", pct);
  // 2 - 5 would be -3, which an unsigned field cannot hold.
  EXPECT_EQ(c.leftMarginPercent, 0);  // clamped, not wrapped
  _CDPABDEFEXT d = applied("ShiftLeftPercent=5", pct);
  EXPECT_EQ(d.leftMarginPercent, 7);
  EXPECT_EQ(d.pab.leftMargin, 1440);  // the twips margin moves only with an offset shift
}

TEST_F(ParagraphStrings, ApplyThirdFlagWordAndLength) {
  // The layer right margin on an 82-byte record.
  _CDPABDEFEXT a = applied("Justify=LEFT", plainPab(82), false, true);
  // flags3 ends at byte 90, so storing it needs the longest form. Two markers must go with it, 1
  // in extensionFlags and 0x8000 in flags2; they tell a reader that the third word is there.
  EXPECT_EQ(a.pab.length, 90);
  EXPECT_EQ(+a.flags3, PABFLAG3_LAYER_USES_RM);
  EXPECT_EQ(+a.extensionFlags, 1u);
  EXPECT_EQ(a.pab.flags2 & 0x8000, 0x8000);

  _CDPABDEFEXT b = applied("+HIDE_MOBILE", plainPab());
  EXPECT_EQ(b.pab.length, 90);
  EXPECT_EQ(+b.flags3, PABFLAG3_HIDE_MOBILE);
  EXPECT_EQ(+b.extensionFlags, 1u);
  EXPECT_EQ(b.pab.flags2, 0x8000);

  // A 90-byte record whose third flags end up 0 keeps its 90 bytes.
  _CDPABDEFEXT c = applied("-HIDE_MOBILE", b);
  EXPECT_EQ(c.pab.length, 90);
  EXPECT_EQ(+c.flags3, 0u);

  // Bare third-word flags are added to the third word and keep its other bits.
  _CDPABDEFEXT layered = a;
  _CDPABDEFEXT d = applied("HIDE_EMBEDDED", layered);
  // Unlike bare words for the first two flag words, which replace the old contents, this one joins
  // the layer bit already present.
  EXPECT_EQ(+d.flags3, PABFLAG3_HIDE_EMBEDDED | PABFLAG3_LAYER_USES_RM);
  EXPECT_EQ(d.pab.flags2 & 0x8000, 0x8000);
  EXPECT_EQ(d.pab.length, 90);

  // A record that stays short loses the markers of a third word it does not hold.
  _CDPABDEFEXT e = plainPab();
  e.pab.flags2 = 0x8000;
  // At 70 bytes there is no room for flags3, so a 0x8000 left standing would announce a word that
  // the record does not contain.
  e = applied("Justify=RIGHT", e);
  EXPECT_EQ(e.pab.flags2, 0);
  EXPECT_EQ(e.pab.length, 70);
}

TEST_F(ParagraphStrings, ApplyTabs) {
  _CDPABDEFEXT r = plainPab();
  r.pab.tabs[5] = 999;
  r = applied("Tabs=L1,R3.5;C5", r);
  EXPECT_EQ(r.pab.tabCount, 3);
  EXPECT_EQ(r.pab.tabs[2], 7200);
  EXPECT_EQ(+r.pab.tabTypes, 0x34u);
  EXPECT_EQ(r.pab.tabs[5], 999);  // beyond the count: left as it was
  r = applied("TabInterval=0.25", r);
  // An interval and explicit tabs exclude each other: setting the interval drops the count to 0,
  // and tabs[0] changes its meaning from first tab to interval, 0.25 * 1440 = 360.
  EXPECT_EQ(r.pab.tabCount, 0);
  EXPECT_EQ(r.pab.tabs[0], 360);
}
