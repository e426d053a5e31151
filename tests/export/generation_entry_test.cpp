// The generation entry points over stored items, end to end through the
// alteration engine: golden documents in every output kind and on every
// output road, judged by the XHTML and HTML 4.01 validators.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/resource.h>

#include <algorithm>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/colors.h"
#include "core/font_specs.h"
#include "core/process_settings.h"
#include "core/rt_item.h"
#include "core/session.h"
#include "core/signatures.h"
#include "core/tracked_alloc.h"
#include "core/rt_chunk.h"
#include "export/generation_context.h"
#include "export/mime_types.h"
#include "host/host_charset.h"
#include "host/host_env.h"
#include "host/host_store.h"
#include "host/host_time.h"
#include "host/utf8_text.h"
#include "support/golden_files.h"
#include "support/records.h"
#include "support/store_fixture.h"
#include "support/validators.h"

namespace {

using namespace testsupport;

// A paragraph definition (70 bytes) with the fields the renderers read.
struct Pab {
  uint16_t id = 1;
  // Equal values put the first line flush with the rest of the paragraph. A smaller firstLine
  // hangs it to the left, as 720 against 2160 in the list items, and a larger one indents it to
  // the right, as 2880 against 2160.
  uint16_t left = 1440, firstLine = 1440;
  uint16_t alignment = 0, spacing = 0, above = 0, below = 0;
  uint16_t flags = 0, flags2 = 0;
};
// Starts from pabDefinition's record and overwrites fields at fixed byte offsets, so signature,
// length and every field not named here keep the values pabDefinition gave them. Bytes 16 and 17,
// between left and firstLine, are among those left alone.
Bytes pab(const Pab& p) {
  Bytes b = pabDefinition(p.id);
  put16(b, 6, p.alignment);
  put16(b, 8, p.spacing);
  put16(b, 10, p.above);
  put16(b, 12, p.below);
  put16(b, 14, p.left);
  put16(b, 18, p.firstLine);
  put16(b, 62, p.flags);
  put16(b, 68, p.flags2);
  return b;
}
Bytes bidiText(const std::string& text) {
  Bytes b = textRecord(text);
  // Only the signature word at offset 0 changes; the rest of the record stays as textRecord laid
  // it out.
  put16(b, 0, SIG_CD_BIDI_TEXT);
  return b;
}
// A COLOR record: flags, red, green, blue.
Bytes colorRecord(uint16_t flags, uint8_t r, uint8_t g, uint8_t b) {
  // The flags word follows the two header bytes, then one byte for each colour part. The last of
  // the eight bytes stays as byteRecord made it.
  Bytes c = byteRecord(0xD2, 8);
  put16(c, 2, flags);
  c[4] = r, c[5] = g, c[6] = b;
  return c;
}

// The name is the stem of the golden files, one for each output kind, as in "lists.html" and
// "lists.txt". The options go unchanged to all the output roads, so memory, file and callback can
// be compared with one another.
struct GoldenItem {
  const char* name;
  std::vector<Bytes> records;
  const char* options;
};

// Record order matters: a definition stands before the first reference to its id, and a reference
// governs the text after it until the next one. A definition can be referred to again later, as
// "lists" does to come back to an outer level. A COLOR record follows the text record it belongs
// to.
std::vector<GoldenItem> goldenItems() {
  const uint16_t bullet = 0x0400, numbered = 0x1000;
  return {
      {"empty", {}, ""},
      {"plain", {pab({}), pabReference(1), textRecord("Hello, <world> & \"friends\"")}, ""},
      {"fonts",
       {pab({}), pabReference(1), textRecord("plain "), textRecord("bold ", 1, ATTR_BOLD),
        textRecord("italic red ", 1, ATTR_ITALIC, 2), textRecord("big blue ", 0, 0, 4, 14),
        textRecord("rgb", 4, ATTR_UNDERLINE, 9), colorRecord(COLOR_VALUE_RGB, 0x12, 0x34, 0x56),
        textRecord(" end")},
       ""},
      {"rtl",
       {pab({.id = 1, .flags2 = 0x4000}), pabReference(1), bidiText("\x14\x05\xe9\x14\x05\xdc\x14\x05\xd5\x14\x05\xdd abc"),
        paragraph(), pab({.id = 2}), pabReference(2), textRecord("left to right")},
       ""},
      {"paragraphs",
       {pab({.id = 1}), pabReference(1), textRecord("first"), paragraph(),
        pab({.id = 2, .left = 2160, .firstLine = 2880, .alignment = 1, .spacing = 2}), pabReference(2),
        textRecord("indented right"), paragraph(), pab({.id = 3, .alignment = 3, .above = 1, .below = 2}),
        pabReference(3), textRecord("centred"), paragraph(), pab({.id = 4, .alignment = 2}), pabReference(4),
        textRecord("justified"), paragraph(), pabReference(1), textRecord("last")},
       ""},
      {"lists",
       {pab({.id = 1}), pabReference(1), textRecord("before"), paragraph(),
        pab({.id = 2, .left = 2160, .firstLine = 720, .flags = bullet}), pabReference(2), textRecord("one"),
        paragraph(), pab({.id = 3, .left = 2880, .firstLine = 1080, .flags = bullet, .flags2 = 0x0800}),
        pabReference(3), textRecord("one.one"), paragraph(), pabReference(3), textRecord("one.two"), paragraph(),
        pabReference(2), textRecord("two"), paragraph(), pab({.id = 4, .left = 2160, .firstLine = 720, .flags = numbered}),
        pabReference(4), textRecord("first"), paragraph(),
        pab({.id = 5, .left = 2880, .firstLine = 1080, .flags = numbered, .flags2 = 0x0002 | 0x1000}),
        pabReference(5), textRecord("first.a"), paragraph(), pabReference(4), textRecord("second"), paragraph(),
        pabReference(1), textRecord("after")},
       ""},
      {"delimited",
       // The delimiters in runs of their own, as the item's HTML export leaves them.
       {pab({}), pabReference(1), textRecord("Text "), textRecord("[<"), textRecord("b>bold</b"), textRecord(">]"),
        textRecord(" & more")},
       "MarkDelimitedHTML=Yes"},
  };
}

struct Format {
  const char* format;
  const char* suffix;
};
// The format string is what the generation calls receive; the suffix picks the golden file and, in
// the test, the validator. Plain text has no validator and is judged by its golden file alone.
const Format kFormats[] = {{"HTML", "html"}, {"XHTML", "xhtml"}, {"Plain Text", "txt"}};

std::string goldenPath(const std::string& name) { return GoldenPath(name); }
std::string readFile(const std::string& path) { return ReadFileBytes(path); }

std::string platformText(const std::string& host) {
  // Room for three output bytes per input byte, plus one. Both sizes are passed as 16-bit values,
  // so the input must stay within 21,844 bytes: 21,844 * 3 + 1 is 65,533, while one byte more
  // gives 65,536, which becomes 0.
  std::string out(host.size() * 3 + 1, '\0');
  uint16_t n = HostTranslatePlatformText(PLATFORM_TEXT_OUTPUT_FILE, host.data(), static_cast<uint16_t>(host.size()),
                                         out.data(), static_cast<uint16_t>(out.size()));
  // Cuts the buffer down to the bytes written. Empty input gives empty text whatever count the
  // call returned.
  out.resize(host.empty() ? 0 : n);
  return out;
}

// The callback is a plain function with no argument for user data, so its target has to be a
// global. toCallback points it at a local string for the length of one generation call; while it
// is null, collectText drops what it gets.
std::string* callbackText = nullptr;
uint16_t collectText(QuelmRTChunk*, const char* text, uint16_t length) {
  // Appends by count, not up to a NUL, so a piece may hold NUL bytes.
  if (callbackText) callbackText->append(text, length);
  return 0;
}

// Fixture for tests that store an item, reopen it by note id and generate from it. The session is
// shared by a whole test, while the item is replaced by each chunkOf call, so a chunk pointer must
// not be used after the next chunkOf, toMemory, toFile or toCallback.
class GenerationEntryTest : public StoreFixture {
 protected:
  // Part 3 of an item too large for the memory buffer, so that it spills.
  QuelmRTChunk* spillingChunk() {
    // The 400 runs of 35 bytes make 14,000 bytes of text before any markup. That is also well
    // above the 4096-byte file limit one of the tests sets.
    std::vector<Bytes> records = {pab({}), pabReference(1)};
    for (int i = 0; i < 400; ++i) records.push_back(textRecord("a line of text that fills the part "));
    return chunkOf(storeItem(records));
  }
  // Generates as part 3, the number that shows up in the attachment name "MP3_0.htm". The buffer
  // dies with this call, so callers can judge only the chunk's status and the attachment name; the
  // array they pass has 256 bytes.
  static void generateSpillingPart(QuelmRTChunk* c, char* attachment) {
    std::vector<char> buffer(70000);
    uint32_t length = static_cast<uint32_t>(buffer.size());
    c->GenerateHTMLToMime(0, 1, "HTML", "", 0, buffer.data(), &length, 3, attachment, nullptr, "Body", nullptr,
                          nullptr, nullptr, nullptr);
  }
  void SetUp() override {
    StoreFixture::SetUp();
    std::setlocale(LC_ALL, "C");
    // The value counts hundredths of a second: 170,000,000,000 / 100 is 1,700,000,000 seconds
    // since 1970. Pinning it keeps the date in the page head constant, which FrameKeys expects as
    // 11/14/2023.
    host::setClock(170000000000LL);  // 2023-11-14 22:13:20 UTC
    host::setTimeZone(60);
    session_ = std::make_unique<LSXLsiSession>();
    session_->InitializeSettings();
  }
  void TearDown() override {
    // The item was built on the session's raw pointer, so it goes first, and both go before the
    // base class takes the store down. The clock and time zone are process-wide and must be given
    // back for tests that run later.
    item_.reset();
    session_.reset();
    host::useSystemClock();
    host::useSystemTimeZone();
    StoreFixture::TearDown();
  }

