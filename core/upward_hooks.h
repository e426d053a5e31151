// The calls upward: a lower layer reaches a higher one only through these
// hook tables, which the higher one installs; none includes a higher layer's
// headers. Every layer sees this header; the stores are in the core.
//
// - The HTML import's roads, called by the chunk engine (AppendHTML, the file
//   import): installed by InstallHtmlImportHooks (htmlimport/append_html.cpp)
//   when the library loads, in the shared library and a static link alike.
// - An item's MIME rendering, called by the core's connect: installed by
//   InstallMimeBackend (htmlimport/mime_backend.cpp).
// - The import's link steps, called by the link builders: installed by
//   htmlimport/link_import.cpp and htmlimport/text_runs.cpp.
// - Picture borders, called by the core's picture records: installed by
//   InstallPictureBorderApplier (builders/table_records.cpp).
// - The generation walk's renderer, called by the alteration engine:
//   installed by InstallGeneratorHooks (export/generation_entry.cpp) before
//   every generation walk.
#pragma once
#include <cstdint>

#include "host/host_types.h"

class LSXLsiSession;
class QuelmRTItem;
struct alterctx_info;
struct pabequiv_info;
struct reclist_info;
struct recnode_info;
struct xmlgen_info;

// What the chunk engine needs of the HTML import. Without these hooks the
// engine's HTML roads (AppendHTML and the "Quelm...htm" file import) answer
// 1031 and change nothing.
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

// The MIME back end that connects to MIME items use (null: none, and such a
// connect answers STS_NOT_SUPPORTED).
using MimeBackendFn = uint16_t (*)(QuelmRTItem* item, DHANDLE note, const char* itemName, const char* options,
                                   uint16_t value1, const char* text, uint16_t value2);
void SetMimeBackend(MimeBackendFn backend);
MimeBackendFn CurrentMimeBackend();

// What the link builders need of a running HTML import; the builders find
// its context as the record writer's capture target.
struct linkimporthooks_info {
  // When the import has a link text node that is a text node: renders it
  // through the context, sets *status and returns 1; else returns 0.
  int (*renderLinkText)(alterctx_info* context, void* import, STATUS* status) = nullptr;
  // The font spec the import remembered for link text, or null.
  const char* (*linkFontSpec)(void* import) = nullptr;
};
void SetLinkImportHooks(const linkimporthooks_info& hooks);
linkimporthooks_info CurrentLinkImportHooks();

// The border options of an imported picture; while none is installed a
// picture with border options is refused with 1031.
using BorderApplierFn = STATUS (*)(LSXLsiSession* session, uint16_t signature, uint8_t* record, const char* options,
                                   int newRecord);
void SetBorderApplier(BorderApplierFn applier);
BorderApplierFn CurrentBorderApplier();

// What the alteration engine asks of the generator during a generation walk
// (action 2419); a generation walk without them fails with STS_NOT_SUPPORTED.
struct generatorhooks_info {
  // Before the walk: the target type to generate (when setTargetType), the
  // mark for a final call (a sub-definition narrows the walk), and the
  // paragraph-definition and style-name tables taken from the item's list.
  void (*prepare)(xmlgen_info* generation, recnode_info* firstNode, int setTargetType, uint16_t targetType,
                  int finalCall) = nullptr;
  // One more record of the current range (the range's last record so far).
  void (*extendRange)(xmlgen_info* generation, recnode_info* node) = nullptr;
  // True when the generation was marked for a final call.
  int (*finalCallPending)(const xmlgen_info* generation) = nullptr;
  // Renders the range from first to its last record: the database's replica
  // record is read into the generation, then the dispatch runs with key 0,
  // depth 0 and the mode (1 more ranges follow, 0 the last range).
  STATUS (*renderRange)(xmlgen_info* generation, recnode_info* first, DHANDLE database, uint16_t mode) = nullptr;
  // After the walk of a generation marked for a final call: the character
  // set is loaded, the replica record read, the final flush made (mode 2).
  STATUS (*finish)(xmlgen_info* generation, DHANDLE database) = nullptr;
  // The generation's option flag word and its paragraph-definition
  // equivalence table (GenerationOptionFlags, GenerationPabEquivalences).
  uint32_t (*optionFlags)(const xmlgen_info* generation) = nullptr;
  pabequiv_info* (*pabEquivalences)(xmlgen_info* generation) = nullptr;
};
void SetGeneratorHooks(const generatorhooks_info& hooks);
generatorhooks_info CurrentGeneratorHooks();
// The range hook alone, as the per-record filter reads it: one load, no
// lock, since it runs for every record of a generation walk.
using GeneratorRangeHook = void (*)(xmlgen_info* generation, recnode_info* node);
GeneratorRangeHook CurrentRangeHook();
