// Documents built by the chunk's append methods (attachments, pictures,
// tables) rendered whole by the real generator, in HTML and XHTML and as MIME
// messages, and judged as their readers judge them: the validators, Python's
// email package and the bytes of every picture part.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "alteration_bench.h"
#include "core/status.h"
#include "core/tracked_alloc.h"
#include "host/host_api.h"
#include "host/utf8_text.h"
#include "support/validators.h"
#include "tools/sample_memo.h"

namespace altertest {
namespace {

using namespace testsupport;

// Every part of a message: its defects, the HTML, and each Content-ID part's
// decoded bytes in a file beside the message; then each cid: reference of
// the HTML with the number of parts that carry it.
const char* kMessageScript = R"PY(
import email, email.policy, re, sys, collections
m = email.message_from_binary_file(open(sys.argv[1], "rb"), policy=email.policy.default)
defects = 0
html = ""
ids = collections.Counter()
n = 0
for p in m.walk():
    defects += len(p.defects)
    for name, value in p.items():
        defects += len(getattr(value, "defects", ()))
    if p.get_content_type() == "text/html":
        html += p.get_content()
    if p.get_content_type() == "text/plain":
        print("PLAIN", repr(p.get_content().lstrip()))
    cid = p.get("Content-ID")
    if cid:
        cid = str(cid)
        ids[cid] += 1
        n += 1
        path = "%s.%d" % (sys.argv[1], n)
        open(path, "wb").write(p.get_payload(decode=True))
        print("PART", cid, p.get_content_type(), path)
for ref in sorted(set(re.findall(r"cid:([^\"' )>]+)", html))):
    print("REF", ref, ids["<" + ref + ">"])
print("DEFECTS", defects)
open(sys.argv[1] + ".html", "w").write(html)
)PY";

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A message as its recipient reads it.
struct Message {
  std::string script;  // what the script printed
  std::string html;  // the HTML part's text, its line breaks taken out
  int defects = -1;
  std::map<std::string, int> refs;           // cid: reference -> parts carrying it
  std::map<std::string, std::string> parts;  // Content-ID (no brackets) -> decoded bytes
};

Message readMessage(const std::string& path) {
  Message m;
  m.script = RunPythonScript(kMessageScript, path);
  m.html = readFile(path + ".html");
  // Long lines are broken before a blank: the attributes read as written.
  m.html.erase(std::remove(m.html.begin(), m.html.end(), '\n'), m.html.end());
  std::istringstream lines(m.script);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string kind, id, type, file;
    words >> kind;
    if (kind == "DEFECTS") {
      words >> m.defects;
    } else if (kind == "REF") {
      int count = 0;
      words >> id >> count;
      m.refs[id] = count;
    } else if (kind == "PART") {
      words >> id >> type >> file;
      m.parts[id.substr(1, id.size() - 2)] = readFile(file);
    }
  }
  return m;
}

class RichDocumentExportTest : public AlterationTest {
 protected:
  void SetUp() override {
    AlterationTest::SetUp();
    session_->InitializeSettings();
  }

  std::string render(uint32_t id, const char* format, const char* options = "", uint16_t* status = nullptr) {
    connect(id);
    QuelmRTChunk* c = chunk("Everything");
    char* text = c->GenerateHTML(nullptr, format, options, 0, nullptr, nullptr);
    if (status)
      *status = c->lastStatus;
    else
      EXPECT_EQ(c->lastStatus, NOERROR) << format << " " << options;
    if (!text) return "";
    std::string out(text, session_->TextLength);
    TrackedFree(session_.get(), text);
    return out;
  }

  // Appends on a fresh connection and saves, as a caller makes them one by one.
  void append(uint32_t id, const std::function<uint16_t(QuelmRTChunk*)>& call) {
    connect(id);
    EXPECT_EQ(call(chunk("Everything")), NOERROR);
    reloadBody(id);
  }

