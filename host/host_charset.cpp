#include "host/host_charset.h"

#include <unicode/ucnv.h>
#include <unicode/ustring.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "host/charset_codec.h"
#include "host/host_env.h"

namespace host {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool isLeadByte(uint8_t b) { return b >= 0x01 && b <= 0x1F && b != 0x09 && b != 0x0A && b != 0x0D; }

// A 16-bit code unit is written in group 0x14, high byte first, unless one
// of its bytes is 0x00 or 0xFF: text is walked byte by byte (a NUL ends it or
// breaks a line, 0xFF is a blank), so those bytes never stand inside a
// character. Each such byte is written as 0x20 and groups 0x18-0x1F say
// which bytes were replaced and by what: byte kinds 0 (as is), 1 (was 0x00),
// 2 (was 0xFF); group 0x18 + 3 * high + low - 1.
constexpr uint8_t kUnitGroup = 0x14;
constexpr uint8_t kMaskedGroups = 0x18;
constexpr uint8_t kMaskByte = 0x20;

bool isUnitGroup(uint8_t b) { return b == kUnitGroup || (b >= kMaskedGroups && b <= 0x1F); }

unsigned byteKind(uint8_t b) { return b == 0x00 ? 1 : b == 0xFF ? 2 : 0; }

void encodeUnit(char32_t unit, uint8_t out[3]) {
  const auto high = static_cast<uint8_t>(unit >> 8), low = static_cast<uint8_t>(unit & 0xFF);
  const unsigned kinds = byteKind(high) * 3 + byteKind(low);
  out[0] = kinds == 0 ? kUnitGroup : static_cast<uint8_t>(kMaskedGroups + kinds - 1);
  out[1] = byteKind(high) ? kMaskByte : high;
  out[2] = byteKind(low) ? kMaskByte : low;
}

// The byte a kind stands for, or -1 when a replaced byte is not the blank.
int unmask(uint8_t b, unsigned kind) {
  if (kind == 0) return b;
  if (b != kMaskByte) return -1;
  return kind == 1 ? 0x00 : 0xFF;
}

// The code unit of a unit-group sequence (three bytes); U+FFFD when a
// replaced byte is not the blank.
char32_t decodeUnit(const uint8_t* p) {
  if (p[0] == kUnitGroup) return (char32_t{p[1]} << 8) | p[2];
  const unsigned kinds = p[0] - kMaskedGroups + 1u;
  const int high = unmask(p[1], kinds / 3), low = unmask(p[2], kinds % 3);
  if (high < 0 || low < 0) return kReplacement;
  return (static_cast<char32_t>(high) << 8) | static_cast<char32_t>(low);
}

bool isHighSurrogate(char32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLowSurrogate(char32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// A character beyond U+FFFF is two unit sequences holding its UTF-16
// surrogate pair; together they are one character.
bool isSurrogatePair(const uint8_t* text, size_t avail) {
  return avail >= 6 && isUnitGroup(text[0]) && isUnitGroup(text[3]) && isHighSurrogate(decodeUnit(text)) &&
         isLowSurrogate(decodeUnit(text + 3));
}

char32_t pairCode(char32_t high, char32_t low) { return 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00); }

void splitPair(char32_t cp, char32_t units[2]) {
  units[0] = 0xD800 + ((cp - 0x10000) >> 10);
  units[1] = 0xDC00 + ((cp - 0x10000) & 0x3FF);
}

// Sorted reverse table: code point -> host bytes, for the single bytes of
// code page 850 and the extras of group 0x01.
struct ReverseEntry {
  char16_t codePoint;
  uint8_t group;  // 0: one byte
  uint8_t byte;
};

const std::vector<ReverseEntry>& reverseTable() {
  static const std::vector<ReverseEntry> table = [] {
    std::vector<ReverseEntry> t;
    for (int i = 0; i < 128; ++i) t.push_back({kCp850High[i], 0, static_cast<uint8_t>(0x80 + i)});
    for (int i = 0; i < 128; ++i) {
      char16_t cp = kGroup1Low[i];
      // ASCII stays one byte; characters of code page 850 keep their single byte.
      if (cp == kReplacement || cp < 0x80) continue;
      t.push_back({cp, 1, static_cast<uint8_t>(i)});
    }
    // The first entry of a code point wins: single bytes before group bytes,
    // and the lower group byte where the group names a character twice.
    std::stable_sort(t.begin(), t.end(),
                     [](const ReverseEntry& a, const ReverseEntry& b) { return a.codePoint < b.codePoint; });
    t.erase(std::unique(t.begin(), t.end(),
                        [](const ReverseEntry& a, const ReverseEntry& b) { return a.codePoint == b.codePoint; }),
            t.end());
    return t;
  }();
  return table;
}

// The reverse table by a code point's high byte, looked up directly rather
// than searched: the text of one script asks of one or two pages, and a
// character no entry names (Cyrillic, CJK) is told at once.
class ReversePages {
 public:
  static constexpr uint16_t kFound = 0x8000, kGroup1 = 0x0100;

  ReversePages() {
    for (const ReverseEntry& e : reverseTable()) {
      uint8_t& at = page_[e.codePoint >> 8];
      if (at == 0) {
        rows_.emplace_back();
        at = static_cast<uint8_t>(rows_.size());
      }
      rows_[at - 1u][e.codePoint & 0xFF] = static_cast<uint16_t>(kFound | (e.group ? kGroup1 : 0) | e.byte);
    }
  }
  // The entry of cp (kFound with the group flag and the byte), 0 for none.
  uint16_t find(char32_t cp) const {
    if (cp > 0xFFFF) return 0;
    const uint8_t at = page_[cp >> 8];
    return at ? rows_[at - 1u][cp & 0xFF] : 0;
  }

 private:
  uint8_t page_[256] = {};  // 0: no entry on the page, else its row + 1
  std::vector<std::array<uint16_t, 256>> rows_;
};

const ReversePages& reversePages() {
  static const ReversePages pages;
  return pages;
}

// The groups that our tables do not hold are read by ICU's reader of the
// same multi-byte set.
char32_t decodeOtherGroup(const uint8_t* text, size_t length) {
  struct Closer {
    void operator()(UConverter* c) const { ucnv_close(c); }
  };
  thread_local std::unique_ptr<UConverter, Closer> reader;
  if (!reader) {
    UErrorCode err = U_ZERO_ERROR;
    reader.reset(ucnv_open("LMBCS-1", &err));
    if (U_FAILURE(err)) reader.reset();
    if (!reader) return kReplacement;
  }
  UErrorCode err = U_ZERO_ERROR;
  UChar out[4];
  int32_t n = ucnv_toUChars(reader.get(), out, 4, reinterpret_cast<const char*>(text), static_cast<int32_t>(length),
                            &err);
  if (U_FAILURE(err) || n <= 0) return kReplacement;
  UChar32 cp;
  int32_t i = 0;
  U16_NEXT(out, i, n, cp);
  if (i != n) return kReplacement;  // more than one character: not a single one of ours
  return static_cast<char32_t>(cp);
}

size_t decodeUtf8(const uint8_t* p, size_t avail, char32_t* cp) {
  uint8_t b = p[0];
  size_t need;
  char32_t value;
  char32_t min;
  if (b < 0x80) {
    *cp = b;
    return 1;
  } else if (b >= 0xC2 && b <= 0xDF) {
    need = 2, value = b & 0x1F, min = 0x80;
  } else if (b >= 0xE0 && b <= 0xEF) {
    need = 3, value = b & 0x0F, min = 0x800;
  } else if (b >= 0xF0 && b <= 0xF4) {
    need = 4, value = b & 0x07, min = 0x10000;
  } else {
    *cp = kReplacement;
    return 1;
  }
  if (avail < need) {
    *cp = kReplacement;
    return 1;
  }
  for (size_t i = 1; i < need; ++i) {
    if ((p[i] & 0xC0) != 0x80) {
      *cp = kReplacement;
      return 1;
    }
    value = (value << 6) | (p[i] & 0x3F);
  }
  if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    *cp = kReplacement;
    return 1;
  }
  *cp = value;
  return need;
}


// Character-set ids that ICU serves, with ICU's name for each.
struct IcuName {
  uint16_t id;
  const char* name;
};
constexpr IcuName kIcuNames[] = {
    {26, "Big5"},          {27, "GB2312"},        {28, "Shift_JIS"},     {33, "ISO-8859-2"},
    {34, "ISO-8859-3"},    {35, "ISO-8859-4"},    {36, "ISO-8859-5"},    {37, "ISO-8859-6"},
    {38, "ISO-8859-7"},    {39, "ISO-8859-8"},    {40, "ISO-8859-9"},    {64, "ibm-37"},
    {80, "windows-1250"},  {81, "windows-1251"},  {144, "TIS-620"},      {170, "UTF-7"},
    {3072, "ibm-856"},     {3276, "ISO-2022-JP"}, {3301, "EUC-JP"},      {3303, "EUC-KR"},
    {3304, "GB2312"},      {3306, "ibm-921"},     {3307, "ibm-922"},     {3308, "KOI8-R"},
    {3310, "windows-1258"}, {3311, "ISO-8859-10"}, {3356, "ISO-8859-8-I"}, {3357, "ISO-8859-8-E"},
};

const char* icuNameOf(uint16_t id) {
  for (const IcuName& n : kIcuNames)
    if (n.id == id) return n.name;
  return nullptr;
}

}  // namespace

