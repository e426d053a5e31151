/*
 * Gathers the records of an old-style bitmap under a numeric handle, builds RGBA pixels from them
 * and has the picture module encode these as a GIF for a callback. Appending checks the lengths
 * that the pixel step later relies on when it reads at fixed offsets. The lists live in one
 * process-wide table behind a mutex, and a list stays there after conversion until it is freed by
 * its handle.
 */
#include "host/host_bitmap.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "host/host_picture_module.h"

namespace {
constexpr uint16_t kHeader = 0x0095;
constexpr uint16_t kSegment = 0x0096;
constexpr uint16_t kColors = 0x0097;
constexpr uint16_t kPatterns = 0x0098;
constexpr uint16_t kTransparency = 0x00C5;
constexpr uint32_t kHeaderSize = 38;
constexpr uint32_t kSegmentHead = 18;
constexpr uint32_t kColorsHead = 6;
constexpr uint32_t kTransparencyHead = 10;
constexpr uint32_t kMaxPixels = 1u << 26;  // 8192 x 8192

struct BitmapRecord {
  uint16_t signature;
  std::vector<uint8_t> bytes;
};

struct Lists {
  std::mutex lock;
  // Starts at 1 because handle 0 means no list yet.
  DHANDLE next = 1;
  std::unordered_map<DHANDLE, std::vector<BitmapRecord>> lists;
};
Lists& lists() {
  static Lists l;
  return l;
}

// Reads a little-endian 16-bit value, so bytes 0x2C 0x01 give 300. There is no bounds check: the
// caller must know that at + 1 lies inside the record.
uint16_t word(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}

// The picture as RGBA pixels; a host status when the records do not make one.
STATUS toPixels(const std::vector<BitmapRecord>& records, uint16_t* width, uint16_t* height,
                std::vector<uint8_t>* rgba) {
  if (records.empty() || records.front().signature != kHeader) return ERR_HOST_CORRUPT;
  const std::vector<uint8_t>& h = records.front().bytes;
  *width = word(h, 22);
  *height = word(h, 24);
  if (word(h, 26) != 8) return ERR_HOST_NOT_SUPPORTED;
  const size_t pixels = size_t{*width} * *height;
  // The pixel count is bounded before any buffer is reserved; the RGBA output takes four bytes per
  // pixel, at most 256 MiB.
  if (pixels == 0 || pixels > kMaxPixels) return ERR_HOST_CORRUPT;

  std::vector<uint8_t> indexes;
  indexes.reserve(pixels);
  const std::vector<uint8_t>* colors = nullptr;
  int transparent = -1;
  for (const BitmapRecord& r : records) {
    if (r.signature == kSegment) {
      const size_t dataSize = word(r.bytes, 16);
      // A segment must hold whole scan lines: at width 10, 3 lines need a data size of exactly 30
      // and a record of at least 48 bytes.
      if (kSegmentHead + dataSize > r.bytes.size() || size_t{word(r.bytes, 14)} * *width != dataSize)
        return ERR_HOST_CORRUPT;
      if (indexes.size() + dataSize > pixels) return ERR_HOST_CORRUPT;
      indexes.insert(indexes.end(), r.bytes.begin() + kSegmentHead, r.bytes.begin() + kSegmentHead + dataSize);
    } else if (r.signature == kColors && !colors) {
      // Only the first colour table counts; the pointer stays valid because records is not changed
      // here.
      colors = &r.bytes;
    } else if (r.signature == kTransparency && transparent < 0) {
      // Append made sure that at least one entry follows the table's head.
      transparent = word(r.bytes, kTransparencyHead);
    }
  }
  if (indexes.size() != pixels || !colors) return ERR_HOST_CORRUPT;
  // A table of 774 bytes gives (774 - 6) / 3 = 256 colours; an incomplete last triple is dropped.
  const size_t colorCount = (colors->size() - kColorsHead) / 3;
  rgba->resize(pixels * 4);
  for (size_t i = 0; i < pixels; ++i) {
    const uint8_t index = indexes[i];
    if (index >= colorCount) return ERR_HOST_CORRUPT;
    std::memcpy(rgba->data() + 4 * i, colors->data() + kColorsHead + 3 * size_t{index}, 3);
    (*rgba)[4 * i + 3] = index == transparent ? 0 : 255;
  }
  return NOERROR;
}
}  // namespace

