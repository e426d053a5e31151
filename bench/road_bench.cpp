// The main job as a user runs it: corvane_demo on a page of 1 and 16 MB
// (headings, paragraphs with links, lists, tables, Cyrillic, CJK, € and
// emoji text), which it imports into a memo, sends through the server
// process's deposit as MIME, writes out as message files and opens again as
// a client. The program and its server process run afresh each time; the
// figures are their processor time and page faults, per byte and per MB of
// the page, so that a cost that grows faster than the page shows as a
// larger figure at 16 than at 1, and the peak memory of the largest of the
// two processes, in MiB and per byte of the page.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

// A page of about megabytes MB, the same for the same size.
std::string RoadPage(size_t megabytes) {
  static const char* const words[] = {"mail",   "router", "message", "quarterly", "report", "the",  "of",
                                      "and",    "budget", "review",  "Привет",    "мир",    "отчёт", "日本語",
                                      "テキスト", "中文",   "测试",    "€",         "naïve",  "café", "😀",
                                      "🎉",     "data",   "table",   "link",      "server"};
  std::mt19937 random(7);
  auto sentence = [&](int n) {
    std::string out;
    for (int i = 0; i < n; ++i) {
      if (i) out += ' ';
      out += words[random() % (sizeof words / sizeof *words)];
    }
    return out;
  };
  const size_t size = megabytes << 20;
  std::string page =
      "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Big page</title>\n"
      "<style>h2{color:#336}td{border:1px solid #999} .note{font-style:italic}</style></head><body>\n";
  for (int i = 1; page.size() < size; ++i) {
    const std::string n = std::to_string(i);
    page += "<h2>Section " + n + ": " + sentence(4) + "</h2>\n<p>" + sentence(30) + " <b>" + sentence(3) +
            "</b> <a href=\"https://example.com/p/" + n + "\">" + sentence(2) + "</a> " + sentence(20) + "</p>\n";
    page += "<p class=\"note\">" + sentence(25) + " <i>" + sentence(4) + "</i></p>\n<ul>";
    for (int j = 0; j < 4; ++j) page += "<li>" + sentence(6) + "</li>";
    page += "</ul>\n<ol>";
    for (int j = 0; j < 3; ++j)
      page += "<li>" + sentence(5) + " <a href=\"mailto:u" + n + "@example.com\">u" + n + "</a></li>";
    page += "</ol>\n<table border=\"1\"><tr><th>Name</th><th>Значение</th><th>数</th></tr>";
    for (int j = 0; j < 4; ++j)
      page += "<tr><td>" + sentence(2) + "</td><td>" + std::to_string(random() % 9999 + 1) + "</td><td>" +
              sentence(3) + "</td></tr>";
    page += "</table>\n";
  }
  return page + "</body></html>\n";
}

double Seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

// Runs the demo on the page into a fresh directory; false when it fails.
// *cpu and *faults: what the demo and its server process took.
// *peak: the largest resident size either process reached, in bytes.
bool RunDemo(const fs::path& page, const fs::path& out, double* cpu, double* faults, double* peak) {
  rusage before{}, after{};
  getrusage(RUSAGE_CHILDREN, &before);
  std::string demo = CORVANE_DEMO, flag = "-o", dir = out.string(), input = page.string();
  char* argv[] = {demo.data(), flag.data(), dir.data(), input.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  if (spawned != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return false;
  getrusage(RUSAGE_CHILDREN, &after);
  *cpu = Seconds(after.ru_utime) + Seconds(after.ru_stime) - Seconds(before.ru_utime) - Seconds(before.ru_stime);
  *faults = static_cast<double>(after.ru_minflt - before.ru_minflt);
  // The largest of every child waited for so far: the rows run from the
  // smaller page up, and each size's runs alike.
  *peak = static_cast<double>(after.ru_maxrss) * 1024;
  return true;
}

void BM_DemoRoad(benchmark::State& state) {
  const size_t megabytes = static_cast<size_t>(state.range(0));
  const fs::path work = fs::temp_directory_path() / ("corvane-road-bench-" + std::to_string(getpid()));
  fs::create_directories(work);
  const fs::path page = work / "page.html";
  const std::string text = RoadPage(megabytes);
  std::ofstream(page, std::ios::binary) << text;
  std::vector<double> cpus, faults, peaks;
  for (auto _ : state) {
    double cpu = 0, fault = 0, peak = 0;
    fs::remove_all(work / "out");
    if (!RunDemo(page, work / "out", &cpu, &fault, &peak)) {
      state.SkipWithError("corvane_demo failed");
      break;
    }
    state.SetIterationTime(cpu);
    cpus.push_back(cpu);
    faults.push_back(fault);
    peaks.push_back(peak);
  }
  fs::remove_all(work);
  if (cpus.empty()) return;
  std::sort(cpus.begin(), cpus.end());
  std::sort(faults.begin(), faults.end());
  const double bytes = static_cast<double>(text.size());
  state.counters["cpu_ns_per_byte"] = cpus[cpus.size() / 2] * 1e9 / bytes;
  state.counters["faults_per_mb"] = faults[faults.size() / 2] * (1 << 20) / bytes;
  const double peak = *std::max_element(peaks.begin(), peaks.end());
  state.counters["peak_mib"] = peak / (1 << 20);
  state.counters["peak_per_byte"] = peak / bytes;
  state.SetLabel("goal: peak_per_byte <= 20");
}
// Processor time of the two processes is the iteration's time: the machine may be shared.
BENCHMARK(BM_DemoRoad)->Arg(1)->Arg(16)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
