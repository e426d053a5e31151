// The stores of the calls upward: installed by the higher layers (at load,
// by every open of the add-in, before every generation walk) while other
// threads convert, so each is read under a lock or as one atomic load.
#include "core/upward_hooks.h"

#include <atomic>

#include "core/hook_store.h"

namespace {
HookStore<htmlimporthooks_info> htmlImportHooks;
std::atomic<MimeBackendFn> mimeBackend{nullptr};
HookStore<linkimporthooks_info> linkImportHooks;
std::atomic<BorderApplierFn> borderApplier{nullptr};
HookStore<generatorhooks_info> generatorHooks;
std::atomic<GeneratorRangeHook> rangeHook{nullptr};
}  // namespace

void SetHtmlImportHooks(const htmlimporthooks_info& hooks) { htmlImportHooks.Set(hooks); }
htmlimporthooks_info CurrentHtmlImportHooks() { return htmlImportHooks.Get(); }

void SetMimeBackend(MimeBackendFn backend) { mimeBackend.store(backend, std::memory_order_release); }
MimeBackendFn CurrentMimeBackend() { return mimeBackend.load(std::memory_order_acquire); }

void SetLinkImportHooks(const linkimporthooks_info& hooks) { linkImportHooks.Set(hooks); }
linkimporthooks_info CurrentLinkImportHooks() { return linkImportHooks.Get(); }

void SetBorderApplier(BorderApplierFn applier) { borderApplier.store(applier, std::memory_order_release); }
BorderApplierFn CurrentBorderApplier() { return borderApplier.load(std::memory_order_acquire); }

void SetGeneratorHooks(const generatorhooks_info& hooks) {
  generatorHooks.Set(hooks);
  rangeHook.store(hooks.extendRange, std::memory_order_release);
}
generatorhooks_info CurrentGeneratorHooks() { return generatorHooks.Get(); }
GeneratorRangeHook CurrentRangeHook() { return rangeHook.load(std::memory_order_acquire); }
