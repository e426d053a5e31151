// The outbound road of a mail send (83) and a mail-box deposit (164): the
// tests that choose a message, document links, the optional named lock, the
// MIME rendering and the stamp.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "core/notes_db.h"
#include "core/rt_item.h"
#include "core/session.h"
#include "core/status.h"
#include "core/rt_chunk.h"
#include "host/host_em.h"
#include "host/host_ini.h"
#include "host/host_log.h"
#include "host/host_platform.h"
#include "host/host_store.h"
#include "host/host_time.h"
#include "mailhook/addin.h"
#include "mailhook/conversion_steps.h"
#include "mailhook/link_context.h"

namespace {
constexpr const char* kProduct = CORVANE_PRODUCT_WORD;
constexpr const char* kLockName = "iCorvane";
// Set on a deposited message once it is converted; OutboundConversion passes over a note that
// already carries it.
constexpr const char* kStampItem = "iCorvaneStamp";
constexpr uint16_t kTypeMimePart = 25;
constexpr uint32_t kUpdateNoHook = 0x8000;
constexpr uint32_t kSendNoHook = 0x400;
constexpr uint32_t kMaxGraphics = 65535;  // a walk that never ends is a fault of the walk, not a mail
constexpr const char* kHtmlContentType = "Content-Type: text/html; charset=\"iso-8859-1\"";
constexpr const char* kFixedOptions = "iCorvane='Yes' charset='iso-8859-1' Overwrite='Yes' ForceSave='No' ";

// Does nothing when the host offers no echo routine, so callers need no test of their own.
void echo(const char* text) {
  if (HostEchoRoutine routine = HostGetEchoRoutine(3)) routine(text, 6);
}

// A record without an argument array reads as zeros, so a before event then has note handle 0 and
// is let go on untouched.
uintptr_t slot(const emrecord_info* record, size_t index) { return record->Ap ? record->Ap[index] : 0; }

// Only presence counts: the ids, type and length are thrown away, and any lookup error reads as
// absent.
bool hasItem(DHANDLE note, const char* name) {
  BLOCKID item{}, value{};
  uint16_t type = 0;
  uint32_t length = 0;
  return NSFItemInfo(note, name, static_cast<uint16_t>(std::strlen(name)), &item, &type, &value, &length) == NOERROR;
}

// iCorvaneFilterMode: 0, 1 or 2; absent, empty or anything else means mode 1.
int filterMode() { return IniGetCheckedNumber("iCorvaneFilterMode", 0, 2, 1); }

// Reads the rendering switch and logs each change; true when rendering is on.
bool outboundRenderingOn() {
  addinstate_info& s = AddInState();
  char value[2] = {};
  // Only a value beginning with 0 turns rendering off; a missing one leaves it on. The exchange
  // hands back the previous state, so a line is logged when the setting flips and not for each
  // message.
  if (HostIniGetText("iCorvaneOutboundRendering", value, sizeof value) && value[0] == '0') {
    if (s.OutboundRenderingState.exchange(0) != 0) HostLogText("%s: Outbound MIME rendering disabled", 0, kProduct);
    return false;
  }
  if (s.OutboundRenderingState.exchange(1) == 0) HostLogText("%s: Outbound MIME rendering enabled", 0, kProduct);
  return true;
}

}  // namespace

// Makes inline every graphic that is a link to an attachment of the note.
void InlineLinkedGraphics(QuelmRTItem* item) {
  QuelmRTChunk* chunk = item->DefineChunk("Graphic 1");
  if (!chunk) return;
  // One chunk moves from graphic to graphic until there is no next target or 65535 steps are done;
  // each of these ways out reaches the delete below.
  for (uint32_t walked = 0; walked < kMaxGraphics && chunk->Exists(); ++walked) {
    char storage[513];
    // The placeholder keeps storage a terminated string that matches nothing, should
    // GraphicStorage leave it unwritten.
    std::snprintf(storage, sizeof storage, "Not sure");
    uint16_t length = GraphicStorage(chunk, storage, sizeof storage);
    if (length != 0 && std::strcmp(storage, "Storage Link Attachment") == 0) MakeGraphicInline(chunk);
    if (!chunk->GetNextTarget(1)) break;
  }
  delete chunk;
}

