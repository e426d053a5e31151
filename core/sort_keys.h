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

// The four orderings of rows: negative, 0 or positive. Pinned rows come
// first; keys compare by the host's collation (flags: 1 accent-sensitive,
// 2 case-sensitive) or as decimal numbers; equal keys keep the table's order.
// The flags belong to the sort that runs, never to the process.
using SortKeyComparator = int (*)(const sortkey_info& a, const sortkey_info& b, uint16_t flags,
                                  const void* charset);
int CompareSortKeysText(const sortkey_info& a, const sortkey_info& b, uint16_t flags, const void* charset);
int CompareSortKeysTextReverse(const sortkey_info& a, const sortkey_info& b, uint16_t flags, const void* charset);
int CompareSortKeysNumeric(const sortkey_info& a, const sortkey_info& b, uint16_t flags, const void* charset);
int CompareSortKeysNumericReverse(const sortkey_info& a, const sortkey_info& b, uint16_t flags,
                                  const void* charset);
