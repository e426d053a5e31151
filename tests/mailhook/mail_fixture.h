// A fresh host with a mail.box database, the add-in started in this process
// as the named program, and memos to deposit or send.
#pragma once
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "host/host_types.h"
#include "mailhook/conversion_steps.h"
#include "support/host_fixture.h"
#include "support/mime_fixtures.h"

namespace mailtest {

struct Memo {
  std::string form = "Memo";
  std::string subject = "Quarterly figures";
  std::vector<std::string> sendTo = {"jane@example.com"};
  std::vector<std::string> copyTo;
  bool richBody = true;
  std::string gif;  // picture bytes the rich body shows after its text, when given
  bool mimeBody = false;
  bool stamped = false;
  uint16_t noteClass = 1;
  std::string text = "Hello from the memo";  // the rich body's text, host text
};

// Records what the fake MIME writer was asked and how many ran at once.
struct FakeWriter {
  std::atomic<int> calls{0};
  std::atomic<int> active{0};
  std::atomic<int> maxActive{0};
  int sleepMs = 0;
  STATUS answer = 0;  // a non-zero answer leaves the note alone
  std::mutex lock;
  std::string lastOptions;
};
extern FakeWriter fake;
// Installs the fake MIME writer (it replaces Body by a MIME part item).
void installFakeWriter();

class MailHookTest : public testsupport::HostFixture {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Starts the add-in as this program (its path chooses the process kind).
  void start(const std::string& exePath);
  uint32_t saveMemo(const Memo& memo);
  STATUS deposit(uint32_t noteId);
  // Sends the note (a copy goes to mail.box); what the sent copy holds comes back.
  STATUS send(uint32_t noteId, uint16_t* sentBodyType = nullptr, bool* sentStamped = nullptr,
              uint32_t* modified = nullptr);
  // A received memo of the mail box (or of db) holding the message's part
  // items as its Body, as a router stores incoming mail; returns its id.
  uint32_t receive(const testsupport::MimeFixture& message, DHANDLE db = 0);
  // Data type of the note's first Body item; 0 when none.
  uint16_t bodyType(uint32_t noteId);
  bool hasStamp(uint32_t noteId);

  DHANDLE mailbox = 0;
};

}  // namespace mailtest
