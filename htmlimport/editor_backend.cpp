// The web editor's back end and the item reader it takes its style sheet
// with. The editor's HTML item and the target item are read into two record
// lists that the item-state reset leaves alone; AppendHTML's "BodyContext"
// kind imports from them into the blanked item.
#include "htmlimport/editor_backend.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/conversion_settings.h"
#include "core/item_replace.h"
#include "core/option_strings.h"
#include "core/record_list.h"
#include "core/rt_item.h"
#include "core/session.h"
#include "core/signatures.h"
#include "core/status.h"
#include "core/alter_contract.h"
#include "core/rt_chunk.h"
#include "host/host_ids.h"
#include "host/host_ini.h"
#include "host/host_log.h"
#include "host/host_mem.h"
#include "host/host_store.h"
#include "host/le_bytes.h"
#include "htmlimport/style_sheet_parser.h"

namespace {

// Two jobs meet here: pulling the raw text or file bytes of a rich text item out of a note, and
// running an HTML import from one item into another. Item reads walk the same records twice, first
// to size the buffer and then to fill it. The import loads its style sheet and both record lists
// while the old value still exists, blanks the target, lends sheet and lists to the chunk and item
// state, and takes them back at the end. The target's old value is kept so that a failed import
// can put it back.
constexpr const char* kDefaultStyleSheet = "fck_editorarea.css";
constexpr uint32_t kSegmentHeader = 18;
constexpr uint32_t kFileHeaderSizeAt = 8;

using le::rd16;
using le::rd32;

// One pass over the items' records: without an output it counts, with one
// it copies, never beyond the capacity the counting pass gave.
struct textread_info {
  // Chooses which records count: file header and segments when set, text and paragraph records
  // otherwise.
  bool fileMode = false;
  bool paragraphBlanks = false;
  // Bytes counted in the sizing pass, bytes written in the copying pass; it must be zeroed between
  // the two.
  uint32_t count = 0;
  char* output = nullptr;
  uint32_t capacity = 0;
};

// The subtraction cannot wrap, because each copy is cut to the room left and so count never passes
// capacity. With capacity 100 and count 90, a piece of 30 bytes is cut to 10.
void add(textread_info* r, const uint8_t* bytes, uint32_t n) {
  if (r->output) {
    // File segments beyond the size the header announced are left out.
    if (n > r->capacity - r->count) n = r->capacity - r->count;
    std::memcpy(r->output + r->count, bytes, n);
  }
  r->count += n;
}

// False ends the walk of the item's records.
bool takeRecord(textread_info* r, const uint8_t* record, uint32_t length, uint16_t signature) {
  if (!r->fileMode) {
    // The characters follow an 8-byte record head, so a record of 13 bytes yields 5.
    if (signature == SIG_CD_TEXT && length >= 8) add(r, record + 8, length - 8);
    if (signature == SIG_CD_PARAGRAPH && r->paragraphBlanks) add(r, reinterpret_cast<const uint8_t*>(" "), 1);
    return true;
  }
  if (!r->output && signature == SIG_CD_FILEHEADER && length >= kFileHeaderSizeAt + 4) {
    // The announced size replaces the count instead of adding to it, and false ends this item's
    // walk since its segments are not needed for sizing.
    r->count = rd32(record + kFileHeaderSizeAt);
    return false;
  }
  if (r->output && signature == SIG_CD_FILESEGMENT && length >= kSegmentHeader) {
    const uint32_t size = rd16(record + 6);
    // The segment's own size field and the bytes really present in the record can differ; the
    // smaller wins, which leaves out padding and never reads past the record.
    add(r, record + kSegmentHeader, size < length - kSegmentHeader ? size : length - kSegmentHeader);
  }
  return true;
}

// Visits each item of the name and hands its records to takeRecord. Both passes use it, with
// r->output alone deciding whether bytes are counted or copied. Found reports on the first lookup
// only, so a missing item can be told from an empty one.
STATUS readPass(DHANDLE note, const char* name, textread_info* r, bool* found) {
  const auto nameLength = static_cast<uint16_t>(std::strlen(name));
  BLOCKID at{}, value{};
  uint16_t type = 0;
  uint32_t valueLength = 0;
  STATUS s = NSFItemInfo(note, name, nameLength, &at, &type, &value, &valueLength);
  *found = s == NOERROR;
  for (; s == NOERROR; s = NSFItemInfoNext(note, at, name, nameLength, &at, &type, &value, &valueLength)) {
    const auto* base = static_cast<const uint8_t*>(HostMemLock(value.handle));
    if (!base) return ERR_HOST_BAD_HANDLE;
    const uint8_t* p = base + value.offset;
    // The value must open with the composite type word; the lock is released before leaving with
    // the error.
    if (valueLength < 2 || rd16(p) != TYPE_COMPOSITE) {
      HostMemUnlock(value.handle);
      return STS_GENERIC_FAILURE;
    }
    // Records start behind the 2-byte type word. A record that cannot be read ends this item's
    // walk, but later items of the name are still visited.
    for (uint32_t at2 = 2; at2 < valueLength;) {
      uint32_t length = 0;
      uint16_t signature = 0;
      if (GSBR(p + at2, valueLength - at2, &length, &signature) != NOERROR) break;
      if (!takeRecord(r, p + at2, length, signature)) break;
      // Records begin on even offsets, so the step rounds an odd length up: 7 moves on by 8, while
      // 8 stays 8.
      at2 += (length + 1) & ~1u;
    }
    HostMemUnlock(value.handle);
  }
  // Running out of items is how the loop normally ends, so that status becomes success; other
  // statuses are passed on.
  return s == ERR_ITEM_NOT_FOUND ? NOERROR : s;
}

void trace(const char* text) {
  if (EngineDebugLevel > 2) HostLogText("%s", 0, text);
}

}  // namespace

