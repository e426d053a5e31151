// The parser's input streams: decoding by each encoding from memory, from a
// file and from rich-text records (whole and cut into pieces), positions,
// push-back, and reads that must stay inside their source.
#include "htmlparse/input_stream.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Collects characters up to the end marker, which is not part of the result. The cap bounds the
// loop, so a stream that never reports its end gives a wrong result instead of hanging the test.
std::vector<int> ReadAll(htmlstream_info* s, size_t cap = 10000) {
  std::vector<int> out;
  for (size_t i = 0; i < cap; ++i) {
    int c = ReadHtmlChar(s);
    if (c == kEndOfInput) break;
    out.push_back(c);
  }
  return out;
}

// Turns the characters into text so that a failed comparison shows them readably: {0xE9, ' '}
// becomes "E9 20 ".
std::string Hex(const std::vector<int>& v) {
  std::string s;
  char buf[16];
  for (int c : v) {
    std::snprintf(buf, sizeof buf, "%X ", c);
    s += buf;
  }
  return s;
}

// The ways a byte sequence reaches a stream.
enum class Driver { Memory, File, RichWhole, RichBytes };
const char* DriverName(Driver d) {
  switch (d) {
    case Driver::Memory: return "memory";
    case Driver::File: return "file";
    case Driver::RichWhole: return "rich text, one record";
    case Driver::RichBytes: return "rich text, one record per byte";
  }
  return "?";
}

// Owns what a stream reads from: exact-size blocks, so the address
// sanitizer sees any read past them.
struct StreamUnderTest {
  // The stream is given a pointer to this parser, which supplies the options and collects the
  // warnings and messages that the tests read afterwards.
  htmlparser_info parser;
  std::vector<std::unique_ptr<uint8_t[]>> blocks;
  // Set only for the two rich-text drivers. The stream gets a bare pointer to it, so it has to
  // live as long as the stream.
  std::unique_ptr<PieceListSource> source;
  FILE* file = nullptr;
  std::unique_ptr<htmlstream_info> stream;

  // Feeds the same bytes through the chosen source. The options are set first, so they are in
  // place before a stream is opened.
  StreamUnderTest(Driver driver, int encoding, const std::string& bytes, int tabSize = 4) {
    parser.Options.CharEncoding = encoding;
    parser.Options.TabSize = tabSize;
    switch (driver) {
      case Driver::Memory: {
        const uint8_t* b = Block(bytes.data(), bytes.size());
        stream = OpenHtmlSpanStream(&parser, b, b + bytes.size());
        break;
      }
      case Driver::File:
        file = std::tmpfile();
        std::fwrite(bytes.data(), 1, bytes.size(), file);
        // A file stream starts at the current place in the file, which after writing is the end.
        // Without going back to the start it would read nothing.
        std::rewind(file);
        stream = OpenHtmlFileStream(&parser, file);
        break;
      case Driver::RichWhole:
      case Driver::RichBytes: {
        std::vector<richtextpiece_info> pieces;
        // The record size is either the whole input or one byte, which splits every multi-byte
        // character and every CR LF across records. For empty input the step would be 0, but the
        // loop below then does not run at all and the source has no pieces.
        size_t step = driver == Driver::RichWhole ? bytes.size() : 1;
        for (size_t at = 0; at < bytes.size(); at += step) {
          size_t len = std::min(step, bytes.size() - at);
          const uint8_t* b = Block(bytes.data() + at, len);
          pieces.push_back({RichTextPieceKind::Text, b, b + len});
        }
        source = std::make_unique<PieceListSource>(std::move(pieces));
        stream = OpenHtmlRichTextStream(&parser, source.get(), nullptr);
        break;
      }
    }
  }
  // The stream goes before the file it reads from is closed. The blocks and the source are members
  // and are released only after this body, so they outlive the stream too.
  ~StreamUnderTest() {
    stream.reset();
    if (file) std::fclose(file);
  }
  // Copies the data into a heap block of its own. Each block is allocated separately, so its
  // address stays valid while the vector grows. For length 0 one byte is allocated and nothing
  // copied, which still gives a distinct valid pointer.
  const uint8_t* Block(const char* data, size_t len) {
    blocks.emplace_back(new uint8_t[len ? len : 1]);
    if (len) std::memcpy(blocks.back().get(), data, len);
    return blocks.back().get();
  }
};

