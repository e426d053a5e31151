// The main job's store of a received message stands in for the router: the
// fields a router writes come from the message's header block, and a file
// of text alone is kept as a message whose body it is.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/notes_db.h"
#include "host/host_api.h"
#include "host/host_time.h"
#include "host/utf8_text.h"
#include "mail_fixture.h"
#include "tools/demo_inputs.h"

namespace {

class ReceivedStoreTest : public mailtest::MailHookTest {
 protected:
  std::vector<std::string> list(DHANDLE note, const char* name) {
    std::vector<std::string> out;
    char entry[512];
    for (uint16_t i = 0;; ++i) {
      const uint16_t length = HostItemTextListEntry(note, name, i, entry, sizeof entry);
      if (length == 0) break;
      out.emplace_back(entry, length);
    }
    return out;
  }
  std::string text(DHANDLE note, const char* name) {
    char value[512];
    return std::string(value, HostItemGetText(note, name, value, sizeof value));
  }
};

TEST_F(ReceivedStoreTest, RouterFieldsComeFromTheHeaderBlock) {
  const std::string message =
      "From: =?utf-8?b?0JjQstCw0L0=?= <ivan@example.ru>\r\n"
      "To: Bob Smith <bob@example.org>, \"Doe, Jane\" <jane@example.com>\r\n"
      "Cc: Carol <carol@example.net>\r\n"
      "Subject: =?utf-8?b?0KHRh9GR0YI=?=\r\n"
      "Date: Fri, 11 Dec 2026 14:40:00 +0100\r\n"
      "Message-ID: <reply.42@example.com>\r\n"
      "MIME-Version: 1.0\r\n"
      "Content-Type: text/plain; charset=utf-8\r\n\r\n"
      "Счёт на €1 200 – 日本語\r\n";
  uint32_t id = 0;
  ASSERT_EQ(StoreReceivedMessage("mail.box", message, &id), NOERROR);
  DHANDLE note = 0;
  ASSERT_EQ(HostNoteOpen(mailbox, id, 0, &note), NOERROR);
  EXPECT_EQ(list(note, "SendTo"),
            (std::vector<std::string>{"Bob Smith <bob@example.org>", "\"Doe, Jane\" <jane@example.com>"}));
  EXPECT_EQ(list(note, "CopyTo"), std::vector<std::string>{"Carol <carol@example.net>"});
  EXPECT_EQ(text(note, "$MessageID"), "<reply.42@example.com>");
  tagTIMEDATE posted{};
  ASSERT_TRUE(HostItemGetTime(note, "PostedDate", &posted));
  // 13:40 UTC on 11 December 2026.
  EXPECT_EQ(host::centisecondsOf(posted), int64_t{1796996400} * 100);
  tagTIMEDATE delivered{};
  EXPECT_TRUE(HostItemGetTime(note, "DeliveredDate", &delivered));
  EXPECT_EQ(GetItemType(note, "Body"), TYPE_MIME_PART);
  HostNoteClose(note);
}

// A file of text alone has no headers: all of it is the body of one part.
TEST_F(ReceivedStoreTest, AFileWithoutHeadersIsAllBody) {
  uint32_t id = 0;
  ASSERT_EQ(StoreReceivedMessage("mail.box", "Привет: без заголовков € 東京\r\nline two\r\n", &id), NOERROR);
  DHANDLE note = 0;
  ASSERT_EQ(HostNoteOpen(mailbox, id, 0, &note), NOERROR);
  BLOCKID item{}, value{};
  uint16_t type = 0;
  uint32_t valueLength = 0;
  ASSERT_EQ(NSFItemInfo(note, "Body", 4, &item, &type, &value, &valueLength), NOERROR);
  const std::string stored(static_cast<const char*>(HostMemLock(value.handle)) + value.offset, valueLength);
  HostMemUnlock(value.handle);
  EXPECT_NE(stored.find("\r\nПривет: без заголовков € 東京\r\nline two\r\n"), std::string::npos);
  HostNoteClose(note);
}

}  // namespace
