// The actions that build links and hotspots, over stored items: the item is
// saved, reloaded and read back through chunks.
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

// Ids are handed over as hex text: 16 digits make the 8 bytes of a replica id, 32 digits the 16
// bytes of a view or note id. The refusal test breaks the length and the digits in turn.
const char* kReplica = "0123456789ABCDEF";
const char* kView = "000102030405060708090A0B0C0D0E0F";
const char* kNote = "101112131415161718191A1B1C1D1E1F";

// Judges an action by the records read back from the stored item, not by the chunk that ran it.
// setSlots fills in the parts of a link before the action, targetRecords cuts out afterwards what
// a chunk definition covers.
class LinkActionsTest : public AlterationTest {
 protected:
  // The engine counts slots from 1, the list here from 0. The list is taken by value, so padding
  // it to six entries leaves the caller's list alone; a null entry is skipped and its slot is not
  // written.
  void setSlots(QuelmRTChunk* c, uint16_t kind, std::vector<const char*> slots) {
    slots.resize(6, nullptr);
    for (uint16_t i = 0; i < 6; ++i)
      if (slots[i]) c->SetEventRetString(i + 1, slots[i], static_cast<uint16_t>(std::strlen(slots[i])));
    // The field carries the kind of link, not the number of filled slots: the URL test passes 4
    // with a single text.
    c->slotCount = kind;
  }
  // The records of the chunk's first target in the stored item, by its record range.
  std::vector<Bytes> targetRecords(uint32_t noteId, const char* definition) {
    // Connecting again makes the chunk resolve against the item as it is stored now. An empty
    // result means that the chunk is missing or its range does not fit the item.
    connect(noteId);
    QuelmRTChunk* c = chunk(definition);
    if (!c->Exists()) return {};
    const auto first = static_cast<size_t>(c->GetPropertyNumber("FirstRecord"));
    const auto last = static_cast<size_t>(c->GetPropertyNumber("LastRecord"));
    auto all = splitRecords(reloadBody(noteId));
    // The range counts from 1 and includes both ends: records 2 to 11 become the ten entries at
    // indexes 1 to 10. A range outside the item must be turned away before the iterator arithmetic
    // below.
    if (first < 1 || last < first || last > all.size()) return {};
    return std::vector<Bytes>(all.begin() + static_cast<long>(first) - 1, all.begin() + static_cast<long>(last));
  }
};

TEST_F(LinkActionsTest, AppendedUrlLinkIsFoundAsHyperlink) {
  uint32_t id = storeItem({textRecord("See ")});
  connect(id);
  QuelmRTChunk* c = chunk("Everything");
  // A link of kind 4 takes its address from the first slot; the visible text "Site" goes to the
  // action as an argument.
  setSlots(c, 4, {"https://example.org/a?b=1"});
  c->AlterRichText(ACT_APPEND_LINK, 4, 0, 0, 0, "Site", nullptr, nullptr, nullptr);
  ASSERT_EQ(c->lastStatus, NOERROR);
  auto out = splitRecords(reloadBody(id));
  // The item's link font is blue: its colour brackets the text. The
  // item ends in an empty text record, as every rewritten item does.
  EXPECT_EQ(signatures(out), (std::vector<uint16_t>{SIG_CD_TEXT, SIG_CD_BEGIN, SIG_CD_HOTSPOTBEGIN3, SIG_CD_RESOURCE,
                                                     SIG_CD_HOTSPOTBEGIN2, SIG_CD_BEGIN, SIG_CD_TEXT, SIG_CD_COLOR,
                                                     SIG_CD_END, SIG_CD_HOTSPOTEND2, SIG_CD_END, SIG_CD_TEXT}));
  // The link's address as stored: in the resource record and the hotspot.
  EXPECT_EQ(std::string(out[3].begin() + 26, out[3].begin() + 26 + 25), "https://example.org/a?b=1");
  // The hotspot's type stands at offset 4 and its data starts at offset 12, closed by a null,
  // which is why the address can be read as a C string.
  EXPECT_EQ(get16(out[4].data() + 4), 11);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(out[4].data() + 12)), "https://example.org/a?b=1");
  EXPECT_EQ(std::string(out[6].begin() + 8, out[6].end()), "Site");
  EXPECT_EQ(out[6][5], 0x04);  // underlined

  // Reloaded, the chunk engine finds one link and its properties.
  connect(id);
  QuelmRTChunk* link = chunk("Hyperlink 1");
  ASSERT_EQ(link->Exists(), 1);
  EXPECT_EQ(chunk("Hyperlink 2")->Exists(), 0);
  // The same link answers to two definitions at once, as the first hyperlink and as the first URL
  // link.
  EXPECT_EQ(chunk("URLLink 1")->Exists(), 1);
  EXPECT_EQ(link->GetPropertyNumber("RecordType"), SIG_CD_BEGIN);  // the BEGIN of the hotspot starts it
  // Counted from 1, record 2 is the outer BEGIN at out[1] and record 11 the END at out[10]. "See "
  // in front and the empty text behind stay outside the link.
  EXPECT_EQ(link->GetPropertyNumber("FirstRecord"), 2);
  EXPECT_EQ(link->GetPropertyNumber("LastRecord"), 11);
  auto records = targetRecords(id, "Hyperlink 1");
  ASSERT_FALSE(records.empty());
  bool sawText = false;
  for (const Bytes& r : records)
    if (sig(r) == SIG_CD_TEXT && std::string(r.begin() + 8, r.end()) == "Site") sawText = true;
  EXPECT_TRUE(sawText);
}

