// Decoding the MIME part items of an inbound message: the HTML text of its
// first text/html part in the host character set, its inline GIF and JPEG
// pictures, and its inline application parts as attachments of the note.
#pragma once
#include <cstdint>
#include <string_view>

#include "host/host_types.h"
#include "htmlimport/inbound_images.h"

class LSXLsiSession;

// A source the page would load from an address, in a note not released for
// delayed images: judged on the parsed page (its elements and attributes),
// never on the decoded bytes, where a word of text may read "src=".
constexpr STATUS STS_REMOTE_IMAGES_REFUSED = 5081;
constexpr size_t kInboundOptionTextSize = 64;
constexpr uint32_t kInboundPartBodyLimit = 65342;  // image and application bodies at or above are passed over

// What the HTML parser is told about the decoded text: empty, "Charset='"
// and the part's charset name, or "Charset='utf-8" once the text was
// translated from the part's set. Each conversion holds its own.
struct inboundoptions_info {
  char text[kInboundOptionTextSize] = {};
};

// One stored part item value read apart. False when the value is no sound
// part (its texts would run past it).
struct inboundpart_info {
  uint32_t flags = 0;
  uint8_t partType = 0;
  std::string_view boundary;
  std::string_view headers;
  std::string_view body;  // the attachment's name when the body is held in a file
};
bool ReadInboundPart(const uint8_t* value, uint32_t length, inboundpart_info* part);

// The decoded text of the first part of the name whose headers name the
// content type: 0 with the text (a new NUL-ended buffer the caller frees
// with std::free, NUL not counted) or with no text when the note has no item
// of that name; 546 when no part is one, 263, 257 or a host status.
// The parser's option text for it goes to *options (null: not wanted).
// lent: the buffer is one of the thread's kept blocks, for the caller to
// give back with keptblocks::Give instead.
STATUS FindMIMETextPart(DHANDLE note, const char* itemName, const char* contentType, char** text, uint32_t* length,
                        inboundoptions_info* options = nullptr, bool lent = false);
// Decodes one part item value (type word first); 546 when it is not a body
// part with headers naming the content type (null: any).
STATUS DecodeMIMETextPart(DHANDLE note, const uint8_t* value, uint32_t valueLength, const char* contentType,
                          char** text, uint32_t* length, inboundoptions_info* options = nullptr, bool lent = false);

// The inline pictures of every part of the name, in part order; status 0,
// or 14409 when a picture kind stops the rendering (the list so far is
// freed and null comes back).
mimeimage_info* CollectMIMEImageParts(DHANDLE note, const char* itemName, const char* contentType, STATUS* status,
                                      LSXLsiSession* session);
// Appends at most one entry to *list; 546 when the part is no picture.
STATUS DecodeMIMEImagePart(const uint8_t* value, uint32_t valueLength, DHANDLE note, const char* contentType,
                           mimeimage_info** list);

// Attaches the inline application parts of the name to the note as files;
// the first failure of an attachment is answered (the walk goes on).
STATUS AttachMIMEApplicationParts(DHANDLE note, const char* itemName, LSXLsiSession* session);
STATUS AttachMIMEApplicationPart(const uint8_t* value, uint32_t valueLength, DHANDLE note);
