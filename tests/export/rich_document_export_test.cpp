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
#include "core/option_strings.h"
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
        print("PLAINCHARSET", p.get_content_charset())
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
open(sys.argv[1] + ".html", "w", encoding="utf-8").write(html)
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
  std::map<std::string, std::string> types;  // Content-ID (no brackets) -> its Content-Type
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
      m.types[id.substr(1, id.size() - 2)] = type;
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

  // A saved note whose Body and "Plain" item both hold the text.
  uint32_t withAlternative(const std::string& words) {
    const uint32_t id = storeItem({pabDefinition(1), pabReference(1), textRecord(words)});
    connect(id);
    const Bytes alternative = itemValue({pabDefinition(1), pabReference(1), textRecord(words)});
    EXPECT_EQ(HostItemAppend(item_->Handle, 0, "Plain", 5, TYPE_COMPOSITE, alternative.data() + 2,
                             static_cast<uint32_t>(alternative.size() - 2)),
              NOERROR);
    EXPECT_EQ(HostNoteUpdate(item_->Handle, 0), NOERROR);
    return id;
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

// The kind a picture's bytes are, by their signature: "GIF", "JPEG", "PNG",
// "BMP", or "" for none of them.
std::string signatureKind(const std::string& b) {
  if (b.rfind("GIF87a", 0) == 0 || b.rfind("GIF89a", 0) == 0) return "GIF";
  if (b.rfind("\xFF\xD8\xFF", 0) == 0) return "JPEG";
  if (b.rfind("\x89PNG\r\n\x1A\n", 0) == 0) return "PNG";
  if (b.rfind("BM", 0) == 0) return "BMP";
  return "";
}

// The img element of a page (the first one).
std::string imgTag(const std::string& html) {
  const size_t at = html.find("<img");
  return at == std::string::npos ? "" : html.substr(at, html.find('>', at) - at + 1);
}

// Every picture goes out as what its bytes are, whether it came in through
// the import filters or as an attached file: the MIME part's Content-Type,
// the extension of the file written to disk and the img's size are those
// of the bytes that go out (their signature and what identify reads).
TEST_F(RichDocumentExportTest, PicturesGoOutAsTheKindAndSizeOfTheirBytes) {
  struct Kind {
    const char* extension;  // of the source file
    const char* coder;      // ImageMagick's name for making it
  };
  // What each kind of bytes is called in a Content-Type and a file name.
  const std::map<std::string, std::pair<std::string, std::string>> names = {
      {"GIF", {"image/gif", "gif"}}, {"JPEG", {"image/jpeg", "jpg"}},
      {"PNG", {"image/png", "png"}}, {"BMP", {"image/bmp", "bmp"}}};
  const Kind kinds[] = {{"gif", "gif"}, {"jpg", "jpeg"}, {"png", "png"}, {"bmp", "bmp"}};
  for (const Kind& k : kinds) {
    const std::string bytes = MakePicture(std::string("-size 36x24 gradient:red-blue ") + k.coder + ":-");
    ASSERT_FALSE(bytes.empty()) << k.coder;
    const std::string path = diskFile(std::string("pic.") + k.extension, bytes);
    for (const bool attach : {false, true}) {
      SCOPED_TRACE(std::string(k.extension) + (attach ? " attached" : " inline"));
      const uint32_t id = storeItem({pabDefinition(1), pabReference(1), textRecord("Before")});
      append(id, [&](QuelmRTChunk* c) { return c->AppendGraphic("FILE", path.c_str(), attach ? "Attach=Yes" : ""); });
      // An attached file goes out as it is; the filters make PNG and BMP GIF.
      const std::string kind = attach ? signatureKind(bytes) : (signatureKind(bytes) == "JPEG" ? "JPEG" : "GIF");

      const std::string folder = dataDir() + "/pictures-" + k.extension + (attach ? "-attached" : "-inline");
      const std::string page = render(id, "HTML", ("ImageHandling=DISK ImageDirectory='" + folder + "'").c_str());
      const std::string img = imgTag(page);
      const size_t src = img.find("src=\"");
      ASSERT_NE(src, std::string::npos) << page;
      const std::string name = img.substr(src + 5, img.find('"', src + 5) - src - 5);
      const std::string written = readFile(folder + "/" + name);
      EXPECT_EQ(signatureKind(written), kind) << name;
      EXPECT_EQ(name.substr(name.rfind('.') + 1), names.at(kind).second) << name;
      EXPECT_EQ(IdentifyPicture(written).substr(0, kind.size() + 6), kind + " 36 24") << name;
      EXPECT_NE(img.find("height=\"24\" width=\"36\""), std::string::npos) << img;

      // The file form and the note form (as the mail hook converts), last:
      // it replaces the item by the message.
      for (const char* form : {"file", "note"}) {
        const Message m = mime(id, form);
        EXPECT_EQ(m.defects, 0) << form << m.script;
        ASSERT_EQ(m.parts.size(), 1u) << form << m.script;
        const auto& [cid, part] = *m.parts.begin();
        EXPECT_EQ(m.refs.count(cid), 1u) << form << " " << cid;
        EXPECT_EQ(m.types.at(cid), names.at(kind).first) << form;
        EXPECT_EQ(signatureKind(part), kind) << form;
        EXPECT_EQ(IdentifyPicture(part).substr(0, kind.size() + 6), kind + " 36 24") << form;
        EXPECT_NE(imgTag(m.html).find("height=\"24\" width=\"36\""), std::string::npos) << form << m.html;
      }
    }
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
    const Message m = mime(withAlternative(words), "note", c.options, c.htmlOptions);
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

// A plain-text part made with the default us-ascii header reads as written:
// text beyond ASCII declares a set that holds it, ASCII text keeps us-ascii,
// and a set the caller names stays.
TEST_F(RichDocumentExportTest, PlainTextBeyondAsciiDeclaresASetThatHoldsIt) {
  struct Case {
    const char* options;
    const char* words;    // UTF-8
    const char* charset;  // as the reader finds it declared
  };
  for (const Case& c : {Case{"QuotedPrintable=Yes AltMimeField=Plain", "Zoë paid €5 – 日本語", "utf-8"},
                        Case{"AltMimeField=Plain", "Zoë paid €5 – 日本語", "utf-8"},
                        Case{"QuotedPrintable=Yes AltMimeField=Plain", "plain words", "us-ascii"},
                        Case{"charset=iso-8859-1 QuotedPrintable=Yes AltMimeField=Plain", "Zoë at the café", "iso-8859-1"}}) {
    const Message m = mime(withAlternative(host::hostTextFromUtf8(c.words)), "note", c.options);
    EXPECT_EQ(m.defects, 0) << c.options << m.script;
    const size_t plain = m.script.find("PLAIN '");
    ASSERT_NE(plain, std::string::npos) << c.options << m.script;
    EXPECT_NE(m.script.substr(plain, m.script.find('\n', plain) - plain).find(c.words), std::string::npos)
        << c.options << " " << c.words << "\n" << m.script;
    EXPECT_NE(m.script.find(std::string("PLAINCHARSET ") + c.charset + "\n"), std::string::npos)
        << c.options << " " << c.words << "\n" << m.script;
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

// A table stays a table however many links and hotspots stand before it,
// in a section or not: each one ends where it ends, and only tables inside
// tables count as nesting.
TEST_F(RichDocumentExportTest, TableAfterManyLinksIsStillATable) {
  const std::function<uint16_t(QuelmRTChunk*, int)> url = [](QuelmRTChunk* c, int i) {
    const std::string target = "https://example.org/page" + std::to_string(i);
    return c->AppendLink("Site", 4, target.c_str(), nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr, 0);
  };
  const std::function<uint16_t(QuelmRTChunk*, int)> popup = [](QuelmRTChunk* c, int) {
    return c->AppendHotspot("POPUP TEXT", "See", 3, nullptr, "Tip", 3);
  };
  struct Case {
    const char* name;
    const std::function<uint16_t(QuelmRTChunk*, int)>& link;
    const char* shown;  // two of them as the reader sees them
    bool section;       // the links in a section, the table after it
  };
  for (const Case& k : {Case{"URL links", url, "Site and Site", false}, Case{"hotspots", popup, "Tip and Tip", false},
                        Case{"URL links in a section", url, "Site and Site", true}}) {
    const uint32_t id = storeItem({pabDefinition(1), pabReference(1), textRecord("Links")});
    connect(id);
    QuelmRTChunk* c = chunk("Everything");
    for (int i = 0; i < 45; ++i) {
      ASSERT_EQ(k.link(c, i), NOERROR) << k.name << " " << i;
      ASSERT_EQ(c->AppendText(" and ", 5, nullptr), NOERROR);
    }
    if (k.section) {
      c->AlterRichText(2404, 0, 0, 0, 0, "Title", nullptr, nullptr, nullptr);  // a section around it all
      ASSERT_EQ(c->lastStatus, NOERROR);
      reloadBody(id);
      connect(id);
      c = chunk("Everything");
    }
    const char* const cells[2] = {"Text='Left'", "Text='Right'"};
    ASSERT_EQ(c->AppendTable(2, 2, 0, "", cells), NOERROR);
    reloadBody(id);
    for (const char* format : {"HTML", "XHTML"}) {
      const std::string page = render(id, format);
      EXPECT_EQ(TableGrids(page), "2x2\n") << k.name << " " << format << "\n" << page;
      EXPECT_EQ(std::string(format) == "HTML" ? Html401ValidatorMessages(page) : XhtmlValidatorMessages(page), "")
          << k.name << " " << format;
      const std::string shown = BrowserText(page);
      EXPECT_NE(shown.find(k.shown), std::string::npos) << k.name << " " << format << "\n" << shown;
      const std::string word(k.shown, std::strchr(k.shown, ' '));
      EXPECT_LT(page.rfind(word), page.find("<table")) << k.name << " " << format;  // the links end before it
    }
  }
}

// onsgmls's messages but those on a character reference beyond U+FFFF,
// which its character set cannot hold (the reference itself is sound).
std::string withoutAstralReferences(const std::string& messages) {
  std::istringstream lines(messages);
  std::string line, kept;
  while (std::getline(lines, line))
    if (line.find("because character not in internal character set") == std::string::npos) kept += line + "\n";
  return kept;
}

// One document holding every object the builders make, rendered in every
// HTML and XHTML form and every MIME form the export offers, each judged by
// its reader.
TEST_F(RichDocumentExportTest, EveryObjectInEveryForm) {
  const std::string gif = MakePicture("-size 48x32 xc:red gif:-");
  const std::string jpeg = MakePicture("-size 20x12 gradient:blue-yellow jpeg:-");
  ASSERT_FALSE(gif.empty() || jpeg.empty());
  const std::string gifPath = diskFile("chart.gif", gif), jpegPath = diskFile("photo.jpg", jpeg);
  const std::string notes = diskFile("notes.txt", "some notes");
  const std::string words = host::hostTextFromUtf8("Zoë's café – 日本語 – שלום עולם – 😀");
  uint32_t memo = 0;
  ASSERT_EQ(WriteSampleMemo(dbPath.c_str(), &memo), NOERROR);
  const uint32_t id = storeItem({pabDefinition(1), pabReference(1), textRecord("<em>passed through</em>")});
  {
    connect(id);
    ASSERT_EQ(chunk("Text 1")->SetPropertyNumber("PassthruHTML", 1), 1);
    reloadBody(id);
  }
  const char* const plain[2] = {"Text='Plain'", "Text='Table'"};
  const char* const tabbed[2] = {"Text='First tab' TabLabel='One'", "Text='Second' TabLabel='Two'"};
  const char* const nested[2] = {"Text='Inner'", "Text='Cells'"};
  const char* const merged[3] = {"Text='m1'", "Text='m2'", "Text='m3'"};
  const std::vector<std::pair<const char*, std::function<uint16_t(QuelmRTChunk*)>>> steps = {
      {"Everything", [&](QuelmRTChunk* c) { return c->AppendText(words.data(), static_cast<uint16_t>(words.size()), nullptr); }},
      {"Everything", [&](QuelmRTChunk* c) { return c->AppendTable(2, 2, 0, "", plain); }},
      {"Table 1; Row 1; Column 1", [&](QuelmRTChunk* c) { return c->AppendTable(1, 2, 0, "", nested); }},
      {"Everything", [&](QuelmRTChunk* c) { return c->AppendTable(2, 2, 0, "RowDisplay=TABBED", tabbed); }},
      {"Everything", [&](QuelmRTChunk* c) { return c->AppendTable(3, 3, 0, "", merged); }},
      {"Table 4", [](QuelmRTChunk* c) { c->AlterRichText(2405, 1, 1, 2, 2, nullptr, nullptr, nullptr, nullptr); return c->lastStatus; }},
      {"Everything", [](QuelmRTChunk* c) { return c->AppendParagraph("", "", nullptr, 0); }},
      {"Everything", [](QuelmRTChunk* c) { return c->AppendText("Folded text", 11, nullptr); }},
      {"Paragraph 2", [](QuelmRTChunk* c) { c->AlterRichText(2404, 0, 0, 0, 0, "Folded", nullptr, nullptr, nullptr); return c->lastStatus; }},
      {"Everything", [](QuelmRTChunk* c) {
         return c->AppendLink("Site", 4, "https://example.org/a?b=1&c=2", nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr, 0);
       }},
      {"Everything", [](QuelmRTChunk* c) { return c->AppendHotspot("POPUP TEXT", "A <tip> & more", 14, nullptr, "Tip", 3); }},
      {"Everything", [](QuelmRTChunk* c) { return c->AppendHotspot("BUTTON FORMULA", "@True", 5, nullptr, "Press", 5); }},
      // An inline picture (with lists and a table of its own) from another item.
      {"Everything", [&](QuelmRTChunk* c) { return c->AppendRTItem(nullptr, dbPath.c_str(), memo, "Body"); }},
      {"Everything", [&](QuelmRTChunk* c) { return c->AppendGraphic("FILE", gifPath.c_str(), "Attach=Yes"); }},
      {"Everything", [&](QuelmRTChunk* c) { return c->AppendGraphic("FILE", jpegPath.c_str(), "Attach=Yes"); }},
      {"Everything", [&](QuelmRTChunk* c) { return c->AppendFileAttachment(notes.c_str(), nullptr, 0, nullptr); }},
      {"Everything", [](QuelmRTChunk* c) { return c->AppendParagraph("BULLET", "", nullptr, 0); }},
      {"Everything", [](QuelmRTChunk* c) { return c->AppendText("A point", 7, nullptr); }},
      {"Everything", [](QuelmRTChunk* c) {  // right behind a list item
         return c->AppendLayer("10px", "20px", "50px", "300px", 2, "Text='In a layer'", "", nullptr, 0);
       }},
      {"Everything", [](QuelmRTChunk* c) { return c->AppendText("The end", 7, nullptr); }},
  };
  for (size_t n = 0; n < steps.size(); ++n) {
    connect(id);
    QuelmRTChunk* c = chunk(steps[n].first);
    ASSERT_NE(c, nullptr) << steps[n].first;
    ASSERT_EQ(steps[n].second(c), NOERROR) << "step " << n << " on " << steps[n].first;
    reloadBody(id);
  }

  // The HTML forms: in memory and as a file, each kind, with the mail presets too.
  struct HtmlForm {
    const char* format;
    const char* options;
    bool file;
  };
  for (const HtmlForm& f : {HtmlForm{"HTML", "", false}, HtmlForm{"XHTML", "", false},
                            HtmlForm{"HTML", "charset='utf-8' SectionsInCSS='Yes' TabbedTablesInCSS='Yes'", false},
                            HtmlForm{"XHTML", "charset='utf-8' SectionsInCSS='Yes' TabbedTablesInCSS='Yes'", false},
                            HtmlForm{"HTML", "", true}, HtmlForm{"XHTML", "", true}}) {
    std::string page;
    if (f.file) {
      connect(id);
      const std::string path = dataDir() + "/export.htm";
      item_->ExportToHTML(path.c_str(), f.format, f.options, 0, nullptr);
      EXPECT_EQ(item_->lastStatus, NOERROR) << f.format << " file";
      page = readFile(path);
    } else {
      page = render(id, f.format, f.options);
    }
    const bool xhtml = std::string(f.format) == "XHTML";
    EXPECT_EQ(xhtml ? XhtmlValidatorMessages(page) : withoutAstralReferences(Html401ValidatorMessages(page)), "")
        << f.format << " " << f.options << (f.file ? " file" : "") << "\n" << page;
    const std::string shown = BrowserText(page, FindTextNoCase(f.options, "utf-8") ? "utf-8" : "iso-8859-1");
    for (const char* text : {"passed through", "Plain", "Inner", "Second", "m3", "Folded text", "Site", "Tip",
                             "A point", "In a layer", "The end", "Kind regards"})
      EXPECT_NE(shown.find(text), std::string::npos) << f.format << " " << f.options << ": " << text << "\n" << shown;
    EXPECT_NE(shown.find("日本語"), std::string::npos) << f.format << " " << f.options << "\n" << shown;
    EXPECT_NE(page.find("<em>passed through</em>"), std::string::npos) << f.format << " " << f.options;
  }

  // The MIME forms, plain and quoted-printable; the note form last, as it replaces the item.
  struct MimeForm {
    const char* form;
    const char* options;
  };
  for (const MimeForm& f : {MimeForm{"file", ""}, MimeForm{"buffer", ""},
                            MimeForm{"file", "QuotedPrintable=Yes charset='utf-8'"},
                            MimeForm{"buffer", "QuotedPrintable=Yes"}, MimeForm{"note", ""}}) {
    const std::string form = std::string(f.form) + " " + f.options;
    const Message m = mime(id, f.form, f.options, f.options);
    EXPECT_EQ(m.defects, 0) << form << m.script;
    EXPECT_EQ(m.refs.size(), 4u) << form << m.script;  // three pictures and the icon
    for (const auto& [ref, parts] : m.refs) EXPECT_EQ(parts, 1) << form << " " << ref;
    int gifs = 0, jpegs = 0;
    for (const auto& [cid, bytes] : m.parts) {
      gifs += bytes == gif;
      jpegs += bytes == jpeg;
    }
    EXPECT_EQ(gifs, 1) << form;
    EXPECT_EQ(jpegs, 1) << form;
    const auto inlinePictures = std::count_if(m.parts.begin(), m.parts.end(),
                                              [](const auto& part) { return part.second == SampleMemoPicture(); });
    EXPECT_EQ(inlinePictures, 1) << form;
    const std::string shown = BrowserText(m.html, "utf-8");  // as the reader decoded it
    for (const char* text : {"passed through", "Plain", "Inner", "Second", "m3", "Folded text", "Site", "In a layer",
                             "Zoë's café – 日本語 – שלום עולם", "Kind regards"})
      EXPECT_NE(shown.find(text), std::string::npos) << form << ": " << text << "\n" << shown;
  }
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
  // The table follows the numbered list, and no blank line follows the table.
  const size_t table = m.html.find("<table"), end = m.html.find("</table>");
  EXPECT_LT(m.html.find("</ol>"), table) << m.html;
  const std::string after = m.html.substr(end, m.html.find("Kind regards") - end);
  EXPECT_EQ(after.find("<br"), std::string::npos) << after;
}

}  // namespace
}  // namespace altertest
