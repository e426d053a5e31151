// The second half of every import: the unit factors and the document's
// character set, the walk of the parsed tree into pending records, and the
// replay of those records through the record writer of the alteration.
#pragma once
#include <cstddef>
#include <cstdint>

#include "htmlimport/import_context.h"

struct alterctx_info;

// What ConvertHTMLTree answers besides a status of the walk or the replay.
constexpr uint16_t CONVERSION_WARNINGS = 1;  // the parse counted warnings only: success
constexpr uint16_t CONVERSION_ERRORS = 2;    // the parse counted errors: nothing converted

// 2 when the parse counted errors (nothing is walked or written); else the
// first failed step of the walk or the first refused replay write (nothing
// more is written); else 1 when it counted warnings; else 0. Releases the
// tree, the lexer, the pending records and the style rules, and always
// leaves the writer's capture cleared.
uint16_t ConvertHTMLTree(const char* keywords, alterctx_info* context, htmlimport_info* import);

// The character set the document's head names, from a meta element with
// http-equiv or name "Content-Type" and a content holding charset=, or a
// meta with a charset attribute; the first such meta wins. output (size
// bytes) is emptied first. 1 when found.
int GetMetaCharset(htmlnode_info* root, char* output, size_t size);

// The entry points' status for a conversion result: 1 is success, 2 is 257.
STATUS ConversionStatus(uint16_t result);
