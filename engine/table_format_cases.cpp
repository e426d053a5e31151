// Table and cell formatting: table option text applied to a table's
// records, the background colour of cells, the borders of a cell, and the
// merging and splitting of cells.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "builders/table_records.h"
#include "core/option_strings.h"
#include "core/record_writer.h"
#include "core/session.h"
#include "core/signatures.h"
#include "core/status.h"
#include "core/tracked_alloc.h"
#include "engine/chunk_types.h"
#include "engine/edit_cases.h"
#include "host/le_bytes.h"

namespace {

using le::rd16;
using le::wr16;
uint32_t roundEven(uint32_t n) { return n + (n & 1u); }

constexpr uint32_t kCellLength = 18;           // the writer stores every cell with 18 bytes
constexpr uint8_t CELL_COLOR_SET = 0x01;
constexpr uint8_t CELL_BORDER_WORD = 0x02;
constexpr uint8_t CELL_HIDDEN_LEFT = 0x04;
constexpr uint8_t CELL_HIDDEN_ABOVE = 0x08;
constexpr uint32_t kTableBeginMinimum = 14;
constexpr uint32_t kPreTableSlot = 144;
constexpr uint32_t kPreTableGrowth = 50;
constexpr uint32_t kTimerLength = 14;
constexpr uint16_t kMergedPabIdBase = 1000;
constexpr const char* kRowCycle = "RowCycleMilliseconds=";

int depthSlot(int32_t depth) { return std::clamp<int32_t>(depth, 0, kMaxTableLevel); }

// A copy of the record in a zeroed tracked block of at least size bytes that
// replaces it in the emit (the tail frees it); null when memory runs out.
uint8_t* replaceWithCopy(alteremit_info* e, alterctx_info* c, uint32_t size) {
  size = roundEven(std::max(size, e->length));
  auto* copy = static_cast<uint8_t*>(TRACKED_ALLOC(c->session, size, 1));
  if (!copy) return nullptr;
  std::memcpy(copy, e->record, e->length);
  e->record = copy;
  e->trackedBlock = copy;
  return copy;
}

// The cell in a block of its full 18 bytes, ready for change.
uint8_t* cellCopy(alteremit_info* e, alterctx_info* c) {
  uint8_t* cell = replaceWithCopy(e, c, kCellLength);
  if (cell) e->length = std::max(e->length, kCellLength);
  return cell;
}

uint8_t span(uint8_t v) { return v ? v : 1; }

// The value of RowCycleMilliseconds= as a long, held to 32 bits.
bool rowCycle(alterctx_info* c, int32_t* milliseconds) {
  char value[64];
  if (!c->text1 || !GetPropertyValue(c->text1, kRowCycle, value, sizeof value)) return false;
  const long long n = std::strtoll(value, nullptr, 10);
  *milliseconds = static_cast<int32_t>(std::clamp<long long>(n, INT32_MIN, INT32_MAX));
  return true;
}

STATUS changeTableBegin(alteremit_info* e, alterctx_info* c) {
  uint8_t* copy = replaceWithCopy(e, c, kTableBeginMinimum);
  if (!copy) return STS_OUT_OF_MEMORY;
  STATUS status = ApplyTableProperties(c->session, c, e->signature, copy, std::max(e->length, kTableBeginMinimum),
                                       c->text1, 0);
  if (status != NOERROR) return status;
  // A table inside another table is stored with the nested signature.
  e->signature = c->tableDepth > 1 ? SIG_CD_NESTEDTABLEBEGIN : SIG_CD_TABLEBEGIN;
  copy[0] = static_cast<uint8_t>(e->signature);
  e->length = std::max(e->length, kTableBeginMinimum);
  MarkItemModified(c);
  return NOERROR;
}

// The pre-table record grows by its name: the block holds the longest name
// the option reader can give, and the grown length is held to the block.
STATUS changePreTable(alteremit_info* e, alterctx_info* c) {
  const uint32_t partSize = e->length > kPreTableSlot ? e->length + kPreTableGrowth : kPreTableSlot;
  const uint32_t capacity = roundEven(std::max<uint32_t>(partSize, kPreTableLength + kValueSlotSize));
  uint8_t* copy = replaceWithCopy(e, c, capacity);
  if (!copy) return STS_OUT_OF_MEMORY;
  STATUS status = ApplyTableProperties(c->session, c, SIG_CD_PRETABLEBEGIN, copy, capacity, c->text1, 0);
  if (status != NOERROR) return status;
  const uint32_t grown = std::min(roundEven(std::max<uint32_t>(rd16(copy + 2), kPreTableLength)), capacity);
  wr16(copy + 2, static_cast<uint16_t>(grown));
  e->length = grown;
  MarkItemModified(c);
  return NOERROR;
}

STATUS timerAheadOfEnd(alterctx_info* c) {
  int32_t milliseconds = 0;
  if (!rowCycle(c, &milliseconds)) return NOERROR;
  const recnode_info* previous = c->currentNode ? c->currentNode->prev : nullptr;
  if (!previous || previous->signature == SIG_CD_TIMER) return NOERROR;
  if (!previous->prev || previous->prev->signature == SIG_CD_TIMER) return NOERROR;
  auto* timer = static_cast<uint8_t*>(TRACKED_ALLOC(c->session, kTimerLength, 1));
  if (!timer) return STS_OUT_OF_MEMORY;
  timer[0] = static_cast<uint8_t>(SIG_CD_TIMER);
  timer[1] = static_cast<uint8_t>(kTimerLength);
  std::memcpy(timer + 2, &milliseconds, 4);
  STATUS status = WriteRecord(timer, SIG_CD_TIMER, kTimerLength, &c->writer);
  TrackedFree(c->session, timer);
  if (status == NOERROR) MarkItemModified(c);
  return status;
}

STATUS changeTimer(alteremit_info* e, alterctx_info* c) {
  int32_t milliseconds = 0;
  if (e->length < 6 || !rowCycle(c, &milliseconds)) return NOERROR;
  uint8_t* copy = replaceWithCopy(e, c, e->length);
  if (!copy) return STS_OUT_OF_MEMORY;
  std::memcpy(copy + 2, &milliseconds, 4);
  MarkItemModified(c);
  return NOERROR;
}

STATUS writeCellColor(alterctx_info* c, uint32_t rgb) {
  STATUS status = WriteColorRecord(static_cast<uint8_t>(SIG_CD_CELLCOLOR), rgb, 0, &c->writer);
  if (status == NOERROR) MarkItemModified(c);
  return status;
}

// The merged cell's paragraph definition: its column's definition in the
// table's writer state, else the paragraph definition in force.
void startMergedPab(alterctx_info* c, const uint8_t* cell) {
  const int level = depthSlot(c->writer.tableLevel);
  const uint8_t column = cell[3];
  _CDPABDEFEXT& pab = c->mergePab;
  pab = c->currentPab;
  if (const uint8_t* slot = ColumnPabDefinition(&c->writer, level, column)) std::memcpy(&pab, slot, kPabSlotSize);
  pab.pab.signature = SIG_CD_PABDEFINITION;
  pab.pab.length = std::clamp<uint16_t>(pab.pab.length, kPabBaseLength, kPabFullLength);
  pab.pab.length = static_cast<uint16_t>(roundEven(pab.pab.length));
  const uint16_t left = static_cast<uint16_t>(rd16(cell + 4) + c->writer.cellSpacing[level]);
  pab.pab.leftMargin = left;
  pab.pab.firstLineLeftMargin = left;
}

// The last cell of the range carries the spans and, behind it, the merged
// paragraph: a paragraph, its definition and a reference to it.
STATUS writeMergedCell(alteremit_info* e, alterctx_info* c, uint8_t* cell, uint16_t rows, uint16_t columns) {
  const int level = depthSlot(c->writer.tableLevel);
  const uint16_t spacing = c->writer.cellSpacing[level];
  const uint16_t right = rd16(cell + 6);
  _CDPABDEFEXT& pab = c->mergePab;
  pab.pab.rightMargin = static_cast<uint16_t>(right > spacing ? right - spacing : 0);
  pab.pab.id = static_cast<uint16_t>(c->writer.paragraphIdCounter + cell[3] + kMergedPabIdBase);
  cell[14] = static_cast<uint8_t>(rows);
  cell[15] = static_cast<uint8_t>(columns);
  c->mergePending = 1;
  c->found = 1;
  STATUS status = WriteRecord(cell, e->signature, e->length, &c->writer);
  if (status != NOERROR) return status;
  const uint8_t paragraph[2] = {static_cast<uint8_t>(SIG_CD_PARAGRAPH), 2};
  status = WriteRecord(paragraph, SIG_CD_PARAGRAPH, sizeof paragraph, &c->writer);
  if (status != NOERROR) return status;
  status = WriteRecord(reinterpret_cast<const uint8_t*>(&pab), SIG_CD_PABDEFINITION, pab.pab.length, &c->writer);
  if (status != NOERROR) return status;
  uint8_t reference[4];
  std::memcpy(reference, c->currentPabRef, sizeof reference);
  reference[0] = static_cast<uint8_t>(SIG_CD_PABREFERENCE);
  reference[1] = sizeof reference;
  wr16(reference + 2, pab.pab.id);
  status = WriteRecord(reference, SIG_CD_PABREFERENCE, sizeof reference, &c->writer);
  if (status != NOERROR) return status;
  MarkItemModified(c);
  e->length = 0;  // written here
  return NOERROR;
}

}  // namespace

