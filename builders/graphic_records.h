// Pictures placed by reference: an image resource of the database (or, on
// request, a copy of its image records), a cell background image, and a
// picture held through a storage link (an attachment of the note or a URL).
#pragma once
#include <cstdint>

#include "host/host_types.h"

struct alterctx_info;

constexpr uint16_t GRAPHIC_TYPE_IMAGE_RESOURCE = 19;
constexpr uint16_t GRAPHIC_SOURCE_URL = 2;

constexpr uint32_t kGraphicRecordLength = 28;
constexpr uint32_t kImageHeaderLength = 28;
constexpr uint32_t kBitmapHeaderLength = 38;
constexpr uint32_t kResourceLinkHeadLength = 26;
constexpr uint32_t kCaptionHeadLength = 28;
constexpr uint32_t kAltTextHeadLength = 12;
constexpr uint32_t kStorageLinkHeadLength = 24;
constexpr uint32_t kBackgroundRepeatLength = 10;

// Places the image resource imageName (graphic type 19; any other type
// writes nothing and answers 0). background 1: only the background image
// reference and its repeat record. Otherwise a bracketed graphic: graphic
// record and image header with a resource link, or with "MakeInLine='Yes'"
// the resource's own image records; alternative text, border, caption,
// float or vertical alignment and HTML attributes. width and height above 0
// size the graphic; the text arguments may be null. Every record is made
// and checked before the first is written: an empty name, a missing
// resource (inline) or texts too long for a record write nothing and answer
// a status; a failed write stops the run with its status. The caller's
// texts are never written to.
STATUS BuildGraphicRecords(uint16_t sourceKind, uint16_t graphicType, const char* imageName, const char* options,
                           int background, alterctx_info* context, uint16_t width, uint16_t height,
                           const char* altText, const char* align, const char* hspace, const char* vspace,
                           const char* border);

// Places a picture held through a storage link: sourceKind 2 names a URL,
// any other an attachment of the note. An empty text, then the bracketed
// graphic, storage link and bitmap header with alternative text, caption,
// float or vertical alignment and HTML attributes from the options. Refusals
// and failed writes as above.
STATUS BuildStorageLinkGraphic(uint16_t sourceKind, const char* storageName, const char* options,
                               alterctx_info* context);
