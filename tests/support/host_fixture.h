// A fresh host for each test: its own data directory, empty log, no
// overrides, no echo routine, no faults.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace testsupport {

class HostFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Writes notes.ini in the data directory (replacing it).
  void writeIni(const std::string& text);
  const std::string& dataDir() const { return dataDir_; }

 private:
  std::string dataDir_;
};

// Captures echoed messages while it lives.
class EchoCapture {
 public:
  EchoCapture();
  ~EchoCapture();
  std::vector<std::string> messages() const;
};

// Log lines that contain the text.
std::vector<std::string> logLinesContaining(const std::string& text);

// UTF-8 text in the host's multi-byte set, as the platform stores it.
std::string HostTextFromUtf8(const std::string& utf8);

}  // namespace testsupport
