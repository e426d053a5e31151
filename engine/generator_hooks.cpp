// The store of the generator's hooks: the export installs them at start-up,
// the alteration engine reads them for each generation walk.
#include <mutex>

#include "export/export_contract.h"

namespace {
std::mutex hooksMutex;
generatorhooks_info installedHooks;
}  // namespace

void SetGeneratorHooks(const generatorhooks_info& hooks) {
  std::lock_guard<std::mutex> lock(hooksMutex);
  installedHooks = hooks;
}

generatorhooks_info CurrentGeneratorHooks() {
  std::lock_guard<std::mutex> lock(hooksMutex);
  return installedHooks;
}
