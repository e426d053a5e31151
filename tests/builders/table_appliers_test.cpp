// The table appliers on single records: new records take the options over
// their defaults; existing records clear what a new choice replaces.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "builders/builder_common.h"
#include "builders/table_records.h"
#include "core/session.h"
#include "core/signatures.h"
#include "core/status.h"

namespace {

// Calls the appliers on byte arrays laid out by hand, without an item or an engine. The newRecord
// argument separates filling a record just made from changing one that exists, where bits of the
// old choice have to go.
class TableAppliersTest : public ::testing::Test {
 protected:
  std::unique_ptr<LSXLsiSession> session_ = std::make_unique<LSXLsiSession>();

  // The two values of a pre-table record that the cases compare: the flags at offset 4 and the row
  // display kind at offset 18.
  struct PreTable {
    uint32_t flags;
    uint8_t kind;
  };
  PreTable preTable(const char* options, int newRecord, uint32_t flags = 0, uint8_t kind = 0) {
    // Larger than the record itself, because a table name is stored behind the fixed part and the
    // applier is told the size of the buffer.
    uint8_t record[4096] = {};
    StoreWord(record, SIG_CD_PRETABLEBEGIN);
    StoreWord(record + 2, kPreTableLength);
    StoreLong(record + 4, flags);
    record[18] = kind;
    EXPECT_EQ(ApplyTableProperties(session_.get(), nullptr, SIG_CD_PRETABLEBEGIN, record, sizeof record, options,
                                   newRecord),
              NOERROR);
    return {LoadLong(record + 4), record[18]};
  }
  uint16_t beginFlags(const char* options, uint16_t flags = 0x0002) {
    // This record keeps its length in the second byte, where the pre-table record uses a word at
    // offset 2. Its flags are the word at offset 12.
    uint8_t record[kTableBeginLength] = {0xA3, 14};
    StoreWord(record + 12, flags);
    EXPECT_EQ(ApplyTableProperties(session_.get(), nullptr, SIG_CD_TABLEBEGIN, record, sizeof record, options, 1),
              NOERROR);
    return LoadWord(record + 12);
  }
};

TEST_F(TableAppliersTest, RowDisplayKindsAndTabSides) {
  // flagsBefore shows what a change removes. TabSide=Right turns 0x100 into 0x400 and TabSide=Top
  // turns 0x700 into 0, so the old side is cleared first. TabSide=Left on 0x80 gives 0x180: the
  // new side is added and the programmable bit stays. Any width other than the two fit values
  // clears 0x41.
  struct Case {
    const char* options;
    int newRecord;
    uint32_t flagsBefore;
    uint32_t flags;
    uint8_t kind;
  } cases[] = {
      {"RowDisplay=BASIC", 1, 0, 0, 0},
      {"RowDisplay=tabbed", 1, 0, 0, 4},
      {"RowDisplay=TABBED_PROGRAMMABLE", 1, 0, 0x88, 5},
      {"RowDisplay=PROGRAMMABLE_TABBED", 1, 0, 0x88, 5},  // as the write-back spells it
      {"RowDisplay=PROGRAMMABLE", 1, 0, 0x08, 5},
      {"RowDisplay=PROGRAMMABLE", 0, 0x88, 0x08, 5},     // a change drops the tabs
      {"RowDisplay=ANIMATED", 1, 0, 0, 1},
      {"RowDisplay=ANIMATED Transition=ADVANCE_ON_CLICK", 1, 0, 0, 1},
      {"RowDisplay=ANIMATED Transition=CONTINUALLY", 1, 0, 0, 2},
      {"RowDisplay=ANIMATED Transition=ONCE", 1, 0, 0, 3},
      {"RowDisplay=ANIMATED Transition=ONCE_ON_CLICK", 1, 0, 0, 6},
      {"RowDisplay=CAPTIONS", 1, 0, 0, 8},
      {"RowDisplay=Sideways", 1, 0, 0, 0},
      {"TabSide=Bottom", 1, 0, 0x200, 4},
      {"TabSide=Right", 0, 0x100, 0x400, 4},
      {"TabSide=Top", 0, 0x700, 0, 4},
      {"TabSide=Left", 0, 0x80, 0x180, 0},  // programmable rows keep their kind
      {"BorderEffects=DROP_SHADOW", 1, 0, 0x04, 0},
      {"BorderEffects=NONE", 0, 0x04, 0, 0},
      {"TableWidth=FIT", 1, 0, 0x01, 0},
      {"TableWidth=Fit_To_Window", 1, 0, 0x41, 0},
      {"TableWidth=100%", 0, 0x41, 0, 0},
      {"CellBorderColor=red", 1, 0, 0x20, 0},
      {"CellBorderColor=black", 0, 0x20, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    const PreTable p = preTable(c.options, c.newRecord, c.flagsBefore);
    EXPECT_EQ(p.flags, c.flags);
    EXPECT_EQ(p.kind, c.kind);
  }
}

TEST_F(TableAppliersTest, ColoursHeightAndName) {
  uint8_t record[4096] = {};
  StoreWord(record, SIG_CD_PRETABLEBEGIN);
  StoreWord(record + 2, kPreTableLength);
  // ASSERT, because the fields read below say nothing if the options were refused.
  ASSERT_EQ(ApplyTableProperties(session_.get(), nullptr, SIG_CD_PRETABLEBEGIN, record, sizeof record,
                                 "TableColorStyle=SOLID TableBodyColor=RGB1,2,3 MinRowHeight=0.25 "
                                 "CellBorderColor=RGB9,8,7 TableName=abc",
                                 1),
            NOERROR);
  EXPECT_EQ(LoadLong(record + 28), 0xC0C0C0u);  // table colour of a new coloured table
  // Red is the lowest byte of the stored colour: RGB1,2,3 becomes 0x030201.
  EXPECT_EQ(LoadLong(record + 24), 0x030201u);
  // A quarter inch in 1440ths: 0.25 * 1440 = 360.
  EXPECT_EQ(LoadWord(record + 20), 360);
  EXPECT_EQ(LoadWord(record + 32), 1);
  EXPECT_EQ(record[34], 9);
  EXPECT_EQ(record[36], 7);
  // Three characters are counted as 4, since the name is padded to an even length. The record's
  // length grows by the same 4, and the text starts at byte 44.
  EXPECT_EQ(LoadWord(record + 38), 4);
  EXPECT_EQ(LoadWord(record + 2), kPreTableLength + 4);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(record) + 44, 4), std::string("abc\0", 4));

