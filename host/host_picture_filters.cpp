/*
 * Built-in picture import filters: they turn a GIF, JPEG, PNG or BMP file into a new file of
 * rich-text records. A lookup by filter name yields a per-format entry point, and all four entry
 * points lead into one import routine. That routine reads and checks the source, copies it into a
 * private work directory and has ImageMagick convert it there. GIF and JPEG come back as raw
 * pixels and become a palette bitmap; PNG and BMP come back as a GIF that is embedded whole, in
 * segments. The result file is written last, so an earlier failure leaves none behind.
 */
#include "host/host_picture_filters.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

#include "host/host_image_command.h"
#include "host/le_bytes.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr size_t kMaxPictureBytes = 32u << 20;
constexpr size_t kMaxBitmapBytes = (size_t{1} << 26) * 4 + 4096;  // 8192 x 8192 pixels of four bytes
constexpr uint32_t kImageSegmentData = 10240;
// Together with a full row never being split, this keeps a segment's byte count within its 16-bit
// size field: even a 65535-pixel row alone still fits.
constexpr uint16_t kSegmentRowBytes = 65000;  // the most scan-line bytes of one bitmap segment
constexpr uint8_t kGraphic = 0x99, kImageHeader = 0x7D, kImageSegment = 0x7C;
constexpr uint8_t kBitmapHeader = 0x95, kBitmapSegment = 0x96, kColorTable = 0x97, kTransparency = 0xC5;

enum class Kind { Gif, Jpeg, Png, Bmp };

struct KindInfo {
  const char* coder;  // ImageMagick's name of the format, put before the file name
  bool (*looksRight)(const Bytes&);
};

// The minimum of 10 bytes covers more than the signature: nativeGifRecords reads bytes 6 to 9
// without a check of its own.
bool isGif(const Bytes& b) { return b.size() >= 10 && (!std::memcmp(b.data(), "GIF87a", 6) || !std::memcmp(b.data(), "GIF89a", 6)); }
bool isJpeg(const Bytes& b) { return b.size() >= 4 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF; }
bool isPng(const Bytes& b) { return b.size() >= 24 && !std::memcmp(b.data(), "\x89PNG\r\n\x1a\n", 8); }
bool isBmp(const Bytes& b) { return b.size() >= 26 && b[0] == 'B' && b[1] == 'M'; }

KindInfo info(Kind kind) {
  switch (kind) {
    case Kind::Gif: return {"GIF", isGif};
    case Kind::Jpeg: return {"JPEG", isJpeg};
    case Kind::Png: return {"PNG", isPng};
    case Kind::Bmp: break;
  }
  return {"BMP", isBmp};
}

