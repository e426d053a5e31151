// The Extension Manager: registrations of event handlers, recursion ids, and
// the host operations (mail send, mail-box deposit, note open, note update)
// that raise the events an add-in registered for.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/host_types.h"

// The host layer is the platform's interface: visible to programs that embed the library.
#pragma GCC visibility push(default)

// The handler's answer "go on with your own operation".
constexpr STATUS ERR_EM_CONTINUE = 725;

// Notification flags of a registration.
constexpr uint16_t EM_REG_BEFORE = 1;
constexpr uint16_t EM_REG_AFTER = 2;
// Notification of a raised event.
constexpr uint16_t EM_BEFORE = 0;
constexpr uint16_t EM_AFTER = 1;

// Event ids.
constexpr uint16_t EM_NSFNOTEOPEN = 5;
constexpr uint16_t EM_NSFNOTEOPENBYUNID = 10;
constexpr uint16_t EM_NSFNOTEUPDATE = 47;
constexpr uint16_t EM_NSFNOTEOPENEXTENDED = 64;
constexpr uint16_t EM_MAILSENDNOTE = 83;
constexpr uint16_t EM_NSFNOTEUPDATEXTENDED = 102;
constexpr uint16_t EM_NSFNOTEUPDATEMAILBOX = 164;

// The record handed to a handler. The arguments are pointer-sized slots read
// in order; a 16- or 32-bit argument fills a whole slot.
struct emrecord_info {
  uint16_t EId;
  uint16_t NotificationType;  // EM_BEFORE or EM_AFTER
  STATUS Status;              // status of the host operation (after events)
  uintptr_t* Ap;
};

using EMHANDLER = STATUS (*)(emrecord_info* record);

STATUS HostEmCreateRecursionId(uint16_t* recursionId);
STATUS HostEmRegister(uint16_t eventId, uint16_t flags, EMHANDLER handler, uint16_t recursionId, uint32_t* handle);
// Handle 0 or an unknown handle: a status, nothing changes.
STATUS HostEmDeregister(uint32_t handle);

namespace host {
struct EmRegistration {
  uint16_t eventId;
  uint16_t flags;
  uint16_t recursionId;
  uint32_t handle;
};
// Live registrations, oldest first.
std::vector<EmRegistration> emRegistrations();

// Calls every registration of the event whose flags take this notification,
// except those whose recursion id belongs to a handler already running on
// this thread. Answers 725 when every handler went on (or none was called),
// else the first other answer. called (optional) counts the handlers called.
STATUS emRaise(uint16_t eventId, uint16_t notification, STATUS hostStatus, uintptr_t* args, size_t* called = nullptr);

// Seen on every registration and deregistration, before the call returns.
enum class EmChange : uint8_t { Registered, Deregistered };
using EmObserver = void (*)(EmChange change, uint16_t eventId, uint16_t flags, uint32_t handle, STATUS status);
void setEmObserver(EmObserver observer);

// Test hooks: the n-th registration from now on (1 = the next) is refused with
// the status; the next recursion id request fails with the status (0: no fault).
void emRefuseRegistration(uint32_t n, STATUS status);
void emRefuseRecursionId(STATUS status);
// Forgets every registration, recursion id and fault.
void emReset();

// The host's own operations, each raising its events the way the platform
// does. An answer other than 725 to a "before" event stops the operation,
// which then returns that answer (0: the handler did the work itself).
//
// Mail send: event 83 before, then a copy of the note is saved in the data
// directory's "mail.box" (created when missing). modified receives the
// handler's "message changed" flag.
STATUS mailSendNote(DHANDLE note, uint16_t updateFlags, uint32_t* modified = nullptr);
// Mail-box deposit: event 164 before, then the note is saved; 164 after.
STATUS mailboxDeposit(DHANDLE note, uint16_t updateFlags);
// Note open: the note is opened, then event 5 after with the open's status.
STATUS openNoteEvent(DHANDLE db, uint32_t noteId, uint16_t openFlags, DHANDLE* note);
// Note update: event 47 before, then the note is saved; 47 after.
STATUS updateNoteEvent(DHANDLE note, uint16_t updateFlags);
}  // namespace host

#pragma GCC visibility pop