STATUS HostBitmapListAppend(DHANDLE* list, uint16_t signature, const void* record, uint32_t length) {
  if (!list || !record) return ERR_HOST_BAD_ARG;
  const uint32_t head = signature == kHeader          ? kHeaderSize
                        : signature == kSegment       ? kSegmentHead
                        : signature == kTransparency  ? kTransparencyHead
                        : signature == kColors || signature == kPatterns ? 6u
                                                                          : 0u;
  if (head == 0) return ERR_HOST_BAD_ARG;
  if (length < head) return signature == kTransparency ? ERR_HOST_BITMAP_TRANSPARENCY : ERR_HOST_CORRUPT;
  const auto* p = static_cast<const uint8_t*>(record);
  if (signature == kTransparency) {
    const uint16_t count = static_cast<uint16_t>(p[8] | (p[9] << 8));
    if (count == 0 || length < kTransparencyHead + 2u * count) return ERR_HOST_BITMAP_TRANSPARENCY;
  }
  Lists& l = lists();
  std::lock_guard<std::mutex> g(l.lock);
  // The record has passed its checks by now, so a rejected one never creates a list or changes
  // *list.
  if (*list == 0) {
    *list = l.next++;
    l.lists[*list];
  }
  auto it = l.lists.find(*list);
  if (it == l.lists.end()) return ERR_HOST_BAD_HANDLE;
  it->second.push_back({signature, std::vector<uint8_t>(p, p + length)});
  return NOERROR;
}

STATUS HostBitmapListConvert(DHANDLE list, HostBitmapCallback callback, void* context) {
  if (!callback) return ERR_HOST_BAD_ARG;
  std::vector<BitmapRecord> records;
  {
    Lists& l = lists();
    std::lock_guard<std::mutex> g(l.lock);
    auto it = l.lists.find(list);
    if (it == l.lists.end()) return ERR_HOST_BAD_HANDLE;
    // Copied so that the lock is free during encoding and the callback, which may then call the
    // list functions itself without deadlock.
    records = it->second;
  }
  uint16_t width = 0, height = 0;
  std::vector<uint8_t> rgba;
  if (STATUS s = toPixels(records, &width, &height, &rgba)) return s;
  const picturemodule_info* pictures = host::pictureModule();
  if (!pictures) return ERR_HOST_NOT_SUPPORTED;
  pictures->start(0);
  uint8_t* gif = nullptr;
  size_t length = 0;
  char error[256];
  if (pictures->rgbaToGif(width, height, rgba.data(), &gif, &length, error, sizeof error) != 0)
    return ERR_HOST_NOT_SUPPORTED;
  // The buffer is released when this function returns, so the callback must copy whatever it wants
  // to keep.
  std::unique_ptr<uint8_t, decltype(&std::free)> owned(gif, &std::free);
  if (length == 0 || length > UINT32_MAX) return ERR_HOST_NOT_SUPPORTED;
  return callback(gif, static_cast<uint32_t>(length), context);
}

STATUS HostBitmapListFree(DHANDLE list) {
  if (list == 0) return NOERROR;
  Lists& l = lists();
  std::lock_guard<std::mutex> g(l.lock);
  return l.lists.erase(list) ? NOERROR : ERR_HOST_BAD_HANDLE;
}

namespace host {
size_t openBitmapLists() {
  Lists& l = lists();
  std::lock_guard<std::mutex> g(l.lock);
  return l.lists.size();
}
}  // namespace host
