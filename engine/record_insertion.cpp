// Record insertion: the records of a source copied into the output of the
// item being rewritten, with the fix-ups that keep them valid in their new
// place (font faces, paragraph ids, cell margins, links, objects,
// attachments and fields).
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "builders/builder_common.h"
#include "builders/field_copy.h"
#include "core/attachments.h"
#include "core/messages.h"
#include "core/notes_db.h"
#include "core/option_strings.h"
#include "core/paragraph_text.h"
#include "core/paragraphs.h"
#include "core/process_settings.h"
#include "core/record_list.h"
#include "core/record_writer.h"
#include "core/rt_item.h"
#include "core/session.h"
#include "core/signatures.h"
#include "core/status.h"
#include "core/tracked_alloc.h"
#include "core/alter_contract.h"
#include "engine/chunk_types.h"
#include "engine/edit_cases.h"
#include "engine/record_insertion.h"
#include "core/rt_chunk.h"
#include "core/export_contract.h"
#include "host/host_mem.h"
#include "host/host_store.h"
#include "host/le_bytes.h"

namespace {

// The 4-byte record head and the 2-byte index into the link table at offset 4. Whatever follows is
// carried over by rewriteLink.
constexpr uint16_t kLinkFixedLength = 6;          // host structure 72
// The 4-byte record head plus one whole note link of kNoteLinkSize bytes, which takes the place of
// the index.
constexpr uint16_t kSelfContainedLinkLength = 44; // host structure 97
constexpr uint16_t kNoteLinkSize = 40;
constexpr uint16_t kResourceFixedLength = 26;
constexpr uint16_t kOleObjectFixedLength = 18;    // host structure 218
constexpr uint16_t kOleInfoFixedLength = 48;      // host structure 379
constexpr uint16_t kHotspotFixedLength = 12;      // host structure 230
constexpr uint16_t kTextHeadLength = 8;           // host structure 113
constexpr uint16_t kFaceLimit = 5;                // faces below stay: the standard faces
// A face mapping whose target number is 200 or more is ignored, and the text keeps its face.
constexpr uint16_t kRemapLimit = 200;
constexpr uint16_t kListIndent = 480;
// The size of each captured field block. A longer record is cut to it in captureField.
constexpr uint32_t kFieldBlockSize = 65406;
constexpr uint16_t kFieldBlockType = 0x8000;
constexpr uint16_t STS_SKIPPED_RECORD = 1540;     // a record a step passed over: the copy goes on

using le::rd16;
using le::rd32;

// Decides whether links, resources, objects, attachments, fields and faces are fixed up.
// ACT_SORT_ROWS falls to the default and gets none of these, and ACT_APPEND_ROW gets them only
// with a number2 other than 0.
bool isCopyAction(const alterctx_info* c) {
  switch (c->action) {
    case ACT_APPEND_RTCHUNK:
    case ACT_APPEND_RTITEM:
    case ACT_APPEND_SUBFORM_BODY:
    case ACT_LINK_MATCHING:
    case ACT_APPEND_IMAGE_RESOURCE:
    case ACT_APPEND_FORM_BODY:
    case ACT_APPEND_PAGE_BODY:
      return true;
    case ACT_APPEND_ROW:
      return c->number2 != 0;
    default:
      return false;
  }
}

bool isResourceRecord(uint16_t s) {
  return s == SIG_CD_RESOURCE || s == SIG_CD_REC_FF71 || s == SIG_CD_REC_FF78 || s == SIG_CD_LINK_DATA;
}

// The texts come from records and carry their length instead of a terminator, so the lengths are
// compared first and bound the comparison.
bool sameNoCase(const char* a, size_t alen, const char* b, size_t blen) {
  return alen == blen && strncasecmp(a, b, alen) == 0;
}

// A file of one copy in a directory of its own, removed with the directory
// when the copy is done: its path never comes from record text.
class PrivateTempFile {
 public:
  PrivateTempFile() {
    std::string base = TempDirectory();
    if (base.empty()) base = "/tmp/";
    dir_ = base + "corvane-copy-XXXXXX";
    // mkdtemp replaces the X characters in place, so dir_ afterwards holds the real directory
    // name.
    if (!::mkdtemp(dir_.data())) {
      // With both strings empty path() returns null and the destructor has nothing to remove.
      // Callers have to test path() before using it.
      dir_.clear();
      return;
    }
    // Only the name is formed here. The file comes into being when an extraction writes to it.
    path_ = dir_ + "/object";
  }
  ~PrivateTempFile() {
    // The file has to go first, since rmdir removes only an empty directory.
    if (!path_.empty()) ::unlink(path_.c_str());
    if (!dir_.empty()) ::rmdir(dir_.c_str());
  }
  // A copied object would remove the directory while the other one still uses it, so copying is
  // ruled out.
  PrivateTempFile(const PrivateTempFile&) = delete;
  PrivateTempFile& operator=(const PrivateTempFile&) = delete;
  const char* path() const { return path_.empty() ? nullptr : path_.c_str(); }

