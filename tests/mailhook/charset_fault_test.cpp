// The mail roads while a character set cannot be loaded: every load of the
// outbound and the inbound road fails in turn. A run ends as the run
// without faults ends, or fails with a status and changes nothing; never a
// message whose characters were written as others.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/attachments.h"
#include "core/mime_part_layout.h"
#include "core/notes_db.h"
#include "core/rt_item.h"
#include "core/session.h"
#include "host/host_api.h"
#include "host/host_env.h"
#include "mail_fixture.h"
#include "mailhook/addin.h"
#include "support/append_faults.h"
#include "support/host_fixture.h"
#include "support/item_text.h"
#include "support/mime_fixtures.h"
#include "support/records.h"
#include "support/store_fixture.h"

namespace {
using testsupport::ItemDump;
using testsupport::ItemsNamed;

constexpr const char* kNotConverted = "Message not converted to MIME; it goes on as rich text";
constexpr uint16_t kComposite = 1;
constexpr uint16_t kMime = 25;
// More loads than either road makes: the last runs load without a fault.
constexpr uint32_t kLoads = 40;

struct Items : testsupport::StoreFixture {
  using StoreFixture::dump;
  using StoreFixture::values;
};

class CharsetFaultTest : public mailtest::MailHookTest {
 protected:
  void SetUp() override {
    MailHookTest::SetUp();
    host::setUserName("CN=Hub/O=Acme");
    host::setClock(123456789000LL);
  }
  void TearDown() override {
    host::clearFaults();
    host::useSystemClock();
    MailHookTest::TearDown();
  }
};

// A memo whose text needs every translator of the outbound road goes to
// mail.box while the n-th load fails: it is the clean run's MIME message,
// or it stays rich text as it was and the log says so.
TEST_F(CharsetFaultTest, OutboundAtEveryFailedLoad) {
  start("/opt/domino/nserver");
  mailtest::Memo memo;
  memo.subject = "Отчёт € 予算";
  memo.text = testsupport::HostTextFromUtf8("Привет, café € 12 — 予算 報告 😀 ™");
  auto stampless = [](const std::vector<ItemDump>& items) { return ItemsNamed(items, {"iCorvaneStamp"}, false); };
  // One stored memo, opened afresh for each run (a run never saves it).
  const uint32_t id = saveMemo(memo);
  auto run = [&](uint32_t n, std::vector<ItemDump>* before, bool* converted) {
    DHANDLE note = 0;
    EXPECT_EQ(HostNoteOpen(mailbox, id, 0, &note), NOERROR);
    *before = stampless(Items::dump(note));
    const size_t logged = testsupport::logLinesContaining(kNotConverted).size();
    if (n) host::failNth(host::Fault::CharsetLoad, n);
    uintptr_t args[2] = {note, 0};
    host::emRaise(EM_NSFNOTEUPDATEMAILBOX, EM_BEFORE, NOERROR, args);
    host::clearFaults();
    const std::vector<ItemDump> after = stampless(Items::dump(note));
    *converted = GetItemType(note, "Body") == kMime;
    EXPECT_EQ(testsupport::logLinesContaining(kNotConverted).size() - logged, *converted ? 0u : 1u);
    HostNoteClose(note);
    return after;
  };
  std::vector<ItemDump> before;
  bool converted = false;
  const std::vector<ItemDump> clean = run(0, &before, &converted);
  ASSERT_TRUE(converted);
  size_t failed = 0;
  for (uint32_t n = 1; n <= kLoads; ++n) {
    SCOPED_TRACE("load " + std::to_string(n) + " fails");
    const std::vector<ItemDump> after = run(n, &before, &converted);
    if (converted) {
      EXPECT_EQ(after, clean);
    } else {
      ++failed;
      EXPECT_EQ(after, before);
    }
  }
  EXPECT_GE(failed, 1u) << "the road loads a translator";
}

// What a client's open made of a received message: the Body's type and
// values, and the attachments by name.
struct Opened {
  uint16_t bodyType = 0;
  std::vector<std::string> body;
  std::map<std::string, std::string> files;
  std::vector<ItemDump> items;
  bool operator==(const Opened&) const = default;
};

// Received messages whose parts need translators (a page in windows-1251,
// a page in UTF-8 with a file named in ISO-8859-1 RFC 2047 words and in an
// RFC 2231 KOI8-R parameter) are opened by a client while the n-th load
// fails: each opens as the clean run opens it, or stays MIME byte for byte.
TEST_F(CharsetFaultTest, InboundAtEveryFailedLoad) {
  start("/opt/notes/nlnotes");
  using testsupport::MimeFixture;
  const std::string mixed = "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n";
  MimeFixture cyrillic;
  cyrillic.parts = {{MIMEPART_HAS_HEADERS, MIMEPART_PROLOG, "", mixed, "\r\n"},
                    {MIMEPART_HAS_HEADERS | MIMEPART_HAS_BOUNDARY, MIMEPART_BODY, "--b1\r\n",
                     "Content-Type: text/html; charset=windows-1251\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n",
                     "<p>=CF=F0=E8=E2=E5=F2 <a href=3D\"https://example.com/\">=F1=F1=FB=EB=EA=E0</a></p>\r\n"},
                    {MIMEPART_HAS_BOUNDARY, MIMEPART_EPILOG, "--b1--\r\n", "", ""}};
  MimeFixture named;
  named.parts = {{MIMEPART_HAS_HEADERS, MIMEPART_PROLOG, "", mixed, "\r\n"},
                 {MIMEPART_HAS_HEADERS | MIMEPART_HAS_BOUNDARY, MIMEPART_BODY, "--b1\r\n",
                  "Content-Type: text/html; charset=utf-8\r\n\r\n", "<p>Отчёт € 予算 😀</p>\r\n"},
                 {MIMEPART_HAS_HEADERS | MIMEPART_HAS_BOUNDARY, MIMEPART_BODY, "--b1\r\n",
                  "Content-Type: text/plain\r\nContent-Disposition: attachment; "
                  "filename=\"=?iso-8859-1?Q?caf=E9_=80.txt?=\"\r\n\r\n",
                  "first\r\n"},
                 {MIMEPART_HAS_HEADERS | MIMEPART_HAS_BOUNDARY, MIMEPART_BODY, "--b1\r\n",
                  "Content-Type: text/plain\r\nContent-Disposition: attachment; "
                  "filename*=koi8-r''%F0%D2%C9%D7%C5%D4.txt\r\n\r\n",
                  "second\r\n"},
                 {MIMEPART_HAS_BOUNDARY, MIMEPART_EPILOG, "--b1--\r\n", "", ""}};
  for (const auto& [name, parts] : {std::pair{"windows-1251 page", &cyrillic}, std::pair{"named files", &named}}) {
    SCOPED_TRACE(name);
    // A plain pointer: a lambda may not take a structured binding.
    const auto* message = parts;
    auto run = [&](uint32_t n, std::vector<ItemDump>* before) {
      const uint32_t id = receive(*message);
      DHANDLE stored = 0;
      EXPECT_EQ(HostNoteOpen(mailbox, id, 0, &stored), NOERROR);
      *before = Items::dump(stored);
      HostNoteClose(stored);
      if (n) host::failNth(host::Fault::CharsetLoad, n);
      DHANDLE note = 0;
      EXPECT_EQ(host::openNoteEvent(mailbox, id, 0, &note), NOERROR);
      host::clearFaults();
      Opened opened;
      opened.bodyType = GetItemType(note, "Body");
      if (opened.bodyType == kMime) {
        opened.items = Items::dump(note);
      } else {
        opened.body = Items::values(note, "Body");
        for (const std::string& file : AttachmentNames(note)) {
          uint8_t* data = nullptr;
          uint32_t length = 0;
          EXPECT_EQ(ReadAttachmentToBuffer(note, file.c_str(), &data, &length), NOERROR);
          opened.files[file].assign(reinterpret_cast<char*>(data), length);
          std::free(data);
        }
      }
      HostNoteClose(note);
      return opened;
    };
    std::vector<ItemDump> before;
    const Opened clean = run(0, &before);
    ASSERT_EQ(clean.bodyType, kComposite);
    size_t failed = 0;
    for (uint32_t n = 1; n <= kLoads; ++n) {
      SCOPED_TRACE("load " + std::to_string(n) + " fails");
      const Opened opened = run(n, &before);
      if (opened.bodyType == kMime) {
        ++failed;
        EXPECT_EQ(opened.items, before);
      } else {
        EXPECT_TRUE(opened == clean);
      }
    }
    EXPECT_GE(failed, 1u) << "the road loads a translator";
  }
}

}  // namespace
