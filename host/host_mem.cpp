#include "host/host_mem.h"

#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "host/host_env.h"
#include "host/host_log.h"

namespace host {
namespace {
// A block's bookkeeping, followed in the same allocation by its bytes: one
// heap allocation for each handle.
struct Entry {
  HandleKind kind;
  uint32_t size;
  uint32_t locks = 0;
  uint32_t room = 0;  // the bytes the allocation holds after the header
};
constexpr size_t kAlign = __STDCPP_DEFAULT_NEW_ALIGNMENT__;
constexpr size_t kHeader = (sizeof(Entry) + kAlign - 1) / kAlign * kAlign;

uint8_t* bytesOf(Entry* e) { return reinterpret_cast<uint8_t*>(e) + kHeader; }

// Large blocks a thread let go, kept for its next ones of about the size: a
// message's record blocks, given back when its note closes, left the top of
// the heap free, malloc gave it back to the system, and the next message
// faulted in fresh pages for its own. Blocks the size of an item value at
// most, kKeptBlocks a thread (256 KB), freed when it ends. Only memory goes over: a new block is cleared or
// written whole by its maker as before.
constexpr uint32_t kKeptFrom = 16u << 10, kKeptUpTo = 64u << 10;
constexpr size_t kKeptBlocks = 4;
// Trivially destroyed, so that blocks freed after the thread's end (the
// handle table goes at exit) still find it, closed.
struct KeptBlocks {
  void* blocks[kKeptBlocks];
  uint32_t rooms[kKeptBlocks];
  bool armed, closed;
  // A kept block of at least room bytes and under twice as many, or null.
  void* take(uint32_t room, uint32_t* got) {
    for (size_t i = 0; i < kKeptBlocks; ++i) {
      if (!blocks[i] || rooms[i] < room || rooms[i] / 2 >= room) continue;
      void* b = blocks[i];
      *got = rooms[i];
      blocks[i] = nullptr;
      return b;
    }
    return nullptr;
  }
  bool keep(void* block, uint32_t room);
};
thread_local KeptBlocks keptBlocks{};
struct KeptBlocksEnd {
  bool made = false;
  ~KeptBlocksEnd() {
    keptBlocks.closed = true;
    for (void*& b : keptBlocks.blocks) {
      ::operator delete(b);
      b = nullptr;
    }
  }
};
thread_local KeptBlocksEnd keptBlocksEnd;

bool KeptBlocks::keep(void* block, uint32_t room) {
  if (closed) return false;
  for (size_t i = 0; i < kKeptBlocks; ++i) {
    if (blocks[i]) continue;
    if (!armed) {
      keptBlocksEnd.made = true;  // frees the blocks when the thread ends
      armed = true;
    }
    blocks[i] = block;
    rooms[i] = room;
    return true;
  }
  return false;
}

// Whether a new block's bytes start cleared: the platform's blocks do
// (HostMemAlloc), and so does a text list, whose zero count word makes it an
// empty list. The store's own blocks (item values and pools, formulas,
// results) are written whole by their makers, and memory objects are cleared
// by the tracked allocator where its callers ask for it; clearing these would
// only cost a pass over every byte.
enum class Clear : uint8_t { No, Yes };

Entry* newEntry(HandleKind kind, uint32_t size, Clear clear) {
  uint32_t room = size ? size : 1;
  void* raw = room >= kKeptFrom && room <= kKeptUpTo ? keptBlocks.take(room, &room) : nullptr;
  if (!raw) raw = ::operator new(kHeader + room, std::nothrow);
  if (!raw) return nullptr;
  Entry* e = new (raw) Entry{kind, size, 0, room};
  if (clear == Clear::Yes) std::memset(bytesOf(e), 0, size ? size : 1);
  return e;
}

void deleteEntry(Entry* e) {
  const uint32_t room = e->room;
  e->~Entry();
  if (room >= kKeptFrom && room <= kKeptUpTo && keptBlocks.keep(e, room)) return;
  ::operator delete(static_cast<void*>(e));
}

// Handle -> entry, open addressing with linear probing: no allocation per
// handle, the slots grow by doubling. Handle 0 marks a free slot.
class EntryMap {
 public:
  ~EntryMap() {
    for (const Slot& s : slots_)
      if (s.handle) deleteEntry(s.entry);
  }
  Entry* find(DHANDLE h) const {
    if (slots_.empty()) return nullptr;
    for (size_t i = home(h);; i = (i + 1) & mask()) {
      if (slots_[i].handle == h) return slots_[i].entry;
      if (slots_[i].handle == 0) return nullptr;
    }
  }
  // False when the slots cannot grow.
  bool insert(DHANDLE h, Entry* e) {
    if ((count_ + 1) * 2 > slots_.size() && !grow()) return false;
    place(h, e);
    ++count_;
    return true;
  }
  Entry* erase(DHANDLE h) {
    if (slots_.empty()) return nullptr;
    size_t i = home(h);
    while (slots_[i].handle != h) {
      if (slots_[i].handle == 0) return nullptr;
      i = (i + 1) & mask();
    }
    Entry* e = slots_[i].entry;
    // Later slots of the run move back so that no search stops short.
    for (size_t j = (i + 1) & mask(); slots_[j].handle; j = (j + 1) & mask()) {
      const size_t k = home(slots_[j].handle);
      if (((j - k) & mask()) >= ((j - i) & mask())) {
        slots_[i] = slots_[j];
        i = j;
      }
    }
    slots_[i] = Slot{};
    --count_;
    return e;
  }
  size_t size() const { return count_; }

