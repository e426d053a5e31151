// Picture writers: GIF and JPEG pictures into native image records, and
// bitmap pictures converted to GIF through the host.
#include "core/picture_records.h"

#include <strings.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/attachments.h"
#include "core/messages.h"
#include "core/option_strings.h"
#include "core/picture_header.h"
#include "core/picture_layouts.h"
#include "core/record_writer.h"
#include "core/session.h"
#include "core/signatures.h"
#include "core/status.h"
#include "core/upward_hooks.h"
#include "host/host_bitmap.h"
#include "host/host_log.h"
#include "host/host_mem.h"
#include "host/regular_file.h"

namespace {
#pragma pack(push, 1)
// The text follows this 12-byte head with no terminating zero. length counts head and text,
// textLength the text alone: "Logo" gives 16 and 4.
struct alttext_head {
  uint16_t signature = SIG_CD_ALTTEXT;
  uint16_t length = 0;
  uint16_t textLength = 0;
  uint8_t reserved[6] = {};
};
struct border_record {
  uint16_t signature = SIG_CD_BORDERINFO;
  uint16_t length = 58;
  uint8_t reserved1[4] = {};
  uint16_t style = 1;
  uint16_t top = 0;
  uint16_t left = 0;
  uint16_t bottom = 0;
  uint16_t right = 0;
  uint8_t rest[40] = {};
};
// The attribute text follows the head. writeExtras puts it all under otherLength and leaves the
// other five text lengths 0.
struct htmlattr_head {
  uint16_t signature = SIG_CD_HTML_ATTRIBUTES;
  uint16_t length = 0;
  uint16_t idLength = 0;
  uint16_t classLength = 0;
  uint16_t styleLength = 0;
  uint16_t titleLength = 0;
  uint16_t otherLength = 0;
  uint16_t nameLength = 0;
  uint8_t reserved[10] = {};
};
struct small_record {  // float and vertical alignment
  uint8_t signature;
  uint8_t length;
  uint16_t value;
};
#pragma pack(pop)
// The structs are written as raw memory with sizeof as their length, so a field added or resized
// must stop the build here.
static_assert(sizeof(alttext_head) == 12);
static_assert(sizeof(border_record) == 58);
static_assert(sizeof(htmlattr_head) == 26);
static_assert(sizeof(small_record) == 4);

// Room for one full segment. An odd segment holds at most 10,239 bytes, so its pad byte lands on
// index 10,249, the last of the block.
constexpr uint32_t kSegmentBlock = sizeof(imagesegment_head) + kImageSegmentData;  // 10,250
// Must not fall below kSegmentBlock, since writeImage fills whichever block it is given with up to
// 10,250 bytes.
constexpr uint32_t kEmitBlock = 10290;
constexpr uint32_t kMaxRecordText = 60000;  // texts of the optional records

// Record writes that stop at the first failure and keep its status.
class RecordRun {
 public:
  explicit RecordRun(cdwriter_info* writer) : writer_(writer) {}
  // After a failure this writes nothing and returns false, so callers may issue a whole series of
  // writes and read status() once at the end.
  bool write(const void* record, uint16_t signature, uint32_t length) {
    if (status_ == NOERROR) status_ = WriteRecord(static_cast<const uint8_t*>(record), signature, length, writer_);
    return status_ == NOERROR;
  }
  bool begin() {
    if (status_ == NOERROR) status_ = WriteBeginRecord(BEGIN_VERSION_GRAPHIC, SIG_CD_GRAPHIC, writer_);
    return status_ == NOERROR;
  }
  // Skipped like the other writes once the run has failed, so a bracket that was opened stays
  // unclosed after an error.
  bool end() {
    if (status_ == NOERROR) status_ = WriteEndRecord(BEGIN_VERSION_GRAPHIC, SIG_CD_GRAPHIC, writer_);
    return status_ == NOERROR;
  }
  // Brings a failure from outside the writer into the run. An earlier status is kept, and later
  // writes are blocked.
  void fail(STATUS s) {
    if (status_ == NOERROR) status_ = s;
  }
  STATUS status() const { return status_; }

