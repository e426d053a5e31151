// The store of the import's link hooks: the import installs them, the link
// builders read them while the record writer captures for an import.
#include "builders/link_import_hooks.h"

#include "core/hook_store.h"

namespace {
HookStore<linkimporthooks_info> installed;
}  // namespace

void SetLinkImportHooks(const linkimporthooks_info& hooks) { installed.Set(hooks); }
linkimporthooks_info CurrentLinkImportHooks() { return installed.Get(); }
