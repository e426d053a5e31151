// What the import keeps per node of a parse: an open-addressed table of the
// nodes (a power of two long, at most half full) pointing into blocks of
// entries that never move, so an entry handed out stays where it is while
// more are added, and the entries cost one allocation a block instead of
// one a node. Clearing keeps the table's and the blocks' memory for the
// next entries.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

struct htmlnode_info;

// Entries carved from blocks that never move, handed out a run of count at
// a time (count at most kBlock); clearing keeps the blocks for the next.
// The blocks are raw storage: an entry is written whole before it is read.
template <typename Entry, size_t kBlock>
class stablepool_info {
  static_assert(std::is_trivially_destructible_v<Entry>);

 public:
  // Throws std::bad_alloc when memory runs out.
  Entry* take(size_t count = 1) {
    if (lastBlockUsed_ + count > kBlock) {
      if (blocksUsed_ == blocks_.size()) {
        blocks_.reserve(blocks_.size() + 1);  // no block is lost to a failed growth
        blocks_.emplace_back(static_cast<Entry*>(::operator new(sizeof(Entry) * kBlock)));
      }
      ++blocksUsed_;
      lastBlockUsed_ = 0;
    }
    Entry* at = blocks_[blocksUsed_ - 1].get() + lastBlockUsed_;
    lastBlockUsed_ += count;
    return at;
  }
  void clear() {
    blocksUsed_ = 0;
    lastBlockUsed_ = kBlock;
  }
  // Entries the blocks have room for, used or kept.
  size_t room() const { return blocks_.size() * kBlock; }

 private:
  struct RawFree {
    void operator()(Entry* block) const { ::operator delete(block); }
  };
  std::vector<std::unique_ptr<Entry, RawFree>> blocks_;
  size_t blocksUsed_ = 0, lastBlockUsed_ = kBlock;
};

template <typename Entry, size_t kBlock>
class nodetable_info {
 public:
  // The node's entry, or null.
  Entry* find(const htmlnode_info* node) const {
    if (slots_.empty()) return nullptr;
    for (size_t i = home(node);; i = (i + 1) & (slots_.size() - 1)) {
      if (slots_[i].node == node) return slots_[i].entry;
      if (!slots_[i].node) return nullptr;
    }
  }
  // The node's entry to be written: its old place when it has one. Throws
  // std::bad_alloc when memory runs out.
  Entry& place(const htmlnode_info* node) {
    if ((used_ + 1) * 2 > slots_.size()) grow();
    size_t i = home(node);
    while (slots_[i].node && slots_[i].node != node) i = (i + 1) & (slots_.size() - 1);
    if (!slots_[i].node) {
      Entry* entry = entries_.take();
      slots_[i] = {node, entry};
      ++used_;
    }
    return *slots_[i].entry;
  }
  size_t size() const { return used_; }
  size_t room() const { return entries_.room(); }
  void clear() {
    peak_ = std::max(peak_, used_);
    std::fill(slots_.begin(), slots_.end(), Slot{nullptr, nullptr});
    used_ = 0;
    entries_.clear();
  }
  // Cleared for a new tree: a table larger than the tree needed or than
  // kKeptTable goes (clearing it would cost the next small tree more than
  // growing), one the tree filled stays for the next tree of its size; the
  // blocks stay unless a large tree filled many of them.
  void reset() {
    if (used_ > kKeptEntries) entries_ = {};
    const size_t peak = std::max(peak_, used_);
    if (slots_.size() > kSmallTable && (slots_.size() > kKeptTable || peak * 4 < slots_.size()))
      std::vector<Slot>().swap(slots_);
    clear();
    peak_ = 0;
  }

 private:
  struct Slot {
    const htmlnode_info* node;
    Entry* entry;
  };
  static constexpr size_t kSmallTable = 512;
  static constexpr size_t kKeptTable = 4096;
  static constexpr size_t kKeptEntries = 4096;
  size_t home(const htmlnode_info* node) const {
    return static_cast<size_t>((reinterpret_cast<uintptr_t>(node) >> 4) * 0x9E3779B97F4A7C15ULL >> 20) &
           (slots_.size() - 1);
  }
  void grow() {
    std::vector<Slot> old(std::max<size_t>(slots_.size() * 2, 256), Slot{nullptr, nullptr});
    old.swap(slots_);
    for (const Slot& s : old) {
      if (!s.node) continue;
      size_t i = home(s.node);
      while (slots_[i].node) i = (i + 1) & (slots_.size() - 1);
      slots_[i] = s;
    }
  }
  std::vector<Slot> slots_;
  size_t used_ = 0;
  size_t peak_ = 0;  // the most entries held at once since the last reset
  stablepool_info<Entry, kBlock> entries_;
};
