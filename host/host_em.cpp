/*
 * Keeps a process-wide list of event handlers and runs them before and after note operations such
 * as opening, saving and mailing. Each operation follows one path: the BEFORE handlers are raised,
 * the operation runs only if they all answer ERR_EM_CONTINUE, then the AFTER handlers see its
 * status. The list, the handle counters and the simulated refusals share one mutex, which is
 * released before a handler or observer is called. A per-thread stack of recursion ids keeps a
 * handler's own calls from reaching it again. The C functions at the end let a host program set up
 * the simulation and trigger these events.
 */
#include "host/host_em.h"
#include "host/host_sim.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "host/host_ini.h"
#include "host/host_log.h"
#include "host/host_store.h"

namespace host {
namespace {
// The row is what emRegistrations hands out; the handler pointer stays inside.
struct Registration {
  EmRegistration row;
  EMHANDLER handler;
};

// The other fields may be touched only with lock held. Both counters start at 1, because 0 stands
// for "no handle" and "no id".
struct EmState {
  std::mutex lock;
  std::vector<Registration> registrations;
  uint32_t nextHandle = 1;
  uint16_t nextRecursionId = 1;
  // 0 means off; otherwise the number of registrations until one is refused, that one included.
  uint32_t refuseCountdown = 0;
  STATUS refuseStatus = 0;
  STATUS refuseRecursionId = 0;
};

EmState& em() {
  static EmState state;
  return state;
}

std::atomic<EmObserver> observer{nullptr};

// Recursion ids of the handlers running on this thread, innermost last.
// Plain data: a thread-local object with a destructor would keep the
// library from being unloaded.
constexpr size_t kMaxNesting = 32;
// A stack: emRaise pushes an id before calling a handler and pops it afterwards, so only the first
// depth entries count.
struct RunningHandlers {
  uint16_t ids[kMaxNesting];
  size_t depth;
  bool contains(uint16_t id) const {
    for (size_t i = 0; i < depth; ++i)
      if (ids[i] == id) return true;
    return false;
  }
};
thread_local RunningHandlers running{};

// The pointer is loaded once, so an observer removed on another thread between the test and the
// call cannot lead to a call through null.
void notify(EmChange change, const EmRegistration& row, STATUS status) {
  if (EmObserver o = observer.load()) o(change, row.eventId, row.flags, row.handle, status);
}
}  // namespace

std::vector<EmRegistration> emRegistrations() {
  std::lock_guard<std::mutex> g(em().lock);
  std::vector<EmRegistration> rows;
  for (const Registration& r : em().registrations) rows.push_back(r.row);
  return rows;
}

void setEmObserver(EmObserver o) { observer.store(o); }

// n counts from the next registration: 1 refuses the next one, 3 lets two succeed and refuses the
// third, 0 switches it off. A status of 0 stands for ERR_HOST_EM_REFUSED.
void emRefuseRegistration(uint32_t n, STATUS status) {
  std::lock_guard<std::mutex> g(em().lock);
  em().refuseCountdown = n;
  em().refuseStatus = status;
}

// Applies to the next HostEmCreateRecursionId only; 0 cancels a refusal not yet used.
void emRefuseRecursionId(STATUS status) {
  std::lock_guard<std::mutex> g(em().lock);
  em().refuseRecursionId = status;
}

// The handle and recursion-id counters run on, so a handle from before the reset does not match a
// new registration soon after. The observer stays set and is not told of the removals.
void emReset() {
  std::lock_guard<std::mutex> g(em().lock);
  em().registrations.clear();
  em().refuseCountdown = 0;
  em().refuseStatus = 0;
  em().refuseRecursionId = 0;
}

// Handlers run in the order they registered. Any notification other than EM_BEFORE is raised to
// the AFTER handlers. ERR_EM_CONTINUE as the result means that no handler took over, also when
// there were none.
STATUS emRaise(uint16_t eventId, uint16_t notification, STATUS hostStatus, uintptr_t* args, size_t* called) {
  if (called) *called = 0;
  const uint16_t wanted = notification == EM_BEFORE ? EM_REG_BEFORE : EM_REG_AFTER;
  std::vector<Registration> targets;
  {
    // The targets are copied so that the handlers run without the lock, which is not recursive: a
    // handler may itself register, deregister or raise events. A registration removed during the
    // run is still called in this round.
    std::lock_guard<std::mutex> g(em().lock);
    for (const Registration& r : em().registrations)
      if (r.row.eventId == eventId && (r.row.flags & wanted) && r.handler) targets.push_back(r);
  }
  STATUS answer = ERR_EM_CONTINUE;
  for (const Registration& r : targets) {
    // A handler's own host calls do not reach handlers of the same recursion id.
    if (running.contains(r.row.recursionId)) continue;
    // Handlers nested deeper than this are not called (a loop of host calls).
    if (running.depth >= kMaxNesting) continue;
    emrecord_info record{eventId, notification, hostStatus, args};
    running.ids[running.depth++] = r.row.recursionId;
    STATUS a = r.handler(&record);
    --running.depth;
    if (called) ++*called;
    // Any other answer, NOERROR included, ends the round. If the second of three handlers returns
    // NOERROR, that is the result, called is 2 and the third does not run.
    if (a != ERR_EM_CONTINUE) {
      answer = a;
      break;
    }
  }
  return answer;
}

namespace {
// Creates the mailbox on first use. ERR_HOST_DB_EXISTS counts as success here because another
// thread may have created it after the first open failed.
STATUS openMailBox(DHANDLE* mailbox) {
  STATUS st = HostDbOpen("mail.box", mailbox);
  if (st == ERR_HOST_NO_DATABASE) {
    st = HostDbCreate("mail.box");
    if (st == NOERROR || st == ERR_HOST_DB_EXISTS) st = HostDbOpen("mail.box", mailbox);
  }
  return st;
}

// Saves a copy of the open note as a new note of mail.box.
STATUS depositCopy(DHANDLE note) {
  DHANDLE mailbox = 0;
  if (STATUS st = openMailBox(&mailbox)) return st;
  DHANDLE copy = 0;
  STATUS st = HostNoteCreate(mailbox, &copy);
  if (st == NOERROR) {
    uint16_t noteClass = 1;
    HostNoteGetInfo(note, NOTE_INFO_CLASS, &noteClass);
    st = HostNoteSetInfo(copy, NOTE_INFO_CLASS, &noteClass);
    BLOCKID item{}, value{};
    uint16_t type = 0;
    uint32_t length = 0;
    // walk is kept apart from st because its normal end is an error code, ERR_ITEM_NOT_FOUND. A
    // note without items ends at once and is saved as an empty copy.
    STATUS walk = NSFItemInfo(note, nullptr, 0, &item, &type, &value, &length);
    while (st == NOERROR && walk == NOERROR) {
      st = HostItemCopy(copy, item);
      walk = NSFItemInfoNext(note, item, nullptr, 0, &item, &type, &value, &length);
    }
    // Any other end of the walk means that items could not be read; it becomes the result, so an
    // incomplete copy is closed without being saved.
    if (st == NOERROR && walk != ERR_ITEM_NOT_FOUND) st = walk;
    if (st == NOERROR) st = HostNoteUpdate(copy, 0);
    HostNoteClose(copy);
  }
  HostDbClose(mailbox);
  return st;
}
}  // namespace

STATUS mailSendNote(DHANDLE note, uint16_t updateFlags, uint32_t* modified) {
  uint32_t changed = 0;
  // The order of the slots is what handlers rely on. The last one carries the address of a local
  // variable, so a handler may write through it only during the call.
  uintptr_t args[4] = {note, 0, updateFlags, reinterpret_cast<uintptr_t>(&changed)};
  STATUS answer = emRaise(EM_MAILSENDNOTE, EM_BEFORE, NOERROR, args);
  // Passed on before the answer is looked at, so the caller learns of a change even when a handler
  // took over the sending.
  if (modified) *modified = changed;
  if (answer != ERR_EM_CONTINUE) return answer;
  STATUS st = depositCopy(note);
  // AFTER handlers run for a failed deposit too and see its status, but their answer is ignored.
  // They are not raised when a BEFORE handler took over.
  emRaise(EM_MAILSENDNOTE, EM_AFTER, st, args);
  return st;
}

// Unlike mailSendNote, this saves the given note itself, in its own database, instead of a copy.
STATUS mailboxDeposit(DHANDLE note, uint16_t updateFlags) {
  uintptr_t args[2] = {note, updateFlags};
  STATUS answer = emRaise(EM_NSFNOTEUPDATEMAILBOX, EM_BEFORE, NOERROR, args);
  if (answer != ERR_EM_CONTINUE) return answer;
  STATUS st = HostNoteUpdate(note, updateFlags);
  emRaise(EM_NSFNOTEUPDATEMAILBOX, EM_AFTER, st, args);
  return st;
}

STATUS openNoteEvent(DHANDLE db, uint32_t noteId, uint16_t openFlags, DHANDLE* note) {
  if (!note) return ERR_HOST_BAD_ARG;
  // Handlers get the caller's note pointer, so a BEFORE handler that takes over can supply a
  // handle of its own; AFTER handlers find the opened one there.
  uintptr_t args[4] = {db, noteId, openFlags, reinterpret_cast<uintptr_t>(note)};
  STATUS answer = emRaise(EM_NSFNOTEOPEN, EM_BEFORE, NOERROR, args);
  if (answer != ERR_EM_CONTINUE) return answer;
  STATUS st = HostNoteOpen(db, noteId, openFlags, note);
  emRaise(EM_NSFNOTEOPEN, EM_AFTER, st, args);
  return st;
}

STATUS updateNoteEvent(DHANDLE note, uint16_t updateFlags) {
  uintptr_t args[2] = {note, updateFlags};
  STATUS answer = emRaise(EM_NSFNOTEUPDATE, EM_BEFORE, NOERROR, args);
  if (answer != ERR_EM_CONTINUE) return answer;
  STATUS st = HostNoteUpdate(note, updateFlags);
  emRaise(EM_NSFNOTEUPDATE, EM_AFTER, st, args);
  return st;
}
}  // namespace host

