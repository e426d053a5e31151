#include "core/font_table.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "core/option_strings.h"
#include "core/session.h"
#include "core/signatures.h"
#include "core/status.h"

namespace {

constexpr uint16_t kMaxFaceId = 255;

#pragma pack(push, 1)
struct FontTableHeader {
  uint16_t signature;
  uint16_t length;
  uint16_t faceCount;
};
struct FontTableFace {
  uint8_t faceId;
  uint8_t family;
  char name[kFaceNameSize];
};
#pragma pack(pop)
static_assert(sizeof(FontTableHeader) == kFontTableHeaderSize);
static_assert(sizeof(FontTableFace) == kFontTableFaceSize);

// Largest record length the 16-bit length field can state, in whole faces.
constexpr size_t kMaxRecordFaces = (0xFFFF - kFontTableHeaderSize) / kFontTableFaceSize;

fontface_info makeFace(uint8_t id, uint8_t family, const char* name) {
  fontface_info f{};
  f.faceId = id;
  f.family = family;
  size_t n = std::min(std::strlen(name), kFaceNameSize - 1);
  std::memcpy(f.name, name, n);
  return f;
}

void appendFace(std::vector<uint8_t>* out, const fontface_info& face) {
  FontTableFace entry{};
  entry.faceId = face.faceId;
  entry.family = face.family;
  std::memcpy(entry.name, face.name, kFaceNameSize);
  entry.name[kFaceNameSize - 1] = '\0';
  const auto* bytes = reinterpret_cast<const uint8_t*>(&entry);
  out->insert(out->end(), bytes, bytes + sizeof entry);
}

void writeHeader(std::vector<uint8_t>* out, size_t faceCount) {
  FontTableHeader header{SIG_CD_FONTTABLE,
                         static_cast<uint16_t>(kFontTableHeaderSize + kFontTableFaceSize * faceCount),
                         static_cast<uint16_t>(faceCount)};
  std::memcpy(out->data(), &header, sizeof header);
}

// Same name as stored: whole names, ignoring case.
bool sameName(const char* a, const char* b) { return EqualsNoCase(a, b); }

// "equals the given name in its first 31 characters, ignoring case"
bool samePrefix31(const char* stored, const char* name) {
  char cut[kFaceNameSize];
  size_t n = std::min(std::strlen(name), kFaceNameSize - 1);
  std::memcpy(cut, name, n);
  cut[n] = '\0';
  return EqualsNoCase(stored, cut);
}

uint8_t largestId(const std::vector<fontface_info>& faces) {
  uint8_t largest = 4;
  for (const fontface_info& f : faces) largest = std::max(largest, f.faceId);
  return largest;
}

// Finds "$Fonts" of a note: 0 found (composite), 546 none, 257 not
// composite, or the failing status.
STATUS lookupFontTable(DHANDLE note, FontTableItem* item) {
  STATUS s = ERR(ReadFontTableItem(note, item));
  if (s != NOERROR) return s;
  if (item->dataType != kCompositeDataType) return STS_GENERIC_FAILURE;
  return NOERROR;
}

// The table of a note's value: the record must stand at its start.
STATUS readItemTable(const FontTableItem& item, std::vector<fontface_info>* faces) {
  const uint8_t* begin = item.value.data();
  return ReadFontTableRecord(begin, begin + item.value.size(), faces);
}

}  // namespace

STATUS ReadFontTableRecord(const uint8_t* begin, const uint8_t* end, std::vector<fontface_info>* faces) {
  if (!begin || !end || end < begin || !faces) return STS_GENERIC_FAILURE;
  const size_t available = static_cast<size_t>(end - begin);
  if (available < sizeof(FontTableHeader)) return STS_GENERIC_FAILURE;
  FontTableHeader header;
  std::memcpy(&header, begin, sizeof header);
  if (header.signature != SIG_CD_FONTTABLE) return STS_GENERIC_FAILURE;
  const size_t expected = kFontTableHeaderSize + size_t{kFontTableFaceSize} * header.faceCount;
  if (header.length != expected || header.length > available) return STS_GENERIC_FAILURE;

  std::vector<fontface_info> read;
  read.reserve(header.faceCount);
  const uint8_t* p = begin + kFontTableHeaderSize;
  for (uint16_t i = 0; i < header.faceCount; ++i, p += kFontTableFaceSize) {
    FontTableFace entry;
    std::memcpy(&entry, p, sizeof entry);
    fontface_info f{};
    f.faceId = entry.faceId;
    f.family = entry.family;
    std::memcpy(f.name, entry.name, kFaceNameSize);
    f.name[kFaceNameSize - 1] = '\0';  // a stored name without its zero is cut to 31
    read.push_back(f);
  }
  faces->swap(read);
  return NOERROR;
}

