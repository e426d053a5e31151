#include "export/output_pipeline.h"

#include <atomic>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/process_settings.h"
#include "core/session.h"
#include "core/status.h"
#include "core/record_list.h"
#include "core/rt_chunk.h"
#include "core/rt_item.h"
#include "export/generation_context.h"
#include "host/host_charset.h"

namespace {
// Host text is translated in pieces of at most this many bytes, so that the
// widest translation of a piece (three bytes per byte) fits a host call.
constexpr size_t kTranslatePiece = 16000;
constexpr size_t kMaxSpillTries = 100;

STATUS fail(xmlgen_info* ctx, STATUS status) {
  if (!ctx->outputStatus) ctx->outputStatus = status;
  return status;
}

// A text a flush builds (the wrapped lines, the encoded text), kept by the
// generation from one flush to the next: once it has grown to a flush's
// size, flushing allocates nothing. (Not kept by the thread: a thread-local
// with a destructor would keep the library from unloading.) A flush that
// runs while another holds it gets a text of its own.
class FlushScratch {
 public:
  // bytes: the text the flush takes from the buffer.
  FlushScratch(xmlgen_info* ctx, size_t bytes) : ctx_(ctx->flushTextInUse ? nullptr : ctx) {
    if (!ctx_) return;
    ctx_->flushTextInUse = true;
    ctx_->flushText.clear();
    // A flush's text is its bytes with their line ends (a few in a hundred):
    // one allocation for the generation's first flush rather than a string's
    // growth steps. Sized by the flush, not the buffer: flushes come every
    // few KB, and a buffer's worth would stand idle at the conversion's peak.
    std::string& text = ctx_->flushText;
    // The old text goes before the larger is made: both would stand at once.
    const size_t room = bytes + bytes / 8;
    if (text.capacity() < room) {
      std::string().swap(text);
      text.reserve(room);
    }
  }
  ~FlushScratch() {
    if (ctx_) ctx_->flushTextInUse = false;
  }
  FlushScratch(const FlushScratch&) = delete;
  FlushScratch& operator=(const FlushScratch&) = delete;
  std::string& text() { return ctx_ ? ctx_->flushText : own_; }

 private:
  xmlgen_info* ctx_;
  std::string own_;
};

// The block encoded lines are assembled in. No callback runs while a flush
// wraps, so no other flush meets it in use.
char* lineBlock(xmlgen_info* ctx, size_t size) {
  if (ctx->lineBlock.size() < size) ctx->lineBlock.resize(size);
  return ctx->lineBlock.data();
}

bool translationOn(const xmlgen_info* ctx) { return (ctx->flags & GEN_TRANSLATION) != 0; }
bool quotedPrintable(const xmlgen_info* ctx) { return (ctx->transferEncoding & TRANSFER_QUOTED_PRINTABLE) != 0; }

size_t terminatorSize(const HostCharset* d) { return d && HostCharsetId(d) == CHARSET_UNICODE ? 2 : 1; }

// Length of the text at text without its terminator. Only 16-bit text ends
// at a double NUL; any other text ends at its NUL, also when a character
// before it is cut short (counting whole characters would drop real bytes).
size_t countedBytes(const HostCharset* d, const char* text, size_t limit) {
  if (terminatorSize(d) == 2) {
    size_t n = 0;
    while (n + 1 < limit && (text[n] || text[n + 1])) n += 2;
    return n;
  }
  return strnlen(text, limit);
}

// Where the text still to go through the sequence ends: after the kept
// text, as far as the host counts, or as far as a caller's textBytes says
// (text that holds NUL bytes).
size_t pendingEnd(const xmlgen_info* ctx, const HostCharset* d) {
  if (ctx->bufferSize == 0) return 0;
  size_t kept = std::min<size_t>(ctx->keptBytes, ctx->bufferSize - 1);
  // A step of the sequence before this one left textBytes on the NUL that
  // ends the text: the count below could only stop there or before it.
  if (ctx->textBytes >= kept && ctx->textBytes < ctx->bufferSize && ctx->buffer[ctx->textBytes] == '\0' &&
      terminatorSize(d) == 1)
    return ctx->textBytes;
  size_t end = kept + countedBytes(d, ctx->buffer + kept, ctx->bufferSize - 1 - kept);
  size_t given = std::min<size_t>(ctx->textBytes, ctx->bufferSize ? ctx->bufferSize - 1 : 0);
  return std::max(end, given);
}

// Bytes of whole host characters at text within limit (at least 1 when limit > 0).
size_t hostPiece(const HostCharset* d, const char* text, size_t limit) {
  size_t n = HostTextByteCount(d, text, static_cast<uint16_t>(std::min<size_t>(limit, 0xFFFE)), 0xFFFF);
  return n ? n : std::min<size_t>(limit, 1);
}

// Zeroes the buffer from offset from on, leaving it as a clear of the
// whole rest would: only what may have been written (the text before the
// cursor and its NUL, the pending text of end bytes and its terminator,
// what a move back left) is cleared.
void clearFrom(xmlgen_info* ctx, size_t from, size_t end) {
  size_t extent = std::max<size_t>({ctx->outputExtent, end + 2, from});
  if (ctx->cursor >= ctx->buffer && ctx->cursor < ctx->buffer + ctx->bufferSize)
    extent = std::max<size_t>(extent, static_cast<size_t>(ctx->cursor - ctx->buffer) + 1);
  extent = std::min<size_t>(extent, ctx->bufferSize);
  if (from < extent) std::memset(ctx->buffer + from, 0, extent - from);
  assert(std::all_of(ctx->buffer + extent, ctx->buffer + ctx->bufferSize, [](char c) { return c == 0; }));
  ctx->outputExtent = static_cast<uint32_t>(std::min<size_t>(from, ctx->bufferSize));
}

// Replaces the buffer's text after the kept text (up to end) by text,
// leaving the rest of the buffer zero.
STATUS replacePending(xmlgen_info* ctx, const std::string& text, size_t terminator, size_t end) {
  size_t kept = std::min<size_t>(ctx->keptBytes, ctx->bufferSize);
  size_t total = kept + text.size();
  if (total + terminator > ctx->bufferSize || total > 0xFFFF) return fail(ctx, STS_OUT_OF_MEMORY);
  const size_t before = std::max<size_t>({end, ctx->textBytes, kept});
  std::memcpy(ctx->buffer + kept, text.data(), text.size());
  clearFrom(ctx, total, before);
  ctx->textBytes = static_cast<uint16_t>(total);
  ctx->cursor = ctx->buffer + total;
  return NOERROR;
}

void emptyBuffer(xmlgen_info* ctx) {
  clearFrom(ctx, 0, std::max<size_t>(ctx->textBytes, ctx->keptBytes));
  ctx->keptBytes = 0;
  ctx->textBytes = 0;
  ctx->cursor = ctx->buffer;
}

STATUS writeFile(xmlgen_info* ctx, FILE* file, const char* data, size_t length) {
  if (length && std::fwrite(data, 1, length, file) != length) return fail(ctx, ERR_HOST_IO);
  if (std::fflush(file) != 0 || std::ferror(file)) return fail(ctx, ERR_HOST_IO);
  return NOERROR;
}

// Whether host text reads the same in every set that keeps ASCII (UTF-8,
// Latin-1, ASCII, Windows-1252): printable ASCII and the line controls, none
// of which leads a host group. Most generated text is such.
bool keptAsItIs(const char* data, size_t length) {
  constexpr uint64_t kOnes = 0x0101010101010101u, kHigh = 0x8080808080808080u;
  auto byteKept = [](uint8_t b) { return b < 0x80 && (b >= 0x20 || b == '\n' || b == '\r' || b == '\t'); };
  const auto* p = reinterpret_cast<const uint8_t*>(data);
  size_t i = 0;
#if defined(__SSE2__)
  // Sixteen at a time: compared as signed bytes, 0x80 and up fall below 0x20.
  const __m128i space = _mm_set1_epi8(0x20);
  auto low = [&](size_t at) {
    return _mm_cmplt_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at)), space);
  };
  // A flush holds kilobytes of such text: four groups go under one test,
  // and only the bytes it marks are looked at (a line end is kept).
  for (; i + 64 <= length; i += 64) {
    if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(low(i), low(i + 16)), _mm_or_si128(low(i + 32), low(i + 48)))) == 0)
      continue;
    for (size_t k = i; k < i + 64; k += 16)
      for (auto marked = static_cast<unsigned>(_mm_movemask_epi8(low(k))); marked; marked &= marked - 1)
        if (!byteKept(p[k + __builtin_ctz(marked)])) return false;
  }
  for (; i + 16 <= length; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    if (_mm_movemask_epi8(_mm_cmplt_epi8(x, space)) == 0) continue;
    for (size_t k = i; k < i + 16; ++k)
      if (!byteKept(p[k])) return false;
  }
