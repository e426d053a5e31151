// The test host's controls: entry points for a host program (the test
// harness) that loads the library with dlopen and so cannot name C++
// functions. Not part of the installed interface: only the harness's build
// of the host library exports them.
#pragma once
#include <cstdint>

#pragma GCC visibility push(default)

// Paths are relative to the data directory.
extern "C" {
void HostSimConfigure(const char* dataDir, const char* logFile);
void HostSimSetEcho(void (*routine)(const char* text, int level));
void HostSimSetEmObserver(void (*observer)(int registered, uint16_t eventId, uint16_t flags, uint32_t handle,
                                           uint16_t status));
void HostSimSetIni(const char* name, const char* value);
uint32_t HostSimRegistrationCount(void);
// Open the note of the database, run the operation, close both. The answer
// is the operation's status.
uint16_t HostSimMailboxDeposit(const char* dbPath, uint32_t noteId);
uint16_t HostSimMailSend(const char* dbPath, uint32_t noteId);
uint16_t HostSimOpenNote(const char* dbPath, uint32_t noteId);
uint16_t HostSimUpdateNote(const char* dbPath, uint32_t noteId);
// Raises an event with every argument slot 0; answers as host::emRaise.
uint16_t HostSimRaise(uint16_t eventId, uint16_t notification, uint16_t hostStatus);
}

#pragma GCC visibility pop
