// The property queries of the per-record filter: a target's records
// described as option text (the table query and the query by target type).
#pragma once
#include "core/alter_contract.h"

STATUS TablePropertiesCase(alteremit_info* emit, alterctx_info* context);
STATUS TargetPropertiesCase(alteremit_info* emit, alterctx_info* context);

// The HTML attribute actions, the property text applied by target type and
// the field capture.
STATUS HtmlValueGetCase(alteremit_info* emit, alterctx_info* context);         // 2421
STATUS HtmlValueSetCase(alteremit_info* emit, alterctx_info* context);         // 2422
STATUS TargetPropertiesSetCase(alteremit_info* emit, alterctx_info* context);  // 2437
STATUS FieldCaptureCase(alteremit_info* emit, alterctx_info* context);         // 2416

// An HTML attribute record made from the six keys prefix+"ID=", "Class=",
// "Style=", "Title=", "Other=", "Name=": a key given replaces the old
// record's text of its place (old null: a new record). Made in out, at most
// capacity bytes, with valueSlot as the value work area; the length, padded
// to even, goes to written. 1028 when the record does not fit.
STATUS BuildAttributeRecordFromKeys(const char* options, const char* prefix, const uint8_t* old, uint32_t oldLength,
                                    uint16_t signature, char* valueSlot, uint8_t* out, uint32_t capacity,
                                    uint32_t* written);

// The link properties: texts, ids and URL of a link (15), the rewrite with
// the staged note-link parts (2362), a new URL (55), the target frame (43, 44).
STATUS LinkPropertyGetCase(alteremit_info* emit, alterctx_info* context);
STATUS LinkRewriteCase(alteremit_info* emit, alterctx_info* context);
STATUS UrlSetCase(alteremit_info* emit, alterctx_info* context);
STATUS TargetFrameGetCase(alteremit_info* emit, alterctx_info* context);
STATUS TargetFrameSetCase(alteremit_info* emit, alterctx_info* context);

// Points the emitted record at a zero-filled tracked block of the length
// made even, which the tail writes and releases; null without memory.
uint8_t* ReplaceEmittedRecord(alteremit_info* emit, alterctx_info* context, uint32_t length);
// A caption record's font (bytes 7 to 10) and RGB colour (flags word at 11,
// red, green, blue at 13 to 15) from a font spec: a standard colour below
// 16 without an RGB takes the palette's, unless keepTextColor. 0 or the
// font spec's status.
STATUS ApplyCaptionFont(uint8_t* caption, const char* spec, bool keepTextColor, alterctx_info* context);