size_t encodeUtf8(char32_t cp, uint8_t* out) {
  if (cp < 0x80) {
    out[0] = static_cast<uint8_t>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<uint8_t>(0xC0 | (cp >> 6));
    out[1] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp >= 0xD800 && cp <= 0xDFFF) return 0;
  if (cp < 0x10000) {
    out[0] = static_cast<uint8_t>(0xE0 | (cp >> 12));
    out[1] = static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
    return 3;
  }
  if (cp > 0x10FFFF) return 0;
  out[0] = static_cast<uint8_t>(0xF0 | (cp >> 18));
  out[1] = static_cast<uint8_t>(0x80 | ((cp >> 12) & 0x3F));
  out[2] = static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F));
  out[3] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
  return 4;
}

size_t hostCharLength(const uint8_t* text, size_t avail) {
  if (avail == 0) return 0;
  uint8_t b = text[0];
  size_t len = 1;
  if (isLeadByte(b)) len = b >= 0x10 ? 3 : 2;
  if (isSurrogatePair(text, avail)) len = 6;
  return std::min(len, avail);
}

bool cutSurrogatePair(const uint8_t* text, size_t avail) {
  if (avail < 3 || avail >= 6 || !isUnitGroup(text[0]) || !isHighSurrogate(decodeUnit(text))) return false;
  // What follows the high half within the limit must not rule out the low
  // half, whose high byte is never replaced.
  if (avail == 3) return true;
  if (!isUnitGroup(text[3])) return false;
  const bool highKept = text[3] == kUnitGroup || text[3] < kMaskedGroups + 2;  // groups 0x18 and 0x19
  return avail == 4 || (highKept && text[4] >= 0xDC && text[4] <= 0xDF);
}

