// The import's side of the engine's HTML roads: the hooks the chunk engine
// calls (QuelmRTChunk::AppendHTML and the file import reach the import only
// through them), installed when the library loads.
#include "core/session.h"
#include "core/alter_contract.h"
#include "core/upward_hooks.h"
#include "htmlimport/import_context.h"
#include "htmlimport/mime_backend.h"

namespace {

STATUS importTextRoad(const char* text, const char* options, alterctx_info* c) {
  const cachedbuf_info* first = c->session && c->session->WorkState ? c->session->WorkState->CachedBuffers : nullptr;
  if (first && first->buffer && first->capacity >= sizeof(htmlimport_info) && HoldsParsedImport(first->buffer))
    return ImportHTMLText(text, 0, options, c, reinterpret_cast<htmlimport_info*>(first->buffer),
                          IMPORT_CONVERT_EARLIER_PARSE);
  return ImportHTMLText(text, 0, options, c, nullptr, IMPORT_PARSE_AND_CONVERT);
}

// Installed when the library or the program loads.
const bool installedAtLoad = (InstallHtmlImportHooks(), true);

}  // namespace

// Nothing calls into this file from below, so a static link would drop it
// and its hooks with it: the import's archive asks every program that links
// it for this symbol (CMakeLists.txt), which brings the file in.
extern "C" const bool CorvaneHtmlImportLinked = installedAtLoad;

// The engine's HTML roads, installed at load (the calls upward are listed in
// core/upward_hooks.h).
void InstallHtmlImportHooks() {
  htmlimporthooks_info hooks;
  hooks.importFile = &ImportHTMLFile;
  hooks.importText = &importTextRoad;
  hooks.importFromItem = &ImportHTMLFromItem;
  SetHtmlImportHooks(hooks);
  InstallMimeBackend();
}
