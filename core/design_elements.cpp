// Design element creation through the session: the design note with its
// content item, connected as an item, and filled from a source file for the
// image and file resources. A source that cannot be read fails the call: an
// element is never handed back empty when its content was asked for.
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "core/edit_filters.h"
#include "core/messages.h"
#include "core/notes_db.h"
#include "core/option_strings.h"
#include "core/picture_records.h"
#include "core/record_list.h"
#include "core/record_writer.h"
#include "core/rt_item.h"
#include "core/scratch_directory.h"
#include "core/session.h"
#include "core/signatures.h"
#include "core/status.h"
#include "host/host_filters.h"
#include "host/le_bytes.h"

namespace {

using ConnectFn = STATUS (QuelmRTItem::*)(const char*, const char*, const char*, const char*);

// Each row ties a kind word to what its note is made from and to the member that connects it.
// CreateDesignElement calls that member through the pointer and also compares the pointer to
// recognise file and image resources, so those two rows must keep connect members of their own.
struct DesignKind {
  const char* kind;
  const char* pattern;
  const char* contentItem;
  ConnectFn connect;
};

// The look-up ignores case and runs through the whole table without stopping, so if two rows had
// the same kind word the later one would win.
const DesignKind kKinds[] = {
    {"Form", kPatternForm, "$Body", &QuelmRTItem::ConnectForm},
    {"Image Resource", kPatternImageResource, "$ImageData", &QuelmRTItem::ConnectImageResource},
    {"Page", kPatternPage, "$Body", &QuelmRTItem::ConnectPage},
    {"Shared Field", kPatternSharedField, "$Body", &QuelmRTItem::ConnectSharedField},
    {"Subform", kPatternSubform, "$Body", &QuelmRTItem::ConnectSubform},
    {"File Resource", kPatternFileResource, "$FileData", &QuelmRTItem::ConnectFileResource},
};

// The option's value is left in slot, which overwrites whatever the caller had there; a missing
// option counts as no. The name is passed with its equals sign, as in "Overwrite=".
bool optionIsYes(const char* options, const char* name, char* slot) {
  return GetPropertyValue(options, name, slot, kValueSlotSize) && strcasecmp(slot, "Yes") == 0;
}

// GIF or JPEG by the file's first bytes; 0 for anything else.
uint16_t pictureType(const char* path) {
  uint8_t head[6] = {};
  std::FILE* f = std::fopen(path, "rb");
  // A file that cannot be opened also gives 0, so writeImageResource opens it again to tell a
  // missing file from another format.
  if (!f) return 0;
  const size_t n = std::fread(head, 1, sizeof head, f);
  std::fclose(f);
  // Only four bytes are compared, but six must have been read: a file holding just "GIF8" gives 0.
  if (n >= 6 && std::memcmp(head, "GIF8", 4) == 0) return 1;
  if (n >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF) return 2;
  return 0;
}

// The records of a filter's CD file, kept in order and linked as a record
// list's nodes so that the picture readers can walk them.
struct FilterOutput {
  // The nodes point into the byte vectors and at each other. link() therefore runs after the last
  // record has been added; another record would leave the list stale.
  std::vector<std::vector<uint8_t>> records;
  std::vector<uint16_t> signatures;
  std::vector<recnode_info> nodes;
  void link() {
    // All nodes are made before an address is taken, because growing the vector inside the loop
    // would move them and break the links already set.
    nodes.assign(records.size(), recnode_info{});
    for (size_t i = 0; i < records.size(); ++i) {
      nodes[i].signature = signatures[i];
      nodes[i].length = static_cast<uint32_t>(records[i].size());
      nodes[i].data = records[i].data();
      if (i > 0) {
        nodes[i - 1].next = &nodes[i];
        nodes[i].prev = &nodes[i - 1];
      }
    }
  }
};

// Copies the record's bytes so that FilterOutput owns what its nodes point at. Both vectors grow
// in step: entry i of each belongs to the same record.
STATUS keepRecord(const uint8_t* record, uint16_t signature, uint32_t length, void* context) {
  auto* out = static_cast<FilterOutput*>(context);
  out->records.emplace_back(record, record + length);
  out->signatures.push_back(signature);
  return NOERROR;
}

// A picture of another format (PNG, BMP, ...) through the import filter of
// its extension: the GIF or JPEG bytes of the native image records it
// makes, or the GIF of the bitmap it makes. 1028 when no filter takes it.
STATUS pictureThroughFilter(LSXLsiSession* session, const QuelmRTItem* item, const char* path, std::string* picture,
                            uint16_t* type) {
  char library[kCdFileNameSize], argument[kCdFileNameSize];
  // FindEditFilter turns the extension into capitals in place, "photo.png" into "photo.PNG", so it
  // gets a copy; the file itself is still opened under the spelling in path.
  std::string key = path;
  if (!FindEditFilter(session, key.data(), library, argument, 1, 0)) return STS_BAD_ARGUMENT;
  // Has to live until the enumeration below is done, since the CD file is normally inside it.
  // Afterwards the copied records are enough.
  ScratchDirectory scratch;
  if (!scratch.Create()) return STS_NOTHING_TO_WORK_ON;
  char cdFile[kCdFileNameSize] = {};
  STATUS s = ImportFileToCDFile(session, scratch, path, library, argument, 1, item->ImportExportFile, cdFile);
  FilterOutput out;
  if (s == NOERROR) s = HostCdFileEnumerate(cdFile, &keepRecord, &out);
  if (s != NOERROR) return s;
  out.link();
  for (const recnode_info& n : out.nodes) {
    if (n.signature == SIG_CD_IMAGEHEADER && n.length >= 20) {
      *type = le::rd16(n.data + 6);
      // Only segments directly behind the header belong to the image; the first record of another
      // kind ends it.
      for (const recnode_info* seg = n.next; seg && seg->signature == SIG_CD_IMAGESEGMENT; seg = seg->next) {
        // The size excludes the pad byte: a segment of length 16 with size 5 adds 5 bytes and
        // leaves the last one. A segment shorter than its ten-byte head gets size 0 and still
        // fails the next test, as 10 exceeds its length.
        const uint16_t size = seg->length >= 10 ? le::rd16(seg->data + 6) : 0;
        if (10u + size > seg->length) return STS_BAD_RECORD;
        picture->append(reinterpret_cast<const char*>(seg->data) + 10, size);
      }
      // An image without bytes must fail here, because writeImageResource takes an empty text to
      // mean that the file can be read directly.
      return picture->empty() ? STS_BAD_RECORD : NOERROR;
    }
    if (n.signature == SIG_CD_BITMAPHEADER) {
      *type = 1;
      return ConvertBitmapToGIFBytes(session, &n, picture);
    }
  }
  return STS_BAD_RECORD;
}

void showSourceFailure(LSXLsiSession* session, const char* source, STATUS s) {
  std::snprintf(session->MessageBuffer, kMessageBufferSize, "TARNO: Cannot use source file %.400s (status %u)",
                source, static_cast<unsigned>(s));
  EchoMessage(session->MessageBuffer);
}

// The picture of the file becomes the whole "$ImageData" value.
STATUS writeImageResource(QuelmRTItem* item, const char* path) {
  LSXLsiSession* session = item->session;
  uint16_t type = pictureType(path);
  std::string converted;
  if (type == 0) {
    std::FILE* f = std::fopen(path, "rb");
    if (!f) return STS_NOTHING_TO_WORK_ON;
    std::fclose(f);
    STATUS s = pictureThroughFilter(session, item, path, &converted, &type);
    if (s != NOERROR) return s;
  }
  cdwriter_info writer{};
  writer.session = session;
  writer.item = item;
  writer.paragraphIdCounter = 1;
  // The list is handed over whole as the item's new value further down, so it has to start out
  // empty.
  if (item->state->outputList) {
    DeleteRecordList(session, item->state->outputList);
    item->state->outputList = nullptr;
  }
  STATUS s = OpenOutputBuffer(&writer);
  // converted is filled only when a filter was needed; a GIF or JPEG file goes in straight from
  // disk.
  if (s == NOERROR && !converted.empty())
    s = GenerateCDRecordsFromBuffer(reinterpret_cast<const uint8_t*>(converted.data()),
                                    static_cast<uint32_t>(converted.size()), type, &writer, 0, 0, nullptr);
  else if (s == NOERROR)
    s = GenerateCDRecordsFromDiskFile(path, type, &writer, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr,
                                      nullptr);
  if (s == NOERROR) s = CloseOutputBuffer(&writer);
  // The else belongs to this test alone: a failure in opening, generating or closing frees the
  // output handles, while a failed replacement does not come through there.
  if (s == NOERROR) s = ReplaceItemWithRecordList(item->state->outputList);
  else FreeOutputHandles(&writer);
  if (item->state->outputList) {
    DeleteRecordList(session, item->state->outputList);
    item->state->outputList = nullptr;
  }
  if (s == NOERROR && item->state->inputList) {
    // Held records of the empty item would write the picture away again.
    DeleteRecordList(session, item->state->inputList);
    item->state->inputList = nullptr;
  }
  if (s == NOERROR) item->Modified = 1;
  return s;
}

}  // namespace

