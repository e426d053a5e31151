// Document-link conversion: the walker's output records byte for byte, the
// rendering forms, the link files and a message left whole on append faults.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/record_list.h"
#include "core/rt_item.h"
#include "core/session.h"
#include "host/host_api.h"
#include "host/utf8_text.h"
#include "mailhook/addin.h"
#include "mailhook/link_context.h"
#include "mailhook/link_walker.h"
#include "support/append_faults.h"
#include "support/fuzz_corpus.h"
#include "support/host_fixture.h"
#include "support/store_fixture.h"

namespace {
using Bytes = std::vector<uint8_t>;

// Writes v low byte first, so 0xFF85 is stored as 85 FF. The expected records below depend on this
// order.
void put16(Bytes& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
// The low half goes first, which keeps the order little-endian over all four bytes: 0x1008 becomes
// 08 10 00 00.
void put32(Bytes& b, uint32_t v) {
  put16(b, static_cast<uint16_t>(v));
  put16(b, static_cast<uint16_t>(v >> 16));
}
// Adds one zero byte when the record that began at start has an odd length. The parity is counted
// from start, not from the beginning of the buffer, and the length field, already written by then,
// leaves the padding out.
void pad(Bytes& b, size_t start) {
  if ((b.size() - start) & 1) b.push_back(0);
}
// The 8 counts signature, length and four style bytes, so "Hi" makes a 10-byte record without
// padding, while " " makes 9 and is followed by one zero byte. The length has 16 bits, which
// limits text to 65,527 bytes.
void textRecord(Bytes& b, const std::string& text, uint8_t style) {
  size_t s = b.size();
  put16(b, 0xFF85);
  put16(b, static_cast<uint16_t>(8 + text.size()));
  b.insert(b.end(), {1, style, style, 10});
  b.insert(b.end(), text.begin(), text.end());
  pad(b, s);
}
// The ten numbers all differ, so swapped halves, or a view id taken for a note id, change the
// expected text.
doclink_info sampleLink() {
  doclink_info d{};
  d.replicaId.Innards[0] = 0x11111111;
  d.replicaId.Innards[1] = 0x22222222;
  d.viewId.file.Innards[0] = 0xA0;
  d.viewId.file.Innards[1] = 0xA1;
  d.viewId.note.Innards[0] = 0xA2;
  d.viewId.note.Innards[1] = 0xA3;
  d.noteId.file.Innards[0] = 0xB0;
  d.noteId.file.Innards[1] = 0xB1;
  d.noteId.note.Innards[0] = 0xB2;
  d.noteId.note.Innards[1] = 0xB3;
  return d;
}
// The 44 is the 4-byte header plus the 40 bytes of doclink_info, copied as it lies in memory.
// Comment and hint follow, each with its own zero byte: "c" and an empty hint give 44 + 2 + 1 =
// 47, then one byte of padding.
void linkExport(Bytes& b, const doclink_info& d, const std::string& comment, const std::string& hint) {
  size_t s = b.size();
  put16(b, 0xFF92);
  put16(b, static_cast<uint16_t>(44 + comment.size() + 1 + hint.size() + 1));
  const auto* p = reinterpret_cast<const uint8_t*>(&d);
  b.insert(b.end(), p, p + sizeof d);
  b.insert(b.end(), comment.begin(), comment.end());
  b.push_back(0);
  b.insert(b.end(), hint.begin(), hint.end());
  b.push_back(0);
  pad(b, s);
}
// The form a converted link must take: five records, namely an empty text, the begin, the visible
// text in style 4, the end and another empty text. Tests compare it with body() byte for byte, so
// a change to the converter's output has to be made here too.
void urlHotspot(Bytes& b, const std::string& text, const std::string& url) {
  textRecord(b, "", 0);
  size_t s = b.size();
  put16(b, 0xFFAD);
  // The 12 covers the fixed part, up to and including the data length. The record counts three
  // zero bytes after the address but the data length just one, so a 20-byte url gives 35 here and
  // 21 below.
  put16(b, static_cast<uint16_t>(12 + url.size() + 3));
  put16(b, 11);
  put32(b, 0x1008);
  put16(b, static_cast<uint16_t>(url.size() + 1));
  b.insert(b.end(), url.begin(), url.end());
  b.insert(b.end(), {0, 0, 0});
  pad(b, s);
  textRecord(b, text, 4);
  b.insert(b.end(), {0xAE, 0x02});
  textRecord(b, "", 0);
}

// Kept in the host's character set, not in UTF-8, because it goes into the records as stored
// bytes.
const std::string kRussian = testsupport::HostTextFromUtf8("Отчёт €");
// The address path for sampleLink, each id printed with Innards[1] before Innards[0], eight hex
// digits apiece. The view id starts at offset 24 (1 + 2 + 16 + 4 + 1) and the note id at 57;
// WalkerCases cuts both out by these offsets.
const std::string kDocPath = "/__2222222211111111.nsf/000000A1000000A0000000A3000000A2/000000B1000000B0000000B3000000B2";

// Gives each test one conversion context. noteWithBody builds the input and body reads the result
// back, both as record bytes without the item's type word, so the two can be compared directly.
class DocLinkTest : public testsupport::StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    ctx = std::make_unique<linkctx_info>();
    // Tests that call ReplaceDocLinks directly get no words from the settings, so they are set
    // here. ConvertDocLinks takes its words from notes.ini instead, as the driver test with Ref
    // shows.
    std::strcpy(ctx->doclink_text, "Link");
    std::strcpy(ctx->attachment_text, "Link");
  }
  void TearDown() override {
    // Runs before the base class takes the store down. The struct itself stays owned by ctx, which
    // frees it later.
    QuelmVZDeallocate(ctx.get());
    StoreFixture::TearDown();
  }
  // The note comes back open, and the test that asked for it closes it. EXPECT is used because a
  // failing ASSERT returns without a value, which a function with a return value cannot do.
  DHANDLE noteWithBody(const Bytes& records) {
    DHANDLE note = 0;
    EXPECT_EQ(HostNoteCreate(db, &note), NOERROR);
    appendText(note, "Subject", "Links");
    EXPECT_EQ(HostItemAppend(note, 0, "Body", 4, TYPE_COMPOSITE, records.data(), static_cast<uint32_t>(records.size())),
              NOERROR);
    return note;
  }
  // Joins the Body items in dump order and drops the 2-byte type in front of each value, so a
  // field spread over several items still compares as one run of records.
  Bytes body(DHANDLE note) {
    Bytes all;
    for (const testsupport::ItemDump& i : dump(note))
      if (i.name == "Body") all.insert(all.end(), i.value.begin() + 2, i.value.end());
    return all;
  }
  std::unique_ptr<linkctx_info> ctx;
};

