// Text operations over host-set (or a descriptor's) characters: byte and
// character counts, collation, lead bytes, word characters, platform text.
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>

#include <cstring>

#include "host/charset_codec.h"
#include "host/host_charset.h"

namespace {

size_t textLength(const char* text, uint16_t length) { return length == TEXT_TO_NUL ? std::strlen(text) : length; }

// The base letter of a character: its first code point after canonical decomposition.
char32_t stripAccent(char32_t cp) {
  if (cp < 0xC0) return cp;
  UErrorCode err = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(err);
  if (U_FAILURE(err) || !nfd) return cp;
  icu::UnicodeString decomposition;
  if (!nfd->getDecomposition(static_cast<UChar32>(cp), decomposition) || decomposition.isEmpty()) {
    // Letters with a stroke or a ligature have no canonical decomposition.
    switch (cp) {
      case 0x00D8: return 'O';
      case 0x00F8: return 'o';
      case 0x0110: return 'D';
      case 0x0111: return 'd';
      case 0x0141: return 'L';
      case 0x0142: return 'l';
      case 0x0131: return 'i';
      default: return cp;
    }
  }
  return static_cast<char32_t>(decomposition.char32At(0));
}

char32_t collationKey(char32_t cp, uint16_t flags) {
  if (!(flags & COLLATE_ACCENT_SENSITIVE)) cp = stripAccent(cp);
  if (!(flags & COLLATE_CASE_SENSITIVE))
    cp = static_cast<char32_t>(u_foldCase(static_cast<UChar32>(cp), U_FOLD_CASE_DEFAULT));
  return cp;
}

}  // namespace

uint32_t HostTextExtent(const char* text, uint32_t limit) {
  if (!text) return 0;
  const auto* p = reinterpret_cast<const uint8_t*>(text);
  uint32_t pos = 0;
  while (pos < limit && p[pos] != 0) {
    const uint8_t b = p[pos];
    const uint32_t full = (b >= 0x01 && b <= 0x1F && b != 0x09 && b != 0x0A && b != 0x0D) ? (b >= 0x10 ? 3 : 2) : 1;
    if (full > limit - pos) break;  // cut short by the limit: not taken
    pos += full;
  }
  return pos;
}

uint16_t HostTextByteCount(const HostCharset* descriptor, const char* text, uint16_t byteLimit, uint16_t charCount) {
  if (!text) return 0;
  const auto* p = reinterpret_cast<const uint8_t*>(text);
  const bool hostSet = !descriptor || descriptor->kind == HostCharset::Kind::Host;
  // One host character from 0x20 up is one byte: the escapers and the loader
  // ask this once per byte, so it is answered before any set-up.
  if (hostSet && charCount == 1 && byteLimit != 0 && p[0] >= 0x20) return 1;
  // A NUL-terminated text ends with its NUL, which counts as a character.
  size_t limit = byteLimit == TEXT_TO_NUL ? std::strlen(text) + 1 : byteLimit;
  if (descriptor && descriptor->kind == HostCharset::Kind::Ucs2 && byteLimit == TEXT_TO_NUL) {
    limit = 0;
    while (p[limit] || p[limit + 1]) limit += 2;
    limit += 2;
  }
  host::CharWalker walker(descriptor);
  size_t pos = 0;
  for (uint32_t n = 0; n < charCount && pos < limit; ++n) {
    size_t len;
    if (hostSet && p[pos] >= 0x20) {
      // A byte from 0x20 up leads no group: a run of them is counted at once.
      size_t run = 1;
      while (n + run < charCount && pos + run < limit && p[pos + run] >= 0x20) ++run;
      n += static_cast<uint32_t>(run - 1);
      len = run;
    } else if (hostSet) {
      len = host::hostCharLength(p + pos, limit - pos);
      // A character that the limit cuts short is not counted.
      uint8_t b = p[pos];
      size_t full = (b >= 0x01 && b <= 0x1F && b != 0x09 && b != 0x0A && b != 0x0D) ? (b >= 0x10 ? 3 : 2) : 1;
      if (len < full || host::cutSurrogatePair(p + pos, limit - pos)) break;
    } else {
      char32_t cp;
      len = walker.next(p + pos, limit - pos, &cp);
    }
    if (len == 0 || pos + len > limit) break;
    pos += len;
    if (pos > 0xFFFF) return 0xFFFF;
  }
  return static_cast<uint16_t>(pos);
}

