/*
 * Runs the life of a session: linked lists of items and chunks, work buffers that are recycled,
 * and a link cache, which the destructor takes down in a fixed order. Beside it stands state
 * shared by the whole process: the settings snapshot, the generator name, the chunk deleter and
 * the spill directories. InitializeSettings publishes the snapshot and makes the generator name
 * visible; until then temporary paths come from the environment and GeneratorName answers an empty
 * string.
 */
#include "core/session.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "core/link_cache.h"
#include "core/process_settings.h"
#include "core/rt_item.h"
#include "core/status.h"
#include "core/tracked_alloc.h"
#include "core/rt_chunk.h"  // the registry links chunks through their own field
#include "host/host_ini.h"
#include "host/host_mem.h"
#include "host/host_store.h"

namespace {
// The lock guards only the pointer. The settings behind it are const, so a reader copies the
// shared_ptr under the lock and then reads without it.
struct PublishedSettings {
  std::mutex lock;
  std::shared_ptr<const ProcessSettings> current;
};
// A local static is built on first use, so this works even when called during the start-up of
// other static objects.
PublishedSettings& published() {
  static PublishedSettings p;
  return p;
}
std::atomic<bool> generatorSet{false};

// Made from build settings only: the same text whichever session sets it.
const std::string& generatorText() {
  static const std::string text = [] {
    char name[68];
    std::snprintf(name, sizeof name, "%s Version %4.2f", CORVANE_PRODUCT_WORD, kEngineVersion);
    return std::string(name);
  }();
  return text;
}

// Installed by every new chunk while other threads may delete theirs.
std::atomic<ChunkDeleter> chunkDeleter{nullptr};

std::string envDir(const char* name) {
  const char* v = std::getenv(name);
  return (v && *v) ? std::string(v) : std::string();
}
// "/tmp" becomes "/tmp/", "/tmp/" stays as it is, and an empty text becomes "/". Callers can then
// append a file name directly.
std::string withSlash(std::string d) {
  if (d.empty()) d.push_back('/');
  if (d.back() != '/') d += '/';
  return d;
}
void freeCachedBuffers(cachedbuf_info*& list) {
  while (cachedbuf_info* node = list) {
    list = node->next;
    std::free(node->buffer);
    delete node;
  }
}
}  // namespace

std::string EnvironmentTempDirectory() {
  if (std::string t = envDir("TEMP"); !t.empty()) return withSlash(std::move(t));
  if (std::string t = envDir("TMP"); !t.empty()) return withSlash(std::move(t));
  return "/tmp/";
}

// Pointers are zeroed without being freed, so whatever they own has to be released beforehand.
void SessionWorkState::Clear() { std::memset(static_cast<void*>(this), 0, sizeof *this); }

LSXLsiSession::LSXLsiSession()
    : Version(kEngineVersion), TextLength(0), ItemList(nullptr), ChunkList(nullptr), WorkState(nullptr) {
  std::strcpy(ProductName, "?????");
  WorkState = new SessionWorkState();
}

// Items go first because they take their chunks with them; the second loop then meets only chunks
// that are still registered.
LSXLsiSession::~LSXLsiSession() {
  while (ItemList) {
    QuelmRTItem* item = ItemList;
    QuelmRTItem* next = item->nextItem;  // read before the item is freed
    delete item;  // unregisters itself and deletes its chunks
    if (ItemList == item) ItemList = next;  // never loop on an item that stayed
  }
  while (ChunkList) {
    QuelmRTChunk* chunk = ChunkList;
    QuelmRTChunk* next = chunk->nextChunk;
    // Without an installed deleter this call does nothing; the test after it still moves the list
    // on, so the loop ends.
    DeleteRegisteredChunk(chunk);
    if (ChunkList == chunk) ChunkList = next;
  }
  if (WorkState) {
    if (WorkState->OpenCollection.handle) HostViewClose(WorkState->OpenCollection.handle);
    if (WorkState->LinkCache) {
      DeleteLinkCache(WorkState->LinkCache, 1);
      WorkState->LinkCache = nullptr;
    }
    linkcachekey_info& key = WorkState->LinkCacheKey;
    key.server[0] = key.database[0] = key.view[0] = key.referenceField[0] = key.urlField[0] = '\0';
    key.keywordCount = 0;
    key.buildTime = 0;
    // This may move buffers in use to the spare list, so the spare list is freed after it; in the
    // other order those buffers would be left behind.
    CleanUpCachedStuff();
    freeCachedBuffers(WorkState->SpareBuffers);
    QuelmDeallocate(this);
    delete WorkState;
    WorkState = nullptr;
  }
}

