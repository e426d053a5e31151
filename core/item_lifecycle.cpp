// Connecting an item to a note, creating blank items, defining chunks,
// committing, saving and tearing down.
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/item_replace.h"
#include "core/messages.h"
#include "core/notes_db.h"
#include "core/paragraphs.h"
#include "core/record_list.h"
#include "core/record_writer.h"
#include "core/rt_item.h"
#include "core/session.h"
#include "core/signatures.h"
#include "core/status.h"
#include "core/tracked_alloc.h"
#include "core/alter_contract.h"
#include "core/chunk_definitions.h"
#include "core/conversion_settings.h"
#include "core/rt_chunk.h"
#include "core/upward_hooks.h"
#include "host/host_api.h"

namespace {
constexpr size_t kMaxNameLength = 256;

// strdup allocates with malloc, so these texts are released with std::free, never with delete.
char* dupText(const char* text) { return text ? strdup(text) : nullptr; }

// The old text is freed before the new one is copied, so text must not point into the field it
// replaces.
void replaceText(char** field, const char* text) {
  std::free(*field);
  *field = dupText(text);
}

bool lengthInRange(const char* text) {
  if (!text) return false;
  size_t n = std::strlen(text);
  return n >= 1 && n <= kMaxNameLength;
}

// Any status but NOERROR counts as absent: a lookup that failed for another reason is not told
// apart from an item that is not there.
bool itemExists(DHANDLE note, const char* name) {
  if (!note || !name) return false;
  return NSFItemInfo(note, name, static_cast<uint16_t>(std::strlen(name)), nullptr, nullptr, nullptr, nullptr) ==
         NOERROR;
}

// Needs item->state. The pointers are nulled once released, so a second call, as when
// CleanupTraces is followed by the destructor, finds nothing to free twice.
void freeLists(QuelmRTItem* item) {
  itemstate_info* st = item->state;
  item->ClearStyleMappings(0);
  item->ClearStyleMappings(1);
  if (item->session) {
    TrackedFreeBlock(item->session, st->ConversionBuffer);
    TrackedFreeBlock(item->session, st->ConversionStaging);
  }
  st->ConversionBuffer = st->ConversionStaging = nullptr;
  st->ConversionBufferData = st->ConversionStagingData = nullptr;
  for (reclist_info** list : {&st->inputList, &st->outputList}) {
    if (*list) {
      DeleteRecordList(item->session, *list);
      *list = nullptr;
    }
  }
}

void deleteChunksOf(QuelmRTItem* item) {
  if (!item->session) return;
  std::vector<QuelmRTChunk*> mine;
  // The chunks are gathered first and deleted afterwards, so the walk never reads nextChunk from a
  // deleted chunk.
  for (QuelmRTChunk* c = item->session->ChunkList; c; c = c->nextChunk)
    if (c->item == item) mine.push_back(c);
  for (QuelmRTChunk* c : mine) delete c;
}

void showHostError(LSXLsiSession* session, STATUS status) {
  // The mask keeps the low 14 bits of the status: 0x4203 is looked up as 0x0203. The text passes
  // through the session's shared ValueSlot1 and overwrites what was there.
  HostGetErrorText(0, static_cast<STATUS>(status & 0x3FFF), session->ValueSlot1, 1024);
  EchoMessage(session->ValueSlot1);
}

// A second open of the same object starts afresh: what the item opened
// before is closed and its cached lists go with it.
// A note the item itself owns and is asked to borrow again stays open and
// owned (true): closing it would leave the item on a closed handle.
bool startOpen(QuelmRTItem* item, DHANDLE nextNote = 0) {
  freeLists(item);
  // Openers that bring no note pass 0, which never matches because Handle must be nonzero here.
  // Whatever the item owned is then closed.
  bool keep = !item->state->borrowedHandles && item->Handle && item->Handle == nextNote;
  if (!item->state->borrowedHandles && !keep) {
    // The note is closed before the database it was opened from.
    if (item->Handle) HostNoteClose(item->Handle);
    if (item->dbHandle) HostDbClose(item->dbHandle);
  }
  // The handles are cleared even when the note is kept: takeNoteInfo, which borrowing callers run
  // next, sets the note again and asks the host for its database.
  item->Handle = 0;
  item->dbHandle = 0;
  item->state->borrowedHandles = 0;
  item->lastStatus = 0;
  item->errorCode = 0;
  item->IsConnected = 0;
  return keep;
}

void openNote(QuelmRTItem* item) {
  item->state->mode = 0;
  item->Handle = 0;
  item->lastStatus = OpenDatabaseAndNote(item->session, item->Server, item->FilePath, item->NoteID, nullptr, nullptr,
                                         nullptr, &item->dbHandle, &item->Handle, 0, item->AutoDecrypt, item->keyArea);
}

// Connect and Create: texts of 1 to 256 characters are taken, others are
// recorded as a bad argument; then the database and note are opened.
void openByNoteId(QuelmRTItem* item, const char* server, const char* database, uint32_t noteId, const char* name) {
  // This must come first: openNote overwrites both handles, and the old ones could no longer be
  // closed.
  startOpen(item);
  // Unlike the other two texts, a server that is null, empty or too long raises no error; it
  // becomes the empty text.
  replaceText(&item->Server, lengthInRange(server) ? server : "");
  replaceText(&item->FilePath, lengthInRange(database) ? database : nullptr);
  if (!item->FilePath) item->errorCode = ERRC_BAD_TEXT_ARGUMENT;
  item->NoteID = noteId;
  replaceText(&item->itemName, lengthInRange(name) ? name : nullptr);
  if (!item->itemName) item->errorCode = ERRC_BAD_TEXT_ARGUMENT;
  // The open is tried even after a refused text. openerResult lets a failed open outrank the
  // recorded argument error.
  openNote(item);
}

void takeNoteInfo(QuelmRTItem* item, DHANDLE note);

// ConnectBackend and CreateBackend work on a note the caller holds open.
void borrowNote(QuelmRTItem* item, DHANDLE note, const char* name) {
  // name must not point into the session's ValueSlot1: takeNoteInfo uses that buffer for the path
  // before name is copied.
  bool owned = startOpen(item, note);
  takeNoteInfo(item, note);
  replaceText(&item->itemName, lengthInRange(name) ? name : nullptr);
  if (!item->itemName) item->errorCode = ERRC_BAD_TEXT_ARGUMENT;
  item->state->mode = 0;
  // A note that was already the item's own is not marked as borrowed, so the destructor still
  // closes it.
  item->state->borrowedHandles = owned ? 0 : 1;
  item->IsConnected = 0;
}

// Result rule of the openers: the open's status, else 257 for a bad text argument.
STATUS openerResult(QuelmRTItem* item) {
  if (item->lastStatus) return item->lastStatus;
  return item->errorCode ? STS_GENERIC_FAILURE : NOERROR;
}

// The backend connects end with the "Everything" chunk of a connected item.
STATUS finishBackend(QuelmRTItem* item);

void takeNoteInfo(QuelmRTItem* item, DHANDLE note) {
  item->Handle = note;
  DHANDLE db = 0;
  uint32_t id = 0;
  HostNoteGetInfo(note, 0, &db);
  HostNoteGetInfo(note, 1, &id);
  item->dbHandle = db;
  item->NoteID = id;
  // The note is local: no server text (readers take a missing one as local).
  std::free(item->Server);
  item->Server = nullptr;
  char* path = item->session ? item->session->ValueSlot1 : nullptr;
  std::free(item->FilePath);
  item->FilePath = nullptr;
  if (path) {
    // Cleared first, so that text left from an earlier use of the shared buffer is not taken for a
    // path. If the host gives none, FilePath stays null.
    path[0] = '\0';
    if (HostDbGetPath(db, path) == NOERROR && path[0]) item->FilePath = dupText(path);
  }
}

// Connects a borrowed item whose type may be MIME: 1 once it is rich text.
bool connectByType(QuelmRTItem* item, uint16_t* lastType, STATUS* mimeStatus) {
  uint16_t type = GetItemType(item->Handle, item->itemName);
  if (type == TYPE_MIME_PART) {
    STATUS s = item->ConvertFromMIMEBackend(item->Handle, item->itemName, "", 0, "", 0);
    if (mimeStatus) *mimeStatus = s;
    // The type is read again from the note, and that decides, not the conversion's status. An item
    // still of MIME type gives false, with the reason in mimeStatus.
    type = GetItemType(item->Handle, item->itemName);
  }
  if (lastType) *lastType = type;
  return type == TYPE_COMPOSITE;
}
}  // namespace