#endif
  for (; i + 8 <= length; i += 8) {
    uint64_t x;
    std::memcpy(&x, p + i, 8);
    if (((x | (x - kOnes * 0x20)) & kHigh) == 0) continue;  // eight bytes from 0x20 to 0x7F
    for (size_t k = i; k < i + 8; ++k)
      if (!byteKept(p[k])) return false;
  }
  for (; i < length; ++i)
    if (!byteKept(p[i])) return false;
  return true;
}

// Text still in the host set goes into the platform set (UTF-8) before it
// reaches the caller's file; text already in the output set goes as it is.
STATUS writeCallerFile(xmlgen_info* ctx, const char* data, size_t length) {
  if (translationOn(ctx) || keptAsItIs(data, length)) return writeFile(ctx, ctx->outputFile, data, length);
  // Both kept by the generation (the translation's own texts are free by
  // now): a session allocation per flush would search the session's block
  // list, whose length grows with the document.
  std::string& piecesText = ctx->translateScratch;
  if (piecesText.size() < kOutputBufferSize) piecesText.resize(kOutputBufferSize);
  char* scratch = piecesText.data();
  std::string& translated = ctx->translateResult;
  translated.clear();
  for (size_t at = 0; at < length;) {
    size_t piece = hostPiece(nullptr, data + at, std::min(length - at, kTranslatePiece));
    uint16_t n = HostTranslatePlatformText(PLATFORM_TEXT_OUTPUT_FILE, data + at, static_cast<uint16_t>(piece),
                                           scratch, static_cast<uint16_t>(kOutputBufferSize));
    if (n == 0)
      translated.append(data + at, piece);  // the host left it as it was
    else
      translated.append(scratch, n);
    at += piece;
  }
  return writeFile(ctx, ctx->outputFile, translated.data(), translated.size());
}

void raiseActOnText(xmlgen_info* ctx, const char* data, size_t length) {
  QuelmRTChunk* chunk = ctx->chunk;
  const HostCharset* d = translationOn(ctx) && !quotedPrintable(ctx) ? ctx->charsetDescriptor : nullptr;
  // The callback takes 16-bit lengths: longer text goes in whole-character pieces.
  for (size_t at = 0; at < length;) {
    size_t piece = length - at;
    if (piece > 0xFFFF) piece = hostPiece(d, data + at, 0xFFFF);
    chunk->RaiseActOnText(data + at, static_cast<uint16_t>(piece));
    at += piece;
  }
}

bool callbackWanted(const xmlgen_info* ctx, int final) {
  return (ctx->flags & GEN_OUTPUT_TO_EVENT) && !final && ctx->chunk && ctx->chunk->state &&
         ctx->chunk->state->ActOnText;
}

// The spill part file: created exclusively in the process's private spill
// directory. The disk name carries a process-wide serial so generations never
// meet; the note's attachment carries the part's own name. False when no
// file could be made.
bool makeSpillFile(xmlgen_info* ctx) {
  static std::atomic<uint64_t> spillSerial{0};
  if (ctx->spillDirectory.empty()) ctx->spillDirectory = SpillDirectory();
  if (ctx->spillDirectory.empty()) return false;
  for (size_t i = 0; i < kMaxSpillTries; ++i) {
    char file[96];
    std::snprintf(file, sizeof file, "/%llu-%s", static_cast<unsigned long long>(++spillSerial),
                  ctx->spillName.c_str());
    std::string& path = ctx->spillPath;  // built in place: no copy of it
    path.assign(ctx->spillDirectory).append(file);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) continue;
    ctx->spillFd = fd;
    return true;
  }
  ctx->spillPath.clear();  // no file was made
  return false;
}

// A new spill part: its text goes to memory first (see writeSpill).
void openSpill(xmlgen_info* ctx) {
  char name[40];
  std::snprintf(name, sizeof name, "MP%d_%d.htm", static_cast<int>(ctx->partNumber),
                static_cast<int>(ctx->spillCount));
  ctx->spillName = name;
  // The session's block from an earlier generation, when it has one.
  if (ctx->session && ctx->spillText.capacity() == 0) ctx->spillText.swap(ctx->session->spillScratch);
  ctx->spillText.clear();
  ctx->spilling = true;
  ++ctx->spillCount;
}

bool writeAll(int fd, const char* data, size_t length) {
  while (length > 0) {
    const ssize_t written = ::write(fd, data, length);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data += written;
    length -= static_cast<size_t>(written);
  }
  return true;
}

// A spill part's text stays in memory while it is small; past that the file
// is made and the memory block gathers flushes for it, so that the file
// takes them a block at a time (a system call per flush made most of the
// cost of a large part). A write the system refuses fails the flush, or
// the close when the block still held it.
// The spill descriptor's mark for a part no file could be made for.
constexpr int kNoSpillFile = -2;
constexpr size_t kSpillBatch = size_t{32} << 10;

bool writeHeldSpill(xmlgen_info* ctx) {
  std::vector<uint8_t>& held = ctx->spillText;
  const bool written = writeAll(ctx->spillFd, reinterpret_cast<const char*>(held.data()), held.size());
  held.clear();  // the block stays, for the session's next generation
  return written;
}

// A part rendered from a large item goes to its file at once: its text is
// sure to outgrow the memory kept for small parts, and that block would
// stand at the conversion's peak beside the item's records.
constexpr uint64_t kLargeItemBytes = uint64_t{256} << 10;

size_t keptInMemory(const xmlgen_info* ctx) {
  const QuelmRTChunk* chunk = ctx->chunk;
  const reclist_info* list = chunk && chunk->item && chunk->item->state ? chunk->item->state->inputList : nullptr;
  return list && list->loadedBefore >= kLargeItemBytes ? 0 : SpillKeptInMemory;
}

STATUS writeSpill(xmlgen_info* ctx, const char* data, size_t length) {
  std::vector<uint8_t>& held = ctx->spillText;
  if (ctx->spillFd == kNoSpillFile || (ctx->spillFd < 0 && held.size() + length <= keptInMemory(ctx))) {
    // Room for a part of a few flushes at once rather than by doublings,
    // and no less than a file's batch: a block that grew to it later would
    // stand beside its copy for a moment, at the conversion's peak.
    const size_t block = std::max(SpillKeptInMemory, kSpillBatch);
    if (held.capacity() < held.size() + length && held.size() + length <= block) held.reserve(block);
    held.insert(held.end(), data, data + length);
    return NOERROR;
  }
  if (ctx->spillFd < 0 && !makeSpillFile(ctx)) {
    // No file to be had: the part stays whole in memory rather than the
    // message being lost.
    ctx->spillFd = kNoSpillFile;
    held.insert(held.end(), data, data + length);
    return NOERROR;
  }
  if (held.size() + length <= kSpillBatch) {
    if (held.capacity() < kSpillBatch) held.reserve(kSpillBatch);
    held.insert(held.end(), data, data + length);
    return NOERROR;
  }
  if (!held.empty() && !writeHeldSpill(ctx)) return fail(ctx, ERR_HOST_IO);
  if (length < kSpillBatch) {
    held.insert(held.end(), data, data + length);
    return NOERROR;
  }
  return writeAll(ctx->spillFd, data, length) ? NOERROR : fail(ctx, ERR_HOST_IO);
}

bool hasDestination(const xmlgen_info* ctx, int final) {
  return ctx->outputFile || ctx->spilling || callbackWanted(ctx, final);
}

// Sends text to the first destination there is; false when there is none.
bool sendText(xmlgen_info* ctx, const char* data, size_t length, int final, STATUS* status) {
  *status = NOERROR;
  if (ctx->outputFile) {
    *status = writeCallerFile(ctx, data, length);
    return true;
  }
  if (ctx->spilling) {
    *status = writeSpill(ctx, data, length);
    return true;
  }
  if (callbackWanted(ctx, final)) {
    raiseActOnText(ctx, data, length);
    return true;
  }
  return false;
}

// --- the line breaker -------------------------------------------------------

// Width of a quoted-printable line made of text[pos, pos + len) with its soft break.
size_t fitQuotedPrintable(const uint8_t* t, size_t n, size_t pos, size_t len) {
  size_t end = pos + len, k = pos, width = 0, best = 0;
  while (k < end) {
    size_t unit = t[k] == '=' ? std::min<size_t>(3, n - k) : 1;
    if (k + unit > end) break;  // never split an escape
    width += unit;
    size_t extra = t[k] == ' ' ? 3 : 1;  // "=20=" for a closing blank, else "="
    k += unit;
    if (width + extra <= kQuotedPrintableLineMax) best = k;
  }
  if (best == 0) best = pos + (t[pos] == '=' ? std::min<size_t>(3, n - pos) : 1);
  return best - pos;
}

