// The HTML attribute record (0xFF7A, 0xFF7B) of a table, cell, hotspot,
// layer or picture written as attributes of the element that renders it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "host/host_types.h"

struct xmlgen_info;
struct recnode_info;

// Appends at the output cursor " id=", " name=", " class=", " style=" and
// " title=" (each only when its text is not empty, escaped), then the free
// other text: the caller's replacement when given, else the record's (with
// AutoQuoteHTMLParams= its bare values quoted). The table-only properties
// (Caption=, TarnoDataTable= ... src=) are taken out of an other text that
// is copied. 0, or the status of an output write that did not fit.
// An attribute text with its bare values quoted (the AutoQuoteHTMLParams=
// form): name=value becomes name="value", angle brackets become entities.
std::string QuoteBareValues(std::string_view text);

STATUS WriteIdNameAttributes(const recnode_info* record, xmlgen_info* ctx, const char* replacementOther);

// The border record (0xFFFC) as inline CSS declarations into the session's
// ValueSlot2, starting with one blank; a null record leaves the blank only.
// Always 0.
STATUS WriteBorderCSS(const recnode_info* border, xmlgen_info* ctx);
// The same text (without the leading blank) into out, at most size - 1
// bytes and a NUL; its length. The paragraph renderer's border hook.
size_t BorderCssText(xmlgen_info* ctx, const recnode_info* border, char* out, size_t size);
