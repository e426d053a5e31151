/*
 * Walks a record list once and turns text records holding just "[<" or ">]" into marker text
 * enclosed by passthru begin and end records. An opening mark gets a begin record in front, a
 * closing mark an end record behind. One flag carries the open region along the walk, and a region
 * still open at the last record is closed there.
 */
#include "export/delimited_regions.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "core/record_list.h"
#include "host/le_bytes.h"

namespace {
constexpr uint16_t kPassthruBegin = 0xFFCC;
constexpr uint16_t kPassthruEnd = 0xFFCD;
constexpr size_t kTextHeader = 8;
constexpr size_t kMaxMarker = 55;  // header, marker and one character fill 64 bytes

using le::wr16;

recnode_info* passthruNode(uint16_t signature, uint32_t sequence) {
  auto* node = new (std::nothrow) recnode_info{};
  if (!node) return nullptr;
  // Zeroed, so the four bytes behind signature and length are defined.
  node->data = static_cast<uint8_t*>(std::calloc(1, 8));
  if (!node->data) {
    delete node;
    return nullptr;
  }
  wr16(node->data, signature);
  wr16(node->data + 2, 8);
  node->signature = signature;
  node->length = 8;
  node->sequence = sequence;
  node->flags = RECNODE_OWNS_COPY;
  return node;
}

// The text record becomes its header followed by text[0, length).
bool replaceText(recnode_info* node, const char* a, size_t aLength, const char* b, size_t bLength) {
  size_t length = kTextHeader + aLength + bLength;
  // An odd length gets one zero pad byte that the stored length leaves out: a 20-byte marker plus
  // "<" gives 8 + 20 + 1 = 29, in 30 bytes.
  auto* bytes = static_cast<uint8_t*>(std::calloc(1, length + (length & 1)));
  if (!bytes) return false;
  std::memcpy(bytes, node->data, kTextHeader);
  std::memcpy(bytes + kTextHeader, a, aLength);
  std::memcpy(bytes + kTextHeader + aLength, b, bLength);
  wr16(bytes + 2, static_cast<uint16_t>(length));
  // The old record is let go only now: its header had to be copied, and a failed allocation must
  // leave the node as it was.
  if (node->flags & RECNODE_OWNS_COPY) std::free(node->data);
  // The translated text of the side data told the old text.
  FreeRecordNodeAux(node);
  node->data = bytes;
  node->length = static_cast<uint32_t>(length);
  node->flags = static_cast<uint16_t>((node->flags & ~RECNODE_OWNS_TRANSLATION) | RECNODE_OWNS_COPY);
  return true;
}

void linkAfter(reclist_info* list, recnode_info* node, recnode_info* added) {
  InsertRecordNodeAfter(node, added);
  if (list->tail == node) list->tail = added;
}
}  // namespace

void InsertRecordNodeBefore(recnode_info* node, recnode_info* newNode) {
  newNode->next = node;
  // Read node->prev before it is overwritten below.
  newNode->prev = node->prev;
  if (node->prev) node->prev->next = newNode;
  node->prev = newNode;
}

STATUS MarkDelimitedRegions(LSXLsiSession*, reclist_info* list, const char* startMarker, const char* endMarker) {
  if (!list) return NOERROR;
  const char* start = startMarker ? startMarker : "<!--DelimitedStart-->";
  const char* end = endMarker ? endMarker : "<!--DelimitedEnd-->";
  const size_t startLength = std::strlen(start), endLength = std::strlen(end);
  if (startLength > kMaxMarker || endLength > kMaxMarker) return NOERROR;
  bool inside = false;
  bool stopped = false;
  for (recnode_info* node = list->head; node && !stopped; node = node->next) {
    // Passthru records already in the list count too, so "[<" inside them stays text.
    if (node->signature == kPassthruBegin) inside = true;
    if (node->signature == kPassthruEnd) inside = false;
    // Length 10 is the 8-byte header plus two characters, so a mark sharing its record with other
    // text is not matched.
    if (node->signature == recsig::TEXT && node->length == 10 && node->data) {
      const char* text = reinterpret_cast<const char*>(node->data + kTextHeader);
      if (!inside && text[0] == '[' && text[1] == '<') {
        recnode_info* begin = passthruNode(kPassthruBegin, node->sequence);
        // Both allocations come before any linking, so a failure leaves the list unchanged.
        if (!begin || !replaceText(node, start, startLength, "<", 1)) {
          if (begin) std::free(begin->data);
          delete begin;
          stopped = true;
          break;
        }
        InsertRecordNodeBefore(node, begin);
        if (list->head == node) list->head = begin;
        // Set by hand, because the begin record lies behind the walk and is never visited.
        inside = true;
      } else if (inside && text[0] == '>' && text[1] == ']') {
        recnode_info* close = passthruNode(kPassthruEnd, node->sequence);
        if (!close || !replaceText(node, ">", 1, end, endLength)) {
          if (close) std::free(close->data);
          delete close;
          stopped = true;
          break;
        }
        linkAfter(list, node, close);
        // inside stays set until the walk reaches the end node just linked in.
      }
    }
    // A mark closed just above has a successor by now, so no second end record is added.
    if (!node->next && inside) {
      recnode_info* close = passthruNode(kPassthruEnd, node->sequence);
      if (close) linkAfter(list, node, close);
      return NOERROR;
    }
  }
  // The break skipped the last-record check above.
  if (stopped && inside) {
    // A region left open by the pass is closed behind the last record.
    recnode_info* last = list->head;
    while (last && last->next) last = last->next;
    if (recnode_info* close = last ? passthruNode(kPassthruEnd, last->sequence) : nullptr) linkAfter(list, last, close);
  }
  return NOERROR;
}
