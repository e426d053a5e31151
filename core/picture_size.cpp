#include "core/picture_size.h"

#include <cstring>
#include <vector>

#include "core/record_list.h"
#include "core/signatures.h"
#include "core/status.h"
#include "host/le_bytes.h"

namespace {

constexpr uint16_t kDefaultSide = 100;
constexpr uint32_t kSegmentDataAt = 10;
constexpr uint16_t kTypeGif = 1;
constexpr uint16_t kTypeBitmapFile = 3;

using le::rd16;

// The image bytes of a segment, within its record.
struct Span {
  const uint8_t* data;
  uint32_t length;
};

Span segmentData(const recnode_info* n) {
  if (n->length < kSegmentDataAt || !n->data) return {nullptr, 0};
  uint32_t size = rd16(n->data + 6);
  if (size > n->length - kSegmentDataAt) size = n->length - kSegmentDataAt;
  return {n->data + kSegmentDataAt, size};
}

// The JPEG bytes of consecutive image segments read as one stream, so that a
// frame header behind a long segment of the first image segment is found.
class SegmentStream {
 public:
  void add(Span s) {
    if (s.length == 0) return;
    spans_.push_back(s);
    starts_.push_back(total_);
    total_ += s.length;
  }
  uint64_t size() const { return total_; }
  // The byte at the stream offset; offset < size().
  uint8_t at(uint64_t offset) {
    while (cursor_ + 1 < spans_.size() && offset >= starts_[cursor_ + 1]) ++cursor_;
    while (cursor_ > 0 && offset < starts_[cursor_]) --cursor_;
    return spans_[cursor_].data[offset - starts_[cursor_]];
  }
  uint16_t be16(uint64_t offset) { return static_cast<uint16_t>((at(offset) << 8) | at(offset + 1)); }

 private:
  std::vector<Span> spans_;
  std::vector<uint64_t> starts_;
  uint64_t total_ = 0;
  size_t cursor_ = 0;
};

bool isFrameMarker(uint8_t m) {
  return (m >= 0xC0 && m <= 0xC3) || (m >= 0xC5 && m <= 0xC7) || (m >= 0xC9 && m <= 0xCB) ||
         (m >= 0xCD && m <= 0xCF);
}
// Markers that stand alone, without a length.
bool isStandalone(uint8_t m) { return m == 0x00 || m == 0x01 || (m >= 0xD0 && m <= 0xD9); }

// Scans the stream for a start-of-frame marker. Every step moves forward;
// a segment length below 2, the end of the bytes, the start of the scan
// data or the end of the image ends the search.
bool scanJpeg(SegmentStream& s, uint16_t* width, uint16_t* height) {
  uint64_t pos = 2;
  while (pos + 10 < s.size()) {
    // The next marker: 0xFF followed by a byte other than 0xFF.
    uint64_t m = pos;
    while (m + 1 < s.size() && !(s.at(m) == 0xFF && s.at(m + 1) != 0xFF)) ++m;
    if (m + 1 >= s.size()) return false;
    ++m;  // the marker byte
    const uint8_t marker = s.at(m);
    if (isStandalone(marker)) {
      if (marker == 0xD9) return false;  // end of image
      pos = m + 1;
      continue;
    }
    if (m + 2 >= s.size()) return false;
    const uint16_t length = s.be16(m + 1);
    if (length < 2) return false;
    if (isFrameMarker(marker)) {
      if (m + 7 >= s.size()) return false;
      const uint16_t h = s.be16(m + 4);
      const uint16_t w = s.be16(m + 6);
      if (w == 0 || h == 0) return false;
      *height = h;
      *width = w;
      return true;
    }
    if (marker == 0xDA) return false;  // scan data follows: no frame before it
    pos = m + 1 + length;
  }
  return false;
}

}  // namespace

STATUS GetImageSize(const recnode_info* first, uint16_t* width, uint16_t* height) {
  if (!width || !height) return STS_BAD_ARGUMENT;
  if (*width == 0) *width = kDefaultSide;
  if (*height == 0) *height = kDefaultSide;
  bool haveWidth = false;
  bool haveHeight = false;
  uint16_t imageType = 0;
  auto take = [](uint16_t value, uint16_t* side, bool* have) {
    if (value == 0) return;
    *side = value;
    *have = true;
  };

  for (const recnode_info* n = first; n && !(haveWidth && haveHeight); n = n->next) {
    const uint8_t* r = n->data;
    if (!r) continue;
    switch (n->signature) {
      case SIG_CD_GRAPHIC:
        if (n->length >= 24 && rd16(r + 22) != 0) {
          take(rd16(r + 6), width, &haveWidth);
          take(rd16(r + 8), height, &haveHeight);
        }
        break;
      case SIG_CD_IMAGEHEADER:
        if (n->length >= 12) {
          take(rd16(r + 8), width, &haveWidth);
          take(rd16(r + 10), height, &haveHeight);
          imageType = rd16(r + 6);
        }
        break;
      case SIG_CD_BITMAPHEADER:
        if (n->length >= 26) {
          take(rd16(r + 22), width, &haveWidth);
          take(rd16(r + 24), height, &haveHeight);
        }
        break;
      case SIG_CD_IMAGESEGMENT: {
        if (imageType != 0) break;
        const Span d = segmentData(n);
        if (d.length >= 3 && std::memcmp(d.data, "GIF", 3) == 0) {
          imageType = kTypeGif;
          if (d.length >= 10) {
            *width = rd16(d.data + 6);
            *height = rd16(d.data + 8);
            haveWidth = haveHeight = true;
          }
          break;
        }
        if (d.length >= 2 && d.data[0] == 'B' && d.data[1] == 'M') {
          imageType = kTypeBitmapFile;
          break;
        }
        // JPEG: this segment and those that follow it hold one stream.
        SegmentStream stream;
        const recnode_info* last = n;
        stream.add(d);
        for (const recnode_info* m = n->next; m && m->signature == SIG_CD_IMAGESEGMENT; m = m->next) {
          stream.add(segmentData(m));
          last = m;
        }
        uint16_t w = 0, h = 0;
        if (scanJpeg(stream, &w, &h)) {
          *width = w;
          *height = h;
          haveWidth = haveHeight = true;
        }
        imageType = 2;
        n = last;
        break;
      }
      default:
        break;
    }
  }
  return NOERROR;
}
