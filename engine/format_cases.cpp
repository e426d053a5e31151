// Font and paragraph formatting: whole text runs take a font change (or a
// highlight) when they match the filter, section bars and buttons take it in
// their own font ids, and paragraph definitions take a paragraph change,
// under a new id when only part of the item shares them.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/font_specs.h"
#include "core/messages.h"
#include "core/paragraph_text.h"
#include "core/paragraphs.h"
#include "core/record_writer.h"
#include "core/rt_item.h"
#include "core/session.h"
#include "core/signatures.h"
#include "core/status.h"
#include "engine/chunk_types.h"
#include "engine/edit_cases.h"
#include "core/rt_chunk.h"
#include "engine/text_runs.h"
#include "host/le_bytes.h"

namespace {

using le::rd16;
using le::wr16;

fontid_info fontAt(const uint8_t* p) { return {p[0], p[1], p[2], p[3]}; }
void putFont(uint8_t* p, const fontid_info& f) {
  p[0] = f.face;
  p[1] = f.attributes;
  p[2] = f.color;
  p[3] = f.pointSize;
}

bool readColor(const recnode_info* n, ColorValue* value) {
  if (!n || n->length < 2 + sizeof(ColorValue)) return false;
  std::memcpy(value, n->data + 2, sizeof *value);
  return true;
}

// Writes the records of a run unchanged, from its first record to its stop.
STATUS writeRunAsItIs(recnode_info* from, const textrun_info& run, alterctx_info* c) {
  for (recnode_info* n = from; n; n = n->next) {
    if (c->rewrite) {
      STATUS status = WriteRecord(n->data, n->signature, n->length, &c->writer);
      if (status != NOERROR) return status;
    }
    if (n == run.stop) break;
  }
  return NOERROR;
}

// The whole-run change of 2363 and 2372: the run's font (and colour value)
// changed in place, then written bracketed only when it carries a colour.
STATUS changeRun(recnode_info* from, const textrun_info& run, alterctx_info* c) {
  fontid_info font = fontAt((run.effect ? run.effect : run.text)->data + 4);
  ColorValue value{};
  const bool hasOwnColor = readColor(run.color, &value);
  if (!TextRunMatchesFontSpec(font, hasOwnColor ? &value : nullptr, c->fontChanges[1], c->fontMasks[1]))
    return writeRunAsItIs(from, run, c);

  uint32_t hasColor = 0, hasEffect = 0;
  ApplyFontChangeToRun(&font, hasOwnColor ? &value : nullptr, &hasColor, &hasEffect, c->fontChanges[0],
                       c->fontMasks[0]);
  putFont(run.text->data + 4, font);
  if (run.effect && run.effect->length >= 8) putFont(run.effect->data + 4, font);
  if (hasOwnColor) std::memcpy(run.color->data + 2, &value, sizeof value);
  MarkItemModified(c);

  STATUS status = NOERROR;
  if (hasEffect) {
    uint8_t effect[8] = {};
    wr16(effect, SIG_CD_TEXTEFFECT);
    wr16(effect + 2, 8);
    putFont(effect + 4, font);
    status = run.effect ? WriteRecord(run.effect->data, SIG_CD_TEXTEFFECT, run.effect->length, &c->writer)
                        : WriteRecord(effect, SIG_CD_TEXTEFFECT, sizeof effect, &c->writer);
  }
  if (status == NOERROR && hasColor) status = WriteBeginRecord(BEGIN_VERSION_HOTSPOT, SIG_CD_TEXT, &c->writer);
  if (status == NOERROR) status = WriteRecord(run.text->data, SIG_CD_TEXT, run.text->length, &c->writer);
  if (status == NOERROR && hasColor) {
    if (run.color) {
      status = WriteRecord(run.color->data, SIG_CD_COLOR, run.color->length, &c->writer);
    } else {
      // A parsed change never names the gradient flag, so a new record is
      // the 8-byte form: nothing follows the change's colour value.
      uint8_t color[2 + sizeof(ColorValue)] = {static_cast<uint8_t>(SIG_CD_COLOR), sizeof color};
      std::memcpy(color + 2, &c->fontChanges[0].colorValue, sizeof(ColorValue));
      status = WriteRecord(color, SIG_CD_COLOR, sizeof color, &c->writer);
    }
    if (status == NOERROR) status = WriteEndRecord(BEGIN_VERSION_HOTSPOT, SIG_CD_TEXT, &c->writer);
  }
  return status;
}

// A section bar or button takes the change in its own font id; a colour
// the change leaves wraps it in a bracket with a colour record.
STATUS changeBarOrButton(alteremit_info* e, alterctx_info* c) {
  const bool bar = e->signature == SIG_CD_SECTION_BAR;
  const uint32_t at = bar ? 8 : 12;
  recnode_info* node = c->currentNode;
  if (!node || node->data != e->record || node->length < at + 4) return NOERROR;
  if (!FontMatchesSpec(fontAt(node->data + at), c->fontChanges[1], c->fontMasks[1])) return NOERROR;
  uint32_t rgb = 0;
  uint16_t flags = 0;
  ApplyFontChangeToBytes(node->data + at, &rgb, &flags, c->fontChanges[0], c->fontMasks[0]);
  MarkItemModified(c);
  const bool colour = bar ? (rgb != 0 || flags != 0) : rgb != 0;
  if (!colour || !node->prev || node->prev->signature == SIG_CD_BEGIN) return NOERROR;
  STATUS status = WriteBeginRecord(BEGIN_VERSION_HOTSPOT, e->signature, &c->writer);
  if (status == NOERROR) status = WriteRecord(node->data, e->signature, node->length, &c->writer);
  if (status == NOERROR) status = WriteColorRecord(static_cast<uint8_t>(SIG_CD_COLOR), rgb, flags, &c->writer);
  if (status == NOERROR) status = WriteEndRecord(BEGIN_VERSION_HOTSPOT, e->signature, &c->writer);
  e->length = 0;
  return status;
}

}  // namespace

