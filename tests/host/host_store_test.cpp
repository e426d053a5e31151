/*
 * Tests the host's store of databases, notes and items through its public calls. Most tests share
 * one course: create or open a note, change its items, update, close, reopen the database and
 * compare what is read with what was saved. An open note is a working copy, so changes count only
 * after HostNoteUpdate, and ids must be fetched before the close. Items are reached by name or by
 * location, and their values lie in memory blocks that the note owns. Other tests cover paths,
 * time and text conversion, injected failures, and notes that outlive a handle.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "host/host_api.h"
#include "host/host_env.h"
#include "host/host_mem.h"
#include "host/host_time.h"
#include "support/store_fixture.h"

using testsupport::ItemDump;
using testsupport::StoreFixture;

class HostStoreTest : public StoreFixture {};

// Creates and then opens a database under each path. The order matters, since opening does not
// create, and a path that create refuses as bad must not open either.
TEST_F(HostStoreTest, DatabasePathsStayInsideTheirDirectory) {
  std::filesystem::create_directories(dataDir() + "/mail");
  // A folder beside the data directory, reached from inside by the link made next.
  std::filesystem::create_directories(dataDir() + "/../corvane-outside");
  std::filesystem::create_symlink(dataDir() + "/../corvane-outside", dataDir() + "/escape");
  std::string other = dataDir() + "-srv";
  std::filesystem::create_directories(other);
  // Ties the server name Hub to a folder of its own, so that "Hub!!remote.nsf" means remote.nsf in
  // that folder. A name with no folder tied to it is an unknown server.
  host::setServerDirectory("Hub", other);
  struct Case {
    std::string path;
    STATUS create;
  } cases[] = {
      {"plain.nsf", NOERROR},
      {"mail\\user.nsf", NOERROR},  // Windows separators
      {dataDir() + "/abs.nsf", NOERROR},
      {"Hub!!remote.nsf", NOERROR},
      {"../up.nsf", ERR_HOST_BAD_PATH},
      {"mail/../../up.nsf", ERR_HOST_BAD_PATH},
      {"..\\up.nsf", ERR_HOST_BAD_PATH},
      {"/etc/corvane.nsf", ERR_HOST_BAD_PATH},
      {"escape/x.nsf", ERR_HOST_BAD_PATH},  // a link that leads out
      {"Hub!!../x.nsf", ERR_HOST_BAD_PATH},
      {"Nowhere!!x.nsf", ERR_HOST_UNKNOWN_SERVER},
      {std::string(300, 'a'), ERR_HOST_PATH_TOO_LONG},
      {"", ERR_HOST_BAD_ARG},
      {"test.nsf", ERR_HOST_DB_EXISTS},
  };
  // The expected status is that of the create. The open has to agree on success or failure only,
  // as its code may differ.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(HostDbCreate(c.path.c_str()), c.create);
    DHANDLE h = 0;
    STATUS open = HostDbOpen(c.path.c_str(), &h);
    // A database that already exists refuses the create but is there to be opened.
    if (c.create == NOERROR || c.create == ERR_HOST_DB_EXISTS) {
      ASSERT_EQ(open, NOERROR);
      EXPECT_EQ(HostDbClose(h), NOERROR);
    } else {
      EXPECT_NE(open, NOERROR);
      // A failed open leaves the handle at zero, so a caller cannot take it for a live one.
      EXPECT_EQ(h, 0u);
    }
  }
  EXPECT_TRUE(std::filesystem::exists(dataDir() + "/mail/user.nsf"));
  EXPECT_TRUE(std::filesystem::exists(other + "/remote.nsf"));
  // A database is made under a name of its own and put in place whole:
  // nothing else is left beside it.
  for (const std::string& dir : {dataDir(), dataDir() + "/mail", other})
    for (const auto& entry : std::filesystem::directory_iterator(dir))
      EXPECT_NE(entry.path().filename().string().front(), '.') << entry.path();
  // The refusal must come before anything is made at the far end of the link.
  EXPECT_FALSE(std::filesystem::exists(dataDir() + "/../corvane-outside/x.nsf"));
  DHANDLE h = 0;
  EXPECT_EQ(HostDbOpen("missing.nsf", &h), ERR_HOST_NO_DATABASE);  // never created on open
  EXPECT_FALSE(std::filesystem::exists(dataDir() + "/missing.nsf"));
  host::setServerDirectory("Hub", "");
  // These folders lie beside the data directory, so clearing that directory would not take them
  // away.
  std::filesystem::remove_all(dataDir() + "/../corvane-outside");
  std::filesystem::remove_all(other);
}

// Compares two handles on one database file, opened under different spellings of its path. The
// path is kept for each handle as it was given, while the full path and the replica id are those
// of the file.
TEST_F(HostStoreTest, PathReplicaAndNetPath) {
  DHANDLE second = 0;
  ASSERT_EQ(HostDbOpen("TEST.nsf", &second), ERR_HOST_NO_DATABASE);  // names are exact on this platform
  ASSERT_EQ(HostDbOpen("./test.nsf", &second), NOERROR);
  char path[257], full[257];
  ASSERT_EQ(HostDbGetPath(second, path, full), NOERROR);
  EXPECT_STREQ(path, "./test.nsf");  // as opened
  EXPECT_EQ(std::string(full), std::filesystem::canonical(dataDir() + "/test.nsf").string());
  DBREPLICAINFO_tag a{}, b{};
  ASSERT_EQ(HostDbGetReplicaInfo(db, &a), NOERROR);
  ASSERT_EQ(HostDbGetReplicaInfo(second, &b), NOERROR);
  EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
  // Two replies left at zero would also compare equal, so the id must be something other than
  // zero.
  EXPECT_NE(a.replicaId.Innards[0], 0u);
  HostDbClose(second);
  reopen();
  ASSERT_EQ(HostDbGetReplicaInfo(db, &b), NOERROR);
  EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);  // kept in the file

  char net[257];
  // Joins server and path with "!!", the form that HostDbOpen reads, and leaves the backslash as
  // it is.
  EXPECT_EQ(HostBuildNetPath(0, "Srv/Org", "mail\\a.nsf", net), NOERROR);
  EXPECT_STREQ(net, "Srv/Org!!mail\\a.nsf");
  // 250 + 2 + 10 characters make 262, more than the buffer's 257, and the call must refuse instead
  // of cutting the path.
  EXPECT_EQ(HostBuildNetPath(0, std::string(250, 's').c_str(), "abcdef.nsf", net), ERR_HOST_PATH_TOO_LONG);
  EXPECT_EQ(HostDbClose(0x1234), ERR_HOST_BAD_HANDLE);
}

// A name can stand for several items. Reading gives them in the order they were appended, whatever
// their case and whatever lies between them, and a delete by name takes them all.
TEST_F(HostStoreTest, SeveralItemsOfOneNameReadInOrderAndDeleteAsOne) {
  DHANDLE note = 0;
  ASSERT_EQ(HostNoteCreate(db, &note), NOERROR);
  ASSERT_EQ(appendText(note, "Body", "one"), NOERROR);
  ASSERT_EQ(appendText(note, "Subject", "s"), NOERROR);
  ASSERT_EQ(appendText(note, "BODY", "two"), NOERROR);  // names ignore case
  ASSERT_EQ(appendText(note, "body", "three"), NOERROR);
  EXPECT_EQ(values(note, "Body"), (std::vector<std::string>{"one", "two", "three"}));
  ASSERT_EQ(HostNoteUpdate(note, 0), NOERROR);
  uint32_t id = 0;
  HostNoteGetInfo(note, NOTE_INFO_ID, &id);
  HostNoteClose(note);
  // The order has to come from the stored note and not from the copy that was just closed.
  reopen();
  ASSERT_EQ(HostNoteOpen(db, id, 0, &note), NOERROR);
  EXPECT_EQ(values(note, "Body"), (std::vector<std::string>{"one", "two", "three"}));
  EXPECT_EQ(HostItemDelete(note, "Body", 4), NOERROR);
  EXPECT_TRUE(values(note, "Body").empty());
  EXPECT_EQ(values(note, "Subject"), std::vector<std::string>{"s"});
  EXPECT_EQ(NSFItemInfo(note, "Body", 4, nullptr, nullptr, nullptr, nullptr), ERR_ITEM_NOT_FOUND);
  // With no item of the name left, a second delete reports that instead of succeeding.
  EXPECT_EQ(HostItemDelete(note, "Body", 4), ERR_ITEM_NOT_FOUND);
  HostNoteClose(note);
}

// One piece of a name goes by its location; the other pieces stay in order
// and a walk goes on from the deleted one.
TEST_F(HostStoreTest, OneItemDeletesByItsLocation) {
  DHANDLE note = 0, other = 0;
  ASSERT_EQ(HostNoteCreate(db, &note), NOERROR);
  ASSERT_EQ(HostNoteCreate(db, &other), NOERROR);
  for (const char* piece : {"one", "two", "three"}) ASSERT_EQ(appendText(note, "Body", piece), NOERROR);
  // Locations stand in for names here: the name Body would pick all three pieces, a location just
  // one.
  BLOCKID first, second;
  ASSERT_EQ(NSFItemInfo(note, "Body", 4, &first, nullptr, nullptr, nullptr), NOERROR);
  ASSERT_EQ(NSFItemInfoNext(note, first, "Body", 4, &second, nullptr, nullptr, nullptr), NOERROR);
  // A location is tied to the note it came from. The same one works two lines further down with
  // the right note.
  EXPECT_EQ(HostItemDeleteByBlock(other, second), ERR_HOST_BAD_ARG) << "a location of another note";
  EXPECT_EQ(HostItemDeleteByBlock(0xDEAD, second), ERR_HOST_BAD_HANDLE);
  ASSERT_EQ(HostItemDeleteByBlock(note, second), NOERROR);
  // The location of a deleted item stays known as deleted; it must not come to mean a neighbour.
  EXPECT_EQ(HostItemDeleteByBlock(note, second), ERR_ITEM_NOT_FOUND) << "already gone";
  EXPECT_EQ(values(note, "Body"), (std::vector<std::string>{"one", "three"}));
  BLOCKID next;
  // The deleted piece keeps its place in the order, so a walk holding its location can go on.
  ASSERT_EQ(NSFItemInfoNext(note, second, "Body", 4, &next, nullptr, nullptr, nullptr), NOERROR);
  // Goes to the end and not into the gap, so the saved order is one, three, four.
  ASSERT_EQ(appendText(note, "Body", "four"), NOERROR);
  ASSERT_EQ(HostNoteUpdate(note, 0), NOERROR);
  uint32_t id = 0;
  HostNoteGetInfo(note, NOTE_INFO_ID, &id);
  HostNoteClose(note);
  HostNoteClose(other);
  reopen();
  ASSERT_EQ(HostNoteOpen(db, id, 0, &note), NOERROR);
  EXPECT_EQ(values(note, "Body"), (std::vector<std::string>{"one", "three", "four"}));
  HostNoteClose(note);
}

// Callers keep locations and raw pointers into a value while the note changes. This test holds one
// of each and then adds, deletes and replaces other items around it.
TEST_F(HostStoreTest, ItemLocationsStayValidWhileOtherItemsChange) {
  DHANDLE note = 0;
  ASSERT_EQ(HostNoteCreate(db, &note), NOERROR);
  ASSERT_EQ(appendText(note, "A", "first"), NOERROR);
  ASSERT_EQ(appendText(note, "Keep", "kept value"), NOERROR);
  ASSERT_EQ(appendText(note, "B", "second"), NOERROR);
  BLOCKID keepItem, keepValue, aItem;
  uint32_t len = 0;
  ASSERT_EQ(NSFItemInfo(note, "Keep", 4, &keepItem, nullptr, &keepValue, &len), NOERROR);
  ASSERT_EQ(NSFItemInfo(note, "A", 1, &aItem, nullptr, nullptr, nullptr), NOERROR);
  // The block stays locked from here on, and the pointer is kept to be compared after the changes.
  const char* before = static_cast<const char*>(HostMemLock(keepValue.handle)) + keepValue.offset;
  // Adds 200 values of 300 characters, 60,000 in all, so that a note which moved its values to
  // make room would be found out.
  for (int i = 0; i < 200; ++i) ASSERT_EQ(appendText(note, "Filler" + std::to_string(i), std::string(300, 'x')), NOERROR);
  ASSERT_EQ(HostItemDelete(note, "A", 1), NOERROR);
  ASSERT_EQ(HostItemSetText(note, "B", "replaced", 8), NOERROR);
  // A second lock of the same block. Each lock needs its own unlock, hence the two calls below.
  const char* after = static_cast<const char*>(HostMemLock(keepValue.handle)) + keepValue.offset;
  EXPECT_EQ(before, after);
  // The length counts the two type bytes in front: 12 for the ten characters of the text.
  EXPECT_EQ(std::string(after + 2, len - 2), "kept value");
  HostMemUnlock(keepValue.handle);
  HostMemUnlock(keepValue.handle);
  // A walk goes on from an item deleted under it.
  BLOCKID next;
  // No name is given, so the walk takes the next item of whatever name; after the deleted A that
  // is Keep.
  ASSERT_EQ(NSFItemInfoNext(note, aItem, nullptr, 0, &next, nullptr, nullptr, nullptr), NOERROR);
  EXPECT_EQ(next.offset, keepItem.offset);
  HostNoteClose(note);
}

// Values share a few pool blocks of their note: each stays whole at its
// offset while others come and go, large ones are handled too, and every
// block goes once the notes that held it are closed.
TEST_F(HostStoreTest, ValuesSharePoolBlocksThatGoWithTheirNote) {
  // Counted before the note exists, so the checks after each close can ask for exactly this number
  // again.
  const size_t blocksBefore = host::liveHandles(host::HandleKind::Block);
  // Taken in turn by item number modulo 7. 65533 is the longest text an item accepts.
  const uint32_t sizes[] = {10, 500, 2047, 2500, 3000, 65533, 1};
  // Neighbouring items get different letters, so a value written over the one beside it shows in
  // the comparison.
  auto valueOf = [](size_t i, uint32_t size) { return std::string(size, static_cast<char>('a' + i % 26)); };
  std::vector<ItemDump> expected;
  DHANDLE note = 0;
  ASSERT_EQ(HostNoteCreate(db, &note), NOERROR);
  for (size_t i = 0; i < 12; ++i) {
    const std::string v = valueOf(i, sizes[i % 7]);
    ASSERT_EQ(HostItemAppend(note, 0, "Item", 4, TYPE_TEXT, v.data(), static_cast<uint32_t>(v.size())), NOERROR);
  }
  ASSERT_EQ(HostNoteUpdate(note, 0), NOERROR);
  uint32_t id = 0;
  HostNoteGetInfo(note, NOTE_INFO_ID, &id);
  HostNoteClose(note);
  EXPECT_EQ(host::liveHandles(host::HandleKind::Block), blocksBefore);

  ASSERT_EQ(HostNoteOpen(db, id, 0, &note), NOERROR);
  EXPECT_LT(host::liveHandles(host::HandleKind::Block) - blocksBefore, 6u);  // not one block for each of 12 items
  // Carries on from 12, so that values loaded from the database and values added since live in one
  // note.
  for (size_t i = 12; i < 300; ++i) {
    const std::string v = valueOf(i, sizes[i % 7]);
    ASSERT_EQ(HostItemAppend(note, 0, "Item", 4, TYPE_TEXT, v.data(), static_cast<uint32_t>(v.size())), NOERROR);
  }
  // Every value lies whole inside its block.
  BLOCKID item, value;
  uint32_t length = 0;
  size_t seen = 0;
  // The same variable is the place to go on from and the place found. That works because the call
  // is handed the old location by value.
  for (STATUS st = NSFItemInfo(note, "Item", 4, &item, nullptr, &value, &length); st == NOERROR;
       st = NSFItemInfoNext(note, item, "Item", 4, &item, nullptr, &value, &length), ++seen)
    EXPECT_LE(size_t{value.offset} + length, HostMemSize(value.handle)) << seen;
  EXPECT_EQ(seen, 300u);
  // Every other item goes; the rest keep their bytes.
  std::vector<std::string> kept;
  // The walk above ended past the last item, so this one starts again from the first.
  ASSERT_EQ(NSFItemInfo(note, "Item", 4, &item, nullptr, nullptr, nullptr), NOERROR);
  for (size_t i = 0; i < 300; ++i) {
    BLOCKID next{};
    // Finds the next item before the current one may be deleted. At the last item there is none,
    // and its own deletion or keeping is still done before the loop ends.
    const STATUS more = NSFItemInfoNext(note, item, "Item", 4, &next, nullptr, nullptr, nullptr);
    // Items 0, 2, 4 and so on go, which leaves 150 of the 300.
    if (i % 2 == 0)
      ASSERT_EQ(HostItemDeleteByBlock(note, item), NOERROR);
    else
      kept.push_back(valueOf(i, sizes[i % 7]));
    if (more != NOERROR) break;
    item = next;
  }
  EXPECT_EQ(values(note, "Item"), kept);
  DHANDLE copy = 0;
  ASSERT_EQ(HostNoteCopy(note, &copy), NOERROR);
  // The source closes first, so the copy cannot be reading from the source's blocks.
  HostNoteClose(note);
  EXPECT_EQ(values(copy, "Item"), kept);
  HostNoteClose(copy);
  EXPECT_EQ(host::liveHandles(host::HandleKind::Block), blocksBefore);
}

// Puts awkward values into one note and compares the whole dump after a reopen, reached once by
// note id and once by universal id.
TEST_F(HostStoreTest, SavedNoteSurvivesReopenByteForByte) {
  DHANDLE note = 0;
  ASSERT_EQ(HostNoteCreate(db, &note), NOERROR);
  std::string binary;
  // 37 is odd, so the products run through all 256 byte values before they repeat; the 5000 bytes
  // hold each of them many times.
  for (int i = 0; i < 5000; ++i) binary.push_back(static_cast<char>((i * 37) & 0xFF));
  ASSERT_EQ(HostItemAppend(note, 0, "$Body", 5, TYPE_COMPOSITE, binary.data(), 5000), NOERROR);
  // The length is given as 9, so the zero byte in the middle belongs to the value and must not end
  // it.
  ASSERT_EQ(HostItemAppend(note, 4, "Summary", 7, TYPE_TEXT, "zero\0byte", 9), NOERROR);
  // A null pointer is accepted together with length 0, and the item is stored with an empty value.
  ASSERT_EQ(HostItemAppend(note, 256, "Empty", 5, 0, nullptr, 0), NOERROR);
  double n = 3.25;
  ASSERT_EQ(HostItemSetNumber(note, "Num", &n), NOERROR);
  tagTIMEDATE t{{123, 456}};
  ASSERT_EQ(HostItemSetTime(note, "When", &t), NOERROR);
  uint16_t cls = NOTE_CLASS_FORM;
  ASSERT_EQ(HostNoteSetInfo(note, NOTE_INFO_CLASS, &cls), NOERROR);
  ASSERT_EQ(HostNoteUpdate(note, 0), NOERROR);
  std::vector<ItemDump> saved = dump(note);
  uint32_t id = 0;
  ORIGINATORID oid{};
  tagTIMEDATE mod{};
  HostNoteGetInfo(note, NOTE_INFO_ID, &id);
  HostNoteGetInfo(note, NOTE_INFO_OID, &oid);
  HostNoteGetInfo(note, NOTE_INFO_MODIFIED, &mod);
  HostNoteClose(note);
  // Note ids are multiples of 4.
  EXPECT_EQ(id % 4, 0u);
  // The first save gives sequence number 1.
  EXPECT_EQ(oid.sequence, 1u);
  reopen();
  ASSERT_EQ(HostNoteOpen(db, id, 0, &note), NOERROR);
  EXPECT_EQ(dump(note), saved);
  ORIGINATORID oid2{};
  tagTIMEDATE mod2{};
  uint16_t cls2 = 0;
  // Here the call takes a note id and gives originator id, time and class without opening the
  // note; they must match what the open note reported.
  ASSERT_EQ(HostNoteIdFromUnid(db, id, &oid2, &mod2, &cls2), NOERROR);
  EXPECT_EQ(std::memcmp(&oid, &oid2, sizeof oid), 0);
  EXPECT_EQ(std::memcmp(&mod, &mod2, sizeof mod), 0);
  EXPECT_EQ(cls2, NOTE_CLASS_FORM);
  UNID unid = oid.unid;
  DHANDLE byUnid = 0;
  ASSERT_EQ(HostNoteOpenByUnid(db, &unid, 0, &byUnid), NOERROR);
  EXPECT_EQ(dump(byUnid), saved);
  HostNoteClose(byUnid);
  HostNoteClose(note);
}

// Opens one stored note several times to show that the handles do not see each other's changes.
// Only an update reaches the store, and even that does not alter a copy that is already open.
TEST_F(HostStoreTest, OpenNoteIsAWorkingCopyUntilUpdate) {
  uint32_t id = saveNote({{"Subject", "old"}});
  DHANDLE a = 0, b = 0;
  ASSERT_EQ(HostNoteOpen(db, id, 0, &a), NOERROR);
  ASSERT_EQ(HostNoteOpen(db, id, 0x100, &b), NOERROR);
  ASSERT_EQ(HostItemSetText(a, "Subject", "new", 3), NOERROR);
  EXPECT_EQ(values(b, "Subject"), std::vector<std::string>{"old"});
  HostNoteClose(a);  // unsaved changes go with the copy
  DHANDLE c = 0;
  ASSERT_EQ(HostNoteOpen(db, id, 0, &c), NOERROR);
  EXPECT_EQ(values(c, "Subject"), std::vector<std::string>{"old"});
  ASSERT_EQ(HostItemSetText(c, "Subject", "saved", 5), NOERROR);
  ASSERT_EQ(HostNoteUpdate(c, 1), NOERROR);
  // The store now says "saved", yet b still shows what it loaded.
  EXPECT_EQ(values(b, "Subject"), std::vector<std::string>{"old"});
  HostNoteClose(b);
  HostNoteClose(c);
  reopen();
  ASSERT_EQ(HostNoteOpen(db, id, 0, &a), NOERROR);
  EXPECT_EQ(values(a, "Subject"), std::vector<std::string>{"saved"});
  HostNoteClose(a);
}

// Makes an item append fail and then the save. The open note must keep one Subject, and the stored
// note must be untouched when it is opened again.
TEST_F(HostStoreTest, InjectedFailuresLeaveTheStoredNoteAsItWas) {
  uint32_t id = saveNote({{"Subject", "old"}, {"Body", "b1"}, {"Body", "b2"}});
  for (uint32_t nth = 1; nth <= 3; ++nth) {
    SCOPED_TRACE(nth);
    DHANDLE note = 0;
    ASSERT_EQ(HostNoteOpen(db, id, 0, &note), NOERROR);
    std::vector<ItemDump> original = dump(note);
    host::failNth(host::Fault::ItemAppend, nth);
    STATUS st = NOERROR;
    // Repeats the replacement until the armed append is reached: if a replacement makes one
    // append, nth = 2 fails in the second step. The steps before it succeed and change the open
    // note only.
    for (int step = 1; step <= 3 && !st; ++step) st = HostItemSetText(note, "Subject", "new", 3);
    EXPECT_EQ(st, ERR_HOST_INJECTED);
    // The failed replacement kept the value it had.
    EXPECT_EQ(values(note, "Subject").size(), 1u);
    // With the update failing too, nothing of those changes may reach the database.
    host::failNth(host::Fault::NoteUpdate, 1);
    EXPECT_EQ(HostNoteUpdate(note, 0), ERR_HOST_INJECTED);
    HostNoteClose(note);
    reopen();
    ASSERT_EQ(HostNoteOpen(db, id, 0, &note), NOERROR);
    EXPECT_EQ(dump(note), original);
    HostNoteClose(note);
  }
}

// Takes notes through their identity: new ids, the default view, a copy, a twin with the same
// universal id, and deletion. The steps build on one another, and the count near the end depends
// on all the notes saved before it.
TEST_F(HostStoreTest, NoteIdsUnidsCopiesAndDeletion) {
  uint32_t a = saveNote({{"X", "1"}});
  uint32_t b = saveNote({{"X", "2"}});
  EXPECT_EQ(a % 4, 0u);
  EXPECT_GT(b, a);
  EXPECT_EQ(b % 4, 0u);
  DHANDLE note = 0;
  EXPECT_EQ(HostNoteOpen(db, 0x7777770, 0, &note), ERR_NOT_FOUND);
  EXPECT_EQ(HostNoteOpen(db, kDefaultViewNoteId, 0, &note), ERR_NOT_FOUND);  // no view yet
  // With a view stored, the special id that failed just above opens it.
  uint32_t view = saveNote({{"$TITLE", "All"}}, NOTE_CLASS_VIEW);
  ASSERT_EQ(HostNoteOpen(db, kDefaultViewNoteId, 0, &note), NOERROR);
  uint32_t got = 0;
  HostNoteGetInfo(note, NOTE_INFO_ID, &got);
  // The opened note reports its real id and not the special one it was asked for by.
  EXPECT_EQ(got, view);
  HostNoteClose(note);

  // A copy with a new originator id and no note id saves as a new note.
  ASSERT_EQ(HostNoteOpen(db, a, 0, &note), NOERROR);
  DHANDLE copy = 0;
  ASSERT_EQ(HostNoteCopy(note, &copy), NOERROR);
  ORIGINATORID fresh;
  ASSERT_EQ(HostDbNewOriginatorId(db, &fresh), NOERROR);
  ASSERT_EQ(HostNoteSetInfo(copy, NOTE_INFO_OID, &fresh), NOERROR);
  ASSERT_EQ(HostNoteSetInfo(copy, NOTE_INFO_ID, nullptr), NOERROR);
  uint32_t bogus = 8;
  // The id can be cleared with a null pointer but not set to a number; the store alone gives ids
  // out.
  EXPECT_EQ(HostNoteSetInfo(copy, NOTE_INFO_ID, &bogus), ERR_HOST_BAD_ARG);
  ASSERT_EQ(HostNoteUpdate(copy, 0), NOERROR);
  uint32_t copyId = 0;
  HostNoteGetInfo(copy, NOTE_INFO_ID, &copyId);
  EXPECT_NE(copyId, a);
  EXPECT_EQ(dump(copy), dump(note));
  HostNoteClose(copy);

  // A new note carrying an existing universal id replaces that note.
  ORIGINATORID oid;
  HostNoteGetInfo(note, NOTE_INFO_OID, &oid);
  DHANDLE twin = 0;
  ASSERT_EQ(HostNoteCreate(db, &twin), NOERROR);
  ASSERT_EQ(HostNoteSetInfo(twin, NOTE_INFO_OID, &oid), NOERROR);
  ASSERT_EQ(appendText(twin, "X", "twin"), NOERROR);
  ASSERT_EQ(HostNoteUpdate(twin, 0), NOERROR);
  HostNoteGetInfo(twin, NOTE_INFO_ID, &got);
  // The update takes over the id of the note it replaces, so the number of stored notes does not
  // grow.
  EXPECT_EQ(got, a);
  HostNoteClose(twin);

  // Deleting: later opens fail, a copy still open cannot save.
  ASSERT_EQ(HostNoteDelete(db, a, 1), NOERROR);
  // This copy has been open since before the deletion. Saving it must be refused, or the deleted
  // note would come back.
  EXPECT_EQ(HostNoteUpdate(note, 0), ERR_HOST_NOTE_DELETED);
  HostNoteClose(note);
  EXPECT_EQ(HostNoteOpen(db, a, 0, &note), ERR_NOT_FOUND);
  EXPECT_EQ(HostNoteDelete(db, a, 1), ERR_NOT_FOUND);
  reopen();
  EXPECT_EQ(HostNoteOpen(db, a, 0, &note), ERR_NOT_FOUND);
  // Left are b, the view and the copy; the twin had replaced a and went with it.
  EXPECT_EQ(storedNoteCount(), 3u);
  uint32_t c = saveNote({{"X", "3"}});
  EXPECT_GT(c, copyId);  // ids are not reused
}

// A note keeps its database usable for itself: items can be added and saved after the only handle
// the test held was closed.
TEST_F(HostStoreTest, NotesStayUsableAfterTheirDatabaseHandleCloses) {
  DHANDLE note = 0;
  ASSERT_EQ(HostNoteCreate(db, &note), NOERROR);
  ASSERT_EQ(HostDbClose(db), NOERROR);
  // The old handle is dead; db gets a new one below, for the test and the fixture to use.
  db = 0;
  ASSERT_EQ(appendText(note, "Subject", "late"), NOERROR);
  ASSERT_EQ(HostNoteUpdate(note, 0), NOERROR);
  uint32_t id = 0;
  HostNoteGetInfo(note, NOTE_INFO_ID, &id);
  HostNoteClose(note);
  ASSERT_EQ(HostDbOpen(dbPath.c_str(), &db), NOERROR);
  ASSERT_EQ(HostNoteOpen(db, id, 0, &note), NOERROR);
  EXPECT_EQ(values(note, "Subject"), std::vector<std::string>{"late"});
  HostNoteClose(note);
}

// Covers the size limit, refused arguments, and who owns a block that is handed to a note. A
// refused append leaves the block with the caller, and a successful one gives it to the note.
TEST_F(HostStoreTest, ValueLimitsAndBadArguments) {
  DHANDLE note = 0;
  ASSERT_EQ(HostNoteCreate(db, &note), NOERROR);
  // With the two type bytes in front the value comes to 65535 bytes. One character more is
  // refused.
  std::string big(65533, 'x');
  EXPECT_EQ(HostItemAppend(note, 0, "Big", 3, TYPE_TEXT, big.data(), 65533), NOERROR);
  EXPECT_EQ(HostItemAppend(note, 0, "Big", 3, TYPE_TEXT, big.data(), 65534), ERR_HOST_ITEM_TOO_BIG);
  EXPECT_EQ(HostItemAppend(note, 0, "", 0, TYPE_TEXT, "x", 1), ERR_HOST_BAD_ARG);
  EXPECT_EQ(HostItemAppend(0x99, 0, "A", 1, TYPE_TEXT, "x", 1), ERR_HOST_BAD_HANDLE);
  DHANDLE block = 0;
  ASSERT_EQ(HostMemAlloc(MEM_TYPE_DEFAULT, 4, &block), NOERROR);
  EXPECT_EQ(HostItemAppendBlock(note, 0, "Blk", 3, block, 5), ERR_HOST_BAD_ARG);  // longer than the block
  // Refused as well, so the block is still the caller's and is filled and used below.
  EXPECT_EQ(HostItemAppendObject(note, 7, "$FILE", 5, block, 4), ERR_HOST_NOT_ATTACHMENT);
  auto* p = static_cast<uint8_t*>(HostMemLock(block));
  // A block handed over must already begin with the two type bytes, unlike the data given to
  // HostItemAppend, where the type is an argument.
  p[0] = 0x00;
  p[1] = 0x05;  // text
  p[2] = 'h';
  p[3] = 'i';
  HostMemUnlock(block);
  ASSERT_EQ(HostItemAppendBlock(note, 0, "Blk", 3, block, 4), NOERROR);  // the host owns it now
  BLOCKID value;
  ASSERT_EQ(NSFItemInfo(note, "Blk", 3, nullptr, nullptr, &value, nullptr), NOERROR);
  // The note takes the block itself and makes no copy, so the value lies under the same handle.
  EXPECT_EQ(value.handle, block);
  EXPECT_EQ(values(note, "Blk"), std::vector<std::string>{"hi"});
  uint16_t unused;
  EXPECT_EQ(HostNoteGetInfo(note, 9, &unused), ERR_HOST_BAD_ARG);
  HostNoteClose(note);
  EXPECT_EQ(HostMemFree(block), ERR_HOST_BAD_HANDLE);  // freed with the note
}

// Times and time ranges convert through the host's time texts (local
// time; the zone is fixed here to UTC).
TEST_F(HostStoreTest, TimeValuesConvertToText) {
  host::setTimeZone(0);
  // The argument counts hundredths of a second from the start of 1970: 170964762900 is second
  // 1709647629.
  const tagTIMEDATE t1 = host::timeFromCentiseconds(170964762900);   // 03/05/2024 14:07:09
  const tagTIMEDATE t2 = host::timeFromCentiseconds(170971560000);   // 03/06/2024 09:00:00
  const tagTIMEDATE t3 = host::timeFromCentiseconds(173568959800);   // 12/31/2024 23:59:58
  DHANDLE note = 0;
  ASSERT_EQ(HostNoteCreate(db, &note), NOERROR);
  ASSERT_EQ(HostItemSetTime(note, "When", &t1), NOERROR);
  // Lays out a range value: the number of single times, the number of pairs, each in two bytes,
  // then the single times followed by two times for each pair. The counts are passed separately so
  // that they can claim more than the value holds.
  auto range = [](uint16_t singles, uint16_t pairs, std::vector<tagTIMEDATE> times) {
    std::vector<uint8_t> v(4 + times.size() * sizeof(tagTIMEDATE));
    std::memcpy(v.data(), &singles, 2);
    std::memcpy(v.data() + 2, &pairs, 2);
    // An empty vector may give a null pointer, which must not be passed to memcpy.
    if (!times.empty()) std::memcpy(v.data() + 4, times.data(), times.size() * sizeof(tagTIMEDATE));
    return v;
  };
  // CutPair loses its last byte, so the end of its pair is incomplete and the start is not printed
  // either. CutSingles claims three single times and a pair but holds two times, and both are
  // printed.
  struct RangeItem {
    const char* name;
    std::vector<uint8_t> value;
  } ranges[] = {
      {"Both", range(1, 1, {t1, t2, t3})},
      {"Pairs", range(0, 2, {t1, t2, t2, t3})},
      // Counts above what the value holds: only whole entries are printed.
      {"CutPair", [&] { auto v = range(1, 1, {t1, t2, t3}); v.resize(v.size() - 1); return v; }()},
      {"CutSingles", [&] { auto v = range(3, 1, {t1, t2}); return v; }()},
      {"Empty", range(0, 0, {})},
  };
  for (const RangeItem& r : ranges)
    ASSERT_EQ(HostItemAppend(note, 0, r.name, static_cast<uint16_t>(std::strlen(r.name)), TYPE_TIME_RANGE,
                             r.value.data(), static_cast<uint32_t>(r.value.size())),
              NOERROR);
  // Four bytes are too few for a time, so this item converts to empty text.
  const uint8_t shortTime[4] = {1, 2, 3, 4};
  ASSERT_EQ(HostItemAppend(note, 0, "ShortTime", 9, TYPE_TIME, shortTime, sizeof shortTime), NOERROR);

  struct Case {
    const char* name;
    const char* text;
  } cases[] = {
      {"When", "03/05/2024 14:07:09"},
      {"Both", "03/05/2024 14:07:09;03/06/2024 09:00:00 - 12/31/2024 23:59:58"},
      {"Pairs", "03/05/2024 14:07:09 - 03/06/2024 09:00:00;03/06/2024 09:00:00 - 12/31/2024 23:59:58"},
      {"CutPair", "03/05/2024 14:07:09"},
      {"CutSingles", "03/05/2024 14:07:09;03/06/2024 09:00:00"},
      {"Empty", ""},
      {"ShortTime", ""},
  };
  // The separator stands between entries, while the two ends of a pair are joined by " - ". The
  // returned count leaves out the terminating zero.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char buf[200];
    uint16_t n = HostItemConvertToText(note, c.name, buf, sizeof buf, ';');
    EXPECT_STREQ(buf, c.text);
    EXPECT_EQ(n, std::strlen(c.text));
  }
  char small[6];
  // Six bytes hold five characters and the zero. The result is the count written, not the length
  // the full text would need.
  EXPECT_EQ(HostItemConvertToText(note, "Both", small, sizeof small, ';'), 5);
  EXPECT_STREQ(small, "03/05");
  HostNoteClose(note);
}

// Note and originator times come from the host clock.
TEST_F(HostStoreTest, StampsFollowTheHostClock) {
  constexpr int64_t kStamp = 170964762900;
  // Sets the clock to a fixed value, so the stamps can be compared exactly.
  host::setClock(kStamp);
  DHANDLE note = 0;
  ASSERT_EQ(HostNoteCreate(db, &note), NOERROR);
  ASSERT_EQ(appendText(note, "Subject", "x"), NOERROR);
  ASSERT_EQ(HostNoteUpdate(note, 0), NOERROR);
  tagTIMEDATE mod{};
  ORIGINATORID oid{};
  ASSERT_EQ(HostNoteGetInfo(note, NOTE_INFO_MODIFIED, &mod), NOERROR);
  ASSERT_EQ(HostNoteGetInfo(note, NOTE_INFO_OID, &oid), NOERROR);
  EXPECT_EQ(host::centisecondsOf(mod), kStamp);
  EXPECT_EQ(host::centisecondsOf(oid.sequenceTime), kStamp);
  host::setClock(kStamp + 100);
  // No item has changed since the last save, and the modified time still moves on by the second
  // added to the clock.
  ASSERT_EQ(HostNoteUpdate(note, 0), NOERROR);
  ASSERT_EQ(HostNoteGetInfo(note, NOTE_INFO_MODIFIED, &mod), NOERROR);
  EXPECT_EQ(host::centisecondsOf(mod), kStamp + 100);
  HostNoteClose(note);
  ORIGINATORID fresh{};
  ASSERT_EQ(HostDbNewOriginatorId(db, &fresh), NOERROR);
  EXPECT_EQ(host::centisecondsOf(fresh.sequenceTime), kStamp + 100);
}

// Builds items of several types and reads them back as text, as list entries and as times. The
// items are shared by all the checks, so a changed append alters several expected results.
TEST_F(HostStoreTest, TypedValuesTextListsAndTextConversion) {
  DHANDLE note = 0;
  ASSERT_EQ(HostNoteCreate(db, &note), NOERROR);
  // With 0xFFFF the length is taken from the text itself, up to its zero.
  ASSERT_EQ(HostItemSetText(note, "Subject", "Hello", 0xFFFF), NOERROR);
  ASSERT_EQ(HostItemTextListAppend(note, "$Fields", 0, "a", 1), NOERROR);
  ASSERT_EQ(HostItemTextListAppend(note, "$Fields", 0, "bb", 2), NOERROR);
  ASSERT_EQ(HostItemTextListAppend(note, "$Fields", 0, "a", 1), NOERROR);  // no duplicate
  // The third argument decides about duplicates: with 0 a value already in the list is not added
  // again, with 1 it is. Dup therefore converts to "z;z".
  ASSERT_EQ(HostItemTextListAppend(note, "Dup", 1, "z", 1), NOERROR);
  ASSERT_EQ(HostItemTextListAppend(note, "Dup", 1, "z", 1), NOERROR);
  ASSERT_EQ(HostItemTextListAppend(note, "Subject", 0, "World", 5), NOERROR);  // text becomes a list
  double d = 2.5;
  ASSERT_EQ(HostItemSetNumber(note, "Num", &d), NOERROR);
  // A number is not turned into a list, and the refusal leaves it as it was: it still converts to
  // 2.5 below.
  EXPECT_EQ(HostItemTextListAppend(note, "Num", 0, "x", 1), ERR_HOST_WRONG_TYPE);
  // Composite: two paragraphs, each with a text record.
  const uint8_t rich[] = {0x81, 0x02, 0x85, 0xFF, 0x0B, 0x00, 0, 0, 0, 0, 'a', 'b', 'c', 0,
                          0x81, 0x02, 0x85, 0xFF, 0x09, 0x00, 0, 0, 0, 0, 'd', 0};
  ASSERT_EQ(HostItemAppend(note, 0, "Body", 4, TYPE_COMPOSITE, rich, sizeof rich), NOERROR);
  const uint8_t broken[] = {0x85, 0xFF, 0x40, 0x00, 0, 0};  // length past the value
  ASSERT_EQ(HostItemAppend(note, 0, "Broken", 6, TYPE_COMPOSITE, broken, sizeof broken), NOERROR);

  struct Case {
    const char* name;
    char sep;
    const char* text;
  } cases[] = {{"Subject", ';', "Hello;World"}, {"$Fields", ',', "a,bb"}, {"Dup", ';', "z;z"}, {"Num", ';', "2.5"},
               {"Body", '\n', "abc\nd"},       {"Broken", ';', ""},     {"None", ';', ""}};
  // The separator goes between list entries and also between paragraphs of Body. A missing item
  // and one with a broken record both give empty text and a count of 0.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char buf[64];
    uint16_t n = HostItemConvertToText(note, c.name, buf, sizeof buf, c.sep);
    EXPECT_STREQ(buf, c.text);
    EXPECT_EQ(n, std::strlen(c.text));
  }
  char small[4];
  // Four bytes leave room for three characters and the zero.
  EXPECT_EQ(HostItemConvertToText(note, "Subject", small, sizeof small, ';'), 3);
  EXPECT_STREQ(small, "Hel");

  char buf[16];
  EXPECT_EQ(HostItemGetText(note, "Subject", buf, sizeof buf), 5);  // first entry
  EXPECT_STREQ(buf, "Hello");
  // This call does not convert: a number gives 0 here, though HostItemConvertToText prints it.
  EXPECT_EQ(HostItemGetText(note, "Num", buf, sizeof buf), 0);
  EXPECT_EQ(HostItemTextListCount(note, "$Fields"), 2);
  EXPECT_EQ(HostItemTextListCount(note, "Missing"), 0);
  // Entries count from 0, so 1 is the second. An index equal to the number of entries gives 0 and
  // is not an error.
  EXPECT_EQ(HostItemTextListEntry(note, "$Fields", 1, buf, sizeof buf), 2);
  EXPECT_STREQ(buf, "bb");
  EXPECT_EQ(HostItemTextListEntry(note, "$Fields", 2, buf, sizeof buf), 0);
  tagTIMEDATE t{{7, 8}}, back{};
  // A text item is not read as a time; the call says so by returning false.
  EXPECT_FALSE(HostItemGetTime(note, "Subject", &back));
  ASSERT_EQ(HostItemSetTime(note, "When", &t), NOERROR);
  ASSERT_TRUE(HostItemGetTime(note, "When", &back));
  EXPECT_EQ(std::memcmp(&t, &back, sizeof t), 0);
  HostNoteClose(note);
}

TEST_F(HostStoreTest, ItemCopyBetweenNotes) {
  uint32_t id = saveNote({{"$Fonts", "faces"}, {"Other", "o"}});
  DHANDLE src = 0, dst = 0;
  ASSERT_EQ(HostNoteOpen(db, id, 0, &src), NOERROR);
  ASSERT_EQ(HostNoteCreate(db, &dst), NOERROR);
  BLOCKID item;
  ASSERT_EQ(NSFItemInfo(src, "$Fonts", 6, &item, nullptr, nullptr, nullptr), NOERROR);
  ASSERT_EQ(HostItemCopy(dst, item), NOERROR);
  // Items are dumped in their order in the note, so entry 0 is $Fonts. Only the item asked for is
  // copied, with Other left behind.
  EXPECT_EQ(dump(dst), std::vector<ItemDump>{dump(src)[0]});
  host::failNth(host::Fault::ItemAppend, 1);
  EXPECT_EQ(HostItemCopy(dst, item), ERR_HOST_INJECTED);
  // The one item is from the first copy; the failed one appended nothing.
  EXPECT_EQ(dump(dst).size(), 1u);
  HostNoteClose(src);
  HostNoteClose(dst);
}

TEST_F(HostStoreTest, SealedNotesReportAndDecrypt) {
  uint32_t id = saveNote({{"X", "1"}});
  DHANDLE note = 0;
  ASSERT_EQ(HostNoteOpen(db, id, 0, &note), NOERROR);
  // Preset to 9 so that the zero for an unsealed note must have been written by the call.
  uint16_t flags = 9;
  ASSERT_EQ(HostNoteSignSealInfo(note, &flags), NOERROR);
  EXPECT_EQ(flags, 0);
  ASSERT_EQ(host::setNoteSealed(note, true, 0), NOERROR);
  HostNoteSignSealInfo(note, &flags);
  EXPECT_EQ(flags, NOTE_SEALED);
  uint8_t key[kNoteKeySize];
  // Filled first, so that a buffer the call left untouched would fail the check below.
  std::memset(key, 0xEE, sizeof key);
  EXPECT_EQ(HostNoteDecrypt(note, 0, key), NOERROR);
  EXPECT_EQ(key[0], 0);
  HostNoteClose(note);
}

// The data directory opened as a whole finds a database by its replica id:
// in a sub-folder, after a move, never through a link that leads out.
TEST_F(HostStoreTest, ReplicaIdsAreFoundInsideTheDataDirectoryOnly) {
  namespace fs = std::filesystem;
  fs::create_directories(dataDir() + "/mail");
  ASSERT_EQ(HostDbCreate("mail/jane.nsf"), NOERROR);
  // The search has to pass over files that are no database instead of failing on them.
  std::ofstream(dataDir() + "/notes.txt") << "not a database";
  // Closes the database again at once, so the file is not held open when it is moved later on.
  auto replicaOf = [](const char* path) {
    DHANDLE h = 0;
    DBREPLICAINFO_tag info{};
    EXPECT_EQ(HostDbOpen(path, &h), NOERROR);
    EXPECT_EQ(HostDbGetReplicaInfo(h, &info), NOERROR);
    HostDbClose(h);
    return info.replicaId;
  };
  const tagTIMEDATE jane = replicaOf("mail/jane.nsf"), test = replicaOf("test.nsf");

  // A directory handle is counted among the open databases, so the count shows that it is released
  // at the end.
  const size_t before = host::openDatabases();
  DHANDLE dir = 0;
  ASSERT_EQ(HostDbOpen((dataDir() + "/").c_str(), &dir), NOERROR);
  EXPECT_EQ(host::openDatabases(), before + 1);
  DBREPLICAINFO_tag info{};
  EXPECT_EQ(HostDbGetReplicaInfo(dir, &info), ERR_HOST_BAD_HANDLE);  // a directory is no database
  char path[kMaxNetPath] = {};
  EXPECT_EQ(HostDbFindReplicaPath(dir, &jane, path, sizeof path), NOERROR);
  EXPECT_STREQ(path, "mail/jane.nsf");
  EXPECT_EQ(HostDbFindReplicaPath(dir, &test, path, sizeof path), NOERROR);
  EXPECT_STREQ(path, "test.nsf");
  char small[5];
  // The path needs 14 bytes with its zero. The call refuses instead of giving a shortened path,
  // which would name another file.
  EXPECT_EQ(HostDbFindReplicaPath(dir, &jane, small, sizeof small), ERR_HOST_BUFFER_SMALL);
  tagTIMEDATE unknown{{0x12345678, 0x9ABCDEF0}};
  EXPECT_EQ(HostDbFindReplicaPath(dir, &unknown, path, sizeof path), ERR_HOST_NO_DATABASE);

  // Moved: the remembered path no longer holds it, and the walk finds it anew.
  fs::rename(dataDir() + "/mail/jane.nsf", dataDir() + "/jane2.nsf");
  EXPECT_EQ(HostDbFindReplicaPath(dir, &jane, path, sizeof path), NOERROR);
  EXPECT_STREQ(path, "jane2.nsf");

  // Moved out, with a link left inside to it and to its folder: not found.
  const std::string outside = dataDir() + "-outside";
  fs::create_directories(outside);
  // The id was found at this path a moment ago, so the search must not trust what it remembers.
  fs::rename(dataDir() + "/jane2.nsf", outside + "/jane.nsf");
  fs::create_symlink(outside + "/jane.nsf", dataDir() + "/link.nsf");
  fs::create_directory_symlink(outside, dataDir() + "/away");
  EXPECT_EQ(HostDbFindReplicaPath(dir, &jane, path, sizeof path), ERR_HOST_NO_DATABASE);
  // The buffer still held jane2.nsf from the search before; a failed one has to clear it.
  EXPECT_STREQ(path, "");

  EXPECT_EQ(HostDbClose(dir), NOERROR);
  EXPECT_EQ(host::openDatabases(), before);
  EXPECT_EQ(HostDbFindReplicaPath(dir, &jane, path, sizeof path), ERR_HOST_BAD_HANDLE);
  fs::remove_all(outside);
}

// A program that closes its notes from an exit handler (a static object's
// destructor), after its main thread's own storage is gone, ends cleanly.
namespace {
// Global because a function given to atexit takes no arguments.
DHANDLE gNoteClosedAtExit = 0;
void closeNoteAtExit() {
  // _Exit ends the process at once, as calling exit again from an exit handler is undefined.
  // Status 3 sets a failed close apart from the expected 0.
  if (HostNoteClose(gNoteClosedAtExit) != NOERROR) std::_Exit(3);
}
}  // namespace

TEST_F(HostStoreTest, NoteClosedByAnExitHandler) {
  // The block runs in a child process, so neither the exit nor the note touches this one.
  // std::exit destroys the calling thread's thread-local objects before it runs the handler, which
  // is the state the close has to cope with.
  EXPECT_EXIT(
      {
        ASSERT_EQ(HostNoteCreate(db, &gNoteClosedAtExit), NOERROR);
        ASSERT_EQ(appendText(gNoteClosedAtExit, "Subject", "Закрыто при выходе"), NOERROR);
        std::atexit(closeNoteAtExit);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}
