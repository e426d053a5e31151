#include "core/record_list.h"

#include "core/kept_blocks.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <new>
#include <vector>


#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/messages.h"
#include "core/rt_item.h"
#include "core/session.h"
#include "core/status.h"
#include "core/tracked_alloc.h"
#include "core/export_contract.h"
#include "host/host_api.h"
#include "host/le_bytes.h"

thread_local uint16_t EngineDebugLevel = 0;

namespace {
constexpr int kMaxOpenTables = 10;

struct OpenTable {
  recnode_info* table;
  recnode_info* preTable;
};

using le::rd16;
using le::rd32;
uint32_t roundEven(uint32_t n) { return n + (n & 1u); }

void trace(const char* text) {
  if (EngineDebugLevel > 2) HostLogText("%s", 0, text);
}

void logOutOfMemory(const char* where) { HostLogText("%s", STS_OUT_OF_MEMORY, where); }
}  // namespace

struct sbrload_info {
  LSXLsiSession* session;
  QuelmRTItem* item;
  uint32_t counter;
  int translate;
  reclist_info* list;
  recnode_info* tail;
  OpenTable tables[kMaxOpenTables];
  int openTables;
  recnode_info* pendingPreTable;
};

uint32_t RecordHeaderSize(uint16_t firstWord) {
  uint8_t high = static_cast<uint8_t>(firstWord >> 8);
  if (high == 0x00) return 6;
  if (high == 0xFF) return 4;
  return 2;
}

namespace {
// The header reader, inlined into the load's read loop.
[[gnu::always_inline]] inline STATUS readHeader(const uint8_t* record, uint32_t available, uint32_t* length,
                                                uint16_t* signature) {
  if (!record || available < 2) return STS_BAD_RECORD;
  uint16_t word = rd16(record);
  uint8_t high = static_cast<uint8_t>(word >> 8);
  uint32_t header = RecordHeaderSize(word);
  uint32_t len;
  uint16_t sig;
  if ((word & 0xFF) == 0 && high != 0xFF) {  // a zero signature ends the records
    if (EngineDebugLevel > 2)
      HostLogText("GSBR - Error: record_length=%ld record_type=%ld data_=%ld", 0, static_cast<long>(high),
                  0L, static_cast<long>(available));
    return STS_END_OF_WALK;
  }
  if (available < header) return STS_BAD_RECORD;
  if (high == 0x00) {
    sig = word;
    len = rd32(record + 2);
  } else if (high == 0xFF) {
    sig = word;
    len = rd16(record + 2);
  } else {
    sig = static_cast<uint16_t>(word & 0xFF);
    len = high;
  }
  if (len == 0 || sig == 0) {
    if (EngineDebugLevel > 2)
      HostLogText("GSBR - Error: record_length=%ld record_type=%ld data_=%ld", 0, static_cast<long>(len),
                  static_cast<long>(sig), static_cast<long>(available));
    return STS_END_OF_WALK;
  }
  // A damaged or hostile value must never make the reader run past it.
  if (len < header || len > available) return STS_BAD_RECORD;
  *length = len;
  *signature = sig;
  return NOERROR;
}
}  // namespace

STATUS GSBR(const uint8_t* record, uint32_t available, uint32_t* length, uint16_t* signature) {
  return readHeader(record, available, length, signature);
}

namespace {
recnode_info* newNode() {
  return new (std::nothrow) recnode_info{};
}

// Arena blocks grow from 16 KB to 256 KB, so a small item costs one block
// and a large one a few per MB. While a load knows how much of its piece is
// left to read, a new block is sized to what that part needs at the rate
// the load has used so far, so that the last block ends nearly full rather
// than up to 256 KB of it standing empty beside a large item.
constexpr uint32_t kFirstArenaBlock = 16u << 10;
constexpr uint32_t kLargestArenaBlock = 256u << 10;
static_assert(kRecordArenaAlignment == alignof(recnode_aux_info));

uint32_t nextArenaBlockSize(reclist_info* list, const recarena_info* block) {
  const uint64_t filled = list->arenaFilled + block->used;
  list->arenaFilled = filled;
  const uint64_t read = list->loadedBefore + (list->valueLength - std::min(list->pieceLeft, list->valueLength));
  if (list->pieceLeft == 0 || read == 0) return std::min(block->size * 2, kLargestArenaBlock);
  const uint64_t need = list->pieceLeft * filled / read;
  return static_cast<uint32_t>(std::clamp<uint64_t>(need + need / 8, kFirstArenaBlock, kLargestArenaBlock));
}

// A list built record by record that has grown past this (the records of a
// message of megabytes) takes each further block as one large memory page:
// filling it costs one page fault instead of one every 4 KB. Below it the
// blocks come from the heap as before, which a process converting message
// after message keeps and hands out again without any fault.
constexpr uint64_t kLargePageListBytes = 8u << 20;
constexpr uint32_t kLargePageBlock = 2u << 20;

// A large-page block, mapped from the system (see MapAlignedBlock): told
// from the heap's blocks by its size, which no other block has.
void* largePageBlock() { return keptblocks::MapAlignedBlock(kLargePageBlock); }
bool isLargePageBlock(const recarena_info* block) { return block->size == kLargePageBlock - sizeof(recarena_info); }

}  // namespace

