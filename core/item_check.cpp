// The check string of a stored rich text item: its total size, the sum of
// its bytes and a position-weighted sum of its first value, each cut to the
// number of decimal digits the caller asks for.
#include <cstdio>
#include <cstring>
#include <string>

#include "core/rt_item.h"
#include "host/host_mem.h"
#include "host/host_store.h"

namespace {

// Prints the number with at least width digits and keeps the last width
// characters at out: a negative number's sign falls outside the field.
void putDigits(char* out, long number, uint16_t width) {
  if (width == 0) return;
  std::string printed(static_cast<size_t>(width) + 24, '\0');
  const int n = std::snprintf(printed.data(), printed.size(), "%.*ld", static_cast<int>(width), number);
  if (n < width) return;
  std::memcpy(out, printed.data() + (n - width), width);
}

}  // namespace

STATUS ComputeRTItemCRC(DHANDLE note, const char* name, char* text, uint16_t a, uint16_t b) {
  if (!text) return ERR_HOST_BAD_ARG;
  const size_t total = static_cast<size_t>(a) + 2u * b;
  std::memset(text, '0', total);
  text[total] = '\0';
  if (a == 0 && b == 0) return NOERROR;
  if (!name) return ERR_HOST_BAD_ARG;
  const auto nameLength = static_cast<uint16_t>(std::strlen(name));
  BLOCKID at{}, value{};
  uint16_t type = 0;
  uint32_t length = 0;
  STATUS s = NSFItemInfo(note, name, nameLength, &at, &type, &value, &length);
  if (s != NOERROR) return s;
  // The sums are 32-bit and wrap around.
  uint32_t size = 0, byteSum = 0, weighted = 0;
  bool first = true;
  while (s == NOERROR) {
    if (a > 0) size += length;
    if (b > 0 && length > 0) {
      const auto* p = static_cast<const uint8_t*>(HostMemLock(value.handle));
      if (!p) return ERR_HOST_BAD_HANDLE;
      p += value.offset;
      for (uint32_t i = 0; i < length; ++i) {
        byteSum += p[i];
        if (first) weighted += p[i] * (i % 128u);
      }
      HostMemUnlock(value.handle);
    }
    first = false;
    s = NSFItemInfoNext(note, at, name, nameLength, &at, &type, &value, &length);
  }
  if (s != ERR_ITEM_NOT_FOUND) {
    std::memset(text, '0', total);
    return s;
  }
  putDigits(text, static_cast<int32_t>(size), a);
  putDigits(text + a, static_cast<int32_t>(byteSum), b);
  putDigits(text + a + b, static_cast<int32_t>(weighted), b);
  return NOERROR;
}

STATUS QuelmRTItem::CalculateRTItemCRC(char* text, uint16_t sizeDigits, uint16_t sumDigits) {
  if (!text) return ERR_HOST_BAD_ARG;
  if (!IsConnected || !Handle) {
    text[0] = '\0';
    return NOERROR;
  }
  return ComputeRTItemCRC(Handle, itemName, text, sizeDigits, sumDigits);
}
