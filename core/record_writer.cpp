/*
 * Appends rich-text records to an item's output list, checking and editing each one on the way,
 * and turns such a list into stored item values. Records come in as bytes to copy or as nodes to
 * link in place, and both ways end at the tail of one list whose nodes carry rising sequence
 * numbers. The rules depend on state kept in cdwriter_info between calls (table level, paragraph
 * ids, hotspot flags, text state), so records must be written in document order. Frequent kinds
 * take a short path and the rest the general one, and the two must agree on rules and their order.
 * The first write opens an output piece, and a write that comes near the piece's end closes it and
 * opens the next.
 */
#include "core/record_writer.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/conversion_settings.h"
#include "core/item_replace.h"
#include "core/messages.h"
#include "core/rt_item.h"
#include "core/session.h"
#include "core/status.h"
#include "core/tracked_alloc.h"
#include "host/host_api.h"
#include "host/le_bytes.h"

namespace {
namespace sig {
// A signature with a zero high byte belongs to a record whose second byte is its length; one of
// the form 0xFFnn is followed by a length word at offset 2.
constexpr uint16_t PABDEFINITION = 0xFF82;
constexpr uint16_t PABREFERENCE = 0x0083;
constexpr uint16_t TEXTEFFECT = 0xFFC3;
constexpr uint16_t LARGEPARAGRAPH = 0xFF68;
constexpr uint16_t BEGIN = 0x00DD;
constexpr uint16_t END = 0x00DE;
constexpr uint16_t LAYOUT = 0x00B7;
constexpr uint16_t HOTSPOTBEGIN = 0xFFA9;
constexpr uint16_t V4HOTSPOTBEGIN = 0xFFAD;
constexpr uint16_t HOTSPOTEND = 0x00AA;
constexpr uint16_t V4HOTSPOTEND = 0x00AE;
constexpr uint16_t HTMLBEGIN = 0xFFCC;
constexpr uint16_t HTMLEND = 0xFFCD;
constexpr uint16_t TABLELABEL = 0xFFE3;
}  // namespace sig

// These lengths replace the caller's: checkedLength cuts a longer record down to them, and the
// handlers put them in the record's byte 1.
constexpr uint32_t kTableBeginLength = 14;
constexpr uint32_t kTableCellLength = 18;
constexpr uint32_t kPabReferenceLength = 4;

using le::rd16;
using le::wr16;
using le::wr32;
// Counts the padding byte of an odd record: 7 gives 8, and 8 stays 8. The largest uint32_t wraps
// to 0, which nodeLength then refuses.
uint32_t roundEven(uint32_t n) { return n + (n & 1u); }

bool isTableBegin(uint16_t s) { return s == recsig::TABLEBEGIN || s == recsig::NESTEDTABLEBEGIN; }
bool isTableCell(uint16_t s) { return s == recsig::TABLECELL || s == recsig::NESTEDTABLECELL; }
bool isTableEnd(uint16_t s) { return s == recsig::TABLEEND || s == recsig::NESTEDTABLEEND; }

// Meant to be returned directly, so that the record is not linked. It rolls nothing back: writer
// state already changed for the record stays changed.
STATUS refuse(cdwriter_info* w, const char* message) {
  EchoMessage(message);
  w->errorCode = ERRC_RECORD_REFUSED;
  return STS_RECORD_REFUSED;
}

// Null for a writer without a session; callers then skip the saved definitions and the written
// mark.
SessionWorkState* workState(cdwriter_info* w) { return w->session ? w->session->WorkState : nullptr; }

// A saved entry is a whole paragraph definition record, with its length at offset 2 and its id at
// offset 4, where handlePabDefinition writes it.
uint16_t pabId(const void* saved) { return rd16(static_cast<const uint8_t*>(saved) + 4); }

// Drops the first saved definition with this id; the count shrinks past trailing empty entries.
void dropSavedPab(SessionWorkState* ws, uint16_t id, void** taken) {
  auto& saved = ws->SavedPabs;
  for (uint32_t i = 0; i < saved.count; ++i) {
    if (saved.entries[i] && pabId(saved.entries[i]) == id) {
      // With taken the block passes to the caller; otherwise it is freed here, so the entries must
      // come from malloc.
      if (taken)
        *taken = saved.entries[i];
      else
        std::free(saved.entries[i]);
      // Shifting keeps the order of the remaining entries. Dropping A from [A, B, null] gives [B,
      // null, null], and the trailing loop then lowers the count from 3 to 1.
      for (uint32_t j = i; j + 1 < saved.count; ++j) saved.entries[j] = saved.entries[j + 1];
      saved.entries[saved.count - 1] = nullptr;
      while (saved.count > 0 && !saved.entries[saved.count - 1]) --saved.count;
      return;
    }
  }
}

// Links a node, its record in place, at the end of the output list: the
// next sequence number, the written mark when the session asks for it.
// Links a node at the end of the list with the next sequence number.
inline void linkAtEnd(reclist_info* list, recnode_info* node) {
  // The number comes from the tail and not from a count, so it stays above every earlier one even
  // after removals: a tail numbered 7 is followed by 8, however few nodes are left.
  recnode_info* tail = list->tail;
  node->next = nullptr;
  node->prev = tail;
  if (tail) {
    node->sequence = tail->sequence + 1;
    tail->next = node;
  } else {
    // Matches the firstRecord of 1 that OpenOutputBuffer gives the first piece.
    node->sequence = 1;
    list->head = node;
  }
  list->tail = node;
}

// The length may be shorter than the one the caller passed in, since fixed-size records are cut,
// so the node gets the checked value here.
void linkAtTail(cdwriter_info* w, recnode_info* node, uint16_t signature, uint32_t length) {
  node->signature = signature;
  node->length = length;
  SessionWorkState* ws = workState(w);
  if (ws && ws->MarkWrittenRecords) node->flags |= RECNODE_WRITTEN;
  linkAtEnd(w->item->state->outputList, node);
  // The offset includes the padding byte, so a record of 7 bytes advances it by 8. The test for a
  // full piece relies on this.
  w->writeOffset += roundEven(length);
}

// The node and its record copy lie in the output list's arena, freed with
// the list in one go rather than node by node.
STATUS appendNode(cdwriter_info* w, const uint8_t* record, uint16_t signature, uint32_t length) {
  reclist_info* list = w->item->state->outputList;
  uint32_t copyLength = roundEven(length);
  // One allocation holds the node and, right behind it, the record bytes, so data points into the
  // same block and must not be freed by itself.
  void* memory = RecordListArenaAlloc(list, sizeof(recnode_info) + copyLength);
  if (!memory) {
    HostLogText("Out of memory at %d in %s", STS_OUT_OF_MEMORY, __LINE__, __FILE_NAME__);
    return STS_OUT_OF_MEMORY;
  }
  auto* node = new (memory) recnode_info{};
  uint8_t* copy = static_cast<uint8_t*>(memory) + sizeof(recnode_info);
  std::memcpy(copy, record, length);
  // The initialiser of the node clears only the node, so the padding byte of an odd record needs
  // its own zero.
  if (copyLength != length) copy[length] = 0;
  node->data = copy;
  node->flags = RECNODE_IN_ARENA;
  linkAtTail(w, node, signature, length);
  return NOERROR;
}

// Border widths of a cell: left, right, top, bottom.
void readBorders(const uint8_t* cell, uint8_t out[4]) {
  // Bit 0x02 of byte 11 selects the wide form, four bits a side in the word at 12; otherwise byte
  // 10 holds two bits a side. The lowest bits are the left side: a word of 0x4321 reads as 1, 2,
  // 3, 4, and a byte of 0x1B as 3, 2, 1, 0.
  if (cell[11] & 0x02) {
    uint16_t v = rd16(cell + 12);
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>((v >> (4 * i)) & 0x0F);
  } else {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>((cell[10] >> (2 * i)) & 0x03);
  }
}

// Writes only the third field of whichever form the cell uses and leaves the other sides alone: in
// the wide form, width 5 turns 0x4321 into 0x4521.
void setTopBorder(uint8_t* cell, uint8_t width) {
  if (cell[11] & 0x02) {
    uint16_t v = rd16(cell + 12);
    v = static_cast<uint16_t>((v & ~0x0F00u) | ((width & 0x0Fu) << 8));
    wr16(cell + 12, v);
  } else {
    // The two-bit form takes only widths 1 and 2 from here; a wider border, which a wide-form cell
    // above may have, becomes 0.
    uint8_t field = (width == 1 || width == 2) ? width : 0;
    cell[10] = static_cast<uint8_t>((cell[10] & ~0x30u) | (field << 4));
  }
}

// Keeps a paragraph inside its cell: the words at 14 and 18 are raised to the left edge and the
// word at 16 lowered to the right one. With cellLeft 1440, cellWidth 5000 and spacing 100 the
// edges are 1540 and 4900, so a left value of 1000 becomes 1540 while 2000 stays. When forced,
// values already inside are overwritten too.
void clampCellMargins(cdwriter_info* w, uint8_t* pab, int level, bool forced) {
  uint16_t spacing = w->cellSpacing[level];
  uint16_t left = static_cast<uint16_t>(w->cellLeft[level] + spacing);
  // A spacing as large as the width gives 0; the plain subtraction would wrap to a huge right
  // margin.
  uint16_t right = static_cast<uint16_t>(w->cellWidth[level] > spacing ? w->cellWidth[level] - spacing : 0);
  // leftExempt frees all three words, leftExempt2 only the two left ones.
  if (!w->leftExempt[level] && !w->leftExempt2[level]) {
    if (forced || rd16(pab + 14) < left) wr16(pab + 14, left);
    if (forced || rd16(pab + 18) < left) wr16(pab + 18, left);
  }
  if (!w->leftExempt[level]) {
    if (forced || rd16(pab + 16) > right) wr16(pab + 16, right);
  }
}

STATUS handlePabDefinition(cdwriter_info* w, uint8_t* rec, uint32_t length) {
  if (length < 64) return NOERROR;  // too short to carry margins and flags: kept as given
  int level = w->tableLevel;
  uint16_t id = rd16(rec + 4);
  // A pending id is used once and wins over the record's own. Without one, a record id of 0 means
  // the next free number: after 7 it becomes 8.
  if (w->pendingParagraphId) {
    id = w->pendingParagraphId;
    w->pendingParagraphId = 0;
  } else if (id == 0) {
    id = static_cast<uint16_t>(w->paragraphIdCounter + 1);
  }
  wr16(rec + 4, id);
  // Outside a table margins are left alone. With marginsOnlyWhenForced set, the level must also
  // have forceMargins.
  bool clamp = w->inTable[level] && (!w->marginsOnlyWhenForced || w->forceMargins[level]);
  if (clamp) {
    clampCellMargins(w, rec, level, w->forceMargins[level] != 0);
    // This word takes bytes 62 and 63, the last ones touched here, which is why records under 64
    // bytes are passed over above.
    wr16(rec + 62, static_cast<uint16_t>(rd16(rec + 62) | 0x0184));
  }
  // The counter follows the id just used, whether given or made up, so a following reference with
  // id 0 points at this definition.
  w->paragraphIdCounter = id;
  // Set by handleCell: the first definition after a cell in row 0 becomes the stored pattern for
  // that column.
  if (w->awaitingColumnDefinition[level]) {
    uint16_t column = w->currentColumn[level];
    if (w->currentRow[level] == 0 && column < kColumnSlots) {
      uint8_t* slot = ColumnPab(w, level, column);
      std::memcpy(slot, rec, length < kPabSlotSize ? length : kPabSlotSize);
      if (clamp) {
        uint16_t spacing = w->cellSpacing[level];
        // The slot gets the cell's exact edges, not the clamped values, so neither the exemptions
        // nor the paragraph's own indents carry over into the column pattern.
        wr16(slot + 14, static_cast<uint16_t>(w->cellLeft[level] + spacing));
        wr16(slot + 18, static_cast<uint16_t>(w->cellLeft[level] + spacing));
        wr16(slot + 16, static_cast<uint16_t>(w->cellWidth[level] > spacing ? w->cellWidth[level] - spacing : 0));
      }
    }
    // Cleared for later rows and for columns without a slot as well, so a second definition in the
    // same cell is never taken for the column's.
    w->awaitingColumnDefinition[level] = 0;
  }
  // The new definition replaces a saved one with the same id; otherwise the next reference would
  // bring the old one back behind it and undo it.
  if (SessionWorkState* ws = workState(w)) dropSavedPab(ws, id, nullptr);
  return NOERROR;
}

STATUS handlePabReference(cdwriter_info* w, uint8_t* rec) {
  uint16_t id = rd16(rec + 2);
  // The order of choice is pending paragraph id, pending reference id, the record's own id, then
  // the latest defined one. Taking the first also clears the second, so a stale reference id
  // cannot reach a later record.
  if (w->pendingParagraphId) {
    id = w->pendingParagraphId;
    w->pendingParagraphId = 0;
    w->pendingReferenceId = 0;
  } else if (w->pendingReferenceId) {
    id = w->pendingReferenceId;
    w->pendingReferenceId = 0;
  } else if (id == 0) {
    // A reference never leaves here with id 0 through this branch: if nothing has been defined
    // yet, the counter starts at 1.
    if (w->paragraphIdCounter < 1) w->paragraphIdCounter = 1;
    id = w->paragraphIdCounter;
  }
  wr16(rec + 2, id);
  if (w->inTable[w->tableLevel]) w->lastReferenceId[w->tableLevel] = id;
  // The low byte of the signature, then the fixed length in byte 1, whatever the input held there.
  rec[0] = 0x83;
  rec[1] = kPabReferenceLength;
  // An obsolete definition with this id comes back in front of its reference.
  if (SessionWorkState* ws = workState(w)) {
    void* saved = nullptr;
    for (uint32_t i = 0; i < ws->SavedPabs.count; ++i)
      if (ws->SavedPabs.entries[i] && pabId(ws->SavedPabs.entries[i]) == id) {
        saved = ws->SavedPabs.entries[i];
        break;
      }
    if (saved) {
      auto* bytes = static_cast<const uint8_t*>(saved);
      // The reference is linked only after this handler returns, so the definition lands in front
      // of it. It goes straight to appendNode, so its id and margins stay as saved and the counter
      // does not move.
      STATUS st = appendNode(w, bytes, sig::PABDEFINITION, rd16(bytes + 2));
      if (st != NOERROR) return st;
      // The list has its own copy by now, so the saved block can go. After a failed append it is
      // kept.
      dropSavedPab(ws, id, nullptr);
    }
  }
  return NOERROR;
}

STATUS handleHotspotBegin(cdwriter_info* w, uint16_t signature, const uint8_t* rec, uint32_t length) {
  // Too short to hold the type word at offset 4; the record is still written, but it changes no
  // hotspot state.
  if (length < 6) return NOERROR;
  uint16_t type = rd16(rec + 4);
  // The mask matches types with bit 0, 2 or 3 set, so 1, 4, 11 and 22 pass and 2 does not. The id
  // noted is the one before the current: 5 gives 4, while 1 and 0 stay as they are.
  if (type & 0x000D) w->hotspotParagraphId = w->paragraphIdCounter > 1 ? w->paragraphIdCounter - 1 : w->paragraphIdCounter;
  if (type == 11) w->inLink = 1;
  if (type == 4) {
    // The two signatures differ: HOTSPOTBEGIN is refused while either kind of file hotspot is
    // open, V4HOTSPOTBEGIN only while a V4 one is.
    bool open = signature == sig::HOTSPOTBEGIN ? (w->inFileHotspot || w->inFileHotspotV4) : w->inFileHotspotV4;
    if (open) return refuse(w, "TARNO: Non-nestable file hotspot.  Operation failed!");
    if (signature == sig::HOTSPOTBEGIN)
      w->inFileHotspot = 1;
    else
      w->inFileHotspotV4 = 1;
  }
  if (type == 1 || type == 22) w->inPopup = 1;
  return NOERROR;
}

// No depth is counted: one end record of either signature closes whatever is open.
void handleHotspotEnd(cdwriter_info* w) {
  w->inLink = 0;
  w->inFileHotspot = 0;
  w->inFileHotspotV4 = 0;
  w->inPopup = 0;
}

// A restarted write keeps what the list holds.
void keepWritten(reclist_info* out) {
  if (SettingNumber("ZorvEditDebug") > 2) HostLogText("Restarting Body field", 0);
  // Only nodes present now get the flag, so it separates them from records written after the
  // restart.
  for (recnode_info* n = out->head; n; n = n->next) n->flags |= RECNODE_KEEP;
}

// A reference right after a reference edits that one instead (true).
bool mergedReference(reclist_info* out, const uint8_t* rec) {
  // Two references in a row would leave the first without effect, so only the id is carried over:
  // 5 followed by 8 leaves one reference to 8. The new record is not linked, and pending ids wait
  // for a later one, since handlePabReference does not run.
  if (!out->tail || out->tail->signature != sig::PABREFERENCE) return false;
  if (out->tail->length >= 4) std::memcpy(out->tail->data + 2, rec + 2, 2);
  return true;
}

// The caller has already raised tableLevel, so all this goes into the new table's own entries. The
// current paragraph settings are saved here and put back by the table end.
void handleTableBegin(cdwriter_info* w, uint8_t* rec) {
  int level = w->tableLevel;
  std::memcpy(w->savedPabs[level], w->currentPab, kPabSlotSize);
  w->savedValues[level] = w->currentValue;
  w->inTable[level] = 1;
  // Until handleCell clears this, an ordinary record or the table end is refused.
  w->awaitingFirstCell[level] = 1;
  w->rowCounters[level] = 0;
  w->tableStartIds[level] = w->paragraphIdCounter;
  w->cellSpacing[level] = rd16(rec + 8);
  rec[1] = kTableBeginLength;
}

// Renumbers the rows itself and ignores the row byte it is given: the first cell is row 0, and
// each later cell in column 0 starts a new row, so columns 0, 1, 0, 1 get rows 0, 0, 1, 1.
void handleCell(cdwriter_info* w, uint8_t* rec) {
  int level = w->tableLevel;
  if (w->awaitingFirstCell[level]) {
    rec[2] = 0;
    w->rowCounters[level] = 0;
  } else if (rec[3] == 0) {
    ++w->rowCounters[level];
  }
  // Taken anew from each cell, so an exemption ends with the next cell; clampCellMargins reads
  // both flags for the paragraphs in between.
  w->leftExempt[level] = (rec[11] & 0x0C) ? 1 : 0;
  w->leftExempt2[level] = rec[15] > 1 ? 1 : 0;
  uint16_t spacing = w->cellSpacing[level];
  uint16_t cellLeft = rd16(rec + 4);
  uint16_t cellWidth = rd16(rec + 6);
  uint8_t column = rec[3];
  // The slot's margins follow each cell, in later rows too, while the rest of the slot comes from
  // the definition in row 0.
  if (column < kColumnSlots) {  // wider tables get no column slot
    uint8_t* slot = ColumnPab(w, level, column);
    uint16_t left = static_cast<uint16_t>(cellLeft + spacing);
    wr16(slot + 14, left);
    wr16(slot + 16, static_cast<uint16_t>(cellWidth > spacing ? cellWidth - spacing : 0));
    wr16(slot + 18, left);
  }
  w->cellLeft[level] = cellLeft;
  w->cellWidth[level] = cellWidth;
  rec[2] = w->rowCounters[level];
  w->currentColumn[level] = column;
  w->currentRow[level] = rec[2];
  w->awaitingFirstCell[level] = 0;
  // Tells handlePabDefinition that the next definition is this cell's first.
  w->awaitingColumnDefinition[level] = 1;
  w->lastReferenceId[level] = 0;
  rec[1] = kTableCellLength;
  // Harmonising makes a cell's top border match the bottom border above it: a 2 above a 1 turns
  // the 1 into 2. Only columns 0 to 29 are followed.
  if (w->borderHarmonising && column < 30) {
    uint8_t borders[4];
    readBorders(rec, borders);
    // Read before this cell's own bottom border replaces it. In row 0 the value may be left from
    // an earlier table, so the top border is changed only from row 1 on.
    uint16_t above = w->columnBottomBorders[column];
    w->columnBottomBorders[column] = borders[3];
    if (rec[2] > 0 && borders[2] != above) setTopBorder(rec, static_cast<uint8_t>(above));
  }
}

// Leaves the level ready for the next table at the same depth. The saved paragraph settings can
// stay, because handleTableBegin overwrites them.
void clearLevel(cdwriter_info* w, int level) {
  w->columnPabsInUse[level] = 0;  // the slots clear at their next use
  w->tableStartIds[level] = 0;
  w->currentColumn[level] = 0;
  w->currentRow[level] = 0;
  w->cellSpacing[level] = 0;
  w->cellLeft[level] = 0;
  w->cellWidth[level] = 0;
  w->leftExempt[level] = 0;
  w->leftExempt2[level] = 0;
  w->inTable[level] = 0;
  w->awaitingFirstCell[level] = 0;
  w->awaitingColumnDefinition[level] = 0;
  w->lastReferenceId[level] = 0;
  w->rowCounters[level] = 0;
}

// Zero means the record keeps the length it came with.
uint32_t fixedLength(uint16_t signature) {
  if (isTableBegin(signature)) return kTableBeginLength;
  if (isTableCell(signature)) return kTableCellLength;
  if (signature == sig::PABREFERENCE) return kPabReferenceLength;
  return 0;
}
}  // namespace

