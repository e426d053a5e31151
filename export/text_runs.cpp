#include "export/text_runs.h"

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
#include "export/record_bytes.h"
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

// An ASCII byte that stands for itself in the output and breaks no line.
constexpr bool plainByte(uint8_t b) { return b > ' ' && b < 0x7F && b != '"' && b != '<' && b != '>' && b != '&'; }
constexpr std::array<bool, 256> kPlainByte = [] {
  std::array<bool, 256> table{};
  for (int b = 0; b < 256; ++b) table[static_cast<size_t>(b)] = plainByte(static_cast<uint8_t>(b));
  return table;
}();

// Whether the eight bytes at p are all plain bytes or blanks (bytes from
// 0x20 to 0x7E but the four markup characters), tested together.
bool wordsAndBlanksOnly(const uint8_t* p) {
  constexpr uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
  uint64_t x;
  std::memcpy(&x, p, 8);
  auto hasZeroByte = [](uint64_t v) { return ((v - kOnes) & ~v & kHigh) != 0; };
  if ((((x - kOnes * 0x20) & ~x) | (x + kOnes) | x) & kHigh) return false;  // a byte below 0x20 or from 0x7F up
  return !hasZeroByte(x ^ (kOnes * '"')) && !hasZeroByte(x ^ (kOnes * '<')) && !hasZeroByte(x ^ (kOnes * '>')) &&
         !hasZeroByte(x ^ (kOnes * '&'));
}

// In space mode a blank stands for itself only with no blank after it and
// not as the text's last byte: whether each blank of the eight bytes at
// p[n] does (avail bytes from p on).
bool blanksStandAlone(const uint8_t* p, size_t n, size_t avail) {
  constexpr uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
  uint64_t x;
  std::memcpy(&x, p + n, 8);
  const uint64_t y = x ^ (kOnes * ' ');
  const uint64_t blanks = ~(((y & ~kHigh) + ~kHigh) | y) & kHigh;  // exact: no carry between bytes
  if (blanks & (blanks >> 8)) return false;  // two blanks in a row
  if (!(blanks >> 63)) return true;
  return n + 8 < avail && p[n + 8] != ' ';  // the last byte is a blank: the next one decides
}

bool urlChar(uint8_t b) {
  return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') ||
         std::strchr("_-#,.?!=/\\%';@", b) != nullptr;
}

