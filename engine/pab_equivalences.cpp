/*
 * Finds paragraph definitions that say the same thing under different ids, and lists which later
 * id may be replaced by which earlier one. BuildPabEquivalences takes the record list from the
 * context, or else from the writer's item, and the options and the target table from the generator
 * hooks. BuildPabEquivalenceTable copies the definitions out of the list and compares them in
 * pairs.
 */
#include <algorithm>
#include <cstring>
#include <vector>

#include "core/record_list.h"
#include "core/rt_item.h"
#include "core/signatures.h"
#include "core/status.h"
#include "core/alter_contract.h"
#include "core/upward_hooks.h"
#include "engine/item_lookups.h"
#include "core/export_contract.h"

namespace {

constexpr size_t kMaxCompared = 256;
constexpr uint32_t kBaseLength = 70;
constexpr uint32_t kExtendedLength = 82;

// A definition's words as unsigned 16-bit values; bytes past its length read 0.
struct Pab {
  uint8_t bytes[kExtendedLength] = {};
  uint32_t length = 0;
  // Reads two bytes, low byte first; the offset must be at most 80, since the copy holds 82 bytes.
  uint16_t at(size_t offset) const { return static_cast<uint16_t>(bytes[offset] | (bytes[offset + 1] << 8)); }
  uint16_t id() const { return at(4); }
  uint16_t flags() const { return at(62); }
  uint16_t flags2() const { return at(68); }
};

bool leftOffsetsMatch(const Pab& a, const Pab& b) {
  const uint16_t x = a.at(70), y = b.at(70);
  // Unequal values still match when both are below 1440 and the 0x0100 bits agree: 720 and 1000
  // do, 720 and 1440 do not.
  return x == y || (x < 1440 && y < 1440 && (a.flags2() & 0x0100) == (b.flags2() & 0x0100));
}
bool zeroOr1440(uint16_t v) { return v == 0 || v == 1440; }
bool zeroOrWhole(uint16_t v) { return v == 0 || v >= 100; }

// Whether the later definition a may be written as the earlier b.
bool equivalent(const Pab& a, const Pab& b, bool respectHidden) {
  // A pair with the same id would only map an id to itself, so it is refused.
  if (a.id() == b.id() || a.length != b.length) return false;
  const uint16_t f2 = a.flags2();
  if ((f2 & 0x00FC) != (b.flags2() & 0x00FC)) return false;
  if ((a.flags() & 0x1400) != (b.flags() & 0x1400) || (f2 & 0x3802) != (b.flags2() & 0x3802)) return false;
  // Words are compared only where the flags give them effect. Testing a's flags is enough, as the
  // lines above have shown that b has the same bits.
  if ((f2 & 0x00FC) && (a.at(14) != b.at(14) || a.at(16) != b.at(16) || a.at(18) != b.at(18))) return false;
  if (!(a.flags() & 0x1400) && (a.at(8) != b.at(8) || a.at(10) != b.at(10) || a.at(12) != b.at(12))) return false;
  if (respectHidden &&
      ((a.flags() & 0xEA70) != (b.flags() & 0xEA70) || (a.flags() & 0x0800) || (b.flags() & 0x0800)))
    return false;
  if (a.at(6) != b.at(6)) return false;
  if (a.length > kBaseLength) {
    if ((f2 & 0x0004) && !leftOffsetsMatch(a, b)) return false;
    if ((f2 & 0x0008) && a.at(72) != b.at(72)) return false;
    // The values 0 and 1440 count as the same here, as do 0 and anything from 100 up in the 0x0080
    // test below.
    if ((f2 & 0x0010) && a.at(74) != b.at(74) && !(zeroOr1440(a.at(74)) && zeroOr1440(b.at(74)))) return false;
    if ((f2 & 0x0020) && a.at(76) != b.at(76)) return false;
    if ((f2 & 0x0040) && a.at(78) != b.at(78)) return false;
    if ((f2 & 0x0080) && a.at(80) != b.at(80) && !(zeroOrWhole(a.at(80)) && zeroOrWhole(b.at(80)))) return false;
  }
  return true;
}

}  // namespace

void BuildPabEquivalenceTable(const reclist_info* list, bool respectHidden, pabequiv_info* table) {
  if (!table) return;
  table->count = 0;
  std::vector<Pab> pabs;
  // The limit counts definitions kept, not records passed, and bounds the pairwise comparison.
  for (const recnode_info* n = list ? list->head : nullptr; n && pabs.size() < kMaxCompared; n = n->next) {
    if (n->signature != SIG_CD_PABDEFINITION || !n->data) continue;
    Pab p;
    p.length = n->length;
    // Bytes past 82 are not copied or compared, but length keeps the record's full size, so
    // definitions of different sizes never match.
    std::memcpy(p.bytes, n->data, std::min<uint32_t>(n->length, kExtendedLength));
    pabs.push_back(p);
  }
  for (size_t i = 0; i < pabs.size(); ++i) {
    // The earlier definition is the outer loop, so a later id is listed first with its earliest
    // match. With ids 1, 2 and 3 all alike the table gets 2 to 1, 3 to 1 and 3 to 2.
    for (size_t j = i + 1; j < pabs.size() && table->count < kMaxPabEquivalences; ++j) {
      if (!equivalent(pabs[j], pabs[i], respectHidden)) continue;
      table->oldIds[table->count] = pabs[j].id();
      table->newIds[table->count] = pabs[i].id();
      ++table->count;
    }
  }
}

bool ConsolidatesPabIds(const xmlgen_info* generation) {
  const generatorhooks_info hooks = CurrentGeneratorHooks();
  return generation && hooks.optionFlags && (hooks.optionFlags(generation) & XMLGEN_CONSOLIDATE_PABIDS);
}

STATUS BuildPabEquivalences(alterctx_info* c, xmlgen_info* generation) {
  // The generation's fields are the export's: reached through its hooks.
  const generatorhooks_info hooks = CurrentGeneratorHooks();
  // Without a generation or the needed hooks there is no table to fill, and that is not an error.
  if (!generation || !hooks.pabEquivalences || !hooks.optionFlags) return NOERROR;
  const reclist_info* list = c ? c->inputList : nullptr;
  if (!list && c && c->writer.item) list = c->writer.item->state->inputList;
  BuildPabEquivalenceTable(list, (hooks.optionFlags(generation) & XMLGEN_RESPECT_HIDDEN) != 0,
                           hooks.pabEquivalences(generation));
  return NOERROR;
}
