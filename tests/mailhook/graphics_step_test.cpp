// The graphics step of the outbound road: pictures of the message held in
// attachments ("Storage Link Attachment") are brought inline before the
// message is rendered, and the attachments that held them go.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/attachments.h"
#include "core/picture_fixture.h"
#include "core/signatures.h"
#include "host/host_api.h"
#include "mail_fixture.h"
#include "support/records.h"

namespace {
using mailtest::fake;
using namespace testsupport;

class GraphicsStepTest : public mailtest::MailHookTest {
 protected:
  // The picture's records as the message held them before it was stored.
  static std::vector<Bytes> picture() {
    Bytes header = imageHeader();
    put16(header, 6, 1);
    put16(header, 8, 4);
    put16(header, 10, 3);
    const std::string gif = "GIF89a\x04\x00\x03\x00 picture bytes";
    Bytes segment = imageSegment(static_cast<uint16_t>(gif.size()));
    put16(segment, 6, static_cast<uint16_t>(gif.size()));
    std::copy(gif.begin(), gif.end(), segment.begin() + 10);
    return {graphicRecord(), header, segment};
  }

  // The stored object: one segment of the records, each padded to even.
  static Bytes storedObject(const std::vector<Bytes>& records) {
    Bytes body;
    for (const Bytes& r : records) {
      body.insert(body.end(), r.begin(), r.end());
      if (r.size() & 1) body.push_back(0);
    }
    Bytes object(6, 0);
    put16(object, 0, 1);
    put16(object, 2, static_cast<uint16_t>(2 + body.size()));
    put16(object, 4, 1);
    object.insert(object.end(), body.begin(), body.end());
    return object;
  }

  static Bytes storageLink(const std::string& name) {
    Bytes link = wordRecord(SIG_CD_STORAGELINK, static_cast<uint16_t>(24 + name.size() + (name.size() & 1)));
    put16(link, 2, static_cast<uint16_t>(24 + name.size()));
    put16(link, 4, 1);
    put16(link, 6, 1);
    put16(link, 10, static_cast<uint16_t>(name.size()));
    std::copy(name.begin(), name.end(), link.begin() + 24);
    return link;
  }

  // A memo whose Body shows the picture through a storage link.
  uint32_t memoWithStoredPicture() {
    const uint32_t id = saveMemo(mailtest::Memo{});
    DHANDLE note = 0;
    EXPECT_EQ(HostNoteOpen(mailbox, id, 0, &note), NOERROR);
    HostItemDelete(note, "Body", 4);
    Bytes bitmap = longRecord(0x95, 38);
    put16(bitmap, 22, 4);
    put16(bitmap, 24, 3);
    const Bytes value = itemValue({pabDefinition(1), pabReference(1), textRecord("See the chart:"), graphicRecord(),
                                   storageLink("Graphic"), bitmap, textRecord("Regards")});
    EXPECT_EQ(HostItemAppend(note, 0, "Body", 4, 1, value.data() + 2, static_cast<uint32_t>(value.size() - 2)),
              NOERROR);
    const Bytes object = storedObject(picture());
    EXPECT_EQ(AttachBufferAsFile(mailbox, note, "Graphic", object.data(), static_cast<uint32_t>(object.size())),
              NOERROR);
    EXPECT_EQ(HostNoteUpdate(note, 0), NOERROR);
    HostNoteClose(note);
    return id;
  }

