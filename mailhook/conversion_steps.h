// The steps of the mail roads that work on the message's Body: the roads
// call them directly.
#pragma once
#include <cstdint>

#include "host/host_types.h"

class QuelmRTItem;
class QuelmRTChunk;

// What the outbound road asks of the MIME writer.
struct mimerequest_info {
  const char* targetItem;        // "Body"
  const char* htmlContentType;   // Content-Type: text/html; charset="iso-8859-1"
  const char* plainContentType;  // null: no plain part
  const char* htmlFormat;        // "HTML"
  const char* options;
  uint32_t optionsLength;
  const char* htmlOptions;
  uint32_t htmlOptionsLength;
  void* linkCallback;  // null
};

// Reads the chunk's "GraphicStorage" into the buffer; its length, 0 when unreadable.
uint16_t GraphicStorage(QuelmRTChunk* chunk, char* buffer, uint16_t size);
// Sets "GraphicStorage" to "inline" on the chunk's graphic.
STATUS MakeGraphicInline(QuelmRTChunk* chunk);
// Converts the bitmap pictures of the chunk's item (an item without any is
// left as it is).
STATUS ConvertMessageBitmaps(QuelmRTChunk* chunk, const char* options);
// Renders the item as MIME part items of its note; 0 when it did.
STATUS WriteMimeParts(QuelmRTItem* item, const mimerequest_info* request);

// Tests only: a writer used in place of WriteMimeParts's own; null restores it.
using MimeWriterFn = STATUS (*)(QuelmRTItem* item, const mimerequest_info* request);
void SetMimeWriter(MimeWriterFn writer);
