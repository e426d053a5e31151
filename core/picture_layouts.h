// The records of a native picture: the graphic record, the image header
// and the head of each image segment, as stored.
#pragma once
#include <cstdint>

#include "core/signatures.h"

#pragma pack(push, 1)
struct graphic_record {
  uint8_t signature = SIG_CD_GRAPHIC;
  uint8_t zero = 0;
  uint32_t length = 28;
  uint16_t displayWidth = 0;
  uint16_t displayHeight = 0;
  uint8_t crop[12] = {};
  uint16_t resize = 0;
  uint8_t version = 2;
  uint8_t flags = 0;
  uint16_t reserved = 0;
};
struct imageheader_record {
  uint8_t signature = SIG_CD_IMAGEHEADER;
  uint8_t zero = 0;
  uint32_t length = 28;
  uint16_t imageType = 0;
  uint16_t width = 0;
  uint16_t height = 0;
  uint32_t dataSize = 0;
  uint32_t segmentCount = 0;
  uint8_t reserved[8] = {};
};
struct imagesegment_head {
  uint8_t signature = SIG_CD_IMAGESEGMENT;
  uint8_t zero = 0;
  uint32_t length = 0;
  uint16_t dataSize = 0;
  uint16_t paddedSize = 0;
};
#pragma pack(pop)
static_assert(sizeof(graphic_record) == 28);
static_assert(sizeof(imageheader_record) == 28);
static_assert(sizeof(imagesegment_head) == 10);

constexpr uint32_t kGraphicVersionOffset = 24;  // the version byte of the graphic record
