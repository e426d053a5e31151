// The buffer form of the MIME writer (its pieces kept in the session's
// cached buffers), and the copy of a note's own MIME part items to a file.
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/attachments.h"
#include "core/option_strings.h"
#include "core/rt_item.h"
#include "core/session.h"
#include "core/status.h"
#include "core/rt_chunk.h"
#include "export/mime_types.h"
#include "host/host_api.h"

namespace {
// The whole joined message stays below this many bytes.
constexpr uint32_t kJoinedLimit = 65405;
// Compared without regard to case and only over its own length, so a ValueSlot3 that merely begins
// with this text matches too.
constexpr const char* kRestartMarker = "Event Restart";

bool writeAll(FILE* file, const void* data, size_t length) {
  return length == 0 || std::fwrite(data, 1, length, file) == length;
}
}  // namespace

// Appends each text to the last node of the session's CachedBuffers chain. Without a chunk,
// session or work state it returns 0 and drops the text.
uint16_t CollectMIMEOutputCallback(QuelmRTChunk* chunk, const char* text, uint16_t length) {
  if (!chunk || !chunk->session) return 0;
  LSXLsiSession* s = chunk->session;
  SessionWorkState* ws = s->WorkState;
  if (!ws) return 0;
  // The last node is looked up only after this call, since CreateCachedStuff may change the chain.
  if (!ws->CachedBuffers || strncasecmp(s->ValueSlot3, kRestartMarker, std::strlen(kRestartMarker)) == 0) {
    if (STATUS st = s->CreateCachedStuff()) return st;
  }
  cachedbuf_info* last = ws->CachedBuffers;
  while (last && last->next) last = last->next;
  if (!last || !last->buffer || !text) return 0;
  // Never past the node: a text that does not fit is cut and reported.
  uint32_t room = last->capacity > last->used ? last->capacity - last->used : 0;
  // With capacity 1000 and used 990, a text of 25 bytes has room for 10: those are copied and
  // STS_OUT_OF_MEMORY is returned.
  uint32_t n = length;
  STATUS result = NOERROR;
  if (n > room) {
    n = room;
    result = STS_OUT_OF_MEMORY;
  }
  // No NUL is stored; the used count alone marks where the text ends.
  std::memcpy(last->buffer + last->used, text, n);
  last->used += n;
  return result;
}

// On entry *memLen is the size of memBuf, on return the number of bytes placed there without the
// NUL. Part 0 joins all cached nodes; part n copies the nth node alone.
void QuelmRTItem::GenerateMIMEForRTItem(uint16_t partNumber, const char* htmlContentType,
                                        const char* plainContentType, const char* htmlFormat, const char* options,
                                        uint16_t optLen, const char* htmlOptions, uint16_t htmlOptLen, char* memBuf,
                                        uint32_t* memLen, ActOnTextCallback actOnText,
                                        QueryLinkDataCallback queryLinkData) {
  if (!memLen || !memBuf || !session) return;
  // Read before SaveAsMimeInternal, which receives memLen and may change it.
  const uint32_t capacity = *memLen;
  ActOnTextCallback callback = actOnText;
  if (!callback) {
    callback = &CollectMIMEOutputCallback;
    // Only a run for part 0 with the default callback starts from cleared buffers; a run for a
    // single part leaves the chain as it is.
    if (partNumber == 0) session->CleanUpCachedStuff();
  }
  char target[8];
  std::snprintf(target, sizeof target, "%d", partNumber);
  SaveAsMimeInternal(target, htmlContentType, plainContentType, htmlFormat, options, optLen, htmlOptions,
                     htmlOptLen, memBuf, memLen, 1, 0, callback, queryLinkData);

  *memLen = 0;
  if (capacity) memBuf[0] = '\0';
  cachedbuf_info* node = session->WorkState ? session->WorkState->CachedBuffers : nullptr;
  if (!node) return;
  // What fits both the caller's buffer (with its NUL) and the joined limit.
  const uint32_t limit = capacity == 0 ? 0 : std::min<uint32_t>(capacity - 1, kJoinedLimit - 1);
  // An error already recorded in lastStatus is kept, so the first cause survives.
  auto overflow = [&]() {
    if (lastStatus == NOERROR) {
      lastStatus = STS_OUT_OF_MEMORY;
      errorCode = ERRC_INSERT_FAILED;
    }
  };
  if (partNumber == 0) {
    uint32_t length = 0;
    for (; node; node = node->next) {
      if (node->used == 0) continue;
      // A piece that does not fit is reported, never left out of the middle.
      if (node->used > limit - length) {
        overflow();
        break;
      }
      std::memcpy(memBuf + length, node->buffer, node->used);
      length += node->used;
      memBuf[length] = '\0';
    }
    *memLen = length;
    return;
  }
  // Parts count from 1 and empty nodes count too; a number past the end of the chain leaves
  // *memLen at 0.
  for (uint16_t number = 1; node && number < partNumber; ++number) node = node->next;
  if (!node || node->used == 0) return;
  if (node->used > (capacity ? capacity - 1 : 0)) return overflow();
  std::memcpy(memBuf, node->buffer, node->used);
  memBuf[node->used] = '\0';
  *memLen = node->used;
}

