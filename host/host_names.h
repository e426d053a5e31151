// Names and Internet addresses.
#pragma once
#include <cstdint>

#include "host/host_types.h"

// The host layer is the platform's interface: visible to programs that embed the library.
#pragma GCC visibility push(default)

// Splits an address at its last "@": the part before it into first, the part
// after it (the domain, whole, never cut) into second with its length.
// Without "@" the whole text is the first part and the second is empty.
// A part longer than its buffer gives ERR_HOST_BUFFER_SMALL and empty parts.
STATUS HostAddressParse(const char* address, uint16_t length, char* first, uint16_t firstSize, char* second,
                        uint16_t secondSize, uint16_t* secondLength);

constexpr uint16_t kNamePartSize = 80;  // 79 characters and a NUL
constexpr uint16_t kMaxOrgUnits = 4;

// The components of a hierarchical name.
struct HostNameParts {
  char CommonName[kNamePartSize];
  char OrgUnit[kMaxOrgUnits][kNamePartSize];  // innermost first
  uint16_t OrgUnitCount;
  char Organization[kNamePartSize];
  char Country[kNamePartSize];
};

// Parses a canonical ("CN=a/OU=b/O=c/C=d") or abbreviated ("a/b/c") name; a
// plain name is its own common name. ERR_HOST_BAD_NAME for an empty name, an
// unknown label, more than four units or a component above 79 characters.
STATUS HostNameParse(const char* name, HostNameParts* parts);

#pragma GCC visibility pop
