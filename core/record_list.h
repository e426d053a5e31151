// In-memory record lists: the records of a rich text item as stored, one
// node per record, with side data for the walkers; and the loader that
// fills them from the note.
#pragma once
#include <atomic>
#include <cstdint>
#include <type_traits>

#include "host/host_types.h"

class LSXLsiSession;
class QuelmRTItem;

// Node flags.
constexpr uint16_t RECNODE_OWNS_COPY = 2;        // the record copy is freed with the node
constexpr uint16_t RECNODE_OWNS_TRANSLATION = 8; // the text side data owns a translated text
constexpr uint16_t RECNODE_KEEP = 1;             // set by the editing engine on output nodes
constexpr uint16_t RECNODE_WRITTEN = 4;          // appended while MarkWrittenRecords was on
constexpr uint16_t RECNODE_IN_ARENA = 0x10;      // the node lies in its list's arena: never deleted alone
// A node ahead of the walk that a removal has claimed: the walk drops it when
// it gets there. In memory only; a bit of its own so that no other user of
// the node flags can make the walk drop a record.
constexpr uint16_t RECNODE_REMOVAL_MARK = 0x20;
// The node lies inside a recnode_aux_info, whose slot holds the record's side
// data (RecordAux). Only such nodes carry side data.
constexpr uint16_t RECNODE_AUX_SLOT = 0x40;
// The side data (and a translated text) lie in the list's arena beside the
// node: they go with the arena, never alone.
constexpr uint16_t RECNODE_AUX_IN_ARENA = 0x80;

// One per record of a loaded list: a loaded item has as many nodes as
// records, so the members stand without padding (40 bytes).
struct recnode_info {
  uint16_t signature = 0;  // 0xFFnn, or 0x00nn for byte and 32-bit length records
  uint16_t flags = 0;
  uint32_t length = 0;     // whole record, header included
  uint32_t sequence = 0;   // from 1, across all pieces; items may hold more than 65,535 records
  uint8_t* data = nullptr;  // the record as stored, zero padded to even length
  recnode_info* next = nullptr;
  recnode_info* prev = nullptr;
};
static_assert(sizeof(void*) != 8 || sizeof(recnode_info) == 40, "a node stands without padding");

// A node with room for side data: few record types have any (translated
// text, pictures, tables), so only their nodes pay for the slot.
struct recnode_aux_info {
  recnode_info node;  // first: a pointer to it is a pointer to the whole
  void* aux = nullptr;
};
static_assert(std::is_standard_layout_v<recnode_aux_info>);

// The side data of the record, or null (always null for a node without slot).
inline void* RecordAux(const recnode_info* node) {
  return node && (node->flags & RECNODE_AUX_SLOT) ? reinterpret_cast<const recnode_aux_info*>(node)->aux : nullptr;
}
// Sets the side data of a node with a slot; false (nothing set) for a node
// without one.
inline bool SetRecordAux(recnode_info* node, void* aux) {
  if (!node || !(node->flags & RECNODE_AUX_SLOT)) return false;
  reinterpret_cast<recnode_aux_info*>(node)->aux = aux;
  return true;
}
// A heap node with a side-data slot (null when out of memory); freed by
// ReleaseRecordNode or DeleteRecordNode like any other node.
recnode_info* NewRecordNodeWithAux();

// Side data.
struct textaux_info {
  char* text;  // translated text, NUL-terminated
  uint32_t length;
  uint32_t zero;
};
struct tableaux_info {
  uint16_t rows;     // row number + 1 of the last cell seen
  uint16_t columns;  // largest column number + 1
};
struct cellaux_info {
  recnode_info* preTable;  // PRETABLEBEGIN node of the table, or null
  recnode_info* table;     // TABLEBEGIN node
};
struct pictureaux_info {
  uint32_t offset;  // offset within the piece's value, type word included
  uint16_t piece;
};

// A host location: a memory handle and an offset.
struct blockid_info {
  DHANDLE pool = 0;
  uint16_t block = 0;
};

struct recbuf_info {
  uint8_t* buffer = nullptr;  // tracked copy of the stored value
  uint8_t* data = nullptr;
  uint32_t length = 0;        // length, or bytes used
  uint16_t piece = 0;         // 0 for the first piece
  uint32_t firstRecord = 0;   // sequence of the piece's first record
  uint32_t lastRecord = 0;
  recbuf_info* next = nullptr;
  uint8_t inBuffer = 0;       // the header lies in buffer, behind the copy, and is freed with it
  // data reads the note's stored value where it lies (buffer is null): valid
  // only while the note's item stays as it was, and never written.
  uint8_t inPlace = 0;
};

// A block of a loaded list's arena: the nodes and record copies of the
// load, freed with the list.
struct recarena_info {
  recarena_info* next = nullptr;  // the block filled before this one
  uint32_t size = 0;              // usable bytes after the header
  uint32_t used = 0;
};

