// A received message whose rich text runs to several item values is made
// rich text whole or not at all: at every failure point of the rendering and
// of the swap (an item append, or a host block, with pieces in already) it keeps its items byte for byte, stays MIME and says why; once
// nothing fails its Body reads as the page, every line in order.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/free_heap.h"
#include "core/kept_blocks.h"

#include "core/mime_part_layout.h"
#include "core/notes_db.h"
#include "core/rt_item.h"
#include "core/session.h"
#include "host/host_api.h"
#include "host/host_env.h"
#include "htmlimport/import_contract.h"
#include "support/append_faults.h"
#include "support/item_text.h"
#include "support/mime_fixtures.h"
#include "support/store_fixture.h"

namespace {

using testsupport::ItemDump;
using testsupport::RoadRun;

constexpr int kLines = 900;
constexpr uint16_t kComposite = 1, kMime = 25;

std::string line(int i) { return "Zeile " + std::to_string(i) + ": Grüße € Привет 中文 😀"; }

class ReceivedSwapTest : public testsupport::StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    InstallHtmlImportHooks();
    session_.InitializeSettings();
    std::string html = "<html><body>\r\n";
    for (int i = 0; i < kLines; ++i) html += "<p>" + line(i) + "</p>\r\n";
    html += "</body></html>\r\n";
    id_ = storeMessage(html);
    ASSERT_NE(id_, 0u);
  }
  // A saved message of the one HTML part; its note's id, 0 when it is not stored.
  uint32_t storeMessage(const std::string& html) {
    testsupport::MimeFixture message;
    message.parts.push_back({MIMEPART_HAS_HEADERS, MIMEPART_BODY, "",
                             "MIME-Version: 1.0\r\nContent-Type: text/html; charset=\"utf-8\"\r\n"
                             "Content-Transfer-Encoding: 8bit\r\n\r\n",
                             html});
    DHANDLE note = 0;
    uint32_t id = 0;
    if (HostNoteCreate(db, &note) != NOERROR) return 0;
    if (testsupport::StoreMimeFixture(note, message) == NOERROR && HostNoteUpdate(note, 0) == NOERROR)
      HostNoteGetInfo(note, NOTE_INFO_ID, &id);
    HostNoteClose(note);
    return id;
  }
  void TearDown() override {
    host::clearFaults();
    StoreFixture::TearDown();
  }

  // Opens the message and renders its Body with the fault set; the run's
  // status is the item's (the road itself answers success either way).
  template <typename SetFault>
  RoadRun open(SetFault setFault) {
    RoadRun run;
    DHANDLE note = 0;
    EXPECT_EQ(HostNoteOpen(db, id_, 0, &note), NOERROR);
    run.before = dump(note);
    setFault();
    {
      QuelmRTItem item(&session_);
      const STATUS s = item.ConnectBackend(note, "Body", 0);
      run.status = s ? s : item.lastStatus;
    }
    host::clearFaults();
    run.after = dump(note);
    const uint16_t type = GetItemType(note, "Body");
    EXPECT_EQ(type, run.status ? kMime : kComposite);
    HostNoteClose(note);
    return run;
  }

  uint32_t id_ = 0;
  LSXLsiSession session_;
};

TEST_F(ReceivedSwapTest, WholeOrNotAtAll) {
  const RoadRun clean = open([] {});
  ASSERT_EQ(clean.status, NOERROR);
  // The Body as a reader sees it: every line, in order, nothing lost at the
  // pieces' seams.
  const std::vector<ItemDump> body = testsupport::ItemsNamed(clean.after, {"Body"});
  ASSERT_GE(body.size(), 3u) << "a Body of several pieces";
  testsupport::Bytes joined;
  for (const ItemDump& d : body) {
    ASSERT_EQ(d.value[0], kComposite);
    joined.insert(joined.end(), d.value.begin() + 2, d.value.end());
  }
  const std::string text = testsupport::ItemTextUtf8(testsupport::SplitRecords(joined));
  size_t at = 0;
  for (int i = 0; i < kLines && at != std::string::npos; ++i) {
    at = text.find(line(i), at);
    EXPECT_NE(at, std::string::npos) << line(i);
  }

  // Every append failing after k successes, for every k.
  const uint32_t appendPoints = testsupport::RunEveryAppendFailure(
      [&](uint32_t k) { return open([k] { testsupport::FailAppendsAfter(k); }); }, clean.after);
  EXPECT_GE(appendPoints, body.size()) << "failures with pieces of the Body in already";

  // Each host block the road takes failing in turn, the pieces' among them.
  uint32_t blockFailures = 0;
  for (uint32_t n = 1; n < 64; ++n) {
    SCOPED_TRACE("block " + std::to_string(n) + " fails");
    const RoadRun run = open([n] { host::failNth(host::Fault::MemAlloc, n); });
    if (run.status == NOERROR) {
      EXPECT_EQ(run.after, clean.after);
      break;
    }
    ++blockFailures;
    EXPECT_EQ(run.status, ERR_HOST_INJECTED);
    EXPECT_EQ(run.after, run.before);
  }
  // The blank item the staging starts from, then one block per piece: the
  // records are written once, straight into the blocks the message keeps.
  EXPECT_EQ(blockFailures, body.size() + 1);
}

