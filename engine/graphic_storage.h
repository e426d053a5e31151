// Pictures moved between inline records and a file attachment of the note:
// the stored object is a segment count, the segment lengths, and segments
// of whole records (each a leading word 1 and records back to back), held
// by a "$FILE" item of host type CD storage; a storage-link record stands in
// the rich text where the picture records were.
#pragma once
#include <cstdint>
#include <vector>

#include "host/host_types.h"

struct alterctx_info;
struct cdwriter_info;
struct recnode_info;

constexpr uint16_t kMaxStoredSegments = 1000;
constexpr uint32_t kStoredSegmentRoom = 65406;
constexpr uint32_t kStoredSegmentSlack = 2047;

// The state of one read of a stored object, zero-filled when a read starts.
// The attachment's bytes come in pieces that may cut anywhere, even inside
// a record's head: the bytes of a cut unit wait in pending.
struct cdstream_info {
  enum Phase : uint8_t { Count, Lengths, SegmentWord, Record, Done };
  Phase phase = Count;
  std::vector<uint8_t> pending;   // bytes of the cut unit so far
  uint16_t segmentCount = 0;
  uint32_t segmentRemainder = 0;  // bytes of the current segment not yet consumed
  uint16_t segmentIndex = 0;      // current segment, from 0
  std::vector<uint16_t> segmentLengths;
  cdwriter_info* writer = nullptr;  // where the records go
};

// Stores the records from first to last (along the next links) as a new
// attachment "Graphic" (or "Graphic0" .. "Graphic999") of the item's note
// and writes in their place the graphic and BEGIN records of the run, a
// storage-link record, the run's bitmap header (or one sized like its image
// header, 100 x 100 without one) and its END record. The object is written
// before anything reaches the writer: a failure leaves the writer as it was
// and the note without the new attachment. 263 for a null argument, 1029
// when every name is taken.
STATUS StoreGraphicAsFile(alterctx_info* context, recnode_info* first, recnode_info* last);
// Writes the records stored in the attachment of that name (case-insensitive)
// to the context's writer and removes the attachment. 0, 1028 when the note
// has no such attachment, 257 for a damaged object, else a host status; a
// failed read leaves the attachment in place.
STATUS InlineGraphicFromFile(alterctx_info* context, const char* attachmentName);
// One piece of the attachment's bytes (the callback of the attachment read).
STATUS CollectAttachmentBytes(const uint8_t* data, uint32_t length, void* stream);
// Writes the whole record at *data (at most *remaining bytes) and moves past
// it. 257 when the record runs past the bytes (then *remaining is set to the
// length it needs) or past its segment; a damaged head gives its status.
STATUS EmitRecordFromStream(cdstream_info* stream, const uint8_t** data, uint32_t* remaining);
// 0 when the stream ended at the end of its last segment.
STATUS FinishStoredRecords(const cdstream_info* stream);