 private:
  std::string dir_;
  std::string path_;
};

// The comparison form of a definition: what PabsEqual compares, with the
// length kept so that definitions of different lengths never match.
std::string pabKey(const _CDPABDEFEXT& pab) {
  _CDPABDEFEXT form;
  PabComparisonForm(pab, &form);
  // The raw bytes of form are the key, so two definitions match only if PabComparisonForm leaves
  // the same bytes for both.
  std::string key(reinterpret_cast<const char*>(&form), sizeof form);
  key.append(reinterpret_cast<const char*>(&pab.pab.length), sizeof pab.pab.length);
  return key;
}

// The target item's definitions by comparison form, indexed once per
// insertion so that each copied definition is one look-up.
void indexTargetPabs(insertion_info* ins, const reclist_info* list) {
  if (ins->targetPabsIndexed) return;
  // Set before the walk, so a missing list gives an empty index that is not built again.
  // Definitions written during the insertion do not enter the index.
  ins->targetPabsIndexed = true;
  for (const recnode_info* n = list ? list->head : nullptr; n; n = n->next) {
    if (n->signature != SIG_CD_PABDEFINITION) continue;
    _CDPABDEFEXT pab;
    if (!ReadPabRecord(n->data, n->data + n->length, &pab)) continue;
    ins->targetPabs.emplace(pabKey(pab), pab.pab.id);  // the first of equal ones
  }
}

// The target id of an equal definition of the target, or 0.
uint16_t equalTargetPab(insertion_info* ins, alterctx_info* c, const _CDPABDEFEXT& pab) {
  indexTargetPabs(ins, c->inputList);
  auto it = ins->targetPabs.find(pabKey(pab));
  // Zero stands for no match, so a target definition whose own id is 0 also counts as not found.
  return it == ins->targetPabs.end() ? 0 : it->second;
}

// Stores a 16-bit value low byte first: 0x0123 becomes 23 01. Lengths and margins go through it as
// well as ids. A buffer too short for the value is left unchanged.
void putId(std::vector<uint8_t>& bytes, size_t at, uint16_t id) {
  if (bytes.size() < at + 2) return;
  bytes[at] = static_cast<uint8_t>(id & 0xFF);
  bytes[at + 1] = static_cast<uint8_t>(id >> 8);
}

// An id that is not in the map stays as it is, so a record that names a paragraph has to come
// after the definition or reference that mapped it.
void remapIdAt(insertion_info* ins, std::vector<uint8_t>& bytes, size_t at) {
  if (bytes.size() < at + 2) return;
  auto it = ins->pabRemap.find(rd16(bytes.data() + at));
  if (it != ins->pabRemap.end()) putId(bytes, at, it->second);
}

STATUS writeBytes(const std::vector<uint8_t>& bytes, uint16_t signature, alterctx_info* c) {
  return WriteRecord(bytes.data(), signature, static_cast<uint32_t>(bytes.size()), &c->writer);
}

STATUS writePab(const _CDPABDEFEXT& pab, alterctx_info* c) {
  // The record is written straight from the structure, so the length is held between
  // kPabBaseLength and kPabFullLength whatever PabLength returns.
  uint16_t length = std::min<uint16_t>(PabLength(pab), kPabFullLength);
  if (length < kPabBaseLength) length = kPabBaseLength;
  return WriteRecord(reinterpret_cast<const uint8_t*>(&pab), SIG_CD_PABDEFINITION, length, &c->writer);
}

// Paragraph-id renumbering of one record (the shift is not 0).
STATUS renumber(std::vector<uint8_t>& bytes, uint16_t signature, alterctx_info* c) {
  insertion_info* ins = c->insertion;
  const uint16_t shift = c->paragraphIdShift;
  // A definition takes the id of an equal target definition, or else its own id plus the shift.
  // With a shift of 42, source id 3 becomes 45. The record is written in both cases.
  if (signature == SIG_CD_PABDEFINITION) {
    _CDPABDEFEXT pab;
    if (!ReadPabRecord(bytes.data(), bytes.data() + bytes.size(), &pab)) return NOERROR;
    const uint16_t sourceId = pab.pab.id;
    uint16_t id = equalTargetPab(ins, c, pab);
    if (id == 0) id = static_cast<uint16_t>(sourceId + shift);
    // Later references, form references, style names and hide records find the new id through this
    // entry.
    ins->pabRemap[sourceId] = id;
    putId(bytes, 4, id);
    return NOERROR;
  }
  if (signature == SIG_CD_PABREFERENCE) {
    if (bytes.size() < 4) return NOERROR;
    const uint16_t id = rd16(bytes.data() + 2);
    // The usual case: the definition, or an earlier reference to the same id, has already been
    // mapped.
    auto it = ins->pabRemap.find(id);
    if (it != ins->pabRemap.end()) {
      putId(bytes, 2, it->second);
      return NOERROR;
    }
    // sourcePabs holds the definitions the walk has passed, including those ahead of the range
    // that were not written.
    auto def = ins->sourcePabs.find(id);
    if (def != ins->sourcePabs.end()) {
      _CDPABDEFEXT pab;
      if (!ReadPabRecord(def->second->data, def->second->data + def->second->length, &pab)) return NOERROR;
      // If the target already has an equal definition, the reference is pointed at it and no
      // definition is written.
      uint16_t target = equalTargetPab(ins, c, pab);
      if (target == 0) {
        // The definition lies before the copied range: it comes along.
        target = static_cast<uint16_t>(id + shift);
        pab.pab.id = target;
        STATUS s = writePab(pab, c);
        if (s != NOERROR) return s;
      }
      // Mapping the id here makes the next reference to it take the short way above, so the
      // definition is brought along once.
      ins->pabRemap[id] = target;
      putId(bytes, 2, target);
      return NOERROR;
    }
    // Nothing can precede the first record of the source, so the current definition is written
    // under the id the reference names. The reference then follows with that id unchanged.
    if (ins->position == 1) {
      _CDPABDEFEXT pab = c->currentPab;
      pab.pab.id = id;
      return writePab(pab, c);
    }
    return NOERROR;
  }
  // This record holds two paragraph ids, at offsets 2 and 4, and each is mapped on its own.
  if (signature == SIG_CD_PABFORMREF) {
    remapIdAt(ins, bytes, 2);
    remapIdAt(ins, bytes, 4);
  } else if (signature == SIG_CD_STYLENAME) {
    remapIdAt(ins, bytes, 6);
  } else if (signature == SIG_CD_PABHIDE) {
    remapIdAt(ins, bytes, 4);
  }
  return NOERROR;
}

// Needs at least 64 bytes, because the flags are read at offset 62; fitToCell checks that. The
// left margin lies at 14, the right at 16 and the first-line margin at 18.
void setMargins(std::vector<uint8_t>& bytes, const cdwriter_info& w, int level, uint16_t left, uint16_t right) {
  const bool list = (rd16(bytes.data() + 62) & (PABFLAG_BULLET | PABFLAG_NUMBERED)) != 0;
  // Bulleted and numbered paragraphs get extra room on the left: a left margin of 300 becomes 780.
  if (list) left = static_cast<uint16_t>(left + kListIndent);
  // Either exemption keeps the left and first-line margins of the source, while the right margin
  // depends on leftExempt alone.
  if (!w.leftExempt[level] && !w.leftExempt2[level]) {
    putId(bytes, 14, left);
    putId(bytes, 18, left);
  }
  if (!w.leftExempt[level]) putId(bytes, 16, right);
}

// The paragraph records that depend on the cell they land in. Returns 0 or
// the status of a write it made.
STATUS fitToCell(std::vector<uint8_t>& bytes, uint16_t signature, alterctx_info* c) {
  cdwriter_info& w = c->writer;
  // The level indexes the writer's per-level arrays, so it is held within their range first.
  const int level = std::clamp(w.tableLevel, 0, kMaxTableLevel);
  if (!w.inTable[level]) return NOERROR;
  const bool awaiting = w.awaitingColumnDefinition[level] != 0;
  const uint16_t row = w.currentRow[level];
  const uint16_t column = w.currentColumn[level];
  // Null when the column has no slot. The branches below that read the slot test for this.
  const uint8_t* slot = column < kColumnSlots ? ColumnPab(&w, level, column) : nullptr;
  const bool rowCopy = c->action == ACT_APPEND_ROW || c->action == ACT_SORT_ROWS;
  const bool copy = c->insertion->copyAction;

  if (signature == SIG_CD_PABREFERENCE && bytes.size() >= 4) {
    // In the first row of a row copy, the definition kept for the column is written ahead of the
    // reference. The slot counts only if it holds a definition with an id other than 0.
    if (rowCopy && awaiting && row == 0 && slot && rd16(slot) == SIG_CD_PABDEFINITION && rd16(slot + 4) != 0) {
      const uint16_t id = rd16(slot + 4);
      uint8_t definition[kPabSlotSize];
      // Copied out first, because the slot is obtained from the same writer that WriteRecord is
      // about to work on.
      std::memcpy(definition, slot, kPabSlotSize);
      const uint16_t length = std::clamp<uint16_t>(rd16(definition + 2), kPabBaseLength, kPabFullLength);
      w.pendingParagraphId = id;
      STATUS s = WriteRecord(definition, SIG_CD_PABDEFINITION, length, &w);
      if (s != NOERROR) return s;
      // Set again after the write, so that the slot's id is pending whatever the write did to the
      // field.
      w.pendingParagraphId = id;
    } else if (copy && awaiting && row != 0 && w.lastReferenceId[level] != 0) {
      w.pendingParagraphId = w.lastReferenceId[level];
      putId(bytes, 2, w.lastReferenceId[level]);
    }
    return NOERROR;
  }
  // Margins are changed only for copy actions. Definitions under 64 bytes have no flags word at
  // offset 62, so they keep their margins.
  if (signature != SIG_CD_PABDEFINITION || !copy || bytes.size() < 64) return NOERROR;
  // In the first row the margins come from the cell itself. A cell at 1000, 2000 wide, with a
  // spacing of 50, gives a left margin of 1050 and a right one of 1950.
  if (awaiting && row == 0) {
    const uint16_t spacing = w.cellSpacing[level];
    const uint16_t left = static_cast<uint16_t>(w.cellLeft[level] + spacing);
    // A cell no wider than its spacing gets 0, since the unsigned subtraction would otherwise wrap
    // to a huge margin.
    const uint16_t right = static_cast<uint16_t>(w.cellWidth[level] > spacing ? w.cellWidth[level] - spacing : 0);
    setMargins(bytes, w, level, left, right);
  } else if (slot) {
    // In later rows the column's slot supplies the margins. This call also puts the left margin
    // into the first-line field, so the slot's own first-line value has to be stored after it.
    setMargins(bytes, w, level, rd16(slot + 14), rd16(slot + 16));
    // The first-line margin follows the slot's own first-line margin.
    if (!w.leftExempt[level] && !w.leftExempt2[level]) {
      uint16_t first = rd16(slot + 18);
      if (rd16(bytes.data() + 62) & (PABFLAG_BULLET | PABFLAG_NUMBERED)) first = static_cast<uint16_t>(first + kListIndent);
      putId(bytes, 18, first);
    }
  }
  return NOERROR;
}

// ---- Links ----

// Reads the source note's link table once: $FormLinks for design notes,
// else $Links, or $FormLinks when the note has no $Links.
void readLinkTable(insertion_info* ins) {
  if (ins->linksRead) return;
  // Set before the read, so a note without a usable table is not searched again for each link.
  ins->linksRead = true;
  ins->linksFound = ReadNoteLinkTable(ins->sourceNote, ins->formLinks, &ins->links);
  ins->linkCount = static_cast<uint16_t>(ins->links.size() / kNoteLinkSize);
}

// The note link of an index, or null with the broken-link message.
const uint8_t* noteLinkAt(insertion_info* ins, uint16_t index) {
  readLinkTable(ins);
  if (!ins->linksFound || index >= ins->linkCount) {
    EchoMessage("TARNO: Broken $Links reference");
    return nullptr;
  }
  return ins->links.data() + size_t{index} * kNoteLinkSize;
}

// Writes a rebuilt record from a host block, its length rounded up to even.
STATUS writeHostRecord(const std::vector<uint8_t>& bytes, uint16_t signature, alterctx_info* c) {
  // A record of 75 bytes is written with 76. The length field inside the record keeps the 75 that
  // the caller stored there.
  const uint32_t length = static_cast<uint32_t>(bytes.size() + (bytes.size() & 1u));
  DHANDLE block = 0;
  STATUS s = HostMemAlloc(kFieldBlockType, length, &block);
  void* address = s == NOERROR && block ? HostMemLock(block) : nullptr;
  if (!address) {
    // A block that was allocated but could not be locked still has to be freed.
    if (block) HostMemFree(block);
    EchoMessage("TARNO: Memory allocation error");
    c->errorWord = 20024;
    // When only the lock failed, s is still NOERROR, so a status of its own is returned to keep
    // the failure visible.
    return s != NOERROR ? s : STS_OUT_OF_MEMORY;
  }
  auto* out = static_cast<uint8_t*>(address);
  // Clears the padding byte as well, which the copy below does not reach when the length is odd.
  std::memset(out, 0, length);
  std::memcpy(out, bytes.data(), bytes.size());
  s = WriteRecord(out, signature, length, &c->writer);
  HostMemUnlock(block);
  HostMemFree(block);
  return s;
}

// A link into the source note's link table becomes a self-contained link.
STATUS rewriteLink(const uint8_t* record, uint32_t length, alterctx_info* c) {
  if (length < kLinkFixedLength) return NOERROR;
  const uint8_t* link = noteLinkAt(c->insertion, rd16(record + 4));
  if (!link) return NOERROR;  // dropped
  std::vector<uint8_t> out(4);
  // The 2-byte index gives way to a 40-byte link. A record of 20 bytes becomes 58: 4 for the head,
  // 40 for the link and the 14 that followed the index.
  const uint32_t newLength = length - kLinkFixedLength + kSelfContainedLinkLength;
  // The record's length field has 16 bits, so a link that would outgrow it is dropped without an
  // error.
  if (newLength > 0xFFFF) return NOERROR;
  putId(out, 0, SIG_CD_LINKEXPORT);
  putId(out, 2, static_cast<uint16_t>(newLength));
  out.insert(out.end(), link, link + kNoteLinkSize);
  out.insert(out.end(), record + kLinkFixedLength, record + length);
  return writeHostRecord(out, SIG_CD_LINKEXPORT, c);
}

// A resource record whose note link is an index gets the link inline.
// Returns 1540 when the record is not such a record (written as it is).
STATUS rewriteResource(const uint8_t* record, uint16_t signature, uint32_t length, alterctx_info* c) {
  if (length < kResourceFixedLength) return STS_SKIPPED_RECORD;
  const uint32_t flags = rd32(record + 4);
  const uint16_t type = rd16(record + 8);
  // Only type 2 without flag 0x2 holds an index. The same flag is set below once the link stands
  // in the record itself.
  if (type != 2 || (flags & 0x2)) return STS_SKIPPED_RECORD;
  const uint16_t trailing = rd16(record + 12);
  // Added in 32 bits, since the sum of the two 16-bit lengths can exceed 65535.
  const uint32_t hints = uint32_t{rd16(record + 14)} + rd16(record + 16);
  // The index follows the fixed part and the hints. With 10 bytes of hints and 4 trailing it lies
  // at 36, the record needs at least 42 bytes, and the new length is 80.
  const uint32_t indexAt = kResourceFixedLength + hints;
  if (indexAt + 2 + trailing > length) return STS_SKIPPED_RECORD;  // damaged: kept as stored
  const uint8_t* link = noteLinkAt(c->insertion, rd16(record + indexAt));
  if (!link) return NOERROR;
  const uint32_t newLength = hints + kResourceFixedLength + kNoteLinkSize + trailing;
  if (newLength > 0xFFFF) return NOERROR;
  std::vector<uint8_t> out(record, record + indexAt);
  const uint32_t newFlags = flags | 0x2;
  // The flags are stored low byte first at offset 4, the place they were read from.
  for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<uint8_t>(newFlags >> (8 * i));
  putId(out, 2, static_cast<uint16_t>(newLength));
  out.insert(out.end(), link, link + kNoteLinkSize);
  // Two bytes are skipped here: the index, whose place the link has taken.
  out.insert(out.end(), record + indexAt + 2, record + indexAt + 2 + trailing);
  return writeHostRecord(out, signature, c);
}

// ---- Objects and attachments ----

// The OLE object of the record goes with it into the target note.
STATUS copyOleObject(const uint8_t* record, uint32_t length, alterctx_info* c) {
  insertion_info* ins = c->insertion;
  // Within one note the object is already there, so the record alone is enough.
  if (ins->sourceIsTargetNote || length < kOleObjectFixedLength) return NOERROR;
  const uint16_t nameLength = rd16(record + 12);
  if (nameLength == 0 || uint32_t{kOleObjectFixedLength} + nameLength > length) return NOERROR;
  const std::string name(reinterpret_cast<const char*>(record + kOleObjectFixedLength), nameLength);
  // The name is later passed on as a C string, which would end at an embedded zero and name
  // something else.
  if (name.find('\0') != std::string::npos) return NOERROR;

  BLOCKID item, value;
  uint32_t valueLength = 0;
  STATUS s = NSFItemInfo(ins->sourceNote, "$OLEOBJINFO", 11, &item, nullptr, &value, &valueLength);
  while (s == NOERROR) {
    std::vector<uint8_t> info;
    if (auto* base = static_cast<const uint8_t*>(HostMemLock(value.handle))) {
      // The value begins with a 2-byte type word, which is left out. Copying the rest lets the
      // block be unlocked before any other call is made.
      if (valueLength > 2) info.assign(base + value.offset + 2, base + value.offset + valueLength);
      HostMemUnlock(value.handle);
    }
    if (info.size() >= kOleInfoFixedLength && rd16(info.data()) == SIG_CD_OLE_INFO) {
      const uint16_t infoName = rd16(info.data() + 4);
      const uint16_t descLength = rd16(info.data() + 6);
      // Both lengths come from the record, so they are checked against its size before the name
      // and the description are read.
      if (size_t{kOleInfoFixedLength} + infoName + descLength <= info.size() &&
          sameNoCase(reinterpret_cast<const char*>(info.data() + kOleInfoFixedLength), infoName, name.data(),
                     name.size())) {
        // The target keeps an object it has of that name.
        BLOCKID existing, existingValue;
        uint32_t existingLength = 0;
        if (NSFItemInfo(ins->targetNote, name.c_str(), static_cast<uint16_t>(name.size()), &existing, nullptr,
                        &existingValue, &existingLength) == NOERROR)
          return NOERROR;
        const std::string description(
            reinterpret_cast<const char*>(info.data() + kOleInfoFixedLength + infoName), descLength);
        // The object travels through this file: extracted from the source note, then attached to
        // the target. The file and its directory are removed on each way out of the block.
        PrivateTempFile file;
        if (!file.path()) return STS_NOTHING_TO_WORK_ON;
        STATUS st = HostOleObjectExtract(ins->sourceNote, name.c_str(), file.path(), 0, 1, 0);
        if (st != NOERROR) return st;
        const uint32_t flags = rd32(info.data() + 32);
        return HostOleObjectAttach(ins->targetNote, file.path(), name.c_str(), 1, description.c_str(),
                                   c->writer.item ? c->writer.item->itemName : nullptr, info.data() + 12,
                                   rd16(info.data() + 30), (flags & 1) != 0, (flags & 4) != 0, 0);
      }
    }
    // The search goes on behind the current item, as a note can hold several of these items, one
    // after another.
    s = NSFItemInfoNext(ins->sourceNote, item, "$OLEOBJINFO", 11, &item, nullptr, &value, &valueLength);
  }
  return NOERROR;  // no object of that name: the record alone is copied
}

// The attachment a file hotspot names goes with it into the target note.
STATUS copyAttachment(const uint8_t* record, uint32_t length, alterctx_info* c) {
  insertion_info* ins = c->insertion;
  // Only hotspots with the value 4 at offset 4 name an attachment, and there must be at least one
  // byte behind the fixed part.
  if (ins->sourceIsTargetNote || length <= kHotspotFixedLength || rd16(record + 4) != 4) return NOERROR;
  const char* start = reinterpret_cast<const char*>(record + kHotspotFixedLength);
  // The name ends at its zero byte or at the end of the record, whichever comes first.
  const std::string name(start, strnlen(start, length - kHotspotFixedLength));
  if (name.empty()) return NOERROR;
  BLOCKID item;
  // Names match whole: "a.pdf" is not the attachment of "a.pdf.bak".
  if (FindAttachmentItem(ins->sourceNote, name.c_str(), &item) != NOERROR) return NOERROR;
  // The target keeps an attachment it already has under this name.
  if (FindAttachmentName(ins->targetNote, const_cast<char*>(name.c_str()), 0)) return NOERROR;
  PrivateTempFile file;
  if (!file.path()) return STS_NOTHING_TO_WORK_ON;
  STATUS s = HostExtractFile(ins->sourceNote, item, file.path());
  if (s != NOERROR) return s;
  return HostAttachFile(ins->targetNote, "$FILE", 5, file.path(), name.c_str(), 0);
}

// ---- Fields ----

void releaseFieldBlocks(chunkstate_info* state) {
  for (int i = 0; i < 5; ++i) {
    if (state->fieldEventHandles[i]) {
      HostMemUnlock(state->fieldEventHandles[i]);
      HostMemFree(state->fieldEventHandles[i]);
    }
    state->fieldEventHandles[i] = 0;
    state->fieldEventAddresses[i] = nullptr;
  }
}

STATUS captureField(chunkstate_info* state, int slot, const uint8_t* record, uint32_t length) {
  // A slot holds one record, so an earlier capture is released before the new one takes its place.
  if (state->fieldEventHandles[slot]) {
    HostMemUnlock(state->fieldEventHandles[slot]);
    HostMemFree(state->fieldEventHandles[slot]);
    state->fieldEventHandles[slot] = 0;
    state->fieldEventAddresses[slot] = nullptr;
  }
  DHANDLE block = 0;
  if (STATUS s = HostMemAlloc(kFieldBlockType, kFieldBlockSize, &block)) return s;
  void* address = HostMemLock(block);
  if (!address) {
    HostMemFree(block);
    return STS_OUT_OF_MEMORY;
  }
  // A null record leaves a block of zeros, which is how copyField fills the slots that nothing was
  // captured for.
  std::memset(address, 0, kFieldBlockSize);
  if (record) std::memcpy(address, record, std::min<uint32_t>(length, kFieldBlockSize));
  // The block stays locked, so the stored address remains valid until releaseFieldBlocks or the
  // next capture into this slot.
  state->fieldEventHandles[slot] = block;
  state->fieldEventAddresses[slot] = address;
  return NOERROR;
}

// A field record: the records captured before it, its HTML attributes
// after it, and the field copier writes them under a free name.
STATUS copyField(const uint8_t* record, uint32_t length, alterctx_info* c) {
  chunkstate_info* state = c->chunk ? c->chunk->state : nullptr;
  if (!state) return STS_BAD_ARGUMENT;
  STATUS s = captureField(state, FIELD_SLOT_FIELD, record, length);
  // The attributes come after the field, so they are fetched by looking ahead. The search ends at
  // the next paragraph or text record, so that it does not run on into later content.
  for (const recnode_info* n = c->currentNode ? c->currentNode->next : nullptr; s == NOERROR && n; n = n->next) {
    if (n->signature == SIG_CD_PARAGRAPH || n->signature == SIG_CD_TEXT) break;
    if (n->signature == SIG_CD_HTML_ATTRIBUTES) {
      s = captureField(state, FIELD_SLOT_ATTRIBUTES, n->data, n->length);
      // When the walk reaches this node, writeWithFixups recognizes it and does not write it a
      // second time.
      c->insertion->fieldAttributes = n;
      break;
    }
  }
  // After this step all five slots hold a block, those without a record being zeros, so the field
  // copier finds an address in each.
  for (int i = 0; s == NOERROR && i < 5; ++i)
    if (!state->fieldEventHandles[i]) s = captureField(state, i, nullptr, 0);
  if (s == NOERROR) s = CopyFieldRecords(nullptr, nullptr, 0, "Copy", c);
  releaseFieldBlocks(state);
  return s;
}

// ---- The copy of one record ----

// Step 6 and 7 of a record that goes on to be written.
STATUS writeWithFixups(const uint8_t* record, uint16_t signature, uint32_t length, alterctx_info* c) {
  insertion_info* ins = c->insertion;
  SessionWorkState* ws = c->session->WorkState;
  const bool copy = ins->copyAction;
  // The fix-ups work on this copy, because the source record belongs to a list that has to stay as
  // it is.
  std::vector<uint8_t> bytes(record, record + length);
  bool changed = false;

  // Renumbering comes before the cell step, which can replace a reference's id with the table's
  // own. In the other order that id would be mapped like a source id.
  if (c->paragraphIdShift != 0) {
    STATUS s = renumber(bytes, signature, c);
    if (s != NOERROR) return s;
    changed = true;
  }

  // An option that is missing from the string leaves the stored width or height in place.
  if (c->action == 2424 && c->graphicOptions) {
    char value[32];
    if (signature == SIG_CD_IMAGEHEADER && bytes.size() >= 12) {
      if (GetPropertyValue(c->graphicOptions, "ImageWidth=", value, sizeof value))
        putId(bytes, 8, static_cast<uint16_t>(std::strtoul(value, nullptr, 10)));
      if (GetPropertyValue(c->graphicOptions, "ImageHeight=", value, sizeof value))
        putId(bytes, 10, static_cast<uint16_t>(std::strtoul(value, nullptr, 10)));
      changed = true;
    } else if (signature == SIG_CD_GRAPHIC && bytes.size() >= 26) {
      bytes[24] = 1;
      if (GetPropertyValue(c->graphicOptions, "WrapText=", value, sizeof value) && strncasecmp(value, "WRAP", 4) == 0)
        bytes[25] |= 0x02;
      changed = true;
    }
  }

  // Runs for each definition and reference, whatever the action; fitToCell itself decides whether
  // anything has to change.
  if (signature == SIG_CD_PABDEFINITION || signature == SIG_CD_PABREFERENCE) {
    STATUS s = fitToCell(bytes, signature, c);
    if (s != NOERROR) return s;
    changed = true;
  }

  // The face number is the byte at offset 4 of a text record. Numbers below kFaceLimit keep their
  // meaning in each item and are not looked up.
  if (copy && signature == SIG_CD_TEXT && bytes.size() >= kTextHeadLength && ws->FaceRemap.count > 0 &&
      bytes[4] >= kFaceLimit) {
    for (uint16_t i = 0; i < ws->FaceRemap.count && i < 255; ++i) {
      if (ws->FaceRemap.from[i] != bytes[4] || ws->FaceRemap.to[i] >= kRemapLimit) continue;
      bytes[4] = ws->FaceRemap.to[i];
      changed = true;
      // One mapping per record: with 6 to 7 and 7 to 9 in the table, face 6 has to become 7 and
      // not go on to 9.
      break;
    }
  }

  if (copy) {
    // Tells the HTML attributes case below which kind of block was opened last.
    if (signature == SIG_CD_BEGIN && length >= 6) c->lastCopiedBeginType = rd16(record + 4);
    if (signature == SIG_CD_LINK) return rewriteLink(bytes.data(), static_cast<uint32_t>(bytes.size()), c);
    if (isResourceRecord(signature)) {
      STATUS s = rewriteResource(bytes.data(), signature, static_cast<uint32_t>(bytes.size()), c);
      // STS_SKIPPED_RECORD means that nothing was written, so the record goes on to the plain
      // write below.
      if (s != STS_SKIPPED_RECORD) return s;
    }
    switch (signature) {
      case SIG_CD_FIELD:
        return copyField(bytes.data(), static_cast<uint32_t>(bytes.size()), c);
      // This record and the two kinds below it are kept, not written. They wait in their slots
      // until the field record arrives and copyField passes them on together.
      case SIG_CD_EXT_FIELD:
        return captureField(c->chunk->state, FIELD_SLOT_EXT, bytes.data(), static_cast<uint32_t>(bytes.size()));
      case SIG_CD_EXT2_FIELD:
        return captureField(c->chunk->state, FIELD_SLOT_EXT2, bytes.data(), static_cast<uint32_t>(bytes.size()));
      case SIG_CD_EMBEDDED_CONTROL:
        // The field copier writes it again with its field: not twice.
        return captureField(c->chunk->state, FIELD_SLOT_CONTROL, bytes.data(),
                            static_cast<uint32_t>(bytes.size()));
      case SIG_CD_HTML_ATTRIBUTES:
        // The field copier writes it with its field.
        if (c->lastCopiedBeginType == SIG_CD_EMBEDDED_CONTROL || c->lastCopiedBeginType == SIG_CD_FIELD ||
            c->currentNode == ins->fieldAttributes)
          return NOERROR;
        break;
      default:
        break;
    }
  }

  // A record without changes is written from the source bytes, the others from the fixed copy.
  STATUS s = changed ? writeBytes(bytes, signature, c) : WriteRecord(record, signature, length, &c->writer);
  if (s != NOERROR || !copy) return s;
  // Objects and attachments follow only after their record was written, so a failed write leaves
  // nothing behind in the target note.
  if (signature == SIG_CD_OLEOBJECT) return copyOleObject(record, length, c);
  if (signature == SIG_CD_HOTSPOTBEGIN || signature == SIG_CD_HOTSPOTBEGIN2) return copyAttachment(record, length, c);
  return NOERROR;
}

// The default paragraph definition of an insertion: the fields the copy
// fixes, over what the engine put into the current definition.
void defaultInsertionPab(alterctx_info* c) {
  // Fields not set here keep what the current definition held. The result is used when the source
  // begins with a reference, and at the end of a copy into a section.
  CDPABDEFINITION& p = c->currentPab.pab;
  p.signature = SIG_CD_PABDEFINITION;
  p.length = kPabBaseLength;
  p.id = 1;
  p.justification = 0;
  p.lineSpacing = 0;
  p.spacingAbove = 0;
  p.spacingBelow = 0;
  p.leftMargin = 1440;
  p.rightMargin = 0;
  p.firstLineLeftMargin = 1440;
  p.tabCount = 0;
  p.tabs[0] = 720;
  p.flags = 0;
  p.flags2 = 0;
}

// Null also marks an action as not taking its source from a design note, and
// InsertSourceItemRecords relies on that.
const char* designPattern(uint16_t action) {
  switch (action) {
    case ACT_APPEND_SUBFORM_BODY: return "+U";
    case ACT_APPEND_IMAGE_RESOURCE: return "+i";
    case ACT_APPEND_FORM_BODY: return "-UW";
    case ACT_APPEND_PAGE_BODY: return "+W";
    default: return nullptr;
  }
}

// Keeps the context's fields an insertion changes and puts them back.
struct InsertionScope {
  explicit InsertionScope(alterctx_info* c)
      : c_(c), insertion_(c->insertion), previous_(c->previousSignature), first_(c->rangeFirst), last_(c->rangeLast) {}
  // Runs on each return, early ones included. The insertion is a local of the function, so the
  // context must not go on pointing at it.
  ~InsertionScope() {
    c_->insertion = insertion_;
    c_->previousSignature = previous_;
    c_->rangeFirst = first_;
    c_->rangeLast = last_;
  }
  alterctx_info* c_;
  insertion_info* insertion_;
  uint16_t previous_;
  uint32_t first_, last_;
};

// A merged or row-spanning cell anywhere in the row: refused before any
// record of the row is written.
bool rowRefused(const reclist_info* list, uint32_t first, uint32_t last) {
  uint32_t position = 0;
  for (const recnode_info* n = list ? list->head : nullptr; n && n->length > 0; n = n->next) {
    // Positions count from 1, as in the copy itself: for a range of 5 to 9 the records 5, 6, 7, 8
    // and 9 are examined.
    if (++position < first) continue;
    if (position > last) break;
    if (RowCopyRefusesCell(n->data, n->signature, n->length)) return true;
  }
  return false;
}

}  // namespace

