// The store of the generator's hooks: the export installs them at start-up,
// the alteration engine reads them for each generation walk.
#include "core/hook_store.h"
#include "export/export_contract.h"

namespace {
HookStore<generatorhooks_info> installed;
}  // namespace

void SetGeneratorHooks(const generatorhooks_info& hooks) { installed.Set(hooks); }
generatorhooks_info CurrentGeneratorHooks() { return installed.Get(); }