// Renders the connected Body as MIME; true when the Body is MIME afterwards.
bool RenderBodyAsMime(QuelmRTItem* item, DHANDLE note, const char* options, const char* htmlContentType) {
  // Graphics and bitmaps are changed first, because WriteMimeParts renders the item as these steps
  // leave it.
  InlineLinkedGraphics(item);
  if (item->defaultChunk) ConvertMessageBitmaps(item->defaultChunk, "");
  mimerequest_info request{};
  request.targetItem = "Body";
  request.htmlContentType = htmlContentType;
  request.plainContentType = nullptr;
  request.htmlFormat = "HTML";
  request.options = options;
  request.optionsLength = 0;
  request.htmlOptions = options;
  request.htmlOptionsLength = 0;
  request.linkCallback = nullptr;
  // Cleared so that an error left by an earlier step is not taken for a failure of this rendering.
  item->lastStatus = 0;
  STATUS st = WriteMimeParts(item, &request);
  // Success needs three things: a good return value, no error kept on the item, and a Body in the
  // note that really has the MIME part type. The last test catches a rendering that reported
  // nothing but left rich text.
  if (st == NOERROR) st = item->lastStatus;
  if (st == NOERROR && GetItemType(note, "Body") != kTypeMimePart) st = STS_GENERIC_FAILURE;
  if (st == NOERROR) return true;
  HostLogText("%s: Message not converted to MIME; it goes on as rich text", st, kProduct);
  return false;
}
// Joins the configured properties, the fixed options and the procedure name. With "A=1" and "P"
// the result starts "A=1 iCorvane='Yes'" and ends "ProcName='P' ". Null inputs count as empty, and
// text beyond size is cut from the end, so ProcName is lost first.
void BuildMimeOptions(const char* properties, const char* procName, char* out, size_t size) {
  if (!out || size == 0) return;
  const char* props = properties ? properties : "";
  size_t length = std::strlen(props);
  // A blank keeps the last property from running into "iCorvane=".
  const char* gap = length > 0 && props[length - 1] != ' ' ? " " : "";
  std::snprintf(out, size, "%s%s%s ProcName='%s' ", props, gap, kFixedOptions, procName ? procName : "");
}

// Returns 1 when this thread holds the named mutex, with its handle in *handle for
// ReleaseConversionLock. Returns 0 when it does not; a handle that was zero on entry is then zero
// on return, and the caller converts without the lock.
int AcquireConversionLock(DHANDLE* handle) {
  if (!handle) return 0;
  // A setting of 30 becomes a wait of 30000; zero or less turns the named lock off. The product is
  // formed in 64 bits and capped at 0xFFFFFFFF below, so a large setting cannot wrap to a short
  // wait.
  const int64_t wait = int64_t{HostIniGetNumber("iCorvaneSemaphoreWait")} * 1000;
  if (wait <= 0) return 0;
  addinstate_info& s = AddInState();
  DHANDLE h = 0;
  {
    // The section guards opening and closing of the named mutex between threads of this process,
    // and is taken only if it was set up.
    std::unique_lock<std::mutex> section(s.ConversionLockSection, std::defer_lock);
    if (s.ConversionLockReady) section.lock();
    BOOL existed = 0;
    if (HostNamedMutexOpen(kLockName, &h, &existed) != NOERROR) {
      HostLogText("%s: Unable to attach to semephore - proceeding with processing", 0, kProduct);
      return 0;
    }
    // Finding the mutex already there is normal when another holder uses the name; the wait below
    // decides who owns it.
    if (existed) HostLogText("%s: Attached semephore, but not initial owner", 0, kProduct);
    *handle = h;
  }
  const long pid = static_cast<long>(HostProcessId());
  const long tid = static_cast<long>(HostThreadId());
  tagTIMEDATE start{};
  HostTimeNow(&start);
  // The section is not held while waiting, so that a holder can release.
  HostWaitOutcome outcome = HostNamedMutexWait(h, static_cast<uint32_t>(wait > 0xFFFFFFFFll ? 0xFFFFFFFFll : wait));
  if (outcome == HOST_WAIT_ACQUIRED) return 1;
  if (outcome == HOST_WAIT_ABANDONED) {
    // The holder ended while holding it; this thread holds it now and
    // releases it like any other.
    HostLogText("%s: Locked semaphore thread abandoned - proceeding [pid=%ld tid=%ld]", 0, kProduct, pid, tid);
    return 1;
  }
  if (outcome == HOST_WAIT_TIMEOUT)
    HostLogText("%s: Locked semaphore timeout - proceeding [pid=%ld tid=%ld]", 0, kProduct, pid, tid);
  else
    HostLogText("%s: Failed to lock semaphore", 0, kProduct);
  // The mutex was opened but not won, so it is closed without a release. Zeroing the handle tells
  // ReleaseConversionLock that nothing is left to do.
  std::unique_lock<std::mutex> section(s.ConversionLockSection, std::defer_lock);
  if (s.ConversionLockReady) section.lock();
  HostNamedMutexClose(h);
  *handle = 0;
  return 0;
}

