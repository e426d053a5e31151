// Note links, URL links, hypertext links and pop-ups: the record sequences
// of every link kind and pop-up form, the staged link parts, and refusals.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "builder_bench.h"
#include "builders/builder_common.h"
#include "core/upward_hooks.h"
#include "builders/link_records.h"
#include "core/record_writer.h"
#include "core/status.h"
#include "host/host_store.h"

namespace buildertest {
namespace {

using testsupport::get16;

// The replica id has 16 hexadecimal digits, view and note ids have 32. The note id is spelled in
// lower case so that both cases of the digits are read.
const char* kReplica = "0123456789ABCDEF";
const char* kView = "000102030405060708090A0B0C0D0E0F";
const char* kNote = "101112131415161718191a1b1c1d1e1f";

// The note link of kReplica, kView and kNote as stored.
Bytes noteLink(bool view = true, bool note = true) {
  // Each group of 16 digits is stored with its low half first: 0123456789ABCDEF becomes 89ABCDEF,
  // then 01234567, both little-endian. The whole is 8 + 16 + 16 = 40 bytes, and an id left out is
  // zeros that keep its place.
  return cat({le32(0x89ABCDEF), le32(0x01234567),
              view ? cat({le32(0x04050607), le32(0x00010203), le32(0x0C0D0E0F), le32(0x08090A0B)}) : zeros(16),
              note ? cat({le32(0x14151617), le32(0x10111213), le32(0x1C1D1E1F), le32(0x18191A1B)}) : zeros(16)});
}
// Follows the begin record wherever a hotspot has a resource record; a hypertext link without
// options has neither.
Bytes extension() { return wordRec(0xFF7E, cat({le16(32), le32(8), le16(0)})); }
// The lengths and the texts stand in different orders: lengths are anchor, hint, comment, but the
// bytes follow as hint, comment, link, anchor. Swapping one to match the other would make a reader
// cut the texts at the wrong places.
Bytes noteResource(const std::string& hint, const std::string& comment, const Bytes& link, const std::string& anchor) {
  return wordRec(0xFFF6, cat({le32(2), le16(2), le16(1), le16(static_cast<uint16_t>(anchor.size())),
                              le16(static_cast<uint16_t>(hint.size())), le16(static_cast<uint16_t>(comment.size())),
                              zeros(8), text(hint), text(comment), link, text(anchor)}));
}
// The same record type as for a note link, but the URL's length takes the first length field, the
// other two are zero, and no link ids are stored.
Bytes urlResource(const std::string& url) {
  return wordRec(0xFFF6, cat({le32(0), le16(1), le16(0), le16(static_cast<uint16_t>(url.size())), le16(0), le16(0),
                              zeros(8), text(url)}));
}
// Comment and hint keep their terminating zero even when empty, so an empty hint is one zero byte.
// An empty anchor adds nothing at all, not even its terminator.
Bytes linkExport(const Bytes& link, const std::string& comment, const std::string& hint, const std::string& anchor) {
  return wordRec(0xFF92, cat({link, text(comment, true), text(hint, true), text(anchor, !anchor.empty())}));
}
Bytes urlHotspot(const std::string& url) {
  return hotspotRec(0xFFAD, 11, 0x1008, static_cast<uint16_t>(url.size() + 1), cat({text(url), zeros(3)}));
}

// Runs the link builders on the bench's item and session. The font is set to underline alone,
// which is the 0x04 in the expected text records.
class LinkRecordsTest : public BuilderTest {
 protected:
  void SetUp() override {
    BuilderTest::SetUp();
    // Plain link fonts, so that the text records are easy to spell out.
    for (char** font : {&item_->HyperlinkFont, &item_->URLFont, &item_->PopUpFont}) {
      // The item owns its font texts, so the old one is released before it is replaced, and the
      // new one is a heap copy because it is released in the same way later.
      item_->FreeItemText(*font);
      *font = strdup("+UNDERLINE");
    }
  }
  SessionWorkState* ws() { return session_->WorkState; }
};

// The six slots are, in order: replica id or URL, view id, note id, comment, server hint and
// anchor. The last field is what the builder must report as opened: 1 when a hotspot was begun, 0
// for a bare link.
struct NoteLinkCase {
  const char* name;
  uint16_t kind;
  std::vector<const char*> slots;
  const char* visible;
  int hotspotOnly;
  std::vector<Bytes> expected;  // after Begin
  int opened;
};

TEST_F(LinkRecordsTest, NoteLinkGoldenSequences) {
  const Bytes link = noteLink();
  // The cases also fix the fallbacks: a null comment becomes "Click here to view...", a hint of
  // "*None*" becomes empty, and an anchor is dropped when neither view nor note is given. With
  // hotspotOnly even the bare kind opens a hotspot, but the visible text is not written. A first
  // slot that reads as a URL makes a URL link although the kind says hotspot.
  const std::vector<NoteLinkCase> cases = {
      {"hotspot with anchor", LINK_KIND_HOTSPOT, {kReplica, kView, kNote, "See", "CN=Srv/O=Org", "a1"}, "Doc", 0,
       {begin(0xFFAD), extension(), noteResource("CN=Srv/O=Org", "See", link, "a1"),
        hotspotRec(0xFFAD, 11, 8, 4, text("See", true)), begin(0xFF92), linkExport(link, "See", "CN=Srv/O=Org", "a1"),
        end(0xFF92), textRec("Doc", 0x04)},
       1},
      {"hotspot without anchor", LINK_KIND_HOTSPOT, {kReplica, kView, kNote, "See", "", ""}, "Doc", 0,
       {begin(0xFFAD), extension(), noteResource("", "See", link, ""), hotspotRec(0xFFAD, 11, 8, 4, text("See", true)),
        begin(0xFF92), linkExport(link, "See", "", ""), end(0xFF92), textRec("Doc", 0x04)},
       1},
      {"bare link with anchor", LINK_KIND_BARE, {kReplica, kView, kNote, nullptr, "*None*", "a1"}, nullptr, 0,
       {begin(0xFF92), linkExport(link, "Click here to view...", "", "a1"), end(0xFF92)},
       0},
      {"bare link without ids: no anchor", LINK_KIND_BARE, {kReplica, nullptr, nullptr, "Db", nullptr, "a1"}, nullptr,
       0, {begin(0xFF92), linkExport(noteLink(false, false), "Db", "", ""), end(0xFF92)}, 0},
      {"hotspot only around a target", LINK_KIND_BARE, {kReplica, kView, nullptr, "View", nullptr, nullptr}, "Doc", 1,
       {begin(0xFFAD), extension(), noteResource("", "View", noteLink(true, false), ""),
        hotspotRec(0xFFAD, 11, 8, 5, text("View", true)), begin(0xFF92),
        linkExport(noteLink(true, false), "View", "", ""), end(0xFF92)},
       1},
      {"URL by its target", LINK_KIND_HOTSPOT, {"http://x.org/a", nullptr, nullptr, nullptr, nullptr, nullptr}, "Site",
       0, {begin(0xFFAD), extension(), urlResource("http://x.org/a"), urlHotspot("http://x.org/a"),
           textRec("Site", 0x04)},
       1},
      {"URL kind", LINK_KIND_URL, {"mailto:a@b", nullptr, nullptr, nullptr, nullptr, nullptr}, "Mail", 0,
       {begin(0xFFAD), extension(), urlResource("mailto:a@b"), urlHotspot("mailto:a@b"), textRec("Mail", 0x04)}, 1},
  };
  for (const NoteLinkCase& k : cases) {
    // The fixture is rebuilt by hand so that written() holds the records of this case alone. It is
    // set up again at once, which keeps the framework's own TearDown paired.
    TearDown();
    SetUp();
    std::vector<const char*> slots = k.slots;
    setSlots(k.kind, {slots[0], slots[1], slots[2], slots[3], slots[4], slots[5]});
    // Starts at a value that is neither of the expected ones, so a case in which the builder
    // leaves it unset is noticed.
    int opened = -1;
    ASSERT_EQ(BeginNotesLinkHotspot(k.visible, 0, ctx_.get(), k.hotspotOnly, &opened), NOERROR) << k.name;
    EXPECT_EQ(written(), k.expected) << k.name;
    EXPECT_EQ(opened, k.opened) << k.name;
  }
}

TEST_F(LinkRecordsTest, BuildClosesEveryLinkButTheBareOne) {
  setSlots(LINK_KIND_HOTSPOT, {kReplica, kView, kNote, "See", nullptr, nullptr});
  ASSERT_EQ(BuildNotesLinkHotspot("Doc", 3, ctx_.get()), NOERROR);
  auto out = written();
  // Eight records come from the Begin half, as in the golden case without anchor, and two close
  // the hotspot.
  ASSERT_EQ(out.size(), 10u);
  EXPECT_EQ(out[8], byteRec(0xAE));
  EXPECT_EQ(out[9], end(0xAE));

  TearDown();
  SetUp();
  setSlots(LINK_KIND_BARE, {kReplica, kView, kNote, "See", nullptr, nullptr});
  ASSERT_EQ(BuildNotesLinkHotspot(nullptr, 0, ctx_.get()), NOERROR);
  // A bare link opens no hotspot, so it is just the begin record, the link and the end record; a
  // closing pair here would have nothing to close.
  EXPECT_EQ(written().size(), 3u);
}

TEST_F(LinkRecordsTest, StagedPartsAndMarkers) {
  setSlots(LINK_KIND_HOTSPOT, {kReplica, kView, kNote, "Comment", "CN=Srv", "top"});
  ctx_->number1 = 100;  // longer than the comment: the comment's own length
  ctx_->number2 = 2;    // shorter: used as given
  ASSERT_EQ(BuildNotesLinkHotspot("Doc", 0, ctx_.get()), NOERROR);
  // The three numbers go both ways: they limit the texts on the way in and return the lengths
  // used. For the comment 100 becomes 7, for the hint 2 stays 2, and for the anchor 0 means the
  // whole text, so 3.
  EXPECT_EQ(ctx_->number1, 7);
  EXPECT_EQ(ctx_->number2, 2);
  EXPECT_EQ(ctx_->number3, 3);
  // A reference into the session's work state, so the checks further down see what each later link
  // leaves there.
  const pendinglinktexts_info& p = ws()->PendingLinkTexts;
  EXPECT_STREQ(p.comment, "Comment");
  EXPECT_STREQ(p.serverHint, "CN");
  EXPECT_STREQ(p.anchor, "top");
  EXPECT_EQ(std::string({p.replicaMarker, p.viewMarker, p.noteMarker}), "YYY");
  EXPECT_EQ(Bytes(ws()->PendingNoteLinks.noteLink, ws()->PendingNoteLinks.noteLink + 40), noteLink());
  // The resource record carries the shortened hint too, so the limits apply to what is written and
  // not just to what is staged.
  EXPECT_EQ(written()[2], noteResource("CN", "Comment", noteLink(), "top"));

  // A link without view and note ids clears their markers and ids.
  ctx_->number1 = ctx_->number2 = ctx_->number3 = 0;
  // "0102" is far short of 32 digits. It does not fail the link but counts as no view id, so only
  // the replica marker stays 'Y'.
  setSlots(LINK_KIND_BARE, {kReplica, "0102", nullptr, nullptr, nullptr, nullptr});
  ASSERT_EQ(BuildNotesLinkHotspot(nullptr, 0, ctx_.get()), NOERROR);
  EXPECT_EQ(std::string({p.replicaMarker, p.viewMarker, p.noteMarker}), std::string({'Y', 0, 0}));
  EXPECT_EQ(Bytes(ws()->PendingNoteLinks.noteLink, ws()->PendingNoteLinks.noteLink + 40), noteLink(false, false));

  // A URL link clears the staged replica id and keeps the rest.
  setSlots(LINK_KIND_HOTSPOT, {kReplica, kView, kNote, "x", nullptr, nullptr});
  ASSERT_EQ(BuildNotesLinkHotspot("Doc", 0, ctx_.get()), NOERROR);
  setSlots(LINK_KIND_HOTSPOT, {"www.example.org", nullptr, nullptr, nullptr, nullptr, nullptr});
  ASSERT_EQ(BuildNotesLinkHotspot("Site", 0, ctx_.get()), NOERROR);
  const Bytes full = noteLink();
  // Only the first 8 bytes, the replica id, are cleared; view and note ids of the link before are
  // still there. The three markers are all cleared, so the markers and not the ids tell what the
  // last link had.
  EXPECT_EQ(Bytes(ws()->PendingNoteLinks.noteLink, ws()->PendingNoteLinks.noteLink + 40),
            cat({zeros(8), Bytes(full.begin() + 8, full.end())}));
  EXPECT_STREQ(p.comment, "x");
  EXPECT_EQ(std::string({p.replicaMarker, p.viewMarker, p.noteMarker}), std::string(3, '\0'));

  // A server hint that begins with *NONE* in any case is left out.
  setSlots(LINK_KIND_BARE, {kReplica, nullptr, nullptr, "c", "*none*Srv", nullptr});
  ASSERT_EQ(BuildNotesLinkHotspot(nullptr, 0, ctx_.get()), NOERROR);
  EXPECT_STREQ(p.serverHint, "");
}

TEST_F(LinkRecordsTest, RefusalsWriteNothing) {
  struct Refusal {
    const char* name;
    uint16_t kind;
    std::vector<const char*> slots;
    STATUS status;
    std::string message;
  };
  const std::string longComment(4090, 'c');
  // In these cases a malformed id gives STS_GENERIC_FAILURE and its message quotes the text, while
  // a wrong kind, an empty target or texts that are too long give STS_BAD_ARGUMENT.
  const std::vector<Refusal> cases = {
      {"no target", LINK_KIND_HOTSPOT, {"", nullptr, nullptr}, STS_BAD_ARGUMENT,
       "TARNO: Link target missing. Operation failed!"},
      {"unknown kind", 2, {kReplica, nullptr, nullptr}, STS_BAD_ARGUMENT,
       "TARNO: Unknown link kind 2. Operation failed!"},
      {"short replica id", LINK_KIND_HOTSPOT, {"0123456789ABCDE", nullptr, nullptr}, STS_GENERIC_FAILURE,
       "TARNO: Invalid link replica ID '0123456789ABCDE'. Operation failed!"},
      {"replica id not hexadecimal", LINK_KIND_BARE, {"0123456789ABCDEG", nullptr, nullptr}, STS_GENERIC_FAILURE,
       "TARNO: Invalid link replica ID '0123456789ABCDEG'. Operation failed!"},
      {"view id not hexadecimal", LINK_KIND_HOTSPOT, {kReplica, "000102030405060708090A0B0C0D0E0Z", nullptr},
       STS_GENERIC_FAILURE, "TARNO: Invalid link view ID '000102030405060708090A0B0C0D0E0Z'. Operation failed!"},
      {"note id not hexadecimal", LINK_KIND_HOTSPOT, {kReplica, kView, "1011121314151617-8191A1B1C1D1E1F"},
       STS_GENERIC_FAILURE, "TARNO: Invalid link note ID '1011121314151617-8191A1B1C1D1E1F'. Operation failed!"},
      {"comment too long", LINK_KIND_HOTSPOT, {kReplica, nullptr, nullptr, longComment.c_str()}, STS_BAD_ARGUMENT,
       "TARNO: Link comment, server hint and anchor too long. Operation failed!"},
  };
  for (const Refusal& r : cases) {
    TearDown();
    SetUp();
    // Made anew in each round, so the comparison below can demand exactly one message.
    testsupport::EchoCapture echo;
    std::vector<const char*> slots = r.slots;
    // The cases list just the slots they need; the rest are filled with null so that all six can
    // be passed.
    slots.resize(6, nullptr);
    setSlots(r.kind, {slots[0], slots[1], slots[2], slots[3], slots[4], slots[5]});
    EXPECT_EQ(BuildNotesLinkHotspot("Doc", 0, ctx_.get()), r.status) << r.name;
    // Every refusal has to be decided before the first record goes out, or half a link would
    // remain in the item.
    EXPECT_TRUE(written().empty()) << r.name;
    EXPECT_EQ(echo.messages(), std::vector<std::string>{r.message + "|6"}) << r.name;
    EXPECT_EQ(std::string(session_->MessageBuffer), r.message) << r.name;
  }

  // A URL or pop-up text too long for its record.
  testsupport::EchoCapture echo;
  // 65,400 would still fit a 16-bit length, yet it is refused, so the limit leaves room for the
  // rest of the record. One capture covers both calls, hence two messages in the order of the
  // calls.
  const std::string longUrl(65400, 'u');
  EXPECT_EQ(BuildURLLinkHotspot("x", 0, longUrl.c_str(), 0, ctx_.get()), STS_BAD_ARGUMENT);
  EXPECT_EQ(BuildPopupHotspot("x", longUrl.c_str(), nullptr, ctx_.get()), STS_BAD_ARGUMENT);
  EXPECT_TRUE(written().empty());
  EXPECT_EQ(echo.messages(), (std::vector<std::string>{"TARNO: Link URL too long. Operation failed!|6",
                                                       "TARNO: Popup text too long. Operation failed!|6"}));
}

TEST_F(LinkRecordsTest, OddLengthIdsLeaveTheIdZero) {
  // The view text has 16 digits instead of 32. It is let through and its place stays zero, unlike
  // a text of 32 characters with a wrong digit, which refuses the link.
  setSlots(LINK_KIND_BARE, {kReplica, "0001020304050607", kNote, nullptr, nullptr, "a"});
  ASSERT_EQ(BuildNotesLinkHotspot(nullptr, 0, ctx_.get()), NOERROR);
  // A view text was given, so the note id is read; the anchor goes with it.
  EXPECT_EQ(written()[1], linkExport(noteLink(false, true), "Click here to view...", "", "a"));
}

TEST_F(LinkRecordsTest, UrlLinksOfEveryLength) {
  // Addresses of odd and even length on either side of what the builder
  // holds on the stack.
  for (size_t n : {9u, 10u, 480u, 481u, 600u, 601u}) {
    TearDown();
    SetUp();
    const std::string url = "http://" + std::string(n - 7, 'u');
    ASSERT_EQ(BuildURLLinkHotspot("Site", 0, url.c_str(), 0, ctx_.get()), NOERROR) << n;
    const auto out = written();
    // Begin, extension, resource, hotspot, visible text and the closing pair make seven records,
    // whatever the length of the address.
    ASSERT_EQ(out.size(), 7u) << n;
    EXPECT_EQ(out[2], urlResource(url)) << n;
    EXPECT_EQ(out[3], urlHotspot(url)) << n;
  }
  // A given length that ends inside a character of three bytes leaves it out.
  TearDown();
  SetUp();
  // The byte 0x10 begins a character of three bytes. Four bytes end after its second one, so only
  // "Si" is written. The literal is split because the hexadecimal escape would otherwise swallow
  // the a and b that follow.
  ASSERT_EQ(BuildURLLinkHotspot("Si\x10" "ab", 4, "http://a.b", 0, ctx_.get()), NOERROR);
  const auto out = written();
  ASSERT_EQ(out.size(), 7u);
  EXPECT_EQ(out[4], textRec("Si", 0x04));
}

TEST_F(LinkRecordsTest, UrlLinkLengthsColourAndAttributes) {
  // Lengths beyond their texts stop at the texts.
  ASSERT_EQ(BuildURLLinkHotspot("Site", 40, "http://a.b", 90, ctx_.get()), NOERROR);
  auto out = written();
  ASSERT_EQ(out.size(), 7u);
  EXPECT_EQ(out[2], urlResource("http://a.b"));
  EXPECT_EQ(out[3], urlHotspot("http://a.b"));
  EXPECT_EQ(out[4], textRec("Site", 0x04));
  EXPECT_EQ(get16(out[3].data() + 2), 25);  // URL + 15

  // A colour of its own brackets the text with a colour record; no attributes without "HTML".
  TearDown();
  SetUp();
  item_->FreeItemText(item_->URLFont);
  item_->URLFont = strdup("RGB12,34,56");
  // An attribute name without the HTML prefix is ignored in the call's options, so no attribute
  // record may appear in the count below.
  ws()->CallOptions = "Class=x";
  ASSERT_EQ(BuildURLLinkHotspot("Site", 0, "http://a.b", 0, ctx_.get()), NOERROR);
  out = written();
  ASSERT_EQ(out.size(), 10u);
  // The single text record of a plain link becomes four: begin, text, colour and end. That makes 7
  // + 3 = 10 records, with the closing pair still last.
  EXPECT_EQ(out[4], begin(0xFF85));
  EXPECT_EQ(get16(out[5].data()), 0xFF85);
  EXPECT_EQ(out[6][0], 0xD2);
  EXPECT_EQ(Bytes(out[6].begin() + 4, out[6].begin() + 7), (Bytes{12, 34, 56}));
  EXPECT_EQ(out[7], end(0xFF85));

  // HTML attributes from the call's options, with an odd length padded.
  TearDown();
  SetUp();
  ws()->CallOptions = "HTMLClass=ext";
  ASSERT_EQ(BeginURLLinkHotspot("Site", 0, "http://a.b", 0, ctx_.get(), 1), NOERROR);
  out = written();
  ASSERT_EQ(out.size(), 5u);  // no visible text
  EXPECT_EQ(out[4], wordRec(0xFF7A, cat({le16(0), le16(3), zeros(8), zeros(10), text("ext")})));
  // The record's length is 4 + 22 + 3 = 29, header, fixed fields and "ext"; the padding byte after
  // an odd length is not counted.
  EXPECT_EQ(get16(out[4].data() + 2), 29);
  ws()->CallOptions = nullptr;
}

TEST_F(LinkRecordsTest, PopupForms) {
  struct PopupCase {
    const char* options;
    uint16_t type;
    uint32_t flags;
  };
  // A style that is not known falls back to the flags used without options, and the type is 22 for
  // mouseover and 1 in the other cases. Highlight is the 0x0C of "none" with one more bit,
  // 0x100000.
  const std::vector<PopupCase> cases = {
      {nullptr, 1, 0x04},
      {"Hotspot=mouseover Style=none", 22, 0x0C},
      {"Style=Highlight", 1, 0x10000C},
      {"Hotspot=Click Style=Other", 1, 0x04},
  };
  for (const PopupCase& p : cases) {
    TearDown();
    SetUp();
    testsupport::EchoCapture echo;
    ASSERT_EQ(BuildPopupHotspot("Word", "Tip", p.options, ctx_.get()), NOERROR);
    // A pop-up has neither extension nor resource record; its text sits in the hotspot record,
    // four bytes for "Tip" with its terminator.
    EXPECT_EQ(written(), (std::vector<Bytes>{begin(0xFFAD), hotspotRec(0xFFA9, p.type, p.flags, 4, text("Tip", true)),
                                             textRec("Word", 0x04), byteRec(0xAE), end(0xAE)}))
        << (p.options ? p.options : "none");
    EXPECT_EQ(echo.messages(), std::vector<std::string>{"Adding popup text to Word...|6"});
  }
  TearDown();
  SetUp();
  ASSERT_EQ(BeginPopupHotspot("Word", "Tip", nullptr, ctx_.get(), 1), NOERROR);
  EXPECT_EQ(written().size(), 2u);  // the hotspot stays open, no anchor text
}

// Hypertext links take no slots: replica and view ids come from the session's work state, the note
// id from the saved note. SetUp fills these sources and builds link_, the 40 bytes that the
// records must then hold.
class HypertextLinkTest : public LinkRecordsTest {
 protected:
  void SetUp() override {
    LinkRecordsTest::SetUp();
    noteId_ = saveNote({{"Subject", "Page"}});
    ws()->LinkTargetDatabase.handle = db;
    ws()->LinkTargetDatabase.replicaId[0] = 0x11111111;
    ws()->LinkTargetDatabase.replicaId[1] = 0x22222222;
    for (int i = 0; i < 16; ++i) ws()->PendingNoteLinks.originatorId[i] = static_cast<uint8_t>(0xA0 + i);
    ORIGINATORID_tag oid{};
    // The expected note id is asked from the host, because it belongs to the note just saved and
    // cannot be spelled out in the test.
    ASSERT_EQ(HostNoteIdFromUnid(db, noteId_, &oid, nullptr, nullptr), NOERROR);
    Bytes view;
    for (int i = 0; i < 16; ++i) view.push_back(static_cast<uint8_t>(0xA0 + i));
    link_ = cat({le32(0x11111111), le32(0x22222222), view});
    const auto* unid = reinterpret_cast<const uint8_t*>(&oid.unid);
    link_.insert(link_.end(), unid, unid + 16);
  }
  uint32_t noteId_ = 0;
  Bytes link_;
};

TEST_F(HypertextLinkTest, WithoutOptions) {
  testsupport::EchoCapture echo;
  ASSERT_EQ(BuildHypertextLink("Page", nullptr, noteId_, nullptr, ctx_.get()), NOERROR);
  // Without options the link is written in a short form: no begin, extension or resource record,
  // and its 0xFF92 record stands without brackets and ends after the comment. With no text of its
  // own the comment is the page's name.
  EXPECT_EQ(written(), (std::vector<Bytes>{hotspotRec(0xFFAD, 11, 8, 5, text("Page", true)),
                                           wordRec(0xFF92, cat({link_, text("Page", true)})), textRec("Page", 0x04),
                                           byteRec(0xAE)}));
  EXPECT_EQ(echo.messages(), std::vector<std::string>{"Adding hypertext link to Page...|6"});
}

TEST_F(HypertextLinkTest, WithAnchorAndAttributes) {
  // Placeholders in the options are filled in: $3 is text2, so the class becomes "WikiLinkTag",
  // and $1 is the page name. Those are the lengths 11 and 4 in the attribute record.
  ctx_->text2 = "Tag";
  ASSERT_EQ(BuildHypertextLink("Page", "Shown", noteId_, "Anchor=sec Class='WikiLink$3' Title=$1", ctx_.get()),
            NOERROR);
  const Bytes attributes = wordRec(0xFF7A, cat({le16(0), le16(11), le16(0), le16(4), le16(0), le16(0), zeros(10),
                                                text("WikiLinkTag"), text("Page")}));
  // An anchor brings the full form with its resource record and closing end. "Shown" replaces the
  // comment, while the hotspot and the visible text still say "Page"; the lone zero is the empty
  // hint.
  EXPECT_EQ(written(),
            (std::vector<Bytes>{begin(0xFFAD), extension(), noteResource("", "Shown", link_, "sec"),
                                hotspotRec(0xFFAD, 11, 8, 5, text("Page", true)),
                                wordRec(0xFF92, cat({link_, text("Shown", true), {0}, text("sec", true)})),
                                textRec("Page", 0x04), attributes, byteRec(0xAE), end(0xAE)}));
}

TEST_F(HypertextLinkTest, SuppressedMessages) {
  testsupport::EchoCapture echo;
  session_->SuppressMessagesFlag = 1;
  EXPECT_EQ(BuildHypertextLink("Page", nullptr, noteId_, nullptr, ctx_.get()), NOERROR);
  session_->SuppressMessagesFlag = 0;
  EXPECT_TRUE(echo.messages().empty());
  // The flag silences the message but must not change what is written: the same four records as
  // without options.
  EXPECT_EQ(written().size(), 4u);
}

TEST_F(HypertextLinkTest, MissingNoteGivesTheHostStatus) {
  // An id well past the saved note's has no note behind it. The host's status is handed on
  // unchanged, and the look-up has to come before the first record so that nothing is left behind.
  EXPECT_EQ(BuildHypertextLink("Page", nullptr, noteId_ + 400, nullptr, ctx_.get()), ERR_NOT_FOUND);
  EXPECT_TRUE(written().empty());
}

}  // namespace
}  // namespace buildertest