  uint32_t storeItem(const std::vector<Bytes>& records) {
    DHANDLE note = 0;
    EXPECT_EQ(HostNoteCreate(db, &note), NOERROR);
    Bytes v = itemValue(records);
    // The value is passed from its third byte on, with the length reduced to match, because the
    // item type is an argument of its own.
    EXPECT_EQ(HostItemAppend(note, 0, "Body", 4, TYPE_COMPOSITE, v.data() + 2, static_cast<uint32_t>(v.size() - 2)),
              NOERROR);
    uint16_t noteClass = 1;
    HostNoteSetInfo(note, NOTE_INFO_CLASS, &noteClass);
    // The note is written before its id is read, and the handle is closed afterwards. The tests
    // then reach the note through the database path and this id, so they work on what was stored
    // and not on the handle used here.
    EXPECT_EQ(HostNoteUpdate(note, 0), NOERROR);
    uint32_t id = 0;
    HostNoteGetInfo(note, NOTE_INFO_ID, &id);
    HostNoteClose(note);
    return id;
  }

  // A fresh item on the note and its chunk "Everything".
  QuelmRTChunk* chunkOf(uint32_t noteId, const char* definition = "Everything") {
    // The old item is released before a new one connects, so two are not open on the note at once
    // and changes left in the old one do not carry over. Chunks defined on it are finished with at
    // this point.
    item_.reset();
    item_ = std::make_unique<QuelmRTItem>(session_.get());
    EXPECT_EQ(item_->Connect("", dbPath.c_str(), noteId, "Body", 0), NOERROR);
    QuelmRTChunk* c = item_->DefineChunk(definition);
    // EXPECT and not ASSERT, since ASSERT returns without a value and cannot be used in a function
    // that returns one. The helpers below therefore test for null themselves.
    EXPECT_NE(c, nullptr);
    return c;
  }

