// Link matching and wiki matching over stored items: the keys come from a
// keyed view of the database, the passes run as the matching methods run
// them, and the links are read back from the reloaded item through chunks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "alteration_bench.h"
#include "core/link_cache.h"
#include "core/signatures.h"
#include "core/status.h"
#include "core/tracked_alloc.h"
#include "core/alter_contract.h"
#include "engine/engine_api.h"
#include "engine/link_matching.h"
#include "host/host_api.h"
#include "record_fixtures.h"

namespace altertest {
namespace {

using namespace testsupport;
using walktest::sig;

// What one link looks like after a reload. The defaults let a test name only the fields it cares
// about, but the comparison covers each field, so a field left out of the expected value must be
// empty in the link found too.
struct LinkFound {
  std::string text;  // the visible text
  std::string unid = {};  // the target note's universal id (Notes links)
  std::string url = {};   // URL links
  std::string title = {}; // the HTML title attribute, when there is one
  std::string htmlClass = {};
  bool operator==(const LinkFound&) const = default;
};

// The text starts behind the 4 header bytes and the 4 bytes of the font id.
std::string textOf(const Bytes& r) { return std::string(r.begin() + 8, r.end()); }

// Plays the part of the matching methods around the engine's action. Words and a view are saved
// first, prepareLinks turns the view into the link cache, useUrlFormula adds a formula where a
// mode needs one, runPasses does the matching, and links and allText read the stored result.
class MatchingTest : public AlterationTest {
 protected:
  // Stops the formulas still running and clears their handles before the base class takes its own
  // things down. CallOptions is a borrowed pointer and is only reset.
  void TearDown() override {
    SessionWorkState* ws = session_->WorkState;
    for (DHANDLE* h : {&ws->LinkUrlCompute, &ws->LinkPropertiesCompute})
      if (*h) HostComputeStop(*h), *h = 0;
    ws->CallOptions = nullptr;
    AlterationTest::TearDown();
  }

