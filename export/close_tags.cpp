#include "export/close_tags.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <iterator>
#include <new>

#include "core/option_strings.h"
#include "core/status.h"
#include "export/generation_context.h"
#include "export/output_pipeline.h"

namespace {
// The closings renderers push, told apart once when pushed: a look-up for
// one of them reads the count of its kind instead of walking the stack.
// In the order of CloseTagKindId.
struct KnownClosing {
  const char* text;
  uint8_t length;
  bool endsLine;  // a line end after it keeps the written HTML readable
};
constexpr KnownClosing kKnown[] = {
    {"", 0, false},  // another closing
    {"</a>", 4, false},      {"</b>", 4, false},      {"</body>", 7, true},    {"</div>", 6, true},
    {"</em>", 5, false},     {"</font>", 7, false},   {"</i>", 4, false},      {"</li>", 5, false},
    {"</ol>", 5, true},      {"</p>", 4, true},       {"</span>", 7, false},   {"</strong>", 9, false},
    {"</sup>", 6, false},    {"</sub>", 6, false},    {"</s>", 4, false},      {"</td>", 5, false},
    {"</tr>", 5, true},      {"</table>", 8, true},   {"</th>", 5, false},     {"</tbody>", 8, false},
    {"</thead>", 8, false},  {"</tfoot>", 8, false},  {"</u>", 4, false},      {"</ul>", 5, true},
};
constexpr size_t kKnownCount = sizeof kKnown / sizeof kKnown[0];
static_assert(kKnownCount == kCloseKindCount && kKnownCount <= xmlgen_info::kCloseTagKinds,
              "a text and a count for every known closing");

constexpr bool knownTableAgrees() {
  for (size_t k = 1; k < kKnownCount; ++k) {
    size_t n = 0;
    while (kKnown[k].text[n]) ++n;
    if (CloseTagKind(kKnown[k].text) != k || n != kKnown[k].length) return false;
  }
  return true;
}
static_assert(knownTableAgrees(), "each known closing's text is of its kind");

// Closing texts compared as text: equal pointers answer at once, and most
// others differ within their first three characters.
bool same(const char* a, const char* b) {
  if (!a || !b) return false;
  if (a == b) return true;
  for (int i = 0; i < 3; ++i) {
    if (a[i] != b[i]) return false;
    if (a[i] == '\0') return true;
  }
  return std::strcmp(a + 3, b + 3) == 0;
}

// Whether the entry's text is text, whose kind is kind.
bool matches(const closetag_info* e, uint8_t kind, const char* text) {
  return kind ? e->kind == kind : e->kind == 0 && same(e->text, text);
}

// Counts the stack again when it is not the one the counts were kept for
// (rare: kept out of line, so that the callers stay small).
[[gnu::noinline]] void recount(const xmlgen_info* ctx) {
  std::fill(std::begin(ctx->closeTagKindCounts), std::end(ctx->closeTagKindCounts), 0u);
  ctx->closeTagDepth = 0;
  ctx->closeTagKindsOpen = 0;
  for (const closetag_info* e = ctx->closeTags; e; e = e->next) {
    ++ctx->closeTagKindCounts[e->kind];
    ++ctx->closeTagDepth;
    ctx->closeTagKindsOpen |= 1u << e->kind;
  }
  ctx->closeTagsCounted = ctx->closeTags;
}
void sync(const xmlgen_info* ctx) {
  if (ctx->closeTags != ctx->closeTagsCounted) recount(ctx);
}

// Whether the (counted) stack holds text of the kind.
bool present(const xmlgen_info* ctx, uint8_t kind, const char* text) {
  if (kind) return (ctx->closeTagKindsOpen >> kind & 1) != 0;
  if (!text || !ctx->closeTagKindCounts[0]) return false;
  for (const closetag_info* e = ctx->closeTags; e; e = e->next)
    if (e->kind == 0 && same(e->text, text)) return true;
  return false;
}

// Whether text is one of the set's closings ("</" and a lower-case tag),
// in any case. Only those with text's tag letter are compared: the guards
// ask this of every entry they pass.
bool anyNoCase(const char* text, std::initializer_list<const char*> set) {
  if (!text || text[0] != '<' || text[1] != '/' || !text[2]) return false;
  const char letter = static_cast<char>(text[2] | 0x20);  // lower case for a letter; no letter else
  for (const char* s : set)
    if (s[2] == letter && EqualsNoCase(text, s)) return true;
  return false;
}

// A set of closings as text (for any other text, in any case) and as the
// bits of their kinds (for a known closing: known closings are lower case
// and no two are equal in any case).
struct ClosingSet {
  std::initializer_list<const char*> texts;
  uint32_t kinds;
};
constexpr uint32_t kindsOf(std::initializer_list<const char*> texts) {
  uint32_t bits = 0;
  for (const char* t : texts) bits |= 1u << CloseTagKind(t);
  return bits;
}
#define CLOSING_SET(...) \
  ClosingSet { {__VA_ARGS__}, kindsOf({__VA_ARGS__}) }

// Whether text, of the kind, is one of the set in any case.
bool oneOf(uint8_t kind, const char* text, const ClosingSet& set) {
  return kind ? (set.kinds >> kind & 1) != 0 : anyNoCase(text, set.texts);
}

// Whether the (counted) stack holds one of the set in any case: the known
// closings by their bits, the others by a walk.
bool stackHasNoCase(const xmlgen_info* ctx, const ClosingSet& set) {
  if (ctx->closeTagKindsOpen & set.kinds & ~1u) return true;
  if (!ctx->closeTagKindCounts[0]) return false;
  for (const closetag_info* e = ctx->closeTags; e; e = e->next)
    if (!e->kind && anyNoCase(e->text, set.texts)) return true;
  return false;
}

// Closing texts after which a line end keeps the written HTML readable.
bool endsLine(const char* text) {
  // Their third letters turn most other closings away without a compare.
  if (!text || text[0] != '<' || text[1] != '/') return false;
  switch (text[2] | 0x20) {
    case 't':
    case 'b':
    case 'u':
    case 'o':
    case 'd':
    case 'p': break;
    default: return false;
  }
  return anyNoCase(text, {"</table>", "</tr>", "</body>", "</ul>", "</ol>", "</div>", "</p>"});
}

// Popped entries wait on the spare list for the next push: a generation
// allocates as many entries as its stack grows deep, not one per tag. The
// stack must be counted.
void popTop(xmlgen_info* ctx) {
  closetag_info* top = ctx->closeTags;
  if (--ctx->closeTagKindCounts[top->kind] == 0) ctx->closeTagKindsOpen &= ~(1u << top->kind);
  --ctx->closeTagDepth;
  ctx->closeTags = top->next;
  ctx->closeTagsCounted = ctx->closeTags;
  top->next = ctx->spareCloseTags;
  ctx->spareCloseTags = top;
}

size_t poppedLength(const char* text, uint8_t kind) { return kind ? kKnown[kind].length : std::strlen(text); }

// Kept apart, as the string's growth would have every write save registers.
[[gnu::noinline]] void appendPopped(std::string* target, const char* text, uint8_t kind) {
  target->append(text, poppedLength(text, kind));
}

[[gnu::noinline]] void writeWithLineEnd(xmlgen_info* ctx, const char* text, size_t length) {
  AppendOutput(ctx, text, length);
  AppendOutput(ctx, "\n", 1);
}

// Known closings take their length and line end from the table; the
// write of most is the last call, with no line end after it.
void writePopped(xmlgen_info* ctx, const char* text, uint8_t kind, std::string* target) {
  if (!text) return;
  if (target) return appendPopped(target, text, kind);
  const size_t length = poppedLength(text, kind);
  const bool lineEnds = (ctx->flags & (GEN_LINES_NL | GEN_LINES_CRLF)) != 0;
  const bool qp = (ctx->transferEncoding & TRANSFER_QUOTED_PRINTABLE) != 0;
  if (lineEnds && !qp && (kind ? kKnown[kind].endsLine : endsLine(text))) return writeWithLineEnd(ctx, text, length);
  AppendOutput(ctx, text, length);
}

// Pops the top entry, writing it as CloseTagsUntilKind would: kept apart
// so that the look-ups before it save no registers.
[[gnu::noinline]] int popTopWritten(xmlgen_info* ctx, bool write, std::string* target) {
  const char* text = ctx->closeTags->text;
  const uint8_t kind = ctx->closeTags->kind;
  popTop(ctx);
  if (write) writePopped(ctx, text, kind, target);
  return 1;
}

// Puts e on the (counted) stack.
void link(xmlgen_info* ctx, closetag_info* e, const char* text, uint8_t kind, uint16_t level) {
  *e = closetag_info{text, level, ctx->closeTags};
  e->kind = kind;
  ++ctx->closeTagKindCounts[kind];
  ++ctx->closeTagDepth;
  ctx->closeTagKindsOpen |= 1u << kind;
  ctx->closeTags = e;
  ctx->closeTagsCounted = e;
}

// PushCloseTagOfKind when no popped entry waits or the stack is to be
// counted again: kept apart, so that the common push calls nothing.
[[gnu::noinline]] STATUS pushFresh(xmlgen_info* ctx, const char* text, uint8_t kind, uint16_t level) {
  sync(ctx);
  closetag_info* e = ctx->spareCloseTags;
  if (e)
    ctx->spareCloseTags = e->next;
  else if (ctx->closeTagStoreUsed < xmlgen_info::kInlineCloseTags)
    e = &ctx->closeTagStore[ctx->closeTagStoreUsed++];
  else
    e = new (std::nothrow) closetag_info{};
  if (!e) {
    if (!ctx->outputStatus) ctx->outputStatus = STS_OUT_OF_MEMORY;
    return STS_OUT_OF_MEMORY;
  }
  link(ctx, e, text, kind, level);
  return NOERROR;
}
}  // namespace

