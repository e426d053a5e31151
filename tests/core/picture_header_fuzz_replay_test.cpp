// Replays the committed inputs of the picture header fuzz target through the
// same entry function, so the sanitizer build checks them on every run.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "fuzz/picture_header_fuzz_entry.h"
#include "support/fuzz_corpus.h"

namespace {

TEST(PictureHeaderFuzzReplay, CommittedCorpusRunsClean) {
  size_t count = 0;
  for (const testsupport::CorpusInput& input : testsupport::FuzzCorpus("picture_header")) {
    SCOPED_TRACE(input.name);
    const std::vector<uint8_t>& bytes = input.bytes;
    EXPECT_EQ(PictureHeaderFuzzOne(bytes.data(), bytes.size()), 0);
    // Every cut of the input, each in its own exact-size block.
    for (size_t cut = 0; cut < bytes.size(); ++cut) PictureHeaderFuzzOne(bytes.data(), cut);
    ++count;
  }
  EXPECT_GE(count, 10u);
}

// Random bytes behind each type selector, and random bytes behind the
// start of a JPEG and a GIF.
TEST(PictureHeaderFuzzReplay, RandomInputs) {
  std::mt19937 rng(11);
  const std::vector<std::vector<uint8_t>> heads = {{}, {0xFF, 0xD8}, {'G', 'I', 'F', '8', '9', 'a', 3, 0, 2, 0, 0x80}};
  for (int i = 0; i < 3000; ++i) {
    std::vector<uint8_t> bytes = {static_cast<uint8_t>(rng() % 3)};
    const auto& head = heads[rng() % heads.size()];
    bytes.insert(bytes.end(), head.begin(), head.end());
    const size_t n = rng() % 200;
    for (size_t k = 0; k < n; ++k) bytes.push_back(static_cast<uint8_t>(rng() % 4 ? rng() : 0xFF));
    EXPECT_EQ(PictureHeaderFuzzOne(bytes.data(), bytes.size()), 0);
  }
}

}  // namespace
