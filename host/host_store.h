// The note store: databases (SQLite files under the data directory), notes
// as working copies, their items, database objects and attachments, design
// notes and the design collection.
#pragma once
#include <cstdint>
#include <string>

#include "host/host_ids.h"
#include "host/host_types.h"

// The host layer is the platform's interface: visible to programs that embed the library.
#pragma GCC visibility push(default)

// ---- Databases ----
constexpr uint16_t kMaxNetPath = 256;  // characters of a full database path
constexpr uint32_t kDesignCollectionId = 0xFFFF0020u;
constexpr uint32_t kDefaultViewNoteId = 0x8008u;

// Creates an empty database file (the store never creates one on open).
STATUS HostDbCreate(const char* path);
// The data directory itself opens too: its handle serves HostDbFindReplicaPath
// and HostDbClose only.
STATUS HostDbOpen(const char* path, DHANDLE* db);
STATUS HostDbClose(DHANDLE db);
// The path as it was opened (at most 256 characters and a NUL); the optional
// expanded path is the file's full path.
STATUS HostDbGetPath(DHANDLE db, char* canonical, char* expanded = nullptr);
STATUS HostDbGetReplicaInfo(DHANDLE db, DBREPLICAINFO_tag* info);
// The path, relative to the data directory, of a database file under the
// opened data directory whose replica id is the given one (the first such
// path in name order); ERR_HOST_NO_DATABASE when there is none. Links are not
// followed, so the path never leads outside the directory. path holds
// pathSize bytes (kMaxNetPath is enough).
STATUS HostDbFindReplicaPath(DHANDLE directory, const tagTIMEDATE* replicaId, char* path, uint16_t pathSize);
STATUS HostDbNewOriginatorId(DHANDLE db, ORIGINATORID_tag* oid);
// "server!!path" into a buffer of 257 bytes.
STATUS HostBuildNetPath(uint16_t port, const char* server, const char* path, char* fullPath);

// ---- Notes ----
constexpr uint16_t NOTE_INFO_DB = 0;          // DHANDLE
constexpr uint16_t NOTE_INFO_ID = 1;          // uint32_t
constexpr uint16_t NOTE_INFO_OID = 2;         // ORIGINATORID_tag
constexpr uint16_t NOTE_INFO_CLASS = 3;       // uint16_t
constexpr uint16_t NOTE_INFO_MODIFIED = 4;    // tagTIMEDATE (get only)

STATUS HostNoteOpen(DHANDLE db, uint32_t noteId, uint16_t flags, DHANDLE* note);
STATUS HostNoteOpenExt(DHANDLE db, uint32_t noteId, uint32_t flags, DHANDLE* note);
STATUS HostNoteOpenByUnid(DHANDLE db, const UNIVERSALNOTEID_tag* unid, uint16_t flags, DHANDLE* note);
STATUS HostNoteCreate(DHANDLE db, DHANDLE* note);
STATUS HostNoteCopy(DHANDLE note, DHANDLE* copy);
// Writes the working copy as the stored note in one transaction.
STATUS HostNoteUpdate(DHANDLE note, uint16_t flags);
STATUS HostNoteClose(DHANDLE note);
STATUS HostNoteDelete(DHANDLE db, uint32_t noteId, uint16_t flags);
// Deletes every profile document of that name (a "$ProfileName" text item).
STATUS HostProfileDelete(DHANDLE db, const char* name);
STATUS HostNoteGetInfo(DHANDLE note, uint16_t selector, void* value);
// Selector 1 with a null value (or a value of 0) clears the note id.
STATUS HostNoteSetInfo(DHANDLE note, uint16_t selector, const void* value);
// Despite the name: reads a stored note's identity by its note id without opening it.
STATUS HostNoteIdFromUnid(DHANDLE db, uint32_t noteId, ORIGINATORID_tag* oid, tagTIMEDATE* modified,
                          uint16_t* noteClass);