void LSXLsiSession::InitializeSettings() {
  std::snprintf(ProductName, sizeof ProductName, "%s", CORVANE_PRODUCT_WORD);
  // Called for its effect: the text is built before the flag announces it.
  generatorText();
  generatorSet.store(true, std::memory_order_release);

  char dir[257] = {};
  // The host's setting comes first, then TEMP, then TMP, and "/tmp/" last.
  std::string d = HostIniGetText("$TarnoTempDirectory", dir, sizeof dir) ? withSlash(dir)
                                                                         : EnvironmentTempDirectory();
  auto next = std::make_shared<ProcessSettings>();
  next->tempDirectory = std::move(d);
  // Readers hold the snapshot they took; the old one lives until they let go.
  std::lock_guard<std::mutex> g(published().lock);
  published().current = std::move(next);
}

std::shared_ptr<const ProcessSettings> CurrentSettings() {
  std::lock_guard<std::mutex> g(published().lock);
  return published().current;
}

std::string TempDirectory() {
  std::shared_ptr<const ProcessSettings> s = CurrentSettings();
  // Before any start-up the environment's directory serves: temporary
  // files never land in whatever the current directory happens to be.
  return s ? s->tempDirectory : EnvironmentTempDirectory();
}

uint16_t TempDirectoryLength() { return static_cast<uint16_t>(TempDirectory().size()); }

namespace {
// The spill directories made, one per temporary directory in use.
struct SpillDirectories {
  std::mutex lock;
  std::vector<std::pair<std::string, std::string>> made;  // temporary directory, spill directory in it
  // rmdir removes only empty directories, so one that still holds a spill file stays.
  ~SpillDirectories() {
    for (const auto& entry : made) ::rmdir(entry.second.c_str());
  }
};
SpillDirectories& spillDirectories() {
  static SpillDirectories d;
  return d;
}

// Still ours: a directory (not a link) of this user that no one else may
// enter. One removed meanwhile may have been made again by someone else.
bool privateDirectory(const std::string& dir) {
  // lstat looks at a link itself rather than its target. Mode 0700 passes; 0750 fails, since 0750
  // & 077 leaves 050.
  struct stat st {};
  return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}
}  // namespace

std::string SpillDirectory() {
  // The settings' own text is read in place, not copied for every spill.
  const std::shared_ptr<const ProcessSettings> settings = CurrentSettings();
  // base is a reference, so both settings and fallback must outlive its last use below.
  const std::string fallback = settings ? std::string() : EnvironmentTempDirectory();
  const std::string& base = settings ? settings->tempDirectory : fallback;
  SpillDirectories& d = spillDirectories();
  // Held through mkdtemp too, so that two threads spilling at once do not each make a directory
  // for the same base.
  std::lock_guard<std::mutex> g(d.lock);
  std::pair<std::string, std::string>* entry = nullptr;
  for (auto& e : d.made)
    if (e.first == base) entry = &e;
  if (entry && privateDirectory(entry->second)) return entry->second;
  std::string dir = base + "corvane-spill-XXXXXX";
  if (!::mkdtemp(dir.data())) return {};  // mode 0700
  // A directory that no longer passes the check is replaced in its entry, which keeps one entry
  // per base.
  if (entry)
    entry->second = dir;
  else
    d.made.emplace_back(base, dir);
  return dir;
}

const char* GeneratorName() {
  return generatorSet.load(std::memory_order_acquire) ? generatorText().c_str() : "";
}

// Puts the item at the head in constant time. It must not be in the list already: adding the head
// again would make it its own successor.
void LSXLsiSession::AddToRTITEMList(QuelmRTItem* item) {
  if (!item) return;
  item->nextItem = ItemList;
  ItemList = item;
}

void LSXLsiSession::RemoveFromRTITEMList(QuelmRTItem* item) {
  // Walks the links rather than the items, so the head is unlinked the same way as any other. An
  // item that is not listed leaves the list unchanged.
  for (QuelmRTItem** at = &ItemList; *at; at = &(*at)->nextItem) {
    if (*at == item) {
      *at = item->nextItem;
      item->nextItem = nullptr;
      return;
    }
  }
}

