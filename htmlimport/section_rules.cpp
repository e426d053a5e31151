// Collapsed sections, quoted replies and pass-through HTML. This build
// imports their content as ordinary blocks and text.
#include "htmlimport/element_rules.h"
#include "htmlimport/paragraph_ops.h"

bool IsCollapsedSection(htmlimport_info*, htmlnode_info*, char*, char*, char*) { return false; }
bool IsSectionBody(htmlimport_info*, htmlnode_info*) { return false; }
bool StartSectionDiv(alterctx_info*, htmlimport_info*, htmlnode_info*) { return false; }
bool IsQuotedReplyBlockquote(const htmlnode_info*) { return false; }
void EndQuotedReply(alterctx_info*, htmlimport_info*, htmlnode_info*) {}
void StartPassthru(alterctx_info*, htmlimport_info*, htmlnode_info*) {}
void EndPassthru(alterctx_info*, htmlimport_info*, htmlnode_info*) {}
