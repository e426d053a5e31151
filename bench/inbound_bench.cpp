// The inbound road as a mail router runs it: message after message, each a
// fresh note holding the received parts, its Body item connected (which
// renders it as rich text) and released. Beside it the
// yardstick (GMime parsing the message and decoding its parts, libxml2
// parsing the HTML) runs in a process of its own, started afresh, so that
// neither warms the other's heap. Figures are processor time of the
// converting thread (the machine may be shared), messages per second and
// fresh pages taken from the system per message (minor page faults).
//
//   BM_ReceivedStream/KB   1,000 messages of the size, one after another
//                          (each side in its own fresh process; 5 rounds,
//                          the sides first in turn, both sides of a round on
//                          the same processor, the median round's ratio)
//   BM_ReceivedTableStream/KB  the same, a table after every other block
//   BM_ReceivedCold/MB     the first message of a fresh process (each side
//                          in its own fresh process; the median of 3)
//   BM_Threads/N           N threads on independent messages in independent
//                          databases, beside a processor-bound loop on as
//                          many threads in the same run
//   BM_SharedMailbox/8     8 threads on one mail box that they share (as a
//                          router's threads do), beside the loop, 1 and 8
//                          threads of each in the same run (the median of 5
//                          rounds after one not counted, the sides first in
//                          turn; share_min: the worst round's). A round's
//                          threads run the loop and the messages in turn,
//                          slice by slice, taking each piece from one queue
//                          as a router's threads take the next message
//                          (thread_cpu_spread: how far apart the threads'
//                          processors ran on the same messages)
//   BM_OutboundMime        a rich 1 MB memo rendered as MIME, in a process
//                          with the allocator as it is by default and in
//                          one whose allocator keeps its memory
//   BM_KeptParts/N         one message of N parts its rich text keeps as
//                          attachments (1, 100, 1,000): seconds to open it
//   BM_ThreadsWithAttachments/N  N threads opening messages with an
//                          attachment each: messages per second, scaling
//                          (the median of 5 rounds; scaling_min: the worst
//                          round's over one thread's median)
//   BM_DecodeLatin1HtmlPart/MB  the HTML part of a received message in
//                          ISO-8859-1, decoded into UTF-8 for the import, at
//                          1 and 16 MB: cost per byte and fresh pages per MB
//                          stay the same when the part grows
// Ratios above 1 (ratio, cold_ratio) mean our road is the faster; share is
// our scaling from 1 to N threads over the loop's; cpu_growth is the
// processor time a message takes on N threads over on one (what the threads
// cost each other, whatever the machine's load).
#include <benchmark/benchmark.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "bench/mail_message.h"
#include "core/attachments.h"
#include "core/notes_db.h"
#include "core/mime_part_layout.h"
#include "core/rt_item.h"
#include "core/session.h"
#include "export/mime_types.h"
#include "host/host_api.h"
#include "host/host_ids.h"
#include "htmlimport/import_contract.h"
#include "htmlimport/inbound_parts.h"
#include "tools/rich_memo.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double threadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double threadFaults() {
  rusage u{};
  getrusage(RUSAGE_THREAD, &u);
  return static_cast<double>(u.ru_minflt + u.ru_majflt);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

double least(const std::vector<double>& v) { return v.empty() ? 0 : *std::min_element(v.begin(), v.end()); }

// Rounds of a row that sets two runs beside each other (an odd count: the
// median is one of them).
constexpr int kThreadRounds = 5;

// The data directory of the process, with a notes.ini of the size servers
// have (every conversion consults it); removed at the end.
struct DataDirectory {
  std::string path;
  DataDirectory() {
    char tmpl[] = "/tmp/corvane-inboundbench-XXXXXX";
    if (const char* dir = mkdtemp(tmpl)) path = dir;
    if (path.empty()) return;
    host::setDataDir(path.c_str());
    std::string ini = "iCorvaneDebug=0\nZorvEditDebug=0\n";
    for (int i = 0; ini.size() < 5000; ++i) ini += "ServerSetting" + std::to_string(i) + "=value of the setting\n";
    if (FILE* f = std::fopen((path + "/notes.ini").c_str(), "w")) {
      std::fwrite(ini.data(), 1, ini.size(), f);
      std::fclose(f);
    }
  }
  ~DataDirectory() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
};

// Stores the parts as the router leaves a received message: one part item
// each, a body too large for one value in an attachment the part names.
STATUS storeParts(DHANDLE db, DHANDLE note, const MailMessage& m) {
  int filed = 0;
  for (MailMessage::Part part : m.parts) {
    std::vector<uint8_t> value;
    if (ComposeMimePart(part.flags, part.type, part.boundary, part.headers, part.body, &value) ==
        ERR_HOST_ITEM_TOO_BIG) {
      const std::string name = "mimebody" + std::to_string(++filed) + ".txt";
      if (STATUS s = AttachBufferAsFile(db, note, name.c_str(), part.body.data(), static_cast<uint32_t>(part.body.size())))
        return s;
      part.flags |= MIMEPART_BODY_IN_FILE;
      part.body = name;
      value.clear();
      if (STATUS s = ComposeMimePart(part.flags, part.type, part.boundary, part.headers, part.body, &value)) return s;
    }
    if (STATUS s = HostItemAppend(note, kMimePartItemFlags, "Body", 4, TYPE_MIME_PART, value.data(),
                                  static_cast<uint32_t>(value.size())))
      return s;
  }
  return NOERROR;
}

