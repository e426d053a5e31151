// Rendering a stored item as HTML: the work behind every exported page and
// every outgoing mail.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/record_list.h"
#include "core/rt_item.h"
#include "core/session.h"
#include "core/tracked_alloc.h"
#include "core/rt_chunk.h"
#include "host/host_api.h"
#include "tools/sample_memo.h"

static void BM_GenerateHTMLOfMemo(benchmark::State& state) {
  char tmpl[] = "/tmp/corvane-bench-XXXXXX";
  const char* dir = mkdtemp(tmpl);
  if (!dir) {
    state.SkipWithError("no temporary directory");
    return;
  }
  host::setDataDir(dir);
  HostDbCreate("bench.nsf");
  uint32_t noteId = 0;
  if (WriteSampleMemo("bench.nsf", &noteId) != NOERROR) {
    state.SkipWithError("memo not written");
    return;
  }
  {
    LSXLsiSession session;
    session.InitializeSettings();
    QuelmRTItem item(&session);
    item.CacheRecords = 1;
    item.Connect("", "bench.nsf", noteId, "Body", 0);
    QuelmRTChunk* chunk = item.DefineChunk("Everything");
    for (auto _ : state) {
      char* html = chunk->GenerateHTML(nullptr, "HTML", "", 0, nullptr, nullptr);
      TrackedFree(&session, html);
    }
    // Measured against the records read, not the text made: the session's
    // text length is 16 bits and stops counting at 64 KB.
    int64_t recordBytes = 0;
    const reclist_info* list = item.state ? item.state->inputList : nullptr;
    for (const recnode_info* n = list ? list->head : nullptr; n; n = n->next) recordBytes += n->length;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * recordBytes);
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}
BENCHMARK(BM_GenerateHTMLOfMemo);
