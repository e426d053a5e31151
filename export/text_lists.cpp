#include <algorithm>
#include <cstring>

#include "core/export_contract.h"
#include "host/host_charset.h"
#include "host/host_mem.h"
#include "host/host_textlist.h"

namespace {
// Appends what fits of text[0, length) to out at *used, cut at a host
// character boundary; false when something had to be left out.
bool appendWhole(char* out, size_t room, size_t* used, const char* text, size_t length) {
  size_t left = room - *used;
  size_t take = length;
  if (take > left) take = HostTextByteCount(nullptr, text, static_cast<uint16_t>(std::min<size_t>(left, 0xFFFE)), 0xFFFF);
  if (take > left) take = left;
  std::memcpy(out + *used, text, take);
  *used += take;
  return take == length;
}
}  // namespace

uint16_t JoinTextList(DHANDLE list, char* out, uint32_t capacity, const char* separator) {
  if (!out || capacity == 0) return 0;
  out[0] = '\0';
  const void* value = HostMemLock(list);
  if (!value) return ERR(ERR_HOST_BAD_HANDLE);
  uint32_t valueSize = HostMemSize(list);
  // Room for the text, below the terminator, within what a 16-bit length can say.
  const size_t room = std::min<size_t>(capacity - 1, 0xFFFF);
  const size_t sepLength = separator ? std::strlen(separator) : 0;
  uint16_t count = 0;
  if (valueSize >= 2) std::memcpy(&count, value, 2);
  size_t used = 0;
  STATUS status = NOERROR;
  for (uint16_t i = 0; i < count; ++i) {
    const char* text = nullptr;
    uint16_t length = 0;
    status = HostTextListGetEntry(value, valueSize, i, &text, &length);
    if (status) break;
    if (i > 0 && !appendWhole(out, room, &used, separator, sepLength)) break;
    if (!appendWhole(out, room, &used, text, length)) break;
  }
  HostMemUnlock(list);
  out[used] = '\0';
  if (status) return ERR(status);
  return static_cast<uint16_t>(used);
}
