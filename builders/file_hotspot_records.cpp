/*
 * Composes the rich-text records of a file attachment hotspot and writes them through the
 * context's writer. BuildFileHotspotRecords reads the options, then prepares the begin record, the
 * icon picture and the filtered picture file; only after that does it attach the file and write
 * the records in order, from the begin pair to the end pair. A status is carried from step to
 * step, so the first failure skips the later writes. Option lookups share the session's
 * ValueSlot2, so each value must be copied or compared before the next lookup.
 */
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
#include "core/base64.h"
#include "core/edit_filters.h"
#include "core/option_strings.h"
#include "core/rt_item.h"
#include "core/scratch_directory.h"
#include "core/tracked_alloc.h"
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
// Even, so a full segment needs no padding, and small enough for the 16-bit size fields of
// imagesegment_head.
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

// Gives the stored size of data that is padded to an even length: 7 becomes 8, 8 stays 8.
uint32_t roundEven(uint32_t n) { return n + (n & 1u); }

// Overwrites ValueSlot2, so a value still needed from there must be copied first. Null options and
// a key that is not found both count as no.
bool optionIsYes(LSXLsiSession* s, const char* options, const char* key) {
  return options && GetPropertyValue(options, key, s->ValueSlot2, kValueSlotSize) && EqualsNoCase(s->ValueSlot2, "YES");
}

// The part of a path after its last separator.
const char* lastComponent(const char* path) {
  // The result points into path and lives as long as it does. A path that ends in a separator
  // gives an empty name.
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
  // The 2 counts both terminators: "a.txt" and "b.txt" give 5 + 5 + 2 = 12 bytes.
  const size_t dataLength = a + d + 2;
  if (kHotspotHead + dataLength > kRecordBufferSize)
    return RefuseBuild(s, STS_BAD_ARGUMENT, "TARNO: Attachment name too long. Operation failed!");
  // The zero fill supplies the terminators, as only the characters are copied: the display name
  // starts at a + 1, leaving a zero between the names and one at the end.
  std::vector<uint8_t> data(dataLength, 0);
  std::memcpy(data.data(), attachName, a);
  std::memcpy(data.data() + a + 1, displayName, d);

  hotspotbegin_head head{};
  head.signature = SIG_CD_HOTSPOTBEGIN;
  head.type = kHotspotTypeFile;
  head.flags = HOTSPOT_FLAG_PLAIN;
  head.dataLength = static_cast<uint16_t>(dataLength);
  // Stays empty for an unsigned hotspot; otherwise it holds a 16-bit length followed by the
  // signature bytes, and goes after the names.
  std::vector<uint8_t> signature;
  if (sign) {
    DHANDLE block = 0;
    uint16_t signatureLength = 0;
    STATUS status = HostSignBuffer(data.data(), static_cast<uint32_t>(dataLength), 0, 0, &block, &signatureLength);
    if (status != NOERROR)
      return RefuseBuild(s, status, "TARNO: The attachment hotspot could not be signed. Operation failed!");
    // A failed lock is not reported until the block has been unlocked and freed, so neither
    // outcome leaks the handle. After that, bytes is only tested for null and must not be read.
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
    // Set only once the signature has been copied, so the flag and the trailing signature data go
    // together.
    head.flags |= HOTSPOT_FLAG_SIGNED;
  }
  const uint32_t length = static_cast<uint32_t>(kHotspotHead + dataLength + signature.size());
  // Checked again because the signature and the padding byte can push a record over the limit that
  // the names alone met.
  if (roundEven(length) > kRecordBufferSize)
    return RefuseBuild(s, STS_BAD_ARGUMENT, "TARNO: Attachment name too long. Operation failed!");
  // The head keeps the unpadded length while the buffer is rounded up: a record of 61 bytes says
  // 61 and is written as 62, the last byte zero.
  head.length = static_cast<uint16_t>(length);
  out.assign(roundEven(length), 0);
  std::memcpy(out.data(), &head, kHotspotHead);
  std::memcpy(out.data() + kHotspotHead, data.data(), dataLength);
  if (!signature.empty()) std::memcpy(out.data() + kHotspotHead + dataLength, signature.data(), signature.size());
  return NOERROR;
}


// The writer's item is asked first; a zero handle there falls back to the database that holds the
// note.
DHANDLE databaseOf(const alterctx_info* c) {
  DHANDLE db = c->writer.item ? c->writer.item->dbHandle : 0;
  if (!db) HostNoteGetInfo(c->noteHandle, NOTE_INFO_DB, &db);
  return db;
}

