// A form field written again from the records captured while walking rich
// text: under a name unique in the note, registered in $Fields, with its
// LotusScript events as a script item and its JavaScript events as event
// records.
#pragma once
#include <cstdint>
#include <string>

#include "host/host_types.h"

struct alterctx_info;

// Captured record slots of the chunk state, in order.
enum FieldSlot : int {
  FIELD_SLOT_FIELD = 0,        // 0xFF8A
  FIELD_SLOT_EXT = 1,          // 0xFFB0
  FIELD_SLOT_EXT2 = 2,         // 0xFFFE
  FIELD_SLOT_CONTROL = 3,      // 0xFFF7
  FIELD_SLOT_ATTRIBUTES = 4,   // 0xFF7A
};

constexpr uint32_t kFieldNameLimit = 63;

// newName null takes the captured field's name; fontSpec null keeps the
// field's font, else the item's default font changed by that font text; bracket
// non-zero writes BEGIN, END and an empty text around the field; mode
// "Modify" keeps the name and registers nothing. Records are written first
// and the note's items changed only when every write succeeded. 0; 1028
// without a usable captured field record; 1029 when every candidate name is
// taken (nothing written); else the first failed write's or host status.
STATUS CopyFieldRecords(const char* newName, const char* fontSpec, int bracket, const char* mode,
                        alterctx_info* context);

// The LotusScript text of a field's Entering and Exiting scripts (either
// may be null).
std::string AssembleFieldScript(const char* entering, const char* exiting);

// The event type of a JavaScript event name at the start of text (its own
// length compared, any case), 0 when none.
uint16_t JavaScriptEventType(const char* text, size_t* nameLength);
