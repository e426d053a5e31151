// Note access of the font table. Kept apart from the table logic so that
// only these two functions change when they are wired to the note store.
#include <atomic>

#include "core/font_table.h"

namespace {
std::atomic<const FontTableNoteAccess*> gAccess{nullptr};
}  // namespace

void SetFontTableNoteAccess(const FontTableNoteAccess* access) { gAccess.store(access); }

STATUS ReadFontTableItem(DHANDLE note, FontTableItem* out) {
  if (!out) return ERR_HOST_BAD_ARG;
  const FontTableNoteAccess* access = gAccess.load();
  if (!access || !access->read) return ERR_HOST_NOT_SUPPORTED;
  return access->read(access->context, note, out);
}

STATUS ReplaceFontTableItem(DHANDLE note, uint16_t dataType, const uint8_t* value, uint32_t length) {
  if (!value && length) return ERR_HOST_BAD_ARG;
  const FontTableNoteAccess* access = gAccess.load();
  if (!access || !access->replace) return ERR_HOST_NOT_SUPPORTED;
  return access->replace(access->context, note, dataType, value, length);
}
