// Replays the committed inputs of the tokenizer and tree fuzz target through
// the same entry function, so the sanitizer build checks them on every run.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/htmltree_fuzz_entry.h"

namespace {

TEST(HtmlTreeFuzzReplay, CommittedCorpusRunsClean) {
  std::filesystem::path dir = std::filesystem::path(CORVANE_TEST_DATA) / "fuzz" / "htmltree";
  ASSERT_TRUE(std::filesystem::is_directory(dir)) << dir;
  size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    SCOPED_TRACE(entry.path().filename().string());
    EXPECT_EQ(HtmlTreeFuzzOne(bytes.data(), bytes.size()), 0);
    ++count;
  }
  EXPECT_GE(count, 20u);
}

// Every cut of one mixed document: the input may end anywhere.
TEST(HtmlTreeFuzzReplay, EveryPrefixOfAMixedDocument) {
  const std::string doc =
      "\x45<b>x<p title='a\r\nb' <%= s %>>y&copy;<!-- c -- d --><![CDATA[z]]><script>s='</b>'</script>"
      "<pre>\n q</pre><?php e ?><td> w </td>Ж€😀";
  for (size_t n = 1; n <= doc.size(); ++n)
    EXPECT_EQ(HtmlTreeFuzzOne(reinterpret_cast<const uint8_t*>(doc.data()), n), 0);
}

}  // namespace
