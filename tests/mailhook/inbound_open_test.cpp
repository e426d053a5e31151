// The inbound road as a client opens mail: messages built with Python's
// email package arrive as MIME part items and are opened through the host's
// open event; what the client gets is read back as a browser reads the
// rich text's HTML export. Also the web mail and update roads.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/attachments.h"
#include "core/base64.h"
#include "core/item_replace.h"
#include "core/mime_part_layout.h"
#include "core/notes_db.h"
#include "core/record_list.h"
#include "core/signatures.h"
#include "core/rt_item.h"
#include "core/session.h"
#include "export/mime_types.h"
#include "host/host_api.h"
#include "host/host_env.h"
#include "mail_fixture.h"
#include "mailhook/addin.h"
#include "support/append_faults.h"
#include "support/mime_fixtures.h"
#include "support/host_fixture.h"
#include "support/item_text.h"
#include "support/records.h"
#include "support/store_fixture.h"
#include "support/validators.h"
#include "tools/sample_memo.h"

namespace {
using testsupport::ItemDump;
using testsupport::MimeFixture;
using testsupport::get16;

struct Items : testsupport::StoreFixture {
  using StoreFixture::dump;
  using StoreFixture::values;
};

constexpr const char* kClient = "/opt/notes/nlnotes";
constexpr uint16_t kComposite = 1;
constexpr uint16_t kMime = 25;

class InboundOpenTest : public mailtest::MailHookTest {
 protected:
  static void SetUpTestSuite() {
    const std::string dir = (std::filesystem::temp_directory_path() / ("corvane_mime_" + std::to_string(::getpid())))
                                .string();
    std::filesystem::create_directories(dir);
    fixtures_ = new std::map<std::string, MimeFixture>(testsupport::BuildMimeFixtures(dir));
    std::filesystem::remove_all(dir);
  }
  static void TearDownTestSuite() {
    delete fixtures_;
    fixtures_ = nullptr;
  }
  static const MimeFixture& fixture(const std::string& name) { return fixtures_->at(name); }

  // Opens the note as the host does for a client: the handle the client gets.
  DHANDLE openAsClient(uint32_t id) {
    DHANDLE note = 0;
    EXPECT_EQ(host::openNoteEvent(mailbox, id, 0, &note), NOERROR);
    return note;
  }

  // The add-in started as the client, and a user's mail file (where a save
  // keeps the rich text) opened.
  DHANDLE startWithMailFile() {
    start(kClient);
    DHANDLE db = 0;
    EXPECT_EQ(HostDbCreate("jane.nsf"), NOERROR);
    EXPECT_EQ(HostDbOpen("jane.nsf", &db), NOERROR);
    return db;
  }

  // Opened by the client, saved through the host's update, and opened again
  // as it was stored.
  DHANDLE openSaveAndReopen(DHANDLE db, uint32_t id) {
    DHANDLE note = 0;
    EXPECT_EQ(host::openNoteEvent(db, id, 0, &note), NOERROR);
    EXPECT_EQ(host::updateNoteEvent(note, 0), NOERROR);
    HostNoteClose(note);
    note = 0;
    EXPECT_EQ(HostNoteOpen(db, id, 0, &note), NOERROR);
    return note;
  }

