#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "core/conversion_settings.h"
#include "host/host_api.h"
#include "support/host_fixture.h"

namespace {

class ConversionSettingsTest : public testsupport::HostFixture {};

// A conversion takes its settings from one look at notes.ini, however often
// and for however many variables it asks; the host, other threads and the
// next conversion see a change.
TEST_F(ConversionSettingsTest, OneLookPerConversion) {
  std::string first = "ZorvEditDebug=1\nLevel=4\nLinkWord=Ссылка €\n";
  std::string second = "ZorvEditDebug=3\nLevel=55\nLinkWord=リンク\n";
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
      EXPECT_EQ(SettingNumber("Level"), 4);  // first asked now: the conversion's reading
    }
    EXPECT_EQ(SettingNumber("LEVEL"), 4);
    char word[64];
    EXPECT_EQ(SettingText("LinkWord", word, sizeof word), 1);
    EXPECT_STREQ(word, "Ссылка €");
    EXPECT_EQ(SettingText("Absent", word, sizeof word), 0);
    EXPECT_STREQ(word, "");
    std::thread other([] { EXPECT_EQ(SettingNumber("ZorvEditDebug"), 3); });
    other.join();
    EXPECT_EQ(HostIniGetNumber("ZorvEditDebug"), 3);
    EXPECT_EQ(SettingNumber("ZorvEditDebug"), 1);
    EXPECT_EQ(SettingNumber("Absent"), 0);
    // However many variables: each answered as the file was at the look.
    for (int round = 0; round < 2; ++round)
      for (int i = 0; i < 12; ++i) EXPECT_EQ(SettingNumber(("Name" + std::to_string(i)).c_str()), i) << i;
  }
  EXPECT_EQ(SettingNumber("ZorvEditDebug"), 3);
  char word[64];
  EXPECT_EQ(SettingText("LinkWord", word, sizeof word), 1);
  EXPECT_STREQ(word, "リンク");
  writeIni(first);
  EXPECT_EQ(SettingNumber("ZorvEditDebug"), 1);
}

// A test override wins inside a conversion as outside it.
TEST_F(ConversionSettingsTest, OverridesHoldInsideAConversion) {
  writeIni("iCorvaneDocLinkText=Lien\nZorvEditDebug=2\n");
  host::setIniOverride("iCorvaneDocLinkText", "Verknüpfung");
  {
    ConversionSettings settings;
    char word[64];
    EXPECT_EQ(SettingText("iCorvaneDocLinkText", word, sizeof word), 1);
    EXPECT_STREQ(word, "Verknüpfung");
    EXPECT_EQ(SettingNumber("ZorvEditDebug"), 2);
  }
  host::clearIniOverride("iCorvaneDocLinkText");
}

}  // namespace
