// One run of the zip fuzz target: the input is taken as an archive, listed,
// every member read into memory and checked against its size, then the
// archive is opened for adding and closed again. Nothing touches the disk.
#pragma once
#include <cstdint>
#include <cstdlib>

#include "export/zip_container.h"

inline void ZipFuzzCheck(bool ok) {
  if (!ok) std::abort();
}

inline int ZipFuzzOne(const uint8_t* data, size_t size) {
  if (size == 0 || size > 0xFFFFFFFFu) return 0;
  zipcontainer_info c;
  ZipFuzzCheck(LoadZipFromMemory(&c, data, static_cast<uint32_t>(size)) == 0);
  if (OpenZipReader(&c) == kZipOk) {
    for (zipentry_info* e = ListZipEntries(&c); e; e = e->next) {
      const int read = ExtractZipEntry(&c, e, 1);
      ZipFuzzCheck(read == kZipExtractOk || read == kZipExtractReadError);
      if (read == kZipExtractOk) ZipFuzzCheck(GetZipEntryData(e)[e->dataSize] == 0);
      CloseZipEntry(&c);
    }
    // The reader keeps its own copy: the writer may start over beneath it.
    if (OpenZipWriter(&c, 2) == kZipOk) {
      ZipFuzzCheck(AddZipEntry(&c, "added.txt", "x", 1, 1, 1, 0) == kZipOk);
      ZipFuzzCheck(CloseZipWriter(&c) == kZipOk);
      ZipFuzzCheck(OpenZipReader(&c) == kZipOk);
    }
  }
  return 0;
}
