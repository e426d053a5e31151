// Base64 of pictures and attachments: the image segment byte stream, the
// picture encoders and length calculator, the image resource wrappers and
// the streaming attachment encoder.
#include <cstring>
#include <new>

#include "core/attachments.h"
#include "core/base64.h"
#include "core/image_resource_records.h"
#include "core/record_list.h"
#include "core/rt_item.h"
#include "core/session.h"
#include "core/signatures.h"
#include "core/status.h"
#include "core/tracked_alloc.h"
#include "host/host_ids.h"
#include "host/host_store.h"

namespace {
// A segment's picture bytes start at this offset, and the 16-bit word at offset 6 says how many
// follow.
constexpr uint16_t kSegmentDataAt = 10;
constexpr uint32_t kResourceTextSlack = 512;

// memcpy because a record's bytes need not be aligned for a 16-bit read. Nothing is checked here:
// the caller must know that at + 2 lies within the record.
uint16_t recordWord(const recnode_info* n, uint32_t at) {
  uint16_t v;
  std::memcpy(&v, n->data + at, 2);
  return v;
}

// Feeds the picture's image data to the encoder; 1030 for a damaged segment.
STATUS feedImageData(const recnode_info* header, Base64Encoder* encoder) {
  // The walk ends at the first record that is no segment, so a later picture in the same list is
  // never mixed in. The header must not be null.
  for (const recnode_info* n = header->next; n && n->signature == SIG_CD_IMAGESEGMENT; n = n->next) {
    const uint8_t* data;
    uint32_t length;
    if (!ImageSegmentData(n, &data, &length)) return STS_BAD_RECORD;
    if (STATUS s = encoder->Feed(data, length)) return s;
  }
  return NOERROR;
}

}  // namespace

// On false the outputs are left untouched, so callers may use them only after true.
bool ImageSegmentData(const recnode_info* node, const uint8_t** data, uint32_t* length) {
  if (!node || node->signature != SIG_CD_IMAGESEGMENT || !node->data || node->length < kSegmentDataAt) return false;
  const uint32_t size = recordWord(node, 6);
  // The minimum length checked above keeps this subtraction from wrapping. In a 30-byte record a
  // size of 20 passes and 21 fails; bytes beyond the stated size are ignored.
  if (size > node->length - kSegmentDataAt) return false;
  *data = node->data + kSegmentDataAt;
  *length = size;
  return true;
}

bool IsInlineImageHeader(const recnode_info* node) {
  return node && node->signature == SIG_CD_IMAGEHEADER && node->next &&
         node->next->signature == SIG_CD_IMAGESEGMENT;
}

// Returns the byte under the cursor without stepping past it: the caller raises *position by one
// for the next byte, or gets the same one again. A returned 0 may be picture data or the end. The
// end shows in *node, which is then null or a record that is no segment.
uint8_t NextImageSegmentByte(recnode_info** node, uint16_t* position) {
  if (!node || !position) return 0;
  uint32_t at = *position < kSegmentDataAt ? kSegmentDataAt : *position;
  for (;;) {
    const uint8_t* data;
    uint32_t length;
    // A position past 0xFFFF cannot be held: such a segment counts as damaged.
    if (!ImageSegmentData(*node, &data, &length) || kSegmentDataAt + length > 0xFFFF) {
      // Left the segments (or met a damaged one): the cursor stops here.
      if (*node && (*node)->signature == SIG_CD_IMAGESEGMENT) *node = (*node)->next;
      while (*node && (*node)->signature == SIG_CD_IMAGESEGMENT) *node = (*node)->next;
      return 0;
    }
    // An empty segment fails this test at once and is passed over. After a segment of 4 bytes,
    // position 14 moves on to the next segment and restarts at 10.
    if (at < kSegmentDataAt + length) break;
    *node = (*node)->next;
    at = kSegmentDataAt;
    if (!*node || (*node)->signature != SIG_CD_IMAGESEGMENT) return 0;
  }
  *position = static_cast<uint16_t>(at);
  return (*node)->data[at];
}

// With neither buffer nor stream the encoder serves as a counter, run over the same segments as
// the real encoding. The answer 0 stands for a damaged picture as well as for no picture.
uint64_t CalcImageBase64Length(const recnode_info* header, int lfOnly, int countLineEnds) {
  if (!IsInlineImageHeader(header)) return 0;
  Base64Encoder counter(nullptr, 0, nullptr, lfOnly != 0, countLineEnds != 0);
  if (feedImageData(header, &counter) != NOERROR) return 0;
  counter.Finish();
  return counter.Characters() + counter.LineEndCharacters();
}

