// The host callbacks of a chunk and its event return strings.
#include <cstdlib>
#include <cstring>

#include "core/rt_chunk.h"

namespace {

uint16_t textLength(const char* text) {
  return text ? static_cast<uint16_t>(strnlen(text, 0xFFFF)) : 0;
}

// An unsigned base-16 number of at most eight characters, read as far as
// they are hexadecimal digits.
uint32_t hexWord(const char* text) {
  uint32_t value = 0;
  for (int i = 0; i < 8; ++i) {
    char c = text[i];
    uint32_t digit;
    if (c >= '0' && c <= '9') digit = static_cast<uint32_t>(c - '0');
    else if (c >= 'a' && c <= 'f') digit = static_cast<uint32_t>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') digit = static_cast<uint32_t>(c - 'A' + 10);
    else break;
    value = value * 16 + digit;
  }
  return value;
}

// A replica id from its text: 16 hexadecimal digits, or a link path's
// database part ("__" and 16 digits and ".nsf"); zero for any other form.
tagTIMEDATE readReplicaId(const char* text) {
  tagTIMEDATE id{};
  if (!text || std::strchr(text, ':')) return id;
  size_t length = std::strlen(text);
  if (length == 16) {
    id.Innards[1] = hexWord(text);
    id.Innards[0] = hexWord(text + 8);
  } else if (text[0] == '_' && length >= 18) {
    id.Innards[1] = hexWord(text + 2);
    id.Innards[0] = hexWord(text + 10);
  }
  return id;
}

// A universal id from its 32 hexadecimal digits: file part, then note part,
// each written second word first. Zero for any other length.
UNIVERSALNOTEID_tag readUniversalId(const char* text) {
  UNIVERSALNOTEID_tag id{};
  if (!text || std::strlen(text) != 32) return id;
  id.file.Innards[1] = hexWord(text);
  id.file.Innards[0] = hexWord(text + 8);
  id.note.Innards[1] = hexWord(text + 16);
  id.note.Innards[0] = hexWord(text + 24);
  return id;
}

}  // namespace

void QuelmRTChunk::RaiseActOnText(const char* text, uint16_t length) {
  if (state->ActOnText) state->ActOnText(this, text, length);
}

void QuelmRTChunk::RaiseQueryLinkData(const char*, uint16_t, uint16_t kind, const char* replica,
                                      const char* viewId, const char* noteId, const char* text1, const char* text2,
                                      const char* text3) {
  if (!state->QueryLinkData) return;
  state->QueryLinkData(this, kind, replica, textLength(replica), readReplicaId(replica), readUniversalId(viewId),
                       readUniversalId(noteId), text1,
                       textLength(text1), text2, textLength(text2), text3, textLength(text3));
}

void QuelmRTChunk::SetEventRetString(uint16_t type, const char* text, uint16_t length) {
  CleanupEventRetString(type);
  if (type < 1 || type > 6) {
    // Never below 0: readers index the slots by this count.
    if (slotCount > 0) --slotCount;
    return;
  }
  length = text ? static_cast<uint16_t>(strnlen(text, length)) : 0;
  char* copy = static_cast<char*>(std::malloc(static_cast<size_t>(length) + 1));
  if (!copy) return;
  if (length) std::memcpy(copy, text, length);
  copy[length] = '\0';
  stringSlots[type - 1] = copy;
}
