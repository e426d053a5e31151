#include "host/utf8_text.h"

#include <cstdint>

#include "host/host_charset.h"

namespace host {
std::string hostTextFromUtf8(const std::string& utf8) {
  HostCharset* d = nullptr;
  if (utf8.empty() || HostCharsetLoad(CHARSET_UTF8, &d)) return utf8;
  // A host character takes at most three bytes, as many as the longest
  // UTF-8 form of a 16-bit code; a pair of them holds a wider one.
  std::string out(utf8.size() * 3 + 8, '\0');
  const uint16_t n = HostCharsetTranslate(XLATE_SET_TO_HOST, d, utf8.data(), static_cast<uint16_t>(utf8.size()),
                                          out.data(), static_cast<uint16_t>(out.size()));
  HostCharsetFree(d);
  out.resize(n);
  return out;
}
}  // namespace host
