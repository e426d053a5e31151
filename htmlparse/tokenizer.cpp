// The tokenizer. Line ends are white space: collapsed with the other white
// space in mixed content, kept in preformatted and no-markup text (mail
// wraps its HTML source, so a dropped line end would join words). The input
// may end anywhere: text read so far comes first, then any unfinished
// markup, as text.
#include "htmlparse/tokenizer.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cctype>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <new>
#include <string>
#include <string_view>

#include "htmlparse/attribute_checks.h"
#include "htmlparse/inline_stack.h"
#include "htmlparse/dictionaries.h"
#include "htmlparse/doctype_fixup.h"
#include "htmlparse/html5_entities.h"
#include "htmlparse/parse_arena.h"
#include "htmlparse/parser_messages.h"

namespace {

// The mode an attribute value's references are read in.
constexpr int kAttributeValueMode = -1;

bool IsLineEnd(int c) { return c == '\n' || c == '\r'; }
// The white class holds the line ends and the form feed too.
bool IsWhite(int c) { return IsWhiteChar(c); }
constexpr bool IsNameChar(int c) {
  return c >= 0 && c < 128 && (CharClassOf(c) & (CharClassLetter | CharClassDigit | CharClassNameChar)) != 0;
}
bool IsLetter(int c) { return c >= 0 && c < 128 && IsLetterChar(c); }

// Room for more bytes of captured markup; false when there is none.
bool CaptureRoom(htmllexer_info* lexer, uint64_t more) {
  const uint64_t need = static_cast<uint64_t>(lexer->MarkupLength) + more;
  if (need <= lexer->MarkupCapacity) return true;
  uint64_t capacity = lexer->MarkupCapacity ? lexer->MarkupCapacity : 64;
  while (capacity < need) capacity *= 2;
  if (capacity > kLexerBufferLimit) return false;
  void* grown = ReallocParserBlock(lexer->Markup, static_cast<size_t>(capacity), lexer->Parser);
  if (grown == nullptr) return false;
  lexer->Markup = static_cast<char*>(grown);
  lexer->MarkupCapacity = static_cast<uint32_t>(capacity);
  return true;
}

// A captured character: one byte below 0x80, else 2 to 6 bytes of UTF-8's
// scheme, so that markup costs a byte a character and any value comes back.
void FlushCaptureRun(htmllexer_info* lexer);

void Capture(htmllexer_info* lexer, int c) {
  FlushCaptureRun(lexer);
  lexer->MarkupTailLength = 0;
  if (!CaptureRoom(lexer, 6)) return;
  char* out = lexer->Markup + lexer->MarkupLength;
  const uint32_t v = c < 0 ? 0xFFFD : static_cast<uint32_t>(c);
  if (v < 0x80) {
    *out = static_cast<char>(v);
    ++lexer->MarkupLength;
    return;
  }
  int extra = v < 0x800 ? 1 : v < 0x10000 ? 2 : v < 0x200000 ? 3 : v < 0x4000000 ? 4 : 5;
  static constexpr uint8_t kLead[] = {0, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};
  out[0] = static_cast<char>(kLead[extra] | (v >> (6 * extra)));
  for (int k = 1; k <= extra; ++k) out[k] = static_cast<char>(0x80 | ((v >> (6 * (extra - k))) & 0x3F));
  lexer->MarkupLength += static_cast<uint32_t>(extra + 1);
}

// A run of input bytes the markup scanners took whole is captured as a
// reference to the memory input instead of a copy, so that a huge tag or
// comment is not held twice: kSpanMark, the run's offset (8 bytes) and
// length (4 bytes), kSpanMark again. The mark is a byte the character
// scheme never writes, so the record is found from either end.
constexpr uint8_t kSpanMark = 0xFE;
constexpr uint32_t kSpanRecord = 14;

struct CapturedSpan {
  uint64_t offset;
  uint32_t length;
};

CapturedSpan ReadSpanRecord(const htmllexer_info* lexer, uint32_t at) {
  CapturedSpan span;
  std::memcpy(&span.offset, lexer->Markup + at + 1, sizeof span.offset);
  std::memcpy(&span.length, lexer->Markup + at + 9, sizeof span.length);
  return span;
}

void WriteSpanRecord(htmllexer_info* lexer, uint32_t at, const CapturedSpan& span) {
  lexer->Markup[at] = static_cast<char>(kSpanMark);
  std::memcpy(lexer->Markup + at + 1, &span.offset, sizeof span.offset);
  std::memcpy(lexer->Markup + at + 9, &span.length, sizeof span.length);
  lexer->Markup[at + kSpanRecord - 1] = static_cast<char>(kSpanMark);
}

bool EndsInSpan(const htmllexer_info* lexer) {
  return lexer->MarkupLength >= kSpanRecord &&
         static_cast<uint8_t>(lexer->Markup[lexer->MarkupLength - 1]) == kSpanMark;
}

// A run shorter than this is copied: a record would take more room.
constexpr size_t kShortRun = 4 * kSpanRecord;

// Captures n bytes of the memory input from offset on (printable ASCII, a
// character each): the last record grows when the run goes on from it.
void CaptureInputRun(htmllexer_info* lexer, uint64_t offset, size_t n) {
  if (n == 0) return;
  if (EndsInSpan(lexer)) {
    const uint32_t at = lexer->MarkupLength - kSpanRecord;
    CapturedSpan last = ReadSpanRecord(lexer, at);
    if (last.offset + last.length == offset && n <= UINT32_MAX - last.length) {
      last.length += static_cast<uint32_t>(n);
      WriteSpanRecord(lexer, at, last);
      return;
    }
  }
  // Runs that go on from the copied tail join it; a tail grown long enough
  // becomes a record in place of its copies.
  if (lexer->MarkupTailLength == 0 || lexer->MarkupTailOffset + lexer->MarkupTailLength != offset) {
    lexer->MarkupTailOffset = offset;
    lexer->MarkupTailLength = 0;
  }
  const uint64_t run = static_cast<uint64_t>(lexer->MarkupTailLength) + n;
  if (run < kShortRun) {
    if (!CaptureRoom(lexer, n)) {
      lexer->MarkupTailLength = 0;
      return;
    }
    std::memcpy(lexer->Markup + lexer->MarkupLength, lexer->Input->Data + offset, n);
    lexer->MarkupLength += static_cast<uint32_t>(n);
    lexer->MarkupTailLength = static_cast<uint32_t>(run);
    return;
  }
  const uint64_t from = lexer->MarkupTailOffset;
  lexer->MarkupLength -= lexer->MarkupTailLength;
  lexer->MarkupTailLength = 0;
  if (run > UINT32_MAX || !CaptureRoom(lexer, kSpanRecord)) return;
  WriteSpanRecord(lexer, lexer->MarkupLength, {from, static_cast<uint32_t>(run)});
  lexer->MarkupLength += kSpanRecord;
}

void FlushCaptureRun(htmllexer_info* lexer) {
  if (lexer->PendingRunLength == 0) return;
  const uint32_t n = lexer->PendingRunLength;
  lexer->PendingRunLength = 0;
  CaptureInputRun(lexer, lexer->PendingRunOffset, n);
}

// Captures n bytes of the memory input from offset on: they join the
// pending run when they go on from it, else start a new one.
void CaptureRun(htmllexer_info* lexer, uint64_t offset, size_t n) {
  if (n == 0) return;
  if (lexer->PendingRunLength != 0 && lexer->PendingRunOffset + lexer->PendingRunLength == offset &&
      n < UINT32_MAX - lexer->PendingRunLength) {
    lexer->PendingRunLength += static_cast<uint32_t>(n);
    return;
  }
  FlushCaptureRun(lexer);
  if (n >= UINT32_MAX) {
    CaptureInputRun(lexer, offset, n);
    return;
  }
  lexer->PendingRunOffset = offset;
  lexer->PendingRunLength = static_cast<uint32_t>(n);
}

// A character just read, captured: as the input byte it was read from when
// it is one (read straight, or read again after being pushed back), so that
// it may join a run of the input; else as itself. A record only ever holds
// bytes equal to the characters read, whatever the encoding.
void CaptureRead(htmllexer_info* lexer, size_t before, int c) {
  const htmlstream_info* in = lexer->Input;
  if (c >= 0x20 && c < 0x7F && in->Source == HtmlStreamSource::Memory && in->Data != nullptr) {
    const size_t at = in->Position == before + 1 ? before : in->Position == before && before > 0 ? before - 1 : SIZE_MAX;
    if (at < in->Size && in->Data[at] == c) {
      CaptureRun(lexer, at, 1);
      return;
    }
  }
  Capture(lexer, c);
}

// The captured characters in order, each given to each.
template <typename Each>
void ForEachCapturedChar(const htmllexer_info* lexer, Each each) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(lexer->Markup);
  for (uint32_t at = 0; at < lexer->MarkupLength;) {
    uint32_t v = bytes[at++];
    if (v == kSpanMark && at - 1 + kSpanRecord <= lexer->MarkupLength) {
      const CapturedSpan span = ReadSpanRecord(lexer, at - 1);
      at += kSpanRecord - 1;
      const uint8_t* run = lexer->Input->Data + span.offset;
      for (uint32_t k = 0; k < span.length; ++k) each(static_cast<int>(run[k]));
      continue;
    }
    if (v >= 0x80) {
      const int extra = v >= 0xFC ? 5 : v >= 0xF8 ? 4 : v >= 0xF0 ? 3 : v >= 0xE0 ? 2 : 1;
      v &= 0x3Fu >> extra;
      for (int k = 0; k < extra && at < lexer->MarkupLength; ++k) v = (v << 6) | (bytes[at++] & 0x3F);
    }
    each(static_cast<int>(v));
  }
}

// Inline: it runs once for every character of markup the runs do not take.
[[gnu::always_inline]] inline int Get(htmllexer_info* lexer) {
  htmlstream_info* in = lexer->Input;
  const size_t before = in->Position;
  int c = ReadHtmlChar(in);
  if (c != kEndOfInput && lexer->Capturing) {
    // The byte after the pending run, read straight: one more for the run
    // (a pending run only ever stands for bytes of a memory input).
    if (lexer->PendingRunLength != 0 && c >= 0x20 && c < 0x7F && in->Position == before + 1 &&
        lexer->PendingRunOffset + lexer->PendingRunLength == before && before < in->Size &&
        in->Data[before] == c && lexer->PendingRunLength < UINT32_MAX - 1)
      ++lexer->PendingRunLength;
    else
      CaptureRead(lexer, before, c);
  }
  return c;
}

void Unget(htmllexer_info* lexer, int c) {
  UnreadHtmlChar(c, lexer->Input);
  if (c != kEndOfInput && lexer->Capturing && lexer->PendingRunLength > 0) {
    --lexer->PendingRunLength;  // the last character is the run's last byte
    return;
  }
  if (c != kEndOfInput && lexer->Capturing && lexer->MarkupLength > 0) {
    if (EndsInSpan(lexer)) {
      // The last character is the last byte of a run.
      const uint32_t at = lexer->MarkupLength - kSpanRecord;
      CapturedSpan last = ReadSpanRecord(lexer, at);
      if (--last.length == 0) lexer->MarkupLength = at;
      else WriteSpanRecord(lexer, at, last);
      return;
    }
    if (lexer->MarkupTailLength > 0) --lexer->MarkupTailLength;  // one byte of the tail
    // Back over the last character's continuation bytes to its first.
    const auto* bytes = reinterpret_cast<const uint8_t*>(lexer->Markup);
    do --lexer->MarkupLength;
    while (lexer->MarkupLength > 0 && (bytes[lexer->MarkupLength] & 0xC0) == 0x80);
  }
}

// A carriage return, with a line feed after it or not, reads as a line feed.
inline int GetFolded(htmllexer_info* lexer) {
  int c = Get(lexer);
  if (c == '\r') {
    int next = Get(lexer);
    if (next != '\n') Unget(lexer, next);
    c = '\n';
  }
  return c;
}

void StartCapture(htmllexer_info* lexer) {
  lexer->Capturing = true;
  lexer->CaptureFrom = lexer->Input != nullptr ? lexer->Input->Position : 0;
  lexer->MarkupLength = 0;
  lexer->MarkupTailLength = 0;
  lexer->PendingRunLength = 0;
}

void StopCapture(htmllexer_info* lexer) {
  lexer->Capturing = false;
  lexer->MarkupLength = 0;
  lexer->MarkupTailLength = 0;
  lexer->PendingRunLength = 0;
}

void Store(htmllexer_info* lexer, int c) { AppendLexerChar(lexer, c); }

void Terminate(htmllexer_info* lexer) {
  if (lexer->Buffer != nullptr) lexer->Buffer[lexer->BufferLength] = '\0';
}

void CutTo(htmllexer_info* lexer, uint32_t length) {
  if (length < lexer->BufferLength) {
    lexer->BufferLength = length;
    Terminate(lexer);
  }
}

