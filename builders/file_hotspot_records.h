// The file attachment hotspot: a file hotspot whose visible content is the
// file's icon picture (captioned, custom, or the plain built-in icon) and an
// optional text; unless told it is attached already, the file is attached
// to the note too.
#pragma once
#include <cstdint>
#include <string>

#include "host/host_types.h"

struct alterctx_info;
struct cdwriter_info;

// path: the file on disk; attachName: its name in the note; displayName:
// the shown name (null: the part of path after its last '\' or '/'); large:
// the large icon set. Options: AlreadyAttached=, Sign=, UseGraphic=,
// FileIcon=, UseText=. A failed write stops the hotspot and its status is
// returned; nothing is attached when the records cannot be composed.
STATUS BuildFileHotspotRecords(const char* path, const char* attachName, const char* displayName, int32_t large,
                               const char* options, alterctx_info* context);

// A shown name (host set) as a caption of the icon pictures: UTF-8, cut to
// what a caption may hold.
std::string FileIconCaption(const char* displayName);

// A GIF as picture records: graphic, image header and segments.
STATUS WriteGifImageRecords(const uint8_t* gif, uint32_t size, uint16_t width, uint16_t height,
                            cdwriter_info* writer);
