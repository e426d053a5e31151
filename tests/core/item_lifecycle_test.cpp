/*
 * Takes rich text items through connecting, editing, committing, saving and teardown, and compares
 * the raw values in the note with the expected bytes. An item either opens and owns its note or
 * borrows a note handle from another item, and several tests count open notes to check who closes
 * it. Edits sit in the item's record list until Commit writes them to the note; Save also updates
 * the stored note. Injected host faults show what is kept when one of these steps fails. The
 * session is shared by a test's items and lists their chunks, so it must outlive them.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/notes_db.h"
#include "core/record_list.h"
#include "core/record_writer.h"
#include "core/rt_item.h"
#include "core/session.h"
#include "core/status.h"
#include "core/rt_chunk.h"
#include "host/host_api.h"
#include "host/host_env.h"
#include "support/item_edits.h"
#include "support/records.h"
#include "support/store_fixture.h"

using namespace testsupport;

namespace {
// The blank rich text value: type word, an 82-byte paragraph definition, a
// reference to it and an empty text record in the default font.
Bytes blankValue() {
  Bytes v = {1, 0};
  // Starts zeroed, so only the fields that differ from 0 are set below.
  Bytes pab(82, 0);
  put16(pab, 0, 0xFF82);
  put16(pab, 2, 82);
  // The paragraph's number, which the reference added below must repeat.
  put16(pab, 4, 1);
  put16(pab, 14, 1440);
  put16(pab, 18, 1440);
  put16(pab, 22, 720);
  put16(pab, 62, 0x0100);
  put16(pab, 68, 0x0494);
  put16(pab, 70, 1440);
  put16(pab, 74, 1440);
  put16(pab, 80, 100);
  v.insert(v.end(), pab.begin(), pab.end());
  Bytes ref = pabReference(1);
  v.insert(v.end(), ref.begin(), ref.end());
  Bytes text = textRecord("");
  v.insert(v.end(), text.begin(), text.end());
  return v;
}

class ItemLifecycleTest : public StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    session = std::make_unique<LSXLsiSession>();
  }
  void TearDown() override {
    session.reset();
    StoreFixture::TearDown();
  }

  static Bytes valueBytes(DHANDLE note, const char* name, size_t index = 0) {
    // The index only counts down on items whose name matches, because the right side of the
    // condition is skipped for the others. Index 1 thus returns the second item of that name, and
    // an index past the last one gives an empty value.
    for (const ItemDump& d : dump(note))
      if (d.name == name && index-- == 0) return d.value;
    return {};
  }
  static size_t itemCount(DHANDLE note, const char* name) {
    size_t n = 0;
    for (const ItemDump& d : dump(note)) n += d.name == name;
    return n;
  }
  static void rewrite(QuelmRTItem* item, const std::vector<Bytes>& records) { RewriteItemRecords(item, records); }

  // Released in TearDown before the store fixture goes. Items made in a test must be gone by then.
  std::unique_ptr<LSXLsiSession> session;
};

TEST_F(ItemLifecycleTest, BlankItemBytesAndReplacement) {
  uint32_t id = saveNote({{"Subject", "x"}});
  auto* item = new QuelmRTItem(session.get());
  // The note has only a Subject. With the last argument 1, Connect makes the missing "Body"
  // itself.
  ASSERT_EQ(item->Connect("", dbPath.c_str(), id, "Body", 1), NOERROR);
  EXPECT_EQ(item->IsConnected, 1);
  EXPECT_EQ(valueBytes(item->Handle, "Body"), blankValue());
  // Replacing leaves one item of the name, never two.
  appendText(item->Handle, "Body2", "old");
  auto* other = new QuelmRTItem(session.get());
  // Works on the note that item has open, so other has to be deleted while item still exists.
  other->ConnectBackendInternal(item, "Body2");
  EXPECT_EQ(other->IsConnected, 0);  // text is not rich text
  delete other;
  // "Body" is already there from the Connect above, which makes this a replacement.
  ASSERT_EQ(item->Create("", dbPath.c_str(), id, "Body", 1), NOERROR);
  EXPECT_EQ(itemCount(item->Handle, "Body"), 1u);
  delete item;
}

TEST_F(ItemLifecycleTest, TextArgumentsAndOpenFailures) {
  uint32_t id = saveNote({{"Subject", "x"}});
  QuelmRTItem item(session.get());
  std::string longName(257, 'n');
  EXPECT_EQ(item.Connect("", dbPath.c_str(), id, longName.c_str(), 1), STS_GENERIC_FAILURE);
  EXPECT_EQ(item.errorCode, ERRC_BAD_TEXT_ARGUMENT);
  // A refused name is not kept, so the item looks as if Connect had not been called.
  EXPECT_EQ(item.itemName, nullptr);
  EXPECT_EQ(item.IsConnected, 0);
  QuelmRTItem missing(session.get());
  EXPECT_NE(missing.Connect("", "nothere.nsf", id, "Body", 1), NOERROR);
  EXPECT_EQ(missing.IsConnected, 0);
  QuelmRTItem unconnected(session.get());
  EXPECT_EQ(unconnected.DefineChunk("Everything"), nullptr);
  // CopyItem returns the error code itself, whereas Connect returned a general status and left the
  // code in errorCode.
  EXPECT_EQ(item.CopyItem("", "", id, "Body"), ERRC_BAD_TEXT_ARGUMENT);
}

TEST_F(ItemLifecycleTest, EditCommitSaveReopen) {
  uint32_t id = saveNote({{"Subject", "x"}});
  std::vector<Bytes> records = {pabDefinition(1), pabReference(1), textRecord("written text")};
  {
    // The item lives in its own scope so that it is gone, and its note closed, before the store is
    // reopened.
    QuelmRTItem item(session.get());
    ASSERT_EQ(item.Connect("", dbPath.c_str(), id, "Body", 1), NOERROR);
    rewrite(&item, records);
    item.CacheRecords = 1;
    ASSERT_EQ(item.Save(), NOERROR);
    // After a successful Save the records are no longer held in memory, even with CacheRecords
    // set.
    EXPECT_EQ(item.state->inputList, nullptr);
    EXPECT_EQ(item.NoteID, id);
  }
  reopen();
  QuelmRTItem again(session.get());
  // The last argument is 0 because the item must already be in the stored note.
  ASSERT_EQ(again.Connect("", dbPath.c_str(), id, "Body", 0), NOERROR);
  EXPECT_EQ(valueBytes(again.Handle, "Body"), itemValue(records));
}

TEST_F(ItemLifecycleTest, FailedCommitAndSaveKeepEditsAndReport) {
  uint32_t id = saveNote({{"Subject", "x"}});
  QuelmRTItem item(session.get());
  ASSERT_EQ(item.Connect("", dbPath.c_str(), id, "Body", 1), NOERROR);
  Bytes before = valueBytes(item.Handle, "Body");
  rewrite(&item, {textRecord("edit")});
  // Fails the append within Commit. The old value must still be in the note afterwards, so a
  // failed write costs neither the old content nor the edits.
  host::failNth(host::Fault::ItemAppend, 1);
  EXPECT_EQ(item.Commit(), ERR_HOST_INJECTED);
  EXPECT_NE(item.state->inputList, nullptr);  // the edits stay in memory
  EXPECT_EQ(valueBytes(item.Handle, "Body"), before);
  item.CacheRecords = 1;
  // The edits kept from the failed Commit are written now, and only the note update after them
  // fails. The open note therefore has the new value while the stored one has not been updated.
  host::failNth(host::Fault::NoteUpdate, 1);
  EXPECT_EQ(item.Save(), ERR_HOST_INJECTED);  // commit succeeds, the update fails and is reported
  EXPECT_EQ(valueBytes(item.Handle, "Body"), itemValue({textRecord("edit")}));
  // The fault strikes once, so repeating Save is enough to finish the work.
  EXPECT_EQ(item.Save(), NOERROR);
}

TEST_F(ItemLifecycleTest, OwnerTearsDownBorrowersBeforeClosing) {
  uint32_t id = saveNote({{"Subject", "x"}});
  auto* owner = new QuelmRTItem(session.get());
  ASSERT_EQ(owner->Connect("", dbPath.c_str(), id, "Body", 1), NOERROR);
  auto* borrower = new QuelmRTItem(session.get());
  // Connecting by handle borrows the owner's note; no second note is opened.
  ASSERT_EQ(borrower->ConnectBackend(owner->Handle, "Body", 0), NOERROR);
  ASSERT_EQ(borrower->IsConnected, 1);
  ASSERT_NE(borrower->defaultChunk, nullptr);
  EXPECT_STREQ(borrower->defaultChunk->Definition, "Everything");
  QuelmRTChunk* ownChunk = owner->DefineChunk("Everything");
  ASSERT_NE(ownChunk, nullptr);
  // Both items use one open note, so deleting the owner must lower the count by exactly one.
  size_t openNotes = host::openNotes();
  delete owner;
  EXPECT_EQ(host::openNotes(), openNotes - 1);
  EXPECT_EQ(borrower->IsConnected, 0);
  // The handles are zeroed because the note behind them is closed. The borrower stays a valid
  // object that can still be deleted or connected again.
  EXPECT_EQ(borrower->Handle, 0u);
  EXPECT_EQ(borrower->dbHandle, 0u);
  ASSERT_NE(borrower->defaultChunk, nullptr);  // kept, detached
  EXPECT_EQ(borrower->defaultChunk->item, nullptr);
  // The session's chunk list shows what survived: the owner's chunks went with it, and the
  // borrower's default chunk goes when the borrower is deleted.
  size_t chunks = 0;
  for (QuelmRTChunk* c = session->ChunkList; c; c = c->nextChunk) ++chunks;
  EXPECT_EQ(chunks, 1u);  // only the borrower's detached default chunk
  delete borrower;
  EXPECT_EQ(session->ChunkList, nullptr);
}

TEST_F(ItemLifecycleTest, BackendConnectsByType) {
  uint32_t id = saveNote({{"Subject", "x"}});
  QuelmRTItem owner(session.get());
  ASSERT_EQ(owner.Connect("", dbPath.c_str(), id, "Body", 1), NOERROR);
  QuelmRTItem text(session.get());
  // An item of another type is no error here: the call returns NOERROR, so callers must look at
  // IsConnected to know whether they can work with it.
  EXPECT_EQ(text.ConnectBackend(owner.Handle, "Subject", 0), NOERROR);
  EXPECT_EQ(text.IsConnected, 0);
  EXPECT_EQ(text.defaultChunk, nullptr);
  uint8_t mime[22] = {};
  ASSERT_EQ(HostItemAppend(owner.Handle, 3, "MimeBody", 8, TYPE_MIME_PART, mime, sizeof mime), NOERROR);
  QuelmRTItem mimeItem(session.get());
  // A MIME part, unlike plain text, is reported through the status.
  EXPECT_EQ(mimeItem.ConnectBackend(owner.Handle, "MimeBody", 0), STS_NOT_SUPPORTED);
  EXPECT_EQ(mimeItem.IsConnected, 0);
  QuelmRTItem created(session.get());
  // Creating through a borrowed handle gives the same blank value as Connect does on its own note.
  EXPECT_EQ(created.CreateBackend(owner.Handle, "New", 0), NOERROR);
  EXPECT_EQ(created.IsConnected, 1);
  EXPECT_EQ(valueBytes(owner.Handle, "New"), blankValue());
}

TEST_F(ItemLifecycleTest, InternalConnectSetsDesignFlagsAndReattaches) {
  uint32_t id = saveNote({{"Subject", "x"}});
  QuelmRTItem owner(session.get());
  ASSERT_EQ(owner.Connect("", dbPath.c_str(), id, "Body", 1), NOERROR);
  struct Case {
    const char* name;
    int design;
    int imageData;
  } cases[] = {{"$BODY2", 1, 0}, {"$imagedata", 1, 1}, {"Body", 0, 0}};
  for (const Case& c : cases) {
    QuelmRTItem item(session.get());
    item.ConnectBackendInternal(&owner, c.name);
    EXPECT_EQ(item.state->designNote, c.design) << c.name;
    EXPECT_EQ(item.state->imageData, c.imageData) << c.name;
  }
  QuelmRTItem item(session.get());
  item.ConnectBackendInternal(&owner, "Body");
  ASSERT_EQ(item.IsConnected, 1);
  ASSERT_NE(item.defaultChunk, nullptr);
  // Disconnects the item but keeps its default chunk object, stripped of its item and definition,
  // so that pointers to the chunk stay valid.
  item.CleanupTraces();
  EXPECT_EQ(item.IsConnected, 0);
  ASSERT_NE(item.defaultChunk, nullptr);
  EXPECT_EQ(item.defaultChunk->item, nullptr);
  EXPECT_EQ(item.defaultChunk->Definition, nullptr);
  // Connecting again fills the kept chunk in again: it points to this item and covers "Everything"
  // as before.
  item.ConnectBackendInternal(&owner, "Body");
  EXPECT_EQ(item.defaultChunk->item, &item);
  EXPECT_STREQ(item.defaultChunk->Definition, "Everything");
  EXPECT_EQ(item.defaultChunk->TargetType, 0);
  QuelmRTItem none(session.get());
  QuelmRTItem empty(session.get());
  // The source item has no note to lend. The outcome is read from lastStatus.
  none.ConnectBackendInternal(&empty, "Body");
  EXPECT_EQ(none.lastStatus, STS_NOTHING_TO_WORK_ON);
}

TEST_F(ItemLifecycleTest, FileResourceGetsBlankItemAndSaveRefreshesDesign) {
  // The design note has to exist before it can be connected to. Its "$FileData" item is then made
  // blank by the connect, as with "Body" above.
  ASSERT_EQ(CreateDesignElementNote(session.get(), "File Resource", "", dbPath.c_str(), "style.css",
                                    "(+g=-/*", nullptr, 0),
            NOERROR);
  QuelmRTItem item(session.get());
  ASSERT_EQ(item.ConnectFileResource("", dbPath.c_str(), "style.css", ""), NOERROR);
  EXPECT_EQ(item.IsConnected, 1);
  EXPECT_EQ(item.state->designNote, 1);
  EXPECT_EQ(valueBytes(item.Handle, "$FileData"), blankValue());
  EXPECT_EQ(item.Save(), NOERROR);
}
}  // namespace

namespace {
// An item that is handed its own note must not take it for a borrowed one, or nobody would close
// it. Nor may it close the note before connecting again, as the handle passed in would then be
// dead.
TEST_F(ItemLifecycleTest, ReconnectingToItsOwnNoteKeepsItOpenAndOwned) {
  uint32_t id = saveNote({{"Subject", "x"}});
  size_t before = host::openNotes();
  {
    QuelmRTItem item(session.get());
    ASSERT_EQ(item.Connect("", dbPath.c_str(), id, "Body", 1), NOERROR);
    DHANDLE own = item.Handle;
    ASSERT_EQ(item.ConnectBackend(own, "Body", 0), NOERROR);
    EXPECT_EQ(item.Handle, own);
    EXPECT_EQ(item.IsConnected, 1);
    EXPECT_EQ(item.state->borrowedHandles, 0);
    // The same case by the other route, with the item as its own source.
    item.ConnectBackendInternal(&item, "Body");
    EXPECT_EQ(item.IsConnected, 1);
    EXPECT_EQ(item.state->borrowedHandles, 0);
    // One more than at the start: neither reconnect opened a second note or closed the first.
    EXPECT_EQ(host::openNotes(), before + 1);
  }
  EXPECT_EQ(host::openNotes(), before);  // closed by its owner
}
}  // namespace