STATUS HostEmCreateRecursionId(uint16_t* recursionId) {
  if (!recursionId) return ERR_HOST_BAD_ARG;
  auto& s = host::em();
  std::lock_guard<std::mutex> g(s.lock);
  if (s.refuseRecursionId) {
    STATUS st = s.refuseRecursionId;
    // Cleared on use, so the next request succeeds again.
    s.refuseRecursionId = 0;
    *recursionId = 0;
    return st;
  }
  *recursionId = s.nextRecursionId++;
  // After 0xFFFF the counter wraps to 0, which is skipped.
  if (s.nextRecursionId == 0) s.nextRecursionId = 1;
  return NOERROR;
}

STATUS HostEmRegister(uint16_t eventId, uint16_t flags, EMHANDLER handler, uint16_t recursionId, uint32_t* handle) {
  if (!handle || !handler || (flags & (EM_REG_BEFORE | EM_REG_AFTER)) == 0) return ERR_HOST_BAD_ARG;
  host::EmRegistration row{eventId, flags, recursionId, 0};
  STATUS st = NOERROR;
  {
    auto& s = host::em();
    std::lock_guard<std::mutex> g(s.lock);
    // With a countdown of 3 two calls pass and the third brings it to 0 and is refused; at 0 the
    // test is off again.
    if (s.refuseCountdown && --s.refuseCountdown == 0) {
      st = s.refuseStatus ? s.refuseStatus : ERR_HOST_EM_REFUSED;
    } else {
      // A handle is used up only on success; a refused registration reports 0.
      row.handle = s.nextHandle++;
      if (s.nextHandle == 0) s.nextHandle = 1;
      s.registrations.push_back({row, handler});
    }
  }
  *handle = row.handle;
  // Called after the lock is released, so the observer may call back into this code. Refusals are
  // reported as well, with their status.
  host::notify(host::EmChange::Registered, row, st);
  return st;
}

