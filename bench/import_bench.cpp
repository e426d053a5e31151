// The whole HTML import over the corpus of real pages (the HTML manuals of
// m4-doc, gettext-doc and flex-doc, as the corpus test takes them): parse,
// clean, convert and the records written into a rich text item, beside
// libxml2's HTML parser (htmlReadMemory) parsing alone over the same bytes
// in the same run. Each runs at the pages' own size (1) and with the body of
// every page sixteen times over (16), so that a cost that grows faster than
// the input shows as a lower MB/s.
//
// Instructions per byte come from the processor's instruction counter
// (perf_event_open, user space only) where the kernel grants it. Where it
// does not (virtual machines without counters, perf_event_paranoid above 2),
// the counter instructions_per_byte is left out and cycles_per_byte_est is
// given instead: processor time per byte times the clock /proc/cpuinfo
// names, an estimate that assumes nothing about the instructions retired per
// cycle. bench/count_instructions.sh counts the instructions exactly under
// callgrind on such machines.
#include <benchmark/benchmark.h>
#include <linux/perf_event.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/rt_item.h"
#include "core/session.h"
#include "core/rt_chunk.h"
#include "host/host_api.h"
#include "htmlparse/tree_builder.h"
#if CORVANE_BENCH_LIBXML2
#include <libxml/HTMLparser.h>
#endif

namespace {

constexpr size_t kMaxPages = 400;

// The corpus: every .html page the packages install, sorted, capped.
const std::vector<std::string>& Pages() {
  static const std::vector<std::string> pages = [] {
    std::vector<std::string> paths, out;
    if (FILE* list = popen("dpkg-query -L m4-doc gettext-doc flex-doc 2>/dev/null", "r")) {
      char line[4096];
      while (std::fgets(line, sizeof line, list)) {
        std::string path(line);
        while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
        const std::string ext = std::filesystem::path(path).extension().string();
        std::error_code ec;
        if ((ext == ".html" || ext == ".htm") && std::filesystem::is_regular_file(path, ec)) paths.push_back(path);
      }
      pclose(list);
    }
    std::sort(paths.begin(), paths.end());
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
    if (paths.size() > kMaxPages) paths.resize(kMaxPages);
    for (const std::string& p : paths) {
      std::ifstream in(p, std::ios::binary);
      std::ostringstream text;
      text << in.rdbuf();
      out.push_back(text.str());
    }
    return out;
  }();
  return pages;
}

size_t FindNoCase(const std::string& text, const char* pattern, bool last) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return last ? lower.rfind(pattern) : lower.find(pattern);
}

// The pages at a size: each page with the content of its body `times` times
// over, so that every page stays one well-formed document (a page without a
// body, a frameset, stays as it is).
const std::vector<std::string>& PagesAt(int times) {
  static std::vector<std::string> scaled[2];
  std::vector<std::string>& out = scaled[times == 1 ? 0 : 1];
  if (out.empty())
    for (const std::string& page : Pages()) {
      const size_t open = FindNoCase(page, "<body", false);
      const size_t from = open == std::string::npos ? open : page.find('>', open);
      const size_t to = FindNoCase(page, "</body", true);
      if (times == 1 || from == std::string::npos || to == std::string::npos || to <= from) {
        out.push_back(page);
        continue;
      }
      std::string big = page.substr(0, from + 1);
      for (int i = 0; i < times; ++i) big.append(page, from + 1, to - from - 1);
      big.append(page, to, std::string::npos);
      out.push_back(std::move(big));
    }
  return out;
}

int64_t BytesOf(const std::vector<std::string>& pages) {
  int64_t total = 0;
  for (const std::string& page : pages) total += static_cast<int64_t>(page.size());
  return total;
}

// User-space instructions of this thread; -1 when the kernel grants no counter.
class InstructionCounter {
 public:
  InstructionCounter() {
    perf_event_attr attr{};
    attr.type = PERF_TYPE_HARDWARE;
    attr.size = sizeof attr;
    attr.config = PERF_COUNT_HW_INSTRUCTIONS;
    attr.disabled = 1;
    attr.exclude_kernel = 1;
    attr.exclude_hv = 1;
    fd_ = static_cast<int>(syscall(SYS_perf_event_open, &attr, 0, -1, -1, 0));
  }
  ~InstructionCounter() {
    if (fd_ >= 0) close(fd_);
  }
  void start() {
    if (fd_ < 0) return;
    ioctl(fd_, PERF_EVENT_IOC_RESET, 0);
    ioctl(fd_, PERF_EVENT_IOC_ENABLE, 0);
  }
  int64_t stop() {
    if (fd_ < 0) return -1;
    ioctl(fd_, PERF_EVENT_IOC_DISABLE, 0);
    int64_t count = 0;
    return read(fd_, &count, sizeof count) == sizeof count ? count : -1;
  }