// Loads the two translators the character references need, once per run.
struct Translators {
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
    if (HostCharsetLoad(CHARSET_LATIN1, &latin1) != NOERROR) latin1 = nullptr;
    if (HostCharsetLoad(CHARSET_UNICODE, &ucs2) != NOERROR) ucs2 = nullptr;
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

// A character outside ASCII as an entity or a numeric character reference:
// never its host bytes, which no output set shares.
void nonAscii(xmlgen_info* ctx, Translators& t, const char* bytes, size_t n, std::string& out) {
  if (!(ctx->flags2 & GEN2_XML_ENTITIES)) {
    if (const char* name = FindEntityByHostText(nullptr, bytes, static_cast<uint16_t>(n))) {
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
  RunWriter(xmlgen_info* ctx, uint8_t face) : ctx_(ctx), face_(face) {}

  STATUS status() const { return status_; }

  // Writes one record's text; false once an output write failed.
  bool text(const char* text, size_t length) {
    const auto* p = reinterpret_cast<const uint8_t*>(text);
    const bool spaceMode = (ctx_->flags & GEN_PRESERVE_SPACES) != 0;
    const bool urls = (ctx_->flags & GEN_MAKE_URL_HOTSPOTS) != 0;
    if (length > 0xFFFF) length = 0xFFFF;  // positions are 16-bit
    for (size_t i = 0; i < length && !status_;) {
      if (!urls) {
        if (const size_t taken = plainRun(p + i, length - i, spaceMode)) {
          i += taken;
          continue;
        }
      }
      // A byte from 0x20 to 0x7F is a character of its own in the host set.
      size_t n = p[i] >= 0x20 && p[i] < 0x80 ? 1 : HostTextByteCount(nullptr, text + i, static_cast<uint16_t>(length - i), 1);
      bool breakPoint = false;
      std::string piece;
      if (n == 0) {  // a character cut short by the end of the text
        AppendCharacterReference(piece, 0xFFFD);
        n = length - i;
      } else if (n > 1 || p[i] >= 0x80) {
        nonAscii(ctx_, translators_, text + i, n, piece);
      } else {
        n = 1;
        const uint8_t b = p[i];
        switch (b) {
          case 0:
            closeLink();
            piece = ctx_->kind == GEN_KIND_HTML ? "<br>" : "<br />";
            ctx_->cellEmpty[depthSlot()] = 0;
            breakPoint = true;
            break;
          case '\t':
            closeLink();
            if (ctx_->tabWidth == 0)
              piece = " ";
            else
              for (uint16_t t = 0; t < ctx_->tabWidth; ++t) piece.append("&nbsp;");
            breakPoint = true;
            break;
          case ' ':
            closeLink();
            if (spaceMode && (i + 1 == length || p[i + 1] == ' ' || face_ == 4)) {
              piece = "&nbsp;";
              while (i + n < length && p[i + n] == ' ') {
                piece.append("&nbsp;");
                ++n;
              }
            } else {
              piece = " ";
            }
            breakPoint = true;
            break;
          case '"': closeLink(); piece = "&quot;"; break;
          case '<': closeLink(); piece = "&lt;"; break;
          case '>': closeLink(); piece = "&gt;"; break;
          case '&': piece = "&amp;"; break;
          default: {
            size_t prefix = 0;
            if (urls && !ctx_->openLinkStart) prefix = linkPrefix(p + i, length - i);
            if (prefix) {
              openLink(text + i, prefix);
              n = prefix;
            } else {
              if (ctx_->openLinkStart && !urlChar(b)) closeLink();
              piece.push_back(static_cast<char>(b));
            }
            break;
          }
        }
      }
      if (!status_ && !piece.empty()) status_ = AppendOutput(ctx_, piece.data(), piece.size());
      i += n;
      if (!status_) flushWhenDue(breakPoint);
    }
    return status_ == NOERROR;
  }

  void closeLink() {
    if (!status_ && ctx_->openLinkStart) status_ = CloseAutomaticLink(ctx_);
  }

 private:
  size_t depthSlot() const { return std::min<size_t>(ctx_->tableDepth, kTableDepthSlots - 1); }

  // Appends the plain bytes at p, and the blanks that stand for themselves,
  // in one piece and answers how many it took (0: the byte goes its own
  // road). Never past the byte after which the byte-by-byte road would have
  // flushed (a blank is a break point), so the flushes and the lines they
  // cut fall where they did, nor past the buffer's room, so a full buffer
  // takes the same bytes.
  size_t plainRun(const uint8_t* p, size_t avail, bool spaceMode) {
    const bool blanks = !ctx_->openLinkStart;  // a blank would close the open link first
    auto blank = [&](size_t k) {
      return blanks && p[k] == ' ' && !(spaceMode && (k + 1 == avail || p[k + 1] == ' ' || face_ == 4));
    };
    if (!kPlainByte[p[0]] && !blank(0)) return 0;  // the byte goes its own road: no run to measure
    const size_t used = BufferedLength(ctx_);
    const size_t room = used + 1 < ctx_->bufferSize ? ctx_->bufferSize - used - 1 : 0;
    const size_t stop = std::min(avail, room);
    const size_t threshold = ctx_->flushThreshold;
    // The byte road flushes once the buffer holds more than threshold + 40
    // after a plain byte, or more than threshold - 7 after a blank: the
    // run ends at that byte. plainEnd is the count at which a plain byte
    // ends it (the blank's limit is the lower one, so it comes no later).
    const size_t plainLimit = threshold + 40, blankLimit = threshold > 7 ? threshold - 7 : 0;
    const size_t plainEnd = !threshold ? stop : std::min(stop, used > plainLimit ? size_t{1} : plainLimit - used + 1);
    // Without an open link, and in space mode where no blank follows it,
    // a blank stands for itself: eight bytes of words and such blanks are
    // taken at once while no limit can fall among them (the blank's limit
    // is the lower one).
    const bool wordsAndBlanks = blanks && !(spaceMode && face_ == 4);
    const size_t chunkEnd = !threshold ? stop : std::min(stop, blankLimit > used ? blankLimit - used : 0);
    size_t n = 0;
    bool lastBlank = false;
    while (n < stop) {
      if (wordsAndBlanks) {
        const size_t before = n;
        while (n + 8 <= chunkEnd && wordsAndBlanksOnly(p + n) && (!spaceMode || blanksStandAlone(p, n, avail)))
          n += 8;
        if (n > before) {
          lastBlank = p[n - 1] == ' ';
          if (n == stop) break;
        }
      }
      const size_t from = n;
      while (n < plainEnd && kPlainByte[p[n]]) ++n;
      if (n > from) {
        lastBlank = false;
        if (n == plainEnd) break;
      }
      if (n == stop || !blank(n)) break;
      ++n;
      lastBlank = true;
      if (threshold && used + n > blankLimit) break;
    }
    if (n == 0) return 0;
    status_ = AppendOutput(ctx_, reinterpret_cast<const char*>(p), n);
    if (!status_) flushWhenDue(lastBlank);
    return n;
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
          std::memcmp(runStart - written, runStart, written) == 0) {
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
      if (const uint32_t open = OpenCloseTagKinds(ctx))
        for (const RunClosing& c : kRunClosings)
          if (open >> c.kind & 1) CloseTagsUntilKind(ctx, c.text, c.kind, true, true, nullptr, false, false, false);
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
