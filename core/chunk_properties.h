// The chunk property table: named values of a chunk, read and set by name,
// answered by the chunk itself or by the alteration engine through the
// row's get and set actions.
#pragma once
#include <cstdint>

constexpr uint16_t PROPVALUE_NUMBER = 0x0300;
constexpr uint16_t PROPVALUE_TEXT = 0x0500;

// Where a row's answer is read after its get action.
enum PropertySlot : uint16_t {
  SLOT_TEXT_BUFFER = 0,
  SLOT_VALUE1 = 1,
  SLOT_VALUE2 = 2,
  SLOT_VALUE3 = 3,
  SLOT_TEXT_BUFFER_2 = 10,
  SLOT_TRUE_IN_VALUE1 = 11,
  SLOT_NOTHING = 12,
  SLOT_TRUE_IN_VALUE3 = 13,
  SLOT_QUERY_ANSWER = 14,
  SLOT_FIRST_RECORD = 15,
  SLOT_LAST_RECORD = 16,
  SLOT_NOTHING_2 = 17,
  SLOT_RECORD_TYPE = 18,
  SLOT_NUMBER_IN_VALUE3 = 19,
  SLOT_PARAGRAPH_ID = 20,
};

struct propdef_info {
  const char* name;        // compared without case
  uint16_t valueType;      // PROPVALUE_NUMBER or PROPVALUE_TEXT
  uint16_t resultSlot;
  uint16_t code;           // sent as the sub-code
  uint16_t getAction;      // 0: the code is the action
  uint16_t setAction;      // 0: none
  int32_t readOnly;
  int32_t answeredByChunk;
};

constexpr int kChunkPropertyCount = 64;
// Sorted by name, compared without case.
extern const propdef_info kChunkProperties[kChunkPropertyCount];

// The row of a name: the ordered search of a reading (stops at the first row
// that sorts after the name), or a search of the whole table.
const propdef_info* FindChunkPropertyOrdered(const char* name);
const propdef_info* FindChunkProperty(const char* name);
