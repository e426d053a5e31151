// The memory layer under the zip container: a block that grows as the
// archive is written, with a cursor, and the entries' memory.
#include <algorithm>
#include <cstring>
#include <limits>

#include "export/zip_container.h"

namespace {
// Keeps an archive's bytes in one vector with a shared cursor, and gives each entry its own
// buffer. Reads, writes and seeks all start from or move that cursor; size marks the end of the
// bytes in use, and the vector may be longer. Entry buffers carry one zero byte beyond their
// allocated size.
constexpr uint64_t kMaxArchive = std::numeric_limits<uint32_t>::max();

// Grows the block so that it holds at least `needed` bytes: by half the
// capacity, or by the whole shortfall when that is larger.
bool growTo(zipmemio_info* io, uint64_t needed) {
  if (needed > kMaxArchive) return false;
  const uint64_t capacity = io->block.size();
  if (needed <= capacity) return true;
  // Capacity 100 with 120 needed grows to 150; with 400 needed it grows to 400. An empty block has
  // no half to add, so it takes exactly what is needed.
  uint64_t grown = capacity + capacity / 2;
  if (grown < needed) grown = needed;
  if (grown > kMaxArchive) grown = kMaxArchive;
  io->block.resize(static_cast<size_t>(grown), 0);
  return true;
}
}  // namespace

uint32_t ZipMemRead(zipmemio_info* io, void* out, uint32_t n) {
  // The first test keeps the subtraction from wrapping below zero.
  if (io->cursor > io->size || n > io->size - io->cursor) return 0;
  if (n) std::memcpy(out, io->block.data() + io->cursor, n);
  io->cursor += n;
  return n;
}

uint32_t ZipMemWrite(zipmemio_info* io, const void* bytes, uint32_t n) {
  // Summed in 64 bits so that growTo sees an end past 4 GB instead of a wrapped small one.
  const uint64_t end = uint64_t{io->cursor} + n;
  if (!growTo(io, end)) return 0;
  if (n) std::memcpy(io->block.data() + io->cursor, bytes, n);
  io->cursor = static_cast<uint32_t>(end);
  if (io->cursor > io->size) io->size = io->cursor;
  return n;
}

int ZipMemSeek(zipmemio_info* io, int64_t offset, int origin) {
  int64_t base;
  switch (origin) {
    case kZipSeekSet: base = 0; break;
    case kZipSeekEnd: base = io->size; break;
    case kZipSeekCurrent: base = io->cursor; break;
    default: return -1;
  }
  const int64_t target = base + offset;
  if (target < 0 || static_cast<uint64_t>(target) > kMaxArchive) return -1;
  // Seeking past the end enlarges the archive itself: size follows the cursor, even if nothing is
  // written there.
  if (!growTo(io, static_cast<uint64_t>(target))) return -1;
  io->cursor = static_cast<uint32_t>(target);
  if (io->cursor > io->size) io->size = io->cursor;
  return 0;
}

uint32_t ZipMemTell(const zipmemio_info* io) { return io->cursor; }

void InitZipEntry(zipentry_info* entry, LSXLsiSession* session, const char* name) {
  entry->session = session;
  entry->name = name ? name : "";
  ClearZipEntryData(entry);
}

void ClearZipEntryData(zipentry_info* entry) {
  entry->data.assign(1, 0);
  entry->dataSize = 0;
  entry->allocatedSize = 0;
  entry->flags &= static_cast<uint16_t>(~ZIPENTRY_IN_MEMORY);
}

void GrowZipEntryData(zipentry_info* entry, uint32_t size) {
  if (size <= entry->allocatedSize) return;
  // Only room is added: dataSize and the in-memory flag stay as they were.
  entry->data.resize(size_t{size} + 1, 0);
  entry->allocatedSize = size;
}

void SetZipEntryData(zipentry_info* entry, const void* bytes, uint32_t length) {
  // The old contents go before the copy, so bytes must not point into this entry's own data.
  entry->data.assign(size_t{length} + 1, 0);
  if (length) std::memcpy(entry->data.data(), bytes, length);
  entry->dataSize = length;
  entry->allocatedSize = length;
  entry->flags |= ZIPENTRY_IN_MEMORY;
}

uint32_t ReadZipEntryData(const zipentry_info* entry, void* out, uint32_t capacity) {
  const uint32_t n = std::min(entry->dataSize, capacity);
  if (n) std::memcpy(out, entry->data.data(), n);
  return n;
}

const uint8_t* GetZipEntryData(const zipentry_info* entry) { return entry ? entry->data.data() : nullptr; }
