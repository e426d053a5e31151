// Removal, font and paragraph changes, and the paragraph, table and
// sort-key properties over stored items: every edit is read back from the
// stored item.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "alteration_bench.h"
#include "core/signatures.h"
#include "core/status.h"
#include "core/alter_contract.h"
#include "core/sort_keys.h"
#include "record_fixtures.h"

namespace altertest {
namespace {

using namespace testsupport;

// The second byte decides the form: 0xFF there makes the first two bytes one word signature, so 85
// FF reads as 0xFF85, and any other value leaves the first byte alone as the signature. The record
// must hold at least two bytes.
uint16_t sig(const Bytes& r) { return r[1] == 0xFF ? get16(r.data()) : r[0]; }

// The visible text of records: every text run's characters, in order.
std::string visibleText(const std::vector<Bytes>& records) {
  std::string text;
  // A run's characters start at offset 8 and end at the length word at offset 2. Stopping there
  // rather than at the vector's end keeps a padding byte out of the text. The size test comes
  // first because a record under 8 bytes has no character area to point into.
  for (const Bytes& r : records)
    if (sig(r) == SIG_CD_TEXT && r.size() >= 8) text.append(r.begin() + 8, r.begin() + get16(r.data() + 2));
  return text;
}

size_t countSig(const std::vector<Bytes>& records, uint16_t signature) {
  return static_cast<size_t>(std::count_if(records.begin(), records.end(), [&](const Bytes& r) { return sig(r) == signature; }));
}

// Every paragraph reference names a definition stored before it.
void expectReferencesResolve(const std::vector<Bytes>& records) {
  // Filled in the same pass that checks the references, so a definition stored after its first use
  // counts as absent.
  std::set<uint16_t> defined;
  for (const Bytes& r : records) {
    // The id sits behind the record header, which is four bytes in a definition and two in a
    // reference, hence offset 4 here and offset 2 below.
    if (sig(r) == SIG_CD_PABDEFINITION) defined.insert(get16(r.data() + 4));
    if (sig(r) == SIG_CD_PABREFERENCE) { EXPECT_TRUE(defined.count(get16(r.data() + 2))) << get16(r.data() + 2); }
  }
}

// The record length is rounded up to an even number while the length word at offset 30 keeps the
// true count: "OrderNo" gives 36 + 7 + 1 = 44 bytes and a stored 7. The name starts at offset 36,
// where RemoveFieldsByPattern reads it back.
Bytes formField(const std::string& name) {
  Bytes b = wordRecord(SIG_CD_FIELD, static_cast<uint16_t>(36 + name.size() + (name.size() & 1)));
  put16(b, 30, static_cast<uint16_t>(name.size()));
  std::copy(name.begin(), name.end(), b.begin() + 36);
  return b;
}

// The kind at offset 8 is what tells the links of linkItem apart: 1 for the URL link, 2 for the
// Notes link.
Bytes linkData(uint16_t kind) {
  Bytes b = wordRecord(SIG_CD_RESOURCE, 12);
  put16(b, 8, kind);
  return b;
}

class EditActionsTest : public AlterationTest {
 protected:
  // Each call stores a new item and moves id_ to it, so stored() reads the item of the latest
  // call. A test that needs the result of an earlier item must take it before calling over again.
  QuelmRTChunk* over(const std::vector<Bytes>& records, const char* definition) {
    id_ = storeItem(records);
    connect(id_);
    return chunk(definition);
  }
  // Goes through the reloaded body, not the records held by the chunk, so a change that was never
  // saved shows up as a failure.
  std::vector<Bytes> stored() { return splitRecords(reloadBody(id_)); }
  uint32_t id_ = 0;
};

TEST_F(EditActionsTest, RemoveInsideATableKeepsItsStructure) {
  QuelmRTChunk* c = over(walktest::TwoTables(), "Inside Table 1");
  EXPECT_EQ(c->Remove(), NOERROR);
  const auto out = stored();
  const std::string text = visibleText(out);
  EXPECT_EQ(text.find("a11"), std::string::npos);
  EXPECT_EQ(text.find("a22"), std::string::npos);
  EXPECT_NE(text.find("before"), std::string::npos);
  EXPECT_NE(text.find("b22"), std::string::npos);
  // The fixture has two tables of four cells each. Both must still be there in full, since an
  // "Inside" target covers what the cells hold and not the records that build the table.
  EXPECT_EQ(countSig(out, SIG_CD_TABLEBEGIN), 2u);
  EXPECT_EQ(countSig(out, SIG_CD_TABLECELL), 8u);
  EXPECT_EQ(countSig(out, SIG_CD_TABLEEND), 2u);

  // The table itself as the target goes whole.
  c = over(walktest::TwoTables(), "Table 1");
  EXPECT_EQ(c->Remove(), NOERROR);
  const auto gone = stored();
  EXPECT_EQ(countSig(gone, SIG_CD_TABLEBEGIN), 1u);
  EXPECT_EQ(countSig(gone, SIG_CD_TABLECELL), 4u);
  EXPECT_EQ(visibleText(gone).find("a11"), std::string::npos);
  EXPECT_NE(visibleText(gone).find("b11"), std::string::npos);
}

// Removing the paragraph takes its definition record along, which would leave the reference in
// front of "two" without one. The edit therefore has to put definition 2 back ahead of that
// reference.
TEST_F(EditActionsTest, RemovedParagraphDefinitionComesBackForLaterParagraphs) {
  // Paragraph 1 holds the only definition of id 2; paragraph 2 still uses it.
  const std::vector<Bytes> records = {pabDefinition(2), pabReference(2), textRecord("one"), paragraph(),
                                      pabReference(2), textRecord("two")};
  QuelmRTChunk* c = over(records, "Paragraph 1");
  EXPECT_EQ(c->Remove(), NOERROR);
  const auto out = stored();
  EXPECT_EQ(visibleText(out).find("one"), std::string::npos);
  EXPECT_NE(visibleText(out).find("two"), std::string::npos);
  expectReferencesResolve(out);
}

// Links: a URL link, a Notes link and a pop-up hotspot around their texts.
std::vector<Bytes> linkItem() {
  // The first two links are wrapped in a BEGIN and END pair with a resource record inside, and
  // only the URL link carries HTML attributes. The pop-up has no wrapper, and its false argument
  // selects the older hotspot signatures, so it can be counted apart from the links. The link
  // export block adds no text run.
  return {
      textRecord("x "),
      beginRecord(0, SIG_CD_HOTSPOTBEGIN2), linkData(1), hotspotBegin(11, 0x1000), htmlAttributes("u"),
      textRecord("url"), hotspotEnd(), endRecord(0, SIG_CD_HOTSPOTEND2),
      textRecord(" y "),
      beginRecord(0, SIG_CD_HOTSPOTBEGIN2), linkData(2), hotspotBegin(11), textRecord("note"), hotspotEnd(),
      endRecord(0, SIG_CD_HOTSPOTEND2),
      textRecord(" z "),
      hotspotBegin(1, 0, false), textRecord("pop"), hotspotEnd(false),
      beginRecord(0, SIG_CD_LINKEXPORT), docLink(), endRecord(0, SIG_CD_LINKEXPORT),
  };
}

TEST_F(EditActionsTest, RemoveLinksKeepsTheirTextAndLeavesOtherHotspots) {
  const std::string before = visibleText(linkItem());
  QuelmRTChunk* c = over(linkItem(), "Everything");
  // With 0 every kind of link goes. The zero counts for BEGIN and END below show that the wrappers
  // leave together with the hotspots they enclose, as a leftover half would unbalance the item.
  EXPECT_EQ(c->RemoveLinks(0), NOERROR);
  auto out = stored();
  EXPECT_EQ(visibleText(out), before);
  EXPECT_EQ(countSig(out, SIG_CD_HOTSPOTBEGIN2), 0u);
  EXPECT_EQ(countSig(out, SIG_CD_RESOURCE), 0u);
  EXPECT_EQ(countSig(out, SIG_CD_HTML_ATTRIBUTES), 0u);
  EXPECT_EQ(countSig(out, SIG_CD_LINKEXPORT), 0u);
  EXPECT_EQ(countSig(out, SIG_CD_HOTSPOTEND2), 0u);
  EXPECT_EQ(countSig(out, SIG_CD_BEGIN), 0u);
  EXPECT_EQ(countSig(out, SIG_CD_END), 0u);
  // The pop-up stays whole.
  EXPECT_EQ(countSig(out, SIG_CD_HOTSPOTBEGIN), 1u);
  EXPECT_EQ(countSig(out, SIG_CD_HOTSPOTEND), 1u);

  // Keeping URL links: only the Notes link goes.
  c = over(linkItem(), "Everything");
  EXPECT_EQ(c->RemoveLinks(1), NOERROR);
  out = stored();
  EXPECT_EQ(visibleText(out), before);
  // The one hotspot left is the URL link, and the single HTML attributes record confirms it,
  // because the Notes link has none.
  EXPECT_EQ(countSig(out, SIG_CD_HOTSPOTBEGIN2), 1u);
  EXPECT_EQ(countSig(out, SIG_CD_HTML_ATTRIBUTES), 1u);
  EXPECT_EQ(countSig(out, SIG_CD_HOTSPOTEND2), 1u);

  // A second walk over the same cached item finds no stale marks.
  item_->CacheRecords = 0;
  // The same chunk, which has just run with 1, now runs with 0 over the item it already edited.
  // The text has to come through both runs unchanged.
  EXPECT_EQ(c->RemoveLinks(0), NOERROR);
  EXPECT_EQ(visibleText(stored()), before);
}

TEST_F(EditActionsTest, RemoveHotspotsKeepsTheTextInside) {
  const std::string before = visibleText(linkItem());
  QuelmRTChunk* c = over(linkItem(), "Everything");
  EXPECT_EQ(c->RemoveHotspots(), NOERROR);
  const auto out = stored();
  EXPECT_EQ(visibleText(out), before);
  // Unlike RemoveLinks, this action also takes the pop-up, so the older begin and end signatures
  // are in the list of those that must be gone.
  for (uint16_t s : {SIG_CD_HOTSPOTBEGIN2, SIG_CD_HOTSPOTBEGIN, SIG_CD_HOTSPOTEND, SIG_CD_HOTSPOTEND2,
                     SIG_CD_LINKEXPORT, SIG_CD_HTML_ATTRIBUTES})
    EXPECT_EQ(countSig(out, s), 0u) << s;
}

TEST_F(EditActionsTest, RemoveSectionsTakesNestedSectionsAndKeepsAButton) {
  Bytes bar = wordRecord(SIG_CD_SECTION_BAR, 20);
  // The end records carry no type, so the three hotspot ends look alike and can only be matched to
  // their begins by nesting. The first one closes the button and must stay; the two after the END
  // close the inner and the outer section and must go.
  const std::vector<Bytes> records = {
      textRecord("a "),
      hotspotBegin(12), bar, textRecord("outer "),
      hotspotBegin(12), textRecord("inner "),
      beginRecord(0, SIG_CD_HOTSPOTBEGIN2), hotspotBegin(3), textRecord("btn"), hotspotEnd(),
      endRecord(0, SIG_CD_HOTSPOTEND2),
      hotspotEnd(),
      hotspotEnd(),
      textRecord(" b"),
  };
  QuelmRTChunk* c = over(records, "Everything");
  EXPECT_EQ(c->RemoveSections(), NOERROR);
  const auto out = stored();
  EXPECT_EQ(visibleText(out), "a outer inner btn b");
  EXPECT_EQ(countSig(out, SIG_CD_SECTION_BAR), 0u);
  EXPECT_EQ(countSig(out, SIG_CD_HOTSPOTBEGIN2), 1u);  // the button's
  EXPECT_EQ(countSig(out, SIG_CD_HOTSPOTEND2), 1u);
  EXPECT_EQ(countSig(out, SIG_CD_BEGIN), 1u);
  EXPECT_EQ(countSig(out, SIG_CD_END), 1u);
}

TEST_F(EditActionsTest, RemoveFieldsByPattern) {
  const std::vector<Bytes> records = {
      textRecord("Name: "),
      beginRecord(0, SIG_CD_FIELD), formField("CustName"), wordRecord(SIG_CD_EXT_FIELD, 20),
      endRecord(0, SIG_CD_FIELD),
      textRecord(" Order: "),
      beginRecord(0, SIG_CD_FIELD), formField("OrderNo"), endRecord(0, SIG_CD_FIELD),
  };
  QuelmRTChunk* c = over(records, "Everything");
  // A match removes the whole block: BEGIN, field, extended field and END. OrderNo does not fit
  // "Cust*" and keeps its own BEGIN, which is the one counted below.
  EXPECT_EQ(c->RemoveFields("Cust*", 0), NOERROR);
  auto out = stored();
  // The two spaces are right: one ends "Name: " and the other starts " Order: ", with the field
  // gone from between them.
  EXPECT_EQ(visibleText(out), "Name:  Order: ");
  ASSERT_EQ(countSig(out, SIG_CD_FIELD), 1u);
  EXPECT_EQ(countSig(out, SIG_CD_EXT_FIELD), 0u);
  EXPECT_EQ(countSig(out, SIG_CD_BEGIN), 1u);
  for (const Bytes& r : out)
    if (sig(r) == SIG_CD_FIELD) { EXPECT_EQ(std::string(r.begin() + 36, r.begin() + 43), "OrderNo"); }

  c = over(records, "Everything");
  // A null pattern selects every field.
  EXPECT_EQ(c->RemoveFields(nullptr, 0), NOERROR);
  out = stored();
  EXPECT_EQ(countSig(out, SIG_CD_FIELD), 0u);
  EXPECT_EQ(countSig(out, SIG_CD_BEGIN), 0u);
  EXPECT_EQ(visibleText(out), "Name:  Order: ");
}

// Both paragraphs refer to the same definition 1, so a change to the whole item can rewrite it in
// place, while a change to one paragraph must not. The first text goes beyond ASCII, so comparing
// the visible text also catches an edit that damages encoded characters.
std::vector<Bytes> paragraphs() {
  return {pabDefinition(1), pabReference(1), textRecord("Привет €"), paragraph(), pabReference(1),
          textRecord("second")};
}

TEST_F(EditActionsTest, FontColourFaceAndSizeAreStoredAndExported) {
  QuelmRTChunk* c = over(paragraphs(), "Everything");
  EXPECT_EQ(c->SetPropertyText("FontColor", "BLUE", 0), 1);
  auto out = stored();
  // The font takes bytes 4 to 7 of a text record: face, attributes, colour and size, as the checks
  // in this test read them. Runs of exactly 8 bytes hold no characters and are passed over.
  for (const Bytes& r : out)
    if (sig(r) == SIG_CD_TEXT && r.size() > 8) { EXPECT_EQ(r[6], 4) << "blue is colour 4"; }
  EXPECT_EQ(visibleText(out), visibleText(paragraphs()));
  expectReferencesResolve(out);

  // A new chunk on the same item, which is already blue. The font text names no colour, so colour
  // 4 has to survive the change.
  c = chunk("Everything");
  EXPECT_EQ(c->ChangeFont("Courier 14pt +BOLD", nullptr, 0), NOERROR);
  out = stored();
  uint8_t face = 0;
  for (const Bytes& r : out)
    if (sig(r) == SIG_CD_TEXT && r.size() > 8) {
      EXPECT_EQ(r[7], 14);
      EXPECT_EQ(r[5] & 0x01, 0x01);
      EXPECT_EQ(r[6], 4);  // the colour stays
      face = r[4];
    }
  // The number given to the new face is not fixed by the test, only that it differs from 1.
  // FontInUse then asks for the face by name.
  EXPECT_NE(face, 1);
  EXPECT_EQ(c->FontInUse("Courier"), 1);
  // Each run with characters was just found to be 14pt, so no other size may be reported.
  EXPECT_EQ(c->FontInUse("10pt"), 0);
}

TEST_F(EditActionsTest, FontFilterChoosesRuns) {
  const std::vector<Bytes> records = {textRecord("plain"), textRecord("big", 1, 0, 0, 20)};
  QuelmRTChunk* c = over(records, "Everything");
  // The second argument is the filter: only the run of size 20 turns red, which is colour 2, and
  // "plain" keeps colour 0.
  EXPECT_EQ(c->ChangeFont("RED", "20pt", 0), NOERROR);
  std::map<std::string, uint8_t> colours;
  for (const Bytes& r : stored())
    if (sig(r) == SIG_CD_TEXT && r.size() > 8) colours[std::string(r.begin() + 8, r.begin() + get16(r.data() + 2))] = r[6];
  EXPECT_EQ(colours["plain"], 0);
  EXPECT_EQ(colours["big"], 2);
}

// One row of cells using definition 1, or each cell with a definition of its
// own (double spacing, 0x1234 twips above) in front of its reference.
std::vector<Bytes> oneRowTable(uint8_t columns, bool ownDefinitions) {
  std::vector<Bytes> r = {pabDefinition(1), textRecord("before"), tableBegin()};
  for (uint8_t col = 0; col < columns; ++col) {
    r.push_back(tableCell(0, col, static_cast<uint16_t>(col * 1440), 1440));
    r.push_back(paragraph());
    // The own definitions take ids from 10 up, so column 2 has id 11 and none collides with
    // definition 1. The value 0x1234 at offset 10 serves as a mark by which a test can recognise a
    // definition derived from one of these.
    if (ownDefinitions) {
      Bytes own = pabDefinition(static_cast<uint16_t>(10 + col));
      put16(own, 8, 2);
      put16(own, 10, 0x1234);
      r.push_back(own);
    }
    // The reference follows the definition it names, as expectReferencesResolve demands of a
    // stored item.
    r.push_back(pabReference(ownDefinitions ? static_cast<uint16_t>(10 + col) : 1));
    r.push_back(textRecord(std::string("c").append(std::to_string(col))));
  }
  r.push_back(tableEnd());
  r.push_back(textRecord("after"));
  return r;
}

// A paragraph change in a cell starts from its column's slot of the run.
// Run after a change over a wider table whose columns had definitions of
// their own, it gives the same item as run first: nothing of the earlier
// run's columns comes through.
TEST_F(EditActionsTest, ColumnDefinitionsOfAnEarlierRunDoNotCarryOver) {
  // Each call stores a fresh item within the same test, so a difference between the first and the
  // last run over the narrow table can only come from state that outlived an item.
  auto changeSecondColumn = [&](const std::vector<Bytes>& records) {
    QuelmRTChunk* c = over(records, "Table 1; Row 1; Column 2");
    EXPECT_EQ(c->ChangeParagraph("Justify=Center", nullptr, 0), NOERROR);
    return stored();
  };
  const std::vector<Bytes> narrow = oneRowTable(2, false);
  const std::vector<Bytes> alone = changeSecondColumn(narrow);
  // Without this check, and the one for the wide table, a change that did nothing would pass the
  // final comparison.
  ASSERT_NE(alone, narrow);
  const std::vector<Bytes> wideTable = oneRowTable(3, true);
  const std::vector<Bytes> wide = changeSecondColumn(wideTable);
  ASSERT_NE(wide, wideTable);
  // The wide table's second column definition took the change.
  bool centred = false;
  // Offset 6 holds the justification, where 3 is centred. Asking for 0x1234 as well shows that the
  // change started from a column's own definition and not from definition 1.
  for (const Bytes& r : wide)
    if (sig(r) == SIG_CD_PABDEFINITION && get16(r.data() + 10) == 0x1234 && get16(r.data() + 6) == 3) centred = true;
  EXPECT_TRUE(centred);
  EXPECT_EQ(changeSecondColumn(narrow), alone);
}

// Cells whose column has no definition of its own take the one in force:
// the changed twin is a whole definition record and nothing after it is
// lost on reload.
TEST_F(EditActionsTest, CellWithoutColumnDefinitionKeepsTheItemWhole) {
  const std::vector<Bytes> table = oneRowTable(2, false);
  QuelmRTChunk* c = over(table, "Table 1; Row 1; Column 2");
  ASSERT_EQ(c->ChangeParagraph("Justify=Center", nullptr, 0), NOERROR);
  const std::vector<Bytes> out = stored();
  EXPECT_EQ(visibleText(out), visibleText(table));
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.back(), table.back());  // the text after the table
  expectReferencesResolve(out);
  size_t centred = 0;
  for (const Bytes& r : out) {
    if (sig(r) != SIG_CD_PABDEFINITION) continue;
    // The length word must cover at least the fixed part of a definition. A shorter one would make
    // the split of the following records start at the wrong place.
    EXPECT_GE(get16(r.data() + 2), kPabBaseLength);
    if (get16(r.data() + 6) == 3) ++centred;
  }
  // Both cells share definition 1, yet only the cell in column 2 is the target, so exactly one
  // centred definition may exist.
  EXPECT_EQ(centred, 1u);
}

TEST_F(EditActionsTest, LeftMarginOnEverythingChangesDefinitionsInPlace) {
  QuelmRTChunk* c = over(paragraphs(), "Everything");
  EXPECT_EQ(c->ChangeParagraph("LeftMargin=2in", nullptr, 0), NOERROR);
  const auto out = stored();
  // Every user of definition 1 lies inside the target, so it is edited where it stands and keeps
  // its id; no second definition appears.
  ASSERT_EQ(countSig(out, SIG_CD_PABDEFINITION), 1u);
  for (const Bytes& r : out)
    if (sig(r) == SIG_CD_PABDEFINITION) {
      EXPECT_EQ(get16(r.data() + 4), 1);
      // Offset 14 holds the left margin in twips: 2 inches at 1440 each make 2880.
      EXPECT_EQ(get16(r.data() + 14), 2880);
    }
  expectReferencesResolve(out);
}

TEST_F(EditActionsTest, LeftMarginOnOneParagraphGivesItAFreshDefinition) {
  QuelmRTChunk* c = over(paragraphs(), "Paragraph 2");
  EXPECT_EQ(c->ChangeParagraph("LeftMargin=2in", nullptr, 0), NOERROR);
  const auto out = stored();
  expectReferencesResolve(out);
  // Maps each definition id to its left margin, so that a reference can be followed to the margin
  // it gives its paragraph.
  std::map<uint16_t, uint16_t> margins;
  for (const Bytes& r : out)
    if (sig(r) == SIG_CD_PABDEFINITION) margins[get16(r.data() + 4)] = get16(r.data() + 14);
  ASSERT_EQ(margins.size(), 2u);
  EXPECT_NE(margins[1], 2880);  // the first paragraph keeps its form
  // The references: the first names 1, the last the new one with 2in.
  std::vector<uint16_t> refs;
  for (const Bytes& r : out)
    if (sig(r) == SIG_CD_PABREFERENCE) refs.push_back(get16(r.data() + 2));
  ASSERT_GE(refs.size(), 2u);
  EXPECT_EQ(refs.front(), 1);
  EXPECT_NE(refs.back(), 1);
  EXPECT_EQ(margins[refs.back()], 2880);
  EXPECT_EQ(visibleText(out), visibleText(paragraphs()));

  // Walked again after the reload, the item still answers with its ids.
  connect(id_);
  QuelmRTChunk* second = chunk("Paragraph 2");
  char style[256];
  second->GetPropertyText("ParagraphStyle", style, sizeof style);
  EXPECT_EQ(second->lastStatus, NOERROR);
  EXPECT_NE(std::string(style).find("2"), std::string::npos) << style;
}

TEST_F(EditActionsTest, HideFormulaKeepsReferencesConsistent) {
  QuelmRTChunk* c = over(paragraphs(), "Everything");
  EXPECT_EQ(c->SetPropertyText("HideFormula", "@True", 0), 1);
  auto out = stored();
  expectReferencesResolve(out);
  // The formula is kept in a record of its own, one for the single definition, and the definition
  // marks its presence with bit 0x0800 in the word at offset 62. Both parts must be stored.
  ASSERT_EQ(countSig(out, SIG_CD_PABHIDE), 1u);
  for (const Bytes& r : out)
    if (sig(r) == SIG_CD_PABDEFINITION) { EXPECT_EQ(get16(r.data() + 62) & 0x0800, 0x0800); }
  connect(id_);
  char formula[64];
  chunk("Everything")->GetPropertyText("HideFormula", formula, sizeof formula);
  EXPECT_STREQ(formula, "@True");
}

TEST_F(EditActionsTest, CellBordersRefuseAShortText) {
  QuelmRTChunk* c = over(walktest::TwoTables(), "Table 1; Row 1; Column 1");
  // The border text needs four characters, one for each side. Three are refused, and the stored
  // item must then be unchanged byte for byte. The same chunk goes on to accept "12N3", so a
  // refusal must not block later calls.
  c->AlterRichText(2393, 0, 0, 0, 0, "12N", nullptr, nullptr, nullptr);
  EXPECT_EQ(c->lastStatus, STS_BAD_ARGUMENT);
  EXPECT_EQ(reloadBody(id_), storedBytes(walktest::TwoTables()));
  c->AlterRichText(2393, 0, 0, 0, 0, "12N3", nullptr, nullptr, nullptr);
  EXPECT_EQ(c->lastStatus, NOERROR);
  const auto out = stored();
  const auto cell = std::find_if(out.begin(), out.end(), [](const Bytes& r) { return sig(r) == SIG_CD_TABLECELL; });
  ASSERT_NE(cell, out.end());
  // Each character fills four bits: the 1 goes to bits 8 to 11, the 2 to bits 12 to 15, the N
  // gives 0 in the lowest four and the 3 goes to bits 4 to 7, which makes 0x2130.
  EXPECT_EQ(get16(cell->data() + 12), (1 << 8) | (2 << 12) | 0 | (3 << 4));
}

TEST_F(EditActionsTest, RowLabelSetAndRead) {
  QuelmRTChunk* c = over(walktest::TwoTables(), "Table 1; Row 2");
  // Longer than a label may be: setting it still reports success, but 127 characters come back.
  // The 256-byte buffer used for reading has room for all 200, so the cut is not made there.
  const std::string longLabel(200, 'L');
  EXPECT_EQ(c->SetPropertyText("RowLabel", longLabel.c_str(), 0), 1);
  const auto out = stored();
  ASSERT_EQ(countSig(out, SIG_CD_TABLELABEL), 1u);
  connect(id_);
  char label[256];
  chunk("Table 1; Row 2")->GetPropertyText("RowLabel", label, sizeof label);
  EXPECT_EQ(std::string(label), std::string(127, 'L'));
}

// A table of a title row and 300 rows: column 1 a group word, column 2 a number.
std::vector<Bytes> bigTable() {
  std::vector<Bytes> records = {textRecord("before"), tableBegin(), tableCell(0, 0), textRecord("Group"),
                                tableCell(0, 1), textRecord("Number")};
  for (int i = 1; i <= 300; ++i) {
    // The row number is stored in one byte, so row 256 becomes 0, the same as the title row, and
    // row 300 becomes 44. Rows can only be told apart by the change from one cell to the next, not
    // by the value.
    const uint8_t row = static_cast<uint8_t>(i & 0xFF);
    records.push_back(tableCell(row, 0));
    // The letters cycle every 5 rows, starting c, e, b, and the numbers below every 101 rows,
    // starting 37, 74, 10. The pairs would first repeat after 505 rows, so all 300 are different.
    // Numbers reach 100, where order by value and order by text disagree.
    records.push_back(textRecord(std::string(1, static_cast<char>('a' + (i * 7) % 5))));
    records.push_back(tableCell(row, 1));
    records.push_back(textRecord(std::to_string((i * 37) % 101)));
  }
  records.push_back(tableEnd());
  records.push_back(textRecord("after"));
  return records;
}

// The first text of each row's column, read with the sort-key action.
std::vector<std::string> columnTexts(QuelmRTChunk* rows, uint16_t column) {
  // The column counts from 0 here, while SortByRow counts from 1. The chunk must select every row,
  // since the action leaves one sort key for each row it visits.
  rows->AlterRichText(2, column, 0, 0, 0, nullptr, "TEXT", nullptr, nullptr);
  EXPECT_EQ(rows->lastStatus, NOERROR);
  std::vector<std::string> texts;
  for (uint16_t i = 0; i < rows->state->sortKeyCount; ++i) {
    const sortkey_info& row = rows->state->sortKeys[i];
    // A row without a key gives an empty string instead of being skipped, so the index in the
    // result stays the row's position.
    texts.emplace_back(row.keyText ? std::string(row.keyText, row.keyLength) : "");
  }
  return texts;
}

TEST_F(EditActionsTest, SortingThreeHundredRowsBySecondaryThenPrimaryKey) {
  const std::vector<Bytes> records = bigTable();
  QuelmRTChunk* c = over(records, "Table 1");
  EXPECT_EQ(c->SortByRow(1, 1, 0, 0, "SecondaryCol1=2 SecondaryNumeric1=Yes TitleRows=1"), NOERROR);
  reloadBody(id_);
  connect(id_);
  QuelmRTChunk* rows = chunk("Table 1; Row *");
  const std::vector<std::string> groups = columnTexts(rows, 0);
  const std::vector<std::string> numbers = columnTexts(rows, 1);
  // The title row and 300 sorted rows; the wrapped row bytes must not merge or split any.
  ASSERT_EQ(groups.size(), 301u);
  ASSERT_EQ(numbers.size(), 301u);
  EXPECT_EQ(groups[0], "Group");
  EXPECT_EQ(numbers[0], "Number");
  // Every pair as before, in order of group, then number.
  std::multiset<std::pair<std::string, int>> expected, seen;
  for (int i = 1; i <= 300; ++i) expected.insert({std::string(1, static_cast<char>('a' + (i * 7) % 5)), (i * 37) % 101});
  // Starts behind the title, whose "Number" cannot be converted to an integer. The order check
  // waits for the second sorted row for the same reason: it looks at the row before.
  for (size_t i = 1; i < groups.size(); ++i) {
    seen.insert({groups[i], std::stoi(numbers[i])});
    if (i > 1) {
      const bool ordered = groups[i - 1] < groups[i] ||
                           (groups[i - 1] == groups[i] && std::stoi(numbers[i - 1]) <= std::stoi(numbers[i]));
      EXPECT_TRUE(ordered) << i << ": " << groups[i - 1] << numbers[i - 1] << " then " << groups[i] << numbers[i];
    }
  }
  // Equal sets of pairs show that rows moved as a whole: none was lost or doubled, and no number
  // changed its group.
  EXPECT_EQ(seen, expected);
  const auto out = stored();
  EXPECT_EQ(visibleText(out).substr(0, 6), "before");
  EXPECT_EQ(countSig(out, SIG_CD_TABLECELL), 602u);
}

TEST_F(EditActionsTest, SortingOneColumn) {
  const std::vector<Bytes> records = {tableBegin(), tableCell(0, 0), textRecord("c"), tableCell(1, 0),
                                      textRecord("a"), tableCell(2, 0), textRecord("b"), tableEnd()};
  QuelmRTChunk* c = over(records, "Table 1");
  // Null options are accepted and mean a sort by the one column given.
  EXPECT_EQ(c->SortByRow(1, 0, 0, 0, nullptr), NOERROR);
  reloadBody(id_);
  connect(id_);
  EXPECT_EQ(columnTexts(chunk("Table 1; Row *"), 0), (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(EditActionsTest, SortingTwoPassesWithATitle) {
  std::vector<Bytes> records = {tableBegin(), tableCell(0, 0), textRecord("T"), tableCell(0, 1), textRecord("N")};
  // The rows start as b2, a9, b1, a3 and must end as a3, a9, b1, b2. Sorting by the letter alone
  // and keeping ties in place would give a9, a3, b2, b1, so the result depends on the secondary
  // key.
  const char* g[] = {"b", "a", "b", "a"};
  const char* n[] = {"2", "9", "1", "3"};
  for (int i = 0; i < 4; ++i) {
    records.push_back(tableCell(static_cast<uint8_t>(i + 1), 0));
    records.push_back(textRecord(g[i]));
    records.push_back(tableCell(static_cast<uint8_t>(i + 1), 1));
    records.push_back(textRecord(n[i]));
  }
  records.push_back(tableEnd());
  QuelmRTChunk* c = over(records, "Table 1");
  EXPECT_EQ(c->SortByRow(1, 1, 0, 0, "SecondaryCol1=2 SecondaryNumeric1=Yes"), NOERROR);
  reloadBody(id_);
  connect(id_);
  QuelmRTChunk* rows = chunk("Table 1; Row *");
  EXPECT_EQ(columnTexts(rows, 0), (std::vector<std::string>{"T", "a", "a", "b", "b"}));
  EXPECT_EQ(columnTexts(rows, 1), (std::vector<std::string>{"N", "3", "9", "1", "2"}));
}

TEST_F(EditActionsTest, SortByRowOnARowIsRefused) {
  QuelmRTChunk* c = over(walktest::TwoTables(), "Table 1; Row 2");
  // Sorting needs a table as the target. A row is turned down with this status as the return
  // value.
  EXPECT_EQ(c->SortByRow(1, 0, 0, 0, nullptr), 20023);
}

}  // namespace
}  // namespace altertest
