// The outbound road with the real MIME writer while item appends fail: a
// message keeps its rich text Body or gets the whole MIME package, never
// neither, and the log tells which.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/notes_db.h"
#include "host/host_api.h"
#include "host/host_env.h"
#include "mail_fixture.h"
#include "mailhook/addin.h"
#include "support/append_faults.h"
#include "support/records.h"
#include "support/store_fixture.h"

namespace {
using mailtest::Memo;
using testsupport::ItemDump;
using testsupport::ItemsNamed;
using testsupport::logLinesContaining;

constexpr const char* kNotConverted = "Message not converted to MIME; it goes on as rich text";
const std::vector<std::string> kMimeMarkers = {"MIME_Version", "$MessageID", "$NoteHasNativeMIME", "$MsgTrackFlags",
                                               "$MIMETrack"};

// The store fixture's item dump, for a test on the mail fixture.
struct Items : testsupport::StoreFixture {
  using StoreFixture::dump;
};

// The memo's rich text Body as the mail fixture stores it.
ItemDump richBody() {
  using namespace testsupport;
  return ItemDump{"Body", 0, itemValue({pabDefinition(1), pabReference(1), textRecord("Hello from the memo")})};
}

class AppendFaultTest : public mailtest::MailHookTest {
 protected:
  void SetUp() override {
    MailHookTest::SetUp();
    host::setUserName("CN=Hub/O=Acme");
    host::setClock(123456789000LL);
  }
  void TearDown() override {
    host::clearFaults();
    host::useSystemClock();
    MailHookTest::TearDown();
  }
};

TEST_F(AppendFaultTest, DepositAtEveryAppendFailurePoint) {
  start("/opt/domino/nserver");
  const uint32_t id = saveMemo(Memo{});
  // The stamp comes after the conversion and may fail on its own.
  auto withoutStamp = [](const std::vector<ItemDump>& items) { return ItemsNamed(items, {"iCorvaneStamp"}, false); };
  auto road = [&](uint32_t k) {
    testsupport::RoadRun run;
    DHANDLE note = 0;
    EXPECT_EQ(HostNoteOpen(mailbox, id, 0, &note), NOERROR);
    run.before = withoutStamp(Items::dump(note));
    const size_t logged = logLinesContaining(kNotConverted).size();
    testsupport::FailAppendsAfter(k);
    uintptr_t args[2] = {note, 0};
    host::emRaise(EM_NSFNOTEUPDATEMAILBOX, EM_BEFORE, NOERROR, args);
    host::clearFaults();
    run.after = withoutStamp(Items::dump(note));
    const bool converted = GetItemType(note, "Body") == 25;
    run.status = converted ? NOERROR : ERR_HOST_INJECTED;
    // The log line says what became of the message.
    EXPECT_EQ(logLinesContaining(kNotConverted).size() - logged, converted ? 0u : 1u);
    HostNoteClose(note);
    return run;
  };
  const testsupport::RoadRun clean = road(1000);
  ASSERT_EQ(clean.status, NOERROR);
  EXPECT_EQ(road(1000).after, clean.after) << "the package is the same each time";
  for (const std::string& marker : kMimeMarkers) EXPECT_EQ(ItemsNamed(clean.after, {marker}).size(), 1u) << marker;
  EXPECT_GE(testsupport::RunEveryAppendFailure(road, clean.after), 6u) << "five marker items and the part";
}

// Eight threads deposit messages, each with an item append fault of its
// own that starts at a different point; every message is stored with one
// whole Body.
TEST_F(AppendFaultTest, EightThreadsDepositingWithAppendFaultsLoseNoMessage) {
  constexpr int kThreads = 8, kPerThread = 12;
  start("/opt/domino/nserver");
  // The MIME Body of a memo converted without faults: a converted message
  // must hold exactly this.
  std::vector<ItemDump> mimeBody;
  {
    const uint32_t id = saveMemo(Memo{});
    ASSERT_EQ(deposit(id), NOERROR);
    ASSERT_EQ(bodyType(id), 25);
    DHANDLE note = 0;
    ASSERT_EQ(HostNoteOpen(mailbox, id, 0, &note), NOERROR);
    mimeBody = ItemsNamed(Items::dump(note), {"Body"});
    HostNoteClose(note);
  }
  std::vector<std::vector<uint32_t>> ids(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int m = 0; m < kPerThread; ++m) {
        Memo memo;
        memo.subject = "Message " + std::to_string(t) + "." + std::to_string(m);
        const uint32_t id = saveMemo(memo);
        DHANDLE note = 0;
        if (HostNoteOpen(mailbox, id, 0, &note) != NOERROR) {
          ADD_FAILURE() << "saved memo did not open";
          continue;
        }
        host::failNthOnThisThread(host::Fault::ItemAppend, static_cast<uint32_t>((t * 5 + m) % 9 + 1),
                                  host::FaultRepeat::AndAfter);
        EXPECT_EQ(host::mailboxDeposit(note, 0), NOERROR);
        host::clearFaults();
        HostNoteClose(note);
        ids[t].push_back(id);
      }
    });
  for (std::thread& t : threads) t.join();

  int converted = 0, kept = 0;
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(ids[t].size(), static_cast<size_t>(kPerThread));
    for (int m = 0; m < kPerThread; ++m) {
      SCOPED_TRACE("message " + std::to_string(t) + "." + std::to_string(m));
      DHANDLE note = 0;
      ASSERT_EQ(HostNoteOpen(mailbox, ids[t][m], 0, &note), NOERROR);
      const std::vector<ItemDump> items = Items::dump(note);
      char subject[40] = {};
      HostItemGetText(note, "Subject", subject, sizeof subject);
      EXPECT_EQ(std::string(subject), "Message " + std::to_string(t) + "." + std::to_string(m));
      const std::vector<ItemDump> body = ItemsNamed(items, {"Body"});
      if (GetItemType(note, "Body") == 25) {
        ++converted;
        for (const std::string& marker : kMimeMarkers) EXPECT_EQ(ItemsNamed(items, {marker}).size(), 1u) << marker;
        EXPECT_EQ(body, mimeBody);
      } else {
        ++kept;
        EXPECT_EQ(body, std::vector<ItemDump>{richBody()});
        for (const std::string& marker : kMimeMarkers) EXPECT_TRUE(ItemsNamed(items, {marker}).empty()) << marker;
      }
      HostNoteClose(note);
    }
  }
  EXPECT_GT(converted, 0);
  EXPECT_GT(kept, 0);
  EXPECT_EQ(logLinesContaining(kNotConverted).size(), static_cast<size_t>(kept));
}

}  // namespace
