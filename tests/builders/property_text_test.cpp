// Records described back as option text: tables built from option strings,
// queried through the engine and built again from the answer; rules,
// graphics and image maps described from stored records.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "alteration_bench.h"
#include "builders/property_text.h"
#include "core/colors.h"
#include "core/session.h"
#include "core/signatures.h"
#include "core/status.h"
#include "core/alter_contract.h"
#include "engine/chunk_types.h"
#include "core/engine_names.h"
#include "support/record_dump.h"

namespace {

using namespace testsupport;
using altertest::AlterationTest;

// buildTable stores a fresh item and leaves its id in noteId_; query reconnects to that id, so an
// item must be stored before the first query. AlterRichText returns no text itself: the answer
// arrives in the session's TextBuffer and TextLength.
class PropertyTextTest : public AlterationTest {
 protected:
  // The whole staging structure is reset first, so no cell string, width mark or fit setting of an
  // earlier build leaks into this one. Widths are an integer share: 7200 / 2 gives 3600 for each
  // of two columns.
  void stage(uint16_t columns) {
    tablestaging_info& staging = session_->WorkState->TableStaging;
    staging = tablestaging_info{};
    staging.tableWidth = 7200;
    staging.columnCount = columns;
    for (uint16_t i = 0; i < columns; ++i) staging.columnWidths[i] = static_cast<uint16_t>(7200 / columns);
  }

  // A new item with the same single text record is stored for each build. That makes "Table 1" the
  // table just built and lets the records of two builds be compared directly.
  std::vector<Bytes> buildTable(const std::string& options) {
    stage(2);
    noteId_ = storeItem({textRecord("x")});
    connect(noteId_);
    QuelmRTChunk* c = chunk("Everything");
    c->AlterRichText(ACT_APPEND_TABLE, 2, 2, 0, 0, options.c_str(), nullptr, nullptr, nullptr);
    // EXPECT rather than ASSERT, because the ASSERT macros return without a value and compile only
    // in functions returning void.
    EXPECT_EQ(c->lastStatus, NOERROR) << options;
    return splitRecords(reloadBody(noteId_));
  }

  // The answer of a property query on the stored note's first target.
  std::string query(const char* definition, uint16_t action, uint16_t index, uint16_t type, STATUS* status = nullptr) {
    connect(noteId_);
    QuelmRTChunk* c = chunk(definition);
    // The first number is the property index and the second the target type. An index equal to the
    // property count asks for the whole list, a smaller one for a single property.
    c->AlterRichText(action, index, type, 0, 0, nullptr, nullptr, nullptr, nullptr);
    if (status) *status = c->lastStatus;
    // The answer is copied out by its length, so it stays valid when the next query fills the
    // session's buffer again.
    return std::string(session_->TextBuffer, session_->TextLength);
  }

