// Positioned layers: a bracketed block with the layer's position, box size,
// optional background (colour, image, repeat mode) and one paragraph of
// text with its own paragraph definition and optional hide formula.
#pragma once
#include <cstdint>

#include "host/host_types.h"

struct alterctx_info;

constexpr uint32_t kLayerRecordLength = 18;
constexpr uint32_t kLayerPositionLength = 72;
constexpr uint32_t kLayerBoxSizeLength = 90;
constexpr uint32_t kLayerBackgroundLength = 44;
constexpr uint32_t kPabHideHeadLength = 14;

enum : uint8_t { LAYER_STATIC = 0, LAYER_ABSOLUTE = 1, LAYER_RELATIVE = 2, LAYER_FIXED = 3 };

// Writes a layer at the output position of the run. position, when given,
// holds up to four fields separated by ';': top, left, width, height (empty
// fields are skipped). The options give the edges, size, scheme, offsets,
// background, HTML attributes, Text= and TextFont=; the paragraph changes
// are the ones the run parsed; a compiled hide formula waits in the
// session's text buffer (TextLength 0: none). Every record is made before
// the first is written: texts too long for a record write nothing and
// answer 1028; a failed write stops the build with its status.
STATUS BuildLayerRecords(uint16_t zIndex, alterctx_info* context, const char* options, const char* position);
