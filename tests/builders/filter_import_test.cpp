// Files appended to a stored item through AppendImportFile by an import
// filter or as CD files, read back from the database. The filter is the
// tests' own library, found through notes.ini.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "alteration_bench.h"
#include "core/edit_filters.h"
#include "core/signatures.h"
#include "core/status.h"
#include "core/alter_contract.h"
#include "host/host_filters.h"
#include "host/host_ini.h"

namespace {

using namespace testsupport;
using altertest::AlterationTest;
namespace fs = std::filesystem;

// The test filter has to return this same value, and the import must pass it on unchanged as the
// run's status.
constexpr STATUS kFilterRefused = 0x0ABC;

class FilterImportTest : public AlterationTest {
 protected:
  // The base set-up comes first because the session and data directory are used here.
  // InitializeSettings() runs last so that the session picks up the temporary directory set just
  // before it.
  void SetUp() override {
    AlterationTest::SetUp();
    const fs::path filters = fs::path(dataDir()) / "filters";
    fs::create_directories(filters);
    // The link's name is the library name from the ini entries, TESTTXT, with "lib" in front and
    // ".so" behind.
    fs::create_symlink(CORVANE_TEST_FILTER, filters / "libTESTTXT.so");
    host::setFilterDirectory(filters.string());
    // Both entries lead to the same library and differ in the fourth part, TEXT or FAIL, so one
    // library serves the working import and the refused one.
    writeIni(
        "EDITIMP1=Test Text,0,TESTTXT,TEXT,.TXT,\n"
        "EDITIMP2=Refuser,0,TESTTXT,FAIL,.BAD,\n");
    temp = fs::path(dataDir()) / "temp";
    fs::create_directories(temp);
    host::setIniOverride("$TarnoTempDirectory", temp.string());
    session_->InitializeSettings();
  }
  // The two checks run after every test here, so failed imports too must delete their temporary
  // file and unload the filter. The override is cleared before the settings are read again, and
  // the base tear-down waits until the session is no longer needed.
  void TearDown() override {
    EXPECT_TRUE(fs::is_empty(temp)) << "a temporary file was left behind";
    EXPECT_EQ(host::loadedFilters(), 0u);
    host::setFilterDirectory("");
    host::clearIniOverride("$TarnoTempDirectory");
    session_->InitializeSettings();
    session_->WorkState->CallOptions = nullptr;
    AlterationTest::TearDown();
  }
  std::string writeFile(const std::string& name, const Bytes& content) {
    const std::string path = dataDir() + "/" + name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(content.data()),
                                                static_cast<std::streamsize>(content.size()));
    return path;
  }
  // Appends the file to an item holding one text; the records stored after
  // that text, and the run's status and error code.
  std::vector<Bytes> import(const std::string& path, const char* filter, STATUS* status, uint16_t* error,
                            uint16_t number3 = 0) {
    // Each call works on a new item, so cases in a loop do not see one another's records.
    const uint32_t id = storeItem({textRecord("start")});
    connect(id);
    QuelmRTChunk* c = chunk("Everything");
    c->AlterRichText(ACT_APPEND_IMPORT_FILE, 0, 0, 0, number3, path.c_str(), filter, nullptr, nullptr);
    *status = c->lastStatus;
    *error = c->errorCode;
    std::vector<Bytes> records = splitRecords(reloadBody(id));
    // Removes the "start" text; an empty list then means that nothing was added to the stored
    // item.
    if (!records.empty()) records.erase(records.begin());
    return records;
  }
  static std::vector<std::string> texts(const std::vector<Bytes>& records) {
    std::vector<std::string> out;
    // The text runs from byte 8 to the length in the record's second word, so a padding byte
    // beyond that length is not taken as text.
    for (const Bytes& r : records)
      if (r.size() >= 8 && get16(r.data()) == SIG_CD_TEXT) out.emplace_back(r.begin() + 8, r.begin() + get16(r.data() + 2));
    return out;
  }

  fs::path temp;
};

TEST_F(FilterImportTest, AFilterFoundByExtensionOrByName) {
  const std::string text = HostTextFromUtf8("Текст € 文字");
  // ".txt" finds its entry without a name, although the entry spells it ".TXT". ".dat" has no
  // entry, so the filter's name has to select it, in either case of letters.
  for (const auto& [file, filter] : std::vector<std::pair<std::string, const char*>>{
           {"letter.txt", nullptr}, {"letter.dat", "Test Text"}, {"letter.dat", "test text"}}) {
    SCOPED_TRACE(file);
    STATUS status = 1;
    uint16_t error = 1;
    const auto records = import(writeFile(file, Bytes(text.begin(), text.end())), filter, &status, &error);
    EXPECT_EQ(status, NOERROR);
    EXPECT_EQ(error, 0);
    // The file's bytes must come back unchanged in the host's character set. The "!" is not in the
    // file; it arrives as a second text record.
    EXPECT_EQ(texts(records), (std::vector<std::string>{text, "!"}));
    EXPECT_TRUE(item_->Modified);
  }
}

