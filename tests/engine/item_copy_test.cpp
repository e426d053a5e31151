// Whole-item copies within and across notes, and the attachments that
// copies and removals leave or detach, read back from the note.
#include "engine/item_copy.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "alteration_bench.h"
#include "core/attachments.h"
#include "core/rt_item.h"
#include "core/session.h"
#include "core/signatures.h"
#include "core/status.h"
#include "host/host_env.h"
#include "host/host_mem.h"
#include "host/host_store.h"

namespace altertest {
namespace {

using namespace testsupport;

// The put16 calls set the two words that matter here: 4 at offset 4 marks a hotspot that names a
// file, and offset 10 holds the length of the name with its closing byte. For "a.pdf" that is 6,
// in a record of 12 + 6 = 18 bytes. Only the 5 letters are copied in, so the last byte stays as
// wordRecord left it.
Bytes fileHotspot(const std::string& name) {
  Bytes b = wordRecord(SIG_CD_HOTSPOTBEGIN2, static_cast<uint16_t>(12 + name.size() + 1));
  put16(b, 4, 4);
  put16(b, 10, static_cast<uint16_t>(name.size() + 1));
  std::memcpy(b.data() + 12, name.data(), name.size());
  return b;
}

// Every value of the name joined, type words left out; empty when there is none.
Bytes stored(DHANDLE note, const char* name) {
  // An item may be stored as several values under one name, so the loop goes from each to the next
  // until a lookup returns anything but NOERROR. A failed lookup therefore looks the same as a
  // missing item.
  Bytes out;
  BLOCKID item, value;
  uint32_t length = 0;
  const auto n = static_cast<uint16_t>(std::strlen(name));
  STATUS s = NSFItemInfo(note, name, n, &item, nullptr, &value, &length);
  while (s == NOERROR) {
    const auto* base = static_cast<const uint8_t*>(HostMemLock(value.handle));
    // The length counts the 2-byte type word, so a value of length 122 adds 120 bytes. The handle
    // is locked only for the copy and unlocked before the next lookup.
    out.insert(out.end(), base + value.offset + 2, base + value.offset + length);
    HostMemUnlock(value.handle);
    s = NSFItemInfoNext(note, item, name, n, &item, nullptr, &value, &length);
  }
  return out;
}

// The name is copied into a local buffer of the size attachment names use, and a longer one is
// cut. Only an answer of 1 counts as found.
bool holds(DHANDLE note, const char* attachment) {
  char name[kAttachmentNameSize];
  std::snprintf(name, sizeof name, "%s", attachment);
  return FindAttachmentName(note, name, 0) == 1;
}

class ItemCopyTest : public AlterationTest {
 protected:
  void SetUp() override {
    AlterationTest::SetUp();
    // Set after the base SetUp; each attach call writes this one scratch file anew.
    file_ = dataDir() + "/input.bin";
  }
  void attach(DHANDLE note, const char* name, const std::string& bytes) {
    // The temporary stream closes at the end of this statement, so the bytes are on disk before
    // HostAttachFile reads the path.
    std::ofstream(file_, std::ios::binary) << bytes;
    ASSERT_EQ(HostAttachFile(note, "$FILE", 5, file_.c_str(), name, 0), NOERROR);
  }
  // A saved note whose Body names a.pdf (held by the note), over 120 bytes.
  uint32_t noteWithAttachment(const std::string& bytes) {
    // The 100 letters and the 18-byte hotspot, with the other records, bring the value over 120
    // bytes; at or below that size the detaching tested here would not happen.
    const uint32_t id = storeItem({textRecord(std::string(100, 'x')), fileHotspot("a.pdf"),
                                   textRecord("Приложение €"), hotspotEnd()});
    DHANDLE note = 0;
    EXPECT_EQ(HostNoteOpen(db, id, 0, &note), NOERROR);
    attach(note, "a.pdf", bytes);
    // The update stores the attachment with the note, so that a test that connects to the id
    // afterwards finds it.
    EXPECT_EQ(HostNoteUpdate(note, 0), NOERROR);
    HostNoteClose(note);
    return id;
  }
  std::string file_;
};

TEST_F(ItemCopyTest, CopyTwiceWithinANoteKeepsTheSharedAttachment) {
  const uint32_t id = noteWithAttachment("%PDF shared");
  connect(id);
  DHANDLE note = item_->Handle;
  // A third item names old.txt, which nothing else names.
  const Bytes old = storedBytes({textRecord(std::string(130, 'o')), fileHotspot("old.txt"), textRecord("o"),
                                 hotspotEnd()});
  // Added to the note item_ has open, so the copies below work on the same handle without a save
  // between.
  ASSERT_EQ(HostItemAppend(note, 0, "Body2", 5, TYPE_COMPOSITE, old.data(), static_cast<uint32_t>(old.size())),
            NOERROR);
  attach(note, "old.txt", "old");

  // The last argument, 1, allows overwriting; Body2 exists, so its old value and what only that
  // value named have to go.
  ASSERT_EQ(item_->CopyBackend(note, "Body2", 1), NOERROR);
  EXPECT_EQ(stored(note, "Body2"), stored(note, "Body"));
  EXPECT_TRUE(holds(note, "a.pdf"));
  EXPECT_FALSE(holds(note, "old.txt"));  // its only reference was replaced
  // The second copy replaces a value that names a.pdf, which Body still names.
  ASSERT_EQ(item_->CopyBackend(note, "Body2", 1), NOERROR);
  EXPECT_EQ(stored(note, "Body2"), stored(note, "Body"));
  EXPECT_TRUE(holds(note, "a.pdf"));

  // Without overwrite an existing item stays as it is.
  const Bytes before = stored(note, "Body2");
  // Body2 now equals Body, so a copy that wrongly overwrote it would not show. It gets the old.txt
  // value back first.
  ASSERT_EQ(HostItemDelete(note, "Body2", 5), NOERROR);
  ASSERT_EQ(HostItemAppend(note, 0, "Body2", 5, TYPE_COMPOSITE, old.data(), static_cast<uint32_t>(old.size())),
            NOERROR);
  // Leaving the existing item alone counts as success, not as an error.
  EXPECT_EQ(item_->CopyBackend(note, "Body2", 0), NOERROR);
  EXPECT_EQ(stored(note, "Body2"), Bytes(old.begin(), old.end()));
  // Guards the check above: if both values were equal, an overwritten item would pass as an
  // untouched one.
  EXPECT_NE(before, Bytes(old.begin(), old.end()));
  EXPECT_EQ(item_->CopyBackend(0, "Body2", 1), STS_BAD_ARGUMENT);
  EXPECT_EQ(item_->CopyBackend(note, "", 1), STS_BAD_ARGUMENT);
}

TEST_F(ItemCopyTest, CrossNoteCopyExtractsByteForByteAndAFailedWriteKeepsTheTarget) {
  std::string pdf = "%PDF-1.4 ";
  // Steps of 7 run through all 256 byte values, zero and line ends included, so a copy that
  // stopped at a zero or translated line ends would differ.
  for (int i = 0; i < 5000; ++i) pdf.push_back(static_cast<char>(i * 7));
  const uint32_t sourceId = noteWithAttachment(pdf);
  const uint32_t targetId = storeItem({textRecord("old target")});
  connect(sourceId);
  DHANDLE target = 0;
  ASSERT_EQ(HostNoteOpen(db, targetId, 0, &target), NOERROR);
  const Bytes oldValue = stored(target, "Body");

  // Every item append fails: the target keeps its old value.
  host::failNth(host::Fault::ItemAppend, 1, host::FaultRepeat::AndAfter);
  EXPECT_NE(item_->CopyBackend(target, "Body", 1), NOERROR);
  host::clearFaults();
  EXPECT_EQ(stored(target, "Body"), oldValue);

  ASSERT_EQ(item_->CopyBackend(target, "Body", 1), NOERROR);
  // The target is compared while still open and is closed without an update; the copy is checked
  // in the open note only.
  EXPECT_EQ(stored(target, "Body"), stored(item_->Handle, "Body"));
  uint8_t* bytes = nullptr;
  uint32_t length = 0;
  ASSERT_EQ(ReadAttachmentToBuffer(target, "a.pdf", &bytes, &length), NOERROR);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), length), pdf);
  // ReadAttachmentToBuffer hands over a buffer the caller must release with free.
  std::free(bytes);
  HostNoteClose(target);
}

