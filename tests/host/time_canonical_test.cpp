/*
 * Checks the host's time calls and its reading of canonical (byte-packed) structures and composite
 * data records. The time tests fix the clock or zone through host-wide setters, then take one
 * known stamp to local fields, to text and back, so the expected values hold on whatever machine
 * runs them. The canonical tests move a cursor through small buffers and check both status and
 * cursor. The record tests hand a byte value to the enumerator, whose callback notes what it is
 * given and can end the walk.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/host_api.h"
#include "support/host_fixture.h"

using testsupport::HostFixture;

namespace {
// 2024-03-05 14:07:09.25 UTC, a Tuesday.
constexpr int64_t kStamp = 1709647629LL * 100 + 25;

class TimeTest : public HostFixture {
 protected:
  // The clock and zone setters outlive a test's body, so they are undone here, where a failed
  // ASSERT cannot skip them.
  void TearDown() override {
    host::useSystemClock();
    host::useSystemTimeZone();
    HostFixture::TearDown();
  }
};
}  // namespace

TEST_F(TimeTest, TestClockAndStampLayout) {
  host::setClock(kStamp);
  tagTIMEDATE now;
  HostTimeNow(&now);
  EXPECT_EQ(host::centisecondsOf(now), kStamp);
  EXPECT_EQ(now.Innards[0], static_cast<uint32_t>(kStamp & 0xFFFFFFFF));  // low word first
  // For kStamp, 170964762925, the high word is 39 and the low word 3461038381. The low word has
  // its top bit set, so joining the two with a signed low word would give another time.
  EXPECT_EQ(now.Innards[1], static_cast<uint32_t>(kStamp >> 32));
  host::useSystemClock();
  HostTimeNow(&now);
  EXPECT_GT(host::centisecondsOf(now), kStamp);
}

TEST_F(TimeTest, LocalTimeInZones) {
  // Weekdays count from Sunday as 1. The zone is positive west of Greenwich: whole hours stand
  // alone (60 east is -1), others are hours times 100 plus minutes (330 east is -530, 210 west is
  // 330).
  struct Case {
    int minutesEast;
    bool daylight;
    const char* text;
    int weekday, hour, minute, zone;
  } cases[] = {
      {0, false, "03/05/2024 14:07:09", 3, 14, 7, 0},
      {60, false, "03/05/2024 15:07:09", 3, 15, 7, -1},
      {60, true, "03/05/2024 16:07:09", 3, 16, 7, -1},  // the zone stays the standard one
      {-300, false, "03/05/2024 09:07:09", 3, 9, 7, 5},
      {330, false, "03/05/2024 19:37:09", 3, 19, 37, -530},
      {-210, false, "03/05/2024 10:37:09", 3, 10, 37, 330},
      {600, false, "03/06/2024 00:07:09", 4, 0, 7, -10},  // past midnight: Wednesday
  };
  tagTIMEDATE t = host::timeFromCentiseconds(kStamp);
  for (const Case& c : cases) {
    host::setTimeZone(c.minutesEast, c.daylight);
    HostLocalTime l{};
    ASSERT_EQ(HostTimeToLocal(&t, &l), NOERROR);
    EXPECT_EQ(l.weekday, c.weekday) << c.minutesEast;
    EXPECT_EQ(l.hour, c.hour) << c.minutesEast;
    EXPECT_EQ(l.minute, c.minute) << c.minutesEast;
    EXPECT_EQ(l.zone, c.zone) << c.minutesEast;
    EXPECT_EQ(l.daylight, c.daylight ? 1 : 0);
    EXPECT_EQ(l.year, 2024);
    EXPECT_EQ(l.second, 9);
    EXPECT_EQ(l.hundredth, 25);
    char text[81];
    EXPECT_EQ(HostTimeToText(&t, text, sizeof text), 19);
    EXPECT_STREQ(text, c.text);
    // And back to the same stamp.
    tagTIMEDATE back{};
    // In the daylight case 16:07:09 has to lose two hours, one for the zone and one for daylight
    // time, to reach 14:07:09 again.
    ASSERT_EQ(HostTimeFromLocal(&l, &back), NOERROR);
    EXPECT_EQ(host::centisecondsOf(back), kStamp) << c.minutesEast;
  }
}

TEST_F(TimeTest, TextsRangesAndDifferences) {
  host::setTimeZone(0);
  tagTIMEDATE pair[2] = {host::timeFromCentiseconds(kStamp), host::timeFromCentiseconds(kStamp + 100 * 3600)};
  char text[164];
  // Two texts of 19 characters and the 3 of " - "; the terminator is not counted.
  EXPECT_EQ(HostTimeRangeToText(pair, text, sizeof text), 41);
  EXPECT_STREQ(text, "03/05/2024 14:07:09 - 03/05/2024 15:07:09");
  char small[8];
  // The result counts the characters stored, not those the full text needs: 7 and a terminator
  // fill the 8 bytes.
  EXPECT_EQ(HostTimeToText(&pair[0], small, sizeof small), 7);
  EXPECT_STREQ(small, "03/05/2");
  tagTIMEDATE zero{{0, 0}};
  EXPECT_EQ(HostTimeToText(&zero, text, sizeof text), 0);
  EXPECT_STREQ(text, "");

  EXPECT_EQ(HostTimeDiff(&pair[1], &pair[0]), 3600);
  EXPECT_EQ(HostTimeDiff(&pair[0], &pair[1]), -3600);
  tagTIMEDATE far = host::timeFromCentiseconds(INT64_MAX);
  tagTIMEDATE early = host::timeFromCentiseconds(INT64_MIN);
  // This difference does not fit even in 64 bits, so a plain subtraction would overflow; the
  // answer is held to the 32-bit limits instead.
  EXPECT_EQ(HostTimeDiff(&far, &early), INT32_MAX);
  EXPECT_EQ(HostTimeDiff(&early, &far), INT32_MIN);
  HostLocalTime l{};
  EXPECT_EQ(HostTimeToLocal(&far, &l), ERR_HOST_BAD_TIME);

  HostLocalTime bad{1, 30, 2, 2023, 0, 0, 0, 0, 0, 0};  // 30 February
  EXPECT_EQ(HostTimeFromLocal(&bad, &pair[0]), ERR_HOST_BAD_TIME);
  // The fields begin with weekday, day, month and year; 2024 is a leap year, so this day exists.
  HostLocalTime leap{5, 29, 2, 2024, 12, 0, 0, 0, 0, 0};
  EXPECT_EQ(HostTimeFromLocal(&leap, &pair[0]), NOERROR);
}

class CanonicalTest : public HostFixture {};

TEST_F(CanonicalTest, SizesOfTheSmallStructures) {
  struct Case {
    uint16_t structure, size;
  } cases[] = {{STRUCT_WORD, 2},      {STRUCT_DWORD, 4},      {STRUCT_TIMEDATE, 8}, {STRUCT_NOTELINK, 40},
               {STRUCT_FILEOBJECT, 36}, {STRUCT_CDDOCUMENT, 24}, {STRUCT_MIMEPART, 20}, {STRUCT_RFC822ITEM, 14}, {110, 70},
               {117, 43},             {115, 0},               {116, 0},             {9999, 0}};
  // Size 0 is the answer for a code that has no canonical size, such as 9999.
  for (const Case& c : cases) EXPECT_EQ(HostCanonicalSize(c.structure), c.size) << c.structure;
}

TEST_F(CanonicalTest, ReadAndWriteStayInsideTheirBuffers) {
  const uint8_t in[6] = {0x34, 0x12, 0x78, 0x56, 0x34, 0x12};
  const uint8_t* cursor = in;
  uint16_t word = 0;
  uint32_t dword = 0;
  ASSERT_EQ(HostCanonicalRead(STRUCT_WORD, &cursor, in + 6, &word), NOERROR);
  EXPECT_EQ(word, 0x1234);
  ASSERT_EQ(HostCanonicalRead(STRUCT_DWORD, &cursor, in + 6, &dword), NOERROR);
  EXPECT_EQ(dword, 0x12345678u);
  EXPECT_EQ(cursor, in + 6);
  // No bytes are left here; a refused read must leave the cursor where it was.
  EXPECT_EQ(HostCanonicalRead(STRUCT_WORD, &cursor, in + 6, &word), ERR_HOST_CD_CORRUPT);
  EXPECT_EQ(cursor, in + 6);
  // Back to the start, so that the refusal below comes from the code 115 and not from a lack of
  // bytes.
  cursor = in;
  EXPECT_EQ(HostCanonicalRead(115, &cursor, in + 6, &word), ERR_HOST_UNKNOWN_STRUCTURE);
  EXPECT_EQ(cursor, in);

  uint8_t out[5] = {};
  uint8_t* w = out;
  ASSERT_EQ(HostCanonicalWrite(STRUCT_DWORD, &dword, &w, out + 5), NOERROR);
  EXPECT_EQ(w, out + 4);
  // One byte is left of the five, and a word needs two.
  EXPECT_EQ(HostCanonicalWrite(STRUCT_WORD, &word, &w, out + 5), ERR_HOST_CD_CORRUPT);
  EXPECT_EQ(std::memcmp(out, in + 2, 4), 0);
}

namespace {
// A stopAfter of 0 lets the walk run to its end.
struct Seen {
  std::vector<std::pair<uint16_t, uint32_t>> records;
  size_t stopAfter = 0;
};
STATUS collect(const uint8_t*, uint16_t signature, uint32_t length, void* context) {
  auto* seen = static_cast<Seen*>(context);
  seen->records.push_back({signature, length});
  // A status other than NOERROR ends the walk, and the enumerator returns it unchanged, hence the
  // 257 expected below.
  return seen->stopAfter && seen->records.size() == seen->stopAfter ? 257 : NOERROR;
}
}  // namespace

TEST_F(CanonicalTest, EnumeratesRecordsOfAValue) {
  // Type word 1, then a text record (0xFF85, 9 bytes + pad), a paragraph
  // record (0x81, byte length 2), a 32-bit-length record 0x99 of 8 bytes.
  const std::vector<uint8_t> value = {0x01, 0x00,                                            //
                                      0x85, 0xFF, 0x09, 0x00, 1, 0, 0, 10, 'x', 0x00,        //
                                      0x81, 0x02,                                            //
                                      0x99, 0x00, 0x08, 0x00, 0x00, 0x00, 0xAA, 0xBB};
  Seen seen;
  EXPECT_EQ(HostCdEnumerate(value.data(), static_cast<uint32_t>(value.size()), collect, &seen), NOERROR);
  ASSERT_EQ(seen.records.size(), 3u);
  using Record = std::pair<uint16_t, uint32_t>;
  // The signature's high byte tells the header's form: 0xFF is followed by a 16-bit length, 0 by a
  // 32-bit one, and another value is itself the length. The records start at offsets 2, 12 and 14;
  // the odd length 9 is reported without its pad byte.
  EXPECT_EQ(seen.records[0], Record(0xFF85, 9));
  EXPECT_EQ(seen.records[1], Record(0x0081, 2));
  EXPECT_EQ(seen.records[2], Record(0x0099, 8));

  Seen stop;
  stop.stopAfter = 2;
  EXPECT_EQ(HostCdEnumerate(value.data(), static_cast<uint32_t>(value.size()), collect, &stop), 257);
  EXPECT_EQ(stop.records.size(), 2u);

  // A record that runs past the value, or is shorter than its header.
  std::vector<uint8_t> cut(value.begin(), value.end() - 1);
  Seen partial;
  EXPECT_EQ(HostCdEnumerate(cut.data(), static_cast<uint32_t>(cut.size()), collect, &partial), ERR_HOST_CD_CORRUPT);
  // The third record needs 8 bytes and has 7; the two before it were already handed to the
  // callback.
  EXPECT_EQ(partial.records.size(), 2u);
  // A length of 3 cannot cover the 4 bytes of signature and length.
  const uint8_t shortHeader[] = {0x01, 0x00, 0x85, 0xFF, 0x03, 0x00};
  EXPECT_EQ(HostCdEnumerate(shortHeader, sizeof shortHeader, collect, &partial), ERR_HOST_CD_CORRUPT);
  const uint8_t bigLength[] = {0x01, 0x00, 0x99, 0x00, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(HostCdEnumerate(bigLength, sizeof bigLength, collect, &partial), ERR_HOST_CD_CORRUPT);

  // A zero signature or length ends the walk quietly.
  const uint8_t zeros[] = {0x01, 0x00, 0x81, 0x02, 0x00, 0x00, 0x85, 0xFF};
  Seen quiet;
  EXPECT_EQ(HostCdEnumerate(zeros, sizeof zeros, collect, &quiet), NOERROR);
  // Only the record before the zero signature is reported; the bytes after it are not looked at,
  // or the cut header there would be an error.
  EXPECT_EQ(quiet.records.size(), 1u);
}