// Out: a std::string, or the block plain lines gather in.
// Inlined: plain text ends a line every few dozen bytes, and a call with its
// switch cost more than the line end's bytes.
template <typename Out>
[[gnu::always_inline]] inline void appendLineEnd(Out& out, LineEnd end) {
  switch (end) {
    case LineEnd::CrLf: out.append("\r\n", 2); break;
    case LineEnd::Lf: out.push_back('\n'); break;
    case LineEnd::Nul: out.push_back('\0'); break;
    case LineEnd::None: break;
  }
}
}  // namespace

namespace {
// Encoded text: soft breaks vanish when it is decoded, so a line may be cut
// anywhere but inside an escape; tags and character references are the
// preferred places.
void wrapEncoded(const uint8_t* t, size_t n, const linewrap_info& s, char* block, size_t blockSize, std::string& out) {
  const size_t L = s.lineLength ? s.lineLength : 1;
  // Kept across the lines of one flush; a position of 0 counts as none.
  size_t pos = 0, sp = 0;
  bool inside = false, closing = false;
  while (pos < n) {
    size_t br = 0, tb = 0, ls = pos;
    bool stop = false;
    auto admissible = [&](size_t g, size_t candidate) {
      return (candidate == 0 || g - ls + 1 <= L) && g + 1 - pos < L + 1000 && g > pos;
    };
    for (size_t g = pos; !stop && g - ls < 2 * L && (br == 0 || br < ls || br - ls + 1 < L) && g - pos < L + 1000 &&
                         g < n;
         ++g) {
      switch (t[g]) {
        case 0:
          if (admissible(g, br)) br = g;
          break;
        case '\n':
          ls = g;
          if (br && g - ls + 1 >= L) stop = true;
          break;
        case '<':
          inside = true;
          if (admissible(g, br)) br = g - 1;
          break;
        case '>':
          inside = false;
          if (closing) {
            if (admissible(g, tb)) tb = g;
          } else if (g + 2 < n && t[g + 1] == '<' && t[g + 2] != '/') {
            if (admissible(g, tb)) tb = g;
          }
          if (admissible(g, br)) br = g;
          closing = false;
          break;
        case '/':
          if (g > pos && t[g - 1] == '<') closing = true;
          break;
        case ';':
          if (!inside && admissible(g, br)) br = g;
          break;
        case ' ':
          closing = false;
          sp = g;
          if (!inside) {
            if (admissible(g, br)) br = g - 1;
            if (admissible(g, tb)) {
              if (g > pos && t[g - 1] == '>')
                tb = g;
              else if (g + 1 < n && t[g + 1] == '<')
                tb = g;
            }
          }
          break;
        default:
          break;
      }
      if (br && g - ls + 1 >= L) stop = true;
    }

    size_t len;
    bool spUsable = sp != 0 && sp >= pos;  // a blank of an earlier line is no candidate here
    if (br || (spUsable && n - pos > L)) {
      if (!br)
        len = sp - pos + 1;
      else if (tb && (tb <= br || tb - ls + 1 <= L))
        len = tb - pos + 1;
      else
        len = br - pos + 1;
      sp = 0;
    } else {
      len = std::min(L, n - pos);
      if (len >= 2 && t[pos + len - 1] == '=')
        len -= 1;
      else if (len >= 3 && t[pos + len - 2] == '=')
        len -= 2;
      else if (len >= 4 && t[pos + len - 3] == '=')
        len -= 3;
    }
    len = fitQuotedPrintable(t, n, pos, len);

    // Assemble the line in the block.
    size_t used = 0;
    auto put = [&](char c) {
      if (used < blockSize) block[used++] = c;
    };
    for (size_t k = pos; k < pos + len; ++k) {
      if (t[k] == 0) {
        if (k == pos + len - 1) put('=');
        continue;
      }
      put(static_cast<char>(t[k]));
    }
    // Every line ends in a soft break: the line ends the text holds are
    // encoded, so the breaker adds none to what decodes.
    if (t[pos + len - 1] != 0) {
      if (used > 0 && block[used - 1] == ' ') {
        --used;
        for (char c : {'=', '2', '0', '='}) put(c);
      } else {
        put('=');
      }
    }
    out.append(block, used);
    appendLineEnd(out, s.lineEnd);
    pos += len;
  }
}

// --- plain text lines ---

// Elements whose content is no markup until their own end tag (index 0: none).
constexpr const char* kRawTextElements[] = {"", "style", "script", "title", "textarea"};

bool asciiLetter(uint8_t c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
bool asciiDigit(uint8_t c) { return c >= '0' && c <= '9'; }
uint8_t asciiLower(uint8_t c) { return asciiLetter(c) ? static_cast<uint8_t>(c | 0x20) : c; }

void startTag(markup_position& m) {
  m.insideTag = true;
  m.quote = 0;
  m.tagPhase = 0;
  m.elementTag = m.closingTag = m.slash = false;
  m.nameLength = 0;
}

void endTag(markup_position& m) {
  m.insideTag = false;
  if (!m.elementTag || m.closingTag || m.slash) return;
  for (uint8_t k = 1; k < std::size(kRawTextElements); ++k) {
    const char* name = kRawTextElements[k];
    if (m.nameLength == std::strlen(name) && std::memcmp(m.name, name, m.nameLength) == 0) {
      m.rawText = k;
      m.rawMatch = -1;
    }
  }
}

void readTag(markup_position& m, uint8_t c) {
  if (m.quote) {
    if (c == m.quote) m.quote = 0;
    return;
  }
  switch (m.tagPhase) {
    case 0:
      if (c == '!' && !m.closingTag) {
        m.tagPhase = 1;
        return;
      }
      if (c == '/' && !m.closingTag) {
        m.closingTag = true;
        return;
      }
      if (asciiLetter(c)) {
        m.elementTag = true;
        m.tagPhase = 3;
        m.name[0] = static_cast<char>(asciiLower(c));
        m.nameLength = 1;
        return;
      }
      m.tagPhase = 4;
      break;
    case 1:
    case 2:  // "<!-" then "-" opens a comment
      if (c == '-') {
        if (m.tagPhase == 1) {
          m.tagPhase = 2;
        } else {
          m.insideTag = false;
          m.comment = true;
          m.dashes = 0;
        }
        return;
      }
      m.tagPhase = 4;
      break;
    case 3:
      if (asciiLetter(c) || asciiDigit(c) || c == '-' || c == ':' || c == '_' || c == '.') {
        if (m.nameLength < sizeof m.name) m.name[m.nameLength] = static_cast<char>(asciiLower(c));
        if (m.nameLength < 255) ++m.nameLength;
        return;
      }
      m.tagPhase = 4;
      break;
    default:
      break;
  }
  if (c == '"' || c == '\'') {
    m.quote = c;
    m.slash = false;
  } else if (c == '>') {
    endTag(m);
  } else {
    m.slash = c == '/';
  }
}

// Inside a style, script, title or textarea element only its end tag is markup.
void readRawText(markup_position& m, uint8_t c) {
  const char* name = kRawTextElements[m.rawText];
  const int length = static_cast<int>(std::strlen(name));
  if (m.rawMatch == 0) {
    m.rawMatch = c == '/' ? 1 : -1;
    return;
  }
  if (m.rawMatch > 0 && m.rawMatch <= length) {
    m.rawMatch = asciiLower(c) == static_cast<uint8_t>(name[m.rawMatch - 1]) ? static_cast<int8_t>(m.rawMatch + 1) : -1;
    return;
  }
  if (m.rawMatch == length + 1) {
    m.rawMatch = -1;
    if (c == '>' || c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '/') {
      m.rawText = 0;
      startTag(m);
      m.elementTag = m.closingTag = true;
      m.tagPhase = 4;
      readTag(m, c);
      return;
    }
  }
  if (c == '<') m.rawMatch = 0;
}

// Reads one single-byte character of markup.
void readMarkup(markup_position& m, uint8_t c) {
  if (m.comment) {
    if (c == '-') {
      if (m.dashes < 2) ++m.dashes;
      return;
    }
    if (c == '>' && m.dashes >= 2) m.comment = false;
    m.dashes = 0;
    return;
  }
  // A reference ends at its ';'; any other byte than a name's means the '&' stood alone.
  if (m.refLength)
    m.refLength = (asciiLetter(c) || asciiDigit(c) || c == '#') && m.refLength < 32 ? m.refLength + 1 : 0;
  if (c == '&') m.refLength = 1;
  if (m.rawText)
    readRawText(m, c);
  else if (m.insideTag)
    readTag(m, c);
  else if (c == '<')
    startTag(m);
}

// A character of more than one byte ends whatever name was being read.
void readWideCharacter(markup_position& m) {
  m.refLength = 0;
  m.dashes = 0;
  if (m.rawMatch > 0) m.rawMatch = -1;
  if (m.insideTag && !m.quote && m.tagPhase < 4) m.tagPhase = 4;
}

size_t utf8Length(char32_t cp) { return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4; }

// The characters of a text in its set: their bytes and what they weigh on
// an output line. Host text reaches a caller's file in UTF-8, so a host
// character weighs the larger of its two lengths.
class TextCharacters {
 public:
  explicit TextCharacters(const HostCharset* set) : set_(set), id_(HostCharsetId(set)) {}
  bool sixteenBit() const { return id_ == CHARSET_UNICODE; }
  // Sets other than these may hold multi-byte characters that a byte scan cannot tell apart.
  bool known() const {
    return id_ == CHARSET_HOST || id_ == CHARSET_UTF8 || id_ == CHARSET_LATIN1 || id_ == CHARSET_ASCII ||
           id_ == CHARSET_CP1252;
  }
  void at(const uint8_t* p, size_t avail, size_t* bytes, size_t* width) const {
    if (id_ == CHARSET_HOST) {
      char32_t cp = 0;
      *bytes = std::max<size_t>(1, host::decodeHostChar(p, avail, &cp));
      *width = std::max(*bytes, utf8Length(cp));
      return;
    }
    if ((p[0] < 0x80 && !sixteenBit()) || id_ == CHARSET_LATIN1 || id_ == CHARSET_ASCII || id_ == CHARSET_CP1252) {
      *bytes = *width = 1;
      return;
    }
    const auto limit = static_cast<uint16_t>(std::min<size_t>(avail, 0xFFFE));
    const size_t n = HostTextByteCount(set_, reinterpret_cast<const char*>(p), limit, 1);
    *bytes = *width = std::max<size_t>(1, n);
  }

 private:
  const HostCharset* set_;
  uint16_t id_;
};

// How many bytes at p, from the first, are printable ASCII (from lo, at
// least 0x20, up to 0x7E) other than a and b; eight at a time where they can.
// The bytes up to avail (at least n) may be read: a span that ends short of
// the text's end takes whole groups of sixteen to its end.
// Inlined: at each call its bytes are known, and a walk calls it for every quoted value.
[[gnu::always_inline]] inline size_t printableSpan(const uint8_t* p, size_t n, uint8_t lo, uint8_t a, uint8_t b,
                                                  size_t avail = 0) {
  constexpr uint64_t kOnes = 0x0101010101010101u, kHigh = 0x8080808080808080u;
  auto zeroByte = [](uint64_t v) { return (v - kOnes) & ~v & kHigh; };
  size_t i = 0;
#if defined(__SSE2__)
  // Sixteen at a time: compared as signed bytes, 0x80 and up fall below lo.
  const __m128i low = _mm_set1_epi8(static_cast<char>(lo)), del = _mm_set1_epi8(0x7F);
  const __m128i va = _mm_set1_epi8(static_cast<char>(a)), vb = _mm_set1_epi8(static_cast<char>(b));
  avail = std::max(avail, n);
  for (; i < n && i + 16 <= avail; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i stop = _mm_or_si128(_mm_or_si128(_mm_cmplt_epi8(x, low), _mm_cmpeq_epi8(x, del)),
                                      _mm_or_si128(_mm_cmpeq_epi8(x, va), _mm_cmpeq_epi8(x, vb)));
    if (const int mask = _mm_movemask_epi8(stop)) return std::min(n, i + static_cast<size_t>(__builtin_ctz(mask)));
  }
  if (i >= n) return n;
#endif
  for (; i + 8 <= n; i += 8) {
    uint64_t x;
    std::memcpy(&x, p + i, 8);
    // A byte below lo borrows, one of 0x7F and up carries into (or has) its top bit.
    if (((x - kOnes * lo) | (x + kOnes) | x) & kHigh) break;
    if (zeroByte(x ^ (kOnes * a)) | zeroByte(x ^ (kOnes * b))) break;
  }
  while (i < n && p[i] >= lo && p[i] < 0x7F && p[i] != a && p[i] != b) ++i;
  return i;
}

// Where a byte of printable ASCII changes nothing the breaker follows: in
// text, in the raw text of a style or script element, in a quoted value.
constexpr uint8_t kRunText = 1, kRunRaw = 2, kRunQuoted = 3;
uint8_t plainRun(const markup_position& m, bool markup) {
  if (!markup) return kRunText;
  if (m.refLength || m.comment) return 0;
  if (m.insideTag) return m.quote ? kRunQuoted : 0;
  if (m.rawText) return m.rawMatch < 0 ? kRunRaw : 0;
  return kRunText;
}
// A blank outside a quoted value is a place of its own; '<' and '&' start markup.
bool runByte(const markup_position& m, uint8_t mode, uint8_t c) {
  if (mode == kRunQuoted) return c >= 0x20 && c < 0x7F && c != m.quote && c != '&';
  return c > 0x20 && c < 0x7F && c != '<' && c != '&';
}

// A byte of a tag's name or of its attributes' names (or their "="):
// outside a quoted value it changes the markup only as readTag says.
// The bytes of such words: letters, digits, "-:_." and "=".
constexpr auto kTagWordBytes = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c < 256; ++c)
    table[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == ':' ||
               c == '_' || c == '.' || c == '=';
  return table;
}();
bool tagWordByte(const markup_position& m, uint8_t c) {
  if (!m.insideTag || m.quote || m.refLength || m.comment || m.rawText || m.tagPhase < 3) return false;
  return kTagWordBytes[c];
}
// What readTag does with such a byte: a name grows, anything else leaves
// the name (an attribute's name and "=" change only the empty element's '/').
void readTagWord(markup_position& m, uint8_t c) {
  if (m.tagPhase == 3 && c != '=') {
    if (m.nameLength < sizeof m.name) m.name[m.nameLength] = static_cast<char>(asciiLower(c));
    if (m.nameLength < 255) ++m.nameLength;
    return;
  }
  m.tagPhase = 4;
  m.slash = false;
}

// A place a line may end at, and where the markup reader stands there.
struct LineCut {
  size_t at = 0;
  bool set = false;
  markup_position markup;
  void take(size_t g, const markup_position& m) {
    at = g;
    set = true;
    markup = m;
  }
};

// The common line: printable ASCII and tabs that run past the line length
// after a blank. Such a line ends at its last blank within the line length
// (or at its first blank, when that one stands past it), wherever else it
// could end. The walk starts at g with the line's column and markup there
// and answers false for anything else (another byte, the text's end, the
// mail line limit): the general walk then reads the line from its start.
struct BlankLine {
  size_t cut = 0;
  markup_position atCut;
  size_t stop = 0;  // where the walk ended, and its markup there
  markup_position atStop;
  bool lineFeed = false;  // the line holds a line feed of the text
};
// How text (outside tags, references, comments and raw text) reads for
// such a line: a byte of no markup, a blank, or a byte for the walk below.
constexpr uint8_t kInert = 0, kBlank = 1, kOther = 2;
constexpr auto textBytes(bool markup) {
  std::array<uint8_t, 256> table{};
  for (int c = 0; c < 256; ++c)
    table[c] = c == ' ' || c == '\t'                               ? kBlank
               : c < 0x20 || c >= 0x7F                              ? kOther
               : markup && (c == '<' || c == '&')                   ? kOther
                                                                    : kInert;
  return table;
}
constexpr auto kMarkupTextBytes = textBytes(true), kPlainTextBytes = textBytes(false);
// Where the first byte at or after g (before to) that is not inert
// stands, or to: four a round without the bound's test, as most text bytes
// are letters.
[[gnu::always_inline]] inline size_t skipInert(const uint8_t* kinds, const uint8_t* t, size_t g, size_t to) {
  static_assert(kInert == 0);
  while (to - g >= 4) {
    if (kinds[t[g]]) return g;
    if (kinds[t[g + 1]]) return g + 1;
    if (kinds[t[g + 2]]) return g + 2;
    if (kinds[t[g + 3]]) return g + 3;
    g += 4;
  }
  while (g < to && !kinds[t[g]]) ++g;
  return g;
}
// An element tag's name begins with the letter c.
void nameStart(markup_position& m, uint8_t c) {
  m.elementTag = true;
  m.tagPhase = 3;
  m.name[0] = static_cast<char>(asciiLower(c));
  m.nameLength = 1;
}
// The bytes a tag's name grows by: those of its words but '='.
constexpr auto kNameBytes = [] {
  std::array<bool, 256> table = kTagWordBytes;
  table['='] = false;
  return table;
}();
// How a tag's byte outside a quoted value reads for such a line: a byte
// of its words, a blank, a quote, its end, or a byte for the general walk.
constexpr uint8_t kTagOther = 0, kTagWord = 1, kTagBlank = 2, kTagQuote = 3, kTagEnd = 4;
constexpr auto kTagBytes = [] {
  std::array<uint8_t, 256> table{};
  for (int c = 0; c < 256; ++c)
    table[c] = kTagWordBytes[c]                ? kTagWord
               : c == ' ' || c == '\t'         ? kTagBlank
               : c == '"' || c == '\''         ? kTagQuote
               : c == '>'                      ? kTagEnd
                                               : kTagOther;
  return table;
}();
constexpr auto kLowerBytes = [] {
  std::array<char, 256> table{};
  for (int c = 0; c < 256; ++c) table[c] = static_cast<char>(c >= 'A' && c <= 'Z' ? c | 0x20 : c);
  return table;
}();
// How many bytes at p, up to limit, the table holds.
size_t spanOf(const uint8_t* p, size_t limit, const std::array<bool, 256>& table) {
  size_t k = 0;
  while (k < limit && table[p[k]]) ++k;
  return k;
}
// The bytes of a character reference's name: letters, digits and '#'.
constexpr auto kReferenceBytes = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c < 256; ++c)
    table[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '#';
  return table;
}();

