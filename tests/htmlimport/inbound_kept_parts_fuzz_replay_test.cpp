// Replays the committed inputs of the kept-part fuzz target through the
// same entry function, so the sanitizer build checks them on every run.
#include <gtest/gtest.h>

#include "fuzz/inbound_kept_parts_fuzz_entry.h"
#include "support/fuzz_corpus.h"

namespace {

TEST(InboundKeptPartsFuzzReplay, CommittedCorpusRunsClean) {
  size_t count = 0;
  for (const testsupport::CorpusInput& input : testsupport::FuzzCorpus("inbound_kept_parts")) {
    SCOPED_TRACE(input.name);
    EXPECT_EQ(KeptPartsFuzzOne(input.bytes.data(), input.bytes.size()), 0);
    ++count;
  }
  EXPECT_GE(count, 20u);
}

}  // namespace
