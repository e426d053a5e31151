// The alteration driver: one walk over the records of an item for every
// chunk query and edit. It prepares the run's context, steps every record
// through the nesting bookkeeping and the chunk matcher, writes the records
// that no target took, and in a rewrite replaces and commits the item.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "core/font_specs.h"
#include "core/option_strings.h"
#include "core/paragraphs.h"
#include "core/record_list.h"
#include "core/record_writer.h"
#include "core/rt_item.h"
#include "core/session.h"
#include "core/signatures.h"
#include "core/status.h"
#include "core/tracked_alloc.h"
#include "core/alter_contract.h"
#include "core/upward_hooks.h"
#include "engine/engine_api.h"
#include "engine/item_copy.h"
#include "core/chunk_definitions.h"
#include "engine/chunk_types.h"
#include "engine/edit_cases.h"
#include "engine/item_lookups.h"
#include "core/record_nodes.h"
#include "core/rt_chunk.h"
#include "core/sort_keys.h"
#include "core/export_contract.h"
#include "host/host_mem.h"
#include "host/le_bytes.h"

namespace {

using le::rd16;

// Checked in rewriting walks alone: a record of 65536 bytes still passes, a longer one or one
// whose signature is below the next limit ends the run with STS_GENERIC_FAILURE, and the output is
// dropped.
constexpr uint32_t kLongestWalkedRecord = 65536;
constexpr uint16_t kLowestSignature = 0x59;
constexpr uint32_t kFieldEventBlockSize = 65406;
constexpr uint16_t kFieldEventBlockType = 0x8000;

// Links the chunk's levels and then the sub-definition's into one walk chain
// and clears their matching state.
void linkLevels(chunkdef_info* levels, chunkdef_info* subDefinition) {
  // One chain runs over both lists: levels A, B and a sub-definition S become A, B, S through
  // walkNext and walkPrev. The next links stay as they were, so each list still ends where its
  // owner expects.
  chunkdef_info* before = nullptr;
  for (chunkdef_info* list : {levels, subDefinition}) {
    for (chunkdef_info* level = list; level; level = level->next) {
      level->walkPrev = before;
      level->walkNext = nullptr;
      if (before) before->walkNext = level;
      // The chunk keeps its levels from one run to the next, so counters left by the last run
      // would make this walk count its targets from the wrong start.
      level->counter = 0;
      level->done = 0;
      level->insideSeen = 0;
      level->pendingAt = 0;
      before = level;
    }
  }
}

// Needs the chain that linkLevels built; gives null for null.
chunkdef_info* lastWalkLevel(chunkdef_info* first) {
  chunkdef_info* level = first;
  while (level && level->walkNext) level = level->walkNext;
  return level;
}

// The colour words of font specs follow the item's vocabulary while this
// walk runs on this thread; the value comes from the walk's context.
class VocabularyScope {
 public:
  // Saves the value in force and puts it back in the destructor, so each return path of
  // RunAlteration restores it and a run started inside another gives the outer one its vocabulary
  // back.
  explicit VocabularyScope(int32_t vocabulary) : saved_(ColorVocabulary) { ColorVocabulary = vocabulary; }
  ~VocabularyScope() { ColorVocabulary = saved_; }
  VocabularyScope(const VocabularyScope&) = delete;
  VocabularyScope& operator=(const VocabularyScope&) = delete;

