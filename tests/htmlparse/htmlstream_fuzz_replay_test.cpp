// Replays the committed inputs of the input-stream fuzz target through the
// same entry function, so the sanitizer build checks them on every run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fuzz/htmlstream_fuzz_entry.h"
#include "support/fuzz_corpus.h"

namespace {

TEST(HtmlStreamFuzzReplay, CommittedCorpusRunsClean) {
  const std::vector<testsupport::CorpusInput> inputs = testsupport::FuzzCorpus("htmlstream");
  ASSERT_GE(inputs.size(), 10u) << "the corpus is missing";
  for (const testsupport::CorpusInput& input : inputs) {
    SCOPED_TRACE(input.name);
    EXPECT_EQ(HtmlStreamFuzzOne(input.bytes.data(), input.bytes.size()), 0);
  }
}

// Every encoding, source and cut over one mixed input.
TEST(HtmlStreamFuzzReplay, EveryModeOverMixedBytes) {
  const std::string body = "<p a=\"\xC3\xA9\">\t\x93\xFF\xE2\x82\xAC\x1b$B\x30\x21\r\n\xF0\x9F\x98\x80\xED\xA0\x80\x01\xC0";
  for (int mode = 0; mode < 18; ++mode) {
    for (int tab : {0, 1, 4, 0xFD}) {
      for (int cut = 0; cut < 7; ++cut) {
        std::vector<uint8_t> bytes = {static_cast<uint8_t>(mode), static_cast<uint8_t>(tab), static_cast<uint8_t>(cut)};
        bytes.insert(bytes.end(), body.begin(), body.end());
        EXPECT_EQ(HtmlStreamFuzzOne(bytes.data(), bytes.size()), 0);
      }
    }
  }
}

}  // namespace
