// Items of the note beside the rich text itself: the header and footer, the
// file data of a file resource, and the export of the item to a file.
// Every replacement builds the new value first: the old one goes only when
// the new one is stored.
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/edit_filters.h"
#include "core/item_replace.h"
#include "core/rt_item.h"
#include "core/session.h"
#include "core/status.h"
#include "host/host_ids.h"
#include "host/host_store.h"
#include "host/regular_file.h"

namespace {

#pragma pack(push, 1)
struct HeaderRecord {  // host structure 117
  uint16_t signature;
  uint16_t length;
  uint8_t flags;
  char face[32];
  uint32_t fontId;
  uint16_t textLength;
};
struct FileHeader {  // host structure 835
  uint16_t signature;
  uint32_t length;
  uint16_t extensionLength;
  uint32_t fileLength;
  uint32_t segmentCount;
  uint32_t flags;
  uint32_t reserved;
};
struct FileSegment {  // host structure 836
  uint16_t signature;
  uint32_t length;
  uint16_t dataSize;
  uint16_t segmentSize;
  uint32_t flags;
  uint32_t reserved;
};
#pragma pack(pop)
static_assert(sizeof(HeaderRecord) == 43);
static_assert(sizeof(FileHeader) == 24);
static_assert(sizeof(FileSegment) == 18);

constexpr uint16_t SIG_CD_HEADER = 0xFF8E;
constexpr uint16_t SIG_CD_FILEHEADER = 0x61;
constexpr uint16_t SIG_CD_FILESEGMENT = 0x60;
constexpr uint32_t kMaxFileResource = 64382;
constexpr uint32_t kFileBlockSize = 65406;  // the data type word and every record
constexpr uint32_t kSegmentPiece = 10240;

template <typename T>
void append(std::vector<uint8_t>& out, const T& value) {
  const size_t at = out.size();
  out.resize(at + sizeof value);
  std::memcpy(out.data() + at, &value, sizeof value);
}

// The extension of a name with its dot, or empty.
std::string extensionOf(const char* name) {
  if (!name) return {};
  const char* slash = std::strrchr(name, '/');
  const char* dot = std::strrchr(slash ? slash : name, '.');
  return dot ? std::string(dot) : std::string();
}

}  // namespace

STATUS QuelmRTItem::ResetHeaderFooter(int header, const char* text, uint32_t fontId, const char* faceName) {
  if (!Handle) return STS_NOTHING_TO_WORK_ON;
  const size_t textLength = text ? std::strlen(text) : 0;
  const size_t size = sizeof(HeaderRecord) + textLength + 1;
  if (size > kMaxItemValue - 2) return STS_OUT_OF_MEMORY;
  HeaderRecord r{};
  r.signature = SIG_CD_HEADER;
  r.length = static_cast<uint16_t>(size);
  r.flags = 0x20;
  // The field holds 31 characters and the terminator.
  if (faceName) std::snprintf(r.face, sizeof r.face, "%s", faceName);
  r.fontId = fontId;
  r.textLength = static_cast<uint16_t>(textLength + 1);
  std::vector<StoredItemValue> fresh(1);
  fresh[0].type = TYPE_COMPOSITE;
  append(fresh[0].bytes, r);
  if (textLength) fresh[0].bytes.insert(fresh[0].bytes.end(), text, text + textLength);
  fresh[0].bytes.push_back(0);
  if (fresh[0].bytes.size() & 1) fresh[0].bytes.push_back(0);
  return ReplaceItems(Handle, header ? "$Header" : "$Footer", fresh);
}

