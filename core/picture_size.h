// The size of a picture in rich text, read from its records: a resized
// graphic's display size, else the image or bitmap header, else the GIF or
// JPEG bytes of its image segments.
#pragma once
#include <cstdint>

#include "host/host_types.h"

struct recnode_info;

// Walks from first along the next links until both sides are known. A side
// that is 0 on entry starts at 100; a side the caller gave stays until a
// record replaces it. 1028 when either pointer is null, else 0. Damaged or
// crafted picture bytes end the scan at their end; they never loop it.
STATUS GetImageSize(const recnode_info* first, uint16_t* width, uint16_t* height);
