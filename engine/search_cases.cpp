// Search and replace over the records of a target. Text runs go whole to
// the text-run hand-over; the texts that other records hold (hotspot data,
// URLs, section titles, hide-when formulas, button texts, tab labels) are
// replaced inside a new copy of the record, compiled formulas through their
// text. A result that does not fit its record or slot is refused with 263
// and the walk leaves the item as it was.
#include "engine/search_cases.h"

#include <algorithm>
#include <cstring>

#include "builders/link_records.h"
#include "core/record_writer.h"
#include "core/rt_item.h"
#include "core/session.h"
#include "core/signatures.h"
#include "core/status.h"
#include "core/tracked_alloc.h"
#include "core/rt_chunk.h"
#include "engine/text_runs.h"
#include "engine/text_search.h"
#include "host/host_formula.h"
#include "host/host_mem.h"
#include "host/le_bytes.h"

namespace {

using le::rd16;
using le::rd32;
using le::wr16;
using le::wr32;

constexpr uint32_t HOTSPOT_FORMULA = 0x10;
constexpr uint32_t HOTSPOT_URL = 0x1000;
constexpr uint32_t HOTSPOT_SIGNED = 0x10000;
constexpr uint32_t RESOURCE_FORMULA = 0x01;
constexpr uint32_t SECTION_TITLE_FORMULA = 0x2000;
constexpr uint32_t SECTION_TITLE_SHIFTED = 0x4000000;
constexpr uint16_t kResourceHead = 26;
constexpr uint16_t kLongestLabel = 127;

bool searchGiven(const alterctx_info* c) { return c->text2 && c->number1 != 0; }

// Hands a run to the text-run operations; the run writes itself, so the
// record is dropped here. A record that starts no run stays.
STATUS handOverRun(alteremit_info* e, alterctx_info* c) {
  if (!c->currentNode || c->currentNode->data != e->record) return NOERROR;
  STATUS status = AlterTextRun(e->record, e->signature, e->length, c);
  if (status == STS_GENERIC_FAILURE && c->consumedThrough == 0) return NOERROR;  // no text record: not a run
  e->length = 0;
  return status;
}

// A compiled formula turned to text, the matches replaced, and compiled
// again into TextBuffer.
STATUS replaceInFormula(const uint8_t* compiled, uint32_t length, alterctx_info* c, uint32_t* newLength,
                        bool* changed) {
  LSXLsiSession* s = c->session;
  DHANDLE handle = 0;
  uint16_t textLength = 0;
  STATUS status = HostFormulaToText(reinterpret_cast<const char*>(compiled), static_cast<uint16_t>(length), 0,
                                    &handle, &textLength);
  if (status != NOERROR) return status;
  const bool fits = textLength < kTextBufferSize;
  if (fits) {
    std::memcpy(s->TextBuffer, HostMemLock(handle), textLength);
    HostMemUnlock(handle);
    s->TextBuffer[textLength] = '\0';
    s->TextLength = textLength;
  }
  HostMemFree(handle);
  if (!fits) return STS_OUT_OF_MEMORY;

  uint32_t replacedLength = 0, matches = 0;
  status = ReplaceAllText(s->TextBuffer, textLength, c, &replacedLength, &matches);
  if (status != NOERROR || matches == 0) return status;

  uint16_t compiledLength = 0;
  status = HostFormulaCompile(nullptr, s->ValueSlot2, static_cast<uint16_t>(replacedLength), &handle,
                              &compiledLength);
  if (status != NOERROR) {
    c->errorWord = ERRC_FORMULA;
    return status;
  }
  const bool compiledFits = compiledLength < kTextBufferSize;
  if (compiledFits) {
    std::memcpy(s->TextBuffer, HostMemLock(handle), compiledLength);
    HostMemUnlock(handle);
    s->TextLength = compiledLength;
  }
  HostMemFree(handle);
  if (!compiledFits) return STS_OUT_OF_MEMORY;
  *newLength = compiledLength;
  *changed = true;
  return NOERROR;
}

// The replaced text of T: plain (ValueSlot2) or through the formula's text
// (TextBuffer). changed stays false when nothing matched.
STATUS replaceIn(const uint8_t* text, uint32_t length, bool formula, alterctx_info* c, const char** out,
                 uint32_t* newLength, bool* changed) {
  *changed = false;
  *newLength = length;
  if (formula) {
    *out = c->session->TextBuffer;
    return replaceInFormula(text, length, c, newLength, changed);
  }
  uint32_t matches = 0;
  *out = c->session->ValueSlot2;
  STATUS status = ReplaceAllText(reinterpret_cast<const char*>(text), length, c, newLength, &matches);
  *changed = status == NOERROR && matches > 0;
  return status;
}

// The record rebuilt with the text at [at, at + oldLength) replaced: the
// head before it and the tail after it kept, the length made even with a
// zero byte. The copy replaces the emitted record.
STATUS rebuild(alteremit_info* e, alterctx_info* c, uint32_t at, uint32_t oldLength, const char* text,
               uint32_t newLength, bool keepTail, uint8_t** out) {
  const uint32_t tail = keepTail ? e->length - at - oldLength : 0;
  uint32_t total = at + newLength + tail;
  total += total & 1u;
  if (total > 0xFFFF) return STS_OUT_OF_MEMORY;  // refused, never cut
  auto* block = static_cast<uint8_t*>(TRACKED_ALLOC(c->session, total, 1));
  if (!block) return STS_OUT_OF_MEMORY;
  std::memcpy(block, e->record, at);
  if (newLength) std::memcpy(block + at, text, newLength);
  if (tail) std::memcpy(block + at + newLength, e->record + at + oldLength, tail);
  wr16(block + 2, static_cast<uint16_t>(total));
  e->record = block;
  e->length = total;
  e->trackedBlock = block;
  *out = block;
  MarkItemModified(c);
  return NOERROR;
}

STATUS replaceHotspotData(alteremit_info* e, alterctx_info* c, uint16_t scope) {
  if (e->length < 12) return NOERROR;
  const uint16_t type = rd16(e->record + 4);
  const uint32_t flags = rd32(e->record + 6);
  const uint32_t dataLength = std::min<uint32_t>(rd16(e->record + 10), e->length - 12);
  const bool formulaData = (flags & HOTSPOT_FORMULA) != 0;
  const bool urlData = (flags & HOTSPOT_URL) != 0;
  bool formula = false;
  if (type == 11 && urlData && !formulaData && (scope & REPLACE_SCOPE_URL)) {
  } else if ((type == 1 || type == 11 || type == 22) && !formulaData && !urlData && (scope & REPLACE_SCOPE_NONTEXT)) {
  } else if ((type == 3 || formulaData) && (scope & REPLACE_SCOPE_FORMULA)) {
    formula = true;
  } else {
    return NOERROR;
  }
  const char* text = nullptr;
  uint32_t n = 0;
  bool changed = false;
  STATUS status = replaceIn(e->record + 12, dataLength, formula, c, &text, &n, &changed);
  if (status != NOERROR || !changed) return status;
  uint8_t* block = nullptr;
  // Same length: the rest of the record stays; otherwise the data ends it.
  status = rebuild(e, c, 12, dataLength, text, n, n == dataLength, &block);
  if (status != NOERROR) return status;
  wr16(block + 10, static_cast<uint16_t>(n));
  wr32(block + 6, flags & ~HOTSPOT_SIGNED);  // the signature no longer covers the data
  return NOERROR;
}

STATUS replaceResourceUrl(alteremit_info* e, alterctx_info* c, uint16_t scope) {
  if (!(scope & (REPLACE_SCOPE_NONTEXT | REPLACE_SCOPE_URL)) || e->length < kResourceHead) return NOERROR;
  if (rd16(e->record + 8) != 1) return NOERROR;
  const uint32_t urlLength = rd16(e->record + 12);
  const uint32_t at = kResourceHead + rd16(e->record + 14) + rd16(e->record + 16);
  if (at + urlLength > e->length) return NOERROR;
  const char* text = nullptr;
  uint32_t n = 0;
  bool changed = false;
  STATUS status = replaceIn(e->record + at, urlLength, (rd32(e->record + 4) & RESOURCE_FORMULA) != 0, c, &text, &n,
                            &changed);
  if (status != NOERROR || !changed) return status;
  uint8_t* block = nullptr;
  status = rebuild(e, c, at, urlLength, text, n, true, &block);
  if (status == NOERROR) wr16(block + 12, static_cast<uint16_t>(n));
  return status;
}

STATUS replaceSectionTitle(alteremit_info* e, alterctx_info* c, uint16_t scope) {
  if (e->length < 8) return NOERROR;
  const uint32_t flags = rd32(e->record + 4);
  const uint32_t at = (flags & SECTION_TITLE_SHIFTED) ? 14 : 12;
  if (e->length <= at) return NOERROR;
  const bool computed = (flags & SECTION_TITLE_FORMULA) != 0;
  if (computed ? !(scope & REPLACE_SCOPE_FORMULA) : !(scope & REPLACE_SCOPE_NONTEXT)) return NOERROR;
  const char* text = nullptr;
  uint32_t n = 0;
  bool changed = false;
  STATUS status = replaceIn(e->record + at, e->length - at, computed, c, &text, &n, &changed);
  if (status != NOERROR || !changed) return status;
  uint8_t* block = nullptr;
  return rebuild(e, c, at, e->length - at, text, n, false, &block);
}

// Hide-when formulas and button texts run to the record's end.
STATUS replaceToEnd(alteremit_info* e, alterctx_info* c, uint32_t at, bool formula) {
  if (e->length <= at) return NOERROR;
  const char* text = nullptr;
  uint32_t n = 0;
  bool changed = false;
  STATUS status = replaceIn(e->record + at, e->length - at, formula, c, &text, &n, &changed);
  if (status != NOERROR || !changed) return status;
  uint8_t* block = nullptr;
  return rebuild(e, c, at, e->length - at, text, n, false, &block);
}

STATUS replaceTabLabel(alteremit_info* e, alterctx_info* c) {
  if (e->length < 4 + kLongestLabel + 1) return NOERROR;
  const uint32_t oldLength = static_cast<uint32_t>(strnlen(reinterpret_cast<const char*>(e->record + 4), kLongestLabel));
  const char* text = nullptr;
  uint32_t n = 0;
  bool changed = false;
  STATUS status = replaceIn(e->record + 4, oldLength, false, c, &text, &n, &changed);
  if (status != NOERROR || !changed) return status;
  if (n > kLongestLabel) return STS_OUT_OF_MEMORY;  // the label's slot holds 127 bytes: refused, never cut
  auto* block = static_cast<uint8_t*>(TRACKED_ALLOC(c->session, e->length, 0));
  if (!block) return STS_OUT_OF_MEMORY;
  std::memcpy(block, e->record, e->length);
  std::memset(block + 4, 0, kLongestLabel + 1);
  std::memcpy(block + 4, text, n);
  e->record = block;
  e->trackedBlock = block;
  MarkItemModified(c);
  return NOERROR;
}

}  // namespace

