// Document links of messages deposited through the add-in, as a recipient
// meets them: the message is read by Python's email package and every link's
// address by urllib (python3 must be installed). Nothing is duplicated,
// broken or lost without a word.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/notes_db.h"
#include "core/rt_item.h"
#include "core/session.h"
#include "core/rt_chunk.h"
#include "export/mime_types.h"
#include "host/host_api.h"
#include "mail_fixture.h"
#include "mailhook/addin.h"
#include "support/host_fixture.h"
#include "support/records.h"
#include "support/validators.h"

namespace {
using testsupport::Bytes;

// Per message file: defects, each href with "ok" when it has a scheme and
// a host (anchors, cid: and mailto: need none), and the visible text.
const char* kJudgeScript = R"PY(
import email, email.policy, html, re, sys, urllib.parse
for path in open(sys.argv[1]).read().split():
    print("FILE", path)
    m = email.message_from_binary_file(open(path, "rb"), policy=email.policy.default)
    print("DEFECTS", sum(len(p.defects) for p in m.walk()))
    for p in m.walk():
        if p.get_content_type() != "text/html":
            continue
        body = p.get_content()
        for href in re.findall(r'href\s*=\s*"([^"]*)"', body, re.I):
            href = html.unescape(href)
            u = urllib.parse.urlsplit(href)
            good = href.startswith("#") or u.scheme in ("cid", "mailto") or (u.scheme != "" and u.netloc != "")
            print("HREF", "ok" if good else "bad", href)
            if u.netloc == "x.example":
                print("PATHTEXT", urllib.parse.unquote(u.path[1:], errors="strict"))
        for src in re.findall(r'src\s*=\s*"([^"]*)"', body, re.I):
            u = urllib.parse.urlsplit(html.unescape(src))
            good = u.scheme in ("cid", "data") or (u.scheme != "" and u.netloc != "")
            print("SRC", "ok" if good else "bad", src)
        text = re.sub(r"<[^>]*>", " ", body)
        print("TEXT", " ".join(html.unescape(text).split()))
)PY";

// What the script found in one message. The defect count starts at -1, so a result that was not
// filled in fails a check for 0.
struct Judged {
  int defects = -1;
  // In hrefs are the addresses that have a host or need none, in message order; badHrefs has the
  // rest. In pathTexts are the decoded paths of addresses at x.example, the host used to try the
  // %text% template.
  std::vector<std::string> hrefs, badHrefs, pathTexts, badSrcs;
  std::string text;
  // Goes on behind each match, so overlapping ones count once: "aa" in "aaa" gives 1.
  size_t count(const std::string& what) const {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
  }
};

// A document link to replica 6666666655555555; view and note ids as asked.
doclink_info target(bool view, bool note) {
  // Ids not asked for stay zero, and that decides the kind of link: target(true, true) is a
  // document link, target(true, false) a view link and target(false, false) a database link.
  doclink_info d{};
  d.replicaId.Innards[0] = 0x55555555;
  d.replicaId.Innards[1] = 0x66666666;
  // The second number of each pair is printed first, so this view id reads
  // 00000011000000100000001300000012 in an address.
  if (view) d.viewId = {{{0x10, 0x11}}, {{0x12, 0x13}}};
  if (note) d.noteId = {{{0x20, 0x21}}, {{0x22, 0x23}}};
  return d;
}

// The buffer has the exact size and starts out as zeros, so neither string needs its terminator
// written. The comment Report with kHint gives 4 + 40 + 7 + 16 = 67 bytes.
Bytes linkExport(const doclink_info& d, const std::string& comment, const std::string& hint) {
  Bytes r(4 + sizeof d + comment.size() + 1 + hint.size() + 1, 0);
  r[0] = 0x92;
  r[1] = 0xFF;
  std::memcpy(r.data() + 4, &d, sizeof d);
  std::memcpy(r.data() + 4 + sizeof d, comment.data(), comment.size());
  std::memcpy(r.data() + 4 + sizeof d + comment.size() + 1, hint.data(), hint.size());
  // Goes to offset 2, behind the signature, and counts the whole record with its header.
  testsupport::put16(r, 2, static_cast<uint16_t>(r.size()));
  return r;
}

// A stored link hotspot around its text.
std::vector<Bytes> linkHotspot(const doclink_info& d, const std::string& text, const std::string& comment,
                               const std::string& hint) {
  // The text stands before the link record, so a converter that reads in order meets the words
  // before it knows the target.
  return {testsupport::hotspotBegin(11, 0x40000), testsupport::textRecord(text, 1, 4, 4),
          linkExport(d, comment, hint), testsupport::hotspotEnd()};
}

// A server's full name; the addresses expected below use its common name, Mail1. Links built with
// an empty hint are the local ones.
const std::string kHint = "CN=Mail1/O=Acme";

// The tests share one path: memo or storeBody saves a message, deposit runs the add-in on it, and
// judge or judgeOne reads what came out. Settings have to be written before the deposit they are
// meant for.
class DocLinkRoadTest : public mailtest::MailHookTest {
 protected:
  void SetUp() override {
    MailHookTest::SetUp();
    host::setUserName("CN=Hub/O=Acme");
  }

  // Puts See and thanks around the links, so a check for a phrase such as "See Budget 2026 thanks"
  // also shows that the text on both sides is intact. Without links it makes a plain message.
  uint32_t memo(const std::vector<Bytes>& links, const std::string& to = "jane@example.com") {
    std::vector<Bytes> records = {testsupport::pabDefinition(1), testsupport::pabReference(1),
                                  testsupport::textRecord("See ")};
    records.insert(records.end(), links.begin(), links.end());
    records.push_back(testsupport::textRecord(" thanks"));
    return storeBody(testsupport::itemValue(records), to);
  }