void* RecordListArenaAllocInNewBlock(reclist_info* list, uint32_t bytes) {
  recarena_info* block = list->arena;
  // The first block fits the nodes of a stored value of the item's size
  // (about twice its bytes), so that a small item takes one block.
  const auto first = static_cast<uint32_t>(
      std::clamp<uint64_t>(uint64_t{list->valueLength} * 2, kFirstArenaBlock, kLargestArenaBlock));
  uint32_t size = block ? nextArenaBlockSize(list, block) : first;
  // Not while a load sizes its blocks to what its piece still needs.
  const bool largePage = block && list->pieceLeft == 0 && list->arenaFilled >= kLargePageListBytes &&
                         bytes <= kLargePageBlock - sizeof(recarena_info);
  if (largePage) size = kLargePageBlock - sizeof(recarena_info);
  if (size < bytes) size = bytes;
  // The thread's kept blocks serve first, a smaller one than the size too
  // (used to its room): a kept block left standing empty while the list
  // takes new ones is memory the conversion holds twice. A larger one is
  // used for the size asked, so that the list's blocks hold what it needs.
  void* memory = largePage ? largePageBlock()
                           : keptblocks::TakeAtLeast(sizeof(recarena_info) + bytes, sizeof(recarena_info) + size);
  if (!memory) return nullptr;
  if (!largePage) {
    const size_t room = malloc_usable_size(memory) - sizeof(recarena_info);
    if (room < size) size = static_cast<uint32_t>(room);
  }
  auto* fresh = new (memory) recarena_info{};
  fresh->size = size;
  fresh->next = block;
  list->arena = fresh;
  fresh->used = bytes;
  return fresh + 1;
}

namespace {
void* arenaAlloc(reclist_info* list, uint32_t bytes) { return RecordListArenaAlloc(list, bytes); }
}  // namespace

namespace {

// A node in the list's arena for a record, appended to the list. inPiece:
// the record and its padding lie in a piece, the list's own copy of the
// stored value, which lives as long as the list; the node reads the record
// where it lies, its padding byte zeroed. Any other record is copied into
// the arena (and only the copy is ever written). With auxSlot the node is
// the first member of a recnode_aux_info. Arena memory comes uncleared:
// each field is set once here.
inline recnode_info* arenaNode(reclist_info* list, bool inPiece, uint8_t* record, uint16_t signature,
                               uint32_t length, bool auxSlot) {
  const uint32_t copyLength = roundEven(length);
  const uint32_t nodeSize = auxSlot ? sizeof(recnode_aux_info) : sizeof(recnode_info);
  void* memory = arenaAlloc(list, nodeSize + (inPiece ? 0 : copyLength));
  if (!memory) return nullptr;
  uint8_t* data = inPiece ? record : static_cast<uint8_t*>(memory) + nodeSize;
  recnode_info* tail = list->tail;
  const uint32_t sequence = tail ? tail->sequence + 1 : 1;
  const auto flags = static_cast<uint16_t>(auxSlot ? RECNODE_IN_ARENA | RECNODE_AUX_SLOT : RECNODE_IN_ARENA);
  const recnode_info fields{signature, flags, length, sequence, data, nullptr, tail};
  recnode_info* node =
      auxSlot ? &(new (memory) recnode_aux_info{fields, nullptr})->node : new (memory) recnode_info{fields};
  if (tail)
    tail->next = node;
  else
    list->head = node;
  list->tail = node;
  if (!inPiece) std::memcpy(data, record, length);
  if (copyLength != length) data[length] = 0;
  return node;
}

// Side data of a loaded node, in the list's arena with the node.
template <typename T>
T* arenaAux(reclist_info* list, recnode_info* node, const T& value) {
  void* memory = arenaAlloc(list, sizeof(T));
  if (!memory) return nullptr;
  T* aux = new (memory) T(value);
  SetRecordAux(node, aux);
  node->flags |= RECNODE_AUX_IN_ARENA;
  return aux;
}

void freeArena(reclist_info* list) {
  while (recarena_info* block = list->arena) {
    list->arena = block->next;
    if (isLargePageBlock(block))
      keptblocks::FreeMappedBlock(block, kLargePageBlock);
    else
      keptblocks::Give(block);
  }
}

void appendNode(sbrload_info* load, recnode_info* node) {
  reclist_info* list = load->list;
  if (!list->head) {
    node->sequence = 1;
    list->head = node;
  } else {
    node->sequence = list->tail->sequence + 1;
    list->tail->next = node;
    node->prev = list->tail;
  }
  list->tail = node;
  load->tail = node;
}

// How many bytes from at are host characters of their own (0x20 and up),
// looking at one block at most; 0 when no block can be read there.
inline uint32_t plainRun(const char* text, uint32_t bytes, uint32_t at) {
  const uint32_t left = bytes - at;
#if defined(__SSE2__)
  // The block from at, or the text's last 16 bytes with those before at
  // shifted out: the record's 8-byte header makes up a text of 8 to 15.
  if (left < 16 && bytes < 8) return 0;
  const uint32_t take = left < 16 ? left : 16;
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(left < 16 ? text + bytes - 16 : text + at));
  unsigned low = ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(v, _mm_set1_epi8(0x20)), v))) &
                 0xFFFFu;
  if (take < 16) low >>= 16 - take;
  return low ? static_cast<uint32_t>(__builtin_ctz(low)) : take;
