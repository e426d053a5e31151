// Golden files of the tests: where they lie and their bytes.
#pragma once
#include <fstream>
#include <sstream>
#include <string>

namespace testsupport {

inline std::string GoldenPath(const std::string& name) { return std::string(CORVANE_TEST_DATA) + "/golden/" + name; }

// The whole file as bytes; empty when it cannot be read.
inline std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace testsupport