STATUS HostTextCharCount(const HostCharset* descriptor, const char* text, uint16_t length, uint16_t* count) {
  if (!text || !count) return ERR_HOST_BAD_ARG;
  const auto* p = reinterpret_cast<const uint8_t*>(text);
  size_t limit = textLength(text, length);
  host::CharWalker walker(descriptor);
  size_t pos = 0;
  uint32_t n = 0;
  while (pos < limit) {
    char32_t cp;
    size_t len = walker.next(p + pos, limit - pos, &cp);
    if (len == 0) break;
    pos += len;
    ++n;
  }
  *count = n > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(n);
  return NOERROR;
}

int HostTextCollate(const HostCharset* descriptor, const char* a, uint16_t lengthA, const char* b, uint16_t lengthB,
                    uint16_t flags) {
  const char* emptyText = "";
  if (!a) a = emptyText, lengthA = 0;
  if (!b) b = emptyText, lengthB = 0;
  const auto* pa = reinterpret_cast<const uint8_t*>(a);
  const auto* pb = reinterpret_cast<const uint8_t*>(b);
  size_t la = textLength(a, lengthA), lb = textLength(b, lengthB);
  host::CharWalker wa(descriptor);
  // One walker per text: a stateful set keeps each text's own state. For
  // an ICU descriptor both would share one converter, so decode a first.
  std::u32string keysA;
  for (size_t pos = 0; pos < la;) {
    char32_t cp;
    size_t len = wa.next(pa + pos, la - pos, &cp);
    if (len == 0) break;
    keysA.push_back(collationKey(cp, flags));
    pos += len;
  }
  host::CharWalker wb(descriptor);
  size_t i = 0;
  for (size_t pos = 0; pos < lb;) {
    char32_t cp;
    size_t len = wb.next(pb + pos, lb - pos, &cp);
    if (len == 0) break;
    pos += len;
    if (i == keysA.size()) return -1;  // a is a proper prefix of b
    char32_t kb = collationKey(cp, flags);
    if (keysA[i] != kb) return keysA[i] < kb ? -1 : 1;
    ++i;
  }
  return i < keysA.size() ? 1 : 0;
}

bool HostTextIsLeadByte(const HostCharset* descriptor, uint8_t byte) {
  using Kind = HostCharset::Kind;
  Kind kind = descriptor ? descriptor->kind : Kind::Host;
  switch (kind) {
    case Kind::Host:
      return byte >= 0x01 && byte <= 0x1F && byte != 0x09 && byte != 0x0A && byte != 0x0D;
    case Kind::Utf8:
      return byte >= 0xC2 && byte <= 0xF4;
    case Kind::Ucs2:
      return true;  // every character takes two bytes
    case Kind::Icu: {
      if (ucnv_getMaxCharSize(descriptor->icu) == 1) return false;
      // A byte that ICU cannot finish on its own starts a longer character.
      ucnv_resetToUnicode(descriptor->icu);
      char in = static_cast<char>(byte);
      const char* src = &in;
      UChar out[4];
      UChar* dst = out;
      UErrorCode err = U_ZERO_ERROR;
      ucnv_toUnicode(descriptor->icu, &dst, out + 4, &src, src + 1, nullptr, false, &err);
      bool pending = U_SUCCESS(err) && dst == out;
      ucnv_resetToUnicode(descriptor->icu);
      return pending;
    }
    default:
      return false;
  }
}

STATUS HostTextIsWordChar(const HostCharset* descriptor, const char* text, uint16_t length) {
  if (!text) return ERR_HOST_BAD_ARG;
  size_t avail = textLength(text, length);
  if (avail == 0) return ERR_HOST_NOT_WORD_CHAR;
  host::CharWalker walker(descriptor);
  char32_t cp;
  if (walker.next(reinterpret_cast<const uint8_t*>(text), avail, &cp) == 0) return ERR_HOST_NOT_WORD_CHAR;
  return u_isalnum(static_cast<UChar32>(cp)) ? NOERROR : ERR_HOST_NOT_WORD_CHAR;
}

uint16_t HostTranslatePlatformText(uint16_t mode, const char* in, uint16_t length, char* out, uint16_t size) {
  if (!out || size == 0) return 0;
  out[0] = '\0';
  if (!in || (mode != PLATFORM_TEXT_OUTPUT_FILE && mode != PLATFORM_TEXT_ATTACHMENT_NAME)) return 0;
  HostCharset utf8;
  utf8.id = CHARSET_UTF8;
  utf8.kind = HostCharset::Kind::Utf8;
  uint16_t n = HostCharsetTranslate(XLATE_HOST_TO_SET, &utf8, in, length, out, static_cast<uint16_t>(size - 1));
  out[n] = '\0';
  return n;
}
