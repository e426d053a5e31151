/*
 * Lays out an HTML attribute record: six length words in the head, then the texts one after
 * another. BuildIdNameRecord collects the texts from the options and hands them to
 * FillAttributeRecord, which writes all but the signature.
 */
#include "builders/html_attribute_record.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/option_strings.h"
#include "core/session.h"

namespace {
void put16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }
}  // namespace

uint32_t FillAttributeRecord(uint8_t* record, uint32_t capacity, const char* const texts[kAttributeParts]) {
  if (capacity < kAttributeHeadLength) return 0;
  // Leaves the caller's signature alone; the length word at byte 2 is set at the end.
  std::memset(record + 4, 0, kAttributeHeadLength - 4);
  // The record length is a 16-bit word.
  const uint32_t room = std::min<uint32_t>(capacity, 0xFFFF);
  uint32_t used = kAttributeHeadLength;
  for (int i = 0; i < kAttributeParts; ++i) {
    const char* text = texts[i] ? texts[i] : "";
    // With capacity 30, the texts "abc" and "xyz" are stored as "abc" and "x", and later ones get
    // length 0. As n never exceeds the rest, the subtraction cannot wrap.
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(std::strlen(text), room - used));
    std::memcpy(record + used, text, n);
    put16(record + 4 + 2 * i, static_cast<uint16_t>(n));
    used += n;
  }
  put16(record + 2, static_cast<uint16_t>(used));
  return used;
}

int BuildIdNameRecord(LSXLsiSession* session, uint8_t* record, uint32_t capacity, const char* prefix,
                      const char* options, const char* extraOther) {
  static const char* const kKeys[kAttributeParts - 1] = {"HTMLID=", "HTMLClass=", "HTMLStyle=", "HTMLTitle=",
                                                         "HTMLOther="};
  const char* p = prefix ? prefix : "";
  std::string values[kAttributeParts];
  bool set = false;
  char key[64];
  char* value = session->ValueSlot2;
  auto read = [&](const char* suffix, std::string& into) {
    std::snprintf(key, sizeof key, "%s%s", p, suffix);
    if (!options || !GetPropertyValue(options, key, value, kValueSlotSize)) return false;
    // Copied at once, since the next lookup reuses the slot.
    into = value;
    if (!into.empty()) set = true;
    return true;
  };
  for (int i = 0; i < kAttributeParts - 1; ++i) read(kKeys[i], values[i]);
  if (extraOther && *extraOther) {
    // The blank is added even when HTMLOther= gave nothing.
    values[4] += ' ';
    values[4] += extraOther;
    set = true;
  }
  // Name= is tried only if HTMLName= is not found.
  if (!read("HTMLName=", values[5])) read("Name=", values[5]);
  const char* texts[kAttributeParts];
  for (int i = 0; i < kAttributeParts; ++i) texts[i] = values[i].c_str();
  FillAttributeRecord(record, capacity, texts);
  return set ? 1 : 0;
}
