// Replays the committed inputs of the zip fuzz target through the same
// entry function, so the sanitizer build checks them on every run.
#include <gtest/gtest.h>

#include "fuzz/zip_fuzz_entry.h"
#include "support/fuzz_corpus.h"

namespace {

TEST(ZipFuzzReplay, CommittedCorpusRunsClean) {
  const std::vector<testsupport::CorpusInput> inputs = testsupport::FuzzCorpus("zip");
  ASSERT_GE(inputs.size(), 10u) << "the corpus is missing";
  for (const testsupport::CorpusInput& input : inputs) {
    SCOPED_TRACE(input.name);
    EXPECT_EQ(ZipFuzzOne(input.bytes.data(), input.bytes.size()), 0);
  }
}

}  // namespace
