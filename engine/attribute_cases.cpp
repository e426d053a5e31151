// The per-record cases of the HTML attribute actions (read and write one
// attribute), of the property text applied to a target by its kind, and of
// the field capture. Every rebuilt record is bounded by the area it is made
// in and padded to an even length.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "builders/css_length.h"
#include "builders/field_copy.h"
#include "builders/property_text.h"
#include "builders/table_records.h"
#include "core/colors.h"
#include "core/font_specs.h"
#include "core/option_strings.h"
#include "core/record_writer.h"
#include "core/rt_item.h"
#include "core/session.h"
#include "core/signatures.h"
#include "core/status.h"
#include "core/tracked_alloc.h"
#include "engine/chunk_types.h"
#include "core/engine_names.h"
#include "engine/property_cases.h"
#include "core/rt_chunk.h"
#include "engine/text_search.h"
#include "host/le_bytes.h"

namespace {

using le::rd16;
using le::wr16;
using le::wr32;
uint32_t roundEven(uint32_t n) { return n + (n & 1u); }

constexpr uint32_t kAttrHead = 26;
constexpr uint32_t kCaptionHead = 28;
constexpr uint32_t kAltTextHead = 12;
constexpr uint32_t kTargetHead = 12;
// The largest even number a 16-bit length word can hold, so a record within this limit still fits
// the word after padding.
constexpr uint32_t kLongestRecord = 0xFFFE;
constexpr uint32_t kFieldBlockRoom = 65406;
constexpr uint32_t kEventTextLimit = 65340;
constexpr uint16_t kJavaScriptAction = 4;

bool isAttributeRecord(uint16_t s) { return s == SIG_CD_HTML_ATTRIBUTES || s == SIG_CD_CELL_HTML_ATTRIBUTES; }

// The six texts of an attribute record (id, class, style, title, other,
// name), each bounded by the record. False for a record too short for its
// header.
struct attrtexts_info {
  const uint8_t* text[6];
  uint32_t length[6];
};
// Each text is cut to what is left of the record, so the offset cannot pass the end and the
// subtraction cannot wrap. With a record of 40 bytes and length words 10, 8 and 3, the texts get
// 10, 4 and 0 bytes. The texts are pointers into the record, without a terminator, and last only
// as long as it does.
bool splitAttributes(const uint8_t* record, uint32_t length, attrtexts_info* out) {
  if (length < kAttrHead) return false;
  uint32_t at = kAttrHead;
  for (int i = 0; i < 6; ++i) {
    const uint32_t n = std::min<uint32_t>(rd16(record + 4 + 2 * i), length - at);
    out->text[i] = record + at;
    out->length[i] = n;
    at += n;
  }
  return true;
}

// The slot (0 id ... 5 name) of an attribute number: 1 name, 2 id, 3
// class, 4 style, 5 title, 6 other; -1 for any other.
int slotOfAttribute(uint16_t number) {
  switch (number) {
    case 1: return 5;
    case 2: return 0;
    case 3: return 1;
    case 4: return 2;
    case 5: return 3;
    case 6: return 4;
    default: return -1;
  }
}

// Null counts as an empty text, and a longer text is measured only up to the record limit.
uint32_t textLength(const char* text) { return text ? static_cast<uint32_t>(strnlen(text, kLongestRecord)) : 0; }

}  // namespace

// Points the emitted record at a new zeroed block, so a pad byte is already 0. The old content is
// not copied: a caller that needs it must save the old pointer and length before the call. A
// length of 43 gives a block and a record length of 44. When the allocation fails, the emitted
// record is left as it was.
uint8_t* ReplaceEmittedRecord(alteremit_info* e, alterctx_info* c, uint32_t length) {
  const uint32_t even = roundEven(length);
  auto* block = static_cast<uint8_t*>(TRACKED_ALLOC(c->session, even, 1));
  if (!block) return nullptr;
  std::memset(block, 0, even);
  e->record = block;
  e->length = even;
  e->trackedBlock = block;
  return block;
}

// Changes the font bytes from offset 7 and the colour at 11 to 16, so the caption must have at
// least 17 bytes. A spec that does not parse leaves the caption untouched.
STATUS ApplyCaptionFont(uint8_t* caption, const char* spec, bool keepTextColor, alterctx_info* c) {
  fontchange_info changes[2] = {};
  fontmask_info masks[2] = {};
  STATUS status = ParseFontSpec(spec, nullptr, c->writer.item, changes, masks);
  if (status != NOERROR) return status;
  uint32_t rgb = 0;
  uint16_t flags = 0;
  ApplyFontChangeToBytes(caption + 7, &rgb, &flags, changes[0], masks[0]);
  // With no colour from the spec, the palette entry named by byte 9 is used; the check against 16
  // keeps the index in range. When keepTextColor is set, rgb is written as it stands.
  if (rgb == 0 && !keepTextColor && caption[9] < 16) rgb = ColorPalette[caption[9]];
  wr16(caption + 11, COLOR_VALUE_RGB);
  caption[13] = RGBRed(rgb);
  caption[14] = RGBGreen(rgb);
  caption[15] = RGBBlue(rgb);
  caption[16] = 0;
  return NOERROR;
}