 private:
  int32_t saved_;
};

// The blocks belong to the chunk's state and outlive the run that filled them. Each slot is
// cleared after its block is freed, so a second call finds nothing to do.
void releaseFieldEventBlocks(QuelmRTChunk* chunk) {
  chunkstate_info* state = chunk->state;
  for (int i = 0; i < 5; ++i) {
    if (state->fieldEventHandles[i]) {
      HostMemUnlock(state->fieldEventHandles[i]);
      HostMemFree(state->fieldEventHandles[i]);
    }
    state->fieldEventHandles[i] = 0;
    state->fieldEventAddresses[i] = nullptr;
  }
}

// Frees the blocks of an earlier capture first, since the handles are about to be overwritten. No
// status is returned: a slot whose allocation or lock failed keeps handle 0 and a null address,
// which users of the blocks must expect.
void allocateFieldEventBlocks(QuelmRTChunk* chunk) {
  releaseFieldEventBlocks(chunk);
  chunkstate_info* state = chunk->state;
  for (int i = 0; i < 5; ++i) {
    DHANDLE handle = 0;
    if (HostMemAlloc(kFieldEventBlockType, kFieldEventBlockSize, &handle) != NOERROR || !handle) continue;
    void* address = HostMemLock(handle);
    if (!address) {
      HostMemFree(handle);
      continue;
    }
    std::memset(address, 0, kFieldEventBlockSize);
    state->fieldEventHandles[i] = handle;
    state->fieldEventAddresses[i] = address;
  }
}

// Parses the action's paragraph specs into newPab/filterPab and their masks.
STATUS parseParagraphSpecs(alterctx_info* c, QuelmRTItem* item, const char* first, const char* second) {
  // Index 0 takes the first spec (the new values), index 1 the second (the filter). The results
  // are copied into the context even when parsing fails, so a caller that ignores the status goes
  // on with what was parsed.
  _CDPABDEFEXT defs[2] = {};
  paramask_info masks[2] = {};
  STATUS status = item->ParseParagraphString(first, second, defs, &c->paragraphChanges, c->paragraphInclude,
                                             c->paragraphExclude, &c->paragraphShifts, masks);
  c->newPab = defs[0];
  c->filterPab = defs[1];
  c->paragraphMask = masks[0];
  c->filterMask = masks[1];
  return status;
}

// Same pairing as for paragraphs: entry 0 from the first spec, entry 1 from the second. Among the
// callers here ACT_FONT_IN_USE alone passes the status on; the others go on with whatever was
// read.
STATUS parseFontSpecs(alterctx_info* c, QuelmRTItem* item, const char* first, const char* second) {
  fontchange_info changes[2] = {};
  fontmask_info masks[2] = {};
  STATUS status = ParseFontSpec(first, second, item, changes, masks);
  c->fontChanges[0] = changes[0];
  c->fontChanges[1] = changes[1];
  c->fontMasks[0] = masks[0];
  c->fontMasks[1] = masks[1];
  return status;
}

const char* orDefault(const char* text, const char* fallback) { return text && *text ? text : fallback; }

// Set-up step of the font and paragraph specs, by action.
STATUS prepareSpecs(alterctx_info* c, QuelmRTChunk* chunk, chunkdef_info* subDefinition) {
  QuelmRTItem* item = chunk->item;
  SessionWorkState* ws = c->session->WorkState;
  switch (c->action) {
    case ACT_SET_TEXT:
    case ACT_APPEND_NEWLINES:
    case ACT_APPEND_TABS:
    case ACT_APPEND_TEXT:
    case ACT_REPLACE_TEXT_QUICK:
    case ACT_PEN_TEXT:
    case ACT_IMPORT_TEXT: {
      // For ACT_APPEND_TEXT and ACT_SET_TEXT a given text2 wins even when it is empty: text2 \"\"
      // with PermanentPen on yields no pen font. The pen counts when text2 is null, or for the
      // other actions of this group.
      const char* spec = "";
      if ((c->action == ACT_APPEND_TEXT || c->action == ACT_SET_TEXT) && c->text2)
        spec = c->text2;
      else if (item->PermanentPen)
        spec = orDefault(item->PermanentPenFont, "BLUE +BOLD");
      parseFontSpecs(c, item, spec, nullptr);
      return NOERROR;
    }
    case ACT_LINK_MATCHING:
    case ACT_WIKI_MATCHING:
    case ACT_LINK_MATCHING_EXTENDED:
      c->linkCache = ws->LinkCache;
      // A keyword query (sub-code 2804 under action 2386) reads the item and writes no text, so it
      // needs the link cache but no font.
      if (c->rewrite) {
        const bool linkKind = c->subCode == ACT_LINK_MATCHING || c->subCode == ACT_WIKI_MATCHING ||
                              c->subCode == ACT_LINK_MATCHING_EXTENDED;
        // The URL font needs both LinkUrlCompute and ACT_LINK_MATCHING; otherwise the sub-code
        // decides. Action 2386 with sub-code 2802, LinkUrlCompute 0 and an empty HighlightFont
        // takes the last branch and gets BLUE.
        const char* spec = ws->LinkUrlCompute && c->action == ACT_LINK_MATCHING
                               ? orDefault(item->URLFont, "BLUE +UNDERLINE")
                           : linkKind ? orDefault(item->HyperlinkFont, "BLUE +UNDERLINE")
                                      : orDefault(item->HighlightFont, "BLUE");
        parseFontSpecs(c, item, spec, nullptr);
      }
      return NOERROR;
    case ACT_HIGHLIGHT:
    case ACT_HIGHLIGHT_TEXT:
      // The same HighlightFont as in link matching, but with another fallback when it is empty:
      // RED +BOLD here, BLUE there.
      parseFontSpecs(c, item, orDefault(item->HighlightFont, "RED +BOLD"), nullptr);
      return NOERROR;
    case ACT_APPEND_HOTSPOT:
      parseFontSpecs(c, item, orDefault(item->ActionHotspotFont, "DARKGREEN +UNDERLINE"), nullptr);
      return NOERROR;
    case ACT_CHANGE_FONT:
      parseFontSpecs(c, item, c->text1, c->text2);
      return NOERROR;
    case ACT_CHANGE_PARAGRAPH:
      return parseParagraphSpecs(c, item, c->text1, c->text2);
    case ACT_APPEND_PARAGRAPH:
      parseParagraphSpecs(c, item, c->text1, c->text2);
      // text2 serves twice: above as the second paragraph spec, which fills the filter, and here
      // as the font spec.
      parseFontSpecs(c, item, c->text2, nullptr);
      return NOERROR;
    case ACT_APPEND_LAYER:
      if (c->text2) {
        const char* p = c->text2;
        // The paragraph spec is what follows the fourth semicolon: in 1;2;3;4;X the pointer stops
        // at X. With fewer than four semicolons there is no paragraph spec. The font parser gets
        // the whole text in both cases.
        int semicolons = 0;
        while (*p && semicolons < 4)
          if (*p++ == ';') ++semicolons;
        if (semicolons == 4) parseParagraphSpecs(c, item, p, nullptr);
        parseFontSpecs(c, item, c->text2, nullptr);
      }
      return NOERROR;
    case ACT_FONT_IN_USE:
      // The same text goes in as both specs, so both entries of the font changes and masks are
      // filled from it.
      return parseFontSpecs(c, item, c->text1, c->text1);
    case ACT_APPEND_ROW:
      c->writer.borderHarmonising = 1;
      return NOERROR;
    case ACT_SECTION_AROUND_TARGET:
      parseFontSpecs(c, item, c->text2, nullptr);
      return NOERROR;
    case ACT_REMOVE:
      // A last-record query ran first because the note holds attachments:
      // the removed range is known. Detaching the attachments of that range
      // belongs to the item copy routines.
      if (ws->QueryCounters.FirstRecordNumber > 0) {
        // Without such a query rangeFirst stays 0, and RunAlteration then collects no attachments
        // for the removal.
        c->rangeFirst = ws->QueryCounters.FirstRecordNumber;
        c->rangeLast = ws->QueryCounters.LastRecordNumber;
      }
      return NOERROR;
    case ACT_GENERATE: {
      c->generation = chunk->state->generation;
      generatorhooks_info hooks = CurrentGeneratorHooks();
      // Refused here, before the records are loaded; the call of prepare ahead of the walk relies
      // on this test and makes none of its own.
      if (!c->generation || !hooks.prepare || !hooks.renderRange) return STS_NOT_SUPPORTED;
      return NOERROR;
    }
    case ACT_GET_TABLE_PROPERTIES:
    case ACT_GET_TARGET_PROPERTIES:
    case ACT_GET_HTML_VALUE:
      // The pairs of the target are appended to an empty text.
      c->session->TextBuffer[0] = '\0';
      c->session->TextLength = 0;
      releaseFieldEventBlocks(chunk);
      return NOERROR;
    case ACT_CAPTURE_FIELD:
      allocateFieldEventBlocks(chunk);
      return NOERROR;
    case ACT_COPY_FIELD:
      // Must not fall to the default case, which would free the blocks that a capture left in the
      // chunk.
      return NOERROR;
    default:
      releaseFieldEventBlocks(chunk);
      return NOERROR;
  }
  (void)subDefinition;
}

// Sort set-up of action 2396: the rows come from the chunk and are sorted
// by the options' order. 1026 when there is nothing to sort.
STATUS prepareSort(alterctx_info* c, QuelmRTChunk* chunk) {
  // The rows are borrowed from the chunk at this point: if this function fails, RunAlteration
  // clears the context's pointers so that releaseContext does not free them.
  c->sortKeyCount = chunk->state->sortKeyCount;
  c->sortKeys = chunk->state->sortKeys;
  bool anyKey = false;
  for (uint16_t i = 0; i < c->sortKeyCount; ++i)
    if (c->sortKeys[i].keyText && c->sortKeys[i].keyLength > 0) anyKey = true;
  // One row alone, or rows whose key texts are all empty, leave nothing to order; the run ends
  // before any output is opened.
  if (c->sortKeyCount < 2 || !anyKey) return STS_NO_SORT_KEYS;

  // Works on a copy, since the text is turned to upper case below and the caller's text must stay
  // as it is. Options longer than the slot are cut; strncpy writes no terminator then, hence the
  // explicit one.
  char* options = c->session->ValueSlot1;
  if (c->text1) {
    std::strncpy(options, c->text1, kValueSlotSize - 1);
    options[kValueSlotSize - 1] = '\0';
  } else {
    options[0] = '\0';
  }
  for (char* p = options; *p; ++p)
    if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
  // Bit 1 stands for accents and bit 2 for case: a chunk sensitive to both passes 3 to the
  // comparator.
  c->sortFlags = static_cast<uint16_t>((chunk->AccentSensitive ? 1 : 0) | (chunk->CaseSensitive ? 2 : 0));
  const bool numeric = std::strstr(options, "NUMERIC") != nullptr;
  const bool reverse = std::strstr(options, "REVERSE") != nullptr;
  SortKeyComparator compare = numeric ? (reverse ? &CompareSortKeysNumericReverse : &CompareSortKeysNumeric)
                                      : (reverse ? &CompareSortKeysTextReverse : &CompareSortKeysText);
  const uint16_t flags = c->sortFlags;
  const void* charset = c->session->WorkState->CharsetInfo;
  // Stable, so rows with equal keys keep the order they had in the chunk. The chunk's own array is
  // sorted in place.
  std::stable_sort(c->sortKeys, c->sortKeys + c->sortKeyCount, [&](const sortkey_info& a, const sortkey_info& b) {
    return compare(a, b, flags, charset) < 0;
  });
  c->sortKeyCursor = 0;
  return NOERROR;
}

// A text record of 8 bytes is a bare header with no characters after it.
bool isEmptyText(const recnode_info* n) { return n && n->signature == SIG_CD_TEXT && n->length == 8; }

// Puts one empty text record, with the given text header's font, into an
// empty list; the node lies in the list's arena and goes with it.
STATUS seedEmptyText(reclist_info* list, const uint8_t* textHeader) {
  // One block holds the node and, right behind it, the 8 record bytes. RECNODE_IN_ARENA marks the
  // node as part of the arena, not as an allocation of its own.
  void* memory = RecordListArenaAlloc(list, sizeof(recnode_info) + 8);
  if (!memory) return STS_OUT_OF_MEMORY;
  auto* node = new (memory) recnode_info{};
  uint8_t* copy = static_cast<uint8_t*>(memory) + sizeof(recnode_info);
  std::memcpy(copy, textHeader, 8);
  // Signature and length are written afresh, low byte first, so that the bytes agree with the
  // node's fields whatever length the copied header had.
  copy[0] = static_cast<uint8_t>(SIG_CD_TEXT & 0xFF);
  copy[1] = static_cast<uint8_t>(SIG_CD_TEXT >> 8);
  copy[2] = 8;
  copy[3] = 0;
  node->data = copy;
  node->flags = RECNODE_IN_ARENA;
  node->signature = SIG_CD_TEXT;
  node->length = 8;
  node->sequence = 1;
  list->head = list->tail = node;
  return NOERROR;
}
bool isTextBlockBegin(const recnode_info* n) {
  return n && n->signature == SIG_CD_BEGIN && BlockTypeOf(n->data, n->length) == SIG_CD_TEXT;
}
bool isTextBlockEnd(const recnode_info* n) {
  return n && n->signature == SIG_CD_END && BlockTypeOf(n->data, n->length) == SIG_CD_TEXT;
}

// The clean-up after appended text: empty pass-through HTML blocks and empty
// text runs are removed from the input list before the walk.
void removeEmptyBlocks(reclist_info* list, QuelmRTItem* item) {
  // Set when a begin is followed directly by real content and cleared at the next HTMLEND. While
  // it is set, a further begin is removed, and the end that closes the block is kept.
  bool keep = false;
  recnode_info* node = list->head;
  while (node) {
    // Read before anything is removed, because the node may be gone when the loop moves on.
    recnode_info* next = node->next;
    if (node->signature == SIG_CD_HTMLBEGIN) {
      if (keep || !next) {
        RemoveRecordNode(node, list);
      } else if (next->signature == SIG_CD_HTMLEND) {
        // The successor of the end record has to be fetched first: both records of the empty pair
        // are removed, next among them.
        recnode_info* after = next->next;
        RemoveRecordNode(next, list);
        RemoveRecordNode(node, list);
        next = after;
      } else if (isEmptyText(next)) {
        if (!next->next) {
          RemoveRecordNode(node, list);
        } else if (next->next->signature == SIG_CD_HTMLEND) {
          // Begin and end go, the empty text between them stays. It is the next node visited,
          // where the text rule below may still drop it.
          RemoveRecordNode(next->next, list);
          RemoveRecordNode(node, list);
        }
      } else {
        keep = true;
      }
    } else if (node->signature == SIG_CD_HTMLEND) {
      if (!keep) RemoveRecordNode(node, list);
      keep = false;
    } else if (isTextBlockBegin(node) && item->AutoMergeText) {
      // Looks four records ahead to judge a text block that starts with an empty text. The block
      // goes when text stands directly before it or at the fourth place after its begin, so a
      // block with no neighbouring text survives.
      recnode_info* first = next;
      recnode_info* second = first ? first->next : nullptr;
      recnode_info* third = second ? second->next : nullptr;
      recnode_info* fourth = third ? third->next : nullptr;
      const bool textBefore = node->prev && (node->prev->signature == SIG_CD_TEXT || isTextBlockEnd(node->prev));
      const bool textAfter = fourth && (fourth->signature == SIG_CD_TEXT || isTextBlockBegin(fourth));
      if (isEmptyText(first) && second && second->signature != SIG_CD_TEXT && (textBefore || textAfter)) {
        // Removes from the begin record up to and including the first SIG_CD_END. RemoveRecordNode
        // returns the following node, which is where the loop goes on; when the list runs out
        // first, the clean-up ends.
        recnode_info* n = node;
        while (n && n->signature != SIG_CD_END) n = RemoveRecordNode(n, list);
        next = n ? RemoveRecordNode(n, list) : nullptr;
      }
    } else if (node->signature == SIG_CD_TEXT && next && next->signature == SIG_CD_TEXT) {
      // Of two adjacent texts the empty one goes. Lengths 8, 8, 20 leave the 20; so do 20, 8, 8,
      // by way of the continue. In a run of empty texts the last one stays.
      if (node->length == 8) {
        RemoveRecordNode(node, list);
      } else if (next->length == 8) {
        next = RemoveRecordNode(next, list);
        continue;  // the run may be followed by another empty one
      }
    }
    node = next;
  }
}

bool isTableBegin(uint16_t s) { return s == SIG_CD_TABLEBEGIN || s == SIG_CD_NESTEDTABLEBEGIN; }
bool isTableEnd(uint16_t s) { return s == SIG_CD_TABLEEND || s == SIG_CD_NESTEDTABLEEND; }

// Writes a held-back record; a paragraph definition that the walk took out
// of the item comes back in front of a reference that still names it.
STATUS writeHeldRecord(const recnode_info* node, alterctx_info* c) {
  SessionWorkState* ws = c->session->WorkState;
  if (node->signature == SIG_CD_PABREFERENCE && node->length >= 4) {
    // A reference holds its id at byte 2, a saved definition its length at byte 2 and its id at
    // byte 4. The definition must be written before the reference, and the first saved one with
    // that id is taken.
    const uint16_t id = rd16(node->data + 2);
    for (uint32_t i = 0; i < ws->SavedPabs.count; ++i) {
      auto* saved = static_cast<const uint8_t*>(ws->SavedPabs.entries[i]);
      if (!saved || rd16(saved + 4) != id) continue;
      uint16_t length = std::min<uint16_t>(rd16(saved + 2), kPabFullLength);
      STATUS s = WriteRecord(saved, SIG_CD_PABDEFINITION, length, &c->writer);
      if (s != NOERROR) return s;
      break;
    }
  }
  return WriteRecord(node->data, node->signature, node->length, &c->writer);
}

// Writes every record from firstPending to the end of the list.
STATUS writeTrailingRecords(alterctx_info* c) {
  // Counts nodes from 1, as recordNumber does in the walk: with firstPending 5, nodes 1 to 4 are
  // passed over and 5 onward are written. The caller makes sure firstPending is at least 1.
  uint32_t number = 0;
  for (recnode_info* node = c->inputList ? c->inputList->head : nullptr; node; node = node->next) {
    if (++number < c->firstPending || node->length == 0) continue;
    STATUS s = writeHeldRecord(node, c);
    if (s != NOERROR) return s;
  }
  c->firstPending = 0;
  return NOERROR;
}

// Releases everything the context holds and the context itself.
void releaseContext(alterctx_info* c) {
  if (!c) return;
  // The saved definitions lie in the session's work state but belong to one run, so they go with
  // its context.
  FreeSavedPabs(c->session);
  // Frees the rows the context still holds. Whoever leaves them with the chunk must clear sortKeys
  // and sortKeyCount in the context first, or the chunk would keep freed rows. rowNodes is just a
  // table; its nodes belong to the record list.
  FreeSortKeyRows(c->session, c->sortKeys, c->sortKeyCount);
  std::free(c->rowNodes);
  c->sortKeys = nullptr;
  c->sortKeyCount = 0;
  delete c;
}

// For a rewrite that failed: just the new records are thrown away. The input list stays with the
// item, and nothing has been committed.
void dropOutput(alterctx_info* c, QuelmRTItem* item) {
  FreeOutputHandles(&c->writer);
  if (item->state->outputList) {
    DeleteRecordList(c->session, item->state->outputList);
    item->state->outputList = nullptr;
  }
}

// The end of a generation walk that a sub-definition narrowed: the final flush.
STATUS finishGeneration(alterctx_info* c, QuelmRTItem* item) {
  generatorhooks_info hooks = CurrentGeneratorHooks();
  // A generation that was not marked for a final call has nothing left to do here, and that counts
  // as success.
  if (!c->generation || !hooks.finalCallPending || !hooks.finalCallPending(c->generation)) return NOERROR;
  if (!hooks.finish) return STS_NOT_SUPPORTED;
  if (ConsolidatesPabIds(c->generation)) BuildPabEquivalences(c, c->generation);
  return hooks.finish(c->generation, item->dbHandle);
}

}  // namespace

