// The check string of a stored rich text item.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/rt_item.h"
#include "core/session.h"
#include "host/host_store.h"
#include "support/store_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Connects the item by hand to a fresh note, by setting its fields, so each test decides which
// values "Body" holds before the check string is calculated.
class ItemCheckTest : public testsupport::StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    ASSERT_EQ(HostNoteCreate(db, &note), NOERROR);
    session = std::make_unique<LSXLsiSession>();
    item = std::make_unique<QuelmRTItem>(session.get());
    item->Handle = note;
    item->itemName = strdup("Body");
    item->IsConnected = 1;
  }
  // The item was built on the session and uses the note, so it goes first, then the session, then
  // the note, and the store last.
  void TearDown() override {
    item.reset();
    session.reset();
    if (note) HostNoteClose(note);
    StoreFixture::TearDown();
  }
  // Appends a value given as the host stores it: its type word first.
  void append(const Bytes& value) {
    // The type word is stored low byte first. It is passed on separately, so only the bytes after
    // it are appended as data: {01 00 41 42} becomes type 1 with two bytes.
    uint16_t type = static_cast<uint16_t>(value[0] | (value[1] << 8));
    ASSERT_EQ(HostItemAppend(note, 0, "Body", 4, type, value.data() + 2, static_cast<uint32_t>(value.size() - 2)),
              NOERROR);
  }
  // The text is a digits of size, b digits of byte sum, b digits of weighted sum and a terminator.
  // For 3 and 4 that is 11 digits, the terminator at index 11 and a guard 'x' at index 12, which
  // must survive the call.
  std::string check(uint16_t a, uint16_t b, STATUS* status = nullptr) {
    std::vector<char> text(a + 2u * b + 2, 'x');
    const STATUS s = item->CalculateRTItemCRC(text.data(), a, b);
    if (status) *status = s;
    EXPECT_EQ(text[a + 2u * b + 1], 'x') << "written past the caller's text";
    return text.data();
  }

  DHANDLE note = 0;
  std::unique_ptr<LSXLsiSession> session;
  std::unique_ptr<QuelmRTItem> item;
};

TEST_F(ItemCheckTest, TheWorkedExample) {
  append({0x01, 0x00, 0x41, 0x42});  // size 4, byte sum 132, weighted 0 + 0 + 130 + 198
  struct Case {
    uint16_t a, b;
    const char* text;
  };
  // Read the first case as 004, 0132, 0328. For widths 1 and 1 the last digits of 4, 132 and 328
  // remain, giving "428".
  const Case cases[] = {
      {3, 4, "00401320328"},
      {0, 4, "01320328"},
      {1, 1, "428"},  // only the last digits that fit the field
      {2, 2, "043228"},
      {12, 3, "000000000004132328"},
      {0, 0, ""},
      {40, 0, "0000000000000000000000000000000000000004"},  // wider than a 32-bit number prints
  };
  for (const Case& c : cases) {
    // A nonzero start shows that the status comes from the call.
    STATUS s = 1;
    EXPECT_EQ(check(c.a, c.b, &s), c.text) << c.a << " " << c.b;
    EXPECT_EQ(s, NOERROR);
  }
}

TEST_F(ItemCheckTest, DigitCountsOfALargerItem) {
  // 1,234 stored bytes: the type word and 1,232 bytes of 0xFF.
  Bytes value = {0x01, 0x00};
  value.resize(1234, 0xFF);
  append(value);
  // Byte sum 1 + 1,232 x 255 = 314,161. Weighted: 255 x the sum of (i mod
  // 128) over i = 2 .. 1,233.
  uint32_t weighted = 0;
  // The weight starts again at 0 every 128 bytes and counts from the type word, so the byte at
  // index 128 adds nothing and the one at 129 adds 255.
  for (uint32_t i = 2; i < 1234; ++i) weighted += 255 * (i % 128);
  const std::string w = std::to_string(weighted);
  struct Case {
    uint16_t a, b;
    std::string text;
  };
  // Narrow fields keep the low digits: 1,234 in two digits is "34", and 314,161 in three is "161".
  // A 32-bit sum has at most ten digits, so the padding in the widest case cannot go negative.
  const Case cases[] = {
      {2, 0, "34"},
      {4, 0, "1234"},
      {6, 0, "001234"},
      {0, 3, "161" + w.substr(w.size() - 3)},
      {0, 6, "314161" + w.substr(w.size() - 6)},
      {0, 10, "0000314161" + std::string(10 - w.size(), '0') + w},
      {1, 1, "41" + w.substr(w.size() - 1)},
  };
  for (const Case& c : cases) EXPECT_EQ(check(c.a, c.b), c.text) << c.a << " " << c.b;
}

