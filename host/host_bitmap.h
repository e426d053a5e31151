// Bitmap conversion: the records of an old-style bitmap picture, gathered
// in a list, become one GIF file (ImageMagick writes it).
//
// The bitmap record layouts are the host's. Here a bitmap is an
// uncompressed palette picture of 8 bits per pixel:
// - header 0x95, 38 bytes: display width and height at 6 and 8, pixel width
//   at 22, pixel height at 24, bits per pixel at 26 (8), segment count at
//   32, colour count at 34;
// - segment 0x96: scan-line count at 14, data size at 16, then from byte 18
//   the scan lines, one palette index per pixel;
// - colour table 0x97: from byte 6, one RGB triple per colour;
// - pattern table 0x98: not used by the conversion;
// - transparency table 0xC5: entry count at 8, then 16-bit palette indexes
//   from byte 10; the first one is shown transparent.
#pragma once
#include <cstddef>
#include <cstdint>

#include "host/host_types.h"

// The host layer is the platform's interface: visible to programs that embed the library.
#pragma GCC visibility push(default)

// A transparency table the conversion cannot use: callers skip it.
constexpr STATUS ERR_HOST_BITMAP_TRANSPARENCY = 1173;

using HostBitmapCallback = STATUS (*)(const uint8_t* gif, uint32_t length, void* context);

// Adds one record (signature in the engine's form, the record's bytes and
// length); a null *list starts a new list.
STATUS HostBitmapListAppend(DHANDLE* list, uint16_t signature, const void* record, uint32_t length);
// Converts the list's bitmap into a GIF and hands the whole file to the
// callback in one call; the callback's status is returned.
STATUS HostBitmapListConvert(DHANDLE list, HostBitmapCallback callback, void* context);
STATUS HostBitmapListFree(DHANDLE list);

namespace host {
// Bitmap lists not yet freed.
size_t openBitmapLists();
}  // namespace host

#pragma GCC visibility pop
