/*
 * Reads the inputs of a fuzz target whole and as binary, then sorts them by file name, because
 * directory iteration has no fixed order and replays should run alike everywhere.
 */
#include "support/fuzz_corpus.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace testsupport {

std::vector<CorpusInput> FuzzCorpus(const std::string& target) {
  std::vector<CorpusInput> inputs;
  const std::filesystem::path dir = std::filesystem::path(CORVANE_TEST_DATA) / "fuzz" / target;
  // A target without a directory gives an empty list rather than an error.
  if (!std::filesystem::is_directory(dir)) return inputs;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    inputs.push_back({entry.path().filename().string(),
                      std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>())});
  }
  std::sort(inputs.begin(), inputs.end(), [](const CorpusInput& a, const CorpusInput& b) { return a.name < b.name; });
  return inputs;
}

}  // namespace testsupport