STATUS HostEmDeregister(uint32_t handle) {
  host::EmRegistration row{0, 0, 0, handle};
  STATUS st = ERR_HOST_BAD_HANDLE;
  {
    auto& s = host::em();
    std::lock_guard<std::mutex> g(s.lock);
    // Handle 0 never matches, as it marks a refused registration.
    auto it = std::find_if(s.registrations.begin(), s.registrations.end(),
                           [&](const host::Registration& r) { return handle != 0 && r.row.handle == handle; });
    if (it != s.registrations.end()) {
      // Copied before the erase so that the observer learns the event and flags. For an unknown
      // handle it gets zeros for both, with ERR_HOST_BAD_HANDLE.
      row = it->row;
      s.registrations.erase(it);
      st = NOERROR;
    }
  }
  host::notify(host::EmChange::Deregistered, row, st);
  return st;
}

// ---- Entry points for a host program ----

namespace {
using SimObserver = void (*)(int, uint16_t, uint16_t, uint32_t, uint16_t);
// Set by the host program while handlers may be registering on other threads.
std::atomic<SimObserver> simObserver{nullptr};

// Tells the host program 1 for a registration and 0 for a removal, so that it needs no knowledge
// of EmChange.
void forwardObserver(host::EmChange change, uint16_t eventId, uint16_t flags, uint32_t handle, STATUS status) {
  if (SimObserver o = simObserver.load())
    o(change == host::EmChange::Registered ? 1 : 0, eventId, flags, handle, status);
}

// Opens the database and note, runs the operation, closes both.
template <typename Op>
uint16_t onNote(const char* dbPath, uint32_t noteId, Op op) {
  DHANDLE db = 0, note = 0;
  if (STATUS st = HostDbOpen(dbPath, &db)) return st;
  STATUS st = HostNoteOpen(db, noteId, 0, &note);
  if (st == NOERROR) {
    st = op(note);
    HostNoteClose(note);
  }
  HostDbClose(db);
  return st;
}
}  // namespace

