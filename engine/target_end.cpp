// The end of a target: new content goes in behind it (the Append actions),
// what the start or the records of the target opened is closed, properties
// gathered over the target are written, and a generation renders the range.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <iterator>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "host/host_charset.h"

#include "builders/builder_common.h"
#include "builders/field_copy.h"
#include "builders/file_hotspot_records.h"
#include "builders/graphic_records.h"
#include "builders/hotspot_records.h"
#include "builders/image_map_records.h"
#include "builders/layer_records.h"
#include "builders/link_records.h"
#include "builders/table_records.h"
#include "builders/text_file_import.h"
#include "core/attachments.h"
#include "core/colors.h"
#include "core/edit_filters.h"
#include "core/font_specs.h"
#include "core/option_strings.h"
#include "core/paragraphs.h"
#include "core/record_writer.h"
#include "core/rt_item.h"
#include "core/session.h"
#include "core/signatures.h"
#include "core/status.h"
#include "core/tracked_alloc.h"
#include "core/alter_contract.h"
#include "engine/item_lookups.h"
#include "engine/property_cases.h"
#include "core/chunk_definitions.h"
#include "core/upward_hooks.h"
#include "engine/chunk_types.h"
#include "core/engine_names.h"
#include "core/rt_chunk.h"
#include "core/sort_keys.h"
#include "core/export_contract.h"
#include "host/le_bytes.h"

namespace {

using le::wr16;
uint32_t roundEven(uint32_t n) { return n + (n & 1u); }

constexpr uint16_t kMaxAppendedBreaks = 32;
constexpr uint16_t kPageBreakPabLength = 70;
constexpr uint16_t kMaxLabelLength = 127;

SessionWorkState* work(alterctx_info* c) { return c->session->WorkState; }
QuelmRTItem* itemOf(alterctx_info* c) { return c->writer.item; }

// A caller's text of a given length: never beyond its terminator, which
// only ends it where a host character starts.
uint16_t boundedLength(const char* text, uint32_t length) {
  return static_cast<uint16_t>(HostTextExtent(text, std::min<uint32_t>(length, 0xFFFF)));
}

STATUS writeParagraph(alterctx_info* c) { return WriteRecord(c->paragraphRecord, SIG_CD_PARAGRAPH, 2, &c->writer); }
STATUS writePabReference(alterctx_info* c) { return WriteRecord(c->currentPabRef, SIG_CD_PABREFERENCE, 4, &c->writer); }
STATUS writePab(const _CDPABDEFEXT& pab, alterctx_info* c) {
  uint16_t length = std::min<uint16_t>(PabLength(pab), kPabFullLength);
  if (length < kPabBaseLength) length = kPabBaseLength;
  return WriteRecord(reinterpret_cast<const uint8_t*>(&pab), SIG_CD_PABDEFINITION, length, &c->writer);
}

}  // namespace

// The 8-byte header of new text: the item's text font, with the action's
// font spec applied when the permanent pen is on or a spec was given.
void NewTextHeader(alterctx_info* c, bool applySpec, uint8_t header[8]) {
  std::memcpy(header, ItemTextHeader(c), 8);
  wr16(header, SIG_CD_TEXT);
  wr16(header + 2, 8);
  if (!applySpec) return;
  uint32_t rgb = 0;
  uint16_t flags = 0;
  ApplyFontChangeToBytes(header + 4, &rgb, &flags, c->fontChanges[0], c->fontMasks[0]);
  if (rgb) {
    work(c)->TextColorRGB = rgb;
    work(c)->TextColorFlags = flags;
  }
}