 private:
  cdwriter_info* writer_;
  STATUS status_ = NOERROR;
};

bool isLeftOrRight(const char* align) { return align && (!strcasecmp(align, "left") || !strcasecmp(align, "right")); }

// Leading digits count and the rest is ignored: "3px" gives 3, "thin" gives 0, "-2" gives 0 and
// "70000" is held at 65,535.
uint16_t borderValue(const char* border) {
  if (!border) return 0;
  long v = std::strtol(border, nullptr, 10);
  if (v < 0) return 0;
  return static_cast<uint16_t>(v > 0xFFFF ? 0xFFFF : v);
}

// The optional records of an imported picture.
struct extras_info {
  // These are the caller's pointers, not copies, so the texts must outlive the write. Null means
  // not given, and an empty text is not the same: an empty altText still opens the bracket but
  // gets no record.
  const char* altText = nullptr;
  const char* align = nullptr;
  const char* hspace = nullptr;
  const char* vspace = nullptr;
  const char* border = nullptr;
  const char* options = nullptr;  // border options (disk-file road only)
};

bool hasOptions(const extras_info& x) { return x.options && *x.options; }

// Texts that would not fit their records are refused before anything is written.
STATUS checkExtras(const extras_info& x) {
  // Each text may have 30,000 bytes because hspace and vspace share one record: 60,000 plus 19
  // bytes of attribute markup plus the 26-byte head is 60,045, which still fits the 16-bit length.
  for (const char* t : {x.altText, x.hspace, x.vspace})
    if (t && std::strlen(t) > kMaxRecordText / 2) return STS_BAD_ARGUMENT;
  // Border options need the applier hook. Testing for it here refuses the picture before any
  // record goes out, rather than halfway through writeExtras.
  if (hasOptions(x) && !CurrentBorderApplier()) return STS_NOT_SUPPORTED;
  return NOERROR;
}

void writeGraphic(RecordRun& run, uint16_t displayWidth, uint16_t displayHeight, const char* align) {
  graphic_record g;
  // One side is enough to mark the picture as resized; the other is then stored as 0. With both 0
  // the record keeps resize and flags at 0.
  if (displayWidth || displayHeight) {
    g.displayWidth = displayWidth;
    g.displayHeight = displayHeight;
    g.resize = 1;
    g.flags = 0x01;
  }
  // Added to the flags, not assigned: a resized picture aligned left ends with 0x03.
  if (isLeftOrRight(align)) g.flags |= 0x02;
  run.write(&g, SIG_CD_GRAPHIC, sizeof g);
}

// The one host block through which every segment of a picture is built,
// taken before the first record is written.
class SegmentBlock {
 public:
  // Callers must test status() before using bytes(), which is null after a failed allocation or
  // lock.
  explicit SegmentBlock(uint32_t size) {
    status_ = HostMemAlloc(MEM_TYPE_DEFAULT, size, &handle_);
    if (status_) {
      handle_ = 0;
      return;
    }
    bytes_ = static_cast<uint8_t*>(HostMemLock(handle_));
    if (!bytes_) status_ = STS_OUT_OF_MEMORY;
    else std::memset(bytes_, 0, size);
  }
  // Unlocks before freeing. When the lock failed there is a handle but no bytes, and the handle
  // alone is released.
  ~SegmentBlock() {
    if (bytes_) HostMemUnlock(handle_);
    if (handle_) HostMemFree(handle_);
  }
  // A copy would unlock and free the same handle a second time.
  SegmentBlock(const SegmentBlock&) = delete;
  SegmentBlock& operator=(const SegmentBlock&) = delete;
  STATUS status() const { return status_; }
  uint8_t* bytes() const { return bytes_; }