size_t decodeHostChar(const uint8_t* text, size_t avail, char32_t* codePoint) {
  size_t len = hostCharLength(text, avail);
  if (len == 0) {
    *codePoint = kReplacement;
    return 0;
  }
  uint8_t b = text[0];
  if (!isLeadByte(b)) {
    *codePoint = b < 0x80 ? b : kCp850High[b - 0x80];
    return 1;
  }
  size_t full = b >= 0x10 ? 3 : 2;
  if (len < full) {  // cut short by the end of the text
    *codePoint = kReplacement;
    return len;
  }
  if (b == 0x01) {
    uint8_t c = text[1];
    *codePoint = c >= 0x80 ? kCp850High[c - 0x80] : kGroup1Low[c];
  } else if (len == 6) {
    *codePoint = pairCode(decodeUnit(text), decodeUnit(text + 3));
  } else if (isUnitGroup(b)) {
    *codePoint = decodeUnit(text);
  } else {
    *codePoint = decodeOtherGroup(text, len);
  }
  return len;
}

namespace {

size_t encodeHostCharSearched(char32_t cp, uint8_t out[6]);

// The host bytes of U+0080-U+00FF, the letters of Western text, looked up
// directly rather than searched for.
struct HostBytes {
  uint8_t length;
  uint8_t bytes[3];
};

const HostBytes* latinRow() {
  static const auto table = [] {
    std::array<HostBytes, 128> t{};
    for (char32_t cp = 0x80; cp < 0x100; ++cp) {
      uint8_t out[6];
      HostBytes& e = t[cp - 0x80];
      e.length = static_cast<uint8_t>(encodeHostCharSearched(cp, out));
      std::memcpy(e.bytes, out, e.length);
    }
    return t;
  }();
  return table.data();
}

}  // namespace

