// The mail add-in: its start in a host process, the event table, the event
// handler and the process-wide state they share.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>

#include "core/corvane_api.h"
#include "host/host_em.h"
#include "host/host_types.h"

class LSXLsiSession;
class QuelmRTItem;
struct linkctx_info;

extern "C" {
// Called once per host process by the Extension Manager.
CORVANE_API STATUS MainEntryPoint(void);
// The one handler of every registered event.
CORVANE_API STATUS EMHandlerProc(emrecord_info* record);
}

// A row of the event table; a row whose name is null ends it.
struct emevent_info {
  uint16_t EventId;
  uint16_t Flags;      // EM_REG_BEFORE or EM_REG_AFTER
  uint32_t RegHandle;  // from HostEmRegister
  uint32_t Reserved;
  const char* Name;
};
constexpr size_t kEventRows = 7;
extern emevent_info EventTable[kEventRows + 1];

constexpr int32_t kDefaultForcedReturnCode = 725;
constexpr size_t kProcessKindSize = 256;

// Process-wide state of the add-in; zero when the library is loaded.
struct addinstate_info {
  std::atomic<bool> started{false};
  std::atomic<int> AddInActive{0};
  std::atomic<uint16_t> HookDebugLevel{0};
  std::atomic<int32_t> ForcedReturnCode{kDefaultForcedReturnCode};
  char ProcessKind[kProcessKindSize] = {};
  int32_t SignalMode = 0;
  uint16_t RecursionId = 0;
  std::atomic<int> ServerSideFlag{0};
  // Guards the opening, waiting, releasing and closing of the named lock.
  std::mutex ConversionLockSection;
  std::atomic<bool> ConversionLockReady{false};
  std::atomic<LSXLsiSession*> HookSession{nullptr};
  EMHANDLER HandlerEntry = &EMHandlerProc;
  std::atomic<int> OutboundRenderingState{0};
  std::atomic<int> RecipientFilterMode{1};
  std::atomic<uint16_t> InboundRenderingState{0};
};
addinstate_info& AddInState();

// Conversions in one process never overlap: every road holds this while it
// works on a note with the engine.
std::mutex& EngineMutex();

// ---- Start and shutdown (addin_start.cpp) ----
void ShutdownAddIn();
STATUS RegisterEvent(size_t row);
STATUS DeregisterEvent(size_t row);
// 1 with the executable's path in buffer, else 0 and an empty text.
int GetHostExePath(char* buffer, uint32_t size);
// The part after the last '\', then after the last '/'.
const char* GetBaseName(const char* path);
void DebugInitHook();
void OnSignal(int signal);
// The library's own load and unload steps (the platform's library entry).
void AddInProcessAttach();
void AddInProcessDetach();

// ---- Dispatch and the outbound road (event_dispatch.cpp, outbound.cpp) ----
// The ProcName text of an event into out (256 bytes): the process kind and,
// when debug is not 0, the event's suffix.
void BuildProcName(uint16_t eventId, uint16_t debug, char* out, size_t size);
// Frees the event's pool and answers ForcedReturnCode (the lock is released before).
STATUS EventCommonTail(linkctx_info* context);
// The answer of the handler for a send (83) or deposit (164), common tail included.
STATUS OutboundConversion(emrecord_info* record, linkctx_info* context, char* procName, size_t procNameSize);
// The MIME option text: the notes.ini properties, the fixed options, ProcName.
void BuildMimeOptions(const char* properties, const char* procName, char* out, size_t size);
// Makes inline every graphic of the item that links to an attachment.
void InlineLinkedGraphics(QuelmRTItem* item);
// Renders the connected Body as MIME with the HTML part's content type; true
// when the Body is MIME afterwards (a failure is logged).
bool RenderBodyAsMime(QuelmRTItem* item, DHANDLE note, const char* options, const char* htmlContentType);
// The open (5, 10, 64) and update (47, 102) roads; both answer 0.
STATUS HandleOpenEvent(DHANDLE database, DHANDLE note, const char* procName, int serverSide);
STATUS HandleUpdateEvent(DHANDLE database, DHANDLE note, const char* procName, int serverSide);
// 1 when this thread now holds the named lock.
int AcquireConversionLock(DHANDLE* handle);
void ReleaseConversionLock(DHANDLE* handle, int held);

// ---- Mail selection (mail_selection.cpp) ----
int CheckMailDocument(DHANDLE database, DHANDLE note, const char* procName, int updateMode, int serverSide);
int CheckRecipientDomains(DHANDLE note, int mode);
