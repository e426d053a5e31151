// The store of the import's link hooks: the import installs them, the link
// builders read them while the record writer captures for an import.
#include "builders/link_import_hooks.h"

#include <mutex>

namespace {
std::mutex hooksMutex;
linkimporthooks_info installedHooks;
}  // namespace

void SetLinkImportHooks(const linkimporthooks_info& hooks) {
  std::lock_guard<std::mutex> lock(hooksMutex);
  installedHooks = hooks;
}

linkimporthooks_info CurrentLinkImportHooks() {
  std::lock_guard<std::mutex> lock(hooksMutex);
  return installedHooks;
}
