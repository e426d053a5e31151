// The text search of the chunk engine: wildcard and whole-word search over
// host-set text, the match modes built on it, replacement of every match,
// and the record-list walks that find a named target or a text run.
#pragma once
#include <cstdint>
#include <memory>

#include "core/font_specs.h"
#include "host/host_types.h"

class QuelmRTChunk;
struct alterctx_info;

// The byte offset of the first match of pattern in text, or -1; the match's
// byte length goes to matchLength (may be null). With wildcards the first
// '*' matches any run of characters (the shortest) and '?' any one
// character. Characters compare by the host's collation (case and accent
// folded unless asked for). With wholeWords a match may neither begin right
// after nor end right before a word character. regularExpression is not
// used. charset: the work state's descriptor (null: the host set).
int32_t FindWildcardText(const char* text, uint16_t length, const char* pattern, uint16_t patternLength,
                         int wildcards, int caseSensitive, int accentSensitive, int wholeWords,
                         int regularExpression, uint16_t* matchLength, const void* charset);

// Every match of a pattern in one text, left to right, each after the one
// before (the same rules as FindWildcardText); the text is measured once.
class TextMatches {
 public:
  TextMatches(const char* text, uint16_t length, const char* pattern, uint16_t patternLength, int wildcards,
              int caseSensitive, int accentSensitive, int wholeWords, const void* charset);
  ~TextMatches();
  TextMatches(const TextMatches&) = delete;
  TextMatches& operator=(const TextMatches&) = delete;
  // The next match's byte offset and length; false when none is left.
  bool Next(uint32_t* offset, uint16_t* length);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

struct alterctx_info;
// The matches of the run's search pattern in one text (its first 65,535
// bytes): by the run's chunk's case, accent and word rules, the run's
// wildcards and the session's character set.
TextMatches RunTextMatches(const alterctx_info* c, const char* text, uint32_t length, const char* pattern,
                           uint16_t patternLength);

// Match modes of MatchTextByMode.
constexpr uint16_t MATCH_ANY = 0;
constexpr uint16_t MATCH_WHOLE = 1;
constexpr uint16_t MATCH_STARTS = 2;
constexpr uint16_t MATCH_ENDS = 3;
constexpr uint16_t MATCH_CONTAINS = 4;

// 1 when the text matches the pattern by the mode (0 any, 1 whole text,
// 2 starts, 3 ends, 4 contains; other modes match).
int MatchTextByMode(const char* text, uint16_t length, const char* pattern, uint16_t patternLength, int wildcards,
                    int caseSensitive, int accentSensitive, int wholeWords, int regularExpression, uint16_t mode,
                    const void* charset);

// Replaces every match of the run's search text (text2, number1 bytes; its
// whole length when 0) by the replacement (text1, sub-code bytes; its whole
// length when 0; for action 2399 as many bytes as each match, never more
// than text1 holds) with the chunk's search switches. The result goes
// NUL-terminated into the session's ValueSlot2 and its length to newLength;
// the last match stays in ValueSlot1; matches (may be null) counts them.
// A result that does not fit ValueSlot2 is refused with 263 and the slots
// keep nothing of it.
STATUS ReplaceAllText(const char* text, uint32_t length, alterctx_info* context, uint32_t* newLength,
                      uint32_t* matches = nullptr);

// The ordinal of the first table (1), button (3) or layer (29) of the
// chunk's item whose identifier (button: text) matches the pattern by the
// mode; candidates lie within the record range (within set) or after it.
// 0 when none, for a range of 0, and for every other type.
uint16_t FindNamedTarget(QuelmRTChunk* chunk, int32_t within, uint32_t firstRecord, uint32_t lastRecord,
                         const char* pattern, uint16_t patternLength, uint16_t mode, uint16_t targetType);

// The ordinal of the first text run in the range (as FindNamedTarget) whose
// font matches the font spec and, with a mode of 1 to 4, whose text matches the
// pattern; 0 when none.
uint16_t FindTextTarget(QuelmRTChunk* chunk, int32_t within, uint32_t firstRecord, uint32_t lastRecord,
                        const char* pattern, uint16_t patternLength, uint16_t mode, const fontchange_info& change,
                        const fontmask_info& mask);
