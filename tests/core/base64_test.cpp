// The Base64 codec judged by coreutils' base64 on the same bytes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "core/base64.h"
#include "core/status.h"
#include "support/programs.h"

namespace {
namespace fs = std::filesystem;
using testsupport::RunProgram;
using Bytes = std::vector<uint8_t>;

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
void writeFile(const fs::path& p, const std::string& s) {
  std::ofstream out(p, std::ios::binary);
  out << s;
}
std::string asText(const Bytes& b) { return std::string(b.begin(), b.end()); }

std::string encode(const Bytes& b, bool lf, bool breaks) { return Base64Text(b.data(), b.size(), lf, breaks); }

std::string decode(const std::string& text) {
  Bytes out(text.size() * 3 / 4 + 1);
  size_t n = 0;
  EXPECT_EQ(DecodeBase64(text.data(), text.size(), out.data(), out.size(), &n), NOERROR);
  return std::string(out.begin(), out.begin() + n);
}

// Random inputs of 0 to 300 bytes, with what coreutils makes of them: the
// lengths around every line and group boundary and a random pick of the
// rest (each run of the tool costs a process).
class Base64AgainstCoreutils : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = fs::temp_directory_path() / ("corvane-b64-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    std::mt19937 rng(22);
    std::vector<size_t> lengths;
    for (size_t len = 0; len <= 300; ++len) {
      const size_t inLine = len % 57;
      if (len <= 20 || inLine <= 3 || inLine >= 54 || len >= 295 || rng() % 16 == 0) lengths.push_back(len);
    }
    ran_ = true;
    for (size_t len : lengths) {
      Bytes b(len);
      for (auto& c : b) c = static_cast<uint8_t>(rng());
      inputs_.push_back(b);
      const fs::path in = dir_ / (std::to_string(len) + ".in");
      writeFile(in, asText(b));
      ran_ = ran_ && RunProgram({"base64", "-w", "76"}, in, dir_ / (std::to_string(len) + ".w76")) &&
             RunProgram({"base64", "-w", "0"}, in, dir_ / (std::to_string(len) + ".w0")) &&
             RunProgram({"base64", "-w", "76"}, in, dir_ / (std::to_string(len) + ".crlf"));
    }
    // The CR LF variant: every line of the 76-column text ended by CR LF, one sed for all.
    ran_ = ran_ && std::system(("cd '" + dir_.string() + "' && sed -i 's/$/\\r/' *.crlf").c_str()) == 0;
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }
  static std::string tool(size_t len, const char* ext) { return readFile(dir_ / (std::to_string(len) + ext)); }

  static fs::path dir_;
  static std::vector<Bytes> inputs_;
  static bool ran_;
};
fs::path Base64AgainstCoreutils::dir_;
std::vector<Bytes> Base64AgainstCoreutils::inputs_;
bool Base64AgainstCoreutils::ran_ = false;

TEST_F(Base64AgainstCoreutils, EncoderMatchesEveryLineLayout) {
  ASSERT_TRUE(ran_) << "coreutils base64 and sed are needed";
  ASSERT_GT(inputs_.size(), 60u);
  for (const Bytes& b : inputs_) {
    const size_t len = b.size();
    SCOPED_TRACE(len);
    EXPECT_EQ(encode(b, true, true), tool(len, ".w76"));
    EXPECT_EQ(encode(b, true, false), tool(len, ".w0"));
    EXPECT_EQ(encode(b, false, true), tool(len, ".crlf"));
    EXPECT_EQ(decode(tool(len, ".w76")), asText(b));
    EXPECT_EQ(decode(tool(len, ".crlf")), asText(b));
    EXPECT_EQ(decode(tool(len, ".w0")), asText(b));
  }
}

// The decoder against base64 -d over long random texts that end with each
// kind of padding, and against base64 -d -i with junk between the characters.
TEST_F(Base64AgainstCoreutils, DecoderMatchesWithAndWithoutJunk) {
  std::mt19937 rng(99);
  const std::string junk = "*! #\t\r\n-_.~\x01\xC3\xA9";
  for (size_t tail = 0; tail < 3; ++tail) {
    SCOPED_TRACE(tail);
    Bytes b(30000 + tail);
    for (auto& c : b) c = static_cast<uint8_t>(rng());
    std::string noisy;
    for (char c : encode(b, false, true)) {
      if (rng() % 5 == 0) noisy += junk[rng() % junk.size()];
      noisy += c;
    }
    const std::string name = std::to_string(tail);
    writeFile(dir_ / (name + ".text"), encode(b, true, true));
    writeFile(dir_ / (name + ".noisy"), noisy);
    ASSERT_TRUE(RunProgram({"base64", "-d"}, dir_ / (name + ".text"), dir_ / (name + ".d")));
    ASSERT_TRUE(RunProgram({"base64", "-d", "-i"}, dir_ / (name + ".noisy"), dir_ / (name + ".di")));
    EXPECT_EQ(decode(encode(b, true, true)), readFile(dir_ / (name + ".d")));
    EXPECT_EQ(decode(noisy), readFile(dir_ / (name + ".di")));
    EXPECT_EQ(readFile(dir_ / (name + ".d")), asText(b));
  }
}

