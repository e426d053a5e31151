// AppendRow's copy of a template row with the cell options staged per
// column, over stored items and read back through the chunk engine.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "alteration_bench.h"
#include "core/colors.h"
#include "core/session.h"
#include "core/signatures.h"
#include "core/status.h"
#include "core/alter_contract.h"

namespace altertest {
namespace {

using namespace testsupport;

// Each test stores a small table as a list of records, appends a copy of one of its rows through a
// chunk, then reloads the stored bytes and checks them record by record. Inputs and results pass
// through the session's work state: the staged cell strings go in, and the record counters carry
// the range found by one call into the next. After a change the tests call connect again before
// cellRecords looks up cells, so that the lookup runs on the item as now stored. Records are told
// apart by their signature, a full word when the second byte is 0xFF and otherwise the first byte
// alone.
uint16_t sig(const Bytes& r) { return r[1] == 0xFF ? get16(r.data()) : r[0]; }

// Three columns, two rows; every cell a paragraph, a reference and a text.
std::vector<Bytes> threeColumnTable(Bytes spanning = {}) {
  // Three records come ahead of the first cell and each cell takes four, so the first cell is
  // records 4 to 7 counted from one. The tests rely on this layout when they index into the list.
  // A non-empty argument replaces the middle cell of the second row.
  std::vector<Bytes> r = {pabDefinition(1), textRecord("before"), tableBegin()};
  const char* texts[2][3] = {{"a1", "a2", "a3"}, {"b1", "b2", "b3"}};
  for (uint8_t row = 0; row < 2; ++row)
    for (uint8_t col = 0; col < 3; ++col) {
      Bytes cell = tableCell(row, col, static_cast<uint16_t>(col * 1440), 1440);
      if (row == 1 && col == 1 && !spanning.empty()) cell = spanning;
      r.push_back(cell);
      r.push_back(paragraph());
      r.push_back(pabReference(1));
      r.push_back(textRecord(texts[row][col], 4, 0, 0, 12));
    }
  r.push_back(tableEnd());
  r.push_back(textRecord("after"));
  return r;
}

// Both helpers reset and reuse the same QueryCounters, so a range is valid only until the next
// lookup.
class RowCopyTest : public AlterationTest {
 protected:
  // What AppendRow sends: the staged strings, the range of the template
  // row, then the copy; the staging is cleared afterwards.
  STATUS appendRow(QuelmRTChunk* c, int row, bool keepTexts, std::vector<std::string> cells) {
    tablestaging_info& staging = session_->WorkState->TableStaging;
    // Callers may pass fewer strings than there are staging slots; padding with empty strings
    // keeps the index below in range and stages null for those columns.
    cells.resize(20);
    // The staged pointers point into the strings of the by-value parameter, so they hold only
    // until this method returns.
    for (size_t i = 0; i < 20; ++i)
      staging.cellTexts[i] = keepTexts || cells[i].empty() ? nullptr : cells[i].data();
    // Only a table chunk needs the row named. A row chunk already is the template, so the row
    // argument has no effect there.
    const std::string sub = "Row " + std::to_string(row);
    querycounters_info& q = session_->WorkState->QueryCounters;
    // Zero stands for "no range found": the copy below runs only if the lookup has set a first
    // record.
    q.FirstRecordNumber = q.LastRecordNumber = 0;
    c->AlterRichText(ACT_RECORD_RANGE, 0, 0, 0, 0, nullptr, nullptr,
                     c->TargetType == TARGET_TABLE ? sub.c_str() : nullptr, nullptr);
    // Clears what the range lookup left, so the status returned is not the lookup's.
    c->lastStatus = 0;
    if (q.FirstRecordNumber > 0)
      c->AlterRichText(ACT_APPEND_ROW, static_cast<uint16_t>(q.FirstRecordNumber),
                       static_cast<uint16_t>(q.LastRecordNumber), keepTexts ? 1 : 0, 0, nullptr, nullptr, nullptr,
                       nullptr);
    // Must happen before the strings are destroyed, or the work state would keep dangling
    // pointers.
    for (char*& text : staging.cellTexts) text = nullptr;
    return c->lastStatus;
  }