struct DecodeCase {
  const char* what;
  int encoding;
  std::string bytes;
  std::vector<int> chars;
  // The exact number of warnings the parser must have counted. Bytes that are remapped or dropped
  // count, but an invalid lead byte passed on as itself does not.
  uint32_t warnings;
};

// Cases that read the same from every source (no byte 0xFF).
const DecodeCase kDecodeCases[] = {
    {"CR LF is one line feed in latin1", EncodingLatin1, "a\r\nb", {'a', '\n', 'b'}, 0},
    {"a lone CR is a line feed", EncodingUtf8, "a\rb\r\r\nc", {'a', '\n', 'b', '\n', '\n', 'c'}, 0},
    {"CR kept in raw", EncodingRaw, "a\r\nb", {'a', '\r', '\n', 'b'}, 0},
    {"form feed and other controls dropped", EncodingAscii, "a\x01\x0C\x1F" "b", {'a', 'b'}, 0},
    {"controls kept in raw", EncodingRaw, "a\x01\x0C" "b", {'a', 1, 12, 'b'}, 0},
    {"NUL kept", EncodingLatin1, std::string("a\0b", 3), {'a', 0, 'b'}, 0},
    {"ESC kept", EncodingUtf8, "\x1b" "a", {27, 'a'}, 0},
    {"0x93 becomes a curly quote", EncodingLatin1, "\x93", {0x201C}, 1},
    {"0x81 is dropped", EncodingLatin1, "a\x81" "b", {'a', 'b'}, 1},
    {"0x80 in ascii is the euro", EncodingAscii, "\x80", {0x20AC}, 1},
    {"latin1 e acute", EncodingLatin1, "\xE9", {0xE9}, 0},
    {"raw e acute stays a byte", EncodingRaw, "\xE9", {0xE9}, 0},
    {"raw 0x93 is not mapped", EncodingRaw, "\x93", {0x93}, 0},
    {"tab at column 1", EncodingLatin1, "\tx", {' ', ' ', ' ', ' ', 'x'}, 0},
    {"tab at column 3", EncodingLatin1, "ab\tx", {'a', 'b', ' ', ' ', 'x'}, 0},
    {"tab in raw expands too", EncodingRaw, "a\tx", {'a', ' ', ' ', ' ', 'x'}, 0},
    {"utf8 two bytes", EncodingUtf8, "\xC3\xA9", {0xE9}, 0},
    {"utf8 three bytes", EncodingUtf8, "\xE2\x82\xAC", {0x20AC}, 0},
    {"utf8 four bytes", EncodingUtf8, "\xF0\x9F\x98\x80", {0x1F600}, 0},
    {"utf8 largest code point", EncodingUtf8, "\xF4\x8F\xBF\xBF", {0x10FFFF}, 0},
    {"utf8 C2 80 is reported and mapped", EncodingUtf8, "\xC2\x80", {0x20AC}, 1},
    {"utf8 lead without continuation", EncodingUtf8, "\xC3" "A", {0xC3, 'A'}, 0},
    {"utf8 stray continuation", EncodingUtf8, "\xA9", {0xA9}, 0},
    {"utf8 stray 0x93", EncodingUtf8, "\x93", {0x201C}, 1},
    {"utf8 overlong NUL", EncodingUtf8, "\xC0\x80", {0xC0, 0x20AC}, 1},
    {"utf8 overlong slash", EncodingUtf8, "\xE0\x80\xAF", {0xE0, 0x20AC, 0xAF}, 1},
    {"utf8 surrogate", EncodingUtf8, "\xED\xA0\x80", {0xED, 0xA0, 0x20AC}, 1},
    {"utf8 above U+10FFFF", EncodingUtf8, "\xF4\x90\x80\x80", {0xF4, 0x20AC, 0x20AC}, 3},
    {"utf8 five-byte form", EncodingUtf8, "\xF8\x88\x80\x80\x80", {0xF8, 0x2C6, 0x20AC, 0x20AC, 0x20AC}, 4},
    {"utf8 FE byte", EncodingUtf8, "\xFE" "a", {0xFE, 'a'}, 0},
    {"utf8 cut short at the end", EncodingUtf8, "\xE2\x82", {0xE2, 0x201A}, 1},
    {"utf8 cut short by ASCII", EncodingUtf8, "\xF0\x9F\x98" "x", {0xF0, 0x178, 0x2DC, 'x'}, 2},
    {"iso2022 multi-byte designation", EncodingIso2022, "\x1b$B\x30\x21", {27, 0x24, 0x42, 0xB0, 0xA1}, 0},
    {"iso2022 back to ASCII", EncodingIso2022, "\x1b$B\x30\x1b(Ba", {27, '$', 'B', 0xB0, 27, '(', 'B', 'a'}, 0},
    {"iso2022 $( designation", EncodingIso2022, "\x1b$(D\x31", {27, '$', '(', 'D', 0xB1}, 0},
    {"iso2022 0x93 not mapped", EncodingIso2022, "\x93", {0x93}, 0},
    {"mac euro", EncodingMac, "\xDB", {0x20AC}, 0},
    {"mac apple", EncodingMac, "\xF0", {0xF8FF}, 0},
    {"mac A umlaut", EncodingMac, "\x80", {0xC4}, 0},
    {"mac ASCII unchanged", EncodingMac, "Ab", {'A', 'b'}, 0},
};