STATUS TextRunQueryCase(alteremit_info* e, alterctx_info* c) {
  if (c->found || !StartsTextRun(e->record, e->signature, e->length)) return NOERROR;
  return handOverRun(e, c);
}

STATUS HighlightTextCase(alteremit_info* e, alterctx_info* c) {
  if (!StartsTextRun(e->record, e->signature, e->length)) return NOERROR;
  return handOverRun(e, c);
}

STATUS ReplaceTextCase(alteremit_info* e, alterctx_info* c) {
  const uint16_t scope = c->number2;
  if (StartsTextRun(e->record, e->signature, e->length)) {
    // Text runs only under their own scope bit.
    return (scope & REPLACE_SCOPE_TEXT) ? handOverRun(e, c) : NOERROR;
  }
  if (!searchGiven(c)) return NOERROR;
  switch (e->signature) {
    case SIG_CD_HOTSPOTBEGIN:
    case SIG_CD_HOTSPOTBEGIN2:
      if (scope & (REPLACE_SCOPE_NONTEXT | REPLACE_SCOPE_FORMULA | REPLACE_SCOPE_URL))
        return replaceHotspotData(e, c, scope);
      return NOERROR;
    case SIG_CD_RESOURCE:
    case SIG_CD_REC_FF71:
    case SIG_CD_REC_FF78:
    case SIG_CD_LINK_DATA:
      return replaceResourceUrl(e, c, scope);
    case SIG_CD_SECTION_BAR:
      return replaceSectionTitle(e, c, scope);
    case SIG_CD_PABHIDE:
      return (scope & REPLACE_SCOPE_HIDEWHEN) ? replaceToEnd(e, c, 14, true) : NOERROR;
    case SIG_CD_BUTTON:
      return (scope & REPLACE_SCOPE_NONTEXT) ? replaceToEnd(e, c, 16, false) : NOERROR;
    case SIG_CD_TABLELABEL:
      return (scope & REPLACE_SCOPE_NONTEXT) ? replaceTabLabel(e, c) : NOERROR;
    default:
      return NOERROR;
  }
}

