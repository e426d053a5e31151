/*
 * Appends to, measures and reads packed text lists. Appending to a handle and sizing it both lock
 * the block, measure it through the same walk over the length words, and unlock before returning.
 * Reading an entry works on a plain pointer instead. The used size is not stored, so it is worked
 * out anew from the lengths on each call.
 */
#include "host/host_textlist.h"

#include <cstring>

#include "host/host_mem.h"
#include "host/le_bytes.h"

namespace {
using le::rd16;
using le::wr16;
}  // namespace

STATUS HostTextListAlloc(DHANDLE* handle) {
  if (!handle) return ERR_HOST_BAD_ARG;
  return host::allocHandle(host::HandleKind::TextList, kTextListBlockSize, handle);
}

uint32_t HostTextListValueSize(const void* value, uint32_t valueSize) {
  if (!value || valueSize < 2) return 0;
  const auto* p = static_cast<const uint8_t*>(value);
  uint32_t count = rd16(p);
  // The sum needs 64 bits: 65,535 entries of 65,535 bytes make 4,294,967,297, which 32 bits would
  // wrap to 1.
  uint64_t used = 2 + 2ull * count;
  if (used > valueSize) return 0;
  for (uint32_t i = 0; i < count; ++i) used += rd16(p + 2 + 2 * i);
  return used > valueSize ? 0 : static_cast<uint32_t>(used);
}

STATUS HostTextListAddEntry(DHANDLE handle, const char* text, uint16_t length) {
  if (!text && length) return ERR_HOST_BAD_ARG;
  uint32_t blockSize = HostMemSize(handle);
  auto* p = static_cast<uint8_t*>(HostMemLock(handle));
  if (!p) return ERR_HOST_BAD_HANDLE;
  STATUS status = NOERROR;
  uint32_t used = HostTextListValueSize(p, blockSize);
  uint16_t count = rd16(p);
  if (used == 0) {
    status = ERR_HOST_CORRUPT;
  } else if (count == 0xFFFF || used + 2u + length > kTextListMaxBytes || used + 2u + length > blockSize) {
    status = ERR_HOST_LIST_FULL;
  } else {
    // Room for one more length word: the texts move up by two bytes.
    uint32_t textsAt = 2 + 2u * count;
    // The move comes first because the new length word overwrites the old start of the texts. With
    // one entry "ab", used is 6: its text moves from 4 to 6, the new length goes to 4 and the new
    // text to 8.
    std::memmove(p + textsAt + 2, p + textsAt, used - textsAt);
    wr16(p + textsAt, length);
    if (length) std::memcpy(p + used + 2, text, length);
    wr16(p, static_cast<uint16_t>(count + 1));
  }
  HostMemUnlock(handle);
  return status;
}

STATUS HostTextListGetEntry(const void* value, uint32_t valueSize, uint16_t index, const char** text,
                            uint16_t* length) {
  if (text) *text = nullptr;
  if (length) *length = 0;
  if (!value || valueSize < 2) return ERR_HOST_BAD_ARG;
  const auto* p = static_cast<const uint8_t*>(value);
  uint32_t count = rd16(p);
  if (index >= count) return ERR_HOST_BAD_ARG;
  uint64_t offset = 2 + 2ull * count;
  if (offset > valueSize) return ERR_HOST_CORRUPT;
  // Lengths after index are not checked.
  for (uint32_t i = 0; i < index; ++i) offset += rd16(p + 2 + 2 * i);
  uint16_t n = rd16(p + 2 + 2 * index);
  if (offset + n > valueSize) return ERR_HOST_CORRUPT;
  if (text) *text = reinterpret_cast<const char*>(p + offset);
  if (length) *length = n;
  return NOERROR;
}

uint32_t HostTextListSize(DHANDLE handle) {
  auto* list = static_cast<const uint8_t*>(HostMemLock(handle));
  if (!list) return 0;
  uint32_t used = HostTextListValueSize(list, HostMemSize(handle));
  HostMemUnlock(handle);
  return used;
}