void LSXLsiSession::AddToRTCHUNKList(QuelmRTChunk* chunk) {
  if (!chunk) return;
  chunk->nextChunk = ChunkList;
  ChunkList = chunk;
}

void LSXLsiSession::RemoveFromRTCHUNKList(QuelmRTChunk* chunk) {
  for (QuelmRTChunk** at = &ChunkList; *at; at = &(*at)->nextChunk) {
    if (*at == chunk) {
      *at = chunk->nextChunk;
      chunk->nextChunk = nullptr;
      return;
    }
  }
}

// Appends an empty work buffer to CachedBuffers, taking a spare one before allocating. A failed
// allocation leaves both lists as they were.
STATUS LSXLsiSession::CreateCachedStuff() {
  if (!WorkState) return STS_OUT_OF_MEMORY;
  cachedbuf_info* node = WorkState->SpareBuffers;
  if (node) {
    WorkState->SpareBuffers = node->next;
  } else {
    auto* buffer = static_cast<uint8_t*>(std::malloc(kCachedBufferCapacity));
    if (!buffer) return STS_OUT_OF_MEMORY;
    node = new (std::nothrow) cachedbuf_info{kCachedBufferCapacity, 0, buffer, nullptr};
    if (!node) {
      std::free(buffer);
      return STS_OUT_OF_MEMORY;
    }
  }
  // Only the fill count starts over; the capacity stays with the buffer.
  node->used = 0;
  node->next = nullptr;
  // Nothing a former user left may pass for a parsed import waiting at the
  // buffer's start.
  std::memset(node->buffer, 0, sizeof(uint64_t));
  // The new buffer goes to the tail, so the last node is the one most recently handed out.
  cachedbuf_info** tail = &WorkState->CachedBuffers;
  while (*tail) tail = &(*tail)->next;
  *tail = node;
  return NOERROR;
}

// Ends the use of the current buffers: spares are topped up to kSpareCachedBuffers and the rest is
// freed. Were the limit 2 with one spare and three in use, one would move over and two would be
// freed.
void LSXLsiSession::CleanUpCachedStuff() {
  if (!WorkState) return;
  uint32_t spare = 0;
  for (const cachedbuf_info* n = WorkState->SpareBuffers; n; n = n->next) ++spare;
  while (spare < kSpareCachedBuffers && WorkState->CachedBuffers) {
    cachedbuf_info* node = WorkState->CachedBuffers;
    WorkState->CachedBuffers = node->next;
    node->next = WorkState->SpareBuffers;
    WorkState->SpareBuffers = node;
    ++spare;
  }
  freeCachedBuffers(WorkState->CachedBuffers);
}

// Releases what the cache holds but not the cache itself. Handles and pointers are cleared as they
// go, so a second call finds nothing left to free.
void FreeLinkCache(linkcache_info* cache) {
  if (!cache) return;
  for (DHANDLE& h : cache->keyLists) {
    // The handles are filled from the front: the first zero ends the list.
    if (!h) break;
    HostMemFree(h);
    h = 0;
  }
  if (cache->noteIdBlock) {
    HostMemFree(cache->noteIdBlock);
    cache->noteIdBlock = 0;
    cache->noteIds = nullptr;
  }
  TrackedFree(cache->session, cache->usedMarks);
  cache->usedMarks = nullptr;
  TrackedFree(cache->session, cache->firstLetters);
  cache->firstLetters = nullptr;
}

// Bit 0 of flags also deletes the structure; without it the emptied cache stays with the caller.
void DeleteLinkCache(linkcache_info* cache, uint32_t flags) {
  if (!cache) return;
  FreeLinkCache(cache);
  if (flags & 1u) delete cache;
}

// The release store pairs with the acquire load in DeleteRegisteredChunk, so a thread that sees
// the deleter also sees what was written before it was installed.
void SetChunkDeleter(ChunkDeleter deleter) { chunkDeleter.store(deleter, std::memory_order_release); }

// Does nothing for a null chunk or while no deleter is installed, so a caller cannot assume that
// the chunk is gone.
void DeleteRegisteredChunk(QuelmRTChunk* chunk) {
  ChunkDeleter deleter = chunkDeleter.load(std::memory_order_acquire);
  if (chunk && deleter) deleter(chunk);
}
