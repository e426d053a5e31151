#include "htmlimport/pending_records.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <unordered_map>

#include "core/record_bytes.h"
#include "core/record_writer.h"
#include "core/rt_item.h"
#include "core/signatures.h"
#include "core/kept_blocks.h"
#include "host/host_log.h"
#include "host/le_bytes.h"
#include "htmlimport/paragraph_ops.h"

namespace {

[[gnu::cold, gnu::noinline]] void logOutOfMemory(int line) { HostLogText("Out of memory at %d in %s", STS_OUT_OF_MEMORY, line, "html"); }

constexpr uint32_t kBlockHead = (sizeof(pendblock_info) + 3) & ~3u;
constexpr uint32_t kHeader = sizeof(pendrec_info);
// The largest record kept in a block; a larger one keeps its bytes on the
// heap and the address in its room.
constexpr uint32_t kLargestInline = kPendingBlockBytes - kBlockHead - kHeader;
constexpr uint32_t kPlaceBlocks = 0xFFFFu;  // numbers a place can name
// Record blocks a thread keeps for its next import: a 100 KB message's
// records fill two.
constexpr size_t kKeptPendingBlocks = 2;

pendblock_info* blockOf(const pendrec_info* n) {
  return reinterpret_cast<pendblock_info*>(reinterpret_cast<uintptr_t>(n) &
                                           ~static_cast<uintptr_t>(kPendingBlockBytes - 1));
}

uint32_t placeOf(const pendrec_info* n) {
  if (!n) return 0;
  const pendblock_info* block = blockOf(n);
  const auto offset = static_cast<uint32_t>(reinterpret_cast<const uint8_t*>(n) - reinterpret_cast<const uint8_t*>(block));
  return (block->number + 1) << 16 | offset / 4;
}

// A block the import is done with: kept for this thread's next import
// (a message of up to kKeptPendingBlocks blocks then faults in no fresh
// pages), else unmapped.
void giveBlock(void* block) {
  if (!keptblocks::KeepThreadMapped(block, kPendingBlockBytes, kKeptPendingBlocks))
    keptblocks::FreeMappedBlock(block, kPendingBlockBytes);
}

void setNext(pendrec_info* n, const pendrec_info* next) { n->nextPlace = placeOf(next); }
void setPrev(pendrec_info* n, const pendrec_info* prev) { n->prevPlace = placeOf(prev); }

// Room for bytes in the block being filled; null when it has too little
// (or there is none yet).
inline void* roomInLastBlock(const htmlimport_info* im, uint32_t bytes) {
  const pendstore_info* store = im->PendingStore;
  if (!store || !store->count) return nullptr;
  auto* block = reinterpret_cast<pendblock_info*>(store->blocks[store->count - 1]);
  if (kPendingBlockBytes - block->used < bytes) return nullptr;
  void* at = reinterpret_cast<uint8_t*>(block) + block->used;
  block->used += bytes;
  return at;
}

// Room for bytes (a multiple of four) in the import's blocks: in the
// block being filled, else in a new one.
void* storeRoom(htmlimport_info* im, uint32_t bytes) {
  if (void* at = roomInLastBlock(im, bytes)) return at;
  pendstore_info* store = im->PendingStore;
  if (!store) {
    store = static_cast<pendstore_info*>(std::calloc(1, sizeof(pendstore_info)));
    if (!store) return nullptr;
    im->PendingStore = store;
  }
  if (store->count == kPlaceBlocks) return nullptr;
  if (store->count == store->capacity) {
    const uint32_t capacity = store->capacity ? store->capacity * 2 : 16;
    auto* blocks = static_cast<uint8_t**>(std::realloc(store->blocks, sizeof(uint8_t*) * capacity));
    if (!blocks) return nullptr;
    store->blocks = blocks;
    store->capacity = capacity;
  }
  // Mapped alone, so that a block the replay is done with goes back to the
  // system at once; the first ones are those this thread kept from its last
  // import, their pages still present, when it has them.
  auto* memory = static_cast<uint8_t*>(keptblocks::TakeThreadMapped(kPendingBlockBytes));
  if (!memory) memory = static_cast<uint8_t*>(keptblocks::MapAlignedBlock(kPendingBlockBytes, false));
  if (!memory) return nullptr;
  new (memory) pendblock_info{store, kBlockHead + bytes, store->count, 0};
  store->blocks[store->count++] = memory;
  return memory + kBlockHead;
}

// A record in the room at memory (room bytes behind its header), its bytes
// at copy when they lie on the heap: only the padding is cleared; the links
// are none.
pendrec_info* placeRecord(void* memory, uint32_t length, uint16_t signature, uint32_t room, uint8_t* copy) {
  auto* n = new (memory) pendrec_info{signature, copy ? PENDREC_OUT_OF_LINE : uint16_t{0}, length, 0, 0};
  ++blockOf(n)->records;
  uint8_t* data = reinterpret_cast<uint8_t*>(n + 1);
  if (!copy) {
    // The room's last word cleared whole: the record's bytes go over the
    // rest of it, which leaves the padding zero.
    if (room != length) std::memset(data + room - 4, 0, 4);
  } else {
    std::memcpy(data, &copy, sizeof copy);
  }
  return n;
}

// newRecord when the block being filled has no room for it, or its bytes
// go on the heap.
[[gnu::noinline]] pendrec_info* newRecordElsewhere(htmlimport_info* im, uint32_t length, uint16_t signature) {
  if (length > 0xFFFF0000u) return nullptr;
  const bool inLine = length <= kLargestInline;
  uint8_t* copy = nullptr;
  if (!inLine) {
    copy = static_cast<uint8_t*>(std::malloc((length + 1) & ~1u));
    if (!copy) return nullptr;
    if (length & 1u) copy[length] = 0;
  }
  const uint32_t room = inLine ? (length + 3) & ~3u : 8;
  void* memory = storeRoom(im, kHeader + room);
  if (!memory) {
    std::free(copy);
    return nullptr;
  }
  return placeRecord(memory, length, signature, room, copy);
}

// A record of the import's blocks, its bytes zero padded to even length
// (to a multiple of four in its room), a larger one's bytes on the heap.
// Only the padding is cleared; the links are none.
inline pendrec_info* newRecord(htmlimport_info* im, uint32_t length, uint16_t signature) {
  if (length <= kLargestInline) {
    const uint32_t room = (length + 3) & ~3u;
    if (void* memory = roomInLastBlock(im, kHeader + room)) return placeRecord(memory, length, signature, room, nullptr);
  }
  return newRecordElsewhere(im, length, signature);
}

using le::wr16;

// linkPending past the usual append behind the true end.
[[gnu::noinline]] void linkPendingElsewhere(pendrec_info* node, htmlimport_info* im) {
  if (pendrec_info* at = im->PendingInsert) {
    pendrec_info* after = at->next();
    setPrev(node, at);
    setNext(node, after);
    if (after) setPrev(after, node);
    setNext(at, node);
    im->PendingInsert = node;
    if (!im->PendingTail) {
      im->PendingTail = node;
      pendrec_info* head = node;
      while (head->prev()) head = head->prev();
      im->PendingHead = head;
    } else {
      while (im->PendingTail->next()) im->PendingTail = im->PendingTail->next();
    }
  } else if (!im->PendingTail) {
    im->PendingTail = node;
    im->PendingHead = node;
  } else {
    while (im->PendingTail->next()) im->PendingTail = im->PendingTail->next();
    setPrev(node, im->PendingTail);
    setNext(im->PendingTail, node);
    im->PendingTail = node;
  }
  im->PendingLast = node;
  NotePendingLinked(im, node);
}

// Links the record into the list: after the insert point (which then moves
// onto it, so a run of appends keeps its order) or at the true end.
inline void linkPending(pendrec_info* node, htmlimport_info* im) {
  pendrec_info* tail = im->PendingTail;
  if (!tail || tail->nextPlace) return linkPendingElsewhere(node, im);
  pendrec_info* at = im->PendingInsert ? im->PendingInsert : tail;
  const uint32_t place = placeOf(node);
  const uint32_t after = at->nextPlace;
  if (after) at->next()->prevPlace = place;
  node->prevPlace = placeOf(at);
  node->nextPlace = after;
  at->nextPlace = place;
  if (im->PendingInsert) im->PendingInsert = node;
  if (at == tail) im->PendingTail = node;
  im->PendingLast = node;
  // With nothing after it, only a definition can change the lookups.
  if (after || node->signature == SIG_CD_PABDEFINITION) NotePendingLinked(im, node);
}

}  // namespace