#else
  if (left < 8) return 0;
  uint64_t x;
  std::memcpy(&x, text + at, 8);
  constexpr uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
  return ((x - kOnes * 0x20) & ~x & kHigh) == 0 ? 8 : 0;  // 8 when no byte is below 0x20
#endif
}

// The length of the text record's translated text; no longer than the text
// when it has no multi-byte character (and needs no translation).
uint32_t translatedLength(const uint8_t* record, uint32_t length) {
  const char* text = reinterpret_cast<const char*>(record) + 8;
  uint32_t bytes = length - 8;
  uint32_t counted = 0;
  for (uint32_t at = 0; at < bytes;) {
    // A byte from 0x20 up is a host character of its own: only the group
    // lead bytes below it need the count.
    const uint32_t run = plainRun(text, bytes, at);
    counted += run;
    at += run;
    if (at >= bytes) break;
    if (static_cast<uint8_t>(text[at]) >= 0x20) {
      ++counted;
      ++at;
      continue;
    }
    uint32_t n = HostTextByteCount(nullptr, text + at, static_cast<uint16_t>(bytes - at > 0xFFFE ? 0xFFFE : bytes - at), 1);
    if (n == 0 || n > bytes - at) n = bytes - at;  // a character cut at the record's end
    counted += n == 1 ? 1 : 9;
    at += n;
  }
  return counted;
}

// Text with multi-byte characters gets a copy in which each of them reads
// as a decimal character reference. The node has a side-data slot; counted
// is its translatedLength.
STATUS translateText(sbrload_info* load, recnode_info* node, uint32_t counted) {
  const char* text = reinterpret_cast<const char*>(node->data) + 8;
  uint32_t bytes = node->length - 8;
  // The copy and its side data lie in the list's arena, as the node does.
  char* out = static_cast<char*>(arenaAlloc(load->list, counted + 1));
  textaux_info* aux = out ? arenaAux(load->list, node, textaux_info{}) : nullptr;
  if (!aux) {
    logOutOfMemory("Out of memory at CDR4270");
    return STS_OUT_OF_MEMORY;
  }
  // Without the translator a character would read as another: the load fails.
  HostCharset* unicode = nullptr;
  if (const STATUS s = HostCharsetLoad(160, &unicode)) return s;
  uint32_t used = 0;
  char* slot = load->session->ValueSlot2;
  for (uint32_t at = 0; at < bytes;) {
    if (static_cast<uint8_t>(text[at]) >= 0x20) {  // a character of its own, as in translatedLength
      out[used++] = text[at++];
      continue;
    }
    uint32_t n = HostTextByteCount(nullptr, text + at, static_cast<uint16_t>(bytes - at > 0xFFFE ? 0xFFFE : bytes - at), 1);
    if (n == 0 || n > bytes - at) n = bytes - at;
    if (n == 1) {
      out[used++] = text[at];
    } else {
      uint16_t got = unicode ? HostCharsetTranslate(0x90, unicode, text + at, static_cast<uint16_t>(n), slot,
                                                    static_cast<uint16_t>(kValueSlotSize))
                             : 0;
      if (got == 2) {
        unsigned code = static_cast<uint8_t>(slot[0]) | (static_cast<unsigned>(static_cast<uint8_t>(slot[1])) << 8);
        // "&#code;" (at most 8 bytes against the 9 counted per character)
        char ref[16] = {'&', '#'};
        char* end = std::to_chars(ref + 2, ref + sizeof ref, code).ptr;
        *end++ = ';';
        const auto length = static_cast<uint32_t>(end - ref);
        std::memcpy(out + used, ref, std::min(length, counted - used));
        used += length;
      } else {
        std::memcpy(out + used, text + at, n);
        used += n;
      }
    }
    at += n;
  }
  out[used] = '\0';
  if (unicode) HostCharsetFree(unicode);
  aux->text = out;
  aux->length = used;
  return NOERROR;
}

