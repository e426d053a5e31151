// Paragraph, table and sort-key properties: reading and setting a target's
// paragraph style, ids, style name and hide-when formula, expanding short
// paragraph definitions, the pass-through HTML switch, fit to window, the
// margins, cell colour, row labels and cell borders, and the sort keys of a
// table's rows.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/messages.h"
#include "core/paragraph_text.h"
#include "core/paragraphs.h"
#include "core/record_writer.h"
#include "core/rt_item.h"
#include "core/session.h"
#include "core/signatures.h"
#include "core/status.h"
#include "core/tracked_alloc.h"
#include "engine/chunk_types.h"
#include "engine/edit_cases.h"
#include "core/rt_chunk.h"
#include "core/sort_keys.h"
#include "engine/engine_api.h"
#include "host/le_bytes.h"

namespace {

using le::rd16;
using le::wr16;

constexpr uint32_t kCellLength = 18;
constexpr uint16_t kLabelLength = 140;
constexpr uint16_t kMaxLabelText = 127;
constexpr uint16_t kMaxKeyLength = 1023;
constexpr uint16_t kFirstRowArray = 255;

// Keeps the depth inside the per-level arrays; levels deeper than kMaxTableLevel share the last
// slot.
int depthSlot(int32_t depth) { return std::clamp<int32_t>(depth, 0, kMaxTableLevel); }
SessionWorkState* work(alterctx_info* c) { return c->session->WorkState; }

// The record in place in the item's list, when the case holds the current node's own bytes.
uint8_t* ownBytes(const alteremit_info* e, alterctx_info* c) {
  // Null when the case is working on a copy, so that callers which edit in place leave such a
  // record alone.
  return c->currentNode && c->currentNode->data == e->record ? c->currentNode->data : nullptr;
}

bool isCell(const alteremit_info* e) { return IsCellRecord(e->signature) && e->length >= 4; }

// A copy of a text of at most max bytes (to its NUL) into a tracked block.
char* trackedCopy(alterctx_info* c, const char* text, uint32_t length) {
  // The caller vouches that length bytes can be read from text; the added NUL is not counted in
  // length.
  auto* copy = static_cast<char*>(TRACKED_ALLOC(c->session, length + 1u, 1));
  if (!copy) return nullptr;
  std::memcpy(copy, text, length);
  copy[length] = '\0';
  return copy;
}

STATUS setKey(alterctx_info* c, const char* text, uint32_t length) {
  sortkey_info& row = c->sortKeys[c->sortKeyCount - 1];
  // The copy is made before the old key is freed, so a failed allocation leaves the row as it was.
  // There must be at least one row, and setting found keeps later records from replacing this
  // row's key.
  char* copy = trackedCopy(c, text, length);
  if (!copy) return STS_OUT_OF_MEMORY;
  TrackedFree(c->session, row.keyText);
  row.keyText = copy;
  row.keyLength = static_cast<uint16_t>(length);
  c->found = 1;
  return NOERROR;
}

// Only the text is folded to upper case, so the prefix must be given in capitals. A text shorter
// than the prefix fails at its NUL.
bool startsNoCase(const char* text, const char* prefix) {
  if (!text) return false;
  for (; *prefix; ++prefix, ++text) {
    char a = *text, b = *prefix;
    if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 'a' + 'A');
    if (a != b) return false;
  }
  return true;
}
// The length is used as an index only after the prefix has matched, which keeps it within the
// text.
bool equalsNoCase(const char* text, const char* word) { return startsNoCase(text, word) && !text[std::strlen(word)]; }

// One more sort row: the first 255 share one array; past it the array grows
// one row at a time.
STATUS addSortRow(alterctx_info* c) {
  if (c->sortKeyCount == UINT16_MAX) return STS_OUT_OF_MEMORY;
  // Rows 1 to 255 fit the first array. The 256th call finds 255 rows in use and allocates room for
  // 256, and so on by one; a reference to a row does not outlive such a call.
  if (!c->sortKeys || c->sortKeyCount >= kFirstRowArray) {
    const uint32_t room = c->sortKeys ? c->sortKeyCount + 1u : kFirstRowArray;
    auto* rows = static_cast<sortkey_info*>(TRACKED_ALLOC(c->session, room * sizeof(sortkey_info), 1));
    if (!rows) return STS_OUT_OF_MEMORY;
    if (c->sortKeys) {
      // The key texts are not copied, only their pointers: they now belong to the new array, so
      // the old one is freed alone.
      std::memcpy(rows, c->sortKeys, c->sortKeyCount * sizeof(sortkey_info));
      TrackedFree(c->session, c->sortKeys);
    }
    c->sortKeys = rows;
  }
  sortkey_info& row = c->sortKeys[c->sortKeyCount++];
  // The row begins and ends at the current record until a later cell or the table end moves its
  // end. Clearing found opens the search for its key.
  row = sortkey_info{c->recordNumber, c->recordNumber, nullptr, 0, 0};
  c->found = 0;
  return NOERROR;
}