STATUS OpenOutputBuffer(cdwriter_info* w) {
  if (!w || !w->item || !w->session) return STS_BAD_ARGUMENT;
  w->pieceSize = kPieceSize;
  itemstate_info* st = w->item->state;
  if (!st->outputList) {
    st->outputList = new (std::nothrow) reclist_info{};
    if (!st->outputList) return STS_OUT_OF_MEMORY;
    // storeRecordList needs both the note and the item name and refuses a list that lacks either.
    st->outputList->note = w->item->Handle;
    st->outputList->itemName = w->item->itemName;
    st->outputList->output = 1;
  }
  reclist_info* list = st->outputList;
  // A written piece only counts its records: they lie in the list's arena,
  // so the piece has no buffer of its own.
  auto* piece = static_cast<recbuf_info*>(TRACKED_ALLOC(w->session, sizeof(recbuf_info), 0));
  // At this point the list may exist without any piece, which is why writers test currentPiece as
  // well as outputList.
  if (!piece) return STS_OUT_OF_MEMORY;
  // Cleared here, not by the pool: a reused block is cleared whole.
  std::memset(static_cast<void*>(piece), 0, sizeof *piece);
  // The offset is counted per piece and starts again from zero with each new one.
  w->writeOffset = 0;
  // Provisional: CloseOutputBuffer replaces it with the bytes actually counted.
  piece->length = kPieceSize;
  if (!list->currentPiece) {
    piece->piece = 0;
    piece->firstRecord = 1;
    piece->lastRecord = 1;
    list->pieces = piece;
  } else {
    piece->piece = static_cast<uint16_t>(list->currentPiece->piece + 1);
    // Relies on the previous piece having been closed first, since closing sets its lastRecord: if
    // that is 40, this piece starts at 41.
    piece->firstRecord = list->currentPiece->lastRecord + 1;
    list->currentPiece->next = piece;
  }
  list->currentPiece = piece;
  return NOERROR;
}

