/*
 * Checks GIF, JPEG, PNG and BMP data held in memory and reads the picture's width and height.
 * PictureKindOf chooses a format from the leading bytes and returns its reader, while
 * ReadPictureHeader chooses by type code and handles just GIF and JPEG. The GIF and JPEG readers
 * walk the data to its end marker, so a cut-off picture is reported as Damaged; the PNG and BMP
 * readers look no further than the opening header. A reader fills the size only when it returns
 * Sized, and a null size asks for the check alone. No state is kept between calls.
 */
#include "core/picture_header.h"
#include "host/le_bytes.h"

#include <climits>
#include <cstring>

namespace {
using le::rd16;
uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
// The cast comes before the shift because a 16-bit value of 0x8000 or more, promoted to int and
// shifted by 16, would overflow. These helpers check no bounds; callers do that first.
uint32_t be32(const uint8_t* p) { return (static_cast<uint32_t>(be16(p)) << 16) | be16(p + 2); }
uint32_t le32(const uint8_t* p) { return static_cast<uint32_t>(rd16(p)) | (static_cast<uint32_t>(rd16(p + 2)) << 16); }

constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// A side of 1 to 65,535 pixels: the size a picture record can carry.
bool fitsSide(uint32_t v) { return v > 0 && v <= 0xFFFF; }

// A colour table of 2^(n+1) RGB triples, by the low three bits of a packed byte.
size_t colorTableBytes(uint8_t packed) { return (packed & 0x80) ? size_t{3} << ((packed & 7) + 1) : 0; }

// Data sub-blocks up to and including the empty one that ends them.
bool skipSubBlocks(const uint8_t* d, size_t n, size_t* pos) {
  // Each block is a length byte and that many bytes. For 02 44 01 00 the first turn skips two data
  // bytes, the second reads the 0 and leaves pos just behind it.
  for (;;) {
    if (*pos >= n) return false;
    const size_t len = d[(*pos)++];
    if (len == 0) return true;
    // Since pos never exceeds n, the subtraction cannot wrap, whereas adding len to pos first
    // could step past the end. The other bounds checks on pos use the same form.
    if (n - *pos < len) return false;
    *pos += len;
  }
}

bool isStartOfFrame(uint8_t marker) {
  // 0xC4, 0xC8 and 0xCC lie inside the range but are not frames: Huffman tables, a reserved code
  // and arithmetic coding conditioning.
  return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// From just after a scan header to the 0xFF of the next marker that is not
// a restart; false when the data ends first.
bool skipEntropyCodedData(const uint8_t* d, size_t n, size_t* pos) {
  size_t p = *pos;
  for (;;) {
    // Example: in 12 FF 00 34 FF FF D9 the first 0xFF is followed by 00 and is scan data, so the
    // search resumes at 34. The next one is followed by a fill byte and D9, and pos ends on the
    // second 0xFF of that pair, where ReadJpegHeader expects a marker to begin.
    const void* ff = p < n ? std::memchr(d + p, 0xFF, n - p) : nullptr;
    if (!ff) return false;
    p = static_cast<size_t>(static_cast<const uint8_t*>(ff) - d);
    size_t q = p + 1;
    while (q < n && d[q] == 0xFF) ++q;
    if (q >= n) return false;
    if (d[q] == 0x00 || (d[q] >= 0xD0 && d[q] <= 0xD7)) {
      p = q + 1;  // a stuffed 0xFF or a restart belongs to the scan
      continue;
    }
    *pos = q - 1;
    return true;
  }
}
}  // namespace

PictureHeader ReadGifHeader(const uint8_t* d, size_t n, picturesize_info* size) {
  if (!d || n < kMinPictureBytes) return PictureHeader::TooShort;
  if (n < 13 || std::memcmp(d, "GIF", 3) != 0 || (std::memcmp(d + 3, "87a", 3) != 0 && std::memcmp(d + 3, "89a", 3) != 0))
    return PictureHeader::Damaged;
  const uint16_t width = rd16(d + 6);
  const uint16_t height = rd16(d + 8);
  if (width == 0 || height == 0) return PictureHeader::Damaged;
  size_t pos = 13;
  // The packed byte gives the table size: 0xF7 means 3 << 8 = 768 bytes, 0x80 means 6, and a clear
  // top bit means no table.
  const size_t globalTable = colorTableBytes(d[10]);
  if (n - pos < globalTable) return PictureHeader::Damaged;
  pos += globalTable;
  unsigned images = 0;
  for (;;) {
    if (pos >= n) return PictureHeader::Damaged;  // no trailer: cut short
    const uint8_t block = d[pos++];
    // Bytes after the trailer are ignored.
    if (block == 0x3B) break;
    if (block == 0x21) {  // extension: label, then sub-blocks
      if (pos >= n) return PictureHeader::Damaged;
      ++pos;
      if (!skipSubBlocks(d, n, &pos)) return PictureHeader::Damaged;
    } else if (block == 0x2C) {  // image: descriptor, local colour table, code size, data
      if (n - pos < 9) return PictureHeader::Damaged;
      // The ninth descriptor byte is the packed one, so it has to be read before pos moves past
      // the descriptor.
      const size_t localTable = colorTableBytes(d[pos + 8]);
      pos += 9;
      if (n - pos < localTable) return PictureHeader::Damaged;
      pos += localTable;
      if (pos >= n) return PictureHeader::Damaged;
      ++pos;
      if (!skipSubBlocks(d, n, &pos)) return PictureHeader::Damaged;
      ++images;
    } else {
      return PictureHeader::Damaged;
    }
  }
  // A file with a good screen size but no complete image is still refused.
  if (images == 0) return PictureHeader::Damaged;
  if (size) {
    size->width = width;
    size->height = height;
  }
  return PictureHeader::Sized;
}

PictureHeader ReadJpegHeader(const uint8_t* d, size_t n, picturesize_info* size) {
  if (!d || n < kMinPictureBytes) return PictureHeader::TooShort;
  if (d[0] != 0xFF || d[1] != 0xD8) return PictureHeader::Damaged;
  size_t pos = 2;
  // frame notes a start-of-frame of whatever kind, sized one whose dimensions were taken, scan a
  // scan header. Keeping them apart lets the end of the function tell Damaged from NoFrame.
  bool frame = false, scan = false, sized = false;
  uint16_t width = 0, height = 0;
  for (;;) {
    // Segments follow one another, each led by 0xFF (and any fill bytes 0xFF).
    if (pos >= n || d[pos] != 0xFF) return PictureHeader::Damaged;
    while (pos < n && d[pos] == 0xFF) ++pos;
    if (pos >= n) return PictureHeader::Damaged;
    const uint8_t marker = d[pos++];
    if (marker == 0xD9) break;  // end of image
    if (marker == 0x00 || marker == 0xD8) return PictureHeader::Damaged;
    // Restart markers and 0x01 carry no length field; reading one would take the next marker's
    // bytes for a length.
    if ((marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) continue;  // markers without a segment
    if (n - pos < 2) return PictureHeader::Damaged;
    const size_t length = be16(d + pos);  // counts itself, not the marker
    if (length < 2 || n - pos < length) return PictureHeader::Damaged;
    if (isStartOfFrame(marker)) {
      if (length < 8) return PictureHeader::Damaged;  // precision, height, width, components
      frame = true;
      // Dimensions come from the first frame of type 0xC0 to 0xC3. A picture whose frames are all
      // of later types, such as 0xC5, walks through normally and ends as NoFrame.
      if (marker <= 0xC3 && !sized) {
        // Offsets count from the length field: 00 11 08 01 E0 02 80 is length 17, precision 8,
        // height 480, width 640. Height comes first.
        height = be16(d + pos + 3);
        width = be16(d + pos + 5);
        if (width == 0 || height == 0) return PictureHeader::Damaged;
        sized = true;
      }
    }
    pos += length;
    // Scan data has no length of its own, so after the scan header it must be searched for the
    // next marker. The loop then goes on, which allows several scans in one picture.
    if (marker == 0xDA) {
      if (!frame) return PictureHeader::Damaged;
      scan = true;
      if (!skipEntropyCodedData(d, n, &pos)) return PictureHeader::Damaged;
    }
  }
  if (!scan) return PictureHeader::Damaged;
  if (!sized) return PictureHeader::NoFrame;
  if (size) {
    size->width = width;
    size->height = height;
  }
  return PictureHeader::Sized;
}

PictureHeader ReadPictureHeader(const uint8_t* data, size_t length, uint16_t type, picturesize_info* size) {
  if (type == kImageTypeGif) return ReadGifHeader(data, length, size);
  if (type == kImageTypeJpeg) return ReadJpegHeader(data, length, size);
  // For other types, missing or short data is reported before the type is called unknown.
  if (!data || length < kMinPictureBytes) return PictureHeader::TooShort;
  return PictureHeader::Unknown;
}

PictureHeader ReadPngHeader(const uint8_t* d, size_t n, picturesize_info* size) {
  if (!d || n < kMinPictureBytes) return PictureHeader::TooShort;
  if (std::memcmp(d, kPngSignature, sizeof kPngSignature) != 0) return PictureHeader::Damaged;
  // The IHDR chunk: length 13, its name, width and height (big-endian).
  if (n < 8 + 8 + 13 || be32(d + 8) != 13 || std::memcmp(d + 12, "IHDR", 4) != 0) return PictureHeader::Damaged;
  const uint32_t width = be32(d + 16), height = be32(d + 20);
  // PNG sides are 32-bit, so this test is what makes the casts to 16 bits below lossless; a width
  // of 65,536 would otherwise become 0.
  if (!fitsSide(width) || !fitsSide(height)) return PictureHeader::Damaged;
  if (size) {
    size->width = static_cast<uint16_t>(width);
    size->height = static_cast<uint16_t>(height);
  }
  return PictureHeader::Sized;
}

PictureHeader ReadBmpHeader(const uint8_t* d, size_t n, picturesize_info* size) {
  if (!d || n < kMinPictureBytes) return PictureHeader::TooShort;
  if (d[0] != 'B' || d[1] != 'M') return PictureHeader::Damaged;
  // The header size field occupies bytes 14 to 17, so 18 bytes are needed before it can be read.
  if (n < 18) return PictureHeader::Damaged;
  const uint32_t header = le32(d + 14);
  uint32_t width = 0, height = 0;
  if (header == 12) {  // the core header: 16-bit sides
    if (n < 14 + 12) return PictureHeader::Damaged;
    width = rd16(d + 18);
    height = rd16(d + 20);
  } else if (header >= 40) {  // the info header and its later forms: signed 32-bit sides
    if (n < 14 + 40) return PictureHeader::Damaged;
    const auto w = static_cast<int32_t>(le32(d + 18)), h = static_cast<int32_t>(le32(d + 22));
    // A negative height marks rows stored top down, and its magnitude is used: -480 gives 480.
    // INT32_MIN is refused first because negating it overflows.
    if (w <= 0 || h == INT32_MIN) return PictureHeader::Damaged;
    width = static_cast<uint32_t>(w);
    height = static_cast<uint32_t>(h < 0 ? -h : h);
  } else {
    return PictureHeader::Damaged;
  }
  if (!fitsSide(width) || !fitsSide(height)) return PictureHeader::Damaged;
  if (size) {
    size->width = static_cast<uint16_t>(width);
    size->height = static_cast<uint16_t>(height);
  }
  return PictureHeader::Sized;
}

// Only the leading bytes are compared, so a match does not mean that the reader will accept the
// data. The entries are static, so the returned pointer stays valid and must not be freed; null
// means no known format.
const picturekind_info* PictureKindOf(const uint8_t* d, size_t n) {
  static constexpr picturekind_info kGif{kImageTypeGif, "gif", "gif", &ReadGifHeader};
  static constexpr picturekind_info kJpeg{kImageTypeJpeg, "jpeg", "jpg", &ReadJpegHeader};
  static constexpr picturekind_info kPng{0, "png", "png", &ReadPngHeader};
  static constexpr picturekind_info kBmp{0, "bmp", "bmp", &ReadBmpHeader};
  if (!d) return nullptr;
  if (n >= 6 && (std::memcmp(d, "GIF87a", 6) == 0 || std::memcmp(d, "GIF89a", 6) == 0)) return &kGif;
  if (n >= 2 && d[0] == 0xFF && d[1] == 0xD8) return &kJpeg;
  if (n >= sizeof kPngSignature && std::memcmp(d, kPngSignature, sizeof kPngSignature) == 0) return &kPng;
  if (n >= 2 && d[0] == 'B' && d[1] == 'M') return &kBmp;
  return nullptr;
}