// Gives a definition with id 1, both left margins at 1440 twips (one inch), a first tab at 720
// (half an inch) and a right margin of 100 percent. Clearing the whole structure first leaves
// every other field 0.
void DefaultPabTemplate(_CDPABDEFEXT* pab) {
  std::memset(pab, 0, sizeof *pab);
  pab->pab.signature = SIG_CD_PABDEFINITION;
  pab->pab.length = kPabMarginLength;
  pab->pab.id = 1;
  pab->pab.leftMargin = 1440;
  pab->pab.firstLineLeftMargin = 1440;
  pab->pab.tabs[0] = 720;
  pab->pab.flags = 0x0100;
  pab->pab.flags2 = 0x0494;
  pab->leftMarginOffset = 1440;
  pab->firstLineLeftMarginOffset = 1440;
  pab->rightMarginPercent = 100;
}

void MarkItemModified(alterctx_info* context) {
  if (context->writer.item) context->writer.item->Modified = 1;
}

// Writes the records held back since the last target, up to but not including the current one.
// Does nothing in a reading walk, when nothing is held, or when the held run would start at the
// current record or later.
STATUS WritePendingRecords(alterctx_info* c) {
  if (!c->rewrite || c->firstPending == 0 || c->firstPending >= c->recordNumber || !c->currentNode) return NOERROR;
  // The held-back run ends just before the current record: step back to its
  // first record rather than walk the whole list again.
  recnode_info* node = c->currentNode;
  // With recordNumber 7 and firstPending 3 this takes four steps back, to record 3; the loop below
  // then writes 3 to 6.
  for (uint32_t n = c->recordNumber; n > c->firstPending && node; --n) node = node->prev;
  // Reaching the start of the list means that record numbers and list no longer agree; the run
  // fails rather than write from the wrong place.
  if (!node) return STS_GENERIC_FAILURE;
  for (; node && node != c->currentNode; node = node->next) {
    if (node->length == 0) continue;
    // Paragraphs between targets find a definition an earlier target took
    // out as well as those after the last target do.
    STATUS s = writeHeldRecord(node, c);
    if (s != NOERROR) return s;
  }
  // Marks the run as written, so that neither the next target nor writeTrailingRecords writes it
  // again.
  c->firstPending = 0;
  return NOERROR;
}

