// The per-record cases of the existence queries and of the texts held in
// records: the plain text of a target, section titles, button texts, anchor
// names, pop-up texts, compiled action formulas and event script data.
// Every copy out of a record is bounded by the record and by its slot.
#include <algorithm>
#include <cstring>

#include "core/record_writer.h"
#include "core/rt_item.h"
#include "core/session.h"
#include "core/signatures.h"
#include "core/status.h"
#include "core/tracked_alloc.h"
#include "engine/edit_cases.h"
#include "host/host_charset.h"
#include "host/le_bytes.h"

namespace {

using le::rd16;
using le::rd32;
using le::wr16;
using le::wr32;

// The longest text the text slot answers with, and the most that one run
// adds to a joined text.
constexpr uint32_t kTextSlotLimit = 65341;
constexpr uint32_t kJoinedTextLimit = 65340;
constexpr uint32_t kHotspotFixed = 12;
constexpr uint32_t kBarFixed = 14;
constexpr uint32_t kButtonFixed = 16;
constexpr uint32_t kAnchorFixed = 10;
constexpr uint32_t kEventDataFixed = 18;
// A new record must still fit the 16-bit length word.
constexpr uint32_t kLongestNewText = 0xFFFF - 24;

constexpr uint32_t kHotspotNoBorder = 0x8;
constexpr uint32_t kHotspotFormula = 0x10;

// The caller's new text: never beyond its terminator or a record's size.
uint32_t callerLength(const char* text, uint32_t length) {
  return text ? static_cast<uint32_t>(strnlen(text, std::min(length, kLongestNewText))) : 0;
}

// Text into the text slot, cut to the slot and terminated.
void answerText(LSXLsiSession* s, const uint8_t* bytes, uint32_t n) {
  n = std::min(n, kTextSlotLimit - 1);
  if (n) std::memcpy(s->TextBuffer, bytes, n);
  s->TextBuffer[n] = '\0';
  s->TextLength = static_cast<uint16_t>(n);
}

// Text into a value slot, cut to the slot and terminated.
void answerValue(char* slot, const uint8_t* bytes, uint32_t n) {
  n = std::min<uint32_t>(n, kValueSlotSize - 1);
  if (n) std::memcpy(slot, bytes, n);
  slot[n] = '\0';
}

bool isHotspotBegin(uint16_t signature) {
  return signature == SIG_CD_HOTSPOTBEGIN || signature == SIG_CD_HOTSPOTBEGIN2;
}
uint16_t hotspotType(const alteremit_info* e) { return rd16(e->record + 4); }
uint32_t hotspotFlags(const alteremit_info* e) { return rd32(e->record + 6); }
// Data length as the record states it, never beyond the record.
uint32_t hotspotData(const alteremit_info* e) {
  return std::min<uint32_t>(rd16(e->record + 10), e->length - kHotspotFixed);
}

bool isPopup(const alteremit_info* e) {
  if (!isHotspotBegin(e->signature) || e->length < kHotspotFixed) return false;
  const uint16_t type = hotspotType(e);
  return (type == 1 || type == 22) && !(hotspotFlags(e) & kHotspotFormula);
}
bool holdsFormula(const alteremit_info* e) {
  return isHotspotBegin(e->signature) && e->length >= kHotspotFixed &&
         (hotspotType(e) == 3 || (hotspotFlags(e) & kHotspotFormula));
}

// A zero-filled record of even length that replaces the current one; the
// handler writes it and the driver releases it.
uint8_t* replacement(alteremit_info* e, alterctx_info* c, uint32_t length) {
  const uint32_t even = length + (length & 1u);
  auto* block = static_cast<uint8_t*>(TRACKED_ALLOC(c->session, even, 1));
  if (!block) return nullptr;
  e->record = block;
  e->length = even;
  e->trackedBlock = block;
  return block;
}

// The fixed part of the old record, then the new data behind it: what the
// record said of itself (flags, font, geometry) stays.
STATUS replaceTail(alteremit_info* e, alterctx_info* c, uint32_t fixed, const char* text, uint32_t n,
                   uint32_t terminator) {
  const uint8_t* old = e->record;
  const uint32_t keep = std::min(fixed, e->length);
  uint8_t* rec = replacement(e, c, fixed + n + terminator);
  if (!rec) return STS_OUT_OF_MEMORY;
  std::memcpy(rec, old, keep);
  if (n) std::memcpy(rec + fixed, text, n);
  wr16(rec + 2, static_cast<uint16_t>(e->length));
  MarkItemModified(c);
  return NOERROR;
}

// ContainsSomething: the first record that is more than paragraph and
// bracket structure or an empty text answers.
STATUS containsSomething(alteremit_info* e, alterctx_info* c) {
  switch (e->signature) {
    case SIG_CD_TEXT:
      if (e->length > 8) break;
      return NOERROR;
    case SIG_CD_PARAGRAPH:
    case SIG_CD_BEGIN:
    case SIG_CD_END:
    case SIG_CD_PABREFERENCE:
    case SIG_CD_PABDEFINITION:
    case SIG_CD_PABHIDE:
    case SIG_CD_PABFORMREF:
      return NOERROR;
    default:
      break;
  }
  ++c->session->WorkState->QueryCounters.QueryAnswer;
  return STS_END_OF_WALK;
}

STATUS containsText(alteremit_info* e, alterctx_info* c) {
  if (e->signature != SIG_CD_TEXT || e->length <= 8) return NOERROR;
  ++c->session->WorkState->QueryCounters.QueryAnswer;
  return STS_END_OF_WALK;
}

// Popup text (5): the data of the first pop-up hotspot, without trailing
// NUL bytes.
STATUS popupGet(alteremit_info* e, alterctx_info* c) {
  if (c->found || !isPopup(e) || e->length <= kHotspotFixed) return NOERROR;
  uint32_t n = hotspotData(e);
  if (n == 0) return NOERROR;
  const uint8_t* data = e->record + kHotspotFixed;
  answerText(c->session, data, n);
  LSXLsiSession* s = c->session;
  while (s->TextLength > 0 && s->TextBuffer[s->TextLength - 1] == '\0') --s->TextLength;
  c->found = 1;
  return NOERROR;
}

// New hotspot data behind the old fixed part, with the data length set.
STATUS replaceHotspotData(alteremit_info* e, alterctx_info* c, const char* data, uint32_t n) {
  STATUS status = replaceTail(e, c, kHotspotFixed, data, n, 0);
  if (status != NOERROR) return status;
  uint8_t* rec = static_cast<uint8_t*>(e->trackedBlock);
  wr16(rec + 10, static_cast<uint16_t>(n));
  return NOERROR;
}

STATUS popupSet(alteremit_info* e, alterctx_info* c) {
  if (!isPopup(e)) return NOERROR;
  return replaceHotspotData(e, c, c->text1, callerLength(c->text1, c->number1));
}

// Section title (7): the last bar of the target answers.
STATUS sectionTitleGet(alteremit_info* e, alterctx_info* c) {
  if (e->signature != SIG_CD_SECTION_BAR) return NOERROR;
  char* slot = c->session->ValueSlot1;
  if (e->length < kBarFixed + 1) {
    slot[0] = '\0';
    return NOERROR;
  }
  answerValue(slot, e->record + kBarFixed, static_cast<uint32_t>(strnlen(
                                                  reinterpret_cast<const char*>(e->record + kBarFixed),
                                                  e->length - kBarFixed)));
  return NOERROR;
}

// Every bar of the target takes the new title, NUL-terminated.
STATUS sectionTitleSet(alteremit_info* e, alterctx_info* c) {
  if (e->signature != SIG_CD_SECTION_BAR) return NOERROR;
  return replaceTail(e, c, kBarFixed, c->text1, callerLength(c->text1, c->number1), 1);
}

// Button text (22): the last button of the target answers.
STATUS buttonTextGet(alteremit_info* e, alterctx_info* c) {
  if (e->signature != SIG_CD_BUTTON) return NOERROR;
  if (e->length < kButtonFixed + 1) {
    answerText(c->session, nullptr, 0);
    return NOERROR;
  }
  answerText(c->session, e->record + kButtonFixed, e->length - kButtonFixed);
  return NOERROR;
}

// The length word counts the text without the padding byte.
STATUS buttonTextSet(alteremit_info* e, alterctx_info* c) {
  if (e->signature != SIG_CD_BUTTON) return NOERROR;
  const uint32_t n = callerLength(c->text1, c->number1);
  STATUS status = replaceTail(e, c, kButtonFixed, c->text1, n, 0);
  if (status != NOERROR) return status;
  wr16(static_cast<uint8_t*>(e->trackedBlock) + 2, static_cast<uint16_t>(kButtonFixed + n));
  return NOERROR;
}

STATUS anchorTextGet(alteremit_info* e, alterctx_info* c) {
  if (c->found || e->signature != SIG_CD_ANCHOR || e->length < kAnchorFixed) return NOERROR;
  answerText(c->session, e->record + kAnchorFixed,
             std::min<uint32_t>(rd16(e->record + 4), e->length - kAnchorFixed));
  c->found = 1;
  return NOERROR;
}

STATUS anchorTextSet(alteremit_info* e, alterctx_info* c) {
  if (c->found || e->signature != SIG_CD_ANCHOR) return NOERROR;
  const uint32_t n = c->text1 ? static_cast<uint32_t>(strnlen(c->text1, kLongestNewText)) : 0;
  STATUS status = replaceTail(e, c, kAnchorFixed, c->text1, n, 0);
  if (status != NOERROR) return status;
  wr16(static_cast<uint8_t*>(e->trackedBlock) + 4, static_cast<uint16_t>(n));
  c->found = 1;
  return NOERROR;
}

// Action formula (20): the compiled formula of the first button hotspot or
// hotspot that holds one.
STATUS actionFormulaGet(alteremit_info* e, alterctx_info* c) {
  if (c->found || !holdsFormula(e)) return NOERROR;
  answerText(c->session, e->record + kHotspotFixed, hotspotData(e));
  c->found = 1;
  return NOERROR;
}

STATUS actionFormulaSet(alteremit_info* e, alterctx_info* c) {
  if (c->found || !holdsFormula(e)) return NOERROR;
  LSXLsiSession* s = c->session;
  const uint32_t n = std::min<uint32_t>(s->TextLength, kTextSlotLimit - 1);
  STATUS status = replaceHotspotData(e, c, s->TextBuffer, n);
  if (status == NOERROR) c->found = 1;
  return status;
}

STATUS hotspotBorderGet(alteremit_info* e, alterctx_info* c) {
  if (c->found || !isHotspotBegin(e->signature) || e->length < kHotspotFixed) return NOERROR;
  std::strcpy(c->session->ValueSlot1, (hotspotFlags(e) & kHotspotNoBorder) ? "FALSE" : "TRUE");
  c->found = 1;
  return NOERROR;
}

// The border switch (19) of every hotspot of the target, where the record
// lies in the item's list: number 1 of 0 takes the border away.
STATUS hotspotBorderSet(alteremit_info* e, alterctx_info* c) {
  recnode_info* node = c->currentNode;
  if (!isHotspotBegin(e->signature) || e->length < kHotspotFixed || !node || node->data != e->record)
    return NOERROR;
  uint32_t flags = hotspotFlags(e);
  flags = c->number1 == 0 ? (flags | kHotspotNoBorder) : (flags & ~kHotspotNoBorder);
  wr32(node->data + 6, flags);
  MarkItemModified(c);
  return NOERROR;
}

// Script data of an event: the script-event record of a 0xFF66 owner (61)
// or a blob part of an event (63).
STATUS eventData(alteremit_info* e, alterctx_info* c, uint16_t signature, uint16_t owner) {
  if (c->found || e->signature != signature || e->length < kEventDataFixed) return NOERROR;
  if (rd16(e->record + 4) != owner) return NOERROR;
  answerText(c->session, e->record + kEventDataFixed,
             std::min<uint32_t>(rd16(e->record + 6), e->length - kEventDataFixed));
  c->found = 1;
  return NOERROR;
}
STATUS scriptEventGet(alteremit_info* e, alterctx_info* c) {
  return eventData(e, c, SIG_CD_SCRIPT_EVENT, SIG_CD_REC_FF66);
}
STATUS eventBlobGet(alteremit_info* e, alterctx_info* c) { return eventData(e, c, SIG_CD_SCRIPT_PART, SIG_CD_EVENT); }

}  // namespace

