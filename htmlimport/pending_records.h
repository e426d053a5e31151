// The import's pending records: every record an import produces waits here,
// in document order, until the whole tree has been walked; the conversion
// then numbers them and writes them through the record writer. The table
// import lays a skeleton down first and later moves the insert point into
// a cell, so appends go after the insert point when one is set.
#pragma once
#include <cstdint>
#include <cstring>

#include "core/record_list.h"
#include "htmlimport/import_context.h"

struct cdwriter_info;

// A pending record: a 16-byte header and the record's bytes right behind
// it, zero padded to a multiple of four, in blocks of the import's own.
// An import holds millions of them at a time, so the links are 32-bit
// places in those blocks, read through the block the record lies in.
// A record grown past its room holds its bytes on the heap instead.
constexpr uint32_t kPendingBlockBytes = 1u << 18;  // blocks lie on a multiple of their size
constexpr uint16_t PENDREC_OUT_OF_LINE = 1;        // the room holds a pointer to a heap copy
struct pendstore_info;
struct pendrec_info {
  uint16_t signature;
  uint16_t flags;
  uint32_t length;     // whole record, header included
  uint32_t nextPlace;  // 0: none
  uint32_t prevPlace;

  pendrec_info* next() const { return at(nextPlace); }
  pendrec_info* prev() const { return at(prevPlace); }
  // The record, zero padded to even length.
  uint8_t* data() const {
    auto* room = const_cast<uint8_t*>(reinterpret_cast<const uint8_t*>(this + 1));
    if (!(flags & PENDREC_OUT_OF_LINE)) return room;
    uint8_t* copy;
    std::memcpy(&copy, room, sizeof copy);
    return copy;
  }

 private:
  pendrec_info* at(uint32_t place) const;
};
static_assert(sizeof(pendrec_info) == 16);

// The head of every block: the store it belongs to, so that a record finds
// its neighbours by itself.
struct pendblock_info {
  pendstore_info* store;
  uint32_t used;  // bytes from the block's start, the head included
  uint32_t number;
  uint32_t records;  // made here and not yet written or taken out
};

struct pendstore_info {
  uint8_t** blocks;  // by number (null once freed); a place is (number + 1) << 16 | offset / 4
  uint32_t count;
  uint32_t capacity;
};

inline pendrec_info* pendrec_info::at(uint32_t place) const {
  if (!place) return nullptr;
  auto* block = reinterpret_cast<const pendblock_info*>(reinterpret_cast<uintptr_t>(this) &
                                                        ~static_cast<uintptr_t>(kPendingBlockBytes - 1));
  return reinterpret_cast<pendrec_info*>(block->store->blocks[(place >> 16) - 1] + (place & 0xFFFFu) * 4u);
}

// The 16-bit word at offset of a pending record; 0 when the record is
// shorter than offset + 2.
inline uint16_t PendingWord(const pendrec_info* n, uint32_t offset) {
  if (!n || n->length < offset + 2) return 0;
  const uint8_t* at = n->data() + offset;
  return static_cast<uint16_t>(at[0] | at[1] << 8);
}

// A TEXT record (BIDI_TEXT when rightToLeft) of the 8-byte header and the
// text: the header copied from header when given, else face 1, plain,
// colour 0, 12 points; its signature and length words set. The record
// buffer is padded to even length with a zero byte. Null when memory runs
// out (logged).
recnode_info* NewTextRecordNode(const char* text, uint32_t length, const uint8_t* header, bool rightToLeft);
// Adds length + 20 to TextSinceParagraph, then appends the text record.
STATUS AppendTextRecord(const char* text, uint32_t length, const uint8_t* header, htmlimport_info* import);
// The 6-byte BEGIN (0xDD) and END (0xDE) records bracketing a record kind.
STATUS AppendBeginRecord(uint16_t signature, uint16_t version, htmlimport_info* import);
STATUS AppendEndRecord(uint16_t signature, uint16_t version, htmlimport_info* import);

// The record writer's capture entry: routes a record to AppendPendingRecord.
STATUS CapturePendingRecord(const uint8_t* record, uint16_t signature, uint32_t length, void* import);
// Points the writer's capture at the import (null: the writer writes into
// the item again).
void SetImportCapture(cdwriter_info* writer, htmlimport_info* import);

// The first node of the list (from the tail along the previous links when
// the head is not known).
pendrec_info* FirstPendingRecord(const htmlimport_info* import);
// The record new records follow: the insert point, else the end of the list.
pendrec_info* InsertPointRecord(const htmlimport_info* import);
// The colour bracket new records would follow: BEGIN, the run's text
// records, its COLOR record and the END, all of one text signature.
// Answers the run's last text record and the bracket's END, or false.
bool LastColorBracket(const htmlimport_info* import, pendrec_info** text, pendrec_info** end);
// While it lives, appended records go into that bracket, behind its last
// text record and before its COLOR record; the END stays the record new
// records follow once it is gone.
class ColorBracketAppend {
 public:
  ColorBracketAppend(htmlimport_info* import, pendrec_info* text, pendrec_info* end);
  ~ColorBracketAppend();
  ColorBracketAppend(const ColorBracketAppend&) = delete;
  ColorBracketAppend& operator=(const ColorBracketAppend&) = delete;

 private:
  htmlimport_info* import_;
  pendrec_info* end_;
  pendrec_info* savedInsert_;
};
// The record the walk keeps for an element it is inside of (a section's
// or a layer's end, a table's first record); null when none is kept. Valid
// for one tree.
pendrec_info* RecordAnchorOf(const htmlimport_info* import, const htmlnode_info* element);
// Keeps record for the element (null: keeps none); running out of memory
// fails the walk.
void SetRecordAnchor(htmlimport_info* import, const htmlnode_info* element, pendrec_info* record);
void FreeRecordAnchors(htmlimport_info* import);
// Takes a record out of the list, keeping the list's anchors on live
// records; its room stays in the blocks until the list is freed.
void RemovePendingRecord(htmlimport_info* import, pendrec_info* record);
// Gives the record room for length bytes (zero filled past its own, which
// stay): a heap copy, freed with the list. False when memory runs out or
// the record's room cannot hold the copy's address.
bool GrowPendingRecord(pendrec_info* record, uint32_t length);
// Releases every record still in the list and the blocks, and clears the
// anchors.
void FreePendingRecords(htmlimport_info* import);
// For an import into a new, blank item, called once the walk has passed
// every record of the item. When the writer's output holds only the blank
// line a new item opens with (definitions, one reference, an empty text)
// and the import opens a paragraph of its own first, that paragraph takes
// the blank line's place: the blank reference and text leave the output,
// with the paragraph end the import put after them, and so do the blank
// definitions when no pending reference names them. Anything else is left
// as it is.
void TakeBlankItemLine(htmlimport_info* import, cdwriter_info* writer);
// Writes the pending records in order through the writer (its capture
// off), as WriteRecord writes a copy of each with its length rounded up
// to even, stopping at the first refused write, and frees the list.
STATUS ReplayPendingRecords(htmlimport_info* import, cdwriter_info* writer);
