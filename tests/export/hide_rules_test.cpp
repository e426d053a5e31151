// Hide rules: paragraphs and tables left out by their definitions' hide
// flags and hide formulas.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/signatures.h"
#include "core/export_contract.h"
#include "core/upward_hooks.h"
#include "export/hide_rules.h"
#include "element_records.h"
#include "generator_fixture.h"
#include "host/host_formula.h"

namespace {
using namespace testsupport;
using namespace elementrecords;

class HideRulesTest : public GeneratorTest {
 protected:
  // The list rendered with the paragraph tables filled as the walk fills them.
  std::string generate(const std::string& options, STATUS expected = 0) {
    prepare(options);
    InstallGeneratorHooks();
    CurrentGeneratorHooks().prepare(ctx_, list_.head, 0, 0, 0);
    EXPECT_EQ(PrXMLStr(ctx_, 0, 0, GEN_MODE_LAST_RANGE), expected) << options;
    return output();
  }
  // An empty record list and no context.
  void clear() {
    FreeGenerationContext(ctx_);
    ctx_ = nullptr;
    FreeRecordListContents(&session_, &list_);
  }
  void para(uint16_t id, const std::string& t) {
    add(pabReference(id));
    add(textOf(t));
    add(paragraph());
  }
  // The paragraph texts an output shows, in order, by the words "p<id>".
  static std::string shown(const std::string& out) {
    std::string words;
    for (size_t at = out.find(">p"); at != std::string::npos; at = out.find(">p", at + 1)) {
      const size_t end = out.find('<', at);
      words += out.substr(at + 1, end - at - 1) + " ";
    }
    return words;
  }
};

// One paragraph per rule, each between two plain ones: which show under
// which options; also when the rules' definitions come past the 255 the
// paragraph-definition table holds (a long item), found by their ids.
TEST_F(HideRulesTest, FlagsAndFormulasByMode) {
  for (const uint16_t before : {0, 300}) {
    SCOPED_TRACE(before);
    clear();
    for (uint16_t i = 0; i < before; ++i) add(pab(static_cast<uint16_t>(100 + i)));
    add(pab(1));
    add(pab(2, PAB_HIDE_READ));
    add(pab(3, PAB_HIDE_PREVIEW));
    add(pab(4, PAB_HIDE_NOTES));
    add(pab(5, 0, PAB2_HIDE_WEB));
    add(pab(6, PAB_HIDE_FORMULA));
    add(pabHide(6, "1"));
    add(pab(7, PAB_HIDE_FORMULA));
    add(pabHide(7, "0"));
    add(pab(8, PAB_HIDE_FORMULA));
    add(pabHide(8, "1:0"));  // a number list: its first number decides
    add(pab(9, PAB_HIDE_FORMULA));
    add(pabHide(9, "\"text\""));
    add(pab(10, PAB_HIDE_FORMULA));  // no hide record for it
    add(pab(11, PAB_HIDE_FORMULA));
    add(pabHide(11, "@Nonesuch(1)"));  // cannot be evaluated
    for (uint16_t id = 1; id <= 11; ++id) para(id, std::string("p").append(std::to_string(id)));
    struct Case {
      const char* options;
      const char* shown;
    } cases[] = {
        {"Generation=Fragment", "p1 p2 p3 p4 p5 p6 p7 p8 p9 p10 p11 "},
        {"Generation=Fragment RespectHiddenFormulas=Yes", "p1 p3 p5 p7 p9 p10 p11 "},
        {"Generation=Fragment RespectHiddenFormulas=Yes PreviewMode=Yes", "p1 p2 p5 p7 p9 p10 p11 "},
        {"Generation=Fragment RespectHiddenFormulas=Yes WebMode=yes", "p1 p3 p4 p7 p9 p10 p11 "},
        {"Generation=Fragment RespectHiddenFormulas=Yes PreviewMode=Yes WebMode=Yes", "p1 p2 p4 p7 p9 p10 p11 "},
        // The modes count only with the hide rules.
        {"Generation=Fragment PreviewMode=Yes WebMode=Yes", "p1 p2 p3 p4 p5 p6 p7 p8 p9 p10 p11 "},
    };
    for (const Case& c : cases) {
      const std::string out = generate(c.options);
      EXPECT_EQ(shown(out), c.shown) << c.options << "\n" << out;
    }
  }
}

// A hidden paragraph's text, colours and breaks go; the next paragraph renders normally.
TEST_F(HideRulesTest, AHiddenParagraphTakesItsTextAlong) {
  add(pab(1));
  add(pab(2, 0, PAB2_HIDE_WEB));
  add(pabReference(2));
  add(textOf("secret "));
  add(beginRecord(0, SIG_CD_TEXT));
  add(textOf("bold", ATTR_BOLD));
  add(colorOf(1, 255, 0, 0));
  add(endRecord(0, SIG_CD_TEXT));
  add(textEffect());
  add(paragraph());
  add(textOf("more secret"));
  add(pabReference(1));
  add(textOf("shown"));
  EXPECT_EQ(generate("Generation=Fragment RespectHiddenFormulas=Yes WebMode=Yes"), "<div>shown</div>");
  EXPECT_NE(generate("Generation=Fragment RespectHiddenFormulas=Yes").find("secret"), std::string::npos);
}

// The nearest hide record of the paragraph's stored id counts.
TEST_F(HideRulesTest, TheNearestHideRecordOfTheIdDecides) {
  add(pab(1, PAB_HIDE_FORMULA));
  add(pabHide(1, "1"));
  add(pabHide(2, "0"));
  para(1, "p-a");
  add(pabHide(1, "0"));
  para(1, "p-b");
  EXPECT_EQ(shown(generate("Generation=Fragment RespectHiddenFormulas=Yes")), "p-b ");
}

// A formula that cannot be started shows its paragraph and ends the walk
// with its status after it.
TEST_F(HideRulesTest, AFormulaThatCannotStartEndsTheWalk) {
  add(pab(1, PAB_HIDE_FORMULA));
  add(pabHide(1, "@If(1;"));
  para(1, "p1");
  add(pab(2));
  para(2, "p2");
  const std::string out = generate("Generation=Fragment RespectHiddenFormulas=Yes", ERR_HOST_FORMULA_SYNTAX);
  EXPECT_EQ(out.find("p2"), std::string::npos) << out;
}

TEST_F(HideRulesTest, TableHiddenWhenEveryParagraphIs) {
  add(pab(1));
  add(pab(2, PAB_HIDE_READ));
  recnode_info* hidden = add(tableBegin());
  add(tableCell(0, 0));
  para(2, "a");
  add(tableBegin(0, true));  // nested
  add(tableCell(0, 0, 0, 1440, true));
  para(2, "b");
  add(tableEnd(true));
  add(tableEnd());
  recnode_info* after = add(textOf("after"));
  recnode_info* shownTable = add(tableBegin());
  add(tableCell(0, 0));
  para(2, "c");
  para(1, "d");
  add(tableEnd());
  recnode_info* empty = add(tableBegin());
  add(tableCell(0, 0));
  recnode_info* emptyEnd = add(tableEnd());

  generate("Generation=Fragment");
  recnode_info* node = hidden;
  EXPECT_EQ(IsTableHidden(ctx_, &node), 0);  // without the hide rules
  EXPECT_EQ(node, hidden);

  generate("Generation=Fragment RespectHiddenFormulas=Yes");
  node = hidden;
  EXPECT_EQ(IsTableHidden(ctx_, &node), 1);
  EXPECT_EQ(node, after);
  node = shownTable;
  EXPECT_EQ(IsTableHidden(ctx_, &node), 0);
  EXPECT_EQ(node, shownTable);
  EXPECT_EQ(ctx_->pabTable[ctx_->pabIndex]->data[4], 1);  // the shown paragraph's definition
  node = empty;
  EXPECT_EQ(IsTableHidden(ctx_, &node), 1);
  EXPECT_EQ(node, emptyEnd->next);
  node = nullptr;
  EXPECT_EQ(IsTableHidden(ctx_, &node), 0);
}

// Past the 255 definitions the paragraph-definition table holds, a table's
// paragraphs are read by the definitions in force for their ids: a table of
// hidden paragraphs goes, one with a shown paragraph stays.
TEST_F(HideRulesTest, TablesPastTheDefinitionTableFollowTheirParagraphs) {
  for (uint16_t i = 0; i < 300; ++i) add(pab(static_cast<uint16_t>(100 + i)));
  add(pab(1));
  add(pab(2, PAB_HIDE_READ));
  para(1, "p-before");
  add(tableBegin());
  add(tableCell(0, 0));
  para(2, "p-hidden");
  add(tableEnd());
  para(1, "p-between");
  add(tableBegin());
  add(tableCell(0, 0));
  para(2, "p-gone");
  para(1, "p-kept");
  add(tableEnd());
  EXPECT_EQ(shown(generate("Generation=Fragment RespectHiddenFormulas=Yes")), "p-before p-between p-kept ");
  EXPECT_EQ(shown(generate("Generation=Fragment")), "p-before p-hidden p-between p-gone p-kept ");
}

// In a table, a formula that cannot be started counts as shown; its status is not kept.
TEST_F(HideRulesTest, TableWithAFailingFormulaIsShown) {
  add(pab(1, PAB_HIDE_FORMULA));
  add(pabHide(1, "@If(1;"));
  recnode_info* table = add(tableBegin());
  add(tableCell(0, 0));
  para(1, "a");
  add(tableEnd());
  prepare("Generation=Fragment RespectHiddenFormulas=Yes");
  InstallGeneratorHooks();
  CurrentGeneratorHooks().prepare(ctx_, list_.head, 0, 0, 0);
  recnode_info* node = table;
  EXPECT_EQ(IsTableHidden(ctx_, &node), 0);
  EXPECT_EQ(node, table);
  EXPECT_EQ(ctx_->outputStatus, 0);
}
}  // namespace