  // A name that does not fit the record buffer is refused.
  uint8_t small[50] = {};
  // The buffer leaves 50 - 44 = 6 bytes for a name of 13 characters. The length word must keep its
  // old value, so a refused name does not leave a record claiming more than it holds.
  StoreWord(small, SIG_CD_PRETABLEBEGIN);
  StoreWord(small + 2, kPreTableLength);
  EXPECT_EQ(ApplyTableProperties(session_.get(), nullptr, SIG_CD_PRETABLEBEGIN, small, sizeof small,
                                 "TableName=much-too-long", 1),
            STS_BAD_ARGUMENT);
  EXPECT_EQ(LoadWord(small + 2), kPreTableLength);
}

TEST_F(TableAppliersTest, TableBeginFlags) {
  // SOLID sets 0x6F80, the sum of the bits used by the row, column and edge styles, and NONE
  // clears all of them. The cell border styles share 0x000C, which Flat clears. Bit 0x0002
  // survives every case, and an unknown style such as PLAID changes nothing.
  struct Case {
    const char* options;
    uint16_t before;
    uint16_t flags;
  } cases[] = {
      {"TableWidth=FITTED", 0x0002, 0x0003},
      {"RowDisplay=TABBED", 0x0002, 0x0042},
      {"RowDisplay=basic", 0x0042, 0x0002},
      {"TabSide=Top", 0x0002, 0x0042},
      {"CellBorderStyle=Embossed", 0x0002, 0x0006},
      {"CellBorderStyle=Extrude", 0x0002, 0x000A},
      {"CellBorderStyle=Flat", 0x000E, 0x0002},
      {"TableColorStyle=SOLID", 0x0002, 0x6F82},
      {"TableColorStyle=NONE", 0x6F82, 0x0002},
      {"TableColorStyle=ALTERNATING_COLUMNS", 0x0802, 0x0C02},
      {"TableColorStyle=LEFT_TOP", 0x0002, 0x0082},
      {"TableColorStyle=LEFT", 0x0002, 0x0202},
      {"TableColorStyle=RIGHT_TOP", 0x0002, 0x2002},
      {"TableColorStyle=RIGHT", 0x0002, 0x4002},
      {"TableColorStyle=TOP", 0x0002, 0x0102},
      {"TableColorStyle=PLAID", 0x0002, 0x0002},
  };
  for (const Case& c : cases) EXPECT_EQ(beginFlags(c.options, c.before), c.flags) << c.options;
}

// Other records are left alone.
TEST_F(TableAppliersTest, OtherSignaturesAreLeftAlone) {
  // The applier reports success for a record that is not its own, so a caller can offer it every
  // record in turn.
  uint8_t record[8] = {0xD2, 8, 1, 0, 1, 2, 3, 0};
  EXPECT_EQ(ApplyTableProperties(session_.get(), nullptr, SIG_CD_COLOR, record, sizeof record, "TableWidth=FIT", 1),
            NOERROR);
  EXPECT_EQ(record[4], 1);
  // The bytes are still the colour record; the signature argument alone tells the border applier
  // that this is not a border record.
  EXPECT_EQ(ApplyBorderProperties(session_.get(), SIG_CD_PRETABLEBEGIN, record, "BorderStyle=NONE", 1), NOERROR);
  EXPECT_EQ(record[4], 1);
}

}  // namespace
