// A builder that refuses its input writes nothing: the reason goes to the
// session's message buffer, the host's echo routine and the log.
#pragma once
#include "host/host_types.h"

class LSXLsiSession;

STATUS RefuseBuild(LSXLsiSession* session, STATUS status, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
