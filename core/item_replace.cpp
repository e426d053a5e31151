#include "core/item_replace.h"

#include <cstring>

#include "host/host_api.h"

namespace {
STATUS appendAll(DHANDLE note, const char* name, uint16_t nameLength, const std::vector<StoredItemValue>& values) {
  for (const StoredItemValue& v : values) {
    STATUS s = HostItemAppend(note, v.flags, name, nameLength, v.type, v.bytes.data(),
                              static_cast<uint32_t>(v.bytes.size()));
    if (s != NOERROR) return s;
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

STATUS ReplaceItems(DHANDLE note, const char* name, const std::vector<StoredItemValue>& values) {
  std::vector<StoredItemValue> old;
  STATUS s = SnapshotItems(note, name, &old);
  if (s != NOERROR) return s;
  uint16_t nameLength = static_cast<uint16_t>(std::strlen(name));
  s = HostItemDelete(note, name, nameLength);
  if (s != NOERROR && s != ERR_ITEM_NOT_FOUND) return s;
  s = appendAll(note, name, nameLength, values);
  if (s != NOERROR) {
    // The note is a working copy until it is saved: put the old value back.
    HostItemDelete(note, name, nameLength);
    appendAll(note, name, nameLength, old);
  }
  return s;
}
