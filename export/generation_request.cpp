// The entry the alteration engine calls for the generation action.
#include "core/rt_item.h"
#include "core/status.h"
#include "core/export_contract.h"
#include "export/generation_context.h"
#include "export/generator.h"
#include "host/host_store.h"

STATUS GenerateRecordRange(xmlgen_info* generation, recnode_info* first, recnode_info* last, uint16_t mode) {
  if (!generation) return STS_BAD_ARGUMENT;
  // A finishing call brings no records, so first and last are ignored and the cursor and the range
  // count stay as they were; PrXMLStr is still called, for its final flush.
  if (mode != GEN_MODE_FINISH) {
    generation->currentRecord = first;
    generation->lastRecord = last;
    ++generation->rangesRendered;
  }
  GenerationCharset(generation);
  if (generation->item && generation->item->dbHandle)
    HostDbGetReplicaInfo(generation->item->dbHandle, &generation->replicaInfo);
  // Key 0 and depth 0 start the walk at document level, outside any structure.
  return PrXMLStr(generation, 0, 0, mode);
}

int GenerationFinalCallPending(const xmlgen_info* generation) { return generation && generation->finalCallPending; }
