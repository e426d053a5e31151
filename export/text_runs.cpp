#include "export/text_runs.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/option_strings.h"
#include "core/session.h"
#include "core/status.h"
#include "export/close_tags.h"
#include "export/font_runs.h"
#include "export/generation_context.h"
#include "export/generator_trace.h"
#include "export/output_pipeline.h"
#include "core/record_bytes.h"
#include "host/host_charset.h"
#include "htmlparse/dictionaries.h"

size_t BufferedLength(const xmlgen_info* ctx) {
  return ctx->buffer && ctx->cursor ? static_cast<size_t>(ctx->cursor - ctx->buffer) : 0;
}

void SeekOutputEnd(xmlgen_info* ctx) {
  if (!ctx->buffer || ctx->bufferSize == 0) return;
  if (!ctx->cursor || ctx->cursor < ctx->buffer || ctx->cursor >= ctx->buffer + ctx->bufferSize) {
    ctx->cursor = ctx->buffer;
    ctx->outputExtent = ctx->bufferSize;  // where it was is not known
  }
  char* end = ctx->buffer + ctx->bufferSize - 1;
  while (ctx->cursor < end && *ctx->cursor) ++ctx->cursor;
}

STATUS CloseAutomaticLink(xmlgen_info* ctx) {
  if (!ctx->openLinkStart) return NOERROR;
  char* start = ctx->openLinkStart;
  ctx->openLinkStart = nullptr;
  if (start < ctx->buffer || start > ctx->cursor) return NOERROR;
  std::string address(start, static_cast<size_t>(ctx->cursor - start));
  address.insert(0, "\">");
  address.append("</a>");
  return AppendOutput(ctx, address.data(), address.size());
}

STATUS FlushGenerated(xmlgen_info* ctx, int final) {
  if (STATUS s = CloseAutomaticLink(ctx)) return s;
  return RunFlushSequence(ctx, final);
}