// One receiving thread of the router: its own session, and its own
// database or the mail box it shares with the other threads.
class Receiver {
 public:
  explicit Receiver(const std::string& database) : owned_(true) {
    if (HostDbCreate(database.c_str()) == NOERROR && HostDbOpen(database.c_str(), &db_) != NOERROR) db_ = 0;
    session_.InitializeSettings();
  }
  explicit Receiver(DHANDLE shared) : db_(shared) { session_.InitializeSettings(); }
  ~Receiver() {
    if (db_ && owned_) HostDbClose(db_);
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;

  // One message as the add-in takes it: its item connected (which renders
  // it) and released. The storing and the closing of the note are the
  // router's work and are not counted (closing an unsaved note drops the
  // attachments the storing made, work a router that saved it never does);
  // *cpu and *faults: the conversion's processor seconds and page faults.
  // False, with the reason, when it was not rendered.
  // keptFiles: the attachments the rendered message must hold (-1: not checked).
  bool receive(const MailMessage& m, double* cpu = nullptr, double* faults = nullptr, long keptFiles = -1) {
    DHANDLE note = 0;
    if (!db_ || HostNoteCreate(db_, &note) != NOERROR || storeParts(db_, note, m) != NOERROR) {
      failure = "the message could not be stored";
      return false;
    }
    const double startFaults = threadFaults();
    const double start = threadSeconds();
    bool ok = false;
    {
      QuelmRTItem item(&session_);
      const STATUS s = item.ConnectBackend(note, "Body", 0);
      ok = s == NOERROR && item.lastStatus == NOERROR && GetItemType(note, "Body") == TYPE_COMPOSITE;
      if (!ok)
        failure = "the message was not rendered (" + std::to_string(s) + ", " + std::to_string(item.lastStatus) + ")";
    }
    if (ok && keptFiles >= 0) {
      const size_t files = AttachmentNames(note).size();
      ok = files == static_cast<size_t>(keptFiles);
      if (!ok) failure = "the message kept " + std::to_string(files) + " of its " + std::to_string(keptFiles) + " files";
    }
    if (cpu) *cpu += threadSeconds() - start;
    if (faults) *faults += threadFaults() - startFaults;
    HostNoteClose(note);
    return ok;
  }

  std::string failure;

 private:
  DHANDLE db_ = 0;
  bool owned_ = false;
  LSXLsiSession session_;
};

// Runs a program of ours (this one, or the yardstick) in a fresh process,
// with extra environment settings, and returns the numbers of the first
// line it prints (empty when it failed).
std::vector<double> runChild(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv = {}) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> env(extraEnv);
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  std::string out;
  char chunk[256];
  for (ssize_t n; spawned == 0 && (n = read(fds[0], chunk, sizeof chunk)) > 0;) out.append(chunk, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  if (spawned != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
  std::vector<double> numbers;
  const char* p = out.c_str();
  for (char* end = nullptr;; p = end) {
    const double v = std::strtod(p, &end);
    if (end == p) break;
    numbers.push_back(v);
  }
  return numbers;
}

std::string selfPath() {
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/self/exe", ec).string();
}

// The yardstick's processor seconds, wall seconds and page faults per
// message over count messages of the size, in a fresh process.
std::vector<double> yardstick([[maybe_unused]] size_t size, [[maybe_unused]] long count,
                              [[maybe_unused]] bool tables = false) {
#ifdef CORVANE_YARDSTICK
  std::vector<std::string> args{CORVANE_YARDSTICK, std::to_string(size), std::to_string(count)};
  if (tables) args.emplace_back("tables");
  return runChild(args);
#else
  return {};
#endif
}

// The child's side of BM_ReceivedStream: count messages of the size, one
// after another, in this fresh process; prints the processor seconds, wall
// seconds and page faults per message and the message's size.
int receivedStream(size_t size, long count, bool tables) {
  const MailMessage m = MakeMailMessage(size, tables);
  DataDirectory dir;
  if (dir.path.empty() || count <= 0) return 1;
  InstallHtmlImportHooks();
  Receiver receiver("stream.nsf");
  double cpu = 0, faults = 0;
  const Clock::time_point start = Clock::now();
  for (long i = 0; i < count; ++i) {
    if (!receiver.receive(m, &cpu, &faults)) {
      std::fprintf(stderr, "%s\n", receiver.failure.c_str());
      return 1;
    }
  }
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  const double n = static_cast<double>(count);
  std::printf("%.9f %.9f %.3f %zu\n", cpu / n, wall / n, faults / n, m.whole.size());
  return 0;
}

// While it lives, the processes this thread starts run on one processor of
// those it may use, the round's: on a shared host one virtual processor runs
// memory-bound work up to 1.7x slower than another for seconds at a time,
// and a side that drew a slow one for its whole run moved a row's ratio by
// as much (0.6 and 1.7 for the same build minutes apart). Both sides of a
// round meet the same processor, and the rounds go round the processors.
class RoundProcessor {
 public:
  explicit RoundProcessor(int round) {
    if (sched_getaffinity(0, sizeof(old_), &old_) != 0) return;
    const int count = CPU_COUNT(&old_);
    if (count < 2) return;
    int skip = (round * 3) % count;  // apart from the one before
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (!CPU_ISSET(cpu, &old_) || skip-- > 0) continue;
      cpu_set_t one;
      CPU_ZERO(&one);
      CPU_SET(cpu, &one);
      pinned_ = sched_setaffinity(0, sizeof(one), &one) == 0;
      break;
    }
  }
  ~RoundProcessor() {
    if (pinned_) sched_setaffinity(0, sizeof(old_), &old_);
  }
  RoundProcessor(const RoundProcessor&) = delete;
  RoundProcessor& operator=(const RoundProcessor&) = delete;

 private:
  cpu_set_t old_{};
  bool pinned_ = false;
};

// Each side in a process of its own, started afresh: no row inherits the
// heap an earlier row (or the benchmark's own set-up) left behind.
void receivedStreamRow(benchmark::State& state, bool tables) {
  constexpr long kMessages = 1000;
  const std::string kb = std::to_string(state.range(0));
  std::vector<std::string> args{selfPath(), "--received-stream", kb, std::to_string(kMessages)};
  if (tables) args.emplace_back("tables");
  const size_t bytes = static_cast<size_t>(state.range(0)) << 10;
  // The sides take turns, round after round, each in a fresh process: the
  // machine's speed drifts by half within a minute on a shared host, and a
  // ratio of two runs seconds apart measures the drift. Each round's ratio
  // sets the two sides beside each other; the median round is reported.
  std::vector<double> cpu, wall, faults, yardCpu, yardWall, yardFaults, ratios;
  double messageBytes = 0;
  bool yardRan = true;
  for (auto _ : state) {
    for (int round = 0; round < kThreadRounds; ++round) {
      const RoundProcessor processor(round);
      std::vector<double> ours, theirs;
      if (round % 2 == 0) {
        ours = runChild(args);
        if (yardRan) theirs = yardstick(bytes, kMessages, tables);
      } else {
        if (yardRan) theirs = yardstick(bytes, kMessages, tables);
        ours = runChild(args);
      }
      if (ours.size() != 4) {
        state.SkipWithError("the stream was not converted");
        return;
      }
      messageBytes = ours[3];
      cpu.push_back(ours[0]), wall.push_back(ours[1]), faults.push_back(ours[2]);
      yardRan = theirs.size() == 3;
      if (!yardRan) continue;
      yardCpu.push_back(theirs[0]), yardWall.push_back(theirs[1]), yardFaults.push_back(theirs[2]);
      ratios.push_back(theirs[0] / ours[0]);
    }
  }
  state.counters["message_bytes"] = messageBytes;
  state.counters["cpu_ms_per_msg"] = median(cpu) * 1e3;
  state.counters["msgs_per_s"] = 1 / median(wall);
  state.counters["faults_per_msg"] = median(faults);
  if (yardRan && !ratios.empty()) {
    state.counters["yard_cpu_ms_per_msg"] = median(yardCpu) * 1e3;
    state.counters["yard_msgs_per_s"] = 1 / median(yardWall);
    state.counters["yard_faults_per_msg"] = median(yardFaults);
    state.counters["ratio"] = median(ratios);
    state.counters["ratio_min"] = least(ratios);
  }
  state.SetLabel("goal: ratio >= 1.0");
}

void BM_ReceivedStream(benchmark::State& state) { receivedStreamRow(state, false); }
BENCHMARK(BM_ReceivedStream)->Arg(5)->Arg(20)->Arg(100)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same with a table of three rows after every other block.
void BM_ReceivedTableStream(benchmark::State& state) { receivedStreamRow(state, true); }
BENCHMARK(BM_ReceivedTableStream)->Arg(5)->Arg(20)->Arg(100)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The child's side of BM_ReceivedCold: one message of the size, the first of
// this process; prints its processor seconds and page faults.
int coldInbound(size_t size) {
  const MailMessage m = MakeMailMessage(size);
  DataDirectory dir;
  InstallHtmlImportHooks();
  Receiver receiver("cold.nsf");
  double cpu = 0, faults = 0;
  if (!receiver.receive(m, &cpu, &faults)) {
    std::fprintf(stderr, "%s\n", receiver.failure.c_str());
    return 1;
  }
  std::printf("%.9f %.3f\n", cpu, faults);
  return 0;
}

void BM_ReceivedCold(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0)) << 20;
  std::vector<double> ours, oursFaults, theirs, theirsFaults;
  for (auto _ : state) {
    for (int round = 0; round < 3; ++round) {
      const std::vector<double> o = runChild({selfPath(), "--cold-inbound", std::to_string(size)});
      if (o.size() != 2) {
        state.SkipWithError("the cold conversion failed");
        return;
      }
      ours.push_back(o[0]);
      oursFaults.push_back(o[1]);
      const std::vector<double> t = yardstick(size, 1);
      if (t.size() == 3) {
        theirs.push_back(t[0]);
        theirsFaults.push_back(t[2]);
      }
    }
  }
  state.counters["cpu_ms"] = median(ours) * 1e3;
  state.counters["faults"] = median(oursFaults);
  if (!theirs.empty()) {
    state.counters["yard_cpu_ms"] = median(theirs) * 1e3;
    state.counters["yard_faults"] = median(theirsFaults);
    state.counters["cold_ratio"] = median(theirs) / median(ours);
  }
}
BENCHMARK(BM_ReceivedCold)->Arg(1)->Arg(10)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Work of the processor alone: no memory beyond a few registers.
uint64_t spin(uint64_t rounds) {
  uint64_t x = 88172645463325252ull;
  for (uint64_t i = 0; i < rounds; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
  }
  return x;
}

