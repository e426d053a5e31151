// The per-record cases of link matching (2386) and wiki matching (2816):
// key words of a link database found in the text records of a target and
// turned into links, pop-ups, highlights, inserted content or a word list;
// delimited wiki texts turned into links.
//
// The text run around a converted text record is held back (its BEGIN or
// text-effect record) and written again around every piece of text that
// stays, so that a link never ends up inside a text bracket. Every record
// written while a match is converted carries the match-output mark, so a
// later pass never searches it again.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

#include <strings.h>

#include "builders/link_records.h"
#include "core/formula_results.h"
#include "core/link_cache.h"
#include "core/option_strings.h"
#include "core/record_writer.h"
#include "core/rt_item.h"
#include "core/session.h"
#include "core/signatures.h"
#include "core/status.h"
#include "core/tracked_alloc.h"
#include "core/alter_contract.h"
#include "engine/chunk_types.h"
#include "engine/engine_api.h"
#include "engine/link_matching.h"
#include "core/rt_chunk.h"
#include "host/host_formula.h"
#include "host/host_mem.h"
#include "host/host_store.h"
#include "host/host_textlist.h"
#include "host/host_views.h"

namespace {

constexpr const char* kWebSearchAddress = "https://www.google.com/search?";
constexpr const char* kHelpPageAddress = "https://www.corvane.org/help/";
constexpr const char* kDefaultWikiView = "$VZWL";
constexpr size_t kKeywordListLimit = 64906;  // the word list stops growing here
constexpr size_t kKeywordBufferSize = 65406;

bool marked(const recnode_info* n) { return n && (n->flags & RECNODE_WRITTEN); }

bool isTextBracket(const recnode_info* n, uint16_t signature) {
  return n && n->signature == signature && BlockTypeOf(n->data, n->length) == SIG_CD_TEXT;
}

// A BEGIN of a text run that is held only when its run has the one form the
// writer can wrap each piece in: text records right after it, then colour
// records, then its END, none of them marked. Any other run stays as it is.
bool balancedRun(const recnode_info* begin) {
  const recnode_info* n = begin->next;
  if (!n || n->signature != SIG_CD_TEXT) return false;
  while (n && n->signature == SIG_CD_TEXT && !marked(n)) n = n->next;
  while (n && n->signature == SIG_CD_COLOR && !marked(n)) n = n->next;
  return n && isTextBracket(n, SIG_CD_END) && !marked(n);
}

// The text of one TEXT record as a new run inside the held brackets.
STATUS writeText(alterctx_info* c, const uint8_t* record, uint32_t from, uint32_t to) {
  return WriteTextWithPendingBegins(reinterpret_cast<const char*>(record) + from, to - from, record, &c->writer,
                                    c->heldBracket);
}

// The held text-run brackets, for every record these actions do not convert.
STATUS heldBracketStep(alteremit_info* e, alterctx_info* c) {
  if (!c->rewrite) return NOERROR;
  recnode_info* node = c->currentNode;
  if (!node || node->data != e->record || marked(node)) return NOERROR;
  switch (e->signature) {
    case SIG_CD_BEGIN:
      if (BlockTypeOf(e->record, e->length) != SIG_CD_TEXT) return NOERROR;
      if (!balancedRun(node)) {
        c->heldBracket = nullptr;
        return NOERROR;  // kept as it stands, and so is its END
      }
      c->heldBracket = node;
      e->length = 0;
      return NOERROR;
    case SIG_CD_TEXTEFFECT:
      // Held only for the text record it stands before; otherwise it stays.
      if (!node->next || node->next->signature != SIG_CD_TEXT || marked(node->next)) return NOERROR;
      c->heldBracket = node;
      e->length = 0;
      return NOERROR;
    case SIG_CD_COLOR:
      // Inside a held run: written with every piece of its text already.
      if (c->heldBracket && c->heldBracket->signature == SIG_CD_BEGIN) e->length = 0;
      return NOERROR;
    case SIG_CD_END:
      if (BlockTypeOf(e->record, e->length) != SIG_CD_TEXT || !c->heldBracket ||
          c->heldBracket->signature != SIG_CD_BEGIN)
        return NOERROR;
      c->heldBracket = nullptr;
      e->length = 0;
      return NOERROR;
    case SIG_CD_TEXT: {
      if (!c->heldBracket || e->length <= kTextStart) return NOERROR;
      STATUS s = writeText(c, e->record, kTextStart, e->length);
      e->length = 0;
      if (c->heldBracket->signature == SIG_CD_TEXTEFFECT) c->heldBracket = nullptr;
      return s;
    }
    default:
      return NOERROR;
  }
}

// The text of a formula evaluated against a note; empty on any failure.
std::string evaluate(DHANDLE computation, DHANDLE note) {
  std::string text;
  DHANDLE result = 0;
  uint16_t length = 0;
  if (HostComputeEvaluate(computation, note, &result, &length) != NOERROR || !result) return text;
  if (const void* block = HostMemLock(result)) {
    FormatComputedResult(static_cast<const uint8_t*>(block), std::min<size_t>(length, HostMemSize(result)), text);
    HostMemUnlock(result);
  }
  HostMemFree(result);
  return text;
}

// The URL field names an item to insert unless it is a formula of its own.
bool urlFieldIsFormula(const char* field) {
  return field && std::strpbrk(field, " @\"+") != nullptr;
}

class RecordMatcher {
 public:
  RecordMatcher(alteremit_info* e, alterctx_info* c)
      : e_(e), c_(c), cache_(c->linkCache), ws_(c->session->WorkState), record_(e->record),
        length_(static_cast<uint16_t>(e->length)) {}

