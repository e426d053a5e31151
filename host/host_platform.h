// Process facilities: the executable's path, the named mutex shared by the
// host's processes, signals, process and thread ids.
#pragma once
#include <csignal>
#include <cstdint>
#include <string>

#include "host/host_types.h"

// The host layer is the platform's interface: visible to programs that embed the library.
#pragma GCC visibility push(default)

// The full path of the running program (not of a loaded library) into a
// buffer of size bytes. 1 on success; 0 with an empty text on failure or
// when the path does not fit.
BOOL HostGetExecutablePath(char* buffer, uint32_t size);

// ---- Named mutex ----
// A robust mutex shared by every process of the data directory. The handle
// is per opening; release before close.
enum HostWaitOutcome : int {
  HOST_WAIT_ACQUIRED = 0,
  HOST_WAIT_TIMEOUT = 1,
  HOST_WAIT_ABANDONED = 2,  // its holder ended while holding it; the caller now holds it
  HOST_WAIT_FAILED = 3,
};

// Opens the mutex of that name (letters, digits, '.', '_' and '-'), creating
// it when no one has it open; existed is 1 when another handle had it open.
STATUS HostNamedMutexOpen(const char* name, DHANDLE* handle, BOOL* existed);
// Waits at most milliseconds for the mutex.
HostWaitOutcome HostNamedMutexWait(DHANDLE handle, uint32_t milliseconds);
STATUS HostNamedMutexRelease(DHANDLE handle);
STATUS HostNamedMutexClose(DHANDLE handle);

// ---- Signals ----
// The console break of the platform; the nearest signal here is SIGQUIT.
constexpr int HOST_SIGBREAK = SIGQUIT;
using HostSignalHandler = void (*)(int signal);
STATUS HostSignalInstall(int signal, HostSignalHandler handler);
// Puts back the default action (for a handler that then re-raises).
STATUS HostSignalDefault(int signal);

uint32_t HostProcessId();
uint32_t HostThreadId();

namespace host {
// Tests pose as another program; an empty path returns to the real one.
void setExecutablePath(const std::string& path);
// Named-mutex handles still open in this process.
size_t openNamedMutexes();
}  // namespace host

#pragma GCC visibility pop
