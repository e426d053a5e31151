// The query methods of a chunk and the text-replacing ones: each prepares
// its arguments, clears the session buffers it answers in (so an answer
// never mixes with an earlier one) and sends its action through the gateway.
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/font_specs.h"
#include "core/option_strings.h"
#include "core/session.h"
#include "core/status.h"
#include "core/alter_contract.h"
#include "core/chunk_levels.h"
#include "core/engine_names.h"
#include "core/rt_chunk.h"
#include "engine/search_cases.h"
#include "engine/text_search.h"
#include "host/host_charset.h"

namespace {

// Each query here turns words such as a side, an attribute or a match kind into small numbers,
// clears the session buffers, sends an action through AlterRichText and hands back what the action
// left in the session. The methods that return a pointer mostly return the session's own text
// buffer, so the caller must copy the text before the next call. The two find methods work in two
// steps: a record range query fills the query counters, and the search functions then look through
// that range. The replacing and highlighting methods return lastStatus instead of an answer.
constexpr uint16_t STS_BAD_CALL = 20017;
constexpr uint16_t kGetTextAction = 9;
constexpr uint16_t kTextCode = 2332;
constexpr uint16_t kChangeTableAction = 2413;
constexpr uint16_t kCellBorderAction = 2407;
constexpr uint16_t kHtmlValueAction = 2421;
constexpr uint16_t kTablePropertiesAction = 2414;
constexpr uint16_t kTargetPropertiesAction = 2436;
constexpr uint16_t kTableType = 1;

// Terminator and length are reset together, because some readers go by the one and some by the
// other.
void clearText(LSXLsiSession* s) {
  s->TextBuffer[0] = '\0';
  s->TextLength = 0;
}

bool ready(const QuelmRTChunk* c) { return c->session && c->session->WorkState; }

// The scope words of a quick replace; "TEXT" counts unless every place it
// stands is the tail of "NONTEXT" up to its first occurrence.
uint16_t scopeFlags(const char* scope) {
  // No scope at all means text only. The words are matched in upper case as written, so "formula"
  // sets no flag.
  if (!scope || !*scope) return REPLACE_SCOPE_TEXT;
  uint16_t flags = std::strstr(scope, "EVERYTHING") ? 31 : 0;
  if (std::strstr(scope, "NONTEXT")) flags |= REPLACE_SCOPE_NONTEXT;
  if (std::strstr(scope, "FORMULA")) flags |= REPLACE_SCOPE_FORMULA;
  if (std::strstr(scope, "HIDEWHEN")) flags |= REPLACE_SCOPE_HIDEWHEN;
  if (std::strstr(scope, "URL")) flags |= REPLACE_SCOPE_URL;
  // Only the first "TEXT" is looked at, so order counts: "TEXT NONTEXT" sets both flags, while
  // "NONTEXT TEXT" finds the tail of "NONTEXT" first and sets only that one.
  if (const char* text = std::strstr(scope, "TEXT"))
    if (text == scope || text[-1] != 'N') flags |= REPLACE_SCOPE_TEXT;
  return flags;
}

// Compares beginnings without regard to case, so "Entire" gives 1 and "substring" gives 4. A null
// or unknown word gives 0.
uint16_t matchKind(const char* text) {
  if (!text) return 0;
  auto starts = [text](const char* word) { return strncasecmp(text, word, std::strlen(word)) == 0; };
  if (starts("EXACT") || starts("ENTIR")) return 1;
  if (starts("STARTS")) return 2;
  if (starts("ENDS")) return 3;
  if (starts("SUBSTR")) return 4;
  if (starts("EVENT")) return 5;
  return 0;
}

}  // namespace

// The replacement travels as the first text with its length as the sub-code, and the search text
// as the second with its length as the first number. Swapping either pair would exchange what is
// sought and what is written. A null text is refused through the return value alone, leaving
// lastStatus as it was.
uint16_t QuelmRTChunk::ReplaceTextQuick(const char* search, uint16_t searchLength, const char* replacement,
                                        uint16_t replacementLength, const char* scope) {
  if (!search || !replacement) return STS_BAD_CALL;
  lastStatus = NOERROR;
  AlterRichText(ACT_REPLACE_TEXT_QUICK, replacementLength, searchLength, scopeFlags(scope), 0, replacement, search,
                nullptr, nullptr);
  return lastStatus;
}

