#include "htmlimport/pending_records.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <unordered_map>

#include "core/record_bytes.h"
#include "core/record_writer.h"
#include "core/rt_item.h"
#include "core/signatures.h"
#include "host/host_log.h"
#include "host/le_bytes.h"
#include "htmlimport/paragraph_ops.h"

namespace {

[[gnu::cold, gnu::noinline]] void logOutOfMemory(int line) { HostLogText("Out of memory at %d in %s", STS_OUT_OF_MEMORY, line, "html"); }

// A node and its record from the import's pool, the record's length
// rounded up to even with the padding byte 0 (the replay writes it).
// Nothing else of the record is cleared; the node's fields are set at once.
recnode_info* poolNode(htmlimport_info* im, uint32_t length, uint16_t signature, uint32_t sequence) {
  if (length > 0xFFFF0000u) return nullptr;
  const uint32_t size = (length + 1) & ~1u;
  void* memory = RecordListArenaAlloc(&im->PendingPool, static_cast<uint32_t>(sizeof(recnode_info)) + size);
  if (!memory) return nullptr;
  uint8_t* data = static_cast<uint8_t*>(memory) + sizeof(recnode_info);
  if (size != length) data[length] = 0;
  // The node lies in the pool: released alone, only what it owns is freed.
  return new (memory) recnode_info{signature, RECNODE_IN_ARENA, length, sequence, data, nullptr, nullptr};
}

using le::wr16;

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
  NotePendingLinked(im, node);
}

}  // namespace

STATUS AppendPendingRecord(const uint8_t* record, uint16_t signature, uint32_t length, htmlimport_info* im) {
  if (!im || (!record && length)) return STS_BAD_ARGUMENT;
  recnode_info* node = poolNode(im, length, signature, 0);
  if (!node) {
    logOutOfMemory(__LINE__);
    return STS_OUT_OF_MEMORY;
  }
  if (length) std::memcpy(node->data, record, length);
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
  recnode_info* node = poolNode(im, 8 + length, signature, 1);
  if (!node) {
    logOutOfMemory(__LINE__);
    return STS_OUT_OF_MEMORY;
  }
  fillTextRecord(node->data, text, length, header, signature);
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

recnode_info* FirstPendingRecord(const htmlimport_info* im) {
  recnode_info* n = im->PendingHead ? im->PendingHead : im->PendingTail;
  while (n && n->prev) n = n->prev;
  return n;
}

recnode_info* InsertPointRecord(const htmlimport_info* im) {
  if (im->PendingInsert) return im->PendingInsert;
  recnode_info* n = im->PendingTail ? im->PendingTail : im->PendingLast ? im->PendingLast : im->PendingHead;
  while (n && n->next) n = n->next;
  return n;
}

bool LastColorBracket(const htmlimport_info* im, recnode_info** text, recnode_info** end) {
  recnode_info* e = InsertPointRecord(im);
  if (!e || e->signature != SIG_CD_END || e->length < 6) return false;
  const uint16_t run = BracketedSignature(e);
  if (run != SIG_CD_TEXT && run != SIG_CD_BIDI_TEXT) return false;
  recnode_info* color = e->prev;
  if (!color || color->signature != SIG_CD_COLOR || !color->prev || color->prev->signature != run) return false;
  *text = color->prev;
  *end = e;
  return true;
}

ColorBracketAppend::ColorBracketAppend(htmlimport_info* im, recnode_info* text, recnode_info* end)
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
  std::unordered_map<const htmlnode_info*, recnode_info*> records;
};

recnode_info* RecordAnchorOf(const htmlimport_info* im, const htmlnode_info* element) {
  if (!im->RecordAnchors) return nullptr;
  const auto found = im->RecordAnchors->records.find(element);
  return found == im->RecordAnchors->records.end() ? nullptr : found->second;
}