STATUS PushCloseTagOfKind(xmlgen_info* ctx, const char* text, uint8_t kind, uint16_t level) {
  if (!ctx) return STS_BAD_ARGUMENT;
  closetag_info* e = ctx->spareCloseTags;
  if (!e || ctx->closeTags != ctx->closeTagsCounted) return pushFresh(ctx, text, kind, level);
  ctx->spareCloseTags = e->next;
  link(ctx, e, text, kind, level);
  return NOERROR;
}

bool HasCloseTagOfKind(const xmlgen_info* ctx, const char* text, uint8_t kind, bool topOnly) {
  if (!ctx || !ctx->closeTags) return false;
  if (topOnly) return matches(ctx->closeTags, kind, text);
  sync(ctx);
  return present(ctx, kind, text);
}

bool HasEitherCloseTagOfKinds(const xmlgen_info* ctx, const char* a, uint8_t aKind, const char* b, uint8_t bKind) {
  if (!ctx || !ctx->closeTags) return false;
  sync(ctx);
  return present(ctx, aKind, a) || present(ctx, bKind, b);
}

uint16_t GetCloseTagLevel(const xmlgen_info* ctx, const char* text, bool topOnly) {
  if (!ctx) return 0;
  const uint8_t kind = CloseTagKind(text);
  for (const closetag_info* e = ctx->closeTags; e; e = e->next) {
    if (matches(e, kind, text) && e->level != 0) return e->level;
    if (topOnly) break;
  }
  return 0;
}

