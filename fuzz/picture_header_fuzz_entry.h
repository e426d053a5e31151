// One run of the picture header fuzz target: the first byte chooses the
// image type (GIF, JPEG or another), the rest is the picture, in a block of
// its own exact size so that any read past it is caught by the address
// sanitizer. The same bytes are also decoded as Base64 into a buffer of
// three quarters of their length, which must always suffice.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/base64.h"
#include "core/picture_header.h"

inline void PictureHeaderFuzzCheck(bool ok) {
  if (!ok) std::abort();
}

inline int PictureHeaderFuzzOne(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint16_t type = static_cast<uint16_t>(data[0] % 3 + 1);
  ++data;
  --size;
  std::unique_ptr<uint8_t[]> block(new uint8_t[size ? size : 1]);
  if (size) std::memcpy(block.get(), data, size);

  picturesize_info picture;
  const PictureHeader h = ReadPictureHeader(size ? block.get() : nullptr, size, type, &picture);
  if (h == PictureHeader::Sized) PictureHeaderFuzzCheck(picture.width > 0 && picture.height > 0);
  if (size < kMinPictureBytes) PictureHeaderFuzzCheck(h == PictureHeader::TooShort);
  if (type == 3 && size >= kMinPictureBytes) PictureHeaderFuzzCheck(h == PictureHeader::Unknown);

  const size_t room = size * 3 / 4;
  std::unique_ptr<uint8_t[]> out(new uint8_t[room ? room : 1]);
  size_t written = 0;
  const STATUS s = DecodeBase64(reinterpret_cast<const char*>(block.get()), size, out.get(), room, &written);
  PictureHeaderFuzzCheck(s == NOERROR && written <= room);
  return 0;
}