bool columnWanted(alterctx_info* c) {
  const int d = depthSlot(c->rowTableDepth);
  // A subCode of 0 accepts text from every column.
  return c->subCode == 0 || c->cellColumn[d] == c->subCode;
}

}  // namespace

// Sort keys of a table's rows.
STATUS SortKeysCase(alteremit_info* e, alterctx_info* c) {
  const uint16_t s = e->signature;
  if (isCell(e)) {
    // The first cell met fixes the depth being sorted, and cells at other depths are then ignored.
    // This keeps a nested table from adding rows.
    if (c->rowTableDepth == 0) c->rowTableDepth = c->tableDepth;
    if (c->tableDepth != c->rowTableDepth) return NOERROR;
    const int d = depthSlot(c->tableDepth);
    // Rows are counted here rather than read from the cell's row byte,
    // which wraps in a table of more than 256 rows.
    const uint8_t column = e->record[3];
    c->cellColumn[d] = column;
    if (column == 0) {
      // Column 0 starts a row, so the row before it ends at the record just before this cell.
      if (c->sortKeyCount > 0) c->sortKeys[c->sortKeyCount - 1].lastRecord = c->recordNumber - 1;
      ++c->stagingRows[d];
      STATUS status = addSortRow(c);
      if (status != NOERROR) return status;
    }
    if (c->sortKeyCount == 0 || c->stagingRows[d] == 0) return NOERROR;
    const uint16_t row = static_cast<uint16_t>(c->stagingRows[d] - 1);
    // Only tells the first row (0) from the rest (1); it is not a row number.
    c->cellRow[d] = row == 0 ? 0 : 1;
    if (row == 0) {
      // With number1 set, the first row is pinned whatever number2 says, and further rows while
      // their 0-based number is below number2. A number2 of 3 pins rows 0, 1 and 2.
      if (c->number1) c->sortKeys[c->sortKeyCount - 1].pinned = 1;
      c->stagingColumns[d] = static_cast<uint16_t>(column + 1);
    } else if (c->number1 && row < c->number2) {
      c->sortKeys[c->sortKeyCount - 1].pinned = 1;
    }
    return NOERROR;
  }
  // Records before the first cell have no row to belong to.
  if (c->sortKeyCount == 0) return NOERROR;
  // The walk has already left the table when its end record arrives.
  if (IsTableEndRecord(s)) {
    if (c->tableDepth + 1 == c->rowTableDepth) c->sortKeys[c->sortKeyCount - 1].lastRecord = c->recordNumber - 1;
    return NOERROR;
  }
  if (c->tableDepth != c->rowTableDepth) return NOERROR;
  // The first matching record of a row gives its key.
  if (c->found) return NOERROR;
  if (s == SIG_CD_TEXT && e->length > 8 && columnWanted(c) && equalsNoCase(c->text2, "TEXT")) {
    const int d = depthSlot(c->tableDepth);
    // With number1 set the first row gets an empty key rather than its text, and still counts as
    // found. Otherwise a text record of 1100 bytes gives 1092 bytes, cut to 1023.
    const uint32_t length = (c->number1 && c->cellRow[d] == 0) ? 0 : std::min<uint32_t>(e->length - 8, kMaxKeyLength);
    return setKey(c, reinterpret_cast<const char*>(e->record + 8), length);
  }
  // A section bar is taken from any column, and one of exactly 14 bytes gives an empty key.
  if (s == SIG_CD_SECTION_BAR && e->length >= 14 && startsNoCase(c->text2, "SECTION"))
    return setKey(c, reinterpret_cast<const char*>(e->record + 14), e->length - 14);
  if (s == SIG_CD_TABLELABEL && e->length > 4 && columnWanted(c) &&
      (startsNoCase(c->text2, "TABLABEL") || startsNoCase(c->text2, "ROWLABEL"))) {
    const char* label = reinterpret_cast<const char*>(e->record + 4);
    // The label ends at its NUL or at the end of the record, whichever comes first.
    return setKey(c, label, static_cast<uint32_t>(strnlen(label, e->length - 4)));
  }
  return NOERROR;
}

