#include "builders/file_hotspot_records.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "builders/build_refusal.h"
#include "builders/builder_common.h"
#include "builders/file_icons.h"
#include "builders/gif_captions.h"
#include "builders/hotspot_layouts.h"
#include "core/option_strings.h"
#include "core/record_writer.h"
#include "core/session.h"
#include "core/signatures.h"
#include "core/status.h"
#include "core/alter_contract.h"
#include "host/host_charset.h"
#include "host/host_mem.h"
#include "host/host_sign.h"
#include "host/host_store.h"

namespace {

constexpr uint16_t kHotspotTypeFile = 4;
constexpr uint16_t kImageTypeGif = 1;
constexpr uint32_t kSegmentBytes = 10240;  // picture bytes per image segment
constexpr int32_t kIconPointSize = 12;
constexpr uint32_t kHotspotHead = sizeof(hotspotbegin_head);

#pragma pack(push, 1)
// Picture records carry a 16-bit signature and a 32-bit length.
struct graphic_record {
  uint16_t signature;
  uint32_t length;
  uint8_t fields[18];
  uint8_t version;  // offset 24
  uint8_t reserved[3];
};
static_assert(sizeof(graphic_record) == 28);

struct imageheader_record {
  uint16_t signature;
  uint32_t length;
  uint16_t imageType;
  uint16_t width;
  uint16_t height;
  uint32_t imageSize;
  uint32_t segmentCount;
  uint8_t reserved[8];
};
static_assert(sizeof(imageheader_record) == 28);

struct imagesegment_head {
  uint16_t signature;
  uint32_t length;
  uint16_t dataSize;
  uint16_t segmentSize;
};
static_assert(sizeof(imagesegment_head) == 10);
#pragma pack(pop)

uint32_t roundEven(uint32_t n) { return n + (n & 1u); }

bool optionIsYes(LSXLsiSession* s, const char* options, const char* key) {
  return options && GetPropertyValue(options, key, s->ValueSlot2, kValueSlotSize) && EqualsNoCase(s->ValueSlot2, "YES");
}

// The part of a path after its last separator.
const char* lastComponent(const char* path) {
  const char* name = path;
  for (const char* p = path; *p; ++p)
    if (*p == '\\' || *p == '/') name = p + 1;
  return name;
}

// The hotspot begin record: both names with their terminators, and the
// signature of that data when one was asked for.
STATUS composeHotspot(LSXLsiSession* s, const char* attachName, const char* displayName, bool sign,
                      std::vector<uint8_t>& out) {
  const size_t a = std::strlen(attachName);
  const size_t d = std::strlen(displayName);
  const size_t dataLength = a + d + 2;
  if (kHotspotHead + dataLength > kRecordBufferSize)
    return RefuseBuild(s, STS_BAD_ARGUMENT, "TARNO: Attachment name too long. Operation failed!");
  std::vector<uint8_t> data(dataLength, 0);
  std::memcpy(data.data(), attachName, a);
  std::memcpy(data.data() + a + 1, displayName, d);

  hotspotbegin_head head{};
  head.signature = SIG_CD_HOTSPOTBEGIN;
  head.type = kHotspotTypeFile;
  head.flags = HOTSPOT_FLAG_PLAIN;
  head.dataLength = static_cast<uint16_t>(dataLength);
  std::vector<uint8_t> signature;
  if (sign) {
    DHANDLE block = 0;
    uint16_t signatureLength = 0;
    STATUS status = HostSignBuffer(data.data(), static_cast<uint32_t>(dataLength), 0, 0, &block, &signatureLength);
    if (status != NOERROR)
      return RefuseBuild(s, status, "TARNO: The attachment hotspot could not be signed. Operation failed!");
    const void* bytes = HostMemLock(block);
    if (bytes) {
      signature.resize(2 + signatureLength);
      std::memcpy(signature.data(), &signatureLength, 2);
      std::memcpy(signature.data() + 2, bytes, signatureLength);
    }
    HostMemUnlock(block);
    HostMemFree(block);
    if (!bytes)
      return RefuseBuild(s, STS_OUT_OF_MEMORY, "TARNO: The attachment hotspot could not be signed. Operation failed!");
    head.flags |= HOTSPOT_FLAG_SIGNED;
  }
  const uint32_t length = static_cast<uint32_t>(kHotspotHead + dataLength + signature.size());
  if (roundEven(length) > kRecordBufferSize)
    return RefuseBuild(s, STS_BAD_ARGUMENT, "TARNO: Attachment name too long. Operation failed!");
  head.length = static_cast<uint16_t>(length);
  out.assign(roundEven(length), 0);
  std::memcpy(out.data(), &head, kHotspotHead);
  std::memcpy(out.data() + kHotspotHead, data.data(), dataLength);
  if (!signature.empty()) std::memcpy(out.data() + kHotspotHead + dataLength, signature.data(), signature.size());
  return NOERROR;
}


// The extension that chooses the built-in icon: the display name from its
// last '.' on, or none. Custom icons from the database's image resources
// ("custom/fileicon/<ext>.gif") need the image-resource reader, which this
// build does not have: the built-in icons stand for them.
const char* iconExtension(const char* displayName) { return std::strrchr(displayName, '.'); }

STATUS writeText(const char* text, size_t length, alterctx_info* c) {
  return WriteTextRun(text, static_cast<uint32_t>(length), ItemTextHeader(c), &c->writer);
}

// The plain built-in icon and " - " with the display name.
STATUS writeBuiltinIcon(const char* displayName, alterctx_info* c) {
  STATUS status = WriteGifImageRecords(kBuiltinFileIcon, kBuiltinFileIconSize, kBuiltinFileIconWidth,
                                       kBuiltinFileIconHeight, &c->writer);
  if (status != NOERROR) return status;
  const std::string caption = std::string(" - ") + displayName;
  return writeText(caption.data(), caption.size(), c);
}

}  // namespace

