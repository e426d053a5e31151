/*
 * Formats the reason into a bounded buffer, passes it to RefuseOption and the log, and returns the
 * caller's status, not RefuseOption's.
 */
#include "builders/build_refusal.h"

#include <cstdarg>
#include <cstdio>

#include "builders/builder_common.h"
#include "core/session.h"
#include "host/host_log.h"

STATUS RefuseBuild(LSXLsiSession* session, STATUS status, const char* format, ...) {
  char text[kMessageBufferSize];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  RefuseOption(session, text);
  HostLogText("%s", status, text);
  return status;
}