void SetRecordAnchor(htmlimport_info* im, const htmlnode_info* element, recnode_info* record) {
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
// Frees what a node of the list owns; a node of the pool itself stays in
// the pool.
void releasePending(recnode_info* n) {
  constexpr uint16_t owned = RECNODE_OWNS_COPY | RECNODE_OWNS_TRANSLATION | RECNODE_AUX_SLOT;
  if (!(n->flags & RECNODE_IN_ARENA) || (n->flags & owned)) ReleaseRecordNode(n);
}

// Moves the pool's blocks into the list's arena, behind the block the list
// is filling.
void handPoolTo(reclist_info* pool, reclist_info* list) {
  recarena_info* chain = pool->arena;
  if (!chain) return;
  recarena_info* last = chain;
  while (last->next) last = last->next;
  if (list->arena) {
    last->next = list->arena->next;
    list->arena->next = chain;
  } else {
    list->arena = chain;
  }
  pool->arena = nullptr;
}
}  // namespace

void FreePendingRecords(htmlimport_info* im) {
  // The pool goes in one piece after the nodes' own parts.
  for (recnode_info* n = FirstPendingRecord(im); n;) {
    recnode_info* next = n->next;
    releasePending(n);
    n = next;
  }
  im->PendingInsert = im->PendingTail = im->PendingHead = im->PendingLast = nullptr;
  ForgetPendingLookups(im);
  FreeRecordListContents(im->Session, &im->PendingPool);
}

namespace {
constexpr int kBlankItemDefinitions = 4;

uint16_t pabId(const recnode_info* n, size_t offset) {
  return n->length >= offset + 2 ? static_cast<uint16_t>(n->data[offset] | (n->data[offset + 1] << 8)) : 0;
}

// The pending record after n that is no definition (from the first when n
// is null).
recnode_info* pastDefinitions(const htmlimport_info* im, recnode_info* n) {
  n = n ? n->next : FirstPendingRecord(im);
  while (n && n->signature == SIG_CD_PABDEFINITION) n = n->next;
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
  recnode_info* first = pastDefinitions(im, nullptr);
  recnode_info* paragraphEnd = first && first->signature == SIG_CD_PARAGRAPH ? first : nullptr;
  if (paragraphEnd) first = pastDefinitions(im, paragraphEnd);
  if (!first || first->signature != SIG_CD_PABREFERENCE) return;
  if (paragraphEnd) {
    if (paragraphEnd->prev) paragraphEnd->prev->next = paragraphEnd->next;
    if (paragraphEnd->next) paragraphEnd->next->prev = paragraphEnd->prev;
    for (recnode_info** anchor : {&im->PendingHead, &im->PendingTail, &im->PendingLast, &im->PendingInsert})
      if (*anchor == paragraphEnd) *anchor = paragraphEnd->next ? paragraphEnd->next : paragraphEnd->prev;
    paragraphEnd->next = paragraphEnd->prev = nullptr;
    releasePending(paragraphEnd);
  }
  dropOutputTail(w, out);
  dropOutputTail(w, out);
  w->textState = 0;
  // The blank definitions go too unless a reference of the import names
  // one of them (or names none, taking the writer's last id).
  bool named = false;
  for (const recnode_info* n = FirstPendingRecord(im); n && !named; n = n->next) {
    if (n->signature != SIG_CD_PABREFERENCE) continue;
    const uint16_t id = pabId(n, 2);
    named = id == 0;
    for (const recnode_info* d = out->head; d && !named; d = d->next) named = pabId(d, 4) == id;
  }
  while (!named && out->tail) dropOutputTail(w, out);
}

STATUS ReplayPendingRecords(htmlimport_info* im, cdwriter_info* w) {
  recnode_info* first = FirstPendingRecord(im);
  im->PendingInsert = im->PendingTail = im->PendingHead = im->PendingLast = nullptr;
  ForgetPendingLookups(im);
  bool takenAny = false;
  const STATUS status = WriteRecordNodes(first, w, &releasePending, &takenAny);
  if (takenAny) handPoolTo(&im->PendingPool, w->item->state->outputList);
  FreeRecordListContents(im->Session, &im->PendingPool);
  return status;
}