 private:
  DHANDLE handle_ = 0;
  uint8_t* bytes_ = nullptr;
  STATUS status_ = NOERROR;
};

// The image header and the segments of the picture's bytes.
void writeImage(RecordRun& run, SegmentBlock& block, uint16_t type, uint16_t width, uint16_t height,
                const uint8_t* data, uint32_t count) {
  imageheader_record h;
  h.imageType = type;
  h.width = width;
  h.height = height;
  h.dataSize = count;
  // Rounds up without adding to count first, which could wrap near the 32-bit limit. 25,001 bytes
  // give 2 full segments and 1 for the rest, so 3; a count of 0 gives 0, and the loop below then
  // writes none.
  h.segmentCount = count / kImageSegmentData + (count % kImageSegmentData ? 1 : 0);
  if (!run.write(&h, SIG_CD_IMAGEHEADER, sizeof h)) return;
  uint8_t* p = block.bytes();
  for (uint32_t at = 0; at < count; at += kImageSegmentData) {
    const uint32_t n = count - at < kImageSegmentData ? count - at : kImageSegmentData;
    imagesegment_head s;
    s.dataSize = static_cast<uint16_t>(n);
    // dataSize keeps the true byte count while paddedSize and length include the pad. The last
    // 4,521 bytes of a 25,001-byte picture give paddedSize 4,522 and length 4,532.
    s.paddedSize = static_cast<uint16_t>(n + (n & 1));
    s.length = sizeof s + s.paddedSize;
    std::memcpy(p, &s, sizeof s);
    std::memcpy(p + sizeof s, data + at, n);
    // The block is reused for each segment, so without this the pad would carry a byte left from
    // the segment before.
    if (n & 1) p[sizeof s + n] = 0;  // the pad byte of an odd segment
    if (!run.write(p, SIG_CD_IMAGESEGMENT, s.length)) break;
  }
}

void writeExtras(RecordRun& run, LSXLsiSession* session, const extras_info& x, bool borderFromOptions) {
  if (x.altText && *x.altText) {
    const size_t n = std::strlen(x.altText);
    std::string r(sizeof(alttext_head) + n, '\0');
    alttext_head a;
    a.length = static_cast<uint16_t>(r.size());
    a.textLength = static_cast<uint16_t>(n);
    std::memcpy(r.data(), &a, sizeof a);
    std::memcpy(r.data() + sizeof a, x.altText, n);
    run.write(r.data(), SIG_CD_ALTTEXT, static_cast<uint32_t>(r.size()));
  }
  // Options alone also produce a border record; its four sides then start at 0, as borderValue
  // gives 0 for null.
  if (x.border || (borderFromOptions && hasOptions(x))) {
    border_record b;
    b.top = b.left = b.bottom = b.right = borderValue(x.border);
    // The applier is not called once a write has failed. It receives the address of the local
    // record, so what it changes there is what the write below stores.
    if (borderFromOptions && hasOptions(x) && run.status() == NOERROR) {
      BorderApplierFn apply = CurrentBorderApplier();
      STATUS s = apply ? apply(session, SIG_CD_BORDERINFO, reinterpret_cast<uint8_t*>(&b), x.options, 0)
                       : STS_NOT_SUPPORTED;
      // The failure makes the border write below, and every later one, do nothing.
      if (s) run.fail(s);
    }
    run.write(&b, SIG_CD_BORDERINFO, sizeof b);
  }
  if (x.hspace || x.vspace) {
    std::string other;
    // With hspace "5" alone the text is hspace='5' and a trailing space. The space is counted: 11
    // bytes of text, and a record length of 37.
    if (x.hspace) other += "hspace='" + std::string(x.hspace) + "' ";
    if (x.vspace) other += "vspace='" + std::string(x.vspace) + "'";
    htmlattr_head h;
    h.otherLength = static_cast<uint16_t>(other.size());
    h.length = static_cast<uint16_t>(sizeof h + other.size());
    std::string r(sizeof h + other.size(), '\0');
    std::memcpy(r.data(), &h, sizeof h);
    std::memcpy(r.data() + sizeof h, other.data(), other.size());
    // An odd length is stored with a zero pad byte after it (the writer pads).
    run.write(r.data(), SIG_CD_HTML_ATTRIBUTES, static_cast<uint32_t>(r.size()));
  }
  if (x.align) {
    if (isLeftOrRight(x.align)) {
      // strcasecmp returns 0 on a match, so left is stored as 1 and right as 2.
      small_record f{static_cast<uint8_t>(SIG_CD_FLOAT), 4, static_cast<uint16_t>(strcasecmp(x.align, "left") ? 2 : 1)};
      run.write(&f, SIG_CD_FLOAT, sizeof f);
    } else {
      // The first word found decides, top before middle before bottom. If none is found, v is 0
      // and no alignment record is written, although a given align has already opened the bracket.
      uint16_t v = FindTextNoCase(x.align, "top")      ? 2
                   : FindTextNoCase(x.align, "middle") ? 1
                   : FindTextNoCase(x.align, "bottom") ? 5
                                                       : 0;
      if (v) {
        small_record a{static_cast<uint8_t>(SIG_CD_VERTICALALIGN), 4, v};
        run.write(&a, SIG_CD_VERTICALALIGN, sizeof a);
      }
    }
  }
}

// A border without any of these does not open a bracket. Callers keep the answer in one variable
// so that begin and end stay paired.
bool opensBracket(const extras_info& x, bool withOptions) {
  return x.altText || x.align || x.hspace || x.vspace || (withOptions && hasOptions(x));
}

// Status of a picture that is refused; 0 when it may be written.
STATUS headerStatus(PictureHeader h, bool frameRequired) {
  // Unknown passes, so a type other than GIF or JPEG is stored unexamined. NoFrame passes only
  // where the caller can supply a size by other means.
  switch (h) {
    case PictureHeader::Sized:
    case PictureHeader::Unknown: return NOERROR;
    case PictureHeader::NoFrame: return frameRequired ? STS_GENERIC_FAILURE : static_cast<STATUS>(NOERROR);
    case PictureHeader::TooShort: return STS_OUT_OF_MEMORY;
    case PictureHeader::Damaged: return STS_GENERIC_FAILURE;
  }
  return STS_GENERIC_FAILURE;
}

// The disk-file and buffer roads: the picture's own size unless one is given.
STATUS writeMeasuredPicture(cdwriter_info* writer, const uint8_t* data, uint32_t count, uint16_t type, uint16_t width,
                            uint16_t height, const char* align, const extras_info* extras) {
  picturesize_info size;
  // This check, the extras check and the block allocation all come before the first record, so a
  // refusal leaves no partial picture in the output.
  if (STATUS s = headerStatus(ReadPictureHeader(data, count, type, &size), true)) return s;
  if (extras) {
    if (STATUS s = checkExtras(*extras)) return s;
  }
  SegmentBlock block(kSegmentBlock);
  if (block.status()) return block.status();
  const bool bracket = extras && opensBracket(*extras, true);
  RecordRun run(writer);
  if (bracket) run.begin();
  writeGraphic(run, 0, 0, align);
  // Each side is replaced on its own: a 640 by 480 picture with width 320 and height 0 gets 320 by
  // 480 in its image header. The graphic record above carries no display size on this road.
  writeImage(run, block, type, width ? width : size.width, height ? height : size.height, data, count);
  if (extras) writeExtras(run, writer->session, *extras, true);
  if (bracket) run.end();
  return run.status();
}

bool isBitmapRecord(uint16_t s) {
  return s == SIG_CD_BITMAPHEADER || s == SIG_CD_BITMAPSEGMENT || s == SIG_CD_COLORTABLE ||
         s == SIG_CD_PATTERNTABLE || s == SIG_CD_TRANSPARENTTABLE;
}

// Hands the bitmap run to the host's conversion; failures are shown, not logged.
STATUS convertBitmap(LSXLsiSession* session, const recnode_info* node, HostBitmapCallback callback, void* context,
                     bool needsSegment) {
  // The node must be the bitmap header itself, since the loop below walks forward from it. A
  // bitmap directly behind a storage link is refused.
  if (!node || node->signature != SIG_CD_BITMAPHEADER || (node->prev && node->prev->signature == SIG_CD_STORAGELINK))
    return STS_BAD_ARGUMENT;
  DHANDLE list = 0;
  STATUS status = NOERROR;
  bool segment = false;
  for (const recnode_info* n = node; n && isBitmapRecord(n->signature); n = n->next) {
    status = n->data ? HostBitmapListAppend(&list, n->signature, n->data, n->length) : STS_BAD_RECORD;
    // A transparency table the host does not take is left out and the bitmap is converted without
    // it; the same status on any other record ends the run.
    if (status == ERR_HOST_BITMAP_TRANSPARENCY && n->signature == SIG_CD_TRANSPARENTTABLE) {
      status = NOERROR;
      continue;
    }
    if (status) break;
    if (n->signature == SIG_CD_BITMAPSEGMENT) segment = true;
  }
  // When a segment is needed and none was found, the callback never runs and the status stays
  // NOERROR, so the caller gets success with no output.
  if (status == NOERROR && (segment || !needsSegment)) status = HostBitmapListConvert(list, callback, context);
  // The list is freed on failure too. An error from freeing is reported only if nothing failed
  // earlier.
  STATUS freed = HostBitmapListFree(list);
  if (status == NOERROR) status = freed;
  if (status && session) {
    // The message is built in the session's own buffer and overwrites what ValueSlot2 held.
    // Without a session the status is just returned.
    char* text = session->ValueSlot2;
    const size_t prefix = std::strlen("TARNO: ");
    std::memcpy(text, "TARNO: ", prefix);
    HostGetErrorText(0, status, text + prefix, static_cast<uint16_t>(sizeof session->ValueSlot2 - prefix));
    EchoMessage(text);
  }
  return status;
}
}  // namespace

