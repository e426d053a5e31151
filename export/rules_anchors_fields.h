// Small records of the generator's dispatch that become one element each:
// a horizontal rule, a named anchor and a form field.
#pragma once
#include <cstdint>

#include "host/host_types.h"

struct xmlgen_info;

// Horizontal rule flags (DWORD at offset 4).
constexpr uint32_t HRULE_WIDTH_PERCENT = 0x04;
constexpr uint32_t HRULE_NO_SHADE = 0x08;
// Field data types (WORD at offset 6 of a field record).
constexpr uint16_t FIELD_TYPE_RICH_TEXT = 1;
constexpr uint16_t FIELD_TYPE_TEXT = 0x500;
constexpr uint16_t FIELD_TYPE_TEXT_LIST = 0x501;

// The rule under the record cursor as an hr element; moves the cursor on.
// 0, or the status of an output write that did not fit.
STATUS WriteHorizontalRule(xmlgen_info* ctx);
// The anchor under the record cursor as a named a element; moves the cursor on.
STATUS WriteNamedAnchor(xmlgen_info* ctx);
// The field record under the record cursor as a form control (a text area
// for rich text, an input for text and text lists; nothing for other
// types). The cursor stays.
STATUS WriteFieldElement(xmlgen_info* ctx, uint16_t key);