STATUS ContainsSomethingCase(alteremit_info* e, alterctx_info* c) { return containsSomething(e, c); }
STATUS ContainsTextCase(alteremit_info* e, alterctx_info* c) { return containsText(e, c); }
STATUS PopupTextGetCase(alteremit_info* e, alterctx_info* c) { return popupGet(e, c); }
STATUS PopupTextSetCase(alteremit_info* e, alterctx_info* c) { return popupSet(e, c); }
STATUS SectionTitleGetCase(alteremit_info* e, alterctx_info* c) { return sectionTitleGet(e, c); }
STATUS SectionTitleSetCase(alteremit_info* e, alterctx_info* c) { return sectionTitleSet(e, c); }
STATUS ButtonTextGetCase(alteremit_info* e, alterctx_info* c) { return buttonTextGet(e, c); }
STATUS ButtonTextSetCase(alteremit_info* e, alterctx_info* c) { return buttonTextSet(e, c); }
STATUS AnchorTextGetCase(alteremit_info* e, alterctx_info* c) { return anchorTextGet(e, c); }
STATUS AnchorTextSetCase(alteremit_info* e, alterctx_info* c) { return anchorTextSet(e, c); }
STATUS HotspotBorderSetCase(alteremit_info* e, alterctx_info* c) { return hotspotBorderSet(e, c); }
STATUS ActionFormulaGetCase(alteremit_info* e, alterctx_info* c) { return actionFormulaGet(e, c); }
STATUS ActionFormulaSetCase(alteremit_info* e, alterctx_info* c) { return actionFormulaSet(e, c); }
STATUS HotspotBorderGetCase(alteremit_info* e, alterctx_info* c) { return hotspotBorderGet(e, c); }
STATUS ScriptEventGetCase(alteremit_info* e, alterctx_info* c) { return scriptEventGet(e, c); }
STATUS EventBlobGetCase(alteremit_info* e, alterctx_info* c) { return eventBlobGet(e, c); }

