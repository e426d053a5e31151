/*
 * Keeps remembered search answers from outliving the pending list they describe. Removing a record
 * clears the answers that point at it, while other changes only raise counters, against which a
 * kept stamp can show its answer is stale. ReuseSlot hands out the slots that hold such answers by
 * list and type.
 */
#include "htmlimport/pending_lookups.h"

#include <cstring>

#include "core/paragraphs.h"
#include "core/record_list.h"
#include "core/signatures.h"
#include "htmlimport/import_context.h"
#include "htmlimport/pending_records.h"

static_assert(kLookupTableLevels == kImportTableLevels);

namespace {
bool isCellOrLayer(uint16_t s) {
  return s == SIG_CD_TABLECELL || s == SIG_CD_NESTEDTABLECELL || s == SIG_CD_LAYER;
}
}  // namespace

bool IsReturnCandidateRecord(const pendrec_info* n) {
  if (n->signature != SIG_CD_PABDEFINITION || n->length < kPabBaseLength) return false;
  uint16_t flags = 0;
  // The flags word fills bytes 62 and 63, so a shorter definition keeps flags 0 and counts as
  // non-list.
  if (n->length >= 64 && n->data()) std::memcpy(&flags, n->data() + 62, 2);
  return (flags & PABFLAG_LIST_BITS) == 0;
}

void NotePendingLinked(htmlimport_info* im, const pendrec_info* node) {
  pendinglookups_info& l = im->Lookups;
  const bool candidate = IsReturnCandidateRecord(node);
  if (candidate) ++l.CandidateLinks;
  // A node linked at the end has no next and lies behind no earlier search, so it leaves the
  // stamps valid.
  if (node->next() && (candidate || isCellOrLayer(node->signature))) ++l.StopChanges;
  if (node->next() && node->signature == SIG_CD_PABDEFINITION) ++l.DefinitionChanges;
}

void NotePendingRemoved(htmlimport_info* im, const pendrec_info* node) {
  pendinglookups_info& l = im->Lookups;
  for (int i = 0; i < kLookupTableLevels; ++i)
    if (l.ColumnFrom[i] == node) l.ColumnFrom[i] = nullptr;
  if (l.ReturnFrom == node || l.ReturnAnswer == node) l.ReturnFrom = nullptr;
  if (l.FirstCandidate == node) l.FirstKnown = 0;
  if (IsReturnCandidateRecord(node) || isCellOrLayer(node->signature)) ++l.StopChanges;
  if (node->signature == SIG_CD_PABDEFINITION) ++l.DefinitionChanges;
  // Clearing From is enough to retire a slot, since ReuseSlot skips slots without one.
  for (auto& slot : l.Reuse)
    if (slot.List == node || slot.From == node || slot.Answer == node) slot.From = nullptr;
}

void NoteReturnStopChanged(htmlimport_info* im) {
  ++im->Lookups.StopChanges;
  ++im->Lookups.DefinitionChanges;
}

pendinglookups_info::reuse_info* ReuseSlot(htmlimport_info* im, const pendrec_info* list, const char* type) {
  pendinglookups_info& l = im->Lookups;
  const size_t length = std::strlen(type);
  // The NUL must fit too: 31 characters are kept, 32 give null.
  if (length >= sizeof l.Reuse[0].Type) return nullptr;
  for (auto& slot : l.Reuse)
    if (slot.From && slot.List == list && std::strcmp(slot.Type, type) == 0) return &slot;
  // Slots are taken in turn, so the 17th new entry overwrites the first.
  auto& slot = l.Reuse[l.ReuseNext++ % (sizeof l.Reuse / sizeof l.Reuse[0])];
  slot = {};
  slot.List = list;
  std::memcpy(slot.Type, type, length + 1);
  return &slot;
}

void ForgetPendingLookups(htmlimport_info* im) {
  const uint64_t visits = im->Lookups.Visits;
  im->Lookups = pendinglookups_info{};
  im->Lookups.Visits = visits;
}
