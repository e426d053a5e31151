// The shared library is the subsystem archives linked whole; this file holds
// the library's own load and unload steps, which the platform's loader runs.
#include "mailhook/addin.h"

namespace {
__attribute__((constructor)) void corvaneLibraryLoaded() { AddInProcessAttach(); }
// Runs when the host unloads the library: the add-in deregisters its events
// and deletes its session.
__attribute__((destructor)) void corvaneLibraryUnloaded() { AddInProcessDetach(); }
}  // namespace