// Every case has to read alike from all four sources. A rejected UTF-8 sequence gives up only its
// first byte and reading resumes at the next: F4 90 80 80 yields F4, then 90 is dropped and each
// 80 becomes the euro, hence three warnings. Tabs fill up to the next stop, so with size 4 a tab
// at column 3 gives two blanks.
TEST(InputStream, DecodesEachEncodingFromEverySource) {
  for (Driver driver : {Driver::Memory, Driver::File, Driver::RichWhole, Driver::RichBytes}) {
    for (const DecodeCase& c : kDecodeCases) {
      StreamUnderTest t(driver, c.encoding, c.bytes);
      ASSERT_NE(t.stream, nullptr);
      std::vector<int> got = ReadAll(t.stream.get());
      EXPECT_EQ(Hex(got), Hex(c.chars)) << c.what << " via " << DriverName(driver);
      EXPECT_EQ(t.parser.Warnings, c.warnings) << c.what << " via " << DriverName(driver);
      // Reading once more after the end must give the end again, not fall back into the data.
      EXPECT_EQ(ReadHtmlChar(t.stream.get()), kEndOfInput) << c.what;
      EXPECT_TRUE(IsInputAtEnd(t.stream.get())) << c.what << " via " << DriverName(driver);
    }
  }
}

TEST(InputStream, IllegalCharacterIsKeptAsData) {
  StreamUnderTest t(Driver::Memory, EncodingLatin1, "ab\n\x93");
  ReadAll(t.stream.get());
  ASSERT_EQ(t.parser.Messages.size(), 1u);
  const parsermessage_info& m = t.parser.Messages[0];
  EXPECT_EQ(m.kind, ParserMessageKind::IllegalChar);
  EXPECT_EQ(m.code, 1);
  EXPECT_EQ(m.value, 0x93);
  EXPECT_EQ(m.line, 2);
  EXPECT_EQ(m.column, 1);
}