TEST_F(FilterImportTest, ACDFileWithoutAFilter) {
  const Bytes cd = itemValue({pabDefinition(1), pabReference(1), textRecord("from a CD file")});
  // The ".cd" extension is enough in either case, with a null or an empty filter name. For
  // "part.bin" the name "Quelm x.cd" makes the choice instead.
  for (const auto& [file, filter] : std::vector<std::pair<std::string, const char*>>{
           {"part.cd", nullptr}, {"part.CD", ""}, {"part.bin", "Quelm x.cd"}}) {
    SCOPED_TRACE(file);
    STATUS status = 1;
    uint16_t error = 1;
    const auto records = import(writeFile(file, cd), filter, &status, &error);
    EXPECT_EQ(status, NOERROR);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(texts(records), (std::vector<std::string>{"from a CD file"}));
  }
}

TEST_F(FilterImportTest, AltTextWrapsTheImportInAGraphicBlock) {
  const std::string options = "AltText='A letter' Other=1";
  // The work state keeps a pointer into options, so the string must live until import() returns.
  // "Other=1" after the quoted value checks that the text ends at its closing quote.
  session_->WorkState->CallOptions = options.c_str();
  STATUS status = 1;
  uint16_t error = 1;
  const auto records = import(writeFile("letter.txt", {'h', 'i'}), nullptr, &status, &error, 1);
  ASSERT_EQ(status, NOERROR);
  std::vector<uint16_t> signatures;
  // With 0xFF in the second byte the signature is the whole word; otherwise that byte is not part
  // of it and the first byte alone counts. So "85 ff" gives 0xFF85 and "dd 06" gives 0xDD.
  for (const Bytes& r : records) signatures.push_back(r[1] == 0xFF ? get16(r.data()) : r[0]);
  // BEGIN of a graphic block, the filter's records, the alternative text and
  // the END; the item's own closing text may follow.
  const std::vector<uint16_t> block = {SIG_CD_BEGIN, SIG_CD_PABDEFINITION, SIG_CD_PABREFERENCE, SIG_CD_TEXT,
                                       SIG_CD_TEXT,  SIG_CD_ALTTEXT,       SIG_CD_END};
  ASSERT_GE(signatures.size(), block.size());
  EXPECT_EQ(std::vector<uint16_t>(signatures.begin(), signatures.begin() + 7), block);
  // BEGIN and END both carry the signature of the block they enclose at offset 4, and the two must
  // agree.
  EXPECT_EQ(get16(records[0].data() + 4), SIG_CD_GRAPHIC);
  EXPECT_EQ(get16(records[6].data() + 4), SIG_CD_GRAPHIC);
  const Bytes& alt = records[5];
  // 12 bytes come before the text and "A letter" takes 8, which makes 20.
  ASSERT_EQ(alt.size(), 20u);
  EXPECT_EQ(std::string(alt.begin() + 12, alt.end()), "A letter");
}

// Failures leave the stored item as it was.
TEST_F(FilterImportTest, FailuresLeaveTheItem) {
  Bytes cut = itemValue({textRecord("whole"), textRecord("cut short")});
  // The last record now claims three bytes more than the file holds. The first one is still whole,
  // yet it must not reach the item either.
  cut.resize(cut.size() - 3);
  struct Case {
    std::string path;
    const char* filter;
    STATUS status;
    uint16_t error;
  };
  // Besides the status, the rows fix the error code: it stays 0 for "x.bin" and "x.htm", while a
  // refusing filter gives ERRC_INSERT_FAILED and a damaged or absent CD file ERRC_CD_FILE.
  const Case cases[] = {
      {writeFile("x.bin", {1, 0}), nullptr, STS_BAD_ARGUMENT, 0},  // no filter and no CD file
      {writeFile("x.bad", {'x'}), nullptr, kFilterRefused, ERRC_INSERT_FAILED},
      {writeFile("x.cd", cut), nullptr, ERR_HOST_CD_CORRUPT, ERRC_CD_FILE},
      {dataDir() + "/absent.cd", nullptr, ERR_HOST_FILE_OPEN, ERRC_CD_FILE},
      {writeFile("x.htm", {'<'}), "Quelm.htm", STS_NOT_SUPPORTED, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.path);
    STATUS status = 0;
    uint16_t error = 0;
    EXPECT_TRUE(import(k.path, k.filter, &status, &error).empty());
    EXPECT_EQ(status, k.status);
    EXPECT_EQ(error, k.error);
  }
}

}  // namespace