namespace {
STATUS finishBackend(QuelmRTItem* item) {
  STATUS result = openerResult(item);
  if (result != NOERROR) return result;
  // An unconnected item gets no chunk, yet the result is NOERROR. Callers therefore have to look
  // at IsConnected as well as the status, as ImageResourceRecords does.
  item->defaultChunk = item->IsConnected ? item->DefineChunk("Everything") : nullptr;
  return NOERROR;
}
}  // namespace

uint16_t QuelmRTItem::ConvertFromMIMEBackend(DHANDLE note, const char* name, const char* options, uint16_t value1,
                                             const char* text, uint16_t value2) {
  // The conversion is a hook; while none is installed the answer is STS_NOT_SUPPORTED, a code
  // ConnectBackend passes on to its caller.
  const MimeBackendFn backend = CurrentMimeBackend();
  if (!backend) return STS_NOT_SUPPORTED;
  return backend(this, note, name, options, value1, text, value2);
}

QuelmRTItem::~QuelmRTItem() {
  std::free(Server);
  std::free(FilePath);
  std::free(itemName);
  Server = FilePath = itemName = nullptr;
  // The lists and buffers go first, while state and session are still there to release them
  // through.
  if (state) freeLists(this);
  for (char* text : {ActionHotspotFont, URLFont, HyperlinkFont, HighlightFont, PermanentPenFont, PopUpFont,
                     ImportExportFile})
    FreeItemText(text);
  if (state && !state->borrowedHandles) {
    if (Handle) {
      // Items that borrow this note are cleaned up before the note goes.
      if (session) {
        std::vector<QuelmRTItem*> borrowers;
        for (QuelmRTItem* other = session->ItemList; other; other = other->nextItem)
          if (other != this && other->state && other->state->borrowedHandles && other->Handle == Handle &&
              other->dbHandle == dbHandle)
            borrowers.push_back(other);
        // CleanupTraces leaves each borrower alive but disconnected, with its handles at 0. Being
        // marked as borrower, it does not close the shared handles, which are closed once, below.
        for (QuelmRTItem* other : borrowers) other->CleanupTraces();
      }
      HostNoteClose(Handle);
      Handle = 0;
    }
    if (dbHandle) {
      HostDbClose(dbHandle);
      dbHandle = 0;
    }
  }
  if (defaultChunk) {
    QuelmRTChunk* chunk = defaultChunk;
    defaultChunk = nullptr;
    // A default chunk that meanwhile belongs to another item is left alone. Its link to this item
    // is cut before the delete, so the chunk's destructor finds no item that is half torn down.
    if (chunk->item == this || !chunk->item) {
      chunk->item = nullptr;
      delete chunk;
    }
  }
  deleteChunksOf(this);
  // state goes this late because borrowedHandles and the lists in it are needed by the steps
  // above.
  delete state;
  state = nullptr;
  if (session) session->RemoveFromRTITEMList(this);
}

