// Hotspots of a generation: links, pop-ups, computed text, script events,
// document links with their icons, section titles inside hotspots and file
// attachment hotspots.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "host/host_ids.h"
#include "host/host_types.h"

struct xmlgen_info;
struct recnode_info;

// Renders the hotspot whose begin record is under the record cursor, up to
// its end record, and leaves the cursor behind that end (and behind an END
// record right after it). depth is the dispatcher's depth plus 1.
STATUS PXMLH(xmlgen_info* ctx, uint16_t key, uint16_t depth);
// The dispatch's renderer of hotspot begins: PXMLH one level below depth.
STATUS RenderHotspot(xmlgen_info* ctx, uint16_t key, uint16_t depth);

// Writes the a element of the link record under the cursor: the complete
// icon link (withIcon 1) or only its opening "<a href=...>". currentNote (may
// be null) is set to 1 when the link became an in-page link to the note
// being rendered. The cursor is not moved.
STATUS ProcessXMLDoclink(xmlgen_info* ctx, uint16_t key, uint16_t depth, int withIcon, int* currentNote);
// The link record under the cursor as a complete icon link (the dispatch's
// renderer of link records).
STATUS RenderDocumentLink(xmlgen_info* ctx, uint16_t key, uint16_t depth);
// 1 when the link points at the note (its own id or the sent copy's), else 0.
int IsLinkToCurrentNote(DHANDLE note, const doclink_info* link);
// The host link address of a link appended to out for mode 2419 (any other
// mode appends nothing); noCommand leaves the open command out. Returns 0.
STATUS BuildNotesLinkURL(const doclink_info* link, std::string& out, uint16_t mode, uint16_t kind,
                         const xmlgen_info* ctx, int noCommand);

// The built-in link icon pictures (GIF89a): 0 database, 1 view, 2 document,
// 3 anchor link. Null for any other kind.
const uint8_t* BuiltinLinkIcon(int kind, size_t* size);

// Appends a link address as an href value: &, ", < and > as entities,
// controls and characters outside ASCII as percent-encoded UTF-8; with
// encodeFileNames "\" as "/" and a blank as "%20".
void AppendHrefText(std::string& out, const char* text, size_t length, bool encodeFileNames);
// Appends a server name as the host of an address: letters, digits and
// ". - _ :" as they are, every other byte percent-encoded.
void AppendHostName(std::string& out, const char* server);

// The section title bar under the cursor, inside a hotspot.
STATUS WriteSectionTitle(xmlgen_info* ctx);
// The closing rule of the mail-form section saved at the current hotspot
// depth, written at the hotspot end; clears the saved title bar.
STATUS WriteSectionRule(xmlgen_info* ctx);

// The file attachment hotspot (type 4) under the cursor. handled is set when
// the hotspot was consumed whole (the cursor then stands behind it); linkOpen
// is set when an a element was opened whose "</a>" is on the close-tag stack.
STATUS WriteAttachmentHotspot(xmlgen_info* ctx, int* linkOpen, bool* handled);


