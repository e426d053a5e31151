// Tables that the HTML export writes come back through AppendHTML with
// their rows, columns, spans, texts and tab labels, as the chunk engine
// reads them in the item that was saved.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "alteration_bench.h"
#include "core/session.h"
#include "core/signatures.h"
#include "core/tracked_alloc.h"
#include "core/rt_chunk.h"
#include "support/records.h"

namespace importtest {
namespace {

using namespace testsupport;

// Host texts: Cyrillic and the euro sign in the platform's set.
const std::string kCyrillic = "\x14\x04\x1f\x14\x04\x40\x14\x04\x38";  // При
const std::string kEuro = "\x14\x20\xac";

Bytes cell(uint8_t row, uint8_t column, uint8_t flags = 0, uint8_t rowSpan = 1, uint8_t columnSpan = 1) {
  Bytes b = tableCell(row, column, static_cast<uint16_t>(720 + column * 1440), static_cast<uint16_t>(2160 + column * 1440));
  b[10] = 0x55;
  b[11] = flags;
  b[14] = rowSpan;
  b[15] = columnSpan;
  return b;
}

// What the chunk engine reads of the item's first table: per row its cells,
// each with its text and whether it is merged; the row's label. Beside it
// the spans as the stored cells hold them: row, column, hidden flags, rows
// and columns spanned.
struct TableView {
  std::vector<std::vector<std::string>> cells;
  std::vector<std::string> labels;
  std::vector<std::string> spans;
};

class TableRoundTripTest : public altertest::AlterationTest {
 protected:
  uint32_t store(std::vector<Bytes> records) {
    // Paragraphs at the page's own margin.
    Bytes pab = pabDefinition(1);
    put16(pab, 14, 1440);
    put16(pab, 18, 1440);
    records.insert(records.begin(), pab);
    return storeItem(records);
  }

  TableView view(uint32_t id) {
    TableView v;
    connect(id);
    for (const Bytes& r : splitRecords(reloadBody(id)))
      if (r[0] == SIG_CD_TABLECELL)
        v.spans.push_back(std::to_string(r[2]) + "," + std::to_string(r[3]) + " " + std::to_string(r[11] & 0x0C) +
                          " " + std::to_string(r[14]) + "x" + std::to_string(r[15]));
    connect(id);
    const int rows = chunk("Table 1")->GetCount("Row");
    for (int r = 1; r <= rows; ++r) {
      const std::string row = "Table 1; Row " + std::to_string(r);
      char text[256] = {};
      chunk(row.c_str())->GetPropertyText("RowLabel", text, sizeof text);
      v.labels.emplace_back(text);
      const int columns = chunk(row.c_str())->GetCount("Column");
      v.cells.emplace_back();
      for (int c = 1; c <= columns; ++c) {
        QuelmRTChunk* target = chunk((row + "; Column " + std::to_string(c)).c_str());
        char content[256] = {}, merged[16] = {};
        target->GetText(nullptr, content, sizeof content, 0, nullptr);
        target->GetPropertyText("CellIsMerged", merged, sizeof merged);
        v.cells.back().push_back(std::string(content) + " " + merged);
      }
    }
    return v;
  }

  // The table exported with the options and imported into a new item.
  uint32_t roundTrip(uint32_t source, const char* options) {
    connect(source);
    char* page = chunk("Everything")->GenerateHTML(nullptr, "HTML", options, static_cast<uint16_t>(strlen(options)),
                                                   nullptr, nullptr);
    EXPECT_NE(page, nullptr);
    const std::string html = page ? page : "";
    TrackedFree(session_.get(), page);
    const uint32_t target = storeItem({textRecord("")});
    connect(target);
    EXPECT_EQ(chunk("Everything")->AppendHTML("IN", html.c_str(), ""), NOERROR) << html;
    reloadBody(target);
    return target;
  }
};

TEST_F(TableRoundTripTest, ExportedTablesComeBackWhole) {
  // Rows 2-3 and columns 2-3 of a 3 x 3 table merged into one cell.
  std::vector<Bytes> records = {tableBegin()};
  struct C {
    uint8_t row, column, flags, span;
  } const cells[] = {{0, 0, 0, 1}, {0, 1, 0, 1}, {0, 2, 0, 1}, {1, 0, 0, 1}, {1, 1, 0x08, 1},
                     {1, 2, 0x08, 1}, {2, 0, 0, 1}, {2, 1, 0x04, 1}, {2, 2, 0, 2}};
  for (const C& c : cells) {
    records.push_back(cell(c.row, c.column, c.flags, c.span, c.span));
    if (c.flags) continue;
    records.push_back(pabReference(1));
    records.push_back(textRecord(c.span > 1 ? "merged " + kCyrillic + kEuro
                                            : std::string("r").append(std::to_string(c.row + 1)) + "c" +
                                                  std::to_string(c.column + 1)));
  }
  records.push_back(tableEnd());
  const uint32_t source = store(records);
  const TableView before = view(source);
  ASSERT_EQ(before.cells.size(), 3u);
  ASSERT_EQ(before.cells[0].size(), 3u);
  ASSERT_EQ(before.spans.size(), 9u);
  const TableView after = view(roundTrip(source, ""));
  EXPECT_EQ(after.cells, before.cells);
  EXPECT_EQ(after.spans, before.spans);
}

TEST_F(TableRoundTripTest, TabbedTableKeepsItsLabels) {
  std::vector<Bytes> records = {wordRecord(SIG_CD_PRETABLEBEGIN, 44), tableBegin()};
  records[0][18] = 4;
  const std::string labels[] = {"First", "Zweite " + kCyrillic, "Third"};
  for (uint8_t r = 0; r < 3; ++r) {
    records.push_back(cell(r, 0));
    records.push_back(tableLabel(labels[r]));
    records.push_back(pabReference(1));
    records.push_back(textRecord("panel " + std::to_string(r + 1)));
    records.push_back(cell(r, 1));
    records.push_back(pabReference(1));
    records.push_back(textRecord("side " + std::to_string(r + 1)));
  }
  records.push_back(tableEnd());
  const uint32_t source = store(records);
  const TableView before = view(source);
  ASSERT_EQ(before.cells.size(), 3u);
  ASSERT_EQ(before.spans.size(), 6u);
  const TableView after = view(roundTrip(source, "iCorvaneTabs=Yes TabGraphic='cid:_a_tabletab'"));
  EXPECT_EQ(after.cells, before.cells);
  EXPECT_EQ(after.labels, before.labels);
  EXPECT_EQ(after.spans, before.spans);

}

}  // namespace
}  // namespace importtest
