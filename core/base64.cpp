/*
 * Turns bytes into Base64 text and back. The encoder takes input through Feed, which holds back up
 * to two bytes between calls, and Finish must follow to pad the last group, end an unfinished line
 * and flush. Output goes through one pair of write pointers, into the caller's buffer or into an
 * internal stage that is flushed to the stream, or discarded when only counting. The first failure
 * stays in status_ and stops later output. The one-call encoders work out the exact text size
 * before running the same encoder, while decoding is separate and table-driven.
 */
#include "core/base64.h"

#include <algorithm>
#include <cstring>

#include "core/status.h"

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr uint32_t kBytesPerLine = kBase64LineLength / 4 * 3;  // 57

// Two characters for every 12 bits, first character in the low byte: one
// look-up per half group keeps the encoder at memory speed.
struct PairTable {
  uint16_t pair[4096];
  constexpr PairTable() : pair() {
    for (int i = 0; i < 4096; ++i)
      pair[i] = static_cast<uint16_t>(static_cast<uint8_t>(kAlphabet[i >> 6]) |
                                      (static_cast<uint8_t>(kAlphabet[i & 63]) << 8));
  }
};
constexpr PairTable kPairs;

// Decoding: the 6 bits of a character already shifted to their place in a
// group of four; anything outside the alphabet sets bit 24.
constexpr uint32_t kNotAlphabet = 0x01000000u;
struct DecodeTable {
  int8_t value[256];
  uint32_t placed[4][256];
  constexpr DecodeTable() : value(), placed() {
    for (int c = 0; c < 256; ++c) {
      value[c] = -1;
      for (int k = 0; k < 4; ++k) placed[k][c] = kNotAlphabet;
    }
    // In the placed rows "=" keeps the not-in-alphabet mark, so a padded group leaves the fast
    // path of DecodeBase64 and is handled character by character.
    value[static_cast<uint8_t>('=')] = -2;
    for (int i = 0; i < 64; ++i) {
      const uint8_t c = static_cast<uint8_t>(kAlphabet[i]);
      value[c] = static_cast<int8_t>(i);
      // The shifts are 18, 12, 6 and 0, so OR-ing one entry from each row gives the 24-bit group:
      // "B" (1) in the first place is 0x40000.
      for (int k = 0; k < 4; ++k) placed[k][c] = static_cast<uint32_t>(i) << (18 - 6 * k);
    }
  }
};
constexpr DecodeTable kDecode;

// The bytes 4D 61 6E give v = 0x4D616E; its halves 0x4D6 and 0x16E look up "TW" and "Fu". The
// two-byte copies rely on a little-endian machine to store the first character first.
inline void encodeGroup(const uint8_t* p, char* out) {
  const uint32_t v = (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
  const uint16_t a = kPairs.pair[v >> 12];
  const uint16_t b = kPairs.pair[v & 0xFFF];
  std::memcpy(out, &a, 2);
  std::memcpy(out + 2, &b, 2);
}

// Groups of 3 bytes into 4 characters each.
inline void encodeGroups(const uint8_t* p, size_t groups, char* out) {
  for (size_t g = 0; g < groups; ++g) encodeGroup(p + 3 * g, out + 4 * g);
}
}  // namespace

// A stream wins over a buffer when both are given. A buffer of capacity 0 fails at once, and its
// null write pointers keep flush and Feed from storing a NUL.
Base64Encoder::Base64Encoder(char* buffer, size_t capacity, FILE* stream, bool lfOnly, bool lineBreaks)
    : buffer_(stream ? nullptr : buffer), capacity_(capacity), stream_(stream), lf_(lfOnly), lineBreaks_(lineBreaks) {
  if (buffer_) {
    if (capacity_ == 0) {
      out_ = end_ = nullptr;
      status_ = ERR_HOST_BUFFER_SMALL;
      return;
    }
    out_ = buffer_;
    end_ = buffer_ + capacity_ - 1;  // room for the NUL
    *out_ = '\0';
  } else {
    out_ = stage_;
    end_ = stage_ + sizeof stage_;
  }
}

STATUS Base64Encoder::flush() {
  if (buffer_) {
    if (out_) *out_ = '\0';
    return status_;
  }
  // Without a stream the staged text is just dropped, since the counters already include it. The
  // stage is emptied even after a failed write.
  const size_t n = static_cast<size_t>(out_ - stage_);
  if (stream_ && n && std::fwrite(stage_, 1, n, stream_) != n && !status_) status_ = ERR_HOST_IO;
  out_ = stage_;
  return status_;
}

