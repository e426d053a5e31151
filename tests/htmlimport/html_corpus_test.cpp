// The import on real input: every page of the corpus (Debian's HTML manuals
// and generated pages, see html_corpus.py) goes through the file import
// road into an item of its own, under the sanitizers; the text read back
// from each stored item must show the page's words, word for word, for at
// least 99% of the pages. The pages that differ are listed with the reason.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "alteration_bench.h"
#include "core/record_list.h"
#include "core/signatures.h"
#include "core/status.h"
#include "host/host_charset.h"
#include "support/golden_files.h"
#include "support/programs.h"
#include "support/records.h"

namespace importtest {
namespace {

using testsupport::Bytes;
using testsupport::get16;

const std::string kCorpusScript = std::string(CORVANE_TEST_DATA) + "/../htmlimport/html_corpus.py";

bool endsWord(uint16_t signature) {
  switch (signature) {
    case SIG_CD_PARAGRAPH:
    case recsig::TABLEBEGIN:
    case recsig::TABLECELL:
    case recsig::TABLEEND:
    case recsig::NESTEDTABLEBEGIN:
    case recsig::NESTEDTABLEEND:
      return true;
    default:
      return false;
  }
}

// The item's text in UTF-8: its text runs in order, a blank where a
// paragraph or a table cell ends, and at each line break.
std::string readBack(const std::vector<Bytes>& records) {
  std::string out;
  for (const Bytes& r : records) {
    const uint16_t signature = r.size() >= 2 && r[1] != 0 && r[1] != 0xFF ? r[0] : get16(r.data());
    if (signature == SIG_CD_TEXT && r.size() > 8) {
      const size_t n = std::min<size_t>(get16(r.data() + 2), r.size()) - 8;
      std::string utf8(n * 4 + 1, '\0');
      const uint16_t made = HostTranslatePlatformText(PLATFORM_TEXT_OUTPUT_FILE, reinterpret_cast<const char*>(&r[8]),
                                                      static_cast<uint16_t>(n), utf8.data(),
                                                      static_cast<uint16_t>(std::min<size_t>(utf8.size(), 65535)));
      // A NUL in text is a line break.
      for (uint16_t i = 0; i < made; ++i) out += utf8[i] == '\0' ? ' ' : utf8[i];
    } else if (endsWord(signature)) {
      out += ' ';
    }
  }
  return out;
}

class HtmlCorpusTest : public altertest::AlterationTest {};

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
    std::ofstream(out + "/got/" + std::to_string(i) + ".txt", std::ios::binary)
        << readBack(splitRecords(reloadBody(id)));
  }
  const bool passed = testsupport::RunProgram({"python3", kCorpusScript, "compare", out}, "", out + "/compare.log");
  const std::string report = testsupport::ReadFileBytes(out + "/compare.log");
  std::cout << testsupport::ReadFileBytes(out + "/prepare.log") << report;
  EXPECT_TRUE(passed) << "the corpus reads back word for word on too few pages (the differing pages are listed above)";
}

}  // namespace
}  // namespace importtest
