/*
 * Finds a pattern in host-charset text, with optional wildcards, and builds on that one search
 * both the replacement of matches and the lookup of targets in an item's record list. Text and
 * pattern are first cut into characters; matching runs on character indexes, and results leave as
 * byte offsets and byte lengths. FindWildcardText gives the first match, while TextMatches keeps
 * its place and walks the matches from left to right without overlap. The lookups walk the item's
 * input list from its head, count targets as they go and return the 1-based number of the one that
 * fits, or 0. Text and pattern are referenced, not copied, so they must outlive a search.
 */
#include "engine/text_search.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/record_list.h"
#include "core/rt_item.h"
#include "core/session.h"
#include "core/signatures.h"
#include "core/status.h"
#include "core/alter_contract.h"
#include "engine/chunk_types.h"
#include "core/engine_names.h"
#include "core/rt_chunk.h"
#include "host/host_charset.h"
#include "host/le_bytes.h"

namespace {

using le::rd16;

// Byte offsets of the characters of a text, and its end.
std::vector<uint16_t> characterStarts(const HostCharset* cs, const char* text, uint16_t length) {
  // Offsets fit 16 bits because the length does. For three single-byte characters the result is 0,
  // 1, 2, 3: the closing entry lets the size of character k be read as start k+1 minus start k,
  // also for the last one.
  std::vector<uint16_t> starts;
  starts.reserve(static_cast<size_t>(length) + 1);
  uint32_t i = 0;
  while (i < length) {
    starts.push_back(static_cast<uint16_t>(i));
    uint32_t step = 1;
    if (HostTextIsLeadByte(cs, static_cast<uint8_t>(text[i]))) {
      // Never TEXT_TO_NUL as a limit: the bytes of this text are all there is.
      const uint16_t avail = static_cast<uint16_t>(std::min<uint32_t>(length - i, 0xFFFEu));
      const uint16_t n = HostTextByteCount(cs, text + i, avail, 1);
      // A count of zero or one beyond the remaining bytes is ignored and the lead byte stands as a
      // one-byte character, so the loop moves forward and stays inside the text.
      if (n >= 1 && n <= avail) step = n;
    }
    i += step;
  }
  starts.push_back(length);
  return starts;
}

// A prepared search. Both start vectors end with the text's own length, so an index equal to
// textChars() is valid as an end position but not as a character.
struct searchtext_info {
  const HostCharset* cs;
  const char* text;
  std::vector<uint16_t> t;  // character starts of the text
  const char* pattern;
  std::vector<uint16_t> p;  // character starts of the pattern
  bool wildcards;
  uint16_t flags;

  size_t textChars() const { return t.size() - 1; }
  // Only a one-byte character can equal c, so a trail byte with the value of '*' or '?' inside a
  // multi-byte character is not taken for a wildcard.
  bool patternIs(size_t k, char c) const { return p[k + 1] - p[k] == 1 && pattern[p[k]] == c; }
  // With wildcards on, '?' takes exactly one text character, however many bytes it has. Otherwise
  // the host collation decides, so characters with different bytes can be equal under the case and
  // accent flags.
  bool sameChar(size_t ti, size_t pk) const {
    if (wildcards && patternIs(pk, '?')) return true;
    return HostTextCollate(cs, text + t[ti], static_cast<uint16_t>(t[ti + 1] - t[ti]), pattern + p[pk],
                           static_cast<uint16_t>(p[pk + 1] - p[pk]), flags) == 0;
  }
  // The text character after pattern characters [from, to) matched at ti, or -1.
  long matchRun(size_t ti, size_t from, size_t to) const {
    // An empty range returns ti itself; findFrom relies on this when the pattern starts with '*'
    // and has no prefix.
    for (size_t k = from; k < to; ++k, ++ti)
      if (ti >= textChars() || !sameChar(ti, k)) return -1;
    return static_cast<long>(ti);
  }
  bool wordChar(size_t ti) const {
    return HostTextIsWordChar(cs, text + t[ti], static_cast<uint16_t>(t[ti + 1] - t[ti])) == NOERROR;
  }
};

}  // namespace

