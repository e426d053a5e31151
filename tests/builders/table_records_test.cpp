// Tables built from option strings through the append-table action of the
// alteration engine, stored, loaded back and walked by the chunk engine.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "alteration_bench.h"
#include "builders/table_records.h"
#include "core/signatures.h"
#include "core/status.h"
#include "core/alter_contract.h"
#include "support/host_fixture.h"
#include "support/record_dump.h"

namespace {

using namespace testsupport;
using altertest::AlterationTest;

// Compares a stored sequence with its golden form; a failure prints both as
// record dumps.
void expectGolden(const std::vector<Bytes>& actual, const std::vector<std::string>& golden) {
  if (golden.empty()) {  // while a golden sequence is being written
    // Printed as quoted, indented lines that can be pasted into the golden list as they are.
    for (const Bytes& r : actual) std::printf("      \"%s\",\n", HexBytes(r).c_str());
    // Fails even though nothing was compared, so a test with an empty golden list cannot pass
    // unnoticed.
    ADD_FAILURE() << "no golden sequence";
    return;
  }
  EXPECT_EQ(DumpRecords(actual), DumpHexRecords(golden));
}

// A test calls stage first and then appendTable or appendTo, since columns, widths and cell
// strings reach the builder through WorkState->TableStaging and not through the call. Staging is
// not used up by a build, so several tables can follow one stage call. noteId_ names the item that
// appendTo and expectCells go back to.
class TableRecordsTest : public AlterationTest {
 protected:
  // Stages columns of equal width (or the widths given) and their cell strings.
  void stage(uint16_t columns, std::vector<const char*> cells = {}, std::vector<uint16_t> widths = {},
             uint16_t tableWidth = 7200) {
    tablestaging_info& staging = session_->WorkState->TableStaging;
    // Clears width marks, fit setting and cell pointers as well, so tests that need those set them
    // after calling stage.
    staging = tablestaging_info{};
    staging.tableWidth = tableWidth;
    staging.columnCount = columns;
    // The staging arrays are filled for 64 columns at most. The pointer index below counts back
    // from the end of owned_ by columns, so callers must not pass more than 64.
    for (uint16_t i = 0; i < columns && i < 64; ++i) {
      // Columns without a width of their own get an equal integer share: 8000 over 40 columns
      // gives 200 each.
      staging.columnWidths[i] = i < widths.size() ? widths[i] : static_cast<uint16_t>(tableWidth / columns);
      owned_.push_back(i < cells.size() && cells[i] ? std::string(cells[i]) : std::string());
    }
    // A second loop on purpose: push_back may move the strings of owned_, so pointers are taken
    // only after the last one is in. A cell without a string stays null, which differs from an
    // empty string.
    for (uint16_t i = 0; i < columns && i < 64; ++i)
      staging.cellTexts[i] = i < cells.size() && cells[i] ? owned_[owned_.size() - columns + i].data() : nullptr;
  }

  // Appends a table behind the item's records; returns the stored records.
  std::vector<Bytes> appendTable(const std::vector<Bytes>& before, uint16_t columns, uint16_t rows,
                                 const char* options, STATUS expected = NOERROR, const char* definition = "Everything") {
    noteId_ = storeItem(before);
    connect(noteId_);
    QuelmRTChunk* c = chunk(definition);
    // Columns come before rows in the call. The column count must match the staged one for an
    // ordinary table.
    c->AlterRichText(ACT_APPEND_TABLE, columns, rows, 0, 0, options, nullptr, nullptr, nullptr);
    EXPECT_EQ(c->lastStatus, expected);
    // Splits the reloaded body, so the comparison is with what was stored and not with what the
    // builder held in memory.
    return splitRecords(reloadBody(noteId_));
  }

