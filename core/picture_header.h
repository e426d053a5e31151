// The header readers that find a picture's kind and size. Picture bytes
// come from files, attachments and mail: the readers check the whole
// structure within the bytes given and never read past them.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr uint16_t kImageTypeGif = 1;
constexpr uint16_t kImageTypeJpeg = 2;
constexpr uint16_t kDefaultPictureSize = 100;  // either side, when a picture does not give its own
constexpr size_t kMinPictureBytes = 10;

enum class PictureHeader : uint8_t {
  Sized,     // a sound picture of the type, with its width and height
  NoFrame,   // a sound JPEG whose frames are none of the start-of-frame kinds 0 to 3: not measured
  TooShort,  // fewer than 10 bytes
  Damaged,   // not a picture of that type, or cut short, or its blocks run past the bytes
  Unknown,   // neither GIF nor JPEG: not examined, the default size
};

struct picturesize_info {
  uint16_t width = kDefaultPictureSize;
  uint16_t height = kDefaultPictureSize;
};

// GIF: signature, logical screen (its width and height), colour tables,
// extension and image blocks up to the trailer; at least one image.
PictureHeader ReadGifHeader(const uint8_t* data, size_t length, picturesize_info* size);
// JPEG: start of image, marker segments within the bytes, the first
// start-of-frame 0xC0 to 0xC3 gives the size, scans up to the end of image.
PictureHeader ReadJpegHeader(const uint8_t* data, size_t length, picturesize_info* size);
// By image type (1 GIF, 2 JPEG); other types are not examined.
PictureHeader ReadPictureHeader(const uint8_t* data, size_t length, uint16_t type, picturesize_info* size);

// A picture file as its own bytes tell it: what a reader is told it is
// (the MIME subtype, the file extension) and how its size is read. A file
// attached as a picture goes out as the kind its bytes are, whatever its name.
struct picturekind_info {
  uint16_t imageType;     // 1 GIF, 2 JPEG, 0 a kind the image records do not hold
  const char* subtype;    // "gif", "jpeg", "png", "bmp"
  const char* extension;  // "gif", "jpg", "png", "bmp"
  PictureHeader (*read)(const uint8_t* data, size_t length, picturesize_info* size);
};
// GIF, JPEG, PNG or BMP by the signature at the start; null for any other bytes.
const picturekind_info* PictureKindOf(const uint8_t* data, size_t length);
// PNG: signature and the IHDR chunk that must follow it (width and height
// up to 65,535).
PictureHeader ReadPngHeader(const uint8_t* data, size_t length, picturesize_info* size);
// BMP: file header and the core or info header after it (a negative height
// is a picture stored top down).
PictureHeader ReadBmpHeader(const uint8_t* data, size_t length, picturesize_info* size);
