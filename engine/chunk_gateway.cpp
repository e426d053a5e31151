// The chunk gateway: the one road from a chunk operation to the alteration engine.
#include <cstring>

#include "core/rt_item.h"
#include "core/session.h"
#include "core/status.h"
#include "engine/alteration_entry.h"
#include "core/chunk_definitions.h"
#include "core/rt_chunk.h"

void QuelmRTChunk::AlterRichText(uint16_t action, uint16_t subCode, uint16_t number1, uint16_t number2,
                                 uint16_t number3, const char* text1, const char* text2, const char* subDefinition,
                                 QuelmRTChunk* secondChunk) {
  lastStatus = NOERROR;
  alterationentry_info entry = CurrentAlterationEntry();
  if (!item || !item->itemName) {
    lastStatus = STS_BAD_ARGUMENT;
    return;
  }
  // An action whose work this build does not have is refused before
  // anything is loaded: run anyway it would answer 0 with nothing done.
  if (entry.actionServed && !entry.actionServed(action)) {
    lastStatus = STS_NOT_SUPPORTED;
    return;
  }

  // The MIME generation deletes its target item from the note and then works
  // on the records the item holds in memory (mode 2): go on without the item.
  if (entry.itemLookup && item->state->mode != 2) {
    size_t nameLength = strnlen(item->itemName, 0xFFFF);
    STATUS lookup = entry.itemLookup(item->Handle, item->itemName, static_cast<uint16_t>(nameLength));
    if (lookup != NOERROR) {
      // Nothing runs and nothing is saved. A query answers "nothing"; an edit
      // reports that it could not be made rather than success.
      bool rewrites = entry.actionRewrites ? entry.actionRewrites(action) : true;
      lastStatus = rewrites ? lookup : static_cast<STATUS>(NOERROR);
      return;
    }
  }
  if (!entry.runAlteration) {
    lastStatus = STS_GENERIC_FAILURE;
    return;
  }

  const int32_t savedSingle = state->singleTarget;
  chunkdef_info* narrowing = nullptr;
  if (subDefinition && *subDefinition) {
    int single = 0;
    // A sub-definition that does not parse is simply absent for this call.
    narrowing = ParseChunkDefinition(session, LastChunkLevel(state->levels), subDefinition, &single);
    if (narrowing) state->singleTarget = savedSingle && single;
  }

  STATUS status = entry.runAlteration(this, item->Handle, item->itemName, action, subCode, number1, number2,
                                      number3, text1, text2, narrowing, secondChunk);
  state->singleTarget = savedSingle;
  FreeChunkDefinition(narrowing);

  if (status == STS_QUERY_DONE) {
    lastStatus = STS_QUERY_DONE;
  } else if (status != NOERROR) {
    lastStatus = status;
    return;
  }
  if (lastStatus == STS_QUERY_DONE) {
    // A query changed nothing: no note update.
    lastStatus = NOERROR;
    return;
  }
  if (lastStatus == NOERROR && item->AutoSave && entry.noteUpdate) {
    // A failed save is reported, not passed off as success.
    lastStatus = entry.noteUpdate(item->Handle, 1);
  }
}
