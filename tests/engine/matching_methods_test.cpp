// The matching methods end to end: the keywords come from a view of a
// stored database, the cache is built, kept for the hour and built again,
// and the links are read back from the reloaded item through chunks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "alteration_bench.h"
#include "core/link_cache.h"
#include "core/rt_item.h"
#include "core/signatures.h"
#include "core/status.h"
#include "core/alter_contract.h"
#include "host/host_api.h"
#include "host/host_time.h"
#include "record_fixtures.h"
#include "host/host_views.h"
#include "support/host_fixture.h"
#include "support/golden_files.h"
#include "support/record_dump.h"

namespace altertest {
namespace {

using namespace testsupport;
using walktest::sig;

constexpr int64_t kHour = 360000;  // hundredths of a second
constexpr int64_t kNoon = 1765800000LL * 100 - (1765800000LL * 100) % kHour + 12 * kHour;

// Compares with a golden file; CORVANE_UPDATE_GOLDEN writes it first.
void expectGolden(const std::string& name, const std::string& got) {
  if (std::getenv("CORVANE_UPDATE_GOLDEN")) std::ofstream(GoldenPath(name), std::ios::binary) << got;
  EXPECT_EQ(got, ReadFileBytes(GoldenPath(name))) << name;
}

// Link records name the database and documents by ids that differ with
// every store: their bytes after the header are blanked for a golden.
std::vector<Bytes> withoutIds(std::vector<Bytes> records) {
  for (Bytes& r : records)
    if (sig(r) == 0xFFF6 || sig(r) == SIG_CD_LINKEXPORT) std::fill(r.begin() + 4, r.end(), 0);
  return records;
}

class MatchingMethodsTest : public AlterationTest {
 protected:
  void SetUp() override {
    AlterationTest::SetUp();
    host::setTimeZone(0);
    host::setClock(kNoon);
  }
  void TearDown() override {
    host::useSystemClock();
    host::useSystemTimeZone();
    AlterationTest::TearDown();
  }
  uint32_t word(const std::string& key) { return saveNote({{"Form", "Word"}, {"Key", key}}); }
  void view() {
    saveNote({{"$TITLE", "Words"}, {"$Flags", ""}, {kViewSelectionItem, "SELECT Form = \"Word\""},
              {kViewKeyItem, "Key"}},
             NOTE_CLASS_VIEW);
  }
  // Links found back as "Hyperlink n" after reload: their visible texts.
  std::vector<std::string> links(uint32_t noteId) {
    std::vector<std::string> found;
    const std::vector<Bytes> all = splitRecords(reloadBody(noteId));
    for (int n = 1;; ++n) {
      connect(noteId);
      QuelmRTChunk* c = chunk(("Hyperlink " + std::to_string(n)).c_str());
      if (!c->Exists()) break;
      const auto first = static_cast<size_t>(c->GetPropertyNumber("FirstRecord"));
      const auto last = static_cast<size_t>(c->GetPropertyNumber("LastRecord"));
      if (!(first >= 1 && last >= first && last <= all.size())) {
        ADD_FAILURE() << "bad range " << first << "-" << last;
        break;
      }
      std::string text;
      for (size_t i = first - 1; i < last; ++i)
        if (sig(all[i]) == SIG_CD_TEXT) text.append(all[i].begin() + 8, all[i].end());
      found.push_back(text);
    }
    return found;
  }
  uint16_t match(uint32_t noteId, const char* properties, uint16_t mode = ACT_LINK_MATCHING, bool cache = false) {
    connect(noteId);
    item_->CacheLinkMatching = cache ? 1 : 0;
    return chunk("Everything")->LinkMatching("", dbPath.c_str(), "Words", "Key", "", properties, mode);
  }
};

TEST_F(MatchingMethodsTest, EachKeywordLinkedOnce) {
  word("art");
  word("Bone");
  word("be");  // shorter than the minimum length
  view();
  const uint32_t id = storeItem({textRecord("the art of bone, art and BONE; to be"), paragraph(),
                                 textRecord("more art")});
  EXPECT_EQ(match(id, "SingleMatch=Yes"), NOERROR);
  EXPECT_EQ(links(id), (std::vector<std::string>{"art", "bone"}));
}

TEST_F(MatchingMethodsTest, RefusalsAndTheirMessages) {
  view();
  const uint32_t id = storeItem({textRecord("text")});
  connect(id);
  const Bytes before = reloadBody(id);
  QuelmRTChunk* c = chunk("Everything");
  struct Case {
    const char* database;
    const char* view;
    const char* field;
    uint16_t mode;
    const char* message;
  };
  const Case cases[] = {
      {"", "Words", "Key", 9999, "TARNO: LinkMatching method passed an invalid database filepath."},
      {dbPath.c_str(), "", "Key", 9999, "TARNO: LinkMatching method passed an invalid view name."},
      {"", "Words", "Key", ACT_MATCH_KEYWORDS, "TARNO: KeywordMatching method passed an invalid database filepath."},
      {dbPath.c_str(), "Words", nullptr, ACT_MATCH_POPUP, "TARNO: PopupMatching missing reference fieldname."},
      {dbPath.c_str(), "Words", "@Left(", ACT_LINK_MATCHING, "TARNO: LinkMatching URL fieldname formula failed to compile."},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.message);
    EchoCapture echoed;
    EXPECT_EQ(c->LinkMatching("", k.database, k.view, k.field, "", "", k.mode), 20017);
    const std::vector<std::string> shown = echoed.messages();
    EXPECT_TRUE(std::any_of(shown.begin(), shown.end(),
                            [&](const std::string& m) { return m.rfind(std::string(k.message) + "|", 0) == 0; }));
  }
  EXPECT_EQ(c->LinkMatching("", dbPath.c_str(), "Words", "Key", "@Left(", "", ACT_LINK_MATCHING), 20014);
  EXPECT_EQ(c->LinkMatching("", "missing.nsf", "Words", "Key", "", "", ACT_LINK_MATCHING) != NOERROR, true);
  EXPECT_EQ(reloadBody(id), before);
  EXPECT_EQ(c->RegexLink("a", "b", "c", 1), 0);
  EXPECT_EQ(c->RegexHighlight("a", "b", "c"), 0);
}

// Within the hour the held cache answers even after the view changed; in
// the next hour it is built again and the new document counts.
TEST_F(MatchingMethodsTest, CacheKeptForTheHour) {
  word("alpha");
  view();
  const std::vector<Bytes> records = {textRecord("alpha and gamma")};
  uint32_t id = storeItem(records);
  EXPECT_EQ(match(id, "SingleMatch=Yes", ACT_LINK_MATCHING, true), NOERROR);
  EXPECT_EQ(links(id), (std::vector<std::string>{"alpha"}));
  ASSERT_NE(session_->WorkState->LinkCacheKey.buildTime, 0u);

  word("gamma");
  host::setClock(kNoon + kHour / 2);
  id = storeItem(records);
  EXPECT_EQ(match(id, "SingleMatch=Yes", ACT_LINK_MATCHING, true), NOERROR);
  EXPECT_EQ(links(id), (std::vector<std::string>{"alpha"}));  // the held keywords

  host::setClock(kNoon + kHour + 1);
  id = storeItem(records);
  EXPECT_EQ(match(id, "SingleMatch=Yes", ACT_LINK_MATCHING, true), NOERROR);
  EXPECT_EQ(links(id), (std::vector<std::string>{"alpha", "gamma"}));

  // Without the item's cache switch nothing is kept.
  id = storeItem(records);
  EXPECT_EQ(match(id, "SingleMatch=Yes"), NOERROR);
  EXPECT_EQ(session_->WorkState->LinkCache, nullptr);
}

TEST_F(MatchingMethodsTest, KeywordListLeavesTheItem) {
  word("alpha");
  word("beta");
  word("gamma");
  view();
  const std::vector<Bytes> records = {textRecord("beta, alpha and beta again")};
  const uint32_t id = storeItem(records);
  connect(id);
  const Bytes before = reloadBody(id);
  EXPECT_EQ(chunk("Everything")->KeywordMatching("", dbPath.c_str(), "Words", "Key", "", "Separator=;"), NOERROR);
  // Each matched keyword once, in the order of the keyword list.
  expectGolden("keyword_matching.txt", std::string(session_->TextBuffer, session_->TextLength) + "\n");
  EXPECT_EQ(reloadBody(id), before);
}

TEST_F(MatchingMethodsTest, MinimumLengthAndWordBoundaries) {
  word("ab");
  word("3rd");
  word("x");
  view();
  const uint32_t id = storeItem({textRecord("x ab 3rd")});
  connect(id);
  EXPECT_EQ(chunk("Everything")->KeywordMatching("", dbPath.c_str(), "Words", "Key", "", "MinLength=0"), NOERROR);
  // All three are kept; the matcher links no key of one character.
  EXPECT_EQ(session_->WorkState->LinkCacheKey.keywordCount, 3);
  const std::string list(session_->TextBuffer, session_->TextLength);
  EXPECT_TRUE(list == "ab,3rd" || list == "3rd,ab") << list;
  EXPECT_EQ(match(id, "MinLength=0"), NOERROR);
  EXPECT_EQ(links(id), (std::vector<std::string>{"ab", "3rd"}));

  const uint32_t other = storeItem({textRecord("x ab 3rd")});
  connect(other);
  QuelmRTChunk* c = chunk("Everything");
  c->SearchWordBoundaries = 1;
  EXPECT_EQ(c->LinkMatching("", dbPath.c_str(), "Words", "Key", "", "MinLength=200", ACT_LINK_MATCHING), NOERROR);
  EXPECT_EQ(links(other), (std::vector<std::string>{}));  // minimum 3: "ab" and "x" too short, "3rd" not a word
}

// Wiki texts: a page that exists becomes a link, a missing one a hotspot
// that composes it. Running again first turns both back into their texts,
// so the second run gives the same records.
TEST_F(MatchingMethodsTest, WikiRoundTrip) {
  saveNote({{"Form", "Page"}, {"Subject", "Alpha"}});
  saveNote({{"$TITLE", "Pages"}, {"$Flags", ""}, {kViewSelectionItem, "SELECT Form = \"Page\""},
            {kViewKeyItem, "Subject"}},
           NOTE_CLASS_VIEW);
  const uint32_t id = storeItem({textRecord("see ((Alpha)) and ((Beta \"x\")) now")});
  connect(id);
  EXPECT_EQ(chunk("Everything")->WikiMatching("", dbPath.c_str(), "Pages", "Subject", "", "Form=Page"), NOERROR);
  const Bytes first = reloadBody(id);
  std::string shown;
  bool compose = false;
  for (const Bytes& r : splitRecords(first)) {
    if (sig(r) == SIG_CD_TEXT) shown.append(r.begin() + 8, r.end());
    if (sig(r) == SIG_CD_HOTSPOTBEGIN2 || sig(r) == SIG_CD_HOTSPOTBEGIN) {
      const std::string data(r.begin() + 12, r.end());
      if (data.find("@Command([Compose]") != std::string::npos) {
        compose = true;
        // The quote in the page name stays inside its formula string.
        EXPECT_NE(data.find("\"Beta \\\"x\\\"\""), std::string::npos) << data;
      }
    }
  }
  EXPECT_TRUE(compose);
  expectGolden("wiki_round_trip.txt", DumpRecords(withoutIds(splitRecords(first))));
  EXPECT_EQ(shown.find("(("), std::string::npos) << shown;
  connect(id);
  EXPECT_TRUE(chunk("Hyperlink 1")->Exists());

  connect(id);
  EXPECT_EQ(chunk("Everything")->WikiMatching("", dbPath.c_str(), "Pages", "Subject", "", "Form=Page"), NOERROR);
  EXPECT_EQ(reloadBody(id), first);
}

TEST_F(MatchingMethodsTest, WikiRefusals) {
  const uint32_t id = storeItem({textRecord("((Alpha))")});
  connect(id);
  EchoCapture echoed;
  EXPECT_EQ(chunk("Everything")->WikiMatching("", "", "Pages", "Subject", "", ""), 20017);
  EXPECT_EQ(chunk("Everything")->WikiMatching("", dbPath.c_str(), "", "Subject", "", ""), 20017);
  EXPECT_EQ(chunk("Everything")->WikiMatching("", dbPath.c_str(), "Pages", "", "", ""), 20017);
  const std::vector<std::string> shown = echoed.messages();
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[0].rfind("TARNO: WikiMatching method passed an invalid database filepath.", 0), 0u);
  EXPECT_EQ(shown[2].rfind("TARNO: WikiMatching missing reference fieldname.", 0), 0u);
}

}  // namespace
}  // namespace altertest
