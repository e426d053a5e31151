// The close-tag stack of a generation: closing texts that renderers still
// owe, pushed when they open an element and written when a later renderer
// closes down to one of them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "host/host_types.h"

struct xmlgen_info;
struct closetag_info;

// The closings renderers push, by number: the stack counts each, so that a
// look-up for one is no walk. kCloseOther is any other text.
enum CloseTagKindId : uint8_t {
  kCloseOther,
  kCloseA, kCloseB, kCloseBody, kCloseDiv, kCloseEm, kCloseFont, kCloseI, kCloseLi, kCloseOl, kCloseP,
  kCloseSpan, kCloseStrong, kCloseSup, kCloseSub, kCloseS, kCloseTd, kCloseTr, kCloseTable, kCloseTh,
  kCloseTbody, kCloseThead, kCloseTfoot, kCloseU, kCloseUl,
  kCloseKindCount
};

namespace close_tags_detail {
// Whether t from i on is tail, its NUL too; the first difference ends the
// compare, so t is never read past its end.
// (GCC threads a choice between two literals into the compares for the
// other and warns of reads the first difference never lets happen.)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
template <size_t N, size_t... I>
[[gnu::always_inline]] constexpr bool tailAt(const char* t, size_t i, const char (&tail)[N], std::index_sequence<I...>) {
  return ((t[i + I] == tail[I]) && ...);
}
#pragma GCC diagnostic pop
template <size_t N>
[[gnu::always_inline]] constexpr uint8_t rest(const char* t, size_t i, const char (&tail)[N], uint8_t kind) {
  return tailAt(t, i, tail, std::make_index_sequence<N>{}) ? kind : 0;
}
}  // namespace close_tags_detail

// Which known closing text is, exactly (case and all). Always inline and
// unrolled: a literal's is found when it is compiled.
[[gnu::always_inline]] constexpr uint8_t CloseTagKind(const char* t) {
  using close_tags_detail::rest;
  if (!t || t[0] != '<' || t[1] != '/') return kCloseOther;
  switch (t[2]) {
    case 'a': return rest(t, 3, ">", kCloseA);
    case 'b': return t[3] == '>' ? rest(t, 3, ">", kCloseB) : rest(t, 3, "ody>", kCloseBody);
    case 'd': return rest(t, 3, "iv>", kCloseDiv);
    case 'e': return rest(t, 3, "m>", kCloseEm);
    case 'f': return rest(t, 3, "ont>", kCloseFont);
    case 'i': return rest(t, 3, ">", kCloseI);
    case 'l': return rest(t, 3, "i>", kCloseLi);
    case 'o': return rest(t, 3, "l>", kCloseOl);
    case 'p': return rest(t, 3, ">", kCloseP);
    case 's':
      return t[3] == 'p'   ? rest(t, 4, "an>", kCloseSpan)
             : t[3] == 't' ? rest(t, 4, "rong>", kCloseStrong)
             : t[3] != 'u' ? rest(t, 3, ">", kCloseS)
             : t[4] == 'p' ? rest(t, 5, ">", kCloseSup)
                           : rest(t, 4, "b>", kCloseSub);
    case 't':
      switch (t[3]) {
        case 'd': return rest(t, 4, ">", kCloseTd);
        case 'r': return rest(t, 4, ">", kCloseTr);
        case 'a': return rest(t, 4, "ble>", kCloseTable);
        case 'h': return t[4] == '>' ? rest(t, 4, ">", kCloseTh) : rest(t, 4, "ead>", kCloseThead);
        case 'b': return rest(t, 4, "ody>", kCloseTbody);
        case 'f': return rest(t, 4, "oot>", kCloseTfoot);
        default: return kCloseOther;
      }
    case 'u': return t[3] == '>' ? rest(t, 3, ">", kCloseU) : rest(t, 3, "l>", kCloseUl);
    default: return kCloseOther;
  }
}

