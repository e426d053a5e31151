// The chunk matcher over record fixtures: a minimal walk with recorders in
// place of the handlers finds exactly the targets each definition names.
// A target reads "start:records:end": where the start handler ran, the
// records the record handler received, where the end handler ran ($ after
// the last record).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/status.h"
#include "core/chunk_definitions.h"
#include "record_fixtures.h"
#include "walk_bench.h"

namespace walktest {
namespace {

// Several targets are parted by one space, and an empty string means that nothing matches. In a
// definition, each level after a semicolon is looked for inside the target of the level before it.
struct WalkCase {
  const char* fixture;
  const char* definition;
  const char* targets;
};

// An unknown name has to be recorded as a failure: the empty list returned with it could otherwise
// satisfy a case that expects no target. The function returns a value, so the fatal FAIL cannot be
// used here.
std::vector<Bytes> fixtureNamed(const std::string& name) {
  if (name == "text") return TextItem();
  if (name == "tables") return TwoTables();
  if (name == "nested") return NestedTables();
  if (name == "hotspots") return Hotspots();
  if (name == "graphics") return Graphics();
  if (name == "layers") return LayersAndIds();
  ADD_FAILURE() << "no fixture " << name;
  return {};
}

// Records count from 1. A target with an end record of its own closes there: Table 1 is 2:2-11:11.
// A row has none, so Row 1 of that table, 3:3-6:7, receives records 3 to 6 and closes at 7, where
// Row 2 starts. "Table *" on the nested fixture gives only the outer table; the inner one, 6 to
// 11, is reached through "Table 1; Row 2; Table 1". A range may reach past what exists: "Table
// 2-3" yields the second of two tables.
const WalkCase kWalkCases[] = {
    // Tables: positions, indexes and nesting.
    {"tables", "Table 1", "2:2-11:11"},
    {"tables", "Table *", "2:2-11:11 13:13-23:23"},
    {"tables", "Table 2-3", "13:13-23:23"},
    {"tables", "Table 3", ""},
    {"tables", "Table 2; Row 1", "15:15-18:19"},
    {"tables", "Table 1; Row *", "3:3-6:7 7:7-10:11"},
    {"tables", "Table 1; Row 2; Column 2", "9:9-10:11"},
    {"tables", "Table 2; Column 1", "15:15-16:17"},
    {"tables", "Table *; Text 2", "6:6:6"},
    {"tables", "Table 2; Text 2", "18:18:18"},
    {"tables", "Before Table 1", "1:1:2"},
    {"tables", "After Table 1", "12:12-24:$"},
    {"tables", "Starts With Table 2", "13:13-24:$"},
    {"tables", "Ends With Table 1", "1:1-11:11"},
    {"tables", "Inside Table 2", "16:16-22:23"},
    {"nested", "Table *", "1:1-16:16"},
    {"nested", "Table 1; Row 2", "4:4-13:14"},
    {"nested", "Table 1; Row *", "2:2-3:4 4:4-13:14 14:14-15:16"},
    {"nested", "Table 1; Row 2; Table 1", "6:6-11:11"},
    {"nested", "Table 1; Row 2; Table 1; Row 2", "9:9-10:11"},
    {"nested", "Table 1; Row 2; Table 1; Row 3", ""},
    // Sections and other hotspots.
    {"hotspots", "Section 1", "2:2-9:9"},
    {"hotspots", "Section 2", "19:19-23:23"},
    {"hotspots", "Section *", "2:2-9:9 19:19-23:23"},
    {"hotspots", "Section Starts 'Intro' 1", "2:2-9:9"},
    {"hotspots", "Section 'Second'", "19:19-23:23"},
    {"hotspots", "Section 'second' *", "19:19-23:23"},
    {"hotspots", "Section Starts 'Nothing' *", ""},
    {"hotspots", "Hyperlink *", "5:5-7:7 27:27-28:28"},
    {"hotspots", "Button 1", "10:10-12:12"},
    {"hotspots", "ComputedText 1", "13:13-15:15"},
    {"hotspots", "Popup 1", "16:16-18:18"},
    {"hotspots", "ActionHotspot 1", "25:25-26:26"},
    {"hotspots", "URLLink 1", "27:27-28:28"},
    {"hotspots", "File 1", "29:29-30:30"},
    {"hotspots", "Hotspot *", "2:2-9:9 10:10-12:12 13:13-15:15 16:16-18:18 19:19-23:23 25:25-26:26 27:27-28:28 "
                              "29:29-30:30"},
    {"hotspots", "Section 1; Hyperlink 1", "5:5-7:7"},
    {"hotspots", "Section 1; Text *", "3:3:3 4:4:4 6:6:6 8:8:8"},
    {"hotspots", "Section 2; Text *", "21:21:21"},
    // Graphics.
    {"graphics", "Graphic 1", "2:2-4:5"},
    {"graphics", "Graphic 2", "6:6-10:10"},
    {"graphics", "Graphic *", "2:2-4:5 6:6-10:10 12:12-13:14 14:14-15:16"},
    {"graphics", "Graphic 4", "14:14-15:16"},
    {"graphics", "Outside Graphic *", "1:1:2 3:3-5:6 7:7-11:12 13:13:14 15:15-16:$"},
    // Text runs and paragraphs.
    {"text", "Text 2", "3:3:3"},
    {"text", "Text *", "2:2:2 3:3:3 6:6:7 8:8:8 9:9:9 11:11:11 12:12:12"},
    {"text", "Text 'abc' *", "9:9:9 11:11:11"},
    {"text", "NonBlankText *", "2:2:2 3:3:3 6:6:7 9:9:9 11:11:11 12:12:12"},
    {"text", "Paragraph 2", "4:4-9:10"},
    {"text", "Paragraph *", "1:1-3:4 4:4-9:10 10:10-12:$"},
    {"text", "Before Paragraph 1", ""},
    {"text", "Before Paragraph 2", "1:1-3:4"},
    {"text", "Paragraph 2; Text 2", "8:8:8"},
    // Layers, identifiers and names, single-record targets.
    {"layers", "Layer 1", "2:2-7:7"},
    {"layers", "Layer Name 'Top' 1", "2:2-7:7"},
    {"layers", "Layer Name 'Bottom' 1", ""},
    {"layers", "Table ID 'main' *", "11:11-14:14"},
    {"layers", "Table ID 'main' 1", "11:11-14:14"},
    {"layers", "Table ID 'other' *", ""},
    {"layers", "Table *", "8:8-10:10 11:11-14:14"},
    {"layers", "Doclink 2", "16:16:16"},
    {"layers", "Doclink *", "15:15:15 16:16:16"},
};

TEST(LevelAdvance, WalkFindsTheNamedTargets) {
  for (const WalkCase& c : kWalkCases) {
    // Each case gets a bench of its own, so no matching state carries over from the case before.
    WalkBench bench(fixtureNamed(c.fixture), c.definition);
    ASSERT_TRUE(bench.parsed()) << c.definition;
    // Starts as a value other than NOERROR, so a run that never sets it fails the check below.
    STATUS status = 1;
    EXPECT_EQ(bench.run(&status), c.targets) << c.fixture << ": " << c.definition;
    EXPECT_EQ(status, NOERROR) << c.definition;
  }
}

// A target always runs start, then its records, then end; never two open at once.
TEST(LevelAdvance, HandlersRunInOrder) {
  for (const WalkCase& c : kWalkCases) {
    WalkBench bench(fixtureNamed(c.fixture), c.definition);
    bench.run();
    bool open = false;
    // Each call is a letter, S for start, R for record or E for end, followed by the record number
    // or $.
    for (const std::string& call : bench.calls) {
      if (call[0] == 'S') {
        // Where one target ends and the next starts on the same record, the end must come first:
        // for "Table 1; Row *" E7 has to precede S7.
        EXPECT_FALSE(open) << c.definition << " " << call;
        open = true;
      } else {
        // Record and end calls are valid only inside a target, so a second end without a new start
        // fails here too.
        EXPECT_TRUE(open) << c.definition << " " << call;
        if (call[0] == 'E') open = false;
      }
    }
    // A target that runs to the last record must still be closed, by an E$ after the walk.
    EXPECT_FALSE(open) << c.definition;
  }
}

TEST(LevelAdvance, SingleTargetChunkStopsMatching) {
  WalkBench bench(TextItem(), "Text 2");
  EXPECT_EQ(bench.run(), "3:3:3");
  // Start, record and end handler all ran on the one record.
  EXPECT_EQ(bench.calls, (std::vector<std::string>{"S3", "R3", "E3"}));
  // A definition that names one target is finished once that target has closed, although nine more
  // records of the twelve follow.
  EXPECT_EQ(bench.context()->matchingFinished, 1);
  EXPECT_EQ(bench.context()->targetOpen, 0);

  // The same holds when the single target is on the second level.
  WalkBench rows(TwoTables(), "Table 2; Row 1");
  rows.run();
  EXPECT_EQ(rows.context()->matchingFinished, 1);

  WalkBench all(TwoTables(), "Table *");
  all.run();
  // With a star another target could follow at any point, so the flag stays 0 even after the last
  // table has closed.
  EXPECT_EQ(all.context()->matchingFinished, 0);
}

TEST(LevelAdvance, AHandlerFailureStopsTheWalk) {
  struct Case {
    const char* definition;
    const char* failAt;
    std::vector<std::string> calls;
  };
  // The failing call is itself recorded, so it is the last in each list, and no end handler runs
  // after it. In the E7 case Row 1 fails to close at record 7, so Row 2, which starts there, never
  // gets its S7.
  const Case cases[] = {
      {"Table *", "S2", {"S2"}},
      {"Table *", "R5", {"S2", "R2", "R3", "R4", "R5"}},
      {"Table 1; Row *", "E7", {"S3", "R3", "R4", "R5", "R6", "E7"}},
      {"Text *", "R2", {"S2", "R2"}},
  };
  for (const Case& c : cases) {
    // The second letter picks the fixture: "Text" has an e there and runs on the text item,
    // "Table" an a. A definition added here with another second letter runs on the tables.
    WalkBench bench(c.definition[1] == 'e' ? TextItem() : TwoTables(), c.definition);
    bench.failAt = c.failAt;
    STATUS status = NOERROR;
    bench.run(&status);
    // The handler's status must come back unchanged; failStatus is not set here, unlike in the
    // next test.
    EXPECT_EQ(status, 1028) << c.definition << " " << c.failAt;
    EXPECT_EQ(bench.calls, c.calls) << c.definition << " " << c.failAt;
  }
}

TEST(LevelAdvance, StopStatusEndsTheWalkAsSuccess) {
  WalkBench bench(TwoTables(), "Table *");
  bench.failAt = "S2";
  // The start handler at record 2 returns this status in place of an error, and the walk has to
  // turn it into NOERROR.
  bench.failStatus = STS_END_OF_WALK;
  STATUS status = 1;
  bench.run(&status);
  EXPECT_EQ(status, NOERROR);
  // The walk closes the target that was open when it stopped.
  EXPECT_EQ(bench.calls, (std::vector<std::string>{"S2", "E$"}));
}

TEST(LevelAdvance, NoLevelsIsEverything) {
  // A null definition gives no levels to match, so all 12 records form one target that opens at
  // the first and closes after the last.
  WalkBench bench(TextItem(), nullptr);
  EXPECT_EQ(bench.run(), "1:1-12:$");
}

}  // namespace
}  // namespace walktest
