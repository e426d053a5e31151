// Replays the committed inputs of the tokenizer and tree fuzz target through
// the same entry function, so the sanitizer build checks them on every run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fuzz/htmltree_fuzz_entry.h"
#include "support/fuzz_corpus.h"

namespace {

TEST(HtmlTreeFuzzReplay, CommittedCorpusRunsClean) {
  size_t count = 0;
  for (const testsupport::CorpusInput& input : testsupport::FuzzCorpus("htmltree")) {
    SCOPED_TRACE(input.name);
    const std::vector<uint8_t>& bytes = input.bytes;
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
