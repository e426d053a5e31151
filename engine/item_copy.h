// Whole-item copies and the detaching of the attachments and OLE objects
// that rich text content names.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "host/host_types.h"

class QuelmRTItem;
class QuelmRTChunk;
struct alterctx_info;

// Copies every stored record of source into target (same note or another),
// then replaces target's stored value. On any failure target keeps its old
// value. Attachments and objects the old value named are detached only when
// nothing left in the note names them.
STATUS CopyItemRecords(QuelmRTItem* source, QuelmRTItem* target, int sameNote, uint32_t unused);
// Detaches the attachments and objects the item's content names that no
// other item of the note names.
STATUS DetachItemAttachments(QuelmRTItem* item);
// Names of attachments and OLE objects to detach, as their records spell them.
struct detachlist_info {
  std::vector<std::string> files;
  std::vector<std::string> objects;
};
// The attachments and objects named by the records [first, last] of the
// item's stored value that no record outside the range, and no other item of
// the note, names: what a removal of that range leaves unreferenced.
STATUS CollectRemovedAttachments(QuelmRTItem* item, uint32_t first, uint32_t last, detachlist_info* out);
// Detaches the listed ones the note holds; the first failure ends the walk.
STATUS DetachListed(DHANDLE note, const detachlist_info& list);
// Collect and detach at once. The attachments and objects named by the records [first, last] of the
// chunk's item (numbered across its values from 1) that no record outside
// that range, and no other item of the note, names.
STATUS DetachRemovedAttachments(QuelmRTChunk* chunk, uint32_t first, uint32_t last);
