// Horizontal rules, named anchors and form fields as the dispatch writes them.
#include <gtest/gtest.h>

#include <string>

#include "core/signatures.h"
#include "core/export_contract.h"
#include "core/upward_hooks.h"
#include "export/rules_anchors_fields.h"
#include "element_records.h"
#include "generator_fixture.h"

namespace {
using namespace testsupport;
using namespace elementrecords;

// The tests build list_ by hand from element records and compare the markup that a generation pass
// makes of them.
class RulesAnchorsFieldsTest : public GeneratorTest {
 protected:
  // Runs the hooks' prepare step on the list head, then PrXMLStr over the same records. The status
  // check is an EXPECT, so a failing pass still returns its output and names its options.
  std::string generate(const std::string& options = "Generation=Fragment", uint16_t kind = GEN_KIND_XHTML) {
    prepare(options, kind);
    InstallGeneratorHooks();
    CurrentGeneratorHooks().prepare(ctx_, list_.head, 0, 0, 0);
    EXPECT_EQ(PrXMLStr(ctx_, 0, 0, GEN_MODE_LAST_RANGE), 0) << options;
    return output();
  }
  // Clearing the header after the contents are freed leaves list_ empty, so the next add() does
  // not link onto freed records.
  void reset() {
    FreeRecordListContents(&session_, &list_);
    list_ = reclist_info{};
  }
};

// Sizes are divided by 15 and the remainder dropped: width 5760 gives 384, height 40 gives 2,
// height 1440 gives 96. A rule's colour record comes after it in the list.
TEST_F(RulesAnchorsFieldsTest, RuleSizesAlignmentShadeAndColour) {
  // Before any paragraph: no alignment; the colour from the index.
  add(hrule(0, 5760, 40, 2));
  add(pab(1, 0, 0, 3));
  add(pabReference(1));
  // With HRULE_WIDTH_PERCENT the 50 is written as 50% and not divided; the height still is.
  add(hrule(HRULE_WIDTH_PERCENT | HRULE_NO_SHADE, 50, 1440));
  add(colorOf(1, 10, 20, 30));
  add(pab(2, 0, 0, 2));
  add(pabReference(2));
  add(hrule(0, 1440, 15));
  add(textEffect());
  add(colorOf(1, 1, 2, 3));  // one record further
  add(pab(3, 0, 0, 1));
  add(pabReference(3));
  // The record that follows is passed over as a colour source, so index 4 decides and gives
  // rgb(0,0,255).
  add(hrule(0, 0, 0, 4));
  add(colorOf(0, 9, 9, 9));  // not an RGB colour
  std::string out = generate();
  EXPECT_NE(out.find("<hr width=\"384\" size=\"2\" style=\"color: rgb(255,0,0);\" />"), std::string::npos) << out;
  EXPECT_NE(out.find("<hr width=\"50%\" size=\"96\" align='center' noshade=\"noshade\" style=\"color: "
                     "rgb(10,20,30);\" />"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("<hr width=\"96\" size=\"1\" style=\"color: rgb(1,2,3);\" />"), std::string::npos) << out;
  EXPECT_NE(out.find("<hr width=\"0\" size=\"0\" align='right' style=\"color: rgb(0,0,255);\" />"), std::string::npos)
      << out;
  // The same list in HTML: noshade loses its value and the tag ends without a slash.
  out = generate("Generation=Fragment", GEN_KIND_HTML);
  EXPECT_NE(out.find("align='center' noshade style=\"color: rgb(10,20,30);\">"), std::string::npos) << out;
}

TEST_F(RulesAnchorsFieldsTest, AnchorNamesAreEscaped) {
  add(anchor("Kapitel \"Ü\" & <mehr>"));
  // The explicit length keeps the zero byte inside the name; the output drops it and goes on with
  // the b.
  add(anchor(std::string("a\0b", 3)));
  add(anchor(""));
  EXPECT_EQ(generate(), "<a name=\"Kapitel &quot;&#220;&quot; &amp; &lt;mehr&gt;\"></a><a name=\"ab\"></a><a name=\"\"></a>");
  // A name length beyond the record stops at its end.
  reset();
  Bytes cut = anchor("xyz");
  put16(cut, 4, 200);
  add(cut);
  EXPECT_EQ(generate(), "<a name=\"xyz\"></a>");
}

TEST_F(RulesAnchorsFieldsTest, FieldsByDataType) {
  add(field(FIELD_TYPE_TEXT, "Subject", "@Subject", "@Trim(Subject)", "@Success"));
  // A text list becomes an input element like a plain text field, with its name escaped for the
  // attribute.
  add(field(FIELD_TYPE_TEXT_LIST, "Ämter\"<"));
  add(field(FIELD_TYPE_RICH_TEXT, "Body"));
  add(field(0x400, "When"));  // a time field: nothing
  EXPECT_EQ(generate(),
            "<input name=\"Subject\" value=\"\" /><input name=\"&#196;mter&quot;&lt;\" value=\"\" />"
            "<textarea name=\"Body\" rows=\"7\" cols=\"50\"></textarea>");
  EXPECT_EQ(generate("Generation=Fragment", GEN_KIND_HTML).find("<input name=\"Subject\" value=\"\"><input"), 0u);
  // A name the record does not hold writes nothing; the walk goes on.
  reset();
  Bytes broken = field(FIELD_TYPE_TEXT, "Name");
  put16(broken, 30, 300);
  add(broken);
  add(textOf("after"));
  EXPECT_EQ(generate(), "after");
}
}  // namespace
