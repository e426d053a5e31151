// Tables built by the chunk's append methods, with paragraphs, sections and
// lists put into their cells, stored, read back and rendered: every cell
// paragraph stands inside its own cell, by the records and as a browser
// lays out the HTML.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "alteration_bench.h"
#include "core/signatures.h"
#include "core/status.h"
#include "core/tracked_alloc.h"
#include "support/record_dump.h"
#include "support/records.h"
#include "support/validators.h"

namespace altertest {
namespace {

using namespace testsupport;

uint16_t word(const Bytes& r, size_t at) { return static_cast<uint16_t>(r[at] | (r[at + 1] << 8)); }
uint16_t signatureOf(const Bytes& r) { return r[0] == 0xFF || r[1] == 0xFF ? word(r, 0) : r[0]; }

// The paragraph definition each cell's first paragraph refers to, with the
// cell's left edge: "<cell text> <left margin - cell edge> <first line - cell edge>".
std::string cellParagraphInsets(const std::vector<Bytes>& records) {
  std::map<uint16_t, Bytes> definitions;  // by id, the latest
  std::ostringstream out;
  int cellLeft = -1;
  uint16_t reference = 0;
  for (const Bytes& r : records) {
    const uint16_t sig = signatureOf(r);
    if (sig == SIG_CD_PABDEFINITION) definitions[word(r, 4)] = r;
    if (sig == SIG_CD_TABLECELL || sig == SIG_CD_NESTEDTABLECELL) {
      cellLeft = word(r, 4);
      reference = 0;
    } else if (sig == SIG_CD_TABLEBEGIN || sig == SIG_CD_NESTEDTABLEBEGIN || sig == SIG_CD_TABLEEND ||
               sig == SIG_CD_NESTEDTABLEEND) {
      cellLeft = -1;
    } else if (sig == SIG_CD_PABREFERENCE && cellLeft >= 0 && !reference) {
      reference = word(r, 2);
    } else if (sig == SIG_CD_TEXT && cellLeft >= 0 && reference && r.size() > 8 && word(r, 2) > 8) {
      const Bytes& d = definitions[reference];
      if (d.size() < 20) continue;
      out << std::string(r.begin() + 8, r.begin() + word(r, 2)) << " " << word(d, 14) - cellLeft << " "
          << word(d, 18) - cellLeft << "\n";
      cellLeft = -1;  // the cell's first text only
    }
  }
  return out.str();
}

// Lines (each ended by a line feed) in sorted order.
std::string sortedLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const std::string& line : lines) out += line + "\n";
  return out;
}

class CellLayoutTest : public AlterationTest {
 protected:
  void SetUp() override {
    AlterationTest::SetUp();
    session_->InitializeSettings();
  }

  std::string render(uint32_t id, const char* format = "HTML") {
    connect(id);
    QuelmRTChunk* c = chunk("Everything");
    char* text = c->GenerateHTML(nullptr, format, "", 0, nullptr, nullptr);
    EXPECT_EQ(c->lastStatus, NOERROR) << format;
    if (!text) return "";
    std::string out(text, session_->TextLength);
    TrackedFree(session_.get(), text);
    return out;
  }

  std::vector<Bytes> records(uint32_t id) { return splitRecords(reloadBody(id)); }

  // A stored item of one paragraph in the body's usual style: one inch
  // from the page's left edge, as the editor writes it.
  uint32_t bodyParagraph(const char* words) {
    Bytes definition = pabDefinition(1);
    definition[14] = definition[18] = 0xA0;  // left and first-line margins 1,440 twips
    definition[15] = definition[19] = 0x05;
    return storeItem({definition, pabReference(1), textRecord(words)});
  }
};

// Tables three deep, each built into a cell of the one around it (the
// first cell or the second), plain and fit to the window: the paragraph of
// every cell, first column or later, at every depth, stands in from its own
// cell's edge by the same 40 twips, in the stored definitions and in the
// HTML's margins.
TEST_F(CellLayoutTest, EveryCellParagraphStandsInItsOwnCell) {
  for (const char* width : {"", "TableWidth=FIT_TO_WINDOW"}) {
    for (const std::string host : {"Column 1", "Column 2"}) {
      SCOPED_TRACE(std::string(*width ? width : "plain") + ", nested in " + host);
      const uint32_t id = bodyParagraph("Before");
      const char* const depth1[2] = {"Text='d1c1'", "Text='d1c2'"};
      const char* const depth2[2] = {"Text='d2c1'", "Text='d2c2'"};
      const char* const depth3[2] = {"Text='d3c1'", "Text='d3c2'"};
      const std::string cell = "Table 1; Row 1; " + host;
      on(id, "Everything", [&](QuelmRTChunk* c) { return c->AppendTable(1, 2, 0, width, depth1); });
      on(id, cell.c_str(), [&](QuelmRTChunk* c) { return c->AppendTable(1, 2, 0, width, depth2); });
      on(id, (cell + "; " + cell).c_str(), [&](QuelmRTChunk* c) { return c->AppendTable(1, 2, 0, width, depth3); });

      EXPECT_EQ(sortedLines(cellParagraphInsets(records(id))),
                "d1c1 40 40\nd1c2 40 40\nd2c1 40 40\nd2c2 40 40\nd3c1 40 40\nd3c2 40 40\n");
      for (const char* format : {"HTML", "XHTML"}) {
        const std::string page = render(id, format);
        EXPECT_EQ(sortedLines(CellInsets(page) + "\n"),
                  "d1c1 0.03\nd1c2 0.03\nd2c1 0.03\nd2c2 0.03\nd3c1 0.03\nd3c2 0.03\n")
            << format << "\n" << page;
      }
    }
  }
}

// A section made at the start of a cell of the second column: the
// paragraphs of the cell, the section's title among them, refer to
// definitions that stand inside that cell, not in the first column.
TEST_F(CellLayoutTest, ASectionInACellStandsInThatCell) {
  for (const char* width : {"", "TableWidth=FIT_TO_WINDOW"}) {
    SCOPED_TRACE(*width ? width : "plain");
    const uint32_t id = bodyParagraph("Before");
    const char* const cells[2] = {"Text='one'", "Text='two'"};
    on(id, "Everything", [&](QuelmRTChunk* c) { return c->AppendTable(2, 2, 0, width, cells); });
    on(id, "Table 1; Row 1; Column 2", [&](QuelmRTChunk* c) {
      c->AlterRichText(2404, 0, 0, 0, 0, "Title", nullptr, nullptr, nullptr);
      return c->lastStatus;
    });
    // Every paragraph reference in a cell names a definition fitted into it.
    int references = 0;
    ForEachCellReference(records(id), [&](uint16_t ref, const Bytes& d, int cellLeft, int cellRight) {
      ++references;
      ASSERT_GE(d.size(), 20u) << ref;
      EXPECT_GE(word(d, 14), cellLeft + 40) << "cell at " << cellLeft << ", definition " << ref;
      EXPECT_GE(word(d, 18), cellLeft + 40) << "cell at " << cellLeft << ", definition " << ref;
      EXPECT_LE(word(d, 16), cellRight) << "cell at " << cellLeft << ", definition " << ref;
    });
    EXPECT_GE(references, 6);
    EXPECT_EQ(CellInsets(render(id)), "one 0.03\ntwo 0.03\none 0.03\ntwo 0.03");
  }
}

}  // namespace
}  // namespace altertest