bool isTableBegin(uint16_t s) { return s == recsig::TABLEBEGIN || s == recsig::NESTEDTABLEBEGIN; }
bool isTableCell(uint16_t s) { return s == recsig::TABLECELL || s == recsig::NESTEDTABLECELL; }
bool isTableEnd(uint16_t s) { return s == recsig::TABLEEND || s == recsig::NESTEDTABLEEND; }
}  // namespace

namespace {
// Whether the record has side data or moves the table state: all others
// need no more than their node.
inline bool hasSideWork(uint16_t signature, int translate) {
  switch (signature) {
    case recsig::TEXT:
      return translate != 0;
    case recsig::GRAPHIC:
    case recsig::BITMAPHEADER:
    case recsig::PRETABLEBEGIN:
    case recsig::TABLEBEGIN:
    case recsig::NESTEDTABLEBEGIN:
    case recsig::TABLECELL:
    case recsig::NESTEDTABLECELL:
    case recsig::TABLEEND:
    case recsig::NESTEDTABLEEND:
      return true;
    default:
      return false;
  }
}

// Whether the record at the read position and its padding lie inside the piece.
inline bool withinPiece(const recbuf_info* piece, const uint8_t* record, uint32_t length) {
  return piece && piece->data && record >= piece->data &&
         uint64_t(record - piece->data) + roundEven(length) <= piece->length;
}

// One record of the load: its node, appended, and its side data; the read
// position (the list's, or the read loop's own) moves past it. own: the
// record lies at the read position in the piece, the list's own copy;
// inPiece: its padding too. Inlined into the read loop, which knows both
// without asking.
[[gnu::always_inline]] inline STATUS loadRecord(const uint8_t* record, uint16_t signature, uint32_t length,
                                                sbrload_info* load, bool own, bool inPiece, uint8_t*& position) {
  reclist_info* list = load->list;
  ++load->counter;
  recbuf_info* piece = list->currentPiece;
  if (piece) {
    if (piece->firstRecord == 0) piece->firstRecord = load->counter;
    piece->lastRecord = load->counter;
  }
  if (!hasSideWork(signature, load->translate)) {
    if (!arenaNode(list, inPiece, const_cast<uint8_t*>(record), signature, length, false)) {
      logOutOfMemory(list->head ? "Out of memory at CDR4164" : "Out of memory at CDR4150");
      return STS_OUT_OF_MEMORY;
    }
    load->tail = list->tail;
    position += roundEven(length);
    return NOERROR;
  }
  // Only records with side data get a node with room for it.
  const uint32_t translated =
      signature == recsig::TEXT && load->translate && length > 8 ? translatedLength(record, length) : 0;
  const bool translate = translated > 0 && translated > length - 8;
  const bool auxSlot = translate || signature == recsig::GRAPHIC ||
                       signature == recsig::BITMAPHEADER || isTableBegin(signature) ||
                       (isTableCell(signature) && load->openTables > 0);
  recnode_info* node = arenaNode(list, inPiece, const_cast<uint8_t*>(record), signature, length, auxSlot);
  if (!node) {
    logOutOfMemory(list->head ? "Out of memory at CDR4164" : "Out of memory at CDR4150");
    return STS_OUT_OF_MEMORY;
  }
  load->tail = node;

  STATUS st = NOERROR;
  if (signature == recsig::TEXT) {
    if (translate) st = translateText(load, node, translated);
  } else if (signature == recsig::GRAPHIC || signature == recsig::BITMAPHEADER) {
    auto* aux = arenaAux(list, node, pictureaux_info{});
    if (!aux) {
      logOutOfMemory(signature == recsig::GRAPHIC ? "Out of memory at CDR4342" : "Out of memory at CDR4380");
      return STS_OUT_OF_MEMORY;
    }
    uint32_t pieceNumber = piece ? piece->piece : 0;
    const uint8_t* pieceStart = piece ? piece->data : nullptr;
    if (signature == recsig::GRAPHIC) {
      bool endsPiece = piece && (record + roundEven(length)) >= (pieceStart + piece->length);
      if (endsPiece) {
        // The picture data continues in the next piece, after its type word.
        uint32_t native = load->item ? load->item->NonCanonicalLength(signature, length) : length;
        aux->offset = roundEven(2 + native);
        aux->piece = static_cast<uint16_t>(pieceNumber + 1);
      } else {
        // The piece's records lie one after the other from its type word, so
        // the data after this one starts where it ends.
        aux->offset =
            own && piece
                ? std::min<uint32_t>(static_cast<uint32_t>(record + roundEven(length) - pieceStart), 0xFFFF)
                : MeasureRecordRange(load->item, piece, node);
        aux->piece = static_cast<uint16_t>(pieceNumber);
      }
    } else {
      aux->offset = pieceStart ? static_cast<uint32_t>(record - pieceStart) : 0;
      aux->piece = static_cast<uint16_t>(pieceNumber);
    }
  } else if (signature == recsig::PRETABLEBEGIN) {
    load->pendingPreTable = node;
  } else if (isTableBegin(signature)) {
    if (!arenaAux(list, node, tableaux_info{})) {
      HostLogText("Out of memory at %d in %s", STS_OUT_OF_MEMORY, __LINE__, __FILE_NAME__);
      return STS_OUT_OF_MEMORY;
    }
    int at = load->openTables < kMaxOpenTables ? load->openTables++ : kMaxOpenTables - 1;
    load->tables[at] = OpenTable{node, load->pendingPreTable};
    load->pendingPreTable = nullptr;
  } else if (isTableCell(signature)) {
    if (load->openTables > 0) {
      OpenTable& top = load->tables[load->openTables - 1];
      if (!arenaAux(list, node, cellaux_info{top.preTable, top.table})) {
        HostLogText("Out of memory at %d in %s", STS_OUT_OF_MEMORY, __LINE__, __FILE_NAME__);
        return STS_OUT_OF_MEMORY;
      }
      if (length >= 4) {
        auto* t = static_cast<tableaux_info*>(RecordAux(top.table));
        uint16_t row = static_cast<uint16_t>(record[2] + 1);
        uint16_t column = static_cast<uint16_t>(record[3] + 1);
        if (column > t->columns) t->columns = column;
        t->rows = row;
      }
    } else {
      node->signature = recsig::TABLECELL;
    }
  } else if (isTableEnd(signature)) {
    if (load->openTables > 0) {
      --load->openTables;
      load->pendingPreTable = nullptr;
    }
  }
  position += roundEven(length);
  return st;
}
}  // namespace