namespace {

bool penOrSpec(alterctx_info* c) { return itemOf(c)->PermanentPen || c->text2; }

bool endOf(const recnode_info* n, std::initializer_list<uint16_t> blocks) {
  if (!n || n->signature != SIG_CD_END) return false;
  const uint16_t block = BlockTypeOf(n->data, n->length);
  return std::find(blocks.begin(), blocks.end(), block) != blocks.end();
}

// The record behind which appended text goes, to decide whether the text
// needs a paragraph of its own. After the walk there is no current record:
// the list's last one is looked at.
const recnode_info* recordBeforeAppend(alterctx_info* c) {
  const recnode_info* current = c->currentNode ? c->currentNode : (c->inputList ? c->inputList->tail : nullptr);
  const chunkdef_info* level = c->currentLevel;
  const bool fromOutside = level && (level->position == POSITION_INSIDE || level->position == POSITION_BEFORE ||
                                     level->position == POSITION_OUTSIDE);
  if (c->currentNode && fromOutside && c->targetOpen && c->currentNode->prev) return c->currentNode->prev;
  return current;
}

STATUS appendTextEnd(const uint8_t*, uint16_t, uint32_t, alterctx_info* c) {
  const recnode_info* look = recordBeforeAppend(c);
  const uint16_t s = look ? look->signature : 0;
  const bool joinsText =
      look && (s == SIG_CD_TEXT || s == SIG_CD_TABLECELL || s == SIG_CD_TABLEEND || s == SIG_CD_NESTEDTABLECELL ||
               s == SIG_CD_NESTEDTABLEEND || s == SIG_CD_HOTSPOTBEGIN2 || s == SIG_CD_HOTSPOTBEGIN ||
               s == SIG_CD_HOTSPOTEND || s == SIG_CD_HOTSPOTEND2 ||
               endOf(look, {SIG_CD_TEXT, SIG_CD_TABLEBEGIN, SIG_CD_TABLEEND, SIG_CD_HOTSPOTBEGIN2,
                            SIG_CD_HOTSPOTBEGIN, SIG_CD_HOTSPOTEND, SIG_CD_HOTSPOTEND2}));
  STATUS status = NOERROR;
  if (!joinsText) {
    if (s == SIG_CD_TABLEBEGIN || s == SIG_CD_NESTEDTABLEBEGIN) status = writeParagraph(c);
    if (status == NOERROR && c->currentPabValid) status = writePab(c->currentPab, c);
    if (status == NOERROR) status = writePabReference(c);
    if (status != NOERROR) return status;
  }
  uint8_t header[8];
  NewTextHeader(c, penOrSpec(c), header);
  const uint32_t rgb = work(c)->TextColorRGB;
  if (rgb) {
    status = WriteBeginRecord(BEGIN_VERSION_HOTSPOT, SIG_CD_TEXT, &c->writer);
    if (status != NOERROR) return status;
  }
  status = WriteTextRun(c->text1, boundedLength(c->text1, c->number1), header, &c->writer);
  if (status == NOERROR && rgb) {
    status = WriteColorRecord(static_cast<uint8_t>(SIG_CD_COLOR), rgb, work(c)->TextColorFlags, &c->writer);
    if (status == NOERROR) status = WriteEndRecord(BEGIN_VERSION_HOTSPOT, SIG_CD_TEXT, &c->writer);
  }
  if (status == NOERROR) MarkItemModified(c);
  return status;
}

// Line breaks (NUL characters) or tabs, at most 32.
STATUS appendBreaksEnd(const uint8_t*, uint16_t, uint32_t, alterctx_info* c) {
  char text[kMaxAppendedBreaks];
  const uint16_t count = std::min<uint16_t>(c->subCode, kMaxAppendedBreaks);
  std::memset(text, c->action == ACT_APPEND_TABS ? '\t' : '\0', sizeof text);
  uint8_t header[8];
  NewTextHeader(c, itemOf(c)->PermanentPen != 0, header);
  STATUS status = WriteTextRun(text, count, header, &c->writer);
  if (status == NOERROR && c->action == ACT_APPEND_NEWLINES && c->number1 != 0) {
    status = writeParagraph(c);
    if (status == NOERROR) status = writePabReference(c);
  }
  if (status == NOERROR) MarkItemModified(c);
  return status;
}

STATUS appendPageBreakEnd(const uint8_t*, uint16_t, uint32_t, alterctx_info* c) {
  STATUS status = writeParagraph(c);
  if (status != NOERROR) return status;
  _CDPABDEFEXT pab{};
  pab.pab.signature = SIG_CD_PABDEFINITION;
  pab.pab.length = kPageBreakPabLength;
  pab.pab.id = static_cast<uint16_t>(c->nextParagraphId + 1);
  ++c->nextParagraphId;
  pab.pab.leftMargin = 1440;
  pab.pab.firstLineLeftMargin = 1440;
  pab.pab.tabs[0] = 720;
  pab.pab.flags = PABFLAG_TOUCHED | PABFLAG_PAGINATE_BEFORE;
  status = WriteRecord(reinterpret_cast<const uint8_t*>(&pab), SIG_CD_PABDEFINITION, kPageBreakPabLength, &c->writer);
  if (status != NOERROR) return status;
  wr16(c->currentPabRef + 2, pab.pab.id);
  status = writePabReference(c);
  if (status != NOERROR) return status;
  char text[kMaxAppendedBreaks] = {};
  uint8_t header[8];
  NewTextHeader(c, false, header);
  status = WriteTextRun(text, std::min<uint16_t>(c->subCode, kMaxAppendedBreaks), header, &c->writer);
  if (status != NOERROR) return status;
  status = writeParagraph(c);
  if (status == NOERROR) MarkItemModified(c);
  return status;
}

// A PABHIDE record holding the session's hide-when formula for the id.
STATUS writeHideRecord(uint16_t id, alterctx_info* c) {
  LSXLsiSession* s = c->session;
  const uint16_t formulaLength = std::min<uint16_t>(s->TextLength, static_cast<uint16_t>(kTextBufferSize));
  const uint32_t length = roundEven(formulaLength + 14u);
  auto* hide = static_cast<uint8_t*>(TRACKED_ALLOC(s, length, 1));
  if (!hide) return STS_OUT_OF_MEMORY;
  wr16(hide, SIG_CD_PABHIDE);
  wr16(hide + 2, static_cast<uint16_t>(length));
  wr16(hide + 4, id);
  std::memcpy(hide + 14, s->TextBuffer, formulaLength);
  STATUS status = WriteRecord(hide, SIG_CD_PABHIDE, length, &c->writer);
  TrackedFree(s, hide);
  if (status == NOERROR) {
    c->hideWhenPabId = id;
    c->hideWhenPabSet = 1;
  }
  return status;
}

STATUS appendParagraphEnd(const uint8_t*, uint16_t, uint32_t, alterctx_info* c) {
  STATUS status = writeParagraph(c);
  if (status != NOERROR) return status;
  _CDPABDEFEXT pab = c->currentPab;
  // In a table cell the definition passed last may be another cell's (a
  // list's, another column's, one measured from the page): the new
  // paragraph is this cell's own, at the cell's inset and no list item
  // unless the options ask for one.
  uint16_t cellLeft = 0, cellRight = 0;
  if (WriterCellEdges(c->writer, &cellLeft, &cellRight)) {
    FitParagraphIntoCell(&pab, cellLeft, cellRight);
    pab.pab.flags = static_cast<uint16_t>(pab.pab.flags & ~PABFLAG_LIST_BITS);
    pab.pab.flags2 = static_cast<uint16_t>(pab.pab.flags2 & ~PABFLAG2_LIST_BITS);
  }
  pab.pab.id = static_cast<uint16_t>(c->nextParagraphId + 1);
  ++c->nextParagraphId;
  ApplyParagraphChanges(&pab, &c->newPab, &c->paragraphChanges, c->paragraphInclude[0], c->paragraphExclude[0],
                        c->paragraphShifts, &c->paragraphMask, c->setImpliedProperties != 0, false);
  const bool hidden = c->session->TextLength > 0;
  if (hidden) pab.pab.flags |= PABFLAG_HIDE_IF;
  status = writePab(pab, c);
  if (status == NOERROR && hidden) status = writeHideRecord(pab.pab.id, c);
  if (status != NOERROR) return status;
  wr16(c->currentPabRef + 2, pab.pab.id);
  status = writePabReference(c);
  if (status != NOERROR) return status;
  char text[kMaxAppendedBreaks] = {};
  uint8_t header[8];
  NewTextHeader(c, penOrSpec(c), header);
  status = WriteTextRun(text, std::min<uint16_t>(c->subCode, kMaxAppendedBreaks), header, &c->writer);
  if (status == NOERROR) MarkItemModified(c);
  return status;
}

STATUS appendAnchorEnd(const uint8_t*, uint16_t, uint32_t, alterctx_info* c) {
  const uint8_t builderHeader[8] = {0x85, 0xFF, 8, 0, 1, 0, 0, 10};
  STATUS status = WriteTextRun("", 0, builderHeader, &c->writer);
  if (status != NOERROR) return status;
  const uint16_t nameLength = std::min<uint16_t>(boundedLength(c->text1, c->number1), kValueSlotSize);
  const uint32_t length = roundEven(nameLength + 10u);
  uint8_t* anchor = c->scratch;
  if (length > sizeof c->scratch) return STS_BAD_ARGUMENT;
  std::memset(anchor, 0, length);
  wr16(anchor, SIG_CD_ANCHOR);
  wr16(anchor + 2, static_cast<uint16_t>(length));
  wr16(anchor + 4, nameLength);
  if (nameLength) std::memcpy(anchor + 10, c->text1, nameLength);
  status = WriteRecord(anchor, SIG_CD_ANCHOR, length, &c->writer);
  if (status == NOERROR) MarkItemModified(c);
  return status;
}

STATUS appendRowEnd(const uint8_t*, uint16_t signature, uint32_t, alterctx_info* c) {
  if (c->found != 0) return NOERROR;
  const int32_t want = IsTableEndRecord(signature) ? c->tableDepth + 1 : c->tableDepth;
  if (c->rowTableDepth != want) return NOERROR;
  return CopyTemplateRow(c);
}

// The records of another chunk, item or design element's body behind the
// target, with the target's paragraph ids as the base of new ones.
STATUS copyRecordsEnd(const uint8_t*, uint16_t, uint32_t, alterctx_info* c) {
  const uint32_t number = c->recordNumber;
  recnode_info* node = c->currentNode;
  STATUS status = InsertSourceItemRecords(c->chunk, c, c->subCode);
  c->recordNumber = number;
  c->currentNode = node;
  work(c)->FaceRemap.count = 0;
  if (status == NOERROR) MarkItemModified(c);
  return status;
}

STATUS cellColorEnd(const uint8_t*, uint16_t, uint32_t, alterctx_info* c) {
  if (c->found != 0) return NOERROR;
  STATUS status =
      WriteColorRecord(static_cast<uint8_t>(SIG_CD_CELLCOLOR), work(c)->ParsedColor.rgb, 0, &c->writer);
  if (status != NOERROR) return status;
  c->found = 1;
  MarkItemModified(c);
  return NOERROR;
}

STATUS rowLabelEnd(const uint8_t*, uint16_t, uint32_t, alterctx_info* c) {
  if (c->found != 0) return NOERROR;
  const uint16_t length = std::min<uint16_t>(boundedLength(c->text1, c->number1), kMaxLabelLength);
  STATUS status = WriteTableLabelRecord(0, c->text1, length, &c->writer);
  if (status != NOERROR) return status;
  c->found = 1;
  MarkItemModified(c);
  return NOERROR;
}

// An HTML attribute record for a row or column with the second text in the
// slot the sub-code names.
STATUS rowAttributeEnd(const uint8_t*, uint16_t, uint32_t, alterctx_info* c) {
  const uint16_t type = c->chunk->TargetType;
  if (c->found != 0 || (c->number1 != 0 && c->number1 != 2) || (type != TARGET_ROW && type != TARGET_COLUMN))
    return NOERROR;
  const uint16_t textLength = boundedLength(c->text2, sizeof c->scratch - 26);
  const uint32_t length = roundEven(26u + textLength);
  uint8_t* record = c->scratch;
  std::memset(record, 0, length);
  wr16(record, SIG_CD_CELL_HTML_ATTRIBUTES);
  wr16(record + 2, static_cast<uint16_t>(length));
  uint16_t slot = 12;
  switch (c->subCode) {
    case 1: slot = 14; break;
    case 2: slot = 4; break;
    case 3: slot = 6; break;
    case 4: slot = 8; break;
    case 5: slot = 10; break;
    default: break;
  }
  wr16(record + slot, textLength);
  if (textLength) std::memcpy(record + 26, c->text2, textLength);
  STATUS status = WriteRecord(record, SIG_CD_CELL_HTML_ATTRIBUTES, length, &c->writer);
  if (status != NOERROR) return status;
  c->found = 0;
  MarkItemModified(c);
  return NOERROR;
}

STATUS sortKeyEnd(const uint8_t*, uint16_t, uint32_t, alterctx_info* c) {
  if (c->sortKeys && c->sortKeyCount > 0) c->sortKeys[c->sortKeyCount - 1].lastRecord = c->recordNumber;
  return NOERROR;
}

STATUS marginEnd(const uint8_t*, uint16_t, uint32_t, alterctx_info* c) {
  const uint16_t twips = c->subCode == 2604 ? c->maxRightMargin : c->minLeftMargin;
  std::snprintf(c->session->ValueSlot3, kValueSlotSize, "%5.3f", twips / 1440.0);
  return NOERROR;
}

STATUS writeHtmlMark(uint16_t signature, alterctx_info* c) {
  uint8_t mark[8] = {};
  wr16(mark, signature);
  wr16(mark + 2, 8);
  return WriteRecord(mark, signature, sizeof mark, &c->writer);
}

STATUS passthruEnd(const uint8_t*, uint16_t signature, uint32_t, alterctx_info* c) {
  STATUS status = NOERROR;
  if (c->subCode != 0) {
    if (signature != SIG_CD_HTMLEND) status = writeHtmlMark(SIG_CD_HTMLEND, c);
  } else if (c->passthruClosed && signature != SIG_CD_HTMLBEGIN) {
    // The block closed in front of the target opens again behind it.
    status = writeHtmlMark(SIG_CD_HTMLBEGIN, c);
  }
  if (status == NOERROR) MarkItemModified(c);
  return status;
}

// The paragraph structure behind a removed target.
STATUS removeEnd(const uint8_t*, uint16_t signature, uint32_t, alterctx_info* c) {
  STATUS status = NOERROR;
  if (signature == SIG_CD_TABLEBEGIN || signature == SIG_CD_HOTSPOTBEGIN) {
    status = writePabReference(c);
    if (status == NOERROR) status = writeParagraph(c);
  } else {
    bool plainHotspotEnd = false;
    bool sectionTitleEnd = false;
    if (signature == SIG_CD_HOTSPOTEND) {
      plainHotspotEnd = true;
      for (const recnode_info* n = c->currentNode; n; n = n->prev) {
        if (n->signature == SIG_CD_SECTION_BAR) {
          sectionTitleEnd = true;
          plainHotspotEnd = false;
          break;
        }
        if (n->signature == SIG_CD_HOTSPOTBEGIN || n->signature == SIG_CD_HOTSPOTBEGIN2 ||
            n->signature == SIG_CD_HOTSPOTBEGIN3)
          break;
      }
    }
    if (signature == SIG_CD_TABLEEND || signature == SIG_CD_NESTEDTABLEBEGIN ||
        signature == SIG_CD_NESTEDTABLEEND || sectionTitleEnd)
      status = writeParagraph(c);
    if (status == NOERROR && !(signature == SIG_CD_GRAPHIC || IsCellRecord(signature) || plainHotspotEnd))
      status = writePabReference(c);
  }
  if (status == NOERROR) MarkItemModified(c);
  return status;
}

// Target properties gathered over a graphic or a layer, written once at the
// target's end when the target did not hold them.
STATUS writeAltText(const char* text, alterctx_info* c) {
  const uint16_t length = static_cast<uint16_t>(std::strlen(text));
  const uint32_t total = 12u + length;
  auto* record = static_cast<uint8_t*>(TRACKED_ALLOC(c->session, roundEven(total), 1));
  if (!record) return STS_OUT_OF_MEMORY;
  wr16(record, SIG_CD_ALTTEXT);
  wr16(record + 2, static_cast<uint16_t>(total));
  wr16(record + 4, length);
  std::memcpy(record + 12, text, length);
  STATUS status = WriteRecord(record, SIG_CD_ALTTEXT, total, &c->writer);
  TrackedFree(c->session, record);
  return status;
}

// An HTML attribute record from the six keys prefix+"ID=" ... prefix+"Name=".
STATUS writeAttributeRecord(const char* options, const char* prefix, alterctx_info* c) {
  uint32_t length = 0;
  STATUS status = BuildAttributeRecordFromKeys(options, prefix, nullptr, 0, SIG_CD_HTML_ATTRIBUTES,
                                               c->session->ValueSlot2, c->scratch, sizeof c->scratch, &length);
  return status == NOERROR ? WriteRecord(c->scratch, SIG_CD_HTML_ATTRIBUTES, length, &c->writer) : status;
}

// A caption record (28-byte head, the text behind it, padded to even) from
// "Caption=", "CaptionPosition=" and "CaptionFont=".
STATUS writeCaption(const char* options, alterctx_info* c) {
  constexpr uint32_t kCaptionHead = 28;
  char* text = c->session->ValueSlot2;
  if (!GetPropertyValue(options, "Caption=", text, kValueSlotSize)) return NOERROR;
  const uint32_t n = static_cast<uint32_t>(std::strlen(text));
  const uint32_t length = roundEven(kCaptionHead + n);
  if (length > sizeof c->scratch) return STS_BAD_ARGUMENT;
  uint8_t* caption = c->scratch;
  std::memset(caption, 0, length);
  wr16(caption, SIG_CD_CAPTION);
  wr16(caption + 2, static_cast<uint16_t>(length));
  wr16(caption + 4, static_cast<uint16_t>(n));
  std::memcpy(caption + kCaptionHead, text, n);
  caption[10] = 10;  // points, when no font is given
  char* value = c->session->ValueSlot3;
  if (GetPropertyValue(options, "CaptionPosition=", value, kValueSlotSize)) {
    if (strncasecmp(value, "Center", 6) == 0) caption[6] = 1;
  }
  if (GetPropertyValue(options, "CaptionFont=", value, kValueSlotSize)) {
    STATUS status = ApplyCaptionFont(caption, value, work(c)->TextColorRGB != 0, c);
    if (status != NOERROR) return status;
  }
  return WriteRecord(caption, SIG_CD_CAPTION, length, &c->writer);
}

// A new border record from the border keys, on the defaults.
STATUS writeBorder(const char* options, alterctx_info* c) {
  uint8_t border[kBorderLength] = {};
  wr16(border, SIG_CD_BORDERINFO);
  wr16(border + 2, kBorderLength);
  STATUS status = ApplyBorderProperties(c->session, SIG_CD_BORDERINFO, border, options, 1);
  return status == NOERROR ? WriteRecord(border, SIG_CD_BORDERINFO, kBorderLength, &c->writer) : status;
}

STATUS targetPropertiesEnd(const uint8_t*, uint16_t, uint32_t, alterctx_info* c) {
  const char* options = c->text1 ? c->text1 : "";
  propertystates_info& marks = c->propertyStates;
  char* value = c->session->ValueSlot2;
  STATUS status = NOERROR;
  if (c->subCode == 4 || c->subCode == 15) {
    if (!marks.graphicAltTextWritten && GetPropertyValue(options, "AltText=", value, kValueSlotSize)) {
      status = writeAltText(value, c);
      if (status != NOERROR) return status;
      marks.graphicAltTextWritten = 1;
      MarkItemModified(c);
    }
    if (!marks.graphicCaptionWritten && FindTextNoCase(options, "Caption=")) {
      status = writeCaption(options, c);
      if (status != NOERROR) return status;
      marks.graphicCaptionWritten = 1;
      MarkItemModified(c);
    }
    if (!marks.graphicAttributesWritten && FindTextNoCase(options, "GraphicHTML")) {
      status = writeAttributeRecord(options, "GraphicHTML", c);
      if (status != NOERROR) return status;
      marks.graphicAttributesWritten = 1;
      MarkItemModified(c);
    }
    const bool borderKeys = FindTextNoCase(options, "BorderColor=") || FindTextNoCase(options, "BorderStyle=") ||
                            FindTextNoCase(options, "BorderEffects=") ||
                            FindTextNoCase(options, "BorderThickness") ||
                            (c->subCode == 15 && FindTextNoCase(options, "Outer"));
    if (!marks.graphicBorderSeen && borderKeys) {
      status = writeBorder(options, c);
      if (status != NOERROR) return status;
      marks.graphicBorderSeen = 1;
      MarkItemModified(c);
    }
  } else if (c->subCode == TARGET_LAYER) {
    if (!marks.layerAttributesWritten && FindTextNoCase(options, "LayerHTML")) {
      status = writeAttributeRecord(options, "LayerHTML", c);
      if (status != NOERROR) return status;
      marks.layerAttributesWritten = 1;
      MarkItemModified(c);
    }
  }
  if (c->graphicBlockOpen) {
    status = WriteEndRecord(BEGIN_VERSION_GRAPHIC, SIG_CD_GRAPHIC, &c->writer);
    if (status != NOERROR) return status;
    c->graphicBlockOpen = 0;
  }
  return NOERROR;
}

// The finished range goes to the generator: mode 1 when a final call
// follows (a sub-definition narrowed the walk), else 0.
STATUS generationEnd(const uint8_t*, uint16_t, uint32_t, alterctx_info* c) {
  generatorhooks_info hooks = CurrentGeneratorHooks();
  if (!c->generation || !hooks.renderRange) return STS_NOT_SUPPORTED;
  recnode_info* first = c->firstGeneratedNode;
  c->firstGeneratedNode = nullptr;
  if (!first) return NOERROR;
  const bool more = hooks.finalCallPending && hooks.finalCallPending(c->generation);
  if (ConsolidatesPabIds(c->generation)) BuildPabEquivalences(c, c->generation);
  return hooks.renderRange(c->generation, first, itemOf(c)->dbHandle, more ? 1 : 0);
}

STATUS appendLinkEnd(const uint8_t*, uint16_t, uint32_t, alterctx_info* c) {
  STATUS status = BuildNotesLinkHotspot(c->text1, c->subCode, c);
  if (status == NOERROR) MarkItemModified(c);
  return status;
}

STATUS appendHotspotEnd(const uint8_t*, uint16_t, uint32_t, alterctx_info* c) {
  SessionWorkState* ws = work(c);
  STATUS status = BuildHotspotRecords(ws->HotspotType, ws->HotspotFlags, c->text2, c->number3, c->text1, c->number2, c);
  if (status == NOERROR) MarkItemModified(c);
  return status;
}

// Closes the link hotspot that the start of the target opened.
STATUS noteLinkEnd(const uint8_t*, uint16_t, uint32_t, alterctx_info* c) {
  if (!c->linkHotspotOpen) return NOERROR;
  c->linkHotspotOpen = 0;
  return EndHotspot(&c->writer);
}

// Attachment names as the note compares them: ASCII letters in either case.
std::string attachmentKey(std::string_view name) {
  std::string key(name);
  for (char& ch : key)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + 32);
  return key;
}