  // The text a browser shows of the rich text's HTML export.
  std::string renderedText(DHANDLE note) {
    LSXLsiSession session;
    session.InitializeSettings();
    auto* item = new QuelmRTItem(&session);
    EXPECT_EQ(item->ConnectBackend(note, "Body", 0), NOERROR);
    const std::string out = dataDir() + "/rendered.htm";
    item->ExportToHTML(out.c_str(), "HTML", "charset='utf-8'", 0, nullptr);
    EXPECT_EQ(item->lastStatus, NOERROR);
    delete item;
    std::ifstream in(out, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return testsupport::BrowserText(text.str(), "utf-8");
  }

  // A multipart/mixed message of one HTML part, for parts to be added to.
  static MimeFixture pageOnlyMixed() {
    MimeFixture message;
    message.parts.push_back({MIMEPART_HAS_HEADERS, MIMEPART_PROLOG, "",
                             "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n", "\r\n"});
    message.parts.push_back({MIMEPART_HAS_HEADERS | MIMEPART_HAS_BOUNDARY, MIMEPART_BODY, "--b1\r\n",
                             "Content-Type: text/html; charset=utf-8\r\n\r\n", "<p>Отчёт € 予算 😀</p>\r\n"});
    return message;
  }

  // The note's attachments: name -> bytes.
  static std::map<std::string, std::string> attachedFiles(DHANDLE note) {
    std::map<std::string, std::string> files;
    for (const std::string& file : AttachmentNames(note)) {
      uint8_t* data = nullptr;
      uint32_t length = 0;
      EXPECT_EQ(ReadAttachmentToBuffer(note, file.c_str(), &data, &length), NOERROR);
      if (data) files[file].assign(reinterpret_cast<char*>(data), length);
      std::free(data);
    }
    return files;
  }

  static std::map<std::string, MimeFixture>* fixtures_;
};
std::map<std::string, MimeFixture>* InboundOpenTest::fixtures_ = nullptr;

// Every body encoding and character set renders as the part's own text.
TEST_F(InboundOpenTest, MessagesRenderAsTheirHtmlText) {
  start(kClient);
  for (const char* name : {"utf8_base64", "utf8_qp", "latin1_qp", "latin1_base64", "cp1252_qp", "shiftjis_base64",
                           "ascii_7bit", "alternative", "related"}) {
    SCOPED_TRACE(name);
    const MimeFixture& message = fixture(name);
    const uint32_t id = receive(message);
    DHANDLE note = openAsClient(id);
    ASSERT_NE(note, 0u);
    EXPECT_EQ(GetItemType(note, "Body"), kComposite);
    ASSERT_FALSE(message.text.empty());
    EXPECT_EQ(renderedText(note), message.text);
    HostNoteClose(note);
    // Only the working copy changed: the stored message is still MIME.
    EXPECT_EQ(bodyType(id), kMime);
  }
  // The related message's inline application part became an attachment.
  DHANDLE note = openAsClient(receive(fixture("related")));
  uint8_t* data = nullptr;
  uint32_t length = 0;
  ASSERT_EQ(ReadAttachmentToBuffer(note, "figures.csv", &data, &length), NOERROR);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(data), length), "col1,col2\r\n1,2\r\n");
  std::free(data);
  HostNoteClose(note);
}

// A received HTML message opens with the page's own first line: the rich
// text made for it holds no empty line in front of the page and no
// definition that nothing names, whether the page opens with a paragraph
// or a picture, and whether parts of its own follow the page.
TEST_F(InboundOpenTest, MessagesOpenWithThePagesFirstLine) {
  start(kClient);
  for (const char* name : {"utf8_base64", "ascii_7bit", "alternative", "related", "own_invite"}) {
    SCOPED_TRACE(name);
    DHANDLE note = openAsClient(receive(fixture(name)));
    ASSERT_NE(note, 0u);
    ASSERT_EQ(GetItemType(note, "Body"), kComposite);
    testsupport::Bytes body;
    for (const std::string& piece : Items::values(note, "Body")) body.insert(body.end(), piece.begin(), piece.end());
    const std::vector<testsupport::Bytes> records = testsupport::SplitRecords(body);
    EXPECT_EQ(testsupport::EmptyLines(records), 0u);
    EXPECT_EQ(testsupport::UnnamedDefinitions(records), "");
    HostNoteClose(note);
  }
}

// Messages the road does not render keep every item byte for byte.
TEST_F(InboundOpenTest, RefusedMessagesStayMimeUnchanged) {
  writeIni("iCorvaneDebug=4\n");
  start(kClient);
  for (const char* name : {"png", "remote", "plain_only"}) {
    SCOPED_TRACE(name);
    const uint32_t id = receive(fixture(name));
    DHANDLE stored = 0;
    ASSERT_EQ(HostNoteOpen(mailbox, id, 0, &stored), NOERROR);
    const std::vector<ItemDump> before = Items::dump(stored);
    HostNoteClose(stored);
    DHANDLE note = openAsClient(id);
    EXPECT_EQ(Items::dump(note), before);
    HostNoteClose(note);
  }
  EXPECT_EQ(testsupport::logLinesContaining("Rendering skipped due to PNG images").size(), 1u);
  // Rendering switched off: a message that would render stays MIME.
  writeIni("iCorvaneDebug=4\niCorvaneInboundRendering=0\n");
  DHANDLE note = openAsClient(receive(fixture("utf8_qp")));
  EXPECT_EQ(GetItemType(note, "Body"), kMime);
  HostNoteClose(note);
  EXPECT_EQ(testsupport::logLinesContaining("Inbound rendering disabled").size(), 1u);
}

// The decoded payload of every leaf part of a message file, one Base64 line
// each, after the count of the parser's defects.
const char* kPayloadScript = R"PY(
import base64, email, email.policy, sys
m = email.message_from_binary_file(open(sys.argv[1], "rb"), policy=email.policy.compat32)
print("DEFECTS", sum(len(p.defects) for p in m.walk()))
for p in m.walk():
    if not p.is_multipart():
        print("PART", base64.b64encode(p.get_payload(decode=True) or b"").decode("ascii"))
)PY";

