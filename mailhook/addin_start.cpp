// Start of the add-in in a host process, the event table, registration by
// process kind, and the shutdown when the library is unloaded.
#include <unistd.h>

#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/session.h"
#include "host/host_em.h"
#include "host/host_ini.h"
#include "host/host_log.h"
#include "host/host_platform.h"
#include "htmlparse/parser_setup.h"
#include "mailhook/addin.h"
#include "mailhook/link_context.h"

namespace {
constexpr const char* kProduct = CORVANE_PRODUCT_WORD;
constexpr const char* kVersionText = "3.0b";
constexpr const char* kNotice = "converts outgoing rich text mail to MIME";
constexpr uint32_t kExePathSize = 1024;

// Which rows a process takes, by its lower-cased base name.
struct RowChoice {
  int serverSide;
  bool all;
  bool opens;  // the three open events besides the deposit and the send
};

// The first match wins. A name with "lnotes" or "http" takes all seven rows, one with "server"
// takes five (three opens, deposit and send), and others such as a router or agent manager take
// the last two. Names must already be lower-cased. An empty name, left when the path cannot be
// read, falls to the last case.
RowChoice chooseRows(const char* lowerBase) {
  if (std::strstr(lowerBase, "lnotes")) return {0, true, false};
  if (std::strstr(lowerBase, "http")) return {1, true, false};
  if (std::strstr(lowerBase, "server")) return {1, false, true};
  return {1, false, false};
}

// The deposit and send rows are taken in every process; all makes opens irrelevant, which is why
// the all cases leave it false.
bool rowTaken(const RowChoice& c, uint16_t eventId) {
  if (c.all) return true;
  if (eventId == EM_NSFNOTEUPDATEMAILBOX || eventId == EM_MAILSENDNOTE) return true;
  return c.opens && (eventId == EM_NSFNOTEOPEN || eventId == EM_NSFNOTEOPENBYUNID || eventId == EM_NSFNOTEOPENEXTENDED);
}

void lowerInPlace(char* text) {
  // The cast to unsigned char matters: std::tolower is undefined for negative values, which a
  // plain char above 127 can give.
  for (char* p = text; *p; ++p) *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
}

// The executable's base name into buffer (lower-cased when asked).
void baseName(char* buffer, size_t size, bool lower) {
  char path[kExePathSize];
  GetHostExePath(path, sizeof path);
  std::snprintf(buffer, size, "%s", GetBaseName(path));
  if (lower) lowerInPlace(buffer);
}

// A small decimal setting read as text into a 5-byte buffer.
int32_t iniDecimal(const char* name, int32_t absent) {
  // Room for four characters and the terminator. A text that does not start with a number gives 0,
  // not absent; absent stands only for a setting that could not be read.
  char value[5] = {};
  if (!HostIniGetText(name, value, sizeof value)) return absent;
  return static_cast<int32_t>(std::strtol(value, nullptr, 10));
}

// Does nothing when the host offers no echo routine.
void echo(const char* text) {
  if (HostEchoRoutine routine = HostGetEchoRoutine(3)) routine(text, 6);
}

bool isFaultSignal(int sig) { return sig == SIGSEGV || sig == SIGFPE || sig == SIGILL; }

// Set when the process ends without unloading the library: its statics are
// being torn down, and the session's memory goes with the process.
std::atomic<bool> processEnding{false};
void markProcessEnding() { processEnding = true; }
}  // namespace

// The open events are hooked after the host's own work, the update, deposit and send events before
// it. RegHandle is filled by RegisterEvent and needed again by DeregisterEvent. The loops over the
// table stop at the null name, so that row has to stay last.
emevent_info EventTable[kEventRows + 1] = {
    {EM_NSFNOTEOPEN, EM_REG_AFTER, 0, 0, "EM_NSFNOTEOPEN"},
    {EM_NSFNOTEOPENBYUNID, EM_REG_AFTER, 0, 0, "EM_NSFNOTEOPENBYUNID"},
    {EM_NSFNOTEOPENEXTENDED, EM_REG_AFTER, 0, 0, "EM_NSFNOTEOPENEXTENDED"},
    {EM_NSFNOTEUPDATE, EM_REG_BEFORE, 0, 0, "EM_NSFNOTEUPDATE"},
    {EM_NSFNOTEUPDATEXTENDED, EM_REG_BEFORE, 0, 0, "NSFNOTEUPDATEXTENDED"},
    {EM_NSFNOTEUPDATEMAILBOX, EM_REG_BEFORE, 0, 0, "EM_NSFNOTEUPDATEMAILBOX"},
    {EM_MAILSENDNOTE, EM_REG_BEFORE, 0, 0, "EM_MAILSENDNOTE"},
    {0, 0, 0, 0, nullptr},
};