namespace {
fontid_info fontOf(const recnode_info* n) {
  fontid_info f{};
  if (n && n->data && n->length >= 8) std::memcpy(&f, n->data + 4, 4);
  return f;
}

bool sameFontId(const recnode_info* a, const recnode_info* b) {
  return a->data && b->data && a->length >= 8 && b->length >= 8 && std::memcmp(a->data + 4, b->data + 4, 4) == 0;
}

bool colorValueOf(const recnode_info* n, ColorValue* out) {
  if (!n || n->signature != SIG_CD_COLOR || !n->data || n->length < 2 + sizeof(ColorValue)) return false;
  std::memcpy(out, n->data + 2, sizeof *out);
  return true;
}

// The record before the text records that end with cur. The answer for the
// record before cur is kept, so that a paragraph of many runs is walked once.
const recnode_info* beforeTextRecords(xmlgen_info* ctx, const recnode_info* cur) {
  const recnode_info* before = cur->prev;
  if (before && IsTextRecord(before) && before == ctx->textRunNode) {
    before = ctx->textRunBefore;
  } else {
    while (before && IsTextRecord(before)) before = before->prev;
  }
  ctx->textRunNode = cur;
  ctx->textRunBefore = before;
  return before;
}

// The colour value that belongs to the run under the cursor.
bool runColor(xmlgen_info* ctx, const recnode_info* cur, ColorValue* out) {
  const recnode_info* before = beforeTextRecords(ctx, cur);
  if (before && before->signature == SIG_CD_BEGIN) {
    bool found = false;
    for (const recnode_info* n = cur->next; n; n = n->next) {
      if (n->signature == SIG_CD_COLOR)
        found = colorValueOf(n, out) || found;
      else if (!IsTextRecord(n))
        break;
    }
    return found;
  }
  return colorValueOf(cur->next, out);
}

// An ASCII byte that stands for itself in the output and breaks no line
// (DEL too: it is one character of the host set, written as it is).
constexpr bool selfByte(uint8_t b) { return b > ' ' && b <= 0x7F && b != '"' && b != '<' && b != '>' && b != '&'; }
constexpr std::array<bool, 256> kSelfByte = [] {
  std::array<bool, 256> table{};
  for (int b = 0; b < 256; ++b) table[static_cast<size_t>(b)] = selfByte(static_cast<uint8_t>(b));
  return table;
}();

bool urlChar(uint8_t b) {
  return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') ||
         std::strchr("_-#,.?!=/\\%';@", b) != nullptr;
}

// Loads the two translators the character references need, once per run.
// One that cannot be loaded fails the generation with its status: the
// character would be written as another.
struct Translators {
  explicit Translators(xmlgen_info* ctx) : ctx(ctx) {}
  Translators(const Translators&) = delete;
  Translators& operator=(const Translators&) = delete;
  xmlgen_info* ctx;
  HostCharset* latin1 = nullptr;
  HostCharset* ucs2 = nullptr;
  bool loaded = false;
  ~Translators() {
    if (latin1) HostCharsetFree(latin1);
    if (ucs2) HostCharsetFree(ucs2);
  }
  void load() {
    if (loaded) return;
    loaded = true;
    for (auto [id, set] : {std::pair{CHARSET_LATIN1, &latin1}, std::pair{CHARSET_UNICODE, &ucs2}}) {
      if (const STATUS s = HostCharsetLoad(id, set)) {
        *set = nullptr;
        if (!ctx->outputStatus) ctx->outputStatus = s;
      }
    }
  }
};

// The character's code through the Unicode set (16-bit units, a surrogate
// pair beyond U+FFFF); U+FFFD when the host cannot give it.
uint32_t unicodeCode(Translators& t, const char* bytes, size_t n) {
  t.load();
  char out[10];
  uint16_t got = t.ucs2 ? HostCharsetTranslate(XLATE_HOST_TO_SET, t.ucs2, bytes, static_cast<uint16_t>(n), out, 10) : 0;
  auto unit = [&](int at) {
    return static_cast<uint8_t>(out[at]) | (static_cast<uint32_t>(static_cast<uint8_t>(out[at + 1])) << 8);
  };
  if (got == 2) return unit(0);
  if (got == 4 && unit(0) >= 0xD800 && unit(0) <= 0xDBFF && unit(2) >= 0xDC00 && unit(2) <= 0xDFFF)
    return 0x10000 + ((unit(0) - 0xD800) << 10) + (unit(2) - 0xDC00);
  return 0xFFFD;
}

// The entity name of a host character, or null; remembered by its bytes.
const char* entityName(xmlgen_info* ctx, const char* bytes, size_t n) {
  if (n == 0 || n > 3) return FindEntityByHostText(nullptr, bytes, static_cast<uint16_t>(n));
  const auto* u = reinterpret_cast<const uint8_t*>(bytes);
  uint32_t key = static_cast<uint32_t>(n) << 24;
  for (size_t i = 0; i < n; ++i) key |= static_cast<uint32_t>(u[i]) << (16 - 8 * i);
  xmlgen_info::EntityMemo& slot = ctx->entityMemo[(key * 2654435761u) >> 26];
  if (slot.key != key) {
    slot.key = key;
    slot.name = FindEntityByHostText(nullptr, bytes, static_cast<uint16_t>(n));
  }
  return slot.name;
}

// A character outside ASCII as an entity or a numeric character reference:
// never its host bytes, which no output set shares.
void nonAscii(xmlgen_info* ctx, Translators& t, const char* bytes, size_t n, std::string& out) {
  if (!(ctx->flags2 & GEN2_XML_ENTITIES)) {
    if (const char* name = entityName(ctx, bytes, n)) {
      out.append("&").append(name).append(";");
      return;
    }
  }
  t.load();
  char latin[10];
  uint16_t got = t.latin1 ? HostCharsetTranslate(XLATE_HOST_TO_SET, t.latin1, bytes, static_cast<uint16_t>(n), latin, 10)
                          : 0;
  const auto* u = reinterpret_cast<const uint8_t*>(bytes);
  if (got == 1 && latin[0] != '?') {
    AppendCharacterReference(out, static_cast<uint8_t>(latin[0]));
  } else if (got == 1) {
    AppendCharacterReference(out, unicodeCode(t, bytes, n));
  } else if (n == 3 && u[0] == 0x14 && u[1] == 0x20 && u[2] == 0xAC) {
    out.append("&euro;");
  } else if (n == 2 && u[0] == 0x01 && u[1] == 0x76 && !(ctx->flags1 & GEN1_NO_EXTENDED_SPECIALS)) {
    out.append("&trade;");
  } else {
    AppendCharacterReference(out, unicodeCode(t, bytes, n));
  }
}

class RunWriter {
 public:
  RunWriter(xmlgen_info* ctx, uint8_t face) : ctx_(ctx), face_(face), translators_(ctx) {}

  STATUS status() const { return status_; }