// The hint CN=Mail1/O=Acme supplies the host Mail1, its common name. The link stands outside a
// hotspot and has no text of its own, so the new hotspot reads Link, the word from the context.
TEST_F(DocLinkTest, LinkBecomesUrlHotspotByteExact) {
  Bytes in;
  textRecord(in, "Hi", 0);
  linkExport(in, sampleLink(), kRussian, "CN=Mail1/O=Acme");
  DHANDLE note = noteWithBody(in);
  ctx->doclink_type = DOCLINK_URL_HOTSPOT;
  ASSERT_EQ(ReplaceDocLinks(ctx.get(), note, "Body"), NOERROR);
  Bytes want;
  textRecord(want, "Hi", 0);
  urlHotspot(want, "Link", "notes://Mail1" + kDocPath);
  textRecord(want, " ", 0);
  EXPECT_EQ(body(note), want);
  {
    // The rewritten field reloads through the record loader, record by record.
    auto session = std::make_unique<LSXLsiSession>();
    auto* item = new QuelmRTItem(session.get());
    // Starts at a value other than NOERROR, so the check below passes only if SIAR writes the
    // status.
    STATUS loaded = 1;
    reclist_info* list = SIAR(item, 0, note, "Body", &loaded);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(loaded, NOERROR);
    size_t count = 0;
    for (recnode_info* n = list->head; n; n = n->next) ++count;
    EXPECT_EQ(count, 7u) << "Hi, the hotspot's five records and the blank";
    // The list is freed while its session still exists, since DeleteRecordList needs both.
    DeleteRecordList(session.get(), list);
    session.reset();
  }

  // With preserve the link's own record stays, then " ", then the new form.
  DHANDLE again = noteWithBody(in);
  // The same input bytes and context serve the second note, so preserve is the one setting that
  // differs between the two results.
  ctx->preserve = 1;
  ASSERT_EQ(ReplaceDocLinks(ctx.get(), again, "Body"), NOERROR);
  Bytes kept;
  textRecord(kept, "Hi", 0);
  linkExport(kept, sampleLink(), kRussian, "CN=Mail1/O=Acme");
  textRecord(kept, " ", 0);
  urlHotspot(kept, "Link", "notes://Mail1" + kDocPath);
  textRecord(kept, " ", 0);
  EXPECT_EQ(body(again), kept);
  HostNoteClose(note);
  HostNoteClose(again);
}

