// Drives a replacing road through every failure point of its item appends:
// the note must hold either its old items or the new ones whole, never
// neither and never a mix.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/host_types.h"
#include "support/store_fixture.h"

namespace testsupport {

// Every item append after the first k fails, until the faults are cleared.
void FailAppendsAfter(uint32_t k);

// One run of a road: its status and the note's items before and after.
struct RoadRun {
  STATUS status = 0;
  std::vector<ItemDump> before;
  std::vector<ItemDump> after;
};

// Runs road(k) for k = 0, 1, ... until a run succeeds (at most limit runs);
// road(k) prepares a fresh note, calls FailAppendsAfter(k), runs the road
// and clears the faults. A failed run must report its status and leave the
// items as they were; the run that succeeds must leave newItems. Returns the
// number of failure points seen.
uint32_t RunEveryAppendFailure(const std::function<RoadRun(uint32_t)>& road, const std::vector<ItemDump>& newItems,
                               uint32_t limit = 64);

// The items whose name is (keep) or is not (!keep) among the names, in order.
std::vector<ItemDump> ItemsNamed(const std::vector<ItemDump>& items, const std::vector<std::string>& names,
                                 bool keep = true);

}  // namespace testsupport