STATUS BuildFontTableRecord(const fontface_info* faces, size_t count, std::vector<uint8_t>* out) {
  if (!out || (count && !faces) || count > kMaxRecordFaces) return STS_GENERIC_FAILURE;
  std::vector<uint8_t> bytes(kFontTableHeaderSize);
  bytes.reserve(kFontTableHeaderSize + kFontTableFaceSize * count);
  for (size_t i = 0; i < count; ++i) appendFace(&bytes, faces[i]);
  writeHeader(&bytes, count);
  out->swap(bytes);
  return NOERROR;
}

STATUS QuelmRTItem::RecordFontFaces(const uint8_t* begin, const uint8_t* end) {
  if (!state) return STS_GENERIC_FAILURE;
  if (!begin) {
    state->faceCount = kStandardFaceCount;
    return NOERROR;
  }
  std::vector<fontface_info> faces;
  STATUS s = ReadFontTableRecord(begin, end, &faces);
  if (s != NOERROR) return s;
  // The face table holds the first 247 faces of a note; the adders and
  // merges below refuse to grow a note past that.
  const size_t n = std::min(faces.size(), size_t{kMaxNoteFaces});
  std::copy(faces.begin(), faces.begin() + static_cast<std::ptrdiff_t>(n), state->faces + kStandardFaceCount);
  state->faceCount = static_cast<uint16_t>(kStandardFaceCount + n);
  return NOERROR;
}

STATUS QuelmRTItem::InitialFontTable() {
  FontTableItem item;
  STATUS s = lookupFontTable(Handle, &item);
  if (s == ERR_ITEM_NOT_FOUND) return RecordFontFaces(nullptr, nullptr);
  if (s != NOERROR) return s;
  return RecordFontFaces(item.value.data(), item.value.data() + item.value.size());
}

uint8_t QuelmRTItem::AddToFontTable(const char* name, uint8_t family) {
  if (!name || !*name) return 0;
  // Generic families are the standard faces and need no entry.
  if (std::strcmp(name, "sans-serif") == 0) return 1;
  if (std::strcmp(name, "serif") == 0 || std::strcmp(name, "cursive") == 0 || std::strcmp(name, "fantasy") == 0)
    return 0;
  if (std::strcmp(name, "monospace") == 0) return 4;

  FontTableItem item;
  STATUS s = lookupFontTable(Handle, &item);
  std::vector<uint8_t> value;
  uint8_t newId;
  if (s == ERR_ITEM_NOT_FOUND) {
    const fontface_info face = makeFace(kFirstAddedFaceId, family, name);
    if (BuildFontTableRecord(&face, 1, &value) != NOERROR) return 0;
    newId = kFirstAddedFaceId;
    item.dataType = kCompositeDataType;
  } else {
    if (s != NOERROR) return 0;
    std::vector<fontface_info> faces;
    if (readItemTable(item, &faces) != NOERROR) return 0;
    for (const fontface_info& f : faces)
      if (samePrefix31(f.name, name)) return f.faceId;
    const uint8_t largest = largestId(faces);
    // No id left, or a face the face table could not hold: refused.
    if (largest >= kMaxFaceId || faces.size() >= kMaxNoteFaces) return 0;
    newId = static_cast<uint8_t>(largest + 1);
    // The stored entries are kept byte for byte; one entry is added.
    FontTableHeader header;
    std::memcpy(&header, item.value.data(), sizeof header);
    value.assign(item.value.begin(), item.value.begin() + header.length);
    appendFace(&value, makeFace(newId, family, name));
    writeHeader(&value, faces.size() + 1);
  }
  // The note's table is replaced only by a complete new value, and the face
  // table follows only what the note now holds.
  if (ReplaceFontTableItem(Handle, item.dataType, value.data(), static_cast<uint32_t>(value.size())) != NOERROR)
    return 0;
  if (RecordFontFaces(value.data(), value.data() + value.size()) != NOERROR) return 0;
  return newId;
}

uint8_t QuelmRTItem::DefineFont(const char* name) { return IsConnected ? AddToFontTable(name, 0) : 0; }

int QuelmRTItem::FindFaceByID(uint8_t faceId, char* buffer) const {
  if (!state || !buffer) return 0;
  const uint16_t count = std::min(state->faceCount, kMaxFaces);
  for (uint16_t i = 0; i < count; ++i) {
    if (state->faces[i].faceId == faceId) {
      std::memcpy(buffer, state->faces[i].name, kFaceNameSize);
      buffer[kFaceNameSize - 1] = '\0';
      return 1;
    }
  }
  return 0;
}

