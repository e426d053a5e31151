// Tables exported from stored items through the chunk's generation: golden
// documents in HTML 4.01 and XHTML judged by the validators and by a
// browser's cell placement, and the table, row and cell attributes.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/rt_item.h"
#include "core/session.h"
#include "core/signatures.h"
#include "core/tracked_alloc.h"
#include "core/rt_chunk.h"
#include "host/host_store.h"
#include "host/host_time.h"
#include "support/records.h"
#include "support/store_fixture.h"
#include "support/validators.h"

namespace {

using namespace testsupport;

// Stores the value as two 16-bit halves, the low half first, so put32(b, 10, 3) puts 3 at offset
// 10 and 0 at offset 12. The vector is not grown here: the record passed in has to reach at least
// four bytes past the offset.
void put32(Bytes& b, size_t at, uint32_t v) {
  put16(b, at, static_cast<uint16_t>(v & 0xFFFF));
  put16(b, at + 2, static_cast<uint16_t>(v >> 16));
}

// A cell: every side of a single border unless said otherwise.
struct Cell {
  uint8_t row, column;
  // Left and right edges in twips, their difference being the width. The default 1440 comes out as
  // width 95 in the attribute test, which matches 96 pixels at 15 twips each less the left border
  // of 1.
  uint16_t left = 0, right = 1440;
  // A border byte holds two bits per side, with the left side in the lowest pair and the top in
  // bits 4 and 5. So 0x55 is width 1 on four sides, 0xAA is width 2, and 0x21 is left 1, top 2 and
  // nothing on the other two. Flags 0x04 and 0x08 mark cells covered by a merge to the left or
  // above; spans above 1 belong on the region's content cell.
  uint8_t border = 0x55, flags = 0, rowSpan = 1, columnSpan = 1;
  uint16_t color = 0;
  bool nested = false;
};
// Lets tableCell lay out the record, then overwrites bytes 10, 11 and 14 to 17 with what that
// helper is not given. A field added to Cell has no effect until it is written here too.
Bytes cell(const Cell& c) {
  Bytes b = tableCell(c.row, c.column, c.left, c.right, c.nested);
  b[10] = c.border;
  b[11] = c.flags;
  b[14] = c.rowSpan;
  b[15] = c.columnSpan;
  put16(b, 16, c.color);
  return b;
}
// The flags are a word at offset 12. The tests use 0x1 for a table that fits the window, 0x4 for
// grooved borders and 0x10 for right to left. A nested table passes nested here, to its cells and
// to tableEnd alike.
Bytes begin(uint16_t flags = 0, bool nested = false, uint16_t hSpace = 0, uint16_t vSpace = 0) {
  Bytes b = tableBegin(hSpace, nested);
  put16(b, 10, vSpace);
  put16(b, 12, flags);
  return b;
}
// Goes in front of the begin record. Type 4 asks for rows shown as tabs and type 8 for an
// accordion; the generation options then decide which display is written, or whether a plain table
// comes out.
Bytes preTable(uint32_t flags, uint8_t type = 0) {
  Bytes b = wordRecord(SIG_CD_PRETABLEBEGIN, 44);
  put32(b, 4, flags);
  b[18] = type;
  return b;
}
// An HTML attribute record of a table (0xFF7A) or a cell (0xFF7B).
Bytes attributes(uint16_t signature, const std::string& id, const std::string& other, const std::string& cls = "",
                 const std::string& title = "") {
  // The texts follow a 26-byte head in the order id, class, an empty third text, title, other,
  // which is not the order of the parameters. Their lengths stand at offsets 4, 6, 10 and 12 and
  // must agree with that order, since the texts have no separators. An odd total gets one more
  // byte: an id of 3 and a title of 2 give 26 + 5 + 1 = 32.
  const std::string texts = id + cls + "" + title + other;
  Bytes b = wordRecord(signature, static_cast<uint16_t>(26 + texts.size() + (texts.size() & 1)));
  put16(b, 4, static_cast<uint16_t>(id.size()));
  put16(b, 6, static_cast<uint16_t>(cls.size()));
  put16(b, 10, static_cast<uint16_t>(title.size()));
  put16(b, 12, static_cast<uint16_t>(other.size()));
  std::copy(texts.begin(), texts.end(), b.begin() + 26);
  return b;
}
Bytes label(const std::string& text) { return tableLabel(text); }
Bytes cellColor(uint8_t r, uint8_t g, uint8_t b) {
  // Belongs after its cell record and before the cell's content, as the tabbed and accordion
  // tables place it.
  Bytes c = byteRecord(0xD3, 8);
  // The components sit in bytes 4 to 6. Inside a cell this record wins over the cell's palette
  // colour: the attribute test gives both and expects only 102030 in the page.
  c[4] = r, c[5] = g, c[6] = b;
  return c;
}
// The header-scope record the HTML import writes.
Bytes headerScope(uint32_t scope) {
  Bytes b = byteRecord(0x57, 18);
  put16(b, 2, 2);
  put16(b, 4, 0x83);
  // The scope is a 32-bit value at offset 10. The attribute test passes 3, for row and column
  // together, and expects the cell to name the row scope.
  put32(b, 10, scope);
  put32(b, 14, 0x26FF7B);
  return b;
}
// A paragraph of text inside a cell.
std::vector<Bytes> content(const std::string& text) { return {pabReference(1), textRecord(text)}; }

// Builds a table of rows x columns cells 1440 twips wide holding "rRcC"
// texts (in host characters), cells and extra records by the callers.
struct TableBuilder {
  std::vector<Bytes> records;
  // Returns the builder so that calls chain, and the order of the calls is the order of the
  // records. A nested table therefore has to be added after its outer cell and before the next
  // one.
  TableBuilder& add(const Bytes& b) {
    records.push_back(b);
    return *this;
  }
  TableBuilder& add(const std::vector<Bytes>& bs) {
    records.insert(records.end(), bs.begin(), bs.end());
    return *this;
  }
  // Adds cells row by row but neither the begin nor the end record, which stay with the caller.
  // Cell records count from 0 and the texts from 1: row 0, column 1 runs from 2160 to 3600 twips
  // and reads "r1c2". The prefix tells the texts of several tables in one item apart.
  TableBuilder& grid(int rows, int columns, const std::string& prefix = "", bool nested = false) {
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < columns; ++c) {
        add(cell({.row = static_cast<uint8_t>(r), .column = static_cast<uint8_t>(c),
                  .left = static_cast<uint16_t>(720 + c * 1440),
                  .right = static_cast<uint16_t>(2160 + c * 1440), .nested = nested}));
        add(content(prefix + "r" + std::to_string(r + 1) + "c" + std::to_string(c + 1)));
      }
    return *this;
  }
};

