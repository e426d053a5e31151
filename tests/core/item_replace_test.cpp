// Replacing the items of a name: with every item append failing after k
// successes, for every k, the note holds its old items or the new ones
// whole, byte for byte and in order, and the failure is reported.
#include "core/item_replace.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/font_specs.h"
#include "core/font_table.h"
#include "core/record_list.h"
#include "core/record_writer.h"
#include "core/rt_item.h"
#include "core/session.h"
#include "core/status.h"
#include "host/host_api.h"
#include "host/host_env.h"
#include "support/append_faults.h"
#include "support/item_edits.h"
#include "support/records.h"
#include "support/store_fixture.h"

using namespace testsupport;

namespace {

constexpr char kFonts[] = "$Fonts";

class ItemReplaceTest : public StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    session = std::make_unique<LSXLsiSession>();
  }
  void TearDown() override {
    host::clearFaults();
    session.reset();
    StoreFixture::TearDown();
  }

  static void append(DHANDLE note, const char* name, uint16_t flags, const Bytes& value) {
    ASSERT_EQ(HostItemAppend(note, flags, name, static_cast<uint16_t>(std::strlen(name)), get16(value.data()),
                             value.data() + 2, static_cast<uint32_t>(value.size() - 2)),
              NOERROR);
  }

  // A note whose Body is stored in two pieces, between two other items.
  DHANDLE oldNote() {
    DHANDLE note = 0;
    EXPECT_EQ(HostNoteCreate(db, &note), NOERROR);
    EXPECT_EQ(appendText(note, "Subject", "Plans"), NOERROR);
    append(note, "Body", 0, itemValue({pabDefinition(1), pabReference(1), textRecord("old first piece")}));
    EXPECT_EQ(appendText(note, "From", "Ada"), NOERROR);
    append(note, "Body", ITEM_SUMMARY, itemValue({pabReference(1), textRecord("old second piece")}));
    return note;
  }

  // Records enough for three pieces of new Body.
  static std::vector<Bytes> longRecords() {
    std::vector<Bytes> records = {pabDefinition(1), pabReference(1)};
    for (int i = 0; i < 3500; ++i) records.push_back(textRecord("a new line of text, number " + std::to_string(i)));
    return records;
  }

  // The Body pieces of a note, joined back into one item value.
  static Bytes joinedBody(const std::vector<ItemDump>& items) {
    Bytes joined = {1, 0};
    for (const ItemDump& d : ItemsNamed(items, {"Body"})) joined.insert(joined.end(), d.value.begin() + 2, d.value.end());
    return joined;
  }

  // With the k-th host block failing, for k below count, the road fails and
  // the note stays as it was.
  template <class Road>
  static void expectBlockFailuresKeepTheNote(Road road, uint32_t count) {
    for (uint32_t k = 0; k < count; ++k) {
      const RoadRun failed = road(k, true);
      EXPECT_EQ(failed.status, ERR_HOST_INJECTED) << k;
      EXPECT_EQ(failed.after, failed.before) << k;
    }
  }

  std::unique_ptr<LSXLsiSession> session;
};

TEST_F(ItemReplaceTest, ReplaceItemWithRecordListAtEveryFailurePoint) {
  DHANDLE host = oldNote();
  QuelmRTItem writerItem(session.get());
  writerItem.Handle = host;
  RewriteItemRecords(&writerItem, longRecords());
  reclist_info* list = writerItem.state->inputList;
  ASSERT_NE(list, nullptr);
  list->itemName = "Body";

  auto road = [&](DHANDLE note, uint32_t k) {
    RoadRun run;
    run.before = dump(note);
    list->note = note;
    FailAppendsAfter(k);
    run.status = ReplaceItemWithRecordList(list);
    host::clearFaults();
    run.after = dump(note);
    return run;
  };
  DHANDLE twin = oldNote();
  RoadRun clean = road(twin, 1000);
  ASSERT_EQ(clean.status, NOERROR);
  const std::vector<ItemDump> fresh = clean.after;
  ASSERT_EQ(ItemsNamed(fresh, {"Body"}).size(), 3u) << "three pieces";
  EXPECT_EQ(ItemsNamed(fresh, {"Body"}, false), ItemsNamed(clean.before, {"Body"}, false));
  HostNoteClose(twin);

  uint32_t failures = RunEveryAppendFailure(
      [&](uint32_t k) {
        DHANDLE note = oldNote();
        RoadRun run = road(note, k);
        if (run.status) {
          EXPECT_EQ(run.status, ERR_HOST_INJECTED);
        }
        HostNoteClose(note);
        return run;
      },
      fresh);
  EXPECT_EQ(failures, 3u);
  writerItem.Handle = 0;
  HostNoteClose(host);
}

