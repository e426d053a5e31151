// The item property table: the settings of a rich text item, read and set
// by name, all answered by the item itself.
#pragma once
#include <cstdint>

#include "core/chunk_properties.h"

constexpr uint16_t kItemSlotNone = 7;  // number rows leave no text in a slot

struct itemprop_info {
  propdef_info def;  // get and set actions 0; local in every row
  int32_t boolean;   // stored as 0 or 1
};

constexpr int kItemPropertyCount = 29;
// Sorted by name, compared without case.
extern const itemprop_info kItemProperties[kItemPropertyCount];
const itemprop_info* FindItemProperty(const char* name);