STATUS ChangeFontCase(alteremit_info* e, alterctx_info* c) {
  recnode_info* node = c->currentNode;
  if (StartsTextRun(e->record, e->signature, e->length) && node && node->data == e->record) {
    const textrun_info run = CollectTextRun(node);
    if (!run.text || run.text->length < 8) return NOERROR;  // no run: the record stands alone
    e->length = 0;
    c->consumedThrough = run.stop->sequence;
    return changeRun(node, run, c);
  }
  if (c->subCode != 0 && (e->signature == SIG_CD_SECTION_BAR || e->signature == SIG_CD_BUTTON))
    return changeBarOrButton(e, c);
  return NOERROR;
}

STATUS FontInUseCase(alteremit_info* e, alterctx_info* c) {
  if (c->found) return NOERROR;
  recnode_info* node = c->currentNode;
  if (!StartsTextRun(e->record, e->signature, e->length) || !node || node->data != e->record) return NOERROR;
  const textrun_info run = CollectTextRun(node);
  if (!run.text || run.text->length < 8) return NOERROR;
  const fontid_info font = fontAt((run.effect ? run.effect : run.text)->data + 4);
  ColorValue value{};
  const bool hasColor = readColor(run.color, &value);
  if (TextRunMatchesFontSpec(font, hasColor ? &value : nullptr, c->fontChanges[1], c->fontMasks[1])) {
    std::memcpy(c->session->ValueSlot1, "1", 2);
    c->found = 1;
    return STS_END_OF_WALK;  // the answer is known: nothing later can change it
  }
  return NOERROR;
}

