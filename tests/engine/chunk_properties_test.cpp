// Chunk properties read and set by name, answered by the chunk or by the
// alteration engine over stored items.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "alteration_bench.h"
#include "core/signatures.h"
#include "core/status.h"
#include "core/alter_contract.h"
#include "engine/alteration_entry.h"
#include "core/chunk_definitions.h"
#include "core/chunk_properties.h"
#include "record_fixtures.h"

namespace altertest {
namespace {

using namespace testsupport;

TEST(PropertyTable, SortedWithoutCaseAndFoundBothWays) {
  auto lower = [](const char* s) {
    std::string out(s);
    for (char& ch : out) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return out;
  };
  for (int i = 1; i < kChunkPropertyCount; ++i)
    EXPECT_LT(lower(kChunkProperties[i - 1].name), lower(kChunkProperties[i].name)) << kChunkProperties[i].name;
  EXPECT_STREQ(FindChunkPropertyOrdered("graphicstorage")->name, "GraphicStorage");
  EXPECT_EQ(FindChunkPropertyOrdered("FontColour"), nullptr);  // between FontColor and FontFace
  EXPECT_EQ(FindChunkPropertyOrdered("Zebra"), nullptr);
  EXPECT_STREQ(FindChunkProperty("pabid")->name, "PABID");
}

// Records every call the gateway makes, then does what the default entry
// does: refuses an action the engine does not serve, or runs the engine.
struct GatewayRun {
  uint16_t action, subCode, number1;
  std::string text1, subDefinition;
};
std::vector<GatewayRun>* runs = nullptr;
STATUS recordingEngine(QuelmRTChunk* chunk, DHANDLE note, const char* itemName, uint16_t action, uint16_t subCode,
                       uint16_t n1, uint16_t n2, uint16_t n3, const char* text1, const char* text2,
                       chunkdef_info* subDefinition, QuelmRTChunk* second) {
  if (runs)
    runs->push_back({action, subCode, n1, text1 ? text1 : "",
                     subDefinition ? FormatChunkDefinition(subDefinition) : ""});
  if (!ActionServed(action)) return STS_NOT_SUPPORTED;
  return RunAlteration(chunk, note, itemName, action, subCode, n1, n2, n3, text1, text2, subDefinition, second);
}

class ChunkPropertiesTest : public AlterationTest {
 protected:
  void SetUp() override {
    AlterationTest::SetUp();
    runs = &runs_;
    alterationentry_info entry = DefaultAlterationEntry();
    entry.runAlteration = &recordingEngine;
    entry.actionServed = nullptr;  // the recorder refuses, so that refused calls are seen too
    previous_ = SetAlterationEntry(entry);
    id_ = storeItem(walktest::TwoTables());
    connect(id_);
  }
  void TearDown() override {
    SetAlterationEntry(previous_);
    runs = nullptr;
    AlterationTest::TearDown();
  }
  std::string text(QuelmRTChunk* c, const char* name, uint16_t length = 256) {
    char buffer[256] = "untouched";
    uint16_t n = c->GetPropertyText(name, buffer, length);
    EXPECT_EQ(n, std::string(buffer).size()) << name;
    return buffer;
  }

  // A stored item that holds an object for every property with a setter:
  // text, a table, a note link, a URL link, an anchor, an action hotspot, a
  // button, a graphic and a section.
  uint32_t storeObjects() {
    Bytes link(44, 0);
    put16(link, 0, SIG_CD_LINKEXPORT);
    for (int i = 0; i < 40; ++i) link[4 + i] = static_cast<uint8_t>(1 + i);
    for (const char* text : {"pop", "", "mark"}) link.insert(link.end(), text, text + std::strlen(text) + 1);
    put16(link, 2, static_cast<uint16_t>(link.size()));
    std::vector<Bytes> records = walktest::TwoTables();
    records.insert(records.end(), {paragraph(), textRecord("linked"), link, paragraph(), textRecord("words")});
    for (const Bytes& r : pictureRun("GIF89a picture bytes", 1)) records.push_back(r);
    const uint32_t id = storeItem(records);
    connect(id);
    QuelmRTChunk* c = chunk("Everything");
    EXPECT_EQ(c->AppendAnchor("mark", 4), NOERROR);
    EXPECT_EQ(c->AppendHotspot("ACTION FORMULA", "@True", 5, nullptr, "Press", 5), NOERROR);
    EXPECT_EQ(c->AppendHotspot("BUTTON FORMULA", "@True", 5, nullptr, "Go", 2), NOERROR);
    EXPECT_EQ(c->AppendLink("Site", 4, "https://example.org/a", nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr, 0),
              NOERROR);
    EXPECT_EQ(c->AppendGraphic("URL", "http://example.org/p.gif", "ImageWidth=10"), NOERROR);
    reloadBody(id);
    connect(id);
    c = chunk("Paragraph 3");
    c->AlterRichText(2404, 0, 0, 0, 0, "Title", nullptr, nullptr, nullptr);
    EXPECT_EQ(c->lastStatus, NOERROR);
    reloadBody(id);
    return id;
  }

