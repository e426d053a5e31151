// Replays the chunk-definition fuzz entry over its committed corpus, so that
// every test build (with the sanitizers, any compiler) runs the inputs that
// the fuzzer keeps.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/chunkdef_fuzz.cpp"

namespace {

std::vector<std::filesystem::path> corpusFiles() {
  std::vector<std::filesystem::path> files;
  std::filesystem::path dir = std::filesystem::path(CORVANE_TEST_DATA) / "fuzz" / "chunkdef";
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    if (entry.is_regular_file()) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(ChunkDefinitionFuzzReplay, CorpusRunsClean) {
  std::vector<std::filesystem::path> files = corpusFiles();
  ASSERT_GE(files.size(), 10u) << "the corpus is missing";
  for (const auto& path : files) {
    std::string data = readFile(path);
    const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
    EXPECT_EQ(chunkdef_fuzz::check(bytes, data.size()), "") << path.filename();
    EXPECT_EQ(LLVMFuzzerTestOneInput(bytes, data.size()), 0);
  }
}

}  // namespace
