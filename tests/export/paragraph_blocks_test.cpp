// Paragraph references as div and p blocks and as items of nested lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "core/signatures.h"
#include "core/tracked_alloc.h"
#include "core/upward_hooks.h"
#include "export/close_tags.h"
#include "core/export_contract.h"
#include "export/list_definitions.h"
#include "export/paragraph_blocks.h"
#include "export/style_sheet.h"
#include "generator_fixture.h"
#include "support/validators.h"

namespace {

using namespace testsupport;

constexpr uint16_t kBullet = 0x0400, kNumbered = 0x1000;

Bytes pab(uint16_t id, uint16_t firstLine = 1440, uint16_t flags = 0, uint16_t alignment = 0) {
  Bytes b = pabDefinition(id);
  put16(b, 6, alignment);
  put16(b, 14, 1440);
  put16(b, 18, firstLine);
  put16(b, 62, flags);
  return b;
}

class ParagraphBlocksTest : public GeneratorTest {
 protected:
  // The whole list rendered as the walk renders it: the paragraph tables
  // filled as the alteration engine fills them.
  std::string generate(const std::string& options = "Generation=Fragment", uint16_t kind = GEN_KIND_XHTML) {
    prepare(options, kind);
    InstallGeneratorHooks();
    CurrentGeneratorHooks().prepare(ctx_, list_.head, 0, 0, 0);
    EXPECT_EQ(PrXMLStr(ctx_, 0, 0, GEN_MODE_LAST_RANGE), 0) << options;
    return output();
  }
  // The output without a leading style element (the fragment's style
  // sheet) and, with bare, every start tag without its attributes.
  static std::string body(const std::string& out, bool bare = false) {
    std::string b = out;
    if (b.rfind("<style", 0) == 0) b.erase(0, b.find("</style>") + 8);
    return bare ? std::regex_replace(b, std::regex("<([a-z]+)[^>/]*>"), "<$1>") : b;
  }
  // The validators' messages on a body fragment in a whole document.
  static std::string xhtmlBodyMessages(const std::string& body) {
    return XhtmlValidatorMessages(
        "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
        "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">"
        "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>t</title></head><body>" +
        body + "</body></html>");
  }
  static std::string htmlBodyMessages(const std::string& body) {
    return Html401ValidatorMessages(
        "<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\"><html><head><title>t</title></head><body>" +
        body + "</body></html>");
  }
  void para(uint16_t id, const std::string& t) {
    add(pabReference(id));
    text(t);
  }
};

TEST_F(ParagraphBlocksTest, ConsecutiveParagraphsAreSeparateBlocks) {
  add(pab(1));
  para(1, "a");
  add(paragraph());
  para(1, "b");
  EXPECT_EQ(body(generate("Generation=Fragment MoveStylesInline=No")),
            "<div class=\"pabid1\">a</div><div class=\"pabid1\">b</div>");
  EXPECT_EQ(body(generate("Generation=Fragment MoveStylesInline=No UsePTags=Yes")),
            "<p class=\"pabid1\">a</p><p class=\"pabid1\">b</p>");
  EXPECT_EQ(body(generate("Generation=Fragment MoveStylesInline=No SuppressDivInfo=Yes")), "<div>a</div><div>b</div>");
  EXPECT_EQ(generate("Generation=Fragment"), "<div>a</div><div>b</div>");
}

TEST_F(ParagraphBlocksTest, AnEmptyFirstParagraphLeavesNoEmptyDivision) {
  add(pab(1));
  add(pabReference(1));
  add(pab(2));
  para(2, "x");
  EXPECT_EQ(generate(), "<div>x</div>");
}

TEST_F(ParagraphBlocksTest, BulletsNestByIndentationAndCloseBackToTheLevel) {
  add(pab(1, 720, kBullet));
  para(1, "a");
  add(pab(2, 1080, kBullet));
  para(2, "b");
  para(1, "c");
  const std::string options = "Generation=Fragment MoveStylesInline=No";
  // The third paragraph goes on with the list it belongs to.
  EXPECT_EQ(body(generate(options, GEN_KIND_HTML), true), "<ul><li>a<ul><li>b</ul><li>c</ul>");
  // XHTML closes its items, and the nested list stays inside the open item.
  EXPECT_EQ(body(generate(options), true), "<ul><li>a<ul><li>b</li></ul></li><li>c</li></ul>");
  EXPECT_EQ(body(generate(options)).rfind("<ul class=\"pabid1\" style=\"padding-left: 0.25in; margin-left: 0.00in; \"><li style=\"list-style-type: disc; \">",
                                           0),
            0u);
}

// A list item's style names the look of its first text. A later run in the
// body's colour or face names its own there, or a reader sees it in the
// item's; past the item, the body's look needs no span again.
TEST_F(ParagraphBlocksTest, RunsInTheBodysLookInsideAStyledItemNameTheirOwn) {
  add(pab(1, 720, kBullet));
  add(pab(2));
  add(pabReference(1));
  text("a", 4, 0, 2);
  text("b");
  text("c", 4);
  text("d", 1, 0, 2);
  add(pabReference(1));
  text("e", 4, 0, 2);
  text("f", 4, 0, 2);
  para(2, "g");
  EXPECT_EQ(body(generate("Generation=Fragment MoveStylesInline=No SuppressDivInfo=Yes", GEN_KIND_HTML)),
            "<ul class=\"pabid1\" style=\"padding-left: 0.25in; margin-left: 0.00in; \"><li style=\"list-style-type: disc; "
            "color: rgb(255,0,0); font-family: monospace; \"><span style=\"color: rgb(255,0,0); font-family: "
            "monospace; \">a</span><span style=\"color: rgb(0,0,0); font-family: sans-serif; \">b</span><span "
            "style=\"color: rgb(0,0,0); font-family: monospace; \">c</span><span style=\"color: rgb(255,0,0); "
            "font-family: sans-serif; \">d</span><li style=\"list-style-type: disc; color: rgb(255,0,0); "
            "font-family: monospace; \"><span style=\"color: rgb(255,0,0); font-family: monospace; \">ef</span>"
            "</ul><div>g</div>");
}

TEST_F(ParagraphBlocksTest, NumberedListsContinueAtOneLevelAndBulletsDoNot) {
  add(pab(1, 720, kNumbered));
  para(1, "a");
  add(pab(2, 720, kNumbered));
  para(2, "b");
  const std::string options = "Generation=Fragment MoveStylesInline=No SuppressDivInfo=Yes";
  EXPECT_EQ(body(generate(options), true), "<ol><li>a</li><li>b</li></ol>");  // one ordered list

  FreeRecordListContents(&session_, &list_);
  add(pab(1, 720, kBullet));
  para(1, "a");
  add(pab(2, 720, kBullet));
  para(2, "b");
  EXPECT_EQ(body(generate(options), true), "<ul><li>a</li></ul><ul><li>b</li></ul>");  // two lists
}

TEST_F(ParagraphBlocksTest, AnEmptyParagraphBetweenItemsIsAnEmptyItem) {
  add(pab(1, 720, kNumbered));
  para(1, "a");
  add(paragraph());
  para(1, "");
  add(paragraph());
  para(1, "b");
  const std::string options = "Generation=Fragment MoveStylesInline=No";
  // One item per paragraph: the empty paragraph's own item holds its line
  // break. In HTML the items' end tags are left to the parser.
  EXPECT_EQ(body(generate(options, GEN_KIND_HTML), true), "<ol><li>a<li><br><li>b</ol>");
  EXPECT_EQ(body(generate(options), true), "<ol><li>a</li><li><br /></li><li>b</li></ol>");
}

TEST_F(ParagraphBlocksTest, AnItemStartingWithATableOrPictureOpensNoItem) {
  add(pab(1, 720, kBullet));
  add(pabReference(1));
  add(graphicRecord());
  text("caption");
  std::string out = generate("Generation=Fragment MoveStylesInline=No");
  EXPECT_EQ(out.find("<li"), std::string::npos) << out;
  EXPECT_EQ(out.find("</li>"), std::string::npos) << out;
}

TEST_F(ParagraphBlocksTest, TheFirstParagraphOfALayerKeepsTheBlockBeforeIt) {
  add(pab(1));
  para(1, "a");
  add(layerRecord());
  para(1, "b");
  para(1, "c");
  prepare("Generation=Fragment MoveStylesInline=No SuppressDivInfo=Yes");
  InstallGeneratorHooks();
  CurrentGeneratorHooks().prepare(ctx_, list_.head, 0, 0, 0);
  ctx_->outermostLayerDepth = 1;
  ASSERT_EQ(PrXMLStr(ctx_, 0, 0, GEN_MODE_LAST_RANGE), 0);
  // b opens inside a's division; c closes b's.
  EXPECT_EQ(body(output()), "<div>a<div>b</div><div>c</div></div>");
}

TEST_F(ParagraphBlocksTest, AlignmentAndStandardFontTags) {
  add(pab(1));
  para(1, "a");
  add(pab(2, 1440, 0, 3));
  para(2, "b");
  add(pab(3, 1440, 0, 0));
  para(3, "c");
  EXPECT_EQ(body(generate("Generation=Fragment MoveStylesInline=No SuppressDivInfo=Yes", GEN_KIND_HTML)),
            "<div>a</div><div align='center'>b</div><div>c</div>");
  // Font elements: an alignment division or a line break; none for the
  // paragraph whose definition opens the item.
  EXPECT_EQ(generate("Generation=Fragment StandardFontTags=Yes", GEN_KIND_HTML),
            "a<div align='center'>b</div><br>c");
  add(pab(4, 720, kNumbered));
  para(4, "d");
  std::string out = generate("Generation=Fragment StandardFontTags=Yes", GEN_KIND_HTML);
  EXPECT_NE(out.find("<ol type=\"1\"><li type=\"1\">d</ol>"), std::string::npos) << out;
}

// With font elements a table takes the alignment of the paragraph it
// stands in, also when the paragraph's definition comes past the 255 the
// paragraph-definition table holds (a long item): a centred and a right
// aligned table, shown so in Chromium.
TEST_F(ParagraphBlocksTest, TablesTakeTheirParagraphsAlignmentPastTheDefinitionTable) {
  std::string shown[2];
  for (const uint16_t before : {0, 300}) {
    SCOPED_TRACE(before);
    FreeRecordListContents(&session_, &list_);
    for (uint16_t i = 0; i < before; ++i) add(pab(static_cast<uint16_t>(100 + i)));
    add(pab(1, 1440, 0, 3));
    add(pab(2, 1440, 0, 1));
    add(pab(3));
    para(3, "top");
    add(pabReference(1));
    add(tableBegin());
    add(tableCell(0, 0, 0, 2880));
    para(3, "middle");
    add(tableEnd());
    add(pabReference(2));
    add(tableBegin());
    add(tableCell(0, 0, 0, 2880));
    para(3, "edge");
    add(tableEnd());
    const std::string page =
        "<html><body>" + generate("Generation=Fragment StandardFontTags=Yes", GEN_KIND_HTML) + "</body></html>";
    // Where Chromium draws the cells ("text|marker|x"), and the lines it
    // shows: no blank line before a table.
    std::istringstream looks(BrowserListMarkers(page));
    long middle = -1, edge = -1;
    for (std::string line; std::getline(looks, line);) {
      const long x = std::stol(line.substr(line.rfind('|') + 1));
      if (line.rfind("middle|", 0) == 0) middle = x;
      if (line.rfind("edge|", 0) == 0) edge = x;
    }
    EXPECT_GT(middle, 200) << page;
    EXPECT_GT(edge, middle) << page;
    shown[before ? 1 : 0] = BrowserLinesAndAnchors(page) + std::to_string(middle) + " " + std::to_string(edge);
    EXPECT_NE(shown[before ? 1 : 0].find("top\nmiddle\nedge\n"), std::string::npos) << page;
  }
  EXPECT_EQ(shown[1], shown[0]);
}

// A paragraph rendered on its own with a stored rule of the test's.
class InlineRuleTest : public ParagraphBlocksTest {
 protected:
  std::string renderWithRule(const char* rule, const std::string& options, bool border = false) {
    FreeRecordListContents(&session_, &list_);
    add(pab(1));
    text("a");
    recnode_info* ref = add(pabReference(1));
    if (border) {
      Bytes b = wordRecord(SIG_CD_BORDERINFO, 42);
      put16(b, 34, 3);
      put16(b, 40, 5);
      add(b);
    }
    text("b");
    prepare(options);
    KeepParagraphRule(ctx_, rule, 1);  // as the head pass keeps a rule
    ctx_->currentRecord = ref;
    EXPECT_EQ(RenderParagraphReference(ctx_, 0, 0), 0);
    EXPECT_EQ(ctx_->currentRecord, ref->next);
    return output();
  }
};

TEST_F(InlineRuleTest, AZeroLeftMarginAloneOpensABlockOnlyWhenAllowed) {
  EXPECT_EQ(renderWithRule("margin-left: 0.00in;", "Generation=Fragment"), "<div>");
  EXPECT_EQ(renderWithRule("margin-left: 0.00in;", "Generation=Fragment AllowEmptyDivs=No"), "");
  // A border record opens it all the same, with its CSS and spacing.
  EXPECT_EQ(renderWithRule("margin-left: 0.00in;", "Generation=Fragment AllowEmptyDivs=No", true),
            "<div style=\" border-style:none;border-width:0px;margin: 3px 5px 0px 0px;\" vspace=\"3\" hspace=\"5\">");
  EXPECT_EQ(renderWithRule("margin-left: 0.00in; line-height: 2em;", "Generation=Fragment"),
            "<div style=\"line-height: 2em;\">");
  EXPECT_EQ(renderWithRule("text-indent: 0.50in; margin-left: 0.00in; color: red;", "Generation=Fragment"),
            "<div style=\"text-indent: 0.50in; color: red;\">");
  EXPECT_EQ(renderWithRule("margin-left: 0.50in;", "Generation=Fragment UsePTags=Yes"),
            "<p style=\"margin-left: 0.50in;\">");
}

int hideEverything(xmlgen_info* ctx, uint16_t, uint16_t, STATUS*) {
  ctx->currentRecord = ctx->currentRecord->next->next;  // the reference and its text
  return 1;
}

TEST_F(ParagraphBlocksTest, AHiddenParagraphWritesNothing) {
  add(pab(1));
  para(1, "a");
  para(1, "hidden");
  generator_renderers hiding = BuiltinRenderers();
  hiding.hideParagraph = &hideEverything;
  prepare("Generation=Fragment");
  InstallGeneratorHooks();
  CurrentGeneratorHooks().prepare(ctx_, list_.head, 0, 0, 0);
  ctx_->renderers = &hiding;
  ASSERT_EQ(PrXMLStr(ctx_, 0, 0, GEN_MODE_LAST_RANGE), 0);
  EXPECT_EQ(output(), "");
}

TEST_F(ParagraphBlocksTest, DeepAndMixedListsStayValid) {
  // Levels in and out across both kinds: every document judged by the DTDs.
  for (int i = 0; i < 12; ++i) {
    const uint16_t id = static_cast<uint16_t>(i + 1);
    add(pab(id, static_cast<uint16_t>(720 + 360 * (i % 5)), i % 3 == 0 ? kNumbered : (i % 3 == 1 ? kBullet : 0)));
    para(id, std::string("p").append(std::to_string(i)));
    add(paragraph());
  }
  for (uint16_t id : {3, 1, 5, 2, 2, 4, 1}) para(id, "again");
  for (const char* options : {"Generation=Fragment", "Generation=Fragment MoveStylesInline=No",
                              "Generation=Fragment UsePTags=Yes"}) {
    const std::string x = body(generate(options));
    EXPECT_EQ(xhtmlBodyMessages(x),
              "")
        << options << "\n" << x;
    const std::string h = body(generate(options, GEN_KIND_HTML));
    EXPECT_EQ(htmlBodyMessages(h),
              "")
        << options << "\n" << h;
  }
}

// Nested and mixed lists as a browser numbers them: one item per list
// paragraph, and every list a paragraph does not belong to closed before it.
TEST_F(ParagraphBlocksTest, NestedAndMixedListsShowOneItemPerParagraph) {
  struct Para {
    uint16_t firstLine;
    uint16_t flags;  // 0 for a paragraph that is no list item
    std::string text;
  };
  struct Case {
    const char* name;
    std::vector<Para> paragraphs;
    const char* lists;      // ListItemCounts of the XHTML and of the HTML
    const char* structure;  // the XHTML's elements without attributes
  } cases[] = {
      {"an empty paragraph in a numbered list",
       {{720, kNumbered, "one"}, {720, kNumbered, "two"}, {720, kNumbered, ""}, {720, kNumbered, "four"}},
       "ol:4@1",
       "<ol><li>one</li><li>two</li><li><br /></li><li>four</li></ol>"},
      {"a plain paragraph after bullets nested in a numbered item",
       {{720, kNumbered, "1"}, {1080, kBullet, "a"}, {1080, kBullet, "b"}, {1440, 0, "after"}, {720, kNumbered, "2"}},
       "ol:1@1 ul:2@2 ol:1@1",
       "<ol><li>1<ul><li>a</li><li>b</li></ul></li></ol><div>after</div><ol><li>2</li></ol>"},
      {"bullets at the indent of a numbered list",
       {{720, kNumbered, "1"}, {720, kNumbered, "2"}, {720, kBullet, "x"}, {720, kNumbered, "3"}},
       "ol:2@1 ul:1@1 ol:1@1",
       "<ol><li>1</li><li>2</li></ol><ul><li>x</li></ul><ol><li>3</li></ol>"},
      {"back to a list after a nested one",
       {{720, kBullet, "one"}, {1080, kBullet, "one.one"}, {720, kBullet, "two"}},
       "ul:2@1 ul:1@2",
       "<ul><li>one<ul><li>one.one</li></ul></li><li>two</li></ul>"},
      {"out of three levels at once",
       {{720, kNumbered, "a"}, {1080, kBullet, "b"}, {1440, kNumbered, "c"}, {1440, 0, "d"}},
       "ol:1@1 ul:1@2 ol:1@3",
       "<ol><li>a<ul><li>b<ol><li>c</li></ol></li></ul></li></ol><div>d</div>"},
      {"numbers nested in numbers",
       {{720, kNumbered, "1"}, {1080, kNumbered, "1.a"}, {1080, kNumbered, "1.b"}, {720, kNumbered, "2"}},
       "ol:2@1 ol:2@2",
       "<ol><li>1<ol><li>1.a</li><li>1.b</li></ol></li><li>2</li></ol>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FreeRecordListContents(&session_, &list_);
    // One definition per indent and kind, as the editor leaves them.
    std::vector<std::pair<uint32_t, uint16_t>> ids;
    for (const Para& p : c.paragraphs) {
      const uint32_t key = (uint32_t{p.firstLine} << 16) | p.flags;
      auto found = std::find_if(ids.begin(), ids.end(), [&](const auto& e) { return e.first == key; });
      uint16_t id = found == ids.end() ? 0 : found->second;
      if (!id) {
        id = static_cast<uint16_t>(ids.size() + 1);
        ids.emplace_back(key, id);
        add(pab(id, p.firstLine, p.flags));
      }
      para(id, p.text);
      add(paragraph());
    }
    const std::string options = "Generation=Fragment MoveStylesInline=No SuppressDivInfo=Yes";
    const std::string x = body(generate(options));
    EXPECT_EQ(ListItemCounts(x), c.lists) << x;
    EXPECT_EQ(body(x, true), c.structure);
    EXPECT_EQ(xhtmlBodyMessages(x),
              "")
        << x;
    const std::string h = body(generate(options, GEN_KIND_HTML));
    EXPECT_EQ(ListItemCounts(h), c.lists) << h;
    EXPECT_EQ(htmlBodyMessages(h),
              "")
        << h;
  }
}

}  // namespace