STATUS SBR_1(const uint8_t* record, uint16_t signature, uint32_t length, sbrload_info* load) {
  reclist_info* list = load->list;
  const bool own = record == list->readPosition;
  const recbuf_info* piece = list->currentPiece;
  const bool padded = !piece || !piece->inPlace || !(length & 1u) || record[length] == 0;
  return loadRecord(record, signature, length, load, own, own && withinPiece(piece, record, length) && padded,
                    list->readPosition);
}

STATUS SBR(QuelmRTItem* item, int translate, reclist_info* list, bool inPlace) {
  if (!item || !list) return STS_BAD_ARGUMENT;
  LSXLsiSession* session = item->session;
  uint16_t nameLength = static_cast<uint16_t>(std::strlen(list->itemName));
  BLOCKID itemBlock{}, valueBlock{};
  uint16_t dataType = 0;
  uint32_t valueLength = 0;
  if (NSFItemInfo(list->note, list->itemName, nameLength, &itemBlock, &dataType, &valueBlock, &valueLength) != NOERROR)
    return NOERROR;  // no such item: an empty list
  list->itemBlock = {itemBlock.handle, itemBlock.offset};
  list->valueBlock = {valueBlock.handle, valueBlock.offset};
  list->dataType = dataType;
  list->valueLength = valueLength;
  if (EngineDebugLevel > 2) HostLogText("SBR - Step 2: Remaining length=%ld", 0, static_cast<long>(valueLength));

  sbrload_info load{};
  load.session = session;
  load.item = item;
  load.translate = translate;
  load.list = list;

  if (dataType != TYPE_COMPOSITE) {
    uint16_t textLength = HostItemConvertToText(list->note, list->itemName, session->TextBuffer,
                                                static_cast<uint16_t>(kTextBufferSize), ';');
    uint32_t recordLength = static_cast<uint32_t>(textLength) + 8;
    // Cleared here, not by the pool: a reused block is cleared whole.
    auto* piece = static_cast<recbuf_info*>(TRACKED_ALLOC(session, sizeof(recbuf_info), 0));
    if (piece) std::memset(static_cast<void*>(piece), 0, sizeof *piece);
    auto* node = newNode();
    uint8_t* copy = node ? static_cast<uint8_t*>(std::malloc(roundEven(recordLength))) : nullptr;
    if (!piece || !node || !copy) {
      std::free(copy);
      delete node;
      if (piece) TrackedFree(session, piece);
      HostLogText("Out of memory at %d in %s", STS_OUT_OF_MEMORY, __LINE__, __FILE_NAME__);
      return STS_OUT_OF_MEMORY;
    }
    piece->piece = 0;
    piece->firstRecord = 1;
    piece->lastRecord = 1;
    piece->length = recordLength;
    list->pieces = list->currentPiece = piece;
    std::memcpy(copy, item->state->defaultTextHeader, 8);
    copy[2] = static_cast<uint8_t>(recordLength & 0xFF);
    copy[3] = static_cast<uint8_t>(recordLength >> 8);
    std::memcpy(copy + 8, session->TextBuffer, textLength);
    if (recordLength & 1u) copy[recordLength] = 0;
    node->signature = recsig::TEXT;
    node->length = recordLength;
    node->flags = RECNODE_OWNS_COPY;
    node->data = copy;
    appendNode(&load, node);
    return NOERROR;
  }

  STATUS st = NOERROR;
  uint16_t pieceNumber = 0;
  for (bool first = true;; first = false) {
    // Copy the stored value once into a tracked block, its piece header
    // behind it in the same block: the pool's block list, searched from its
    // head on every tracked allocation and release, holds one block per
    // piece, not two.
    // Read in place, only the piece header is the list's: the value stays
    // where the note holds it.
    const uint64_t copyRoom = inPlace ? 0 : (uint64_t{valueLength ? valueLength : 2u} + 7u) & ~uint64_t{7};
    const uint64_t blockSize = copyRoom + sizeof(recbuf_info);
    auto* source = static_cast<uint8_t*>(HostMemLock(valueBlock.handle));
    auto* copy = blockSize <= kLargestBlock
                     ? static_cast<uint8_t*>(TRACKED_ALLOC(session, static_cast<uint32_t>(blockSize), 0))
                     : nullptr;
    if (!source || !copy) {
      if (source) HostMemUnlock(valueBlock.handle);
      TrackedFree(session, copy);
      HostLogText("Out of memory at %d in %s", STS_OUT_OF_MEMORY, __LINE__, __FILE_NAME__);
      return STS_OUT_OF_MEMORY;
    }
    // Cleared here, not by the pool: a reused block is cleared whole.
    auto* piece = new (copy + copyRoom) recbuf_info{};
    piece->inBuffer = inPlace ? 0 : 1;  // read in place, the block is the header alone
    if (inPlace) {
      piece->inPlace = 1;
      piece->data = source + valueBlock.offset;
      copy = piece->data;
    } else {
      std::memcpy(copy, source + valueBlock.offset, valueLength);
      piece->buffer = piece->data = copy;
    }
    HostMemUnlock(valueBlock.handle);

    piece->length = valueLength;
    piece->piece = pieceNumber;
    piece->firstRecord = first ? 1 : 0;
    if (list->currentPiece)
      list->currentPiece->next = piece;
    else
      list->pieces = piece;
    list->currentPiece = piece;
    list->valueBuffer = piece->buffer;
    // The loop keeps its place in locals and leaves the list's fields as a
    // record at a time would.
    uint8_t* position = copy + 2;  // past the data-type word
    uint32_t remaining = valueLength >= 2 ? valueLength - 2 : 0;
    uint32_t recordLength = list->recordLength;
    uint16_t recordType = list->recordType;
    st = NOERROR;
    while (remaining >= 2) {
      uint32_t length = 0;
      uint16_t signature = 0;
      list->pieceLeft = remaining;
      st = readHeader(position, remaining, &length, &signature);
      if (st != NOERROR) break;
      recordLength = length;
      recordType = signature;
      // remaining counts the piece's bytes from the read position on. A
      // record read in place whose padding byte is not zero gets a copy:
      // the note's value is never written.
      const bool inPiece =
          roundEven(length) <= remaining && (!inPlace || !(length & 1u) || position[length] == 0);
      st = loadRecord(position, signature, length, &load, true, inPiece, position);
      if (st != NOERROR) break;
      uint32_t step = roundEven(length);
      remaining = step >= remaining ? 0 : remaining - step;
    }
    list->remaining = remaining;
    list->pieceLeft = 0;
    list->loadedBefore += valueLength;
    list->recordLength = recordLength;
    list->recordType = recordType;
    list->readPosition = copy;
    if (EngineDebugLevel > 2)
      HostLogText("SBR - Step 35 (Oot): Remaining length=%ld record_length=%ld record_type=%ld data_=%ld", 0,
                  static_cast<long>(list->remaining), static_cast<long>(list->recordLength),
                  static_cast<long>(list->recordType), static_cast<long>(list->dataType));
    // A zero header with bytes still to read ends the load in any piece:
    // the records behind it were never read, so the list is not the whole
    // item and must not be taken (or written back) as if it were.
    if (st != NOERROR) return st;

    list->previousItemBlock = list->itemBlock;
    BLOCKID next{};
    STATUS nx = NSFItemInfoNext(list->note, itemBlock, list->itemName, nameLength, &next, &dataType, &valueBlock,
                                &valueLength);
    if (nx == ERR_ITEM_NOT_FOUND) return NOERROR;
    if (nx != NOERROR) return nx;
    itemBlock = next;
    list->itemBlock = {itemBlock.handle, itemBlock.offset};
    list->valueBlock = {valueBlock.handle, valueBlock.offset};
    list->valueLength = valueLength;
    ++pieceNumber;
  }
}