// The older single-key form: the key of the last row from its first text,
// section bar, OLE object or button.
STATUS SortKeyCase(alteremit_info* e, alterctx_info* c) {
  // This form adds no rows itself: one must exist before it is called, and the first hit ends the
  // search until found is cleared.
  if (c->found || c->sortKeyCount == 0) return NOERROR;
  const uint16_t s = e->signature;
  if (isCell(e)) {
    c->cellColumn[depthSlot(c->tableDepth)] = e->record[3];
    return NOERROR;
  }
  const int d = depthSlot(c->tableDepth);
  const bool column = c->subCode == 0 || c->cellColumn[d] == c->subCode;
  if (s == SIG_CD_TEXT && e->length > 8 && column && equalsNoCase(c->text2, "TEXT"))
    return setKey(c, reinterpret_cast<const char*>(e->record + 8), std::min<uint32_t>(e->length - 8, kMaxKeyLength));
  if (s == SIG_CD_SECTION_BAR && e->length >= 14 && startsNoCase(c->text2, "SECTION"))
    return setKey(c, reinterpret_cast<const char*>(e->record + 14), e->length - 14);
  if (s == SIG_CD_OLEOBJECT && e->length >= 18 && startsNoCase(c->text2, "OLEFILENAME")) {
    // The stored length is held to what the record really has after its 18 fixed bytes, so a wrong
    // count cannot read past the end.
    const uint32_t length = std::min<uint32_t>(rd16(e->record + 12), e->length - 18);
    return setKey(c, reinterpret_cast<const char*>(e->record + 18), length);
  }
  if (s == SIG_CD_BUTTON && e->length >= 16 && startsNoCase(c->text2, "BUTTON"))
    return setKey(c, reinterpret_cast<const char*>(e->record + 16), e->length - 16);
  return NOERROR;
}

// The target's paragraph definition as a paragraph property string. A
// reference finds its definition in the table the walk keeps of the
// definitions it has passed.
STATUS ParagraphStyleCase(alteremit_info* e, alterctx_info* c) {
  if (c->found) return NOERROR;
  // Stays the answer when a reference's definition is not found in the list.
  _CDPABDEFEXT pab = c->currentPab;
  if (e->signature == SIG_CD_PABDEFINITION) {
    // Zeroed first, so a short definition reads as zero past its end instead of mixing with the
    // current one.
    std::memset(&pab, 0, sizeof pab);
    std::memcpy(&pab, e->record, std::min<uint32_t>(e->length, kPabFullLength));
  } else if (e->signature == SIG_CD_PABREFERENCE && e->length >= 4) {
    // Searched once: the answer ends the search of the walk.
    const uint16_t id = rd16(e->record + 2);
    // Goes backward from the current record, so the nearest earlier definition with this id wins
    // when the id was defined more than once.
    for (const recnode_info* n = c->currentNode; n; n = n->prev) {
      if (n->signature != SIG_CD_PABDEFINITION || n->length < 6 || rd16(n->data + 4) != id) continue;
      std::memset(&pab, 0, sizeof pab);
      std::memcpy(&pab, n->data, std::min<uint32_t>(n->length, kPabFullLength));
      break;
    }
  } else {
    return NOERROR;
  }
  char* slot = c->session->ValueSlot3;
  slot[0] = '\0';
  PabToText(pab, slot, kValueSlotSize, c->number1 != 0);
  c->found = 1;
  return NOERROR;
}

STATUS PabIdCase(alteremit_info* e, alterctx_info* c) {
  if (c->found) return NOERROR;
  // The id sits at a different offset in each record type; 0 marks a record that has none.
  uint32_t at = 0;
  if (e->signature == SIG_CD_PABDEFINITION) at = 4;
  else if (e->signature == SIG_CD_PABREFERENCE) at = 2;
  else if (e->signature == SIG_CD_STYLENAME) at = 6;
  if (at == 0 || e->length < at + 2) return NOERROR;
  work(c)->ParagraphId = rd16(e->record + at);
  c->found = 1;
  return NOERROR;
}