// A function-local static is built on first use, so the state is ready even when it is asked for
// while the library is still loading.
addinstate_info& AddInState() {
  static addinstate_info state;
  return state;
}

std::mutex& EngineMutex() {
  static std::mutex m;
  return m;
}

// On failure the buffer still holds a valid empty text, so baseName can go on without testing the
// result.
int GetHostExePath(char* buffer, uint32_t size) {
  if (!buffer || size == 0) return 0;
  if (HostGetExecutablePath(buffer, size)) return 1;
  buffer[0] = '\0';
  return 0;
}

// Returns a pointer into path, not a copy, so it lives as long as path does. "C:\a/b.exe" first
// becomes "a/b.exe", then "b.exe"; a path that ends in a separator gives an empty text.
const char* GetBaseName(const char* path) {
  if (!path) return "";
  const char* base = path;
  if (const char* p = std::strrchr(base, '\\')) base = p + 1;
  if (const char* p = std::strrchr(base, '/')) base = p + 1;
  return base;
}

void DebugInitHook() {}

void OnSignal(int sig) {
  if (isFaultSignal(sig)) {
    // Returning would run the faulting step again: end the process the
    // way the signal would have without us.
    static const char line[] = "iCorvane: fatal signal, ending the process\n";
    // write is used because buffered or formatted output is not allowed inside a signal handler.
    // The length leaves out the terminating null.
    ssize_t ignored = ::write(STDERR_FILENO, line, sizeof line - 1);
    (void)ignored;
    // The default action has to be back in place before raise, or the signal would lead into this
    // handler again.
    HostSignalDefault(sig);
    std::raise(sig);
    return;
  }
  // Other signals are survived: the handler is installed again for the next one and the process
  // carries on. SIGABRT raised by abort() is the exception, since abort ends the process even when
  // its handler returns.
  HostSignalInstall(sig, &OnSignal);
}

// Needs the recursion id in the shared state, so MainEntryPoint creates it first. A row this
// process does not take is skipped with NOERROR, so the caller's loop goes on. As a side effect
// each call sets ServerSideFlag: 0 in a client, 1 elsewhere.
STATUS RegisterEvent(size_t row) {
  addinstate_info& s = AddInState();
  if (row > kEventRows || EventTable[row].Name == nullptr) return NOERROR;
  s.ServerSideFlag = 1;
  char base[kExePathSize];
  baseName(base, sizeof base, true);
  RowChoice choice = chooseRows(base);
  s.ServerSideFlag = choice.serverSide;
  emevent_info& e = EventTable[row];
  if (!rowTaken(choice, e.EventId)) return NOERROR;
  return HostEmRegister(e.EventId, e.Flags, s.HandlerEntry, s.RecursionId, &e.RegHandle);
}

// Works out the same row choice from the executable's name as RegisterEvent, so rows that were
// never taken are passed over. The handle is cleared only when the host accepted the removal.
STATUS DeregisterEvent(size_t row) {
  addinstate_info& s = AddInState();
  if (row > kEventRows || EventTable[row].Name == nullptr) return NOERROR;
  char base[kExePathSize];
  baseName(base, sizeof base, true);
  RowChoice choice = chooseRows(base);
  s.ServerSideFlag = choice.serverSide;
  emevent_info& e = EventTable[row];
  if (!rowTaken(choice, e.EventId)) return NOERROR;
  STATUS st = HostEmDeregister(e.RegHandle);
  if (st == NOERROR) e.RegHandle = 0;
  return st;
}

