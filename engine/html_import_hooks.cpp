// The store of the HTML import's hooks: the import installs them, the end
// work of the engine's HTML roads reads them.
#include "engine/html_import_hooks.h"

#include <mutex>

namespace {
std::mutex hooksMutex;
htmlimporthooks_info installedHooks;
}  // namespace

void SetHtmlImportHooks(const htmlimporthooks_info& hooks) {
  std::lock_guard<std::mutex> lock(hooksMutex);
  installedHooks = hooks;
}

htmlimporthooks_info CurrentHtmlImportHooks() {
  std::lock_guard<std::mutex> lock(hooksMutex);
  return installedHooks;
}
