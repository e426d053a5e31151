// The change, removal and row-sort methods of a chunk: each prepares its
// arguments and sends its action through the gateway.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/option_strings.h"
#include "core/session.h"
#include "core/status.h"
#include "core/alter_contract.h"
#include "core/engine_names.h"
#include "core/rt_chunk.h"

namespace {
// Turns each edit call on a chunk into one or more action requests to AlterRichText, which carries
// them out and reports through the shared lastStatus field. The methods therefore set lastStatus
// to NOERROR before sending, so that an earlier failure is not returned as theirs. Sorting is the
// one multi-step edit: each pass sends a key request and then a row request, and a failed status
// stops the sequence.
constexpr uint16_t STS_NOT_A_TABLE = 20023;
constexpr uint16_t kSortKeysAction = 11;
constexpr uint16_t kExpandAction = 69;
}  // namespace

// A null spec returns 0 before lastStatus is reset, so the field still holds the result of an
// earlier call.
uint16_t QuelmRTChunk::ChangeFont(const char* spec, const char* filter, int32_t flag) {
  if (!spec) return 0;
  lastStatus = NOERROR;
  AlterRichText(ACT_CHANGE_FONT, static_cast<uint16_t>(flag), 0, 0, 0, spec, filter, nullptr, nullptr);
  return lastStatus;
}

uint16_t QuelmRTChunk::ChangeParagraph(const char* spec, const char* filter, int32_t flag) {
  if (!spec) return 0;
  lastStatus = NOERROR;
  AlterRichText(ACT_CHANGE_PARAGRAPH, static_cast<uint16_t>(flag), 0, 0, 0, spec, filter, nullptr, nullptr);
  return lastStatus;
}

int QuelmRTChunk::FontInUse(const char* spec) {
  if (!spec || !session || !session->WorkState) return 0;
  lastStatus = NOERROR;
  // Seeding the slot with "0" keeps a leftover "1" from being taken as this call's answer; any
  // text other than exactly "1" gives 0.
  std::snprintf(session->ValueSlot1, kValueSlotSize, "0");
  AlterRichText(ACT_FONT_IN_USE, 0, 0, 0, 0, spec, nullptr, nullptr, nullptr);
  return std::strcmp(session->ValueSlot1, "1") == 0 ? 1 : 0;
}