// Flag 1 searches backward, 2 forward, 4 starts at the current record instead of the list's end or
// head, 8 stops at the first match. Without 8 the highest id wins: ids 3, 9, 5 with wantedId 4095
// (any id) give 9. When nothing is found the template stays with id 0, which callers test for.
STATUS LoadDefaultPab(uint16_t wantedId, uint16_t flags, alterctx_info* c) {
  c->defaultPabWanted = wantedId;
  DefaultPabTemplate(&c->defaultPab);
  c->defaultPab.pab.id = 0;
  reclist_info* list = c->inputList;
  if (!list) return NOERROR;
  auto take = [&](const recnode_info* node) {
    if (node->signature != SIG_CD_PABDEFINITION) return false;
    _CDPABDEFEXT pab;
    if (!ReadPabRecord(node->data, node->data + node->length, &pab)) return false;
    const uint16_t id = pab.pab.id;
    // An id equal to the one held is accepted, so among definitions with the same id the last one
    // visited is kept.
    if ((wantedId != 4095 && id != wantedId) || id < c->defaultPab.pab.id) return false;
    c->defaultPab = pab;
    return true;
  };
  const bool fromCurrent = (flags & 0x4) && c->currentNode;
  if (flags & 0x1) {
    for (recnode_info* n = fromCurrent ? c->currentNode : list->tail; n; n = n->prev)
      if (take(n) && (flags & 0x8)) break;
  }
  // With flag 8, a match from the backward search makes the forward one needless and must not be
  // overwritten by it.
  if ((flags & 0x2) && !((flags & 0x8) && c->defaultPab.pab.id != 0)) {
    for (recnode_info* n = fromCurrent ? c->currentNode : list->head; n; n = n->next)
      if (take(n) && (flags & 0x8)) break;
  }
  return NOERROR;
}