  // The stored item is still the fixture, byte for byte.
  void expectStoredItemUnchanged() { EXPECT_EQ(reloadBody(id_), storedBytes(walktest::TwoTables())); }

  std::vector<GatewayRun> runs_;
  alterationentry_info previous_;
  uint32_t id_ = 0;
};

TEST_F(ChunkPropertiesTest, ChunkFlagsAnswerWithoutAQuery) {
  QuelmRTChunk* c = chunk("Table 2");
  EXPECT_EQ(c->GetPropertyNumber("AccentSensitive"), 1);
  EXPECT_EQ(c->GetPropertyNumber("CaseSensitive"), 0);
  EXPECT_EQ(text(c, "casesensitive"), "0.000000");
  EXPECT_EQ(c->SetPropertyNumber("CaseSensitive", 1), 1);
  EXPECT_EQ(c->GetPropertyNumber("CaseSensitive"), 1);
  EXPECT_EQ(c->CaseSensitive, 1);
  EXPECT_TRUE(runs_.empty());
}

TEST_F(ChunkPropertiesTest, DefinitionIsCutToTheBuffer) {
  QuelmRTChunk* c = chunk("Table 2");
  EXPECT_EQ(text(c, "Definition"), "Table 2");
  char small[5] = "....";
  EXPECT_EQ(c->GetPropertyText("Definition", small, 5), 4);
  EXPECT_STREQ(small, "Tabl");  // four characters and the terminator: nothing past the buffer
}

TEST_F(ChunkPropertiesTest, EngineAnswersPositionsAndExistence) {
  QuelmRTChunk* second = chunk("Table 2");
  EXPECT_EQ(second->GetPropertyNumber("Exists"), 1);
  EXPECT_EQ(second->GetPropertyNumber("FirstRecord"), 13);
  EXPECT_EQ(text(second, "FirstRecord"), "13");
  EXPECT_EQ(second->GetPropertyNumber("LastRecord"), 23);
  EXPECT_EQ(second->GetPropertyNumber("RecordType"), 0xFFFB);  // the pre-table record starts it
  EXPECT_EQ(second->lastStatus, NOERROR);
  // A table without paragraph records has no paragraph id.
  EXPECT_EQ(text(second, "PABID"), "0");
  EXPECT_EQ(second->lastStatus, NOERROR);
  EXPECT_EQ(second->GetPropertyNumber("PABID"), 0);
  EXPECT_EQ(second->lastStatus, NOERROR);
  QuelmRTChunk* third = chunk("Table 3");
  EXPECT_EQ(third->GetPropertyNumber("Exists"), 0);
  EXPECT_EQ(third->GetPropertyNumber("FirstRecord"), 0);
  EXPECT_EQ(text(third, "FirstRecord"), "0");
  QuelmRTChunk* cell = chunk("Table 1; Row 1; Column 2");
  EXPECT_EQ(cell->GetPropertyNumber("CellIsMerged"), 0);
  EXPECT_EQ(text(cell, "CellIsMerged"), "FALSE");
  // An unknown name reads as nothing.
  EXPECT_EQ(text(cell, "NoSuchProperty"), "");
  EXPECT_EQ(cell->GetPropertyNumber("NoSuchProperty"), 0);
  EXPECT_EQ(reloadBody(id_), storedBytes(walktest::TwoTables()));
}

TEST_F(ChunkPropertiesTest, SettersRefuseReadOnlyAndUnhandledRows) {
  QuelmRTChunk* c = chunk("Table 2");
  EchoCapture echo;
  EXPECT_EQ(c->SetPropertyNumber("Exists", 1), 0);
  EXPECT_EQ(c->SetPropertyNumber("GraphicWidth", 100), 0);
  EXPECT_EQ(c->SetPropertyText("CellIsMerged", "TRUE", 0), 0);
  EXPECT_EQ(c->SetPropertyText("NoSuchProperty", "x", 0), 0);
  // Shown through the echo routine at level 6.
  EXPECT_EQ(echo.messages(), (std::vector<std::string>{"@Tarno: Unable to set read-only property 'Exists'|6",
                                                       "@Tarno: No handler enabled to set property 'GraphicWidth'|6",
                                                       "@Tarno: Unable to set read-only property 'CellIsMerged'|6"}));
  EXPECT_TRUE(runs_.empty());
}

TEST_F(ChunkPropertiesTest, PropertyStringSetsTheFirstRowInTableOrder) {
  QuelmRTChunk* c = chunk("Table 2");
  // Only the section title is set: the table holds no bar, so the item
  // keeps its records.
  EXPECT_EQ(c->SetPropertyText("Text='abc' SectionTitle='x'", nullptr, 0), 1);
  EXPECT_EQ(c->lastStatus, NOERROR);
  ASSERT_EQ(runs_.size(), 1u);
  EXPECT_EQ(runs_[0].action, 8);
  EXPECT_EQ(runs_[0].subCode, 2331);
  EXPECT_EQ(runs_[0].number1, 1);
  EXPECT_EQ(runs_[0].text1, "x");
  EXPECT_EQ(c->SetPropertyText("no pairs here", nullptr, 0), 0);
  expectStoredItemUnchanged();
}

// The text setter hands its text, cut to the length given, to the engine;
// the frame goes in ahead of the record that ends the target.
TEST_F(ChunkPropertiesTest, TextSetterHandsItsTextCutToItsLength) {
  QuelmRTChunk* c = chunk("Table 2");
  EXPECT_EQ(c->SetPropertyText("TargetFrame", "frame text", 5), 1);
  EXPECT_EQ(c->lastStatus, NOERROR);
  ASSERT_EQ(runs_.size(), 1u);
  EXPECT_EQ(runs_[0].action, 44);
  EXPECT_EQ(runs_[0].subCode, 2609);
  EXPECT_EQ(runs_[0].number1, 5);
  EXPECT_EQ(runs_[0].text1, "frame");
  std::vector<Bytes> expected = walktest::TwoTables();
  Bytes frame = wordRecord(SIG_CD_TARGET, 18);
  put16(frame, 4, 5);
  std::memcpy(frame.data() + 12, "frame", 5);
  expected.insert(expected.begin() + 22, frame);  // ahead of the second table's end
  EXPECT_EQ(splitRecords(reloadBody(id_)), expected);
}

TEST_F(ChunkPropertiesTest, SetTextHandsItsSubDefinitionToTheEngine) {
  QuelmRTChunk* c = chunk("Table 2");
  EXPECT_EQ(c->SetText("", "new", 0, nullptr), 0);
  EXPECT_TRUE(runs_.empty());
  expectStoredItemUnchanged();

  EXPECT_EQ(c->SetText("Row 1", "new", 0, nullptr), NOERROR);
  ASSERT_EQ(runs_.size(), 1u);
  EXPECT_EQ(runs_[0].action, ACT_SET_TEXT);
  EXPECT_EQ(runs_[0].subCode, PROP_TEXT);
  EXPECT_EQ(runs_[0].number1, 3);
  EXPECT_EQ(runs_[0].subDefinition, "Row 1");
  const std::vector<Bytes> stored = splitRecords(reloadBody(id_));
  EXPECT_NE(std::find(stored.begin(), stored.end(), textRecord("new")), stored.end());
}

// Reading the item back is the test of an edit: every property setter and
// SetText, on the real engine, either changes the stored item or answers
// 1031 and leaves it byte for byte.
TEST_F(ChunkPropertiesTest, EverySetterChangesTheStoredItemOrIsRefused) {
  for (const char* definition : {"Everything", "Table 1; Row 1; Column 1", "Text 1"}) {
    for (const propdef_info& row : kChunkProperties) {
      if (row.setAction == 0 || row.readOnly) continue;
      SCOPED_TRACE(std::string(definition) + " " + row.name);
      id_ = storeItem(walktest::TwoTables());
      connect(id_);
      QuelmRTChunk* c = chunk(definition);
      const int set = row.valueType == PROPVALUE_NUMBER ? c->SetPropertyNumber(row.name, 1)
                                                        : c->SetPropertyText(row.name, "BLUE", 0);
      if (set) {
        EXPECT_EQ(c->lastStatus, NOERROR);
        const Bytes stored = reloadBody(id_);
        EXPECT_EQ(storedBytes(splitRecords(stored)), stored);  // whole records
        continue;
      }
      // Refused: not served, or a value the property cannot hold.
      if (!row.answeredByChunk) {
        EXPECT_TRUE(c->lastStatus == STS_NOT_SUPPORTED || c->lastStatus == STS_BAD_ARGUMENT) << c->lastStatus;
      }
      expectStoredItemUnchanged();
    }
    id_ = storeItem(walktest::TwoTables());
    connect(id_);
    QuelmRTChunk* c = chunk(definition);
    EXPECT_EQ(c->SetText("Text 1", "new text", 0, nullptr), NOERROR) << definition;
    const Bytes stored = reloadBody(id_);
    const std::vector<Bytes> records = splitRecords(stored);
    EXPECT_EQ(storedBytes(records), stored);
    EXPECT_NE(std::find(records.begin(), records.end(), textRecord("new text")), records.end());
  }
}

// Every property the engine answers: a served reading answers with status 0;
// any other is refused with 1031 and reads as nothing (an empty text or 0),
// never as an answer that looks real.
TEST_F(ChunkPropertiesTest, EngineReadingsAnswerOrAreRefused) {
  const std::vector<std::string> served = {
      "AnchorText", "ButtonText", "CellColor", "CellIsMerged", "ContainsSomething", "ContainsText",
      "FileName", "FileSize", "FirstRecord", "Font", "FontColor", "FontFace", "GraphicFormat",
      "GraphicHeight", "GraphicOffset", "GraphicRatio", "GraphicStorage", "GraphicUnit", "GraphicWidth",
      "HideFormula", "HotspotBorder", "ImageInPixels", "InsideHotspot", "LastRecord", "LinkURL", "MaxRightMargin",
      "MinLeftMargin", "OLEFileName", "OriginalFileName", "PABID", "ParagraphStyle", "PointSize",
      "RecordType", "RowLabel", "SectionTitle", "StyleName", "TableFitToWindow", "TargetFrame", "Text",
      "TextAttributes", "LinkAnchorText", "LinkHintServer", "LinkNoteUniversalID", "LinkPopupText",
      "LinkReplicaID", "LinkViewUniversalID", "PassthruHTML", "PopupText", "SimpleParagraphStyle",
      "TargetColumn", "TargetRow", "UnformattedText"};
  QuelmRTChunk* c = chunk("Table 1; Row 1; Column 1");
  for (const propdef_info& row : kChunkProperties) {
    if (row.answeredByChunk) continue;
    SCOPED_TRACE(row.name);
    const bool isServed = std::find(served.begin(), served.end(), row.name) != served.end();
    char buffer[64] = "untouched";
    c->GetPropertyText(row.name, buffer, sizeof buffer);
    EXPECT_EQ(c->lastStatus, isServed ? NOERROR : STS_NOT_SUPPORTED);
    const double number = c->GetPropertyNumber(row.name);
    EXPECT_EQ(c->lastStatus, isServed ? NOERROR : STS_NOT_SUPPORTED);
    if (!isServed) {
      EXPECT_EQ(number, 0);
      if (row.valueType == PROPVALUE_TEXT) {
        EXPECT_STREQ(buffer, "");
      }
    }
  }
  EXPECT_EQ(c->GetPropertyNumber("FirstRecord"), 3);  // the cell record
  expectStoredItemUnchanged();
}

// Every property with a setter, set on a target that holds its object:
// the stored item changes, or the setter answers 1031 and the item reads
// back byte for byte. Reading it again gives the value where the value is
// stored as given.
TEST_F(ChunkPropertiesTest, EveryPropertySetOnItsObjectChangesTheItemOrIsRefused) {
  struct PropertyCase {
    const char* name;
    const char* definition;
    const char* value;     // a number row takes it as a number
    const char* readBack;  // null: not compared
  };
  const PropertyCase cases[] = {
      {"ActionFormula", "ActionHotspot 1", "@False", "@False"},
      {"AnchorText", "Anchor 1", "other", "other"},
      {"ButtonText", "Button 1", "Press me", "Press me"},
      {"CellColor", "Table 1; Row 1; Column 2", "RED", "Red"},
      {"Font", "Text 1", "Courier 12pt +BOLD", nullptr},
      {"FontColor", "Text 1", "RED", "Red"},
      {"FontFace", "Text 1", "Courier", "Default Monospace"},
      {"GraphicStorage", "Graphic 1", "storage", nullptr},
      {"HideFormula", "Paragraph 1", "@True", "@True"},
      {"LinkAnchorText", "Doclink 1", "elsewhere", nullptr},
      {"LinkHintServer", "Doclink 1", "srv/Acme", nullptr},
      {"LinkNoteUniversalID", "Doclink 1", "00112233445566778899AABBCCDDEEFF", "00112233445566778899AABBCCDDEEFF"},
      {"LinkPopupText", "Doclink 1", "new pop", nullptr},
      {"LinkReplicaID", "Doclink 1", "0123456789ABCDEF", "0123456789ABCDEF"},
      {"LinkViewUniversalID", "Doclink 1", "FFEEDDCCBBAA99887766554433221100", "FFEEDDCCBBAA99887766554433221100"},
      {"ParagraphStyle", "Paragraph 1", "Justify=CENTER", nullptr},
      {"PassthruHTML", "Text 1", "1", nullptr},
      {"PopupText", "Doclink 1", "new pop", nullptr},
      {"RowLabel", "Table 1; Row 1", "Tab", "Tab"},
      {"SectionTitle", "Section 1", "New title", "New title"},
      {"SimpleParagraphStyle", "Paragraph 1", "Justify=RIGHT", nullptr},
      {"TargetFrame", "URLLink 1", "_blank", "_blank"},
      {"Text", "Text 1", "new", "new"},
      {"TextAttributes", "Text 1", "+ITALIC", nullptr},
      {"UnformattedText", "Table 1; Row 2; Column 1", "Цена €5", "Цена €5"},
  };
  std::vector<std::string> covered;
  for (const PropertyCase& p : cases) covered.push_back(p.name);
  for (const propdef_info& row : kChunkProperties) {
    if (row.setAction == 0 || row.readOnly) continue;
    EXPECT_NE(std::find(covered.begin(), covered.end(), row.name), covered.end()) << row.name << " has no case";
  }
  for (const PropertyCase& p : cases) {
    SCOPED_TRACE(p.name);
    const uint32_t id = storeObjects();
    const Bytes before = reloadBody(id);
    connect(id);
    QuelmRTChunk* c = chunk(p.definition);
    ASSERT_EQ(c->Exists(), 1) << p.definition;
    const propdef_info* row = FindChunkProperty(p.name);
    const int set = row->valueType == PROPVALUE_NUMBER ? c->SetPropertyNumber(p.name, std::atof(p.value))
                                                       : c->SetPropertyText(p.name, p.value, 0);
    const Bytes after = reloadBody(id);
    if (!set) {
      EXPECT_EQ(c->lastStatus, STS_NOT_SUPPORTED);
      EXPECT_EQ(after, before);
      continue;
    }
    EXPECT_EQ(c->lastStatus, NOERROR);
    EXPECT_NE(after, before);
    EXPECT_EQ(storedBytes(splitRecords(after)), after);  // whole records
    if (!p.readBack) continue;
    connect(id);
    EXPECT_EQ(text(chunk(p.definition), p.name), p.readBack);
  }
}

// The rows no action serves are refused when read; the target's place in
// its table is read through its action.
TEST_F(ChunkPropertiesTest, TargetPlaceIsReadThroughItsActionAndUnservedRowsAreRefused) {
  QuelmRTChunk* c = chunk("Table 1; Row 2; Column 2");
  EXPECT_EQ(c->GetPropertyNumber("TargetColumn"), 2);
  EXPECT_EQ(text(c, "TargetRow"), "2");
  EXPECT_EQ(chunk("Table 2; Row 1; Column 2")->GetPropertyNumber("TargetColumn"), 2);
  EXPECT_EQ(chunk("Table 2; Row 1; Column 2")->GetPropertyNumber("TargetRow"), 1);
  for (const char* name : {"TargetType", "TargetNth", "UnzoomedDefinition"}) {
    SCOPED_TRACE(name);
    c->lastStatus = 0;
    EXPECT_EQ(text(c, name), "");
    EXPECT_EQ(c->lastStatus, STS_NOT_SUPPORTED);
  }
  expectStoredItemUnchanged();
}

}  // namespace
}  // namespace altertest