  // Writes one record's text; false once an output write failed.
  bool text(const char* text, size_t length) {
    const auto* p = reinterpret_cast<const uint8_t*>(text);
    const bool spaceMode = (ctx_->flags & GEN_PRESERVE_SPACES) != 0;
    if (length > 0xFFFF) length = 0xFFFF;  // positions are 16-bit
    size_t i = 0;
    if (!(ctx_->flags & GEN_MAKE_URL_HOTSPOTS) && !ctx_->openLinkStart) i = spans(p, length, spaceMode);
    // The byte road: one character at a time, each with its flush check.
    while (i < length && !status_) {
      bool breakPoint = false;
      piece_.clear();
      i += character(p, i, length, spaceMode, breakPoint);
      if (!status_ && !piece_.empty()) status_ = AppendOutput(ctx_, piece_.data(), piece_.size());
      if (!status_) flushWhenDue(breakPoint);
    }
    return status_ == NOERROR;
  }

  void closeLink() {
    if (!status_ && ctx_->openLinkStart) status_ = CloseAutomaticLink(ctx_);
  }

 private:
  size_t depthSlot() const { return std::min<size_t>(ctx_->tableDepth, kTableDepthSlots - 1); }

  // How many blanks from p[i] on are written as fixed ones, all in one
  // piece; 0 when the blank stands for itself. In space mode a blank does
  // only with no blank after it, not as the text's last byte and not in a
  // monospaced face.
  size_t fixedBlanks(const uint8_t* p, size_t i, size_t length, bool spaceMode) const {
    if (!spaceMode || !(i + 1 == length || p[i + 1] == ' ' || face_ == 4)) return 0;
    size_t n = 1;
    while (i + n < length && p[i + n] == ' ') ++n;
    return n;
  }

  // Appends the output of the character at p[i] to piece_ (or writes a link
  // opening) and answers how many bytes it took; breakPoint: the lower
  // flush limit holds after it.
  size_t character(const uint8_t* p, size_t i, size_t length, bool spaceMode, bool& breakPoint) {
    const char* text = reinterpret_cast<const char*>(p);
    // A byte from 0x20 to 0x7F is a character of its own in the host set.
    size_t n = p[i] >= 0x20 && p[i] < 0x80 ? 1 : HostTextByteCount(nullptr, text + i, static_cast<uint16_t>(length - i), 1);
    if (n == 0) {  // a character cut short by the end of the text
      AppendCharacterReference(piece_, 0xFFFD);
      return length - i;
    }
    if (n > 1 || p[i] >= 0x80) {
      nonAscii(ctx_, translators_, text + i, n, piece_);
      return n;
    }
    const uint8_t b = p[i];
    switch (b) {
      case 0:
        closeLink();
        piece_.append(ctx_->kind == GEN_KIND_HTML ? "<br>" : "<br />");
        ctx_->cellEmpty[depthSlot()] = 0;
        breakPoint = true;
        return 1;
      case '\t':
        closeLink();
        if (ctx_->tabWidth == 0)
          piece_.append(" ");
        else
          for (uint16_t t = 0; t < ctx_->tabWidth; ++t) piece_.append("&nbsp;");
        breakPoint = true;
        return 1;
      case ' ':
        closeLink();
        breakPoint = true;
        if (const size_t fixed = fixedBlanks(p, i, length, spaceMode)) {
          for (size_t k = 0; k < fixed; ++k) piece_.append("&nbsp;");
          return fixed;
        }
        piece_.append(" ");
        return 1;
      case '"': closeLink(); piece_.append("&quot;"); return 1;
      case '<': closeLink(); piece_.append("&lt;"); return 1;
      case '>': closeLink(); piece_.append("&gt;"); return 1;
      case '&': piece_.append("&amp;"); return 1;
      default: {
        size_t prefix = 0;
        if ((ctx_->flags & GEN_MAKE_URL_HOTSPOTS) && !ctx_->openLinkStart) prefix = linkPrefix(p + i, length - i);
        if (prefix) {
          openLink(text + i, prefix);
          return prefix;
        }
        if (ctx_->openLinkStart && !urlChar(b)) closeLink();
        piece_.push_back(static_cast<char>(b));
        return 1;
      }
    }
  }

#if defined(__SSE2__)
  // Bits of the sixteen bytes at p[at] that end a span: a byte below the
  // blank or from 0x80 up (below it too, compared as a signed byte), a
  // markup character, and in space mode a fixed blank.
  unsigned spanStops(const uint8_t* p, size_t at, size_t length, bool spaceMode) const {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
    const __m128i blank = _mm_set1_epi8(' ');
    auto is = [&](char c) { return _mm_cmpeq_epi8(x, _mm_set1_epi8(c)); };
    const __m128i markup = _mm_or_si128(_mm_or_si128(is('"'), is('<')), _mm_or_si128(is('>'), is('&')));
    auto stops = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_cmplt_epi8(x, blank), markup)));
    if (spaceMode) {
      const auto blanks = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, blank)));
      const unsigned followed = (blanks >> 1) | (at + 16 == length || p[at + 16] == ' ' ? 0x8000u : 0u);
      stops |= face_ == 4 ? blanks : blanks & followed;
    }
    return stops;
  }
