// Font elements. This build keeps the item's default font throughout.
#include "htmlimport/element_rules.h"
#include "htmlimport/paragraph_ops.h"

void PushFont(alterctx_info*, htmlimport_info*, htmlnode_info*) {}
void PopFont(alterctx_info*, htmlimport_info*, htmlnode_info*) {}
