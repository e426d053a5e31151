// The generation entry points over stored items, end to end through the
// alteration engine: golden documents in every output kind and on every
// output road, judged by the XHTML and HTML 4.01 validators.
#include <gtest/gtest.h>

#include <clocale>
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
#include "core/rt_item.h"
#include "core/session.h"
#include "core/signatures.h"
#include "core/tracked_alloc.h"
#include "engine/rt_chunk.h"
#include "export/mime_types.h"
#include "host/host_charset.h"
#include "host/host_store.h"
#include "host/host_time.h"
#include "support/records.h"
#include "support/store_fixture.h"
#include "support/validators.h"

namespace {

using namespace testsupport;

// A paragraph definition (70 bytes) with the fields the renderers read.
struct Pab {
  uint16_t id = 1;
  uint16_t left = 1440, firstLine = 1440;
  uint16_t alignment = 0, spacing = 0, above = 0, below = 0;
  uint16_t flags = 0, flags2 = 0;
};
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
  put16(b, 0, SIG_CD_BIDI_TEXT);
  return b;
}
// A COLOR record: flags, red, green, blue.
Bytes colorRecord(uint16_t flags, uint8_t r, uint8_t g, uint8_t b) {
  Bytes c = byteRecord(0xD2, 8);
  put16(c, 2, flags);
  c[4] = r, c[5] = g, c[6] = b;
  return c;
}

struct GoldenItem {
  const char* name;
  std::vector<Bytes> records;
  const char* options;
};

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
const Format kFormats[] = {{"HTML", "html"}, {"XHTML", "xhtml"}, {"Plain Text", "txt"}};

std::string goldenPath(const std::string& name) { return std::string(CORVANE_TEST_DATA) + "/golden/" + name; }

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string platformText(const std::string& host) {
  std::string out(host.size() * 3 + 1, '\0');
  uint16_t n = HostTranslatePlatformText(PLATFORM_TEXT_OUTPUT_FILE, host.data(), static_cast<uint16_t>(host.size()),
                                         out.data(), static_cast<uint16_t>(out.size()));
  out.resize(host.empty() ? 0 : n);
  return out;
}

std::string* callbackText = nullptr;
uint16_t collectText(QuelmRTChunk*, const char* text, uint16_t length) {
  if (callbackText) callbackText->append(text, length);
  return 0;
}

class GenerationEntryTest : public StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    std::setlocale(LC_ALL, "C");
    host::setClock(170000000000LL);  // 2023-11-14 22:13:20 UTC
    host::setTimeZone(60);
    session_ = std::make_unique<LSXLsiSession>();
    session_->InitializeSettings();
  }
  void TearDown() override {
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
    EXPECT_EQ(HostItemAppend(note, 0, "Body", 4, TYPE_COMPOSITE, v.data() + 2, static_cast<uint32_t>(v.size() - 2)),
              NOERROR);
    uint16_t noteClass = 1;
    HostNoteSetInfo(note, NOTE_INFO_CLASS, &noteClass);
    EXPECT_EQ(HostNoteUpdate(note, 0), NOERROR);
    uint32_t id = 0;
    HostNoteGetInfo(note, NOTE_INFO_ID, &id);
    HostNoteClose(note);
    return id;
  }

  // A fresh item on the note and its chunk "Everything".
  QuelmRTChunk* chunkOf(uint32_t noteId, const char* definition = "Everything") {
    item_.reset();
    item_ = std::make_unique<QuelmRTItem>(session_.get());
    EXPECT_EQ(item_->Connect("", dbPath.c_str(), noteId, "Body", 0), NOERROR);
    QuelmRTChunk* c = item_->DefineChunk(definition);
    EXPECT_NE(c, nullptr);
    return c;
  }

  std::string toMemory(uint32_t noteId, const char* format, const std::string& options,
                       const char* subDefinition = nullptr) {
    QuelmRTChunk* c = chunkOf(noteId);
    if (!c) return "";
    char* text = c->GenerateHTML(subDefinition, format, options.c_str(), 0, nullptr, nullptr);
    EXPECT_EQ(c->lastStatus, 0) << format << " " << options;
    EXPECT_EQ(c->errorCode, 0);
    if (!text) return "";
    std::string out(text, session_->TextLength);
    EXPECT_EQ(text[session_->TextLength], '\0');
    TrackedFree(session_.get(), text);
    return out;
  }

  std::string toFile(uint32_t noteId, const char* format, const std::string& options) {
    QuelmRTChunk* c = chunkOf(noteId);
    if (!c) return "";
    FILE* file = std::tmpfile();
    uint32_t length = 0;
    char attachment[256] = "x";
    c->GenerateHTMLToMime(0, 0, format, options.c_str(), static_cast<uint16_t>(options.size()), nullptr, &length, 0,
                          attachment, file, "page.htm", nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(c->lastStatus, 0) << format;
    EXPECT_STREQ(attachment, "");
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
    const std::string withEvents = options + " OutputToEvent=80 OutputAllToEvent=Yes";
    char* text = c->GenerateHTML(nullptr, format, withEvents.c_str(), 0, &collectText, nullptr);
    callbackText = nullptr;
    EXPECT_EQ(c->lastStatus, 0) << format;
    EXPECT_EQ(c->state->ActOnText, nullptr);  // the call's callback is dropped after it
    *pieces = collected.size();
    if (text) {
      collected.append(text, session_->TextLength);
      TrackedFree(session_.get(), text);
    }
    return collected;
  }

  std::unique_ptr<LSXLsiSession> session_;
  std::unique_ptr<QuelmRTItem> item_;
};

constexpr char kComment[] = "<!-- Generated by iCorvane -->";

TEST_F(GenerationEntryTest, GoldenDocumentsOnEveryRoad) {
  const bool update = std::getenv("CORVANE_UPDATE_GOLDEN") != nullptr;
  for (const GoldenItem& item : goldenItems()) {
    const uint32_t id = storeItem(item.records);
    for (const Format& f : kFormats) {
      SCOPED_TRACE(std::string(item.name) + "." + f.suffix);
      const std::string name = std::string(item.name) + "." + f.suffix;
      const std::string memory = toMemory(id, f.format, item.options);
      if (update) std::ofstream(goldenPath(name), std::ios::binary) << memory;
      EXPECT_EQ(memory, readFile(goldenPath(name)));

      // A file gets the same text without the generated-by comment, which
      // only the forms without a caller's file carry, in the platform's
      // character set (the markup kinds write character references).
      ASSERT_EQ(memory.compare(0, sizeof kComment - 1, kComment), 0);
      EXPECT_EQ(toFile(id, f.format, item.options), platformText(memory.substr(sizeof kComment - 1)));
      size_t pieces = 0;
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

}  // namespace
