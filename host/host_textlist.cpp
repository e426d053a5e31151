#include "host/host_textlist.h"

#include <cstring>

#include "host/host_mem.h"

namespace {
uint16_t read16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

void write16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }

// Bytes used by a list held in a block of blockSize bytes; 0 when damaged.
uint32_t usedBytes(const uint8_t* list, uint32_t blockSize) {
  if (blockSize < 2) return 0;
  uint16_t count = read16(list);
  uint64_t used = 2 + 2ull * count;
  if (used > blockSize) return 0;
  for (uint16_t i = 0; i < count; ++i) used += read16(list + 2 + 2 * i);
  return used > blockSize ? 0 : static_cast<uint32_t>(used);
}
}  // namespace

STATUS HostTextListAlloc(DHANDLE* handle) {
  return host::allocHandle(host::HandleKind::TextList, kTextListBlockSize, handle);
}

uint32_t HostTextListSize(DHANDLE handle) {
  auto* list = static_cast<uint8_t*>(HostMemLock(handle));
  if (!list) return 0;
  uint32_t used = usedBytes(list, HostMemSize(handle));
  HostMemUnlock(handle);
  return used;
}

STATUS HostTextListAddEntry(DHANDLE handle, const char* text, uint16_t length) {
  if (length && !text) return ERR_HOST_BAD_ARG;
  auto* list = static_cast<uint8_t*>(HostMemLock(handle));
  if (!list) return ERR_HOST_BAD_HANDLE;
  uint32_t blockSize = HostMemSize(handle);
  uint32_t used = usedBytes(list, blockSize);
  uint16_t count = used ? read16(list) : 0;
  STATUS st = NOERROR;
  if (used == 0) {
    st = ERR_HOST_CORRUPT;
  } else if (count == 0xFFFF || uint64_t{used} + 2 + length > kTextListMaxBytes || used + 2u + length > blockSize) {
    st = ERR_HOST_TEXTLIST_FULL;
  } else {
    // The new length goes after the others: the texts move up by one word.
    uint32_t textsAt = 2 + 2u * count;
    std::memmove(list + textsAt + 2, list + textsAt, used - textsAt);
    write16(list + textsAt, length);
    if (length) std::memcpy(list + used + 2, text, length);
    write16(list, static_cast<uint16_t>(count + 1));
  }
  HostMemUnlock(handle);
  return st;
}

STATUS HostTextListGetEntry(const void* list, uint32_t listLength, uint16_t index, const char** text,
                            uint16_t* length) {
  if (text) *text = nullptr;
  if (length) *length = 0;
  if (!list || !text || !length) return ERR_HOST_BAD_ARG;
  const auto* p = static_cast<const uint8_t*>(list);
  if (listLength < 2) return ERR_HOST_CORRUPT;
  uint16_t count = read16(p);
  if (index >= count) return ERR_HOST_BAD_ARG;
  uint64_t textsAt = 2 + 2ull * count;
  if (textsAt > listLength) return ERR_HOST_CORRUPT;
  uint64_t offset = textsAt;
  for (uint16_t i = 0; i < index; ++i) offset += read16(p + 2 + 2 * i);
  uint16_t len = read16(p + 2 + 2 * index);
  if (offset + len > listLength) return ERR_HOST_CORRUPT;
  *text = reinterpret_cast<const char*>(p + offset);
  *length = len;
  return NOERROR;
}