// A link inside a hotspot takes that hotspot's text instead of Link, and with an empty hint the
// host comes from hint_server[0]. Link file and web form are both asked for, but the web template
// maps the link, so the address alone is written.
TEST_F(DocLinkTest, LinkHotspotTextAndWebTemplate) {
  Bytes in;
  size_t s = in.size();
  put16(in, 0xFFAD);  // a link hotspot (type 11, flag 0x40000)
  put16(in, 12);
  put16(in, 11);
  put32(in, 0x40000);
  put16(in, 0);
  pad(in, s);
  textRecord(in, kRussian, 0);
  linkExport(in, sampleLink(), "c", "");
  in.insert(in.end(), {0xAE, 0x02});
  DHANDLE note = noteWithBody(in);
  ctx->doclink_type = DOCLINK_NDL | DOCLINK_WEB_HOTSPOT;
  std::strcpy(ctx->hint_server[0], "www.example.com");
  ASSERT_EQ(ReplaceDocLinks(ctx.get(), note, "Body"), NOERROR);
  Bytes want;
  urlHotspot(want, kRussian, "http://www.example.com" + kDocPath + "?OpenDocument");
  textRecord(want, " ", 0);
  EXPECT_EQ(body(note), want) << "mapped to slot 0: no link file";
  EXPECT_EQ(ctx->dynamic.ndl_count, 0);
  HostNoteClose(note);
}

// Twelve bytes with a data length of 0: the hotspot carries no address of its own, and the length
// is even already, so no padding is needed.
void hotspotBegin(Bytes& b, uint16_t type, uint32_t flags) {
  put16(b, 0xFFAD);
  put16(b, 12);
  put16(b, type);
  put32(b, flags);
  put16(b, 0);
}
// A begin or end record: a 2-byte header (length in the high byte), version, signature.
void bracket(Bytes& b, uint16_t sig, uint16_t bracketed) {
  // Six bytes in all, the two of bracketed included, which is the number in the second byte. The
  // value bracketed is the signature of the enclosed record, 0xFFAD for a hotspot.
  b.insert(b.end(), {static_cast<uint8_t>(sig), 6, 0, 0});
  put16(b, bracketed);
}
// Names its target by an index into the note's $Links item instead of holding the ids. The 9
// counts header, index, the comment c with its zero byte and the zero byte of an empty hint; the
// tenth byte is padding.
void linkRecord(Bytes& b, uint16_t index) {
  put16(b, 0xFF91);
  put16(b, 9);
  put16(b, index);
  b.insert(b.end(), {'c', 0, 0, 0});
}