// Removing a range detaches what only that range named; an attachment that
// a record after the range also names stays.
TEST_F(ItemCopyTest, RemovingARangeKeepsAttachmentsStillReferenced) {
  // The table names a.pdf and B.pdf, the text after it A.PDF. The spellings differ from the
  // attached names on purpose: A.PDF must keep a.pdf, and B.pdf must detach b.pdf.
  const uint32_t id = storeItem({textRecord("before"), tableBegin(), tableCell(0, 0), fileHotspot("a.pdf"),
                                 textRecord("a"), hotspotEnd(), fileHotspot("B.pdf"), textRecord("b"), hotspotEnd(),
                                 tableEnd(), textRecord("after"), fileHotspot("A.PDF"), textRecord("again"),
                                 hotspotEnd()});
  {
    DHANDLE note = 0;
    ASSERT_EQ(HostNoteOpen(db, id, 0, &note), NOERROR);
    attach(note, "a.pdf", "a");
    attach(note, "b.pdf", "b");
    // Its name begins with b.pdf, so matching by prefix would detach it too.
    attach(note, "b.pdf.bak", "kept: not named");
    ASSERT_EQ(HostNoteUpdate(note, 0), NOERROR);
    HostNoteClose(note);
  }
  connect(id);
  ASSERT_EQ(chunk("Table 1")->Remove(), NOERROR);
  const auto records = splitRecords(reloadBody(id));
  for (const Bytes& r : records) EXPECT_NE(r[0], 0xA3) << "the table was removed";
  DHANDLE note = 0;
  // Opened anew, so the checks see the attachments of the stored note and not those of the
  // connected item.
  ASSERT_EQ(HostNoteOpen(db, id, 0, &note), NOERROR);
  EXPECT_TRUE(holds(note, "a.pdf"));
  EXPECT_FALSE(holds(note, "b.pdf"));
  EXPECT_TRUE(holds(note, "b.pdf.bak"));
  HostNoteClose(note);
}

