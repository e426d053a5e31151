// A host process: loads the add-in library the way the platform does, starts
// it, raises events through the host's own operations and unloads it. Copies
// of this program named like the platform's processes choose the process kind.
//
//   host_harness [--words] LIBRARY DATADIR [COMMAND...]
//     --words               each step told in words for a reader (the main
//                           job's -v), not in the tests' terse form
//     ini:NAME=VALUE        a notes.ini setting (before the start)
//     deposit:DB:NOTEID     mail-box deposit of a note (event 164)
//     send:DB:NOTEID        mail send of a note (event 83)
//     open:DB:NOTEID        note open (event 5)
//     update:DB:NOTEID      note update (event 47)
//     raise:ID:NOTIFY:STAT  an event with every argument 0
//     signal:NAME           raises a signal in this process (TERM, INT, SEGV...)
//
// Prints one line per step; the host log goes to DATADIR/host.log.
#include <dlfcn.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {
using ConfigureFn = void (*)(const char*, const char*);
using SetEchoFn = void (*)(void (*)(const char*, int));
using SetObserverFn = void (*)(void (*)(int, uint16_t, uint16_t, uint32_t, uint16_t));
using SetIniFn = void (*)(const char*, const char*);
using CountFn = uint32_t (*)();
using NoteOpFn = uint16_t (*)(const char*, uint32_t);
using RaiseFn = uint16_t (*)(uint16_t, uint16_t, uint16_t);
using MainFn = uint16_t (*)();

using ErrorTextFn = uint16_t (*)(uint32_t, uint16_t, char*, uint16_t);

// Set once from the command line, before the library starts.
bool inWords = false;
ErrorTextFn errorText = nullptr;

// "done", or the status with its text.
std::string outcome(uint16_t status) {
  if (status == 0) return "done";
  char text[256] = "";
  if (errorText) errorText(0, status, text, sizeof text);
  return "status " + std::to_string(status) + (*text ? std::string(": ") + text : std::string());
}

const char* eventName(uint16_t eventId) {
  switch (eventId) {
    case 5: return "note open";
    case 10: return "note open by universal id";
    case 47: return "note update";
    case 64: return "note open, extended";
    case 83: return "mail send";
    case 102: return "note update, extended";
    case 164: return "mail box deposit";
    default: return "another event";
  }
}

void printEcho(const char* text, int level) {
  if (inWords)
    std::printf("the add-in says on the console: %s\n", text ? text : "");
  else
    std::printf("echo %s|%d\n", text ? text : "", level);
  std::fflush(stdout);
}

void printChange(int registered, uint16_t eventId, uint16_t flags, uint32_t handle, uint16_t status) {
  if (inWords)
    std::printf("the add-in %s the %s (event %u), %s the platform's own step: %s\n",
                registered ? "registers for" : "deregisters from", eventName(eventId), eventId,
                flags & 2 ? "after" : "before", outcome(status).c_str());
  else
    std::printf("%s %u flags %u handle %u status %u\n", registered ? "register" : "deregister", eventId, flags, handle,
                status);
  std::fflush(stdout);
}

struct NamedSignal {
  const char* name;
  int number;
};
constexpr NamedSignal kSignals[] = {{"ABRT", SIGABRT}, {"QUIT", SIGQUIT}, {"FPE", SIGFPE}, {"ILL", SIGILL},
                                    {"INT", SIGINT},   {"SEGV", SIGSEGV}, {"TERM", SIGTERM}};

void* handlerOf(int sig) {
  struct sigaction now{};
  sigaction(sig, nullptr, &now);
  return reinterpret_cast<void*>(now.sa_handler);
}

template <typename T>
T symbol(void* library, const char* name) {
  void* p = dlsym(library, name);
  if (!p) {
    std::fprintf(stderr, "host_harness: no symbol %s\n", name);
    std::exit(2);
  }
  return reinterpret_cast<T>(p);
}

