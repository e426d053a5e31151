// Inner model of the note store, shared by its source files only.
#pragma once
#include <sqlite3.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/host_store.h"

namespace host::store {

using Bytes = std::vector<uint8_t>;

struct StoredItem {
  std::string name;
  uint16_t flags = 0;
  Bytes value;  // type word included
};

struct StoredNote {
  uint32_t id = 0;
  ORIGINATORID oid{};
  uint16_t noteClass = NOTE_CLASS_DOCUMENT;
  TIMEDATE modified{};
  std::vector<StoredItem> items;
};

// An item of an open note. Its value lives in a host block that never
// moves, so that its location stays valid while other items come and go:
// most values share a pool block of the note (at their offset), a value
// the caller handed over keeps its own block. Deleted items keep their
// position so that walks from them go on.
struct WorkItem {
  std::string name;
  uint16_t flags = 0;
  DHANDLE value = 0;
  uint16_t offset = 0;  // of the value in its block
  bool pooled = false;  // the block is a pool that goes with its last value
  uint32_t length = 0;
  bool live = true;
};

struct Database;

// An attached file's object that no saved note refers to yet. Its bytes stay
// out of the database until a save takes it in: a message's spilled part
// that is dropped unsaved never passes through the database's pages (nor
// its log), and nothing of it is left there. Small objects are held in
// memory, larger ones in an anonymous temporary file (mode 0600, unlinked
// at once) that goes with its descriptor.
struct PendingObject {
  uint16_t objectClass = 0;
  uint16_t privileges = 0;
  uint32_t size = 0;
  Bytes bytes;  // in memory
  int fd = -1;  // or in the file

  PendingObject() = default;
  PendingObject(const PendingObject&) = delete;
  PendingObject& operator=(const PendingObject&) = delete;
  ~PendingObject();
};

// An open note's own lock: work on its items holds it, beside its
// database's lock shared. A copy or an assignment of the note leaves it be.
struct NoteLock {
  NoteLock() = default;
  NoteLock(const NoteLock&) {}
  NoteLock& operator=(const NoteLock&) { return *this; }
  std::recursive_mutex mutex;
};

struct OpenNote {
  NoteLock lock;
  DHANDLE handle = 0;
  uint8_t list = 0;  // the database's list (see NoteList) that holds it
  std::shared_ptr<Database> db;
  DHANDLE dbHandle = 0;
  uint32_t noteId = 0;
  ORIGINATORID oid{};
  uint16_t noteClass = NOTE_CLASS_DOCUMENT;
  TIMEDATE modified{};
  std::vector<WorkItem> items;
  DHANDLE pool = 0;  // the pool that new values go into (the note holds it)
  std::set<uint32_t> touchedObjects;  // objects ever referenced by this copy
  bool sealed = false;
  STATUS decryptStatus = 0;
  // Set, under the note's own lock, by a close that held its database
  // shared: a guard that waited for the lock finds the note gone.
  bool closed = false;
};

// A readers/writer lock whose readers count in slots of their own (a
// thread keeps its slot): threads taking it shared at once write no common
// memory, where one counter for all passed between their processors on
// every item read. A writer announces itself, so that new readers wait, and
// waits until every slot is empty; writers take turns.
class SlottedSharedMutex {
 public:
  void lock();
  void unlock();
  void lock_shared();
  void unlock_shared();

 private:
  static constexpr size_t kSlots = 16;
  // A cache line apart, without asking the allocator for an alignment
  // (the lock lives inside objects made by make_shared).
  struct Slot {
    std::atomic<uint32_t> readers{0};
    char apart[60];
  };
  bool drained() const;
  void wakeWriter();
  Slot slots_[kSlots];
  std::atomic<bool> writing_{false};
  std::mutex writers_;  // one writer at a time
  std::mutex wait_;     // for the waits below
  std::condition_variable drainedCv_, writtenCv_;
};

// A readers/writer lock that a thread may take again while it holds it (a
// nested call keeps the mode of the outer one); a thread holding it shared
// never asks for it alone (it would wait for itself, so that aborts). The
// store and each database have one.
class ReentrantSharedLock {
 public:
  void lock();
  void unlock() { release(); }
  void lock_shared();
  void unlock_shared() { release(); }

