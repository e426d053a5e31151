/*
 * Builds an HTML attribute record in a byte vector, either from option text or from six ready
 * texts, and both ways end in padToEven.
 */
#include "builders/hotspot_attributes.h"

#include <cstring>

#include "builders/builder_common.h"
#include "core/session.h"
#include "core/signatures.h"

namespace {
// The head and six option values, each at most a value slot long.
constexpr uint32_t kAttributeRoom = kIdNameHeadLength + 6 * kValueSlotSize;

// The length word at byte 2 decides how much of the buffer is kept. With 26 head bytes and 5 text
// bytes it says 31, the vector shrinks to 31, and a zero byte makes it 32 while the word stays 31.
void padToEven(std::vector<uint8_t>& record) {
  record.resize(LoadWord(record.data() + 2));
  if (record.size() & 1u) record.push_back(0);
}
}  // namespace

std::vector<uint8_t> AttributeRecordFromOptions(LSXLsiSession* session, const char* prefix, const char* options) {
  std::vector<uint8_t> record(kAttributeRoom, 0);
  StoreWord(record.data(), SIG_CD_HTML_ATTRIBUTES);
  StoreWord(record.data() + 2, static_cast<uint16_t>(kIdNameHeadLength));
  if (BuildIdNameRecord(session, record.data(), kAttributeRoom, prefix, options, nullptr) != 1) return {};
  padToEven(record);
  return record;
}

std::vector<uint8_t> AttributeRecordFromTexts(const char* const texts[6]) {
  std::vector<uint8_t> record(kIdNameHeadLength, 0);
  StoreWord(record.data(), SIG_CD_HTML_ATTRIBUTES);
  for (int i = 0; i < 6; ++i) {
    const char* t = texts[i] ? texts[i] : "";
    const size_t n = std::strlen(t);
    StoreWord(record.data() + 4 + 2 * i, static_cast<uint16_t>(n));
    record.insert(record.end(), t, t + n);
  }
  StoreWord(record.data() + 2, static_cast<uint16_t>(record.size()));
  padToEven(record);
  return record;
}