TEST_F(ItemCheckTest, FurtherValuesAddToTheSizeAndByteSumOnly) {
  const Bytes value = {0x01, 0x00, 0x41, 0x42};
  append(value);
  const std::string one = check(3, 4);
  append(value);
  // The second value takes the size from 4 to 8 and the byte sum from 132 to 264. The weighted sum
  // stays at 328, as it covers the first value only.
  EXPECT_EQ(check(3, 4), "00802640328");
  EXPECT_EQ(one.substr(7), "0328");
}

TEST_F(ItemCheckTest, SumsWrapAndShowTheirMagnitude) {
  // Values enough for the byte sum to pass 2^31 and wrap to a negative sum.
  Bytes value = {0x01, 0x00};
  value.resize(65000, 0xFF);
  constexpr int kValues = 140;
  for (int i = 0; i < kValues; ++i) append(value);
  uint32_t bytes = 0, weighted = 0;
  for (uint32_t i = 0; i < value.size(); ++i) {
    bytes += value[i];
    weighted += value[i] * (i % 128);
  }
  // One value sums to 16,574,491, so 140 of them give 2,320,428,740, which reads as -1,974,538,556
  // in 32 signed bits. The weighted sum is not multiplied because it does not grow with further
  // values.
  bytes *= kValues;
  ASSERT_LT(static_cast<int32_t>(bytes), 0);
  // Widened before the sign is turned, since the lowest 32-bit number has no positive counterpart
  // in 32 bits.
  const std::string magnitude = std::to_string(-static_cast<int64_t>(static_cast<int32_t>(bytes)));
  const std::string w = std::to_string(weighted);
  const std::string text = check(7, 12);
  ASSERT_EQ(text.size(), 31u);
  EXPECT_EQ(text.substr(0, 7), "9100000");
  EXPECT_EQ(text.substr(7, 12), std::string(12 - magnitude.size(), '0') + magnitude);
  EXPECT_EQ(text.substr(19, 12), std::string(12 - w.size(), '0') + w);
}

TEST_F(ItemCheckTest, WithoutAnItemOrAConnection) {
  STATUS s = 0;
  // A missing item still fills the fields with zeros and reports the error, whereas an unconnected
  // one below gives an empty text and no error.
  EXPECT_EQ(check(3, 4, &s), "00000000000");
  EXPECT_EQ(s, ERR_ITEM_NOT_FOUND);
  append({0x01, 0x00, 0x41, 0x42});
  item->IsConnected = 0;
  EXPECT_EQ(check(3, 4, &s), "");
  EXPECT_EQ(s, NOERROR);
  item->IsConnected = 1;
  // A zero note handle counts as not connected, even with the flag set.
  item->Handle = 0;
  EXPECT_EQ(check(3, 4, &s), "");
  item->Handle = note;
  // Any note and item name.
  char text[16];
  EXPECT_EQ(ComputeRTItemCRC(note, "Body", text, 3, 4), NOERROR);
  EXPECT_STREQ(text, "00401320328");
  EXPECT_EQ(ComputeRTItemCRC(note, "Other", text, 1, 1), ERR_ITEM_NOT_FOUND);
  // One digit of size and two sums of one digit each make three zeros.
  EXPECT_STREQ(text, "000");
}

}  // namespace
