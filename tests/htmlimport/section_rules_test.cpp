// Collapsed sections, quoted replies and pass-through HTML: what the
// section entry points recognise in a parsed tree, where the section's
// records and its content land, and pass-through spans through the walk.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/record_writer.h"
#include "core/signatures.h"
#include "core/alter_contract.h"
#include "engine/engine_api.h"
#include "htmlimport/element_rules.h"
#include "htmlimport/node_lookups.h"
#include "htmlimport/tree_conversion.h"
#include "import_fixture.h"
#include "support/record_dump.h"

namespace importtest {
namespace {

class SectionRulesTest : public ImportTest {
 protected:
  void SetUp() override {
    ImportTest::SetUp();
    DefaultPabTemplate(&ctx_->currentPab);
  }
  htmlimport_info* parse(const std::string& html) {
    htmlimport_info* im = context();
    EXPECT_EQ(ParseHTMLText(html.c_str(), 0, "", im), NOERROR);
    SetImportCapture(&ctx_->writer, im);
    return im;
  }
  // The nth element of a name in document order.
  static htmlnode_info* element(htmlimport_info* im, const char* name, int nth = 0) {
    htmlnode_info* found = nullptr;
    int seen = 0;
    for (int i = 0; i <= nth; ++i) {
      found = FindElement(im->ParseRoot, name, nullptr, found, &seen);
      seen = 0;
      if (!found) break;
    }
    return found;
  }
  static void text(htmlimport_info* im, const std::string& t) {
    ASSERT_EQ(AppendTextRecord(t.data(), static_cast<uint32_t>(t.size()), nullptr, im), NOERROR);
  }
  // The pending records by kind: texts as "'text'", the section's title
  // as "title(...)", hotspot and bracket records by name.
  static std::string shape(const htmlimport_info* im) {
    std::string out;
    for (pendrec_info* n = FirstPendingRecord(im); n; n = n->next()) {
      const Bytes r(n->data(), n->data() + n->length);
      const uint16_t sig = n->signature;
      if (sig == SIG_CD_TEXT && get16(r.data() + 2) > 8)
        out += "'" + std::string(r.begin() + 8, r.begin() + get16(r.data() + 2)) + "' ";
      else if (sig == SIG_CD_SECTION_BAR)
        out += "title(" + std::string(std::string(r.begin() + 14, r.end()).c_str()) + ") ";
      else if (sig == SIG_CD_HOTSPOTBEGIN)
        out += "hotspot ";
      else if (sig == SIG_CD_HOTSPOTEND2)
        out += "hotspotend ";
      else if (sig == SIG_CD_SECTION_STYLE_EXT)
        out += "style ";
      else if (sig == SIG_CD_HTMLBEGIN)
        out += "htmlbegin ";
      else if (sig == SIG_CD_HTMLEND)
        out += "htmlend ";
    }
    return out;
  }
};

const char* kThreadSection =
    "<div id='sctn1p'><table width='100%'><tr valign='middle'><td width='16'>"
    "<img src='cid:_a_collapse' border='0' width='16' height='16' alt='Inactive - section collapsed'><br></td>"
    "<td width='22%'>Анна&nbsp;Smith</td><td><span>Re: 会議</span></td><td><span>2024-01-02</span></td></tr></table>"
    "<p>body</p></div>";

TEST_F(SectionRulesTest, RecognisesExportedSections) {
  htmlimport_info* im = parse(kThreadSection);
  char sender[64] = "x", subject[100] = "x", date[64] = "x";
  ASSERT_TRUE(IsCollapsedSection(im, element(im, "div"), sender, subject, date));
  EXPECT_EQ(sender, HostText("Анна Smith"));
  EXPECT_EQ(subject, HostText("Re: 会議"));
  EXPECT_STREQ(date, "2024-01-02");
  // The title table is part of the section; a table elsewhere is not.
  EXPECT_TRUE(IsCollapsedSection(im, element(im, "table"), nullptr, nullptr, nullptr));
  EXPECT_FALSE(IsCollapsedSection(im, element(im, "p"), nullptr, nullptr, nullptr));

  // Cells without text give the fallbacks; the image found by its alt text.
  im = parse("<div><table><tr><td><img alt='Inactive - section collapsed'></td><td></td><td></td><td></td></tr>"
             "</table>x</div>");
  ASSERT_TRUE(IsCollapsedSection(im, element(im, "div"), sender, subject, date));
  EXPECT_STREQ(sender, "Unknown");
  EXPECT_STREQ(subject, "No subject");
  EXPECT_STREQ(date, "");

  // No title table: the first text is the subject; the title div is the
  // section's own and is left out.
  im = parse("<div><div><img src='CID:_a_collapse'>Notes € title</div><p>body</p></div>");
  ASSERT_TRUE(IsCollapsedSection(im, element(im, "div"), sender, subject, date));
  EXPECT_STREQ(sender, "");
  EXPECT_EQ(subject, HostText("Notes € title"));
  EXPECT_STREQ(date, "");
  EXPECT_TRUE(IsSectionBody(im, element(im, "div", 1)));
  EXPECT_FALSE(IsSectionBody(im, element(im, "div")));

  // Without the collapse image nothing is a section.
  im = parse("<div><table><tr><td><img src='cid:other'></td><td>a</td></tr></table></div>");
  EXPECT_FALSE(IsCollapsedSection(im, element(im, "div"), sender, subject, date));
  EXPECT_FALSE(IsCollapsedSection(im, element(im, "table"), nullptr, nullptr, nullptr));
}

// The section's records go down at the div's start; the div's content lands
// inside the section, before its end; what follows the div goes behind it.
TEST_F(SectionRulesTest, SectionDivHoldsItsContent) {
  htmlimport_info* im = parse(kThreadSection);
  htmlnode_info* div = element(im, "div");
  text(im, "before");
  EXPECT_TRUE(StartSectionDiv(ctx_.get(), im, div));  // a sender: no paragraph of its own
  text(im, "inside");
  EndSectionDiv(ctx_.get(), im, div);
  text(im, "after");
  EXPECT_EQ(im->WalkStatus, NOERROR);
  EXPECT_EQ(shape(im), "'before' hotspot title(" + HostText("Анна Smith---2024-01-02---Re: 会議") +
                          ") style 'inside' hotspotend 'after' ")
      << testsupport::DumpRecords(pendingRecords(im));

  // A title alone gives a single-bordered section (no reply style), and the
  // block rules go on with the div.
  im = parse("<div><div><img src='cid:_a_collapse'>Plain title</div>text</div>");
  EXPECT_FALSE(StartSectionDiv(ctx_.get(), im, element(im, "div")));
  text(im, "inside");
  EXPECT_EQ(shape(im), "hotspot title(Plain title) 'inside' hotspotend ");
}

// A quoted reply becomes a section titled from its attribution line; the
// quote's content is inside it and what follows the quote is imported
// behind the section, not dropped.
TEST_F(SectionRulesTest, QuotedReplyKeepsWhatFollows) {
  htmlimport_info* im =
      parse("<div class='GMAIL_QUOTE'>On Mon, Jan 1, 2024 at 10:00 AM Ann Smith , <a href='mailto:ann@example.com'>"
            "ann@example.com</a> wrote:<br><blockquote class='gmail_quote'>quoted</blockquote>signature</div>");
  htmlnode_info* blockquote = element(im, "blockquote");
  ASSERT_TRUE(IsQuotedReplyBlockquote(blockquote));
  EXPECT_FALSE(StartSectionDiv(ctx_.get(), im, element(im, "div")));
  text(im, "quoted");
  EndQuotedReply(ctx_.get(), im, blockquote);
  text(im, "signature");
  EndSectionDiv(ctx_.get(), im, element(im, "div"));
  text(im, "later");
  EXPECT_EQ(shape(im),
            "hotspot title(ann@example.com---Mon, Jan 1, 2024 at 10:00 AM Ann Smith---On Mon, Jan 1, 2024 at 10:00 "
            "AM Ann Smith, wrote:) style 'quoted' hotspotend 'signature' 'later' ");

  // A short line, another class or a missing link: no section.
  for (const char* html : {"<div class='gmail_quote'>On Mon, <a href='x'>a@b</a></div>",
                           "<div class='quote'>On Mon, Jan 1, 2024 at 10:00 AM Ann Smith <a href='x'>a@b</a></div>",
                           "<div class='gmail_quote'>On Mon, Jan 1, 2024 at 10:00 AM Ann Smith wrote:</div>"}) {
    im = parse(html);
    EXPECT_FALSE(StartSectionDiv(ctx_.get(), im, element(im, "div")));
    EXPECT_EQ(shape(im), "") << html;
  }
  EXPECT_FALSE(IsQuotedReplyBlockquote(element(parse("<blockquote class='other'>x</blockquote>"), "blockquote")));
}

// Through the walk: nested pass-through spans give one HTMLBEGIN and one
// HTMLEND around the outermost; the class is matched exactly.
TEST_F(SectionRulesTest, PassthruSpansThroughTheWalk) {
  htmlimport_info* im = parse(
      "<p>a<span class=\"NotesPassthruHTML\">x<span class=\"NotesPassthruHTML\">y</span>z</span>b"
      "<span class=\"notespassthruhtml\">c</span><span class>d</span></p>");
  ConvertHTMLTree("", ctx_.get(), im);
  std::string kinds;
  for (const Bytes& r : written()) {
    const uint16_t sig = r[1] == 0xFF ? get16(r.data()) : r[0];
    if (sig == SIG_CD_HTMLBEGIN || sig == SIG_CD_HTMLEND) {
      EXPECT_EQ(r, (Bytes{r[0], 0xFF, 8, 0, 0, 0, 0, 0}));
      kinds += sig == SIG_CD_HTMLBEGIN ? "[" : "]";
    } else if (sig == SIG_CD_TEXT) {
      kinds.append(r.begin() + 8, r.begin() + get16(r.data() + 2));
    }
  }
  EXPECT_EQ(kinds, "a[xyz]bcd");
  EXPECT_EQ(im->InPassthruSpan, 0);
}

}  // namespace
}  // namespace importtest