TEST_F(ItemReplaceTest, CommitAtEveryFailurePointKeepsTheEditsUntilStored) {
  const std::vector<Bytes> records = longRecords();
  auto road = [&](uint32_t k) {
    DHANDLE note = oldNote();
    RoadRun run;
    {
      QuelmRTItem item(session.get());
      EXPECT_EQ(item.ConnectBackend(note, "Body", 0), NOERROR);
      RewriteItemRecords(&item, records);
      run.before = dump(note);
      FailAppendsAfter(k);
      run.status = item.Commit();
      host::clearFaults();
      run.after = dump(note);
      // A failed commit keeps the edits in memory and says so.
      EXPECT_EQ(item.state->inputList != nullptr, run.status != NOERROR);
      if (run.status) {
        EXPECT_EQ(item.lastStatus, run.status);
      }
    }
    HostNoteClose(note);
    return run;
  };
  const RoadRun clean = road(1000);
  ASSERT_EQ(clean.status, NOERROR);
  // The pieces read back in order: the records as written.
  EXPECT_EQ(joinedBody(clean.after), itemValue(records));
  EXPECT_EQ(RunEveryAppendFailure(road, clean.after), 3u);
}

// Each stored piece is built in a host block of its own: when one cannot be
// had, the note keeps its old items and no block is left behind.
TEST_F(ItemReplaceTest, ReplaceItemWithRecordListWhenABlockCannotBeMade) {
  QuelmRTItem writerItem(session.get());
  DHANDLE host = oldNote();
  writerItem.Handle = host;
  RewriteItemRecords(&writerItem, longRecords());
  reclist_info* list = writerItem.state->inputList;
  ASSERT_NE(list, nullptr);
  list->itemName = "Body";
  for (uint32_t n = 1; n <= 3; ++n) {
    DHANDLE note = oldNote();
    const std::vector<ItemDump> before = dump(note);
    const size_t blocks = host::liveHandles(host::HandleKind::Block);
    list->note = note;
    host::failNth(host::Fault::MemAlloc, n);
    EXPECT_EQ(ReplaceItemWithRecordList(list), ERR_HOST_INJECTED) << "piece " << n;
    host::clearFaults();
    EXPECT_EQ(dump(note), before) << "piece " << n;
    EXPECT_EQ(host::liveHandles(host::HandleKind::Block), blocks) << "piece " << n;
    HostNoteClose(note);
  }
  writerItem.Handle = 0;
  HostNoteClose(host);
}

TEST_F(ItemReplaceTest, FontTableAtEveryFailurePoint) {
  auto road = [&](uint32_t k) {
    DHANDLE note = oldNote();
    append(note, kFonts, ITEM_SUMMARY, [] {
      std::vector<fontface_info> faces(1);
      faces[0].faceId = 5;
      std::strcpy(faces[0].name, "Arial");
      Bytes v = {1, 0};
      std::vector<uint8_t> t;
      EXPECT_EQ(BuildFontTableRecord(faces.data(), faces.size(), &t), NOERROR);
      v.insert(v.end(), t.begin(), t.end());
      return v;
    }());
    append(note, kFonts, 0, itemValue({textRecord("a second piece")}));
    RoadRun run;
    QuelmRTItem item(session.get());
    item.Handle = note;
    item.IsConnected = 1;
    item.RecordFontFaces(nullptr, nullptr);
    run.before = dump(note);
    FailAppendsAfter(k);
    const uint8_t id = item.AddToFontTable("Tahoma", 0);
    host::clearFaults();
    run.status = id ? NOERROR : ERR_HOST_INJECTED;
    run.after = dump(note);
    item.Handle = 0;
    HostNoteClose(note);
    return run;
  };
  const RoadRun clean = road(1000);
  ASSERT_EQ(clean.status, NOERROR);
  EXPECT_EQ(ItemsNamed(clean.after, {kFonts}).size(), 1u);
  EXPECT_EQ(RunEveryAppendFailure(road, clean.after), 1u);
}

// Two names replaced by the items of another open note: the values and
// flags as they lie there (an empty value among them), the old items gone;
// at every failure point, of an append or of a block, the note holds its old
// items.
TEST_F(ItemReplaceTest, ReplaceItemSetsFromAnotherNoteAtEveryFailurePoint) {
  DHANDLE source = 0;
  ASSERT_EQ(HostNoteCreate(db, &source), NOERROR);
  append(source, "Body", ITEM_SUMMARY, itemValue({pabDefinition(1), pabReference(1), textRecord("new first")}));
  append(source, "Body", 0, Bytes{1, 0});
  append(source, "Body", 0, itemValue({textRecord("new third, \xE2\x82\xAC")}));
  append(source, kFonts, ITEM_SUMMARY, itemValue({textRecord("fonts")}));
  const std::vector<ItemDump> wanted = ItemsNamed(dump(source), {"Body", kFonts});
  auto road = [&](uint32_t k, bool blocks) {
    DHANDLE note = oldNote();
    RoadRun run;
    run.before = dump(note);
    if (blocks)
      host::failNth(host::Fault::MemAlloc, k + 1);
    else
      FailAppendsAfter(k);
    run.status = ReplaceItemSets(note, {{"Body", {}, source}, {kFonts, {}, source}});
    host::clearFaults();
    run.after = dump(note);
    HostNoteClose(note);
    return run;
  };
  const RoadRun clean = road(1000, false);
  ASSERT_EQ(clean.status, NOERROR);
  EXPECT_EQ(ItemsNamed(clean.after, {"Body", kFonts}), wanted);
  EXPECT_EQ(ItemsNamed(clean.after, {"Body", kFonts}, false), ItemsNamed(clean.before, {"Body", kFonts}, false));
  EXPECT_EQ(RunEveryAppendFailure([&](uint32_t k) { return road(k, false); }, clean.after), 4u);
  expectBlockFailuresKeepTheNote(road, 3);
  HostNoteClose(source);
}

