// What the look-ups that search back from the insert point keep between
// calls, so that a run of blocks or lists does not walk back over every
// record before it each time. Each keeps its last answer with the record
// it searched from: a later search that walks back onto that record (in
// the same state) takes the answer from there. The pending list's link and
// removal steps tell this state what changed behind such a record.
#pragma once
#include <cstdint>

struct pendrec_info;
struct recnode_info;
struct reclist_info;
struct htmlimport_info;

constexpr int kLookupTableLevels = 10;

struct pendinglookups_info {
  uint64_t Visits;  // records the look-ups visited: the guard of their cost
  // Cell, layer and non-list definition records linked before the end of
  // the list, or such records changed where they lie: the return
  // definition's stops behind an earlier search may have moved.
  uint32_t StopChanges;
  uint32_t CandidateLinks;  // non-list definitions linked anywhere
  // The cell column at each table level, and the record it was found from.
  const pendrec_info* ColumnFrom[kLookupTableLevels];
  int32_t ColumnAnswer[kLookupTableLevels];
  // The return definition of a list, the record it was searched from, and
  // whether the search passed a cell or layer (the answer is then the
  // earliest candidate of the list).
  const pendrec_info* ReturnFrom;
  pendrec_info* ReturnAnswer;
  int32_t ReturnPastCell;
  uint32_t ReturnStamp;
  // The earliest non-list definition of the list.
  pendrec_info* FirstCandidate;
  int32_t FirstKnown;
  uint32_t FirstStamp;
  uint32_t FirstLinks;
  // Definitions linked before the end of the list, removed or changed in
  // place: an item's search for a definition it may reuse sees others.
  uint32_t DefinitionChanges;
  // That search's last answer for each list type asked, with the list's
  // definition and the record it was searched from.
  struct reuse_info {
    const pendrec_info* List;
    const pendrec_info* From;
    pendrec_info* Answer;
    uint32_t Stamp;
    char Type[32];
  } Reuse[16];
  uint32_t ReuseNext;  // the slot a new type takes
  // The highest definition id among the item's own records, with the list
  // and its ends it was read from: the item's records stay as they are
  // while the walk captures its own, so a new definition does not read
  // them all again.
  const reclist_info* HighestList;
  const recnode_info* HighestHead;
  const recnode_info* HighestTail;
  uint16_t HighestPabId;
};

// A non-list paragraph definition: where a list returns to.
bool IsReturnCandidateRecord(const pendrec_info* n);
// Called by the pending list when a node has been linked (after its links
// are set) and before a node is removed.
void NotePendingLinked(htmlimport_info* im, const pendrec_info* node);
void NotePendingRemoved(htmlimport_info* im, const pendrec_info* node);
// A record that may stop the return definition's search was changed in
// place.
void NoteReturnStopChanged(htmlimport_info* im);
// The kept answer slot of an item's reuse search for a list definition and
// a list type (null when the type is too long to keep).
pendinglookups_info::reuse_info* ReuseSlot(htmlimport_info* im, const pendrec_info* list, const char* type);
// Every kept answer goes (the list is freed or handed on).
void ForgetPendingLookups(htmlimport_info* im);
