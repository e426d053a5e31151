/*
 * Opens databases and notes through the host store, and creates or clears design notes, echoing
 * messages for some failures. CreateDesignElementNote opens the database with OpenDatabase, looks
 * the element up with findDesign, then either clears the one found or has writeDesignItems fill a
 * new note before saving it. OpenDatabaseAndNote chains OpenDatabase and OpenNote and undoes the
 * first when the second fails. The session's value slots, MessageBuffer and TextBuffer serve as
 * shared scratch space, so a call here may overwrite what they held.
 */
#include "core/notes_db.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "core/messages.h"
#include "core/rt_item.h"
#include "core/session.h"
#include "core/status.h"
#include "host/host_canonical.h"
#include "host/host_log.h"
#include "host/host_store.h"
#include "host/host_time.h"

namespace {
// ORed into the flags on both open paths of OpenNote; OpenNoteByUNID passes its caller's flags on
// unchanged.
constexpr uint32_t kOpenFlagAdded = 0x100;
constexpr uint16_t kMaxCopyCandidates = 9999;

// The design record written into $Info: one document record (signature 0x86).
#pragma pack(push, 1)
struct DesignDocumentRecord {
  uint8_t signature;
  uint8_t length;
  uint16_t words1to6[6];
  uint8_t color[6];
  uint16_t words7and8[2];
};
#pragma pack(pop)
// 1 + 1 + 12 + 6 + 4 bytes. HostCanonicalWrite gets the address of this struct, so a changed
// member would shift what it reads.
static_assert(sizeof(DesignDocumentRecord) == 24);

// Folds only ASCII A to Z, by adding 32 ('F', 70, becomes 'f', 102); other bytes must match
// exactly. Neither pointer may be null.
bool equalsIgnoreCase(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b) {
    char x = *a, y = *b;
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  // At least one string has ended here; they are equal only if both have, so "Form" does not match
  // "Forms".
  return *a == *b;
}

bool isSharedFieldPattern(const char* pattern) { return pattern && std::strcmp(pattern, "*") == 0; }

// The pattern picks the note class: exactly "*" searches field notes, anything else, null
// included, searches form notes.
STATUS findDesign(DHANDLE db, const char* name, const char* pattern, uint32_t* id) {
  if (isSharedFieldPattern(pattern)) return HostDesignFindByName(db, name, NOTE_CLASS_FIELD, "*", id);
  return HostDesignFindByName(db, name, NOTE_CLASS_FORM, pattern, id);
}

// Decrypts a sealed note in memory; a failed decryption is reported.
STATUS decryptIfSealed(DHANDLE note, uint16_t decrypt, uint8_t* keyArea) {
  if (!decrypt) return NOERROR;
  uint16_t flags = 0;
  // A note whose seal state cannot be read is treated like an unsealed one, so only
  // HostNoteDecrypt can make this function fail.
  if (HostNoteSignSealInfo(note, &flags) != NOERROR || !(flags & NOTE_SEALED)) return NOERROR;
  return HostNoteDecrypt(note, 0, keyArea);
}

// "img/logo.gif" gives "logo.gif". A backslash counts only when the name has no forward slash, and
// a name ending in its separator comes back whole rather than empty.
std::string baseName(const std::string& name) {
  size_t cut = name.rfind('/');
  if (cut == std::string::npos) cut = name.rfind('\\');
  if (cut == std::string::npos || cut + 1 == name.size()) return name;
  return name.substr(cut + 1);
}

// Keeps the dot: "site.css" gives ".css", and a name without a dot gives an empty string.
std::string extension(const std::string& name) {
  size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(dot);
}

// The first six values are indexes into the names array in kindOf, so both must keep the same
// order.
enum class Kind { Form, Page, Subform, SharedField, ImageResource, FileResource, Unknown };

Kind kindOf(const char* kind) {
  static const char* const names[] = {"Form", "Page", "Subform", "Shared Field", "Image Resource", "File Resource"};
  for (int i = 0; i < 6; ++i)
    if (kind && equalsIgnoreCase(kind, names[i])) return static_cast<Kind>(i);
  return Kind::Unknown;
}

// The length is passed in 16 bits, so text must stay within 65,535 bytes; it must not be null.
STATUS setText(DHANDLE note, const char* name, const char* text) {
  return HostItemSetText(note, name, text, static_cast<uint16_t>(std::strlen(text)));
}

// The host call takes the number by address; the parameter itself serves as that storage for the
// length of the call.
STATUS setNumber(DHANDLE note, const char* name, double value) { return HostItemSetNumber(note, name, &value); }

// The items that make a new note the design note of its kind; stops at the first failed write.
STATUS writeDesignItems(LSXLsiSession* session, DHANDLE note, Kind kind, const std::string& name) {
  if (STATUS st = setText(note, "$TITLE", name.c_str())) return st;
  // Image and file resources get no $Info record.
  if (kind != Kind::ImageResource && kind != Kind::FileResource) {
    const uint16_t stored = HostCanonicalSize(STRUCT_CDDOCUMENT);
    DesignDocumentRecord rec{};
    rec.signature = 0x86;
    // The record carries its stored size as HostCanonicalSize gives it, not the size of the struct
    // in memory.
    rec.length = static_cast<uint8_t>(stored);
    rec.words1to6[0] = 1;
    rec.words1to6[1] = 0x80;
    rec.words1to6[5] = 1;
    auto* buffer = reinterpret_cast<uint8_t*>(session->TextBuffer);
    // TextBuffer must have room for the stored size plus 200 bytes. Clearing first keeps text left
    // by earlier work out of the item.
    std::memset(buffer, 0, size_t{stored} + 200);
    uint8_t* cursor = buffer;
    // The write gets cursor by address and may move it, so the append below uses buffer for the
    // record's start. The sizeof gives the end of the area only while TextBuffer is an array
    // member.
    if (STATUS st = HostCanonicalWrite(STRUCT_CDDOCUMENT, &rec, &cursor, buffer + sizeof session->TextBuffer))
      return st;
    if (STATUS st = HostItemAppend(note, 0, "$Info", 5, TYPE_COMPOSITE, buffer, stored)) return st;
  }
  if (STATUS st = setText(note, "$DesignerVersion", "5")) return st;
  std::string base = baseName(name);
  std::string ext = extension(name);
  switch (kind) {
    case Kind::Form:
    case Kind::SharedField: return setText(note, "$Flags", "");
    case Kind::Page: return setText(note, "$Flags", "C34WQ");
    case Kind::Subform: return setText(note, "$Flags", "CUA3");
    case Kind::ImageResource: {
      STATUS st = setText(note, "$Flags", "34CiQ");
      if (!st) st = setText(note, "$ImageNames", base.c_str());
      if (!st) st = setNumber(note, "$ImagesWide", 1);
      if (!st) st = setNumber(note, "$ImagesHigh", 1);
      if (!st) st = setNumber(note, "$ImagesColorize", 0);
      return st;
    }
    // The extension, in either case, picks the flags and MIME type: "a.HTML" gets the html flags
    // and text/html, "a.txt" the general flags and text/plain, "a.css" its own flags but no
    // $MimeType. Each write runs only if those before it succeeded.
    case Kind::FileResource: {
      bool css = equalsIgnoreCase(ext.c_str(), ".css");
      bool html = equalsIgnoreCase(ext.c_str(), ".htm") || equalsIgnoreCase(ext.c_str(), ".html");
      bool txt = equalsIgnoreCase(ext.c_str(), ".txt");
      STATUS st = setText(note, "$Flags", css ? "D34C=Q" : html ? "345Cg>Q" : "345CgQ");
      if (!st) st = setText(note, "$FlagsExt", "D");
      if (!st) st = setText(note, "$FileNames", base.c_str());
      if (!st) st = setText(note, "$DesignerVersion", "6");
      if (!st && (html || txt)) st = setText(note, "$MimeType", html ? "text/html" : "text/plain");
      if (!st) {
        tagTIMEDATE now;
        HostTimeNow(&now);
        st = HostItemSetTime(note, "$FileModDT", &now);
      }
      return st;
    }
    // An unknown kind ends in an error after the common items were written; the caller then closes
    // the note without saving it.
    case Kind::Unknown: break;
  }
  return STS_NOTHING_TO_WORK_ON;
}
}  // namespace