// Wall seconds for threads threads each to do its share; *cpu, when given:
// the processor seconds the shares took together (on a shared machine the
// wall time shows the load too, the processor time only our work).
template <typename Work>
double onThreads(int threads, Work work, double* cpu = nullptr) {
  // Set-up before the start, tear-down (a database closed and removed)
  // after the end: the time is the work's alone.
  std::barrier start(threads + 1), end(threads + 1);
  std::vector<double> shareCpu(static_cast<size_t>(threads));
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&, t] {
      auto share = work(t);
      start.arrive_and_wait();
      const double began = threadSeconds();
      share();
      shareCpu[static_cast<size_t>(t)] = threadSeconds() - began;
      end.arrive_and_wait();
    });
  start.arrive_and_wait();
  const Clock::time_point begin = Clock::now();
  end.arrive_and_wait();
  const double took = std::chrono::duration<double>(Clock::now() - begin).count();
  for (std::thread& th : pool) th.join();
  if (cpu) *cpu = std::accumulate(shareCpu.begin(), shareCpu.end(), 0.0);
  return took;
}

constexpr int kMessagesPerThread = 200;
constexpr int kWarmUpMessages = 5;
constexpr uint64_t kSpinPerThread = 100'000'000;

void warmUp(Receiver& receiver, const MailMessage& m, std::atomic<int>& failures) {
  for (int i = 0; i < kWarmUpMessages; ++i)
    if (!receiver.receive(m)) failures.fetch_add(1);
}