  // The records of the stored Body and the note's attachment names.
  void readBack(uint32_t id, std::vector<Bytes>* records, std::vector<std::string>* names) {
    DHANDLE note = 0;
    ASSERT_EQ(HostNoteOpen(mailbox, id, 0, &note), NOERROR);
    BLOCKID item, value;
    uint16_t type = 0;
    uint32_t length = 0;
    if (NSFItemInfo(note, "Body", 4, &item, &type, &value, &length) == NOERROR && type == 1) {
      const auto* base = static_cast<const uint8_t*>(HostMemLock(value.handle)) + value.offset;
      for (size_t at = 2; at + 2 <= length;) {
        const uint16_t first = get16(base + at);
        const uint32_t size = (first >> 8) == 0xFF ? get16(base + at + 2)
                              : (first >> 8) == 0  ? get16(base + at + 2) | (get16(base + at + 4) << 16)
                                                   : first >> 8;
        if (size == 0 || at + size > length) break;
        records->emplace_back(base + at, base + at + size);
        at += size + (size & 1);
      }
      HostMemUnlock(value.handle);
    }
    char name[256];
    for (uint16_t i = 0; HostAttachmentGetInfo(note, i, name, sizeof name); ++i) names->push_back(name);
    HostNoteClose(note);
  }
};

// The writer refuses, so the message goes on as rich text: its Body holds
// the picture inline again, and the attachment that held it is gone.
TEST_F(GraphicsStepTest, StoredPicturesOfAnOutgoingMessageAreInlined) {
  start("/opt/domino/nserver");
  const uint32_t id = memoWithStoredPicture();
  mailtest::installFakeWriter();
  fake.answer = 0x1234;
  EXPECT_EQ(deposit(id), NOERROR);
  EXPECT_EQ(fake.calls, 1);
  std::vector<Bytes> records;
  std::vector<std::string> names;
  readBack(id, &records, &names);
  EXPECT_TRUE(names.empty());
  const std::vector<Bytes> expected = picture();
  auto at = std::search(records.begin(), records.end(), expected.begin(), expected.end());
  EXPECT_NE(at, records.end()) << "the picture's records stand inline in the Body";
  for (const Bytes& r : records) {
    EXPECT_NE(get16(r.data()), SIG_CD_STORAGELINK);
    EXPECT_NE(r[0], 0x95) << "the bitmap header of the link goes with it";
  }
}

// With the writer converting, the message becomes MIME and the attachment
// that held the picture does not travel with it.
TEST_F(GraphicsStepTest, ConvertedMessageCarriesNoStorageAttachment) {
  start("/opt/domino/nserver");
  const uint32_t id = memoWithStoredPicture();
  mailtest::installFakeWriter();
  EXPECT_EQ(deposit(id), NOERROR);
  EXPECT_EQ(bodyType(id), 25);
  std::vector<Bytes> records;
  std::vector<std::string> names;
  readBack(id, &records, &names);
  EXPECT_TRUE(names.empty());
}

// Bitmap pictures of the message become GIF image records.
TEST_F(GraphicsStepTest, BitmapPicturesBecomeGifRecords) {
  start("/opt/domino/nserver");
  const uint32_t id = saveMemo(mailtest::Memo{});
  DHANDLE note = 0;
  ASSERT_EQ(HostNoteOpen(mailbox, id, 0, &note), NOERROR);
  HostItemDelete(note, "Body", 4);
  std::vector<Bytes> body = {pabDefinition(1), pabReference(1), textRecord("Chart:"), graphicRecord()};
  for (const Bytes& r : picturetest::bitmapRecords(picturetest::BitmapSpec{})) body.push_back(r);
  body.push_back(textRecord("end"));
  const Bytes value = itemValue(body);
  ASSERT_EQ(HostItemAppend(note, 0, "Body", 4, 1, value.data() + 2, static_cast<uint32_t>(value.size() - 2)),
            NOERROR);
  ASSERT_EQ(HostNoteUpdate(note, 0), NOERROR);
  HostNoteClose(note);
  mailtest::installFakeWriter();
  fake.answer = 0x1234;
  EXPECT_EQ(deposit(id), NOERROR);
  std::vector<Bytes> records;
  std::vector<std::string> names;
  readBack(id, &records, &names);
  int headers = 0;
  for (const Bytes& r : records) {
    EXPECT_NE(r[0], 0x95);
    EXPECT_NE(r[0], 0x96);
    if (r[0] == 0x7D) {
      ++headers;
      EXPECT_EQ(get16(r.data() + 6), 1) << "a GIF";
    }
  }
  EXPECT_EQ(headers, 1);
}

}  // namespace