namespace {

searchtext_info makeSearch(const char* text, uint16_t length, const char* pattern, uint16_t patternLength,
                           int wildcards, int caseSensitive, int accentSensitive, const void* charset) {
  searchtext_info s{static_cast<const HostCharset*>(charset), text, {}, pattern, {}, wildcards != 0,
                    static_cast<uint16_t>((accentSensitive ? COLLATE_ACCENT_SENSITIVE : 0) |
                                          (caseSensitive ? COLLATE_CASE_SENSITIVE : 0))};
  s.t = characterStarts(s.cs, text, length);
  s.p = characterStarts(s.cs, pattern, patternLength);
  return s;
}

// The first match starting at character `from` or later: its first and end
// character, or false.
bool findFrom(const searchtext_info& s, size_t from, bool wholeWords, size_t* first, size_t* last) {
  const size_t tc = s.textChars();
  const size_t pc = s.p.size() - 1;
  // With wildcards the pattern may be one character longer than the text, because '*' can stand
  // for nothing: "ab*" has three characters and still matches "ab".
  if (pc == 0 || tc == 0 || pc > tc + (s.wildcards ? 1 : 0)) return false;

  // Only the first '*' is a wildcard: it splits the pattern in two.
  size_t star = pc;
  if (s.wildcards)
    for (size_t k = 0; k < pc; ++k)
      if (s.patternIs(k, '*')) {
        star = k;
        break;
      }
  const bool split = star < pc;
  // The characters a match needs at least; the '*' itself needs none. This bounds the start
  // positions below.
  const size_t need = split ? pc - 1 : pc;

  for (size_t i = from; i + need <= tc; ++i) {
    long end = s.matchRun(i, 0, split ? star : pc);
    if (end < 0) continue;
    if (split && star + 1 < pc) {
      // The nearest suffix after the prefix: the shortest match.
      long found = -1;
      // For "a*c" in "xabcbc" the prefix matches at 1 and ends at 2; the suffix is tried at 2,
      // fails, and matches at 3, so the match is characters 1 to 4, "abc", and not the longer
      // "abcbc".
      for (size_t j = static_cast<size_t>(end); j + (pc - star - 1) <= tc && found < 0; ++j)
        found = s.matchRun(j, star + 1, pc);
      if (found < 0) continue;
      end = found;
    } else if (split) {
      // A '*' at the end of the pattern takes the rest of the text: "ab*" in "xabcd" matches
      // "abcd".
      end = static_cast<long>(tc);
    }
    // A failed word test moves on to the next start.
    if (wholeWords && ((i > 0 && s.wordChar(i - 1)) || (static_cast<size_t>(end) < tc && s.wordChar(end))))
      continue;
    *first = i;
    *last = static_cast<size_t>(end);
    return true;
  }
  return false;
}

}  // namespace

// Returns the byte offset of the first match, or -1 when there is none or when text or pattern is
// null or empty. The match length is zeroed up front, so a caller reads 0 after a failure.
int32_t FindWildcardText(const char* text, uint16_t length, const char* pattern, uint16_t patternLength,
                         int wildcards, int caseSensitive, int accentSensitive, int wholeWords, int,
                         uint16_t* matchLength, const void* charset) {
  if (matchLength) *matchLength = 0;
  if (!text || !pattern || length == 0 || patternLength == 0) return -1;
  const searchtext_info s =
      makeSearch(text, length, pattern, patternLength, wildcards, caseSensitive, accentSensitive, charset);
  size_t first = 0, last = 0;
  if (!findFrom(s, 0, wholeWords != 0, &first, &last)) return -1;
  if (matchLength) *matchLength = static_cast<uint16_t>(s.t[last] - s.t[first]);
  return s.t[first];
}

