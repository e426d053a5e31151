// Small readers of record nodes for every layer above the core (the
// generator's renderers most of all): fields of stored records read with
// their bounds checked, and the record kinds asked about again and again.
#pragma once
#include <cstdint>
#include <cstring>

#include "core/record_list.h"
#include "core/signatures.h"
#include "host/le_bytes.h"

// The 16-bit word at offset of a node's record; 0 when the record is
// shorter than offset + 2 (stored records are untrusted).
inline uint16_t RecordWord(const recnode_info* node, uint32_t offset) {
  if (!node || !node->data || node->length < offset + 2) return 0;
  return le::rd16(node->data + offset);
}
inline uint8_t RecordByte(const recnode_info* node, uint32_t offset) {
  if (!node || !node->data || node->length < offset + 1) return 0;
  return node->data[offset];
}

inline bool IsTextRecord(const recnode_info* n) {
  return n && (n->signature == SIG_CD_TEXT || n->signature == SIG_CD_BIDI_TEXT);
}
inline bool IsTableRecord(uint16_t s) {
  return s == SIG_CD_TABLEBEGIN || s == SIG_CD_TABLECELL || s == SIG_CD_TABLEEND || s == SIG_CD_NESTEDTABLEBEGIN ||
         s == SIG_CD_NESTEDTABLECELL || s == SIG_CD_NESTEDTABLEEND;
}
inline bool IsTableBegin(uint16_t s) { return s == SIG_CD_TABLEBEGIN || s == SIG_CD_NESTEDTABLEBEGIN; }
inline bool IsTableCell(uint16_t s) { return s == SIG_CD_TABLECELL || s == SIG_CD_NESTEDTABLECELL; }
inline bool IsTableEnd(uint16_t s) { return s == SIG_CD_TABLEEND || s == SIG_CD_NESTEDTABLEEND; }

// The signature a BEGIN or END record brackets (offset 4).
inline uint16_t BracketedSignature(const recnode_info* n) { return RecordWord(n, 4); }

// The text bytes of a TEXT record and their count (0 for an empty record).
inline const char* RecordText(const recnode_info* n, uint32_t* length) {
  if (!IsTextRecord(n) || !n->data || n->length <= 8) {
    *length = 0;
    return "";
  }
  // A record handed on with its padding byte keeps its own length in its
  // header: the padding is no text (a NUL would read as a line break).
  const uint32_t own = static_cast<uint32_t>(n->data[2]) | static_cast<uint32_t>(n->data[3]) << 8;
  *length = (own >= 8 && own < n->length ? own : n->length) - 8;
  return reinterpret_cast<const char*>(n->data + 8);
}

// True when the node lies within the range that ends at last (no last: the list's end).
inline bool WithinRange(const recnode_info* node, const recnode_info* last) {
  return node && (!last || node->sequence <= last->sequence);
}
