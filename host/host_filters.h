// Import and export filter libraries, and the walk over a CD file.
//
// A filter library is a shared object "lib<name>.so" in the host's filter
// directory (beside the program unless a test or an embedding program names
// another). It exports the entry point kFilterEntrySymbol and, optionally,
// kFilterErrorTextSymbol, which gives its own texts for the statuses it
// returns.
#pragma once
#include <string>

#include "host/host_canonical.h"
#include "host/host_types.h"

// The host layer is the platform's interface: visible to programs that embed the library.
#pragma GCC visibility push(default)

constexpr STATUS ERR_HOST_NO_FILTER = 0x1401;        // no filter library of that name
constexpr STATUS ERR_HOST_FILTER_NO_ENTRY = 0x1402;  // the library lacks the filter entry point

constexpr uint16_t kFilterNameSize = 100;   // the CD file name at the start of the data record
constexpr uint16_t kFilterCallFlags = 3;

// The data record a filter is called with: the CD file name (the caller's
// choice in, the name the filter used out) and, for an import, the default
// font id (face, attributes, colour, point size).
#pragma pack(push, 1)
struct HostFilterData {
  char name[kFilterNameSize];
  uint8_t fontId[4];
};
#pragma pack(pop)
static_assert(sizeof(HostFilterData) == 104);

// Called with (data record, 3, module handle, argument text, file path).
// The data record starts with the CD file name (kFilterNameSize bytes, the
// caller's choice in, the name the filter used out); for an import the
// default font id (face, attributes, colour, size) follows it.
using HostFilterEntry = STATUS (*)(void* data, uint16_t flags, DHANDLE module, const char* argument,
                                   const char* path);
// Optional: the filter's text for a status it returned; the length copied
// (at most size - 1 bytes and a NUL), 0 when it has none.
using HostFilterErrorText = uint16_t (*)(STATUS status, char* buffer, uint16_t size);
constexpr const char kFilterEntrySymbol[] = "EditFilterEntry";
constexpr const char kFilterErrorTextSymbol[] = "EditFilterErrorText";

// Loads the library of that name: letters, digits, '_', '-' and '.', not
// starting with '.' (a name never leads out of the filter directory).
// ERR_HOST_NO_FILTER for any other name or when no such library loads.
STATUS HostExtLibLoad(const char* name, uint32_t flags, DHANDLE* module, HostFilterEntry* entry);
STATUS HostExtLibFree(DHANDLE module);

// Walks a CD file (16-bit header word 1, then canonical records) and calls
// the callback for each record as HostCdEnumerate does. ERR_HOST_FILE_OPEN
// when the file does not open, ERR_HOST_CD_CORRUPT for another header word.
STATUS HostCdFileEnumerate(const char* path, HostCdCallback callback, void* context);

namespace host {
// Where filter libraries are looked for; empty: the program's directory.
void setFilterDirectory(const std::string& dir);
std::string filterDirectory();
// The filter's own text for a status, when module is a loaded filter that
// has one; false otherwise.
bool filterErrorText(DHANDLE module, STATUS status, std::string* text);
// Filter libraries still loaded.
size_t loadedFilters();
}  // namespace host

#pragma GCC visibility pop
