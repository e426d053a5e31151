// Views over the store (documents chosen by the view's selection formula,
// sorted by the text of its key item), formula search over a database's
// documents, and note-id tables.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <set>
#include <unordered_map>

#include "host/host_formula.h"
#include "host/host_mem.h"
#include "host/host_store_internal.h"
#include "host/host_views.h"

using namespace host::store;

namespace {
// Largest batch one read hands back; a longer read signals that more follow.
std::atomic<uint32_t> maxBatch{16000};

// True when the formula selects the document: a non-zero number.
bool selects(DHANDLE computation, DHANDLE db, uint32_t noteId, STATUS* status) {
  // The status tells only whether the note opened. A formula that fails to evaluate leaves it at
  // NOERROR and counts as not selected, so one odd document does not end the caller's loop.
  DHANDLE note = 0;
  *status = HostNoteOpen(db, noteId, 0, &note);
  if (*status != NOERROR) return false;
  DHANDLE result = 0;
  uint16_t length = 0;
  bool yes = false;
  if (HostComputeEvaluate(computation, note, &result, &length) == NOERROR && result) {
    const auto* bytes = static_cast<const uint8_t*>(HostMemLock(result));
    uint16_t type = 0;
    // The result begins with a 2-byte type word. A plain number then needs 2 + 8 = 10 bytes, a
    // range 6 + 8 = 14; anything shorter is not selected.
    if (bytes && length >= 2) std::memcpy(&type, bytes, 2);
    // A number, or the first number of a range (after its 4-byte header).
    size_t at = type == TYPE_NUMBER ? 2 : 6;
    if ((type == TYPE_NUMBER || type == TYPE_NUMBER_RANGE) && length >= at + 8) {
      double first = 0;
      std::memcpy(&first, bytes + at, 8);
      yes = first != 0;
    }
    HostMemUnlock(result);
    HostMemFree(result);
  }
  HostNoteClose(note);
  return yes;
}

// Copies the ids out, so callers run formulas and callbacks over a fixed list instead of iterating
// the note map meanwhile.
std::vector<uint32_t> documentIds(const Database& db) {
  std::vector<uint32_t> ids;
  for (const auto& [id, n] : db.notes)
    if (n.noteClass == NOTE_CLASS_DOCUMENT) ids.push_back(id);
  return ids;
}

// The pointer leads into the store's own map, so callers take the store lock first and keep it
// while they use the result.
Collection* findCollection(uint16_t handle) {
  auto it = theStore().collections.find(handle);
  return it == theStore().collections.end() ? nullptr : &it->second;
}

// ---- note-id tables: a sorted set per handle, scanned in ascending order ----
struct IdTable {
  std::set<uint32_t> ids;
  uint32_t last = 0;  // the id the scan returned last
};
// Guards the map of tables and the contents of each one; the store lock plays no part here.
std::mutex tableLock;
std::unordered_map<DHANDLE, IdTable>& tables() {
  static std::unordered_map<DHANDLE, IdTable> t;
  return t;
}
// Runs as the release hook for id-table handles, which is how freeing a handle also discards its
// set.
void dropTable(DHANDLE handle) {
  std::lock_guard<std::mutex> g(tableLock);
  tables().erase(handle);
}
}  // namespace

namespace host {
void setViewBatchLimit(uint32_t limit) { maxBatch = limit ? limit : 16000; }
}  // namespace host

namespace host::store {
// Rebuilds entries and keys as parallel lists: keys[i] belongs to entries[i]. Both are replaced
// only after every step that returns an error, so a failed refill leaves the former rows in place.
// The design note comes from c.db, while the formula opens documents through c.dataDb.
STATUS fillView(Collection& c) {
  auto view = c.db->notes.find(c.viewNoteId);
  if (view == c.db->notes.end() || view->second.noteClass != NOTE_CLASS_VIEW) return ERR_NOT_FOUND;
  std::string selection, keyItem;
  storedText(view->second, kViewSelectionItem, &selection);
  storedText(view->second, kViewKeyItem, &keyItem);
  std::vector<uint32_t> chosen;
  if (selection.empty()) {
    chosen = documentIds(*c.db);
  } else {
    DHANDLE computation = 0;
    // The length parameter has 16 bits: without the cap, 65,540 would wrap to 4.
    STATUS s = HostComputeStart(selection.c_str(), static_cast<uint16_t>(std::min<size_t>(selection.size(), 0xFFFF)),
                                &computation);
    if (s != NOERROR) return s;
    for (uint32_t id : documentIds(*c.db)) {
      if (selects(computation, c.dataDb, id, &s)) chosen.push_back(id);
      // A document that does not open ends the fill, but only after the computation below has been
      // stopped.
      if (s != NOERROR) break;
    }
    HostComputeStop(computation);
    if (s != NOERROR) return s;
  }
  std::vector<std::pair<std::string, uint32_t>> rows;
  rows.reserve(chosen.size());
  for (uint32_t id : chosen) {
    std::string key;
    if (!keyItem.empty()) storedText(c.db->notes.at(id), keyItem, &key);
    rows.emplace_back(lowerAscii(key), id);
  }
  // Pairs sort by lowered key, then by note id, so equal keys stand together in id order.
  // HostViewFindByKey's binary search depends on this order and on the same lowering.
  std::sort(rows.begin(), rows.end());
  c.entries.clear();
  c.keys.clear();
  for (auto& [key, id] : rows) {
    c.entries.push_back(id);
    c.keys.push_back(std::move(key));
  }
  return NOERROR;
}
}  // namespace host::store