STATUS StyleNameCase(alteremit_info* e, alterctx_info* c) {
  if (c->found || e->signature != SIG_CD_STYLENAME || e->length < 8) return NOERROR;
  const char* name = reinterpret_cast<const char*>(e->record + 8);
  // The name need not have a NUL inside the record, and it is cut to leave room for one in the
  // slot.
  const size_t n = std::min<size_t>(strnlen(name, e->length - 8), kValueSlotSize - 1);
  std::memcpy(c->session->ValueSlot1, name, n);
  c->session->ValueSlot1[n] = '\0';
  c->found = 1;
  return NOERROR;
}

STATUS HideFormulaGetCase(alteremit_info* e, alterctx_info* c) {
  if (c->found || e->signature != SIG_CD_PABHIDE || e->length < 14) return NOERROR;
  LSXLsiSession* s = c->session;
  const uint32_t n = std::min<uint32_t>(e->length - 14, kTextBufferSize - 1);
  std::memcpy(s->TextBuffer, e->record + 14, n);
  s->TextBuffer[n] = '\0';
  // The formula is copied by length and may hold zero bytes, so readers need TextLength and not
  // the NUL.
  s->TextLength = static_cast<uint16_t>(n);
  c->found = 1;
  return NOERROR;
}

namespace {

uint16_t formulaLength(alterctx_info* c) {
  return static_cast<uint16_t>(std::min<uint32_t>(c->session->TextLength, kTextBufferSize));
}

// Changes only bit 0x0800 of the flags word at offset 62, and the record must reach at least to
// byte 64.
void setHideFlag(uint8_t* pab, bool on) {
  const uint16_t flags = rd16(pab + 62);
  wr16(pab + 62, on ? static_cast<uint16_t>(flags | 0x0800) : static_cast<uint16_t>(flags & ~0x0800));
}

STATUS writeHide(alterctx_info* c, uint16_t id) {
  LSXLsiSession* s = c->session;
  const uint16_t f = formulaLength(c);
  // Rounds up to an even length: formulas of 5 and of 6 bytes both give a record of 20. The
  // zeroing below fills the pad byte.
  const uint32_t length = (f + 14u + 1u) & ~1u;
  auto* hide = static_cast<uint8_t*>(TRACKED_ALLOC(s, length, 1));
  if (!hide) return STS_OUT_OF_MEMORY;
  std::memset(hide, 0, length);
  wr16(hide, SIG_CD_PABHIDE);
  wr16(hide + 2, static_cast<uint16_t>(length));
  wr16(hide + 4, id);
  std::memcpy(hide + 14, s->TextBuffer, f);
  STATUS status = WriteRecord(hide, SIG_CD_PABHIDE, length, &c->writer);
  TrackedFree(s, hide);
  // Later paragraphs are tied to the formula through this id, and hideWhenPabSet keeps a second
  // formula record from being written.
  c->hideWhenPabId = id;
  c->hideWhenPabSet = 1;
  return status;
}

STATUS writeFormRef(alterctx_info* c, uint16_t referenceId) {
  // Laid out byte by byte, low byte first: the signature with the record length 6 beside it, the
  // id that carries the formula, then the id that refers to it.
  const uint8_t record[6] = {static_cast<uint8_t>(SIG_CD_PABFORMREF), 6,
                             static_cast<uint8_t>(c->hideWhenPabId & 0xFF), static_cast<uint8_t>(c->hideWhenPabId >> 8),
                             static_cast<uint8_t>(referenceId & 0xFF), static_cast<uint8_t>(referenceId >> 8)};
  return WriteRecord(record, SIG_CD_PABFORMREF, sizeof record, &c->writer);
}

// Keeps an old definition among the saved copies; its new id, or 0 when
// the copies are full and the id stays.
STATUS saveForHide(alterctx_info* c, const uint8_t* record, uint32_t length, uint16_t* newId) {
  *newId = 0;
  auto& saved = work(c)->SavedPabs;
  if (saved.count >= kMaxSavedPabs) {
    EchoMessage("TARNO: Unable to save additional obsoleted PAB definitions.");
    return NOERROR;
  }
  // At least full size and zero filled, so a short definition can later be read as a full one; its
  // length word is then set to the true length.
  auto* copy = static_cast<uint8_t*>(std::calloc(1, std::max<uint32_t>(length, kPabFullLength)));
  if (!copy) return STS_OUT_OF_MEMORY;
  std::memcpy(copy, record, length);
  if (length < kPabFullLength) wr16(copy + 2, static_cast<uint16_t>(length));
  *newId = static_cast<uint16_t>(c->nextParagraphId + 2 + saved.count);
  // The copy now belongs to SavedPabs. The id above counts from the copies already kept: with
  // nextParagraphId at 40, the first gets 42 and the second 43.
  saved.entries[saved.count++] = copy;
  c->savedPabId = *newId;
  return NOERROR;
}

}  // namespace