#endif

  // The end of the span from p[j] on, before end: the first byte that is
  // neither a word's nor a blank that stands for itself.
  size_t spanEnd(const uint8_t* p, size_t j, size_t end, size_t length, bool spaceMode) const {
#if defined(__SSE2__)
    for (; j + 16 <= end; j += 16)
      if (const unsigned stops = spanStops(p, j, length, spaceMode)) return j + static_cast<size_t>(__builtin_ctz(stops));
    if (j < end && end == length && length >= 16) {  // the rest, within the text's last sixteen bytes
      const unsigned stops = spanStops(p, length - 16, length, spaceMode) >> (j - (length - 16));
      return stops ? j + static_cast<size_t>(__builtin_ctz(stops)) : end;
    }
#endif
    while (j < end && (kSelfByte[p[j]] || (p[j] == ' ' && !fixedBlanks(p, j, length, spaceMode)))) ++j;
    return j;
  }

  // Without links a character's output follows from its bytes alone: the
  // words and the blanks that stand for themselves are copied a span at a
  // time, and fixed blanks written in place, straight into the buffer. A
  // span ends before the first byte after which the byte road's flush
  // check could fire (a blank's limit is the lower one), and before a full
  // buffer; there a character goes alone, with its own check. So flushes,
  // the lines they cut and a failed write fall where the byte road's did.
  // Answers where it stopped: the byte road takes the rest.
  size_t spans(const uint8_t* p, size_t length, bool spaceMode) {
    if (!ctx_->buffer || !ctx_->cursor || !ctx_->bufferSize) return 0;
    char* at = ctx_->cursor;  // bytes from the cursor to here are written but not yet taken
    const auto take = [&] {
      if (at == ctx_->cursor) return;
      ctx_->cursor = at;
      *at = '\0';
    };
    // Buffer counts: the last that leaves room for the NUL, and the last
    // that no flush check can follow.
    size_t threshold = 0, blankLimit = 0, full = 0, quietEnd = 0;
    const auto limits = [&] {
      threshold = ctx_->flushThreshold;
      blankLimit = threshold > 7 ? threshold - 7 : 0;
      full = ctx_->bufferSize - 1;
      quietEnd = threshold ? std::min(full, blankLimit) : full;
    };
    limits();
    size_t i = 0;
    while (i < length) {
      const size_t used = static_cast<size_t>(at - ctx_->buffer);
      const size_t quiet = quietEnd > used ? quietEnd - used : 0;
      const size_t j = spanEnd(p, i, i + std::min(quiet, length - i), length, spaceMode);
      if (j > i) {
        std::memcpy(at, p + i, j - i);
        at += j - i;
        i = j;
        if (i == length) break;
      }
      // The character at i goes alone.
      const size_t filled = static_cast<size_t>(at - ctx_->buffer);
      const size_t room = full > filled ? full - filled : 0;
      bool breakPoint = false;
      size_t n = 1;
      const uint8_t b = p[i];
      if (b == ' ') {
        breakPoint = true;
        const size_t fixed = fixedBlanks(p, i, length, spaceMode);
        if (!fixed) {
          if (room < 1) break;
          *at++ = ' ';
        } else {
          if (room < 6 * fixed) break;
          for (size_t k = 0; k < fixed; ++k, at += 6) std::memcpy(at, "&nbsp;", 6);
          n = fixed;
        }
      } else if (kSelfByte[b]) {
        if (room < 1) break;
        *at++ = static_cast<char>(b);
      } else {
        piece_.clear();
        n = character(p, i, length, spaceMode, breakPoint);
        if (room < piece_.size()) break;
        std::memcpy(at, piece_.data(), piece_.size());
        at += piece_.size();
      }
      i += n;
      if (threshold && static_cast<size_t>(at - ctx_->buffer) > (breakPoint ? blankLimit : threshold + 40)) {
        take();
        status_ = FlushGenerated(ctx_, 0);
        if (status_ || !ctx_->buffer || !ctx_->cursor || !ctx_->bufferSize) return i;
        at = ctx_->cursor;
        limits();
      }
    }
    take();
    return i;  // at a character that does not fit, the byte road reports the failed write
  }

  static bool startsNoCase(const uint8_t* p, size_t avail, const char* word) {
    size_t n = std::strlen(word);
    if (avail < n) return false;
    for (size_t k = 0; k < n; ++k)
      if (std::tolower(p[k]) != word[k]) return false;
    return true;
  }

  // The length of an address prefix that opens an automatic link here, or 0.
  static size_t linkPrefix(const uint8_t* p, size_t avail) {
    switch (p[0]) {
      case 'h':
      case 'H':
        if (avail < 10) return 0;
        if (startsNoCase(p, avail, "http://")) return 7;
        if (startsNoCase(p, avail, "https://")) return 8;
        return 0;
      case 'm':
      case 'M':
        return avail >= 11 && startsNoCase(p, avail, "mailto:") ? 7 : 0;
      case 's':
      case 'S':
        return avail >= 11 && startsNoCase(p, avail, "skype:") ? 6 : 0;
      default:
        return 0;
    }
  }

  void openLink(const char* prefix, size_t n) {
    std::string open = "<a href=\"";
    const bool web = n >= 7 && (prefix[0] == 'h' || prefix[0] == 'H');
    if (web && ctx_->options) {
      char* slot = ctx_->session ? ctx_->session->ValueSlot2 : nullptr;
      if (slot && GetPropertyValue(ctx_->options, "ExtraURLHotspotParams=", slot, sizeof ctx_->session->ValueSlot2))
        open = std::string("<a ") + slot + " href=\"";
    }
    status_ = AppendOutput(ctx_, open.data(), open.size());
    if (status_) return;
    char* start = ctx_->cursor;
    status_ = AppendOutput(ctx_, prefix, n);
    if (!status_) ctx_->openLinkStart = start;
  }

  void flushWhenDue(bool breakPoint) {
    if (ctx_->flushThreshold == 0) return;
    size_t limit = breakPoint ? (ctx_->flushThreshold > 7 ? ctx_->flushThreshold - 7 : 0) : ctx_->flushThreshold + 40;
    if (BufferedLength(ctx_) > limit) status_ = FlushGenerated(ctx_, 0);
  }

  xmlgen_info* ctx_;
  uint8_t face_;
  Translators translators_;
  std::string piece_;  // one character's output
  STATUS status_ = NOERROR;
};

