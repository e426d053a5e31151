// One run of the inbound part fuzz target. The input is read twice: as a
// whole stored part item value, in a block of its own exact size so that a
// read past it is caught; and as a part body whose headers the first byte
// picks (transfer encodings, character sets, picture and application
// kinds), so that every decoding road sees arbitrary bodies.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "export/mime_types.h"
#include "host/host_canonical.h"
#include "htmlimport/inbound_parts.h"

inline void InboundPartsFuzzCheck(bool ok) {
  if (!ok) std::abort();
}

inline void InboundPartsFuzzDecode(const uint8_t* value, uint32_t length, uint32_t bodyBound) {
  char* text = nullptr;
  uint32_t textLength = 0;
  inboundoptions_info options;
  const STATUS s = DecodeMIMETextPart(0, value, length, nullptr, &text, &textLength, &options);
  if (s == NOERROR) {
    InboundPartsFuzzCheck(text != nullptr && text[textLength] == '\0');
    // An entity reference is the longest form a byte takes; a translated
    // character never takes more than four bytes for each of its own.
    InboundPartsFuzzCheck(textLength <= uint64_t{bodyBound} * 10 + 16);
    InboundPartsFuzzCheck(std::strlen(options.text) < kInboundOptionTextSize);
  } else {
    InboundPartsFuzzCheck(text == nullptr);
  }
  std::free(text);
  mimeimage_info* list = nullptr;
  DecodeMIMEImagePart(value, length, 0, nullptr, &list);
  for (const mimeimage_info* e = list; e; e = e->next) {
    InboundPartsFuzzCheck(e->length <= bodyBound);
    InboundPartsFuzzCheck(e->kind == kMimeImageGif || e->kind == kMimeImageJpeg);
    InboundPartsFuzzCheck(!e->contentId || std::strlen(e->contentId) <= length);
  }
  FreeMIMEImageList(list);
}

inline int InboundPartsFuzzOne(const uint8_t* data, size_t size) {
  if (size > 0xFFFF) return 0;
  {
    std::unique_ptr<uint8_t[]> block(new uint8_t[size ? size : 1]);
    if (size) std::memcpy(block.get(), data, size);
    InboundPartsFuzzDecode(size ? block.get() : nullptr, static_cast<uint32_t>(size), static_cast<uint32_t>(size));
  }
  if (size < 1) return 0;
  static const char* const kEncodings[] = {"", "Content-Transfer-Encoding: quoted-printable\r\n",
                                           "Content-Transfer-Encoding: base64\r\n",
                                           "Content-Transfer-Encoding: binary\r\n"};
  static const char* const kTypes[] = {
      "text/html; charset=utf-8",       "text/html; charset=\"iso-8859-1\"", "text/html; charset=Shift_JIS",
      "text/html; charset=windows-1252", "text/html; charset=us-ascii",      "text/html",
      "image/gif\r\nContent-ID: <a@b>",  "image/jpeg\r\nContent-Disposition: inline; filename=x.jpg"};
  const uint8_t pick = data[0];
  std::string headers = std::string("Content-Type: ") + kTypes[pick % 8] + "\r\n" + kEncodings[(pick >> 3) % 4] + "\r\n";
  const std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
  mimepart_info h{};
  h.version = kMimePartVersion;
  h.flags = MIMEPART_HAS_HEADERS;
  h.partType = MIMEPART_BODY;
  h.byteCount = static_cast<uint16_t>(std::min<size_t>(headers.size() + body.size(), 0xFFFF));
  h.headersLength = static_cast<uint16_t>(headers.size());
  const uint16_t headerSize = HostCanonicalSize(STRUCT_MIMEPART);
  std::vector<uint8_t> value(2 + headerSize + headers.size() + body.size());
  value[0] = 25;
  uint8_t* cursor = value.data() + 2;
  InboundPartsFuzzCheck(HostCanonicalWrite(STRUCT_MIMEPART, &h, &cursor, value.data() + value.size()) == NOERROR);
  std::memcpy(value.data() + 2 + headerSize, headers.data(), headers.size());
  if (!body.empty()) std::memcpy(value.data() + 2 + headerSize + headers.size(), body.data(), body.size());
  InboundPartsFuzzDecode(value.data(), static_cast<uint32_t>(value.size()), static_cast<uint32_t>(body.size()));
  return 0;
}
