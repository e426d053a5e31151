// CD files: an item written out as one, and one appended to an output
// through the record writer.
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "core/edit_filters.h"
#include "core/paragraphs.h"
#include "core/record_writer.h"
#include "core/rt_item.h"
#include "core/session.h"
#include "core/signatures.h"
#include "core/status.h"
#include "core/alter_contract.h"
#include "core/rt_chunk.h"
#include "host/host_canonical.h"
#include "host/host_filters.h"
#include "host/host_mem.h"
#include "host/host_store.h"

namespace {

constexpr char kFontsItem[] = "$Fonts";
constexpr uint16_t kParagraphIdGap = 125;
constexpr uint8_t kFirstNoteFace = 5;     // faces below are the standard ones
constexpr uint8_t kRemapFaceLimit = 200;  // remapped faces at or above are not used

// Writes a found value without its data-type word.
bool writeValue(FILE* f, BLOCKID value, uint32_t length) {
  if (length <= 2) return true;
  const auto* p = static_cast<const uint8_t*>(HostMemLock(value.handle));
  if (!p) return false;
  const bool ok = std::fwrite(p + value.offset + 2, 1, length - 2, f) == length - 2;
  HostMemUnlock(value.handle);
  return ok;
}

// Writes the note's font item first, if there is one, then every item of the given name in the
// order the host finds them. Having no such item is not an error: the file then holds just the
// header and any fonts.
STATUS writeItems(QuelmRTItem* item, FILE* f) {
  const DHANDLE note = item->Handle;
  BLOCKID at{}, value{};
  uint16_t type = 0;
  uint32_t length = 0;
  STATUS s = NSFItemInfo(note, kFontsItem, sizeof kFontsItem - 1, &at, &type, &value, &length);
  if (s == NOERROR) {
    if (type != TYPE_COMPOSITE) return STS_GENERIC_FAILURE;
    if (!writeValue(f, value, length)) return ERR_HOST_IO;
  } else if (s != ERR_ITEM_NOT_FOUND) {
    return ERR(s);
  }
  const char* name = item->itemName;
  const auto nameLength = static_cast<uint16_t>(std::strlen(name));
  s = NSFItemInfo(note, name, nameLength, &at, &type, &value, &length);
  while (s == NOERROR) {
    // A single item of another type ends the export, even after earlier ones were written.
    if (type != TYPE_COMPOSITE) {
      item->errorCode = ERRC_NOT_RICH_TEXT;
      return STS_GENERIC_FAILURE;
    }
    if (!writeValue(f, value, length)) return ERR_HOST_IO;
    // Continues from the item just written; running out of items is the normal end of the loop.
    s = NSFItemInfoNext(note, at, name, nameLength, &at, &type, &value, &length);
  }
  return s == ERR_ITEM_NOT_FOUND ? NOERROR : ERR(s);
}

// Adds to the 16-bit id at the given byte position and wraps on overflow. A record too short to
// hold the id is left unchanged. The copies through memcpy avoid any alignment demand on the
// record.
void addOffset(uint8_t* record, uint32_t length, uint32_t at, uint16_t offset) {
  if (length < at + 2) return;
  uint16_t id;
  std::memcpy(&id, record + at, 2);
  id = static_cast<uint16_t>(id + offset);
  std::memcpy(record + at, &id, 2);
}

// Must name the same signatures as shiftParagraphIds: the caller copies and shifts a record only
// when this returns true.
bool carriesParagraphIds(uint16_t signature) {
  switch (signature) {
    case SIG_CD_PABFORMREF:
    case SIG_CD_PABREFERENCE:
    case SIG_CD_STYLENAME:
    case SIG_CD_PABDEFINITION:
    case SIG_CD_PABHIDE: return true;
    default: return false;
  }
}

void shiftParagraphIds(uint16_t signature, uint8_t* record, uint32_t length, uint16_t offset) {
  switch (signature) {
    case SIG_CD_PABFORMREF:
      // This record holds two paragraph ids, and both must move by the same amount to keep
      // matching the shifted definitions.
      addOffset(record, length, 2, offset);
      addOffset(record, length, 4, offset);
      break;
    case SIG_CD_PABREFERENCE: addOffset(record, length, 2, offset); break;
    case SIG_CD_STYLENAME: addOffset(record, length, 6, offset); break;
    case SIG_CD_PABDEFINITION:
    case SIG_CD_PABHIDE: addOffset(record, length, 4, offset); break;
    default: break;
  }
}

}  // namespace