STATUS InsertSourceItemRecords(QuelmRTChunk* chunk, alterctx_info* c, uint16_t paragraphIdBase) {
  if (!c || !c->writer.item) return STS_BAD_ARGUMENT;
  const uint16_t action = c->action;
  const bool rowCopy = action == ACT_APPEND_ROW || action == ACT_SORT_ROWS;
  const bool designNote = designPattern(action) != nullptr;
  if ((rowCopy || designNote) && !chunk) return STS_BAD_ARGUMENT;
  switch (action) {
    case ACT_APPEND_ROW: case ACT_SORT_ROWS: case ACT_APPEND_RTCHUNK: case ACT_APPEND_RTITEM:
    case ACT_APPEND_SUBFORM_BODY: case ACT_LINK_MATCHING: case ACT_APPEND_IMAGE_RESOURCE: case ACT_APPEND_FORM_BODY:
    case ACT_APPEND_PAGE_BODY:
      break;
    default:
      // Other actions have nothing to insert, which is not an error.
      return NOERROR;
  }

  // Has to be set up before the insertion pointer and the range are changed, since it saves the
  // values it finds.
  InsertionScope scope(c);
  insertion_info ins;
  c->insertion = &ins;
  ins.copyAction = isCopyAction(c);
  // A base of 0 turns renumbering off. A base of 41 gives a shift of 42, so that source id 1
  // becomes 43, clear of the ids up to 41.
  c->paragraphIdShift = paragraphIdBase ? static_cast<uint16_t>(paragraphIdBase + 1) : 0;
  QuelmRTItem* target = c->writer.item;
  ins.targetNote = target->Handle;
  ins.targetDb = target->dbHandle;
  SessionWorkState* ws = c->session->WorkState;

  const char* itemName = nullptr;
  QuelmRTItem* sourceItem = nullptr;
  DHANDLE designHandle = 0;
  STATUS status = NOERROR;
  bool merge = true;
  switch (action) {
    case ACT_APPEND_ROW:
    case ACT_SORT_ROWS:
      sourceItem = chunk->item;
      chunk->lastStatus = 0;
      // The row comes from the chunk's own item, so there are no fonts of another note to merge.
      merge = false;
      break;
    case ACT_APPEND_RTCHUNK:
      if (!c->otherChunk || !c->otherChunk->item) return STS_BAD_ARGUMENT;
      sourceItem = c->otherChunk->item;
      // The range is the one a preceding record-range query left in the counters, so that query
      // has to be run on the source chunk first.
      c->rangeFirst = ws->QueryCounters.FirstRecordNumber;
      c->rangeLast = ws->QueryCounters.LastRecordNumber;
      if (c->number1 == 0) defaultInsertionPab(c);
      break;
    case ACT_APPEND_RTITEM:
    case ACT_LINK_MATCHING:
      ins.sourceNote = ws->SourceNote;
      ins.sourceDb = ws->LinkTargetDatabase.handle;
      itemName = action == ACT_APPEND_RTITEM ? ws->SourceItemName : c->text1;
      // A rangeFirst of 0 switches the range test off, and the whole item is copied.
      c->rangeFirst = c->rangeLast = 0;
      defaultInsertionPab(c);
      if (!ins.sourceNote || !itemName) return STS_BAD_ARGUMENT;
      break;
    default:  // design notes
      itemName = action == 2424 ? "$ImageData" : "$Body";
      ins.formLinks = action != 2424;
      ins.sourceDb = chunk->item ? chunk->item->dbHandle : 0;
      c->rangeFirst = c->rangeLast = 0;
      defaultInsertionPab(c);
      status = OpenNote(c->session, ins.sourceDb, 0, c->text1 ? c->text1 : "", designPattern(action), nullptr,
                        &designHandle, 0, chunk->item ? chunk->item->AutoDecrypt : 0,
                        chunk->item ? chunk->item->keyArea : nullptr);
      chunk->lastStatus = status;
      ins.sourceNote = designHandle;
      // Without this the font merge below would overwrite the status of the failed open.
      if (status != NOERROR) merge = false;
      break;
  }
  if (sourceItem) {
    ins.sourceNote = sourceItem->Handle;
    ins.sourceDb = sourceItem->dbHandle;
    itemName = sourceItem->itemName;
  }
  if (merge) status = target->MergeFontTables(ins.sourceNote);
  // From here on each return has to go through this step: it closes a design note that was opened
  // and clears the face table, so that the next insertion does not map faces by this source.
  auto finish = [&](STATUS result) {
    if (designHandle) HostNoteClose(designHandle);
    ws->FaceRemap.count = 0;
    return result;
  };
  if (status != NOERROR) return finish(status);
  ins.sourceIsTargetNote = ins.sourceNote == ins.targetNote;

  // The source's records: the item's own list when it is the item itself.
  reclist_info* list = nullptr;
  reclist_info* temporary = nullptr;
  const bool sameItem = ins.sourceIsTargetNote && itemName && target->itemName &&
                        strcasecmp(itemName, target->itemName) == 0;
  if (sameItem) {
    list = c->inputList ? c->inputList : target->state->inputList;
    // An item in rebuilt mode is not loaded from the note. Its list stays null, and the walk below
    // has nothing to copy.
    if (!list && !(target->state->mode == ITEM_MODE_REBUILT)) {
      STATUS loadStatus = NOERROR;
      list = SIAR(target, 0, target->Handle, target->itemName, &loadStatus);
      if (loadStatus != NOERROR) {
        if (list) DeleteRecordList(c->session, list);
        return finish(loadStatus);
      }
      // The target's state keeps the list from here on, so this function does not free it as it
      // does a temporary one.
      target->state->inputList = list;
    }
  } else if (sourceItem && sourceItem->state && sourceItem->state->inputList) {
    list = sourceItem->state->inputList;  // the list the source chunk's range was counted on
  } else {
    STATUS loadStatus = NOERROR;
    temporary = SIAR(sourceItem ? sourceItem : target, 0, ins.sourceNote, itemName, &loadStatus);
    if (loadStatus != NOERROR) {
      if (temporary) DeleteRecordList(c->session, temporary);
      return finish(loadStatus);
    }
    list = temporary;
  }

  // Looked at before the copy starts, because a refusal in the middle of a row would leave half of
  // it in the output.
  if (action == ACT_APPEND_ROW && rowRefused(list, c->rangeFirst, c->rangeLast)) {
    c->errorWord = ERRC_FORMULA;  // 20017: a row with a merged cell
    if (temporary) DeleteRecordList(c->session, temporary);
    return finish(STS_GENERIC_FAILURE);
  }
  if (action == ACT_APPEND_ROW && c->number2 == 0) {
    c->rowCopyPendingParagraph = c->rowCopyPendingReference = c->rowCopyPendingText = 1;
    c->rowCopyNestedDepth = 0;
  }

  c->previousSignature = 0;
  c->lastCopiedBeginType = 0;
  STATUS result = NOERROR;
  recnode_info* start = list ? list->head : nullptr;
  // A row of a sort is found by its number: each row copy costs its own
  // records, not a walk from the item's head (no backward look-ups are
  // needed without renumbering).
  if (sameItem && c->rowNodes && c->paragraphIdShift == 0 && c->rangeFirst >= 1 &&
      c->rangeFirst <= c->rowNodeCount && c->rowNodes[c->rangeFirst]) {
    start = c->rowNodes[c->rangeFirst];
    ins.position = c->rangeFirst - 1;
  }
  // A node of length 0 ends the walk just as the end of the list does.
  for (recnode_info* node = start; node && node->length > 0; node = node->next) {
    ++ins.position;
    c->currentNode = node;
    const uint16_t signature = node->signature;
    // The depth rises before the begin record is copied and falls after the end record is, so both
    // are handled at the depth of the table they belong to.
    if (!c->rewrite && (signature == SIG_CD_TABLEBEGIN || signature == SIG_CD_NESTEDTABLEBEGIN) &&
        c->tableDepth < 9)
      ++c->tableDepth;
    STATUS s = CopyRecordWithFixups(node->data, signature, node->length, c);
    if (s == STS_END_OF_WALK) break;  // past the range: the rest would be skipped one by one
    if (s != NOERROR && s != STS_SKIPPED_RECORD) {
      result = s;
      break;
    }
    if (!c->rewrite && (signature == SIG_CD_TABLEEND || signature == SIG_CD_NESTEDTABLEEND) && c->tableDepth > 0)
      --c->tableDepth;
    // Records ahead of the range come back with NOERROR and reach this line, which lets renumber
    // find their definitions later. The entry points at the node, so the list has to outlive the
    // walk.
    if (signature == SIG_CD_PABDEFINITION) ins.sourcePabs[node->length >= 6 ? rd16(node->data + 4) : 0] = node;
    c->previousSignature = signature;
  }
  // The maps of the insertion point into this list, so it can go only once the walk is over.
  if (temporary) DeleteRecordList(c->session, temporary);

  // A section target gets the current definition and then its reference behind the copied records.
  // The definition has to come first, as the reference names it.
  if (result == NOERROR && c->chunk && c->chunk->TargetType == TARGET_SECTION) {
    result = writePab(c->currentPab, c);
    if (result == NOERROR) result = WriteRecord(c->currentPabRef, SIG_CD_PABREFERENCE, 4, &c->writer);
  }
  return finish(result);
}

