#include "core/option_strings.h"

#include <cstring>

#include "host/host_charset.h"

namespace {
// Bytes above 127 are neither letters nor digits here.
bool isLetter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool isLetterOrDigit(unsigned char c) { return isLetter(c) || isDigit(c); }
bool isQuote(unsigned char c) { return c == '\'' || c == '"' || c == '|' || c == '~'; }
unsigned char lower(unsigned char c) { return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c; }

// The pattern holds no NUL in its n bytes, so the text's end is a mismatch
// like any other and the search stops there.
bool matchesAt(const char* text, const char* pattern, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const auto t = static_cast<unsigned char>(text[i]), p = static_cast<unsigned char>(pattern[i]);
    if (t != p && lower(t) != lower(p)) return false;
  }
  return true;
}

// Eight bytes with one below 0x20, the only bytes that begin a character
// of more than one byte.
bool holdsLowByte(uint64_t bytes) {
  return ((bytes - 0x2020202020202020ULL) & ~bytes & 0x8080808080808080ULL) != 0;
}

// Option texts are host text: a byte inside a character of more than one
// byte (a blank, a quote or a letter among them) is no character of its own.
// Moves pos, a character start, to the first character start at or after
// target; prev follows it to the start of the character before.
void advanceTo(const char*& pos, const char*& prev, const char* target) {
  // Eight bytes without a low one are eight characters, passed at once.
  while (target - pos >= 8) {
    uint64_t bytes;
    std::memcpy(&bytes, pos, sizeof bytes);
    if (holdsLowByte(bytes)) break;
    pos += 8;
    prev = pos - 1;
  }
  while (pos < target && *pos) {
    prev = pos;
    pos += host::charBytesInText(pos);
  }
}

// The first character c (a single byte) at or after p, or nullptr.
const char* findChar(const char* p, char c) {
  for (; *p; p += host::charBytesInText(p))
    if (*p == c) return p;
  return nullptr;
}

// The character before a match at a character start: a byte of its own, or
// 0x80 for a character of more bytes (neither a letter nor a quote).
unsigned char charBefore(const char* pos, const char* prev) {
  return pos - prev == 1 ? static_cast<unsigned char>(*prev) : 0x80;
}

// Finds "Name=" where it counts: at the start, or after a character that
// does not continue a word. Quote characters block the match for the reader
// but not for the remover.
const char* findOptionName(const char* options, const char* name, bool quoteBlocks) {
  const char* from = options;
  const char* pos = options;
  const char* prev = options;
  while (const char* hit = FindTextNoCase(from, name)) {
    if (hit == options) return hit;
    advanceTo(pos, prev, hit);
    if (pos == hit) {
      const unsigned char before = charBefore(pos, prev);
      if (!isLetterOrDigit(before) && !(quoteBlocks && isQuote(before))) return hit;
    }
    from = hit + 1;
  }
  return nullptr;
}

// Locates the value after the name: [begin, end).
void valueBounds(const char* afterName, const char** begin, const char** end) {
  auto c = static_cast<unsigned char>(*afterName);
  if (isQuote(c)) {
    const char* b = afterName + 1;
    const char* close = findChar(b, static_cast<char>(c));
    *begin = b;
    *end = close ? close : b + std::strlen(b);
  } else {
    const char* blank = findChar(afterName, ' ');
    *begin = afterName;
    *end = blank ? blank : afterName + std::strlen(afterName);
  }
}
}  // namespace

bool EqualsNoCase(const char* a, const char* b) {
  if (!a || !b) return false;
  for (; *a && *b; ++a, ++b)
    if (lower(static_cast<unsigned char>(*a)) != lower(static_cast<unsigned char>(*b))) return false;
  return *a == *b;
}

const char* FindTextNoCase(const char* text, const char* pattern) {
  if (!text || !pattern || !*text) return nullptr;
  size_t n = std::strlen(pattern);
  if (n == 0) return text;
  // A byte that is no letter reads the same in either case: the library's
  // byte search finds where it stands, and only the places that many bytes
  // before it are tried. Option names end in '=' and flag words hold '_',
  // bytes far rarer in these texts than the names' first letters.
  size_t anchor = n;
  while (anchor > 0 && isLetter(static_cast<unsigned char>(pattern[anchor - 1]))) --anchor;
  if (anchor > 0) {
    const size_t k = anchor - 1;
    if (strnlen(text, k) < k) return nullptr;
    for (const char* q = std::strchr(text + k, pattern[k]); q; q = std::strchr(q + 1, pattern[k]))
      if (matchesAt(q - k, pattern, n)) return q - k;
    return nullptr;
  }
  // Only places holding the first character in either case are tried; the
  // library's span search finds them a block at a time.
  const unsigned char first = lower(static_cast<unsigned char>(pattern[0]));
  const char firsts[3] = {static_cast<char>(first),
                          static_cast<char>(first >= 'a' && first <= 'z' ? first - 32 : first), '\0'};
  for (const char* p = text + std::strcspn(text, firsts); *p; p += 1 + std::strcspn(p + 1, firsts))
    if (matchesAt(p + 1, pattern + 1, n - 1)) return p;
  return nullptr;
}

