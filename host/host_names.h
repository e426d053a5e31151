// Names and Internet addresses.
#pragma once
#include <cstdint>
#include <string>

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

// The name of the user the host runs as (host configuration; default
// "CN=Local User/O=Local"), at most size - 1 bytes and a NUL.
STATUS HostGetUserName(char* name, uint16_t size = 4096);
// "CN=a/OU=b/O=c/C=d" form of a canonical or abbreviated name.
STATUS HostNameCanonicalize(const char* name, char* out, uint16_t size = 4096);
// "a/b/c/d" form (no labels) of a canonical or abbreviated name.
STATUS HostNameAbbreviate(const char* name, char* out, uint16_t size = 4096);

// Directory look-up: the documents of "names.nsf" (in the data directory, or
// on the server given) whose "FullName" entries (canonical or abbreviated,
// compared ignoring case), "ShortName" or "InternetAddress" equal the name.
// The result block holds the values of itemName of every match; free it with
// HostMemFree. ERR_NOT_FOUND when nothing matches or the view name is empty,
// the database's status when it cannot be opened.
STATUS HostNameLookup(const char* server, uint16_t flags, uint16_t namespaceCount, const char* view,
                      uint16_t nameCount, const char* name, uint16_t itemCount, const char* itemName,
                      DHANDLE* result);
// Copies the first value of the item of a match from a locked result block
// (at most size - 1 bytes and a NUL). ERR_NOT_FOUND without such a value.
STATUS HostNameLookupGetValue(const void* lockedResult, uint16_t match, uint16_t item, char* out, uint16_t size);

namespace host {
// The user name HostGetUserName answers; empty restores the default.
void setUserName(const std::string& name);
}  // namespace host

#pragma GCC visibility pop