std::string FileIconCaption(const char* displayName) {
  const size_t n = std::min<size_t>(std::strlen(displayName), kCaptionMaxTextBytes / 3);
  std::string utf8(kCaptionMaxTextBytes + 1, '\0');
  const uint16_t written = HostTranslatePlatformText(PLATFORM_TEXT_OUTPUT_FILE, displayName, static_cast<uint16_t>(n),
                                                     utf8.data(), static_cast<uint16_t>(utf8.size()));
  utf8.resize(written);
  return utf8;
}

STATUS WriteGifImageRecords(const uint8_t* gif, uint32_t size, uint16_t width, uint16_t height,
                            cdwriter_info* writer) {
  if (!gif || size == 0) return STS_BAD_ARGUMENT;
  graphic_record graphic{};
  graphic.signature = SIG_CD_GRAPHIC;
  graphic.length = sizeof graphic;
  graphic.version = 2;
  STATUS status = WriteRecord(reinterpret_cast<const uint8_t*>(&graphic), SIG_CD_GRAPHIC, sizeof graphic, writer);
  if (status != NOERROR) return status;

  imageheader_record header{};
  header.signature = SIG_CD_IMAGEHEADER;
  header.length = sizeof header;
  header.imageType = kImageTypeGif;
  header.width = width;
  header.height = height;
  header.imageSize = size;
  header.segmentCount = (size + kSegmentBytes - 1) / kSegmentBytes;
  status = WriteRecord(reinterpret_cast<const uint8_t*>(&header), SIG_CD_IMAGEHEADER, sizeof header, writer);

  std::vector<uint8_t> segment;
  for (uint32_t done = 0; status == NOERROR && done < size;) {
    const uint32_t n = std::min(kSegmentBytes, size - done);
    imagesegment_head head{};
    head.signature = SIG_CD_IMAGESEGMENT;
    head.dataSize = static_cast<uint16_t>(n);
    head.segmentSize = static_cast<uint16_t>(roundEven(n));
    head.length = sizeof head + head.segmentSize;
    segment.assign(head.length, 0);
    std::memcpy(segment.data(), &head, sizeof head);
    std::memcpy(segment.data() + sizeof head, gif + done, n);
    status = WriteRecord(segment.data(), SIG_CD_IMAGESEGMENT, head.length, writer);
    done += n;
  }
  return status;
}

