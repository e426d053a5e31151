// Decoding the part items of inbound MIME messages: transfer encodings,
// character sets, line ends, pictures by content id and inline application
// parts.
#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/attachments.h"
#include "core/base64.h"
#include "core/kept_blocks.h"
#include "core/mime_part_layout.h"
#include "core/rt_item.h"
#include "core/status.h"
#include "core/session.h"
#include "core/rt_chunk.h"
#include "host/host_api.h"
#include "host/host_env.h"
#include "htmlimport/inbound_parts.h"
#include "support/host_fixture.h"
#include "support/mime_fixtures.h"

namespace {
using testsupport::MimeFixturePart;

constexpr const char* kHtmlQp = "Content-Type: text/html; charset=%s\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n";

std::string headers(const char* format, const char* charset) {
  char text[256];
  std::snprintf(text, sizeof text, format, charset);
  return text;
}

class InboundPartsTest : public testsupport::HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    ASSERT_EQ(HostDbCreate("in.nsf"), NOERROR);
    ASSERT_EQ(HostDbOpen("in.nsf", &db_), NOERROR);
    ASSERT_EQ(HostNoteCreate(db_, &note_), NOERROR);
  }
  void TearDown() override {
    HostNoteClose(note_);
    HostDbClose(db_);
    HostFixture::TearDown();
  }

  // The decoded text of one body part (the NULs the decoder leaves kept).
  STATUS decode(const std::string& head, const std::string& body, std::string* out, uint32_t flags = 2) {
    MimeFixturePart part{flags, 2, "", head, body};
    const std::vector<uint8_t> value = testsupport::MimePartValue(part);
    char* text = nullptr;
    uint32_t length = 0;
    options_ = {};
    STATUS s = DecodeMIMETextPart(note_, value.data(), static_cast<uint32_t>(value.size()), "text/html", &text,
                                  &length, &options_);
    out->assign(text ? text : "", text ? length : 0);
    std::free(text);
    return s;
  }

  DHANDLE db_ = 0;
  DHANDLE note_ = 0;
  inboundoptions_info options_;  // the parser's option text of the last decode
};

