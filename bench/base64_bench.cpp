// Base64 of 64 MB in 76-column lines, encoded and decoded, beside
// coreutils' base64 on the same bytes in the same run. The counters give
// MB/s of both and their ratio (ours / coreutils). Coreutils is timed as
// its run over the bytes less its run over an empty file, so that process
// start-up does not count against it.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "core/base64.h"

extern char** environ;

namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr size_t kBytes = size_t{64} << 20;

struct Data {
  std::vector<uint8_t> bytes;
  std::string text;  // the bytes in 76-column lines, LF line ends
  fs::path dir, bytesFile, textFile, emptyFile;
  Data() {
    bytes.resize(kBytes);
    std::mt19937_64 rng(64);
    for (size_t i = 0; i < kBytes; i += 8) {
      const uint64_t v = rng();
      std::copy_n(reinterpret_cast<const uint8_t*>(&v), 8, bytes.data() + i);
    }
    text = Base64Text(bytes.data(), bytes.size(), true, true);
    dir = fs::temp_directory_path() / ("corvane-b64-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    bytesFile = dir / "bytes";
    textFile = dir / "text";
    emptyFile = dir / "empty";
    write(bytesFile, bytes.data(), bytes.size());
    write(textFile, text.data(), text.size());
    write(emptyFile, "", 0);
  }
  ~Data() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  static void write(const fs::path& p, const void* data, size_t n) {
    if (FILE* f = std::fopen(p.c_str(), "wb")) {
      std::fwrite(data, 1, n, f);
      std::fclose(f);
    }
  }
};
Data& data() {
  static Data d;
  return d;
}

// Seconds of one run of the program, its output thrown away.
double runSeconds(const std::vector<std::string>& args) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const auto start = Clock::now();
  pid_t pid = 0;
  int status = 0;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) ::waitpid(pid, &status, 0);
  const auto end = Clock::now();
  posix_spawn_file_actions_destroy(&actions);
  return std::chrono::duration<double>(end - start).count();
}

// Coreutils over the file, less its start-up (the best of the runs of each).
double coreutilsSeconds(std::vector<std::string> args, const fs::path& file) {
  double full = 1e9, empty = 1e9;
  for (int i = 0; i < 3; ++i) {
    args.push_back(file.string());
    full = std::min(full, runSeconds(args));
    args.back() = data().emptyFile.string();
    empty = std::min(empty, runSeconds(args));
    args.pop_back();
  }
  return std::max(full - empty, 1e-6);
}

void report(benchmark::State& state, double oursSeconds, double theirsSeconds, size_t bytes) {
  const double mb = static_cast<double>(bytes) / 1e6;
  state.counters["ours_MB/s"] = mb / oursSeconds;
  state.counters["coreutils_MB/s"] = mb / theirsSeconds;
  state.counters["ratio"] = theirsSeconds / oursSeconds;
  state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
}

void BM_Base64Encode76VsCoreutils(benchmark::State& state) {
  Data& d = data();
  std::string out(d.text.size() + 1, '\0');
  double best = 1e9;
  for (auto _ : state) {
    const auto start = Clock::now();
    Base64Encoder encoder(out.data(), out.size(), nullptr, true, true);
    encoder.Feed(d.bytes.data(), d.bytes.size());
    encoder.Finish();
    benchmark::DoNotOptimize(out.data());
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    if (encoder.Count() != d.text.size()) state.SkipWithError("wrong length");
  }
  report(state, best, coreutilsSeconds({"base64", "-w", "76"}, d.bytesFile), d.bytes.size());
}
BENCHMARK(BM_Base64Encode76VsCoreutils)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_Base64DecodeVsCoreutils(benchmark::State& state) {
  Data& d = data();
  std::vector<uint8_t> out(d.text.size() * 3 / 4);
  double best = 1e9;
  for (auto _ : state) {
    const auto start = Clock::now();
    size_t written = 0;
    DecodeBase64(d.text.data(), d.text.size(), out.data(), out.size(), &written);
    benchmark::DoNotOptimize(out.data());
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    if (written != d.bytes.size()) state.SkipWithError("wrong length");
  }
  // Throughput counted on the decoded bytes for both.
  report(state, best, coreutilsSeconds({"base64", "-d"}, d.textFile), d.bytes.size());
}
BENCHMARK(BM_Base64DecodeVsCoreutils)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
