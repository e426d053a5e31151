// Reading and decoding the parser's input.
#include "htmlparse/input_stream.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

#include "htmlparse/parser_messages.h"

namespace {

// Source byte values besides 0-255: the end, and a byte 0xFF of a memory or
// rich-text source (which the encodings treat on their own).
constexpr int kSourceEnd = -1;
constexpr int kSourceFF = -2;

constexpr int kLineFeed = 10;
constexpr int kTab = 9;
constexpr int kEscape = 27;

// Mac OS Roman, bytes 0x80-0xFF.
constexpr uint16_t kMacRomanHigh[128] = {
    0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1,
    0x00E0, 0x00E2, 0x00E4, 0x00E3, 0x00E5, 0x00E7, 0x00E9, 0x00E8,
    0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3,
    0x00F2, 0x00F4, 0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC,
    0x2020, 0x00B0, 0x00A2, 0x00A3, 0x00A7, 0x2022, 0x00B6, 0x00DF,
    0x00AE, 0x00A9, 0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8,
    0x221E, 0x00B1, 0x2264, 0x2265, 0x00A5, 0x00B5, 0x2202, 0x2211,
    0x220F, 0x03C0, 0x222B, 0x00AA, 0x00BA, 0x03A9, 0x00E6, 0x00F8,
    0x00BF, 0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248, 0x2206, 0x00AB,
    0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5, 0x0152, 0x0153,
    0x2013, 0x2014, 0x201C, 0x201D, 0x2018, 0x2019, 0x00F7, 0x25CA,
    0x00FF, 0x0178, 0x2044, 0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02,
    0x2021, 0x00B7, 0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1,
    0x00CB, 0x00C8, 0x00CD, 0x00CE, 0x00CF, 0x00CC, 0x00D3, 0x00D4,
    0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9, 0x0131, 0x02C6, 0x02DC,
    0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7,
};

// Windows-1252 meanings of 0x80-0x9F; 0 where it has none.
constexpr uint16_t kWindows1252Controls[32] = {
    0x20AC, 0x0000, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x0000, 0x017D, 0x0000,
    0x0000, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x0000, 0x017E, 0x0178,
};

void Raise(int& counter) {
  if (counter < INT_MAX) ++counter;
}

// ---------------------------------------------------------------------------
// Source bytes.

int ReadFileByte(htmlstream_info* s) {
  if (s->File == nullptr || std::feof(s->File) || std::ferror(s->File)) return kSourceEnd;
  int c = std::fgetc(s->File);
  return c == EOF ? kSourceEnd : c;
}

int ReadMemoryByte(htmlstream_info* s) {
  if (s->Data == nullptr || s->Position >= s->Size) return kSourceEnd;
  uint8_t b = s->Data[s->Position++];
  return b == 0xFF ? kSourceFF : b;
}

bool IsTextPiece(const richtextpiece_info& piece) {
  return piece.Kind == RichTextPieceKind::Text && piece.Begin != nullptr && piece.End > piece.Begin;
}

int ReadRichTextByte(htmlstream_info* s) {
  while (s->HasCurrentRecord) {
    if (s->ReadPosition != nullptr && s->ReadPosition < s->ReadEnd) {
      uint8_t b = *s->ReadPosition++;
      return b == 0xFF ? kSourceFF : b;
    }
    // Move on to the next text or paragraph record.
    s->ReadPosition = nullptr;
    s->ReadEnd = nullptr;
    richtextpiece_info piece;
    for (;;) {
      if (s->SourceList == nullptr || !s->SourceList->NextPiece(&piece)) {
        s->HasCurrentRecord = false;
        return kSourceEnd;
      }
      if (piece.Kind == RichTextPieceKind::Paragraph) return ' ';
      if (IsTextPiece(piece)) break;
    }
    s->ReadPosition = piece.Begin;
    s->ReadEnd = piece.End;
  }
  return kSourceEnd;
}

int ReadSourceByte(htmlstream_info* s) {
  if (s->LookaheadCount > 0) {
    int b = s->Lookahead[0];
    for (int i = 1; i < s->LookaheadCount; ++i) s->Lookahead[i - 1] = s->Lookahead[i];
    --s->LookaheadCount;
    return b;
  }
  switch (s->Source) {
    case HtmlStreamSource::File:
      return ReadFileByte(s);
    case HtmlStreamSource::Memory:
      return ReadMemoryByte(s);
    case HtmlStreamSource::RichText:
      return ReadRichTextByte(s);
  }
  return kSourceEnd;
}

// Gives bytes back to be read again, in their order, before the source.
void PushBackBytes(htmlstream_info* s, const int* bytes, int count) {
  for (int i = count - 1; i >= 0; --i) {
    if (bytes[i] == kSourceEnd) continue;  // the end repeats by itself
    for (int j = s->LookaheadCount; j > 0; --j) s->Lookahead[j] = s->Lookahead[j - 1];
    s->Lookahead[0] = bytes[i];
    ++s->LookaheadCount;
  }
}

// ---------------------------------------------------------------------------
// Decoding.

// One UTF-8 character. A byte that does not start a well-formed sequence
// (a stray continuation, an overlong or surrogate form, a code point above
// U+10FFFF, a sequence cut short) gives its Latin-1 value, and the bytes after
// it are read afresh.
int DecodeUtf8(htmlstream_info* s) {
  int b = ReadSourceByte(s);
  if (b == kSourceEnd) return kEndOfInput;
  if (b == kSourceFF) return 0xFF;
  if (b < 0x80) return b;

  int need;
  int low = 0x80, high = 0xBF;  // bounds of the first continuation byte
  uint32_t cp;
  if (b >= 0xC2 && b <= 0xDF) {
    need = 1;
    cp = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    need = 2;
    cp = b & 0x0F;
    if (b == 0xE0) low = 0xA0;
    if (b == 0xED) high = 0x9F;  // no surrogates
  } else if (b >= 0xF0 && b <= 0xF4) {
    need = 3;
    cp = b & 0x07;
    if (b == 0xF0) low = 0x90;
    if (b == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return b;
  }

  int read[3];
  for (int i = 0; i < need; ++i) {
    int c = ReadSourceByte(s);
    read[i] = c;
    bool ok = c >= 0 && c >= (i == 0 ? low : 0x80) && c <= (i == 0 ? high : 0xBF);
    if (!ok) {
      PushBackBytes(s, read, i + 1);
      return b;
    }
    cp = (cp << 6) | (static_cast<uint32_t>(c) & 0x3F);
  }
  return static_cast<int>(cp);
}

// iso2022: bytes pass as read; inside a multi-byte designation they get bit 7.
int DecodeIso2022(htmlstream_info* s) {
  int b = ReadSourceByte(s);
  if (b == kSourceEnd) return kEndOfInput;
  if (b == kSourceFF) b = 0xFF;  // an ordinary byte here, not the end
  if (b == kEscape) {
    s->Iso2022State = 1;
    return b;
  }
  switch (s->Iso2022State) {
    case 1:
      s->Iso2022State = b == '$' ? 2 : (b == '(' ? 4 : 0);
      break;
    case 2:
      s->Iso2022State = b == '(' ? 3 : 5;
      break;
    case 3:
      s->Iso2022State = 5;
      break;
    case 4:
      s->Iso2022State = 0;
      break;
    case 5:
      b |= 0x80;
      break;
    default:
      break;
  }
  return b;
}

int DecodeHtmlSourceChar(htmlstream_info* s) {
  s->BlankFromFF = false;
  switch (s->Encoding) {
    case EncodingUtf8:
      return DecodeUtf8(s);
    case EncodingIso2022:
      return DecodeIso2022(s);
    default: {
      int b = ReadSourceByte(s);
      if (b == kSourceEnd) return kEndOfInput;
      if (b == kSourceFF) {
        s->BlankFromFF = true;
        return ' ';
      }
      return b;
    }
  }
}

// The direct-read limit for the stream's state now (see DirectEnd).
void RefreshDirectEnd(htmlstream_info* s) {
  const bool direct = s->Source == HtmlStreamSource::Memory && !s->CharPushed && s->PendingBlanks <= 0 &&
                      s->LookaheadCount == 0 && s->Encoding != EncodingIso2022 && s->Data != nullptr;
  s->DirectEnd = direct ? s->Size : 0;
}

int DecodeHtmlChar(htmlstream_info* s);

int NormalEncoding(int encoding) {
  return (encoding >= EncodingRaw && encoding <= EncodingMac) ? encoding : EncodingUtf8;
}

std::unique_ptr<htmlstream_info> NewStream(htmlparser_info* parser, HtmlStreamSource source) {
  std::unique_ptr<htmlstream_info> s(new (std::nothrow) htmlstream_info);
  if (!s) {
    ReportParserFatal("Out of memory!", parser);
    return nullptr;
  }
  s->Source = source;
  s->Parser = parser;
  if (parser != nullptr) {
    s->Encoding = NormalEncoding(parser->Options.CharEncoding);
    s->TabSize = parser->Options.TabSize;
  }
  return s;
}

}  // namespace

// ---------------------------------------------------------------------------
// Records of a rich text item.

richtextpiece_info ClassifyRichTextRecord(uint16_t signature, const uint8_t* data, size_t length) {
  richtextpiece_info piece;
  if (signature == kRecordParagraph) {
    piece.Kind = RichTextPieceKind::Paragraph;
  } else if (signature == kRecordText || signature == kRecordBidiText) {
    piece.Kind = RichTextPieceKind::Text;
    if (data != nullptr && length > kTextRecordHeader) {
      piece.Begin = data + kTextRecordHeader;
      piece.End = data + length;
    }
  }
  return piece;
}

// ---------------------------------------------------------------------------
// Opening.

std::unique_ptr<htmlstream_info> OpenHtmlFileStream(htmlparser_info* parser, FILE* file) {
  auto s = NewStream(parser, HtmlStreamSource::File);
  if (s) s->File = file;
  return s;
}

std::unique_ptr<htmlstream_info> OpenHtmlMemoryStream(htmlparser_info* parser, const char* data, unsigned length) {
  auto s = NewStream(parser, HtmlStreamSource::Memory);
  if (!s || data == nullptr) return s;
  s->Data = reinterpret_cast<const uint8_t*>(data);
  s->Size = length != 0 ? length : std::strlen(data);
  RefreshDirectEnd(s.get());
  return s;
}

void GiveBackConsumedPages(htmlstream_info* s, size_t keepFrom) {
  // A step of pages per call: the syscall stays rare beside the tokens.
  constexpr uintptr_t kStep = 256u << 10;
  if (s == nullptr || !s->ConsumesInput || s->Data == nullptr || s->Source != HtmlStreamSource::Memory) return;
  static const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto start = reinterpret_cast<uintptr_t>(s->Data);
  const uintptr_t from = (start + std::max(s->GivenBackTo, size_t{1}) + page - 1) / page * page;
  const uintptr_t keep = start + std::min(keepFrom, s->Size);
  if (keep < from + page + kStep) {
    s->GiveBackFrom = from + page + kStep - start;  // no call before then
    return;
  }
  const uintptr_t to = (keep - page) / page * page;
  if (madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED) == 0) s->GivenBackTo = to - start;
}

