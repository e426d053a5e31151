// The HTML export of a whole item: into a new item of the same note (rich
// text appended piece by piece, or one text record of HTML), into a file,
// or into a caller's buffer. The item's default chunk "Everything" is
// rendered by the generator's MIME entry point.
//
// The note keeps its old target item until the new one is complete: a
// failed generation, append or commit puts the old items back.
#include "export/html_packaging.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/attachments.h"
#include "core/conversion_settings.h"
#include "core/item_replace.h"
#include "core/messages.h"
#include "core/option_strings.h"
#include "core/record_list.h"
#include "core/rt_item.h"
#include "core/session.h"
#include "core/status.h"
#include "core/alter_contract.h"
#include "core/chunk_definitions.h"
#include "core/rt_chunk.h"
#include "core/export_contract.h"
#include "export/mime_types.h"
#include "host/host_api.h"
#include "host/host_ini.h"
#include "host/host_log.h"
#include "host/host_mem.h"
#include "host/le_bytes.h"

namespace {
constexpr uint32_t kItemBlockSize = 65406;
constexpr uint32_t kItemAreaOffset = 16;   // room for the passthru begin and the text header
constexpr uint32_t kItemAreaLength = 65390;
constexpr uint32_t kCallerAreaOffset = 8;  // room for the text header
constexpr uint32_t kCallerAreaLength = 65394;
constexpr uint16_t SIG_HTMLBEGIN = 0xFFCC;
constexpr uint16_t SIG_HTMLEND = 0xFFCD;

// The first append that failed during the running export; later pieces are
// not appended, so the new item never holds a text with a gap.
thread_local STATUS appendFailure = NOERROR;

// Whether the running export traces, as the debug level stood when it
// began: the generation reads its own level setting on the way.
thread_local bool tracing = false;

void trace(const char* text) {
  if (tracing) HostLogText("%s", 0, text);
}

bool optionValue(LSXLsiSession* s, const char* options, const char* name, std::string* value) {
  if (!options || !GetPropertyValue(options, name, s->ValueSlot2, sizeof s->ValueSlot2)) return false;
  *value = s->ValueSlot2;
  return true;
}

bool optionIs(LSXLsiSession* s, const char* options, const char* name, const char* word) {
  std::string v;
  return optionValue(s, options, name, &v) && strcasecmp(v.c_str(), word) == 0;
}

using le::push16;

void putPassthruRecord(std::vector<uint8_t>* out, uint16_t signature) {
  push16(out, signature);
  push16(out, 8);
  out->insert(out->end(), 4, 0);
}

// The value of the single-record form: the text record (the item's default
// TEXT header, the HTML, a pad byte when odd), framed by passthru records
// when asked. Built apart from any caller's buffer, so the begin record
// always has room.
std::vector<uint8_t> singleRecordValue(const uint8_t header[8], const char* text, uint32_t length, bool framed) {
  std::vector<uint8_t> value;
  value.reserve(length + 26);
  if (framed) putPassthruRecord(&value, SIG_HTMLBEGIN);
  value.insert(value.end(), header, header + 8);
  const size_t lengthAt = value.size() - 6;
  const uint32_t recordLength = 8 + length;
  value[lengthAt] = static_cast<uint8_t>(recordLength & 0xFF);
  value[lengthAt + 1] = static_cast<uint8_t>((recordLength >> 8) & 0xFF);
  value.insert(value.end(), text, text + length);
  if (recordLength % 2) value.push_back(0);
  if (framed) putPassthruRecord(&value, SIG_HTMLEND);
  return value;
}

// The default chunk as the export needs it: defined when missing, its item
// restored when it lost it.
void readyDefaultChunk(QuelmRTItem* item) {
  if (!item->defaultChunk) {
    if (item->IsConnected) item->defaultChunk = item->DefineChunk("Everything");
    return;
  }
  QuelmRTChunk* c = item->defaultChunk;
  if (!item->IsConnected || c->item) return;
  c->item = item;
  FreeChunkDefinition(c->state->levels);
  int single = 0;
  c->state->levels = ParseChunkDefinition(item->session, nullptr, "Everything", &single);
  c->state->singleTarget = single;
  if (!c->state->levels) {
    c->item = nullptr;
    return;
  }
  const chunkdef_info* last = c->state->levels;
  while (last->next) last = last->next;
  c->TargetType = last->targetType;
  c->RefreshDefinition();
}

// Marks the new item's text as passthru HTML as PassthruHTML= asks; 0 or
// the status of the marking (1031 while the switch is not built).
STATUS markPassthru(QuelmRTItem* fresh, QuelmRTChunk* output, const std::string& how) {
  if (strcasecmp(how.c_str(), "ALL") == 0) {
    QuelmRTChunk* c = output ? output : fresh->defaultChunk;
    if (!c) return NOERROR;
    if (c->SetPropertyNumber("PassthruHTML", -1)) return NOERROR;
    return c->lastStatus ? c->lastStatus : STS_GENERIC_FAILURE;
  }
  if (strcasecmp(how.c_str(), "Text") != 0) return NOERROR;
  QuelmRTChunk* c = fresh->DefineChunk("NonBlankText 1");
  if (!c) return STS_OUT_OF_MEMORY;
  STATUS status = NOERROR;
  if (c->Exists()) {
    do {
      if (!c->SetPropertyNumber("PassthruHTML", -1)) {
        status = c->lastStatus ? c->lastStatus : STS_GENERIC_FAILURE;
        break;
      }
    } while (c->GetNextTarget(1));
  }
  DeleteRegisteredChunk(c);
  return status;
}

// Loads the item's records when it holds none; false when they cannot be
// had whole (a partial list is never exported).
bool holdRecords(QuelmRTItem* item) {
  if (item->state->inputList) return true;
  STATUS loaded = NOERROR;
  reclist_info* list = SIAR(item, 1, 0, nullptr, &loaded);
  if (list && loaded != NOERROR) {
    DeleteRecordList(item->session, list);
    list = nullptr;
  }
  item->state->inputList = list;
  return list != nullptr;
}

void failWith(QuelmRTItem* item, STATUS status) {
  item->lastStatus = status;
  item->errorCode = ERRC_INSERT_FAILED;
}
}  // namespace