bool HasCloseTagBeforeKinds(const xmlgen_info* ctx, const char* text, uint8_t kind, const char* stop1, uint8_t k1,
                            const char* stop2, uint8_t k2, const char* stop3, uint8_t k3) {
  if (!ctx || !ctx->closeTags) return false;
  sync(ctx);
  if (!present(ctx, kind, text)) return false;
  for (const closetag_info* e = ctx->closeTags; e; e = e->next) {
    if (matches(e, kind, text)) return true;
    if (matches(e, k1, stop1) || matches(e, k2, stop2) || matches(e, k3, stop3)) return false;
  }
  return false;
}

void PopCloseTagsTo(xmlgen_info* ctx, const closetag_info* entry, std::string* text) {
  if (!ctx) return;
  sync(ctx);
  while (ctx->closeTags && ctx->closeTags != entry) {
    if (text && ctx->closeTags->text) text->append(ctx->closeTags->text);
    popTop(ctx);
  }
}

namespace {
// CloseTagsUntilKind past its look-up: most calls ask for a closing that
// is not open and answer without this.
[[gnu::noinline]] int closeTagsUntil(xmlgen_info* ctx, const char* closing, uint8_t kind, bool write,
                                     bool mustExist, std::string* target, bool stopAt, bool tableGuard,
                                     bool listGuard) {
  sync(ctx);
  if (mustExist && !present(ctx, kind, closing)) return 0;
  // (The sets are made only where a guard asks: most calls ask none.)
#define TABLE_CLOSINGS CLOSING_SET("</td>", "</th>", "</tr>", "</table>")
  if (tableGuard && closing) {
    if (oneOf(kind, closing, CLOSING_SET("</td>", "</th>")) && !stackHasNoCase(ctx, CLOSING_SET("</tr>", "</table>")))
      return 0;
    if (oneOf(kind, closing, CLOSING_SET("</tr>")) && !stackHasNoCase(ctx, CLOSING_SET("</table>"))) return 0;
    if (oneOf(kind, closing, CLOSING_SET("</li>", "</div>", "</p>")) && !stackHasNoCase(ctx, TABLE_CLOSINGS)) return 0;
  }
  if (listGuard && closing && oneOf(kind, closing, CLOSING_SET("</li>", "</ul>", "</ol>", "</div>", "</p>"))) {
    // A table cell between here and the list item it would close belongs to
    // the table: closing through it would break the table. (Two known
    // closings are equal in any case only when they are one kind.)
    for (const closetag_info* e = ctx->closeTags; e; e = e->next) {
      if (kind && e->kind ? e->kind == kind : EqualsNoCase(e->text, closing)) break;
      if (oneOf(e->kind, e->text, TABLE_CLOSINGS)) return 0;
    }
  }
#undef TABLE_CLOSINGS
  int popped = 0;
  while (ctx->closeTags) {
    const closetag_info* top = ctx->closeTags;
    if (stopAt && closing && matches(top, kind, closing)) break;
    const bool last = !closing || matches(top, kind, closing);
    const char* text = top->text;
    const uint8_t topKind = top->kind;
    popTop(ctx);
    popped = 1;
    if (write) writePopped(ctx, text, topKind, target);
    if (last) break;
  }
  return popped;
}
}  // namespace

