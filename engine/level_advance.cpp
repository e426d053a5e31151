// The chunk matcher: a cursor over the definition levels of the walk that
// enters a level where its position word is satisfied, leaves it where its
// target ends, and opens a target of the chunk whenever every level is
// entered. The start and end of one level's target come from the target
// tests; the handlers of the running action are reached through the
// context's handler table.
#include "core/signatures.h"
#include "core/alter_contract.h"
#include "core/chunk_definitions.h"
#include "engine/chunk_types.h"
#include "core/rt_chunk.h"

namespace {

struct Record {
  const uint8_t* data;
  uint16_t signature;
  uint32_t length;
};

STATUS runHandler(AlterHandlerFn handler, const Record& r, alterctx_info* context) {
  return handler ? handler(r.data, r.signature, r.length, context) : static_cast<STATUS>(NOERROR);
}

bool singleTargetChunk(const alterctx_info* context) {
  return context->chunk && context->chunk->state && context->chunk->state->singleTarget == 1;
}

// A target has closed: a chunk that names one target matches nothing more.
void targetClosed(alterctx_info* context) {
  context->targetOpen = 0;
  if (singleTargetChunk(context)) context->matchingFinished = 1;
}

bool isRowOrColumnLevel(const chunkdef_info* level) {
  return level && (level->targetType == TARGET_ROW || level->targetType == TARGET_COLUMN);
}

bool isParagraphLevel(const chunkdef_info* level) {
  return level->targetType == TARGET_PARAGRAPH || level->targetType == TARGET_PARAGRAPHLIST;
}

bool starAll(const chunkdef_info* level) { return level->indexStart[0] == 0; }

void saveDepths(chunkdef_info* level, const alterctx_info* context) {
  level->savedHotspotDepth = context->hotspotDepth;
  level->savedLayerDepth = context->layerDepth;
  level->savedTableDepth = context->tableDepth;
  level->savedBeginDepth = context->beginDepth;
  level->savedLargeParagraph = context->inLargeParagraph;
}

enum class NextCounter { Clear, Keep };

void enter(chunkdef_info* level, alterctx_info* context, bool save, NextCounter next) {
  context->previousLevel = level;
  context->currentLevel = level->walkNext;
  level->done = 0;
  level->insideSeen = 0;
  if (save) saveDepths(level, context);
  if (level->walkNext && next == NextCounter::Clear) level->walkNext->counter = 0;
}

void closeLevel(chunkdef_info* level, alterctx_info* context) {
  context->currentLevel = level;
  context->previousLevel = level->walkPrev;
}

int startTest(chunkdef_info* level, const Record& r, int32_t* single, alterctx_info* context) {
  return MatchTargetStart(level, r.data, r.signature, r.length, context->previousSignature, single, context);
}

int endTest(chunkdef_info* level, const Record& r, int32_t* outside, int32_t startedHere, alterctx_info* context) {
  return MatchTargetEnd(level, r.data, r.signature, r.length, context->previousSignature, outside, startedHere,
                        context);
}

bool isEndOfBlock(const Record& r, uint16_t block) {
  return r.signature == SIG_CD_END && BlockTypeOf(r.data, r.length) == block;
}

bool isLayerBegin(const Record& r) {
  return r.signature == SIG_CD_BEGIN && BlockTypeOf(r.data, r.length) == SIG_CD_LAYER;
}

// A record can end a Contains or Inside target only at the nesting where its
// level was entered: true when R is nested deeper (or shallower) than that.
bool nestedElsewhere(const chunkdef_info* e, const Record& r, const alterctx_info* context) {
  const uint16_t s = r.signature;
  const bool graphic = e->targetType == TARGET_GRAPHIC;
  if (IsHotspotBegin(s) && e->savedHotspotDepth != context->hotspotDepth - 1) return true;
  const bool hotspotEnd =
      (IsHotspotEnd(s) && e->savedBeginDepth == context->beginDepth) || isEndOfBlock(r, SIG_CD_HOTSPOTEND2);
  if (!graphic && !hotspotEnd) {
    if (e->savedHotspotDepth != context->hotspotDepth) return true;
    if (isLayerBegin(r) && e->savedLayerDepth != context->layerDepth - 1) return true;
    if (isEndOfBlock(r, SIG_CD_LAYER) && e->savedLayerDepth == context->layerDepth) return true;
    if (e->savedLayerDepth < context->layerDepth) return true;
  }
  if (!graphic && hotspotEnd && e->savedHotspotDepth - 1 != context->hotspotDepth) return true;
  if (IsTableBeginRecord(s)) return e->savedTableDepth != context->tableDepth - 1;
  const bool tableEnd = IsTableEndRecord(s) || isEndOfBlock(r, SIG_CD_TABLEEND) ||
                        isEndOfBlock(r, SIG_CD_NESTEDTABLEEND);
  if (tableEnd) return e->savedTableDepth - 1 != context->tableDepth;
  return e->savedTableDepth != context->tableDepth && !isParagraphLevel(e);
}

// Whether the record that ends a target is still part of it.
bool belongsToEndingTarget(const chunkdef_info* ending, const Record& r, const alterctx_info* context) {
  const uint16_t s = r.signature;
  if (IsCellRecord(s)) return false;
  if (IsTextRecord(s) && context->currentLevel && context->currentLevel->targetType == TARGET_STYLIZEDTEXT)
    return false;
  if (ending->targetType == TARGET_GRAPHIC) {
    if (s == SIG_CD_END) {
      uint16_t block = BlockTypeOf(r.data, r.length);
      return block >= 0x95 && block <= 0xA0;
    }
    // A graphic record met here begins the next graphic.
    return s >= 0x95 && s <= 0xA0 && s != SIG_CD_GRAPHIC;
  }
  if (isParagraphLevel(ending)) {
    switch (s) {
      case SIG_CD_PARAGRAPH:
      case SIG_CD_TABLECELL:
      case SIG_CD_TABLEEND:
      case SIG_CD_PRETABLEBEGIN:
      case SIG_CD_TABLEBEGIN:
      case SIG_CD_NESTEDTABLEBEGIN:
      case SIG_CD_NESTEDTABLECELL:
      case SIG_CD_NESTEDTABLEEND:
        return false;
      default:
        break;
    }
  }
  return true;
}

STATUS openTarget(const Record& r, alterctx_info* context) {
  context->targetOpen = 1;
  return runHandler(context->handlers.atTargetStart, r, context);
}

// A target that is this one record: start, record and end handler in turn.
STATUS wholeTarget(const Record& r, alterctx_info* context) {
  context->targetOpen = 1;
  STATUS status = runHandler(context->handlers.atTargetStart, r, context);
  if (status == NOERROR) status = runHandler(context->handlers.record, r, context);
  if (status == NOERROR) status = runHandler(context->handlers.atTargetEnd, r, context);
  context->matcherHandled = 1;
  targetClosed(context);
  return status;
}

// What a phase of matchRecord does after one level: go on to the next
// level, stop, or return (the record is dealt with, or a handler failed).
enum class LevelStep { Continue, Stop, Return };

// Phase 0: pending entries and the first paragraph.
void pendingEntries(alterctx_info* context) {
  chunkdef_info* level = context->currentLevel;
  if (level && level->pendingAt && level->pendingAt == context->recordNumber) {
    level->pendingAt = 0;
    enter(level, context, true, NextCounter::Clear);
  }
  // These levels are entered at the first record without asking the start
  // test, so the paragraph that the first record begins (an implicit one, or
  // a paragraph record) is counted here.
  level = context->currentLevel;
  if (level && isParagraphLevel(level) &&
      (level->position == POSITION_BEFORE || level->position == POSITION_ENDS_WITH) &&
      context->recordNumber == 1 && level->indexStart[0] > 1)
    level->counter = 1;
}

// Whether no level from this one outward can be left: their targets run
// to the end of the item.
bool neverLeft(const chunkdef_info* level) {
  for (; level; level = level->walkPrev)
    if (level->position != POSITION_EVERYTHING && level->position != POSITION_AFTER &&
        level->position != POSITION_STARTS_WITH)
      return false;
  return true;
}

STATUS matchRecord(const Record& r, alterctx_info* context);
}  // namespace

