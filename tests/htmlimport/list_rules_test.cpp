// Lists: each item's paragraph as the reader sees it (its text, the list
// type and margins of the definition its reference names), and the record
// streams of nested and typed lists against golden files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "core/paragraphs.h"
#include "core/record_writer.h"
#include "core/alter_contract.h"
#include "engine/engine_api.h"
#include "htmlimport/paragraph_ops.h"
#include "htmlimport/tree_conversion.h"
#include "import_fixture.h"
#include "support/golden_files.h"
#include "support/record_dump.h"

namespace importtest {
namespace {

struct Item {
  std::string text;
  std::string type;
  uint16_t leftMargin;
  uint16_t leftMarginPercent;
  uint16_t spacing[3];  // above, below, between lines: 0 single, 1 one and a half, 2 double
};

std::string typeName(uint32_t bit) {
  switch (bit) {
    case PABLIST_BULLET: return "bullet";
    case PABLIST_NUMBERED: return "numbered";
    case PABLIST_CHECKED: return "checked";
    case PABLIST_CIRCLE: return "circle";
    case PABLIST_SQUARE: return "square";
    case PABLIST_UNCHECKED: return "unchecked";
    case PABLIST_LOWER_ALPHA: return "a";
    case PABLIST_LOWER_ROMAN: return "i";
    case PABLIST_UPPER_ALPHA: return "A";
    case PABLIST_UPPER_ROMAN: return "I";
    default: return "-";
  }
}

class ListRulesTest : public ImportTest {
 protected:
  void SetUp() override {
    ImportTest::SetUp();
    DefaultPabTemplate(&ctx_->currentPab);
  }
  // With before, a paragraph of that definition (no list) comes first.
  std::vector<Bytes> convert(const std::string& html, const _CDPABDEFEXT* before = nullptr) {
    htmlimport_info* im = context();
    EXPECT_EQ(ParseHTMLText(html.c_str(), 0, "indent", im), NOERROR);
    // The list rules are read on their own, ids from 1 up: what an import
    // into an item without definitions puts under id 1 is read through
    // whole imports (real_pages_test).
    im->FirstIdJudged = 1;
    SetImportCapture(&ctx_->writer, im);
    const size_t first = written().size();
    if (before) {
      _CDPABDEFEXT own = *before;
      WriteImportDefinition(ctx_.get(), im, &own);
      std::memcpy(ctx_->currentPabRef + 2, &before->pab.id, 2);
      ImportParagraphBreak(ctx_.get(), im);
      EXPECT_EQ(AppendTextRecord("p", 1, nullptr, im), NOERROR);
    }
    ConvertHTMLTree("indent", ctx_.get(), im);
    EXPECT_EQ(im->WalkStatus, NOERROR);
    EXPECT_EQ(im->ListDepth, 0);
    const std::vector<Bytes> all = written();
    return std::vector<Bytes>(all.begin() + static_cast<long>(first), all.end());
  }
  // Each record with the definition in force (null for none): the last
  // reference before it names a definition written before it.
  template <typename Visit>
  void walk(const std::string& html, const _CDPABDEFEXT* before, Visit visit) {
    std::map<uint16_t, _CDPABDEFEXT> definitions;
    uint16_t current = 1;
    for (const Bytes& r : convert(html, before)) {
      const uint16_t signature = get16(r.data());
      if (signature == SIG_CD_PABDEFINITION) {
        _CDPABDEFEXT pab{};
        EXPECT_TRUE(ReadPabRecord(r.data(), r.data() + r.size(), &pab));
        definitions[pab.pab.id] = pab;
      } else if (r[0] == SIG_CD_PABREFERENCE) {
        current = get16(r.data() + 2);
      }
      const auto d = definitions.find(current);
      visit(r, d == definitions.end() ? nullptr : &d->second);
    }
  }
  // Each text run with the definition in force.
  std::vector<Item> items(const std::string& html, const _CDPABDEFEXT* before = nullptr) {
    std::vector<Item> out;
    walk(html, before, [&](const Bytes& r, const _CDPABDEFEXT* d) {
      if (get16(r.data()) != SIG_CD_TEXT || get16(r.data() + 2) <= 8) return;
      const std::string text(r.begin() + 8, r.begin() + get16(r.data() + 2));
      if (text == std::string(1, '\0')) return;
      if (!d) {
        out.push_back({text, "-", 0, 0, {}});
      } else {
        const CDPABDEFINITION& pab = d->pab;
        out.push_back({text, typeName(PabListType(*d)), pab.leftMargin, d->leftMarginPercent,
                       {pab.spacingAbove, pab.spacingBelow, pab.lineSpacing}});
      }
    });
    return out;
  }
  void golden(const std::string& name, const std::string& html) {
    const std::string dump = testsupport::DumpRecords(convert(html));
    const std::string path = testsupport::GoldenPath(name);
    if (std::getenv("CORVANE_UPDATE_GOLDEN")) std::ofstream(path, std::ios::binary) << dump;
    EXPECT_EQ(dump, testsupport::ReadFileBytes(path)) << name;
  }
};

std::string shown(const std::vector<Item>& items) {
  std::string out;
  for (const Item& i : items) out += i.text + ":" + i.type + ":" + std::to_string(i.leftMargin) + " ";
  return out;
}

// Unordered lists four deep: bullet, circle, square, bullet again, each a
// quarter inch further in (1.5, 1.75, 2.0, 2.25 inches).
TEST_F(ListRulesTest, NestingTakesTypeAndIndentByDepth) {
  const std::string html =
      "<ul><li>one<ul><li>two<ul><li>three<ul><li>four</li></ul></li></ul>more</li></ul></li>"
      "<li>back</li></ul>after";
  // Text after a nested list continues its item, at the indent of the
  // list around the nested one, without a mark of its own; no empty
  // paragraph stands before the next item.
  EXPECT_EQ(shown(items(html)),
            "one:bullet:2160 two:circle:2520 three:square:2880 four:bullet:3240 more:-:2520 back:bullet:2160 "
            "after:-:1440 ");
  golden("import_list_nesting.records", html);
}

// A left margin is no inherited property: a page margin on the body or a
// block around the lists moves them with it, and each nested level still
// stands a step further in, as a browser shows it (every level had the
// same indent).
TEST_F(ListRulesTest, NestedListsUnderAMarginStandFurtherIn) {
  const struct {
    const char* html;
    const char* shown;
  } cases[] = {
      {"<style>body{margin:0}</style><ul><li>one<ul><li>two<ul><li>three</li></ul></li></ul></li></ul>",
       "one:bullet:2160 two:circle:2520 three:square:2880 "},
      {"<style>body{margin-left:0.5in}</style><ol><li>a<ol><li>b</li></ol></li></ol>",
       "a:numbered:2880 b:numbered:3240 "},
      // A page margin in percent counts as a length, as a block's does.
      {"<style>body{margin: 1em 8%}</style><ol><li>a<ul><li>b</li></ul></li></ol>",
       "a:numbered:3024 b:circle:3384 "},
      {"<div style=\"margin-left: 1in\"><ul><li>a<ul><li>b</li></ul></li></ul></div>",
       "a:bullet:3600 b:circle:3960 "},
      // A nested list with a margin of its own inside a list without one:
      // the margin adds to its room, as to the outer list's.
      {"<ul><li>a<ul style=\"margin-left: 0.5in\"><li>b</li></ul></li></ul>", "a:bullet:2160 b:circle:3240 "},
      // A list's own left margin adds to the room a browser gives every
      // list without a left padding of its own (it stood at the margin
      // alone, further out than a plain list); a padding of its own takes
      // the room's place.
      {"<ul style=\"margin-left: 0.5in\"><li>a</li></ul>", "a:bullet:2880 "},
      {"<ol style=\"margin-left: 0\"><li>a</li></ol><ol><li>b</li></ol>", "a:numbered:2160 b:numbered:2160 "},
      {"<style>ol{margin-left:0.25in}</style><ol><li>a<ol><li>b</li></ol></li></ol>",
       "a:numbered:2520 b:numbered:3240 "},
      {"<div style=\"margin-left: 1in\"><ul style=\"margin-left: 0.25in\"><li>a</li></ul></div>", "a:bullet:3960 "},
      {"<ul style=\"margin-left: 0.5in; padding-left: 0.25in\"><li>a</li></ul>", "a:bullet:2520 "},
  };
  for (const auto& k : cases) {
    DefaultPabTemplate(&ctx_->currentPab);
    EXPECT_EQ(shown(items(k.html)), k.shown) << k.html;
  }
}

// A style sheet's descendant selector reaches lists nested at any depth
// below the ancestor it names, as a browser applies it: a table of contents
// whose rule takes the markers away shows none at any level.
TEST_F(ListRulesTest, SheetRulesReachListsBelowAnyAncestor) {
  const struct {
    const char* html;
    const char* shown;
  } cases[] = {
      {"<style>.toc ul{list-style:none}</style><div class=\"toc\"><ul><li>a<ul><li>b<ul>"
       "<li>c</li></ul></li></ul></li></ul></div><ul><li>d</li></ul>",
       "a:- b:- c:- d:bullet "},
      {"<style>ul ul{list-style-type:square}</style><ul><li>a<ul><li>b</li></ul></li></ul>", "a:bullet b:square "},
      {"<style>div li{list-style-type:circle}</style><div><ul><li>a</li></ul></div><ul><li>b</li></ul>",
       "a:circle b:bullet "},
      {"<style>ol.steps li ol{list-style-type:lower-alpha}</style><ol class=\"steps\"><li>a<ol><li>b</li></ol>"
       "</li></ol><ol><li>c<ol><li>d</li></ol></li></ol>",
       "a:numbered b:a c:numbered d:numbered "},
  };
  for (const auto& k : cases) {
    DefaultPabTemplate(&ctx_->currentPab);
    std::string got;
    for (const Item& i : items(k.html)) got += i.text + ":" + i.type + " ";
    EXPECT_EQ(got, k.shown) << k.html;
  }
}

// An item without a marker in a list with markers goes on as a line of the
// item before it ("/" a line break, "|" a new paragraph, each paragraph's
// list type after its texts): a paragraph of its own between two items
// would end the list, and the next item count from 1 again. Where no item
// is open before it, it is a paragraph of its own at the list's indent.
TEST_F(ListRulesTest, ItemWithoutMarkerGoesOnInTheItemBefore) {
  const struct {
    const char* html;
    const char* shown;
  } cases[] = {
      {"<ol><li>a</li><li style=\"list-style:none\">b</li><li>c</li></ol>", "|a/b:numbered@2160|c:numbered@2160"},
      {"<style>li.x{list-style-type:none}</style><ul><li>a</li><li class=\"x\">b</li><li class=\"x\">c</li>"
       "<li>d</li></ul>",
       "|a/b/c:bullet@2160|d:bullet@2160"},
      {"<ul><li style=\"list-style:none\">a</li><li>b</li></ul>", "|a:-@2160|b:bullet@2160"},
      {"<ol><li>a<ol><li>b</li></ol></li><li style=\"list-style:none\">c</li><li>d</li></ol>",
       "|a:numbered@2160|b:numbered@2520|c:-@2160|d:numbered@2160"},
      // In a list without markers it is one more plain line.
      {"<ul style=\"list-style:none\"><li>a</li><li style=\"list-style:none\">b</li></ul>", "|a:-@2160|b:-@2160"},
  };
  for (const auto& k : cases) {
    DefaultPabTemplate(&ctx_->currentPab);
    std::string got, type;
    auto endParagraph = [&] {
      if (!type.empty()) got += ":" + type;
      type.clear();
    };
    walk(k.html, nullptr, [&](const Bytes& r, const _CDPABDEFEXT* d) {
      if (r[0] == SIG_CD_PARAGRAPH && r[1] == 2) {
        endParagraph();
        got += "|";
      } else if (get16(r.data()) == SIG_CD_TEXT && get16(r.data() + 2) > 8) {
        for (auto ch = r.begin() + 8; ch != r.begin() + get16(r.data() + 2); ++ch) got += *ch ? *ch : '/';
        if (d) type = typeName(PabListType(*d)) + "@" + std::to_string(d->pab.leftMargin);
      }
    });
    endParagraph();
    EXPECT_EQ(got, k.shown) << k.html;
  }
}

TEST_F(ListRulesTest, TypesFromAttributesAndStyles) {
  struct Case {
    const char* html;
    const char* type;
  } const cases[] = {
      {"<ol type=\"A\"><li>x</li></ol>", "A"},
      {"<ol type=\"a\"><li>x</li></ol>", "a"},
      {"<ol type=\"i\"><li>x</li></ol>", "i"},
      {"<ol type=\"I\"><li>x</li></ol>", "I"},
      {"<ol type=\"1\"><li>x</li></ol>", "numbered"},
      {"<ol><li>x</li></ol>", "numbered"},
      {"<ul style=\"list-style: square inside\"><li>x</li></ul>", "square"},
      {"<ul style=\"list-style-type: circle\"><li>x</li></ul>", "circle"},
      {"<ol style=\"list-style-type: lower-roman\"><li>x</li></ol>", "i"},
      {"<ol style=\"list-style-type: upper-latin\"><li>x</li></ol>", "A"},
      {"<ul type=\"A\"><li>x</li></ul>", "bullet"},
      {"<ul><li style=\"list-style-type: url('cid:_a_checked@LocalDomain')\">x</li></ul>", "checked"},
      {"<ul><li style=\"list-style-type: url('cid:_a_unchecked@LocalDomain')\">x</li></ul>", "unchecked"},
      {"<ol><li type=\"a\">x</li></ol>", "a"},
  };
  for (const Case& k : cases) {
    const std::vector<Item> got = items(k.html);
    ASSERT_EQ(got.size(), 1u) << k.html;
    EXPECT_EQ(got[0].type, k.type) << k.html;
  }
  golden("import_list_types.records",
         "<ol type=\"A\"><li>first</li><li style=\"list-style-type: lower-roman\">second</li><li>third</li></ol>"
         "<ul><li style=\"list-style-type: url('cid:_a_checked@LocalDomain')\">done</li>"
         "<li style=\"list-style-type: url('cid:_a_unchecked@LocalDomain')\">open</li></ul>");
}

// A plain item writes only PARAGRAPH and PABREFERENCE: it takes its list's
// definition; an item with a type of its own gets a definition.
TEST_F(ListRulesTest, ItemsShareTheListDefinition) {
  const std::vector<Bytes> records = convert("<ul><li>a</li><li>b</li><li style=\"list-style-type: square\">c</li></ul>");
  int definitions = 0;
  for (const Bytes& r : records) definitions += get16(r.data()) == SIG_CD_PABDEFINITION;
  EXPECT_EQ(definitions, 2) << testsupport::DumpRecords(records);
  const std::vector<Item> got = items("<ul><li>a</li><li>b</li><li style=\"list-style-type: square\">c</li></ul>");
  EXPECT_EQ(shown(got), "a:bullet:2160 b:bullet:2160 c:square:2160 ");
}

// An item that names its type, after a nested list has ended inside the
// item before it, stands at its own list's indent, as a browser shows it,
// not at the nested list's; items of the same type there share one
// definition.
TEST_F(ListRulesTest, TypedItemAfterNestedListKeepsItsListIndent) {
  const struct {
    const char* html;
    const char* shown;
    int definitions;  // each list's, and one per other type at each depth
  } cases[] = {
      {"<ol><li style=\"list-style-type: decimal\">one<ol><li style=\"list-style-type: decimal\">in</li></ol></li>"
       "<li style=\"list-style-type: decimal\">two</li></ol>",
       "one:numbered:2160 in:numbered:2520 two:numbered:2160 ", 2},
      {"<ul><li style=\"list-style-type: square\">a<ul><li style=\"list-style-type: square\">in</li></ul></li>"
       "<li style=\"list-style-type: square\">b</li></ul>",
       "a:square:2160 in:square:2520 b:square:2160 ", 4},
      {"<ol><li>a<ol><li>in</li></ol></li><li style=\"list-style-type: decimal\">b</li>"
       "<li style=\"list-style-type: decimal\">c<ol type=\"a\"><li>x</li></ol></li><li style=\"list-style-type: decimal\">d</li></ol>",
       "a:numbered:2160 in:numbered:2520 b:numbered:2160 c:numbered:2160 x:a:2520 d:numbered:2160 ", 3},
      // Another type than the list's after a nested list of that type: a
      // variant of the list's own definition, which the next item shares.
      {"<ol><li>a<ol type=\"A\"><li>x</li></ol></li><li style=\"list-style-type: upper-alpha\">b</li>"
       "<li style=\"list-style-type: upper-alpha\">c</li></ol>",
       "a:numbered:2160 x:A:2520 b:A:2160 c:A:2160 ", 3},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.html);
    EXPECT_EQ(shown(items(k.html)), k.shown);
    const std::vector<Bytes> records = convert(k.html);
    int definitions = 0;
    for (const Bytes& r : records) definitions += get16(r.data()) == SIG_CD_PABDEFINITION;
    EXPECT_EQ(definitions, k.definitions) << testsupport::DumpRecords(records);
  }
}

TEST_F(ListRulesTest, MarginPercentAndLength) {
  std::vector<Item> got = items("<ul style=\"margin-left: 10%\"><li>x</li></ul>");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].leftMarginPercent, 10);
  got = items("<ul style=\"margin-left: 0.5in\"><li>x</li></ul>");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].leftMargin, 2880);  // 0.5 + 1 inch and the list's own room of 0.5
}