STATUS CloseOutputBuffer(cdwriter_info* w) {
  if (!w || !w->item) return NOERROR;
  reclist_info* list = w->item->state->outputList;
  if (list && list->currentPiece) {
    // Fixes the byte count and last record of the current piece, so it must run after the piece's
    // last write and before the next piece is opened. An empty list gives a last record of 0.
    list->currentPiece->length = w->writeOffset;
    list->currentPiece->lastRecord = list->tail ? list->tail->sequence : 0;
  }
  return NOERROR;
}

// Can be called again without effect, because the handle is zeroed once its memory is unlocked and
// freed.
STATUS FreeOutputHandles(cdwriter_info* w) {
  if (w && w->hostHandle) {
    HostMemUnlock(w->hostHandle);
    HostMemFree(w->hostHandle);
    w->hostHandle = 0;
  }
  return NOERROR;
}

namespace {
// The length a write takes, or 0 for a record the writer refuses outright.
uint32_t checkedLength(uint16_t signature, uint32_t length) {
  // Two bytes are the least that hold a signature. The upper bound must be checked before
  // WriteRecord copies the record into the session's buffer.
  if (length < 2 || length > kRecordBufferSize) return 0;
  // A table cell of 20 bytes is written as 18, while one of 16 is refused.
  if (uint32_t fixed = fixedLength(signature)) {
    if (length < fixed) return 0;  // the writer edits fields inside the fixed part
    length = fixed;
  }
  return length;
}

// Links a node of the caller's, its record already edited in place, at the
// end of the output list, as appendNode links its copy.
STATUS adoptNode(cdwriter_info* w, recnode_info* node, uint16_t signature, uint32_t length) {
  // For an odd length the node's buffer must have one byte beyond the record.
  if (length & 1u) node->data[length] = 0;
  // Only the flags that say who owns the memory survive; marks from the node's former list would
  // be wrong in this one.
  node->flags = static_cast<uint16_t>(node->flags & (RECNODE_IN_ARENA | RECNODE_OWNS_COPY));
  linkAtTail(w, node, signature, length);
  return NOERROR;
}

// The checks, state and edits of a write, on the record at rec (edited in
// place); what goes into the list is node when given, else a copy of rec.
// Inlined into its two callers: it runs once per record written.
[[gnu::always_inline]] inline STATUS writeInPlace(uint8_t* rec, uint16_t signature, uint32_t length, cdwriter_info* w,
                                                  recnode_info* node) {
  itemstate_info* st = w->item->state;
  if (!st->outputList || !st->outputList->currentPiece) {
    STATUS open = OpenOutputBuffer(w);
    if (open != NOERROR) return open;
  }

  if (isTableBegin(signature)) {
    // A tenth level would share the ninth level's state and misnumber its cells.
    if (w->tableLevel >= kMaxTableLevel)
      return refuse(w, "TARNO: Tables cannot be nested more than nine deep.  Operation failed!");
    // Raised before the handlers run, so that a table begin works on its own level and level 0
    // stands for text outside tables.
    ++w->tableLevel;
  }

  // A begin or end record counts as a text bracket when the word at offset 4 names the text
  // signature; six bytes are needed to read it.
  bool textBracket = (signature == sig::BEGIN || signature == sig::END) && length >= 6 && rd16(rec + 4) == recsig::TEXT;
  // Eight bytes are a text header without text. A second empty one directly after the first is
  // passed over, and the caller still gets NOERROR.
  if (signature == recsig::TEXT && length == 8 && w->textState == 1) return NOERROR;
  if (signature == sig::LARGEPARAGRAPH && st->skipLargeParagraphs) return NOERROR;
  // While the item holds image data, paragraph and text records are skipped with NOERROR.
  if (st->imageData && (signature == sig::PABREFERENCE || signature == sig::PABDEFINITION ||
                        signature == recsig::TEXT || signature == sig::TEXTEFFECT || textBracket))
    return NOERROR;

  reclist_info* out = st->outputList;
  // Comes before the merge below, which returns early; the other way round, a restart on a merged
  // reference would mark nothing.
  if (signature == sig::PABREFERENCE && w->restart) keepWritten(out);
  if (signature == sig::PABREFERENCE && mergedReference(out, rec)) return NOERROR;

  // Each piece is closed 16384 bytes short of its size. With a pieceSize of 60000 the limit would
  // be 43616: at offset 43600 a record of 16 bytes still fits, and one of 18 starts a new piece.
  if (w->writeOffset + length > w->pieceSize - 16384) {
    CloseOutputBuffer(w);
    STATUS open = OpenOutputBuffer(w);
    if (open != NOERROR) return open;
  }

  int level = w->tableLevel;
  switch (signature) {
    case sig::PABDEFINITION: {
      STATUS s = handlePabDefinition(w, rec, length);
      if (s != NOERROR) return s;
      break;
    }
    case sig::PABREFERENCE: {
      STATUS s = handlePabReference(w, rec);
      if (s != NOERROR) return s;
      break;
    }
    case recsig::TABLEBEGIN:
    case recsig::NESTEDTABLEBEGIN:
      handleTableBegin(w, rec);
      break;
    case recsig::TABLECELL:
      if (!w->inTable[level]) return refuse(w, "TARNO: Table cell outside of table.  Operation failed!");
      handleCell(w, rec);
      break;
    case recsig::NESTEDTABLECELL:
      handleCell(w, rec);
      break;
    case recsig::TABLEEND:
    case recsig::NESTEDTABLEEND:
      // Brings back what handleTableBegin saved for this level, so text after the table continues
      // with the settings from before it.
      std::memcpy(w->currentPab, w->savedPabs[level], kPabSlotSize);
      w->currentValue = w->savedValues[level];
      // Still set only if no cell followed the table begin.
      if (w->awaitingFirstCell[level])
        return refuse(w, "TARNO: Table must contain at least one cell. Operation failed!");
      if (!w->inTable[level]) return refuse(w, "TARNO: Table end outside of table.  Operation failed!");
      w->inTable[level] = 0;
      w->awaitingFirstCell[level] = 0;
      w->awaitingColumnDefinition[level] = 0;
      w->lastReferenceId[level] = 0;
      break;
    case sig::LAYOUT:
      if (w->inTable[level]) return refuse(w, "TARNO: Layout region cannot be inside table.  Operation failed!");
      break;
    case sig::HOTSPOTBEGIN:
    case sig::V4HOTSPOTBEGIN: {
      STATUS s = handleHotspotBegin(w, signature, rec, length);
      if (s != NOERROR) return s;
      break;
    }
    case sig::HOTSPOTEND:
    case sig::V4HOTSPOTEND:
      handleHotspotEnd(w);
      break;
    case 0xFF5A:
    case 0xFF71:
    case 0xFF78:
    case 0xFFF6:
      // Ten bytes are needed to read the word at offset 8; a shorter record is written without
      // touching inLink.
      if (length >= 10) {
        uint16_t kind = rd16(rec + 8);
        if (kind == 1 || kind == 2) w->inLink = 1;
      }
      break;
    case sig::HTMLBEGIN:
      w->inPassThroughHTML = 1;
      break;
    case sig::HTMLEND:
      w->inPassThroughHTML = 0;
      break;
    default:
      break;
  }

  // Between a table begin and its first cell nothing else may come. The table begin is exempt
  // because it has just set the flag itself, and a cell has already cleared it.
  if (w->inTable[level] && w->awaitingFirstCell[level] && !isTableCell(signature) && !isTableBegin(signature))
    return refuse(w, "TARNO: Invalid table format.  Operation failed!");

  // The states are 1 for an empty text record, 2 for one with text, 3 for the end of a text
  // bracket and 0 for other records. A begin bracket leaves the state alone, so an empty text on
  // each side of it still counts as two in a row.
  if (signature == recsig::TEXT) {
    if (length > 8) {
      w->textState = 2;
    } else {
      w->textState = 1;
      if (w->insideTextBrackets) st->pendingParagraph = 1;
    }
  } else if (signature == sig::END && textBracket) {
    w->textState = 3;
    w->insideTextBrackets = 0;
  } else if (signature == sig::BEGIN && textBracket) {
    w->insideTextBrackets = 1;
  } else {
    w->textState = 0;
  }

  // Done last, because the checks above still need the ending table's level. The level is cleared
  // before it is lowered, so the outer table's entries are untouched.
  if (isTableEnd(signature) && w->tableLevel > 0) {
    clearLevel(w, w->tableLevel);
    --w->tableLevel;
  }

  w->item->AutoMergeText = 0;
  // Linking is the final step, so the list never receives a record that was refused.
  return node ? adoptNode(w, node, signature, length) : appendNode(w, rec, signature, length);
}
}  // namespace



