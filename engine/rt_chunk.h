// A part of one rich text item addressed by a chunk definition.
#pragma once
#include <cstdint>

#include "core/corvane_api.h"
#include "host/host_types.h"

class LSXLsiSession;
class QuelmRTItem;
class QuelmRTChunk;
struct chunkdef_info;
struct xmlgen_info;
struct sortkey_info;

using ActOnTextCallback = uint16_t (*)(QuelmRTChunk* chunk, const char* text, uint16_t length);

struct mimepartnode_info {
  void* data;
  mimepartnode_info* next;
};

constexpr uint16_t kChunkStateTag = 2633;

struct chunkstate_info {
  uint16_t tag = kChunkStateTag;
  chunkdef_info* levels = nullptr;
  int32_t linkMatchFlag = 0;
  DHANDLE fieldEventHandles[5] = {};
  void* fieldEventAddresses[5] = {};
  mimepartnode_info* mimeParts = nullptr;
  char* cssText = nullptr;
  uint32_t cssLength = 0;
  xmlgen_info* generation = nullptr;
  int32_t singleTarget = 0;
  ActOnTextCallback ActOnText = nullptr;
  void* QueryLinkData = nullptr;  // typed with the link callback
  uint16_t sortKeyCount = 0;
  sortkey_info* sortKeys = nullptr;
};

class CORVANE_API QuelmRTChunk {
 public:
  LSXLsiSession* session;
  QuelmRTItem* item;
  QuelmRTChunk* nextChunk;
  char* Definition;
  char* UnzoomedDefinition;
  uint16_t TargetType;
  uint16_t lastStatus;
  uint16_t errorCode;
  uint16_t AccentSensitive;
  uint16_t CaseSensitive;
  uint16_t RegularExpression;
  uint16_t SearchWordBoundaries;
  uint16_t SetImpliedProperties;
  uint16_t TextWildcards;
  uint16_t slotCount;
  char* stringSlots[6];
  chunkstate_info* state;

  QuelmRTChunk(LSXLsiSession* session, QuelmRTItem* item);
  ~QuelmRTChunk();
  // Owns its levels, texts and state: never copied.
  QuelmRTChunk(const QuelmRTChunk&) = delete;
  QuelmRTChunk& operator=(const QuelmRTChunk&) = delete;
};
