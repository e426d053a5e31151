// Collapsed sections, quoted replies and pass-through HTML. This build
// imports their content as ordinary blocks and text.
#include "htmlimport/element_rules.h"
#include "htmlimport/paragraph_ops.h"

bool IsCollapsedSection(htmlimport_info*, htmlnode_info*, char*, char*, char*) { return false; }
void StartPassthru(alterctx_info*, htmlimport_info*, htmlnode_info*) {}
void EndPassthru(alterctx_info*, htmlimport_info*, htmlnode_info*) {}