// Text of the target (9): the first run, or every run joined by the
// separator in text 1, cut at the slot's limit.
STATUS TextGetCase(alteremit_info* e, alterctx_info* c) {
  if (c->found || e->signature != SIG_CD_TEXT || e->length <= 8) return NOERROR;
  LSXLsiSession* s = c->session;
  uint32_t run = e->length - 8;
  const uint8_t* text = e->record + 8;
  if (c->number1 == 0) {
    answerText(s, text, std::min(run, kJoinedTextLimit));
    c->found = 1;
    return NOERROR;
  }
  const uint32_t sep = c->text1 ? static_cast<uint32_t>(strnlen(c->text1, kJoinedTextLimit)) : 0;
  const uint32_t have = std::min<uint32_t>(s->TextLength, kJoinedTextLimit);
  if (sep != 0 && have + sep >= kTextSlotLimit) {
    c->found = 1;
    return NOERROR;
  }
  if (have + run + sep > kJoinedTextLimit) {
    run = kJoinedTextLimit - have - sep;
    c->found = 1;
  }
  if (run == 0) return NOERROR;
  uint32_t at = have;
  if (at != 0 && c->text1) {
    std::memcpy(s->TextBuffer + at, c->text1, sep);
    at += sep;
  }
  std::memcpy(s->TextBuffer + at, text, run);
  at += run;
  s->TextBuffer[at] = '\0';
  s->TextLength = static_cast<uint16_t>(at);
  return NOERROR;
}