bool LastIsBlank(const htmllexer_info* lexer, uint32_t from) {
  return lexer->BufferLength > from && lexer->Buffer[lexer->BufferLength - 1] == ' ';
}

htmlnode_info* Yield(htmllexer_info* lexer, htmlnode_info* node) {
  // An end tag adds no white space: the word before it is still the last
  // thing read ("<code>c2</code><!-- x -->" then a line end parts words).
  if (node == nullptr || node->Type != NodeEnd)
    lexer->WordBefore = node != nullptr && node->Type == NodeText && node->TextEnd > node->TextStart &&
                        node->TextEnd <= lexer->BufferLength && lexer->Buffer[node->TextEnd - 1] != ' ';
  lexer->Token = node;
  // A token made: the input it was read from is done with.
  if (htmlstream_info* in = lexer->Input; in != nullptr && in->ConsumesInput)
    GiveBackConsumedInput(in, lexer->Capturing ? std::min<uint64_t>(lexer->CaptureFrom, in->Position) : in->Position);
  return node;
}

// The pending text before markup: TokenStart..TokenEnd, a final blank
// trimmed when asked.
htmlnode_info* PendingText(htmllexer_info* lexer, bool trimBlank) {
  if (trimBlank && lexer->TokenEnd > lexer->TokenStart && lexer->Buffer[lexer->TokenEnd - 1] == ' ')
    --lexer->TokenEnd;
  return Yield(lexer, NewTextToken(lexer));
}

// Unfinished markup at the end of input: its characters as read become a
// text of their own (carriage returns read as line feeds).
htmlnode_info* UnfinishedMarkup(htmllexer_info* lexer) {
  CutTo(lexer, lexer->TokenStart);
  lexer->TokenStart = lexer->BufferLength;
  // A carriage return is held back until the next character shows whether
  // a line feed follows it.
  bool afterReturn = false;
  FlushCaptureRun(lexer);
  ForEachCapturedChar(lexer, [lexer, &afterReturn](int c) {
    if (afterReturn) {
      afterReturn = false;
      if (c == '\n') return;  // the pair reads as the line feed the return gave
    }
    if (c == '\r') {
      afterReturn = true;
      c = '\n';
    }
    Store(lexer, c);
  });
  lexer->TokenEnd = lexer->BufferLength;
  StopCapture(lexer);
  lexer->State = ScanText;
  lexer->AfterWhite = false;
  if (lexer->TokenEnd == lexer->TokenStart) return Yield(lexer, nullptr);
  return Yield(lexer, NewTextToken(lexer));
}

// The length of a well-formed UTF-8 sequence at at that decodes to U+00A0
// or above (a character the decoder hands on as it is, stored as the same
// bytes), else 0.
size_t Utf8TextLength(const uint8_t* at, size_t avail) {
  const uint8_t b = at[0];
  size_t n = 0;
  uint8_t low = 0x80, high = 0xBF;  // bounds of the second byte
  if (b >= 0xC2 && b <= 0xDF) {
    n = 2;
    if (b == 0xC2) low = 0xA0;  // U+0080-U+009F are read as Windows-1252
  } else if (b >= 0xE0 && b <= 0xEF) {
    n = 3;
    if (b == 0xE0) low = 0xA0;
    if (b == 0xED) high = 0x9F;  // no surrogates
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 4;
    if (b == 0xF0) low = 0x90;
    if (b == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  if (avail < n || at[1] < low || at[1] > high) return 0;
  for (size_t k = 2; k < n; ++k)
    if ((at[k] & 0xC0) != 0x80) return 0;
  return n;
}

// Takes a run of plain text straight from a memory stream: printable ASCII,
// line feeds and (in UTF-8) well-formed characters from U+00A0 on, up to
// the next '<', '&' or anything else, stored as the character loop below
// would store them (white collapsed unless kept). Stops early where the
// buffer has no room; the loop goes on from there.
void ScanTextRun(htmllexer_info* lexer, bool keepWhite) {
  htmlstream_info* in = lexer->Input;
  const uint8_t* at = nullptr;
  size_t avail = DirectHtmlBytes(in, &at);
  if (avail == 0 || lexer->Buffer == nullptr || static_cast<uint64_t>(lexer->BufferLength) + 1 >= lexer->BufferCapacity)
    return;
  avail = std::min<size_t>(avail, lexer->BufferCapacity - lexer->BufferLength - 1);
  char* out = lexer->Buffer + lexer->BufferLength;
  bool afterWhite = lexer->AfterWhite;
  const bool utf8 = in->Encoding == EncodingUtf8;
  size_t i = 0, taken = 0;  // taken: bytes before i already skipped in the stream
  size_t folded = 0;        // bytes after taken that are not characters of their own
  // What each byte is to the run: one lookup for the common plain byte.
  enum : uint8_t { kPlain, kBlankOrLineFeed, kHigh, kStop };
  static constexpr auto kKinds = [] {
    std::array<uint8_t, 256> kinds{};
    for (int b = 0; b < 256; ++b)
      kinds[b] = (b > ' ' && b < 0x7F && b != '<' && b != '&') ? kPlain
                 : (b == ' ' || b == '\n')                      ? kBlankOrLineFeed
                 : b >= 0x80                                    ? kHigh
                                                                 : kStop;
    return kinds;
  }();
  for (; i < avail; ++i) {
#if defined(__SSE2__)
    // Sixteen bytes at once, copied as they are up to the first that the
    // byte loop below would not store unchanged: anything but a printable
    // byte or a blank, or a blank after white space (with white kept, any
    // blank is stored as it is). The loop takes that byte, and the wide
    // steps go on after it. The output has room for all sixteen, as it has
    // for every byte available.
    if (avail - i >= 16) {
      const __m128i flip = _mm_set1_epi8(static_cast<char>(0x80));
      const __m128i low = _mm_set1_epi8(static_cast<char>(0x20 ^ 0x80));
      const __m128i high = _mm_set1_epi8(static_cast<char>(0x7F ^ 0x80));
      do {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + i));
        const __m128i u = _mm_xor_si128(v, flip);  // unsigned order as signed
        const __m128i printable = _mm_and_si128(_mm_cmpgt_epi8(u, low), _mm_cmplt_epi8(u, high));
        const __m128i markup = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('<')), _mm_cmpeq_epi8(v, _mm_set1_epi8('&')));
        const __m128i blank = _mm_cmpeq_epi8(v, _mm_set1_epi8(' '));
        const unsigned plain = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_andnot_si128(markup, printable), blank)));
        const unsigned blanks = static_cast<unsigned>(_mm_movemask_epi8(blank));
        unsigned stop = ~plain & 0xFFFFu;
        if (!keepWhite) stop |= ((blanks << 1) | (afterWhite ? 1u : 0u)) & blanks;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
        const unsigned n = stop == 0 ? 16 : static_cast<unsigned>(__builtin_ctz(stop));
        out += n;
        i += n;
        if (n > 0) afterWhite = ((blanks >> (n - 1)) & 1u) != 0;
        if (n < 16) break;
      } while (avail - i >= 16);
      if (i >= avail) break;
    }
#endif
    const uint8_t b = at[i];
    const uint8_t kind = kKinds[b];
    if (kind == kPlain) {
      *out++ = static_cast<char>(b);
      afterWhite = false;
      continue;
    }
    if (kind == kHigh) {
      const size_t n = utf8 ? Utf8TextLength(at + i, avail - i) : 0;
      if (n == 0) break;
      std::memcpy(out, at + i, n);
      out += n;
      i += n - 1;
      folded += n - 1;
      afterWhite = false;
      continue;
    }
    if (kind == kBlankOrLineFeed) {
      if (b == '\n') {
        SkipDirectHtmlText(in, i - taken, i - taken - folded);
        folded = 0;
        if (!SkipDirectLineFeed(in)) {
          taken = i;
          break;
        }
        taken = i + 1;
      }
      if (keepWhite) {
        *out++ = static_cast<char>(b);
      } else if (!afterWhite) {
        *out++ = ' ';
      }
      afterWhite = true;
      continue;
    }
    break;
  }
  SkipDirectHtmlText(in, i - taken, i - taken - folded);
  lexer->BufferLength = static_cast<uint32_t>(out - lexer->Buffer);
  lexer->Buffer[lexer->BufferLength] = '\0';
  lexer->AfterWhite = afterWhite;
}

// Markup read straight from a memory stream: a run of bytes 0x20-0x7E,
// each given to step, which answers the character to store, kSkipByte (read
// but not stored) or kStopByte (left unread, for the character loop). The
// bytes read are captured as Get captures them. At most kMarkupRunLimit
// bytes a call, so the capture never grows by more than that at once.
constexpr int kSkipByte = -1;
constexpr int kStopByte = -2;
constexpr size_t kMarkupRunLimit = 4096;

// Name characters and their folded forms for the runs, as the dictionary's
// character classes give them, looked up in a table of their own.
struct NameCharTable {
  bool name[128];
  uint8_t lower[128];
};

// Built when compiled: a run's byte tests ask no first-use guard.
constexpr NameCharTable kNameChars = [] {
  NameCharTable t{};
  for (int c = 0; c < 128; ++c) {
    t.name[c] = IsNameChar(c);
    t.lower[c] = static_cast<uint8_t>(FoldNameChar(c, false, false));
  }
  return t;
}();

const NameCharTable& NameChars() { return kNameChars; }

template <typename Step>
void ScanMarkupRun(htmllexer_info* lexer, Step step) {
  const uint8_t* at = nullptr;
  size_t avail = DirectHtmlBytes(lexer->Input, &at);
  if (avail == 0 || lexer->Buffer == nullptr || static_cast<uint64_t>(lexer->BufferLength) + 1 >= lexer->BufferCapacity)
    return;
  avail = std::min<size_t>({avail, lexer->BufferCapacity - lexer->BufferLength - 1, kMarkupRunLimit});
  char* out = lexer->Buffer + lexer->BufferLength;
  size_t i = 0;
  for (; i < avail; ++i) {
    const uint8_t b = at[i];
    if (b < 0x20 || b > 0x7E) break;
    const int r = step(b);
    if (r == kStopByte) break;
    if (r != kSkipByte) *out++ = static_cast<char>(r);
  }
  if (lexer->Capturing) CaptureRun(lexer, lexer->Input->Position, i);
  SkipDirectHtmlBytes(lexer->Input, i);
  lexer->BufferLength = static_cast<uint32_t>(out - lexer->Buffer);
  lexer->Buffer[lexer->BufferLength] = '\0';
}

// IsInputAtEnd, answered without the call while the stream reads directly
// (it has bytes left then).
bool InputEnded(const htmlstream_info* in) {
  return !(in != nullptr && in->Position < in->DirectEnd) && IsInputAtEnd(in);
}

void SetPositionFromStream(htmllexer_info* lexer) {
  lexer->Line = lexer->Input->Line;
  lexer->Column = lexer->Input->Column;
}

int ReadTagName(htmllexer_info* lexer) {
  const bool xml = LexerOptions(lexer).InputXml != 0;
  if (lexer->BufferLength > lexer->TokenStart) {
    char& first = lexer->Buffer[lexer->TokenStart];
    first = static_cast<char>(FoldNameChar(static_cast<unsigned char>(first), false, xml));
  }
  int c;
  for (;;) {
    ScanMarkupRun(lexer, [xml, &names = NameChars()](uint8_t b) {
      return names.name[b & 0x7F] ? (xml ? b : names.lower[b & 0x7F]) : kStopByte;
    });
    c = Get(lexer);
    if (!IsNameChar(c)) break;
    Store(lexer, FoldNameChar(c, false, xml));
  }
  lexer->TokenEnd = lexer->BufferLength;
  return c;
}

// Server sections inside a tag: <% ... %> and <? ... ?>.
htmlnode_info* ReadSectionInTag(htmllexer_info* lexer, int marker, HtmlNodeType type) {
  lexer->TokenStart = lexer->BufferLength;
  int previous = 0;
  for (;;) {
    int c = Get(lexer);
    if (c == kEndOfInput) break;
    Store(lexer, c);
    if (c == '>' && previous == marker) break;
    previous = c;
  }
  uint32_t end = lexer->BufferLength;
  if (end >= lexer->TokenStart + 2 && lexer->Buffer[end - 1] == '>' && lexer->Buffer[end - 2] == marker) end -= 2;
  lexer->TokenEnd = end;
  htmlnode_info* node = nullptr;
  if (end > lexer->TokenStart) node = NewTokenNode(lexer, type, lexer->TokenStart, end);
  lexer->TokenStart = lexer->TokenEnd;
  return node;
}

// Whether a copy of text[0, n) (up to a NUL, as a token text is made)
// would read same.
bool CopyReads(const char* text, size_t n, const char* same) {
  const size_t m = strnlen(text, n);
  return std::strncmp(same, text, m) == 0 && same[m] == '\0';
}

