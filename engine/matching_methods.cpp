// The matching methods of a chunk: keywords from one field of a view's
// documents (the link cache, kept for the hour when the item asks for it)
// found in the targets' text and turned into links, pop-ups, highlights,
// insertions, replacements or a keyword list; and wiki texts turned into
// links to the pages they name.
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_set>

#include "core/formula_results.h"
#include "core/link_cache.h"
#include "core/messages.h"
#include "core/notes_db.h"
#include "core/option_strings.h"
#include "core/rt_item.h"
#include "core/session.h"
#include "core/status.h"
#include "core/tracked_alloc.h"
#include "core/alter_contract.h"
#include "engine/engine_api.h"
#include "engine/link_matching.h"
#include "core/rt_chunk.h"
#include "host/host_formula.h"
#include "host/host_ids.h"
#include "host/host_mem.h"
#include "host/host_store.h"
#include "host/host_textlist.h"
#include "host/host_time.h"

namespace {

// Both codes belong to the matching methods: the first answers a missing session, item or required
// argument, or a reference formula that does not compile, the second a URL or properties formula
// that does not compile.
constexpr uint16_t STS_BAD_CALL = 20017;
constexpr uint16_t STS_BAD_FORMULA = 20014;
constexpr uint32_t kBlockSize = 65406;
constexpr uint32_t kKeywordBufferSize = 65406;
// The note id block sets this limit: 16350 ids of 4 bytes take 65400 of its 65406 bytes. The
// first-letter block holds one byte for each of the same numbers, so the two limits must change
// together.
constexpr uint32_t kMaxKeywords = 16350;
constexpr uint32_t kFirstLetterSize = 16350;
constexpr size_t kKeyTextLimit = 65341;
// The same length as kMaxMatchKey, so a stored keyword is never longer than what the record
// matcher compares.
constexpr size_t kKeywordLimit = 80;
constexpr int kMaxPasses = 50;

const char* modeName(uint16_t mode) {
  switch (mode) {
    case ACT_MATCH_APPEND: return "AppendMatching";
    case ACT_MATCH_HIGHLIGHT: return "HighlightMatching";
    case ACT_MATCH_INSERT: return "InsertMatching";
    case ACT_MATCH_KEYWORDS: return "KeywordMatching";
    case ACT_MATCH_POPUP: return "PopupMatching";
    case ACT_MATCH_REPLACE: return "ReplaceMatching";
    default: return "LinkMatching";
  }
}

// Only the first character decides: "@Trim(Title)" is compiled, while "Title" is taken as an item
// name.
bool isFormula(const char* text) { return text && (text[0] == '"' || text[0] == '@' || text[0] == '('); }
bool empty(const char* text) { return !text || !*text; }

// A zero build time fails the reuse test in LinkMatching, so the next call builds again. The
// cache's own memory is not touched here.
void invalidate(SessionWorkState* ws) { ws->LinkCacheKey.buildTime = 0; }

// "%s" in the message stands for the method's name.
void echoWithName(LSXLsiSession* s, const char* format, const char* name) {
  // The text stays in ValueSlot1 after it is shown, over whatever the slot held before.
  std::snprintf(s->ValueSlot1, kValueSlotSize, format, name);
  EchoMessage(s->ValueSlot1);
}

// On success the caller owns the computation and must end it with stopCompute. The compiled
// formula is only a step on the way and is freed here whether or not the start succeeded. The text
// length is held to 0xFFFE so that it fits the 16-bit argument.
STATUS compileInto(const char* text, DHANDLE* computation) {
  DHANDLE compiled = 0;
  uint16_t length = 0;
  STATUS s = HostFormulaCompile(nullptr, text, static_cast<uint16_t>(strnlen(text, 0xFFFE)), &compiled, &length);
  if (s != NOERROR) return s;
  s = HostComputeStart(static_cast<const char*>(HostMemLock(compiled)), length, computation);
  HostMemUnlock(compiled);
  HostMemFree(compiled);
  return s;
}

// Clearing the handle lets LinkMatching stop a computation at the start of a call and again in its
// release without ending the same one twice.
void stopCompute(DHANDLE* computation) {
  if (*computation) HostComputeStop(*computation);
  *computation = 0;
}

void copyKey(char* dest, size_t size, const char* text) {
  std::snprintf(dest, size, "%s", text ? text : "");
}

// Names are compared without case, and a null name equals an empty held one. A name that copyKey
// had to cut no longer equals its full form, so such a call builds the cache anew.
bool sameKey(const char* held, const char* given) { return strcasecmp(held, given ? given : "") == 0; }

// Local day of the year and hour of a time in seconds since 1970.
bool sameHour(uint32_t built) {
  // The calendar hour counts, not sixty minutes: a cache built at 10:01 still serves at 10:59, but
  // one built at 10:59 is stale at 11:00. A time that cannot be converted counts as another hour,
  // which leads to a rebuild.
  tagTIMEDATE now{};
  HostTimeNow(&now);
  // Widened before the multiplication, since present-day seconds times 100 no longer fit 32 bits.
  const tagTIMEDATE then = host::timeFromCentiseconds(static_cast<int64_t>(built) * 100);
  HostLocalTime a{}, b{};
  if (HostTimeToLocal(&now, &a) != NOERROR || HostTimeToLocal(&then, &b) != NOERROR) return false;
  return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour;
}

uint32_t nowSeconds() {
  tagTIMEDATE now{};
  HostTimeNow(&now);
  return static_cast<uint32_t>(host::centisecondsOf(now) / 100);
}

// The pointer is cleared because buildCache creates a new cache only when it finds none, and
// LinkMatching takes a non-null pointer for a held one.
void releaseCache(SessionWorkState* ws) {
  if (!ws->LinkCache) return;
  DeleteLinkCache(ws->LinkCache, 1);
  ws->LinkCache = nullptr;
}

// The view's originator id is left as it is: it is read only on reuse, which needs a build time
// other than 0.
void clearKey(linkcachekey_info* key) {
  key->server[0] = key->database[0] = key->view[0] = '\0';
  key->referenceField[0] = key->urlField[0] = '\0';
  key->keywordCount = 0;
  key->buildTime = 0;
}

// The replica id of the link database and the view's originator id, which
// links made without a URL formula point at.
STATUS readLinkTargets(LSXLsiSession* s, DHANDLE db, const char* view) {
  SessionWorkState* ws = s->WorkState;
  DBREPLICAINFO_tag replica{};
  STATUS st = HostDbGetReplicaInfo(db, &replica);
  if (st != NOERROR) return st;
  // Kept in the session state because the link builders are handed no database, only the note id
  // and the walk's context.
  std::memcpy(ws->LinkTargetDatabase.replicaId, &replica.replicaId, sizeof ws->LinkTargetDatabase.replicaId);
  uint32_t viewId = 0;
  st = HostDesignFindByName(db, view, NOTE_CLASS_VIEW, "-G40n^", &viewId);
  if (st != NOERROR) return st;
  ORIGINATORID_tag oid{};
  st = HostNoteIdFromUnid(db, viewId, &oid, nullptr, nullptr);
  if (st != NOERROR) return st;
  // The copy below takes its size from the source, so a difference between the two layouts must
  // stop the build rather than overrun the field.
  static_assert(sizeof oid == sizeof ws->PendingNoteLinks.originatorId);
  std::memcpy(ws->PendingNoteLinks.originatorId, &oid, sizeof oid);
  return NOERROR;
}

// The key text of one document: the reference formula's result as text,
// or the named item with its entries separated by backquotes.
std::string keyText(DHANDLE note, const char* field, DHANDLE referenceCompute) {
  // A formula that fails to evaluate gives an empty text, which addText turns away, so the
  // document adds no keys and the build goes on.
  if (referenceCompute) {
    DHANDLE result = 0;
    uint16_t length = 0;
    std::string text;
    if (HostComputeEvaluate(referenceCompute, note, &result, &length) == NOERROR && result) {
      FormatComputedResult(static_cast<const uint8_t*>(HostMemLock(result)), length, text);
      HostMemUnlock(result);
      HostMemFree(result);
    }
    return text;
  }
  // The size, 65342 with the extra byte, still fits the 16-bit length argument. The buffer is then
  // cut to the length the conversion reports.
  std::string buffer(kKeyTextLimit + 1, '\0');
  const uint16_t n = HostItemConvertToText(note, field, buffer.data(), static_cast<uint16_t>(buffer.size()), '`');
  buffer.resize(n);
  return buffer;
}

// Numbers the keywords in the order they are added, straight on from one list to the next. The
// record matcher counts through the lists in the same order, so a keyword's number finds its first
// letter, note id and used mark. Anything that adds a list entry without raising the count would
// pair later keywords with the wrong documents.
struct KeywordSink {
  linkcache_info* cache;
  uint32_t count = 0;
  uint32_t total = 0;  // entries of the lists already full
  int list = 0;
  bool wordBoundaries = false;
  uint16_t minLength = 3;

