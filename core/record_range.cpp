// The offset within a piece at which the data after a record starts. Built
// here because the loader needs it; the export shares its declaration.
#include "core/record_list.h"
#include "core/export_contract.h"

uint16_t MeasureRecordRange(QuelmRTItem* item, const recbuf_info* piece, const recnode_info* node) {
  uint32_t total = 2;  // the stored data-type word
  const uint32_t first = piece ? piece->firstRecord : 0;
  for (const recnode_info* n = node; n; n = n->prev) {
    total += n->length + (n->length & 1);
    if (total > 0xFFFF) return 0xFFFF;  // no piece is that long; never wrap
    if (n->sequence <= first) break;
  }
  return static_cast<uint16_t>(total);
}