STATUS ChangeTableCase(alteremit_info* e, alterctx_info* c) {
  if (IsTableBeginRecord(e->signature)) return changeTableBegin(e, c);
  if (e->signature == SIG_CD_PRETABLEBEGIN) return changePreTable(e, c);
  if (IsTableEndRecord(e->signature)) return timerAheadOfEnd(c);
  if (e->signature == SIG_CD_TIMER) return changeTimer(e, c);
  return NOERROR;
}

// Cells take the palette index; an RGB colour goes into a colour record at
// the end of each cell (written ahead of the next cell or the table end,
// unless the cell has one of its own, whose colour changes instead).
STATUS CellColorSetCase(alteremit_info* e, alterctx_info* c) {
  const auto& parsed = c->session->WorkState->ParsedColor;
  const bool rgbColour = parsed.rgb != 0 && parsed.index == 0;
  if (IsCellRecord(e->signature) && e->length >= 4) {
    const int d = depthSlot(c->tableDepth);
    const bool first = e->record[2] == 0 && e->record[3] == 0;
    if (!c->startRan && rgbColour && !first && !c->cellColored[d]) {
      STATUS status = writeCellColor(c, parsed.rgb);
      if (status != NOERROR) return status;
    } else {
      c->found = 0;
    }
    c->cellColored[d] = 0;
    uint8_t* cell = cellCopy(e, c);
    if (!cell) return STS_OUT_OF_MEMORY;
    wr16(cell + 16, parsed.index);
    cell[11] = static_cast<uint8_t>(cell[11] | CELL_COLOR_SET);
    // A palette colour needs no colour record: nothing is owed at the end.
    if (!rgbColour) c->found = 1;
    MarkItemModified(c);
  } else if (IsTableEndRecord(e->signature)) {
    const int d = depthSlot(c->tableDepth + 1);
    if (!c->startRan && rgbColour) {
      if (!c->cellColored[d]) {
        STATUS status = writeCellColor(c, parsed.rgb);
        if (status != NOERROR) return status;
      }
      c->cellColored[d] = 1;
      c->found = 1;
    }
  } else if (e->signature == SIG_CD_CELLCOLOR) {
    c->found = 1;
    c->cellColored[depthSlot(c->tableDepth)] = 1;
    if (!rgbColour) {
      e->length = 0;
    } else {
      uint8_t* copy = replaceWithCopy(e, c, 8);
      if (!copy) return STS_OUT_OF_MEMORY;
      e->length = std::max<uint32_t>(e->length, 8);
      copy[4] = static_cast<uint8_t>(parsed.rgb & 0xFF);
      copy[5] = static_cast<uint8_t>((parsed.rgb >> 8) & 0xFF);
      copy[6] = static_cast<uint8_t>((parsed.rgb >> 16) & 0xFF);
      copy[7] = 0;
    }
    MarkItemModified(c);
  }
  return NOERROR;
}

