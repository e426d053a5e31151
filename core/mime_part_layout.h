// The stored layout of MIME part items and RFC-822 text items: written by the
// export, read back by the inbound HTML import.
#pragma once
#include <cstdint>

#pragma pack(push, 1)
// The header in front of every MIME part item value (host structure 639).
struct mimepart_info {
  uint16_t version;         // 2
  uint32_t flags;           // MIMEPART_*
  uint8_t partType;         // MIMEPART_PROLOG, _BODY, _EPILOG
  uint8_t spare;
  uint16_t byteCount;       // boundary + headers + body
  uint16_t boundaryLength;
  uint16_t headersLength;
  uint16_t spare2;
  uint32_t spare3;
};
static_assert(sizeof(mimepart_info) == 20);

// The descriptor in front of an RFC-822 text item value (host structure 675).
struct rfc822item_info {
  uint16_t version;  // the structure's own size
  uint32_t flags;
  uint16_t nativeLength;
  uint16_t nameLength;
  uint16_t delimiterLength;
  uint16_t bodyLength;
};
static_assert(sizeof(rfc822item_info) == 14);
#pragma pack(pop)

constexpr uint32_t MIMEPART_HAS_BOUNDARY = 0x1;
constexpr uint32_t MIMEPART_HAS_HEADERS = 0x2;
constexpr uint32_t MIMEPART_BODY_IN_FILE = 0x4;
constexpr uint32_t MIMEPART_SHARED_OBJECT = 0x8;
constexpr uint8_t MIMEPART_PROLOG = 1;
constexpr uint8_t MIMEPART_BODY = 2;
constexpr uint8_t MIMEPART_EPILOG = 3;
constexpr uint16_t kMimePartVersion = 2;
constexpr uint16_t kMimePartItemFlags = 3;
constexpr uint16_t kMimeMarkerItemFlags = 4;  // summary
constexpr uint32_t kMimePartBufferSize = 65406;
// What a generated body may fill of the part buffer before its headers.
constexpr uint32_t kMimeGeneratedRoom = 65394;
constexpr uint16_t kAttachFlagsMime = 2304;