namespace {

uint16_t highestIdPlus(alterctx_info* c, uint32_t index) {
  return static_cast<uint16_t>(c->nextParagraphId + index + 2);
}

// Keeps the definition as it stands among the obsoleted copies; returns the
// new id for its changed twin, or 0 when no copy could be kept.
STATUS obsolete(alterctx_info* c, const uint8_t* pab, uint32_t length, uint16_t* newId) {
  *newId = 0;
  auto& saved = c->session->WorkState->SavedPabs;
  if (saved.count >= kMaxSavedPabs) {
    EchoMessage("TARNO: Unable to save additional obsoleted PAB definitions.");
    return NOERROR;
  }
  // The twin's id rides behind the copy: the writer drops copies whose
  // definition it meets again, so a copy's place in the list can change.
  auto* copy = static_cast<uint8_t*>(std::calloc(1, kPabFullLength + 2u));
  if (!copy) return STS_OUT_OF_MEMORY;
  const uint32_t n = std::min<uint32_t>(length, kPabFullLength);
  std::memcpy(copy, pab, n);
  wr16(copy + 2, static_cast<uint16_t>(n));
  *newId = highestIdPlus(c, saved.count);
  wr16(copy + kPabFullLength, *newId);
  saved.entries[saved.count++] = copy;
  return NOERROR;
}

bool matchesFilter(alterctx_info* c, const _CDPABDEFEXT& pab) {
  return PabMatchesFilter(pab, c->filterPab, c->paragraphInclude[1], c->paragraphExclude[1], c->filterMask) != 0;
}

void applyChange(alterctx_info* c, _CDPABDEFEXT* pab) {
  ApplyParagraphChanges(pab, &c->newPab, &c->paragraphChanges, c->paragraphInclude[0], c->paragraphExclude[0],
                        c->paragraphShifts, &c->paragraphMask, c->setImpliedProperties != 0, false);
}

}  // namespace

STATUS ChangeParagraphCase(alteremit_info* e, alterctx_info* c) {
  const int level = std::clamp(c->writer.tableLevel, 0, kMaxTableLevel);
  if (IsCellRecord(e->signature)) {
    c->changedPabId = 0;
    return NOERROR;
  }
  const bool everything = c->chunk->TargetType == 0;
  if (e->signature == SIG_CD_PABDEFINITION) {
    if (e->length < kPabBaseLength) return NOERROR;
    _CDPABDEFEXT& pab = c->changedPab;
    std::memset(&pab, 0, sizeof pab);
    std::memcpy(&pab, e->record, std::min<uint32_t>(e->length, kPabFullLength));
    if (matchesFilter(c, pab)) {
      if (!everything) {
        uint16_t id = 0;
        STATUS status = obsolete(c, e->record, e->length, &id);
        if (status != NOERROR) return status;
        if (id) pab.pab.id = id;
      }
      applyChange(c, &pab);
      MarkItemModified(c);
      c->changedPabId = pab.pab.id;
    }
    pab.pab.length = kPabFullLength;
    e->record = reinterpret_cast<const uint8_t*>(&pab);
    e->length = kPabFullLength;
    return NOERROR;
  }
  if (e->signature != SIG_CD_PABREFERENCE || everything || e->length < 4) return NOERROR;

  // A reference inside a part of the item: its paragraphs get a changed
  // twin of the definition they use, under an id of their own.
  const uint16_t id = rd16(e->record + 2);
  auto& saved = c->session->WorkState->SavedPabs;
  uint8_t* reference = c->referenceCopy;
  std::memcpy(reference, e->record, 4);
  e->record = reference;
  for (uint32_t i = 0; i < saved.count; ++i) {
    const auto* copy = static_cast<const uint8_t*>(saved.entries[i]);
    if (copy && rd16(copy + 4) == id && rd16(copy + kPabFullLength) != 0) {
      wr16(reference + 2, rd16(copy + kPabFullLength));
      c->changedPabId = rd16(reference + 2);
      return NOERROR;
    }
  }
  _CDPABDEFEXT pab = c->currentPab;
  if (c->writer.inTable[level]) {
    const uint16_t column = c->writer.currentColumn[level];
    if (const uint8_t* slot = ColumnPabDefinition(&c->writer, level, column)) std::memcpy(&pab, slot, kPabSlotSize);
  }
  uint16_t length = std::clamp<uint16_t>(pab.pab.length, kPabBaseLength, kPabFullLength);
  pab.pab.id = id;
  uint16_t newId = 0;
  STATUS status = obsolete(c, reinterpret_cast<const uint8_t*>(&pab), length, &newId);
  if (status != NOERROR) return status;
  if (newId) pab.pab.id = newId;
  if (matchesFilter(c, pab)) {
    applyChange(c, &pab);
    c->changedPabId = pab.pab.id;
  }
  pab.pab.length = length;
  wr16(reference + 2, pab.pab.id);
  MarkItemModified(c);
  return WriteRecord(reinterpret_cast<const uint8_t*>(&pab), SIG_CD_PABDEFINITION, length, &c->writer);
}