// The four border widths of the target's first cell, or the one asked for.
STATUS CellBorderGetCase(alteremit_info* e, alterctx_info* c) {
  if (c->found || !IsCellRecord(e->signature) || e->length < 12) return NOERROR;
  c->found = 1;
  const uint8_t* cell = e->record;
  int width[4];
  if ((cell[11] & CELL_BORDER_WORD) && e->length >= 14) {
    const uint16_t v = rd16(cell + 12);
    for (int i = 0; i < 4; ++i) width[i] = (v >> (4 * i)) & 0x0F;
  } else {
    for (int i = 0; i < 4; ++i) width[i] = (cell[10] >> (2 * i)) & 0x03;
  }
  LSXLsiSession* s = c->session;
  int n = 0;
  if (c->subCode == 0)
    n = std::snprintf(s->TextBuffer, kTextBufferSize, "%d,%d,%d,%d", width[0], width[1], width[2], width[3]);
  else if (c->subCode <= 4)
    n = std::snprintf(s->TextBuffer, kTextBufferSize, "%d", width[c->subCode - 1]);
  else
    return NOERROR;
  s->TextLength = static_cast<uint16_t>(std::max(n, 0));
  return NOERROR;
}

// Merges the cells of rows subCode to number2 and columns number1 to
// number3 (from 1): the last cell spans them all, the others are hidden.
STATUS MergeCellsCase(alteremit_info* e, alterctx_info* c) {
  if (IsCellRecord(e->signature)) {
    c->mergePending = 0;
    if (e->length < 16) return NOERROR;
    if (c->mergeDepth == 0) c->mergeDepth = c->tableDepth;
    if (c->tableDepth != c->mergeDepth) return NOERROR;  // a cell of a table inside the range
    const uint16_t row = static_cast<uint16_t>(e->record[2] + 1);
    const uint16_t column = static_cast<uint16_t>(e->record[3] + 1);
    const uint16_t firstRow = c->subCode, lastRow = c->number2;
    const uint16_t firstColumn = c->number1, lastColumn = c->number3;
    if (row < firstRow || row > lastRow || column < firstColumn || column > lastColumn) return NOERROR;
    if ((e->record[11] & (CELL_HIDDEN_LEFT | CELL_HIDDEN_ABOVE)) || span(e->record[14]) > 1 ||
        span(e->record[15]) > 1)
      return STS_GENERIC_FAILURE;
    uint8_t* cell = cellCopy(e, c);
    if (!cell) return STS_OUT_OF_MEMORY;
    if (row < lastRow)
      cell[11] = static_cast<uint8_t>(cell[11] | CELL_HIDDEN_ABOVE);
    else if (column < lastColumn)
      cell[11] = static_cast<uint8_t>(cell[11] | CELL_HIDDEN_LEFT);
    if (row == firstRow && column == firstColumn) {
      startMergedPab(c, cell);
    } else if (row == lastRow && column == lastColumn) {
      return writeMergedCell(e, c, cell, static_cast<uint16_t>(lastRow - firstRow + 1),
                             static_cast<uint16_t>(lastColumn - firstColumn + 1));
    } else {
      cell[14] = 1;
      cell[15] = 1;
    }
    MarkItemModified(c);
    return NOERROR;
  }
  if (!c->mergePending) return NOERROR;
  if (e->signature == SIG_CD_PARAGRAPH) {
    e->length = 0;
  } else if (e->signature == SIG_CD_PABREFERENCE) {
    e->length = 0;
    c->mergePending = 0;
  }
  return NOERROR;
}

STATUS SplitCellsCase(alteremit_info* e, alterctx_info* c) {
  if (!IsCellRecord(e->signature) || e->length < 16) return NOERROR;
  uint8_t* cell = cellCopy(e, c);
  if (!cell) return STS_OUT_OF_MEMORY;
  cell[11] = static_cast<uint8_t>(cell[11] & ~(CELL_HIDDEN_LEFT | CELL_HIDDEN_ABOVE));
  cell[14] = 1;
  cell[15] = 1;
  MarkItemModified(c);
  return NOERROR;
}
