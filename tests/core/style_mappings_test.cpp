#include "core/style_mappings.h"

#include <gtest/gtest.h>

#include <string>

namespace {
size_t length(const _StyleMapping_Info* node) {
  size_t n = 0;
  for (; node; node = node->next) ++n;
  return n;
}
}  // namespace

TEST(StyleMappings, InternalMappingsGoToTheSecondList) {
  QuelmRTItem item(nullptr);
  const uint32_t bold = FontIdValue(fontid_info{1, 0x01, 0, 10});
  const uint32_t red = FontIdValue(fontid_info{1, 0x00, 2, 10});
  EXPECT_EQ(bold, 0x0A000101u);  // face in the lowest byte
  item.CreateInternalStyleMapping("<b>", "</b>", bold);
  item.CreateInternalStyleMapping("<span style=\"color:red\">", "</span>", red);

  _StyleMapping_Info* found = item.GetStyleMappingByFontID(red, 1);
  ASSERT_NE(found, nullptr);
  EXPECT_STREQ(found->openingMarkup, "<span style=\"color:red\">");
  EXPECT_STREQ(found->closingMarkup, "</span>");
  EXPECT_EQ(found->flags, STYLEMAP_INTERNAL);
  EXPECT_EQ(item.state->styleMappings[1]->fontId, bold);  // appended in order
  EXPECT_EQ(item.GetStyleMappingByFontID(red, 0), nullptr);  // nothing fills the first list
  EXPECT_EQ(item.GetStyleMappingByFontID(0x12345678u, 1), nullptr);

  item.ClearStyleMappings(0);
  EXPECT_EQ(length(item.state->styleMappings[1]), 2u);
  item.ClearStyleMappings(1);
  EXPECT_EQ(item.state->styleMappings[1], nullptr);
}

// More mappings than one block holds: every one is found, in the order made,
// and a cleared list starts again from nothing (the leak sanitizer checks
// that the blocks go).
TEST(StyleMappings, ManyMappingsKeepTheirOrderAcrossBlocks) {
  QuelmRTItem item(nullptr);
  for (int round = 0; round < 2; ++round) {
    for (uint32_t id = 1; id <= 3 * kStyleMappingsPerBlock + 1; ++id)
      item.CreateInternalStyleMapping(("<i id=" + std::to_string(id) + ">").c_str(), "</i>", id);
    uint32_t expected = 1;
    for (const _StyleMapping_Info* node = item.state->styleMappings[1]; node; node = node->next, ++expected) {
      EXPECT_EQ(node->fontId, expected);
      EXPECT_EQ(item.GetStyleMappingByFontID(expected, 1), node);
      EXPECT_EQ(std::string(node->openingMarkup), "<i id=" + std::to_string(expected) + ">");
    }
    EXPECT_EQ(expected, 3 * kStyleMappingsPerBlock + 2);
    item.ClearStyleMappings(1);
    EXPECT_EQ(item.state->styleMappings[1], nullptr);
    EXPECT_EQ(item.GetStyleMappingByFontID(1, 1), nullptr);
  }
  item.CreateInternalStyleMapping("<b>", "</b>", 9);  // left for the destructor
  EXPECT_EQ(item.state->styleMappings[1]->fontId, 9u);
}

TEST(StyleMappings, MarkupIsCutToItsField) {
  QuelmRTItem item(nullptr);
  const std::string closing(40, 'c');
  const std::string opening(200, 'o');
  item.CreateInternalStyleMapping(opening.c_str(), closing.c_str(), 7);
  item.CreateInternalStyleMapping(nullptr, nullptr, 8);
  const _StyleMapping_Info* node = item.GetStyleMappingByFontID(7, 2);
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(std::string(node->closingMarkup), closing.substr(0, 31));
  EXPECT_EQ(std::string(node->openingMarkup), opening.substr(0, 127));
  EXPECT_EQ(closing.size(), 40u);  // the caller's text is not changed
  EXPECT_STREQ(item.GetStyleMappingByFontID(8, 1)->openingMarkup, "");
  // Left for the destructor to free (checked by the leak sanitizer).
}

TEST(StyleMappings, NodesWithoutAMatchingFlagArePassedOver) {
  QuelmRTItem item(nullptr);
  auto* first = new _StyleMapping_Info{};
  first->fontId = 5;
  first->flags = STYLEMAP_FLAG_1;  // read by the generator, but not by font id
  auto* second = new _StyleMapping_Info{};
  second->fontId = 5;
  second->flags = STYLEMAP_BY_FONT;
  first->next = second;
  item.state->styleMappings[0] = first;
  EXPECT_EQ(item.GetStyleMappingByFontID(5, 0), second);
  item.ClearStyleMappings(0);
  EXPECT_EQ(item.state->styleMappings[0], nullptr);
  item.CleanupArgBuffer(3);
}
