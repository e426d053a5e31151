// A conversion asks for many settings, on every cell and run; notes.ini is
// read from disk once per change of the file, not once per look-up.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "core/rt_item.h"
#include "core/session.h"
#include "host/host_ini.h"
#include "support/store_fixture.h"
#include "tools/sample_memo.h"

namespace {

class IniReadsTest : public testsupport::StoreFixture {};

TEST_F(IniReadsTest, OneReadPerConversionAndChange) {
  // A notes.ini of the size a server has: about 5 KB of variables.
  std::string ini = "ZorvEditDebug=0\niCorvaneDebug=0\n";
  for (int i = 0; ini.size() < 5000; ++i) ini += "ServerSetting" + std::to_string(i) + "=value of the setting\n";
  writeIni(ini);
  const std::string path = dataDir() + "/notes.ini";
  const timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), past, 0), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));

  uint32_t noteId = 0;
  ASSERT_EQ(WriteGeneratedMemo(dbPath.c_str(), 100000, &noteId), 0);
  auto session = std::make_unique<LSXLsiSession>();
  session->InitializeSettings();
  for (int round = 0; round < 2; ++round) {
    const uint64_t before = host::iniFileReads();
    auto item = std::make_unique<QuelmRTItem>(session.get());
    ASSERT_EQ(item->Connect("", dbPath.c_str(), noteId, "Body", 0), 0);
    const char* options = "Overwrite='Yes' ForceSave='No' iCorvane='Yes' ProcName='router' ";
    item->ConvertToMIME("Body", "Content-Type: text/html; charset=\"iso-8859-1\"", nullptr, "HTML", options, 0,
                        options, 0, nullptr);
    EXPECT_EQ(item->lastStatus, 0);
    // The first round may read the file once; the second finds it unchanged.
    EXPECT_LE(host::iniFileReads() - before, round == 0 ? 1u : 0u);
  }

  // A change between two look-ups is seen at the next one.
  ASSERT_TRUE(host::writeIniVariable("ZorvEditDebug", "3"));
  EXPECT_EQ(HostIniGetNumber("ZorvEditDebug"), 3);
}

}  // namespace