uint16_t QuelmRTChunk::Highlight(int32_t number) {
  lastStatus = NOERROR;
  AlterRichText(ACT_HIGHLIGHT, static_cast<uint16_t>(number), 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  return lastStatus;
}

uint16_t QuelmRTChunk::RemoveFields(const char* names, uint16_t length) {
  // A zero length asks for the names to be measured; the 0xFFFF bound keeps the result within 16
  // bits.
  if (names && length == 0) length = static_cast<uint16_t>(strnlen(names, 0xFFFF));
  if (!names) length = 0;
  lastStatus = NOERROR;
  AlterRichText(ACT_REMOVE_FIELDS, length, 0, 0, 0, names, nullptr, nullptr, nullptr);
  return lastStatus;
}

uint16_t QuelmRTChunk::RemoveHotspots() {
  lastStatus = NOERROR;
  AlterRichText(ACT_REMOVE_HOTSPOTS, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  return lastStatus;
}

uint16_t QuelmRTChunk::RemoveLinks(int32_t keepUrls) {
  lastStatus = NOERROR;
  AlterRichText(ACT_REMOVE_LINKS, static_cast<uint16_t>(keepUrls), 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  return lastStatus;
}

uint16_t QuelmRTChunk::RemoveSections() {
  lastStatus = NOERROR;
  AlterRichText(ACT_REMOVE_SECTIONS, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  return lastStatus;
}

void QuelmRTChunk::ExpandPabDefs(const char* options) {
  lastStatus = NOERROR;
  AlterRichText(kExpandAction, 0, 0, 0, 0, options, nullptr, nullptr, nullptr);
}

namespace {

// The caller supplies value as scratch space of at least kValueSlotSize bytes; a missing option
// counts as no.
bool yes(const char* options, const char* name, char* value) {
  return GetPropertyValue(options, name, value, kValueSlotSize) && EqualsNoCase(value, "Yes");
}

// One pass: the keys of one column, then the rows placed in their order.
void sortPass(QuelmRTChunk* chunk, uint16_t column, uint16_t titleFlag, uint16_t titleCount, bool numeric,
              bool reverse, const char* keyKind, const char* options) {
  // Columns count from 1 here and from 0 in the action: column 3 is sent as 2, while 0 and 1 both
  // go out as 0.
  chunk->AlterRichText(kSortKeysAction, static_cast<uint16_t>(column > 0 ? column - 1 : 0), titleFlag, titleCount, 0,
                       nullptr, keyKind, nullptr, nullptr);
  // Without keys from the first request there is no order to place the rows in.
  if (chunk->lastStatus != NOERROR) return;
  const char* order = numeric ? (reverse ? "Reverse Numeric" : "Numeric") : (reverse ? "Reverse" : nullptr);
  chunk->AlterRichText(ACT_SORT_ROWS, 0, 0, 0, 0, order, options, "Row *", chunk);
}

}  // namespace

uint16_t QuelmRTChunk::SortByRow(uint16_t column, int32_t titleRows, int32_t numeric, int32_t reverse,
                                 const char* options) {
  lastStatus = NOERROR;
  if (TargetType != TARGET_TABLE) return STS_NOT_A_TABLE;
  if (!session || !session->WorkState) return STS_BAD_ARGUMENT;
  // Only the lookups in this method use text; the passes receive options as given, null included.
  const char* text = options ? options : "";
  char value[kValueSlotSize];
  const char* keyKind = "TEXT";
  if (GetPropertyValue(text, "SortBy=", value, sizeof value) &&
      (EqualsNoCase(value, "TabLabel") || EqualsNoCase(value, "RowLabel")))
    keyKind = "TabLabel";
  uint16_t titleCount = 1;
  uint16_t titleFlag = titleRows ? 1 : 0;
  // TitleRows= replaces the default count of 1, and a count of 0 also clears the flag. It never
  // sets the flag: titleRows 0 with "TitleRows=3" gives flag 0 and count 3.
  if (GetPropertyValue(text, "TitleRows=", value, sizeof value)) {
    titleCount = static_cast<uint16_t>(std::atoi(value));
    if (titleCount == 0) titleFlag = 0;
  }
  // The least significant key goes first, so the main column, sorted last, decides the final order
  // and earlier passes settle its ties. With column 1, SecondaryCol1=2 and SecondaryCol2=4, the
  // passes run on columns 4, 2 and 1. This relies on row placement keeping the order of equal
  // rows.
  for (int n = 5; n >= 1 && lastStatus == NOERROR; --n) {
    char name[32];
    std::snprintf(name, sizeof name, "SecondaryCol%d=", n);
    bool found = GetPropertyValue(text, name, value, sizeof value);
    // SecondaryRow is read only when SecondaryCol of the same number is absent; gaps in the
    // numbering are skipped.
    if (!found) {
      std::snprintf(name, sizeof name, "SecondaryRow%d=", n);
      found = GetPropertyValue(text, name, value, sizeof value);
    }
    if (!found) continue;
    const uint16_t secondary = static_cast<uint16_t>(std::atoi(value));
    char flag[kValueSlotSize];
    std::snprintf(name, sizeof name, "SecondaryReverse%d=", n);
    const bool secondaryReverse = yes(text, name, flag);
    std::snprintf(name, sizeof name, "SecondaryNumeric%d=", n);
    const bool secondaryNumeric = yes(text, name, flag);
    sortPass(this, secondary, titleFlag, titleCount, secondaryNumeric, secondaryReverse, keyKind, options);
  }
  if (lastStatus == NOERROR)
    sortPass(this, column, titleFlag, titleCount, numeric != 0, reverse != 0, keyKind, options);
  // Having nothing to sort by is reported as success.
  if (lastStatus == STS_NO_SORT_KEYS) lastStatus = NOERROR;
  return lastStatus;
}