STATUS BuildFileHotspotRecords(const char* path, const char* attachName, const char* displayName, int32_t large,
                               const char* options, alterctx_info* c) {
  if (!c || !c->session || !c->writer.item || !path || !attachName) return STS_BAD_ARGUMENT;
  LSXLsiSession* s = c->session;
  if (!displayName) displayName = lastComponent(path);

  // A picture file through an import filter, or a named image resource as
  // the icon: this build has neither filters nor the resource reader.
  if (options && GetPropertyValue(options, "FileIcon=", s->ValueSlot2, kValueSlotSize)) return STS_NOT_SUPPORTED;
  bool useGraphic = false;
  if (options && GetPropertyValue(options, "UseGraphic=", s->ValueSlot2, kValueSlotSize)) {
    if (*s->ValueSlot2) return STS_NOT_SUPPORTED;
    useGraphic = true;
  }
  std::string useText;
  if (options && GetPropertyValue(options, "UseText=", s->ValueSlot2, kValueSlotSize)) useText = s->ValueSlot2;
  const bool attach = !optionIsYes(s, options, "AlreadyAttached=");

  // Everything is composed before the file is attached or a record written.
  std::vector<uint8_t> hotspot;
  STATUS status = composeHotspot(s, attachName, displayName, optionIsYes(s, options, "Sign="), hotspot);
  if (status != NOERROR) return status;

  std::vector<uint8_t> picture;
  uint16_t width = 0, height = 0;
  if (!useGraphic) {
    picture.assign(kRecordBufferSize, 0);
    int32_t length = 0;
    const int32_t drawn = AnnotateGifToBuffer(nullptr, FileIconCaption(displayName).c_str(), picture.data(), &length, large,
                                              kIconPointSize, iconExtension(displayName), nullptr);
    if (drawn == 0 && length >= 10) {
      picture.resize(static_cast<size_t>(length));
      width = LoadWord(picture.data() + 6);
      height = LoadWord(picture.data() + 8);
    } else {
      picture.clear();  // the built-in icon instead
    }
  }

  if (attach) {
    status = HostAttachFile(c->noteHandle, "$FILE", 5, path, attachName, 0);
    if (status != NOERROR) return status;
  }

  status = WriteBeginRecord(BEGIN_VERSION_HOTSPOT, SIG_CD_HOTSPOTBEGIN2, &c->writer);
  if (status == NOERROR)
    status = WriteRecord(hotspot.data(), SIG_CD_HOTSPOTBEGIN, static_cast<uint32_t>(hotspot.size()), &c->writer);
  if (status == NOERROR && !useGraphic) {
    status = picture.empty()
                 ? writeBuiltinIcon(displayName, c)
                 : WriteGifImageRecords(picture.data(), static_cast<uint32_t>(picture.size()), width, height, &c->writer);
  }
  if (status == NOERROR && !useText.empty()) status = writeText(useText.data(), useText.size(), c);
  if (status == NOERROR) {
    const uint8_t end[2] = {static_cast<uint8_t>(SIG_CD_HOTSPOTEND), 2};
    status = WriteRecord(end, SIG_CD_HOTSPOTEND, sizeof end, &c->writer);
  }
  if (status == NOERROR) status = WriteEndRecord(BEGIN_VERSION_HOTSPOT, SIG_CD_HOTSPOTEND2, &c->writer);
  return status;
}
