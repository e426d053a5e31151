// What the link builders need of a running HTML import. The import lies
// above the builders: it installs these hooks, and the builders find its
// context as the record writer's capture target.
#pragma once
#include "host/host_types.h"

struct alterctx_info;

struct linkimporthooks_info {
  // When the import has a link text node that is a text node: renders it
  // through the context, sets *status and returns 1; else returns 0.
  int (*renderLinkText)(alterctx_info* context, void* import, STATUS* status) = nullptr;
  // The font spec the import remembered for link text, or null.
  const char* (*linkFontSpec)(void* import) = nullptr;
};

void SetLinkImportHooks(const linkimporthooks_info& hooks);
linkimporthooks_info CurrentLinkImportHooks();