STATUS OpenDatabase(LSXLsiSession* session, const char* server, const char* path, DHANDLE* db) {
  if (!path || !*path) {
    EchoMessage("TARNO: Invalid database name");
    return STS_BAD_ARGUMENT;
  }
  char full[kMaxNetPath + 1];
  const char* target = path;
  // A null or empty server, or one starting with a blank, means the path is opened as given.
  if (server && *server && *server != ' ') {
    if (STATUS st = HostBuildNetPath(0, server, path, full)) {
      HostGetErrorText(0, st, session->MessageBuffer, kMessageBufferSize);
      EchoMessage("TARNO: Invalid server-database name");
      return st;
    }
    target = full;
  }
  DHANDLE h = 0;
  if (STATUS st = HostDbOpen(target, &h)) {
    EchoMessage("TARNO: Unable to open database.");
    HostGetErrorText(0, st, session->MessageBuffer, kMessageBufferSize);
    return st;
  }
  *db = h;
  return NOERROR;
}

STATUS OpenNote(LSXLsiSession* session, DHANDLE db, uint32_t noteId, const char* formName, const char* pattern,
                const char* copyTitle, DHANDLE* note, uint32_t openFlags, uint16_t decrypt, uint8_t* keyArea) {
  // A form name replaces the noteId passed in with the one found.
  if (formName) {
    if (STATUS st = findDesign(db, formName, pattern, &noteId)) {
      if (!session->SuppressMessagesFlag) {
        std::snprintf(session->ValueSlot1, kValueSlotSize, "TARNO: Unable to find form '%s'.", formName);
        EchoMessage(session->ValueSlot1);
      }
      return st;
    }
  }
  DHANDLE opened = 0;
  STATUS st = openFlags == 0 ? HostNoteOpen(db, noteId, kOpenFlagAdded, &opened)
                             : HostNoteOpenExt(db, noteId, openFlags | kOpenFlagAdded, &opened);
  if (st) {
    EchoMessage("TARNO: Unable to find note using NoteID.");
    HostGetErrorText(0, st, session->ValueSlot2, 1024);
    EchoMessage(session->ValueSlot2);
    return st;
  }
  // Decryption comes before the copy, so the copy is made from the decrypted note.
  if ((st = decryptIfSealed(opened, decrypt, keyArea))) {
    HostNoteClose(opened);
    return st;
  }
  if (!copyTitle || !*copyTitle) {
    *note = opened;
    return NOERROR;
  }
  DHANDLE copy = 0;
  if ((st = HostNoteCopy(opened, &copy))) {
    HostNoteClose(opened);
    return st;
  }
  // A copy is a new note: new originator id, no note id, a title no design note has.
  ORIGINATORID oid;
  st = HostDbNewOriginatorId(db, &oid);
  if (!st) st = HostNoteSetInfo(copy, NOTE_INFO_OID, &oid);
  if (!st) st = HostNoteSetInfo(copy, NOTE_INFO_ID, nullptr);
  // Leaves room for the longest suffix, four digits, and the closing NUL.
  if (!st && std::strlen(copyTitle) + 5 >= kValueSlotSize) st = STS_BAD_ARGUMENT;
  if (!st) {
    st = STS_NO_FREE_NAME;
    // Tries "Memo", then "Memo1" up to "Memo9998". The first title the lookup does not find is
    // taken and stays in ValueSlot1 for the two writes below, so nothing may use that slot in
    // between. copyTitle itself must not lie in it.
    for (uint16_t i = 0; i < kMaxCopyCandidates; ++i) {
      if (i == 0)
        std::snprintf(session->ValueSlot1, kValueSlotSize, "%s", copyTitle);
      else
        std::snprintf(session->ValueSlot1, kValueSlotSize, "%s%d", copyTitle, i);
      uint32_t found = 0;
      if (HostDesignFindByName(db, session->ValueSlot1, NOTE_CLASS_FORM, pattern, &found) != NOERROR) {
        st = NOERROR;
        break;
      }
    }
  }
  if (!st) st = setText(copy, "$TITLE", session->ValueSlot1);
  if (!st) st = setText(copy, "$$ScriptName", session->ValueSlot1);
  // The source note is no longer needed whether or not the copy succeeded; the copy is closed only
  // on failure.
  HostNoteClose(opened);
  if (st) {
    HostNoteClose(copy);
    return st;
  }
  *note = copy;
  return NOERROR;
}