// A copy of the buffer from from on, cut from the buffer: from the pool
// when there is one (*pooled says which). same itself (not a copy, and not
// pooled) when the copy would read the same.
char* TakeStoredName(htmllexer_info* lexer, uint32_t from, bool* pooled, char* same = nullptr) {
  const char* text = lexer->Buffer ? lexer->Buffer + from : "";
  const size_t n = lexer->BufferLength - from;
  char* copy = nullptr;
  if (same != nullptr && CopyReads(text, n, same)) {
    *pooled = false;
    copy = same;
  } else {
    copy = NewTokenText(lexer, text, n, pooled);
  }
  CutTo(lexer, from);
  return copy;
}

// Frees a text TakeStoredName made.
void FreeStoredName(char* name, bool pooled) {
  if (!pooled) FreeParserBlock(name);
}

// Tags with more attributes than this fold repeats (a tag of a million
// attributes of one name then holds one).
constexpr size_t kFoldAfter = 32;

// The attributes of a tag with many: the kept attribute of each collapsible
// name (IsCollapsibleRepeat) is its slot, and a repeat of the name is folded
// into it, taking its value and quote (the latest written is the one that
// counts). Attributes of other names are kept as they come. What was
// written stays in attrorder_info for the checks.
class RepeatFolder {
 public:
  explicit RepeatFolder(attrorder_info* order) : order_(order) {}

  bool Active() const { return active_; }

  // Starts folding with the list read so far (last first), repeats among
  // it folded into the latest of their names. False when memory runs out.
  bool Start(htmlattr_info* list) {
    if (order_ == nullptr) return false;
    std::vector<htmlattr_info*>& slots = order_->Slots;
    std::vector<uint32_t>& order = order_->Order;
    try {
      size_t count = 0;
      for (const htmlattr_info* a = list; a != nullptr; a = a->Next) ++count;
      order.resize(count);
      slots.reserve(count);
      size_t size = 64;  // room for every name: no growth below
      while (size < 2 * count + 2) size *= 2;
      table_.assign(size, 0);
    } catch (const std::bad_alloc&) {
      std::vector<uint32_t>().swap(order);
      std::vector<htmlattr_info*>().swap(slots);
      table_.clear();
      return false;
    }
    // The latest first: a name's first slot is its latest attribute. The
    // ones folded away stay in the list until List frees them.
    size_t at = order.size();
    for (htmlattr_info* a = list; a != nullptr; a = a->Next) {
      --at;
      if (!IsCollapsibleRepeat(a)) {
        order[at] = attrorder_info::kListed;
        continue;
      }
      if (const uint32_t found = Look(a->Name, std::strlen(a->Name))) {
        order[at] = found - 1;
        folded_ = true;
        continue;
      }
      order[at] = static_cast<uint32_t>(slots.size());
      slots.push_back(a);
      Enter(order[at]);
    }
    if (!folded_) order.clear();
    order_->Folding = true;
    active_ = true;
    return true;
  }

  // The kept attribute a repeat of the name text[0, n) folds into, or null.
  htmlattr_info* Into(const char* text, size_t n) {
    if (!active_) return nullptr;
    const uint32_t at = Look(text, n);
    vacant_ = at == 0;  // place_ is where the name goes if it is kept
    return at == 0 ? nullptr : order_->Slots[at - 1];
  }

  // A new kept attribute. False when memory runs out.
  bool Add(htmlattr_info* attr) {
    const bool collapsible = IsCollapsibleRepeat(attr);
    const uint32_t slot = collapsible ? static_cast<uint32_t>(order_->Slots.size()) : attrorder_info::kListed;
    try {
      // Room first: the slot and its place in the order go in together.
      if (collapsible) RoomForOne(order_->Slots);
      if (folded_) RoomForOne(order_->Order);
    } catch (const std::bad_alloc&) {
      return false;
    }
    if (collapsible) order_->Slots.push_back(attr);
    if (folded_) order_->Order.push_back(slot);
    // A new name, looked up just before it was taken (Into); a table that
    // cannot grow still holds it.
    try {
      if (collapsible && ((vacant_ && table_[place_] == 0) || Look(attr->Name, std::strlen(attr->Name)) == 0))
        Enter(slot);
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  }

  // An attribute written folded into into; list is the tag's list so far.
  // False when memory runs out.
  bool Fold(const htmlattr_info* into, const htmlattr_info* list) {
    std::vector<uint32_t>& order = order_->Order;
    // Its lookup is nearly always the last one.
    uint32_t slot = table_[place_] != 0 && order_->Slots[table_[place_] - 1] == into ? table_[place_] - 1
                                                                                     : attrorder_info::kListed;
    try {
      if (!folded_) {
        // Until the first fold the list is the tag as written.
        size_t count = 0;
        for (const htmlattr_info* a = list; a != nullptr; a = a->Next) ++count;
        order.resize(count);
        size_t at = count;
        for (const htmlattr_info* a = list; a != nullptr; a = a->Next)
          order[--at] = IsCollapsibleRepeat(a) ? Look(a->Name, std::strlen(a->Name)) - 1 : attrorder_info::kListed;
        folded_ = true;
        slot = attrorder_info::kListed;
      }
      if (slot == attrorder_info::kListed) slot = Look(into->Name, std::strlen(into->Name)) - 1;
      order.push_back(slot);
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  }

  // The list of the kept attributes, last first by where each was last
  // written.
  htmlattr_info* List(htmlattr_info* list) {
    if (!folded_) {
      // The tag as written: the checks walk the list itself.
      std::vector<htmlattr_info*>().swap(order_->Slots);
      return list;
    }
    // The attributes of other names, chained apart in their order; the
    // collapsible ones folded away at the start are freed.
    htmlattr_info* listed = nullptr;
    htmlattr_info** listedTail = &listed;
    for (htmlattr_info* a = list; a != nullptr;) {
      htmlattr_info* next = a->Next;
      const uint32_t at = IsCollapsibleRepeat(a) ? Look(a->Name, std::strlen(a->Name)) : 0;
      if (at == 0) {  // (a collapsible name missing only when memory ran out)
        *listedTail = a;
        listedTail = &a->Next;
      } else if (order_->Slots[at - 1] != a) {
        FreeHtmlAttribute(a);
      }
      a = next;
    }
    *listedTail = nullptr;
    // A slot not yet linked has its Next on the marker (no memory to ask for).
    static htmlattr_info unlinked;
    for (htmlattr_info* a : order_->Slots) a->Next = &unlinked;
    htmlattr_info* head = nullptr;
    htmlattr_info** tail = &head;
    auto link = [&tail](htmlattr_info* a) {
      a->Next = nullptr;
      *tail = a;
      tail = &a->Next;
    };
    for (size_t i = order_->Order.size(); i-- > 0;) {
      const uint32_t slot = order_->Order[i];
      if (slot != attrorder_info::kListed) {
        if (order_->Slots[slot]->Next == &unlinked) link(order_->Slots[slot]);
      } else if (listed != nullptr) {
        htmlattr_info* a = listed;
        listed = a->Next;
        link(a);
      }
    }
    // Only when memory ran out can an attribute miss from the order: it
    // still goes with the node.
    while (listed != nullptr) {
      htmlattr_info* a = listed;
      listed = a->Next;
      link(a);
    }
    for (htmlattr_info* a : order_->Slots)
      if (a->Next == &unlinked) link(a);
    return head;
  }

 private:
  // Doubles a full vector's room (push_back's own growth, asked for first).
  template <typename Vector>
  static void RoomForOne(Vector& v) {
    if (v.size() == v.capacity()) v.reserve(v.size() < 32 ? 64 : v.size() * 2);
  }

  static uint32_t Hash(const char* text, size_t n) {
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < n; ++i) h = (h ^ static_cast<unsigned char>(text[i])) * 16777619u;
    return h;
  }

  // The slot + 1 of the name text[0, n), or 0; place_ is left on its entry
  // or on the free place it would take.
  uint32_t Look(const char* text, size_t n) {
    vacant_ = false;
    const size_t mask = table_.size() - 1;
    for (place_ = Hash(text, n) & mask; table_[place_] != 0; place_ = (place_ + 1) & mask) {
      const char* name = order_->Slots[table_[place_] - 1]->Name;
      if (std::strncmp(name, text, n) == 0 && name[n] == '\0') return table_[place_];
    }
    return 0;
  }

  // Enters a slot at the free place its name's lookup (the last one) found,
  // growing the table to stay at most half full.
  void Enter(uint32_t slot) {
    table_[place_] = slot + 1;
    if (++names_ * 2 <= table_.size()) return;
    // Every slot is in the table: they go into the larger one in slot
    // order, which is nearly the order their attributes were cut from the
    // pool in, so the names are read walking down memory.
    std::vector<uint32_t> grown(table_.size() * 2, 0);
    grown.swap(table_);
    for (uint32_t kept = 0; kept < order_->Slots.size(); ++kept) {
      const char* name = order_->Slots[kept]->Name;
      Look(name, std::strlen(name));
      table_[place_] = kept + 1;
    }
  }

  attrorder_info* order_;
  std::vector<uint32_t> table_;  // slot + 1 of each collapsible name; 0 a free place
  size_t place_ = 0;             // of the last lookup
  bool vacant_ = false;          // the last lookup was Into's, and found nothing
  size_t names_ = 0;
  bool active_ = false;
  bool folded_ = false;
};

// Folds a repeat's value into the kept attribute: the value that was
// written last stands (read as the kept one itself when they are equal).
void FoldValue(htmlattr_info* into, char* value, bool pooled, int quote) {
  into->Quote = quote;
  if (value == into->Value) return;
  if ((into->Pooled & kPooledValue) == 0) FreeParserBlock(into->Value);
  into->Value = value;
  if (pooled && value != nullptr) into->Pooled |= kPooledValue;
  else into->Pooled &= static_cast<uint8_t>(~kPooledValue);
}

// The name read; when folder folds it into a kept attribute (*into), that
// attribute's name, with no copy made.
char* ParseAttributeName(htmllexer_info* lexer, bool* isEmpty, htmlnode_info** asp, htmlnode_info** php,
                         bool* pooled, RepeatFolder& folder, htmlattr_info** into) {
  const bool xml = LexerOptions(lexer).InputXml != 0;
  int c;
  for (;;) {
    c = Get(lexer);
    if (IsWhite(c)) continue;
    if (c == '/') {
      int next = Get(lexer);
      if (next == '>') {
        *isEmpty = true;
        lexer->TagClosed = true;
        return nullptr;
      }
      Unget(lexer, next);
      break;
    }
    if (c == '>') {
      lexer->TagClosed = true;
      return nullptr;
    }
    if (c == '<') {
      int next = Get(lexer);
      if (next == '%') {
        *asp = ReadSectionInTag(lexer, '%', NodeAsp);
      } else if (next == '?') {
        *php = ReadSectionInTag(lexer, '?', NodePhp);
      } else {
        Unget(lexer, next);
        ReportAttributeProblem(lexer, lexer->Token, nullptr, 5);
      }
      return nullptr;
    }
    if (c == '"' || c == '\'') {
      ReportAttributeProblem(lexer, lexer->Token, nullptr, 10);
      continue;
    }
    if (c == kEndOfInput) {
      ReportAttributeProblem(lexer, lexer->Token, nullptr, 31);
      Unget(lexer, c);
      return nullptr;
    }
    break;
  }
  uint32_t start = lexer->BufferLength;
  for (;;) {
    if (c == '=' || c == '>' || c == '<' || c == kEndOfInput) {
      Unget(lexer, c);
      break;
    }
    if (IsWhite(c)) break;
    Store(lexer, (c < 128) ? FoldNameChar(c, false, xml) : c);
    ScanMarkupRun(lexer, [xml, &names = NameChars()](uint8_t b) {
      return (b == '=' || b == '>' || b == '<' || b == ' ') ? kStopByte : (xml ? b : names.lower[b & 0x7F]);
    });
    c = Get(lexer);
  }
  if (folder.Active()) {
    const char* text = lexer->Buffer + start;
    *into = folder.Into(text, strnlen(text, lexer->BufferLength - start));
    if (*into != nullptr) {
      CutTo(lexer, start);
      *pooled = false;
      return (*into)->Name;
    }
  }
  return TakeStoredName(lexer, start, pooled);
}

// A server instruction as an attribute value; returns the quote to write
// it with.
int ReadServerValue(htmllexer_info* lexer) {
  int quote = '"';
  Store(lexer, '<');
  int c = Get(lexer);
  if (c == kEndOfInput) return quote;
  Store(lexer, c);
  const bool toClose = (c == '%' || c == '?' || c == '@');
  for (;;) {
    c = Get(lexer);
    if (c == kEndOfInput) break;
    if (!toClose) {
      if (c == '>') {
        Unget(lexer, c);
        break;
      }
      if (IsWhite(c)) break;
    }
    Store(lexer, c);
    if (c == '"' || c == '\'') {
      if (c == '"') quote = '\'';
      int q = c;
      for (;;) {
        c = Get(lexer);
        if (c == kEndOfInput) break;
        Store(lexer, c);
        if (c == q) break;
      }
      if (c == kEndOfInput) break;
    } else if (toClose && c == '>') {
      break;
    }
  }
  return quote;
}

// A quoted value that is one plain run of the memory input up to its
// quote, copied once straight from the input: bytes 0x20-0x7E but the quote,
// brackets, '&' and '\\', and no blank after a blank unless blanks are kept
// literally, which the loop of ParseAttributeValue would store unchanged.
// Null, with nothing read, when the value is not such a run. The look ahead
// stops where the run does, so it reads no byte the loop would not.
// The bytes a plain quoted value may hold (the quote aside).
constexpr auto kQuotedPlain = [] {
  std::array<bool, 256> plain{};
  for (int b = 0x20; b < 0x7F; ++b) plain[b] = b != '<' && b != '>' && b != '&' && b != '\\';
  return plain;
}();

// The length of the plain quoted value at at (after its opening quote), or
// SIZE_MAX when the value is not one plain run up to its quote.
size_t PlainQuotedLength(const uint8_t* at, size_t avail, int quote, bool literalBlanks) {
  size_t n = 0;
  bool blank = false;
#if defined(__SSE2__)
  // Sixteen bytes at once up to the first the byte loop below stops at
  // (or may stop at: it looks at that one again).
  const __m128i flip = _mm_set1_epi8(static_cast<char>(0x80));
  const __m128i low = _mm_set1_epi8(static_cast<char>(0x1F ^ 0x80));
  const __m128i high = _mm_set1_epi8(static_cast<char>(0x7F ^ 0x80));
  while (avail - n >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + n));
    const __m128i u = _mm_xor_si128(v, flip);  // unsigned order as signed
    const __m128i printable = _mm_and_si128(_mm_cmpgt_epi8(u, low), _mm_cmplt_epi8(u, high));
    const __m128i stops = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(quote))), _mm_cmpeq_epi8(v, _mm_set1_epi8('<'))),
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('>')), _mm_cmpeq_epi8(v, _mm_set1_epi8('&'))),
                     _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))));
    const unsigned blanks = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(' '))));
    unsigned stop = (~static_cast<unsigned>(_mm_movemask_epi8(printable)) & 0xFFFFu) |
                    static_cast<unsigned>(_mm_movemask_epi8(stops));
    if (!literalBlanks) stop |= ((blanks << 1) | (blank ? 1u : 0u)) & blanks;
    const unsigned k = stop == 0 ? 16 : static_cast<unsigned>(__builtin_ctz(stop));
    if (k > 0) blank = ((blanks >> (k - 1)) & 1u) != 0;
    n += k;
    if (k < 16) break;
  }