 private:
  void release();
  SlottedSharedMutex mutex_;
};

// A database's lock. Work on the items of one of its open notes, reads of
// its objects, and the making, opening and closing of notes that refer to
// no object hold it shared (with the note's own lock): threads that share a
// mail box read, fill, make and drop their own notes side by side. Saving
// notes, closing one that refers to objects and writing objects hold it
// alone. Its connection is opened serialised, so that shared readers may
// use it at once.
using DatabaseLock = ReentrantSharedLock;

// One database file's turn, shared by the opens of its path and its
// loaded copy: its file is read by one open at a time, and never while an
// earlier copy of it still closes (sweeps its objects, flushes its log).
// Neither is done with the store's lock held.
struct DatabaseFile {
  std::mutex opening;  // held by an open of the path from its look-up to its load
  std::mutex lock;     // guards copies, for the wait below
  std::condition_variable closed;
  uint32_t copies = 0;  // loaded and not yet closed
};

// A part of a database's open notes, with the entries of the last note
// closed there, kept for the next one made or opened there (a mail
// conversion opens and closes one note per message). A note goes into the
// list of the thread that makes it: threads that share a mail box make and
// drop their notes each in a list of its own, not all under one lock.
struct NoteList {
  std::mutex lock;
  std::set<OpenNote*> notes;
  std::shared_ptr<OpenNote> spare;
  std::set<OpenNote*>::node_type spareListing;
  char apart[64];  // the next list's lock on a line of its own
};
constexpr size_t kNoteLists = 16;

struct Database {
  std::string key;       // full path of the file
  std::shared_ptr<DatabaseFile> file;  // set once it is loaded
  sqlite3* sql = nullptr;
  DBREPLICAINFO_tag replica{};
  uint32_t nextNoteId = 4;
  uint32_t nextObjectId = 1;
  std::map<uint32_t, StoredNote> notes;
  std::map<std::string, uint32_t> byUnid;          // 16 unid bytes -> note id
  std::map<uint32_t, uint32_t> objectRefs;         // object id -> stored references
  std::map<std::pair<uint16_t, std::string>, std::set<uint32_t>> designIndex;  // (class, lower name)
  std::map<uint32_t, PendingObject> pending;  // attached objects not saved yet
  // Handles open on it (changed with the store held alone).
  uint32_t handles = 0;
  // Its open notes, each list under its own lock: notes are made, opened
  // and closed with the database held shared. Work that reads other open
  // notes holds the database alone, which keeps them still.
  NoteList lists[kNoteLists];
  // Held, beside the store's lock shared, by work on one of the database's
  // open notes and by the making, opening and closing of its notes
  // (shared), and by saves and the sweep of objects (alone); see NoteGuard,
  // DatabaseGuard.
  DatabaseLock itemLock;