TEST_F(LinkActionsTest, AppendedNoteLinkIsFoundAsHyperlinkAndDoclink) {
  uint32_t id = storeItem({textRecord("Go to ")});
  connect(id);
  QuelmRTChunk* c = chunk("Everything");
  // Kind 3 takes replica, view and note id, then the link's title, the fifth part and the anchor.
  // "*NONE*" leaves the fifth part empty in the stored record.
  setSlots(c, 3, {kReplica, kView, kNote, "Open it", "*NONE*", "part2"});
  c->AlterRichText(ACT_APPEND_LINK, 8, 0, 0, 0, "Document", nullptr, nullptr, nullptr);
  ASSERT_EQ(c->lastStatus, NOERROR);
  auto out = splitRecords(reloadBody(id));
  EXPECT_EQ(signatures(out),
            (std::vector<uint16_t>{SIG_CD_TEXT, SIG_CD_BEGIN, SIG_CD_HOTSPOTBEGIN3, SIG_CD_RESOURCE,
                                   SIG_CD_HOTSPOTBEGIN2, SIG_CD_BEGIN, SIG_CD_LINKEXPORT, SIG_CD_END, SIG_CD_TEXT,
                                   SIG_CD_HOTSPOTEND2, SIG_CD_END, SIG_CD_TEXT}));
  const Bytes& exportRecord = out[6];
  // The fixed part is 44 bytes. "Open it" and its null fill 44 to 51, the empty second text is the
  // null at 52, and "part2" with its null fills 53 to 58: 59 bytes, the sum written here.
  EXPECT_EQ(get16(exportRecord.data() + 2), 46 + 7 + 0 + 5 + 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(exportRecord.data() + 44)), "Open it");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(exportRecord.data() + 53)), "part2");

  connect(id);
  EXPECT_EQ(chunk("Hyperlink 1")->Exists(), 1);
  EXPECT_EQ(chunk("Doclink 1")->Exists(), 1);
  EXPECT_EQ(chunk("URLLink 1")->Exists(), 0);
  auto records = targetRecords(id, "Doclink 1");
  // The whole record is compared, so the chunk must cover the very link that was stored and not
  // just one of the same signature.
  EXPECT_NE(std::find(records.begin(), records.end(), out[6]), records.end());
}

TEST_F(LinkActionsTest, RefusedLinksLeaveTheItemAsItWas) {
  struct Refusal {
    uint16_t kind;
    std::vector<const char*> slots;
    STATUS status;
  };
  // In order: a character that is no hex digit, too few digits, a kind that is refused with a good
  // replica id, and a bad digit in the second id after a good first one.
  const std::vector<Refusal> cases = {
      {3, {"0123456789ABCDEX"}, STS_GENERIC_FAILURE},
      {3, {"0123"}, STS_GENERIC_FAILURE},
      {2, {kReplica}, STS_BAD_ARGUMENT},
      {3, {kReplica, "G00102030405060708090A0B0C0D0E0F"}, STS_GENERIC_FAILURE},
  };
  for (const Refusal& r : cases) {
    uint32_t id = storeItem({textRecord("keep")});
    // The expected bytes come from the same records without an action, so any trace of a
    // half-built link in the reloaded item shows up as a difference.
    const Bytes before = storedBytes({textRecord("keep")});
    connect(id);
    QuelmRTChunk* c = chunk("Everything");
    setSlots(c, r.kind, r.slots);
    // The capture has to exist before the action runs, as the refusal must show exactly one
    // message.
    EchoCapture echo;
    c->AlterRichText(ACT_APPEND_LINK, 4, 0, 0, 0, "Text", nullptr, nullptr, nullptr);
    EXPECT_EQ(c->lastStatus, r.status) << r.slots[0];
    EXPECT_EQ(echo.messages().size(), 1u) << r.slots[0];
    EXPECT_EQ(reloadBody(id), before) << r.slots[0];
  }
}