STATUS OpenDatabaseAndNote(LSXLsiSession* session, const char* server, const char* path, uint32_t noteId,
                           const char* formName, const char* pattern, const char* copyTitle, DHANDLE* db,
                           DHANDLE* note, uint32_t openFlags, uint16_t decrypt, uint8_t* keyArea) {
  if (STATUS st = OpenDatabase(session, server, path, db)) return st;
  // On failure both handles are zeroed, so the caller has nothing to close.
  if (STATUS st = OpenNote(session, *db, noteId, formName, pattern, copyTitle, note, openFlags, decrypt, keyArea)) {
    HostDbClose(*db);
    *db = 0;
    *note = 0;
    return st;
  }
  return NOERROR;
}

STATUS OpenNoteByUNID(LSXLsiSession*, DHANDLE db, const UNIVERSALNOTEID_tag* unid, DHANDLE* note,
                      uint16_t openFlags, uint16_t decrypt, uint8_t* keyArea) {
  DHANDLE opened = 0;
  if (STATUS st = HostNoteOpenByUnid(db, unid, openFlags, &opened)) {
    EchoMessage("TARNO: Unable to find note using Universal ID.");
    return st;
  }
  if (STATUS st = decryptIfSealed(opened, decrypt, keyArea)) {
    HostNoteClose(opened);
    return st;
  }
  *note = opened;
  return NOERROR;
}