// Ends the connection but keeps the object, its session and its state, so the item can be opened
// again. The destructor of an item that owns a note calls this on the items borrowing it.
void QuelmRTItem::CleanupTraces() {
  IsConnected = 0;
  std::free(Server);
  std::free(FilePath);
  Server = FilePath = nullptr;
  if (state) freeLists(this);
  std::free(itemName);
  itemName = nullptr;
  // Borrowed handles are merely forgotten here; closing them is up to their owner.
  bool borrowed = state && state->borrowedHandles;
  if (Handle && !borrowed) HostNoteClose(Handle);
  Handle = 0;
  if (dbHandle && !borrowed) HostDbClose(dbHandle);
  dbHandle = 0;
  if (defaultChunk && defaultChunk->item) {
    QuelmRTChunk* c = defaultChunk;
    // Unlike in the destructor, the default chunk survives, emptied, and defaultChunk keeps
    // pointing to it. Its item must be null before deleteChunksOf runs, which would otherwise
    // delete the chunk and leave that pointer dangling. ConnectBackendInternal can fill it again.
    c->item = nullptr;
    FreeChunkDefinition(c->state->levels);
    c->state->levels = nullptr;
    std::free(c->Definition);
    std::free(c->UnzoomedDefinition);
    c->Definition = c->UnzoomedDefinition = nullptr;
    for (uint16_t type = 1; type <= 6; ++type) c->CleanupEventRetString(type);
  }
  deleteChunksOf(this);
}