#endif
  for (; n < avail; ++n) {
    const uint8_t b = at[n];
    if (!kQuotedPlain[b] || b == quote || (b == ' ' && blank && !literalBlanks)) break;
    blank = b == ' ';
  }
  return n < avail && at[n] == quote ? n : SIZE_MAX;
}

char* TakeQuotedRun(htmllexer_info* lexer, int quote, bool literalBlanks, bool* pooled, char* same) {
  const uint8_t* at = nullptr;
  const size_t avail = DirectHtmlBytes(lexer->Input, &at);
  const size_t n = PlainQuotedLength(at, avail, quote, literalBlanks);
  if (n == SIZE_MAX) return nullptr;
  const char* text = reinterpret_cast<const char*>(at);
  char* value = nullptr;
  if (same != nullptr && CopyReads(text, n, same)) {
    *pooled = false;
    value = same;
  } else {
    value = NewTokenText(lexer, text, n, pooled);
  }
  if (value == nullptr) return nullptr;
  if (lexer->Capturing) CaptureRun(lexer, lexer->Input->Position, n);
  SkipDirectHtmlBytes(lexer->Input, n);
  Get(lexer);  // the closing quote
  return value;
}

char* ParseAttributeValue(htmllexer_info* lexer, const char* name, bool foldCase, bool* isEmpty, int* quoteOut,
                          bool* pooled, char* same = nullptr) {
  const parseroptions_info& options = LexerOptions(lexer);
  *quoteOut = '"';
  int c;
  do c = Get(lexer); while (IsWhite(c));
  if (c != '=') {
    Unget(lexer, c);
    return nullptr;
  }
  do c = Get(lexer); while (IsWhite(c));
  if (c == kEndOfInput) Unget(lexer, c);
  uint32_t start = lexer->BufferLength;
  int quote = 0;
  if (c == '"' || c == '\'') {
    quote = c;
  } else if (c == '<') {
    *quoteOut = ReadServerValue(lexer);
    if (lexer->BufferLength == start) return nullptr;
    return TakeStoredName(lexer, start, pooled, same);
  } else if (c != kEndOfInput) {
    Unget(lexer, c);
  }
  if (quote != 0 && !foldCase) {
    if (char* whole = TakeQuotedRun(lexer, quote, options.LiteralAttributes, pooled, same)) {
      *quoteOut = quote;
      return whole;
    }
  }
  int brackets = 0;
  bool sawGreater = false;
  int previous = 0;
  // The plain bytes of a value as the loop below takes them: a quoted value
  // up to its quote, a bracket, '&' or '\\' (blanks collapsed unless kept
  // literally); an unquoted one up to white space or anything the loop
  // looks at.
  bool lastBlank = false;
  auto plain = [&](uint8_t b) -> int {
    const int folded = foldCase ? LowerChar(b) : b;
    if (quote == 0) {
      if (b == ' ' || b == '>' || b == '"' || b == '\'' || b == '<' || b == '/' || b == '&' || b == '\\') return kStopByte;
      return folded;
    }
    if (b == quote || b == '<' || b == '>' || b == '&' || b == '\\') return kStopByte;
    if (b == ' ' && !options.LiteralAttributes && lastBlank) return kSkipByte;
    lastBlank = b == ' ';
    return folded;
  };
  for (;;) {
    lastBlank = LastIsBlank(lexer, start);
    ScanMarkupRun(lexer, plain);
    c = Get(lexer);
    if (c == kEndOfInput) {
      ReportAttributeProblem(lexer, lexer->Token, nullptr, 31);
      Unget(lexer, c);
      break;
    }
    if (quote == 0) {
      if (c == '>') {
        Unget(lexer, c);
        break;
      }
      if (c == '"' || c == '\'') {
        ReportAttributeProblem(lexer, lexer->Token, nullptr, 10);
        break;
      }
      if (c == '<') ReportAttributeProblem(lexer, lexer->Token, nullptr, 5);
      if (c == '/') {
        int next = Get(lexer);
        Unget(lexer, next);
        if (next == '>' && !IsUrlAttribute(name)) {
          *isEmpty = true;
          break;
        }
      }
    } else {
      if (c == quote) break;
      if (IsLineEnd(c)) {
        if (c == '\r') {
          int next = Get(lexer);
          if (next != '\n') Unget(lexer, next);
        }
        previous = c;
        continue;
      }
      if (c == '<' || c == '>') {
        ++brackets;
        if (c == '>') sawGreater = true;
      }
    }
    if (c == '&') {
      Store(lexer, c);
      ParseEntityReference(lexer, kAttributeValueMode);
      previous = c;
      continue;
    }
    if (c == '\\') {
      int next = Get(lexer);
      if (next == '\n') c = '\n';
      else Unget(lexer, next);
    }
    if (IsWhite(c)) {
      if (quote == 0) break;
      if (!options.LiteralAttributes) {
        c = ' ';
        if (LastIsBlank(lexer, start)) {
          previous = c;
          continue;
        }
      }
    }
    if (foldCase && c < 128) c = LowerChar(c);
    Store(lexer, c);
    previous = c;
  }
  (void)previous;
  if (brackets > 10 && sawGreater && !options.LiteralAttributes && !IsScriptAttribute(name)) {
    const char* value = lexer->Buffer ? lexer->Buffer + start : "";
    bool scriptUrl = IsUrlAttribute(name) && lexer->BufferLength - start >= 11 && std::strncmp(value, "javascript:", 11) == 0;
    if (!scriptUrl) ReportMarkupError(lexer, nullptr, lexer->Token, 11);
  }
  if (quote != 0) *quoteOut = quote;
  if (lexer->BufferLength == start && quote == 0) return nullptr;
  return TakeStoredName(lexer, start, pooled, same);
}

bool IsJavaScriptContainer(const htmlnode_info* container) {
  if (container == nullptr || container->Element == nullptr) return false;
  if (CompareParserTextNoCase(container->Element, "script") != 0) return false;
  for (const htmlattr_info* a = container->Attributes; a != nullptr; a = a->Next) {
    if (a->Name == nullptr || a->Value == nullptr) continue;
    if (CompareParserTextNoCase(a->Name, "type") == 0 || CompareParserTextNoCase(a->Name, "language") == 0)
      return ContainsParserTextNoCase(a->Value, "javascript") || ContainsParserTextNoCase(a->Value, "jscript") ||
             ContainsParserTextNoCase(a->Value, "ecmascript");
  }
  return true;  // a script without type or language is JavaScript
}

// An attribute of a tag being read: from the pool when there is one.
htmlattr_info* NewTokenAttribute(htmllexer_info* lexer) {
  if (lexer->Arena == nullptr) return NewHtmlAttribute(lexer->Parser);
  static_assert(alignof(htmlattr_info) <= alignof(void*), "the pool aligns pieces as pointers");
  void* block = lexer->Arena->Take(sizeof(htmlattr_info), lexer->Parser);
  if (block == nullptr) return nullptr;
  htmlattr_info* attr = new (block) htmlattr_info{};
  attr->Pooled = kPooledAttribute;
  return attr;
}

// A text of a plain tag (bytes 0x20-0x7E: no NUL to look for) as
// NewTokenText stores it.
char* NewPlainTokenText(htmllexer_info* lexer, const char* text, size_t n, bool* pooled) {
  if (lexer->Arena == nullptr) return NewTokenText(lexer, text, n, pooled);
  *pooled = true;
  return lexer->Arena->CopyText(text, n, lexer->Parser);
}

// Bytes of the memory input taken whole, captured as Get captures them.
void TakeDirect(htmllexer_info* lexer, size_t n) {
  if (lexer->Capturing) CaptureRun(lexer, lexer->Input->Position, n);
  SkipDirectHtmlBytes(lexer->Input, n);
}

bool IsPlainNameByte(uint8_t b) { return b < 0x80 && NameChars().name[b]; }

// An attribute name of n bytes ending in "src", in any case.
bool EndsInSrc(const char* name, size_t n) {
  return n >= 3 && (name[n - 3] | 0x20) == 's' && (name[n - 2] | 0x20) == 'r' && (name[n - 1] | 0x20) == 'c';
}

// The name of a tag whose first letter is stored at TokenStart, read
// straight from the input (n bytes at at): stored folded behind the letter
// as ReadTagName stores it, ending the buffer. False, with nothing stored,
// when the buffer has no room for it.
bool StorePlainTagName(htmllexer_info* lexer, const uint8_t* at, size_t n) {
  if (lexer->Buffer == nullptr || static_cast<uint64_t>(lexer->BufferLength) + n + 1 > lexer->BufferCapacity)
    return false;
  const NameCharTable& names = NameChars();
  char& first = lexer->Buffer[lexer->TokenStart];
  first = static_cast<char>(FoldNameChar(static_cast<unsigned char>(first), false, false));
  char* out = lexer->Buffer + lexer->BufferLength;
  for (size_t k = 0; k < n; ++k) out[k] = static_cast<char>(names.lower[at[k]]);
  lexer->BufferLength += static_cast<uint32_t>(n);
  lexer->Buffer[lexer->BufferLength] = '\0';
  lexer->TokenEnd = lexer->BufferLength;
  return true;
}

// A start tag in its common form, read straight from the memory input in
// one piece: a name, then attributes of ASCII names with no value, a plain
// quoted value or a bare one of plain bytes, parted by blanks, closed by
// '>' or "/>"; every byte 0x20-0x7E. PlainStartTag says where each piece
// is (offsets from the byte after the first letter); the character loops
// would read the same tag to the same effect, one call per character.
struct PlainAttribute {
  uint32_t NameStart, NameEnd;
  uint32_t ValueStart, ValueEnd;
  uint32_t End;  // where the value's reading stops
  int Quote;     // 0: no value; 1: a bare value; else the quote
};

struct PlainStartTag {
  uint32_t NameEnd;
  uint32_t AttributesAt;  // where the attribute reading starts
  uint32_t CloseAt;       // the '>', or the '/' of "/>"
  bool Empty;
  uint32_t Count;
  PlainAttribute Attributes[kFoldAfter];  // more, and repeats would be folded
};