STATUS AppendPendingRecord(const uint8_t* record, uint16_t signature, uint32_t length, htmlimport_info* im) {
  if (!im || (!record && length)) return STS_BAD_ARGUMENT;
  pendrec_info* node = newRecord(im, length, signature);
  if (!node) {
    logOutOfMemory(__LINE__);
    return STS_OUT_OF_MEMORY;
  }
  if (length) std::memcpy(node->data(), record, length);
  linkPending(node, im);
  return NOERROR;
}

namespace {
// Fills a text record: the header copied from header when given, else
// face 1, plain, colour 0, 12 points; its signature and length words set.
void fillTextRecord(uint8_t* data, const char* text, uint32_t length, const uint8_t* header, uint16_t signature) {
  if (header) {
    std::memcpy(data, header, 8);
  } else {
    std::memset(data, 0, 8);
    data[4] = 1;   // face
    data[7] = 12;  // points
  }
  wr16(data, signature);
  wr16(data + 2, static_cast<uint16_t>(8 + length));
  if (length) std::memcpy(data + 8, text, length);
}
}  // namespace

recnode_info* NewTextRecordNode(const char* text, uint32_t length, const uint8_t* header, bool rightToLeft) {
  // The record's length word is 16 bits.
  if (length > 0xFFFFu - 8 || (!text && length)) return nullptr;
  auto* node = new (std::nothrow) recnode_info;
  const size_t size = (static_cast<size_t>(length) + 8 + 1) & ~static_cast<size_t>(1);
  auto* data = node ? static_cast<uint8_t*>(std::calloc(size, 1)) : nullptr;
  if (!data) {
    delete node;
    logOutOfMemory(__LINE__);
    return nullptr;
  }
  const uint16_t signature = rightToLeft ? SIG_CD_BIDI_TEXT : SIG_CD_TEXT;
  fillTextRecord(data, text, length, header, signature);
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
  // The record's length word is 16 bits.
  if (length > 0xFFFFu - 8 || (!text && length)) return STS_BAD_ARGUMENT;
  const uint16_t signature = im->RightToLeft ? SIG_CD_BIDI_TEXT : SIG_CD_TEXT;
  pendrec_info* node = newRecord(im, 8 + length, signature);
  if (!node) {
    logOutOfMemory(__LINE__);
    return STS_OUT_OF_MEMORY;
  }
  fillTextRecord(node->data(), text, length, header, signature);
  linkPending(node, im);
  return NOERROR;
}

