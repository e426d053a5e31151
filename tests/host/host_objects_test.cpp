/*
 * Tests how the host keeps the bytes of attached files in objects, from attach through read,
 * extract, sharing and deletion to injected failures. A typical test writes a file into the data
 * directory, attaches it to a note and compares what comes back with what it wrote. The note's
 * item holds a descriptor and the descriptor an object id; the fixture's helpers follow that path
 * so a test can ask after the object itself. Several tests check before a save and again after a
 * reopen, since unsaved and saved objects lie in different places. Ids must be read before the
 * note is closed.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include "host/host_api.h"
#include "host/host_env.h"
#include "support/store_fixture.h"

using testsupport::StoreFixture;

namespace {
// The same seed gives the same bytes on each run, since the standard fixes the output of mt19937,
// so a failure can be repeated. The bytes include zeros and values above 127, which catches code
// that treats content as text.
std::string randomBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng() & 0xFF);
  return s;
}

// A file that cannot be opened reads as an empty string and not as an error; databaseBytes leans
// on this for log files that may be absent.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces the whole content. The stream closes when the function returns, so the bytes are
// flushed before the host opens the file by name.
void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Receiver for HostAttachmentRead whose context is a vector of strings. It copies each piece into
// an entry of its own instead of joining them, so that the caller can also check where the pieces
// were cut.
STATUS collect(const uint8_t* data, uint32_t length, void* context) {
  auto* pieces = static_cast<std::vector<std::string>*>(context);
  pieces->emplace_back(reinterpret_cast<const char*>(data), length);
  return NOERROR;
}

// Receiver that counts its calls in the int behind context and fails the second one. The odd
// status 257 lets the test tell the receiver's own status from one the host made.
STATUS stopAtSecond(const uint8_t*, uint32_t, void* context) {
  return ++*static_cast<int*>(context) == 2 ? STATUS{257} : STATUS{NOERROR};
}
}  // namespace

// Adds lookups from a note to its attachment items and objects. They work on the fixture's open
// database, db, so an id taken from a note of another database must not be passed to objectExists.
class HostObjectsTest : public StoreFixture {
 protected:
  // Gives the location of an item named $FILE, with index counting from 0: index 2 means one
  // NSFItemInfo and two NSFItemInfoNext calls. The status is not handed back, so ask only for an
  // attachment the note is known to have.
  BLOCKID attachment(DHANDLE note, uint16_t index = 0) {
    BLOCKID item = NULLBLOCKID;
    STATUS st = NSFItemInfo(note, "$FILE", 5, &item, nullptr, nullptr, nullptr);
    for (uint16_t i = 0; i < index && st == NOERROR; ++i)
      st = NSFItemInfoNext(note, item, "$FILE", 5, &item, nullptr, nullptr, nullptr);
    return item;
  }
  // Walks the items as attachment does, but also asks for the value's location, because the object
  // id stands in the value and not in the item's own location. The note must have the attachment,
  // as the value is read without a check.
  uint32_t objectOf(DHANDLE note, uint16_t index = 0) {
    BLOCKID value;
    uint32_t len = 0;
    BLOCKID item = attachment(note, index);
    (void)item;
    STATUS st = NSFItemInfo(note, "$FILE", 5, &item, nullptr, &value, &len);
    for (uint16_t i = 0; i < index && st == NOERROR; ++i)
      st = NSFItemInfoNext(note, item, "$FILE", 5, &item, nullptr, &value, &len);
    FILEOBJECT_tag d;
    // The value starts at an offset inside its memory block and opens with a two-byte type, so the
    // descriptor begins at offset + 2. It is copied out because that address need not be aligned
    // for the struct.
    std::memcpy(&d, static_cast<uint8_t*>(HostMemLock(value.handle)) + value.offset + 2, sizeof d);
    HostMemUnlock(value.handle);
    return d.objectId;
  }
  // Any failure of the size query counts as absence; the size itself is not used.
  bool objectExists(uint32_t id) {
    uint32_t size;
    return HostObjectGetSize(db, id, &size) == NOERROR;
  }
  // Saves and closes the note and opens the database again; the note's id.
  uint32_t saveAndReopen(DHANDLE note) {
    // EXPECT and not ASSERT, because the ASSERT macros return without a value and cannot stand in
    // a function that returns the id.
    EXPECT_EQ(HostNoteUpdate(note, 0), NOERROR);
    uint32_t id = 0;
    // Read after the update, which settles the id a new note is stored under, and before the
    // close, which ends the handle. The caller's handle is dead on return, so the note must be
    // opened again by this id.
    HostNoteGetInfo(note, NOTE_INFO_ID, &id);
    HostNoteClose(note);
    reopen();
    return id;
  }
};

TEST_F(HostObjectsTest, AttachedFilesReadBackByteIdentical) {
  // 10007 is prime, so pieces of 7, 1000 or 4096 bytes all leave a short last one: 4096 gives two
  // full pieces and one of 1815 bytes.
  std::string bytes = randomBytes(10007, 1);
  std::string src = dataDir() + "/in.bin";
  writeFile(src, bytes);
  DHANDLE note = 0;
  ASSERT_EQ(HostNoteCreate(db, &note), NOERROR);
  ASSERT_EQ(HostAttachFile(note, "$FILE", 5, src.c_str(), "report.pdf", 0x900), NOERROR);
  ASSERT_EQ(HostNoteUpdate(note, 0), NOERROR);
  uint32_t id = 0;
  HostNoteGetInfo(note, NOTE_INFO_ID, &id);
  HostNoteClose(note);
  // Without the reopen the reads below could be served from what the note still held in memory.
  reopen();
  ASSERT_EQ(HostNoteOpen(db, id, 0, &note), NOERROR);

  char name[64];
  uint32_t size = 0;
  ASSERT_TRUE(HostAttachmentGetInfo(note, 0, name, sizeof name, &size));
  EXPECT_STREQ(name, "report.pdf");
  EXPECT_EQ(size, bytes.size());
  // Only one file was attached, so index 1 is past the end and must be reported as false.
  EXPECT_FALSE(HostAttachmentGetInfo(note, 1, name, sizeof name));

  // The last size, 20000, is larger than the file and must give a single piece holding all of it.
  for (uint32_t piece : {7u, 1000u, 4096u, 20000u}) {
    SCOPED_TRACE(piece);
    host::setAttachmentPieceSize(piece);
    std::vector<std::string> pieces;
    ASSERT_EQ(HostAttachmentRead(note, attachment(note), nullptr, 0, collect, &pieces), NOERROR);
    std::string joined;
    for (size_t i = 0; i < pieces.size(); ++i) {
      // Only the last piece may be shorter than the size that was set.
      if (i + 1 < pieces.size()) {
        EXPECT_EQ(pieces[i].size(), piece);
      }
      joined += pieces[i];
    }
    EXPECT_EQ(joined, bytes);
  }
  host::setAttachmentPieceSize(1000);
  int calls = 0;
  // At 1000 bytes a piece the file would take 11 calls. The receiver's status must end the read at
  // the second and come back unchanged.
  EXPECT_EQ(HostAttachmentRead(note, attachment(note), nullptr, 0, stopAtSecond, &calls), 257);
  EXPECT_EQ(calls, 2);

  std::string out = dataDir() + "/out.bin";
  // The target already exists, so the extract has to replace content and not merely create a file.
  writeFile(out, "old content that is longer than nothing");
  ASSERT_EQ(HostExtractFile(note, attachment(note), out.c_str()), NOERROR);
  EXPECT_EQ(readFile(out), bytes);
  // The word struct is needed because stat also names the function called below.
  struct stat in {}, ex {};
  stat(src.c_str(), &in);
  stat(out.c_str(), &ex);
  EXPECT_EQ(in.st_mtim.tv_sec, ex.st_mtim.tv_sec);  // times kept from the descriptor

  DHANDLE whole = 0;
  // The object holds the file's bytes alone. The block's own size is used for the comparison, so a
  // block longer or shorter than the file would fail it too.
  ASSERT_EQ(HostObjectRead(db, objectOf(note), 0, kObjectReadAll, &whole), NOERROR);
  EXPECT_EQ(std::string(static_cast<char*>(HostMemLock(whole)), HostMemSize(whole)), bytes);
  HostMemUnlock(whole);
  HostMemFree(whole);
  HostNoteClose(note);
}

// Extracting to a path that is a symbolic link puts a regular file in the link's place and leaves
// the file it pointed to as it was. The test also covers a source that does not exist and an item
// that is no attachment.
TEST_F(HostObjectsTest, ExtractNeverFollowsAPlantedLink) {
  std::string src = dataDir() + "/in.bin";
  writeFile(src, "payload");
  std::string victim = dataDir() + "/victim.txt";
  writeFile(victim, "keep me");
  std::string out = dataDir() + "/out.bin";
  std::filesystem::create_symlink(victim, out);
  DHANDLE note = 0;
  ASSERT_EQ(HostNoteCreate(db, &note), NOERROR);
  ASSERT_EQ(HostAttachFile(note, "$FILE", 5, src.c_str(), "a.txt", 0), NOERROR);
  ASSERT_EQ(HostExtractFile(note, attachment(note), out.c_str()), NOERROR);
  // Had the extract written through the link, this file would now hold "payload".
  EXPECT_EQ(readFile(victim), "keep me");
  EXPECT_FALSE(std::filesystem::is_symlink(out));
  EXPECT_EQ(readFile(out), "payload");
  EXPECT_EQ(HostAttachFile(note, "$FILE", 5, (dataDir() + "/none").c_str(), "x", 0), ERR_HOST_FILE_OPEN);
  BLOCKID notFile;
  appendText(note, "Plain", "x");
  // An ordinary text item: its location is valid, so the refusal below comes from the kind of item
  // and not from a bad location.
  NSFItemInfo(note, "Plain", 5, &notFile, nullptr, nullptr, nullptr);
  EXPECT_EQ(HostExtractFile(note, notFile, out.c_str()), ERR_HOST_NOT_ATTACHMENT);
  HostNoteClose(note);
}

// Follows objects through the ways they end: a close without a save, the loss of the last note
// that refers to them, and the last close of the database for one that was never attached.
TEST_F(HostObjectsTest, ObjectsLiveExactlyAsLongAsANoteRefersToThem) {
  std::string src = dataDir() + "/in.bin";
  writeFile(src, randomBytes(300, 2));
  // Attached and closed unsaved: the object goes.
  DHANDLE note = 0;
  ASSERT_EQ(HostNoteCreate(db, &note), NOERROR);
  ASSERT_EQ(HostAttachFile(note, "$FILE", 5, src.c_str(), "a.bin", 0), NOERROR);
  // The id is taken while the note is open, since it can be reached only through the note's
  // descriptor.
  uint32_t unsaved = objectOf(note);
  EXPECT_TRUE(objectExists(unsaved));
  HostNoteClose(note);
  EXPECT_FALSE(objectExists(unsaved));

  // Saved: it stays; a copy shares it; detaching from one keeps it for the other.
  ASSERT_EQ(HostNoteCreate(db, &note), NOERROR);
  ASSERT_EQ(HostAttachFile(note, "$FILE", 5, src.c_str(), "a.bin", 0), NOERROR);
  ASSERT_EQ(HostNoteUpdate(note, 0), NOERROR);
  uint32_t obj = objectOf(note);
  DHANDLE copy = 0;
  ASSERT_EQ(HostNoteCopy(note, &copy), NOERROR);
  ORIGINATORID fresh;
  // The copy starts with the identity of its source. It needs a new originator id and no note id
  // to be stored as a second note; with the old universal id the save would replace the first
  // note.
  HostDbNewOriginatorId(db, &fresh);
  HostNoteSetInfo(copy, NOTE_INFO_OID, &fresh);
  HostNoteSetInfo(copy, NOTE_INFO_ID, nullptr);
  ASSERT_EQ(HostNoteUpdate(copy, 0), NOERROR);
  // The detach changes the open note, and the update below stores that. From then on the saved
  // copy alone refers to the object.
  ASSERT_EQ(HostDetachFile(note, attachment(note)), NOERROR);
  EXPECT_FALSE(HostAttachmentGetInfo(note, 0, nullptr, 0));
  ASSERT_EQ(HostNoteUpdate(note, 0), NOERROR);
  EXPECT_TRUE(objectExists(obj));
  HostObjectFree(db, obj);  // still referred to: stays
  EXPECT_TRUE(objectExists(obj));
  uint32_t copyId = 0;
  HostNoteGetInfo(copy, NOTE_INFO_ID, &copyId);
  HostNoteClose(copy);
  HostNoteClose(note);
  reopen();
  EXPECT_TRUE(objectExists(obj));
  // The copy was the last note with a reference, so its deletion must take the object along.
  ASSERT_EQ(HostNoteDelete(db, copyId, 0), NOERROR);
  EXPECT_FALSE(objectExists(obj));

  // An object allocated and never attached goes with the last close.
  uint32_t loose = 0;
  ASSERT_EQ(HostObjectAlloc(db, 10, 1, 0, &loose), NOERROR);
  EXPECT_TRUE(objectExists(loose));
  reopen();
  EXPECT_FALSE(objectExists(loose));
  // Freeing an object that is already gone is reported as an error and not passed over.
  EXPECT_EQ(HostObjectFree(db, loose), ERR_HOST_NO_OBJECT);
}

// Checks writes at an offset and what is left after a failed write or attach. The expected bytes
// depend on the order of the steps, so a write added in between changes the range read at the end
// of the first part.
TEST_F(HostObjectsTest, ObjectWritesAndInjectedFailures) {
  uint32_t obj = 0;
  ASSERT_EQ(HostObjectAlloc(db, 8, 1, 0, &obj), NOERROR);
  uint32_t size = 0;
  uint16_t cls = 0;
  ASSERT_EQ(HostObjectGetSize(db, obj, &size, &cls), NOERROR);
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(cls, 1);
  DHANDLE block = 0;
  ASSERT_EQ(HostMemAlloc(MEM_TYPE_DEFAULT, 4, &block), NOERROR);
  std::memcpy(HostMemLock(block), "WXYZ", 4);
  HostMemUnlock(block);
  // Puts WXYZ at bytes 2 to 5 of the eight; the others have not been written.
  ASSERT_EQ(HostObjectWrite(db, obj, block, 2, 4), NOERROR);
  // Arms the next object write to fail once. The write after it, to an id that was not given out,
  // already gets its own error again.
  host::failNth(host::Fault::ObjectWrite, 1);
  EXPECT_EQ(HostObjectWrite(db, obj, block, 0, 4), ERR_HOST_INJECTED);
  EXPECT_EQ(HostObjectWrite(db, obj + 100, block, 0, 4), ERR_HOST_NO_OBJECT);
  HostMemFree(block);
  DHANDLE part = 0;
  ASSERT_EQ(HostObjectRead(db, obj, 1, 4, &part), NOERROR);
  // Bytes 1 to 4 are a zero, W, X and Y, so an unwritten byte reads as zero. Had the failed write
  // landed at offset 0, this would be XYZY. The length 4 is given because the text starts with a
  // zero byte.
  EXPECT_EQ(std::string(static_cast<char*>(HostMemLock(part)), HostMemSize(part)), std::string("\0WXY", 4));
  HostMemUnlock(part);
  HostMemFree(part);

  // A failed write or append attaches nothing and leaves no object.
  std::string src = dataDir() + "/in.bin";
  writeFile(src, "abc");
  DHANDLE note = 0;
  ASSERT_EQ(HostNoteCreate(db, &note), NOERROR);
  host::failNth(host::Fault::ObjectWrite, 1);
  EXPECT_EQ(HostAttachFile(note, "$FILE", 5, src.c_str(), "a", 0), ERR_HOST_INJECTED);
  // Here the failure comes at the item and not at the object write, so an object already made for
  // the file has to be taken back.
  host::failNth(host::Fault::ItemAppend, 1);
  EXPECT_EQ(HostAttachFile(note, "$FILE", 5, src.c_str(), "a", 0), ERR_HOST_INJECTED);
  EXPECT_FALSE(HostAttachmentGetInfo(note, 0, nullptr, 0));
  // These checks count on ids following one another: obj + 1 and obj + 2 are the ids the two
  // failed attaches would have used.
  EXPECT_FALSE(objectExists(obj + 1));
  EXPECT_FALSE(objectExists(obj + 2));
  HostNoteClose(note);
}

// A range read into the caller's memory gives the same bytes as a read into
// a host block, wherever the object lies (in memory or in a file while it is
// unsaved, in the database once saved), and never writes past the room given.
TEST_F(HostObjectsTest, RangesReadIntoTheCallersMemory) {
  for (size_t size : {size_t{300}, size_t{700000}}) {
    SCOPED_TRACE(size);
    const std::string bytes = randomBytes(size, static_cast<unsigned>(size) + 3);
    const std::string src = dataDir() + "/in.bin";
    writeFile(src, bytes);
    DHANDLE note = 0;
    ASSERT_EQ(HostNoteCreate(db, &note), NOERROR);
    ASSERT_EQ(HostAttachFile(note, "$FILE", 5, src.c_str(), "part.htm", 0), NOERROR);
    // Unsaved comes first because the second round saves the note and closes its first handle; the
    // object is looked up again through the new one.
    for (bool saved : {false, true}) {
      SCOPED_TRACE(saved);
      if (saved) {
        const uint32_t id = saveAndReopen(note);
        ASSERT_EQ(HostNoteOpen(db, id, 0, &note), NOERROR);
      }
      const uint32_t obj = objectOf(note);
      struct Range {
        uint32_t offset, length;
      };
      // For the 300-byte object these are the whole, its first 10 bytes, 200 from the middle, the
      // last 5, and an empty range at offset 300. An offset equal to the size is valid and gives
      // nothing.
      for (const Range r : {Range{0, kObjectReadAll}, Range{0, 10}, Range{17, 200},
                            Range{static_cast<uint32_t>(size) - 5, kObjectReadAll}, Range{static_cast<uint32_t>(size), 4}}) {
        SCOPED_TRACE(r.offset);
        // substr follows the same rules as the read is held to: it cuts the length at the end and
        // accepts an offset equal to the size.
        const std::string want = bytes.substr(r.offset, r.length);
        // Eight bytes more than the call is told of, filled with a mark, so that a write past the
        // stated room shows up.
        std::string room(size + 8, '#');
        // 99 is no expected count in either size, so a call that left it alone would be noticed.
        uint32_t read = 99;
        ASSERT_EQ(HostObjectReadInto(db, obj, r.offset, r.length, room.data(), static_cast<uint32_t>(size), &read),
                  NOERROR);
        EXPECT_EQ(read, want.size());
        EXPECT_EQ(room.substr(0, read), want);
        // Covers the unused part of the room as well: after reading 200 of 300 bytes, the
        // remaining 108 marks must still stand.
        EXPECT_EQ(room.substr(read), std::string(room.size() - read, '#'));
        DHANDLE block = 0;
        ASSERT_EQ(HostObjectRead(db, obj, r.offset, r.length, &block), NOERROR);
        EXPECT_EQ(std::string(static_cast<char*>(HostMemLock(block)), HostMemSize(block)), want);
        HostMemUnlock(block);
        HostMemFree(block);
      }
      // Too little room: nothing read, nothing written.
      std::string room(8, '#');
      uint32_t read = 99;
      // The whole object does not fit in 7 bytes, and the call refuses instead of giving the first
      // part. The count is set to 0 even so.
      EXPECT_EQ(HostObjectReadInto(db, obj, 0, kObjectReadAll, room.data(), 7, &read), ERR_HOST_BAD_ARG);
      EXPECT_EQ(read, 0u);
      EXPECT_EQ(room, "########");
      // The range asks for 4 bytes and 8 are offered, so only the offset, one past the end, can be
      // the cause.
      EXPECT_EQ(HostObjectReadInto(db, obj, static_cast<uint32_t>(size) + 1, 4, room.data(), 8, &read),
                ERR_HOST_BAD_ARG);
      EXPECT_EQ(HostObjectReadInto(db, obj + 1000, 0, 4, room.data(), 8, &read), ERR_HOST_NO_OBJECT);
      // A host block that cannot be had: the host's status and no block left.
      const size_t blocks = host::liveHandles(host::HandleKind::Block);
      // Fails the allocation made for the result. The handle count taken before must be the same
      // afterwards, or a block was leaked.
      host::failNth(host::Fault::MemAlloc, 1);
      DHANDLE block = 0;
      EXPECT_EQ(HostObjectRead(db, obj, 0, kObjectReadAll, &block), ERR_HOST_INJECTED);
      EXPECT_EQ(block, 0u);
      EXPECT_EQ(host::liveHandles(host::HandleKind::Block), blocks);
    }
    HostNoteClose(note);
  }
}

// An object id means something only within its own database, so copying the item has to bring the
// bytes over and not just the descriptor.
TEST_F(HostObjectsTest, CopyingAnAttachmentIntoAnotherDatabaseTakesItsBytes) {
  ASSERT_EQ(HostDbCreate("other.nsf"), NOERROR);
  DHANDLE other = 0;
  ASSERT_EQ(HostDbOpen("other.nsf", &other), NOERROR);
  std::string bytes = randomBytes(777, 3);
  std::string src = dataDir() + "/in.bin";
  writeFile(src, bytes);
  DHANDLE a = 0, b = 0;
  ASSERT_EQ(HostNoteCreate(db, &a), NOERROR);
  ASSERT_EQ(HostAttachFile(a, "$FILE", 5, src.c_str(), "a.bin", 0), NOERROR);
  ASSERT_EQ(HostNoteCreate(other, &b), NOERROR);
  ASSERT_EQ(HostItemCopy(b, attachment(a)), NOERROR);
  std::vector<std::string> pieces;
  // Reads through the second note, whose database had no object before the copy.
  ASSERT_EQ(HostAttachmentRead(b, attachment(b), nullptr, 0, collect, &pieces), NOERROR);
  std::string joined;
  for (auto& p : pieces) joined += p;
  EXPECT_EQ(joined, bytes);
  HostNoteClose(a);
  HostNoteClose(b);
  HostDbClose(other);
}

namespace {
// Every byte the database keeps on disk: its file, log and shared index.
std::string databaseBytes(const std::string& dir) {
  std::string all;
  // A file that is not there adds nothing, so the log and index need no check of their own.
  for (const char* suffix : {"", "-wal", "-shm"}) all += readFile(dir + "/test.nsf" + suffix);
  return all;
}

// Sorted because a directory is listed in no fixed order, and two listings are compared. Folders
// below dir are named but not entered.
std::vector<std::string> directoryEntries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}
}  // namespace

// An attachment that is never saved (a message's spilled part) leaves
// nothing of its bytes in the database, nor a file anywhere in the data
// directory; one that is saved reads back whole after the database opens again.
TEST_F(HostObjectsTest, UnsavedAttachmentsNeverReachTheDatabase) {
  // The sizes include both sides of 65536, so that small and large content each go through the
  // whole course.
  for (size_t size : {size_t{300}, size_t{65536}, size_t{65537}, size_t{700000}}) {
    SCOPED_TRACE(size);
    // Text no other byte of the database holds by chance.
    std::string bytes = randomBytes(size, static_cast<unsigned>(size));
    // The size is part of the marker, so a trace left by an earlier round, whose object was saved
    // and then deleted, cannot match in this one.
    const std::string marker = "Confidential-" + std::to_string(size) + "-";
    // Stamps the marker at each 4096 bytes without changing the length: once in 300 bytes, 16
    // times in 65536. Content that reached the database only in part would still be likely to show
    // one.
    for (size_t at = 0; at + marker.size() <= bytes.size(); at += 4096) bytes.replace(at, marker.size(), marker);
    std::string src = dataDir() + "/in.bin";
    writeFile(src, bytes);
    // Taken after the source file is written, so that only a file made by the attach can make a
    // difference.
    const std::vector<std::string> before = directoryEntries(dataDir());

    DHANDLE note = 0;
    ASSERT_EQ(HostNoteCreate(db, &note), NOERROR);
    ASSERT_EQ(HostAttachFile(note, "$FILE", 5, src.c_str(), "part.htm", 0), NOERROR);
    const uint32_t unsaved = objectOf(note);
    EXPECT_EQ(directoryEntries(dataDir()), before);  // held in no named file
    DHANDLE whole = 0;
    ASSERT_EQ(HostObjectRead(db, unsaved, 0, kObjectReadAll, &whole), NOERROR);
    EXPECT_EQ(std::string(static_cast<char*>(HostMemLock(whole)), HostMemSize(whole)), bytes);
    HostMemUnlock(whole);
    HostMemFree(whole);
    uint32_t length = 0;
    ASSERT_EQ(HostObjectGetSize(db, unsaved, &length), NOERROR);
    EXPECT_EQ(length, size);
    HostNoteClose(note);
    EXPECT_FALSE(objectExists(unsaved));
    // Searches raw bytes because a row that was stored and then deleted could leave its content
    // behind while the object itself is reported as gone.
    EXPECT_EQ(databaseBytes(dataDir()).find(marker), std::string::npos);

    // Saved, the object goes in with the note and keeps its id past a reopen.
    ASSERT_EQ(HostNoteCreate(db, &note), NOERROR);
    ASSERT_EQ(HostAttachFile(note, "$FILE", 5, src.c_str(), "part.htm", 0), NOERROR);
    const uint32_t saved = objectOf(note);
    const uint32_t id = saveAndReopen(note);
    ASSERT_EQ(HostNoteOpen(db, id, 0, &note), NOERROR);
    // The descriptor stored with the note names the object by id, so the id given before the save
    // must still be right afterwards.
    EXPECT_EQ(objectOf(note), saved);
    std::string out = dataDir() + "/out.bin";
    ASSERT_EQ(HostExtractFile(note, attachment(note), out.c_str()), NOERROR);
    EXPECT_EQ(readFile(out), bytes);
    // A new object after the reopen takes a new id.
    uint32_t fresh = 0;
    ASSERT_EQ(HostObjectAlloc(db, 4, 1, 0, &fresh), NOERROR);
    // A counter that started over at each open could hand out an id that a stored descriptor
    // already uses.
    EXPECT_GT(fresh, saved);
    HostNoteClose(note);
    ASSERT_EQ(HostNoteDelete(db, id, 0), NOERROR);
    EXPECT_FALSE(objectExists(saved));
    std::filesystem::remove(out);
  }
}

// A file given up to the attach keeps its bytes once its name is gone: read
// unsaved, and again from the database after a save and reopen.
TEST_F(HostObjectsTest, AGivenUpFileOutlivesItsName) {
  // Includes an empty file, for which the object must still exist, with length 0.
  for (size_t size : {size_t{0}, size_t{5000}, size_t{65537}, size_t{700000}}) {
    SCOPED_TRACE(size);
    const std::string bytes = randomBytes(size, static_cast<unsigned>(size) + 7);
    const std::string src = dataDir() + "/spill.htm";
    writeFile(src, bytes);
    DHANDLE note = 0;
    ASSERT_EQ(HostNoteCreate(db, &note), NOERROR);
    ASSERT_EQ(HostAttachFileGivenUp(note, "$FILE", 5, src.c_str(), "part.htm", 0), NOERROR);
    // Success here also shows that the attach left the name in place. It goes before the first
    // read, so the content cannot be fetched by path later.
    ASSERT_EQ(::unlink(src.c_str()), 0);
    const uint32_t object = objectOf(note);
    uint32_t length = 0;
    ASSERT_EQ(HostObjectGetSize(db, object, &length), NOERROR);
    EXPECT_EQ(length, size);
    DHANDLE whole = 0;
    ASSERT_EQ(HostObjectRead(db, object, 0, kObjectReadAll, &whole), NOERROR);
    EXPECT_EQ(std::string(static_cast<char*>(HostMemLock(whole)), HostMemSize(whole)), bytes);
    HostMemUnlock(whole);
    HostMemFree(whole);
    const uint32_t id = saveAndReopen(note);
    ASSERT_EQ(HostNoteOpen(db, id, 0, &note), NOERROR);
    const std::string out = dataDir() + "/out.bin";
    ASSERT_EQ(HostExtractFile(note, attachment(note), out.c_str()), NOERROR);
    EXPECT_EQ(readFile(out), bytes);
    HostNoteClose(note);
  }
  // Both the handle and the path are bad; the handle is what must be reported.
  EXPECT_EQ(HostAttachFileGivenUp(0, "$FILE", 5, "/nonexistent", "x", 0), ERR_HOST_BAD_HANDLE);
}

// An unsaved attachment's object written through the object calls: the
// write lands, and a later save keeps the written bytes.
TEST_F(HostObjectsTest, WritingAnUnsavedAttachmentsObject) {
  std::string src = dataDir() + "/in.bin";
  writeFile(src, "abcdefgh");
  DHANDLE note = 0;
  ASSERT_EQ(HostNoteCreate(db, &note), NOERROR);
  ASSERT_EQ(HostAttachFile(note, "$FILE", 5, src.c_str(), "a.txt", 0), NOERROR);
  const uint32_t obj = objectOf(note);
  DHANDLE block = 0;
  ASSERT_EQ(HostMemAlloc(MEM_TYPE_DEFAULT, 3, &block), NOERROR);
  std::memcpy(HostMemLock(block), "XYZ", 3);
  HostMemUnlock(block);
  // Three bytes at offset 6 of an 8-byte object reach one past its end, so the object grows to 9
  // bytes.
  ASSERT_EQ(HostObjectWrite(db, obj, block, 6, 3), NOERROR);
  HostMemFree(block);
  const uint32_t id = saveAndReopen(note);
  DHANDLE whole = 0;
  // The object is read by its id alone, before the note is opened again.
  ASSERT_EQ(HostObjectRead(db, obj, 0, kObjectReadAll, &whole), NOERROR);
  EXPECT_EQ(std::string(static_cast<char*>(HostMemLock(whole)), HostMemSize(whole)), "abcdefXYZ");
  HostMemUnlock(whole);
  HostMemFree(whole);
  ASSERT_EQ(HostNoteOpen(db, id, 0, &note), NOERROR);
  uint32_t size = 0;
  ASSERT_TRUE(HostAttachmentGetInfo(note, 0, nullptr, 0, &size));
  EXPECT_EQ(size, 8u);  // the descriptor keeps the size the file had
  HostNoteClose(note);
}
