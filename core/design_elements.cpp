// Design element creation through the session: the design note with its
// content item, connected as an item, and filled from a source file for the
// image and file resources. A source that cannot be read fails the call: an
// element is never handed back empty when its content was asked for.
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "core/messages.h"
#include "core/notes_db.h"
#include "core/option_strings.h"
#include "core/picture_records.h"
#include "core/record_list.h"
#include "core/record_writer.h"
#include "core/rt_item.h"
#include "core/session.h"
#include "core/status.h"

namespace {

using ConnectFn = STATUS (QuelmRTItem::*)(const char*, const char*, const char*, const char*);

struct DesignKind {
  const char* kind;
  const char* pattern;
  const char* contentItem;
  ConnectFn connect;
};

const DesignKind kKinds[] = {
    {"Form", kPatternForm, "$Body", &QuelmRTItem::ConnectForm},
    {"Image Resource", kPatternImageResource, "$ImageData", &QuelmRTItem::ConnectImageResource},
    {"Page", kPatternPage, "$Body", &QuelmRTItem::ConnectPage},
    {"Shared Field", kPatternSharedField, "$Body", &QuelmRTItem::ConnectSharedField},
    {"Subform", kPatternSubform, "$Body", &QuelmRTItem::ConnectSubform},
    {"File Resource", kPatternFileResource, "$FileData", &QuelmRTItem::ConnectFileResource},
};

bool optionIsYes(const char* options, const char* name, char* slot) {
  return GetPropertyValue(options, name, slot, kValueSlotSize) && strcasecmp(slot, "Yes") == 0;
}

// GIF or JPEG by the file's first bytes; 0 for anything else.
uint16_t pictureType(const char* path) {
  uint8_t head[6] = {};
  std::FILE* f = std::fopen(path, "rb");
  if (!f) return 0;
  const size_t n = std::fread(head, 1, sizeof head, f);
  std::fclose(f);
  if (n >= 6 && std::memcmp(head, "GIF8", 4) == 0) return 1;
  if (n >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF) return 2;
  return 0;
}

void showSourceFailure(LSXLsiSession* session, const char* source, STATUS s) {
  std::snprintf(session->MessageBuffer, kMessageBufferSize, "TARNO: Cannot use source file %.400s (status %u)",
                source, static_cast<unsigned>(s));
  EchoMessage(session->MessageBuffer);
}

// The picture of the file becomes the whole "$ImageData" value.
STATUS writeImageResource(QuelmRTItem* item, const char* path) {
  const uint16_t type = pictureType(path);
  if (type == 0) {
    std::FILE* f = std::fopen(path, "rb");
    if (!f) return STS_NOTHING_TO_WORK_ON;
    std::fclose(f);
    return STS_NOT_SUPPORTED;  // bitmaps and other formats are not converted here
  }
  LSXLsiSession* session = item->session;
  cdwriter_info writer{};
  writer.session = session;
  writer.item = item;
  writer.paragraphIdCounter = 1;
  if (item->state->outputList) {
    DeleteRecordList(session, item->state->outputList);
    item->state->outputList = nullptr;
  }
  STATUS s = OpenOutputBuffer(&writer);
  if (s == NOERROR)
    s = GenerateCDRecordsFromDiskFile(path, type, &writer, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr,
                                      nullptr);
  if (s == NOERROR) s = CloseOutputBuffer(&writer);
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

QuelmRTItem* LSXLsiSession::CreateDesignElement(const char* kind, const char* server, const char* database,
                                                const char* name, const char* options) {
  if (!kind || !name || !database) return nullptr;
  const char* opts = options ? options : "";
  auto* item = new (std::nothrow) QuelmRTItem(this);
  if (!item) return nullptr;
  std::string element = name;
  if (optionIsYes(opts, "URLEncode=", ValueSlot2)) {
    for (char& ch : element) {
      if (ch == '\\') ch = '/';
      else if (ch == ' ') ch = '+';
      else if (ch == ':') ch = '_';
    }
  }
  const bool noPairs = *opts && !std::strchr(opts, '=');
  const uint16_t overwrite = noPairs || optionIsYes(opts, "Overwrite=", ValueSlot2) ? 1 : 0;

  const DesignKind* k = nullptr;
  for (const DesignKind& candidate : kKinds)
    if (strcasecmp(candidate.kind, kind) == 0) k = &candidate;
  STATUS s = k ? CreateDesignElementNote(this, k->kind, server, database, element.c_str(), k->pattern,
                                         k->contentItem, overwrite)
               : STS_NOTHING_TO_WORK_ON;

  std::string source;
  if (noPairs) source = opts;
  else if (GetPropertyValue(opts, "SourceFile=", ValueSlot2, kValueSlotSize) && *ValueSlot2) source = ValueSlot2;
  const bool fileResource = k && k->connect == &QuelmRTItem::ConnectFileResource;

  if (s == NOERROR && fileResource) {
    // Without a source the element is handed back unconnected.
    if (source.empty()) return item;
    const char* dot = std::strrchr(element.c_str(), '.');
    const std::string extension = dot ? dot + 1 : "txt";
    s = item->ConnectFileResource(server, database, element.c_str(), nullptr);
    if (s == NOERROR && !item->IsConnected) s = STS_NOTHING_TO_WORK_ON;
    if (s == NOERROR) {
      s = item->CreateFileResourceRichTextItem(extension.c_str(), source.c_str());
      if (s != NOERROR) showSourceFailure(this, source.c_str(), s);
    }
    if (s == NOERROR && !optionIsYes(opts, "OverrideSave=", ValueSlot2)) s = item->Save();
  } else if (s == NOERROR) {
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