extern "C" STATUS MainEntryPoint(void) {
  addinstate_info& s = AddInState();
  // The exchange lets one caller through even when several arrive at once; later calls report
  // success without doing anything, also after a failed first start.
  if (s.started.exchange(true)) return NOERROR;

  s.HookDebugLevel = DebugLevelSetting();
  s.ForcedReturnCode = iniDecimal("iCorvaneForceRC", kDefaultForcedReturnCode);
  const uint16_t debug = s.HookDebugLevel;

  char base[kExePathSize];
  baseName(base, sizeof base, true);
  if (debug >= 2) HostLogText("%s: Extension-Manager Init for '%s'...", 0, kProduct, base);

  // The order decides when a name fits more than one entry. The needles are lower case, like base.
  static const struct {
    const char* needle;
    const char* kind;
  } kKinds[] = {{"router", "Router"}, {"server", "Server"}, {"lnotes", "Client"}, {"http", "HTTP"}, {"amgr", "AgentMgr"}};
  const char* kind = nullptr;
  for (const auto& k : kKinds)
    if (std::strstr(base, k.needle)) {
      kind = k.kind;
      break;
    }
  // An unknown process is left alone: no signals, events, session or parser tables. NOERROR keeps
  // this from looking like a failed start.
  if (!kind) {
    s.AddInActive = 0;
    if (debug >= 2) HostLogText("%s: Extension-Manager for '%s' excluded", 0, kProduct, base);
    return NOERROR;
  }
  std::snprintf(s.ProcessKind, sizeof s.ProcessKind, "%s", kind);

  s.SignalMode = iniDecimal("iCorvaneSignalHandling", 0);
  if (s.SignalMode > 0) {
    const int signals[] = {SIGABRT, HOST_SIGBREAK, SIGFPE, SIGILL, SIGINT, SIGSEGV, SIGTERM};
    for (int sig : signals) {
      // Mode 1 installs the handler for all of these but SIGSEGV; mode 2 and above include it; 0
      // or less installs none.
      if (sig == SIGSEGV && s.SignalMode <= 1) continue;
      HostSignalInstall(sig, &OnSignal);
    }
  }

  // Servers and clients announce themselves by default, other processes only from debug level 2.
  // The client also shows the line through the host's echo routine.
  if (std::strstr(base, "server") || std::strstr(base, "lnotes") || debug > 1) {
    HostLogText("%s %s: %s", 0, kProduct, kVersionText, kNotice);
    if (std::strstr(base, "lnotes")) {
      char line[256];
      std::snprintf(line, sizeof line, "%s %s: %s", kProduct, kVersionText, kNotice);
      echo(line);
    }
  }

  // Set before any registration, because ShutdownAddIn acts only when this is not 0: a start that
  // breaks off halfway can still have its rows deregistered.
  s.AddInActive = 1;

  char unused[5];
  HostIniGetText("iCorvaneUseConfigDB", unused, sizeof unused);

  char directory[256] = {};
  // An empty setting counts as absent and falls back to the host's data directory. If that has no
  // length either, the start ends before anything is registered, with a log line but NOERROR.
  if (!HostIniGetText("iCorvaneDirectory", directory, sizeof directory) || directory[0] == '\0') {
    if (HostGetDataDir(directory, sizeof directory) == 0) {
      HostLogText("%s: Cannot read Notes directory location", 0, kProduct);
      return NOERROR;
    }
  }

  uint16_t recursionId = 0;
  STATUS status = HostEmCreateRecursionId(&recursionId);
  // Stored ahead of the loop below because RegisterEvent passes it to the host with each row.
  s.RecursionId = recursionId;
  if (debug != 0) DebugInitHook();

  if (status == NOERROR) {
    // Set before the first row is registered, since the handler may be called from then on.
    s.ConversionLockReady = true;
    for (size_t row = 0; EventTable[row].Name != nullptr; ++row) {
      status = RegisterEvent(row);
      // The first failure ends the loop and its status is what the caller gets; rows registered
      // before it stay registered until ShutdownAddIn.
      if (status != NOERROR) break;
    }
  }

  baseName(base, sizeof base, false);
  if (status != NOERROR) {
    HostLogText("%s: General Error Initializing Extension Manager", status, kProduct);
    InitHTMLParser(1);
    return status;
  }
  if (debug >= 2) HostLogText("%s: Extension-Manager Init for '%s' successful", 0, kProduct, base);
  if (s.HookSession.load() == nullptr) {
    auto* session = new (std::nothrow) LSXLsiSession;
    if (session) {
      // The settings are loaded before the pointer is published, so a thread that finds the
      // session finds it set up. If the allocation fails, the start still succeeds and HookSession
      // stays null.
      session->InitializeSettings();
      s.HookSession = session;
    }
  }
  InitHTMLParser(1);
  return NOERROR;
}

void ShutdownAddIn() {
  addinstate_info& s = AddInState();
  // The exchange makes a second call, or one in a process that never became active, return at
  // once.
  if (s.AddInActive.exchange(0) == 0) return;
  // Events are deregistered first, so that the host stops calling the handler before the parser
  // tables and the session it works with are released.
  for (size_t row = 0; EventTable[row].Name != nullptr; ++row) DeregisterEvent(row);
  FreeHTMLParserTables();
  if (LSXLsiSession* session = s.HookSession.exchange(nullptr)) delete session;
  s.ConversionLockReady = false;
}

void AddInProcessAttach() {
  AddInState().HandlerEntry = &EMHandlerProc;
  // At process end this runs before the library's unload step; on an unload
  // (dlclose) it runs after it.
  std::atexit(&markProcessEnding);
}

void AddInProcessDetach() {
  // At process end the statics may already be torn down, so the shutdown runs only on a real
  // unload.
  if (!processEnding) ShutdownAddIn();
}
