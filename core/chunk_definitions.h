// Chunk definitions: the text that says which part of a rich text item a
// chunk addresses ("Table 2; Row 1-3"), its parsed form, one node per
// level, and the printer that turns the levels back into canonical text.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "host/host_types.h"

class LSXLsiSession;

// Where a level's records lie relative to its targets.
enum ChunkPosition : uint16_t {
  POSITION_EVERYTHING = 1,
  POSITION_CONTAINS = 2,
  POSITION_INSIDE = 3,
  POSITION_OUTSIDE = 4,
  POSITION_BEFORE = 5,
  POSITION_AFTER = 6,
  POSITION_STARTS_WITH = 7,
  POSITION_ENDS_WITH = 8,
};

// How a level's quoted text is compared with a target.
enum ChunkMatchKind : uint16_t {
  MATCH_NONE = 0,
  MATCH_EXACT = 1,
  MATCH_STARTS = 2,
  MATCH_ENDS = 3,
  MATCH_SUBSTRING = 4,
  MATCH_EVENT = 5,  // only named-chunk lookups give it; the definition language has no word for it
  MATCH_ID = 6,
  MATCH_NAME = 7,
};

constexpr uint16_t kMaxIndexEntries = 100;
// The longest definition text that parses (and that a printed definition may be,
// so that a chunk's definition can always be parsed again).
constexpr size_t kMaxDefinitionLength = 4095;

// One parsed level; a node of a singly linked list owned by whoever holds the
// head (a chunk, or the caller of the parser). Created zero-filled.
struct chunkdef_info {
  uint16_t position = 0;
  uint16_t targetType = 0;
  uint16_t indexCount = 0;  // 0: every target ("*")
  uint16_t indexStart[kMaxIndexEntries] = {};
  uint16_t indexEnd[kMaxIndexEntries] = {};  // 0 for an entry naming one ordinal
  char* matchText = nullptr;                 // owned (malloc), in the caller's case
  uint16_t matchKind = MATCH_NONE;
  chunkdef_info* next = nullptr;

  // Kept by the matcher during one walk; zero after parsing.
  uint16_t counter = 0;
  int32_t done = 0;
  int32_t insideSeen = 0;
  uint32_t pendingAt = 0;  // record number, 0 none
  int32_t savedHotspotDepth = 0;
  int32_t savedLayerDepth = 0;
  int32_t savedTableDepth = 0;
  int32_t savedBeginDepth = 0;
  int32_t savedLargeParagraph = 0;
  uint8_t fontId[4] = {};
  chunkdef_info* walkNext = nullptr;
  chunkdef_info* walkPrev = nullptr;
};

// Parses `text` into a new list of levels. `parent` is the level that the
// first new level follows (null for a definition of its own); it serves only
// the Column and Row checks. When `singleTarget` is given it receives 1 when
// every level is a Contains level naming one ordinal, else 0.
// Returns 0 with *levels set; STS_BAD_ARGUMENT for a definition that does not
// parse or passes a limit (text over kMaxDefinitionLength characters, more than
// kMaxIndexEntries index entries, an ordinal above 65535); STS_OUT_OF_MEMORY.
// *levels is null on every failure, with nothing left allocated.
STATUS ParseChunkLevels(LSXLsiSession* session, const chunkdef_info* parent, const char* text,
                        chunkdef_info** levels, int* singleTarget);

// The same, giving the head of the new list, or null on any failure.
chunkdef_info* ParseChunkDefinition(LSXLsiSession* session, const chunkdef_info* parent, const char* text,
                                    int* singleTarget);

// Frees every level from `levels` on, with its match text.
void FreeChunkDefinition(chunkdef_info* levels);

// A new level with the parsed fields of `level` (position, type, index
// entries, match kind and a copy of the match text); matching fields zero,
// `next` null. Null when memory runs out.
chunkdef_info* CopyChunkLevel(const chunkdef_info& level);

// The last level of a list, or null.
chunkdef_info* LastChunkLevel(chunkdef_info* levels);

// The canonical text of the levels ("Everything" for none).
std::string FormatChunkDefinition(const chunkdef_info* levels);

// Writes the canonical text into `output`. STS_BAD_ARGUMENT, with `output`
// empty, when the text needs more than kMaxDefinitionLength characters or does
// not fit in `outputSize` bytes with its terminator.
STATUS PrintChunkDefinition(const chunkdef_info* levels, char* output, size_t outputSize);
