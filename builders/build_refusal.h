// A builder that refuses its input writes nothing: the reason goes to the
// session's message buffer and the host's echo routine (as RefuseOption
// does), and with the status to the log.
#pragma once
#include "host/host_types.h"

class LSXLsiSession;

STATUS RefuseBuild(LSXLsiSession* session, STATUS status, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