TEST_F(InboundPartsTest, TextPartsDecodeByEncodingAndCharset) {
  struct Case {
    const char* name;
    std::string head;
    std::string body;
    STATUS status;
    std::string text;
    const char* option;
  };
  const std::string b64Head = "Content-Type: text/html; charset=windows-1252\r\nContent-Transfer-Encoding: base64\r\n\r\n";
  const Case cases[] = {
      {"latin-1 escape", headers(kHtmlQp, "iso-8859-1"), "<p>caf=E9</p>", 0, "<p>café</p>", "Charset='utf-8"},
      {"stray byte in UTF-8", headers(kHtmlQp, "utf-8"), "<p>caf=E9 x</p>", 0, "<p>caf&eacute; x</p>",
       "Charset='utf-8"},
      {"quoted charset", headers(kHtmlQp, "\"UTF-8\""), "<p>=C3=A9</p>", 0, "<p>é</p>", "Charset='UTF-8"},
      {"soft breaks and line ends", headers(kHtmlQp, "us-ascii"), "<p>\r\na=\r\nb=0D=0Ac\r\nd</p>", 0,
       std::string("<p>\0ab\nc d</p>", 14), "Charset='us-ascii"},
      {"literal UTF-8", "Content-Type: text/html\r\n\r\n", "<p>Ж€😀</p>", 0, "<p>Ж€😀</p>", ""},
      {"windows-1252 in base64", b64Head, "PHA+gCCTeJQ8L3A+", 0, "<p>€ “x”</p>", "Charset='utf-8"},
      {"binary", "Content-Type: text/html\r\nContent-Transfer-Encoding: binary\r\n\r\n", "a\r\nb\xE9", 0,
       std::string("a\0b\xE9", 4), ""},
      {"not HTML", "Content-Type: text/plain\r\n\r\n", "x", ERR_ITEM_NOT_FOUND, "", ""},
      // Sources are judged on the parsed page, not here.
      {"remote image", headers(kHtmlQp, "utf-8"), "<img src=3D\"http://x.example/a.gif\">", 0,
       "<img src=\"http://x.example/a.gif\">", "Charset='utf-8"},
      // Sequences held across soft breaks and cut by long plain runs; line
      // ends and stray bytes past the first 16 bytes of a run.
      {"sequence across a soft break", headers(kHtmlQp, "utf-8"), "<p>=C3=\r\n=A9 and =C3\xA9</p>", 0,
       "<p>é and é</p>", "Charset='utf-8"},
      {"sequence cut by a long run", headers(kHtmlQp, "utf-8"), "=E2=82" + std::string(20, 'x') + "=E2", 0,
       "&acirc;&#130;" + std::string(20, 'x') + "&acirc;", "Charset='utf-8"},
      {"line end after a long run", headers(kHtmlQp, "utf-8"), "<p>" + std::string(20, 'a') + "</p>\r\nnext", 0,
       "<p>" + std::string(20, 'a') + std::string("</p>\0next", 9), "Charset='utf-8"},
      {"stray byte after a long run", "Content-Type: text/html\r\n\r\n", "abcdefghijklmnopq\xE9r\r\ns", 0,
       "abcdefghijklmnopq&eacute;r s", ""},
      {"latin-1 bytes in a long run", "Content-Type: text/html; charset=iso-8859-1\r\n\r\n",
       "caf\xE9 " + std::string(20, 'z') + "\xE9\r\nx", 0, "café " + std::string(20, 'z') + "é x",
       "Charset='utf-8"},
      // Escapes amid long runs: plain ones, whole sequences of two to four
      // bytes, one cut by a plain escape and an escaped CR alone.
      {"escapes amid long runs", headers(kHtmlQp, "utf-8"),
       std::string(20, 'a') + "=3D=E2=82=AC=F0=9F=93=88=D0=96" + std::string(20, 'b') + "=C3=41x=0Dy", 0,
       std::string(20, 'a') + "=€📈Ж" + std::string(20, 'b') + "&Atilde;Ax\ry", "Charset='utf-8"},
      {"escapes of a set of one byte", headers(kHtmlQp, "windows-1252"), std::string(20, 'a') + "=3D=E9", 0,
       std::string(20, 'a') + "=é", "Charset='utf-8"},
      // A soft line break inside the reference does not hide its "cid:".
      {"content id split", headers(kHtmlQp, "utf-8"), "<img src=3D'ci=\r\nd:a@b'>", 0, "<img src='cid:a@b'>",
       "Charset='utf-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text;
    EXPECT_EQ(decode(c.head, c.body, &text), c.status);
    EXPECT_EQ(text, c.status ? "" : c.text);
    EXPECT_STREQ(options_.text, c.option);
  }
  // Not a body part with headers: not the part sought.
  std::string text;
  EXPECT_EQ(decode(headers(kHtmlQp, "utf-8"), "<p>x</p>", &text, 1), ERR_ITEM_NOT_FOUND);
}

// A long body is decoded a piece at a time: escapes, sequences and soft
// line breaks cut by a piece's end read as in one piece.
TEST_F(InboundPartsTest, EscapesAtEveryPlaceOfALongBody) {
  for (size_t lead = 4085; lead < 4100; ++lead) {
    SCOPED_TRACE(lead);
    const std::string body = std::string(lead, 'a') + "=3D=C3=A9=\r\n=E2=\r\n=82=AC=\nb=0D=0Ac" + std::string(40, 'd');
    std::string text;
    ASSERT_EQ(decode(headers(kHtmlQp, "utf-8"), body, &text), NOERROR);
    EXPECT_EQ(text, std::string(lead, 'a') + "=é€b\nc" + std::string(40, 'd'));
  }
}

// Mail names its sets as the web does ("gb2312", "KOI8-R", "EUC-JP"), not
// as the host's table spells them: each must still be read in its own set,
// never taken for UTF-8.
TEST_F(InboundPartsTest, WebNamesOfSetsDecodeInTheirSet) {
  struct Case {
    const char* charset;
    std::string body;  // quoted-printable
    std::string text;  // UTF-8
  };
  const Case cases[] = {
      {"gb2312", "<p>=D6=D0=CE=C4=CE=C4=B1=BE</p>", "<p>中文文本</p>"},
      {"GB2312", "<p>=D6=D0=CE=C4</p>", "<p>中文</p>"},
      {"\"gbk\"", "<p>=D6=D0=CE=C4</p>", "<p>中文</p>"},
      {"koi8-r", "<p>=F0=D2=C9=D7=C5=D4</p>", "<p>Привет</p>"},
      {"EUC-JP", "<p>=C6=FC=CB=DC</p>", "<p>日本</p>"},
      {"euc_kr", "<p>=C7=D1=B1=B9</p>", "<p>한국</p>"},
      {"ISO-8859-2", "<p>=B3=F3d=BC</p>", "<p>łódź</p>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.charset);
    std::string text;
    EXPECT_EQ(decode(headers(kHtmlQp, c.charset), c.body, &text), NOERROR);
    EXPECT_EQ(text, c.text);
    EXPECT_STREQ(options_.text, "Charset='utf-8");
  }
}

TEST_F(InboundPartsTest, OnlyMarkedMailAtLevelTwo) {
  writeIni("iCorvaneInboundRendering=2\n");
  const std::string head = "Content-Type: text/html\r\nContent-Transfer-Encoding: base64\r\n\r\n";
  std::string text;
  EXPECT_EQ(decode("Content-Type: text/html\r\n\r\n", "<p>x</p>", &text), ERR_ITEM_NOT_FOUND);
  EXPECT_EQ(decode("Content-Type: text/html\r\n\r\n", "<!-- Generated by iCorvane --><p>x</p>", &text), NOERROR);
  // A base64 body never carries the marker in its stored form.
  EXPECT_EQ(decode(head, "PCEtLSBHZW5lcmF0ZWQgYnkgaUNvcnZhbmUgLS0+", &text), ERR_ITEM_NOT_FOUND);
}

// A multi-byte character of the source set is never cut between the
// pieces of a long translation, wherever the piece limits fall.
TEST_F(InboundPartsTest, LongShiftJisBodyKeepsEveryCharacter) {
  const std::string head = "Content-Type: text/html; charset=Shift_JIS\r\n\r\n";
  for (const std::string lead : {"", "a", "ab", "abc"}) {
    std::string body = lead, expected = lead;
    for (int i = 0; i < 1500; ++i) {
      body += "\x93\xFA\x96\x7B";  // 日本
      expected += "日本";
    }
    std::string text;
    ASSERT_EQ(decode(head, body, &text), NOERROR);
    EXPECT_EQ(text, expected) << "lead " << lead.size();
    EXPECT_STREQ(options_.text, "Charset='utf-8");
  }
}

// A part of ASCII bytes alone labelled with a set of one byte a character
// that keeps ASCII is its own UTF-8, every control and sign as it stands;
// in a set with shifts or sequences the same bytes still name other
// characters, and a single other byte past a long run sends the part
// through its set.
TEST_F(InboundPartsTest, AsciiPartsOfSingleByteSetsReadAsThemselves) {
  std::string body, text;
  for (int b = 1; b < 0x80; ++b)
    if (b != '\r') body += b == '=' ? std::string("=3D") : std::string(1, static_cast<char>(b));
  for (int b = 1; b < 0x80; ++b)
    if (b != '\r') text += static_cast<char>(b);
  const std::string run(5000, 'x');
  struct Case {
    const char* charset;
    std::string body;  // quoted-printable
    std::string text;  // UTF-8
  };
  const Case cases[] = {
      {"iso-8859-1", body, text},   {"us-ascii", body, text},     {"windows-1252", body, text},
      {"ISO-8859-2", body, text},   {"iso-8859-5", body, text},   {"ISO-8859-15", body, text},
      {"windows-1251", body, text}, {"windows-1258", body, text}, {"ANSI", body, text},
      {"ms-1252", body, text},
      {"ISO-2022-JP", "<p>\x1B$BF|K\\\x1B(B</p>", "<p>日本</p>"},
      {"UTF-7", "<p>+ZeVnLA-</p>", "<p>日本</p>"},
      {"iso-8859-1", run + "caf=E9", run + "café"},
      {"windows-1251", run + "=CC=E8=F0", run + "Мир"},
      {"ANSI", run + "=80 =E9", run + "€ é"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.charset + std::string(" ") + c.text.substr(c.text.size() - 5));
    std::string out;
    EXPECT_EQ(decode(headers(kHtmlQp, c.charset), c.body, &out), NOERROR);
    EXPECT_EQ(out, c.text);
    if (std::string_view(c.charset) != "us-ascii") {
      EXPECT_STREQ(options_.text, "Charset='utf-8");
    }
  }
  // No translator is needed for such a part; another one cannot do without.
  host::failNth(host::Fault::CharsetLoad, 1, host::FaultRepeat::AndAfter);
  std::string out;
  EXPECT_EQ(decode(headers(kHtmlQp, "ANSI"), body, &out), NOERROR);
  EXPECT_EQ(out, text);
  EXPECT_STREQ(options_.text, "Charset='utf-8");
  EXPECT_NE(decode(headers(kHtmlQp, "ANSI"), "caf=E9", &out), NOERROR);
  host::clearFaults();
}

TEST_F(InboundPartsTest, PicturesAndApplicationParts) {
  const std::string dir = dataDir() + "/fixtures";
  std::filesystem::create_directories(dir);
  const auto fixtures = testsupport::BuildMimeFixtures(dir);
  const auto& related = fixtures.at("related");
  ASSERT_EQ(testsupport::StoreMimeFixture(note_, related), NOERROR);
  STATUS status = 1;
  mimeimage_info* list = CollectMIMEImageParts(note_, "Body", nullptr, &status, nullptr);
  EXPECT_EQ(status, NOERROR);
  size_t n = 0;
  for (const mimeimage_info* e = list; e; e = e->next, ++n) {
    ASSERT_LT(n, related.images.size());
    EXPECT_STREQ(e->contentId, related.images[n].contentId.c_str());
    EXPECT_EQ(e->kind, related.images[n].kind);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(e->data), e->length), related.images[n].bytes);
  }
  EXPECT_EQ(n, 2u);

  // The chunk that imports the HTML owns the list and finds by content id.
  LSXLsiSession session;
  session.InitializeSettings();
  auto* item = new QuelmRTItem(&session);
  ASSERT_EQ(item->CreateBackend(note_, "Other", 1), NOERROR);
  ASSERT_NE(item->defaultChunk, nullptr);
  StoreMIMEImagesInChunk(item->defaultChunk, list);
  const mimeimage_info* photo = FindMIMEImageInChunk(item->defaultChunk, "photo1");
  ASSERT_NE(photo, nullptr);
  EXPECT_EQ(photo->kind, kMimeImageJpeg);
  EXPECT_EQ(FindMIMEImageInChunk(item->defaultChunk, "<photo1>"), nullptr);
  delete item;

  EXPECT_EQ(AttachMIMEApplicationParts(note_, "Body", nullptr), NOERROR);
  uint8_t* data = nullptr;
  uint32_t length = 0;
  ASSERT_EQ(ReadAttachmentToBuffer(note_, "figures.csv", &data, &length), NOERROR);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(data), length), "col1,col2\r\n1,2\r\n");
  std::free(data);
  // Without a file name the part is attached as file001.
  MimeFixturePart unnamed{3, 2, "--b\r\n", "Content-Type: application/pdf\r\nContent-Disposition: inline\r\n\r\n", "%PDF"};
  const std::vector<uint8_t> value = testsupport::MimePartValue(unnamed);
  EXPECT_EQ(AttachMIMEApplicationPart(value.data(), static_cast<uint32_t>(value.size()), note_), NOERROR);
  EXPECT_EQ(FindAttachmentName(note_, const_cast<char*>("file001"), 0), 1);

  // A PNG stops the rendering: no list, one log line.
  DHANDLE other = 0;
  ASSERT_EQ(HostNoteCreate(db_, &other), NOERROR);
  ASSERT_EQ(testsupport::StoreMimeFixture(other, fixtures.at("png")), NOERROR);
  EXPECT_EQ(CollectMIMEImageParts(other, "Body", nullptr, &status, nullptr), nullptr);
  EXPECT_EQ(status, STS_RENDERING_REFUSED);
  EXPECT_EQ(testsupport::logLinesContaining("Rendering skipped due to PNG images").size(), 1u);
  HostNoteClose(other);
}

