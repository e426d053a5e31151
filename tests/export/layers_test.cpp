// Layers as positioned divisions, layout regions as divisions of
// absolutely positioned text elements, and the HTML attributes they carry.
#include <gtest/gtest.h>

#include <string>

#include "core/signatures.h"
#include "core/upward_hooks.h"
#include "export/close_tags.h"
#include "core/export_contract.h"
#include "export/attribute_emitters.h"
#include "export/layers.h"
#include "element_records.h"
#include "generator_fixture.h"

namespace {
using namespace testsupport;
using namespace elementrecords;

// Generates layers and layout regions from hand-built record lists and compares the markup
// literally, including blanks. A test adds records, then generate() prepares a context, installs
// the generator hooks, runs their prepare step over the list and calls PrXMLStr. That order
// matters because the hooks have to be in place before generation starts. Many tests also check
// that layerDepth or the count of open close tags returns to zero, which shows that each division
// was closed. The last test skips generation and calls the attribute emitter alone.
class LayersTest : public GeneratorTest {
 protected:
  std::string generate(const std::string& options = "Generation=Fragment", uint16_t kind = GEN_KIND_XHTML) {
    prepare(options, kind);
    ctx_->defaultFont = fontid_info{1, 0, 0, 10};
    InstallGeneratorHooks();
    CurrentGeneratorHooks().prepare(ctx_, list_.head, 0, 0, 0);
    EXPECT_EQ(PrXMLStr(ctx_, 0, 0, GEN_MODE_LAST_RANGE), 0) << options;
    return output();
  }
  // The contents are freed first, since clearing the struct beforehand would lose the only way to
  // reach them.
  void reset() {
    FreeRecordListContents(&session_, &list_);
    list_ = reclist_info{};
  }
  // Leaves the layer open: the caller adds the content and, where wanted, the matching END. The
  // numbers are z-index 3, top 10, left 20, then width 200 and height 100.
  void layerHead(uint8_t scheme = 1) {
    add(beginRecord(2, SIG_CD_LAYER));
    add(layer());
    add(htmlAttributes("ebene1", "n"));
    add(layerPosition(scheme, 3, 10, 20));
    add(layerBox(200, 100));
    add(layerBackground(255, 255, 0));
  }
};

TEST_F(LayersTest, LayerWithText) {
  layerHead();
  // The paragraph and its definition produce the inner division of the expected text. The outer
  // one is the layer's.
  add(paragraph());
  add(pab(1));
  add(pabReference(1));
  add(textOf("Ebene – слой"));
  add(endRecord(2, SIG_CD_LAYER));
  add(textOf("after"));
  EXPECT_EQ(generate(),
            "<div id=\"ebene1\" name=\"n\" style=\"position: absolute; top: 10px; left: 20px; z-index: 3; width: "
            "200px; height: 100px; background-color: rgb(255,255,0); \"><div>Ebene &ndash; "
            "&#1089;&#1083;&#1086;&#1081;</div></div>after");
  EXPECT_EQ(ctx_->layerDepth, 0);
  // The same list is generated a second time. The braces enclose the whole style value, opening
  // before the first declaration and closing after the last.
  const std::string curly = generate("Generation=Fragment UseCurlyBracesInline=Yes");
  EXPECT_NE(curly.find(" style=\"{position: absolute; "), std::string::npos) << curly;
  EXPECT_NE(curly.find("rgb(255,255,0); }\">"), std::string::npos) << curly;
}

TEST_F(LayersTest, SchemesAndEmptyLayers) {
  // Scheme 1 is the default of layerHead() and is covered by the other tests. 7 lies outside the
  // table of four names and falls back to absolute.
  for (uint8_t scheme : {0, 2, 3, 7}) {
    reset();
    layerHead(scheme);
    add(paragraph());
    add(pab(1));
    add(pabReference(1));
    add(textEffect());
    add(colorOf(1, 0, 0, 0));
    add(endRecord(2, SIG_CD_LAYER));
    add(textOf("after"));
    const char* expected[] = {"static", "absolute", "relative", "fixed"};
    const std::string out = generate();
    EXPECT_NE(out.find(std::string("position: ") + expected[scheme < 4 ? scheme : 1] + "; "), std::string::npos)
        << out;
    // Only definitions, references, effects and colours: an empty division, passed over whole.
    EXPECT_EQ(out.substr(out.size() - 13), "\"></div>after");
    EXPECT_EQ(ctx_->layerDepth, 0);
  }
  // A layer without content and one that ends the list.
  reset();
  add(beginRecord(2, SIG_CD_LAYER));
  add(layer());
  add(endRecord(2, SIG_CD_LAYER));
  add(textOf("x"));
  // This layer has no END, so its division has to be closed by the end of the list. Without
  // position, box or background records the style attribute is still written, but empty.
  add(beginRecord(2, SIG_CD_LAYER));
  add(layer());
  EXPECT_EQ(generate(), "<div style=\"\"></div>x<div style=\"\"></div>");
}

// The background block ends the attributes; the content follows its END.
TEST_F(LayersTest, ContentAfterTheBackgroundBlock) {
  add(beginRecord(2, SIG_CD_LAYER));
  add(layer());
  // The z-index is signed and must come out as -1. Zero offsets are written as 0px, not left out.
  add(layerPosition(2, -1, 0, 0));
  add(beginRecord(1, SIG_CD_LAYER_BACKGROUND));
  add(layerBackground(1, 2, 3));
  add(endRecord(1, SIG_CD_LAYER_BACKGROUND));
  add(textOf("inside"));
  add(endRecord(2, SIG_CD_LAYER));
  EXPECT_EQ(generate(),
            "<div style=\"position: relative; top: 0px; left: 0px; z-index: -1; background-color: rgb(1,2,3); "
            "\">inside</div>");
}

// What the content leaves open closes inside the division.
TEST_F(LayersTest, ContentClosesInsideTheLayer) {
  layerHead();
  add(paragraph());
  add(pab(1, 0x0400));  // a bulleted list
  add(pabReference(1));
  add(textOf("item"));
  add(endRecord(2, SIG_CD_LAYER));
  const std::string out = generate();
  // These 20 characters show the order: the open item and list close before the layer's own end
  // tag.
  EXPECT_EQ(out.substr(out.size() - 20), "item</li></ul></div>") << out;
  EXPECT_EQ(CloseTagCount(ctx_), 0u);
}

TEST_F(LayersTest, StandardFontTagsRenderTheContentPlain) {
  layerHead();
  add(textOf("plain"));
  add(endRecord(2, SIG_CD_LAYER));
  // Only the missing division is checked here, not the text itself.
  EXPECT_EQ(generate("Generation=Fragment StandardFontTags=Yes").find("<div"), std::string::npos);
}

TEST_F(LayersTest, LayoutRegionWithTwoElements) {
  // Left positions lose the page margin of 1440 twips before conversion at 15 twips to the pixel:
  // (1800 - 1440) / 15 = 24. Width and height convert directly, 2880 to 192 and 1440 to 96.
  add(layoutRegion(1800, 2880, 1440));
  // The same margin comes off the element's left side, (2880 - 1440) / 15 = 96, while its top is
  // simply 720 / 15 = 48.
  add(layoutText(2880, 720, 1440, 360, 0x20000000 | 0x80000000 | 0x1 | 0x01000000, true, 1, 2, 3));
  add(textOf("Feld 名"));
  // This record ends the element's text. What follows it, up to the next element, does not reach
  // the output.
  add(byteRecord(0xB8, 4));
  add(textOf("not an element's text"));
  // A left side of 100 twips is less than the margin and gives 0px, never a negative offset.
  add(layoutText(100, 0, 720, 720, 0x40000000 | 0x1 | 0x10000000 | 0x02000000));
  add(textOf("zwei", ATTR_BOLD));
  add(layoutEnd());
  add(textOf("after"));
  EXPECT_EQ(generate(),
            "<div style=\"position:relative;top:0px;left:24px;z-index:1; width:192px;height:96px; \">"
            "<div style=\"position:absolute;top:48px;left:96px;z-index:2; width:96px;height:24px; "
            "background-color:rgb(1,2,3); text-align:center; vertical-align:middle; direction: ltr;border:1px solid "
            "black;\">Feld &#21517;</div>"
            "<div style=\"position:absolute;top:0px;left:0px;z-index:2; width:48px;height:48px; text-align:right; "
            "direction: rtl;\"><b>zwei</b></div></div>after");
  EXPECT_EQ(CloseTagCount(ctx_), 0u);
}

// The element's font style joins the element's style; a region without an
// end record still closes its division.
TEST_F(LayersTest, ElementFontAndMissingEnd) {
  Bytes element = layoutText(1440, 0, 1440, 1440, 0);
  element[11] = 0, element[12] = 2, element[13] = 14;  // red, 14 points
  add(layoutRegion(0, 1440, 1440));
  add(element);
  add(textOf("rot"));
  // Both the element and the region are still open when the list ends, and both close, the inner
  // one first.
  EXPECT_EQ(generate(),
            "<div style=\"position:relative;top:0px;left:0px;z-index:1; width:96px;height:96px; \">"
            "<div style=\"position:absolute;top:0px;left:0px;z-index:2; width:96px;height:96px;  font-size: 14pt; "
            "color: rgb(255,0,0);  \">rot</div></div>");
}

TEST_F(LayersTest, HtmlAttributesInOrder) {
  // id, class, style, title, other, name as stored; written id, name, class, style, title, other.
  const std::string texts[] = {"i\"d", "c", "s", "t", "data-x=1 Caption=cap src=a.gif", "n"};
  size_t total = 0;
  for (const auto& t : texts) total += t.size();
  Bytes r = wordRecord(SIG_CD_HTML_ATTRIBUTES, static_cast<uint16_t>(26 + total));
  size_t at = 26;
  for (int i = 0; i < 6; ++i) {
    // The six length fields run from offset 4 to 14 in steps of two, in the same order as the
    // texts.
    put16(r, 4 + 2 * i, static_cast<uint16_t>(texts[i].size()));
    std::copy(texts[i].begin(), texts[i].end(), r.begin() + static_cast<long>(at));
    at += texts[i].size();
  }
  recnode_info* node = add(r);
  prepare("Generation=Fragment");
  ASSERT_EQ(WriteIdNameAttributes(node, ctx_, nullptr), 0);
  // The quote inside the id is escaped. Caption and src are dropped, and data-x keeps its bare
  // value.
  EXPECT_EQ(output(), " id=\"i&quot;d\" name=\"n\" class=\"c\" style=\"s\" title=\"t\" data-x=1");
  prepare("Generation=Fragment");
  // A text passed by the caller replaces the record's own other text, so data-x is gone. TarnoTH
  // is filtered out of it and onclick stays.
  ASSERT_EQ(WriteIdNameAttributes(node, ctx_, "TarnoTH=1 onclick=\"go()\""), 0);
  EXPECT_EQ(output(), " id=\"i&quot;d\" name=\"n\" class=\"c\" style=\"s\" title=\"t\" onclick=\"go()\"");
  prepare("Generation=Fragment AutoQuoteHTMLParams=Yes");
  ASSERT_EQ(WriteIdNameAttributes(node, ctx_, nullptr), 0);
  // With AutoQuoteHTMLParams, Caption and src are kept and quoted like the rest.
  EXPECT_EQ(output(), " id=\"i&quot;d\" name=\"n\" class=\"c\" style=\"s\" title=\"t\" data-x=\"1\" Caption=\"cap\" "
                      "src=\"a.gif\"");
  // Lengths beyond the record are cut at its end.
  put16(r, 14, 500);
  // The name starts at 26 + 36 = 62 in a record of 63 bytes, so a claimed length of 500 is cut to
  // the single byte "n".
  node = add(r);
  prepare("Generation=Fragment");
  ASSERT_EQ(WriteIdNameAttributes(node, ctx_, nullptr), 0);
  EXPECT_NE(output().find(" name=\"n\""), std::string::npos);
}
}  // namespace
