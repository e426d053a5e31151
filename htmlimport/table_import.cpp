// Tables. This build gives each row and cell a paragraph of its own and
// writes no table records.
#include "htmlimport/element_rules.h"
#include "htmlimport/paragraph_ops.h"

namespace {
void endParagraph(alterctx_info* c, htmlimport_info* im) {
  if (im->TextSinceParagraph != 0) ImportParagraphBreak(c, im);
}
}  // namespace

void StartTable(alterctx_info* c, htmlimport_info* im, htmlnode_info*) { endParagraph(c, im); }
void StartTableRow(alterctx_info* c, htmlimport_info* im, htmlnode_info*) { endParagraph(c, im); }
void StartTableCell(alterctx_info* c, htmlimport_info* im, htmlnode_info*) { endParagraph(c, im); }
void EndTable(alterctx_info* c, htmlimport_info* im, htmlnode_info*) { endParagraph(c, im); }

uint16_t StagedColumnWidth(const htmlimport_info* im, int, int column) {
  const SessionWorkState* work = im->Session ? im->Session->WorkState : nullptr;
  if (!work || column < 0 || column >= 64) return 0;
  return work->TableStaging.columnWidths[column];
}