 private:
  int fd_ = -1;
};

double ClockMHz() {
  std::ifstream info("/proc/cpuinfo");
  for (std::string line; std::getline(info, line);)
    if (line.rfind("cpu MHz", 0) == 0) return std::atof(line.substr(line.find(':') + 1).c_str());
  return 0;
}

double ThreadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Runs body over the pages once per iteration, and between outside the
// timing after each iteration, and reports MB/s and the instructions (or the
// estimated cycles) per byte.
template <typename Body, typename Between>
__attribute__((noinline)) void RunOverPages(benchmark::State& state, const std::vector<std::string>& pages, Body body,
                                            Between between) {
  if (pages.empty()) {
    state.SkipWithError("no corpus pages: install m4-doc, gettext-doc and flex-doc");
    return;
  }
  InstructionCounter counter;
  int64_t instructions = 0;
  bool counted = true;
  double seconds = 0;
  for (auto _ : state) {
    const double before = ThreadSeconds();
    counter.start();
    for (const std::string& page : pages) body(page);
    const int64_t n = counter.stop();
    seconds += ThreadSeconds() - before;
    if (n < 0) counted = false;
    instructions += n;
    state.PauseTiming();
    between();
    state.ResumeTiming();
  }
  const double bytes = static_cast<double>(BytesOf(pages)) * static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.counters["pages"] = static_cast<double>(pages.size());
  state.counters["corpus_bytes"] = static_cast<double>(BytesOf(pages));
  if (counted) {
    state.counters["instructions_per_byte"] = static_cast<double>(instructions) / bytes;
  } else if (const double mhz = ClockMHz(); mhz > 0) {
    state.counters["cycles_per_byte_est"] = seconds * mhz * 1e6 / bytes;
  }
}

template <typename Body>
void RunOverPages(benchmark::State& state, const std::vector<std::string>& pages, Body body) {
  RunOverPages(state, pages, body, [] {});
}

// One database for the run, removed at the end, and the note imported into.
// Each replaced item stays behind in an open note as a dead entry that
// item look-ups pass over, so a run of thousands of imports into one note
// would time the host's growing item table: Renew gives the item a fresh
// note between iterations, as a router has one note per message.
struct ImportTarget {
  std::string directory;
  std::unique_ptr<LSXLsiSession> session;
  std::unique_ptr<QuelmRTItem> item;
  ImportTarget() {
    char tmpl[] = "/tmp/corvane-importbench-XXXXXX";
    if (const char* dir = mkdtemp(tmpl)) directory = dir;
    if (directory.empty()) return;
    host::setDataDir(directory.c_str());
    DHANDLE db = 0;
    if (HostDbCreate("import.nsf") != NOERROR || HostDbOpen("import.nsf", &db) != NOERROR) return;
    HostDbClose(db);
    session = std::make_unique<LSXLsiSession>();
    session->InitializeSettings();
    Renew();
  }
  // A new note in the database with the item connected to it; the item is
  // null when that fails.
  void Renew() {
    item.reset();
    DHANDLE db = 0, note = 0;
    if (!session || HostDbOpen("import.nsf", &db) != NOERROR) return;
    uint32_t noteId = 0;
    if (HostNoteCreate(db, &note) == NOERROR) {
      uint16_t noteClass = 1;
      HostNoteSetInfo(note, NOTE_INFO_CLASS, &noteClass);
      HostNoteUpdate(note, 0);
      HostNoteGetInfo(note, NOTE_INFO_ID, &noteId);
      HostNoteClose(note);
    }
    HostDbClose(db);
    item = std::make_unique<QuelmRTItem>(session.get());
    if (noteId == 0 || item->Connect("", "import.nsf", noteId, "Body", 1) != NOERROR || !item->IsConnected)
      item.reset();
  }
  ~ImportTarget() {
    item.reset();
    session.reset();
    std::error_code ec;
    if (!directory.empty()) std::filesystem::remove_all(directory, ec);
  }
};

ImportTarget& SharedTarget() {
  static ImportTarget target;
  return target;
}

