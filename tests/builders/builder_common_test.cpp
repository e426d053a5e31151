// The helpers every record builder shares.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "builders/builder_common.h"
#include "core/session.h"
#include "core/status.h"

namespace {

// The record's length word counts the head as well, so what is left after taking the head off is
// all the texts, run together without separators.
std::string texts(const uint8_t* record) {
  const uint16_t length = LoadWord(record + 2);
  return std::string(reinterpret_cast<const char*>(record) + kIdNameHeadLength, length - kIdNameHeadLength);
}

class BuilderCommonTest : public ::testing::Test {
 protected:
  std::unique_ptr<LSXLsiSession> session_ = std::make_unique<LSXLsiSession>();
  uint8_t record_[4096] = {};
  // Leaves a record that is only a head, with every text length zero, so each check starts without
  // traces of the one before.
  void reset() {
    std::fill(std::begin(record_), std::end(record_), 0);
    StoreWord(record_, 0xFF7A);
    StoreWord(record_ + 2, kIdNameHeadLength);
  }
};

TEST_F(BuilderCommonTest, AttributeTextsFollowTheHeadInTheirOrder) {
  reset();
  EXPECT_EQ(BuildIdNameRecord(session_.get(), record_, sizeof record_, "Table",
                              "TableHTMLName=n TableHTMLClass='a b' TableHTMLID=x TableName=ignored", nullptr),
            1);
  EXPECT_EQ(LoadWord(record_ + 4), 1);   // id
  EXPECT_EQ(LoadWord(record_ + 6), 3);   // class
  EXPECT_EQ(LoadWord(record_ + 8), 0);   // style
  EXPECT_EQ(LoadWord(record_ + 12), 0);  // other
  EXPECT_EQ(LoadWord(record_ + 14), 1);  // name: the HTML name wins over the plain name
  // The texts follow the order of their length words, not of the options: id "x", class "a b",
  // name "n". The quotes are dropped, so the class counts 3 and the total grows by 1 + 3 + 1 = 5.
  EXPECT_EQ(texts(record_), "xa bn");
  EXPECT_EQ(LoadWord(record_ + 2), kIdNameHeadLength + 5);

  // The plain name when there is no HTML name; the extra text joins "other".
  reset();
  EXPECT_EQ(BuildIdNameRecord(session_.get(), record_, sizeof record_, "Cell", "CellName=top CellHTMLOther=o",
                              "width=\"5\""),
            1);
  // One blank joins the two pieces: 1 for "o", 1 for the blank and 9 for the extra text make 11.
  EXPECT_EQ(LoadWord(record_ + 12), 11);
  EXPECT_EQ(LoadWord(record_ + 14), 3);
  EXPECT_EQ(texts(record_), "o width=\"5\"top");

  // Present but empty keys set nothing.
  reset();
  // The result tells three cases apart: 1 when texts were added, 0 when there was nothing to add,
  // -1 when they did not fit.
  EXPECT_EQ(BuildIdNameRecord(session_.get(), record_, sizeof record_, "Table", "TableHTMLID='' x=1", nullptr), 0);
  EXPECT_EQ(LoadWord(record_ + 2), kIdNameHeadLength);
  // Texts that do not fit leave the head alone.
  reset();
  EXPECT_EQ(BuildIdNameRecord(session_.get(), record_, 30, "Table", "TableHTMLStyle=abcdefgh", nullptr), -1);
  // Neither the style length nor the record length may change on refusal, or the head would
  // announce text that is not there.
  EXPECT_EQ(LoadWord(record_ + 8), 0);
  EXPECT_EQ(LoadWord(record_ + 2), kIdNameHeadLength);
}

TEST_F(BuilderCommonTest, UnterminatedQuotedValuesAreRefused) {
  struct Case {
    const char* options;
    STATUS status;
  } cases[] = {
      {"TableName='a b' Text=\"c\"", NOERROR},
      {"Text='it''s'", NOERROR},
      {"Text=|a=b| TabFont=~Arial 10~", NOERROR},
      {"TableName='never ends", STS_BAD_ARGUMENT},
      {"A=1 Text=\"open", STS_BAD_ARGUMENT},
      {"Text=|a", STS_BAD_ARGUMENT},
      {"plain words 'quote", NOERROR},  // a quote that starts no value
      {"", NOERROR},
  };
  for (const Case& c : cases) {
    // Emptied for each case, so a message found afterwards comes from this call and not from an
    // earlier refusal.
    session_->MessageBuffer[0] = '\0';
    EXPECT_EQ(CheckOptionQuotes(session_.get(), c.options), c.status) << c.options;
    if (c.status != NOERROR) {
      EXPECT_NE(std::string(session_->MessageBuffer).find("Unterminated"), std::string::npos);
    }
  }
  // The last case in the table is accepted, so the buffer must still be as the loop emptied it:
  // success writes no message.
  EXPECT_EQ(std::string(session_->MessageBuffer), "");
  EXPECT_EQ(CheckOptionQuotes(session_.get(), "A=1 Text=\"open"), STS_BAD_ARGUMENT);
  // The message names the option whose value is left open, Text=, and not the complete A= before
  // it.
  EXPECT_EQ(std::string(session_->MessageBuffer), "TARNO: Unterminated value of option Text=.  Operation failed!");
}

TEST_F(BuilderCommonTest, LengthsAreTwipsNeverNegative) {
  bool present = false;
  uint16_t twips = 7;
  EXPECT_EQ(ReadLengthOption(session_.get(), "X=1", "RowHeight=", &present, &twips), NOERROR);
  EXPECT_FALSE(present);
  // An absent option leaves the caller's value alone, so the 7 set above survives as a default.
  EXPECT_EQ(twips, 7);
  EXPECT_EQ(ReadLengthOption(session_.get(), "RowHeight=1.15", "RowHeight=", &present, &twips), NOERROR);
  EXPECT_TRUE(present);
  // Lengths are given in inches at 1440 twips each: 1.15 * 1440 = 1656.
  EXPECT_EQ(twips, 1656);
  EXPECT_EQ(ReadLengthOption(session_.get(), "RowHeight=99", "RowHeight=", &present, &twips), NOERROR);
  // 99 * 1440 = 142560 does not fit in 16 bits; the result stops at the largest value instead of
  // wrapping.
  EXPECT_EQ(twips, 65535);
  // A negative length is refused with a message, unlike one that is too large, which is accepted
  // and limited.
  EXPECT_EQ(ReadLengthOption(session_.get(), "RowHeight=-0.5", "RowHeight=", &present, &twips), STS_BAD_ARGUMENT);
  EXPECT_EQ(std::string(session_->MessageBuffer), "TARNO: Negative length for RowHeight=.  Operation failed!");
}

}  // namespace
