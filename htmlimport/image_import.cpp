// Images. This build leaves images out.
#include "htmlimport/element_rules.h"
#include "htmlimport/paragraph_ops.h"

STATUS ImportImage(alterctx_info*, htmlimport_info*, htmlnode_info*, int) { return NOERROR; }