  uint32_t noteId_ = 0;
};

// Build, describe, build again: the same records, and the second
// description is the first.
TEST_F(PropertyTextTest, TableRoundTrip) {
  // Names and values come in mixed case and mixed order, such as TabIndent before RowDisplay. The
  // checks therefore compare records with records and description with description, never a
  // description with the string given here.
  const char* const kOptions[] = {
      "TableWidth=FIXED",
      "TableWidth=FIT_WITH_MARGINS",
      "TableWidth=FIT_TO_WINDOW RowDisplay=TABBED TabSide=LEFT",
      "RowDisplay=TABBED TabSide=Bottom",
      "RowDisplay=TABBED TabSide=Right BorderEffects=DROP_SHADOW",
      "RowDisplay=ANIMATED Transition=ONCE RowCycleMilliseconds=2000",
      "RowDisplay=ANIMATED Transition=CONTINUALLY",
      "RowDisplay=ANIMATED Transition=ONCE_ON_CLICK",
      "RowDisplay=ANIMATED",
      "RowDisplay=TABBED_PROGRAMMABLE",
      "RowDisplay=PROGRAMMABLE TableColorStyle=Alternating_Rows TableColor=RED TableBodyColor=RGB1,2,3",
      "RowDisplay=CAPTIONS CellBorderStyle=GROOVE CellBorderColor=BLUE",
      "TableColorStyle=Solid",
      "TableColorStyle=Left_Top TableColor=COLOR200",
      "TableColorStyle=Right CellBorderStyle=Ridge",
      "TabIndent=0.25 TabsEqual=Yes TabFont='Arial 12pt +BOLD RED' RowDisplay=TABBED",
      "TabsEqual=No TabFont='Courier New 9pt +ITALIC'",
      ("TableHTMLId='t1' TableHTMLClass='wide' TableHTMLStyle='color: red' TableHTMLTitle='Цена €5' "
       "TableHTMLOther='data-x=\"1\"' TableHTMLName='n'"),
      // Values holding quotes of either kind and equals signs.
      "TableHTMLTitle=\"it's\" TableHTMLOther=|hspace='5' alt=\"x\"|",
      "TableHTMLStyle=\"font-family: 'Arial'\" TableHTMLName='a=b'",
  };
  for (const char* options : kOptions) {
    SCOPED_TRACE(options);
    const std::vector<Bytes> first = buildTable(options);
    const std::string described = query("Table 1", ACT_GET_TABLE_PROPERTIES, kTablePropertyCount, 0);
    // Stops here on an empty answer: building from an empty string could still match when the
    // options only ask for defaults.
    ASSERT_FALSE(described.empty());
    // The general target query with TARGET_TABLE has to give the same text as the table's own
    // action.
    EXPECT_EQ(query("Table 1", ACT_GET_TARGET_PROPERTIES, kTablePropertyCount, TARGET_TABLE), described);
    // This build moves noteId_ to the new item, so the query two lines down describes the second
    // table, not the first.
    const std::vector<Bytes> second = buildTable(described);
    EXPECT_EQ(DumpRecords(second), DumpRecords(first)) << described;
    EXPECT_EQ(query("Table 1", ACT_GET_TABLE_PROPERTIES, kTablePropertyCount, 0), described);
  }
}

// One property asked by its index; the written form of the tab indent's
// name finds it as well as the list's own.
TEST_F(PropertyTextTest, SingleTableProperties) {
  buildTable("RowDisplay=TABBED TabIndent=0.5 TableColorStyle=Alternating_Rows");
  EXPECT_EQ(query("Table 1", ACT_GET_TABLE_PROPERTIES, FindTargetPropertyIndex(TARGET_TABLE, "RowDisplay"), 0),
            "RowDisplay=TABBED ");
  EXPECT_EQ(FindTargetPropertyIndex(TARGET_TABLE, "TabIndent"), FindTargetPropertyIndex(TARGET_TABLE, "TabsIndent"));
  // The length comes back quoted and with two decimals: 0.5 is answered as "0.50".
  EXPECT_EQ(query("Table 1", ACT_GET_TABLE_PROPERTIES, FindTargetPropertyIndex(TARGET_TABLE, "TabIndent"), 0),
            "TabIndent=\"0.50\" ");
  // Plain numbers pin the order of the property list: 4, 6 and 11 must keep their meaning for
  // callers that pass an index directly.
  EXPECT_EQ(query("Table 1", ACT_GET_TABLE_PROPERTIES, 6, 0), "TableColorStyle=Alternating_Rows ");
  EXPECT_EQ(query("Table 1", ACT_GET_TABLE_PROPERTIES, 4, 0), "CellBorderStyle=SOLID ");
  // BorderEffects was not among the options, yet a property asked by its own index is answered
  // with its default.
  EXPECT_EQ(query("Table 1", ACT_GET_TABLE_PROPERTIES, 11, 0), "BorderEffects=NONE ");
}

// Writes the words at offsets 4, 8, 10, 12 and 14 of a 16-byte rule record. Only the low 16 bits
// of flags are stored.
Bytes rule(uint32_t flags, uint16_t width, uint16_t height, uint16_t color = 0, uint16_t gradient = 0) {
  Bytes r = wordRecord(SIG_CD_HRULE, 16);
  put16(r, 4, static_cast<uint16_t>(flags));
  put16(r, 8, width);
  put16(r, 10, height);
  put16(r, 12, color);
  put16(r, 14, gradient);
  return r;
}

// Calls the writer directly, without a session or a stored item. next stands for the record behind
// the rule and is handed over as null when empty; index works as in the queries, with
// kRulePropertyCount for all.
std::string describeRule(const Bytes& r, const Bytes& next, uint16_t index) {
  char buffer[512] = {};
  proptext_info out{buffer, sizeof buffer, 0};
  int32_t done[kRulePropertyCount] = {};
  EXPECT_EQ(WriteHorizontalRuleProperties(r.data(), static_cast<uint32_t>(r.size()), next.empty() ? nullptr : next.data(),
                                          static_cast<uint32_t>(next.size()), &out, index, done),
            NOERROR);
  return std::string(buffer, out.length);
}

TEST_F(PropertyTextTest, RuleDescriptions) {
  // Flag 0x04 turns the width into a percentage, so 80 reads '80%'. The height is in 1440ths of an
  // inch: 144 / 1440 = 0.1. Colour is left out of the full list here, but the next line shows it
  // answered as 'none' when asked alone.
  EXPECT_EQ(describeRule(rule(0x04, 80, 144), {}, kRulePropertyCount), "FitToWindow='Yes' Width='80%' Height='0.1' ");
  EXPECT_EQ(describeRule(rule(0x04, 80, 144), {}, 8), "Color='none' ");
  EXPECT_EQ(describeRule(rule(0x00, 2880, 720), {}, 0), "FitToWindow='No' ");
  // With flag 0x01 set and this record behind the rule, the colour is described as 'system'
  // instead of by the rule's own colour word.
  Bytes system = {0xD2, 8, 0x09, 0, 0, 0, 0, 0};
  EXPECT_EQ(describeRule(rule(0x01, 1440, 72, 2), system, 8), "Color='system' ");
  // The rule's own record only: nothing for another signature.
  EXPECT_EQ(describeRule(wordRecord(SIG_CD_TABFONT, 62), {}, kRulePropertyCount), "");
}

// The applier reads what the writer writes: a rule described and applied
// to a fresh rule is the rule again.
TEST_F(PropertyTextTest, RuleRoundTrip) {
  const char* const kOptions[] = {
      "FitToWindow='Yes'",
      "No3DShadow='Yes' Color='RED'",
      "FitToWindow='Yes' No3DShadow='Yes' Color='BLUE' GradientColor='YELLOW'",
  };
  for (const char* options : kOptions) {
    SCOPED_TRACE(options);
    // Both rules start from identical bytes, so a difference at the end can come only from the
    // option text applied.
    Bytes first = rule(0, 2880, 144);
    ApplyHorizontalRuleProperties(session_.get(), SIG_CD_HRULE, first.data(), 16, options);
    const std::string described = describeRule(first, {}, kRulePropertyCount);
    Bytes second = rule(0, 2880, 144);
    ApplyHorizontalRuleProperties(session_.get(), SIG_CD_HRULE, second.data(), 16, described.c_str());
    EXPECT_EQ(HexBytes(second), HexBytes(first)) << described;
  }
  // One record goes through both changes: "none" must clear bit 0 and store 0xFFFF, and RED must
  // then undo both.
  Bytes r = rule(0x01, 100, 100, 5);
  ApplyHorizontalRuleProperties(session_.get(), SIG_CD_HRULE, r.data(), 16, "Color=none");
  EXPECT_EQ(get16(r.data() + 12), 0xFFFF);
  EXPECT_EQ(get16(r.data() + 4) & 1, 0);
  ApplyHorizontalRuleProperties(session_.get(), SIG_CD_HRULE, r.data(), 16, "Color=RED");
  EXPECT_EQ(get16(r.data() + 4) & 1, 1);
  EXPECT_NE(get16(r.data() + 12), 0xFFFF);
}

// The text length stands at offset 4 and the text at offset 12, so the 11 characters used below
// ask for a record of 23 bytes.
Bytes altText(const std::string& text) {
  Bytes r = wordRecord(SIG_CD_ALTTEXT, static_cast<uint16_t>(12 + text.size()));
  put16(r, 4, static_cast<uint16_t>(text.size()));
  std::copy(text.begin(), text.end(), r.begin() + 12);
  return r;
}

// Stored graphics, rules and layers asked through the query by type.
TEST_F(PropertyTextTest, QueriesByType) {
  Bytes map = wordRecord(SIG_CD_IMAGEMAP, 40);
  // The name length, 4, belongs to the name copied to offset 34; the two must agree for the name
  // to be read whole.
  put16(map, 8, 4);
  std::string name = "map1";
  std::copy(name.begin(), name.end(), map.begin() + 34);
  Bytes area = wordRecord(SIG_CD_IMAGEMAP_AREA, 16);
  put16(area, 8, 2);
  put16(area, 10, 7);
  Bytes position = layerPosition();
  position[2] = 1;
  // Bytes 4 to 7 are all ones, which the layer's description gives as ZIndex=-1.
  put16(position, 4, 0xFFFF);
  put16(position, 6, 0xFFFF);
  // The alternative text lies between the begin and end records of its graphic, which is how the
  // query for "Graphic 1" comes to it. Text records keep the targets apart.
  noteId_ = storeItem({textRecord("a"), beginRecord(1, 0x99), graphicRecord(), altText("it's \"here\""),
                       endRecord(1, 0x99), textRecord("b"), rule(0x04, 50, 1440), textRecord("c"),
                       beginRecord(1, SIG_CD_IMAGEMAP), map, area, endRecord(1, SIG_CD_IMAGEMAP), textRecord("d"),
                       beginRecord(2, 0x6C), layerRecord(), position, endRecord(2, 0x6C)});
  // The text holds both kinds of quotes, so the writer falls back to | as the delimiter.
  EXPECT_EQ(query("Graphic 1", ACT_GET_TARGET_PROPERTIES, kGraphicPropertyCount, TARGET_GRAPHIC),
            "AltText=|it's \"here\"| ");
  EXPECT_EQ(query("HR 1", ACT_GET_TARGET_PROPERTIES, kRulePropertyCount, TARGET_HR),
            "FitToWindow='Yes' Width='50%' Height='1.0' ");
  EXPECT_EQ(query("Layer 1", ACT_GET_TARGET_PROPERTIES, kLayerPropertyCount, TARGET_LAYER),
            "ZIndex=-1 Scheme=absolute BrowserLeftOffset=0 BrowserRightOffset=0 Top='' Left='' ");
  char buffer[128] = {};
  proptext_info out{buffer, sizeof buffer, 0};
  WriteImageMapProperties(map.data(), static_cast<uint32_t>(map.size()), &out, kImageMapPropertyCount);
  // Appends behind the map's text, because both calls share out and its length.
  WriteImageMapAreaProperties(area.data(), static_cast<uint32_t>(area.size()), &out, kMapAreaPropertyCount);
  EXPECT_STREQ(buffer, "MapName='map1' Shape=circle TabIndex=7 ");
  // A name length beyond the record reads no further than the record.
  put16(map, 8, 500);
  out = {buffer, sizeof buffer, 0};
  WriteImageMapProperties(map.data(), static_cast<uint32_t>(map.size()), &out, 0);
  // Only 40 - 34 = 6 bytes remain for the name, and the two behind "map1" are not written. The
  // buffer still held the longer text from above, so the match also shows that the writer
  // terminates its output.
  EXPECT_STREQ(buffer, "MapName='map1' ");
}

// Id and name pairs: empty texts skipped for all, written for their own
// index; an output too small for a pair gets none of it.
TEST_F(PropertyTextTest, IdNamePairs) {
  Bytes attrs = htmlAttributes("a1", "nm");
  char buffer[128] = {};
  proptext_info out{buffer, sizeof buffer, 0};
  int32_t done[29] = {};
  // Index 29, the size of the array, asks for all pairs. Index 20 below picks the class, one place
  // after the 19 passed as the start of the group.
  WriteIdNameProperties(attrs.data(), static_cast<uint32_t>(attrs.size()), &out, "Table", 29, 19, 29, done);
  EXPECT_STREQ(buffer, "TableHTMLId='a1' TableHTMLName='nm' ");
  // A second zeroed array keeps anything recorded by the first call from affecting this one.
  int32_t fresh[29] = {};
  out = {buffer, sizeof buffer, 0};
  WriteIdNameProperties(attrs.data(), static_cast<uint32_t>(attrs.size()), &out, "Table", 20, 19, 29, fresh);
  EXPECT_STREQ(buffer, "TableHTMLClass='' ");
  // The first pair, TableHTMLId='a1' with its space, takes 17 characters and cannot fit in 8
  // bytes. The last argument may be null, as in this call.
  char tiny[8] = {};
  out = {tiny, sizeof tiny, 0};
  EXPECT_EQ(WriteIdNameProperties(attrs.data(), static_cast<uint32_t>(attrs.size()), &out, "Table", 29, 19, 29, nullptr),
            STS_OUT_OF_MEMORY);
  EXPECT_STREQ(tiny, "");
}

}  // namespace
