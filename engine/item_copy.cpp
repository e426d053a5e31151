// Whole-item copies through the record writer, and the detaching of the
// attachments and OLE objects that content no longer names. A name is
// detached only when no record left in the note names it: two items may
// share one attachment.
#include "engine/item_copy.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <new>
#include <unordered_map>

#include "core/attachments.h"
#include "core/record_list.h"
#include "core/record_writer.h"
#include "core/rt_item.h"
#include "core/session.h"
#include "core/signatures.h"
#include "core/status.h"
#include "core/alter_contract.h"
#include "engine/record_insertion.h"
#include "core/rt_chunk.h"
#include "host/host_canonical.h"
#include "host/host_ids.h"
#include "host/host_mem.h"
#include "host/host_store.h"
#include "host/le_bytes.h"

namespace {

constexpr uint16_t kOleObjectFixedLength = 18;  // host structure 218
constexpr uint16_t kHotspotFixedLength = 12;    // host structure 230
constexpr uint32_t kSmallValue = 120;           // a first value this short names nothing worth a walk
constexpr STATUS STS_SKIPPED_RECORD = 1540;

using le::rd16;

std::string lower(const std::string& s) {
  std::string out(s);
  for (char& ch : out) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return out;
}

// The attachment (file hotspot) or OLE object a record names, if any.
bool recordReference(const uint8_t* r, uint16_t signature, uint32_t length, std::string* name, bool* object) {
  if (signature == SIG_CD_OLEOBJECT) {
    if (length < kOleObjectFixedLength) return false;
    const uint16_t n = rd16(r + 12);
    if (n == 0 || uint32_t{kOleObjectFixedLength} + n > length) return false;
    name->assign(reinterpret_cast<const char*>(r + kOleObjectFixedLength), n);
    *object = true;
  } else if (signature == SIG_CD_HOTSPOTBEGIN || signature == SIG_CD_HOTSPOTBEGIN2) {
    if (length <= kHotspotFixedLength || rd16(r + 4) != 4) return false;
    const char* start = reinterpret_cast<const char*>(r + kHotspotFixedLength);
    name->assign(start, strnlen(start, length - kHotspotFixedLength));
    *object = false;
  } else {
    return false;
  }
  if (name->empty() || name->find('\0') != std::string::npos) return false;
  return true;
}

// Names found by a walk, keyed by their lower-case form (names compare in any case).
struct NameSets {
  std::unordered_map<std::string, std::string> files;
  std::unordered_map<std::string, std::string> objects;
};

struct ScanContext {
  NameSets* names;
  uint32_t counter = 0;
  uint32_t skipFirst = 0;  // records [skipFirst, skipLast] are not taken (0: none)
  uint32_t skipLast = 0;
};

STATUS scanRecord(const uint8_t* record, uint16_t signature, uint32_t length, void* context) {
  auto* s = static_cast<ScanContext*>(context);
  ++s->counter;
  if (s->skipFirst && s->counter >= s->skipFirst && s->counter <= s->skipLast) return NOERROR;
  std::string name;
  bool object = false;
  if (recordReference(record, signature, length, &name, &object))
    (object ? s->names->objects : s->names->files).emplace(lower(name), name);
  return NOERROR;
}

// Like scanRecord, but takes only the records inside the range.
STATUS scanRange(const uint8_t* record, uint16_t signature, uint32_t length, void* context) {
  auto* s = static_cast<ScanContext*>(context);
  const uint32_t n = s->counter + 1;
  if (s->skipFirst && (n < s->skipFirst || n > s->skipLast)) {
    ++s->counter;
    return NOERROR;
  }
  ScanContext inner{s->names};
  scanRecord(record, signature, length, &inner);
  ++s->counter;
  return NOERROR;
}

STATUS enumerateValue(BLOCKID value, uint32_t length, HostCdCallback callback, void* context) {
  const auto* base = static_cast<const uint8_t*>(HostMemLock(value.handle));
  if (!base) return STS_OUT_OF_MEMORY;
  // The enumeration starts past the value's data type word itself.
  STATUS s = HostCdEnumerate(base + value.offset, length, callback, context);
  HostMemUnlock(value.handle);
  return s;
}

STATUS settle(STATUS s) { return s == STS_END_OF_WALK || s == STS_SKIPPED_RECORD ? NOERROR : s; }

// Every value of the name in order; a value that is not composite ends the
// walk with 257. With minFirst, a first value of at most that many bytes
// ends the walk at once.
STATUS walkValues(DHANDLE note, const char* name, HostCdCallback callback, void* context, uint32_t minFirst,
                  bool* notComposite = nullptr) {
  if (!note || !name) return STS_BAD_ARGUMENT;
  const auto nameLength = static_cast<uint16_t>(std::strlen(name));
  BLOCKID item, value;
  uint16_t type = 0;
  uint32_t length = 0;
  STATUS s = NSFItemInfo(note, name, nameLength, &item, &type, &value, &length);
  if (s != NOERROR) return NOERROR;  // no item: nothing to walk
  if (minFirst && length <= minFirst) return NOERROR;
  while (s == NOERROR) {
    if (type != TYPE_COMPOSITE) {
      if (notComposite) *notComposite = true;
      return STS_GENERIC_FAILURE;
    }
    s = enumerateValue(value, length, callback, context);
    if (s != NOERROR) return settle(s);
    s = NSFItemInfoNext(note, item, name, nameLength, &item, &type, &value, &length);
  }
  return settle(s);
}

// What every composite item of the note names, but for the records of the
// excluded name that fall in [first, last] (all of them when first is 0).
STATUS noteReferences(DHANDLE note, const char* excluded, uint32_t first, uint32_t last, NameSets* names) {
  ScanContext excludedScan{names};
  excludedScan.skipFirst = first ? first : 1;
  excludedScan.skipLast = first ? last : UINT32_MAX;
  BLOCKID item, value;
  uint16_t type = 0;
  uint32_t length = 0;
  STATUS s = NSFItemInfo(note, nullptr, 0, &item, &type, &value, &length);
  while (s == NOERROR) {
    if (type == TYPE_COMPOSITE) {
      char name[256] = {};
      uint16_t flags = 0;
      STATUS q = HostItemQueryName(note, item, name, sizeof name, &flags);
      if (q != NOERROR) return q;
      const bool skip = excluded && strcasecmp(name, excluded) == 0;
      ScanContext plain{names};
      q = enumerateValue(value, length, scanRecord, skip ? &excludedScan : &plain);
      if (settle(q) != NOERROR) return q;
    }
    s = NSFItemInfoNext(note, item, nullptr, 0, &item, &type, &value, &length);
  }
  return settle(s);
}

// Candidates that nothing in references names.
void unreferenced(const NameSets& candidates, const NameSets& references, detachlist_info* out) {
  for (const auto& [key, name] : candidates.files)
    if (!references.files.count(key)) out->files.push_back(name);
  for (const auto& [key, name] : candidates.objects)
    if (!references.objects.count(key)) out->objects.push_back(name);
  std::sort(out->files.begin(), out->files.end());
  std::sort(out->objects.begin(), out->objects.end());
}

STATUS copyRecord(const uint8_t* record, uint16_t signature, uint32_t length, void* context) {
  return CopyItemRecord(record, signature, length, static_cast<alterctx_info*>(context));
}

}  // namespace