 private:
  struct Slot {
    DHANDLE handle = 0;
    Entry* entry = nullptr;
  };
  size_t mask() const { return slots_.size() - 1; }
  size_t home(DHANDLE h) const { return static_cast<size_t>((uint64_t{h} * 0x9E3779B97F4A7C15ull) >> 32) & mask(); }
  void place(DHANDLE h, Entry* e) {
    size_t i = home(h);
    while (slots_[i].handle) i = (i + 1) & mask();
    slots_[i] = Slot{h, e};
  }
  bool grow() {
    std::vector<Slot> old;
    try {
      old.resize(slots_.empty() ? 64 : slots_.size() * 2);
    } catch (const std::bad_alloc&) {
      return false;
    }
    old.swap(slots_);
    for (const Slot& s : old)
      if (s.handle) place(s.handle, s.entry);
    return true;
  }
  std::vector<Slot> slots_;
  size_t count_ = 0;
};

// The table is split by handle into shards, each with its own lock: a
// thread's blocks are made in the shard of its own (the handle's low bits
// name it), so that threads working on their own blocks neither meet on a
// lock nor pass its memory between their processors. A lock is held only
// for the look-up, never for the work on the bytes.
constexpr size_t kShardBits = 6;
constexpr size_t kShards = size_t{1} << kShardBits;
struct alignas(64) Shard {
  std::mutex lock;
  EntryMap entries;
  uint32_t nextSerial = 0;  // of the next handle made here
  std::array<std::atomic<size_t>, static_cast<size_t>(HandleKind::Count)> live{};
};

struct HandleTable {
  std::array<Shard, kShards> shards;
  alignas(64) std::array<std::atomic<void (*)(DHANDLE)>, static_cast<size_t>(HandleKind::Count)> hooks{};
};

HandleTable& table() {
  static HandleTable t;
  return t;
}

Shard& shardOf(DHANDLE h) { return table().shards[h % kShards]; }

// The shard this thread makes its blocks in, drawn in turn at its first.
size_t ownShard() {
  static std::atomic<size_t> threadsSeen{0};
  thread_local const size_t shard = threadsSeen.fetch_add(1, std::memory_order_relaxed) % kShards;
  return shard;
}

STATUS alloc(HandleKind kind, uint32_t size, DHANDLE* handle, Clear clear) {
  if (!handle) return ERR_HOST_BAD_ARG;
  *handle = 0;
  Entry* e = newEntry(kind, size, clear);
  if (!e) return ERR_HOST_NOMEM;
  const size_t index = ownShard();
  Shard& s = table().shards[index];
  std::lock_guard<std::mutex> g(s.lock);
  for (;;) {
    // Below 0x20000000, where the store's database and note handles begin.
    const uint32_t serial = s.nextSerial++ & ((uint32_t{1} << (29 - kShardBits)) - 1);
    const DHANDLE h = (serial << kShardBits) | static_cast<DHANDLE>(index);
    // Handle 0 means "none"; a handle still live after the count wrapped is passed over.
    if (h == 0 || s.entries.find(h)) continue;
    if (!s.entries.insert(h, e)) {
      deleteEntry(e);
      return ERR_HOST_NOMEM;
    }
    s.live[static_cast<size_t>(kind)].fetch_add(1, std::memory_order_relaxed);
    *handle = h;
    return NOERROR;
  }
}

void* lock(DHANDLE handle) {
  Shard& s = shardOf(handle);
  std::lock_guard<std::mutex> g(s.lock);
  Entry* e = s.entries.find(handle);
  if (!e) return nullptr;
  ++e->locks;
  return bytesOf(e);
}

void unlock(DHANDLE handle) {
  Shard& s = shardOf(handle);
  std::lock_guard<std::mutex> g(s.lock);
  Entry* e = s.entries.find(handle);
  if (e && e->locks > 0) --e->locks;
}

STATUS release(DHANDLE handle) {
  Shard& s = shardOf(handle);
  Entry* e = nullptr;
  {
    std::lock_guard<std::mutex> g(s.lock);
    e = s.entries.erase(handle);
    if (!e) return ERR_HOST_BAD_HANDLE;
  }
  s.live[static_cast<size_t>(e->kind)].fetch_sub(1, std::memory_order_relaxed);
  void (*hook)(DHANDLE) = table().hooks[static_cast<size_t>(e->kind)].load(std::memory_order_acquire);
  deleteEntry(e);
  if (hook) hook(handle);
  return NOERROR;
}
}  // namespace

STATUS allocHandle(HandleKind kind, uint32_t size, DHANDLE* handle) {
  return alloc(kind, size, handle, kind == HandleKind::TextList ? Clear::Yes : Clear::No);
}

void setReleaseHook(HandleKind kind, void (*hook)(DHANDLE)) {
  table().hooks[static_cast<size_t>(kind)].store(hook, std::memory_order_release);
}

size_t liveHandles(HandleKind kind) {
  size_t n = 0;
  for (Shard& s : table().shards) n += s.live[static_cast<size_t>(kind)].load(std::memory_order_relaxed);
  return n;
}

size_t liveHandles() {
  size_t n = 0;
  for (Shard& s : table().shards) {
    std::lock_guard<std::mutex> g(s.lock);
    n += s.entries.size();
  }
  return n;
}
}  // namespace host

