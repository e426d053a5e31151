/*
 * Makes item appends fail from a chosen point on and reruns a road with that point moved one
 * append further each time, until the road succeeds.
 */
#include "support/append_faults.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "host/host_env.h"

namespace testsupport {

// With k = 0 the first append already fails; with k = 2 the third does.
void FailAppendsAfter(uint32_t k) { host::failNth(host::Fault::ItemAppend, k + 1, host::FaultRepeat::AndAfter); }

uint32_t RunEveryAppendFailure(const std::function<RoadRun(uint32_t)>& road, const std::vector<ItemDump>& newItems,
                               uint32_t limit) {
  for (uint32_t k = 0; k < limit; ++k) {
    SCOPED_TRACE("appends fail after " + std::to_string(k) + " successes");
    RoadRun run = road(k);
    host::clearFaults();
    if (run.status == 0) {
      EXPECT_EQ(run.after, newItems) << "the new items, whole";
      // A road of three appends fails for k = 0, 1 and 2 and returns 3.
      return k;
    }
    EXPECT_EQ(run.after, run.before) << "the old items, whole";
    // Stops at the first broken run, so later runs do not repeat its failure.
    if (::testing::Test::HasFailure()) return k;
  }
  ADD_FAILURE() << "the road never succeeded";
  return limit;
}

std::vector<ItemDump> ItemsNamed(const std::vector<ItemDump>& items, const std::vector<std::string>& names,
                                 bool keep) {
  std::vector<ItemDump> out;
  for (const ItemDump& d : items)
    if ((std::find(names.begin(), names.end(), d.name) != names.end()) == keep) out.push_back(d);
  return out;
}

}  // namespace testsupport
