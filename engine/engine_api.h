// The engine's own calls that the layers above it make (the HTML import
// among them): defined in engine/, so declared here, not in the core's
// contract.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/alter_contract.h"

// Looks for the item's paragraph definitions (flags: 0x1 backwards, 0x2
// forwards, 0x4 from the current node, 0x8 stop at the first): the one with
// the highest id among those whose id is wanted (4095: any) ends in
// defaultPab; without one defaultPab is the default template with id 0.
STATUS LoadDefaultPab(uint16_t wantedId, uint16_t flags, alterctx_info* context);
// The paragraph definition that a walk starts from (90-byte form, length 82).
void DefaultPabTemplate(_CDPABDEFEXT* pab);

// The icons of files the note holds or is to hold (nothing is attached),
// appended to the chunk one after another with the separator text before
// each but the first: what AppendFileAttachment (AlreadyAttached=Yes) of
// each name and AppendText of the separator between them write, in one
// edit of the item however many names there are. A failed icon leaves the
// item as it was.
uint16_t AppendAttachedFileIcons(QuelmRTChunk* chunk, const std::vector<std::string>& names, const char* separator);

constexpr uint16_t kMaxCollectedNoteIds = 16350;
// The plain list of collected note ids a caller may ask for; it belongs to
// that call alone.
struct noteidarray_info {
  std::vector<uint32_t> ids;  // at most kMaxCollectedNoteIds
};
// Collects the note ids of a view (all, or the entries of a key) or of a
// selection formula into a new note-id table the caller frees; with an
// array also into it. A view opened for a key stays open in the work state
// for the next call with a key on the same database and view.
STATUS BuildNoteIDTable(LSXLsiSession* session, DHANDLE database, const char* viewOrFormula, const char* key,
                        DHANDLE* table, noteidarray_info* array);
// Closes the view that BuildNoteIDTable left open, if any.
void CloseOpenCollection(LSXLsiSession* session);