namespace {

// Merges a source table into the item's note table: fills the remapping
// and builds the new note table. added tells whether faces were appended.
STATUS mergeInto(const FontTableItem& own, const std::vector<fontface_info>& ownFaces,
                 const std::vector<fontface_info>& sourceFaces, SessionWorkState* ws, std::vector<uint8_t>* value,
                 bool* added) {
  *added = false;
  // The remapping holds one slot per source face and ids are 8 bits wide.
  if (sourceFaces.size() > kMaxFaces) return STS_GENERIC_FAILURE;
  try {
    FontTableHeader header;
    std::memcpy(&header, own.value.data(), sizeof header);
    value->reserve(header.length + kFontTableFaceSize * sourceFaces.size());
    value->assign(own.value.begin(), own.value.begin() + header.length);
  } catch (const std::bad_alloc&) {
    return STS_OUT_OF_MEMORY;
  }
  unsigned nextId = largestId(ownFaces) + 1u;
  size_t total = ownFaces.size();
  auto& remap = ws->FaceRemap;
  for (size_t i = 0; i < sourceFaces.size(); ++i) {
    const fontface_info& source = sourceFaces[i];
    remap.from[i] = source.faceId;
    remap.to[i] = 255;
    const fontface_info* match = nullptr;
    for (const fontface_info& f : ownFaces) {
      if (sameName(f.name, source.name)) {
        match = &f;
        break;
      }
    }
    if (match) {
      remap.to[i] = match->faceId;
      if (match->faceId != source.faceId) remap.count = static_cast<uint16_t>(i + 1);
      continue;
    }
    // A face that would need an id beyond 255, or that the face table
    // could not hold, stops the merge before anything is written.
    if (nextId > kMaxFaceId || total >= kMaxNoteFaces) return STS_GENERIC_FAILURE;
    remap.to[i] = static_cast<uint8_t>(nextId);
    appendFace(value, makeFace(static_cast<uint8_t>(nextId), source.family, source.name));
    remap.count = static_cast<uint16_t>(i + 1);
    ++nextId;
    ++total;
    *added = true;
  }
  writeHeader(value, total);
  return NOERROR;
}

}  // namespace

STATUS QuelmRTItem::MergeFontTables(DHANDLE sourceNote) {
  if (!session || !session->WorkState) return STS_BAD_ARGUMENT;
  SessionWorkState* ws = session->WorkState;
  ws->FaceRemap.count = 0;

  FontTableItem own;
  STATUS ownStatus = lookupFontTable(Handle, &own);
  if (ownStatus != NOERROR && ownStatus != ERR_ITEM_NOT_FOUND) return ownStatus;

  FontTableItem source;
  STATUS s = lookupFontTable(sourceNote, &source);
  if (s == ERR_ITEM_NOT_FOUND) return NOERROR;
  if (s != NOERROR) return s;
  std::vector<fontface_info> sourceFaces;
  if ((s = readItemTable(source, &sourceFaces)) != NOERROR) return s;

  if (ownStatus == ERR_ITEM_NOT_FOUND) {
    // The note takes the source table as it is: ids stay, nothing to remap.
    s = ERR(ReplaceFontTableItem(Handle, source.dataType, source.value.data(),
                                 static_cast<uint32_t>(source.value.size())));
    if (s != NOERROR) return s;
    return RecordFontFaces(source.value.data(), source.value.data() + source.value.size());
  }

  std::vector<fontface_info> ownFaces;
  if ((s = readItemTable(own, &ownFaces)) != NOERROR) return s;

  // Same names at the same places with the same ids: nothing to do.
  bool same = sourceFaces.size() <= ownFaces.size();
  for (size_t i = 0; same && i < sourceFaces.size(); ++i)
    same = sameName(sourceFaces[i].name, ownFaces[i].name) && sourceFaces[i].faceId == ownFaces[i].faceId;
  if (same) return NOERROR;

  std::vector<uint8_t> value;
  bool added = false;
  if ((s = mergeInto(own, ownFaces, sourceFaces, ws, &value, &added)) != NOERROR) return s;
  if (!added) return NOERROR;  // the note already names every source face
  s = ERR(ReplaceFontTableItem(Handle, source.dataType, value.data(), static_cast<uint32_t>(value.size())));
  if (s != NOERROR) return s;
  return RecordFontFaces(value.data(), value.data() + value.size());
}

STATUS QuelmRTItem::MergeWithCDFONTTABLE(const uint8_t* record, uint16_t signature, uint32_t length) {
  if (!record || !session || !session->WorkState) return STS_BAD_ARGUMENT;
  SessionWorkState* ws = session->WorkState;
  ws->FaceRemap.count = 0;

  std::vector<fontface_info> sourceFaces;
  STATUS s = ReadFontTableRecord(record, record + length, &sourceFaces);
  if (s != NOERROR) return s;

  FontTableItem own;
  s = lookupFontTable(Handle, &own);
  if (s == ERR_ITEM_NOT_FOUND) {
    s = ERR(ReplaceFontTableItem(Handle, kCompositeDataType, record, length));
    if (s != NOERROR) return s;
    return RecordFontFaces(record, record + length);
  }
  if (s != NOERROR) return s;
  std::vector<fontface_info> ownFaces;
  if ((s = readItemTable(own, &ownFaces)) != NOERROR) return s;

  std::vector<uint8_t> value;
  bool added = false;
  if ((s = mergeInto(own, ownFaces, sourceFaces, ws, &value, &added)) != NOERROR) return s;
  if (!added) return NOERROR;
  s = ERR(ReplaceFontTableItem(Handle, kCompositeDataType, value.data(), static_cast<uint32_t>(value.size())));
  if (s != NOERROR) return s;
  return RecordFontFaces(value.data(), value.data() + value.size());
}