STATUS WriteRecord(const uint8_t* record, uint16_t signature, uint32_t length, cdwriter_info* w) {
  if (!w) return STS_BAD_ARGUMENT;
  // Capture comes before the other checks: it gets the record unedited and works for a writer
  // without item or session.
  if (w->captureTarget && w->captureRecord) return w->captureRecord(record, signature, length, w->captureTarget);
  if (!record || !w->item || !w->session || !w->session->WorkState) return STS_BAD_ARGUMENT;
  length = checkedLength(signature, length);
  if (!length) return STS_BAD_ARGUMENT;
  // The edits are made in this session buffer, so the caller's record stays unchanged. The next
  // write overwrites it.
  uint8_t* rec = w->session->WorkState->LastWrittenRecord;
  std::memcpy(rec, record, length);
  return writeInPlace(rec, signature, length, w, nullptr);
}

namespace {
// What the writer does with a record, by its signature: most records pass
// every rule but the table check and the text state by.
constexpr uint8_t kOtherRecord = 0, kPlainRecord = 1, kTextRecord = 2, kBeginRecord = 3, kEndRecord = 4,
                  kPabDefinitionRecord = 5, kPabReferenceRecord = 6, kHotspotBeginRecord = 7, kHotspotEndRecord = 8;

// By low byte, for the 0x00nn signatures and then for the 0xFFnn ones.
constexpr std::array<uint8_t, 512> recordKinds() {
  // Later assignments win, so the order matters: all kinds start as plain, the ruled ones become
  // kOtherRecord, and those with a short path of their own are then set again.
  std::array<uint8_t, 512> kinds{};
  for (uint8_t& k : kinds) k = kPlainRecord;
  // A signature that gains a rule in writeInPlace must be listed here too; otherwise it counts as
  // plain on the node and copy paths and the rule is skipped.
  constexpr uint16_t ruled[] = {sig::PABDEFINITION,     sig::PABREFERENCE,     sig::TEXTEFFECT,
                                sig::LARGEPARAGRAPH,    sig::LAYOUT,           sig::HOTSPOTBEGIN,
                                sig::V4HOTSPOTBEGIN,    sig::HOTSPOTEND,       sig::V4HOTSPOTEND,
                                sig::HTMLBEGIN,         sig::HTMLEND,          recsig::TABLEBEGIN,
                                recsig::NESTEDTABLEBEGIN, recsig::TABLECELL,   recsig::NESTEDTABLECELL,
                                recsig::TABLEEND,       recsig::NESTEDTABLEEND, 0xFF5A,
                                0xFF71,                 0xFF78,                0xFFF6};
  // The zero and 0xFF high bytes each have half the table: 0x0083 goes to entry 131, 0xFF82 to 256
  // + 130 = 386.
  for (uint16_t s : ruled) kinds[(s >> 8 ? 256u : 0u) + (s & 0xFFu)] = kOtherRecord;
  kinds[256u + (recsig::TEXT & 0xFFu)] = kTextRecord;
  kinds[sig::BEGIN] = kBeginRecord;
  kinds[sig::END] = kEndRecord;
  kinds[256u + (sig::PABDEFINITION & 0xFFu)] = kPabDefinitionRecord;
  kinds[sig::PABREFERENCE] = kPabReferenceRecord;
  kinds[256u + (sig::HOTSPOTBEGIN & 0xFFu)] = kHotspotBeginRecord;
  kinds[256u + (sig::V4HOTSPOTBEGIN & 0xFFu)] = kHotspotBeginRecord;
  kinds[sig::HOTSPOTEND] = kHotspotEndRecord;
  kinds[sig::V4HOTSPOTEND] = kHotspotEndRecord;
  return kinds;
}
constexpr std::array<uint8_t, 512> kRecordKinds = recordKinds();

// Expects the bare signature, not a record's first word: 0x0083 is a paragraph reference, but
// 0x0483, with the length still in the high byte, would count as plain.
uint8_t recordKind(uint16_t signature) {
  const unsigned high = signature >> 8;
  if (high == 0) return kRecordKinds[signature & 0xFFu];
  if (high == 0xFF) return kRecordKinds[256u + (signature & 0xFFu)];
  return kPlainRecord;
}

// writeInPlace for a node's record of a kind other than kOtherRecord, its
// length checked (and fixed) and even and the output piece open: the same
// checks, edits and state in the same order, without the rules no such
// record meets; *taken when the node went into the list.
[[gnu::always_inline]] inline STATUS writeKnownNode(recnode_info* node, uint8_t kind, uint32_t length, cdwriter_info* w,
                                                    itemstate_info* st, reclist_info* out, uint16_t mark,
                                                    bool* taken) {
  uint8_t* rec = node->data;
  const bool textBracket =
      (kind == kBeginRecord || kind == kEndRecord) && length >= 6 && rd16(rec + 4) == recsig::TEXT;
  // Skips and merges come before the piece check and the handlers, so a record passed over neither
  // opens a piece nor uses up a pending id.
  switch (kind) {
    case kTextRecord:
      if ((length == 8 && w->textState == 1) || st->imageData) return NOERROR;
      break;
    case kBeginRecord:
    case kEndRecord:
      if (textBracket && st->imageData) return NOERROR;
      break;
    case kPabDefinitionRecord:
      if (st->imageData) return NOERROR;
      break;
    case kPabReferenceRecord:
      if (st->imageData) return NOERROR;
      if (w->restart) keepWritten(out);
      if (mergedReference(out, rec)) return NOERROR;
      break;
    default:
      break;
  }
  if (w->writeOffset + length > w->pieceSize - 16384) {
    CloseOutputBuffer(w);
    STATUS open = OpenOutputBuffer(w);
    if (open != NOERROR) return open;
  }
  STATUS s = NOERROR;
  switch (kind) {
    case kPabDefinitionRecord:
      s = handlePabDefinition(w, rec, length);
      break;
    case kPabReferenceRecord:
      s = handlePabReference(w, rec);
      break;
    case kHotspotBeginRecord:
      s = handleHotspotBegin(w, node->signature, rec, length);
      break;
    case kHotspotEndRecord:
      handleHotspotEnd(w);
      break;
    default:
      break;
  }
  if (s != NOERROR) return s;
  const int level = w->tableLevel;
  // Tables and cells do not come this way, so no signature needs an exemption here.
  if (w->inTable[level] && w->awaitingFirstCell[level])
    return refuse(w, "TARNO: Invalid table format.  Operation failed!");
  // Must give the same states as writeInPlace, because records from both paths follow each other
  // in one list and read the same textState.
  if (kind == kTextRecord) {
    if (length > 8) {
      w->textState = 2;
    } else {
      w->textState = 1;
      if (w->insideTextBrackets) st->pendingParagraph = 1;
    }
  } else if (kind == kEndRecord && textBracket) {
    w->textState = 3;
    w->insideTextBrackets = 0;
  } else if (kind == kBeginRecord && textBracket) {
    w->insideTextBrackets = 1;
  } else {
    w->textState = 0;
  }
  w->item->AutoMergeText = 0;
  // As adoptNode and linkAtTail; the length is even.
  node->length = length;
  // Replaces all flags but the ownership ones. The written mark was worked out by the caller and
  // is not looked up again for each record.
  node->flags = static_cast<uint16_t>((node->flags & (RECNODE_IN_ARENA | RECNODE_OWNS_COPY)) | mark);
  linkAtEnd(out, node);
  w->writeOffset += length;
  *taken = true;
  return NOERROR;
}

// Takes each node from n on off the chain and drops it.
void dropChain(recnode_info* n, void (*drop)(recnode_info*)) {
  while (n) {
    // Read before the drop, which may free the node. The links are cleared so that drop sees a
    // single node and cannot follow it into the chain.
    recnode_info* next = n->next;
    n->next = n->prev = nullptr;
    drop(n);
    n = next;
  }
}
}  // namespace

