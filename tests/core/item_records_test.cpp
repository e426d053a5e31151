/*
 * Checks the state a rich text item starts with and the size computed for a run of records.
 * Building an item fills its font faces and defaults, enters it in the session's item list and
 * resets both the session's quiet flag and the global ColorVocabulary; deleting it takes it off
 * the list again. The size tests need no item: they link record nodes by hand through their prev
 * pointers and measure back from a given node.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "core/record_list.h"
#include "core/rt_item.h"
#include "core/session.h"
#include "core/status.h"
#include "core/alter_contract.h"
#include "core/export_contract.h"
#include "htmlimport/import_contract.h"
#include "support/host_fixture.h"

using testsupport::HostFixture;

class ItemRecordsTest : public HostFixture {};

TEST_F(ItemRecordsTest, StandardFacesInTableOrder) {
  // Ids repeat (4 names both "Default Monospace" and "COURIER") and do not rise steadily, so faces
  // are compared by position.
  struct Face {
    uint8_t id;
    const char* name;
  } expected[] = {{0, "Default Serif"},     {1, "Default Sans Serif"},     {2, "Default MultiLingual"},
                  {4, "Default Monospace"}, {3, "Default User Interface"}, {4, "COURIER"},
                  {0, "Roman"},             {1, "Swiss"}};
  LSXLsiSession s;
  QuelmRTItem item(&s);
  ASSERT_EQ(item.state->faceCount, 8);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(item.state->faces[i].faceId, expected[i].id) << i;
    EXPECT_EQ(item.state->faces[i].family, 0) << i;
    EXPECT_STREQ(item.state->faces[i].name, expected[i].name) << i;
  }
  // The entry after the last face has an empty name.
  EXPECT_EQ(item.state->faces[8].name[0], '\0');
}

TEST_F(ItemRecordsTest, RemainingDefaultsAndRegistration) {
  LSXLsiSession s;
  // Both values differ from the defaults, so the checks below prove that the constructor
  // overwrites them.
  s.SuppressMessagesFlag = 1;
  ColorVocabulary = 5;
  auto* item = new QuelmRTItem(&s);
  EXPECT_EQ(s.ItemList, item);
  EXPECT_EQ(s.SuppressMessagesFlag, 0);
  EXPECT_EQ(ColorVocabulary, 0);
  EXPECT_STREQ(item->URLFont, "BLUE +UNDERLINE");
  EXPECT_STREQ(item->HyperlinkFont, "BLUE +UNDERLINE");
  EXPECT_STREQ(item->HighlightFont, "RED +BOLD");
  EXPECT_STREQ(item->PermanentPenFont, "BLUE +BOLD");
  EXPECT_EQ(item->defaultFont.pointSize, 10);
  EXPECT_EQ(item->defaultFont.face, 1);
  EXPECT_EQ(item->AutoSave, 0);
  EXPECT_EQ(item->CacheRecords, 0);
  EXPECT_EQ(item->PermanentPen, 0);
  EXPECT_EQ(item->state->mode, 0);
  EXPECT_EQ(item->state->ClientPreference, 0);
  EXPECT_EQ(item->state->ConversionBuffer, nullptr);
  for (uint8_t b : item->keyArea) EXPECT_EQ(b, 0);
  delete item;
  EXPECT_EQ(s.ItemList, nullptr);
}

namespace {
recnode_info node(uint16_t sequence, uint32_t length, recnode_info* prev) {
  recnode_info n;
  n.sequence = sequence;
  n.length = length;
  n.prev = prev;
  return n;
}
}  // namespace

TEST_F(ItemRecordsTest, MeasureRecordRangeWithinAPiece) {
  recnode_info a = node(1, 10, nullptr);
  recnode_info b = node(2, 7, &a);
  recnode_info c = node(3, 28, &b);
  recnode_info d = node(4, 5, &c);
  recbuf_info first;
  first.firstRecord = 1;
  recbuf_info second;
  second.firstRecord = 3;
  // A size is 2 plus each record's length rounded up to even, from the given node back to the
  // piece's first record. Lengths 10, 7 and 28 give 2 + 10 + 8 + 28 = 48.
  EXPECT_EQ(MeasureRecordRange(nullptr, &first, &a), 2 + 10);
  EXPECT_EQ(MeasureRecordRange(nullptr, &first, &c), 2 + 10 + 8 + 28);  // odd lengths round up
  EXPECT_EQ(MeasureRecordRange(nullptr, &second, &d), 2 + 28 + 6);      // stops at the piece's first record
  EXPECT_EQ(MeasureRecordRange(nullptr, &second, &c), 2 + 28);
  // Without a last node only the leading 2 remains.
  EXPECT_EQ(MeasureRecordRange(nullptr, &first, nullptr), 2);
  recnode_info huge = node(2, 70000, &a);
  // The sum of 2 + 10 + 70000 is held at 65535; wrapped to 16 bits it would pass for a small piece
  // of 4476.
  EXPECT_EQ(MeasureRecordRange(nullptr, &first, &huge), 0xFFFF);
}