std::string goldenPath(const std::string& name) { return std::string(CORVANE_TEST_DATA) + "/golden/tables/" + name; }
std::string readFile(const std::string& path) {
  // A file that cannot be opened yields an empty string, so a missing golden shows up as a failed
  // comparison with the whole page in the message. Binary mode keeps line ends as they were
  // written.
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Host texts: Cyrillic, CJK and the euro sign in the platform's set.
const std::string kCyrillic = "\x14\x04\x1f\x14\x04\x40\x14\x04\x38\x14\x04\x32\x14\x04\x35\x14\x04\x42";  // Привет
// A character outside the code page is the byte 0x14 followed by its UTF-16 unit, high byte first:
// 14 65 E5 is U+65E5 and 14 20 AC is U+20AC, the euro sign.
const std::string kCjk = "\x14\x65\xe5\x14\x67\x2c";                                                    // 日本
const std::string kEuro = "\x14\x20\xac";

class TableRenderTest : public StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    // The locale belongs to the whole process, so it is set here rather than taken from whatever
    // ran before.
    std::setlocale(LC_ALL, "C");
    // The goldens carry the generation date.
    host::setClock(170000000000LL);  // 2023-11-14 22:13:20 UTC
    // With the fixed clock this settles the date written into the pages. The clock counts
    // hundredths of a second: 170000000000 / 100 is 1700000000 seconds since 1970.
    host::setTimeZone(60);
    session_ = std::make_unique<LSXLsiSession>();
    session_->InitializeSettings();
  }
  void TearDown() override {
    // The item was built on a raw pointer to the session, so it has to go first. The system clock
    // and zone come back afterwards so that later tests in the process do not run on the fixed
    // time.
    item_.reset();
    session_.reset();
    host::useSystemClock();
    host::useSystemTimeZone();
    StoreFixture::TearDown();
  }

  uint32_t storeItem(std::vector<Bytes> records) {
    // Paragraphs at the page's own margin (1440 twips: no indent).
    Bytes pab = pabDefinition(1);
    // Content records refer to paragraph definition 1, which is why the definition is put in front
    // of the caller's records. The vector is taken by value, so the caller's copy stays as it was
    // and can be stored again.
    put16(pab, 14, 1440);
    put16(pab, 18, 1440);
    records.insert(records.begin(), pab);
    DHANDLE note = 0;
    EXPECT_EQ(HostNoteCreate(db, &note), NOERROR);
    Bytes v = itemValue(records);
    // The type is passed as an argument of its own, so the data appended starts two bytes into the
    // built value and its length is shorter by the same two.
    EXPECT_EQ(HostItemAppend(note, 0, "Body", 4, TYPE_COMPOSITE, v.data() + 2, static_cast<uint32_t>(v.size() - 2)),
              NOERROR);
    uint16_t noteClass = 1;
    HostNoteSetInfo(note, NOTE_INFO_CLASS, &noteClass);
    EXPECT_EQ(HostNoteUpdate(note, 0), NOERROR);
    uint32_t id = 0;
    HostNoteGetInfo(note, NOTE_INFO_ID, &id);
    HostNoteClose(note);
    return id;
  }

  // The stored item (or the chunk of it) generated in the format.
  std::string generate(uint32_t noteId, const char* format, const std::string& options = "",
                       const char* definition = "Everything") {
    // Dropping the old item first keeps two items from being open on the session at once;
    // assigning the new one directly would construct it before the old one is destroyed.
    item_.reset();
    item_ = std::make_unique<QuelmRTItem>(session_.get());
    EXPECT_EQ(item_->Connect("", dbPath.c_str(), noteId, "Body", 0), NOERROR);
    QuelmRTChunk* c = item_->DefineChunk(definition);
    EXPECT_NE(c, nullptr);
    if (!c) return {};
    char* text = c->GenerateHTML(nullptr, format, options.c_str(), static_cast<uint16_t>(options.size()), nullptr,
                                 nullptr);
    EXPECT_NE(text, nullptr);
    std::string out = text ? text : "";
    // The text was allocated through the session and has to be released through it, after it has
    // been copied into the string.
    TrackedFree(session_.get(), text);
    return out;
  }
  std::string html(const std::vector<Bytes>& records, const std::string& options = "") {
    // Stores a new note on each call, so cases do not see one another's records. Tests that need
    // XHTML or part of the item call generate themselves.
    return generate(storeItem(records), "HTML", options);
  }

  std::unique_ptr<LSXLsiSession> session_;
  std::unique_ptr<QuelmRTItem> item_;
};

