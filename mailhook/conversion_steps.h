// The steps of the mail roads that other subsystems provide. The roads call
// them only through this table, so that a step that is not there yet answers
// STS_NOT_SUPPORTED and the message goes on unchanged.
#pragma once
#include <cstdint>

#include "host/host_types.h"

class QuelmRTItem;
class QuelmRTChunk;
struct linkctx_info;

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

struct mailhooksteps_info {
  // Connects the item to the note's item (default: QuelmRTItem::ConnectBackend).
  STATUS (*connectItem)(QuelmRTItem* item, DHANDLE note, const char* itemName, int create);
  // Reads the chunk's "GraphicStorage" into the buffer; its length, 0 when unreadable.
  uint16_t (*graphicStorage)(QuelmRTChunk* chunk, char* buffer, uint16_t size);
  // Sets "GraphicStorage" to "inline" on the chunk's graphic.
  STATUS (*makeGraphicInline)(QuelmRTChunk* chunk);
  STATUS (*convertBitmaps)(QuelmRTChunk* chunk, const char* options);
  // Renders the item as MIME part items of its note; 0 when it did.
  STATUS (*convertToMIME)(QuelmRTItem* item, const mimerequest_info* request);
  // Document-link conversion of a message.
  STATUS (*holdMessage)(linkctx_info* context, DHANDLE note);
  STATUS (*copyToTraceDb)(linkctx_info* context, DHANDLE note, const char* path);
  STATUS (*convertDocLinks)(linkctx_info* context, DHANDLE note);
  // The open and update roads; both answer 0.
  STATUS (*handleOpenEvent)(DHANDLE database, DHANDLE note, const char* procName, int serverSide);
  STATUS (*handleUpdateEvent)(DHANDLE database, DHANDLE note, const char* procName, int serverSide);
};

// The steps this build has; the others answer STS_NOT_SUPPORTED.
mailhooksteps_info DefaultMailHookSteps();
// Installs steps; a null member keeps the default. Null restores every default.
void SetMailHookSteps(const mailhooksteps_info* steps);
// The steps in force, copied once per event.
mailhooksteps_info CurrentMailHookSteps();
