// The open and update roads: an inbound MIME body rendered as rich text
// when a client or server opens it, a rich text body rendered as MIME when
// the web mail opens it or a message is saved. Both leave the note open and
// unsaved, and answer 0 whatever happens.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "core/notes_db.h"
#include "core/rt_item.h"
#include "core/session.h"
#include "core/rt_chunk.h"
#include "host/host_api.h"
#include "htmlimport/import_contract.h"
#include "mailhook/addin.h"
#include "mailhook/conversion_steps.h"
#include "mailhook/link_context.h"

namespace {
constexpr const char* kProduct = CORVANE_PRODUCT_WORD;
constexpr uint16_t kTypeMimePart = 25;
constexpr const char* kMarkerFont = "Bold 8pt Red Default Serif";
constexpr const char* kOpenContentType = "Content-Type: text/html; charset=\"iso-8859-1\"";
constexpr const char* kUpdateContentType = "Content-Type: text/html; charset=\"iso-8859-1\" Content-Disposition: inline";
constexpr const char* kHybridFonts = "HybridFontTags='Yes' ";

// Read anew at each call, so a changed level takes effect from the next message on.
uint16_t debugLevel() { return AddInState().HookDebugLevel.load(); }

// Without an echo routine the text is dropped silently; callers need not test for one.
void echo(const char* text) {
  if (HostEchoRoutine routine = HostGetEchoRoutine(3)) routine(text, 6);
}

// At most 39 characters come back, which bounds the status lines built from the subject. The
// zeroed buffer yields an empty string when nothing is written to it, and callers test for that.
std::string subjectOf(DHANDLE note) {
  char subject[40] = {};
  HostItemGetText(note, "Subject", subject, sizeof subject);
  return subject;
}

void notNecessary(const char* procName) {
  if (debugLevel() > 4)
    HostLogText("%s (%s): OPEN: iCorvane not necessary for this document", 0, kProduct, procName);
}

void alreadyMime(const char* procName) {
  if (debugLevel() > 4)
    HostLogText("%s (%s): OPEN: iCorvane not necessary as %s is already MIME", 0, kProduct, procName, "Body");
}

// The iNotes switch, with its change lines; true when MIME rendering is on.
bool iNotesRenderingOn() {
  addinstate_info& s = AddInState();
  char value[2] = {};
  // Only a value starting with 0 turns rendering off; a missing variable or other text leaves it
  // on.
  if (HostIniGetText("iCorvaneiNotesRendering", value, sizeof value) && value[0] == '0') {
    // The exchange stands before the debug test so that the state is stored even when logging is
    // off. The line then appears only on a real change, not for each message.
    if (s.OutboundRenderingState.exchange(0) != 0 && debugLevel() != 0)
      HostLogText("%s: iNotes MIME rendering disabled", 0, kProduct);
    return false;
  }
  if (s.OutboundRenderingState.exchange(1) == 0 && debugLevel() != 0)
    HostLogText("%s: iNotes MIME rendering enabled", 0, kProduct);
  return true;
}

// Creates the session on first use and keeps it in the add-in state for later events. The test and
// the store are separate steps, so the caller must hold the engine mutex, as openCommon and
// HandleUpdateEvent do. Null means that memory ran out.
LSXLsiSession* hookSession() {
  addinstate_info& s = AddInState();
  if (LSXLsiSession* session = s.HookSession) return session;
  auto* session = new (std::nothrow) LSXLsiSession;
  if (!session) return nullptr;
  session->InitializeSettings();
  s.HookSession = session;
  return session;
}

// The marker line of a notes.ini variable, once: a body that holds the text
// already gets nothing.
void appendMarker(QuelmRTItem* item, const char* variable) {
  char marker[60] = {};
  if (!HostIniGetText(variable, marker, sizeof marker) || !marker[0] || !item->defaultChunk) return;
  // The search definition quotes the marker and asks for its first occurrence: a marker Converted
  // gives Text 'Converted' 1. Finding it means an earlier open already added the line.
  std::string definition = std::string("Text '") + marker + "' 1";
  QuelmRTChunk* found = item->DefineChunk(definition.c_str());
  if (!found || !found->Exists()) {
    item->defaultChunk->AppendNewLines(1, 1);
    item->defaultChunk->AppendText(marker, static_cast<uint16_t>(std::strlen(marker)), kMarkerFont);
  }
  // The chunk from DefineChunk belongs to this function and is freed on both paths; deleting null
  // does nothing.
  delete found;
}

// The default chunk is freed apart from its item. The pointer is cleared first, so that the item
// holds no dangling chunk while it is deleted itself.
void freeItem(QuelmRTItem* item) {
  if (QuelmRTChunk* chunk = item->defaultChunk) {
    item->defaultChunk = nullptr;
    delete chunk;
  }
  delete item;
}

// The common steps of an open; the caller holds the engine.
void openCommon(DHANDLE note, const char* procName, bool inbound) {
  LSXLsiSession* session = hookSession();
  if (!session) return;
  char properties[2048] = {};
  HostIniGetText("iCorvaneMIMEProperies", properties, sizeof properties);
  // Connecting to a MIME body renders it through the HTML import.
  InstallHtmlImportHooks();
  auto* item = new (std::nothrow) QuelmRTItem(session);
  if (!item) return;
  // A failed connect is no error for the caller: the steps below are skipped and the item is just
  // freed.
  item->ConnectBackend(note, "Body", 1);
  const bool connected = item->IsConnected != 0;
  if (connected) {
    if (debugLevel() != 0) {
      const std::string subject = subjectOf(note);
      if (!subject.empty()) {
        // The buffer is ample: the longest fixed text and a subject of 39 characters stay well
        // under 128.
        char line[128];
        std::snprintf(line, sizeof line, "iCorvane: Converting %s email (open) '%s'", inbound ? "inbound" : "outbound",
                      subject.c_str());
        // The line goes through a "%s" format because a percent sign in the subject would
        // otherwise be read as a format.
        HostLogText("%s", 0, line);
        echo(line);
      } else {
        echo("iCorvane: Converting email (open)");
      }
    }
    // Inbound, the connect has already rendered the body, so only the marker remains to be added.
    // Outbound, the body still has to be prepared and rendered.
    if (inbound) {
      appendMarker(item, "iCorvaneRenderToRT");
    } else {
      std::string head = properties;
      // The settings are one string of name='value' pairs, so a blank must part the last pair from
      // the one added here. A='1' becomes A='1' HybridFontTags='Yes' with a blank at the end.
      if (!head.empty() && head.back() != ' ') head += ' ';
      head += kHybridFonts;
      char options[4096];
      BuildMimeOptions(head.c_str(), procName, options, sizeof options);
      // Graphics, bitmaps and the marker are put into the rich text before the rendering, because
      // RenderBodyAsMime works from the item as it stands then. A marker appended later would miss
      // the MIME body.
      InlineLinkedGraphics(item);
      if (item->defaultChunk) ConvertMessageBitmaps(item->defaultChunk, "");
      appendMarker(item, "iCorvaneRenderToMIME");
      RenderBodyAsMime(item, note, options, kOpenContentType);
    }
  }
  if (connected && debugLevel() > 2) echo("Converted to MIME by iCorvane (open)");
  freeItem(item);
}

// Reads the inbound level and logs its changes; false when rendering is off.
bool inboundRenderingOn() {
  addinstate_info& s = AddInState();
  char value[2] = {};
  // Level 1 applies when the variable is missing or empty. The small buffer leaves room for one
  // character, and one that is not a digit converts to 0, which turns rendering off.
  int level = 1;
  if (HostIniGetText("iCorvaneInboundRendering", value, sizeof value) && value[0])
    level = static_cast<int>(std::strtol(value, nullptr, 10));
  // The new level is stored before any debug test, so the old one is known for the change lines
  // and a change made while logging is off is not reported later.
  const uint16_t before = s.InboundRenderingState.exchange(static_cast<uint16_t>(level));
  if (level == 0) {
    if (debugLevel() != 0 && before != 0) HostLogText("%s: Inbound rendering disabled", 0, kProduct);
    return false;
  }
  if (debugLevel() != 0) {
    if (before == 0)
      HostLogText("%s: Inbound rendering enabled", 0, kProduct);
    else if (before != level)
      HostLogText("%s: Inbound rendering switched to %d", 0, kProduct, level);
  }
  return true;
}

STATUS clientOpen(DHANDLE db, DHANDLE note, const char* procName) {
  if (!CheckMailDocument(db, note, procName, 0, 0)) {
    notNecessary(procName);
    return NOERROR;
  }
  if (debugLevel() > 1) {
    HostLogText("%s (%s): OPEN-DBG: %s", 0, kProduct, procName, procName);
    BLOCKID item{}, value{};
    uint16_t type = 0;
    uint32_t length = 0;
    // The item is looked up before its text is read, so that the log can tell a missing field from
    // an empty one; 11 is the length of the name.
    if (NSFItemInfo(note, "MailOptions", 11, &item, &type, &value, &length) != NOERROR) {
      HostLogText("iCorvane: No 'MailOptions' field", 0);
    } else {
      char options[40] = {};
      HostItemGetText(note, "MailOptions", options, sizeof options);
      HostLogText("iCorvane: MailOptions field='%s'", 0, options);
    }
  }
  if (GetItemType(note, "Body") != kTypeMimePart) {
    if (debugLevel() > 3)
      HostLogText("%s (%s): OPEN: iCorvane not necessary as %s is not in MIME", 0, kProduct, procName, "Body");
    return NOERROR;
  }
  // Asked only once the message is known to qualify, so a changed setting is noticed at the next
  // inbound MIME mail. The engine mutex is taken after these checks, so opens with nothing to
  // convert never wait for it.
  if (!inboundRenderingOn()) return NOERROR;
  std::lock_guard<std::mutex> engine(EngineMutex());
  openCommon(note, procName, true);
  return NOERROR;
}

STATUS webOpen(DHANDLE db, DHANDLE note, int serverSide) {
  addinstate_info& s = AddInState();
  const char* procName = s.ProcessKind;  // the event suffix and details are dropped
  if (!CheckMailDocument(db, note, procName, 0, serverSide)) {
    notNecessary(procName);
    return NOERROR;
  }
  if (GetItemType(note, "Body") == kTypeMimePart) {
    alreadyMime(procName);
    return NOERROR;
  }
  auto context = std::unique_ptr<linkctx_info>(new (std::nothrow) linkctx_info{});
  if (!context) return NOERROR;
  // Held from here through the link preparation and openCommon, which relies on its caller for the
  // lock.
  std::lock_guard<std::mutex> engine(EngineMutex());
  context->session = s.HookSession;
  // Both link texts start as plain "Link", set before PrepareLinkConversion receives the context.
  std::snprintf(context->doclink_text, sizeof context->doclink_text, "Link");
  std::snprintf(context->attachment_text, sizeof context->attachment_text, "Link");
  context->dynamic.debug = DebugLevelSetting();
  // A zero from the preparation ends the open without rendering, and then the iNotes switch is not
  // even read, so its change line waits for a later message.
  if (PrepareLinkConversion(db, note, procName, nullptr, context.get()) != 0 && iNotesRenderingOn())
    openCommon(note, procName, false);
  // Runs whether or not the body was rendered, and while the context still exists; the unique_ptr
  // frees the context itself on return.
  QuelmVZDeallocate(context.get());
  return NOERROR;
}
}  // namespace