  // An empty value stores a message without a Body item, for a test that builds the body itself.
  // Other values begin with the 2-byte type, skipped below because HostItemAppend takes the type
  // separately.
  uint32_t storeBody(const Bytes& value, const std::string& to = "jane@example.com") {
    DHANDLE note = 0;
    EXPECT_EQ(HostNoteCreate(mailbox, &note), NOERROR);
    HostItemSetText(note, "Form", "Memo", 4);
    HostItemSetText(note, "Subject", "Links", 5);
    HostItemTextListAppend(note, "EnterSendTo", 1, to.c_str(), static_cast<uint16_t>(to.size()));
    if (!value.empty()) {
      EXPECT_EQ(HostItemAppend(note, 0, "Body", 4, 1, value.data() + 2, static_cast<uint32_t>(value.size() - 2)),
                NOERROR);
    }
    EXPECT_EQ(HostNoteUpdate(note, 0), NOERROR);
    uint32_t id = 0;
    HostNoteGetInfo(note, NOTE_INFO_ID, &id);
    HostNoteClose(note);
    return id;
  }

  // Asks for index 0, 1, 2 and so on until there is none, so the names keep the note's order. A
  // note that cannot be opened gives an empty list, just like one without files.
  std::vector<std::string> attachments(uint32_t id) {
    DHANDLE note = 0;
    std::vector<std::string> out;
    if (HostNoteOpen(mailbox, id, 0, &note) != NOERROR) return out;
    char name[260];
    for (uint16_t i = 0; HostAttachmentGetInfo(note, i, name, sizeof name); ++i) out.push_back(name);
    HostNoteClose(note);
    return out;
  }

  // The message as a recipient gets it: the MIME body the add-in wrote, or,
  // for a body left as rich text, the same body rendered by the engine.
  std::string messageFile(uint32_t id, const std::string& name) {
    // The name becomes the file name, so messages judged in the same run need different names, or
    // the later one overwrites the earlier.
    const std::string path = dataDir() + "/" + name + ".eml";
    DHANDLE note = 0;
    EXPECT_EQ(HostNoteOpen(mailbox, id, 0, &note), NOERROR);
    LSXLsiSession* session = AddInState().HookSession.load();
    // Type 25 is a MIME body. Any other body, as with rendering switched off, is exported here, so
    // that both kinds reach the script in the same form.
    if (GetItemType(note, "Body") == 25) {
      FILE* f = std::fopen(path.c_str(), "wb");
      EXPECT_NE(f, nullptr);
      EXPECT_EQ(WriteMIMEItemsToFile(session, note, "Body", f), NOERROR);
      std::fclose(f);
    } else {
      auto item = std::make_unique<QuelmRTItem>(session);
      EXPECT_EQ(item->ConnectBackend(note, "Body", 0), NOERROR);
      item->ExportToMIME(path.c_str(), nullptr, nullptr, "HTML", "", 0, "", 0, nullptr);
    }
    HostNoteClose(note);
    return path;
  }

  // Runs the script once over a list of files instead of starting Python for each message. The
  // script splits the list at white space, so the paths must not contain blanks.
  std::vector<Judged> judge(const std::vector<std::string>& files) {
    const std::string list = dataDir() + "/files.txt";
    FILE* f = std::fopen(list.c_str(), "w");
    for (const std::string& file : files) std::fprintf(f, "%s\n", file.c_str());
    std::fclose(f);
    std::vector<Judged> out;
    std::istringstream lines(testsupport::RunPythonScript(kJudgeScript, list));
    for (std::string line; std::getline(lines, line);) {
      const size_t cut = line.find(' ');
      const std::string key = line.substr(0, cut), value = cut == std::string::npos ? "" : line.substr(cut + 1);
      // FILE opens the next result, and the lines after it belong to that one. Lines ahead of the
      // first FILE are skipped.
      if (key == "FILE") out.emplace_back();
      if (out.empty()) continue;
      Judged& j = out.back();
      if (key == "DEFECTS") j.defects = std::stoi(value);
      // Calling rfind with position 0 tests how the value starts. The first word, ok or bad, picks
      // the list and is then cut off, which leaves the address.
      if (key == "HREF") (value.rfind("ok ", 0) == 0 ? j.hrefs : j.badHrefs).push_back(value.substr(value.find(' ') + 1));
      if (key == "PATHTEXT") j.pathTexts.push_back(value);
      if (key == "SRC" && value.rfind("bad ", 0) == 0) j.badSrcs.push_back(value.substr(4));
      // A message with several HTML parts prints several TEXT lines, which are joined into one
      // text.
      if (key == "TEXT") j.text += value;
    }
    // A script that stops halfway returns fewer results than files. Callers index the results by
    // file, so this is reported here.
    EXPECT_EQ(out.size(), files.size());
    return out;
  }

  // Uses the same file name each time, so a call overwrites the file of the one before. If nothing
  // was judged, the default result comes back with its -1 defects.
  Judged judgeOne(uint32_t id) {
    std::vector<Judged> j = judge({messageFile(id, "one")});
    return j.empty() ? Judged{} : j[0];
  }
};