std::unique_ptr<htmlstream_info> OpenHtmlSpanStream(htmlparser_info* parser, const uint8_t* begin,
                                                    const uint8_t* end) {
  auto s = NewStream(parser, HtmlStreamSource::Memory);
  if (!s || begin == nullptr || end == nullptr || end < begin) return s;
  s->Data = begin;
  s->Size = static_cast<size_t>(end - begin);
  RefreshDirectEnd(s.get());
  return s;
}

std::unique_ptr<htmlstream_info> OpenHtmlRichTextStream(htmlparser_info* parser, RichTextSource* source,
                                                        reclist_info* target) {
  auto s = NewStream(parser, HtmlStreamSource::RichText);
  if (!s) return s;
  s->SourceList = source;
  s->TargetList = target;
  richtextpiece_info piece;
  while (source != nullptr && source->NextPiece(&piece)) {
    if (piece.Kind == RichTextPieceKind::Paragraph) {
      // Stay on it without a blank: the next read moves on from here.
      s->HasCurrentRecord = true;
      return s;
    }
    if (IsTextPiece(piece)) {
      s->HasCurrentRecord = true;
      s->ReadPosition = piece.Begin;
      s->ReadEnd = piece.End;
      return s;
    }
  }
  return s;  // no text: an empty input
}