// Step 4 of the property text: an attribute record from the six keys
// prefix+"ID=" ... prefix+"Name=", each key given taking the place of the
// old record's text (old may be null: a new record). Made in out, at most
// capacity bytes; the length written is even.
STATUS BuildAttributeRecordFromKeys(const char* options, const char* prefix, const uint8_t* old, uint32_t oldLength,
                                    uint16_t signature, char* valueSlot, uint8_t* out, uint32_t capacity,
                                    uint32_t* written) {
  // The order is that of the texts in the record: key i belongs to the length word at 4 + 2 * i.
  static const char* const kKeys[6] = {"ID=", "Class=", "Style=", "Title=", "Other=", "Name="};
  attrtexts_info own{};
  // An old record too short for its header is treated like none, and the result is then built from
  // the keys alone.
  const bool haveOld = old && splitAttributes(old, oldLength, &own);
  if (capacity < kAttrHead) return STS_BAD_ARGUMENT;
  std::memset(out, 0, kAttrHead);
  // Keeps the header bytes behind the six length words; the signature, the record length and the
  // text lengths are all written again below.
  if (haveOld) std::memcpy(out, old, kAttrHead);
  uint32_t used = kAttrHead;
  char key[40];
  for (int i = 0; i < 6; ++i) {
    std::snprintf(key, sizeof key, "%s%s", prefix, kKeys[i]);
    const uint8_t* text = nullptr;
    uint32_t n = 0;
    // The one value slot serves all six keys, so each value has to be copied out before the next
    // look-up.
    if (options && GetPropertyValue(options, key, valueSlot, kValueSlotSize)) {
      text = reinterpret_cast<const uint8_t*>(valueSlot);
      n = static_cast<uint32_t>(std::strlen(valueSlot));
    } else if (haveOld) {
      text = own.text[i];
      n = own.length[i];
    }
    // The extra byte is kept for padding, so the rounding below cannot pass the capacity. With
    // capacity 100 and 26 bytes used, a text of 73 fits and ends at 99, padded to 100; one of 74
    // is refused.
    if (used + n + 1 > capacity) return STS_BAD_ARGUMENT;
    if (n) std::memmove(out + used, text, n);
    wr16(out + 4 + 2 * i, static_cast<uint16_t>(n));
    used += n;
  }
  const uint32_t length = roundEven(used);
  if (length > used) out[used] = 0;
  wr16(out, signature);
  wr16(out + 2, static_cast<uint16_t>(length));
  *written = length;
  return NOERROR;
}

