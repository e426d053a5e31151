// In-memory text lists: a 16-bit count, the 16-bit lengths, then the texts
// (a text-list item value without its type word).
#pragma once
#include <cstdint>

#include "host/host_types.h"

// The host layer is the platform's interface: visible to programs that embed the library.
#pragma GCC visibility push(default)

constexpr uint32_t kTextListBlockSize = 65406;  // bytes of a list's block
constexpr uint32_t kTextListMaxBytes = 65000;   // a list never grows beyond this

// A new empty list in a host block (freed with HostMemFree; its bytes are
// read with HostMemLock).
STATUS HostTextListAlloc(DHANDLE* handle);
// Appends an entry; ERR_HOST_TEXTLIST_FULL when the list would pass its byte
// or entry limit (the list stays as it was).
STATUS HostTextListAddEntry(DHANDLE handle, const char* text, uint16_t length);
// The index-th entry of a list value of listLength bytes: a pointer into the
// value and the entry's length. Every length is checked against the value.
STATUS HostTextListGetEntry(const void* list, uint32_t listLength, uint16_t index, const char** text,
                            uint16_t* length);
// Bytes the list value of the block uses (count, lengths and texts).
uint32_t HostTextListSize(DHANDLE handle);

#pragma GCC visibility pop