namespace buildertest {
namespace {

// A capture target standing in for the HTML import: it keeps the records
// handed to it and can refuse the n-th.
struct CaptureSink {
  std::vector<Bytes> records;
  size_t failAt = 0;  // 1 = the first record; 0 never
  STATUS failure = 0x1234;
};
STATUS captureInto(const uint8_t* record, uint16_t, uint32_t length, void* target) {
  auto* sink = static_cast<CaptureSink*>(target);
  // The refused record is not kept, so failAt = 3 leaves two records, and a further write would be
  // refused in the same way.
  if (sink->failAt && sink->records.size() + 1 == sink->failAt) return sink->failure;
  sink->records.emplace_back(record, record + length);
  return NOERROR;
}

// Set by a test and read by renderLinkText; TearDown puts it back so that a failure does not carry
// over into the next test.
STATUS renderedStatus = NOERROR;
// Writes its own text through the writer it is handed, without a font, and passes the outcome back
// through status. On a failure it writes nothing.
int renderLinkText(alterctx_info* c, void*, STATUS* status) {
  *status = renderedStatus;
  if (renderedStatus == NOERROR) *status = WriteTextRun("node", 4, nullptr, &c->writer);
  return 1;
}
const char* importFont(void*) { return "+BOLD"; }

class CapturedLinkTest : public LinkRecordsTest {
 protected:
  void SetUp() override {
    LinkRecordsTest::SetUp();
    // Target and callback go in together: the callback receives the target as its last argument
    // and casts it to CaptureSink without a check.
    ctx_->writer.captureTarget = &sink_;
    ctx_->writer.captureRecord = &captureInto;
  }
  void TearDown() override {
    // The hooks are set without naming a session or context, so they outlast the test; left in
    // place, they would change the text and font of links in later ones.
    SetLinkImportHooks({});
    renderedStatus = NOERROR;
    LinkRecordsTest::TearDown();
  }
  CaptureSink sink_;
};

TEST_F(CapturedLinkTest, AFailedWriteStopsTheLink) {
  setSlots(LINK_KIND_HOTSPOT, {kReplica, kView, kNote, "See", nullptr, nullptr});
  // The third record is the resource; begin and extension have gone out by then.
  sink_.failAt = 3;
  EXPECT_EQ(BuildNotesLinkHotspot("Doc", 0, ctx_.get()), 0x1234);
  EXPECT_EQ(sink_.records.size(), 2u);  // nothing after the refused record

  sink_ = CaptureSink{};
  // In a pop-up the second record is the hotspot itself, so only the begin record is kept. The
  // sink was replaced first because failAt counts from the records it already holds.
  sink_.failAt = 2;
  EXPECT_EQ(BuildPopupHotspot("Word", "Tip", nullptr, ctx_.get()), 0x1234);
  EXPECT_EQ(sink_.records.size(), 1u);
}

TEST_F(CapturedLinkTest, TheImportRendersItsLinkTextAndReportsItsStatus) {
  linkimporthooks_info hooks;
  hooks.renderLinkText = &renderLinkText;
  hooks.linkFontSpec = &importFont;
  SetLinkImportHooks(hooks);
  setSlots(LINK_KIND_HOTSPOT, {kReplica, nullptr, nullptr, "See", nullptr, nullptr});
  ASSERT_EQ(BeginNotesLinkHotspot("Doc", 0, ctx_.get(), 0), NOERROR);
  // Begin leaves the hotspot open, so the last record is the link's text: "node" from the hook
  // instead of "Doc", with attribute 0 because the hook gave no font.
  EXPECT_EQ(sink_.records.back(), textRec("node", 0));

  // The import's failure is the link's.
  sink_ = CaptureSink{};
  renderedStatus = 0x4321;
  EXPECT_EQ(BeginNotesLinkHotspot("Doc", 0, ctx_.get(), 0), 0x4321);

  // A URL link without a link text node takes the import's link font.
  hooks.renderLinkText = nullptr;
  SetLinkImportHooks(hooks);
  sink_ = CaptureSink{};
  ASSERT_EQ(BeginURLLinkHotspot("Site", 0, "http://a.b", 0, ctx_.get(), 0), NOERROR);
  // The 0x01 is bold, from the import's font, where the item's own URL font would have given the
  // underline's 0x04.
  EXPECT_EQ(sink_.records.back(), textRec("Site", 0x01));
}

}  // namespace
}  // namespace buildertest
