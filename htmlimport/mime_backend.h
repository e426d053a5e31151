// The MIME back end that QuelmRTItem::ConvertFromMIMEBackend reaches.
#pragma once
#include <cstdint>

#include "host/host_types.h"

class QuelmRTItem;

// Renders the MIME items of the name in the item's note as rich text. 14409
// when the message's pictures or remote images stop the rendering (the item
// stays MIME, not connected); 0 otherwise, also when nothing was rendered:
// the item's type tells. A rendering that failed leaves every item of the
// note as it was and its status in the item's lastStatus.
uint16_t ConvertFromMIME(QuelmRTItem* item, DHANDLE note, const char* itemName, const char* options, uint16_t unused1,
                         const char* unused2, uint16_t unused3);
// Makes connects to MIME items use it.
void InstallMimeBackend();
