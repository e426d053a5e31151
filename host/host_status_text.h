// Message texts of the host's own statuses.
#pragma once
#include <string>
#include "host/host_types.h"

namespace host {
// The text for a status (its low 14 bits); "Unknown error %u" when none is known.
std::string statusText(STATUS status);
}  // namespace host