// One file attachment icon: the file (path) under the last part of given,
// or under "Att<n><extension>" when taken says the note has that name
// already; no free name refuses the append.
template <typename Taken>
STATUS appendFileIcon(const char* path, const char* given, Taken taken, alterctx_info* c) {
  const char* shown = given;
  for (const char* p = given; *p; ++p)
    if (*p == '\\' || *p == '/') shown = p + 1;
  char name[kAttachmentNameSize];
  std::snprintf(name, sizeof name, "%.255s", shown);
  const char* dot = std::strrchr(path, '.');
  char extension[201];
  std::snprintf(extension, sizeof extension, "%.200s", dot ? dot : "");
  int next = 0;
  while (taken(name)) {
    if (next > 999) return STS_NO_FREE_NAME;
    std::snprintf(name, sizeof name, "Att%d%s", next++, extension);
  }
  STATUS status = BuildFileHotspotRecords(path, name, shown, c->subCode != 0, work(c)->CallOptions, c);
  if (status == NOERROR) MarkItemModified(c);
  return status;
}

// The icons of AppendAttachedFileIcons, written as the edits they stand for
// would write them one by one: after each icon the empty text an edit ends
// in, before each but the first the separator, joined to that text. The
// note's names are read once, not once an icon.
STATUS appendFileIcons(alterctx_info* c) {
  const std::vector<std::string>& names = *work(c)->FileIconNames;
  std::unordered_set<std::string> taken;
  for (const std::string& name : AttachmentNames(c->noteHandle)) taken.insert(attachmentKey(name));
  const auto isTaken = [&taken](const char* name) { return taken.count(attachmentKey(name)) > 0; };
  const char* separator = work(c)->FileIconSeparator;
  STATUS status = NOERROR;
  for (size_t i = 0; status == NOERROR && i < names.size(); ++i) {
    if (names[i].empty()) return STS_BAD_ARGUMENT;
    if (i > 0) {
      uint8_t header[8];
      NewTextHeader(c, false, header);
      status = WriteTextRun(separator, boundedLength(separator, static_cast<uint32_t>(std::strlen(separator))),
                            header, &c->writer);
    }
    if (status == NOERROR) status = appendFileIcon(names[i].c_str(), names[i].c_str(), isTaken, c);
    if (status == NOERROR && c->writer.textState == 0)
      status = WriteTextRun("", 0, ItemTextHeader(c), &c->writer);
  }
  return status;
}

