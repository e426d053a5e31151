// Note access of the font table: the only code that reads or writes "$Fonts"
// of a note in the store.
#include <cstring>
#include <new>
#include <vector>

#include "core/font_table.h"
#include "host/host_mem.h"
#include "host/host_store.h"

namespace {

constexpr char kFontsItem[] = "$Fonts";
constexpr uint16_t kFontsItemLength = sizeof kFontsItem - 1;

// One stored "$Fonts" item as it was: flags, data type and value.
struct SavedItem {
  uint16_t flags = 0;
  uint16_t dataType = 0;
  std::vector<uint8_t> value;  // past the data-type word
};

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

// Every "$Fonts" item of the note, in order, so that a failed replace can
// put them all back.
STATUS saveItems(DHANDLE note, std::vector<SavedItem>* saved) {
  BLOCKID item, value;
  uint32_t length = 0;
  STATUS s = NSFItemInfo(note, kFontsItem, kFontsItemLength, &item, nullptr, &value, &length);
  while (s == NOERROR) {
    SavedItem old;
    char name[sizeof kFontsItem + 1];
    if ((s = HostItemQueryName(note, item, name, sizeof name, &old.flags)) != NOERROR) return s;
    if ((s = copyValue(value, length, &old.dataType, &old.value)) != NOERROR) return s;
    saved->push_back(std::move(old));
    s = NSFItemInfoNext(note, item, kFontsItem, kFontsItemLength, &item, nullptr, &value, &length);
  }
  return ERR(s) == ERR_ITEM_NOT_FOUND ? NOERROR : s;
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
  std::vector<SavedItem> saved;
  STATUS s = saveItems(note, &saved);
  if (s != NOERROR) return s;
  s = HostItemDelete(note, kFontsItem, kFontsItemLength);
  if (s != NOERROR && ERR(s) != ERR_ITEM_NOT_FOUND) return s;
  s = HostItemAppend(note, 0, kFontsItem, kFontsItemLength, dataType, value, length);
  if (s == NOERROR) return NOERROR;
  // The new value did not go in: the note gets its old table back.
  for (const SavedItem& old : saved)
    HostItemAppend(note, old.flags, kFontsItem, kFontsItemLength, old.dataType, old.value.data(),
                   static_cast<uint32_t>(old.value.size()));
  return s;
}