// 0, or 263 when the entry cannot be allocated (it is then not pushed and
// the context's outputStatus records the failure).
STATUS PushCloseTagOfKind(xmlgen_info* ctx, const char* text, uint8_t kind, uint16_t level);
[[gnu::always_inline]] inline STATUS PushCloseTag(xmlgen_info* ctx, const char* text, uint16_t level = 0) {
  return PushCloseTagOfKind(ctx, text, CloseTagKind(text), level);
}
bool HasCloseTagOfKind(const xmlgen_info* ctx, const char* text, uint8_t kind, bool topOnly);
[[gnu::always_inline]] inline bool HasCloseTag(const xmlgen_info* ctx, const char* text, bool topOnly) {
  return HasCloseTagOfKind(ctx, text, CloseTagKind(text), topOnly);
}
// Whether the stack holds a or b (b may be null).
bool HasEitherCloseTagOfKinds(const xmlgen_info* ctx, const char* a, uint8_t aKind, const char* b, uint8_t bKind);
[[gnu::always_inline]] inline bool HasEitherCloseTag(const xmlgen_info* ctx, const char* a, const char* b) {
  return HasEitherCloseTagOfKinds(ctx, a, CloseTagKind(a), b, CloseTagKind(b));
}
uint16_t GetCloseTagLevel(const xmlgen_info* ctx, const char* text, bool topOnly);
// Walking from the top: true when an entry with text comes before any entry
// with one of the stop texts (null stop texts are unused).
bool HasCloseTagBeforeKinds(const xmlgen_info* ctx, const char* text, uint8_t kind, const char* stop1, uint8_t kind1,
                            const char* stop2, uint8_t kind2, const char* stop3, uint8_t kind3);
[[gnu::always_inline]] inline bool HasCloseTagBefore(const xmlgen_info* ctx, const char* text, const char* stop1,
                                                     const char* stop2 = nullptr, const char* stop3 = nullptr) {
  return HasCloseTagBeforeKinds(ctx, text, CloseTagKind(text), stop1, CloseTagKind(stop1), stop2, CloseTagKind(stop2),
                                stop3, CloseTagKind(stop3));
}
// Pops every entry above entry (all of them when entry is not on the stack),
// appending each popped text to text when it is given.
void PopCloseTagsTo(xmlgen_info* ctx, const closetag_info* entry, std::string* text);
// Pops down to closing (see the options); returns 1 when at least one entry
// was popped. With write set, the popped texts go to target when it is given,
// else at the output cursor.
int CloseTagsUntilKind(xmlgen_info* ctx, const char* closing, uint8_t kind, bool write, bool mustExist,
                       std::string* target, bool stopAt, bool tableGuard, bool listGuard);
[[gnu::always_inline]] inline int CloseTagsUntil(xmlgen_info* ctx, const char* closing, bool write, bool mustExist, std::string* target,
                          bool stopAt, bool tableGuard, bool listGuard) {
  return CloseTagsUntilKind(ctx, closing, CloseTagKind(closing), write, mustExist, target, stopAt, tableGuard,
                            listGuard);
}
[[gnu::always_inline]] inline int CloseTagsUntil(xmlgen_info* ctx, const char* closing, bool write, bool mustExist, bool stopAt,
                          bool tableGuard, bool listGuard) {
  return CloseTagsUntil(ctx, closing, write, mustExist, nullptr, stopAt, tableGuard, listGuard);
}
// A bit (1 << kind) for each known closing the stack holds, and bit 0 when
// it holds another text: one call answers for several closings.
uint32_t OpenCloseTagKinds(const xmlgen_info* ctx);
// The number of entries on the stack.
size_t CloseTagCount(const xmlgen_info* ctx);
// Pops, writing each at the output cursor, until the stack holds count
// entries: closes what a renderer opened since it took the count.
void CloseTagsAbove(xmlgen_info* ctx, size_t count);
// Frees every entry without writing.
void ClearCloseTags(xmlgen_info* ctx);