// A file attachment behind the target: the file (text1) under the last part
// of text2 (else of text1), unless its name is taken (see appendFileIcon).
STATUS appendFileAttachmentEnd(const uint8_t*, uint16_t, uint32_t, alterctx_info* c) {
  if (work(c)->FileIconNames) return appendFileIcons(c);
  if (!c->text1 || !*c->text1) return STS_BAD_ARGUMENT;
  const char* given = c->text2 && *c->text2 ? c->text2 : c->text1;
  return appendFileIcon(c->text1, given, [c](const char* name) {
    char found[kAttachmentNameSize];
    return GetAttachmentExactName(c->noteHandle, name, found) == NOERROR;
  }, c);
}

// AppendImportFile: a plain-text file when the filter text begins "Quelm"
// and ends in ".txt", an HTML file when it ends in ".htm"; a file an import
// filter converts; a CD file. A failed import
// keeps the item as it was: the run answers the import's status, so part of
// a file is never committed as if it were the whole.
bool beginsNoCase(const char* text, const char* prefix) {
  return text && strncasecmp(text, prefix, std::strlen(prefix)) == 0;
}
bool extensionIs(const char* text, const char* extension) {
  const char* dot = text ? std::strrchr(text, '.') : nullptr;
  return dot && strcasecmp(dot, extension) == 0;
}

