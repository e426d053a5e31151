/*
 * Orders table rows for a row sort and releases them afterwards. Each of the four public
 * comparators works out a key result, by collation or as a number, and passes it to one shared
 * function that puts pinned rows first and settles ties by first record number. The reverse orders
 * negate only the key result, so pinned rows stay on top and equal keys stay in table order in
 * both directions.
 */
#include "core/sort_keys.h"

#include <cstdlib>
#include <string>

#include "core/tracked_alloc.h"
#include "host/host_charset.h"

void FreeSortKeyRows(LSXLsiSession* session, sortkey_info* rows, uint16_t count) {
  if (!rows) return;
  for (uint16_t i = 0; i < count; ++i) {
    TrackedFree(session, rows[i].keyText);
    rows[i].keyText = nullptr;
  }
  TrackedFree(session, rows);
}

namespace {

// Pinned rows first, in table order among themselves.
int pinnedOrder(const sortkey_info& a, const sortkey_info& b) {
  if (a.pinned && !b.pinned) return -1;
  if (!a.pinned && b.pinned) return 1;
  return 0;
}

int tableOrder(const sortkey_info& a, const sortkey_info& b) {
  // Compared rather than subtracted, since the difference of two unsigned record numbers would
  // wrap.
  return a.firstRecord < b.firstRecord ? -1 : (a.firstRecord > b.firstRecord ? 1 : 0);
}

double keyNumber(const sortkey_info& row) {
  if (!row.keyText || row.keyLength == 0) return 0;
  // The copy ends in the terminator strtod needs; the key itself is only known by its length. Text
  // that does not start with a number counts as 0, and "12abc" as 12.
  std::string text(row.keyText, row.keyLength);
  return std::strtod(text.c_str(), nullptr);
}

int textOrder(const sortkey_info& a, const sortkey_info& b, uint16_t flags, const void* charset) {
  return HostTextCollate(static_cast<const HostCharset*>(charset), a.keyText ? a.keyText : "", a.keyLength,
                         b.keyText ? b.keyText : "", b.keyLength, flags);
}

int numberOrder(const sortkey_info& a, const sortkey_info& b) {
  double x = keyNumber(a), y = keyNumber(b);
  return x < y ? -1 : (x > y ? 1 : 0);
}

int compare(const sortkey_info& a, const sortkey_info& b, int keyResult) {
  if (int p = pinnedOrder(a, b)) return p;
  if (a.pinned && b.pinned) return tableOrder(a, b);
  if (keyResult) return keyResult;
  return tableOrder(a, b);
}

}  // namespace

int CompareSortKeysText(const sortkey_info& a, const sortkey_info& b, uint16_t flags, const void* charset) {
  // With a pinned row on either side the key cannot decide, so the collation call is skipped.
  return compare(a, b, a.pinned || b.pinned ? 0 : textOrder(a, b, flags, charset));
}

int CompareSortKeysTextReverse(const sortkey_info& a, const sortkey_info& b, uint16_t flags, const void* charset) {
  return compare(a, b, a.pinned || b.pinned ? 0 : -textOrder(a, b, flags, charset));
}

int CompareSortKeysNumeric(const sortkey_info& a, const sortkey_info& b, uint16_t, const void*) {
  return compare(a, b, a.pinned || b.pinned ? 0 : numberOrder(a, b));
}

int CompareSortKeysNumericReverse(const sortkey_info& a, const sortkey_info& b, uint16_t, const void*) {
  return compare(a, b, a.pinned || b.pinned ? 0 : -numberOrder(a, b));
}