  STATUS run();

 private:
  STATUS searchList(DHANDLE list, uint32_t* keyNumber);
  // Converts one match; the mode's own failure is reported through *modeFailed.
  STATUS convert(uint32_t keyNumber, const std::string& key, uint16_t first, uint16_t end, bool* modeFailed);
  STATUS writeMode(const std::string& key, uint32_t noteId, const std::string& matched, const std::string& linkText);
  void appendKeyword(const std::string& linkText);
  bool linked(uint32_t k) const { return cache_->usedMarks && cache_->usedMarks[k]; }

  alteremit_info* e_;
  alterctx_info* c_;
  linkcache_info* cache_;
  SessionWorkState* ws_;
  const uint8_t* record_;
  uint16_t length_;
  uint16_t start_ = kTextStart;
  bool matched_ = false;
  bool everyLetter_ = false;  // the letter table holds every letter's first place
};

STATUS RecordMatcher::run() {
  BuildLetterTable(record_, length_, start_, cache_->shortestKey, true, cache_->letterPositions);
  uint32_t keyNumber = 0;
  for (int list = 0; list < 10 && cache_->keyLists[list] && start_ < length_; ++list) {
    STATUS s = searchList(cache_->keyLists[list], &keyNumber);
    if (s != NOERROR) return s;
  }
  // Nothing converted and nothing written: the record goes on as it stands.
  if (!matched_ && start_ == kTextStart) return heldBracketStep(e_, c_);
  e_->length = 0;  // written in pieces
  STATUS s = NOERROR;
  if (start_ < length_ && c_->rewrite) s = writeText(c_, record_, start_, length_);
  if (c_->heldBracket && c_->heldBracket->signature == SIG_CD_TEXTEFFECT) c_->heldBracket = nullptr;
  return s;
}

STATUS RecordMatcher::searchList(DHANDLE list, uint32_t* keyNumber) {
  const void* value = HostMemLock(list);
  if (!value) return STS_OUT_OF_MEMORY;
  const uint32_t size = HostTextListSize(list);
  uint16_t count = 0;
  if (size >= 2) std::memcpy(&count, value, 2);
  const bool single = cache_->singleMatch != 0;
  STATUS status = NOERROR;
  for (uint16_t i = 0; i < count && start_ < length_ && status == NOERROR; ++i) {
    const uint32_t k = (*keyNumber)++;
    const char firstLetter = cache_->firstLetters && k < kMaxCollectedNoteIds ? cache_->firstLetters[k] : 0;
    if (firstLetter >= 'a' && firstLetter <= 'z' && cache_->letterPositions[firstLetter - 'a'] == length_) continue;
    if (single && linked(k)) continue;
    const char* text = nullptr;
    uint16_t entryLength = 0;
    if (HostTextListGetEntry(value, size, i, &text, &entryLength) != NOERROR) entryLength = 0;
    if (static_cast<uint32_t>(start_) + entryLength > length_) continue;
    const uint16_t keyLength = std::min<uint16_t>(entryLength, kMaxMatchKey);
    if (keyLength < 2) continue;
    const std::string key(text, keyLength);
    uint16_t scan = start_;
    if (std::isalpha(static_cast<unsigned char>(key[0])))
      scan = cache_->letterPositions[std::tolower(static_cast<unsigned char>(key[0])) - 'a'];
    const uint16_t kind = cache_->matchMode ? cache_->matchMode : static_cast<uint16_t>(MATCH_WHOLE_WORD);
    while (!(single && linked(k))) {
      uint16_t first = 0, end = 0;
      if (!FindKeyMatch(record_, length_, start_, &scan, key.data(), keyLength, kind, cache_->replaceExtra != 0,
                        &first, &end))
        break;
      bool modeFailed = false;
      status = convert(k, key, first, end, &modeFailed);
      if (status != NOERROR) break;
      if (modeFailed) {
        ++scan;
        continue;
      }
      matched_ = true;
      c_->chunk->state->linkMatchFlag = 1;
      start_ = scan = end;
      // From the first link on, every place of a letter counts, not only word starts.
      if (!everyLetter_)
        BuildLetterTable(record_, length_, start_, cache_->shortestKey, false, cache_->letterPositions);
      else
        AdvanceLetterTable(record_, length_, start_, cache_->shortestKey, cache_->letterPositions);
      everyLetter_ = true;
      if (start_ >= length_) break;
    }
  }
  HostMemUnlock(list);
  return status;
}

STATUS RecordMatcher::convert(uint32_t k, const std::string& key, uint16_t first, uint16_t end, bool* modeFailed) {
  LSXLsiSession* session = c_->session;
  const std::string matched(reinterpret_cast<const char*>(record_) + first, end - first);
  const uint32_t noteId = cache_->noteIds && k < kMaxCollectedNoteIds ? cache_->noteIds[k] : 0;

  DHANDLE document = 0;
  if (ws_->LinkUrlCompute || ws_->LinkPropertiesCompute) {
    if (HostNoteOpen(ws_->LinkTargetDatabase.handle, noteId, 0, &document) != NOERROR) document = 0;
  }
  ws_->SourceNote = document;
  auto closeDocument = [&]() {
    if (document) HostNoteClose(document);
    ws_->SourceNote = 0;
  };

  if (ws_->LinkPropertiesCompute) {
    std::string properties = evaluate(ws_->LinkPropertiesCompute, document);
    if (ws_->CallOptions) TrackedFree(session, const_cast<char*>(ws_->CallOptions));
    ws_->CallOptions = nullptr;
    session->TextBuffer[0] = '\0';
    session->TextLength = 0;
    if (!properties.empty()) {
      char* copy = TRACKED_STRDUP(session, properties.c_str(), static_cast<uint32_t>(properties.size()));
      if (!copy) {
        closeDocument();
        return STS_OUT_OF_MEMORY;
      }
      ws_->CallOptions = copy;
    }
  }

  std::string linkText = ws_->LinkUrlCompute ? evaluate(ws_->LinkUrlCompute, document) : matched;
  if (linkText.size() >= kTextBufferSize) linkText.resize(kTextBufferSize - 1);
  std::memcpy(session->TextBuffer, linkText.c_str(), linkText.size() + 1);
  session->TextLength = static_cast<uint16_t>(linkText.size());

  STATUS status = NOERROR;
  if (first > start_ && c_->rewrite) {
    status = writeText(c_, record_, start_, first);
    if (status != NOERROR) {
      closeDocument();
      return status;
    }
    start_ = first;
  }

  ws_->MarkWrittenRecords = 1;
  STATUS mode = writeMode(key, noteId, matched, linkText);
  ws_->MarkWrittenRecords = 0;
  if (c_->rewrite) MarkItemModified(c_);
  if (cache_->usedMarks) cache_->usedMarks[k] = 1;
  closeDocument();
  *modeFailed = mode != NOERROR;
  return NOERROR;
}

STATUS RecordMatcher::writeMode(const std::string& key, uint32_t noteId, const std::string& matched,
                                const std::string& linkText) {
  const uint16_t mode = c_->subCode;
  char* value = c_->session->ValueSlot3;
  switch (mode) {
    case ACT_MATCH_APPEND:
    case ACT_MATCH_INSERT:
    case ACT_MATCH_REPLACE: {
      // Without a URL field there is no document and no content: the word stays.
      if (!ws_->LinkUrlCompute) return STS_NOTHING_TO_WORK_ON;
      STATUS s = NOERROR;
      if (mode == ACT_MATCH_APPEND) s = writeText(c_, record_, start_, start_ + matched.size());
      if (s != NOERROR) return s;
      if (urlFieldIsFormula(c_->text1)) {
        s = WriteTextWithPendingBegins(linkText.data(), static_cast<uint32_t>(linkText.size()), record_,
                                       &c_->writer, c_->heldBracket);
      } else {
        recnode_info* node = c_->currentNode;
        const uint32_t number = c_->recordNumber;
        s = InsertSourceItemRecords(c_->chunk, c_, 0);
        c_->currentNode = node;
        c_->recordNumber = number;
        ws_->FaceRemap.count = 0;
      }
      if (s == NOERROR && mode == ACT_MATCH_INSERT) s = writeText(c_, record_, start_, start_ + matched.size());
      return s;
    }
    case ACT_MATCH_HIGHLIGHT: {
      // The walk keeps the item's text header at this record's: its font with the match font applied.
      uint8_t header[8];
      NewTextHeader(c_, true, header);
      return WriteTextWithPendingBegins(linkText.data(), static_cast<uint32_t>(linkText.size()), header,
                                        &c_->writer, c_->heldBracket);
    }
    case ACT_MATCH_KEYWORDS:
      appendKeyword(linkText);
      return NOERROR;
    default:
      break;
  }
  // Links: 2386 and 2805 (any other mode links as 2386).
  if (ws_->LinkUrlCompute) {
    std::string kind = "POPUP";
    if (mode != ACT_MATCH_POPUP)
      kind = ws_->CallOptions && GetPropertyValue(ws_->CallOptions, "Hotspot=", value, kValueSlotSize) ? value : "URL";
    if (kind.size() == 3 && strncasecmp(kind.c_str(), "URL", 3) == 0)
      return BuildURLLinkHotspot(matched.c_str(), static_cast<uint16_t>(matched.size()), linkText.c_str(),
                                 static_cast<uint16_t>(linkText.size()), c_);
    return BuildPopupHotspot(matched.c_str(), linkText.c_str(), ws_->CallOptions, c_);
  }
  // The link shows the text as it stands; the key names it.
  return BuildHypertextLink(matched.c_str(), key.c_str(), noteId, nullptr, c_);
}

void RecordMatcher::appendKeyword(const std::string& linkText) {
  char* list = const_cast<char*>(c_->text2);
  if (!list) return;
  size_t used = strnlen(list, kKeywordBufferSize);
  if (used >= kKeywordListLimit) return;
  std::string add;
  if (used > 0) {
    char* separator = c_->session->ValueSlot3;
    add = ws_->CallOptions && GetPropertyValue(ws_->CallOptions, "Separator=", separator, kValueSlotSize)
              ? separator
              : ",";
  }
  add += linkText;
  const size_t room = kKeywordBufferSize - 1 - used;
  if (add.size() > room) add.resize(room);
  std::memcpy(list + used, add.data(), add.size());
  list[used + add.size()] = '\0';
}

// Looks the page up as a key of the view; 0 when no document has it.
uint32_t findPage(alterctx_info* c, const std::string& page) {
  LSXLsiSession* session = c->session;
  const char* view = c->text1 && *c->text1 ? c->text1 : kDefaultWikiView;
  DHANDLE table = 0;
  uint32_t id = 0;
  // The view stays open for the walk's next page (closed when the walk ends).
  if (BuildNoteIDTable(session, session->WorkState->LinkTargetDatabase.handle, view, page.c_str(), &table,
                       nullptr) == NOERROR &&
      table) {
    if (!HostIdTableScan(table, true, &id)) id = 0;
    HostMemFree(table);
  }
  return id;
}

}  // namespace

