// Fixed parts of the hotspot, button, script and link records as stored
// (little-endian, byte-packed). Built with memcpy, never by casting bytes.
#pragma once
#include <cstdint>

#include "host/host_ids.h"

#pragma pack(push, 1)
// Hotspot begin (0xFFAD, 0xFFA9): the data follows the head.
struct hotspotbegin_head {
  uint16_t signature;
  uint16_t length;
  uint16_t type;
  uint32_t flags;
  uint16_t dataLength;
};
static_assert(sizeof(hotspotbegin_head) == 12);

// Button (0xFFAB): the visible text follows without terminator.
struct button_head {
  uint16_t signature;
  uint16_t length;
  uint16_t flags;
  uint16_t width;  // twips
  uint16_t reserved[2];
  uint8_t fontId[4];
};
static_assert(sizeof(button_head) == 16);

// Event (0xFFF9; 0xFF66 for the common copy).
struct event_record {
  uint16_t signature;
  uint16_t length;
  uint32_t flags;
  uint16_t eventType;
  uint16_t actionType;
  uint32_t actionLength;
  uint8_t reserved[16];
};
static_assert(sizeof(event_record) == 32);

// Script part (0xFFDC; 0xFF65 for the common copy): the bytes follow.
struct scriptpart_head {
  uint16_t signature;
  uint16_t length;
  uint16_t owner;
  uint16_t dataLength;
  uint16_t maxPartSize;
  uint8_t reserved[8];
};
static_assert(sizeof(scriptpart_head) == 18);

// Further hotspot begin (0xFF7E) that precedes a link's resource record.
struct hotspotext_record {
  uint16_t signature;
  uint16_t length;
  uint16_t type;
  uint32_t flags;
  uint16_t dataLength;
};
static_assert(sizeof(hotspotext_record) == 12);

// Resource link (0xFFF6): server hint, file hint and the target follow.
struct resourcelink_head {
  uint16_t signature;
  uint16_t length;
  uint32_t flags;
  uint16_t type;  // 1 URL, 2 note link
  uint16_t linkClass;
  uint16_t trailingLength;
  uint16_t serverHintLength;
  uint16_t fileHintLength;
  uint8_t reserved[8];
};
static_assert(sizeof(resourcelink_head) == 26);
#pragma pack(pop)

constexpr uint16_t kHotspotTypePopup = 1;
constexpr uint16_t kHotspotTypeAction = 2;
constexpr uint16_t kHotspotTypeButton = 3;
constexpr uint16_t kHotspotTypeLink = 11;
constexpr uint16_t kHotspotTypeSubform = 14;
constexpr uint16_t kHotspotTypeMouseover = 22;
constexpr uint16_t kHotspotTypeFileUpload = 24;

// Hotspot begin flags.
constexpr uint32_t HOTSPOT_FLAG_BORDER = 0x04;
constexpr uint32_t HOTSPOT_FLAG_PLAIN = 0x08;
constexpr uint32_t HOTSPOT_FLAG_FORMULA = 0x10;
constexpr uint32_t HOTSPOT_FLAG_SCRIPT = 0x100;
constexpr uint32_t HOTSPOT_FLAG_URL = 0x1000;
constexpr uint32_t HOTSPOT_FLAG_SIGNED = 0x10000;
constexpr uint32_t HOTSPOT_FLAG_COMPUTED = 0x40000;
constexpr uint32_t HOTSPOT_FLAG_HIGHLIGHT = 0x100000;
constexpr uint32_t HOTSPOT_FLAG_JAVASCRIPT = 0x200000;