// An item that does not exist, with create at 0, is no error: the result is NOERROR and
// IsConnected stays 0.
STATUS QuelmRTItem::Connect(const char* server, const char* database, uint32_t noteId, const char* name, int create,
                            const char*) {
  openByNoteId(this, server, database, noteId, name);
  IsConnected = 0;
  if (lastStatus == NOERROR && itemName) {
    if (itemExists(Handle, itemName)) {
      IsConnected = 1;
      lastStatus = InitialFontTable();
    } else if (create) {
      // A blank item that cannot be created is reported, not passed over.
      STATUS s = CreateBlankRichTextItem();
      if (s == NOERROR) {
        IsConnected = 1;
        lastStatus = InitialFontTable();
      } else {
        lastStatus = s;
      }
    }
  }
  return openerResult(this);
}

STATUS QuelmRTItem::CopyItem(const char*, const char* database, uint32_t noteId, const char* name, int) {
  if (!database || !*database) return ERRC_BAD_TEXT_ARGUMENT;
  NoteID = noteId;
  if (!name || !*name) return ERRC_BAD_TEXT_ARGUMENT;
  startOpen(this);
  openNote(this);
  return openerResult(this);
}

STATUS QuelmRTItem::Create(const char* server, const char* database, uint32_t noteId, const char* name, int replace,
                           const char*) {
  openByNoteId(this, server, database, noteId, name);
  if (lastStatus != NOERROR) return lastStatus;
  IsConnected = 0;
  if (!itemName) return openerResult(this);
  // With replace at 0 an existing item keeps its value and is simply connected below.
  if (replace || !itemExists(Handle, itemName)) {
    STATUS s = CreateBlankRichTextItem();
    if (s != NOERROR) {
      lastStatus = s;
      return s;
    }
  }
  // The item is looked up again, so IsConnected rests on what the note holds and not on the
  // creation having returned success.
  if (itemExists(Handle, itemName)) {
    IsConnected = 1;
    lastStatus = InitialFontTable();
  }
  return openerResult(this);
}

// Works on a note the caller opened and must keep open while the item uses it. An item stored as
// MIME is converted to rich text in that note on the way.
STATUS QuelmRTItem::ConnectBackend(DHANDLE note, const char* name, int create) {
  ConversionSettings settings;  // a received message is rendered here
  borrowNote(this, note, name);
  STATUS mimeStatus = NOERROR;
  if (itemName && itemExists(Handle, itemName)) {
    if (connectByType(this, nullptr, &mimeStatus)) IsConnected = 1;
  } else if (itemName && create) {
    STATUS s = CreateBlankRichTextItem();
    if (s == NOERROR)
      IsConnected = 1;
    else
      lastStatus = s;
  }
  if (IsConnected) InitialFontTable();
  // Only STS_NOT_SUPPORTED is turned into an error here. A conversion that failed otherwise, or an
  // item of another type, gives NOERROR with IsConnected at 0.
  if (!IsConnected && mimeStatus == STS_NOT_SUPPORTED) lastStatus = mimeStatus;
  return finishBackend(this);
}

