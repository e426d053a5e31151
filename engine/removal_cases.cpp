// Removal: the whole target, the rows of a sorted table, text brackets,
// hotspots, links, sections and fields. A record that a case does not emit
// is removed; records ahead of the walk that belong to a removed structure
// get the removal mark and are dropped when the walk reaches them.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/messages.h"
#include "core/paragraphs.h"
#include "core/session.h"
#include "core/signatures.h"
#include "core/status.h"
#include "core/chunk_definitions.h"
#include "engine/chunk_types.h"
#include "engine/edit_cases.h"
#include "core/rt_chunk.h"
#include "host/le_bytes.h"

namespace {

using le::rd16;

void drop(alteremit_info* e) { e->length = 0; }
void mark(recnode_info* n) { n->flags |= RECNODE_REMOVAL_MARK; }
bool marked(const alterctx_info* c) { return c->currentNode && (c->currentNode->flags & RECNODE_REMOVAL_MARK); }

uint16_t blockOf(const recnode_info* n) { return BlockTypeOf(n->data, n->length); }
bool isBegin(const recnode_info* n) { return n->signature == SIG_CD_BEGIN; }
bool isEnd(const recnode_info* n) { return n->signature == SIG_CD_END; }

bool isLinkData(uint16_t s) {
  return s == SIG_CD_LINK_DATA || s == SIG_CD_REC_FF71 || s == SIG_CD_REC_FF78 || s == SIG_CD_RESOURCE;
}
uint16_t linkDataKind(const recnode_info* n) { return n->length >= 10 ? rd16(n->data + 8) : 0; }
bool isLinkRecord(uint16_t s) { return s == SIG_CD_LINK || s == SIG_CD_LINKEXPORT; }
bool isAttributeRecord(uint16_t s) { return s == SIG_CD_HTML_ATTRIBUTES || s == SIG_CD_CELL_HTML_ATTRIBUTES; }
uint16_t hotspotType(const recnode_info* n) { return n->length >= 6 ? rd16(n->data + 4) : 0; }
uint32_t hotspotFlags(const recnode_info* n) {
  return n->length >= 10 ? static_cast<uint32_t>(rd16(n->data + 6) | (rd16(n->data + 8) << 16)) : 0;
}

// Marks the BEGIN node and everything up to and including the END that
// closes it; returns that END (or null at the end of the list).
recnode_info* markBracket(recnode_info* begin) {
  int depth = 0;
  for (recnode_info* n = begin; n; n = n->next) {
    mark(n);
    if (isBegin(n)) ++depth;
    if (isEnd(n) && --depth <= 0) return n;
  }
  return nullptr;
}

// The END that closes the BEGIN node, passing over nested brackets.
recnode_info* closingEnd(recnode_info* begin) {
  int depth = 0;
  for (recnode_info* n = begin; n; n = n->next) {
    if (isBegin(n)) ++depth;
    if (isEnd(n) && --depth <= 0) return n;
  }
  return nullptr;
}

// Keeps a copy of a paragraph definition that the walk takes out, so that a
// later paragraph outside the target that still refers to it finds it again.
STATUS saveRemovedPab(alterctx_info* c, const uint8_t* record, uint32_t length) {
  auto& saved = c->session->WorkState->SavedPabs;
  if (saved.count >= kMaxSavedPabs) {
    EchoMessage("TARNO: Unable to save additional deleted PAB definitions.");
    return NOERROR;
  }
  auto* copy = static_cast<uint8_t*>(std::calloc(1, kPabFullLength));
  if (!copy) return STS_OUT_OF_MEMORY;
  const uint32_t n = std::min<uint32_t>(length, kPabFullLength);
  std::memcpy(copy, record, n);
  copy[2] = static_cast<uint8_t>(n & 0xFF);
  copy[3] = static_cast<uint8_t>(n >> 8);
  saved.entries[saved.count++] = copy;
  return NOERROR;
}

const chunkdef_info* currentLevel(const alterctx_info* c) {
  if (c->previousLevel) return c->previousLevel;
  const chunkdef_info* level = c->firstLevel;
  while (level && level->walkNext) level = level->walkNext;
  return level;
}

}  // namespace

void ClearRemovalMarks(reclist_info* list) {
  for (recnode_info* n = list ? list->head : nullptr; n; n = n->next)
    n->flags = static_cast<uint16_t>(n->flags & ~RECNODE_REMOVAL_MARK);
}

