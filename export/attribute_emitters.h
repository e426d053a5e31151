// Emitters shared by the renderers: inline CSS of a border record, and the
// id, name, class, style, title and free attribute text of an HTML
// attribute record.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "host/host_types.h"

struct xmlgen_info;
struct recnode_info;

// The six texts of an HTML attribute record (0xFF7A, 0xFF7B), bounded by
// the record; a text whose length runs past the record is cut there.
struct htmlattr_texts {
  std::string_view id, className, style, title, other, name;
};
htmlattr_texts ReadHtmlAttributeTexts(const recnode_info* record);

// The CSS of a border record (null: none), beginning with one blank.
std::string BorderCSSText(const recnode_info* border);
// The same at the end of out.
void AppendBorderCSSText(const recnode_info* border, std::string& out);
// The same into the session's ValueSlot2, as callers of the original form
// read it. Always 0.
STATUS WriteBorderCSS(const recnode_info* border, xmlgen_info* ctx);

// Appends the record's attributes at the output cursor, each value escaped
// for a double-quoted attribute. The other text follows: the caller's
// replacement when given, else the record's own, with the engine's private
// properties removed. 0, or the output status.
STATUS WriteIdNameAttributes(const recnode_info* record, xmlgen_info* ctx, const char* replacementOther);

// The same text without the leading blank into out (at most size - 1 bytes
// and a NUL); its length, 0 when it does not fit. The paragraph renderer's
// border hook.
size_t BorderCssText(xmlgen_info* ctx, const recnode_info* border, char* out, size_t size);

// An attribute text with its bare values quoted (the AutoQuoteHTMLParams=
// form): name=value becomes name="value", angle brackets become references.
std::string QuoteBareValues(std::string_view text);

// Free attribute text as it may stand in a tag: markup characters that
// would end the tag are written as references.
std::string NeutralAttributeText(std::string_view text);