// Sealing: our databases hold no encrypted notes unless a test marks one.
constexpr uint16_t NOTE_SEALED = 0x0001;
constexpr size_t kNoteKeySize = 19;  // the attachment key area a decryption fills
STATUS HostNoteSignSealInfo(DHANDLE note, uint16_t* flags);
STATUS HostNoteDecrypt(DHANDLE note, uint16_t flags, uint8_t* keyArea);

// ---- Items ----
constexpr uint32_t kMaxItemValue = 65535;  // stored bytes of one value, type word included

// First item of the name (every item when the name is null or empty).
STATUS NSFItemInfo(DHANDLE note, const char* name, uint16_t nameLength, BLOCKID* item, uint16_t* type,
                   BLOCKID* value, uint32_t* valueLength);
// Next item of the same name after prev (or the next item whatever its name).
STATUS NSFItemInfoNext(DHANDLE note, BLOCKID prev, const char* name, uint16_t nameLength, BLOCKID* item,
                       uint16_t* type, BLOCKID* value, uint32_t* valueLength);
STATUS HostItemAppend(DHANDLE note, uint16_t flags, const char* name, uint16_t nameLength, uint16_t type,
                      const void* value, uint32_t valueLength);
// The block holds the value with its type word; the host owns it on success.
STATUS HostItemAppendBlock(DHANDLE note, uint16_t flags, const char* name, uint16_t nameLength, DHANDLE block,
                           uint32_t length);
STATUS HostItemAppendObject(DHANDLE note, uint16_t flags, const char* name, uint16_t nameLength, DHANDLE block,
                            uint32_t length);
STATUS HostItemDelete(DHANDLE note, const char* name, uint16_t nameLength);
// Deletes the one item at that location (the others of its name stay), so
// that a replacement can drop the old pieces once the new ones are in.
STATUS HostItemDeleteByBlock(DHANDLE note, BLOCKID item);
STATUS HostItemCopy(DHANDLE note, BLOCKID item);
// The item's name (NUL-terminated, at most size-1 bytes) and flags.
STATUS HostItemQueryName(DHANDLE note, BLOCKID item, char* name, uint16_t size, uint16_t* flags);
uint16_t HostItemConvertToText(DHANDLE note, const char* name, char* buffer, uint16_t size, char separator);
// Replacing setters: the old items of the name go only once the new one is in.
STATUS HostItemSetText(DHANDLE note, const char* name, const char* text, uint16_t length);
STATUS HostItemSetNumber(DHANDLE note, const char* name, const double* number);
STATUS HostItemSetTime(DHANDLE note, const char* name, const tagTIMEDATE* time);
uint16_t HostItemGetText(DHANDLE note, const char* name, char* buffer, uint16_t size);
BOOL HostItemGetTime(DHANDLE note, const char* name, tagTIMEDATE* time);
STATUS HostItemTextListAppend(DHANDLE note, const char* name, BOOL allowDuplicates, const char* text,
                              uint16_t length);
uint16_t HostItemTextListCount(DHANDLE note, const char* name);
uint16_t HostItemTextListEntry(DHANDLE note, const char* name, uint16_t index, char* buffer, uint16_t size);

// ---- Objects and attachments ----
constexpr uint32_t kObjectReadAll = 0xFFFFFFFFu;

STATUS HostObjectAlloc(DHANDLE db, uint32_t size, uint16_t objectClass, uint16_t privileges, uint32_t* objectId);
STATUS HostObjectWrite(DHANDLE db, uint32_t objectId, DHANDLE block, uint32_t offset, uint32_t length);
// A new host block with the bytes; the caller frees it.
STATUS HostObjectRead(DHANDLE db, uint32_t objectId, uint32_t offset, uint32_t length, DHANDLE* block);
// The same bytes read straight into the caller's memory of room bytes (no
// host block, no copy): ERR_HOST_BAD_ARG when they do not fit; *read: how
// many were read (fewer than asked where the object ends first).
STATUS HostObjectReadInto(DHANDLE db, uint32_t objectId, uint32_t offset, uint32_t length, void* into, uint32_t room,
                          uint32_t* read);
STATUS HostObjectGetSize(DHANDLE db, uint32_t objectId, uint32_t* size, uint16_t* objectClass = nullptr,
                         uint16_t* privileges = nullptr);