STATUS CopyRecordWithFixups(const uint8_t* record, uint16_t signature, uint32_t length, alterctx_info* c) {
  insertion_info* ins = c ? c->insertion : nullptr;
  if (!ins || !record) return STS_BAD_ARGUMENT;
  if (c->rangeFirst != 0) {
    // Not an error and not the end: the walk has to pass these records to collect the definitions
    // among them.
    if (ins->position < c->rangeFirst) return NOERROR;
    if (ins->position > c->rangeLast) return STS_END_OF_WALK;
  }
  if (c->action == ACT_APPEND_ROW) {
    // The row stays within its own item, where its paragraph definitions already exist, so they
    // are not written again.
    if (signature == SIG_CD_PABDEFINITION) return NOERROR;
    if (RowCopyRefusesCell(record, signature, length)) {
      c->errorWord = ERRC_FORMULA;
      return STS_GENERIC_FAILURE;
    }
    if (c->number2 == 0) {
      bool keep = false;
      std::vector<uint8_t> cell;
      STATUS s = RowCopyRecord(record, signature, length, c, &keep, &cell);
      if (s != NOERROR || !keep) return s;
      // RowCopyRecord can hand back a changed record in cell, which is then written in place of
      // the original under the same signature.
      if (!cell.empty()) return writeWithFixups(cell.data(), signature, static_cast<uint32_t>(cell.size()), c);
      s = writeWithFixups(record, signature, length, c);
      // The follow-up belongs behind the reference, so it runs only after that was written without
      // an error.
      if (s == NOERROR && signature == SIG_CD_PABREFERENCE) s = RowCopyAfterReference(c);
      return s;
    }
  }
  return writeWithFixups(record, signature, length, c);
}