struct TextMatches::State {
  searchtext_info search;
  bool wholeWords;
  // Searching goes on in the whole text from this index rather than in a cut-off rest, so the
  // whole-word test still sees the character before it.
  size_t next = 0;  // the character after the last match
};

TextMatches::TextMatches(const char* text, uint16_t length, const char* pattern, uint16_t patternLength,
                         int wildcards, int caseSensitive, int accentSensitive, int wholeWords, const void* charset) {
  // Without a state Next answers false at once; an empty search text therefore means no matches,
  // not an error.
  if (!text || !pattern || length == 0 || patternLength == 0) return;
  state_ = std::make_unique<State>(State{
      makeSearch(text, length, pattern, patternLength, wildcards, caseSensitive, accentSensitive, charset),
      wholeWords != 0});
}

// Defined here because the unique_ptr needs the complete State to delete it.
TextMatches::~TextMatches() = default;

bool TextMatches::Next(uint32_t* offset, uint16_t* length) {
  if (!state_) return false;
  size_t first = 0, last = 0;
  // A lone '*' first takes the whole text and then matches emptily at its end. Treating an empty
  // match as the end keeps a caller's loop from running forever.
  if (!findFrom(state_->search, state_->next, state_->wholeWords, &first, &last) || last == first) {
    state_.reset();
    return false;
  }
  // Continuing at the end of the match rules out overlaps: "aa" in "aaaa" is found at 0 and 2, not
  // at 1.
  state_->next = last;
  *offset = state_->search.t[first];
  *length = static_cast<uint16_t>(state_->search.t[last] - state_->search.t[first]);
  return true;
}

// Tests a text against a pattern in one of the match modes and returns 1 or 0. A mode outside the
// range from MATCH_WHOLE to MATCH_CONTAINS sets no condition and is met by any text.
int MatchTextByMode(const char* text, uint16_t length, const char* pattern, uint16_t patternLength, int wildcards,
                    int caseSensitive, int accentSensitive, int wholeWords, int regularExpression, uint16_t mode,
                    const void* charset) {
  if (mode == MATCH_ANY) return 1;
  if (mode < MATCH_WHOLE || mode > MATCH_CONTAINS) return 1;
  // An empty pattern is settled here because FindWildcardText answers -1 for it: any text starts
  // with or contains it, but for the other modes the text must be empty too.
  if (patternLength == 0) return (mode == MATCH_STARTS || mode == MATCH_CONTAINS || length == 0) ? 1 : 0;
  uint16_t matched = 0;
  int32_t at = FindWildcardText(text, length, pattern, patternLength, wildcards, caseSensitive, accentSensitive,
                                wholeWords, regularExpression, &matched, charset);
  if (at < 0) return 0;
  switch (mode) {
    case MATCH_WHOLE: return at == 0 && matched == length ? 1 : 0;
    case MATCH_STARTS: return at == 0 ? 1 : 0;
    case MATCH_ENDS:
      // The first match need not be the one at the end: look on at later starts.
      while (at >= 0 && static_cast<uint32_t>(at) + matched != length) {
        // For "ab" in "abcab" the first match ends at 2, not 5. The search restarts at byte 1,
        // finds the pattern 2 bytes on, and the offset becomes 3; 3 + 2 is the length, so the
        // answer is 1.
        const uint32_t from = static_cast<uint32_t>(at) + 1;
        if (from >= length) return 0;
        const int32_t next = FindWildcardText(text + from, static_cast<uint16_t>(length - from), pattern,
                                              patternLength, wildcards, caseSensitive, accentSensitive, wholeWords,
                                              regularExpression, &matched, charset);
        at = next < 0 ? -1 : static_cast<int32_t>(from) + next;
      }
      return at >= 0 ? 1 : 0;
    default: return 1;
  }
}