STATUS LinkMatchesCase(alteremit_info* e, alterctx_info* c) {
  if (e->signature != SIG_CD_TEXT || e->length <= 8 || c->writer.inLink || !searchGiven(c)) return NOERROR;
  QuelmRTChunk* chunk = c->chunk;
  LSXLsiSession* s = c->session;
  const char* text = reinterpret_cast<const char*>(e->record + 8);
  const uint32_t length = e->length - 8;
  const uint16_t searchLength = static_cast<uint16_t>(strnlen(c->text2, c->number1));
  TextMatches found = RunTextMatches(c, text, length, c->text2, searchLength);
  uint32_t offset = 0;
  uint16_t matched = 0;
  if (!found.Next(&offset, &matched)) return NOERROR;  // no match: the run stays as it is
  MarkItemModified(c);
  uint8_t header[8];
  std::memcpy(header, ItemTextHeader(c), 8);

  // The link builder takes its target and kind from the chunk and its text
  // lengths from the numbers: the match stands in for them while it runs.
  char* const savedTarget = chunk->stringSlots[0];
  const uint16_t savedKind = chunk->slotCount;
  const uint16_t savedNumbers[3] = {c->number1, c->number2, c->number3};
  uint32_t at = 0;
  STATUS status = NOERROR;
  do {
    // A match the link's slot cannot hold is refused, never cut into
    // another address.
    if (matched > kValueSlotSize - 1) status = STS_OUT_OF_MEMORY;
    if (status == NOERROR && offset > at) status = WriteTextRun(text + at, offset - at, header, &c->writer);
    if (status != NOERROR) break;
    const size_t keep = matched;
    std::memcpy(s->ValueSlot1, text + offset, keep);
    s->ValueSlot1[keep] = '\0';
    chunk->stringSlots[0] = s->ValueSlot1;
    chunk->slotCount = LINK_KIND_HOTSPOT;
    c->number1 = c->number2 = c->number3 = 0;
    status = BuildNotesLinkHotspot(s->ValueSlot1, static_cast<uint16_t>(keep), c);
    chunk->stringSlots[0] = savedTarget;
    chunk->slotCount = savedKind;
    c->number1 = savedNumbers[0];
    c->number2 = savedNumbers[1];
    c->number3 = savedNumbers[2];
    at = offset + matched;
  } while (status == NOERROR && at < length && found.Next(&offset, &matched));
  if (status == NOERROR && at < length) status = WriteTextRun(text + at, length - at, header, &c->writer);
  e->length = 0;
  return status;
}

STATUS LastMatchCase(alteremit_info* e, alterctx_info* c) {
  if (e->signature != SIG_CD_TEXT || e->length <= 8 || !searchGiven(c)) return NOERROR;
  LSXLsiSession* s = c->session;
  const char* text = reinterpret_cast<const char*>(e->record + 8);
  const uint32_t length = e->length - 8;
  const uint16_t searchLength = static_cast<uint16_t>(strnlen(c->text2, c->number1));
  TextMatches found = RunTextMatches(c, text, length, c->text2, searchLength);
  uint32_t offset = 0;
  uint16_t matched = 0;
  while (found.Next(&offset, &matched)) {
    const size_t keep = std::min<size_t>(matched, kValueSlotSize - 1);
    std::memcpy(s->ValueSlot1, text + offset, keep);
    s->ValueSlot1[keep] = '\0';
  }
  return NOERROR;
}
