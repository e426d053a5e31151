// The web editor's back end: the HTML an editor stored in an item becomes
// the rich text of the connected item, styled by the editor's style sheet
// (a file resource of the database). QuelmRTItem::ConvertFromHTMLBackend is
// declared with the item.
#pragma once
#include <cstdint>
#include <string>

#include "host/host_types.h"
#include "htmlimport/import_context.h"

struct alterctx_info;
class QuelmRTItem;

// The text (text mode) or the attached file data (file mode) of every item
// of the name in the note. 0 with a heap buffer (NUL-terminated; the caller
// frees it with std::free) and its length; 0 and no buffer when the note has
// no item of the name; 263 when an out pointer is missing; 257 when an item
// of the name is not rich text; else a host status of the item reads. In
// text mode a paragraph adds one blank when paragraphBlanks is set.
STATUS ReadItemText(DHANDLE note, const char* name, char** buffer, uint32_t* length, int paragraphBlanks,
                    int fileMode);

// The style sheet a back end attached to the chunk the import runs on,
// parsed into the import's first rule list. The walker calls it once, at
// depth 1, before anything else of the document is walked.
void ParseChunkStyleSheet(alterctx_info* context, htmlimport_info* import);

// The file data of the style sheet resource of that name in the item's
// database, as one line: line breaks, tabs and zero bytes become blanks.
// Null (length 0) for an empty name or a sheet that cannot be read; the
// caller frees the text with std::free.
char* ReadEditorStyleSheet(QuelmRTItem* item, const char* name, uint32_t* length);

// The options the back end imports with: the caller's options (their first
// optionsLength bytes; all of them when 0) and, when prefixLength is not 0,
// LocalResourcePrefix='...' with the prefix cut to that length behind them.
std::string EditorImportOptions(const char* options, uint32_t optionsLength, const char* prefix,
                                uint16_t prefixLength);
