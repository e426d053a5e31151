// One table of characters through every road a user's text takes: chunk
// text methods, option values, mail headers, attachment names, the plain
// text, HTML, XHTML and MIME renderings, the HTML import and the inbound
// MIME road. Among them characters whose 16-bit code holds a 0x00 or 0xFF
// byte, which byte walks of host text must never take for a line break, a
// blank or a text's end. MIME is judged by Python's email package (python3
// must be installed).
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/option_strings.h"
#include "core/rt_item.h"
#include "core/session.h"
#include "core/tracked_alloc.h"
#include "core/rt_chunk.h"
#include "export/mime_types.h"
#include "host/host_api.h"
#include "host/host_env.h"
#include "mail_fixture.h"
#include "support/validators.h"

namespace {
using testsupport::HostTextFromUtf8;

constexpr const char* kClient = "/opt/notes/nlnotes";

std::string hexOf(const std::string& s) {
  std::string out;
  char b[3];
  for (unsigned char c : s) {
    std::snprintf(b, sizeof b, "%02x", c);
    out += b;
  }
  return out;
}

// Host text back in UTF-8.
std::string utf8Of(const std::string& hostText) {
  HostCharset* d = nullptr;
  if (HostCharsetLoad(CHARSET_UTF8, &d) != NOERROR) return "";
  std::string out(hostText.size() * 2 + 8, '\0');
  out.resize(HostCharsetTranslate(XLATE_HOST_TO_SET, d, hostText.data(), static_cast<uint16_t>(hostText.size()),
                                  out.data(), static_cast<uint16_t>(out.size())));
  HostCharsetFree(d);
  return out;
}

// Reads a message file: for each road of it a line "ROAD <hex of its text>",
// the texts of HTML parts as a browser shows them.
const char* kMessageScript = R"PY(
import email, email.policy, sys
from html.parser import HTMLParser
class Text(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.out, self.skip = [], 0
    def handle_starttag(self, tag, attrs):
        self.skip += tag in ("style", "script", "title")
    def handle_endtag(self, tag):
        self.skip -= tag in ("style", "script", "title")
    def handle_data(self, data):
        if not self.skip:
            self.out.append(data)
def show(road, text):
    print(road, text.encode("utf-8").hex() or "-")
m = email.message_from_binary_file(open(sys.argv[1], "rb"), policy=email.policy.default)
print("DEFECTS", sum(len(p.defects) + sum(len(getattr(v, "defects", ())) for k, v in p.items()) for p in m.walk()))
show("SUBJECT", str(m["Subject"]))
show("TO", str(m["To"]))
for p in m.walk():
    if p.get_content_type() == "text/plain":
        show("PLAIN", p.get_content())
    elif p.get_content_type() == "text/html":
        t = Text()
        t.feed(p.get_content())
        show("HTML", "".join(t.out))
    if p.get_filename():
        show("FILE", p.get_filename())
)PY";

class CharacterRoadsTest : public mailtest::MailHookTest {
 protected:
  void SetUp() override {
    MailHookTest::SetUp();
    session_.InitializeSettings();
  }
  // A new item on the note.
  QuelmRTItem* item(DHANDLE note, const char* name, int create) {
    items_.push_back(std::make_unique<QuelmRTItem>(&session_));
    QuelmRTItem* it = items_.back().get();
    const STATUS s = create ? it->CreateBackend(note, name, 1) : it->ConnectBackend(note, name, 0);
    EXPECT_EQ(s, NOERROR) << name;
    return it;
  }
  // Every text run of the item joined, in UTF-8, read from the note afresh.
  std::string storedText(DHANDLE note, const char* name) {
    QuelmRTChunk* c = item(note, name, 0)->DefineChunk("Everything");
    if (!c) return "(no chunk)";
    std::vector<char> buffer(4096, '\0');
    c->GetText(nullptr, buffer.data(), static_cast<uint32_t>(buffer.size()), 1, nullptr);
    return utf8Of(buffer.data());
  }
  // What Python's email package reads of the message, by road.
  static void judgeMessage(const std::string& path, const std::string& prefix, std::map<std::string, std::string>* got) {
    std::istringstream lines(testsupport::RunPythonScript(kMessageScript, path));
    for (std::string road, hex; lines >> road >> hex;) {
      std::string bytes;
      for (size_t i = 0; hex != "-" && i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
      (*got)[prefix + road] = road == "DEFECTS" ? hex : bytes;
    }
  }
  std::string generated(QuelmRTChunk* c, const char* format) {
    // Plain text is host text unless translated into the named set.
    char* text = c->GenerateHTML(nullptr, format, "charset='utf-8' Translation='Yes'", 0, nullptr, nullptr);
    EXPECT_EQ(c->lastStatus, NOERROR) << format;
    if (!text) return "";
    std::string out(text, session_.TextLength);
    TrackedFree(&session_, text);
    return out;
  }

  LSXLsiSession session_;
  std::vector<std::unique_ptr<QuelmRTItem>> items_;
};

TEST_F(CharacterRoadsTest, EveryCharacterComesOutOfEveryRoad) {
  start(kClient);
  const struct {
    const char* name;
    std::string text;
  } characters[] = {
      {"U+4E00", "\u4E00"},   {"U+4EFF", "\u4EFF"},        {"U+5E00", "\u5E00"},         {"U+0100", "\u0100"},
      {"U+FEFF", "\uFEFF"},   {"U+FFFD", "\uFFFD"},        {"U+1F600", "\U0001F600"},    {"U+1F4A9", "\U0001F4A9"},
      {"Hebrew", "\u05D0"},   {"Arabic", "\u0628"},        {"combining", "e\u0301"},     {"euro", "\u20AC"},
  };
  for (const auto& ch : characters) {
    SCOPED_TRACE(ch.name);
    const std::string text = "a" + ch.text + "b";
    const std::string host = HostTextFromUtf8(text);
    std::map<std::string, std::string> got;  // road -> what came out, in UTF-8

    // Option values, quoted and unquoted, with an option after each.
    const std::string options = "Label=" + host + " Text='" + host + "' Last=z";
    char value[256];
    for (const char* name : {"Label=", "Text=", "Last="}) {
      value[0] = '\0';
      GetPropertyValue(options.c_str(), name, value, sizeof value);
      got[name] = utf8Of(value);
    }

    DHANDLE note = 0;
    ASSERT_EQ(HostNoteCreate(mailbox, &note), NOERROR);
    const uint16_t noteClass = 1;
    HostNoteSetInfo(note, NOTE_INFO_CLASS, &noteClass);
    HostItemSetText(note, "Form", "Memo", 4);
    HostItemSetText(note, "Subject", host.c_str(), static_cast<uint16_t>(host.size()));
    const std::string to = HostTextFromUtf8(text + " <jane@example.com>");
    HostItemTextListAppend(note, "SendTo", 1, to.c_str(), static_cast<uint16_t>(to.size()));

    // Chunk text: append, then read back from the stored item; set and get.
    QuelmRTItem* body = item(note, "Body", 1);
    QuelmRTChunk* everything = body->DefineChunk("Everything");
    ASSERT_NE(everything, nullptr);
    EXPECT_EQ(everything->AppendText(host.c_str(), static_cast<uint16_t>(host.size()), nullptr), NOERROR);
    const std::string file = dataDir() + "/attached.txt";
    std::ofstream(file, std::ios::binary) << "attached";
    const std::string attachment = HostTextFromUtf8(text + ".txt");
    EXPECT_EQ(everything->AppendFileAttachment(file.c_str(), attachment.c_str(), 0, nullptr), NOERROR);
    EXPECT_EQ(body->Save(), NOERROR);
    got["append"] = storedText(note, "Body");

    QuelmRTItem* scratch = item(note, "Scratch", 1);
    QuelmRTChunk* scratchChunk = scratch->DefineChunk("Everything");
    ASSERT_NE(scratchChunk, nullptr);
    scratchChunk->AppendText("x", 1, nullptr);
    EXPECT_EQ(scratchChunk->SetPropertyText("Text", host.c_str(), static_cast<uint16_t>(host.size())), 1);
    EXPECT_EQ(scratch->Save(), NOERROR);
    got["set"] = storedText(note, "Scratch");
    char property[256] = {};
    item(note, "Scratch", 0)->DefineChunk("Everything")->GetPropertyText("Text", property, sizeof property);
    got["get"] = utf8Of(property);

    // The renderings of the item.
    QuelmRTChunk* reread = item(note, "Body", 0)->DefineChunk("Everything");
    got["plain text"] = generated(reread, "Plain Text");
    got["HTML"] = testsupport::BrowserText(generated(reread, "HTML"), "utf-8");
    got["XHTML"] = testsupport::BrowserText(generated(reread, "XHTML"), "utf-8");

    // The HTML import.
    QuelmRTItem* imported = item(note, "Imported", 1);
    const std::string page = "<html><body><p>" + text + "</p></body></html>";
    EXPECT_EQ(imported->DefineChunk("Everything")->AppendHTML("INLINE", page.c_str(), ""), NOERROR);
    EXPECT_EQ(imported->Save(), NOERROR);
    got["HTML import"] = storedText(note, "Imported");

    // MIME, as a file and as part items in the note (with a plain-text
    // alternative), each judged by Python's email package.
    const std::string message = dataDir() + "/message.eml";
    item(note, "Body", 0)->ExportToMIME(message.c_str(), nullptr, nullptr, "HTML", "UseMailFields='Yes' charset='utf-8'",
                                       0, "", 0, nullptr);
    judgeMessage(message, "MIME ", &got);
    item(note, "Body", 0)->ConvertToMIME("Body", "Content-Type: text/html; charset=\"utf-8\"", nullptr, "HTML",
                                        "Overwrite='Yes' charset='utf-8' AltMimeField='Scratch'", 0,
                                        "charset='utf-8'", 0, nullptr);
    FILE* f = std::fopen(message.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(WriteMIMEItemsToFile(&session_, note, "Body", f), NOERROR);
    std::fclose(f);
    judgeMessage(message, "MIME items ", &got);

    // The inbound road: the message's part items, opened by a client.
    EXPECT_EQ(HostNoteUpdate(note, 0), NOERROR);
    uint32_t id = 0;
    HostNoteGetInfo(note, NOTE_INFO_ID, &id);
    HostNoteClose(note);
    DHANDLE opened = 0;
    ASSERT_EQ(host::openNoteEvent(mailbox, id, 0, &opened), NOERROR);
    got["inbound MIME"] = storedText(opened, "Body");
    items_.clear();
    HostNoteClose(opened);

    const std::map<std::string, std::string> expected = {
        {"Label=", text},
        {"Text=", text},
        {"Last=", "z"},
        {"append", text},
        {"set", text},
        {"get", text},
        {"plain text", text},
        {"HTML", text},
        {"XHTML", text},
        {"HTML import", text},
        {"MIME DEFECTS", "0"},
        {"MIME SUBJECT", text},
        {"MIME TO", text + " <jane@example.com>"},
        {"MIME HTML", text},
        {"MIME FILE", text + ".txt"},
        {"MIME items DEFECTS", "0"},
        {"MIME items PLAIN", text},
        {"MIME items HTML", text},
        {"MIME items FILE", text + ".txt"},
        {"inbound MIME", text},
    };
    for (const auto& [road, want] : expected) {
      const std::string& out = got[road];
      // Renderings frame the text with line ends and the attachment's name.
      const bool whole = road == "Label=" || road == "Text=" || road == "Last=" || road == "set" || road == "get" ||
                         road.find("DEFECTS") != std::string::npos || road.find("FILE") != std::string::npos ||
                         road == "MIME SUBJECT" || road == "MIME TO";
      EXPECT_TRUE(whole ? out == want : out.find(want) != std::string::npos)
          << road << ": " << hexOf(out) << " (" << out << ") for " << hexOf(want);
    }
  }
}

}  // namespace
