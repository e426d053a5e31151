// A file-type icon with a caption drawn beside (small) or under (large) it,
// delivered as a GIF file or GIF bytes. The caption is UTF-8 text and is
// drawn as it stands: quotes, "%", "@" and backslashes are characters, never
// escapes, file references or commands. Calls on several threads run side
// by side; a caption drawn once is answered again from a bounded cache.
#pragma once
#include <cstdint>

#include "core/corvane_api.h"

// Results besides 0 (success) and the library's failure.
constexpr int32_t kCaptionBadArgument = -1;
constexpr int32_t kCaptionTooLarge = -2;   // the GIF would not fit in the caller's buffer
constexpr int32_t kCaptionNoFont = -3;     // the caption's font cannot be read
constexpr int32_t kCaptionLibraryFailure = 400;  // the library failed (the error severity)
constexpr int32_t kCaptionOutputFailure = -4;   // the GIF file could not be written

constexpr uint32_t kCaptionBufferSize = 64000;  // a GIF must be smaller than this
constexpr uint32_t kCaptionMaxPath = 255;
constexpr int32_t kCaptionMaxPointSize = 144;
constexpr uint32_t kCaptionMaxTextBytes = 1024;
constexpr uint32_t kCaptionMaxPixels = 4096;  // widest or highest picture drawn

extern "C" {
// Writes the picture to path with "_" before the extension of its last
// component ("_" appended when it has none); that name goes to outputPath,
// which holds strlen(path) + 2 bytes.
CORVANE_API int32_t AnnotateGif(const char* path, const char* caption, char* outputPath, int32_t large);

// The GIF goes into buffer (room for kCaptionBufferSize bytes) and its size
// into *length. icon: null or "NAME,<Base64 GIF>". extension: null or the
// extension with its leading '.'. background: null or a colour text.
CORVANE_API int32_t AnnotateGifToBuffer(const char* icon, const char* caption, unsigned char* buffer, int32_t* length,
                                        int32_t large, int32_t fontSize, const char* extension,
                                        const char* background);
}

// Draws captions with this font file instead of the usual choice (null: the
// usual choice again). A seam for tests and for hosts with fonts elsewhere.
void SetCaptionFontFile(const char* path);
