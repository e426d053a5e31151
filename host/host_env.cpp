#include "host/host_env.h"

#include <array>
#include <mutex>

namespace host {
namespace {
struct FaultState {
  std::mutex lock;
  std::array<uint32_t, static_cast<size_t>(Fault::Count)> countdown{};
};
FaultState& faults() {
  static FaultState state;
  return state;
}
}  // namespace

void failNth(Fault fault, uint32_t n) {
  std::lock_guard<std::mutex> g(faults().lock);
  faults().countdown[static_cast<size_t>(fault)] = n;
}

void clearFaults() {
  std::lock_guard<std::mutex> g(faults().lock);
  faults().countdown.fill(0);
}

bool shouldFail(Fault fault) {
  std::lock_guard<std::mutex> g(faults().lock);
  uint32_t& left = faults().countdown[static_cast<size_t>(fault)];
  if (left == 0) return false;
  return --left == 0;
}
}  // namespace host