// A new hide-when formula for the paragraphs of the target; the old
// formulas of the target go. Outside the whole item the definitions move to
// new ids so that paragraphs outside the target keep their old form.
STATUS HideFormulaSetCase(alteremit_info* e, alterctx_info* c) {
  // Definitions are rewritten with the hide flag set or cleared, and references are pointed at the
  // new ids. The case writes its own records and then sets the incoming length to 0, so that the
  // old one is dropped.
  const uint16_t s = e->signature;
  const bool formula = formulaLength(c) > 0;
  const bool renumber = c->chunk->TargetType != 0;
  const uint16_t R = c->nextParagraphId;
  if (s == SIG_CD_PABHIDE || s == SIG_CD_PABFORMREF) {
    e->length = 0;
    return NOERROR;
  }
  // The flags word ends at byte 64, so shorter definitions are passed through unchanged.
  if (s == SIG_CD_PABDEFINITION && e->length >= 64) {
    uint8_t* pab = c->hidePab;
    const uint32_t n = std::min<uint32_t>(e->length, kPabFullLength);
    std::memset(pab, 0, kPabFullLength);
    std::memcpy(pab, e->record, n);
    if (renumber) {
      uint16_t id = 0;
      // The untouched record is saved before the copy gets its new id. The saved old id is what
      // later references are looked up by.
      STATUS status = saveForHide(c, e->record, e->length, &id);
      if (status != NOERROR) return status;
      if (id) wr16(pab + 4, id);
    }
    setHideFlag(pab, formula);
    STATUS status = WriteRecord(pab, SIG_CD_PABDEFINITION, n, &c->writer);
    if (status != NOERROR) return status;
    MarkItemModified(c);
    // The formula is written once, behind the first definition; hideWhenPabSet then holds it back
    // for the others.
    if (!c->hideWhenPabSet && formula) {
      status = writeHide(c, rd16(pab + 4));
      if (status != NOERROR) return status;
    }
    e->length = 0;
    return NOERROR;
  }
  // When the target is the whole item the ids have not changed, so references may stay as they
  // are.
  if (s != SIG_CD_PABREFERENCE || e->length < 4 || !renumber) return NOERROR;

  uint8_t reference[4];
  std::memcpy(reference, e->record, 4);
  const uint16_t id = rd16(reference + 2);
  STATUS status = NOERROR;
  if (c->hideWhenPabSet) {
    auto& saved = work(c)->SavedPabs;
    bool known = false;
    for (uint32_t i = 0; i < saved.count && !known; ++i) {
      const uint16_t oldId = saved.entries[i] ? rd16(static_cast<const uint8_t*>(saved.entries[i]) + 4) : 0;
      if (oldId == id || (i == 0 && id == c->replacedPabId)) known = true;
    }
    if (known) {
      wr16(reference + 2, c->savedPabId ? c->savedPabId : static_cast<uint16_t>(id + R));
    } else {
      // A reference to a definition not met in the target gets a definition of its own, written
      // before the reference. Its id is set far from the others: id 7 with R at 40 gives 1047.
      LoadDefaultPab(id, 0x1 | 0x2, c);
      uint8_t* pab = reinterpret_cast<uint8_t*>(&c->defaultPab);
      wr16(pab + 4, static_cast<uint16_t>(id + R + 1000));
      setHideFlag(pab, formula);
      const uint16_t length = std::clamp<uint16_t>(c->defaultPab.pab.length, kPabBaseLength, kPabFullLength);
      status = WriteRecord(pab, SIG_CD_PABDEFINITION, length, &c->writer);
      if (status != NOERROR) return status;
      wr16(reference + 2, rd16(pab + 4));
    }
    status = WriteRecord(reference, SIG_CD_PABREFERENCE, 4, &c->writer);
    if (status != NOERROR) return status;
    MarkItemModified(c);
    // A paragraph under another id than the formula's own is linked to it by a form reference;
    // without a formula there is nothing to link.
    if (formula && rd16(reference + 2) != c->hideWhenPabId) status = writeFormRef(c, rd16(reference + 2));
    e->length = 0;
    return status;
  }

  const int d = depthSlot(c->writer.tableLevel);
  _CDPABDEFEXT pab = c->currentPab;
  // Inside a table the paragraph may follow its column's own definition, which then takes the
  // place of the current one.
  if (c->writer.inTable[d]) {
    const uint16_t column = c->writer.currentColumn[d];
    if (const uint8_t* slot = ColumnPabDefinition(&c->writer, d, column)) std::memcpy(&pab, slot, kPabSlotSize);
  }
  uint8_t* bytes = reinterpret_cast<uint8_t*>(&pab);
  setHideFlag(bytes, formula);
  const uint16_t newId = static_cast<uint16_t>(R + 2 + work(c)->SavedPabs.count);
  pab.pab.id = newId;
  c->hideWhenPabId = newId;
  const uint16_t length = std::clamp<uint16_t>(pab.pab.length, kPabBaseLength, kPabFullLength);
  status = WriteRecord(bytes, SIG_CD_PABDEFINITION, length, &c->writer);
  if (status != NOERROR) return status;
  MarkItemModified(c);
  // Remembers the id this reference had, so that later references to it can be recognised.
  c->replacedPabId = id;
  wr16(reference + 2, newId);
  if (formula) {
    // The order matters: the definition comes first, then the formula that names its id, then the
    // reference that uses it.
    status = writeHide(c, newId);
    if (status != NOERROR) return status;
  }
  status = WriteRecord(reference, SIG_CD_PABREFERENCE, 4, &c->writer);
  c->nextParagraphId = static_cast<uint16_t>(R + 1);
  e->length = 0;
  return status;
}