STATUS QuelmRTItem::CreateFileResourceRichTextItem(const char* fileType, const char* path) {
  if (!path || !*path || !session) return STS_NOTHING_TO_WORK_ON;
  if (!Handle || !itemName) return STS_NOTHING_TO_WORK_ON;
  std::FILE* f = host::openRegularFileStream(path, "rb");
  if (!f) return STS_NOTHING_TO_WORK_ON;
  long fileLength = -1;
  if (std::fseek(f, 0, SEEK_END) == 0) fileLength = std::ftell(f);
  if (fileLength < 0 || std::fseek(f, 0, SEEK_SET) != 0) {
    std::fclose(f);
    return STS_NOTHING_TO_WORK_ON;
  }
  if (static_cast<unsigned long>(fileLength) > kMaxFileResource) {
    std::fclose(f);
    return STS_OUT_OF_MEMORY;
  }
  const auto length = static_cast<uint32_t>(fileLength);
  const std::string extension = fileType ? fileType : "";
  const uint32_t extensionRoom = static_cast<uint32_t>(extension.size() + (extension.size() & 1));
  const uint32_t segments = (length + kSegmentPiece - 1) / kSegmentPiece;
  const uint32_t total = 2 + sizeof(FileHeader) + extensionRoom + segments * sizeof(FileSegment) + length +
                         (segments ? 1 : 0);  // at most one odd piece: the last
  if (extension.size() > 0xFFFF || total > kFileBlockSize) {
    std::fclose(f);
    return STS_OUT_OF_MEMORY;
  }

  std::vector<StoredItemValue> data(1);
  std::vector<uint8_t>& out = data[0].bytes;
  data[0].type = TYPE_COMPOSITE;
  out.reserve(total);
  FileHeader h{};
  h.signature = SIG_CD_FILEHEADER;
  h.length = sizeof(FileHeader) + extensionRoom;
  h.extensionLength = static_cast<uint16_t>(extension.size());
  h.fileLength = length;
  h.segmentCount = segments;
  append(out, h);
  out.insert(out.end(), extension.begin(), extension.end());
  if (extension.size() & 1) out.push_back(0);

  uint32_t left = length;
  while (left > 0) {
    const uint32_t piece = left < kSegmentPiece ? left : kSegmentPiece;
    std::memset(session->TextBuffer, 0, piece);
    // A file that yields less than its length is not stored cut short.
    if (std::fread(session->TextBuffer, 1, piece, f) != piece) {
      std::fclose(f);
      return STS_NOTHING_TO_WORK_ON;
    }
    FileSegment sg{};
    sg.signature = SIG_CD_FILESEGMENT;
    sg.length = sizeof(FileSegment) + piece;
    sg.dataSize = static_cast<uint16_t>(piece);
    sg.segmentSize = static_cast<uint16_t>(piece + (piece & 1));
    append(out, sg);
    out.insert(out.end(), session->TextBuffer, session->TextBuffer + piece);
    if (piece & 1) out.push_back(0);
    left -= piece;
  }
  std::fclose(f);

  // The size and the data are stored together or not at all.
  std::vector<StoredItemValue> size(1);
  size[0].type = TYPE_NUMBER;
  size[0].flags = ITEM_SUMMARY;
  append(size[0].bytes, static_cast<double>(length));
  return ReplaceItemSets(Handle, {{itemName, data}, {"$FileSize", size}});
}

STATUS QuelmRTItem::Export(const char* fileName, const char* filterName) {
  errorCode = 0;
  if (!fileName || !*fileName || !session) return STS_BAD_ARGUMENT;
  const std::string cdName = ImportExportFile ? ImportExportFile : "default.cd";
  char library[kCdFileNameSize] = {}, argument[kCdFileNameSize] = {};
  bool found = false;
  if (filterName && *filterName) {
    std::string key = filterName;
    found = FindEditFilter(session, key.data(), library, argument, 0, 1) != 0;
  }
  if (!found) {
    std::string key = fileName;
    found = FindEditFilter(session, key.data(), library, argument, 0, 0) != 0;
  }
  STATUS s = NOERROR;
  if (found) {
    s = ExportItemWithFilter(this, fileName, library, argument, cdName.c_str());
  } else if (strcasecmp(extensionOf(filterName).c_str(), ".cd") == 0 ||
             strcasecmp(extensionOf(fileName).c_str(), ".cd") == 0) {
    s = ExportItemToCDFile(this, fileName);
  } else {
    return STS_BAD_ARGUMENT;  // nothing would be written
  }
  if (s != NOERROR) return errorCode ? errorCode : s;
  return NOERROR;
}
