// The close-tag stack of a generation: closing texts that renderers still
// owe, pushed when they open an element and written when a later renderer
// closes down to one of them.
#pragma once
#include <cstdint>
#include <string>

#include "host/host_types.h"

struct xmlgen_info;
struct closetag_info;

// 0, or 263 when the entry cannot be allocated (it is then not pushed and
// the context's outputStatus records the failure).
STATUS PushCloseTag(xmlgen_info* ctx, const char* text, uint16_t level = 0);
bool HasCloseTag(const xmlgen_info* ctx, const char* text, bool topOnly);
// Whether the stack holds a or b (b may be null), in one walk.
bool HasEitherCloseTag(const xmlgen_info* ctx, const char* a, const char* b);
uint16_t GetCloseTagLevel(const xmlgen_info* ctx, const char* text, bool topOnly);
// Walking from the top: true when an entry with text comes before any entry
// with one of the stop texts (null stop texts are unused).
bool HasCloseTagBefore(const xmlgen_info* ctx, const char* text, const char* stop1, const char* stop2 = nullptr,
                       const char* stop3 = nullptr);
// Pops every entry above entry (all of them when entry is not on the stack),
// appending each popped text to text when it is given.
void PopCloseTagsTo(xmlgen_info* ctx, const closetag_info* entry, std::string* text);
// Pops down to closing (see the options); returns 1 when at least one entry
// was popped. With write set, the popped texts go to target when it is given,
// else at the output cursor.
int CloseTagsUntil(xmlgen_info* ctx, const char* closing, bool write, bool mustExist, std::string* target,
                   bool stopAt, bool tableGuard, bool listGuard);
inline int CloseTagsUntil(xmlgen_info* ctx, const char* closing, bool write, bool mustExist, bool stopAt,
                          bool tableGuard, bool listGuard) {
  return CloseTagsUntil(ctx, closing, write, mustExist, nullptr, stopAt, tableGuard, listGuard);
}
// The number of entries on the stack.
size_t CloseTagCount(const xmlgen_info* ctx);
// Pops, writing each at the output cursor, until the stack holds count
// entries: closes what a renderer opened since it took the count.
void CloseTagsAbove(xmlgen_info* ctx, size_t count);
// Frees every entry without writing.
void ClearCloseTags(xmlgen_info* ctx);