// Whether the record under the cursor may be an empty text that stands
// alone in its paragraph.
bool loneEmptyText(xmlgen_info* ctx, const recnode_info* before) {
  if (ctx->flags & GEN_STANDARD_FONT_TAGS) return false;
  for (const recnode_info* n = before; n; n = n->prev) {
    if (IsTextRecord(n) && n->length > 8) return false;
    if (n->signature == SIG_CD_PABREFERENCE) break;
  }
  return true;
}

bool laterContentEndsLoneness(const recnode_info* cur) {
  for (const recnode_info* n = cur ? cur->next : nullptr; n; n = n->next) {
    const uint16_t s = n->signature;
    if (IsTextRecord(n) && n->length > 8) return true;
    if (IsTableRecord(s) || s == SIG_CD_HOTSPOTEND || s == SIG_CD_HOTSPOTEND2 || s == SIG_CD_HOTSPOTEND3 ||
        s == SIG_CD_HRULE)
      return true;
    if (s == SIG_CD_PABREFERENCE) break;
  }
  return false;
}

// What a run may leave open.
struct RunClosing {
  const char* text;
  uint8_t kind;
};
constexpr RunClosing kRunClosings[] = {
    {"</font>", kCloseFont}, {"</b>", kCloseB}, {"</strong>", kCloseStrong}, {"</i>", kCloseI}, {"</em>", kCloseEm},
    {"</u>", kCloseU},       {"</s>", kCloseS}, {"</sup>", kCloseSup},       {"</sub>", kCloseSub}};
constexpr uint32_t kRunClosingKinds = [] {
  uint32_t kinds = 0;
  for (const RunClosing& c : kRunClosings) kinds |= 1u << c.kind;
  return kinds;
}();