// Set text (10): the first text record of the target carries the whole new
// text (in the pen's font and colour when asked); every later non-empty run
// of the target goes. Paragraph records and empty runs stay.
STATUS TextSetCase(alteremit_info* e, alterctx_info* c) {
  if (e->signature != SIG_CD_TEXT) return NOERROR;
  if (c->found) {
    if (e->length > 8) e->length = 0;
    return NOERROR;
  }
  SessionWorkState* ws = c->session->WorkState;
  ws->TextColorRGB = 0;
  ws->TextColorFlags = 0;
  uint8_t header[8];
  NewTextHeader(c, c->writer.item->PermanentPen || c->text2, header);
  const uint32_t rgb = ws->TextColorRGB;
  STATUS status = NOERROR;
  if (e->length == 8) status = WriteTextRun("", 0, header, &c->writer);
  // A paragraph an earlier append left pending comes before the new text.
  itemstate_info* st = c->writer.item->state;
  if (status == NOERROR && st && st->pendingParagraph) {
    status = WriteRecord(c->paragraphRecord, SIG_CD_PARAGRAPH, sizeof c->paragraphRecord, &c->writer);
    if (status == NOERROR)
      status = WriteRecord(c->currentPabRef, SIG_CD_PABREFERENCE, sizeof c->currentPabRef, &c->writer);
    if (status == NOERROR) st->pendingParagraph = 0;
  }
  if (status == NOERROR && rgb) status = WriteBeginRecord(BEGIN_VERSION_HOTSPOT, SIG_CD_TEXT, &c->writer);
  if (status == NOERROR) {
    const uint32_t n = HostTextExtent(c->text1, c->number1);
    status = WriteTextRun(c->text1 ? c->text1 : "", n, header, &c->writer);
  }
  if (status == NOERROR && rgb) {
    status = WriteColorRecord(static_cast<uint8_t>(SIG_CD_COLOR), rgb, ws->TextColorFlags, &c->writer);
    if (status == NOERROR) status = WriteEndRecord(BEGIN_VERSION_HOTSPOT, SIG_CD_TEXT, &c->writer);
  }
  if (status != NOERROR) return status;
  MarkItemModified(c);
  c->found = 1;
  e->length = 0;
  return NOERROR;
}
