// Formula items of the item's note: read as formula text, and set from
// formula text compiled by the host.
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/item_replace.h"
#include "core/messages.h"
#include "core/rt_item.h"
#include "core/session.h"
#include "core/status.h"
#include "host/host_formula.h"
#include "host/host_log.h"
#include "host/host_mem.h"
#include "host/host_store.h"

// Turns a stored formula item into text and, the other way, compiles text into a stored item.
// Reading first empties the caller's text, so a missing item, another type or a failed conversion
// leaves an empty string and 0. Setting compiles before it touches the note, so text that fails to
// compile leaves the old item in place.
uint16_t QuelmRTItem::GetFormulaItem(const char* name, char* text, uint16_t size) {
  if (!text || size == 0) return 0;
  text[0] = '\0';
  if (!name || !Handle) return 0;
  BLOCKID at{}, value{};
  uint16_t type = 0;
  uint32_t length = 0;
  if (NSFItemInfo(Handle, name, static_cast<uint16_t>(std::strlen(name)), &at, &type, &value, &length) != NOERROR ||
      type != TYPE_FORMULA || length <= 2)
    return 0;
  // The stored value starts with its two-byte type word, so the formula begins at offset + 2 and
  // is length - 2 bytes long.
  const auto* p = static_cast<const char*>(HostMemLock(value.handle));
  if (!p) return 0;
  DHANDLE block = 0;
  uint16_t textLength = 0;
  const STATUS s = HostFormulaToText(p + value.offset + 2, static_cast<uint16_t>(length - 2), 0, &block, &textLength);
  HostMemUnlock(value.handle);
  if (s != NOERROR) return 0;
  // A text longer than the caller's area is cut to it.
  const uint16_t n = textLength < size ? textLength : static_cast<uint16_t>(size - 1);
  // With size 10 and a 12-byte text, n is 9 and the terminator takes text[9].
  if (n) std::memcpy(text, HostMemLock(block), n);
  HostMemUnlock(block);
  HostMemFree(block);
  text[n] = '\0';
  return n;
}

STATUS QuelmRTItem::SetFormulaItem(const char* name, const char* text, uint16_t length) {
  if (!name || !*name || !session) return STS_BAD_ARGUMENT;
  if (!Handle) return STS_NOTHING_TO_WORK_ON;
  const auto nameLength = static_cast<uint16_t>(std::strlen(name));
  // Empty or null text removes the item, and the result is NOERROR whatever the deletion returns.
  if (length == 0 || !text) {
    HostItemDelete(Handle, name, nameLength);
    return NOERROR;
  }
  DHANDLE compiled = 0;
  uint16_t compiledLength = 0;
  STATUS s = HostFormulaCompile(nullptr, text, length, &compiled, &compiledLength);
  if (s != NOERROR) {
    char hostText[kMessageBufferSize];
    HostGetErrorText(0, ERR(s), hostText, sizeof hostText);
    // The 8 taken off the precision covers the seven characters of the prefix and the terminator.
    std::snprintf(session->MessageBuffer, kMessageBufferSize, "Tarno: %.*s", static_cast<int>(kMessageBufferSize - 8), hostText);
    EchoMessage(session->MessageBuffer);
    errorCode = ERRC_FORMULA;
    return STS_GENERIC_FAILURE;
  }
  std::vector<StoredItemValue> fresh(1);
  fresh[0].type = TYPE_FORMULA;
  const auto* bytes = static_cast<const uint8_t*>(HostMemLock(compiled));
  fresh[0].bytes.assign(bytes, bytes + compiledLength);
  HostMemUnlock(compiled);
  HostMemFree(compiled);
  // An odd-length formula gets one zero byte, so 13 compiled bytes are stored as 14.
  if (fresh[0].bytes.size() & 1) fresh[0].bytes.push_back(0);
  // The old formula goes only once the new one is in.
  return ReplaceItems(Handle, name, fresh);
}
