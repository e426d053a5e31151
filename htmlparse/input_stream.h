// The parser's input stream: characters from a C file, from a text in
// memory or from the text records of a rich text item, decoded by the
// parse's input encoding, with tabs expanded, control characters dropped
// and lines and columns counted for the parser's messages.
//
// A stream never reads outside its source: a memory stream stops at its
// size, a rich-text stream at the end of each record's text, a file at its
// end; after the end every read gives -1.
#pragma once
#include <cstddef>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "htmlparse/parser_setup.h"

struct reclist_info;
struct htmllexer_info;

constexpr int kEndOfInput = -1;

// Record signatures a rich-text stream tells apart.
constexpr uint16_t kRecordParagraph = 0x0081;
constexpr uint16_t kRecordText = 0xFF85;
constexpr uint16_t kRecordBidiText = 0xFFE4;
constexpr size_t kTextRecordHeader = 8;  // signature, length, font id

// One record of a rich text item as the stream sees it: a text (its bytes),
// a paragraph start, or anything else (passed over).
enum class RichTextPieceKind : uint8_t { Text, Paragraph, Other };

struct richtextpiece_info {
  RichTextPieceKind Kind = RichTextPieceKind::Other;
  const uint8_t* Begin = nullptr;  // text bytes of a Text piece
  const uint8_t* End = nullptr;
};

// The records of a rich text item in order. The stream asks for one record
// after another; the source keeps its own place (for a record list, its
// current-record word), so a parse may continue where an earlier one ended.
class RichTextSource {
 public:
  virtual ~RichTextSource() = default;
  // The next record (on the first call: the record the read starts at);
  // false at the end of the list. The bytes of a piece stay valid until the
  // stream is freed.
  virtual bool NextPiece(richtextpiece_info* piece) = 0;
};

// Classifies one stored record (data holds length bytes, header included):
// TEXT and BIDI_TEXT records give their text after the 8-byte header (empty
// when the record is no longer than its header), PARAGRAPH a paragraph, and
// everything else Other. Never reads beyond data + length.
richtextpiece_info ClassifyRichTextRecord(uint16_t signature, const uint8_t* data, size_t length);

// A source over pieces held in a vector (tests, and callers that have the
// record texts at hand).
class PieceListSource : public RichTextSource {
 public:
  explicit PieceListSource(std::vector<richtextpiece_info> pieces) : pieces_(std::move(pieces)) {}
  bool NextPiece(richtextpiece_info* piece) override {
    if (next_ >= pieces_.size()) return false;
    *piece = pieces_[next_++];
    return true;
  }

 private:
  std::vector<richtextpiece_info> pieces_;
  size_t next_ = 0;
};

enum class HtmlStreamSource : uint8_t { File, Memory, RichText };

struct htmlstream_info {
  int Iso2022State = 0;
  bool CharPushed = false;
  // The last character delivered is a blank standing for a byte 0xFF of a
  // memory or rich-text source (read by the tokenizer).
  bool BlankFromFF = false;
  int PushedChar = 0;
  int PendingBlanks = 0;
  bool AfterReturn = false;  // the last line feed delivered stood for a carriage return
  int PreviousColumn = 1;
  int Column = 1;
  int Line = 1;
  int Encoding = EncodingUtf8;
  int TabSize = 4;

  HtmlStreamSource Source = HtmlStreamSource::Memory;
  FILE* File = nullptr;
  const uint8_t* Data = nullptr;
  size_t Size = 0;
  size_t Position = 0;
  // Bytes before DirectEnd may be read straight from Data: a memory source
  // with nothing pushed back, pending or read ahead, and not ISO-2022 (whose
  // shift states give bytes other meanings). 0 while any of that holds; set
  // again by every read that takes the full road, so the common read asks
  // one question instead of seven.
  size_t DirectEnd = 0;
  // The memory source is the parse's to consume (its owner reads it no
  // more): whole pages the lexer has passed go back to the system while the
  // parse goes on, up to GivenBackTo. A page's text would otherwise stand
  // beside the whole tree made of it.
  bool ConsumesInput = false;
  size_t GivenBackTo = 0;
  size_t GiveBackFrom = 0;  // the least keepFrom that may give back a step

  RichTextSource* SourceList = nullptr;
  reclist_info* TargetList = nullptr;  // kept for the import; never read here
  bool HasCurrentRecord = false;       // the list has a record being read
  const uint8_t* ReadPosition = nullptr;  // into the current text; null between records
  const uint8_t* ReadEnd = nullptr;

  htmllexer_info* Lexer = nullptr;     // set by the driver
  htmlparser_info* Parser = nullptr;   // the parse whose options and reports apply

  // Bytes read ahead while checking a UTF-8 sequence, delivered again first.
  int Lookahead[4] = {};
  int LookaheadCount = 0;
};

