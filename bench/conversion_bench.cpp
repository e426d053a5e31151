// Outbound conversion over memos of growing size: loading the records, the
// HTML file road and MIME into the note. Every figure is per byte of record
// input, so that sizes compare: a conversion that is linear in its input
// keeps its MB/s from 1 MB to 10 MB. The run ends with a summary of the
// growth, the allocations per KB and the peak heap against the message.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/kept_blocks.h"
#include "core/record_list.h"
#include "core/rt_item.h"
#include "core/session.h"
#include "core/tracked_alloc.h"
#include "core/rt_chunk.h"
#include "host/host_api.h"
#include "tools/rich_memo.h"
#include "tools/sample_memo.h"

// Every heap allocation of the process passes here: counted, and the bytes
// in use followed so that a run knows its peak.
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);
void* __libc_memalign(size_t, size_t);
}
namespace {
std::atomic<uint64_t> allocations{0};
std::atomic<int64_t> liveBytes{0};
std::atomic<int64_t> peakBytes{0};

[[maybe_unused]] void grew(int64_t bytes) {
  const int64_t now = liveBytes.fetch_add(bytes, std::memory_order_relaxed) + bytes;
  int64_t peak = peakBytes.load(std::memory_order_relaxed);
  while (now > peak && !peakBytes.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
}
[[maybe_unused]] void* counted(void* p) {
  if (!p) return p;
  allocations.fetch_add(1, std::memory_order_relaxed);
  grew(static_cast<int64_t>(malloc_usable_size(p)));
  return p;
}
[[maybe_unused]] void released(void* p) {
  if (p) liveBytes.fetch_sub(static_cast<int64_t>(malloc_usable_size(p)), std::memory_order_relaxed);
}
}  // namespace

// A sanitizer build has its own allocator in front: the counts stay 0 there.
#ifndef __SANITIZE_ADDRESS__
extern "C" {
void* malloc(size_t n) { return counted(__libc_malloc(n)); }
void* calloc(size_t n, size_t size) { return counted(__libc_calloc(n, size)); }
void* realloc(void* p, size_t n) {
  released(p);
  void* q = __libc_realloc(p, n);
  if (!q && p && n) {  // the old block stays
    counted(p);
    allocations.fetch_sub(1, std::memory_order_relaxed);
    return q;
  }
  return counted(q);
}
void free(void* p) {
  released(p);
  __libc_free(p);
}
void* memalign(size_t alignment, size_t n) { return counted(__libc_memalign(alignment, n)); }
void* aligned_alloc(size_t alignment, size_t n) { return counted(__libc_memalign(alignment, n)); }
int posix_memalign(void** out, size_t alignment, size_t n) {
  *out = counted(__libc_memalign(alignment, n));
  return *out ? 0 : ENOMEM;
}
}

// Working memory mapped straight from the system (the large blocks of a
// record list or a parse) is memory the run holds as much as the heap's:
// private anonymous maps count from their mapping to their unmapping. The
// allocator's own maps do not pass here; its blocks count above.
extern "C" {
void* mmap(void* at, size_t length, int protection, int flags, int fd, off_t offset) {
  auto* p = reinterpret_cast<void*>(syscall(SYS_mmap, at, length, protection, flags, fd, offset));
  if (p != MAP_FAILED && (flags & MAP_ANONYMOUS) && (flags & MAP_PRIVATE) && !(flags & MAP_FIXED))
    grew(static_cast<int64_t>(length));
  return p;
}
int munmap(void* at, size_t length) {
  const long done = syscall(SYS_munmap, at, length);
  if (done == 0) liveBytes.fetch_sub(static_cast<int64_t>(length), std::memory_order_relaxed);
  return static_cast<int>(done);
}
}
#endif

namespace {
constexpr const char* kMailHeaders = "Content-Type: text/html; charset=\"iso-8859-1\"";
constexpr const char* kMailOptions = "iCorvane='Yes' charset='iso-8859-1' Overwrite='Yes' ForceSave='No'  ProcName='Router' ";

// Larger than the last-level cache of any machine this runs on.
constexpr size_t kEvictBytes = size_t{256} << 20;

struct Memo {
  uint32_t noteId = 0;
  uint64_t recordBytes = 0;  // the records as loaded
  std::string database;
};

// One data directory for the whole run, removed at the end.
struct DataDirectory {
  std::string path;
  DataDirectory() {
    char tmpl[] = "/tmp/corvane-convbench-XXXXXX";
    if (const char* dir = mkdtemp(tmpl)) path = dir;
    if (!path.empty()) host::setDataDir(path.c_str());
    // A notes.ini of the size servers have, which every conversion consults.
    std::string ini = "iCorvaneDebug=0\nZorvEditDebug=0\n";
    for (int i = 0; ini.size() < 5000; ++i) ini += "ServerSetting" + std::to_string(i) + "=value of the setting\n";
    if (FILE* f = path.empty() ? nullptr : std::fopen((path + "/notes.ini").c_str(), "w")) {
      std::fwrite(ini.data(), 1, ini.size(), f);
      std::fclose(f);
    }
  }
  ~DataDirectory() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
};

uint64_t loadedBytes(const reclist_info* list) {
  uint64_t n = 0;
  for (const recnode_info* r = list ? list->head : nullptr; r; r = r->next) n += r->length;
  return n;
}

// The memo of the size, written once: the plain one (fonts and lists)
// through the engine's record writer, the rich one (tables, links, a
// picture) through the chunk methods.
const Memo* memoOf(uint32_t size, bool rich = false) {
  static DataDirectory dir;
  static std::map<std::pair<uint32_t, bool>, Memo> memos;
  if (auto at = memos.find({size, rich}); at != memos.end()) return &at->second;
  if (dir.path.empty()) return nullptr;
  Memo m;
  m.database = (rich ? "rich" : "memo") + std::to_string(size) + ".nsf";
  if (HostDbCreate(m.database.c_str()) != NOERROR) return nullptr;
  if ((rich ? WriteRichMemo : WriteGeneratedMemo)(m.database.c_str(), size, &m.noteId) != NOERROR) return nullptr;
  LSXLsiSession session;
  session.InitializeSettings();
  QuelmRTItem item(&session);
  if (item.Connect("", m.database.c_str(), m.noteId, "Body", 0) != NOERROR) return nullptr;
  STATUS status = NOERROR;
  reclist_info* list = SIAR(&item, 0, item.Handle, item.itemName, &status);
  m.recordBytes = loadedBytes(list);
  DeleteRecordList(&session, list);
  if (status != NOERROR || m.recordBytes == 0) return nullptr;
  return &(memos[{size, rich}] = m);
}

// Per road and size: seconds per run and the record bytes, for the summary.
struct Figures {
  double seconds = 0;
  uint64_t bytes = 0;
  double allocationsPerKB = 0;
  double peakPerMessage = 0;
};
std::map<std::string, std::map<uint32_t, Figures>>& results() {
  static std::map<std::string, std::map<uint32_t, Figures>> r;
  return r;
}

// Reads a buffer far larger than the processor's caches, so that the next
// run finds none of its memory there, as a router finds a message it has
// never loaded.
void evictCaches() {
  static std::vector<uint8_t> buffer(kEvictBytes, 1);
  uint64_t sum = 0;
  for (size_t i = 0; i < buffer.size(); i += 64) sum += buffer[i];
  benchmark::DoNotOptimize(sum);
}

// What the session keeps for reuse between calls: its tracked blocks that no
// call owns now.
size_t sessionKeptBytes(const LSXLsiSession& session) {
  size_t bytes = 0;
  if (session.WorkState)
    for (const TrackedBlock* b = session.WorkState->BlockList; b; b = b->next)
      if (b->IsFree()) bytes += b->size;
  return bytes;
}

// The most heap one run has in use above what the process held before it.
// Blocks the thread and the session kept from earlier runs are in use before
// the run starts, and the run takes them without an allocation: they count
// in its peak as memory it holds.
template <typename Run>
bool peakOfRun(const LSXLsiSession& session, Run& run, double* peak) {
  const int64_t base = liveBytes.load() - static_cast<int64_t>(keptblocks::ThreadKeptBytes()) -
                       static_cast<int64_t>(sessionKeptBytes(session));
  peakBytes.store(liveBytes.load());
  const bool ok = run();
  *peak = static_cast<double>(peakBytes.load() - base);
  return ok;
}

// Runs one conversion per iteration and records its figures; the first two
// (untimed) runs measure allocations and the peak heap: the first on a fresh
// session, the second on what the first left with the thread and the session
// (as a router's next message finds it), the larger counting. evict: every
// run starts from cold caches.
template <typename Run>
void measure(benchmark::State& state, const char* road, const Memo& memo, const LSXLsiSession& session, Run run,
             bool evict = false) {
  const uint64_t before = allocations.load();
  double first = 0, second = 0;
  if (!peakOfRun(session, run, &first)) {
    state.SkipWithError("conversion failed");
    return;
  }
  const double allocs = static_cast<double>(allocations.load() - before);
  if (!peakOfRun(session, run, &second)) {
    state.SkipWithError("conversion failed");
    return;
  }
  const double peak = std::max(first, second);
  for (auto _ : state) {
    if (evict) {
      state.PauseTiming();
      evictCaches();
      state.ResumeTiming();
    }
    if (!run()) state.SkipWithError("conversion failed");
  }
  const double kb = static_cast<double>(memo.recordBytes) / 1024.0;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * memo.recordBytes));
  state.counters["allocs_per_KB"] = allocs / kb;
  state.counters["peak_per_message"] = peak / static_cast<double>(memo.recordBytes);
  state.counters["record_KB"] = kb;
  Figures& f = results()[road][static_cast<uint32_t>(state.range(0))];
  f.bytes = memo.recordBytes;
  f.allocationsPerKB = allocs / kb;
  f.peakPerMessage = peak / static_cast<double>(memo.recordBytes);
}