// The icon picture for the caption: "CUSTOM," and the Base64 text of the
// image resource named by FileIcon=, else of the database's own icon for
// the extension ("custom/fileicon/<ext>.gif"); empty when there is none,
// and the caption then draws the built-in icon of the extension.
std::string customIcon(LSXLsiSession* s, const alterctx_info* c, const char* resource, const char* extension) {
  // FileIcon= wins even when its value is empty: the name is then empty and the extension is not
  // tried. The extension comes with its dot, so ".pdf" asks for "custom/fileicon/pdf.gif" and a
  // lone "." asks for nothing.
  std::string name;
  if (resource)
    name = resource;
  else if (extension && extension[1])
    name = std::string("custom/fileicon/") + (extension + 1) + ".gif";
  if (name.empty()) return {};
  char* icon = GetImageResourceBase64(s, databaseOf(c), name.c_str(), nullptr, "CUSTOM,", 0, 0);
  // The text is copied so that the tracked allocation can be released here and the caller has
  // nothing to free.
  std::string text = icon ? icon : "";
  if (icon) TrackedFree(s, icon);
  return text;
}

STATUS writeText(const char* text, size_t length, alterctx_info* c) {
  return WriteTextRun(text, static_cast<uint32_t>(length), ItemTextHeader(c), &c->writer);
}

// The plain built-in icon and " - " with the display name.
STATUS writeBuiltinIcon(const char* displayName, alterctx_info* c) {
  STATUS status = WriteGifImageRecords(kBuiltinFileIcon, kBuiltinFileIconSize, kBuiltinFileIconWidth,
                                       kBuiltinFileIconHeight, &c->writer);
  if (status != NOERROR) return status;
  // This picture has no name drawn into it, unlike a captioned one, so the name follows as a text
  // run.
  const std::string caption = std::string(" - ") + displayName;
  return writeText(caption.data(), caption.size(), c);
}

}  // namespace

std::string FileIconCaption(const char* displayName) {
  // Taking at most a third of the limit leaves three UTF-8 bytes for each input byte, so the
  // translated text stays within what AnnotateGifToBuffer accepts.
  const size_t n = std::min<size_t>(std::strlen(displayName), kCaptionMaxTextBytes / 3);
  std::string utf8(kCaptionMaxTextBytes + 1, '\0');
  const uint16_t written = HostTranslatePlatformText(PLATFORM_TEXT_OUTPUT_FILE, displayName, static_cast<uint16_t>(n),
                                                     utf8.data(), static_cast<uint16_t>(utf8.size()));
  utf8.resize(written);
  return utf8;
}

