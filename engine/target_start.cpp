// The start of a target: the records held back since the last target are
// written first, so that whatever the action puts in front of the target
// lands there; then the action's start work runs.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "builders/link_records.h"
#include "builders/section_records.h"
#include "core/messages.h"
#include "core/paragraph_text.h"
#include "core/paragraphs.h"
#include "core/record_writer.h"
#include "core/rt_item.h"
#include "core/session.h"
#include "core/signatures.h"
#include "core/status.h"
#include "core/tracked_alloc.h"
#include "core/alter_contract.h"
#include "engine/item_lookups.h"
#include "engine/chunk_types.h"
#include "core/engine_names.h"
#include "core/rt_chunk.h"
#include "core/sort_keys.h"
#include "host/le_bytes.h"

namespace {

using le::rd16;
using le::wr16;

constexpr uint32_t kCellRecordLength = 16;  // row at 2, column at 3, flags at 11, spans at 14 and 15
constexpr uint8_t kCoveredFlags = 0x04 | 0x08;

SessionWorkState* work(alterctx_info* c) { return c->session->WorkState; }

// Actions that put records in front of the target and behind it.
bool wrapsTarget(uint16_t action) { return action == 48 || action == 2387 || action == 2388 || action == 2404; }

bool isCellRecord(uint16_t signature) {
  return signature == SIG_CD_TABLECELL || signature == SIG_CD_NESTEDTABLECELL;
}


// The record in place in the item's list, when the handler holds the current node's own bytes.
uint8_t* recordInPlace(const uint8_t* record, alterctx_info* c) {
  return c->currentNode && c->currentNode->data == record ? c->currentNode->data : nullptr;
}

STATUS writePab(const _CDPABDEFEXT& pab, alterctx_info* c) {
  uint16_t length = std::min<uint16_t>(PabLength(pab), kPabFullLength);
  if (length < kPabBaseLength) length = kPabBaseLength;
  return WriteRecord(reinterpret_cast<const uint8_t*>(&pab), SIG_CD_PABDEFINITION, length, &c->writer);
}

STATUS writePabReference(alterctx_info* c) { return WriteRecord(c->currentPabRef, SIG_CD_PABREFERENCE, 4, &c->writer); }

void setPabRefId(alterctx_info* c, uint16_t id) { wr16(c->currentPabRef + 2, id); }

// A cell first record tells the writer which cell the edit is in.
void takeCell(const uint8_t* record, uint32_t length, alterctx_info* c) {
  if (length < 4) return;
  const int level = c->writer.tableLevel;
  c->writer.currentColumn[level] = record[3];
  c->writer.currentRow[level] = record[2];
}

void answer(char* slot, const char* text) {
  std::snprintf(slot, kValueSlotSize, "%s", text);
}

STATUS existsStart(const uint8_t*, uint16_t, uint32_t, alterctx_info* c) {
  if (c->subCode == RANGE_STOP_AT_TARGET) c->chunk->lastStatus = STS_QUERY_DONE;
  return NOERROR;
}

// One more sort row for the target that starts here.
STATUS sortKeyStart(const uint8_t*, uint16_t, uint32_t, alterctx_info* c) {
  if (c->sortKeyCount == UINT16_MAX) return STS_OUT_OF_MEMORY;  // no room for another row
  const uint32_t count = c->sortKeyCount + 1u;
  auto* rows = static_cast<sortkey_info*>(TRACKED_ALLOC(c->session, count * sizeof(sortkey_info), 1));
  if (!rows) return STS_OUT_OF_MEMORY;
  if (c->sortKeys) {
    std::memcpy(rows, c->sortKeys, c->sortKeyCount * sizeof(sortkey_info));
    TrackedFree(c->session, c->sortKeys);
  }
  sortkey_info& row = rows[count - 1];
  row.firstRecord = row.lastRecord = c->recordNumber;
  row.keyText = nullptr;
  row.keyLength = 0;
  row.pinned = 0;
  c->sortKeys = rows;
  c->sortKeyCount = static_cast<uint16_t>(count);
  c->found = 0;
  return NOERROR;
}

// A hide-when formula for the paragraphs of the target (the formula is in
// the session's text buffer).
STATUS hideFormulaStart(const uint8_t* record, uint16_t signature, uint32_t length, alterctx_info* c) {
  if (signature == SIG_CD_PARAGRAPH) return NOERROR;
  LSXLsiSession* s = c->session;
  const uint16_t formulaLength = std::min<uint16_t>(s->TextLength, static_cast<uint16_t>(kTextBufferSize));
  if (formulaLength == 0 && (signature == SIG_CD_PABFORMREF || signature == SIG_CD_PABHIDE)) return NOERROR;
  if (formulaLength == 0 && signature == SIG_CD_PABDEFINITION) {
    if (uint8_t* own = recordInPlace(record, c); own && length >= 64) wr16(own + 62, rd16(own + 62) & ~0x0800);
    return NOERROR;
  }
  const bool cell = IsCellRecord(signature);
  if (cell) takeCell(record, length, c);
  if (!cell && signature != SIG_CD_PABDEFINITION) {
    const int level = c->writer.tableLevel;
    if (c->writer.inTable[level]) {
      const uint16_t column = c->writer.currentColumn[level];
      if (const uint8_t* slot = ColumnPabDefinition(&c->writer, level, column))
        std::memcpy(&c->currentPab, slot, kPabSlotSize);
    }
    c->currentPab.pab.flags |= PABFLAG_HIDE_IF;
    if (c->writer.paragraphIdCounter == 0) c->writer.paragraphIdCounter = 1;
    c->replacedPabId = c->writer.paragraphIdCounter;
    if (c->nextParagraphId == 0) c->nextParagraphId = 2;
    const uint16_t id = static_cast<uint16_t>(c->nextParagraphId + work(c)->SavedPabs.count + 2);
    c->currentPab.pab.id = id;
    c->hideWhenPabId = id;
    STATUS status = writePab(c->currentPab, c);
    if (status != NOERROR) return status;
    if (signature == SIG_CD_PABREFERENCE && length >= 4) c->replacedPabId = rd16(record + 2);
    if (formulaLength > 0) {
      const uint32_t hideLength = (formulaLength + 14u + 1u) & ~1u;
      auto* hide = static_cast<uint8_t*>(TRACKED_ALLOC(s, hideLength, 1));
      if (!hide) return STS_OUT_OF_MEMORY;
      wr16(hide, SIG_CD_PABHIDE);
      wr16(hide + 2, static_cast<uint16_t>(hideLength));
      wr16(hide + 4, id);
      std::memcpy(hide + 14, s->TextBuffer, formulaLength);
      c->hideWhenPabId = id;
      c->hideWhenPabSet = 1;
      status = WriteRecord(hide, SIG_CD_PABHIDE, hideLength, &c->writer);
      TrackedFree(s, hide);
      if (status != NOERROR) return status;
    }
    if (signature != SIG_CD_PABREFERENCE) {
      setPabRefId(c, id);
      status = writePabReference(c);
      if (status != NOERROR) return status;
      status = WriteTextRun("", 0, ItemTextHeader(c), &c->writer);
      if (status != NOERROR) return status;
    }
    MarkItemModified(c);
  }
  ++c->nextParagraphId;
  return NOERROR;
}

STATUS rowLabelStart(const uint8_t*, uint16_t, uint32_t, alterctx_info* c) {
  c->rowTableDepth = c->tableDepth;
  return NOERROR;
}

// Whether the target sits in a pass-through HTML block: the first block
// record from the target on answers, and the walk stops.
STATUS passthruQueryStart(const uint8_t*, uint16_t, uint32_t, alterctx_info* c) {
  const char* result = "FALSE";
  for (const recnode_info* n = c->currentNode; n; n = n->next) {
    if (n->signature == SIG_CD_HTMLBEGIN) {
      result = "TRUE";
      break;
    }
    if (n->signature == SIG_CD_HTMLEND) break;
  }
  answer(c->session->ValueSlot1, result);
  return STS_END_OF_WALK;
}

STATUS writeHtmlMark(uint16_t signature, alterctx_info* c) {
  uint8_t mark[8] = {};
  wr16(mark, signature);
  wr16(mark + 2, 8);
  return WriteRecord(mark, signature, sizeof mark, &c->writer);
}

STATUS passthruSetStart(const uint8_t*, uint16_t signature, uint32_t, alterctx_info* c) {
  if (c->subCode != 0 && !c->writer.inPassThroughHTML) {
    if (signature != SIG_CD_HTMLBEGIN) {
      STATUS status = writeHtmlMark(SIG_CD_HTMLBEGIN, c);
      if (status != NOERROR) return status;
      MarkItemModified(c);
    }
  } else if (c->subCode == 0 && c->writer.inPassThroughHTML) {
    if (signature != SIG_CD_HTMLEND) {
      STATUS status = writeHtmlMark(SIG_CD_HTMLEND, c);
      if (status != NOERROR) return status;
      c->passthruClosed = 1;
      MarkItemModified(c);
    }
  }
  return NOERROR;
}

STATUS clearMatchMarkStart(const uint8_t*, uint16_t, uint32_t, alterctx_info* c) {
  if (c->currentNode) c->currentNode->flags &= static_cast<uint16_t>(~RECNODE_WRITTEN);
  return NOERROR;
}

STATUS recordTypeStart(const uint8_t*, uint16_t signature, uint32_t, alterctx_info* c) {
  work(c)->QueryCounters.RecordTypeAnswer = signature;
  return NOERROR;
}

STATUS appendRowStart(const uint8_t*, uint16_t, uint32_t, alterctx_info* c) {
  // A row is copied into its own table only: a chunk of anything else has no row to add.
  if (c->chunk->TargetType != TARGET_TABLE && c->chunk->TargetType != TARGET_ROW) return STS_BAD_ARGUMENT;
  int32_t depth = c->tableDepth;
  if (c->chunk->TargetType == TARGET_TABLE && depth > 0) --depth;
  c->rowTableDepth = depth;
  return NOERROR;
}

// The paragraph definition in front of a target, changed by the action's
// paragraph options; its old form is kept to be written again in front of the
// first later reference to it.
STATUS changeParagraphStart(const uint8_t* record, uint16_t signature, uint32_t length, alterctx_info* c) {
  if (c->chunk->TargetType == 0) return NOERROR;
  if (IsCellRecord(signature)) takeCell(record, length, c);
  if (signature == SIG_CD_PARAGRAPH || signature == SIG_CD_PABREFERENCE || IsCellRecord(signature) ||
      signature == SIG_CD_PABDEFINITION)
    return NOERROR;

  cdwriter_info& w = c->writer;
  const int level = w.tableLevel;
  if (w.inTable[level]) {
    c->currentPab.pab.id = static_cast<uint16_t>(w.paragraphIdCounter + w.tableStartIds[level] + 1);
  } else {
    c->currentPab.pab.id = w.paragraphIdCounter;
    ++w.paragraphIdCounter;
  }
  auto& saved = work(c)->SavedPabs;
  if (saved.count >= kMaxSavedPabs) {
    EchoMessage("TARNO: Unable to save additional obsoleted PAB definitions.");
  } else {
    void* copy = std::malloc(kPabFullLength);
    if (!copy) return STS_OUT_OF_MEMORY;
    std::memcpy(copy, &c->currentPab, kPabFullLength);
    const uint32_t before = saved.count;
    saved.entries[saved.count++] = copy;
    c->currentPab.pab.id = static_cast<uint16_t>(c->nextParagraphId + before + 2);
    c->savedPabId = c->currentPab.pab.id;
  }
  if (PabMatchesFilter(c->currentPab, c->filterPab, c->paragraphInclude[1], c->paragraphExclude[1],
                       c->filterMask))
    ApplyParagraphChanges(&c->currentPab, &c->newPab, &c->paragraphChanges, c->paragraphInclude[0],
                          c->paragraphExclude[0], c->paragraphShifts, &c->paragraphMask,
                          c->setImpliedProperties != 0, false);
  STATUS status = writePab(c->currentPab, c);
  if (status != NOERROR) return status;
  setPabRefId(c, c->currentPab.pab.id);
  status = writePabReference(c);
  if (status != NOERROR) return status;
  MarkItemModified(c);
  return NOERROR;
}

STATUS cellColorStart(const uint8_t*, uint16_t, uint32_t, alterctx_info* c) {
  c->found = 0;
  return NOERROR;
}

STATUS rowAttributeStart(const uint8_t*, uint16_t signature, uint32_t, alterctx_info* c) {
  if (c->chunk->TargetType == TARGET_TABLE && signature == SIG_CD_PRETABLEBEGIN) {
    STATUS status = WriteBeginRecord(BEGIN_VERSION_GRAPHIC, SIG_CD_PRETABLEBEGIN, &c->writer);
    if (status != NOERROR) return status;
    c->pretableBracketOpen = 1;
  }
  // A ready pre-table record for the cases inside the target.
  LSXLsiSession* s = c->session;
  std::memset(s->TextBuffer, 0, 44);
  wr16(reinterpret_cast<uint8_t*>(s->TextBuffer), SIG_CD_PRETABLEBEGIN);
  wr16(reinterpret_cast<uint8_t*>(s->TextBuffer) + 2, 44);
  MarkItemModified(c);
  return NOERROR;
}

bool cellTarget(uint16_t signature, uint32_t length) { return IsCellRecord(signature) && length >= kCellRecordLength; }

STATUS cellMergedStart(const uint8_t* record, uint16_t signature, uint32_t length, alterctx_info* c) {
  if (!cellTarget(signature, length)) return NOERROR;
  const bool merged = (record[11] & kCoveredFlags) || record[14] > 1 || record[15] > 1;
  answer(c->session->ValueSlot3, merged ? "TRUE" : "FALSE");
  return NOERROR;
}

// The column or row of a cell, counted from 1. A cell that a merged cell
// covers answers with the covering cell's place; the search overwrites the
// context's sub-code and numbers, which are kept around it.
STATUS cellPlaceStart(const uint8_t* record, uint16_t signature, uint32_t length, alterctx_info* c) {
  if (!cellTarget(signature, length)) return NOERROR;
  const bool column = c->action == 2602;
  const uint8_t covered = column ? kCoveredFlags : 0x08;
  int place = (column ? record[3] : record[2]) + 1;
  if (record[11] & covered) {
    const uint16_t saved[4] = {c->subCode, c->number1, c->number2, c->number3};
    recnode_info* node = c->currentNode;
    const uint32_t number = c->recordNumber;
    STATUS status = FindMergedCellOrigin(c->recordNumber, c);
    const uint16_t row = c->subCode, col = c->number1;
    c->subCode = saved[0];
    c->number1 = saved[1];
    c->number2 = saved[2];
    c->number3 = saved[3];
    c->currentNode = node;
    c->recordNumber = number;
    if (status != NOERROR) return status;
    if (row != 0) place = column ? col : row;  // no covering cell: the cell's own place
  }
  std::snprintf(c->session->ValueSlot3, kValueSlotSize, "%d", place);
  return NOERROR;
}

STATUS insideHotspotStart(const uint8_t*, uint16_t, uint32_t, alterctx_info* c) {
  if (c->hotspotDepth >= 1) ++work(c)->QueryCounters.QueryAnswer;
  return NOERROR;
}

// A note link around the target: 2387 opens the hotspot without visible
// text, 2388 with the action's text; the end of the target closes it.
STATUS noteLinkStart(const uint8_t*, uint16_t, uint32_t, alterctx_info* c) {
  int opened = 0;
  STATUS status = BeginNotesLinkHotspot(c->text1, c->subCode, c, c->action == ACT_LINK_AROUND_TARGET ? 1 : 0, &opened);
  if (status != NOERROR) return status;
  c->linkHotspotOpen = opened;
  MarkItemModified(c);
  return NOERROR;
}

// A section around the target: its start goes in front of the target's
// first record, after an empty text when the record before is no text.
STATUS sectionStart(const uint8_t*, uint16_t signature, uint32_t, alterctx_info* c) {
  // Inside a cell the section follows the cell record just written.
  const recnode_info* before =
      !c->currentNode ? nullptr : isCellRecord(signature) ? c->currentNode : c->currentNode->prev;
  if (!before || before->signature != SIG_CD_TEXT) {
    STATUS status = WriteTextRun("", 0, ItemTextHeader(c), &c->writer);
    if (status != NOERROR) return status;
  }
  STATUS status = BuildSectionRecords(c);
  if (status == NOERROR) MarkItemModified(c);
  return status;
}


// The rows in sorted order, copied from the item's own records by their
// numbers, go in front of the first row target; the row targets themselves
// are dropped by the case.
STATUS sortRowsStart(const uint8_t*, uint16_t, uint32_t, alterctx_info* c) {
  while (c->sortKeyCursor < c->sortKeyCount) {
    const sortkey_info& row = c->sortKeys[c->sortKeyCursor++];
    if (!c->rowNodes || row.firstRecord == 0 || row.lastRecord > c->rowNodeCount || row.firstRecord > row.lastRecord)
      return STS_GENERIC_FAILURE;
    c->rangeFirst = row.firstRecord;
    c->rangeLast = row.lastRecord;
    const uint32_t number = c->recordNumber;
    recnode_info* node = c->currentNode;
    STATUS status = InsertSourceItemRecords(c->chunk, c, 0);
    c->recordNumber = number;
    c->currentNode = node;
    c->session->WorkState->FaceRemap.count = 0;
    if (status != NOERROR) return status;
    MarkItemModified(c);
  }
  return NOERROR;
}

// Sorted by action.
constexpr targetwork_info kStartWork[] = {
    {ACT_RECORD_RANGE, &existsStart},
    {2, &sortKeyStart},
    {ACT_SET_HIDE_FORMULA, &hideFormulaStart},
    {42, &rowLabelStart},
    {47, &passthruQueryStart},
    {48, &passthruSetStart},
    {54, &clearMatchMarkStart},
    {ACT_GET_RECORD_TYPE, &recordTypeStart},
    {ACT_APPEND_ROW, &appendRowStart},
    {ACT_CHANGE_PARAGRAPH, &changeParagraphStart},
    {ACT_LINK_AROUND_TARGET, &noteLinkStart},
    {ACT_LINK_AROUND_TARGET_TEXT, &noteLinkStart},
    {ACT_SET_CELL_COLOR, &cellColorStart},
    {ACT_SORT_ROWS, &sortRowsStart},
    {ACT_SECTION_AROUND_TARGET, &sectionStart},
    {ACT_SET_HTML_VALUE, &rowAttributeStart},
    {ACT_GET_CELL_IS_MERGED, &cellMergedStart},
    {ACT_GET_TARGET_COLUMN, &cellPlaceStart},
    {ACT_GET_TARGET_ROW, &cellPlaceStart},
    {ACT_GET_INSIDE_HOTSPOT, &insideHotspotStart},
};

}  // namespace

AlterHandlerFn FindTargetStartWork(uint16_t action) {
  auto it = std::lower_bound(std::begin(kStartWork), std::end(kStartWork), action,
                             [](const targetwork_info& row, uint16_t a) { return row.action < a; });
  return it != std::end(kStartWork) && it->action == action ? it->run : nullptr;
}

STATUS AlterAtTargetStart(const uint8_t* record, uint16_t signature, uint32_t length, alterctx_info* c) {
  c->startRan = 1;
  // A record held back that cannot be written would come out behind the
  // target later: the walk stops on it instead.
  STATUS status = WritePendingRecords(c);
  if (status != NOERROR) return status;
  AlterHandlerFn work = FindTargetStartWork(c->action);
  if (work && wrapsTarget(c->action) && isCellRecord(signature)) {
    // Records put in front of a cell record would land in the cell before:
    // a single cell is wrapped inside, after its cell record; a target that
    // runs over several cells (a row) cannot be wrapped at all.
    if (!c->chunk || c->chunk->TargetType != TARGET_COLUMN) return STS_BAD_ARGUMENT;
    c->deferredStart = work;
    return NOERROR;
  }
  return work ? work(record, signature, length, c) : static_cast<STATUS>(NOERROR);
}
