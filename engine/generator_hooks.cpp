// The store of the generator's hooks: the export installs them at start-up,
// the alteration engine reads them for each generation walk.
#include "engine/generator_hooks.h"

#include <atomic>

#include "core/hook_store.h"

namespace {
HookStore<generatorhooks_info> installed;
// The range hook also apart: the filter calls it once per record.
std::atomic<GeneratorRangeHook> rangeHook{nullptr};
}  // namespace

void SetGeneratorHooks(const generatorhooks_info& hooks) {
  installed.Set(hooks);
  rangeHook.store(hooks.extendRange, std::memory_order_release);
}
generatorhooks_info CurrentGeneratorHooks() { return installed.Get(); }
GeneratorRangeHook CurrentRangeHook() { return rangeHook.load(std::memory_order_acquire); }