void loadRoad(benchmark::State& state, const char* road, bool evict) {
  const Memo* memo = memoOf(static_cast<uint32_t>(state.range(0)));
  if (!memo) return state.SkipWithError("memo not written");
  LSXLsiSession session;
  session.InitializeSettings();
  QuelmRTItem item(&session);
  if (item.Connect("", memo->database.c_str(), memo->noteId, "Body", 0) != NOERROR)
    return state.SkipWithError("not connected");
  measure(
      state, road, *memo, session,
      [&] {
        STATUS status = NOERROR;
        reclist_info* list = SIAR(&item, 0, item.Handle, item.itemName, &status);
        DeleteRecordList(&session, list);
        return status == NOERROR;
      },
      evict);
}
void BM_Load(benchmark::State& state) { loadRoad(state, "load", false); }
// The same load, each run from cold caches. Run after run of the warm road,
// a 1 MB memo, its copy and its nodes (about 3.5 MB) stay in the cache and a
// 10 MB one (about 30 MB) does not, so that road's growth counts the cache
// as well as the work; from the same cold start, the two sizes compare.
void BM_LoadCold(benchmark::State& state) { loadRoad(state, "load, cold", true); }

// The HTML file road over the connected item, its records loaded once.
void htmlRoad(benchmark::State& state, const char* road, bool rich) {
  const Memo* memo = memoOf(static_cast<uint32_t>(state.range(0)), rich);
  if (!memo) return state.SkipWithError("memo not written");
  FILE* sink = std::fopen("/dev/null", "w");
  if (!sink) return state.SkipWithError("no /dev/null");
  {
    LSXLsiSession session;
    session.InitializeSettings();
    QuelmRTItem item(&session);
    item.CacheRecords = 1;
    if (item.Connect("", memo->database.c_str(), memo->noteId, "Body", 0) != NOERROR)
      return state.SkipWithError("not connected");
    QuelmRTChunk* chunk = item.DefineChunk("Everything");
    measure(state, road, *memo, session, [&] {
      uint32_t length = 0;
      chunk->GenerateHTMLToMime(0, 0, "HTML", "", 0, nullptr, &length, 0, nullptr, sink, "memo.htm", nullptr, nullptr,
                                nullptr, nullptr);
      return chunk->lastStatus == NOERROR;
    });
  }
  std::fclose(sink);
}