// Inlined at its one call: a line is a few dozen bytes, and the call's
// arguments and the markup copied onto the stack cost a fair part of them.
[[gnu::always_inline]] inline bool walkBlankLine(const uint8_t* t, size_t n, size_t pos, size_t g, size_t col,
                                                 size_t ocol, markup_position m, bool markup, size_t L, size_t room,
                                                 BlankLine& line) {
  if (ocol >= room) return false;
  // Every byte read adds one to both columns, so the limits are places in
  // the text: the end of what may be read (the text's end, the mail line
  // limit) and, once a blank is met, the byte that takes the line past its
  // length (at the earliest the byte after that blank).
  size_t end = std::min(n, g + (room - ocol));
  size_t pastLength = col <= L ? g + (L + 1 - col) : 0;
  line.lineFeed = false;
  bool blankSet = false;
  size_t full = 0;    // once a blank is met: where the line is past its length
  size_t stop = end;  // the nearer of the two
  auto blankBefore = [&](size_t at) {
    line.cut = at;
    if (!blankSet) {
      blankSet = true;
      full = std::max(at + 1, pastLength);
      stop = std::min(end, full);
    }
  };
  // A reference's name, then its ';' back in the text.
  auto referenceName = [&] {
    const size_t from = g;
    const size_t last = std::min(stop, g + (32 - std::min<size_t>(m.refLength, 32)));  // a name grows to 32 bytes
    while (g < last && kReferenceBytes[t[g]]) ++g;
    m.refLength = static_cast<uint8_t>(m.refLength + (g - from));
    if (g < stop && t[g] == ';') {
      m.refLength = 0;
      ++g;
    }
    return g > from;
  };
  for (;;) {
    if (g >= stop) {
      if (!blankSet || full > end) return false;  // the text's end or the mail limit came first
      line.stop = g;
      line.atStop = m;
      return true;
    }
    // Inside a tag there is neither a comment nor raw text.
    const bool inTag = markup && m.insideTag;
    const bool inText = !inTag && (markup ? !m.refLength && !m.comment && !m.rawText : m.quote == 0);
    if (inText) {
      // Text: its blanks leave the markup as it is, so they are taken here,
      // and so are the references between its words.
      const uint8_t* kinds = markup ? kMarkupTextBytes.data() : kPlainTextBytes.data();
      bool ended = true;  // the text ends (or the walk stops) at g, not at a byte for the general walk
      for (;;) {
        size_t to = stop;
        bool took = false;
        for (;; ++g) {
          g = skipInert(kinds, t, g, to);
          if (g == to || kinds[t[g]] != kBlank) break;
          if (g > pos) {
            took = true;
            blankBefore(g);
            to = stop;
          }
        }
        if (took) line.atCut = m;
        if (g == to) break;
        if (markup && t[g] == '&') {
          // The generator's "&nbsp;" between words: read at once, as the
          // walk below would read it (the reference ends at its ';').
          if (stop - g >= 6 && std::memcmp(t + g + 1, "nbsp;", 5) == 0) {
            g += 6;
            continue;
          }
          m.refLength = 1;
          ++g;
          referenceName();
          if (m.refLength == 0 && g < stop) continue;  // the text goes on after its ';'
          break;
        }
        if (markup && t[g] == '<') {
          // "<", "</" and a name's first letter.
          startTag(m);
          ++g;
          if (g < stop && t[g] == '/') {
            m.closingTag = true;
            ++g;
          }
          if (g < stop && asciiLetter(t[g])) nameStart(m, t[g++]);
          break;
        }
        ended = false;
        break;
      }
      if (ended) continue;
    } else if (inTag || (markup && !m.comment && !m.rawText)) {
      // What readMarkup does with these bytes, without its general tests.
      if (m.refLength) {
        if (!m.insideTag && referenceName()) continue;
      } else if (m.quote || m.tagPhase >= 3) {
        // A tag's words, blanks and quoted values, read on here to its end.
        bool ended = true;  // as above
        while (g < stop) {
          if (m.quote) {
            g += printableSpan(t + g, stop - g, 0x20, m.quote, '&', n - g);
            if (g == stop) break;
            if (t[g] != m.quote) {
              ended = false;
              break;
            }
            m.quote = 0;
            ++g;
            continue;
          }
          const uint8_t c = t[g];
          const uint8_t kind = kTagBytes[c];
          if (kind == kTagWord) {
            // A whole word at once: a name grows up to its '=', any other
            // word leaves the name and an empty element's '/'.
            size_t k = 0;
            if (m.tagPhase == 3) {
              // What readTagWord does byte by byte: the name keeps its first bytes.
              k = spanOf(t + g, stop - g, kNameBytes);
              const uint8_t length = m.nameLength;
              for (size_t i = 0; i < k && length + i < sizeof m.name; ++i) m.name[length + i] = kLowerBytes[t[g + i]];
              m.nameLength = static_cast<uint8_t>(std::min<size_t>(255, length + k));
            }
            if (const size_t more = spanOf(t + g + k, stop - g - k, kTagWordBytes)) {
              k += more;
              m.tagPhase = 4;
              m.slash = false;
            }
            g += k;
            continue;
          }
          if (kind == kTagBlank || kind == kTagQuote) {
            if (kind == kTagBlank && g > pos) {
              blankBefore(g);
              line.atCut = m;
            }
            m.tagPhase = 4;
            m.slash = false;
            if (kind == kTagQuote) m.quote = c;
            ++g;
            continue;
          }
          if (kind == kTagEnd) {
            m.tagPhase = 4;
            endTag(m);  // an empty element's "/>" opens no raw text
            ++g;
            break;
          }
          ended = false;
          break;
        }
        if (ended) continue;
      } else if (m.tagPhase == 0 && asciiLetter(t[g])) {
        nameStart(m, t[g++]);
        continue;
      }
    }
    // Any other byte, as the general walk reads it.
    const uint8_t c = t[g];
    if (c == '\n') {
      // The text's line feed ends its line: the walk starts over after it.
      if (markup) readMarkup(m, c);
      ++g;
      end = std::min(n, g + room);
      pastLength = g + L + 1;
      blankSet = false;
      stop = end;
      line.lineFeed = true;
      continue;
    }
    if ((c < 0x20 && c != '\t') || c >= 0x7F) return false;
    if ((c == ' ' || c == '\t') && g > pos && m.quote == 0) {
      blankBefore(g);
      line.atCut = m;
    }
    if (markup) readMarkup(m, c);
    ++g;
  }
}

