// Hide rules: whether a paragraph, or a whole table of paragraphs, is left
// out of the output, by the paragraph definition's hide flags and by its
// hide formula evaluated against the item's note.
#pragma once
#include <cstdint>

#include "host/host_types.h"

struct xmlgen_info;
struct recnode_info;

// Paragraph definition flags read here (flags word at 62, second flags at 68).
constexpr uint16_t PAB_HIDE_READ = 0x0010;
constexpr uint16_t PAB_HIDE_PREVIEW = 0x0040;
constexpr uint16_t PAB_HIDE_FORMULA = 0x0800;
constexpr uint16_t PAB_HIDE_NOTES = 0x8000;
constexpr uint16_t PAB2_HIDE_WEB = 0x0001;

// The rules for the paragraph reference under the record cursor, whose
// definition the context's pabIndex names. Hidden (1): the cursor is moved
// over the paragraph's text and nothing is written. Shown (0): nothing
// changes. Only with RespectHiddenFormulas= "Yes". status receives the
// failure of starting or stopping a hide formula (the paragraph is then
// shown), else 0.
int HideParagraphByRules(xmlgen_info* ctx, uint16_t key, uint16_t depth, STATUS* status);

// 1 when every paragraph of the table that starts at *node is hidden (a
// table without paragraphs too); *node then moves behind the table's end
// record (or to where the scan stopped). 0, *node unchanged, without
// RespectHiddenFormulas= "Yes", for a null node, or when a paragraph is
// shown or has no definition. Sets pabIndex to each paragraph's
// definition; the statuses of its formulas are not kept.
int IsTableHidden(xmlgen_info* ctx, recnode_info** node);