  ~Database();
};

struct DbHandle {
  std::shared_ptr<Database> db;
  std::string openedPath;
};

struct Collection {
  std::shared_ptr<Database> db;
  std::vector<uint32_t> entries;
  uint32_t viewNoteId = 0;        // kDesignCollectionId for the design collection
  DHANDLE dataDb = 0;             // the handle the view's documents are read through
  std::vector<std::string> keys;  // lower-case key of each entry (views only)
};

// Builds a view's entries: the documents its selection takes, sorted by key.
STATUS fillView(Collection& c);

// The store's lock. Work on the store as a whole (databases opened and
// closed, views, design, copies between notes) holds it alone. Work on one
// database's notes and objects (made, opened, read, written, attached,
// saved and closed) holds it shared, with that database's own lock, so that
// notes of different databases never wait on each other.
using StoreLock = ReentrantSharedLock;

// Open notes by handle, split by handle into shards with a lock each: a
// thread working on its own note seldom meets another on a shard's lock,
// which is held only for a look-up, an insertion or a removal.
struct alignas(64) NoteShard {
  std::mutex lock;
  // Shared with the guards at work on a note, so that a note closed while
  // one waits for it stays whole until that guard lets it go.
  std::map<DHANDLE, std::shared_ptr<OpenNote>> notes;
  uint32_t nextSerial = 0;  // of the next note handle made here
};
constexpr size_t kNoteShards = 32;

struct Store {
  StoreLock lock;
  std::map<DHANDLE, DbHandle> dbs;
  NoteShard noteShards[kNoteShards];
  std::map<std::string, std::weak_ptr<Database>> byKey;
  std::map<std::string, std::weak_ptr<DatabaseFile>> files;  // by the full path
  std::map<std::string, std::string> servers;  // lower-case server -> directory
  std::map<DHANDLE, std::string> directories;  // handles of the data directory opened as a whole
  std::map<std::string, std::string> replicaPaths;  // 8 replica id bytes -> path found last
  std::map<uint16_t, Collection> collections;
  DHANDLE nextDb = 0x20000001u;
  uint32_t pieceSize = 4096;
  // Notes are made and opened with the store held shared: their ids are
  // drawn without a lock (their handles in their shard, under its lock).
  std::atomic<uint64_t> idState{std::random_device{}() * 0x9E3779B97F4A7C15ull ^ std::random_device{}()};
};

Store& theStore();
using Guard = std::lock_guard<StoreLock>;

// What a guard's work touches of a database: the items of one note (or
// reads of its objects), which others may do at once, or what all its notes
// share (its notes made, opened, saved or closed, objects written).
enum class Work { Items, Database };

// Work on one open note: the store shared, the note's database shared with
// the note's own lock (Work::Items) or the database alone (Work::Database).
// note() is null when the handle names no open note (or the note was closed
// while the guard waited for its database).
class NoteGuard {
 public:
  explicit NoteGuard(DHANDLE note, Work work = Work::Items);
  OpenNote* note() const { return note_; }

 private:
  std::shared_lock<StoreLock> store_;
  std::shared_lock<DatabaseLock> shared_;
  std::unique_lock<DatabaseLock> alone_;
  std::shared_ptr<OpenNote> held_;  // kept alive while its lock is held
  std::unique_lock<std::recursive_mutex> noteLock_;
  OpenNote* note_ = nullptr;
};

// Work on one database's notes (making and opening them) or objects: the
// store shared, the database alone (or shared for Work::Items: reads of
// what no shared holder changes). db() is null when the handle names no
// database.
class DatabaseGuard {
 public:
  explicit DatabaseGuard(DHANDLE db, Work work = Work::Database);
  DbHandle* db() const { return db_; }

