// The state of one record insertion and the row copy's decision on each
// record of a template row. Shared by the insertion and the row copy, and
// the note's link table, which the link properties read too.
#pragma once
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/alter_contract.h"

struct insertion_info {
  DHANDLE sourceDb = 0;
  DHANDLE sourceNote = 0;
  DHANDLE targetDb = 0;
  DHANDLE targetNote = 0;
  bool sourceIsTargetNote = false;
  bool copyAction = false;     // the link, object, attachment, field and font fix-ups apply
  bool formLinks = false;      // the source's link table is $FormLinks (design notes)
  uint32_t position = 0;       // number of the source record being copied, from 1
  recnode_info* sourceHead = nullptr;

  // Paragraph ids: source id to target id, for this insertion alone.
  std::unordered_map<uint16_t, uint16_t> pabRemap;
  // The source's definitions passed so far, by id (the latest of an id).
  std::unordered_map<uint16_t, const recnode_info*> sourcePabs;
  // The target's definitions by their comparison form: the first id of each.
  std::unordered_map<std::string, uint16_t> targetPabs;
  bool targetPabsIndexed = false;

  // The HTML attributes the last field took along: not written again.
  const recnode_info* fieldAttributes = nullptr;

  // The source note's link table, read on first use.
  bool linksRead = false;
  bool linksFound = false;
  std::vector<uint8_t> links;  // 40-byte note links, index 0 first
  uint16_t linkCount = 0;
};

// The link table of a note (40-byte note links, index 0 first): $FormLinks
// when asked first, else $Links, or $FormLinks when the note has no $Links.
// False when the note has neither.
bool ReadNoteLinkTable(DHANDLE note, bool formLinksFirst, std::vector<uint8_t>* links);

// The row copy of AppendRow without the keep-texts flag: decides on one
// record of the template row (cells, first paragraph, first reference and
// first text kept; cell options applied). *keep tells whether the record
// goes on to be written (cell records are changed in *cell). Returns 0 or
// the status that ends the copy.
STATUS RowCopyRecord(const uint8_t* record, uint16_t signature, uint32_t length, alterctx_info* c, bool* keep,
                     std::vector<uint8_t>* cell);
// After a kept paragraph reference or text of the row copy: the records
// that follow it (the empty text, or the staged cell text and options).
STATUS RowCopyAfterReference(alterctx_info* c);
STATUS RowCopyCellText(const uint8_t* record, uint32_t length, alterctx_info* c);
// A merged or row-spanning template cell: the copy is refused.
bool RowCopyRefusesCell(const uint8_t* record, uint16_t signature, uint32_t length);

// One record of a whole-item copy (the context's insertion names both
// notes): text faces remapped, links made self-contained, and, across notes,
// the OLE object or attachment the record names copied along.
STATUS CopyItemRecord(const uint8_t* record, uint16_t signature, uint32_t length, alterctx_info* c);
