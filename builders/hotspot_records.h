// Programmable hotspots: action hotspots, buttons, pop-ups and computed
// text, mouse-over pop-ups, subform placeholders and file-upload controls.
#pragma once
#include <cstdint>

#include "host/host_types.h"

struct alterctx_info;

// Writes one hotspot through the context's record writer. The code is in
// the session's code carrier: TextBuffer from offset 12, TextLength bytes
// (the first 12 bytes are the hotspot begin record's head, written here).
// Input it refuses (an action or button without code, an unknown type, a
// text or code too long for its record, a signature that cannot be made)
// writes nothing and returns a status with a message. A failed write stops
// the sequence and its status is returned. The code-length argument is not
// read: the carrier's TextLength counts.
STATUS BuildHotspotRecords(uint16_t type, uint32_t flags, const char* text, uint16_t textLength,
                           const char* options, uint16_t codeLength, alterctx_info* context);
