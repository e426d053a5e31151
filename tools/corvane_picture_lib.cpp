// The picture module (libcorvane_picture): the only code that links
// ImageMagick. The host opens it when a picture is first converted.
#include <Magick++.h>

#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>

#include "host/host_picture_module.h"

namespace {

void tell(const std::exception& e, char* error, size_t errorSize) {
  if (!error || errorSize == 0) return;
  std::strncpy(error, e.what(), errorSize - 1);
  error[errorSize - 1] = '\0';
}

// A copy of the bytes the caller frees; false when there is no memory.
bool handOut(const void* bytes, size_t length, uint8_t** out) {
  *out = static_cast<uint8_t*>(std::malloc(length ? length : 1));
  if (!*out) return false;
  std::memcpy(*out, bytes, length);
  return true;
}

void start(uint32_t maxSide) {
  static std::once_flag once;
  std::call_once(once, [] {
    Magick::InitializeMagick(nullptr);
    // A conversion runs on its caller's thread; the host's threads are its own.
    Magick::ResourceLimits::thread(1);
  });
  if (maxSide) {
    Magick::ResourceLimits::width(maxSide);
    Magick::ResourceLimits::height(maxSide);
  }
}

int rgbaToGif(uint32_t width, uint32_t height, const uint8_t* rgba, uint8_t** gif, size_t* length, char* error,
              size_t errorSize) {
  try {
    Magick::Blob blob;
    Magick::Image image;
    image.read(width, height, "RGBA", Magick::CharPixel, rgba);
    image.magick("GIF");
    image.write(&blob);
    *length = blob.length();
    if (!handOut(blob.data(), blob.length(), gif)) throw std::bad_alloc();
    return 0;
  } catch (const std::exception& e) {
    tell(e, error, errorSize);
    return 1;
  }
}

int base64GifToRgba(const char* base64, size_t length, uint32_t* width, uint32_t* height, uint8_t** rgba,
                    char* error, size_t errorSize) {
  *rgba = nullptr;
  try {
    Magick::Blob blob;
    blob.base64(std::string(base64, length));
    if (blob.length() < 6 ||
        (std::memcmp(blob.data(), "GIF87a", 6) != 0 && std::memcmp(blob.data(), "GIF89a", 6) != 0))
      return 1;
    Magick::Image read;
    read.quiet(true);
    read.read(blob, Magick::Geometry(), "GIF");
    if (read.columns() == 0 || read.rows() == 0) return 1;
    *width = static_cast<uint32_t>(read.columns());
    *height = static_cast<uint32_t>(read.rows());
    *rgba = static_cast<uint8_t*>(std::malloc(size_t{*width} * *height * 4));
    if (!*rgba) throw std::bad_alloc();
    read.write(0, 0, *width, *height, "RGBA", MagickCore::CharPixel, *rgba);
    return 0;
  } catch (const std::exception& e) {
    std::free(*rgba);
    *rgba = nullptr;
    tell(e, error, errorSize);
    return 2;
  }
}

int colour(const char* text, double rgbo[4], char* error, size_t errorSize) {
  try {
    // Assigned after construction: the library's constructor from text loses
    // memory when the text is not a colour.
    Magick::Color c;
    c = std::string(text);
    const Magick::ColorRGB rgb(c);
    rgbo[0] = rgb.red();
    rgbo[1] = rgb.green();
    rgbo[2] = rgb.blue();
    rgbo[3] = Magick::Color::scaleQuantumToDouble(c.alphaQuantum());
    return 0;
  } catch (const std::exception& e) {
    tell(e, error, errorSize);
    return 1;
  }
}

constexpr picturemodule_info kCalls = {kPictureModuleVersion, start, rgbaToGif, base64GifToRgba, colour};

}  // namespace

extern "C" const picturemodule_info* CorvanePictureModule() { return &kCalls; }