  // A document of the link database and the view that keys them.
  uint32_t word(const std::string& key) {
    // Remembers the key under its note id. prepareLinks looks it up there, so a note whose key
    // should be matched has to be saved through this method.
    uint32_t id = saveNote({{"Form", "Word"}, {"Key", key}});
    keys_[id] = key;
    return id;
  }
  uint32_t saveView(const char* title, const char* selection, const char* keyItem) {
    return saveNote({{"$TITLE", title}, {"$Flags", ""}, {kViewSelectionItem, selection}, {kViewKeyItem, keyItem}},
                    NOTE_CLASS_VIEW);
  }
  // The id is returned as 16 raw bytes, the same form in which links() cuts it out of a link
  // record, so the two compare directly.
  std::string unidOf(uint32_t noteId) {
    ORIGINATORID_tag oid{};
    EXPECT_EQ(HostNoteIdFromUnid(db, noteId, &oid, nullptr, nullptr), NOERROR);
    return std::string(reinterpret_cast<const char*>(&oid.unid), sizeof oid.unid);
  }
  // What the matching method prepares: the link database, the view's id
  // for the links, and the link cache of the view's documents in view order.
  void prepareLinks(const char* view, uint16_t kind, bool single, bool extend = false) {
    SessionWorkState* ws = session_->WorkState;
    DBREPLICAINFO_tag replica{};
    ASSERT_EQ(HostDbGetReplicaInfo(db, &replica), NOERROR);
    ws->LinkTargetDatabase.handle = db;
    std::memcpy(ws->LinkTargetDatabase.replicaId, &replica.replicaId, 8);
    uint32_t viewId = 0;
    ASSERT_EQ(HostDesignFindByName(db, view, NOTE_CLASS_VIEW, "-G40n^", &viewId), NOERROR);
    ORIGINATORID_tag oid{};
    ASSERT_EQ(HostNoteIdFromUnid(db, viewId, &oid, nullptr, nullptr), NOERROR);
    // The view's originator id goes into the pending links, where the links written later find the
    // view they belong to.
    std::memcpy(ws->PendingNoteLinks.originatorId, &oid, sizeof oid);
    if (kind == 0) return;  // wiki matching needs no cache

    DHANDLE table = 0;
    noteidarray_info ids;
    ASSERT_EQ(BuildNoteIDTable(session_.get(), db, view, nullptr, &table, &ids), NOERROR);
    // Only the id array is used from here on; the table that came with it is freed at once.
    HostMemFree(table);
    linkcache_info* cache = InitLinkCache(session_.get());
    ws->LinkCache = cache;
    ASSERT_EQ(HostTextListAlloc(&cache->keyLists[0]), NOERROR);
    // The block has room for 16351 ids of four bytes, enough for the 16350 first letters allocated
    // below. It stays locked, as noteIds points into it.
    ASSERT_EQ(HostMemAlloc(0, 65406, &cache->noteIdBlock), NOERROR);
    cache->noteIds = static_cast<uint32_t*>(HostMemLock(cache->noteIdBlock));
    cache->firstLetters = static_cast<char*>(TRACKED_ALLOC(session_.get(), 16350, 1));
    cache->usedMarks = static_cast<uint32_t*>(TRACKED_ALLOC(session_.get(), 4 * 64, 1));
    // Starts at the largest value so that the first key sets it. With "3d", "art" and "bone" it
    // ends at 2.
    cache->shortestKey = 0xFFFF;
    // k ties the lists together: entry k of the key list, of noteIds and of firstLetters must
    // describe the same word, or a match would link to the wrong note.
    uint32_t k = 0;
    for (uint32_t id : ids.ids) {
      // at() throws for a note that was not saved through word(), so the view must select nothing
      // else.
      const std::string& key = keys_.at(id);
      ASSERT_EQ(HostTextListAddEntry(cache->keyLists[0], key.data(), static_cast<uint16_t>(key.size())), NOERROR);
      cache->noteIds[k] = id;
      // Only keys that begin with a letter get a lower-case first letter; "3d" leaves its entry
      // untouched. The casts matter because isalpha and tolower are undefined for negative values.
      if (std::isalpha(static_cast<unsigned char>(key[0])))
        cache->firstLetters[k] = static_cast<char>(std::tolower(static_cast<unsigned char>(key[0])));
      cache->shortestKey = std::min<uint16_t>(cache->shortestKey, static_cast<uint16_t>(key.size()));
      ++k;
    }
    cache->matchMode = kind;
    cache->singleMatch = single ? 1 : 0;
    cache->replaceExtra = extend ? 1 : 0;
  }
  // The URL formula as the matching method compiles it.
  void useUrlFormula(const char* formula) {
    SessionWorkState* ws = session_->WorkState;
    DHANDLE compiled = 0;
    uint16_t length = 0;
    ASSERT_EQ(HostFormulaCompile(nullptr, formula, static_cast<uint16_t>(std::strlen(formula)), &compiled, &length),
              NOERROR);
    // A formula started earlier is stopped before its handle is overwritten. The new one runs
    // until the next call or TearDown.
    if (ws->LinkUrlCompute) HostComputeStop(ws->LinkUrlCompute);
    ASSERT_EQ(HostComputeStart(static_cast<const char*>(HostMemLock(compiled)), length, &ws->LinkUrlCompute),
              NOERROR);
    HostMemUnlock(compiled);
    HostMemFree(compiled);
  }
  // The passes of a matching method: again while a pass linked something.
  int runPasses(uint32_t noteId, uint16_t mode, const char* text1 = "", char* words = nullptr) {
    connect(noteId);
    QuelmRTChunk* c = chunk("Everything");
    // Set for the length of the passes and taken back before the commit, so that the passes work
    // on one item and its records are written once at the end.
    item_->CacheRecords = 1;
    int passes = 0;
    do {
      // The pass raises this flag when it matched something. It has to be cleared before each
      // pass, or the loop would run on to its limit of 50.
      c->state->linkMatchFlag = 0;
      c->AlterRichText(ACT_LINK_MATCHING, mode, 0, 0, 0, text1, words, nullptr, nullptr);
      EXPECT_TRUE(c->lastStatus == NOERROR || c->lastStatus == STS_QUERY_DONE) << c->lastStatus;
      ++passes;
    } while (c->state->linkMatchFlag && passes < 50);
    item_->CacheRecords = 0;
    // Collecting keywords only reads the item, so there is nothing to commit in that mode.
    if (mode != ACT_MATCH_KEYWORDS) { EXPECT_EQ(item_->Commit(), NOERROR); }
    reloadBody(noteId);  // the note saved
    return passes;
  }
  // The links of the stored item, found through the chunk engine after reload.
  std::vector<LinkFound> links(uint32_t noteId) {
    // Asks for "Hyperlink 1", "Hyperlink 2" and so on until one does not exist, and gathers the
    // parts of each link from the records in its range. The links come back in that numbering.
    std::vector<LinkFound> found;
    connect(noteId);
    std::vector<Bytes> all = splitRecords(reloadBody(noteId));
    for (int n = 1;; ++n) {
      // Each number is looked up on a new connection, so no chunk of an earlier round is reused.
      connect(noteId);
      QuelmRTChunk* c = chunk(("Hyperlink " + std::to_string(n)).c_str());
      if (!c->Exists()) break;
      const auto first = static_cast<size_t>(c->GetPropertyNumber("FirstRecord"));
      const auto last = static_cast<size_t>(c->GetPropertyNumber("LastRecord"));
      EXPECT_TRUE(first >= 1 && last >= first && last <= all.size());
      // EXPECT_TRUE records a failure but goes on, so the same condition is tested again to leave
      // the loop before the range is used as indexes.
      if (!(first >= 1 && last >= first && last <= all.size())) break;
      LinkFound link;
      std::string hotspotData;  // a URL link's address, a Notes link's name
      for (size_t i = first - 1; i < last; ++i) {
        const Bytes& r = all[i];
        if (sig(r) == SIG_CD_TEXT) link.text += textOf(r);
        // The note's id is the last 16 of the 40 link bytes. Behind the 4 header bytes it starts
        // at 4 + 24 = 28.
        if (sig(r) == SIG_CD_LINKEXPORT) link.unid.assign(r.begin() + 28, r.begin() + 44);
        if (sig(r) == SIG_CD_HOTSPOTBEGIN2) hotspotData = reinterpret_cast<const char*>(r.data() + 12);
        if (sig(r) == SIG_CD_HTML_ATTRIBUTES) {
          // Six lengths stand at offsets 4 to 14 and the strings follow from 26 without
          // separators. Each string's place therefore depends on the lengths before it, and the
          // ones that are not needed must be counted too.
          size_t at = 26;
          std::string parts[6];
          for (int p = 0; p < 6; ++p) {
            uint16_t n2 = get16(r.data() + 4 + 2 * p);
            parts[p].assign(r.begin() + static_cast<long>(at), r.begin() + static_cast<long>(at + n2));
            at += n2;
          }
          link.htmlClass = parts[1];
          link.title = parts[3];
        }
      }
      // Decided only after the loop, because the hotspot record comes before the link record. With
      // a note id found, the hotspot's data is the link's name and not an address.
      if (link.unid.empty()) link.url = hotspotData;
      found.push_back(link);
    }
    return found;
  }
  // Every text of the stored item, joined: what a reader sees.
  std::string allText(uint32_t noteId) {
    // Joins the text records without anything between them, so paragraphs leave no trace: "here"
    // and "art" become "hereart".
    std::string text;
    for (const Bytes& r : splitRecords(reloadBody(noteId)))
      if (sig(r) == SIG_CD_TEXT) text += textOf(r);
    return text;
  }

