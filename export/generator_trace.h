// Trace lines of the generator: fixed texts in the host log while the
// engine's debug level is above 2.
#pragma once
#include "core/record_list.h"
#include "host/host_log.h"

inline void GeneratorTrace(const char* text, unsigned status = 0) {
  if (EngineDebugLevel > 2) HostLogText("%s", status, text);
}
