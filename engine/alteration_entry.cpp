/*
 * Holds one process-wide set of engine and note functions behind a reader-writer lock: setting
 * swaps it under the exclusive lock, reading copies it under the shared one, so a caller works on
 * its own copy, which a later swap does not touch.
 */
#include "engine/alteration_entry.h"

#include <mutex>
#include <shared_mutex>

#include "core/alter_contract.h"
#include "host/host_store.h"

namespace {
STATUS storeItemLookup(DHANDLE note, const char* name, uint16_t nameLength) {
  return NSFItemInfo(note, name, nameLength, nullptr, nullptr, nullptr, nullptr);
}

STATUS storeNoteUpdate(DHANDLE note, uint16_t flags) { return HostNoteUpdate(note, flags); }

// Read by every alteration, threads at once; set seldom.
std::shared_mutex entryMutex;
constexpr alterationentry_info kDefaultEntry{&RunAlteration, &storeItemLookup, &storeNoteUpdate, &ActionRewrites,
                                              &ActionServed};
alterationentry_info installedEntry = kDefaultEntry;
}  // namespace

alterationentry_info DefaultAlterationEntry() { return kDefaultEntry; }

alterationentry_info SetAlterationEntry(const alterationentry_info& entry) {
  std::lock_guard<std::shared_mutex> lock(entryMutex);
  // Copied before the overwrite, so the caller can put it back later.
  alterationentry_info previous = installedEntry;
  installedEntry = entry;
  return previous;
}

alterationentry_info CurrentAlterationEntry() {
  std::shared_lock<std::shared_mutex> lock(entryMutex);
  return installedEntry;
}
