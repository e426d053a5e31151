// The pool of one parse.
#include "htmlparse/parse_arena.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "core/kept_blocks.h"
#include "htmlparse/parser_setup.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define CORVANE_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define CORVANE_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define CORVANE_POISON(p, n) ((void)(p), (void)(n))
#define CORVANE_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace {

// Every block is of this size, aligned to it and laid on small pages: a
// large page would make the last block of a large parse the process's
// memory whole however little of it is used (a megabyte on average). Let
// go, it is kept for the next parse (see below), so a parse
// of a small page takes a block already in memory instead of fresh pages
// from the system, which otherwise cost it more than its tokens do.
constexpr size_t kLargestBlock = 2 * 1024 * 1024;
// A piece larger than this gets a block of its own, so a block is never
// left mostly empty.
constexpr size_t kLargePiece = 16 * 1024;

// The block header keeps the pieces after it aligned as the heap aligns.
size_t HeaderSize() {
  constexpr size_t align = alignof(std::max_align_t);
  return (sizeof(void*) + sizeof(size_t) + align - 1) / align * align;
}

// Blocks a parse let go, kept for the next parse of the process (at most
// kKeptBlocks, 16 MB, and one from each parse: see kKeptPerParse): fresh
// memory from the system costs a page fault and the clearing of every page.
// The store stays small because the process is a mail router that lives on
// after one large message.
constexpr size_t kKeptBlocks = 8;
// Beyond the store, up to kSpareBlocks more (a large message's parse) are
// kept with their pages given back at once: a process that lives on after
// one large message holds only the store, and the next large parse takes
// the spares without asking the system for them again. A spare's pages come
// back zeroed on first touch, as a fresh block's do. (Pages given back
// lazily would still count as the process's memory until the system takes
// them.)
#ifdef MADV_DONTNEED
constexpr size_t kSpareBlocks = 56;
#else
constexpr size_t kSpareBlocks = 0;
#endif
std::mutex keptLock;
void* kept[kKeptBlocks];
size_t keptCount = 0;
void* spare[kSpareBlocks + 1];
size_t spareCount = 0;

void* TakeKeptBlock() {
  // The thread's own first: its lines may still be in this processor's cache.
  if (void* block = keptblocks::TakeThreadMapped(kLargestBlock)) return block;
  std::lock_guard<std::mutex> hold(keptLock);
  if (keptCount > 0) return kept[--keptCount];
  return spareCount > 0 ? spare[--spareCount] : nullptr;
}

// A parse lends its thread (or, when the thread keeps one, the store) as
// many blocks in memory as this; the rest
// of a large parse's blocks go back as spares, so that the stages after it
// (the records it made, their export) do not run beside pages no one uses.
constexpr size_t kKeptPerParse = 1;

// False when the store and the spares are full: the caller frees the block.
// inMemory: the block may wait with its pages.
bool KeepBlock(void* block, bool inMemory) {
  if (inMemory && keptblocks::KeepThreadMapped(block, kLargestBlock)) return true;
  {
    std::lock_guard<std::mutex> hold(keptLock);
    if (inMemory && keptCount < kKeptBlocks) {
      kept[keptCount++] = block;
      return true;
    }
    if (spareCount == kSpareBlocks) return false;
  }
#ifdef MADV_DONTNEED
  // Whole pages of the block alone: it is aligned to and as long as a large page.
  madvise(block, kLargestBlock, MADV_DONTNEED);
#endif
  std::lock_guard<std::mutex> hold(keptLock);
  if (spareCount == kSpareBlocks) return false;
  spare[spareCount++] = block;
  return true;
}

// A block of kLargestBlock bytes mapped straight from the system: unmapped,
// it goes back whole. From the heap, the blocks of a large parse would
// leave holes there that keep their pages for the rest of the process.
void* AllocPoolBlock(htmlparser_info* parser) {
  if (void* block = TakeKeptBlock()) return block;
  void* block = keptblocks::MapAlignedBlock(kLargestBlock, false);
  if (block == nullptr) ReportParserFatal("Out of memory!", parser);
  return block;
}