struct reclist_info {
  DHANDLE note = 0;
  const char* itemName = nullptr;  // not owned
  blockid_info valueBlock;
  blockid_info itemBlock;
  blockid_info previousItemBlock;
  uint32_t valueLength = 0;  // an output list: the piece size
  uint16_t dataType = 0;
  uint8_t* readPosition = nullptr;
  uint8_t* valueBuffer = nullptr;
  uint32_t recordLength = 0;
  uint16_t recordType = 0;
  uint32_t remaining = 0;
  int32_t output = 0;  // 1 for a list made by the record writer
  recbuf_info* pieces = nullptr;
  recbuf_info* currentPiece = nullptr;
  recnode_info* head = nullptr;
  recnode_info* tail = nullptr;
  recarena_info* arena = nullptr;  // the block being filled; null for lists not loaded
  // A load's progress, by which it sizes its arena blocks: value bytes of
  // the pieces read before the current one, bytes of the current one still
  // to read (0 when not known) and arena bytes of the blocks before the
  // one being filled.
  uint64_t loadedBefore = 0;
  uint32_t pieceLeft = 0;
  uint64_t arenaFilled = 0;
};

// Record signatures the list itself looks at.
namespace recsig {
constexpr uint16_t TEXT = 0xFF85;
constexpr uint16_t GRAPHIC = 0x0099;
constexpr uint16_t BITMAPHEADER = 0x0095;
constexpr uint16_t PRETABLEBEGIN = 0xFFFB;
constexpr uint16_t TABLEBEGIN = 0x00A3;
constexpr uint16_t TABLECELL = 0x00A4;
constexpr uint16_t TABLEEND = 0x00A5;
constexpr uint16_t NESTEDTABLEBEGIN = 0x00CF;
constexpr uint16_t NESTEDTABLECELL = 0x00D0;
constexpr uint16_t NESTEDTABLEEND = 0x00D1;
}  // namespace recsig

// Size of a record header by the high byte of its first word.
uint32_t RecordHeaderSize(uint16_t firstWord);

// Loads every item of the name (the item's own note and name when none is
// given). Null for a null item or a missing note or name. The load status
// is returned through loadStatus: a list that failed part way holds the
// records read so far and must not be written back.
// inPlace: the records are read where the note holds them, without a copy
// of the stored value, for a caller that only reads the list and makes it
// own its values (OwnRecordListValues) before the note's items change or the
// list outlives its call.
reclist_info* SIAR(QuelmRTItem* item, int translate, DHANDLE note, const char* name, STATUS* loadStatus = nullptr,
                   bool inPlace = false);
STATUS SBR(QuelmRTItem* item, int translate, reclist_info* list, bool inPlace = false);
// Gives every piece of the list that reads the note's value in place a copy
// of its own and moves the nodes that read it there onto the copy. On
// failure (out of memory) the pieces not yet copied stay as they were.
STATUS OwnRecordListValues(LSXLsiSession* session, reclist_info* list);
// Reads a record header from at most `available` bytes. 546 for a zero
// signature or length; a header that does not fit or a length that is below
// the header size or beyond what is available is a damaged record.
STATUS GSBR(const uint8_t* record, uint32_t available, uint32_t* length, uint16_t* signature);

struct sbrload_info;
STATUS SBR_1(const uint8_t* record, uint16_t signature, uint32_t length, sbrload_info* load);

void FreeRecordListContents(LSXLsiSession* session, reclist_info* list);
void FreeRecordList(LSXLsiSession* session, reclist_info* list);
// Frees the contents and deletes the list object.
void DeleteRecordList(LSXLsiSession* session, reclist_info* list);

recnode_info* FirstOrNextRecord(reclist_info* list, recnode_info* node);
recnode_info* PreviousRecord(reclist_info* list, recnode_info* node);
void ConstructRecordNode(recnode_info* node);
void InsertRecordNodeAfter(recnode_info* node, recnode_info* newNode);
void InitInlineRecordNode(recnode_info* node, uint16_t signature, uint32_t length, uint16_t clearBytes);
void DeleteRecordNode(recnode_info* node, uint32_t flags);
// Frees a node taken out of its list: its side data, its own record copy and,
// unless its list's arena holds it, the node.
void ReleaseRecordNode(recnode_info* node);
// Frees a node's side data (and its translated text when it owns one).
void FreeRecordNodeAux(recnode_info* node);
// RecordListArenaAlloc when the block being filled has no room for bytes
// (already aligned): a new block.
[[gnu::noinline]] void* RecordListArenaAllocInNewBlock(reclist_info* list, uint32_t bytes);
constexpr uint32_t kRecordArenaAlignment = 8;
// Room in the list's arena (8-byte aligned), freed with the list: for a node
// marked RECNODE_IN_ARENA and its record. Null when memory runs out. Called
// once per record of every list made: the usual case, room in the current
// block, stays a few instructions inline.
inline void* RecordListArenaAlloc(reclist_info* list, uint32_t bytes) {
  if (!list) return nullptr;
  bytes = (bytes + kRecordArenaAlignment - 1) & ~(kRecordArenaAlignment - 1);
  recarena_info* block = list->arena;
  if (!block || block->size - block->used < bytes) return RecordListArenaAllocInNewBlock(list, bytes);
  uint8_t* at = reinterpret_cast<uint8_t*>(block + 1) + block->used;
  block->used += bytes;
  return at;
}

// The engine debug level of the call running on this thread; step traces
// are logged above 2. A generation or edit reads it afresh when it starts,
// so a call on another thread never runs by this one's level.
extern thread_local uint16_t EngineDebugLevel;