// Must succeed before anything is stored at out_. A full buffer is a lasting failure, while a full
// stage is flushed and reused; the largest request, a line of 76 plus CR LF, fits an empty stage
// easily.
bool Base64Encoder::room(size_t bytes) {
  if (status_) return false;
  if (static_cast<size_t>(end_ - out_) >= bytes) return true;
  if (buffer_) {
    *out_ = '\0';
    status_ = ERR_HOST_BUFFER_SMALL;
    return false;
  }
  return flush() == NOERROR;
}

// Does not check for space: the caller has already reserved it through room.
void Base64Encoder::endLine() {
  if (!lf_) *out_++ = '\r';
  *out_++ = '\n';
  lineEnds_ += lf_ ? 1 : 2;
  lineFill_ = 0;
}

// A group that completes a line reserves its line end too, so the two are written together or not
// at all: at lineFill_ 72 with CR LF this asks for 6.
size_t Base64Encoder::groupRoom() const {
  return 4 + (lineBreaks_ && lineFill_ + 4 == kBase64LineLength ? (lf_ ? 1 : 2) : 0);
}

void Base64Encoder::group(uint32_t bits) {
  if (!room(groupRoom())) return;
  const uint16_t a = kPairs.pair[bits >> 12];
  const uint16_t b = kPairs.pair[bits & 0xFFF];
  std::memcpy(out_, &a, 2);
  std::memcpy(out_ + 2, &b, 2);
  out_ += 4;
  characters_ += 4;
  lineFill_ += 4;
  // Lines hold whole groups (76 = 19 x 4), so a line ends only after one.
  if (lineBreaks_ && lineFill_ == kBase64LineLength) endLine();
}

STATUS Base64Encoder::Feed(const uint8_t* data, size_t length) {
  if (status_ || !length) return status_;
  const uint8_t* p = data;
  size_t n = length;
  // Bytes left by the previous call come first, or the groups would shift. If this piece still
  // does not make three, they wait for the next Feed or for Finish.
  if (carried_) {
    while (carried_ < 3 && n) {
      carry_[carried_++] = *p++;
      --n;
    }
    if (carried_ < 3) return status_;
    group((uint32_t{carry_[0]} << 16) | (uint32_t{carry_[1]} << 8) | carry_[2]);
    carried_ = 0;
  }
  const size_t lineEnd = lf_ ? 1 : 2;
  if (lineBreaks_) {
    // Single groups bring the output to a line start, from where the loop below can write whole
    // lines of 57 bytes.
    while (n >= 3 && lineFill_ != 0 && !status_) {
      group((uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2]);
      p += 3;
      n -= 3;
    }
    while (n >= kBytesPerLine && room(kBase64LineLength + lineEnd)) {
      encodeGroups(p, kBytesPerLine / 3, out_);
      out_ += kBase64LineLength;
      characters_ += kBase64LineLength;
      endLine();
      p += kBytesPerLine;
      n -= kBytesPerLine;
    }
  } else {
    while (n >= 3 && room(4)) {
      // As many groups as both input and free space allow; room(4) ensures at least one, so the
      // loop advances. An empty stage takes 4096 groups, or 12288 bytes.
      const size_t groups = std::min(n / 3, static_cast<size_t>(end_ - out_) / 4);
      encodeGroups(p, groups, out_);
      out_ += 4 * groups;
      characters_ += 4 * groups;
      p += 3 * groups;
      n -= 3 * groups;
    }
  }
  // With line breaks, fewer than 57 bytes are left here, at most 18 groups; without them the loop
  // above has left no whole group.
  while (n >= 3 && !status_) {
    group((uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2]);
    p += 3;
    n -= 3;
  }
  if (!status_) {
    for (; n; --n) carry_[carried_++] = *p++;
  }
  if (buffer_ && out_) *out_ = '\0';
  return status_;
}

void Base64Encoder::lastGroup() {
  if (!carried_ || !room(groupRoom())) return;
  // Absent bytes count as zero bits, which look up as "A" and are then overwritten by "=". The
  // single byte 4D gives "TQ==", the two bytes 4D 61 give "TWE=".
  const uint32_t bits = (uint32_t{carry_[0]} << 16) | (carried_ == 2 ? uint32_t{carry_[1]} << 8 : 0u);
  const uint16_t a = kPairs.pair[bits >> 12];
  const uint16_t b = kPairs.pair[bits & 0xFFF];
  std::memcpy(out_, &a, 2);
  std::memcpy(out_ + 2, &b, 2);
  out_[3] = '=';
  if (carried_ == 1) out_[2] = '=';
  out_ += 4;
  characters_ += 4;
  lineFill_ += 4;
  carried_ = 0;
  if (lineBreaks_ && lineFill_ == kBase64LineLength) endLine();
}

