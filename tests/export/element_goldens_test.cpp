// Golden documents of sections, hide rules, rules, anchors, fields, layers
// and layout regions: stored items rendered through the generation entry
// point and the alteration engine as HTML 4.01 and XHTML, each judged by
// its validator. Sections are built by the section builder.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "alteration_bench.h"
#include "core/signatures.h"
#include "core/tracked_alloc.h"
#include "element_records.h"
#include "export/hide_rules.h"
#include "export/rules_anchors_fields.h"
#include "host/host_time.h"
#include "support/golden_files.h"
#include "support/validators.h"

namespace {
using namespace testsupport;
using namespace elementrecords;
using altertest::AlterationTest;

constexpr uint16_t kMakeSection = 2404;


class ElementGoldensTest : public AlterationTest {
 protected:
  // Locale, clock and time zone are fixed before the settings are initialised, so whatever these
  // take from them is the same on each machine and the golden files stay comparable.
  void SetUp() override {
    AlterationTest::SetUp();
    std::setlocale(LC_ALL, "C");
    host::setClock(170000000000LL);
    host::setTimeZone(60);
    session_->InitializeSettings();
  }
  // The clock and zone are shared by the whole process; tests that run later must get the system's
  // own again.
  void TearDown() override {
    host::useSystemClock();
    host::useSystemTimeZone();
    AlterationTest::TearDown();
  }

  // The records of a section around the records, as the builder stores them.
  std::vector<Bytes> section(const std::vector<Bytes>& inside, const std::string& title, const char* options) {
    // The inner records are first stored as an item of their own, since the builder works on an
    // opened item and wraps all of its content in the section.
    const uint32_t id = storeItem(inside);
    connect(id);
    QuelmRTChunk* c = chunk("Everything");
    // The options reach the builder through the session, not as an argument. They are cleared
    // after the call so that a later one, such as the rendering, does not pick them up.
    session_->WorkState->CallOptions = options;
    const std::string t = hostText(title);
    c->AlterRichText(kMakeSection, 0, 0, 0, 0, t.c_str(), nullptr, nullptr, nullptr);
    session_->WorkState->CallOptions = nullptr;
    EXPECT_EQ(c->lastStatus, 0);
    // Read back from the store and split again, so that several sections can be joined into one
    // item with append().
    return splitRecords(reloadBody(id));
  }

  // The item rendered in the format; Subject is set on the open note for
  // the hide formulas to read.
  std::string render(const std::vector<Bytes>& records, const char* format, const std::string& options) {
    connect(storeItem(records));
    // Needs the open note, so it follows connect(). With this value the formula of paragraph 6 in
    // HideRules is true and that of paragraph 7 is false.
    EXPECT_EQ(appendText(item_->Handle, "Subject", "Geheim"), NOERROR);
    QuelmRTChunk* c = chunk("Everything");
    // The returned text belongs to the caller: its length is taken from the session rather than
    // from a terminating NUL, and it is released through the same session.
    char* text = c->GenerateHTML(nullptr, format, options.c_str(), 0, nullptr, nullptr);
    EXPECT_EQ(c->lastStatus, 0) << format << " " << options;
    // A failed rendering becomes an empty text, which shows up as a golden mismatch instead of a
    // crash.
    if (!text) return "";
    std::string out(text, session_->TextLength);
    TrackedFree(session_.get(), text);
    return out;
  }

  // Renders in both markup kinds, compares with the golden files (written
  // anew with CORVANE_UPDATE_GOLDEN) and asks the validators.
  void golden(const std::string& name, const std::vector<Bytes>& records, const std::string& options) {
    // The variable's presence counts, not its value: even an empty setting rewrites the files.
    const bool update = std::getenv("CORVANE_UPDATE_GOLDEN") != nullptr;
    for (const char* kind : {"html", "xhtml"}) {
      SCOPED_TRACE(name + "." + kind);
      // The std::string is needed here and below, as comparing two char pointers would compare
      // addresses and not the words.
      const std::string out = render(records, kind == std::string("html") ? "HTML" : "XHTML", options);
      const std::string path = GoldenPath(name + "." + kind);
      // The temporary stream is closed at the end of this statement, so the comparison below reads
      // the complete new file. In an update run that comparison says little and the validators are
      // the real check.
      if (update) std::ofstream(path, std::ios::binary) << out;
      EXPECT_EQ(out, ReadFileBytes(path));
      if (kind == std::string("html"))
        EXPECT_EQ(Html401ValidatorMessages(out), "") << out;
      else
        EXPECT_EQ(XhtmlValidatorMessages(out), "") << out;
    }
  }