// Takes the wildcard switch from the context and the other search options from the chunk, so
// context, chunk and session must be set. Text past 65535 bytes is not searched; callers that copy
// what follows the last match carry it over as it is.
TextMatches RunTextMatches(const alterctx_info* c, const char* text, uint32_t length, const char* pattern,
                           uint16_t patternLength) {
  const QuelmRTChunk* chunk = c->chunk;
  const LSXLsiSession* s = c->session;
  const void* charset = s->WorkState ? s->WorkState->CharsetInfo : nullptr;
  return TextMatches(text, static_cast<uint16_t>(std::min<uint32_t>(length, 0xFFFF)), pattern, patternLength,
                     c->textWildcards, chunk->CaseSensitive, chunk->AccentSensitive, chunk->SearchWordBoundaries,
                     charset);
}

// Builds the text with its matches replaced in ValueSlot2 and leaves the last match in ValueSlot1.
// That slot is written during the search, so text, search text and replacement must not lie in it.
// Both counts stay 0 on failure.
STATUS ReplaceAllText(const char* text, uint32_t length, alterctx_info* c, uint32_t* newLength, uint32_t* matches) {
  if (newLength) *newLength = 0;
  if (matches) *matches = 0;
  if (!c || !c->session || !c->chunk || (!text && length)) return STS_BAD_ARGUMENT;
  LSXLsiSession* s = c->session;
  const char* search = c->text2 ? c->text2 : "";
  // A nonzero number 1 limits the search text; zero means up to its terminator.
  const uint16_t searchLength =
      c->number1 ? static_cast<uint16_t>(strnlen(search, c->number1)) : static_cast<uint16_t>(strnlen(search, 0xFFFF));
  const char* replacement = c->text1 ? c->text1 : "";
  const size_t replacementWhole = strnlen(replacement, 0xFFFF);
  // A nonzero sub-code caps the replacement in bytes, and zero takes it whole.
  const size_t replacementLength = c->subCode ? std::min<size_t>(c->subCode, replacementWhole) : replacementWhole;

  std::string out;
  uint32_t at = 0;
  uint32_t count = 0;
  TextMatches found = RunTextMatches(c, text, length, search, searchLength);
  uint32_t offset = 0;
  uint16_t matched = 0;
  while (found.Next(&offset, &matched)) {
    ++count;
    // The stretch between the previous match and this one goes over unchanged: "a-b-c" with "-"
    // replaced by "++" grows as "a", "++", "b", "++" and, after the loop, "c".
    out.append(text + at, offset - at);
    // Only this reported copy of the match is cut to the slot; the position still advances by the
    // full match.
    const size_t keep = std::min<size_t>(matched, kValueSlotSize - 1);
    std::memcpy(s->ValueSlot1, text + offset, keep);
    s->ValueSlot1[keep] = '\0';
    // The twin action takes as many bytes as the match, never past its text.
    const size_t used = c->action == ACT_IMPORT_TEXT ? std::min<size_t>(matched, replacementWhole) : replacementLength;
    out.append(replacement, used);
    at = offset + matched;
  }
  if (at < length) out.append(text + at, length - at);
  // The extra byte is the terminator. ValueSlot2 is untouched up to here, so a refusal leaves its
  // former content.
  if (out.size() + 1 > kValueSlotSize) return STS_OUT_OF_MEMORY;  // refused, never cut
  std::memcpy(s->ValueSlot2, out.data(), out.size());
  s->ValueSlot2[out.size()] = '\0';
  if (newLength) *newLength = static_cast<uint32_t>(out.size());
  if (matches) *matches = count;
  return NOERROR;
}

namespace {

// The conditions a lookup puts on a record: its place in the list and the text it carries.
struct namedwalk_info {
  QuelmRTChunk* chunk;
  int32_t within;
  uint32_t first;
  uint32_t last;
  const char* pattern;
  uint16_t patternLength;
  uint16_t mode;

