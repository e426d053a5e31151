// The inbound road as a client opens mail: messages built with Python's
// email package arrive as MIME part items and are opened through the host's
// open event; what the client gets is read back as a browser reads the
// rich text's HTML export. Also the web mail and update roads.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/attachments.h"
#include "core/notes_db.h"
#include "core/rt_item.h"
#include "core/session.h"
#include "export/mime_types.h"
#include "host/host_api.h"
#include "host/host_env.h"
#include "mail_fixture.h"
#include "mailhook/addin.h"
#include "support/append_faults.h"
#include "support/mime_fixtures.h"
#include "support/store_fixture.h"
#include "support/validators.h"
#include "tools/sample_memo.h"

namespace {
using testsupport::ItemDump;
using testsupport::MimeFixture;

struct Items : testsupport::StoreFixture {
  using StoreFixture::dump;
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