// A received message with parts of its own beside the HTML (a calendar
// invite, a forwarded message, a signature, two texts) is opened by a
// client and saved by the host: the saved note still holds every such part
// as an attachment shown by its icon in the rich text Body, says no more
// that its Body is MIME, and a forward of it on the outbound road carries
// each part's bytes in a message Python's email package reads cleanly.
TEST_F(InboundOpenTest, OpenedAndSavedMessagesKeepTheirOwnParts) {
  start(kClient);
  ASSERT_EQ(HostDbCreate("jane.nsf"), NOERROR);
  DHANDLE mailFile = 0;
  ASSERT_EQ(HostDbOpen("jane.nsf", &mailFile), NOERROR);
  const char* const names[] = {"own_invite", "own_forwarded", "own_signed", "own_texts"};
  std::map<std::string, uint32_t> saved;
  for (const char* name : names) {
    SCOPED_TRACE(name);
    const MimeFixture& message = fixture(name);
    ASSERT_FALSE(message.kept.empty());
    const uint32_t id = receive(message, mailFile);
    // Opened by the client, saved through the host's update.
    DHANDLE note = 0;
    ASSERT_EQ(host::openNoteEvent(mailFile, id, 0, &note), NOERROR);
    ASSERT_EQ(GetItemType(note, "Body"), kComposite);
    ASSERT_EQ(host::updateNoteEvent(note, 0), NOERROR);
    HostNoteClose(note);

    ASSERT_EQ(HostNoteOpen(mailFile, id, 0, &note), NOERROR);
    EXPECT_EQ(GetItemType(note, "Body"), kComposite);
    for (const char* marker : {"$NoteHasNativeMIME", "MIME_Version"}) {
      BLOCKID item{};
      EXPECT_NE(NSFItemInfo(note, marker, static_cast<uint16_t>(std::strlen(marker)), &item, nullptr, nullptr, nullptr),
                NOERROR)
          << marker;
    }
    // Every attachment is named by a file hotspot of the Body.
    std::set<std::string> icons;
    {
      testsupport::Bytes body;
      for (const std::string& piece : Items::values(note, "Body")) body.insert(body.end(), piece.begin(), piece.end());
      for (const testsupport::Bytes& r : testsupport::SplitRecords(body)) {
        const uint16_t signature = r.size() > 1 && r[1] == 0xFF ? get16(r.data()) : (r.empty() ? 0 : r[0]);
        if (signature != SIG_CD_HOTSPOTBEGIN || r.size() < 14 || get16(r.data() + 4) != 4) continue;
        icons.insert(std::string(reinterpret_cast<const char*>(r.data() + 12),
                                 strnlen(reinterpret_cast<const char*>(r.data() + 12), r.size() - 12)));
      }
    }
    std::vector<std::string> files;
    for (const std::string& file : AttachmentNames(note)) {
      EXPECT_EQ(icons.count(file), 1u) << file;
      uint8_t* data = nullptr;
      uint32_t length = 0;
      ASSERT_EQ(ReadAttachmentToBuffer(note, file.c_str(), &data, &length), NOERROR);
      files.emplace_back(reinterpret_cast<char*>(data), length);
      std::free(data);
    }
    for (const std::string& part : message.kept)
      EXPECT_NE(std::find(files.begin(), files.end(), part), files.end()) << part.substr(0, 80);
    HostNoteClose(note);
    saved[name] = id;
  }

  // Forwarded from the mail file: the outbound road renders the copy.
  ShutdownAddIn();
  AddInState().started = false;
  host::emReset();
  start("/opt/domino/nserver");
  for (const char* name : names) {
    SCOPED_TRACE(name);
    DHANDLE original = 0, forward = 0;
    ASSERT_EQ(HostNoteOpen(mailFile, saved[name], 0, &original), NOERROR);
    ASSERT_EQ(HostNoteCreate(mailbox, &forward), NOERROR);
    const uint16_t noteClass = 1;
    HostNoteSetInfo(forward, NOTE_INFO_CLASS, &noteClass);
    HostItemSetText(forward, "Form", "Memo", 4);
    HostItemSetText(forward, "Subject", "Fw: Inbound", 11);
    HostItemTextListAppend(forward, "EnterSendTo", 1, "bob@example.com", 15);
    for (const char* items : {"Body", "$Fonts"}) {
      std::vector<StoredItemValue> values;
      ASSERT_EQ(SnapshotItems(original, items, &values), NOERROR);
      ASSERT_EQ(AppendItems(forward, items, values), NOERROR);
    }
    for (const std::string& file : AttachmentNames(original)) {
      uint8_t* data = nullptr;
      uint32_t length = 0;
      ASSERT_EQ(ReadAttachmentToBuffer(original, file.c_str(), &data, &length), NOERROR);
      EXPECT_EQ(AttachBufferAsFile(mailbox, forward, file.c_str(), data, length), NOERROR);
      std::free(data);
    }
    HostNoteClose(original);
    ASSERT_EQ(HostNoteUpdate(forward, 0), NOERROR);
    uint32_t id = 0;
    HostNoteGetInfo(forward, NOTE_INFO_ID, &id);
    HostNoteClose(forward);
    ASSERT_EQ(deposit(id), NOERROR);
    ASSERT_EQ(bodyType(id), kMime);

    ASSERT_EQ(HostNoteOpen(mailbox, id, 0, &forward), NOERROR);
    const std::string path = dataDir() + "/" + name + ".eml";
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(WriteMIMEItemsToFile(AddInState().HookSession.load(), forward, "Body", f), NOERROR);
    std::fclose(f);
    HostNoteClose(forward);
    std::istringstream lines(testsupport::RunPythonScript(kPayloadScript, path));
    std::set<std::string> payloads;
    std::string defects;
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("DEFECTS ", 0) == 0) defects = line.substr(8);
      if (line.rfind("PART ", 0) == 0) {
        const std::string text = line.substr(5);
        std::string bytes(text.size(), '\0');
        size_t written = 0;
        DecodeBase64(text.data(), text.size(), reinterpret_cast<uint8_t*>(bytes.data()), bytes.size(), &written);
        bytes.resize(written);
        payloads.insert(bytes);
      }
    }
    EXPECT_EQ(defects, "0");
    // The parser reads every line end of a body as LF.
    auto lineFeeds = [](std::string text) {
      for (size_t at = 0; (at = text.find("\r\n", at)) != std::string::npos;) text.erase(at, 1);
      return text;
    };
    for (const std::string& part : fixture(name).kept)
      EXPECT_EQ(payloads.count(lineFeeds(part)), 1u) << part.substr(0, 80);
  }
  HostDbClose(mailFile);
}