void BM_Html(benchmark::State& state) { htmlRoad(state, "html", false); }
void BM_RichHtml(benchmark::State& state) { htmlRoad(state, "rich html", true); }

// ConvertToMIME as the mail hook calls it: a fresh note, its Body loaded
// and written back as MIME part items (the note is not saved).
void mimeRoad(benchmark::State& state, const char* road, bool rich) {
  const Memo* memo = memoOf(static_cast<uint32_t>(state.range(0)), rich);
  if (!memo) return state.SkipWithError("memo not written");
  DHANDLE db = 0;
  if (HostDbOpen(memo->database.c_str(), &db) != NOERROR) return state.SkipWithError("no database");
  {
    LSXLsiSession session;
    session.InitializeSettings();
    measure(state, road, *memo, session, [&] {
      DHANDLE note = 0;
      if (HostNoteOpen(db, memo->noteId, 0, &note) != NOERROR) return false;
      bool ok = false;
      {
        QuelmRTItem item(&session);
        if (item.ConnectBackend(note, "Body", 0) == NOERROR) {
          item.ConvertToMIME("Body", kMailHeaders, nullptr, "HTML", kMailOptions, 0, kMailOptions, 0, nullptr);
          ok = item.lastStatus == NOERROR && item.errorCode == 0;
        }
      }
      HostNoteClose(note);
      return ok;
    });
  }
  HostDbClose(db);
  if (state.range(0) == 10 << 20) state.SetLabel("goal: peak_per_message <= 4 at 10 MB");
}
void BM_Mime(benchmark::State& state) { mimeRoad(state, "mime", false); }
void BM_RichMime(benchmark::State& state) { mimeRoad(state, "rich mime", true); }

