// Paragraph blocks, breaks, headings, rules, pre and dl. This build ends a
// paragraph at each block and line break and has no definitions of its
// own yet.
#include "htmlimport/element_rules.h"
#include "htmlimport/paragraph_ops.h"

namespace {
void endParagraph(alterctx_info* c, htmlimport_info* im) {
  if (im->TextSinceParagraph != 0) ImportParagraphBreak(c, im);
}
}  // namespace

void ImportLineBreak(alterctx_info* c, htmlimport_info* im, htmlnode_info*) { ImportParagraphBreak(c, im); }
void ImportDefinitionList(alterctx_info* c, htmlimport_info* im, htmlnode_info*) { endParagraph(c, im); }
void StartBlock(alterctx_info* c, htmlimport_info* im, htmlnode_info*, int) { endParagraph(c, im); }
void EndBlock(alterctx_info* c, htmlimport_info* im, htmlnode_info*) { endParagraph(c, im); }
void StartHeading(alterctx_info* c, htmlimport_info* im, htmlnode_info*) { endParagraph(c, im); }
void EndHeading(alterctx_info* c, htmlimport_info* im, htmlnode_info*) { endParagraph(c, im); }
void ImportHorizontalRule(alterctx_info* c, htmlimport_info* im, htmlnode_info*) { endParagraph(c, im); }
void StartPre(alterctx_info* c, htmlimport_info* im, htmlnode_info*) { endParagraph(c, im); }
void EndPre(alterctx_info* c, htmlimport_info* im, htmlnode_info*) { endParagraph(c, im); }