STATUS DetachListed(DHANDLE note, const detachlist_info& list) {
  for (const std::string& name : list.files) {
    BLOCKID item;
    if (FindAttachmentItem(note, name.c_str(), &item) != NOERROR) continue;  // not held: nothing to do
    if (STATUS s = HostDetachFile(note, item)) return s;
  }
  for (const std::string& name : list.objects) {
    BLOCKID item, value;
    uint32_t length = 0;
    if (NSFItemInfo(note, name.c_str(), static_cast<uint16_t>(name.size()), &item, nullptr, &value, &length) !=
        NOERROR)
      continue;
    if (STATUS s = HostOleObjectDelete(note, name.c_str(), 1, 0, 0)) return s;
  }
  return NOERROR;
}

STATUS CollectRemovedAttachments(QuelmRTItem* item, uint32_t first, uint32_t last, detachlist_info* out) {
  if (!item || !item->Handle || !item->itemName || !out || first == 0 || last < first) return STS_BAD_ARGUMENT;
  NameSets candidates, references;
  ScanContext range{&candidates};
  range.skipFirst = first;
  range.skipLast = last;
  bool notComposite = false;
  STATUS s = walkValues(item->Handle, item->itemName, scanRange, &range, 0, &notComposite);
  if (notComposite) item->errorCode = ERRC_NOT_RICH_TEXT;
  if (s != NOERROR) return s;
  if (candidates.files.empty() && candidates.objects.empty()) return NOERROR;
  s = noteReferences(item->Handle, item->itemName, first, last, &references);
  if (s != NOERROR) return s;
  unreferenced(candidates, references, out);
  return NOERROR;
}

STATUS DetachRemovedAttachments(QuelmRTChunk* chunk, uint32_t first, uint32_t last) {
  if (!chunk || !chunk->item) return STS_BAD_ARGUMENT;
  chunk->lastStatus = 0;
  detachlist_info list;
  STATUS s = CollectRemovedAttachments(chunk->item, first, last, &list);
  return s != NOERROR ? s : DetachListed(chunk->item->Handle, list);
}