// A byte 0xFF differs by source: memory and rich text give a marked blank in
// the byte encodings; a file gives the character 255. In utf8 and iso2022
// the byte is an ordinary invalid byte and the input goes on after it.
TEST(InputStream, ByteFFBySourceAndEncoding) {
  struct Case {
    int encoding;
    std::vector<int> fromMemory;
    // Whether BlankFromFF must be set after the second character. It tells a blank that stands for
    // a byte 0xFF from a blank that was really in the input.
    bool blank;
    std::vector<int> fromFile;
  };
  const Case cases[] = {
      {EncodingRaw, {'a', ' ', 'b'}, true, {'a', 0xFF, 'b'}},
      {EncodingAscii, {'a', ' ', 'b'}, true, {'a', 0xFF, 'b'}},
      {EncodingLatin1, {'a', ' ', 'b'}, true, {'a', 0xFF, 'b'}},
      {EncodingMac, {'a', ' ', 'b'}, true, {'a', 0x2C7, 'b'}},
      {EncodingUtf8, {'a', 0xFF, 'b'}, false, {'a', 0xFF, 'b'}},
      {EncodingIso2022, {'a', 0xFF, 'b'}, false, {'a', 0xFF, 'b'}},
  };
  for (const Case& c : cases) {
    for (Driver driver : {Driver::Memory, Driver::RichWhole, Driver::RichBytes}) {
      // The literal is split because a hex escape takes in all following hex digits, so "\xFFb"
      // would be read as a single escape.
      StreamUnderTest t(driver, c.encoding, "a\xFF" "b");
      EXPECT_EQ(ReadHtmlChar(t.stream.get()), 'a');
      EXPECT_FALSE(t.stream->BlankFromFF);
      EXPECT_EQ(ReadHtmlChar(t.stream.get()), c.fromMemory[1]) << "encoding " << c.encoding;
      EXPECT_EQ(t.stream->BlankFromFF, c.blank) << "encoding " << c.encoding;
      // Getting b here proves that 0xFF was not mistaken for the end of the input. The flag is
      // checked again right after, since it describes only the character read last.
      EXPECT_EQ(ReadHtmlChar(t.stream.get()), 'b') << "encoding " << c.encoding << " via " << DriverName(driver);
      EXPECT_FALSE(t.stream->BlankFromFF);
      EXPECT_EQ(ReadHtmlChar(t.stream.get()), kEndOfInput);
    }
    // From a file the byte goes through the ordinary decoding of its encoding, which is why the
    // Mac case gives 0x2C7 where the others give 0xFF.
    StreamUnderTest f(Driver::File, c.encoding, "a\xFF" "b");
    EXPECT_EQ(Hex(ReadAll(f.stream.get())), Hex(c.fromFile)) << "encoding " << c.encoding;
  }
}

// An encoding number that is not known decodes C3 A9 as the single character E9, as UTF-8 would.
// Tab sizes of 0 and -3 both make a tab one blank, so neither a division by zero nor a negative
// count can come out of the options.
TEST(InputStream, UnknownEncodingReadsAsUtf8AndOddTabSizesStaySane) {
  StreamUnderTest t(Driver::Memory, 42, "\xC3\xA9\tx", 0);
  EXPECT_EQ(Hex(ReadAll(t.stream.get())), Hex({0xE9, ' ', 'x'}));
  StreamUnderTest n(Driver::Memory, EncodingLatin1, "ab\tx", -3);
  EXPECT_EQ(Hex(ReadAll(n.stream.get())), Hex({'a', 'b', ' ', 'x'}));
}

