// Option reading and the allocator's reuse sit on every engine call.
#include <benchmark/benchmark.h>

#include <string>

#include "core/option_strings.h"
#include "core/session.h"
#include "core/tracked_alloc.h"

// The option looked up stands last, behind forty quoted ones, and its own value has no quotes.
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
  // One session outlives the loop, so the blocks a pass frees are there for the next pass to take
  // again.
  LSXLsiSession session;
  for (auto _ : state) {
    void* a = TRACKED_ALLOC(&session, 65406, 0);
    void* b = TRACKED_ALLOC(&session, 4096, 1);
    TrackedFree(&session, b);
    TrackedFree(&session, a);
  }
}
BENCHMARK(BM_TrackedAllocReuse);

#include <memory>
#include <vector>

#include "core/record_writer.h"
#include "core/rt_item.h"

// Every record of an edit passes the writer once.
static void BM_WriteRecordText(benchmark::State& state) {
  LSXLsiSession session;
  std::vector<uint8_t> rec(8 + 60, 'x');
  // The first two bytes are 0xFF85 with the low byte first, the same value WriteRecord gets below;
  // the size, 8 + 60 = 68, fits in the third byte, so the fourth is 0.
  rec[0] = 0x85;
  rec[1] = 0xFF;
  rec[2] = static_cast<uint8_t>(rec.size());
  rec[3] = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // A new item and writer per pass, built off the clock, keep the output list from growing from
    // one pass to the next.
    auto item = std::make_unique<QuelmRTItem>(&session);
    auto writer = std::make_unique<cdwriter_info>();
    writer->session = &session;
    writer->item = item.get();
    state.ResumeTiming();
    for (int i = 0; i < 1000; ++i) WriteRecord(rec.data(), 0xFF85, static_cast<uint32_t>(rec.size()), writer.get());
    state.PauseTiming();
    DeleteRecordList(&session, item->state->outputList);
    // Cleared so that the item holds no pointer to the deleted list when it is destroyed.
    item->state->outputList = nullptr;
    state.ResumeTiming();
  }
  // The 1000 matches the inner loop, so the rate is in records.
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_WriteRecordText);