uint16_t QuelmRTChunk::ChangeTable(const char* options, uint16_t length) {
  if (!options || length == 0) return 0;
  // The caller's text is read to its given length, never changed.
  const std::string copy(options, strnlen(options, length));
  lastStatus = NOERROR;
  AlterRichText(kChangeTableAction, 0, 0, 0, 0, copy.c_str(), nullptr, nullptr, nullptr);
  return lastStatus;
}

// Converts a count of characters to bytes for the action; a count of 0 means the whole text.
uint16_t QuelmRTChunk::HighlightText(const char* text, uint16_t characters) {
  if (!text) return STS_BAD_CALL;
  const size_t whole = strnlen(text, 0xFFFE);
  uint16_t bytes = 0;
  if (ready(this)) {
    const auto* charset = static_cast<const HostCharset*>(session->WorkState->CharsetInfo);
    bytes = characters ? HostTextByteCount(charset, text, static_cast<uint16_t>(whole), characters)
                       : static_cast<uint16_t>(whole);
  }
  // Covers a missing work state, where no character set is at hand, as well as a conversion that
  // yields 0: the whole text is then used.
  if (bytes == 0) bytes = static_cast<uint16_t>(whole);
  lastStatus = NOERROR;
  AlterRichText(ACT_HIGHLIGHT_TEXT, 0, bytes, 0, 0, nullptr, text, nullptr, nullptr);
  return lastStatus;
}

// Returns the number of bytes copied, without the terminator. The text is cut to fit: 10 bytes
// into a buffer of 8 gives 7 bytes, a terminator and the result 7. Without a buffer the query
// still runs and leaves its text in the session, but the result is 0.
uint32_t QuelmRTChunk::GetText(const char* subDefinition, char* buffer, uint32_t size, int32_t allRuns,
                               const char* separator) {
  if (!ready(this)) return 0;
  session->ValueSlot1[0] = '\0';
  clearText(session);
  AlterRichText(kGetTextAction, kTextCode, static_cast<uint16_t>(allRuns ? 1 : 0), 0, 0, separator, nullptr,
                subDefinition, nullptr);
  if (!buffer || size == 0) return 0;
  const uint32_t n = std::min<uint32_t>(session->TextLength, size - 1);
  std::memcpy(buffer, session->TextBuffer, n);
  buffer[n] = '\0';
  return n;
}