// Takes the handle and the result of AcquireConversionLock. With held 0 and a zero handle it does
// nothing, so it may run on paths that never tried for the lock.
void ReleaseConversionLock(DHANDLE* handle, int held) {
  if (!handle) return;
  addinstate_info& s = AddInState();
  if (!held) {
    if (*handle) {
      HostLogText("%s: Semaphore not locked, but semaphore handle exists.", 0, kProduct);
      HostNamedMutexClose(*handle);
    }
    *handle = 0;
    return;
  }
  std::unique_lock<std::mutex> section(s.ConversionLockSection, std::defer_lock);
  if (s.ConversionLockReady) section.lock();
  // Release comes before close, since it needs the open handle; a failed release is logged and the
  // handle is closed all the same.
  if (HostNamedMutexRelease(*handle) != NOERROR) HostLogText("%s: Unable to release semaphore", 0, kProduct);
  HostNamedMutexClose(*handle);
  *handle = 0;
}

// Cheap tests come first and leave through EventCommonTail; once the engine mutex is taken, every
// exit goes through tail() instead. A failed rendering does not stop the mail: it goes on as rich
// text and the event ends the same way.
STATUS OutboundConversion(emrecord_info* record, linkctx_info* context, char* procName, size_t procNameSize) {
  addinstate_info& s = AddInState();
  const bool deposit = record->EId == EM_NSFNOTEUPDATEMAILBOX;
  const uint16_t level = DebugLevelSetting();
  s.HookDebugLevel = level;
  const DHANDLE note = static_cast<DHANDLE>(slot(record, 0));
  if (level > 3)
    HostLogText("%s: Trapping %s event (%s) (hnote=%ld)", 0, kProduct, deposit ? "NSFNoteUpdateMailBox" : "MailSendNote",
                record->NotificationType == EM_BEFORE ? "Before" : "After", static_cast<long>(note));
  if (record->NotificationType != EM_BEFORE) return EventCommonTail(context);
  if (note == 0) return ERR_EM_CONTINUE;

  if (deposit) {
    // The two events lay out their arguments differently: a deposit has its flags in slot 1, a
    // send has them in slot 2 and a modified pointer in slot 3. Each has its own bit that asks for
    // no hook.
    if (static_cast<uint16_t>(slot(record, 1)) & kUpdateNoHook) return EventCommonTail(context);
  } else {
    const uint32_t flags = static_cast<uint16_t>(slot(record, 2));
    if (level > 2) {
      char line[128];
      std::snprintf(line, sizeof line, "EM_MAILSENDNOTE: UpdateFlags=%x (%s)", flags,
                    (flags & kSendNoHook) ? "true" : "false");
      HostLogText("%s", 0, line);
      echo(line);
    }
    if (flags & kSendNoHook) return EventCommonTail(context);
  }

  uint16_t noteClass = 0;
  // A note whose class cannot be read is treated like one of another class and left alone.
  if (HostNoteGetInfo(note, NOTE_INFO_CLASS, &noteClass) != NOERROR || noteClass != 1) return EventCommonTail(context);
  if (hasItem(note, kStampItem)) return EventCommonTail(context);
  if (GetItemType(note, "Body") == kTypeMimePart) {
    if (level > 4)
      HostLogText("%s (%s): OPEN: iCorvane not necessary as %s is already MIME", 0, kProduct, procName, "Body");
    return EventCommonTail(context);
  }

  context->session = s.HookSession;
  const int mode = filterMode();
  s.RecipientFilterMode = mode;
  // Mode 0 skips the recipient test altogether, so every message that got this far is converted.
  if (mode != 0 && !CheckRecipientDomains(note, mode)) {
    if (level > 1) {
      char subject[40] = {};
      if (HostItemGetText(note, "Subject", subject, sizeof subject) > 0 && subject[0])
        HostLogText("No recipients match filter. Subject=%s", 0, subject);
    }
    return EventCommonTail(context);
  }

  DHANDLE db = 0;
  uint32_t noteId = 0;
  HostNoteGetInfo(note, NOTE_INFO_DB, &db);
  HostNoteGetInfo(note, NOTE_INFO_ID, &noteId);
  // With debugging on, the note id is added to the procedure name, for example " [8fa]" for id
  // 0x8FA. The longer name then appears in the link step and in the ProcName option too.
  if (context->dynamic.debug != 0) {
    size_t used = std::strlen(procName);
    if (used + 1 < procNameSize) std::snprintf(procName + used, procNameSize - used, " [%x]", noteId);
  }

  // One conversion at a time in this process, whatever the named lock does.
  std::unique_lock<std::mutex> engine(EngineMutex());
  DHANDLE lockHandle = 0;
  int held = 0;
  // Captures by reference, so it sees the lock state at the moment it is called: before the
  // acquire below there is nothing to release. The named lock goes first, then the engine mutex,
  // and EventCommonTail runs with neither held.
  auto tail = [&]() {
    ReleaseConversionLock(&lockHandle, held);
    engine.unlock();
    return EventCommonTail(context);
  };

  uint32_t* modified = deposit ? nullptr : reinterpret_cast<uint32_t*>(slot(record, 3));
  // Links are handled before the rendering switch is read, so switching rendering off does not
  // switch off link conversion.
  if (PrepareLinkConversion(db, note, procName, modified, context) == 0) return tail();
  if (!outboundRenderingOn()) return tail();

  // The result is kept only for the release; a timeout or a failed open does not stop the
  // conversion.
  held = AcquireConversionLock(&lockHandle);

  if (!context->session) {
    auto* session = new (std::nothrow) LSXLsiSession;
    if (!session) return tail();
    session->InitializeSettings();
    s.HookSession = session;
    context->session = session;
  }
  // Starts empty, so a missing setting leaves just the fixed options and the procedure name.
  char properties[2048] = {};
  HostIniGetText("iCorvaneMIMEProperies", properties, sizeof properties);
  char options[4096];
  BuildMimeOptions(properties, procName, options, sizeof options);

  auto* item = new (std::nothrow) QuelmRTItem(context->session);
  if (!item) return tail();
  item->ConnectBackend(note, "Body", 1);
  if (item->IsConnected) {
    if (level != 0) {
      char subject[40] = {};
      HostItemGetText(note, "Subject", subject, sizeof subject);
      if (subject[0]) {
        HostLogText("iCorvane: Converting email '%s'", 0, subject);
        // The text before the subject takes 28 characters, the subject at most 39 and the closing
        // quote 1, so 68 of the 80 bytes suffice with the terminator.
        char line[80];
        std::snprintf(line, sizeof line, "iCorvane: Converting email '%s'", subject);
        echo(line);
      } else {
        echo("iCorvane: Converting email");
      }
    }
    if (RenderBodyAsMime(item, note, options, kHtmlContentType)) {
      if (level > 2) echo("Converted to MIME by iCorvane");
      // Only deposits are stamped, and only after a successful rendering, so a message that stayed
      // rich text is not marked as done. A failed stamp is logged and the converted Body stays.
      if (deposit) {
        tagTIMEDATE now{};
        HostTimeNow(&now);
        if (STATUS st = HostItemSetTime(note, kStampItem, &now))
          HostLogText("%s: Unable to stamp the converted message", st, kProduct);
      }
    }
  }
  // Detached before it is deleted, so that the item's own cleanup cannot meet a pointer to a freed
  // chunk.
  if (QuelmRTChunk* chunk = item->defaultChunk) {
    item->defaultChunk = nullptr;
    delete chunk;
  }
  // The item is gone before tail() gives up the locks, so its cleanup is still covered by them.
  delete item;
  return tail();
}