namespace {
// The length a node's record is written with: its own rounded up to even,
// or its kind's fixed part; 0 for a record the writer refuses.
uint32_t nodeLength(uint16_t signature, uint8_t kind, uint32_t length) {
  // Rounding comes first, so a reference of 3 bytes counts as 4 and passes, and one of 6 is cut to
  // 4. The padding byte of an odd record is therefore read with it and must exist in the caller's
  // buffer.
  length = roundEven(length);
  if (length < 2 || length > kRecordBufferSize) return 0;
  if (kind == kPabReferenceRecord) return length < kPabReferenceLength ? 0 : kPabReferenceLength;
  if (kind == kOtherRecord) return checkedLength(signature, length);
  return length;
}

// writeNode for a record of kOtherRecord: tables, layouts, links and the
// like take every rule, and are few, so they stay out of the record loops.
[[gnu::noinline]] STATUS writeOtherNode(recnode_info* node, uint32_t length, cdwriter_info* w, itemstate_info* st,
                                        bool* taken) {
  reclist_info* out = st->outputList;
  // A record passed over also returns NOERROR, so the status alone does not tell whether the node
  // was linked; the tail does.
  const STATUS s = writeInPlace(node->data, node->signature, length, w, node);
  *taken = out->tail == node;
  return s;
}

// Writes a node's record of that length (from nodeLength), the output piece
// open; *taken when the node went into the list.
[[gnu::always_inline]] inline STATUS writeNode(recnode_info* node, uint8_t kind, uint32_t length, cdwriter_info* w,
                                               itemstate_info* st, uint16_t mark, bool* taken) {
  if (kind != kOtherRecord) return writeKnownNode(node, kind, length, w, st, st->outputList, mark, taken);
  return writeOtherNode(node, length, w, st, taken);
}

// WriteRecordCopy past the checks that hold for a run of writes: the
// capture off, the writer's item and session set, st and mark its own.
[[gnu::always_inline]] inline STATUS copyAndWrite(const uint8_t* record, uint16_t signature, uint32_t length,
                                                  cdwriter_info* w, itemstate_info* st, uint16_t mark) {
  const uint8_t kind = recordKind(signature);
  length = nodeLength(signature, kind, length);
  if (!length) return STS_BAD_ARGUMENT;
  // Needed before the allocation below, because the arena belongs to the output list and the list
  // may not exist yet.
  if (!st->outputList || !st->outputList->currentPiece)
    if (STATUS open = OpenOutputBuffer(w)) return open;
  reclist_info* list = st->outputList;
  // Rounded up to the arena's alignment, which must be a power of two for this mask. With an
  // alignment of 8, 46 bytes would take 48. The give-back below depends on this being the exact
  // amount the arena counts.
  const uint32_t room = (sizeof(recnode_info) + length + kRecordArenaAlignment - 1) & ~(kRecordArenaAlignment - 1);
  void* memory = RecordListArenaAlloc(list, room);
  if (!memory) {
    HostLogText("Out of memory at %d in %s", STS_OUT_OF_MEMORY, __LINE__, __FILE_NAME__);
    return STS_OUT_OF_MEMORY;
  }
  auto* node = new (memory) recnode_info{};
  node->data = static_cast<uint8_t*>(memory) + sizeof(recnode_info);
  std::memcpy(node->data, record, length);
  node->signature = signature;
  node->flags = RECNODE_IN_ARENA;
  bool taken = false;
  const STATUS s = writeNode(node, kind, length, w, st, mark, &taken);
  // A record passed over gives its room back while nothing lies after it.
  recarena_info* block = list->arena;
  // True only if this allocation is the last one in the current block. If a restored definition
  // was placed behind it, the room stays in use until the list is freed.
  if (!taken && block && reinterpret_cast<uint8_t*>(block + 1) + block->used == static_cast<uint8_t*>(memory) + room)
    block->used -= room;
  return s;
}

// Reads the session's work state without a test, so callers check for it first.
uint16_t writtenMark(const cdwriter_info* w) { return w->session->WorkState->MarkWrittenRecords ? RECNODE_WRITTEN : 0; }

// A run's write that must make every check: kept out of the run's loop.
[[gnu::noinline]] STATUS writeCopyChecked(const uint8_t* record, uint16_t signature, uint32_t length, cdwriter_info* w);
}  // namespace

