// Hotspots, document links, section titles in hotspots and file attachment
// hotspots, rendered by the real generator over record lists and judged by
// the XHTML and HTML 4.01 validators.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/attachments.h"
#include "core/signatures.h"
#include "core/status.h"
#include "core/rt_chunk.h"
#include "export/generator.h"
#include "export/hotspot_render.h"
#include "generator_fixture.h"
#include "host/host_ini.h"
#include "host/host_log.h"
#include "host/host_store.h"
#include "support/host_fixture.h"
#include "support/validators.h"

namespace {

using namespace testsupport;

// Writes the low byte first: le(0x0800, 2) gives 00 08. Higher bytes that do not fit into n are
// dropped, and n must not exceed 4, the width of the value.
Bytes le(uint32_t v, int n) {
  Bytes b;
  for (int i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
  return b;
}
// Joins without padding, so the order of the parts in a call is the byte layout of the record.
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
// Takes the length from the string object, so a NUL inside the text is kept. The optional
// terminator comes on top of it.
Bytes str(const std::string& s, bool nul = false) {
  Bytes b(s.begin(), s.end());
  if (nul) b.push_back(0);
  return b;
}
// A word record: signature, length, body.
Bytes word(uint16_t signature, const Bytes& body) {
  // The length field includes the four bytes of signature and length: a body of 10 bytes is stored
  // as 14, an empty one as 4. It has two bytes, so a body may have at most 65531.
  return cat({le(signature, 2), le(static_cast<uint32_t>(4 + body.size()), 2), body});
}
// A hotspot begin: type, flags, data length, data (the text and its NUL).
Bytes hotspot(uint16_t type, uint32_t flags, const std::string& data, bool v4 = true, bool nul = true) {
  // The data length counts the terminator, so "tip" is stored as 4. Only with empty text and nul
  // off does it become 0, which the pop-up without text relies on.
  Bytes d = str(data, nul);
  return word(v4 ? SIG_CD_HOTSPOTBEGIN2 : SIG_CD_HOTSPOTBEGIN,
              cat({le(type, 2), le(flags, 4), le(static_cast<uint32_t>(d.size()), 2), d}));
}
// Takes finished bytes where hotspot takes a text, for data that holds more than one string. It
// uses the older begin signature, so its hotspots close with endV3.
Bytes hotspotData(uint16_t type, uint32_t flags, const Bytes& d) {
  return word(SIG_CD_HOTSPOTBEGIN, cat({le(type, 2), le(flags, 4), le(static_cast<uint32_t>(d.size()), 2), d}));
}
// The end has to match the begin: hotspot writes the newer signature unless told otherwise and
// then goes with endV4; with v4 off it goes with endV3.
Bytes endV4() { return hotspotEnd(true); }
Bytes endV3() { return hotspotEnd(false); }
Bytes targetRecord(const std::string& name) {
  return word(SIG_CD_TARGET, cat({le(static_cast<uint32_t>(name.size()), 2), Bytes(6, 0), str(name)}));
}
// The length here is that of the whole script, which may be spread over several script parts
// following the event. It is given separately from the parts, so a test can make the two differ.
Bytes eventRecord(uint16_t type, uint16_t action, uint32_t length) {
  return word(SIG_CD_EVENT, cat({le(0, 4), le(type, 2), le(action, 2), le(length, 4), Bytes(16, 0)}));
}
Bytes scriptPart(const std::string& s) {
  return word(SIG_CD_SCRIPT_PART, cat({le(0, 2), le(static_cast<uint32_t>(s.size()), 2), le(0, 2), Bytes(8, 0), str(s)}));
}
Bytes urlResource(const std::string& url, const std::string& hint = "") {
  // The address length stands before the hint length, but the texts follow in the opposite order,
  // hint first. Swapping either pair would cut both texts at the wrong place.
  return word(SIG_CD_RESOURCE, cat({le(0, 4), le(1, 2), le(0, 2), le(static_cast<uint32_t>(url.size()), 2),
                                    le(static_cast<uint32_t>(hint.size()), 2), le(0, 2), Bytes(8, 0), str(hint),
                                    str(url)}));
}

// The note link of replica 0123456789ABCDEF, view 000102..0F and note 101112..1F.
doclink_info noteLink(bool view = true, bool note = true) {
  doclink_info l{};
  // The second word is the high half: 01234567 in Innards[1] and 89ABCDEF in Innards[0] read as
  // 0123456789ABCDEF. The view and note ids follow the same order, file part before note part.
  l.replicaId.Innards[0] = 0x89ABCDEF;
  l.replicaId.Innards[1] = 0x01234567;
  // An id left out stays zero from the initialiser, and that makes the link kind: without the note
  // it is a view link, without both a database link. Without the view alone, the address gets "0"
  // in the view's place.
  if (view) {
    l.viewId.file.Innards[0] = 0x04050607, l.viewId.file.Innards[1] = 0x00010203;
    l.viewId.note.Innards[0] = 0x0C0D0E0F, l.viewId.note.Innards[1] = 0x08090A0B;
  }
  if (note) {
    l.noteId.file.Innards[0] = 0x14151617, l.noteId.file.Innards[1] = 0x10111213;
    l.noteId.note.Innards[0] = 0x1C1D1E1F, l.noteId.note.Innards[1] = 0x18191A1B;
  }
  return l;
}
// Copies the structure as it lies in memory, so the record has the byte order and layout of the
// machine running the test.
Bytes linkBytes(const doclink_info& l) {
  Bytes b(sizeof l);
  std::memcpy(b.data(), &l, sizeof l);
  return b;
}
// The three texts are terminated even when empty, so that each can be found by counting NULs after
// the link.
Bytes linkExport(const doclink_info& l, const std::string& comment = "", const std::string& hint = "",
                 const std::string& anchor = "") {
  return word(SIG_CD_LINKEXPORT, cat({linkBytes(l), str(comment, true), str(hint, true), str(anchor, true)}));
}
Bytes linkByIndex(uint16_t index) { return word(SIG_CD_LINK, cat({le(index, 2), str("", true), str("", true)})); }
// Unlike in linkExport, the anchor has no terminator: its length stands in the header and its text
// follows the link structure.
Bytes noteResource(const doclink_info& l, const std::string& anchor = "") {
  return word(SIG_CD_RESOURCE, cat({le(2, 4), le(2, 2), le(0, 2), le(static_cast<uint32_t>(anchor.size()), 2), le(0, 2),
                                    le(0, 2), Bytes(8, 0), linkBytes(l), str(anchor)}));
}
// A section title bar: flags, title (with its terminator), font colour index.
Bytes titleBar(uint32_t flags, const std::string& title, uint8_t color = 0) {
  // The tests below use two parts of the flags: 0x10 makes the section start expanded, and the top
  // four bits carry the mail style.
  return word(SIG_CD_SECTION_BAR, cat({le(flags, 4), Bytes{1, 0, color, 10}, Bytes(2, 0), str(title, true)}));
}
Bytes sectionStyle(uint16_t marker) {
  Bytes b = byteRecord(0x62, 8);
  put16(b, 4, marker);
  return b;
}
// The colour goes into bytes 4 to 6, so 0x12, 0x34, 0x56 has to come out as #123456.
Bytes colorRecord(uint8_t r, uint8_t g, uint8_t b) {
  Bytes c = byteRecord(0xD2, 8);
  put16(c, 2, 1);
  c[4] = r, c[5] = g, c[6] = b;
  return c;
}
// The file hotspot: the unique name, then the display name.
Bytes fileHotspot(const std::string& unique, const std::string& display) {
  // The terminator of the first name is what separates the two: "r.txt" and "x" make 8 bytes of
  // data, with the display name starting at byte 6.
  return hotspotData(4, 0, cat({str(unique, true), str(display, true)}));
}

// The validators judge whole documents, so a fragment gets the smallest page around it, including
// the title element that the document type requires.
std::string xhtmlPage(const std::string& body) {
  return "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
         "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">"
         "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>t</title></head><body><div>" +
         body + "</div></body></html>";
}
std::string htmlPage(const std::string& body) {
  return "<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\"><html><head><title>t</title></head><body>"
         "<div>" +
         body + "</div></body></html>";
}

// The query is a plain function pointer that can carry no state of a test, so its answer, slot
// count and last question pass through these three variables. The pointer refers to a string of
// the test and has to be cleared before that string ends.
std::string* queryAnswer = nullptr;
uint16_t queryCount = 4;
std::string queried;
// The note link list's data type.
constexpr uint16_t kTypeNoteLinkList = 0x0800;

uint16_t answerQuery(QuelmRTChunk* chunk, uint16_t kind, const char* replica, uint16_t, tagTIMEDATE,
                     UNIVERSALNOTEID_tag, UNIVERSALNOTEID_tag, const char* text1, uint16_t, const char*, uint16_t,
                     const char*, uint16_t) {
  queried = std::to_string(kind) + ":" + (replica ? replica : "") + ":" + (text1 ? text1 : "");
  // Only slot 1 is ever filled; the slot count then tells the generator whether it is the whole
  // address or just its first part.
  if (queryAnswer) chunk->SetEventRetString(1, queryAnswer->c_str(), static_cast<uint16_t>(queryAnswer->size()));
  chunk->slotCount = queryCount;
  return 0;
}

// Renders record lists without storing them: build replaces the list, and html runs it through the
// generator and returns the fragment. Tests that must change the context, or look at it
// afterwards, call build, prepare and PrXMLStr themselves and read output(). A note exists only
// for tests that ask for one through note() or noteUnid().
class HotspotRenderTest : public GeneratorTest {
 protected:
  void SetUp() override {
    GeneratorTest::SetUp();
    ASSERT_EQ(HostDbCreate("links.nsf"), NOERROR);
    ASSERT_EQ(HostDbOpen("links.nsf", &db_), NOERROR);
  }
  void TearDown() override {
    // The note belongs to the database and is closed before it; its handle is zero if the test
    // never asked for one.
    if (note_) HostNoteClose(note_);
    HostDbClose(db_);
    GeneratorTest::TearDown();
  }
  void build(const std::vector<Bytes>& records) {
    // Several renderings in one test share the list, so the old records are freed and the header
    // zeroed before new ones are added. Otherwise a fragment would also contain the records of the
    // one before.
    FreeRecordListContents(&session_, &list_);
    list_ = reclist_info{};
    for (const Bytes& r : records) add(r);
  }
  // The rendered fragment of the records.
  std::string html(const std::vector<Bytes>& records, const std::string& options = "",
                   uint16_t kind = GEN_KIND_XHTML, STATUS expected = 0) {
    build(records);
    // The fragment setting leaves out the page frame, which lets the tests compare from the first
    // character of the output.
    return render("Generation=Fragment " + options, kind, expected);
  }
  // A note of the test database behind the item.
  DHANDLE note() {
    // Made at the first request and kept for the test. Setting the item's handle is what lets the
    // generator find the note's items, attachments and id.
    if (!note_) {
      EXPECT_EQ(HostNoteCreate(db_, &note_), NOERROR);
      item_.Handle = note_;
    }
    return note_;
  }
  UNIVERSALNOTEID_tag noteUnid() {
    ORIGINATORID_tag oid{};
    HostNoteGetInfo(note(), NOTE_INFO_OID, &oid);
    return oid.unid;
  }
  // Writes 32 lower-case digits with the high word of each half first, the form in which the id
  // appears in attachment addresses.
  static std::string hex32(const UNIVERSALNOTEID_tag& id) {
    char d[40];
    std::snprintf(d, sizeof d, "%08x%08x%08x%08x", id.file.Innards[1], id.file.Innards[0], id.note.Innards[1],
                  id.note.Innards[0]);
    return d;
  }
  // Both validators over the records rendered in both kinds.
  void expectValid(const std::vector<Bytes>& records, const std::string& options) {
    // Builds the list anew for each kind, so neither rendering sees records the other has used.
    // The fragment is added to the message, as the validator's text alone would not show it.
    const std::string x = html(records, options, GEN_KIND_XHTML);
    EXPECT_EQ(XhtmlValidatorMessages(xhtmlPage(x)), "") << options << "\n" << x;
    const std::string h = html(records, options, GEN_KIND_HTML);
    EXPECT_EQ(Html401ValidatorMessages(htmlPage(h)), "") << options << "\n" << h;
  }

  DHANDLE db_ = 0;
  DHANDLE note_ = 0;
};

struct Case {
  const char* name;
  std::vector<Bytes> records;
  const char* options;
  std::string expected;  // the whole fragment
};

// Text between begin and end becomes the content, and the records between them shape the opening
// tag. In the three-part script the parts hold 12 characters, the event says 9, so x="abc"d;
// remains and ZZZ is dropped. "return false;" is then added, directly after a closing semicolon
// and otherwise behind "; ". The event with action 1 leaves no attribute, unlike those with action
// 4.
TEST_F(HotspotRenderTest, HotspotForms) {
  // With URLEncodeFilenames, backslashes turn into slashes and the blank into %20; without it the
  // address keeps its blanks, but the euro still becomes its UTF-8 bytes %E2%82%AC. SuppressLinks
  // removes the address link and leaves the document link alone. Where an address contains a NUL,
  // the explicit length 14 is needed, since a plain literal would end at that NUL: 9 characters,
  // the NUL and "junk".
  const std::vector<Case> cases = {
      {"pop-up with an ampersand",
       {hotspot(1, 0, "Tom & Jerry", false), textRecord("see"), endV3()},
       "",
       "<a onclick=\"return false;\" title=\"Tom &amp; Jerry\" style=\"text-decoration: none; background: "
       "#ffffc2\">see</a>"},
      {"pop-up with standard font tags",
       {hotspot(22, 0, "tip", false), textRecord("see"), endV3()},
       "StandardFontTags=Yes",
       "<a onclick=\"return false;\" title=\"tip\" href=\"\">see</a>"},
      {"pop-up without text", {hotspot(1, 0, "", false, false), textRecord("plain"), endV3()}, "", "plain"},
      {"computed text list", {hotspot(1, 0x40010, "\"a\" : \"b<\"", false), endV3()}, "", "a;b&lt;"},
      {"computed pop-up without formula: nothing shown",
       {hotspot(1, 0x40000, "x", false), textRecord("hidden"), endV3(), textRecord("after")},
       "",
       "after"},
      {"address link encoded",
       {hotspot(11, 0x1000, "file:\\\\srv\\a b&c.txt"), textRecord("doc"), endV4()},
       "URLEncodeFilenames=Yes",
       "<a href=\"file://srv/a%20b&amp;c.txt\">doc</a>"},
      {"address link unchanged but escaped",
       {hotspot(11, 0x1000, "http://x/?a=\"1\"&b=<2> \x14\x20\xac"), textRecord("x"), endV4()},
       "",
       "<a href=\"http://x/?a=&quot;1&quot;&amp;b=&lt;2&gt; %E2%82%AC\">x</a>"},
      {"address link with target and attributes",
       {hotspot(11, 0x1000, "http://x/"), targetRecord("_blank"), htmlAttributes("i1", "n1"), textRecord("x"),
        endV4()},
       "",
       "<a href=\"http://x/\" target=\"_blank\" id=\"i1\" name=\"n1\">x</a>"},
      {"address link suppressed", {hotspot(11, 0x1000, "http://x/"), textRecord("x"), endV4()}, "SuppressLinks=Yes",
       "x"},
      {"script events",
       {hotspot(2, 0x200000, ""), eventRecord(1, 4, 9), scriptPart("alert(1)"), eventRecord(5, 4, 5),
        scriptPart("f();"), eventRecord(2, 1, 3), scriptPart("bad"), textRecord("run"), endV4()},
       "",
       "<a href=\"\" onclick=\"alert(1); return false;\" onmouseover=\"f();return false;\">run</a>"},
      {"script in three parts cut at its length",
       {hotspot(2, 0x200000, ""), eventRecord(1, 4, 9), scriptPart("x=\"a"), scriptPart("bc\""), scriptPart("d;ZZZ"),
        textRecord("go"), endV4()},
       "",
       "<a href=\"\" onclick=\"x=&quot;abc&quot;d;return false;\">go</a>"},
      {"script ending in a quote gets its separator",
       {hotspot(2, 0x200000, ""), eventRecord(1, 4, 5), scriptPart("s=\"\""), textRecord("go"), endV4()},
       "",
       "<a href=\"\" onclick=\"s=&quot;&quot;; return false;\">go</a>"},
      {"URL resource link with a hint",
       {word(SIG_CD_HOTSPOTBEGIN3, cat({le(32, 2), le(8, 4), le(0, 2)})), urlResource("mailto:a@b", "hint"),
        hotspot(11, 8, "x"), textRecord("mail"), endV4()},
       "",
       "<a href=\"mailto:a@b\">mail</a>"},
      {"URL resource address ends at its first NUL",
       {word(SIG_CD_HOTSPOTBEGIN3, cat({le(32, 2), le(8, 4), le(0, 2)})),
        urlResource(std::string("http://r/\0junk", 14)), hotspot(11, 8, "x"), textRecord("r"), endV4()},
       "",
       "<a href=\"http://r/\">r</a>"},
      {"empty URL resource opens nothing",
       {urlResource(""), hotspot(11, 8, "x"), textRecord("t"), endV4()}, "", "t"},
      {"document link record inside a hotspot",
       {hotspot(11, 8, "x"), beginRecord(0, SIG_CD_LINKEXPORT), linkExport(noteLink()), endRecord(0, SIG_CD_LINKEXPORT),
        textRecord("doc"), endV4()},
       "SuppressLinks=Yes",
       "<a href=\"//__0123456789ABCDEF.NSF/000102030405060708090A0B0C0D0E0F/"
       "101112131415161718191A1B1C1D1E1F?OpenDocument\">doc</a>"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(html(c.records, c.options), c.expected) << c.name;
    // The exact text is compared in the XHTML kind only; this call covers the HTML kind by its
    // validator.
    expectValid(c.records, c.options);
  }
}

// With RaiseLinkEvent the generator hands the address it found to the caller and uses the answer
// instead. The option selects the kinds of link asked about: URL, Doc or All.
TEST_F(HotspotRenderTest, LinkEventsAskTheCaller) {
  ASSERT_NE(chunk_.state, nullptr);
  chunk_.state->QueryLinkData = &answerQuery;
  std::string answer = "https://served/a?b&c";
  queryAnswer = &answer;
  // With a count of 4, slot 1 is taken as the complete address. It is still escaped for the
  // attribute, so the "&" of the answer becomes "&amp;".
  queryCount = 4;
  EXPECT_EQ(html({hotspot(11, 0x1000, "http://x/"), textRecord("x"), endV4()}, "RaiseLinkEvent=URL"),
            "<a href=\"https://served/a?b&amp;c\">x</a>");
  EXPECT_EQ(queried, "2:http://x/:");
  // A URL resource's address goes to the caller as far as its first NUL.
  EXPECT_EQ(html({word(SIG_CD_HOTSPOTBEGIN3, cat({le(32, 2), le(8, 4), le(0, 2)})),
                  urlResource(std::string("http://r/\0junk", 14)), hotspot(11, 8, "x"), textRecord("r"), endV4()},
                 "RaiseLinkEvent=URL"),
            "<a href=\"https://served/a?b&amp;c\">r</a>");
  EXPECT_EQ(queried, "2:http://r/:");
  EXPECT_EQ(html({linkExport(noteLink(), "c", "", "")}, "RaiseLinkEvent=Doc"),
            "<a href=\"https://served/a?b&amp;c\"><img src=\"/icons/doclink.gif\" alt=\"\" border=\"0\" /></a>");
  // For a document link the kind is 0, the database name takes the place of the address, and the
  // record's comment arrives as the text.
  EXPECT_EQ(queried, "0:__0123456789ABCDEF.NSF:c");
  // Slot count 0: the three parts make the address.
  queryCount = 0;
  // Directory, database and view are joined by slashes. Slot 1 alone is filled, so the view part
  // stays empty and "/?OpenView" follows the database directly.
  answer = "db.nsf";
  EXPECT_EQ(html({linkExport(noteLink(true, false))}, "RaiseLinkEvent=All LinkURLDirectory=http://h"),
            "<a href=\"http://h/db.nsf/?OpenView\"><img src=\"/icons/viewlink.gif\" alt=\"\" border=\"0\" /></a>");
  // The answer is a local string, so the pointer must not outlive the test. The slot count stays
  // at 0; a later user has to set it again.
  queryAnswer = nullptr;
  chunk_.state->QueryLinkData = nullptr;
}

// An address is built from prefix, optional server hint, database, view, note and command, with an
// anchor after the command. Without a directory it starts with "//", with DoclinksRelative with
// "/", and a server hint stands between two slashes. The mail form leaves the command out, turns
// the comment into a title and names the link kind in the icon's alt text.
TEST_F(HotspotRenderTest, DocumentLinkAddresses) {
  const std::string ids = "__0123456789ABCDEF.NSF/000102030405060708090A0B0C0D0E0F/101112131415161718191A1B1C1D1E1F";
  const std::vector<Case> cases = {
      {"document", {linkExport(noteLink())}, "",
       "<a href=\"//" + ids + "?OpenDocument\"><img src=\"/icons/doclink.gif\" alt=\"\" border=\"0\" /></a>"},
      {"relative", {linkExport(noteLink())}, "DoclinksRelative=Yes",
       "<a href=\"/" + ids + "?OpenDocument\"><img src=\"/icons/doclink.gif\" alt=\"\" border=\"0\" /></a>"},
      {"server hint", {linkExport(noteLink(), "", "CN=Srv/O=Org")}, "",
       "<a href=\"/CN=Srv/O=Org/" + ids + "?OpenDocument\"><img src=\"/icons/doclink.gif\" alt=\"\" border=\"0\" /></a>"},
      {"database", {linkExport(noteLink(false, false))}, "",
       "<a href=\"//__0123456789ABCDEF.NSF?OpenDatabase\"><img src=\"/icons/dblink.gif\" alt=\"\" border=\"0\" /></a>"},
      {"view", {linkExport(noteLink(true, false))}, "OpenViewString=?Open",
       "<a href=\"//__0123456789ABCDEF.NSF/000102030405060708090A0B0C0D0E0F?Open\"><img src=\"/icons/viewlink.gif\" "
       "alt=\"\" border=\"0\" /></a>"},
      {"view-less document", {linkExport(noteLink(false, true))}, "",
       "<a href=\"//__0123456789ABCDEF.NSF/0/101112131415161718191A1B1C1D1E1F?OpenDocument\"><img "
       "src=\"/icons/doclink.gif\" alt=\"\" border=\"0\" /></a>"},
      {"anchor with a blank and a quote", {linkExport(noteLink(), "", "", "a b\"")}, "",
       "<a href=\"//" + ids + "?OpenDocument#a%20b&quot;\"><img src=\"/icons/textlink.gif\" alt=\"\" border=\"0\" /></a>"},
      {"mail form names the kind", {linkExport(noteLink(), "Über <x>")}, "iCorvane=Yes LinkURLDirectory=notes://",
       "<a href=\"notes://" + ids + "\" title=\"&#220;ber &lt;x&gt;\"><img src=\"/icons/doclink.gif\" alt=\"doclink "
       "icon\" border=\"0\" /></a>"},
      {"mail form, database", {linkExport(noteLink(false, false))}, "iCorvane=Yes LinkURLDirectory=notes://",
       "<a href=\"notes://__0123456789ABCDEF.NSF\"><img src=\"/icons/dblink.gif\" alt=\"database link icon\" "
       "border=\"0\" /></a>"},
      {"base path of the current database", {linkExport(noteLink())}, "BasePathname=mail/me.nsf",
       // The current database's path behind the prefix, as the address is built.
       "<a href=\"///mail/me.nsf/000102030405060708090A0B0C0D0E0F/101112131415161718191A1B1C1D1E1F?OpenDocument\">"
       "<img src=\"/icons/doclink.gif\" alt=\"\" border=\"0\" /></a>"},
  };
  for (const Case& c : cases) {
    if (std::string(c.name) == "mail form names the kind") {
      // The comment in the host set: U+00DC as the platform stores it.
      build({linkExport(noteLink(), HostTextFromUtf8("Über <x>"))});
    }
    std::string out;
    // The base path replaces the database name only if the link points to the current database.
    // Its replica id can be set only once prepare has made the context ready, and must be there
    // before the walk, so the steps are taken singly here.
    if (std::string(c.name) == "base path of the current database") {
      build(c.records);
      prepare("Generation=Fragment " + std::string(c.options));
      ctx_->replicaInfo.replicaId = noteLink().replicaId;
      ASSERT_EQ(PrXMLStr(ctx_, 0, 0, GEN_MODE_LAST_RANGE), 0);
      out = output();
    } else if (std::string(c.name) == "mail form names the kind") {
      // Renders the list built above. Going through html would build it again from the table and
      // lose the converted comment.
      out = render("Generation=Fragment " + std::string(c.options));
    } else {
      out = html(c.records, c.options);
    }
    EXPECT_EQ(out, c.expected) << c.name;
  }
  expectValid({linkExport(noteLink(), "c", "", "a b")}, "");
  expectValid({linkExport(noteLink(), "c")}, "iCorvane=Yes");
}

// A link record may hold just an index into the note's $Links item. The test goes through a
// missing item, an index inside the list and one past its end, and checks the messages written for
// the failures.
TEST_F(HotspotRenderTest, LinkListEntriesAndBrokenLinks) {
  DHANDLE n = note();
  // Has to exist before the first rendering, because the messages are counted over the whole test.
  EchoCapture echo;
  // No list at all: the broken icon with no address (none leads to the
  // server's root), and the lookup's status stops the walk.
  const std::string none = html({linkByIndex(0)}, "", GEN_KIND_XHTML, ERR_ITEM_NOT_FOUND);
  EXPECT_EQ(none.find("<a><img src=\"/icons/actn116.gif\""), 0u) << none;
  // The layout is type, number of entries, then the link structures. The type is passed separately
  // when the item is appended, so the value starts after its two bytes.
  Bytes list = cat({le(kTypeNoteLinkList, 2), le(1, 2), linkBytes(noteLink(false, false))});
  ASSERT_EQ(HostItemAppend(n, 0, "$Links", 6, kTypeNoteLinkList, list.data() + 2, static_cast<uint32_t>(list.size() - 2)),
            NOERROR);
  // Indexes start at 0, so this finds the only entry, a database link.
  EXPECT_EQ(html({linkByIndex(0)}),
            "<a href=\"//__0123456789ABCDEF.NSF?OpenDatabase\"><img src=\"/icons/dblink.gif\" alt=\"\" border=\"0\" /></a>");
  // Index 1 lies past the single entry. Unlike the missing item, this does not end the walk with
  // an error: the status stays 0 and the configured address and picture are used.
  EXPECT_EQ(html({linkByIndex(1)}, "BrokenLinkURL=/broken BrokenLinkGraphic=/b.gif"),
            "<a href=\"/broken\"><img src=\"/b.gif\" alt=\"\" border=\"0\" /></a>");
  // A text link whose target is unknown goes out as its text alone, in
  // both forms.
  const Bytes unknown = hotspot(11, 8, "x");
  const std::string text = HostTextFromUtf8("Отчёт €");
  for (uint16_t kind : {GEN_KIND_HTML, GEN_KIND_XHTML}) {
    const std::string out = html({unknown, linkByIndex(1), textRecord(text), endV4()}, "", kind);
    EXPECT_EQ(out, "<a>&#1054;&#1090;&#1095;&#1105;&#1090; &euro;</a>") << out;
  }
  const auto messages = echo.messages();
  // One message comes from the missing item, one from index 1 above and one from each round of the
  // loop. The valid index 0 adds none.
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_EQ(messages[0], "TARNO: Broken $Links reference|6");
  EXPECT_EQ(messages[1], "TARNO: Broken $Links reference - not in list|6");
  EXPECT_EQ(messages[3], "TARNO: Broken $Links reference - not in list|6");
}

// The same records give three different addresses, depending on the mail form and on whether a
// link directory is set.
TEST_F(HotspotRenderTest, InPageLinkToTheCurrentNoteInMail) {
  doclink_info self = noteLink();
  // Gives the link the id of the very note being rendered, which is how the generator can tell
  // that the target is on the same page.
  self.noteId = noteUnid();
  const std::vector<Bytes> records = {beginRecord(0, SIG_CD_HOTSPOTBEGIN2),
                                      word(SIG_CD_HOTSPOTBEGIN3, cat({le(32, 2), le(8, 4), le(0, 2)})),
                                      noteResource(self, "sec 1<"),
                                      hotspot(11, 8, "x"),
                                      textRecord("jump"),
                                      endV4(),
                                      endRecord(0, SIG_CD_HOTSPOTEND2),
                                      textRecord(" after")};
  const std::string mail = html(records, "iCorvane=Yes");
  // In the anchor the blank is encoded for the address and "<" is escaped for the markup: "sec 1<"
  // becomes "sec%201&lt;". Position 0 means that nothing is written before the link.
  EXPECT_EQ(mail.find("<a href=\"#sec%201&lt;\" target=\"_self\"><span"), 0u) << mail;
  // The mail form puts text into spans, and the span has to close before the link does.
  EXPECT_NE(mail.find(">jump</span></a><span"), std::string::npos) << mail;
  // On the web, with the folder the addresses start from, the same link is
  // an ordinary document link.
  const std::string web = html(records, "LinkURLDirectory=http://h/");
  EXPECT_EQ(web.find("<a href=\"http://h/"), 0u) << web;
  EXPECT_NE(web.find("?OpenDocument#sec%201&lt;\">jump</a> after"), std::string::npos) << web;
  // Without that folder the address would name the database as its host,
  // which no browser reaches: the link names the anchor in the page.
  const std::string file = html(records, "");
  EXPECT_EQ(file.find("<a href=\"#sec%201&lt;\" target=\"_self\">jump</a> after"), 0u) << file;
  expectValid(records, "iCorvane=Yes");
}

// With LocalDominoSymbols the generator writes its own icons into the image directory, and the
// page refers to them by bare file name.
TEST_F(HotspotRenderTest, LocalSymbolsWriteEachIconOnce) {
  const std::string dir = dataDir() + "/symbols";
  const std::string options = "LocalDominoSymbols=Yes ImageDirectory=" + dir;
  build({linkExport(noteLink()), linkExport(noteLink()), linkExport(noteLink(false, false))});
  // The steps are taken singly because the marks in the context are checked after the walk.
  prepare("Generation=Fragment " + options);
  ASSERT_EQ(PrXMLStr(ctx_, 0, 0, GEN_MODE_LAST_RANGE), 0);
  EXPECT_NE(output().find("<img src=\"doclink.gif\""), std::string::npos) << output();
  // A mark and not a counter: two document links still give 1. The view icon stays at 0, as no
  // view link is in the list.
  EXPECT_EQ(ctx_->docLinkIconUsed, 1);
  EXPECT_EQ(ctx_->dbLinkIconUsed, 1);
  EXPECT_EQ(ctx_->viewLinkIconUsed, 0);
  std::ifstream in(dir + "/doclink.gif", std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  EXPECT_EQ(IdentifyPicture(bytes.str()), "GIF 12 14 2\n");
  size_t size = 0;
  // Kind 2 is the document icon; the file on disk must have the same length as the built-in
  // picture.
  BuiltinLinkIcon(2, &size);
  EXPECT_EQ(bytes.str().size(), size);
  // Written once: a file put in its place stays.
  { std::ofstream(dir + "/doclink.gif", std::ios::binary) << "mine"; }
  build({linkExport(noteLink()), linkExport(noteLink())});
  // build has freed the records the context pointed to, so both ends are set to the new list.
  // Calling prepare again is avoided, and the context goes on with the marks of the first walk.
  ctx_->currentRecord = list_.head;
  ctx_->lastRecord = list_.tail;
  ASSERT_EQ(PrXMLStr(ctx_, 0, 0, GEN_MODE_LAST_RANGE), 0);
  std::ifstream again(dir + "/doclink.gif", std::ios::binary);
  std::stringstream kept;
  kept << again.rdbuf();
  EXPECT_EQ(kept.str(), "mine");
  // The pictures of every kind are GIFs of the stated size.
  const size_t sizes[] = {185, 135, 149, 137};
  for (int kind = 0; kind < 4; ++kind) {
    const uint8_t* gif = BuiltinLinkIcon(kind, &size);
    ASSERT_NE(gif, nullptr);
    EXPECT_EQ(size, sizes[kind]);
    EXPECT_EQ(IdentifyPicture(std::string(reinterpret_cast<const char*>(gif), size)).rfind("GIF 12 14", 0), 0u);
  }
  EXPECT_EQ(BuiltinLinkIcon(4, &size), nullptr);
}

TEST_F(HotspotRenderTest, SectionTitlesInHotspots) {
  // A section here is a hotspot of type 12 whose first inner record is the title bar. What follows
  // up to the end record is its content.
  auto section = [](uint32_t flags, const std::string& title) {
    return std::vector<Bytes>{hotspot(12, 0, ""), titleBar(flags, title), textRecord("body"), endV4()};
  };
  // By default a rule stands in for the title, which appears only with SectionIncludeTitle. Open
  // and close tags of the caller replace the rule and go out unescaped, as they are markup
  // themselves.
  EXPECT_EQ(html(section(0, "T")), "<hr />body");
  EXPECT_EQ(html(section(0, "a<b&c"), "SectionIncludeTitle=yes"), "<hr /><h3>a&lt;b&amp;c</h3>body");
  EXPECT_EQ(html(section(0, "a<b"), "SectionIncludeTitle=yes", GEN_KIND_HTML), "<hr><h3>a&lt;b</h3>body");
  EXPECT_EQ(html(section(0, "T"), "SectionOpenTag='<p class=s>' SectionCloseTag='</p>'"), "<p class=s></p>body");

  // The third title bar of a document, collapsed, in the script form.
  std::vector<Bytes> three;
  for (const char* t : {"one", "two", "x<y&"}) {
    auto s = section(0, t);
    three.insert(three.end(), s.begin(), s.end());
  }
  std::string out = html(three, "SectionsInCSS=Yes");
  // The title is written twice, in a division ending in "c" for the collapsed state and one ending
  // in "e" for the expanded state, and the script shows one of them at a time. The number in the
  // ids is the section's place in the document, here 3, and it must agree with the number passed
  // to the script.
  const std::string third =
      "\n<div id=\"sctn3c\" style=\"display: block\">\n<h3><a href=\"#\" onclick=\"expandCollapseSection(3,'e')\">\n"
      "<img src='/icons/expand.gif' alt='expand section' border='0' />\nx&lt;y&amp;</a></h3></div>\n"
      "<div id=\"sctn3e\" style=\"display: none\">\n<h3><a href=\"#\" onclick=\"expandCollapseSection(3,'c')\">\n"
      "<img src='/icons/collapse.gif' alt='collapse section' border='0' />\nx&lt;y&amp;</a></h3>\nbody</div>";
  EXPECT_NE(out.find(third), std::string::npos) << out;
  // The block is the last thing in the output, so nothing spills out after the second division
  // closes.
  EXPECT_EQ(out.rfind(third), out.size() - third.size()) << "the content ends up inside the second division";
  expectValid(three, "SectionsInCSS=Yes");
  // Expanded: the other division shows.
  out = html(section(0x10, "open"), "SectionsInCSS=Yes");
  // The number is 1 again: sections are counted anew for each rendering.
  EXPECT_NE(out.find("<div id=\"sctn1c\" style=\"display: none\">"), std::string::npos) << out;
  EXPECT_NE(out.find("<div id=\"sctn1e\" style=\"display: block\">"), std::string::npos) << out;
  // An empty title: the opening and closing texts only.
  out = html(section(0, ""), "SectionsInCSS=Yes");
  EXPECT_NE(out.find("border='0' />\n</a></h3></div>"), std::string::npos) << out;
  EXPECT_NE(out.find("border='0' />\n</a></h3>\nbody</div>"), std::string::npos) << out;
}

TEST_F(HotspotRenderTest, MailSectionsAndTheirRules) {
  auto section = [](int style, const std::string& title, std::vector<Bytes> extra = {}) {
    // The style sits in the top four bits, so 5 becomes 0x50000000. The colour record after the
    // title supplies the colour of rules and frame.
    std::vector<Bytes> r{hotspot(12, 0, ""), titleBar(static_cast<uint32_t>(style) << 28, title),
                         colorRecord(0x12, 0x34, 0x56)};
    r.insert(r.end(), extra.begin(), extra.end());
    r.push_back(textRecord("body"));
    r.push_back(endV4());
    // Text behind the section shows where the closing rule ends: with style 1, "body" and "after"
    // must touch.
    r.push_back(textRecord("after"));
    return r;
  };
  const std::string icon =
      "<img src='/icons/graycol.gif' border='0' width='16' height='16' alt='Click to collapse section' />";
  // Style 5: the title box, then two 1-pixel rules with a line break between them.
  std::string out = html(section(5, "T<"), "iCorvaneSections=Yes");
  EXPECT_NE(out.find("<table width='100%' cellspacing='0' cellpadding='0' border='0'><tr><td>&nbsp;</td><td "
                     "width='100%' style='border: none; '>" +
                     icon),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("T&lt;"), std::string::npos) << out;
  EXPECT_NE(out.find("</td></tr></table>body<hr width='100%' size='1px' style='color: #123456; background-color: "
                     "#123456; margin-top: 0.25em;' /><br /><hr width='100%' size='1px' style='color: #123456; "
                     "background-color: #123456;' />after"),
            std::string::npos)
      << out;
  // Style 1: no rule; style 4: three pixels; style 0: the framed division and a rule.
  out = html(section(1, "T"), "iCorvaneSections=Yes");
  EXPECT_NE(out.find("</table>bodyafter"), std::string::npos) << out;
  out = html(section(4, "T"), "iCorvaneSections=Yes");
  EXPECT_NE(out.find("body<hr width='100%' size='3px' style='color: #123456;"), std::string::npos) << out;
  out = html(section(0, "T"), "iCorvaneSections=Yes");
  // Style 0 opens the output with a frame in the section's colour. It closes before the content,
  // so the body stands outside the frame and the rule follows it.
  EXPECT_EQ(out.find("<div style='border-left: 1px solid #123456; border-top: 1px solid #123456; border-right: 3px "
                     "solid #123456; border-bottom: 2px solid #123456;'>" +
                     icon),
            0u)
      << out;
  EXPECT_NE(out.find("</div>body<hr width='100%' size='1px'"), std::string::npos) << out;

  // The thread form: shown title, date and subject; no rule, no stray closing tag.
  out = html(section(0, "Ann---2024-01-02---Re: hi", {sectionStyle(0x80)}), "iCorvaneSections=Yes");
  // The title is split at "---" into name, date and subject: "Ann", "2024-01-02" and "Re: hi". The
  // style record with 0x80 asks for this form.
  EXPECT_NE(out.find(">Re: hi</span></td>"), std::string::npos) << out;
  EXPECT_NE(out.find(">2024-01-02</span></td></tr></table>body"), std::string::npos) << out;
  EXPECT_NE(out.find("Ann"), std::string::npos) << out;
  // The section still has style 0, which would normally bring a frame and a rule, so their absence
  // shows that the thread form takes over both ends.
  EXPECT_EQ(out.find("<hr"), std::string::npos) << out;
  EXPECT_EQ(out.find("</div>"), std::string::npos) << out;
  out = html(section(0, "Plain", {sectionStyle(0x80)}), "iCorvaneSections=Yes");
  // A title without separators has neither part, and fixed texts take their place.
  EXPECT_NE(out.find(">No Subject<"), std::string::npos) << out;
  EXPECT_NE(out.find(">No Date<"), std::string::npos) << out;
  for (int style : {0, 1, 3, 5}) {
    const std::string x = html(section(style, "T"), "iCorvaneSections=Yes", GEN_KIND_XHTML);
    EXPECT_EQ(XhtmlValidatorMessages(xhtmlPage(x)), "") << x;
  }
  // MIME mode: the collapse icon is the inline part, and it is marked as used.
  build(section(1, "T"));
  prepare("Generation=Fragment iCorvaneSections=Yes");
  // Set between prepare and the walk, because the mode belongs to the context. The icon then
  // refers to a part of the message by "cid:" and no longer to a server path.
  ctx_->mimeMode = 1;
  ASSERT_EQ(PrXMLStr(ctx_, 0, 0, GEN_MODE_LAST_RANGE), 0);
  EXPECT_NE(output().find("<img src='cid:_a_collapse' border='0' width='16' height='16' alt='Inactive - section "
                          "collapsed' />"),
            std::string::npos)
      << output();
  EXPECT_EQ(ctx_->collapseIconUsed, 1);
}

// Goes through the ways a file hotspot can be shown: served from the note, noted in mail, named,
// ignored or suppressed. The unique name forms the address, the display name is what readers see.
TEST_F(HotspotRenderTest, AttachmentHotspots) {
  DHANDLE n = note();
  ASSERT_EQ(AttachBufferAsFile(db_, n, "report 1.txt", "hello", 5), NOERROR);
  const UNIVERSALNOTEID_tag id = noteUnid();
  // Allocated with strdup and therefore released with free at the end. The pointer is cleared
  // there so that tear-down does not meet a freed string.
  item_.FilePath = strdup("mail/links.nsf");
  auto file = [](const std::string& unique, const std::string& display) {
    return std::vector<Bytes>{fileHotspot(unique, display), textRecord("icon"), endV3(), textRecord(" after")};
  };
  // Default: the attachment as the server serves it from the note.
  EXPECT_EQ(html(file("report 1.txt", "report 1.txt")),
            "<a href=\"/mail/links.nsf/0/" + hex32(id) + "/$FILE/report 1.txt\">icon</a> after");
  // The directory replaces the database path, while "/0/", the note id and "/$FILE/" stay. The
  // note has no attachment "r.txt", so this address is made without looking the file up.
  EXPECT_EQ(html(file("r.txt", "r.txt"), "InPlaceAttachmentURLDirectory=http://h/db"),
            "<a href=\"http://h/db/0/" + hex32(id) + "/$FILE/r.txt\">icon</a> after");
  // The given id replaces the note's own and is written in lower case.
  EXPECT_EQ(html(file("r.txt", "r.txt"), "UseUNID=0123456789ABCDEF0123456789abcdef"),
            "<a href=\"/mail/links.nsf/0/0123456789abcdef0123456789abcdef/$FILE/r.txt\">icon</a> after");
  EXPECT_EQ(html(file("a\"b<c.txt", "x")), "<a href=\"/mail/links.nsf/0/" + hex32(id) +
                                                "/$FILE/a&quot;b&lt;c.txt\">icon</a> after");
  // The names go into the note's list of file names.
  html(file("r.txt", "r.txt"), "FileNamesFld=Names");
  // The rendering above is run only for this effect on the note; its text is not looked at.
  EXPECT_EQ(HostItemTextListCount(n, "Names"), 1);

  // Mail conversion: the note on the attached file, escaped.
  EXPECT_EQ(html(file("r.txt", "<b>.txt"), "iCorvane=Yes").find("<i>(See attached file: &#39;&lt;b&gt;.txt&#39;)</i><span"),
            0u);
  // The setting replaces the words before the name, including their trailing blank, while brackets
  // and quotes remain.
  EXPECT_EQ(html(file("r.txt", "r.txt"), "iCorvane=Yes SeeAttachedMsg='Siehe: '").find("<i>(Siehe: &#39;r.txt&#39;)</i><span"),
            0u);

  // NAME: a named anchor, in MIME mode with the attachment note.
  EXPECT_EQ(html(file("r.txt", "r.txt"), "AttachmentHandling=Name"), "<a name=\"r.txt\"></a>r.txticon after");
  build(file("r.txt", "r.txt"));
  prepare("Generation=Fragment AttachmentHandling=Name AttachmentGraphic=/att.gif");
  ctx_->mimeMode = 1;
  ASSERT_EQ(PrXMLStr(ctx_, 0, 0, GEN_MODE_LAST_RANGE), 0);
  EXPECT_EQ(output(), "<a name=\"r.txt\"></a><img src=\"/att.gif\" alt=\" r.txt \" border=\"0\" />&lt;attachment: "
                      "r.txt&gt;icon after");
  // XHTML takes a name token only: a blank in the name becomes "_" there.
  EXPECT_EQ(html(file("r.txt", "report 1.txt"), "AttachmentHandling=Name").find("<a name=\"report_1.txt\"></a>"), 0u);
  // HTML 4.01 allows blanks in an anchor's name, so the name stays as it is.
  EXPECT_EQ(html(file("r.txt", "report 1.txt"), "AttachmentHandling=Name", GEN_KIND_HTML)
                .find("<a name=\"report 1.txt\"></a>"),
            0u);
  expectValid(file("r.txt", "report 1.txt"), "AttachmentHandling=Name AttachmentGraphic=/att.gif");
  expectValid(file("r.txt", HostTextFromUtf8("Отчёт €.pdf")), "AttachmentHandling=Name");
  // MIME output to a file with the default handling: the hotspot vanishes.
  build(file("r.txt", "r.txt"));
  prepare("Generation=Fragment");
  ctx_->mimeMode = 1;
  FILE* f = std::tmpfile();
  ctx_->outputFile = f;
  ASSERT_EQ(PrXMLStr(ctx_, 0, 0, GEN_MODE_LAST_RANGE), 0);
  // The stream is taken from the context before it is closed, so the context never holds a closed
  // file.
  ctx_->outputFile = nullptr;
  std::fclose(f);
  EXPECT_EQ(output().find("icon"), std::string::npos);
  // Ignore: the inner records render plain.
  EXPECT_EQ(html(file("r.txt", "r.txt"), "AttachmentHandling=Ignore"), "icon after");

  // Suppressed: nothing of the hotspot, and one log line at debug level 1.
  writeIni("iCorvaneDebug=1\n");
  // Empties the log first, so the count of one line belongs to this rendering alone.
  host::clearLog();
  EXPECT_EQ(html(file("r.txt", "r.txt"), "SuppressAttachments=Yes"), " after");
  EXPECT_EQ(logLinesContaining("Attachment suppressed due to SuppressAttachments setting").size(), 1u);
  // Puts the settings back, so the debug level does not reach the renderings that follow.
  writeIni("");
  free(item_.FilePath);
  item_.FilePath = nullptr;
}

// With Disk handling the attachment is written to a folder and the link points to where that
// folder is published. The display name provides the file name, and the unique name finds the
// attachment in the note.
TEST_F(HotspotRenderTest, AttachmentsExtractedToDisk) {
  DHANDLE n = note();
  ASSERT_EQ(AttachBufferAsFile(db_, n, "report 1.txt", "hello", 5), NOERROR);
  const std::string folder = dataDir() + "/out";
  // AttachmentDirectory is the place on disk, AttachmentURLDirectory the same place as the
  // reader's browser sees it. The two have to go together for the link to find the file.
  const std::string options = "AttachmentHandling=Disk AttachmentURLDirectory=http://h/files AttachmentDirectory=" +
                              folder + " URLEncodeFilenames=Yes AttachmentGraphic=/a.gif";
  auto file = [](const std::string& unique, const std::string& display) {
    // There is no text between begin and end, so the link's content is what the generator adds:
    // the graphic and the display name.
    return std::vector<Bytes>{fileHotspot(unique, display), endV3()};
  };
  // Only the address is encoded, "report%201.txt"; the alt text, the visible name and the file on
  // disk keep the blank.
  EXPECT_EQ(html(file("report 1.txt", "report 1.txt"), options),
            "<a href=\"http://h/files/report%201.txt\"><img src=\"/a.gif\" alt=\" report 1.txt \" border=\"0\" />"
            "report 1.txt</a>");
  std::ifstream in(folder + "/report 1.txt");
  std::string content;
  std::getline(in, content);
  EXPECT_EQ(content, "hello");

  // A display name that climbs out of the folder lands inside it.
  const std::string out = html(file("report 1.txt", "../../i41-x"), options);
  // Of "../../i41-x" only the last part is used for the file and the address. The visible name and
  // the alt text still show the whole of it.
  EXPECT_EQ(out, "<a href=\"http://h/files/i41-x\"><img src=\"/a.gif\" alt=\" ../../i41-x \" border=\"0\" />"
                 "../../i41-x</a>");
  struct stat st{};
  // Looks in both places: the file has to be in the folder and must not be where the full name
  // would have led.
  EXPECT_EQ(::stat((folder + "/i41-x").c_str(), &st), 0);
  EXPECT_NE(::stat((folder + "/../../i41-x").c_str(), &st), 0);
  // A name that is no file name: no link, no file, the name shown.
  EXPECT_EQ(html(file("report 1.txt", ".."), options), "<img src=\"/a.gif\" alt=\" .. \" border=\"0\" />..");

  // An attachment the note does not carry: the link stands and the search's status ends the walk.
  const std::string missing = html(file("gone.txt", "gone.txt"), options, GEN_KIND_XHTML, 546);
  // Only the start is compared, as the walk ends early and what follows the opening tag is not
  // settled here.
  EXPECT_EQ(missing.rfind("<a href=\"http://h/files/gone.txt\">", 0), 0u) << missing;
  expectValid(file("report 1.txt", "report 1.txt"), options);
}

}  // namespace
