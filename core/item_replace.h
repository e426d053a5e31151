// Replacing the items of a name in a note without ever losing the old value:
// the new values are appended after the old ones, and the old ones are
// deleted only once every new one is in. A failed append deletes only what
// the call added, so the outcome never rests on a second append working.
#pragma once
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <span>
#include <string_view>
#include <vector>

#include "host/host_types.h"

struct StoredItemValue {
  uint16_t flags = 0;
  uint16_t type = 0;
  std::vector<uint8_t> bytes;  // the value without its type word
};

// Makes the next value of a name in a new host block (type word included)
// and gives its handle and length, or sets done when no value is left. The
// block is the maker's until it answers NOERROR with it.
using NextItemBlock = std::function<STATUS(DHANDLE* block, uint32_t* length, bool* done)>;

// The values one name is to hold, in order (the caller keeps the name's
// text and the values alive).
struct ItemValues {
  std::string_view name;
  std::span<const StoredItemValue> values;
  // When set, the values are instead those of the name's items in this other
  // open note, flags included, each copied once into a block the note keeps.
  DHANDLE from = 0;
  // When set (and from is not), the values are the blocks this makes, each
  // handed to the note as it stands: made once, never copied.
  const NextItemBlock* made = nullptr;
};

// Copies every item of the name, in order.
STATUS SnapshotItems(DHANDLE note, const char* name, std::vector<StoredItemValue>* out);
// Appends the values after the items the name holds; on failure the note
// holds only its items from before and the failing status is returned.
STATUS AppendItems(DHANDLE note, const char* name, const std::vector<StoredItemValue>& values);
// Replaces every item of the name by the values given; on failure the note
// holds its old items and the failing status is returned.
STATUS ReplaceItems(DHANDLE note, const char* name, const std::vector<StoredItemValue>& values);
// Appends the values next makes, one at a time, each block handed to the note
// as it stands (never copied); with replace the name's old items then go.
// When next or an append fails, every value this call added goes (their
// blocks with them), the note holds its old items and the status is returned.
STATUS AddItemBlocks(DHANDLE note, const char* name, bool replace, const NextItemBlock& next);
// Replaces several names in one step: afterwards either every name holds its
// new values or every name still holds its old items.
STATUS ReplaceItemSets(DHANDLE note, std::span<const ItemValues> sets);
inline STATUS ReplaceItemSets(DHANDLE note, std::initializer_list<ItemValues> sets) {
  return ReplaceItemSets(note, std::span<const ItemValues>(sets.begin(), sets.size()));
}
