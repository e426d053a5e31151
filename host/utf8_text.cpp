#include "host/utf8_text.h"

#include <cstdint>

#include "host/host_charset.h"

namespace host {
STATUS hostTextFromUtf8(const std::string& utf8, std::string* out) {
  if (utf8.empty()) {
    out->clear();
    return NOERROR;
  }
  HostCharset* d = nullptr;
  if (const STATUS s = HostCharsetLoad(CHARSET_UTF8, &d)) return s;
  // A host character takes at most three bytes, as many as the longest
  // UTF-8 form of a 16-bit code; a pair of them holds a wider one.
  std::string text(utf8.size() * 3 + 8, '\0');
  const uint16_t n = HostCharsetTranslate(XLATE_SET_TO_HOST, d, utf8.data(), static_cast<uint16_t>(utf8.size()),
                                          text.data(), static_cast<uint16_t>(text.size()));
  HostCharsetFree(d);
  text.resize(n);
  out->swap(text);
  return NOERROR;
}

std::string hostTextFromUtf8(const std::string& utf8) {
  std::string out;
  return hostTextFromUtf8(utf8, &out) == NOERROR ? out : utf8;
}
}  // namespace host