// Pictures whose bodies the router kept in files of the note (too long for
// an item), many of them, one replaced by the attachment its disposition
// names: each is collected with its own bytes, in order.
// A text part too large for an item lies in a file of the note; its bytes
// go once decoded, before the set is translated, and every road of the
// decoding still reads them whole.
TEST_F(InboundPartsTest, TextPartsWhoseBodiesLieInFilesKeepEveryCharacter) {
  struct Case {
    const char* name;
    std::string head;
    std::string unit;      // one piece of the body as sent
    std::string expected;  // the same piece in UTF-8
    bool base64 = false;
  };
  const Case cases[] = {
      {"koi8-r (read here)", "Content-Type: text/html; charset=koi8-r\r\n\r\n", "<p>\xF0\xD2\xC9\xD7\xC5\xD4 \xCD\xC9\xD2</p>\r\n",
       "<p>Привет мир</p>"},
      {"Shift_JIS (the host's set)", "Content-Type: text/html; charset=Shift_JIS\r\n\r\n", "<p>\x93\xFA\x96\x7B</p>\r\n",
       "<p>日本</p>"},
      {"utf-8 in base64", "Content-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n\r\n",
       "<p>€ 予算 😀 отчёт</p>\r\n", "<p>€ 予算 😀 отчёт</p>", true},
      {"windows-1252 quoted-printable", headers(kHtmlQp, "windows-1252"), "<p>caf=E9 =80 na=EFve</p>\r\n",
       "<p>café € naïve</p>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DHANDLE note = 0;
    ASSERT_EQ(HostNoteCreate(db_, &note), NOERROR);
    std::string body, expected;
    while (body.size() < 70000) {
      body += c.unit;
      expected += c.expected;
    }
    if (c.base64) {
      std::string lines(body.size() * 2, '\0');
      Base64Encoder encoder(lines.data(), lines.size(), nullptr, false, true);
      ASSERT_EQ(encoder.Feed(reinterpret_cast<const uint8_t*>(body.data()), body.size()), NOERROR);
      ASSERT_EQ(encoder.Finish(), NOERROR);
      lines.resize(std::strlen(lines.c_str()));
      body = lines;
    }
    testsupport::MimeFixture message;
    message.parts.push_back({MIMEPART_HAS_HEADERS, MIMEPART_BODY, "", "MIME-Version: 1.0\r\n" + c.head, body});
    ASSERT_EQ(testsupport::StoreMimeFixture(note, message), NOERROR);
    ASSERT_EQ(AttachmentNames(note).size(), 1u);  // the body lies in a file
    char* text = nullptr;
    uint32_t length = 0;
    inboundoptions_info options;
    EXPECT_EQ(FindMIMETextPart(note, "Body", "text/html", &text, &length, &options), NOERROR);
    std::string read(text ? text : "", text ? length : 0);
    std::free(text);
    // A line end after a tag is a NUL the import drops.
    read.erase(std::remove(read.begin(), read.end(), '\0'), read.end());
    EXPECT_EQ(read.size(), expected.size());
    EXPECT_TRUE(read == expected);
    EXPECT_STREQ(options.text, "Charset='utf-8");
    HostNoteClose(note);
  }
}

// The decoded text is the caller's to free, or, lent, to give back to the
// thread's kept blocks: either way the thread counts nothing out after it,
// so its kept blocks follow what its conversions need.
TEST_F(InboundPartsTest, DecodedTextLeavesTheThreadsCountWhenReleased) {
  DHANDLE note = 0;
  ASSERT_EQ(HostNoteCreate(db_, &note), NOERROR);
  testsupport::MimeFixture message;
  const std::string body(40000, 'x');
  message.parts.push_back({MIMEPART_HAS_HEADERS, MIMEPART_BODY, "",
                           "MIME-Version: 1.0\r\nContent-Type: text/html; charset=utf-8\r\n\r\n", body});
  ASSERT_EQ(testsupport::StoreMimeFixture(note, message), NOERROR);
  for (const bool lent : {false, true}) {
    std::thread reader([&] {
      char* text = nullptr;
      uint32_t length = 0;
      ASSERT_EQ(FindMIMETextPart(note, "Body", "text/html", &text, &length, nullptr, lent), NOERROR);
      EXPECT_EQ(std::string_view(text, length), body);
      EXPECT_EQ(keptblocks::ThreadLentBytes(), lent ? malloc_usable_size(text) : 0u);
      if (lent) {
        keptblocks::Give(text);
        EXPECT_GE(keptblocks::ThreadKeptBytes(), body.size());
      } else {
        std::free(text);
      }
      EXPECT_EQ(keptblocks::ThreadLentBytes(), 0u);
    });
    reader.join();
  }
  HostNoteClose(note);
}

TEST_F(InboundPartsTest, PicturesWhoseBodiesLieInFiles) {
  constexpr size_t kPictures = 12;
  testsupport::MimeFixture message;
  message.parts.push_back({MIMEPART_HAS_HEADERS, MIMEPART_PROLOG, "",
                           "MIME-Version: 1.0\r\nContent-Type: multipart/related; boundary=\"b1\"\r\n\r\n", "\r\n"});
  std::vector<std::string> sent;
  for (size_t i = 0; i < kPictures; ++i) {
    std::string bytes = "GIF89a";
    while (bytes.size() < 60000) bytes += "€ 予算 😀 " + std::to_string(i);
    std::string lines(bytes.size() * 2, '\0');
    Base64Encoder encoder(lines.data(), lines.size(), nullptr, false, true);
    ASSERT_EQ(encoder.Feed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), NOERROR);
    ASSERT_EQ(encoder.Finish(), NOERROR);
    lines.resize(std::strlen(lines.c_str()));
    std::string head = "Content-Type: image/gif\r\nContent-Transfer-Encoding: base64\r\nContent-ID: <p" +
                       std::to_string(i) + ">\r\n";
    if (i == 5) {
      // Its disposition names an attachment of the note: that file's bytes stand for it.
      bytes = "GIF89a € attached";
      ASSERT_EQ(AttachBufferAsFile(db_, note_, "Bild €.gif", bytes.data(), static_cast<uint32_t>(bytes.size())),
                NOERROR);
      head += "Content-Disposition: attachment; filename=\"Bild €.gif\"\r\n";
    }
    message.parts.push_back({MIMEPART_HAS_HEADERS | MIMEPART_HAS_BOUNDARY, MIMEPART_BODY, "--b1\r\n", head + "\r\n",
                             lines});
    sent.push_back(bytes);
  }
  message.parts.push_back({MIMEPART_HAS_BOUNDARY, MIMEPART_EPILOG, "--b1--\r\n", "", ""});
  ASSERT_EQ(testsupport::StoreMimeFixture(note_, message), NOERROR);
  ASSERT_EQ(AttachmentNames(note_).size(), kPictures + 1);  // every body in a file
  STATUS status = 1;
  mimeimage_info* list = CollectMIMEImageParts(note_, "Body", nullptr, &status, nullptr);
  EXPECT_EQ(status, NOERROR);
  size_t n = 0;
  for (const mimeimage_info* e = list; e; e = e->next, ++n) {
    ASSERT_LT(n, kPictures);
    EXPECT_EQ(std::string(e->contentId), "p" + std::to_string(n));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(e->data), e->length), sent[n]) << n;
  }
  EXPECT_EQ(n, kPictures);
  FreeMIMEImageList(list);
}

}  // namespace