STATUS Base64Encoder::Finish() {
  lastGroup();
  // Full lines have already been ended, so only a partly filled one needs this; empty input
  // therefore produces no line end.
  if (lineBreaks_ && lineFill_ && room(lf_ ? 1 : 2)) endLine();
  return flush();
}

uint64_t Base64EncodedLength(uint64_t length, bool lfOnly, bool lineBreaks) {
  // Rounds up to whole groups, then to whole lines, as the last line is ended too: 58 bytes give
  // 80 characters on 2 lines, 84 in all with CR LF.
  const uint64_t characters = (length + 2) / 3 * 4;
  if (!lineBreaks) return characters;
  const uint64_t lines = (characters + kBase64LineLength - 1) / kBase64LineLength;
  return characters + lines * (lfOnly ? 1 : 2);
}

std::string Base64Text(const uint8_t* data, size_t length, bool lfOnly, bool lineBreaks) {
  // The extra byte is for the encoder's NUL; resizing to Count drops it again.
  std::string text(Base64EncodedLength(length, lfOnly, lineBreaks) + 1, '\0');
  Base64Encoder encoder(text.data(), text.size(), nullptr, lfOnly, lineBreaks);
  encoder.Feed(data, length);
  encoder.Finish();
  text.resize(encoder.Count());
  return text;
}

STATUS EncodeBufferBase64(char* out, size_t capacity, const uint8_t* data, size_t length, int lfOnly, int lineBreaks,
                          size_t* count) {
  if (count) *count = 0;
  if (!data || length == 0) return STS_BAD_ARGUMENT;
  if (!out || capacity == 0) return STS_BAD_ARGUMENT;
  const uint64_t needed = Base64EncodedLength(length, lfOnly != 0, lineBreaks != 0);
  // Equality also fails because the NUL needs a byte: 4 characters require a capacity of 5.
  if (needed >= capacity) {
    out[0] = '\0';
    return ERR_HOST_BUFFER_SMALL;
  }
  Base64Encoder encoder(out, capacity, nullptr, lfOnly != 0, lineBreaks != 0);
  encoder.Feed(data, length);
  STATUS s = encoder.Finish();
  if (count) *count = static_cast<size_t>(encoder.Count());
  return s;
}

int DecodeBase64Char(char c) { return kDecode.value[static_cast<uint8_t>(c)]; }

STATUS DecodeBase64(const char* text, size_t textLength, uint8_t* out, size_t capacity, size_t* written) {
  size_t w = 0;
  STATUS status = NOERROR;
  if (!text) textLength = 0;
  if (!out) capacity = 0;
  const auto* t = reinterpret_cast<const uint8_t*>(text);
  const uint8_t* const end = t + textLength;
  uint32_t accumulator = 0;
  uint32_t bits = 0;
  while (t < end) {
    // Whole groups of four alphabet characters, the common case.
    if (bits == 0) {
      // Runs only on a group boundary (no pending bits) and with room for three bytes. A group
      // holding any foreign character is left unread for the code below.
      while (end - t >= 4 && capacity - w >= 3) {
        const uint32_t v = kDecode.placed[0][t[0]] | kDecode.placed[1][t[1]] | kDecode.placed[2][t[2]] |
                           kDecode.placed[3][t[3]];
        if (v & kNotAlphabet) break;
        out[w] = static_cast<uint8_t>(v >> 16);
        out[w + 1] = static_cast<uint8_t>(v >> 8);
        out[w + 2] = static_cast<uint8_t>(v);
        w += 3;
        t += 4;
      }
      if (t == end) break;
    }
    const int v = kDecode.value[*t++];
    if (v == -2) {
      // In "TQ==" the first two characters yield one byte and leave 4 bits, which are dropped here
      // so that the next group starts afresh.
      accumulator = 0;
      bits = 0;
      continue;
    }
    if (v < 0) continue;
    accumulator = (accumulator << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      // Tested only once a whole byte is ready, so leftover bits, padding or skipped characters
      // after the last byte that fits cause no error.
      if (w == capacity) {
        status = ERR_HOST_BUFFER_SMALL;
        break;
      }
      out[w++] = static_cast<uint8_t>(accumulator >> bits);
      accumulator &= (1u << bits) - 1;
    }
  }
  if (written) *written = w;
  return status;
}
