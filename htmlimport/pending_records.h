// The import's pending records: every record an import produces waits here,
// in document order, until the whole tree has been walked; the conversion
// then numbers them and writes them through the record writer. The table
// import lays a skeleton down first and later moves the insert point into
// a cell, so appends go after the insert point when one is set.
#pragma once
#include <cstdint>

#include "core/record_list.h"
#include "htmlimport/import_context.h"

struct cdwriter_info;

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
recnode_info* FirstPendingRecord(const htmlimport_info* import);
// The record new records follow: the insert point, else the end of the list.
recnode_info* InsertPointRecord(const htmlimport_info* import);
// The colour bracket new records would follow: BEGIN, the run's text
// records, its COLOR record and the END, all of one text signature.
// Answers the run's last text record and the bracket's END, or false.
bool LastColorBracket(const htmlimport_info* import, recnode_info** text, recnode_info** end);
// While it lives, appended records go into that bracket, behind its last
// text record and before its COLOR record; the END stays the record new
// records follow once it is gone.
class ColorBracketAppend {
 public:
  ColorBracketAppend(htmlimport_info* import, recnode_info* text, recnode_info* end);
  ~ColorBracketAppend();
  ColorBracketAppend(const ColorBracketAppend&) = delete;
  ColorBracketAppend& operator=(const ColorBracketAppend&) = delete;

 private:
  htmlimport_info* import_;
  recnode_info* end_;
  recnode_info* savedInsert_;
};
// The record the walk keeps for an element it is inside of (a section's
// or a layer's end, a table's first record); null when none is kept. Valid
// for one tree.
recnode_info* RecordAnchorOf(const htmlimport_info* import, const htmlnode_info* element);
// Keeps record for the element (null: keeps none); running out of memory
// fails the walk.
void SetRecordAnchor(htmlimport_info* import, const htmlnode_info* element, recnode_info* record);
void FreeRecordAnchors(htmlimport_info* import);
// Releases every node still in the list and clears the anchors.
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
// off), stopping at the first refused write, and empties the list. The
// nodes the writer takes stay where they lie: the import's pool goes to
// the writer's output list, to be freed with it.
STATUS ReplayPendingRecords(htmlimport_info* import, cdwriter_info* writer);
