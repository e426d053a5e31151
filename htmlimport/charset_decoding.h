// Text of a page or a received part in the encoding its label names, read
// into UTF-8 with ICU's converters.
#pragma once
#include <string>
#include <string_view>

#include "htmlimport/charset_names.h"

// Appends bytes in the encoding to out as UTF-8; a byte sequence the
// encoding does not define reads as U+FFFD, as browsers show it. False, with
// out unchanged, when ICU has no reader of the encoding.
bool DecodeToUtf8(const CharsetEncoding& encoding, std::string_view bytes, std::string* out);

// Logs that a label names no set that can be read, and which set is read
// in its place.
void LogUnreadableCharset(std::string_view label, const char* readAs);

// The character set a meta element near the page's start names, in its
// charset attribute or in the charset= of its content (http-equiv): both
// read alike. Empty when none does.
std::string DeclaredCharset(std::string_view page);