// Makes the design note, connects an item to it and fills file and image resources from the
// source. The options are either name=value pairs or, without any equals sign, the source path
// itself. The caller owns the returned item; on failure the item is deleted and null comes back.
QuelmRTItem* LSXLsiSession::CreateDesignElement(const char* kind, const char* server, const char* database,
                                                const char* name, const char* options) {
  if (!kind || !name || !database) return nullptr;
  const char* opts = options ? options : "";
  auto* item = new (std::nothrow) QuelmRTItem(this);
  if (!item) return nullptr;
  std::string element = name;
  // Changes the element's name only, not the source path: "a b:c\d" becomes "a+b_c/d".
  if (optionIsYes(opts, "URLEncode=", ValueSlot2)) {
    for (char& ch : element) {
      if (ch == '\\') ch = '/';
      else if (ch == ' ') ch = '+';
      else if (ch == ':') ch = '_';
    }
  }
  // With "logo.gif" as the options, the source is logo.gif and overwriting is on. Empty options
  // are not a path and leave both unset.
  const bool noPairs = *opts && !std::strchr(opts, '=');
  const uint16_t overwrite = noPairs || optionIsYes(opts, "Overwrite=", ValueSlot2) ? 1 : 0;

  const DesignKind* k = nullptr;
  for (const DesignKind& candidate : kKinds)
    if (strcasecmp(candidate.kind, kind) == 0) k = &candidate;
  // An unknown kind sets a failure status here, and that status keeps the later branches from
  // using the null k.
  STATUS s = k ? CreateDesignElementNote(this, k->kind, server, database, element.c_str(), k->pattern,
                                         k->contentItem, overwrite)
               : STS_NOTHING_TO_WORK_ON;

  // The source is copied out of ValueSlot2 because the OverrideSave look-up further down writes to
  // the same slot.
  std::string source;
  if (noPairs) source = opts;
  else if (GetPropertyValue(opts, "SourceFile=", ValueSlot2, kValueSlotSize) && *ValueSlot2) source = ValueSlot2;
  const bool fileResource = k && k->connect == &QuelmRTItem::ConnectFileResource;

  if (s == NOERROR && fileResource) {
    // Without a source the element is handed back unconnected.
    if (source.empty()) return item;
    // The extension comes from the element's name, not from the source: "report.pdf" gives "pdf",
    // and a name without a dot gives "txt".
    const char* dot = std::strrchr(element.c_str(), '.');
    const std::string extension = dot ? dot + 1 : "txt";
    s = item->ConnectFileResource(server, database, element.c_str(), nullptr);
    // Success from the connect call is not enough; an item that is still unconnected counts as a
    // failure before any content is written.
    if (s == NOERROR && !item->IsConnected) s = STS_NOTHING_TO_WORK_ON;
    if (s == NOERROR) {
      s = item->CreateFileResourceRichTextItem(extension.c_str(), source.c_str());
      if (s != NOERROR) showSourceFailure(this, source.c_str(), s);
    }
    if (s == NOERROR && !optionIsYes(opts, "OverrideSave=", ValueSlot2)) s = item->Save();
  } else if (s == NOERROR) {
    // The other kinds connect through their table row. Only an image resource uses the source
    // here; for a form, page, subform or shared field it is ignored.
    s = (item->*(k->connect))(server, database, element.c_str(), nullptr);
    if (s == NOERROR && !source.empty() && k->connect == &QuelmRTItem::ConnectImageResource) {
      s = writeImageResource(item, source.c_str());
      if (s != NOERROR) showSourceFailure(this, source.c_str(), s);
    }
  }
  if (s != NOERROR) {
    delete item;
    return nullptr;
  }
  return item;
}
