// The handler of every registered event: ProcName, the event's link
// context, and the dispatch by event id with the answers the host expects.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "host/host_em.h"
#include "host/host_ini.h"
#include "host/host_store.h"
#include "mailhook/addin.h"
#include "mailhook/link_context.h"

namespace {
constexpr uint32_t kReplicationOpen = 0x80000;
constexpr uint32_t kOpenFlag8000 = 0x8000;
// updateEvent leaves an update carrying this bit alone. It lies within the low 16 bits, so plain
// and extended updates can both carry it.
constexpr uint32_t kUpdateNoHook = 0x8000;

const char* suffixOf(uint16_t eventId) {
  switch (eventId) {
    case EM_NSFNOTEOPEN: return ":Open";
    case EM_NSFNOTEOPENBYUNID: return ":OpenByID";
    case EM_NSFNOTEOPENEXTENDED: return ":OpenExtended";
    case EM_NSFNOTEUPDATE: return ":Update";
    case EM_NSFNOTEUPDATEXTENDED: return ":UpdateExtended";
    case EM_NSFNOTEUPDATEMAILBOX: return ":UpdateMailbox";
    case EM_MAILSENDNOTE: return ":Send";
    default: return ":Other";
  }
}

// Adds to the text already in out, cut to the room left. The format must take exactly one unsigned
// long.
void append(char* out, size_t size, const char* format, unsigned long value) {
  size_t used = std::strlen(out);
  if (used + 1 < size) std::snprintf(out + used, size - used, format, value);
}

// A missing argument array reads as 0; the index itself is not checked, so it must be one that the
// event really has.
uintptr_t slot(const emrecord_info* record, size_t index) { return record->Ap ? record->Ap[index] : 0; }

// The note handle behind an open event's pointer slot; 0 when there is none.
DHANDLE noteBehind(uintptr_t pointerSlot) {
  const auto* handle = reinterpret_cast<const DHANDLE*>(pointerSlot);
  return handle ? *handle : 0;
}


// Note, flags and handle sit in different slots depending on the event, so each case picks its
// own. The trailing details go into procName only at a debug level.
STATUS openEvent(const emrecord_info* record, const char* procNameHead, uint16_t debug) {
  char procName[256];
  std::snprintf(procName, sizeof procName, "%s", procNameHead);
  DHANDLE db = static_cast<DHANDLE>(slot(record, 0));
  uint32_t flags = 0;
  DHANDLE note = 0;
  switch (record->EId) {
    case EM_NSFNOTEOPEN:
      // The flags of this call are 16 bits wide; the rest of the slot is dropped.
      flags = static_cast<uint16_t>(slot(record, 2));
      note = noteBehind(slot(record, 3));
      if (debug) {
        append(procName, sizeof procName, " [%lx]", static_cast<uint32_t>(slot(record, 1)));
        append(procName, sizeof procName, " Flags=%lx", flags);
      }
      break;
    case EM_NSFNOTEOPENBYUNID:
      flags = static_cast<uint16_t>(slot(record, 2));
      note = noteBehind(slot(record, 3));
      if (debug) append(procName, sizeof procName, " Flags=%lx", flags);
      break;
    default:  // EM_NSFNOTEOPENEXTENDED
      flags = static_cast<uint32_t>(slot(record, 2));
      // The extended open has its note pointer in slot 5, not 3, and its flags are 32 bits wide.
      note = noteBehind(slot(record, 5));
      if (debug) {
        append(procName, sizeof procName, " [%lx]", static_cast<uint32_t>(slot(record, 1)));
        append(procName, sizeof procName, " Flags=%lx", flags);
      }
      break;
  }
  // Both bits are needed, 0x88000 together. Since 0x80000 does not fit into 16 bits, only an
  // extended open can be skipped here.
  if (HostIniGetNumber("iCorvaneNoInboundOnReplicate") != 0 && (flags & kReplicationOpen) && (flags & kOpenFlag8000))
    return ERR_EM_CONTINUE;
  HandleOpenEvent(db, note, procName, AddInState().ServerSideFlag);
  return ERR_EM_CONTINUE;
}

STATUS updateEvent(const emrecord_info* record, const char* procName) {
  DHANDLE note = static_cast<DHANDLE>(slot(record, 0));
  if (note == 0) return ERR_EM_CONTINUE;
  uint32_t flags = record->EId == EM_NSFNOTEUPDATE ? static_cast<uint16_t>(slot(record, 1))
                                                   : static_cast<uint32_t>(slot(record, 1));
  if (flags & kUpdateNoHook) return ERR_EM_CONTINUE;
  // The update arguments read here give just the note, so its database is asked from the note
  // itself.
  DHANDLE db = 0;
  HostNoteGetInfo(note, NOTE_INFO_DB, &db);
  HandleUpdateEvent(db, note, procName, AddInState().ServerSideFlag);
  return ERR_EM_CONTINUE;
}
}  // namespace