STATUS WriteRecordCopy(const uint8_t* record, uint16_t signature, uint32_t length, cdwriter_info* w) {
  if (!w) return STS_BAD_ARGUMENT;
  // A capture gets the original length, without the rounding or cutting of the copy path.
  if (w->captureTarget && w->captureRecord) return WriteRecord(record, signature, length, w);
  if (!record || !w->item || !w->session || !w->session->WorkState) return STS_BAD_ARGUMENT;
  return copyAndWrite(record, signature, length, w, w->item->state, writtenMark(w));
}

namespace {
STATUS writeCopyChecked(const uint8_t* record, uint16_t signature, uint32_t length, cdwriter_info* w) {
  return WriteRecordCopy(record, signature, length, w);
}
}  // namespace

RecordCopyRun::RecordCopyRun(cdwriter_info* w) : w_(w) {
  // Returning early leaves st_ unset, and each write then makes the full checks. Otherwise the
  // checks hold for the whole run, so the capture, the session and MarkWrittenRecords must not
  // change while it is in use.
  if (!w || (w->captureTarget && w->captureRecord) || !w->item || !w->session || !w->session->WorkState) return;
  st_ = w->item->state;
  mark_ = writtenMark(w);
}

STATUS RecordCopyRun::write(const uint8_t* record, uint16_t signature, uint32_t length) {
  // A null record takes the checked path, which refuses it unless a capture is set.
  if (!st_ || !record) return writeCopyChecked(record, signature, length, w_);
  return copyAndWrite(record, signature, length, w_, st_, mark_);
}

