// Note-id tables of the documents a selection formula or a view (optionally
// one key of it) takes.
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "core/messages.h"
#include "core/session.h"
#include "core/alter_contract.h"
#include "engine/engine_api.h"
#include "host/host_api.h"

namespace {
constexpr uint16_t kFindFlags = 2;         // equal keys
constexpr uint32_t kReadNoteIdsOnly = 1;
constexpr uint32_t kCategoryBit = 0x80000000u;
constexpr const char* kViewPattern = "-G40n^";

// Leaves the message in ValueSlot1 as well as echoing it, so whatever the slot held before is
// lost.
void report(LSXLsiSession* session, const char* format, const char* text) {
  std::snprintf(session->ValueSlot1, kValueSlotSize, format, text);
  EchoMessage(session->ValueSlot1);
}

struct SearchContext {
  DHANDLE table;
};

// Search callback: entries without the match flag are passed over with NOERROR so the search goes
// on, while a failed insert is returned as the callback's status.
STATUS AddMatchingNoteID(void* context, const uint8_t* match, const void*) {
  if (!(match[kSearchMatchFlags] & kSearchMatchesFormula)) return NOERROR;
  uint32_t id;
  std::memcpy(&id, match + kSearchMatchNoteId, 4);
  return HostIdTableInsert(static_cast<SearchContext*>(context)->table, id, nullptr);
}

// Both parts are needed: "SELECT Orders" has neither '@' nor '=' and is taken as a view name,
// while "select Form = 1" is a formula.
bool isSelectionFormula(const char* text) {
  return strncasecmp(text, "SELECT ", 7) == 0 && (std::strchr(text, '@') || std::strchr(text, '='));
}

STATUS formulaRoad(LSXLsiSession* session, DHANDLE database, const char* text, DHANDLE table,
                   noteidarray_info* array) {
  DHANDLE compiled = 0;
  uint16_t length = 0;
  STATUS s = HostFormulaCompile(nullptr, text, static_cast<uint16_t>(strnlen(text, 0xFFFF)), &compiled, &length);
  if (s != NOERROR) {
    report(session, "TARNO: Selection formula '%s' does not compile", text);
    return s;
  }
  SearchContext context{table};
  s = HostDbSearch(database, static_cast<const char*>(HostMemLock(compiled)), length, 0, AddMatchingNoteID, &context);
  // Unlocked and freed before the status is looked at, so a failed search does not leak the
  // compiled formula.
  HostMemUnlock(compiled);
  HostMemFree(compiled);
  if (s != NOERROR) {
    report(session, "TARNO: Unknown error using selection formula '%s'", text);
    return s;
  }
  // The array is read back from the finished table, so it follows the table's scan order. Only the
  // array is cut at kMaxCollectedNoteIds; the table keeps every match.
  if (array) {
    array->ids.clear();
    uint32_t id = 0;
    for (BOOL first = true; array->ids.size() < kMaxCollectedNoteIds && HostIdTableScan(table, first, &id);
         first = false)
      array->ids.push_back(id);
  }
  return NOERROR;
}

// Reads the view's entries from position (count of them, every one when
// count is 0) into the table and the array.
STATUS readEntries(uint16_t collection, uint32_t position, uint32_t count, DHANDLE table, noteidarray_info* array) {
  if (array) array->ids.clear();
  uint32_t skip = 0;
  for (;;) {
    DHANDLE block = 0;
    uint32_t read = 0;
    uint16_t signal = 0;
    STATUS s = HostViewReadEntries(collection, &position, skip, count ? count : 0xFFFFFFFFu, kReadNoteIdsOnly,
                                   &block, &read, &signal);
    if (s != NOERROR) return s;
    // The first read begins at the position itself; later reads step over one entry so that the
    // last one is not taken again.
    skip = 1;
    bool full = false;
    if (block) {
      const auto* ids = static_cast<const uint8_t*>(HostMemLock(block));
      for (uint32_t i = 0; i < read && !full; ++i) {
        uint32_t id;
        std::memcpy(&id, ids + 4 * i, 4);
        // Ids with the high bit set go into neither the table nor the array.
        if (id & kCategoryBit) continue;
        if (array) array->ids.push_back(id);
        s = HostIdTableInsert(table, id, nullptr);
        if (s != NOERROR) break;
        // Unlike the formula road, a full array ends the reading, so the table stops at the same
        // entry. Without an array there is no limit here.
        full = array && array->ids.size() >= kMaxCollectedNoteIds;
      }
      HostMemUnlock(block);
      HostMemFree(block);
      if (s != NOERROR) {
        if (array) array->ids.clear();
        return s;
      }
    }
    if (full || !(signal & kSignalMoreToDo)) return NOERROR;
  }
}

STATUS viewRoad(LSXLsiSession* session, DHANDLE database, const char* view, const char* key, DHANDLE table,
                noteidarray_info* array) {
  bool keyed = key && *key;
  auto& open = session->WorkState->OpenCollection;
  // A view left open by an earlier keyed lookup serves only the same database and view.
  bool reuse = keyed && open.handle && open.database == database && std::strcmp(open.view, view) == 0;
  // The session keeps one view open at a time, so another view or database closes the old one
  // first.
  if (keyed && open.handle && !reuse) CloseOpenCollection(session);
  uint16_t collection = open.handle;
  if (!reuse) {
    uint32_t viewId = 0;
    STATUS s = HostDesignFindByName(database, view, NOTE_CLASS_VIEW, kViewPattern, &viewId);
    if (s != NOERROR) {
      report(session, "TARNO: View '%s' not found", view);
      return s;
    }
    s = HostViewOpen(database, database, viewId, 0, &collection);
    if (s != NOERROR) return s;
    // A name too long for open.view is not remembered; that view is used once and closed at the
    // end of this call.
    if (keyed && std::strlen(view) < sizeof open.view) {
      open.handle = collection;
      open.database = database;
      std::strcpy(open.view, view);
    }
  }
  // Tells who closes the view: a held one stays open for the next keyed lookup, any other is
  // closed before returning.
  bool held = open.handle == collection;
  uint32_t position = 0, count = 0;
  STATUS s = NOERROR;
  if (keyed) {
    s = HostViewFindByKey(collection, key, kFindFlags, &position, &count);
    // The mask drops the top two bits of the status before the comparison. The view needs no
    // closing here when it is held.
    if ((s & 0x3FFF) == ERR_NOT_FOUND) return NOERROR;  // no entry has the key: an empty table
    if (s != NOERROR) {
      // The held view is given up after an error, so the next keyed lookup opens it afresh.
      if (held) CloseOpenCollection(session);
      else HostViewClose(collection);
      return s;
    }
  }
  s = readEntries(collection, position, count, table, array);
  if (!held) HostViewClose(collection);
  return s;
}
}  // namespace

