// A picture of RGBA pixels written as a GIF of one image: each colour kept
// as it is while the picture has no more than a GIF holds, else mapped to
// the nearest of a palette the caller gives. A pixel less than half opaque
// is transparent. No state outlives a call.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// rgba: width * height pixels of 4 bytes, row by row. fallback: colours
// 0xRRGGBB (at most 255 are used) for a picture of more colours than fit.
// False when the size cannot be written (0, or beyond 65535).
bool WriteIndexedGif(const uint8_t* rgba, size_t width, size_t height, const std::vector<uint32_t>& fallback,
                     std::string* gif);