STATUS GenerateCDRecordsFromBuffer(const uint8_t* data, uint32_t count, uint16_t type, cdwriter_info* writer,
                                   uint16_t width, uint16_t height, const char* align) {
  if (!writer) return STS_BAD_ARGUMENT;
  // No bracket and no optional records: the alignment only sets the graphic flag.
  return writeMeasuredPicture(writer, data, count, type, width, height, align, nullptr);
}

STATUS GenerateCDRecordsFromDiskFile(const char* path, uint16_t type, cdwriter_info* writer, uint16_t width,
                                     uint16_t height, const char* altText, const char* align, const char* hspace,
                                     const char* vspace, const char* border, const char* options) {
  if (!writer) return STS_BAD_ARGUMENT;
  FILE* file = host::openRegularFileStream(path, "rb");
  if (!file) return STS_NOTHING_TO_WORK_ON;
  STATUS status = NOERROR;
  long size = -1;
  if (std::fseek(file, 0, SEEK_END) == 0) size = std::ftell(file);
  if (size < 0 || std::fseek(file, 0, SEEK_SET) != 0) status = STS_NOTHING_TO_WORK_ON;
  // Keeps the segment offset in writeImage, which advances by 10,240 past the last byte, from
  // wrapping round to 0 and looping again.
  if (!status && static_cast<unsigned long>(size) > UINT32_MAX - kSegmentBlock) status = STS_BAD_ARGUMENT;
  DHANDLE block = 0;
  // An empty file still asks for 1 byte, so that a valid block exists; the read is skipped and the
  // header check receives a count of 0.
  if (!status) status = HostMemAlloc(MEM_TYPE_DEFAULT, static_cast<uint32_t>(size ? size : 1), &block);
  uint8_t* data = status ? nullptr : static_cast<uint8_t*>(HostMemLock(block));
  if (!status && !data) status = STS_OUT_OF_MEMORY;
  // The whole file is read once: what is measured is what is written.
  if (!status && size && std::fread(data, 1, static_cast<size_t>(size), file) != static_cast<size_t>(size))
    status = STS_NOTHING_TO_WORK_ON;
  std::fclose(file);
  if (!status) {
    extras_info extras{altText, align, hspace, vspace, border, options};
    status = writeMeasuredPicture(writer, data, static_cast<uint32_t>(size), type, width, height, align, &extras);
  }
  // data is set only when the lock succeeded, while block may need freeing even when it did not.
  if (data) HostMemUnlock(block);
  if (block) HostMemFree(block);
  return status;
}