  std::string toMemory(uint32_t noteId, const char* format, const std::string& options,
                       const char* subDefinition = nullptr) {
    QuelmRTChunk* c = chunkOf(noteId);
    if (!c) return "";
    // The option length is given as 0 although the string may hold text; the callee then finds its
    // end by the NUL. toFile passes the real length, so both ways of giving options are exercised.
    char* text = c->GenerateHTML(subDefinition, format, options.c_str(), 0, nullptr, nullptr);
    EXPECT_EQ(c->lastStatus, 0) << format << " " << options;
    EXPECT_EQ(c->errorCode, 0);
    if (!text) return "";
    // Copied by the session's count because the text may hold NUL bytes, as it does with
    // AddNewlines=Yes. The count belongs to the latest generation and has to be read before
    // another one runs.
    std::string out(text, session_->TextLength);
    EXPECT_EQ(text[session_->TextLength], '\0');
    // The caller owns the returned text and gives it back to the same session's allocator.
    TrackedFree(session_.get(), text);
    return out;
  }

  std::string toFile(uint32_t noteId, const char* format, const std::string& options) {
    QuelmRTChunk* c = chunkOf(noteId);
    if (!c) return "";
    FILE* file = std::tmpfile();
    uint32_t length = 0;
    // Filled beforehand so that the empty string expected after the call proves the call cleared
    // it.
    char attachment[256] = "x";
    c->GenerateHTMLToMime(0, 0, format, options.c_str(), static_cast<uint16_t>(options.size()), nullptr, &length, 0,
                          attachment, file, "page.htm", nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(c->lastStatus, 0) << format;
    EXPECT_STREQ(attachment, "");
    // The generation leaves the caller's file open and positioned after its output. Seeking to the
    // end gives the size, and the repositioning is also what C requires between writing a stream
    // and reading it. The temporary file vanishes on close.
    std::fseek(file, 0, SEEK_END);
    std::string out(static_cast<size_t>(std::ftell(file)), '\0');
    std::rewind(file);
    EXPECT_EQ(std::fread(out.data(), 1, out.size(), file), out.size());
    std::fclose(file);
    return out;
  }

  // The callback's pieces, then the text that stayed in the buffer.
  std::string toCallback(uint32_t noteId, const char* format, const std::string& options, size_t* pieces) {
    QuelmRTChunk* c = chunkOf(noteId);
    if (!c) return "";
    std::string collected;
    callbackText = &collected;
    // The two keys are added behind the caller's options; the leading space keeps them apart from
    // the last of those.
    const std::string withEvents = options + " OutputToEvent=80 OutputAllToEvent=Yes";
    char* text = c->GenerateHTML(nullptr, format, withEvents.c_str(), 0, &collectText, nullptr);
    // Cleared before anything is checked, so the global does not outlive the local string it
    // points to.
    callbackText = nullptr;
    EXPECT_EQ(c->lastStatus, 0) << format;
    EXPECT_EQ(c->state->ActOnText, nullptr);  // the call's callback is dropped after it
    *pieces = collected.size();
    // A null result is accepted here, for then nothing was left in the buffer. The piece count was
    // taken before this append, so it is the number of bytes the callback received, not the number
    // of calls.
    if (text) {
      collected.append(text, session_->TextLength);
      TrackedFree(session_.get(), text);
    }
    return collected;
  }

  std::unique_ptr<LSXLsiSession> session_;
  std::unique_ptr<QuelmRTItem> item_;
};

// An array, so sizeof counts the closing NUL too: 31 for these 30 characters. Hence the "- 1"
// wherever its length is used.
constexpr char kComment[] = "<!-- Generated by iCorvane -->";

TEST_F(GenerationEntryTest, GoldenDocumentsOnEveryRoad) {
  // With the variable set, the golden files are rewritten from the current output and then read
  // back, so in such a run the golden comparison of the memory text proves nothing. The other
  // roads and the validators are still checked against it.
  const bool update = std::getenv("CORVANE_UPDATE_GOLDEN") != nullptr;
  for (const GoldenItem& item : goldenItems()) {
    const uint32_t id = storeItem(item.records);
    for (const Format& f : kFormats) {
      SCOPED_TRACE(std::string(item.name) + "." + f.suffix);
      const std::string name = std::string(item.name) + "." + f.suffix;
      const std::string memory = toMemory(id, f.format, item.options);
      // The stream is a temporary and closes at the end of this statement, so the file is complete
      // when the next line reads it.
      if (update) std::ofstream(goldenPath(name), std::ios::binary) << memory;
      EXPECT_EQ(memory, readFile(goldenPath(name)));

      // A file gets the same text without the generated-by comment, which
      // only the forms without a caller's file carry, in the platform's
      // character set (the markup kinds write character references).
      ASSERT_EQ(memory.compare(0, sizeof kComment - 1, kComment), 0);
      EXPECT_EQ(toFile(id, f.format, item.options), platformText(memory.substr(sizeof kComment - 1)));
      size_t pieces = 0;
      // The pieces and the rest joined must equal the memory text byte for byte, generated-by
      // comment included.
      EXPECT_EQ(toCallback(id, f.format, item.options, &pieces), memory);
      // Plain text reads no output keys: its text stays in memory.
      if (f.suffix != std::string("txt")) {
        EXPECT_GT(pieces, 0u) << "the callback was never called";
      }
      if (f.suffix == std::string("xhtml")) {
        EXPECT_EQ(XhtmlValidatorMessages(memory), "");
      }
      if (f.suffix == std::string("html")) {
        EXPECT_EQ(Html401ValidatorMessages(memory), "");
      }
    }
    // "XML" is no kind of its own: an unknown format name is HTML.
    EXPECT_EQ(toMemory(id, "XML", item.options), readFile(goldenPath(std::string(item.name) + ".html")));
  }
}

TEST_F(GenerationEntryTest, FrameKeys) {
  const uint32_t id = storeItem({pab({}), pabReference(1), textRecord("x")});
  // A present string often spans neighbouring tags, so it also fixes their order.
  // "<title></title></head>", for example, shows that with StandardFontTags no style sheet comes
  // between title and head end. An empty absent list means nothing is ruled out for that case.
  struct Case {
    const char* format;
    const char* options;
    std::vector<const char*> present;
    std::vector<const char*> absent;
  } cases[] = {
      {"HTML", "Generation=Fragment", {"<div>x</div>"}, {"<!DOCTYPE", "<html", "<head>", "</body>", "</html>", "Version"}},
      {"HTML", "OpeningTag='<html>'", {"<html><head>", "</body></html>"}, {"Version 4.20", "lang="}},
      {"HTML", "LanguageAbbrev='de\"x'", {"<html lang=\"de&quot;x\"><!-- iCorvane Version 4.20, 11/14/2023 -->"}, {}},
      {"XHTML", "Title='a<b' BaseHREF='http://h/?a&b'",
       {"<title>a&lt;b</title><base href=\"http://h/?a&amp;b\" /><meta"}, {}},
      {"HTML", "BaseHREF='http://h/'", {"<base href=\"http://h/\"><meta"}, {}},
      {"HTML", "StandardFontTags=Yes", {"<title></title></head>"}, {"Content-Style-Type"}},
      // A head of the caller's that ends with its closing tag: closed again after the style sheet.
      {"HTML", "HeadTag='<head><title>t</title></head>'", {"<head><title>t</title><style", "</style></head><body"}, {}},
      {"HTML", "Doctype='<!DOCTYPE html>' Preface='[pre]' Postscript='[post]' ClosingBody='</body><!--b-->'",
       {"-->[pre]<!DOCTYPE html><html", "</body><!--b--></html>[post]"}, {"4.01"}},
      {"Plain Text", "Preface='[pre]' Postscript='[post]' Doctype='<!DOCTYPE html>' ClosingTag='</x>'",
       {"<!-- Generated by iCorvane -->[pre]x[post]"}, {"DOCTYPE", "</x>"}},
      {"xhtml 1.0 transitional", "", {"XHTML 1.0 Transitional", "content=\"text/css\" />"}, {}},
      {"Something", "", {"HTML 4.01 Transitional"}, {}},
  };
  for (const Case& c : cases) {
    const std::string out = toMemory(id, c.format, c.options);
    for (const char* p : c.present) EXPECT_NE(out.find(p), std::string::npos) << c.options << ": " << p << "\n" << out;
    for (const char* a : c.absent) EXPECT_EQ(out.find(a), std::string::npos) << c.options << ": " << a << "\n" << out;
  }
}

TEST_F(GenerationEntryTest, AbstractNamesTheDefinitionAndSubDefinition) {
  const uint32_t id = storeItem({pab({}), pabReference(1), textRecord("a"), paragraph(), pabReference(1),
                                 textRecord("b")});
  EXPECT_EQ(toMemory(id, "XHTML", "").find("ABSTRACT"), std::string::npos);
  // The chunk still covers "Everything"; the name in the page comes from the sub-definition given
  // to the call.
  std::string out = toMemory(id, "XHTML", "", "Paragraph 2");
  EXPECT_NE(out.find("<meta name=\"ABSTRACT\" content=\"Paragraph 2\" />"), std::string::npos) << out;
  EXPECT_EQ(XhtmlValidatorMessages(out), "");
  QuelmRTChunk* c = chunkOf(id, "Paragraph 1");
  char* text = c->GenerateHTML("", "HTML", "", 0, nullptr, nullptr);
  // Stops here on null, because building a std::string from a null pointer is undefined.
  ASSERT_NE(text, nullptr);
  out = text;
  TrackedFree(session_.get(), text);
  // Including "<style" in the search pins two things: HTML closes the meta tag without a slash,
  // and the style sheet follows it directly.
  EXPECT_NE(out.find("<meta name=\"ABSTRACT\" content=\"Paragraph 1\"><style"), std::string::npos) << out;
  EXPECT_EQ(Html401ValidatorMessages(out), "");
}

TEST_F(GenerationEntryTest, NewlineModeCountsTheTextItHolds) {
  const uint32_t id = storeItem({pab({}), pabReference(1), textRecord("first"), paragraph(), pabReference(1),
                                 textRecord("second")});
  const std::string out = toMemory(id, "HTML", "AddNewlines=Yes");
  // Works because toMemory copies by length. A copy that stopped at the first NUL would lose
  // everything after the first line end, which the search for "second" would show.
  EXPECT_NE(out.find('\0'), std::string::npos);  // line ends are NUL bytes
  EXPECT_NE(out.find("second"), std::string::npos);
  // The last seven counted bytes are the closing tag, so the length neither falls short nor takes
  // in bytes past the text.
  EXPECT_EQ(out.compare(out.size() - 7, 7, "</html>"), 0);
}

TEST_F(GenerationEntryTest, MimePartInMemoryOrAsAnAttachedSpillFile) {
  std::vector<Bytes> records = {pab({}), pabReference(1)};
  for (int i = 0; i < 400; ++i) records.push_back(textRecord("a line of text that fills the part "));
  const uint32_t small = storeItem({pab({}), pabReference(1), textRecord("short")});
  const uint32_t large = storeItem(records);

  QuelmRTChunk* c = chunkOf(small);
  // Filled with a letter so that bytes the call did not write would show up in the compared part.
  std::vector<char> buffer(70000, 'z');
  // Goes in as the buffer's capacity and comes back as the number of bytes written, so it has to
  // be set again before each call.
  uint32_t length = static_cast<uint32_t>(buffer.size());
  char attachment[256] = "x";
  iconuse_info icons{1, 0, 1, 0};
  int32_t collapse = 1;
  c->GenerateHTMLToMime(0, 1, "HTML", "", 0, buffer.data(), &length, 2, attachment, nullptr, "Body", nullptr,
                        nullptr, &icons, &collapse);
  EXPECT_EQ(c->lastStatus, 0);
  EXPECT_STREQ(attachment, "");
  // MIME parts end their lines with CR LF; a line end goes only where the text has white space.
  const std::string part(buffer.data(), length);
  // A reverse search from position 0 can match only at the very start, so this is a prefix test.
  EXPECT_EQ(part.rfind("<!-- Generated by iCorvane --><div>short</div>", 0), 0u) << part;
  EXPECT_EQ(part.compare(part.size() - 2, 2, "\r\n"), 0) << part;
  EXPECT_EQ(icons.docLink, 1);  // the flags come back as they went in
  EXPECT_EQ(icons.dbLink, 1);
  EXPECT_EQ(collapse, 1);

  // The part's text is in the note's attachment, the same whether it was
  // kept in memory or went through a file on disk.
  std::string spilledBy[2];
  // A process-wide threshold. It is saved once and put back straight after each generation, before
  // any ASSERT could leave the test with the changed value.
  const size_t keptInMemory = SpillKeptInMemory;
  for (const bool onDisk : {false, true}) {
    SpillKeptInMemory = onDisk ? 0 : keptInMemory;
    c = chunkOf(large);
    length = static_cast<uint32_t>(buffer.size());
    c->GenerateHTMLToMime(0, 1, "HTML", "", 0, buffer.data(), &length, 2, attachment, nullptr, "Body", nullptr,
                          nullptr, &icons, &collapse);
    SpillKeptInMemory = keptInMemory;
    EXPECT_EQ(c->lastStatus, 0);
    EXPECT_STREQ(attachment, "MP2_0.htm");
    BLOCKID item{};
    // Looked up on the handle the item holds open, which is where the generation attached the
    // file. These are ASSERTs because extracting and detaching need the block id found here.
    ASSERT_EQ(NSFItemInfo(item_->Handle, "$FILE", 5, &item, nullptr, nullptr, nullptr), NOERROR);
    char name[256] = {};
    ASSERT_TRUE(HostAttachmentGetInfo(item_->Handle, 0, name, sizeof name));
    EXPECT_STREQ(name, "MP2_0.htm");
    const std::string copy = dataDir() + "/spill.htm";
    ASSERT_EQ(HostExtractFile(item_->Handle, item, copy.c_str()), NOERROR);
    ASSERT_EQ(HostDetachFile(item_->Handle, item), NOERROR);
    // The bool serves as index: 0 for the round kept in memory, 1 for the round on disk.
    spilledBy[onDisk] = readFile(copy);
  }
  const std::string& spilled = spilledBy[0];
  EXPECT_EQ(spilledBy[1], spilled);
  EXPECT_EQ(spilled.rfind("<!-- Generated by iCorvane --><div>a line", 0), 0u) << spilled.substr(0, 80);
  // The text of the final flush is there too.
  const size_t end = spilled.rfind("part </div>");
  ASSERT_NE(end, std::string::npos);
  // "part </div>" is 11 characters, so the search starts right behind the closing tag and allows
  // nothing but line ends after it.
  EXPECT_EQ(spilled.find_first_not_of("\r\n", end + 11), std::string::npos) << spilled.substr(end);
  EXPECT_EQ(std::count(spilled.begin(), spilled.end(), 'a') >= 400, true);
}

TEST_F(GenerationEntryTest, AFailedSpillAttachmentIsReported) {
  QuelmRTChunk* c = spillingChunk();
  // Armed after the item has been stored and opened, so that the first object write counted is the
  // attachment's and not one made while setting up.
  host::failNth(host::Fault::ObjectWrite, 1);  // the attachment's object
  char attachment[256] = {};
  EchoCapture echo;
  generateSpillingPart(c, attachment);
  // Faults are cleared before the checks, so that the calls below, and later tests, run normally
  // whatever the outcome.
  host::clearFaults();
  EXPECT_NE(c->lastStatus, 0);
  // The name is filled in even though attaching failed, so a caller must go by lastStatus and not
  // by whether a name came back.
  EXPECT_STREQ(attachment, "MP3_0.htm");
  EXPECT_EQ(echo.messages().size(), 1u);
  // The message's text does not stay behind on disk.
  const std::string dir = SpillDirectory();
  ASSERT_FALSE(dir.empty());
  DIR* d = ::opendir(dir.c_str());
  ASSERT_NE(d, nullptr);
  std::vector<std::string> left;
  while (dirent* e = ::readdir(d))
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) left.push_back(e->d_name);
  ::closedir(d);
  // front() on an empty vector would be undefined, but the macro evaluates the streamed message
  // only when the check fails, and then there is an entry.
  EXPECT_TRUE(left.empty()) << left.front();
}

// A spill file the system cuts short (here: the file size limit) fails the
// conversion; the cut text is never attached as the message's part.
TEST_F(GenerationEntryTest, ASpillFileCutShortFailsTheConversion) {
  // The note is stored before the limit is lowered, because the limit covers every file the
  // process writes, the database included.
  QuelmRTChunk* c = spillingChunk();
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  // Past the limit the system sends this signal, which ends the process by default. Ignored, it
  // lets the write fail with an error that the conversion can report.
  void (*oldHandler)(int) = std::signal(SIGXFSZ, SIG_IGN);
  rlimit cut = old;
  // Only the soft limit drops. The hard limit stays, so the process may raise the soft one again
  // without privileges.
  cut.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &cut), 0);
  char attachment[256] = {};
  EchoCapture echo;
  const size_t keptInMemory = SpillKeptInMemory;
  SpillKeptInMemory = 0;  // the part goes to its file
  generateSpillingPart(c, attachment);
  SpillKeptInMemory = keptInMemory;
  ::setrlimit(RLIMIT_FSIZE, &old);
  // The limit and the handler are both back in place before the checks, whose own output might go
  // to a file.
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_NE(c->lastStatus, 0);
  EXPECT_FALSE(echo.messages().empty());
  BLOCKID item{};
  EXPECT_NE(NSFItemInfo(item_->Handle, "$FILE", 5, &item, nullptr, nullptr, nullptr), NOERROR);
}

