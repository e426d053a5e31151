// Section bars met by the record dispatch, in every form, and the closing
// of their divisions at the hotspot end.
#include <gtest/gtest.h>

#include <string>

#include "core/signatures.h"
#include "export/close_tags.h"
#include "export/section_headers.h"
#include "element_records.h"
#include "generator_fixture.h"

namespace {
using namespace testsupport;
using namespace elementrecords;

constexpr uint32_t kExpanded = 0x10;
uint32_t style(uint32_t s) { return s << 28; }

class SectionHeadersTest : public GeneratorTest {
 protected:
  // A context whose default font is the bars' font (face 1, 10 points).
  void start(const std::string& options, uint16_t kind = GEN_KIND_XHTML, uint16_t depth = 1) {
    prepare("Generation=Fragment " + options, kind);
    ctx_->defaultFont = fontid_info{1, 0, 0, 10};
    ctx_->hotspotDepth = depth;
  }
  // The bar alone, rendered with the options; hotspotDepth as a hotspot
  // renderer would have raised it.
  std::string bar(const Bytes& record, const std::string& options, uint16_t kind = GEN_KIND_XHTML,
                  uint16_t depth = 1) {
    FreeRecordListContents(&session_, &list_);
    list_ = reclist_info{};
    add(record);
    start(options, kind, depth);
    EXPECT_EQ(RenderSectionHeader(ctx_, 0, 0), 0);
    EXPECT_EQ(ctx_->currentRecord, nullptr);
    return output();
  }
};

TEST_F(SectionHeadersTest, RuleAndHeading) {
  const Bytes b = sectionBar("A<b> & \"c\"", 0);
  EXPECT_EQ(bar(b, ""), "<hr />");
  EXPECT_EQ(bar(b, "", GEN_KIND_HTML), "<hr>");
  EXPECT_EQ(bar(b, "SectionIncludeTitle=yes"), "<hr /><h3>A&lt;b&gt; &amp; &quot;c&quot;</h3>");
  EXPECT_EQ(bar(sectionBar("", 0), "SectionIncludeTitle=YES"), "<hr /><h3></h3>");
  EXPECT_EQ(ctx_->sectionCounter, 1);
}

TEST_F(SectionHeadersTest, CustomTexts) {
  const Bytes b = sectionBar("T", 0);
  EXPECT_EQ(bar(b, "SectionOpenTag='<div class=\"s\">' SectionCloseTag='</div>'"), "<div class=\"s\"></div>");
  EXPECT_EQ(bar(b, "SectionOpenTag='<p>' SectionCloseTag='</p>' SectionIncludeTitle=Yes"), "<p>T</p>");
}

// The collapsed twin shows while the section is collapsed; the expanded
// one stays open around the content, at the hotspot depth.
TEST_F(SectionHeadersTest, ScriptedTwins) {
  const std::string collapsed = bar(sectionBar("Ä<", 0), "SectionsInCSS=Yes", GEN_KIND_XHTML, 2);
  EXPECT_EQ(collapsed,
            "\n<div id=\"sctn1c\" style=\"display: block\">\n"
            "<h3><a href=\"#\" onclick=\"expandCollapseSection(1,'e')\">\n"
            "<img src='/icons/expand.gif' alt='expand section' border='0' />\n"
            "&#196;&lt;</a></h3></div>\n"
            "<div id=\"sctn1e\" style=\"display: none\">\n"
            "<h3><a href=\"#\" onclick=\"expandCollapseSection(1,'c')\">\n"
            "<img src='/icons/collapse.gif' alt='collapse section' border='0' />\n"
            "&#196;&lt;</a></h3>\n");
  EXPECT_TRUE(HasCloseTag(ctx_, "</div>", true));
  EXPECT_EQ(GetCloseTagLevel(ctx_, "</div>", true), 2);

  const std::string expanded =
      bar(sectionBar("x", kExpanded), "SectionsInCSS=Yes ExpandGraphic=e.gif CollapseGraphic=c&d.gif", GEN_KIND_HTML);
  EXPECT_NE(expanded.find("id=\"sctn1c\" style=\"display: none\""), std::string::npos) << expanded;
  EXPECT_NE(expanded.find("id=\"sctn1e\" style=\"display: block\""), std::string::npos) << expanded;
  EXPECT_NE(expanded.find("<img src='e.gif' alt='expand section' border='0'>"), std::string::npos) << expanded;
  EXPECT_NE(expanded.find("<img src='c&amp;d.gif'"), std::string::npos) << expanded;
}

// The third bar of a document is section 3; an open division on top closes first.
TEST_F(SectionHeadersTest, SectionsAreNumberedThroughTheDocument) {
  for (int i = 0; i < 3; ++i) add(sectionBar("s", 0));
  start("SectionsInCSS=Yes");
  for (int i = 0; i < 3; ++i) ASSERT_EQ(RenderSectionHeader(ctx_, 0, 0), 0);
  const std::string out = output();
  EXPECT_NE(out.find("sctn3c"), std::string::npos);
  EXPECT_NE(out.find("expandCollapseSection(3,'c')"), std::string::npos);
  // Each bar closed the expanded division of the one before.
  EXPECT_EQ(CloseTagCount(ctx_), 1u);
}

TEST_F(SectionHeadersTest, MailFormsByStyle) {
  // Style 0: a bordered division in the COLOR record's colour.
  add(sectionBar("Titel", style(0)));
  add(colorOf(1, 0x12, 0x34, 0x56));
  start("iCorvaneSections=Yes", GEN_KIND_XHTML, 3);
  ASSERT_EQ(RenderSectionHeader(ctx_, 0, 0), 0);
  EXPECT_EQ(output(),
            "<div style='border-left: 1px solid #123456; border-top: 1px solid #123456; border-right: 3px solid "
            "#123456; border-bottom: 2px solid #123456;'><img src='/icons/graycol.gif' border='0' width='16' "
            "height='16' alt='Click to collapse section' />Titel</div>");
  EXPECT_EQ(ctx_->sectionTitleSlots[3], list_.head);

  // Styles 1 to 6, and 7 without the mark: a one-row table; the title's
  // font opens and closes inside its cell.
  const std::string boxed = bar(sectionBar("Bold title", style(2), ATTR_BOLD, 2), "iCorvaneSections=Yes");
  EXPECT_EQ(boxed,
            "<table width='100%' cellspacing='0' cellpadding='0' border='0'><tr><td>&nbsp;</td><td width='100%' "
            "style='border: none; '><img src='/icons/graycol.gif' border='0' width='16' height='16' alt='Click to "
            "collapse section' /><span style=\"color: rgb(255,0,0); \"><b>Bold&nbsp;title</b></span></td></tr></table>");
  EXPECT_EQ(CloseTagCount(ctx_), 0u);
  EXPECT_EQ(bar(sectionBar("x", style(7)), "iCorvaneSections=Yes").find("<table width='100%' cellspacing='0' "
                                                                           "cellpadding='0' border='0'><tr><td>"),
            0u);
}

TEST_F(SectionHeadersTest, MailHeaderSplitsTitleDateAndSubject) {
  add(sectionBar("Anna---14.12.2026---Grüße", style(0)));
  add(sectionStyle());
  start("iCorvaneSections=Yes");
  ASSERT_EQ(RenderSectionHeader(ctx_, 0, 0), 0);
  std::string out = output();
  EXPECT_EQ(out.find("<div id='sctn1p' style='border-top: none;"), 0u) << out;
  EXPECT_NE(out.find(">Anna</td>"), std::string::npos) << out;
  EXPECT_NE(out.find(">Gr&#252;&#223;e</span>"), std::string::npos) << out;
  EXPECT_NE(out.find(">14.12.2026</span>"), std::string::npos) << out;
  EXPECT_NE(out.find("<br /></td>"), std::string::npos) << out;
  // The division stays open around the content, at the hotspot depth.
  EXPECT_EQ(out.substr(out.size() - 8), "</table>");
  EXPECT_EQ(GetCloseTagLevel(ctx_, "</div>", true), 1);
  EXPECT_EQ(ctx_->sectionDividerOpen, 1);
  EXPECT_EQ(ctx_->sectionTitleSlots[1], nullptr);

  // Without "---": no subject, no date; the mark may stand one record further.
  FreeRecordListContents(&session_, &list_);
  list_ = reclist_info{};
  add(sectionBar("Nur Titel", style(0)));
  add(colorOf(1, 0, 0, 0));
  add(sectionStyle());
  start("iCorvaneSections=Yes", GEN_KIND_HTML);
  ASSERT_EQ(RenderSectionHeader(ctx_, 0, 0), 0);
  out = output();
  EXPECT_NE(out.find(">No Subject</span>"), std::string::npos) << out;
  EXPECT_NE(out.find(">No Date</span>"), std::string::npos) << out;
  EXPECT_NE(out.find("<br></td>"), std::string::npos) << out;
}

TEST_F(SectionHeadersTest, TabStyleWithTheMark) {
  add(sectionBar("Tab", style(7)));
  add(colorOf(1, 0, 0x80, 0));
  add(sectionStyle());
  start("iCorvaneSections=Yes");
  ASSERT_EQ(RenderSectionHeader(ctx_, 0, 0), 0);
  EXPECT_EQ(output(),
            "<table width='100%' cellspacing='0' cellpadding='0' border='0'><tr><td width='1%'>&nbsp;</td><td "
            "width='40%' bgcolor='#008000' style='border: none; '>Tab</td><td width='59%' "
            "bgcolor='#ffffff'>&nbsp;</td></tr><tr><td colspan='3' bgcolor='#008000' height='2px'></td></tr></table>");
  // Inside a table with a background, the empty cell takes it.
  start("iCorvaneSections=Yes");
  ctx_->tableDepth = 1;
  std::strcpy(ctx_->tabBackground[1], "#e0e0e0\"x");
  ASSERT_EQ(RenderSectionHeader(ctx_, 0, 0), 0);
  EXPECT_NE(output().find("<td width='59%' bgcolor='#e0e0e0x'>"), std::string::npos) << output();
  // A colour from the title font's index is written in the form bgcolor reads.
  FreeRecordListContents(&session_, &list_);
  list_ = reclist_info{};
  add(sectionBar("Tab", style(7), 0, 2));
  add(sectionStyle());
  start("iCorvaneSections=Yes");
  ASSERT_EQ(RenderSectionHeader(ctx_, 0, 0), 0);
  EXPECT_NE(output().find("<td width='40%' bgcolor='#ff0000'"), std::string::npos) << output();
  EXPECT_NE(output().find("<td colspan='3' bgcolor='#ff0000'"), std::string::npos) << output();
}

TEST_F(SectionHeadersTest, MimeModeIconAndFormulaTitle) {
  const std::string out = bar(sectionBar("\"Re: \" + \"x\"", style(1) | 0x2000), "iCorvaneSections=Yes");
  EXPECT_NE(out.find("Re:&nbsp;x</td>"), std::string::npos) << out;
  start("iCorvaneSections=Yes");
  ctx_->mimeMode = 1;
  ASSERT_EQ(RenderSectionHeader(ctx_, 0, 0), 0);
  EXPECT_NE(output().find("<img src='cid:_a_collapse@LocalDomain' border='0' width='16' height='16' alt='Inactive - section "
                          "collapsed' />"),
            std::string::npos)
      << output();
  EXPECT_EQ(ctx_->collapseIconUsed, 1);
}

TEST_F(SectionHeadersTest, HotspotEndClosesTheSectionsOfItsDepth) {
  add(textOf("x"));
  prepare("Generation=Fragment SectionsInCSS=Yes");
  PushCloseTag(ctx_, "</div>");     // a paragraph block outside
  PushCloseTag(ctx_, "</div>", 1);  // the outer section
  PushCloseTag(ctx_, "</div>", 2);  // the inner section
  PushCloseTag(ctx_, "</div>", 2);
  ctx_->hotspotDepth = 2;
  EXPECT_EQ(CloseSectionDivisions(ctx_, 0, 1), 0);
  EXPECT_EQ(output(), "</div></div>");
  EXPECT_EQ(CloseTagCount(ctx_), 2u);
  EXPECT_EQ(ctx_->currentRecord, list_.head);  // the cursor stays

  // Inside an anchor nothing closes; without the section options neither.
  ctx_->hotspotDepth = 1;
  ctx_->insideAnchor = 1;
  EXPECT_EQ(CloseSectionDivisions(ctx_, 0, 1), 0);
  EXPECT_EQ(CloseTagCount(ctx_), 2u);
  ctx_->insideAnchor = 0;
  // At depth 0, with no division of a level, one division closes.
  prepare("Generation=Fragment SectionsInCSS=Yes");
  PushCloseTag(ctx_, "</div>");
  PushCloseTag(ctx_, "</div>");
  EXPECT_EQ(CloseSectionDivisions(ctx_, 0, 0), 0);
  EXPECT_EQ(output(), "</div>");

  prepare("Generation=Fragment");
  PushCloseTag(ctx_, "</div>", 1);
  ctx_->hotspotDepth = 1;
  EXPECT_EQ(CloseSectionDivisions(ctx_, 0, 0), 0);
  EXPECT_EQ(CloseTagCount(ctx_), 1u);
}
}  // namespace