using host::HandleKind;

STATUS HostMemAlloc(uint16_t, uint32_t size, DHANDLE* handle) {
  if (host::shouldFail(host::Fault::MemAlloc)) {
    if (handle) *handle = 0;
    return ERR_HOST_INJECTED;
  }
  return host::alloc(HandleKind::Block, size, handle, host::Clear::Yes);
}

STATUS HostMemAllocToFill(uint16_t, uint32_t size, DHANDLE* handle) {
  if (host::shouldFail(host::Fault::MemAlloc)) {
    if (handle) *handle = 0;
    return ERR_HOST_INJECTED;
  }
  return host::alloc(HandleKind::Block, size, handle, host::Clear::No);
}

void* HostMemLock(DHANDLE handle) { return host::lock(handle); }
void HostMemUnlock(DHANDLE handle) { host::unlock(handle); }
STATUS HostMemFree(DHANDLE handle) { return host::release(handle); }

uint32_t HostMemSize(DHANDLE handle) {
  host::Shard& s = host::shardOf(handle);
  std::lock_guard<std::mutex> g(s.lock);
  const host::Entry* e = s.entries.find(handle);
  return e ? e->size : 0;
}

STATUS HostMemObjAlloc(uint16_t, uint32_t size, DHANDLE* handle) {
  if (host::shouldFail(host::Fault::MemObjAlloc)) {
    if (handle) *handle = 0;
    return ERR_HOST_INJECTED;
  }
  return host::alloc(HandleKind::Object, size, handle, host::Clear::No);
}

void* HostMemObjLock(DHANDLE handle) { return host::lock(handle); }
void HostMemObjUnlock(DHANDLE handle) { host::unlock(handle); }
STATUS HostMemObjFree(DHANDLE handle) { return host::release(handle); }