// Applies the face, link, resource, object and attachment fix-ups without renumbering, cell
// margins or field capture. It needs an insertion in the context, because the link table and both
// notes are read from there.
STATUS CopyItemRecord(const uint8_t* record, uint16_t signature, uint32_t length, alterctx_info* c) {
  insertion_info* ins = c ? c->insertion : nullptr;
  if (!ins || !record) return STS_BAD_ARGUMENT;
  SessionWorkState* ws = c->session->WorkState;
  if (signature == SIG_CD_TEXT && length >= kTextHeadLength && ws->FaceRemap.count > 0 && record[4] >= kFaceLimit) {
    for (uint16_t i = 0; i < ws->FaceRemap.count && i < 255; ++i) {
      if (ws->FaceRemap.from[i] != record[4] || ws->FaceRemap.to[i] >= kRemapLimit) continue;
      std::vector<uint8_t> bytes(record, record + length);
      bytes[4] = ws->FaceRemap.to[i];
      return writeBytes(bytes, signature, c);
    }
  }
  if (signature == SIG_CD_LINK) return rewriteLink(record, length, c);
  if (isResourceRecord(signature)) {
    STATUS s = rewriteResource(record, signature, length, c);
    if (s != STS_SKIPPED_RECORD) return s;
  }
  STATUS s = WriteRecord(record, signature, length, &c->writer);
  if (s != NOERROR) return s;
  if (signature == SIG_CD_OLEOBJECT) return copyOleObject(record, length, c);
  if (signature == SIG_CD_HOTSPOTBEGIN || signature == SIG_CD_HOTSPOTBEGIN2) return copyAttachment(record, length, c);
  return NOERROR;
}