STATUS MatchChunkRecord(const uint8_t* data, uint16_t signature, uint32_t length, alterctx_info* context) {
  if (!context) return NOERROR;
  // With every level entered, the target open and no level that can be left
  // (the whole item, say), a record enters, leaves and opens nothing: most
  // records of a generation walk end here.
  if (!context->currentLevel && context->targetOpen && neverLeft(context->previousLevel)) return NOERROR;
  return matchRecord(Record{data, signature, length}, context);
}

namespace {
// Phase 1 at one level: entered (look at the next level), stop entering,
// or the record is dealt with (*status is the answer).
LevelStep enterLevel(chunkdef_info* level, const Record& r, alterctx_info* context, STATUS* status) {
  int32_t single = 0;
  switch (level->position) {
    case POSITION_CONTAINS:
    case POSITION_INSIDE:
      if (!startTest(level, r, &single, context)) {
        // The cell belongs to another row or column: look for the row again.
        if (IsCellRecord(r.signature) && isRowOrColumnLevel(context->currentLevel) &&
            isRowOrColumnLevel(context->previousLevel) && level->walkPrev) {
          context->currentLevel = level->walkPrev;
          context->previousLevel = level->walkPrev->walkPrev;
        }
        return LevelStep::Stop;
      }
      if (single && !level->walkNext && !context->targetOpen) {
        *status = wholeTarget(r, context);
        return LevelStep::Return;
      }
      // Below an "*" level the targets are counted across all its targets.
      enter(level, context, true, starAll(level) ? NextCounter::Keep : NextCounter::Clear);
      return LevelStep::Continue;
    case POSITION_OUTSIDE:
      if (startTest(level, r, &single, context) && single) {
        // A single-record target is skipped: enter again after it.
        level->pendingAt = context->recordNumber + 1;
        return LevelStep::Stop;
      }
      enter(level, context, true, NextCounter::Clear);
      return LevelStep::Continue;
    case POSITION_BEFORE:
      if ((level->targetType == TARGET_RECORD || isParagraphLevel(level)) && level->indexCount > 0 &&
          level->indexStart[0] == 1) {
        *status = NOERROR;  // nothing lies before the first
        return LevelStep::Return;
      }
      [[fallthrough]];
    case POSITION_EVERYTHING:
    case POSITION_ENDS_WITH:
      enter(level, context, true, NextCounter::Clear);
      if (isRowOrColumnLevel(context->currentLevel)) enter(context->currentLevel, context, false, NextCounter::Clear);
      return LevelStep::Continue;
    case POSITION_AFTER: {
      const int started = startTest(level, r, &single, context);
      int32_t outside = 0;
      if (!(started && single)) {
        if (!endTest(level, r, &outside, started, context)) return LevelStep::Stop;
        if (outside) {
          enter(level, context, true, NextCounter::Clear);
          return LevelStep::Continue;
        }
      }
      level->pendingAt = context->recordNumber + 1;
      return LevelStep::Stop;
    }
    case POSITION_STARTS_WITH:
      if (!startTest(level, r, &single, context)) return LevelStep::Stop;
      enter(level, context, true, NextCounter::Clear);
      return LevelStep::Continue;
    default:
      return LevelStep::Stop;
  }
}

// Phase 1: enters the levels the record starts, from the current one
// inward. Answers whether the record is dealt with (*status the answer);
// *entered tells whether a level was entered.
bool enterLevels(const Record& r, alterctx_info* context, bool* entered, STATUS* status) {
  for (chunkdef_info* level = context->currentLevel; level && !level->done; level = context->currentLevel) {
    const LevelStep step = enterLevel(level, r, context, status);
    if (step == LevelStep::Return) return true;
    if (step == LevelStep::Stop) break;
    *entered = true;
  }
  return false;
}

// What phase 2 has closed so far.
struct Leaving {
  chunkdef_info* innermost;
  int closed = 0;
  chunkdef_info* firstClosed = nullptr;
  bool closedOutside = false;  // the record that ended the innermost target lies after it

