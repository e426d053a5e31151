// Plain-text files appended to a stored item through AppendImportFile,
// read back from the database.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "alteration_bench.h"
#include "builders/text_file_import.h"
#include "core/signatures.h"
#include "core/status.h"
#include "core/alter_contract.h"
#include "support/record_dump.h"

namespace {

using namespace testsupport;
using altertest::AlterationTest;

class TextFileImportTest : public AlterationTest {
 protected:
  std::string writeFile(const std::string& name, const std::string& content) {
    std::string path = dataDir() + "/" + name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  // Appends the file to an item holding one text; the records stored after
  // that text, and the run's status and error code.
  std::vector<Bytes> import(const std::string& path, const char* filter, STATUS* status = nullptr,
                            uint16_t* error = nullptr) {
    noteId_ = storeItem({textRecord("start")});
    connect(noteId_);
    QuelmRTChunk* c = chunk("Everything");
    c->AlterRichText(ACT_APPEND_IMPORT_FILE, 0, 0, 0, 0, path.c_str(), filter, nullptr, nullptr);
    if (status) *status = c->lastStatus;
    if (error) *error = c->errorCode;
    std::vector<Bytes> records = splitRecords(reloadBody(noteId_));
    if (!records.empty()) records.erase(records.begin());
    return records;
  }

  // The imported text with a line end for every paragraph break.
  static std::string asLines(const std::vector<Bytes>& records) {
    std::string text;
    for (const Bytes& r : records) {
      if (r.size() >= 8 && get16(r.data()) == SIG_CD_TEXT)
        text.append(r.begin() + 8, r.begin() + get16(r.data() + 2));
      else if (r[0] == 0x81)
        text += '\n';
    }
    return text;
  }

  static std::string fold131(const std::string& path) {
    std::string out;
    FILE* p = popen(("fold -b -w 131 '" + path + "'").c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
  }

  uint32_t noteId_ = 0;
};

// Lines of many lengths (none a multiple of 131), empty lines and text in
// several scripts: the paragraphs break where fold breaks the file.
TEST_F(TextFileImportTest, BreaksLikeFold) {
  std::string content;
  content += "Первая строка — €5 😀\n\n";
  content += std::string(300, 'x') + "\n";
  content += std::string(130, 'y') + "\n";
  content += std::string(132, 'z') + "\n";
  for (int i = 0; i < 40; ++i) content += "中文行 " + std::string(static_cast<size_t>(i * 7 % 200), 'a') + "\n";
  content += "last line without an end";
  const std::string path = writeFile("lines.txt", content);
  STATUS status = 1;
  auto records = import(path, "Quelm.txt", &status);
  EXPECT_EQ(status, NOERROR);
  EXPECT_EQ(asLines(records), fold131(path));
  // Every imported text takes the item's default font.
  for (const Bytes& r : records)
    if (get16(r.data()) == SIG_CD_TEXT) {
      EXPECT_EQ(HexBytes(Bytes(r.begin() + 4, r.begin() + 8)), "01 00 00 0a");
    }
}

// A line of exactly 131 bytes fills a read; its line end is read on its
// own and gives an empty paragraph. A last line with its end (CR LF
// here) gets a break.
TEST_F(TextFileImportTest, FullLineAndTrailingBreak) {
  const std::string path = writeFile("full.txt", std::string(131, 'q') + "\nab\r\n");
  auto records = import(path, "quelm.TXT");
  // The item ends with a text: the run closes it with an empty one.
  ASSERT_EQ(records.size(), 10u);
  EXPECT_EQ(HexBytes(records[9]), "85 ff 08 00 01 00 00 0a");
  EXPECT_EQ(asLines(records), std::string(131, 'q') + "\n\nab\n");
  EXPECT_EQ(HexBytes(records[1]), "81 02");
  EXPECT_EQ(records[2][0], 0x83);
  EXPECT_EQ(HexBytes(records[3]), "85 ff 08 00 01 00 00 0a");
}

// Old-style line ends (a carriage return alone) break lines instead of
// cutting off the text after them.
TEST_F(TextFileImportTest, LoneCarriageReturns) {
  const std::string path = writeFile("mac.txt", "one\rtwo\rthree\r\nfour");
  EXPECT_EQ(asLines(import(path, "Quelm.txt")), "one\ntwo\nthree\nfour");
}

// LineLength= sets the buffer: 10 holds 9 bytes per paragraph.
TEST_F(TextFileImportTest, LineLengthOption) {
  const std::string path = writeFile("short.txt", "abcdefghijklmnopqrst");
  EXPECT_EQ(asLines(import(path, "Quelm LineLength=10 .txt")), "abcdefghi\njklmnopqr\nst");
  EXPECT_EQ(ImportLineLength("Quelm LineLength=0 .txt"), kDefaultImportLineLength);
  EXPECT_EQ(ImportLineLength("Quelm LineLength=32001 .txt"), kDefaultImportLineLength);
  EXPECT_EQ(ImportLineLength("Quelm LineLength=32000 .txt"), 32000);
}

// Refusals write nothing: the stored item keeps its one text.
TEST_F(TextFileImportTest, RefusalsLeaveTheItem) {
  const std::string path = writeFile("one.txt", "text\n");
  struct Case {
    std::string path;
    const char* filter;
    STATUS status;
    uint16_t error;
  } cases[] = {
      {path, "Quelm LineLength=1 .txt", STS_BAD_ARGUMENT, ERRC_INSERT_FAILED},
      {dataDir() + "/missing.txt", "Quelm.txt", STS_NOTHING_TO_WORK_ON, 20032},
      {dataDir(), "Quelm.txt", STS_NOTHING_TO_WORK_ON, 20032},  // a folder does not read
      {path, "Quelm.htm", STS_NOT_SUPPORTED, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.path + " " + k.filter);
    STATUS status = 0;
    uint16_t error = 0;
    auto records = import(k.path, k.filter, &status, &error);
    EXPECT_EQ(status, k.status);
    EXPECT_EQ(error, k.error);
    EXPECT_TRUE(records.empty());
  }
}

}  // namespace