namespace {

// The old record's own texts must not be overwritten while the new one is
// made: the rebuilt record goes to the context's scratch area.
STATUS rebuildAttributes(alteremit_info* e, alterctx_info* c, const char* prefix) {
  uint32_t length = 0;
  // The record keeps its own signature, so a cell's attribute record stays one. On failure the
  // emitted record still points at the old bytes.
  STATUS status = BuildAttributeRecordFromKeys(c->text1, prefix, e->record, e->length, e->signature,
                                               c->session->ValueSlot2, c->scratch, sizeof c->scratch, &length);
  if (status != NOERROR) return status;
  e->record = c->scratch;
  e->length = length;
  MarkItemModified(c);
  return NOERROR;
}

// ---- Read one HTML attribute (2421) ----

STATUS getAttribute(alteremit_info* e, alterctx_info* c) {
  attrtexts_info texts{};
  if (!isAttributeRecord(e->signature) || !splitAttributes(e->record, e->length, &texts)) return NOERROR;
  const int slot = slotOfAttribute(c->subCode);
  // An attribute number without a slot leaves both the text buffer and the found mark as they
  // were.
  if (slot < 0) return NOERROR;
  LSXLsiSession* s = c->session;
  // One byte is kept back for the terminator. An empty attribute still counts as found, with
  // length 0, and a later attribute record replaces the text of an earlier one.
  const uint32_t n = std::min<uint32_t>(texts.length[slot], kTextBufferSize - 1);
  if (n) std::memcpy(s->TextBuffer, texts.text[slot], n);
  s->TextBuffer[n] = '\0';
  s->TextLength = static_cast<uint16_t>(n);
  c->found = 1;
  return NOERROR;
}

// ---- Write one HTML attribute (2422) ----

// A cell's attribute state per table depth: 0 no cell of the target open,
// 1 open without an attribute record, 2 open with one.
uint8_t& cellState(alterctx_info* c, int32_t depth) {
  // Returns a reference, so callers read and set the state through it. Depths outside the array
  // share its first or last slot.
  return c->cellAttributeState[std::clamp<int32_t>(depth, 0, kLevelSlots - 1)];
}

// A new attribute record with only the asked attribute's text set.
STATUS writeNewAttribute(uint16_t signature, alterctx_info* c) {
  const int slot = slotOfAttribute(c->subCode);
  // A text too long for the scratch area is cut, not refused; the byte taken off keeps room for
  // the pad.
  const uint32_t n = std::min<uint32_t>(textLength(c->text2), sizeof c->scratch - kAttrHead - 1);
  const uint32_t length = roundEven(kAttrHead + n);
  uint8_t* record = c->scratch;
  std::memset(record, 0, length);
  wr16(record, signature);
  wr16(record + 2, static_cast<uint16_t>(length));
  // Only one length is set, so the text lies right behind the header whatever its slot. A style
  // text (number 4, slot 2) has its length at 8; a number without a slot is stored as slot 4, with
  // its length at 12.
  wr16(record + 4 + 2 * (slot < 0 ? 4 : slot), static_cast<uint16_t>(n));
  if (n) std::memcpy(record + kAttrHead, c->text2, n);
  // Goes straight to the writer, and so lands ahead of the record now being handled.
  STATUS status = WriteRecord(record, signature, length, &c->writer);
  if (status == NOERROR) MarkItemModified(c);
  return status;
}

// Splices the new text between the texts before and after it. With lengths 3, 4, 5, 0, 2, 0 and a
// style text of 8, before is 33, oldEnd 38 and rest 2, which makes 43 bytes, padded to 44. The
// rest is summed from the text lengths, so the old pad byte is not carried along.
STATUS replaceAttribute(alteremit_info* e, alterctx_info* c) {
  attrtexts_info texts{};
  const int slot = slotOfAttribute(c->subCode);
  if (slot < 0 || !splitAttributes(e->record, e->length, &texts)) return NOERROR;
  const uint32_t n = textLength(c->text2);
  const uint32_t before = static_cast<uint32_t>(texts.text[slot] - e->record);
  const uint32_t oldEnd = before + texts.length[slot];
  uint32_t rest = 0;
  for (int i = slot + 1; i < 6; ++i) rest += texts.length[i];
  const uint32_t length = before + n + rest;
  if (length > kLongestRecord) return STS_BAD_ARGUMENT;
  // Must be saved here, because the next call points the emitted record at the new, empty block.
  const uint8_t* old = e->record;
  uint8_t* record = ReplaceEmittedRecord(e, c, length);
  if (!record) return STS_OUT_OF_MEMORY;
  // Brings over the signature and the other five text lengths too; only the record length and the
  // changed text's length need writing afterwards.
  std::memcpy(record, old, before);
  if (n) std::memcpy(record + before, c->text2, n);
  if (rest) std::memcpy(record + before + n, old + oldEnd, rest);
  wr16(record + 2, static_cast<uint16_t>(e->length));
  wr16(record + 4 + 2 * slot, static_cast<uint16_t>(n));
  MarkItemModified(c);
  return NOERROR;
}

// Number1 chooses the place: 1 for the plain attribute record, 2 for a cell's, 0 for either. An
// existing record is rewritten where it stands. A missing one is added only for place 1, before
// the pretable begin, and for place 2, at the end of a cell, so place 0 changes existing records
// only.
STATUS setAttribute(alteremit_info* e, alterctx_info* c) {
  const uint16_t place = c->number1;
  const uint16_t s = e->signature;
  // Cell states left from the previous target would otherwise add a record for a cell that is not
  // part of this one.
  if (c->startRan) std::fill(std::begin(c->cellAttributeState), std::end(c->cellAttributeState), 0);
  if ((s == SIG_CD_HTML_ATTRIBUTES && (place == 0 || place == 1)) ||
      (s == SIG_CD_CELL_HTML_ATTRIBUTES && (place == 0 || place == 2))) {
    c->found = 1;
    // Notes that the open cell has its record, so its end does not add a second one.
    if (s == SIG_CD_CELL_HTML_ATTRIBUTES && cellState(c, c->tableDepth) == 1) cellState(c, c->tableDepth) = 2;
    return replaceAttribute(e, c);
  }
  if (IsTableBeginRecord(s) && (place == 0 || place == 2)) c->found = 0;
  if (s == SIG_CD_PRETABLEBEGIN && place == 1 && !c->found && c->pretableBracketOpen) {
    // The attribute record closes the bracket the target's start opened.
    c->pretableBracketOpen = 0;
    STATUS status = writeNewAttribute(SIG_CD_HTML_ATTRIBUTES, c);
    if (status != NOERROR) return status;
    status = WriteEndRecord(BEGIN_VERSION_GRAPHIC, SIG_CD_PRETABLEBEGIN, &c->writer);
    if (status != NOERROR) return status;
    c->found = 0;
    return NOERROR;
  }
  if (place != 2) return NOERROR;
  // A cell without an attribute record gets one at the end of its content:
  // ahead of the next cell or the table end of its own table, and only for
  // cells opened inside this target.
  const bool cell = IsCellRecord(s);
  const bool tableEnd = IsTableEndRecord(s);
  if (!cell && !tableEnd) return NOERROR;
  // The cells of the table that ends are tracked one level deeper than tableDepth at this point:
  // with tableDepth 1, the state to look at is that of depth 2.
  const int32_t depth = tableEnd ? c->tableDepth + 1 : c->tableDepth;
  if (cellState(c, depth) == 1) {
    STATUS status = writeNewAttribute(SIG_CD_CELL_HTML_ATTRIBUTES, c);
    if (status != NOERROR) return status;
  }
  // Has to follow the check above, which still needs the state of the cell just ended. A new cell
  // starts as 1 and a table end clears its level.
  cellState(c, depth) = cell ? 1 : 0;
  // After a nested table, found again speaks for the cell around it: it is 0 when that cell is
  // still waiting for its record, else 1.
  c->found = cell ? 0 : (cellState(c, c->tableDepth) != 1);
  return NOERROR;
}

// ---- Property text applied by target type (2437) ----

bool has(const char* options, const char* key) { return options && FindTextNoCase(options, key); }

// A text value of the property text into the second value slot.
const char* value(alterctx_info* c, const char* key) {
  // Every call reuses the same slot, so a result must be used up before the next call. Null means
  // there is no property text or the key is not in it.
  char* slot = c->session->ValueSlot2;
  return c->text1 && GetPropertyValue(c->text1, key, slot, kValueSlotSize) ? slot : nullptr;
}

// A copy of the record the case may change where it lies.
uint8_t* editableCopy(alteremit_info* e, alterctx_info* c) {
  // Both are read before ReplaceEmittedRecord changes them.
  const uint8_t* old = e->record;
  const uint32_t length = e->length;
  uint8_t* copy = ReplaceEmittedRecord(e, c, length);
  if (!copy) return nullptr;
  std::memcpy(copy, old, length);
  // Restores the exact length, since the replacement set the rounded one: a record of 27 bytes
  // lies in a block of 28 but still goes out as 27.
  e->length = length;
  return copy;
}

// A record made of the old one's fixed part and a new text, the text length
// word at lengthAt; the record length word holds the even length.
STATUS replaceText(alteremit_info* e, alterctx_info* c, uint32_t fixed, uint32_t lengthAt, const char* text) {
  // Whatever followed the fixed part in the old record is dropped. An alternative text of 5
  // characters behind a head of 12 gives 17, so the record length word becomes 18 and the text
  // length word 5.
  const uint32_t n = textLength(text);
  if (e->length < fixed || fixed + n > kLongestRecord) return STS_BAD_ARGUMENT;
  const uint8_t* old = e->record;
  uint8_t* record = ReplaceEmittedRecord(e, c, fixed + n);
  if (!record) return STS_OUT_OF_MEMORY;
  std::memcpy(record, old, fixed);
  if (n) std::memcpy(record + fixed, text, n);
  wr16(record + 2, static_cast<uint16_t>(e->length));
  wr16(record + lengthAt, static_cast<uint16_t>(n));
  MarkItemModified(c);
  return NOERROR;
}

// Compares only the first six letters, ignoring case, so a longer word with the same start counts
// too. Any other word leaves the position byte alone.
void applyCaptionPosition(uint8_t* caption, const char* position) {
  if (!position) return;
  if (strncasecmp(position, "Center", 6) == 0) caption[6] = 1;
  if (strncasecmp(position, "Bottom", 6) == 0) caption[6] = 0;
}

STATUS captionRecord(alteremit_info* e, alterctx_info* c) {
  if (e->length < kCaptionHead) return NOERROR;
  // The text sits in the shared value slot, so replaceText must copy it before the position and
  // the font are looked up below.
  const char* text = value(c, "Caption=");
  STATUS status = NOERROR;
  if (text) {
    status = replaceText(e, c, kCaptionHead, 4, text);
  } else if (has(c->text1, "CaptionPosition=") || has(c->text1, "CaptionFont=")) {
    // Without a new text the record keeps its size, but position and font still need a copy that
    // may be written to.
    status = editableCopy(e, c) ? NOERROR : STS_OUT_OF_MEMORY;
  }
  if (status != NOERROR) return status;
  // Position and font are changed in the tracked block and not in the source record. The length
  // check at the top makes sure that the bytes up to 16, which the font step writes, exist.
  if (e->trackedBlock) {
    auto* caption = static_cast<uint8_t*>(e->trackedBlock);
    applyCaptionPosition(caption, value(c, "CaptionPosition="));
    if (const char* spec = value(c, "CaptionFont=")) status = ApplyCaptionFont(caption, spec, false, c);
    MarkItemModified(c);
  }
  return status;
}

bool borderKeys(const char* options) {
  return has(options, "BorderStyle=") || has(options, "BorderColor=") || has(options, "BorderEffects=") ||
         has(options, "BorderThickness");
}

STATUS applyBorder(alteremit_info* e, alterctx_info* c) {
  if (e->length < kBorderLength) return NOERROR;
  uint8_t* border = editableCopy(e, c);
  if (!border) return STS_OUT_OF_MEMORY;
  STATUS status = ApplyBorderProperties(c->session, SIG_CD_BORDERINFO, border, c->text1, 0);
  if (status == NOERROR) MarkItemModified(c);
  return status;
}

STATUS graphicProperties(alteremit_info* e, alterctx_info* c) {
  propertystates_info& marks = c->propertyStates;
  switch (e->signature) {
    case SIG_CD_GRAPHIC:
      // Opens a bracket ahead of the graphic unless one is open already, by the flag or by the top
      // of the begin stack, which lies at index beginDepth. A property text without an equals sign
      // holds no key, so nothing is opened for it.
      if (c->text1 && std::strchr(c->text1, '=') && !c->graphicBlockOpen &&
          !(c->beginDepth > 0 && c->beginStack[c->beginDepth] == SIG_CD_GRAPHIC)) {
        STATUS status = WriteBeginRecord(BEGIN_VERSION_GRAPHIC, SIG_CD_GRAPHIC, &c->writer);
        if (status != NOERROR) return status;
        c->graphicBlockOpen = 1;
        MarkItemModified(c);
      }
      return NOERROR;
    case SIG_CD_CAPTION: {
      // Only the first caption of a target is changed. The mark is set even when no caption key is
      // given, so a later caption stays as it is.
      if (marks.graphicCaptionWritten) return NOERROR;
      STATUS status = captionRecord(e, c);
      marks.graphicCaptionWritten = 1;
      return status;
    }
    case SIG_CD_HTML_ATTRIBUTES:
      // Set whether or not a key is given: it records that the graphic has an attribute record.
      marks.graphicAttributesWritten = 1;
      // The key is sought without its ending, so one search covers all six keys that start with
      // it. Without any of them the record goes out unchanged.
      return has(c->text1, "GraphicHTML") ? rebuildAttributes(e, c, "GraphicHTML") : NOERROR;
    case SIG_CD_ALTTEXT: {
      if (marks.graphicAltTextWritten) return NOERROR;
      marks.graphicAltTextWritten = 1;
      // Fetched after the mark is set, so only the first such record of a target can take the
      // text.
      const char* text = value(c, "AltText=");
      return text ? replaceText(e, c, kAltTextHead, 4, text) : NOERROR;
    }
    case SIG_CD_BORDERINFO:
      marks.graphicBorderSeen = 1;
      return applyBorder(e, c);
    default:
      return NOERROR;
  }
}

STATUS paragraphProperties(alteremit_info* e, alterctx_info* c) {
  // An existing border is edited in place; a new one is made only at a paragraph reference with no
  // border beside it.
  if (e->signature == SIG_CD_BORDERINFO) return applyBorder(e, c);
  if (e->signature != SIG_CD_PABREFERENCE || !borderKeys(c->text1)) return NOERROR;
  const recnode_info* next = c->currentNode ? c->currentNode->next : nullptr;
  const recnode_info* prev = c->currentNode ? c->currentNode->prev : nullptr;
  // A border may stand bare or inside a bracket. Seen from the reference, a bracket that follows
  // shows its begin record first and one that precedes shows its end record last, which is why the
  // two calls pass different signatures.
  auto isBorder = [](const recnode_info* n, uint16_t bracket) {
    return n && (n->signature == SIG_CD_BORDERINFO ||
                 (n->signature == bracket && BlockTypeOf(n->data, n->length) == SIG_CD_BORDERINFO));
  };
  // A border written ahead of the reference by an earlier call counts too:
  // a paragraph never gets a second one.
  if (!next || isBorder(next, SIG_CD_BEGIN) || isBorder(prev, SIG_CD_END)) return NOERROR;
  // Starts from zeros, so a property the text does not give is 0 unless ApplyBorderProperties sets
  // it. The finished border is written ahead of the reference, which then goes out unchanged.
  uint8_t border[kBorderLength] = {};
  wr16(border, SIG_CD_BORDERINFO);
  wr16(border + 2, kBorderLength);
  STATUS status = ApplyBorderProperties(c->session, SIG_CD_BORDERINFO, border, c->text1, 1);
  if (status == NOERROR) status = WriteRecord(border, SIG_CD_BORDERINFO, kBorderLength, &c->writer);
  if (status == NOERROR) MarkItemModified(c);
  return status;
}

STATUS ruleProperties(alteremit_info* e, alterctx_info* c) {
  if (e->signature == SIG_CD_HRULE) {
    uint8_t* rule = editableCopy(e, c);
    if (!rule) return STS_OUT_OF_MEMORY;
    STATUS status = ApplyHorizontalRuleProperties(c->session, SIG_CD_HRULE, rule, e->length, c->text1);
    if (status == NOERROR) MarkItemModified(c);
    return status;
  }
  if (e->signature != SIG_CD_HTML_ATTRIBUTES) return NOERROR;
  // Noted even when no key applies, as it tells that the rule already has an attribute record.
  c->propertyStates.attributeRecordSeen = 1;
  return has(c->text1, "HRHTML") ? rebuildAttributes(e, c, "HRHTML") : NOERROR;
}

void storeLength(uint8_t* at, const char* text) {
  // The stored length is loaded first, so the parser starts from the present value and not from an
  // empty one.
  CSSLENGTH length = LoadCSSLength(at);
  ParseCSSLength(&length, text, 0);
  StoreCSSLength(at, length);
}

void storeDouble(uint8_t* at, const char* text) {
  const double v = std::strtod(text, nullptr);
  // Copied bytewise because the field lies at an offset in a byte block and need not be aligned
  // for a double.
  std::memcpy(at, &v, sizeof v);
}

STATUS layerPosition(alteremit_info* e, alterctx_info* c) {
  // Covers the last field written below, the 8 bytes of the double at 64.
  constexpr uint32_t kPositionLength = 72;
  if (e->length < kPositionLength) return NOERROR;
  static const char* const kKeys[] = {"ZIndex=", "Top=", "Left=", "Scheme=", "BrowserLeftOffset=",
                                      "BrowserRightOffset="};
  // Looks for any key before copying, so a record that nothing changes is neither copied nor
  // marked as modified.
  if (std::none_of(std::begin(kKeys), std::end(kKeys), [&](const char* k) { return value(c, k) != nullptr; }))
    return NOERROR;
  uint8_t* p = editableCopy(e, c);
  if (!p) return STS_OUT_OF_MEMORY;
  // A negative index keeps its two's complement form: -1 is stored as FFFFFFFF.
  if (const char* v = value(c, "ZIndex=")) wr32(p + 4, static_cast<uint32_t>(std::strtol(v, nullptr, 10)));
  if (const char* v = value(c, "Top=")) storeLength(p + 8, v);
  if (const char* v = value(c, "Left=")) storeLength(p + 20, v);
  if (const char* v = value(c, "Scheme=")) {
    // A word that is none of the four leaves the scheme byte as it was.
    if (strcasecmp(v, "absolute") == 0) p[2] = 1;
    else if (strcasecmp(v, "static") == 0) p[2] = 0;
    else if (strcasecmp(v, "relative") == 0) p[2] = 2;
    else if (strcasecmp(v, "fixed") == 0) p[2] = 3;
  }
  if (const char* v = value(c, "BrowserLeftOffset=")) storeDouble(p + 56, v);
  if (const char* v = value(c, "BrowserRightOffset=")) storeDouble(p + 64, v);
  MarkItemModified(c);
  return NOERROR;
}

STATUS layerBox(alteremit_info* e, alterctx_info* c) {
  // The second length starts at 14 and has the 12 bytes up to here, the same distance as between
  // the two lengths.
  constexpr uint32_t kBoxLength = 26;
  if (e->length < kBoxLength || (!value(c, "Width=") && !value(c, "Height="))) return NOERROR;
  uint8_t* p = editableCopy(e, c);
  if (!p) return STS_OUT_OF_MEMORY;
  if (const char* v = value(c, "Width=")) storeLength(p + 2, v);
  if (const char* v = value(c, "Height=")) storeLength(p + 14, v);
  MarkItemModified(c);
  return NOERROR;
}

// The background picture's name in its resource reference; the record is
// rebuilt in the scratch area when the name's length changes.
STATUS layerBackgroundImage(alteremit_info* e, alterctx_info* c) {
  constexpr uint32_t kNameAt = 34;
  const uint8_t* r = e->record;
  // Only a reference with exactly these four words is touched; other resources pass through
  // unchanged.
  if (e->length < kNameAt || rd16(r + 8) != 3 || rd16(r + 10) != 19 || rd16(r + 4) != 0 || rd16(r + 6) != 0)
    return NOERROR;
  const char* name = value(c, "BackgroundImage=");
  if (!name) return NOERROR;
  // The name lies behind the fixed part and two texts of variable length. With words 6 and 0 it
  // starts at 40. If the old name has 6 bytes, the record 46 and the new name 9, the rest is 0 and
  // the length 49, padded to 50.
  const uint32_t at = kNameAt + rd16(r + 14) + rd16(r + 16);
  if (at > e->length) return NOERROR;
  // Cut to the record's end, so the rest computed below cannot wrap.
  const uint32_t oldName = std::min<uint32_t>(rd16(r + 12), e->length - at);
  const uint32_t n = textLength(name);
  const uint32_t rest = e->length - at - oldName;
  const uint32_t length = at + n + rest;
  // Checked with the pad byte included, before anything is written to the scratch area.
  if (roundEven(length) > sizeof c->scratch) return STS_BAD_ARGUMENT;
  uint8_t* out = c->scratch;
  std::memcpy(out, r, at);
  std::memcpy(out + at, name, n);
  std::memmove(out + at + n, r + at + oldName, rest);
  if (length & 1u) out[length] = 0;
  wr16(out + 2, static_cast<uint16_t>(roundEven(length)));
  wr16(out + 12, static_cast<uint16_t>(n));
  e->record = out;
  e->length = roundEven(length);
  MarkItemModified(c);
  return NOERROR;
}

STATUS layerBackground(alteremit_info* e, alterctx_info* c) {
  const char* v = value(c, "BackgroundRepeat=");
  if (!v || e->length < 3) return NOERROR;
  // Zero stands for a word that is not known, and then the record is left alone. Four of the words
  // are matched by their first letters only, so "vertical" and "vert" both give 2.
  uint8_t repeat = 0;
  if (strcasecmp(v, "once") == 0) repeat = 1;
  else if (strcasecmp(v, "tile") == 0) repeat = 4;
  else if (strncasecmp(v, "vert", 4) == 0) repeat = 2;
  else if (strncasecmp(v, "horiz", 5) == 0) repeat = 3;
  else if (strncasecmp(v, "cente", 5) == 0) repeat = 6;
  else if (strncasecmp(v, "size", 4) == 0) repeat = 5;
  if (repeat == 0) return NOERROR;
  uint8_t* p = editableCopy(e, c);
  if (!p) return STS_OUT_OF_MEMORY;
  p[2] = repeat;
  MarkItemModified(c);
  return NOERROR;
}

STATUS layerProperties(alteremit_info* e, alterctx_info* c) {
  switch (e->signature) {
    case SIG_CD_POSITIONING:
      return layerPosition(e, c);
    case SIG_CD_BOXSIZE:
      return layerBox(e, c);
    case SIG_CD_RESOURCE:
      // A resource counts as the layer's picture only when the innermost open bracket is a layer
      // background.
      if (c->beginDepth > 0 && c->beginStack[c->beginDepth] == SIG_CD_LAYER_BACKGROUND)
        return layerBackgroundImage(e, c);
      return NOERROR;
    case SIG_CD_LAYER_BACKGROUND:
      return layerBackground(e, c);
    case SIG_CD_HTML_ATTRIBUTES:
      c->propertyStates.attributeRecordSeen = 1;
      c->propertyStates.layerAttributesWritten = 1;
      return has(c->text1, "LayerHTML") ? rebuildAttributes(e, c, "LayerHTML") : NOERROR;
    default:
      return NOERROR;
  }
}

bool linkAttributeKeys(const char* options) {
  // The same six keys that an empty prefix gives in BuildAttributeRecordFromKeys, so this test and
  // the rebuild agree on what counts.
  static const char* const kKeys[6] = {"ID=", "Class=", "Style=", "Title=", "Other=", "Name="};
  for (const char* k : kKeys) {
    // Only the answer matters, so the value itself is thrown away and two bytes are enough to
    // receive it.
    char probe[2];
    if (options && GetPropertyValue(options, k, probe, sizeof probe)) return true;
  }
  return false;
}

// A target frame record of the value, the name length at 4 and the text at
// 12, padded to even.
STATUS writeTargetFrame(const char* name, alterctx_info* c) {
  // A longer name is cut to fit the scratch area, with a byte left for the pad. A name of 5
  // characters gives 17 bytes, padded to 18.
  const uint32_t n = std::min<uint32_t>(textLength(name), sizeof c->scratch - kTargetHead - 1);
  const uint32_t length = roundEven(kTargetHead + n);
  uint8_t* record = c->scratch;
  std::memset(record, 0, length);
  wr16(record, SIG_CD_TARGET);
  wr16(record + 2, static_cast<uint16_t>(length));
  wr16(record + 4, static_cast<uint16_t>(n));
  if (n) std::memcpy(record + kTargetHead, name, n);
  return WriteRecord(record, SIG_CD_TARGET, length, &c->writer);
}

STATUS linkProperties(alteremit_info* e, alterctx_info* c) {
  propertystates_info& marks = c->propertyStates;
  switch (e->signature) {
    case SIG_CD_HOTSPOTBEGIN2: {
      const recnode_info* next = c->currentNode ? c->currentNode->next : nullptr;
      const char* target = value(c, "Target=");
      // A target frame that already follows is left to its own case below, which puts the new name
      // into it; writing one here as well would give the link two.
      if (!target || marks.linkTargetWritten || (next && next->signature == SIG_CD_TARGET)) return NOERROR;
      // The begin goes first, then the frame right behind it.
      STATUS status = WriteRecord(e->record, e->signature, e->length, &c->writer);
      if (status == NOERROR) status = writeTargetFrame(target, c);
      if (status != NOERROR) return status;
      // The begin has been written by hand above, so length 0 keeps it from going out a second
      // time.
      e->length = 0;
      marks.linkTargetWritten = 1;
      MarkItemModified(c);
      return NOERROR;
    }
    case SIG_CD_TARGET: {
      const char* target = value(c, "Target=");
      if (!target || e->length < kTargetHead) return NOERROR;
      marks.linkTargetWritten = 1;
      return replaceText(e, c, kTargetHead, 4, target);
    }
    case SIG_CD_HTML_ATTRIBUTES:
      // Must be set before the key test: the link's end looks at it and adds a record only when
      // the link had none.
      marks.attributeRecordSeen = 1;
      if (!linkAttributeKeys(c->text1)) return NOERROR;
      marks.linkAttributesWritten = 1;
      return rebuildAttributes(e, c, "");
    case SIG_CD_HOTSPOTEND2: {
      // The end is the last place where a missing attribute record can still be put inside the
      // link, so it is written here, ahead of the end record.
      if (marks.attributeRecordSeen || marks.linkAttributesWritten || !linkAttributeKeys(c->text1)) return NOERROR;
      uint32_t length = 0;
      STATUS status = BuildAttributeRecordFromKeys(c->text1, "", nullptr, 0, SIG_CD_HTML_ATTRIBUTES,
                                                   c->session->ValueSlot2, c->scratch, sizeof c->scratch, &length);
      if (status == NOERROR) status = WriteRecord(c->scratch, SIG_CD_HTML_ATTRIBUTES, length, &c->writer);
      if (status != NOERROR) return status;
      marks.linkAttributesWritten = 1;
      MarkItemModified(c);
      return NOERROR;
    }
    default:
      return NOERROR;
  }
}

STATUS targetProperties(alteremit_info* e, alterctx_info* c) {
  // The marks have to last from record to record within a target, so they are cleared only when a
  // new target has started.
  if (c->startRan) {
    // What one target held says nothing of the next one.
    propertystates_info& m = c->propertyStates;
    m.graphicAltTextWritten = m.graphicCaptionWritten = m.graphicAttributesWritten = m.graphicBorderSeen = 0;
    m.attributeRecordSeen = m.layerAttributesWritten = m.linkTargetWritten = m.linkAttributesWritten = 0;
  }
  switch (c->subCode) {
    case TARGET_GRAPHIC:
      return graphicProperties(e, c);
    case TARGET_PARAGRAPH:
    case TARGET_PARAGRAPHLIST:
      return paragraphProperties(e, c);
    case TARGET_HR:
      return ruleProperties(e, c);
    case TARGET_LAYER:
      return layerProperties(e, c);
    case TARGET_URLLINK:
      return linkProperties(e, c);
    default:
      return NOERROR;
  }
}

// ---- Field capture (2416) ----

bool isFieldCompanion(uint16_t s) {
  return s == SIG_CD_EXT_FIELD || s == SIG_CD_EXT2_FIELD || s == SIG_CD_EMBEDDED_CONTROL;
}

int companionSlot(uint16_t s) {
  switch (s) {
    case SIG_CD_EXT_FIELD: return FIELD_SLOT_EXT;
    case SIG_CD_EXT2_FIELD: return FIELD_SLOT_EXT2;
    // Reached by the embedded control alone, as long as callers test with isFieldCompanion first.
    default: return FIELD_SLOT_CONTROL;
  }
}

// The field's name, bounded by the record; false for a record too short.
bool fieldName(const uint8_t* r, uint32_t length, const char** name, uint16_t* nameLength) {
  constexpr uint32_t kFieldFixed = 36;
  if (length < kFieldFixed) return false;
  // Three parts of variable length lie between the fixed part and the name. With lengths 10, 4 and
  // 0 the name starts at 50; if the record has 60 bytes and the name word says 12, the name is cut
  // to 10. It points into the record and has no terminator.
  const uint32_t at = kFieldFixed + rd16(r + 22) + rd16(r + 24) + rd16(r + 28);
  if (at > length) return false;
  *name = reinterpret_cast<const char*>(r + at);
  *nameLength = static_cast<uint16_t>(std::min<uint32_t>(rd16(r + 30), length - at));
  return true;
}

// True when the field record is one the pattern (when given) names as a whole.
bool fieldWanted(const uint8_t* r, uint32_t length, alterctx_info* c) {
  const char* name = nullptr;
  uint16_t n = 0;
  if (!fieldName(r, length, &name, &n)) return false;
  // Here the sub-code is the length of the pattern; with 0 or no text, every field long enough to
  // be read is wanted.
  if (c->subCode == 0 || !c->text1) return true;
  const uint16_t patternLength = static_cast<uint16_t>(strnlen(c->text1, c->subCode));
  const QuelmRTChunk* chunk = c->chunk;
  uint16_t matched = 0;
  const int32_t at = FindWildcardText(name, n, c->text1, patternLength, 1, chunk->CaseSensitive,
                                      chunk->AccentSensitive, 0, 0, &matched,
                                      c->session->WorkState->CharsetInfo);
  // The match must begin at the first character and cover the whole name: a match of 3 characters
  // in a name of 7 is not enough.
  return at == 0 && matched == n;
}

// The field record that the companion records from this node on belong to,
// or null when they belong to none.
const recnode_info* fieldAhead(const recnode_info* node) {
  // Steps over companion records only. Another kind of record before the field means that the
  // companions belong to none.
  for (const recnode_info* n = node; n; n = n->next) {
    if (n->signature == SIG_CD_FIELD) return n;
    if (!isFieldCompanion(n->signature)) return nullptr;
  }
  return nullptr;
}

bool capture(alterctx_info* c, int slot, const uint8_t* record, uint32_t length) {
  void* block = c->chunk->state->fieldEventAddresses[slot];
  // False tells the caller that nothing is held, so it must leave the record in the output. The
  // extra byte leaves a zero behind the copy.
  if (!block || length + 1 > kFieldBlockRoom) return false;
  std::memset(block, 0, length + 1);
  std::memcpy(block, record, length);
  return true;
}

const char* eventName(uint16_t type) {
  static const char* const kNames[] = {"OnClick",   "OnDblClick", "OnMouseDown", "OnMouseUp", "OnMouseOver",
                                       "OnMouseMove", "OnMouseOut", "OnKeyPress", "OnKeyDown", "OnKeyUp",
                                       "OnFocus",   "OnBlur",     "OnLoad",      "OnUnload",  "Header",
                                       "OnSubmit",  "OnReset",    "OnChange",    "OnError",   "OnHelp",
                                       "OnSelect"};
  // Types count from 1: 1 is OnClick, 15 is Header and 21 is OnSelect, while 0 and 22 give the
  // undefined name.
  return type >= 1 && type <= std::size(kNames) ? kNames[type - 1] : "UNDEFINED_EVENT";
}

// The JavaScript events that follow the field, each replacing the text of
// the one before in the text buffer.
void fieldScripts(alterctx_info* c) {
  LSXLsiSession* s = c->session;
  const recnode_info* n = c->currentNode ? c->currentNode->next : nullptr;
  for (; n; n = n->next) {
    // Script parts are stepped over, so the walk goes on from event to event; any other record
    // ends the field's events.
    if (n->signature != SIG_CD_EVENT) {
      if (n->signature == SIG_CD_SCRIPT_PART) continue;
      break;
    }
    const recnode_info* part = n->next;
    // Skips an event of another action or without a script part right behind it. The part must
    // hold its 18 header bytes, or the subtraction below would wrap. Only this first part is
    // copied.
    if (n->length < 12 || rd16(n->data + 10) != kJavaScriptAction || !part || part->signature != SIG_CD_SCRIPT_PART ||
        part->length < 18)
      continue;
    const uint32_t data = std::min<uint32_t>(rd16(part->data + 6), part->length - 18);
    const char* name = eventName(rd16(n->data + 8));
    int head = std::snprintf(s->TextBuffer, kTextBufferSize, "JavaScript:%s:", name);
    // The prefix counts towards the limit: "JavaScript:OnClick:" takes 19 characters and leaves
    // 65321. The total stays below 65536 and so fits the 16-bit text length.
    const uint32_t room = kEventTextLimit - static_cast<uint32_t>(head);
    const uint32_t copy = std::min(data, room);
    std::memcpy(s->TextBuffer + head, part->data + 18, copy);
    s->TextBuffer[head + copy] = '\0';
    s->TextLength = static_cast<uint16_t>(head + copy);
  }
}

STATUS fieldCapture(alteremit_info* e, alterctx_info* c) {
  if (!c->chunk || !c->chunk->state) return NOERROR;
  const uint16_t s = e->signature;
  if (isFieldCompanion(s)) {
    // Held only for a field that is rewritten; a field the pattern leaves
    // alone keeps every record of its own.
    const recnode_info* field = fieldAhead(c->currentNode ? c->currentNode->next : nullptr);
    if (!field || !fieldWanted(field->data, field->length, c)) return NOERROR;
    // The companion leaves the output only once it is held in its block; when it cannot be held,
    // it stays where it is.
    if (capture(c, companionSlot(s), e->record, e->length)) e->length = 0;
    return NOERROR;
  }
  if (s != SIG_CD_FIELD || !fieldWanted(e->record, e->length, c)) return NOERROR;
  if (!capture(c, FIELD_SLOT_FIELD, e->record, e->length)) return NOERROR;
  // Runs before the field is written anew, while the current node still leads to the events behind
  // it.
  fieldScripts(c);
  // The field's bracket, HTML attributes and events stay where they are:
  // the field is written anew inside them, under its own name.
  STATUS status = CopyFieldRecords(nullptr, c->text2, 0, "Modify", c);
  // Clears the first four bytes of each block, where a record has its signature and length, so the
  // next field does not pick up this one's companions. It comes before the status check so that a
  // failed copy leaves nothing behind either.
  for (int slot = 0; slot < 5; ++slot)
    if (void* block = c->chunk->state->fieldEventAddresses[slot]) std::memset(block, 0, 4);
  if (status != NOERROR) return status;
  // The field has been written anew by now, so the old record must not go out as well.
  e->length = 0;
  MarkItemModified(c);
  return NOERROR;
}

}  // namespace

// In all four cases, success with the emitted record untouched lets that record go out as it came.
STATUS HtmlValueGetCase(alteremit_info* e, alterctx_info* c) { return getAttribute(e, c); }
STATUS HtmlValueSetCase(alteremit_info* e, alterctx_info* c) { return setAttribute(e, c); }
STATUS TargetPropertiesSetCase(alteremit_info* e, alterctx_info* c) { return targetProperties(e, c); }
STATUS FieldCaptureCase(alteremit_info* e, alterctx_info* c) { return fieldCapture(e, c); }