// The walker's states, each on a field of its own: what the field holds after.
TEST_F(DocLinkTest, WalkerCases) {
  const doclink_info target = sampleLink();
  const std::string url = "notes://hub" + kDocPath;
  const std::string cjk = testsupport::HostTextFromUtf8("文書");
  struct Case {
    const char* name;
    Bytes in;
    Bytes want;  // empty: the field stays as it was
    int32_t prepend = 0;
    uint16_t type = DOCLINK_URL_HOTSPOT;
  };
  std::vector<Case> cases;
  {
    // The text comes before the link record, so the walker has to hold everything from the begin
    // on until it knows the target. Once index 0 resolves, brackets, hotspot and link are replaced
    // together, and the text behind them is left alone.
    Case c{"begin bracketing a link hotspot with a link record", {}, {}};
    bracket(c.in, 0xDD, 0xFFAD);
    hotspotBegin(c.in, 11, 0x40000);
    textRecord(c.in, cjk, 0);
    linkRecord(c.in, 0);
    c.in.insert(c.in.end(), {0xAE, 0x02});
    bracket(c.in, 0xDE, 0xFFAD);
    textRecord(c.in, "after", 0);
    urlHotspot(c.want, cjk, url);
    textRecord(c.want, " ", 0);
    textRecord(c.want, "after", 0);
    cases.push_back(c);
  }
  {
    // The second begin, of type 1, arrives while the first hotspot is still held. The link is then
    // not converted, and the held records come out as they went in.
    Case c{"a button inside a held link", {}, {}};
    bracket(c.in, 0xDD, 0xFFAD);
    hotspotBegin(c.in, 11, 0x40000);
    textRecord(c.in, "x", 0);
    hotspotBegin(c.in, 1, 0);
    c.in.insert(c.in.end(), {0xAE, 0x02});
    bracket(c.in, 0xDE, 0xFFAD);
    cases.push_back(c);
  }
  {
    Case c{"a link hotspot without a link record", {}, {}};
    hotspotBegin(c.in, 11, 0x40000);
    textRecord(c.in, "x", 0);
    c.in.insert(c.in.end(), {0xAE, 0x02});
    cases.push_back(c);
  }
  {
    // The note's list has one entry, so 0 is the only valid index and 1 is just past the end.
    Case c{"a link record past the $Links entries", {}, {}};
    textRecord(c.in, "a", 0);
    linkRecord(c.in, 1);
    cases.push_back(c);
  }
  {
    // Type 0x20 opens a held link too, without any flag. That the target is absent shows only
    // after the text was held, so begin and text have to be put back before y.
    Case c{"a held link whose $Links entry is missing stays whole", {}, {}};
    hotspotBegin(c.in, 0x20, 0);
    textRecord(c.in, "x", 0);
    linkRecord(c.in, 5);
    c.in.insert(c.in.end(), {0xAE, 0x02});
    textRecord(c.in, "y", 0);
    cases.push_back(c);
  }
  {
    // Seventy records of 508 bytes make 35,560 bytes to hold before the link arrives. The field is
    // expected back unconverted, and the changing letters make a swap of neighbours visible.
    Case c{"held records that overflow keep their order", {}, {}};
    hotspotBegin(c.in, 0x20, 0);
    for (int i = 0; i < 70; ++i) textRecord(c.in, std::string(500, static_cast<char>('a' + i % 26)), 0);
    linkExport(c.in, target, "c", "");
    c.in.insert(c.in.end(), {0xAE, 0x02});
    cases.push_back(c);
  }
  {
    Case c{"a 511-byte text names the link", {}, {}};
    // The 511 in the case name is the length of the record, 8 + 503. The text itself is below the
    // limit and is kept whole.
    const std::string t(503, 'q');
    hotspotBegin(c.in, 0x20, 0);
    textRecord(c.in, t, 0);
    linkExport(c.in, target, "c", "");
    c.in.insert(c.in.end(), {0xAE, 0x02});
    urlHotspot(c.want, t, url);
    textRecord(c.want, " ", 0);
    cases.push_back(c);
  }
  {
    // Here the text alone has 600 bytes, so the hotspot takes the first 511 and drops the other
    // 89.
    Case c{"a longer text is cut to 511 bytes", {}, {}};
    hotspotBegin(c.in, 0x20, 0);
    textRecord(c.in, std::string(600, 'q'), 0);
    linkExport(c.in, target, "c", "");
    c.in.insert(c.in.end(), {0xAE, 0x02});
    urlHotspot(c.want, std::string(511, 'q'), url);
    textRecord(c.want, " ", 0);
    cases.push_back(c);
  }
  {
    Case c{"the notice after a paragraph record, before the first text", {}, {}, 1, DOCLINK_TEXT};
    c.in.insert(c.in.end(), {0x81, 0x02});
    textRecord(c.in, "Hi", 0);
    linkExport(c.in, target, "c", "");
    c.want.insert(c.want.end(), {0x81, 0x02});
    // Both notice records hold a zero byte as part of their text and count it: 8 + 20 + 1 = 29 for
    // this one. It is appended as a char because a zero inside a literal would end the string
    // early.
    textRecord(c.want, std::string("[doclinks converted]") + '\0', 0);
    textRecord(c.want, std::string(1, '\0'), 0);
    textRecord(c.want, "Hi", 0);
    // A local link is described by the hint server.
    textRecord(c.want, "Doc-Link (c) notes://hub/2222222211111111/" + kDocPath.substr(24, 32) + "/" +
                           kDocPath.substr(57) + " ", 4);
    cases.push_back(c);
  }
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes value{1, 0};
    value.insert(value.end(), c.in.begin(), c.in.end());
    DHANDLE note = 0;
    ASSERT_EQ(HostNoteCreate(db, &note), NOERROR);
    // A count word of 1, then the entry as it lies in memory. With this list index 0 resolves,
    // while 1 and 5 do not.
    Bytes links{1, 0};
    const auto* p = reinterpret_cast<const uint8_t*>(&target);
    links.insert(links.end(), p, p + sizeof target);
    ASSERT_EQ(HostItemAppend(note, 0, "$Links", 6, 7, links.data(), static_cast<uint32_t>(links.size())), NOERROR);
    ASSERT_EQ(HostItemAppend(note, 0, "Body", 4, TYPE_COMPOSITE, c.in.data(), static_cast<uint32_t>(c.in.size())),
              NOERROR);
    // Each case gets a context of its own, so nothing kept in its dynamic part carries over to the
    // next.
    auto x = std::make_unique<linkctx_info>();
    std::strcpy(x->doclink_text, "Link");
    x->doclink_type = c.type;
    x->prepend = c.prepend;
    // The links in these cases name no server, so hub is the host in the addresses expected above.
    std::strcpy(x->hint_server[0], "hub");
    ASSERT_EQ(ReplaceDocLinks(x.get(), note, "Body"), NOERROR);
    EXPECT_EQ(body(note), c.want.empty() ? c.in : c.want);
    QuelmVZDeallocate(x.get());
    HostNoteClose(note);
  }
}