STATUS ExpandPabCase(alteremit_info* e, alterctx_info* c) {
  // Full-size definitions pass unchanged, which also keeps the copy below within hidePab.
  if (e->signature != SIG_CD_PABDEFINITION || e->length >= kPabFullLength) return NOERROR;
  uint8_t* pab = c->hidePab;
  std::memset(pab, 0, kPabFullLength);
  std::memcpy(pab, e->record, e->length);
  // The length word inside the record must agree with the new length set in e below.
  wr16(pab + 2, kPabFullLength);
  wr16(pab + 68, static_cast<uint16_t>(rd16(pab + 68) | 0x8000));
  const uint32_t one = 1, four = 4;
  std::memcpy(pab + 82, &one, 4);
  std::memcpy(pab + 86, &four, 4);
  // The record now points into hidePab, so it is good only until that buffer is filled again.
  e->record = pab;
  e->length = kPabFullLength;
  MarkItemModified(c);
  return NOERROR;
}

STATUS PassthruSetCase(alteremit_info* e, alterctx_info* c) {
  if (e->signature != SIG_CD_HTMLBEGIN && e->signature != SIG_CD_HTMLEND) return NOERROR;
  // With subCode 0 both marks are dropped and the pass-through state is carried by the writer
  // instead.
  if (c->subCode == 0) {
    c->writer.inPassThroughHTML = e->signature == SIG_CD_HTMLBEGIN ? 1 : 0;
    e->length = 0;
    return NOERROR;
  }
  recnode_info* node = c->currentNode;
  // Otherwise a begin mark survives only as the item's first record and an end mark only as its
  // last, which removes the pairs in between.
  if (e->signature == SIG_CD_HTMLBEGIN && !(node && node->sequence == 1)) e->length = 0;
  if (e->signature == SIG_CD_HTMLEND && !(node && !node->next)) e->length = 0;
  return NOERROR;
}