TEST(InputStream, LinesColumnsAndPushBack) {
  StreamUnderTest t(Driver::Memory, EncodingLatin1, "ab\ncd");
  htmlstream_info* s = t.stream.get();
  // Line and Column count from 1 and name the place of the next character to be read, so the
  // column is 2 once the a at column 1 has been taken.
  EXPECT_EQ(s->Line, 1);
  EXPECT_EQ(s->Column, 1);
  EXPECT_EQ(ReadHtmlChar(s), 'a');
  EXPECT_EQ(s->Column, 2);
  EXPECT_EQ(ReadHtmlChar(s), 'b');
  EXPECT_EQ(ReadHtmlChar(s), '\n');
  EXPECT_EQ(s->Line, 2);
  EXPECT_EQ(s->Column, 1);
  // Pushing back a line feed has to restore the end of the former line. Column was already reset
  // to 1, so 3 cannot be computed from the current position and must have been kept.
  UnreadHtmlChar('\n', s);
  EXPECT_EQ(s->Line, 1);
  EXPECT_EQ(s->Column, 3);
  // A character pushed back counts as input still to come.
  EXPECT_FALSE(IsInputAtEnd(s));
  EXPECT_EQ(ReadHtmlChar(s), '\n');
  EXPECT_EQ(s->Line, 2);
  EXPECT_EQ(s->Column, 1);
  EXPECT_EQ(ReadHtmlChar(s), 'c');
  UnreadHtmlChar('c', s);
  EXPECT_EQ(s->Column, 1);
  EXPECT_EQ(ReadHtmlChar(s), 'c');
  EXPECT_EQ(s->Column, 2);
  EXPECT_EQ(ReadHtmlChar(s), 'd');
  // The end is known as soon as the last character has been taken, before any read has returned
  // the end marker.
  EXPECT_TRUE(IsInputAtEnd(s));
  EXPECT_EQ(ReadHtmlChar(s), kEndOfInput);
  UnreadHtmlChar(kEndOfInput, s);
  EXPECT_TRUE(IsInputAtEnd(s));  // a pushed-back end is still the end
  EXPECT_EQ(ReadHtmlChar(s), kEndOfInput);
  EXPECT_EQ(ReadHtmlChar(s), kEndOfInput);
}

// One tab at column 1 stands for four blanks. After the first has been read, the source has no
// bytes left but three blanks are still owed, so the stream must not report its end yet.
TEST(InputStream, OwedTabBlanksAreNotTheEnd) {
  StreamUnderTest t(Driver::Memory, EncodingLatin1, "\t");
  EXPECT_EQ(ReadHtmlChar(t.stream.get()), ' ');
  EXPECT_FALSE(IsInputAtEnd(t.stream.get()));
  EXPECT_EQ(ReadAll(t.stream.get()).size(), 3u);
  EXPECT_TRUE(IsInputAtEnd(t.stream.get()));
}

TEST(InputStream, MemoryStreamStopsAtItsLength) {
  htmlparser_info parser;
  parser.Options.CharEncoding = EncodingLatin1;
  // Exact-size block without a NUL: reading past it would be caught.
  std::unique_ptr<char[]> block(new char[3]{'a', 'b', 'c'});
  // The length is 2 although the block holds three characters, so c must not appear. The given
  // length decides, not a terminating NUL, which this block does not have.
  auto s = OpenHtmlMemoryStream(&parser, block.get(), 2);
  EXPECT_EQ(Hex(ReadAll(s.get())), Hex({'a', 'b'}));

  auto whole = OpenHtmlMemoryStream(&parser, "xyz", 0);  // 0: up to the NUL
  EXPECT_EQ(Hex(ReadAll(whole.get())), Hex({'x', 'y', 'z'}));

  // A null pointer reads as empty input, even with a length that claims five bytes.
  auto none = OpenHtmlMemoryStream(&parser, nullptr, 5);
  EXPECT_TRUE(IsInputAtEnd(none.get()));
  EXPECT_EQ(ReadHtmlChar(none.get()), kEndOfInput);

  // A UTF-8 lead byte as the last byte of the block: nothing after it is read.
  parser.Options.CharEncoding = EncodingUtf8;
  std::unique_ptr<uint8_t[]> lead(new uint8_t[2]{'a', 0xF0});
  // F0 announces three more bytes, but the block ends right after it. It has to come out as the
  // plain character F0 without a look beyond the end.
  auto cut = OpenHtmlSpanStream(&parser, lead.get(), lead.get() + 2);
  EXPECT_EQ(Hex(ReadAll(cut.get())), Hex({'a', 0xF0}));

  // The begin lies behind the end here. Such a span must read as empty and not as a huge length.
  auto backwards = OpenHtmlSpanStream(&parser, lead.get() + 2, lead.get());
  EXPECT_EQ(ReadHtmlChar(backwards.get()), kEndOfInput);
}