STATUS HostViewFindByKey(uint16_t collection, const char* key, uint16_t, uint32_t* position, uint32_t* count) {
  if (!key || !position || !count) return ERR_HOST_BAD_ARG;
  *position = 0;
  *count = 0;
  Guard g(theStore().lock);
  Collection* c = findCollection(collection);
  if (!c) return ERR_HOST_BAD_HANDLE;
  std::string wanted = lowerAscii(key);
  auto first = std::lower_bound(c->keys.begin(), c->keys.end(), wanted);
  // With keys a, b, b, c and "b" wanted, first is at 1 and end at 3: position 1, count 2.
  auto end = std::upper_bound(first, c->keys.end(), wanted);
  if (first == end) return ERR_NOT_FOUND;
  *position = static_cast<uint32_t>(first - c->keys.begin());
  *count = static_cast<uint32_t>(end - first);
  return NOERROR;
}

STATUS HostViewReadEntries(uint16_t collection, uint32_t* position, uint32_t skip, uint32_t count, uint32_t,
                           DHANDLE* block, uint32_t* read, uint16_t* signal) {
  if (!position || !block || !read || !signal) return ERR_HOST_BAD_ARG;
  *block = 0;
  *read = 0;
  *signal = 0;
  Guard g(theStore().lock);
  Collection* c = findCollection(collection);
  if (!c) return ERR_HOST_BAD_HANDLE;
  // Added in 64 bits, so a large position plus skip cannot wrap round to an early entry.
  uint64_t start = uint64_t{*position} + skip;
  if (start >= c->entries.size() || count == 0) return NOERROR;
  uint64_t available = c->entries.size() - start;
  // With 10 entries, position 2, skip 1, count 5 and a batch limit of 4, start is 3, available 7
  // and n 4. Position becomes 6, and the next read with skip 1 goes on at 7. The limit is never 0,
  // so n is at least 1.
  uint32_t n = static_cast<uint32_t>(std::min<uint64_t>({available, count, maxBatch.load()}));
  STATUS s = HostMemAlloc(MEM_TYPE_DEFAULT, n * 4, block);
  if (s != NOERROR) return s;
  auto* out = static_cast<uint8_t*>(HostMemLock(*block));
  std::memcpy(out, c->entries.data() + start, size_t{n} * 4);
  HostMemUnlock(*block);
  *read = n;
  *position = static_cast<uint32_t>(start + n - 1);
  // Set only when the batch limit cut the read short, not when the count was met or the entries
  // ran out.
  if (n < count && n < available) *signal = kSignalMoreToDo;
  return NOERROR;
}

STATUS HostDbSearch(DHANDLE db, const char* formula, uint16_t length, uint16_t, HostSearchCallback callback,
                    void* context) {
  if (!formula || !callback) return ERR_HOST_BAD_ARG;
  Guard g(theStore().lock);
  DbHandle* d = findDb(db);
  if (!d) return ERR_HOST_BAD_HANDLE;
  DHANDLE computation = 0;
  STATUS s = HostComputeStart(formula, length, &computation);
  if (s != NOERROR) return s;
  // One buffer serves every call, so a callback must copy what it wants to keep. Callbacks run
  // with the store lock held.
  uint8_t match[kSearchMatchSize];
  for (uint32_t id : documentIds(*d->db)) {
    bool yes = selects(computation, db, id, &s);
    if (s != NOERROR) break;
    std::memset(match, 0, sizeof match);
    std::memcpy(match + kSearchMatchNoteId, &id, 4);
    match[kSearchMatchFlags] = yes ? kSearchMatchesFormula : 0;
    s = callback(context, match, nullptr);
    if (s != NOERROR) break;
  }
  HostComputeStop(computation);
  return s;
}

STATUS HostIdTableCreate(DHANDLE* table) {
  static std::once_flag hooked;
  // Registered once, before the first handle is allocated.
  std::call_once(hooked, [] { host::setReleaseHook(host::HandleKind::IdTable, dropTable); });
  STATUS s = host::allocHandle(host::HandleKind::IdTable, 0, table);
  if (s != NOERROR) return s;
  std::lock_guard<std::mutex> g(tableLock);
  // Indexing creates the empty set; without it, an insert would find no table for the handle.
  tables()[*table];
  return NOERROR;
}

STATUS HostIdTableInsert(DHANDLE table, uint32_t noteId, BOOL* inserted) {
  std::lock_guard<std::mutex> g(tableLock);
  auto it = tables().find(table);
  if (it == tables().end()) return ERR_HOST_BAD_HANDLE;
  bool added = it->second.ids.insert(noteId).second;
  if (inserted) *inserted = added;
  return NOERROR;
}

uint32_t HostIdTableCount(DHANDLE table) {
  std::lock_guard<std::mutex> g(tableLock);
  auto it = tables().find(table);
  return it == tables().end() ? 0 : static_cast<uint32_t>(it->second.ids.size());
}

BOOL HostIdTableScan(DHANDLE table, BOOL first, uint32_t* noteId) {
  if (!noteId) return false;
  std::lock_guard<std::mutex> g(tableLock);
  auto it = tables().find(table);
  if (it == tables().end()) return false;
  IdTable& t = it->second;
  // Continues from the last id's value, not from an iterator, so inserts between calls do no harm:
  // after 3, a newly added 5 comes next, while a new 2 waits for a restart. The place is kept per
  // table, so two interleaved scans would disturb each other.
  auto next = first ? t.ids.begin() : t.ids.upper_bound(t.last);
  if (next == t.ids.end()) return false;
  t.last = *noteId = *next;
  return true;
}
