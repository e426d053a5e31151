// What the rich text core and the chunk engine need of the HTML, XML and
// MIME export, and what the export needs of them. Both sides include this
// header; the export builds these operations (MeasureRecordRange excepted:
// the record loader needs it first, so the core builds it).
#pragma once
#include <cstdint>

#include "host/host_types.h"

class QuelmRTItem;
struct recbuf_info;
struct recnode_info;
struct xmlgen_info;  // the state of one generation; laid out by the export

// Bits of the generation's option flag word.
constexpr uint32_t XMLGEN_CONSOLIDATE_PABIDS = 0x0800;   // "ConsolidatePABIDS="
constexpr uint32_t XMLGEN_RESPECT_HIDDEN = 0x2000;       // "RespectHiddenFormulas="

// Paragraph-definition ids that a generation treats as equal.
constexpr uint16_t kMaxPabEquivalences = 256;
struct pabequiv_info {
  uint16_t oldIds[kMaxPabEquivalences];
  uint16_t newIds[kMaxPabEquivalences];
  uint16_t count;  // pairs in use
};

// The two fields of a generation that the chunk engine touches.
uint32_t GenerationOptionFlags(const xmlgen_info* generation);
pabequiv_info* GenerationPabEquivalences(xmlgen_info* generation);

// Built by the export: installs its generator as the generator hooks
// (core/upward_hooks.h). The generation entry points call it before every
// generation walk.
void InstallGeneratorHooks();

// The item state's mode once the MIME generation has deleted the item to
// build it anew: the chunk gateway then runs on the missing item and the
// alteration engine does not load it.
constexpr uint16_t ITEM_MODE_REBUILT = 2;

// 2 (the stored data-type word) plus the lengths, each rounded up to even,
// of the node and of the nodes before it back to the piece's first record:
// the offset within the piece at which the data after the node starts.
uint16_t MeasureRecordRange(QuelmRTItem* item, const recbuf_info* piece, const recnode_info* node);

// Joins the entries of a host text list with the separator between them into
// out (at most capacity - 1 bytes and a NUL, cut at a character boundary).
// Returns the joined length, or the host status (low 14 bits) when an entry
// cannot be read. An empty list gives an empty text and 0.
uint16_t JoinTextList(DHANDLE list, char* out, uint32_t capacity, const char* separator);

// The generation request of the alteration engine (action 2419): renders
// the record nodes from first to last (last null: to the list's end) into
// the generation's output. mode 1 when more ranges follow, 0 for the range
// that ends the generated text, 2 after the walk (no range: the final
// flush only). The output character set's translator and the database's
// replica record are made ready first. Returns 0 or the generator's
// failure status.
STATUS GenerateRecordRange(xmlgen_info* generation, recnode_info* first, recnode_info* last, uint16_t mode);
// Whether the generation waits for a final call (mode 2) after the walk.
int GenerationFinalCallPending(const xmlgen_info* generation);