STATUS OwnRecordListValues(LSXLsiSession* session, reclist_info* list) {
  if (!list) return NOERROR;
  // Where each piece read in place lay and where its copy lies, by address:
  // a node finds its piece in a few steps, whatever the count of pieces.
  struct Moved {
    uintptr_t from;
    uint32_t length;
    uint8_t* to;
  };
  std::vector<Moved> moved;
  for (recbuf_info* piece = list->pieces; piece; piece = piece->next) {
    if (!piece->inPlace) continue;
    auto* copy = static_cast<uint8_t*>(TRACKED_ALLOC(session, piece->length ? piece->length : 1u, 0));
    if (!copy) {
      HostLogText("Out of memory at %d in %s", STS_OUT_OF_MEMORY, __LINE__, __FILE_NAME__);
      return STS_OUT_OF_MEMORY;
    }
    std::memcpy(copy, piece->data, piece->length);
    moved.push_back({reinterpret_cast<uintptr_t>(piece->data), piece->length, copy});
    piece->buffer = piece->data = copy;
    piece->inPlace = 0;
  }
  if (moved.empty()) return NOERROR;
  std::sort(moved.begin(), moved.end(), [](const Moved& a, const Moved& b) { return a.from < b.from; });
  auto rebase = [&](uint8_t*& at) {
    const auto p = reinterpret_cast<uintptr_t>(at);
    auto after = std::upper_bound(moved.begin(), moved.end(), p, [](uintptr_t q, const Moved& m) { return q < m.from; });
    if (after == moved.begin()) return;
    const Moved& m = *(after - 1);
    if (p < m.from + m.length) at = m.to + (p - m.from);
  };
  for (recnode_info* node = list->head; node; node = node->next) rebase(node->data);
  if (list->readPosition) rebase(list->readPosition);
  return NOERROR;
}