STATUS RemoveTargetCase(alteremit_info* e, alterctx_info* c) {
  if (e->signature == SIG_CD_PABDEFINITION) {
    STATUS status = saveRemovedPab(c, e->record, e->length);
    if (status != NOERROR) return status;
  }
  // Inside a target the target's own structure stays (a table keeps its
  // rows and cells when what they hold is removed).
  const chunkdef_info* level = currentLevel(c);
  if (level && level->position == POSITION_INSIDE) {
    const chunktype_info* row = ChunkTypeRow(level->targetType);
    if (row && SignatureIn(e->signature, row->contentSignatures, 7)) return NOERROR;
  }
  if (e->signature == SIG_CD_PABDEFINITION) {
    // Later cells of the column still find the definition.
    cdwriter_info& w = c->writer;
    const int t = std::clamp(w.tableLevel, 0, kMaxTableLevel);
    const uint16_t column = w.currentColumn[t];
    if (w.inTable[t] && column < kColumnSlots)
      std::memcpy(ColumnPab(&w, t, column), e->record, std::min<uint32_t>(e->length, kPabSlotSize));
  }
  drop(e);
  return NOERROR;
}

STATUS DropTargetCase(alteremit_info* e, alterctx_info*) {
  drop(e);
  return NOERROR;
}

STATUS RemoveTextBracketsCase(alteremit_info* e, alterctx_info* c) {
  const uint16_t block = (e->signature == SIG_CD_BEGIN || e->signature == SIG_CD_END)
                             ? BlockTypeOf(e->record, e->length) : 0;
  if (e->signature == SIG_CD_BEGIN && block == SIG_CD_TEXT) {
    c->found = 1;
    drop(e);
  } else if (e->signature == SIG_CD_END && block == SIG_CD_TEXT) {
    drop(e);
  } else if (e->signature == SIG_CD_COLOR && c->found) {
    drop(e);
  }
  return NOERROR;
}

STATUS RemoveHotspotsCase(alteremit_info* e, alterctx_info* c) {
  if (marked(c)) return drop(e), NOERROR;
  const uint16_t s = e->signature;
  recnode_info* node = c->currentNode;
  if (IsHotspotRecord(s) || isLinkRecord(s) || s == SIG_CD_BUTTON || s == SIG_CD_SECTION_BAR) return drop(e), NOERROR;
  if (isLinkData(s)) {
    const uint16_t kind = node ? linkDataKind(node) : 0;
    if (kind == 1 || kind == 2 || kind == 5) drop(e);
    return NOERROR;
  }
  const uint16_t block = (s == SIG_CD_BEGIN || s == SIG_CD_END) ? BlockTypeOf(e->record, e->length) : 0;
  if (s == SIG_CD_BEGIN) {
    if (IsHotspotBegin(block)) return drop(e), NOERROR;
    if (block == SIG_CD_SECTION_BAR || isLinkRecord(block)) {
      if (node) markBracket(node);
      return drop(e), NOERROR;
    }
  }
  if (s == SIG_CD_END && (IsHotspotRecord(block) || isLinkRecord(block))) return drop(e), NOERROR;
  if ((isAttributeRecord(s) || s == SIG_CD_TARGET) &&
      (IsHotspotBegin(c->lastBeginBlock) || isLinkRecord(c->lastBeginBlock)))
    drop(e);
  return NOERROR;
}

namespace {

// Is the hotspot that starts at the node (its begin, or a BEGIN of it) a
// link that the call removes? The records up to the hotspot's end say.
bool isLinkToRemove(const recnode_info* start, uint16_t keepUrls) {
  for (const recnode_info* n = start; n; n = n->next) {
    const uint16_t s = n->signature;
    if (IsHotspotBegin(s)) {
      const uint16_t type = hotspotType(n);
      if (type != 11 && type != 32) return false;
      if (keepUrls && type == 11 && (hotspotFlags(n) & 0x1000)) return false;
    } else if (isLinkData(s)) {
      const uint16_t kind = linkDataKind(n);
      if (kind != 1 && kind != 2) return false;
      if (keepUrls && kind == 1) return false;
    } else if (IsHotspotEnd(s)) {
      return true;
    }
  }
  return true;
}

}  // namespace

