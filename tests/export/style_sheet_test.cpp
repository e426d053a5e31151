/*
 * Checks what the head pass makes of a record list: style rules from paragraph definitions and
 * table cells, the body's font and colours, style mappings per font, and the scripts and tags
 * around them. Tests add records to the fixture's list and then take one of two routes. Some call
 * prepare and WriteDocumentHead and read the tables left in the context; others call render and
 * compare the finished text. Context fields a test presets are written between prepare and
 * WriteDocumentHead. Tables of cases cover the many flag and option combinations.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/style_mappings.h"
#include "export/generation_context.h"
#include "export/style_sheet.h"
#include "generator_fixture.h"

namespace {
using testsupport::Bytes;
using testsupport::put16;

// The defaults describe a paragraph that needs no properties: left and first line both at 1440
// twips, one inch, which counts as the zero position. A case therefore names just its departures;
// left 2880 gives a margin of 1.00in.
struct Pab {
  uint16_t id;
  uint16_t left = 1440;
  uint16_t firstLine = 1440;
  uint16_t flags = 0;
  uint16_t flags2 = 0;
  uint16_t spacing = 0, above = 0, below = 0;
  bool extension = false;
  uint16_t extLeft = 0, extLeftPercent = 0, extFirst = 0, extFirstPercent = 0, rightPercent = 0;
};

// Writes the fields at their byte offsets in the record. The extension fields start at offset 70,
// where the short form ends, so they may be written only when the record is made 82 bytes long.
Bytes pab(const Pab& p) {
  Bytes b = testsupport::wordRecord(0xFF82, p.extension ? 82 : 70);
  put16(b, 4, p.id);
  put16(b, 8, p.spacing);
  put16(b, 10, p.above);
  put16(b, 12, p.below);
  put16(b, 14, p.left);
  put16(b, 18, p.firstLine);
  put16(b, 62, p.flags);
  put16(b, 68, p.flags2);
  if (p.extension) {
    put16(b, 70, p.extLeft);
    put16(b, 72, p.extLeftPercent);
    put16(b, 74, p.extFirst);
    put16(b, 76, p.extFirstPercent);
    put16(b, 80, p.rightPercent);
  }
  return b;
}

class StyleSheetTest : public testsupport::GeneratorTest {
 protected:
  // The rules the head pass keeps, in order.
  std::vector<std::string> rules(const std::string& options) {
    prepare(options);
    // Calling the head pass without the record walk leaves pabCss filled, and the strings are
    // copied out of the context here.
    EXPECT_EQ(WriteDocumentHead(ctx_), 0);
    std::vector<std::string> out;
    for (uint32_t i = 0; i < ctx_->pabCssCount; ++i) out.emplace_back(ctx_->pabCss[i]);
    return out;
  }
};

TEST_F(StyleSheetTest, DefaultDefinitionsGiveBareRulesInTheStyleElement) {
  add(pab({1}));
  add(pab({2}));
  std::string out = render("", GEN_KIND_XHTML);
  // A definition with default values still gets its rule, with empty braces. The body element is
  // left open, so the closing tag is added before xmllint reads the text.
  EXPECT_EQ(out, "<style type=\"text/css\">div.pabid1 {} div.pabid2 {} </style></head><body text='#000000' bgcolor='#ffffff'>");
  EXPECT_EQ(testsupport::XmllintComplaint(out + "</body>"), "");
}

TEST_F(StyleSheetTest, NoParagraphDefinitionsNoStyleElement) {
  text("x");
  EXPECT_EQ(render("", GEN_KIND_HTML), "</head><body text='#000000' bgcolor='#ffffff'>x");
}

TEST_F(StyleSheetTest, InlineRulesHoldOnlyTheProperties) {
  // Left 2880 less 1440 is one inch of margin. The first line at 1440 lies one inch before the
  // left edge, hence the indent of -1.00in. Spacing 2 counts half lines on top of one: 1 + 2/2 =
  // 2em.
  add(pab({1, 2880, 1440, 0, 0, 2}));
  EXPECT_EQ(rules("MoveStylesInline=Yes"),
            (std::vector<std::string>{"margin-left: 1.00in; text-indent: -1.00in; line-height: 2em;"}));
  EXPECT_EQ(render("MoveStylesInline=Yes").find("<style"), std::string::npos);
}

// One paragraph definition, the options it is generated with and the exact rule expected, trailing
// blank included.
struct RuleCase {
  const char* name;
  Pab pab;
  const char* options;
  const char* rule;
};

const RuleCase kRuleCases[] = {
    {"UpperRoman", {3, 1440, 1440, 0x1000, 0x0002 | 0x0800}, "",
     "ol.pabid3 {padding-left: 0.25in; margin-left: 0.75in; list-style-type: upper-roman; margin-top: 0; "
     "margin-bottom: 0; } "},
    {"LowerAlpha", {3, 1440, 1440, 0x1000, 0x1000 | 0x0800 | 0x0002}, "",
     "ol.pabid3 {padding-left: 0.25in; margin-left: 0.75in; list-style-type: lower-alpha; margin-top: 0; "
     "margin-bottom: 0; } "},
    {"BulletWithSpacingAbove", {4, 1440, 1440, 0x0400, 0, 0, 2}, "",
     "ul.pabid4 {padding-left: 0.25in; margin-left: 0.75in; list-style-type: disc; margin-top: 0; margin-bottom: 0; } "
     "ul.pabid4 LI {} "},
    {"CheckedBulletImage", {4, 1440, 1440, 0x0400, 0x0002}, "",
     "ul.pabid4 {padding-left: 0.25in; margin-left: 0.75in; list-style: url('cid:_a_checked@LocalDomain') disc; margin-top: 0; "
     "margin-bottom: 0; } "},
    {"BulletImageOption", {4, 2880, 2880, 0x0400, 0}, "CSSBulletGraphic=b.gif",
     "ul.pabid4 {margin-left: 1.00in; list-style: url('b.gif') disc; margin-top: 0; margin-bottom: 0; } "},
    {"SpacingHalfLines", {5, 1440, 1440, 0, 0, 1, 1, 1}, "",
     "div.pabid5 {line-height: 1.5em; margin-top: 0.5em; margin-bottom: 0.5em; } "},
    {"PTagsGiveABottomMargin", {5}, "UsePTags=Yes", "div.pabid5 {margin-bottom: 0.5em; } "},
    {"ExtensionTwips", {6, 1440, 1440, 0, 0x0004 | 0x0010, 0, 0, 0, true, 2160, 0, 2880}, "",
     "div.pabid6 {margin-left: 0.50in; text-indent: 0.50in; } "},
    {"ExtensionPercent", {7, 1440, 1440, 0, 0x0008 | 0x0080, 0, 0, 0, true, 0, 10, 0, 0, 20}, "",
     "div.pabid7 {margin-left:  10%; margin-right:  80%; } "},
    {"RelativeIndent", {8, 2880, 2160}, "RelativeIndents=Yes",
     "div.pabid8 {margin-left: 1.00in; text-indent: 1.50in; } "},
    {"RightToLeft", {9, 1440, 1440, 0, 0x4000}, "", "div.pabid9 { direction: rtl;} "},
};

TEST_F(StyleSheetTest, ParagraphRules) {
  for (const RuleCase& c : kRuleCases) {
    SCOPED_TRACE(c.name);
    // The list is emptied for each case; definitions left from the case before would add rules of
    // their own and break the count of one.
    FreeRecordListContents(&session_, &list_);
    list_ = reclist_info{};
    add(pab(c.pab));
    std::vector<std::string> kept = rules(c.options);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0], c.rule);
  }
}

TEST_F(StyleSheetTest, ConsolidatedDefinitionsHaveNoRuleOfTheirOwn) {
  add(pab({1}));
  add(pab({2}));
  prepare("");
  // Maps id 2 to id 1, so that the second definition is skipped and the rule for id 1 stands for
  // both.
  ctx_->pabRemap.oldIds[0] = 2;
  ctx_->pabRemap.newIds[0] = 1;
  ctx_->pabRemap.count = 1;
  EXPECT_EQ(WriteDocumentHead(ctx_), 0);
  EXPECT_EQ(ctx_->pabCssCount, 1);
  EXPECT_EQ(ctx_->pabCssIds[0], 1);
}

TEST_F(StyleSheetTest, ListDefinitionsAreRegistered) {
  recnode_info* bullet = add(pab({1, 1440, 1440, 0x0400}));
  add(pab({2}));
  prepare("MoveStylesInline=Yes");
  EXPECT_EQ(WriteDocumentHead(ctx_), 0);
  ASSERT_EQ(ctx_->listDefinitions.size(), 1u);
  // The entry is the list's own record, not a copy; the plain paragraph is not entered.
  EXPECT_EQ(ctx_->listDefinitions[0], bullet);
}

// Builds a cell long enough for the border word at offset 12 and corrects the length byte after
// resizing. The byte at offset 10 holds two bits per side, so a width of at most 3; the word holds
// four bits per side and counts when wide sets 0x02.
Bytes cell(uint8_t borderByte, bool wide = false, uint16_t borderWord = 0) {
  Bytes c = testsupport::tableCell(0, 0);
  c.resize(std::max<size_t>(c.size(), 14));
  c[1] = static_cast<uint8_t>(c.size());
  c[10] = borderByte;
  c[11] = wide ? 0x02 : 0;
  put16(c, 12, borderWord);
  return c;
}

TEST_F(StyleSheetTest, BorderRules) {
  add(testsupport::tableBegin());
  add(cell(0x55));                      // 1, 1, 1, 1
  add(cell(0xA0));                      // top 2, right 0, bottom 2, left 0
  add(cell(0x55));                      // the same key once
  add(cell(0, true, 0x3F21));           // wide word: left 1, right 2, top 15 (drawn 9), bottom 3
  add(testsupport::tableEnd());
  prepare("CSSBorders=Yes");
  ASSERT_EQ(WriteDocumentHead(ctx_), 0);
  // Four cells leave three rules, because the second 0x55 repeats a key. A key lists the drawn
  // widths as top, right, bottom, left: 0x3F21 gives 9231, with 15 capped at 9.
  ASSERT_EQ(ctx_->borderRuleCount, 3);
  EXPECT_STREQ(ctx_->borderKeys[0], "1111");
  EXPECT_STREQ(ctx_->borderRules[0], "td.brdr1111 {border:1px solid black");
  EXPECT_STREQ(ctx_->borderKeys[1], "2020");
  EXPECT_STREQ(ctx_->borderRules[1],
               "td.brdr2020 {border-top:2px solid black; border-left:none; border-right:none; "
               "border-bottom: 2px solid black");
  EXPECT_STREQ(ctx_->borderKeys[2], "9231");
  EXPECT_EQ(ctx_->tableDepth, 0);
  // The table renderer reads them during the walk; they go with the call.
  ReleaseStyleTables(ctx_);
  EXPECT_EQ(ctx_->borderRuleCount, 0);
}

TEST_F(StyleSheetTest, BodyFontFromTheMostFrequentFont) {
  // Fifty runs in face 4 are not enough to move the font into a body rule; the one added below
  // tips it.
  for (int i = 0; i < 50; ++i) text("x", 4);
  EXPECT_NE(render("").find("<body text='#000000'"), std::string::npos);
  EXPECT_EQ(render("").find("body {"), std::string::npos);
  text("x", 4);
  std::string out = render("");
  EXPECT_NE(out.find("<style type=\"text/css\">body {font-size: 10pt; font-family: monospace; }</style>"),
            std::string::npos)
      << out;
  // The face is now the default: runs in it carry no font family.
  EXPECT_EQ(out.find("<span"), std::string::npos) << out;
}

TEST_F(StyleSheetTest, RedBodyText) {
  for (int i = 0; i < 51; ++i) text("x", 1, 0, 2);
  std::string out = render("", GEN_KIND_HTML);
  EXPECT_NE(out.find("<body text='#ff0000' bgcolor='#ffffff'>"), std::string::npos) << out;
  // The page background is also kept as the tab background of depth 0.
  EXPECT_STREQ(ctx_->tabBackground[0], "#ffffff");
}

// A fragment has no body element to carry the font, so a font element wraps the whole output: 18
// points become size 5.
TEST_F(StyleSheetTest, StandardFontTagsFragmentWritesTheBaseFont) {
  for (int i = 0; i < 51; ++i) text("x", 1, 0, 0, 18);
  std::string out = render("StandardFontTags=Yes Generation=Fragment", GEN_KIND_HTML);
  EXPECT_EQ(out.substr(0, 16), "<font size='5'>x");
  EXPECT_EQ(out.substr(out.size() - 7), "</font>");
}

TEST_F(StyleSheetTest, StyleMappingsForEveryFont) {
  text("a", 4, ATTR_BOLD, 2, 12);
  // A colour record applies to the run before it, so the rgb(1,2,3) lands in the mapping of the
  // first font and replaces its colour index 2.
  color(COLOR_HIGHLIGHT_PINK, 1, 2, 3);
  text("b");
  render("");
  fontid_info f{4, ATTR_BOLD, 2, 12};
  _StyleMapping_Info* m = item_.GetStyleMappingByFontID(FontIdValue(f), 1);
  ASSERT_NE(m, nullptr);
  EXPECT_STREQ(m->openingMarkup,
               "<span style=\"font-size: 12pt; background: #ffe0e6;color: rgb(1,2,3); font-family: monospace; \"><b>");
  EXPECT_STREQ(m->closingMarkup, "");
  EXPECT_NE(item_.GetStyleMappingByFontID(FontIdValue(fontid_info{1, 0, 0, 10}), 1), nullptr);
}

// The three flags tell whether the section script, the closing head tag and the body tag appear in
// the output.
struct HeadCase {
  const char* name;
  const char* options;
  bool scripts;
  bool headEnd;
  bool body;
};

// With a HeadTag, scripts and the closing tag are written only if its text opens a head and does
// not close it. The option's own text is not in the rendered output, so a closing tag found there
// comes from the head pass.
const HeadCase kHeadCases[] = {
    {"Document", "SectionsInCSS=Yes", true, true, true},
    {"HeadTagOpenOnly", "SectionsInCSS=Yes HeadTag=<head><title>x</title>", true, true, true},
    {"HeadTagClosed", "SectionsInCSS=Yes HeadTag=<head></head>", false, false, true},
    {"HeadTagWithoutHead", "SectionsInCSS=Yes HeadTag=<title>x</title>", false, false, true},
    {"Fragment", "SectionsInCSS=Yes Generation=Fragment", false, false, false},
};

TEST_F(StyleSheetTest, HeadScriptsAndBody) {
  text("x");
  for (const HeadCase& c : kHeadCases) {
    SCOPED_TRACE(c.name);
    std::string out = render(c.options, GEN_KIND_HTML);
    EXPECT_EQ(out.find("function expandCollapseSection(i,ch){") != std::string::npos, c.scripts) << out;
    EXPECT_EQ(out.find("</head>") != std::string::npos, c.headEnd) << out;
    EXPECT_EQ(out.find("<body") != std::string::npos, c.body) << out;
  }
}

TEST_F(StyleSheetTest, TabScriptTakesTheColours) {
  text("x");
  // One colour is set and the other left out, so the script must mix the given #123456 with the
  // built-in #999966.
  std::string out = render("TabbedTablesInCSS=Yes CSSTabSelTextColor=#123456", GEN_KIND_XHTML);
  EXPECT_NE(out.find("style.background='#999966';"), std::string::npos);
  EXPECT_NE(out.find("style.color='#123456';"), std::string::npos);
  EXPECT_NE(out.find("#tabnav a:hover {\nbackground: #fff;\n}\n</style>"), std::string::npos);
  EXPECT_EQ(testsupport::XmllintComplaint(out + "</body>"), "") << out;
}

TEST_F(StyleSheetTest, OwnTextsReplaceTheBuiltInOnes) {
  text("x");
  EXPECT_EQ(render("SupportRico=Yes RicoHeader=<script/> OpeningBody=<body>", GEN_KIND_HTML),
            "<script/></head><body>x");
  // Added style text is enough to open a style element, though the list has no paragraph
  // definition.
  EXPECT_EQ(render("AddStyleSheetInfo=p{}", GEN_KIND_HTML),
            "<style type=\"text/css\">p{}</style></head><body text='#000000' bgcolor='#ffffff'>x");
}
}  // namespace
