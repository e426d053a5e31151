#include "core/kept_blocks.h"
#include "core/free_heap.h"

#include <malloc.h>
#include <pthread.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>

namespace keptblocks {
namespace {

struct ThreadKept {
  void* blocks[kSlots] = {};
  size_t rooms[kSlots] = {};
  size_t count = 0;
  size_t bytes = 0;
  // Bytes taken and not yet given back, their most in this round, and the
  // most a recent round had out, with the rounds since one reached it.
  size_t out = 0;
  size_t peak = 0;
  size_t need = 0;
  size_t quiet = 0;
  ThreadKept* prev = nullptr;
  ThreadKept* next = nullptr;
  // See KeepThreadMapped: a parse's block and an import's record blocks.
  void* mapped[kMappedSlots] = {};
  size_t mappedBytes[kMappedSlots] = {};

  void freeAll() {
    for (size_t i = 0; i < count; ++i) std::free(blocks[i]);
    count = 0;
    bytes = 0;
    for (size_t i = 0; i < kMappedSlots; ++i) {
      if (mapped[i]) munmap(mapped[i], mappedBytes[i]);
      mapped[i] = nullptr;
    }
  }

  size_t limit() const { return std::min(kKeptBytes, std::max({kKeptAlways, need, peak})); }

  void lend(size_t room) {
    out += room;
    peak = std::max(peak, out);
  }

  // Every block is back: what this round had out becomes the need if it is
  // the most, or after quiet rounds that did not reach the need; blocks over
  // the limit go.
  void roundEnds() {
    if (peak >= need || ++quiet >= kQuietRounds) {
      need = peak;
      quiet = 0;
    }
    peak = 0;
    while (count > 0 && bytes > limit()) {
      --count;
      bytes -= rooms[count];
      std::free(blocks[count]);
    }
  }
};

// 0 before the registry is made (and after it is gone), 1 while it serves.
// Constant-initialised, so a list freed by a static object's constructor or
// destructor elsewhere finds a word it can read and frees its own blocks.
constinit std::atomic<int> serving{0};

// The per-thread key and the list of every thread's blocks, which the
// library's unload frees; the lock is taken only when a thread first keeps a
// block and when it ends.
class Registry {
 public:
  Registry() {
    if (pthread_key_create(&key_, &threadEnds) == 0) serving.store(1, std::memory_order_release);
  }
  ~Registry() {
    if (serving.exchange(0, std::memory_order_acq_rel) != 1) return;
    // No conversion runs while the library is unloaded: every thread's
    // blocks go, and with the key no thread's end calls into the library.
    std::lock_guard<std::mutex> g(lock_);
    while (ThreadKept* kept = head_) {
      head_ = kept->next;
      kept->freeAll();
      delete kept;
    }
    pthread_key_delete(key_);
  }
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  ThreadKept* mine() const { return static_cast<ThreadKept*>(pthread_getspecific(key_)); }

  ThreadKept* mineOrNew() {
    if (ThreadKept* kept = mine()) return kept;
    auto* kept = new (std::nothrow) ThreadKept;
    if (!kept) return nullptr;
    if (pthread_setspecific(key_, kept) != 0) {
      delete kept;
      return nullptr;
    }
    std::lock_guard<std::mutex> g(lock_);
    kept->next = head_;
    if (head_) head_->prev = kept;
    head_ = kept;
    ++threads_;
    return kept;
  }

  size_t threads() {
    std::lock_guard<std::mutex> g(lock_);
    return threads_;
  }

 private:
  static void threadEnds(void* slot);