// ---------------------------------------------------------------------------
// Reading characters.

int ReadDecodedHtmlChar(htmlstream_info* s) {
  if (s == nullptr) return kEndOfInput;
  // Most reads that come here take a character given back: that road stays
  // out of the decoder's frame.
  if (s->CharPushed) {
    s->CharPushed = false;
    const int c = s->PushedChar;
    if (c == kLineFeed) {
      s->Column = 1;
      Raise(s->Line);
    } else if (c != kEndOfInput && c != kEscape) {
      Raise(s->Column);  // as when it was first read
    }
    RefreshDirectEnd(s);
    return c;
  }
  const int c = DecodeHtmlChar(s);
  RefreshDirectEnd(s);
  return c;
}

namespace {

// A character from the source (nothing is pushed back).
[[gnu::noinline]] int DecodeHtmlChar(htmlstream_info* s) {
  s->PreviousColumn = s->Column;
  if (s->PendingBlanks > 0) {
    --s->PendingBlanks;
    Raise(s->Column);
    return ' ';
  }

  for (;;) {
    int c = DecodeHtmlSourceChar(s);
    if (c == kEndOfInput) return c;
    // A line may end in CR, LF or CR LF: each reads as one line feed.
    const bool afterReturn = s->AfterReturn;
    s->AfterReturn = false;
    if (c == kLineFeed && afterReturn) continue;
    if (c == '\r' && s->Encoding != EncodingRaw) {
      s->AfterReturn = true;
      c = kLineFeed;
    }
    if (c == kLineFeed) {
      s->Column = 1;
      Raise(s->Line);
      return c;
    }
    if (c == kTab) {
      int tab = s->TabSize > 0 ? s->TabSize : 1;
      int column = s->Column > 0 ? s->Column : 1;
      s->PendingBlanks = tab - ((column - 1) % tab) - 1;
      Raise(s->Column);
      return ' ';
    }
    if (c == kEscape) return c;
    if (s->Encoding != EncodingRaw && c > 0 && c < 32) continue;  // control characters are dropped
    if (s->Encoding == EncodingRaw || s->Encoding == EncodingIso2022) {
      Raise(s->Column);
      return c;
    }
    if (s->Encoding == EncodingMac && c >= 0x80 && c <= 0xFF) c = kMacRomanHigh[c - 0x80];
    if (c >= 128 && c <= 159) {
      if (s->Lexer != nullptr) ReportIllegalChar(s->Lexer, 1, c);
      else ReportIllegalChar(s->Parser, 1, c, s->Line, s->Column);
      c = kWindows1252Controls[c - 128];
      if (c == 0) continue;
    }
    Raise(s->Column);
    return c;
  }
}

}  // namespace

bool SkipDirectLineFeed(htmlstream_info* s) {
  if (s->AfterReturn) return false;
  ++s->Position;
  s->PreviousColumn = s->Column;
  s->Column = 1;
  s->BlankFromFF = false;
  Raise(s->Line);
  return true;
}

bool IsInputAtEnd(const htmlstream_info* s) {
  if (s == nullptr) return true;
  if (s->CharPushed && s->PushedChar != kEndOfInput) return false;
  if (s->PendingBlanks > 0 || s->LookaheadCount > 0) return false;
  switch (s->Source) {
    case HtmlStreamSource::File:
      return s->File == nullptr || std::feof(s->File) || std::ferror(s->File);
    case HtmlStreamSource::RichText:
      return !s->HasCurrentRecord;
    case HtmlStreamSource::Memory:
      return s->Data == nullptr || s->Position >= s->Size;
  }
  return true;
}