// Wrapped output reads as its item: the text a browser shows of it equals
// the paragraphs' text, for letters that become character references and
// for runs in several fonts side by side, over many flushes.
TEST_F(GenerationEntryTest, WrappedOutputShowsTheItemsText) {
  std::string cjk, cyrillic;
  for (int i = 0; i < 300; ++i) cjk += "中文字符測試";
  for (int i = 0; i < 40; ++i) cyrillic += "Съешь же ещё этих мягких французских булок, да выпей чаю. ";
  // Drops the space after the last sentence, which a browser would not show at a paragraph's end.
  cyrillic.pop_back();
  std::vector<Bytes> records = {pab({}), pabReference(1)};
  // The phrase is 6 characters of 3 bytes, 18 bytes, and 900 is 50 phrases. These cuts therefore
  // fall between characters without a test, and the 5,400 bytes make six records.
  for (size_t at = 0; at < cjk.size(); at += 900)
    records.push_back(textRecord(host::hostTextFromUtf8(cjk.substr(at, 900))));
  records.push_back(paragraph());
  records.push_back(pabReference(1));
  for (size_t at = 0, end = 0; at < cyrillic.size(); at = end) {
    // Cut at a letter's start: a continuation byte of UTF-8 is 10xxxxxx.
    end = std::min(cyrillic.size(), at + 1000);
    while (end < cyrillic.size() && (static_cast<uint8_t>(cyrillic[end]) & 0xC0) == 0x80) --end;
    records.push_back(textRecord(host::hostTextFromUtf8(cyrillic.substr(at, end - at))));
  }
  records.push_back(paragraph());
  records.push_back(pabReference(1));
  // Text and style letter of each run. "soft" and "er" change style in mid-word, with no white
  // space between them: a line end put there would be shown as a space and break the comparison.
  const char* runs[][2] = {{"Some words are ", ""},  {"important", "b"}, {", some are ", ""}, {"soft", "i"},
                           {"er", "b"},              {" & <tagged> ", ""}, {"€5", "u"},       {"—", ""},
                           {"Grüße", "i"},           {".", ""}};
  std::string mixed;
  for (int round = 0; round < 20; ++round)
    for (auto& run : runs) {
      const std::string style = run[1];
      const uint8_t attributes =
          style == "b" ? ATTR_BOLD : style == "i" ? ATTR_ITALIC : style == "u" ? ATTR_UNDERLINE : 0;
      // Styled runs also switch face and colour, from 1 and 0 to 4 and 2, so neighbouring runs
      // differ in more than the attribute.
      records.push_back(
          textRecord(host::hostTextFromUtf8(run[0]), style.empty() ? 1 : 4, attributes, style.empty() ? 0 : 2));
      mixed += run[0];
    }
  // Folds spaces as a browser does and trims both ends. "  a  b " becomes "a b": the leading
  // spaces meet an empty result, the second inner one meets a space, and the last is popped.
  auto collapse = [](std::string t) {
    std::string out;
    for (char c : t)
      if (c != ' ' || (!out.empty() && out.back() != ' ')) out += c;
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
  };
  const std::string expected = cjk + "\n" + cyrillic + "\n" + collapse(mixed);
  const uint32_t id = storeItem(records);
  for (const char* format : {"HTML", "XHTML"}) {
    SCOPED_TRACE(format);
    const std::string memory = toMemory(id, format, "AddNewlines=CRLF MaxLineLength=40");
    EXPECT_EQ(BrowserText(memory), expected);
    // Makes sure lines were really broken; unwrapped output would pass the text comparison without
    // testing anything.
    EXPECT_NE(memory.find("\r\n"), std::string::npos);
    const std::string file = toFile(id, format, "AddNewlines=CRLF MaxLineLength=40");
    EXPECT_EQ(BrowserText(file, "utf-8"), expected);
  }
}

}  // namespace

