// Links and anchors. This build imports a link's text as plain text.
#include "htmlimport/element_rules.h"
#include "htmlimport/paragraph_ops.h"

STATUS ImportAnchor(alterctx_info*, htmlimport_info*, htmlnode_info*, int) { return NOERROR; }