STATUS GenerateCDRecordsFromGraphicFile(DHANDLE db, DHANDLE note, const char* attachmentName, uint16_t type,
                                        cdwriter_info* writer, uint16_t width, uint16_t height, const char* altText,
                                        const char* align, const char* hspace, const char* vspace,
                                        const char* border) {
  (void)db;  // the attachment's object is read from the note's own database
  if (!writer || !attachmentName) return STS_BAD_ARGUMENT;
  uint8_t* data = nullptr;
  uint32_t count = 0;
  STATUS status = ReadAttachmentToBuffer(note, attachmentName, &data, &count);
  // An attachment that does not exist is reported as a wrong argument; other read errors pass
  // through unchanged.
  if (status == ERR_ITEM_NOT_FOUND) return STS_BAD_ARGUMENT;
  if (status) return status;
  picturesize_info size{0, 0};
  const PictureHeader h = ReadPictureHeader(data, count, type, &size);
  // A JPEG without a measurable frame is no error here: the given or default size.
  status = headerStatus(h, false);
  extras_info extras{altText, align, hspace, vspace, border, nullptr};
  if (!status) status = checkExtras(extras);
  if (!status) {
    SegmentBlock block(kSegmentBlock);
    status = block.status();
    // This return bypasses the free at the end of the function, so the attachment buffer is
    // released here.
    if (status) {
      std::free(data);
      return status;
    }
    // Only NoFrame and Unknown get here unsized, the other kinds having been refused. Each missing
    // side becomes 100: 300 by 0 is stored as 300 by 100. A measured picture keeps its own size in
    // the header whatever was given.
    if (h != PictureHeader::Sized) {
      size.width = width ? width : kDefaultPictureSize;
      size.height = height ? height : kDefaultPictureSize;
    }
    const bool bracket = opensBracket(extras, false);
    RecordRun run(writer);
    if (bracket) run.begin();
    // The requested size goes into the graphic record as display size, unlike
    // writeMeasuredPicture, which puts it in the image header.
    writeGraphic(run, width, height, align);
    writeImage(run, block, type, size.width, size.height, data, count);
    writeExtras(run, writer->session, extras, false);
    if (bracket) run.end();
    status = run.status();
  }
  std::free(data);
  return status;
}