struct GoldenTable {
  const char* name;
  std::vector<Bytes> records;
  // The options and the chunk definition go to the generation unchanged; "Everything" takes the
  // whole item.
  const char* options;
  const char* chunk;
  const char* grids;  // what a browser makes of the tables, in the order they open
};

std::vector<GoldenTable> goldenTables() {
  std::vector<GoldenTable> out;
  {
    TableBuilder t;
    t.add(begin()).grid(2, 2).add(tableEnd());
    const std::vector<Bytes> more = content(kCyrillic + " " + kEuro);
    // Index 4 lies just past the begin record, the first cell, its paragraph reference and its
    // text, so the Cyrillic and the euro sign become a second text in cell r1c1.
    t.records.insert(t.records.begin() + 4, more.begin(), more.end());
    out.push_back({"two_by_two", t.records, "", "Everything", "2x2"});
  }
  {
    // Rows 1-2 and columns 1-2 of a 3 x 3 table merged into one cell.
    TableBuilder t;
    t.add(begin());
    // The covered cells keep their records and carry a flag; the content sits in the last cell of
    // the region, here row 2, column 2 with spans of 2 and 2.
    const uint8_t above = 0x08, left = 0x04;
    struct C {
      uint8_t row, column, flags, rowSpan, columnSpan;
    } cells[] = {{0, 0, 0, 1, 1},     {0, 1, 0, 1, 1},    {0, 2, 0, 1, 1}, {1, 0, 0, 1, 1}, {1, 1, above, 1, 1},
                 {1, 2, above, 1, 1}, {2, 0, 0, 1, 1},    {2, 1, left, 1, 1}, {2, 2, 0, 2, 2}};
    for (const C& c : cells) {
      // The content cell of the region spans its columns.
      const uint16_t left = static_cast<uint16_t>(720 + (c.column - c.columnSpan + 1) * 1440);
      // The left edge is moved back by the spanned columns: for column 2 with a span of 2 it is
      // 720 + 1440 = 2160, the right edge is 5040, and the cell is 2880 twips wide.
      t.add(cell({.row = c.row, .column = c.column, .left = left,
                  .right = static_cast<uint16_t>(720 + c.column * 1440 + 1440), .flags = c.flags, .rowSpan = c.rowSpan,
                  .columnSpan = c.columnSpan}));
      // Covered cells get no text of their own, and a row span above 1 picks out the region's
      // content cell.
      if (!c.flags)
        t.add(content(c.rowSpan > 1 ? "merged " + kCjk
                                    : std::string("r").append(std::to_string(c.row + 1)) + "c" +
                                          std::to_string(c.column + 1)));
    }
    t.add(tableEnd());
    out.push_back({"merged", t.records, "", "Everything", "3x3"});
  }
  {
    TableBuilder t;
    t.add(begin()).add(cell({.row = 0, .column = 0})).add(content("outer " + kCjk));
    // The whole inner table stands among the content of the first outer cell. The outer table
    // opens first, so its grid comes first in the expected list.
    t.add(begin(0, true)).grid(2, 2, "inner ", true).add(tableEnd(true));
    t.add(cell({.row = 0, .column = 1, .left = 1440, .right = 2880})).add(content("r1c2"));
    t.add(cell({.row = 1, .column = 0})).add(content("r2c1"));
    t.add(cell({.row = 1, .column = 1, .left = 1440, .right = 2880})).add(content("r2c2"));
    t.add(tableEnd());
    out.push_back({"nested", t.records, "AutoTag=Table", "Everything", "2x2 2x2"});
  }
  {
    TableBuilder t;
    t.add(content("before")).add(paragraph()).add(begin()).grid(2, 3).add(tableEnd());
    // The range is a single cell out of a 2 x 3 table. The option gives it a table of its own,
    // hence the grid 1x1 and not 2x3.
    out.push_back({"encapsulated", t.records, "EncapsulateTable=Yes", "Table 1; Row 1; Column 2", "1x1"});
  }
  {
    TableBuilder t;
    // The attribute record stands between the pre-table and the begin record. Its last text
    // carries settings as well as plain HTML attributes: the attribute test shows a caption taken
    // out of it and written as an element.
    t.add(preTable(0x1)).add(attributes(SIG_CD_HTML_ATTRIBUTES, "", "Caption=Sales TarnoDataTable=1 summary='x'"));
    t.add(begin(0x1)).grid(2, 2).add(tableEnd());
    out.push_back({"fit_to_window", t.records, "", "Everything", "2x2"});
  }
  {
    TableBuilder t;
    t.add(preTable(0, 4)).add(begin());
    const char* labels[] = {"My tab", "Zweite \x14\x04\x1f", "Third"};
    for (int r = 0; r < 3; ++r) {
      // Only the first cell of a row carries a label, and the label comes before the cell's
      // content.
      t.add(cell({.row = static_cast<uint8_t>(r), .column = 0})).add(label(labels[r]));
      t.add(content("panel " + std::to_string(r + 1)));
      t.add(cell({.row = static_cast<uint8_t>(r), .column = 1, .left = 1440, .right = 2880}));
      t.add(content("side " + std::to_string(r + 1)));
    }
    t.add(tableEnd());
    out.push_back({"tabbed", t.records, "TabbedTablesInCSS=Yes", "Everything", "3x2"});
    // The same records under another option: the CSS form keeps one table of 3 x 2, while the
    // strips open four tables.
    out.push_back({"tab_strips", t.records, "iCorvaneTabs=Yes", "Everything", "6x2 1x1 1x1 1x1"});
  }
  {
    TableBuilder t;
    t.add(preTable(0, 8)).add(begin());
    t.add(cell({.row = 0, .column = 0})).add(label("First " + kEuro)).add(content("one"));
    // This row has no label on purpose, so the golden also covers an unlabelled panel. Each row
    // ends up as a 1 x 1 table.
    t.add(cell({.row = 1, .column = 0})).add(content("two"));
    t.add(tableEnd());
    out.push_back({"accordion", t.records, "SupportRico=Yes", "Everything", "1x1 1x1"});
  }
  return out;
}

