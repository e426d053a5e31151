// Positioned content: a layer written as a division whose inline style
// carries its position, size and background, and a layout region as a
// relatively positioned division holding one absolutely positioned
// division per text element.
#pragma once
#include <cstdint>

#include "host/host_types.h"

struct xmlgen_info;

// The layer whose BEGIN (or layer record) is under the record cursor; its
// content is rendered by the dispatch one level deeper (depth). The cursor
// ends behind the layer's END record. 0, or the first failure.
STATUS PXMLL(xmlgen_info* ctx, uint16_t key, uint16_t depth);
// The layout region whose record is under the record cursor; the cursor
// ends behind its layout end record. 0, or the status of an element's text.
STATUS RenderLayoutRegion(xmlgen_info* ctx, uint16_t depth);