// Streams take the encoding and tab size from the parse's options.
std::unique_ptr<htmlstream_info> OpenHtmlFileStream(htmlparser_info* parser, FILE* file);
// length bytes of data; a length of 0 means the text up to its NUL.
std::unique_ptr<htmlstream_info> OpenHtmlMemoryStream(htmlparser_info* parser, const char* data, unsigned length);
// The bytes from begin up to end.
std::unique_ptr<htmlstream_info> OpenHtmlSpanStream(htmlparser_info* parser, const uint8_t* begin,
                                                    const uint8_t* end);
// Positioned on the first text: a paragraph before it gives no blank.
std::unique_ptr<htmlstream_info> OpenHtmlRichTextStream(htmlparser_info* parser, RichTextSource* source,
                                                        reclist_info* target);

// The next character (a byte value, or a code point in UTF-8) or -1.
int ReadHtmlChar(htmlstream_info* stream);
// ReadHtmlChar with every step; ReadHtmlChar takes the common case (a
// printable ASCII byte of a memory stream, which reads as itself in every
// encoding but ISO-2022, whose shift states give bytes other meanings)
// inline, to the same effect.
int ReadDecodedHtmlChar(htmlstream_info* stream);
// Pushes one character back (one deep); -1 may be pushed back.
inline void UnreadHtmlChar(int c, htmlstream_info* s) {
  if (s == nullptr) return;
  s->CharPushed = true;
  s->DirectEnd = 0;
  s->PushedChar = c;
  if (c == '\n' && s->Line > 1) --s->Line;
  s->Column = s->PreviousColumn;
}
// With ConsumesInput: gives back the whole pages of the memory source
// before keepFrom (less a page: a reader may look one byte back), once they
// come to a step's worth. Nothing before keepFrom may be read again.
// Inline: every token asks, and most are short of the next step.
void GiveBackConsumedPages(htmlstream_info* stream, size_t keepFrom);
inline void GiveBackConsumedInput(htmlstream_info* stream, size_t keepFrom) {
  if (stream != nullptr && keepFrom >= stream->GiveBackFrom) GiveBackConsumedPages(stream, keepFrom);
}
// True when nothing more can be read.
bool IsInputAtEnd(const htmlstream_info* stream);

// Direct reading of a memory stream, for scanners that take whole runs of
// plain text at a time. While nothing is pushed back, pending or read ahead
// and the encoding is not ISO-2022, a byte 0x20-0x7E reads as itself and a
// line feed as itself: DirectHtmlBytes then gives the unread bytes (*at and
// the count; 0 when direct reading is not possible now). The scanner looks
// at them and hands back how many it took: SkipDirectHtmlBytes for n bytes
// of 0x20-0x7E, SkipDirectLineFeed for one line feed. Both move the line and
// column as ReadHtmlChar would.
// Inline: the scanners ask once for every run.
inline size_t DirectHtmlBytes(const htmlstream_info* s, const uint8_t** at) {
  if (s == nullptr || s->Position >= s->DirectEnd) return 0;
  *at = s->Data + s->Position;
  return s->Size - s->Position;
}
// n bytes that read as chars characters: printable bytes and well-formed
// UTF-8 sequences of a UTF-8 stream that decode to U+00A0 or above, which
// read as themselves too.
inline void SkipDirectHtmlText(htmlstream_info* s, size_t n, size_t chars) {
  if (n == 0) return;
  s->Position += n;
  // As chars calls of ReadHtmlChar: the column counts on, stopping at INT_MAX.
  const int64_t column = static_cast<int64_t>(s->Column) + static_cast<int64_t>(chars);
  s->PreviousColumn = static_cast<int>(column - 1 < INT_MAX ? column - 1 : INT_MAX);
  s->Column = static_cast<int>(column < INT_MAX ? column : INT_MAX);
  s->BlankFromFF = false;
  s->AfterReturn = false;
}
inline void SkipDirectHtmlBytes(htmlstream_info* s, size_t n) { SkipDirectHtmlText(s, n, n); }
// False (nothing taken) when the line feed ends a CR LF pair, which the
// carriage return already stood for.
bool SkipDirectLineFeed(htmlstream_info* stream);

inline int ReadHtmlChar(htmlstream_info* s) {
  if (s != nullptr && s->Position < s->DirectEnd) {
    const uint8_t b = s->Data[s->Position];
    if (b >= 0x20 && b < 0x7F) {
      ++s->Position;
      s->PreviousColumn = s->Column;
      s->BlankFromFF = false;
      s->AfterReturn = false;
      if (s->Column < INT_MAX) ++s->Column;
      return b;
    }
  }
  return ReadDecodedHtmlChar(s);
}