STATUS StepAlterRecord(const uint8_t* record, uint16_t signature, uint32_t length, alterctx_info* c) {
  c->matcherHandled = 0;
  ++c->recordNumber;
  c->steppedRecord = c->recordNumber;
  // While a record is being stepped this names the record before it, 0 for the first one; further
  // down it is set to the current signature.
  c->previousSignature = c->recordNumber == 1 ? 0 : c->lastSteppedSignature;
  c->lastSteppedSignature = signature;

  const bool bracket = signature == SIG_CD_BEGIN || signature == SIG_CD_END;
  const uint16_t block = bracket ? BlockTypeOf(record, length) : 0;

  // Table depth as the walk sees it. One switch on the signature: most
  // records (text, paragraphs) take none of the cases.
  switch (signature) {
    case SIG_CD_BEGIN:
      // A table can announce itself by up to three records: this begin, PRETABLEBEGIN and
      // TABLEBEGIN. pretableSeen lets just the first of them raise the depth, so the three
      // together add 1, not 3.
      if (block == SIG_CD_PRETABLEBEGIN) {
        c->pretableSeen = 1;
        ++c->tableDepth;
      }
      break;
    case SIG_CD_PRETABLEBEGIN:
      if (!c->pretableSeen) {
        c->pretableSeen = 1;
        ++c->tableDepth;
      }
      break;
    case SIG_CD_TABLEBEGIN:
    case SIG_CD_NESTEDTABLEBEGIN:
      if (!c->pretableSeen) ++c->tableDepth;
      break;
    case SIG_CD_TABLECELL:
    case SIG_CD_NESTEDTABLECELL:
      // Inside a cell a new table may begin, and it has to be counted again.
      c->pretableSeen = 0;
      break;
    case SIG_CD_TABLEEND:
    case SIG_CD_NESTEDTABLEEND:
      --c->tableDepth;
      break;
    default:
      break;
  }

  if (signature == SIG_CD_BEGIN) {
    // Slot 0 is unused: depth 0 means no open block, and the innermost block is at
    // beginStack[beginDepth]. The test keeps deeper nesting from writing past the stack.
    if (c->beginDepth < kMaxBeginDepth) c->beginStack[++c->beginDepth] = block;
    c->lastBeginBlock = block;
  }
  if (signature == SIG_CD_END && c->beginDepth >= 1) --c->beginDepth;

  // The stack has been updated by now: at a begin this is the block just opened, at an end the
  // block around the one just closed.
  const uint16_t innermost = c->beginDepth > 0 ? c->beginStack[c->beginDepth] : 0;
  switch (signature) {
    case SIG_CD_HOTSPOTBEGIN:
      // A HOTSPOTBEGIN directly after a HOTSPOTBEGIN2, or inside a block of that type, belongs to
      // a hotspot already counted. The end records below apply the same block test, so that depth
      // goes down as it went up.
      if (c->previousSignature != SIG_CD_HOTSPOTBEGIN2 && innermost != SIG_CD_HOTSPOTBEGIN2) ++c->hotspotDepth;
      break;
    case SIG_CD_HOTSPOTBEGIN2:
      if (innermost != SIG_CD_HOTSPOTBEGIN2) ++c->hotspotDepth;
      break;
    case SIG_CD_BEGIN:
      if (block == SIG_CD_HOTSPOTBEGIN2 || block == SIG_CD_HOTSPOTBEGIN || block == SIG_CD_HOTSPOTBEGIN3)
        ++c->hotspotDepth;
      else if (block == SIG_CD_LAYER)
        ++c->layerDepth;
      break;
    case SIG_CD_HOTSPOTEND:
    case SIG_CD_HOTSPOTEND2:
      if (innermost != SIG_CD_HOTSPOTBEGIN2) --c->hotspotDepth;
      break;
    case SIG_CD_END:
      if (block == SIG_CD_HOTSPOTEND2 || block == SIG_CD_HOTSPOTEND || block == SIG_CD_HOTSPOTEND3)
        --c->hotspotDepth;
      else if (block == SIG_CD_LAYER)
        --c->layerDepth;
      break;
    case SIG_CD_TEXT:
      // Remembers the header of the latest text record. RunAlteration takes it for the text that
      // closes an open target and for the empty run that may end the output.
      if (length >= 8) std::memcpy(c->writer.item->state->defaultTextHeader, record, 8);
      break;
    case SIG_CD_PABDEFINITION:
      // Definitions inside a table of the writer are passed over: currentPab keeps the paragraph
      // in force outside it.
      if (!c->writer.inTable[c->writer.tableLevel]) {
        auto* bytes = reinterpret_cast<uint8_t*>(&c->currentPab);
        // A short definition would not overwrite these 12 bytes and would leave the previous one's
        // values there.
        std::memset(bytes + 70, 0, 12);
        const uint32_t n = std::min<uint32_t>(length, kPabFullLength);
        std::memcpy(bytes, record, n);
        // The copy is written back later with its own length: never more than it holds.
        c->currentPab.pab.length = static_cast<uint16_t>(n);
        c->currentPabValid = 1;
      }
      break;
    case SIG_CD_PABREFERENCE:
      if (!c->writer.inTable[c->writer.tableLevel] && length >= 4) {
        // Copies the id alone; signature and length were set when the run began.
        std::memcpy(c->currentPabRef + 2, record + 2, 2);
        c->currentPabRefValid = 1;
      }
      break;
    case SIG_CD_LARGE_PARAGRAPH:
      if (!c->targetOpen && length >= 8) {
        // Bit 1 opens a large paragraph, bit 2 closes it; a record with both leaves it closed.
        // Inside an open target the state is left alone.
        const uint16_t flags = rd16(record + 6);
        if (flags & 1) c->inLargeParagraph = 1;
        if (flags & 2) c->inLargeParagraph = 0;
      }
      break;
    default:
      break;
  }

  STATUS status = NOERROR;
  if (!c->matchingFinished) status = MatchChunkRecord(record, signature, length, c);
  // Cleared after the matcher has run, so that it still sees the flag at the table's begin; the
  // next table then counts anew.
  if (isTableBegin(signature)) c->pretableSeen = 0;
  c->previousSignature = signature;
  if (status != NOERROR) return status;

  c->steppedRecord = c->recordNumber;
  // The matcher has dealt with the record in full: it must be neither altered nor held back, or it
  // would be written twice.
  if (c->matcherHandled) return NOERROR;
  if (c->targetOpen) return AlterRecord(record, signature, length, c);
  // Holding back costs no copy: the records stay in the input list and just the number of the
  // first is noted. WritePendingRecords or writeTrailingRecords writes them later.
  if (c->rewrite && length > 0 && c->firstPending == 0) c->firstPending = c->recordNumber;
  return NOERROR;
}

