// The note's font table ("$Fonts"): its record read into and built from an
// item's face table, and the note access that reads and replaces it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/rt_item.h"
#include "host/host_types.h"

// The stored record: a 6-byte header {signature, length, face count}
// followed by one 34-byte entry {face id, family, name[32]} per face.
constexpr uint16_t kFontTableHeaderSize = 6;
constexpr uint16_t kFontTableFaceSize = 34;
constexpr size_t kFaceNameSize = 32;  // 31 characters and a zero
// Faces of a note the face table holds after the standard ones.
constexpr uint16_t kMaxNoteFaces = kMaxFaces - kStandardFaceCount;
constexpr uint16_t kFirstAddedFaceId = 5;
constexpr uint16_t kCompositeDataType = 1;

// Reads a font table record from [begin, end): the signature, the header's
// length and face count are checked against each other and against the
// bytes there before any entry is read. Names are cut to 31 characters.
// 0, or 257 when the bytes are no sound font table.
STATUS ReadFontTableRecord(const uint8_t* begin, const uint8_t* end, std::vector<fontface_info>* faces);

// Builds the bytes of a font table record holding the given faces.
// 0, or 257 when the record would pass its 16-bit length.
STATUS BuildFontTableRecord(const fontface_info* faces, size_t count, std::vector<uint8_t>* out);

// ---- Note access: the only code that touches "$Fonts" in a note. ----

struct FontTableItem {
  uint16_t dataType = 0;
  std::vector<uint8_t> value;  // the item's value past its data-type word
};

// Reads "$Fonts" of a note: 0 with its data type and value, 546 when the
// note has none, or the failing status.
STATUS ReadFontTableItem(DHANDLE note, FontTableItem* out);

// Replaces "$Fonts" of a note with a complete new value. The caller builds
// the whole value first; on failure the note keeps its old value and the
// status is returned.
STATUS ReplaceFontTableItem(DHANDLE note, uint16_t dataType, const uint8_t* value, uint32_t length);
