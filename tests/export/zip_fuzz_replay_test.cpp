// Replays the committed inputs of the zip fuzz target through the same
// entry function, so the sanitizer build checks them on every run.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "fuzz/zip_fuzz_entry.h"

namespace {

TEST(ZipFuzzReplay, CommittedCorpusRunsClean) {
  std::filesystem::path dir = std::filesystem::path(CORVANE_TEST_DATA) / "fuzz" / "zip";
  ASSERT_TRUE(std::filesystem::is_directory(dir)) << dir;
  size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    SCOPED_TRACE(entry.path().filename().string());
    EXPECT_EQ(ZipFuzzOne(bytes.data(), bytes.size()), 0);
    ++count;
  }
  EXPECT_GE(count, 10u);
}

}  // namespace
