// Replays the committed inputs of the whole-parse fuzz target through the
// same entry function, so the sanitizer build checks them on every run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fuzz/htmlparse_fuzz_entry.h"
#include "support/fuzz_corpus.h"

namespace {

TEST(HtmlParseFuzzReplay, CommittedCorpusRunsClean) {
  size_t count = 0;
  for (const testsupport::CorpusInput& input : testsupport::FuzzCorpus("htmlparse")) {
    SCOPED_TRACE(input.name);
    EXPECT_EQ(HtmlParseFuzzOne(input.bytes.data(), input.bytes.size()), 0);
    ++count;
  }
  EXPECT_GE(count, 50u);
}

// Every cut of one mixed document, read as HTML and as XML.
TEST(HtmlParseFuzzReplay, EveryPrefixOfAMixedDocument) {
  const std::string body =
      "<!DOCTYPE html><title>t</title><b>x<p title='a'>y&copy;<table><tr><td>a<li>b</td><div>c<tr><td>d</table>"
      "<pre>\n q<p>r</pre><dl>e<dd>f</dl><select><option>g</select><frameset><frame></frameset>Ж€😀";
  for (const char flags : {'\x01', '\x05'}) {
    const std::string doc = flags + body;
    for (size_t n = 1; n <= doc.size(); ++n)
      EXPECT_EQ(HtmlParseFuzzOne(reinterpret_cast<const uint8_t*>(doc.data()), n), 0);
  }
}

}  // namespace