TEST_F(DocLinkRoadTest, LinkFilesFollowThosePresentAndOnePassConvertsEachLink) {
  start("/opt/domino/nrouter");
  // A forwarded message that carries the link file of an earlier conversion.
  writeIni("iCorvaneDocLinkType=3\n");
  const std::string disk = dataDir() + "/old.ndl";
  FILE* f = std::fopen(disk.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fputs("<NDL></NDL>", f);
  std::fclose(f);
  const uint32_t forwarded = memo(linkHotspot(target(true, true), "the report", "Report", kHint));
  {
    DHANDLE note = 0;
    ASSERT_EQ(HostNoteOpen(mailbox, forwarded, 0, &note), NOERROR);
    // The name equals Link1.ndl but for its letter case. The conversion has to count it all the
    // same, so the new file becomes Link2.ndl and the text shows no [Link1].
    ASSERT_EQ(HostAttachFile(note, "$FILE", 5, disk.c_str(), "link1.NDL", 0), NOERROR);
    ASSERT_EQ(HostNoteUpdate(note, 0), NOERROR);
    HostNoteClose(note);
  }
  ASSERT_EQ(deposit(forwarded), NOERROR);
  EXPECT_EQ(attachments(forwarded), (std::vector<std::string>{"link1.NDL", "Link2.ndl"}));
  const Judged fj = judgeOne(forwarded);
  EXPECT_EQ(fj.defects, 0);
  EXPECT_EQ(fj.count("[Link2]"), 1u) << fj.text;
  EXPECT_EQ(fj.count("[Link1]"), 0u);

  // Every link type, rendering off and the links' own records kept: three
  // mail boxes later the message holds what the first one made of it.
  std::vector<std::string> files;
  std::vector<uint32_t> ids;
  // Runs the 63 nonzero combinations of the six type bits. Preserve keeps the link records in the
  // body, so a later pass does find links, and nothing but the conversion's own memory of its work
  // stops it from converting them again.
  for (uint16_t type = 1; type <= 0x3F; ++type) {
    SCOPED_TRACE(type);
    writeIni("iCorvaneDocLinkType=" + std::to_string(type) +
             "\niCorvaneOutboundRendering=0\niCorvaneDocLinkPreserve=1\n");
    const std::vector<Bytes> doc = linkHotspot(target(true, true), "the report", "Report", kHint);
    std::vector<Bytes> links = doc;
    // A view link and a database link join the document link, so each message holds one link of
    // every kind, and a type that attaches files makes three.
    links.push_back(linkExport(target(true, false), "All reports", kHint));
    links.push_back(linkExport(target(false, false), "Reports db", kHint));
    const uint32_t id = memo(links);
    ASSERT_EQ(deposit(id), NOERROR);
    EXPECT_TRUE(hasStamp(id));
    // Listed after the first deposit, to show that the two further deposits add no file.
    const std::vector<std::string> firstFiles = attachments(id);
    ASSERT_EQ(deposit(id), NOERROR);
    ASSERT_EQ(deposit(id), NOERROR);
    EXPECT_EQ(attachments(id), firstFiles);
    // Written out here but judged after the loop, so Python runs once. Index i then stands for
    // type i + 1.
    files.push_back(messageFile(id, "type" + std::to_string(type)));
    ids.push_back(id);
  }
  const std::vector<Judged> judged = judge(files);
  for (size_t i = 0; i < judged.size(); ++i) {
    const uint16_t type = static_cast<uint16_t>(i + 1);
    SCOPED_TRACE(type);
    const Judged& j = judged[i];
    EXPECT_EQ(j.defects, 0);
    // The text after << is evaluated only when the check fails, so badHrefs[0] is not read from an
    // empty list.
    EXPECT_TRUE(j.badHrefs.empty()) << j.badHrefs[0];
    // The built-in web template maps every link: no description, no file.
    const bool mapped = type & 0x20;
    // Bit 1 writes descriptions, bit 2 attaches files, and bit 0x10 keeps the references out of
    // the text. Type 3 gives descriptions, three files and [Link1] to [Link3]; type 0x12 gives the
    // files without references; with 0x20 added there are neither descriptions nor files.
    const size_t described = (type & 1) && !mapped ? 1 : 0;
    EXPECT_EQ(j.count("Doc-Link (Report)"), described) << j.text;
    EXPECT_EQ(j.count("View-Link (All reports)"), described);
    EXPECT_EQ(j.count("DB-Link (Reports db)"), described);
    const std::vector<std::string> names = attachments(ids[i]);
    const bool filed = (type & 2) && !mapped;
    EXPECT_EQ(names.size(), filed ? 3u : 0u);
    // A set drops equal names, so the sizes agree only if no two files share a name.
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());
    const bool referenced = filed && !(type & 0x10);
    for (const char* ref : {"[Link1]", "[Link2]", "[Link3]"}) EXPECT_EQ(j.count(ref), referenced ? 1u : 0u) << ref;
    // The message has three links, so a fourth number would mean that one of them was converted
    // twice.
    EXPECT_EQ(j.count("[Link4]"), 0u);
  }
}