size_t encodeHostChar(char32_t cp, uint8_t out[6]) {
  if (cp >= 0x80 && cp < 0x100) {
    const HostBytes& e = latinRow()[cp - 0x80];
    std::memcpy(out, e.bytes, 3);
    return e.length;
  }
  return encodeHostCharSearched(cp, out);
}

namespace {

size_t encodeHostCharSearched(char32_t cp, uint8_t out[6]) {
  if (cp == 0 || cp == 0x09 || cp == 0x0A || cp == 0x0D || (cp >= 0x20 && cp < 0x80)) {
    out[0] = static_cast<uint8_t>(cp);
    return 1;
  }
  if (cp > 0x10FFFF) cp = kReplacement;
  if (cp > 0xFFFF) {
    char32_t units[2];
    splitPair(cp, units);
    encodeUnit(units[0], out);
    encodeUnit(units[1], out + 3);
    return 6;
  }
  if (cp >= 0x80) {
    if (const uint16_t found = reversePages().find(cp)) {
      if (!(found & ReversePages::kGroup1)) {
        out[0] = static_cast<uint8_t>(found);
        return 1;
      }
      out[0] = 0x01;
      out[1] = static_cast<uint8_t>(found);
      return 2;
    }
  }
  // Control characters and everything else: a Unicode code unit (a
  // control character thus becomes 0x1A 0x20 nn).
  encodeUnit(cp, out);
  return 3;
}

}  // namespace

CharWalker::CharWalker(const HostCharset* set) : set_(set) {
  if (set_ && set_->kind == HostCharset::Kind::Icu) ucnv_resetToUnicode(set_->icu);
}

size_t CharWalker::next(const uint8_t* text, size_t avail, char32_t* cp) {
  if (avail == 0) return 0;
  using Kind = HostCharset::Kind;
  Kind kind = set_ ? set_->kind : Kind::Host;
  switch (kind) {
    case Kind::Host:
      return decodeHostChar(text, avail, cp);
    case Kind::Ucs2: {
      if (avail < 2) {
        *cp = kReplacement;
        return 1;
      }
      *cp = static_cast<char32_t>(text[0] | (text[1] << 8));
      // A surrogate pair of the Unicode set is one character too.
      char32_t low = avail >= 4 ? static_cast<char32_t>(text[2] | (text[3] << 8)) : 0;
      if (*cp >= 0xD800 && *cp <= 0xDBFF && low >= 0xDC00 && low <= 0xDFFF) {
        *cp = pairCode(*cp, low);
        return 4;
      }
      return 2;
    }
    case Kind::Latin1:
      *cp = text[0];
      return 1;
    case Kind::Ascii:
      *cp = text[0] < 0x80 ? text[0] : kReplacement;
      return 1;
    case Kind::Cp1252:
      *cp = (text[0] >= 0x80 && text[0] < 0xA0) ? kCp1252C1[text[0] - 0x80] : text[0];
      return 1;
    case Kind::Utf8:
      return decodeUtf8(text, avail, cp);
    case Kind::Icu: {
      const char* src = reinterpret_cast<const char*>(text);
      UErrorCode err = U_ZERO_ERROR;
      UChar32 c = ucnv_getNextUChar(set_->icu, &src, src + avail, &err);
      size_t used = static_cast<size_t>(src - reinterpret_cast<const char*>(text));
      if (U_FAILURE(err) || used == 0) {
        ucnv_resetToUnicode(set_->icu);
        *cp = kReplacement;
        return 1;
      }
      *cp = static_cast<char32_t>(c);
      return used;
    }
  }
  *cp = kReplacement;
  return 1;
}

