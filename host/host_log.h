// The host log, the echo routine and the host's message texts.
#pragma once
#include <string>
#include <vector>
#include "host/host_types.h"

// The host layer is the platform's interface: visible to programs that embed the library.
#pragma GCC visibility push(default)

// One line in the host log, formatted like printf; a non-zero status adds
// ": " and the host's text for it.
void HostLogText(const char* format, unsigned status, ...) __attribute__((format(printf, 1, 3)));

using HostEchoRoutine = void (*)(const char* text, int level);
// Routine 3 is the message echo; null when the host shows no messages.
HostEchoRoutine HostGetEchoRoutine(int routine);

// Copies the host's text for a status into the buffer; returns its length.
uint16_t HostGetErrorText(uint32_t module, STATUS status, char* buffer, uint16_t size);

namespace host {
void setEchoRoutine(HostEchoRoutine routine);
// Log lines as written (without the time stamp), oldest first.
std::vector<std::string> logLines();
void clearLog();
// Log also to this file (empty: no file).
void setLogFile(const std::string& path);
void setLogToStderr(bool on);
}  // namespace host

#pragma GCC visibility pop