namespace {
// Longest line of a text, its line end (CR LF or LF) not counted.
size_t longestLine(const std::string& text) {
  size_t longest = 0;
  for (size_t at = 0; at < text.size();) {
    // Without a further line feed, find gives npos and the minimum turns it into the text's end,
    // so the last line counts too. For "ab\r\nabc" the lengths are 2, with the CR taken off, and
    // 3.
    size_t end = std::min(text.find('\n', at), text.size());
    size_t length = end - at;
    // The length test comes first: on a blank line the byte before the end belongs to the previous
    // line, or lies before the text.
    if (length && text[end - 1] == '\r') --length;
    longest = std::max(longest, length);
    at = end + 1;
  }
  return longest;
}
size_t bareLineFeeds(const std::string& text) {
  size_t n = 0;
  // A line feed at the very start has no byte before it and counts as bare. "a\r\nb\n" gives 1.
  for (size_t i = 0; i < text.size(); ++i) n += text[i] == '\n' && (i == 0 || text[i - 1] != '\r');
  return n;
}
std::string withoutLineEnds(std::string text) {
  text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
  text.erase(std::remove(text.begin(), text.end(), '\n'), text.end());
  return text;
}

// Text records of at most about 6,000 bytes, cut between letters (a UTF-8
// continuation byte is 10xxxxxx), as the editor stores one long run.
std::vector<Bytes> oneRun(const std::string& utf8) {
  std::vector<Bytes> records;
  for (size_t at = 0, end = 0; at < utf8.size(); at = end) {
    // The limit is measured in UTF-8, before the conversion to host text. If byte 6000 falls
    // inside a letter, the end moves back to where that letter starts, and the next record begins
    // there.
    end = std::min(utf8.size(), at + 6000);
    while (end < utf8.size() && (static_cast<uint8_t>(utf8[end]) & 0xC0) == 0x80) --end;
    records.push_back(textRecord(host::hostTextFromUtf8(utf8.substr(at, end - at))));
  }
  return records;
}
}  // namespace