STATUS FitToWindowGetCase(alteremit_info* e, alterctx_info* c) {
  if (c->found || !IsTableBeginRecord(e->signature) || e->length < 14) return NOERROR;
  std::snprintf(c->session->ValueSlot1, kValueSlotSize, "%s", (rd16(e->record + 12) & 0x01) ? "TRUE" : "FALSE");
  c->found = 1;
  return NOERROR;
}

STATUS FitToWindowSetCase(alteremit_info* e, alterctx_info* c) {
  // All edits here are made in the item's own bytes; a record that is a copy is left alone.
  uint8_t* own = ownBytes(e, c);
  QuelmRTItem* item = c->writer.item;
  const int d = depthSlot(c->tableDepth);
  if (e->signature == SIG_CD_PRETABLEBEGIN && own && e->length >= 8) {
    uint32_t flags;
    std::memcpy(&flags, own + 4, 4);
    // Switching off clears both bits 0x01 and 0x40, while switching on sets 0x40 only when the
    // item forces tables to the window.
    if (c->number1 == 0) flags &= ~0x41u;
    else flags |= 0x01u | (item->state->ForceToWindow ? 0x40u : 0u);
    std::memcpy(own + 4, &flags, 4);
    MarkItemModified(c);
  } else if (IsTableBeginRecord(e->signature) && own && e->length >= 14) {
    // Kept per depth, as the cells that follow are resized only while their table's mark is set.
    c->fitMark[d] = item->state->ForceToWindow;
    const uint16_t flags = rd16(own + 12);
    wr16(own + 12, c->number1 ? static_cast<uint16_t>(flags | 0x01) : static_cast<uint16_t>(flags & ~0x01));
    MarkItemModified(c);
  } else if (IsCellRecord(e->signature) && own && e->length >= 10 && c->fitMark[d]) {
    // The stored width is a share of 28800: 14400 with a default table width of 9360 gives 4680.
    // The product is formed in 32 bits, as it does not fit in 16.
    const uint16_t width =
        static_cast<uint16_t>(static_cast<uint32_t>(rd16(own + 8)) * item->DefaultTableWidth / 28800u);
    uint16_t left = rd16(own + 4);
    // The first column keeps its left edge and each later one starts where the cell before it
    // ended. This relies on cells arriving in column order.
    if (own[3] != 0) {
      left = c->rightEdge[d];
      wr16(own + 4, left);
    }
    const uint16_t right = static_cast<uint16_t>(left + width);
    wr16(own + 6, right);
    c->rightEdge[d] = right;
    MarkItemModified(c);
  } else if (IsTableEndRecord(e->signature)) {
    // The walk has already left the table at its end record, so the mark is one level deeper.
    c->fitMark[depthSlot(c->tableDepth + 1)] = 0;
  }
  return NOERROR;
}

STATUS MarginsCase(alteremit_info* e, alterctx_info* c) {
  uint16_t left = 0, right = 0;
  if (IsCellRecord(e->signature) && e->length >= 8) {
    left = rd16(e->record + 4);
    right = rd16(e->record + 6);
  } else if (e->signature == SIG_CD_PABDEFINITION && e->length >= 18) {
    left = rd16(e->record + 14);
    right = rd16(e->record + 16);
  } else {
    return NOERROR;
  }
  // A left margin of 0 counts as not set: values of 1440, 0 and 720 give 720. For the same reason
  // minLeftMargin starts from 0.
  if (left != 0 && (c->minLeftMargin == 0 || left < c->minLeftMargin)) c->minLeftMargin = left;
  if (right != 0 && right > c->maxRightMargin) c->maxRightMargin = right;
  return NOERROR;
}

STATUS CellColorGetCase(alteremit_info* e, alterctx_info* c) {
  auto& parsed = work(c)->ParsedColor;
  if (IsCellRecord(e->signature) && e->length >= kCellLength) {
    if (c->found) return NOERROR;
    c->found = 1;
    // The index is valid only when bit 0x01 of byte 11 is set; otherwise the parsed index keeps
    // its earlier value.
    if (e->record[11] & 0x01) parsed.index = rd16(e->record + 16);
  } else if (e->signature == SIG_CD_CELLCOLOR && e->length >= 7 && (!c->found || parsed.rgb == 0)) {
    // A colour record is still taken after the cell has set found, as long as no rgb is known.
    // Bytes 0x10, 0x20, 0x30 give 0x302010.
    c->found = 1;
    parsed.rgb = e->record[4] + e->record[5] * 256u + e->record[6] * 65536u;
  }
  return NOERROR;
}