STATUS RecordCopyRun::writeEach(const RecordCopySource* records, size_t count) {
  if (!st_) {
    for (size_t i = 0; i < count; ++i) {
      const STATUS s = writeCopyChecked(records[i].record, records[i].signature, records[i].length, w_);
      // The restart counts for the first record only; if it stayed set, a later reference would
      // mark nodes this run has just written as kept.
      w_->restart = 0;
      if (s != NOERROR) return s;
    }
    return NOERROR;
  }
  // Held in locals: every copy could write over the members as far as the
  // compiler knows.
  cdwriter_info* const w = w_;
  itemstate_info* const st = st_;
  const uint16_t mark = mark_;
  for (const RecordCopySource* r = records; r != records + count; ++r) {
    const STATUS s = r->record ? copyAndWrite(r->record, r->signature, r->length, w, st, mark)
                               : writeCopyChecked(r->record, r->signature, r->length, w);
    w->restart = 0;
    // Stops at the first failure; the records before it stay written.
    if (s != NOERROR) return s;
  }
  return NOERROR;
}

// Takes over the whole chain: on each path a node ends either in the output list or with drop, so
// the caller must not use the chain afterwards, whatever the status.
STATUS WriteRecordNodes(recnode_info* first, cdwriter_info* w, void (*drop)(recnode_info*), bool* takenAny) {
  *takenAny = false;
  if (!w) {
    dropChain(first, drop);
    return STS_BAD_ARGUMENT;
  }
  if (w->captureTarget && w->captureRecord) {
    // Handed on one by one: the nodes stay the caller's.
    STATUS status = NOERROR;
    for (recnode_info* n = first; n && status == NOERROR; n = n->next) {
      status = WriteRecord(n->data, n->signature, roundEven(n->length), w);
      w->restart = 0;
    }
    // Runs after a failed capture too, so nodes that were not handed on are dropped along with the
    // others.
    dropChain(first, drop);
    return status;
  }
  if (!w->item || !w->session || !w->session->WorkState) {
    dropChain(first, drop);
    return STS_BAD_ARGUMENT;
  }
  itemstate_info* st = w->item->state;
  const uint16_t mark = w->session->WorkState->MarkWrittenRecords ? RECNODE_WRITTEN : 0;
  STATUS status = NOERROR;
  bool anyTaken = false;
  reclist_info* out = nullptr;  // set once the output piece is open
  recnode_info* n = first;
  while (n) {
    // Saved first, because linking the node resets its next pointer and dropping it may free it.
    recnode_info* next = n->next;
    const uint8_t kind = recordKind(n->signature);
    // The length is the record's rounded up to even, as a copy is written.
    const uint32_t length = nodeLength(n->signature, kind, n->length);
    bool taken = false;
    if (!n->data || !length) {
      status = STS_BAD_ARGUMENT;
    } else if (!out && (!st->outputList || !st->outputList->currentPiece)) {
      status = OpenOutputBuffer(w);
    }
    if (status == NOERROR) {
      // Fetched after the opening, which may have created the list. Once it is set the opening
      // test is skipped, since a later change of piece keeps the same list.
      out = st->outputList;
      status = writeNode(n, kind, length, w, st, mark, &taken);
    }
    w->restart = 0;
    if (taken) {
      anyTaken = true;
    } else {
      // Reached on success as well, for a record that was skipped or merged into the tail.
      n->next = n->prev = nullptr;
      drop(n);
    }
    n = next;
    // Tested after moving on, so n already points at the first node not tried and the current one
    // is not dropped twice.
    if (status != NOERROR) break;
  }
  // What a refusal leaves unwritten.
  dropChain(n, drop);
  *takenAny = anyTaken;
  return status;
}

STATUS WriteTextRun(const char* text, uint32_t length, const uint8_t* header, cdwriter_info* w) {
  if (!w || (!text && length)) return STS_BAD_ARGUMENT;
  // The total must fit the 16-bit length word, so the text can have at most 65527 bytes;
  // WriteRecord applies its own limit on top.
  if (length > 0xFFFF - 8) return STS_BAD_ARGUMENT;
  uint32_t total = length + 8;
  auto* rec = static_cast<uint8_t*>(TRACKED_ALLOC(w->session, total, 0));
  if (!rec) return STS_OUT_OF_MEMORY;
  if (header) {
    // Only bytes 4 to 7 of the given header matter, because signature and length are written over
    // the first four below.
    std::memcpy(rec, header, 8);
  } else {
    const uint8_t standard[8] = {0x85, 0xFF, 0, 0, 1, 0, 0, 10};
    std::memcpy(rec, standard, 8);
  }
  wr16(rec, recsig::TEXT);
  wr16(rec + 2, static_cast<uint16_t>(total));
  if (length) std::memcpy(rec + 8, text, length);
  STATUS s = WriteRecord(rec, recsig::TEXT, total, w);
  // Freed whatever the status, as WriteRecord links a copy and not this block.
  TrackedFree(w->session, rec);
  return s;
}

// The second argument is the signature of the record kind being bracketed. Given the text
// signature, it makes the begin a text bracket for the writer, until a matching WriteEndRecord
// closes it.
STATUS WriteBeginRecord(uint16_t version, uint16_t signature, cdwriter_info* w) {
  uint8_t rec[6] = {0xDD, 6};
  wr16(rec + 2, version);
  wr16(rec + 4, signature);
  return WriteRecord(rec, sig::BEGIN, sizeof rec, w);
}

STATUS WriteEndRecord(uint16_t version, uint16_t signature, cdwriter_info* w) {
  uint8_t rec[6] = {0xDE, 6};
  wr16(rec + 2, version);
  wr16(rec + 4, signature);
  return WriteRecord(rec, sig::END, sizeof rec, w);
}

