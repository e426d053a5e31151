#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "core/status.h"
#include "core/export_contract.h"
#include "core/upward_hooks.h"
#include "export/generation_context.h"
#include "export/generator.h"
#include "export/list_definitions.h"
#include "export/output_pipeline.h"
#include "generator_fixture.h"

namespace {
using testsupport::Bytes;
using testsupport::put16;

Bytes listPab(uint16_t id, uint16_t flags, uint16_t flags2 = 0, uint16_t left = 1440, uint16_t margin70 = 0) {
  Bytes b = testsupport::wordRecord(0xFF82, 72);
  put16(b, 4, id);
  put16(b, 14, left);
  put16(b, 62, flags);
  put16(b, 68, flags2);
  put16(b, 70, margin70);
  return b;
}

class ListDefinitionsTest : public testsupport::GeneratorTest {
 protected:
  // Puts the caller's opening text at the cursor, as the list renderer does, and completes it.
  std::string openTag(const recnode_info* reference, const char* opening = "<ul style=\"", const char* style = nullptr,
                      STATUS expected = 0) {
    std::memset(ctx_->buffer, 0, ctx_->bufferSize);
    ctx_->cursor = ctx_->buffer;
    std::strcpy(ctx_->cursor, opening);
    EXPECT_EQ(WriteListOpenTag(ctx_, reference, style), expected);
    return output();
  }
};

TEST_F(ListDefinitionsTest, RemapAndRegistry) {
  prepare("Generation=Fragment");
  EXPECT_EQ(RemapPabId(ctx_, 7), 7);
  ctx_->pabRemap.oldIds[0] = 7;
  ctx_->pabRemap.newIds[0] = 3;
  ctx_->pabRemap.count = 1;
  EXPECT_EQ(RemapPabId(ctx_, 7), 3);

  recnode_info* numbered = add(listPab(3, PAB_NUMBERED_LIST));
  recnode_info* bullet = add(listPab(3, PAB_BULLET_LIST));
  RegisterListPab(ctx_, numbered);
  RegisterListPab(ctx_, numbered);
  RegisterListPab(ctx_, bullet);
  ASSERT_EQ(ctx_->listDefinitions.size(), 2u);
  EXPECT_EQ(ctx_->listDefinitions[1], bullet);
  // The first definition of the id decides.
  EXPECT_EQ(FindNumberedListPab(ctx_, 7), numbered);
  EXPECT_EQ(FindBulletListPab(ctx_, 7), nullptr);
  EXPECT_EQ(FindBulletListPab(ctx_, 4), nullptr);
}

// The table grows with the document: a list past the hundredth keeps its
// definition.
TEST_F(ListDefinitionsTest, EveryDefinitionIsRegistered) {
  prepare("Generation=Fragment");
  for (uint16_t i = 0; i < 300; ++i) RegisterListPab(ctx_, add(listPab(static_cast<uint16_t>(i + 1), PAB_NUMBERED_LIST)));
  recnode_info* late = add(listPab(500, PAB_BULLET_LIST));
  RegisterListPab(ctx_, late);
  EXPECT_EQ(FindBulletListPab(ctx_, 500), late);
  EXPECT_NE(FindNumberedListPab(ctx_, 101), nullptr);
  EXPECT_NE(FindNumberedListPab(ctx_, 300), nullptr);
  EXPECT_EQ(ctx_->listDefinitions.size(), 301u);
}

TEST_F(ListDefinitionsTest, OpenTags) {
  add(listPab(1, PAB_BULLET_LIST, PAB2_LEFT_TWIPS, 1440, 720));
  recnode_info* top = add(testsupport::pabReference(1));
  add(listPab(2, PAB_BULLET_LIST, PAB2_LEFT_TWIPS | PAB2_CIRCLE, 1440, 1080));
  recnode_info* nested = add(testsupport::pabReference(2));
  add(listPab(3, 0));
  recnode_info* plain = add(testsupport::pabReference(3));
  add(listPab(4, PAB_NUMBERED_LIST, PAB2_LEFT_TWIPS, 1440, 2160));
  recnode_info* deep = add(testsupport::pabReference(4));
  add(listPab(5, PAB_BULLET_LIST, PAB2_LEFT_TWIPS, 1440, 2360));
  recnode_info* slight = add(testsupport::pabReference(5));
  add(listPab(6, PAB_BULLET_LIST, PAB2_LEFT_TWIPS, 1440, 0));
  recnode_info* flush = add(testsupport::pabReference(6));
  prepare("Generation=Fragment");
  // Indented no more than the page margin: never a negative padding, and
  // the markers keep the room a nested level gets.
  EXPECT_EQ(openTag(top), "<ul style=\"padding-left: 0.25in; margin-left: 0.00in; ");
  // 360 twips deeper than its parent: a second level; the sides add up to
  // the quarter inch, as an import reads them back.
  EXPECT_EQ(openTag(nested), "<ul type=\"circle\" style=\"padding-left: 0.12in; margin-left: 0.13in; ");
  EXPECT_EQ(openTag(top, "<ol style=\"", "margin-left: 1in"), "<ol style=\"padding-left: 0.25in; ");
  // The style's own sides are found in any case and order; a name cut
  // short is none, one inside a longer word still counts.
  EXPECT_EQ(openTag(top, "<ol style=\"", "list-style: disc; PADDING-Left: 2em"), "<ol style=\"margin-left: 0.00in; ");
  EXPECT_EQ(openTag(top, "<ol style=\"", "Margin-LEFT:0;padding-left:0"), "");
  EXPECT_EQ(openTag(top, "<ol style=\"", "x-left: 1in; argin-left: 1in; adding-left: 0; -left"),
            "<ol style=\"padding-left: 0.25in; margin-left: 0.00in; ");
  EXPECT_EQ(openTag(top, "<ol style=\"", "border-left: 0; xmargin-left: 1in"), "<ol style=\"padding-left: 0.25in; ");
  // Deeper indents keep their figures.
  EXPECT_EQ(openTag(deep, "<ol style=\""), "<ol style=\"padding-left: 0.25in; margin-left: 0.25in; ");
  // 200 twips deeper than its parent: the margin stays, the padding fills the room.
  EXPECT_EQ(openTag(slight), "<ul style=\"padding-left: 0.24in; margin-left: 0.01in; ");
  ctx_->tableDepth = 1;
  EXPECT_EQ(openTag(top), "<ul style=\"padding-left: 0.12in; margin-left: 0.38in; ");
  EXPECT_EQ(openTag(flush), "<ul style=\"padding-left: 0.25in; margin-left: 0.00in; ");
  ctx_->tableDepth = 0;
  // Refusals leave the caller's text uncounted behind the cursor.
  EXPECT_EQ(openTag(plain, "<ul style=\"", nullptr, STS_BAD_ARGUMENT), "");
  EXPECT_EQ(openTag(nullptr, "<ul style=\"", nullptr, STS_BAD_ARGUMENT), "");
  EXPECT_EQ(openTag(top, "<ul style=\"", "padding-left: 1in; margin-left: 1in"), "");
}

TEST_F(ListDefinitionsTest, CellBlockSuppression) {
  recnode_info* c1 = add(testsupport::tableCell(0, 0));
  add(listPab(1, 0, PAB2_LEFT_TWIPS, 1440, 20));
  recnode_info* c2 = add(testsupport::tableCell(0, 1));
  add(listPab(2, 0, PAB2_LEFT_TWIPS, 1440, 21));
  recnode_info* c3 = add(testsupport::tableCell(0, 2));
  add(testsupport::pabReference(2));
  recnode_info* c4 = add(testsupport::tableCell(0, 3));
  add(listPab(4, 0, 0x0100 | 0x0400));
  recnode_info* c5 = add(testsupport::tableCell(0, 4));
  add(listPab(5, PAB_NUMBERED_LIST, 0x0100 | 0x0400));
  recnode_info* last = add(testsupport::tableCell(0, 5));
  prepare("Generation=Fragment");
  EXPECT_EQ(CellPabSuppressesBlock(ctx_, c1), 1);
  EXPECT_EQ(CellPabSuppressesBlock(ctx_, c2), 0);
  EXPECT_EQ(CellPabSuppressesBlock(ctx_, c3), 0);  // by the reference's earlier definition
  EXPECT_EQ(CellPabSuppressesBlock(ctx_, c4), 1);
  EXPECT_EQ(CellPabSuppressesBlock(ctx_, c5), 0);
  EXPECT_EQ(CellPabSuppressesBlock(ctx_, last), 1);  // no definition follows
  EXPECT_EQ(CellPabSuppressesBlock(ctx_, list_.head->next), 0);  // not a cell
}
}  // namespace