  // The key of each saved word by note id, filled by word() and read by prepareLinks.
  std::map<uint32_t, std::string> keys_;
};

TEST_F(MatchingTest, EachKeywordLinkedOnceWithSingleMatch) {
  const uint32_t art = word("art");
  const uint32_t bone = word("Bone");
  word("cat");
  saveNote({{"Form", "Memo"}, {"Key", "memo"}});  // not in the view
  saveView("Words", "SELECT Form = \"Word\"", "Key");
  prepareLinks("Words", MATCH_WHOLE_WORD, true);
  // Both words occur twice and in different case. With single match only "art" at 4 and "bone" at
  // 11 may be linked; "cat" does not occur, and "memo" is not a key of the view.
  const std::string text = "the art of bone, art and BONE; a memo";
  const uint32_t id = storeItem({textRecord(text), paragraph(), textRecord("more art")});
  // More than one pass is allowed, as a pass that linked something is followed by another one.
  EXPECT_LE(runPasses(id, ACT_LINK_MATCHING), 3);
  // One link per keyword, each at its first place, the text as it stood.
  EXPECT_EQ(links(id), (std::vector<LinkFound>{{"art", unidOf(art)}, {"bone", unidOf(bone)}}));
  EXPECT_EQ(allText(id), text + "more art");
}

TEST_F(MatchingTest, KindsInOneTable) {
  // The shortest key sets the minimum length for the scan. "3d" makes it 2 and is also the one key
  // without a first letter.
  word("3d");
  word("art");
  word("bone");
  saveView("Words", "SELECT Form = \"Word\"", "Key");
  using V = std::vector<std::string>;
  // The rows run one after the other against the same words. In "a start" the word "a" gives the
  // letter a place, and from there the scan reaches the "art" within "start"; "start" alone has no
  // word with a and finds nothing.
  struct Case {
    const char* text;
    uint16_t kind;
    bool extend;
    V linked;
  } cases[] = {
      {"the art of art", MATCH_WHOLE_WORD, false, V{"art", "art"}},
      {"apart art", MATCH_WHOLE_WORD, false, V{"art"}},  // the failed place moves the scan on
      {"artist apart art", MATCH_STARTS, false, V{"art", "art"}},
      {"artist boned", MATCH_STARTS, true, V{"artist", "boned"}},
      {"apart artist", MATCH_ENDS, false, V{"art"}},
      {"x apart jawbone", MATCH_ENDS, true, V{"apart", "jawbone"}},
      {"start", MATCH_SUBSTRING, false, V{}},               // no word begins with a
      {"a start", MATCH_SUBSTRING, false, V{"art"}},
      {"3d start", MATCH_SUBSTRING, false, V{"3d", "art"}},  // after a link every letter counts
      {"ar", MATCH_SUBSTRING, false, V{}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.text) + " / kind " + std::to_string(k.kind));
    // Kind and extend are kept in the cache, so each row needs its own. The pointer is cleared
    // after the delete so that nothing reaches the old cache before the new one is in place.
    DeleteLinkCache(session_->WorkState->LinkCache, 1);
    session_->WorkState->LinkCache = nullptr;
    prepareLinks("Words", k.kind, false, k.extend);
    const uint32_t id = storeItem({textRecord(k.text)});
    runPasses(id, ACT_LINK_MATCHING);
    V texts;
    for (const LinkFound& l : links(id)) texts.push_back(l.text);
    EXPECT_EQ(texts, k.linked);
    // Matching may split and wrap the text, but the joined text must stay as it was.
    EXPECT_EQ(allText(id), k.text);
  }
}

TEST_F(MatchingTest, LinksStayOutOfTextBrackets) {
  word("art");
  saveView("Words", "SELECT Form = \"Word\"", "Key");
  prepareLinks("Words", MATCH_WHOLE_WORD, false);
  Bytes color = byteRecord(static_cast<uint8_t>(SIG_CD_COLOR), 8);
  // Three cases in one item: a closed text bracket with a colour, a text effect in front of plain
  // text, and a BEGIN without its END. Each holds "art" once.
  const uint32_t id = storeItem({beginRecord(0, SIG_CD_TEXT), textRecord("see art here"), color,
                                 endRecord(0, SIG_CD_TEXT), textEffect(), textRecord("art too"), paragraph(),
                                 beginRecord(0, SIG_CD_TEXT), textRecord("unbalanced art"), paragraph()});
  runPasses(id, ACT_LINK_MATCHING);
  EXPECT_EQ(links(id).size(), 3u);
  EXPECT_EQ(allText(id), "see art hereart toounbalanced art");
  // Every kept piece of the bracketed run is wrapped with its colour; no
  // hotspot begins inside a text bracket that the walk closed.
  std::vector<Bytes> out = splitRecords(reloadBody(id));
  // open is the depth of text brackets at the current record. The BEGIN without an END keeps it at
  // 1 up to the end of the item, so the last link counts as inside a bracket.
  int open = 0, begins = 0, ends = 0, colors = 0, effects = 0, linksInBrackets = 0;
  for (const Bytes& r : out) {
    // Offset 4 names what the bracket encloses; brackets for anything but text are passed over.
    if (sig(r) == SIG_CD_BEGIN && get16(r.data() + 4) == SIG_CD_TEXT) ++open, ++begins;
    if (sig(r) == SIG_CD_END && get16(r.data() + 4) == SIG_CD_TEXT) --open, ++ends;
    if (sig(r) == SIG_CD_COLOR && open > 0) ++colors;
    if (sig(r) == SIG_CD_TEXTEFFECT) ++effects;
    if (sig(r) == SIG_CD_HOTSPOTBEGIN2 && open > 0) ++linksInBrackets;
  }
  EXPECT_EQ(linksInBrackets, 1);  // only inside the unbalanced one, as the text stood
  EXPECT_EQ(begins, 3);  // "see " and " here" wrapped, the unbalanced BEGIN kept as it was
  // One less than the begins: the two wrapped pieces are closed, and no END is made up for the
  // open one.
  EXPECT_EQ(ends, 2);
  EXPECT_EQ(colors, 2);
  EXPECT_EQ(effects, 1);  // before " too"
}

TEST_F(MatchingTest, ContentModesAndTheMatchMark) {
  word("art");
  saveView("Words", "SELECT Form = \"Word\"", "Key");
  // The formula turns the key "art" into "ART". Append writes it behind the match, insert in front
  // of it, and replace in its place.
  struct Case {
    uint16_t mode;
    const char* text;
  } cases[] = {
      {ACT_MATCH_APPEND, "the artART and artART"},
      {ACT_MATCH_INSERT, "the ARTart and ARTart"},
      {ACT_MATCH_REPLACE, "the ART and ART"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.mode);
    DeleteLinkCache(session_->WorkState->LinkCache, 1);
    session_->WorkState->LinkCache = nullptr;
    prepareLinks("Words", MATCH_WHOLE_WORD, false);
    const char* formula = "@UpperCase(Key)";
    // The compiled formula lies in the work state and the same formula is passed as text to the
    // passes, as the matching method does both.
    useUrlFormula(formula);
    const uint32_t id = storeItem({textRecord("the art and art")});
    // What a pass writes for a match is never searched again: the second
    // pass finds nothing new, though the content holds the key.
    EXPECT_EQ(runPasses(id, k.mode, formula), 2);
    EXPECT_EQ(allText(id), k.text);
    // These modes write text only, so no hyperlink may appear.
    EXPECT_TRUE(links(id).empty());
  }
}

TEST_F(MatchingTest, UrlFormulaGivesUrlLinksAndPopups) {
  word("art");
  saveView("Words", "SELECT Form = \"Word\"", "Key");
  const char* formula = "\"https://x.test/\" + Key";
  prepareLinks("Words", MATCH_WHOLE_WORD, true);
  useUrlFormula(formula);
  const uint32_t id = storeItem({textRecord("the art")});
  runPasses(id, ACT_LINK_MATCHING, formula);
  // The empty second field asserts that the URL link carries no note id.
  EXPECT_EQ(links(id), (std::vector<LinkFound>{{"art", "", "https://x.test/art"}}));
  EXPECT_EQ(allText(id), "the art");

  // The popup run gets a new cache, so that nothing kept from the first run decides which keys may
  // still match. The compiled formula stays in the work state and is used again.
  DeleteLinkCache(session_->WorkState->LinkCache, 1);
  session_->WorkState->LinkCache = nullptr;
  prepareLinks("Words", MATCH_WHOLE_WORD, true);
  const uint32_t popup = storeItem({textRecord("the art")});
  runPasses(popup, ACT_MATCH_POPUP, formula);
  std::vector<std::string> popupTexts;
  // Type 1 at offset 4 is the popup, and its text stands at offset 12, closed by a null.
  for (const Bytes& r : splitRecords(reloadBody(popup)))
    if (sig(r) == SIG_CD_HOTSPOTBEGIN && get16(r.data() + 4) == 1)
      popupTexts.emplace_back(reinterpret_cast<const char*>(r.data() + 12));
  EXPECT_EQ(popupTexts, (std::vector<std::string>{"https://x.test/art"}));
  EXPECT_EQ(allText(popup), "the art");
}

TEST_F(MatchingTest, ContentModesWithoutAUrlFieldKeepTheText) {
  word("art");
  saveView("Words", "SELECT Form = \"Word\"", "Key");
  prepareLinks("Words", MATCH_WHOLE_WORD, true);
  const uint32_t id = storeItem({textRecord("the art")});
  // No formula was prepared, so there is nothing to write in place of the match. The single pass
  // shows that the match flag stayed clear and the loop did not go round again.
  EXPECT_EQ(runPasses(id, ACT_MATCH_REPLACE), 1);
  EXPECT_EQ(allText(id), "the art");
}

TEST_F(MatchingTest, HighlightWritesTheMatchInTheMatchFont) {
  word("art");
  saveView("Words", "SELECT Form = \"Word\"", "Key");
  prepareLinks("Words", MATCH_WHOLE_WORD, false);
  const uint32_t id = storeItem({textRecord("the art")});
  runPasses(id, ACT_MATCH_HIGHLIGHT);
  std::vector<Bytes> texts;
  // Text records of 8 bytes hold no text; the empty one at the end of a rewritten item is left out
  // here.
  for (const Bytes& r : splitRecords(reloadBody(id)))
    if (sig(r) == SIG_CD_TEXT && r.size() > 8) texts.push_back(r);
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(textOf(texts[0]), "the ");
  EXPECT_EQ(textOf(texts[1]), "art");
  // Offset 6 is the colour byte of the font id, which fills offsets 4 to 7.
  EXPECT_EQ(texts[0][6], 0);   // the record's own colour
  EXPECT_NE(texts[1][6], 0);   // the highlight's
  EXPECT_TRUE(links(id).empty());
}

TEST_F(MatchingTest, KeywordModeCollectsTheWords) {
  word("alpha");
  word("beta");
  saveView("Words", "SELECT Form = \"Word\"", "Key");
  // "beta" comes first and "alpha" twice in the text, yet the list is expected as alpha, then
  // beta, with each word once: it follows the keys and not the text.
  const uint32_t id = storeItem({textRecord("beta then alpha, alpha")});
  connect(id);
  const Bytes before = reloadBody(id);
  // Without options the words are joined by a comma; the Separator option replaces it.
  struct Case {
    const char* options;
    const char* words;
  } cases[] = {{nullptr, "alpha,beta"}, {"Separator=;", "alpha;beta"}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.words);
    DeleteLinkCache(session_->WorkState->LinkCache, 1);
    session_->WorkState->LinkCache = nullptr;
    prepareLinks("Words", MATCH_WHOLE_WORD, true);  // always single for this mode
    session_->WorkState->CallOptions = k.options;
    // The zeroed buffer is what ends the list, as the words are read back as a C string.
    std::vector<char> words(65406, 0);
    runPasses(id, ACT_MATCH_KEYWORDS, "", words.data());
    EXPECT_STREQ(words.data(), k.words);
    // This mode must leave the item as it was, byte for byte.
    EXPECT_EQ(reloadBody(id), before);
  }
  // A full list stops growing.
  DeleteLinkCache(session_->WorkState->LinkCache, 1);
  session_->WorkState->LinkCache = nullptr;
  prepareLinks("Words", MATCH_WHOLE_WORD, true);
  std::vector<char> words(65406, 0);
  // Fills all but the last 500 of the 65406 bytes, so the list already ends at 64906. Both keys
  // occur in the text, but neither may be added.
  std::memset(words.data(), 'x', 64906);
  runPasses(id, ACT_MATCH_KEYWORDS, "", words.data());
  EXPECT_EQ(std::strlen(words.data()), 64906u);
}

