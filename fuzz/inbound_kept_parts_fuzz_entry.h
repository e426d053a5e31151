// One run of the kept-part fuzz target: the input is a part's headers and
// body (split at the first blank line), after a start of headers the first
// byte picks (RFC 2231 names in pieces, RFC 2047 words, quoted names,
// transfer encodings), so that every road to a kept name and body sees
// arbitrary text. A kept name is never empty, "." or "..", and holds no
// path separator and no control character; a decoded body is never longer
// than the body sent.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "host/host_charset.h"
#include "htmlimport/inbound_kept_parts.h"

inline void KeptPartsFuzzCheck(bool ok) {
  if (!ok) std::abort();
}

// The host text name in UTF-8.
inline std::string KeptPartsFuzzUtf8(const std::string& name) {
  HostCharset* utf8 = nullptr;
  KeptPartsFuzzCheck(HostCharsetLoad(CHARSET_UTF8, &utf8) == NOERROR && utf8);
  std::string out(name.size() * 4 + 4, '\0');
  const uint16_t n = HostCharsetTranslate(XLATE_HOST_TO_SET, utf8, name.data(), static_cast<uint16_t>(name.size()),
                                          out.data(), static_cast<uint16_t>(out.size()));
  HostCharsetFree(utf8);
  out.resize(n);
  return out;
}

inline int KeptPartsFuzzOne(const uint8_t* data, size_t size) {
  if (size < 1 || size > 0x3FFF) return 0;
  static const char* const kStarts[] = {
      "",
      "Content-Disposition: attachment; filename*0*=",
      "Content-Type: application/octet-stream; name=\"=?utf-8?B?",
      "Content-Disposition: attachment; filename=\"",
      "Content-Transfer-Encoding: quoted-printable\r\nContent-Disposition: inline; filename*=",
      "Content-Transfer-Encoding: base64\r\nContent-Type: text/plain; name==?iso-8859-1?Q?",
      "Content-Disposition: attachment;\r\n filename*0=\"a\";\r\n filename*1*=",
      "Content-Type: text/calendar\r\nContent-Disposition: attachment; filename=",
  };
  const std::string part = kStarts[data[0] % 8] + std::string(reinterpret_cast<const char*>(data + 1), size - 1);
  const size_t blank = part.find("\r\n\r\n");
  const std::string_view headers = std::string_view(part).substr(0, blank);
  const std::string_view body = blank == std::string::npos ? std::string_view() : std::string_view(part).substr(blank + 4);

  STATUS failed = NOERROR;
  const std::string name = KeptPartName(headers, 7, &failed);
  KeptPartsFuzzCheck(failed == NOERROR);
  KeptPartsFuzzCheck(!name.empty());
  const std::string shown = KeptPartsFuzzUtf8(name);
  KeptPartsFuzzCheck(!shown.empty() && shown != "." && shown != "..");
  for (size_t i = 0; i < shown.size(); ++i) {
    const auto b = static_cast<unsigned char>(shown[i]);
    KeptPartsFuzzCheck(b >= 0x20 && b != 0x7F && b != '/' && b != '\\');
    // Nor a C1 control (U+0080 to U+009F).
    if (b == 0xC2 && i + 1 < shown.size()) KeptPartsFuzzCheck(static_cast<unsigned char>(shown[i + 1]) >= 0xA0);
  }
  KeptPartsFuzzCheck(KeptPartBytes(headers, body).size() <= body.size());
  return 0;
}
