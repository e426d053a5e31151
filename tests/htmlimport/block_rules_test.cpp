// Paragraph blocks, breaks, headings and rules, read back from the stored
// item after an AppendHTML: golden record streams for small documents, and
// the rules' effects on the records.
#include <gtest/gtest.h>

#include <map>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "alteration_bench.h"
#include "core/status.h"
#include "core/alter_contract.h"
#include "engine/engine_api.h"
#include "host/host_store.h"
#include "htmlimport/element_rules.h"
#include "htmlimport/node_lookups.h"
#include "htmlimport/tree_walker.h"
#include "import_fixture.h"
#include "support/golden_files.h"
#include "support/record_dump.h"
#include "support/records.h"

namespace importtest {
namespace {

using testsupport::Bytes;
using testsupport::get16;

class BlockRulesTest : public altertest::AlterationTest {
 protected:
  // Imports html into a fresh item and reads back the stored records.
  std::vector<Bytes> import(const std::string& html) {
    noteId_ = storeItem({testsupport::textRecord("")});
    connect(noteId_);
    EXPECT_EQ(chunk("Everything")->AppendHTML("INLINE", html.c_str(), ""), NOERROR) << html;
    return splitRecords(reloadBody(noteId_));
  }
  // The records compared with a golden dump; CORVANE_UPDATE_GOLDEN writes it.
  void expectGolden(const std::string& name, const std::string& html) {
    const std::string got = "<!-- " + html + " -->\n" + testsupport::DumpRecords(import(html));
    const std::string path = testsupport::GoldenPath("htmlimport/" + name + ".records");
    if (std::getenv("CORVANE_UPDATE_GOLDEN")) std::ofstream(path, std::ios::binary) << got;
    EXPECT_EQ(got, testsupport::ReadFileBytes(path)) << name;
  }
  uint32_t noteId_ = 0;
};

// The stream as a reader sees it: text, "/" for a line break, "|" for a
// PARAGRAPH, "=" for a rule, "D<id>" for a definition, "R<id>" for a
// reference.
std::string streamShape(const std::vector<Bytes>& records) {
  std::string out;
  for (const Bytes& r : records) {
    const uint16_t sig = r.size() > 1 && r[1] == 0xFF ? get16(r.data()) : r[0];
    if (sig == 0xFF85) {
      const uint16_t length = get16(r.data() + 2);
      if (length == 9 && r[8] == 0) out += '/';
      else out.append(r.begin() + 8, r.begin() + length);
    } else if (sig == 0x81) {
      out += '|';
    } else if (sig == 0xFFC9) {
      out += '=';
    } else if (sig == 0xFF82) {
      out += "D" + std::to_string(get16(r.data() + 4));
    } else if (sig == 0x83) {
      out += "R" + std::to_string(get16(r.data() + 2));
    }
  }
  return out;
}

// The rules over the pending list, before the writer sees the records.
class PendingRulesTest : public ImportTest {
 protected:
  void SetUp() override {
    ImportTest::SetUp();
    DefaultPabTemplate(&ctx_->currentPab);
  }
  htmlimport_info* parse(const std::string& html) {
    htmlimport_info* im = context();
    EXPECT_EQ(ParseHTMLText(html.c_str(), 0, "indent", im), NOERROR);
    im->SavedPabId = 1;
    // The rules are read on their own, ids from 1 up: what an import into
    // an item without definitions puts under id 1 is read through whole
    // imports (real_pages_test).
    im->FirstIdJudged = 1;
    ctx_->highestPabId = 0;
    ctx_->currentPabRef[2] = 1;
    SetImportCapture(&ctx_->writer, im);
    return im;
  }
  std::string walk(const std::string& html, htmlimport_info** out = nullptr) {
    htmlimport_info* im = parse(html);
    WalkHTMLTree(ctx_.get(), im, im->ParseRoot, 1);
    SetImportCapture(&ctx_->writer, nullptr);
    if (out) *out = im;
    return streamShape(pendingRecords(im));
  }
};

// p and div: the first child of a div adds no paragraph of its own, the
// first block of the body writes no PARAGRAPH before its definition, a p
// before a block writes nothing at its end, and a br before a block or at
// a div's start adds no line break.
TEST_F(PendingRulesTest, BlockStartsAndEnds) {
  struct Case {
    const char* html;
    const char* shape;
  } const cases[] = {
      {"<p>a</p>", "D1R1a"},
      {"<p>a</p>b", "D1R1a|R1b"},
      {"x<p>a</p>y", "x|D1R1a|R1y"},
      {"<div title=\"d\"><p>A</p><p>B</p></div>", "D1R1A|D2R2B"},
      {"<div title=\"d\"><p>A</p>b</div>", "D1R1A|R1b"},
      {"<div title=\"d\"><p class=\"k\">A</p>b</div>", "D1R1|D2R2A|R1b"},
      {"<center><p>A</p>b</center>", "D1R1A|R1b"},
      {"<div>a</div>b", "D1R1a|D2R2b"},
      {"<div>a</div><p>b</p>", "D1R1a|D2R2b"},
      {"<div>a</div><br><p>b</p>", "D1R1a|D2R2b"},
      // A break that opens a div before text ends an empty line of its
      // own; alone in the div, the div's own line stands for it.
      {"<div><br>x<br>y<br><p>z</p></div>", "D1R1/x/y|D2R2z"},
      {"<div><span><br>x</span></div>", "D1R1/x"},
      {"<div><br></div>", "D1R1"},
      {"<div><span><br></span> </div>", "D1R1"},
      {"a<br>b<hr>c", "a/b=c"},
      {"<p>a</p><h3>h</h3>", "D1R1a|R1h"},
      {"<h3>h</h3><p>a</p>", "|R1h|D1R1a"},
      {"<h3>h</h3>tail", "|R1h|R1tail"},
      {"<blockquote>q</blockquote>z", "D1R1q|D2R2z"},
      {"<dl><dt>t<dd>d</dl>", "/t|D1R1d|R1/"},  // the description is an indented paragraph
      // Text after a pre begins a line of its own, as a browser shows it.
      {"a<pre>p</pre>b", "a|R1p|R1b"},
  };
  for (const Case& k : cases) EXPECT_EQ(walk(k.html), k.shape) << k.html;
  htmlimport_info* im = nullptr;
  walk("<p>a</p>", &im);
  EXPECT_EQ(im->BodyFirstBlock, 1);
  walk("x<p>a</p>", &im);
  EXPECT_EQ(im->BodyFirstBlock, 0);
}

// A heading sets its size for the text runs and restores the font at its
// end; text that was bold before stays bold.
TEST_F(PendingRulesTest, HeadingFontIsRestored) {
  for (const bool bold : {false, true}) {
    htmlimport_info* im = nullptr;
    walk(bold ? "<b>a<h2>H</h2>b</b>" : "a<h2>H</h2>b", &im);
    bool inHeading = false, after = false;
    for (const Bytes& r : pendingRecords(im)) {
      if (get16(r.data()) != 0xFF85 || r.size() <= 8) continue;
      if (r[8] == 'H') {
        inHeading = true;
        EXPECT_EQ(r[5] & 1, 1);
        EXPECT_EQ(r[7], 16);
      } else if (r[8] == 'b') {
        after = true;
        EXPECT_EQ(r[5] & 1, bold ? 1 : 0);
        EXPECT_EQ(r[7], 10);
      }
    }
    EXPECT_TRUE(inHeading && after);
    EXPECT_EQ(im->HeadingPointSize, 0);
  }
}

// A block that begins a table cell replaces the cell's definition, and
// without a right margin of its own takes the column's staged width.
TEST_F(PendingRulesTest, BlockInACellTakesTheCellsPlace) {
  htmlimport_info* im = parse("<table><tr><td><p style=\"margin-left: 0.5in\">x</p></td></tr></table>");
  htmlnode_info* p = FindElement(im->ParseRoot, "p", nullptr, nullptr, nullptr);
  ASSERT_NE(p, nullptr);
  const uint8_t begin[14] = {0xA3, 14}, cell[18] = {0xA4, 18, 0, 2}, paragraph[2] = {0x81, 2},
                reference[4] = {0x83, 4, 7, 0};
  _CDPABDEFEXT own{};
  DefaultPabTemplate(&own);
  own.pab.id = 7;
  AppendPendingRecord(begin, 0xA3, sizeof begin, im);
  AppendPendingRecord(cell, 0xA4, sizeof cell, im);
  AppendPendingRecord(paragraph, 0x81, sizeof paragraph, im);
  AppendPendingRecord(reinterpret_cast<const uint8_t*>(&own), 0xFF82, own.pab.length, im);
  AppendPendingRecord(reference, 0x83, sizeof reference, im);
  AppendTextRecord("", 0, nullptr, im);
  im->PendingInsert = im->PendingLast;
  im->TableLevel = 1;
  session_->WorkState->TableStaging.levelColumnWidths[1][2] = 2880;
  StartBlock(ctx_.get(), im, p, 5);
  SetImportCapture(&ctx_->writer, nullptr);
  // The cell's reference to its dropped definition goes with it.
  EXPECT_EQ(streamShape(pendingRecords(im)), "|D1R1");
  for (const Bytes& r : pendingRecords(im)) {
    if (get16(r.data()) == 0xFF82) { EXPECT_EQ(get16(r.data() + 16), 2880); }
  }

  // A br at an insert point on a non-text record adds an empty text record.
  im->PendingInsert = FirstPendingRecord(im)->next();  // the cell
  const size_t before = pendingRecords(im).size();
  htmlnode_info* br = nullptr;
  htmlimport_info* other = parse("<div><br></div>");
  br = FindElement(other->ParseRoot, "br", nullptr, nullptr, nullptr);
  ASSERT_NE(br, nullptr);
  SetImportCapture(&ctx_->writer, im);
  ImportLineBreak(ctx_.get(), im, br);
  SetImportCapture(&ctx_->writer, nullptr);
  const std::vector<Bytes> after = pendingRecords(im);
  ASSERT_EQ(after.size(), before + 1);
  EXPECT_EQ(after[2].size(), 8u);
  EXPECT_EQ(get16(after[2].data()), 0xFF85);
}

TEST_F(BlockRulesTest, GoldenStreams) {
  expectGolden("paragraphs", "<p>One</p><p align=\"center\">Two</p><div><p>A</p><p>B</p></div>tail");
  expectGolden("headings", "a<h2>Head</h2>b<h3>Three</h3><p>c</p>d<h1>Big</h1>");
  expectGolden("breaks", "<div><br>x<br>y<br><p>z</p></div><dl><dt>t<dd>d</dl><pre>p1\np2</pre>end");
  expectGolden("rules", "a<hr width=\"50%\" size=\"9\" color=\"red\">b<hr>c");
  expectGolden("blockquote", "<p>a</p><blockquote style=\"margin-left: 1in\">q</blockquote>z");
}

// 200 lines of 100 characters broken by br inside one p: the counter counts
// each text record's bytes plus 20, so the first br after 16,000 (after the
// 114th line) starts a new paragraph and the other 198 are line breaks.
TEST_F(BlockRulesTest, LongRunOfBreaksIsCutIntoParagraphs) {
  std::string html = "<p>";
  for (int i = 0; i < 200; ++i) {
    if (i) html += "<br>";
    html += std::string(99, static_cast<char>('a' + i % 26)) + "!";
  }
  html += "</p>";
  const std::string got = streamShape(import(html));
  size_t breaks = 0, lines = 0, linesBeforeParagraph = 0;
  bool paragraphSeen = false;
  for (size_t i = 0; i < got.size(); ++i) {
    if (got[i] == '/') ++breaks;
    if (got[i] == '!') ++lines;
    if (got[i] == '|' && !paragraphSeen && lines > 0) {
      paragraphSeen = true;
      linesBeforeParagraph = lines;
    }
  }
  EXPECT_EQ(lines, 200u);
  EXPECT_EQ(breaks, 198u);
  EXPECT_EQ(linesBeforeParagraph, 114u);
  EXPECT_EQ(std::count(got.begin(), got.end(), '|'), 1) << got.substr(0, 300);
}

// Text after a centred block starts a paragraph of its own, left aligned,
// and never joins the block's last words.
TEST_F(BlockRulesTest, TextAfterACentredBlockIsAParagraphOfItsOwn) {
  const std::vector<Bytes> records = import("<center><h1>How It Is Organized</h1></center>\nThis document");
  std::map<uint16_t, uint16_t> justification;  // definition id -> alignment
  uint16_t current = 0;
  bool paragraphAfterTitle = false, titleSeen = false, afterSeen = false;
  for (const Bytes& r : records) {
    const uint16_t s = r.size() > 1 && r[1] == 0xFF ? get16(r.data()) : r[0];
    if (s == 0xFF82) justification[get16(r.data() + 4)] = get16(r.data() + 6);
    if (s == 0x83) current = get16(r.data() + 2);
    if (s == 0x81 && titleSeen) paragraphAfterTitle = true;
    if (s != 0xFF85) continue;
    const std::string text(r.begin() + 8, r.end());
    if (text.find("Organized") != std::string::npos) {
      titleSeen = true;
      EXPECT_EQ(justification[current], 3) << "the title is centred";
    }
    if (text.find("This document") != std::string::npos) {
      afterSeen = true;
      EXPECT_EQ(text.rfind("This", 0), 0u) << text;
      EXPECT_TRUE(paragraphAfterTitle);
      EXPECT_EQ(justification[current], 0);
    }
  }
  EXPECT_TRUE(titleSeen && afterSeen);
}

// A blockquote ends with a definition shifted by a quarter inch on each
// side (in twips from the template's margins).
TEST_F(BlockRulesTest, BlockquoteShiftsTheTemplate) {
  const std::vector<Bytes> records = import("<p>a</p><blockquote>q</blockquote>z");
  const Bytes* last = nullptr;
  const Bytes* first = nullptr;
  for (const Bytes& r : records)
    if (r.size() > 1 && r[1] == 0xFF && r[0] == 0x82) {
      if (!first) first = &r;
      last = &r;
    }
  ASSERT_TRUE(first && last && first != last);
  // Left margin at 14, right margin at 16.
  EXPECT_EQ(get16(last->data() + 14), 1440 - 360);
  EXPECT_NE(get16(last->data() + 16), get16(first->data() + 16));
}

// The body's paper colour is written into the note beside the item.
TEST_F(BlockRulesTest, BodyPaperColour) {
  import("<html><body bgcolor=\"#FF8000\"><p>x</p></body></html>");
  DHANDLE note = 0;
  ASSERT_EQ(HostNoteOpen(db, noteId_, 0, &note), NOERROR);
  std::vector<testsupport::ItemDump> paper;
  for (const testsupport::ItemDump& item : dump(note))
    if (item.name == "$PaperColorEx" || item.name == "$PaperColor") paper.push_back(item);
  HostNoteClose(note);
  ASSERT_EQ(paper.size(), 2u);
  EXPECT_EQ(paper[0].name, "$PaperColorEx");
  EXPECT_EQ(paper[0].flags & 4, 4);
  const Bytes color = {0x01, 0x00, 0xD2, 0x08, 0x01, 0x00, 0xFF, 0x80, 0x00, 0x00};
  EXPECT_EQ(paper[0].value, color);
  EXPECT_EQ(paper[1].name, "$PaperColor");

  for (const char* body : {"<body bgcolor=\"transparent\">x</body>", "<body bgcolor=\"\">x</body>", "<body>x</body>"}) {
    import(body);
    ASSERT_EQ(HostNoteOpen(db, noteId_, 0, &note), NOERROR);
    for (const testsupport::ItemDump& item : dump(note)) EXPECT_EQ(item.name.find("$Paper"), std::string::npos) << body;
    HostNoteClose(note);
  }
}

}  // namespace
}  // namespace importtest
