// Navigation between targets, sub-chunks, zooming and counting.
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/rt_item.h"
#include "core/session.h"
#include "core/status.h"
#include "engine/alteration_entry.h"
#include "core/chunk_definitions.h"
#include "core/rt_chunk.h"

namespace {

constexpr uint16_t kRecordRangeQuery = 1;
constexpr uint16_t kStopAtTarget = 2315;
constexpr uint16_t kFirstAndLastRecord = 2321;
constexpr uint16_t kRemoveAction = 2366;

querycounters_info* counters(LSXLsiSession* session) {
  return session && session->WorkState ? &session->WorkState->QueryCounters : nullptr;
}

void clearRecordNumbers(LSXLsiSession* session) {
  if (querycounters_info* q = counters(session)) q->FirstRecordNumber = q->LastRecordNumber = 0;
}

// Moves every entry of the level one target on. Refused (nothing moved) when
// an ordinal would pass the stored 16 bits.
bool stepForward(chunkdef_info* level, bool moveEnds) {
  for (uint16_t i = 0; i < level->indexCount; ++i) {
    if (level->indexStart[i] == 0xFFFF) return false;
    if (moveEnds && level->indexEnd[i] >= level->indexStart[i] + 1 && level->indexEnd[i] == 0xFFFF) return false;
  }
  for (uint16_t i = 0; i < level->indexCount; ++i) {
    ++level->indexStart[i];
    // A range moves as a whole; a single ordinal (end 0) stays single.
    if (moveEnds && level->indexEnd[i] >= level->indexStart[i]) ++level->indexEnd[i];
  }
  return true;
}

void stepBack(chunkdef_info* level) {
  for (uint16_t i = 0; i < level->indexCount; ++i) {
    if (level->indexStart[i] > 0) --level->indexStart[i];
    if (level->indexEnd[i] >= level->indexStart[i] && level->indexEnd[i] > 0) --level->indexEnd[i];
  }
}

void lowerStarts(chunkdef_info* level) {
  for (uint16_t i = 0; i < level->indexCount; ++i)
    if (level->indexStart[i] > 0) --level->indexStart[i];
}

char* copyText(const std::string& text) {
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (copy) std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

}  // namespace

STATUS QuelmRTChunk::RefreshDefinition() {
  char* text = copyText(FormatChunkDefinition(state->levels));
  if (!text) return STS_OUT_OF_MEMORY;
  std::free(Definition);
  Definition = text;
  return NOERROR;
}

// The existence query: 1 when the chunk (as its levels now stand) addresses a
// target. lastStatus keeps a failure of the run, so that a failed query is
// not mistaken for "no target" by a caller that looks.
int QuelmRTChunk::Exists() {
  clearRecordNumbers(session);
  AlterRichText(kRecordRangeQuery, kStopAtTarget, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  querycounters_info* q = counters(session);
  return q && q->FirstRecordNumber != 0 ? 1 : 0;
}

uint16_t QuelmRTChunk::Remove() {
  lastStatus = NOERROR;
  clearRecordNumbers(session);
  alterationentry_info entry = CurrentAlterationEntry();
  if (entry.itemLookup && item && entry.itemLookup(item->Handle, "$FILE", 5) == NOERROR) {
    // The removal detaches the attachments whose file hotspots lie in the
    // chunk; it finds them by the chunk's first and last record numbers.
    AlterRichText(kRecordRangeQuery, kFirstAndLastRecord, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    if (lastStatus != NOERROR) return lastStatus;
  }
  AlterRichText(kRemoveAction, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  return lastStatus;
}

int QuelmRTChunk::GetNextTarget(int) {
  chunkdef_info* level = LastChunkLevel(state->levels);
  if (!level || level->indexCount == 0) return 0;
  if (!stepForward(level, true)) return 0;
  RefreshDefinition();
  return Exists();
}

int QuelmRTChunk::GetPreviousTarget(int) {
  chunkdef_info* level = LastChunkLevel(state->levels);
  if (!level || level->indexCount == 0) return 0;
  stepBack(level);
  RefreshDefinition();
  return Exists();
}

int QuelmRTChunk::GetLastTarget(int) {
  chunkdef_info* level = LastChunkLevel(state->levels);
  if (!level || level->indexCount == 0) return 0;
  int found = 0;
  // Up while targets are found, then back down to the last one that is.
  while (stepForward(level, false) && Exists()) {
  }
  while (true) {
    if (level->indexStart[0] == 0) {
      found = 0;
      break;
    }
    lowerStarts(level);
    if (level->indexStart[0] == 0) {
      found = 0;
      break;
    }
    if (Exists()) {
      found = 1;
      break;
    }
  }
  clearRecordNumbers(session);
  RefreshDefinition();
  return found;
}

int16_t QuelmRTChunk::GetCount(const char* targetName) {
  if (!targetName) return -1;
  chunkdef_info* last = LastChunkLevel(state->levels);
  int single = 0;
  std::string name = std::string(targetName) + " 1";
  chunkdef_info* added = ParseChunkDefinition(session, last, name.c_str(), &single);
  if (!added) return -1;

  const uint16_t savedType = TargetType;
  const int32_t savedSingle = state->singleTarget;
  (last ? last->next : state->levels) = added;
  chunkdef_info* counted = LastChunkLevel(added);
  TargetType = counted->targetType;
  state->singleTarget = savedSingle && single;

  int count = 0;
  if (counted->indexCount > 0) {
    while (Exists()) {
      count = counted->indexStart[0];
      if (!stepForward(counted, false)) break;
    }
  }
  clearRecordNumbers(session);

  (last ? last->next : state->levels) = nullptr;
  FreeChunkDefinition(added);
  TargetType = savedType;
  state->singleTarget = savedSingle;
  return static_cast<int16_t>(count > 0x7FFF ? 0x7FFF : count);
}

QuelmRTChunk* QuelmRTChunk::DefineSubChunk(const char* definition) {
  QuelmRTChunk* sub = new QuelmRTChunk(session, item);
  chunkdef_info** tail = &sub->state->levels;
  for (const chunkdef_info* level = state->levels; level; level = level->next) {
    *tail = CopyChunkLevel(*level);
    if (!*tail) {
      delete sub;
      return nullptr;
    }
    tail = &(*tail)->next;
  }
  int single = 0;
  chunkdef_info* added = ParseChunkDefinition(session, LastChunkLevel(sub->state->levels), definition, &single);
  if (!added) {
    delete sub;
    return nullptr;
  }
  *tail = added;
  sub->state->singleTarget = state->singleTarget && single;
  sub->TargetType = LastChunkLevel(added)->targetType;
  // A definition that could not be parsed again is refused.
  if (FormatChunkDefinition(sub->state->levels).size() > kMaxDefinitionLength || sub->RefreshDefinition() != NOERROR) {
    delete sub;
    return nullptr;
  }
  return sub;
}

int QuelmRTChunk::ZoomIn(const char* definition) {
  chunkdef_info* last = LastChunkLevel(state->levels);
  int single = 0;
  chunkdef_info* added = ParseChunkDefinition(session, last, definition, &single);
  if (!added) return 0;

  std::string before = FormatChunkDefinition(state->levels);
  (last ? last->next : state->levels) = added;
  std::string after = FormatChunkDefinition(state->levels);
  char* kept = UnzoomedDefinition ? nullptr : copyText(before);
  char* printed = after.size() <= kMaxDefinitionLength ? copyText(after) : nullptr;
  if (!printed || (!UnzoomedDefinition && !kept)) {
    // Too long to be parsed again, or no memory: the chunk stays as it was.
    (last ? last->next : state->levels) = nullptr;
    FreeChunkDefinition(added);
    std::free(kept);
    std::free(printed);
    return 0;
  }
  if (kept) UnzoomedDefinition = kept;
  std::free(Definition);
  Definition = printed;
  state->singleTarget = state->singleTarget && single;
  TargetType = LastChunkLevel(added)->targetType;
  return 1;
}

void QuelmRTChunk::ZoomOut() {
  if (!UnzoomedDefinition) return;
  if (Definition && std::strcmp(Definition, UnzoomedDefinition) == 0) {
    std::free(UnzoomedDefinition);
    UnzoomedDefinition = nullptr;
    return;
  }
  int single = 0;
  chunkdef_info* levels = ParseChunkDefinition(session, nullptr, UnzoomedDefinition, &single);
  if (!levels) return;  // keep the zoomed levels rather than lose them
  FreeChunkDefinition(state->levels);
  state->levels = levels;
  state->singleTarget = single;
  RefreshDefinition();
  TargetType = LastChunkLevel(levels)->targetType;
  std::free(UnzoomedDefinition);
  UnzoomedDefinition = nullptr;
}