TEST_F(DocLinkTest, AddressAndLinkFileForms) {
  doclink_info d = sampleLink();
  std::strcpy(ctx->dynamic.hotspot_text, "a&b c=\"<x>\"\\y");
  // The backslash turns into a slash, while the ampersand, blanks, equals sign, quotes and angle
  // brackets are percent-encoded.
  EXPECT_EQ(ExpandUrlTemplate(ctx.get(), 0, "x/%text%", "", &d), "x/a%26b%20c%3D%22%3Cx%3E%22/y");
  // With an empty server the template leaves three slashes in a row, which come out as one.
  EXPECT_EQ(ExpandUrlTemplate(ctx.get(), 0, "notes://%server%/%db%", "", &d), "notes:/__2222222211111111.nsf");
  // Slashes inside the server value are encoded, so it stays a single part of the address and the
  // ../ in it cannot climb the path.
  EXPECT_EQ(ExpandUrlTemplate(ctx.get(), 0, "h://%server%/%dbid%", "evil/../x y", &d),
            "h://evil%2F..%2Fx%20y/2222222211111111");
  // With the replica id alone set, the link points to a database, and its address ends after the
  // file name.
  doclink_info db{};
  db.replicaId = d.replicaId;
  EXPECT_EQ(NotesUrl("S", &db), "notes://S/__2222222211111111.nsf");
  // A server named in the host set is written as the UTF-8 a URL reader decodes.
  EXPECT_EQ(NotesUrl(host::hostTextFromUtf8("Köln-東京").c_str(), &db),
            "notes://K%C3%B6ln-%E6%9D%B1%E4%BA%AC/__2222222211111111.nsf");
  // Without a view id a 0 is written in its place, so the note id keeps its position in the path.
  doclink_info noView = d;
  noView.viewId = {};
  EXPECT_EQ(NotesUrl("S", &noView),
            "notes://S/__2222222211111111.nsf/0/000000B1000000B0000000B3000000B2");
  std::string text;
  // The description shows the bare replica id, without the underscores and .nsf of the address,
  // and ends in a blank.
  FormatLinkDescription("S", "c", "", &db, &text);
  EXPECT_EQ(text, "DB-Link (c) notes://S/2222222211111111 ");
  // The comment cannot close its element and add a hint of its own.
  EXPECT_EQ(BuildNdlText(ctx.get(), "Mail<1>", "</REM><HINT>evil</HINT>", "", &d, nullptr),
            "Auto-generated by iCorvane!<NDL>\n<REPLICA 22222222:11111111>\n"
            "<VIEW OF000000A1:000000A0-ON000000A3:000000A2>\n<NOTE OF000000B1:000000B0-ON000000B3:000000B2>\n"
            "<HINT>Mail1</HINT>\n<REM>/REMHINTevil/HINT</REM>\n</NDL>\n");
}

// In these lists local or Local stands for a link without a server. A replica id in the override
// list beats an exclusion. Once an include list exists, a link it does not name is excluded,
// including one without a server.
TEST_F(DocLinkTest, ExcludeIncludeAndOverride) {
  struct Case {
    const char* server;
    const char* exclude;
    const char* include;
    const char* override_;
    bool converted;
  } cases[] = {
      {"", "local", "", "", false},
      {"", "LOCAL", "", "2222222211111111", true},
      {"Mail1", "", "Mail1", "", true},
      {"Mail2", "", "Mail1", "", false},
      {"", "", "Mail1", "", false},
      {"", "", "Local", "", true},
  };
  for (const Case& c : cases) {
    auto w = std::make_unique<linkwalk_info>();
    auto x = std::make_unique<linkctx_info>();
    x->doclink_type = DOCLINK_URL_TEXT;
    std::strcpy(x->exclude[0], c.exclude);
    // The count says how many entries are in use, so an empty column leaves its list out of play.
    x->exclude_count = c.exclude[0] ? 1 : 0;
    std::strcpy(x->include[0], c.include);
    x->include_count = c.include[0] ? 1 : 0;
    std::strcpy(x->replica_override[0], c.override_);
    x->replica_count = c.override_[0] ? 1 : 0;
    // ConvertOneLink is handed the walker alone, so the context has to be attached to it first.
    w->context = x.get();
    doclink_info d = sampleLink();
    ASSERT_EQ(ConvertOneLink(w.get(), c.server, "", "", &d), NOERROR);
    EXPECT_EQ(x->dynamic.excluded == 0, c.converted) << c.server << " " << c.exclude << c.include;
    EXPECT_FALSE(w->segments.empty()) << "an excluded link leaves its trace";
  }
}

