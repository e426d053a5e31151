// Option reading and the allocator's reuse sit on every engine call.
#include <benchmark/benchmark.h>

#include <string>

#include "core/option_strings.h"
#include "core/session.h"
#include "core/tracked_alloc.h"

static void BM_GetPropertyValue(benchmark::State& state) {
  std::string options;
  for (int i = 0; i < 40; ++i) options += "Option" + std::to_string(i) + "='value " + std::to_string(i) + "' ";
  options += "TableWidth=6.5in";
  char dest[kOptionValueSize];
  for (auto _ : state) {
    benchmark::DoNotOptimize(GetPropertyValue(options.c_str(), "TableWidth=", dest));
  }
}
BENCHMARK(BM_GetPropertyValue);

static void BM_TrackedAllocReuse(benchmark::State& state) {
  LSXLsiSession session;
  for (auto _ : state) {
    void* a = TRACKED_ALLOC(&session, 65406, 0);
    void* b = TRACKED_ALLOC(&session, 4096, 1);
    TrackedFree(&session, b);
    TrackedFree(&session, a);
  }
}
BENCHMARK(BM_TrackedAllocReuse);
