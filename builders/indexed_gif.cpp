#include "builders/indexed_gif.h"

#include <algorithm>
#include <unordered_map>

namespace {

constexpr size_t kMaxColours = 256;
constexpr int kMaxCodeBits = 12;
constexpr uint32_t kMaxCode = (1u << kMaxCodeBits) - 1;
constexpr uint32_t kNoPixel = 0xFFFFFFFFu;

uint32_t rgbOf(const uint8_t* p) { return (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2]; }

bool opaque(const uint8_t* p) { return p[3] >= 128; }

uint32_t distance(uint32_t a, uint32_t b) {
  uint32_t d = 0;
  for (int shift = 0; shift <= 16; shift += 8) {
    const int x = static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF);
    d += static_cast<uint32_t>(x * x);
  }
  return d;
}

// The picture as palette indices.
struct indexedpicture_info {
  std::vector<uint32_t> palette;  // 0xRRGGBB
  int transparent = -1;           // the transparent entry, if any
  std::vector<uint8_t> pixels;
};

// Every colour as it is, when they fit; false when they do not.
bool exactColours(const uint8_t* rgba, size_t count, indexedpicture_info* out) {
  std::unordered_map<uint32_t, uint8_t> index;
  out->pixels.resize(count);
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* p = rgba + i * 4;
    if (!opaque(p)) {
      if (out->transparent < 0) {
        if (out->palette.size() == kMaxColours) return false;
        out->transparent = static_cast<int>(out->palette.size());
        out->palette.push_back(rgbOf(p));  // what a reader without transparency shows
      }
      out->pixels[i] = static_cast<uint8_t>(out->transparent);
      continue;
    }
    const auto [it, added] = index.emplace(rgbOf(p), static_cast<uint8_t>(out->palette.size()));
    if (added) {
      if (out->palette.size() == kMaxColours) return false;
      out->palette.push_back(it->first);
    }
    out->pixels[i] = it->second;
  }
  return true;
}

// Each colour mapped to the nearest of the fallback palette.
void nearestColours(const uint8_t* rgba, size_t count, const std::vector<uint32_t>& fallback,
                    indexedpicture_info* out) {
  const size_t entries = std::max<size_t>(1, std::min(fallback.size(), kMaxColours - 1));
  out->palette.assign(entries, 0);
  std::copy_n(fallback.begin(), std::min(fallback.size(), entries), out->palette.begin());
  out->transparent = -1;
  out->pixels.resize(count);
  std::unordered_map<uint32_t, uint8_t> nearest;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* p = rgba + i * 4;
    if (!opaque(p)) {
      if (out->transparent < 0) {
        out->transparent = static_cast<int>(out->palette.size());
        out->palette.push_back(rgbOf(p));
      }
      out->pixels[i] = static_cast<uint8_t>(out->transparent);
      continue;
    }
    const uint32_t colour = rgbOf(p);
    auto it = nearest.find(colour);
    if (it == nearest.end()) {
      size_t best = 0;
      for (size_t e = 1; e < entries; ++e)
        if (distance(colour, out->palette[e]) < distance(colour, out->palette[best])) best = e;
      it = nearest.emplace(colour, static_cast<uint8_t>(best)).first;
    }
    out->pixels[i] = it->second;
  }
}

// Codes of varying width, low bits first, in sub-blocks of up to 255 bytes.
class CodeWriter {
 public:
  explicit CodeWriter(std::string* out) : out_(out) {}
  void put(uint32_t code, int bits) {
    accumulator_ |= code << held_;
    held_ += bits;
    while (held_ >= 8) {
      byte(static_cast<char>(accumulator_ & 0xFF));
      accumulator_ >>= 8;
      held_ -= 8;
    }
  }
  void finish() {
    if (held_ > 0) byte(static_cast<char>(accumulator_ & 0xFF));
    if (!block_.empty()) flushBlock();
    out_->push_back('\0');
  }

 private:
  void byte(char b) {
    block_.push_back(b);
    if (block_.size() == 255) flushBlock();
  }
  void flushBlock() {
    out_->push_back(static_cast<char>(block_.size()));
    *out_ += block_;
    block_.clear();
  }
  std::string* out_;
  std::string block_;
  uint32_t accumulator_ = 0;
  int held_ = 0;
};

