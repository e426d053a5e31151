// Positioned layers. This build imports a layer's content in the flow.
#include "htmlimport/element_rules.h"
#include "htmlimport/paragraph_ops.h"

STATUS ImportLayer(alterctx_info*, htmlimport_info*, htmlnode_info*, int) { return NOERROR; }