// The word Ref from the settings replaces the Link that the fixture put into ctx. The test goes
// from the references in the body to the file items, and from those to the stored objects with the
// content.
TEST_F(DocLinkTest, DriverAttachesLinkFilesExactly) {
  writeIni("iCorvaneDocLinkText=\"Ref\"\n");
  Bytes in;
  textRecord(in, "Hi", 0);
  linkExport(in, sampleLink(), kRussian, "CN=Mail1/O=Acme");
  linkExport(in, sampleLink(), "two", "");
  DHANDLE note = noteWithBody(in);
  ctx->doclink_type = DOCLINK_NDL;
  ASSERT_EQ(ConvertDocLinks(ctx.get(), note), NOERROR);
  Bytes want;
  textRecord(want, "Hi", 0);
  textRecord(want, "[Ref1]", 0);
  textRecord(want, "[Ref2]", 0);
  EXPECT_EQ(body(note), want);
  DHANDLE noteDb = 0;
  HostNoteGetInfo(note, NOTE_INFO_DB, &noteDb);
  std::vector<testsupport::ItemDump> files;
  for (const testsupport::ItemDump& i : dump(note))
    if (i.name == "$FILE") files.push_back(i);
  ASSERT_EQ(files.size(), 2u);
  for (size_t n = 0; n < 2; ++n) {
    const std::string name = "Ref" + std::to_string(n + 1) + ".ndl";
    const Bytes& v = files[n].value;
    EXPECT_EQ(files[n].flags, 7);
    // Type word, fixed structure, then the name without a terminating zero, which is why
    // nameLength has to be right.
    ASSERT_EQ(v.size(), 2 + sizeof(FILEOBJECT_tag) + name.size());
    EXPECT_EQ(v[0] | (v[1] << 8), TYPE_OBJECT);
    FILEOBJECT_tag f;
    // Copied out because the structure begins 2 bytes into the value, where it may not be aligned.
    std::memcpy(&f, v.data() + 2, sizeof f);
    EXPECT_EQ(f.objectType, 0);
    EXPECT_EQ(f.nameLength, name.size());
    EXPECT_EQ(f.hostType | f.compression | f.attributes | f.flags, 0);
    EXPECT_EQ(std::string(v.begin() + 2 + sizeof f, v.end()), name);
    DHANDLE block = 0;
    // The item holds just an object id and a size; the content is read from the database the note
    // belongs to.
    ASSERT_EQ(HostObjectRead(noteDb, f.objectId, 0, f.fileSize, &block), NOERROR);
    std::string content(static_cast<const char*>(HostMemLock(block)), f.fileSize);
    HostMemUnlock(block);
    HostMemFree(block);
    doclink_info d = sampleLink();
    // The expected text comes from BuildNdlText itself, so this proves that it is stored
    // unchanged. The wording is pinned in AddressAndLinkFileForms. The first link has the server
    // Mail1, the second none.
    EXPECT_EQ(content, BuildNdlText(ctx.get(), n == 0 ? "Mail1" : "", n == 0 ? kRussian.c_str() : "two", "", &d,
                                    nullptr));
  }
  EXPECT_EQ(ctx->dynamic.ndl_count, 0);
  HostNoteClose(note);
}