STATUS RemoveLinksCase(alteremit_info* e, alterctx_info* c) {
  if (marked(c)) return drop(e), NOERROR;
  recnode_info* node = c->currentNode;
  const uint16_t s = e->signature;
  const uint16_t block = (s == SIG_CD_BEGIN || s == SIG_CD_END) ? BlockTypeOf(e->record, e->length) : 0;
  if (isLinkRecord(s)) return drop(e), NOERROR;
  if (s == SIG_CD_BEGIN && isLinkRecord(block)) {
    if (node) markBracket(node);
    return drop(e), NOERROR;
  }
  const bool atBegin = IsHotspotBegin(s);
  const bool atBracket = s == SIG_CD_BEGIN && IsHotspotBegin(block);
  if (!node || !(atBegin || atBracket)) return NOERROR;
  if (!isLinkToRemove(node, c->subCode)) return NOERROR;

  // The link's structure goes; its text and other content stay.
  for (recnode_info* n = node->next; n; n = n->next) {
    const uint16_t t = n->signature;
    if (IsHotspotBegin(t) || t == SIG_CD_TARGET || isAttributeRecord(t) || isLinkData(t) || isLinkRecord(t)) {
      mark(n);
    } else if (isBegin(n)) {
      if (isLinkRecord(blockOf(n))) {
        n = markBracket(n);
      } else {
        n = closingEnd(n);
      }
      if (!n) break;
    } else if (IsHotspotEnd(t)) {
      mark(n);
      if (atBegin) break;
    } else if (isEnd(n) && IsHotspotRecord(blockOf(n))) {
      mark(n);
      break;
    }
  }
  drop(e);
  return NOERROR;
}

namespace {

bool isSectionBegin(const recnode_info* n) {
  const uint16_t s = n->signature;
  const bool v4 = s == SIG_CD_HOTSPOTBEGIN3 || s == SIG_CD_HOTSPOTBEGIN2 || s == SIG_CD_HOTSPOTBEGIN;
  const uint16_t type = hotspotType(n);
  return v4 && (type == 12 || type == 13);
}

// The first hotspot begin of a section kind at or after the node, up to the
// hotspot's end.
const recnode_info* firstSectionKindBegin(const recnode_info* start) {
  for (const recnode_info* n = start; n; n = n->next) {
    const uint16_t s = n->signature;
    if (s == SIG_CD_HOTSPOTBEGIN3 || s == SIG_CD_HOTSPOTBEGIN2 || s == SIG_CD_HOTSPOTBEGIN) return n;
    if (IsHotspotEnd(s)) return nullptr;
  }
  return nullptr;
}

// Passes over a hotspot that is not a section: up to its end (and a
// directly following END); returns the last node passed.
recnode_info* passHotspot(recnode_info* n) {
  for (; n; n = n->next) {
    if (IsHotspotEnd(n->signature)) {
      if (n->next && isEnd(n->next) && IsHotspotRecord(blockOf(n->next))) return n->next;
      return n;
    }
  }
  return nullptr;
}

}  // namespace