// A kept part is named as its sender named it, in whichever form the
// sender's program wrote the name (RFC 2231 whole and in pieces, RFC 2047
// words in UTF-8 and Latin-1, plain UTF-8), as host text like every
// attachment name.
// A named file of 0 bytes is kept too: the reader learns it was attached.
TEST_F(InboundOpenTest, KeptPartsKeepTheirSendersNames) {
  const DHANDLE mailFile = startWithMailFile();
  ASSERT_NE(mailFile, 0u);
  for (const char* name : {"own_names", "own_empty_file"}) {
    SCOPED_TRACE(name);
    const MimeFixture& message = fixture(name);
    ASSERT_EQ(message.keptNames.size(), message.kept.size());
    DHANDLE note = openSaveAndReopen(mailFile, receive(message, mailFile));
    ASSERT_NE(note, 0u);
    EXPECT_EQ(GetItemType(note, "Body"), kComposite);
    std::map<std::string, std::string> files;  // name -> bytes
    for (const std::string& file : AttachmentNames(note)) {
      uint8_t* data = nullptr;
      uint32_t length = 0;
      ASSERT_EQ(ReadAttachmentToBuffer(note, file.c_str(), &data, &length), NOERROR);
      files[file].assign(reinterpret_cast<char*>(data), length);
      std::free(data);
    }
    HostNoteClose(note);
    EXPECT_EQ(files.size(), message.kept.size());
    for (size_t i = 0; i < message.kept.size(); ++i) {
      const auto found = files.find(testsupport::HostTextFromUtf8(message.keptNames[i]));
      ASSERT_NE(found, files.end()) << message.keptNames[i];
      EXPECT_EQ(found->second, message.kept[i]) << message.keptNames[i];
    }
  }
  HostDbClose(mailFile);
}

// Opened and saved, the message keeps its header block in an item of its
// own: who it went to, when, its id and the thread it belongs to.
TEST_F(InboundOpenTest, HeaderBlockStaysAfterOpenAndSave) {
  const DHANDLE mailFile = startWithMailFile();
  ASSERT_NE(mailFile, 0u);
  DHANDLE note = openSaveAndReopen(mailFile, receive(fixture("own_headers"), mailFile));
  ASSERT_NE(note, 0u);
  EXPECT_EQ(GetItemType(note, "Body"), kComposite);
  std::vector<char> text(65000);
  const uint16_t length = HostItemGetText(note, "$MIMEHeaders", text.data(), static_cast<uint16_t>(text.size()));
  HostNoteClose(note);
  HostDbClose(mailFile);
  const std::string headers(text.data(), length);
  for (const char* line : {"To: Bob Smith <bob@example.org>, =?utf-8?b?0JjQstCw0L0=?= <ivan@example.ru>",
                           "Cc: Carol <carol@example.net>", "Date: Fri, 11 Dec 2026 14:40:00 +0100",
                           "Message-ID: <reply.42@example.com>", "In-Reply-To: <first.41@example.com>",
                           "References: <first.40@example.com> <first.41@example.com>", "Reply-To: list@example.com",
                           "Received: from mx.example.com by mail.example.org;"})
    EXPECT_NE(headers.find(line), std::string::npos) << line << "\n" << headers;
}

