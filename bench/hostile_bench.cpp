// Hostile inputs beside their yardsticks, in one run: deep nesting beside
// flat markup of the same byte count (the whole import, AppendHTML), huge
// attributes, an unterminated comment and a million attributes (on one
// element, and on a thousand) beside libxml2's htmlReadMemory with
// HTML_PARSE_HUGE on the same bytes, and a zip entry packed 1000:1
// extracted to its file at two sizes (time linear when the MB/s agree).
//
// Each case runs once, in a child process of its own, so that its peak
// memory is its own: peak_MB is the child's peak resident size beyond what
// it held when the case began (the input is already resident then), and
// peak_per_input is the whole peak (input included) over the input's size.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "core/rt_item.h"
#include "core/session.h"
#include "core/rt_chunk.h"
#include "export/zip_container.h"
#include "host/host_api.h"
#if CORVANE_BENCH_LIBXML2
#include <libxml/HTMLparser.h>
#endif

namespace {

constexpr size_t kMB = 1u << 20;

std::string Repeat(const std::string& s, size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// Flat markup of about the bytes given.
std::string FlatOf(size_t bytes) { return Repeat("<div>x</div>", bytes / 12 + 1); }

long StatusKB(const char* field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
  return 0;
}

struct CaseResult {
  double seconds = -1;
  double peakMB = 0;
  int failed = 0;
};

// Runs work in a child process; its time and its peak beyond its start.
CaseResult InChild(const std::function<bool()>& work) {
  int pipeEnds[2];
  CaseResult result;
  if (pipe(pipeEnds) != 0) return result;
  const pid_t child = fork();
  if (child == 0) {
    close(pipeEnds[0]);
    if (FILE* refs = std::fopen("/proc/self/clear_refs", "w")) {  // the peak starts again from here
      std::fputs("5", refs);
      std::fclose(refs);
    }
    const long baseKB = StatusKB("VmRSS:");
    CaseResult r;
    const auto start = std::chrono::steady_clock::now();
    r.failed = work() ? 0 : 1;
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.peakMB = static_cast<double>(StatusKB("VmHWM:") - baseKB) / 1024.0;
    ssize_t wrote = write(pipeEnds[1], &r, sizeof r);
    _exit(wrote == sizeof r ? 0 : 1);
  }
  close(pipeEnds[1]);
  if (child > 0) {
    if (read(pipeEnds[0], &result, sizeof result) != sizeof result) result.seconds = -1;
    waitpid(child, nullptr, 0);
  }
  close(pipeEnds[0]);
  return result;
}

void Report(benchmark::State& state, const CaseResult& r, size_t inputBytes) {
  if (r.seconds < 0) {
    state.SkipWithError("the case's process failed");
    return;
  }
  if (r.failed) state.SkipWithError("the case reported a failure");
  state.SetIterationTime(r.seconds);
  state.counters["input_MB"] = static_cast<double>(inputBytes) / kMB;
  state.counters["peak_MB"] = r.peakMB;
  state.counters["peak_per_input"] = (r.peakMB * kMB + static_cast<double>(inputBytes)) / static_cast<double>(inputBytes);
  state.counters["MB_per_s"] = static_cast<double>(inputBytes) / kMB / r.seconds;
}

// The whole import of html into a new item of a new database.
bool ImportOnce(const std::string& html) {
  char tmpl[] = "/tmp/corvane-hostile-XXXXXX";
  const char* dir = mkdtemp(tmpl);
  if (!dir) return false;
  host::setDataDir(dir);
  DHANDLE db = 0, note = 0;
  uint32_t noteId = 0;
  bool ok = HostDbCreate("hostile.nsf") == NOERROR && HostDbOpen("hostile.nsf", &db) == NOERROR &&
            HostNoteCreate(db, &note) == NOERROR;
  if (ok) {
    uint16_t noteClass = 1;
    HostNoteSetInfo(note, NOTE_INFO_CLASS, &noteClass);
    ok = HostNoteUpdate(note, 0) == NOERROR;
    HostNoteGetInfo(note, NOTE_INFO_ID, &noteId);
    HostNoteClose(note);
    HostDbClose(db);
  }
  if (ok) {
    LSXLsiSession session;
    session.InitializeSettings();
    QuelmRTItem item(&session);
    ok = item.Connect("", "hostile.nsf", noteId, "Body", 1) == NOERROR && item.IsConnected;
    if (ok) {
      std::unique_ptr<QuelmRTChunk> everything(item.DefineChunk("Everything"));
      ok = everything && everything->AppendHTML("INLINE", html.c_str(), "") == NOERROR;
    }
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return ok;
}

// The hostile inputs, built once in the parent.
const std::string& NestedDivs() {
  static const std::string s = Repeat("<div>", 100000) + "x" + Repeat("</div>", 100000);
  return s;
}
const std::string& NestedLists() {
  static const std::string s = Repeat("<ul><li>", 100000) + "x" + Repeat("</li></ul>", 100000);
  return s;
}
const std::string& HugeAttribute() {
  static const std::string s = "<p title=\"" + std::string(50 * kMB, 'a') + "\">x</p>";
  return s;
}
const std::string& OpenComment() {
  static const std::string s = "<p>x<!--" + Repeat("comment ", 50 * kMB / 8);
  return s;
}
// One name a million times: libxml2 compares each attribute with those
// before it, so distinct names would take it quadratic time.
const std::string& ManyAttributes() {
  static const std::string s = "<p" + Repeat(" title=v", 1000000) + ">x</p>";
  return s;
}
// A thousand elements of a thousand attributes of one name each.
const std::string& ManyElementsOfManyAttributes() {
  static const std::string s = Repeat("<p" + Repeat(" title=v", 1000) + ">x</p>", 1000);
  return s;
}
// Distinct names, ours alone.
const std::string& ManyNamedAttributes() {
  static const std::string s = [] {
    std::string out = "<p";
    char one[32];
    for (int i = 0; i < 1000000; ++i) {
      std::snprintf(one, sizeof one, " a%d=v", i);
      out += one;
    }
    return out + ">x</p>";
  }();
  return s;
}
const std::string& Input(int which) {
  switch (which) {
    case 0: return NestedDivs();
    case 1: return NestedLists();
    case 2: return HugeAttribute();
    case 3: return OpenComment();
    case 4: return ManyAttributes();
    case 6: return ManyElementsOfManyAttributes();
    default: return ManyNamedAttributes();
  }
}
const char* const kInputNames[] = {"100k nested div",
                                   "100k nested ul/li",
                                   "one 50 MB attribute",
                                   "50 MB unterminated comment",
                                   "1M attributes",
                                   "1M attributes, distinct names",
                                   "1000 elements of 1000 attributes"};

void BM_HostileImport(benchmark::State& state) {
  const std::string& html = Input(static_cast<int>(state.range(0)));
  state.SetLabel(kInputNames[state.range(0)]);
  for (auto _ : state) Report(state, InChild([&] { return ImportOnce(html); }), html.size());
}
BENCHMARK(BM_HostileImport)->DenseRange(0, 6)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The yardstick of the nesting cases: flat markup of the same byte count.
void BM_FlatImportYardstick(benchmark::State& state) {
  const std::string html = FlatOf(Input(static_cast<int>(state.range(0))).size());
  state.SetLabel(std::string("flat markup, bytes of ") + kInputNames[state.range(0)]);
  for (auto _ : state) Report(state, InChild([&] { return ImportOnce(html); }), html.size());
}
BENCHMARK(BM_FlatImportYardstick)->DenseRange(0, 1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

#if CORVANE_BENCH_LIBXML2
// HTML_PARSE_HUGE of later libxml2 releases: the bit of XML_PARSE_HUGE, which
// earlier ones take for HTML too.
constexpr int kHtmlParseHuge = XML_PARSE_HUGE;

// The yardstick of the attribute and comment cases: libxml2's parse alone.
void BM_Libxml2Yardstick(benchmark::State& state) {
  const std::string& html = Input(static_cast<int>(state.range(0)));
  state.SetLabel(std::string("libxml2 htmlReadMemory, ") + kInputNames[state.range(0)]);
  for (auto _ : state)
    Report(state, InChild([&] {
             htmlDocPtr doc = htmlReadMemory(html.data(), static_cast<int>(html.size()), nullptr, "UTF-8",
                                             kHtmlParseHuge | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING);
             if (doc) xmlFreeDoc(doc);
             return doc != nullptr;
           }),
           html.size());
}
BENCHMARK(BM_Libxml2Yardstick)->DenseRange(2, 4)->Arg(6)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
#endif

// A zip archive of one entry of size bytes of one repeated byte (about
// 1000:1 packed), deflated by zlib in pieces.
std::string PackedArchive(size_t size) {
  zipcontainer_info zip;
  if (OpenZipWriter(&zip, 1) != 0) return {};
  const std::string piece(kMB, 'z');
  for (size_t at = 0; at < size; at += piece.size())
    if (AddZipEntry(&zip, "bomb.txt", piece.data(), static_cast<uint32_t>(piece.size()), at == 0, 0, 0) != kZipOk)
      return {};
  if (AddZipEntry(&zip, "bomb.txt", nullptr, 0, 0, 1, 0) != kZipOk || CloseZipWriter(&zip) != kZipOk) return {};
  return std::string(reinterpret_cast<const char*>(zip.archive.block.data()), zip.archive.size);
}

// The entry extracted to its file: time linear in the entry (the MB/s of the
// two sizes agree) and memory bounded whatever its size.
void BM_ZipEntryToFolder(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0)) * kMB;
  const std::string archive = PackedArchive(size);
  if (archive.empty()) {
    state.SkipWithError("the archive could not be built");
    return;
  }
  state.SetLabel("entry of " + std::to_string(state.range(0)) + " MB packed " +
                 std::to_string(size / archive.size()) + ":1");
  for (auto _ : state)
    Report(state, InChild([&] {
             char tmpl[] = "/tmp/corvane-zipbench-XXXXXX";
             const char* dir = mkdtemp(tmpl);
             if (!dir) return false;
             zipcontainer_info zip;
             bool ok = LoadZipFromMemory(&zip, archive.data(), static_cast<uint32_t>(archive.size())) == NOERROR &&
                       OpenZipReader(&zip) == 0 && ListZipEntries(&zip) != nullptr &&
                       ExtractZipToFolder(&zip, 1, dir) == kZipExtractOk;
             std::error_code ec;
             ok = ok && std::filesystem::file_size(std::filesystem::path(dir) / "bomb.txt", ec) == size;
             std::filesystem::remove_all(dir, ec);
             return ok;
           }),
           size);
}
BENCHMARK(BM_ZipEntryToFolder)->Arg(50)->Arg(200)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