  // The records of a cell of the stored item, found by the chunk engine.
  std::vector<Bytes> cellRecords(const std::vector<Bytes>& stored, const char* definition) {
    querycounters_info& q = session_->WorkState->QueryCounters;
    q.FirstRecordNumber = q.LastRecordNumber = 0;
    QuelmRTChunk* c = chunk(definition);
    c->AlterRichText(ACT_RECORD_RANGE, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    if (q.FirstRecordNumber == 0 || q.LastRecordNumber > stored.size()) return {};
    // Record numbers count from one and include the last: 4 to 7 become the indexes 3 to 6, four
    // records.
    return std::vector<Bytes>(stored.begin() + q.FirstRecordNumber - 1, stored.begin() + q.LastRecordNumber);
  }

  static std::vector<uint16_t> signatures(const std::vector<Bytes>& records) {
    std::vector<uint16_t> out;
    for (const Bytes& r : records) out.push_back(sig(r));
    return out;
  }
};

TEST_F(RowCopyTest, NewRowTakesTheStagedTextsAndOptions) {
  const auto records = threeColumnTable();
  const uint32_t id = storeItem(records);
  connect(id);
  ASSERT_EQ(appendRow(chunk("Table 1"), 2, false,
                      {"Text='Total' TextFont='+BOLD' RowHeight=0.5 TabLabel='" + std::string(200, 'L') +
                           "' RowName='r3' CellColor=red VertAlign=Center CellHTMLClass='sum'",
                       "CellColor=BLUE", "", ""}),
            NOERROR);
  const std::vector<Bytes> stored = splitRecords(reloadBody(id));
  // The old rows are untouched, the new one comes before the table's end.
  ASSERT_GT(stored.size(), records.size());
  // Leaves out the last two records, the table end and the closing text, which now stand behind
  // the new row.
  EXPECT_TRUE(std::equal(records.begin(), records.end() - 2, stored.begin()));
  EXPECT_EQ(stored[stored.size() - 2], tableEnd());
  EXPECT_EQ(stored.back(), textRecord("after"));

  connect(id);
  for (const char* old : {"Table 1; Row 1; Column 1", "Table 1; Row 2; Column 3"})
    EXPECT_FALSE(cellRecords(stored, old).empty()) << old;
  const auto first = cellRecords(stored, "Table 1; Row 3; Column 1");
  ASSERT_GE(first.size(), 5u);
  uint16_t redIndex = 0;
  uint32_t red = 0;
  // The expected index and RGB value come from the parser itself, so the test does not fix palette
  // numbers.
  ASSERT_EQ(ParseColor("RED", &redIndex, &red), NOERROR);
  EXPECT_EQ(first[0][2], 2);                    // the third row
  EXPECT_EQ(first[0][11] & 0x21, 0x21);         // colour used, centred
  EXPECT_EQ(get16(first[0].data() + 16), redIndex);
  EXPECT_EQ(signatures(first), (std::vector<uint16_t>{SIG_CD_TABLECELL, SIG_CD_PARAGRAPH, SIG_CD_PABREFERENCE,
                                                      SIG_CD_TEXT, SIG_CD_TEXT, SIG_CD_REC_E2, SIG_CD_TABLELABEL,
                                                      SIG_CD_TABLELABEL, SIG_CD_CELLCOLOR,
                                                      SIG_CD_CELL_HTML_ATTRIBUTES}));
  EXPECT_EQ(first[3], textRecord("", 4, 0, 0, 12));  // the walk's text font at that place
  EXPECT_EQ(std::string(first[4].begin() + 8, first[4].end()), "Total");
  EXPECT_EQ(first[4][4], 4);          // the template's face and size
  EXPECT_EQ(first[4][7], 12);
  EXPECT_NE(first[4][5] & 0x01, 0);   // bold
  // RowHeight=0.5 is stored as 0.5 * 1440 = 720.
  EXPECT_EQ(get16(first[5].data() + 2), 720);
  // The label of 200 characters is cut to 127.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(first[6].data() + 4)), std::string(127, 'L'));
  // TabLabel and RowName both become table label records; this word tells them apart, 2 for the
  // label and 1 for the name.
  EXPECT_EQ(get16(first[6].data() + 138), 2);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(first[7].data() + 4)), "r3");
  EXPECT_EQ(get16(first[7].data() + 138), 1);
  // The colour bytes lie lowest first: 0x0A, 0x14, 0x1E would make 0x1E140A.
  EXPECT_EQ(first[8][4] | (first[8][5] << 8) | (first[8][6] << 16), static_cast<int>(red));
  EXPECT_EQ(get16(first[9].data() + 6), 3);  // class
  // The attribute values begin at offset 26, behind the fixed part and its length words.
  EXPECT_EQ(std::string(first[9].begin() + 26, first[9].begin() + 29), "sum");

