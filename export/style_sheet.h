// The document-level pass of the generator: the style element derived from
// the paragraph definitions, the body font, the head scripts, the end of
// the head and the body tag; and the tables the walk reads afterwards.
#pragma once
#include <string_view>

#include "host/host_types.h"

struct xmlgen_info;

// Runs over the range from the record cursor to the last record (the
// cursor is not moved) and writes at the output cursor. 0, or 263 when a
// rule cannot be kept or the head does not fit the buffer.
STATUS WriteDocumentHead(xmlgen_info* ctx);
// Releases the paragraph style and border rule tables of the pass.
void ReleaseStyleTables(xmlgen_info* ctx);
// Keeps a paragraph rule of the style element for the definition id.
void KeepParagraphRule(xmlgen_info* ctx, std::string_view rule, uint16_t id);
// The first rule kept for the id; null when none was.
const char* ParagraphRuleOf(const xmlgen_info* ctx, uint16_t id);
