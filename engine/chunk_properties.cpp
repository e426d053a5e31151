// Reading and setting a chunk's properties by name through the property
// table; and SetText.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/colors.h"
#include "core/messages.h"
#include "core/option_strings.h"
#include "core/property_text.h"
#include "core/session.h"
#include "core/status.h"
#include "core/alter_contract.h"
#include "core/chunk_properties.h"
#include "core/rt_chunk.h"
#include "host/host_charset.h"
#include "host/host_formula.h"
#include "host/host_mem.h"
#include "host/host_log.h"

namespace {

// Named properties are read and set through rows of a property table: a name finds its row, the
// row's action and code go through AlterRichText, and the answer is picked up from the session
// slot the row names. GetPropertyInternal clears that slot, runs the action, then reads the slot
// as text or number. The setters meet in applyText or SetPropertyNumber, where formulas, colours
// and link parts are first staged in the session or work state for the action to find. Rows marked
// as answered by the chunk are handled here instead. The slots are shared by all these calls, so
// an answer must be copied before the next one.
constexpr uint16_t kPassthruSet = 48;
constexpr uint16_t kPassthruCleanup = 49;
constexpr uint16_t kHideFormulaSet = 25;
constexpr uint16_t kCellColorGet = 38;
constexpr uint16_t kCellColorSet = 2394;
constexpr uint16_t kLinkRewrite = 2362;

// This leans on the numeric order of the slot constants: everything up to SLOT_TEXT_BUFFER_2 is
// fetched as text and parsed if a number is wanted. A new slot placed below that value would be
// read as text too.
bool isTextSlot(uint16_t slot) { return slot <= SLOT_TEXT_BUFFER_2; }

// A 16-bit value from a caller's number: truncated toward zero, then cut to
// 16 bits as a signed value would be (-1 gives 0xFFFF).
uint16_t toWord(double value) {
  // NaN would pass through the clamp unchanged, and converting it to an integer is undefined, so
  // it becomes 0, as do the infinities.
  if (!std::isfinite(value)) return 0;
  // The clamp keeps the cast to 32 bits defined. For example, 70000.9 is truncated to 70000 and
  // its low 16 bits give 4464.
  value = std::trunc(std::clamp(value, -2147483648.0, 2147483647.0));
  return static_cast<uint16_t>(static_cast<int32_t>(value));
}

// Returns the address of the flag inside the chunk, so reading and setting share one list of
// names. Null means the name is not a flag and the caller must try its other cases; the pointer is
// good only while the chunk lives.
uint16_t* chunkFlag(QuelmRTChunk* chunk, const char* name) {
  if (EqualsNoCase(name, "AccentSensitive")) return &chunk->AccentSensitive;
  if (EqualsNoCase(name, "CaseSensitive")) return &chunk->CaseSensitive;
  if (EqualsNoCase(name, "RegularExpression")) return &chunk->RegularExpression;
  if (EqualsNoCase(name, "SearchWordBoundaries")) return &chunk->SearchWordBoundaries;
  if (EqualsNoCase(name, "SetImpliedProperties")) return &chunk->SetImpliedProperties;
  if (EqualsNoCase(name, "TextWildcards")) return &chunk->TextWildcards;
  return nullptr;
}

// Runs before the action, so that one which writes no answer reads as empty or 0 and not as the
// previous answer. The work state must exist, which callers check first.
void clearSlot(LSXLsiSession* s, uint16_t slot) {
  querycounters_info& q = s->WorkState->QueryCounters;
  switch (slot) {
    case SLOT_TEXT_BUFFER:
    case SLOT_TEXT_BUFFER_2:
      s->TextBuffer[0] = '\0';
      s->TextLength = 0;
      break;
    case SLOT_VALUE1:
    case SLOT_TRUE_IN_VALUE1:
      s->ValueSlot1[0] = '\0';
      break;
    case SLOT_VALUE2:
      s->ValueSlot2[0] = '\0';
      break;
    case SLOT_VALUE3:
    case SLOT_TRUE_IN_VALUE3:
    case SLOT_NUMBER_IN_VALUE3:
      s->ValueSlot3[0] = '\0';
      break;
    case SLOT_QUERY_ANSWER: q.QueryAnswer = 0; break;
    // Both ends are reset whichever one is asked for, so a range never pairs a new record number
    // with an old one.
    case SLOT_FIRST_RECORD:
    case SLOT_LAST_RECORD:
      q.FirstRecordNumber = 0;
      q.LastRecordNumber = 0;
      break;
    case SLOT_RECORD_TYPE: q.RecordTypeAnswer = 0; break;
    case SLOT_PARAGRAPH_ID: s->WorkState->ParagraphId = 0; break;
    default: break;
  }
}

// The text a slot holds, with its byte length.
std::string slotText(LSXLsiSession* s, uint16_t slot) {
  // The fixed-size slots are read with a bound, so a slot without a terminator still ends at its
  // size. Numeric slots are printed into a local array, which is copied into the returned string.
  const querycounters_info& q = s->WorkState->QueryCounters;
  char number[32];
  switch (slot) {
    case SLOT_TEXT_BUFFER:
    case SLOT_TEXT_BUFFER_2: {
      // The text ends at the stated length, the buffer size or the first zero byte, whichever
      // comes first.
      const size_t n = std::min<size_t>(s->TextLength, kTextBufferSize);
      return std::string(s->TextBuffer, strnlen(s->TextBuffer, n));
    }
    case SLOT_VALUE1:
    case SLOT_TRUE_IN_VALUE1: return std::string(s->ValueSlot1, strnlen(s->ValueSlot1, kValueSlotSize));
    case SLOT_VALUE2: return std::string(s->ValueSlot2, strnlen(s->ValueSlot2, kValueSlotSize));
    case SLOT_VALUE3:
    case SLOT_TRUE_IN_VALUE3:
    case SLOT_NUMBER_IN_VALUE3: return std::string(s->ValueSlot3, strnlen(s->ValueSlot3, kValueSlotSize));
    case SLOT_QUERY_ANSWER: std::snprintf(number, sizeof number, "%u", q.QueryAnswer); return number;
    case SLOT_FIRST_RECORD: std::snprintf(number, sizeof number, "%ld", static_cast<long>(q.FirstRecordNumber)); return number;
    case SLOT_LAST_RECORD: std::snprintf(number, sizeof number, "%ld", static_cast<long>(q.LastRecordNumber)); return number;
    case SLOT_RECORD_TYPE: std::snprintf(number, sizeof number, "%ld", static_cast<long>(q.RecordTypeAnswer)); return number;
    case SLOT_PARAGRAPH_ID:
      std::snprintf(number, sizeof number, "%ld", static_cast<long>(s->WorkState->ParagraphId));
      return number;
    default: return "0";
  }
}

// The two TRUE slots become 1 or 0 by comparing their text. Slots with no case of their own go
// through slotText and strtod, which takes a leading number: "12 pt" gives 12, and text without
// one gives 0.
double slotNumber(LSXLsiSession* s, uint16_t slot) {
  const querycounters_info& q = s->WorkState->QueryCounters;
  switch (slot) {
    case SLOT_TRUE_IN_VALUE1: return EqualsNoCase(s->ValueSlot1, "TRUE") ? 1 : 0;
    case SLOT_TRUE_IN_VALUE3: return EqualsNoCase(s->ValueSlot3, "TRUE") ? 1 : 0;
    case SLOT_NOTHING:
    case SLOT_NOTHING_2: return 0;
    case SLOT_QUERY_ANSWER: return q.QueryAnswer;
    case SLOT_FIRST_RECORD: return q.FirstRecordNumber;
    case SLOT_LAST_RECORD: return q.LastRecordNumber;
    case SLOT_RECORD_TYPE: return q.RecordTypeAnswer;
    case SLOT_PARAGRAPH_ID: return s->WorkState->ParagraphId;
    default: return std::strtod(slotText(s, slot).c_str(), nullptr);
  }
}

// Leaves the message in the session's text buffer, replacing any answer there, and echoes it. The
// format must hold exactly one %s. The length is measured after snprintf, so it is right even when
// a long name was cut. lastStatus is not changed; the caller returns 0.
void refuse(LSXLsiSession* s, const char* format, const char* name) {
  std::snprintf(s->TextBuffer, kTextBufferSize, format, name);
  s->TextLength = static_cast<uint16_t>(std::strlen(s->TextBuffer));
  EchoMessage(s->TextBuffer);
}

// The host compiles a formula into text of its own; without a formula
// compiler in the host layer the compiled form is the text itself.
void formulaToText(LSXLsiSession* s) {
  // A length equal to the full buffer size would put the terminator one byte past the end, so it
  // is held to the last byte.
  s->TextBuffer[std::min<size_t>(s->TextLength, kTextBufferSize - 1)] = '\0';
}

// The cell colour that the walk left as a palette index and an RGB value,
// as a colour text the setter reads back.
void cellColorText(LSXLsiSession* s) {
  const auto& parsed = s->WorkState->ParsedColor;
  char text[kColorTextSize] = {};
  // Only the low 24 bits count as colour. An RGB value of 0 is taken as none given, so the palette
  // index decides, and with both at 0 the text is empty.
  const uint32_t rgb = parsed.rgb & 0xFFFFFF;
  if (rgb != 0)
    std::snprintf(text, sizeof text, "RGB%u,%u,%u", RGBRed(rgb), RGBGreen(rgb), RGBBlue(rgb));
  else if (parsed.index != 0)
    ColorIndexToText(parsed.index, text, 0);
  const size_t n = std::strlen(text);
  std::memcpy(s->TextBuffer, text, n + 1);
  s->TextLength = static_cast<uint16_t>(n);
}

}  // namespace