  // Loads the stored item again and reads the text of a chunk's target
  // through the chunk engine: the record range of the target, its TEXT
  // records joined. "<missing>" when the target does not exist.
  std::string targetText(const char* definition) {
    // Works on the item connected last, so the caller has to connect first.
    QuelmRTChunk* c = chunk(definition);
    if (!c || c->Exists() != 1) return "<missing>";
    querycounters_info& q = session_->WorkState->QueryCounters;
    // Zeroed so that a call that finds nothing leaves an empty range: the loop below starts only
    // from record number 1.
    q.FirstRecordNumber = q.LastRecordNumber = 0;
    c->AlterRichText(ACT_RECORD_RANGE, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    const std::vector<Bytes> records = cachedRecords();
    std::string text;
    // Record numbers count from 1 and include the last one, hence records[n - 1]. The check
    // against records.size() keeps a range larger than the list from reading past it.
    for (uint32_t n = q.FirstRecordNumber; n >= 1 && n <= q.LastRecordNumber && n <= records.size(); ++n) {
      const Bytes& r = records[n - 1];
      // The text starts behind the 8-byte head of the record. Every text record of the range is
      // joined, so a cell holding another table also gives the text of that inner table.
      if (r.size() >= 8 && get16(r.data()) == SIG_CD_TEXT) text.append(r.begin() + 8, r.end());
    }
    return text;
  }

  // Every cell of a rows x columns table found by "Table 1; Row r; Column c"
  // (after the prefix) with the text expected of it.
  void expectCells(uint16_t rows, uint16_t columns, const std::vector<std::string>& texts,
                   const std::string& prefix = "") {
    connect(noteId_);
    char definition[256];
    for (uint16_t r = 1; r <= rows; ++r)
      for (uint16_t col = 1; col <= columns; ++col) {
        std::snprintf(definition, sizeof definition, "%sTable 1; Row %u; Column %u", prefix.c_str(), r, col);
        // The texts are listed row by row. With 2 columns, row 2, column 1 is at (2 - 1) * 2 + 0 =
        // 2. A list that is too short means empty cells.
        const size_t at = (r - 1) * columns + (col - 1);
        EXPECT_EQ(targetText(definition), at < texts.size() ? texts[at] : std::string()) << definition;
      }
    // One row and one column too far must both be missing. Without these two checks a table larger
    // than asked would pass.
    std::snprintf(definition, sizeof definition, "%sTable 1; Row %u; Column 1", prefix.c_str(), rows + 1);
    EXPECT_EQ(targetText(definition), "<missing>");
    std::snprintf(definition, sizeof definition, "%sTable 1; Row 1; Column %u", prefix.c_str(), columns + 1);
    EXPECT_EQ(targetText(definition), "<missing>");
  }

  // Appends a table to a target of the item stored last; the stored records.
  std::vector<Bytes> appendTo(const char* definition, uint16_t columns, uint16_t rows, const char* options,
                              STATUS expected = NOERROR) {
    // Stores no new item: the table goes into what noteId_ already holds, which is how the nested
    // tables are made.
    connect(noteId_);
    QuelmRTChunk* c = chunk(definition);
    c->AlterRichText(ACT_APPEND_TABLE, columns, rows, 0, 0, options, nullptr, nullptr, nullptr);
    EXPECT_EQ(c->lastStatus, expected);
    return splitRecords(reloadBody(noteId_));
  }

  // Holds the characters that TableStaging.cellTexts points to. It is part of the fixture so that
  // they live as long as a test builds tables from them.
  std::vector<std::string> owned_;
  uint32_t noteId_ = 0;
};

// No table option string and no cell strings: the plain sequence, and every
// cell found again by the chunk engine after a fresh load.
TEST_F(TableRecordsTest, TwoByTwoTable) {
  stage(2);
  auto out = appendTable({textRecord("x")}, 2, 2, nullptr);
  // The cells' edges follow from the staged widths: the first column runs from 1440 to 1440 + 3600
  // = 5040, the second from there to 8640. Each column's paragraph definition, ids 3 and 4, is
  // written in the first row only; the second row just refers to it.
  expectGolden(out, {
      "85 ff 09 00 01 00 00 0a 78",
      "81 02",
      "a3 0e a0 05 28 00 3c 00 00 00 00 00 02 00",
      "a4 12 00 00 a0 05 b0 13 00 00 55 02 11 11 01 01 00 00",
      "81 02",
      "82 ff 52 00 03 00 00 00 00 00 00 00 00 00 c8 05 88 13 c8 05 00 00 d0 02 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 86 01 00 00 00 00 40 04 00 00 00 00 00 00 00 00 00 00 64 00",
      "83 04 03 00",
      "85 ff 08 00 01 00 00 0a",
      "a4 12 00 01 b0 13 c0 21 00 00 55 02 11 11 01 01 00 00",
      "81 02",
      "82 ff 52 00 04 00 00 00 00 00 00 00 00 00 d8 13 98 21 d8 13 00 00 d0 02 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 86 01 00 00 00 00 40 04 00 00 00 00 00 00 00 00 00 00 64 00",
      "83 04 04 00",
      "85 ff 08 00 01 00 00 0a",
      "a4 12 01 00 a0 05 b0 13 00 00 55 02 11 11 01 01 00 00",
      "81 02",
      "83 04 03 00",
      "85 ff 08 00 01 00 00 0a",
      "a4 12 01 01 b0 13 c0 21 00 00 55 02 11 11 01 01 00 00",
      "81 02",
      "83 04 04 00",
      "85 ff 08 00 01 00 00 0a",
      "a5 06 00 00 00 00",
      "81 02",
      "83 04 01 00",
      "85 ff 08 00 01 00 00 0a",
  });
  // Four empty texts are expected, and also that a third row and a third column do not exist.
  expectCells(2, 2, {"", "", "", ""});
}

// The second table action builds the same table.
TEST_F(TableRecordsTest, SecondTableActionBuildsTheSameTable) {
  // Staged once for both tables; the second action finds the same columns and cell strings still
  // in place.
  stage(2, {"a", "b"});
  const auto first = appendTable({textRecord("x")}, 2, 3, "CellBorder=2");
  // Starts again from an item with the same single record, so that the two results can be compared
  // whole.
  noteId_ = storeItem({textRecord("x")});
  connect(noteId_);
  QuelmRTChunk* c = chunk("Everything");
  // The number of the second action is given directly. Its arguments have the same order as those
  // of ACT_APPEND_TABLE.
  c->AlterRichText(2443, 2, 3, 0, 0, "CellBorder=2", nullptr, nullptr, nullptr);
  EXPECT_EQ(c->lastStatus, NOERROR);
  EXPECT_EQ(DumpRecords(splitRecords(reloadBody(noteId_))), DumpRecords(first));
}

TEST_F(TableRecordsTest, CellStringsGiveTextsColoursFontsAndLabels) {
  // Three forms of cell string: one with Text= and further options, one that is plain text, and
  // one with options but no Text=.
  stage(3, {"Text=one TextFont='+BOLD' VertAlign=Center RowName=first", "two",
            "CellColor=red CellHTMLClass=c RowHeight=1"});
  auto out = appendTable({textRecord("x")}, 3, 2, "CellBorder=12 TableName=T1");
  // The name T1 makes the pre-table record 46 bytes long instead of 44. The row label follows the
  // text of its cell, and so do the colour and the HTML attributes. Strings are staged by column,
  // so both rows hold the same contents.
  expectGolden(out, {
      "85 ff 09 00 01 00 00 0a 78",
      "81 02",
      "dd 06 01 00 fb ff",
      "fb ff 2e 00 00 00 00 00 02 03 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01 00 00 00 00 00 02 00 00 00 00 00 54 31",
      "7a ff 1c 00 00 00 00 00 00 00 00 00 00 00 02 00 00 00 00 00 00 00 00 00 00 00 54 31",
      "de 06 01 00 fb ff",
      "a3 0e a0 05 28 00 3c 00 00 00 00 00 02 00",
      "a4 12 00 00 a0 05 00 0f 00 00 9a 22 22 21 01 01 00 00",
      "81 02",
      "82 ff 52 00 03 00 00 00 00 00 00 00 00 00 c8 05 d8 0e c8 05 00 00 d0 02 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 86 01 00 00 00 00 40 04 00 00 00 00 00 00 00 00 00 00 64 00",
      "83 04 03 00",
      "85 ff 0b 00 01 01 00 0a 6f 6e 65",
      "e3 ff 8c 00 66 69 72 73 74 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01 00",
      "a4 12 00 01 00 0f 60 18 00 00 9a 02 22 21 01 01 00 00",
      "81 02",
      "82 ff 52 00 04 00 00 00 00 00 00 00 00 00 28 0f 38 18 28 0f 00 00 d0 02 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 86 01 00 00 00 00 40 04 00 00 00 00 00 00 00 00 00 00 64 00",
      "83 04 04 00",
      "85 ff 0b 00 01 01 00 0a 74 77 6f",
      "a4 12 00 02 60 18 c0 21 00 00 9a 03 22 21 01 01 02 00",
      "81 02",
      "82 ff 52 00 05 00 00 00 00 00 00 00 00 00 88 18 98 21 88 18 00 00 d0 02 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 86 01 00 00 00 00 40 04 00 00 00 00 00 00 00 00 00 00 64 00",
      "83 04 05 00",
      "85 ff 31 00 01 01 00 0a 43 65 6c 6c 43 6f 6c 6f 72 3d 72 65 64 20 43 65 6c 6c 48 54 4d 4c 43 6c 61 73 73 3d 63 20 52 6f 77 48 65 69 67 68 74 3d 31",
      "d3 08 01 00 ff 00 00 00",
      "7b ff 1c 00 00 00 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 63 00",
      "a4 12 01 00 a0 05 00 0f 00 00 9a 22 22 21 01 01 00 00",
      "81 02",
      "83 04 03 00",
      "85 ff 0b 00 01 01 00 0a 6f 6e 65",
      "e3 ff 8c 00 66 69 72 73 74 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01 00",
      "a4 12 01 01 00 0f 60 18 00 00 9a 02 22 21 01 01 00 00",
      "81 02",
      "83 04 04 00",
      "85 ff 0b 00 01 01 00 0a 74 77 6f",
      "a4 12 01 02 60 18 c0 21 00 00 9a 03 22 21 01 01 02 00",
      "81 02",
      "83 04 05 00",
      "85 ff 31 00 01 01 00 0a 43 65 6c 6c 43 6f 6c 6f 72 3d 72 65 64 20 43 65 6c 6c 48 54 4d 4c 43 6c 61 73 73 3d 63 20 52 6f 77 48 65 69 67 68 74 3d 31",
      "d3 08 01 00 ff 00 00 00",
      "7b ff 1c 00 00 00 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 63 00",
      "a5 06 00 00 00 00",
      "81 02",
      "83 04 01 00",
      "85 ff 08 00 01 01 00 0a",
  });
  // Without Text= the whole string becomes the cell's text, although its options take effect too.
  expectCells(2, 3, {"one", "two", "CellColor=red CellHTMLClass=c RowHeight=1", "one", "two",
                     "CellColor=red CellHTMLClass=c RowHeight=1"});
}

// CellBorder= gives the border byte and word of every cell (top, bottom,
// left, right; a missing or unknown later side repeats the one before).
TEST_F(TableRecordsTest, CellBorderVariants) {
  // "12" means top 1 and bottom 2, with 2 repeated for left and right. Letters and digits can be
  // mixed: D0S2 and dnsd both stand for 2, 0, 1, 2 and give the same cell. An unknown first side
  // leaves the cell without borders even with 111 behind it, while "2x" gives 2 on all sides.
  // Without CellBorder= the result is that of "1".
  struct Case {
    const char* options;
    const char* firstCell;
  } cases[] = {
      {"CellBorder=1", "a4 12 00 00 a0 05 a0 0f 00 00 55 02 11 11 01 01 00 00"},
      {"CellBorder=12", "a4 12 00 00 a0 05 a0 0f 00 00 9a 02 22 21 01 01 00 00"},
      {"CellBorder=D0S2", "a4 12 00 00 a0 05 a0 0f 00 00 29 02 21 02 01 01 00 00"},
      {"CellBorder=dnsd", "a4 12 00 00 a0 05 a0 0f 00 00 29 02 21 02 01 01 00 00"},
      {"CellBorder=X111", "a4 12 00 00 a0 05 a0 0f 00 00 00 02 00 00 01 01 00 00"},
      {"CellBorder=2x", "a4 12 00 00 a0 05 a0 0f 00 00 aa 02 22 22 01 01 00 00"},
      {"ColumnSpacing=0.1", "a4 12 00 00 a0 05 a0 0f 00 00 55 02 11 11 01 01 00 00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    // One column of 2560 puts the right edge at 1440 + 2560 = 4000 in every case, so only the
    // border bytes differ.
    stage(1, {}, {}, 2560);
    auto out = appendTable({textRecord("x")}, 1, 1, c.options);
    ASSERT_GE(out.size(), 5u);  // text, paragraph, pre-table, table begin, cell
    EXPECT_EQ(HexBytes(out[4]), c.firstCell) << DumpRecords(out);
  }
}

// The table's own margin definition, the fit flags and the column mask.
TEST_F(TableRecordsTest, MarginDefinitionFitToWindowAndFixedColumns) {
  stage(2);
  // The item already uses definition 7, so the table's margin definition becomes 8 and the two
  // columns take 9 and 10.
  auto out = appendTable({pabDefinition(7), pabReference(7), textRecord("x")}, 2, 1,
                         "TableMarginLeft=0.5 TableWidth=fit_to_window ColumnSpacing=0.25 RowSpacing=0.1");
  // The table's margin definition stands before the table and is referred to again by the
  // paragraph after it. The left margin of half an inch is stored as 0.5 * 1440 = 720.
  expectGolden(out, {
      "82 ff 46 00 07 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00",
      "83 04 07 00",
      "85 ff 09 00 01 00 00 0a 78",
      "81 02",
      "82 ff 46 00 08 00 00 00 00 00 00 00 00 00 d0 02 00 00 d0 02 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 94 04",
      "83 04 08 00",
      "fb ff 2c 00 41 00 00 00 01 02 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00 00 00 00 00",
      "a3 0e 38 04 28 00 3c 00 68 01 90 00 03 00",
      "a4 12 00 00 38 04 48 12 00 00 55 02 11 11 01 01 00 00",
      "81 02",
      "82 ff 46 00 09 00 00 00 00 00 00 00 00 00 60 04 20 12 60 04 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 86 00 00 00 00 00 40 04",
      "83 04 09 00",
      "85 ff 08 00 01 00 00 0a",
      "a4 12 00 01 48 12 58 20 00 00 55 02 11 11 01 01 00 00",
      "81 02",
      "82 ff 46 00 0a 00 00 00 00 00 00 00 00 00 70 12 30 20 70 12 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 86 00 00 00 00 00 40 04",
      "83 04 0a 00",
      "85 ff 08 00 01 00 00 0a",
      "a5 06 00 00 00 00",
      "81 02",
      "83 04 08 00",
      "85 ff 08 00 01 00 00 0a",
  });
  // The changed margins and spacings must not keep the chunk engine from finding both cells.
  expectCells(1, 2, {"", ""});

  // A 40-column table whose column 35 is fixed-width: bit 3 of the second mask word.
  stage(40, {}, {}, 8000);
  // Set after stage, which would clear the marks again. The index counts from 0 and a mask word
  // has 32 bits: 35 - 32 = 3 gives 08 in the second word, and index 1 gives 02 in the first.
  session_->WorkState->TableStaging.widthMarks[35] = 1;
  session_->WorkState->TableStaging.widthMarks[1] = 1;
  out = appendTable({textRecord("x")}, 40, 1, "MinRowHeight=0.5");
  ASSERT_GE(out.size(), 3u);
  // The minimum row height of half an inch appears as 720, the bytes d0 02.
  EXPECT_EQ(HexBytes(out[2]),
            "fb ff 2c 00 00 00 00 00 01 28 02 00 00 00 08 00 00 00 00 00 d0 02 00 00 00 00 00 00 00 00 00 00 01 00 "
            "00 00 00 00 00 00 00 00 00 00");

  // Proportional widths with the fit argument and no option string.
  stage(2, {}, {1800, 5400});
  // The fit request comes from staging here and not from TableWidth=. It sets the low bit of the
  // table begin flags, 03 instead of 02, and with no option string no pre-table record is written.
  session_->WorkState->TableStaging.autoFit = 1;
  out = appendTable({textRecord("x")}, 2, 1, nullptr);
  ASSERT_GE(out.size(), 9u);
  EXPECT_EQ(HexBytes(out[2]), "a3 0e a0 05 28 00 3c 00 00 00 00 00 03 00");
  // A fitted table shares out 28800 units in proportion to the staged widths: 1800 of 7200 gives
  // 7200 and 5400 gives 21600, which add up to 28800 again.
  EXPECT_EQ(get16(out[3].data() + 8), 1800 * 28800 / 7200);
  EXPECT_EQ(get16(out[8].data() + 8), 5400 * 28800 / 7200);
}

// A tabbed table: the pre-table block with its tab font, labels of kind 2,
// the rows shown flag and a timer.
TEST_F(TableRecordsTest, TabbedTable) {
  // The label and the text come from one string: Text= gives the cell's content, TabLabel= the
  // record behind it.
  stage(1, {"TabLabel=First Text='Erste Seite'"}, {}, 2880);
  // The options land in different records: tab side and colours in the pre-table record, font,
  // equal tabs and indent in the tab font record, tabs, row colours and cell border style also in
  // the table begin flags.
  auto out = appendTable({textRecord("x")}, 1, 2,
                         "RowDisplay=TABBED TabSide=Left TabFont='Arial 12pt BLUE +BOLD' TabsEqual=YES "
                         "TabIndent=0.5 RowCycleMilliseconds=1500 TableColorStyle=ALTERNATING_ROWS "
                         "CellBorderStyle=Ridge");
  // The timer record with 1500 milliseconds stands once, behind the last cell and before the table
  // end. The label is repeated in each row, since each row is a tab of its own.
  expectGolden(out, {
      "85 ff 09 00 01 00 00 0a 78",
      "81 02",
      "dd 06 01 00 fb ff",
      "fb ff 2c 00 00 01 00 00 02 01 00 00 00 00 00 00 00 00 04 00 00 00 00 00 80 80 80 00 c0 c0 c0 00 01 00 00 00 00 00 00 00 00 00 00 00",
      "5c ff 3e 00 00 00 00 00 00 00 00 00 01 00 d0 02 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 0e 00 00 00 00 00 00 00 01 01 04 0c 00 00 00 00 01 00 00 00 ff 00",
      "de 06 01 00 fb ff",
      "a3 0e a0 05 28 00 3c 00 00 00 00 00 4a 08",
      "a4 12 00 00 a0 05 e0 10 00 00 55 02 11 11 01 01 00 00",
      "81 02",
      "82 ff 52 00 03 00 00 00 00 00 00 00 00 00 c8 05 b8 10 c8 05 00 00 d0 02 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 86 01 00 00 00 00 40 04 00 00 00 00 00 00 00 00 00 00 64 00",
      "83 04 03 00",
      "85 ff 13 00 01 00 00 0a 45 72 73 74 65 20 53 65 69 74 65",
      "e3 ff 8c 00 46 69 72 73 74 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 02 00",
      "a4 12 01 00 a0 05 e0 10 00 00 55 02 11 11 01 01 00 00",
      "81 02",
      "83 04 03 00",
      "85 ff 13 00 01 00 00 0a 45 72 73 74 65 20 53 65 69 74 65",
      "e3 ff 8c 00 46 69 72 73 74 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 02 00",
      "e1 0e dc 05 00 00 00 00 00 00 00 00 00 00",
      "a5 06 00 00 00 00",
      "81 02",
      "83 04 01 00",
      "85 ff 08 00 01 00 00 0a",
  });
  // The text is found without the label, which is stored in a record of its own and not as text.
  expectCells(2, 1, {"Erste Seite", "Erste Seite"});
}

// Borders of the pre-table block: style, thicknesses, shadow, colour,
// margins, the border image reference and the table's HTML attributes.
TEST_F(TableRecordsTest, BorderBlock) {
  stage(1, {}, {}, 2880);
  // BorderThickness sets all four sides and BorderThicknessLeft then replaces one of them: thin is
  // stored as 2, so the sides read 2, 7, 2, 2. The image reference is put together from four
  // options: name, server, file path and replica id.
  auto out = appendTable({textRecord("x")}, 1, 1,
                         "BorderStyle=image BorderThickness=thin BorderThicknessLeft=7 BorderEffects=DROP_SHADOW "
                         "BorderShadow=20 BorderColor=RGB10,20,30 OuterTop=3 PaddingLeft=5 BorderImage=frame.gif "
                         "BorderServer=srv BorderFilePath=img.nsf BorderReplica=0123456789ABCDEF "
                         "TableHTMLClass=k TableHTMLOther='data-x=1'");
  // The order inside the begin and end pair is fixed: pre-table, border, border image, HTML
  // attributes. The replica id is stored with its bytes reversed.
  expectGolden(out, {
      "85 ff 09 00 01 00 00 0a 78",
      "81 02",
      "dd 06 01 00 fb ff",
      "fb ff 2c 00 04 00 00 00 01 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00 00 00 00 00",
      "fc ff 3a 00 00 00 00 00 0a 00 02 00 07 00 02 00 02 00 00 00 00 00 01 00 14 00 00 00 05 00 00 00 00 00 03 00 00 00 00 00 00 00 01 00 0a 14 1e 00 00 00 00 00 00 00 00 00 00 00",
      "5b ff 35 00 0c 00 00 00 03 00 13 00 09 00 03 00 07 00 00 00 00 00 00 00 00 00 73 72 76 69 6d 67 2e 6e 73 66 ef cd ab 89 67 45 23 01 66 72 61 6d 65 2e 67 69 66",
      "7a ff 24 00 00 00 01 00 00 00 00 00 08 00 00 00 00 00 00 00 00 00 00 00 00 00 6b 64 61 74 61 2d 78 3d 31 00",
      "de 06 01 00 fb ff",
      "a3 0e a0 05 28 00 3c 00 00 00 00 00 02 00",
      "a4 12 00 00 a0 05 e0 10 00 00 55 02 11 11 01 01 00 00",
      "81 02",
      "82 ff 52 00 03 00 00 00 00 00 00 00 00 00 c8 05 b8 10 c8 05 00 00 d0 02 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 86 01 00 00 00 00 40 04 00 00 00 00 00 00 00 00 00 00 64 00",
      "83 04 03 00",
      "85 ff 08 00 01 00 00 0a",
      "a5 06 00 00 00 00",
      "81 02",
      "83 04 01 00",
      "85 ff 08 00 01 00 00 0a",
  });

  // The extra records before the table must not disturb the walk to its single cell.
  expectCells(1, 1, {""});

  // A shadow width of 12 is written when no BorderShadow= is given, as the first two cases show;
  // BorderEffects=NONE brings it to 0. The word "medium" is stored as 4, and a plain number such
  // as 3 is taken as it stands for all four sides.
  struct Case {
    const char* options;
    const char* border;
  } cases[] = {
      // A style outside the eleven leaves the style alone.
      {"BorderStyle=Graphic", "fc ff 3a 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 0c 00 00 00 "
                              "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
                              "00 00"},
      {"BorderStyle=none BorderThickness=medium",
       "fc ff 3a 00 00 00 00 00 00 00 04 00 04 00 04 00 04 00 00 00 00 00 00 00 0c 00 00 00 00 00 00 00 00 00 00 00 "
       "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
      {"BorderThickness=3 BorderStyle=dashed BorderEffects=NONE",
       "fc ff 3a 00 00 00 00 00 08 00 03 00 03 00 03 00 03 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
       "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    // Uses the columns staged at the top of the test again; only the item and the options are new.
    out = appendTable({textRecord("x")}, 1, 1, c.options);
    ASSERT_GE(out.size(), 5u);
    // Index 4 follows from the order above: text, paragraph, block begin, pre-table record,
    // border.
    EXPECT_EQ(HexBytes(out[4]), c.border) << DumpRecords(out);
  }

  // A one-character class and nothing else: 27 bytes padded to 28. A
  // replica id of 15 digits stays zero.
  out = appendTable({textRecord("x")}, 1, 1, "TableHTMLClass=z BorderReplica=0123456789ABCDE");
  ASSERT_GE(out.size(), 5u);
  // The attributes stand at index 4, where the border record stood in the cases above: a replica
  // id alone brings no border with it.
  EXPECT_EQ(HexBytes(out[4]), "7a ff 1c 00 00 00 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 7a 00");
}

// Labels longer than 127 characters are cut.
TEST_F(TableRecordsTest, LongTabLabelIsCut) {
  // Text=t stands behind the long label, so the test also shows that cutting the label does not
  // lose the options after it.
  const std::string cell = "TabLabel=" + std::string(200, 'L') + " Text=t";
  stage(1, {cell.c_str()}, {}, 2880);
  auto out = appendTable({textRecord("x")}, 1, 1, nullptr);
  // Thirteen records put the label at index 8, right behind the cell's text. ASSERT protects that
  // fixed index.
  ASSERT_EQ(out.size(), 13u) << DumpRecords(out);
  expectCells(1, 1, {"t"});
  const Bytes& label = out[8];
  ASSERT_EQ(label.size(), 140u);
  // The label field starts at offset 4 and holds 127 characters and a zero: 4 + 127 = 131 is the
  // place of the zero. Without the cut the text would run into the kind at offset 138.
  EXPECT_EQ(std::string(label.begin() + 4, label.begin() + 131), std::string(127, 'L'));
  EXPECT_EQ(label[131], 0);
  // Kind 2 marks a label given by TabLabel=, while RowName= in the cell string test gives kind 1.
  EXPECT_EQ(get16(label.data() + 138), 2);
}

// A table built inside a cell of a table built before: nested signatures,
// the cell's column definition awaited, and both tables walked again.
TEST_F(TableRecordsTest, NestedTable) {
  stage(2, {"Text=outer1", "Text=outer2"});
  appendTable({textRecord("x")}, 2, 2, nullptr);
  // The inner table is staged anew; the outer one is already stored and no longer depends on
  // staging.
  stage(2, {"Text=inner1", "Text=inner2"}, {}, 2880);
  auto out = appendTo("Table 1; Row 1; Column 2", 2, 1, "TableHTMLID=in");
  // The inner table stands behind the text of its cell and before the next cell of the outer one.
  // It uses 0xCF, 0xD0 and 0xD1 where the outer table has 0xA3, 0xA4 and 0xA5, and new definition
  // ids 6 and 7, so the outer columns keep theirs.
  expectGolden(out, {
      "85 ff 09 00 01 00 00 0a 78",
      "81 02",
      "a3 0e a0 05 28 00 3c 00 00 00 00 00 02 00",
      "a4 12 00 00 a0 05 b0 13 00 00 55 02 11 11 01 01 00 00",
      "81 02",
      "82 ff 52 00 03 00 00 00 00 00 00 00 00 00 c8 05 88 13 c8 05 00 00 d0 02 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 86 01 00 00 00 00 40 04 00 00 00 00 00 00 00 00 00 00 64 00",
      "83 04 03 00",
      "85 ff 0e 00 01 00 00 0a 6f 75 74 65 72 31",
      "a4 12 00 01 b0 13 c0 21 00 00 55 02 11 11 01 01 00 00",
      "81 02",
      "82 ff 52 00 04 00 00 00 00 00 00 00 00 00 d8 13 98 21 d8 13 00 00 d0 02 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 86 01 00 00 00 00 40 04 00 00 00 00 00 00 00 00 00 00 64 00",
      "83 04 04 00",
      "85 ff 0e 00 01 00 00 0a 6f 75 74 65 72 32",
      "81 02",
      "dd 06 01 00 fb ff",
      "fb ff 2c 00 00 00 00 00 01 02 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00 00 00 00 00",
      "7a ff 1c 00 02 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 69 6e",
      "de 06 01 00 fb ff",
      "cf 0e a0 05 28 00 3c 00 00 00 00 00 02 00",
      "d0 12 00 00 a0 05 40 0b 00 00 55 02 11 11 01 01 00 00",
      "81 02",
      "82 ff 52 00 06 00 00 00 00 00 00 00 00 00 c8 05 18 0b c8 05 00 00 d0 02 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 86 01 00 00 00 00 40 04 00 00 00 00 00 00 00 00 00 00 64 00",
      "83 04 06 00",
      "85 ff 0e 00 01 00 00 0a 69 6e 6e 65 72 31",
      "d0 12 00 01 40 0b e0 10 00 00 55 02 11 11 01 01 00 00",
      "81 02",
      "82 ff 52 00 07 00 00 00 00 00 00 00 00 00 68 0b b8 10 68 0b 00 00 d0 02 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 86 01 00 00 00 00 40 04 00 00 00 00 00 00 00 00 00 00 64 00",
      "83 04 07 00",
      "85 ff 0e 00 01 00 00 0a 69 6e 6e 65 72 32",
      "d1 06 00 00 00 00",
      "81 02",
      "83 04 03 00",
      "85 ff 08 00 01 00 00 0a",
      "a4 12 01 00 a0 05 b0 13 00 00 55 02 11 11 01 01 00 00",
      "81 02",
      "83 04 03 00",
      "85 ff 0e 00 01 00 00 0a 6f 75 74 65 72 31",
      "a4 12 01 01 b0 13 c0 21 00 00 55 02 11 11 01 01 00 00",
      "81 02",
      "83 04 04 00",
      "85 ff 0e 00 01 00 00 0a 6f 75 74 65 72 32",
      "a5 06 00 00 00 00",
      "81 02",
      "83 04 01 00",
      "85 ff 08 00 01 00 00 0a",
  });
  // The outer cell's range contains the inner table, hence the joined text. The same column in row
  // 2 holds only its own text, so the table went into one cell.
  expectCells(2, 2, {"outer1", "outer2inner1inner2", "outer1", "outer2"});
  // The prefix is a path through the outer cell and must end in "; ", because the definition
  // continues directly behind it.
  expectCells(1, 2, {"inner1", "inner2"}, "Table 1; Row 1; Column 2; ");
}

// A table built into a merged cell keeps the merge of the cells around it.
TEST_F(TableRecordsTest, TableInsideMergedCells) {
  // Its right edge is already 4320, that of the second column, because the cell stretches over
  // both. The covered cell still has a record of its own in the row.
  Bytes wide = tableCell(0, 0, 1440, 4320);
  wide[15] = 2;  // spans two columns
  Bytes covered = tableCell(0, 1, 2880, 4320);
  covered[11] = 0x06;  // covered from the left
  stage(1, {"inside"}, {}, 2880);
  // The outer table is laid out by hand, since the cells need merge bytes that are set directly in
  // their records.
  noteId_ = storeItem({tableBegin(), wide, textRecord("wide"), covered, textRecord(""), tableCell(1, 0, 1440, 2880),
                       textRecord("a"), tableCell(1, 1, 2880, 4320), textRecord("b"), tableEnd(), textRecord("end")});
  auto out = appendTo("Table 1; Row 1; Column 1", 1, 1, nullptr);
  // The span in the first cell and the covered mark in the second must come through unchanged,
  // with the new table between their two records.
  expectGolden(out, {
      "a3 0e 00 00 00 00 00 00 00 00 00 00 00 00",
      "a4 12 00 00 a0 05 e0 10 00 00 00 00 00 00 00 02 00 00",
      "85 ff 0c 00 01 00 00 0a 77 69 64 65",
      "81 02",
      "cf 0e a0 05 28 00 3c 00 00 00 00 00 02 00",
      "d0 12 00 00 a0 05 e0 10 00 00 55 02 11 11 01 01 00 00",
      "81 02",
      "82 ff 52 00 04 00 00 00 00 00 00 00 00 00 c8 05 b8 10 c8 05 00 00 d0 02 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 86 01 00 00 00 00 40 04 00 00 00 00 00 00 00 00 00 00 64 00",
      "83 04 04 00",
      "85 ff 0e 00 01 00 00 0a 69 6e 73 69 64 65",
      "d1 06 00 00 00 00",
      "81 02",
      "83 04 01 00",
      "85 ff 08 00 01 00 00 0a",
      "a4 12 00 01 40 0b e0 10 00 00 00 06 00 00 00 00 00 00",
      "85 ff 08 00 01 00 00 0a",
      "a4 12 01 00 a0 05 40 0b 00 00 00 00 00 00 00 00 00 00",
      "85 ff 09 00 01 00 00 0a 61",
      "a4 12 01 01 40 0b e0 10 00 00 00 00 00 00 00 00 00 00",
      "85 ff 09 00 01 00 00 0a 62",
      "a5 02",
      "85 ff 0b 00 01 00 00 0a 65 6e 64",
  });
  expectCells(1, 1, {"inside"}, "Table 1; Row 1; Column 1; ");
  connect(noteId_);
  // A cell behind the insertion is still found by its row and column, so the inner table did not
  // shift the count of the outer one.
  EXPECT_EQ(targetText("Table 1; Row 2; Column 2"), "b");
}

// Refused values: a status and a message, and the stored item unchanged.
TEST_F(TableRecordsTest, BadValuesWriteNothing) {
  // Kept in a variable of its own because the table of cases holds only a pointer to the
  // characters.
  const std::string kLongBackground = "BackgroundImage='" + std::string(4070, 'b') + "' FilePath=pics/";
  // message is a part of the expected text, mostly the name of the option that was refused, so a
  // case fails if the builder complains about something else.
  struct Case {
    const char* name;
    uint16_t columns;
    uint16_t rows;
    const char* options;
    const char* cell;
    STATUS status;
    const char* message;
  } cases[] = {
      {"70 columns", 70, 2, nullptr, nullptr, STS_BAD_ARGUMENT, "1 to 64 columns"},
      {"no rows", 2, 0, nullptr, nullptr, STS_BAD_ARGUMENT, "1 to 255 rows"},
      {"256 rows", 2, 256, nullptr, nullptr, STS_BAD_ARGUMENT, "1 to 255 rows"},
      {"negative margin", 2, 2, "TableMarginLeft=-1", nullptr, STS_BAD_ARGUMENT, "Negative length for TableMarginLeft="},
      {"negative right margin", 2, 2, "TableMarginRight=-0.5", nullptr, STS_BAD_ARGUMENT, "TableMarginRight="},
      {"negative spacing", 2, 2, "ColumnSpacing=-0.25", nullptr, STS_BAD_ARGUMENT, "ColumnSpacing="},
      {"negative minimum row height", 2, 2, "MinRowHeight=-1", nullptr, STS_BAD_ARGUMENT, "MinRowHeight="},
      {"negative tab indent", 2, 2, "TabIndent=-1", nullptr, STS_BAD_ARGUMENT, "TabIndent="},
      {"negative border", 2, 2, "BorderThicknessLeft=-3", nullptr, STS_BAD_ARGUMENT, "BorderThicknessLeft="},
      {"negative outer margin", 2, 2, "BorderStyle=SOLID OuterTop=-1", nullptr, STS_BAD_ARGUMENT, "OuterTop="},
      {"negative timer", 2, 2, "RowCycleMilliseconds=-5", nullptr, STS_BAD_ARGUMENT, "RowCycleMilliseconds="},
      {"negative row height", 2, 2, nullptr, "RowHeight=-0.5 Text=a", STS_BAD_ARGUMENT, "RowHeight="},
      {"unterminated table option", 2, 2, "TableName='open end", nullptr, STS_BAD_ARGUMENT, "TableName="},
      {"unterminated cell option", 2, 2, "CellBorder=1", "Text=\"never closed", STS_BAD_ARGUMENT, "Text="},
      {"too wide", 2, 2, nullptr, nullptr, STS_BAD_ARGUMENT, "wider"},
      {"background image too long", 2, 2, nullptr, kLongBackground.c_str(), STS_BAD_ARGUMENT, "too long"},
  };
  const std::vector<Bytes> original = {textRecord("x")};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // At most 64 columns are staged even for the case with 70; the excess reaches the builder
    // through the column argument of the call.
    stage(c.columns > 64 ? 64 : c.columns, {c.cell}, {},
          std::string(c.name) == "too wide" ? 0 : 7200);
    if (std::string(c.name) == "too wide") {
      // Written after stage, which would reset them. Each width fits in 16 bits, but the sum of
      // 80000 is beyond the 65535 that a 16-bit cell edge can hold.
      session_->WorkState->TableStaging.columnWidths[0] = 40000;
      session_->WorkState->TableStaging.columnWidths[1] = 40000;
    }
    EchoCapture echo;
    // Cleared so that the message of the case before cannot satisfy the search below.
    session_->MessageBuffer[0] = '\0';
    auto out = appendTable(original, c.columns, c.rows, c.options, c.status);
    // A refusal must come before anything is written: not even the opening paragraph of a table
    // may be left in the item.
    EXPECT_EQ(DumpRecords(out), DumpRecords(original));
    EXPECT_NE(std::string(session_->MessageBuffer).find(c.message), std::string::npos) << session_->MessageBuffer;
    EXPECT_NE(std::string(session_->MessageBuffer), "");
    if (c.status == STS_BAD_ARGUMENT) {
      // Exactly one message for each refusal; ASSERT because the next line reads the first entry.
      ASSERT_EQ(echo.messages().size(), 1u);
      EXPECT_EQ(echo.messages()[0], std::string(session_->MessageBuffer) + "|6");  // text and level
    }
  }
}

// A cell's background image: the image reference and its repeat record
// stand after the cell's text, before its colour.
TEST_F(TableRecordsTest, CellBackgroundImage) {
  // CellColor stands before ReplicaID here, yet the colour record is written last: the order of
  // the records does not follow the order of the options.
  stage(1, {"Text=a BackgroundImage='bg.gif?Open' Repeat=REPEAT_VERTICAL CellColor=RED ReplicaID=0011223344556677"});
  auto out = appendTable({textRecord("x")}, 1, 1, nullptr);
  size_t at = 0;
  while (at < out.size() && get16(out[at].data()) != SIG_CD_LINK_DATA) ++at;
  // Fails as well when the search found nothing, since at then equals the size. The item's own
  // first text record lies before any image reference, so at - 1 is a valid index.
  ASSERT_LT(at + 2, out.size());
  // The record before the reference is included to show that the image stands behind the cell's
  // text.
  expectGolden({out[at - 1], out[at], out[at + 1], out[at + 2]}, {
      "85 ff 09 00 01 00 00 0a 61",
      "5a ff 28 00 00 00 00 00 03 00 13 00 06 00 00 00 00 00 00 00 00 00 00 00 00 00 77 66 55 44 33 22 11 00 62 67 2e 67 69 66",
      "ee ff 0a 00 02 00 00 00 00 00",
      "d3 08 01 00 ff 00 00 00",
  });
}

// Tables nest nine deep; a tenth level is refused by the builder before it
// writes, with the writer's status and message, and the item stays as it was.
TEST_F(TableRecordsTest, NestingStopsAtNineLevels) {
  // Staged once and used by all ten builds, so only the depth changes from one level to the next.
  stage(1, {"level"}, {}, 1440);
  appendTable({textRecord("x")}, 1, 1, nullptr);
  std::string path;
  for (int level = 2; level <= 10; ++level) {
    // Each round goes one cell deeper. At level 2 the path has one step, and at level 10 it has
    // nine and leads into the cell of the ninth table.
    path += "Table 1; Row 1; Column 1; ";
    connect(noteId_);
    // Taken before the build, so that the refused level can be compared byte for byte.
    const Bytes before = reloadBody(noteId_);
    // The last two characters, "; ", only join the steps and are cut off before the path is used
    // as a definition.
    QuelmRTChunk* c = chunk(path.substr(0, path.size() - 2).c_str());
    EchoCapture echo;
    c->AlterRichText(ACT_APPEND_TABLE, 1, 1, 0, 0, nullptr, nullptr, nullptr, nullptr);
    if (level <= 9) {
      EXPECT_EQ(c->lastStatus, NOERROR) << level;
      reloadBody(noteId_);  // saves the note
      continue;
    }
    EXPECT_EQ(c->lastStatus, STS_RECORD_REFUSED);
    // The refusal has to show in both places a caller may look, the status and the error code.
    EXPECT_EQ(c->errorCode, ERRC_RECORD_REFUSED);
    ASSERT_EQ(echo.messages().size(), 1u);
    EXPECT_EQ(echo.messages()[0], "TARNO: Tables cannot be nested more than nine deep.  Operation failed!|6");
    // The body is loaded again, so this also covers records written before the refusal.
    EXPECT_EQ(reloadBody(noteId_), before);
  }
  connect(noteId_);
  // Nine tables, each found through the cells around it.
  EXPECT_EQ(targetText(path.substr(0, path.size() - 2).c_str()), "level");
  size_t tables = 0;
  // A table begins with 0xA3 on the outermost level and 0xCF inside another table, so the sum
  // counts each table once.
  for (const Bytes& r : cachedRecords()) tables += r[0] == 0xA3 || r[0] == 0xCF;
  EXPECT_EQ(tables, 9u);

  // Asked directly at the twelfth level, the builder writes nothing at all.
  auto context = std::make_unique<alterctx_info>();
  // The context is put together by hand, because the path used above stops at the first refused
  // level. The staging from the start of the test is still valid, which leaves the depth as the
  // reason for the refusal.
  context->session = session_.get();
  context->writer.session = session_.get();
  context->writer.item = item_;
  context->writer.tableLevel = 11;
  EXPECT_EQ(BuildTableRecords(1, 1, context.get()), STS_RECORD_REFUSED);
  // Nothing was queued for the item either, so a later save has no half-built table to write.
  EXPECT_EQ(item_->state->outputList, nullptr);
}

}  // namespace