STATUS importFailed(STATUS status, alterctx_info* c) {
  if (c->errorWord == 0) c->errorWord = ERRC_INSERT_FAILED;
  return status;
}

// The import filter of the filter text when one is given, else of the
// file's extension.
bool findImportFilter(alterctx_info* c, char* library, char* argument) {
  if (c->text2 && *c->text2) {
    std::string key = c->text2;
    if (FindEditFilter(c->session, key.data(), library, argument, 1, 1)) return true;
  }
  if (!c->text1) return false;
  std::string name = c->text1;
  return FindEditFilter(c->session, name.data(), library, argument, 1, 0) != 0;
}

STATUS filterImport(const char* library, const char* argument, alterctx_info* c) {
  QuelmRTItem* item = itemOf(c);
  char* alt = c->session->ValueSlot3;
  const bool withAlt = c->number3 && c->session->WorkState->CallOptions &&
                       GetPropertyValue(c->session->WorkState->CallOptions, "AltText=", alt) && *alt;
  const std::string altText = withAlt ? alt : "";
  STATUS status = NOERROR;
  if (withAlt) status = WriteBeginRecord(BEGIN_VERSION_GRAPHIC, SIG_CD_GRAPHIC, &c->writer);
  if (status == NOERROR)
    status = ImportFileWithFilter(c, c->text1, library, argument, item ? item->ImportNativeImages : 1,
                                  item ? item->ImportExportFile : nullptr);
  if (status == NOERROR && withAlt) status = writeAltText(altText.c_str(), c);
  if (status == NOERROR && withAlt) status = WriteEndRecord(BEGIN_VERSION_GRAPHIC, SIG_CD_GRAPHIC, &c->writer);
  return status;
}