// A router's thread already past its first messages: its share of the run.
// faults, when given: the page faults of the share's messages, added.
auto routerShare(std::shared_ptr<Receiver> receiver, const MailMessage& m, std::atomic<int>& failures,
                 std::atomic<double>* faults = nullptr) {
  warmUp(*receiver, m, failures);
  return [&m, &failures, receiver, faults] {
    double own = 0;
    for (int i = 0; i < kMessagesPerThread; ++i)
      if (!receiver->receive(m, nullptr, &own)) failures.fetch_add(1);
    if (faults) faults->fetch_add(own);
  };
}

// Items per second on one thread, measured by the first run (N = 1).
double oneThreadMessages = 0, oneThreadSpins = 0, oneThreadCpu = 0;

void BM_Threads(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  const MailMessage m = MakeMailMessage(20 << 10);
  std::atomic<int> failures{0};
  double messages = 0, spins = 0, cpuPerMessage = 0;
  for (auto _ : state) {
    // Rounds of the loop and of our road in turn, so that both meet the
    // machine as it was; the median of each.
    std::vector<double> ours, loop, cpus;
    for (int round = 0; round < 3; ++round) {
      const double spun = onThreads(threads, [&](int) {
        return [&] { benchmark::DoNotOptimize(spin(kSpinPerThread)); };
      });
      loop.push_back(threads / spun);
      double cpu = 0;
      const double converted = onThreads(
          threads,
          [&](int t) {
            // Each thread a router's: its own session and database, already
            // past its first messages.
            return routerShare(std::make_shared<Receiver>("thread" + std::to_string(threads) + "-" +
                                                          std::to_string(round) + "-" + std::to_string(t) + ".nsf"),
                               m, failures);
          },
          &cpu);
      ours.push_back(threads * kMessagesPerThread / converted);
      cpus.push_back(cpu / (threads * kMessagesPerThread));
    }
    messages = median(ours);
    spins = median(loop);
    cpuPerMessage = median(cpus);
  }
  if (failures.load()) {
    state.SkipWithError("a message was not rendered");
    return;
  }
  if (threads == 1) oneThreadMessages = messages, oneThreadSpins = spins, oneThreadCpu = cpuPerMessage;
  state.counters["msgs_per_s"] = messages;
  state.counters["cpu_us_per_msg"] = cpuPerMessage * 1e6;
  if (oneThreadCpu > 0) state.counters["cpu_growth"] = cpuPerMessage / oneThreadCpu;
  if (oneThreadMessages > 0 && oneThreadSpins > 0) {
    const double scaling = messages / oneThreadMessages, loopScaling = spins / oneThreadSpins;
    state.counters["scaling"] = scaling;
    state.counters["loop_scaling"] = loopScaling;
    state.counters["share"] = scaling / loopScaling;
  }
}
BENCHMARK(BM_Threads)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Messages and loop rounds per second on threads threads, each thread a
// router's on one mail box shared by all (the median of rounds of each in
// turn, so that both meet the machine as it was).
struct SharedRun {
  double messages = 0, spins = 0;
  double cpuPerMessage = 0;     // processor seconds
  double faultsPerMessage = 0;  // fresh pages taken from the system
  double cpuSpread = 1;         // see cpuSpread
  int failures = 0;
};

