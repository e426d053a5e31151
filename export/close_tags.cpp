#include "export/close_tags.h"

#include <cstring>
#include <functional>
#include <new>

#include "core/option_strings.h"
#include "core/status.h"
#include "export/generation_context.h"
#include "export/output_pipeline.h"

namespace {
// Closing texts are mostly the same literals: equal pointers answer at once,
// and most others differ within their first three characters ("</" and the
// tag's first letter), which are told apart without a call.
bool same(const char* a, const char* b) {
  if (!a || !b) return false;
  if (a == b) return true;
  for (int i = 0; i < 3; ++i) {
    if (a[i] != b[i]) return false;
    if (a[i] == '\0') return true;
  }
  return std::strcmp(a + 3, b + 3) == 0;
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

bool stackHasNoCase(const xmlgen_info* ctx, std::initializer_list<const char*> set) {
  for (const closetag_info* e = ctx->closeTags; e; e = e->next)
    if (anyNoCase(e->text, set)) return true;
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
// allocates as many entries as its stack grows deep, not one per tag.
void popTop(xmlgen_info* ctx) {
  closetag_info* top = ctx->closeTags;
  ctx->closeTags = top->next;
  top->next = ctx->spareCloseTags;
  ctx->spareCloseTags = top;
}

void writePopped(xmlgen_info* ctx, const char* text, std::string* target) {
  if (!text) return;
  if (target) {
    target->append(text);
    return;
  }
  AppendOutput(ctx, text, std::strlen(text));
  bool lineEnds = (ctx->flags & (GEN_LINES_NL | GEN_LINES_CRLF)) != 0;
  bool qp = (ctx->transferEncoding & TRANSFER_QUOTED_PRINTABLE) != 0;
  if (lineEnds && !qp && endsLine(text)) AppendOutput(ctx, "\n", 1);
}
}  // namespace

STATUS PushCloseTag(xmlgen_info* ctx, const char* text, uint16_t level) {
  if (!ctx) return STS_BAD_ARGUMENT;
  closetag_info* e = ctx->spareCloseTags;
  if (e) {
    ctx->spareCloseTags = e->next;
    *e = closetag_info{text, level, ctx->closeTags};
  } else if (ctx->closeTagStoreUsed < xmlgen_info::kInlineCloseTags) {
    e = &ctx->closeTagStore[ctx->closeTagStoreUsed++];
    *e = closetag_info{text, level, ctx->closeTags};
  } else {
    e = new (std::nothrow) closetag_info{text, level, ctx->closeTags};
  }
  if (!e) {
    if (!ctx->outputStatus) ctx->outputStatus = STS_OUT_OF_MEMORY;
    return STS_OUT_OF_MEMORY;
  }
  ctx->closeTags = e;
  return NOERROR;
}

bool HasCloseTag(const xmlgen_info* ctx, const char* text, bool topOnly) {
  if (!ctx) return false;
  for (const closetag_info* e = ctx->closeTags; e; e = e->next) {
    if (same(e->text, text)) return true;
    if (topOnly) break;
  }
  return false;
}

bool HasEitherCloseTag(const xmlgen_info* ctx, const char* a, const char* b) {
  if (!ctx) return false;
  for (const closetag_info* e = ctx->closeTags; e; e = e->next)
    if (same(e->text, a) || same(e->text, b)) return true;
  return false;
}

uint16_t GetCloseTagLevel(const xmlgen_info* ctx, const char* text, bool topOnly) {
  if (!ctx) return 0;
  for (const closetag_info* e = ctx->closeTags; e; e = e->next) {
    if (same(e->text, text) && e->level != 0) return e->level;
    if (topOnly) break;
  }
  return 0;
}

bool HasCloseTagBefore(const xmlgen_info* ctx, const char* text, const char* stop1, const char* stop2,
                       const char* stop3) {
  if (!ctx) return false;
  for (const closetag_info* e = ctx->closeTags; e; e = e->next) {
    if (same(e->text, text)) return true;
    if (same(e->text, stop1) || same(e->text, stop2) || same(e->text, stop3)) return false;
  }
  return false;
}

void PopCloseTagsTo(xmlgen_info* ctx, const closetag_info* entry, std::string* text) {
  if (!ctx) return;
  while (ctx->closeTags && ctx->closeTags != entry) {
    if (text && ctx->closeTags->text) text->append(ctx->closeTags->text);
    popTop(ctx);
  }
}

int CloseTagsUntil(xmlgen_info* ctx, const char* closing, bool write, bool mustExist, std::string* target,
                   bool stopAt, bool tableGuard, bool listGuard) {
  if (!ctx || !ctx->closeTags) return 0;
  if (mustExist && !HasCloseTag(ctx, closing, false)) return 0;
  if (tableGuard && closing) {
    if (anyNoCase(closing, {"</td>", "</th>"}) && !stackHasNoCase(ctx, {"</tr>", "</table>"})) return 0;
    if (EqualsNoCase(closing, "</tr>") && !stackHasNoCase(ctx, {"</table>"})) return 0;
    if (anyNoCase(closing, {"</li>", "</div>", "</p>"}) &&
        !stackHasNoCase(ctx, {"</td>", "</th>", "</tr>", "</table>"}))
      return 0;
  }
  if (listGuard && closing && anyNoCase(closing, {"</li>", "</ul>", "</ol>", "</div>", "</p>"})) {
    // A table cell between here and the list item it would close belongs to
    // the table: closing through it would break the table.
    for (const closetag_info* e = ctx->closeTags; e; e = e->next) {
      if (EqualsNoCase(e->text, closing)) break;
      if (anyNoCase(e->text, {"</td>", "</th>", "</tr>", "</table>"})) return 0;
    }
  }
  int popped = 0;
  while (ctx->closeTags) {
    const char* text = ctx->closeTags->text;
    if (stopAt && closing && same(text, closing)) break;
    popTop(ctx);
    popped = 1;
    if (write) writePopped(ctx, text, target);
    if (!closing || same(text, closing)) break;
  }
  return popped;
}

size_t CloseTagCount(const xmlgen_info* ctx) {
  size_t n = 0;
  for (const closetag_info* e = ctx ? ctx->closeTags : nullptr; e; e = e->next) ++n;
  return n;
}

void CloseTagsAbove(xmlgen_info* ctx, size_t count) {
  for (size_t n = CloseTagCount(ctx); n > count && ctx->closeTags; --n) {
    const char* text = ctx->closeTags->text;
    popTop(ctx);
    writePopped(ctx, text, nullptr);
  }
}

void ClearCloseTags(xmlgen_info* ctx) {
  if (!ctx) return;
  while (ctx->closeTags) popTop(ctx);
  const std::less<const closetag_info*> before;
  const closetag_info* storeEnd = ctx->closeTagStore + xmlgen_info::kInlineCloseTags;
  while (closetag_info* e = ctx->spareCloseTags) {
    ctx->spareCloseTags = e->next;
    if (before(e, ctx->closeTagStore) || !before(e, storeEnd)) delete e;
  }
  ctx->closeTagStoreUsed = 0;
}
