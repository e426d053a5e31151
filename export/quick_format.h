// snprintf for the few conversions the renderers write by the thousand
// (widths, margins, ids, colours): the same text, without the C library's
// general machinery, which costs more than the rest of a cell or paragraph
// opening. A format outside the subset goes to snprintf itself.
#pragma once
#include <cstddef>

// Writes at most room - 1 characters and a NUL (room > 0) and answers the
// length of the whole text, as snprintf does. The subset: %%, and d, i, u,
// x, f, s, c with an optional '0' flag, a width, a precision (f only) and
// the length l.
[[gnu::format(printf, 3, 4)]] int QuickFormat(char* out, size_t room, const char* format, ...);