  pthread_key_t key_{};
  std::mutex lock_;
  ThreadKept* head_ = nullptr;
  size_t threads_ = 0;
};

Registry registry;

void Registry::threadEnds(void* slot) {
  auto* kept = static_cast<ThreadKept*>(slot);
  {
    std::lock_guard<std::mutex> g(registry.lock_);
    if (kept->prev) kept->prev->next = kept->next;
    else registry.head_ = kept->next;
    if (kept->next) kept->next->prev = kept->prev;
    --registry.threads_;
  }
  kept->freeAll();
  delete kept;
}

bool serves() { return serving.load(std::memory_order_acquire) == 1; }

}  // namespace

void* Take(size_t bytes) { return TakeAtLeast(bytes, bytes); }

void* TakeAtLeast(size_t least, size_t bytes) {
  ThreadKept* kept = serves() ? registry.mineOrNew() : nullptr;
  if (kept) {
    // The smallest kept block with room enough; else the largest with room
    // for least.
    size_t best = kept->count, largest = kept->count;
    for (size_t i = 0; i < kept->count; ++i) {
      if (kept->rooms[i] >= bytes && (best == kept->count || kept->rooms[i] < kept->rooms[best])) best = i;
      if (kept->rooms[i] >= least && (largest == kept->count || kept->rooms[i] > kept->rooms[largest])) largest = i;
    }
    if (best == kept->count) best = largest;
    if (best != kept->count) {
      void* block = kept->blocks[best];
      const size_t room = kept->rooms[best];
      kept->bytes -= room;
      --kept->count;
      kept->blocks[best] = kept->blocks[kept->count];
      kept->rooms[best] = kept->rooms[kept->count];
      kept->lend(room);
      return block;
    }
  }
  void* block = std::malloc(bytes);
  if (block && kept) kept->lend(malloc_usable_size(block));
  return block;
}

void* MapAlignedBlock(size_t bytes, bool largePages) {
  const size_t span = 2 * bytes;
  void* raw = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t aligned = (start + bytes - 1) / bytes * bytes;
  if (aligned > start) munmap(raw, aligned - start);
  if (start + span > aligned + bytes) munmap(reinterpret_cast<void*>(aligned + bytes), start + span - aligned - bytes);
  void* block = reinterpret_cast<void*>(aligned);
#ifdef MADV_HUGEPAGE
  if (largePages) madvise(block, bytes, MADV_HUGEPAGE);  // a hint: without large pages the block works as any other
#endif
  return block;
}

void FreeMappedBlock(void* block, size_t bytes) {
  if (block) munmap(block, bytes);
}

void Give(void* block) {
  if (!block) return;
  const size_t room = malloc_usable_size(block);
  ThreadKept* kept = serves() ? registry.mineOrNew() : nullptr;
  if (!kept) {
    std::free(block);
    return;
  }
  // A block another thread took is not counted out here.
  kept->out -= std::min(kept->out, room);
  if (room <= kLargestKept && kept->count < kSlots && kept->bytes + room <= kept->limit()) {
    kept->blocks[kept->count] = block;
    kept->rooms[kept->count] = room;
    ++kept->count;
    kept->bytes += room;
  } else {
    std::free(block);
  }
  if (kept->out == 0) kept->roundEnds();
}

void Disown(void* block) {
  ThreadKept* kept = block && serves() ? registry.mine() : nullptr;
  if (!kept) return;
  kept->out -= std::min(kept->out, malloc_usable_size(block));
  if (kept->out == 0) kept->roundEnds();
}

void GiveBackFreeHeap(size_t workBytes) {
  if (workBytes < kLargeWorkBytes) return;
  // The thread's kept blocks would stand idle beside the large work's parse.
  if (ThreadKept* kept = serves() ? registry.mine() : nullptr) kept->freeAll();
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33))
  if (mallinfo2().fordblks >= kFreeHeapKept) malloc_trim(0);
#endif
}

void* TakeThreadMapped(size_t bytes) {
  ThreadKept* kept = serves() ? registry.mine() : nullptr;
  if (!kept) return nullptr;
  for (size_t i = 0; i < kMappedSlots; ++i) {
    if (!kept->mapped[i] || kept->mappedBytes[i] != bytes) continue;
    void* block = kept->mapped[i];
    kept->mapped[i] = nullptr;
    return block;
  }
  return nullptr;
}

bool KeepThreadMapped(void* block, size_t bytes, size_t most) {
  ThreadKept* kept = serves() ? registry.mineOrNew() : nullptr;
  if (!kept) return false;
  size_t same = 0, free = kMappedSlots;
  for (size_t i = 0; i < kMappedSlots; ++i) {
    if (!kept->mapped[i]) free = std::min(free, i);
    else if (kept->mappedBytes[i] == bytes) ++same;
  }
  if (same >= most || free == kMappedSlots) return false;
  kept->mapped[free] = block;
  kept->mappedBytes[free] = bytes;
  return true;
}

size_t ThreadMappedBlocks() {
  const ThreadKept* kept = serves() ? registry.mine() : nullptr;
  if (!kept) return 0;
  size_t blocks = 0;
  for (size_t i = 0; i < kMappedSlots; ++i) blocks += kept->mapped[i] ? 1 : 0;
  return blocks;
}

size_t ThreadKeptBytes() {
  if (!serves()) return 0;
  const ThreadKept* kept = registry.mine();
  return kept ? kept->bytes : 0;
}

size_t ThreadsKeeping() { return serves() ? registry.threads() : 0; }

size_t ThreadLentBytes() {
  if (!serves()) return 0;
  const ThreadKept* kept = registry.mine();
  return kept ? kept->out : 0;
}

}  // namespace keptblocks
