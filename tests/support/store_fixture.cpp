/*
 * Gives a test an open database on a fresh host, with helpers to write notes and read their items
 * back. SetUp creates and opens the database, reopen closes and opens it again, and TearDown
 * closes it and checks that no note was left open. These share the db handle, where 0 means
 * nothing is open. Tests close the notes they open themselves; saveNote closes its own.
 */
#include "support/store_fixture.h"

#include <cstring>

#include "host/host_mem.h"

namespace testsupport {

// The base class comes first because it prepares the host that the calls below work on.
void StoreFixture::SetUp() {
  HostFixture::SetUp();
  host::setAttachmentPieceSize(4096);
  ASSERT_EQ(HostDbCreate(dbPath.c_str()), NOERROR);
  ASSERT_EQ(HostDbOpen(dbPath.c_str(), &db), NOERROR);
}

void StoreFixture::TearDown() {
  if (db) HostDbClose(db);
  db = 0;
  // Checked while the host is still up, before the base class takes it down.
  EXPECT_EQ(host::openNotes(), 0u) << "a test left a note open";
  HostFixture::TearDown();
}

void StoreFixture::reopen() {
  ASSERT_EQ(HostDbClose(db), NOERROR);
  // Cleared before opening again, so that TearDown does not close the old handle a second time if
  // the open fails.
  db = 0;
  ASSERT_EQ(HostDbOpen(dbPath.c_str(), &db), NOERROR);
}

std::vector<ItemDump> StoreFixture::dump(DHANDLE note) {
  std::vector<ItemDump> out;
  BLOCKID item, value;
  uint32_t len = 0;
  // With no name given, the walk takes in the note's items whatever they are called.
  STATUS st = NSFItemInfo(note, nullptr, 0, &item, nullptr, &value, &len);
  while (st == NOERROR) {
    ItemDump d;
    char name[256];
    HostItemQueryName(note, item, name, sizeof name, &d.flags);
    d.name = name;
    // The value is copied while its block is locked, since the pointer may not be used after the
    // unlock. The copy keeps the leading type word, unlike the strings from values.
    auto* p = static_cast<const uint8_t*>(HostMemLock(value.handle)) + value.offset;
    d.value.assign(p, p + len);
    HostMemUnlock(value.handle);
    out.push_back(d);
    st = NSFItemInfoNext(note, item, nullptr, 0, &item, nullptr, &value, &len);
  }
  return out;
}

std::vector<std::string> StoreFixture::values(DHANDLE note, const std::string& name) {
  std::vector<std::string> out;
  BLOCKID item, value;
  uint32_t len = 0;
  uint16_t n = static_cast<uint16_t>(name.size());
  STATUS st = NSFItemInfo(note, name.c_str(), n, &item, nullptr, &value, &len);
  while (st == NOERROR) {
    auto* p = static_cast<const char*>(HostMemLock(value.handle)) + value.offset;
    // Skips the type word, which len includes: a len of 7 gives a string of 5 bytes.
    out.emplace_back(p + 2, p + len);
    HostMemUnlock(value.handle);
    st = NSFItemInfoNext(note, item, name.c_str(), n, &item, nullptr, &value, &len);
  }
  return out;
}

STATUS StoreFixture::appendText(DHANDLE note, const std::string& name, const std::string& text, uint16_t flags) {
  return HostItemAppend(note, flags, name.c_str(), static_cast<uint16_t>(name.size()), TYPE_TEXT, text.data(),
                        static_cast<uint32_t>(text.size()));
}

// The expectations do not stop the function, so after a failure it still goes on to close the note
// and return an id.
uint32_t StoreFixture::saveNote(const std::vector<std::pair<std::string, std::string>>& texts, uint16_t noteClass) {
  DHANDLE note = 0;
  EXPECT_EQ(HostNoteCreate(db, &note), NOERROR);
  for (const auto& [n, v] : texts) EXPECT_EQ(appendText(note, n, v), NOERROR);
  EXPECT_EQ(HostNoteSetInfo(note, NOTE_INFO_CLASS, &noteClass), NOERROR);
  EXPECT_EQ(HostNoteUpdate(note, 0), NOERROR);
  uint32_t id = 0;
  // Read after the update, so that it is the id of the saved note.
  HostNoteGetInfo(note, NOTE_INFO_ID, &id);
  HostNoteClose(note);
  return id;
}

size_t StoreFixture::storedNoteCount() {
  size_t count = 0;
  // Tries the ids 4, 8 and so on up to 0xFFFC and counts those the host finds; notes with higher
  // ids are not counted.
  for (uint32_t id = 4; id < 0x10000; id += 4) {
    ORIGINATORID oid;
    if (HostNoteIdFromUnid(db, id, &oid, nullptr, nullptr) == NOERROR) ++count;
  }
  return count;
}

}  // namespace testsupport