// The whole import of each page into an emptied item: the text road of
// AppendHTML, whose records the engine writes into the item. The first
// failed import ends the run with its status.
void ImportEach(benchmark::State& state, const std::vector<std::string>& pages) {
  ImportTarget& target = SharedTarget();
  if (!target.item) {
    state.SkipWithError("no item to import into");
    return;
  }
  std::unique_ptr<QuelmRTChunk> everything(target.item->DefineChunk("Everything"));
  std::string failed;
  size_t imports = 0;
  RunOverPages(
      state, pages,
      [&](const std::string& page) {
        if (!everything) return;
        target.item->CreateBlankRichTextItem();
        const uint16_t status = everything->AppendHTML("INLINE", page.c_str(), "");
        if (status != 0 && failed.empty())
          failed = "the import of a page of " + std::to_string(page.size()) + " bytes failed with " +
                   std::to_string(status) + " (error " + std::to_string(everything->errorCode) + ")";
      },
      [&] {
        // A fresh note once a few hundred items were replaced in this one.
        if ((imports += pages.size()) < 512) return;
        imports = 0;
        everything.reset();
        target.Renew();
        if (target.item)
          everything.reset(target.item->DefineChunk("Everything"));
        else if (failed.empty())
          failed = "no fresh note to import into";
      });
  if (!failed.empty()) state.SkipWithError(failed.c_str());
}

void BM_ImportPages(benchmark::State& state) { ImportEach(state, PagesAt(static_cast<int>(state.range(0)))); }
BENCHMARK(BM_ImportPages)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond);

// The parse alone (tokenizer and tree builder, the tree freed), the part of
// the import that stands beside libxml2's parse.
void BM_ImportPagesParseOnly(benchmark::State& state) {
  RunOverPages(state, PagesAt(static_cast<int>(state.range(0))), [](const std::string& page) {
    htmlparser_info parser;
    auto stream = OpenHtmlMemoryStream(&parser, page.data(), static_cast<unsigned>(page.size()));
    htmllexer_info* lexer = CreateHtmlLexer(stream.get());
    stream->Lexer = lexer;
    htmlnode_info* root = ParseHtmlTree(lexer);
    benchmark::DoNotOptimize(root);
    FreeHtmlNodeChain(root);
    DestroyHtmlLexer(lexer);
  });
}
BENCHMARK(BM_ImportPagesParseOnly)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond);

#if CORVANE_BENCH_LIBXML2
void BM_ImportPagesLibxml2Parse(benchmark::State& state) {
  RunOverPages(state, PagesAt(static_cast<int>(state.range(0))), [](const std::string& page) {
    htmlDocPtr doc = htmlReadMemory(page.data(), static_cast<int>(page.size()), nullptr, "UTF-8",
                                    HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET);
    benchmark::DoNotOptimize(doc);
    xmlFreeDoc(doc);
  });
}
BENCHMARK(BM_ImportPagesLibxml2Parse)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond);

// The whole import and libxml2's parse over the same pages, in turn within
// each iteration, by the wall clock: the ratio above 1 means the import is
// the faster of the two.
void BM_ImportPagesBesideLibxml2(benchmark::State& state) {
  const std::vector<std::string>& pages = PagesAt(static_cast<int>(state.range(0)));
  ImportTarget& target = SharedTarget();
  if (pages.empty() || !target.item) {
    state.SkipWithError(pages.empty() ? "no corpus pages: install m4-doc, gettext-doc and flex-doc"
                                      : "no item to import into");
    return;
  }
  std::unique_ptr<QuelmRTChunk> everything(target.item->DefineChunk("Everything"));
  using Clock = std::chrono::steady_clock;
  Clock::duration ours{}, theirs{};
  double oursCpu = 0, theirsCpu = 0;
  bool failed = false;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    const double startCpu = ThreadSeconds();
    for (const std::string& page : pages) {
      target.item->CreateBlankRichTextItem();
      failed |= everything->AppendHTML("INLINE", page.c_str(), "") != 0;
    }
    const Clock::time_point middle = Clock::now();
    const double middleCpu = ThreadSeconds();
    for (const std::string& page : pages) {
      htmlDocPtr doc = htmlReadMemory(page.data(), static_cast<int>(page.size()), nullptr, "UTF-8",
                                      HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET);
      benchmark::DoNotOptimize(doc);
      xmlFreeDoc(doc);
    }
    theirs += Clock::now() - middle;
    ours += middle - start;
    theirsCpu += ThreadSeconds() - middleCpu;
    oursCpu += middleCpu - startCpu;
    state.PauseTiming();
    everything.reset();
    target.Renew();
    if (!target.item) {
      failed = true;
      state.ResumeTiming();
      break;
    }
    everything.reset(target.item->DefineChunk("Everything"));
    state.ResumeTiming();
  }
  if (failed) {
    state.SkipWithError("an import failed");
    return;
  }
  const double bytes = static_cast<double>(BytesOf(pages)) * static_cast<double>(state.iterations());
  const double oursSeconds = std::chrono::duration<double>(ours).count();
  const double theirsSeconds = std::chrono::duration<double>(theirs).count();
  state.counters["import_MBps"] = bytes / oursSeconds / 1e6;
  state.counters["libxml2_MBps"] = bytes / theirsSeconds / 1e6;
  state.counters["ratio"] = theirsSeconds / oursSeconds;
  // By processor time as well: on a loaded machine the wall clock also
  // counts the time others ran.
  state.counters["cpu_ratio"] = theirsCpu / oursCpu;
  state.counters["corpus_bytes"] = static_cast<double>(BytesOf(pages));
}
BENCHMARK(BM_ImportPagesBesideLibxml2)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