// A bare value's bytes: the unquoted loop of ParseAttributeValue takes them
// as they are, up to a blank or '>'.
bool IsBareValueByte(uint8_t b) {
  return b > ' ' && b < 0x7F && b != '>' && b != '"' && b != '\'' && b != '<' && b != '/' && b != '&' && b != '\\';
}

bool ScanPlainStartTag(const uint8_t* at, size_t avail, bool literalBlanks, PlainStartTag* tag) {
  if (avail > UINT32_MAX) avail = UINT32_MAX;
  size_t i = 0;
  while (i < avail && IsPlainNameByte(at[i])) ++i;
  if (i >= avail) return false;
  tag->NameEnd = static_cast<uint32_t>(i);
  tag->Empty = false;
  tag->Count = 0;
  if (at[i] == '>') {
    tag->AttributesAt = tag->CloseAt = static_cast<uint32_t>(i);
    return true;
  }
  if (at[i] != ' ' && at[i] != '/') return false;
  if (at[i] == ' ') ++i;  // read as the name's end; a '/' is read again
  tag->AttributesAt = static_cast<uint32_t>(i);
  for (;;) {
    while (i < avail && at[i] == ' ') ++i;
    if (i >= avail) return false;
    if (at[i] == '>' || at[i] == '/') {
      if (at[i] == '/' && (i + 1 >= avail || at[i + 1] != '>')) return false;
      tag->Empty = at[i] == '/';
      tag->CloseAt = static_cast<uint32_t>(i);
      return true;
    }
    if (!IsLetter(at[i]) || tag->Count == kFoldAfter) return false;
    PlainAttribute& a = tag->Attributes[tag->Count++];
    a.NameStart = static_cast<uint32_t>(i);
    while (i < avail && IsPlainNameByte(at[i])) ++i;
    if (i >= avail || (at[i] != '=' && at[i] != ' ' && at[i] != '>')) return false;
    a.NameEnd = static_cast<uint32_t>(i);
    while (i < avail && at[i] == ' ') ++i;
    if (i >= avail) return false;
    if (at[i] != '=') {  // no value: the reading stops on what follows
      a.Quote = 0;
      a.End = static_cast<uint32_t>(i);
      continue;
    }
    ++i;
    while (i < avail && at[i] == ' ') ++i;
    if (i >= avail) return false;
    if (at[i] == '"' || at[i] == '\'') {
      a.Quote = at[i];
      a.ValueStart = static_cast<uint32_t>(++i);
      const size_t n = PlainQuotedLength(at + i, avail - i, a.Quote, literalBlanks);
      if (n == SIZE_MAX) return false;
      i += n;
      a.ValueEnd = static_cast<uint32_t>(i);
      a.End = static_cast<uint32_t>(++i);  // after the closing quote
      continue;
    }
    if (!IsBareValueByte(at[i])) return false;
    a.Quote = 1;
    a.ValueStart = static_cast<uint32_t>(i);
    while (i < avail && IsBareValueByte(at[i])) ++i;
    if (i >= avail || (at[i] != ' ' && at[i] != '>')) return false;
    a.ValueEnd = static_cast<uint32_t>(i);
    if (at[i] == ' ') ++i;  // the blank ends the value and is read with it
    a.End = static_cast<uint32_t>(i);
  }
}

// The recent-style slot of a text: eight bytes a step (the last step
// overlaps the one before), as every inline style of a page is hashed.
size_t StyleSlotOf(const char* text, uint32_t n) {
  uint64_t hash = n * 0x9E3779B97F4A7C15ull;
  uint64_t word = 0;
  if (n < 8) {
    for (uint32_t i = 0; i < n; ++i) word = (word << 8) | static_cast<uint8_t>(text[i]);
    hash = (hash ^ word) * 0x9E3779B97F4A7C15ull;
  } else {
    for (uint32_t i = 0;; i += 8) {
      std::memcpy(&word, text + std::min(i, n - 8), sizeof word);
      hash = (hash ^ word) * 0x9E3779B97F4A7C15ull;
      hash ^= hash >> 29;
      if (i + 8 >= n) break;
    }
  }
  return static_cast<size_t>(hash >> 32) % htmllexer_info::kPooledStyles;
}

// The text of an inline style read plainly (no NUL, no reference in it):
// one the pool already holds when it is among the lexer's recent ones,
// else a new copy that becomes one of them. Shared texts are never freed
// one by one (they go with the pool) nor written through.
char* PooledStyleText(htmllexer_info* lexer, const char* text, uint32_t n, bool* pooled) {
  if (lexer->Arena == nullptr) return NewTokenText(lexer, text, n, pooled);
  htmllexer_info::PooledStyle& slot = lexer->PooledStyles[StyleSlotOf(text, n)];
  if (slot.Text != nullptr && slot.Length == n && std::memcmp(slot.Text, text, n) == 0) {
    *pooled = true;
    return const_cast<char*>(slot.Text);
  }
  char* copy = NewPlainTokenText(lexer, text, n, pooled);
  if (copy != nullptr) slot = {copy, n};
  return copy;
}

// Reads the attributes and the end of a start tag ScanPlainStartTag found
// at at into node, the input read as far as the character loops read it
// (they stop early only when memory runs out).
void ReadPlainAttributes(htmllexer_info* lexer, const uint8_t* at, const PlainStartTag& tag, htmlnode_info* node) {
  lexer->Token = node;
  size_t done = tag.AttributesAt;
  TakeDirect(lexer, done);
  const NameCharTable& names = NameChars();
  htmlattr_info* list = nullptr;
  bool complete = true;
  for (uint32_t k = 0; k < tag.Count; ++k) {
    const PlainAttribute& a = tag.Attributes[k];
    bool pooledName = false;
    const uint32_t nameLength = a.NameEnd - a.NameStart;
    char* name = NewPlainTokenText(lexer, reinterpret_cast<const char*>(at + a.NameStart), nameLength, &pooledName);
    if (name == nullptr) {
      TakeDirect(lexer, (at[a.NameEnd] == ' ' ? a.NameEnd + 1 : a.NameEnd) - done);
      complete = false;
      break;
    }
    for (uint32_t i = 0; i < nameLength; ++i) name[i] = static_cast<char>(names.lower[static_cast<uint8_t>(name[i])]);
    if (EndsInSrc(name, nameLength)) lexer->SourceNameSeen = true;
    bool pooledValue = false;
    const char* valueText = reinterpret_cast<const char*>(at + a.ValueStart);
    const uint32_t valueLength = a.ValueEnd - a.ValueStart;
    const bool style = nameLength == 5 && std::memcmp(name, "style", 5) == 0;
    char* value = a.Quote == 0 ? nullptr
                  : style      ? PooledStyleText(lexer, valueText, valueLength, &pooledValue)
                               : NewPlainTokenText(lexer, valueText, valueLength, &pooledValue);
    TakeDirect(lexer, a.End - done);
    done = a.End;
    htmlattr_info* attr = NewTokenAttribute(lexer);
    if (attr == nullptr) {
      FreeStoredName(value, pooledValue);
      FreeStoredName(name, pooledName);
      complete = false;
      break;
    }
    if (pooledName) attr->Pooled |= kPooledName;
    if (pooledValue && value != nullptr) attr->Pooled |= kPooledValue;
    attr->Name = name;
    attr->Value = value;
    attr->Quote = a.Quote > 1 ? a.Quote : '"';
    attr->AttrDef = lexer->Parser ? LookupAttributeDef(*lexer->Parser, name) : nullptr;
    attr->Next = list;
    list = attr;
  }
  node->Attributes = list;
  if (complete) {
    if (tag.Empty) node->Type = NodeEmpty;
    TakeDirect(lexer, tag.CloseAt + (tag.Empty ? 2 : 1) - done);
    lexer->TagClosed = true;
  }
}

// An end tag in its common form, read straight from the input: a name,
// then bytes 0x20-0x7E up to '>'. Null, with nothing read, when it is not
// one; *node is the node (null when memory ran out).
bool ReadPlainEndTag(htmllexer_info* lexer, htmlnode_info** node) {
  const uint8_t* at = nullptr;
  const size_t avail = DirectHtmlBytes(lexer->Input, &at);
  if (LexerOptions(lexer).InputXml) return false;
  size_t i = 0;
  while (i < avail && IsPlainNameByte(at[i])) ++i;
  const size_t nameEnd = i;
  while (i < avail && at[i] >= 0x20 && at[i] < 0x7F && at[i] != '>') ++i;
  if (i >= avail || at[i] != '>' || !StorePlainTagName(lexer, at, nameEnd)) return false;
  *node = NewTagToken(lexer, NodeEnd);
  CutTo(lexer, lexer->TokenStart);
  TakeDirect(lexer, i + 1);
  return true;
}

// A line break right after a tag (one only).
bool SkipOneLineBreak(htmllexer_info* lexer) {
  // A printable byte next, read straight: no line break, and nothing to
  // read and give back (the next read takes it as the give-back would).
  const uint8_t* at = nullptr;
  if (DirectHtmlBytes(lexer->Input, &at) > 0 && at[0] >= 0x20 && at[0] < 0x7F) return false;
  int c = Get(lexer);
  if (c == '\n' || c == '\f') return true;
  if (c == '\r') {
    int next = Get(lexer);
    if (next != '\n') Unget(lexer, next);
    return true;
  }
  Unget(lexer, c);
  return false;
}

htmlnode_info* EndStartTag(htmllexer_info* lexer, htmlnode_info* node, const attrorder_info& order);

// The start tag whose first letter was just stored.
htmlnode_info* FinishStartTag(htmllexer_info* lexer) {
  const parseroptions_info& options = LexerOptions(lexer);
  lexer->TokenStart = lexer->BufferLength - 1;
  lexer->TagClosed = false;
  attrorder_info order;
  htmlnode_info* node = nullptr;
  const uint8_t* at = nullptr;
  const size_t avail = DirectHtmlBytes(lexer->Input, &at);
  PlainStartTag plain;
  if (avail > 0 && !options.InputXml && ScanPlainStartTag(at, avail, options.LiteralAttributes, &plain) &&
      StorePlainTagName(lexer, at, plain.NameEnd)) {
    node = NewTagToken(lexer, NodeStart);
    if (node == nullptr) {
      TakeDirect(lexer, plain.NameEnd + 1);  // as ReadTagName reads the byte after the name
      return nullptr;
    }
    ReadPlainAttributes(lexer, at, plain, node);
  } else {
    int c = ReadTagName(lexer);
    node = NewTagToken(lexer, NodeStart);
    if (node == nullptr) return nullptr;
    lexer->Token = node;
    if (c == '>') {
      lexer->TagClosed = true;
    } else {
      if (c == '/' || c == kEndOfInput) Unget(lexer, c);
      bool isEmpty = false;
      node->Attributes = ParseTagAttributes(lexer, &isEmpty, &order);
      if (isEmpty) node->Type = NodeEmpty;
    }
  }
  return EndStartTag(lexer, node, order);
}

// The steps after a start tag's name and attributes are read.
htmlnode_info* EndStartTag(htmllexer_info* lexer, htmlnode_info* node, const attrorder_info& order) {
  const parseroptions_info& options = LexerOptions(lexer);
  CutTo(lexer, lexer->TokenStart);
  if (!lexer->TagClosed && InputEnded(lexer->Input)) {
    // The input ended inside the tag.
    lexer->Token = nullptr;
    FreeHtmlNodeChain(node);
    return UnfinishedMarkup(lexer);
  }
  StopCapture(lexer);
  lexer->State = ScanText;
  const bool br = node->Tag != nullptr && node->Tag->Name == "br";
  if (ExpectsContent(node) || br) {
    // In preformatted text the line end after an inline element's start
    // tag is a line of the text, as a browser shows it.
    const bool inlineInPre = lexer->ReadingPre && !br && node->Tag != nullptr && (node->Tag->Model & ModelInline) != 0;
    if (!inlineInPre) SkipOneLineBreak(lexer);
    lexer->AfterWhite = true;
  } else {
    lexer->AfterWhite = false;
  }
  if (node->Tag == nullptr) {
    ReportElementProblem(lexer, nullptr, node, 17);
  } else if (!options.InputXml) {
    lexer->Versions &= node->Tag->Versions;
    if ((node->Tag->Versions & VersionProprietary) != 0 && !options.Clean &&
        (node->Tag->Name == "nobr" || node->Tag->Name == "wbr"))
      ReportElementProblem(lexer, nullptr, node, 16);
    CheckTagAttributes(lexer, node, order);
  }
  return Yield(lexer, node);
}