STATUS EventCommonTail(linkctx_info* context) {
  // The pool goes whatever the session: its blocks are host memory.
  if (context->session || context->dynamic.pool) QuelmVZDeallocate(context);
  // Only the low 16 bits are returned: a stored 0x10005 answers 5.
  return static_cast<STATUS>(AddInState().ForcedReturnCode.load() & 0xFFFF);
}

void BuildProcName(uint16_t eventId, uint16_t debug, char* out, size_t size) {
  if (!out || size == 0) return;
  // Cut to the caller's buffer (the kinds and suffixes are ASCII).
  std::string name = AddInState().ProcessKind;
  if (debug) name += suffixOf(eventId);
  // One byte is kept for the NUL. "Client:Open" in an 8-byte buffer becomes "Client:".
  const size_t n = std::min(name.size(), size - 1);
  std::memcpy(out, name.data(), n);
  out[n] = '\0';
}

// Each event gets its own zeroed context on the heap. The unique_ptr frees that structure but not
// the pool blocks hanging from it, so the pool has to be emptied before a return.
extern "C" STATUS EMHandlerProc(emrecord_info* record) {
  auto context = std::unique_ptr<linkctx_info>(new (std::nothrow) linkctx_info{});
  if (!record || !context) return static_cast<STATUS>(AddInState().ForcedReturnCode.load() & 0xFFFF);
  addinstate_info& s = AddInState();
  context->session = s.HookSession;
  // Defaults, so that both texts are usable even when no settings are read for this event.
  std::snprintf(context->doclink_text, sizeof context->doclink_text, "Link");
  std::snprintf(context->attachment_text, sizeof context->attachment_text, "Link");
  const uint16_t debug = DebugLevelSetting();
  context->dynamic.debug = debug;
  char procName[256];
  BuildProcName(record->EId, debug, procName, sizeof procName);

  STATUS answer;
  switch (record->EId) {
    case EM_NSFNOTEOPEN:
    case EM_NSFNOTEOPENBYUNID:
    case EM_NSFNOTEOPENEXTENDED:
      // The note handle is an output of the open, so it can be used only after the open has
      // succeeded.
      if (record->Status == NOERROR && record->NotificationType == EM_AFTER) {
        answer = openEvent(record, procName, debug);
        if (context->dynamic.pool) QuelmVZDeallocate(context.get());
        return answer;
      }
      return EventCommonTail(context.get());
    case EM_NSFNOTEUPDATE:
    case EM_NSFNOTEUPDATEXTENDED:
      // Must run before the update, while changes to the note can still go into what is stored.
      if (record->Status == NOERROR && record->NotificationType == EM_BEFORE) {
        answer = updateEvent(record, procName);
        if (context->dynamic.pool) QuelmVZDeallocate(context.get());
        return answer;
      }
      return EventCommonTail(context.get());
    case EM_NSFNOTEUPDATEMAILBOX:
    case EM_MAILSENDNOTE:
      // This case calls neither EventCommonTail nor QuelmVZDeallocate afterwards, so emptying the
      // pool falls to the outbound road.
      return OutboundConversion(record, context.get(), procName, sizeof procName);
    default:
      return EventCommonTail(context.get());
  }
}