// Plain text: a line end shows as a blank wherever the text has none, so a
// line ends only before white space of the text or of a tag (between its
// attributes, never inside a quoted value). The last such place within the
// line length is taken; without one the line runs on to the first, but
// never past the mail line limit: there it ends before a tag's ">", inside
// an empty comment, or (plain text, or nothing else) between characters.
}  // namespace
bool WrapTakesRuns = true;
namespace {
// Plain lines gather here before they join the output: a line is a few
// dozen bytes, and a string append per line and per line end cost more
// than copying it.
class LineSink {
 public:
  explicit LineSink(std::string& whole) : whole_(whole) {}
  LineSink(const LineSink&) = delete;
  LineSink& operator=(const LineSink&) = delete;
  ~LineSink() { flush(); }
  [[gnu::always_inline]] void append(const char* p, size_t k) {
    if (k > sizeof block_ - used_) [[unlikely]] {
      flush();
      if (k > sizeof block_) return static_cast<void>(whole_.append(p, k));
    }
    std::memcpy(block_ + used_, p, k);
    used_ += k;
  }
  void append(const char* text) { append(text, std::strlen(text)); }
  void push_back(char c) {
    if (used_ == sizeof block_) flush();
    block_[used_++] = c;
  }
  void flush() {
    whole_.append(block_, used_);
    used_ = 0;
  }