STATUS EncodeImageBase64(char* buffer, size_t capacity, const recnode_info* header, FILE* stream, int lfOnly,
                         int lineBreaks, uint64_t* count) {
  if (count) *count = 0;
  if (!IsInlineImageHeader(header)) return STS_BAD_ARGUMENT;
  if (!stream && (!buffer || capacity == 0)) return STS_BAD_ARGUMENT;
  Base64Encoder encoder(buffer, capacity, stream, lfOnly != 0, lineBreaks != 0);
  STATUS s = feedImageData(header, &encoder);
  // Finish runs even after a failed feed, and count is set either way. When both fail, the feed's
  // status is the one returned.
  STATUS finished = encoder.Finish();
  if (!s) s = finished;
  if (count) *count = encoder.Count();
  return s;
}

uint64_t CalcImageResourceBase64Length(LSXLsiSession* session, DHANDLE db, const char* name, int lfOnly,
                                       int countLineEnds) {
  ImageResourceRecords resource(session, db, name);
  return resource.header() ? CalcImageBase64Length(resource.header(), lfOnly, countLineEnds) : 0;
}

// The caller owns the returned text, which came from TrackedAlloc and goes back through
// TrackedFree. length tells the encoded part alone: the encoder writes behind the prefix and never
// counts it.
char* GetImageResourceBase64(LSXLsiSession* session, DHANDLE db, const char* name, uint32_t* length,
                             const char* prefix, int lfOnly, int lineBreaks) {
  if (length) *length = 0;
  ImageResourceRecords resource(session, db, name);
  if (!resource.header()) return nullptr;
  const uint64_t encoded = CalcImageBase64Length(resource.header(), lfOnly, lineBreaks);
  const size_t prefixLength = prefix ? std::strlen(prefix) : 0;
  // The sum is formed in 64 bits, so an oversized picture is refused here instead of being cut by
  // the cast below. For 1000 encoded characters and a prefix of 22, size is 1534 and the encoder
  // gets 1512 of it.
  if (encoded == 0 || encoded + prefixLength + kResourceTextSlack > UINT32_MAX) return nullptr;
  // Room for the prefix too, however long it is.
  const auto size = static_cast<uint32_t>(encoded + prefixLength + kResourceTextSlack);
  auto* text = static_cast<char*>(TrackedAlloc(session, __LINE__, "rtproc2", size, 1));
  if (!text) return nullptr;
  if (prefixLength) std::memcpy(text, prefix, prefixLength);
  uint64_t count = 0;
  if (EncodeImageBase64(text + prefixLength, size - prefixLength, resource.header(), nullptr, lfOnly, lineBreaks,
                        &count) != NOERROR) {
    TrackedFree(session, text);
    return nullptr;
  }
  if (length) *length = static_cast<uint32_t>(count);
  return text;
}

// Callback for HostAttachmentRead, which hands the last argument through untyped: it must point to
// a live Base64Encoder. A status from Feed goes back to the reader.
STATUS WriteBase64ToFile(const uint8_t* data, uint32_t length, void* encoder) {
  return encoder ? static_cast<Base64Encoder*>(encoder)->Feed(data, length) : static_cast<STATUS>(STS_BAD_ARGUMENT);
}

STATUS EncodeAttachmentBase64ToFile(DHANDLE note, char* buffer, size_t capacity, const char* name,
                                    const uint8_t* key, FILE* stream, int lfOnly, uint64_t* count) {
  if (count) *count = 0;
  if (!name || (!stream && (!buffer || capacity == 0))) return STS_BAD_ARGUMENT;
  BLOCKID item{};
  STATUS s = FindAttachmentItem(note, name, &item);
  if (s == ERR_ITEM_NOT_FOUND) return STS_BAD_ARGUMENT;
  if (s) return s;
  Base64Encoder encoder(buffer, capacity, stream, lfOnly != 0, true);
  s = HostAttachmentRead(note, item, key, 0, &WriteBase64ToFile, &encoder);
  // ERR_ITEM_NOT_FOUND from the read is taken as its end, not as a failure, so the encoding is
  // still finished. After another error count stays 0.
  if (s && s != ERR_ITEM_NOT_FOUND) return s;
  s = encoder.Finish();
  if (count) *count = encoder.Count();
  return s;
}