extern "C" {
void HostSimConfigure(const char* dataDir, const char* logFile) {
  // A null directory leaves the current one in place.
  if (dataDir) host::setDataDir(dataDir);
  host::setLogFile(logFile ? logFile : "");
}

void HostSimSetEcho(void (*routine)(const char*, int)) { host::setEchoRoutine(routine); }

void HostSimSetEmObserver(void (*o)(int, uint16_t, uint16_t, uint32_t, uint16_t)) {
  // Stored before the forwarder is installed, so the first event already finds its target. On
  // removal, a forwarder call still under way finds null and does nothing.
  simObserver.store(o);
  host::setEmObserver(o ? &forwardObserver : nullptr);
}

void HostSimSetIni(const char* name, const char* value) {
  if (!name) return;
  // A null value removes the override, which differs from setting an empty one.
  if (value)
    host::setIniOverride(name, value);
  else
    host::clearIniOverride(name);
}

uint32_t HostSimRegistrationCount(void) { return static_cast<uint32_t>(host::emRegistrations().size()); }

uint16_t HostSimMailboxDeposit(const char* dbPath, uint32_t noteId) {
  return onNote(dbPath, noteId, [](DHANDLE note) { return host::mailboxDeposit(note, 0); });
}

uint16_t HostSimMailSend(const char* dbPath, uint32_t noteId) {
  return onNote(dbPath, noteId, [](DHANDLE note) { return host::mailSendNote(note, 0); });
}

// Does not use onNote, since opening the note is the event itself and has to go through the
// handlers.
uint16_t HostSimOpenNote(const char* dbPath, uint32_t noteId) {
  DHANDLE db = 0, note = 0;
  if (STATUS st = HostDbOpen(dbPath, &db)) return st;
  STATUS st = host::openNoteEvent(db, noteId, 0, &note);
  // Tests the handle and not the status: a handler that took over may have supplied a note
  // whatever it answered.
  if (note) HostNoteClose(note);
  HostDbClose(db);
  return st;
}

uint16_t HostSimUpdateNote(const char* dbPath, uint32_t noteId) {
  return onNote(dbPath, noteId, [](DHANDLE note) { return host::updateNoteEvent(note, 0); });
}

uint16_t HostSimRaise(uint16_t eventId, uint16_t notification, uint16_t hostStatus) {
  // Handlers get eight zeroed slots, so one that reads its usual arguments finds zeros, and null
  // where it expects a pointer.
  uintptr_t args[8] = {};
  return host::emRaise(eventId, notification, hostStatus, args);
}
}