  static void append(std::vector<Bytes>& to, const std::vector<Bytes>& records) {
    to.insert(to.end(), records.begin(), records.end());
  }
};

// One item with two sections is rendered under four option sets, so differences between the golden
// files come from the options alone. The first title holds markup characters and an umlaut to show
// how titles are escaped; the second section is set to expand on reading.
TEST_F(ElementGoldensTest, SectionForms) {
  std::vector<Bytes> two = section({textOf("Inhalt – Grüße aus Köln €")}, "Kapitel <1> & Ü", nullptr);
  append(two, section({textOf("Zweiter Inhalt 東京")}, "Offen", "ExpandReading='Auto-Expand'"));
  golden("section_rule", two, "");
  golden("section_heading", two, "SectionIncludeTitle=yes");
  // The tag values are in single quotes because they hold a blank and double quotes themselves.
  golden("section_custom", two, "SectionOpenTag='<div class=\"sec\">' SectionCloseTag='</div>' SectionIncludeTitle=Yes");
  golden("section_css", two, "SectionsInCSS=Yes");

  // Five border styles in one item, all rendered by the same option. The PostReply title carries
  // three parts, name, date and subject, separated by "---".
  std::vector<Bytes> mail;
  append(mail, section({textOf("Schatten")}, "Box", "BorderStyle='Shadow'"));
  append(mail, section({textOf("Einfach")}, "Single ünïcödé", "BorderStyle='Single' TextFont='Bold'"));
  append(mail, section({textOf("Verlauf")}, "Gradient", "BorderStyle='Gradient'"));
  append(mail, section({textOf("Reiter")}, "Tab", "BorderStyle='TAB'"));
  append(mail, section({textOf("Zitat")}, "Anna Müller---14.12.2026---Re: Grüße", "BorderStyle='PostReply'"));
  golden("section_mail", mail, "iCorvaneSections=Yes");
}

// Each paragraph from 2 to 7 carries one hide condition, and paragraph 1 carries none as the
// control. A hide formula is tied to its paragraph by id, so pabHide must repeat the id of its
// pab. A new condition needs both a definition at the top and a reference before its text.
TEST_F(ElementGoldensTest, HideRules) {
  const std::vector<Bytes> records = {
      pab(1),
      pab(2, PAB_HIDE_READ),
      pab(3, PAB_HIDE_PREVIEW),
      pab(4, PAB_HIDE_NOTES),
      pab(5, 0, PAB2_HIDE_WEB),
      pab(6, PAB_HIDE_FORMULA),
      pabHide(6, "Subject = \"Geheim\""),
      pab(7, PAB_HIDE_FORMULA),
      pabHide(7, "Subject = \"Offen\""),
      pabReference(1), textOf("Immer – always"), paragraph(),
      pabReference(2), textOf("Beim Lesen verborgen"), paragraph(),
      pabReference(3), textOf("In der Vorschau verborgen"), paragraph(),
      pabReference(4), textOf("Für Notes verborgen"), paragraph(),
      pabReference(5), textOf("Im Web verborgen"), paragraph(),
      pabReference(6), textOf("Geheim: verborgen"), paragraph(),
      pabReference(7), textOf("Offen: gezeigt"), paragraph(),
      pabReference(1), textOf("Ende")};
  golden("hide_rules", records, "RespectHiddenFormulas=Yes");
  // The same records with web and preview modes on, to show how the flags tied to those modes
  // change the result.
  golden("hide_rules_web_preview", records, "RespectHiddenFormulas=Yes WebMode=Yes PreviewMode=Yes");
}

// The first rule has a plain width of 5760, the second is 50 percent wide and unshaded. Text
// between the HTMLBEGIN and HTMLEND records is raw markup, even across a paragraph end, while the
// tags in the last text stand outside and are ordinary characters to be escaped.
TEST_F(ElementGoldensTest, RulesAnchorsAndFields) {
  golden("rules_anchors_fields",
         {pab(1), pabReference(1), anchor("Anfang_Ü"), textOf("Über uns"), hrule(0, 5760, 40, 2), paragraph(),
          pab(2, 0, 0, 3), pabReference(2), hrule(HRULE_WIDTH_PERCENT | HRULE_NO_SHADE, 50, 30),
          colorOf(1, 0x20, 0x40, 0x60), paragraph(), pabReference(1), textOf("Betreff: "),
          field(FIELD_TYPE_TEXT, "Subject", "\"\""), textOf(" Empfänger: "), field(FIELD_TYPE_TEXT_LIST, "SendTo"),
          textOf(" Datum: "), field(0x400, "PostedDate"), paragraph(), pabReference(1),
          field(FIELD_TYPE_RICH_TEXT, "Body"), paragraph(), pabReference(1), wordRecord(SIG_CD_HTMLBEGIN, 8),
          textOf("<b class=\"x\">fett – ü</b>"), paragraph(), textOf("<i>kursiv</i>"), wordRecord(SIG_CD_HTMLEND, 8),
          textOf(" <b>nicht roh</b>")},
         "NewlineOnParagraph=Yes");
}

// The layer's describing records and its text lie between a begin and an end record of the same
// signature. In the layout region a text belongs to the layoutText record before it, so their
// order matters; the region is 5760 by 1440 twips, that is 4 by 1 inches. The Cyrillic, Japanese
// and Hebrew texts exercise characters outside Latin.
TEST_F(ElementGoldensTest, LayerAndLayoutRegion) {
  golden("layer",
         {pab(1), pabReference(1), textOf("Davor"), beginRecord(2, SIG_CD_LAYER), layer(), htmlAttributes("ebene1"),
          layerPosition(1, 2, 40, 80), layerBox(240, 60), layerBackground(0xff, 0xee, 0xcc), paragraph(), pab(2),
          pabReference(2), textOf("Ebene – слой – レイヤー"), endRecord(2, SIG_CD_LAYER), pabReference(1),
          textOf("Danach")},
         "");
  golden("layout_region",
         {pab(1), pabReference(1), textOf("Formular"), paragraph(), layoutRegion(1800, 5760, 1440),
          layoutText(2880, 720, 2880, 360, 0x20000000 | 0x80000000 | 0x1, true, 0xe0, 0xf0, 0xff),
          textOf("Name – 名前"), layoutText(1440, 0, 1440, 360, 0x40000000 | 0x02000000), textOf("זה"), layoutEnd(),
          pabReference(1), textOf("Ende")},
         "");
}
}  // namespace