// Hostile shapes that once made the import search back over every earlier
// record per block or list: the time per byte stays flat from 1x to 16x.
std::string HostileShape(int shape, int parts) {
  std::string body;
  auto repeat = [&](const std::string& part) {
    for (int i = 0; i < parts; ++i) body += part;
  };
  switch (shape) {
    case 0:  // one table cell holding many paragraphs
      body = "<table><tr><td>";
      repeat("<p>para</p>");
      body += "</td></tr></table>";
      break;
    case 1:  // many top-level lists in a row
      repeat("<ul><li>item</li></ul>");
      break;
    case 2:  // one cell holding small nested tables, each followed by a paragraph
      body = "<table><tr><td>";
      for (int i = 0; i < parts / 4; ++i) body += "<table><tr><td>x</td><td>y</td></tr></table><p>p</p>";
      body += "</td></tr></table>";
      break;
    case 3:  // one cell holding many lists
      body = "<table><tr><td>";
      repeat("<ul><li>item</li></ul>");
      body += "</td></tr></table>";
      break;
    case 4:  // list items of alternating types
      body = "<ol>";
      repeat("<li type=a>i</li><li type=I>j</li>");
      body += "</ol>";
      break;
    case 6:  // one cell holding lists of alternating item types, ordered and unordered in turn
      body = "<table><tr><td>";
      repeat("<ol><li type=a>i</li><li type=1>j</li></ol><ul><li type=square>s</li><li type=circle>c</li></ul>");
      body += "</td></tr></table>";
      break;
    default:  // one cell holding many styled blocks
      body = "<table><tr><td>";
      repeat("<div style=\"color:red\">d</div>");
      body += "</td></tr></table>";
      break;
  }
  return "<html><body>" + body + "</body></html>";
}

void BM_ImportHostileShapes(benchmark::State& state) {
  const int scale = 1000 * static_cast<int>(state.range(1));
  ImportEach(state, {HostileShape(static_cast<int>(state.range(0)), scale)});
}
BENCHMARK(BM_ImportHostileShapes)
    ->ArgNames({"shape", "scale"})
    ->ArgsProduct({{0, 1, 2, 3, 4, 5, 6}, {1, 16}})
    ->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// A style sheet of many rules, each of its own class, over as many elements
// of those classes (a mail body can carry both): the cascade must not match
// every element against every rule, so the time per byte stays flat from 1x
// to 16x.
std::string ClassedSheetShape(int parts) {
  std::string css, body;
  for (int i = 0; i < parts; ++i) {
    std::string name = "c";
    name += std::to_string(i);
    char colour[8];
    std::snprintf(colour, sizeof colour, "%06x", (i * 2654435761u) & 0xFFFFFFu);
    css += (i % 2 ? "p." : ".") + name + " { color: #" + colour + "; font-size: " + std::to_string(8 + i % 9) +
           "pt }\n";
    body += "<p class=" + name + ">paragraph " + std::to_string(i) + " <b>bold</b></p>\n";
  }
  return "<html><head><style>\n" + css + "</style></head><body>\n" + body + "</body></html>";
}

void BM_ImportClassedSheet(benchmark::State& state) {
  ImportEach(state, {ClassedSheetShape(300 * static_cast<int>(state.range(0)))});
}
BENCHMARK(BM_ImportClassedSheet)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond);

}  // namespace