TEST_F(TableRenderTest, GoldenTablesReadAsTheirReadersReadThem) {
  // With the variable set, the goldens are rewritten and the comparison below can only fail if
  // writing did. The validators and the grid check still judge the new pages.
  const bool update = std::getenv("CORVANE_UPDATE_GOLDEN") != nullptr;
  for (const GoldenTable& g : goldenTables()) {
    const uint32_t id = storeItem(g.records);
    for (const char* format : {"HTML", "XHTML"}) {
      const std::string name = std::string(g.name) + (format[0] == 'H' ? ".html" : ".xhtml");
      SCOPED_TRACE(name);
      const std::string page = generate(id, format, g.options, g.chunk);
      // The stream is a temporary that closes at the end of this statement, so the file is
      // complete before it is read back on the next one.
      if (update) std::ofstream(goldenPath(name), std::ios::binary) << page;
      EXPECT_EQ(page, readFile(goldenPath(name)));
      if (format[0] == 'H')
        EXPECT_EQ(Html401ValidatorMessages(page), "");
      else
        EXPECT_EQ(XhtmlValidatorMessages(page), "");
      std::string grids = TableGrids(page);
      // The grids come one to a line, each line ended by a break. Turned into blanks, "2x2" and
      // "2x2" on two lines become "2x2 2x2 ", which is why a blank is added to the expected text.
      for (char& c : grids)
        if (c == '\n') c = ' ';
      EXPECT_EQ(grids, std::string(g.grids) + " ");
    }
  }
}

}  // namespace

