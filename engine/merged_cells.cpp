/*
 * Finds the merged cell that covers a given cell record of a composite item. FindMergedCellOrigin
 * walks the item's stored pieces and has HostCdEnumerate pass their records to TestCellSpan, with
 * one spansearch_info shared by the whole walk. The callback notes the target cell's 1-based row
 * and column in number2 and number3, then tests the span of that cell and of the cells after it
 * against them. The covering cell's own row and column come back in subCode and number1, which
 * stay 0 when no span covers the target.
 */
#include <cstdint>
#include <string>

#include "core/rt_item.h"
#include "core/signatures.h"
#include "core/status.h"
#include "core/alter_contract.h"
#include "engine/item_lookups.h"
#include "host/host_canonical.h"
#include "host/host_mem.h"
#include "host/host_store.h"

namespace {

constexpr uint16_t kCompositeType = 1;
constexpr uint32_t kCellSpanBytes = 16;

// The search over the stored pieces: the record numbers run on from piece
// to piece, as the walk counts them.
struct spansearch_info {
  alterctx_info* context;
  uint32_t recordCounter;
  uint32_t spanTarget;
};

bool isCell(uint16_t s) { return s == SIG_CD_TABLECELL || s == SIG_CD_NESTEDTABLECELL; }
bool isTableEnd(uint16_t s) { return s == SIG_CD_TABLEEND || s == SIG_CD_NESTEDTABLEEND; }

}  // namespace

STATUS TestCellSpan(const uint8_t* record, uint16_t signature, uint32_t length, void* context) {
  auto* search = static_cast<spansearch_info*>(context);
  alterctx_info* c = search->context;
  const uint32_t number = ++search->recordCounter;
  // Bytes 14 and 15 hold the spans, hence the length test. The target itself is tested too, so a
  // target with its own span ends the search at once.
  if (isCell(signature) && number >= search->spanTarget && length >= kCellSpanBytes) {
    const uint16_t row = record[2];
    const uint16_t column = record[3];
    if (number == search->spanTarget) {
      c->number2 = static_cast<uint16_t>(row + 1);
      c->number3 = static_cast<uint16_t>(column + 1);
    }
    // A span of 0 is a cell of its own, as a span of 1 is.
    const uint16_t rowSpan = record[14] ? record[14] : 1;
    const uint16_t columnSpan = record[15] ? record[15] : 1;
    if (rowSpan > 1 || columnSpan > 1) {
      // The record's own position is the last row and column of its span. A row byte of 3 with a
      // row span of 3 gives 1-based rows 3 + 2 - 3 = 2 to 4.
      const uint16_t firstRow = static_cast<uint16_t>(row + 2 - rowSpan);
      const uint16_t firstColumn = static_cast<uint16_t>(column + 2 - columnSpan);
      const uint16_t lastRow = static_cast<uint16_t>(row + 1);
      const uint16_t lastColumn = static_cast<uint16_t>(column + 1);
      if (c->number2 >= firstRow && c->number2 <= lastRow && c->number3 >= firstColumn &&
          c->number3 <= lastColumn) {
        c->subCode = static_cast<uint16_t>(row + 1);
        c->number1 = static_cast<uint16_t>(column + 1);
        return STS_GENERIC_FAILURE;
      }
    }
  } else if (isTableEnd(signature) && number > search->spanTarget) {
    // A table end after the target stops the walk, with subCode still 0.
    return STS_GENERIC_FAILURE;
  }
  return NOERROR;
}

STATUS FindMergedCellOrigin(uint32_t recordNumber, alterctx_info* c) {
  if (!c || !c->writer.item) return STS_BAD_ARGUMENT;
  QuelmRTItem* item = c->writer.item;
  const DHANDLE note = c->noteHandle ? c->noteHandle : item->Handle;
  const char* name = c->itemName ? c->itemName : item->itemName;
  spansearch_info search{c, 0, recordNumber};
  c->subCode = c->number1 = c->number2 = c->number3 = 0;
  c->errorWord = 0;
  if (!name) return STS_BAD_ARGUMENT;
  const uint16_t nameLength = static_cast<uint16_t>(std::char_traits<char>::length(name));

  BLOCKID itemBlock, value;
  uint16_t type = 0;
  uint32_t valueLength = 0;
  STATUS status = NSFItemInfo(note, name, nameLength, &itemBlock, &type, &value, &valueLength);
  while (status == NOERROR) {
    if (type != kCompositeType) {
      c->errorWord = ERRC_NOT_RICH_TEXT;
      status = STS_GENERIC_FAILURE;
      break;
    }
    const auto* base = static_cast<const uint8_t*>(HostMemLock(value.handle));
    if (!base) return STS_OUT_OF_MEMORY;
    status = HostCdEnumerate(base + value.offset, valueLength, &TestCellSpan, &search);
    HostMemUnlock(value.handle);
    if (status != NOERROR || c->subCode != 0) break;
    status = NSFItemInfoNext(note, itemBlock, name, nameLength, &itemBlock, &type, &value, &valueLength);
  }
  // The callback's stop is a generic failure with errorWord still 0, so it counts as success; a
  // wrong item type has set errorWord and stays a failure.
  if (status == STS_END_OF_WALK || (status == STS_GENERIC_FAILURE && c->errorWord == 0)) return NOERROR;
  return status;
}
