// The chunk-type table and the start and end tests of every target type,
// asked for one record of a fixture with the walk's nesting state at it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/record_list.h"
#include "core/chunk_definitions.h"
#include "engine/chunk_types.h"
#include "core/engine_names.h"
#include "core/record_nodes.h"
#include "record_fixtures.h"
#include "walk_bench.h"

namespace walktest {
namespace {

Bytes bidiText(const std::string& text) {
  Bytes b = textRecord(text);
  put16(b, 0, 0xFFE4);
  return b;
}

std::vector<Bytes> MiscItem() {
  return {
      wordRecord(0xFFA7, 10),          // 1  OLE object begin
      wordRecord(0xFFA8, 6),           // 2  OLE object end
      wordRecord(0xFFCB, 10),          // 3  anchor
      wordRecord(0xFF8A, 20),          // 4  field
      wordRecord(0xFFB0, 20),          // 5  extended field
      wordRecord(0xFFF9, 12),          // 6  event
      textRecord("<?xml version"),     // 7
      textRecord("data</xml>"),        // 8
      textRecord("<HTML><body>"),      // 9
      textRecord("</html>"),           // 10
      textRecord("<!DOCTYPE xhtml x"), // 11
      textRecord("[<b>x"),             // 12
      textRecord("y>]"),               // 13
      wordRecord(0xFFC9, 16),          // 14 horizontal rule
      wordRecord(0xFFCC, 8),           // 15 pass-through HTML begin
      wordRecord(0xFFCD, 8),           // 16 pass-through HTML end
      byteRecord(0xB7, 20),            // 17 layout region begin
      byteRecord(0xB9, 2),             // 18 layout region end
      wordRecord(0xFFF4, 40),          // 19 image map
      wordRecord(0xFFF5, 20),          // 20 image map area
      byteRecord(0x59, 4),             // 21 ignored record
      hotspotBegin(0xE),               // 22 subform
      hotspotEnd(),                    // 23
      bidiText("bidi"),                // 24
      wordRecord(0xFFAD, 4),           // 25 hotspot begin too short for its type
      byteRecord(0xA4, 2),             // 26 cell too short for its row byte
      wordRecord(0xFFF7, 12),          // 27 embedded control
  };
}

struct TestCase {
  const char* fixture;
  uint32_t record;
  const char* type;  // the last level's definition, selecting every target ("*")
  int start;
  int single;
  int end;
  int outside;
};

std::vector<Bytes> fixtureNamed(const std::string& name) {
  if (name == "misc") return MiscItem();
  if (name == "text") return TextItem();
  if (name == "tables") return TwoTables();
  if (name == "nested") return NestedTables();
  if (name == "hotspots") return Hotspots();
  if (name == "graphics") return Graphics();
  if (name == "layers") return LayersAndIds();
  ADD_FAILURE() << "no fixture " << name;
  return {};
}

const TestCase kCases[] = {
    // fixture, record, type: start, single, end, end outside
    {"tables", 2, "Table", 1, 0, 0, 0},
    {"tables", 3, "Table", 0, 0, 0, 0},
    {"tables", 11, "Table", 0, 0, 1, 0},
    {"tables", 13, "Table", 1, 0, 0, 0},
    {"tables", 14, "Table", 0, 0, 0, 0},  // the table begin after a pre-table begin
    {"tables", 3, "Table *; Row", 1, 0, 1, 1},
    {"tables", 5, "Table *; Row", 1, 0, 0, 0},     // a further cell of the same row
    {"tables", 7, "Table *; Row", 1, 0, 1, 1},
    {"tables", 11, "Table *; Row", 0, 0, 1, 1},
    {"tables", 4, "Table *; Row", 0, 0, 0, 0},
    {"tables", 5, "Table *; Column", 1, 0, 1, 1},
    {"tables", 11, "Table *; Column", 0, 0, 1, 1},
    {"hotspots", 2, "Hotspot", 1, 0, 0, 0},
    {"hotspots", 9, "Hotspot", 0, 0, 1, 0},
    {"hotspots", 19, "Hotspot", 1, 0, 0, 0},  // a BEGIN wrapping a hotspot begin
    {"hotspots", 20, "Hotspot", 0, 0, 0, 0},  // the wrapped record belongs to its BEGIN
    {"hotspots", 23, "Hotspot", 0, 0, 1, 0},  // the END closing the wrapped hotspot
    {"hotspots", 10, "Button", 1, 0, 0, 0},
    {"hotspots", 2, "Button", 0, 0, 0, 0},
    {"hotspots", 2, "Section", 1, 0, 0, 0},
    {"hotspots", 19, "Section", 1, 0, 0, 0},
    {"hotspots", 10, "Section", 0, 0, 0, 0},
    {"hotspots", 29, "File", 1, 0, 0, 0},
    {"hotspots", 30, "File", 0, 0, 1, 0},
    {"hotspots", 5, "Hyperlink", 1, 0, 0, 0},
    {"hotspots", 27, "Hyperlink", 1, 0, 0, 0},
    {"hotspots", 25, "ActionHotspot", 1, 0, 0, 0},
    {"hotspots", 10, "ActionHotspot", 0, 0, 0, 0},
    {"hotspots", 16, "Popup", 1, 0, 0, 0},
    {"hotspots", 13, "Popup", 0, 0, 0, 0},  // flag 0x40000 makes it computed text
    {"hotspots", 13, "ComputedText", 1, 0, 0, 0},
    {"hotspots", 16, "ComputedText", 0, 0, 0, 0},
    {"hotspots", 27, "URLLink", 1, 0, 0, 0},
    {"hotspots", 5, "URLLink", 0, 0, 0, 0},
    {"misc", 22, "Subform", 1, 0, 0, 0},
    {"misc", 23, "Subform", 0, 0, 1, 0},
    {"misc", 22, "Section", 0, 0, 0, 0},
    {"misc", 25, "Section", 0, 0, 0, 0},  // too short to hold its type: never read past it
    {"misc", 26, "Table *; Row", 0, 0, 0, 0},
    {"layers", 15, "Doclink", 1, 1, 1, 1},
    {"text", 2, "Text", 1, 1, 1, 1},
    {"text", 6, "Text", 1, 0, 0, 0},   // a text effect starts the run of its text
    {"text", 7, "Text", 0, 0, 1, 1},   // the text after an effect belongs to it
    {"misc", 24, "Text", 1, 1, 1, 1},
    {"text", 2, "StylizedText", 1, 0, 1, 1},  // a level that began no run has no font
    {"text", 4, "StylizedText", 0, 0, 1, 1},
    {"text", 12, "StylizedText", 1, 0, 1, 1},  // another font than the run began with
    {"text", 2, "RawText", 1, 1, 0, 0},
    {"text", 4, "RawText", 0, 0, 1, 1},
    {"text", 6, "RawText", 0, 0, 1, 1},
    {"misc", 14, "Record", 1, 1, 1, 0},
    {"misc", 1, "OleObject", 1, 0, 0, 0},
    {"misc", 2, "OleObject", 0, 0, 1, 0},
    {"misc", 3, "Anchor", 1, 1, 1, 1},
    {"graphics", 2, "Graphic", 1, 0, 1, 1},  // a graphic record it did not start here ends it
    {"graphics", 3, "Graphic", 0, 0, 0, 0},
    {"graphics", 5, "Graphic", 0, 0, 1, 1},
    {"graphics", 6, "Graphic", 1, 0, 0, 0},
    {"graphics", 7, "Graphic", 0, 0, 0, 0},   // inside its BEGIN block
    {"graphics", 10, "Graphic", 0, 0, 1, 0},
    {"graphics", 14, "Graphic", 1, 0, 1, 1},  // the next graphic ends the one before
    {"misc", 4, "Field", 1, 1, 1, 0},
    {"misc", 5, "Field", 0, 0, 1, 0},
    {"misc", 27, "Field", 1, 1, 1, 0},
    {"misc", 6, "Event", 1, 0, 0, 0},
    {"misc", 4, "Event", 0, 0, 1, 1},
    {"text", 1, "Paragraph", 1, 0, 1, 1},
    {"text", 4, "Paragraph", 1, 0, 1, 1},
    {"text", 5, "Paragraph", 0, 0, 0, 0},  // the reference of the paragraph before it
    {"tables", 1, "Paragraph", 1, 0, 0, 0}, // the item's first record, whatever it is
    {"tables", 3, "Paragraph", 0, 0, 1, 1},
    {"text", 4, "ParagraphList", 1, 0, 1, 1},
    {"misc", 7, "XML", 1, 0, 0, 0},
    {"misc", 8, "XML", 0, 0, 1, 0},
    {"misc", 9, "HTML", 1, 0, 0, 0},
    {"misc", 10, "HTML", 0, 0, 1, 0},
    {"misc", 11, "XHTML", 1, 0, 0, 0},
    {"misc", 9, "XHTML", 0, 0, 0, 0},
    {"misc", 12, "DelimitedHTML", 1, 0, 0, 0},
    {"misc", 13, "DelimitedHTML", 0, 0, 1, 0},
    {"misc", 14, "HR", 1, 1, 1, 1},
    {"misc", 15, "PassthruHTML", 1, 0, 0, 0},
    {"misc", 16, "PassthruHTML", 0, 0, 1, 0},
    {"layers", 2, "Layer", 1, 0, 0, 0},
    {"layers", 3, "Layer", 0, 0, 0, 0},
    {"layers", 7, "Layer", 0, 0, 1, 0},
    {"misc", 17, "LayoutRegion", 1, 0, 0, 0},
    {"misc", 18, "LayoutRegion", 0, 0, 1, 0},
    {"misc", 19, "ImageMap", 1, 0, 1, 0},
    {"misc", 20, "GraphicHotspot", 1, 0, 1, 0},
    {"misc", 21, "Ignored", 1, 0, 1, 0},
    {"text", 2, "NonBlankText", 1, 1, 1, 1},
    {"text", 8, "NonBlankText", 0, 0, 1, 1},  // an empty run
};

TEST(ChunkTypes, StartAndEndTests) {
  for (const TestCase& c : kCases) {
    const std::string label = std::string(c.fixture) + " record " + std::to_string(c.record) + " " + c.type;
    const std::string definition = std::string(c.type) + " *";
    // A row or column level follows a table level entered at this table.
    auto lastLevel = [](WalkBench& bench) {
      chunkdef_info* level = LastChunkLevel(bench.levels());
      if (level->walkPrev) level->walkPrev->savedTableDepth = bench.context()->tableDepth;
      return level;
    };
    WalkBench startBench(fixtureNamed(c.fixture), definition.c_str());
    ASSERT_TRUE(startBench.parsed()) << label;
    startBench.positionAt(c.record);
    recnode_info* node = startBench.node(c.record);
    alterctx_info* context = startBench.context();
    int32_t single = -1;
    EXPECT_EQ(MatchTargetStart(lastLevel(startBench), node->data, node->signature, node->length,
                               context->previousSignature, &single, context),
              c.start)
        << label;
    if (c.start) {
      EXPECT_EQ(single, c.single) << label;
    }

    WalkBench endBench(fixtureNamed(c.fixture), definition.c_str());
    endBench.positionAt(c.record);
    context = endBench.context();
    int32_t outside = -1;
    EXPECT_EQ(MatchTargetEnd(lastLevel(endBench), node->data, node->signature, node->length,
                             context->previousSignature, &outside, 0, context),
              c.end)
        << label;
    if (c.end) {
      EXPECT_EQ(outside, c.outside) << label;
    }
  }
}

TEST(ChunkTypes, EveryTypeHasItsRow) {
  for (uint16_t type = 1; type < kChunkTypeCount; ++type) {
    const chunktype_info* row = ChunkTypeRow(type);
    ASSERT_NE(row, nullptr) << type;
    EXPECT_EQ(row->type, type) << GetChunkTypeName(type, "?");
    // Every kind but Record names the records that begin it.
    if (type != TARGET_RECORD) {
      EXPECT_NE(row->startSignatures[0], 0) << GetChunkTypeName(type, "?");
    }
  }
  EXPECT_EQ(ChunkTypeRow(0), nullptr);
  EXPECT_EQ(ChunkTypeRow(38), nullptr);
}

TEST(ChunkTypes, InsideLevelSkipsTheTargetsOwnStructure) {
  WalkBench bench(TwoTables(), "Inside Table 1");
  chunkdef_info* level = bench.levels();
  alterctx_info* context = bench.context();
  auto ask = [&](uint32_t n) {
    bench.positionAt(n);
    recnode_info* node = bench.node(n);
    int32_t single = 0;
    return MatchTargetStart(level, node->data, node->signature, node->length, context->previousSignature,
                            &single, context);
  };
  EXPECT_EQ(ask(2), 0);  // the table begin: the target's structure
  EXPECT_EQ(level->insideSeen, 1);
  EXPECT_EQ(ask(3), 0);  // a cell, positioned anew: still structure
}

TEST(ChunkTypes, StyledRunKeepsTheFontItBeganWith) {
  WalkBench bench(TextItem(), "StylizedText *");
  chunkdef_info* level = bench.levels();
  alterctx_info* context = bench.context();
  bench.positionAt(2);
  recnode_info* node = bench.node(2);
  int32_t single = 0;
  ASSERT_EQ(MatchTargetStart(level, node->data, node->signature, node->length, context->previousSignature,
                             &single, context),
            1);
  struct Case {
    uint32_t record;
    int end;
  };
  for (Case c : {Case{3, 0}, Case{9, 0}, Case{12, 1}, Case{4, 1}}) {
    WalkBench at(TextItem(), nullptr);
    at.positionAt(c.record);
    recnode_info* n = at.node(c.record);
    int32_t outside = 0;
    EXPECT_EQ(MatchTargetEnd(level, n->data, n->signature, n->length, at.context()->previousSignature, &outside,
                             0, at.context()),
              c.end)
        << c.record;
  }
}

TEST(ChunkTypes, IdentifierLevelNeedsAnAttributeRecord) {
  struct Case {
    const char* definition;
    uint32_t record;
    int start;
  };
  const Case cases[] = {
      {"Table ID 'main' *", 8, 0},   // no attribute record: never matches
      {"Table ID 'main' *", 11, 1},
      {"Table ID 'Main' *", 11, 0},  // exact, case included
      {"Table Name 'main' *", 11, 0},
      {"Layer Name 'Top' *", 2, 1},
      {"Layer ID 'Top' *", 2, 0},
  };
  for (const Case& c : cases) {
    WalkBench bench(LayersAndIds(), c.definition);
    ASSERT_TRUE(bench.parsed()) << c.definition;
    bench.positionAt(c.record);
    recnode_info* node = bench.node(c.record);
    int32_t single = 0;
    EXPECT_EQ(MatchTargetStart(bench.levels(), node->data, node->signature, node->length,
                               bench.context()->previousSignature, &single, bench.context()),
              c.start)
        << c.definition << " at " << c.record;
  }
}

TEST(RecordNodes, RemoveJoinsTheNeighboursAndKeepsTheList) {
  reclist_info list{};
  recnode_info* nodes[3];
  for (int i = 0; i < 3; ++i) {
    nodes[i] = i == 1 ? NewRecordNodeWithAux() : new recnode_info{};
    nodes[i]->signature = i == 1 ? 0xFF85 : 0x81;
    nodes[i]->length = 8;
    nodes[i]->data = static_cast<uint8_t*>(std::malloc(8));
    nodes[i]->flags |= RECNODE_OWNS_COPY;
  }
  // The middle node is a text record with a translated text of its own.
  auto* aux = new textaux_info{static_cast<char*>(std::malloc(4)), 3, 0};
  ASSERT_TRUE(SetRecordAux(nodes[1], aux));
  nodes[1]->flags |= RECNODE_OWNS_TRANSLATION;
  nodes[0]->next = nodes[1];
  nodes[1]->prev = nodes[0];
  nodes[1]->next = nodes[2];
  nodes[2]->prev = nodes[1];
  list.head = nodes[0];
  list.tail = nodes[2];

  EXPECT_EQ(RemoveRecordNode(nodes[1], &list), nodes[2]);
  EXPECT_EQ(nodes[0]->next, nodes[2]);
  EXPECT_EQ(nodes[2]->prev, nodes[0]);
  EXPECT_EQ(RemoveRecordNode(nodes[0], &list), nodes[2]);
  EXPECT_EQ(list.head, nodes[2]);
  EXPECT_EQ(nodes[2]->prev, nullptr);
  EXPECT_EQ(RemoveRecordNode(nodes[2], &list), nullptr);
  EXPECT_EQ(list.head, nullptr);
  EXPECT_EQ(list.tail, nullptr);
  EXPECT_EQ(RemoveRecordNode(nullptr, &list), nullptr);
}

}  // namespace
}  // namespace walktest
