// ImageMagick, loaded on first use. Its libraries and theirs (X11, fftw,
// glib, OpenMP...) cost every process megabytes of memory once mapped, and
// most processes never convert a picture: the few calls that need it live
// in a module of their own, libcorvane_picture, opened when a picture is
// first converted, from beside the library (or program) that holds this
// code, else by the dynamic loader's search. It stays loaded after.
#pragma once
#include <cstddef>
#include <cstdint>

#pragma GCC visibility push(default)

extern "C" {
// The module's calls. Results a call allocates are malloc'ed: the caller frees
// them. A failure's words go into error (errorSize bytes, NUL-ended).
struct picturemodule_info {
  uint32_t version;  // kPictureModuleVersion
  // Starts ImageMagick once a process, one thread a conversion; a non-zero
  // side is the widest and highest picture it reads from then on.
  void (*start)(uint32_t maxSide);
  // RGBA pixels as a GIF file: 0, else the library failed.
  int (*rgbaToGif)(uint32_t width, uint32_t height, const uint8_t* rgba, uint8_t** gif, size_t* length,
                   char* error, size_t errorSize);
  // A GIF in Base64 text as RGBA pixels; only the GIF reader is used,
  // whatever the bytes claim to be. 0, 1 when the bytes are no GIF, 2 when
  // the library failed.
  int (*base64GifToRgba)(const char* base64, size_t length, uint32_t* width, uint32_t* height, uint8_t** rgba,
                         char* error, size_t errorSize);
  // A colour text as red, green, blue (0..1) and opacity (0: opaque): 0,
  // else it names no colour.
  int (*colour)(const char* text, double rgbo[4], char* error, size_t errorSize);
};
constexpr uint32_t kPictureModuleVersion = 1;

// The module's one entry point, looked up by this name.
const picturemodule_info* CorvanePictureModule();
}

namespace host {
// The module, loaded on the first call; null when it cannot be loaded (the
// host log tells why, once).
const picturemodule_info* pictureModule();
}  // namespace host

#pragma GCC visibility pop