namespace {
// Lists through a long item, the definitions once at its start: every list
// opening asks for its definition and for the earlier levels of its run, and
// those look-ups must not walk back over the item each time.
class ListLookupCostTest : public testsupport::GeneratorTest {};

TEST_F(ListLookupCostTest, DefinitionLookupsVisitEachRecordAFewTimes) {
  const uint16_t outer = 1, inner = 2, numbered = 3;
  add(listPab(outer, PAB_BULLET_LIST, 0, 1440));
  add(listPab(inner, PAB_BULLET_LIST, 0, 2160));
  add(listPab(numbered, PAB_NUMBERED_LIST, 0, 1440));
  const uint16_t order[] = {outer, outer, inner, inner, outer, numbered, numbered, inner, outer};
  constexpr int kParagraphs = 20000;
  for (int i = 0; i < kParagraphs; ++i) {
    add(testsupport::pabReference(order[i % 9]));
    text("item " + std::to_string(i));
    add(testsupport::paragraph());
  }
  size_t records = 0;
  for (const recnode_info* n = list_.head; n; n = n->next) ++records;

  prepare("Generation=Fragment MoveStylesInline=No");
  FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  ctx_->outputFile = file;  // the flushes drain into it
  InstallGeneratorHooks();
  CurrentGeneratorHooks().prepare(ctx_, list_.head, 0, 0, 0);
  ASSERT_EQ(PrXMLStr(ctx_, 0, 0, GEN_MODE_LAST_RANGE), 0);
  ASSERT_EQ(RunFlushSequence(ctx_, 1), 0);

  EXPECT_GT(ctx_->pabsInForce.visits, 0u);
  EXPECT_LT(ctx_->pabsInForce.visits, 3 * records);
  std::string out(static_cast<size_t>(std::ftell(file)), '\0');
  std::rewind(file);
  ASSERT_EQ(std::fread(out.data(), 1, out.size(), file), out.size());
  std::fclose(file);
  size_t items = 0;
  for (size_t at = out.find("<li"); at != std::string::npos; at = out.find("<li", at + 3)) ++items;
  EXPECT_EQ(items, static_cast<size_t>(kParagraphs)) << out.substr(0, 600);
  // The inner lists are indented from the outer ones they follow.
  EXPECT_NE(out.find("<ul class=\"pabid2\" style=\"padding-left: 0.12in; margin-left: 0.38in; \">"), std::string::npos)
      << out.substr(0, 900);
}
}  // namespace
