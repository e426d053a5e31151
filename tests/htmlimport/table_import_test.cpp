// HTML tables walked into records: cell placement with spans, column
// widths, cell properties, the cell border options, and tables past the
// records' limits.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "core/session.h"
#include "htmlimport/node_lookups.h"
#include "htmlimport/table_import.h"
#include "htmlimport/tree_conversion.h"
#include "htmlparse/html_lexer.h"
#include "import_fixture.h"
#include "support/golden_files.h"
#include "support/record_dump.h"

namespace importtest {
namespace {

using testsupport::DumpRecords;

// One cell of the outermost table as the records hold it; the text of a
// nested table in it shows in braces, its cells separated by '|'.
struct CellView {
  int row = 0, column = 0;
  uint16_t left = 0, right = 0, widths = 0, color = 0;
  uint8_t flags = 0, rowSpan = 0, columnSpan = 0, border = 0;
  std::string text;
};

bool isCell(uint16_t s) { return s == SIG_CD_TABLECELL || s == SIG_CD_NESTEDTABLECELL; }
bool isBegin(uint16_t s) { return s == SIG_CD_TABLEBEGIN || s == SIG_CD_NESTEDTABLEBEGIN; }
bool isEnd(uint16_t s) { return s == SIG_CD_TABLEEND || s == SIG_CD_NESTEDTABLEEND; }

std::vector<CellView> cellsOf(const std::vector<Bytes>& records) {
  std::vector<CellView> cells;
  int depth = 0;
  for (const Bytes& r : records) {
    const uint16_t s = r[1] == 0xFF ? get16(r.data()) : r[0];
    if (isBegin(s)) {
      if (++depth >= 2 && !cells.empty()) cells.back().text += "{";
    } else if (isEnd(s)) {
      if (depth-- >= 2 && !cells.empty()) cells.back().text += "}";
    } else if (isCell(s) && depth == 1) {
      CellView c;
      c.row = r[2], c.column = r[3], c.left = get16(&r[4]), c.right = get16(&r[6]), c.border = r[10];
      c.flags = r[11], c.widths = get16(&r[12]), c.rowSpan = r[14], c.columnSpan = r[15], c.color = get16(&r[16]);
      cells.push_back(c);
    } else if (isCell(s) && !cells.empty() && !cells.back().text.empty() && cells.back().text.back() != '{') {
      cells.back().text += "|";
    } else if (s == SIG_CD_TEXT && depth >= 1 && !cells.empty()) {
      cells.back().text.append(r.begin() + 8, r.begin() + get16(&r[2]));
    }
  }
  return cells;
}

std::string layout(const std::vector<CellView>& cells) {
  std::string out;
  char line[160];
  for (const CellView& c : cells) {
    std::snprintf(line, sizeof line, "r%d c%d %ux%u flags %02x edges %u-%u widths %04x border %02x color %u '%s'\n",
                  c.row, c.column, c.rowSpan, c.columnSpan, c.flags, c.left, c.right, c.widths, c.border, c.color,
                  c.text.c_str());
    out += line;
  }
  return out;
}

// The cell holding a text, as "row,column".
std::string placeOf(const std::vector<CellView>& cells, const std::string& text) {
  for (const CellView& c : cells)
    if (c.text == text) return std::to_string(c.row) + "," + std::to_string(c.column);
  return "none";
}

class TableImportTest : public ImportTest {
 protected:
  // Walks the document; the records written.
  std::vector<Bytes> import(const std::string& html, const char* options = nullptr) {
    htmlimport_info* im = context();
    options_ = options ? options : "";
    if (options) im->ImportOptions = options_.data();
    EXPECT_EQ(ParseHTMLText(html.c_str(), 0, "indent", im), NOERROR);
    SetImportCapture(&ctx_->writer, im);
    const size_t before = written().size();
    status_ = ConversionStatus(ConvertHTMLTree("indent", ctx_.get(), im));
    if (options) im->ImportOptions = nullptr;
    const std::vector<Bytes> all = written();
    return std::vector<Bytes>(all.begin() + static_cast<long>(before), all.end());
  }
  std::string options_;
  uint16_t status_ = 0;
};

// Placement, spans and widths, kept as a golden of the whole record stream.
TEST_F(TableImportTest, PlacementAndWidthGoldens) {
  struct Case {
    const char* name;
    const char* html;
  } const cases[] = {
      {"two cells", "<table><tr><td>a</td><td>b</td></tr></table>"},
      {"colspan", "<table><tr><td colspan=2>A</td><td>B</td></tr></table>"},
      {"rowspan", "<table><tr><td rowspan=2>A</td><td>B</td></tr><tr><td>C</td></tr></table>"},
      {"row groups",
       "<table><thead><tr><td>h</td></tr></thead><tbody><tr><td>b1</td></tr><tr><td>b2</td></tr></tbody></table>"},
      {"merged block", "<table><tr><td>1</td><td>2</td><td>3</td></tr><tr><td>4</td><td colspan=2 rowspan=2>M</td>"
                       "</tr><tr><td>7</td></tr></table>"},
      {"percent columns", "<table width=\"600\"><tr><td width=\"30%\">a</td><td width=\"70%\">b</td></tr></table>"},
      {"width 100%", "<table width=\"100%\"><tr><td>a</td><td>b</td></tr></table>"},
      {"colspan row first", "<table><tr><td colspan=2 width=10>x</td></tr><tr><td width=\"1in\">y</td>"
                            "<td width=\"2in\">z</td></tr></table>"},
      {"nested wider", "<table><tr><td><table width=\"20in\"><tr><td>in</td></tr></table>after</td><td>b</td></tr>"
                       "</table>"},
      {"border attribute", "<table border><tr><td>a</td></tr></table><table border=\"0\"><tr><td>b</td></tr></table>"},
  };
  std::string got;
  for (const Case& k : cases) {
    const std::vector<Bytes> records = import(k.html);
    EXPECT_EQ(status_, 0) << k.name;
    got += std::string("== ") + k.name + "\n" + k.html + "\n" + layout(cellsOf(records)) + DumpRecords(records);
  }
  const std::string path = testsupport::GoldenPath("htmlimport/tables.txt");
  if (std::getenv("CORVANE_UPDATE_GOLDEN")) std::ofstream(path, std::ios::binary) << got;
  EXPECT_EQ(got, testsupport::ReadFileBytes(path));
}

TEST_F(TableImportTest, CellsLandWhereTheTableModelPlacesThem) {
  std::vector<CellView> cells = cellsOf(import("<table><tr><td>a</td><td>b</td></tr></table>"));
  ASSERT_EQ(cells.size(), 2u);
  EXPECT_EQ(placeOf(cells, "a"), "0,0");
  EXPECT_EQ(placeOf(cells, "b"), "0,1");
  // No width: 10,200 twips in two columns from 1,440, 45 twips apart.
  EXPECT_EQ(cells[0].left, 1440);
  EXPECT_EQ(cells[0].right, 6540);
  EXPECT_EQ(cells[1].left, 6585);

  // Markup laid out over lines: the blanks between rows and cells add nothing.
  cells = cellsOf(import("<table>\n  <tr>\n    <td>a</td>\n    <td width=\"1in\">b</td>\n  </tr>\n</table>\n"));
  ASSERT_EQ(cells.size(), 2u);
  EXPECT_EQ(placeOf(cells, "a"), "0,0");
  EXPECT_EQ(placeOf(cells, "b"), "0,1");
  EXPECT_EQ(cells[1].right - cells[1].left, 1440);

  cells = cellsOf(import("<table><tr><td colspan=2>A</td><td>B</td></tr></table>"));
  ASSERT_EQ(cells.size(), 3u);
  EXPECT_EQ(placeOf(cells, "A"), "0,1");
  EXPECT_EQ(placeOf(cells, "B"), "0,2");
  EXPECT_EQ(cells[0].flags, 0x06);  // hidden by the span
  EXPECT_EQ(cells[1].columnSpan, 2);

  cells = cellsOf(import("<table><tr><td rowspan=2>A</td><td>B</td></tr><tr><td>C</td></tr></table>"));
  EXPECT_EQ(placeOf(cells, "A"), "1,0");
  EXPECT_EQ(placeOf(cells, "C"), "1,1");
  EXPECT_EQ(cells[0].flags & 0x08, 0x08);
  EXPECT_EQ(cells[2].rowSpan, 2);

  cells = cellsOf(import(
      "<table><thead><tr><td>h</td></tr></thead><tbody><tr><td>b1</td></tr><tr><td>b2</td></tr></tbody></table>"));
  EXPECT_EQ(cells.size(), 3u);
  EXPECT_EQ(placeOf(cells, "b1"), "1,0");
  EXPECT_EQ(placeOf(cells, "b2"), "2,0");

  // A nested table lies inside its cell, and the cell's text after it
  // follows it; it is never wider than the table holding it.
  cells = cellsOf(import(
      "<table><tr><td><table width=\"20in\"><tr><td>in</td></tr></table>after</td><td>b</td></tr></table>"));
  ASSERT_EQ(cells.size(), 2u);
  EXPECT_EQ(cells[0].text, "{in}after");
  EXPECT_EQ(cells[1].text, "b");
}

// The span marks of a table are not seen by a later table of the same
// level that has spans of its own over fewer rows.
TEST_F(TableImportTest, AnEarlierTablesSpansLeaveNoMarks) {
  const std::string spanned =
      "<table><tr><td rowspan=3 colspan=2>M</td><td>a</td></tr><tr><td>b</td></tr><tr><td>c</td></tr></table>";
  const std::string later =
      "<table><tr><td colspan=2>x</td></tr><tr><td>1</td><td>2</td></tr><tr><td>3</td><td>4</td></tr></table>";
  const std::vector<CellView> alone = cellsOf(import(later));
  const std::vector<CellView> both = cellsOf(import(spanned + later));
  ASSERT_GT(both.size(), alone.size());
  const std::vector<CellView> tail(both.end() - static_cast<long>(alone.size()), both.end());
  EXPECT_EQ(layout(tail), layout(alone));
  EXPECT_EQ(placeOf(tail, "3"), "2,0");
}

TEST_F(TableImportTest, ColumnWidths) {
  // 30% and 70% of 600 pixels: 2,700 and 6,300 twips.
  std::vector<CellView> cells =
      cellsOf(import("<table width=\"600\"><tr><td width=\"30%\">a</td><td width=\"70%\">b</td></tr></table>"));
  ASSERT_EQ(cells.size(), 2u);
  EXPECT_EQ(cells[0].right - cells[0].left, 2700);
  EXPECT_EQ(cells[1].right - cells[1].left, 6300);
  // A first row with a colspan leaves the widths to the next row.
  cells = cellsOf(import(
      "<table><tr><td colspan=2>x</td></tr><tr><td width=\"1in\">y</td><td width=\"2in\">z</td></tr></table>"));
  ASSERT_EQ(cells.size(), 4u);
  EXPECT_EQ(cells[2].right - cells[2].left, 1440);
  EXPECT_EQ(cells[3].right - cells[3].left, 2880);
  // 100%: widths as fractions of the table, the table fits the window.
  const std::vector<Bytes> records = import("<table width=\"100%\"><tr><td>a</td><td>b</td></tr></table>");
  cells = cellsOf(records);
  ASSERT_EQ(cells.size(), 2u);
  for (const Bytes& r : records) {
    if (r[0] == SIG_CD_TABLECELL) {
      EXPECT_EQ(get16(&r[8]), 14400);
    }
    if (r[0] == SIG_CD_TABLEBEGIN) {
      EXPECT_EQ(get16(&r[12]) & 1, 1);
    }
  }
}

// A cell's width comes from its style text however the text spells it, or
// from its attribute when the text names no width; each case reads the same
// with a sheet on the page (the cells' texts are then read another way), and
// a sheet rule gives a width too.
TEST_F(TableImportTest, ColumnWidthsFromCellStyleTexts) {
  struct Case {
    const char* first;  // the first cell's attributes
    int32_t width;      // its column's width in twips (a 1px left border adds 15)
  } const cases[] = {
      {"style='border:1px solid #999; width: 1in'", 1455},
      {"style='WIDTH:2in;border:1px solid #999'", 2895},
      {"style='Width : 1in'", 1440},
      {"style='border:1px solid #999' width='2in'", 2895},
      {"style='min-width:3in;border:1px solid' width='1in'", 1455},
      {"style='border:1px solid; wid/* a comment */th:2in' width='1in'", 1455},
      {"style='border:1px solid /* width:3in */' width='1in'", 1455},
      {"style='text-align:right' width='2in'", 2880},
  };
  for (const Case& k : cases) {
    for (const char* sheet : {"", "<style>p{color:red}</style>"}) {
      const std::string html = std::string(sheet) + "<table><tr><td " + k.first +
                               ">\xD0\x96\xE6\x9D\xB1</td><td style='border:1px solid #999' width='1in'>\xE2\x82\xAC "
                               "\xF0\x9F\x93\x88</td></tr></table>";
      const std::vector<CellView> cells = cellsOf(import(html));
      ASSERT_EQ(cells.size(), 2u) << html;
      EXPECT_EQ(cells[0].right - cells[0].left, k.width) << html;
      EXPECT_EQ(cells[1].right - cells[1].left, 1455) << html;
    }
  }
  // A sheet's width rule reaches a cell whose own text names none.
  const std::vector<CellView> cells = cellsOf(
      import("<style>td.w{width:2in}</style><table><tr><td class='w' style='border:1px solid'>\xD0\x96</td>"
             "<td width='1in'>b</td></tr></table>"));
  ASSERT_EQ(cells.size(), 2u);
  EXPECT_EQ(cells[0].right - cells[0].left, 2895);
}

TEST_F(TableImportTest, CellProperties) {
  struct Case {
    const char* html;
    uint16_t widths;
    uint8_t flags;
    const char* text;
  } const cases[] = {
      {"<table><tr><td style='border-top: 2px solid #000'>x</td></tr></table>", 0x0200, 0x02, "x"},
      {"<table border='3'><tr><td>x</td></tr></table>", 0x3333, 0x02, "x"},
      {"<table><tr><td style='border-bottom-width: thick'>x</td></tr></table>", 0x4000, 0x02, "x"},
      {"<table><tr valign='middle'><td>x</td></tr></table>", 0, 0x22, "x"},
      {"<table valign='bottom'><tr><td>x</td></tr></table>", 0, 0x82, "x"},
      {"<table><tr><td bgcolor='#ff0000'>x</td></tr></table>", 0, 0x03, "x"},
      // The cell's own valign comes first, then its row's.
      {"<table valign='bottom'><tr valign='bottom'><td valign='center'>x</td></tr></table>", 0, 0x22, "x"},
      {"<table valign='bottom'><tr valign='top'><td>x</td></tr></table>", 0, 0x02, "x"},
      {"<table><tr><td bgcolor='Transparent'>x</td></tr></table>", 0, 0x02, "x"},
  };
  for (const Case& k : cases) {
    const std::vector<CellView> cells = cellsOf(import(k.html));
    ASSERT_EQ(cells.size(), 1u) << k.html;
    EXPECT_EQ(cells[0].widths, k.widths) << k.html;
    EXPECT_EQ(cells[0].flags, k.flags) << k.html;
    EXPECT_EQ(cells[0].text, k.text) << k.html;
  }
}

// Cells whose style texts are alike but whose attributes, or their row's,
// differ keep their own properties; a table met again later in the page
// gives the same cells, whatever came between.
TEST_F(TableImportTest, CellsOfOneStyleKeepTheirOwnProperties) {
  const std::string table =
      "<table><tr bgcolor='#00ff00'><td style='border-top: 1px solid'>\xD0\x96</td>"
      "<td style='border-top: 1px solid' valign='bottom'>\xE6\x9D\xB1</td></tr>"
      "<tr><td style='border-top: 1px solid'>\xE2\x82\xAC</td>"
      "<td style='border-top: 1px solid' bgcolor='#0000ff'>\xF0\x9F\x98\x80</td></tr></table>";
  const std::string between =
      "<table border='3'><tr><td>a</td><td style='border-top: 1px solid' bgcolor='#ff0000'>b</td></tr></table>";
  const std::vector<CellView> cells = cellsOf(import(table + "<p>x</p>" + between + "<p>y</p>" + table));
  ASSERT_EQ(cells.size(), 10u);
  // The row's colour is the first row's cells' alone.
  EXPECT_EQ(cells[0].flags & 1, 1);
  EXPECT_EQ(cells[1].flags & 1, 1);
  EXPECT_EQ(cells[2].flags & 1, 0);
  EXPECT_EQ(cells[3].flags & 1, 1);
  EXPECT_NE(cells[0].color, cells[3].color);
  EXPECT_EQ(cells[1].flags & 0x80, 0x80);
  EXPECT_EQ(cells[0].flags & 0x80, 0);
  // The table between: its border on the plain cell, its own colour.
  EXPECT_EQ(cells[4].widths, 0x3333);
  EXPECT_EQ(cells[4].flags & 1, 0);
  EXPECT_EQ(cells[5].flags & 1, 1);
  EXPECT_NE(cells[5].color, cells[3].color);
  for (size_t i = 0; i < 4; ++i) {
    const CellView& first = cells[i];
    const CellView& again = cells[i + 6];
    EXPECT_EQ(again.flags, first.flags) << i;
    EXPECT_EQ(again.widths, first.widths) << i;
    EXPECT_EQ(again.color, first.color) << i;
    EXPECT_EQ(again.border, first.border) << i;
  }
}

TEST_F(TableImportTest, CellRecordsAddedBehindTheContent) {
  auto signatures = [](const std::vector<Bytes>& records) {
    std::string out;
    int depth = 0;
    for (const Bytes& r : records) {
      const uint16_t s = r[1] == 0xFF ? get16(r.data()) : r[0];
      if (isBegin(s)) ++depth;
      if (isEnd(s)) --depth;
      if (depth == 1 && !isBegin(s)) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "%X ", s);
        out += hex;
      }
      if (s == SIG_CD_TEXT && r.size() > 8) out += std::string(r.begin() + 8, r.begin() + get16(&r[2])) + " ";
    }
    return out;
  };
  // The colour record follows the cell's text; the cell keeps red's index.
  std::vector<Bytes> records = import("<table><tr><td bgcolor='#ff0000'>x</td></tr></table>");
  EXPECT_EQ(signatures(records), "A4 81 FF82 83 FF85 FF85 x D3 ");
  for (const Bytes& r : records) {
    if (r[0] == SIG_CD_CELLCOLOR) {
      EXPECT_EQ(Bytes(r.begin() + 2, r.end()), (Bytes{1, 0, 0xFF, 0, 0, 0}));
    }
  }
  // Header scopes: 1 for col, 2 for row, 3 for both.
  records = import("<table><tr><th scope='col'>a</th><th scope='row'>b</th><th scope='rowgroup colgroup'>c</th>"
                   "<th>d</th></tr></table>");
  std::vector<uint32_t> scopes;
  for (const Bytes& r : records)
    if (r[0] == 0x57) scopes.push_back(r[10] | r[11] << 8);
  EXPECT_EQ(scopes, (std::vector<uint32_t>{1, 2, 3, 1}));
  // Alignment goes into the cell's own paragraph definition.
  for (const char* html : {"<table><tr><td align='right'>x</td></tr></table>",
                           "<table><tr><td style='text-align: center'>x</td></tr></table>"}) {
    records = import(html);
    std::vector<uint16_t> justified;
    for (const Bytes& r : records)
      if (get16(r.data()) == SIG_CD_PABDEFINITION) justified.push_back(get16(&r[6]));
    EXPECT_EQ(justified.front(), std::string(html).find("right") != std::string::npos ? 1 : 3) << html;
  }
  // A black background is left out when the options ask for it.
  records = import("<table><tr><td bgcolor='black'>x</td></tr></table>", "SuppressBlackBackground=Yes");
  const std::vector<CellView> cells = cellsOf(records);
  ASSERT_EQ(cells.size(), 1u);
  EXPECT_EQ(cells[0].flags & 1, 0);
  for (const Bytes& r : records) EXPECT_NE(r[0], SIG_CD_CELLCOLOR);
}