 private:
  std::string& whole_;
  size_t used_ = 0;
  char block_[4096];
};

// What a plain wrap reads, and how its settings have it cut.
struct PlainText {
  const uint8_t* t;
  size_t n;
  const linewrap_info& s;
  size_t L;
  TextCharacters chars;
  bool limited;  // 16-bit text has no one-byte line end to cut with.
  bool markup;
  // Markup lines keep room for an empty comment's "<!--": a line an earlier
  // flush left open can then still end unseen where this flush begins.
  size_t room;
  // Printable ASCII is a character of one byte, one column and no markup
  // in every set a byte scan can tell apart: a run of it moves straight on.
  bool fastSet;
  // A line with a blank ends at a blank: the other places count only on a
  // full line without one. Once a blank is met the road of runs stops
  // recording them; the byte road records every place.
  bool blankSuffices;

  PlainText(const uint8_t* text, size_t length, const linewrap_info& settings)
      : t(text),
        n(length),
        s(settings),
        L(settings.lineLength ? settings.lineLength : 1),
        chars(settings.charset),
        limited(settings.lineEnd != LineEnd::None && !chars.sixteenBit()),
        markup(!settings.plainText),
        room(markup ? kMailLineMax - 4 : kMailLineMax),
        fastSet(WrapTakesRuns && chars.known() && !chars.sixteenBit()),
        blankSuffices(WrapTakesRuns) {}
};

// Text from pos to end, with its line feeds as the line ends asked for.
void CopyPlain(const PlainText& p, size_t pos, size_t end, LineSink& out, linewrap_state& st) {
  const uint8_t* t = p.t;
  for (size_t k = pos; k < end;) {
    if (p.fastSet && t[k] >= 0x20 && t[k] < 0x7F) {
      const size_t r = k + 1 + printableSpan(t + k + 1, end - k - 1, 0x20, 0x7F, 0x7F);
      out.append(reinterpret_cast<const char*>(t + k), r - k);
      st.afterCr = false;
      k = r;
      continue;
    }
    size_t bytes, width;
    p.chars.at(t + k, p.n - k, &bytes, &width);
    bytes = std::min(bytes, end - k);
    if (bytes == 1 && t[k] == '\n') {
      if (p.s.nlMode) {
        out.push_back('\0');
      } else {
        if (p.s.lineEnd == LineEnd::CrLf && !st.afterCr) out.push_back('\r');
        out.push_back('\n');
      }
    } else {
      out.append(reinterpret_cast<const char*>(t + k), bytes);
    }
    st.afterCr = bytes == 1 && t[k] == '\r';
    k += bytes;
  }
}

[[gnu::always_inline]] inline void EndPlainLine(const PlainText& p, LineSink& out, linewrap_state& st) {
  appendLineEnd(out, p.s.lineEnd);
  st.afterCr = false;
}

// One line's walk from its first byte: the places it may end at, as met.
struct LineWalk {
  LineCut blank, tagEnd, slash, comment, clean, any;
  markup_position m;
  size_t g, col, ocol;  // the next byte, and the columns before it (as written, as the reader gets it)
  size_t from;          // a cut leaves something on its line
  bool afterOneByte = true, full = false;
  size_t firstOther = SIZE_MAX;  // the first byte read that is not printable ASCII (road of runs)

