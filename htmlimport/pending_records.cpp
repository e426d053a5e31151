#include "htmlimport/pending_records.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "core/record_writer.h"
#include "core/signatures.h"
#include "host/host_log.h"

namespace {

void logOutOfMemory(int line) { HostLogText("Out of memory at %d in %s", STS_OUT_OF_MEMORY, line, "html"); }

// A zeroed buffer of length rounded up to even, so that the padding byte
// the replay writes is 0.
uint8_t* newRecordBuffer(uint32_t length) {
  const size_t size = (static_cast<size_t>(length) + 1) & ~static_cast<size_t>(1);
  return static_cast<uint8_t*>(std::calloc(size ? size : 2, 1));
}

void put16(uint8_t* at, uint16_t value) { std::memcpy(at, &value, 2); }

// Links node into the list: after the insert point (which then moves onto
// it, so a run of appends keeps its order) or at the true end.
void linkPending(recnode_info* node, htmlimport_info* im) {
  if (recnode_info* at = im->PendingInsert) {
    node->prev = at;
    node->next = at->next;
    if (at->next) at->next->prev = node;
    at->next = node;
    im->PendingInsert = node;
    if (!im->PendingTail) {
      im->PendingTail = node;
      recnode_info* head = node;
      while (head->prev) head = head->prev;
      im->PendingHead = head;
    } else {
      while (im->PendingTail->next) im->PendingTail = im->PendingTail->next;
    }
  } else if (!im->PendingTail) {
    im->PendingTail = node;
    im->PendingHead = node;
  } else {
    while (im->PendingTail->next) im->PendingTail = im->PendingTail->next;
    node->prev = im->PendingTail;
    im->PendingTail->next = node;
    im->PendingTail = node;
  }
  im->PendingLast = node;
}

}  // namespace

STATUS AppendPendingRecord(const uint8_t* record, uint16_t signature, uint32_t length, htmlimport_info* im) {
  if (!im || (!record && length)) return STS_BAD_ARGUMENT;
  auto* node = new (std::nothrow) recnode_info;
  uint8_t* data = node ? newRecordBuffer(length) : nullptr;
  if (!data) {
    delete node;
    logOutOfMemory(__LINE__);
    return STS_OUT_OF_MEMORY;
  }
  if (length) std::memcpy(data, record, length);
  node->signature = signature;
  node->length = length;
  node->flags = RECNODE_OWNS_COPY;
  node->data = data;
  linkPending(node, im);
  return NOERROR;
}

recnode_info* NewTextRecordNode(const char* text, uint32_t length, const uint8_t* header, bool rightToLeft) {
  // The record's length word is 16 bits.
  if (length > 0xFFFFu - 8 || (!text && length)) return nullptr;
  auto* node = new (std::nothrow) recnode_info;
  uint8_t* data = node ? newRecordBuffer(8 + length) : nullptr;
  if (!data) {
    delete node;
    logOutOfMemory(__LINE__);
    return nullptr;
  }
  if (header) {
    std::memcpy(data, header, 8);
  } else {
    data[4] = 1;   // face
    data[7] = 12;  // points
  }
  const uint16_t signature = rightToLeft ? SIG_CD_BIDI_TEXT : SIG_CD_TEXT;
  put16(data, signature);
  put16(data + 2, static_cast<uint16_t>(8 + length));
  if (length) std::memcpy(data + 8, text, length);
  node->signature = signature;
  node->length = 8 + length;
  node->sequence = 1;
  // The node owns its record, so the replay frees it with the node.
  node->flags = RECNODE_OWNS_COPY;
  node->data = data;
  return node;
}

STATUS AppendTextRecord(const char* text, uint32_t length, const uint8_t* header, htmlimport_info* im) {
  if (!im) return STS_BAD_ARGUMENT;
  im->TextSinceParagraph += static_cast<int32_t>(length) + 20;
  recnode_info* node = NewTextRecordNode(text, length, header, im->RightToLeft != 0);
  if (!node) return length > 0xFFFFu - 8 ? STS_BAD_ARGUMENT : STS_OUT_OF_MEMORY;
  linkPending(node, im);
  return NOERROR;
}

namespace {
STATUS appendBracket(uint8_t kind, uint16_t signature, uint16_t version, htmlimport_info* im) {
  uint8_t record[6] = {kind, 6};
  put16(record + 2, version);
  put16(record + 4, signature);
  return AppendPendingRecord(record, kind, sizeof record, im);
}
}  // namespace

STATUS AppendBeginRecord(uint16_t signature, uint16_t version, htmlimport_info* im) {
  return appendBracket(static_cast<uint8_t>(SIG_CD_BEGIN), signature, version, im);
}

STATUS AppendEndRecord(uint16_t signature, uint16_t version, htmlimport_info* im) {
  return appendBracket(static_cast<uint8_t>(SIG_CD_END), signature, version, im);
}

STATUS CapturePendingRecord(const uint8_t* record, uint16_t signature, uint32_t length, void* import) {
  return AppendPendingRecord(record, signature, length, static_cast<htmlimport_info*>(import));
}

void SetImportCapture(cdwriter_info* writer, htmlimport_info* import) {
  if (!writer) return;
  writer->captureTarget = import;
  writer->captureRecord = import ? &CapturePendingRecord : nullptr;
}

recnode_info* FirstPendingRecord(const htmlimport_info* im) {
  recnode_info* n = im->PendingHead ? im->PendingHead : im->PendingTail;
  while (n && n->prev) n = n->prev;
  return n;
}

void FreePendingRecords(htmlimport_info* im) {
  for (recnode_info* n = FirstPendingRecord(im); n;) {
    recnode_info* next = n->next;
    ReleaseRecordNode(n);
    n = next;
  }
  im->PendingInsert = im->PendingTail = im->PendingHead = im->PendingLast = nullptr;
}