// A paragraph of 20,000 CJK characters in one font and a Cyrillic word of
// 3,000 letters hold no white space. Every road still ends its lines within
// the 998 bytes mail relays take (CR LF lines in memory), where no reader
// sees it: the text a browser shows is the item's, and the page validates.
TEST_F(GenerationEntryTest, TextWithoutWhiteSpaceKeepsLinesWithinTheMailLimit) {
  // The CJK text is 2,500 times 8 characters of 3 bytes, 60,000 bytes, and makes ten records. The
  // word is 300 times 10 letters of 2 bytes, 6,000 bytes, and fits in one.
  std::string cjk, word;
  for (int i = 0; i < 2500; ++i) cjk += "中文字符測試漢語";
  for (int i = 0; i < 300; ++i) word += "Съешьжеещё";
  for (const std::string& text : {cjk, word}) {
    std::vector<Bytes> records = {pab({}), pabReference(1)};
    for (Bytes& r : oneRun(text)) records.push_back(r);
    const uint32_t id = storeItem(records);
    for (const char* format : {"HTML", "XHTML"}) {
      SCOPED_TRACE(std::string(format) + (text == cjk ? " CJK" : " Cyrillic"));
      size_t pieces = 0;
      const std::string memory = toCallback(id, format, "AddNewlines=CRLF", &pieces);
      // Measured on the joined pieces, so a line that runs from one callback piece into the next
      // counts at its full length.
      EXPECT_LE(longestLine(memory), 998u);
      EXPECT_EQ(bareLineFeeds(memory), 0u);
      EXPECT_EQ(BrowserText(memory), text);
      const std::string file = toFile(id, format, "AddNewlines=CRLF");
      EXPECT_LE(longestLine(file), 998u);
      EXPECT_EQ(BrowserText(file, "utf-8"), text);
      const bool xhtml = std::string(format) == "XHTML";
      EXPECT_EQ(xhtml ? XhtmlValidatorMessages(memory) : Html401ValidatorMessages(memory), "");
      EXPECT_EQ(xhtml ? XhtmlValidatorMessages(file) : Html401ValidatorMessages(file), "");
      if (text == word) {
        const std::string whole = toMemory(id, format, "AddNewlines=CRLF");
        EXPECT_LE(longestLine(whole), 998u);
        EXPECT_EQ(bareLineFeeds(whole), 0u);
        EXPECT_EQ(BrowserText(whole), text);
      }
    }
    // Plain text is cut between whole characters.
    SCOPED_TRACE(text == cjk ? "text CJK" : "text Cyrillic");
    const std::string file = toFile(id, "Plain Text", "AddNewlines=CRLF");
    EXPECT_LE(longestLine(file), 998u);
    // In plain text a line end cannot be hidden inside markup, so the ends are taken out before
    // the comparison. Looking for the text, not for equality, leaves room for anything written
    // around it.
    EXPECT_NE(withoutLineEnds(file).find(text), std::string::npos);
  }
}

