/*
 * Builds short linked lists of records by hand, runs the delimited-region pass over them and
 * compares a flat listing of the list afterwards. A region opens at a text that is exactly "[<"
 * and closes at ">]"; both texts are rewritten and the region is put between a begin and an end
 * record. Three tests call the pass directly and the last reaches it through option parsing, while
 * the fixture owns the list throughout.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/record_list.h"
#include "core/rt_item.h"
#include "core/session.h"
#include "core/tracked_alloc.h"
#include "export/delimited_regions.h"
#include "export/generation_context.h"

namespace {
constexpr uint16_t kBegin = 0xFFCC;
constexpr uint16_t kEnd = 0xFFCD;

class DelimitedRegionsTest : public ::testing::Test {
 protected:
  void TearDown() override { FreeRecordListContents(&session_, &list_); }

  // Appends a record node owning a malloc'd copy, as the loader makes them.
  void add(uint16_t signature, const std::string& text = "") {
    auto* node = new recnode_info{};
    // The text counts towards the length for TEXT records alone, so other signatures must be added
    // without text. "b>x</b" gives 8 + 6 = 14 bytes, and one spare zero byte follows.
    uint32_t length = signature == recsig::TEXT ? 8 + static_cast<uint32_t>(text.size()) : 8;
    node->data = static_cast<uint8_t*>(std::calloc(1, length + 1));
    std::memcpy(node->data, &signature, 2);
    uint16_t l16 = static_cast<uint16_t>(length);
    std::memcpy(node->data + 2, &l16, 2);
    std::memcpy(node->data + 8, text.data(), text.size());
    node->signature = signature;
    node->length = length;
    node->flags = RECNODE_OWNS_COPY;
    node->sequence = list_.tail ? list_.tail->sequence + 1 : 1;
    node->prev = list_.tail;
    if (list_.tail) list_.tail->next = node;
    else list_.head = node;
    list_.tail = node;
  }

  // Each node as its signature, and TEXT nodes with their text.
  std::vector<std::string> dump() const {
    std::vector<std::string> out;
    for (recnode_info* n = list_.head; n; n = n->next) {
      if (n->signature == kBegin) out.emplace_back("BEGIN");
      else if (n->signature == kEnd) out.emplace_back("END");
      else out.emplace_back(reinterpret_cast<const char*>(n->data) + 8, n->length - 8);
      // The length is kept twice, in the node and in the record's own bytes; a pass that replaces
      // a text has to update both.
      uint16_t stored;
      std::memcpy(&stored, n->data + 2, 2);
      EXPECT_EQ(stored, n->length);
    }
    return out;
  }

  LSXLsiSession session_;
  reclist_info list_;
};

TEST_F(DelimitedRegionsTest, RegionBecomesPassthru) {
  add(recsig::TEXT, "[<");
  add(recsig::TEXT, "b>x</b");
  add(recsig::TEXT, ">]");
  add(recsig::TEXT, "after");
  EXPECT_EQ(MarkDelimitedRegions(&session_, &list_, nullptr, nullptr), 0);
  EXPECT_EQ(dump(), (std::vector<std::string>{"BEGIN", "<!--DelimitedStart--><", "b>x</b", "><!--DelimitedEnd-->",
                                              "END", "after"}));
  EXPECT_EQ(list_.head->signature, kBegin);
}

// With no ">]" the region runs to the last node: the END record becomes the new tail and the end
// text "E" is not written.
TEST_F(DelimitedRegionsTest, OpenRegionIsClosedAtTheEnd) {
  add(recsig::TEXT, "x");
  add(recsig::TEXT, "[<");
  add(recsig::TEXT, "p>");
  MarkDelimitedRegions(&session_, &list_, "S", "E");
  EXPECT_EQ(dump(), (std::vector<std::string>{"x", "BEGIN", "S<", "p>", "END"}));
  EXPECT_EQ(list_.tail->signature, kEnd);
}

// "[<a" is no marker because the whole text must match, and ">]" without an open region stays as
// it is.
TEST_F(DelimitedRegionsTest, MarkersInsidePassthruAndLongerTextsStay) {
  add(kBegin);
  add(recsig::TEXT, "[<");
  add(kEnd);
  add(recsig::TEXT, "[<a");
  add(recsig::TEXT, ">]");
  MarkDelimitedRegions(&session_, &list_, nullptr, nullptr);
  EXPECT_EQ(dump(), (std::vector<std::string>{"BEGIN", "[<", "END", "[<a", ">]"}));
}

TEST_F(DelimitedRegionsTest, OptionParseRunsThePassAndDropsTheMarkers) {
  add(recsig::TEXT, "[<");
  add(recsig::TEXT, ">]");
  QuelmRTItem item(&session_);
  item.state->inputList = &list_;
  xmlgen_info* ctx = CreateGenerationContext(&session_);
  ctx->item = &item;
  ctx->kind = GEN_KIND_HTML;
  const char* options = "MarkDelimitedHTML=Yes DelimitedHTMLStart=<!--a--> DelimitedHTMLEnd=<!--b-->";
  ctx->options = TRACKED_STRDUP(&session_, options, static_cast<uint32_t>(std::strlen(options)));
  ASSERT_EQ(ParseGenerationOptions(ctx), 0);
  EXPECT_EQ(ctx->DelimitedHTMLStart, nullptr);
  EXPECT_EQ(ctx->DelimitedHTMLEnd, nullptr);
  EXPECT_EQ(dump(), (std::vector<std::string>{"BEGIN", "<!--a--><", "><!--b-->", "END"}));
  // The list was lent to the item and is freed by the fixture's TearDown, so the pointer is taken
  // back before the context is freed.
  item.state->inputList = nullptr;
  FreeGenerationContext(ctx);
}
}  // namespace
