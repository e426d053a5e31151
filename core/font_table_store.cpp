// Note access of the font table: the only code that reads or writes "$Fonts"
// of a note in the store.
#include <cstring>
#include <new>
#include <vector>

#include "core/font_table.h"
#include "core/item_replace.h"
#include "host/host_mem.h"
#include "host/host_store.h"

namespace {

constexpr char kFontsItem[] = "$Fonts";
constexpr uint16_t kFontsItemLength = sizeof kFontsItem - 1;

// Copies the value of a found item; the stored value starts with its type word.
STATUS copyValue(BLOCKID value, uint32_t length, uint16_t* dataType, std::vector<uint8_t>* out) {
  if (length < 2) return ERR_HOST_CORRUPT;
  const auto* p = static_cast<const uint8_t*>(HostMemLock(value.handle));
  if (!p) return ERR_HOST_BAD_HANDLE;
  p += value.offset;
  uint16_t type;
  std::memcpy(&type, p, sizeof type);
  STATUS s = NOERROR;
  try {
    out->assign(p + 2, p + length);
  } catch (const std::bad_alloc&) {
    s = ERR_HOST_NOMEM;
  }
  HostMemUnlock(value.handle);
  if (s == NOERROR && dataType) *dataType = type;
  return s;
}

}  // namespace

STATUS ReadFontTableItem(DHANDLE note, FontTableItem* out) {
  if (!out) return ERR_HOST_BAD_ARG;
  BLOCKID item, value;
  uint32_t length = 0;
  STATUS s = NSFItemInfo(note, kFontsItem, kFontsItemLength, &item, nullptr, &value, &length);
  if (s != NOERROR) return s;
  FontTableItem read;
  if ((s = copyValue(value, length, &read.dataType, &read.value)) != NOERROR) return s;
  *out = std::move(read);
  return NOERROR;
}

STATUS ReplaceFontTableItem(DHANDLE note, uint16_t dataType, const uint8_t* value, uint32_t length) {
  if (!value && length) return ERR_HOST_BAD_ARG;
  if (length > kMaxItemValue - 2) return ERR_HOST_ITEM_TOO_BIG;
  std::vector<StoredItemValue> fresh(1);
  fresh[0].type = dataType;
  if (length) fresh[0].bytes.assign(value, value + length);
  // The old table goes only once the new one is in.
  return ReplaceItems(note, kFontsItem, fresh);
}