const char* QuelmRTChunk::GetCellBorder(const char* side) {
  if (!ready(this)) return "";
  errorCode = 0;
  clearText(session);
  uint16_t which = 0;
  // Only the first letter counts, in either case. The cast is needed because toupper is undefined
  // for negative char values. Other input is sent as 0.
  switch (side ? std::toupper(static_cast<unsigned char>(side[0])) : 0) {
    case 'L': which = 1; break;
    case 'R': which = 2; break;
    case 'T': which = 3; break;
    case 'B': which = 4; break;
    default: break;
  }
  AlterRichText(kCellBorderAction, which, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  return session->TextBuffer;
}

// An unknown or null attribute returns the emptied buffer without running the action.
const char* QuelmRTChunk::GetHTMLValue(const char* attribute, const char* scope) {
  if (!ready(this)) return "";
  errorCode = 0;
  clearText(session);
  if (!attribute) return session->TextBuffer;
  static const char* const kAttributes[] = {"NAME", "ID", "CLASS", "STYLE", "TITLE", "OTHER"};
  uint16_t which = 0;
  for (uint16_t i = 0; i < 6; ++i)
    if (strcasecmp(attribute, kAttributes[i]) == 0) which = static_cast<uint16_t>(i + 1);
  if (which == 0) return session->TextBuffer;
  uint16_t where = 0;
  if (scope && strcasecmp(scope, "Table") == 0) where = 1;
  if (scope && strcasecmp(scope, "Cell") == 0) where = 2;
  AlterRichText(kHtmlValueAction, which, where, 0, 0, attribute, nullptr, nullptr, nullptr);
  return session->TextBuffer;
}

const char* QuelmRTChunk::GetTableProperties(const char* property) {
  if (!ready(this)) return "";
  const uint16_t index = FindTargetPropertyIndex(kTableType, property);
  session->ValueSlot1[0] = '\0';
  clearText(session);
  AlterRichText(kTablePropertiesAction, index, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  return session->TextBuffer;
}

// A null property gives an empty text, an empty one gives all that the action wrote, and a named
// one gives just its value.
const char* QuelmRTChunk::GetTargetProperties(const char* typeName, const char* property) {
  if (!ready(this) || !property) return "";
  const uint16_t type = FindChunkTypeByName(typeName);
  const uint16_t index = FindTargetPropertyIndex(type, property);
  session->ValueSlot1[0] = '\0';
  clearText(session);
  AlterRichText(kTargetPropertiesAction, index, type, 0, 0, nullptr, nullptr, nullptr, nullptr);
  if (*property) {
    char name[kValueSlotSize];
    std::snprintf(name, sizeof name, "%s=", property);
    // A copy is needed because the value is written back into the same buffer the list came from.
    const std::string all(session->TextBuffer, session->TextLength);
    std::string value(all.size() + 1, '\0');  // room for the whole text: a value is never cut
    if (!GetPropertyValue(all.c_str(), name, value.data(), value.size())) value[0] = '\0';
    const size_t n = strnlen(value.c_str(), value.size());
    std::memcpy(session->TextBuffer, value.c_str(), n + 1);
    session->TextLength = static_cast<uint16_t>(n);
  }
  return session->TextBuffer;
}

uint16_t QuelmRTChunk::FindNamedChunk(int32_t within, const char* typeName, const char* name, uint16_t length,
                                      const char* kind, const char* output) {
  (void)output;  // the named-target search takes no output text here
  if (!ready(this)) return 0;
  // A chunk that is already narrowed is refused with a status in lastStatus, since the return
  // value 0 also means nothing found.
  if (!IsPlainChunk(state ? state->levels : nullptr)) {
    lastStatus = STS_BAD_CALL;
    return 0;
  }
  const uint16_t type = FindChunkTypeByName(typeName);
  const uint16_t mode = matchKind(kind);
  // Zero in the first record number is the sign of an empty range tested below, so an old number
  // must not survive.
  session->WorkState->QueryCounters.FirstRecordNumber = 0;
  session->WorkState->QueryCounters.LastRecordNumber = 0;
  AlterRichText(ACT_RECORD_RANGE, RANGE_FIND_NAMED, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  if (session->WorkState->QueryCounters.FirstRecordNumber == 0) return 0;
  return FindNamedTarget(this, within, session->WorkState->QueryCounters.FirstRecordNumber, session->WorkState->QueryCounters.LastRecordNumber, name, length, mode,
                         type);
}

uint16_t QuelmRTChunk::FindTextChunk(int32_t within, const char* text, uint16_t length, const char* kind,
                                     const char* fontSpec) {
  if (!ready(this)) return 0;
  if (!IsPlainChunk(state ? state->levels : nullptr)) {
    lastStatus = STS_BAD_CALL;
    return 0;
  }
  const uint16_t mode = matchKind(kind);
  fontchange_info change[2] = {};
  fontmask_info mask[2] = {};
  // The font specification is parsed before the range query, so one that does not parse returns 0
  // with no action sent.
  if (ParseFontSpec("", fontSpec ? fontSpec : "", item, change, mask) != NOERROR) return 0;
  session->WorkState->QueryCounters.FirstRecordNumber = 0;
  session->WorkState->QueryCounters.LastRecordNumber = 0;
  AlterRichText(ACT_RECORD_RANGE, RANGE_FIND_NAMED, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  // The specification went in as the second of two, so the second entries of the change and mask
  // arrays are handed on.
  return FindTextTarget(this, within, session->WorkState->QueryCounters.FirstRecordNumber, session->WorkState->QueryCounters.LastRecordNumber, text, length, mode,
                        change[1], mask[1]);
}

int QuelmRTChunk::RaiseReplaceHTMLScripting(const char*, const char*, const char*, const char*, const char*) {
  return 0;  // no host takes script replacement
}