STATUS HostObjectFree(DHANDLE db, uint32_t objectId);

STATUS HostAttachFile(DHANDLE note, const char* itemName, uint16_t itemNameLength, const char* diskPath,
                      const char* attachName, uint16_t flags);
// The same attachment from a file the caller gives up: it removes the name
// after the call and never writes the file again, so a large file's bytes
// are kept where they lie instead of being copied.
STATUS HostAttachFileGivenUp(DHANDLE note, const char* itemName, uint16_t itemNameLength, const char* diskPath,
                             const char* attachName, uint16_t flags);
// The same attachment made from bytes in memory (no file on disk): its
// times are the host's present time.
STATUS HostAttachBytes(DHANDLE note, const char* itemName, uint16_t itemNameLength, const void* data, uint32_t size,
                       const char* attachName, uint16_t flags);
STATUS HostExtractFile(DHANDLE note, BLOCKID item, const char* diskPath);
STATUS HostDetachFile(DHANDLE note, BLOCKID item);
// OLE objects: the object is stored as an attachment-like item named by the
// object name, described by a "$OLEOBJINFO" item holding its 0xFFC1 record.
// Extract writes the object's bytes to the path; attach reads the file at
// the path into a new object of the note under that name (refused when the
// note already has one of that name).
STATUS HostOleObjectExtract(DHANDLE note, const char* objectName, const char* diskPath, uint32_t flags,
                            uint16_t storage, uint32_t reserved);
STATUS HostOleObjectAttach(DHANDLE note, const char* diskPath, const char* objectName, uint16_t storage,
                           const char* description, const char* itemName, const uint8_t* classId,
                           uint16_t format, BOOL scripted, BOOL control, uint32_t reserved);
// Removes the object of that name and its information record.
STATUS HostOleObjectDelete(DHANDLE note, const char* objectName, uint16_t storage, uint32_t flags, uint32_t reserved);
using HostAttachmentReadCallback = STATUS (*)(const uint8_t* data, uint32_t length, void* context);
STATUS HostAttachmentRead(DHANDLE note, BLOCKID item, const uint8_t* key, uint32_t flags,
                          HostAttachmentReadCallback callback, void* context);
// The index-th attachment (0 first): its name and, optionally, size and times.
BOOL HostAttachmentGetInfo(DHANDLE note, uint16_t index, char* name, uint16_t nameSize, uint32_t* fileSize = nullptr,
                           tagTIMEDATE* created = nullptr, tagTIMEDATE* modified = nullptr);

// ---- Design notes and the design collection ----
STATUS HostDesignFindByName(DHANDLE db, const char* name, uint16_t noteClass, const char* pattern,
                            uint32_t* noteId);
STATUS HostDesignNotePrepare(DHANDLE note);
STATUS HostDesignNoteFinish(DHANDLE db, DHANDLE note, uint32_t flags);
STATUS HostViewOpen(DHANDLE viewDb, DHANDLE dataDb, uint32_t viewNoteId, uint32_t flags, uint16_t* collection);
STATUS HostViewUpdate(uint16_t collection);
STATUS HostViewClose(uint16_t collection);

namespace host {
// True when the design flags match the pattern (see design matching).
bool designFlagsMatch(const std::string& pattern, const std::string& flags);
// Maps "server" of "server!!path" to a local directory; an empty dir removes it.
void setServerDirectory(const std::string& server, const std::string& dir);
// Makes universal and replica ids repeatable.
void setIdSeed(uint64_t seed);
// Piece size of HostAttachmentRead (default 4,096).
void setAttachmentPieceSize(uint32_t size);
// Marks an open note as sealed; a non-zero decryptStatus makes HostNoteDecrypt fail with it.
STATUS setNoteSealed(DHANDLE note, bool sealed, STATUS decryptStatus = 0);
// Entries of an open design collection (design note ids, ascending).
size_t collectionEntryCount(uint16_t collection);
size_t openNotes();
size_t openDatabases();
}  // namespace host

#pragma GCC visibility pop