// A page with nothing in it (an empty part, or NULs alone) becomes the
// blank rich text a new item holds.
TEST_F(ReceivedSwapTest, AnEmptyPageBecomesABlankBody) {
  for (const std::string& body : {std::string(), std::string(3, '\0')}) {
    SCOPED_TRACE(body.size());
    testsupport::MimeFixture message;
    message.parts.push_back({MIMEPART_HAS_HEADERS, MIMEPART_BODY, "",
                             "MIME-Version: 1.0\r\nContent-Type: text/html; charset=\"utf-8\"\r\n\r\n", body});
    DHANDLE note = 0;
    ASSERT_EQ(HostNoteCreate(db, &note), NOERROR);
    ASSERT_EQ(testsupport::StoreMimeFixture(note, message), NOERROR);
    {
      QuelmRTItem item(&session_);
      EXPECT_EQ(item.ConnectBackend(note, "Body", 0), NOERROR);
      EXPECT_EQ(item.lastStatus, NOERROR);
    }
    EXPECT_EQ(GetItemType(note, "Body"), kComposite);
    const std::vector<std::string> values = this->values(note, "Body");
    ASSERT_EQ(values.size(), 1u);
    const testsupport::Bytes value(values[0].begin(), values[0].end());
    EXPECT_EQ(testsupport::ItemTextUtf8(testsupport::SplitRecords(value)), "");
    HostNoteClose(note);
  }
}

// A thread keeps the blocks of a small message's rendering for its next
// one; a large part's rendering leaves the thread keeping none, so they do
// not stand beside what the client does next with the message.
TEST_F(ReceivedSwapTest, ALargePartLeavesItsThreadKeepingNoBlocks) {
  const auto store = [&](size_t bytes) {
    std::string html = "<html><body>\r\n";
    const std::string words(1000, 'w');
    while (html.size() < bytes) html += "<p>" + words + "</p>\r\n";
    html += "</body></html>\r\n";
    return storeMessage(html);
  };
  const uint32_t small = store(64u << 10), large = store(keptblocks::kLargeWorkBytes + (64u << 10));
  ASSERT_NE(small, 0u);
  ASSERT_NE(large, 0u);
  // What the thread keeps after rendering the message: its record blocks,
  // and its mapped blocks (parse and record) in memory. The thread's own
  // count: the process's store may lend a block and take it back as a
  // spare, so its count depends on the tests run before.
  const auto keptAfter = [&](uint32_t id, size_t* mappedBlocks) {
    size_t bytes = 0;
    std::thread worker([&] {
      ASSERT_EQ(keptblocks::ThreadMappedBlocks(), 0u);  // a new thread keeps none yet
      DHANDLE note = 0;
      ASSERT_EQ(HostNoteOpen(db, id, 0, &note), NOERROR);
      {
        QuelmRTItem item(&session_);
        EXPECT_EQ(item.ConnectBackend(note, "Body", 0), NOERROR);
        EXPECT_EQ(item.lastStatus, NOERROR);
      }
      EXPECT_EQ(GetItemType(note, "Body"), kComposite);
      HostNoteClose(note);
      bytes = keptblocks::ThreadKeptBytes();
      *mappedBlocks = keptblocks::ThreadMappedBlocks();
    });
    worker.join();
    return bytes;
  };
  size_t mappedBlocks = 0;
  EXPECT_GT(keptAfter(small, &mappedBlocks), 0u);
  EXPECT_GE(mappedBlocks, 1u);
  EXPECT_EQ(keptAfter(large, &mappedBlocks), 0u);
  EXPECT_EQ(mappedBlocks, 0u);
}

}  // namespace