// Whether the n bytes at a and b are the same: most openings differ from
// the text before them in their first bytes, tested without a call.
bool sameBytes(const char* a, const char* b, size_t n) {
  if (n >= 4) {
    uint32_t x, y;
    std::memcpy(&x, a, 4);
    std::memcpy(&y, b, 4);
    if (x != y) return false;
  }
  return std::memcmp(a, b, n) == 0;
}
}  // namespace

STATUS ProcessXMLText(xmlgen_info* ctx, uint16_t key, int breakOnEmpty) {
  if (!ctx || !ctx->buffer) return STS_BAD_ARGUMENT;
  GeneratorTrace("ProcessXMLText - IN");
  STATUS status = NOERROR;
  const STATUS outputBefore = ctx->outputStatus;
  bool lone = ctx->currentRecord && loneEmptyText(ctx, ctx->currentRecord->prev);
  while (ctx->currentRecord && !IsTextRecord(ctx->currentRecord) && ctx->currentRecord->signature != SIG_CD_END &&
         WithinRange(ctx->currentRecord, ctx->lastRecord) && ctx->currentRecord->next)
    ctx->currentRecord = ctx->currentRecord->next;
  if (lone && laterContentEndsLoneness(ctx->currentRecord)) lone = false;
  SeekOutputEnd(ctx);

  recnode_info* cur = ctx->currentRecord;
  if (IsTextRecord(cur)) {
    if (cur->length <= 8 && !lone) {
      ctx->currentRecord = cur->next;
    } else {
      GeneratorTrace("ProcessXMLText - About to check color value");
      ColorValue cv{};
      const bool hasColor = runColor(ctx, cur, &cv);
      const fontid_info font = fontOf(cur);
      const closetag_info* stackBefore = ctx->closeTags;
      char* runStart = ctx->cursor;
      status = WriteFontRun(font, hasColor ? &cv : nullptr, ctx, 0, 0, cur->signature == SIG_CD_BIDI_TEXT);
      // An opening that repeats the text right before it adds nothing.
      const size_t written = static_cast<size_t>(ctx->cursor - runStart);
      if (!status && written > 0 && static_cast<size_t>(runStart - ctx->buffer) >= written &&
          sameBytes(runStart - written, runStart, written)) {
        PopCloseTagsTo(ctx, stackBefore, nullptr);
        std::memset(runStart, 0, written);
        ctx->cursor = runStart;
      }
      RunWriter writer(ctx, font.face);
      uint32_t length = 0;
      const char* text = RecordText(cur, &length);
      if (cur->length <= 8 && breakOnEmpty) {
        text = "";
        length = 1;  // one NUL: a line break
      }
      if (length) ctx->cellEmpty[std::min<int>(ctx->tableDepth, kTableDepthSlots - 1)] = 0;
      GeneratorTrace("ProcessXMLText - #2");
      while (!status) {
        if (!writer.text(text, length)) break;
        // Empty records of the same font pass over; a following record of the
        // same kind and font continues the run.
        while (cur->next && cur->next->signature == cur->signature && cur->next->length <= 8 &&
               sameFontId(cur, cur->next) && WithinRange(cur->next, ctx->lastRecord))
          cur = cur->next;
        ctx->currentRecord = cur;
        recnode_info* next = cur->next;
        if (!next || next->signature != cur->signature || !sameFontId(cur, next) ||
            !WithinRange(next, ctx->lastRecord))
          break;
        cur = next;
        ctx->currentRecord = cur;
        text = RecordText(cur, &length);
      }
      writer.closeLink();
      if (!status) status = writer.status();
      // Closing one never opens another: the kinds open before stand for all.
      uint32_t open = OpenCloseTagKinds(ctx) & kRunClosingKinds;
      for (const RunClosing& c : kRunClosings) {
        if (!open) break;
        if (open >> c.kind & 1) {
          open &= ~(1u << c.kind);
          CloseTagsUntilKind(ctx, c.text, c.kind, true, true, nullptr, false, false, false);
        }
      }
      ctx->currentRecord = cur->next;
    }
  }
  if (key == SIG_CD_TEXT || key == SIG_CD_BIDI_TEXT)
    while (ctx->currentRecord && ctx->currentRecord->signature != SIG_CD_END)
      ctx->currentRecord = ctx->currentRecord->next;
  CloseTagsUntil(ctx, "</span>", true, true, false, false, false);  // when it is on the stack
  // A closing text that did not fit is a failed write too.
  if (!status && !outputBefore && ctx->outputStatus) status = ctx->outputStatus;
  GeneratorTrace("ProcessXMLText - OUT");
  return status;
}
