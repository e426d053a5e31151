// The link properties over stored items: texts and ids of note links, the
// address of a URL link, the rewrite with staged parts, a new URL and the
// target frame, each read back after a reload.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "alteration_bench.h"
#include "core/session.h"
#include "core/signatures.h"
#include "core/status.h"
#include "core/alter_contract.h"
#include "host/host_store.h"
#include "record_fixtures.h"
#include "support/host_fixture.h"

namespace altertest {
namespace {

using namespace testsupport;
using walktest::sig;
using walktest::signatures;

// A note link whose bytes count up from first.
Bytes noteLink(uint8_t first) {
  // The 40 bytes are 8 for the replica id and 16 each for the view and the note. With counting
  // bytes, a swapped or shifted part is visible in the expected text.
  Bytes l(40);
  for (int i = 0; i < 40; ++i) l[i] = static_cast<uint8_t>(first + i);
  return l;
}

// A LINKEXPORT2 record with the note link and up to three texts.
Bytes linkExport(const Bytes& link, const std::vector<std::string>& texts) {
  // The fixed part is the 4 header bytes and the 40 bytes of the note link. An empty text still
  // adds its null, which keeps the later texts in their places.
  Bytes r(44);
  put16(r, 0, SIG_CD_LINKEXPORT);
  std::copy(link.begin(), link.end(), r.begin() + 4);
  for (const std::string& t : texts) {
    r.insert(r.end(), t.begin(), t.end());
    r.push_back(0);
  }
  // The length is written last, as it is known only when the texts are in.
  put16(r, 2, static_cast<uint16_t>(r.size()));
  return r;
}

// A LINK record: index into the link table, then the texts.
Bytes linkRecord(uint16_t index, const std::vector<std::string>& texts) {
  // Only the index into the table stands in the record, at offset 4 behind signature and length;
  // the ids themselves have to come from the note's $Links item.
  Bytes r(6);
  put16(r, 0, SIG_CD_LINK);
  put16(r, 4, index);
  for (const std::string& t : texts) {
    r.insert(r.end(), t.begin(), t.end());
    r.push_back(0);
  }
  put16(r, 2, static_cast<uint16_t>(r.size()));
  return r;
}

// Offers two ways to read a property, through the chunk's property table and through the engine's
// action, and both connect again first, so what they return comes from the stored note.
class LinkPropertiesTest : public AlterationTest {
 protected:
  // Adds a $Links table of the note links to the stored note.
  void addLinkTable(uint32_t id, const std::vector<Bytes>& links) {
    // The table is a count word followed by the 40-byte links without gaps, so link n starts at 2
    // + 40 * n.
    Bytes table(2);
    put16(table, 0, static_cast<uint16_t>(links.size()));
    for (const Bytes& l : links) table.insert(table.end(), l.begin(), l.end());
    DHANDLE note = 0;
    ASSERT_EQ(HostNoteOpen(db, id, 0, &note), NOERROR);
    ASSERT_EQ(HostItemAppend(note, 0, "$Links", 6, TYPE_COMPOSITE, table.data(), static_cast<uint32_t>(table.size())),
              NOERROR);
    // The appended item reaches the stored note only with this update; closing comes after it.
    ASSERT_EQ(HostNoteUpdate(note, 0), NOERROR);
    HostNoteClose(note);
  }
  std::string property(uint32_t id, const char* definition, const char* name) {
    connect(id);
    // The buffer starts zeroed, so a property that writes nothing reads as an empty string.
    char out[256] = {};
    chunk(definition)->GetPropertyText(name, out, sizeof out);
    return out;
  }
  // The link properties the property table leaves to the engine's action.
  std::string linkProperty(uint32_t id, const char* definition, uint16_t code) {
    connect(id);
    // The answer comes back in a session buffer. Clearing it first keeps the answer of an earlier
    // call from passing for this one, which the broken reference test depends on.
    session_->ValueSlot3[0] = '\0';
    QuelmRTChunk* c = chunk(definition);
    c->AlterRichText(15, code, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    // A missing text and a broken reference also end with NOERROR; they show only in the empty
    // answer.
    EXPECT_EQ(c->lastStatus, NOERROR);
    return session_->ValueSlot3;
  }
};

TEST_F(LinkPropertiesTest, IdsAndTextsOfANoteLink) {
  // The texts are told apart by their order: 2340 reads the first, 2339 the second and 2338 the
  // third. The empty middle text checks that the third is still found behind it.
  uint32_t id = storeItem({textRecord("a"), linkExport(noteLink(1), {"pop", "", "Ankor"}), textRecord("b")});
  // Replica id: its second DWORD, then its first; universal ids: second,
  // first, fourth, third.
  EXPECT_EQ(linkProperty(id, "Doclink 1", 2323), "0807060504030201");
  EXPECT_EQ(linkProperty(id, "Doclink 1", 2324), "100F0E0D0C0B0A091817161514131211");
  EXPECT_EQ(linkProperty(id, "Doclink 1", 2322), "201F1E1D1C1B1A192827262524232221");
  EXPECT_EQ(linkProperty(id, "Doclink 1", 2338), "Ankor");
  EXPECT_EQ(linkProperty(id, "Doclink 1", 2340), "pop");
  EXPECT_EQ(linkProperty(id, "Doclink 1", 2339), "");

  // With a single text in the record, asking for the third must stop at the record's end and give
  // an empty string.
  uint32_t only = storeItem({textRecord("a"), linkExport(noteLink(1), {"pop"}), textRecord("b")});
  EXPECT_EQ(linkProperty(only, "Doclink 1", 2338), "");
}

TEST_F(LinkPropertiesTest, ALinkReadsItsIdsFromTheLinkTable) {
  // Index 1 picks the second link of the table. Its bytes run from A0 to A7 in the replica id,
  // which reads as A7A6A5A4 and then A3A2A1A0.
  uint32_t id = storeItem({textRecord("a"), linkRecord(1, {"p", "srv/Acme", "Русский"}), textRecord("b")});
  addLinkTable(id, {noteLink(0x40), noteLink(0xA0)});
  EXPECT_EQ(linkProperty(id, "Doclink 1", 2323), "A7A6A5A4A3A2A1A0");
  EXPECT_EQ(linkProperty(id, "Doclink 1", 2338), "Русский");
  EXPECT_EQ(linkProperty(id, "Doclink 1", 2339), "srv/Acme");

  // An index equal to the table's count is a broken reference: the message
  // is shown and nothing is answered.
  uint32_t broken = storeItem({textRecord("a"), linkRecord(2, {"p"}), textRecord("b")});
  addLinkTable(broken, {noteLink(0x40), noteLink(0xA0)});
  // Set up before the property is read, so that the message shown during the call is caught.
  EchoCapture echo;
  EXPECT_EQ(linkProperty(broken, "Doclink 1", 2323), "");
  const auto shown = echo.messages();
  ASSERT_EQ(shown.size(), 1u);
  // Only the part in front of the first bar is compared; what follows it may vary.
  EXPECT_EQ(shown[0].substr(0, shown[0].find('|')), "TARNO: Broken $Links reference");
}

TEST_F(LinkPropertiesTest, RewriteTurnsALinkIntoAnExportLinkWithTheStagedParts) {
  const Bytes link = linkRecord(0, {"pop", "srv", "anchor"});
  // The link is bracketed by a BEGIN and an END that name its signature. When the link changes its
  // kind, both brackets have to change with it.
  std::vector<Bytes> records = {textRecord("a"), beginRecord(0, SIG_CD_LINK), link, endRecord(0, SIG_CD_LINK),
                                textRecord("b")};
  uint32_t id = storeItem(records);
  addLinkTable(id, {noteLink(0x10)});
  // Nothing staged: the same note link and texts.
  connect(id);
  // The markers say which parts are staged. With the three at 0 the rewrite must take the whole
  // note link from the table.
  session_->WorkState->PendingLinkTexts.replicaMarker = 0;
  session_->WorkState->PendingLinkTexts.viewMarker = 0;
  session_->WorkState->PendingLinkTexts.noteMarker = 0;
  QuelmRTChunk* c = chunk("Everything");
  c->AlterRichText(2362, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  ASSERT_EQ(c->lastStatus, NOERROR);
  auto back = splitRecords(reloadBody(id));
  ASSERT_EQ(signatures(back), (std::vector<uint16_t>{SIG_CD_TEXT, SIG_CD_BEGIN, SIG_CD_LINKEXPORT, SIG_CD_END,
                                                     SIG_CD_TEXT}));
  // Offset 4 of a BEGIN or END holds the signature of the record it brackets.
  EXPECT_EQ(get16(back[1].data() + 4), SIG_CD_LINKEXPORT);
  EXPECT_EQ(get16(back[3].data() + 4), SIG_CD_LINKEXPORT);
  EXPECT_EQ(back[2], linkExport(noteLink(0x10), {"pop", "srv", "anchor"}));

  // A staged note id replaces only the note part.
  connect(id);
  SessionWorkState* ws = session_->WorkState;
  // The staged link is filled from end to end, but only the note marker is set. If the rewrite
  // took more than the note part, 0xEE would also show up in the replica or view id.
  std::memset(ws->PendingNoteLinks.noteLink, 0xEE, 40);
  ws->PendingLinkTexts.noteMarker = 'Y';
  c = chunk("Everything");
  c->AlterRichText(2362, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  ASSERT_EQ(c->lastStatus, NOERROR);
  // The work state outlasts the call, so the marker is taken back before the item is read further.
  ws->PendingLinkTexts.noteMarker = 0;
  back = splitRecords(reloadBody(id));
  Bytes expected = noteLink(0x10);
  // The note part starts at 8 + 16 = 24; the bytes before it keep the values of the first rewrite.
  std::fill(expected.begin() + 24, expected.end(), 0xEE);
  EXPECT_EQ(back[2], linkExport(expected, {"pop", "srv", "anchor"}));
  EXPECT_EQ(linkProperty(id, "Doclink 1", 2322), "EEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEE");
}

TEST_F(LinkPropertiesTest, RewriteMakesAResourceLinkByIndexInline) {
  // 26 fixed bytes are followed by "srv", "pp", a two-byte index and "text", 37 bytes in all. The
  // words at 12, 14 and 16 hold the lengths 4, 3 and 2, as the strings stand side by side without
  // nulls.
  Bytes resource = wordRecord(SIG_CD_RESOURCE, 26 + 3 + 2 + 2 + 4);
  put16(resource, 8, 2);   // note link
  put16(resource, 10, 1);  // document
  put16(resource, 12, 4);
  put16(resource, 14, 3);
  put16(resource, 16, 2);
  std::memcpy(resource.data() + 26, "srvpp", 5);
  // The index follows the two strings, at 26 + 3 + 2 = 31.
  put16(resource, 31, 0);  // index 0
  std::memcpy(resource.data() + 33, "text", 4);
  uint32_t id = storeItem({textRecord("a"), resource, textRecord("b")});
  addLinkTable(id, {noteLink(0x30)});
  connect(id);
  // Clears the staged texts and markers together, so the note link can come only from the table.
  session_->WorkState->PendingLinkTexts = {};
  QuelmRTChunk* c = chunk("Everything");
  c->AlterRichText(2362, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  ASSERT_EQ(c->lastStatus, NOERROR);
  const auto back = splitRecords(reloadBody(id));
  ASSERT_EQ(back.size(), 3u);
  const Bytes& r = back[1];
  // The two-byte index gives way to the 40-byte note link, so the record grows from 37 to 75 bytes
  // and "text" moves from 33 to 71. The 0x02 in the flags marks the link as held inline.
  EXPECT_EQ(get16(r.data() + 2), 26 + 3 + 2 + 40 + 4);
  EXPECT_EQ(r[4] & 0x02, 0x02);
  EXPECT_EQ(std::string(r.begin() + 26, r.begin() + 31), "srvpp");
  EXPECT_TRUE(std::equal(r.begin() + 31, r.begin() + 71, noteLink(0x30).begin()));
  EXPECT_EQ(std::string(r.begin() + 71, r.begin() + 75), "text");
}

TEST_F(LinkPropertiesTest, ANewUrlIsStoredWholeAndEven) {
  Bytes hotspot = hotspotBegin(0xB, 0x1000);
  // Cuts the hotspot back to its fixed 12 bytes before the address and its null are added. Both
  // lengths must then be set again: the record's at 2 and the data's at 10, the latter without the
  // null.
  hotspot.resize(12);
  const std::string old = "http://old.example/";
  hotspot.insert(hotspot.end(), old.begin(), old.end());
  hotspot.push_back(0);
  put16(hotspot, 2, static_cast<uint16_t>(hotspot.size()));
  put16(hotspot, 10, static_cast<uint16_t>(old.size()));
  uint32_t id = storeItem({textRecord("a"), hotspot, textRecord("site"), hotspotEnd(), textRecord("b")});
  EXPECT_EQ(property(id, "URLLink 1", "LinkURL"), old);
  // The euro sign takes three bytes in UTF-8, so the address is 27 bytes long. Cutting by
  // characters would lose its end, and 12 + 27 is odd, so the record needs filling up.
  const std::string url = "https://example.org/€?q=1";
  connect(id);
  QuelmRTChunk* c = chunk("URLLink 1");
  c->AlterRichText(55, 2341, 0, 0, 0, url.c_str(), nullptr, nullptr, nullptr);
  ASSERT_EQ(c->lastStatus, NOERROR);
  const auto back = splitRecords(reloadBody(id));
  ASSERT_EQ(back.size(), 5u);
  EXPECT_EQ(back[1].size() % 2, 0u);
  // The record length includes the filling byte, while the data length below stays at the 27 bytes
  // of the address.
  EXPECT_EQ(get16(back[1].data() + 2), back[1].size());
  EXPECT_EQ(get16(back[1].data() + 10), url.size());
  EXPECT_EQ(property(id, "URLLink 1", "LinkURL"), url);
}

TEST_F(LinkPropertiesTest, TargetFrameIsInsertedBeforeTheHotspotEndOrReplaced) {
  uint32_t id = storeItem({textRecord("a"), hotspotBegin(0xB, 0x1000), textRecord("site"), hotspotEnd(),
                           textRecord("b")});
  // A link without a TARGET record reads as an empty frame and not as a failure.
  EXPECT_EQ(property(id, "URLLink 1", "TargetFrame"), "");
  connect(id);
  ASSERT_EQ(chunk("URLLink 1")->SetPropertyText("TargetFrame", "_blank", 6), 1);
  auto back = splitRecords(reloadBody(id));
  EXPECT_EQ(signatures(back), (std::vector<uint16_t>{SIG_CD_TEXT, SIG_CD_HOTSPOTBEGIN2, SIG_CD_TEXT, SIG_CD_TARGET,
                                                     SIG_CD_HOTSPOTEND2, SIG_CD_TEXT}));
  // The TARGET record is 12 fixed bytes and the name without a null: 18 for "_blank", 16 for
  // "main" below.
  EXPECT_EQ(back[3].size(), 18u);
  EXPECT_EQ(property(id, "URLLink 1", "TargetFrame"), "_blank");
  connect(id);
  ASSERT_EQ(chunk("URLLink 1")->SetPropertyText("TargetFrame", "main", 4), 1);
  back = splitRecords(reloadBody(id));
  // Still six records: the second name replaced the first record and did not add another one.
  ASSERT_EQ(back.size(), 6u);
  EXPECT_EQ(back[3].size(), 16u);
  EXPECT_EQ(property(id, "URLLink 1", "TargetFrame"), "main");
}

}  // namespace
}  // namespace altertest