void sizes(benchmark::internal::Benchmark* b) {
  for (int64_t size : {10 << 10, 100 << 10, 1 << 20, 10 << 20}) b->Arg(size);
  b->Unit(benchmark::kMillisecond);
}
}  // namespace

BENCHMARK(BM_Load)->Apply(sizes);
// Every run reads the eviction buffer first (untimed, but slow): a fixed
// count of runs keeps the road to a few seconds.
BENCHMARK(BM_LoadCold)->Arg(1 << 20)->Iterations(300)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadCold)->Arg(10 << 20)->Iterations(60)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Html)->Apply(sizes);
BENCHMARK(BM_Mime)->Apply(sizes);
BENCHMARK(BM_RichHtml)->Apply(sizes);
BENCHMARK(BM_RichMime)->Apply(sizes);

namespace {
// Keeps each run's time per iteration for the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
      const std::string name = run.benchmark_name();
      const char* road = name.rfind("BM_LoadCold", 0) == 0   ? "load, cold"
                         : name.rfind("BM_Load", 0) == 0     ? "load"
                         : name.rfind("BM_Html", 0) == 0     ? "html"
                         : name.rfind("BM_RichHtml", 0) == 0 ? "rich html"
                         : name.rfind("BM_RichMime", 0) == 0 ? "rich mime"
                                                             : "mime";
      const uint32_t size = static_cast<uint32_t>(std::stoul(name.substr(name.find('/') + 1)));
      // CPU time of the one thread: steady on a shared machine.
      results()[road][size].seconds = run.GetAdjustedCPUTime() / 1e3;  // reported in milliseconds
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

// Rates per size; the growth from 1 MB to 10 MB against the input's; the
// allocations per KB and the peak heap of one run against the message, at
// 10 MB (where the fixed buffers of a conversion no longer count) and at
// its worst size.
void printSummary() {
  std::printf("\n%-10s %10s %10s %10s %10s | %-30s | %-17s | %-17s\n", "road", "10 KB", "100 KB", "1 MB", "10 MB",
              "growth 1 MB -> 10 MB", "allocs/KB 10MB max", "peak/msg 10MB max");
  for (auto& [road, bySize] : results()) {
    std::printf("%-10s", road.c_str());
    for (uint32_t size : {10u << 10, 100u << 10, 1u << 20, 10u << 20}) {
      const Figures& f = bySize[size];
      if (f.seconds > 0)
        std::printf(" %6.1fMB/s", static_cast<double>(f.bytes) / f.seconds / 1e6);
      else
        std::printf(" %10s", "-");
    }
    const Figures& one = bySize[1u << 20];
    const Figures& ten = bySize[10u << 20];
    double worstAllocs = 0, worstPeak = 0;
    for (auto& [size, f] : bySize) {
      worstAllocs = std::max(worstAllocs, f.allocationsPerKB);
      worstPeak = std::max(worstPeak, f.peakPerMessage);
    }
    if (one.seconds > 0 && ten.seconds > 0) {
      const double input = static_cast<double>(ten.bytes) / static_cast<double>(one.bytes);
      const double time = ten.seconds / one.seconds;
      std::printf(" | input x%5.2f time x%6.2f %-7s", input, time, time <= input * 17.0 / 16.0 ? "linear" : "SLOWER");
    } else {
      std::printf(" | %-30s", "-");
    }
    std::printf(" | %7.2f %8.2f | %6.2fx %8.2fx\n", ten.allocationsPerKB, worstAllocs, ten.peakPerMessage, worstPeak);
  }
}
}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  printSummary();
  benchmark::Shutdown();
  return 0;
}