STATUS QuelmRTItem::CreateBackend(DHANDLE note, const char* name, int replace) {
  borrowNote(this, note, name);
  if (itemName && (replace || !itemExists(Handle, itemName))) {
    STATUS s = CreateBlankRichTextItem();
    // After a failed replacement the old item may still be there and is connected below. The
    // status kept here still makes finishBackend return the error and define no chunk.
    if (s != NOERROR) lastStatus = s;
  }
  if (itemName && itemExists(Handle, itemName)) {
    IsConnected = 1;
    InitialFontTable();
  }
  return finishBackend(this);
}

// Shares the note of another item, which stays its owner. Passing the item itself works too:
// startOpen then leaves the note open and reports whether it was owned.
void QuelmRTItem::ConnectBackendInternal(QuelmRTItem* other, const char* name) {
  DHANDLE note = other ? other->Handle : 0;
  if (!note) {
    Handle = 0;
    IsConnected = 0;
    lastStatus = STS_NOTHING_TO_WORK_ON;
    return;
  }
  bool owned = startOpen(this, note);
  takeNoteInfo(this, note);
  replaceText(&itemName, name);
  state->imageData = 0;
  // Five characters are compared, so "$Body" and "$BodyX" both match, while "$ImageData" must
  // match in full; case is ignored in both. designNote later makes Save run its design note steps.
  if (name && strncasecmp(name, "$Body", 5) == 0) {
    state->designNote = 1;
  } else if (name && strcasecmp(name, "$ImageData") == 0) {
    state->designNote = 1;
    state->imageData = 1;
  } else {
    state->designNote = 0;
  }
  state->mode = 0;
  state->borrowedHandles = owned ? 0 : 1;
  IsConnected = 0;
  if (itemName && itemExists(Handle, itemName)) {
    uint16_t type = 0;
    if (connectByType(this, &type, nullptr)) {
      IsConnected = 1;
    } else {
      std::snprintf(session->ValueSlot1, kValueSlotSize, "Cannot connect to item of type %ld.  Not rich text!",
                    static_cast<long>(type));
      EchoMessage(session->ValueSlot1);
      HostLogText("%s", 0, session->ValueSlot1);
    }
  }
  if (!IsConnected) return;
  InitialFontTable();
  if (!defaultChunk) defaultChunk = DefineChunk("Everything");
  if (defaultChunk) {
    // The default chunk may stem from an earlier connection and have been emptied by
    // CleanupTraces. It is bound to this item again and its levels are parsed anew, the old ones
    // being freed first.
    QuelmRTChunk* c = defaultChunk;
    c->item = this;
    FreeChunkDefinition(c->state->levels);
    int single = 0;
    c->state->levels = ParseChunkDefinition(session, nullptr, "Everything", &single);
    c->state->singleTarget = single;
    if (!c->state->levels) {
      // A chunk without levels is unbound again, so it does not pass for a usable chunk of this
      // item; the destructor still deletes it through defaultChunk.
      c->item = nullptr;
    } else {
      replaceText(&c->Definition, "Everything");
      c->TargetType = 0;
    }
  }
}

// Shared path of the design element openers below: the note is found by design name and pattern,
// not by a note id. The three fields set before the name check keep their new values even when the
// name is refused.
STATUS QuelmRTItem::ConnectFormBody(const char* server, const char* database, const char* designName,
                                    const char* copyTitle, const char* pattern, const char* name) {
  replaceText(&Server, (server && *server) ? server : "");
  replaceText(&FilePath, (database && *database) ? database : "");
  state->designNote = 1;
  if (!name || !*name) return ERRC_BAD_TEXT_ARGUMENT;
  startOpen(this);
  replaceText(&itemName, name);
  state->imageData = strcasecmp(name, "$ImageData") == 0 ? 1 : 0;
  state->mode = 0;
  STATUS s = OpenDatabaseAndNote(session, Server, FilePath, NoteID, designName, pattern,
                                 (copyTitle && *copyTitle) ? copyTitle : nullptr, &dbHandle, &Handle, 0, AutoDecrypt,
                                 keyArea);
  if (s != NOERROR) {
    lastStatus = s;
    return s;
  }
  // The note was found by name, so its id is only known now.
  HostNoteGetInfo(Handle, 1, &NoteID);
  IsConnected = 0;
  if (itemExists(Handle, itemName)) {
    IsConnected = 1;
  } else {
    // There is no create switch here: an absent item is always made as a blank one, so success
    // means a connected item.
    s = CreateBlankRichTextItem();
    if (s != NOERROR) return s;
    IsConnected = 1;
  }
  return InitialFontTable();
}

