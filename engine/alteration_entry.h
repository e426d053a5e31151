// Where the chunk gateway reaches the alteration engine and the two note
// operations it needs. By default these are the alteration engine and the
// note store's item look-up and note update; a test may install its own
// minimal engine and note, so the gateway has one place to call through.
#pragma once
#include <cstdint>

#include "host/host_types.h"

class QuelmRTChunk;
struct chunkdef_info;

// Runs one alteration over the chunk's item: the chunk's levels followed by
// the sub-definition's levels; 0 on success, else the run's status.
using RunAlterationFn = STATUS (*)(QuelmRTChunk* chunk, DHANDLE note, const char* itemName, uint16_t action,
                                   uint16_t subCode, uint16_t number1, uint16_t number2, uint16_t number3,
                                   const char* text1, const char* text2, chunkdef_info* subDefinition,
                                   QuelmRTChunk* secondChunk);
// 0 when the note holds an item of the name, else the look-up's status.
using ItemLookupFn = STATUS (*)(DHANDLE note, const char* name, uint16_t nameLength);
// Writes the note's working copy back to its database.
using NoteUpdateFn = STATUS (*)(DHANDLE note, uint16_t flags);
// True when the action rewrites the item (the action table's rewrite flag).
using ActionRewritesFn = bool (*)(uint16_t action);
// True when the engine has the action's work.
using ActionServedFn = bool (*)(uint16_t action);

struct alterationentry_info {
  RunAlterationFn runAlteration = nullptr;  // none: every gateway call fails with 257
  ItemLookupFn itemLookup = nullptr;        // none: the item is taken to exist
  NoteUpdateFn noteUpdate = nullptr;        // none: no note update
  ActionRewritesFn actionRewrites = nullptr;  // none: every action is taken to rewrite
  ActionServedFn actionServed = nullptr;      // none: every action is taken to be served
};

// The entry in force until something else is installed: the alteration
// engine with its action table (rewrite flags and served actions), the note
// store's item look-up (NSFItemInfo) and note update (HostNoteUpdate).
alterationentry_info DefaultAlterationEntry();

// Installs the entry that the gateway uses; returns the one it replaces.
alterationentry_info SetAlterationEntry(const alterationentry_info& entry);
alterationentry_info CurrentAlterationEntry();