size_t encodeInSet(const HostCharset* set, char32_t cp, uint8_t* out) {
  using Kind = HostCharset::Kind;
  Kind kind = set ? set->kind : Kind::Host;
  switch (kind) {
    case Kind::Host:
      if (cp > 0x10FFFF) return 0;
      return encodeHostChar(cp, out);
    case Kind::Ucs2: {
      if (cp > 0x10FFFF) return 0;
      if (cp <= 0xFFFF) {
        out[0] = static_cast<uint8_t>(cp & 0xFF);
        out[1] = static_cast<uint8_t>(cp >> 8);
        return 2;
      }
      char32_t units[2];
      splitPair(cp, units);
      for (int i = 0; i < 2; ++i) {
        out[2 * i] = static_cast<uint8_t>(units[i] & 0xFF);
        out[2 * i + 1] = static_cast<uint8_t>(units[i] >> 8);
      }
      return 4;
    }
    case Kind::Latin1:
      if (cp > 0xFF) return 0;
      out[0] = static_cast<uint8_t>(cp);
      return 1;
    case Kind::Ascii:
      if (cp > 0x7F) return 0;
      out[0] = static_cast<uint8_t>(cp);
      return 1;
    case Kind::Cp1252:
      if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) {
        out[0] = static_cast<uint8_t>(cp);
        return 1;
      }
      for (int i = 0; i < 32; ++i)
        if (kCp1252C1[i] == cp && cp != kReplacement) {
          out[0] = static_cast<uint8_t>(0x80 + i);
          return 1;
        }
      return 0;
    case Kind::Utf8:
      return encodeUtf8(cp, out);
    case Kind::Icu: {
      UChar units[2];
      int32_t n = 0;
      if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
      U16_APPEND_UNSAFE(units, n, static_cast<UChar32>(cp));
      UErrorCode err = U_ZERO_ERROR;
      // Each character converts on its own, so a stateful set repeats its
      // shift sequences; the output stays correct.
      int32_t len = ucnv_fromUChars(set->icu, reinterpret_cast<char*>(out), 8, units, n, &err);
      if (U_FAILURE(err) || err == U_STRING_NOT_TERMINATED_WARNING || len <= 0 || len > 8) return 0;
      return static_cast<size_t>(len);
    }
  }
  return 0;
}

}  // namespace host