STATUS WriteConvertedToFile(const uint8_t* gif, uint32_t length, void* path) {
  FILE* file = path ? std::fopen(static_cast<const char*>(path), "wb") : nullptr;
  if (!file) return STS_BAD_ARGUMENT;
  bool written = std::fwrite(gif, 1, length, file) == length;
  // Buffered bytes may reach the disk only at close, so a failed close counts as a failed write.
  // The partial file is left in place.
  if (std::fclose(file) != 0) written = false;
  return written ? static_cast<STATUS>(NOERROR) : STS_BAD_ARGUMENT;
}

// Writes the image header and segments without a graphic record or bracket. The GIF is measured
// first, so a damaged conversion result writes nothing.
STATUS EmitGIFAsImageRecords(const uint8_t* gif, uint32_t length, void* context) {
  auto* writer = static_cast<cdwriter_info*>(context);
  if (!writer) return STS_BAD_ARGUMENT;
  picturesize_info size;
  if (STATUS s = headerStatus(ReadGifHeader(gif, length, &size), true)) return s;
  SegmentBlock block(kEmitBlock);
  if (block.status()) return block.status();
  RecordRun run(writer);
  writeImage(run, block, kImageTypeGif, size.width, size.height, gif, length);
  return run.status();
}

STATUS ConvertBitmapToGIFFile(LSXLsiSession* session, const char* path, const recnode_info* node) {
  if (!path) return STS_BAD_ARGUMENT;
  // The cast only fits the path through the untyped context; the callback reads it and does not
  // change it. A run without a segment is still handed to the host here.
  return convertBitmap(session, node, &WriteConvertedToFile, const_cast<char*>(path), false);
}

STATUS ConvertBitmapToGIFBytes(LSXLsiSession* session, const recnode_info* node, std::string* gif) {
  if (!gif) return STS_BAD_ARGUMENT;
  gif->clear();
  // Captures nothing, so it converts to the plain callback pointer; the target string travels as
  // the context.
  auto keep = [](const uint8_t* bytes, uint32_t length, void* out) -> STATUS {
    static_cast<std::string*>(out)->assign(reinterpret_cast<const char*>(bytes), length);
    return NOERROR;
  };
  STATUS s = convertBitmap(session, node, keep, gif, true);
  // The callback may already have filled the string when a later step, such as freeing the list,
  // fails.
  if (s != NOERROR) gif->clear();
  return s;
}

STATUS ConvertBitmapToImageRecords(cdwriter_info* writer, const recnode_info* node) {
  // Must come first, because the session is read from the writer below.
  if (!writer) return STS_BAD_ARGUMENT;
  return convertBitmap(writer->session, node, &EmitGIFAsImageRecords, writer, true);
}