STATUS RowLabelGetCase(alteremit_info* e, alterctx_info* c) {
  if (c->found || e->signature != SIG_CD_TABLELABEL || e->length <= 4) return NOERROR;
  const char* label = reinterpret_cast<const char*>(e->record + 4);
  // The precision holds the copy to the record, since the label may fill it without a NUL.
  std::snprintf(c->session->ValueSlot1, kValueSlotSize, "%.*s", static_cast<int>(strnlen(label, e->length - 4)),
                label);
  c->found = 1;
  return NOERROR;
}

STATUS RowLabelSetCase(alteremit_info* e, alterctx_info* c) {
  // The text is cut at number1 bytes and at 127 at most; no text gives an empty label.
  const uint16_t length =
      c->text1 ? static_cast<uint16_t>(strnlen(c->text1, std::min<uint16_t>(c->number1, kMaxLabelText))) : 0;
  if (e->signature == SIG_CD_TABLELABEL && c->tableDepth == c->rowTableDepth && !c->found) {
    uint8_t* record = c->scratch;
    std::memset(record, 0, kLabelLength);
    std::memcpy(record, e->record, std::min<uint32_t>(e->length, kLabelLength));
    const uint32_t room = std::min<uint32_t>(e->length, kLabelLength);
    // An existing label keeps its record size, so the text needs 4 bytes before it and a NUL
    // after: 10 characters need 15 bytes.
    if (room < 4u + length + 1u) return STS_BAD_RECORD;
    // Clears the whole old text, so that no tail of a longer label remains after a shorter one.
    std::memset(record + 4, 0, room - 4);
    if (length) std::memcpy(record + 4, c->text1, length);
    e->record = record;
    e->length = room;
    c->found = 1;
    MarkItemModified(c);
    return NOERROR;
  }
  if (!IsCellRecord(e->signature) || e->length < 4 || c->tableDepth != c->rowTableDepth) return NOERROR;
  // A label is looked for between the first and second cell of a row. Column 0 starts a new row,
  // and if column 1 arrives with found still 0, the row has no label and one is written.
  if (e->record[3] == 0) {
    c->found = 0;
  } else if (e->record[3] == 1 && !c->found) {
    STATUS status = WriteTableLabelRecord(0, c->text1, length, &c->writer);
    if (status != NOERROR) return status;
    c->found = 1;
    MarkItemModified(c);
  }
  return NOERROR;
}

// Rebuilds a cell's borders from four characters: top, bottom, left, right.
STATUS CellBordersCase(alteremit_info* e, alterctx_info* c) {
  if (!IsCellRecord(e->signature) || !c->text1) return NOERROR;
  // Four characters are read: a shorter text is refused rather than read past.
  if (strnlen(c->text1, 4) < 4) return STS_BAD_ARGUMENT;
  uint8_t* own = ownBytes(e, c);
  if (!own || e->length < 14) return NOERROR;
  // A character that is no digit counts as 0 in the wide form.
  auto wide = [](char ch) -> uint16_t { return (ch >= '0' && ch <= '9') ? static_cast<uint16_t>(ch - '0') : 0; };
  const char* t = c->text1;
  // One nibble a side, from the low end left, right, top, bottom: the text "1234" gives 0x2143.
  wr16(own + 12, static_cast<uint16_t>((wide(t[0]) << 8) | (wide(t[1]) << 12) | wide(t[2]) | (wide(t[3]) << 4)));
  uint8_t narrow = own[10];
  // The older byte has two bits a side, in the order of the text: "1201" gives 0x10 for top, 0x80
  // for bottom, 0 for left and 0x04 for right, together 0x94. Only widths 0 to 2 are put here.
  const int shifts[4] = {4, 6, 0, 2};
  for (int i = 0; i < 4; ++i) {
    if (t[i] != '0' && t[i] != '1' && t[i] != '2') continue;  // keeps the side's old bits
    narrow = static_cast<uint8_t>((narrow & ~(3u << shifts[i])) | ((t[i] - '0') << shifts[i]));
  }
  own[10] = narrow;
  MarkItemModified(c);
  return NOERROR;
}