htmlnode_info* FinishEndTag(htmllexer_info* lexer) {
  lexer->TokenStart = lexer->BufferLength - 1;
  htmlnode_info* node = nullptr;
  if (!ReadPlainEndTag(lexer, &node)) {
    int c = ReadTagName(lexer);
    node = NewTagToken(lexer, NodeEnd);
    CutTo(lexer, lexer->TokenStart);
    while (c != '>' && c != kEndOfInput) c = Get(lexer);
    if (c == kEndOfInput) {
      FreeHtmlNodeChain(node);
      return UnfinishedMarkup(lexer);
    }
  }
  StopCapture(lexer);
  lexer->State = ScanText;
  lexer->AfterWhite = false;
  return Yield(lexer, node);
}

// A node of type over the current token span, named by its dictionary
// entry's text (the node's Tag lives as long).
htmlnode_info* NewKnownTagToken(htmllexer_info* lexer, HtmlNodeType type, const tagdef_info* tag) {
  htmlnode_info* node = NewTokenNode(lexer, type, lexer->TokenStart, lexer->TokenStart);
  if (node == nullptr) return nullptr;
  node->Tag = tag;
  node->Element = const_cast<char*>(tag->Name.c_str());
  node->Pooled |= kPooledElement;  // not the node's to free
  return node;
}

// A plain tag (as ScanPlainStartTag and ReadPlainEndTag take them) of a
// known name, with no text before it, read whole from its first letter at
// at (its "<" or "</" read and not captured): the steps of the tag's state
// in one, its name looked up as read and neither stored nor captured.
// False, with nothing read, when the tag is not such a one; the steps take
// it then.
bool ReadKnownTag(htmllexer_info* lexer, bool end, htmlnode_info** token) {
  const htmlparser_info* parser = lexer->Parser;
  const uint8_t* at = nullptr;
  const size_t avail = DirectHtmlBytes(lexer->Input, &at);
  if (avail == 0 || parser == nullptr || parser->Options.InputXml || parser->Dictionaries == nullptr ||
      !parser->DeclaredTags.empty() || lexer->Buffer == nullptr)
    return false;
  const NameCharTable& names = NameChars();
  uint64_t key = 0;
  size_t n = 0;
  for (; n < avail && IsPlainNameByte(at[n]); ++n) {
    if (n == 8) return false;
    key |= uint64_t{names.lower[at[n]]} << (8 * n);
  }
  tagdef_info* tag = nullptr;
  if (n == 0 || !parser->Dictionaries->LookupPackedTagDef(key, &tag) || tag == nullptr) return false;
  const uint8_t* rest = at + 1;  // after the first letter, as the tag steps read on
  const size_t restAvail = avail - 1;
  if (end) {
    size_t i = n - 1;
    while (i < restAvail && rest[i] >= 0x20 && rest[i] < 0x7F && rest[i] != '>') ++i;
    if (i >= restAvail || rest[i] != '>') return false;
    htmlnode_info* node = NewKnownTagToken(lexer, NodeEnd, tag);
    if (node == nullptr) return false;
    lexer->TokenEnd = lexer->TokenStart + static_cast<uint32_t>(n);
    SkipDirectHtmlBytes(lexer->Input, 1 + i + 1);
    lexer->State = ScanText;
    lexer->AfterWhite = false;
    *token = Yield(lexer, node);
    return true;
  }
  PlainStartTag plain;
  if (!ScanPlainStartTag(rest, restAvail, parser->Options.LiteralAttributes, &plain)) return false;
  htmlnode_info* node = NewKnownTagToken(lexer, NodeStart, tag);
  if (node == nullptr) return false;
  lexer->TokenEnd = lexer->TokenStart + static_cast<uint32_t>(n);
  lexer->TagClosed = false;
  SkipDirectHtmlBytes(lexer->Input, 1);
  ReadPlainAttributes(lexer, rest, plain, node);
  *token = EndStartTag(lexer, node, attrorder_info{});
  return true;
}

htmlnode_info* FinishSpan(htmllexer_info* lexer, HtmlNodeType type, uint32_t end) {
  lexer->TokenEnd = end;
  CutTo(lexer, end);
  Terminate(lexer);
  StopCapture(lexer);
  lexer->State = ScanText;
  lexer->AfterWhite = false;
  return Yield(lexer, NewTokenNode(lexer, type, lexer->TokenStart, end));
}

}  // namespace

htmlnode_info* NewTagToken(htmllexer_info* lexer, HtmlNodeType type) {
  htmlnode_info* node = NewTokenNode(lexer, type, lexer->TokenStart, lexer->TokenStart);
  if (node == nullptr) return nullptr;
  const char* name = lexer->Buffer ? lexer->Buffer + lexer->TokenStart : "";
  // A name just read ends the buffer. A known one is looked up there and
  // the node names itself with its dictionary entry's text (the node's Tag
  // lives as long), so most tags cost no copy of their name.
  if (lexer->Parser != nullptr && !lexer->Parser->Options.InputXml && lexer->Buffer != nullptr &&
      lexer->TokenEnd == lexer->BufferLength && lexer->TokenEnd > lexer->TokenStart) {
    Terminate(lexer);
    if (const tagdef_info* tag = TagForElement(*lexer->Parser, name)) {
      node->Tag = tag;
      node->Element = const_cast<char*>(tag->Name.c_str());
      node->Pooled |= kPooledElement;  // not the node's to free
      return node;
    }
  }
  bool pooled = false;
  node->Element = NewTokenText(lexer, name, lexer->TokenEnd - lexer->TokenStart, &pooled);
  if (pooled) node->Pooled |= kPooledElement;
  if (node->Element == nullptr) {
    FreeHtmlNodeChain(node);
    return nullptr;
  }
  if (lexer->Parser != nullptr) {
    node->Tag = TagForElement(*lexer->Parser, node->Element);
  } else if (auto dict = SharedParserDictionaries()) {
    node->Tag = dict->LookupTagDef(node->Element);
  }
  return node;
}

bool ExpectsContent(const htmlnode_info* node) {
  return node != nullptr && node->Type == NodeStart && (node->Tag == nullptr || (node->Tag->Model & ModelEmpty) == 0);
}

bool IsWellFormedAttributeName(const char* name) {
  if (name == nullptr || !IsLetter(static_cast<unsigned char>(name[0]))) return false;
  for (const unsigned char* s = reinterpret_cast<const unsigned char*>(name) + 1; *s; ++s)
    if (!IsNameChar(*s)) return false;
  return true;
}

void ReplaceLastChar(htmllexer_info* lexer, int c) {
  if (lexer->BufferLength > 0) lexer->Buffer[lexer->BufferLength - 1] = static_cast<char>(c);
}

void PushBackToken(htmllexer_info* lexer) { lexer->TokenPushed = true; }

htmlattr_info* ParseTagAttributes(htmllexer_info* lexer, bool* isEmpty, attrorder_info* order) {
  htmlattr_info* list = nullptr;
  RepeatFolder folder(order);
  size_t count = 0;
  // A new kept attribute at the head of the list; false when memory ran out.
  auto keep = [&](htmlattr_info* attr) {
    attr->Next = list;
    list = attr;
    ++count;
    if (folder.Active()) return folder.Add(attr);
    if (count > kFoldAfter && order != nullptr && !folder.Start(list)) return false;
    return true;
  };
  while (!lexer->TagClosed && !InputEnded(lexer->Input)) {
    htmlnode_info* asp = nullptr;
    htmlnode_info* php = nullptr;
    bool pooledName = false;
    htmlattr_info* into = nullptr;
    char* name = ParseAttributeName(lexer, isEmpty, &asp, &php, &pooledName, folder, &into);
    if (name == nullptr) {
      if (asp == nullptr && php == nullptr) break;
      htmlattr_info* attr = NewTokenAttribute(lexer);
      if (attr == nullptr) {
        FreeHtmlNodeChain(asp);
        FreeHtmlNodeChain(php);
        break;
      }
      attr->ServerNode = asp != nullptr ? asp : php;  // one section at most
      attr->Quote = '"';
      if (!keep(attr)) {
        ReportParserFatal("Out of memory!", lexer->Parser);
        break;
      }
      continue;
    }
    int quote = '"';
    bool pooledValue = false;
    char* value = ParseAttributeValue(lexer, name, false, isEmpty, &quote, &pooledValue, into ? into->Value : nullptr);
    if (into != nullptr) {
      FoldValue(into, value, pooledValue, quote);
      if (!folder.Fold(into, list)) {
        ReportParserFatal("Out of memory!", lexer->Parser);
        break;
      }
    } else if (IsWellFormedAttributeName(name)) {
      htmlattr_info* attr = NewTokenAttribute(lexer);
      if (attr == nullptr) {
        FreeStoredName(value, pooledValue);
        FreeStoredName(name, pooledName);
        break;
      }
      if (pooledName) attr->Pooled |= kPooledName;
      if (pooledValue && value != nullptr) attr->Pooled |= kPooledValue;
      attr->Name = name;
      attr->Value = value;
      attr->Quote = quote;
      if (EndsInSrc(name, std::strlen(name))) lexer->SourceNameSeen = true;
      attr->AttrDef = lexer->Parser ? LookupAttributeDef(*lexer->Parser, name) : nullptr;
      if (!keep(attr)) {
        ReportParserFatal("Out of memory!", lexer->Parser);
        break;
      }
    } else {
      ReportAttributeProblem(lexer, lexer->Token, value, 4);
      FreeStoredName(value, pooledValue);
      FreeStoredName(name, pooledName);
    }
    if (*isEmpty) {
      // "/>" right after an unquoted value ends the tag.
      int c = Get(lexer);
      if (c == '>') lexer->TagClosed = true;
      else Unget(lexer, c);
    }
  }
  return folder.List(list);
}

void ParseEntityReference(htmllexer_info* lexer, int mode) {
  const parseroptions_info& options = LexerOptions(lexer);
  const uint32_t start = lexer->BufferLength - 1;
  const int line = lexer->Input->Line;
  const int column = lexer->Input->Column - 1;
  bool semicolon = false;
  bool first = true;
  int after = kEndOfInput;  // the character after a name without ';'
  for (;;) {
    int c = Get(lexer);
    if (c == ';') {
      semicolon = true;
      break;
    }
    if (c == kEndOfInput) break;
    if (!(IsNameChar(c) || (first && c == '#'))) {
      after = c;
      Unget(lexer, c);
      break;
    }
    Store(lexer, c);
    first = false;
  }
  Terminate(lexer);
  int code = lexer->Parser && lexer->Parser->Dictionaries ? EntityCodeOf(*lexer->Parser->Dictionaries, lexer->Buffer + start)
                                                          : EntityCodeOf(lexer->Buffer + start);
  int second = 0;
  std::string rest;  // what follows a legacy name that stands without ';'
  const std::string_view name(lexer->Buffer + start + 1, lexer->BufferLength - start - 1);
  if (!name.empty() && name[0] == '#') {
    if (code > 0) code = Windows1252Reference(code);
  } else if (code > 0 && !semicolon && mode == kAttributeValueMode && after == '=') {
    code = 0;  // a query string's "&copy=1"
  } else if (code <= 0 && !name.empty()) {
    const html5entity_row* row = semicolon ? LookupHtml5Entity(name) : nullptr;
    if (row == nullptr) row = LongestLegacyEntity(name);
    if (row != nullptr && !(semicolon && std::string_view(row->Name) == name)) {
      const size_t used = std::strlen(row->Name);
      // In an attribute value a legacy name before a letter, a digit or '='
      // is part of the text (a query string's "&copy=1").
      const int next = used < name.size() ? static_cast<unsigned char>(name[used]) : semicolon ? ';' : after;
      if (mode == kAttributeValueMode && (next == '=' || (next >= 0 && next < 128 && std::isalnum(next)))) {
        row = nullptr;
      } else {
        rest.assign(name.substr(used));
        if (semicolon) rest += ';';
        semicolon = false;
      }
    }
    if (row != nullptr) {
      code = static_cast<int>(row->First);
      second = static_cast<int>(row->Second);
    }
  }
  if (code <= 0 || code > 0x10FFFF) {
    lexer->Line = line;
    lexer->Column = column;
    if (lexer->BufferLength - start > 1) {
      ReportEntityProblem(lexer, 2, lexer->Buffer + start);
      if (semicolon) Store(lexer, ';');
    } else {
      ReportEntityProblem(lexer, 3, lexer->Buffer + start);
    }
    return;
  }
  if (!semicolon) {
    lexer->Line = line;
    lexer->Column = column;
    ReportEntityProblem(lexer, 1, lexer->Buffer + start);
  }
  CutTo(lexer, start);
  const int encoding = lexer->Input->Encoding;
  if (code == 32) {
    Store(lexer, ' ');
  } else if (code == 160 && (mode == ModePre || encoding < EncodingUtf8)) {
    if (mode == ModePre || !lexer->AfterWhite) Store(lexer, ' ');
  } else {
    Store(lexer, code);
  }
  if (second != 0) Store(lexer, second);
  if (code == 38 && !options.QuoteAmpersand) AppendLexerText(lexer, "amp;");
  for (char c : rest) Store(lexer, static_cast<unsigned char>(c));
  Terminate(lexer);
}