STATUS WriteMIMEItemsToFile(LSXLsiSession* owner, DHANDLE note, const char* itemName, FILE* file) {
  if (!itemName || !file) return ERR_HOST_BAD_ARG;
  const uint16_t nameLength = static_cast<uint16_t>(std::strlen(itemName));
  BLOCKID item{}, value{};
  uint16_t type = 0;
  uint32_t length = 0;
  STATUS s = NSFItemInfo(note, itemName, nameLength, &item, &type, &value, &length);
  // A note without such an item is no error: nothing is written.
  if (s != NOERROR) return NOERROR;
  while (s == NOERROR) {
    if (STATUS w = WriteMIMEPartToFile(owner, note, item, value, length, file)) return w;
    s = NSFItemInfoNext(note, item, itemName, nameLength, &item, &type, &value, &length);
  }
  // ERR_ITEM_NOT_FOUND is the normal end of the walk; another status is passed on.
  return s == ERR_ITEM_NOT_FOUND ? NOERROR : s;
}

// The value holds a type word, the MIMEPART structure, the boundary, the headers and then the body
// or an attachment name.
STATUS WriteMIMEPartToFile(LSXLsiSession*, DHANDLE note, BLOCKID, BLOCKID value, uint32_t valueLength, FILE* file) {
  if (!file) return ERR_HOST_BAD_ARG;
  auto* base = static_cast<const uint8_t*>(HostMemLock(value.handle));
  if (!base) return ERR_HOST_BAD_HANDLE;
  const uint8_t* v = base + value.offset;
  const uint8_t* end = v + valueLength;
  const uint16_t headerSize = HostCanonicalSize(STRUCT_MIMEPART);
  mimepart_info h{};
  const uint8_t* cursor = v + 2;
  STATUS s = valueLength >= 2u + headerSize ? HostCanonicalRead(STRUCT_MIMEPART, &cursor, end, &h)
                                             : ERR_HOST_CORRUPT;
  // Stored texts are untrusted: boundary and headers stay inside the value.
  const uint8_t* texts = v + 2 + headerSize;
  const size_t available = s == NOERROR ? static_cast<size_t>(end - texts) : 0;
  // The sum is formed in size_t, so two large lengths cannot wrap around and pass the test.
  if (s == NOERROR && size_t{h.boundaryLength} + h.headersLength > available) s = ERR_HOST_CORRUPT;
  if (s != NOERROR) {
    HostMemUnlock(value.handle);
    return s;
  }
  // The byteCount covers boundary, headers and body. With byteCount 1140, boundary 40 and headers
  // 100 the body has 1000 bytes; a count below 140 gives an empty body.
  size_t bodyLength = std::min<size_t>(h.byteCount, available);
  bodyLength = bodyLength >= size_t{h.boundaryLength} + h.headersLength
                   ? bodyLength - h.boundaryLength - h.headersLength
                   : 0;
  const char* boundary = reinterpret_cast<const char*>(texts);
  const char* headers = boundary + h.boundaryLength;
  const char* body = headers + h.headersLength;
  // After a failed write the remaining ones are skipped, yet the function still runs on to the
  // unlock and reports ERR_HOST_IO at the end.
  bool ok = true;
  if (h.flags & MIMEPART_HAS_BOUNDARY) ok = ok && writeAll(file, boundary, h.boundaryLength);
  bool image = false;
  if (h.flags & MIMEPART_HAS_HEADERS) {
    ok = ok && writeAll(file, headers, h.headersLength);
    // The stored headers have no terminator, so the search works on a copy that has one.
    std::string text(headers, h.headersLength);
    image = FindTextNoCase(text.c_str(), "image/gif") || FindTextNoCase(text.c_str(), "image/jpeg");
  }
  std::string attachment;
  // The name is copied because the value is unlocked before the attachment is read.
  if (h.flags & MIMEPART_BODY_IN_FILE) attachment.assign(body, bodyLength);
  if (image) ok = ok && writeAll(file, "\n", 1);
  if (attachment.empty()) ok = ok && writeAll(file, body, bodyLength);
  HostMemUnlock(value.handle);
  if (!attachment.empty()) {
    // The body lives in an attachment of the note: its bytes are the body.
    uint8_t* data = nullptr;
    uint32_t length = 0;
    if (STATUS r = ReadAttachmentToBuffer(note, attachment.c_str(), &data, &length)) return r;
    // The line break before the next delimiter belongs to the delimiter.
    ok = ok && writeAll(file, data, length) && writeAll(file, "\r\n", 2);
    std::free(data);
  }
  return ok ? NOERROR : ERR_HOST_IO;
}
