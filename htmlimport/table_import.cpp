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