// This wrapper and the six after it differ only in the pattern and the item name. Their arguments
// go through unchanged as server, database, design name and copy title.
STATUS QuelmRTItem::ConnectForm(const char* s, const char* d, const char* n, const char* t) {
  return ConnectFormBody(s, d, n, t, "-U-W", "$Body");
}
STATUS QuelmRTItem::ConnectFileResource(const char* s, const char* d, const char* n, const char* t) {
  return ConnectFormBody(s, d, n, t, "(+g=-/*", "$FileData");
}
STATUS QuelmRTItem::ConnectFrameSet(const char* s, const char* d, const char* n, const char* t) {
  return ConnectFormBody(s, d, n, t, "(+-*#", "$FrameSet");
}
// Of these wrappers, only this one passes the item name that makes ConnectFormBody set imageData.
STATUS QuelmRTItem::ConnectImageResource(const char* s, const char* d, const char* n, const char* t) {
  return ConnectFormBody(s, d, n, t, "+i", "$ImageData");
}
STATUS QuelmRTItem::ConnectPage(const char* s, const char* d, const char* n, const char* t) {
  return ConnectFormBody(s, d, n, t, "(+-*W", "$Body");
}
STATUS QuelmRTItem::ConnectSharedField(const char* s, const char* d, const char* n, const char* t) {
  return ConnectFormBody(s, d, n, t, "*", "$Body");
}
STATUS QuelmRTItem::ConnectSubform(const char* s, const char* d, const char* n, const char* t) {
  return ConnectFormBody(s, d, n, t, "+U", "$Body");
}

// Builds the smallest value in one block: a 2-byte type, a paragraph definition with six extra
// words, a reference to it and an empty text record. That value then replaces the item's old one.
STATUS QuelmRTItem::CreateBlankRichTextItem() {
  if (!Handle || !itemName) return STS_NOTHING_TO_WORK_ON;
  const uint16_t pabSize = HostCanonicalSize(110);
  const uint16_t wordSize = HostCanonicalSize(0);
  const uint16_t refSize = HostCanonicalSize(111);
  const uint16_t textSize = HostCanonicalSize(113);
  // The sizes are the host's stored sizes, not sizeof of the structures, which may be padded
  // differently in memory. The final 2 is for the type word at the front.
  const uint32_t size = pabSize + 6u * wordSize + refSize + textSize + 2u;
  DHANDLE block = 0;
  STATUS s = HostMemAlloc(0x8000, size, &block);
  if (s != NOERROR) return s;
  auto* base = static_cast<uint8_t*>(HostMemLock(block));
  if (!base) {
    HostMemFree(block);
    return STS_OUT_OF_MEMORY;
  }
  uint8_t* cursor = base;
  const uint8_t* end = base + size;
  cursor[0] = 1;  // composite data, copied as is
  cursor[1] = 0;
  cursor += 2;

  CDPABDEFINITION pab{};
  pab.signature = SIG_CD_PABDEFINITION;
  // The record's length takes in the six words written after it. Without them, a reader stepping
  // by length would land on those words instead of the reference record.
  pab.length = static_cast<uint16_t>(pabSize + 6 * wordSize);
  pab.id = 1;
  pab.leftMargin = 1440;
  pab.firstLineLeftMargin = 1440;
  pab.tabs[0] = 720;
  pab.flags = 0x0100;
  pab.flags2 = 0x0494;
  s = HostCanonicalWrite(110, &pab, &cursor, end);
  const uint16_t extension[6] = {1440, 0, 1440, 0, 0, 100};
  // From the first failed write on, s keeps its error and the remaining writes are skipped, so
  // control still reaches the unlock and free below.
  for (uint16_t w : extension)
    if (s == NOERROR) s = HostCanonicalWrite(0, &w, &cursor, end);
  // The second byte is the record's length, so refSize must fit in one byte. The last two are the
  // number 1, low byte first, and must agree with pab.id above.
  uint8_t reference[4] = {0x83, static_cast<uint8_t>(refSize), 1, 0};
  if (s == NOERROR) s = HostCanonicalWrite(111, reference, &cursor, end);
  uint8_t text[8];
  std::memcpy(text, state->defaultTextHeader, 8);
  // The length in the copied header is replaced by the stored size, low byte first: a size of 8
  // gives 8 and 0. The default header in state is not changed.
  text[2] = static_cast<uint8_t>(textSize & 0xFF);
  text[3] = static_cast<uint8_t>(textSize >> 8);
  if (s == NOERROR) s = HostCanonicalWrite(113, text, &cursor, end);

  std::vector<StoredItemValue> value(1);
  if (s == NOERROR) {
    value[0].type = TYPE_COMPOSITE;
    // The two type bytes are left out because the type travels separately in value[0].type.
    value[0].bytes.assign(base + 2, base + size);
  }
  // The bytes are in the vector by now, so the block can go before the replacement. The status is
  // tested only afterwards, so a failed write does not leak the block.
  HostMemUnlock(block);
  HostMemFree(block);
  if (s != NOERROR) return s;
  // The old value goes only once the blank one is in.
  return ReplaceItems(Handle, itemName, value);
}

