// Links and pop-ups: note links (to a database, view or document), URL
// links, hypertext links found by link matching, and pop-up hotspots. A
// Begin builder leaves its hotspot open for the caller's content; the Build
// builder closes it with EndHotspot (builder_common.h).
//
// Input a builder refuses (a missing target, an unknown link kind, an id
// that is not hexadecimal, texts too long for their records) writes nothing
// and returns a status with a message. A failed write stops the builder and
// its status is returned.
#pragma once
#include <cstdint>

#include "host/host_types.h"

struct alterctx_info;

// Link kinds, kept in the chunk's slotCount.
constexpr uint16_t LINK_KIND_BARE = 1;     // the link export record only (a link icon)
constexpr uint16_t LINK_KIND_HOTSPOT = 3;  // a link hotspot around visible text
constexpr uint16_t LINK_KIND_URL = 4;

// A note link from the chunk's six string slots (target replica id or URL,
// view id, note id, comment, server hint, anchor) and its link kind; the
// action's three numbers give the lengths of the comment, server hint and
// anchor (0: the whole text; never more than the text) and receive the
// lengths used. A visible text with a target holding ':', '/' or '.' makes a
// URL link. With hotspotOnly the hotspot is opened without visible text.
// opened (may be null) tells whether a hotspot was opened that EndHotspot
// must close.
STATUS BeginNotesLinkHotspot(const char* text, uint16_t textLength, alterctx_info* context, int hotspotOnly,
                             int* opened = nullptr);
STATUS BuildNotesLinkHotspot(const char* text, uint16_t textLength, alterctx_info* context);

// A URL link hotspot; lengths of 0 measure the texts (the visible text not
// when noText is set, which writes no visible text).
STATUS BeginURLLinkHotspot(const char* text, uint16_t textLength, const char* url, uint16_t urlLength,
                           alterctx_info* context, int noText);
STATUS BuildURLLinkHotspot(const char* text, uint16_t textLength, const char* url, uint16_t urlLength,
                           alterctx_info* context);

// A complete link to the note of that id in the work state's link target
// database, around linkText; displayText (may be null) is its comment.
STATUS BuildHypertextLink(const char* linkText, const char* displayText, uint32_t noteId, const char* options,
                          alterctx_info* context);

// A pop-up hotspot showing popupText over anchorText.
STATUS BeginPopupHotspot(const char* anchorText, const char* popupText, const char* options,
                         alterctx_info* context, int noText);
STATUS BuildPopupHotspot(const char* anchorText, const char* popupText, const char* options,
                         alterctx_info* context);