STATUS LinkMatchingCase(alteremit_info* e, alterctx_info* c) {
  const recnode_info* node = c->currentNode;
  linkcache_info* cache = c->linkCache;
  if (e->signature == SIG_CD_TEXT && cache && !marked(node) && e->length <= 0xFFFF &&
      e->length >= static_cast<uint32_t>(cache->shortestKey) + kTextStart && !c->writer.inLink &&
      !c->writer.inPopup)
    return RecordMatcher(e, c).run();
  return heldBracketStep(e, c);
}

STATUS WikiMatchingCase(alteremit_info* e, alterctx_info* c) {
  const recnode_info* node = c->currentNode;
  if (e->signature != SIG_CD_TEXT || marked(node) || e->length > 0xFFFF || c->writer.inLink || c->writer.inPopup)
    return heldBracketStep(e, c);
  const char* tag = c->text2 && *c->text2 ? c->text2 : nullptr;
  wikisettings_info settings{{c->wikiDelimiters[0][0], c->wikiDelimiters[0][1]},
                             {c->wikiDelimiters[1][0], c->wikiDelimiters[1][1]},
                             tag,
                             kWebSearchAddress,
                             kHelpPageAddress};
  wikilink_info link;
  if (!ParseWikiText(e->record, static_cast<uint16_t>(e->length), settings, &link)) return heldBracketStep(e, c);
  if (link.kind == wikilink_info::URL) {
    e->length = 0;
    MarkItemModified(c);
    return BuildURLLinkHotspot(link.display.c_str(), static_cast<uint16_t>(link.display.size()), link.url.c_str(),
                               static_cast<uint16_t>(link.url.size()), c);
  }
  const uint32_t id = findPage(c, link.page);
  if (!id) return heldBracketStep(e, c);  // no such page: the text stays
  const std::string& shown = link.display.empty() ? link.page : link.display;
  STATUS s = BuildHypertextLink(shown.c_str(), link.page.c_str(), id, WikiLinkOptions(link).c_str(), c);
  e->length = 0;
  MarkItemModified(c);
  return s;
}
