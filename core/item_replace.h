// Replacing the items of one name in a note without ever losing the old
// value: the new values go in first, and when any of them fails the old
// values are put back.
#pragma once
#include <cstdint>
#include <vector>

#include "host/host_types.h"

struct StoredItemValue {
  uint16_t flags = 0;
  uint16_t type = 0;
  std::vector<uint8_t> bytes;  // the value without its type word
};

// Copies every item of the name, in order.
STATUS SnapshotItems(DHANDLE note, const char* name, std::vector<StoredItemValue>* out);
// Replaces every item of the name by the values given; on failure the note
// holds the old items again and the failing status is returned.
STATUS ReplaceItems(DHANDLE note, const char* name, const std::vector<StoredItemValue>& values);