// A received message of many parts of its own opens at a bounded cost:
// every part is kept as an attachment shown by its icon, but only the first
// icons get a drawn caption; the others show the plain icon with the
// file's name beside it as text.
TEST_F(InboundOpenTest, ManyKeptPartsOpenWithBoundedCaptions) {
  start(kClient);
  constexpr size_t kParts = 100;
  constexpr size_t kDrawn = 32;
  MimeFixture message = pageOnlyMixed();
  std::map<std::string, std::string> sent;  // host text name -> bytes
  for (size_t i = 0; i < kParts; ++i) {
    const std::string name = "отчёт-" + std::to_string(i) + ".txt";
    const std::string bytes = "€ 予算 " + std::to_string(i) + "\r\n";
    message.parts.push_back({MIMEPART_HAS_HEADERS | MIMEPART_HAS_BOUNDARY, MIMEPART_BODY, "--b1\r\n",
                             "Content-Type: text/plain; charset=utf-8\r\nContent-Disposition: attachment; "
                             "filename=\"" + name + "\"\r\n\r\n",
                             bytes});
    sent[testsupport::HostTextFromUtf8(name)] = bytes;
  }
  message.parts.push_back({MIMEPART_HAS_BOUNDARY, MIMEPART_EPILOG, "--b1--\r\n", "", ""});
  DHANDLE note = openAsClient(receive(message));
  ASSERT_NE(note, 0u);
  ASSERT_EQ(GetItemType(note, "Body"), kComposite);
  EXPECT_EQ(attachedFiles(note), sent);
  // Each file hotspot holds its icon: drawn (a picture alone) or plain (a
  // picture and the name as text).
  testsupport::Bytes body;
  for (const std::string& piece : Items::values(note, "Body")) body.insert(body.end(), piece.begin(), piece.end());
  HostNoteClose(note);
  size_t drawn = 0, plain = 0;
  bool inFile = false, picture = false, text = false;
  for (const testsupport::Bytes& r : testsupport::SplitRecords(body)) {
    const uint16_t signature = r.size() > 1 && r[1] == 0xFF ? get16(r.data()) : (r.empty() ? 0 : r[0]);
    if (signature == SIG_CD_HOTSPOTBEGIN && r.size() >= 14 && get16(r.data() + 4) == 4) {
      inFile = true;
      picture = text = false;
    } else if (inFile && signature == SIG_CD_GRAPHIC) {
      picture = true;
    } else if (inFile && signature == SIG_CD_TEXT) {
      text = true;
    } else if (inFile && signature == SIG_CD_HOTSPOTEND) {
      inFile = false;
      EXPECT_TRUE(picture);
      ++(text ? plain : drawn);
    }
  }
  EXPECT_EQ(drawn, kDrawn);
  EXPECT_EQ(plain, kParts - kDrawn);
}