  // A full line without a blank can end at one of these.
  bool placed() const { return blank.set || tagEnd.set || comment.set || any.set; }
};

// A run of plain bytes that leaves the markup as it is (text, raw text, a
// quoted attribute value) offers the same places at each of its bytes as
// the byte walk would: the state is copied once. Answers whether the
// line's walk ends.
[[gnu::always_inline]] inline bool WalkPlainRun(const PlainText& p, LineWalk& w, uint8_t mode) {
  // Where a byte-by-byte walk would stop is known before the run is
  // read: before the first byte past the line length once a blank is
  // met, or after the first byte that fills the line when it has a
  // place to end at (a run byte at or after from is one).
  const size_t runStart = w.g;
  const size_t stopAt = w.blank.set ? (w.col > p.L ? 0 : p.L + 1 - w.col) : SIZE_MAX;
  size_t fullAt = SIZE_MAX;
  if (p.limited) {
    const size_t roomAt = w.ocol + 1 > p.room ? 0 : p.room - w.ocol;
    fullAt = std::max(roomAt, w.placed() || w.from <= w.g ? size_t{0} : w.from - w.g);
  }
  const size_t limit = std::min({p.n - w.g, stopAt, fullAt == SIZE_MAX ? SIZE_MAX : fullAt + 1});
  const size_t len = mode == kRunQuoted ? printableSpan(p.t + w.g, limit, 0x20, w.m.quote, '&')
                                        : printableSpan(p.t + w.g, limit, 0x21, '<', '&');
  size_t taken = len, moved = len;  // bytes whose places count, bytes passed
  bool stop = len == stopAt;
  if (fullAt != SIZE_MAX && len > fullAt) {
    taken = fullAt + 1;
    moved = fullAt;
    w.full = stop = true;
  }
  if (p.limited && !(p.blankSuffices && w.blank.set) && taken > 0 && w.g + taken - 1 >= w.from) {
    const size_t lastAny = w.g + taken - 1;
    if (mode == kRunText && p.markup && w.ocol + 4 <= kMailLineMax) {
      const size_t lastComment = w.g + std::min(taken - 1, kMailLineMax - 4 - w.ocol);
      if (lastComment >= w.from) w.comment.take(lastComment, w.m);
    }
    w.any.take(lastAny, w.m);
    w.clean.take(lastAny, w.m);
  }
  w.g += moved;
  w.col += moved;
  w.ocol += moved;
  if (w.g > runStart) w.afterOneByte = true;
  return stop;
}

// A tag's name, or an attribute's name and "=", offers only the place
// before each of its bytes (no clean one): read on without the byte walk.
// Answers whether the line's walk ends.
[[gnu::always_inline]] inline bool WalkTagWord(const PlainText& p, LineWalk& w) {
  bool stop = false;
  do {
    if (p.limited && !w.blank.set && w.g >= w.from) w.any.take(w.g, w.m);
    if (p.limited && w.ocol + 1 > p.room && w.placed()) {
      w.full = stop = true;
      break;
    }
    readTagWord(w.m, p.t[w.g]);
    ++w.g;
    ++w.col;
    ++w.ocol;
    if (w.blank.set && w.col > p.L) stop = true;
  } while (!stop && w.g < p.n && kTagWordBytes[p.t[w.g]]);  // the word goes on in the same tag
  w.afterOneByte = true;
  return stop;
}

// One character, as the general walk reads it, and the places before it.
// Answers whether the line is full before it.
[[gnu::always_inline]] inline bool WalkCharacter(const PlainText& p, LineWalk& w, size_t pos) {
  const uint8_t* t = p.t;
  const size_t g = w.g;
  markup_position& m = w.m;
  size_t bytes, width;
  if (p.fastSet && t[g] >= 0x20 && t[g] < 0x7F) {
    bytes = width = 1;  // printable ASCII, as in a run
  } else {
    p.chars.at(t + g, p.n - g, &bytes, &width);
    if (w.firstOther == SIZE_MAX) w.firstOther = g;
  }
  const uint8_t c = t[g];
  const bool single = bytes == 1;
  const bool lineFeed = single && c == '\n';
  if (single && c == '\r' && g + 1 < p.n && t[g + 1] == '\n') width = 0;  // a line end of the text
  // Places before this character.
  if ((c == ' ' || c == '\t') && single && g > pos && m.quote == 0) w.blank.take(g, m);
  if (p.limited && !(p.blankSuffices && w.blank.set) && g >= w.from && !lineFeed) {
    if (p.markup && single && m.insideTag && m.elementTag && !m.quote && m.tagPhase >= 3) {
      if (c == '/') w.slash.take(g, m);
      if (c == '>') {
        if (!m.slash)
          w.tagEnd.take(g, m);
        else if (w.slash.set && w.slash.at + 1 == g)
          w.tagEnd = w.slash;  // "<br\r\n/>": an empty element's "/>" stays whole
      }
    }
    if (p.markup && !m.insideTag && !m.comment && !m.rawText && !m.refLength && w.ocol + 4 <= kMailLineMax)
      w.comment.take(g, m);
    if (w.afterOneByte || p.chars.known()) {
      w.any.take(g, m);
      if (!m.refLength && (!m.insideTag || m.quote) && !(m.comment && (m.dashes || c == '-'))) w.clean.take(g, m);
    }
  }
  // Past the limit the line ends at the best place met; a set whose
  // characters cannot be told apart may offer none yet.
  if (p.limited && !lineFeed && w.ocol + width > p.room && w.placed()) {
    w.full = true;
    return true;
  }
  if (p.markup) {
    if (single)
      readMarkup(m, c);
    else
      readWideCharacter(m);
  }
  w.afterOneByte = single;
  w.g += bytes;
  w.col += bytes;
  w.ocol += width;
  if (lineFeed) {
    w.col = w.ocol = 0;
    w.blank = w.tagEnd = w.slash = w.comment = w.clean = w.any = LineCut{};
    w.from = w.g + 1;
  }
  return false;
}

// Walks the line that starts at pos up to where no later place fits it,
// it is full, or the text ends.
[[gnu::always_inline]] inline LineWalk WalkLine(const PlainText& text, size_t pos, bool carried,
                                                const linewrap_state& st) {
  // A copy the walk's calls never see: its fields stay in registers.
  const PlainText p = text;
  LineWalk w;
  w.m = st;
  w.g = pos;
  w.col = st.column;
  w.ocol = st.outColumn;
  w.from = carried ? pos : pos + 1;
  while (w.g < p.n) {
    if (w.blank.set && w.col > p.L) break;  // no later place fits the line
    if (const uint8_t mode = p.fastSet ? plainRun(w.m, p.markup) : 0; mode && runByte(w.m, mode, p.t[w.g])) {
      if (WalkPlainRun(p, w, mode)) break;
      continue;
    }
    if (p.fastSet && p.markup && tagWordByte(w.m, p.t[w.g])) {
      if (WalkTagWord(p, w)) break;
      continue;
    }
    if (WalkCharacter(p, w, pos)) break;
  }
  return w;
}

// Writes the walked line from pos up to its cut (or the text's end) and
// ends it; answers where the next line starts.
size_t WriteWalkedLine(const PlainText& p, size_t pos, const LineWalk& w, LineSink& out, linewrap_state& st) {
  const bool rest = !w.full && w.g >= p.n && (!w.blank.set || w.col <= p.L);
  const LineCut* cut = &w.blank;
  bool withComment = false;
  if (w.full && !w.blank.set) {
    if (w.tagEnd.set) {
      cut = &w.tagEnd;
    } else if (w.comment.set) {
      cut = &w.comment;
      withComment = true;
    } else {
      cut = w.clean.set ? &w.clean : &w.any;
    }
  }
  const size_t end = rest ? p.n : cut->at;
  if (p.fastSet && end <= w.firstOther) {
    // Printable ASCII only, as the walk found: the line goes out as it is.
    if (end > pos) {
      out.append(reinterpret_cast<const char*>(p.t + pos), end - pos);
      st.afterCr = false;
    }
  } else {
    CopyPlain(p, pos, end, out, st);
  }
  if (rest) {
    static_cast<markup_position&>(st) = w.m;
    if (p.s.textGoesOn) {
      st.column = w.col;  // the next flush goes on with this line
      st.outColumn = w.ocol;
    } else {
      EndPlainLine(p, out, st);
      st.column = st.outColumn = 0;
    }
  } else {
    static_cast<markup_position&>(st) = cut->markup;
    if (withComment) {
      // The line end lies inside an empty comment, which a reader never shows.
      out.append("<!--");
      EndPlainLine(p, out, st);
      out.append("-->");
      st.column = st.outColumn = 3;
    } else {
      EndPlainLine(p, out, st);
      st.column = st.outColumn = 0;
    }
  }
  return end;
}

// The common line of printable ASCII that runs past the line length after
// a blank: written and ended at its last blank within the line length.
// Answers whether it was; line keeps the walk for the next line to go on.
[[gnu::always_inline]] inline bool WriteBlankLine(const PlainText& p, size_t* pos, BlankLine& line, bool goOn,
                                                  LineSink& out, linewrap_state& st) {
  const size_t ahead = goOn ? line.stop - *pos : 0;
  if (!walkBlankLine(p.t, p.n, *pos, *pos + ahead, st.column + ahead, st.outColumn + ahead,
                     goOn ? line.atStop : static_cast<const markup_position&>(st), p.markup, p.L, p.room, line))
    return false;
  if (line.lineFeed) {
    CopyPlain(p, *pos, line.cut, out, st);
  } else {
    out.append(reinterpret_cast<const char*>(p.t + *pos), line.cut - *pos);
    st.afterCr = false;
  }
  static_cast<markup_position&>(st) = line.atCut;
  EndPlainLine(p, out, st);
  st.column = st.outColumn = 0;
  *pos = line.cut;
  return true;
}

void wrapPlain(const uint8_t* t, size_t n, const linewrap_info& s, std::string& whole, linewrap_state& st) {
  LineSink out(whole);
  const PlainText p(t, n, s);
  if (n == 0 && !s.textGoesOn && (st.column || st.outColumn)) {
    appendLineEnd(out, s.lineEnd);  // the text ends on a line an earlier flush left open
    st.column = st.outColumn = 0;
  }
  size_t pos = 0;
  bool carried = st.column || st.outColumn;  // the first line was opened by an earlier flush
  // The walk of a blank line read on past its cut; the next line starts at
  // that cut with no blank before where the walk stopped, so it goes on there.
  BlankLine line;
  bool resume = false;
  while (pos < n) {
    if (p.fastSet) {
      resume = WriteBlankLine(p, &pos, line, resume && line.cut == pos, out, st);
      if (resume) {
        carried = false;
        continue;
      }
    }
    const LineWalk walked = WalkLine(p, pos, carried, st);
    pos = WriteWalkedLine(p, pos, walked, out, st);
    carried = false;
  }
}
}  // namespace

void WrapOutputLines(const uint8_t* t, size_t n, const linewrap_info& s, char* block, size_t blockSize,
                     std::string& out, linewrap_state* state) {
  if (s.quotedPrintable) return wrapEncoded(t, n, s, block, blockSize, out);
  linewrap_state fresh;
  wrapPlain(t, n, s, out, state ? *state : fresh);
}

void MoveOutputBack(xmlgen_info* ctx, char* to) {
  if (ctx->cursor > to && ctx->cursor < ctx->buffer + ctx->bufferSize)
    ctx->outputExtent = std::max<uint32_t>(ctx->outputExtent, static_cast<uint32_t>(ctx->cursor - ctx->buffer) + 1);
  ctx->cursor = to;
}

namespace {
// Apart, so that the short texts' road calls nothing and keeps no frame.
[[gnu::noinline]] STATUS appendLong(xmlgen_info* ctx, const char* text, size_t length) {
  std::memcpy(ctx->cursor, text, length);
  ctx->cursor += length;
  *ctx->cursor = '\0';
  return NOERROR;
}
}  // namespace

STATUS AppendOutput(xmlgen_info* ctx, const char* text, size_t length) {
  if (!ctx || !ctx->buffer || !ctx->cursor) return STS_BAD_ARGUMENT;
  char* const at = ctx->cursor;
  if (static_cast<size_t>(at - ctx->buffer) + length + 1 > ctx->bufferSize) return fail(ctx, STS_OUT_OF_MEMORY);
  // Most texts are a tag or a few words: copied here, without a library
  // call, by overlapping words (their last one ends at the text's end).
  if (length >= 8 && length <= 16) {
    uint64_t head, tail;
    std::memcpy(&head, text, 8);
    std::memcpy(&tail, text + length - 8, 8);
    std::memcpy(at, &head, 8);
    std::memcpy(at + length - 8, &tail, 8);
  } else if (length >= 4 && length < 8) {
    uint32_t head, tail;
    std::memcpy(&head, text, 4);
    std::memcpy(&tail, text + length - 4, 4);
    std::memcpy(at, &head, 4);
    std::memcpy(at + length - 4, &tail, 4);
  } else if (length < 4) {
    for (size_t k = 0; k < length; ++k) at[k] = text[k];
#if defined(__SSE2__)
  } else if (length <= 128) {
    // A tag with its style: sixteen bytes a round.
    for (size_t k = 0; k + 16 < length; k += 16)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(at + k), _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + k)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at + length - 16),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + length - 16)));
#endif
  } else {
    return appendLong(ctx, text, length);
  }
  at[length] = '\0';
  ctx->cursor = at + length;
  return NOERROR;
}

