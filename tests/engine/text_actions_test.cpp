// Existence queries and the texts held in records, over stored items: reads
// leave the item byte for byte, writes are read back from the stored item.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "alteration_bench.h"
#include "core/signatures.h"
#include "core/status.h"
#include "core/alter_contract.h"
#include "record_fixtures.h"

namespace altertest {
namespace {

using namespace testsupport;

using walktest::sig;
using walktest::signatures;

// A record of a fixed part (its bytes 4 on set to a pattern) and a tail.
Bytes withTail(uint16_t signature, uint32_t fixed, const std::string& tail) {
  // The record length is rounded up to even, so an odd tail gets one pad byte: an anchor named
  // "top" has 10 + 3 = 13 bytes and becomes a record of 14. The header length then includes the
  // pad, and only a separate length field, where the record has one, tells the true size of the
  // tail.
  const uint32_t n = fixed + static_cast<uint32_t>(tail.size());
  Bytes b = wordRecord(signature, static_cast<uint16_t>(n + (n & 1)));
  put16(b, 2, static_cast<uint16_t>(n + (n & 1)));
  // Each fixed byte from 4 on gets a value of its own, 0xA4 at offset 4, 0xA5 at offset 5 and so
  // on. A write that clears or shifts part of the fixed area therefore shows up in a later
  // comparison.
  for (uint32_t i = 4; i < fixed; ++i) b[i] = static_cast<uint8_t>(0xA0 + i);
  std::copy(tail.begin(), tail.end(), b.begin() + fixed);
  return b;
}

// A hotspot begin of a type and flags whose data is the given bytes.
Bytes hotspotWithData(uint16_t type, uint32_t flags, const std::string& data) {
  // The fixed part is 12 bytes, and the four writes below replace all of its pattern: type at 4,
  // the flags as low word at 6 and high word at 8, the data length at 10. That length is the
  // unpadded one; "formula" gives 7 in a record of 12 + 7 = 19, made 20.
  Bytes b = withTail(SIG_CD_HOTSPOTBEGIN2, 12, data);
  put16(b, 4, type);
  put16(b, 6, static_cast<uint16_t>(flags));
  put16(b, 8, static_cast<uint16_t>(flags >> 16));
  put16(b, 10, static_cast<uint16_t>(data.size()));
  return b;
}

Bytes anchor(const std::string& name) {
  // Only the name's length at offset 4 is written over the pattern. Bytes 6 to 9 stay 0xA6 to
  // 0xA9, so that a test can see whether a new name leaves them alone.
  Bytes b = withTail(SIG_CD_ANCHOR, 10, name);
  put16(b, 4, static_cast<uint16_t>(name.size()));
  return b;
}

// Both strings are UTF-8 with three bytes to a character, 6 bytes here and 3 in the next one, so a
// length counted in characters instead of bytes would fail the comparisons.
const std::string kCjk = "\xE4\xB8\xAD\xE6\x96\x87";  // 中文
const std::string kEuro = "\xE2\x82\xAC";              // €

// The tests share one pattern: store the records as an item, connect to it, take a chunk, act
// through it, then compare the item as reloaded. Texts come back either in the caller's buffer or
// in the session's text slot.
class TextActionsTest : public AlterationTest {
 protected:
  // Built from the stored length and not up to the first NUL, so stray NULs at the end of an
  // answer make a comparison fail instead of being hidden.
  std::string textSlot() const { return std::string(session_->TextBuffer, session_->TextLength); }
  // Runs a reading action on Everything and checks that the stored item did not change.
  QuelmRTChunk* query(uint32_t id, const std::vector<Bytes>& records, uint16_t action, uint16_t number1 = 0,
                      const char* text1 = nullptr) {
    QuelmRTChunk* c = chunk("Everything");
    // The action code is passed a second time as the sub code. The answer stays in the session,
    // where the caller picks it up with textSlot() after this returns.
    c->AlterRichText(action, action, number1, 0, 0, text1, nullptr, nullptr, nullptr);
    EXPECT_EQ(c->lastStatus, NOERROR);
    // The records passed in must be the ones stored under the id, since the reloaded body is
    // compared with them in full.
    EXPECT_EQ(reloadBody(id), storedBytes(records));
    return c;
  }
};

TEST_F(TextActionsTest, TextOfTheFirstRunOrOfAllRunsJoined) {
  // The empty run and the paragraph between the texts are there to be passed over: neither may add
  // text or a separator of its own to the joined answer.
  const std::vector<Bytes> records = {pabDefinition(1), pabReference(1), textRecord("one"),
                                      textRecord(""),   textRecord(kEuro), paragraph(),
                                      textRecord(kCjk)};
  uint32_t id = storeItem(records);
  connect(id);
  char text[64] = {};
  EXPECT_GT(chunk("Everything")->GetPropertyText("Text", text, sizeof text), 0);
  EXPECT_STREQ(text, "one");
  EXPECT_EQ(reloadBody(id), storedBytes(records));

  // Number 1 set to 1 asks for all runs and text 1 is the separator. The length is cleared first
  // so that nothing already in the slot can count towards the joined text.
  session_->TextLength = 0;
  query(id, records, ACT_GET_TEXT, 1, ", ");
  EXPECT_EQ(textSlot(), "one, " + kEuro + ", " + kCjk);  // no separator before the first run
  // The terminator stands behind the text and is not part of the length, here 3 + 2 + 3 + 2 + 6 =
  // 16 bytes.
  EXPECT_EQ(session_->TextBuffer[session_->TextLength], '\0');
}

TEST_F(TextActionsTest, JoinedTextStopsAtTheSlotLimit) {
  // The runs add up to 90001 bytes, well over the slot's limit, and the limit falls inside the
  // third one.
  const std::vector<Bytes> records = {textRecord(std::string(30000, 'a')), textRecord(std::string(30000, 'b')),
                                      textRecord(std::string(30000, 'c')), textRecord("d")};
  uint32_t id = storeItem(records);
  connect(id);
  session_->TextLength = 0;
  query(id, records, ACT_GET_TEXT, 1, nullptr);
  // Reaching the limit is no error, as query() still expects NOERROR. The a's and b's fill 60000
  // bytes, so 65340 - 60000 = 5340 c's fit; the rest of that run and the "d" are dropped. The
  // assertion has to stop the test here because substr needs a text of that length.
  ASSERT_EQ(session_->TextLength, 65340u);
  EXPECT_EQ(textSlot().substr(60000, 5340), std::string(5340, 'c'));
  EXPECT_EQ(session_->TextBuffer[65340], '\0');
}

TEST_F(TextActionsTest, SetTextPutsTheWholeTextInTheFirstRun) {
  // Empty runs stand before and after the two filled ones to show which run counts as the first:
  // the first one that holds text, not the first text record.
  const std::vector<Bytes> records = {pabDefinition(1), pabReference(1), textRecord(""),   textRecord("old"),
                                      paragraph(),      pabReference(1), textRecord("two"), textRecord("")};
  uint32_t id = storeItem(records);
  connect(id);
  const std::string value = "new " + kEuro + kCjk;
  EXPECT_EQ(chunk("Everything")->SetPropertyText("Text", value.c_str(), 0), 1);
  const std::vector<Bytes> out = splitRecords(reloadBody(id));
  // "old" takes the whole new value and "two" is removed as a record, while both empty runs, the
  // paragraph and its reference stay where they were.
  EXPECT_EQ(out, (std::vector<Bytes>{pabDefinition(1), pabReference(1), textRecord(""), textRecord(value),
                                      paragraph(), pabReference(1), textRecord("")}));
  char text[64] = {};
  chunk("Everything")->GetPropertyText("Text", text, sizeof text);
  EXPECT_EQ(std::string(text), value);
}

TEST_F(TextActionsTest, SetTextInAColourIsBracketed) {
  const std::vector<Bytes> records = {textRecord("a"), textRecord("b")};
  uint32_t id = storeItem(records);
  connect(id);
  QuelmRTChunk* c = chunk("Everything");
  // Number 1 is the byte length of text 1, so it is 1 for "x" here and 2 for "yz" further down; it
  // has to change together with the text.
  c->AlterRichText(ACT_SET_TEXT, 2332, 1, 0, 0, "x", "RGB12,34,56", nullptr, nullptr);
  EXPECT_EQ(c->lastStatus, NOERROR);
  std::vector<Bytes> out = splitRecords(reloadBody(id));
  ASSERT_EQ(signatures(out), (std::vector<uint16_t>{SIG_CD_BEGIN, SIG_CD_TEXT, SIG_CD_COLOR, SIG_CD_END}));
  // The text begins at offset 8 and ends at the length in the header. With 8 + 1 = 9 bytes the
  // length is odd, and reading up to it keeps a pad byte out of the comparison.
  EXPECT_EQ(std::string(out[1].begin() + 8, out[1].begin() + get16(out[1].data() + 2)), "x");
  EXPECT_EQ(out[2][4], 12);
  EXPECT_EQ(out[2][6], 56);

  // A font spec without a colour: no bracket, the font takes it.
  id = storeItem(records);
  connect(id);
  c = chunk("Everything");
  c->AlterRichText(ACT_SET_TEXT, 2332, 2, 0, 0, "yz", "+BOLD", nullptr, nullptr);
  out = splitRecords(reloadBody(id));
  ASSERT_EQ(signatures(out), (std::vector<uint16_t>{SIG_CD_TEXT}));
  // Byte 5 of the text record holds the font attributes, where 1 is bold. The single record also
  // shows that the second run is gone in this case too.
  EXPECT_EQ(out[0][5], 1);
  EXPECT_EQ(std::string(out[0].begin() + 8, out[0].end()), "yz");
}

// An empty run inside a text bracket leaves a paragraph pending: the new
// text comes after a paragraph and its reference.
TEST_F(TextActionsTest, SetTextAfterAPendingParagraph) {
  const std::vector<Bytes> records = {pabDefinition(1), pabReference(1), beginRecord(0, SIG_CD_TEXT), textRecord(""),
                                      endRecord(0, SIG_CD_TEXT)};
  uint32_t id = storeItem(records);
  connect(id);
  EXPECT_EQ(chunk("Everything")->SetPropertyText("Text", "neu", 0), 1);
  const std::vector<Bytes> out = splitRecords(reloadBody(id));
  // The empty run stays in place, and the paragraph, the reference and the new text all go in
  // before the bracket's end, so the bracket still encloses the text.
  ASSERT_EQ(signatures(out),
            (std::vector<uint16_t>{SIG_CD_PABDEFINITION, SIG_CD_PABREFERENCE, SIG_CD_BEGIN, SIG_CD_TEXT,
                                   SIG_CD_PARAGRAPH, SIG_CD_PABREFERENCE, SIG_CD_TEXT, SIG_CD_END}));
  EXPECT_EQ(std::string(out[6].begin() + 8, out[6].begin() + 11), "neu");
  char text[16] = {};
  chunk("Everything")->GetPropertyText("Text", text, sizeof text);
  EXPECT_STREQ(text, "neu");
}

TEST_F(TextActionsTest, SectionTitleKeepsTheBarAndChangesOnlyTheText) {
  // The bar has 14 fixed bytes and a title of 9, which makes 23 and is padded to 24. The new title
  // is shorter, so the record has to shrink and the header length has to follow.
  const Bytes bar = withTail(SIG_CD_SECTION_BAR, 14, "Old title");
  const std::vector<Bytes> records = {textRecord("a"), bar, textRecord("b")};
  uint32_t id = storeItem(records);
  connect(id);
  char title[64] = {};
  chunk("Everything")->GetPropertyText("SectionTitle", title, sizeof title);
  EXPECT_STREQ(title, "Old title");
  EXPECT_EQ(reloadBody(id), storedBytes(records));

  EXPECT_EQ(chunk("Everything")->SetPropertyText("SectionTitle", "abcd", 0), 1);
  const std::vector<Bytes> out = splitRecords(reloadBody(id));
  ASSERT_EQ(out.size(), 3u);
  ASSERT_EQ(out[1].size(), 20u);  // 4 + 15, made even
  EXPECT_EQ(get16(out[1].data() + 2), 20);
  // The comparison starts at offset 4 because the length in the header is meant to differ; the ten
  // bytes up to the title must be the old ones.
  EXPECT_TRUE(std::equal(bar.begin() + 4, bar.begin() + 14, out[1].begin() + 4));  // flags, font, colour
  EXPECT_EQ(std::string(out[1].begin() + 14, out[1].end()), std::string("abcd\0\0", 6));
  chunk("Everything")->GetPropertyText("SectionTitle", title, sizeof title);
  EXPECT_STREQ(title, "abcd");
}

TEST_F(TextActionsTest, ButtonTextKeepsTheButtonAndChangesOnlyTheText) {
  const Bytes button = withTail(SIG_CD_BUTTON, 16, "Press");
  const std::vector<Bytes> records = {textRecord("a"), button, textRecord("b")};
  uint32_t id = storeItem(records);
  connect(id);
  char text[64] = {};
  chunk("Everything")->GetPropertyText("ButtonText", text, sizeof text);
  EXPECT_STREQ(text, "Press");
  EXPECT_EQ(reloadBody(id), storedBytes(records));

  EXPECT_EQ(chunk("Everything")->SetPropertyText("ButtonText", "Go on", 0), 1);
  const std::vector<Bytes> out = splitRecords(reloadBody(id));
  ASSERT_EQ(out.size(), 3u);
  // Unlike the fixture, whose header says 22, the written record keeps the odd length 16 + 5 = 21.
  // The next record still starts on an even offset, which the check of the last text below
  // confirms.
  EXPECT_EQ(get16(out[1].data() + 2), 21);  // the text's length; the record is padded to 22
  EXPECT_TRUE(std::equal(button.begin() + 4, button.begin() + 16, out[1].begin() + 4));  // width, flags
  EXPECT_EQ(std::string(out[1].begin() + 16, out[1].begin() + 21), "Go on");
  EXPECT_EQ(out[2], textRecord("b"));
}

TEST_F(TextActionsTest, AnchorNameReadAndReplaced) {
  const std::vector<Bytes> records = {textRecord("a"), anchor("top"), anchor("second"), textRecord("z")};
  uint32_t id = storeItem(records);
  connect(id);
  char text[64] = {};
  chunk("Everything")->GetPropertyText("AnchorText", text, sizeof text);
  EXPECT_STREQ(text, "top");  // the first anchor answers
  EXPECT_EQ(reloadBody(id), storedBytes(records));

  // Three letters of two bytes each: the length field must say 6 and the record must have 10 + 6 =
  // 16 bytes, where counting letters would give 3 and 13.
  const std::string name = "\xD0\x9C\xD0\xB8\xD1\x80";  // Мир
  EXPECT_EQ(chunk("Everything")->SetPropertyText("AnchorText", name.c_str(), 0), 1);
  const std::vector<Bytes> out = splitRecords(reloadBody(id));
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(get16(out[1].data() + 4), name.size());
  EXPECT_EQ(out[1].size(), 16u);
  EXPECT_EQ(std::string(out[1].begin() + 10, out[1].end()), name);
  EXPECT_TRUE(std::equal(records[1].begin() + 6, records[1].begin() + 10, out[1].begin() + 6));
  EXPECT_EQ(out[2], records[2]);  // only the first
}

TEST_F(TextActionsTest, PopupTextAndFormulaOfHotspots) {
  // The formula hotspot (type 3) comes before the pop-up (type 1), so the pop-up query has to
  // choose by type and cannot simply take the first hotspot.
  const std::vector<Bytes> records = {textRecord("a"), hotspotWithData(3, 0, "formula"), textRecord("b"),
                                      hotspotEnd(), hotspotWithData(1, 0, std::string("pop\0", 4)),
                                      textRecord("c"), hotspotEnd(), textRecord("z")};
  uint32_t id = storeItem(records);
  connect(id);
  query(id, records, 5);
  EXPECT_EQ(textSlot(), "pop");  // trailing NULs dropped
  query(id, records, 20);
  EXPECT_EQ(textSlot(), "formula");

  // A new pop-up text of another size: a new record with the old fixed part.
  QuelmRTChunk* c = chunk("Everything");
  // The data grows from 4 bytes to 5, which takes the record from 16 to 18 bytes, and the length
  // at offset 10 must become 5.
  c->AlterRichText(6, 0, 5, 0, 0, "hello", nullptr, nullptr, nullptr);
  EXPECT_EQ(c->lastStatus, NOERROR);
  std::vector<Bytes> out = splitRecords(reloadBody(id));
  ASSERT_EQ(out.size(), records.size());
  EXPECT_EQ(out[1], records[1]);
  EXPECT_EQ(out[4], hotspotWithData(1, 0, "hello"));

  // The compiled formula comes from the text buffer.
  std::memcpy(session_->TextBuffer, "@X", 2);
  session_->TextLength = 2;
  c = chunk("Everything");
  c->AlterRichText(21, 2301, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(c->lastStatus, NOERROR);
  out = splitRecords(reloadBody(id));
  EXPECT_EQ(out[1], hotspotWithData(3, 0, "@X"));
  // The item was not stored again in between, so the pop-up text set earlier must survive the
  // change to the other hotspot.
  EXPECT_EQ(out[4], hotspotWithData(1, 0, "hello"));
}

// The action formula property compiles through the host and reads back as
// text after reload; a formula that does not compile changes nothing.
TEST_F(TextActionsTest, ActionFormulaPropertyCompilesAndReadsBack) {
  const std::vector<Bytes> records = {textRecord("a"), hotspotWithData(3, 0, "\"old\""), textRecord("b"),
                                      hotspotEnd()};
  uint32_t id = storeItem(records);
  connect(id);
  // The two string constants hold a two-byte and a three-byte character, so the text has to
  // survive both compiling and being turned back into text.
  const std::string formula = "\"Zo\xC3\xAB \" + \"\xE2\x82\xAC\"";
  EXPECT_EQ(chunk("Everything")->SetPropertyText("ActionFormula", formula.c_str(), 0), 1);
  // Reloading and connecting again makes the read below work from the stored item and not from
  // what the previous chunk left in memory.
  reloadBody(id);
  connect(id);
  char text[128] = {};
  chunk("Everything")->GetPropertyText("ActionFormula", text, sizeof text);
  EXPECT_EQ(std::string(text), formula);

  // This snapshot already contains the new formula. The failed set must return 0 and leave exactly
  // these bytes.
  const Bytes before = reloadBody(id);
  connect(id);
  EXPECT_EQ(chunk("Everything")->SetPropertyText("ActionFormula", "\"unclosed", 0), 0);
  EXPECT_EQ(reloadBody(id), before);
}

TEST_F(TextActionsTest, HotspotBorderAndEventData) {
  Bytes script = withTail(SIG_CD_SCRIPT_EVENT, 18, "Sub Click");
  put16(script, 4, SIG_CD_REC_FF66);
  put16(script, 6, 9);
  // The tail has six bytes but the length at offset 6 is set to 5, so the expected answer "blob!"
  // proves that the field decides and not the size of the record.
  Bytes part = withTail(SIG_CD_SCRIPT_PART, 18, "blob!!");
  put16(part, 4, SIG_CD_EVENT);
  put16(part, 6, 5);
  // This part comes first among the records but carries another signature at offset 4, so the
  // query for action 63 must pass over it and go on to the next part.
  Bytes otherPart = withTail(SIG_CD_SCRIPT_PART, 18, "zz");
  put16(otherPart, 4, SIG_CD_REC_FF66);
  put16(otherPart, 6, 2);
  const std::vector<Bytes> records = {textRecord("a"), hotspotWithData(3, 0x8, "f"), script, otherPart, part,
                                      hotspotEnd(), textRecord("b")};
  uint32_t id = storeItem(records);
  connect(id);
  EXPECT_EQ(chunk("Everything")->GetPropertyNumber("HotspotBorder"), 0);
  query(id, records, 61);
  EXPECT_EQ(textSlot(), "Sub Click");
  query(id, records, 63);
  EXPECT_EQ(textSlot(), "blob!");

  // Flag 0x8 means no border: the hotspot above has it and answers 0, this one has only 0x2 and
  // answers 1.
  const std::vector<Bytes> bordered = {hotspotWithData(4, 0x2, "x"), textRecord("f"), hotspotEnd()};
  id = storeItem(bordered);
  connect(id);
  EXPECT_EQ(chunk("Everything")->GetPropertyNumber("HotspotBorder"), 1);
  EXPECT_EQ(reloadBody(id), storedBytes(bordered));

  // The switch: 0 takes the border away, anything else gives it back; the
  // other flags stay.
  chunk("Everything")->AlterRichText(ACT_SET_HOTSPOT_BORDER, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  std::vector<Bytes> out = splitRecords(reloadBody(id));
  // Taking the border away adds 0x8 to the flags, 0x2 | 0x8 = 0xA. Giving it back clears that bit
  // alone, which restores the stored bytes exactly.
  EXPECT_EQ(out[0], hotspotWithData(4, 0xA, "x"));
  EXPECT_EQ(out[1], bordered[1]);
  chunk("Everything")->AlterRichText(ACT_SET_HOTSPOT_BORDER, 0, 1, 0, 0, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(reloadBody(id), storedBytes(bordered));
}

TEST_F(TextActionsTest, FontOfTheFirstRun) {
  // The arguments after the text include attribute 1 for bold, colour 2 for red and size 12,
  // matching the three answers below. The plain run behind it must not affect them.
  const Bytes red12Bold = textRecord("a", 1, 0x01, 2, 12);
  std::vector<Bytes> records = {paragraph(), red12Bold, textRecord("b")};
  uint32_t id = storeItem(records);
  connect(id);
  char text[64] = {};
  chunk("Everything")->GetPropertyText("TextAttributes", text, sizeof text);
  EXPECT_STREQ(text, "Bold");
  chunk("Everything")->GetPropertyText("FontColor", text, sizeof text);
  EXPECT_STREQ(text, "Red");
  EXPECT_EQ(chunk("Everything")->GetPropertyNumber("PointSize"), 12);
  EXPECT_EQ(reloadBody(id), storedBytes(records));

  // A run in an RGB colour answers with its colour record.
  const Bytes color = {static_cast<uint8_t>(SIG_CD_COLOR), 8, 1, 0, 255, 0, 1, 0};
  // The red run after the bracket is a decoy: an answer of "Red" would mean that the colour record
  // was ignored or a later run was taken.
  records = {beginRecord(0, SIG_CD_TEXT), textRecord("c"), color, endRecord(0, SIG_CD_TEXT), red12Bold};
  id = storeItem(records);
  connect(id);
  chunk("Everything")->GetPropertyText("FontColor", text, sizeof text);
  EXPECT_STREQ(text, "RGB255,0,1");
  EXPECT_EQ(reloadBody(id), storedBytes(records));
}

TEST_F(TextActionsTest, ContainsSomethingAndContainsText) {
  struct Case {
    const char* name;
    std::vector<Bytes> records;
    double something;
    double text;
  };
  // The two properties differ on the table, which counts as something though its cell has no text.
  // Paragraph records, text brackets and empty runs count for neither, and an empty run in front
  // must not end the search for text.
  const Case cases[] = {
      {"structure only",
       {pabDefinition(1), pabReference(1), paragraph(), beginRecord(0, SIG_CD_TEXT), textRecord(""),
        endRecord(0, SIG_CD_TEXT)},
       0,
       0},
      {"text", {paragraph(), textRecord(""), textRecord(kCjk), textRecord("more")}, 1, 1},
      {"a table without text", {tableBegin(), tableCell(0, 0), textRecord(""), tableEnd()}, 1, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    uint32_t id = storeItem(k.records);
    connect(id);
    EXPECT_EQ(chunk("Everything")->GetPropertyNumber("ContainsSomething"), k.something);
    EXPECT_EQ(chunk("Everything")->GetPropertyNumber("ContainsText"), k.text);
    EXPECT_EQ(reloadBody(id), storedBytes(k.records));
  }
}

}  // namespace
}  // namespace altertest
