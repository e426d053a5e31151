// Collapsible sections: the start of a section built from a title and an
// option string, left open for its caller to fill and close.
#pragma once
#include <cstdint>

#include "host/host_types.h"

struct alterctx_info;

// Section title record flags.
constexpr uint32_t SECTION_ALWAYS = 0x04000000;
constexpr uint32_t SECTION_REPLY_QUOTATION = 0x8000;
constexpr uint32_t SECTION_EXPAND_READING = 0x10;

// Writes the start of a section at the output position of the run: the
// title is the run's first text, the options the session's CallOptions.
// The section's hotspot stays open; EndHotspot closes it. Bad options are
// refused before anything is written; a failed write ends the build with
// its status.
STATUS BuildSectionRecords(alterctx_info* context);
