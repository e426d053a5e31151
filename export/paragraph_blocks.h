// Paragraph references rendered as block elements: div or p elements with
// the paragraph's style, or items of nested ordered and unordered lists.
#pragma once
#include <cstdint>

#include "host/host_types.h"

struct xmlgen_info;

// The renderer of the paragraph reference under the record cursor: closes
// the blocks of the previous paragraph that end here, opens the new
// paragraph's block or list item, and moves the cursor on. 0, or the status
// of an output write that did not fit.
STATUS RenderParagraphReference(xmlgen_info* ctx, uint16_t key, uint16_t depth);