  // With records 3 to 7 given, a nonzero within accepts 3 to 7, while zero accepts 8 and later,
  // which continues a search behind the range.
  bool inRange(uint32_t number) const { return within ? number >= first && number <= last : number > last; }
  bool matches(const char* text, uint16_t length) const {
    const void* charset = chunk->session && chunk->session->WorkState ? chunk->session->WorkState->CharsetInfo
                                                                        : nullptr;
    return MatchTextByMode(text, length, pattern, patternLength, chunk->TextWildcards, chunk->CaseSensitive,
                           chunk->AccentSensitive, chunk->SearchWordBoundaries, chunk->RegularExpression, mode,
                           charset) != 0;
  }
};

reclist_info* itemRecords(QuelmRTChunk* chunk) {
  if (!chunk || !chunk->item || !chunk->item->state) return nullptr;
  return chunk->item->state->inputList;
}

// The identifier of an HTML attribute record: its length at 4, its text at 26.
bool attributeId(const recnode_info* n, const char** text, uint16_t* length) {
  if (n->length < 26) return false;
  const uint16_t idLength = rd16(n->data + 4);
  // The sum is formed in 32 bits, so a large stated length cannot wrap around and pass. The
  // identifier is not terminated; its length must go with it.
  if (26u + idLength > n->length) return false;
  *text = reinterpret_cast<const char*>(n->data + 26);
  *length = idLength;
  return true;
}

}  // namespace

// Returns the number of the first table, button or layer whose name fits, counted among targets of
// its type from the start of the item and not of the range. The range applies to the record that
// holds the name, not to the BEGIN that opens the block.
uint16_t FindNamedTarget(QuelmRTChunk* chunk, int32_t within, uint32_t firstRecord, uint32_t lastRecord,
                         const char* pattern, uint16_t patternLength, uint16_t mode, uint16_t targetType) {
  // Records are numbered from 1, so a zero bound means there is no range to search.
  if (firstRecord == 0 || lastRecord == 0) return 0;
  uint16_t block = 0;
  switch (targetType) {
    case TARGET_TABLE: block = SIG_CD_PRETABLEBEGIN; break;
    case TARGET_BUTTON: block = SIG_CD_BUTTON; break;
    case TARGET_LAYER: block = SIG_CD_LAYER; break;
    default: return 0;  // sections, files, links, fields and the rest carry no name here
  }
  reclist_info* list = itemRecords(chunk);
  if (!list) return 0;
  const namedwalk_info walk{chunk, within, firstRecord, lastRecord, pattern ? pattern : "", patternLength, mode};

  uint16_t count = 0;
  uint32_t number = 0;
  int32_t depth = 0;        // open BEGIN records
  int32_t blockDepth = -1;  // depth at which the counted block opened; -1 outside one
  bool candidateSeen = false;
  bool pretablePending = false;  // the table begin that follows belongs to a table counted already
  for (recnode_info* n = list->head; n; n = n->next) {
    ++number;
    const uint16_t s = n->signature;
    const bool isBegin = s == SIG_CD_BEGIN;
    const uint16_t type = (isBegin || s == SIG_CD_END) ? BlockTypeOf(n->data, n->length) : 0;
    if (isBegin) {
      ++depth;
      // A block of the same type nested in an open one is not counted, and its records belong to
      // the outer block.
      if (type == block && blockDepth < 0) {
        ++count;
        blockDepth = depth;
        candidateSeen = false;
        if (block == SIG_CD_PRETABLEBEGIN) pretablePending = true;
      }
      continue;
    }
    if (s == SIG_CD_END) {
      // Compared before the depth drops: a block opened at depth 1 survives the END of an inner
      // bracket at depth 2 and closes at the END met at depth 1.
      if (blockDepth == depth) blockDepth = -1;
      if (depth > 0) --depth;
      continue;
    }
    if (targetType == TARGET_TABLE) {
      // Every table counts once, as the chunk's table targets do.
      if (s == SIG_CD_PRETABLEBEGIN && blockDepth < 0) {
        ++count;
        pretablePending = true;
      } else if (IsTableBeginRecord(s)) {
        // A pre-table record or bracket has already counted the table begin that follows it. A
        // table begin without one, such as a nested table, counts here.
        if (!pretablePending) ++count;
        pretablePending = false;
      }
    }
    if (blockDepth < 0 || candidateSeen) continue;
    const char* text = nullptr;
    uint16_t length = 0;
    if (block == SIG_CD_BUTTON) {
      // The button text follows 16 fixed bytes; a shorter record has none and leaves the block
      // open for a later candidate.
      if (s != SIG_CD_BUTTON || n->length < 16) continue;
      text = reinterpret_cast<const char*>(n->data + 16);
      length = static_cast<uint16_t>(n->length - 16);
      while (length > 0 && text[length - 1] == '\0') --length;  // the pad byte is no part of the text
    } else {
      if (s != SIG_CD_HTML_ATTRIBUTES || !attributeId(n, &text, &length)) continue;
    }
    // Set before the tests, so the first name found settles the block even when it lies outside
    // the range or does not match.
    candidateSeen = true;
    if (walk.inRange(number) && walk.matches(text, length)) return count;
  }
  return 0;
}