// The table of strings met so far: (prefix code, next index) to code.
class CodeTable {
 public:
  CodeTable() : keys_(kSlots, kNoPixel), codes_(kSlots, 0) {}
  void clear() { std::fill(keys_.begin(), keys_.end(), kNoPixel); }
  // The slot of the key: its own, or the empty one where it goes.
  size_t slot(uint32_t key) const {
    size_t s = (key * 2654435761u) & (kSlots - 1);
    while (keys_[s] != kNoPixel && keys_[s] != key) s = (s + 1) & (kSlots - 1);
    return s;
  }
  bool found(size_t s) const { return keys_[s] != kNoPixel; }
  uint32_t code(size_t s) const { return codes_[s]; }
  void add(size_t s, uint32_t key, uint32_t code) {
    keys_[s] = key;
    codes_[s] = code;
  }

 private:
  static constexpr size_t kSlots = 8192;  // twice the codes, so a probe ends soon
  std::vector<uint32_t> keys_;
  std::vector<uint16_t> codes_;
};

void compress(const std::vector<uint8_t>& pixels, int minCodeBits, std::string* out) {
  out->push_back(static_cast<char>(minCodeBits));
  CodeWriter writer(out);
  const uint32_t clearCode = 1u << minCodeBits, endCode = clearCode + 1;
  CodeTable table;
  int bits = minCodeBits + 1;
  uint32_t last = endCode;  // the last code given out
  writer.put(clearCode, bits);
  uint32_t prefix = pixels[0];
  // A reader adds a string for every code after the first and widens its
  // codes when the next would not fit: the writer does the same in step.
  auto added = [&] {
    ++last;
    if (last >= (1u << bits) && bits < kMaxCodeBits) ++bits;
  };
  for (size_t i = 1; i < pixels.size(); ++i) {
    const uint32_t key = (prefix << 8) | pixels[i];
    const size_t s = table.slot(key);
    if (table.found(s)) {
      prefix = table.code(s);
      continue;
    }
    writer.put(prefix, bits);
    added();
    table.add(s, key, last);
    if (last == kMaxCode) {
      writer.put(clearCode, bits);
      table.clear();
      bits = minCodeBits + 1;
      last = endCode;
    }
    prefix = pixels[i];
  }
  writer.put(prefix, bits);
  added();
  writer.put(endCode, bits);
  writer.finish();
}

void putWord(std::string* out, size_t value) {
  out->push_back(static_cast<char>(value & 0xFF));
  out->push_back(static_cast<char>((value >> 8) & 0xFF));
}

}  // namespace

bool WriteIndexedGif(const uint8_t* rgba, size_t width, size_t height, const std::vector<uint32_t>& fallback,
                     std::string* gif) {
  if (!rgba || !gif || width == 0 || height == 0 || width > 0xFFFF || height > 0xFFFF) return false;
  const size_t count = width * height;
  indexedpicture_info picture;
  if (!exactColours(rgba, count, &picture)) {
    picture = indexedpicture_info{};
    nearestColours(rgba, count, fallback, &picture);
  }
  int tableBits = 1;
  while ((size_t{1} << tableBits) < picture.palette.size()) ++tableBits;

  std::string& out = *gif;
  out.assign("GIF89a");
  putWord(&out, width);
  putWord(&out, height);
  out.push_back(static_cast<char>(0x80 | ((tableBits - 1) << 4) | (tableBits - 1)));  // a global table
  out.push_back('\0');  // background entry
  out.push_back('\0');  // no aspect ratio
  for (size_t e = 0; e < (size_t{1} << tableBits); ++e) {
    const uint32_t c = e < picture.palette.size() ? picture.palette[e] : 0;
    out.push_back(static_cast<char>((c >> 16) & 0xFF));
    out.push_back(static_cast<char>((c >> 8) & 0xFF));
    out.push_back(static_cast<char>(c & 0xFF));
  }
  if (picture.transparent >= 0) {
    const char control[] = {0x21, static_cast<char>(0xF9), 4, 1, 0, 0, static_cast<char>(picture.transparent), 0};
    out.append(control, sizeof control);
  }
  out.push_back(0x2C);
  putWord(&out, 0);
  putWord(&out, 0);
  putWord(&out, width);
  putWord(&out, height);
  out.push_back('\0');  // no table of its own, not interlaced
  compress(picture.pixels, std::max(2, tableBits), &out);
  out.push_back(0x3B);
  return true;
}