STATUS HostCharsetLoad(uint16_t charsetId, HostCharset** descriptor) {
  if (!descriptor) return ERR_HOST_BAD_ARG;
  *descriptor = nullptr;
  if (host::shouldFail(host::Fault::CharsetLoad)) return ERR_HOST_INJECTED;
  using Kind = HostCharset::Kind;
  Kind kind;
  UConverter* icu = nullptr;
  switch (charsetId) {
    case CHARSET_HOST:
      kind = Kind::Host;
      break;
    case CHARSET_UNICODE:
      kind = Kind::Ucs2;
      break;
    case CHARSET_LATIN1:
      kind = Kind::Latin1;
      break;
    case CHARSET_ASCII:
      kind = Kind::Ascii;
      break;
    case CHARSET_CP1252:
      kind = Kind::Cp1252;
      break;
    case CHARSET_UTF8:
      kind = Kind::Utf8;
      break;
    default: {
      const char* name = host::icuNameOf(charsetId);
      if (!name) return ERR_HOST_CHARSET_UNSUPPORTED;
      UErrorCode err = U_ZERO_ERROR;
      icu = ucnv_open(name, &err);
      if (U_FAILURE(err) || !icu) return ERR_HOST_CHARSET_UNSUPPORTED;
      // An unmappable character is refused, so that the caller writes "?".
      err = U_ZERO_ERROR;
      ucnv_setFromUCallBack(icu, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
      kind = Kind::Icu;
      break;
    }
  }
  if (kind != Kind::Icu) {
    // Our own translators hold no state: one shared descriptor serves every load.
    static HostCharset builtIn[] = {{CHARSET_HOST, Kind::Host, nullptr},     {CHARSET_UNICODE, Kind::Ucs2, nullptr},
                                    {CHARSET_LATIN1, Kind::Latin1, nullptr}, {CHARSET_ASCII, Kind::Ascii, nullptr},
                                    {CHARSET_CP1252, Kind::Cp1252, nullptr}, {CHARSET_UTF8, Kind::Utf8, nullptr}};
    for (HostCharset& c : builtIn)
      if (c.id == charsetId) {
        *descriptor = &c;
        return NOERROR;
      }
  }
  auto* d = new (std::nothrow) HostCharset;
  if (!d) {
    if (icu) ucnv_close(icu);
    return ERR_HOST_NOMEM;
  }
  d->id = charsetId;
  d->kind = kind;
  d->icu = icu;
  *descriptor = d;
  return NOERROR;
}

void HostCharsetFree(HostCharset* descriptor) {
  if (!descriptor) return;
  if (descriptor->kind != HostCharset::Kind::Icu) return;  // a shared built-in one
  if (descriptor->icu) ucnv_close(descriptor->icu);
  delete descriptor;
}

uint16_t HostCharsetId(const HostCharset* descriptor) { return descriptor ? descriptor->id : CHARSET_HOST; }

namespace host {
namespace {

// The length of the run from text on (at most length) of bytes 0x20-0x7F:
// in the host set and in every set that keeps ASCII, each is the same
// character alone.
size_t plainRun(const uint8_t* text, size_t length) {
  size_t i = 0;
#if defined(__SSE2__)
  // Signed, a byte below 0x20 and a byte of 0x80 or more are both below 0x20.
  const __m128i blank = _mm_set1_epi8(0x20);
  for (; i + 16 <= length; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
    const int stops = _mm_movemask_epi8(_mm_cmplt_epi8(v, blank));
    if (stops) return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(stops)));
  }
#endif
  while (i < length && text[i] >= 0x20 && text[i] < 0x80) ++i;
  return i;
}

bool keepsAscii(HostCharset::Kind kind) {
  using Kind = HostCharset::Kind;
  return kind == Kind::Latin1 || kind == Kind::Ascii || kind == Kind::Utf8 || kind == Kind::Cp1252;
}

// UTF-8 into the host set, as the walk of HostCharsetTranslate writes it,
// without asking the sets' kinds a character: runs of plain ASCII are
// copied whole, every other character decoded and encoded here.
size_t utf8ToHost(const uint8_t* src, size_t length, uint8_t* dst, size_t outSize) {
  size_t pos = 0, written = 0;
  while (pos < length) {
    if (const size_t run = std::min(plainRun(src + pos, length - pos), outSize - written)) {
      std::memcpy(dst + written, src + pos, run);
      written += run;
      pos += run;
      continue;
    }
    char32_t cp;
    const size_t used = decodeUtf8(src + pos, length - pos, &cp);
    uint8_t bytes[6];
    const size_t n = encodeHostChar(cp, bytes);
    if (written + n > outSize) break;  // never a part of a character
    std::memcpy(dst + written, bytes, n);
    written += n;
    pos += used;
  }
  return written;
}

// Text of an ICU set into the host set: ICU reads the text whole, a block
// of code units at a time, and each character is written in the host set
// until the next would not fit.
size_t icuToHost(const HostCharset* set, const uint8_t* src, size_t length, uint8_t* dst, size_t outSize) {
  ucnv_resetToUnicode(set->icu);
  const char* source = reinterpret_cast<const char*>(src);
  const char* const sourceEnd = source + length;
  UChar units[512];
  size_t kept = 0;  // a high surrogate held over from the block before
  size_t written = 0;
  for (;;) {
    UChar* target = units + kept;
    UErrorCode err = U_ZERO_ERROR;
    ucnv_toUnicode(set->icu, &target, units + std::size(units), &source, sourceEnd, nullptr, true, &err);
    const bool more = err == U_BUFFER_OVERFLOW_ERROR;
    if (U_FAILURE(err) && !more) return written;
    const auto count = static_cast<size_t>(target - units);
    size_t at = 0;
    while (at < count) {
      char32_t cp = units[at];
      size_t step = 1;
      if (U16_IS_LEAD(cp)) {
        if (at + 1 == count && more) break;  // its low half comes with the next block
        if (at + 1 < count && U16_IS_TRAIL(units[at + 1])) {
          cp = pairCode(cp, units[at + 1]);
          step = 2;
        }
      }
      uint8_t bytes[6];
      const size_t n = encodeHostChar(cp, bytes);
      if (written + n > outSize) return written;  // never a part of a character
      std::memcpy(dst + written, bytes, n);
      written += n;
      at += step;
    }
    kept = count - at;
    if (kept) units[0] = units[at];
    if (!more) return written;
  }
}

}  // namespace
}  // namespace host