const char* FindWholeWordNoCase(const char* text, const char* word) {
  const char* hit = FindTextNoCase(text, word);
  if (!hit) return nullptr;
  if (hit != text && isLetter(static_cast<unsigned char>(hit[-1]))) return nullptr;
  if (isLetter(static_cast<unsigned char>(hit[std::strlen(word)]))) return nullptr;
  return hit;
}

const char* FindWordStartNoCase(const char* text, const char* word) {
  const char* hit = FindTextNoCase(text, word);
  if (!hit) return nullptr;
  if (hit != text && isLetter(static_cast<unsigned char>(hit[-1]))) return nullptr;
  return hit;
}

namespace {

// Copies the value that follows a found name into dest; 1.
int copyValue(const char* afterName, char* dest, size_t destSize) {
  const char *begin, *end;
  valueBounds(afterName, &begin, &end);
  size_t n = static_cast<size_t>(end - begin);
  if (n >= destSize) {  // cut at the destination's size, after a whole character
    size_t whole = 0;
    for (size_t step; (step = host::charBytesInText(begin + whole)) + whole < destSize;) whole += step;
    n = whole;
  }
  std::memcpy(dest, begin, n);
  dest[n] = '\0';
  return 1;
}

}  // namespace

int GetPropertyValue(const char* options, const char* name, char* dest, size_t destSize) {
  if (!options || !name || !dest || destSize == 0) return 0;
  const char* hit = findOptionName(options, name, true);
  if (!hit) return 0;
  return copyValue(hit + std::strlen(name), dest, destSize);
}

void IndexOptionNames(const char* options, optionnames_info* names) {
  names->options = options;
  names->indexed = false;
  names->count = 0;
  if (!options) return;
  const size_t length = std::strlen(options);
  size_t i = 0;
  for (; i + 8 <= length; i += 8) {
    uint64_t bytes;
    std::memcpy(&bytes, options + i, sizeof bytes);
    if (holdsLowByte(bytes)) return;
  }
  for (; i < length; ++i)
    if (static_cast<unsigned char>(options[i]) < 0x20) return;
  for (const char* q = std::strchr(options, '='); q; q = std::strchr(q + 1, '=')) {
    if (names->count == optionnames_info::kEquals) return;
    names->equals[names->count++] = q;
  }
  names->indexed = true;
}

int GetIndexedPropertyValue(const optionnames_info& names, const char* name, char* dest, size_t destSize) {
  const size_t n = name ? std::strlen(name) : 0;
  // Names of one word and its '=' only: each hit of one ends at an '='.
  if (!names.indexed || n < 2 || name[n - 1] != '=' || std::memchr(name, '=', n - 1))
    return GetPropertyValue(names.options, name, dest, destSize);
  if (!dest || destSize == 0) return 0;
  const char* options = names.options;
  for (size_t i = 0; i < names.count; ++i) {
    // Offsets, not pointers: a name longer than what lies before the '='
    // would point before the string.
    if (static_cast<size_t>(names.equals[i] - options) < n - 1) continue;
    const char* at = names.equals[i] - (n - 1);
    if (!matchesAt(at, name, n - 1)) continue;
    // Every byte is a character: the one before the name is at[-1].
    const auto before = at == options ? 0 : static_cast<unsigned char>(at[-1]);
    if (at == options || (!isLetterOrDigit(before) && !isQuote(before))) return copyValue(at + n, dest, destSize);
  }
  return 0;
}

int GetPropertyYesNo(const char* options, const char* name, char* dest, int defaultValue, size_t destSize) {
  int def = defaultValue ? 1 : 0;
  if (!GetPropertyValue(options, name, dest, destSize) || dest[0] == '\0') return def;
  if (def == 1) return EqualsNoCase(dest, "No") ? 0 : 1;
  return EqualsNoCase(dest, "Yes") ? 1 : 0;
}

uint32_t SetFlagFromWords(const char* options, const char* name, char* dest, uint32_t mask, uint32_t flags,
                          const char* yesWord, const char* noWord, size_t destSize) {
  if (!GetPropertyValue(options, name, dest, destSize) || dest[0] == '\0') return flags;
  if (EqualsNoCase(dest, yesWord ? yesWord : "Yes")) return flags | mask;
  if (!noWord || EqualsNoCase(dest, noWord)) return flags & ~mask;
  return flags;
}

uint32_t SetFlagFromYesNo(const char* options, const char* name, char* dest, uint32_t mask, uint32_t flags,
                          size_t destSize) {
  return SetFlagFromWords(options, name, dest, mask, flags, "Yes", "No", destSize);
}