// A hotspot of another type names no attachment; a first value of 120 bytes
// or less is replaced without any detaching.
TEST_F(ItemCopyTest, DetachItemAttachmentsTakesOnlyWhatNothingElseNames) {
  const uint32_t id = noteWithAttachment("a");
  connect(id);
  DHANDLE note = item_->Handle;
  Bytes link = fileHotspot("c.txt");
  // Only the type word changes from 4 to 1; the record still carries the text c.txt, which must
  // not count as a reference.
  put16(link, 4, 1);
  const Bytes other = storedBytes({textRecord(std::string(130, 'q')), link, hotspotEnd(), fileHotspot("d.txt"),
                                   hotspotEnd()});
  ASSERT_EQ(HostItemAppend(note, 0, "Other", 5, TYPE_COMPOSITE, other.data(), static_cast<uint32_t>(other.size())),
            NOERROR);
  attach(note, "c.txt", "c");
  attach(note, "d.txt", "d");
  // A second item object over the note item_ has open, given just the handle and a name. The name
  // comes from strdup because it is released with free below.
  QuelmRTItem view(session_.get());
  view.Handle = note;
  view.itemName = strdup("Other");
  ASSERT_EQ(DetachItemAttachments(&view), NOERROR);
  EXPECT_TRUE(holds(note, "c.txt"));
  // The item Other is still in the note here, so its own reference does not keep d.txt.
  EXPECT_FALSE(holds(note, "d.txt"));
  EXPECT_TRUE(holds(note, "a.pdf"));
  // Only Body names a.pdf.
  ASSERT_EQ(DetachItemAttachments(item_), NOERROR);
  EXPECT_FALSE(holds(note, "a.pdf"));

  const Bytes shortValue = storedBytes({fileHotspot("e.txt"), hotspotEnd()});
  // The 2 bytes are the type word, which counts towards the limit of 120.
  ASSERT_LE(shortValue.size() + 2, 120u);
  ASSERT_EQ(HostItemAppend(note, 0, "Short", 5, TYPE_COMPOSITE, shortValue.data(),
                           static_cast<uint32_t>(shortValue.size())),
            NOERROR);
  attach(note, "e.txt", "e");
  std::free(view.itemName);
  view.itemName = strdup("Short");
  ASSERT_EQ(DetachItemAttachments(&view), NOERROR);
  // Nothing else names e.txt, so only the short value explains why it stays.
  EXPECT_TRUE(holds(note, "e.txt"));
  // The handle belongs to item_, so view gives it up before it is destroyed.
  view.Handle = 0;
}

}  // namespace
}  // namespace altertest
