#include "host/host_env.h"

#include <array>
#include <atomic>
#include <mutex>

namespace host {
namespace {
struct FaultPlan {
  uint32_t left = 0;    // calls until the fault; 0 = none armed
  bool repeat = false;  // keeps failing once it fired
  bool firing = false;

  bool next() {
    if (firing) return true;
    if (left == 0 || --left != 0) return false;
    firing = repeat;
    return true;
  }
};
using FaultPlans = std::array<FaultPlan, static_cast<size_t>(Fault::Count)>;

struct FaultState {
  std::mutex lock;
  FaultPlans plans{};
  // Whether any process-wide plan is armed: every block and item the host
  // makes asks, and with none armed (a router's case) no thread takes the lock.
  std::atomic<bool> any{false};
};
FaultState& faults() {
  static FaultState state;
  return state;
}

thread_local FaultPlans threadPlans{};
thread_local bool threadArmed = false;

FaultPlan armed(uint32_t n, FaultRepeat repeat) {
  FaultPlan p;
  p.left = n;
  p.repeat = repeat == FaultRepeat::AndAfter;
  return p;
}
}  // namespace

void failNth(Fault fault, uint32_t n, FaultRepeat repeat) {
  std::lock_guard<std::mutex> g(faults().lock);
  faults().plans[static_cast<size_t>(fault)] = armed(n, repeat);
  faults().any.store(true, std::memory_order_release);
}

void failNthOnThisThread(Fault fault, uint32_t n, FaultRepeat repeat) {
  threadPlans[static_cast<size_t>(fault)] = armed(n, repeat);
  threadArmed = true;
}

void clearFaults() {
  threadPlans.fill(FaultPlan{});
  threadArmed = false;
  std::lock_guard<std::mutex> g(faults().lock);
  faults().plans.fill(FaultPlan{});
  faults().any.store(false, std::memory_order_release);
}

bool shouldFail(Fault fault) {
  const size_t i = static_cast<size_t>(fault);
  if (threadArmed && threadPlans[i].next()) return true;
  if (!faults().any.load(std::memory_order_acquire)) return false;
  std::lock_guard<std::mutex> g(faults().lock);
  return faults().plans[i].next();
}
}  // namespace host