STATUS importFileEnd(const uint8_t*, uint16_t, uint32_t, alterctx_info* c) {
  if (!c->text1) return STS_BAD_ARGUMENT;
  STATUS status;
  char library[kCdFileNameSize], argument[kCdFileNameSize];
  if (beginsNoCase(c->text2, "Quelm") && extensionIs(c->text2, ".txt")) {
    status = ImportTextFile(c->text1, ImportLineLength(c->text2), c);
  } else if (beginsNoCase(c->text2, "Quelm") && extensionIs(c->text2, ".htm")) {
    const htmlimporthooks_info hooks = CurrentHtmlImportHooks();
    if (!hooks.importFile) return STS_NOT_SUPPORTED;
    status = hooks.importFile(c->text1, c->text2, c);
  } else if (findImportFilter(c, library, argument)) {
    status = filterImport(library, argument, c);
  } else if (extensionIs(c->text2, ".CD") || extensionIs(c->text1, ".CD")) {
    status = AppendCDFile(c->text1, c);
  } else {
    return STS_BAD_ARGUMENT;
  }
  if (status != NOERROR) return importFailed(status, c);
  MarkItemModified(c);
  return NOERROR;
}

// AppendHTML: an HTML file, HTML text or the HTML of the editor's item
// (kind in the sub-code) behind the target. Rendering refused keeps its
// own error; any other failure leaves the insertion error.
STATUS appendHtmlEnd(const uint8_t*, uint16_t, uint32_t, alterctx_info* c) {
  const htmlimporthooks_info hooks = CurrentHtmlImportHooks();
  STATUS status;
  switch (c->subCode) {
    case APPEND_HTML_FILE:
      if (!hooks.importFile) return STS_NOT_SUPPORTED;
      status = hooks.importFile(c->text1, c->text2, c);
      break;
    case APPEND_HTML_TEXT:
      if (!hooks.importText) return STS_NOT_SUPPORTED;
      status = hooks.importText(c->text1, c->text2, c);
      break;
    case APPEND_HTML_FROM_ITEM: {
      QuelmRTItem* item = itemOf(c);
      if (!hooks.importFromItem) return STS_NOT_SUPPORTED;
      if (!item) return STS_BAD_ARGUMENT;
      status = hooks.importFromItem(item->state->importSource, item->state->importTarget, c->text2, c);
      break;
    }
    default:
      return STS_BAD_ARGUMENT;
  }
  if (status == STS_RENDERING_REFUSED && c->subCode == APPEND_HTML_TEXT) {
    c->errorWord = STS_RENDERING_REFUSED;
    return status;
  }
  if (status != NOERROR) return importFailed(status, c);
  MarkItemModified(c);
  return NOERROR;
}