// The sheet is opened through a temporary item on the same session, so the caller's own connection
// is untouched. An attached file without content gives a non-null, empty text with length 0, which
// differs from a failed read only by the pointer.
char* ReadEditorStyleSheet(QuelmRTItem* item, const char* name, uint32_t* length) {
  *length = 0;
  if (!item || !name || !*name) return nullptr;
  QuelmRTItem sheet(item->session);
  sheet.ConnectFileResource(item->Server, item->FilePath, name, nullptr);
  if (!sheet.IsConnected) return nullptr;
  char* text = nullptr;
  if (ReadItemText(sheet.Handle, "$FileData", &text, length, 0, 1) != NOERROR || !text) {
    std::free(text);
    *length = 0;
    return nullptr;
  }
  // Zero bytes are replaced as well, so the terminator at text[length] is the first NUL and string
  // functions see the whole sheet.
  for (uint32_t i = 0; i < *length; ++i)
    if (text[i] == 0 || text[i] == '\r' || text[i] == '\n' || text[i] == '\t') text[i] = ' ';
  return text;
}

// For example, options "A=1" with prefix "/img/x" and prefixLength 4 give "A=1
// LocalResourcePrefix='/img'". A null prefix with a nonzero length still adds the option, with
// nothing between the quotes.
std::string EditorImportOptions(const char* options, uint32_t optionsLength, const char* prefix,
                                uint16_t prefixLength) {
  std::string out;
  if (options) out.assign(options, optionsLength ? strnlen(options, optionsLength) : std::strlen(options));
  if (prefixLength == 0) return out;
  const std::string cut(prefix ? prefix : "", prefix ? strnlen(prefix, prefixLength) : 0);
  if (options) out += ' ';
  return out + "LocalResourcePrefix='" + cut + "'";
}

// The outputs are cleared first and filled only after both passes succeed, so a failure never
// hands the caller a buffer to free.
STATUS ReadItemText(DHANDLE note, const char* name, char** buffer, uint32_t* length, int paragraphBlanks,
                    int fileMode) {
  if (!buffer || !length) return STS_OUT_OF_MEMORY;
  *buffer = nullptr;
  *length = 0;
  if (!name) return NOERROR;
  textread_info r;
  r.fileMode = fileMode != 0;
  r.paragraphBlanks = paragraphBlanks != 0;
  bool found = false;
  // Sizing pass: r.output is still null, so add only counts.
  STATUS s = readPass(note, name, &r, &found);
  if (s != NOERROR || !found) return s;
  r.capacity = r.count;
  // The extra byte holds the terminator and also keeps the request above zero for an empty item.
  r.output = static_cast<char*>(std::malloc(static_cast<size_t>(r.capacity) + 1));
  if (!r.output) return STS_OUT_OF_MEMORY;
  r.count = 0;
  s = readPass(note, name, &r, &found);
  if (s != NOERROR) {
    std::free(r.output);
    return s;
  }
  r.output[r.count] = '\0';
  *buffer = r.output;
  *length = r.count;
  return NOERROR;
}

// Does nothing when the chunk carries no sheet. The text stays owned by whoever attached it; only
// the rules parsed from it go into the import.
void ParseChunkStyleSheet(alterctx_info* c, htmlimport_info* im) {
  if (!c || !im || !c->chunk || !c->chunk->state) return;
  const chunkstate_info* state = c->chunk->state;
  if (!state->cssText || state->cssLength == 0) return;
  im->WalkStatus = ParseCSSSheet(&im->CssRules, im->Session ? im->Session->ProductName : "", state->cssText,
                                 state->cssLength);
  // The parser's status is dropped here, so the walk goes on whatever the sheet's parse reported.
  im->WalkStatus = NOERROR;
}

uint16_t QuelmRTItem::ConvertFromHTML(const char*, const char*, uint32_t, const char*, const char*, uint16_t) {
  return 0;
}