// Many parts whose bodies the router kept in files of the note (too long
// for an item), sent in Base64, one name twice: opened and saved, each
// decoded body is an attachment under its sender's name (the second of a
// name with "-1"), shown by its icon, and the files that held the encoded
// bodies are gone.
TEST_F(InboundOpenTest, ManyKeptPartsInFilesTakeTheirFilesPlaces) {
  const DHANDLE mailFile = startWithMailFile();
  ASSERT_NE(mailFile, 0u);
  constexpr size_t kParts = 24;
  MimeFixture message = pageOnlyMixed();
  std::map<std::string, std::string> sent;  // host text name -> bytes
  for (size_t i = 0; i < kParts; ++i) {
    std::string bytes;
    while (bytes.size() < 60000) bytes += "Отчёт € 予算 😀 " + std::to_string(i) + "\r\n";
    static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string encoded;
    for (size_t at = 0; at < bytes.size(); at += 3) {
      uint32_t group = 0;
      for (size_t k = 0; k < 3; ++k)
        group = group << 8 | (at + k < bytes.size() ? static_cast<uint8_t>(bytes[at + k]) : 0u);
      for (size_t k = 0; k < 4; ++k)
        encoded += k <= bytes.size() - at ? kDigits[(group >> (18 - 6 * k)) & 63] : '=';
    }
    std::string lines;
    for (size_t at = 0; at < encoded.size(); at += 76) lines += encoded.substr(at, 76) + "\r\n";
    const std::string name = i == 1 ? "отчёт-0.txt" : "отчёт-" + std::to_string(i) + ".txt";
    message.parts.push_back({MIMEPART_HAS_HEADERS | MIMEPART_HAS_BOUNDARY, MIMEPART_BODY, "--b1\r\n",
                             "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n"
                             "Content-Disposition: attachment; filename=\"" + name + "\"\r\n\r\n",
                             lines});
    sent[testsupport::HostTextFromUtf8(i == 1 ? "отчёт-0-1.txt" : name)] = bytes;
  }
  message.parts.push_back({MIMEPART_HAS_BOUNDARY, MIMEPART_EPILOG, "--b1--\r\n", "", ""});
  const uint32_t id = receive(message, mailFile);
  {
    DHANDLE received = 0;
    ASSERT_EQ(HostNoteOpen(mailFile, id, 0, &received), NOERROR);
    EXPECT_EQ(AttachmentNames(received).size(), kParts);  // the encoded bodies
    HostNoteClose(received);
  }
  DHANDLE note = openSaveAndReopen(mailFile, id);
  ASSERT_NE(note, 0u);
  ASSERT_EQ(GetItemType(note, "Body"), kComposite);
  const std::map<std::string, std::string> files = attachedFiles(note);
  EXPECT_EQ(files.size(), sent.size());
  EXPECT_TRUE(files == sent);
  std::multiset<std::string> icons;
  testsupport::Bytes body;
  for (const std::string& piece : Items::values(note, "Body")) body.insert(body.end(), piece.begin(), piece.end());
  HostNoteClose(note);
  HostDbClose(mailFile);
  for (const testsupport::Bytes& r : testsupport::SplitRecords(body)) {
    const uint16_t signature = r.size() > 1 && r[1] == 0xFF ? get16(r.data()) : (r.empty() ? 0 : r[0]);
    if (signature == SIG_CD_HOTSPOTBEGIN && r.size() >= 14 && get16(r.data() + 4) == 4)
      icons.insert(std::string(reinterpret_cast<const char*>(r.data() + 12),
                               strnlen(reinterpret_cast<const char*>(r.data() + 12), r.size() - 12)));
  }
  std::multiset<std::string> names;
  for (const auto& [name, bytes] : sent) names.insert(name);
  EXPECT_EQ(icons, names);
}

// Past a thousand parts of its own a message stays MIME, at once and with
// every part in it: its status says why.
TEST_F(InboundOpenTest, TooManyKeptPartsLeaveTheMessageMime) {
  start(kClient);
  constexpr size_t kParts = 1001;
  MimeFixture message = pageOnlyMixed();
  for (size_t i = 0; i < kParts; ++i)
    message.parts.push_back({MIMEPART_HAS_HEADERS | MIMEPART_HAS_BOUNDARY, MIMEPART_BODY, "--b1\r\n",
                             "Content-Type: text/plain; charset=utf-8\r\nContent-Disposition: attachment; "
                             "filename=\"отчёт-" + std::to_string(i) + ".txt\"\r\n\r\n",
                             "€ " + std::to_string(i) + "\r\n"});
  message.parts.push_back({MIMEPART_HAS_BOUNDARY, MIMEPART_EPILOG, "--b1--\r\n", "", ""});
  DHANDLE note = openAsClient(receive(message));
  ASSERT_NE(note, 0u);
  EXPECT_EQ(GetItemType(note, "Body"), kMime);
  EXPECT_EQ(Items::values(note, "Body").size(), message.parts.size());
  EXPECT_TRUE(AttachmentNames(note).empty());
  HostNoteClose(note);
  const auto lines = testsupport::logLinesContaining("it stays MIME");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("Too many items"), std::string::npos) << lines[0];
}