// A copy of the captured field behind the target, under a free name.
STATUS fieldCopyEnd(const uint8_t*, uint16_t, uint32_t, alterctx_info* c) {
  STATUS status = CopyFieldRecords(c->text1, c->text2, 1, "Add", c);
  if (status == NOERROR) MarkItemModified(c);
  return status;
}

// A new table behind the target: columns in the sub-code, rows in number 1.
STATUS appendTableEnd(const uint8_t*, uint16_t, uint32_t, alterctx_info* c) {
  STATUS status = BuildTableRecords(c->subCode, c->number1, c);
  if (status == NOERROR) MarkItemModified(c);
  return status;
}

// The section the start opened closes behind the target.
STATUS sectionEnd(const uint8_t*, uint16_t, uint32_t, alterctx_info* c) {
  STATUS status = EndHotspot(&c->writer);
  if (status == NOERROR) status = writeParagraph(c);
  if (status == NOERROR) status = writePabReference(c);
  if (status == NOERROR) MarkItemModified(c);
  return status;
}

// An image-map area that the walk did not place at the graphic's end or
// at its map's end goes in here, once.
STATUS imageMapEnd(const uint8_t*, uint16_t, uint32_t, alterctx_info* c) {
  if (c->found) return NOERROR;
  SessionWorkState* ws = work(c);
  STATUS status = BuildImageMapRecords(ws->HotspotType, ws->HotspotFlags, c->text2, c->text1, c->number2, c);
  c->found = 1;
  if (status == NOERROR) MarkItemModified(c);
  return status;
}