// A run without faults first gives the result that a successful run must match. Each later run
// builds the same note afresh, so nothing from a failed run is carried over.
TEST_F(DocLinkTest, AppendFaultLeavesMessageWhole) {
  Bytes in;
  textRecord(in, "Hi", 0);
  linkExport(in, sampleLink(), kRussian, "CN=Mail1/O=Acme");
  std::vector<testsupport::ItemDump> converted;
  {
    DHANDLE note = noteWithBody(in);
    auto c = std::make_unique<linkctx_info>();
    c->doclink_type = DOCLINK_NDL | DOCLINK_URL_HOTSPOT;
    ASSERT_EQ(ConvertDocLinks(c.get(), note), NOERROR);
    for (const testsupport::ItemDump& i : dump(note))
      if (i.name != "$FILE" && i.name != "iCorvaneStamp") converted.push_back(i);
    QuelmVZDeallocate(c.get());
    HostNoteClose(note);
  }
  uint32_t points = testsupport::RunEveryAppendFailure(
      [&](uint32_t k) {
        testsupport::RoadRun run;
        DHANDLE note = noteWithBody(in);
        auto c = std::make_unique<linkctx_info>();
        c->doclink_type = DOCLINK_NDL | DOCLINK_URL_HOTSPOT;
        run.before = dump(note);
        // Armed only after the note is built and dumped, so the appends that set up the test are
        // not the ones to fail.
        testsupport::FailAppendsAfter(k);
        run.status = ConvertDocLinks(c.get(), note);
        // The stamp's time differs from run to run.
        for (const testsupport::ItemDump& i : dump(note))
          if (i.name != "$FILE" && i.name != "iCorvaneStamp") run.after.push_back(i);
        // On failure the dump is taken again in full. The one in before is unfiltered too, so a
        // file item or stamp left behind would show as a difference.
        if (run.status != NOERROR) run.after = dump(note);
        QuelmVZDeallocate(c.get());
        HostNoteClose(note);
        return run;
      },
      converted);
  // Without this check a run in which no append was made to fail would pass and prove nothing.
  EXPECT_GT(points, 0u);
}

// No output is compared here: damaged values must be walked to their end, and segments must keep
// within their size. The fixed seed repeats the same mutations for the same corpus.
TEST_F(DocLinkTest, WalkerCorpusAndMutationsRunClean) {
  std::vector<testsupport::CorpusInput> corpus = testsupport::FuzzCorpus("linkwalk");
  ASSERT_FALSE(corpus.empty());
  std::mt19937 rng(45);
  for (const testsupport::CorpusInput& input : corpus) {
    for (int round = 0; round < 200; ++round) {
      Bytes v = input.bytes;
      // Round 0 walks the input as it is. Later rounds overwrite three positions, which may
      // coincide.
      if (round > 0 && !v.empty())
        for (int k = 0; k < 3; ++k) v[rng() % v.size()] = static_cast<uint8_t>(rng());
      auto w = std::make_unique<linkwalk_info>();
      auto c = std::make_unique<linkctx_info>();
      // Cycles through the 64 combinations of the six type bits, so 200 rounds use each at least
      // three times.
      c->doclink_type = static_cast<uint16_t>(round & 0x3F);
      c->prepend = round & 1;
      w->context = c.get();
      w->doclink_type = c->doclink_type;
      WalkItemValue(v.data(), static_cast<uint32_t>(v.size()), round & 1, w.get());
      // The second walk uses the same walker, so it starts from whatever state the first one left
      // behind.
      WalkItemValue(v.data(), static_cast<uint32_t>(v.size()), 0, w.get());
      for (const Bytes& s : w->segments) EXPECT_LE(s.size(), kSegmentCapacity);
      QuelmVZDeallocate(c.get());
    }
  }
}
}  // namespace