void FreePoolBlock(void* block) { keptblocks::FreeMappedBlock(block, kLargestBlock); }

}  // namespace

size_t ParseBlocksKeptInMemory() {
  std::lock_guard<std::mutex> hold(keptLock);
  return keptCount + keptblocks::ThreadMappedBlocks();
}

htmlarena_info* htmlarena_info::Create(htmlparser_info* parser) {
  void* block = AllocParserBlock(sizeof(htmlarena_info), parser);
  return block ? new (block) htmlarena_info() : nullptr;
}

void htmlarena_info::Release(htmlarena_info* arena) {
  if (arena == nullptr || --arena->holders_ > 0) return;
  arena->~htmlarena_info();
  FreeParserBlock(arena);
}

htmlarena_info::~htmlarena_info() {
  // Recycled pieces are poisoned for the sanitizer while they wait; a
  // block kept for the next parse must be handed over clean.
  while (recycled_ != nullptr) {
    CORVANE_UNPOISON(recycled_, recycledSize_);
    recycled_ = recycled_->next;
  }
  size_t keptInMemory = 0;
  while (blocks_ != nullptr) {
    Block* next = blocks_->next;
    if (blocks_->size != kLargestBlock)
      FreeParserBlock(blocks_);
    else if (!KeepBlock(blocks_, keptInMemory++ < kKeptPerParse))
      FreePoolBlock(blocks_);
    blocks_ = next;
  }
}

char* htmlarena_info::Cut(size_t size, size_t align, htmlparser_info* parser) {
  if (size == 0) size = 1;
  const size_t pad = (align - reinterpret_cast<uintptr_t>(next_) % align) % align;
  if (next_ != nullptr && room_ >= pad && room_ - pad >= size) {
    char* piece = next_ + pad;
    next_ = piece + size;
    room_ -= pad + size;
    return piece;
  }
  const size_t header = HeaderSize();
  const bool large = size > kLargePiece;
  if (size > SIZE_MAX - header) {
    ReportParserFatal("Out of memory!", parser);
    return nullptr;
  }
  const size_t total = large ? header + size : kLargestBlock;
  void* raw = large ? AllocParserBlock(total, parser) : AllocPoolBlock(parser);
  if (raw == nullptr) return nullptr;
  Block* block = new (raw) Block{nullptr, large ? 0 : total};
  char* piece = static_cast<char*>(raw) + header;
  if (large) {
    // Kept behind the newest block, whose free room stays in use.
    if (blocks_ != nullptr) {
      block->next = blocks_->next;
      blocks_->next = block;
    } else {
      blocks_ = block;
    }
    return piece;
  }
  block->next = blocks_;
  blocks_ = block;
  next_ = piece + size;
  room_ = total - header - size;
  return piece;
}

// CopyText runs for every token with a name or value: the text is cut here
// when the newest block has room, and only a new block goes through Cut.
char* htmlarena_info::TakeText(size_t size, htmlparser_info* parser) { return Cut(size, 1, parser); }

char* htmlarena_info::CopyText(const char* text, size_t n, htmlparser_info* parser) {
  char* copy;
  if (n < room_) {
    copy = next_;
    next_ += n + 1;
    room_ -= n + 1;
  } else {
    copy = TakeText(n + 1, parser);
  }
  if (copy == nullptr) return nullptr;
  if (n > 0) std::memcpy(copy, text, n);
  copy[n] = '\0';
  return copy;
}

// A recycled piece waits poisoned, so that the sanitizer reports any read
// of the token it was after the tree builder let it go.
void htmlarena_info::Recycle(void* piece, size_t size) {
  if (piece == nullptr || size < sizeof(Recycled) || (recycledSize_ != 0 && size != recycledSize_)) return;
  recycledSize_ = size;
  auto* r = static_cast<Recycled*>(piece);
  r->next = recycled_;
  recycled_ = r;
  CORVANE_POISON(piece, size);
}