// The link carries no server hint. Unless a hint server is set, no address can be formed, and the
// description is written instead, although none of the types 32, 8 and 4 asks for one.
TEST_F(DocLinkRoadTest, LocalLinksNeverBecomeAddressesWithoutHost) {
  start("/opt/domino/nserver");
  const std::string docPath = "/__6666666655555555.nsf/0000001100000010000000130000001200000021000000200000002300000022";
  struct Case {
    const char* name;
    std::string ini;
    const char* href;  // the one address expected; null: none, the description stands
  } cases[] = {
      {"built-in web template", "iCorvaneDocLinkType=32\n", nullptr},
      {"template without a server", "iCorvaneDocLinkType=8\niCorvaneMapDBTo=notes://%server%/%dbid%/%view%/%note%\n",
       nullptr},
      {"notes form as text", "iCorvaneDocLinkType=4\n", nullptr},
      {"notes form with the hint server", "iCorvaneDocLinkType=8\niCorvaneHintServer=hub.acme.example\n",
       "notes://hub.acme.example/__6666666655555555.nsf/00000011000000100000001300000012/"
       "00000021000000200000002300000022"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Rendering is off so that the address judged is the conversion's work and not that of the
    // MIME rendering.
    writeIni(c.ini + "iCorvaneOutboundRendering=0\n");
    const uint32_t id = memo(linkHotspot(target(true, true), "the report", "Report", ""));
    ASSERT_EQ(deposit(id), NOERROR);
    const Judged j = judgeOne(id);
    EXPECT_EQ(j.defects, 0);
    EXPECT_TRUE(j.badHrefs.empty()) << j.badHrefs[0];
    if (c.href) {
      EXPECT_EQ(j.hrefs, std::vector<std::string>{c.href});
    } else {
      EXPECT_TRUE(j.hrefs.empty()) << j.hrefs[0];
      EXPECT_EQ(j.count("Doc-Link (Report)"), 1u) << j.text;
    }
  }
}

// Links the add-in leaves to the MIME rendering (rendering on with a URL
// form, or no link type) keep their server as the address's host; a link
// with no server gets no address, and its comment (or its hotspot text)
// stands in its place.
TEST_F(DocLinkRoadTest, LinksLeftToTheRenderingNeverLoseTheirHost) {
  start("/opt/domino/nserver");
  // The file name ends in .NSF here, while the conversion writes .nsf, so the match also tells
  // that the rendering made these addresses.
  const std::string address =
      "notes://Mail1/__6666666655555555.NSF/00000011000000100000001300000012/00000021000000200000002300000022";
  for (const char* type : {"8", "4", "32", "0"}) {
    SCOPED_TRACE(type);
    writeIni(std::string("iCorvaneDocLinkType=") + type + "\n");
    // Four links are built: a hotspot and a bare record with a server, then the same pair without
    // one.
    std::vector<Bytes> links = linkHotspot(target(true, true), "the report", "Report", kHint);
    links.push_back(linkExport(target(true, true), testsupport::HostTextFromUtf8("Report копия €"), kHint));
    for (const Bytes& b : linkHotspot(target(true, true), "the local copy", "Local", "")) links.push_back(b);
    links.push_back(linkExport(target(true, true), testsupport::HostTextFromUtf8("Budget 2026 予算"), ""));
    const uint32_t id = memo(links);
    ASSERT_EQ(deposit(id), NOERROR);
    ASSERT_EQ(bodyType(id), 25);
    const Judged j = judgeOne(id);
    EXPECT_EQ(j.defects, 0);
    EXPECT_TRUE(j.badHrefs.empty()) << j.badHrefs[0];
    // Two addresses for four links: the two without a server give none, and one without a host
    // would have landed in badHrefs.
    EXPECT_EQ(j.hrefs, (std::vector<std::string>{address, address}));
    // These are the texts of both hotspots and the comment of the bare local link. Each shows
    // once, whether or not an address stands behind it.
    for (const char* shown : {"the report", "the local copy", "Budget 2026 予算"})
      EXPECT_EQ(j.count(shown), 1u) << shown << " in " << j.text;
  }
}

// A client converts the links but writes no iCorvaneStamp (the server must
// still render the message): the server's pass after it converts none of
// them again, and renders.
TEST_F(DocLinkRoadTest, ClientPassThenServerPassConvertsEachLinkOnce) {
  for (const char* type : {"1", "2", "3"}) {
    SCOPED_TRACE(type);
    // The program path makes the add-in a client for the first pass; the nrouter path further down
    // makes it a server.
    start("/opt/notes/lnotes");
    // Preserve leaves the link records in the body, so the server's pass really meets links that
    // were converted before.
    writeIni(std::string("iCorvaneDocLinkType=") + type +
             "\niCorvaneDocLinkPreserve=1\niCorvaneOutboundRendering=0\n");
    std::vector<Bytes> links = linkHotspot(target(true, true), "the report", "Report", kHint);
    links.push_back(linkExport(target(false, false), "Reports db", kHint));
    const uint32_t id = memo(links);
    ASSERT_EQ(deposit(id), NOERROR);
    EXPECT_FALSE(hasStamp(id));
    // The body is still rich text, which leaves the rendering to the server.
    EXPECT_EQ(bodyType(id), 1);
    const std::vector<std::string> clientFiles = attachments(id);

    ShutdownAddIn();
    // The add-in runs inside the test's own process, so its state has to be put back by hand
    // before it can be started as a different program.
    AddInState().started = false;
    host::emReset();
    start("/opt/domino/nrouter");
    // The line that switched the rendering off is gone from these settings, so this pass renders.
    writeIni(std::string("iCorvaneDocLinkType=") + type + "\niCorvaneDocLinkPreserve=1\n");
    ASSERT_EQ(deposit(id), NOERROR);
    EXPECT_EQ(bodyType(id), 25) << "rendered";
    EXPECT_TRUE(hasStamp(id));
    // The same files as after the client's pass, so the server attached none of its own.
    EXPECT_EQ(attachments(id), clientFiles);
    // Type 1 describes, type 2 attaches files and type 3 does both, so types 1 and 2 also show
    // that one form does not bring the other along.
    const bool described = std::string(type) != "2", filed = std::string(type) != "1";
    EXPECT_EQ(clientFiles.size(), filed ? 2u : 0u);
    const Judged j = judgeOne(id);
    EXPECT_EQ(j.defects, 0);
    EXPECT_TRUE(j.badHrefs.empty()) << j.badHrefs[0];
    EXPECT_EQ(j.count("Doc-Link (Report)"), described ? 1u : 0u) << j.text;
    EXPECT_EQ(j.count("DB-Link (Reports db)"), described ? 1u : 0u) << j.text;
    EXPECT_EQ(j.count("[Link1]"), filed ? 1u : 0u) << j.text;
    EXPECT_EQ(j.count("[Link2]"), filed ? 1u : 0u) << j.text;
    EXPECT_EQ(j.count("[Link3]"), 0u) << j.text;
    // The links kept by the preserve setting are rendered once, with their host.
    EXPECT_EQ(j.hrefs.size(), 2u);
    // Leaves the add-in stopped and without a process kind, because the next round starts as a
    // client again.
    ShutdownAddIn();
    AddInState().started = false;
    AddInState().ProcessKind[0] = '\0';
    host::emReset();
  }
}

TEST_F(DocLinkRoadTest, ExcludedLinksLeaveATraceAndLongLinkTextsAreCut) {
  start("/opt/domino/nserver");
  // Local excludes links without a server, and both messages hold such a link. One with a comment
  // leaves that comment in the text; one without leaves a description with empty brackets and the
  // bare replica id.
  writeIni("iCorvaneDocLinkType=2\niCorvaneExcludeHintServer1=Local\n");
  const uint32_t withComment = memo({linkExport(target(true, true), "Budget 2026", "")});
  const uint32_t bare = memo({linkExport(target(false, false), "", "")});
  ASSERT_EQ(deposit(withComment), NOERROR);
  ASSERT_EQ(deposit(bare), NOERROR);
  const std::vector<Judged> j = judge({messageFile(withComment, "comment"), messageFile(bare, "bare")});
  ASSERT_EQ(j.size(), 2u);
  EXPECT_EQ(j[0].defects, 0);
  EXPECT_EQ(j[0].count("See Budget 2026 thanks"), 1u) << j[0].text;
  EXPECT_EQ(j[1].count("DB-Link () 6666666655555555"), 1u) << j[1].text;
  EXPECT_EQ(j[1].count("notes:///"), 0u) << j[1].text;
  // Type 2 asks for link files, but an excluded link gets none.
  EXPECT_TRUE(attachments(withComment).empty());

  // 520 bytes of link text: the address and the link take its first 511
  // bytes, cut between characters.
  writeIni("iCorvaneDocLinkType=8\niCorvaneOutboundRendering=0\niCorvaneHintServer=x.example\n"
           "iCorvaneMapDBTo=https://%server%/%text%\n");
  // Converted before the text is put together, so the sizes below are bytes of the host's
  // character set, not of UTF-8.
  const std::string cjk = testsupport::HostTextFromUtf8("報告");
  // With 509 letters in front, the limit of 511 falls two bytes into the Japanese text, where a
  // cut by bytes alone could split a character.
  std::string text(509, 'a');
  while (text.size() < 520) text += cjk;
  const uint32_t longText = memo(linkHotspot(target(true, true), text, "Report", ""));
  ASSERT_EQ(deposit(longText), NOERROR);
  const Judged lj = judgeOne(longText);
  EXPECT_TRUE(lj.badHrefs.empty());
  // The script decodes the path in strict mode, so half a character would stop it and leave no
  // path text here.
  ASSERT_EQ(lj.pathTexts.size(), 1u) << lj.text;
  const std::string& shown = lj.pathTexts[0];
  // How many characters fit into the last two bytes depends on their width in the host set, so
  // only the 509 letters are required.
  EXPECT_GE(shown.size(), 509u);
  EXPECT_EQ(shown.substr(0, 509), std::string(509, 'a'));
  EXPECT_EQ(lj.count(shown), 1u) << "the link text is cut the same way";
}

// The notice follows what was done to the links, not the type that was set: type 3 announces
// hotspots when the link is mapped, and says nothing when every link is excluded.
TEST_F(DocLinkRoadTest, NoticeNamesOnlyWhatTheMessageCarries) {
  start("/opt/domino/nserver");
  struct Case {
    const char* name;
    std::string ini;
    const char* notice;  // null: no notice line
    size_t files;
    bool linksKept;  // the MIME rendering writes the links' addresses itself
  } cases[] = {
      {"links kept for the MIME rendering", "iCorvaneDocLinkType=6\n", nullptr, 0, true},
      {"link files", "iCorvaneDocLinkType=2\n", "[NDL links attached at bottom]", 1, false},
      {"every link excluded", "iCorvaneDocLinkType=3\niCorvaneExcludeHintServer1=Mail1\n", nullptr, 0, false},
      {"a mapped link: no file, an address",
       "iCorvaneDocLinkType=3\niCorvaneMapDBFrom1=6666666655555555\niCorvaneMapDBTo1=https://web.example/%dbid%\n"
       "iCorvaneOutboundRendering=0\n",
       "[doclinks converted to URL hotspots]", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeIni(c.ini + "iCorvanePrependDocLink=1\n");
    const uint32_t id = memo(linkHotspot(target(true, true), "the report", "Report", kHint));
    ASSERT_EQ(deposit(id), NOERROR);
    EXPECT_EQ(attachments(id).size(), c.files);
    const Judged j = judgeOne(id);
    EXPECT_EQ(j.defects, 0);
    if (!c.linksKept) {
      EXPECT_TRUE(j.badHrefs.empty()) << j.badHrefs[0];
    }
    // Goes through all four wordings, so a wrong or additional notice is caught as well as an
    // absent one. The closing bracket keeps "[doclinks converted]" from matching the longer lines.
    for (const char* line : {"[NDL links attached at bottom]", "[doclinks converted to URL text]",
                             "[doclinks converted to URL hotspots]", "[doclinks converted]"})
      EXPECT_EQ(j.count(line), c.notice && std::strcmp(line, c.notice) == 0 ? 1u : 0u) << line << " in " << j.text;
  }
}

TEST_F(DocLinkRoadTest, BadSettingValuesKeepTheirDefaultsAndAreLoggedOnce) {
  start("/opt/domino/nserver");
  // A recipient only the platform reaches: filter mode 1 keeps the message as it is.
  for (const char* mode : {"x", "-1", "12"}) {
    SCOPED_TRACE(mode);
    writeIni(std::string("iCorvaneFilterMode=") + mode + "\n");
    const uint32_t id = memo(linkHotspot(target(true, true), "the report", "Report", kHint), "Bob/Acme");
    ASSERT_EQ(deposit(id), NOERROR);
    EXPECT_EQ(bodyType(id), 1) << "not converted";
    // The text searched for includes the value, so each of the three modes is counted on its own
    // and lines from earlier rounds do not add up.
    EXPECT_EQ(testsupport::logLinesContaining(std::string("iCorvaneFilterMode='") + mode + "'").size(), 1u);
  }
  // A link type out of range keeps type 0: the links reach the MIME
  // rendering untouched and no link file is attached.
  for (const char* type : {"65538", "-1", "2x"}) {
    SCOPED_TRACE(type);
    // Cut to 16 bits, 65538 would become 2 (65538 - 65536), and 2x would give 2 if reading stopped
    // at the letter. Either would attach a link file, which the checks below rule out.
    writeIni(std::string("iCorvaneDocLinkType=") + type + "\niCorvaneDocLinkLimit=-5\n");
    const uint32_t id = memo(linkHotspot(target(true, true), "the report", "Report", kHint));
    ASSERT_EQ(deposit(id), NOERROR);
    ASSERT_EQ(deposit(memo({})), NOERROR);  // the same notes.ini again: no second line
    EXPECT_EQ(bodyType(id), 25);
    EXPECT_TRUE(attachments(id).empty());
    const Judged j = judgeOne(id);
    EXPECT_EQ(j.defects, 0);
    EXPECT_EQ(j.count("[Link1]"), 0u);
    EXPECT_EQ(testsupport::logLinesContaining(std::string("iCorvaneDocLinkType='") + type + "'").size(), 1u);
  }
  // The limit is read only with a link type; its bad value once per change.
  writeIni("iCorvaneDocLinkType=1\niCorvaneDocLinkLimit=-5\n");
  ASSERT_EQ(deposit(memo(linkHotspot(target(true, true), "r", "Report", kHint))), NOERROR);
  ASSERT_EQ(deposit(memo(linkHotspot(target(true, true), "r", "Report", kHint))), NOERROR);
  // One line in all, so the rounds above, which wrote the same bad limit while the type stayed 0,
  // did not log it.
  EXPECT_EQ(testsupport::logLinesContaining("iCorvaneDocLinkLimit='-5'").size(), 1u);
  // A good value in between makes the return to -5 a change, and so it is logged a second time.
  writeIni("iCorvaneDocLinkType=1\niCorvaneDocLinkLimit=1\n");
  ASSERT_EQ(deposit(memo(linkHotspot(target(true, true), "r", "Report", kHint))), NOERROR);
  writeIni("iCorvaneDocLinkType=1\niCorvaneDocLinkLimit=-5\n");
  ASSERT_EQ(deposit(memo(linkHotspot(target(true, true), "r", "Report", kHint))), NOERROR);
  EXPECT_EQ(testsupport::logLinesContaining("iCorvaneDocLinkLimit='-5'").size(), 2u);
}

TEST_F(DocLinkRoadTest, LinksOfThePublicBuildersConvertAsStoredLinks) {
  start("/opt/domino/nserver");
  // The ids of target(true, true) as text, with the second number of each pair first, so both ways
  // of building a link lead to the same target.
  const char* view = "00000011000000100000001300000012";
  const char* note = "00000021000000200000002300000022";
  // Through the chunk's AppendLink: a document, a view and a database link
  // (its replica id written with ':'), and a web address.
  const uint32_t built = storeBody({});
  {
    // Declared before the item and therefore destroyed after it. Both are gone at the end of this
    // block, before the message is deposited.
    auto session = std::make_unique<LSXLsiSession>();
    auto item = std::make_unique<QuelmRTItem>(session.get());
    ASSERT_EQ(item->Connect("", "mail.box", built, "Body", 1), NOERROR);
    QuelmRTChunk* c = item->DefineChunk("Everything");
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(c->AppendText("See ", 4, nullptr), NOERROR);
    ASSERT_EQ(c->AppendLink("the report", 0, "6666666655555555", view, note, "Report", 0, kHint.c_str(), 0, nullptr, 0),
              NOERROR);
    ASSERT_EQ(c->AppendLink("all reports", 0, "6666666655555555", view, nullptr, "All reports", 0, kHint.c_str(), 0,
                            nullptr, 0),
              NOERROR);
    // With the colon written out, this must name the same database as the sixteen digits used
    // above.
    ASSERT_EQ(c->AppendLink("the db", 0, "66666666:55555555", nullptr, nullptr, "Reports db", 0, kHint.c_str(), 0,
                            nullptr, 0),
              NOERROR);
    // A plain web address, not a document link. It has to come through unchanged, and it does not
    // count toward the limit of 3 set below, since the message is converted although it holds four
    // links in all.
    ASSERT_EQ(c->AppendLink("site", 0, "https://www.example.org/a", nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr,
                            0),
              NOERROR);
    // Stores the body in the mailbox; the deposit is given the id alone and would not see unsaved
    // records.
    ASSERT_EQ(item->Save(), NOERROR);
  }
  // The same three links as ready-made records, the pattern the built message is measured against.
  auto stored = [&] {
    std::vector<Bytes> links;
    for (auto& part : {linkHotspot(target(true, true), "the report", "Report", kHint),
                       linkHotspot(target(true, false), "all reports", "All reports", kHint),
                       linkHotspot(target(false, false), "the db", "Reports db", kHint)})
      links.insert(links.end(), part.begin(), part.end());
    return links;
  };
  // Descriptions and link files, with a limit the three links just meet.
  writeIni("iCorvaneDocLinkType=3\niCorvaneDocLinkLimit=3\n");
  const uint32_t raw = memo(stored());
  ASSERT_EQ(deposit(built), NOERROR);
  ASSERT_EQ(deposit(raw), NOERROR);
  const std::vector<Judged> j = judge({messageFile(built, "built"), messageFile(raw, "raw")});
  ASSERT_EQ(j.size(), 2u);
  EXPECT_EQ(j[0].defects, 0);
  EXPECT_TRUE(j[0].badHrefs.empty()) << j[0].badHrefs[0];
  // Type 3 writes the addresses of document links as text, so the web address is the only href
  // left.
  EXPECT_EQ(j[0].hrefs, std::vector<std::string>{"https://www.example.org/a"});
  // Checked on the message made of stored records; the comparison further down carries the result
  // over to the built one.
  for (const char* part : {"Doc-Link (Report) notes://Mail1/6666666655555555/", "the report [Link1]",
                           "View-Link (All reports)", "all reports [Link2]",
                           "DB-Link (Reports db) notes://Mail1/6666666655555555 the db [Link3]"})
    EXPECT_EQ(j[1].count(part), 1u) << part << " in " << j[1].text;
  // Up to the web address, the two messages read the same.
  const size_t end = j[1].text.find("[Link3]");
  ASSERT_NE(end, std::string::npos);
  // One position is used for both texts, so they must agree character by character up to [Link3].
  // Behind it they differ: the built message goes on with the web address, the other with thanks.
  EXPECT_EQ(j[0].text.substr(0, end), j[1].text.substr(0, end));
  EXPECT_EQ(attachments(built), attachments(raw));
  EXPECT_EQ(attachments(built).size(), 3u);
}

// A link's text set in several records (a word in bold, a title in pieces)
// comes through whole, in the reference and in an address made from it;
// past its limit it is cut between characters, and nothing after the cut
// is added.
TEST_F(DocLinkRoadTest, LinkTextInSeveralRecordsIsKeptWhole) {
  start("/opt/domino/nserver");
  // For the third case: 300 letters and the 40 characters of pairs, at three bytes each, leave 511
  // - 300 - 120 = 91 bytes. That is room for 30 more characters, which is what cut holds. One byte
  // remains; the z would fit into it but must not be added.
  std::string pairs;
  for (int i = 0; i < 20; ++i) pairs += "報告";
  std::string cut;
  for (int i = 0; i < 15; ++i) cut += "報告";
  const struct {
    const char* name;
    std::vector<std::string> pieces;  // UTF-8
    std::string shown;                // UTF-8
  } cases[] = {
      {"a word in bold", {"Quarterly ", "report"}, "Quarterly report"},
      {"three runs in Cyrillic", {"Отчёт ", "за ", "квартал"}, "Отчёт за квартал"},
      {"past the limit", {std::string(300, 'a'), pairs, pairs, "z"}, std::string(300, 'a') + pairs + cut},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Bytes> link = {testsupport::hotspotBegin(11, 0x40000)};
    // The style byte alternates between 0 and 1, so neighbouring pieces differ in style and remain
    // separate runs.
    for (size_t i = 0; i < c.pieces.size(); ++i)
      link.push_back(testsupport::textRecord(testsupport::HostTextFromUtf8(c.pieces[i]), 1, i % 2 ? 1 : 0, 4));
    link.push_back(linkExport(target(true, true), "Report", kHint));
    link.push_back(testsupport::hotspotEnd());

    // The same link goes out in two messages: once with a file, where its text stands before the
    // reference, and once as an address that carries the text through %text%.
    writeIni("iCorvaneDocLinkType=2\n");
    const uint32_t filed = memo(link);
    ASSERT_EQ(deposit(filed), NOERROR);
    writeIni("iCorvaneDocLinkType=8\niCorvaneOutboundRendering=0\niCorvaneMapDBTo=https://x.example/%text%\n");
    const uint32_t addressed = memo(link);
    ASSERT_EQ(deposit(addressed), NOERROR);
    const std::vector<Judged> j = judge({messageFile(filed, "filed"), messageFile(addressed, "addressed")});
    ASSERT_EQ(j.size(), 2u);
    EXPECT_EQ(j[0].defects, 0);
    EXPECT_EQ(j[0].count("See " + c.shown + " [Link1] thanks"), 1u) << j[0].text;
    EXPECT_EQ(j[1].defects, 0);
    ASSERT_EQ(j[1].pathTexts.size(), 1u) << j[1].text;
    // The script has decoded the path, so it compares directly with the UTF-8 in shown. The next
    // check wants the visible text cut at the same place.
    EXPECT_EQ(j[1].pathTexts[0], c.shown);
    EXPECT_EQ(j[1].count("See " + c.shown + " thanks"), 1u) << j[1].text;
  }
}

// A reply quotes the references of the message it answers, and carries no
// files: its own links are numbered after the highest reference its text
// shows, as after the link files it carries.
TEST_F(DocLinkRoadTest, NewLinksAreNumberedAfterTheReferencesTheTextShows) {
  // The new number follows the highest one found in text or files, wherever it stands: [Link3]
  // before [Link1] gives 4, and a quoted 7 beats a carried 5. A reference counts only with the
  // link word in use, a number and the closing bracket.
  start("/opt/domino/nserver");
  const struct {
    const char* name;
    const char* ini;
    std::vector<std::string> quoted;  // text records before the new link
    const char* carried;              // a link file the message carries, or null
    const char* reference;            // the new link's reference
    std::vector<std::string> files;   // the files afterwards
  } cases[] = {
      {"one quoted reference", "", {"> see the budget [Link1]"}, nullptr, "[Link2]", {"Link2.ndl"}},
      {"a reference split between records", "", {"> [Li", "nk3] and [Link1]"}, nullptr, "[Link4]", {"Link4.ndl"}},
      {"a carried file numbered higher", "", {"> [Link1]"}, "Link5.ndl", "[Link6]", {"Link5.ndl", "Link6.ndl"}},
      {"a quoted reference numbered higher", "", {"> [Link7]"}, "Link5.ndl", "[Link8]", {"Link5.ndl", "Link8.ndl"}},
      {"another link word", "iCorvaneDocLinkText=Ref\n", {"> [Link4]"}, nullptr, "[Ref1]", {"Ref1.ndl"}},
      {"brackets without a number", "", {"> [Link] [Linkx2] [Link3"}, nullptr, "[Link1]", {"Link1.ndl"}},
      {"after a character of the host set", "", {testsupport::HostTextFromUtf8("> 予算[Link2]")}, nullptr, "[Link3]",
       {"Link3.ndl"}},
  };
  const std::string disk = dataDir() + "/carried.ndl";
  FILE* f = std::fopen(disk.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fputs("<NDL></NDL>", f);
  std::fclose(f);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeIni(std::string("iCorvaneDocLinkType=2\n") + c.ini);
    std::vector<Bytes> records = {testsupport::pabDefinition(1), testsupport::pabReference(1)};
    // Each string becomes a record of its own, so "[Li" and "nk3]" lie apart in the body, and the
    // 3 is found only if the records are read as one text.
    for (const std::string& q : c.quoted) records.push_back(testsupport::textRecord(q));
    records.push_back(testsupport::paragraph());
    records.push_back(testsupport::textRecord("See "));
    for (const Bytes& b : linkHotspot(target(true, true), "the report", "Report", kHint)) records.push_back(b);
    const uint32_t id = storeBody(testsupport::itemValue(records));
    if (c.carried) {
      DHANDLE note = 0;
      ASSERT_EQ(HostNoteOpen(mailbox, id, 0, &note), NOERROR);
      ASSERT_EQ(HostAttachFile(note, "$FILE", 5, disk.c_str(), c.carried, 0), NOERROR);
      // Saved again with the file attached, because the deposit works on the stored message.
      ASSERT_EQ(HostNoteUpdate(note, 0), NOERROR);
      HostNoteClose(note);
    }
    ASSERT_EQ(deposit(id), NOERROR);
    EXPECT_EQ(attachments(id), c.files);
    const Judged j = judgeOne(id);
    EXPECT_EQ(j.defects, 0);
    // The reference is looked for right behind the new link's own text, so a quoted one elsewhere
    // cannot satisfy the check.
    EXPECT_EQ(j.count(std::string("See the report ") + c.reference), 1u) << j.text;
  }
}

// No address without a host reaches a recipient on any road: an unknown
// link target, a local link's description, and a server hint that is no
// server name (which a recipient could not reach, and whose length broke
// the address's line). What the link is stays readable.
TEST_F(DocLinkRoadTest, NoAddressWithoutAHostOnAnyRoad) {
  start("/opt/domino/nserver");
  const std::string ids =
      "6666666655555555/00000011000000100000001300000012/00000021000000200000002300000022";
  // A common name of 300 characters, which is not taken as a server name. The links that carry it
  // are to be treated like links without a server.
  const std::string noName = "CN=" + std::string(300, 'x') + "/O=Acme";
  // A link record whose index is past the note's link list.
  Bytes unknown = {0x91, 0xFF, 0, 0, 3, 0};
  // Each string goes in with its terminating zero, first the comment, then the hint. The record is
  // 6 + 10 + 16 = 32 bytes long, and its index 3 lies past the single entry stored further down.
  for (const char* t : {"Bad index", "CN=Mail1/O=Acme"}) unknown.insert(unknown.end(), t, t + std::strlen(t) + 1);
  testsupport::put16(unknown, 2, static_cast<uint16_t>(unknown.size()));
  const struct {
    const char* name;
    const char* ini;
    std::vector<Bytes> links;
    std::string shown;
  } cases[] = {
      {"an unknown target left to the rendering", "", {unknown}, "See Bad index thanks"},
      {"an unknown target with links converted", "iCorvaneDocLinkType=1\n", {unknown}, "See Bad index thanks"},
      {"a local link described", "iCorvaneDocLinkType=1\niCorvaneOutboundRendering=0\n",
       {linkExport(target(true, true), "Report", "")}, "Doc-Link (Report) " + ids},
      {"a local link described by the hint server",
       "iCorvaneDocLinkType=1\niCorvaneOutboundRendering=0\niCorvaneHintServer=hub.acme.example\n",
       {linkExport(target(true, true), "Report", "")}, "Doc-Link (Report) notes://hub.acme.example/" + ids},
      {"a hint that is no server name, left to the rendering", "",
       linkHotspot(target(true, true), "the report", "Report", noName), "See the report"},
      {"a hint that is no server name, described", "iCorvaneDocLinkType=1\niCorvaneOutboundRendering=0\n",
       {linkExport(target(true, true), "Report", noName)}, "Doc-Link (Report) " + ids},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeIni(c.ini);
    std::vector<Bytes> records = {testsupport::pabDefinition(1), testsupport::pabReference(1),
                                  testsupport::textRecord("See ")};
    records.insert(records.end(), c.links.begin(), c.links.end());
    records.push_back(testsupport::textRecord(" thanks"));
    const uint32_t id = storeBody(testsupport::itemValue(records));
    {
      // The note's link list holds one entry.
      DHANDLE note = 0;
      ASSERT_EQ(HostNoteOpen(mailbox, id, 0, &note), NOERROR);
      const doclink_info one = target(false, false);
      // The type word 0x0800, low byte first, then the count 1. The append skips the type word
      // because the type is passed as an argument.
      Bytes list = {0x00, 0x08, 1, 0};
      list.insert(list.end(), reinterpret_cast<const uint8_t*>(&one), reinterpret_cast<const uint8_t*>(&one + 1));
      ASSERT_EQ(HostItemAppend(note, 0, "$Links", 6, 0x0800, list.data() + 2, static_cast<uint32_t>(list.size() - 2)),
                NOERROR);
      ASSERT_EQ(HostNoteUpdate(note, 0), NOERROR);
      HostNoteClose(note);
    }
    ASSERT_EQ(deposit(id), NOERROR);
    const Judged j = judgeOne(id);
    EXPECT_EQ(j.defects, 0);
    EXPECT_TRUE(j.badHrefs.empty()) << j.badHrefs[0];
    EXPECT_TRUE(j.badSrcs.empty()) << j.badSrcs[0];
    // None of these cases may produce a link. Where a hint server is set, its address appears in
    // the description as text only.
    EXPECT_TRUE(j.hrefs.empty()) << j.hrefs[0];
    EXPECT_EQ(j.count(c.shown), 1u) << j.text;
    EXPECT_EQ(j.count("notes:///"), 0u) << j.text;
    // Ten x in a row can come only from the overlong server name, which must not reach the text
    // either.
    EXPECT_EQ(j.count("xxxxxxxxxx"), 0u) << j.text;
  }
}

// notes.ini lines as a person writes them take effect as meant: a byte
// order mark, blanks around the name, the equals sign and the value. A
// value read otherwise than written, or out of its range, is logged once.
TEST_F(DocLinkRoadTest, SettingsAreReadAsTheirWriterMeantThem) {
  start("/opt/domino/nserver");
  const struct {
    const char* name;
    std::string ini;
    const char* file;  // the link file attached
    bool rendered;     // the body went out as MIME
    // Null means that nothing may be logged. The byte order mark passes silently, while dropped
    // blanks and a value out of range give one line each.
    const char* logged;
  } cases[] = {
      {"byte order mark", "\xEF\xBB\xBFiCorvaneDocLinkType=2\n", "Link1.ndl", true, nullptr},
      {"blanks around the equals sign", "iCorvaneDocLinkType = 2\n", "Link1.ndl", true, "notes.ini line"},
      {"blanks before the name", " \tiCorvaneDocLinkType=2\n", "Link1.ndl", true, "notes.ini line"},
      {"rendering off, with a blank", "iCorvaneDocLinkType=2\niCorvaneOutboundRendering= 0\n", "Link1.ndl", false,
       "notes.ini line"},
      {"a link word with blanks after it", "iCorvaneDocLinkType=2\niCorvaneDocLinkText=Ref  \n", "Ref1.ndl", true,
       "notes.ini line"},
      {"a debug level out of range", "iCorvaneDocLinkType=2\niCorvaneDebug=70000\n", "Link1.ndl", true,
       "iCorvaneDebug='70000'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeIni(c.ini);
    // Empties the log, so the counts below belong to this case alone.
    host::clearLog();
    const uint32_t id = memo(linkHotspot(target(true, true), "the report", "Report", kHint));
    ASSERT_EQ(deposit(id), NOERROR);
    // A second message under the same settings, to show that the line is not logged again.
    ASSERT_EQ(deposit(memo(linkHotspot(target(true, true), "r", "Report", kHint))), NOERROR);
    EXPECT_EQ(attachments(id), std::vector<std::string>{c.file});
    // The value written with a blank before the 0 must still switch the rendering off and leave
    // the body as type 1.
    EXPECT_EQ(bodyType(id), c.rendered ? 25 : 1);
    // Counts every line that mentions notes.ini, so an additional complaint fails the check as
    // well.
    EXPECT_EQ(testsupport::logLinesContaining("notes.ini").size(), c.logged ? 1u : 0u);
    if (c.logged) {
      EXPECT_EQ(testsupport::logLinesContaining(c.logged).size(), 1u);
    }
    // Holds for all cases, the one with the debug level 70000 included: a level out of range must
    // not bring this line into the log.
    EXPECT_TRUE(testsupport::logLinesContaining("About to actually process").empty());
  }
}
}  // namespace
