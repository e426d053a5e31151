#include "engine/alteration_entry.h"

#include <mutex>

#include "core/alter_contract.h"
#include "host/host_store.h"

namespace {
STATUS storeItemLookup(DHANDLE note, const char* name, uint16_t nameLength) {
  return NSFItemInfo(note, name, nameLength, nullptr, nullptr, nullptr, nullptr);
}

STATUS storeNoteUpdate(DHANDLE note, uint16_t flags) { return HostNoteUpdate(note, flags); }

std::mutex entryMutex;
constexpr alterationentry_info kDefaultEntry{&RunAlteration, &storeItemLookup, &storeNoteUpdate, &ActionRewrites,
                                              &ActionServed};
alterationentry_info installedEntry = kDefaultEntry;
}  // namespace

alterationentry_info DefaultAlterationEntry() { return kDefaultEntry; }

alterationentry_info SetAlterationEntry(const alterationentry_info& entry) {
  std::lock_guard<std::mutex> lock(entryMutex);
  alterationentry_info previous = installedEntry;
  installedEntry = entry;
  return previous;
}

alterationentry_info CurrentAlterationEntry() {
  std::lock_guard<std::mutex> lock(entryMutex);
  return installedEntry;
}
