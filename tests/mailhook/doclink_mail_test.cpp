// An outgoing message with document links through the add-in: its links are
// rendered as the settings say before the MIME writer runs, and Python's
// email package reads the result without defects (python3 must be installed).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <string>

#include "core/notes_db.h"
#include "core/session.h"
#include "export/mime_types.h"
#include "host/host_api.h"
#include "host/host_env.h"
#include "mail_fixture.h"
#include "mailhook/addin.h"
#include "support/host_fixture.h"
#include "support/records.h"
#include "support/validators.h"

namespace {
// Prints a key and a value per line. Entities are decoded and runs of white space become single
// blanks, so a line break inside a phrase does not hide it from the search.
const char* kJudgeScript = R"PY(
import email, email.policy, html, sys
m = email.message_from_binary_file(open(sys.argv[1], "rb"), policy=email.policy.default)
print("DEFECTS", sum(len(p.defects) for p in m.walk()))
for p in m.walk():
    if p.get_content_type() == "text/html":
        text = " ".join(html.unescape(p.get_content()).split())
        print("REF", int("[Link1]" in text))
        print("DESC", int("Doc-Link (Отчёт €) notes://Mail1/2222222211111111/" in text))
        print("NOTICE", int("[NDL links attached at bottom]" in text))
)PY";

// The buffer is filled with zeros first, so the bytes left after each string serve as its
// terminator. The 44 is the 4-byte header plus the 40 bytes of doclink_info.
testsupport::Bytes linkExport(const std::string& comment, const std::string& hint) {
  doclink_info d{};
  d.replicaId.Innards[0] = 0x11111111;
  d.replicaId.Innards[1] = 0x22222222;
  d.viewId.file.Innards[0] = 1;
  d.noteId.file.Innards[0] = 2;
  const uint16_t length = static_cast<uint16_t>(44 + comment.size() + 1 + hint.size() + 1);
  testsupport::Bytes r(length, 0);
  r[0] = 0x92;
  r[1] = 0xFF;
  r[2] = static_cast<uint8_t>(length);
  r[3] = static_cast<uint8_t>(length >> 8);
  std::memcpy(r.data() + 4, &d, sizeof d);
  std::memcpy(r.data() + 44, comment.data(), comment.size());
  std::memcpy(r.data() + 44 + comment.size() + 1, hint.data(), hint.size());
  return r;
}

class DocLinkMailTest : public mailtest::MailHookTest {
 protected:
  uint32_t memoWithLink() {
    DHANDLE note = 0;
    EXPECT_EQ(HostNoteCreate(mailbox, &note), NOERROR);
    HostItemSetText(note, "Form", "Memo", 4);
    HostItemSetText(note, "Subject", "Links", 5);
    HostItemTextListAppend(note, "EnterSendTo", 1, "jane@example.com", 16);
    using namespace testsupport;
    Bytes value = itemValue({pabDefinition(1), pabReference(1), textRecord("Hello "),
                             linkExport(HostTextFromUtf8("Отчёт €"), "CN=Mail1/O=Acme")});
    // The value starts with the 2-byte type, which HostItemAppend takes as an argument of its own,
    // so pointer and size both skip it.
    EXPECT_EQ(HostItemAppend(note, 0, "Body", 4, 1, value.data() + 2, static_cast<uint32_t>(value.size() - 2)),
              NOERROR);
    // The note is saved before its id is read, because the test then reaches it through that id
    // alone.
    EXPECT_EQ(HostNoteUpdate(note, 0), NOERROR);
    uint32_t id = 0;
    HostNoteGetInfo(note, NOTE_INFO_ID, &id);
    HostNoteClose(note);
    return id;
  }
};

// Type 3 asks for the description (1) and the link file (2) together, and the prepend setting adds
// the notice. The script's DESC, REF and NOTICE lines check one each.
TEST_F(DocLinkMailTest, DepositRendersLinksThenMime) {
  writeIni("iCorvaneDocLinkType=3\niCorvanePrependDocLink=1\n");
  host::setUserName("CN=Hub/O=Acme");
  start("/opt/domino/nserver");
  const uint32_t id = memoWithLink();
  ASSERT_EQ(deposit(id), NOERROR);
  DHANDLE note = 0;
  ASSERT_EQ(HostNoteOpen(mailbox, id, 0, &note), NOERROR);
  // Type 25 marks a MIME body, so the rendering has already run and the links can be judged by its
  // text.
  EXPECT_EQ(GetItemType(note, "Body"), 25);
  char name[64] = {};
  ASSERT_TRUE(HostAttachmentGetInfo(note, 0, name, sizeof name));
  EXPECT_STREQ(name, "Link1.ndl");
  EXPECT_FALSE(HostAttachmentGetInfo(note, 1, name, sizeof name));

  const std::string path = dataDir() + "/links.eml";
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(WriteMIMEItemsToFile(AddInState().HookSession.load(), note, "Body", f), NOERROR);
  std::fclose(f);
  HostNoteClose(note);
  std::map<std::string, std::string> out;
  std::istringstream lines(testsupport::RunPythonScript(kJudgeScript, path));
  for (std::string line; std::getline(lines, line);) {
    // Splits at the first blank only, so a value may itself contain blanks.
    const size_t cut = line.find(' ');
    out[line.substr(0, cut)] = cut == std::string::npos ? "" : line.substr(cut + 1);
  }
  // A key the script did not print reads as an empty string here, so a message without an HTML
  // part fails these checks instead of passing unnoticed.
  EXPECT_EQ(out["DEFECTS"], "0");
  EXPECT_EQ(out["REF"], "1");
  EXPECT_EQ(out["DESC"], "1");
  EXPECT_EQ(out["NOTICE"], "1");
}
}  // namespace
