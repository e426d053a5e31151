// The import on real input: every page of the corpus (Debian's HTML manuals
// and generated pages, see html_corpus.py) goes through the file import
// road into an item of its own, under the sanitizers; the text read back
// from each stored item must show the page's words, word for word, for at
// least 99% of the pages. The pages that differ are listed with the reason.
// No page's text is stored below 6 or above 40 points unless the page asks
// for sizes in pt or px.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "alteration_bench.h"
#include "core/signatures.h"
#include "core/status.h"
#include "support/golden_files.h"
#include "support/item_text.h"
#include "support/programs.h"

namespace importtest {
namespace {

const std::string kCorpusScript = std::string(CORVANE_TEST_DATA) + "/../htmlimport/html_corpus.py";

class HtmlCorpusTest : public altertest::AlterationTest {};

// True when the page's CSS sets a font size in pt or px.
bool asksPointsOrPixels(const std::string& page) {
  static const std::regex kSize(R"(font(-size)?\s*:[^;}"'<>]*[0-9.]\s*(pt|px))", std::regex::icase);
  return std::regex_search(testsupport::ReadFileBytes(page), kSize);
}

// The sizes outside 6 to 40 points of the stored text runs, as "N pt" texts.
std::string unreadableSizes(const std::vector<testsupport::Bytes>& records) {
  std::ostringstream out;
  for (const testsupport::Bytes& r : records) {
    const uint16_t signature = testsupport::get16(r.data());
    if ((signature != SIG_CD_TEXT && signature != SIG_CD_BIDI_TEXT) || testsupport::get16(r.data() + 2) <= 8) continue;
    if (r[7] < 6 || r[7] > 40) out << ' ' << int{r[7]} << " pt";
  }
  return out.str();
}

TEST_F(HtmlCorpusTest, EveryPageReadsBackWordForWord) {
  const std::string out = dataDir() + "/corpus";
  std::filesystem::create_directories(out + "/got");
  ASSERT_TRUE(testsupport::RunProgram({"python3", kCorpusScript, "prepare", out}, "", out + "/prepare.log"))
      << testsupport::ReadFileBytes(out + "/prepare.log");
  const std::string skipped = testsupport::ReadFileBytes(out + "/skipped.txt");
  if (!skipped.empty()) GTEST_SKIP() << skipped;

  std::ifstream list(out + "/pages.txt");
  std::vector<std::string> pages;
  for (std::string line; std::getline(list, line);)
    if (!line.empty()) pages.push_back(line);
  ASSERT_FALSE(pages.empty());
  for (size_t i = 0; i < pages.size(); ++i) {
    const uint32_t id = storeItem({testsupport::textRecord("")});
    connect(id);
    QuelmRTChunk* everything = chunk("Everything");
    ASSERT_NE(everything, nullptr);
    const uint16_t status = everything->AppendHTML("FILE", pages[i].c_str(), "");
    delete everything;
    // A refused page has no read-back file; the comparison lists it.
    if (status != NOERROR) {
      ADD_FAILURE() << pages[i] << ": the import answered " << status;
      continue;
    }
    const std::vector<testsupport::Bytes> records = splitRecords(reloadBody(id));
    std::ofstream(out + "/got/" + std::to_string(i) + ".txt", std::ios::binary) << testsupport::ItemTextUtf8(records);
    const std::string sizes = unreadableSizes(records);
    if (!sizes.empty() && !asksPointsOrPixels(pages[i])) ADD_FAILURE() << pages[i] << ": text at" << sizes.substr(0, 200);
  }
  const bool passed = testsupport::RunProgram({"python3", kCorpusScript, "compare", out}, "", out + "/compare.log");
  const std::string report = testsupport::ReadFileBytes(out + "/compare.log");
  std::cout << testsupport::ReadFileBytes(out + "/prepare.log") << report;
  EXPECT_TRUE(passed) << "the corpus reads back word for word on too few pages (the differing pages are listed above)";
}

}  // namespace
}  // namespace importtest