uint16_t AppendHTMLToItemCallback(QuelmRTChunk* chunk, const char* text, uint16_t length) {
  if (!chunk || !chunk->session || !chunk->session->WorkState) return NOERROR;
  QuelmRTChunk* output = chunk->session->WorkState->OutputChunk;
  if (!output || !text || length == 0) return NOERROR;
  if (appendFailure != NOERROR) return appendFailure;
  output->lastStatus = NOERROR;
  output->AlterRichText(ACT_APPEND_TEXT, 0, length, 0, 0, text, nullptr, nullptr, nullptr);
  if (output->lastStatus == NOERROR)
    output->AlterRichText(ACT_APPEND_NEWLINES, 0, 1, 0, 0, nullptr, nullptr, nullptr, nullptr);
  if (output->lastStatus != NOERROR) appendFailure = output->lastStatus;
  return appendFailure;
}

void QuelmRTItem::SaveAsHTMLInternal(const char* target, const char* format, const char* options, uint16_t optLen,
                                     char* memBuf, int toFile, ActOnTextCallback actOnText,
                                     QueryLinkDataCallback queryLinkData) {
  if (!session || !state || !session->WorkState) return;
  LSXLsiSession* s = session;
  struct TraceScope {
    bool before = tracing;
    TraceScope() {
      tracing = tracing || EngineDebugLevel > 2;
      trace("SaveAsHTMLInternal - IN");
    }
    ~TraceScope() {
      trace("SaveAsHTMLInternal - OUT");
      tracing = before;
    }
  } traceScope;

  // 1. The target.
  std::string name = target && *target ? target : (toFile ? "export.htm" : (itemName ? itemName : ""));
  if (name.empty()) return;
  // 2. The options, as one text of their own length.
  std::string opts;
  if (options) opts.assign(options, optLen ? strnlen(options, optLen) : std::strlen(options));
  const char* o = opts.c_str();

  // 3. The records, with the cached edits committed.
  trace("SaveAsHTMLInternal - Step 1");
  if (state->inputList && CacheRecords) {
    if (STATUS c = Commit()) return failWith(this, c);
  }
  if (!holdRecords(this)) return failWith(this, STS_OUT_OF_MEMORY);

  // 4. The host block of the item output.
  const bool toItem = !toFile;
  DHANDLE block = 0;
  char* blockData = nullptr;
  if (toItem && !memBuf) {
    if (STATUS a = HostMemAlloc(MEM_TYPE_DEFAULT, kItemBlockSize, &block)) return failWith(this, a);
    blockData = static_cast<char*>(HostMemLock(block));
    if (!blockData) {
      HostMemFree(block);
      return failWith(this, STS_OUT_OF_MEMORY);
    }
  }
  FILE* file = nullptr;
  auto release = [&]() {
    if (file) std::fclose(file);
    if (block) {
      HostMemUnlock(block);
      HostMemFree(block);
    }
    s->WorkState->OutputChunk = nullptr;
  };

  // 5. The default chunk.
  readyDefaultChunk(this);

  // 6. Delimited HTML: every "[<" and ">]" in a text run of its own.
  trace("SaveAsHTMLInternal - Step 2");
  if (optionIs(s, o, "MarkDelimitedHTML=", "Yes") && defaultChunk) {
    char* savedFont = HighlightFont;
    const uint16_t savedMerge = AutoMergeText;
    char boldBlack[] = "Bold Black";
    HighlightFont = boldBlack;
    AutoMergeText = 0;
    STATUS marked = NOERROR;
    for (const char* delimiter : {"[<", ">]"}) {
      defaultChunk->lastStatus = NOERROR;
      defaultChunk->AlterRichText(ACT_HIGHLIGHT_TEXT, 0, 2, 0, 0, nullptr, delimiter, nullptr, nullptr);
      if (defaultChunk->lastStatus != NOERROR) {
        marked = defaultChunk->lastStatus;
        break;
      }
    }
    HighlightFont = savedFont;
    AutoMergeText = savedMerge;
    if (marked != NOERROR) {
      failWith(this, marked);
      return release();
    }
    if (!holdRecords(this)) {
      failWith(this, STS_OUT_OF_MEMORY);
      return release();
    }
  }

  // 7. The file.
  if (toFile) {
    file = std::fopen(name.c_str(), "w");
    if (!file) {
      std::snprintf(s->ValueSlot1, sizeof s->ValueSlot1, "TARNO: Export to HTML filename '%s' invalid", name.c_str());
      EchoMessage(s->ValueSlot1);
      errorCode = ERRC_FILE_INVALID;
      // A caller reading only the status must not take the failed export
      // for a written file.
      lastStatus = ERR_HOST_IO;
      return release();
    }
  }

  // 8. The target item: refused when it exists and may not be replaced;
  // the old items are kept aside until the new one stands.
  const bool newItemForm = !optionIs(s, o, "CreateRTItem=", "No");
  std::vector<StoredItemValue> oldItems;
  QuelmRTItem* fresh = nullptr;
  ActOnTextCallback callback = toFile ? actOnText : nullptr;
  if (toItem) {
    const uint16_t nameLength = static_cast<uint16_t>(name.size());
    const bool exists =
        NSFItemInfo(Handle, name.c_str(), nameLength, nullptr, nullptr, nullptr, nullptr) == NOERROR;
    if (exists && !optionIs(s, o, "Overwrite=", "Yes")) {
      failWith(this, STS_TARGET_EXISTS);
      return release();
    }
    if (STATUS k = SnapshotItems(Handle, name.c_str(), &oldItems)) {
      failWith(this, k);
      return release();
    }
    HostItemDelete(Handle, name.c_str(), nameLength);
    state->mode = 0;
    if (newItemForm) {
      fresh = new QuelmRTItem(s);  // stays registered with the session
      fresh->CreateBackend(Handle, name.c_str(), 1);
      if (!fresh->IsConnected) {
        ReplaceItems(Handle, name.c_str(), oldItems);
        failWith(this, fresh->lastStatus ? fresh->lastStatus : STS_GENERIC_FAILURE);
        return release();
      }
      if (!fresh->defaultChunk) fresh->defaultChunk = fresh->DefineChunk("Everything");
      s->WorkState->OutputChunk = fresh->defaultChunk;
      fresh->CacheRecords = 1;
      callback = &AppendHTMLToItemCallback;
    }
  }

  // 9. The output area.
  char* area = nullptr;
  uint32_t areaLength = 0;
  if (memBuf) {
    area = toFile ? memBuf : memBuf + kCallerAreaOffset;
    areaLength = kCallerAreaLength;
  } else if (toItem) {
    std::memset(blockData, 0, kItemBlockSize);
    area = blockData + kItemAreaOffset;
    areaLength = kItemAreaLength;
  }

  // 10. The generation.
  trace("SaveAsHTMLInternal - Step 3");
  appendFailure = NOERROR;
  if (!defaultChunk) defaultChunk = DefineChunk("Everything");
  // The target items are gone from the note (the item's own among them when
  // it is the target): the walk works on the records held in memory.
  if (toItem) state->mode = ITEM_MODE_REBUILT;
  STATUS generated = STS_NOTHING_TO_WORK_ON;
  if (defaultChunk && IsConnected && defaultChunk->item) {
    iconuse_info icons{};
    int32_t collapse = 0;
    char attachment[kAttachmentNameSize] = {};
    defaultChunk->GenerateHTMLToMime(0, 0, format, opts.c_str(), static_cast<uint16_t>(opts.size()), area,
                                     area ? &areaLength : nullptr, 2, attachment, file, name.c_str(), callback,
                                     queryLinkData, &icons, &collapse);
    generated = defaultChunk->lastStatus;
    if (generated == NOERROR) generated = appendFailure;
  }
  appendFailure = NOERROR;
  if (toItem) state->mode = 0;

  // 11. The file.
  if (toFile) {
    const bool failedWrite = std::fflush(file) != 0 || std::ferror(file);
    const bool failedClose = std::fclose(file) != 0;
    file = nullptr;
    if (generated == NOERROR && (failedWrite || failedClose)) generated = ERR_HOST_IO;
    if (generated != NOERROR) failWith(this, generated);
    return release();
  }

  // 12.-14. The item.
  trace("SaveAsHTMLInternal - Step 4");
  STATUS status = generated;
  std::string passthru;
  const bool passthruGiven = optionValue(s, o, "PassthruHTML=", &passthru);
  if (status == NOERROR && newItemForm) {
    if (passthruGiven) status = markPassthru(fresh, s->WorkState->OutputChunk, passthru);
    if (status == NOERROR) status = fresh->Commit();
  } else if (status == NOERROR) {
    const uint32_t length = static_cast<uint32_t>(strnlen(area, areaLength));
    const bool framed = passthruGiven && strcasecmp(passthru.c_str(), "No") != 0;
    std::vector<uint8_t> value = singleRecordValue(state->defaultTextHeader, area, length, framed);
    status = HostItemAppend(Handle, 0, name.c_str(), static_cast<uint16_t>(name.size()), TYPE_COMPOSITE,
                            value.data(), static_cast<uint32_t>(value.size()));
  }
  if (status != NOERROR) {
    // The new item is dropped unwritten and the old items come back.
    if (fresh && fresh->state && fresh->state->inputList) {
      DeleteRecordList(s, fresh->state->inputList);
      fresh->state->inputList = nullptr;
    }
    ReplaceItems(Handle, name.c_str(), oldItems);
    failWith(this, status);
  } else if (itemName && strcasecmp(itemName, name.c_str()) == 0 && state->inputList) {
    // The item replaced itself: its held records no longer match the note.
    DeleteRecordList(s, state->inputList);
    state->inputList = nullptr;
  }
  release();
}

void QuelmRTItem::ConvertToHTML(const char* targetItem, const char* format, const char* options, uint16_t optLen,
                                QueryLinkDataCallback queryLinkData) {
  EngineDebugLevel = static_cast<uint16_t>(SettingNumber("ZorvEditDebug"));
  tracing = EngineDebugLevel > 2;
  trace("ConvertToHTML - IN");
  SaveAsHTMLInternal(targetItem, format, options, optLen, nullptr, 0, nullptr, queryLinkData);
  trace("ConvertToHTML - OUT");
  tracing = false;
}

void QuelmRTItem::ExportToHTML(const char* file, const char* format, const char* options, uint16_t optLen,
                               QueryLinkDataCallback queryLinkData) {
  SaveAsHTMLInternal(file, format, options, optLen, nullptr, 1, nullptr, queryLinkData);
}