 private:
  std::shared_lock<StoreLock> store_;
  DbHandle* db_ = nullptr;
  std::shared_lock<DatabaseLock> shared_;
  std::unique_lock<DatabaseLock> alone_;
};

DbHandle* findDb(DHANDLE db);
OpenNote* findNote(DHANDLE note);
// The open note with its owners' hold (null when the handle names none).
std::shared_ptr<OpenNote> heldNote(DHANDLE note);
NoteShard& noteShard(DHANDLE note);

// Item names compare ignoring ASCII case.
bool sameName(std::string_view a, std::string_view b);
std::string lowerAscii(std::string_view s);
std::string_view nameView(const char* name, uint16_t length);

// Bytes of an open note's item value.
Bytes valueBytes(const WorkItem& item);
// The value's bytes, locked (null when the block is gone); unlockValue after.
const uint8_t* lockValue(const WorkItem& item);
void unlockValue(const WorkItem& item);
// Makes room for about that many bytes of values in one pool of the note,
// so that a note opened whole costs one block (best effort: appends make
// their own room when this could not).
void reserveValues(OpenNote& note, uint64_t bytes);
// Drops every item's value and the note's hold on its pool.
void freeItems(OpenNote& note);
// The object id an open note's item refers to (0 for none), read in place.
uint32_t itemObject(const WorkItem& item);
// Appends an item whose value is a host block the store now owns.
STATUS adoptItem(OpenNote& note, std::string name, uint16_t flags, DHANDLE block, uint32_t length);
// Appends an item with a copy of the value (type word included).
STATUS appendItemBytes(OpenNote& note, std::string name, uint16_t flags, const uint8_t* value, uint32_t length);
// Appends an item whose value is the type word, the data and an optional tail.
STATUS appendTypedItem(OpenNote& note, std::string name, uint16_t flags, uint16_t type, const void* data,
                       uint32_t length, const void* tail = nullptr, uint32_t tailLength = 0);
void dropItem(WorkItem& item);
// First live item of the name, or null.
WorkItem* firstItem(OpenNote& note, std::string_view name);
// The object id of an attachment value, 0 when the value is none.
uint32_t attachmentObject(const uint8_t* value, size_t length);

// Stored text of a note's item (text or first entry of a text list).
bool storedText(const StoredNote& note, std::string_view name, std::string* text);
void indexDesign(Database& db, const StoredNote& note, bool add);

// Objects (SQLite). Callers hold the object's database alone (or the whole store).
// A new object of the size, zero filled, or holding data (size bytes) when given.
STATUS objectAlloc(Database& db, uint32_t size, uint16_t objectClass, uint16_t privileges, uint32_t* id,
                   const uint8_t* data = nullptr);
// A new pending object of the size filled from the open file (read from its
// position); ERR_HOST_IO and no object when the file holds fewer bytes.
// With keepFile a large object keeps the file itself (the caller gave it up)
// rather than a copy.
STATUS objectAllocFromFile(Database& db, int fd, uint32_t size, uint16_t objectClass, uint16_t privileges,
                           uint32_t* id, bool keepFile = false);
// Writes a pending object into the database as a row of its own inside the
// caller's transaction; it stays pending until the caller drops it from
// there once the transaction has committed.
bool storePending(Database& db, uint32_t id, const PendingObject& p);
// Writes the stored counter of object ids (inside the caller's transaction).
bool storeObjectCounter(Database& db, uint32_t next);
STATUS objectWrite(Database& db, uint32_t id, const uint8_t* data, uint32_t offset, uint32_t length);
STATUS objectRead(Database& db, uint32_t id, uint32_t offset, uint32_t length, Bytes* out);
// The same range read into the caller's room bytes at into (ERR_HOST_BAD_ARG
// when it is larger); *read: its length.
STATUS objectReadInto(Database& db, uint32_t id, uint32_t offset, uint32_t length, uint8_t* into, uint32_t room,
                      uint32_t* read);
STATUS objectSize(Database& db, uint32_t id, uint32_t* size, uint16_t* objectClass, uint16_t* privileges);
STATUS objectDelete(Database& db, uint32_t id);
// True when an open note of the database other than except refers to the object.
bool referencedByOpenNote(const Database& db, uint32_t id, const OpenNote* except);
// Drops the candidates that nothing refers to any more.
void sweepObjects(Database& db, const std::set<uint32_t>& candidates);

// A small statement helper.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  bool ok() const { return stmt_ != nullptr; }
  Statement& bind(int i, int64_t v);
  Statement& bind(int i, const void* data, size_t length);
  Statement& bindZero(int i, uint32_t length);
  int step();
  // Ready for the next step with new bindings.
  void reset();
  int64_t integer(int col);
  Bytes blob(int col);
  sqlite3_stmt* raw() { return stmt_; }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};
bool exec(sqlite3* db, const char* sql);

}  // namespace host::store