namespace {

// One call of NextHtmlToken: what the state steps share.
struct TokenCall {
  htmllexer_info* lexer;
  int mode;           // white-space mode; a text's first character or a doctype changes it
  bool keepWhite;     // white kept as written (preformatted text, no markup)
  int badDashes = 0;  // a comment's "--" seen before its end
};

// What a state step answers: read on, or the token to hand out (null at the
// end of input).
struct StepOutcome {
  bool done;
  htmlnode_info* token;
};
constexpr StepOutcome kReadOn{false, nullptr};
StepOutcome HandOut(htmlnode_info* token) { return {true, token}; }

// The input ends inside markup: what was read of it comes back as text.
StepOutcome EndInsideMarkup(htmllexer_info* lexer) { return HandOut(UnfinishedMarkup(lexer)); }

// The input ends in text or right after a "<": the text read so far, its
// final blank dropped unless white is kept.
StepOutcome EndInsideText(TokenCall& call) {
  htmllexer_info* lexer = call.lexer;
  StopCapture(lexer);
  lexer->State = ScanText;
  if (lexer->BufferLength > lexer->TokenStart) {
    Unget(lexer, kEndOfInput);
    lexer->TokenEnd = lexer->BufferLength;
    if (!call.keepWhite && lexer->Buffer[lexer->TokenEnd - 1] == ' ') --lexer->TokenEnd;
    if (lexer->TokenEnd > lexer->TokenStart) return HandOut(Yield(lexer, NewTextToken(lexer)));
  }
  return HandOut(Yield(lexer, nullptr));
}

// A tag's "<" or "</" and its first letter, seen straight in the input: the
// "<" or "</" is read (not captured) and the tag's name is next, as the
// markup-start steps would leave it, with the letter left unread instead of
// given back; text before it goes out first.
StepOutcome TagStartInInput(TokenCall& call) {
  htmllexer_info* lexer = call.lexer;
  const uint8_t* at = nullptr;
  if (lexer->SpacePending || lexer->Capturing || DirectHtmlBytes(lexer->Input, &at) < 3 || at[0] != '<') return kReadOn;
  const bool end = at[1] == '/';
  if (!(end ? IsLetter(at[2]) : IsLetter(at[1]) && call.mode != ModeNoMarkup)) return kReadOn;
  SkipDirectHtmlBytes(lexer->Input, end ? 2 : 1);
  lexer->State = end ? ScanEndName : ScanStartName;
  if (lexer->BufferLength <= lexer->TokenStart) return kReadOn;
  lexer->TokenEnd = lexer->BufferLength;
  return HandOut(PendingText(lexer, end && call.mode == ModeSkipWhite));
}

// White space in text: dropped before text that skips its leading white,
// kept as written, or collapsed to one blank.
void StoreTextWhite(TokenCall& call, int c) {
  htmllexer_info* lexer = call.lexer;
  if (call.mode == ModeSkipWhite && lexer->BufferLength == lexer->TokenStart) {
    lexer->AfterWhite = false;
    SetPositionFromStream(lexer);
    return;
  }
  if (call.keepWhite) {
    Store(lexer, c);
    lexer->AfterWhite = true;
    return;
  }
  if (lexer->AfterWhite) return;
  Store(lexer, ' ');
  lexer->AfterWhite = true;
}

// One character of text other than white space: a "<" may open markup, a
// "&" a reference.
void StoreTextChar(TokenCall& call, int c) {
  htmllexer_info* lexer = call.lexer;
  Store(lexer, c);
  if (c == '<') {
    lexer->State = ScanMarkupStart;
    StartCapture(lexer);
    Capture(lexer, '<');
    return;
  }
  if (c == '&' && call.mode != ModeNoMarkup) ParseEntityReference(lexer, call.mode);
  if (call.mode == ModeSkipWhite) {
    // A blank owed in front of text that skips its leading white is
    // dropped, never stored after the text's first character.
    call.mode = ModeMixed;
    lexer->SpacePending = false;
  }
  lexer->AfterWhite = false;
}

// A tag whose "<" or "</" was read straight from the input: a known tag is
// read whole; else the tag steps take it, its "<" or "</" captured.
StepOutcome TagNameStep(TokenCall& call) {
  htmllexer_info* lexer = call.lexer;
  const bool end = lexer->State == ScanEndName;
  htmlnode_info* token = nullptr;
  if (ReadKnownTag(lexer, end, &token)) return HandOut(token);
  const size_t n = end ? 2 : 1;
  StartCapture(lexer);
  CaptureRun(lexer, lexer->Input->Position - n, n);
  lexer->State = end ? ScanEndTag : ScanStartTag;
  return kReadOn;
}

// Text: a run taken straight from memory, a tag's start seen in the input,
// else one character.
StepOutcome TextStep(TokenCall& call) {
  htmllexer_info* lexer = call.lexer;
  if (call.mode != ModeSkipWhite && !lexer->SpacePending && !lexer->Capturing) ScanTextRun(lexer, call.keepWhite);
  if (const StepOutcome tagStart = TagStartInInput(call); tagStart.done) return tagStart;
  if (lexer->State != ScanText) return TagNameStep(call);  // no text before the tag
  const int c = GetFolded(lexer);
  if (c == kEndOfInput) return EndInsideText(call);
  if (call.mode != ModeSkipWhite && (lexer->SpacePending || (c == ' ' && lexer->Input->BlankFromFF))) {
    Store(lexer, ' ');
    lexer->AfterWhite = true;
    lexer->SpacePending = false;
    lexer->Input->BlankFromFF = false;
  }
  if (IsWhite(c)) StoreTextWhite(call, c);
  else StoreTextChar(call, c);
  return kReadOn;
}

// The "<" stays text: what followed it is read again as text.
StepOutcome LessThanAsText(htmllexer_info* lexer, int c) {
  StopCapture(lexer);
  lexer->State = ScanText;
  lexer->AfterWhite = false;
  Unget(lexer, c);
  return kReadOn;
}

// Markup that is a token of its own begins at lt: text before it goes out
// first, else the markup's text starts here.
StepOutcome EnterMarkup(htmllexer_info* lexer, uint32_t lt, int state) {
  CutTo(lexer, lt);
  lexer->TokenEnd = lt;
  lexer->State = state;
  if (lexer->TokenEnd > lexer->TokenStart) return HandOut(PendingText(lexer, false));
  lexer->TokenStart = lexer->BufferLength;
  return kReadOn;
}

// A tag's first letter after "<" or "</" (the "<" stored at lt): text before
// it goes out first and the letter is read again then; else the tag is read.
StepOutcome TagAfterLessThan(TokenCall& call, uint32_t lt, int letter, bool end) {
  htmllexer_info* lexer = call.lexer;
  CutTo(lexer, lt);
  lexer->TokenEnd = lt;
  lexer->State = end ? ScanEndTag : ScanStartTag;
  if (lexer->TokenEnd > lexer->TokenStart) {
    Unget(lexer, letter);
    return HandOut(PendingText(lexer, end && call.mode == ModeSkipWhite));
  }
  Store(lexer, letter);
  return HandOut(end ? FinishEndTag(lexer) : FinishStartTag(lexer));
}

// "</": an end tag when a letter follows, else text.
StepOutcome AfterLessThanSlash(TokenCall& call, uint32_t lt) {
  htmllexer_info* lexer = call.lexer;
  const int next = Get(lexer);
  if (next == kEndOfInput) {
    Store(lexer, '/');
    Unget(lexer, next);
    return kReadOn;
  }
  if (IsLetter(next)) return TagAfterLessThan(call, lt, next, true);
  Store(lexer, '/');
  return LessThanAsText(lexer, next);
}

// A declaration that is neither comment, doctype nor section is dropped up
// to its '>' (c is its first character read).
StepOutcome DropDeclaration(htmllexer_info* lexer, uint32_t lt, int c) {
  while (c != '>' && c != kEndOfInput) c = Get(lexer);
  CutTo(lexer, lt);
  StopCapture(lexer);
  lexer->State = ScanText;
  if (c == kEndOfInput) Unget(lexer, c);
  return kReadOn;
}

// "<!D": the doctype's keyword and the white after it are read past.
StepOutcome EnterDoctype(TokenCall& call, uint32_t lt) {
  htmllexer_info* lexer = call.lexer;
  CutTo(lexer, lt);
  lexer->TokenEnd = lt;
  lexer->State = ScanDoctype;
  int k;
  do k = Get(lexer);
  while (IsLetter(k));
  while (IsWhite(k)) k = Get(lexer);
  Unget(lexer, k);
  if (lexer->TokenEnd > lexer->TokenStart) return HandOut(PendingText(lexer, false));
  lexer->TokenStart = lexer->BufferLength;
  call.mode = ModeSkipWhite;
  return kReadOn;
}

// "<!": a comment, a doctype or a marked section.
StepOutcome AfterLessThanBang(TokenCall& call, uint32_t lt) {
  htmllexer_info* lexer = call.lexer;
  const int next = Get(lexer);
  if (next == '-') {
    const int third = Get(lexer);
    if (third == '-') return EnterMarkup(lexer, lt, ScanComment);
    ReportElementProblem(lexer, nullptr, nullptr, 24);
    return DropDeclaration(lexer, lt, third);
  }
  if (next == 'd' || next == 'D') return EnterDoctype(call, lt);
  if (next == '[') return EnterMarkup(lexer, lt, ScanSection);
  return DropDeclaration(lexer, lt, next);
}

// After a "<" in text: the character after it tells which markup this is;
// anything else leaves the "<" as text.
StepOutcome MarkupStartStep(TokenCall& call) {
  htmllexer_info* lexer = call.lexer;
  const int c = Get(lexer);
  if (c == kEndOfInput) return EndInsideText(call);
  const uint32_t lt = lexer->BufferLength - 1;  // where the '<' is stored
  if (c == '/') return AfterLessThanSlash(call, lt);
  if (call.mode == ModeNoMarkup) return LessThanAsText(lexer, c);
  if (c == '!') return AfterLessThanBang(call, lt);
  if (c == '?') return EnterMarkup(lexer, lt, ScanProcessing);
  if (c == '%') return EnterMarkup(lexer, lt, ScanAsp);
  if (c == '#') return EnterMarkup(lexer, lt, ScanJste);
  if (IsLetter(c)) return TagAfterLessThan(call, lt, c, false);
  return LessThanAsText(lexer, c);
}

// A tag's name is next: the tag is read to its end.
template <bool End>
StepOutcome TagStep(TokenCall& call) {
  htmllexer_info* lexer = call.lexer;
  const int c = Get(lexer);
  if (c == kEndOfInput) return EndInsideMarkup(lexer);
  Store(lexer, c);
  return HandOut(End ? FinishEndTag(lexer) : FinishStartTag(lexer));
}

// A comment's "-->": the comment goes out, taking one line end after it.
htmlnode_info* FinishComment(TokenCall& call) {
  htmllexer_info* lexer = call.lexer;
  if (call.badDashes > 0) ReportElementProblem(lexer, nullptr, nullptr, 24);
  const bool wordBefore = lexer->WordBefore;
  htmlnode_info* node = FinishSpan(lexer, NodeComment, lexer->BufferLength);
  const int after = Get(lexer);
  if (after == '\r') {
    const int lf = Get(lexer);
    if (lf != '\n') Unget(lexer, lf);
    if (node) node->LineBreak = true;
  } else if (after == '\n') {
    if (node) node->LineBreak = true;
  } else {
    Unget(lexer, after);
  }
  // The line end the comment took still parts the words around it.
  if (node && node->LineBreak && wordBefore && !call.keepWhite) lexer->SpacePending = true;
  return node;
}

// A comment's "--" stored: its end when '>' follows; more dashes are read
// on; a "--" inside the comment is reported (and mended to "==" when asked).
StepOutcome AfterCommentDashes(TokenCall& call) {
  htmllexer_info* lexer = call.lexer;
  for (;;) {
    const int e = Get(lexer);
    if (e == '>') return HandOut(FinishComment(call));
    if (e == kEndOfInput) {
      Unget(lexer, e);
      return kReadOn;
    }
    if (call.badDashes++ == 0) {
      lexer->Line = lexer->Input->Line;
      lexer->Column = lexer->Input->Column > 3 ? lexer->Input->Column - 3 : 1;
    }
    if (LexerOptions(lexer).FixBadComments) lexer->Buffer[lexer->BufferLength - 2] = '=';
    Store(lexer, e);
    if (e == '-') continue;
    lexer->Buffer[lexer->BufferLength - 2] = '=';
    return kReadOn;
  }
}

// A comment: its text up to a dash taken straight from memory, then one
// character; an unclosed comment still comes back as a comment.
StepOutcome CommentStep(TokenCall& call) {
  htmllexer_info* lexer = call.lexer;
  ScanMarkupRun(lexer, [](uint8_t b) { return b == '-' ? kStopByte : b; });
  const int c = GetFolded(lexer);
  if (c == kEndOfInput) {
    ReportElementProblem(lexer, nullptr, nullptr, 24);
    return HandOut(FinishSpan(lexer, NodeComment, lexer->BufferLength));
  }
  Store(lexer, c);
  if (c != '-') return kReadOn;
  const int next = Get(lexer);
  if (next == kEndOfInput) {
    Unget(lexer, next);
    return kReadOn;
  }
  Store(lexer, next);
  if (next != '-') return kReadOn;
  return AfterCommentDashes(call);
}

// A doctype: white collapsed to one blank, up to its '>'.
StepOutcome DoctypeStep(TokenCall& call) {
  htmllexer_info* lexer = call.lexer;
  int c = Get(lexer);
  if (c == kEndOfInput) return EndInsideMarkup(lexer);
  if (IsWhite(c)) {
    if (LastIsBlank(lexer, lexer->TokenStart)) return kReadOn;
    c = ' ';
  }
  if (c == '>') {
    htmlnode_info* node = FinishSpan(lexer, NodeDoctype, lexer->BufferLength);
    if (node != nullptr) lexer->DoctypeVersion = FindDoctypeVersion(lexer, node);
    return HandOut(node);
  }
  Store(lexer, c);
  return kReadOn;
}

// The markup's text so far is word (an instruction's "php", a section's
// "CDATA[").
bool MarkupTextIs(const htmllexer_info* lexer, std::string_view word) {
  return lexer->BufferLength - lexer->TokenStart == word.size() &&
         std::memcmp(lexer->Buffer + lexer->TokenStart, word.data(), word.size()) == 0;
}

// A processing instruction: one that starts "php" is a server section; one
// read as XML ends only at "?>", any other at its first '>'.
StepOutcome ProcessingStep(TokenCall& call) {
  htmllexer_info* lexer = call.lexer;
  const int c = Get(lexer);
  if (c == kEndOfInput) return EndInsideMarkup(lexer);
  Store(lexer, c);
  if (MarkupTextIs(lexer, "php")) {
    lexer->State = ScanPhp;
    return kReadOn;
  }
  if (!LexerOptions(lexer).AssumeXmlProcIns) {
    if (c == '>') return HandOut(FinishSpan(lexer, NodeProcessing, lexer->BufferLength - 1));
    return kReadOn;
  }
  if (c != '?') return kReadOn;
  const int next = Get(lexer);
  if (next == kEndOfInput) {
    ReportElementProblem(lexer, nullptr, nullptr, 31);
    Unget(lexer, next);
    return kReadOn;
  }
  if (next != '>') {
    Unget(lexer, next);
    return kReadOn;
  }
  return HandOut(FinishSpan(lexer, NodeProcessing, lexer->BufferLength));
}

// The character c just stored is the span's closing marker when a '>'
// follows it: the span goes out without the marker.
StepOutcome EndsAtMarker(htmllexer_info* lexer, int c, int marker, HtmlNodeType type) {
  if (c != marker) return kReadOn;
  const int next = Get(lexer);
  if (next == '>') return HandOut(FinishSpan(lexer, type, lexer->BufferLength - 1));
  Unget(lexer, next);
  return kReadOn;
}

// A marked section up to "]>"; one that starts "CDATA[" is CDATA.
StepOutcome SectionStep(TokenCall& call) {
  htmllexer_info* lexer = call.lexer;
  const int c = Get(lexer);
  if (c == kEndOfInput) return EndInsideMarkup(lexer);
  Store(lexer, c);
  if (MarkupTextIs(lexer, "CDATA[")) {
    CutTo(lexer, lexer->TokenStart);
    lexer->State = ScanCdata;
    return kReadOn;
  }
  return EndsAtMarker(lexer, c, ']', NodeSection);
}

// CDATA up to "]]>".
StepOutcome CdataStep(TokenCall& call) {
  htmllexer_info* lexer = call.lexer;
  const int c = Get(lexer);
  if (c == kEndOfInput) return EndInsideMarkup(lexer);
  Store(lexer, c);
  if (c != ']') return kReadOn;
  const int second = Get(lexer);
  if (second != ']') {
    Unget(lexer, second);
    return kReadOn;
  }
  const int third = Get(lexer);
  if (third == '>') return HandOut(FinishSpan(lexer, NodeCdata, lexer->BufferLength - 1));
  Unget(lexer, third);
  Store(lexer, ']');  // nothing of the content is lost
  return kReadOn;
}

// A server section ("<% %>", "<# #>", "<?php ?>") up to its marker and '>'.
template <int Marker, HtmlNodeType Type>
StepOutcome ServerSectionStep(TokenCall& call) {
  htmllexer_info* lexer = call.lexer;
  const int c = Get(lexer);
  if (c == kEndOfInput) return EndInsideMarkup(lexer);
  Store(lexer, c);
  return EndsAtMarker(lexer, c, Marker, Type);
}

// A state no step knows: the character read is dropped and text goes on.
StepOutcome UnknownStateStep(TokenCall& call) {
  htmllexer_info* lexer = call.lexer;
  if (Get(lexer) == kEndOfInput) return EndInsideMarkup(lexer);
  lexer->State = ScanText;
  return kReadOn;
}

using StateStep = StepOutcome (*)(TokenCall& call);

// A state's step taken again while the state holds and no token is ready:
// one call through the table per state, not per character.
template <StateStep Step>
StepOutcome WhileInState(TokenCall& call) {
  const int state = call.lexer->State;
  StepOutcome outcome;
  do outcome = Step(call);
  while (!outcome.done && call.lexer->State == state);
  return outcome;
}

// The steps, indexed by the lexer's State.
constexpr auto kStateSteps = [] {
  std::array<StateStep, ScanEndName + 1> steps{};
  steps.fill(UnknownStateStep);
  steps[ScanText] = WhileInState<TextStep>;
  steps[ScanMarkupStart] = MarkupStartStep;
  steps[ScanEndTag] = TagStep<true>;
  steps[ScanStartTag] = TagStep<false>;
  steps[ScanComment] = WhileInState<CommentStep>;
  steps[ScanDoctype] = WhileInState<DoctypeStep>;
  steps[ScanProcessing] = WhileInState<ProcessingStep>;
  steps[ScanCdata] = WhileInState<CdataStep>;
  steps[ScanSection] = WhileInState<SectionStep>;
  steps[ScanAsp] = WhileInState<ServerSectionStep<'%', NodeAsp>>;
  steps[ScanJste] = WhileInState<ServerSectionStep<'#', NodeJste>>;
  steps[ScanPhp] = WhileInState<ServerSectionStep<'?', NodePhp>>;
  steps[ScanStartName] = TagNameStep;
  steps[ScanEndName] = TagNameStep;
  return steps;
}();

// A token handed back, or an inline element to replay, comes before
// anything read.
bool WaitingToken(htmllexer_info* lexer, htmlnode_info** token) {
  if (lexer->TokenPushed) {
    lexer->TokenPushed = false;
    // A text handed back while a replay is armed waits behind the replayed
    // elements; any other handed-back token comes first.
    if (lexer->Token == nullptr || lexer->Token->Type != NodeText || lexer->ReplayCursor == nullptr ||
        lexer->DeferredNode != nullptr) {
      *token = lexer->Token;
      return true;
    }
    lexer->DeferredNode = lexer->Token;
  }
  if (lexer->ReplayCursor == nullptr && lexer->DeferredNode == nullptr) return false;
  // Nothing to replay (entries popped, or no memory for a copy): read on.
  htmlnode_info* replayed = NextReplayedInline(lexer);
  if (replayed == nullptr) return false;
  *token = Yield(lexer, replayed);
  return true;
}

}  // namespace

