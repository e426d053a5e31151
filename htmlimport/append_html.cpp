// The import's side of the engine's HTML roads: the hooks the chunk engine
// calls (QuelmRTChunk::AppendHTML and the file import reach the import only
// through them), installed when the library loads.
#include "core/session.h"
#include "core/alter_contract.h"
#include "engine/html_import_hooks.h"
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

// A lower layer reaches a higher one only through a hook table that the
// higher one installs; none includes a higher layer's headers. The tables:
// - SetHtmlImportHooks (engine/html_import_hooks.h): the engine's HTML roads
//   (AppendHTML, the file import); installed here, at load, in the shared
//   library and in a program linked with the static archives alike.
// - SetMimeBackend (core/rt_item.h): an item's MIME rendering; installed here
//   through InstallMimeBackend.
// - SetLinkImportHooks (builders/link_import_hooks.h): the link builders'
//   import steps; installed by htmlimport/link_import.cpp and text_runs.cpp.
// - SetBorderApplier (core/picture_records.h): picture borders; installed by
//   InstallPictureBorderApplier (builders/table_records.cpp).
// - SetGeneratorHooks (core/export_contract.h): the generation walk's
//   renderer; installed by InstallGeneratorHooks (export/generation_entry.cpp)
//   before every generation walk.
// - SetChunkDeleter (core/session.h): the session's tear-down of chunks;
//   installed by every new chunk (core/rt_chunk.cpp).
// - SetMailHookSteps (mailhook/conversion_steps.h): the add-in's conversion
//   steps; the defaults are built in.
void InstallHtmlImportHooks() {
  htmlimporthooks_info hooks;
  hooks.importFile = &ImportHTMLFile;
  hooks.importText = &importTextRoad;
  hooks.importFromItem = &ImportHTMLFromItem;
  SetHtmlImportHooks(hooks);
  InstallMimeBackend();
}
