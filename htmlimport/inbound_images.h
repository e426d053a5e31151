// The inline pictures of an inbound MIME message, as the HTML import's
// "cid:" image sources find them.
//
// The MIME back end collects them before the import runs and hands them to
// the chunk that imports the HTML (the item's default chunk), whose state
// owns them from then on and frees them with the chunk. An image rule
// meeting src="cid:NAME" asks FindMIMEImage(context, "NAME") and stores the
// entry's bytes as a picture of its kind; null means no such part (or no
// message behind this import).
#pragma once
#include <cstdint>

#include "core/rt_chunk.h"

struct alterctx_info;

constexpr uint16_t kMimeImageGif = 1;
constexpr uint16_t kMimeImageJpeg = 2;

// One inline picture is a node of the chunk state's part list
// (mimepartnode_info, engine/rt_chunk.h): its data and contentId are
// malloc'd, the node itself made with new.

// A new entry holding copies of the bytes and the content id (either may be
// null); null when memory runs out.
mimeimage_info* NewMIMEImage(const uint8_t* data, uint32_t length, uint16_t kind, const char* contentId,
                             uint32_t contentIdLength);
void FreeMIMEImageList(mimeimage_info* list);

// Hands the list to the chunk's state (appended after what it holds), or
// frees it when there is no chunk.
void StoreMIMEImagesInChunk(QuelmRTChunk* chunk, mimeimage_info* list);
// The picture whose content id is the name (exact, as the reference spells
// it after "cid:"), among those of the importing item's default chunk.
const mimeimage_info* FindMIMEImage(const alterctx_info* context, const char* contentId);
const mimeimage_info* FindMIMEImageInChunk(const QuelmRTChunk* chunk, const char* contentId);
