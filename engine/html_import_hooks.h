// What the chunk engine needs of the HTML import, which lies above it: the
// import installs these hooks, and the engine's HTML roads (AppendHTML and
// the "Quelm...htm" file import) call them. Without them those roads answer
// 1031 and change nothing.
#pragma once
#include "host/host_types.h"

struct alterctx_info;
struct reclist_info;

struct htmlimporthooks_info {
  STATUS (*importFile)(const char* path, const char* options, alterctx_info* context) = nullptr;
  // Converts the parse that a parse-only import left in the session's first
  // cached buffer, else parses and converts the text.
  STATUS (*importText)(const char* text, const char* options, alterctx_info* context) = nullptr;
  STATUS (*importFromItem)(reclist_info* source, reclist_info* target, const char* options,
                           alterctx_info* context) = nullptr;
};

void SetHtmlImportHooks(const htmlimporthooks_info& hooks);
htmlimporthooks_info CurrentHtmlImportHooks();
