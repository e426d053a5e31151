/*
 * Finds the places in a text record where a key may be linked, and turns bracketed wiki text into
 * a link description. BuildLetterTable notes the first possible place for each letter,
 * AdvanceLetterTable moves those places forward, and FindKeyMatch tests one key from a scan
 * position and returns the bounds of the match. ParseWikiText works on a whole record and fills a
 * wikilink_info, which WikiLinkOptions prints as option text. Nothing is kept between calls: the
 * caller holds the table and the scan position, and in both a value equal to the record length
 * means that no place is left.
 */
#include "engine/link_matching.h"

#include <strings.h>

#include <cctype>
#include <cstring>

#include "core/engine_names.h"

namespace {
// The uint8_t parameter matters: isalpha is not defined for negative values, which a plain char
// above 127 could give.
bool isLetter(uint8_t c) { return std::isalpha(c) != 0; }

// The caller must make sure that length bytes can be read from text; the loop bound in
// FindKeyMatch does so.
bool equalsNoCase(const uint8_t* text, const char* key, uint16_t length) {
  for (uint16_t i = 0; i < length; ++i)
    if (std::tolower(text[i]) != std::tolower(static_cast<uint8_t>(key[i]))) return false;
  return true;
}

bool startsNoCase(const std::string& text, const char* prefix) {
  size_t n = std::strlen(prefix);
  return text.size() >= n && strncasecmp(text.c_str(), prefix, n) == 0;
}

// Quotes an option value with a character the value does not hold.
std::string quoted(const std::string& value) {
  char quote = ChooseQuoteChar(value.data(), value.size());
  std::string safe = value;
  // A quote left inside the value would end the option early, so it gives way to an underscore.
  for (char& c : safe)
    if (c == quote) c = '_';  // only when every quote character occurs in it
  return quote + safe + quote;
}
}  // namespace

void BuildLetterTable(const uint8_t* record, uint16_t length, uint16_t from, uint16_t minKey, bool wordStartsOnly,
                      uint16_t table[26]) {
  for (int i = 0; i < 26; ++i) table[i] = length;
  if (length < minKey) return;
  // With a length of 10 and a shortest key of 3, the last place tried is 7, which covers bytes 7
  // to 9.
  for (uint32_t p = from; p + minKey <= length; ++p) {  // a key may end at the record's end
    uint8_t c = record[p];
    if (!isLetter(c)) continue;
    if (wordStartsOnly && p > kTextStart && isLetter(record[p - 1])) continue;
    uint16_t& entry = table[std::tolower(c) - 'a'];
    // Only the first place is kept; an entry still equal to length has not been set yet.
    if (entry == length) entry = static_cast<uint16_t>(p);
  }
}

void AdvanceLetterTable(const uint8_t* record, uint16_t length, uint16_t from, uint16_t minKey, uint16_t table[26]) {
  for (int letter = 0; letter < 26; ++letter) {
    // With from at 20, an entry of 25 stays and an entry of 12 is searched again from 20. Entries
    // equal to length also stay, so letters known to be absent cost nothing.
    if (table[letter] >= from) continue;  // still the first place at or after from
    table[letter] = length;
    for (uint32_t p = from; p + minKey <= length; ++p) {
      if (std::tolower(record[p]) == 'a' + letter) {
        table[letter] = static_cast<uint16_t>(p);
        break;
      }
    }
  }
}

// On success scan is left at the match itself, not behind it, so the caller must move it on to
// find the next one. On failure it is set to length.
bool FindKeyMatch(const uint8_t* record, uint16_t length, uint16_t start, uint16_t* scan, const char* key,
                  uint16_t keyLength, uint16_t kind, bool extend, uint16_t* matchStart, uint16_t* matchEnd) {
  if (keyLength == 0) return false;
  for (uint32_t p = *scan; p + keyLength <= length; ++p) {
    if (std::tolower(record[p]) != std::tolower(static_cast<uint8_t>(key[0])) ||
        !equalsNoCase(record + p, key, keyLength))
      continue;
    uint32_t end = p + keyLength;
    // Only letters count as part of a word, so the key "port" passes as a whole word in "port2"
    // but not in "ports". Bytes ahead of kTextStart are never looked at.
    bool letterBefore = p > kTextStart && isLetter(record[p - 1]);
    bool letterAfter = end < length && isLetter(record[end]);
    bool pass = kind == MATCH_WHOLE_WORD ? !letterBefore && !letterAfter
                : kind == MATCH_STARTS   ? !letterBefore
                : kind == MATCH_ENDS     ? !letterAfter
                                         : true;
    if (!pass) continue;  // a failed word test passes this place over, not the rest of the text
    uint32_t first = p;
    if (extend && (kind == MATCH_STARTS || kind == MATCH_WHOLE_WORD))
      while (end < length && isLetter(record[end])) ++end;
    // The match grows back to the start of its word, so "port" in "export" takes in the "ex" as
    // well. It stops at start, which keeps it from reaching into text the caller has already
    // passed.
    if (extend && (kind == MATCH_ENDS || kind == MATCH_WHOLE_WORD))
      while (first > kTextStart && first > start && isLetter(record[first - 1])) --first;
    *scan = static_cast<uint16_t>(p);
    *matchStart = static_cast<uint16_t>(first);
    *matchEnd = static_cast<uint16_t>(end);
    return true;
  }
  *scan = length;
  return false;
}