TEST_F(TableImportTest, CellBorderOptionsFromTheFirstRow) {
  struct Case {
    const char* html;
    const char* options;
  } const cases[] = {
      {"<table><tr style='border-color: rgb(1,2,3) ; border-style: dashed'><td>x</td></tr></table>",
       " CellBorderColor='rgb(1,2,3)' CellBorderStyle='solid'"},
      {"<table><tr><td style='border-style: double; border-width: 0'>x</td></tr></table>",
       " CellBorderStyle='none'"},
      {"<table><tr><td style='border: 1px groove #a0b0c0'>x</td></tr></table>",
       " CellBorderColor='#a0b0c0' CellBorderStyle='emboss'"},
  };
  for (const Case& k : cases) {
    htmlimport_info* im = context();
    ASSERT_EQ(ParseHTMLText(k.html, 0, "indent", im), NOERROR);
    htmlnode_info* table = FindElement(im->ParseRoot, "table", nullptr, nullptr, nullptr);
    ASSERT_NE(table, nullptr);
    char out[256] = "";
    BuildCellBorderString(im, table, out, sizeof out);
    EXPECT_STREQ(out, k.options) << k.html;
  }
}

// Past the records' limits: 255 rows, 64 columns, 9 levels. Nothing is
// read or written outside the grid, and no text is lost.
TEST_F(TableImportTest, OversizedTablesKeepEveryText) {
  std::string html = "<table>";
  for (int r = 0; r < 300; ++r) {
    html += "<tr>";
    for (int c = 0; c < 70; ++c) html += "<td>r" + std::to_string(r) + "c" + std::to_string(c) + "</td>";
    html += "</tr>";
  }
  html += "</table>";
  std::vector<Bytes> records = import(html);
  std::vector<CellView> cells = cellsOf(records);
  ASSERT_EQ(status_, 0);
  // Rows past the 255 a table can number go on, in order, in a second table
  // right after the first.
  int tables = 0;
  for (const Bytes& r : records) tables += isBegin(r[0]) ? 1 : 0;
  EXPECT_EQ(tables, 2);
  ASSERT_EQ(cells.size(), 300u * 64u);
  EXPECT_EQ(placeOf(cells, "r0c0"), "0,0");
  EXPECT_EQ(placeOf(cells, "r253c62"), "253,62");
  EXPECT_EQ(cells[254 * 64].text, "r254c0");
  EXPECT_EQ(cells[255 * 64].text, "r255c0");
  EXPECT_EQ(cells[255 * 64].row, 0);
  EXPECT_EQ(cells.back().row, 44);
  // The last column's cell gathers the cells past it.
  EXPECT_EQ(cells[63].text.substr(0, 12), "r0c63r0c64r0");
  EXPECT_EQ(cells.back().text.substr(0, 14), "r299c63r299c64");
  EXPECT_NE(cells.back().text.find("r299c69"), std::string::npos);
  size_t texts = 0;
  for (const CellView& c : cells)
    for (size_t at = c.text.find('r'); at != std::string::npos; at = c.text.find('r', at + 1)) ++texts;
  EXPECT_EQ(texts, 300u * 70u);

  // Twelve tables deep: nine are built, the three inside the ninth become
  // its cell's paragraphs.
  html.clear();
  for (int i = 0; i < 12; ++i) html += "<table><tr><td>L" + std::to_string(i + 1);
  for (int i = 0; i < 12; ++i) html += "</td></tr></table>";
  records = import(html);
  ASSERT_EQ(status_, 0);
  tables = 0;
  for (const Bytes& r : records) tables += isBegin(r[0]) ? 1 : 0;
  EXPECT_EQ(tables, 9);
  cells = cellsOf(records);
  ASSERT_EQ(cells.size(), 1u);
  EXPECT_EQ(cells[0].text, "L1{L2{L3{L4{L5{L6{L7{L8{L9L10L11L12}}}}}}}}");

  // Spans reaching past the table and the grid are cut at its edges.
  cells = cellsOf(import("<table><tr><td rowspan=9 colspan=300>a</td><td>b</td></tr></table>"));
  ASSERT_EQ(status_, 0);
  ASSERT_EQ(cells.size(), 64u);
  EXPECT_EQ(placeOf(cells, "ab"), "0,63");
  EXPECT_EQ(cells[63].columnSpan, 64);
  EXPECT_EQ(cells[63].rowSpan, 1);
}

}  // namespace
}  // namespace importtest