namespace {
class DocLinkDriverTest : public DocLinkTest {
 protected:
  // Two links are enough to tell a limit of 1 from a limit of 2. Neither has a server hint.
  DHANDLE twoLinks() {
    Bytes in;
    textRecord(in, "Hi", 0);
    linkExport(in, sampleLink(), "a", "");
    linkExport(in, sampleLink(), "b", "");
    return noteWithBody(in);
  }
  std::string firstAttachment(DHANDLE note) {
    char name[260] = {};
    return HostAttachmentGetInfo(note, 0, name, sizeof name) ? name : "";
  }
};

// The reference is built from the link word and the file name from the attachment word, which
// follows the link word when it is not set. A pair of quotes is stripped, while a lone quote stays
// part of the word.
TEST_F(DocLinkDriverTest, LinkWordsAndFileNamesFromSettings) {
  struct Case {
    const char* ini;
    const char* reference;
    const char* file;
  } cases[] = {
      {"iCorvaneDocLinkText=\"Web\"\n", "[Web1]", "Web1.ndl"},
      {"iCorvaneDocLinkText=\"\n", "[\"1]", "\"1.ndl"},
      {"iCorvaneAttachmentText=../../etc/x\n", "[Link1]", "______etc_x1.ndl"},
      {"iCorvaneAttachmentText=C:\\dir\\f\n", "[Link1]", "C__dir_f1.ndl"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ini);
    writeIni(c.ini);
    DHANDLE note = twoLinks();
    auto x = std::make_unique<linkctx_info>();
    x->doclink_type = DOCLINK_NDL;
    ASSERT_EQ(ConvertDocLinks(x.get(), note), NOERROR);
    const Bytes b = body(note);
    // The body contains zero bytes, so the reference is searched for as bytes and not as a C
    // string.
    EXPECT_NE(std::search(b.begin(), b.end(), c.reference, c.reference + std::strlen(c.reference)), b.end());
    // Dots, slashes, backslashes and the colon each become an underscore: ../../etc/x gives six of
    // them before etc.
    EXPECT_EQ(firstAttachment(note), c.file);
    QuelmVZDeallocate(x.get());
    HostNoteClose(note);
  }
}

// With the setting on, a message that carries a .ndl file or the stamp counts as processed:
// ConvertDocLinks returns NOERROR and changes nothing. The end of the name decides, so
// links.ndl.txt does not count.
TEST_F(DocLinkDriverTest, SkippedMessagesStayAsTheyCame) {
  const std::string disk = dataDir() + "/plain.txt";
  FILE* f = std::fopen(disk.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fputs("x", f);
  std::fclose(f);
  struct Case {
    const char* name;
    const char* attachment;  // null: none
    bool stamped;
    bool converted;
  } cases[] = {
      {"links.ndl.txt is no link file", "links.ndl.txt", false, true},
      {"old.ndl is", "old.ndl", false, false},
      {"stamped", nullptr, true, false},
  };
  writeIni("iCorvanePreventMultipleProcessing=1\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DHANDLE note = twoLinks();
    if (c.attachment) {
      ASSERT_EQ(HostAttachFile(note, "$FILE", 5, disk.c_str(), c.attachment, 0), NOERROR);
    }
    if (c.stamped) {
      TIMEDATE t{};
      HostItemSetTime(note, "iCorvaneStamp", &t);
    }
    // Taken after the file and the stamp were added, so only what ConvertDocLinks does can make
    // the dumps differ.
    const auto before = dump(note);
    auto x = std::make_unique<linkctx_info>();
    x->doclink_type = DOCLINK_URL_TEXT;
    ASSERT_EQ(ConvertDocLinks(x.get(), note), NOERROR);
    EXPECT_EQ(dump(note) != before, c.converted);
    QuelmVZDeallocate(x.get());
    HostNoteClose(note);
  }
}

// The limit is the highest number still allowed: two links pass with 2 and exceed 1. Over it the
// message keeps its links, and a copy goes to the log database with the routing state HOLD and the
// former state in an item of its own.
TEST_F(DocLinkDriverTest, LinkLimitCopiesToLogDatabaseAndHolds) {
  ASSERT_EQ(HostDbCreate("log.nsf"), NOERROR);
  for (int limit : {1, 2}) {
    SCOPED_TRACE(limit);
    writeIni("iCorvaneDocLinkLimit=" + std::to_string(limit) + "\niCorvaneLogDb=log.nsf\n");
    DHANDLE note = twoLinks();
    HostItemSetText(note, "RoutingState", "READY", 5);
    const Bytes old = body(note);
    auto x = std::make_unique<linkctx_info>();
    x->doclink_type = DOCLINK_URL_TEXT;
    ASSERT_EQ(ConvertDocLinks(x.get(), note), NOERROR);
    tagTIMEDATE t{};
    EXPECT_TRUE(HostItemGetTime(note, "iCorvaneStamp", &t)) << "counted outside a client";
    ORIGINATORID_tag oid{};
    HostNoteGetInfo(note, NOTE_INFO_OID, &oid);
    DHANDLE log = 0, copy = 0;
    ASSERT_EQ(HostDbOpen("log.nsf", &log), NOERROR);
    // The copy is looked up by the note's own universal id, so it must have kept that id. The
    // second round uses a new note, which the first round's copy cannot be mistaken for.
    const bool copied = HostNoteOpenByUnid(log, &oid.unid, 0, &copy) == NOERROR;
    if (limit == 1) {
      EXPECT_EQ(body(note), old) << "over the limit: links unconverted";
      ASSERT_TRUE(copied);
      char state[16] = {}, former[16] = {};
      HostItemGetText(copy, "RoutingState", state, sizeof state);
      HostItemGetText(copy, "ZORVRoutingState", former, sizeof former);
      EXPECT_STREQ(state, "HOLD");
      EXPECT_STREQ(former, "READY");
      HostNoteClose(copy);
    } else {
      EXPECT_NE(body(note), old);
      EXPECT_FALSE(copied);
    }
    HostDbClose(log);
    QuelmVZDeallocate(x.get());
    HostNoteClose(note);
  }
}
}  // namespace