namespace {
STATUS appendBracket(uint8_t kind, uint16_t signature, uint16_t version, htmlimport_info* im) {
  uint8_t record[6] = {kind, 6};
  wr16(record + 2, version);
  wr16(record + 4, signature);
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

pendrec_info* FirstPendingRecord(const htmlimport_info* im) {
  pendrec_info* n = im->PendingHead ? im->PendingHead : im->PendingTail;
  while (n && n->prev()) n = n->prev();
  return n;
}

pendrec_info* InsertPointRecord(const htmlimport_info* im) {
  if (im->PendingInsert) return im->PendingInsert;
  pendrec_info* n = im->PendingTail ? im->PendingTail : im->PendingLast ? im->PendingLast : im->PendingHead;
  while (n && n->next()) n = n->next();
  return n;
}

bool LastColorBracket(const htmlimport_info* im, pendrec_info** text, pendrec_info** end) {
  pendrec_info* e = InsertPointRecord(im);
  if (!e || e->signature != SIG_CD_END || e->length < 6) return false;
  const uint16_t run = PendingWord(e, 4);
  if (run != SIG_CD_TEXT && run != SIG_CD_BIDI_TEXT) return false;
  pendrec_info* color = e->prev();
  if (!color || color->signature != SIG_CD_COLOR || !color->prev() || color->prev()->signature != run) return false;
  *text = color->prev();
  *end = e;
  return true;
}

ColorBracketAppend::ColorBracketAppend(htmlimport_info* im, pendrec_info* text, pendrec_info* end)
    : import_(im), end_(end), savedInsert_(im->PendingInsert) {
  im->PendingInsert = text;
}

ColorBracketAppend::~ColorBracketAppend() {
  import_->PendingInsert = savedInsert_;
  import_->PendingLast = end_;
}

// Few elements keep one (tables, sections, layers): beside the tree, so
// that its every node does not carry the room.
struct recordanchors_info {
  std::unordered_map<const htmlnode_info*, pendrec_info*> records;
};

pendrec_info* RecordAnchorOf(const htmlimport_info* im, const htmlnode_info* element) {
  if (!im->RecordAnchors) return nullptr;
  const auto found = im->RecordAnchors->records.find(element);
  return found == im->RecordAnchors->records.end() ? nullptr : found->second;
}

void SetRecordAnchor(htmlimport_info* im, const htmlnode_info* element, pendrec_info* record) {
  if (!record) {
    if (im->RecordAnchors) im->RecordAnchors->records.erase(element);
    return;
  }
  try {
    if (!im->RecordAnchors) im->RecordAnchors = new recordanchors_info;
    im->RecordAnchors->records[element] = record;
  } catch (const std::bad_alloc&) {
    logOutOfMemory(__LINE__);
    NoteStatus(im, STS_OUT_OF_MEMORY);
  }
}

void FreeRecordAnchors(htmlimport_info* im) {
  delete im->RecordAnchors;
  im->RecordAnchors = nullptr;
}

namespace {
// Frees what a record owns outside the blocks: a heap copy of its bytes.
void releaseCopy(pendrec_info* n) {
  if (!(n->flags & PENDREC_OUT_OF_LINE)) return;
  std::free(n->data());
  n->flags = static_cast<uint16_t>(n->flags & ~PENDREC_OUT_OF_LINE);
}
}  // namespace

void RemovePendingRecord(htmlimport_info* im, pendrec_info* n) {
  pendrec_info* prev = n->prev();
  pendrec_info* next = n->next();
  if (im->PendingInsert == n) im->PendingInsert = prev;
  if (im->PendingLast == n) im->PendingLast = prev ? prev : next;
  if (im->PendingTail == n) im->PendingTail = prev ? prev : next;
  if (im->PendingHead == n) im->PendingHead = next ? next : prev;
  NotePendingRemoved(im, n);
  if (prev) setNext(prev, next);
  if (next) setPrev(next, prev);
  n->nextPlace = n->prevPlace = 0;
  releaseCopy(n);
  --blockOf(n)->records;
}

bool GrowPendingRecord(pendrec_info* n, uint32_t length) {
  if (length <= n->length) return true;
  const uint32_t room = n->flags & PENDREC_OUT_OF_LINE ? 8 : (n->length + 3) & ~3u;
  if (room < sizeof(uint8_t*) || length > 0xFFFF0000u) return false;
  auto* copy = static_cast<uint8_t*>(std::calloc((length + 1) & ~1u, 1));
  if (!copy) return false;
  std::memcpy(copy, n->data(), n->length);
  releaseCopy(n);
  std::memcpy(reinterpret_cast<uint8_t*>(n + 1), &copy, sizeof copy);
  n->flags |= PENDREC_OUT_OF_LINE;
  n->length = length;
  return true;
}

void FreePendingRecords(htmlimport_info* im) {
  for (pendrec_info* n = FirstPendingRecord(im); n; n = n->next()) releaseCopy(n);
  im->PendingInsert = im->PendingTail = im->PendingHead = im->PendingLast = nullptr;
  ForgetPendingLookups(im);
  if (pendstore_info* store = im->PendingStore) {
    for (uint32_t i = 0; i < store->count; ++i)
      if (store->blocks[i]) giveBlock(store->blocks[i]);
    std::free(store->blocks);
    std::free(store);
    im->PendingStore = nullptr;
  }
}

namespace {
constexpr int kBlankItemDefinitions = 4;

uint16_t pabId(const uint8_t* data, uint32_t length, size_t offset) {
  return length >= offset + 2 ? static_cast<uint16_t>(data[offset] | (data[offset + 1] << 8)) : 0;
}

// The pending record after n that is no definition (from the first when n
// is null).
pendrec_info* pastDefinitions(const htmlimport_info* im, pendrec_info* n) {
  n = n ? n->next() : FirstPendingRecord(im);
  while (n && n->signature == SIG_CD_PABDEFINITION) n = n->next();
  return n;
}

// Takes the output list's last node out and frees it as the list would.
void dropOutputTail(cdwriter_info* w, reclist_info* out) {
  recnode_info* n = out->tail;
  out->tail = n->prev;
  if (out->tail)
    out->tail->next = nullptr;
  else
    out->head = nullptr;
  const uint32_t length = (n->length + 1) & ~1u;
  w->writeOffset = w->writeOffset > length ? w->writeOffset - length : 0;
  n->prev = n->next = nullptr;
  ReleaseRecordNode(n);
}
}  // namespace

void TakeBlankItemLine(htmlimport_info* im, cdwriter_info* w) {
  if (!w || !w->item || !w->item->state || w->captureRecord) return;
  reclist_info* out = w->item->state->outputList;
  recnode_info* text = out ? out->tail : nullptr;
  recnode_info* reference = text ? text->prev : nullptr;
  if (!reference || text->signature != SIG_CD_TEXT || text->length != 8 || reference->signature != SIG_CD_PABREFERENCE)
    return;
  // A new item opens with one definition; a few more still look blank, a
  // list of them is no new item.
  int definitions = 0;
  for (const recnode_info* n = reference->prev; n; n = n->prev)
    if (n->signature != SIG_CD_PABDEFINITION || ++definitions > kBlankItemDefinitions) return;
  // The import's first line: a paragraph end after the blank line, then its
  // own reference.
  pendrec_info* first = pastDefinitions(im, nullptr);
  pendrec_info* paragraphEnd = first && first->signature == SIG_CD_PARAGRAPH ? first : nullptr;
  if (paragraphEnd) first = pastDefinitions(im, paragraphEnd);
  if (!first || first->signature != SIG_CD_PABREFERENCE) return;
  if (paragraphEnd) {
    pendrec_info* prev = paragraphEnd->prev();
    pendrec_info* next = paragraphEnd->next();
    if (prev) setNext(prev, next);
    if (next) setPrev(next, prev);
    for (pendrec_info** anchor : {&im->PendingHead, &im->PendingTail, &im->PendingLast, &im->PendingInsert})
      if (*anchor == paragraphEnd) *anchor = next ? next : prev;
    paragraphEnd->nextPlace = paragraphEnd->prevPlace = 0;
    releaseCopy(paragraphEnd);
    --blockOf(paragraphEnd)->records;
  }
  dropOutputTail(w, out);
  dropOutputTail(w, out);
  w->textState = 0;
  // The blank definitions go too unless a reference of the import names
  // one of them (or names none, taking the writer's last id).
  bool named = false;
  for (const pendrec_info* n = FirstPendingRecord(im); n && !named; n = n->next()) {
    if (n->signature != SIG_CD_PABREFERENCE) continue;
    const uint16_t id = pabId(n->data(), n->length, 2);
    named = id == 0;
    for (const recnode_info* d = out->head; d && !named; d = d->next) named = pabId(d->data, d->length, 4) == id;
  }
  while (!named && out->tail) dropOutputTail(w, out);
}

namespace {
// Records the replay hands the writer at a time: its loop then runs in the
// writer, with the run's state at hand, rather than a call per record.
constexpr size_t kReplayBatch = 64;

// Frees what the records of a batch own, and each block as soon as its last
// record is gone.
void releaseWritten(pendrec_info* const* nodes, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    pendrec_info* n = nodes[i];
    releaseCopy(n);
    pendblock_info* block = blockOf(n);
    if (--block->records == 0) {
      block->store->blocks[block->number] = nullptr;
      giveBlock(block);
    }
  }
}
}  // namespace

STATUS ReplayPendingRecords(htmlimport_info* im, cdwriter_info* w) {
  STATUS status = w ? NOERROR : STS_BAD_ARGUMENT;
  pendrec_info* n = status == NOERROR ? FirstPendingRecord(im) : nullptr;
  im->PendingInsert = im->PendingTail = im->PendingHead = im->PendingLast = nullptr;
  ForgetPendingLookups(im);
  RecordCopyRun run(w);
  RecordCopySource sources[kReplayBatch];
  pendrec_info* nodes[kReplayBatch];
  // A block goes as soon as its records are written: the item's list grows
  // by the copies while the blocks shrink.
  while (n && status == NOERROR) {
    size_t count = 0;
    for (; n && count < kReplayBatch; n = n->next(), ++count) {
      sources[count] = {n->data(), (n->length + 1) & ~1u, n->signature};
      nodes[count] = n;
    }
    status = run.writeEach(sources, count);
    releaseWritten(nodes, count);
  }
  // What a refusal leaves unwritten.
  for (; n; n = n->next()) releaseCopy(n);
  FreePendingRecords(im);
  return status;
}
