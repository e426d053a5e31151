// The paragraph parse of the import against the parser itself: a string
// parsed again from the same state (taken from the memo) leaves the same
// parse areas and the same scratch slot as a parse of its own, whatever the
// slot held before.
#include "htmlimport/paragraph_ops.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/rt_item.h"
#include "core/alter_contract.h"
#include "import_fixture.h"

namespace importtest {
namespace {

struct Areas {
  _CDPABDEFEXT defs[2];
  parachange_info changes;
  uint32_t include[2];
  uint32_t exclude[2];
  parashift_info shifts;
  paramask_info masks[2];
  std::string slot;
};

class ParagraphOpsTest : public ImportTest {
 protected:
  Areas areas() const {
    Areas a;
    std::memcpy(a.defs, ctx_->paragraphChange, sizeof a.defs);
    a.changes = ctx_->paragraphChanges;
    std::memcpy(a.include, ctx_->paragraphInclude, sizeof a.include);
    std::memcpy(a.exclude, ctx_->paragraphExclude, sizeof a.exclude);
    a.shifts = ctx_->paragraphShifts;
    std::memcpy(a.masks, ctx_->paragraphChangeMask, sizeof a.masks);
    a.slot.assign(session_->ValueSlot2, kValueSlotSize);
    return a;
  }
  static void expectSame(const Areas& a, const Areas& b, const std::string& where) {
    EXPECT_EQ(std::memcmp(a.defs, b.defs, sizeof a.defs), 0) << where;
    EXPECT_EQ(std::memcmp(&a.changes, &b.changes, sizeof a.changes), 0) << where;
    EXPECT_EQ(std::memcmp(a.include, b.include, sizeof a.include), 0) << where;
    EXPECT_EQ(std::memcmp(a.exclude, b.exclude, sizeof a.exclude), 0) << where;
    EXPECT_EQ(std::memcmp(&a.shifts, &b.shifts, sizeof a.shifts), 0) << where;
    EXPECT_EQ(std::memcmp(a.masks, b.masks, sizeof a.masks), 0) << where;
    EXPECT_EQ(a.slot, b.slot) << where;
  }
  // The parser's own answer from the same start: the areas as they are,
  // the string parsed directly.
  Areas direct(const char* string, bool preset) {
    htmlimport_info* im = context();
    for (_CDPABDEFEXT& parsed : ctx_->paragraphChange) {
      parsed.pab.flags = 0;
      parsed.pab.flags2 = 0;
    }
    if (preset) ctx_->paragraphChanges = parachange_info{static_cast<uint16_t>(im->TableLevel > 0 ? 134 : 0), 0, 0, 0, 4, 0};
    std::memset(ctx_->paragraphChangeMask, 0, sizeof ctx_->paragraphChangeMask);
    item_->ParseParagraphString(string, "", ctx_->paragraphChange, &ctx_->paragraphChanges, ctx_->paragraphInclude,
                                ctx_->paragraphExclude, &ctx_->paragraphShifts, ctx_->paragraphChangeMask);
    return areas();
  }
};

TEST_F(ParagraphOpsTest, RepeatedParseLeavesWhatTheParserLeaves) {
  std::string longString = "Justify='Right' Tabs='";
  for (int i = 1; i <= 60; ++i) longString += std::string("L").append(std::to_string(i)) + ".25;";
  longString += "'";
  const char* const strings[] = {
      "LEFTMARGIN='1.25' RIGHTMARGINPERCENT='100%' Justify='Center' SpaceBelow='1.5'",
      "ShiftLeftOffset='-0.25' ShiftRightOffset='0.25'",
      "FirstLeftMarginOffset='0.5' LeftMarginOffset='0.75' KeepTogether='Yes'",
      "",
      // Longer than the memo keeps, with a slot value longer than it keeps.
      longString.c_str(),
  };
  htmlimport_info* im = context();
  // Each string three times over, the slot scribbled on in between, so the
  // later rounds come from the memo.
  for (int round = 0; round < 3; ++round) {
    for (const char* string : strings) {
      for (bool preset : {true, false}) {
        const std::string where = std::string(string) + (preset ? " preset" : "") + " round " + std::to_string(round);
        std::memset(session_->ValueSlot2, 'a' + round, kValueSlotSize);
        const Areas start = areas();
        const Areas want = direct(string, preset);
        // Back to the start, then through the import.
        std::memcpy(ctx_->paragraphChange, start.defs, sizeof start.defs);
        ctx_->paragraphChanges = start.changes;
        std::memcpy(ctx_->paragraphInclude, start.include, sizeof start.include);
        std::memcpy(ctx_->paragraphExclude, start.exclude, sizeof start.exclude);
        std::memcpy(session_->ValueSlot2, start.slot.data(), kValueSlotSize);
        EXPECT_TRUE(ParseImportParagraph(ctx_.get(), im, string, preset)) << where;
        expectSame(want, areas(), where);
      }
    }
  }
}

}  // namespace
}  // namespace importtest
