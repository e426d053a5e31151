// Every simple append action at the end of a whole item and of one
// paragraph: after commit and reload the chunk engine finds what was added,
// and the records are whole, even and their paragraph references resolve.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "alteration_bench.h"
#include "append_checks.h"
#include "core/signatures.h"
#include "core/status.h"
#include "core/alter_contract.h"
#include "record_fixtures.h"

namespace altertest {
namespace {

using namespace testsupport;
using walktest::sig;

class AppendActionsTest : public AlterationTest {
 protected:
  // Clears the length and the first byte before the call, so text left over from an earlier read
  // can't pass for the result. The string is built from TextLength and not up to the first zero
  // byte, because the new lines case looks for zero bytes inside the text.
  std::string allText() {
    session_->TextLength = 0;
    session_->TextBuffer[0] = '\0';
    chunk("Everything")->AlterRichText(ACT_GET_TEXT, 2332, 1, 0, 0, "|", nullptr, nullptr, nullptr);
    return std::string(session_->TextBuffer, session_->TextLength);
  }
};

// One call of AlterRichText. The numbers mean different things by action: for "text" number1 is
// the byte length, 6 for two characters of three bytes, while for "table" subCode is 3 columns and
// number1 is 2 rows.
struct AppendCase {
  const char* name;
  uint16_t action;
  uint16_t subCode;
  uint16_t number1;
  const char* text1;
};

TEST_F(AppendActionsTest, EveryAppendIsFoundAfterReload) {
  const std::string cjk = "\xE4\xB8\xAD\xE6\x96\x87";
  const AppendCase cases[] = {
      {"text", ACT_APPEND_TEXT, 0, 6, "\xE4\xB8\xAD\xE6\x96\x87"},
      {"new lines", ACT_APPEND_NEWLINES, 2, 0, nullptr},
      {"tabs", ACT_APPEND_TABS, 3, 0, nullptr},
      {"page break", ACT_APPEND_PAGE_BREAK, 0, 0, nullptr},
      {"paragraph", ACT_APPEND_PARAGRAPH, 0, 0, nullptr},
      {"anchor", ACT_APPEND_ANCHOR, 0, 4, "mark"},
      {"table", ACT_APPEND_TABLE, 3, 2, nullptr},
  };
  for (const char* definition : {"Everything", "Paragraph 2"}) {
    for (const AppendCase& k : cases) {
      SCOPED_TRACE(std::string(definition) + " " + k.name);
      // Each case starts from a newly stored item, so an addition made by one case can't satisfy
      // the search of the next.
      const std::vector<Bytes> before = ThreeParagraphs();
      uint32_t id = storeItem(before);
      connect(id);
      QuelmRTChunk* c = chunk(definition);
      c->AlterRichText(k.action, k.subCode, k.number1, 0, 0, k.text1, nullptr, nullptr, nullptr);
      // The status is read from the chunk because the result of the call itself is not used.
      ASSERT_EQ(c->lastStatus, NOERROR);
      const Bytes stored = reloadBody(id);
      const std::vector<Bytes> records = splitRecords(stored);
      ExpectGrownItem(stored, records, before.size());
      // Connects again after the reload, so the text and the chunks below are looked up in the
      // stored item and not in the one that was edited.
      connect(id);
      const std::string text = allText();
      EXPECT_NE(text.find("one|two"), std::string::npos);
      switch (k.action) {
        case ACT_APPEND_TEXT:
          EXPECT_NE(text.find(cjk), std::string::npos);
          break;
        case ACT_APPEND_NEWLINES:
          // The count has to be given: a "\0\0" literal would convert to an empty string, which
          // find reports at position 0 in any text.
          EXPECT_NE(text.find(std::string(2, '\0')), std::string::npos);
          break;
        case ACT_APPEND_TABS:
          EXPECT_NE(text.find("\t\t\t"), std::string::npos);
          break;
        case ACT_APPEND_PAGE_BREAK:
          // A paragraph of the break's own, found by the engine.
          EXPECT_TRUE(chunk("Paragraph 4")->Exists());
          // Bytes 4 and 5 of a paragraph definition hold its number. ThreeParagraphs stores only
          // definition 1, so another number shows that the break brought its own definition.
          EXPECT_NE(std::find_if(records.begin(), records.end(),
                                 [](const Bytes& r) {
                                   return sig(r) == SIG_CD_PABDEFINITION && get16(r.data() + 4) != 1;
                                 }),
                    records.end());
          break;
        case ACT_APPEND_PARAGRAPH:
          // The item starts with three paragraphs, so a fourth without a fifth means that exactly
          // one was added.
          EXPECT_TRUE(chunk("Paragraph 4")->Exists());
          EXPECT_FALSE(chunk("Paragraph 5")->Exists());
          break;
        case ACT_APPEND_ANCHOR: {
          char name[16] = {};
          chunk("Everything")->GetPropertyText("AnchorText", name, sizeof name);
          EXPECT_STREQ(name, "mark");
          break;
        }
        case ACT_APPEND_TABLE:
          // Follows the case's 2 rows and 3 columns. The two checks after the loops look one past
          // each limit, so a table that is too large fails as well.
          for (int r = 1; r <= 2; ++r)
            for (int col = 1; col <= 3; ++col) {
              const std::string cell = "Table 1; Row " + std::to_string(r) + "; Column " + std::to_string(col);
              EXPECT_TRUE(chunk(cell.c_str())->Exists()) << cell;
            }
          EXPECT_FALSE(chunk("Table 1; Row 3")->Exists());
          EXPECT_FALSE(chunk("Table 1; Row 1; Column 4")->Exists());
          break;
        default:
          break;
      }
      // Behind "Paragraph 2" the third paragraph still follows the addition.
      if (std::string(definition) == "Paragraph 2") { EXPECT_EQ(text.substr(text.size() - 5), "three"); }
    }
  }
}

}  // namespace
}  // namespace altertest
