#include "engine/alteration_entry.h"

#include <mutex>

namespace {
std::mutex entryMutex;
alterationentry_info installedEntry;
}  // namespace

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