STATUS DetachItemAttachments(QuelmRTItem* item) {
  if (!item || !item->Handle || !item->itemName) return STS_BAD_ARGUMENT;
  NameSets candidates, references;
  ScanContext all{&candidates};
  STATUS s = walkValues(item->Handle, item->itemName, scanRecord, &all, kSmallValue);
  if (s != NOERROR) return s;
  if (candidates.files.empty() && candidates.objects.empty()) return NOERROR;
  s = noteReferences(item->Handle, item->itemName, 0, 0, &references);
  if (s != NOERROR) return s;
  detachlist_info list;
  unreferenced(candidates, references, &list);
  return DetachListed(item->Handle, list);
}

STATUS CopyItemRecords(QuelmRTItem* source, QuelmRTItem* target, int sameNote, uint32_t) {
  if (!source || !target || !source->Handle || !target->Handle || !source->itemName || !target->itemName ||
      !target->session || !target->session->WorkState)
    return STS_BAD_ARGUMENT;
  LSXLsiSession* session = target->session;
  if (!sameNote) {
    if (STATUS s = target->MergeFontTables(source->Handle)) return s;
  }

  auto c = std::unique_ptr<alterctx_info>(new (std::nothrow) alterctx_info);
  if (!c) return STS_OUT_OF_MEMORY;
  insertion_info ins;
  c->session = session;
  c->writer.session = session;
  c->writer.item = target;
  c->writer.paragraphIdCounter = 1;
  c->noteHandle = target->Handle;
  c->itemName = target->itemName;
  c->action = ACT_APPEND_RTITEM;
  c->insertion = &ins;
  ins.sourceNote = source->Handle;
  ins.sourceDb = source->dbHandle;
  ins.targetNote = target->Handle;
  ins.targetDb = target->dbHandle;
  ins.sourceIsTargetNote = sameNote != 0;
  ins.copyAction = true;

  if (target->state->outputList) {  // left over from a run that did not finish
    DeleteRecordList(session, target->state->outputList);
    target->state->outputList = nullptr;
  }
  STATUS s = OpenOutputBuffer(&c->writer);
  if (s != NOERROR) return s;

  bool notComposite = false;
  s = walkValues(source->Handle, source->itemName, copyRecord, c.get(), 0, &notComposite);
  if (notComposite) source->errorCode = ERRC_NOT_RICH_TEXT;
  if (s == NOERROR) s = CloseOutputBuffer(&c->writer);

  if (s == NOERROR) {
    // What the old value names, read before it goes.
    NameSets old;
    ScanContext all{&old};
    s = walkValues(target->Handle, target->itemName, scanRecord, &all, kSmallValue);
    // The new value replaces the old only once all of it is stored.
    if (s == NOERROR) s = ReplaceItemWithRecordList(target->state->outputList);
    if (s == NOERROR && !(old.files.empty() && old.objects.empty())) {
      NameSets references;
      s = noteReferences(target->Handle, nullptr, 0, 0, &references);
      detachlist_info list;
      if (s == NOERROR) unreferenced(old, references, &list);
      if (s == NOERROR) s = DetachListed(target->Handle, list);
    }
  } else {
    FreeOutputHandles(&c->writer);
  }
  if (target->state->outputList) {
    DeleteRecordList(session, target->state->outputList);
    target->state->outputList = nullptr;
  }
  c->insertion = nullptr;
  return s;
}

STATUS QuelmRTItem::CopyBackend(DHANDLE note, const char* name, int overwrite) {
  if (!note || !name || !*name) return STS_BAD_ARGUMENT;
  std::unique_ptr<QuelmRTItem> copy(new (std::nothrow) QuelmRTItem(session));
  if (!copy) return STS_GENERIC_FAILURE;
  // Attached without creating anything: the old value stays until the copy
  // is complete.
  copy->ConnectBackend(note, name, 0);
  copy->IsConnected = 0;
  if (!copy->defaultChunk) copy->DefineChunk("Everything");
  const bool sameNote = copy->dbHandle == dbHandle && copy->Handle == Handle;
  BLOCKID item, value;
  uint32_t length = 0;
  if (NSFItemInfo(note, name, static_cast<uint16_t>(std::strlen(name)), &item, nullptr, &value, &length) ==
      NOERROR) {
    if (!overwrite) return NOERROR;
    copy->IsConnected = 1;
    copy->InitialFontTable();
  }
  STATUS s = CopyItemRecords(this, copy.get(), sameNote, 0);
  if (s == NOERROR) {
    copy->Modified = 1;
    if (copy->AutoSave || (sameNote && AutoSave)) s = HostNoteUpdate(note, 1);
  }
  return s == STS_QUERY_DONE ? NOERROR : s;
}
