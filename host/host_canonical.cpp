/*
 * Copies fixed-size structures between stored bytes and memory, and walks the variable-length
 * records of an item value. Read and write share a sorted size table: the structure number gives
 * the byte count, which is checked against the space left before anything is copied or the cursor
 * moves. The record walk does not use that table; it takes lengths from the record headers and
 * hands the callback pointers into the caller's buffer.
 */
#include "host/host_canonical.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace {

struct StructureSize {
  uint16_t structure;
  uint16_t size;
};

// Canonical sizes by structure number, sorted. Structures 115 and 116 have
// no entry: their records are kept opaque and never converted.
constexpr StructureSize kSizes[] = {
    {0, 2}, {1, 4}, {15, 8}, {33, 40}, {58, 36}, {68, 12},
    {72, 6}, {97, 44}, {109, 2}, {110, 70}, {111, 4}, {112, 34},
    {113, 8}, {114, 24}, {117, 43}, {118, 36}, {119, 6}, {162, 38},
    {163, 18}, {164, 6}, {165, 6}, {166, 28}, {167, 22}, {168, 22},
    {169, 16}, {170, 16}, {171, 10}, {172, 10}, {173, 10}, {174, 288},
    {175, 8}, {176, 14}, {177, 18}, {178, 6}, {188, 44}, {218, 18},
    {219, 8}, {230, 12}, {231, 2}, {237, 16}, {308, 12}, {340, 22},
    {342, 20}, {343, 28}, {344, 42}, {345, 18}, {346, 42}, {350, 50},
    {358, 14}, {359, 6}, {360, 28}, {379, 48}, {407, 42}, {466, 42},
    {482, 12}, {492, 6}, {493, 6}, {508, 8}, {515, 24}, {541, 10},
    {554, 16}, {555, 6}, {556, 8}, {559, 10}, {560, 16}, {561, 12},
    {564, 8}, {565, 8}, {566, 12}, {577, 6}, {578, 6}, {579, 4},
    {580, 4}, {581, 14}, {582, 4}, {583, 140}, {610, 14}, {611, 62},
    {615, 32}, {620, 270}, {621, 46}, {622, 42}, {623, 10}, {626, 24},
    {627, 50}, {628, 36}, {629, 12}, {631, 26}, {632, 34}, {633, 30},
    {636, 36}, {637, 32}, {639, 20}, {640, 44}, {645, 8}, {646, 58},
    {672, 80}, {674, 116}, {675, 14}, {695, 18}, {705, 28}, {706, 10},
    {708, 26}, {719, 108}, {722, 42}, {728, 28}, {742, 14}, {756, 26},
    {765, 6}, {766, 6}, {767, 28}, {808, 18}, {809, 72}, {810, 90},
    {816, 64}, {818, 158}, {822, 44}, {833, 156}, {834, 10}, {835, 24},
    {836, 18}, {847, 16}, {848, 28}, {849, 62}, {857, 48}, {909, 16},
    {912, 32},
};
static_assert(std::size(kSizes) == 127);

// The binary search in HostCanonicalSize needs rising numbers; the >= also turns away duplicates.
constexpr bool sortedByNumber() {
  for (size_t i = 1; i < std::size(kSizes); ++i)
    if (kSizes[i - 1].structure >= kSizes[i].structure) return false;
  return true;
}
static_assert(sortedByNumber());

}  // namespace

uint16_t HostCanonicalSize(uint16_t structure) {
  const StructureSize* it = std::lower_bound(std::begin(kSizes), std::end(kSizes), structure,
                                             [](const StructureSize& s, uint16_t n) { return s.structure < n; });
  // The search stops at the first number not below the one asked for, so equality must be checked:
  // 115 lands on the entry for 117 and gives 0.
  return it != std::end(kSizes) && it->structure == structure ? it->size : 0;
}

STATUS HostCanonicalRead(uint16_t structure, const uint8_t** cursor, const uint8_t* end, void* native) {
  if (!cursor || !*cursor || !end || !native) return ERR_HOST_BAD_ARG;
  uint16_t size = HostCanonicalSize(structure);
  if (size == 0) return ERR_HOST_UNKNOWN_STRUCTURE;
  // The order matters: with the cursor past end the difference is negative, and the cast would
  // turn it into a huge size that passes.
  if (*cursor > end || static_cast<size_t>(end - *cursor) < size) return ERR_HOST_CD_CORRUPT;
  std::memcpy(native, *cursor, size);
  *cursor += size;
  return NOERROR;
}

STATUS HostCanonicalWrite(uint16_t structure, const void* native, uint8_t** cursor, const uint8_t* end) {
  if (!cursor || !*cursor || !end || !native) return ERR_HOST_BAD_ARG;
  uint16_t size = HostCanonicalSize(structure);
  if (size == 0) return ERR_HOST_UNKNOWN_STRUCTURE;
  if (*cursor > end || static_cast<size_t>(end - *cursor) < size) return ERR_HOST_CD_CORRUPT;
  std::memmove(*cursor, native, size);
  *cursor += size;
  return NOERROR;
}

STATUS HostCdEnumerate(const uint8_t* value, uint32_t valueLength, HostCdCallback callback, void* context) {
  if (!value || !callback) return ERR_HOST_BAD_ARG;
  if (valueLength < 2) return NOERROR;  // only (part of) the data-type word
  uint32_t pos = 2;
  // pos never exceeds valueLength, so the unsigned subtraction cannot wrap. A single leftover byte
  // ends the walk without an error.
  while (valueLength - pos >= 2) {
    const uint8_t* rec = value + pos;
    uint32_t left = valueLength - pos;
    uint8_t low = rec[0], high = rec[1];
    uint16_t signature;
    uint32_t length, header;
    // The high byte selects the header form: 0xFF and 0x00 mark the longer ones, any other value
    // is itself the length. Bytes 0x81 0x0A thus give signature 0x0081 and length 10.
    if (high == 0xFF) {
      if (left < 4) return ERR_HOST_CD_CORRUPT;
      signature = static_cast<uint16_t>(0xFF00 | low);
      length = static_cast<uint32_t>(rec[2] | (rec[3] << 8));
      header = 4;
    } else if (high == 0x00) {
      signature = low;
      // Tested before the six-byte check, so two zero bytes at the end finish the walk instead of
      // counting as corrupt.
      if (low == 0) return NOERROR;
      if (left < 6) return ERR_HOST_CD_CORRUPT;
      length = static_cast<uint32_t>(rec[2]) | (static_cast<uint32_t>(rec[3]) << 8) |
               (static_cast<uint32_t>(rec[4]) << 16) | (static_cast<uint32_t>(rec[5]) << 24);
      header = 6;
    } else {
      signature = low;
      length = high;
      header = 2;
    }
    if ((signature & 0xFF) == 0 || length == 0) return NOERROR;
    // The upper bound also keeps the rounding below from wrapping at 32 bits.
    if (length < header || length > left) return ERR_HOST_CD_CORRUPT;
    STATUS status = callback(rec, signature, length, context);
    if (status != NOERROR) return status;
    // The pad byte of an odd record may be missing at the very end.
    uint32_t step = length + (length & 1);
    // With 5 bytes left, a record of length 5 has step 6; stopping here keeps pos from passing the
    // end.
    if (step >= left) break;
    pos += step;
  }
  return NOERROR;
}
