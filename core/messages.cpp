/*
 * Passes non-null text to the host's echo routine, if any.
 */
#include "core/messages.h"

#include "host/host_log.h"

void EchoMessage(const char* text) {
  if (!text) return;
  if (HostEchoRoutine echo = HostGetEchoRoutine(3)) echo(text, 6);
}