STATUS AlterRecord(const uint8_t* record, uint16_t signature, uint32_t length, alterctx_info* c) {
  // Starts out as the record itself. An alter case may point it at other bytes or set length 0 to
  // drop the record; an action without a case passes the record through unchanged.
  alteremit_info emit{record, signature, length, nullptr};
  recnode_info* node = c->currentNode;
  STATUS status = NOERROR;
  // A case may write several records ahead and note the last one's sequence. With consumedThrough
  // 12, records up to 12 arrive here and are skipped; 13 clears the mark and runs the case again.
  if (node && node->sequence <= c->consumedThrough) {
    emit.length = 0;  // a case before this one wrote it already
  } else {
    c->consumedThrough = 0;
    if (AlterCaseFn run = FindAlterCase(c->action)) status = run(&emit, c);
  }

  c->startRan = 0;
  // A stop with success still writes the current record, because the trailing records are taken
  // from the one after it.
  if (c->rewrite && (status == NOERROR || status == STS_END_OF_WALK)) {
    if (emit.length > 0) {
      SessionWorkState* ws = c->session->WorkState;
      const bool markOutput = (c->action == ACT_LINK_MATCHING || c->action == ACT_WIKI_MATCHING) && node &&
                              emit.record == node->data && (node->flags & RECNODE_WRITTEN);
      const int32_t savedMark = ws->MarkWrittenRecords;
      // The mark is session state, so it is raised for this single write and restored before the
      // result is looked at.
      if (markOutput) ws->MarkWrittenRecords = 1;
      STATUS written = WriteRecord(emit.record, emit.signature, emit.length, &c->writer);
      ws->MarkWrittenRecords = savedMark;
      if (written != NOERROR) status = written;
    } else if (c->action != ACT_HIGHLIGHT && c->action != ACT_HIGHLIGHT_TEXT) {
      // A dropped record changes the item, except in the two highlight actions, where an empty
      // result is not counted as a change.
      MarkItemModified(c);
    }
  }
  // Freed after the write, since emit.record may point into this block.
  if (emit.trackedBlock) TrackedFree(c->session, emit.trackedBlock);
  if (c->deferredStart && status == NOERROR) {
    AlterHandlerFn work = c->deferredStart;
    // Cleared before the call, so the deferred work runs once even if it comes back here. It gets
    // the original record, not the altered one, and is put off while the status is anything but
    // NOERROR.
    c->deferredStart = nullptr;
    status = work(record, signature, length, c);
  }
  return status;
}