  STATUS add(const char* word, uint16_t length, uint32_t noteId) {
    if (count >= kMaxKeywords) return NOERROR;  // the blocks hold no more: later keywords are left out
    STATUS s = HostTextListAddEntry(cache->keyLists[list], word, length);
    if (s != NOERROR) {
      // A refused entry is taken to mean that the list is full, and the word goes into a new list.
      // There are ten lists, the number the matcher walks through; after the tenth, further words
      // are dropped without an error.
      if (list >= 9) return NOERROR;  // every list full: left out
      s = HostTextListAlloc(&cache->keyLists[list + 1]);
      if (s != NOERROR) return s;
      // Moved on only once the new list exists, so the index never names a list that was not
      // allocated.
      ++list;
      s = HostTextListAddEntry(cache->keyLists[list], word, length);
      if (s != NOERROR) return s;
    }
    // Stored in lower case because the matcher uses the letter minus 'a' as its index into the
    // letter table, to pass over keys whose letter does not occur in the record.
    if (std::isalpha(static_cast<unsigned char>(word[0])))
      cache->firstLetters[count] = static_cast<char>(std::tolower(static_cast<unsigned char>(word[0])));
    cache->noteIds[count] = noteId;
    // Zero stands for no keyword yet. The matcher leaves out records too short for this length:
    // with a shortest key of 3, a text record under 11 bytes, header included, is not searched.
    if (cache->shortestKey == 0 || length < cache->shortestKey) cache->shortestKey = length;
    ++count;
    return NOERROR;
  }