void FindHighestPabID(alterctx_info* c) {
  if (!c) return;
  const uint16_t highest = FindHighestPabID(c->inputList);
  // The value only rises: with 45 stored, a highest id of 30 in the list changes nothing.
  if (highest > c->highestPabId) c->highestPabId = highest;
}

STATUS CopyTemplateRow(alterctx_info* c) {
  const querycounters_info& q = c->session->WorkState->QueryCounters;
  // The row to copy is the range in the counters, so it must have been found beforehand. A first
  // number of 0 means that it was not.
  if (q.FirstRecordNumber == 0 || q.LastRecordNumber < q.FirstRecordNumber) return STS_BAD_ARGUMENT;
  const uint32_t number = c->recordNumber;
  recnode_info* node = c->currentNode;
  // The insertion restores the range it was given, which is the template's, so the caller's own
  // range has to be kept here. The current node moves during the copy and is kept as well.
  const uint32_t first = c->rangeFirst;
  const uint32_t last = c->rangeLast;
  c->rangeFirst = q.FirstRecordNumber;
  c->rangeLast = q.LastRecordNumber;
  // A base of 0 leaves the paragraph ids alone, since the row is copied within its own item.
  STATUS status = InsertSourceItemRecords(c->chunk, c, 0);
  c->rangeFirst = first;
  c->rangeLast = last;
  c->recordNumber = number;
  c->currentNode = node;
  if (status == NOERROR) MarkItemModified(c);
  return status;
}

