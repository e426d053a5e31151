// The committed inputs of one fuzz target (tests/data/fuzz/<target>/), for
// the tests that replay them through the target's entry function.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

struct CorpusInput {
  std::string name;
  std::vector<uint8_t> bytes;
};

// Every regular file of the target's corpus, in name order.
std::vector<CorpusInput> FuzzCorpus(const std::string& target);

}  // namespace testsupport
