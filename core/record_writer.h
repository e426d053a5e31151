// The record writer: the one function through which every record the
// engine produces reaches an output record list, enforcing the structural
// rules of composite data on the way; and the store-back of a list.
#pragma once
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "core/item_replace.h"
#include "core/kept_blocks.h"
#include "core/paragraphs.h"
#include "core/record_list.h"
#include "core/signatures.h"
#include "core/status.h"
#include "host/host_types.h"

class LSXLsiSession;
class QuelmRTItem;
struct itemstate_info;

constexpr int kMaxTableLevel = 9;      // tables nest at most this deep
constexpr int kLevelSlots = kMaxTableLevel + 1;
constexpr int kColumnSlots = 64;
constexpr uint32_t kPieceSize = 64382;
constexpr uint32_t kStoreBlockSize = 65406;
constexpr uint32_t kStorePieceLimit = kStoreBlockSize - 16384;  // 49,022
constexpr uint32_t kPabSlotSize = 90;
constexpr uint32_t kCurrentPabSize = 114;

// Hands a record to the HTML import's pending list instead of the output.
using CaptureRecordFn = STATUS (*)(const uint8_t* record, uint16_t signature, uint32_t length, void* target);

// The writer's column slots: made at their first use; a copy of a writer
// copies them. Every message with a table makes a writer, so the block comes
// from and goes back to the thread's kept blocks (its contents undefined).
class ColumnPabBlock {
 public:
  static constexpr size_t kBytes = size_t{kLevelSlots} * kColumnSlots * kPabSlotSize;
  ColumnPabBlock() = default;
  ColumnPabBlock(ColumnPabBlock&&) = default;
  ColumnPabBlock& operator=(ColumnPabBlock&&) = default;
  ColumnPabBlock(const ColumnPabBlock& other) { *this = other; }
  ColumnPabBlock& operator=(const ColumnPabBlock& other) {
    if (this != &other) {
      slots_.reset(other.slots_ ? take() : nullptr);
      if (slots_) std::memcpy(slots_.get(), other.slots_.get(), kBytes);
      // Slots the copy could not take are lost: its writer must fail, not
      // go on with blank ones.
      lost_ = other.lost_ || (other.slots_ && !slots_);
    }
    return *this;
  }
  uint8_t* get() const { return slots_.get(); }
  // False when no block can be had (or a copy lost the slots it had).
  bool make() {
    if (lost_) return false;
    if (!slots_) slots_.reset(take());
    return slots_ != nullptr;
  }

 private:
  static uint8_t* take() { return static_cast<uint8_t*>(keptblocks::Take(kBytes)); }
  struct GiveBack {
    void operator()(uint8_t* slots) const { keptblocks::Give(slots); }
  };
  std::unique_ptr<uint8_t[], GiveBack> slots_;
  bool lost_ = false;
};

struct cdwriter_info {
  LSXLsiSession* session{};
  uint32_t writeOffset{};  // bytes of the current piece in use
  uint32_t pieceSize{};
  DHANDLE hostHandle{};
  QuelmRTItem* item{};
  int32_t tableLevel{};
  uint16_t paragraphIdCounter{};
  uint16_t pendingParagraphId{};
  uint16_t tableStartIds[kLevelSlots]{};
  uint16_t currentColumn[kLevelSlots]{};
  uint16_t currentRow[kLevelSlots]{};
  uint16_t pendingReferenceId{};
  uint16_t hotspotParagraphId{};
  // Per table level, the paragraph definition of each column's first row
  // (kLevelSlots x kColumnSlots slots of kPabSlotSize). Made at its first
  // use and never cleared whole (a writer is made for every alteration, the
  // export's walk among them, and most use a few slots, if any): reach it
  // only through ColumnPab, which clears a slot at its first use.
  ColumnPabBlock columnPabStore;
  uint16_t cellSpacing[kLevelSlots]{};
  uint16_t cellLeft[kLevelSlots]{};
  uint16_t cellWidth[kLevelSlots]{};
  int32_t leftExempt[kLevelSlots]{};
  int32_t leftExempt2[kLevelSlots]{};
  uint16_t columnBottomBorders[30]{};
  int32_t borderHarmonising{};
  int32_t inTable[kLevelSlots]{};
  int32_t inPassThroughHTML{};
  int32_t awaitingFirstCell[kLevelSlots]{};
  int32_t awaitingColumnDefinition[kLevelSlots]{};
  int32_t forceMargins[kLevelSlots]{};
  uint16_t lastReferenceId[kLevelSlots]{};
  int32_t inLink{};
  int32_t inFileHotspot{};    // opened by HOTSPOTBEGIN
  int32_t inFileHotspotV4{};  // opened by V4HOTSPOTBEGIN
  int32_t inPopup{};
  int32_t insideTextBrackets{};
  uint8_t textState{};  // 0 other, 1 empty text, 2 text, 3 end of a text bracket
  uint8_t rowCounters[kLevelSlots]{};
  uint16_t errorCode{};
  int32_t marginsOnlyWhenForced{};
  uint8_t currentPab[kCurrentPabSize]{};
  int32_t restart{};
  uint8_t savedPabs[kLevelSlots][kPabSlotSize]{};
  uint32_t currentValue{};
  uint32_t savedValues[kLevelSlots]{};
  void* captureTarget{};
  CaptureRecordFn captureRecord{};
  uint64_t columnPabsInUse[kLevelSlots]{};  // per level, a bit per column slot cleared since the level opened
};
static_assert(kColumnSlots <= 64, "a level's column slots are marked in one 64-bit word");