STATUS RunAlteration(QuelmRTChunk* chunk, DHANDLE note, const char* itemName, uint16_t action, uint16_t subCode,
                     uint16_t number1, uint16_t number2, uint16_t number3, const char* text1, const char* text2,
                     chunkdef_info* subDefinition, QuelmRTChunk* secondChunk) {
  if (!chunk) return STS_BAD_ARGUMENT;
  chunk->errorCode = 0;
  QuelmRTItem* item = chunk->item;
  LSXLsiSession* session = chunk->session;
  if (!item || !session || !session->WorkState) return STS_BAD_ARGUMENT;
  SessionWorkState* ws = session->WorkState;

  // Must come before the walk and before lastWalkLevel: both rely on this chain. Without chunk
  // levels the sub-definition's first level starts it.
  linkLevels(chunk->state->levels, subDefinition);
  ws->TextColorRGB = 0;

  // Default-made: the writer's column slots and the scratch area are cleared
  // where used, not here (most runs use a few slots of the 57 KB, if any).
  auto* c = new (std::nothrow) alterctx_info;
  if (!c) return STS_OUT_OF_MEMORY;
  c->session = session;
  c->writer.session = session;
  c->writer.item = item;
  c->noteHandle = note;
  c->chunk = chunk;
  c->textWildcards = chunk->TextWildcards;
  c->setImpliedProperties = chunk->SetImpliedProperties;
  c->firstLevel = chunk->state->levels ? chunk->state->levels : subDefinition;
  c->currentLevel = c->firstLevel;
  c->itemName = itemName;
  c->writer.paragraphIdCounter = 1;
  c->action = action;
  c->subCode = subCode;
  c->number1 = number1;
  c->number2 = number2;
  c->number3 = number3;
  c->text1 = text1;
  c->text2 = text2;
  c->otherChunk = secondChunk;
  c->found = 0;
  c->handlers = {&AlterAtTargetStart, &AlterRecord, &AlterAtTargetEnd};

  c->paragraphRecord[0] = 0x81;
  c->paragraphRecord[1] = 2;
  c->paragraphRecordSet = 1;
  // Stands in until the walk meets a text record of its own; an item without records gets its
  // first empty text from it.
  const uint8_t defaultHeader[8] = {0x85, 0xFF, 8, 0, 1, 0, 0, 10};
  std::memcpy(item->state->defaultTextHeader, defaultHeader, 8);
  c->colorVocabulary = item->state->ClientPreference;
  VocabularyScope vocabulary(c->colorVocabulary);

  // Exactly four characters are needed, two to open and two to close: [[]] gives [[ and ]]. Any
  // other length falls back to the double round brackets.
  char delimiters[8] = {};
  if (ws->CallOptions && GetPropertyValue(ws->CallOptions, "WikiDelimiters=", delimiters, sizeof delimiters) &&
      std::strlen(delimiters) == 4) {
    c->wikiDelimiters[0][0] = delimiters[0];
    c->wikiDelimiters[0][1] = delimiters[1];
    c->wikiDelimiters[1][0] = delimiters[2];
    c->wikiDelimiters[1][1] = delimiters[3];
  } else {
    std::memcpy(c->wikiDelimiters[0], "((", 3);
    std::memcpy(c->wikiDelimiters[1], "))", 3);
  }

  // A paragraph that comes before any definition still has one: the template's id 1 matches the id
  // in the reference set below.
  DefaultPabTemplate(&c->currentPab);
  c->currentPabRef[0] = 0x83;
  c->currentPabRef[1] = 4;
  c->currentPabRef[2] = 1;
  c->currentPabRef[3] = 0;
  c->currentPabValid = 1;
  c->currentPabRefValid = 1;
  // Outside copies of whole items, table paragraphs are clamped to their
  // cells only where a level asks for it.
  c->writer.marginsOnlyWhenForced = (action != ACT_APPEND_RTCHUNK && action != ACT_APPEND_RTITEM) ? 1 : 0;

  // A list the item already holds is used again. An item in mode ITEM_MODE_REBUILT loads nothing,
  // so inputList may still be null after success; the code below tests for that.
  auto loadList = [&]() -> STATUS {
    if (item->state->inputList || item->state->mode == ITEM_MODE_REBUILT) return NOERROR;
    STATUS loadStatus = NOERROR;
    reclist_info* list = SIAR(item, 0, note ? note : item->Handle, itemName ? itemName : item->itemName, &loadStatus);
    if (loadStatus != NOERROR) {
      // A list that failed part way is never walked, rewritten or committed.
      if (list) DeleteRecordList(session, list);
      return loadStatus;
    }
    if (!list) return STS_BAD_ARGUMENT;
    item->state->inputList = list;
    return NOERROR;
  };

  if (action == ACT_PREPARE) {
    STATUS status = loadList();
    if (status == NOERROR) {
      c->inputList = item->state->inputList;
      c->currentNode = c->inputList ? c->inputList->head : nullptr;
      LoadDefaultPab(4095, 0x2, c);
      // Later paragraph ids start from the highest id in the item, or from 50 when it has no
      // definition. No walk follows, and the loaded list stays with the item.
      ws->ParagraphId = c->defaultPab.pab.id ? c->defaultPab.pab.id : 50;
    }
    releaseContext(c);
    return status;
  }

  STATUS status = NOERROR;
  if (action == ACT_SORT_ROWS) {
    status = prepareSort(c, chunk);
    if (status != NOERROR) {
      // The rows stay with the chunk: the context does not own them yet.
      c->sortKeys = nullptr;
      c->sortKeyCount = 0;
      releaseContext(c);
      return status;
    }
  }

  ws->SavedPabs.count = 0;
  c->rewrite = CallRewrites(action, subCode) ? 1 : 0;

  // Wildcard matching is switched off when the search text holds neither * nor ?: a*b keeps it, ab
  // does not.
  if ((action == ACT_REPLACE_TEXT_QUICK || action == ACT_HIGHLIGHT_TEXT || action == 2398 ||
       action == ACT_IMPORT_TEXT) &&
      c->textWildcards && !(c->text2 && (std::strchr(c->text2, '*') || std::strchr(c->text2, '?'))))
    c->textWildcards = 0;

  status = prepareSpecs(c, chunk, subDefinition);
  // What the removed range alone names, read while the stored value still
  // holds it; detached only once the removal is stored.
  detachlist_info removedAttachments;
  if (status == NOERROR && action == ACT_REMOVE && c->rangeFirst > 0)
    CollectRemovedAttachments(item, c->rangeFirst, c->rangeLast, &removedAttachments);
  // From here on the context owns the sort rows. releaseContext frees them, so the chunk's
  // pointers have to be cleared first.
  auto fail = [&](STATUS s) {
    if (action == ACT_SORT_ROWS) {
      chunk->state->sortKeys = nullptr;
      chunk->state->sortKeyCount = 0;
    }
    releaseContext(c);
    return s;
  };
  if (status != NOERROR) return fail(status);

  status = loadList();
  if (status != NOERROR) return fail(status);
  c->inputList = item->state->inputList;
  // An item without records gives the walk nothing to stand on: no target
  // would open, and an append would answer success with nothing written.
  // The walk gets the one empty text a new item holds.
  if (c->rewrite && c->inputList && !c->inputList->head) {
    status = seedEmptyText(c->inputList, item->state->defaultTextHeader);
    if (status != NOERROR) return fail(status);
  }

  if (c->rewrite) {
    if (item->state->outputList) {  // left over from a run that did not finish
      DeleteRecordList(session, item->state->outputList);
      item->state->outputList = nullptr;
    }
    status = OpenOutputBuffer(&c->writer);
    if (status != NOERROR) {
      dropOutput(c, item);
      return fail(status);
    }
  }

  c->recordNumber = 0;
  c->currentNode = c->inputList ? c->inputList->head : nullptr;
  c->previousSignature = 0;

  switch (action) {
    case ACT_SET_HIDE_FORMULA:
    case ACT_CHANGE_PARAGRAPH:
    case ACT_APPEND_PARAGRAPH:
    case ACT_APPEND_PAGE_BREAK:  // its new definition takes the next free id too
      // Finds the highest paragraph id in the whole list, 0 when there is none, as the base for
      // the ids of new definitions.
      LoadDefaultPab(4095, 0x2, c);
      c->nextParagraphId = c->defaultPab.pab.id;
      break;
    case ACT_GENERATE: {
      chunkdef_info* last = lastWalkLevel(c->firstLevel);
      const bool setType =
          last && (last->position == POSITION_CONTAINS || last->position == POSITION_STARTS_WITH);
      CurrentGeneratorHooks().prepare(c->generation, c->currentNode, setType ? 1 : 0,
                                      setType ? last->targetType : 0, subDefinition ? 1 : 0);
      break;
    }
    case ACT_REMOVE_HOTSPOTS:
    case ACT_REMOVE_LINKS:
    case ACT_REMOVE_SECTIONS:
    case ACT_REMOVE_FIELDS:
    case ACT_GRAPHIC_STORAGE:
      // The list may have served an earlier run, whose marks would otherwise take records out of
      // this one.
      ClearRemovalMarks(c->inputList);
      break;
    case ACT_SORT_ROWS: {
      // The rows are placed by record number: one table of the nodes.
      uint32_t count = 0;
      for (recnode_info* n = c->currentNode; n; n = n->next) ++count;
      // One slot more than there are nodes, so that the record number is the index: three nodes
      // fill slots 1 to 3 and slot 0 stays null.
      c->rowNodes = static_cast<recnode_info**>(std::calloc(count + 1u, sizeof(recnode_info*)));
      if (!c->rowNodes) {
        dropOutput(c, item);
        return fail(STS_OUT_OF_MEMORY);
      }
      uint32_t number = 0;
      for (recnode_info* n = c->currentNode; n; n = n->next) c->rowNodes[++number] = n;
      c->rowNodeCount = count;
      break;
    }
    case ACT_TEXT_CLEANUP:
      if (c->inputList) {
        removeEmptyBlocks(c->inputList, item);
        // The clean-up may have removed the old head, so the cursor is taken again.
        c->currentNode = c->inputList->head;
      }
      break;
    default:
      break;
  }

  // The walk.
  while (c->currentNode && c->currentNode->length > 0) {
    recnode_info* node = c->currentNode;
    const uint16_t signature = node->signature;
    if (!c->rewrite) {
      // A reading walk writes nothing that would keep the table level, so it is kept here: raised
      // before the step and lowered after it, which lets the begin and the end record both be seen
      // at the table's own level.
      if (isTableBegin(signature) && c->writer.tableLevel < kMaxTableLevel) ++c->writer.tableLevel;
    } else if (node->length > kLongestWalkedRecord || signature < kLowestSignature) {
      status = STS_GENERIC_FAILURE;
      break;
    }
    status = StepAlterRecord(node->data, signature, node->length, c);
    // Leaves before the cursor moves: currentNode is still the record that stopped the walk, and
    // the code below looks at what follows it.
    if (status != NOERROR) break;
    if (!c->rewrite && isTableEnd(signature) && c->writer.tableLevel > 0) --c->writer.tableLevel;
    c->previousSignature = signature;
    // Goes on from the context's cursor, not from node, because the step may have moved or cleared
    // it.
    c->currentNode = c->currentNode ? c->currentNode->next : nullptr;
  }

  // A stop with success inside a target leaves the rest of the list unwritten:
  // it is held back like any record outside a target.
  if (status == STS_END_OF_WALK && c->rewrite && c->firstPending == 0 && c->currentNode && c->currentNode->next)
    c->firstPending = c->recordNumber + 1;
  // After a stop at record 7 of 20 with nothing held back, firstPending is 8 and records 8 to 20
  // are written unchanged. If a run was already held back, it keeps its earlier start.
  if (c->rewrite && (status == NOERROR || status == STS_END_OF_WALK) && c->firstPending >= 1) {
    STATUS written = writeTrailingRecords(c);
    if (written != NOERROR) status = written;
  }
  if (status == STS_END_OF_WALK) status = NOERROR;

  c->currentNode = nullptr;
  // The target reached the end of the list, so no record is left to close it. An empty text record
  // made from the last header plays that part.
  if (status == NOERROR && c->targetOpen) {
    uint8_t header[8];
    std::memcpy(header, item->state->defaultTextHeader, 8);
    header[2] = 8;
    header[3] = 0;
    status = AlterAtTargetEnd(header, SIG_CD_TEXT, 8, c);
    c->targetOpen = 0;
  }

  if (action == ACT_GENERATE && status == NOERROR) status = finishGeneration(c, item);
  if (action == ACT_WIKI_MATCHING) CloseOpenCollection(session);  // the page view of the walk's lookups
  // A walk that met no error but found nothing is reported as a failure for this action.
  if (action == ACT_FIND_REQUIRED && c->found == 0 && status == NOERROR) status = STS_GENERIC_FAILURE;

  if (c->rewrite) {
    if (status == NOERROR && c->writer.textState == 0)
      status = WriteTextRun("", 0, item->state->defaultTextHeader, &c->writer);
    if (status == NOERROR) {
      releaseFieldEventBlocks(chunk);
      // The output has to be closed before it becomes the item's input list, which is then what
      // Commit stores and later runs read. With CacheRecords set the commit is left out and the
      // list stays in memory.
      CloseOutputBuffer(&c->writer);
      if (item->state->inputList) DeleteRecordList(session, item->state->inputList);
      item->state->inputList = item->state->outputList;
      item->state->outputList = nullptr;
      c->inputList = nullptr;
      if (!item->CacheRecords) status = item->Commit();
      if (status == NOERROR && !(removedAttachments.files.empty() && removedAttachments.objects.empty()))
        DetachListed(item->Handle, removedAttachments);  // a failure here leaves a file behind, never a hole
    } else {
      dropOutput(c, item);
    }
  }

  // The border switch edits the records where they lie, in a reading walk:
  // the list is stored as it now is.
  if (action == ACT_SET_HOTSPOT_BORDER && status == NOERROR && item->Modified && !item->CacheRecords)
    status = item->Commit();

  // These actions collect rows for a later sort. The chunk's old rows are freed, the new ones
  // change owner, and the context lets go of them so that releaseContext does not free them.
  if (status == NOERROR && (action == 2 || action == ACT_SORT_KEYS)) {
    FreeSortKeyRows(session, chunk->state->sortKeys, chunk->state->sortKeyCount);
    chunk->state->sortKeys = c->sortKeys;
    chunk->state->sortKeyCount = c->sortKeyCount;
    c->sortKeys = nullptr;
    c->sortKeyCount = 0;
  } else if (action == ACT_SORT_ROWS || action == ACT_SORT_ROWS_DONE) {
    // The opposite case: the rows are used up and go with the context, so the chunk must forget
    // them.
    if (c->sortKeys == chunk->state->sortKeys) {
      chunk->state->sortKeys = nullptr;
      chunk->state->sortKeyCount = 0;
    }
  }

  // A query that fails keeps an error already noted in lastStatus; one that succeeds replaces it.
  if (!c->rewrite && (status == NOERROR || chunk->lastStatus == NOERROR)) chunk->lastStatus = STS_QUERY_DONE;
  // An error of the writer comes before one noted in the context; with neither, errorCode keeps
  // the 0 set at the start. Both are read before the context is released.
  if (c->writer.errorCode != 0) chunk->errorCode = c->writer.errorCode;
  else if (c->errorWord != 0) chunk->errorCode = c->errorWord;

  releaseContext(c);
  return status;
}