  std::string diskFile(const std::string& name, const std::string& bytes) {
    const std::string path = (std::filesystem::path(dataDir()) / name).string();
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  // The item as a message in each MIME form: "note" (converted into the
  // note and written out again from its parts), "file" and "buffer".
  Message mime(uint32_t id, const std::string& form, const char* options = "", const char* htmlOptions = "") {
    connect(id);
    const std::string path = dataDir() + "/" + form + ".eml";
    if (form == "file") {
      item_->ExportToMIME(path.c_str(), nullptr, nullptr, "HTML", options, 0, htmlOptions, 0, nullptr);
      EXPECT_EQ(item_->lastStatus, NOERROR) << form;
    } else if (form == "buffer") {
      std::vector<char> buffer(1 << 20);
      uint32_t length = static_cast<uint32_t>(buffer.size());
      item_->GenerateMIMEForRTItem(0, nullptr, nullptr, "HTML", options, 0, htmlOptions, 0, buffer.data(), &length,
                                   nullptr, nullptr);
      EXPECT_EQ(item_->lastStatus, NOERROR) << form;
      std::ofstream(path, std::ios::binary) << std::string(buffer.data(), length);
    } else {
      const std::string all = std::string("Overwrite='Yes' ") + options;
      item_->ConvertToMIME("Body", nullptr, nullptr, "HTML", all.c_str(), 0, htmlOptions, 0, nullptr);
      EXPECT_EQ(item_->lastStatus, NOERROR) << form;
      const DHANDLE note = item_->Handle;
      auto reader = std::make_unique<QuelmRTItem>(session_.get());
      reader->ConnectBackendInternal(nullptr, "Body");
      reader->Handle = note;
      reader->state->borrowedHandles = 1;
      std::free(reader->itemName);
      reader->itemName = strdup("Body");
      reader->ExportToMIME(path.c_str(), nullptr, nullptr, "HTML", "UseMailFields='Yes'", 0, "", 0, nullptr);
      EXPECT_EQ(reader->lastStatus, NOERROR);
    }
    return readMessage(path);
  }
};

// Counts of link starts and ends before the text: equal when the text is
// outside every link.
bool outsideLinks(const std::string& html, const std::string& text) {
  const size_t at = html.find(text);
  if (at == std::string::npos) return false;
  size_t opens = 0, closes = 0;
  for (size_t p = html.find("<a ", 0); p < at; p = html.find("<a ", p + 1)) ++opens;
  for (size_t p = html.find("</a>", 0); p < at; p = html.find("</a>", p + 1)) ++closes;
  return opens == closes;
}

// Text after an attachment stays outside its link; two attachments give
// two links side by side, and the page is valid.
TEST_F(RichDocumentExportTest, TextAfterAnAttachmentIsNotPartOfItsLink) {
  const std::string notes = diskFile("notes.txt", "some notes");
  const std::string plan = diskFile("plan.txt", "a plan");
  const uint32_t id = storeItem({pabDefinition(1), pabReference(1), textRecord("Before")});
  append(id, [&](QuelmRTChunk* c) { return c->AppendFileAttachment(notes.c_str(), nullptr, 0, nullptr); });
  append(id, [](QuelmRTChunk* c) { return c->AppendText("After", 5, nullptr); });
  append(id, [&](QuelmRTChunk* c) { return c->AppendFileAttachment(plan.c_str(), nullptr, 0, nullptr); });
  append(id, [](QuelmRTChunk* c) { return c->AppendText("End", 3, nullptr); });
  const std::string html = render(id, "HTML"), xhtml = render(id, "XHTML");
  EXPECT_EQ(Html401ValidatorMessages(html), "");
  EXPECT_EQ(XhtmlValidatorMessages(xhtml), "");
  for (const std::string* page : {&html, &xhtml}) {
    EXPECT_NE(page->find("$FILE/notes.txt"), std::string::npos) << *page;
    EXPECT_NE(page->find("$FILE/plan.txt"), std::string::npos) << *page;
    EXPECT_TRUE(outsideLinks(*page, "After")) << *page;
    EXPECT_TRUE(outsideLinks(*page, "End")) << *page;
  }
}

// A picture stored as an attachment is written to disk from the
// attachment's bytes; a picture that cannot be written loses only itself.
TEST_F(RichDocumentExportTest, DiskPicturesFromAttachmentsAndOneThatCannotBeWritten) {
  const std::string gif = MakePicture("-size 48x32 xc:red gif:-");
  ASSERT_FALSE(gif.empty());
  const std::string picture = diskFile("pic.gif", gif);
  const uint32_t id = storeItem({pabDefinition(1), pabReference(1), textRecord("Before")});
  append(id, [&](QuelmRTChunk* c) { return c->AppendGraphic("FILE", picture.c_str(), "Attach=Yes"); });
  append(id, [](QuelmRTChunk* c) { return c->AppendText("After", 5, nullptr); });

  const std::string folder = dataDir() + "/pictures";
  const std::string written = render(id, "HTML", ("ImageHandling=DISK ImageDirectory='" + folder + "'").c_str());
  EXPECT_NE(written.find("After</div>"), std::string::npos) << written;
  const size_t src = written.find("<img src=\"");
  ASSERT_NE(src, std::string::npos) << written;
  const std::string name = written.substr(src + 10, written.find('"', src + 10) - src - 10);
  EXPECT_EQ(readFile(folder + "/" + name), gif) << name;
  EXPECT_NE(written.find("width=\"48\""), std::string::npos) << written;
  EXPECT_EQ(Html401ValidatorMessages(written), "");

  // The folder cannot be made (a file stands in its way).
  const std::string blocked = diskFile("blocked", "a file") + "/pictures";
  uint16_t status = 0;
  const std::string failed =
      render(id, "HTML", ("ImageHandling=DISK ImageDirectory='" + blocked + "'").c_str(), &status);
  EXPECT_NE(status, NOERROR);
  EXPECT_NE(failed.find("After</div></body></html>"), std::string::npos) << failed;
  EXPECT_NE(std::string(session_->MessageBuffer).find(blocked), std::string::npos) << session_->MessageBuffer;
}

// In every MIME form, pictures stored as attachments and the icons of
// attached files travel as related parts: every cid: has one part, and the
// pictures' decoded bytes are the source files, shown at their own size.
TEST_F(RichDocumentExportTest, AttachedPicturesAndAttachmentIconsTravelAsParts) {
  const std::string gif = MakePicture("-size 48x32 xc:red gif:-");
  const std::string jpeg = MakePicture("-size 20x12 gradient:blue-yellow jpeg:-");
  ASSERT_FALSE(gif.empty() || jpeg.empty());
  const std::string gifPath = diskFile("pic.gif", gif), jpegPath = diskFile("photo.jpg", jpeg);
  const std::string notes = diskFile("notes.txt", "some notes");
  const uint32_t id = storeItem({pabDefinition(1), pabReference(1), textRecord("Before")});
  append(id, [&](QuelmRTChunk* c) { return c->AppendFileAttachment(notes.c_str(), nullptr, 0, nullptr); });
  append(id, [&](QuelmRTChunk* c) { return c->AppendGraphic("FILE", gifPath.c_str(), "Attach=Yes"); });
  append(id, [&](QuelmRTChunk* c) { return c->AppendGraphic("FILE", jpegPath.c_str(), "Attach=Yes"); });
  append(id, [](QuelmRTChunk* c) { return c->AppendText("Tail", 4, nullptr); });

  // The web page keeps the server's address, at the picture's own size.
  const std::string page = render(id, "HTML");
  EXPECT_NE(page.find("$File/pic.gif/pic.gif.gif?OpenElement\" height=\"32\" width=\"48\""), std::string::npos)
      << page;

  // The note form last: it replaces the item by the message.
  for (const char* form : {"file", "buffer", "note"}) {
    const Message m = mime(id, form);
    EXPECT_EQ(m.defects, 0) << form << m.script;
    EXPECT_EQ(m.refs.size(), 3u) << form << m.script;  // the icon and the two pictures
    for (const auto& [ref, parts] : m.refs) EXPECT_EQ(parts, 1) << form << " " << ref;
    int gifs = 0, jpegs = 0;
    for (const auto& [cid, bytes] : m.parts) {
      EXPECT_TRUE(m.refs.count(cid)) << form << " " << cid;
      gifs += bytes == gif;
      jpegs += bytes == jpeg;
    }
    EXPECT_EQ(gifs, 1) << form;
    EXPECT_EQ(jpegs, 1) << form;
    EXPECT_EQ(m.html.find("$File/"), std::string::npos) << form << m.html;
    EXPECT_NE(m.html.find("height=\"32\" width=\"48\""), std::string::npos) << form << m.html;
    EXPECT_NE(m.html.find("height=\"12\" width=\"20\""), std::string::npos) << form << m.html;
  }
}

// The encoding each part declares is the one its text is in, whichever
// option asked for quoted-printable.
TEST_F(RichDocumentExportTest, DeclaredAndAppliedEncodingsAgree) {
  const std::string words = "price a=41b caf\x82 long line " + std::string(90, 'x');
  struct Case {
    const char* options;
    const char* htmlOptions;
  };
  for (const Case& c : {Case{"QuotedPrintable=Yes AltMimeField=Plain", ""},
                        Case{"AltMimeField=Plain ContentTransferEncoding=quoted-printable",
                             "ContentTransferEncoding=quoted-printable"},
                        Case{"charset=iso-8859-1 AltMimeField=Plain", "ContentTransferEncoding=quoted-printable"}}) {
    const uint32_t id = storeItem({pabDefinition(1), pabReference(1), textRecord(words)});
    connect(id);
    const Bytes alternative = itemValue({pabDefinition(1), pabReference(1), textRecord(words)});
    ASSERT_EQ(HostItemAppend(item_->Handle, 0, "Plain", 5, TYPE_COMPOSITE, alternative.data() + 2,
                             static_cast<uint32_t>(alternative.size() - 2)),
              NOERROR);
    ASSERT_EQ(HostNoteUpdate(item_->Handle, 0), NOERROR);
    const Message m = mime(id, "note", c.options, c.htmlOptions);
    EXPECT_EQ(m.defects, 0) << c.options << m.script;
    EXPECT_NE(m.html.find("price a=41b caf"), std::string::npos) << c.options << m.html;
    EXPECT_NE(m.html.find(std::string(90, 'x')), std::string::npos) << c.options << m.html;
    const size_t plain = m.script.find("PLAIN '");
    ASSERT_NE(plain, std::string::npos) << c.options << m.script;
    const std::string plainText = m.script.substr(plain, m.script.find('\n', plain) - plain);
    EXPECT_NE(plainText.find("price a=41b caf"), std::string::npos) << c.options << plainText;
    EXPECT_NE(plainText.find(std::string(90, 'x')), std::string::npos) << c.options << plainText;
  }
}

// The paragraphs of every column keep their place inside their own cell:
// no margin pushes a cell's text past the cell.
TEST_F(RichDocumentExportTest, CellParagraphMarginsAreMeasuredFromTheirCell) {
  const uint32_t id = storeItem({pabDefinition(1), pabReference(1), textRecord("Schedule")});
  const char* const cells[3] = {"Text='Step'", "Text='Owner'", "Text='Due'"};
  append(id, [&](QuelmRTChunk* c) { return c->AppendTable(2, 3, 0, "TableWidth=FIT_TO_WINDOW", cells); });
  for (const char* options : {"", "iCorvane='Yes'"}) {  // a page, and a mail's fragment
    const std::string html = render(id, "HTML", options);
    if (!*options) {
      EXPECT_EQ(Html401ValidatorMessages(html), "");
    }
    const size_t table = html.find("<table");
    ASSERT_NE(table, std::string::npos) << html;
    // Every margin the page gives (style sheet and inline) is under an inch.
    for (size_t at = html.find("margin-left: "); at != std::string::npos; at = html.find("margin-left: ", at + 1))
      EXPECT_LT(std::atof(html.c_str() + at + 13), 1.0) << options << "\n" << html;
  }
}

// A cell shows the alignment of its first paragraph, spanning or not.
TEST_F(RichDocumentExportTest, CellsTakeTheAlignmentOfTheirParagraph) {
  Bytes right = pabDefinition(2), centred = pabDefinition(3);
  put16(right, 6, 1);
  put16(centred, 6, 3);
  Bytes cell1 = tableCell(0, 0, 0, 2880), cell2 = tableCell(0, 1, 2880, 2880);
  const uint32_t id =
      storeItem({pabDefinition(1), pabReference(1), textRecord("Before"), tableBegin(), cell1, right, pabReference(2),
                 textRecord("Right"), cell2, centred, pabReference(3), textRecord("Centre"), tableEnd(),
                 pabReference(1), textRecord("After")});
  const std::string html = render(id, "HTML");
  EXPECT_EQ(Html401ValidatorMessages(html), "");
  const size_t first = html.find("<td"), second = html.find("<td", first + 1);
  ASSERT_NE(second, std::string::npos) << html;
  EXPECT_NE(html.substr(first, html.find('>', first) - first).find("align='right'"), std::string::npos) << html;
  EXPECT_NE(html.substr(second, html.find('>', second) - second).find("align='center'"), std::string::npos) << html;
}

// The main job's memo as the mail hook converts it: its picture arrives as
// the part its cid: names, byte for byte, and its schedule as a table.
TEST_F(RichDocumentExportTest, MemoCarriesItsPictureAndTable) {
  uint32_t id = 0;
  ASSERT_EQ(WriteSampleMemo(dbPath.c_str(), &id), NOERROR);
  const Message m = mime(id, "note", "iCorvane='Yes' charset='iso-8859-1' ForceSave='No'  ProcName='Router' ",
                         "iCorvane='Yes' charset='iso-8859-1' Overwrite='Yes' ForceSave='No'  ProcName='Router' ");
  EXPECT_EQ(m.defects, 0) << m.script;
  ASSERT_EQ(m.refs.size(), 1u) << m.script;
  EXPECT_EQ(m.refs.begin()->second, 1) << m.script;
  EXPECT_EQ(m.parts.at(m.refs.begin()->first), SampleMemoPicture());
  EXPECT_EQ(TableGrids(m.html), "3x3\n") << m.html;
  const std::string shown = BrowserText(m.html);
  for (const char* words : {"Step", "Owner", "Due", "Review", "Jane", "May 4", "Release", "June 1", "Kind regards"})
    EXPECT_NE(shown.find(words), std::string::npos) << words << "\n" << shown;
  EXPECT_LT(shown.find("June 1"), shown.find("Kind regards"));
}

}  // namespace
}  // namespace altertest