// Work that threads take piece by piece as each is free, as a router's
// threads take the next message of the mail box: a thread on a processor
// that runs slower just then takes fewer pieces, where a fixed share made
// the whole run wait for it.
class WorkQueue {
 public:
  // Only while no thread takes.
  void refill(int pieces) {
    pieces_ = pieces;
    next_.store(0, std::memory_order_relaxed);
  }
  bool take() { return next_.fetch_add(1, std::memory_order_relaxed) < pieces_; }

 private:
  int pieces_ = 0;
  alignas(64) std::atomic<int> next_{0};
};

// A round's threads run the loop and the messages in turn, slice after
// slice, both sides taking from a queue: the two meet the machine within a
// fraction of a second of each other (on a shared host other jobs come and
// go faster than a side's whole run) and on the same processors.
constexpr int kSlices = 5;
// Loop pieces about as long as a message, so that neither side's last
// piece keeps the others waiting longer.
constexpr uint64_t kSpinPiece = 200'000;
constexpr int kSpinPieces = static_cast<int>(kSpinPerThread / kSpinPiece) / kSlices;  // a thread's, a slice
constexpr int kSliceMessages = kMessagesPerThread / kSlices;                          // a thread's, a slice

// What one router thread did of a round: messages, the processor seconds
// of their slices (all its work on them) and of their conversions alone,
// and their page faults.
struct ThreadTally {
  int messages = 0;
  double cpu = 0, convertCpu = 0, faults = 0;
};

// The slowest thread's processor time a conversion over the fastest's: how
// far apart the processors ran (the machine, whatever our code does).
double cpuSpread(const std::vector<ThreadTally>& tallies) {
  double fastest = 0, slowest = 0;
  for (const ThreadTally& t : tallies) {
    if (t.messages < 10) continue;  // too few to tell
    const double perMessage = t.convertCpu / t.messages;
    fastest = fastest == 0 ? perMessage : std::min(fastest, perMessage);
    slowest = std::max(slowest, perMessage);
  }
  return fastest > 0 ? slowest / fastest : 1;
}

// One router thread of a round: past its first messages, it takes loop
// pieces and messages from the queues, turn after turn.
void routerTurns(DHANDLE box, const MailMessage& m, std::barrier<>& turn, WorkQueue& pieces, WorkQueue& mail,
                 std::atomic<int>& failures, ThreadTally& tally) {
  Receiver receiver(box);
  warmUp(receiver, m, failures);
  turn.arrive_and_wait();
  for (int slice = 0; slice < kSlices; ++slice) {
    turn.arrive_and_wait();
    while (pieces.take()) benchmark::DoNotOptimize(spin(kSpinPiece));
    turn.arrive_and_wait();
    const double began = threadSeconds();
    while (mail.take()) {
      if (!receiver.receive(m, &tally.convertCpu, &tally.faults)) failures.fetch_add(1);
      ++tally.messages;
    }
    tally.cpu += threadSeconds() - began;
    turn.arrive_and_wait();
  }
}

SharedRun sharedMailbox(int threads, const MailMessage& m, int round) {
  SharedRun run;
  const std::string path = "shared" + std::to_string(threads) + "-" + std::to_string(round) + ".nsf";
  DHANDLE box = 0;
  if (HostDbCreate(path.c_str()) != NOERROR || HostDbOpen(path.c_str(), &box) != NOERROR) {
    run.failures = 1;
    return run;
  }
  std::atomic<int> failures{0};
  WorkQueue pieces, mail;
  std::vector<ThreadTally> tallies(static_cast<size_t>(threads));
  // Set-up before the first turn, tear-down after the last: the times are
  // the work's alone.
  std::barrier<> turn(threads + 1);
  std::vector<std::thread> pool;
  for (size_t t = 0; t < tallies.size(); ++t)
    pool.emplace_back([&, t] { routerTurns(box, m, turn, pieces, mail, failures, tallies[t]); });
  turn.arrive_and_wait();
  double spun = 0, converted = 0;
  for (int slice = 0; slice < kSlices; ++slice) {
    pieces.refill(threads * kSpinPieces);
    mail.refill(threads * kSliceMessages);
    turn.arrive_and_wait();
    const Clock::time_point began = Clock::now();
    turn.arrive_and_wait();
    const Clock::time_point between = Clock::now();
    turn.arrive_and_wait();
    spun += std::chrono::duration<double>(between - began).count();
    converted += std::chrono::duration<double>(Clock::now() - between).count();
  }
  for (std::thread& th : pool) th.join();
  const double messages = threads * kSliceMessages * kSlices;
  // In threads' shares of kSpinPerThread a second, as BM_Threads counts.
  run.spins = static_cast<double>(threads) * kSpinPieces * kSlices * kSpinPiece / kSpinPerThread / spun;
  run.messages = messages / converted;
  double cpu = 0, faults = 0;
  for (const ThreadTally& t : tallies) cpu += t.cpu, faults += t.faults;
  run.cpuPerMessage = cpu / messages;
  run.faultsPerMessage = faults / messages;
  run.cpuSpread = cpuSpread(tallies);
  run.failures = failures.load();
  HostDbClose(box);
  return run;
}

