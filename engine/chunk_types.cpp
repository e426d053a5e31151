// The start and end tests of one definition level for one record. Records
// are stored data: every read is checked against the record's own length.
#include "engine/chunk_types.h"

#include <cstring>

#include "core/record_list.h"
#include "core/signatures.h"
#include "core/alter_contract.h"
#include "core/chunk_definitions.h"

namespace {

constexpr uint32_t kTextHeadLength = 8;
constexpr uint16_t kMaxIndexLookedAt = 100;

template <size_t N>
bool in(uint16_t signature, const uint16_t (&slots)[N]) {
  return SignatureIn(signature, slots, static_cast<int>(N));
}

bool read16(const uint8_t* record, uint32_t length, uint32_t at, uint16_t* value) {
  if (!record || length < at + 2) return false;
  *value = static_cast<uint16_t>(record[at] | (record[at + 1] << 8));
  return true;
}

bool read32(const uint8_t* record, uint32_t length, uint32_t at, uint32_t* value) {
  if (!record || at > length || length - at < 4) return false;
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | record[at + static_cast<uint32_t>(i)];
  *value = v;
  return true;
}

bool isTextEffect(uint16_t signature) { return signature == SIG_CD_TEXTEFFECT || signature == SIG_CD_REC_FFE5; }

bool isTextLikeType(uint16_t type) {
  switch (type) {
    case TARGET_TEXT:
    case TARGET_STYLIZEDTEXT:
    case TARGET_NONBLANKTEXT:
    case TARGET_HTML:
    case TARGET_XML:
    case TARGET_XHTML:
    case TARGET_DELIMITEDHTML:
      return true;
    default:
      return false;
  }
}

bool isParagraphType(uint16_t type) { return type == TARGET_PARAGRAPH || type == TARGET_PARAGRAPHLIST; }
bool isRowOrColumn(uint16_t type) { return type == TARGET_ROW || type == TARGET_COLUMN; }

bool isBeginOfText(const recnode_info* node) {
  if (!node || node->signature != SIG_CD_BEGIN) return false;
  uint16_t type = BlockTypeOf(node->data, node->length);
  return type == SIG_CD_TEXT || type == SIG_CD_BIDI_TEXT;
}

bool isTextNode(const recnode_info* node) { return node && IsTextRecord(node->signature); }

// The innermost open BEGIN block type, 0 when none is open.
uint16_t innermostBlock(const alterctx_info* context) {
  int depth = context->beginDepth;
  if (depth <= 0) return 0;
  if (depth > kMaxBeginDepth) depth = kMaxBeginDepth;
  return context->beginStack[depth];
}

// The text bytes of a text record node, or false.
bool textOf(const recnode_info* node, const uint8_t** text, uint32_t* length) {
  if (!isTextNode(node) || !node->data || node->length < kTextHeadLength) return false;
  *text = node->data + kTextHeadLength;
  *length = node->length - kTextHeadLength;
  return true;
}

char foldCase(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalFolded(const uint8_t* text, const char* pattern, uint32_t length) {
  for (uint32_t i = 0; i < length; ++i)
    if (foldCase(static_cast<char>(text[i])) != foldCase(pattern[i])) return false;
  return true;
}

bool startsWithFolded(const uint8_t* text, uint32_t length, const char* pattern) {
  size_t n = std::strlen(pattern);
  return n <= length && equalFolded(text, pattern, static_cast<uint32_t>(n));
}

bool endsWithFolded(const uint8_t* text, uint32_t length, const char* pattern) {
  size_t n = std::strlen(pattern);
  return n <= length && equalFolded(text + (length - n), pattern, static_cast<uint32_t>(n));
}

bool containsFolded(const uint8_t* text, uint32_t length, const char* pattern) {
  size_t n = std::strlen(pattern);
  if (n > length) return false;
  for (uint32_t at = 0; at + n <= length; ++at)
    if (equalFolded(text + at, pattern, static_cast<uint32_t>(n))) return true;
  return false;
}

// The text that a text-like level compares: the record itself, or the text
// after a BEGIN of text, after a text effect, or after a text effect and a
// BEGIN of text.
const recnode_info* ownTextNode(const recnode_info* node) {
  if (!node) return nullptr;
  if (isTextNode(node)) return node;
  if (isBeginOfText(node) && isTextNode(node->next)) return node->next;
  if (isTextEffect(node->signature)) {
    if (isTextNode(node->next)) return node->next;
    if (isBeginOfText(node->next) && isTextNode(node->next->next)) return node->next->next;
  }
  return nullptr;
}

// The first text record with text from the node on, through the rest of the item.
const recnode_info* firstTextFrom(const recnode_info* node) {
  for (; node; node = node->next)
    if (node->signature == SIG_CD_TEXT && node->length > kTextHeadLength) return node;
  return nullptr;
}

bool markersMatch(const char* const (&markers)[2], const uint8_t* text, uint32_t length, bool atStart) {
  for (const char* marker : markers) {
    if (!marker) continue;
    if (atStart ? startsWithFolded(text, length, marker) : endsWithFolded(text, length, marker)) return true;
  }
  return false;
}

// Identifier (slot 0) or name (slot 5) of an HTML attribute record: six
// 16-bit lengths after the 4-byte head, 10 reserved bytes, then the texts.
bool attributeText(const recnode_info* node, int slot, const uint8_t** text, uint32_t* length) {
  constexpr uint32_t kTextsAt = 26;
  if (!node->data || node->length < kTextsAt) return false;
  uint32_t at = kTextsAt;
  for (int i = 0; i < 6; ++i) {
    uint16_t n = 0;
    read16(node->data, node->length, 4 + 2 * static_cast<uint32_t>(i), &n);
    if (at > node->length || node->length - at < n) return false;
    if (i == slot) {
      *text = node->data + at;
      *length = n;
      return true;
    }
    at += n;
  }
  return false;
}

// A level that selects by identifier or name matches only a target whose
// attribute record carries it: a target without one never matches. The
// search ends where the target's own records end (a BEGIN or END, the end of
// the target, or the start of another one), so it never borrows the
// identifier of the next target.
bool attributeMatches(const chunkdef_info* level, const chunktype_info* row, const recnode_info* start,
                      uint16_t startSignature) {
  if (!level->matchText || !start) return false;
  const bool begin = start->signature == SIG_CD_BEGIN;
  bool wrappedSeen = false;
  for (const recnode_info* node = start->next; node; node = node->next) {
    const uint16_t s = node->signature;
    if (s == SIG_CD_BEGIN || s == SIG_CD_END) return false;
    if (begin && !wrappedSeen && s == startSignature) {
      wrappedSeen = true;  // the record the BEGIN wraps
      continue;
    }
    if (node == start->next && start->signature == SIG_CD_PRETABLEBEGIN && IsTableBeginRecord(s)) continue;
    if (in(s, row->startSignatures) || in(s, row->endSignatures)) return false;
    if (node->signature != SIG_CD_HTML_ATTRIBUTES && node->signature != SIG_CD_CELL_HTML_ATTRIBUTES) continue;
    const uint8_t* text = nullptr;
    uint32_t length = 0;
    if (!attributeText(node, level->matchKind == MATCH_ID ? 0 : 5, &text, &length)) return false;
    size_t wanted = std::strlen(level->matchText);
    return wanted == length && std::memcmp(text, level->matchText, length) == 0;
  }
  return false;
}

bool textMatches(const chunkdef_info* level, const chunktype_info* row, const recnode_info* node) {
  const bool noMatchText = !level->matchText || !*level->matchText;
  const bool markerType = row->startMarkers[0] != nullptr;
  const recnode_info* textNode =
      (level->targetType == TARGET_TEXT || (markerType && noMatchText)) ? ownTextNode(node) : firstTextFrom(node);
  const uint8_t* text = nullptr;
  uint32_t length = 0;
  if (!textOf(textNode, &text, &length)) return false;
  if (noMatchText) return markerType && markersMatch(row->startMarkers, text, length, true);
  const char* pattern = level->matchText;
  switch (level->matchKind) {
    case MATCH_EXACT:
      return std::strlen(pattern) == length && equalFolded(text, pattern, length);
    case MATCH_STARTS:
      return startsWithFolded(text, length, pattern);
    case MATCH_ENDS:
      return endsWithFolded(text, length, pattern);
    case MATCH_SUBSTRING:
      return containsFolded(text, length, pattern);
    default:
      return false;
  }
}

bool indexPasses(const chunkdef_info* level, uint32_t ordinal) {
  if (level->indexCount == 0) return true;
  uint16_t count = level->indexCount < kMaxIndexLookedAt ? level->indexCount : kMaxIndexLookedAt;
  if (count == 1) {
    uint16_t s = level->indexStart[0], e = level->indexEnd[0];
    return s < e ? (ordinal >= s && ordinal <= e) : ordinal == s;
  }
  for (uint16_t i = 0; i < count; ++i) {
    uint16_t s = level->indexStart[i], e = level->indexEnd[i];
    if (ordinal == s || (s < e && ordinal >= s && ordinal <= e)) return true;
  }
  return false;
}

// The record a BEGIN wraps: the next record whose signature is the block
// type, looking forward up to the next BEGIN or END; else the record after it.
const recnode_info* wrappedRecord(const recnode_info* begin, uint16_t blockType) {
  if (!begin) return nullptr;
  for (const recnode_info* node = begin->next; node; node = node->next) {
    if (node->signature == SIG_CD_BEGIN || node->signature == SIG_CD_END) break;
    if (node->signature == blockType) return node;
  }
  return begin->next;
}

bool isPictureRecord(uint16_t signature) { return signature >= 0x95 && signature <= 0xA0; }

bool isPicturePart(uint16_t signature, uint16_t blockType) {
  if (isPictureRecord(signature)) return true;
  switch (signature) {
    case SIG_CD_IMAGEHEADER:
    case SIG_CD_IMAGESEGMENT:
    case SIG_CD_ALTTEXT:
    case SIG_CD_CAPTION:
    case SIG_CD_HTML_ATTRIBUTES:
    case SIG_CD_IMAGEMAP:
    case SIG_CD_IMAGEMAP_AREA:
    case SIG_CD_EVENT:
    case SIG_CD_STORAGELINK:
      return true;
    case SIG_CD_BEGIN:
    case SIG_CD_END:
      return blockType == SIG_CD_IMAGEMAP || blockType == SIG_CD_IMAGEMAP_AREA;
    default:
      return false;
  }
}

bool isTableStructure(uint16_t signature) {
  return IsCellRecord(signature) || IsTableBeginRecord(signature) || IsTableEndRecord(signature) ||
         signature == SIG_CD_PRETABLEBEGIN;
}

}  // namespace

bool SignatureIn(uint16_t signature, const uint16_t* slots, int count) {
  if (signature == 0) return false;
  for (int i = 0; i < count; ++i)
    if (slots[i] == signature) return true;
  return false;
}

bool IsHotspotBegin(uint16_t s) {
  return s == SIG_CD_HOTSPOTBEGIN4 || s == SIG_CD_HOTSPOTBEGIN3 || s == SIG_CD_HOTSPOTBEGIN ||
         s == SIG_CD_HOTSPOTBEGIN2;
}
bool IsHotspotEnd(uint16_t s) { return s == SIG_CD_HOTSPOTEND3 || s == SIG_CD_HOTSPOTEND || s == SIG_CD_HOTSPOTEND2; }
bool IsHotspotRecord(uint16_t s) { return IsHotspotBegin(s) || IsHotspotEnd(s); }
bool IsCellRecord(uint16_t s) { return s == SIG_CD_TABLECELL || s == SIG_CD_NESTEDTABLECELL; }
bool IsTableBeginRecord(uint16_t s) { return s == SIG_CD_TABLEBEGIN || s == SIG_CD_NESTEDTABLEBEGIN; }
bool IsTableEndRecord(uint16_t s) { return s == SIG_CD_TABLEEND || s == SIG_CD_NESTEDTABLEEND; }
bool IsTextRecord(uint16_t s) { return s == SIG_CD_TEXT || s == SIG_CD_BIDI_TEXT; }

uint16_t BlockTypeOf(const uint8_t* record, uint32_t length) {
  uint16_t type = 0;
  return read16(record, length, 4, &type) ? type : 0;
}

int MatchTargetStart(chunkdef_info* level, const uint8_t* record, uint16_t signature, uint32_t length,
                     uint16_t previousSignature, int32_t* single, alterctx_info* context) {
  if (single) *single = 0;
  const chunktype_info* row = level ? ChunkTypeRow(level->targetType) : nullptr;
  if (!row || !context) return 0;
  const uint16_t type = level->targetType;
  const bool inside = level->position == POSITION_INSIDE;
  const recnode_info* node = context->currentNode;

  // 1. The version-4 hotspot begin and the hotspot begin after it are one hotspot.
  if (signature == SIG_CD_HOTSPOTBEGIN && previousSignature == SIG_CD_HOTSPOTBEGIN2) return 0;

  // 2. Paragraph records that belong to the paragraph before them.
  if (isParagraphType(type)) {
    if (signature == SIG_CD_PABREFERENCE &&
        (previousSignature == SIG_CD_PABDEFINITION || previousSignature == SIG_CD_PARAGRAPH ||
         previousSignature == SIG_CD_PABHIDE))
      return 0;
    if (signature == SIG_CD_PABDEFINITION) {
      if (previousSignature == SIG_CD_PARAGRAPH) return 0;
      if (!node || !node->next || node->next->signature == SIG_CD_STYLENAME) return 0;
    }
    if (signature != SIG_CD_LARGE_PARAGRAPH && context->inLargeParagraph) return 0;
  }

  // 3. Text after a text effect belongs to the effect.
  if (isTextLikeType(type) && isTextEffect(previousSignature)) {
    if (IsTextRecord(signature)) return 0;
    if (signature == SIG_CD_BEGIN) {
      uint16_t block = BlockTypeOf(record, length);
      if (block == SIG_CD_TEXT || block == SIG_CD_BIDI_TEXT) return 0;
    }
  }

  // 4. A non-blank text run: the next text, cell, hotspot end or paragraph
  // reference from here must be a text record with text.
  if (type == TARGET_NONBLANKTEXT) {
    const recnode_info* next = node;
    for (; next; next = next->next) {
      uint16_t s = next->signature;
      if (IsTextRecord(s) || IsCellRecord(s) || IsHotspotEnd(s) || s == SIG_CD_PABREFERENCE) break;
    }
    if (!next || !IsTextRecord(next->signature) || next->length <= kTextHeadLength) return 0;
  }

  // 5. A table begin after a pre-table begin is the same table.
  if (type == TARGET_TABLE && IsTableBeginRecord(signature) && context->pretableSeen) return 0;

  // 6. A BEGIN stands for the record it wraps.
  const bool wasBegin = signature == SIG_CD_BEGIN;
  if (wasBegin) {
    uint16_t block = BlockTypeOf(record, length);
    if (!inside && !in(block, row->beginTypes)) return 0;
    const recnode_info* wrapped = wrappedRecord(node, block);
    if (!wrapped) return 0;
    record = wrapped->data;
    length = wrapped->length;
    signature = wrapped->signature;
  }

  // 7. Inside a target already entered: the record lies inside unless it is
  // part of the target's own structure.
  const bool columnInside = type == TARGET_ROW && level->position == POSITION_CONTAINS && level->walkNext &&
                            level->walkNext->targetType == TARGET_COLUMN && level->walkNext->insideSeen;
  if ((inside && level->insideSeen) || columnInside) {
    uint16_t effective = signature;
    uint16_t block = innermostBlock(context);
    if (signature == SIG_CD_BEGIN || signature == SIG_CD_END)
      effective = BlockTypeOf(record, length);
    else if (block && !in(block, row->startSignatures))
      effective = block;
    return in(effective, row->contentSignatures) ? 0 : 1;
  }

  // 8. A record inside a BEGIN block of a start record is part of that block.
  if (!wasBegin && in(innermostBlock(context), row->startSignatures)) return 0;

  // 9. The start records of the kind.
  if (type != TARGET_RECORD && !in(signature, row->startSignatures)) {
    if (!(isParagraphType(type) && context->recordNumber == 1)) return 0;
  }

  // 10. A cell of a nested table starts no row or column of the outer one.
  if (isRowOrColumn(type) && IsCellRecord(signature) && level->walkPrev &&
      context->tableDepth != level->walkPrev->savedTableDepth)
    return 0;

  // 11. Hotspot kinds.
  if (row->subtypes[0]) {
    uint16_t subtype = 0;
    if (!read16(record, length, 4, &subtype) || !in(subtype, row->subtypes)) return 0;
  }

  // 12. Hotspot flags.
  if (row->forbiddenFlags[0]) {
    uint32_t flags = 0;
    if (!read32(record, length, row->forbiddenFlagOffset, &flags)) return 0;
    for (uint32_t mask : row->forbiddenFlags)
      if (flags & mask) return 0;
  }
  if (row->requiredFlags[0]) {
    uint32_t flags = 0;
    if (!read32(record, length, row->requiredFlagOffset, &flags)) return 0;
    bool any = false;
    for (uint32_t mask : row->requiredFlags) any = any || (flags & mask);
    if (!any) return 0;
  }

  // 13. Match text, identifiers and names, text markers.
  const bool noMatchText = !level->matchText || !*level->matchText;
  const bool checkText = level->matchKind != MATCH_NONE || (row->startMarkers[0] && noMatchText);
  if (checkText && !(inside && level->insideSeen)) {
    if (level->matchKind == MATCH_ID || level->matchKind == MATCH_NAME) {
      if (!attributeMatches(level, row, node, signature)) return 0;
    } else if (!textMatches(level, row, node)) {
      return 0;
    }
  }

  // 14. The ordinal.
  uint32_t ordinal = 0;
  if (isRowOrColumn(type)) {
    uint8_t byte = 0;
    uint32_t at = row->ordinalOffset;
    if (!record || length <= at) return 0;
    byte = record[at];
    ordinal = static_cast<uint32_t>(byte) + 1;
    level->counter = static_cast<uint16_t>(ordinal);
  } else if (row->ordinalOffset) {
    if (!record || length <= row->ordinalOffset) return 0;
    ordinal = record[row->ordinalOffset];
    level->counter = static_cast<uint16_t>(ordinal);
  } else {
    ++level->counter;
    ordinal = level->counter;
  }

  // 15. The level's indexes.
  if (!indexPasses(level, ordinal)) return 0;

  // 16. One record or several.
  if (single) {
    if (wasBegin || (isTextLikeType(type) && isTextEffect(signature)))
      *single = 0;
    else
      *single = row->singleRecord;
  }

  // 17. A styled run keeps the font it began with.
  if (type == TARGET_STYLIZEDTEXT && IsTextRecord(signature) && record && length >= kTextHeadLength)
    std::memcpy(level->fontId, record + 4, 4);

  // 18. The structural start of an Inside target is not itself inside.
  if (inside && in(signature, row->contentSignatures)) {
    level->insideSeen = 1;
    return 0;
  }
  return 1;
}

int MatchTargetEnd(chunkdef_info* level, const uint8_t* record, uint16_t signature, uint32_t length,
                   uint16_t previousSignature, int32_t* endOutside, int32_t startedHere, alterctx_info* context) {
  int32_t outsideFlag = 0;
  if (endOutside) *endOutside = 0;
  const chunktype_info* row = level ? ChunkTypeRow(level->targetType) : nullptr;
  if (!row || !context) return 0;
  const uint16_t type = level->targetType;
  const recnode_info* node = context->currentNode;

  // 1.
  if (signature == SIG_CD_HOTSPOTBEGIN && previousSignature == SIG_CD_HOTSPOTBEGIN2) return 0;

  // 2. Marker-delimited targets end at a text that ends with a closing marker.
  if (row->endMarkers[0]) {
    const uint8_t* text = nullptr;
    uint32_t textLength = 0;
    if (!textOf(ownTextNode(node), &text, &textLength)) return 0;
    if (!markersMatch(row->endMarkers, text, textLength, false)) return 0;
  }

  bool decided = false;
  if (signature == SIG_CD_END) {
    // 3. END records end a target by the block they close.
    uint16_t block = BlockTypeOf(record, length);
    if (type == TARGET_OLEOBJECT) {
      if (block != SIG_CD_OLEOBJECT) return 0;
    } else if (type == TARGET_GRAPHIC) {
      if (block == SIG_CD_GRAPHIC) {
        const recnode_info* next = node ? node->next : nullptr;
        if (next && next->signature == SIG_CD_BEGIN && BlockTypeOf(next->data, next->length) == SIG_CD_IMAGEMAP)
          return 0;  // the image map that follows belongs to the graphic
      } else if (block == SIG_CD_IMAGEMAP || block == SIG_CD_IMAGEMAP_AREA) {
        // The ends of the graphic's map and of its areas are parts of the
        // picture: ending there would leave the map half inside the target.
        return 0;
      } else {
        outsideFlag = 1;
      }
    } else if (type != TARGET_RECORD && !in(block, row->endSignatures)) {
      return 0;
    }
    decided = true;
  }

  if (!decided) {
    // 4. Inside a BEGIN block of a start record only an Inside level may end.
    if (in(innermostBlock(context), row->startSignatures)) {
      if (!(level->position == POSITION_INSIDE && in(signature, row->endSignatures))) return 0;
      decided = true;
    }
  }

  if (!decided) {
    switch (type) {
      case TARGET_STYLIZEDTEXT:
      case TARGET_RAWTEXT:
        // 5. A run ends at any other record, or at a text in another font.
        if (IsTextRecord(signature)) {
          if (type == TARGET_RAWTEXT) return 0;
          if (!record || length < kTextHeadLength || std::memcmp(record + 4, level->fontId, 4) == 0) return 0;
        }
        outsideFlag = row->endRecordOutside;
        decided = true;
        break;
      case TARGET_ROW:
      case TARGET_COLUMN: {
        // 6. A row ends at the table's end or at the first cell of the next row.
        if (IsTableEndRecord(signature)) {
          outsideFlag = row->endRecordOutside;
          decided = true;
          break;
        }
        if (!IsCellRecord(signature)) return 0;
        if (level->walkPrev && context->tableDepth != level->walkPrev->savedTableDepth) return 0;
        if (type == TARGET_ROW) {
          if (!record || length < 4 || record[3] != 0) return 0;
        }
        outsideFlag = row->endRecordOutside;
        decided = true;
        break;
      }
      case TARGET_GRAPHIC:
        // 7. The picture records belong to the graphic; a further graphic
        // record, or anything else, ends it.
        if (isPicturePart(signature, BlockTypeOf(record, length)) &&
            !(signature == SIG_CD_GRAPHIC && !startedHere))
          return 0;
        outsideFlag = 1;
        decided = true;
        break;
      case TARGET_PARAGRAPH:
      case TARGET_PARAGRAPHLIST:
        // 8. The next paragraph or table structure ends a paragraph.
        if (signature == SIG_CD_LARGE_PARAGRAPH) {
          uint16_t flags = 0;
          if (!read16(record, length, 6, &flags) || !(flags & 0x2)) return 0;
          outsideFlag = 0;
        } else if (signature == SIG_CD_PARAGRAPH ||
                   (signature == SIG_CD_PABREFERENCE && previousSignature != SIG_CD_PARAGRAPH &&
                    previousSignature != SIG_CD_PABDEFINITION) ||
                   (isTableStructure(signature) && !startedHere)) {
          outsideFlag = 1;
        } else {
          return 0;
        }
        decided = true;
        break;
      default:
        break;
    }
  }

  if (!decided) {
    // 9. The kind's end records.
    if (type != TARGET_RECORD) {
      if (!in(signature, row->endSignatures)) return 0;
      outsideFlag = row->endRecordOutside;
    }
  }

  // 10. The target must be one the level selects.
  if (!row->ordinalOffset && !indexPasses(level, level->counter)) return 0;
  if (endOutside) *endOutside = outsideFlag;
  return 1;
}