uint16_t QuelmRTItem::ConvertFromHTMLBackend(void*, const char* htmlItemName, const char* options,
                                             uint32_t optionsLength, const char* prefix, uint16_t prefixLength) {
  EngineDebugLevel = static_cast<uint16_t>(SettingNumber("ZorvEditDebug"));
  if (!session) return STS_GENERIC_FAILURE;
  // Called without a prefix, this just cuts the options to optionsLength and terminates them. The
  // string must outlive callerOptions, which points into it.
  const std::string given = EditorImportOptions(options, optionsLength, nullptr, 0);
  const char* callerOptions = options ? given.c_str() : nullptr;

  // The name is built in the session's own value slot, which holds either the UseCSSFile option or
  // the default name.
  char* sheetName = session->ValueSlot2;
  if (!callerOptions || !GetPropertyValue(callerOptions, "UseCSSFile=", sheetName, kValueSlotSize))
    std::snprintf(sheetName, kValueSlotSize, "%s", kDefaultStyleSheet);
  uint32_t sheetLength = 0;
  char* sheet = ReadEditorStyleSheet(this, sheetName, &sheetLength);

  // The chunk of an earlier run goes first; release looks at defaultChunk and must find null or
  // the chunk made below.
  delete defaultChunk;
  defaultChunk = nullptr;

  // Work items, the two record lists and the old value are let go on every
  // road out.
  auto* htmlItem = new (std::nothrow) QuelmRTItem(session);
  auto* targetItem = new (std::nothrow) QuelmRTItem(session);
  reclist_info* source = nullptr;
  reclist_info* target = nullptr;
  auto release = [&](uint16_t status) {
    trace("Debug CvtFromHtmlBckEnd: #7 Before ReleaseItems");
    // The state's borrowed pointers are cleared before the lists they point to are deleted.
    state->importSource = state->importTarget = nullptr;
    if (source) DeleteRecordList(session, source);
    if (target) DeleteRecordList(session, target);
    delete htmlItem;
    delete targetItem;
    if (defaultChunk) {
      // The chunk outlives this call while the sheet does not, so its pointer to the text is
      // cleared before the free.
      defaultChunk->state->cssText = nullptr;
      defaultChunk->state->cssLength = 0;
    }
    std::free(sheet);
    return status;
  };
  if (!htmlItem || !targetItem) return release(STS_GENERIC_FAILURE);
  trace("Debug CvtFromHtmlBckEnd: #1 Before ConnebdBackends");
  htmlItem->ConnectBackendInternal(this, htmlItemName);
  targetItem->ConnectBackendInternal(this, itemName);
  if (!htmlItem->IsConnected || !targetItem->IsConnected) return release(STS_GENERIC_FAILURE);

  trace("Debug CvtFromHtmlBckEnd: #2 Before StoreItemsAndRecords");
  STATUS loaded = NOERROR;
  // Both lists are loaded before the target is blanked, because the import reads from them
  // afterwards.
  source = SIAR(htmlItem, 1, 0, nullptr, &loaded);
  if (!source || loaded != NOERROR) return release(STS_GENERIC_FAILURE);
  target = SIAR(targetItem, 0, 0, nullptr, &loaded);
  if (!target || loaded != NOERROR) return release(STS_GENERIC_FAILURE);
  trace("Debug CvtFromHtmlBckEnd: #3 After StoreItemsandRecords");
  // Rewinds the source list so that the import reads it from its first record.
  source->readPosition = nullptr;
  source->recordLength = 0;
  source->recordType = 0;
  state->importSource = source;
  state->importTarget = target;

  // The item as it was comes back when the import fails, so that a refused
  // document never leaves the item blank.
  std::vector<StoredItemValue> before;
  if (SnapshotItems(Handle, itemName, &before) != NOERROR) return release(STS_GENERIC_FAILURE);
  // Records this item still held in memory describe the old value.
  for (reclist_info** held : {&state->inputList, &state->outputList}) {
    if (*held) DeleteRecordList(session, *held);
    *held = nullptr;
  }
  trace("Debug CvtFromHtmlBckEnd: #4 Before CreateBlankRichTextItem");
  STATUS blank = CreateBlankRichTextItem();
  trace("Debug CvtFromHtmlBckEnd: #5 After CreateBlankRichTextItem");
  if (blank != NOERROR) return release(blank);

  defaultChunk = DefineChunk("Everything");
  if (!defaultChunk) {
    ReplaceItems(Handle, itemName, before);
    return release(STS_GENERIC_FAILURE);
  }
  defaultChunk->lastStatus = NOERROR;
  // Length 0 takes the options whole, as they were already cut to optionsLength above.
  const std::string importOptions = EditorImportOptions(callerOptions, 0, prefix, prefixLength);
  // Null, rather than an empty string, tells AppendHTML that neither options nor a prefix were
  // given.
  const char* used = (callerOptions || prefixLength) ? importOptions.c_str() : nullptr;

  trace("Debug CvtFromHtmlBckEnd: #6 Before AppendHTML(BodyContext)");
  defaultChunk->state->cssText = sheet;
  defaultChunk->state->cssLength = sheet ? sheetLength : 0;
  defaultChunk->AppendHTML("BodyContext", nullptr, used);
  // AppendHTML reports through the chunk's lastStatus, which was set to NOERROR beforehand;
  // anything else brings the old value back.
  const uint16_t result = defaultChunk->lastStatus;
  if (result != NOERROR) ReplaceItems(Handle, itemName, before);
  return release(result);
}