// 8 threads on one shared mail box beside the processor-bound loop in the
// same run: share is our scaling from 1 to 8 threads over the loop's.
void BM_SharedMailbox(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  const MailMessage m = MakeMailMessage(20 << 10);
  std::vector<double> one, oneLoop, many, manyLoop, oneCpu, manyCpu, oneFaults, manyFaults, spreads;
  int failures = 0;
  for (auto _ : state) {
    // A round that is not counted first: the process's first conversions
    // (its heap, its tables made once) would fall on the one thread alone.
    failures += sharedMailbox(1, m, -1).failures + sharedMailbox(threads, m, -1).failures;
    for (int round = 0; round < kThreadRounds; ++round) {
      // The sides in turn first, so that neither is always the one that
      // follows the other's run.
      SharedRun a, b;
      if (round % 2 == 0) {
        a = sharedMailbox(1, m, round);
        b = sharedMailbox(threads, m, round);
      } else {
        b = sharedMailbox(threads, m, round);
        a = sharedMailbox(1, m, round);
      }
      failures += a.failures + b.failures;
      one.push_back(a.messages), oneLoop.push_back(a.spins), oneCpu.push_back(a.cpuPerMessage);
      many.push_back(b.messages), manyLoop.push_back(b.spins), manyCpu.push_back(b.cpuPerMessage);
      oneFaults.push_back(a.faultsPerMessage), manyFaults.push_back(b.faultsPerMessage);
      spreads.push_back(b.cpuSpread);
    }
  }
  if (failures) {
    state.SkipWithError("a message was not rendered");
    return;
  }
  const double scaling = median(many) / median(one), loopScaling = median(manyLoop) / median(oneLoop);
  state.counters["msgs_per_s"] = median(many);
  state.counters["scaling"] = scaling;
  state.counters["loop_scaling"] = loopScaling;
  state.counters["share"] = scaling / loopScaling;
  // The worst round beside the median: the round's own share.
  std::vector<double> shares;
  for (size_t r = 0; r < many.size(); ++r) shares.push_back((many[r] / one[r]) / (manyLoop[r] / oneLoop[r]));
  state.counters["share_min"] = least(shares);
  state.counters["msgs_per_s_min"] = least(many);
  // Processor time a message takes on N threads over on one: above 1 when
  // the threads slow each other down beyond waiting.
  state.counters["cpu_us_per_msg"] = median(manyCpu) * 1e6;
  state.counters["cpu_growth"] = median(manyCpu) / median(oneCpu);
  // How far apart the threads' processors ran on the same messages (1:
  // alike; the machine's, not our code's: the spin loop does not show it).
  state.counters["thread_cpu_spread"] = median(spreads);
  // Page faults a message takes on N threads and on one (whatever the load).
  state.counters["faults_per_msg"] = median(manyFaults);
  state.counters["faults_per_msg_1"] = median(oneFaults);
  state.SetLabel("goal: share >= 0.8");
}
BENCHMARK(BM_SharedMailbox)->Arg(8)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

constexpr const char* kMailHeaders = "Content-Type: text/html; charset=\"iso-8859-1\"";
constexpr const char* kMailOptions = "iCorvane='Yes' charset='iso-8859-1' Overwrite='Yes' ForceSave='No'  ProcName='Router' ";

// The child's side of BM_OutboundMime: a rich memo of the size rendered as
// MIME count times as the mail hook does (a fresh note each time, its Body
// connected and written back as MIME part items, the note not saved);
// prints the processor seconds and page faults per conversion after the
// first.
int outboundMime(uint32_t size, int count) {
  DataDirectory dir;
  uint32_t noteId = 0;
  DHANDLE db = 0;
  if (HostDbCreate("rich.nsf") != NOERROR || WriteRichMemo("rich.nsf", size, &noteId) != NOERROR ||
      HostDbOpen("rich.nsf", &db) != NOERROR)
    return 1;
  LSXLsiSession session;
  session.InitializeSettings();
  double cpu = 0, faults = 0;
  for (int i = 0; i <= count; ++i) {
    const double startFaults = threadFaults();
    const double start = threadSeconds();
    DHANDLE note = 0;
    if (HostNoteOpen(db, noteId, 0, &note) != NOERROR) return 1;
    {
      QuelmRTItem item(&session);
      if (item.ConnectBackend(note, "Body", 0) != NOERROR) return 1;
      item.ConvertToMIME("Body", kMailHeaders, nullptr, "HTML", kMailOptions, 0, kMailOptions, 0, nullptr);
      if (item.lastStatus != NOERROR || item.errorCode != 0) return 1;
    }
    HostNoteClose(note);
    if (i == 0) continue;  // the first pays for the process's first memory on both sides
    cpu += threadSeconds() - start;
    faults += threadFaults() - startFaults;
  }
  HostDbClose(db);
  std::printf("%.9f %.3f\n", cpu / count, faults / count);
  return 0;
}

