// Databases and notes of the note store.
#include <strings.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <type_traits>

#include "host/host_env.h"
#include "host/host_ini.h"
#include "host/host_mem.h"
#include "host/host_store_internal.h"
#include "host/host_time.h"

namespace fs = std::filesystem;

namespace host::store {

Store& theStore() {
  static Store s;
  return s;
}

namespace {
// SQLite counts every allocation under one process-wide mutex unless told
// otherwise before its first use: threads on databases of their own waited
// on each other there. Told once, before the first connection.
int sqliteOpen(const std::string& file, sqlite3** sql, int flags) {
  static std::once_flag started;
  std::call_once(started, [] { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
  return sqlite3_open_v2(file.c_str(), sql, flags, nullptr);
}
}  // namespace

namespace {
// The locks this thread holds: how deep, and whether alone. A thread holds
// the store's and a database's or two at most, so a short list serves. It
// has no destructor: an item closed by an exit handler, after this thread's
// own storage went, still finds it.
struct HeldLock {
  const ReentrantSharedLock* lock;
  uint32_t depth;
  bool alone;
};
struct HeldLocks {
  static constexpr size_t kMost = 64;
  HeldLock entries[kMost];
  size_t count;
  HeldLock* begin() { return entries; }
  HeldLock* end() { return entries + count; }
  HeldLock& back() { return entries[count - 1]; }
  void pop_back() { --count; }
  void push_back(const HeldLock& h) {
    // More locks held at once than a thread can reach through the store's calls.
    if (count == kMost) std::abort();
    entries[count++] = h;
  }
};
static_assert(std::is_trivially_destructible_v<HeldLocks>);
thread_local HeldLocks heldLocks;

HeldLock* heldEntry(const ReentrantSharedLock* lock) {
  for (HeldLock& h : heldLocks)
    if (h.lock == lock) return &h;
  return nullptr;
}
}  // namespace

namespace {
// This thread's reader slot, drawn in turn when it first reads.
size_t readerSlot(size_t slots) {
  static std::atomic<size_t> threadsSeen{0};
  thread_local const size_t slot = threadsSeen.fetch_add(1, std::memory_order_relaxed);
  return slot % slots;
}
}  // namespace

void SlottedSharedMutex::lock_shared() {
  Slot& slot = slots_[readerSlot(kSlots)];
  for (;;) {
    // Counted first, then the writer looked for (each in one total order
    // with the writer's announcement and its look at the slots): either
    // this reader sees the writer, or the writer sees this reader.
    slot.readers.fetch_add(1, std::memory_order_seq_cst);
    if (!writing_.load(std::memory_order_seq_cst)) return;
    if (slot.readers.fetch_sub(1, std::memory_order_seq_cst) == 1) wakeWriter();
    std::unique_lock<std::mutex> g(wait_);
    writtenCv_.wait(g, [this] { return !writing_.load(std::memory_order_seq_cst); });
  }
}

void SlottedSharedMutex::unlock_shared() {
  Slot& slot = slots_[readerSlot(kSlots)];
  if (slot.readers.fetch_sub(1, std::memory_order_seq_cst) == 1 && writing_.load(std::memory_order_seq_cst))
    wakeWriter();
}

bool SlottedSharedMutex::drained() const {
  for (const Slot& slot : slots_)
    if (slot.readers.load(std::memory_order_seq_cst) != 0) return false;
  return true;
}

void SlottedSharedMutex::wakeWriter() {
  // Taken and let go: a writer between its look at the slots and its wait
  // cannot miss the call.
  { std::lock_guard<std::mutex> g(wait_); }
  drainedCv_.notify_all();
}

void SlottedSharedMutex::lock() {
  writers_.lock();
  writing_.store(true, std::memory_order_seq_cst);
  std::unique_lock<std::mutex> g(wait_);
  drainedCv_.wait(g, [this] { return drained(); });
}

void SlottedSharedMutex::unlock() {
  {
    std::lock_guard<std::mutex> g(wait_);
    writing_.store(false, std::memory_order_seq_cst);
  }
  writtenCv_.notify_all();
  writers_.unlock();
}

void ReentrantSharedLock::lock() {
  if (HeldLock* h = heldEntry(this)) {
    if (!h->alone) std::abort();  // a shared holder asked for it alone: it would wait for itself
    ++h->depth;
    return;
  }
  mutex_.lock();
  heldLocks.push_back({this, 1, true});
}

void ReentrantSharedLock::lock_shared() {
  if (HeldLock* h = heldEntry(this)) {
    ++h->depth;
    return;
  }
  mutex_.lock_shared();
  heldLocks.push_back({this, 1, false});
}

void ReentrantSharedLock::release() {
  HeldLock* h = heldEntry(this);
  if (--h->depth != 0) return;
  const bool alone = h->alone;
  *h = heldLocks.back();
  heldLocks.pop_back();
  if (alone)
    mutex_.unlock();
  else
    mutex_.unlock_shared();
}

NoteGuard::NoteGuard(DHANDLE note, Work work) : store_(theStore().lock) {
  NoteShard& shard = noteShard(note);
  // The database by its address, not by a reference of our own: every item
  // read would otherwise count on the one counter all threads of a shared
  // mail box write. It outlives this guard, which holds the store shared:
  // what keeps it is a handle (closed with the store alone) or its open
  // notes, and a note whose database has no handle left is closed with the
  // store alone too.
  Database* db = nullptr;
  {
    std::lock_guard<std::mutex> g(shard.lock);
    auto it = shard.notes.find(note);
    if (it == shard.notes.end()) return;
    if (!it->second->db) {
      note_ = it->second.get();
      return;
    }
    db = it->second->db.get();
    // The note's own hold, taken in the same look-up (no other thread
    // counts on it but one closing the note).
    if (work == Work::Items) held_ = it->second;
  }
  if (work == Work::Database) {
    // Alone on the database: no note of it is closed meanwhile.
    alone_ = std::unique_lock<DatabaseLock>(db->itemLock);
    note_ = findNote(note);
    return;
  }
  shared_ = std::shared_lock<DatabaseLock>(db->itemLock);
  // Others holding the database shared work on their own notes; two at
  // work on one note take turns. A note closed while this guard waited for
  // its lock is gone for it (every close marks it, with its lock or the
  // database alone).
  noteLock_ = std::unique_lock<std::recursive_mutex>(held_->lock.mutex);
  if (held_->closed) {
    noteLock_.unlock();
    held_.reset();
    return;
  }
  note_ = held_.get();
}

DatabaseGuard::DatabaseGuard(DHANDLE db, Work work) : store_(theStore().lock), db_(findDb(db)) {
  if (!db_) return;
  if (work == Work::Items)
    shared_ = std::shared_lock<DatabaseLock>(db_->db->itemLock);
  else
    alone_ = std::unique_lock<DatabaseLock>(db_->db->itemLock);
}

DbHandle* findDb(DHANDLE db) {
  auto& s = theStore();
  auto it = s.dbs.find(db);
  return it == s.dbs.end() ? nullptr : &it->second;
}

NoteShard& noteShard(DHANDLE note) { return theStore().noteShards[note % kNoteShards]; }

OpenNote* findNote(DHANDLE note) { return heldNote(note).get(); }

std::shared_ptr<OpenNote> heldNote(DHANDLE note) {
  NoteShard& shard = noteShard(note);
  std::lock_guard<std::mutex> g(shard.lock);
  auto it = shard.notes.find(note);
  return it == shard.notes.end() ? nullptr : it->second;
}

// ---- SQLite helpers ----
Statement::Statement(sqlite3* db, const char* sql) {
  if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) stmt_ = nullptr;
}
Statement::~Statement() { sqlite3_finalize(stmt_); }
Statement& Statement::bind(int i, int64_t v) {
  if (stmt_) sqlite3_bind_int64(stmt_, i, v);
  return *this;
}
Statement& Statement::bind(int i, const void* data, size_t length) {
  static const uint8_t none = 0;
  if (stmt_) sqlite3_bind_blob64(stmt_, i, length ? data : &none, length, SQLITE_TRANSIENT);
  return *this;
}
Statement& Statement::bindZero(int i, uint32_t length) {
  if (stmt_) sqlite3_bind_zeroblob64(stmt_, i, length);
  return *this;
}
int Statement::step() { return stmt_ ? sqlite3_step(stmt_) : SQLITE_ERROR; }
void Statement::reset() {
  if (!stmt_) return;
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}
int64_t Statement::integer(int col) { return sqlite3_column_int64(stmt_, col); }
Bytes Statement::blob(int col) {
  const auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(stmt_, col));
  int n = sqlite3_column_bytes(stmt_, col);
  return p && n > 0 ? Bytes(p, p + n) : Bytes();
}
bool exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

Database::~Database() {
  if (!sql) return;
  // Objects that no saved note refers to go with the last close.
  std::set<uint32_t> unreferenced;
  {
    Statement q(sql, "SELECT id FROM objects");
    while (q.step() == SQLITE_ROW) {
      uint32_t id = static_cast<uint32_t>(q.integer(0));
      auto it = objectRefs.find(id);
      if (it == objectRefs.end() || it->second == 0) unreferenced.insert(id);
    }
  }
  for (uint32_t id : unreferenced) objectDelete(*this, id);
  sqlite3_close(sql);
  if (!file) return;
  {
    std::lock_guard<std::mutex> g(file->lock);
    --file->copies;
  }
  file->closed.notify_all();
}

namespace {
constexpr const char* kSchema =
    "CREATE TABLE meta(key TEXT PRIMARY KEY, value BLOB NOT NULL);"
    "CREATE TABLE notes(id INTEGER PRIMARY KEY, oid BLOB NOT NULL, class INTEGER NOT NULL,"
    " modified BLOB NOT NULL);"
    "CREATE TABLE items(note INTEGER NOT NULL, pos INTEGER NOT NULL, name BLOB NOT NULL,"
    " flags INTEGER NOT NULL, value BLOB NOT NULL, PRIMARY KEY(note, pos));"
    "CREATE TABLE objects(id INTEGER PRIMARY KEY, class INTEGER NOT NULL, privileges INTEGER NOT NULL,"
    " data BLOB NOT NULL);";

// SplitMix64: every draw is one atomic step of the state, so threads making
// notes at once never wait for each other's ids.
uint64_t random64() {
  uint64_t z = theStore().idState.fetch_add(0x9E3779B97F4A7C15ull, std::memory_order_relaxed) + 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

uint32_t random32() { return static_cast<uint32_t>(random64()); }

UNID newUnid() {
  const uint64_t file = random64(), note = random64();
  UNID u;
  u.file.Innards[0] = static_cast<uint32_t>(file);
  u.file.Innards[1] = static_cast<uint32_t>(file >> 32);
  u.note.Innards[0] = static_cast<uint32_t>(note);
  u.note.Innards[1] = static_cast<uint32_t>(note >> 32);
  return u;
}

std::string unidKey(const UNID& u) { return std::string(reinterpret_cast<const char*>(&u), sizeof u); }

// Resolves a database path against the data directory (or a mapped server's
// directory); refuses paths that would leave it.
STATUS resolvePath(const char* given, std::string* full) {
  if (!given || !*given) return ERR_HOST_BAD_ARG;
  std::string path = given;
  if (path.size() > kMaxNetPath) return ERR_HOST_PATH_TOO_LONG;
  std::string base = host::dataDir();
  size_t bang = path.find("!!");
  if (bang != std::string::npos) {
    std::string server = lowerAscii(path.substr(0, bang));
    path = path.substr(bang + 2);
    auto it = theStore().servers.find(server);
    if (it == theStore().servers.end()) return ERR_HOST_UNKNOWN_SERVER;
    base = it->second;
  }
  if (base.empty()) return ERR_HOST_NO_DATABASE;
  for (char& c : path)
    if (c == '\\') c = '/';
  fs::path root = fs::path(base).lexically_normal();
  fs::path p(path);
  fs::path rel;
  if (p.is_absolute()) {
    rel = p.lexically_normal().lexically_relative(root);
    if (rel.empty()) return ERR_HOST_BAD_PATH;
  } else {
    rel = p;
  }
  for (const auto& part : rel)
    if (part == "..") return ERR_HOST_BAD_PATH;
  rel = rel.lexically_normal();
  if (rel.empty() || rel == "." || rel.filename().empty()) return ERR_HOST_BAD_PATH;
  fs::path result = root / rel;
  // A link inside the directory must not lead out of it either.
  std::error_code ec;
  fs::path realRoot = fs::weakly_canonical(root, ec);
  if (ec) return ERR_HOST_IO;
  fs::path realResult = fs::weakly_canonical(result, ec);
  if (ec) return ERR_HOST_IO;
  fs::path check = realResult.lexically_relative(realRoot);
  if (check.empty() || *check.begin() == "..") return ERR_HOST_BAD_PATH;
  *full = realResult.string();
  return NOERROR;
}

bool writeMeta(sqlite3* sql, const char* key, const void* data, size_t length) {
  Statement st(sql, "INSERT OR REPLACE INTO meta(key, value) VALUES(?, ?)");
  st.raw() && sqlite3_bind_text(st.raw(), 1, key, -1, SQLITE_STATIC);
  st.bind(2, data, length);
  return st.step() == SQLITE_DONE;
}

bool readMeta(sqlite3* sql, const char* key, Bytes* out) {
  Statement st(sql, "SELECT value FROM meta WHERE key = ?");
  if (!st.ok()) return false;
  sqlite3_bind_text(st.raw(), 1, key, -1, SQLITE_STATIC);
  if (st.step() != SQLITE_ROW) return false;
  *out = st.blob(0);
  return true;
}

bool writeMeta32(sqlite3* sql, const char* key, uint32_t v) { return writeMeta(sql, key, &v, sizeof v); }

bool readMeta32(sqlite3* sql, const char* key, uint32_t* v) {
  Bytes b;
  if (!readMeta(sql, key, &b) || b.size() != sizeof *v) return false;
  std::memcpy(v, b.data(), sizeof *v);
  return true;
}

void addRefs(Database& db, const StoredNote& n, int delta) {
  for (const StoredItem& it : n.items)
    if (uint32_t obj = attachmentObject(it.value.data(), it.value.size())) {
      uint32_t& r = db.objectRefs[obj];
      r = static_cast<uint32_t>(static_cast<int64_t>(r) + delta);
    }
}

STATUS loadDatabase(Database& db) {
  Bytes rep;
  if (!readMeta(db.sql, "replica", &rep) || rep.size() != sizeof db.replica) return ERR_HOST_CORRUPT;
  std::memcpy(&db.replica, rep.data(), rep.size());
  if (!readMeta32(db.sql, "next_note", &db.nextNoteId) || !readMeta32(db.sql, "next_object", &db.nextObjectId))
    return ERR_HOST_CORRUPT;
  Statement notes(db.sql, "SELECT id, oid, class, modified FROM notes ORDER BY id");
  if (!notes.ok()) return ERR_HOST_CORRUPT;
  while (notes.step() == SQLITE_ROW) {
    StoredNote n;
    n.id = static_cast<uint32_t>(notes.integer(0));
    Bytes oid = notes.blob(1), mod = notes.blob(3);
    if (oid.size() != sizeof n.oid || mod.size() != sizeof n.modified) return ERR_HOST_CORRUPT;
    std::memcpy(&n.oid, oid.data(), oid.size());
    std::memcpy(&n.modified, mod.data(), mod.size());
    n.noteClass = static_cast<uint16_t>(notes.integer(2));
    db.notes.emplace(n.id, std::move(n));
  }
  Statement items(db.sql, "SELECT note, name, flags, value FROM items ORDER BY note, pos");
  if (!items.ok()) return ERR_HOST_CORRUPT;
  while (items.step() == SQLITE_ROW) {
    auto it = db.notes.find(static_cast<uint32_t>(items.integer(0)));
    if (it == db.notes.end()) return ERR_HOST_CORRUPT;
    StoredItem item;
    Bytes name = items.blob(1);
    item.name.assign(name.begin(), name.end());
    item.flags = static_cast<uint16_t>(items.integer(2));
    item.value = items.blob(3);
    if (item.value.size() < 2 || item.value.size() > kMaxItemValue) return ERR_HOST_CORRUPT;
    it->second.items.push_back(std::move(item));
  }
  for (auto& [id, n] : db.notes) {
    db.byUnid[unidKey(n.oid.unid)] = id;
    addRefs(db, n, +1);
    indexDesign(db, n, true);
  }
  return NOERROR;
}

DHANDLE nextDbHandle() {
  auto& s = theStore();
  DHANDLE h = s.nextDb++;
  if (s.nextDb >= 0x40000000u) s.nextDb = 0x20000001u;
  return h;
}

DHANDLE newDbHandle(std::shared_ptr<Database> db, const std::string& opened) {
  DHANDLE h = nextDbHandle();
  ++db->handles;
  theStore().dbs[h] = DbHandle{std::move(db), opened};
  return h;
}

// The real path of the data directory when the given path names it (as an
// absolute local path); empty otherwise.
std::string dataDirectoryNamed(const char* given) {
  if (!given || !*given || std::strstr(given, "!!")) return {};
  const std::string base = host::dataDir();
  std::string path = given;
  for (char& c : path)
    if (c == '\\') c = '/';
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (base.empty() || !fs::path(path).is_absolute()) return {};
  std::error_code ec;
  fs::path named = fs::weakly_canonical(path, ec);
  if (ec) return {};
  fs::path root = fs::weakly_canonical(base, ec);
  if (ec || named != root || !fs::is_directory(root, ec)) return {};
  return root.string();
}

// The replica id of a database file, read from the file itself.
bool fileReplica(const fs::path& file, tagTIMEDATE* id) {
  // Only SQLite files are asked: anything else in the directory is passed over.
  char magic[16] = {};
  FILE* f = std::fopen(file.c_str(), "rb");
  if (!f) return false;
  const bool sqliteFile = std::fread(magic, 1, sizeof magic, f) == sizeof magic &&
                          std::memcmp(magic, "SQLite format 3", sizeof magic) == 0;
  std::fclose(f);
  if (!sqliteFile) return false;
  sqlite3* sql = nullptr;
  bool ok = false;
  if (sqliteOpen(file, &sql, SQLITE_OPEN_READONLY) == SQLITE_OK) {
    sqlite3_busy_timeout(sql, 1000);
    Bytes rep;
    if (readMeta(sql, "replica", &rep) && rep.size() == sizeof(DBREPLICAINFO_tag)) {
      std::memcpy(id, rep.data(), sizeof *id);
      ok = true;
    }
  }
  sqlite3_close(sql);
  return ok;
}

// Handles run from 0x40000001 to 0x5FFFFFFF; a handle's low bits name its
// shard, its serial there the rest (round again after the last).
DHANDLE noteHandleAt(uint32_t serial, size_t shard) {
  constexpr uint32_t kBase = 0x40000000u, kSerials = 0x20000000u / kNoteShards;
  return kBase + (serial % kSerials) * static_cast<uint32_t>(kNoteShards) + static_cast<uint32_t>(shard);
}

// The note goes into the shard and the list of the thread that makes it:
// threads at work on notes side by side (a shared mail box's) take locks
// of their own for every item, and for the note's making and closing.
// The caller holds the note's database (shared will do) or the whole store.
DHANDLE newNoteHandle(std::shared_ptr<OpenNote> note) {
  Database& db = *note->db;
  const size_t list = readerSlot(kNoteLists);
  note->list = static_cast<uint8_t>(list);
  {
    NoteList& l = db.lists[list];
    std::lock_guard<std::mutex> hold(l.lock);
    if (l.spareListing.empty()) {
      l.notes.insert(note.get());
    } else {
      l.spareListing.value() = note.get();
      l.notes.insert(std::move(l.spareListing));
      l.spareListing = {};
    }
  }
  const size_t index = readerSlot(kNoteShards);
  NoteShard& shard = theStore().noteShards[index];
  std::lock_guard<std::mutex> g(shard.lock);
  for (;;) {
    const DHANDLE h = noteHandleAt(shard.nextSerial++, index);
    // Handle 0x40000000 is none of them; one still open after its shard's
    // count wrapped is passed over.
    if (h < 0x40000001u) continue;
    auto placed = shard.notes.try_emplace(h);
    if (!placed.second) continue;
    note->handle = h;
    placed.first->second = std::move(note);
    return h;
  }
}

// A blank working copy: the one of the database's last note closed when
// there is one (its item table keeps its room), else a new one. The caller
// holds the database (shared will do) or the whole store.
std::shared_ptr<OpenNote> blankOpenNote(Database& db) {
  std::shared_ptr<OpenNote> n;
  {
    NoteList& l = db.lists[readerSlot(kNoteLists)];
    std::lock_guard<std::mutex> hold(l.lock);
    n = std::move(l.spare);
  }
  if (!n) return std::make_shared<OpenNote>();
  std::vector<WorkItem> items = std::move(n->items);
  items.clear();
  *n = OpenNote{};
  n->items = std::move(items);
  return n;
}

// A working copy of a stored note.
STATUS openStored(DbHandle& dbh, DHANDLE dbHandle, const StoredNote& stored, DHANDLE* out) {
  std::shared_ptr<OpenNote> n = blankOpenNote(*dbh.db);
  n->db = dbh.db;
  n->dbHandle = dbHandle;
  n->noteId = stored.id;
  n->oid = stored.oid;
  n->noteClass = stored.noteClass;
  n->modified = stored.modified;
  // Room for the items a conversion adds too (its parts and markers).
  n->items.reserve(stored.items.size() + 16);
  uint64_t bytes = 0;
  for (const StoredItem& it : stored.items) bytes += (it.value.size() + 7) & ~size_t{7};
  reserveValues(*n, bytes);
  for (const StoredItem& it : stored.items) {
    STATUS st = appendItemBytes(*n, it.name, it.flags, it.value.data(), static_cast<uint32_t>(it.value.size()));
    if (st != NOERROR) {
      freeItems(*n);
      return st;
    }
  }
  *out = newNoteHandle(std::move(n));
  return NOERROR;
}

uint32_t allocNoteId(Database& db) {
  uint32_t id = db.nextNoteId;
  if (id == kDefaultViewNoteId) id += 4;  // reserved for the default view
  return id;
}

// Writes a note and its items; the caller runs the transaction.
bool writeNote(Database& db, const StoredNote& n) {
  Statement del(db.sql, "DELETE FROM items WHERE note = ?");
  if (del.bind(1, n.id).step() != SQLITE_DONE) return false;
  Statement put(db.sql, "INSERT OR REPLACE INTO notes(id, oid, class, modified) VALUES(?, ?, ?, ?)");
  put.bind(1, n.id).bind(2, &n.oid, sizeof n.oid).bind(3, n.noteClass).bind(4, &n.modified, sizeof n.modified);
  if (put.step() != SQLITE_DONE) return false;
  int64_t pos = 0;
  Statement ins(db.sql, "INSERT INTO items(note, pos, name, flags, value) VALUES(?, ?, ?, ?, ?)");
  for (const StoredItem& it : n.items) {
    ins.reset();
    ins.bind(1, n.id).bind(2, pos++).bind(3, it.name.data(), it.name.size()).bind(4, it.flags);
    ins.bind(5, it.value.data(), it.value.size());
    if (ins.step() != SQLITE_DONE) return false;
  }
  return true;
}

// Objects that a change of one stored note leaves without any reference.
std::set<uint32_t> orphansAfter(const Database& db, const StoredNote* before, const StoredNote* after,
                                const std::set<uint32_t>& extra) {
  std::map<uint32_t, int64_t> delta;
  std::set<uint32_t> candidates = extra;
  if (before)
    for (const StoredItem& it : before->items)
      if (uint32_t o = attachmentObject(it.value.data(), it.value.size())) {
        --delta[o];
        candidates.insert(o);
      }
  if (after)
    for (const StoredItem& it : after->items)
      if (uint32_t o = attachmentObject(it.value.data(), it.value.size())) ++delta[o];
  std::set<uint32_t> out;
  for (uint32_t o : candidates) {
    auto r = db.objectRefs.find(o);
    int64_t refs = (r == db.objectRefs.end() ? 0 : r->second) + delta[o];
    if (refs <= 0) out.insert(o);
  }
  return out;
}

void applyStoredChange(Database& db, const StoredNote* before, StoredNote* after) {
  if (before) {
    addRefs(db, *before, -1);
    indexDesign(db, *before, false);
    auto u = db.byUnid.find(unidKey(before->oid.unid));
    if (u != db.byUnid.end() && u->second == before->id) db.byUnid.erase(u);
  }
  for (auto it = db.objectRefs.begin(); it != db.objectRefs.end();)
    it = it->second == 0 ? db.objectRefs.erase(it) : std::next(it);
  if (after) {
    addRefs(db, *after, +1);
    indexDesign(db, *after, true);
    db.byUnid[unidKey(after->oid.unid)] = after->id;
  }
}
}  // namespace

bool referencedByOpenNote(const Database& db, uint32_t id, const OpenNote* except) {
  for (const NoteList& l : db.lists)
    for (const OpenNote* n : l.notes) {
      if (n == except) continue;
      for (const WorkItem& it : n->items)
        if (itemObject(it) == id) return true;
    }
  return false;
}

void sweepObjects(Database& db, const std::set<uint32_t>& candidates) {
  std::vector<uint32_t> gone;
  for (uint32_t id : candidates) {
    auto r = db.objectRefs.find(id);
    if (r != db.objectRefs.end() && r->second > 0) continue;
    if (referencedByOpenNote(db, id, nullptr)) continue;
    gone.push_back(id);
  }
  // One transaction for all of them (each delete stays its own step);
  // pending objects are dropped without the database.
  const size_t stored = static_cast<size_t>(
      std::count_if(gone.begin(), gone.end(), [&](uint32_t id) { return !db.pending.count(id); }));
  const bool together = stored > 1 && exec(db.sql, "BEGIN IMMEDIATE");
  for (uint32_t id : gone) objectDelete(db, id);
  if (together && !exec(db.sql, "COMMIT")) exec(db.sql, "ROLLBACK");
}

}  // namespace host::store

using namespace host::store;

namespace host {
void setServerDirectory(const std::string& server, const std::string& dir) {
  Guard g(theStore().lock);
  if (dir.empty())
    theStore().servers.erase(lowerAscii(server));
  else
    theStore().servers[lowerAscii(server)] = dir;
}

void setIdSeed(uint64_t seed) {
  Guard g(theStore().lock);
  theStore().idState.store(seed, std::memory_order_relaxed);
}

size_t openNotes() {
  Guard g(theStore().lock);
  size_t n = 0;
  for (NoteShard& shard : theStore().noteShards) {
    std::lock_guard<std::mutex> hold(shard.lock);
    n += shard.notes.size();
  }
  return n;
}

size_t openDatabases() {
  Guard g(theStore().lock);
  return theStore().dbs.size() + theStore().directories.size();
}

STATUS setNoteSealed(DHANDLE note, bool sealed, STATUS decryptStatus) {
  NoteGuard g(note);
  OpenNote* n = g.note();
  if (!n) return ERR_HOST_BAD_HANDLE;
  n->sealed = sealed;
  n->decryptStatus = decryptStatus;
  return NOERROR;
}
}  // namespace host

// ---- Databases ----

namespace {
// Puts a made file in place under its name, never over another file: false
// with EEXIST when the name is taken.
bool placeNew(const std::string& made, const std::string& full) {
  if (::renameat2(AT_FDCWD, made.c_str(), AT_FDCWD, full.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system that cannot rename so: a second name, then the first gone.
  if (::link(made.c_str(), full.c_str()) != 0) return false;
  ::unlink(made.c_str());
  return true;
}
}  // namespace

STATUS HostDbCreate(const char* path) {
  std::string full;
  {
    // The path is judged with the store held shared (its servers); the file
    // is made without the store: its flushes to disk hold up no work on the
    // databases already open.
    std::shared_lock<StoreLock> g(theStore().lock);
    if (STATUS st = resolvePath(path, &full)) return st;
  }
  std::error_code ec;
  if (fs::exists(full, ec)) return ERR_HOST_DB_EXISTS;
  fs::create_directories(fs::path(full).parent_path(), ec);
  // Made whole under a name of its own beside it and put in place at once:
  // an open of the path finds no file or a whole one, and of two creations
  // one wins.
  const fs::path target(full);
  char suffix[24];
  std::snprintf(suffix, sizeof suffix, ".new-%016llx", static_cast<unsigned long long>(random64()));
  const std::string made = (target.parent_path() / ("." + target.filename().string() + suffix)).string();
  sqlite3* sql = nullptr;
  if (sqliteOpen(made, &sql, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX) != SQLITE_OK) {
    sqlite3_close(sql);
    fs::remove(made, ec);
    return ERR_HOST_IO;
  }
  DBREPLICAINFO_tag rep{};
  do {  // the first words 3584..3587 stand for well-known databases
    rep.replicaId.Innards[0] = random32();
    rep.replicaId.Innards[1] = random32();
  } while (rep.replicaId.Innards[0] == 0 || (rep.replicaId.Innards[0] >= 3584 && rep.replicaId.Innards[0] <= 3587));
  bool ok = exec(sql, "BEGIN") && exec(sql, kSchema) && writeMeta(sql, "replica", &rep, sizeof rep) &&
            writeMeta32(sql, "next_note", 4) && writeMeta32(sql, "next_object", 1) && exec(sql, "COMMIT");
  ok = sqlite3_close(sql) == SQLITE_OK && ok;
  if (ok && placeNew(made, full)) return NOERROR;
  const bool taken = ok && errno == EEXIST;
  fs::remove(made, ec);
  return taken ? ERR_HOST_DB_EXISTS : ERR_HOST_IO;
}

namespace {
// Opens and reads a database file; null with the reason when it cannot.
std::shared_ptr<Database> loadFile(const std::string& full, STATUS* status) {
  std::error_code ec;
  if (!fs::is_regular_file(full, ec)) {
    *status = ERR_HOST_NO_DATABASE;
    return nullptr;
  }
  auto shared = std::make_shared<Database>();
  shared->key = full;
  *status = ERR_HOST_IO;
  if (sqliteOpen(full, &shared->sql, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX) == SQLITE_OK) {
    sqlite3_busy_timeout(shared->sql, 5000);
    // Every attachment and note update is a transaction of its own: with a
    // write-ahead log they commit without a disk flush each (the log is
    // flushed at its checkpoints), still atomic and never half written.
    exec(shared->sql, "PRAGMA journal_mode=WAL");
    exec(shared->sql, "PRAGMA synchronous=NORMAL");
    // The log is copied into the database every 16,384 pages rather than
    // every 1,000: a converted message attaches and drops megabytes of
    // parts, which would otherwise be copied (and flushed) once each. A note
    // save flushes the log itself (see HostNoteUpdate).
    exec(shared->sql, "PRAGMA wal_autocheckpoint=16384");
    *status = loadDatabase(*shared);
  }
  if (*status == NOERROR) return shared;
  // A file that could not be read is left as it is: no sweep of its objects.
  sqlite3_close(shared->sql);
  shared->sql = nullptr;
  return nullptr;
}

}  // namespace

namespace {
// The live copy of the file under its full path, null when none. Under the store's lock.
std::shared_ptr<Database> liveCopy(const std::string& full) {
  auto known = theStore().byKey.find(full);
  return known == theStore().byKey.end() ? nullptr : known->second.lock();
}
}  // namespace

STATUS HostDbOpen(const char* path, DHANDLE* db) {
  if (!db) return ERR_HOST_BAD_ARG;
  *db = 0;
  std::string full;
  std::shared_ptr<DatabaseFile> file;
  {
    Guard g(theStore().lock);
    auto& s = theStore();
    const std::string directory = dataDirectoryNamed(path);
    if (!directory.empty()) {
      *db = nextDbHandle();
      s.directories[*db] = directory;
      return NOERROR;
    }
    if (STATUS st = resolvePath(path, &full)) return st;
    if (std::shared_ptr<Database> shared = liveCopy(full)) {
      *db = newDbHandle(std::move(shared), path);
      return NOERROR;
    }
    std::weak_ptr<DatabaseFile>& entry = s.files[full];
    file = entry.lock();
    if (!file) entry = file = std::make_shared<DatabaseFile>();
  }
  // The file is read without the store's lock: work on other databases goes
  // on meanwhile. Opens of this path take turns; the first loads it.
  std::lock_guard<std::mutex> turn(file->opening);
  {
    Guard g(theStore().lock);
    if (std::shared_ptr<Database> shared = liveCopy(full)) {
      *db = newDbHandle(std::move(shared), path);
      return NOERROR;
    }
  }
  {
    // A copy that is gone from the store but still closes is waited for.
    std::unique_lock<std::mutex> g(file->lock);
    file->closed.wait(g, [&] { return file->copies == 0; });
  }
  STATUS status = NOERROR;
  std::shared_ptr<Database> shared = loadFile(full, &status);
  if (!shared) return status;
  {
    std::lock_guard<std::mutex> g(file->lock);
    ++file->copies;
  }
  shared->file = file;
  Guard g(theStore().lock);
  theStore().byKey[full] = shared;
  *db = newDbHandle(std::move(shared), path);
  return NOERROR;
}

STATUS HostDbClose(DHANDLE db) {
  std::shared_ptr<Database> last;
  std::string key;
  {
    Guard g(theStore().lock);
    auto& s = theStore();
    if (s.directories.erase(db)) return NOERROR;
    auto it = s.dbs.find(db);
    if (it == s.dbs.end()) return ERR_HOST_BAD_HANDLE;
    last = std::move(it->second.db);
    key = last->key;
    --last->handles;
    s.dbs.erase(it);
    // Its last user: no open finds it again, and it closes below.
    if (last.use_count() == 1) {
      auto k = s.byKey.find(key);
      if (k != s.byKey.end() && k->second.lock() == last) s.byKey.erase(k);
    }
  }
  // The file is closed (its objects swept, its log flushed) without the
  // store's lock; an open of the path meanwhile waits for it (DatabaseFile).
  last.reset();
  Guard g(theStore().lock);
  auto& files = theStore().files;
  auto f = files.find(key);
  if (f != files.end() && f->second.expired()) files.erase(f);
  return NOERROR;
}

STATUS HostDbGetPath(DHANDLE db, char* canonical, char* expanded) {
  // Both paths stay as they were when the database was opened.
  std::shared_lock<StoreLock> g(theStore().lock);
  DbHandle* d = findDb(db);
  if (!d) return ERR_HOST_BAD_HANDLE;
  auto copy = [](char* out, const std::string& text) {
    if (!out) return;
    size_t n = std::min<size_t>(text.size(), kMaxNetPath);
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
  };
  copy(canonical, d->openedPath);
  copy(expanded, d->db->key);
  return NOERROR;
}

STATUS HostDbGetReplicaInfo(DHANDLE db, DBREPLICAINFO_tag* info) {
  DatabaseGuard g(db);
  DbHandle* d = findDb(db);
  if (!d) return ERR_HOST_BAD_HANDLE;
  if (!info) return ERR_HOST_BAD_ARG;
  *info = d->db->replica;
  return NOERROR;
}

STATUS HostDbFindReplicaPath(DHANDLE directory, const tagTIMEDATE* replicaId, char* path, uint16_t pathSize) {
  if (!replicaId || !path || pathSize == 0) return ERR_HOST_BAD_ARG;
  path[0] = '\0';
  const std::string key(reinterpret_cast<const char*>(replicaId), sizeof *replicaId);
  std::string root, cached;
  {
    Guard g(theStore().lock);
    auto d = theStore().directories.find(directory);
    if (d == theStore().directories.end()) return ERR_HOST_BAD_HANDLE;
    root = d->second;
    auto c = theStore().replicaPaths.find(key);
    if (c != theStore().replicaPaths.end()) cached = c->second;
  }
  auto holds = [&](const fs::path& file) {
    tagTIMEDATE id{};
    return fileReplica(file, &id) && std::memcmp(&id, replicaId, sizeof id) == 0;
  };
  // The directory is walked without the store's lock: other calls go on meanwhile.
  std::string found;
  std::error_code ec;
  if (!cached.empty()) {
    const fs::path file = fs::path(root) / cached;
    fs::path real = fs::weakly_canonical(file, ec);
    fs::path inside = ec ? fs::path() : real.lexically_relative(root);
    if (!ec && !inside.empty() && *inside.begin() != ".." && fs::is_regular_file(fs::symlink_status(file, ec)) &&
        holds(file))
      found = cached;
  }
  if (found.empty()) {
    // Links are not followed (the iterator's default for directories; files
    // that are links are passed over), so every path found stays inside.
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      std::error_code entryError;
      if (!it->is_regular_file(entryError) || it->is_symlink(entryError)) continue;
      const std::string relative = it->path().lexically_relative(root).generic_string();
      if (relative.empty() || relative.size() >= kMaxNetPath) continue;
      if ((found.empty() || relative < found) && holds(it->path())) found = relative;
    }
  }
  if (found.empty()) return ERR_HOST_NO_DATABASE;
  if (found.size() >= pathSize) return ERR_HOST_BUFFER_SMALL;
  std::memcpy(path, found.c_str(), found.size() + 1);
  Guard g(theStore().lock);
  theStore().replicaPaths[key] = found;
  return NOERROR;
}

STATUS HostDbNewOriginatorId(DHANDLE db, ORIGINATORID_tag* oid) {
  Guard g(theStore().lock);
  if (!findDb(db)) return ERR_HOST_BAD_HANDLE;
  if (!oid) return ERR_HOST_BAD_ARG;
  *oid = ORIGINATORID{};
  oid->unid = newUnid();
  HostTimeNow(&oid->sequenceTime);
  return NOERROR;
}

STATUS HostBuildNetPath(uint16_t, const char* server, const char* path, char* fullPath) {
  if (!path || !fullPath) return ERR_HOST_BAD_ARG;
  std::string full = server && *server ? std::string(server) + "!!" + path : std::string(path);
  if (full.size() > kMaxNetPath) {
    fullPath[0] = '\0';
    return ERR_HOST_PATH_TOO_LONG;
  }
  std::memcpy(fullPath, full.c_str(), full.size() + 1);
  return NOERROR;
}

// ---- Notes ----

STATUS HostNoteOpen(DHANDLE db, uint32_t noteId, uint16_t flags, DHANDLE* note) {
  return HostNoteOpenExt(db, noteId, flags, note);
}

STATUS HostNoteOpenExt(DHANDLE db, uint32_t noteId, uint32_t, DHANDLE* note) {
  if (!note) return ERR_HOST_BAD_ARG;
  *note = 0;
  // Stored notes change only with the database held alone.
  DatabaseGuard g(db, Work::Items);
  DbHandle* d = g.db();
  if (!d) return ERR_HOST_BAD_HANDLE;
  auto& notes = d->db->notes;
  auto it = notes.find(noteId);
  if (noteId == kDefaultViewNoteId && it == notes.end()) {
    // The default view: the first view note of the database.
    for (auto v = notes.begin(); v != notes.end(); ++v)
      if (v->second.noteClass == NOTE_CLASS_VIEW) {
        it = v;
        break;
      }
  }
  if (it == notes.end()) return ERR_NOT_FOUND;
  return openStored(*d, db, it->second, note);
}

STATUS HostNoteOpenByUnid(DHANDLE db, const UNIVERSALNOTEID_tag* unid, uint16_t, DHANDLE* note) {
  if (!note || !unid) return ERR_HOST_BAD_ARG;
  *note = 0;
  DatabaseGuard g(db, Work::Items);
  DbHandle* d = g.db();
  if (!d) return ERR_HOST_BAD_HANDLE;
  auto u = d->db->byUnid.find(unidKey(*unid));
  if (u == d->db->byUnid.end()) return ERR_NOT_FOUND;
  return openStored(*d, db, d->db->notes.at(u->second), note);
}

STATUS HostNoteCreate(DHANDLE db, DHANDLE* note) {
  if (!note) return ERR_HOST_BAD_ARG;
  *note = 0;
  // A new note touches nothing the other notes of its database hold.
  DatabaseGuard g(db, Work::Items);
  DbHandle* d = g.db();
  if (!d) return ERR_HOST_BAD_HANDLE;
  auto n = std::make_shared<OpenNote>();
  n->db = d->db;
  n->dbHandle = db;
  n->oid.unid = newUnid();
  *note = newNoteHandle(std::move(n));
  return NOERROR;
}

STATUS HostNoteCopy(DHANDLE note, DHANDLE* copy) {
  if (!copy) return ERR_HOST_BAD_ARG;
  *copy = 0;
  Guard g(theStore().lock);
  OpenNote* src = findNote(note);
  if (!src) return ERR_HOST_BAD_HANDLE;
  auto n = std::make_shared<OpenNote>();
  n->db = src->db;
  n->dbHandle = src->dbHandle;
  n->noteId = src->noteId;
  n->oid = src->oid;
  n->noteClass = src->noteClass;
  n->modified = src->modified;
  n->touchedObjects = src->touchedObjects;
  uint64_t bytes = 0;
  for (const WorkItem& it : src->items)
    if (it.live) bytes += (it.length + 7u) & ~7u;
  reserveValues(*n, bytes);
  for (const WorkItem& it : src->items) {
    if (!it.live) continue;
    const uint8_t* v = lockValue(it);
    STATUS st = v ? appendItemBytes(*n, it.name, it.flags, v, it.length) : ERR_HOST_BAD_HANDLE;
    unlockValue(it);
    if (st) {
      freeItems(*n);
      return st;
    }
  }
  *copy = newNoteHandle(std::move(n));
  return NOERROR;
}

STATUS HostNoteUpdate(DHANDLE note, uint16_t) {
  // Everything a save touches is its database's: other databases' notes go
  // on while it writes and flushes.
  NoteGuard g(note, Work::Database);
  OpenNote* n = g.note();
  if (!n) return ERR_HOST_BAD_HANDLE;
  if (host::shouldFail(host::Fault::NoteUpdate)) return ERR_HOST_INJECTED;
  Database& db = *n->db;
  StoredNote s;
  s.noteClass = n->noteClass;
  for (const WorkItem& it : n->items)
    if (it.live) s.items.push_back(StoredItem{it.name, it.flags, valueBytes(it)});
  uint32_t nextNote = db.nextNoteId;
  if (n->noteId == 0) {
    auto u = db.byUnid.find(unidKey(n->oid.unid));
    if (u != db.byUnid.end()) {
      s.id = u->second;  // a note of that universal id is replaced
    } else {
      s.id = allocNoteId(db);
      if (s.id >= 0x80000000u) return ERR_HOST_IO;
      nextNote = s.id + 4;
    }
  } else {
    if (!db.notes.count(n->noteId)) return ERR_HOST_NOTE_DELETED;
    s.id = n->noteId;
  }
  HostTimeNow(&s.modified);
  s.oid = n->oid;
  s.oid.sequence = n->oid.sequence + 1;
  s.oid.sequenceTime = s.modified;
  auto old = db.notes.find(s.id);
  const StoredNote* before = old == db.notes.end() ? nullptr : &old->second;
  std::set<uint32_t> orphans = orphansAfter(db, before, &s, n->touchedObjects);
  for (auto it = orphans.begin(); it != orphans.end();)
    it = referencedByOpenNote(db, *it, n) ? orphans.erase(it) : std::next(it);
  // The pending objects that the saved note refers to go into the database with it.
  std::vector<uint32_t> taken;
  for (const StoredItem& it : s.items) {
    const uint32_t o = attachmentObject(it.value.data(), it.value.size());
    if (o && db.pending.count(o) && std::find(taken.begin(), taken.end(), o) == taken.end()) taken.push_back(o);
  }
  // Note, items, counter and orphaned objects in one transaction, whose
  // commit flushes the log: a saved note is on disk when the save returns.
  exec(db.sql, "PRAGMA synchronous=FULL");
  bool ok = exec(db.sql, "BEGIN IMMEDIATE");
  if (ok) {
    ok = writeNote(db, s) && (nextNote == db.nextNoteId || writeMeta32(db.sql, "next_note", nextNote));
    for (uint32_t o : taken) ok = ok && storePending(db, o, db.pending.at(o));
    if (!taken.empty()) ok = ok && storeObjectCounter(db, db.nextObjectId);
    Statement del(db.sql, "DELETE FROM objects WHERE id = ?");
    for (uint32_t o : orphans) {
      if (db.pending.count(o)) continue;
      del.reset();
      ok = ok && del.bind(1, o).step() == SQLITE_DONE;
    }
    ok = ok && exec(db.sql, "COMMIT");
    if (!ok) exec(db.sql, "ROLLBACK");
  }
  exec(db.sql, "PRAGMA synchronous=NORMAL");
  if (!ok) return ERR_HOST_IO;
  db.nextNoteId = nextNote;
  // Moved, not copied: a note of megabytes is not held three times over.
  const uint32_t id = s.id;
  StoredNote prior;
  if (before) prior = std::move(old->second);
  StoredNote& stored = db.notes[id];
  stored = std::move(s);
  applyStoredChange(db, before ? &prior : nullptr, &stored);
  for (uint32_t o : taken) db.pending.erase(o);
  for (uint32_t o : orphans) {
    db.objectRefs.erase(o);
    db.pending.erase(o);
  }
  n->noteId = id;
  n->oid = stored.oid;
  n->modified = stored.modified;
  return NOERROR;
}

namespace {
// A note taken out of the store: its entries, its place in its database's
// list, and its database's reference.
struct TakenNote {
  std::shared_ptr<OpenNote> note;
  std::set<OpenNote*>::node_type listing;
  std::shared_ptr<Database> db;
};

// Takes an open note out and frees its items. The caller holds the
// database alone (or the whole store), or holds it shared with the note's
// own lock when the note refers to no object (there is nothing to sweep).
TakenNote takeOut(DHANDLE note) {
  NoteShard& shard = noteShard(note);
  TakenNote t;
  {
    std::lock_guard<std::mutex> hold(shard.lock);
    auto entry = shard.notes.find(note);
    t.note = std::move(entry->second);
    shard.notes.erase(entry);
  }
  OpenNote& n = *t.note;
  n.closed = true;
  std::set<uint32_t> candidates = std::move(n.touchedObjects);
  for (const WorkItem& w : n.items)
    if (uint32_t o = itemObject(w)) candidates.insert(o);
  freeItems(n);
  {
    NoteList& l = n.db->lists[n.list];
    std::lock_guard<std::mutex> hold(l.lock);
    t.listing = l.notes.extract(&n);
  }
  // Objects that this copy alone referred to go with it.
  if (!candidates.empty()) sweepObjects(*n.db, candidates);
  t.db = std::move(n.db);
  n.items.clear();
  return t;
}

// The entries stay for the next note this thread makes or opens in the
// database (the item values are gone already), unless a guard that waited
// for the note still holds it. The database's reference comes back.
std::shared_ptr<Database> keepSpare(TakenNote t) {
  NoteList& l = t.db->lists[readerSlot(kNoteLists)];
  std::lock_guard<std::mutex> hold(l.lock);
  if (t.note.use_count() == 1) l.spare = std::move(t.note);
  if (!t.listing.empty()) l.spareListing = std::move(t.listing);
  return std::move(t.db);
}

std::shared_ptr<Database> closeNote(DHANDLE note) { return keepSpare(takeOut(note)); }

// Whether an open note refers to an object (its close then sweeps them).
bool refersToObjects(const OpenNote& n) {
  if (!n.touchedObjects.empty()) return true;
  for (const WorkItem& w : n.items)
    if (itemObject(w)) return true;
  return false;
}

// Closes a note that refers to no object with its database held shared and
// the note's own lock: threads that share a mail box drop their notes side
// by side. False when the close needs more (the note names objects, or it
// may be its database's last user); ERR_HOST_BAD_HANDLE in *status when the
// handle names no open note.
bool closeShared(DHANDLE note, STATUS* status) {
  std::shared_lock<StoreLock> store(theStore().lock);
  // The database by its address, as NoteGuard takes it (it outlives the
  // store held shared), and the note in the same look-up.
  Database* db = nullptr;
  std::shared_ptr<OpenNote> n;
  {
    NoteShard& shard = noteShard(note);
    std::lock_guard<std::mutex> g(shard.lock);
    auto it = shard.notes.find(note);
    if (it != shard.notes.end() && it->second->db) {
      db = it->second->db.get();
      n = it->second;
    }
  }
  if (!db) return false;
  std::shared_lock<DatabaseLock> shared(db->itemLock);
  std::unique_lock<std::recursive_mutex> own(n->lock.mutex);
  if (n->closed) {
    *status = ERR_HOST_BAD_HANDLE;
    return true;
  }
  // An open handle keeps the database, and none is closed while the store
  // is held shared: this close is not its last user.
  if (n->db.get() != db || db->handles == 0 || refersToObjects(*n)) return false;
  TakenNote taken = takeOut(note);
  own.unlock();
  n.reset();
  keepSpare(std::move(taken));
  *status = NOERROR;
  return true;
}
}  // namespace

STATUS HostNoteClose(DHANDLE note) {
  STATUS status = NOERROR;
  if (closeShared(note, &status)) return status;
  {
    NoteGuard g(note, Work::Database);
    if (!g.note()) return ERR_HOST_BAD_HANDLE;
    if (g.note()->db && g.note()->db->handles > 0) {
      closeNote(note);
      return NOERROR;
    }
  }
  // The note may be its database's last user, which closes the file: that
  // is done with the store alone, as a database's close is.
  Guard g(theStore().lock);
  if (!findNote(note)) return ERR_HOST_BAD_HANDLE;
  std::shared_ptr<Database> db = closeNote(note);
  if (db && db.use_count() == 1) {
    auto& byKey = theStore().byKey;
    auto k = byKey.find(db->key);
    if (k != byKey.end() && k->second.lock() == db) byKey.erase(k);
  }
  return NOERROR;
}

STATUS HostNoteDelete(DHANDLE db, uint32_t noteId, uint16_t) {
  Guard g(theStore().lock);
  DbHandle* d = findDb(db);
  if (!d) return ERR_HOST_BAD_HANDLE;
  Database& base = *d->db;
  auto it = base.notes.find(noteId);
  if (it == base.notes.end()) return ERR_NOT_FOUND;
  std::set<uint32_t> orphans = orphansAfter(base, &it->second, nullptr, {});
  for (auto o = orphans.begin(); o != orphans.end();)
    o = referencedByOpenNote(base, *o, nullptr) ? orphans.erase(o) : std::next(o);
  bool ok = exec(base.sql, "BEGIN IMMEDIATE");
  if (ok) {
    Statement di(base.sql, "DELETE FROM items WHERE note = ?");
    Statement dn(base.sql, "DELETE FROM notes WHERE id = ?");
    ok = di.bind(1, noteId).step() == SQLITE_DONE && dn.bind(1, noteId).step() == SQLITE_DONE;
    Statement del(base.sql, "DELETE FROM objects WHERE id = ?");
    for (uint32_t o : orphans) {
      del.reset();
      ok = ok && del.bind(1, o).step() == SQLITE_DONE;
    }
    ok = ok && exec(base.sql, "COMMIT");
    if (!ok) exec(base.sql, "ROLLBACK");
  }
  if (!ok) return ERR_HOST_IO;
  StoredNote prior = std::move(it->second);
  base.notes.erase(it);
  applyStoredChange(base, &prior, nullptr);
  for (uint32_t o : orphans) base.objectRefs.erase(o);
  return NOERROR;
}

// Profile documents are documents with a "$ProfileName" text item; every
// one of that name goes.
STATUS HostProfileDelete(DHANDLE db, const char* name) {
  if (!name || !*name) return ERR_HOST_BAD_ARG;
  std::vector<uint32_t> ids;
  {
    Guard g(theStore().lock);
    DbHandle* d = findDb(db);
    if (!d) return ERR_HOST_BAD_HANDLE;
    for (const auto& [id, n] : d->db->notes) {
      if (n.noteClass != NOTE_CLASS_DOCUMENT) continue;
      for (const StoredItem& item : n.items) {
        if (strcasecmp(item.name.c_str(), "$ProfileName") != 0 || item.value.size() < 2) continue;
        const std::string text(item.value.begin() + 2, item.value.end());
        if (strcasecmp(text.c_str(), name) == 0) ids.push_back(id);
        break;
      }
    }
  }
  STATUS status = NOERROR;
  for (uint32_t id : ids) {
    const STATUS s = HostNoteDelete(db, id, 0);
    if (status == NOERROR) status = s;
  }
  return status;
}

STATUS HostNoteGetInfo(DHANDLE note, uint16_t selector, void* value) {
  NoteGuard g(note);
  OpenNote* n = g.note();
  if (!n) return ERR_HOST_BAD_HANDLE;
  if (!value) return ERR_HOST_BAD_ARG;
  switch (selector) {
    case NOTE_INFO_DB: std::memcpy(value, &n->dbHandle, sizeof n->dbHandle); break;
    case NOTE_INFO_ID: std::memcpy(value, &n->noteId, sizeof n->noteId); break;
    case NOTE_INFO_OID: std::memcpy(value, &n->oid, sizeof n->oid); break;
    case NOTE_INFO_CLASS: std::memcpy(value, &n->noteClass, sizeof n->noteClass); break;
    case NOTE_INFO_MODIFIED: std::memcpy(value, &n->modified, sizeof n->modified); break;
    default: return ERR_HOST_BAD_ARG;
  }
  return NOERROR;
}

STATUS HostNoteSetInfo(DHANDLE note, uint16_t selector, const void* value) {
  if (selector != NOTE_INFO_DB) {
    NoteGuard g(note);
    OpenNote* n = g.note();
    if (!n) return ERR_HOST_BAD_HANDLE;
    switch (selector) {
      case NOTE_INFO_ID: {
        uint32_t id = 0;
        if (value) std::memcpy(&id, value, sizeof id);
        if (id != 0) return ERR_HOST_BAD_ARG;  // ids are given by the store
        n->noteId = 0;
        return NOERROR;
      }
      case NOTE_INFO_OID:
        if (!value) return ERR_HOST_BAD_ARG;
        std::memcpy(&n->oid, value, sizeof n->oid);
        return NOERROR;
      case NOTE_INFO_CLASS:
        if (!value) return ERR_HOST_BAD_ARG;
        std::memcpy(&n->noteClass, value, sizeof n->noteClass);
        return NOERROR;
      default: return ERR_HOST_BAD_ARG;
    }
  }
  // Moving a note to another database touches both: the store alone.
  Guard g(theStore().lock);
  OpenNote* n = findNote(note);
  if (!n) return ERR_HOST_BAD_HANDLE;
  if (!value) return ERR_HOST_BAD_ARG;
  DHANDLE db;
  std::memcpy(&db, value, sizeof db);
  DbHandle* d = findDb(db);
  if (!d) return ERR_HOST_BAD_HANDLE;
  if (d->db == n->db) {
    n->dbHandle = db;
    return NOERROR;
  }
  // A saved note stays in its database; a new one (or a copy whose id was
  // cleared) may move, but its attachments' objects cannot follow.
  if (n->noteId != 0) return ERR_HOST_BAD_ARG;
  for (const WorkItem& w : n->items)
    if (itemObject(w)) return ERR_HOST_NOT_SUPPORTED;
  n->db->lists[n->list].notes.erase(n);
  n->db = d->db;
  n->dbHandle = db;
  n->touchedObjects.clear();
  n->db->lists[n->list].notes.insert(n);
  return NOERROR;
}

STATUS HostNoteIdFromUnid(DHANDLE db, uint32_t noteId, ORIGINATORID_tag* oid, tagTIMEDATE* modified,
                          uint16_t* noteClass) {
  Guard g(theStore().lock);
  DbHandle* d = findDb(db);
  if (!d) return ERR_HOST_BAD_HANDLE;
  auto it = d->db->notes.find(noteId);
  if (it == d->db->notes.end()) return ERR_NOT_FOUND;
  if (oid) *oid = it->second.oid;
  if (modified) *modified = it->second.modified;
  if (noteClass) *noteClass = it->second.noteClass;
  return NOERROR;
}

STATUS HostNoteSignSealInfo(DHANDLE note, uint16_t* flags) {
  NoteGuard g(note);
  OpenNote* n = g.note();
  if (!n) return ERR_HOST_BAD_HANDLE;
  if (flags) *flags = n->sealed ? NOTE_SEALED : 0;
  return NOERROR;
}

STATUS HostNoteDecrypt(DHANDLE note, uint16_t, uint8_t* keyArea) {
  NoteGuard g(note);
  OpenNote* n = g.note();
  if (!n) return ERR_HOST_BAD_HANDLE;
  if (n->decryptStatus) return n->decryptStatus;
  if (keyArea) std::memset(keyArea, 0, kNoteKeySize);
  n->sealed = false;
  return NOERROR;
}
