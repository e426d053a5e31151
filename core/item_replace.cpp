#include "core/item_replace.h"

#include <cstring>

#include "host/host_api.h"

namespace {
uint16_t lengthOf(std::string_view name) { return static_cast<uint16_t>(name.size()); }

// Appends the locations of the items of the name, in the note's order.
STATUS itemBlocks(DHANDLE note, std::string_view name, std::vector<BLOCKID>* out) {
  BLOCKID item{};
  STATUS s = NSFItemInfo(note, name.data(), lengthOf(name), &item, nullptr, nullptr, nullptr);
  while (s == NOERROR) {
    out->push_back(item);
    s = NSFItemInfoNext(note, item, name.data(), lengthOf(name), &item, nullptr, nullptr, nullptr);
  }
  return s == ERR_ITEM_NOT_FOUND ? NOERROR : s;
}

bool sameBlock(BLOCKID a, BLOCKID b) { return a.handle == b.handle && a.offset == b.offset; }

// The old items of every set, one list after another: set i's are
// blocks[ends[i - 1], ends[i]).
struct OldItems {
  std::vector<BLOCKID> blocks;
  std::vector<size_t> ends;
  std::span<const BLOCKID> of(size_t i) const {
    const size_t from = i ? ends[i - 1] : 0;
    return std::span<const BLOCKID>(blocks).subspan(from, ends[i] - from);
  }
};

// Deletes the items of the name that come after the old ones: appends go to
// the end of the note, so those are the ones this call added.
void deleteAdded(DHANDLE note, std::string_view name, std::span<const BLOCKID> old) {
  std::vector<BLOCKID> now;
  if (itemBlocks(note, name, &now) != NOERROR) return;
  size_t first = 0;
  if (!old.empty()) {
    while (first < now.size() && !sameBlock(now[first], old.back())) ++first;
    ++first;
  }
  for (size_t i = first; i < now.size(); ++i) HostItemDeleteByBlock(note, now[i]);
}

// Deletes the items at those locations; the first failure's status.
STATUS deleteItems(DHANDLE note, std::span<const BLOCKID> items) {
  STATUS first = NOERROR;
  for (BLOCKID b : items)
    if (STATUS s = HostItemDeleteByBlock(note, b); s != NOERROR && first == NOERROR) first = s;
  return first;
}

STATUS appendValues(DHANDLE note, std::string_view name, std::span<const StoredItemValue> values) {
  for (const StoredItemValue& v : values) {
    STATUS s = HostItemAppend(note, v.flags, name.data(), lengthOf(name), v.type, v.bytes.data(),
                              static_cast<uint32_t>(v.bytes.size()));
    if (s != NOERROR) return s;
  }
  return NOERROR;
}

// Appends copies of the items of the name in the open note from, in order,
// each value copied once into a block the note takes over.
STATUS appendCopies(DHANDLE note, std::string_view name, DHANDLE from) {
  BLOCKID item{}, value{};
  uint16_t type = 0;
  uint32_t length = 0;
  STATUS s = NSFItemInfo(from, name.data(), lengthOf(name), &item, &type, &value, &length);
  for (; s == NOERROR; s = NSFItemInfoNext(from, item, name.data(), lengthOf(name), &item, &type, &value, &length)) {
    char ignored[2];
    uint16_t flags = 0;
    HostItemQueryName(from, item, ignored, sizeof ignored, &flags);
    if (length <= 2) {  // the type word alone
      if (STATUS a = HostItemAppend(note, flags, name.data(), lengthOf(name), type, nullptr, 0)) return a;
      continue;
    }
    DHANDLE block = 0;
    // Filled whole by the copy, or freed unread.
    if (STATUS a = HostMemAllocToFill(MEM_TYPE_DEFAULT, length, &block)) return a;
    auto* to = static_cast<uint8_t*>(HostMemLock(block));
    const auto* bytes = static_cast<const uint8_t*>(HostMemLock(value.handle));
    if (to && bytes) std::memcpy(to, bytes + value.offset, length);
    if (bytes) HostMemUnlock(value.handle);
    if (to) HostMemUnlock(block);
    STATUS a = to && bytes ? HostItemAppendBlock(note, flags, name.data(), lengthOf(name), block, length)
                           : ERR_HOST_BAD_HANDLE;
    if (a != NOERROR) {
      HostMemFree(block);  // not taken: still ours
      return a;
    }
  }
  return s == ERR_ITEM_NOT_FOUND ? NOERROR : s;
}

// Appends the blocks next makes, in order, each handed to the note as it
// stands; a block the note refuses is freed.
STATUS appendMade(DHANDLE note, std::string_view name, const NextItemBlock& next) {
  for (;;) {
    DHANDLE block = 0;
    uint32_t length = 0;
    bool done = false;
    if (STATUS s = next(&block, &length, &done)) return s;
    if (done) return NOERROR;
    if (STATUS s = HostItemAppendBlock(note, 0, name.data(), lengthOf(name), block, length)) {
      HostMemFree(block);  // refused, it stays ours
      return s;
    }
  }
}

// Appends every set after the old items; on failure every set loses what was added.
STATUS appendSets(DHANDLE note, std::span<const ItemValues> sets, OldItems* old) {
  old->ends.reserve(sets.size());
  for (const ItemValues& set : sets) {
    if (STATUS s = itemBlocks(note, set.name, &old->blocks)) return s;
    old->ends.push_back(old->blocks.size());
  }
  for (size_t i = 0; i < sets.size(); ++i) {
    const ItemValues& set = sets[i];
    STATUS s = set.from   ? appendCopies(note, set.name, set.from)
               : set.made ? appendMade(note, set.name, *set.made)
                          : appendValues(note, set.name, set.values);
    if (s == NOERROR) continue;
    for (size_t j = 0; j <= i; ++j) deleteAdded(note, sets[j].name, old->of(j));
    return s;
  }
  return NOERROR;
}
}  // namespace