uint16_t HostCharsetTranslate(uint16_t mode, const HostCharset* descriptor, const char* in, uint16_t inLength,
                              char* out, uint16_t outSize) {
  if (!in || !out) return 0;
  const HostCharset* from;
  const HostCharset* to;
  if (mode == XLATE_HOST_TO_SET) {
    from = nullptr, to = descriptor;
  } else if (mode == XLATE_SET_TO_HOST) {
    from = descriptor, to = nullptr;
  } else {
    return 0;
  }
  size_t length = inLength == TEXT_TO_NUL ? std::strlen(in) : inLength;
  const auto* src = reinterpret_cast<const uint8_t*>(in);
  auto* dst = reinterpret_cast<uint8_t*>(out);
  using Kind = HostCharset::Kind;
  if (from && from->kind == Kind::Icu)
    return static_cast<uint16_t>(host::icuToHost(from, src, length, dst, outSize));
  if (from && from->kind == Kind::Utf8 && !to) return static_cast<uint16_t>(host::utf8ToHost(src, length, dst, outSize));
  size_t pos = 0, written = 0;
  host::CharWalker walker(from);
  if (to && to->kind == Kind::Icu) ucnv_resetFromUnicode(to->icu);
  // Between the host set and a set that keeps ASCII as it is, runs of plain
  // ASCII bytes are copied whole (a host byte below 0x80 that leads no
  // group is its own character).
  const bool asciiKept = (!from && to && host::keepsAscii(to->kind)) || (!to && from && host::keepsAscii(from->kind));
  while (pos < length) {
    if (asciiKept) {
      size_t run = host::plainRun(src + pos, length - pos);
      run = std::min(run, static_cast<size_t>(outSize) - written);
      if (run) {
        std::memcpy(dst + written, src + pos, run);
        written += run;
        pos += run;
        continue;
      }
    }
    char32_t cp;
    size_t used = walker.next(src + pos, length - pos, &cp);
    uint8_t bytes[8];
    size_t n = host::encodeInSet(to, cp, bytes);
    if (n == 0) {
      bytes[0] = '?';
      n = 1;
    }
    if (written + n > outSize) break;  // never a part of a character
    std::memcpy(dst + written, bytes, n);
    written += n;
    pos += used;
  }
  return static_cast<uint16_t>(written);
}
