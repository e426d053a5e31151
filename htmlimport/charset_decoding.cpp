/*
 * Reads the character set a page declares, converts bytes of a chosen set to UTF-8 through ICU,
 * and logs labels that could not be used. DeclaredCharset returns the name just as the page wrote
 * it, so it must be resolved to a CharsetEncoding before DecodeToUtf8 can take it. Decoding passes
 * through a small UTF-16 buffer between two converters, which are opened for each call and closed
 * on every return.
 */
#include "htmlimport/charset_decoding.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <memory>

#include "host/host_api.h"

namespace {

struct Closer {
  void operator()(UConverter* c) const { ucnv_close(c); }
};
using Converter = std::unique_ptr<UConverter, Closer>;

// GBK as Windows and browsers read it has the euro sign at 0x80, a byte
// that GB18030 leaves out; anything else undefined reads as U+FFFD.
void euroAt80(const void*, UConverterToUnicodeArgs* args, const char* codeUnits, int32_t length,
              UConverterCallbackReason reason, UErrorCode* err) {
  // Reasons after UCNV_IRREGULAR are reset, close and clone notices without bad bytes to replace.
  // The error is cleared first because ICU writes nothing while a failure code stands.
  if (reason <= UCNV_IRREGULAR && length == 1 && static_cast<unsigned char>(codeUnits[0]) == 0x80) {
    *err = U_ZERO_ERROR;
    const UChar euro = 0x20AC;
    ucnv_cbToUWriteUChars(args, &euro, 1, 0, err);
    return;
  }
  UCNV_TO_U_CALLBACK_SUBSTITUTE(nullptr, args, codeUnits, length, reason, err);
}

bool charsetChar(char ch) {
  return std::isalnum(static_cast<unsigned char>(ch)) || ch == '-' || ch == '_' || ch == '.' || ch == ':';
}

}  // namespace

std::string DeclaredCharset(std::string_view page) {
  const std::string head(page.substr(0, 4096));
  for (size_t at = 0; (at = head.find('<', at)) != std::string::npos; ++at) {
    // The character after "<meta" must not continue a name, so "<metadata" is passed over. The min
    // keeps the index inside head when the text ends right at "<meta".
    if (strncasecmp(head.c_str() + at, "<meta", 5) != 0 || charsetChar(head[std::min(at + 5, head.size() - 1)]))
      continue;
    // Without a '>' find gives npos, so the min makes the end of head the tag's end.
    const size_t end = std::min(head.find('>', at), head.size());
    for (size_t k = at + 5; k + 7 <= end; ++k) {
      if (strncasecmp(head.c_str() + k, "charset", 7) != 0) continue;
      size_t v = k + 7;
      while (v < end && head[v] == ' ') ++v;
      // A "charset" without '=' is no declaration, and the search goes on within the same tag.
      if (v >= end || head[v] != '=') continue;
      ++v;
      while (v < end && (head[v] == ' ' || head[v] == '"' || head[v] == '\'')) ++v;
      size_t w = v;
      while (w < end && charsetChar(head[w])) ++w;
      if (w > v) return head.substr(v, w - v);
    }
  }
  return {};
}

bool DecodeToUtf8(const CharsetEncoding& encoding, std::string_view bytes, std::string* out) {
  if (!encoding.converter) return false;
  UErrorCode err = U_ZERO_ERROR;
  Converter from(ucnv_open(encoding.converter, &err));
  if (U_FAILURE(err) || !from) return false;
  Converter to(ucnv_open("UTF-8", &err));
  if (U_FAILURE(err) || !to) return false;
  if (encoding.name == "GBK" || encoding.name == "gb18030")
    ucnv_setToUCallBack(from.get(), euroAt80, nullptr, nullptr, nullptr, &err);
  else
    ucnv_setToUCallBack(from.get(), UCNV_TO_U_CALLBACK_SUBSTITUTE, nullptr, nullptr, nullptr, &err);
  if (U_FAILURE(err)) return false;
  const size_t start = out->size();
  UChar pivot[1024];
  UChar* pivotSource = pivot;
  UChar* pivotTarget = pivot;
  const char* source = bytes.data();
  // Converts into the string's spare room, growing it while the text does
  // not fit; the first round resets both converters, the last flushes.
  size_t room = bytes.size() + bytes.size() / 2 + 16;
  bool first = true;
  size_t used = start;
  for (;;) {
    out->resize(used + room);
    char* target = out->data() + used;
    char* const targetEnd = out->data() + out->size();
    err = U_ZERO_ERROR;
    ucnv_convertEx(to.get(), from.get(), &target, targetEnd, &source, bytes.data() + bytes.size(), pivot, &pivotSource,
                   &pivotTarget, pivot + std::size(pivot), first, true, &err);
    first = false;
    used = static_cast<size_t>(target - out->data());
    // The source and pivot pointers keep their places, so the next round continues where this one
    // stopped. Only target is computed anew, as resize may move the string. For 100 bytes the room
    // is 166, then 332.
    if (err == U_BUFFER_OVERFLOW_ERROR) {
      room = room * 2;
      continue;
    }
    if (U_FAILURE(err)) {
      // Cuts off whatever was converted so far, leaving the text the caller already had.
      out->resize(start);
      return false;
    }
    break;
  }
  out->resize(used);
  return true;
}

void LogUnreadableCharset(std::string_view label, const char* readAs) {
  // The label comes from outside: only its printable ASCII goes to the log.
  std::string shown;
  for (char ch : label.substr(0, 64))
    shown += ch >= 0x20 && ch < 0x7F ? ch : '?';
  HostLogText("%s: Character set \"%s\" is unknown or cannot be read; the text is read as %s", 0, CORVANE_PRODUCT_WORD,
              shown.c_str(), readAs);
}