STATUS BuildNoteIDTable(LSXLsiSession* session, DHANDLE database, const char* viewOrFormula, const char* key,
                        DHANDLE* table, noteidarray_info* array) {
  if (!table) return ERR_HOST_BAD_ARG;
  *table = 0;
  if (array) array->ids.clear();
  // The table is built under a local handle and handed over only on success, when the caller
  // becomes its owner. On failure it is freed, the array is emptied and the caller's handle stays
  // 0.
  DHANDLE fresh = 0;
  STATUS s = HostIdTableCreate(&fresh);
  if (s != NOERROR) return s;
  const char* text = viewOrFormula ? viewOrFormula : "";
  s = isSelectionFormula(text) ? formulaRoad(session, database, text, fresh, array)
                               : viewRoad(session, database, text, key, fresh, array);
  if (s != NOERROR) {
    HostMemFree(fresh);
    if (array) array->ids.clear();
    return s;
  }
  *table = fresh;
  return NOERROR;
}

// Does nothing to the host when no view is held. Clearing the handle and the name is what keeps
// viewRoad from reusing a closed collection.
void CloseOpenCollection(LSXLsiSession* session) {
  auto& open = session->WorkState->OpenCollection;
  if (open.handle) HostViewClose(open.handle);
  open.handle = 0;
  open.database = 0;
  open.view[0] = '\0';
}