// Inside a table target: the copied row goes in before the end of the
// table it belongs to, and the pre-table block counts one row more.
STATUS AppendRowCase(alteremit_info* emit, alterctx_info* c) {
  // The row is added once; after that the remaining records pass through untouched.
  if (c->found != 0) return NOERROR;
  const uint16_t signature = emit->signature;
  // The row count is the byte at offset 8, so the record has to be longer than 8 bytes.
  if (signature == SIG_CD_PRETABLEBEGIN && emit->length > 8 && c->tableDepth == c->rowTableDepth + 1) {
    auto* copy = static_cast<uint8_t*>(TRACKED_ALLOC(c->session, emit->length, 0));
    if (!copy) return STS_OUT_OF_MEMORY;
    // The count is raised in a copy, so the record the walk is reading stays as it was. The block
    // is handed on through trackedBlock.
    std::memcpy(copy, emit->record, emit->length);
    ++copy[8];
    emit->record = copy;
    emit->trackedBlock = copy;
    return NOERROR;
  }
  if ((signature == SIG_CD_TABLEEND || signature == SIG_CD_NESTEDTABLEEND) && c->tableDepth == c->rowTableDepth) {
    // The table's end record has not been written yet, so the new row lands inside the table. On
    // failure found stays 0 and the status goes back to the caller.
    STATUS status = CopyTemplateRow(c);
    if (status == NOERROR) c->found = 1;
    return status;
  }
  return NOERROR;
}