STATUS WriteGifImageRecords(const uint8_t* gif, uint32_t size, uint16_t width, uint16_t height,
                            cdwriter_info* writer) {
  // Refused before the first record, so an empty picture leaves no graphic record without
  // segments.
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
  // Rounds up, and must agree with the number of passes of the loop below: 25000 bytes give 3
  // segments, of 10240, 10240 and 4520 bytes.
  header.segmentCount = (size + kSegmentBytes - 1) / kSegmentBytes;
  status = WriteRecord(reinterpret_cast<const uint8_t*>(&header), SIG_CD_IMAGEHEADER, sizeof header, writer);

  std::vector<uint8_t> segment;
  for (uint32_t done = 0; status == NOERROR && done < size;) {
    const uint32_t n = std::min(kSegmentBytes, size - done);
    imagesegment_head head{};
    head.signature = SIG_CD_IMAGESEGMENT;
    // dataSize counts the real picture bytes and segmentSize the padded ones: a last piece of 4521
    // bytes has dataSize 4521, segmentSize 4522 and length 4532. The zeroed buffer provides the
    // padding byte.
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

  bool namedIcon = false;
  std::string iconResource;
  if (options && GetPropertyValue(options, "FileIcon=", s->ValueSlot2, kValueSlotSize)) {
    // Remembered apart from the value, because a named icon also changes how the extension is used
    // below, even if the name is empty.
    namedIcon = true;
    iconResource = s->ValueSlot2;
  }
  bool useGraphic = false;
  std::string graphicFile;
  if (options && GetPropertyValue(options, "UseGraphic=", s->ValueSlot2, kValueSlotSize)) {
    // Suppresses the icon from here on, even when the value is empty; the hotspot then shows only
    // the text of UseText=, if there is one.
    useGraphic = true;
    graphicFile = s->ValueSlot2;
  }
  std::string useText;
  if (options && GetPropertyValue(options, "UseText=", s->ValueSlot2, kValueSlotSize)) useText = s->ValueSlot2;
  // Attaching is the default; only an explicit YES turns it off.
  const bool attach = !optionIsYes(s, options, "AlreadyAttached=");

  // Everything is composed before the file is attached or a record written.
  std::vector<uint8_t> hotspot;
  STATUS status = composeHotspot(s, attachName, displayName, optionIsYes(s, options, "Sign="), hotspot);
  if (status != NOERROR) return status;

  std::vector<uint8_t> picture;
  uint16_t width = 0, height = 0;
  // Past the item's bound the plain icon stands in for a drawn one.
  itemstate_info* state = c->writer.item->state;
  if (!useGraphic && (!state || state->captionsLeft > 0)) {
    // Counted before drawing, so a caption that fails to draw uses up the allowance too. An item
    // without state has no bound.
    if (state) --state->captionsLeft;
    picture.assign(kRecordBufferSize, 0);
    int32_t length = 0;
    // A named icon has no extension: the built-in icons are the extension's.
    const char* extension = namedIcon ? nullptr : std::strrchr(displayName, '.');
    // When no custom icon is found, null is passed and AnnotateGifToBuffer picks a built-in one;
    // given a null extension as well, it takes the extension from the caption text.
    const std::string icon = customIcon(s, c, namedIcon ? iconResource.c_str() : nullptr, extension);
    const int32_t drawn =
        AnnotateGifToBuffer(icon.empty() ? nullptr : icon.c_str(), FileIconCaption(displayName).c_str(),
                            picture.data(), &length, large, kIconPointSize, extension, nullptr);
    // A GIF stores its width at offset 6 and its height at offset 8, two bytes each, so fewer than
    // 10 bytes cannot be measured.
    if (drawn == 0 && length >= 10) {
      picture.resize(static_cast<size_t>(length));
      width = LoadWord(picture.data() + 6);
      height = LoadWord(picture.data() + 8);
    } else {
      picture.clear();  // the built-in icon instead
    }
  }

  // A picture file goes through its import filter before anything is
  // attached or written: a file the filter refuses leaves the item as it was.
  ScratchDirectory scratch;
  // Stays empty unless an import succeeds; the append step below tests this. The scratch directory
  // is declared at this level so that it outlives that step.
  char cdFile[kCdFileNameSize] = {};
  if (!graphicFile.empty()) {
    char library[kCdFileNameSize], argument[kCdFileNameSize];
    // FindEditFilter takes a writable pointer, so it gets a copy and graphicFile stays intact for
    // the import. If no filter is found, the hotspot is written without the picture.
    std::string key = graphicFile;
    if (FindEditFilter(s, key.data(), library, argument, 1, 0)) {
      const QuelmRTItem* item = c->writer.item;
      status = scratch.Create() ? ImportFileToCDFile(s, scratch, graphicFile.c_str(), library, argument,
                                                     item->ImportNativeImages, item->ImportExportFile, cdFile)
                                : STS_NOTHING_TO_WORK_ON;
      if (status != NOERROR) {
        // An error recorded earlier is kept; this one fills the word only when it is still zero.
        if (c->errorWord == 0) c->errorWord = ERRC_INSERT_FAILED;
        return status;
      }
    }
  }

  // Comes before the first record, so a failed attachment returns with none of the hotspot
  // written.
  if (attach) {
    status = HostAttachFile(c->noteHandle, "$FILE", 5, path, attachName, 0);
    if (status != NOERROR) return status;
  }

  // This outer begin record is matched by the WriteEndRecord call at the end, and the inner begin
  // record by the two-byte end record; the visible content has to stay between them.
  status = WriteBeginRecord(BEGIN_VERSION_HOTSPOT, SIG_CD_HOTSPOTBEGIN2, &c->writer);
  if (status == NOERROR)
    status = WriteRecord(hotspot.data(), SIG_CD_HOTSPOTBEGIN, static_cast<uint32_t>(hotspot.size()), &c->writer);
  if (status == NOERROR && !useGraphic) {
    // An empty picture means that the allowance was used up or the drawing failed.
    status = picture.empty()
                 ? writeBuiltinIcon(displayName, c)
                 : WriteGifImageRecords(picture.data(), static_cast<uint32_t>(picture.size()), width, height, &c->writer);
  }
  if (status == NOERROR && *cdFile) {
    status = AppendCDFile(cdFile, c);
    if (status != NOERROR && c->errorWord == 0) c->errorWord = ERRC_INSERT_FAILED;
  }
  if (status == NOERROR && !useText.empty()) status = writeText(useText.data(), useText.size(), c);
  if (status == NOERROR) {
    // The whole record is two bytes: the low byte of the signature, then its own length.
    const uint8_t end[2] = {static_cast<uint8_t>(SIG_CD_HOTSPOTEND), 2};
    status = WriteRecord(end, SIG_CD_HOTSPOTEND, sizeof end, &c->writer);
  }
  if (status == NOERROR) status = WriteEndRecord(BEGIN_VERSION_HOTSPOT, SIG_CD_HOTSPOTEND2, &c->writer);
  return status;
}
