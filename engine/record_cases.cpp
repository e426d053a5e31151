// The cases of the per-record filter that the driver itself serves: the
// record-range query and the generation range. The action families add
// their own rows to this table.
#include <algorithm>
#include <iterator>

#include "core/session.h"
#include "core/status.h"
#include "engine/alter_contract.h"
#include "engine/property_cases.h"
#include "export/export_contract.h"

namespace {

// Where the target starts and ends; the first and existence questions stop
// at the first record of the first target.
STATUS recordRange(alteremit_info*, alterctx_info* c) {
  querycounters_info& q = c->session->WorkState->QueryCounters;
  if (q.FirstRecordNumber == 0) {
    q.FirstRecordNumber = c->recordNumber;
    // A one-record target ends where it starts.
    q.LastRecordNumber = c->recordNumber;
    if (c->subCode == RANGE_FIRST_RECORD || c->subCode == RANGE_STOP_AT_TARGET) return STS_END_OF_WALK;
  } else {
    q.LastRecordNumber = c->recordNumber;
  }
  return NOERROR;
}

// Each record of a target joins the range that its end hands to the generator.
STATUS generationRange(alteremit_info*, alterctx_info* c) {
  if (!c->firstGeneratedNode) c->firstGeneratedNode = c->currentNode;
  generatorhooks_info hooks = CurrentGeneratorHooks();
  if (c->generation && hooks.extendRange) hooks.extendRange(c->generation, c->currentNode);
  return NOERROR;
}

// The removal's own case (dropping the target's records) comes with the
// removal actions; until then a removal is refused and leaves the item alone
// rather than add the paragraph repair behind a target that is still there.
STATUS removalNotYetBuilt(alteremit_info*, alterctx_info*) { return STS_NOT_SUPPORTED; }

// Sorted by action.
constexpr altercase_info kCases[] = {
    {ACT_RECORD_RANGE, &recordRange},
    {ACT_REMOVE, &removalNotYetBuilt},
    {ACT_GET_TABLE_PROPERTIES, &TablePropertiesCase},
    {ACT_GENERATE, &generationRange},
    {ACT_GET_TARGET_PROPERTIES, &TargetPropertiesCase},
};

}  // namespace

AlterCaseFn FindAlterCase(uint16_t action) {
  auto it = std::lower_bound(std::begin(kCases), std::end(kCases), action,
                             [](const altercase_info& row, uint16_t a) { return row.action < a; });
  return it != std::end(kCases) && it->action == action ? it->run : nullptr;
}
