// Replays the committed inputs of the inbound part fuzz target through the
// same entry function, so the sanitizer build checks them on every run.
#include <gtest/gtest.h>

#include <string>

#include "fuzz/inbound_parts_fuzz_entry.h"
#include "support/fuzz_corpus.h"

namespace {

TEST(InboundPartsFuzzReplay, CommittedCorpusRunsClean) {
  size_t count = 0;
  for (const testsupport::CorpusInput& input : testsupport::FuzzCorpus("inbound_parts")) {
    SCOPED_TRACE(input.name);
    EXPECT_EQ(InboundPartsFuzzOne(input.bytes.data(), input.bytes.size()), 0);
    ++count;
  }
  EXPECT_GE(count, 20u);
}

// Every cut of a body that mixes the decoder's escapes and sequences, under
// every header choice.
TEST(InboundPartsFuzzReplay, EveryPrefixOfAMixedBody) {
  const std::string body =
      "=EF=BB=BF<p>caf=E9 =C3=A9=C3 \xC3\xA9\xE9\r\n<img src=3D'ci=\r\nd:x'>=0D=0A=\r\n=3\r\nPHA+gCCT\x93\xFA=";
  for (int pick = 0; pick < 32; ++pick) {
    std::string input(1, static_cast<char>(pick));
    for (size_t n = 0; n <= body.size(); ++n)
      EXPECT_EQ(InboundPartsFuzzOne(reinterpret_cast<const uint8_t*>((input + body.substr(0, n)).data()), n + 1), 0);
  }
}

}  // namespace