// Returns the number of the first text run that meets the range, the font condition and, in a mode
// that compares text, the pattern. A text bracket counts as one run, and so does each text record
// outside one: BEGIN, TEXT, COLOR, END, TEXT makes runs 1 and 2.
uint16_t FindTextTarget(QuelmRTChunk* chunk, int32_t within, uint32_t firstRecord, uint32_t lastRecord,
                        const char* pattern, uint16_t patternLength, uint16_t mode, const fontchange_info& change,
                        const fontmask_info& mask) {
  if (firstRecord == 0 || lastRecord == 0) return 0;
  reclist_info* list = itemRecords(chunk);
  if (!list) return 0;
  const namedwalk_info walk{chunk, within, firstRecord, lastRecord, pattern ? pattern : "", patternLength, mode};
  uint16_t count = 0;
  uint32_t number = 0;
  bool bracket = false;
  bool hasColor = false;
  ColorValue color{};
  for (recnode_info* n = list->head; n; n = n->next) {
    ++number;
    const uint16_t s = n->signature;
    if (s == SIG_CD_BEGIN && BlockTypeOf(n->data, n->length) == SIG_CD_TEXT) {
      ++count;
      bracket = true;
      // Cleared for each bracket, so a run without its own colour record is not tested with the
      // colour of an earlier one.
      hasColor = false;
      // The bracket's colour record follows its text: read it ahead, once per bracket.
      for (recnode_info* m = n->next; m && m->signature != SIG_CD_END; m = m->next)
        if (m->signature == SIG_CD_COLOR && m->length >= 2 + sizeof color) {
          std::memcpy(&color, m->data + 2, sizeof color);
          hasColor = true;
        }
      continue;
    }
    if (s == SIG_CD_END && BlockTypeOf(n->data, n->length) == SIG_CD_TEXT) {
      bracket = false;
      continue;
    }
    if (s != SIG_CD_TEXT || n->length < 8) continue;
    // Counted before the range test, so runs ahead of the range still move the number on.
    if (!bracket) ++count;
    if (!walk.inRange(number)) continue;
    // Bytes 4 to 7 of the record's head hold the font; the text starts at byte 8.
    const fontid_info font{n->data[4], n->data[5], n->data[6], n->data[7]};
    if (!TextRunMatchesFontSpec(font, bracket && hasColor ? &color : nullptr, change, mask)) continue;
    // In other modes the font alone decides and the run's text is not looked at.
    if (mode >= MATCH_WHOLE && mode <= MATCH_CONTAINS &&
        !walk.matches(reinterpret_cast<const char*>(n->data + 8), static_cast<uint16_t>(n->length - 8)))
      continue;
    return count;
  }
  return 0;
}