// The process name picks the road by its case-sensitive prefix: Client and Server render MIME as
// rich text, HTTP renders rich text as MIME. Other names are only logged, and a null name is
// ignored.
STATUS HandleOpenEvent(DHANDLE database, DHANDLE note, const char* procName, int serverSide) {
  if (!procName) return NOERROR;
  if (std::strncmp(procName, "Client", 6) == 0 || std::strncmp(procName, "Server", 6) == 0)
    return clientOpen(database, note, procName);
  if (std::strncmp(procName, "HTTP", 4) == 0) return webOpen(database, note, serverSide);
  if (debugLevel() != 0) HostLogText("%s: Open event caught for unknown reason", 0, kProduct);
  return NOERROR;
}

STATUS HandleUpdateEvent(DHANDLE database, DHANDLE note, const char* procName, int serverSide) {
  if (!procName) return NOERROR;
  // Update mode 1 brings in the .box rule of CheckMailDocument for saves outside the server.
  if (!CheckMailDocument(database, note, procName, 1, serverSide)) {
    notNecessary(procName);
    return NOERROR;
  }
  // A body that is MIME already is left as it is, so saving a converted message again does not
  // render it twice.
  if (GetItemType(note, "Body") == kTypeMimePart) {
    alreadyMime(procName);
    return NOERROR;
  }
  if (!iNotesRenderingOn()) return NOERROR;
  std::lock_guard<std::mutex> engine(EngineMutex());
  LSXLsiSession* session = hookSession();
  if (!session) return NOERROR;
  addinstate_info& s = AddInState();
  // The recipient filter applies only outside the server; a server-side save is converted whoever
  // the recipients are. The mode is read again for each message, and the value used is kept in the
  // add-in state.
  if (serverSide == 0) {
    const int mode = IniGetCheckedNumber("iCorvaneFilterMode", 0, 2, 0);
    s.RecipientFilterMode = mode;
    if (!CheckRecipientDomains(note, mode)) {
      const std::string subject = subjectOf(note);
      if (debugLevel() != 0 && !subject.empty())
        HostLogText("No recipients match filter. Subject=%s", 0, subject.c_str());
      return NOERROR;
    }
  }
  char properties[2048] = {};
  HostIniGetText("iCorvaneMIMEProperies", properties, sizeof properties);
  char options[4096];
  // Unlike the outbound open, the settings go in without the hybrid font pair, and no marker line
  // is added to the body.
  BuildMimeOptions(properties, procName, options, sizeof options);
  auto* item = new (std::nothrow) QuelmRTItem(session);
  if (!item) return NOERROR;
  item->ConnectBackend(note, "Body", 1);
  if (item->IsConnected) {
    if (debugLevel() != 0) {
      const std::string subject = subjectOf(note);
      if (!subject.empty()) {
        char line[128];
        std::snprintf(line, sizeof line, "iCorvane: Converting email (update) '%s'", subject.c_str());
        HostLogText("%s", 0, line);
        echo(line);
      } else {
        echo("iCorvane: Converting email (update)");
      }
    }
    // The completion text is echoed only when the rendering reports success; a failure still
    // returns NOERROR, so the save goes on.
    if (RenderBodyAsMime(item, note, options, kUpdateContentType) && debugLevel() > 2)
      echo("Converted to MIME by iCorvane (update)");
  }
  freeItem(item);
  return NOERROR;
}