  void close(chunkdef_info* level, alterctx_info* context) {
    closeLevel(level, context);
    if (!firstClosed) firstClosed = level;
    ++closed;
  }
};

// Phase 2 at a level entered to contain or be inside its target: left when
// the record ends the target. *outward moves on past a row a new cell ends.
LevelStep leaveContaining(chunkdef_info* level, chunkdef_info** outward, const Record& r, alterctx_info* context,
                       Leaving& leaving, STATUS* status) {
  // An outer level is held to the nesting it was entered at too: the
  // end of a link inside a section does not end the section.
  if (level != leaving.innermost && nestedElsewhere(level, r, context)) return LevelStep::Stop;
  int32_t outside = 0;
  if (!endTest(level, r, &outside, 0, context)) return LevelStep::Stop;
  leaving.close(level, context);
  // A new cell also ends the row around a column.
  if (IsCellRecord(r.signature) && *outward && (*outward)->targetType == TARGET_ROW && (*outward)->walkNext &&
      (*outward)->walkNext->targetType == TARGET_COLUMN) {
    closeLevel(*outward, context);
    ++leaving.closed;
    *outward = (*outward)->walkPrev;
  }
  if (outside && level == leaving.firstClosed) leaving.closedOutside = true;
  if (outside && context->targetOpen) {
    *status = runHandler(context->handlers.atTargetEnd, r, context);
    targetClosed(context);
    if (*status != NOERROR) return LevelStep::Return;
  }
  const chunkdef_info* next = context->currentLevel;
  const chunkdef_info* last = context->previousLevel;
  if (next && last && next->targetType == last->targetType && next->position == POSITION_CONTAINS &&
      last->position == POSITION_INSIDE)
    return LevelStep::Stop;
  if (next && next->targetType == TARGET_TABLE && IsTableEndRecord(r.signature)) return LevelStep::Stop;
  return LevelStep::Continue;
}

// Phase 2 at one level: left (look at the level outward), stop leaving, or
// a handler failed (*status).
LevelStep leaveLevel(chunkdef_info* level, chunkdef_info** outward, const Record& r, alterctx_info* context,
                  Leaving& leaving, STATUS* status) {
  int32_t single = 0;
  switch (level->position) {
    case POSITION_EVERYTHING:
    case POSITION_AFTER:
    case POSITION_STARTS_WITH:
      return LevelStep::Continue;  // never left
    case POSITION_CONTAINS:
    case POSITION_INSIDE:
      return leaveContaining(level, outward, r, context, leaving, status);
    case POSITION_OUTSIDE:
    case POSITION_BEFORE:
      if (!startTest(level, r, &single, context)) return LevelStep::Stop;
      leaving.close(level, context);
      if (level->position == POSITION_BEFORE) {
        level->done = 1;
        if (*outward) (*outward)->done = 1;
      }
      return LevelStep::Continue;
    case POSITION_ENDS_WITH: {
      const int started = startTest(level, r, &single, context);
      if (!(started && single)) {
        int32_t outside = 0;
        if (!endTest(level, r, &outside, started, context)) return LevelStep::Stop;
      }
      leaving.close(level, context);
      level->done = 1;
      if (*outward) (*outward)->done = 1;
      level->insideSeen = 0;
      return LevelStep::Continue;
    }
    default:
      return LevelStep::Stop;
  }
}

// Phase 2: leaves the levels the record ends, from the innermost outward.
// Answers whether a handler failed (*status).
bool leaveLevels(const Record& r, alterctx_info* context, Leaving& leaving, STATUS* status) {
  for (chunkdef_info* level = leaving.innermost; level;) {
    chunkdef_info* outward = level->walkPrev;
    const LevelStep step = leaveLevel(level, &outward, r, context, leaving, status);
    if (step == LevelStep::Return) return true;
    if (step == LevelStep::Stop) break;
    level = outward;
  }
  return false;
}

// The target the closed levels held ends: its end handler runs, after the
// record handler when the record still belongs to it.
STATUS endClosedTarget(const Record& r, alterctx_info* context, const Leaving& leaving) {
  STATUS status = NOERROR;
  const chunkdef_info* next = context->currentLevel;
  if (IsTableEndRecord(r.signature) && leaving.closed > 1) {
    // Several levels end at a table's end: only the end handler.
  } else if (next && (next->position == POSITION_INSIDE || next->position == POSITION_BEFORE ||
                      next->position == POSITION_OUTSIDE)) {
    status = runHandler(context->handlers.atTargetEnd, r, context);
    targetClosed(context);
  } else if (belongsToEndingTarget(leaving.firstClosed, r, context)) {
    status = runHandler(context->handlers.record, r, context);
    context->matcherHandled = 1;
  }
  if (status == NOERROR && context->targetOpen) status = runHandler(context->handlers.atTargetEnd, r, context);
  targetClosed(context);
  return status;
}

// Phase 3 at one level: entered again at the record that ended its last
// target (Continue), or not (Stop).
LevelStep enterLevelAgain(chunkdef_info* level, const Record& r, alterctx_info* context) {
  int32_t single = 0;
  switch (level->position) {
    case POSITION_EVERYTHING:
      enter(level, context, true, NextCounter::Keep);
      return LevelStep::Continue;
    case POSITION_CONTAINS:
    case POSITION_INSIDE:
    case POSITION_STARTS_WITH:
      if (!startTest(level, r, &single, context)) return LevelStep::Stop;
      if (IsCellRecord(r.signature) && level->targetType == TARGET_ROW && level->walkNext &&
          level->walkNext->targetType == TARGET_COLUMN) {
        int32_t columnSingle = 0;
        if (!startTest(level->walkNext, r, &columnSingle, context)) return LevelStep::Stop;
      }
      enter(level, context, true, NextCounter::Clear);
      context->matcherHandled = 0;
      return LevelStep::Continue;
    case POSITION_OUTSIDE:
    case POSITION_AFTER: {
      const int started = startTest(level, r, &single, context);
      int32_t outside = 0;
      if (!endTest(level, r, &outside, started, context)) return LevelStep::Stop;
      enter(level, context, true, NextCounter::Clear);
      return LevelStep::Continue;
    }
    default:
      return LevelStep::Stop;
  }
}

// Phase 3: a new cell, or a run in another font, ends one target and
// begins the next at the same record. So does any record that ends a
// target from outside it (the next paragraph record, the next graphic
// record): without this, the target it begins would be skipped.
STATUS enterAgain(const Record& r, alterctx_info* context, const Leaving& leaving, STATUS status) {
  const bool again = IsCellRecord(r.signature) ||
                     (IsTextRecord(r.signature) && context->currentLevel &&
                      context->currentLevel->targetType == TARGET_STYLIZEDTEXT) ||
                     leaving.closedOutside;
  if (!again || context->matchingFinished || status != NOERROR) return status;
  for (chunkdef_info* level = context->currentLevel; level; level = context->currentLevel)
    if (enterLevelAgain(level, r, context) == LevelStep::Stop) break;
  if (!context->currentLevel && !context->targetOpen) return openTarget(r, context);
  return status;
}

[[gnu::noinline]] STATUS matchRecord(const Record& r, alterctx_info* context) {
  pendingEntries(context);
  bool entered = false;
  STATUS status = NOERROR;
  if (enterLevels(r, context, &entered, &status)) return status;
  if (!context->currentLevel && !context->targetOpen) return openTarget(r, context);
  if (entered && context->currentLevel) return NOERROR;

  Leaving leaving{context->previousLevel};
  if (!leaving.innermost) return NOERROR;
  if ((leaving.innermost->position == POSITION_CONTAINS || leaving.innermost->position == POSITION_INSIDE) &&
      nestedElsewhere(leaving.innermost, r, context))
    return NOERROR;
  if (leaveLevels(r, context, leaving, &status)) return status;
  if (leaving.closed > 0 && context->targetOpen) status = endClosedTarget(r, context, leaving);
  // Most records close nothing: they return before the tests.
  if (leaving.closed == 0) return status;
  return enterAgain(r, context, leaving, status);
}
}  // namespace
