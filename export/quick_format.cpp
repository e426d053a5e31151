/*
 * Formats printf-style text without the C library for a small set of conversions: d, i, u, x, f, c
 * and s, with a width, a zero flag and, for f, a precision. The text is built in a fixed local
 * buffer, and the caller's buffer is written once the whole format has been handled. Anything
 * outside the set, or too long for the local buffer, drops the partial text and hands the whole
 * format to vsnprintf.
 */
#include "export/quick_format.h"

#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {
constexpr size_t kRoom = 256;

// The text built so far; full: the subset's room is used up and snprintf
// takes over.
struct Builder {
  char text[kRoom];
  size_t used = 0;
  bool full = false;
  void put(const char* from, size_t n) {
    // Exactly 256 characters still fit, because no terminator is stored here. Once full is set,
    // later pieces are refused too, so the text never has a gap.
    if (full || n > kRoom - used) {
      full = true;
      return;
    }
    std::memcpy(text + used, from, n);
    used += n;
  }
  // A converted value, right aligned in width: zeros after its sign for the
  // '0' flag (never for a text), blanks before it otherwise.
  void padded(const char* from, size_t n, size_t width, bool zeros) {
    if (n >= width) return put(from, n);
    const size_t fill = width - n;
    // The whole width is checked up front because the memset below writes past put and its bounds
    // check.
    if (full || width > kRoom - used) {
      full = true;
      return;
    }
    size_t sign = 0;
    if (zeros) {
      if (n > 0 && (from[0] == '-' || from[0] == '+')) sign = 1;
      // The sign goes ahead of the zeros: "-5" in width 5 becomes "-", "000", "5".
      put(from, sign);
    }
    std::memset(text + used, zeros ? '0' : ' ', fill);
    used += fill;
    put(from + sign, n - sign);
  }
};
}  // namespace

int QuickFormat(char* out, size_t room, const char* format, ...) {
  Builder b;
  va_list args;
  va_start(args, format);
  bool subset = true;
  for (const char* f = format; *f && subset && !b.full;) {
    const char* plain = std::strchr(f, '%');
    if (!plain) plain = f + std::strlen(f);
    b.put(f, static_cast<size_t>(plain - f));
    if (!*plain) break;
    f = plain + 1;
    if (*f == '%') {
      b.put("%", 1);
      ++f;
      continue;
    }
    const bool zeros = *f == '0';
    if (zeros) ++f;
    size_t width = 0;
    while (*f >= '0' && *f <= '9') width = width * 10 + static_cast<size_t>(*f++ - '0');
    int precision = -1;
    if (*f == '.') {
      precision = 0;
      ++f;
      while (*f >= '0' && *f <= '9') precision = precision * 10 + (*f++ - '0');
    }
    const bool isLong = *f == 'l';
    if (isLong) ++f;
    char digits[64];
    // The error code starts clear, so cases that don't call to_chars pass the check after the
    // switch.
    std::to_chars_result r{digits, std::errc()};
    switch (*f) {
      case 'd':
      case 'i':
        if (precision >= 0) subset = false;
        else if (isLong) r = std::to_chars(digits, digits + sizeof digits, va_arg(args, long));
        else r = std::to_chars(digits, digits + sizeof digits, va_arg(args, int));
        break;
      case 'u':
      case 'x':
        if (precision >= 0) subset = false;
        else if (isLong) r = std::to_chars(digits, digits + sizeof digits, va_arg(args, unsigned long), *f == 'x' ? 16 : 10);
        else r = std::to_chars(digits, digits + sizeof digits, va_arg(args, unsigned), *f == 'x' ? 16 : 10);
        break;
      case 'f': {
        const double v = isLong ? 0.0 : va_arg(args, double);
        if (isLong || !std::isfinite(v))
          subset = false;  // infinities and NaNs are padded with blanks, left to snprintf
        else
          r = std::to_chars(digits, digits + sizeof digits, v, std::chars_format::fixed, precision < 0 ? 6 : precision);
        break;
      }
      case 'c':
        if (isLong || precision >= 0) subset = false;
        else digits[0] = static_cast<char>(va_arg(args, int)), r.ptr = digits + 1;
        break;
      case 's': {
        if (isLong || precision >= 0 || zeros) {
          subset = false;
          break;
        }
        const char* text = va_arg(args, const char*);
        if (!text) {
          subset = false;
          break;
        }
        b.padded(text, std::strlen(text), width, false);
        ++f;
        continue;
      }
      default:
        // Other flags, '*', "ll" and a lone '%' at the end of the format land here.
        subset = false;
        break;
    }
    // to_chars fails when the digits outgrow the array, as 1e70 with %f does.
    if (!subset || r.ec != std::errc()) {
      subset = false;
      break;
    }
    b.padded(digits, static_cast<size_t>(r.ptr - digits), width, zeros && *f != 'c');
    ++f;
  }
  va_end(args);
  if (!subset || b.full) {
    // The loop may have consumed arguments, so the list restarts at the first one.
    va_start(args, format);
    const int n = std::vsnprintf(out, room, format, args);
    va_end(args);
    return n;
  }
  if (room > 0) {
    // With room 4, "12345" is stored as "123" plus the terminator, yet 5 is returned, as snprintf
    // does.
    const size_t n = b.used < room ? b.used : room - 1;
    std::memcpy(out, b.text, n);
    out[n] = '\0';
  }
  return static_cast<int>(b.used);
}
