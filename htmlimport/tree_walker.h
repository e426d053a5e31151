// The tree walker: turns the parsed tree into rich text records, which
// collect in the import's pending list (directly, or through the record
// writer while it captures for the import).
#pragma once
#include "htmlimport/import_context.h"

struct alterctx_info;

// Walks node and everything below it. The first failing step's status is
// kept in the import's WalkStatus and the walk goes on.
void WalkHTMLTree(alterctx_info* context, htmlimport_info* import, htmlnode_info* node, int depth);