bool ReadNoteLinkTable(DHANDLE note, bool formLinksFirst, std::vector<uint8_t>* links) {
  links->clear();
  // With formLinksFirst the second name is null, so a design note is not searched for $Links.
  const char* names[2] = {formLinksFirst ? "$FormLinks" : "$Links", formLinksFirst ? nullptr : "$FormLinks"};
  for (const char* name : names) {
    if (!name) continue;
    BLOCKID item, value;
    uint32_t length = 0;
    if (NSFItemInfo(note, name, static_cast<uint16_t>(std::strlen(name)), &item, nullptr, &value, &length) !=
        NOERROR)
      continue;
    auto* base = static_cast<const uint8_t*>(HostMemLock(value.handle));
    bool found = false;
    // The value starts with a type word and a 2-byte count, so fewer than 4 bytes cannot hold a
    // table.
    if (base && length >= 4) {
      const uint8_t* v = base + value.offset;
      // Only the links the value holds: a count past its end is cut.
      const uint32_t count = std::min<uint32_t>(rd16(v + 2), (length - 4) / kNoteLinkSize);
      links->assign(v + 4, v + 4 + size_t{count} * kNoteLinkSize);
      found = true;
    }
    if (base) HostMemUnlock(value.handle);
    // The first item that exists decides: if its value cannot be used the answer is false, and the
    // other name is not tried.
    return found;
  }
  return false;
}
