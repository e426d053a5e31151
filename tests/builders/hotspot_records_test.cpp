// Hotspot and button records: the record sequence of every type and code
// language, the button options, signing, script parts and the refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "builder_bench.h"
#include "builders/hotspot_records.h"
#include "core/status.h"
#include "host/host_sign.h"

namespace buildertest {
namespace {

using testsupport::get16;

const Bytes kFormula = {0x01, 0x02, 0x03};  // a compiled formula of three bytes

// The script length sits at record offset 12. It counts the script as given, so an odd script of 5
// bytes is 5 here although its part record says 6.
Bytes jsEvent(uint16_t signature, uint32_t length) {
  return wordRec(signature, cat({le32(0), le16(1), le16(4), le32(length), zeros(16)}));
}
// The fixed fields take 18 bytes and the script data follows them. The data length at offset 6
// includes the pad byte: five bytes of script count as 6, and the record is 18 + 6 = 24 bytes
// long.
Bytes jsPart(uint16_t signature, uint16_t owner, const Bytes& script) {
  Bytes data = script;
  if (data.size() & 1) data.push_back(0);
  return wordRec(signature, cat({le16(owner), le16(static_cast<uint16_t>(data.size())), le16(20000), zeros(8), data}));
}
// The label follows 16 fixed bytes: flags at offset 4, width at 6 and the font at 12. With the
// label Go the record is 18 bytes, which the option tests check before they read these offsets.
Bytes button(uint16_t flags, uint16_t width, const Bytes& font, const std::string& label) {
  return wordRec(0xFFAB, cat({le16(flags), le16(width), zeros(4), font, text(label)}));
}

struct GoldenCase {
  const char* name;
  uint16_t type;
  uint32_t flags;
  Bytes code;  // TextLength bytes at offset 12
  const char* options;
  std::vector<Bytes> expected;
};

class HotspotRecordsTest : public BuilderTest {
 protected:
  // The code length is taken from the session, so a test calls setCode first. A null visible text
  // is passed with length 0, as strlen must not see it.
  STATUS build(uint16_t type, uint32_t flags, const char* visible, const char* options) {
    return BuildHotspotRecords(type, flags, visible, visible ? static_cast<uint16_t>(std::strlen(visible)) : 0,
                               options, session_->TextLength, ctx_.get());
  }
  // The button record of a formula button built with the options.
  Bytes buttonWith(const char* options) {
    setCode(kFormula);
    EXPECT_EQ(build(3, 0x10, "Go", options), NOERROR);
    auto out = written();
    EXPECT_EQ(out.size(), 5u);
    // The five records are begin, hotspot, button, end of the hotspot and outer end, so the button
    // is at index 2. On a wrong count the empty result fails the callers' size check before they
    // index into it.
    return out.size() == 5 ? out[2] : Bytes{};
  }
};

TEST_F(HotspotRecordsTest, GoldenSequencesByTypeAndLanguage) {
  const Bytes script = text("go()", true);  // text and terminator
  const Bytes name = text("Sub", true);
  // The hotspot record carries the given flags plus 0x0C, so 0x10 becomes 0x1C, but plus 0x08
  // alone for types 14 and 24, which also write no visible text. The closing record follows the
  // hotspot's signature: 0xAE after 0xFFAD, 0xAA after 0xFFA9, while the outer begin and end stay
  // the same. JavaScript leaves the code length at 0 and puts the script in the records behind.
  const std::vector<GoldenCase> cases = {
      {"action formula", 2, 0x10, kFormula, nullptr,
       {begin(0xFFAD), hotspotRec(0xFFAD, 2, 0x1C, 3, kFormula), textRec("Go", 0x04), byteRec(0xAE), end(0xAE)}},
      {"action LotusScript", 2, 0x100, text("Sub Click"), nullptr,
       {begin(0xFFAD), hotspotRec(0xFFAD, 2, 0x10C, 9, text("Sub Click")), textRec("Go", 0x04), byteRec(0xAE),
        end(0xAE)}},
      {"action JavaScript", 2, 0x200000, script, nullptr,
       {begin(0xFFAD), hotspotRec(0xFFAD, 2, 0x20000C, 0, {}), jsEvent(0xFFF9, 5), jsPart(0xFFDC, 0xFFF9, script),
        textRec("Go", 0x04), byteRec(0xAE), end(0xAE)}},
      {"action JavaScript, common records", 2, 0x200000, script, "CommonJavaScript=yes",
       {begin(0xFFAD), hotspotRec(0xFFAD, 2, 0x20000C, 0, {}), jsEvent(0xFFF9, 5), jsPart(0xFFDC, 0xFFF9, script),
        jsEvent(0xFF66, 5), jsPart(0xFF65, 0xFF66, script), textRec("Go", 0x04), byteRec(0xAE), end(0xAE)}},
      {"button formula", 3, 0x10, kFormula, nullptr,
       {begin(0xFFAD), hotspotRec(0xFFAD, 3, 0x1C, 3, kFormula), button(0, 2880, zeros(4), "Go"), byteRec(0xAE),
        end(0xAE)}},
      {"button LotusScript", 3, 0x100, text("Sub Click"), nullptr,
       {begin(0xFFAD), hotspotRec(0xFFAD, 3, 0x10C, 9, text("Sub Click")), button(0, 2880, zeros(4), "Go"),
        byteRec(0xAE), end(0xAE)}},
      {"button JavaScript ignores the button options", 3, 0x200000, script,
       "ButtonWidth=1.5 ButtonWrap=No ButtonFit=Fixed TextFont='+BOLD'",
       {begin(0xFFAD), hotspotRec(0xFFAD, 3, 0x20000C, 0, {}), jsEvent(0xFFF9, 5), jsPart(0xFFDC, 0xFFF9, script),
        button(0, 2880, zeros(4), "Go"), byteRec(0xAE), end(0xAE)}},
      {"popup formula", 1, 0x10, kFormula, nullptr,
       {begin(0xFFAD), hotspotRec(0xFFA9, 1, 0x1C, 3, kFormula), textRec("Go", 0x04), byteRec(0xAA), end(0xAE)}},
      {"computed text", 1, 0x40010, kFormula, nullptr,
       {begin(0xFFAD), hotspotRec(0xFFA9, 1, 0x4001C, 3, kFormula), textRec("", 0x04), byteRec(0xAA), end(0xAE)}},
      {"popup text", 1, 0, text("Tip", true), nullptr,
       {begin(0xFFAD), hotspotRec(0xFFA9, 1, 0x0C, 4, text("Tip", true)), textRec("Go", 0x04), byteRec(0xAA),
        end(0xAE)}},
      {"mouse-over formula", 22, 0x10, kFormula, nullptr,
       {begin(0xFFAD), hotspotRec(0xFFA9, 22, 0x1C, 3, kFormula), textRec("Go", 0x04), byteRec(0xAA), end(0xAE)}},
      {"mouse-over text", 22, 0, text("Tip", true), nullptr,
       {begin(0xFFAD), hotspotRec(0xFFA9, 22, 0x0C, 4, text("Tip", true)), textRec("Go", 0x04), byteRec(0xAA),
        end(0xAE)}},
      {"subform formula", 14, 0x10, kFormula, nullptr,
       {begin(0xFFAD), hotspotRec(0xFFAD, 14, 0x18, 3, kFormula), byteRec(0xAE), end(0xAE)}},
      {"subform by name", 14, 0, name, nullptr,
       {begin(0xFFAD), hotspotRec(0xFFAD, 14, 0x08, 5, cat({name, {0}})), byteRec(0xAE), end(0xAE)}},
      {"file upload formula", 24, 0x10, kFormula, nullptr,
       {begin(0xFFAD), hotspotRec(0xFFAD, 24, 0x18, 3, kFormula), byteRec(0xAE), end(0xAE)}},
      {"file upload without code", 24, 0, {}, nullptr,
       {begin(0xFFAD), hotspotRec(0xFFAD, 24, 0x08, 0, {}), byteRec(0xAE), end(0xAE)}},
  };
  for (const GoldenCase& g : cases) {
    // gtest runs SetUp once for the whole test, so the loop renews the fixture by hand for each
    // case. TearDown comes first because SetUp has already run.
    TearDown();
    SetUp();
    setCode(g.code);
    EXPECT_EQ(build(g.type, g.flags, "Go", g.options), NOERROR) << g.name;
    EXPECT_EQ(written(), g.expected) << g.name;
  }
}

// One unit of the option is stored as 1440: 1.5 gives 2160, the lower limit 0.25 gives 360 and the
// upper limit 22.75 gives 32760. A width out of range is replaced by the limit and reported, not
// refused.
TEST_F(HotspotRecordsTest, ButtonWidthIsClampedWithItsMessages) {
  struct WidthCase {
    const char* options;
    uint16_t width;
    const char* message;
  };
  // A value on the limit passes without a message, and one that is no number ends at the minimum.
  // Width counts when ButtonWidth is absent and loses when both are given. With neither, the width
  // is 2880.
  const std::vector<WidthCase> cases = {
      {"ButtonWidth=0.1", 360, "TARNO: Minimum button width of 0.25 used.|6"},
      {"ButtonWidth=30", 32760, "TARNO: Maximum button width of 22.75 used.|6"},
      {"ButtonWidth=22.75", 32760, nullptr},
      {"ButtonWidth=1.5", 2160, nullptr},
      {"ButtonWidth=wide", 360, "TARNO: Minimum button width of 0.25 used.|6"},
      {"Width=1", 1440, nullptr},
      {"ButtonWidth=1.5 Width=3", 2160, nullptr},
      {"Other=1", 2880, nullptr},
  };
  for (const WidthCase& w : cases) {
    TearDown();
    SetUp();
    testsupport::EchoCapture echo;
    Bytes record = buttonWith(w.options);
    ASSERT_EQ(record.size(), 18u) << w.options;
    EXPECT_EQ(get16(record.data() + 6), w.width) << w.options;
    std::vector<std::string> expected;
    // Without a message the expected list stays empty, so the comparison also proves that nothing
    // was echoed.
    if (w.message) expected.push_back(w.message);
    EXPECT_EQ(echo.messages(), expected) << w.options;
  }
}

TEST_F(HotspotRecordsTest, ButtonWrapFitAndFont) {
  struct FlagCase {
    const char* options;
    uint16_t flags;
  };
  // Wrap and fit set separate bits that are combined: 0x0002 and 0x0200 give 0x0202. The fit
  // values Max and Other leave the flags at 0, and the build still succeeds.
  const std::vector<FlagCase> cases = {
      {"ButtonWrap=yes", 0},        {"ButtonWrap=No", 0x0002},    {"ButtonFit=Minimum", 0x0400},
      {"ButtonFit=fit", 0x0800},    {"ButtonFit=Fixed", 0x0200},  {"ButtonFit=Max", 0},
      {"ButtonFit=Other", 0},       {"ButtonWrap=No ButtonFit=fix", 0x0202},
  };
  for (const FlagCase& f : cases) {
    TearDown();
    SetUp();
    Bytes record = buttonWith(f.options);
    ASSERT_EQ(record.size(), 18u);
    EXPECT_EQ(get16(record.data() + 4), f.flags) << f.options;
  }
  TearDown();
  SetUp();
  Bytes record = buttonWith("TextFont='+BOLD'");
  ASSERT_EQ(record.size(), 18u);
  EXPECT_EQ(record[13], 0x01);  // bold, the rest of the font id zero
  EXPECT_EQ(record[12], 0);
  EXPECT_EQ(record[15], 0);
}

TEST_F(HotspotRecordsTest, SignedCodeCarriesItsSignature) {
  host::setSigningIdentity(64);
  setCode(kFormula);
  ASSERT_EQ(build(2, 0x10, "Go", "Sign=Yes"), NOERROR);
  auto out = written();
  ASSERT_EQ(out.size(), 5u);
  const Bytes& head = out[1];
  // The 66 bytes of signature are a length word and 64 bytes. They follow the code without
  // padding, so the length word starts at the odd offset 12 + 3 = 15.
  EXPECT_EQ(get16(head.data() + 2), 12 + 3 + 66);
  EXPECT_EQ(get16(head.data() + 10), 3);  // data length: the code alone
  // The 32-bit flags are read as two words: the low one is the same as without signing, the high
  // one holds the bit that signing adds.
  EXPECT_EQ(get16(head.data() + 6), 0x1C);
  EXPECT_EQ(get16(head.data() + 8), 0x0001);  // 0x10000
  EXPECT_EQ(get16(head.data() + 15), 64);
  EXPECT_EQ(head.size(), 82u);  // 81 and a pad byte

  // The text of a popup is not signed.
  TearDown();
  SetUp();
  // The identity is set again so that the missing signature is due to the popup text and not to a
  // missing identity.
  host::setSigningIdentity(64);
  setCode(text("Tip", true));
  ASSERT_EQ(build(1, 0, "Go", "Sign=Yes"), NOERROR);
  EXPECT_EQ(get16(written()[1].data() + 2), 16);
}

TEST_F(HotspotRecordsTest, ScriptPartsAndOddLengths) {
  // Five bytes of script: action length 5, part data 6, part length 24.
  setCode(text("a(1)", true));
  ASSERT_EQ(build(2, 0x200000, "Go", nullptr), NOERROR);
  auto out = written();
  EXPECT_EQ(get16(out[2].data() + 12), 5);
  EXPECT_EQ(get16(out[3].data() + 2), 24);
  EXPECT_EQ(get16(out[3].data() + 6), 6);

  // A long script is cut into parts of at most 20,000 bytes.
  TearDown();
  SetUp();
  std::string longScript(44999, 'x');
  setCode(longScript, true);
  ASSERT_EQ(build(2, 0x200000, "Go", nullptr), NOERROR);
  out = written();
  // Begin, hotspot, event, three parts, visible text, end of the hotspot and outer end: one event
  // record covers all the parts and holds the total length.
  ASSERT_EQ(out.size(), 9u);
  EXPECT_EQ(get16(out[2].data() + 12), 45000);
  for (int i = 3; i <= 5; ++i) EXPECT_EQ(get16(out[i].data()), 0xFFDC);
  EXPECT_EQ(get16(out[3].data() + 6), 20000);
  EXPECT_EQ(get16(out[4].data() + 6), 20000);
  EXPECT_EQ(get16(out[5].data() + 6), 5000);
  std::string joined;
  // The three data lengths are even, so no pad byte gets into the joined text. An odd last part
  // would add a zero at the end.
  for (int i = 3; i <= 5; ++i) joined.append(out[i].begin() + 18, out[i].begin() + 18 + get16(out[i].data() + 6));
  EXPECT_EQ(joined, longScript + std::string(1, '\0'));
}

TEST_F(HotspotRecordsTest, HtmlAttributesOnlyWhenAskedAndGiven) {
  setCode(kFormula);
  ASSERT_EQ(build(2, 0x10, "Go", "HotspotHTMLID=''"), NOERROR);
  EXPECT_EQ(written().size(), 5u);
  TearDown();
  SetUp();
  setCode(kFormula);
  ASSERT_EQ(build(2, 0x10, "Go", "HotspotName=n1"), NOERROR);
  EXPECT_EQ(written().size(), 5u);
  TearDown();
  SetUp();
  setCode(kFormula);
  ASSERT_EQ(build(2, 0x10, "Go", "HotspotHTMLClass=c HotspotName=n1"), NOERROR);
  auto out = written();
  ASSERT_EQ(out.size(), 6u);
  // The six words are lengths, here 1 for the class and 2 for the name, and the values follow
  // without a separator: 4 + 12 + 10 + 3 = 29 bytes. The record stands between the visible text
  // and the end of the hotspot.
  EXPECT_EQ(out[3], wordRec(0xFF7A, cat({le16(0), le16(1), le16(0), le16(0), le16(0), le16(2), zeros(10),
                                         text("cn1")})));
  EXPECT_EQ(get16(out[3].data() + 2), 29);  // odd, handed with a pad byte
}

TEST_F(HotspotRecordsTest, RefusalsWriteNothing) {
  struct Refusal {
    const char* name;
    uint16_t type;
    uint32_t flags;
    Bytes code;
    const char* visible;
    const char* options;
    STATUS status;
    const char* message;
  };
  // This size still fits the 16-bit length that build passes, so the refusal is not the result of
  // a wrapped length. The string must outlive the cases, which keep a pointer into it.
  const std::string longText(65400, 'a');
  // A script of a single zero byte counts as empty although its length is 1. The signing case
  // returns its own status instead of STS_BAD_ARGUMENT.
  const std::vector<Refusal> cases = {
      {"action without a language", 2, 0, kFormula, "Go", nullptr, STS_BAD_ARGUMENT,
       "TARNO: Hotspot without code. Operation failed!|6"},
      {"button without a language", 3, 0, kFormula, "Go", nullptr, STS_BAD_ARGUMENT,
       "TARNO: Hotspot without code. Operation failed!|6"},
      {"formula of no bytes", 2, 0x10, {}, "Go", nullptr, STS_BAD_ARGUMENT,
       "TARNO: Hotspot without code. Operation failed!|6"},
      {"empty script", 3, 0x200000, {0}, "Go", nullptr, STS_BAD_ARGUMENT,
       "TARNO: Hotspot without code. Operation failed!|6"},
      {"unknown type", 5, 0x10, kFormula, "Go", nullptr, STS_BAD_ARGUMENT,
       "TARNO: Unknown hotspot type 5. Operation failed!|6"},
      {"visible text too long", 2, 0x10, kFormula, longText.c_str(), nullptr, STS_BAD_ARGUMENT,
       "TARNO: Hotspot text too long. Operation failed!|6"},
      {"no signing identity", 2, 0x10, kFormula, "Go", "Sign=yes", ERR_HOST_NO_SIGNER,
       "TARNO: The hotspot code could not be signed. Operation failed!|6"},
  };
  for (const Refusal& r : cases) {
    TearDown();
    SetUp();
    testsupport::EchoCapture echo;
    setCode(r.code);
    EXPECT_EQ(build(r.type, r.flags, r.visible, r.options), r.status) << r.name;
    EXPECT_TRUE(written().empty()) << r.name;
    EXPECT_EQ(echo.messages(), std::vector<std::string>{r.message}) << r.name;
    // The session keeps the same message, without the ending that the echo capture shows.
    EXPECT_EQ(std::string(session_->MessageBuffer) + "|6", r.message) << r.name;
  }
}

TEST_F(HotspotRecordsTest, VisibleTextLengthStopsAtTheText) {
  setCode(kFormula);
  // The length of 40 runs past the two characters, so the build has to stop at the terminator.
  ASSERT_EQ(BuildHotspotRecords(2, 0x10, "Go", 40, nullptr, 3, ctx_.get()), NOERROR);
  EXPECT_EQ(written()[2], textRec("Go", 0x04));
}

// A writer that refuses its third record: nothing more is written and
// the refusal is the hotspot's status.
STATUS refuseThird(const uint8_t* record, uint16_t, uint32_t length, void* target) {
  auto* kept = static_cast<std::vector<Bytes>*>(target);
  // The number of kept records decides, so the third call and any later one are refused.
  if (kept->size() == 2) return STS_RECORD_REFUSED;
  kept->emplace_back(record, record + length);
  return NOERROR;
}

TEST_F(HotspotRecordsTest, AFailedWriteStopsTheHotspot) {
  std::vector<Bytes> kept;
  ctx_->writer.captureTarget = &kept;
  ctx_->writer.captureRecord = &refuseThird;
  setCode(text("go()", true));
  // A JavaScript action writes seven records, so the refused one, its event record, falls in the
  // middle. The writer's status must come back unchanged.
  EXPECT_EQ(build(2, 0x200000, "Go", nullptr), STS_RECORD_REFUSED);
  EXPECT_EQ(kept.size(), 2u);
}

}  // namespace
}  // namespace buildertest
