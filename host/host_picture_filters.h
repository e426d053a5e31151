// The picture import filters the host ships: "IGIF" and "IJPEG" give the
// picture as a bitmap behind its graphic record (the engine may rewrite it
// as native image records from the file itself); "IPNG" and "IBMP" have
// ImageMagick convert the picture into a GIF and give that as native image
// records. Their notes.ini entries ship with the host (host_ini.h).
#pragma once
#include "host/host_filters.h"

constexpr STATUS ERR_HOST_NOT_A_PICTURE = 0x1403;    // the file is not a picture of the filter's kind
constexpr STATUS ERR_HOST_PICTURE_TOO_BIG = 0x1406;  // above the size a picture filter takes

namespace host {
// The entry point of a filter built into the host; null for any other name.
HostFilterEntry builtInFilter(const char* name);
}  // namespace host
