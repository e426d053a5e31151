// In-memory text lists: the stored text-list layout without its type word
// (16-bit count, one 16-bit length per entry, then the texts back to back),
// held in a host handle.
#pragma once
#include "host/host_types.h"

// The host layer is the platform's interface: visible to programs that embed the library.
#pragma GCC visibility push(default)

// A list grows up to this many bytes (count, lengths and texts).
constexpr uint32_t kTextListMaxBytes = 65000;
constexpr uint32_t kTextListBlockSize = 65406;

// A new empty list in a handle of kTextListBlockSize bytes; free it with HostMemFree.
STATUS HostTextListAlloc(DHANDLE* handle);
// Appends an entry; ERR_HOST_LIST_FULL when the list would pass
// kTextListMaxBytes or 65,535 entries (the list is then unchanged).
STATUS HostTextListAddEntry(DHANDLE handle, const char* text, uint16_t length);
// Bytes a list value uses, read from its count and lengths; 0 when the
// value does not hold itself within valueSize bytes.
uint32_t HostTextListValueSize(const void* value, uint32_t valueSize);
// Entry index of a list value of valueSize bytes: its text (not terminated)
// and length. ERR_HOST_BAD_ARG for an index past the count, ERR_HOST_CORRUPT
// when the lengths run past the value.
STATUS HostTextListGetEntry(const void* value, uint32_t valueSize, uint16_t index, const char** text,
                            uint16_t* length);

// Bytes the list value held in the handle uses (count, lengths and texts).
uint32_t HostTextListSize(DHANDLE handle);

#pragma GCC visibility pop
