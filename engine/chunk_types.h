// The chunk-type table: for every kind of target, which records begin it,
// end it and make up its own structure, which sub-kinds and flags it needs
// and which text markers open and close it; and the two tests that the
// level advance asks of one definition level for one record.
#pragma once
#include <cstdint>

#include "core/engine_names.h"

struct alterctx_info;
struct chunkdef_info;

// One constant row per target type 1 to 37 (Everything has no row). An empty
// slot holds 0; no record carries signature 0.
struct chunktype_info {
  uint16_t type;
  uint16_t startSignatures[4];
  uint16_t beginTypes[3];     // block types of a BEGIN that may wrap a start record
  uint16_t ordinalOffset;     // 0: targets are counted as met; else the byte of a 0-based ordinal
  uint16_t subtypeOffset;
  uint16_t subtypes[3];       // hotspot types at byte 4 of the start record
  uint32_t forbiddenFlagOffset;
  uint32_t forbiddenFlags[3];
  uint32_t requiredFlagOffset;
  uint32_t requiredFlags[3];
  const char* startMarkers[2];
  const char* endMarkers[2];
  uint16_t endSignatures[5];
  uint16_t contentSignatures[7];
  int32_t singleRecord;       // a target is one record long
  int32_t endRecordOutside;   // the record that ends a target is not part of it
};

constexpr uint16_t kChunkTypeRows = 37;
extern const chunktype_info kChunkTypes[kChunkTypeRows];

// The row of a target type, or null for Everything and unknown types.
const chunktype_info* ChunkTypeRow(uint16_t type);

// True when the signature is one of the row's slots (0 never is).
bool SignatureIn(uint16_t signature, const uint16_t* slots, int count);

// Does the record begin a selected target of the level (for an Inside level:
// does it lie inside the level's target)? The record is given from its
// signature on with its whole length; the context's currentNode is the
// record's node, whose followers the test may look at. *single receives 1
// when the matched target is this one record.
int MatchTargetStart(chunkdef_info* level, const uint8_t* record, uint16_t signature, uint32_t length,
                     uint16_t previousSignature, int32_t* single, alterctx_info* context);

// Does the record end the level's current target? *endOutside receives 1
// when the ending record is not part of the target; startedHere tells that
// MatchTargetStart accepted the same record for the same level.
int MatchTargetEnd(chunkdef_info* level, const uint8_t* record, uint16_t signature, uint32_t length,
                   uint16_t previousSignature, int32_t* endOutside, int32_t startedHere, alterctx_info* context);

// Record classes the tests and the level advance share.
bool IsHotspotBegin(uint16_t signature);
bool IsHotspotEnd(uint16_t signature);
bool IsHotspotRecord(uint16_t signature);
bool IsCellRecord(uint16_t signature);
bool IsTableBeginRecord(uint16_t signature);
bool IsTableEndRecord(uint16_t signature);
bool IsTextRecord(uint16_t signature);
// The block type of a BEGIN or END record (byte 4), 0 when too short.
uint16_t BlockTypeOf(const uint8_t* record, uint32_t length);