uint16_t GetItemType(DHANDLE note, const char* name) {
  if (!name) return 0;
  uint16_t type = 0;
  // A failed lookup gives 0, as a null name does.
  if (NSFItemInfo(note, name, static_cast<uint16_t>(std::strlen(name)), nullptr, &type, nullptr, nullptr)) return 0;
  return type;
}

// The note goes before the database it belongs to. Zero handles are skipped, and the result is
// NOERROR whatever was passed.
STATUS CloseNoteAndDatabase(DHANDLE db, DHANDLE note) {
  if (note) HostNoteClose(note);
  if (db) HostDbClose(db);
  return NOERROR;
}

STATUS CreateDesignElementNote(LSXLsiSession* session, const char* kind, const char* server, const char* path,
                               const char* name, const char* pattern, const char* contentItem, uint16_t overwrite) {
  DHANDLE db = 0;
  if (STATUS st = OpenDatabase(session, server, path, &db)) {
    if (!session->SuppressMessagesFlag) {
      std::snprintf(session->ValueSlot1, kValueSlotSize, "TARNO: Database '%s' on server '%s' could not be accessed.",
                    path ? path : "", server ? server : "");
      EchoMessage(session->ValueSlot1);
    }
    return st;
  }
  if (!name) name = "";
  uint32_t existing = 0;
  // The lookup goes by name and pattern, not by kind, so the caller must pass a pattern that fits
  // the kind.
  if (findDesign(db, name, pattern, &existing) == NOERROR) {
    if (!overwrite) {
      if (!session->SuppressMessagesFlag) {
        std::snprintf(session->ValueSlot1, kValueSlotSize, "TARNO: %s '%s' already exists.", kind ? kind : "", name);
        EchoMessage(session->ValueSlot1);
      }
      // An existing element without overwrite counts as success: nothing is changed, and only the
      // message tells the caller's user.
      HostDbClose(db);
      return NOERROR;
    }
    // Overwriting keeps the element and clears only its content.
    DHANDLE note = 0;
    STATUS st = HostNoteOpen(db, existing, 0, &note);
    if (st) {
      HostDbClose(db);
      return st;
    }
    if (contentItem) {
      st = HostItemDelete(note, contentItem, static_cast<uint16_t>(std::strlen(contentItem)));
      // A missing content item is already clear, so the note is still updated.
      if (ERR(st) == ERR_ITEM_NOT_FOUND) st = NOERROR;
    }
    if (!st) st = HostNoteUpdate(note, 0);
    CloseNoteAndDatabase(db, note);
    return st;
  }
  DHANDLE note = 0;
  if (STATUS st = HostNoteCreate(db, &note)) {
    HostDbClose(db);
    return st;
  }
  Kind k = kindOf(kind);
  STATUS st = writeDesignItems(session, note, k, name);
  if (!st) {
    // Must agree with the class findDesign searches, or a later call would not find the shared
    // field created here.
    uint16_t cls = k == Kind::SharedField ? NOTE_CLASS_FIELD : NOTE_CLASS_FORM;
    st = HostNoteSetInfo(note, NOTE_INFO_CLASS, &cls);
  }
  // Nothing is saved until this update; after any earlier failure the new note is just closed.
  if (!st) st = HostNoteUpdate(note, 0);
  CloseNoteAndDatabase(db, note);
  return st;
}