// Returns null for an unconnected item, a definition that cannot be parsed, or one whose text does
// not come out of CalculateDefinition. A chunk that got as far as being built is deleted first.
QuelmRTChunk* QuelmRTItem::DefineChunk(const char* definition) {
  if (!IsConnected) return nullptr;
  auto* chunk = new QuelmRTChunk(session, this);
  int single = 0;
  chunk->state->levels = ParseChunkDefinition(session, nullptr, definition, &single);
  chunk->state->singleTarget = single;
  if (!chunk->state->levels) {
    delete chunk;
    return nullptr;
  }
  if (QuelmRTChunk::CalculateDefinition(chunk->state->levels, session->ValueSlot1, kValueSlotSize) != NOERROR) {
    delete chunk;
    return nullptr;
  }
  // The text kept is the one computed from the parsed levels, not the caller's, so it can differ
  // from definition in form. It passes through the shared ValueSlot1 and is copied at once.
  chunk->Definition = dupText(session->ValueSlot1);
  chunk->TargetType = LastChunkLevel(chunk->state->levels)->targetType;
  return chunk;
}

STATUS QuelmRTItem::Commit() {
  reclist_info* list = state->inputList;
  if (!list) return NOERROR;
  // The list is given the item's present note and name right before writing, since these tell the
  // replacement where to store the records.
  list->note = Handle;
  list->itemName = itemName;
  STATUS s = ReplaceItemWithRecordList(list);
  if (s != NOERROR) {
    lastStatus = s;
    return s;  // the edits stay in memory
  }
  DeleteRecordList(session, list);
  // With no list left, a second Commit does nothing and returns NOERROR.
  state->inputList = nullptr;
  return NOERROR;
}

STATUS QuelmRTItem::Save() {
  // Edits must reach the note before the note is written, and a failed commit stops the save. With
  // CacheRecords off, a loaded list is not written here.
  if (state->inputList && CacheRecords) {
    STATUS s = Commit();
    if (s != NOERROR) return s;
  }
  if (state->designNote) {
    HostDesignNotePrepare(Handle);
    STATUS s = HostDesignNoteFinish(dbHandle, Handle, 0);
    // A failure to finish the design note is shown, but the note is still updated and the result
    // depends on that update.
    if (s != NOERROR) showHostError(session, s);
  }
  STATUS s = HostNoteUpdate(Handle, 1);
  if (s != NOERROR) {
    showHostError(session, s);
    return s;
  }
  // Read back after the update, since a new note gets its id only when it is first saved.
  HostNoteGetInfo(Handle, 1, &NoteID);
  if (state->designNote) RefreshViewIndex(dbHandle);
  return NOERROR;
}