// An image resource behind the target: kind in the sub-code, graphic type
// in number 1, the resource name in text 1 and the options in text 2.
STATUS graphicEnd(const uint8_t*, uint16_t, uint32_t, alterctx_info* c) {
  STATUS status = BuildGraphicRecords(c->subCode, c->number1, c->text1, c->text2, 0, c, 0, 0, nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
  if (status == NOERROR && c->number1 == GRAPHIC_TYPE_IMAGE_RESOURCE) MarkItemModified(c);
  return status;
}

// A picture held through a storage link: kind 1 an attachment of the note,
// which must be there (a link to a missing file would show nothing), kind
// 2 a URL.
STATUS storedGraphicEnd(const uint8_t*, uint16_t, uint32_t, alterctx_info* c) {
  if (c->subCode != GRAPHIC_SOURCE_URL && c->text1 && *c->text1) {
    char found[kAttachmentNameSize];
    STATUS status = GetAttachmentExactName(c->noteHandle, c->text1, found);
    if (status != NOERROR) {
      std::snprintf(c->session->ValueSlot3, kValueSlotSize,
                    "TARNO: Attachment %.200s not found for the graphic.  Operation failed!", c->text1);
      RefuseOption(c->session, c->session->ValueSlot3);
      // The end of the attachment walk would read as the end of this walk.
      return status == ERR_ITEM_NOT_FOUND ? static_cast<STATUS>(ERR_NOT_FOUND) : status;
    }
  }
  STATUS status = BuildStorageLinkGraphic(c->subCode, c->text1, c->text2, c);
  if (status == NOERROR) MarkItemModified(c);
  return status;
}

// A layer: z-index in the sub-code, options in text 1, position in text 2.
STATUS layerEnd(const uint8_t*, uint16_t, uint32_t, alterctx_info* c) {
  STATUS status = BuildLayerRecords(c->subCode, c, c->text1, c->text2);
  if (status == NOERROR) MarkItemModified(c);
  return status;
}

// Sorted by action.
constexpr targetwork_info kEndWork[] = {
    {2, &sortKeyEnd},
    {36, &marginEnd},
    {42, &rowLabelEnd},
    {48, &passthruEnd},
    {ACT_APPEND_ANCHOR, &appendAnchorEnd},
    {ACT_APPEND_IMPORT_FILE, &importFileEnd},
    {ACT_APPEND_LINK, &appendLinkEnd},
    {ACT_APPEND_NEWLINES, &appendBreaksEnd},
    {ACT_APPEND_ROW, &appendRowEnd},
    {ACT_APPEND_RTCHUNK, &copyRecordsEnd},
    {ACT_APPEND_RTITEM, &copyRecordsEnd},
    {ACT_APPEND_SUBFORM_BODY, &copyRecordsEnd},
    {ACT_APPEND_TABLE, &appendTableEnd},
    {ACT_APPEND_TABS, &appendBreaksEnd},
    {ACT_APPEND_TEXT, &appendTextEnd},
    {ACT_REMOVE, &removeEnd},
    {ACT_LINK_AROUND_TARGET, &noteLinkEnd},
    {ACT_LINK_AROUND_TARGET_TEXT, &noteLinkEnd},
    {ACT_SET_CELL_COLOR, &cellColorEnd},
    {ACT_SECTION_AROUND_TARGET, &sectionEnd},
    {ACT_APPEND_PAGE_BREAK, &appendPageBreakEnd},
    {ACT_COPY_FIELD, &fieldCopyEnd},
    {ACT_APPEND_PARAGRAPH, &appendParagraphEnd},
    {ACT_GENERATE, &generationEnd},
    {ACT_SET_HTML_VALUE, &rowAttributeEnd},
    {ACT_APPEND_HOTSPOT, &appendHotspotEnd},
    {ACT_APPEND_IMAGE_RESOURCE, &graphicEnd},
    {ACT_SET_TARGET_PROPERTIES, &targetPropertiesEnd},
    {ACT_APPEND_STORED_GRAPHIC, &storedGraphicEnd},
    {ACT_APPEND_LAYER, &layerEnd},
    {ACT_BUILD_TABLE, &appendTableEnd},
    {ACT_SET_IMAGE_HOTSPOT, &imageMapEnd},
    {ACT_APPEND_HTML, &appendHtmlEnd},
    {ACT_APPEND_FORM_BODY, &copyRecordsEnd},
    {ACT_APPEND_PAGE_BODY, &copyRecordsEnd},
    {ACT_APPEND_FILE_ATTACHMENT, &appendFileAttachmentEnd},
};

}  // namespace

AlterHandlerFn FindTargetEndWork(uint16_t action) {
  auto it = std::lower_bound(std::begin(kEndWork), std::end(kEndWork), action,
                             [](const targetwork_info& row, uint16_t a) { return row.action < a; });
  return it != std::end(kEndWork) && it->action == action ? it->run : nullptr;
}

STATUS AlterAtTargetEnd(const uint8_t* record, uint16_t signature, uint32_t length, alterctx_info* c) {
  AlterHandlerFn work = FindTargetEndWork(c->action);
  return work ? work(record, signature, length, c) : static_cast<STATUS>(NOERROR);
}