// The calculator, the buffer encoder and the streaming encoder agree on
// the count for every layout, however the input is cut.
TEST_F(Base64AgainstCoreutils, CountsAgreeAndPiecesDoNotMatter) {
  std::mt19937 rng(7);
  for (size_t len = 0; len <= 300; ++len) {
    SCOPED_TRACE(len);
    Bytes b(len);
    for (auto& c : b) c = static_cast<uint8_t>(rng());
    for (int lf = 0; lf < 2; ++lf) {
      for (int breaks = 0; breaks < 2; ++breaks) {
        const std::string whole = encode(b, lf, breaks);
        EXPECT_EQ(Base64EncodedLength(len, lf, breaks), whole.size());
        if (len) {
          std::string out(whole.size() + 1, '\x7f');
          size_t count = 0;
          ASSERT_EQ(EncodeBufferBase64(out.data(), out.size(), b.data(), len, lf, breaks, &count), NOERROR);
          EXPECT_EQ(count, whole.size());
          EXPECT_EQ(out, whole + '\0');
        }
        std::string pieces(whole.size() + 1, '\0');
        Base64Encoder e(pieces.data(), pieces.size(), nullptr, lf, breaks);
        for (size_t at = 0; at < len;) {
          size_t n = std::min<size_t>(rng() % 9, len - at);
          e.Feed(b.data() + at, n);
          at += n;
        }
        ASSERT_EQ(e.Finish(), NOERROR);
        EXPECT_EQ(e.Count(), whole.size());
        EXPECT_EQ(pieces.c_str(), whole);
      }
    }
  }
}

TEST(Base64, GroupsPaddingAndLineEnds) {
  const Bytes abc = {'a', 'b', 'c'};
  EXPECT_EQ(encode({'a'}, true, false), "YQ==");
  EXPECT_EQ(encode({'a', 'b'}, true, false), "YWI=");
  EXPECT_EQ(encode(abc, true, false), "YWJj");
  const Bytes line(57, 'x');
  EXPECT_EQ(encode(line, false, true).size(), 78u);
  EXPECT_EQ(encode(line, true, true).size(), 77u);
  EXPECT_EQ(encode(line, true, false).size(), 76u);
  // 56 bytes: the last "=" completes the line; its line end only with breaking on.
  const Bytes padded(56, 'x');
  EXPECT_EQ(encode(padded, false, true).substr(75), "=\r\n");
  EXPECT_EQ(encode(padded, false, false).size(), 76u);
  EXPECT_EQ(encode(padded, false, false).back(), '=');
  // A genuine count of 1,028 is a count, not the status 1028.
  const Bytes many(771, 'q');
  std::string out(2000, '\0');
  size_t count = 0;
  EXPECT_EQ(EncodeBufferBase64(out.data(), out.size(), many.data(), many.size(), 1, 0, &count), NOERROR);
  EXPECT_EQ(count, 1028u);
}

TEST(Base64, BufferEncoderRefusals) {
  char out[16] = "unchanged";
  size_t count = 5;
  const uint8_t data[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  EXPECT_EQ(EncodeBufferBase64(out, sizeof out, nullptr, 3, 1, 1, &count), STS_BAD_ARGUMENT);
  EXPECT_EQ(count, 0u);
  EXPECT_STREQ(out, "unchanged");
  EXPECT_EQ(EncodeBufferBase64(out, sizeof out, data, 0, 1, 1, &count), STS_BAD_ARGUMENT);
  // 12 bytes make 16 characters and a line end: no room for them and the NUL.
  EXPECT_EQ(EncodeBufferBase64(out, sizeof out, data, sizeof data, 1, 1, &count), ERR_HOST_BUFFER_SMALL);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(count, 0u);
  // The streaming encoder stops at the end of its buffer, terminated.
  char small[6];
  Base64Encoder e(small, sizeof small, nullptr, true, false);
  EXPECT_EQ(e.Feed(data, sizeof data), ERR_HOST_BUFFER_SMALL);
  EXPECT_EQ(e.Finish(), ERR_HOST_BUFFER_SMALL);
  EXPECT_STREQ(small, "AQID");
}

TEST(Base64, DecoderCases) {
  EXPECT_EQ(DecodeBase64Char('='), -2);
  EXPECT_EQ(DecodeBase64Char('*'), -1);
  EXPECT_EQ(DecodeBase64Char('A'), 0);
  EXPECT_EQ(DecodeBase64Char('/'), 63);
  EXPECT_EQ(decode("YWJj"), "abc");
  EXPECT_EQ(decode("YW\r\nJj"), "abc");
  EXPECT_EQ(decode("Y W J j"), "abc");
  EXPECT_EQ(decode("**::YWJj"), "abc");
  EXPECT_EQ(decode("YQ=="), "a");
  // Separately padded groups keep their bytes apart.
  EXPECT_EQ(decode("YQ==YQ=="), "aa");
  EXPECT_EQ(decode("YWI=YWJj"), "ababc");
  // Text after the padding is decoded too.
  EXPECT_EQ(decode("YQ==\r\nYWJj"), "aabc");
  EXPECT_EQ(decode(""), "");
  // Never past the buffer.
  uint8_t out[2] = {0, 0};
  size_t n = 9;
  EXPECT_EQ(DecodeBase64("YWJj", 4, out, sizeof out, &n), ERR_HOST_BUFFER_SMALL);
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(out[0], 'a');
  EXPECT_EQ(out[1], 'b');
}

TEST(Base64, StreamCountsNoLineEnds) {
  Bytes b(200);
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i * 7);
  FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  Base64Encoder e(nullptr, 0, f, false, true);
  e.Feed(b.data(), b.size());
  ASSERT_EQ(e.Finish(), NOERROR);
  const std::string expected = encode(b, false, true);
  const uint64_t lines = (Base64EncodedLength(b.size(), true, false) + 75) / 76;
  EXPECT_EQ(e.Count(), expected.size() - 2 * lines);
  std::rewind(f);
  std::string written(expected.size() + 10, '\0');
  written.resize(std::fread(written.data(), 1, written.size(), f));
  std::fclose(f);
  EXPECT_EQ(written, expected);
}

}  // namespace