TEST(InputStream, ReadFileFromItsCurrentPlaceToItsEnd) {
  htmlparser_info parser;
  parser.Options.CharEncoding = EncodingLatin1;
  FILE* f = std::tmpfile();
  std::fputs("xx<p>\xE9", f);
  // Moves past the two x, which must not appear in the result because the stream takes the file
  // from where it stands.
  std::fseek(f, 2, SEEK_SET);
  auto s = OpenHtmlFileStream(&parser, f);
  EXPECT_EQ(Hex(ReadAll(s.get())), Hex({'<', 'p', '>', 0xE9}));  // no blank added at the end
  EXPECT_TRUE(IsInputAtEnd(s.get()));
  std::fclose(f);
}

// ---------------------------------------------------------------------------
// Rich-text sources.

struct RecordBytes {
  // The record's type as passed to the classifier. The first two stored bytes hold the same
  // number, low byte first.
  uint16_t signature;
  std::vector<uint8_t> bytes;  // the whole stored record
};

// Builds a stored text record: a header with the signature and the total length, both low byte
// first, followed by the text. The length counts the header as well as the text.
RecordBytes TextRecord(const std::string& text, uint16_t signature = kRecordText) {
  // The length field has 16 bits, so header and text together must stay below 65536 or the value
  // wraps and the copy below would overrun the record.
  uint16_t len = static_cast<uint16_t>(kTextRecordHeader + text.size());
  RecordBytes r{signature, std::vector<uint8_t>(len, 0)};
  const uint8_t header[kTextRecordHeader] = {static_cast<uint8_t>(signature & 0xFF),
                                             static_cast<uint8_t>(signature >> 8),
                                             static_cast<uint8_t>(len & 0xFF),
                                             static_cast<uint8_t>(len >> 8),
                                             1, 0, 0, 10};
  std::copy(header, header + kTextRecordHeader, r.bytes.begin());
  std::copy(text.begin(), text.end(), r.bytes.begin() + kTextRecordHeader);
  return r;
}
RecordBytes Paragraph() { return {kRecordParagraph, {0x81, 0x02}}; }
// A record that is neither text nor paragraph. Its length field, 06 00, matches the six bytes
// stored.
RecordBytes OtherRecord() { return {0xFF8A, {0x8A, 0xFF, 0x06, 0x00, 0, 0}}; }

// Runs records through the classifier and a stream and returns what is read. The pieces only point
// into the bytes of the records, so these must stay alive until ReadAll is done; the caller's
// argument does so for the whole call.
std::vector<int> ReadRecords(const std::vector<RecordBytes>& records, int encoding = EncodingLatin1) {
  htmlparser_info parser;
  parser.Options.CharEncoding = encoding;
  std::vector<richtextpiece_info> pieces;
  for (const RecordBytes& r : records)
    pieces.push_back(ClassifyRichTextRecord(r.signature, r.bytes.data(), r.bytes.size()));
  PieceListSource source(std::move(pieces));
  auto s = OpenHtmlRichTextStream(&parser, &source, nullptr);
  return ReadAll(s.get());
}

TEST(RichTextStream, ParagraphsGiveBlanksAfterTheFirstText) {
  // The first paragraph comes before any text and gives nothing. The two after "ab" give one blank
  // each, so consecutive paragraphs are not merged.
  EXPECT_EQ(Hex(ReadRecords({Paragraph(), TextRecord("ab"), Paragraph(), Paragraph(), TextRecord("c")})),
            Hex({'a', 'b', ' ', ' ', 'c'}));
  // Records before the first paragraph are passed over; it still gives no blank.
  EXPECT_EQ(Hex(ReadRecords({OtherRecord(), Paragraph(), TextRecord("x")})), Hex({'x'}));
  // Empty texts and other records read as nothing.
  EXPECT_EQ(Hex(ReadRecords({TextRecord(""), TextRecord("a"), OtherRecord(), TextRecord(""), TextRecord("b")})),
            Hex({'a', 'b'}));
  // A paragraph at the very end still gives its blank, although no text follows to be separated.
  EXPECT_EQ(Hex(ReadRecords({TextRecord("a"), Paragraph()})), Hex({'a', ' '}));
  EXPECT_TRUE(ReadRecords({}).empty());
  EXPECT_TRUE(ReadRecords({OtherRecord(), TextRecord("")}).empty());
}