STATUS SnapshotItems(DHANDLE note, const char* name, std::vector<StoredItemValue>* out) {
  out->clear();
  uint16_t nameLength = static_cast<uint16_t>(std::strlen(name));
  BLOCKID item{}, value{};
  uint16_t type = 0;
  uint32_t length = 0;
  STATUS s = NSFItemInfo(note, name, nameLength, &item, &type, &value, &length);
  while (s == NOERROR) {
    StoredItemValue v;
    v.type = type;
    char ignored[2];
    HostItemQueryName(note, item, ignored, sizeof ignored, &v.flags);
    auto* bytes = static_cast<const uint8_t*>(HostMemLock(value.handle));
    if (!bytes) return ERR_HOST_BAD_HANDLE;
    if (length > 2) v.bytes.assign(bytes + value.offset + 2, bytes + value.offset + length);
    HostMemUnlock(value.handle);
    out->push_back(std::move(v));
    s = NSFItemInfoNext(note, item, name, nameLength, &item, &type, &value, &length);
  }
  return s == ERR_ITEM_NOT_FOUND ? NOERROR : s;
}

STATUS AppendItems(DHANDLE note, const char* name, const std::vector<StoredItemValue>& values) {
  const ItemValues set[] = {{name, values}};
  OldItems old;
  return appendSets(note, set, &old);
}

STATUS ReplaceItems(DHANDLE note, const char* name, const std::vector<StoredItemValue>& values) {
  const ItemValues set[] = {{name, values}};
  return ReplaceItemSets(note, set);
}

STATUS AddItemBlocks(DHANDLE note, const char* name, bool replace, const NextItemBlock& next) {
  const std::string_view named(name);
  std::vector<BLOCKID> old;
  if (STATUS s = itemBlocks(note, named, &old)) return s;
  if (STATUS s = appendMade(note, named, next)) {
    deleteAdded(note, named, old);
    return s;
  }
  // Every new value is in: only now do the old items go.
  return replace ? deleteItems(note, old) : NOERROR;
}

STATUS ReplaceItemSets(DHANDLE note, std::span<const ItemValues> sets) {
  OldItems old;
  if (STATUS s = appendSets(note, sets, &old)) return s;
  // Every new value is in: only now do the old items go.
  return deleteItems(note, old.blocks);
}