void BM_OutboundMime(benchmark::State& state) {
  const std::string size = std::to_string(state.range(0) << 20);
  // An allocator that keeps what it was given: nothing goes back to the
  // system, large blocks come from the heap.
  const std::string kept =
      "GLIBC_TUNABLES=glibc.malloc.trim_threshold=4294967295:glibc.malloc.mmap_threshold=33554432:"
      "glibc.malloc.top_pad=67108864";
  std::vector<double> plain, plainFaults, warm;
  for (auto _ : state) {
    for (int round = 0; round < 3; ++round) {
      const std::vector<double> d = runChild({selfPath(), "--outbound-mime", size, "20"});
      const std::vector<double> k = runChild({selfPath(), "--outbound-mime", size, "20"}, {kept});
      if (d.size() != 2 || k.size() != 2) {
        state.SkipWithError("the conversion failed");
        return;
      }
      plain.push_back(d[0]);
      plainFaults.push_back(d[1]);
      warm.push_back(k[0]);
    }
  }
  state.counters["cpu_ms_per_msg"] = median(plain) * 1e3;
  state.counters["msgs_per_s"] = 1 / median(plain);
  state.counters["faults_per_msg"] = median(plainFaults);
  state.counters["kept_cpu_ms_per_msg"] = median(warm) * 1e3;
  state.counters["default_over_kept"] = median(plain) / median(warm);
}
BENCHMARK(BM_OutboundMime)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// An HTML body of about size bytes as the outbound road writes a page in
// ISO-8859-1: folded lines, most letters beyond the set as character
// references, some of its own letters as raw bytes.
std::string latin1Page(size_t size) {
  const std::string unit =
      "<div style=\"margin-top: 1em;\"><span\r\n style=\"font-size: 10pt; font-family: sans-serif; \">router "
      "message &euro; quarterly &#1084;&#1080;&#1088; na\xEFve caf\xE9 &#26085;&#26412;&#35486; &#128512;"
      "</span><a\r\n href=\"https://example.com/p/1\">report</a></div>\r\n";
  std::string page = "<!-- Generated by iCorvane --><html><body>\r\n";
  while (page.size() < size) page += unit;
  return page + "</body></html>\r\n";
}

void BM_DecodeLatin1HtmlPart(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0)) << 20;
  MailMessage m;
  m.parts.push_back({MIMEPART_HAS_HEADERS, MIMEPART_BODY, "",
                     "Content-Type: text/html; charset=\"iso-8859-1\"\r\nContent-Transfer-Encoding: 8bit\r\n\r\n",
                     latin1Page(size)});
  const std::string database = "latin1-" + std::to_string(state.range(0)) + ".nsf";
  DHANDLE db = 0, note = 0;
  const STATUS created = HostDbCreate(database.c_str());  // made by an earlier repetition
  if ((created != NOERROR && created != ERR_HOST_DB_EXISTS) || HostDbOpen(database.c_str(), &db) != NOERROR ||
      HostNoteCreate(db, &note) != NOERROR || storeParts(db, note, m) != NOERROR) {
    if (db) HostDbClose(db);
    state.SkipWithError("the message could not be stored");
    return;
  }
  double cpu = 0, faults = 0;
  for (auto _ : state) {
    const double startFaults = threadFaults();
    const double start = threadSeconds();
    char* text = nullptr;
    uint32_t length = 0;
    const STATUS s = FindMIMETextPart(note, "Body", "text/html", &text, &length);
    std::free(text);
    cpu += threadSeconds() - start;
    faults += threadFaults() - startFaults;
    if (s != NOERROR || length == 0) {
      state.SkipWithError(("the part was not decoded (" + std::to_string(s) + ")").c_str());
      break;
    }
  }
  HostNoteClose(note);
  HostDbClose(db);
  const double n = static_cast<double>(state.iterations());
  const double mb = static_cast<double>(size) / (1 << 20);
  state.SetBytesProcessed(static_cast<int64_t>(size) * state.iterations());
  state.counters["cpu_ns_per_byte"] = cpu / n / static_cast<double>(size) * 1e9;
  state.counters["faults_per_mb"] = faults / n / mb;
}
BENCHMARK(BM_DecodeLatin1HtmlPart)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime();

// A short HTML message with parts of its own beside the page, each a small
// file its rich text keeps as an attachment with its icon. tag makes the
// file names differ from message to message, as a router's mail does.
MailMessage messageWithParts(int parts, const std::string& tag) {
  MailMessage m;
  m.parts.push_back({MIMEPART_HAS_HEADERS, MIMEPART_PROLOG, "",
                     "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n", "\r\n"});
  m.parts.push_back({MIMEPART_HAS_HEADERS | MIMEPART_HAS_BOUNDARY, MIMEPART_BODY, "--b1\r\n",
                     "Content-Type: text/html; charset=utf-8\r\n\r\n",
                     "<html><body><p>Quarterly figures attached, caf\xC3\xA9 \xE2\x82\xAC 12.</p></body></html>\r\n"});
  for (int i = 0; i < parts; ++i) {
    const std::string name = "report-" + tag + "-" + std::to_string(i) + ".pdf";
    m.parts.push_back({MIMEPART_HAS_HEADERS | MIMEPART_HAS_BOUNDARY, MIMEPART_BODY, "--b1\r\n",
                       "Content-Type: application/pdf; name=\"" + name +
                           "\"\r\nContent-Disposition: attachment; filename=\"" + name +
                           "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n",
                       "JVBERi0xLjQKJcfsj6IKMSAwIG9iago8PC9UeXBlL0NhdGFsb2c+PgplbmRvYmoK\r\n"});
  }
  m.parts.push_back({MIMEPART_HAS_BOUNDARY, MIMEPART_EPILOG, "--b1--\r\n", "", ""});
  return m;
}