namespace {

// A 1 x columns table whose cells the caller gives.
std::vector<Bytes> oneRow(const std::vector<Cell>& cells, const std::vector<std::vector<Bytes>>& inside = {},
                          uint16_t tableFlags = 0) {
  TableBuilder t;
  t.add(begin(tableFlags));
  for (size_t i = 0; i < cells.size(); ++i) {
    t.add(cell(cells[i]));
    // The list of contents may be shorter than the list of cells; the cells past its end stay
    // empty, which the cases on filling and header fonts rely on.
    if (i < inside.size()) t.add(inside[i]);
  }
  t.add(tableEnd());
  return t.records;
}

TEST_F(TableRenderTest, TableAndCellAttributes) {
  struct Case {
    const char* name;
    std::vector<Bytes> records;
    const char* options;
    // Pieces that must occur somewhere in the page, in no particular order; those in absent must
    // not occur anywhere in it, style sheet included.
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  const std::vector<Bytes> cyrillicCell = content(kCyrillic);
  const Case cases[] = {
      {"a cell of 1440 twips with a left border of 1", oneRow({{.row = 0, .column = 0}}, {content("x")}), "",
       {"<td width='95' style=\"border: 1px solid black; \">"}, {" border=\""}},
      // Grooved cells write each side's rule in their style: mixed widths,
      // one width on every side, and single borders.
      {"a grooved cell with sides of 2, 1 and none", oneRow({{.row = 0, .column = 0, .border = 0x21}}, {content("x")}, 0x4),
       "CSSBorders=Yes",
       {"style=\"border-top: 2px groove black; border-left: 1px groove black; border-right: none; border-bottom: none;\">"},
       {}},
      {"a grooved cell of 2 on every side", oneRow({{.row = 0, .column = 0, .border = 0xAA}}, {content("x")}, 0x4),
       "CSSBorders=Yes", {"style=\"border: 2px groove black;\">"}, {}},
      {"a grooved cell of single borders", oneRow({{.row = 0, .column = 0}}, {content("x")}, 0x4), "CSSBorders=Yes",
       {"style=\"border: 1px groove black; \">"}, {}},
      {"a fitting table 7200 twips wide",
       [] {
         TableBuilder t;
         t.add(begin(0x1));
         // The columns run from 720 to 7920 twips, 7200 in all, so one column of 1440 is 20
         // percent of the table.
         for (uint8_t c = 0; c < 5; ++c)
           t.add(cell({.row = 0, .column = c, .left = static_cast<uint16_t>(1440 * c + 720),
                       .right = static_cast<uint16_t>(1440 * c + 2160)}));
         return t.add(tableEnd()).records;
       }(),
       "", {"<table width='100%' border='1'>", " width='20%'"}, {}},
      {"CSS borders and no cell borders",
       oneRow({{.row = 0, .column = 0, .border = 0}, {.row = 0, .column = 1, .border = 0}}), "CSSBorders=Yes",
       {"<table cellspacing='0' cellpadding='0' border='0'>"}, {"<table cellspacing='0' cellpadding='0' border='0' style"}},
      {"CSS borders on the top and left", oneRow({{.row = 0, .column = 0, .border = 0x11}, {.row = 0, .column = 1}}),
       "CSSBorders=Yes", {" class='brdr1001'", "td.brdr1001 {", "border-collapse: separate; "}, {}},
      {"a header cell by its attribute text",
       oneRow({{.row = 0, .column = 0}}, {{attributes(SIG_CD_CELL_HTML_ATTRIBUTES, "", "TarnoTH=yes")}}), "",
       {"<th width="}, {"TarnoTH", "<td"}},
      {"a header cell by the font of its last run",
       oneRow({{.row = 0, .column = 0}, {.row = 0, .column = 1}},
              {{pabReference(1), textRecord("plain "), textRecord("bold", 1, 1)}, {pabReference(1), textRecord("x")}}),
       "AutoTHFont=+Bold", {"<th width='95'", "<td width='95'"}, {}},
      {"an empty cell is never a header by its font", oneRow({{.row = 0, .column = 0}}), "AutoTHFont=+Bold", {"<td"},
       {"<th"}},
      {"a header scope of row and column", oneRow({{.row = 0, .column = 0}}, {{headerScope(3), textRecord("h")}}), "",
       {"<th scope=\"row\" width="}, {}},
      {"empty cells filled", oneRow({{.row = 0, .column = 0}, {.row = 0, .column = 1}}),
       "FillEmptyTableCells=Yes", {"\"><br></td><td", "\"><br></td></tr>"}, {}},
      {"empty cells left empty", oneRow({{.row = 0, .column = 0}}), "", {"\"></td></tr>"}, {"<br>"}},
      {"a palette colour", oneRow({{.row = 0, .column = 0, .color = 2}}), "", {" bgcolor='#ff0000'"}, {}},
      {"a cell colour record", oneRow({{.row = 0, .column = 0, .color = 2}}, {{cellColor(0x10, 0x20, 0x30)}}), "",
       {" bgcolor=\"#102030\""}, {"#ff0000"}},
      {"a table head", oneRow({{.row = 0, .column = 0}}, {{attributes(SIG_CD_CELL_HTML_ATTRIBUTES, "", "TarnoTHEAD=Yes")}}),
       "", {"<table border='1'><thead><tr valign='top'>", "</td></tr></thead></table>"}, {"TarnoTHEAD"}},
      {"right to left", oneRow({{.row = 0, .column = 0}}, {}, 0x10), "", {"<table border='1' dir='rtl'>"}, {}},
      {"automatic ids of rows and cells", oneRow({{.row = 0, .column = 0}}), "AutoTag=All",
       {"<table id='tbl1' border='1'><tr id='tbl1_r1' valign='top'><td width='95' id='tbl1_r1_c1'"}, {}},
      {"record texts escaped",
       [] {
         TableBuilder t;
         // Arguments are id, other, class. The id goes between single quotes and so needs its own
         // quote escaped, while the class goes between double quotes. The quoted caption value
         // leaves the attribute list and becomes an element.
         t.add(attributes(SIG_CD_HTML_ATTRIBUTES, "a'b<", "Caption='x<y&z' onmouseover=f()>", "c\"d"));
         return t.add(oneRow({{.row = 0, .column = 0}})).records;
       }(),
       "", {"<table id='a&#39;b&lt;' class='c&quot;d' onmouseover=f()&gt; border='1'><caption>x&lt;y&amp;z</caption>"},
       {"Caption"}},
      {"an attribute record with an id alone",
       [] {
         TableBuilder t;
         // Even with automatic table ids switched on, the record's own id is kept and tbl1 is not
         // written.
         t.add(attributes(SIG_CD_HTML_ATTRIBUTES, "totals", ""));
         return t.add(oneRow({{.row = 0, .column = 0}})).records;
       }(),
       "AutoTag=Table", {"<table id='totals' border='1'>"}, {"tbl1"}},
      {"a cell's attribute record",
       oneRow({{.row = 0, .column = 0}}, {{attributes(SIG_CD_CELL_HTML_ATTRIBUTES, "k\"1", "", "", "T<")}}),
       "AutoTag=Cell", {"<td id=\"k&quot;1\" title=\"T&lt;\" width='95'"}, {"tbl1_r1_c1"}},
      {"non-ASCII text in cells", oneRow({{.row = 0, .column = 0}}, {cyrillicCell}), "",
       {"&#1055;&#1088;&#1080;&#1074;&#1077;&#1090;"}, {}},
      {"an accordion without its library is a table", [] {
         TableBuilder t;
         t.add(preTable(0, 8));
         return t.add(oneRow({{.row = 0, .column = 0}})).records;
       }(),
       "SupportRico=No", {"<table border='1'><tr valign='top'>"}, {"accordion", "Rico"}},
      {"a tab strip without a label", [] {
         TableBuilder t;
         // A type 4 table without label records: the strip shows a placeholder text in place of
         // the tab's name.
         t.add(preTable(0, 4));
         return t.add(oneRow({{.row = 0, .column = 0}})).records;
       }(),
       "iCorvaneTabs=Yes", {"&lt;No&nbsp;tab&nbsp;label&gt;", " width='10%'"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string page = html(c.records, c.options);
    for (const std::string& p : c.present) EXPECT_NE(page.find(p), std::string::npos) << p << "\n" << page;
    for (const std::string& a : c.absent) EXPECT_EQ(page.find(a), std::string::npos) << a << "\n" << page;
  }
}

// A merged region that covers the second row whole leaves it an empty row,
// so that the browser still counts two rows.
TEST_F(TableRenderTest, ARowCoveredWholeStaysARow) {
  TableBuilder t;
  t.add(begin()).add(cell({.row = 0, .column = 0, .flags = 0x08}));
  // The content record stands in the second row, but in the page its cell must open in the first
  // row with a row span of 2, because HTML places a spanning cell at its top.
  t.add(cell({.row = 1, .column = 0, .rowSpan = 2})).add(content("tall"));
  t.add(tableEnd()).add(content("after"));
  const std::string page = html(t.records);
  EXPECT_NE(page.find("<tr valign='top'><td width='95' rowspan='2' style=\"border: 1px solid black; \"><div "
                      "class=\"pabid1\">tall</div></td></tr><tr></tr></table>"),
            std::string::npos)
      << page;
  EXPECT_NE(page.find("after"), std::string::npos);
  EXPECT_EQ(TableGrids(page), "2x1\n");
}

// A table in a table's cell, in the cell of a merged region, and a table
// right after the first: every element closes where it belongs.
TEST_F(TableRenderTest, NestedAndFollowingTablesClose) {
  TableBuilder t;
  t.add(begin()).add(cell({.row = 0, .column = 0, .flags = 0x04}));
  // The covered cell comes first and this one holds the content of both columns, from 0 to 2880
  // twips. The inner table and the text after it belong to it.
  t.add(cell({.row = 0, .column = 1, .left = 0, .right = 2880, .columnSpan = 2}));
  t.add(begin(0, true)).grid(1, 2, "in ", true).add(tableEnd(true)).add(content("tail"));
  t.add(cell({.row = 1, .column = 0})).add(content("a"));
  t.add(cell({.row = 1, .column = 1, .left = 1440, .right = 2880})).add(content("b"));
  t.add(tableEnd());
  t.add(begin()).grid(1, 1, "second ").add(tableEnd());
  const std::string page = generate(storeItem(t.records), "XHTML", "AutoTag=Table");
  EXPECT_EQ(XhtmlValidatorMessages(page), "");
  EXPECT_EQ(TableGrids(page), "2x2\n1x2\n1x1\n");
  // Ids count tables in the order they open, nested ones included: the outer is 1, the inner 2 and
  // the following table 3.
  EXPECT_NE(page.find("<table id='tbl3' border='1'>"), std::string::npos) << page;
  EXPECT_NE(page.find("colspan='2'"), std::string::npos) << page;
}

// A range that starts at the first cell of a row opens its row itself.
TEST_F(TableRenderTest, EncapsulatingTableAtARowStart) {
  TableBuilder t;
  t.add(begin()).grid(2, 2).add(tableEnd());
  const std::string page = generate(storeItem(t.records), "HTML", "EncapsulateTable=Yes", "Table 1; Row 2");
  EXPECT_NE(page.find("<table border='1'><tr valign='top'><td"), std::string::npos) << page;
  EXPECT_EQ(page.find("r1c1"), std::string::npos);
  EXPECT_EQ(Html401ValidatorMessages(page), "");
  EXPECT_EQ(TableGrids(page), "1x2\n");
}

// Tables built by the table builder render with every cell's text in its cell.
TEST_F(TableRenderTest, BuiltTablesRenderWhole) {
  // The item needs some stored content so that it can be connected to; the table is then built
  // into it.
  const uint32_t id = storeItem({textRecord("x")});
  item_ = std::make_unique<QuelmRTItem>(session_.get());
  ASSERT_EQ(item_->Connect("", dbPath.c_str(), id, "Body", 0), NOERROR);
  tablestaging_info& staging = session_->WorkState->TableStaging;
  // The staging area belongs to the session and the builder reads its input from there, so it is
  // cleared before the fields are filled.
  staging = tablestaging_info{};
  staging.tableWidth = 7200;
  staging.columnCount = 2;
  std::string texts[2] = {"TabLabel=Eins Text=Links", "Text=Rechts"};
  for (int i = 0; i < 2; ++i) {
    staging.columnWidths[i] = 3600;
    // Only pointers are stored, so the strings in texts have to outlive the AlterRichText call.
    // The leading words set properties, here the tab label, and Text gives the cell's content.
    staging.cellTexts[i] = texts[i].data();
  }
  QuelmRTChunk* c = item_->DefineChunk("Everything");
  ASSERT_NE(c, nullptr);
  c->AlterRichText(2359, 2, 3, 0, 0, "RowDisplay=TABBED CellBorderStyle=Ridge", nullptr, nullptr, nullptr);
  ASSERT_EQ(c->lastStatus, NOERROR);
  item_->Save();
  // generate replaces item_ and reads the note from the store, so the table has to be saved before
  // this and what is checked is the stored form. The chunk pointer is not used afterwards.
  const std::string page = generate(id, "XHTML", "TabbedTablesInCSS=Yes");
  EXPECT_EQ(XhtmlValidatorMessages(page), "");
  EXPECT_EQ(TableGrids(page), "3x2\n");
  size_t cells = 0;
  for (size_t at = page.find("Links"); at != std::string::npos; at = page.find("Links", at + 1)) ++cells;
  // The left cell's text is repeated in the three rows, so it must be found once per row and not a
  // fourth time, for example in the tab list.
  EXPECT_EQ(cells, 3u) << page;
  EXPECT_NE(page.find("<ul id=\"tabnav\">"), std::string::npos) << page;
  EXPECT_NE(page.find("<div id=\"ttbl1row3\" style=\"display: none\">"), std::string::npos) << page;
}

}  // namespace