TEST_F(MatchingTest, WikiTextsGiveTheirLinks) {
  const uint32_t home = saveNote({{"Subject", "Home"}});
  const uint32_t quoted = saveNote({{"Subject", "it's \"x\""}});
  // The pages are looked up in this view by their subject.
  saveView("$VZWL", "", "Subject");
  // Kind 0 prepares the database and the view only; no link cache is built.
  prepareLinks("$VZWL", 0, false);
  // One row is a wiki text, an optional tag and the links it must leave. "((home|start page))"
  // finds the page "Home" in spite of its case, while the title keeps "home" as written. A tag
  // becomes part of the class, "WikiLinkTopic", and a page that does not exist gives no link.
  struct Case {
    const char* text;
    const char* tag;
    std::vector<LinkFound> links;
  } cases[] = {
      {"((Home))", nullptr, {{"Home", unidOf(home), "", "Home", "WikiLink"}}},
      {"((home|start page))", nullptr, {{"start page", unidOf(home), "", "home", "WikiLink"}}},
      {"((Home#Part two))", nullptr, {{"Home", unidOf(home), "", "Home#Part two", "WikiLink"}}},
      {"((it's \"x\"|see))", nullptr, {{"see", unidOf(quoted), "", "it's \"x\"", "WikiLink"}}},
      {"((Topic:Home))", "Topic", {{"Home", unidOf(home), "", "Home", "WikiLinkTopic"}}},
      {"((Other:Home))", "Topic", {}},
      {"((Nowhere))", nullptr, {}},
      {"((http://example.com/a#s))", nullptr, {{"example.com/a", "", "http://example.com/a#s"}}},
      {"((mailto:x@y.test))", nullptr, {{"x@y.test", "", "mailto:x@y.test"}}},
      {"((google:two words))", nullptr,
       {{"two words", "", "https://www.google.com/search?q=two%20words"}}},
      {"(Home)", nullptr, {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.text);
    // The wiki text has a record of its own between two plain ones, because the delimiters are
    // expected at the ends of a record's text. The neighbours show that nothing around the link is
    // touched.
    const uint32_t id = storeItem({textRecord("see "), textRecord(k.text), textRecord(" end")});
    connect(id);
    QuelmRTChunk* c = chunk("Everything");
    // The tag goes in as the second text argument. One call does the whole walk, with no repeated
    // passes as in link matching.
    c->AlterRichText(ACT_WIKI_MATCHING, ACT_WIKI_MATCHING, 0, 0, 0, "", k.tag, nullptr, nullptr);
    EXPECT_EQ(c->lastStatus, NOERROR);
    reloadBody(id);
    EXPECT_EQ(session_->WorkState->OpenCollection.handle, 0);  // the page view is closed after the walk
    EXPECT_EQ(links(id), k.links);
    // Checked only without a link, as a link replaces the delimiters by its display text. Where
    // none was made, the brackets must still stand in the text.
    if (k.links.empty()) { EXPECT_EQ(allText(id), std::string("see ") + k.text + " end"); }
  }
}

}  // namespace
}  // namespace altertest