// One message of N kept parts, opened in a fresh database: the wall time
// of the conversion (the median of 3), every part kept as an attachment.
void BM_KeptParts(benchmark::State& state) {
  const int parts = static_cast<int>(state.range(0));
  std::vector<double> seconds;
  int round = 0;
  for (auto _ : state) {
    for (int i = 0; i < 3; ++i, ++round) {
      Receiver receiver("kept" + std::to_string(parts) + "-" + std::to_string(round) + ".nsf");
      // Names of this row alone: no caption is found drawn by an earlier row.
      const MailMessage m = messageWithParts(parts, std::to_string(parts) + "-" + std::to_string(round));
      const Clock::time_point begin = Clock::now();
      if (!receiver.receive(m, nullptr, nullptr, parts)) {
        state.SkipWithError(receiver.failure.c_str());
        return;
      }
      seconds.push_back(std::chrono::duration<double>(Clock::now() - begin).count());
    }
  }
  state.counters["seconds"] = median(seconds);
}
BENCHMARK(BM_KeptParts)->Arg(1)->Arg(100)->Arg(1000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// N threads opening messages with an attachment each (its name new every
// time, so every icon caption is drawn), each thread a router's with its
// own session and database: messages per second, and the rate over one
// thread's, beside the processor-bound loop on as many threads in the same
// run (on a shared machine the loop shows how many processors the run was
// given; share is our scaling over the loop's).
double oneThreadAttachmentMessages = 0, oneThreadAttachmentSpins = 0, oneThreadAttachmentCpu = 0;

void BM_ThreadsWithAttachments(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  constexpr int kMessages = 400;
  constexpr uint64_t kSpin = kSpinPerThread / 4;
  std::atomic<int> failures{0};
  double messages = 0, spins = 0, cpuPerMessage = 0;
  std::vector<double> rates, loop, cpus, pageFaults;
  for (auto _ : state) {
    for (int round = 0; round < kThreadRounds; ++round) {
      const double spun = onThreads(threads, [&](int) { return [&] { benchmark::DoNotOptimize(spin(kSpin)); }; });
      loop.push_back(threads / spun);
      double cpu = 0;
      std::atomic<double> faults{0};
      const double took = onThreads(
          threads,
          [&](int t) {
            const std::string tag = std::to_string(threads) + "-" + std::to_string(round) + "-" + std::to_string(t);
            auto receiver = std::make_shared<Receiver>("attach" + tag + ".nsf");
            auto mail = std::make_shared<std::vector<MailMessage>>();
            for (int i = 0; i < kMessages; ++i) mail->push_back(messageWithParts(1, tag + "-" + std::to_string(i)));
            return [&, receiver, mail] {
              double own = 0;
              for (const MailMessage& m : *mail)
                if (!receiver->receive(m, nullptr, &own)) failures.fetch_add(1);
              faults.fetch_add(own);
            };
          },
          &cpu);
      rates.push_back(threads * kMessages / took);
      cpus.push_back(cpu / (threads * kMessages));
      pageFaults.push_back(faults.load() / (threads * kMessages));
    }
    messages = median(rates);
    spins = median(loop);
    cpuPerMessage = median(cpus);
  }
  if (failures.load()) {
    state.SkipWithError("a message was not rendered");
    return;
  }
  if (threads == 1)
    oneThreadAttachmentMessages = messages, oneThreadAttachmentSpins = spins, oneThreadAttachmentCpu = cpuPerMessage;
  state.counters["msgs_per_s"] = messages;
  state.counters["msgs_per_s_min"] = least(rates);
  state.counters["cpu_us_per_msg"] = cpuPerMessage * 1e6;
  state.counters["faults_per_msg"] = median(pageFaults);
  if (oneThreadAttachmentCpu > 0) state.counters["cpu_growth"] = cpuPerMessage / oneThreadAttachmentCpu;
  if (oneThreadAttachmentMessages > 0 && oneThreadAttachmentSpins > 0) {
    const double scaling = messages / oneThreadAttachmentMessages, loopScaling = spins / oneThreadAttachmentSpins;
    state.counters["scaling"] = scaling;
    // The worst round against one thread's median.
    state.counters["scaling_min"] = least(rates) / oneThreadAttachmentMessages;
    state.counters["loop_scaling"] = loopScaling;
    state.counters["share"] = scaling / loopScaling;
  }
  if (threads > 1) state.SetLabel("goal: scaling >= 3");
}
BENCHMARK(BM_ThreadsWithAttachments)->Arg(1)->Arg(4)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if ((argc == 4 || (argc == 5 && std::strcmp(argv[4], "tables") == 0)) &&
      std::strcmp(argv[1], "--received-stream") == 0)
    return receivedStream(std::strtoull(argv[2], nullptr, 10) << 10, std::atol(argv[3]), argc == 5);
  if (argc == 3 && std::strcmp(argv[1], "--cold-inbound") == 0) return coldInbound(std::strtoull(argv[2], nullptr, 10));
  if (argc == 4 && std::strcmp(argv[1], "--outbound-mime") == 0)
    return outboundMime(static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10)), std::atoi(argv[3]));
  DataDirectory dir;
  if (dir.path.empty()) return 1;
  InstallHtmlImportHooks();  // the MIME rendering and the import roads it takes
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
