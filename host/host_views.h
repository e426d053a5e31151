// Views with selections and keys, formula search, note-id tables.
#pragma once
#include <cstdint>

#include "host/host_types.h"

// The host layer is the platform's interface: visible to programs that embed the library.
#pragma GCC visibility push(default)

// A view is a design note of class 8: its selection formula text (empty: every
// document) and the name of the item whose text is its sorted key column.
constexpr const char* kViewSelectionItem = "$ViewSelection";
constexpr const char* kViewKeyItem = "$ViewKeyItem";

constexpr uint16_t kSignalMoreToDo = 0x20;  // a read stopped before the count asked for

// First entry whose key equals the text (case-insensitively) and the number of
// such entries; ERR_NOT_FOUND when none has it. Positions count from 0.
STATUS HostViewFindByKey(uint16_t collection, const char* key, uint16_t flags, uint32_t* position, uint32_t* count);
// Reads up to count note ids from position + skip into a new block (32-bit ids,
// freed by the caller; 0 when nothing was read); position becomes the last entry read.
STATUS HostViewReadEntries(uint16_t collection, uint32_t* position, uint32_t skip, uint32_t count, uint32_t flags,
                           DHANDLE* block, uint32_t* read, uint16_t* signal);

// The record handed to a search callback: note id at byte 16, flags at byte 50.
constexpr size_t kSearchMatchSize = 52;
constexpr size_t kSearchMatchNoteId = 16;
constexpr size_t kSearchMatchFlags = 50;
constexpr uint8_t kSearchMatchesFormula = 0x01;
using HostSearchCallback = STATUS (*)(void* context, const uint8_t* match, const void* summary);
// Runs the compiled formula over every document; the callback sees each one
// with its match flag. A callback status ends the search with that status.
STATUS HostDbSearch(DHANDLE db, const char* formula, uint16_t length, uint16_t flags, HostSearchCallback callback,
                    void* context);

// Note-id tables: sets of note ids, freed with HostMemFree.
STATUS HostIdTableCreate(DHANDLE* table);
STATUS HostIdTableInsert(DHANDLE table, uint32_t noteId, BOOL* inserted);
uint32_t HostIdTableCount(DHANDLE table);
// Ascending id order; first restarts the scan. False when no id is left.
BOOL HostIdTableScan(DHANDLE table, BOOL first, uint32_t* noteId);

namespace host {
// Largest batch of one entry read (0: the default of 16,000), so tests can see batches.
void setViewBatchLimit(uint32_t limit);
}  // namespace host

#pragma GCC visibility pop