// "DB:NOTEID" into its parts.
bool splitNote(const std::string& arg, std::string* db, uint32_t* noteId) {
  size_t colon = arg.rfind(':');
  if (colon == std::string::npos || colon == 0) return false;
  *db = arg.substr(0, colon);
  *noteId = static_cast<uint32_t>(std::strtoul(arg.c_str() + colon + 1, nullptr, 0));
  return true;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--words") == 0) {
    inWords = true;
    --argc;
    ++argv;
  }
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s [--words] LIBRARY DATADIR [COMMAND...]\n", argv[0]);
    return 2;
  }
  const char* libraryPath = argv[1];
  const std::string dataDir = argv[2];
  // The test host library beside the add-in: the installed host library
  // without its test controls, which this harness drives. It carries the host
  // library's soname, so the add-in library's dependency on the host library
  // is met by it once it is loaded.
  std::string testHost = libraryPath;
  const size_t slash = testHost.rfind('/');
  testHost = (slash == std::string::npos ? std::string() : testHost.substr(0, slash + 1)) +
             "libcorvane_host_testing.so";
  void* host = dlopen(testHost.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!host) {
    std::fprintf(stderr, "host_harness: %s\n", dlerror());
    return 2;
  }
  void* library = dlopen(libraryPath, RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    std::fprintf(stderr, "host_harness: %s\n", dlerror());
    return 2;
  }
  const std::string logFile = dataDir + "/host.log";
  // The host's controls live in the test host library, which the add-in
  // library took as its dependency; a look-up through its handle finds them.
  symbol<ConfigureFn>(library, "HostSimConfigure")(dataDir.c_str(), logFile.c_str());
  // The host's operations are C++ functions: HostGetErrorText by its linker
  // name. Without it a status shows as its number alone.
  errorText = reinterpret_cast<ErrorTextFn>(dlsym(library, "_Z16HostGetErrorTextjtPct"));
  symbol<SetEchoFn>(library, "HostSimSetEcho")(&printEcho);
  symbol<SetObserverFn>(library, "HostSimSetEmObserver")(&printChange);
  auto setIni = symbol<SetIniFn>(library, "HostSimSetIni");
  auto registrations = symbol<CountFn>(library, "HostSimRegistrationCount");

  int first = 3;
  for (; first < argc && std::strncmp(argv[first], "ini:", 4) == 0; ++first) {
    std::string setting = argv[first] + 4;
    size_t eq = setting.find('=');
    if (eq == std::string::npos) return 2;
    setIni(setting.substr(0, eq).c_str(), setting.substr(eq + 1).c_str());
  }

  void* before[sizeof kSignals / sizeof kSignals[0]];
  for (size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i) before[i] = handlerOf(kSignals[i].number);

  uint16_t started = symbol<MainFn>(library, "MainEntryPoint")();
  std::string changed;
  for (size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i)
    if (handlerOf(kSignals[i].number) != before[i]) changed += std::string(" ") + kSignals[i].name;
  if (inWords) {
    std::printf("the add-in starts: %s\n", outcome(started).c_str());
    std::printf("it is registered for %u events\n", registrations());
    std::printf("signal handlers it installed:%s\n", changed.empty() ? " none" : changed.c_str());
  } else {
    std::printf("main %u\n", started);
    std::printf("registrations %u\n", registrations());
    std::printf("signals%s\n", changed.c_str());
  }
  std::fflush(stdout);

  for (int i = first; i < argc; ++i) {
    std::string command = argv[i];
    size_t colon = command.find(':');
    std::string verb = command.substr(0, colon);
    std::string rest = colon == std::string::npos ? "" : command.substr(colon + 1);
    std::string db;
    uint32_t noteId = 0;
    if (verb == "deposit" || verb == "send" || verb == "open" || verb == "update") {
      if (!splitNote(rest, &db, &noteId)) return 2;
      const char* name = verb == "deposit" ? "HostSimMailboxDeposit"
                         : verb == "send"  ? "HostSimMailSend"
                         : verb == "open"  ? "HostSimOpenNote"
                                           : "HostSimUpdateNote";
      uint16_t st = symbol<NoteOpFn>(library, name)(db.c_str(), noteId);
      const std::string step = verb == "deposit" ? "mail box deposit" : verb == "send" ? "mail send" : "note " + verb;
      if (inWords)
        std::printf("the platform's %s of note %u of %s: %s\n", step.c_str(), static_cast<unsigned>(noteId),
                    db.c_str(), outcome(st).c_str());
      else
        std::printf("%s %u\n", verb.c_str(), st);
    } else if (verb == "raise") {
      unsigned id = 0, notify = 0, status = 0;
      if (std::sscanf(rest.c_str(), "%u:%u:%u", &id, &notify, &status) != 3) return 2;
      uint16_t answer = symbol<RaiseFn>(library, "HostSimRaise")(static_cast<uint16_t>(id),
                                                                  static_cast<uint16_t>(notify),
                                                                  static_cast<uint16_t>(status));
      std::printf("raise %u answer %u\n", id, answer);
    } else if (verb == "signal") {
      int number = 0;
      for (const NamedSignal& s : kSignals)
        if (rest == s.name) number = s.number;
      if (number == 0) return 2;
      std::fflush(stdout);
      std::raise(number);
      std::printf("survived %s\n", rest.c_str());
    } else {
      std::fprintf(stderr, "host_harness: unknown command %s\n", command.c_str());
      return 2;
    }
    std::fflush(stdout);
  }

  dlclose(library);
  void* again = dlopen(libraryPath, RTLD_NOW | RTLD_NOLOAD);
  if (inWords)
    std::printf("%s\n", again ? "the add-in library stays loaded after its unload" : "the add-in library is unloaded");
  else
    std::printf("%s\n", again ? "unload failed" : "unloaded");
  std::fflush(stdout);
  if (again) dlclose(again);
  return 0;
}
