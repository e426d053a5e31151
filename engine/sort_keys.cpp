/*
 * Frees collected sort-key rows; a null array is ignored.
 */
#include "engine/sort_keys.h"

#include "core/tracked_alloc.h"

void FreeSortKeyRows(LSXLsiSession* session, sortkey_info* rows, uint16_t count) {
  if (!rows) return;
  for (uint16_t i = 0; i < count; ++i) {
    TrackedFree(session, rows[i].keyText);
    rows[i].keyText = nullptr;
  }
  // Must come last: the loop reads keyText from this block.
  TrackedFree(session, rows);
}
