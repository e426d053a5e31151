// Text runs: the text records of one font written as HTML or XHTML with
// character references, line breaks, tabs, preserved blanks and automatic
// links; and the flush that the renderers run in the middle of a walk.
#pragma once
#include <cstdint>

#include "host/host_types.h"

struct xmlgen_info;

// Renders the run under the record cursor and leaves the cursor behind it.
// key is the caller's record signature (a text signature also moves the
// cursor on to the next END record); breakOnEmpty renders an empty text
// that stands alone in its paragraph as a line break. 0, or the status of
// an output write or flush that failed.
STATUS ProcessXMLText(xmlgen_info* ctx, uint16_t key, int breakOnEmpty);

// Closes a pending automatic link: the address written so far becomes the
// link target and, once more, the link text.
STATUS CloseAutomaticLink(xmlgen_info* ctx);

// Bytes of generated text in the output buffer (cursor minus buffer start).
size_t BufferedLength(const xmlgen_info* ctx);
// Puts the output cursor on the NUL that ends the text (never backwards).
void SeekOutputEnd(xmlgen_info* ctx);
// Closes a pending automatic link and runs the flush sequence.
STATUS FlushGenerated(xmlgen_info* ctx, int final);