  // Splits a key text at its backquotes into keywords.
  STATUS addText(const std::string& text, uint32_t noteId) {
    if (text.size() < minLength) return NOERROR;
    size_t at = 0;
    // With a minimum of 3, "cat`ox`horse" gives "cat" from 0 to 3, passes over "ox", and gives
    // "horse" from 7 to 12; the next start, 13, is past the size of 12 and ends the loop. A
    // closing backquote yields one more piece of length 0, which the minimum of at least 1
    // rejects.
    while (at <= text.size()) {
      size_t end = text.find('`', at);
      if (end == std::string::npos) end = text.size();
      // A longer word is kept as its first 80 bytes, and the letter test below looks at the last
      // byte of that cut form.
      const size_t length = std::min(end - at, kKeywordLimit);
      const char* word = text.data() + at;
      const bool letters = !wordBoundaries || (length > 0 && std::isalpha(static_cast<unsigned char>(word[0])) &&
                                               std::isalpha(static_cast<unsigned char>(word[length - 1])));
      if (length >= minLength && letters) {
        STATUS s = add(word, static_cast<uint16_t>(length), noteId);
        if (s != NOERROR) return s;
      }
      at = end + 1;
    }
    return NOERROR;
  }
};

// Fills a new cache from the documents of the view.
STATUS buildCache(QuelmRTChunk* chunk, DHANDLE db, const char* view, const char* field, DHANDLE referenceCompute,
                  uint16_t minLength) {
  LSXLsiSession* s = chunk->session;
  SessionWorkState* ws = s->WorkState;
  DHANDLE table = 0;
  noteidarray_info ids;
  STATUS st = BuildNoteIDTable(s, db, view, nullptr, &table, &ids);
  // Only the id array is used here. The table is freed before the status is looked at, so a failed
  // call does not leave it behind.
  if (table) HostMemFree(table);
  if (st != NOERROR) return st;

  if (!ws->LinkCache) ws->LinkCache = InitLinkCache(s);
  linkcache_info* cache = ws->LinkCache;
  if (!cache) return STS_OUT_OF_MEMORY;
  // Empties a cache that is used again before its blocks are replaced. On a later failure the
  // half-filled cache stays in the session state, and LinkMatching releases it.
  FreeLinkCache(cache);
  cache->firstLetters = static_cast<char*>(TRACKED_ALLOC(s, kFirstLetterSize, 1));
  if (!cache->firstLetters || HostMemAlloc(0, kBlockSize, &cache->noteIdBlock) != NOERROR)
    return STS_OUT_OF_MEMORY;
  // The block stays locked after the build, since the matcher reads note ids through this pointer
  // during the passes.
  cache->noteIds = static_cast<uint32_t*>(HostMemLock(cache->noteIdBlock));
  std::memset(cache->noteIds, 0, kBlockSize);
  st = HostTextListAlloc(&cache->keyLists[0]);
  if (st != NOERROR) return st;
  cache->shortestKey = 0;

  KeywordSink sink{cache};
  sink.wordBoundaries = chunk->SearchWordBoundaries != 0;
  sink.minLength = minLength;
  std::unordered_set<uint32_t> seen;
  for (size_t i = 0; i < ids.ids.size() && i < kMaxKeywords; ++i) {
    const uint32_t id = ids.ids[i];
    // A document that the view lists more than once adds its keywords once. Repeats still count
    // towards the loop's limit.
    if (!seen.insert(id).second) continue;
    DHANDLE note = 0;
    if (HostNoteOpen(db, id, 0, &note) != NOERROR) continue;  // a document that cannot be read adds no keys
    // Set while the key text is worked out and cleared once the note is closed, so the session
    // never keeps a closed handle.
    ws->SourceNote = note;
    std::string text = keyText(note, field, referenceCompute);
    // The cut also bounds what is split into keywords, because addText gets this shortened text.
    if (text.size() > kValueSlotSize - 1) text.resize(kValueSlotSize - 1);
    std::memcpy(s->ValueSlot1, text.c_str(), text.size() + 1);
    st = sink.addText(text, id);
    HostNoteClose(note);
    ws->SourceNote = 0;
    if (st != NOERROR) return st;
  }
  // LinkMatching sizes the used marks by this number, so it must equal the count of keywords in
  // the lists.
  ws->LinkCacheKey.keywordCount = static_cast<uint16_t>(std::min<uint32_t>(sink.count, 0xFFFF));
  return NOERROR;
}

}  // namespace