reclist_info* SIAR(QuelmRTItem* item, int translate, DHANDLE note, const char* name, STATUS* loadStatus,
                   bool inPlace) {
  if (loadStatus) *loadStatus = NOERROR;
  trace("SIAR - IN");
  if (!item) return nullptr;
  DHANDLE useNote = note ? note : item->Handle;
  const char* useName = note ? name : item->itemName;
  trace("SIAR - Step 1");
  if (!useNote || !useName || !*useName) {
    if (loadStatus) *loadStatus = STS_BAD_ARGUMENT;
    return nullptr;
  }
  auto* list = new (std::nothrow) reclist_info{};
  if (!list) {
    if (loadStatus) *loadStatus = STS_OUT_OF_MEMORY;
    return nullptr;
  }
  list->note = useNote;
  list->itemName = useName;
  trace("SIAR - Step 2");
  STATUS st = SBR(item, translate, list, inPlace);
  trace("SIAR - Step 3");
  if (loadStatus) *loadStatus = st;
  trace("SIAR - Step 4");
  trace("SIAR - OUT");
  return list;
}

void FreeRecordNodeAux(recnode_info* node) {
  void* side = RecordAux(node);
  if (!side) return;
  if (node->flags & RECNODE_AUX_IN_ARENA) {  // goes with the arena
    node->flags = static_cast<uint16_t>(node->flags & ~RECNODE_AUX_IN_ARENA);
    SetRecordAux(node, nullptr);
    return;
  }
  switch (node->signature) {
    case recsig::TEXT: {
      auto* aux = static_cast<textaux_info*>(side);
      if (node->flags & RECNODE_OWNS_TRANSLATION) std::free(aux->text);
      delete aux;
      break;
    }
    case recsig::TABLEBEGIN:
    case recsig::NESTEDTABLEBEGIN:
      delete static_cast<tableaux_info*>(side);
      break;
    case recsig::TABLECELL:
    case recsig::NESTEDTABLECELL:
      delete static_cast<cellaux_info*>(side);
      break;
    case recsig::GRAPHIC:
    case recsig::BITMAPHEADER:
      delete static_cast<pictureaux_info*>(side);
      break;
    default:
      break;  // other records never carry side data
  }
  SetRecordAux(node, nullptr);
}