// A directory of this call's own: ImageMagick reads and writes only fixed
// names inside it, so no caller's file name ever reaches its command line,
// where a prefix or a bracket would select a coder or a frame.
class WorkDirectory {
 public:
  // Failure is not thrown but leaves path_ empty, so callers must ask made() before using file()
  // or path(). A relative TMPDIR is ignored.
  WorkDirectory() {
    const char* base = std::getenv("TMPDIR");
    std::string dir = base && *base == '/' ? base : "/tmp";
    for (char c : dir)
      if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '_' ||
            c == '-' || c == '.'))
        dir = "/tmp";
    std::string pattern = dir + "/corvane-picture-XXXXXX";
    // mkdtemp replaces the six X characters inside pattern itself, so the string holds the real
    // directory name only after it succeeds.
    if (::mkdtemp(pattern.data())) path_ = pattern;  // mode 0700
  }
  ~WorkDirectory() {
    // The error code overload keeps a failed removal from throwing out of the destructor; such a
    // failure is ignored.
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  // A copy would name the same directory, and the first of the two to be destroyed would remove it
  // under the other.
  WorkDirectory(const WorkDirectory&) = delete;
  WorkDirectory& operator=(const WorkDirectory&) = delete;
  bool made() const { return !path_.empty(); }
  std::string file(const char* name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Appends the file to out, whose existing size counts towards the limit. On failure out may
// already hold part of the file, so it must not be used then.
STATUS readFile(const char* path, size_t limit, Bytes* out) {
  // Not blocking: a FIFO would hold the open until a writer came. Its type
  // is refused below, before any read.
  const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return ERR_HOST_FILE_OPEN;
  struct stat st;
  STATUS status = NOERROR;
  // The size check here refuses a large file before any read; the loop checks again because the
  // file can grow after fstat.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
    status = ERR_HOST_FILE_OPEN;
  else if (static_cast<size_t>(st.st_size) > limit)
    status = ERR_HOST_PICTURE_TOO_BIG;
  uint8_t piece[65536];
  while (status == NOERROR) {
    const ssize_t n = ::read(fd, piece, sizeof piece);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      status = ERR_HOST_IO;
    } else if (out->size() + static_cast<size_t>(n) > limit) {
      status = ERR_HOST_PICTURE_TOO_BIG;
    } else {
      out->insert(out->end(), piece, piece + n);
    }
  }
  ::close(fd);
  return status;
}

// Made anew: a file that is there already is not the caller's proposal.
STATUS writeNewFile(const std::string& path, const Bytes& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return ERR_HOST_FILE_OPEN;
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  // close comes first in the condition so that the descriptor is released after a short write too.
  // Its result counts because a write error may surface only there; a partial file is then
  // removed.
  const bool ok = ::close(fd) == 0 && done == bytes.size();
  if (!ok) ::unlink(path.c_str());
  return ok ? NOERROR : ERR_HOST_IO;
}

// A record with a one-byte signature and a 32-bit length, padded to an even
// size; body holds everything after the length.
void longRecord(Bytes* out, uint8_t signature, const Bytes& body) {
  // The length covers the six bytes of signature, zero byte and length field plus the body, but
  // not the padding byte: a 9-byte body gives length 15 and takes 16 bytes.
  out->push_back(signature);
  out->push_back(0);
  le::push32(out, static_cast<uint32_t>(6 + body.size()));
  out->insert(out->end(), body.begin(), body.end());
  // This tests the whole buffer, not the record, so out must have an even size when the record
  // starts. The two-byte word that opens the output and the padding of each record keep it so.
  if (out->size() & 1) out->push_back(0);
}

void graphicRecord(Bytes* out, uint8_t version) {
  Bytes body(22, 0);
  // Offsets here and in the bitmap records are written as the position in the whole record less
  // the 6 bytes longRecord puts in front.
  body[24 - 6] = version;
  longRecord(out, kGraphic, body);
}

// The picture as RGBA pixels, read from the portable arbitrary map that
// ImageMagick wrote.
struct Pixels {
  uint16_t width = 0, height = 0;
  // Four bytes per pixel, rows one after another without padding, so pixel i starts at 4 * i.
  Bytes rgba;
};

bool parsePam(const Bytes& pam, Pixels* out) {
  const char* begin = reinterpret_cast<const char*>(pam.data());
  // Only the first 512 bytes are searched for the text header, so pixel data is not scanned; a
  // header that ends later is refused.
  const std::string head(begin, std::min<size_t>(pam.size(), 512));
  const size_t end = head.find("ENDHDR\n");
  if (head.compare(0, 3, "P7\n") != 0 || end == std::string::npos) return false;
  long width = 0, height = 0, depth = 0, maxval = 0;
  for (size_t at = 3; at < end;) {
    const size_t eol = head.find('\n', at);
    if (eol == std::string::npos) break;
    const std::string line = head.substr(at, eol - at);
    at = eol + 1;
    const size_t blank = line.find(' ');
    if (blank == std::string::npos) continue;
    const std::string key = line.substr(0, blank);
    const long value = std::strtol(line.c_str() + blank + 1, nullptr, 10);
    if (key == "WIDTH") width = value;
    else if (key == "HEIGHT") height = value;
    else if (key == "DEPTH") depth = value;
    else if (key == "MAXVAL") maxval = value;
  }
  // Width and height must fit the 16-bit fields of Pixels. A maxval of 255 means one byte per
  // sample, which the copying below relies on.
  if (width <= 0 || height <= 0 || width > 0xFFFF || height > 0xFFFF || depth < 1 || depth > 4 || maxval != 255)
    return false;
  const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
  // Skips the seven characters of "ENDHDR\n". They were found inside the buffer, so the
  // subtraction below cannot wrap.
  const size_t data = end + 7;
  if (pam.size() - data < pixels * static_cast<size_t>(depth)) return false;
  out->width = static_cast<uint16_t>(width);
  out->height = static_cast<uint16_t>(height);
  out->rgba.resize(pixels * 4);
  const uint8_t* p = pam.data() + data;
  for (size_t i = 0; i < pixels; ++i, p += depth) {
    uint8_t* q = &out->rgba[4 * i];
    // Depth 1 is gray, 2 gray with alpha, 3 RGB and 4 RGBA. Gray is copied to all three channels,
    // and a missing alpha becomes 255, fully opaque.
    const bool gray = depth < 3;
    q[0] = p[0];
    q[1] = gray ? p[0] : p[1];
    q[2] = gray ? p[0] : p[2];
    q[3] = depth == 2 ? p[1] : depth == 4 ? p[3] : 255;
  }
  return true;
}

// The bitmap records of the host's layout (host_bitmap.h): header, colour
// table, transparency table when a pixel is transparent, scan-line segments.
bool bitmapRecords(const Pixels& px, Bytes* out) {
  // Maps each opaque colour to its palette index, numbered in order of first appearance; colors
  // holds the same entries as RGB triples in that order.
  std::unordered_map<uint32_t, uint8_t> index;
  Bytes colors;
  Bytes indexes(size_t{px.width} * px.height);
  bool anyTransparent = false;
  for (size_t i = 0; i < indexes.size(); ++i) {
    const uint8_t* q = &px.rgba[4 * i];
    // Alpha is reduced to on or off: below 128 the pixel is transparent and its colour takes no
    // palette entry.
    if (q[3] < 128) {
      anyTransparent = true;
      continue;
    }
    const uint32_t rgb = static_cast<uint32_t>(q[0]) << 16 | static_cast<uint32_t>(q[1]) << 8 | q[2];
    auto it = index.find(rgb);
    if (it == index.end()) {
      if (index.size() == 255) return false;  // one index stays free for the transparent colour
      it = index.emplace(rgb, static_cast<uint8_t>(index.size())).first;
      colors.insert(colors.end(), q, q + 3);
    }
    indexes[i] = it->second;
  }
  // The transparent index follows the last opaque colour, so it is known only after the first
  // pass, and a second one fills it in. With three opaque colours at 0 to 2 it is 3, and the table
  // gets a fourth, white entry. With 255 colours it is 255, which still fits a byte.
  const auto transparent = static_cast<uint8_t>(index.size());
  if (anyTransparent) {
    for (size_t i = 0; i < indexes.size(); ++i)
      if (px.rgba[4 * i + 3] < 128) indexes[i] = transparent;
    colors.insert(colors.end(), {255, 255, 255});
  }
  // Whole rows per segment, at least one. A picture 100 wide and 1000 high gets 650 rows per
  // segment, hence two segments: 650 rows of 65000 bytes in all, then 350 rows with 35000.
  const uint16_t rowsPerSegment = static_cast<uint16_t>(std::max<int>(1, kSegmentRowBytes / px.width));
  const uint16_t segments = static_cast<uint16_t>((px.height + rowsPerSegment - 1) / rowsPerSegment);

  Bytes header(32, 0);
  le::wr16(&header[6 - 6], px.width);
  le::wr16(&header[8 - 6], px.height);
  le::wr16(&header[22 - 6], px.width);
  le::wr16(&header[24 - 6], px.height);
  le::wr16(&header[26 - 6], 8);
  le::wr16(&header[32 - 6], segments);
  le::wr16(&header[34 - 6], static_cast<uint16_t>(colors.size() / 3));
  longRecord(out, kBitmapHeader, header);
  longRecord(out, kColorTable, colors);
  if (anyTransparent) {
    Bytes table(6, 0);
    le::wr16(&table[8 - 6], 1);
    le::wr16(&table[10 - 6], transparent);
    longRecord(out, kTransparency, table);
  }
  for (uint16_t row = 0; row < px.height; row = static_cast<uint16_t>(row + rowsPerSegment)) {
    const uint16_t rows = static_cast<uint16_t>(std::min<int>(rowsPerSegment, px.height - row));
    const size_t size = size_t{rows} * px.width;
    Bytes segment(12, 0);
    le::wr16(&segment[14 - 6], rows);
    le::wr16(&segment[16 - 6], static_cast<uint16_t>(size));
    const auto first = indexes.begin() + static_cast<std::ptrdiff_t>(size_t{row} * px.width);
    segment.insert(segment.end(), first, first + static_cast<std::ptrdiff_t>(size));
    longRecord(out, kBitmapSegment, segment);
  }
  return true;
}

// A GIF as native image records: image header, then the file in segments.
void nativeGifRecords(const Bytes& gif, Bytes* out) {
  const auto length = static_cast<uint32_t>(gif.size());
  Bytes header(22, 0);
  le::wr16(&header[0], 1);  // GIF
  // Bytes 6 to 9 of a GIF are its width and height, low byte first, so they are copied as they
  // stand.
  header[2] = gif[6];
  header[3] = gif[7];
  header[4] = gif[8];
  header[5] = gif[9];
  le::wr32(&header[6], length);
  // Rounded up to match the loop below: 25000 bytes make three segments of 10240, 10240 and 4520
  // bytes.
  le::wr32(&header[10], (length + kImageSegmentData - 1) / kImageSegmentData);
  longRecord(out, kImageHeader, header);
  for (uint32_t at = 0; at < length; at += kImageSegmentData) {
    const uint32_t n = std::min(kImageSegmentData, length - at);
    // Each segment states both its real and its even size. Only the last can differ, as 10240 is
    // even: 4521 bytes are stored as 4522 with a zero at the end.
    const uint32_t padded = n + (n & 1);
    Bytes segment(4, 0);
    le::wr16(&segment[0], static_cast<uint16_t>(n));
    le::wr16(&segment[2], static_cast<uint16_t>(padded));
    segment.insert(segment.end(), gif.begin() + at, gif.begin() + at + n);
    segment.resize(4 + padded, 0);
    longRecord(out, kImageSegment, segment);
  }
}

// These stand before the input file because ImageMagick handles its arguments in order, and the
// limits must hold while the picture is decoded. The time is in seconds.
const std::vector<std::string> kLimits = {"-limit", "memory", "256MiB", "-limit", "map", "512MiB",
                                          "-limit", "disk",   "1GiB",   "-limit", "time", "60"};

STATUS importPicture(Kind kind, void* record, const char* path) {
  if (!record || !path) return ERR_HOST_BAD_ARG;
  auto* data = static_cast<HostFilterData*>(record);
  // strnlen stops at the end of the array if the name has no terminator; such a name fills the
  // array and is refused on the next line.
  const std::string cdFile(data->name, strnlen(data->name, sizeof data->name));
  if (cdFile.empty() || cdFile.size() >= sizeof data->name) return ERR_HOST_BAD_ARG;

  Bytes source;
  if (STATUS s = readFile(path, kMaxPictureBytes, &source)) return s;
  const KindInfo k = info(kind);
  if (!k.looksRight(source)) return ERR_HOST_NOT_A_PICTURE;

  WorkDirectory work;
  if (!work.made()) return ERR_HOST_IO;
  const std::string in = work.file("in");
  if (STATUS s = writeNewFile(in, source)) return s;
  std::vector<std::string> args = kLimits;
  // The coder prefix makes ImageMagick use the format just checked instead of guessing one, and
  // [0] takes the first frame of an animation.
  args.push_back(std::string(k.coder) + ":" + in + "[0]");

  Bytes cd;
  le::push16(&cd, 1);
  if (kind == Kind::Gif || kind == Kind::Jpeg) {
    const std::string out = work.file("out.pam");
    // These options produce what the parser and the palette need: one flattened layer that keeps
    // transparency, 8-bit samples for a maxval of 255, and at most 255 colours so that one index
    // stays free.
    for (const char* a : {"-background", "none", "-flatten", "-colorspace", "sRGB", "-colors", "255", "-depth", "8",
                          "-type", "TrueColorAlpha"})
      args.emplace_back(a);
    args.push_back("PAM:" + out);
    if (STATUS s = host::runImageMagick(args, work.path())) return s;
    Bytes pam;
    Pixels px;
    // A missing or unreadable result counts as a failed conversion; only an oversized one keeps
    // its own status.
    if (STATUS s = readFile(out.c_str(), kMaxBitmapBytes, &pam))
      return s == ERR_HOST_PICTURE_TOO_BIG ? s : ERR_HOST_IMAGE_COMMAND;
    if (!parsePam(pam, &px)) return ERR_HOST_IMAGE_COMMAND;
    graphicRecord(&cd, 1);
    if (!bitmapRecords(px, &cd)) return ERR_HOST_IMAGE_COMMAND;
  } else {
    const std::string out = work.file("out.gif");
    args.push_back("GIF:" + out);
    if (STATUS s = host::runImageMagick(args, work.path())) return s;
    Bytes gif;
    if (STATUS s = readFile(out.c_str(), kMaxPictureBytes, &gif)) return s == ERR_HOST_FILE_OPEN ? ERR_HOST_IMAGE_COMMAND : s;
    if (!isGif(gif)) return ERR_HOST_IMAGE_COMMAND;
    graphicRecord(&cd, 2);
    nativeGifRecords(gif, &cd);
  }
  // The target must not exist yet, or the import fails even though the conversion succeeded.
  return writeNewFile(cdFile, cd);
}

// The format is a template argument because the filter signature has no place for it; each
// instance is a plain function whose address fits the table below.
template <Kind kind>
STATUS entry(void* record, uint16_t flags, DHANDLE, const char*, const char* path) {
  if (flags != kFilterCallFlags) return ERR_HOST_BAD_ARG;
  return importPicture(kind, record, path);
}

struct BuiltIn {
  const char* name;
  HostFilterEntry entry;
};
constexpr BuiltIn kBuiltIns[] = {
    {"IGIF", &entry<Kind::Gif>},
    {"IJPEG", &entry<Kind::Jpeg>},
    {"IPNG", &entry<Kind::Png>},
    {"IBMP", &entry<Kind::Bmp>},
};

}  // namespace

namespace host {
// Ignores case, so "igif" finds IGIF. A null or unknown name gives nullptr, which the caller must
// check before calling.
HostFilterEntry builtInFilter(const char* name) {
  if (!name) return nullptr;
  for (const BuiltIn& b : kBuiltIns)
    if (strcasecmp(b.name, name) == 0) return b.entry;
  return nullptr;
}
}  // namespace host
