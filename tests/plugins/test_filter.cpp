// A filter library of the tests' own, loaded by the host through notes.ini
// as the platform loads its import and export filters. What it does is
// chosen by the argument of the notes.ini entry:
//   TEXT         import: a text file into a CD file of its own font table,
//                a paragraph definition and reference, and two text runs
//   TEXT-RENAME  the same, written under another name than the one proposed
//   PICTURE      import: the output of a picture filter (graphic record,
//                bitmap header 31 x 17, one bitmap segment)
//   EXPORT       export: the texts of a CD file's text runs, one a line,
//                after the names of its font table
//   FAIL         refuses with a status of its own and a text for it
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "host/host_filters.h"

namespace {

constexpr STATUS kRefused = 0x0ABC;

using Bytes = std::vector<uint8_t>;

void put16(Bytes& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(Bytes& b, uint32_t v) {
  put16(b, static_cast<uint16_t>(v));
  put16(b, static_cast<uint16_t>(v >> 16));
}
void pad(Bytes& b) {
  if (b.size() & 1) b.push_back(0);
}

bool readFile(const char* path, Bytes* out) {
  FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  uint8_t buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out->insert(out->end(), buf, buf + n);
  std::fclose(f);
  return true;
}

bool writeFile(const std::string& path, const Bytes& b) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(b.data(), 1, b.size(), f) == b.size();
  return std::fclose(f) == 0 && ok;
}

// A font table record naming one face.
void fontTable(Bytes& b, uint8_t face, const char* name) {
  put16(b, 0xFF8B);
  put16(b, 6 + 34);
  put16(b, 1);  // one face
  b.push_back(face);
  b.push_back(0);  // family
  char field[32] = {};
  std::strncpy(field, name, sizeof field - 1);
  b.insert(b.end(), field, field + sizeof field);
}

void pabDefinition(Bytes& b, uint16_t id) {
  put16(b, 0xFF82);
  put16(b, 70);
  put16(b, id);
  b.resize(b.size() + 64, 0);
}

void text(Bytes& b, uint8_t face, const std::string& t) {
  put16(b, 0xFF85);
  put16(b, static_cast<uint16_t>(8 + t.size()));
  b.push_back(face);
  b.push_back(0);
  b.push_back(0);
  b.push_back(10);
  b.insert(b.end(), t.begin(), t.end());
  pad(b);
}

STATUS importText(HostFilterData* data, const char* path, bool rename) {
  Bytes source;
  if (!readFile(path, &source)) return kRefused;
  Bytes b;
  put16(b, 1);
  fontTable(b, 5, "Filter Sans");
  pabDefinition(b, 1);
  b.push_back(0x83);  // paragraph reference to definition 1
  b.push_back(4);
  put16(b, 1);
  text(b, 5, std::string(source.begin(), source.end()));
  text(b, 1, "!");
  std::string name(data->name, strnlen(data->name, sizeof data->name));
  if (rename) {
    name += "2";
    if (name.size() >= sizeof data->name) return kRefused;
    std::memcpy(data->name, name.c_str(), name.size() + 1);
  }
  return writeFile(name, b) ? 0 : kRefused;
}

STATUS importPicture(HostFilterData* data) {
  Bytes b;
  put16(b, 1);
  // Graphic record: long record 0x99, 28 bytes, version 1.
  b.push_back(0x99);
  b.push_back(0);
  put32(b, 28);
  b.resize(b.size() + 18, 0);
  b.push_back(1);  // version, byte 24
  b.resize(b.size() + 3, 0);
  // Bitmap header: long record 0x95, 44 bytes, width and height at 22 and 24.
  const size_t at = b.size();
  b.push_back(0x95);
  b.push_back(0);
  put32(b, 44);
  b.resize(at + 22, 0);
  put16(b, 31);
  put16(b, 17);
  b.resize(at + 44, 0);
  // One bitmap segment.
  b.push_back(0x96);
  b.push_back(0);
  put32(b, 16);
  b.resize(b.size() + 10, 0xAB);
  return writeFile(std::string(data->name, strnlen(data->name, sizeof data->name)), b) ? 0 : kRefused;
}

STATUS exportText(const char* cdFile, const char* path) {
  Bytes cd;
  if (!readFile(cdFile, &cd) || cd.size() < 2 || cd[0] != 1 || cd[1] != 0) return kRefused;
  std::string out;
  for (size_t at = 2; at + 4 <= cd.size();) {
    const uint16_t signature = static_cast<uint16_t>(cd[at] | (cd[at + 1] << 8));
    size_t length;
    if ((signature >> 8) == 0xFF) {
      length = static_cast<size_t>(cd[at + 2] | (cd[at + 3] << 8));
    } else if ((signature >> 8) == 0) {
      if (at + 6 > cd.size()) return kRefused;
      length = static_cast<size_t>(cd[at + 2] | (cd[at + 3] << 8) | (cd[at + 4] << 16) |
                                   (static_cast<size_t>(cd[at + 5]) << 24));
    } else {
      length = signature >> 8;
    }
    if (length < 2 || at + length > cd.size()) return kRefused;
    if (signature == 0xFF8B && length >= 6) {
      const uint16_t count = static_cast<uint16_t>(cd[at + 4] | (cd[at + 5] << 8));
      for (uint16_t i = 0; i < count && 6 + 34u * (i + 1) <= length; ++i) {
        const char* name = reinterpret_cast<const char*>(&cd[at + 6 + 34u * i + 2]);
        out += "face " + std::to_string(cd[at + 6 + 34u * i]) + " " + std::string(name, strnlen(name, 32)) + "\n";
      }
    }
    if (signature == 0xFF85 && length >= 8)
      out += "text " + std::to_string(cd[at + 4]) + " " +
             std::string(reinterpret_cast<const char*>(&cd[at + 8]), length - 8) + "\n";
    at += length + (length & 1);
  }
  return writeFile(path, Bytes(out.begin(), out.end())) ? 0 : kRefused;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) STATUS EditFilterEntry(void* data, uint16_t flags, DHANDLE module,
                                                                        const char* argument, const char* path) {
  if (!data || !argument || !path || flags != kFilterCallFlags || module == 0) return kRefused;
  auto* d = static_cast<HostFilterData*>(data);
  const std::string a = argument;
  if (a == "TEXT" || a == "TEXT-RENAME") {
    // An import's data record carries the default font: face 1, 10 point.
    if (d->fontId[0] != 1 || d->fontId[1] != 0 || d->fontId[2] != 0 || d->fontId[3] != 10) return kRefused;
    return importText(d, path, a == "TEXT-RENAME");
  }
  if (a == "PICTURE") return importPicture(d);
  if (a == "EXPORT") return exportText(std::string(d->name, strnlen(d->name, sizeof d->name)).c_str(), path);
  return kRefused;
}

extern "C" __attribute__((visibility("default"))) uint16_t EditFilterErrorText(STATUS status, char* buffer,
                                                                               uint16_t size) {
  if (status != kRefused || !buffer || size == 0) return 0;
  const int n = std::snprintf(buffer, size, "The test filter refused the file");
  return static_cast<uint16_t>(n < size ? n : size - 1);
}

// The entry points have the types the host calls them by.
static_assert(std::is_same_v<decltype(&EditFilterEntry), HostFilterEntry>);
static_assert(std::is_same_v<decltype(&EditFilterErrorText), HostFilterErrorText>);