TEST_F(LinkActionsTest, LinkAroundATarget) {
  uint32_t id = storeItem({textRecord("before"), paragraph(), textRecord("word"), paragraph(), textRecord("after")});
  connect(id);
  QuelmRTChunk* c = chunk("Paragraph 2");
  ASSERT_EQ(c->Exists(), 1);
  // With four slots given, the link has a title and is expected to open a hotspot; the bare link
  // further down passes one slot and kind 1.
  setSlots(c, 3, {kReplica, kView, kNote, "Around"});
  c->AlterRichText(2387, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  ASSERT_EQ(c->lastStatus, NOERROR);
  auto out = splitRecords(reloadBody(id));
  // The hotspot and the link open in front of the paragraph's records and close behind them.
  std::vector<uint16_t> sigs = signatures(out);
  // Gives the index of the first record with the signature, or the number of records when there is
  // none. A missing begin therefore fails the "less than" checks.
  auto at = [&](uint16_t s) { return std::find(sigs.begin(), sigs.end(), s) - sigs.begin(); };
  const auto word = std::find_if(out.begin(), out.end(), [](const Bytes& r) {
                      return sig(r) == SIG_CD_TEXT && std::string(r.begin() + 8, r.end()) == "word";
                    }) - out.begin();
  EXPECT_LT(at(SIG_CD_HOTSPOTBEGIN2), word);
  EXPECT_LT(at(SIG_CD_LINKEXPORT), word);
  EXPECT_GT(at(SIG_CD_HOTSPOTEND2), word);
  // The "greater than" check above would also pass with no end record at all, since the index is
  // then the record count. Counting the ends closes that gap.
  EXPECT_EQ(std::count(sigs.begin(), sigs.end(), SIG_CD_HOTSPOTEND2), 1);
  connect(id);
  EXPECT_EQ(chunk("Hyperlink 1")->Exists(), 1);

  // A bare link in front of a target opens no hotspot, so none is closed.
  id = storeItem({textRecord("before"), paragraph(), textRecord("word")});
  connect(id);
  // The chunk is taken again, because c still stands for the paragraph of the first item.
  c = chunk("Paragraph 2");
  setSlots(c, 1, {kReplica});
  c->AlterRichText(2388, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  ASSERT_EQ(c->lastStatus, NOERROR);
  sigs = signatures(splitRecords(reloadBody(id)));
  EXPECT_EQ(std::count(sigs.begin(), sigs.end(), SIG_CD_LINKEXPORT), 1);
  EXPECT_EQ(std::count(sigs.begin(), sigs.end(), SIG_CD_HOTSPOTEND2), 0);
  EXPECT_EQ(std::count(sigs.begin(), sigs.end(), SIG_CD_HOTSPOTBEGIN2), 0);
}

// Appends one hotspot for each row to an item of its own and looks it up by the definition of its
// kind. Type and flags decide the kind together: type 1 is a popup with 0x10 and a computed text
// with 0x40010.
TEST_F(LinkActionsTest, AppendedHotspotsAreFoundByTheirKind) {
  struct HotspotCase {
    uint16_t type;
    uint32_t flags;
    const char* definition;
  };
  const std::vector<HotspotCase> cases = {
      {2, 0x10, "ActionHotspot 1"},
      {3, 0x100, "Button 1"},
      {1, 0x10, "Popup 1"},
      {1, 0x40010, "ComputedText 1"},
      {14, 0, "Subform 1"},
  };
  for (const HotspotCase& h : cases) {
    uint32_t id = storeItem({textRecord("x")});
    connect(id);
    QuelmRTChunk* c = chunk("Everything");
    // Type and flags travel through the session's work state, not through the arguments, so they
    // must be set before the call.
    session_->WorkState->HotspotType = h.type;
    session_->WorkState->HotspotFlags = h.flags;
    // Copies three letters and two nulls. The length of 4 counts the letters and the first null.
    std::memcpy(session_->TextBuffer + 12, "Sub\0\0", 5);
    session_->TextLength = 4;
    c->AlterRichText(ACT_APPEND_HOTSPOT, 0, 0, 4, 5, nullptr, "Press", nullptr, nullptr);
    ASSERT_EQ(c->lastStatus, NOERROR) << h.definition;
    reloadBody(id);  // saves the note
    connect(id);
    EXPECT_EQ(chunk(h.definition)->Exists(), 1) << h.definition;
  }

  // An action without code is refused, and the item keeps its records.
  uint32_t id = storeItem({textRecord("x")});
  connect(id);
  QuelmRTChunk* c = chunk("Everything");
  session_->WorkState->HotspotType = 2;
  session_->WorkState->HotspotFlags = 0;
  // The loop passed 4 where this call passes 0, so the action hotspot has no code. The refusal
  // leaves its text in the message buffer as well as a status.
  c->AlterRichText(ACT_APPEND_HOTSPOT, 0, 0, 0, 5, nullptr, "Press", nullptr, nullptr);
  EXPECT_EQ(c->lastStatus, STS_BAD_ARGUMENT);
  EXPECT_STREQ(session_->MessageBuffer, "TARNO: Hotspot without code. Operation failed!");
  EXPECT_EQ(reloadBody(id), storedBytes({textRecord("x")}));
}

}  // namespace
}  // namespace altertest
