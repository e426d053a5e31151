// Database objects and the file attachments that refer to them.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "host/host_env.h"
#include "host/host_mem.h"
#include "host/host_time.h"
#include "host/host_store_internal.h"
#include "host/regular_file.h"

namespace host::store {

namespace {
// Objects up to this size are held in memory while pending: no larger than
// the one chunk an attach through the database used to read with.
constexpr uint32_t kPendingInMemory = 64u << 10;

// Reads want bytes of the file; false when it ends early or fails.
bool readFully(int fd, uint8_t* into, size_t want) {
  size_t got = 0;
  while (got < want) {
    ssize_t r = ::read(fd, into + got, want - got);
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}
}  // namespace

bool storeObjectCounter(Database& db, uint32_t next) {
  Statement meta(db.sql, "UPDATE meta SET value = ? WHERE key = 'next_object'");
  meta.bind(1, &next, sizeof next);
  return meta.step() == SQLITE_DONE;
}

STATUS objectAlloc(Database& db, uint32_t size, uint16_t objectClass, uint16_t privileges, uint32_t* id,
                   const uint8_t* data) {
  uint32_t next = db.nextObjectId;
  if (next == 0) return ERR_HOST_IO;
  if (size <= kPendingInMemory) {
    // Pending in memory until a save takes it in: a received message's
    // parts cost no transaction (nor a flush of the log) each, and a
    // message dropped unsaved leaves nothing in the database.
    PendingObject& p = db.pending.try_emplace(next).first->second;
    p.objectClass = objectClass;
    p.privileges = privileges;
    p.size = size;
    if (data)
      p.bytes.assign(data, data + size);
    else
      p.bytes.assign(size, 0);
    db.nextObjectId = next + 1;
    *id = next;
    return NOERROR;
  }
  bool ok = exec(db.sql, "BEGIN IMMEDIATE");
  if (ok) {
    Statement ins(db.sql, "INSERT INTO objects(id, class, privileges, data) VALUES(?, ?, ?, ?)");
    ins.bind(1, next).bind(2, objectClass).bind(3, privileges);
    if (data)
      ins.bind(4, data, size);
    else
      ins.bindZero(4, size);
    ok = ins.step() == SQLITE_DONE && storeObjectCounter(db, next + 1) && exec(db.sql, "COMMIT");
    if (!ok) exec(db.sql, "ROLLBACK");
  }
  if (!ok) return ERR_HOST_IO;
  db.nextObjectId = next + 1;
  *id = next;
  return NOERROR;
}

PendingObject::~PendingObject() {
  if (fd >= 0) ::close(fd);
}

namespace {
constexpr size_t kCopyChunk = size_t{64} << 10;
// A read of this much lets the connection's cache go after it.
constexpr size_t kLargeObjectRead = size_t{1} << 20;

// An anonymous file (mode 0600, no name left) in the directory; -1 when none can be made.
int anonymousFile(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0 || dir.empty()) return fd;
  // A file system without unnamed files: a private name, unlinked at once.
  std::string name = dir + "/.corvane-object-XXXXXX";
  fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd >= 0) ::unlink(name.c_str());
  return fd;
}

// Copies size bytes from one file (from its position) to the other; false
// when the source ends early or a write fails.
bool copyFile(int from, int to, uint32_t size) {
  uint32_t done = 0;
  // The kernel copies without passing the bytes through this process.
  while (done < size) {
    const ssize_t n = ::copy_file_range(from, nullptr, to, nullptr, size - done, 0);
    if (n <= 0) break;
    done += static_cast<uint32_t>(n);
  }
  if (done == size) return true;
  // Where the kernel cannot (or stopped): the rest through one chunk.
  const size_t chunkSize = std::min<size_t>(kCopyChunk, size - done);
  const auto chunk = std::make_unique_for_overwrite<uint8_t[]>(chunkSize);
  while (done < size) {
    const size_t want = std::min<size_t>(chunkSize, size - done);
    if (!readFully(from, chunk.get(), want)) return false;
    for (size_t put = 0; put < want;) {
      const ssize_t w = ::write(to, chunk.get() + put, want - put);
      if (w <= 0) return false;
      put += static_cast<size_t>(w);
    }
    done += static_cast<uint32_t>(want);
  }
  return true;
}

// Reads length bytes at offset of a pending object.
bool readPending(const PendingObject& p, uint32_t offset, size_t length, uint8_t* into) {
  if (length == 0) return true;
  if (p.fd < 0) {
    std::memcpy(into, p.bytes.data() + offset, length);
    return true;
  }
  for (size_t got = 0; got < length;) {
    const ssize_t r = ::pread(p.fd, into + got, length - got, static_cast<off_t>(offset + got));
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

PendingObject* pendingOf(Database& db, uint32_t id) {
  auto it = db.pending.find(id);
  return it == db.pending.end() ? nullptr : &it->second;
}
}  // namespace

STATUS objectAllocFromFile(Database& db, int fd, uint32_t size, uint16_t objectClass, uint16_t privileges,
                           uint32_t* id, bool keepFile) {
  const uint32_t next = db.nextObjectId;
  if (next == 0) return ERR_HOST_IO;
  PendingObject& p = db.pending.try_emplace(next).first->second;
  p.objectClass = objectClass;
  p.privileges = privileges;
  p.size = size;
  bool ok;
  if (size <= kPendingInMemory) {
    p.bytes.resize(size);
    ok = readFully(fd, p.bytes.data(), size);
  } else if (keepFile) {
    // The caller gave the file up: its bytes wait where they are.
    p.fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    ok = p.fd >= 0;
  } else {
    // The store's own directory first: the database's file system has room for its objects.
    p.fd = anonymousFile(std::filesystem::path(db.key).parent_path().string());
    if (p.fd < 0) p.fd = anonymousFile(P_tmpdir);
    ok = p.fd >= 0 && copyFile(fd, p.fd, size);
  }
  if (!ok) {
    db.pending.erase(next);
    return ERR_HOST_IO;
  }
  // The id is the database's from now on; a save writes the counter with the object.
  db.nextObjectId = next + 1;
  *id = next;
  return NOERROR;
}

bool storePending(Database& db, uint32_t id, const PendingObject& p) {
  Statement ins(db.sql, "INSERT INTO objects(id, class, privileges, data) VALUES(?, ?, ?, ?)");
  ins.bind(1, id).bind(2, p.objectClass).bind(3, p.privileges);
  if (p.fd < 0) {
    ins.bind(4, p.bytes.data(), p.size);
    return ins.step() == SQLITE_DONE;
  }
  // The row is inserted zero filled (SQLite keeps the zeros out of the
  // record it builds) and the file's bytes go in through a blob handle.
  ins.bindZero(4, p.size);
  if (ins.step() != SQLITE_DONE) return false;
  if (p.size == 0) return true;
  sqlite3_blob* blob = nullptr;
  if (sqlite3_blob_open(db.sql, "main", "objects", "data", id, 1, &blob) != SQLITE_OK) {
    sqlite3_blob_close(blob);
    return false;
  }
  const size_t chunkSize = std::min<size_t>(kCopyChunk, p.size);
  const auto chunk = std::make_unique_for_overwrite<uint8_t[]>(chunkSize);
  bool ok = true;
  for (uint32_t done = 0; ok && done < p.size;) {
    const size_t want = std::min<size_t>(chunkSize, p.size - done);
    ok = readPending(p, done, want, chunk.get()) &&
         sqlite3_blob_write(blob, chunk.get(), static_cast<int>(want), static_cast<int>(done)) == SQLITE_OK;
    done += static_cast<uint32_t>(want);
  }
  return sqlite3_blob_close(blob) == SQLITE_OK && ok;
}

namespace {
// Reads the range of the object into the memory place(n, &into) hands out
// for its n bytes once n is known: nothing cleared, no copy in between.
template <typename Place>
STATUS readObjectRange(Database& db, uint32_t id, uint32_t offset, uint32_t length, Place place) {
  uint8_t* into = nullptr;
  if (const PendingObject* p = pendingOf(db, id)) {
    if (offset > p->size) return ERR_HOST_BAD_ARG;
    const size_t n = std::min<size_t>(p->size - offset, length);
    if (STATUS st = place(n, &into)) return st;
    return readPending(*p, offset, n, into) ? NOERROR : ERR_HOST_IO;
  }
  sqlite3_blob* blob = nullptr;
  if (sqlite3_blob_open(db.sql, "main", "objects", "data", id, 0, &blob) != SQLITE_OK) {
    sqlite3_blob_close(blob);
    return ERR_HOST_NO_OBJECT;
  }
  const auto size = static_cast<uint32_t>(sqlite3_blob_bytes(blob));
  if (offset > size) {
    sqlite3_blob_close(blob);
    return ERR_HOST_BAD_ARG;
  }
  const size_t n = std::min<size_t>(size - offset, length);
  STATUS st = place(n, &into);
  if (st == NOERROR && n != 0 &&
      sqlite3_blob_read(blob, into, static_cast<int>(n), static_cast<int>(offset)) != SQLITE_OK)
    st = ERR_HOST_IO;
  sqlite3_blob_close(blob);
  // A large object's pages fill the connection's cache, which would hold
  // them (megabytes) beside the caller's copy; they are seldom read again.
  if (n >= kLargeObjectRead) sqlite3_db_release_memory(db.sql);
  return st;
}
}  // namespace

STATUS objectRead(Database& db, uint32_t id, uint32_t offset, uint32_t length, Bytes* out) {
  // Only the range asked for is read, straight into out: no copy of the
  // whole object first.
  const STATUS st = readObjectRange(db, id, offset, length, [out](size_t n, uint8_t** into) {
    out->resize(n);
    *into = out->data();
    return NOERROR;
  });
  if (st == ERR_HOST_IO) out->clear();
  return st;
}

STATUS objectReadInto(Database& db, uint32_t id, uint32_t offset, uint32_t length, uint8_t* into, uint32_t room,
                      uint32_t* read) {
  return readObjectRange(db, id, offset, length, [&](size_t n, uint8_t** at) {
    if (n > room) return ERR_HOST_BAD_ARG;
    *at = into;
    *read = static_cast<uint32_t>(n);
    return NOERROR;
  });
}

STATUS objectWrite(Database& db, uint32_t id, const uint8_t* data, uint32_t offset, uint32_t length) {
  if (host::shouldFail(host::Fault::ObjectWrite)) return ERR_HOST_INJECTED;
  if (uint64_t{offset} + length > 0xFFFFFFFFu) return ERR_HOST_BAD_ARG;
  // A pending object in memory takes the bytes there while it stays small.
  if (PendingObject* p = pendingOf(db, id); p && p->fd < 0 && uint64_t{offset} + length <= kPendingInMemory) {
    if (p->bytes.size() < size_t{offset} + length) p->bytes.resize(size_t{offset} + length);
    if (length) std::memcpy(p->bytes.data() + offset, data, length);
    p->size = static_cast<uint32_t>(p->bytes.size());
    return NOERROR;
  }
  // Any other pending object that is written to becomes a row of its own first.
  if (const PendingObject* p = pendingOf(db, id)) {
    bool ok = exec(db.sql, "BEGIN IMMEDIATE");
    if (ok) {
      ok = storePending(db, id, *p) && storeObjectCounter(db, db.nextObjectId) && exec(db.sql, "COMMIT");
      if (!ok) exec(db.sql, "ROLLBACK");
    }
    if (!ok) return ERR_HOST_IO;
    db.pending.erase(id);
  }
  // A write that covers the whole object needs none of its old bytes.
  uint32_t size = 0;
  if (STATUS st = objectSize(db, id, &size, nullptr, nullptr)) return st;
  if (offset == 0 && length >= size) {
    Statement up(db.sql, "UPDATE objects SET data = ? WHERE id = ?");
    up.bind(1, data, length).bind(2, id);
    return up.step() == SQLITE_DONE ? NOERROR : ERR_HOST_IO;
  }
  Bytes all;
  if (STATUS st = objectRead(db, id, 0, kObjectReadAll, &all)) return st;
  if (all.size() < size_t{offset} + length) all.resize(size_t{offset} + length);
  if (length) std::memcpy(all.data() + offset, data, length);
  Statement up(db.sql, "UPDATE objects SET data = ? WHERE id = ?");
  up.bind(1, all.data(), all.size()).bind(2, id);
  return up.step() == SQLITE_DONE ? NOERROR : ERR_HOST_IO;
}

STATUS objectSize(Database& db, uint32_t id, uint32_t* size, uint16_t* objectClass, uint16_t* privileges) {
  if (const PendingObject* p = pendingOf(db, id)) {
    if (size) *size = p->size;
    if (objectClass) *objectClass = p->objectClass;
    if (privileges) *privileges = p->privileges;
    return NOERROR;
  }
  Statement q(db.sql, "SELECT length(data), class, privileges FROM objects WHERE id = ?");
  if (q.bind(1, id).step() != SQLITE_ROW) return ERR_HOST_NO_OBJECT;
  if (size) *size = static_cast<uint32_t>(q.integer(0));
  if (objectClass) *objectClass = static_cast<uint16_t>(q.integer(1));
  if (privileges) *privileges = static_cast<uint16_t>(q.integer(2));
  return NOERROR;
}

STATUS objectDelete(Database& db, uint32_t id) {
  if (db.pending.erase(id)) return NOERROR;
  Statement del(db.sql, "DELETE FROM objects WHERE id = ?");
  if (del.bind(1, id).step() != SQLITE_DONE) return ERR_HOST_IO;
  return sqlite3_changes(db.sql) ? NOERROR : ERR_HOST_NO_OBJECT;
}

}  // namespace host::store

using namespace host::store;

namespace {
// An attachment item: its value's descriptor and name.
struct Attachment {
  FILEOBJECT_tag desc;
  std::string name;
};

bool readAttachment(const Bytes& v, Attachment* a) {
  if (!attachmentObject(v.data(), v.size())) return false;
  std::memcpy(&a->desc, v.data() + 2, sizeof a->desc);
  size_t start = 2 + sizeof a->desc;
  if (a->desc.nameLength > v.size() - start) return false;
  a->name.assign(reinterpret_cast<const char*>(v.data() + start), a->desc.nameLength);
  return true;
}

STATUS attachmentAt(DHANDLE note, BLOCKID item, OpenNote** n, WorkItem** w, Attachment* a) {
  *n = findNote(note);
  if (!*n) return ERR_HOST_BAD_HANDLE;
  if (item.handle != note || item.offset >= (*n)->items.size() || !(*n)->items[item.offset].live)
    return ERR_HOST_BAD_ARG;
  *w = &(*n)->items[item.offset];
  if (!readAttachment(valueBytes(**w), a)) return ERR_HOST_NOT_ATTACHMENT;
  return NOERROR;
}

TIMEDATE fileTime(const struct timespec& ts) {
  return host::timeFromCentiseconds(static_cast<int64_t>(ts.tv_sec) * 100 + ts.tv_nsec / 10000000);
}
}  // namespace

namespace host {
void setAttachmentPieceSize(uint32_t size) {
  Guard g(theStore().lock);
  theStore().pieceSize = size ? size : 4096;
}
}  // namespace host

STATUS HostObjectAlloc(DHANDLE db, uint32_t size, uint16_t objectClass, uint16_t privileges, uint32_t* objectId) {
  DatabaseGuard g(db);
  Database* d = g.db() ? g.db()->db.get() : nullptr;
  if (!d) return ERR_HOST_BAD_HANDLE;
  if (!objectId) return ERR_HOST_BAD_ARG;
  *objectId = 0;
  return objectAlloc(*d, size, objectClass, privileges, objectId);
}

STATUS HostObjectWrite(DHANDLE db, uint32_t objectId, DHANDLE block, uint32_t offset, uint32_t length) {
  DatabaseGuard g(db);
  Database* d = g.db() ? g.db()->db.get() : nullptr;
  if (!d) return ERR_HOST_BAD_HANDLE;
  auto* p = static_cast<const uint8_t*>(HostMemLock(block));
  if (!p && length) return ERR_HOST_BAD_HANDLE;
  STATUS st = HostMemSize(block) < length ? ERR_HOST_BAD_ARG : objectWrite(*d, objectId, p, offset, length);
  if (p) HostMemUnlock(block);
  return st;
}

STATUS HostObjectRead(DHANDLE db, uint32_t objectId, uint32_t offset, uint32_t length, DHANDLE* block) {
  if (!block) return ERR_HOST_BAD_ARG;
  *block = 0;
  DatabaseGuard g(db, Work::Items);
  Database* d = g.db() ? g.db()->db.get() : nullptr;
  if (!d) return ERR_HOST_BAD_HANDLE;
  // The bytes go straight into the new block, which they fill: it is not
  // cleared first.
  DHANDLE h = 0;
  const STATUS st = readObjectRange(*d, objectId, offset, length, [&h](size_t n, uint8_t** into) {
    if (host::shouldFail(host::Fault::MemAlloc)) return ERR_HOST_INJECTED;
    if (STATUS s = host::allocHandle(host::HandleKind::Block, static_cast<uint32_t>(n), &h)) return s;
    *into = static_cast<uint8_t*>(HostMemLock(h));
    HostMemUnlock(h);
    return NOERROR;
  });
  if (st != NOERROR) {
    if (h) HostMemFree(h);
    return st;
  }
  *block = h;
  return NOERROR;
}

STATUS HostObjectReadInto(DHANDLE db, uint32_t objectId, uint32_t offset, uint32_t length, void* into, uint32_t room,
                          uint32_t* read) {
  if (!read || (!into && room)) return ERR_HOST_BAD_ARG;
  *read = 0;
  DatabaseGuard g(db, Work::Items);
  Database* d = g.db() ? g.db()->db.get() : nullptr;
  if (!d) return ERR_HOST_BAD_HANDLE;
  return objectReadInto(*d, objectId, offset, length, static_cast<uint8_t*>(into), room, read);
}

STATUS HostObjectGetSize(DHANDLE db, uint32_t objectId, uint32_t* size, uint16_t* objectClass,
                         uint16_t* privileges) {
  DatabaseGuard g(db, Work::Items);
  Database* d = g.db() ? g.db()->db.get() : nullptr;
  if (!d) return ERR_HOST_BAD_HANDLE;
  return objectSize(*d, objectId, size, objectClass, privileges);
}

STATUS HostObjectFree(DHANDLE db, uint32_t objectId) {
  DatabaseGuard g(db);
  Database* d = g.db() ? g.db()->db.get() : nullptr;
  if (!d) return ERR_HOST_BAD_HANDLE;
  if (STATUS st = objectSize(*d, objectId, nullptr, nullptr, nullptr)) return st;
  // An object that a saved or open note still refers to goes with its last reference.
  auto r = d->objectRefs.find(objectId);
  if ((r != d->objectRefs.end() && r->second > 0) || referencedByOpenNote(*d, objectId, nullptr)) return NOERROR;
  return objectDelete(*d, objectId);
}

namespace {
// The "$FILE" item of an object that holds the attachment's bytes; the
// object goes when the item cannot be added.
STATUS appendAttachment(OpenNote& n, std::string_view item, uint32_t obj, const char* attachName, size_t nameLen,
                        uint16_t flags, uint32_t fileSize, const TIMEDATE& time) {
  FILEOBJECT_tag d{};
  d.objectType = 0;
  d.objectId = obj;
  d.nameLength = static_cast<uint16_t>(nameLen);
  d.flags = flags;
  d.fileSize = fileSize;
  d.created = time;
  d.modified = time;
  STATUS s = host::shouldFail(host::Fault::ItemAppend)
                 ? ERR_HOST_INJECTED
                 : appendTypedItem(n, std::string(item), 7, TYPE_OBJECT, &d, sizeof d, attachName,
                                   static_cast<uint32_t>(nameLen));
  if (s) objectDelete(*n.db, obj);
  return s;
}

// An attach: the note and names checked, then make gives the object that
// holds the bytes (its id, size and the attachment's time), then the item.
template <typename Make>
STATUS attachObject(DHANDLE note, const char* itemName, uint16_t itemNameLength, const char* attachName,
                    uint16_t flags, Make make) {
  NoteGuard g(note, Work::Database);
  OpenNote* n = g.note();
  if (!n) return ERR_HOST_BAD_HANDLE;
  const std::string_view item = nameView(itemName, itemNameLength);
  if (item.empty() || !attachName || !*attachName) return ERR_HOST_BAD_ARG;
  const size_t nameLen = std::strlen(attachName);
  if (nameLen > kMaxItemValue - 2 - sizeof(FILEOBJECT_tag)) return ERR_HOST_ITEM_TOO_BIG;
  uint32_t obj = 0, size = 0;
  TIMEDATE time{};
  // The object holds its bytes before any item names it; they wait outside
  // the database until a save takes them in (the failure a test injects
  // into the write stays here).
  if (host::shouldFail(host::Fault::ObjectWrite)) return ERR_HOST_INJECTED;
  if (STATUS st = make(*n->db, &obj, &size, &time)) return st;
  return appendAttachment(*n, item, obj, attachName, nameLen, flags, size, time);
}
}  // namespace

namespace {
STATUS attachDiskFile(DHANDLE note, const char* itemName, uint16_t itemNameLength, const char* diskPath,
                      const char* attachName, uint16_t flags, bool keepFile) {
  if (!diskPath) return ERR_HOST_BAD_ARG;
  {
    // The note and names are judged first, as for every attach; the note's
    // lock is let go again before the file opens.
    NoteGuard g(note);
    if (!g.note()) return ERR_HOST_BAD_HANDLE;
  }
  if (nameView(itemName, itemNameLength).empty() || !attachName || !*attachName) return ERR_HOST_BAD_ARG;
  // Opened before the note and its database are locked, and never waited
  // on: what is not a regular file is refused here.
  struct stat st {};
  const int fd = host::openRegularFile(diskPath, &st);
  if (fd < 0) return ERR_HOST_FILE_OPEN;
  const STATUS status =
      attachObject(note, itemName, itemNameLength, attachName, flags,
                   [fd, &st, keepFile](Database& db, uint32_t* obj, uint32_t* size, TIMEDATE* time) -> STATUS {
                     if (uint64_t(st.st_size) > 0xFFFFFFFFu) return ERR_HOST_IO;
                     *size = static_cast<uint32_t>(st.st_size);
                     *time = fileTime(st.st_mtim);
                     return objectAllocFromFile(db, fd, *size, 1, 0, obj, keepFile);
                   });
  ::close(fd);
  return status;
}
}  // namespace

STATUS HostAttachFile(DHANDLE note, const char* itemName, uint16_t itemNameLength, const char* diskPath,
                      const char* attachName, uint16_t flags) {
  return attachDiskFile(note, itemName, itemNameLength, diskPath, attachName, flags, false);
}

STATUS HostAttachFileGivenUp(DHANDLE note, const char* itemName, uint16_t itemNameLength, const char* diskPath,
                             const char* attachName, uint16_t flags) {
  return attachDiskFile(note, itemName, itemNameLength, diskPath, attachName, flags, true);
}

STATUS HostAttachBytes(DHANDLE note, const char* itemName, uint16_t itemNameLength, const void* data, uint32_t size,
                       const char* attachName, uint16_t flags) {
  if (!data && size) return ERR_HOST_BAD_ARG;
  return attachObject(note, itemName, itemNameLength, attachName, flags,
                      [data, size](Database& db, uint32_t* obj, uint32_t* sizeOut, TIMEDATE* time) -> STATUS {
                        const uint32_t next = db.nextObjectId;
                        if (next == 0) return ERR_HOST_IO;
                        // Pending in memory until a save takes it in, as a small file's object is.
                        PendingObject& p = db.pending.try_emplace(next).first->second;
                        p.objectClass = 1;
                        p.size = size;
                        const auto* bytes = static_cast<const uint8_t*>(data);
                        p.bytes.assign(bytes, bytes + size);
                        db.nextObjectId = next + 1;
                        *obj = next;
                        *sizeOut = size;
                        HostTimeNow(time);
                        return NOERROR;
                      });
}

STATUS HostExtractFile(DHANDLE note, BLOCKID item, const char* diskPath) {
  NoteGuard g(note);
  if (!diskPath || !*diskPath) return ERR_HOST_BAD_ARG;
  OpenNote* n;
  WorkItem* w;
  Attachment a;
  if (STATUS st = attachmentAt(note, item, &n, &w, &a)) return st;
  Bytes data;
  if (STATUS st = objectRead(*n->db, a.desc.objectId, 0, kObjectReadAll, &data)) return st;
  if (data.size() > a.desc.fileSize) data.resize(a.desc.fileSize);
  // Replaces an existing file; never follows a link planted at that path.
  ::unlink(diskPath);
  int fd = ::open(diskPath, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return ERR_HOST_FILE_OPEN;
  size_t put = 0;
  bool ok = true;
  while (ok && put < data.size()) {
    ssize_t r = ::write(fd, data.data() + put, data.size() - put);
    if (r <= 0) ok = false;
    else put += static_cast<size_t>(r);
  }
  int64_t h = host::centisecondsOf(a.desc.modified);
  if (ok && h != 0) {
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(h / 100);
    times[0].tv_nsec = times[1].tv_nsec = static_cast<long>((h % 100) * 10000000);
    ::futimens(fd, times);
  }
  if (::close(fd) != 0) ok = false;
  return ok ? NOERROR : ERR_HOST_IO;
}

STATUS HostDetachFile(DHANDLE note, BLOCKID item) {
  NoteGuard g(note);
  OpenNote* n;
  WorkItem* w;
  Attachment a;
  if (STATUS st = attachmentAt(note, item, &n, &w, &a)) return st;
  // The object goes once no saved or open note refers to it (on save or close).
  dropItem(*w);
  return NOERROR;
}

STATUS HostAttachmentRead(DHANDLE note, BLOCKID item, const uint8_t*, uint32_t,
                          HostAttachmentReadCallback callback, void* context) {
  Bytes data;
  uint32_t piece;
  {
    NoteGuard g(note);
    if (!callback) return ERR_HOST_BAD_ARG;
    OpenNote* n;
    WorkItem* w;
    Attachment a;
    if (STATUS st = attachmentAt(note, item, &n, &w, &a)) return st;
    if (STATUS st = objectRead(*n->db, a.desc.objectId, 0, kObjectReadAll, &data)) return st;
    // A stored-records object carries no file size: its bytes are the object's own.
    if (a.desc.hostType != kHostCdStorage && data.size() > a.desc.fileSize) data.resize(a.desc.fileSize);
    piece = theStore().pieceSize;
  }
  // Called without the store lock: the callback may use the store itself.
  for (size_t at = 0; at < data.size(); at += piece) {
    uint32_t len = static_cast<uint32_t>(std::min<size_t>(piece, data.size() - at));
    if (STATUS st = callback(data.data() + at, len, context)) return st;
  }
  return NOERROR;
}

BOOL HostAttachmentGetInfo(DHANDLE note, uint16_t index, char* name, uint16_t nameSize, uint32_t* fileSize,
                           tagTIMEDATE* created, tagTIMEDATE* modified) {
  NoteGuard g(note);
  if (name && nameSize) name[0] = '\0';
  OpenNote* n = g.note();
  if (!n) return 0;
  uint16_t seen = 0;
  for (WorkItem& w : n->items) {
    if (!w.live || !sameName(w.name, "$FILE")) continue;
    Attachment a;
    if (!readAttachment(valueBytes(w), &a)) continue;
    if (seen++ != index) continue;
    if (name && nameSize) {
      size_t k = std::min<size_t>(a.name.size(), nameSize - 1u);
      std::memcpy(name, a.name.data(), k);
      name[k] = '\0';
    }
    if (fileSize) *fileSize = a.desc.fileSize;
    if (created) *created = a.desc.created;
    if (modified) *modified = a.desc.modified;
    return 1;
  }
  return 0;
}