int CloseTagsUntilKind(xmlgen_info* ctx, const char* closing, uint8_t kind, bool write, bool mustExist,
                       std::string* target, bool stopAt, bool tableGuard, bool listGuard) {
  if (!ctx || !ctx->closeTags) return 0;
  if (kind && ctx->closeTags == ctx->closeTagsCounted) {
    // The common answers, from the counts when they are the stack's.
    if (mustExist && !(ctx->closeTagKindsOpen >> kind & 1)) return 0;
    // A run closing its own tag finds it on top: one pop, no guard to ask.
    if (ctx->closeTags->kind == kind && !stopAt && !tableGuard && !listGuard)
      return popTopWritten(ctx, write, target);
  }
  return closeTagsUntil(ctx, closing, kind, write, mustExist, target, stopAt, tableGuard, listGuard);
}

uint32_t OpenCloseTagKinds(const xmlgen_info* ctx) {
  if (!ctx) return 0;
  sync(ctx);
  return ctx->closeTagKindsOpen;
}

size_t CloseTagCount(const xmlgen_info* ctx) {
  if (!ctx) return 0;
  sync(ctx);
  return ctx->closeTagDepth;
}

void CloseTagsAbove(xmlgen_info* ctx, size_t count) {
  for (size_t n = CloseTagCount(ctx); n > count && ctx->closeTags; --n) {
    const char* text = ctx->closeTags->text;
    const uint8_t kind = ctx->closeTags->kind;
    popTop(ctx);
    writePopped(ctx, text, kind, nullptr);
  }
}

void ClearCloseTags(xmlgen_info* ctx) {
  if (!ctx) return;
  sync(ctx);
  while (ctx->closeTags) popTop(ctx);
  const std::less<const closetag_info*> before;
  const closetag_info* storeEnd = ctx->closeTagStore + xmlgen_info::kInlineCloseTags;
  while (closetag_info* e = ctx->spareCloseTags) {
    ctx->spareCloseTags = e->next;
    if (before(e, ctx->closeTagStore) || !before(e, storeEnd)) delete e;
  }
  ctx->closeTagStoreUsed = 0;
}
