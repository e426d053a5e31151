#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "core/conversion_settings.h"
#include "host/host_api.h"
#include "support/host_fixture.h"

namespace {

class ConversionSettingsTest : public testsupport::HostFixture {};

// A conversion takes its settings from one look at notes.ini, however often
// it asks; the host, other threads and the next conversion see a change.
TEST_F(ConversionSettingsTest, OneLookPerConversion) {
  std::string first = "ZorvEditDebug=1\nLevel=4\n";
  std::string second = "ZorvEditDebug=3\nLevel=55\n";
  for (int i = 0; i < 12; ++i) {
    first += "Name" + std::to_string(i) + "=" + std::to_string(i) + "\n";
    second += "Name" + std::to_string(i) + "=" + std::to_string(100 + i) + "\n";
  }
  writeIni(first);
  {
    ConversionSettings outer;
    EXPECT_EQ(SettingNumber("ZorvEditDebug"), 1);
    writeIni(second);
    {
      ConversionSettings inner;
      EXPECT_EQ(SettingNumber("zorveditdebug"), 1);
      EXPECT_EQ(SettingNumber("Level"), 55);  // first asked now
    }
    EXPECT_EQ(SettingNumber("LEVEL"), 55);
    std::thread other([] { EXPECT_EQ(SettingNumber("ZorvEditDebug"), 3); });
    other.join();
    EXPECT_EQ(HostIniGetNumber("ZorvEditDebug"), 3);
    EXPECT_EQ(SettingNumber("ZorvEditDebug"), 1);
    EXPECT_EQ(SettingNumber("Absent"), 0);
    // More variables than the scope keeps: each still answered as the file says.
    for (int round = 0; round < 2; ++round)
      for (int i = 0; i < 12; ++i) EXPECT_EQ(SettingNumber(("Name" + std::to_string(i)).c_str()), 100 + i) << i;
  }
  EXPECT_EQ(SettingNumber("ZorvEditDebug"), 3);
  writeIni(first);
  EXPECT_EQ(SettingNumber("ZorvEditDebug"), 1);
}

}  // namespace