// A record list made straight into the note's blocks beside a second name:
// the Body as a stored list holds it, in three pieces, and the fonts; at
// every failure point, of an append or of a piece's block (one piece in
// already), the note holds its old items and no block is left behind.
TEST_F(ItemReplaceTest, ReplaceItemSetsWithMadeValuesAtEveryFailurePoint) {
  DHANDLE host = oldNote();
  QuelmRTItem writerItem(session.get());
  writerItem.Handle = host;
  RewriteItemRecords(&writerItem, longRecords());
  const reclist_info* list = writerItem.state->inputList;
  ASSERT_NE(list, nullptr);
  std::vector<StoredItemValue> fonts(1);
  fonts[0].type = TYPE_COMPOSITE;
  fonts[0].bytes = itemValue({textRecord("fonts \xE2\x82\xAC")});
  fonts[0].bytes.erase(fonts[0].bytes.begin(), fonts[0].bytes.begin() + 2);
  auto road = [&](uint32_t k, bool blocks) {
    DHANDLE note = oldNote();
    RoadRun run;
    run.before = dump(note);
    const size_t live = host::liveHandles(host::HandleKind::Block);
    const NextItemBlock pieces = StoredRecordPieces(list);
    if (blocks)
      host::failNth(host::Fault::MemAlloc, k + 1);
    else
      FailAppendsAfter(k);
    run.status = ReplaceItemSets(note, {{"Body", {}, 0, &pieces}, {kFonts, fonts}});
    host::clearFaults();
    run.after = dump(note);
    if (run.status) {
      EXPECT_EQ(run.status, ERR_HOST_INJECTED);
      EXPECT_EQ(host::liveHandles(host::HandleKind::Block), live);
    }
    HostNoteClose(note);
    return run;
  };
  const RoadRun clean = road(1000, false);
  ASSERT_EQ(clean.status, NOERROR);
  const std::vector<ItemDump> body = ItemsNamed(clean.after, {"Body"});
  ASSERT_EQ(body.size(), 3u) << "three pieces";
  EXPECT_EQ(joinedBody(clean.after), itemValue(longRecords()));
  EXPECT_EQ(ItemsNamed(clean.after, {kFonts}).size(), 1u);
  EXPECT_EQ(ItemsNamed(clean.after, {"Body", kFonts}, false), ItemsNamed(clean.before, {"Body", kFonts}, false));
  EXPECT_EQ(RunEveryAppendFailure([&](uint32_t k) { return road(k, false); }, clean.after), 4u);
  expectBlockFailuresKeepTheNote(road, 3);
  EXPECT_EQ(road(3, true).status, NOERROR) << "a block for each piece, no more";
  writerItem.Handle = 0;
  HostNoteClose(host);
}

// A note without the item gets none from a failed replacement.
TEST_F(ItemReplaceTest, AFailedReplacementOfAMissingItemAddsNothing) {
  DHANDLE note = 0;
  ASSERT_EQ(HostNoteCreate(db, &note), NOERROR);
  ASSERT_EQ(appendText(note, "Subject", "Plans"), NOERROR);
  const std::vector<ItemDump> before = dump(note);
  std::vector<StoredItemValue> pieces(3);
  for (size_t i = 0; i < pieces.size(); ++i) {
    pieces[i].type = TYPE_TEXT;
    pieces[i].bytes = {'p', static_cast<uint8_t>('0' + i)};
  }
  for (uint32_t k = 0; k < pieces.size(); ++k) {
    FailAppendsAfter(k);
    EXPECT_EQ(ReplaceItems(note, "Body", pieces), ERR_HOST_INJECTED);
    host::clearFaults();
    EXPECT_EQ(dump(note), before);
  }
  ASSERT_EQ(ReplaceItems(note, "Body", pieces), NOERROR);
  EXPECT_EQ(values(note, "Body"), (std::vector<std::string>{"p0", "p1", "p2"}));
  HostNoteClose(note);
}

}  // namespace
