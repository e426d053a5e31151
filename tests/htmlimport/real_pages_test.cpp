// Shapes that real documentation pages are made of, imported through the
// file road into an empty item and judged on the stored item: its text as
// a reader sees it, its records, and the HTML the export writes of it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "alteration_bench.h"
#include "core/session.h"
#include "core/signatures.h"
#include "core/status.h"
#include "core/tracked_alloc.h"
#include "builders/file_icons.h"
#include "core/paragraphs.h"
#include "core/rt_chunk.h"
#include "support/golden_files.h"
#include "support/host_fixture.h"
#include "support/item_text.h"
#include "support/programs.h"
#include "support/records.h"
#include "support/record_dump.h"
#include "support/validators.h"

namespace importtest {
namespace {

using testsupport::Bytes;

class RealPagesTest : public altertest::AlterationTest {
 protected:
  std::string writeFile(const std::string& name, const std::string& content) {
    const std::string path = dataDir() + "/" + name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  // The page imported from a file into an empty item; the item's id.
  uint32_t importFile(const std::string& page, uint16_t* status = nullptr, const std::string& name = "page.htm",
                      const char* options = "") {
    const std::string path = writeFile(name, page);
    const uint32_t id = storeItem({testsupport::textRecord("")});
    connect(id);
    const uint16_t got = chunk("Everything")->AppendHTML("FILE", path.c_str(), options);
    if (status) *status = got;
    else EXPECT_EQ(got, NOERROR) << page;
    return id;
  }
  // The stored item's text, blanks collapsed and trimmed.
  std::string text(uint32_t id) {
    const std::string raw = testsupport::ItemTextUtf8(splitRecords(reloadBody(id)));
    std::string out;
    for (char ch : raw) {
      if (ch == ' ' && (out.empty() || out.back() == ' ')) continue;
      out += ch;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
  }
  std::string exportHtml(uint32_t id) {
    reloadBody(id);
    connect(id);
    char* page = chunk("Everything")->GenerateHTML(nullptr, "HTML", "", 0, nullptr, nullptr);
    const std::string html = page ? page : "";
    TrackedFree(session_.get(), page);
    return html;
  }
};

// A picture the import cannot read costs only itself: its alt text stands
// in, a log line names it, the rest of the page comes in.
TEST_F(RealPagesTest, UnreadablePictureLeavesItsAltText) {
  writeFile("logo.svg", "<svg xmlns='http://www.w3.org/2000/svg' width='4' height='4'/>");
  writeFile("broken.png", "\x89PNG\r\n\x1a\nnot really");
  for (const char* src : {"logo.svg", "broken.png", "missing.gif"}) {
    SCOPED_TRACE(src);
    uint16_t status = 1;
    const uint32_t id = importFile(std::string("<h1>T</h1><p>Before <img src=\"") + src +
                                       "\" alt=\"pic\"> after.</p>",
                                   &status);
    EXPECT_EQ(status, NOERROR);
    EXPECT_EQ(text(id), "T Before pic after.");
    EXPECT_FALSE(testsupport::logLinesContaining(src).empty());
  }
}

// An alt text that stands in for a picture reads as a browser shows it: in
// a box of its own, parted by a blank from text or another alt text that
// touches it, and never doubling a blank already there. A picture refused
// for leaving the base folder stands in the same way.
TEST_F(RealPagesTest, AltTextsStandApart) {
  struct Case {
    const char* body;
    const char* shown;  // the item's text, blanks as stored
  } const cases[] = {
      {"<p><img src=\"a.svg\" alt=\"one\"><img src=\"missing.png\" alt=\"two\"></p>", "one two"},
      {"<p>x<img src=\"a.svg\" alt=\"pic\">y</p>", "x pic y"},
      {"<p>x <img src=\"a.svg\" alt=\"pic\"> y</p>", "x pic y"},
      {"<p><b>x</b><img src=\"a.svg\" alt=\"pic\"><i><u>y</u></i></p>", "x pic y"},
      {"<p><span>x<img src=\"a.svg\" alt=\"pic\"></span>y</p>", "x pic y"},
      {"<p>x&nbsp;<img src=\"a.svg\" alt=\"pic\">.</p>", "x pic ."},
      {"<p><img src=\"a.svg\" alt=\"pic\"></p><p>next</p>", "pic next"},
      {"<p>x<img src=\"../up.png\" alt=\"up\">y</p>", "x up y"},
      {"<p><img src=\"../../etc/passwd\" alt=\"up\"> z</p>", "up z"},
      {"<p>x<img src=\"sub/../../up.png\" alt=\"up\"><img src=\"..\\up.png\" alt=\"two\"></p>", "x up two"},
      // A link to a place in the page whose only content is the picture.
      {"<p>A <a href=\"#c1\"><img src=\"../up.png\" alt=\"1\"></a> B</p>", "A 1 B"},
  };
  // The page sits one folder down, so "../up.png" names a file that is there.
  writeFile("up.png", "\x89PNG\r\n\x1a\nnot read");
  std::filesystem::create_directories(dataDir() + "/site");
  writeFile("site/a.svg", "<svg xmlns='http://www.w3.org/2000/svg' width='4' height='4'/>");
  for (const Case& k : cases) {
    SCOPED_TRACE(k.body);
    uint16_t status = 1;
    const uint32_t id =
        importFile(std::string("<html><body>") + k.body + "</body></html>", &status, "site/page.htm");
    EXPECT_EQ(status, NOERROR);
    std::string raw = testsupport::ItemTextUtf8(splitRecords(reloadBody(id)));
    while (!raw.empty() && raw.back() == ' ') raw.pop_back();
    EXPECT_EQ(raw, k.shown);
  }
}

// A root-relative picture address names a picture on the page's server,
// not a file of this machine: it is kept as written, as a picture loaded
// from that address, and goes out again as it came in, as a valid
// attribute on every trip (its "&" escaped, as a stored picture's own
// address writes it the first time), with its alternate text.
TEST_F(RealPagesTest, ServerAddressedPicturesAreKept) {
  for (const char* src : {"/db.nsf/pic.gif?OpenImageResource", "/db.nsf/0/c60ff47be248bb3691ba2a5c8a2276b0/Body/"
                                                                "0.52?OpenElement&FieldElemFormat=gif",
                          "/images/logo.png", "http://example.org/p?a=1&b=%22&amp;c"}) {
    SCOPED_TRACE(src);
    const std::string address = std::regex_replace(src, std::regex("&"), "&amp;");
    std::string html = std::string("<html><body><p>x<a href=\"/db.nsf/f/$FILE/a.txt\"><img src=\"") + address +
                       "\" alt=\"pic\"></a></p></body></html>";
    for (int trip = 0; trip < 3; ++trip) {
      const uint32_t id = importFile(html);
      EXPECT_EQ(text(id), "x");
      // The address reads back as it was written: stored plain.
      bool stored = false;
      for (const Bytes& rec : splitRecords(reloadBody(id)))
        stored = stored || (rec[0] == (SIG_CD_STORAGELINK & 0xff) &&
                            std::string(rec.begin(), rec.end()).find(src) != std::string::npos);
      EXPECT_TRUE(stored) << trip;
      html = exportHtml(id);
      EXPECT_NE(html.find(std::string("<img src=\"") + address + "\""), std::string::npos) << html;
      EXPECT_EQ(testsupport::Html401ValidatorMessages(html), "") << html;
      // Its alternate text travels with it, for a reader whose picture does not load.
      EXPECT_NE(html.find("alt=\"pic\""), std::string::npos) << trip << html;
    }
  }
}

// A link that ends a list item leaves the list open for the items after it:
// the list closes once, after its last item, and the page stays valid.
TEST_F(RealPagesTest, ALinkEndingAListItemKeepsTheListOpen) {
  for (const char* list : {"ul", "ol"}) {
    SCOPED_TRACE(list);
    const std::string tag = list;
    const uint32_t id = importFile("<html><body><" + tag + "><li><a href=\"http://x.org/\">A</a></li><li>x <a href=\"http://y.org/\">B</a></li><li>C</li></" + tag + "><p>after</p></body></html>");
    const std::string html = exportHtml(id);
    EXPECT_EQ(testsupport::Html401ValidatorMessages(html), "") << html;
    const size_t open = html.find("<" + tag), close = html.find("</" + tag + ">");
    ASSERT_NE(close, std::string::npos) << html;
    EXPECT_EQ(html.find("<" + tag, open + 1), std::string::npos) << html;  // one list
    EXPECT_LT(html.find(">C<"), close) << html;
    EXPECT_GT(html.find("after"), close) << html;
  }
}

// Table shapes of generated documentation: a column group before the row
// groups, and a cell that spans a dozen rows down its column.
TEST_F(RealPagesTest, TablesKeepTheirRows) {
  struct Case {
    const char* page;
    int rows;
    const char* firstColumn;  // each row's first cell, joined
  } const cases[] = {
      {"<table><colgroup><col><col></colgroup><thead><tr><th>h1</th><th>h2</th></tr></thead>"
       "<tbody><tr><td>a</td><td>b</td></tr><tr><td>c</td><td>d</td></tr></tbody></table>",
       3, "h1 a c"},
      {"<table><colgroup><col></colgroup><tbody><tr><td>a</td></tr><tr><td>b</td></tr></tbody></table>", 2, "a b"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.page);
    const uint32_t id = importFile(k.page);
    reloadBody(id);
    connect(id);
    EXPECT_EQ(chunk("Table 1")->GetCount("Row"), k.rows);
    std::string column;
    for (int r = 1; r <= k.rows; ++r) {
      char content[256] = {};
      chunk(("Table 1; Row " + std::to_string(r) + "; Column 1").c_str())
          ->GetText(nullptr, content, sizeof content, 0, nullptr);
      column += std::string(r > 1 ? " " : "").append(std::string(content));
    }
    EXPECT_EQ(column, k.firstColumn);
  }
}

// A table exported and read back: a block that opens a cell takes the
// cell's place, leaving no empty paragraph behind it in the cell, and the
// table is followed by its one closing paragraph, not by a second.
TEST_F(RealPagesTest, TablesAddNoEmptyParagraphs) {
  const uint32_t id = importFile(
      "<html><body>Start<table border='1'><tr valign='top'><td width='287' style=\"border: 1px solid #000000; \">"
      "<div class=\"pabid3\">a1</div></td><td width='287'><p style=\"margin-left: 0.5in\">b1</p></td></tr>"
      "</table><div class=\"pabid1\"></div></body></html>");
  const std::vector<Bytes> records = splitRecords(reloadBody(id));
  int afterEnd = -1, cellParagraphs = 0;
  bool inTable = false;
  for (const Bytes& r : records) {
    const uint16_t sig = static_cast<uint16_t>(r[0] | (r[0] >= 0x80 && r[1] == 0xFF ? 0xFF00 : 0));
    if (sig == SIG_CD_TABLEBEGIN) inTable = true;
    if (sig == SIG_CD_TABLEEND) {
      inTable = false;
      afterEnd = 0;
    }
    if (r[0] == static_cast<uint8_t>(SIG_CD_PABREFERENCE) && r.size() == 4) {
      if (inTable) ++cellParagraphs;
      else if (afterEnd >= 0) ++afterEnd;
    }
  }
  EXPECT_EQ(cellParagraphs, 2) << testsupport::DumpRecords(records);  // one per cell
  EXPECT_EQ(afterEnd, 1) << testsupport::DumpRecords(records);
  const std::string html = exportHtml(id);
  EXPECT_EQ(html.find("<div class=\"pabid1\"></div></td>"), std::string::npos) << html;
}

// A cell's width in pixels survives trips out and back in, whatever its
// border: the export rounds to the nearest pixel, the import to the
// nearest twip, and the border the export takes off goes back in.
TEST_F(RealPagesTest, CellWidthsSurviveTrips) {
  for (const int border : {0, 1, 3}) {
    for (const int width : {100, 284, 287, 333}) {
      SCOPED_TRACE(std::to_string(width) + "px, border " + std::to_string(border));
      const std::string cellWidth = "width='" + std::to_string(width) + "'";
      std::string html = "<html><body><table border='" + std::to_string(border) + "'><tr><td " + cellWidth +
                         ">a</td><td " + cellWidth + ">b</td></tr></table></body></html>";
      for (int trip = 0; trip < 3; ++trip) {
        html = exportHtml(importFile(html));
        EXPECT_NE(html.find("<td " + cellWidth), std::string::npos) << html;
      }
    }
  }
}

// A positioned block's text stays in the layer it becomes, whether the
// text stands in the block itself or in a block inside it; what follows
// the block comes after the layer.
TEST_F(RealPagesTest, LayerTextStaysInItsLayer) {
  const char* const layer = "<div style=\"position: absolute; top: 10px; left: 20px; width: 250px; height: 150px; \">";
  for (const std::string inner : {"inside", "<div class=\"x\">inside</div>", "<p>inside</p>", "in<b>side</b>"}) {
    SCOPED_TRACE(inner);
    const uint32_t id = importFile(std::string("<html><body>Start") + layer + inner + "</div>after</body></html>");
    const std::string html = exportHtml(id);
    const size_t open = html.find("position: absolute");
    const size_t text = html.find("inside") != std::string::npos ? html.find("inside") : html.find("side");
    const size_t after = html.find("after");
    ASSERT_NE(open, std::string::npos) << html;
    ASSERT_NE(after, std::string::npos) << html;
    // Between the layer's opening and the text, no block closes the layer.
    const std::string between = html.substr(open, text - open);
    EXPECT_EQ(between.find("</div></div>"), std::string::npos) << html;
    EXPECT_EQ(between.find("<br>"), std::string::npos) << html;
    EXPECT_LT(text, after);
    const std::vector<Bytes> records = splitRecords(reloadBody(id));
    bool inLayer = false, textInLayer = false;
    for (const Bytes& r : records) {
      if (r[0] == static_cast<uint8_t>(SIG_CD_BEGIN) && r.size() >= 6 && r[4] == 0x6C) inLayer = true;
      if (r[0] == static_cast<uint8_t>(SIG_CD_END) && r.size() >= 6 && r[4] == 0x6C) inLayer = false;
      const std::string bytes(r.begin(), r.end());
      if (inLayer && bytes.find("side") != std::string::npos) textInLayer = true;
      if (inLayer) {
        EXPECT_EQ(bytes.find("after"), std::string::npos);
      }
    }
    EXPECT_TRUE(textInLayer) << testsupport::DumpRecords(records);
  }
}

// An item that holds no records at all takes an import (or any append)
// like an item holding an empty line: the content is written, not dropped
// with a success answer.
TEST_F(RealPagesTest, AppendsToAnItemWithoutRecords) {
  const std::string page = writeFile("hello.htm", "<p>hello <b>world</b></p>");
  const std::vector<std::pair<const char*, std::function<uint16_t(QuelmRTChunk*)>>> appends = {
      {"html text", [](QuelmRTChunk* c) { return c->AppendHTML("IN", "<p>hello <b>world</b></p>", ""); }},
      {"html file", [&](QuelmRTChunk* c) { return c->AppendHTML("FILE", page.c_str(), ""); }},
      {"text", [](QuelmRTChunk* c) { return c->AppendText("hello world", 11, nullptr); }},
  };
  for (const auto& [name, append] : appends) {
    SCOPED_TRACE(name);
    const uint32_t id = storeItem({});
    connect(id);
    EXPECT_EQ(append(chunk("Everything")), NOERROR);
    EXPECT_EQ(text(id), "hello world");
    // And a second append goes behind the first.
    connect(id);
    EXPECT_EQ(chunk("Everything")->AppendText(" again", 6, nullptr), NOERROR);
    EXPECT_EQ(text(id), "hello world again");
  }
}

// A link's text styling ends with the link: the line breaks and empty
// paragraphs after it are written in the plain font, not underlined.
TEST_F(RealPagesTest, LinkStylingEndsWithTheLink) {
  const std::string link =
      "Start<a href=\"https://example.org/a\"><span style=\"color: rgb(0,0,255); text-decoration: underline; \">"
      "Site</span></a>";
  for (const std::string after : {"<br><br>", "<div class=\"pabid1\"><br></div><div class=\"pabid2\"></div>",
                                  "<br>plain"}) {
    SCOPED_TRACE(after);
    const std::string html = exportHtml(importFile("<html><body>" + link + after + "</body></html>"));
    const size_t end = html.find("</a>");
    ASSERT_NE(end, std::string::npos) << html;
    EXPECT_EQ(html.find("underline", end), std::string::npos) << html;
    EXPECT_EQ(html.find("rgb(", end), std::string::npos) << html;
  }
}

// A pop-up goes out as an anchor whose title is its text and whose click
// does nothing; read back, it is a pop-up again with its text, around the
// anchor's own text. An anchor with a title but no such click stays text.
TEST_F(RealPagesTest, PopupsComeBackAsPopups) {
  struct Case {
    const char* anchor;
    bool popup;
  } const cases[] = {
      {"<a onclick=\"return false;\" title=\"pop \u20ac text\" style=\"background: #ffffc2\">Hover</a>", true},
      {"<a onclick=\"return false\" title=\"pop \u20ac text\"><b>Hover</b></a>", true},
      {"<a title=\"pop \u20ac text\">Hover</a>", false},
      {"<a onclick=\"go()\" title=\"pop \u20ac text\">Hover</a>", false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.anchor);
    const uint32_t id = importFile(std::string("<html><head><meta charset=\"utf-8\"></head><body><p>Start ") +
                                   k.anchor + " after</p></body></html>");
    EXPECT_EQ(text(id), "Start Hover after");
    const std::string html = exportHtml(id);
    EXPECT_EQ(html.find("title=\"pop &euro; text\"") != std::string::npos ||
                  html.find("title=\"pop \u20ac text\"") != std::string::npos,
              k.popup)
        << html;
  }
}

// A cell spanning a dozen rows keeps its column to itself all the way
// down, whatever stands between the rows (comments, white space) and
// however the rows are grouped: the other cells stay in their columns.
TEST_F(RealPagesTest, LongRowSpansKeepTheirColumn) {
  const auto table = [](const char* between, const char* head, const char* groupEvery) {
    std::string h = std::string("<table>") + head + "<tbody><tr><td rowspan=\"12\">S</td><td>a0</td><td>b0</td></tr>";
    for (int r = 1; r < 12; ++r) {
      if (*groupEvery && r % 4 == 0) h += groupEvery;
      h += std::string(between) + "<tr><td>a" + std::to_string(r) + "</td><td>b" + std::to_string(r) + "</td></tr>";
    }
    return h + "</tbody></table>";
  };
  const std::string cases[] = {
      table("", "", ""),
      table("<!-- row -->", "", ""),
      table("\n  <!-- generated -->\n  ", "", ""),
      table("<!-- row -->", "<thead><tr><th>h1</th><th>h2</th><th>h3</th></tr></thead>", ""),
      table("", "<colgroup><col><col><col></colgroup>", "<!-- group -->"),
  };
  for (const std::string& page : cases) {
    SCOPED_TRACE(page);
    const uint32_t id = importFile("<html><body>" + page + "</body></html>");
    reloadBody(id);
    connect(id);
    const int rows = chunk("Table 1")->GetCount("Row");
    const int first = rows - 12 + 1;  // after a header row, if any
    ASSERT_GE(first, 1);
    EXPECT_EQ(chunk("Table 1")->GetCount("Column"), 3);
    for (int r = 0; r < 12; ++r) {
      for (int column : {2, 3}) {
        char content[64] = {};
        chunk(("Table 1; Row " + std::to_string(first + r) + "; Column " + std::to_string(column)).c_str())
            ->GetText(nullptr, content, sizeof content, 0, nullptr);
        EXPECT_EQ(std::string(content), std::string(column == 2 ? "a" : "b") + std::to_string(r));
      }
    }
  }
}

// The item's text is the text a browser shows, blanks where it shows them.
TEST_F(RealPagesTest, BlanksAroundNestedInlineElements) {
  struct Case {
    const char* body;
    const char* shown;
  } const cases[] = {
      {"<p><span>x<i>b</i>y</span> <b>c</b></p>", "xby c"},
      {"<p>a <span>x<i>b</i></span>\n<code>c</code></p>", "a xb c"},
      {"<p>of a <span>\"<span>dummy</span>\"</span></p>", "of a \"dummy\""},
      {"<p><b>bold</b><i> italic</i> <u>u</u></p>", "bold italic u"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.body);
    EXPECT_EQ(text(importFile(k.body)), k.shown);
  }
}

// A paragraph that opens a list item starts no item of its own.
TEST_F(RealPagesTest, ParagraphsInListItems) {
  const uint32_t id = importFile("<ol><li><p>first</p></li><li><p>second</p></li></ol><p>after</p>");
  EXPECT_EQ(text(id), "first second after");
  const std::string html = exportHtml(id);
  EXPECT_EQ(html.find("<ol") != std::string::npos ? 1 : 0, 1) << html;
  // No empty line before the list, and two items, no empty one before or
  // between them.
  EXPECT_EQ(html.find("<br>"), std::string::npos) << html;
  size_t items = 0;
  for (size_t at = html.find("<li"); at != std::string::npos; at = html.find("<li", at + 1)) ++items;
  EXPECT_EQ(items, 2u) << html;
}

// A root-relative or absolute address is kept as written: a second trip
// through the file road gives the same link again.
TEST_F(RealPagesTest, LinkAddressesKeptAsWritten) {
  for (const char* href : {"/db.nsf/view?OpenView", "https://example.org/a?b=1", "//host.example/x"}) {
    SCOPED_TRACE(href);
    std::string html = std::string("<p><a href=\"") + href + "\">Home</a></p>";
    for (int trip = 0; trip < 2; ++trip) {
      html = exportHtml(importFile(html));
      EXPECT_NE(html.find(std::string("href=\"") + href + "\""), std::string::npos) << html;
    }
  }
}

// A character set named in the page's head, in either form of meta,
// decodes the page.
TEST_F(RealPagesTest, DeclaredCharacterSets) {
  struct Case {
    const char* set;
    std::string bytes;  // a word in the set
    const char* shown;
  } const cases[] = {
      {"koi8-r", "\xf0\xd2\xc9\xd7\xc5\xd4", "Привет"},
      {"windows-1251", "\xcf\xf0\xe8\xe2\xe5\xf2", "Привет"},
      {"windows-1250", "\xa3\xf3\x64\x9f", "Łódź"},
      {"iso-8859-2", "\xbf\xf3\xb3\xe6", "żółć"},
      {"iso-8859-5", "\xbc\xd8\xe0", "Мир"},
      {"iso-8859-7", "\xca\xe1\xeb\xde", "Καλή"},
      {"shift_jis", "\x93\xfa\x96\x7b", "日本"},
      {"euc-jp", "\xc6\xfc\xcb\xdc", "日本"},
      {"iso-2022-jp", "\x1b\x24\x42\x46\x7c\x4b\x5c\x1b\x28\x42", "日本"},
      {"euc-kr", "\xc7\xd1\xb1\xb9", "한국"},
      {"gb2312", "\xd6\xd0\xce\xc4", "中文"},
      {"big5", "\xa4\xa4\xa4\xe5", "中文"},
      {"tis-620", "\xe4\xb7\xc2", "ไทย"},
      {"windows-1258", "\xd0\xe0", "Đà"},
      {"utf-8", "\xe2\x82\xac", "€"},
      {"iso-8859-1", "\xe9", "é"},
  };
  for (const Case& k : cases) {
    for (const bool equiv : {true, false}) {
      SCOPED_TRACE(std::string(k.set) + (equiv ? " http-equiv" : " charset"));
      const std::string meta = equiv ? std::string("<meta http-equiv=\"Content-Type\" content=\"text/html; charset=") +
                                           k.set + "\">"
                                     : std::string("<meta charset=\"") + k.set + "\">";
      const uint32_t id = importFile("<html><head>" + meta + "<title>t</title></head><body><p>" + k.bytes +
                                     " 1</p></body></html>");
      EXPECT_EQ(text(id), std::string(k.shown) + " 1");
    }
  }
}

// Inline elements closed out of order read as a browser shows them: the
// end tag of an outer element closes the inner ones too, and the inner
// ones go on after it (runs as text/b i: bold and italic).
TEST_F(RealPagesTest, MisnestedInlineElements) {
  struct Case {
    const char* body;
    const char* runs;
  } const cases[] = {
      {"<p><b>bold <i>both</b> italic-only</i></p>", "bold /b|both/bi| /|italic-only/i"},
      {"<p><i>x<b>y</i>z</b>w</p>", "x/i|y/bi|z/b|w/"},
      {"<p><b>1<i>2<u>3</b>4</u>5</i>6</p>", "1/b|2/bi|3/biu|4/iu|5/i|6/"},
      {"<p><font color=\"red\">r<b>s</font>t</b></p>", "r/|s/b|t/b"},
      {"<p><b>a<i>b</p><p>c</b>d</i></p>", "a/b|b/bi|c/bi|d/i"},
      // Closed in order, and the same element nested: as before.
      {"<p><b>1<i>2<b>3</b>4</i>5</b>6</p>", "1/b|2/bi|3/bi|4/bi|5/b|6/"},
      {"<p><b>1<span>2</b>3</span></p>", "1/b|2/b|3/"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.body);
    const uint32_t id = importFile(k.body);
    std::string runs;
    for (const Bytes& r : splitRecords(reloadBody(id))) {
      if (r.size() <= 8 || testsupport::get16(r.data()) != SIG_CD_TEXT) continue;
      const std::string t(r.begin() + 8, r.begin() + testsupport::get16(r.data() + 2));
      if (t.empty() || t[0] == '\0') continue;
      const uint8_t attrib = r[5];
      runs += std::string(runs.empty() ? "" : "|") + t + "/" + ((attrib & 1) ? "b" : "") + ((attrib & 2) ? "i" : "") +
              ((attrib & 4) ? "u" : "");
    }
    EXPECT_EQ(runs, k.runs);
  }
}

// The options of a select read apart, each on a line of its own.
TEST_F(RealPagesTest, SelectOptionsStandApart) {
  const uint32_t id = importFile(
      "<form><select name=\"s\"><option>Search Documentation</option><option selected>Search Changelog</option>"
      "<optgroup label=\"g\"><option>Search €uro</option></optgroup></select></form><p>after</p>");
  EXPECT_EQ(text(id), "Search Documentation Search Changelog Search €uro after");
}

// A paragraph that follows a table ends before the text after it.
TEST_F(RealPagesTest, ParagraphAfterTableEnds) {
  struct Case {
    const char* body;
    const char* shown;
  } const cases[] = {
      {"<table><tr><td>x</td></tr></table><p>A</p>tail", "x A tail"},
      {"<table><tr><td>x</td></tr></table><p>A</p><b>bold</b> tail<p>B</p>", "x A bold tail B"},
      {"<div><table><tr><td>x</td></tr></table><p>Footnotes</p>[1] note</div>", "x Footnotes [1] note"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.body);
    EXPECT_EQ(text(importFile(k.body)), k.shown);
  }
}

// Character references as a browser reads them: the names of HTML beyond
// HTML 4 (one or two characters, outside the host set as well), legacy
// names without their ';' and before other text, numeric references 128-159
// as windows-1252; in an attribute a legacy name before '=' or a letter is
// text. Judged on the stored item, read back in UTF-8.
TEST_F(RealPagesTest, CharacterReferences) {
  struct Case {
    const char* body;
    const char* shown;
  } const cases[] = {
      {"&lsqb;x&rsqb; &lbrace;y&rbrace; &excl;z", "[x] {y} !z"},
      {"&sup1. &frac12 &notit; &copy2026", "\u00b9. \u00bd \u00acit; \u00a92026"},
      {"&#151; &#150; &#128;100 &#x93;q&#x94; &#153;", "\u2014 \u2013 \u20ac100 \u201cq\u201d \u2122"},
      {"&NotEqualTilde; &fjlig; &bne;", "\u2242\u0338 fj =\u20e5"},
      {"&rarrw; &Cfr; &#x1F600; &#26085;&#26412;", "\u219d \u212d \U0001F600 \u65e5\u672c"},
      {"&lsqb &unknown; &amp;lsqb;", "&lsqb &unknown; &lsqb;"},
      {"<img src=\"missing.png\" alt=\"&lsqb;A&rsqb; &notx a&copy=b &sup1.\">", "[A] &notx a&copy=b \u00b9."},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.body);
    const uint32_t id = importFile(std::string("<html><head><meta charset=\"utf-8\"></head><body><p>") + k.body +
                                   "</p></body></html>");
    EXPECT_EQ(text(id), k.shown);
  }
}

// The left margin (twips, as stored) of the paragraph each word of the
// item stands in, read from the reloaded records.
std::map<std::string, int> wordMargins(const std::vector<Bytes>& records) {
  std::map<int, int> margins;  // definition id -> left margin
  std::map<std::string, int> words;
  int current = -1;
  for (const Bytes& r : records) {
    if (r.size() < 4) continue;
    const uint16_t sig = testsupport::get16(r.data());
    if (sig == SIG_CD_PABDEFINITION && r.size() >= 16) {
      margins[testsupport::get16(r.data() + 4)] = testsupport::get16(r.data() + 14);
    } else if ((sig & 0xFF) == SIG_CD_PABREFERENCE && r.size() == 4) {
      current = testsupport::get16(r.data() + 2);
    } else if (sig == SIG_CD_TEXT && r.size() > 8) {
      std::string word;
      for (size_t i = 8; i <= r.size(); ++i) {
        if (i < r.size() && std::isalnum(r[i])) {
          word += static_cast<char>(r[i]);
        } else if (!word.empty()) {
          // Before any reference the item's default definition, one inch in.
          words[word] = margins.count(current) ? margins[current] : 1440;
          word.clear();
        }
      }
    }
  }
  return words;
}

// A description stands 40px (600 twips) in from its term, as browsers show
// it, in and out of table cells, a block that makes up the description
// too; what follows the list is back at the term's margin.
TEST_F(RealPagesTest, DescriptionsStandInFromTheirTerms) {
  struct Case {
    const char* body;
    std::vector<std::pair<const char*, int>> indents;  // word, twips in from "Term"
  } const cases[] = {
      {"<dl><dt>Term</dt><dd>Desc <b>bold</b></dd><dt>Next</dt><dd>More</dd></dl><p>after</p>",
       {{"Desc", 600}, {"bold", 600}, {"Next", 0}, {"More", 600}, {"after", 0}}},
      {"<table><tr><td><dl><dt>Term</dt><dd>Desc</dd></dl>tail</td><td>x</td></tr></table>",
       {{"Desc", 600}, {"tail", 0}}},
      {"<dl><dt>Term</dt><dd><p>Para</p></dd></dl>tail", {{"Para", 600}, {"tail", 0}}},
      {"<dl><dt>Term</dt><dd>Outer<dl><dt>Inner</dt><dd>Deep</dd></dl></dd></dl>",
       {{"Outer", 600}, {"Deep", 1200}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.body);
    // The lead paragraph takes the first definition id, which the import
    // also returns to after a block.
    const std::vector<Bytes> records =
        splitRecords(reloadBody(importFile(std::string("<p>Lead</p>") + k.body)));
    const std::map<std::string, int> margins = wordMargins(records);
    ASSERT_TRUE(margins.count("Term")) << testsupport::DumpRecords(records);
    for (const auto& [word, indent] : k.indents) {
      ASSERT_TRUE(margins.count(word)) << word;
      EXPECT_EQ(margins.at(word) - margins.at("Term"), indent) << word << "\n" << testsupport::DumpRecords(records);
    }
  }
}

// A row whose only cell holds nothing but blanks separates the rows around
// it (pages size it down through their style sheets): it stays a row, its
// cell empty, and adds no blank line. A blank cell beside others keeps its
// text.
TEST_F(RealPagesTest, SeparatorRowsAddNoBlankLine) {
  struct Case {
    const char* row;
    const char* shown;  // the item's text, read back in UTF-8
  } const cases[] = {
      {"<tr class=\"separator:a\"><td class=\"memSeparator\" colspan=\"2\">&#160;</td></tr>", "using Members a b"},
      {"<tr><td colspan=\"2\"> &nbsp; &#xA0;\n</td></tr>", "using Members a b"},
      {"<tr><td colspan=\"2\">sep</td></tr>", "using Members sep a b"},
      {"<tr><td>&#160;</td><td>x</td></tr>", "using Members \u00a0 x a b"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.row);
    const uint32_t id = importFile(
        std::string("<table><tr><td align=\"right\">using&#160;</td><td><a href=\"#m\">Members</a></td></tr>") +
        k.row + "<tr><td>a</td><td>b</td></tr></table>");
    EXPECT_EQ(text(id), k.shown);
    reloadBody(id);
    connect(id);
    EXPECT_EQ(chunk("Table 1")->GetCount("Row"), 3);
  }
}

}  // namespace
}  // namespace importtest

namespace importtest {
namespace {

// Documents the chunk methods build go out as HTML, back in through the
// import into an empty item, and out again: the second and third exports
// are the same apart from paragraph ids, and the first trip keeps the text.
// Each trip goes through the file road, whose base folder would otherwise
// be put in front of a root-relative address.
class RoundTripTest : public RealPagesTest {
 protected:
  static std::string withoutIds(std::string html) {
    static const std::regex ids("pabid[0-9]+");
    return std::regex_replace(html, ids, "pabid");
  }
  void expectShownAndSettled(const char* page, const char* shown);
  void expectContentLooks(const std::string& href, const char* options = "");
};

TEST_F(RoundTripTest, ExportsSettle) {
  std::vector<std::pair<const char*, std::function<uint16_t(QuelmRTChunk*)>>> documents = {
      {"text", [](QuelmRTChunk* c) { return c->AppendText("plain words", 11, "+BOLD"); }},
      {"paragraphs",
       [this](QuelmRTChunk* c) {
         c->AppendText(" one", 4, nullptr);
         chunk("Everything")->AppendParagraph("LeftMargin=2", nullptr, nullptr, 0);
         return chunk("Everything")->AppendText("two", 3, nullptr);
       }},
      {"link",
       [](QuelmRTChunk* c) {
         return c->AppendLink("Site", 4, "https://example.org/a", nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr, 0);
       }},
      {"root-relative link",
       [](QuelmRTChunk* c) {
         return c->AppendLink("Home", 4, "http:/db.nsf/view?OpenView", nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr, 0);
       }},
      {"url graphic",
       [](QuelmRTChunk* c) { return c->AppendGraphic("URL", "http://example.org/p.gif", "ImageWidth=10"); }},
      {"server graphic",
       [](QuelmRTChunk* c) { return c->AppendGraphic("URL", "/db.nsf/p.gif?OpenImageResource", "ImageWidth=10"); }},
      {"button", [](QuelmRTChunk* c) { return c->AppendHotspot("BUTTON LOTUSSCRIPT", "Print 1", 7, nullptr, "Go", 2); }},
      {"bullets", [](QuelmRTChunk* c) { return c->AppendParagraph("List=Bullet", nullptr, nullptr, 0); }},
      {"pop-up", [](QuelmRTChunk* c) { return c->AppendHotspot("POPUP TEXT", "pop text", 8, nullptr, "Hover", 5); }},
      {"layer",
       [](QuelmRTChunk* c) {
         return c->AppendLayer(nullptr, nullptr, nullptr, nullptr, 1, "Text='in the layer'", nullptr, nullptr, 0);
       }},
  };
  const char* const cells[2] = {"Width=50% Text='left'", "Text='right'"};
  documents.emplace_back("table", [&](QuelmRTChunk* c) { return c->AppendTable(2, 2, 0, nullptr, cells); });
  const std::string attachment = writeFile("notes.txt", "attached words");
  documents.emplace_back("attachment", [&](QuelmRTChunk* c) {
    return c->AppendFileAttachment(attachment.c_str(), nullptr, 0, nullptr);
  });
  for (const auto& [name, build] : documents) {
    SCOPED_TRACE(name);
    const uint32_t source = storeItem({testsupport::textRecord("Start")});
    connect(source);
    ASSERT_EQ(build(chunk("Everything")), NOERROR);
    reloadBody(source);
    const std::string sourceText = text(source);
    const std::string first = exportHtml(source);
    const uint32_t once = importFile(first);
    EXPECT_EQ(text(once), sourceText) << first;
    const std::string second = exportHtml(once);
    const std::string third = exportHtml(importFile(second));
    EXPECT_EQ(withoutIds(third), withoutIds(second)) << first;
  }
}

// Small shapes that came in as HTML go out, in again and out again: the
// second and third exports are the same apart from paragraph ids, and the
// first keeps the page's text.
// The body's colour as its tag gives it and as its style rule gives it,
// when the two differ (empty when they agree or the page has no rule).
std::string bodyColours(const std::string& html) {
  static const std::regex tag("<body text='#([0-9a-f]{6})'"), rule("body \\{[^}]*color: rgb\\(([0-9]+),([0-9]+),([0-9]+)\\)");
  std::smatch t, r;
  if (!std::regex_search(html, t, tag) || !std::regex_search(html, r, rule)) return "";
  char hex[8];
  std::snprintf(hex, sizeof hex, "%02x%02x%02x", std::stoi(r[1]), std::stoi(r[2]), std::stoi(r[3]));
  return t[1] == hex ? "" : "tag " + t[1].str() + ", rule " + hex;
}

TEST_F(RoundTripTest, ImportedShapesSettle) {
  const char* const pages[] = {
      // The export ends the line before a list with a break: the list
      // needs no second one.
      "<p>x</p><ul><li>one</li><li>two</li></ul><p>y</p>",
      "<div>before</div><ol><li>first</li><li>second</li></ol><div>after</div>",
      "<p>a<br></p><ul><li>one</li></ul>",
      // A nested list's padding and margin add up to its indent.
      "<ul><li>one<ul><li>inner</li></ul></li><li>two</li></ul><p>end</p>",
      // The export wraps a table in a div: the block after that div takes
      // the line after the table, no empty paragraph comes between.
      "<div>before</div><table border=1><tr><td>cell</td></tr></table><div>after</div>",
      // A table that opens the body stands in the first paragraph.
      "<table><tr><td>x</td></tr></table><p>A</p>tail",
      "<p>x</p><table><tr><td>c</td></tr></table>",
      "<div><table><tr><td>x</td></tr></table><p>Footnotes</p>[1] note</div>",
      "<table><tr><td>a<table><tr><td>in</td></tr></table></td><td>b</td></tr></table><h2>after</h2>",
      "<table><tr><td><ul><li>one</li></ul></td></tr></table><ol><li>x</li></ol>",
      // An item after a nested list stands at its own list's indent, also
      // when, read back, it names its type.
      "<ol><li>one<ol><li>in</li></ol></li><li>two</li><li>three<ol><li>in</li></ol></li></ol><p>end</p>",
      "<p>x</p><ol><li>one<p>p</p><ol type=\"A\"><li>x</li><li>y</li></ol><p>after</p><p>more</p></li><li>two</li></ol>"
      "<p>end</p>",
      // A table that ends an item goes out before the next list part: that
      // list takes the line after the table, as a paragraph would.
      "<p>x</p><ol><li>a \xE5\xA3\xB2<table><tr><td>c \xE2\x82\xAC</td></tr></table><p>d</p></li></ol><p>end</p>",
      // A block or list item after a styled run starts in the plain font:
      // the run's size stays with its text.
      "<p>x</p><div><span style=\"font-size: 12pt\"><b>Nav</b></span></div><div><br></div><ul><li>one</li></ul>",
      "<p>x</p><h3>Navigation</h3><ul><li><a href=\"a.html\">index</a> |</li><li>two</li></ul><p>after</p>",
      // A break that opens a div before text ends an empty line of its own.
      "<ul><li>a</li></ul><div><br><br><br>x</div>",
      "<p>y</p><div><br><br><br>x</div>",
      "<p>y</p><div><span style=\"color: red\"><br><br><br>z</span></div>",
      // A right margin in percent stays that margin.
      "<p style=\"margin-right: 10%\">x</p><p style=\"margin-right: 35%\">y</p>",
      // A table of full width in a cell takes the cell's room, also when
      // a block holds it: the block's definition ends at the cell's right
      // edge, so tables nested in cells keep their widths trip after trip.
      "<table cellpadding=\"4\" width=\"100%\"><tr><td><table cellpadding=\"2\" width=\"100%\"><tr><td width=\"200\">side</td>"
      "<td><table cellpadding=\"1\" width=\"100%\"><tr><td><table cellpadding=\"1\" width=\"100%\"><tr><td>"
      "<table cellpadding=\"3\" cellspacing=\"1\" width=\"100%\"><tr><td><table width=\"100%\" cellpadding=\"2\" "
      "cellspacing=\"2\"><tr><td>a</td><td>b</td><td>c</td><td>d</td><td>e</td><td>f</td><td>g</td><td>h</td></tr>"
      "</table></td></tr></table></td></tr></table></td></tr></table></td></tr></table></td></tr></table>",
      // The cell's padding, which the export writes for the table's cell
      // spacing, is the cell's own room: the list and the block in it keep
      // their margins.
      "<table cellspacing=\"1\"><tr><td><ul><li>one</li><li>two</li></ul></td>"
      "<td><div style=\"margin-left: 0.5in\">x</div><p>y</p></td></tr></table>",
      // A merged cell is as wide as its region, whatever its first
      // paragraph's margins (a heading in it keeps the body's, a block
      // read back brings its own).
      "<table><tr><td colspan=\"2\"><h2>Types</h2></td></tr><tr><td>using</td><td><a href=\"#x\">type</a> = T</td></tr>"
      "<tr><td colspan=\"2\">&#160;</td></tr></table>",
      // A caption stands in front of its table, on every trip.
      "<p>x</p><table border=\"1\"><caption>Sales <b>bold</b></caption><tr><td>a</td></tr></table><p>after</p>",
      // A page's empty last paragraph goes out as an empty div and comes
      // back: a div followed by a script leaves one behind, and the empty
      // lines before it are not eaten one by one, trip after trip.
      "<div>x</div><script>var a = 1;</script>",
      "<div>x</div><div><br></div><div><br></div>",
      // A heading that opens a cell goes out as a block; read back, that
      // block takes the place of the cell's own paragraph at the cell's
      // edge and reads as that paragraph does, which the next trip brings
      // back when the export writes the cell's text bare.
      "<table width=\"100%\"><tr><td><h1>Title</h1></td></tr></table>",
      // A break that ends a cell shows no line: it goes also when the
      // export has put it in a span of the run before it.
      "<table><tr><td nowrap><font class=\"item\"><a href=\"a.html\" target=\"classFrame\">Resource</a>\n<br>\n</font>"
      "</td></tr></table>",
      // A blank before a break ends its line, in a cell too, and does not
      // come back at the start of the next line.
      "<table><tr><td nowrap><font size=\"+1\">\nClasses</font>&nbsp;\n<font>\n<br>\n<a href=\"a.html\">Resource</a>"
      "</font></td></tr></table>",
      // Preformatted text that opens with a line of blanks: the blanks that
      // open the paragraph give the break after them their face.
      "<p>x</p><pre class=\"programlisting\">\n  \n  #include a\n  #include b\n</pre><p>y</p>",
  };
  // Most runs in a colour past the standard sixteen (blue as a CSS rgb()
  // reads): the body's own colour is that one, in its tag and its style.
  std::string blue;
  for (int i = 0; i < 60; ++i)
    blue += "<span style=\"color: rgb(0,0,255)\">w</span><span style=\"color: rgb(0,0,255); font-weight: bold\">v</span>";
  // A blank that opens a run after a link's end stays in that run, also
  // when the run holds nothing else. Here the page's colour turns from
  // black to the links' blue on the second trip, so the black runs " [x "
  // and " " go out plainly first and then each in a span that opens with
  // the blank, which the parse moves out in front of the span.
  std::string links;
  for (int i = 0; i < 52; ++i) links += "<a href=\"a.html\">w</a>";
  std::vector<std::string> all(std::begin(pages), std::end(pages));
  all.push_back("<p>" + blue + "</p><p>black</p>");
  all.push_back("<p>" + links + "</p><p>x<span>y</span>z <a href=\"b.html\">l</a> [x <a href=\"c.html\">m</a> " +
                "<a href=\"d.html\">n</a></p>");
  // A run that holds a line break stays one run: the same turn of the
  // page's colour writes "xya", the break and "b" in one span.
  all.push_back("<p>" + links + "<a href=\"a.html\">w</a><a href=\"a.html\">w</a><a href=\"a.html\">w</a></p>"
                "<p>x<span>y</span>a<br>b</p>");
  // Most runs in the page's own face, which is not the plain one: a list
  // item's empty line (its own, or the cell's that a list in a cell takes
  // over) takes the face of the item's text, so the item's style names no
  // other face for its link to take on the next trip.
  std::string verdana;
  for (int i = 0; i < 30; ++i) verdana += "<b>w</b>v ";
  const std::string twoLinks = "<ul><li><a href=\"a.html\">one</a></li><li><a href=\"b.html\">two</a></li></ul>";
  for (const std::string& list : {twoLinks, "<table><tr><td>" + twoLinks + "</td></tr></table>"})
    all.push_back("<style>body {font-family: Verdana}</style><p>" + verdana + "</p>" + list + "<p>end</p>");
  // In such a page the empty lines a table lays down, in its cells and
  // after it, take the face of the table's text: in the plain face the
  // line after a table that ends the page went out as an empty span, which
  // kept its div on the next trip, where an empty div goes.
  for (const char* tables : {"<table><tr><td>a</td></tr></table>",
                             "<table><tr><td><ul><li>x</li></ul></td><td><table><tr><td>a</td></tr></table></td></tr></table>"})
    all.push_back("<style>body {font-family: Verdana}</style><p>" + verdana + "</p>" + tables);
  for (const std::string& page : all) {
    SCOPED_TRACE(page);
    const uint32_t source = importFile(page);
    const std::string sourceText = text(source);
    const std::string first = exportHtml(source);
    EXPECT_EQ(text(importFile(first)), sourceText) << first;
    const std::string second = exportHtml(importFile(first));
    const std::string third = exportHtml(importFile(second));
    EXPECT_EQ(withoutIds(third), withoutIds(second)) << first << "\n---\n" << second;
    for (const std::string* html : {&first, &second, &third}) EXPECT_EQ(bodyColours(*html), "") << *html;
  }
}

// An item's last line break shows no line, also where it ends the runs
// that close the item: it goes on the first trip, as it goes where it
// stands in the item itself on the next.
TEST_F(RoundTripTest, ItemsLastBreakInItsRunsGoes) {
  const char* const pages[] = {
      "<p>x</p><ul><li><span style=\"font-family: monospace\">текст €:<br></span></li></ul><p>после</p>",
      "<p>x</p><ul><li><span style=\"color: red\">текст €:<br></span></li></ul><table><tr><td>код</td></tr></table>",
      "<p>x</p><ol><li>один</li><li><b><i>два 二:<br></i></b></li></ol><p>после</p>",
  };
  for (const char* page : pages) {
    SCOPED_TRACE(page);
    const std::string first = exportHtml(importFile(std::string("<meta charset=\"utf-8\">") + page));
    const size_t end = first.find("</ul>") != std::string::npos ? first.find("</ul>") : first.find("</ol>");
    ASSERT_NE(end, std::string::npos) << first;
    const size_t item = first.rfind("<li", end);
    EXPECT_EQ(first.substr(item, end - item).find("<br>"), std::string::npos) << first;
    const std::string second = exportHtml(importFile(first));
    EXPECT_EQ(withoutIds(exportHtml(importFile(second))), withoutIds(second));
  }
}

// A block longer than a paragraph holds is split into paragraphs: each has
// a definition of its own, the same, so that the blocks the export writes
// for them bring as many definitions back, and the trips settle.
TEST_F(RoundTripTest, PartsOfALongBlockSettle) {
  std::string lines;
  for (int i = 0; i < 700; ++i) lines += "строка-" + std::to_string(i) + "       | [] [] () [] € |\n";
  const std::string pages[] = {
      "<meta charset=\"utf-8\"><p>Таблица</p><table><tr><td>&nbsp;</td><td><pre class=\"example\">" + lines +
          "</pre></td></tr></table><p>после</p>",
  };
  for (const std::string& page : pages) {
    const std::string first = exportHtml(importFile(page));
    const std::string second = exportHtml(importFile(first));
    const std::string third = exportHtml(importFile(second));
    EXPECT_EQ(withoutIds(third), withoutIds(second));
    EXPECT_NE(third.find("-699"), std::string::npos);
  }
}

// A list right after a table (bare or in a div, as the export wraps it)
// takes the line after the table: no empty line comes between, and it goes
// out at the body's first level, also after a list in the table's last
// cell; one more trip settles and keeps the text.
TEST_F(RoundTripTest, ListAfterTableTakesTheLineAfterIt) {
  const struct {
    const char* body;
    const char* shown;  // the item's text, blanks collapsed
    const char* list;   // the list's start tag after the table, ids left out
  } cases[] = {
      {"<p>x</p><table><tr><td>c</td></tr></table><ul><li>\xE5\xA3\xB2</li></ul><p>end</p>", "x c \xE5\xA3\xB2 end",
       "<ul class=\"pabid\" style=\"padding-left: 0.25in; margin-left: 0.25in; \">"},
      {"<p>x</p><div><table border=\"1\"><tr><td>c</td></tr></table></div><ol><li>\xE2\x82\xAC</li><li>\xD0\x9F\xD1\x80\xD0\xB8</li></ol>"
       "<p>end</p>",
       "x c \xE2\x82\xAC \xD0\x9F\xD1\x80\xD0\xB8 end", "<ol class=\"pabid\" style=\"padding-left: 0.25in; margin-left: 0.25in; \">"},
      {"<table><tr><td><ul><li>one</li></ul></td></tr></table><ol><li>x \xF0\x9F\x98\x80</li></ol>", "one x \xF0\x9F\x98\x80",
       "<ol class=\"pabid\" style=\"padding-left: 0.25in; margin-left: 0.25in; \">"},
  };
  static const std::regex after("</table></div>(<[^>]*>)");
  for (const auto& k : cases) {
    SCOPED_TRACE(k.body);
    const uint32_t source = importFile(std::string("<html><body>") + k.body + "</body></html>");
    EXPECT_EQ(text(source), k.shown);
    const std::string first = exportHtml(source);
    const uint32_t again = importFile(first);
    EXPECT_EQ(text(again), k.shown);
    const std::string second = exportHtml(again);
    for (const std::string* html : {&first, &second}) {
      std::smatch list;
      const std::string plain = withoutIds(*html);
      ASSERT_TRUE(std::regex_search(plain, list, after)) << *html;
      EXPECT_EQ(list[1].str(), k.list) << *html;
    }
    EXPECT_EQ(withoutIds(exportHtml(importFile(second))), withoutIds(second));
  }
}

// The stored item's text as a reader meets it, one paragraph after the
// other, a centred paragraph in brackets: "before [Sales] a after".
std::string shownParagraphs(const std::vector<Bytes>& records) {
  std::map<uint16_t, uint16_t> justification;
  for (const Bytes& r : records)
    if (testsupport::recordSignature(r) == SIG_CD_PABDEFINITION && r.size() >= 8)
      justification[testsupport::recordWord(r, 4)] = testsupport::recordWord(r, 6);
  std::string out;
  const auto close = [&out](std::vector<Bytes>& paragraph, bool centred) {
    std::string text;
    for (char ch : testsupport::ItemTextUtf8(paragraph))
      if (ch != ' ' || (!text.empty() && text.back() != ' ')) text += ch;
    while (!text.empty() && text.back() == ' ') text.pop_back();
    if (!text.empty()) {
      if (!out.empty()) out += ' ';
      out += centred ? "[" + text + "]" : text;
    }
    paragraph.clear();
  };
  std::vector<Bytes> paragraph;
  bool centred = false;
  for (const Bytes& r : records) {
    if (testsupport::recordSignature(r) == SIG_CD_PABREFERENCE && r.size() >= 4) {
      close(paragraph, centred);
      centred = justification[testsupport::recordWord(r, 2)] == 3;
    }
    paragraph.push_back(r);
  }
  close(paragraph, centred);
  return out;
}

// A browser shows a table's caption above the table (below it when the
// caption says so), centred: the import keeps it there, as a centred
// paragraph of its own with its inline formatting, and the table and what
// follows it stand as they would without a caption. An empty caption shows
// nothing and leaves nothing.
TEST_F(RoundTripTest, CaptionsStandWhereBrowsersShowThem) {
  const struct {
    const char* body;
    const char* shown;     // the stored paragraphs, centred ones in brackets
    const char* exported;  // in the first export, ids left out ("" when not checked)
  } cases[] = {
      {"<table border=\"1\"><caption>Sales</caption><tr><td>r1c1</td><td>r1c2</td></tr></table>after",
       "[Sales] r1c1 r1c2 after", "<div align='center' class=\"pabid\">Sales</div><div class=\"pabid\"><table"},
      {"<p>before</p><table border=\"1\"><caption>Sales <b>bold</b> and <a href=\"http://example.org/\">link</a>"
       "</caption><tr><td>a</td></tr></table><p>after</p>",
       "before [Sales bold and link] a after", "<div align='center' class=\"pabid\">Sales <b>bold</b> and <a href=\"http://example.org/\""},
      {"<table><caption>\xE5\xA3\xB2\xE4\xB8\x8A \xE2\x82\xAC" "100 \xF0\x9F\x98\x80 \xD0\x9F\xD1\x80\xD0\xB8</caption>"
       "<tr><td>x</td></tr></table>",
       "[\xE5\xA3\xB2\xE4\xB8\x8A \xE2\x82\xAC" "100 \xF0\x9F\x98\x80 \xD0\x9F\xD1\x80\xD0\xB8] x", ""},
      {"<p>before</p><table border=\"1\"><caption></caption><tr><td>a</td></tr></table><p>after</p>", "before a after", ""},
      {"<p>before</p><table border=\"1\"><caption> </caption><tr><td>a</td></tr></table><p>after</p>", "before a after", ""},
      {"<table border=\"1\"><tr><td>x<table border=\"1\"><caption>inner</caption><tr><td>a</td></tr></table>y</td>"
       "<td>z</td></tr></table>",
       "x [inner] a y z", ""},
      {"<table border=\"1\"><tr><td><table border=\"1\"><caption>inner</caption><tr><td>a</td></tr></table></td>"
       "<td>z</td></tr></table><p>after</p>",
       "[inner] a z after", ""},
      {"<p>before</p><table border=\"1\"><caption style=\"caption-side: bottom\">Below</caption><tr><td>a</td></tr>"
       "</table>after",
       "before a [Below] after", ""},
      {"<style>caption.low { caption-side: bottom }</style><table border=\"1\"><caption class=\"low\">Below</caption>"
       "<tr><td>a</td></tr></table><p>after</p>",
       "a [Below] after", ""},
      {"<table border=\"1\"><caption align=\"bottom\">Below</caption><caption>Above</caption><tr><td>a</td></tr></table>",
       "[Above] a [Below]", ""},
      {"<p>before</p><table border=\"1\"><caption style=\"text-align: left\">Left</caption><tr><td>a</td></tr></table>",
       "before Left a", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const std::string page = std::string("<html><head><meta charset=\"utf-8\"></head><body>") + c.body + "</body></html>";
    const uint32_t id = importFile(page);
    const std::vector<Bytes> records = splitRecords(reloadBody(id));
    EXPECT_EQ(shownParagraphs(records), c.shown);
    EXPECT_EQ(testsupport::EmptyLines(records), 0u);
    EXPECT_EQ(testsupport::UnnamedDefinitions(records), "");
    const std::string first = withoutIds(exportHtml(id));
    if (*c.exported) {
      EXPECT_NE(first.find(c.exported), std::string::npos) << first;
    }
    // Out and in again, the words keep their order.
    EXPECT_EQ(shownParagraphs(splitRecords(reloadBody(importFile(first)))), c.shown) << first;
  }
}

// A blank shows in the style of the element that holds it: one that opens
// an underlined span after a link is underlined with the span's text, one
// written between the link and the span is not.
TEST_F(RoundTripTest, BlankAfterALinkKeepsTheStyleItIsWrittenIn) {
  const struct {
    const char* page;
    const char* shown;  // the export after the link
  } cases[] = {
      {"<p><a href=\"b.html\">l</a><span style=\"text-decoration: underline\"> x</span></p>",
       "</a><span style=\"text-decoration: underline; \"> x</span>"},
      {"<p><a href=\"b.html\">l</a> <span style=\"text-decoration: underline\">x</span></p>",
       "</a> <span style=\"text-decoration: underline; \">x</span>"},
      {"<p><b>l</b><span style=\"color: red\"> x</span></p>", "</b><span style=\"color: rgb(255,0,0); \"> x</span>"},
      {"<p><a href=\"b.html\">l</a><span style=\"text-decoration: underline\"> </span>x</p>",
       "</a><span style=\"text-decoration: underline; \"> </span>x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page);
    const std::string html = exportHtml(importFile(c.page));
    EXPECT_NE(html.find(c.shown), std::string::npos) << html;
  }
}

// A UTF-8 page's export holds what a reader is shown, and one more trip
// brings the same body back.
void RoundTripTest::expectShownAndSettled(const char* page, const char* shown) {
  SCOPED_TRACE(page);
  const std::string html = exportHtml(importFile(std::string("<meta charset=\"utf-8\">") + page));
  EXPECT_NE(html.find(shown), std::string::npos) << html;
  const std::string again = exportHtml(importFile(html));
  EXPECT_EQ(again.substr(again.find("<body")), html.substr(html.find("<body")));
}

// A lone blank after a styled run goes with that run's style, not with
// the bold or italic its last word stands in: read as part of the bold
// word, the blank went out bold, and a page that wrote it in a span of its
// own came back with it in the bold run.
TEST_F(RoundTripTest, BlankAfterAStyledRunTakesOnlyTheRunsStyle) {
  const struct {
    const char* page;
    const char* shown;
  } cases[] = {
      // (The export writes characters past ASCII as references.)
      {"<p><span style=\"color: red\"><b>a</b></span><span style=\"color: red\"> </span><i>b</i></p>",
       "<span style=\"color: rgb(255,0,0); \"><b>a</b></span><span style=\"color: rgb(255,0,0); \"> </span><i>b</i>"},
      {"<p><span style=\"color: red\"><b>\xE5\xA3\xB2</b></span> <i>\xD0\x9F</i></p>",
       "<span style=\"color: rgb(255,0,0); \"><b>&#22770;</b></span><span style=\"color: rgb(255,0,0); \"> </span>"
       "<i>&#1055;</i>"},
      // A run of text of the span's own style takes the blank at its end.
      {"<p><span style=\"color: red\">\xE2\x82\xAC</span> <span style=\"color: blue\">\xF0\x9F\x98\x80</span></p>",
       "<span style=\"color: rgb(255,0,0); \">&euro; </span><span style=\"color: rgb(0,0,255); \">&#128512;</span>"},
  };
  for (const auto& c : cases) expectShownAndSettled(c.page, c.shown);
}

// The parse moves a blank that opens a span in front of it (into the text
// before, or a text of its own) and a blank that ends a span into the text
// after it. Each goes back to the run the page wrote it in, so the export
// writes it there again and the next trip reads the same runs.
TEST_F(RoundTripTest, BlankMovedByTheParseStaysInItsRun) {
  const struct {
    const char* page;
    const char* shown;
  } cases[] = {
      // (The export writes characters past ASCII as references.)
      {"<p><span style=\"color: red\">\xE5\xA3\xB2</span><span style=\"color: blue\"> \xE2\x82\xAC</span></p>",
       "<span style=\"color: rgb(255,0,0); \">&#22770;</span><span style=\"color: rgb(0,0,255); \"> &euro;</span>"},
      {"<p><span style=\"color: red\">\xD0\x9F </span>x</p>",
       "<span style=\"color: rgb(255,0,0); \">&#1055; </span>x"},
      {"<p>x<span style=\"color: red\"> \xF0\x9F\x98\x80</span></p>",
       "x<span style=\"color: rgb(255,0,0); \"> &#128512;</span>"},
      {"<p><span style=\"color: red\">a</span><span style=\"color: blue\"> (b)</span></p>",
       "<span style=\"color: rgb(255,0,0); \">a</span><span style=\"color: rgb(0,0,255); \"> (b)</span>"},
      // Blanks the page wrote between runs keep the run before them.
      {"<p><span style=\"color: red\">a </span><span style=\"color: blue\"> b</span></p>",
       "<span style=\"color: rgb(255,0,0); \">a </span><span style=\"color: rgb(0,0,255); \">b</span>"},
  };
  for (const auto& c : cases) expectShownAndSettled(c.page, c.shown);
}

// A no-break space that ends a run is no blank a browser folds: it stays
// in its run, no-break, and the next trip reads the same ("\u2192&#160;" in
// front of a link, as documentation pages write it).
TEST_F(RoundTripTest, NoBreakSpaceEndingARunStays) {
  const struct {
    const char* page;
    const char* shown;
    const char* text;  // the stored text, UTF-8
  } cases[] = {
      // (The export writes characters past ASCII as references.)
      {"<div><span style=\"color: red\">\xE2\x86\x92&#160;</span><a href=\"http://example.org/\">\xD0\xBF\xD1\x80\xD0\xB8</a></div>",
       "<span style=\"color: rgb(255,0,0); \">&rarr;&#160;</span><a href=\"http://example.org/\">",
       "\xE2\x86\x92\xC2\xA0\xD0\xBF\xD1\x80\xD0\xB8"},
      {"<p><b>\xE5\xA3\xB2&#160;</b>\xE2\x82\xAC</p>", "<b>&#22770;&#160;</b>&euro;", "\xE5\xA3\xB2\xC2\xA0\xE2\x82\xAC"},
      {"<p><i>\xD0\x9F\xC2\xA0</i><span style=\"color: blue\">x</span></p>", "<i>&#1055;&#160;</i>",
       "\xD0\x9F\xC2\xA0x"},
  };
  for (const auto& c : cases) {
    expectShownAndSettled(c.page, c.shown);
    EXPECT_EQ(testsupport::ItemTextUtf8(splitRecords(reloadBody(importFile(std::string("<meta charset=\"utf-8\">") + c.page)))),
              c.text);
  }
}

// Anchors given by id, alone, around text or in runs between blocks, are
// kept for in-page links to land on, and add no line the page lacks: the
// export shows the page's lines and anchors in Chromium, and the next trip
// brings it back the same.
TEST_F(RoundTripTest, AnchorsGivenByIdKeepThePagesLines) {
  const char* pages[] = {
      "<div>\xD0\x9E\xD0\xB4\xD0\xB8\xD0\xBD \xE2\x82\xAC</div><a id=\"a1\"></a><a id=\"a2\"></a><div>\xD0\x94\xD0\xB2\xD0\xB0</div>",
      "<div><div>\n\xD0\x9F\xD0\xB5\xD1\x80\xD0\xB2\xD1\x8B\xD0\xB9\n</div></div>\n<a id=\"i1\" class=\"indexterm\"></a>"
      "<a id=\"i2\" class=\"indexterm\"></a><a id=\"i3\" class=\"indexterm\"></a><div>\n\xE7\xAC\xAC\xE4\xBA\x8C\n</div>",
      "<div>\xD0\x9E\xD0\xB4\xD0\xB8\xD0\xBD</div><div class=\"example\"><a id=\"x1\"></a><div>\xD0\x9F\xD1\x80\xD0\xB8\xD0\xBC\xD0\xB5\xD1\x80 5.2</div></div>",
      "<div><div>\xD0\xA2\xD0\xB5\xD0\xBA\xD1\x81\xD1\x82\n</div><a id=\"end1\" class=\"indexterm\"></a></div><div>\xE5\xA3\xB2</div>",
      "<h2>\xD0\x97\xD0\xB0\xD0\xB3\xD0\xBE\xD0\xBB\xD0\xBE\xD0\xB2\xD0\xBE\xD0\xBA</h2> <a id=\"h1\"></a><a id=\"h2\"></a> <div>\xF0\x9F\x98\x80 \xD1\x82\xD0\xB5\xD0\xBA\xD1\x81\xD1\x82</div>",
      "<div><a id=\"s1\"></a>\xD0\xA0\xD0\xB0\xD0\xB7\xD0\xB4\xD0\xB5\xD0\xBB 1 <a id=\"sect.apt\">apt</a> \xD0\xB8 dpkg</div>"
      "<div><a href=\"#s1\">\xD0\xBA \xD1\x80\xD0\xB0\xD0\xB7\xD0\xB4\xD0\xB5\xD0\xBB\xD1\x83</a></div>",
  };
  std::string all = "<meta charset=\"utf-8\">";
  for (const char* body : pages) {
    SCOPED_TRACE(body);
    const std::string second = exportHtml(importFile(exportHtml(importFile(std::string("<meta charset=\"utf-8\">") + body))));
    EXPECT_EQ(withoutIds(exportHtml(importFile(second))), withoutIds(second));
    all += std::string(body) + "<hr>";
  }
  // All the pages in one, seen in Chromium once.
  const std::string first = exportHtml(importFile(all));
  EXPECT_EQ(testsupport::BrowserLinesAndAnchors(first), testsupport::BrowserLinesAndAnchors(all)) << first;
}

// Terms whose text is a link each take a line of their own, also after a
// description (which ends its paragraph): the link's text counts as text
// of the line, so the next term breaks it.
TEST_F(RoundTripTest, LinkTermsEachTakeALine) {
  for (const char* shape : {"<a href=\"#a\">%s</a>", "<span><a href=\"#a\">%s</a></span>"}) {
    std::string terms;
    for (const char* word : {"\xE5\xA3\xB2", "\xE2\x82\xAC", "\xD0\x9F\xD1\x80\xD0\xB8"}) {
      char term[96];
      std::snprintf(term, sizeof term, shape, word);
      terms += std::string("<dt>") + term + "</dt>";
    }
    const std::string page = "<meta charset=\"utf-8\"><dl><dd><dl><dt>x</dt></dl></dd>" + terms + "</dl>";
    SCOPED_TRACE(page);
    const std::string html = exportHtml(importFile(page));
    for (const char* word : {"&#22770;", "&euro;", "&#1055;&#1088;&#1080;"})
      EXPECT_NE(html.find(std::string(word) + "</span></a><br>"), std::string::npos) << html;
  }
}

// A blank that is all an inline element holds, where that element opens
// others after text, stays between the words: the parse drops a blank
// that opens a block, not one inside a line.
TEST_F(RoundTripTest, LoneBlankInANestedRunStaysBetweenWords) {
  const struct {
    const char* page;
    const char* shown;
  } cases[] = {
      {"<p><em>str</em><em><span> </span>= 'x'</em></p>", "str = 'x'"},
      {"<p>\xE5\xA3\xB2<span><b> </b></span>\xE2\x82\xAC</p>", "\xE5\xA3\xB2 \xE2\x82\xAC"},
      {"<p><a href=\"a.html\">A-I</a><span style=\"font-size: 16pt\"><b> </b></span><a href=\"b.html\">J-R</a></p>",
       "A-I J-R"},
      {"<p>\xD0\x9F<i><b><span> </span></b>\xF0\x9F\x98\x80</i></p>", "\xD0\x9F \xF0\x9F\x98\x80"},
      // A blank that opens the paragraph still shows nowhere.
      {"<p><b><span> </span></b>y</p>", "y"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page);
    const uint32_t id = importFile(std::string("<meta charset=\"utf-8\">") + c.page);
    EXPECT_EQ(text(id), c.shown);
    const std::string html = exportHtml(id);
    EXPECT_EQ(text(importFile(html)), c.shown) << html;
  }
}

// A coloured span that holds line breaks goes out as one span, as a
// reader of the page sees one run; a break right after the span goes with
// it, and other text after the break keeps its own colour.
TEST_F(RoundTripTest, ColouredRunWithBreaksGoesOutAsOneSpan) {
  const struct {
    const char* page;
    const char* shown;
  } cases[] = {
      {"<p><span style=\"color: red\">a<br>b<br><br>c</span></p>",
       "<span style=\"color: rgb(255,0,0); \">a<br>b<br><br>c</span>"},
      {"<p><span style=\"color: red\">a</span><br>b</p>", "<span style=\"color: rgb(255,0,0); \">a<br></span>b"},
      {"<p><span style=\"color: red\">a<br></span><span style=\"color: green\">b</span></p>",
       "<span style=\"color: rgb(255,0,0); \">a<br></span><span style=\"color: rgb(0,128,0); \">b</span>"},
      // A break the page put in a span of another colour stays out of the run.
      {"<p><span style=\"color: navy\">a</span><span style=\"color: green\"><br></span>b</p>",
       "<span style=\"color: rgb(0,0,128); \">a</span><span style=\"color: rgb(0,128,0); \"><br></span>b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page);
    const uint32_t id = importFile(c.page);
    const std::string html = exportHtml(id);
    EXPECT_NE(html.find(c.shown), std::string::npos) << html;
    const std::string again = exportHtml(importFile(html));
    EXPECT_EQ(again.substr(again.find("<body")), html.substr(html.find("<body")));
  }
}

// A line the import ends itself (before a list or a term, after a heading
// before a list, after a block inside an item) ends inside the coloured run
// before it, as a br read back there does: the first export writes the
// break in the run's span, and the next trip reads the same runs. Colours
// outside the sixteen named ones among them.
TEST_F(RoundTripTest, LineEndTheImportMakesJoinsItsColouredRun) {
  const struct {
    const char* page;
    const char* shown;
  } cases[] = {
      {"<pre style=\"color: #336699\">\u041f\u0440\u0438\u0432\u0435\u0442\n\u043c\u0438\u0440</pre><ul><li>\u20ac</ul>",
       "<span style=\"color: rgb(51,102,153); font-family: monospace; \">&#1055;&#1088;&#1080;&#1074;&#1077;&#1090;<br>"
       "&#1084;&#1080;&#1088;<br></span></div><ul"},
      // A listing's code in a block of its own before a list, as git's manual pages write it.
      {"<div><span style=\"color: rgb(0,0,128); font-family: Courier New\">$ git write</span></div><ul><li>\u6b21</ul>",
       "<span style=\"color: rgb(0,0,128); font-family: Courier New; \">$ git write<br></span></div><ul"},
      {"<h2 style=\"color: #c00000\">\u898b\u51fa\u3057</h2><ol><li>x</ol>",
       "<span style=\"font-size: 16pt; color: rgb(192,0,0); \"><b>&#35211;&#20986;&#12375;<br></b></span></div><ol"},
      {"<div><span style=\"color: #0066cc\">\u0442\u0435\u0440\u043c\u0438\u043d</span><dl><dt>t<dd>d</dl>"
       "<p>\u043a\u043e\u043d\u0435\u0446</p></div>",
       "<span style=\"color: rgb(0,102,204); \">&#1090;&#1077;&#1088;&#1084;&#1080;&#1085;<br></span>t</div>"},
      {"<ul><li><pre style=\"color: #1a0dab\">\u043a\u043e\u0434</pre>\u043f\u043e\u0441\u043b\u0435</li></ul>",
       "<span style=\"color: rgb(26,13,171); font-family: monospace; \">&#1082;&#1086;&#1076;<br></span>"
       "<span style=\"font-family: sans-serif; \">&#1087;"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page);
    const std::string html = exportHtml(importFile(std::string("<meta charset=\"utf-8\">") + c.page));
    EXPECT_NE(html.find(c.shown), std::string::npos) << html;
    const std::string again = exportHtml(importFile(html));
    EXPECT_EQ(withoutIds(again.substr(again.find("<body"))), withoutIds(html.substr(html.find("<body"))));
  }
}

// The stored item's paragraphs outside tables as a reader meets them, each
// with its alignment and left margin (twips) where they are not the default
// definition's: "x|centre table tail|left 2880". A table stands as "table"
// in the paragraph that holds it; its cells are not read.
std::string placedParagraphs(const std::vector<Bytes>& records) {
  std::map<uint16_t, const Bytes*> definitions;
  for (const Bytes& r : records)
    if (testsupport::recordSignature(r) == SIG_CD_PABDEFINITION && r.size() >= 20)
      definitions[testsupport::recordWord(r, 4)] = &r;
  auto placing = [&](uint16_t id) -> std::string {
    const auto found = definitions.find(id);
    if (found == definitions.end()) return "";
    const Bytes& d = *found->second;
    std::string out;
    static const char* const aligned[] = {"", "|right", "|full", "|centre", "|none"};
    const uint16_t justification = testsupport::recordWord(d, 6);
    if (justification < 5) out += aligned[justification];
    const bool offset = d.size() >= 72 && (testsupport::recordWord(d, 68) & PABFLAG2_LM_OFFSET);
    const uint16_t left = offset ? testsupport::recordWord(d, 70) : testsupport::recordWord(d, 14);
    if (left != 1440) out += "|left " + std::to_string(left);
    return out;
  };
  std::string out, text;
  uint16_t id = 0;
  int depth = 0;
  const auto close = [&] {
    std::string words;
    for (char ch : text)
      if (ch != ' ' || (!words.empty() && words.back() != ' ')) words += ch;
    while (!words.empty() && words.back() == ' ') words.pop_back();
    if (!words.empty()) out += (out.empty() ? "" : " ") + words + placing(id);
    text.clear();
  };
  for (const Bytes& r : records) {
    const uint16_t signature = testsupport::recordSignature(r);
    if (signature == SIG_CD_TABLEBEGIN) {
      if (depth++ == 0) text += " table ";
    } else if (signature == SIG_CD_TABLEEND) {
      --depth;
    } else if (depth == 0 && signature == SIG_CD_PABREFERENCE && r.size() >= 4) {
      close();
      id = testsupport::recordWord(r, 2);
    } else if (depth == 0) {
      text += testsupport::ItemTextUtf8({r});
    }
  }
  close();
  return out;
}

// The import's first block may bring a definition of its own (centred,
// right-aligned, indented). A table after it, and the text after that
// table, stand as a browser shows them: at the body's default, not in the
// block's look. Into an item that holds no definition the default goes in
// under id 1, the id a table's paragraph names, and the block takes the
// next; a page whose first block looks as the default does keeps id 1 for
// it. An item that holds definitions keeps them as they were.
TEST_F(RoundTripTest, FirstBlockKeepsItsLookToItself) {
  const struct {
    const char* body;
    const char* shown;  // the stored paragraphs outside tables, with their placing
  } cases[] = {
      {"<p align=\"center\">x</p><table border=\"1\"><tr><td>c</td></tr></table>tail", "x|centre table tail"},
      {"<center>x</center><table border=\"1\"><tr><td>c</td></tr></table>tail", "x|centre table tail"},
      {"<div style=\"text-align:center\">x</div><table border=\"1\"><tr><td>c</td></tr></table>tail",
       "x|centre table tail"},
      // A heading keeps the running definition: its margin is not its own.
      {"<h1 style=\"margin-left:1in\">H</h1><table border=\"1\"><tr><td>c</td></tr></table>tail", "H table tail"},
      {"<p align=\"right\">x</p><table border=\"1\"><tr><td>c</td></tr></table>tail", "x|right table tail"},
      {"<p style=\"margin-left:1in\">x</p><table border=\"1\"><tr><td>c</td></tr></table>tail",
       "x|left 2880 table tail"},
      {"<div style=\"margin-left:1in\">\xE5\xA3\xB2 \xE2\x82\xAC \xF0\x9F\x98\x80</div>"
       "<table border=\"1\"><tr><td>c</td></tr></table>\xD0\x9F\xD1\x80\xD0\xB8",
       "\xE5\xA3\xB2 \xE2\x82\xAC \xF0\x9F\x98\x80|left 2880 table \xD0\x9F\xD1\x80\xD0\xB8"},
      {"<p align=\"center\">x</p>tail", "x|centre tail"},
      {"<ul><li>a</li><li>b</li></ul><table border=\"1\"><tr><td>c</td></tr></table>tail", "a|left 2160 b|left 2160 table tail"},
      // Inside a centred block the text after the table is still centred.
      {"<center><div>x</div><table border=\"1\"><tr><td>c</td></tr></table>tail</center>", "x|centre table tail|centre"},
      // After a table the block's text and what follows it stay apart.
      {"<table border=\"1\"><tr><td>c</td></tr></table><center>x</center>tail", "table x|centre tail"},
      {"<table border=\"1\"><tr><td>c</td></tr></table><div style=\"text-align:center\">x</div>tail",
       "table x|centre tail"},
      {"<table border=\"1\"><tr><td>c</td></tr></table><div style=\"margin-left:1in\">\xE2\x82\xAC \xE5\xA3\xB2</div>"
       "\xD0\x9F\xD1\x80\xD0\xB8 \xF0\x9F\x98\x80",
       "table \xE2\x82\xAC \xE5\xA3\xB2|left 2880 \xD0\x9F\xD1\x80\xD0\xB8 \xF0\x9F\x98\x80"},
  };
  // A definition that places text as the default does, as a stored item holds it.
  Bytes held = testsupport::pabDefinition(1);
  testsupport::put16(held, 14, 1440);
  testsupport::put16(held, 18, 1440);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const std::string page = std::string("<html><head><meta charset=\"utf-8\"></head><body>") + c.body + "</body></html>";
    const std::vector<Bytes> records = splitRecords(reloadBody(importFile(page)));
    EXPECT_EQ(placedParagraphs(records), c.shown);
    EXPECT_EQ(testsupport::UnnamedDefinitions(records), "");
    // Into an item that holds a definition already: the page reads the same,
    // and the item's definition is still the only one under its id.
    const std::string path = writeFile("held.htm", page);
    const uint32_t id = storeItem({held, testsupport::pabReference(1), testsupport::textRecord("")});
    connect(id);
    ASSERT_EQ(chunk("Everything")->AppendHTML("FILE", path.c_str(), ""), NOERROR);
    const std::vector<Bytes> into = splitRecords(reloadBody(id));
    EXPECT_EQ(placedParagraphs(into), c.shown);
    size_t underOne = 0;
    for (const Bytes& r : into)
      if (testsupport::recordSignature(r) == SIG_CD_PABDEFINITION && testsupport::recordWord(r, 4) == 1) {
        ++underOne;
        EXPECT_EQ(r, held);
      }
    EXPECT_EQ(underOne, 1u);
  }
}

// A list that takes over a table cell's own paragraph keeps its look to
// itself: a heading, term or paragraph after it, in its cell or in a later
// one, is no list item. Every paragraph reads with a bullet when its
// definition is a list's; every reference names a definition and every
// definition is named; one trip later the page goes out the same.
TEST_F(RoundTripTest, ListInACellKeepsItsLookToItself) {
  const struct {
    const char* body;
    const char* shown;
  } cases[] = {
      {"<table><tr><td><ul><li>a</li></ul></td><td><h2>b</h2>c</td></tr></table>", "*a b c"},
      {"<table><tr><td><ul><li>a</li></ul></td><td><dl><dt>b</dt><dd>c</dd><dt>d</dt></dl></td></tr></table>",
       "*a b c d"},
      {"<table><tr><td><ul><li>a</li></ul></td></tr><tr><td><p>b</p>c</td></tr></table>", "*a b c"},
      {"<table><tr><td><ul><li>a</li><li>b</li></ul>tail<h3>h</h3>x</td></tr></table>", "*a *b tail h x"},
      {"<table><tr><td><ul><li>a</li></ul><table><tr><td>in</td></tr></table>after</td></tr></table>",
       "*a in after"},
      {"<table><tr><td><ol><li>\xE5\xA3\xB2</li><li>\xE2\x82\xAC</li></ol></td>"
       "<td>\xD0\x9F\xD1\x80\xD0\xB8<h4>\xF0\x9F\x98\x80</h4></td></tr></table>",
       "*\xE5\xA3\xB2 *\xE2\x82\xAC \xD0\x9F\xD1\x80\xD0\xB8 \xF0\x9F\x98\x80"},
      // A list after the cell's text has always had a definition of its own.
      {"<table><tr><td>x<ul><li>a</li></ul></td><td><h2>b</h2></td></tr></table>", "x *a b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const std::string page = std::string("<html><head><meta charset=\"utf-8\"></head><body>") + c.body + "</body></html>";
    const uint32_t id = importFile(page);
    const std::vector<Bytes> records = splitRecords(reloadBody(id));
    std::map<uint16_t, bool> listed;
    for (const Bytes& r : records)
      if (testsupport::recordSignature(r) == SIG_CD_PABDEFINITION && r.size() >= 64)
        listed[testsupport::recordWord(r, 4)] = (testsupport::recordWord(r, 62) & PABFLAG_LIST_BITS) != 0;
    std::string shown, text;
    bool bullet = false;
    const auto close = [&] {
      const size_t from = text.find_first_not_of(' '), to = text.find_last_not_of(' ');
      if (from != std::string::npos) {
        if (!shown.empty()) shown += ' ';
        if (bullet) shown += '*';
        shown.append(text, from, to - from + 1);
      }
      text.clear();
    };
    for (const Bytes& r : records) {
      if (testsupport::recordSignature(r) == SIG_CD_PABREFERENCE && r.size() >= 4) {
        close();
        const auto found = listed.find(testsupport::recordWord(r, 2));
        EXPECT_NE(found, listed.end()) << "a reference names no definition";
        bullet = found != listed.end() && found->second;
      } else {
        text += testsupport::ItemTextUtf8({r});
      }
    }
    close();
    EXPECT_EQ(shown, c.shown);
    EXPECT_EQ(testsupport::UnnamedDefinitions(records), "");
    const std::string second = exportHtml(importFile(exportHtml(id)));
    EXPECT_EQ(withoutIds(exportHtml(importFile(second))), withoutIds(second));
  }
}

// A bordered block with a left padding stands where the page puts it: the
// definition's left margin counts the padding (the text stands past it),
// so the bordered div goes out that much further left than its rule says,
// and read back it comes to the same margin, trip after trip. (Counted as
// margin and as padding, the text moved one padding further in a trip.)
TEST_F(RoundTripTest, BorderedBlockKeepsItsPlace) {
  const struct {
    const char* style;
    const char* margin;  // the bordered div's own left margin, as it goes out
  } cases[] = {
      {"margin-left: 0.5in; padding-left: 10px", "0.50"},
      {"margin-left: 1in; padding-left: 0.25in", "1.00"},
      {"padding-left: 12px", "0.00"},
      {"margin-left: 0.25in; padding: 0 0 0 24px", "0.25"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.style);
    const std::string page = std::string("<html><head><meta charset=\"utf-8\"></head><body><p>x</p><div style=\"") +
                             c.style + "; border-left: 5px solid #f0f0f0\">\xE5\xA3\xB2 \xE2\x82\xAC "
                             "\xD0\x9F\xD1\x80\xD0\xB8 \xF0\x9F\x98\x80</div><p>y</p></body></html>";
    const std::string first = exportHtml(importFile(page));
    const size_t border = first.find("border-width: 0px 0px 0px 5px;");
    ASSERT_NE(border, std::string::npos) << first;
    const std::string style = first.substr(border, first.find('"', border) - border);
    EXPECT_NE(style.find(std::string("margin-left: ") + c.margin + "in;"), std::string::npos) << style;
    const std::string second = exportHtml(importFile(first));
    EXPECT_EQ(withoutIds(exportHtml(importFile(second))), withoutIds(second));
    EXPECT_EQ(withoutIds(second), withoutIds(first));
  }
}

// A named anchor's name comes back as it went out, whatever its characters:
// the first export reads back as the source's name, and every later trip
// writes the same name again.
TEST_F(RoundTripTest, AnchorNamesSurviveTrips) {
  const struct {
    const char* name;  // as a reader sees it, in UTF-8
    const char* html;  // as the page writes it
    const char* href;  // a link to it as the page writes it
  } names[] = {
      {"top", "top", "#top"},
      {"Anfang_\xC3\x9C", "Anfang_&#220;", "#Anfang_%C3%9C"},
      {"caf\xC3\xA9-\xC3\x9C" "ber", "caf\xC3\xA9-&Uuml;ber", "#caf\xC3\xA9-%C3%9Cber"},
      {"\xE7\x9B\xAE\xE6\xAC\xA1", "&#30446;&#27425;", "#\xE7\x9B\xAE\xE6\xAC\xA1"},
      {"\xF0\x9F\x98\x80 smile", "&#128512; smile", "#%F0%9F%98%80%20smile"},
      {"say \"hi\" 50% & <more>", "say &quot;hi&quot; 50% &amp; &lt;more&gt;", "#say%20%22hi%22%2050%25%20&amp;%20%3Cmore%3E"},
  };
  static const std::regex nameAttribute("<a name=\"([^\"]*)\"");
  static const std::regex fragment("<a href=\"[^\"#]*#([^\"]*)\"");
  auto found = [](const std::string& html, const std::regex& pattern) {
    std::smatch m;
    return std::regex_search(html, m, pattern) ? m[1].str() : std::string("(none)");
  };
  std::string firstNames;
  for (const auto& n : names) {
    SCOPED_TRACE(n.name);
    // A page in UTF-8, so that the raw é reads as written.
    const std::string page = std::string("<html><head><meta charset=\"utf-8\"></head><body><p><a href=\"") + n.href +
                             "\">go</a></p><p><a name=\"" + n.html + "\"></a>x</p></body></html>";
    const std::string first = exportHtml(importFile(page));
    const std::string second = exportHtml(importFile(first));
    const std::string third = exportHtml(importFile(second));
    for (const std::regex* pattern : {&nameAttribute, &fragment}) {
      EXPECT_EQ(found(second, *pattern), found(first, *pattern)) << first;
      EXPECT_EQ(found(third, *pattern), found(first, *pattern)) << first;
    }
    firstNames += found(first, nameAttribute) + "\n" + found(first, fragment) + "\n";
  }
  // The first export's names and link fragments as a browser reads them:
  // each link finds its anchor.
  const std::string path = writeFile("anchor_names.txt", firstNames);
  const std::string read = testsupport::RunPythonScript(
      "import html, sys, urllib.parse\nlines = open(sys.argv[1], encoding='ascii').read().split('\\n')[:-1]\n"
      "for name, frag in zip(lines[0::2], lines[1::2]):\n"
      "    sys.stdout.buffer.write(html.unescape(name).encode('utf-8') + b'\\n')\n"
      "    sys.stdout.buffer.write(urllib.parse.unquote(html.unescape(frag)).encode('utf-8') + b'\\n')\n",
      path);
  std::string expected;
  for (const auto& n : names) expected += std::string(n.name) + "\n" + n.name + "\n";
  EXPECT_EQ(read, expected) << firstNames;
}

// A page imported into a new item, made as a user makes one (a new note,
// a new rich text item, saved), comes out as it does from any empty item:
// its first paragraph takes the new item's blank line, so the stored
// records hold no empty line in front of the page and no definition that
// nothing names, and trips through new items settle.
TEST_F(RoundTripTest, NewItemTakesThePageWithoutItsBlankLine) {
  auto importNew = [this](const std::string& page) {
    const std::string path = writeFile("new.htm", page);
    DHANDLE note = 0;
    EXPECT_EQ(HostNoteCreate(db, &note), NOERROR);
    auto* item = new QuelmRTItem(session_.get());
    EXPECT_EQ(item->CreateBackend(note, "Body", 1), NOERROR);
    QuelmRTChunk* all = item->DefineChunk("Everything");
    EXPECT_NE(all, nullptr);
    if (all) {
      EXPECT_EQ(all->AppendHTML("FILE", path.c_str(), ""), NOERROR) << page;
    }
    EXPECT_EQ(item->Save(), NOERROR);
    delete item;
    uint32_t id = 0;
    EXPECT_EQ(HostNoteUpdate(note, 0), NOERROR);
    EXPECT_EQ(HostNoteGetInfo(note, NOTE_INFO_ID, &id), NOERROR);
    HostNoteClose(note);
    connect(id);
    return id;
  };
  const struct {
    const char* page;
    bool opensWithBlock;  // else its first words stay in the new item's first line
  } pages[] = {
      {"<div>x</div>", true},
      {"<div class=\"a\"><br></div><div>x</div>", true},
      {"<p>one</p><p>two</p>", true},
      {"<div>before</div><table border=1><tr><td>cell</td></tr></table><div>after</div>", true},
      {"<table><tr><td>x</td></tr></table><p>A</p>", true},
      {"<ul><li>one</li><li>two</li></ul><p>after</p>", true},
      {"<h1>Title</h1><p>Zweite \xD0\x9F \xE7\x9B\xAE \xF0\x9F\x98\x80</p>", true},
      {"words<p>then a paragraph</p>", false},
  };
  // The body as a browser gets it, ids left out.
  const auto body = [](const std::string& html) { return withoutIds(html.substr(std::min(html.find("<body"), html.size()))); };
  for (const auto& [page, opensWithBlock] : pages) {
    SCOPED_TRACE(page);
    const uint32_t created = importNew(page);
    const uint32_t plain = importFile(page);
    const std::vector<Bytes> records = splitRecords(reloadBody(created));
    EXPECT_EQ(testsupport::EmptyLines(records), testsupport::EmptyLines(splitRecords(reloadBody(plain))));
    EXPECT_EQ(testsupport::UnnamedDefinitions(records), "");
    EXPECT_EQ(text(created), text(plain));
    const std::string first = exportHtml(created);
    if (opensWithBlock) {
      EXPECT_EQ(body(first), body(exportHtml(plain)));
    }
    const std::string second = exportHtml(importNew(first));
    const std::string third = exportHtml(importNew(second));
    EXPECT_EQ(withoutIds(second), withoutIds(first)) << first;
    EXPECT_EQ(withoutIds(third), withoutIds(second)) << second;
  }
}

// The stored item's paragraphs (cells are paragraphs of their own), each
// as its text reads in UTF-8, line breaks as "/": "Lead|a b/c".
std::string storedParagraphs(const std::vector<Bytes>& records) {
  std::vector<std::string> paragraphs(1);
  for (const Bytes& r : records) {
    const uint16_t signature = testsupport::recordSignature(r);
    if (signature == SIG_CD_PARAGRAPH || signature == SIG_CD_TABLECELL) {
      paragraphs.emplace_back();
    } else if (signature == SIG_CD_TEXT && r.size() > 8) {
      Bytes piece(r);
      for (size_t i = 8; i < piece.size(); ++i)
        if (piece[i] == 0) piece[i] = '/';
      paragraphs.back() += testsupport::ItemTextUtf8({piece});
    }
  }
  std::string out;
  for (const std::string& p : paragraphs)
    if (!p.empty()) out += (out.empty() ? "" : "|") + p;
  return out;
}

// A browser shows no blank at the start of a paragraph, however the page
// wrote it: in a p, in a run that opens the block, in a monospaced span
// (the export's form of preformatted text). The stored paragraph does not
// begin with one either, so a paragraph goes out alike whether its text
// needs a span or not; preformatted text and blanks inside a line stay.
TEST_F(RoundTripTest, ParagraphsDoNotOpenWithABlank) {
  const struct {
    const char* body;
    const char* stored;
  } cases[] = {
      {"<p> Lead \xE5\xA3\xB2 \xE2\x82\xAC</p><div> Lead div</div>", "Lead \xE5\xA3\xB2 \xE2\x82\xAC|Lead div"},
      {"<div><span style=\"color: red\"> \xD0\x9F\xD1\x80\xD0\xB8</span></div><p>\n        Do not \xF0\x9F\x98\x80</p>",
       "\xD0\x9F\xD1\x80\xD0\xB8|Do not \xF0\x9F\x98\x80"},
      {"<div><p> inner</p></div><dl><dd><p> dd p</p></dd></dl>", "inner|/|dd p|/"},
      {"<div><span style=\"font-family: monospace; \">    REJECT<br>    trailing</span></div>", "REJECT/trailing"},
      {"<table><tr><td><b> cell</b></td></tr></table>", "cell"},
      {"<p><a href=\"a.html\"> link</a> after</p>", "link after"},
      // Inside a line and in preformatted text the blanks stay.
      {"<p>a<b> b</b></p><pre>    kept\n  too</pre>", "a b|    kept/  too"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const uint32_t id = importFile(std::string("<meta charset=\"utf-8\">") + c.body);
    EXPECT_EQ(storedParagraphs(splitRecords(reloadBody(id))), c.stored);
  }
  // Preformatted lines go out in a monospaced span; read back line by
  // line, their face is the page's most common one and the next export
  // writes them bare: the paragraph reads the same either way.
  std::string page = "<p>Intro</p><pre>";
  for (int i = 0; i < 30; ++i) page += "    %option yylineno\n";
  page += "</pre><p>After</p>";
  const std::string first = exportHtml(importFile(page));
  const std::string second = exportHtml(importFile(first));
  const std::string third = exportHtml(importFile(second));
  EXPECT_EQ(withoutIds(third), withoutIds(second)) << first << "\n---\n" << second;
}

// A blank right before a line break ends its line, where a browser shows
// none, in a cell as anywhere else; nor does it come back at the start of
// the next line. A cell that holds nothing but a blank keeps it.
TEST_F(RoundTripTest, BlankBeforeABreakEndsItsLine) {
  const struct {
    const char* body;
    const char* stored;
  } cases[] = {
      {"<p>a \xE5\xA3\xB2 <br>b</p>", "a \xE5\xA3\xB2/b"},
      {"<table><tr><td><span style=\"font-size: 14pt\">\xD0\x9F\xD1\x80\xD0\xB8  </span><br>x</td></tr></table>",
       "\xD0\x9F\xD1\x80\xD0\xB8/x"},
      {"<table><tr><td>\xE2\x82\xAC <br>y</td><td><b>z</b> </td></tr></table>", "\xE2\x82\xAC/y|z "},
      // A monospaced run keeps its blanks, but not the one a break ends:
      // once monospace is the body font the same line goes out bare.
      {"<p>x <span style=\"font-family: monospace; \">\xE5\xA3\xB2 de <br>b \xF0\x9F\x98\x80</span></p>",
       "x \xE5\xA3\xB2 de/b \xF0\x9F\x98\x80"},
      {"<p>x <font face=\"monospace\">\xD0\x9F\xD1\x80\xD0\xB8 <br>c</font></p>", "x \xD0\x9F\xD1\x80\xD0\xB8/c"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const uint32_t id = importFile(std::string("<meta charset=\"utf-8\">") + c.body);
    EXPECT_EQ(storedParagraphs(splitRecords(reloadBody(id))), c.stored);
  }
}

// A browser shows no blank at the start of a line after a break either,
// the line of a code phrase among them (the page's blanks and no-break
// spaces come in as blanks, and the export writes them plain): the stored
// line does not open with one, and the first trip brings the same body back.
TEST_F(RoundTripTest, LinesAfterABreakDoNotOpenWithABlank) {
  const struct {
    const char* body;
    const char* stored;
  } cases[] = {
      {"<p>\n    <code>#if \xE5\xA3\xB2</code><br>\n    <code>&nbsp;&nbsp;&nbsp;&nbsp; \xD0\x9F\xD1\x80\xD0\xB8</code><br>\n"
       "    <code>&nbsp; \xE2\x82\xAC</code><br>\n</p>",
       "#if \xE5\xA3\xB2/\xD0\x9F\xD1\x80\xD0\xB8/\xE2\x82\xAC/"},
      {"<p>a<br> b <code>c</code><br><kbd> d</kbd> \xF0\x9F\x98\x80</p>", "a/b c/d \xF0\x9F\x98\x80"},
      {"<div><span style=\"font-family: monospace; \">x<br>   y<br></span> <span style=\"font-family: monospace; \">"
       "  z</span></div>",
       "x/y/z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const uint32_t id = importFile(std::string("<meta charset=\"utf-8\">") + c.body);
    EXPECT_EQ(storedParagraphs(splitRecords(reloadBody(id))), c.stored);
    const std::string first = exportHtml(id);
    const std::string second = exportHtml(importFile(first));
    EXPECT_EQ(withoutIds(second), withoutIds(first));
  }
}

// A paragraph that ends in a link before a list, left to right or right to
// left, goes out with one break before the list and comes back with one:
// the break of a right-to-left run counts as a break too.
TEST_F(RoundTripTest, ParagraphEndingInALinkBeforeAListKeepsOneBreak) {
  const char* cases[] = {
      "<div dir=\"rtl\"><p>\xD9\x86\xD8\xB5 <a href=\"http://example.org/x\">\xD8\xB1\xD8\xA7\xD8\xA8\xD8\xB7</a></p>"
      "<ul><li>\xD8\xA3</li><li>\xD8\xA8</li></ul></div>",
      "<body dir=\"rtl\"><p>\xD9\x86\xD8\xB5 <a href=\"#x\">\xD8\xB1\xD8\xA7\xD8\xA8\xD8\xB7</a></p>"
      "<ol><li id=\"x\">\xD8\xA3 \xE2\x82\xAC</li></ol></body>",
      "<p>\xE5\xA3\xB2 <a href=\"http://example.org/x\">link</a></p><ul><li>a</li></ul>",
  };
  const auto breaksBeforeList = [](const std::string& html) {
    size_t list = html.find("<ul");
    if (list == std::string::npos) list = html.find("<ol");
    size_t n = 0;
    for (size_t at = html.find("<br>"); at < list; at = html.find("<br>", at + 4)) ++n;
    return n;
  };
  for (const char* body : cases) {
    SCOPED_TRACE(body);
    const std::string first = exportHtml(importFile(std::string("<meta charset=\"utf-8\">") + body));
    const std::string second = exportHtml(importFile(first));
    EXPECT_LE(breaksBeforeList(first), 1u) << first;
    EXPECT_EQ(withoutIds(second), withoutIds(first));
  }
}

// Code phrases show monospace as a browser shows them (var shows italic):
// judged in Chromium on the page and on the export, which a second trip
// brings back the same.
TEST_F(RoundTripTest, CodePhrasesShowMonospace) {
  const struct {
    const char* element;
    const char* text;
    bool monospace;
    bool italic;
  } rows[] = {
      {"code", "ls -l \xE2\x82\xAC", true, false},
      {"kbd", "Ctrl+\xD0\xA1", true, false},
      {"samp", "\xE5\xAE\x8C\xE6\x88\x90 ok", true, false},
      {"tt", "tt \xE5\xA3\xB2", true, false},
      {"var", "\xD0\xB8\xD0\xBC\xD1\x8F", false, true},
      {"span", "span \xF0\x9F\x98\x80", false, false},
  };
  std::string page = "<meta charset=\"utf-8\">";
  for (const auto& row : rows)
    page += std::string("<p>\xD0\x97\xD0\xB0\xD0\xBF\xD1\x83\xD1\x81\xD0\xBA <") + row.element + ">" + row.text + "</" +
            row.element + "> \xD1\x81\xD0\xB5\xD0\xB9\xD1\x87\xD0\xB0\xD1\x81</p>";
  const uint32_t id = importFile(page);
  const std::vector<Bytes> all = splitRecords(reloadBody(id));
  const std::string first = exportHtml(id);
  // The computed family of the text node that holds the text, as Chromium
  // shows it, one line a text node.
  const auto familyOf = [](const std::string& faces, const std::string& text) {
    std::istringstream lines(faces);
    for (std::string line; std::getline(lines, line);)
      if (const size_t bar = line.rfind('|'); bar != std::string::npos && line.substr(0, bar).find(text) != std::string::npos)
        return line.substr(bar + 1);
    return std::string("none");
  };
  const std::string shown = testsupport::BrowserFaces(page), exported = testsupport::BrowserFaces(first);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.element);
    EXPECT_EQ(familyOf(shown, row.text).find("monospace") != std::string::npos, row.monospace) << shown;
    EXPECT_EQ(familyOf(exported, row.text).find("monospace") != std::string::npos, row.monospace) << exported;
    EXPECT_NE(familyOf(exported, row.text), "none") << exported;
    const Bytes* run = nullptr;
    for (const Bytes& r : all)
      if (testsupport::get16(r.data()) == SIG_CD_TEXT && testsupport::ItemTextUtf8({r}).find(row.text) != std::string::npos)
        run = &r;
    ASSERT_NE(run, nullptr);
    EXPECT_EQ((*run)[4] == 4, row.monospace);
    EXPECT_EQ(((*run)[5] & 0x02) != 0, row.italic);
  }
  EXPECT_EQ(withoutIds(exportHtml(importFile(first))), withoutIds(first));
}

// A list item that opens with a styled run goes out without the look a
// browser would hand on to the rest of its text: a link's colour and line
// stay the link's, a line under or through the first run stays that run's,
// and a larger first run leaves the next one its own size. Chromium draws
// the rest of the item as on the page, and the trips settle.
TEST_F(RoundTripTest, ItemOpeningWithAStyledRunLeavesTheRestItsLook) {
  const struct {
    const char* body;
    const char* rest;  // the item's text after its first run
  } rows[] = {
      {"<h2 id=\"x\">\xD0\xA0\xD0\xB0\xD0\xB7\xD0\xB4\xD0\xB5\xD0\xBB</h2><ul><li><a href=\"#x\">Intro</a> "
       "more text \xE2\x82\xAC</li><li>\xD0\xB2\xD1\x82\xD0\xBE\xD1\x80\xD0\xBE\xD0\xB9</li></ul>",
       "more text \xE2\x82\xAC"},
      {"<ol><li><u>\xD0\xBF\xD0\xBE\xD0\xB4</u> \xD1\x87\xD0\xB5\xD1\x80\xD1\x82\xD0\xB0 \xE5\xA3\xB2</li></ol>",
       "\xD1\x87\xD0\xB5\xD1\x80\xD1\x82\xD0\xB0 \xE5\xA3\xB2"},
      {"<ul><li><s>\xD1\x81\xD1\x82\xD0\xB0\xD1\x80\xD1\x8B\xD0\xB9</s> \xD0\xBD\xD0\xBE\xD0\xB2\xD1\x8B\xD0\xB9</li></ul>",
       "\xD0\xBD\xD0\xBE\xD0\xB2\xD1\x8B\xD0\xB9"},
      {"<ul><li><span style=\"font-size: 20pt\">\xD0\xB1\xD0\xBE\xD0\xBB\xD1\x8C\xD1\x88\xD0\xBE\xD0\xB9</span> "
       "\xD0\xBC\xD0\xB0\xD0\xBB\xD1\x8B\xD0\xB9 \xF0\x9F\x98\x80</li></ul>",
       "\xD0\xBC\xD0\xB0\xD0\xBB\xD1\x8B\xD0\xB9 \xF0\x9F\x98\x80"},
  };
  // The look Chromium gives the text, "text|colour|size|lines".
  const auto lookOf = [](const std::string& looks, const std::string& text) {
    std::istringstream lines(looks);
    for (std::string line; std::getline(lines, line);)
      if (line.compare(0, text.size() + 1, text + "|") == 0) return line;
    return std::string("none");
  };
  // All the items in one page, which Chromium shows once per export.
  std::string page = "<meta charset=\"utf-8\">";
  for (const auto& row : rows) page.append(row.body).append("<p>\xE2\x80\x94</p>");
  const std::string first = exportHtml(importFile(page));
  const std::string second = exportHtml(importFile(first));
  const std::string third = exportHtml(importFile(second));
  const std::string shown = testsupport::BrowserLooks(page), once = testsupport::BrowserLooks(first),
                    twice = testsupport::BrowserLooks(second);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.body);
    EXPECT_NE(lookOf(shown, row.rest), "none");
    EXPECT_EQ(lookOf(once, row.rest), lookOf(shown, row.rest)) << first;
    EXPECT_EQ(lookOf(twice, row.rest), lookOf(shown, row.rest)) << second;
  }
  EXPECT_EQ(withoutIds(third), withoutIds(second));
}

// Each text of links to href keeps its look as a browser shows it, on the
// first trip and the next, and the links land where the page's do.
void RoundTripTest::expectContentLooks(const std::string& href, const char* options) {
  const struct {
    const char* link;  // the a element's content
    const char* text;  // a text of it
  } rows[] = {
      {"<strong>Section 2</strong>", "Section 2"},
      {"<b>\xD0\xA0\xD0\xB0\xD0\xB7\xD0\xB4\xD0\xB5\xD0\xBB</b> \xD0\xB4\xD0\xB0\xD0\xBB\xD0\xB5\xD0\xB5",
       "\xD0\xA0\xD0\xB0\xD0\xB7\xD0\xB4\xD0\xB5\xD0\xBB"},
      {"<b>\xD0\xA0\xD0\xB0\xD0\xB7\xD0\xB4\xD0\xB5\xD0\xBB</b> \xD0\xB4\xD0\xB0\xD0\xBB\xD0\xB5\xD0\xB5",
       "\xD0\xB4\xD0\xB0\xD0\xBB\xD0\xB5\xD0\xB5"},
      {"<em>\xD0\xBA\xD1\x83\xD1\x80\xD1\x81\xD0\xB8\xD0\xB2 \xE2\x82\xAC</em>",
       "\xD0\xBA\xD1\x83\xD1\x80\xD1\x81\xD0\xB8\xD0\xB2 \xE2\x82\xAC"},
      {"<code>msgfmt --check</code>", "msgfmt --check"},
      {"<span style=\"color: #993300\">\xE8\x89\xB2 \xF0\x9F\x98\x80</span>", "\xE8\x89\xB2 \xF0\x9F\x98\x80"},
      {"<strong><code>\xD8\xB9\xD8\xB1\xD8\xA8\xD9\x8A()</code></strong>", "\xD8\xB9\xD8\xB1\xD8\xA8\xD9\x8A()"},
      {"\xE4\xB8\xAD\xE6\x96\x87 plain", "\xE4\xB8\xAD\xE6\x96\x87 plain"},
  };
  std::string page = "<html><head><meta charset=\"utf-8\"></head><body><h2 id=\"sec\">\xD0\xA7\xD0\xB0\xD1\x81\xD1\x82\xD1\x8C 2</h2>";
  for (const auto& row : rows)
    page.append("<p>See <a href=\"").append(href).append("\">").append(row.link).append("</a>.</p>");
  page += "</body></html>";
  // "weight|style|monospace or not|colour" of the text, as Chromium draws it.
  const auto fontOf = [](const std::string& fonts, const std::string& text) {
    std::istringstream lines(fonts);
    for (std::string line; std::getline(lines, line);) {
      if (line.compare(0, text.size() + 1, text + "|") != 0) continue;
      std::vector<std::string> f;
      for (size_t at = text.size() + 1, bar; at <= line.size(); at = bar + 1) {
        bar = line.find('|', at);
        if (bar == std::string::npos) bar = line.size();
        f.push_back(line.substr(at, bar - at));
      }
      if (f.size() < 4) break;
      const bool mono = f[2].find("monospace") != std::string::npos || f[2].find("Mono") != std::string::npos ||
                        f[2].find("Courier") != std::string::npos;
      return f[0] + "|" + f[1] + "|" + (mono ? "mono" : "proportional") + "|" + f[3];
    }
    return std::string("none");
  };
  // A link's own blue differs from a browser's default link blue: only a
  // colour of the content itself is compared.
  const auto ownColour = [](std::string look, bool own) { return own ? look : look.substr(0, look.rfind('|')); };
  const std::string first = exportHtml(importFile(page, nullptr, "page.htm", options));
  const std::string second = exportHtml(importFile(first, nullptr, "page.htm", options));
  const std::string shown = testsupport::BrowserFonts(page), once = testsupport::BrowserFonts(first),
                    twice = testsupport::BrowserFonts(second);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.link);
    const bool own = std::string(row.link).find("color") != std::string::npos;
    const std::string onPage = ownColour(fontOf(shown, row.text), own);
    ASSERT_NE(fontOf(shown, row.text), "none") << shown;
    EXPECT_EQ(ownColour(fontOf(once, row.text), own), onPage) << once << first;
    EXPECT_EQ(ownColour(fontOf(twice, row.text), own), onPage) << twice << second;
  }
  const std::string landings = testsupport::BrowserLinkLandings(page);
  EXPECT_EQ(testsupport::BrowserLinkLandings(first), landings) << first;
  EXPECT_EQ(testsupport::BrowserLinkLandings(second), landings) << second;
}

// The content of a link to an anchor of the page keeps its look as a
// browser shows it: bold, italic, code and a colour inside the link come
// out so, on the next trip too, and the links still land on the anchor.
TEST_F(RoundTripTest, InPageLinksKeepTheLookOfTheirContent) { expectContentLooks("#sec"); }

// A link to a document of a database, read as one, shows every word of
// its content, each in its own look, as a web link's does.
TEST_F(RoundTripTest, DocumentLinksKeepEveryWordAndItsLook) {
  expectContentLooks("notes://srv/0011223344556677/0123456789ABCDEF0123456789ABCDEF/FEDCBA9876543210FEDCBA9876543210",
                     "ResolveDoclinks=Yes");
  // A web server's address of a database document, from the site's root.
  expectContentLooks("/__0011223344556677.nsf/0123456789ABCDEF0123456789ABCDEF/FEDCBA9876543210FEDCBA9876543210",
                     "ResolveDoclinks=Yes");
}

// A list item that holds only a break shows its marker on an empty line:
// it goes out as an item with a break and comes back as one, trip after
// trip, with or without a style of its own.
TEST_F(RoundTripTest, EmptyListItemsStay) {
  const struct {
    const char* body;
    size_t items;
  } cases[] = {
      {"<ol><li>a<li><br><li>\xE5\xA3\xB2</ol>", 3},
      {"<ul><li><br></li><li>\xE2\x82\xAC</li></ul><p>after</p>", 2},
      {"<ol><li style=\"list-style-type: decimal\"><br><li>\xD0\x9F<li><br></ol><p>end</p>", 3},
  };
  const auto items = [](const std::string& html) {
    size_t n = 0;
    for (size_t at = html.find("<li"); at != std::string::npos; at = html.find("<li", at + 3)) ++n;
    return n;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const std::string first = exportHtml(importFile(std::string("<meta charset=\"utf-8\">") + c.body));
    const std::string second = exportHtml(importFile(first));
    const std::string third = exportHtml(importFile(second));
    EXPECT_EQ(items(first), c.items) << first;
    EXPECT_EQ(items(second), c.items) << second;
    EXPECT_EQ(withoutIds(third), withoutIds(second)) << second;
  }
}

// Text outside any block whose last line is empty keeps that line before
// the next block: a browser shows no line for the break that ends the text
// right before a block, so the export writes one break more, and the
// import reads a break that ends a run or link there as it reads a bare one.
TEST_F(RoundTripTest, EmptyLastLineBeforeABlockStays) {
  const struct {
    const char* body;
    size_t breaks;  // before the block: one for each line the page shows
  } cases[] = {
      {"<br><br><br><center>\xE2\x82\xAC \xE5\xA3\xB2</center>", 3},
      {"<br> <br> <br><div>x</div>", 3},
      {"x \xD0\x9F\xD1\x80\xD0\xB8<br><br><div>b</div>", 2},
      {"<span style=\"color: red\">\xF0\x9F\x98\x80<br><br></span><div>b</div>", 2},
      {"<a href=\"http://a.org/\">x<br><br></a><h2>b</h2>", 2},
      {"<span style=\"color: red\">x<br></span><p>b</p>", 0},
      {"x<br><div>b</div>", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const std::string first = exportHtml(importFile(std::string("<meta charset=\"utf-8\"><body>") + c.body));
    const std::string second = exportHtml(importFile(first));
    const std::string third = exportHtml(importFile(second));
    const size_t body = first.find("<body"), block = first.find("<div", body);
    ASSERT_NE(block, std::string::npos) << first;
    size_t breaks = 0;
    for (size_t at = first.find("<br", body); at < block; at = first.find("<br", at + 3)) ++breaks;
    EXPECT_EQ(breaks, c.breaks) << first;
    EXPECT_EQ(withoutIds(second.substr(second.find("<body"))), withoutIds(first.substr(body)));
    EXPECT_EQ(withoutIds(third), withoutIds(second));
  }
}

// Text after a block that follows a list is no item of that list: the
// definition the block's end writes for it no longer keeps the list's type.
TEST_F(RoundTripTest, TextAfterABlockAfterAListIsNoItem) {
  const char* cases[] = {
      "<ol><li>a</li></ol><div>after</div>tail \xE2\x82\xAC",
      "<ul><li>x</li></ul><center>c</center>end \xE5\xA3\xB2",
      ("<ol><li>a<table border=1><tr><td>\xD0\x9F</td></tr></table></li></ol><div style=\"margin-left: 1in\">d</div>"
       "tail \xF0\x9F\x98\x80"),
  };
  for (const char* body : cases) {
    SCOPED_TRACE(body);
    const std::string first = exportHtml(importFile(std::string("<meta charset=\"utf-8\"><body>") + body));
    const std::string second = exportHtml(importFile(first));
    const std::string third = exportHtml(importFile(second));
    for (const std::string* html : {&first, &second}) {
      size_t items = 0;
      for (size_t at = html->find("<li"); at != std::string::npos; at = html->find("<li", at + 3)) ++items;
      EXPECT_EQ(items, 1u) << *html;
    }
    EXPECT_EQ(withoutIds(third), withoutIds(second));
  }
}

// A table in a list item: what its cells hold is no item of the list
// (preformatted text came in as a bulleted item indented past the cell);
// the item's text after the table and the next item are, and a table that
// ends its item leaves no empty item behind it.
TEST_F(RoundTripTest, TableInAListItemKeepsTheListOutOfItsCells) {
  const struct {
    const char* body;
    size_t items;  // li elements of the first export, none of them in a cell: a browser's count
  } cases[] = {
      {"<ul><li><b>double</b><br><table><tr><td>&nbsp;</td><td><pre>print \"\xE2\x82\xAC\";\n</pre></td></tr></table>"
       "\n\n</li><li><b>single</b></li></ul><p>end</p>",
       2},
      {"<ul><li>a</li><li>b<table border=1><tr><td>\xD0\x9F</td></tr></table>\n</li></ul>\n<p>after \xE2\x82\xAC</p>", 2},
      {"<ol><li>a<table border=1><tr><td><p>\xE5\xA3\xB2</p></td><td><pre>x</pre><div style=\"margin-left: 1in\">"
       "\xD0\x9F</div></td></tr></table>after \xF0\x9F\x98\x80</li><li>b</li></ol>",
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const std::string first = exportHtml(importFile(std::string("<meta charset=\"utf-8\"><body>") + c.body));
    const std::string second = exportHtml(importFile(first));
    const std::string third = exportHtml(importFile(second));
    size_t items = 0;
    for (size_t at = first.find("<li"); at != std::string::npos; at = first.find("<li", at + 3)) ++items;
    EXPECT_EQ(items, c.items) << first;
    for (size_t cell = first.find("<td"); cell != std::string::npos; cell = first.find("<td", cell + 3)) {
      const std::string inside = first.substr(cell, first.find("</td>", cell) - cell);
      EXPECT_EQ(inside.find("<li"), std::string::npos) << inside;
    }
    EXPECT_EQ(withoutIds(third), withoutIds(second));
  }
}

}  // namespace
}  // namespace importtest
namespace importtest {
namespace {

// Without arguments: every real page of the import's corpus (every
// package's generator) and the HTML pages of the test data, one path a
// line. With a list file (a path and 1 or 0 a line, tab-separated): the
// words of each page a line; with 1, the alt texts of the pictures the
// import cannot read from the page's folder count among them.
const char* kCorpusPages = R"PY(
import sys, glob, os, importlib.util
root = os.path.dirname(os.path.abspath(sys.argv[1]))
spec = importlib.util.spec_from_file_location("html_corpus", os.path.join(root, "htmlimport", "html_corpus.py"))
corpus = importlib.util.module_from_spec(spec)
spec.loader.exec_module(corpus)
if len(sys.argv) > 2:
    for line in open(sys.argv[2], encoding="utf-8"):
        path, source = line.rstrip("\n").rsplit("\t", 1)
        folder = os.path.dirname(os.path.abspath(path)) if source == "1" else None
        print(" ".join(corpus.page_words(open(path, "rb").read(), folder)))
else:
    for page in corpus.real_pages() + sorted(glob.glob(os.path.join(sys.argv[1], "golden", "**", "*.html"), recursive=True)):
        print(page)
)PY";

class RealPagesRoundTripTest : public RoundTripTest {
 protected:
  // The script's output lines.
  std::vector<std::string> run(const std::vector<std::string>& args) {
    const std::string script = writeFile("corpus_pages.py", kCorpusPages);
    const std::string out = dataDir() + "/corpus_pages.out";
    std::vector<std::string> all = {"python3", script, CORVANE_TEST_DATA};
    all.insert(all.end(), args.begin(), args.end());
    EXPECT_TRUE(testsupport::RunProgram(all, "", out));
    std::ifstream in(out, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // The page imported through the file road from where it lies, so that
  // its pictures are read from its own folder.
  uint32_t importPath(const std::string& path) {
    const uint32_t id = storeItem({testsupport::textRecord("")});
    connect(id);
    EXPECT_EQ(chunk("Everything")->AppendHTML("FILE", path.c_str(), ""), NOERROR) << path;
    return id;
  }
  // The stored item exported to a file, as large pages need.
  std::string exportToFile(uint32_t id) {
    reloadBody(id);
    connect(id);
    const std::string path = dataDir() + "/export.htm";
    item_->lastStatus = NOERROR;
    item_->ExportToHTML(path.c_str(), "HTML", "", 0, nullptr);
    EXPECT_EQ(item_->lastStatus, NOERROR);
    return testsupport::ReadFileBytes(path);
  }
};

// Known unsettled pages: their trips do not settle yet, for the causes
// named with each. Each entry names the end of the page's path and the
// checks it skips; the page is still imported and exported three times.
// Drop an entry once its cause is mended.
struct knownunsettled_info {
  const char* pathEnd;
  bool settles;     // the second and third exports agree
  bool keepsWords;  // the first export shows the page's words
};
constexpr knownunsettled_info kKnownUnsettled[] = {
    // The tab strips' labels come back as the table's tab labels, and the
    // export writes tab strips only when asked for them ("iCorvaneTabs=Yes"),
    // so the default export drops those words, by design.
    {"golden/tables/tab_strips.html", true, false},
};

// Where two exports part, with some text of each around it; empty when
// they are the same.
std::string whereTheyPart(const std::string& a, const std::string& b) {
  if (a == b) return "";
  const auto at = static_cast<size_t>(std::mismatch(a.begin(), a.begin() + std::min(a.size(), b.size()), b.begin()).first - a.begin());
  const size_t from = at < 200 ? 0 : at - 200;
  return "from byte " + std::to_string(at) + ":\n" + a.substr(from, 400) + "\n---\n" + b.substr(from, 400);
}

const knownunsettled_info* knownUnsettled(const std::string& path) {
  for (const knownunsettled_info& k : kKnownUnsettled) {
    const size_t length = std::strlen(k.pathEnd);
    if (path.size() >= length && path.compare(path.size() - length, length, k.pathEnd) == 0) return &k;
  }
  return nullptr;
}

// The lists of a page as a reader counts them: its ordered lists, and its
// items that show nothing (no text, picture or nested list before the next
// item or the list's end).
struct listcount_info {
  size_t ordered = 0;
  size_t emptyItems = 0;
};

listcount_info countLists(const std::string& html) {
  listcount_info out;
  bool inItem = false, shows = false, hidden = false;
  auto endItem = [&] {
    if (inItem && !shows) ++out.emptyItems;
    inItem = false;
  };
  for (size_t at = 0; at < html.size();) {
    if (html[at] != '<') {
      const size_t end = html.find('<', at);
      const size_t stop = end == std::string::npos ? html.size() : end;
      // Blanks and no-break spaces show nothing.
      for (size_t i = at; i < stop && !hidden && !shows; ++i) {
        if (html.compare(i, 6, "&nbsp;") == 0) i += 5;
        else if (html.compare(i, 6, "&#160;") == 0) i += 5;
        else shows = !std::isspace(static_cast<unsigned char>(html[i]));
      }
      at = stop;
      continue;
    }
    const size_t end = html.find('>', at);
    if (end == std::string::npos) break;
    size_t i = at + 1;
    std::string name = i < end && html[i] == '/' ? "/" : "";
    for (i += name.size(); i < end && std::isalnum(static_cast<unsigned char>(html[i])); ++i)
      name += static_cast<char>(std::tolower(static_cast<unsigned char>(html[i])));
    if (name == "script" || name == "style") hidden = true;
    if (name == "/script" || name == "/style") hidden = false;
    if (name == "ol") ++out.ordered;
    if (name == "ol" || name == "ul") shows = true;
    if (name == "img") shows = true;
    if (name == "li" || name == "/li" || name == "/ol" || name == "/ul") endItem();
    if (name == "li") {
      inItem = true;
      shows = false;
    }
    at = end + 1;
  }
  return out;
}

// A page of more styled blocks than a thousand: each block's class has its
// rule in the style sheet, also past the thousandth, and the trip settles.
TEST_F(RealPagesRoundTripTest, EveryBlockOfALongPageHasItsRule) {
  std::string page = "<meta charset=\"utf-8\"><body>";
  for (int i = 0; i < 1100; ++i)
    page += "<div style=\"margin-left: " + std::to_string(i % 7) + "in; margin-top: 1em\">\xE5\xA3\xB2 block " +
            std::to_string(i) + "</div>";
  const std::string first = exportToFile(importFile(page));
  const std::string second = exportToFile(importFile(first));
  const std::string third = exportToFile(importFile(second));
  for (const std::string* html : {&first, &second}) {
    const size_t body = html->find("<body");
    size_t classes = 0;
    for (size_t at = html->find("class=\"pabid", body); at != std::string::npos; at = html->find("class=\"pabid", at + 1)) {
      const size_t from = at + 7, to = html->find('"', from);
      const std::string rule = "div." + html->substr(from, to - from) + " {";
      ASSERT_LT(html->find(rule), body) << rule;
      ++classes;
    }
    EXPECT_GE(classes, 1100u);
  }
  EXPECT_NE(first.find(" block 1099</div>"), std::string::npos);
  EXPECT_EQ(withoutIds(third), withoutIds(second));
}

// Pages that came in as HTML (real documentation pages and the export's
// own pages) go out, in again and out again: the second and third exports
// are the same apart from paragraph ids, and the first keeps the page's
// words. The words of all pages are read in one run of the script.
TEST_F(RealPagesRoundTripTest, ImportedPagesSettle) {
  std::vector<std::string> pages;
  for (const std::string& line : run({}))
    if (!line.empty()) pages.push_back(line);
  ASSERT_GE(pages.size(), 10u);
  size_t real = 0;
  std::string list;
  for (size_t i = 0; i < pages.size(); ++i) {
    const std::string& page = pages[i];
    SCOPED_TRACE(page);
    real += page.find("/golden/") == std::string::npos;
    const uint32_t id0 = page[0] == '<' ? importFile(page) : importPath(page);
    const std::string first = exportToFile(id0);
    list += page + "\t1\n" + writeFile("first" + std::to_string(i) + ".html", first) + "\t0\n";
    // No ordered list goes out in more pieces than the page has, and no
    // item shows nothing that showed something on the page.
    const listcount_info shown = countLists(page[0] == '<' ? page : testsupport::ReadFileBytes(page));
    const listcount_info out = countLists(first);
    EXPECT_LE(out.ordered, shown.ordered) << "ordered lists";
    EXPECT_LE(out.emptyItems, shown.emptyItems) << "empty list items";
    const std::string second = exportToFile(importFile(first));
    const std::string third = exportToFile(importFile(second));
    const knownunsettled_info* known = knownUnsettled(page);
    if (!known || known->settles) {
      EXPECT_EQ(whereTheyPart(withoutIds(second), withoutIds(third)), "");
    }
  }
  const std::vector<std::string> words = run({writeFile("pages.txt", list)});
  ASSERT_EQ(words.size(), 2 * pages.size());
  for (size_t i = 0; i < pages.size(); ++i) {
    const knownunsettled_info* known = knownUnsettled(pages[i]);
    if (!known || known->keepsWords) {
      EXPECT_EQ(words[2 * i + 1], words[2 * i]) << pages[i];
    }
  }
  // Without the documentation packages only the test data's pages ran.
  if (real == 0) std::cout << "no real pages of the corpus are installed (scripts/deps.sh installs them)\n";
}

}  // namespace
}  // namespace importtest
namespace importtest {
namespace {

// A page in the set the caller's Charset= names is read in that set, from
// text and from a file alike, before what its own meta says; the text and
// an alternative text come in as the page shows them.
TEST_F(RealPagesTest, CallersCharsetReadsThePage) {
  const struct {
    const char* charset;
    std::string page;
    const char* shown;
  } rows[] = {
      {"windows-1251", "<p>\xcf\xf0\xe8\xe2\xe5\xf2</p>", "\u041f\u0440\u0438\u0432\u0435\u0442"},
      {"KOI8-R", "<p>\xed\xc9\xd2</p>", "\u041c\u0438\u0440"},
      {"Shift_JIS", "<p>\x93\xfa\x96\x7b\x8c\xea</p>", "\u65e5\u672c\u8a9e"},
      {"gb2312", "<p>\xd6\xd0\xce\xc4</p>", "\u4e2d\u6587"},
      {"windows-1252", "<p>Zo\xeb \x80</p>", "Zo\u00eb \u20ac"},
      {"iso-8859-1", "<p>caf\xe9</p>", "caf\u00e9"},
      {"utf-8", "<p>caf\xc3\xa9 \xf0\x9f\x98\x80</p>", "caf\u00e9 \U0001F600"},
      // The caller's set before the page's own.
      {"windows-1251", "<meta charset=\"iso-8859-1\"><p>\xcf\xf0\xe8\xe2\xe5\xf2</p>",
       "\u041f\u0440\u0438\u0432\u0435\u0442"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.charset) + " " + row.page);
    const std::string options = std::string("Charset='") + row.charset + "'";
    const uint32_t fromText = storeItem({testsupport::textRecord("")});
    connect(fromText);
    ASSERT_EQ(chunk("Everything")->AppendHTML("IN", row.page.c_str(), options.c_str()), NOERROR);
    EXPECT_EQ(text(fromText), row.shown);
    const std::string path = writeFile("set.htm", row.page);
    const uint32_t fromFile = storeItem({testsupport::textRecord("")});
    connect(fromFile);
    ASSERT_EQ(chunk("Everything")->AppendHTML("FILE", path.c_str(), options.c_str()), NOERROR);
    EXPECT_EQ(text(fromFile), row.shown);
  }
  // A picture that cannot be read leaves its alternative text, read in
  // the same set as the page.
  const std::string path = writeFile("alt.htm", "<p>\x93\xfa <img src=\"none.gif\" alt=\"\x96\x7b\x8c\xea\"></p>");
  const uint32_t id = storeItem({testsupport::textRecord("")});
  connect(id);
  ASSERT_EQ(chunk("Everything")->AppendHTML("FILE", path.c_str(), "Charset='Shift_JIS'"), NOERROR);
  EXPECT_EQ(text(id), "\u65e5 \u672c\u8a9e");
}

}  // namespace
}  // namespace importtest
namespace importtest {
namespace {

// Pages read as a browser shows them: text at the edges of blocks in and
// after preformatted text, the direction a page gives its blocks,
// aligned headings, and anchors that in-page links name; judged on
// the stored item read back and on the HTML the export writes of it.
class PageReadingTest : public RealPagesTest {
 protected:
  // The page (UTF-8 unless it says otherwise) imported with the options.
  uint32_t importWith(const std::string& page, const char* options = "") {
    const std::string path = writeFile("page.htm", page);
    const uint32_t id = storeItem({testsupport::textRecord("")});
    connect(id);
    EXPECT_EQ(chunk("Everything")->AppendHTML("FILE", path.c_str(), options), NOERROR) << page;
    return id;
  }
  std::vector<Bytes> records(uint32_t id) { return splitRecords(reloadBody(id)); }
  // A record's signature: a byte for the short records, else a word.
  static uint16_t signature(const Bytes& r) {
    return r.size() >= 2 && r[1] != 0 && r[1] != 0xFF ? r[0] : testsupport::get16(r.data());
  }
  // The stored text, blanks collapsed, paragraphs as "|".
  std::string lines(uint32_t id) {
    std::string out;
    for (const Bytes& r : records(id)) {
      const uint16_t s = signature(r);
      if (s == SIG_CD_PARAGRAPH) {
        out += '|';
      } else if ((s == SIG_CD_TEXT || s == SIG_CD_BIDI_TEXT) && r.size() > 8) {
        out += testsupport::ItemTextUtf8({r});  // a line break reads as a blank
      }
    }
    std::string collapsed;
    for (char ch : out) {
      if (ch == ' ' && (collapsed.empty() || collapsed.back() == ' ' || collapsed.back() == '|')) continue;
      if (ch == '|') {
        while (!collapsed.empty() && collapsed.back() == ' ') collapsed.pop_back();
        if (!collapsed.empty() && collapsed.back() == '|') continue;
      }
      collapsed += ch;
    }
    while (!collapsed.empty() && (collapsed.back() == '|' || collapsed.back() == ' ')) collapsed.pop_back();
    while (!collapsed.empty() && collapsed.front() == '|') collapsed.erase(0, 1);
    return collapsed;
  }
  // The text record that holds the text (UTF-8), or null.
  const Bytes* textRecordOf(const std::vector<Bytes>& all, const std::string& text) {
    for (const Bytes& r : all) {
      const uint16_t s = testsupport::get16(r.data());
      if ((s == SIG_CD_TEXT || s == SIG_CD_BIDI_TEXT) && testsupport::ItemTextUtf8({r}).find(text) != std::string::npos)
        return &r;
    }
    return nullptr;
  }
  // The paragraph definition in force for the text: the one the last
  // reference before it names.
  const Bytes* definitionOf(const std::vector<Bytes>& all, const std::string& text) {
    uint16_t id = 0;
    for (const Bytes& r : all) {
      const uint16_t s = testsupport::get16(r.data());
      if ((r[0] == 0x83 && r[1] == 4) && r.size() >= 4) id = testsupport::get16(r.data() + 2);
      if ((s == SIG_CD_TEXT || s == SIG_CD_BIDI_TEXT) && testsupport::ItemTextUtf8({r}).find(text) != std::string::npos)
        break;
    }
    for (const Bytes& r : all)
      if (testsupport::get16(r.data()) == SIG_CD_PABDEFINITION && testsupport::get16(r.data() + 4) == id) return &r;
    return nullptr;
  }
};

// Text at the edges of blocks: what a browser shows on separate lines stays
// apart, and what it shows as one line with a blank keeps the blank.
TEST_F(PageReadingTest, TextAtBlockEdges) {
  const struct {
    const char* page;
    const char* shown;  // paragraphs as "|"
  } rows[] = {
      // A line end that opens an inline element in a pre is a line end.
      {"<pre>$ host example.org<code>\nexample.org has address 93.184.216.34</code></pre>",
       "$ host example.org example.org has address 93.184.216.34"},
      {"<pre><b>Ключ</b>\n<i>значение</i> €\n</pre>", "Ключ значение €"},
      // Text right after a pre begins a line of its own.
      {"<body><pre>make install</pre>Готово, 完成.</body>", "make install|Готово, 完成."},
      {"<div><pre>ls -l</pre><b>Итог</b>: 3 files</div>", "ls -l|Итог: 3 files"},
      // A comment between a code phrase and the next word is no glue.
      {"<p>Use <code>c2</code><!-- x -->\nis the второй</p>", "Use c2 is the второй"},
      // A block after a table inside a block, and the text after it.
      {"<div><table><tr><td>T</td></tr></table><div>B</div>View €</div>", "T|B|View €"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.page);
    EXPECT_EQ(lines(importWith(std::string("<meta charset=\"utf-8\">") + row.page)), row.shown);
  }
}

// A right-to-left page runs right to left in every block, as CSS inherits
// the direction: each block's definition is right to left, and the export
// says so in the block's rule.
TEST_F(PageReadingTest, DirectionReachesTheBlocks) {
  const struct {
    const char* page;
    const char* text;
    bool rtl;
  } rows[] = {
      {"<html dir=\"rtl\"><head><meta charset=\"utf-8\"></head><body><p>مرحبا بالعالم</p></body></html>", "مرحبا",
       true},
      {"<body dir=\"rtl\"><div>سلام دنیا</div></body>", "سلام", true},
      {"<body dir=\"rtl\"><div><p>x</p><p>نص عربي</p></div></body>", "نص", true},
      {"<body dir=\"rtl\"><h2>عنوان</h2><p>x</p></body>", "عنوان", true},
      {"<body style=\"direction: rtl\"><p>x</p><p>שלום</p></body>", "שלום", true},
      // A block that turns back to left to right.
      {"<body dir=\"rtl\"><p>x</p><p dir=\"ltr\">English €</p></body>", "English", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.page);
    const std::string page = row.page;
    const uint32_t id = importWith(page.compare(0, 5, "<html") == 0 ? page : "<meta charset=\"utf-8\">" + page);
    const std::vector<Bytes> all = records(id);
    const Bytes* pab = definitionOf(all, row.text);
    ASSERT_NE(pab, nullptr);
    const uint16_t flags2 = testsupport::get16(pab->data() + offsetof(CDPABDEFINITION, flags2));
    EXPECT_EQ((flags2 & PABFLAG2_RTL) != 0, row.rtl);
    if (row.rtl) {
      EXPECT_NE(exportHtml(id).find("direction: rtl"), std::string::npos);
    }
  }
}

// In a right-to-left page a list and a term after a description run right
// to left as well, as Chromium shows the page and its export alike.
TEST_F(PageReadingTest, DirectionReachesListsAndTerms) {
  const struct {
    const char* page;
    std::vector<const char*> shown;  // texts with the direction of their block
  } rows[] = {
      {"<body dir=\"rtl\"><p>مقدمة</p><ul><li>السابق</li><li>التالي</li></ul><p>نص</p>"
       "<dl><dt>6.1. تعبئة</dt><dd><dl><dt>6.1.1. صيغة</dt></dl></dd><dt>6.2. الأمر</dt></dl>"
       "<ul dir=\"ltr\"><li>English €</li></ul><p>خاتمة</p></body>",
       {"السابق|rtl", "التالي|rtl", "6.1. تعبئة|rtl", "6.2. الأمر|rtl", "English €|ltr"}},
      {"<body style=\"direction: rtl\"><p>x</p><ol><li>שלום €</li></ol></body>", {"שלום €|rtl"}},
      // What follows a p or a heading runs right to left too (it went back
      // to the item's first, left-to-right paragraph).
      {"<body dir=\"rtl\"><h3>رافائيل هيرتزوغ</h3><code><a href=\"mailto:h@example.org\">h@example.org</a></code>"
       "<p>نص</p>نص بعد الفقرة €</body>",
       {"رافائيل هيرتزوغ|rtl", "h@example.org|rtl", "نص بعد الفقرة €|rtl"}},
      // The text of a link to the page itself runs in its place's direction.
      {"<body dir=\"rtl\"><ul class=\"docnav\"><li><a href=\"a.html\"><strong>السابق</strong>5.5. التعايش</a></li>"
       "<li class=\"up\"><a accesskey=\"u\" href=\"#\"><strong>أعلى</strong></a></li>"
       "<li><a href=\"#top\">البداية 売</a></li></ul><p id=\"top\">x</p></body>",
       {"أعلى|rtl", "البداية 売|rtl"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.page);
    const std::string page = std::string("<meta charset=\"utf-8\">") + row.page;
    const std::string html = exportHtml(importWith(page));
    const std::string onPage = "\n" + testsupport::BrowserDirections(page);
    const std::string exported = "\n" + testsupport::BrowserDirections(html);
    for (const char* text : row.shown) {
      const std::string line = std::string("\n") + text + "\n";
      ASSERT_NE(onPage.find(line), std::string::npos) << onPage;
      EXPECT_NE(exported.find(line), std::string::npos) << exported << html;
    }
  }
}

// A heading keeps the alignment its attribute, its CSS or the page's sheet
// gives it; what follows it is back in the running look.
TEST_F(PageReadingTest, HeadingsKeepAlignmentAndSheetRules) {
  const struct {
    const char* page;
    uint16_t justification;  // 0 left, 1 right, 2 full, 3 centre
  } rows[] = {
      {"<h1 align=\"center\">Заголовок</h1><p>after</p>", 3},
      {"<h2 style=\"text-align:center\">Заголовок</h2><p>after</p>", 3},
      {"<style>h1{text-align:center} h2{color:#930}</style><h1>Заголовок</h1><p>after</p>", 3},
      {"<h3 align=\"right\">Заголовок</h3>after", 1},
      {"<h2>Заголовок</h2><p>after</p>", 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.page);
    const std::vector<Bytes> all = records(importWith(std::string("<meta charset=\"utf-8\">") + row.page));
    const Bytes* pab = definitionOf(all, "Заголовок");
    ASSERT_NE(pab, nullptr);
    EXPECT_EQ(testsupport::get16(pab->data() + offsetof(CDPABDEFINITION, justification)), row.justification);
    const Bytes* after = definitionOf(all, "after");
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(testsupport::get16(after->data() + offsetof(CDPABDEFINITION, justification)), 0);
  }
  // A heading rule's colour (no one of the sixteen named ones) goes out
  // with the heading, as a browser shows the page; the text after it stays
  // black.
  const std::string html = exportHtml(importWith(
      "<meta charset=\"utf-8\"><style>h2{color:#930}</style><h2>Заголовок</h2><p>after</p>"));
  const std::string shown = testsupport::BrowserView(html);
  EXPECT_NE(shown.find("Заголовок|rgb(153, 51, 0)|"), std::string::npos) << shown << html;
  EXPECT_NE(shown.find("after|rgb(0, 0, 0)|"), std::string::npos) << shown;
}

// Ids (a heading's, an a element's, with text or without) are anchors that
// in-page links land on; the text of such links in a Latin-1 page reads as
// the page shows it; a picture right after a link to a document of the
// database comes in.
TEST_F(PageReadingTest, AnchorsAndInPageLinks) {
  const struct {
    const char* page;
    const char* anchor;
  } rows[] = {
      {"<h2 id=\"usage\">Использование</h2><p><a href=\"#usage\">наверх</a></p>", "usage"},
      {"<h3 id=\"sect.apt\">apt и dpkg</h3>", "sect.apt"},
      {"<p><a id=\"s1\"></a>Раздел 1</p><p><a href=\"#s1\">к разделу</a></p>", "s1"},
      {"<p><a id=\"sect.dpkg\">dpkg</a> и apt</p>", "sect.dpkg"},
      {"<p><a name=\"named\">x</a></p>", "named"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.page);
    const std::vector<Bytes> all = records(importWith(std::string("<meta charset=\"utf-8\">") + row.page));
    bool found = false;
    for (const Bytes& r : all)
      if (testsupport::get16(r.data()) == SIG_CD_ANCHOR && r.size() >= 10 &&
          std::string(r.begin() + 10, r.begin() + 10 + testsupport::get16(r.data() + 4)) == row.anchor)
        found = true;
    EXPECT_TRUE(found);
  }
  // A Latin-1 page: the link text and the pilcrow read once encoded.
  {
    const uint32_t id = importWith(
        "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=iso-8859-1\"></head><body>"
        "<h2 id=\"u\">\xdc" "berblick <a href=\"#u\">\xb6</a></h2><p><a href=\"#u\">\xdc" "berblick</a> \xe9t\xe9</p>"
        "</body></html>");
    EXPECT_EQ(lines(id), "\u00dcberblick \u00b6|\u00dcberblick \u00e9t\u00e9");
  }
  // In-page links of the export land where those of the page land, as
  // Chromium resolves them, in an item too; a link elsewhere lands on none.
  {
    const std::string page =
        "<meta charset=\"utf-8\"><h2 id=\"usage\">Использование</h2>"
        "<p><a id=\"s1\"></a>Раздел 1 €</p><p><a name=\"named\">名前</a></p>"
        "<ul><li><a href=\"#usage\">наверх</a> текст</li>"
        "<li><a href=\"#s1\">к разделу</a></li></ul>"
        "<p><a href=\"#named\">名</a> <a href=\"http://example.org/\">site</a></p>";
    const std::string shown = testsupport::BrowserLinkLandings(page);
    EXPECT_EQ(shown, "наверх|usage\nк разделу|s1\n名|named\nsite|-\n");
    EXPECT_EQ(testsupport::BrowserLinkLandings(exportHtml(importWith(page))), shown);
  }
  // A picture right after a link to a document of the database is no part
  // of the link: it comes in, after the link.
  {
    std::ofstream(dataDir() + "/pic.gif", std::ios::binary)
        .write(reinterpret_cast<const char*>(kBuiltinFileIcon), static_cast<std::streamsize>(kBuiltinFileIconSize));
    const uint32_t id = importWith(
        "<meta charset=\"utf-8\"><p><a href=\"/__0011223344556677.nsf/0/"
        "FEDCBA9876543210FEDCBA9876543210?OpenDocument\">Отчёт</a> <img src=\"pic.gif\" alt=\"рисунок\"></p>",
        "ResolveDoclinks=yes");
    size_t pictures = 0;
    for (const Bytes& r : records(id)) pictures += signature(r) == SIG_CD_GRAPHIC;
    EXPECT_EQ(pictures, 1u);
  }
}

// Any element's id is an anchor in-page links land on, as in a browser:
// once (also when an a element gives the name again), at the start of the
// element's content, with no line the page without the ids lacks; the
// trips settle.
TEST_F(PageReadingTest, ElementIdsAreAnchorsLinksLandOn) {
  const char* const kinds[] = {
      "<section id=\"t1\"><h2>Понятия</h2><p>раздел €</p></section>",
      "<article id=\"t2\"><p>статья</p></article>",
      "<div id=\"t3\">В диве</div>",
      "<p>до <span id=\"t4\">строка €</span> после</p>",
      "<dl><dt id=\"t5\">термин</dt><dd>значение</dd></dl>",
      "<p id=\"t6\">абзац</p>",
      "<ul><li id=\"t7\">пункт</li><li>второй</li></ul>",
      "<table id=\"t8\"><tr><td>ячейка</td></tr></table>",
      "<pre id=\"t9\">код();</pre>",
      "<p>перед</p><span id=\"t10\"></span><div>за ним</div>",
      "<p id=\"t11\"><a name=\"t11\"></a>дважды 名前</p>",
      "<h3><em id=\"t12\">выделено</em> в заголовке</h3>",
  };
  constexpr int kKinds = static_cast<int>(std::size(kinds));
  std::string body, links, plainBody, landings;
  for (int i = 1; i <= kKinds; ++i) {
    const std::string id = "t" + std::to_string(i);
    body += kinds[i - 1];
    links += "<p><a href=\"#" + id + "\">к " + id + "</a></p>";
    landings += "к " + id + "|" + id + "\n";
  }
  static const std::regex ids(" id=\"t[0-9]+\"");
  const std::string page = "<meta charset=\"utf-8\"><p>Начало</p>" + body + links;
  const std::string plainPage = std::regex_replace(page, ids, "");
  ASSERT_EQ(testsupport::BrowserLinkLandings(page), landings);

  const std::string first = exportHtml(importWith(page));
  EXPECT_EQ(testsupport::BrowserLinkLandings(first), landings) << first;
  // The lines are those of the page without ids; each anchor stands once.
  const std::string shown = testsupport::BrowserLinesAndAnchors(first);
  const std::string plain = testsupport::BrowserLinesAndAnchors(exportHtml(importWith(plainPage)));
  const size_t mark = shown.find("\n#\n"), plainMark = plain.find("\n#\n");
  ASSERT_NE(mark, std::string::npos);
  ASSERT_NE(plainMark, std::string::npos);
  EXPECT_EQ(shown.substr(0, mark), plain.substr(0, plainMark)) << first;
  std::vector<std::string> anchors;
  std::istringstream names(shown.substr(mark + 3));
  for (std::string name; std::getline(names, name);) anchors.push_back(name);
  std::sort(anchors.begin(), anchors.end());
  std::vector<std::string> expected;
  for (int i = 1; i <= kKinds; ++i) expected.push_back("t" + std::to_string(i));
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(anchors, expected) << first;

  static const std::regex pabids("pabid[0-9]+");
  const std::string second = exportHtml(importWith(first));
  const std::string third = exportHtml(importWith(second));
  EXPECT_EQ(std::regex_replace(third, pabids, "pabid"), std::regex_replace(second, pabids, "pabid"));
}

// A family list that falls back on the generic monospace family (pre and
// code of a page's sheet, Pygments' styled runs in them, a code paragraph)
// goes out monospace, as a browser lacking the list's first face shows it.
TEST_F(PageReadingTest, FamilyListsEndingInMonospaceStayMonospace) {
  const std::string page =
      "<meta charset=\"utf-8\"><style>"
      "pre, code { font-family: 'Consolas', 'Menlo', 'DejaVu Sans Mono', monospace; font-size: 0.9em; }"
      ".highlight .n { color: #000000 } .highlight .o { color: #582800 }"
      "p.code { font-family: inconsolata, andale mono, courier new, courier, monospace; }"
      "</style><div class=\"highlight\"><pre><span></span><span class=\"n\">ключ</span> "
      "<span class=\"o\">=</span> <span class=\"n\">os</span><span class=\"o\">.</span>"
      "<span class=\"n\">environ</span></pre></div>"
      "<p>Текст <code class=\"docutils literal\"><span class=\"pre\">bytes</span></code> дальше</p>"
      "<p class=\"code\">$ mkdir -p config/€<br>$ cp a b</p>";
  const std::string html = exportHtml(importWith(page));
  const std::string faces = testsupport::BrowserFaces(html);
  static const std::regex monospace("mono|courier", std::regex::icase);
  size_t code = 0;
  std::istringstream lines(faces);
  for (std::string line; std::getline(lines, line);) {
    const size_t bar = line.rfind('|');
    ASSERT_NE(bar, std::string::npos) << line;
    const std::string text = line.substr(0, bar), family = line.substr(bar + 1);
    if (text.rfind("Текст", 0) == 0 || text == "дальше") {
      EXPECT_FALSE(std::regex_search(family, monospace)) << line;
      continue;
    }
    ++code;
    EXPECT_TRUE(std::regex_search(family, monospace)) << line << "\n" << html;
  }
  EXPECT_GE(code, 3u) << faces;
}

// The list markers a browser shows before each text, "text:marker:indent"
// joined by blanks, the indent being the rank of the text's left edge among
// those of the page (0 the leftmost).
std::string markersByIndent(const std::string& html) {
  std::istringstream lines(testsupport::BrowserListMarkers(html));
  std::vector<std::vector<std::string>> rows;
  std::vector<int> edges;
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> fields;
    std::stringstream split(line);
    for (std::string field; std::getline(split, field, '|');) fields.push_back(field);
    if (fields.size() != 3) {
      ADD_FAILURE() << "browser view: " << line;
      continue;
    }
    rows.push_back(fields);
    edges.push_back(std::stoi(fields[2]));
  }
  std::sort(edges.begin(), edges.end());
  edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
  std::string out;
  for (const auto& r : rows) {
    const long rank = std::lower_bound(edges.begin(), edges.end(), std::stoi(r[2])) - edges.begin();
    out += (out.empty() ? "" : " ") + r[0] + ":" + r[1] + ":" + std::to_string(rank);
  }
  return out;
}

// Lists as a browser shows them, the export beside the page: a style
// sheet's descendant selector reaches lists at any depth below the element
// it names, and an item without a marker stands at its siblings' indent
// with the count going on after it.
TEST_F(PageReadingTest, ListMarkersAsABrowserShowsThem) {
  const struct {
    const char* page;
    const char* shown;     // the page in a browser
    const char* exported;  // the export in a browser, when it differs
  } rows[] = {
      {"<style>.toc ul{list-style:none}</style><div class=\"toc\"><ul><li>Введение<ul><li>Глава 1<ul>"
       "<li>Раздел €</li></ul></li></ul></li></ul></div><ul><li>売 x</li></ul>",
       "Введение::0 Глава 1::1 Раздел €::2 売 x:disc:0", nullptr},
      // An item without a marker: no marker, its siblings' indent, and the
      // count goes on after it. It cannot take a number of its own (a
      // stored item always shows its marker): it goes on as a line of the
      // item before it, so the items after it count one less.
      {"<ul><li>один</li><li style=\"list-style:none\">два €</li><li>три</li></ul>",
       "один:disc:0 два €::0 три:disc:0", nullptr},
      {"<ol><li>один</li><li style=\"list-style-type:none\">два 売</li><li>три</li><li>четыре</li></ol>",
       "один:1.:0 два 売::0 три:3.:0 четыре:4.:0", "один:1.:0 два 売::0 три:2.:0 четыре:3.:0"},
      {"<style>li.plain{list-style:none}</style><p>до</p><ol><li>a</li><li class=\"plain\">b €</li>"
       "<li class=\"plain\">c</li><li>d</li></ol><p>после</p>",
       "до::0 a:1.:1 b €::1 c::1 d:4.:1 после::0", "до::0 a:1.:1 b €::1 c::1 d:2.:1 после::0"},
      // After a nested list, at a list's start, and around a nested list.
      {"<ol><li>a<ul><li>b</li></ul></li><li style=\"list-style:none\">c €</li><li>d</li></ol>",
       "a:1.:0 b:circle:1 c €::0 d:3.:0", "a:1.:0 b:circle:1 c €::0 d:2.:0"},
      {"<ul><li style=\"list-style:none\">Заголовок</li><li>x</li></ul>", "Заголовок::0 x:disc:0", nullptr},
      {"<ul><li>a</li><li style=\"list-style:none\"><ul><li>b 売</li></ul></li><li>c</li></ul>",
       "a:disc:0 b 売:circle:1 c:disc:0", nullptr},
      // A block at the item's indent after a list that ends with a nested
      // one is no part of it: the list after it counts from 1. (The export
      // sets the list's text at a quarter inch, where the page's block
      // stands: 48 pixels on the page, the list's text at 40.)
      {"<ol><li>a<ul><li>b</li></ul></li></ol><p style=\"margin-left:48px\">x €</p><ol><li>c 売</li></ol>",
       "a:1.:0 b:circle:2 x €::1 c 売:1.:0", "a:1.:0 b:circle:1 x €::0 c 売:1.:0"},
      // A definition list inside an item belongs to it: one list, counting
      // on, and no empty line at the item's end. (Its description goes on
      // as a line of the item, at the item's text indent.)
      {"<ol><li>Intro €<dl><dt>срок</dt><dd>значение 売</dd></dl></li><li>next</li></ol>",
       "Intro €:1.:0 срок::0 значение 売::1 next:2.:0", "Intro €:1.:0 срок::0 значение 売::0 next:2.:0"},
      {"<ul><li>Intro<dl><dt>t</dt><dd>d €</dd></dl></li><li>next</li></ul>",
       "Intro:disc:0 t::0 d €::1 next:disc:0", "Intro:disc:0 t::0 d €::0 next:disc:0"},
      {"<ol><li>a<dl><dt>t</dt><dd><p>для €</p><p>ещё</p></dd><dt>u</dt><dd>e</dd></dl>tail</li><li>b</li></ol>",
       "a:1.:0 t::0 для €::1 ещё::1 u::0 e::1 tail::0 b:2.:0",
       "a:1.:0 t::0 для €::0 ещё::0 u::0 e::0 tail::0 b:2.:0"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.page);
    const std::string page = std::string("<html><head><meta charset=\"utf-8\"></head><body>") + row.page +
                             "</body></html>";
    EXPECT_EQ(markersByIndent(page), row.shown) << "the page itself";
    const std::string html = exportHtml(importWith(page));
    EXPECT_EQ(markersByIndent(html), row.exported ? row.exported : row.shown) << html;
    // The next trip shows the same and settles: the same body comes back
    // (an item without a marker before the list's first one comes back
    // once as a block that ends with a break, which shows nothing).
    static const std::regex ids("pabid[0-9]+");
    const std::string again = std::regex_replace(exportHtml(importWith(html)), ids, "pabid");
    if (again != std::regex_replace(html, ids, "pabid")) {
      EXPECT_EQ(markersByIndent(again), row.exported ? row.exported : row.shown) << again;
      EXPECT_EQ(std::regex_replace(exportHtml(importWith(again)), ids, "pabid"), again);
    }
  }
}

// A table inside a list item stays in that item, as a browser shows it:
// at the item's text indent, the count going on after it, and the text
// after it in the same item without a marker of its own (the list was cut
// before the table, what followed it went on as a new list counting from
// 1, or as an empty item). The second trip brings the same body back.
TEST_F(PageReadingTest, TablesInsideItemsStayInTheirItems) {
  const char* const pages[] = {
      // texinfo sets its examples in such tables.
      "<ol><li><p>Run \u58f2:</p><table><tr><td><pre>$ make</pre></td></tr></table></li><li>Next \u20ac</li>"
      "<li>Last</li></ol>",
      // First, in the middle and last in the item.
      "<ol><li><table><tr><td>\u043f\u0435\u0440\u0432\u044b\u0439</td></tr></table>text</li><li>b</li></ol>",
      "<ul><li>a \u20ac<table><tr><td>\u0422\u0430\u0431\u043b\u0438\u0446\u0430</td></tr></table>\u043f\u043e\u0441\u043b\u0435"
      "</li><li>b</li></ul>",
      "<ol><li>a</li><li>b<table><tr><td>\u58f2 x</td></tr></table></li></ol><p>\u043f\u043e\u0441\u043b\u0435</p>",
      "<ol><li>a<table><tr><td>T1</td></tr></table>mid \u58f2<table><tr><td>T2</td></tr></table></li>"
      "<li>b</li><li>c</li></ol>",
      // Blocks after a table in the item, and a table after them.
      "<ol><li>x<table><tr><td>A</td></tr></table><p>For \u58f2</p><table><tr><td>B</td></tr></table>"
      "<p>If \u20ac</p></li><li>n</li></ol>",
      // In a nested list's item, and the outer count going on.
      "<ol><li>a<ul><li>b<table><tr><td>\u043a\u043e\u0434</td></tr></table></li><li>c</li></ul></li>"
      "<li>d \u20ac</li></ol>",
  };
  for (const char* body : pages) {
    SCOPED_TRACE(body);
    const std::string page = std::string("<html><head><meta charset=\"utf-8\"></head><body>") + body + "</body></html>";
    const std::string shown = markersByIndent(page);
    const std::string html = exportHtml(importWith(page));
    EXPECT_EQ(markersByIndent(html), shown) << html;
    static const std::regex ids("pabid[0-9]+");
    const auto bodyOf = [](const std::string& out) {
      return std::regex_replace(out.substr(out.find("<body")), ids, "pabid");
    };
    EXPECT_EQ(bodyOf(exportHtml(importWith(html))), bodyOf(html));
    // The XHTML export keeps the table in an open item: it stays valid.
    connect(importWith(page));
    char* xhtml = chunk("Everything")->GenerateHTML(nullptr, "XHTML", "", 0, nullptr, nullptr);
    const std::string out = xhtml ? xhtml : "";
    TrackedFree(session_.get(), xhtml);
    EXPECT_EQ(testsupport::XhtmlValidatorMessages(out), "") << out;
  }
}

// Items that hold tables, as a browser shows them: past the item's 255th
// paragraph definition (a long page) the paragraphs around a table still
// go on in its item; after the table, blocks and terms stay in the item,
// each on a line of its own. Numbers and lines as the page shows them, on
// the next trip too, and the trips settle.
TEST_F(PageReadingTest, ItemsWithTablesKeepTheirLinesAndCount) {
  std::string longPage;
  for (int i = 0; i < 300; ++i) longPage += "<p>\u6bb5\u843d " + std::to_string(i) + "</p>";
  const struct {
    std::string body;
    bool pastTheTable;  // the item's paragraphs lie past the 255th definition
    bool indents;       // the export stands each text as indented as the page
    // A text that stands as far in from the item's first text as on the
    // page (the cells of an example table are laid out otherwise).
    const char* inFromItem = nullptr;
  } rows[] = {
      {longPage + "<ol><li>Run \u58f2:<table><tr><td>&nbsp;</td><td><pre>$ make</pre></td></tr></table>"
                  "<p>\u0414\u043b\u044f \u20ac</p><table><tr><td>&nbsp;</td><td><pre>$ make install</pre></td></tr>"
                  "</table></li><li>Next \U0001F600</li></ol>",
       true, true},
      {"<ol><li>x<table><tr><td>\u58f2</td></tr></table><div><p>\u043e\u0434\u0438\u043d</p><p>\u0434\u0432\u0430 "
       "\u20ac</p></div></li><li>n</li></ol>",
       false, true},
      // texinfo's terms after an example: each description keeps its
      // indent in the item.
      {"<ol><li>Selectors:<table><tr><td>&nbsp;</td><td><pre>msgid</pre></td></tr></table><dl><dt><code>.comment"
       "</code></dt><dd><p>\u0412\u0441\u0435 \u58f2</p></dd><dt><code>.flag</code></dt><dd><p>Flags \u20ac</p>"
       "</dd></dl></li><li>n</li></ol>",
       false, false, "Flags \u20ac"},
      {"<ul><li>x<table><tr><td>T</td></tr></table><dl><dt>\u0442\u0435\u0440\u043c\u0438\u043d</dt>"
       "<dd>\u043e\u043f\u0438\u0441\u0430\u043d\u0438\u0435 \u20ac</dd><dd>\u58f2 two</dd></dl>"
       "\u043a\u043e\u043d\u0435\u0446</li><li>n</li></ul>",
       false, true, "\u58f2 two"},
  };
  // The shown lines, empty ones left out; the markers with or without the
  // indents.
  const auto shownLines = [](const std::string& html) {
    std::istringstream in(testsupport::BrowserLinesAndAnchors(html));
    std::string out;
    for (std::string line; std::getline(in, line) && line != "#";)
      if (!line.empty()) out += line + "\n";
    return out;
  };
  const auto markers = [](const std::string& shown, bool indents) {
    static const std::regex rank(":[0-9]+( |$)");
    return indents ? shown : std::regex_replace(shown, rank, "$1");
  };
  // How far in from the item's first text the text stands, in pixels.
  const auto inFromItem = [](const std::string& html, const std::string& text) {
    std::istringstream in(testsupport::BrowserListMarkers(html));
    int first = -1, at = -1;
    for (std::string line; std::getline(in, line);) {
      const size_t bar = line.find('|'), last = line.rfind('|');
      if (bar == std::string::npos || last == bar) continue;
      const int x = std::stoi(line.substr(last + 1));
      if (first < 0) first = x;
      if (line.substr(0, bar) == text) at = x;
    }
    return at < 0 || first < 0 ? -1000 : at - first;
  };
  static const std::regex ids("pabid[0-9]+");
  const auto bodyOf = [](const std::string& out) { return std::regex_replace(out.substr(out.find("<body")), ids, "pabid"); };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.body.substr(row.body.size() > 400 ? row.body.size() - 400 : 0));
    const std::string page = "<html><head><meta charset=\"utf-8\"></head><body>" + row.body + "</body></html>";
    const std::string html = exportHtml(importWith(page));
    EXPECT_EQ(html.find("pabid256") != std::string::npos, row.pastTheTable);
    EXPECT_EQ(markers(markersByIndent(html), row.indents), markers(markersByIndent(page), row.indents)) << html;
    EXPECT_EQ(shownLines(html), shownLines(page)) << html;
    const std::string second = exportHtml(importWith(html));
    EXPECT_EQ(markers(markersByIndent(second), row.indents), markers(markersByIndent(page), row.indents)) << second;
    // The first export shows what the settled one shows, empty lines too:
    // no blank line the next trip would drop.
    EXPECT_EQ(testsupport::BrowserLinesAndAnchors(html), testsupport::BrowserLinesAndAnchors(second)) << html;
    if (row.inFromItem) {
      const int onPage = inFromItem(page, row.inFromItem);
      EXPECT_GT(onPage, 0);
      EXPECT_NEAR(inFromItem(html, row.inFromItem), onPage, 1) << html;
      EXPECT_NEAR(inFromItem(second, row.inFromItem), onPage, 1) << second;
    }
    EXPECT_EQ(bodyOf(exportHtml(importWith(second))), bodyOf(second));
  }
}

}  // namespace
}  // namespace importtest
