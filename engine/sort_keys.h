// Sort-key rows: one per table row to be sorted, collected by a key run and
// kept in the chunk's state until the row sort consumes them.
#pragma once
#include <cstdint>

class LSXLsiSession;

struct sortkey_info {
  uint32_t firstRecord;  // number of the row's first record; the tie-break
  uint32_t lastRecord;   // number of the row's last record
  char* keyText;         // tracked block, or null
  uint16_t keyLength;    // bytes
  int32_t pinned;        // sorts ahead of every unpinned row (title rows)
};

// Releases every row's key text and then the row array to the session's
// tracking allocator.
void FreeSortKeyRows(LSXLsiSession* session, sortkey_info* rows, uint16_t count);