// Common path of GetPropertyNumber and GetPropertyText. The outputs are reset before the lookup,
// so an unknown name yields an empty text and 0. The return value is what CopyPropertyText
// reports, or 0 when only a number was wanted from a numeric row, so 0 alone does not mean
// failure.
uint16_t QuelmRTChunk::GetPropertyInternal(const char* name, char* buffer, uint16_t length, double* number,
                                           uint16_t numberWanted) {
  if (buffer && length) buffer[0] = '\0';
  if (number) *number = 0;
  const propdef_info* row = FindChunkPropertyOrdered(name);
  if (!row || !session || !session->WorkState) return 0;
  LSXLsiSession* s = session;
  clearSlot(s, row->resultSlot);
  const bool textRow = row->valueType == PROPVALUE_TEXT;

  if (row->answeredByChunk) {
    std::string text;
    double value = 0;
    if (uint16_t* flag = chunkFlag(this, row->name)) {
      value = *flag ? 1 : 0;
    } else if (EqualsNoCase(row->name, "Exists")) {
      // This runs a real query, which also resets the session's record numbers.
      value = Exists();
    } else if (EqualsNoCase(row->name, "Definition")) {
      text = Definition ? Definition : "";
    } else if (EqualsNoCase(row->name, "ActionFormula")) {
      // The formula is read from the text buffer whatever slot the row names, so the buffer is
      // cleared here as well.
      s->TextBuffer[0] = '\0';
      s->TextLength = 0;
      AlterRichText(row->getAction, row->code, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
      if (s->TextLength > 0) formulaToText(s);
      text = slotText(s, SLOT_TEXT_BUFFER);
    } else {
      // No action reads it: refused, never a made-up empty text or 0.
      lastStatus = STS_NOT_SUPPORTED;
      return 0;
    }
    if (textRow) {
      if (numberWanted && number) *number = std::strtod(text.c_str(), nullptr);
      return CopyPropertyText(s, text, buffer, length);
    }
    if (numberWanted && number) *number = value;
    if (!numberWanted) {
      char formatted[64];
      // A numeric answer wanted as text is printed with six decimals: a flag that is on reads
      // "1.000000".
      std::snprintf(formatted, sizeof formatted, "%f", value);
      return CopyPropertyText(s, formatted, buffer, length);
    }
    return 0;
  }

  // A row without a get action of its own uses its code as the action.
  const uint16_t action = row->getAction ? row->getAction : row->code;
  const bool cellColor = row->getAction == kCellColorGet;
  // The setter parses into this same field. Without the reset, a cell with no colour could report
  // the one set last.
  if (cellColor) s->WorkState->ParsedColor = {};
  AlterRichText(action, row->code, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  // Must come before the slot is read, because it turns the parsed colour into the text that the
  // slot then returns.
  if (cellColor) cellColorText(s);
  if (isTextSlot(row->resultSlot)) {
    std::string text = slotText(s, row->resultSlot);
    if (numberWanted && number) *number = std::strtod(text.c_str(), nullptr);
    return CopyPropertyText(s, text, buffer, length);
  }
  if (number) *number = slotNumber(s, row->resultSlot);
  if (!numberWanted) return CopyPropertyText(s, slotText(s, row->resultSlot), buffer, length);
  return 0;
}

// A failed read and a true 0 look the same here. When the action ran, lastStatus tells them apart;
// an unknown name leaves lastStatus as it was.
double QuelmRTChunk::GetPropertyNumber(const char* name) {
  double value = 0;
  GetPropertyInternal(name, nullptr, 0, &value, 1);
  return value;
}

uint16_t QuelmRTChunk::GetPropertyText(const char* name, char* buffer, uint16_t length) {
  return GetPropertyInternal(name, buffer, length, nullptr, 0);
}

// Returns 1 on success and 0 otherwise. Read-only rows and rows that nothing can set are refused
// before any action runs, with the reason in the text buffer.
int QuelmRTChunk::SetPropertyNumber(const char* name, double value) {
  const propdef_info* row = FindChunkProperty(name);
  if (!row || !session || !session->WorkState) return 0;
  if (row->readOnly) {
    refuse(session, "@Tarno: Unable to set read-only property '%s'", name);
    return 0;
  }
  // Rows answered by the chunk may have no set action, since the flags among them are stored
  // directly below.
  if (!row->answeredByChunk && row->setAction == 0) {
    refuse(session, "@Tarno: No handler enabled to set property '%s'", name);
    return 0;
  }
  const uint16_t word = toWord(value);
  if (row->setAction == kPassthruSet) {
    // The value rides as the sub-code, which the start and end work read.
    lastStatus = NOERROR;
    AlterRichText(kPassthruSet, word, word, 0, 0, nullptr, nullptr, nullptr, nullptr);
    // The cleanup runs only after the set itself worked, and its status then decides the result.
    if (lastStatus != NOERROR) return 0;
    AlterRichText(kPassthruCleanup, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    return lastStatus == NOERROR ? 1 : 0;
  }
  if (row->answeredByChunk) {
    // The word is stored as given: 2 stays 2 though it reads back as 1, and 0.5 is truncated to 0
    // and turns the flag off. No action is sent.
    if (uint16_t* flag = chunkFlag(this, row->name)) {
      *flag = word;
      return 1;
    }
    lastStatus = STS_NOT_SUPPORTED;
    return 0;
  }
  lastStatus = NOERROR;
  AlterRichText(row->setAction, row->code, word, 0, 0, nullptr, nullptr, nullptr, nullptr);
  return lastStatus == NOERROR ? 1 : 0;
}

namespace {
// Exactly eight characters must be readable. They are copied to a terminated array because strtoul
// would otherwise run on into the digits of the next word.
uint32_t hexWord(const char* eight) {
  char part[9] = {};
  std::memcpy(part, eight, 8);
  return static_cast<uint32_t>(std::strtoul(part, nullptr, 16));
}

// Writes the low byte first on any machine: 0x01020304 becomes the bytes 04 03 02 01.
void putWord(uint8_t* at, uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The link rewrite takes new replica, view and note parts from the staged
// note link; the texts of a link it keeps as they are, so a text property
// has no setter.
int applyLinkPart(QuelmRTChunk* chunk, const propdef_info* row, const std::string& value) {
  // Ties a property code to the number of hex digits it takes, its byte offset in the staged link
  // and the marker that announces it.
  struct part {
    uint16_t code;
    size_t digits;
    size_t at;
    char pendinglinktexts_info::*marker;
  };
  // Two digits make a byte, so the parts lie end to end: 8 bytes at 0, 16 at 8 and 16 at 24, which
  // ends at 40.
  static const part kParts[] = {{2323, 16, 0, &pendinglinktexts_info::replicaMarker},
                                {2324, 32, 8, &pendinglinktexts_info::viewMarker},
                                {2322, 32, 24, &pendinglinktexts_info::noteMarker}};
  const part* p = nullptr;
  for (const part& k : kParts)
    if (k.code == row->code) p = &k;
  if (!p) {
    chunk->lastStatus = STS_NOT_SUPPORTED;
    return 0;
  }
  // Checked before the staged link is touched, so a refused value leaves it unchanged. Separators
  // or blanks count as wrong digits.
  if (value.size() != p->digits ||
      !std::all_of(value.begin(), value.end(), [](char ch) { return std::isxdigit(static_cast<unsigned char>(ch)); })) {
    chunk->lastStatus = STS_BAD_ARGUMENT;
    return 0;
  }
  // The inverse of the reading: the second 32-bit word is printed first,
  // and of an id of four words the second pair follows the first.
  SessionWorkState* ws = chunk->session->WorkState;
  uint8_t* link = ws->PendingNoteLinks.noteLink + p->at;
  // With "0011223344556677", the word 00112233 lands in bytes 4 to 7 as 33 22 11 00, and 44556677
  // in bytes 0 to 3 as 77 66 55 44.
  for (size_t pair = 0; pair < p->digits / 16; ++pair) {
    putWord(link + 8 * pair + 4, hexWord(value.data() + 16 * pair));
    putWord(link + 8 * pair, hexWord(value.data() + 16 * pair + 8));
  }
  // The markers are cleared so that just the one part is marked for this run, and put back
  // afterwards whether it worked or not. The new bytes in noteLink stay.
  const pendinglinktexts_info saved = ws->PendingLinkTexts;
  ws->PendingLinkTexts.replicaMarker = ws->PendingLinkTexts.viewMarker = ws->PendingLinkTexts.noteMarker = 0;
  ws->PendingLinkTexts.*(p->marker) = 'Y';
  chunk->lastStatus = NOERROR;
  chunk->AlterRichText(row->setAction, row->code, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  ws->PendingLinkTexts = saved;
  return chunk->lastStatus == NOERROR ? 1 : 0;
}

// The order of the cases matters. The formula is compiled before the general refusal of rows
// answered by the chunk, and the passthru and link rows leave for their own setters. What remains
// is sent as text, after any staging its action needs.
int applyText(QuelmRTChunk* chunk, const propdef_info* row, const std::string& value) {
  LSXLsiSession* s = chunk->session;
  const uint16_t length = static_cast<uint16_t>(std::min<size_t>(value.size(), 0xFFFF));
  if (EqualsNoCase(row->name, "ActionFormula")) {
    DHANDLE compiled = 0;
    uint16_t compiledLength = 0;
    STATUS status = HostFormulaCompile(nullptr, value.data(), length, &compiled, &compiledLength);
    // A length equal to the buffer size is refused too, since the terminator below needs one byte.
    // The compiled handle is freed on this path as well as after the copy.
    if (status == NOERROR && compiledLength >= kTextBufferSize) {
      HostMemFree(compiled);
      status = STS_OUT_OF_MEMORY;  // the buffer cannot hold it: refused, never cut
    }
    if (status != NOERROR) {
      char text[1024];
      HostGetErrorText(0, static_cast<STATUS>(status & 0x3FFF), text, sizeof text);
      // Cut to the buffer, as the message always was.
      std::snprintf(s->MessageBuffer, kMessageBufferSize, "Tarno: %.*s", static_cast<int>(kMessageBufferSize - 8),
                    text);
      EchoMessage(s->MessageBuffer);
      return 0;
    }
    // The compiled form is copied out because its memory is released before the run. Its length
    // travels as a number, so the action need not rely on a terminator.
    std::memcpy(s->TextBuffer, HostMemLock(compiled), compiledLength);
    HostMemUnlock(compiled);
    HostMemFree(compiled);
    s->TextBuffer[compiledLength] = '\0';
    s->TextLength = compiledLength;
    chunk->lastStatus = NOERROR;
    chunk->AlterRichText(row->setAction, row->code, compiledLength, 0, 0, s->TextBuffer, nullptr, nullptr, nullptr);
    return chunk->lastStatus == NOERROR ? 1 : 0;
  }
  // Text that does not start with a number is set as 0.
  if (row->setAction == kPassthruSet) return chunk->SetPropertyNumber(row->name, std::strtod(value.c_str(), nullptr));
  if (row->setAction == kLinkRewrite) return applyLinkPart(chunk, row, value);
  if (row->answeredByChunk) {
    chunk->lastStatus = STS_NOT_SUPPORTED;
    return 0;
  }
  if (row->setAction == kCellColorSet) {
    // The cell colour action takes the colour the setter parsed last.
    auto& parsed = s->WorkState->ParsedColor;
    if (ParseColor(value.c_str(), &parsed.index, &parsed.rgb) != NOERROR && parsed.rgb == 0) {
      chunk->lastStatus = STS_BAD_ARGUMENT;
      return 0;
    }
  }
  if (row->setAction == kHideFormulaSet) {
    // The hide-when action takes its formula from the session's text buffer.
    const size_t n = std::min<size_t>(value.size(), kTextBufferSize - 1);
    std::memcpy(s->TextBuffer, value.data(), n);
    s->TextBuffer[n] = '\0';
    s->TextLength = static_cast<uint16_t>(n);
  }
  chunk->lastStatus = NOERROR;
  chunk->AlterRichText(row->setAction, row->code, length, 0, 0, value.c_str(), nullptr, nullptr, nullptr);
  return chunk->lastStatus == NOERROR ? 1 : 0;
}
}  // namespace

// Takes either a name with its value, or, when value is null, a "Name=value" string in name.
// Returns 1 on success and 0 when nothing was set.
int QuelmRTChunk::SetPropertyText(const char* name, const char* value, uint16_t length) {
  if (!name || !session || !session->WorkState) return 0;
  if (!value) {
    // A property string: the first row (in table order) with a set action
    // that the string names is set, and only that one.
    if (!std::strchr(name, '=')) return 0;
    for (const propdef_info& row : kChunkProperties) {
      if (row.setAction == 0) continue;
      const std::string key = std::string(row.name) + "=";
      if (!GetPropertyValue(name, key.c_str(), session->ValueSlot1, kValueSlotSize)) continue;
      // Copied out of the session slot first, because the action that is about to run may use that
      // slot for itself.
      const std::string found = session->ValueSlot1;
      return applyText(this, &row, found);
    }
    return 0;
  }
  // A length of 0 means the value is zero-terminated; otherwise it ends at the length or at an
  // earlier zero byte.
  const size_t n = length ? strnlen(value, length) : std::strlen(value);
  const propdef_info* row = FindChunkProperty(name);
  if (!row) return 0;
  if (row->readOnly) {
    refuse(session, "@Tarno: Unable to set read-only property '%s'", name);
    return 0;
  }
  if (!row->answeredByChunk && row->setAction == 0) {
    refuse(session, "@Tarno: No handler enabled to set property '%s'", name);
    return 0;
  }
  return applyText(this, row, std::string(value, n));
}

// Replaces the text of the target that subDefinition picks inside this chunk; the gateway applies
// that narrowing for this call alone. Without a sub-definition or work state it returns 0 and runs
// nothing. A null text is sent as an empty one.
uint16_t QuelmRTChunk::SetText(const char* subDefinition, const char* text, uint16_t length, const char* options) {
  if (!subDefinition || !*subDefinition || !session || !session->WorkState) return 0;
  if (!text) text = "";
  const size_t whole = strnlen(text, 0xFFFE);
  uint16_t bytes = static_cast<uint16_t>(whole);
  // A nonzero length counts characters in the session's character set, while the action takes
  // bytes, so the host converts it. Zero means the whole text.
  if (length != 0) {
    bytes = HostTextByteCount(static_cast<const HostCharset*>(session->WorkState->CharsetInfo), text,
                              static_cast<uint16_t>(whole), length);
  }
  lastStatus = NOERROR;
  AlterRichText(ACT_SET_TEXT, PROP_TEXT, bytes, 0, 0, text, options, subDefinition, nullptr);
  return lastStatus;
}