// Checks the arguments and compiles the formulas, takes or builds the keyword cache, then runs
// AlterRichText over the item until a pass converts nothing. Each pass reaches LinkMatchingCase,
// which reads the cache, computations and options from the session state, so these must stay in
// place until the last pass is done. Cleanup and commit follow, then the cache is stamped or
// released, and last the keyword list is copied out. The status is returned and also left in
// lastStatus.
uint16_t QuelmRTChunk::LinkMatching(const char* server, const char* database, const char* view,
                                    const char* referenceField, const char* urlField, const char* properties,
                                    uint16_t mode) {
  if (!session || !session->WorkState || !item) return STS_BAD_CALL;
  LSXLsiSession* s = session;
  SessionWorkState* ws = s->WorkState;
  // The test relies on append having the lowest and replace the highest of the mode numbers; a
  // mode outside them makes plain links.
  if (mode < ACT_MATCH_APPEND || mode > ACT_MATCH_REPLACE) mode = ACT_LINK_MATCHING;
  const char* name = modeName(mode);
  const bool keywords = mode == ACT_MATCH_KEYWORDS;

  // Everything made for this call, released on every road out.
  char* keywordBuffer = nullptr;
  char* options = nullptr;
  DHANDLE referenceCompute = 0;
  auto release = [&]() {
    stopCompute(&referenceCompute);
    stopCompute(&ws->LinkUrlCompute);
    stopCompute(&ws->LinkPropertiesCompute);
    if (options) TrackedFree(s, options);
    ws->CallOptions = nullptr;
    if (keywordBuffer) TrackedFree(s, keywordBuffer);
  };
  // Does not close the database, so after OpenDatabase has succeeded closeDatabase must run before
  // this.
  auto fail = [&](uint16_t status) {
    invalidate(ws);
    release();
    return status;
  };

  if (keywords) {
    keywordBuffer = static_cast<char*>(TRACKED_ALLOC(s, kKeywordBufferSize, 1));
    if (!keywordBuffer) return STS_OUT_OF_MEMORY;
  }
  if (empty(database)) {
    echoWithName(s, "TARNO: %s method passed an invalid database filepath.", name);
    return fail(STS_BAD_CALL);
  }
  if (empty(view)) {
    echoWithName(s, "TARNO: %s method passed an invalid view name.", name);
    return fail(STS_BAD_CALL);
  }
  if (empty(referenceField)) {
    echoWithName(s, "TARNO: %s missing reference fieldname.", name);
    return fail(STS_BAD_CALL);
  }
  if (isFormula(referenceField)) {
    STATUS st = compileInto(referenceField, &referenceCompute);
    if (st != NOERROR) {
      echoWithName(s,
                   mode == ACT_LINK_MATCHING ? "TARNO: %s URL fieldname formula failed to compile."
                                             : "TARNO: %s result fieldname formula failed to compile.",
                   name);
      lastStatus = static_cast<uint16_t>(st);
      return fail(STS_BAD_CALL);
    }
  }
  if (empty(urlField)) urlField = nullptr;
  stopCompute(&ws->LinkUrlCompute);
  if (urlField) {
    // A plain field name is compiled too: as a formula it yields the field's value. The matcher
    // decides from the text itself, passed on as text1, whether it names an item to insert.
    STATUS st = compileInto(urlField, &ws->LinkUrlCompute);
    if (st != NOERROR) {
      // Composed for the caller to read, not shown.
      std::snprintf(s->ValueSlot1, kValueSlotSize, "TARNO: %s properties formula failed to compile.", name);
      lastStatus = static_cast<uint16_t>(st);
      return fail(STS_BAD_FORMULA);
    }
  }
  ws->CallOptions = nullptr;
  // Stopped before the choice below, so fixed options and a properties formula never stand
  // together. The matcher frees CallOptions only when such a formula exists, and therefore never
  // frees the options copied here.
  stopCompute(&ws->LinkPropertiesCompute);
  if (!empty(properties)) {
    if (isFormula(properties)) {
      STATUS st = compileInto(properties, &ws->LinkPropertiesCompute);
      if (st != NOERROR) {
        EchoMessage("TARNO: LinkMatching properties formula failed to compile.");
        lastStatus = static_cast<uint16_t>(st);
        return fail(STS_BAD_FORMULA);
      }
    } else {
      const size_t n = std::strlen(properties);
      options = static_cast<char*>(TRACKED_ALLOC(s, static_cast<uint32_t>(n + 1), 0));
      if (!options) return fail(STS_OUT_OF_MEMORY);
      std::memcpy(options, properties, n + 1);
      ws->CallOptions = options;
    }
  }
  // A properties formula is evaluated for each match, not here, so with one the string is empty
  // and the length, match kind and single-match settings take their defaults.
  const char* opts = ws->CallOptions ? ws->CallOptions : "";
  uint16_t minLength = 3;
  char value[64] = {};
  if (GetPropertyValue(opts, "MinLength=", value, sizeof value)) {
    // "0" or a text without a number gives 1, "5" gives 5, and anything above 132 falls back to 3.
    const long n = std::strtol(value, nullptr, 10);
    minLength = n <= 0 ? 1 : (n > 132 ? 3 : static_cast<uint16_t>(n));
  }

  // The cache is reused for the same key within the same hour.
  linkcachekey_info& key = ws->LinkCacheKey;
  linkcache_info* held = ws->LinkCache;
  // Without a URL field the held one is not compared. The list and block tests catch a cache
  // object whose contents were freed.
  const bool reuse = item->CacheLinkMatching && held && sameKey(key.server, server) &&
                     sameKey(key.database, database) && sameKey(key.view, view) &&
                     sameKey(key.referenceField, referenceField) && (!urlField || sameKey(key.urlField, urlField)) &&
                     key.buildTime != 0 && held->keyLists[0] && held->noteIdBlock && sameHour(key.buildTime);
  if (!reuse) {
    if (held) FreeLinkCache(held);
    clearKey(&key);
  }

  DHANDLE db = 0;
  STATUS st = OpenDatabase(s, server, database, &db);
  if (st != NOERROR) {
    lastStatus = static_cast<uint16_t>(st);
    return fail(static_cast<uint16_t>(st));
  }
  // The matcher opens the linked documents through this handle when it evaluates the URL and
  // properties formulas, so the database stays open through the passes.
  ws->LinkTargetDatabase.handle = db;
  // The collection belongs to the database and is therefore closed first.
  auto closeDatabase = [&]() {
    CloseOpenCollection(s);
    HostDbClose(db);
    ws->LinkTargetDatabase.handle = 0;
  };

  if (!reuse) {
    st = buildCache(this, db, view, referenceField, referenceCompute, minLength);
    // With a URL formula the links come from its result, so the view is not looked up.
    if (st == NOERROR && !urlField) st = readLinkTargets(s, db, view);
    if (st != NOERROR) {
      closeDatabase();
      releaseCache(ws);
      lastStatus = static_cast<uint16_t>(st);
      return fail(static_cast<uint16_t>(st));
    }
  } else {
    DBREPLICAINFO_tag replica{};
    if (HostDbGetReplicaInfo(db, &replica) == NOERROR)
      std::memcpy(ws->LinkTargetDatabase.replicaId, &replica.replicaId, sizeof ws->LinkTargetDatabase.replicaId);
    // Taken from the key, which saves looking up the view's design again.
    std::memcpy(ws->PendingNoteLinks.originatorId, key.viewOriginatorId, sizeof key.viewOriginatorId);
  }

  linkcache_info* cache = ws->LinkCache;
  TrackedFree(s, cache->usedMarks);
  // Made anew for each call, as a held cache would otherwise carry the last call's marks. They
  // last through all passes, so a single match holds for the whole item and not just for one pass.
  // 250 keywords take 1000 bytes; an empty cache still gets one mark, so the null test means only
  // a failed allocation.
  cache->usedMarks = static_cast<uint32_t*>(TRACKED_ALLOC(s, 4u * std::max<uint32_t>(key.keywordCount, 1), 1));
  if (!cache->usedMarks) {
    closeDatabase();
    return fail(STS_OUT_OF_MEMORY);
  }
  // The numbers are those of MatchKind. Only the start of the option is compared, so "Substring"
  // selects 4, and an unknown value leaves whole words.
  cache->matchMode = 1;
  if (GetPropertyValue(opts, "MatchText=", value, sizeof value)) {
    if (strncasecmp(value, "Starts", 6) == 0) cache->matchMode = 2;
    else if (strncasecmp(value, "Ends", 4) == 0) cache->matchMode = 3;
    else if (strncasecmp(value, "Substr", 6) == 0) cache->matchMode = 4;
    char extra[8] = {};
    cache->replaceExtra = GetPropertyValue(opts, "ReplaceExtra=", extra, sizeof extra) && strcasecmp(extra, "Yes") == 0;
  } else {
    cache->replaceExtra = 0;
  }
  char single[8] = {};
  // A keyword list always takes each key once. The marks also end its passes, since the second
  // pass finds no unmarked key to add.
  cache->singleMatch =
      keywords || (GetPropertyValue(opts, "SingleMatch=", single, sizeof single) && strcasecmp(single, "Yes") == 0);

  // The passes work on the same cached records; the commit follows once.
  lastStatus = NOERROR;
  const uint16_t cacheRecords = item->CacheRecords;
  const uint16_t autoMerge = item->AutoMergeText;
  const uint16_t wildcards = TextWildcards;
  item->CacheRecords = 1;
  // Merging is put off until the passes are over and then done in one cleanup below.
  item->AutoMergeText = 0;
  TextWildcards = 0;
  // The matcher raises the flag when it converts something, so the loop ends after the first pass
  // without a match, or at 50. Without a state there is no flag to read, and one pass is made.
  for (int pass = 0; pass < kMaxPasses; ++pass) {
    if (state) state->linkMatchFlag = 0;
    AlterRichText(ACT_LINK_MATCHING, mode, 0, 0, 0, urlField, keywordBuffer, nullptr, nullptr);
    if (lastStatus == STS_QUERY_DONE) lastStatus = NOERROR;
    if (lastStatus != NOERROR || !state || !state->linkMatchFlag) break;
  }
  uint16_t result = lastStatus;
  // Restored before the test below, which must see the caller's setting and not the 0 used during
  // the passes.
  item->AutoMergeText = autoMerge;
  TextWildcards = wildcards;
  if (!keywords && item->AutoMergeText && result == NOERROR) {
    AlterRichText(ACT_TEXT_CLEANUP, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    result = lastStatus;
  }
  // Restored only after the cleanup, so that it still works on the cached records. A caller who
  // had caching on commits the item later; otherwise it is committed here.
  item->CacheRecords = cacheRecords;
  if (!keywords && item->CacheRecords == 0 && result == NOERROR) {
    const STATUS committed = item->Commit();
    if (committed != NOERROR) result = static_cast<uint16_t>(committed);
  }

  if (!reuse) {
    // The key is written even when a pass failed, because the keywords were complete before the
    // first pass. Without caching, the cache lives for this one call.
    if (item->CacheLinkMatching) {
      key.buildTime = nowSeconds();
      copyKey(key.server, sizeof key.server, server);
      copyKey(key.database, sizeof key.database, database);
      copyKey(key.view, sizeof key.view, view);
      copyKey(key.referenceField, sizeof key.referenceField, referenceField);
      copyKey(key.urlField, sizeof key.urlField, urlField);
      std::memcpy(key.viewOriginatorId, ws->PendingNoteLinks.originatorId, sizeof key.viewOriginatorId);
    } else {
      releaseCache(ws);
    }
  }
  closeDatabase();

  if (keywords) {
    // The used part of the list, cut at a character boundary of the buffer.
    size_t n = strnlen(keywordBuffer, kKeywordBufferSize);
    // Leaves room for the closing zero; a longer list loses its end.
    if (n > kTextBufferSize - 1) n = kTextBufferSize - 1;
    std::memcpy(s->TextBuffer, keywordBuffer, n);
    s->TextBuffer[n] = '\0';
    s->TextLength = static_cast<uint16_t>(n);
  }
  release();
  lastStatus = result;
  return result;
}

// This and the five methods after it differ only in the mode they pass. Append writes the content
// after the matched word, insert before it, and replace in its place; without a URL field these
// three have no content and leave the word standing.
uint16_t QuelmRTChunk::AppendMatching(const char* server, const char* database, const char* view,
                                      const char* referenceField, const char* urlField, const char* properties) {
  return LinkMatching(server, database, view, referenceField, urlField, properties, ACT_MATCH_APPEND);
}
uint16_t QuelmRTChunk::HighlightMatching(const char* server, const char* database, const char* view,
                                         const char* referenceField, const char* urlField, const char* properties) {
  return LinkMatching(server, database, view, referenceField, urlField, properties, ACT_MATCH_HIGHLIGHT);
}
uint16_t QuelmRTChunk::InsertMatching(const char* server, const char* database, const char* view,
                                      const char* referenceField, const char* urlField, const char* properties) {
  return LinkMatching(server, database, view, referenceField, urlField, properties, ACT_MATCH_INSERT);
}
// The list comes back in the session's TextBuffer and TextLength, separated by the "Separator="
// option or a comma. The item is neither cleaned up nor committed.
uint16_t QuelmRTChunk::KeywordMatching(const char* server, const char* database, const char* view,
                                       const char* referenceField, const char* urlField, const char* properties) {
  return LinkMatching(server, database, view, referenceField, urlField, properties, ACT_MATCH_KEYWORDS);
}
uint16_t QuelmRTChunk::PopupMatching(const char* server, const char* database, const char* view,
                                     const char* referenceField, const char* urlField, const char* properties) {
  return LinkMatching(server, database, view, referenceField, urlField, properties, ACT_MATCH_POPUP);
}
uint16_t QuelmRTChunk::ReplaceMatching(const char* server, const char* database, const char* view,
                                       const char* referenceField, const char* urlField, const char* properties) {
  return LinkMatching(server, database, view, referenceField, urlField, properties, ACT_MATCH_REPLACE);
}

uint16_t QuelmRTChunk::RegexLink(const char*, const char*, const char*, uint16_t) { return 0; }
uint16_t QuelmRTChunk::RegexHighlight(const char* a, const char* b, const char* c) { return RegexLink(a, b, c, 2817); }
uint16_t QuelmRTChunk::RegexKeywords(const char* a, const char* b, const char* c) { return RegexLink(a, b, c, 2818); }
uint16_t QuelmRTChunk::RegexPopup(const char* a, const char* b, const char* c) { return RegexLink(a, b, c, 2820); }
uint16_t QuelmRTChunk::RegexReplace(const char* a, const char* b, const char* c) { return RegexLink(a, b, c, 2821); }