std::string PercentEncode(const std::string& text, const char* blankForm) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  // Bytes are taken as unsigned so that the shift gives a hex index from 0 to 15; a slash, 0x2F,
  // becomes %2F. Text of several bytes per character is encoded byte by byte.
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += blankForm;
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// Every failing test returns before out is written, so the caller's link stays as it was.
bool ParseWikiText(const uint8_t* record, uint16_t length, const wikisettings_info& settings, wikilink_info* out) {
  size_t tagLength = settings.tag ? std::strlen(settings.tag) : 0;
  if (length < 13 + (tagLength ? tagLength + 1 : 0)) return false;
  const char* text = reinterpret_cast<const char*>(record);
  if (text[kTextStart] != settings.open[0] || text[kTextStart + 1] != settings.open[1] ||
      text[length - 2] != settings.close[0] || text[length - 1] != settings.close[1])
    return false;
  size_t from = kTextStart + 2;
  size_t to = length - 2;
  if (tagLength) {
    if (to - from < tagLength + 1 || strncasecmp(text + from, settings.tag, tagLength) != 0) return false;
    from += tagLength + 1;  // the tag and its colon, whatever that character is
  }
  std::string inner(text + from, to - from);
  wikilink_info link;
  size_t bar = inner.find('|');
  // Without a bar the position is npos, and substr then takes the whole inner text. For
  // "Page#Part|Shown" the target is "Page#Part", the anchor "Part", the display "Shown" and the
  // page "Page".
  link.target = inner.substr(0, bar);
  size_t hash = link.target.rfind('#');
  if (hash != std::string::npos) link.anchor = link.target.substr(hash + 1);
  bool displayFromTarget = bar == std::string::npos;
  if (!displayFromTarget) {
    link.display = inner.substr(bar + 1);
    while (!link.display.empty() && link.display.back() == settings.close[0]) link.display.pop_back();
  } else {
    // A hash at the very start does not cut the text: "#Part" keeps its full form as display and
    // page, with "Part" as anchor.
    link.display = hash != std::string::npos && hash > 0 ? link.target.substr(0, hash) : link.target;
  }
  const std::string& t = link.target;
  size_t scheme = 0;
  if ((startsNoCase(t, "http:") || startsNoCase(t, "https:") || startsNoCase(t, "file:")) && t.size() >= 6) {
    scheme = 5;
  } else if (startsNoCase(t, "mailto:") && t.size() >= 7) {
    scheme = 6;
  }
  if (scheme) {
    link.kind = wikilink_info::URL;
    link.url = t;
    if (displayFromTarget) {
      size_t p = scheme;
      while (p < link.display.size() && (link.display[p] == '/' || link.display[p] == ':')) ++p;
      link.display = link.display.substr(std::min(p, link.display.size()));
    }
  } else if (startsNoCase(t, "google:") && t.size() > 7) {
    link.kind = wikilink_info::URL;
    // The part after the prefix is encoded whole, so a hash in it becomes %23 and stays in the
    // search.
    link.url = std::string(settings.searchAddress ? settings.searchAddress : "") + "q=" +
               PercentEncode(t.substr(7), "%20");
    if (displayFromTarget) link.display = t.substr(7);
  } else if (startsNoCase(t, "tarno:") && t.size() >= 7) {
    link.kind = wikilink_info::URL;
    link.url = std::string(settings.helpAddress ? settings.helpAddress : "") + PercentEncode(t.substr(6), "+");
    if (displayFromTarget) link.display = t.substr(6);
  } else {
    link.kind = wikilink_info::PAGE;
    // The page name leaves out the anchor, while link.target keeps it for the title.
    link.page = hash != std::string::npos && hash > 0 ? t.substr(0, hash) : t;
  }
  *out = std::move(link);
  return true;
}

// The blank after the title is always written, so the anchor option can follow directly; an anchor
// "Part 2" is written as "Part_2".
std::string WikiLinkOptions(const wikilink_info& link) {
  std::string options = "Class='WikiLink$3' Title=" + quoted(link.target) + " ";
  if (!link.anchor.empty()) {
    std::string anchor = link.anchor;
    for (char& c : anchor)
      if (c == ' ' || c == ':' || c == '"') c = '_';
    options += "Anchor=" + quoted(anchor);
  }
  return options;
}