STATUS WriteColorRecord(uint8_t signature, uint32_t rgb, uint16_t colorFlags, cdwriter_info* w) {
  uint8_t rec[8] = {signature, 8};
  // Bit 0 is set whatever the caller passes: flags of 4 are written as 5.
  wr16(rec + 2, static_cast<uint16_t>(colorFlags | 1u));
  // The lowest byte goes first, so 0x112233 is stored as 0x33, 0x22, 0x11; the top byte of rgb is
  // ignored.
  rec[4] = static_cast<uint8_t>(rgb & 0xFF);
  rec[5] = static_cast<uint8_t>((rgb >> 8) & 0xFF);
  rec[6] = static_cast<uint8_t>((rgb >> 16) & 0xFF);
  rec[7] = 0;
  return WriteRecord(rec, signature, sizeof rec, w);
}

// Three words after the opening two bytes would overrun the layout: there are two words, at 2 and
// 4, and then three 32-bit values at 6, 10 and 14, which end exactly at 18.
STATUS WriteHeaderScopeRecord(uint8_t signature, uint32_t first, uint32_t second, cdwriter_info* w) {
  uint8_t rec[18] = {signature, 18};
  wr16(rec + 2, 2);
  wr16(rec + 4, 0x83);
  wr32(rec + 6, 0);
  wr32(rec + 10, first);
  wr32(rec + 14, second);
  return WriteRecord(rec, signature, sizeof rec, w);
}

STATUS WriteTableLabelRecord(uint16_t labelType, const char* label, uint16_t length, cdwriter_info* w) {
  uint8_t rec[140] = {};
  wr16(rec, sig::TABLELABEL);
  wr16(rec + 2, 140);
  // A label of 200 bytes keeps its first 127, in bytes 4 to 130. Bytes 131 to 137 stay zero, so
  // the text always ends in a zero before the type word.
  uint16_t n = label ? (length > 127 ? 127 : length) : 0;
  if (n) std::memcpy(rec + 4, label, n);
  wr16(rec + 138, labelType);
  return WriteRecord(rec, sig::TABLELABEL, sizeof rec, w);
}

namespace {
// Writes the held records up to the first text or end, then the text, then what closes the
// bracket. Held begin, reference, text, end with a new text gives begin, reference, new text, end.
// The held nodes are copied and stay the caller's.
STATUS writeHeld(recnode_info* held, const char* text, uint32_t length, const uint8_t* header, bool useHeldText,
                 cdwriter_info* w) {
  recnode_info* n = held;
  bool sawBegin = false;
  for (; n && n->signature != sig::END && n->signature != recsig::TEXT; n = n->next) {
    if (n->signature == sig::BEGIN) sawBegin = true;
    STATUS s = WriteRecord(n->data, n->signature, n->length, w);
    if (s != NOERROR) return s;
  }
  STATUS s;
  if (useHeldText) {
    // With no held text there is nothing more to write, though the records in front of it have
    // already gone out.
    if (!n || n->signature != recsig::TEXT) return NOERROR;
    s = WriteRecord(n->data, n->signature, n->length, w);
  } else {
    s = WriteTextRun(text, length, header, w);
  }
  // Without a begin among the records written, no end is owed, so the held records after the text
  // are left out.
  if (s != NOERROR || !sawBegin) return s;
  while (n && n->signature == recsig::TEXT) n = n->next;
  // Goes on up to and including the first end record; anything held behind it is not written.
  for (; n; n = n->next) {
    s = WriteRecord(n->data, n->signature, n->length, w);
    if (s != NOERROR || n->signature == sig::END) return s;
  }
  return NOERROR;
}
}  // namespace

STATUS WriteTextWithPendingBegins(const char* text, uint32_t length, const uint8_t* header, cdwriter_info* w,
                                  recnode_info* held) {
  return writeHeld(held, text, length, header, false, w);
}

STATUS WriteRecordWithPendingBegins(cdwriter_info* w, recnode_info* held) {
  return writeHeld(held, nullptr, 0, nullptr, true, w);
}

namespace {
// The list's next stored value from node on, built in a new host block that
// the note takes over as it is: the type word, then the records that fit in
// the store limit, each whole (an odd one with its zero padding byte).
STATUS nextStoredPiece(const recnode_info*& node, DHANDLE* block, uint32_t* length, bool* done) {
  if (!node) {
    *done = true;
    return NOERROR;
  }
  uint32_t used = 2;  // the type word
  const recnode_info* end = node;
  for (; end; end = end->next) {
    const uint32_t size = roundEven(end->length);
    // A record that does not fit in one block beside the type word cannot be stored, because
    // records are never split.
    if (size > kStoreBlockSize - 2) return STS_BAD_ARGUMENT;
    // The first record is taken even if it is over the limit, so each piece holds at least one and
    // the walk moves on. With a limit of 100, sizes 60, 30 and 20 give 62, then 92, and the third
    // would make 112, so it starts the next piece.
    if (used > 2 && used + size > kStorePieceLimit) break;
    used += size;
  }
  DHANDLE handle = 0;
  // Written whole below: the type word, each record and its padding byte.
  if (STATUS s = HostMemAllocToFill(MEM_TYPE_DEFAULT, used, &handle)) return s;
  auto* at = static_cast<uint8_t*>(HostMemLock(handle));
  if (!at) {
    // The block has not been handed out yet, so it is freed here.
    HostMemFree(handle);
    return ERR_HOST_BAD_HANDLE;
  }
  const uint16_t type = TYPE_COMPOSITE;
  std::memcpy(at, &type, 2);
  at += 2;
  // Each node read before its copy: the copy could otherwise overwrite it as
  // far as the compiler knows, and every field be read again after it.
  for (const recnode_info* n = node; n != end;) {
    const uint32_t size = n->length;
    const uint8_t* data = n->data;
    const recnode_info* next = n->next;
    // Copies the true length and adds the padding itself, so a node need not have a byte beyond an
    // odd record.
    std::memcpy(at, data, size);
    at += size;
    if (size & 1u) *at++ = 0;
    n = next;
  }
  // Moves on only once the block is filled; the next call starts at the first record not yet
  // stored.
  node = end;
  HostMemUnlock(handle);
  *block = handle;
  *length = used;
  return NOERROR;
}

// Stores the list's records as items of the name, each value built once in
// the block the note keeps.
STATUS storeRecordList(reclist_info* list, bool replace) {
  if (!list || !list->note || !list->itemName) return STS_BAD_ARGUMENT;
  return AddItemBlocks(list->note, list->itemName, replace, StoredRecordPieces(list));
}
}  // namespace

NextItemBlock StoredRecordPieces(const reclist_info* list) {
  const recnode_info* node = list ? list->head : nullptr;
  // The position lives in the returned function, which gives one piece per call until done. The
  // list must outlive it and keep its nodes meanwhile; a null or empty list is done at the first
  // call.
  return [node](DHANDLE* block, uint32_t* length, bool* done) mutable {
    return nextStoredPiece(node, block, length, done);
  };
}

STATUS WriteRecordListToItem(reclist_info* list) { return storeRecordList(list, false); }

STATUS ReplaceItemWithRecordList(reclist_info* list) { return storeRecordList(list, true); }

// Frees what was never brought back by a reference or replaced by a new definition. Entries are
// nulled and the count reset, so a second call does nothing.
void FreeSavedPabs(LSXLsiSession* session) {
  if (!session || !session->WorkState) return;
  auto& saved = session->WorkState->SavedPabs;
  for (uint32_t i = 0; i < saved.count; ++i) {
    std::free(saved.entries[i]);
    saved.entries[i] = nullptr;
  }
  saved.count = 0;
}
