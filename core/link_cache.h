// The link cache kept between link-matching calls; owned by the session's work state.
#pragma once
#include <cstdint>

#include "host/host_types.h"

class LSXLsiSession;

struct linkcache_info {
  LSXLsiSession* session = nullptr;
  DHANDLE keyLists[10] = {};  // host text lists of the keywords, filled in order
  DHANDLE noteIdBlock = 0;    // one 32-bit note id per keyword
  uint32_t* noteIds = nullptr;
  uint32_t* usedMarks = nullptr;  // tracked block: one mark per keyword
  uint16_t shortestKey = 0;
  uint16_t matchMode = 0;  // 1 whole word, 2 word start, 3 word end, 4 anywhere
  int32_t singleMatch = 0;
  int32_t replaceExtra = 0;
  uint16_t letterPositions[26] = {};
  char* firstLetters = nullptr;  // tracked block of 16,350 bytes

  explicit linkcache_info(LSXLsiSession* owner) : session(owner) {}
};