htmlnode_info* NextHtmlToken(htmllexer_info* lexer, int mode) {
  if (lexer == nullptr || lexer->Input == nullptr) return nullptr;
  if (htmlnode_info* waiting = nullptr; WaitingToken(lexer, &waiting)) return waiting;
  TokenCall call{lexer, mode, mode == ModePre || mode == ModeNoMarkup};
  SetPositionFromStream(lexer);
  lexer->ReadingPre = mode == ModePre;
  lexer->AfterWhite = false;
  lexer->TokenStart = lexer->TokenEnd = lexer->BufferLength;
  for (;;) {
    const auto state = static_cast<size_t>(lexer->State);
    const StepOutcome step = (state < kStateSteps.size() ? kStateSteps[state] : UnknownStateStep)(call);
    if (step.done) return step.token;
  }
}

htmlnode_info* ReadScriptContent(htmllexer_info* lexer, const htmlnode_info* container) {
  if (lexer == nullptr || lexer->Input == nullptr) return nullptr;
  SetPositionFromStream(lexer);
  lexer->AfterWhite = false;
  lexer->TokenStart = lexer->TokenEnd = lexer->BufferLength;
  const size_t nameLength = container && container->Element ? std::strlen(container->Element) : 0;
  bool sawEndTag = false;
  bool haveEnd = false;
  uint32_t e = 0;
  int previous = 0;
  for (;;) {
    if (previous != '<' && !lexer->Capturing) {
      // Script text up to the next bracket a closing tag could start or end at.
      const uint32_t before = lexer->BufferLength;
      ScanMarkupRun(lexer, [haveEnd](uint8_t b) { return (b == '<' || (b == '>' && haveEnd)) ? kStopByte : b; });
      if (lexer->BufferLength > before) {
        previous = static_cast<unsigned char>(lexer->Buffer[lexer->BufferLength - 1]);
        lexer->TokenEnd = lexer->BufferLength;
      }
    }
    int c = ReadHtmlChar(lexer->Input);
    if (c == kEndOfInput) break;
    if (c == '\r') {
      int next = ReadHtmlChar(lexer->Input);
      if (next != '\n') UnreadHtmlChar(next, lexer->Input);
      c = '\n';
    }
    if (c == '/' && previous == '<') {
      if (sawEndTag) {
        lexer->Line = lexer->Input->Line;
        lexer->Column = lexer->Input->Column > 3 ? lexer->Input->Column - 3 : 1;
        ReportElementProblem(lexer, container, nullptr, 27);
      }
      sawEndTag = true;
      Store(lexer, c);
      e = lexer->BufferLength;
      haveEnd = true;
    } else if (c == '>' && haveEnd) {
      uint32_t length = lexer->BufferLength - e;
      if (length == nameLength && CompareParserTextNoCaseN(lexer->Buffer + e, container->Element, static_cast<int>(length)) == 0) {
        lexer->TokenEnd = e - 2;
        CutTo(lexer, lexer->TokenEnd);
        Terminate(lexer);
        return lexer->TokenEnd > lexer->TokenStart ? NewTextToken(lexer) : nullptr;
      }
      ReportElementProblem(lexer, container, nullptr, 27);
      if (IsJavaScriptContainer(container)) {
        // "<\/" keeps a script's string from ending the element elsewhere.
        Store(lexer, 0);
        std::memmove(lexer->Buffer + e, lexer->Buffer + e - 1, lexer->BufferLength - e);
        lexer->Buffer[e - 1] = '\\';
      }
      haveEnd = false;
      Store(lexer, c);
    } else if (c == '<') {
      Store(lexer, c);
      int next = ReadHtmlChar(lexer->Input);
      if (next == '!') {
        int d1 = ReadHtmlChar(lexer->Input);
        if (d1 != '-') {
          if (d1 == kEndOfInput) break;
          Store(lexer, d1);
        } else {
          int d2 = ReadHtmlChar(lexer->Input);
          if (d2 != '-') {
            if (d2 == kEndOfInput) break;
            Store(lexer, d2);
          } else {
            // A comment: "<!-- x -->" is kept as "< x >".
            int dashes = 0;
            for (;;) {
              int k = ReadHtmlChar(lexer->Input);
              if (k == kEndOfInput) break;
              if (k == '-') {
                ++dashes;
                continue;
              }
              if (k == '>' && dashes >= 2) {
                Store(lexer, '>');
                break;
              }
              for (; dashes > 0; --dashes) Store(lexer, '-');
              Store(lexer, k);
            }
          }
        }
        c = 0;
      } else if (next == '/') {
        UnreadHtmlChar(next, lexer->Input);
      } else if (next != kEndOfInput) {
        Store(lexer, next);
        c = next;
      }
    } else {
      Store(lexer, c);
    }
    lexer->TokenEnd = lexer->BufferLength;
    previous = c;
  }
  lexer->TokenEnd = lexer->BufferLength;
  ReportElementProblem(lexer, container, nullptr, 1);
  Terminate(lexer);
  return lexer->TokenEnd > lexer->TokenStart ? NewTextToken(lexer) : nullptr;
}