STATUS TranslateOutputCharset(xmlgen_info* ctx, int final) {
  if (!ctx || !ctx->buffer || ctx->bufferSize == 0) return NOERROR;
  const size_t kept = std::min<size_t>(ctx->keptBytes, ctx->bufferSize - 1);
  const size_t end = pendingEnd(ctx, nullptr);
  const HostCharset* d = GenerationCharset(ctx);
  if (!d) return NOERROR;  // no translator: the text passes on as it is
  const uint16_t set = HostCharsetId(d);
  if ((set == CHARSET_UTF8 || set == CHARSET_LATIN1 || set == CHARSET_ASCII || set == CHARSET_CP1252) &&
      end <= 0xFFFF && keptAsItIs(ctx->buffer + kept, end - kept)) {
    // The translation would give the same bytes: only its bookkeeping is done.
    clearFrom(ctx, end, end);
    ctx->textBytes = static_cast<uint16_t>(end);
    ctx->cursor = ctx->buffer + end;
    return NOERROR;
  }
  // Both kept from flush to flush: a MIME part flushes every few KB.
  std::string& result = ctx->translateResult;
  result.clear();
  std::string& scratchText = ctx->translateScratch;
  if (scratchText.size() != 0xFFFF) scratchText.assign(0xFFFF, '\0');
  char* scratch = scratchText.data();
  for (size_t at = kept; at < end;) {
    size_t piece = hostPiece(nullptr, ctx->buffer + at, std::min(end - at, kTranslatePiece));
    uint16_t n = HostCharsetTranslate(XLATE_HOST_TO_SET, d, ctx->buffer + at, static_cast<uint16_t>(piece), scratch,
                                      static_cast<uint16_t>(scratchText.size()));
    if (n == 0) return NOERROR;  // a host failure leaves the text as it was
    result.append(scratch, n);
    at += piece;
  }
  if (result.size() > 1 && result.back() == '\0') result.pop_back();
  return replacePending(ctx, result, terminatorSize(d), end);
}

STATUS EncodeOutputTransfer(xmlgen_info* ctx, int final) {
  if (!ctx || !ctx->buffer || ctx->bufferSize == 0 || !quotedPrintable(ctx)) return NOERROR;
  const HostCharset* d = translationOn(ctx) ? GenerationCharset(ctx) : nullptr;
  const size_t kept = std::min<size_t>(ctx->keptBytes, ctx->bufferSize - 1);
  const size_t total = pendingEnd(ctx, d);
  static const char kHex[] = "0123456789ABCDEF";
  FlushScratch scratch(ctx, total - kept);
  std::string& out = scratch.text();
  out.reserve((total - kept) * 3u);
  auto escape = [&](uint8_t b) {
    out.push_back('=');
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  };
  const auto* p = reinterpret_cast<const uint8_t*>(ctx->buffer);
  for (size_t at = kept; at < total;) {
    size_t clen = HostTextByteCount(d, ctx->buffer + at, static_cast<uint16_t>(total - at), 1);
    if (clen == 0) clen = 1;
    if (clen > 1) {
      for (size_t k = 0; k < clen; ++k) escape(p[at + k]);
    } else {
      uint8_t b = p[at];
      if ((b >= 33 && b <= 60) || (b >= 62 && b <= 126) || b == '\t' || b == ' ')
        out.push_back(static_cast<char>(b));
      else if (b == 0)
        out.append(ctx->outputFile ? "=0A" : "=0D=0A");
      else
        escape(b);
    }
    at += clen;
  }
  return replacePending(ctx, out, 1, total);
}

STATUS FlushOutput(xmlgen_info* ctx, int final) {
  if (!ctx || !ctx->buffer || ctx->bufferSize == 0) return NOERROR;
  const bool qp = quotedPrintable(ctx);
  // Encoded text is ASCII whatever the output set.
  const HostCharset* d = translationOn(ctx) && !qp ? GenerationCharset(ctx) : nullptr;
  const size_t kept = std::min<size_t>(ctx->keptBytes, ctx->bufferSize - 1);
  const size_t end = pendingEnd(ctx, d);
  ctx->textBytes = static_cast<uint16_t>(end);

  if (ctx->mimeMode && !ctx->spilling && !final && !ctx->outputFile) openSpill(ctx);

  STATUS status = NOERROR;
  uint16_t L = ctx->lineLength;
  // Quoted-printable lines must end within 76 characters, so its text is always wrapped.
  if (qp && (L == 0 || L > kQuotedPrintableLineMax)) L = kQuotedPrintableLineMax;
  if (L == 0) {
    if (sendText(ctx, ctx->buffer, end, final, &status)) {
      if (status) return status;
      emptyBuffer(ctx);
    } else {
      ctx->keptBytes = static_cast<uint32_t>(end);
    }
  } else {
    // Only encoded lines are assembled in a block, the generation's: a session
    // allocation per flush would search the session's block list, whose
    // length grows with the document.
    const size_t blockSize = qp ? LineBlockSize(L) : 0;
    char* block = qp ? lineBlock(ctx, blockSize) : nullptr;
    linewrap_info settings{};
    settings.lineLength = L;
    settings.quotedPrintable = qp;
    settings.nlMode = (ctx->flags & GEN_LINES_NL) && !qp;
    settings.textGoesOn = !final;
    settings.charset = d;
    settings.plainText = ctx->kind == GEN_KIND_TEXT;
    if (ctx->flags & GEN_LINES_CRLF)
      settings.lineEnd = ctx->outputFile ? LineEnd::Lf : LineEnd::CrLf;
    else if (ctx->flags & GEN_LINES_NL)
      settings.lineEnd = LineEnd::Nul;
    else
      settings.lineEnd = LineEnd::None;
    // Kept from flush to flush: a MIME part flushes every few KB.
    FlushScratch scratch(ctx, end - kept);
    std::string& wrapped = scratch.text();
    WrapOutputLines(reinterpret_cast<const uint8_t*>(ctx->buffer + kept), end - kept, settings, block, blockSize,
                    wrapped, &ctx->wrapState);
    const std::string* whole = &wrapped;
    std::string joined;
    if (kept && hasDestination(ctx, final)) {  // kept text goes out with the new
      joined.reserve(kept + wrapped.size());
      joined.assign(ctx->buffer, kept).append(wrapped);
      whole = &joined;
    }
    if (sendText(ctx, whole->data(), whole->size(), final, &status)) {
      if (status) return status;
      emptyBuffer(ctx);
    } else {
      if (!wrapped.empty() && wrapped.back() == '\0') wrapped.pop_back();
      if (STATUS s = replacePending(ctx, wrapped, 1, end)) return s;
      ctx->keptBytes = ctx->textBytes;
    }
  }
  ctx->cursor = ctx->buffer + ctx->textBytes;
  return NOERROR;
}

namespace {
// A MIME body that is not quoted-printable carries no bare CR (RFC 2045):
// a CR of the document's text becomes a line end. Only text already in a
// byte-wide output set is looked at; in 16-bit text a 0x0D byte may be half
// of a character.
STATUS endBareCarriageReturns(xmlgen_info* ctx) {
  const HostCharset* d = translationOn(ctx) ? GenerationCharset(ctx) : nullptr;
  if (!d || terminatorSize(d) != 1) return NOERROR;
  const size_t kept = std::min<size_t>(ctx->keptBytes, ctx->bufferSize - 1);
  const size_t end = pendingEnd(ctx, d);
  const char* text = ctx->buffer;
  auto bare = [&](size_t i) { return text[i] == '\r' && (i + 1 == end || text[i + 1] != '\n'); };
  size_t first = kept;
  while (first < end) {
    const void* cr = std::memchr(text + first, '\r', end - first);
    first = cr ? static_cast<size_t>(static_cast<const char*>(cr) - text) : end;
    if (first == end || bare(first)) break;
    ++first;
  }
  if (first == end) return NOERROR;
  std::string out(text + kept, first - kept);
  for (size_t i = first; i < end; ++i) {
    out.push_back(text[i]);
    if (bare(i)) out.push_back('\n');
  }
  return replacePending(ctx, out, 1, end);
}
}  // namespace

STATUS CloseSpillFile(xmlgen_info* ctx) {
  if (!ctx || !ctx->spilling) return NOERROR;
  ctx->spilling = false;  // a text kept in memory stays there for the attach
  if (ctx->spillFd < 0) {
    ctx->spillFd = -1;
    return NOERROR;
  }
  // What the block still gathers goes to the file before it is closed.
  const bool written = ctx->spillText.empty() || writeHeldSpill(ctx);
  const int fd = ctx->spillFd;
  ctx->spillFd = -1;
  const bool closed = ::close(fd) == 0;
  return written && closed ? NOERROR : fail(ctx, ERR_HOST_IO);
}

STATUS RunFlushSequence(xmlgen_info* ctx, int final) {
  if (!ctx) return STS_BAD_ARGUMENT;
  if (ctx->flags & GEN_TRANSLATION)
    if (STATUS s = TranslateOutputCharset(ctx, final)) return s;
  if (quotedPrintable(ctx)) {
    if (STATUS s = EncodeOutputTransfer(ctx, final)) return s;
  } else if (ctx->mimeMode && ctx->buffer && ctx->bufferSize) {
    if (STATUS s = endBareCarriageReturns(ctx)) return s;
  }
  return FlushOutput(ctx, final);
}