// A list's markers stand left of its items' text: with hanging first lines
// (the editor's bullets and numbers) the items' text still starts inside
// the page and after the markers, as the class rules and the inline styles
// give it, in every indent form.
TEST_F(GenerationEntryTest, ListItemsStartInsideThePageAfterTheirMarkers) {
  const uint16_t bullet = 0x0400, numbered = 0x1000;
  // An extended definition with its margins in percent: 10 % left, 2 % first line.
  Bytes percent = pab({.id = 5, .left = 2160, .firstLine = 720, .flags = numbered, .flags2 = 0x0008 | 0x0020});
  // Grows the 70-byte record to 82 with zero bytes. The length word at offset 2 has to follow,
  // since it still holds the old size.
  percent.resize(82);
  put16(percent, 2, 82);
  // The percentages sit in the added part: 10 at offset 72 and 2 at offset 76. The first line is
  // again left of the other lines, so this item hangs like the first four.
  put16(percent, 72, 10);
  put16(percent, 76, 2);
  // Six list paragraphs, each with its own definition. Five have hanging first lines; the sixth,
  // with 2880 against 2160, is indented to the right.
  const uint32_t id = storeItem(
      {pab({.id = 1, .left = 2160, .firstLine = 720, .flags = bullet}), pabReference(1), textRecord("one"),
       paragraph(), pab({.id = 2, .left = 2880, .firstLine = 1080, .flags = bullet}), pabReference(2),
       textRecord("one.one"), paragraph(), pab({.id = 3, .left = 1440, .firstLine = 0, .flags = numbered}),
       pabReference(3), textRecord("first"), paragraph(),
       pab({.id = 4, .left = 4320, .firstLine = 1440, .flags = numbered}), pabReference(4), textRecord("deep"),
       paragraph(), percent, pabReference(5), textRecord("percent"), paragraph(),
       pab({.id = 6, .left = 2160, .firstLine = 2880, .flags = bullet}), pabReference(6), textRecord("indented")});
  for (const char* format : {"HTML", "XHTML"})
    for (const char* options : {"", "MoveStylesInline=Yes", "RelativeIndents=Yes"}) {
      SCOPED_TRACE(std::string(format) + " " + options);
      const std::string page = toMemory(id, format, options);
      // ListIndents gives four words for each list tag: the tag, margin, padding and first-line
      // indent. The loop reads the tag and its body the three numbers.
      std::istringstream lists(ListIndents(page));
      int count = 0;
      bool positive = false;
      for (std::string tag; lists >> tag; ++count) {
        double margin = 0, padding = 0, indent = 0;
        lists >> margin >> padding >> indent;
        // A negative indent would pull the first line back to the left, over the marker.
        EXPECT_GE(indent, 0.0) << tag << " " << margin << " " << padding;
        // The sum is where the first line's text starts, and it must leave a gap on the left for
        // the marker.
        EXPECT_GE(margin + padding + indent, 0.25) << tag << " " << margin << " " << padding << " " << indent;
        positive = positive || indent > 0;
      }
      // One entry for each of the six paragraphs. Without this count a page with no lists would
      // pass the checks in the loop unseen.
      EXPECT_EQ(count, 6) << page;
      EXPECT_TRUE(positive) << "a first line indented right keeps its indent";
    }
}
