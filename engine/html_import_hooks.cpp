// The store of the HTML import's hooks: the import installs them, the end
// work of the engine's HTML roads reads them.
#include "engine/html_import_hooks.h"

#include "core/hook_store.h"

namespace {
HookStore<htmlimporthooks_info> installed;
}  // namespace

void SetHtmlImportHooks(const htmlimporthooks_info& hooks) { installed.Set(hooks); }
htmlimporthooks_info CurrentHtmlImportHooks() { return installed.Get(); }