// The remote-picture guard reads the page's elements: a source the rich
// text would load from an address keeps an unreleased message MIME in
// every way it can be written; a page whose text merely says "src=" opens
// as rich text, in any transfer encoding and at any length.
TEST_F(InboundOpenTest, RemoteSourcesHeldBackByTheirElements) {
  // URL pictures alone do not stop the rendering here: the guard decides.
  writeIni("iCorvaneNoImageSkip=1\n");
  start(kClient);
  const std::string qp = "Content-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n";
  const std::string plain = "Content-Type: text/html; charset=utf-8\r\n\r\n";
  const std::string binary = "Content-Type: text/html\r\nContent-Transfer-Encoding: binary\r\n\r\n";
  const std::string b64 = "Content-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n\r\n";
  auto base64 = [](const std::string& text) {
    return Base64Text(reinterpret_cast<const uint8_t*>(text.data()), text.size(), false, true);
  };
  std::string manual = "<html><body>";
  for (int i = 0; i < 4000; ++i) manual += "<p>Set the src= attribute of the img element (Привет €) " + std::to_string(i) + "</p>\r\n";
  manual += "</body></html>";
  struct Case {
    const char* name;
    std::string headers;
    std::string body;
    bool held;
    bool released = false;
  };
  const Case cases[] = {
      {"text says src=", qp, "<p>Set the src=3D attribute, not href=3D.</p>", false},
      {"code sample", plain, "<pre>&lt;img src=\"http://x.example/a.gif\"&gt;</pre><p>Grüße</p>", false},
      {"comment", plain, "<!-- <img src=\"http://x.example/a.gif\"> --><p>x</p>", false},
      {"attribute text", plain, "<p title=\"src=http://x.example/a.gif\">x</p>", false},
      {"base64 text", b64, base64("<p>the src=http://x.example/a.gif form</p>"), false},
      {"long manual", plain, manual, false},
      {"cid picture", plain, "<p><img src=\"cid:none@x\"></p>", false},
      {"upper case", plain, "<P><IMG SRC=\"HTTP://X.EXAMPLE/A.GIF\"></P>", true},
      {"quoted-printable", qp, "<p><img src=3D\"http://x.example/a.gif\"></p>", true},
      {"blanks around =", plain, "<p><img src = 'http://x.example/a.gif'></p>", true},
      {"line ends around =", qp, "<p><img\r\nsrc\r\n=3D\r\n\"http://x.example/a.gif\"></p>", true},
      {"entity-encoded", plain, "<p><img src=\"&#104;ttp://x.example/a.gif\"></p>", true},
      {"protocol-relative", plain, "<p><img src=//x.example/a.gif></p>", true},
      {"input image", plain, "<form><input type=\"image\" src=\"http://x.example/go.gif\"></form>", true},
      {"binary part", binary, "<p><img src\r\n=\r\n\"http://x.example/a.gif\"></p>", true},
      {"base64 part", b64, base64("<p><img src=\"http://x.example/a.gif\"></p>"), true},
      {"released", plain, "<p><img src=\"http://x.example/a.gif\"></p>", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MimeFixture message;
    message.parts.push_back({2, 2, "", c.headers, c.body});
    const uint32_t id = receive(message);
    if (c.released) {
      DHANDLE stored = 0;
      ASSERT_EQ(HostNoteOpen(mailbox, id, 0, &stored), NOERROR);
      ASSERT_EQ(HostItemSetText(stored, "$DelayedImagesOK", "ok", 2), NOERROR);
      ASSERT_EQ(HostNoteUpdate(stored, 0), NOERROR);
      HostNoteClose(stored);
    }
    DHANDLE note = openAsClient(id);
    ASSERT_NE(note, 0u);
    EXPECT_EQ(GetItemType(note, "Body"), c.held ? kMime : kComposite);
    HostNoteClose(note);
  }
}

// A fault on any item append leaves the opened message MIME and
// byte-identical, with the failure logged; without a fault it renders.
TEST_F(InboundOpenTest, AFailedAppendLeavesTheMessageMime) {
  start(kClient);
  const MimeFixture& message = fixture("related");
  uint32_t failures = 0;
  bool rendered = false;
  for (uint32_t k = 0; k < 256 && !rendered; ++k) {
    SCOPED_TRACE(k);
    const uint32_t id = receive(message);
    DHANDLE stored = 0;
    ASSERT_EQ(HostNoteOpen(mailbox, id, 0, &stored), NOERROR);
    const std::vector<ItemDump> before = Items::dump(stored);
    HostNoteClose(stored);
    DHANDLE note = 0;
    ASSERT_EQ(HostNoteOpen(mailbox, id, 0, &note), NOERROR);
    testsupport::FailAppendsAfter(k);
    uintptr_t args[4] = {mailbox, id, 0, reinterpret_cast<uintptr_t>(&note)};
    host::emRaise(EM_NSFNOTEOPEN, EM_AFTER, NOERROR, args);
    host::clearFaults();
    if (GetItemType(note, "Body") == kMime) {
      ++failures;
      EXPECT_EQ(Items::dump(note), before);
    } else {
      rendered = true;
      EXPECT_EQ(renderedText(note), message.text);
    }
    HostNoteClose(note);
  }
  EXPECT_TRUE(rendered);
  EXPECT_GT(failures, 2u);
  EXPECT_GE(testsupport::logLinesContaining("it stays MIME").size(), failures);
}

// The outbound road's MIME of the demo memo, opened again, reads the same.
TEST_F(InboundOpenTest, DemoMemoRoundTrip) {
  uint32_t id = 0;
  ASSERT_EQ(WriteSampleMemo("mail.box", &id), NOERROR);
  DHANDLE original = 0;
  ASSERT_EQ(HostNoteOpen(mailbox, id, 0, &original), NOERROR);
  const std::string before = renderedText(original);
  HostNoteClose(original);

  start("/opt/domino/nserver");
  ASSERT_EQ(deposit(id), NOERROR);
  ASSERT_EQ(bodyType(id), kMime);
  ShutdownAddIn();
  AddInState().started = false;
  host::emReset();
  start(kClient);
  DHANDLE note = openAsClient(id);
  ASSERT_EQ(GetItemType(note, "Body"), kComposite);
  const std::string after = renderedText(note);
  HostNoteClose(note);
  auto words = [](const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
  };
  ASSERT_FALSE(words(before).empty());
  EXPECT_EQ(words(after), words(before)) << before << "\n---\n" << after;
}

// The update road converts a memo saved into a mail box; the web mail open
// road converts with the hybrid font tags first and ProcName without suffix.
TEST_F(InboundOpenTest, UpdateAndWebMailRoadsRenderMime) {
  mailtest::installFakeWriter();
  writeIni("iCorvaneDebug=1\n");
  start(kClient);
  mailtest::Memo memo;
  memo.sendTo = {"Bob/Acme"};  // no Internet recipient: mode 0 takes it
  const uint32_t saved = saveMemo(memo);
  DHANDLE note = 0;
  ASSERT_EQ(HostNoteOpen(mailbox, saved, 0, &note), NOERROR);
  EXPECT_EQ(host::updateNoteEvent(note, 0), NOERROR);
  HostNoteClose(note);
  EXPECT_EQ(mailtest::fake.calls.load(), 1);
  EXPECT_EQ(bodyType(saved), kMime);

  writeIni("iCorvaneDebug=1\niCorvaneFilterMode=1\n");
  const uint32_t refused = saveMemo(memo);
  ASSERT_EQ(HostNoteOpen(mailbox, refused, 0, &note), NOERROR);
  EXPECT_EQ(host::updateNoteEvent(note, 0), NOERROR);
  HostNoteClose(note);
  EXPECT_EQ(mailtest::fake.calls.load(), 1);
  EXPECT_EQ(bodyType(refused), kComposite);

  ShutdownAddIn();
  AddInState().started = false;
  host::emReset();
  writeIni("");
  start("/opt/domino/nhttp");
  const uint32_t web = saveMemo(mailtest::Memo{});
  note = openAsClient(web);
  EXPECT_EQ(GetItemType(note, "Body"), kMime);
  HostNoteClose(note);
  EXPECT_EQ(mailtest::fake.calls.load(), 2);
  EXPECT_EQ(mailtest::fake.lastOptions.rfind("HybridFontTags='Yes' iCorvane='Yes'", 0), 0u) << mailtest::fake.lastOptions;
  EXPECT_NE(mailtest::fake.lastOptions.find("ProcName='HTTP' "), std::string::npos) << mailtest::fake.lastOptions;

  writeIni("iCorvaneiNotesRendering=0\n");
  note = openAsClient(saveMemo(mailtest::Memo{}));
  EXPECT_EQ(GetItemType(note, "Body"), kComposite);
  HostNoteClose(note);
  EXPECT_EQ(mailtest::fake.calls.load(), 2);
}

// Open and update roads on several threads never work on the engine at
// the same time.
TEST_F(InboundOpenTest, OpenAndUpdateRoadsTakeTheEngineOneAtATime) {
  mailtest::installFakeWriter();
  mailtest::fake.sleepMs = 30;
  start("/opt/domino/nhttp");
  std::vector<DHANDLE> notes;
  for (int i = 0; i < 4; ++i) {
    DHANDLE note = 0;
    ASSERT_EQ(HostNoteOpen(mailbox, saveMemo(mailtest::Memo{}), 0, &note), NOERROR);
    notes.push_back(note);
  }
  std::vector<std::thread> threads;
  for (size_t i = 0; i < notes.size(); ++i) {
    threads.emplace_back([&, i] {
      DHANDLE note = notes[i];
      if (i % 2) {
        EXPECT_EQ(host::updateNoteEvent(note, 0), NOERROR);
      } else {
        uintptr_t args[4] = {mailbox, 0, 0, reinterpret_cast<uintptr_t>(&note)};
        host::emRaise(EM_NSFNOTEOPEN, EM_AFTER, NOERROR, args);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(mailtest::fake.calls.load(), 4);
  EXPECT_EQ(mailtest::fake.maxActive.load(), 1);
  for (DHANDLE note : notes) {
    EXPECT_EQ(GetItemType(note, "Body"), kMime);
    HostNoteClose(note);
  }
}

}  // namespace