STATUS RemoveSectionsCase(alteremit_info* e, alterctx_info* c) {
  if (marked(c)) return drop(e), NOERROR;
  recnode_info* node = c->currentNode;
  const uint16_t s = e->signature;
  const uint16_t block = (s == SIG_CD_BEGIN || s == SIG_CD_END) ? BlockTypeOf(e->record, e->length) : 0;
  if (s == SIG_CD_SECTION_BAR) return drop(e), NOERROR;
  if (s == SIG_CD_BEGIN && block == SIG_CD_SECTION_BAR) {
    if (node) markBracket(node);
    return drop(e), NOERROR;
  }
  if (s == SIG_CD_END && block == SIG_CD_SECTION_BAR) return drop(e), NOERROR;

  const bool atBegin = IsHotspotBegin(s);
  const bool atBracket = s == SIG_CD_BEGIN && IsHotspotBegin(block);
  if (!node || !(atBegin || atBracket)) return NOERROR;
  const recnode_info* first = firstSectionKindBegin(node);
  if (!first || !isSectionBegin(first)) return NOERROR;

  // The section's own begin, inside the bracket that the walk starts at,
  // opens no further section.
  const recnode_info* ownBegin = atBracket ? first : nullptr;
  int open = 1;
  for (recnode_info* n = node->next; n; n = n->next) {
    const uint16_t t = n->signature;
    if (IsHotspotEnd(t)) {
      mark(n);
      --open;
      if (atBegin && open <= 0) break;
    } else if (IsHotspotBegin(t)) {
      if (n == ownBegin) {
        mark(n);
      } else if (isSectionBegin(n)) {
        mark(n);
        ++open;
      } else {
        n = passHotspot(n);
        if (!n) break;
      }
    } else if (isBegin(n) && IsHotspotBegin(blockOf(n))) {
      const recnode_info* inner = firstSectionKindBegin(n->next);
      if (inner && isSectionBegin(inner) && n->next == inner) {
        mark(n);
        mark(n->next);
        ++open;
        n = n->next;
      } else {
        n = passHotspot(n);
        if (!n) break;
      }
    } else if (isEnd(n) && IsHotspotRecord(blockOf(n))) {
      mark(n);
      if (open <= 0) break;
    } else if (isBegin(n) && IsHotspotEnd(blockOf(n))) {
      mark(n);
    } else if (t == SIG_CD_SECTION_BAR) {
      mark(n);
    } else if (isBegin(n) && blockOf(n) == SIG_CD_SECTION_BAR) {
      n = markBracket(n);
      if (!n) break;
    }
  }
  drop(e);
  return NOERROR;
}

namespace {

bool isFieldRecord(uint16_t s) {
  return s == SIG_CD_FIELD || s == SIG_CD_EXT_FIELD || s == SIG_CD_EXT2_FIELD || s == SIG_CD_EMBEDDED_CONTROL;
}

// The name of a form field record, or false when the record is too short to
// hold what its lengths say.
bool fieldName(const recnode_info* n, const char** name, uint16_t* length) {
  if (n->length < 36) return false;
  const uint32_t skip = 36u + rd16(n->data + 22) + rd16(n->data + 24) + rd16(n->data + 28);
  const uint16_t nameLength = rd16(n->data + 30);
  if (skip + nameLength > n->length) return false;
  *name = reinterpret_cast<const char*>(n->data + skip);
  *length = nameLength;
  return true;
}

// Does the whole name match the pattern ('*' any run, '?' one character,
// letters without case)?
bool nameMatches(const char* name, uint16_t nameLength, const char* pattern, uint16_t patternLength) {
  // Iterative wildcard match with one back-track point: linear in practice.
  uint16_t n = 0, p = 0, star = UINT16_MAX, mark = 0;
  auto lower = [](char ch) { return (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch; };
  while (n < nameLength) {
    if (p < patternLength && (pattern[p] == '?' || lower(pattern[p]) == lower(name[n]))) {
      ++n;
      ++p;
    } else if (p < patternLength && pattern[p] == '*') {
      star = p++;
      mark = n;
    } else if (star != UINT16_MAX) {
      p = static_cast<uint16_t>(star + 1);
      n = ++mark;
    } else {
      return false;
    }
  }
  while (p < patternLength && pattern[p] == '*') ++p;
  return p == patternLength;
}

}  // namespace

STATUS RemoveFieldsCase(alteremit_info* e, alterctx_info* c) {
  if (marked(c)) return drop(e), NOERROR;
  recnode_info* node = c->currentNode;
  const uint16_t s = e->signature;
  const bool bracket = s == SIG_CD_BEGIN && isFieldRecord(BlockTypeOf(e->record, e->length));
  if (!node || !(isFieldRecord(s) || bracket)) return NOERROR;

  const recnode_info* field = nullptr;
  for (const recnode_info* n = node; n; n = n->next)
    if (n->signature == SIG_CD_FIELD) {
      field = n;
      break;
    }
  if (!field) return NOERROR;
  if (c->subCode) {
    const char* name = nullptr;
    uint16_t nameLength = 0;
    if (!c->text1 || !fieldName(field, &name, &nameLength)) return NOERROR;
    const uint16_t patternLength = static_cast<uint16_t>(strnlen(c->text1, c->subCode));
    if (!nameMatches(name, nameLength, c->text1, patternLength)) return NOERROR;
  }
  for (recnode_info* n = node; n; n = n->next) {
    mark(n);
    if (bracket ? (isEnd(n) && isFieldRecord(blockOf(n))) : n == field) break;
  }
  drop(e);
  return NOERROR;
}
