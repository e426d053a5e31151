#include "htmlimport/paragraph_ops.h"

#include <cstring>

#include "builders/builder_common.h"
#include "core/record_writer.h"
#include "core/rt_item.h"
#include "core/signatures.h"
#include "engine/alter_contract.h"
#include "htmlimport/pending_records.h"

void NoteStatus(htmlimport_info* im, STATUS status) {
  if (status != NOERROR && im->WalkStatus == NOERROR) im->WalkStatus = status;
}

namespace {

const uint8_t* currentHeader(const alterctx_info* c) {
  return c->writer.item ? c->writer.item->state->defaultTextHeader : nullptr;
}

}  // namespace

void AppendEmptyText(alterctx_info* c, htmlimport_info* im) {
  NoteStatus(im, AppendTextRecord("", 0, currentHeader(c), im));
}

void AppendLineBreakText(alterctx_info* c, htmlimport_info* im) {
  NoteStatus(im, AppendTextRecord("", 1, currentHeader(c), im));
}

void ImportParagraphBreak(alterctx_info* c, htmlimport_info* im) {
  NoteStatus(im, WriteRecord(c->paragraphRecord, SIG_CD_PARAGRAPH, 2, &c->writer));
  NoteStatus(im, WriteRecord(c->currentPabRef, SIG_CD_PABREFERENCE, 4, &c->writer));
  AppendEmptyText(c, im);
  im->TextSinceParagraph = 0;
}

_CDPABDEFEXT* NewImportDefinition(alterctx_info* c, htmlimport_info* im) {
  const uint16_t highest = FindHighestPabID(c->inputList);
  if (highest > c->highestPabId) c->highestPabId = highest;
  im->NewPab = c->currentPab;
  im->NewPab.pab.id = ++c->highestPabId;
  return &im->NewPab;
}

bool ParseImportParagraph(alterctx_info* c, htmlimport_info* im, const char* string, bool preset) {
  for (_CDPABDEFEXT& parsed : c->paragraphChange) {
    parsed.pab.flags = 0;
    parsed.pab.flags2 = 0;
  }
  if (preset) {
    const uint16_t first = im->TableLevel > 0 ? 134 : 0;
    c->paragraphChanges = parachange_info{first, 0, 0, 0, 4, 0};
  }
  std::memset(c->paragraphChangeMask, 0, sizeof c->paragraphChangeMask);
  // A string the parser refuses leaves the definition as it was; without an
  // item there is no parser.
  if (!c->writer.item) return false;
  return c->writer.item->ParseParagraphString(string, "", c->paragraphChange, &c->paragraphChanges,
                                              c->paragraphInclude, c->paragraphExclude, &c->paragraphShifts,
                                              c->paragraphChangeMask) == NOERROR;
}

void ParseAndApplyParagraph(alterctx_info* c, htmlimport_info* im, const char* string, _CDPABDEFEXT* target,
                            bool preset, bool listIndentation) {
  if (!ParseImportParagraph(c, im, string, preset)) return;
  ApplyParagraphChanges(target, &c->paragraphChange[0], &c->paragraphChanges, c->paragraphInclude[0],
                        c->paragraphExclude[0], c->paragraphShifts, &c->paragraphChangeMask[0], listIndentation,
                        false);
}

void CellMarginFix(htmlimport_info* im, _CDPABDEFEXT* d) {
  if (im->TableLevel <= 0 || d->pab.length <= kPabBaseLength) return;
  if (d->firstLineLeftMarginOffset >= 1440) d->firstLineLeftMarginOffset -= 1440;  // offset 74
  if (d->leftMarginOffset >= 1440) d->leftMarginOffset -= 1440;                    // offset 70
}

void WriteImportDefinition(alterctx_info* c, htmlimport_info* im, const _CDPABDEFEXT* d) {
  NoteStatus(im, WriteRecord(reinterpret_cast<const uint8_t*>(d), SIG_CD_PABDEFINITION, d->pab.length, &c->writer));
}

blockstyle_info ImportBlockStyle(const htmlimport_info* im) {
  blockstyle_info style;
  style.units = &im->Units;
  style.rules1 = im->CssRules;
  style.rules2 = im->CssRules2;
  style.rightToLeft = im->RightToLeft != 0;
  style.tableLevel = static_cast<uint16_t>(im->TableLevel > 0 ? im->TableLevel : 0);
  return style;
}