TEST(RichTextStream, Utf8CharacterSplitAcrossTextRecords) {
  // The euro sign is E2 82 AC, and its last byte lies in the next record. The decoder has to fetch
  // across the border instead of treating E2 as cut short.
  EXPECT_EQ(Hex(ReadRecords({TextRecord("a\xE2\x82"), TextRecord("\xAC" "b")}, EncodingUtf8)),
            Hex({'a', 0x20AC, 'b'}));
  // Here one character is spread over three text records, one of them of the bidi kind, with an
  // unrelated record in between. Records that read as nothing must not break the sequence.
  EXPECT_EQ(Hex(ReadRecords({TextRecord("\xF0"), TextRecord("\x9F", kRecordBidiText), OtherRecord(),
                             TextRecord("\x98\x80")},
                            EncodingUtf8)),
            Hex({0x1F600}));
  // A paragraph in the middle breaks the sequence: its bytes read as invalid.
  EXPECT_EQ(Hex(ReadRecords({TextRecord("\xC3"), Paragraph(), TextRecord("\xA9")}, EncodingUtf8)),
            Hex({0xC3, ' ', 0xA9}));
}

// At the start the stream is not at its end, even though the first record is a paragraph that
// yields no character. After the read that finds no further record it is.
TEST(RichTextStream, AtEndOnlyWhenNoRecordIsLeft) {
  htmlparser_info parser;
  std::vector<RecordBytes> records = {Paragraph(), TextRecord("a")};
  std::vector<richtextpiece_info> pieces;
  for (const RecordBytes& r : records)
    pieces.push_back(ClassifyRichTextRecord(r.signature, r.bytes.data(), r.bytes.size()));
  PieceListSource source(std::move(pieces));
  auto s = OpenHtmlRichTextStream(&parser, &source, nullptr);
  EXPECT_FALSE(IsInputAtEnd(s.get()));
  EXPECT_EQ(ReadHtmlChar(s.get()), 'a');
  EXPECT_EQ(ReadHtmlChar(s.get()), kEndOfInput);
  EXPECT_TRUE(IsInputAtEnd(s.get()));

  // A stream without a source behaves like one with no records.
  auto empty = OpenHtmlRichTextStream(&parser, nullptr, nullptr);
  EXPECT_TRUE(IsInputAtEnd(empty.get()));
  EXPECT_EQ(ReadHtmlChar(empty.get()), kEndOfInput);
}

TEST(RichTextStream, ClassifiesRecordsWithinTheirLength) {
  RecordBytes text = TextRecord("hey");
  // The text runs from the end of the header to the end of the passed length, so exactly "hey" is
  // left.
  richtextpiece_info p = ClassifyRichTextRecord(kRecordText, text.bytes.data(), text.bytes.size());
  EXPECT_EQ(p.Kind, RichTextPieceKind::Text);
  EXPECT_EQ(std::string(p.Begin, p.End), "hey");

  // A record no longer than its header has no text, whatever it claims.
  richtextpiece_info shortText = ClassifyRichTextRecord(kRecordBidiText, text.bytes.data(), 5);
  EXPECT_EQ(shortText.Kind, RichTextPieceKind::Text);
  EXPECT_EQ(shortText.Begin, shortText.End);
  // Null bytes give a null Begin in spite of the length of 40, since adding the header size to a
  // null pointer would yield an address that looks usable.
  EXPECT_EQ(ClassifyRichTextRecord(kRecordText, nullptr, 40).Begin, nullptr);

  EXPECT_EQ(ClassifyRichTextRecord(kRecordParagraph, nullptr, 2).Kind, RichTextPieceKind::Paragraph);
  // The bytes are those of a text record, yet the result is Other: the signature passed in
  // decides, not the one stored in the record. The paragraph above shows the same, being
  // recognised without any bytes.
  EXPECT_EQ(ClassifyRichTextRecord(0xFF8A, text.bytes.data(), text.bytes.size()).Kind, RichTextPieceKind::Other);
}

}  // namespace