  // Without Text= the whole string is the text, and its colour still applies.
  const auto second = cellRecords(stored, "Table 1; Row 3; Column 2");
  ASSERT_GE(second.size(), 5u);
  EXPECT_EQ(second[0][11] & 0x01, 0x01);
  EXPECT_EQ(std::string(second[4].begin() + 8, second[4].end()), "CellColor=BLUE");
  EXPECT_EQ(sig(second.back()), SIG_CD_CELLCOLOR);
  // A column without a string gets an empty run in the template's font
  // (the writer keeps one of two empty runs in a row).
  const auto third = cellRecords(stored, "Table 1; Row 3; Column 3");
  EXPECT_EQ(signatures(third), (std::vector<uint16_t>{SIG_CD_TABLECELL, SIG_CD_PARAGRAPH, SIG_CD_PABREFERENCE,
                                                      SIG_CD_TEXT}));
  ASSERT_FALSE(third.empty());
  EXPECT_EQ(third.back(), textRecord("", 4, 0, 0, 12));

  // The chunk engine reads the new row's first label back.
  char label[256] = {};
  QuelmRTChunk* row = chunk("Table 1; Row 3");
  row->GetPropertyText("RowLabel", label, sizeof label);
  EXPECT_EQ(row->lastStatus, NOERROR);
  EXPECT_EQ(std::string(label), std::string(127, 'L'));
}

TEST_F(RowCopyTest, RowChunkCopiesBehindItsRowAndKeepTextsCopiesWhole) {
  const auto records = threeColumnTable();
  uint32_t id = storeItem(records);
  connect(id);
  ASSERT_EQ(appendRow(chunk("Table 1; Row 1"), 0, true, {}), NOERROR);
  std::vector<Bytes> stored = splitRecords(reloadBody(id));
  connect(id);
  // The copy stands between the first and the old second row, texts kept.
  const auto copy = cellRecords(stored, "Table 1; Row 2; Column 2");
  ASSERT_FALSE(copy.empty());
  EXPECT_EQ(copy.back(), textRecord("a2", 4, 0, 0, 12));
  // Row numbers in the records count from zero. The template cell carries 0, so the copy must be
  // renumbered to 1.
  EXPECT_EQ(copy[0][2], 1);
  const auto moved = cellRecords(stored, "Table 1; Row 3; Column 3");
  ASSERT_FALSE(moved.empty());
  EXPECT_EQ(moved.back(), textRecord("b3", 4, 0, 0, 12));
}

TEST_F(RowCopyTest, SpanningTemplateIsRefusedAndTheItemKept) {
  Bytes spanning = tableCell(1, 1, 1440, 1440);
  spanning[14] = 2;  // two rows high
  Bytes merged = tableCell(1, 1, 1440, 1440);
  merged[11] = 0x08;
  // Either form in the template row is enough for a refusal: a cell spanning two rows, or one with
  // flag 0x08 set. Keeping the texts makes no difference.
  for (const Bytes& cell : {spanning, merged}) {
    const auto records = threeColumnTable(cell);
    const uint32_t id = storeItem(records);
    connect(id);
    QuelmRTChunk* c = chunk("Table 1");
    for (bool keep : {false, true}) {
      EXPECT_EQ(appendRow(c, 2, keep, {"Text=x"}), STS_GENERIC_FAILURE);
      EXPECT_EQ(c->errorCode, 20017);
    }
    EXPECT_EQ(reloadBody(id), storedBytes(records));
  }
}

TEST_F(RowCopyTest, LongCellHtmlValueIsWrittenWhole) {
  const auto records = threeColumnTable();
  const uint32_t id = storeItem(records);
  connect(id);
  const std::string style(5000, 's');
  const std::string text = "\xE2\x82\xAC " + std::string(4990, 't');
  // The row number only picks the template. Row 1 is copied here, yet the new row is read back as
  // row 3, at the end of the table.
  ASSERT_EQ(appendRow(chunk("Table 1"), 1, false, {"Text='" + text + "' CellHTMLStyle='" + style + "'"}), NOERROR);
  const std::vector<Bytes> stored = splitRecords(reloadBody(id));
  connect(id);
  const auto cell = cellRecords(stored, "Table 1; Row 3; Column 1");
  ASSERT_FALSE(cell.empty());
  const Bytes& attributes = cell.back();
  ASSERT_EQ(sig(attributes), SIG_CD_CELL_HTML_ATTRIBUTES);
  // The record's length word counts the 26 fixed bytes as well, 5026 in all; the word at offset 8
  // holds the value's length alone.
  EXPECT_EQ(get16(attributes.data() + 2), 26 + 5000);
  EXPECT_EQ(get16(attributes.data() + 8), 5000);
  EXPECT_EQ(std::string(attributes.begin() + 26, attributes.end()), style);
  std::string joined;
  // The text may be spread over several text records, so their contents behind the 8-byte header
  // are joined before comparing. An empty run adds nothing.
  for (const Bytes& r : cell)
    if (sig(r) == SIG_CD_TEXT) joined.append(r.begin() + 8, r.end());
  EXPECT_EQ(joined, text);
}

TEST_F(RowCopyTest, BackgroundImageGoesIntoTheNewCell) {
  const auto records = threeColumnTable();
  const uint32_t id = storeItem(records);
  connect(id);
  ASSERT_EQ(appendRow(chunk("Table 1"), 1, false, {"Text=x BackgroundImage='\xD1\x84\xD0\xBE\xD0\xBD.gif'"}),
            NOERROR);
  const std::vector<Bytes> stored = splitRecords(reloadBody(id));
  connect(id);
  const auto cell = cellRecords(stored, "Table 1; Row 3; Column 1");
  bool reference = false, repeat = false;
  for (const Bytes& r : cell) {
    // The file name has letters of two UTF-8 bytes each, so finding it byte for byte shows that it
    // was stored unconverted.
    if (sig(r) == SIG_CD_LINK_DATA)
      reference = std::string(r.begin(), r.end()).find("\xD1\x84\xD0\xBE\xD0\xBD.gif") != std::string::npos;
    repeat = repeat || sig(r) == SIG_CD_BACKGROUND_REPEAT;
  }
  EXPECT_TRUE(reference);
  EXPECT_TRUE(repeat);
  // An empty name is refused and leaves the item as it was.
  const Bytes before = reloadBody(id);
  EXPECT_NE(appendRow(chunk("Table 1"), 1, false, {"Text=y BackgroundImage=''"}), NOERROR);
  EXPECT_EQ(reloadBody(id), before);
}

// A table written with a pre-table block counts the new row there.
TEST_F(RowCopyTest, PreTableBlockCountsTheNewRow) {
  auto records = threeColumnTable();
  Bytes pre = wordRecord(0xFFFB, 44);
  // Byte 8 holds the row count, which the copy must raise from 2 to 3.
  pre[8] = 2;
  // Index 2 is where the table begin stood, so the block comes directly ahead of it.
  records.insert(records.begin() + 2, pre);
  const uint32_t id = storeItem(records);
  connect(id);
  ASSERT_EQ(appendRow(chunk("Table 1"), 1, false, {"Text=c1", "Text=c2", "Text=c3"}), NOERROR);
  const std::vector<Bytes> stored = splitRecords(reloadBody(id));
  ASSERT_GT(stored.size(), 3u);
  ASSERT_EQ(sig(stored[2]), 0xFFFB);
  EXPECT_EQ(stored[2][8], 3);
  connect(id);
  const auto cell = cellRecords(stored, "Table 1; Row 3; Column 3");
  ASSERT_FALSE(cell.empty());
  EXPECT_EQ(std::string(cell.back().begin() + 8, cell.back().end()), "c3");
}

}  // namespace
}  // namespace altertest
