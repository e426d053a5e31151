/*
 * Attaches buffers to notes in a real database, reads them back, copies them between notes and
 * turns attachment names into file paths. An attachment is a "$FILE" item holding a descriptor and
 * the name, while its content lies in a separate object that the descriptor names by id, so the
 * tests look at both halves. Each test starts with the fixture's open database and one new note
 * that has no id until HostNoteUpdate saves it. Tests of stored state save first, then open the
 * note again. Failures are brought about with host::failNth, after which neither an item nor an
 * object may be left over.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <vector>

#include "core/attachments.h"
#include "core/status.h"
#include "host/host_api.h"
#include "host/host_env.h"
#include "support/store_fixture.h"

using testsupport::StoreFixture;

class AttachmentsTest : public StoreFixture {
 protected:
  // The base opens first because HostNoteCreate needs `db`.
  void SetUp() override {
    StoreFixture::SetUp();
    ASSERT_EQ(HostNoteCreate(db, &note), NOERROR);
  }
  // Undoes SetUp in reverse, the note before its database. Whatever handle `note` holds at the end
  // is the one closed, so a test that opens the note again must store the new handle there.
  void TearDown() override {
    HostNoteClose(note);
    StoreFixture::TearDown();
  }
  // A "$FILE" item naming no object: enough for name look-ups.
  void fakeAttachment(DHANDLE n, const std::string& name) {
    FILEOBJECT_tag d{};
    // Look-ups by name go by the item alone, so this id is not followed; reading such an
    // attachment's content would be another matter.
    d.objectId = 0xFFFF;
    d.nameLength = static_cast<uint16_t>(name.size());
    std::string v(reinterpret_cast<const char*>(&d), sizeof d);
    v += name;
    // An ASSERT in a helper returns from the helper only; the calling test goes on after the
    // failure is recorded.
    ASSERT_EQ(HostItemAppend(n, 7, "$FILE", 5, TYPE_OBJECT, v.data(), static_cast<uint32_t>(v.size())), NOERROR);
  }
  // Uses EXPECT because ASSERT can only stand in a function returning void. The buffer handed back
  // belongs to the caller and is released with std::free.
  std::string read(DHANDLE n, const char* name) {
    uint8_t* buf = nullptr;
    uint32_t len = 0;
    EXPECT_EQ(ReadAttachmentToBuffer(n, name, &buf, &len), NOERROR);
    std::string out(reinterpret_cast<char*>(buf), len);
    std::free(buf);
    return out;
  }
  // Closes the saved note, opens the database again and the note afresh.
  void reopenNote() {
    // The id has to be fetched while the handle is still open, and the note must have been saved
    // before, since an unsaved one has id 0 and could not be opened again.
    uint32_t id = 0;
    HostNoteGetInfo(note, NOTE_INFO_ID, &id);
    HostNoteClose(note);
    reopen();
    ASSERT_EQ(HostNoteOpen(db, id, 0, &note), NOERROR);
  }
  DHANDLE note = 0;
};

TEST_F(AttachmentsTest, NamesMatchWholeIgnoringCase) {
  // Attached first for two reasons: "a.pdf" must not match it as a mere prefix, and the look-up
  // with an empty name below must return it as the first attachment.
  ASSERT_EQ(AttachBufferAsFile(db, note, "a.pdf.bak", "1", 1), NOERROR);
  ASSERT_EQ(AttachBufferAsFile(db, note, "Report.PDF", "22", 2), NOERROR);
  struct Case {
    const char* wanted;
    int found;
    const char* exact;
  } cases[] = {{"report.pdf", 1, "Report.PDF"}, {"REPORT.PDF", 1, "Report.PDF"}, {"report.pd", 0, nullptr},
               {"report.pdfx", 0, nullptr},     {"a.pdf", 0, nullptr},           {"a.pdf.bak", 1, "a.pdf.bak"},
               {"A.PDF.BA", 0, nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wanted);
    char name[kAttachmentNameSize];
    // The name goes in through a writable array because FindAttachmentName also returns names
    // through this argument.
    std::strcpy(name, c.wanted);
    EXPECT_EQ(FindAttachmentName(note, name, 1), c.found);
    char exact[kAttachmentNameSize] = "";
    STATUS st = GetAttachmentExactName(note, c.wanted, exact);
    EXPECT_EQ(st, c.found ? NOERROR : ERR_ITEM_NOT_FOUND);
    if (c.exact) {
      EXPECT_STREQ(exact, c.exact);
    }
  }
  // An empty name with 1 as the last argument asks for the note's first attachment, whose name is
  // written back into the array.
  char first[kAttachmentNameSize] = "";
  EXPECT_EQ(FindAttachmentName(note, first, 1), 1);
  EXPECT_STREQ(first, "a.pdf.bak");
  // The call before filled the array, so it is emptied again. With 0 as the last argument an empty
  // name finds nothing, although the note has two attachments.
  first[0] = '\0';
  EXPECT_EQ(FindAttachmentName(note, first, 0), 0);
  DHANDLE empty = 0;
  ASSERT_EQ(HostNoteCreate(db, &empty), NOERROR);
  EXPECT_EQ(FindAttachmentName(empty, first, 1), 0);
  HostNoteClose(empty);
}

TEST_F(AttachmentsTest, BuffersRoundTripWithSizesAndTimes) {
  // The fixed seed gives the same bytes in every run. 70000 does not fit in 16 bits, so a length
  // cut to a word would show up as 4464.
  std::mt19937 rng(5);
  std::string bytes(70000, '\0');
  for (char& c : bytes) c = static_cast<char>(rng());
  ASSERT_EQ(AttachBufferAsFile(db, note, "big.bin", bytes.data(), static_cast<uint32_t>(bytes.size())), NOERROR);
  // A null pointer is accepted together with length 0 and makes an attachment without content.
  ASSERT_EQ(AttachBufferAsFile(db, note, "empty.txt", nullptr, 0), NOERROR);
  ASSERT_EQ(HostNoteUpdate(note, 0), NOERROR);
  reopenNote();
  EXPECT_EQ(read(note, "BIG.bin"), bytes);
  EXPECT_EQ(read(note, "empty.txt"), "");
  uint32_t size = 0;
  EXPECT_EQ(GetAttachmentSize(db, note, "big.bin", &size, 0), NOERROR);
  EXPECT_EQ(size, bytes.size());
  // Cleared so that the second form of the call has to fill in the size itself.
  size = 0;
  EXPECT_EQ(GetAttachmentSize(db, note, "big.bin", &size, 1), NOERROR);
  EXPECT_EQ(size, bytes.size());
  // The size pointer may be null; the status then tells only whether the attachment is there.
  EXPECT_EQ(GetAttachmentSize(db, note, "big.bin", nullptr, 0), NOERROR);
  EXPECT_EQ(GetAttachmentSize(db, note, "none", &size, 0), ERR_ITEM_NOT_FOUND);
  // Starts with nonzero values, so the zeros found afterwards must have been written by the call.
  tagTIMEDATE t{{9, 9}};
  EXPECT_EQ(GetAttachmentTimes(note, "big.bin", &t, 1), NOERROR);
  EXPECT_EQ(t.Innards[0] | t.Innards[1], 0u);  // written with zero times
  EXPECT_EQ(GetAttachmentTimes(note, "none", &t, 0), ERR_ITEM_NOT_FOUND);
  // A pointer that is neither null nor valid shows that a failed read sets the output to null,
  // which a caller can pass to std::free without harm.
  uint8_t* buf = reinterpret_cast<uint8_t*>(1);
  uint32_t len = 0;
  EXPECT_EQ(ReadAttachmentToBuffer(note, "none", &buf, &len), ERR_ITEM_NOT_FOUND);
  EXPECT_EQ(buf, nullptr);
}

// A received message's small parts wait outside the database's file until
// a save takes them in (rows counted through a connection of its own): no
// part costs a transaction, and one dropped unsaved leaves nothing there.
// Writes into such an object land in place, growing it when they pass its end.
TEST_F(AttachmentsTest, SmallBuffersWaitForTheSave) {
  char canonical[257] = {}, expanded[257] = {};
  ASSERT_EQ(HostDbGetPath(db, canonical, expanded), NOERROR);
  // Returns -1 when opening, preparing or stepping fails, so an error cannot pass for an empty
  // table. The statement is finalized before the close, because sqlite3_close refuses a connection
  // with open statements; both calls accept null.
  const auto storedObjects = [&] {
    sqlite3* sql = nullptr;
    int64_t rows = -1;
    sqlite3_stmt* q = nullptr;
    if (sqlite3_open_v2(expanded, &sql, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(sql, "SELECT count(*) FROM objects", -1, &q, nullptr) == SQLITE_OK &&
        sqlite3_step(q) == SQLITE_ROW)
      rows = sqlite3_column_int64(q, 0);
    sqlite3_finalize(q);
    sqlite3_close(sql);
    return rows;
  };
  const std::string bytes = "\xD0\x9E\xD1\x82\xD1\x87\xD1\x91\xD1\x82 \xE2\x82\xAC \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80";
  ASSERT_EQ(AttachBufferAsFile(db, note, "\xD0\xBE\xD1\x82\xD1\x87\xD1\x91\xD1\x82.txt", bytes.data(),
                               static_cast<uint32_t>(bytes.size())),
            NOERROR);
  ASSERT_EQ(AttachBufferAsFile(db, note, "empty.txt", nullptr, 0), NOERROR);
  EXPECT_EQ(storedObjects(), 0);
  EXPECT_EQ(read(note, "\xD0\xBE\xD1\x82\xD1\x87\xD1\x91\xD1\x82.txt"), bytes);

  uint32_t grown = 0;
  // The object has 4 bytes and gets 3 more at offset 6, so it grows to 9. Bytes 4 and 5, which
  // nobody wrote, must read as zero like the first four.
  ASSERT_EQ(HostObjectAlloc(db, 4, 1, 0, &grown), NOERROR);
  DHANDLE block = 0;
  ASSERT_EQ(HostMemAlloc(MEM_TYPE_DEFAULT, 3, &block), NOERROR);
  std::memcpy(HostMemLock(block), "\xE2\x82\xAC", 3);
  HostMemUnlock(block);
  ASSERT_EQ(HostObjectWrite(db, grown, block, 6, 3), NOERROR);
  HostMemFree(block);
  uint32_t size = 0;
  ASSERT_EQ(HostObjectGetSize(db, grown, &size, nullptr), NOERROR);
  EXPECT_EQ(size, 9u);
  DHANDLE all = 0;
  ASSERT_EQ(HostObjectRead(db, grown, 0, 9, &all), NOERROR);
  // The expected string is given its length of 9, as its leading zero would otherwise end it at
  // once.
  EXPECT_EQ(std::string(static_cast<char*>(HostMemLock(all)), HostMemSize(all)), std::string("\0\0\0\0\0\0\xE2\x82\xAC", 9));
  HostMemUnlock(all);
  HostMemFree(all);
  // Freed before the save, so the count of 2 afterwards stands for the two attachments alone.
  EXPECT_EQ(HostObjectFree(db, grown), NOERROR);
  EXPECT_EQ(storedObjects(), 0);

  ASSERT_EQ(HostNoteUpdate(note, 0), NOERROR);
  EXPECT_EQ(storedObjects(), 2);
  reopenNote();
  EXPECT_EQ(read(note, "\xD0\xBE\xD1\x82\xD1\x87\xD1\x91\xD1\x82.txt"), bytes);
  EXPECT_EQ(read(note, "empty.txt"), "");
}

// The stored "$FILE" value, byte for byte: type word 3, the 36-byte
// descriptor (object type 0, object id, name length, four zero words, file
// size, zero times) and the name without terminator.
TEST_F(AttachmentsTest, FileItemBytes) {
  ASSERT_EQ(AttachBufferAsFile(db, note, "ab.txt", "hello", 5), NOERROR);
  const auto items = dump(note);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].name, "$FILE");
  const std::vector<uint8_t>& v = items[0].value;
  ASSERT_EQ(v.size(), 2u + 36u + 6u);
  // The store picks the object id, so it is taken from the value itself, at offset 4 behind the
  // type word and the object type, and put back into the expected bytes lowest byte first. The
  // expected pieces add up to 4 + 4 + 14 + 16 + 6 = 44 bytes.
  uint32_t objectId = 0;
  std::memcpy(&objectId, v.data() + 4, 4);
  EXPECT_NE(objectId, 0u);
  std::vector<uint8_t> want = {3, 0, 0, 0};
  for (int i = 0; i < 4; ++i) want.push_back(static_cast<uint8_t>(objectId >> (8 * i)));
  want.insert(want.end(), {6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0});
  want.insert(want.end(), 16, 0);
  want.insert(want.end(), {'a', 'b', '.', 't', 'x', 't'});
  EXPECT_EQ(v, want);
}

// "$FILE" values too short for their descriptor or their name are passed over.
TEST_F(AttachmentsTest, DamagedFileItemsArePassedOver) {
  FILEOBJECT_tag d{};
  d.objectId = 0xFFFF;
  d.nameLength = 40;  // past the value
  std::string longName(reinterpret_cast<const char*>(&d), sizeof d);
  longName += "short";
  ASSERT_EQ(HostItemAppend(note, 7, "$FILE", 5, TYPE_OBJECT, longName.data(), static_cast<uint32_t>(longName.size())),
            NOERROR);
  // One byte less than a whole descriptor, the closest a value can come without holding one.
  const std::string cut(reinterpret_cast<const char*>(&d), sizeof d - 1);
  ASSERT_EQ(HostItemAppend(note, 7, "$FILE", 5, TYPE_OBJECT, cut.data(), static_cast<uint32_t>(cut.size())), NOERROR);
  // Comes last, so the search has to carry on past both damaged items to reach it.
  fakeAttachment(note, "good.txt");
  char first[kAttachmentNameSize] = "";
  EXPECT_EQ(FindAttachmentName(note, first, 1), 1);
  EXPECT_STREQ(first, "good.txt");
  char exact[kAttachmentNameSize] = "";
  // The five characters that do follow the first damaged descriptor must not count as a name.
  EXPECT_EQ(GetAttachmentExactName(note, "short", exact), ERR_ITEM_NOT_FOUND);
}

TEST_F(AttachmentsTest, FailedWritesAttachNothing) {
  host::failNth(host::Fault::ObjectWrite, 1);
  EXPECT_EQ(AttachBufferAsFile(db, note, "a.txt", "abc", 3), ERR_HOST_INJECTED);
  // Here the object has been written by the time the item fails, so it has to be removed again.
  // This status comes back through ERR(), the one from the object write unchanged.
  host::failNth(host::Fault::ItemAppend, 1);
  EXPECT_EQ(AttachBufferAsFile(db, note, "a.txt", "abc", 3), ERR(ERR_HOST_INJECTED));
  char name[kAttachmentNameSize] = "";
  EXPECT_EQ(FindAttachmentName(note, name, 1), 0);
  uint32_t size;
  // Ids 1 and 2 are those the two attempts would have used up.
  EXPECT_EQ(HostObjectGetSize(db, 1, &size), ERR_HOST_NO_OBJECT);
  EXPECT_EQ(HostObjectGetSize(db, 2, &size), ERR_HOST_NO_OBJECT);
}

TEST_F(AttachmentsTest, CopiesTakeFreeNames) {
  ASSERT_EQ(AttachBufferAsFile(db, note, "photo.jpg", "JPEGDATA", 8), NOERROR);
  ASSERT_EQ(AttachBufferAsFile(db, note, "abcdefghijklmnopqrstuvwx.doc", "DOC", 3), NOERROR);
  ASSERT_EQ(AttachBufferAsFile(db, note, "README", "R", 1), NOERROR);
  // A clash is judged without regard to case, and numbering starts at 2 in front of the extension:
  // with "PHOTO.JPG" and "photo_2.jpg" taken, "photo.jpg" becomes "photo_3.jpg". The 24-letter
  // stem is replaced by "att" when it needs a number, and a name without extension gets the number
  // at its end.
  struct Case {
    const char* name;
    std::vector<std::string> taken;
    const char* chosen;
  } cases[] = {
      {"photo.jpg", {}, "photo.jpg"},
      {"photo.jpg", {"PHOTO.JPG", "photo_2.jpg"}, "photo_3.jpg"},
      {"abcdefghijklmnopqrstuvwx.doc", {"abcdefghijklmnopqrstuvwx.doc"}, "att2.doc"},
      {"README", {"README", "README_2"}, "README_3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chosen);
    DHANDLE target = 0;
    ASSERT_EQ(HostNoteCreate(db, &target), NOERROR);
    for (const auto& t : c.taken) fakeAttachment(target, t);
    char out[kAttachmentNameSize] = "";
    ASSERT_EQ(AttachFileUniquely(db, note, target, c.name, out), NOERROR);
    EXPECT_STREQ(out, c.chosen);
    // The names in `taken` have no object behind them, so equal content can only come from the new
    // copy.
    EXPECT_EQ(read(target, c.chosen), read(note, c.name));
    // The target was saved with its new attachment.
    uint32_t id = 0;
    HostNoteGetInfo(target, NOTE_INFO_ID, &id);
    EXPECT_NE(id, 0u);
    HostNoteClose(target);
  }
  char out[kAttachmentNameSize];
  // A missing source is reported as a bad argument, not as ERR_ITEM_NOT_FOUND.
  EXPECT_EQ(AttachFileUniquely(db, note, note, "missing.txt", out), STS_BAD_ARGUMENT);
}

TEST_F(AttachmentsTest, CopyRefusedWhenEveryCandidateIsTaken) {
  ASSERT_EQ(AttachBufferAsFile(db, note, "a.txt", "A", 1), NOERROR);
  DHANDLE target = 0;
  ASSERT_EQ(HostNoteCreate(db, &target), NOERROR);
  fakeAttachment(target, "a.txt");
  // With "a.txt" itself this takes 999 names, up to "a_999.txt", where the search for a free one
  // gives up.
  for (int i = 2; i <= 999; ++i) fakeAttachment(target, "a_" + std::to_string(i) + ".txt");
  char out[kAttachmentNameSize] = "";
  EXPECT_EQ(AttachFileUniquely(db, note, target, "a.txt", out), STS_NO_FREE_NAME);
  // Starts at 1 so that the 0 checked below must come from HostNoteGetInfo.
  uint32_t id = 1;
  HostNoteGetInfo(target, NOTE_INFO_ID, &id);
  EXPECT_EQ(id, 0u);  // nothing saved
  EXPECT_EQ(values(target, "$FILE").size(), 999u);
  HostNoteClose(target);
}

TEST_F(AttachmentsTest, FailedCopyLeavesTheTargetAsItWas) {
  ASSERT_EQ(AttachBufferAsFile(db, note, "a.txt", "A", 1), NOERROR);
  // The target is saved beforehand, so each failure can be checked both on the open handle and on
  // a fresh copy from the database.
  uint32_t targetId = saveNote({{"Subject", "t"}});
  struct Case {
    host::Fault fault;
    STATUS st;
  } cases[] = {{host::Fault::ItemAppend, ERR(ERR_HOST_INJECTED)},
               {host::Fault::NoteUpdate, ERR_HOST_INJECTED},
               {host::Fault::ObjectWrite, ERR_HOST_INJECTED}};
  for (const Case& c : cases) {
    DHANDLE target = 0;
    ASSERT_EQ(HostNoteOpen(db, targetId, 0, &target), NOERROR);
    auto before = dump(target);
    host::failNth(c.fault, 1);
    char out[kAttachmentNameSize];
    EXPECT_EQ(AttachFileUniquely(db, note, target, "a.txt", out), c.st);
    host::clearFaults();
    // With the NoteUpdate fault the item was already appended when saving failed, so it must have
    // been taken off the open note again.
    EXPECT_EQ(dump(target), before);
    HostNoteClose(target);
    ASSERT_EQ(HostNoteOpen(db, targetId, 0, &target), NOERROR);
    EXPECT_EQ(dump(target), before);
    HostNoteClose(target);
  }
  // Only the source's object is left.
  uint32_t size;
  EXPECT_EQ(HostObjectGetSize(db, 1, &size), NOERROR);
  // Ids 2 to 4 allow one object for each of the three failed copies.
  for (uint32_t obj = 2; obj <= 4; ++obj) EXPECT_EQ(HostObjectGetSize(db, obj, &size), ERR_HOST_NO_OBJECT);
}

TEST_F(AttachmentsTest, DirectoryPathsAreMadeAndStayInside) {
  std::string base = dataDir();
  EXPECT_EQ(MakeDirectoryPath((base + "/one/two").c_str()), 1);
  EXPECT_TRUE(std::filesystem::is_directory(base + "/one/two"));
  EXPECT_EQ(MakeDirectoryPath((base + "\\three\\four\\").c_str()), 1);
  EXPECT_TRUE(std::filesystem::is_directory(base + "/three/four"));
  EXPECT_EQ(MakeDirectoryPath((base + "/one/two").c_str()), 1);  // exists already
  // Base, slash and filler make 253 characters and "/y/z" brings them to 257, a length that is
  // refused. The subtraction needs a base of at most 252 characters, or it would wrap around.
  std::string longPath = base + "/" + std::string(252 - base.size(), 'x') + "/y/z";
  ASSERT_EQ(longPath.size(), 257u);
  EXPECT_EQ(MakeDirectoryPath(longPath.c_str()), 0);
  // The first ".." leads back to the base and the second one above it, so the whole path is
  // refused and nothing is made there.
  EXPECT_EQ(MakeDirectoryPath((base + "/one/../../escape").c_str()), 0);
  EXPECT_FALSE(std::filesystem::exists(base + "/../escape"));
  EXPECT_EQ(MakeDirectoryPath(""), 0);

  // Only the part of the name behind its last slash or backslash is used, so "../../etc/passwd"
  // ends up as "/out/passwd". If that part is empty or "..", the name is refused. One slash joins
  // the two whether or not the directory already ends in one.
  struct Case {
    const char* dir;
    const char* name;
    STATUS st;
    const char* path;
  } cases[] = {{"/out", "a.gif", NOERROR, "/out/a.gif"},
               {"/out/", "sub\\b.gif", NOERROR, "/out/b.gif"},
               {"/out", "../../etc/passwd", NOERROR, "/out/passwd"},
               {"/out", "..", STS_BAD_ARGUMENT, ""},
               {"/out", "x/..", STS_BAD_ARGUMENT, ""},
               {"/out", "dir/", STS_BAD_ARGUMENT, ""},
               // Host text named in UTF-8: Grüße, and a character whose second byte is a slash.
               {"/out", "Gr\x81\xE1" "e.txt", NOERROR, "/out/Gr\xC3\xBC\xC3\x9F" "e.txt"},
               {"/out", "a\x14\x4E\x2F.txt", NOERROR, "/out/a\xE4\xB8\xAF.txt"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Left uninitialised: the empty string expected on refusal must be written by
    // BuildPathInDirectory.
    char out[64];
    EXPECT_EQ(BuildPathInDirectory(c.dir, c.name, out, sizeof out), c.st);
    EXPECT_STREQ(out, c.path);
  }
}