STATUS ExportItemToCDFile(QuelmRTItem* item, const char* path) {
  if (!item || !path || !item->itemName) return STS_BAD_ARGUMENT;
  if (!item->Handle) return STS_NOTHING_TO_WORK_ON;
  // An existing file is emptied at this point, and a later failure leaves whatever was written so
  // far in place.
  FILE* f = std::fopen(path, "w+b");
  if (!f) return STS_NOTHING_TO_WORK_ON;
  const uint8_t header[2] = {1, 0};
  STATUS status = std::fwrite(header, 1, sizeof header, f) == sizeof header ? NOERROR : ERR_HOST_IO;
  if (status == NOERROR) status = writeItems(item, f);
  // Buffered bytes may reach the disk only on closing, so a failed close counts as a write error,
  // unless an earlier error is already being reported.
  if (std::fclose(f) != 0 && status == NOERROR) status = ERR_HOST_IO;
  return status;
}

STATUS AppendCDFile(const char* path, alterctx_info* c) {
  if (!path || !c || !c->session || !c->session->WorkState) return STS_BAD_ARGUMENT;
  SessionWorkState* ws = c->session->WorkState;
  // Moves the file's paragraph ids past those in use in the session: with ParagraphId at 10 the
  // shift is 135, so id 1 becomes 136. It must be set before the enumeration, whose callback reads
  // it.
  c->paragraphIdShift = static_cast<uint16_t>(ws->ParagraphId + kParagraphIdGap);
  // The default paragraph: one-inch margins and half-inch tabs.
  CDPABDEFINITION& pab = c->defaultPab.pab;
  pab.signature = SIG_CD_PABDEFINITION;
  pab.length = HostCanonicalSize(110);
  pab.id = 1;
  pab.justification = pab.lineSpacing = pab.spacingAbove = pab.spacingBelow = 0;
  pab.leftMargin = 1440;
  pab.rightMargin = 0;
  pab.firstLineLeftMargin = 1440;
  pab.tabCount = 0;
  pab.tabs[0] = 720;
  pab.flags = 0;
  pab.flags2 = 0;
  // A remapping left by an earlier merge belongs to other records.
  ws->FaceRemap.count = 0;
  // Each record of the file comes back through AppendCDFileRecord with c as its context.
  const STATUS status = HostCdFileEnumerate(path, &AppendCDFileRecord, c);
  if (status != NOERROR) {
    // The run hands its error word to the chunk when it ends.
    c->errorWord = ERRC_CD_FILE;
    if (c->chunk) c->chunk->errorCode = ERRC_CD_FILE;
  }
  return status;
}

// Passes one record to the output: font tables are merged into the target item instead of being
// written, text may get a new face, paragraph records get shifted ids, and the rest goes through
// unchanged.
STATUS AppendCDFileRecord(const uint8_t* record, uint16_t signature, uint32_t length, void* context) {
  auto* c = static_cast<alterctx_info*>(context);
  if (!record || !c || !c->session || !c->session->WorkState) return STS_BAD_ARGUMENT;
  SessionWorkState* ws = c->session->WorkState;
  if (signature == SIG_CD_FONTTABLE) {
    if (!c->writer.item) return STS_BAD_ARGUMENT;
    return c->writer.item->MergeWithCDFONTTABLE(record, signature, length);
  }
  // The incoming record is read-only, so changes are made in this copy, which is filled only when
  // needed; it stays alive until WriteRecord returns.
  std::vector<uint8_t> copy;
  auto takeCopy = [&]() -> bool {
    try {
      copy.assign(record, record + length);
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  };
  if (signature == SIG_CD_TEXT) {
    const auto& remap = ws->FaceRemap;
    // Byte 4 is the face number of the text; the length test keeps the read inside the record.
    if (remap.count > 0 && length > 4 && record[4] >= kFirstNoteFace) {
      for (uint16_t i = 0; i < remap.count && i < sizeof remap.from; ++i) {
        // With an entry from 7 to 12, text in face 7 is written in face 12. If no usable entry
        // matches, the text keeps its face and is written as it came.
        if (remap.from[i] != record[4] || remap.to[i] >= kRemapFaceLimit) continue;
        if (!takeCopy()) return STS_OUT_OF_MEMORY;
        copy[4] = remap.to[i];
        return WriteRecord(copy.data(), signature, length, &c->writer);
      }
    }
  } else if (c->paragraphIdShift != 0) {
    if (carriesParagraphIds(signature)) {
      if (!takeCopy()) return STS_OUT_OF_MEMORY;
      shiftParagraphIds(signature, copy.data(), length, c->paragraphIdShift);
      return WriteRecord(copy.data(), signature, length, &c->writer);
    }
  }
  return WriteRecord(record, signature, length, &c->writer);
}
