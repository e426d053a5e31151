/*
 * Exercises the host's view, formula-search and id-table calls on notes saved through the store
 * fixture. The view tests save data notes and a view design note, open the view as a collection,
 * then look up keys and read note ids back. A lookup yields a position and a count, which go
 * straight into the paging reader. An open collection does not show later notes until it is
 * updated.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "host/host_api.h"
#include "support/store_fixture.h"

using testsupport::StoreFixture;

class HostViewsTest : public StoreFixture {
 protected:
  uint32_t saveView(const char* title, const char* selection, const char* keyItem) {
    return saveNote({{"$TITLE", title}, {"$Flags", ""}, {kViewSelectionItem, selection}, {kViewKeyItem, keyItem}},
                    NOTE_CLASS_VIEW);
  }
  // Pages through the collection until the host stops signalling more. The position is this
  // function's own copy, passed by address so that each call continues where the last one stopped.
  // With a batch limit of 2, five entries take three reads, of 2, 2 and 1 ids.
  static std::vector<uint32_t> readAll(uint16_t col, uint32_t position, uint32_t count) {
    std::vector<uint32_t> ids;
    uint32_t skip = 0;
    for (;;) {
      DHANDLE block = 0;
      uint32_t read = 0;
      uint16_t signal = 0;
      EXPECT_EQ(HostViewReadEntries(col, &position, skip, count, 0, &block, &read, &signal), NOERROR);
      if (block) {
        auto* p = static_cast<const uint8_t*>(HostMemLock(block));
        for (uint32_t i = 0; i < read; ++i) {
          uint32_t id;
          std::memcpy(&id, p + 4 * i, 4);
          ids.push_back(id);
        }
        HostMemUnlock(block);
        HostMemFree(block);
      }
      if (!(signal & kSignalMoreToDo)) return ids;
      // Only the first read includes the entry at the position. Afterwards the position rests on
      // an entry already returned, which would appear twice without this skip.
      skip = 1;
    }
  }
};

TEST_F(HostViewsTest, ViewSortedByKeyFoundByKeyAndRefreshed) {
  uint32_t pear = saveNote({{"Form", "Word"}, {"Key", "pear"}});
  uint32_t apple1 = saveNote({{"Form", "Word"}, {"Key", "Apple"}});
  saveNote({{"Form", "Other"}, {"Key", "apple"}});  // not selected
  uint32_t apple2 = saveNote({{"Form", "Word"}, {"Key", "APPLE"}});
  uint32_t view = saveView("Words", "SELECT Form = \"Word\"", "Key");
  uint16_t col = 0;
  ASSERT_EQ(HostViewOpen(db, db, view, 0, &col), NOERROR);
  // The sort ignores case, so Apple and APPLE tie and stay in note-id order ahead of pear.
  EXPECT_EQ(readAll(col, 0, 0xFFFFFFFF), (std::vector<uint32_t>{apple1, apple2, pear}));

  uint32_t position = 0, count = 0;
  ASSERT_EQ(HostViewFindByKey(col, "aPPle", 2, &position, &count), NOERROR);
  EXPECT_EQ(position, 0u);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(readAll(col, position, count), (std::vector<uint32_t>{apple1, apple2}));
  ASSERT_EQ(HostViewFindByKey(col, "pear", 2, &position, &count), NOERROR);
  EXPECT_EQ(readAll(col, position, count), (std::vector<uint32_t>{pear}));
  EXPECT_EQ(HostViewFindByKey(col, "plum", 2, &position, &count), ERR_NOT_FOUND);

  uint32_t plum = saveNote({{"Form", "Word"}, {"Key", "Plum"}});
  EXPECT_EQ(HostViewFindByKey(col, "plum", 2, &position, &count), ERR_NOT_FOUND);  // not refreshed yet
  // Refreshes the collection in place: the same handle then finds plum without being reopened.
  ASSERT_EQ(HostViewUpdate(col), NOERROR);
  ASSERT_EQ(HostViewFindByKey(col, "plum", 2, &position, &count), NOERROR);
  EXPECT_EQ(readAll(col, position, count), (std::vector<uint32_t>{plum}));
  EXPECT_EQ(HostViewClose(col), NOERROR);

  // A design note that is no view does not open as one.
  uint32_t form = saveNote({{"$TITLE", "F"}, {"$Flags", ""}}, NOTE_CLASS_FORM);
  EXPECT_EQ(HostViewOpen(db, db, form, 0, &col), ERR_NOT_FOUND);
}

TEST_F(HostViewsTest, LongReadsComeInBatchesThatSignalMore) {
  std::vector<uint32_t> ids;
  for (int i = 0; i < 5; ++i) ids.push_back(saveNote({{"Key", "k"}}));
  uint32_t view = saveView("All", "", "Key");
  uint16_t col = 0;
  ASSERT_EQ(HostViewOpen(db, db, view, 0, &col), NOERROR);
  host::setViewBatchLimit(2);
  EXPECT_EQ(readAll(col, 0, 0xFFFFFFFF), ids);  // equal keys in note-id order
  uint32_t position = 0, count = 0;
  ASSERT_EQ(HostViewFindByKey(col, "K", 2, &position, &count), NOERROR);
  // The count covers all five matches although one read returns at most two.
  EXPECT_EQ(count, 5u);
  EXPECT_EQ(readAll(col, position, count), ids);
  host::setViewBatchLimit(0);
  HostViewClose(col);
}

namespace {
STATUS collect(void* context, const uint8_t* match, const void*) {
  uint32_t id;
  std::memcpy(&id, match + kSearchMatchNoteId, 4);
  if (match[kSearchMatchFlags] & kSearchMatchesFormula) static_cast<std::vector<uint32_t>*>(context)->push_back(id);
  return NOERROR;
}
// An error from the callback becomes the search's own return value, which the test checks with
// this code.
STATUS refuse(void*, const uint8_t*, const void*) { return ERR_HOST_INJECTED; }
}  // namespace

TEST_F(HostViewsTest, FormulaSearchAndIdTables) {
  uint32_t a = saveNote({{"Form", "Word"}});
  saveNote({{"Form", "Memo"}});
  uint32_t c = saveNote({{"Form", "word"}});
  saveNote({{"$TITLE", "Word"}, {"Form", "Word"}}, NOTE_CLASS_FORM);  // design notes are not searched
  const char formula[] = "SELECT @LowerCase(Form) = \"word\"";
  std::vector<uint32_t> found;
  // sizeof counts the terminating null, so one is taken off to pass the length of the text alone.
  ASSERT_EQ(HostDbSearch(db, formula, sizeof formula - 1, 0, collect, &found), NOERROR);
  EXPECT_EQ(found, (std::vector<uint32_t>{a, c}));
  EXPECT_EQ(HostDbSearch(db, formula, sizeof formula - 1, 0, refuse, nullptr), ERR_HOST_INJECTED);

  size_t live = host::liveHandles(host::HandleKind::IdTable);
  DHANDLE table = 0;
  ASSERT_EQ(HostIdTableCreate(&table), NOERROR);
  BOOL inserted = false;
  for (uint32_t id : {30u, 10u, 20u}) ASSERT_EQ(HostIdTableInsert(table, id, &inserted), NOERROR);
  EXPECT_TRUE(inserted);
  // Inserting a duplicate succeeds but reports false, and the count below stays at 3.
  ASSERT_EQ(HostIdTableInsert(table, 10, &inserted), NOERROR);
  EXPECT_FALSE(inserted);
  EXPECT_EQ(HostIdTableCount(table), 3u);
  std::vector<uint32_t> scanned;
  uint32_t id = 0;
  // Ids come back in ascending order although they went in as 30, 10, 20. The flag is true for the
  // opening call alone, and later calls pass the previous id back in.
  for (BOOL first = true; HostIdTableScan(table, first, &id); first = false) scanned.push_back(id);
  EXPECT_EQ(scanned, (std::vector<uint32_t>{10, 20, 30}));
  EXPECT_EQ(HostMemFree(table), NOERROR);
  EXPECT_EQ(HostIdTableInsert(table, 1, &inserted), ERR_HOST_BAD_HANDLE);
  EXPECT_EQ(host::liveHandles(host::HandleKind::IdTable), live);
}