// The column's paragraph slot of a table level (kPabSlotSize bytes; zero
// until written since the level last opened).
inline uint8_t* ColumnPab(cdwriter_info* w, int level, uint32_t column) {
  if (!w->columnPabStore.get()) {
    if (!w->columnPabStore.make()) {
      // The writer's work fails; the caller gets a slot of its own to fill.
      thread_local uint8_t unkept[kPabSlotSize];
      w->errorCode = STS_OUT_OF_MEMORY;
      std::memset(unkept, 0, kPabSlotSize);
      return unkept;
    }
    // A new block holds no slot yet, whatever the marks said.
    std::memset(w->columnPabsInUse, 0, sizeof w->columnPabsInUse);
  }
  const uint64_t bit = uint64_t{1} << column;
  uint8_t* slot = w->columnPabStore.get() + (size_t{static_cast<uint32_t>(level)} * kColumnSlots + column) * kPabSlotSize;
  if (!(w->columnPabsInUse[level] & bit)) {
    std::memset(slot, 0, kPabSlotSize);
    w->columnPabsInUse[level] |= bit;
  }
  return slot;
}

// The column's paragraph definition as recorded since the level opened;
// null while the slot holds none, so that callers keep the definition in
// force rather than copy an empty slot into a record.
inline const uint8_t* ColumnPabDefinition(cdwriter_info* w, int level, uint32_t column) {
  if (column >= kColumnSlots) return nullptr;
  const uint8_t* slot = ColumnPab(w, level, column);
  const uint16_t signature = static_cast<uint16_t>(slot[0] | slot[1] << 8);
  const uint16_t length = static_cast<uint16_t>(slot[2] | slot[3] << 8);
  return signature == SIG_CD_PABDEFINITION && length >= kPabBaseLength ? slot : nullptr;
}

STATUS WriteRecord(const uint8_t* record, uint16_t signature, uint32_t length, cdwriter_info* writer);
// WriteRecord for a record of even length whose copy is made once, straight
// in the output list's arena, and edited there: the replay of records held
// back writes every record of an import through it.
STATUS WriteRecordCopy(const uint8_t* record, uint16_t signature, uint32_t length, cdwriter_info* writer);
// WriteRecordCopy for a run of records written one after another (the
// replay of records held back): the checks that hold for the whole run are
// made once, as the run starts; the writer's capture, item and session must
// stay as they are while it lives.
struct RecordCopySource {
  const uint8_t* record;
  uint32_t length;
  uint16_t signature;
};
class RecordCopyRun {
 public:
  explicit RecordCopyRun(cdwriter_info* writer);
  // As WriteRecordCopy(record, signature, length, writer).
  STATUS write(const uint8_t* record, uint16_t signature, uint32_t length);
  // Writes the records in order as write writes each, clearing the writer's
  // restart mark after each, and stops at the first refused write: a loop
  // of the writer's own, for a caller with many records at hand.
  STATUS writeEach(const RecordCopySource* records, size_t count);

 private:
  cdwriter_info* w_;
  itemstate_info* st_ = nullptr;  // null: every write makes every check
  uint16_t mark_ = 0;
};
// Writes the records of a chain of nodes the caller holds (from first on,
// along next) as WriteRecord writes a copy of each with its length rounded
// up to even, editing each record in place, and stops at the first refused
// write. A node whose record goes into the output list is linked there
// itself, so its memory must then live as long as that list (*takenAny).
// Every node is taken off the chain: those the list does not take (passed
// over, refused, never written, or all of them while a capture is set) go to
// drop. The checks that hold for the whole chain are made once.
STATUS WriteRecordNodes(recnode_info* first, cdwriter_info* writer, void (*drop)(recnode_info*), bool* takenAny);
STATUS OpenOutputBuffer(cdwriter_info* writer);
STATUS CloseOutputBuffer(cdwriter_info* writer);
STATUS FreeOutputHandles(cdwriter_info* writer);

STATUS WriteTextRun(const char* text, uint32_t length, const uint8_t* header, cdwriter_info* writer);
STATUS WriteBeginRecord(uint16_t version, uint16_t signature, cdwriter_info* writer);
STATUS WriteEndRecord(uint16_t version, uint16_t signature, cdwriter_info* writer);
STATUS WriteColorRecord(uint8_t signature, uint32_t rgb, uint16_t colorFlags, cdwriter_info* writer);
STATUS WriteHeaderScopeRecord(uint8_t signature, uint32_t first, uint32_t second, cdwriter_info* writer);
STATUS WriteTableLabelRecord(uint16_t labelType, const char* label, uint16_t length, cdwriter_info* writer);

// Writes a text run inside the records held back for the current run
// (BEGIN records, the held text and the rest of its brackets).
STATUS WriteTextWithPendingBegins(const char* text, uint32_t length, const uint8_t* header, cdwriter_info* writer,
                                  recnode_info* held);
STATUS WriteRecordWithPendingBegins(cdwriter_info* writer, recnode_info* held);

// Makes the list's records into the values of a composite data item, one
// new host block per value, for ReplaceItemSets to hand to a note: the
// records are copied once, straight into the blocks the note keeps. The
// list must outlive the maker and stay unchanged while it is used.
NextItemBlock StoredRecordPieces(const reclist_info* list);
// Appends the list to its note as items of composite data.
STATUS WriteRecordListToItem(reclist_info* list);
// Replaces the stored item by the list: the new pieces are built first and
// the old value is put back when any append fails.
STATUS ReplaceItemWithRecordList(reclist_info* list);

// Releases the work state's saved paragraph definitions.
void FreeSavedPabs(LSXLsiSession* session);
