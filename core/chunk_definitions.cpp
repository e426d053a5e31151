/*
 * Turns the text of a chunk definition into a linked list of levels, and such a list back into
 * text. ParseChunkLevels upper-cases a copy, cuts it at each ';' and has parseLevel fill one node
 * per piece from the word tables, with readIndexList taking the ordinals at the end. A node is
 * linked into the list before it is parsed, so freeing the list undoes a failure at any level.
 * Nodes come from new and match texts from malloc, and the copying and freeing functions keep to
 * that pairing.
 */
#include "core/chunk_definitions.h"
#include "core/chunk_levels.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>

#include "core/status.h"
#include "core/engine_names.h"

namespace {

// Pairs a word with an enum value held as uint16_t, so that one lookup serves position, target and
// match words. The words must be in capitals, because they are compared with the upper-cased
// source.
struct WordRow {
  const char* word;
  uint16_t value;
};

// Position words, tried in this order as prefixes of a level's first word.
constexpr WordRow kPositionWords[] = {
    {"EVERYTHING", POSITION_EVERYTHING}, {"CONTAINS", POSITION_CONTAINS}, {"INSIDE", POSITION_INSIDE},
    {"OUTSIDE", POSITION_OUTSIDE},       {"BEFORE", POSITION_BEFORE},     {"AFTER", POSITION_AFTER},
    {"START", POSITION_STARTS_WITH},     {"END", POSITION_ENDS_WITH},
};

// Target words, tried in this order as prefixes of the target word; the
// order makes the longer word win where one word begins another.
constexpr WordRow kTargetWords[] = {
    {"EVERYTHING", TARGET_EVERYTHING},
    {"TABLE", TARGET_TABLE},
    {"HOTSPOT", TARGET_HOTSPOT},
    {"COLUMN", TARGET_COLUMN},
    {"ROW", TARGET_ROW},
    {"BUTTON", TARGET_BUTTON},
    {"SECTION", TARGET_SECTION},
    {"DOCLINK", TARGET_DOCLINK},
    {"FILE", TARGET_FILE},
    {"RECORD", TARGET_RECORD},
    {"STYLIZEDTEXT", TARGET_STYLIZEDTEXT},
    {"RAWTEXT", TARGET_RAWTEXT},
    {"OLEOBJECT", TARGET_OLEOBJECT},
    {"ANCHOR", TARGET_ANCHOR},
    {"GRAPHICHOTSPOT", TARGET_GRAPHICHOTSPOT},
    {"GRAPHIC", TARGET_GRAPHIC},
    {"HYPERLINK", TARGET_HYPERLINK},
    {"POPUP", TARGET_POPUP},
    {"ACTIONHOTSPOT", TARGET_ACTIONHOTSPOT},
    {"FIELD", TARGET_FIELD},
    {"EVENT", TARGET_EVENT},
    {"PARAGRAPHLIST", TARGET_PARAGRAPHLIST},
    {"PARAGRAPH", TARGET_PARAGRAPH},
    {"XML", TARGET_XML},
    {"HTML", TARGET_HTML},
    {"XHTML", TARGET_XHTML},
    {"SUBFORM", TARGET_SUBFORM},
    {"COMPUTEDTEXT", TARGET_COMPUTEDTEXT},
    {"HORIZONTALRULE", TARGET_HR},
    {"HR", TARGET_HR},
    {"PASSTHRUHTML", TARGET_PASSTHRUHTML},
    {"LAYER", TARGET_LAYER},
    {"LAYOUT", TARGET_LAYOUTREGION},
    {"URLLINK", TARGET_URLLINK},
    {"IMAGEHOTSPOT", TARGET_GRAPHICHOTSPOT},
    {"IMAGEMAP", TARGET_IMAGEMAP},
    {"IGNORE", TARGET_IGNORED},
    {"DELIMITEDHTML", TARGET_DELIMITEDHTML},
    {"TEXT", TARGET_TEXT},
    {"NONBLANKTEXT", TARGET_NONBLANKTEXT},
};

// Words between the target word and a quoted text.
constexpr WordRow kMatchWords[] = {
    {"STARTS", MATCH_STARTS}, {"ENDS", MATCH_ENDS}, {"SUBSTR", MATCH_SUBSTRING},
    {"ID", MATCH_ID},         {"NAME", MATCH_NAME},
};

bool isBlank(char c) { return c == ' '; }
bool isQuote(char c) { return c == '\'' || c == '"' || c == '|'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The upper-cased copy that the words are read from; match texts are taken
// from the caller's text at the same offsets, so they keep their case.
struct Source {
  // Upper-casing replaces single bytes and keeps the length, so an offset found here is valid in
  // `original` too.
  std::string upper;
  const char* original;
};

// Needs at <= end, since end - at is unsigned. The bound keeps a word from matching across a ';'
// into the next level. Only the beginning is compared, so STARTS passes for START.
bool startsWith(const std::string& s, size_t at, size_t end, const char* word) {
  size_t length = std::strlen(word);
  return end - at >= length && s.compare(at, length, word) == 0;
}

template <size_t N>
const WordRow* findWord(const WordRow (&rows)[N], const std::string& s, size_t at, size_t end) {
  // The first row that fits wins, so GRAPHICHOTSPOT has to stay above GRAPHIC and PARAGRAPHLIST
  // above PARAGRAPH.
  for (const WordRow& row : rows)
    if (startsWith(s, at, end, row.word)) return &row;
  return nullptr;
}

size_t skipBlanks(const std::string& s, size_t at, size_t end) {
  while (at < end && isBlank(s[at])) ++at;
  return at;
}

size_t findBlank(const std::string& s, size_t at, size_t end) {
  while (at < end && !isBlank(s[at])) ++at;
  return at;
}

// The first non-blank after the first blank from `at` on (`end` when none).
size_t nextWord(const std::string& s, size_t at, size_t end) {
  return skipBlanks(s, findBlank(s, at, end), end);
}

// A decimal ordinal as the definition language writes it: blanks, an optional
// sign and digits; no digits reads as 0. A negative ordinal or one above the
// stored 16 bits is refused rather than wrapped.
bool readOrdinal(const std::string& s, size_t at, size_t end, uint16_t* value) {
  at = skipBlanks(s, at, end);
  bool negative = false;
  if (at < end && (s[at] == '+' || s[at] == '-')) negative = s[at++] == '-';
  uint32_t number = 0;
  for (; at < end && isDigit(s[at]); ++at) {
    number = number * 10 + static_cast<uint32_t>(s[at] - '0');
    // Checked after each digit, so the number is at most 65535 before a step and 655359 after it,
    // which 32 bits hold however many digits follow.
    if (number > 0xFFFF) return false;
  }
  // -0 is accepted as 0.
  if (negative && number != 0) return false;
  *value = static_cast<uint16_t>(number);
  return true;
}

// Fills the level's index entries from the rest of a level.
bool readIndexList(const std::string& s, size_t at, size_t end, chunkdef_info* level) {
  level->indexCount = 0;
  // A '*' anywhere in the rest selects every target and overrides ordinals beside it, so "2,*"
  // leaves the count at 0.
  if (std::memchr(s.data() + at, '*', end - at)) return true;
  // Nothing left to read means the first target, as if 1 had been written.
  if (at >= end) {
    level->indexCount = 1;
    level->indexStart[0] = 1;
    level->indexEnd[0] = 0;
    return true;
  }
  // "1-3,5" gives the entries (1,3) and (5,0): the first readOrdinal stops at the '-', so start is
  // 1, and the dash scan then reads 3. An entry without digits is stored as 0.
  for (size_t entry = at;;) {
    size_t comma = entry;
    while (comma < end && s[comma] != ',') ++comma;
    // Tested before the write, so a 101st entry is refused instead of running past the arrays.
    if (level->indexCount >= kMaxIndexEntries) return false;
    uint16_t start = 0, last = 0;
    if (!readOrdinal(s, entry, comma, &start)) return false;
    // A '-' at the entry's first character is a sign, not a range.
    for (size_t dash = entry + 1; dash < comma; ++dash) {
      if (s[dash] == '-') {
        if (!readOrdinal(s, dash + 1, comma, &last)) return false;
        break;
      }
    }
    level->indexStart[level->indexCount] = start;
    level->indexEnd[level->indexCount] = last;
    ++level->indexCount;
    if (comma >= end) break;
    entry = comma + 1;
  }
  return true;
}

// `other` is the second target type allowed in the level before: Row for a Column, Column for a
// Row. "Table 1; Row 2; Column 3" passes, while a Row or Column with no level before it is
// refused.
bool rowOrColumnParentOk(const chunkdef_info* parent, uint16_t other) {
  return parent && parent->position == POSITION_CONTAINS &&
         (parent->targetType == TARGET_TABLE || parent->targetType == other);
}

// Parses the piece [begin, end) of the source into `level`.
STATUS parseLevel(const Source& src, size_t begin, size_t end, const chunkdef_info* parent,
                  chunkdef_info* level) {
  const std::string& s = src.upper;
  size_t at = skipBlanks(s, begin, end);
  // A lone word is refused unless it begins with EVERYTHING, so "Table" fails and "Table 2"
  // passes. A piece made of blanks only fails here too, because `at` has already reached `end`.
  if (findBlank(s, at, end) == end && !startsWith(s, at, end, "EVERYTHING")) return STS_BAD_ARGUMENT;

  const WordRow* position = findWord(kPositionWords, s, at, end);
  size_t target;
  // Without a position word the first word is itself the target, so "Table 2" reads like "Contains
  // Table 2".
  if (!position) {
    level->position = POSITION_CONTAINS;
    target = at;
  } else {
    level->position = position->value;
    if (level->position == POSITION_EVERYTHING) {
      // The rest of the level does not count.
      level->targetType = TARGET_EVERYTHING;
      level->indexCount = 0;
      return NOERROR;
    }
    target = nextWord(s, at, end);
    if (level->position == POSITION_STARTS_WITH || level->position == POSITION_ENDS_WITH) {
      // WITH is optional and is skipped only as a whole word, so "Starts With Table 2" and "Start
      // Table 2" give the same level.
      if (startsWith(s, target, end, "WITH") && (target + 4 == end || isBlank(s[target + 4])))
        target = skipBlanks(s, target + 4, end);
    }
  }

  const WordRow* type = findWord(kTargetWords, s, target, end);
  if (!type) return STS_BAD_ARGUMENT;
  level->targetType = type->value;
  if (level->targetType == TARGET_COLUMN && !rowOrColumnParentOk(parent, TARGET_ROW)) return STS_BAD_ARGUMENT;
  if (level->targetType == TARGET_ROW && !rowOrColumnParentOk(parent, TARGET_COLUMN)) return STS_BAD_ARGUMENT;

  size_t blank = findBlank(s, target, end);
  // Reached by texts such as "Inside Table", where the position word got the level past the
  // lone-word test. indexEnd keeps its initial 0.
  if (blank == end) {
    level->indexCount = 1;
    level->indexStart[0] = 1;
    return NOERROR;
  }
  size_t rest = skipBlanks(s, blank, end);
  size_t quote = end;
  if (rest < end && (isDigit(s[rest]) || s[rest] == '*')) {
    // No match text: the rest is the index list.
  } else if (rest < end && isQuote(s[rest])) {
    level->matchKind = MATCH_EXACT;
    quote = rest;
  } else {
    // The word picks the match kind, and an unknown word counts as an exact match. The choice
    // holds only when a quote comes before any digit or '*': in "Table Starts 3" the digit comes
    // first, so the kind goes back to MATCH_NONE and 3 becomes the index.
    const WordRow* kind = findWord(kMatchWords, s, rest, end);
    level->matchKind = kind ? kind->value : static_cast<uint16_t>(MATCH_EXACT);
    size_t scan = rest;
    while (scan < end && !isQuote(s[scan]) && !isDigit(s[scan]) && s[scan] != '*') ++scan;
    if (scan < end && isQuote(s[scan])) {
      quote = scan;
    } else {
      level->matchKind = MATCH_NONE;
      rest = scan;
    }
  }

  if (quote < end) {
    // Only the character that opened the text closes it, so the other two quote characters may
    // occur inside. Without a closing quote the text runs to the end of the level, and the index
    // defaults to 1.
    size_t close = quote + 1;
    while (close < end && s[close] != s[quote]) ++close;
    size_t length = close - (quote + 1);
    // The level owns this buffer at once, so a later failure needs no free here: ParseChunkLevels
    // frees the list that already holds the level.
    level->matchText = static_cast<char*>(std::malloc(length + 1));
    if (!level->matchText) return STS_OUT_OF_MEMORY;
    std::memcpy(level->matchText, src.original + quote + 1, length);
    level->matchText[length] = '\0';
    rest = skipBlanks(s, close < end ? close + 1 : end, end);
  }

  return readIndexList(s, rest, end, level) ? NOERROR : STS_BAD_ARGUMENT;
}

// An entry such as 3-3, whose end is not above its start, counts as one ordinal; the end of 0 in a
// plain entry passes by the same test.
bool namesSingleTarget(const chunkdef_info& level) {
  return level.position == POSITION_CONTAINS && level.indexCount == 1 &&
         level.indexEnd[0] <= level.indexStart[0];
}

// Contains gives no word because parseLevel assumes it when none is written. "Starts With " reads
// back through the START prefix and the skipped WITH.
const char* positionText(uint16_t position) {
  switch (position) {
    case POSITION_EVERYTHING: return "Everything";
    case POSITION_CONTAINS: return "";
    case POSITION_INSIDE: return "Inside ";
    case POSITION_OUTSIDE: return "Outside ";
    case POSITION_BEFORE: return "Before ";
    case POSITION_AFTER: return "After ";
    case POSITION_STARTS_WITH: return "Starts With ";
    case POSITION_ENDS_WITH: return "Ends With ";
    default: return "Error ";
  }
}

// An exact match gives no word, since a bare quoted text parses as MATCH_EXACT. "Substring" is
// recognised by its SUBSTR beginning.
const char* matchKindText(uint16_t kind) {
  switch (kind) {
    case MATCH_STARTS: return "Starts ";
    case MATCH_ENDS: return "Ends ";
    case MATCH_SUBSTRING: return "Substring ";
    case MATCH_ID: return "ID ";
    case MATCH_NAME: return "NAME ";
    default: return "";
  }
}

// A double quote, unless the text holds one: then a quote character that it
// does not hold, so that the printed definition reads back the same text.
char matchQuote(const char* text) {
  for (char quote : {'"', '\'', '|'})
    if (!std::strchr(text, quote)) return quote;
  return '"';
}

}  // namespace

STATUS ParseChunkLevels(LSXLsiSession* session, const chunkdef_info* parent, const char* text,
                        chunkdef_info** levels, int* singleTarget) {
  (void)session;  // the parse works on a copy of its own, not on the session's value slots
  if (levels) *levels = nullptr;
  if (singleTarget) *singleTarget = 0;
  if (!levels || !text) return STS_BAD_ARGUMENT;
  // strnlen looks at no more than 4096 characters, so an overlong text is refused without being
  // read to its end.
  if (strnlen(text, kMaxDefinitionLength + 1) > kMaxDefinitionLength) return STS_BAD_ARGUMENT;

  Source src{text, text};
  for (char& c : src.upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');

  chunkdef_info* head = nullptr;
  chunkdef_info* tail = nullptr;
  int single = 1;
  STATUS status = NOERROR;
  const size_t length = src.upper.size();
  for (size_t begin = 0; begin <= length && status == NOERROR;) {
    size_t end = src.upper.find(';', begin);
    if (end == std::string::npos) end = length;
    // Empty pieces are passed over, so "Table 2;" is one level. A text with no levels at all is
    // caught after the loop.
    if (end > begin) {
      chunkdef_info* level = new (std::nothrow) chunkdef_info();
      if (!level) {
        status = STS_OUT_OF_MEMORY;
        break;
      }
      (tail ? tail->next : head) = level;
      // `tail` still names the level before this one, so each level is checked against its
      // predecessor and the first against the caller's parent. It must move on only after this
      // call.
      status = parseLevel(src, begin, end, tail ? tail : parent, level);
      tail = level;
      if (status == NOERROR && !namesSingleTarget(*level)) single = 0;
    }
    begin = end + 1;
  }
  if (status == NOERROR && !head) status = STS_BAD_ARGUMENT;
  if (status != NOERROR) {
    FreeChunkDefinition(head);
    if (singleTarget) *singleTarget = 0;
    return status;
  }
  if (singleTarget) *singleTarget = single;
  *levels = head;
  return NOERROR;
}

// The status is dropped, so a caller that has to tell a bad definition from a lack of memory needs
// ParseChunkLevels.
chunkdef_info* ParseChunkDefinition(LSXLsiSession* session, const chunkdef_info* parent, const char* text,
                                    int* singleTarget) {
  chunkdef_info* levels = nullptr;
  ParseChunkLevels(session, parent, text, &levels, singleTarget);
  return levels;
}

void FreeChunkDefinition(chunkdef_info* levels) {
  while (levels) {
    // Read before the node is deleted. A null list skips the loop.
    chunkdef_info* next = levels->next;
    std::free(levels->matchText);
    delete levels;
    levels = next;
  }
}

chunkdef_info* CopyChunkLevel(const chunkdef_info& level) {
  chunkdef_info* copy = new (std::nothrow) chunkdef_info();
  if (!copy) return nullptr;
  copy->position = level.position;
  copy->targetType = level.targetType;
  // Capped so that loops over the copy's entries stay inside its arrays.
  copy->indexCount = level.indexCount > kMaxIndexEntries ? kMaxIndexEntries : level.indexCount;
  std::memcpy(copy->indexStart, level.indexStart, sizeof copy->indexStart);
  std::memcpy(copy->indexEnd, level.indexEnd, sizeof copy->indexEnd);
  copy->matchKind = level.matchKind;
  if (level.matchText) {
    size_t length = std::strlen(level.matchText);
    copy->matchText = static_cast<char*>(std::malloc(length + 1));
    if (!copy->matchText) {
      // The copy owns no text yet, so deleting the node is enough.
      delete copy;
      return nullptr;
    }
    std::memcpy(copy->matchText, level.matchText, length + 1);
  }
  return copy;
}

chunkdef_info* LastChunkLevel(chunkdef_info* levels) {
  while (levels && levels->next) levels = levels->next;
  return levels;
}

// Writes each level as position, target, match text and indexes. A count of 0 prints as '*', and a
// range is written only when its end is above its start, so 3-3 comes out as 3.
std::string FormatChunkDefinition(const chunkdef_info* levels) {
  if (!levels) return "Everything";
  std::string out;
  for (const chunkdef_info* level = levels; level; level = level->next) {
    out += positionText(level->position);
    if (!(level->position == POSITION_EVERYTHING && level->targetType == TARGET_EVERYTHING)) {
      out += GetChunkTypeName(level->targetType, "Error");
      out += ' ';
    }
    if (level->matchKind != MATCH_NONE && level->matchText) {
      char quote = matchQuote(level->matchText);
      out += matchKindText(level->matchKind);
      out += quote;
      out += level->matchText;
      out += quote;
      out += ' ';
    }
    if (level->position != POSITION_EVERYTHING) {
      uint16_t count = level->indexCount > kMaxIndexEntries ? kMaxIndexEntries : level->indexCount;
      if (count == 0) out += '*';
      for (uint16_t i = 0; i < count; ++i) {
        if (i) out += ',';
        out += std::to_string(level->indexStart[i]);
        if (level->indexEnd[i] > level->indexStart[i]) {
          out += '-';
          out += std::to_string(level->indexEnd[i]);
        }
      }
    }
    if (level->next) out += "; ";
  }
  return out;
}

STATUS PrintChunkDefinition(const chunkdef_info* levels, char* output, size_t outputSize) {
  if (!output || outputSize == 0) return STS_BAD_ARGUMENT;
  std::string text = FormatChunkDefinition(levels);
  // The >= leaves room for the terminator: the 10 characters of "Everything" need 11 bytes.
  if (text.size() > kMaxDefinitionLength || text.size() >= outputSize) {
    output[0] = '\0';
    return STS_BAD_ARGUMENT;
  }
  std::memcpy(output, text.c_str(), text.size() + 1);
  return NOERROR;
}

// An empty list is plain, as there is nothing to reject. The index test is stricter than that of
// namesSingleTarget: the end must be 0, so 3-3 is refused. "Inside Table 1" alone is not plain,
// but "Inside Table 1; Paragraph 2" is.
bool IsPlainChunk(const chunkdef_info* levels) {
  if (levels && !levels->next && levels->position == POSITION_EVERYTHING) return true;
  for (const chunkdef_info* l = levels; l; l = l->next) {
    const bool placed = l->position == POSITION_EVERYTHING || l->position == POSITION_CONTAINS ||
                        l->position == POSITION_AFTER || (l->position == POSITION_INSIDE && l->next);
    if (!placed) return false;
    if (l->position != POSITION_EVERYTHING && (l->indexCount != 1 || l->indexEnd[0] != 0)) return false;
  }
  return true;
}