// Spacing words and lengths of the list's style, and the indentation of
// lists in a cell, which start a quarter inch in from the cell's edge.
TEST_F(ListRulesTest, SpacingAndIndentInCells) {
  struct Case {
    const char* html;
    std::vector<uint16_t> spacing;  // above, below, between lines
  } const cases[] = {
      {"<ul style=\"margin-top: 1em; margin-bottom: 0.5em; line-height: 0.3in\"><li>x</li></ul>", {2, 1, 2}},
      {"<ol style=\"margin-bottom: 0.2in; line-height: 1.5em\"><li>x</li></ol>", {0, 2, 1}},
      {"<ul><li>x</li></ul>", {0, 0, 0}},
  };
  for (const Case& k : cases) {
    DefaultPabTemplate(&ctx_->currentPab);  // each list from the plain definition
    const std::vector<Item> got = items(k.html);
    ASSERT_EQ(got.size(), 1u) << k.html;
    EXPECT_EQ(std::vector<uint16_t>(got[0].spacing, got[0].spacing + 3), k.spacing) << k.html;
  }
  EXPECT_EQ(shown(items("<table><tr><td><ul><li>a<ol><li>b</li></ol></li></ul></td></tr></table>")),
            "a:bullet:2160 b:numbered:2520 ");
}

// A list that ends the document gets no closing paragraph; text after it
// goes back to the definition before the list.
TEST_F(ListRulesTest, ClosingParagraphOnlyBeforeMoreContent) {
  const std::vector<Bytes> last = convert("<p>x</p><ul><li>a</li></ul>");
  ASSERT_FALSE(last.empty());
  EXPECT_EQ(get16(last.back().data()), SIG_CD_TEXT);
  EXPECT_EQ(shown(items("<ol><li>a</li></ol>tail")), "a:numbered:2160 tail:-:1440 ");

  // After a paragraph with a definition of its own, the list's end brings
  // that definition back.
  _CDPABDEFEXT paragraph;
  DefaultPabTemplate(&paragraph);
  paragraph.pab.id = 40;
  paragraph.pab.leftMargin = 720;
  EXPECT_EQ(shown(items("<ul><li>a</li></ul>tail", &paragraph)), "p:-:720 a:bullet:2160 tail:-:720 ");
}

}  // namespace
}  // namespace importtest
