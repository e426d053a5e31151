// Lists. This build gives each list item a paragraph of its own and no
// list formatting.
#include "htmlimport/element_rules.h"
#include "htmlimport/paragraph_ops.h"

namespace {
void endParagraph(alterctx_info* c, htmlimport_info* im) {
  if (im->TextSinceParagraph != 0) ImportParagraphBreak(c, im);
}
}  // namespace

void StartList(alterctx_info* c, htmlimport_info* im, htmlnode_info*) { endParagraph(c, im); }
void ImportListItem(alterctx_info* c, htmlimport_info* im, htmlnode_info*) { endParagraph(c, im); }
void EndList(alterctx_info* c, htmlimport_info* im, htmlnode_info*) { endParagraph(c, im); }