void FreeRecordListContents(LSXLsiSession* session, reclist_info* list) {
  if (!list) return;
  while (recnode_info* node = list->head) {
    list->head = node->next;
    ReleaseRecordNode(node);
  }
  list->tail = nullptr;
  freeArena(list);
  while (recbuf_info* piece = list->pieces) {
    list->pieces = piece->next;
    if (piece->buffer && piece->buffer == list->valueBuffer) {
      list->valueBuffer = nullptr;
      list->readPosition = nullptr;
    }
    // A loaded piece's header lies in its buffer and goes with it.
    uint8_t* buffer = piece->buffer;
    if (!piece->inBuffer) TrackedFree(session, piece);
    TrackedFree(session, buffer);
  }
  list->currentPiece = nullptr;
}

void FreeRecordList(LSXLsiSession* session, reclist_info* list) {
  if (!list) return;
  FreeRecordListContents(session, list);
  if (list->valueBuffer) {
    TrackedFree(session, list->valueBuffer);
    list->valueBuffer = nullptr;
    list->readPosition = nullptr;
  }
}

void DeleteRecordList(LSXLsiSession* session, reclist_info* list) {
  if (list) {
    // Most nodes of a written list lie in its arena and own nothing: they go
    // with the arena, and only the others are released one by one.
    for (recnode_info* node = list->head; node;) {
      recnode_info* next = node->next;
      // One test for the usual arena node, with or without an empty slot or
      // side data in the arena.
      const uint16_t kind =
          node->flags & (RECNODE_IN_ARENA | RECNODE_OWNS_COPY | RECNODE_AUX_SLOT | RECNODE_AUX_IN_ARENA);
      if (kind != RECNODE_IN_ARENA && kind != (RECNODE_IN_ARENA | RECNODE_AUX_SLOT | RECNODE_AUX_IN_ARENA) &&
          (kind != (RECNODE_IN_ARENA | RECNODE_AUX_SLOT) || RecordAux(node)))
        ReleaseRecordNode(node);
      node = next;
    }
    list->head = list->tail = nullptr;
  }
  FreeRecordList(session, list);
  delete list;
}

recnode_info* FirstOrNextRecord(reclist_info* list, recnode_info* node) {
  if (!list) return nullptr;
  return node ? node->next : list->head;
}

recnode_info* PreviousRecord(reclist_info* list, recnode_info* node) {
  if (!list || !node) return nullptr;
  return node->prev;
}

void ConstructRecordNode(recnode_info* node) {
  uint16_t flags = node->flags;
  *node = recnode_info{};
  node->flags = flags;
  SetRecordAux(node, nullptr);
}

void InsertRecordNodeAfter(recnode_info* node, recnode_info* newNode) {
  newNode->prev = node;
  newNode->next = node->next;
  if (node->next) node->next->prev = newNode;
  node->next = newNode;
}

void InitInlineRecordNode(recnode_info* node, uint16_t signature, uint32_t length, uint16_t clearBytes) {
  ++node->sequence;
  node->signature = signature;
  node->length = length;
  node->flags = RECNODE_OWNS_COPY;
  node->data = reinterpret_cast<uint8_t*>(node + 1);
  std::memset(node->data, 0, clearBytes);
}

namespace {
// Deletes a heap node as the object it was made as.
void deleteHeapNode(recnode_info* node) {
  if (node->flags & RECNODE_AUX_SLOT)
    delete reinterpret_cast<recnode_aux_info*>(node);
  else
    delete node;
}
}  // namespace

recnode_info* NewRecordNodeWithAux() {
  auto* whole = new (std::nothrow) recnode_aux_info{};
  if (!whole) return nullptr;
  whole->node.flags = RECNODE_AUX_SLOT;
  return &whole->node;
}

void DeleteRecordNode(recnode_info* node, uint32_t flags) {
  if (node && (flags & 1u) && !(node->flags & RECNODE_IN_ARENA)) deleteHeapNode(node);
}

void ReleaseRecordNode(recnode_info* node) {
  if (!node) return;
  FreeRecordNodeAux(node);
  if (node->flags & RECNODE_OWNS_COPY) std::free(node->data);
  if (!(node->flags & RECNODE_IN_ARENA)) deleteHeapNode(node);
}