const char* FindKeyword(const char* text, const char* keyword) {
  if (!text || !keyword || !*keyword) return nullptr;
  size_t n = std::strlen(keyword);
  const char* from = text;
  const char* pos = text;
  const char* prev = text;
  while (const char* hit = FindTextNoCase(from, keyword)) {
    if (hit == text) return hit;
    advanceTo(pos, prev, hit);
    const unsigned char before = charBefore(pos, prev);
    auto after = static_cast<unsigned char>(hit[n]);
    if (pos == hit && !isLetterOrDigit(before) && before != '_' && !isLetterOrDigit(after)) return hit;
    from = hit + 1;
  }
  return nullptr;
}

int RemoveProperty(char* options, const char* name) {
  if (!options || !name || !*name) return 0;
  char* hit = const_cast<char*>(findOptionName(options, name, false));
  if (!hit) return 0;
  size_t nameLen = std::strlen(name);
  char* after = hit + nameLen;
  auto c = static_cast<unsigned char>(*after);
  if (isQuote(c)) {
    char* close = const_cast<char*>(findChar(after + 1, static_cast<char>(c)));
    char* last = close ? close : after - 1;  // without a closing quote only the name goes
    std::memset(hit, ' ', static_cast<size_t>(last - hit + 1));
  } else if (c == ' ' || c == '\0') {
    std::memset(hit, ' ', nameLen);
  } else {
    char* blank = const_cast<char*>(findChar(after, ' '));
    if (!blank) {
      *hit = '\0';
    } else {
      size_t total = std::strlen(options);
      char* rest = blank + 1;
      size_t restLen = std::strlen(rest);
      std::memmove(hit, rest, restLen + 1);
      char* newEnd = hit + restLen;
      std::memset(newEnd, '\0', static_cast<size_t>((options + total) - newEnd));
    }
  }
  size_t len = std::strlen(options);
  while (len > 0 && (options[len - 1] == ' ' || options[len - 1] == '\n')) options[--len] = '\0';
  return 1;
}

namespace {
struct CharsetName {
  const char* name;
  uint16_t id;
};

constexpr CharsetName kBeforeCodePages[] = {
    {"UTF8", 171},     {"UTF-8", 171}, {"ISO88591", 32}, {"ISO-8859-1", 32}, {"ISO646", 31}, {"ASCII", 31},
    {"UTF7", 170},     {"UTF-7", 170}, {"BASE64", 3299}, {"ISOKR", 3303},    {"EUCK", 3303}, {"EUC-KR", 3303},
};

struct CodePageDigits {
  const char* digits;
  uint16_t id;
};
constexpr CodePageDigits kCodePages[] = {{"1252", 82}, {"1251", 81}, {"1250", 80}};

constexpr CharsetName kAfterCodePages[] = {
    {"SHIFT_JIS", 28},  {"SHIFT-JIS", 28},  {"SJIS", 28},
    {"EUC", 23},        {"TCA", 25},        {"BIG5", 26},       {"GB", 27},         {"NECESJIS", 28},
    {"ISO88592", 33},   {"ISO88593", 34},   {"ISO88594", 35},   {"ISO88595", 36},   {"ISO88596", 37},
    {"ISO88597", 38},   {"IBMCP813", 38},   {"ISO88598", 39},   {"ISO88599", 40},   {"IBMCP37", 64},
    {"ANSI", 82},       {"THAI", 144},      {"UNICODE", 160},   {"ISO10646", 160},  {"LMBCS10", 256},
    {"LMBCS11", 257},   {"LMBCS12", 258},   {"LMBCS", 256},     {"T61", 2816},      {"T50", 2817},
    {"ASN1", 2832},     {"IBMCP856", 3072}, {"EACC", 3275},     {"ISO2022JP", 3276}, {"JIS", 3277},
    {"CCCII", 3278},    {"JIS2", 3300},     {"EUCJ", 3301},     {"EUCT", 3302},     {"EUCC", 3304},
    {"IA5JIS", 3305},   {"IBMCP921", 3306}, {"IBMCP922", 3307}, {"KOI8", 3308},     {"IBMCP720", 3309},
    {"IBMCP1258", 3310}, {"ISO885910", 3311}, {"JP1TEXT", 3312}, {"VIQRI", 3313},   {"VISCII", 3314},
    {"VISCII1", 3315},  {"VISCII2", 3316},  {"VISCII3", 3338},  {"TCVN3", 3338},    {"ISO88598i", 3356},
    {"ISO88598e", 3357}, {"ISCII", 3358},
};
}  // namespace

uint16_t CharsetNameToId(const char* name, uint16_t defaultId) {
  if (!name || !*name) return defaultId;
  for (const CharsetName& c : kBeforeCodePages)
    if (EqualsNoCase(name, c.name)) return c.id;
  if (std::strlen(name) >= 4)
    for (const CodePageDigits& c : kCodePages)
      if (std::strstr(name, c.digits)) return c.id;
  for (const CharsetName& c : kAfterCodePages)
    if (EqualsNoCase(name, c.name)) return c.id;
  return defaultId;
}
