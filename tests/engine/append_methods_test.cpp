// The chunk's append methods over stored items: every method behind the
// whole item and behind its second paragraph, judged after the note is
// saved and the item read back; the refusals with their statuses and
// messages, each leaving the stored item byte for byte as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "alteration_bench.h"
#include "append_checks.h"
#include "core/attachments.h"
#include "core/signatures.h"
#include "core/status.h"
#include "core/alter_contract.h"
#include "engine/engine_api.h"
#include "support/host_fixture.h"
#include "host/host_log.h"
#include "host/host_store.h"
#include "record_fixtures.h"
#include "support/validators.h"

namespace altertest {
namespace {

using namespace testsupport;
using walktest::sig;
using walktest::signatures;

// Messages the engine echoes, in order of arrival. It stands at namespace scope because the echo
// routine is a plain function pointer that can carry no fixture object.
std::vector<std::string> gEchoed;
void collectEcho(const char* text, int) { gEchoed.emplace_back(text); }

// The text of a text record starts at byte 8. Any other record gives an empty string, which lets
// findText run over mixed records without checking their kind.
std::string textOf(const Bytes& r) { return sig(r) == SIG_CD_TEXT ? std::string(r.begin() + 8, r.end()) : ""; }

// Index of the first text record holding the text, from `from`; -1 when none.
long findText(const std::vector<Bytes>& records, const std::string& text, size_t from = 0) {
  // The search includes `from` itself, so a caller that wants the next hit has to pass the last
  // index plus one.
  for (size_t i = from; i < records.size(); ++i)
    if (textOf(records[i]).find(text) != std::string::npos) return static_cast<long>(i);
  return -1;
}

class AppendMethodsTest : public AlterationTest {
 protected:
  // The base set-up goes first because it provides the session used here. The echo list is emptied
  // before the routine is installed, so each test sees only its own messages.
  void SetUp() override {
    AlterationTest::SetUp();
    session_->InitializeSettings();
    gEchoed.clear();
    host::setEchoRoutine(&collectEcho);
  }
  // Takes the routine out before the base class tears down, so nothing echoed during or after that
  // reaches this test's collector.
  void TearDown() override {
    host::setEchoRoutine(nullptr);
    AlterationTest::TearDown();
  }

  // The stream is a temporary that is destroyed at the end of its statement, so the file is
  // flushed and closed before the path is handed to an append.
  std::string diskFile(const std::string& name, const std::string& content) {
    const std::string path = (std::filesystem::path(dataDir()) / name).string();
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  // A design note of the class with $TITLE and $Flags whose $Body holds the records.
  void designNote(const char* title, const char* flags, uint16_t noteClass, const std::vector<Bytes>& body) {
    // Two steps: saveNote stores the note with its text items and gives its id, then AddItems
    // opens that note again to add the composite $Body and saves it once more.
    AddItems(db, saveNote({{"$TITLE", title}, {"$Flags", flags}}, noteClass), {{"$Body", storedBytes(body)}});
  }

  // The record where the chunk's first target starts (from 0), or -1.
  long targetStart(const char* definition) {
    // FirstRecord counts from 1 while findText counts from 0, so one is taken off to make the two
    // comparable. A chunk that starts at the first record gives 0, which stays distinct from the
    // -1 for a missing chunk.
    QuelmRTChunk* c = chunk(definition);
    if (!c->Exists()) return -1;
    return static_cast<long>(c->GetPropertyNumber("FirstRecord")) - 1;
  }
};

// One append: the call, and where the new content stands in the reloaded
// records (a chunk definition the engine must find, else a text).
struct AppendCase {
  // When `definition` is null the test looks for `text` in the records, otherwise it asks the
  // engine where that chunk starts and `text` is not used.
  const char* name;
  std::function<uint16_t(QuelmRTChunk*)> call;
  const char* definition;
  std::string text;
};

TEST_F(AppendMethodsTest, EveryAppendGoesInBehindItsTargetAndIsFoundAfterReload) {
  const std::string cjk = "\xE4\xB8\xAD\xE6\x96\x87";
  const std::string euro = "\xE2\x82\xAC 5";
  const std::string textFile = diskFile("words.txt", "from a file " + std::string("\xD0\x9C\xD0\xB8\xD1\x80"));
  const std::string pdf = diskFile("report.pdf", "%PDF-1.4 not much");
  const std::string gif = dataDir() + "/dot.gif";
  {
    // The picture is made once for the attached graphic case. An empty result stops the test here,
    // where the cause is plain, and not later as a graphic that could not be appended.
    const std::string bytes = MakePicture("-size 3x2 xc:red gif:-");
    ASSERT_FALSE(bytes.empty());
    std::ofstream(gif, std::ios::binary) << bytes;
  }
  // The chunk and item cases copy from this one note. The loops below store new target items and
  // leave it alone, so the same source serves both targets.
  const uint32_t sourceId = storeItem({pabDefinition(1), pabReference(1), textRecord("copied " + euro)});
  // All three design notes have the same note class and differ in $Flags: "U" for the one read as
  // a subform, none for the form and "W" for the page. Their texts differ too, so copying the
  // wrong body would be noticed.
  designNote("Sub", "U", NOTE_CLASS_FORM, {textRecord("from the subform")});
  designNote("Memo", "", NOTE_CLASS_FORM, {textRecord("from the form")});
  designNote("Home", "W", NOTE_CLASS_FORM, {textRecord("from the page")});
  const std::string dbName = dbPath;
  // One string for each of the three columns. A null entry is allowed, and the last one sets a
  // width and a text together, which the check for "c1" relies on.
  const char* const cells[3] = {"Text='a1'", nullptr, "Width=50% Text='c1'"};

  // The lambdas that capture by reference use the paths, ids and cells above, so those have to
  // outlive the loops that run the calls.
  const std::vector<AppendCase> cases = {
      {"text", [&](QuelmRTChunk* c) { return c->AppendText(cjk.c_str(), 6, nullptr); }, nullptr, cjk},
      {"new lines", [](QuelmRTChunk* c) { return c->AppendNewLines(2, 0); }, nullptr, std::string(2, '\0')},
      {"tabs", [](QuelmRTChunk* c) { return c->AppendTabs(3); }, nullptr, "\t\t\t"},
      {"page break", [](QuelmRTChunk* c) { return c->AppendPageBreak(); }, "Paragraph 4", ""},
      {"paragraph", [](QuelmRTChunk* c) { return c->AppendParagraph("LeftMargin=2", "+BOLD", nullptr, 0); },
       "Paragraph 4", ""},
      {"anchor", [](QuelmRTChunk* c) { return c->AppendAnchor("mark", 4); }, "Anchor 1", ""},
      {"table", [&](QuelmRTChunk* c) { return c->AppendTable(2, 3, 0, nullptr, cells); }, "Table 1", ""},
      {"url graphic",
       [](QuelmRTChunk* c) { return c->AppendGraphic("URL", "http://example.org/p.gif", "ImageWidth=10"); },
       "Graphic 1", ""},
      {"attached graphic", [&](QuelmRTChunk* c) { return c->AppendGraphic("FILE", gif.c_str(), "Attach=Yes"); },
       "Graphic 1", ""},
      {"link",
       [](QuelmRTChunk* c) {
         return c->AppendLink("Site", 4, "https://example.org/a", nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr, 0);
       },
       "URLLink 1", ""},
      {"action hotspot",
       [](QuelmRTChunk* c) { return c->AppendHotspot("ACTION FORMULA", "@True", 5, nullptr, "Press", 5); },
       "ActionHotspot 1", ""},
      {"button", [](QuelmRTChunk* c) { return c->AppendHotspot("BUTTON LOTUSSCRIPT", "Print 1", 7, nullptr, "Go", 2); },
       "Button 1", ""},
      {"layer",
       [](QuelmRTChunk* c) {
         return c->AppendLayer("10px", nullptr, nullptr, "300px", 2, "Text='In a layer'", "Align=Center", nullptr, 0);
       },
       "Layer 1", ""},
      {"file attachment", [&](QuelmRTChunk* c) { return c->AppendFileAttachment(pdf.c_str(), nullptr, 0, nullptr); },
       "File 1", ""},
      {"text file", [&](QuelmRTChunk* c) { return c->AppendImportFile(textFile.c_str(), "Quelm.txt"); }, nullptr,
       "from a file"},
      {"chunk of another item",
       [&](QuelmRTChunk* c) { return c->AppendRTChunk("", dbName.c_str(), sourceId, "Body", "Everything", 0); },
       nullptr, "copied " + euro},
      {"another item", [&](QuelmRTChunk* c) { return c->AppendRTItem("", dbName.c_str(), sourceId, "Body"); }, nullptr,
       "copied " + euro},
      {"subform body", [](QuelmRTChunk* c) { return c->AppendSubformBody("Sub"); }, nullptr, "from the subform"},
      {"form body", [](QuelmRTChunk* c) { return c->AppendFormBody("Memo"); }, nullptr, "from the form"},
      {"page body", [](QuelmRTChunk* c) { return c->AppendPageBody("Home"); }, nullptr, "from the page"},
  };

  // Both targets are needed: behind "Everything" an append could just go to the end of the item,
  // while behind "Paragraph 2" it has to be inserted between existing records.
  for (const char* target : {"Everything", "Paragraph 2"}) {
    for (const AppendCase& k : cases) {
      SCOPED_TRACE(std::string(target) + ": " + k.name);
      const std::vector<Bytes> before = ThreeParagraphs();
      const uint32_t id = storeItem(before);
      connect(id);
      // The chunk is made from the fresh connection for each case, and a failing status ends the
      // test before the reload, whose checks would only hide the cause.
      ASSERT_EQ(k.call(chunk(target)), NOERROR);
      const Bytes stored = reloadBody(id);
      const std::vector<Bytes> records = splitRecords(stored);
      ExpectGrownItem(stored, records, before.size());

      connect(id);
      // The positions of "two" and "three" are the landmarks for the addition. They are looked up
      // after the reload because an insertion shifts the records behind it: "three" stands at
      // index 8 before the append and further back when something goes in after "two".
      const long two = findText(records, "two");
      const long three = findText(records, "three");
      ASSERT_GE(two, 0);
      ASSERT_GT(three, two);
      long added = -1;
      if (k.definition) {
        // The start comes from the engine as a record index of the same stored item, so it can be
        // compared directly with the indexes that findText gives.
        added = targetStart(k.definition);
      } else {
        // The text that was there before is not the one looked for.
        for (long at = findText(records, k.text); at >= 0; at = findText(records, k.text, static_cast<size_t>(at) + 1))
          if (at != two && at != three) {
            added = at;
            break;
          }
      }
      ASSERT_GE(added, 0) << "appended content not found";
      // Behind the target, never in front of it.
      EXPECT_GT(added, two);
      // Behind the whole item the addition has to follow "three"; behind the second paragraph it
      // has to stand between "two" and "three". Together with the check above this fixes the place
      // on both sides.
      if (std::string(target) == "Everything") {
        EXPECT_GT(added, three);
      } else {
        EXPECT_LT(added, three);
      }

      if (std::string(k.name) == "table") {
        // The call asked for 2 rows and 3 columns, so six cells have to exist and neither a third
        // row nor a fourth column may.
        for (int r = 1; r <= 2; ++r)
          for (int col = 1; col <= 3; ++col) {
            const std::string cell = "Table 1; Row " + std::to_string(r) + "; Column " + std::to_string(col);
            EXPECT_TRUE(chunk(cell.c_str())->Exists()) << cell;
          }
        EXPECT_FALSE(chunk("Table 1; Row 3")->Exists());
        EXPECT_FALSE(chunk("Table 1; Row 1; Column 4")->Exists());
        EXPECT_GE(findText(records, "c1"), 0);
      }
    }
  }
}

// The table's staged cells: widths by unit, a fixed-width column for a
// width of 0 or below, the percentage and pixel widths as cell HTML.
TEST_F(AppendMethodsTest, TableColumnWidthsFollowTheCellStrings) {
  const uint32_t id = storeItem({textRecord("x")});
  connect(id);
  // Sets the width that relative columns are worked out from, so that the expected numbers below
  // do not depend on the item's own default.
  item_->DefaultTableWidth = 8640;
  const char* const cells[4] = {"Width=50%", "Width=-1", nullptr, "Width=48px"};
  ASSERT_EQ(chunk("Everything")->AppendTable(1, 4, 0, "PixelMultiplier=96", cells), NOERROR);
  const std::vector<Bytes> records = splitRecords(reloadBody(id));
  std::vector<uint16_t> widths;
  std::vector<std::string> cellHtml;
  for (const Bytes& r : records) {
    // Bytes 4 and 6 of a table cell record hold its left and right edge, so the width is the
    // difference between them.
    if (sig(r) == SIG_CD_TABLECELL) widths.push_back(static_cast<uint16_t>(get16(r.data() + 6) - get16(r.data() + 4)));
    // The attribute text starts at byte 26 of the record and runs to its end, which can include
    // more than the width; the checks below therefore compare only the start.
    if (sig(r) == SIG_CD_CELL_HTML_ATTRIBUTES) cellHtml.emplace_back(r.begin() + 26, r.end());
  }
  // 50% of 8640 is 4320. The width of -1 gives the fixed 1440. The column without a string gets
  // 2160, a quarter of 8640 for four columns. 48px with a multiplier of 96 gives 48 * 1440 / 96 =
  // 720.
  EXPECT_EQ(widths, (std::vector<uint16_t>{4320, 1440, 2160, 720}));
  // Only the percentage and the pixel column leave an HTML record. The fixed width and the null
  // entry leave none, so two records stand for four cells.
  ASSERT_EQ(cellHtml.size(), 2u);
  EXPECT_EQ(cellHtml[0].substr(0, 11), "width='50%'");
  EXPECT_EQ(cellHtml[1].substr(0, 10), "width='48'");
  // The staged strings went with the call.
  for (char* staged : session_->WorkState->TableStaging.cellTexts) EXPECT_EQ(staged, nullptr);
}

TEST_F(AppendMethodsTest, RowIsCopiedBehindTheTableRow) {
  const uint32_t id = storeItem({pabDefinition(1), pabReference(1), textRecord("x")});
  connect(id);
  const char* const cells[2] = {"Text='r1'", nullptr};
  ASSERT_EQ(chunk("Everything")->AppendTable(1, 2, 0, nullptr, cells), NOERROR);
  // The table is saved and the item connected again before the row is added, so "Table 1" is
  // resolved against stored records.
  reloadBody(id);
  connect(id);
  // The remaining 19 entries are null through the initialiser, so only the first cell gets a new
  // text.
  const char* rowCells[20] = {"Text='\xE2\x82\xAC new'"};
  // Row 0 of a table chunk means its first row.
  ASSERT_EQ(chunk("Table 1")->AppendRow(0, 0, rowCells), NOERROR);
  const std::vector<Bytes> records = splitRecords(reloadBody(id));
  ExpectConsistentParagraphs(records);
  connect(id);
  EXPECT_TRUE(chunk("Table 1; Row 2; Column 2")->Exists());
  EXPECT_FALSE(chunk("Table 1; Row 3")->Exists());
  // The new text has to come after "r1", which proves that the copy went behind the row it was
  // made from and that the source row kept its own text.
  EXPECT_GT(findText(records, "\xE2\x82\xAC new"), findText(records, "r1"));
  // Through a row chunk, keeping the texts.
  ASSERT_EQ(chunk("Table 1; Row 2")->AppendRow(1, 0, nullptr), NOERROR);
  reloadBody(id);
  connect(id);
  EXPECT_TRUE(chunk("Table 1; Row 3; Column 1")->Exists());
}

TEST_F(AppendMethodsTest, TextAfterATableStartsAParagraphAndAnRgbColourIsBracketed) {
  const uint32_t id = storeItem({pabDefinition(1), pabReference(1), textRecord("x")});
  connect(id);
  ASSERT_EQ(chunk("Everything")->AppendTable(1, 1, 0, nullptr, nullptr), NOERROR);
  reloadBody(id);
  connect(id);
  ASSERT_EQ(chunk("Table 1")->AppendText("after", 5, "#336699"), NOERROR);
  const std::vector<Bytes> records = splitRecords(reloadBody(id));
  const long at = findText(records, "after");
  // The slice below reaches two records back from the text, so a missing or too early hit has to
  // stop the test before the iterators leave the vector.
  ASSERT_GE(at, 4);
  // The text follows the table's end directly, its colour bracketed.
  const std::vector<uint16_t> around =
      signatures(std::vector<Bytes>(records.begin() + at - 2, records.begin() + at + 3));
  EXPECT_EQ(around, (std::vector<uint16_t>{SIG_CD_TABLEEND, SIG_CD_BEGIN, SIG_CD_TEXT, SIG_CD_COLOR, SIG_CD_END}));
  const Bytes& color = records[static_cast<size_t>(at) + 1];
  // Red, green and blue are the fourth, third and second byte from the end of the colour record,
  // so "#336699" is read as 0x33, 0x66 and 0x99. The last byte is not checked.
  EXPECT_EQ(color[color.size() - 4], 0x33);
  EXPECT_EQ(color[color.size() - 3], 0x66);
  EXPECT_EQ(color[color.size() - 2], 0x99);
}

TEST_F(AppendMethodsTest, PageBreakIsAParagraphThatPaginatesBefore) {
  const uint32_t id = storeItem(ThreeParagraphs());
  connect(id);
  ASSERT_EQ(chunk("Everything")->AppendPageBreak(), NOERROR);
  const std::vector<Bytes> records = splitRecords(reloadBody(id));
  const long three = findText(records, "three");
  // Everything behind the record of "three" was added by the page break, since that text was the
  // last record of the item.
  const std::vector<Bytes> tail(records.begin() + three + 1, records.end());
  EXPECT_EQ(signatures(tail), (std::vector<uint16_t>{SIG_CD_PARAGRAPH, SIG_CD_PABDEFINITION, SIG_CD_PABREFERENCE,
                                                     SIG_CD_TEXT, SIG_CD_PARAGRAPH, SIG_CD_TEXT}));
  // The flags stand at byte 62 of the definition, and only the paginate bit is tested so that
  // other flags may be set.
  EXPECT_TRUE(get16(tail[1].data() + 62) & 0x0001);  // paginate before
  // The reference has to name the definition stored just before it. If it named definition 1, the
  // new paragraph would not get the page break.
  EXPECT_EQ(get16(tail[2].data() + 2), get16(tail[1].data() + 4));
}

// Two names taken: the attachment becomes "Att1" with the file's extension.
TEST_F(AppendMethodsTest, AttachmentNamesSkipTakenOnes) {
  const std::string pdf = diskFile("report.pdf", "%PDF-1.4");
  const uint32_t id = storeItem({textRecord("x")});
  connect(id);
  // Both files are attached straight to the note, which takes the file's own name and the first
  // substitute. The append therefore has to pass over "report.pdf" and "Att0.pdf" and arrive at
  // "Att1.pdf".
  ASSERT_EQ(HostAttachFile(item_->Handle, "$FILE", 5, pdf.c_str(), "report.pdf", 0), NOERROR);
  ASSERT_EQ(HostAttachFile(item_->Handle, "$FILE", 5, pdf.c_str(), "Att0.pdf", 0), NOERROR);
  ASSERT_EQ(chunk("Everything")->AppendFileAttachment(pdf.c_str(), nullptr, 0, "HideIcon=No"), NOERROR);
  char found[kAttachmentNameSize];
  EXPECT_EQ(GetAttachmentExactName(item_->Handle, "Att1.pdf", found), NOERROR);
  // The option string of the call must not stay in the shared work state, where a later append
  // without options would find it.
  EXPECT_EQ(session_->WorkState->CallOptions, nullptr);

  // The graphic's attach road names its attachment the same way.
  ASSERT_EQ(chunk("Everything")->AppendGraphic("file", pdf.c_str(), "Attach=Yes"), NOERROR);
  EXPECT_EQ(GetAttachmentExactName(item_->Handle, "Att2.pdf", found), NOERROR);
  reloadBody(id);
  connect(id);
  EXPECT_TRUE(chunk("Graphic 1")->Exists());
}

// The icons of many attached files in one edit are stored byte for byte as
// the edits they stand for (an icon each, a blank between) store them: after
// paragraphs, after a table, behind a new paragraph, with drawn and plain
// icons, names of any script, a name with a path and one the note holds
// already (its icon names "Att0").
TEST_F(AppendMethodsTest, AttachedFileIconsInOneEditAsOneByOne) {
  // A starting item for both runs. With newParagraph set, a new line with the paragraph flag is
  // appended first, so the icons follow an edit that has not been committed yet.
  struct Start {
    const char* name;
    std::vector<Bytes> records;
    bool newParagraph;
  };
  const std::vector<Start> starts = {
      {"paragraphs", ThreeParagraphs(), false},
      {"paragraphs and a new one", ThreeParagraphs(), true},
      {"tables", walktest::TwoTables(), true},
      {"one text", {textRecord("€ 予算")}, false},
  };
  // Three special names come first because the checks at the end go by index: a plain one, one
  // with a path, and one that differs only in case from the attachment the note gets below.
  std::vector<std::string> names = {"report.pdf", "dir/inner.txt", "held.pdf"};
  // Forty more names alternate between two scripts, and those whose number divides by three have
  // no extension. The last one is number 39, which is odd and divisible by three: "отчёт-39"
  // without an extension.
  for (int i = 0; i < 40; ++i)
    names.push_back(HostTextFromUtf8((i % 2 ? "отчёт-" : "予算 😀 ") + std::to_string(i) + (i % 3 ? ".pdf" : "")));
  const std::string held = diskFile("held.pdf", "%PDF-1.4 €");
  for (const Start& start : starts) {
    SCOPED_TRACE(start.name);
    // Index 0 holds the item written icon by icon and index 1 the one written in a single edit.
    Bytes stored[2];
    for (int batch = 0; batch < 2; ++batch) {
      const uint32_t id = storeItem(start.records);
      connect(id);
      // The attachment has to be there before the icons are made, since the name for "held.pdf" is
      // chosen against what the note already holds.
      ASSERT_EQ(HostAttachFile(item_->Handle, "$FILE", 5, held.c_str(), "HELD.pdf", 0), NOERROR);
      // Keeps the edits in the record cache until Commit below writes them, so both runs are
      // compared after a single store.
      item_->CacheRecords = 1;
      // Set to the same number in both runs, because a different split between drawn and plain
      // icons would give different bytes.
      item_->state->captionsLeft = 2;  // the others plain
      QuelmRTChunk* c = chunk("Everything");
      if (start.newParagraph) {
        ASSERT_EQ(c->AppendNewLines(1, 1), NOERROR);
      }
      if (batch) {
        ASSERT_EQ(AppendAttachedFileIcons(c, names, " "), NOERROR);
      } else {
        for (size_t i = 0; i < names.size(); ++i) {
          // The blank goes between two icons and not before the first, which is how the single
          // edit places its separator.
          if (i > 0) {
            ASSERT_EQ(c->AppendText(" ", 1, nullptr), NOERROR);
          }
          // AlreadyAttached keeps the call from attaching anything: most of these names have no
          // file on disk, and the note is checked below to hold only "HELD.pdf".
          ASSERT_EQ(c->AppendFileAttachment(names[i].c_str(), names[i].c_str(), 0, "AlreadyAttached=Yes"), NOERROR);
        }
      }
      // The names and options belong to the call alone and have to be gone from the work state
      // once it returns, in both runs.
      EXPECT_EQ(session_->WorkState->CallOptions, nullptr);
      EXPECT_EQ(session_->WorkState->FileIconNames, nullptr);
      ASSERT_EQ(item_->Commit(), NOERROR);
      stored[batch] = reloadBody(id);
      DHANDLE note = 0;
      ASSERT_EQ(HostNoteOpen(db, id, 0, &note), NOERROR);
      EXPECT_EQ(AttachmentNames(note), std::vector<std::string>{"HELD.pdf"});
      HostNoteClose(note);
    }
    // Byte equality covers record order, paragraph numbers and separators at once. The name checks
    // that follow guard against both runs being wrong in the same way.
    EXPECT_EQ(stored[1], stored[0]);
    const std::vector<Bytes> records = splitRecords(stored[1]);
    std::vector<std::string> named;  // the attachment name of each icon
    // The attachment name starts at byte 12 of the hotspot record. strnlen stops at its zero byte
    // or at the record's end, so a name without a terminator can't be read past the record.
    for (const Bytes& r : records)
      if (sig(r) == SIG_CD_HOTSPOTBEGIN && r.size() > 12)
        named.emplace_back(reinterpret_cast<const char*>(r.data() + 12), strnlen(reinterpret_cast<const char*>(r.data() + 12), r.size() - 12));
    ASSERT_EQ(named.size(), names.size());
    // Only the last part of a path becomes the attachment name.
    EXPECT_EQ(named[1], "inner.txt");
    EXPECT_EQ(named[2], "Att0.pdf");  // "held.pdf" is taken, in any case
    EXPECT_EQ(named.back(), names.back());
  }
}

// An icon that cannot be made (a name left empty) fails the whole edit: the
// item holds none of the icons before it, stored or cached, and the call's
// state is cleared.
TEST_F(AppendMethodsTest, AFailedIconLeavesTheItemAsItWas) {
  const uint32_t id = storeItem(ThreeParagraphs());
  connect(id);
  // Read before the cache is used, as the stored state that the last check returns to.
  const Bytes before = reloadBody(id);
  connect(id);
  item_->CacheRecords = 1;
  QuelmRTChunk* c = chunk("Everything");
  // Puts an edit in the cache first. The failing call must take back its own icons and leave this
  // earlier edit alone, which an empty cache could not show.
  ASSERT_EQ(c->AppendNewLines(1, 1), NOERROR);
  const std::vector<Bytes> cached = cachedRecords();
  // The empty name comes third, so two icons have already been made when the edit fails and there
  // is something to take back.
  const std::vector<std::string> names = {"отчёт.pdf", "予算.txt", "", "last.pdf"};
  EXPECT_EQ(AppendAttachedFileIcons(c, names, " "), STS_BAD_ARGUMENT);
  EXPECT_EQ(cachedRecords(), cached);
  EXPECT_EQ(session_->WorkState->CallOptions, nullptr);
  EXPECT_EQ(session_->WorkState->FileIconNames, nullptr);
  EXPECT_EQ(session_->WorkState->FileIconSeparator, nullptr);
  // The new line is still only cached. The flag is cleared before connecting again, so the item is
  // not treated as changed and the stored body can be compared with the one read at the start.
  item_->Modified = 0;
  connect(id);
  EXPECT_EQ(reloadBody(id), before);
}

TEST_F(AppendMethodsTest, ButtonScriptGoesIntoTheTemplate) {
  const uint32_t id = storeItem({textRecord("x")});
  connect(id);
  ASSERT_EQ(chunk("Everything")->AppendHotspot("Button LotusScript", "Print \"hi\"", 11, nullptr, "Go", 2), NOERROR);
  // The script text starts 12 bytes into the session's buffer, and TextLength is used as the
  // length of the text behind that point.
  const std::string carried(session_->TextBuffer + 12, session_->TextLength);
  EXPECT_EQ(carried.rfind("'++LotusScript Development Environment:2:5:(Options):0:66\n\n", 0), 0u);
  EXPECT_NE(carried.find("Declare Sub Click(Source As Button)\n\n"), std::string::npos);
  const std::string tail =
      "'++LotusScript Development Environment:2:2:Click:1:12\nSub Click(Source As Button)\n"
      "Print \"hi\"\nEnd Sub";
  // The code has to stand as the body of the Click sub at the very end, after the options and
  // declarations checked above.
  EXPECT_EQ(carried.substr(carried.size() - tail.size()), tail);
  // A code that has its Click sub follows the template as it is.
  ASSERT_EQ(chunk("Everything")
                ->AppendHotspot("BUTTON LOTUSSCRIPT", "sub click(Source As Button)\nEnd Sub", 35, nullptr, "Go", 2),
            NOERROR);
  const std::string again(session_->TextBuffer + 12, session_->TextLength);
  // The 36 bytes are the 35 bytes of code and the newline before them. The code spells "sub click"
  // in lower case, so finding an existing sub must not depend on case.
  EXPECT_EQ(again.substr(again.size() - 36), "\nsub click(Source As Button)\nEnd Sub");
  // Visible text of length 0 is "Action Hotspot".
  ASSERT_EQ(chunk("Everything")->AppendHotspot("ACTION", "@True", 5, nullptr, nullptr, 0), NOERROR);
  const std::vector<Bytes> records = splitRecords(reloadBody(id));
  EXPECT_GE(findText(records, "Action Hotspot"), 0);
  connect(id);
  // The two script buttons are counted apart from the action hotspot, which is why the last append
  // is found as number 1 of its own kind.
  EXPECT_TRUE(chunk("Button 2")->Exists());
  EXPECT_TRUE(chunk("ActionHotspot 1")->Exists());
}

TEST_F(AppendMethodsTest, NewLinesAreAtMostThirtyTwo) {
  const uint32_t id = storeItem({textRecord("x")});
  connect(id);
  ASSERT_EQ(chunk("Everything")->AppendNewLines(40, 1), NOERROR);
  const std::vector<Bytes> records = splitRecords(reloadBody(id));
  ASSERT_GE(records.size(), 4u);
  // Each new line is stored as one zero byte, so the 40 asked for become 32 bytes in a single text
  // record. The call still returns NOERROR, so a caller is not told that the number was cut.
  EXPECT_EQ(textOf(records[1]), std::string(32, '\0'));
  EXPECT_EQ(sig(records[2]), SIG_CD_PARAGRAPH);  // the flag starts a new paragraph
}

// The image map area goes behind a graphic target.
TEST_F(AppendMethodsTest, ImageHotspotIsAddedToTheGraphic) {
  const uint32_t id = storeItem({textRecord("x")});
  connect(id);
  ASSERT_EQ(chunk("Everything")->AppendGraphic("URL", "http://example.org/p.gif", nullptr), NOERROR);
  // The graphic has to be stored and the item connected again before "Graphic 1" is addressed,
  // because the area is attached to an existing graphic.
  reloadBody(id);
  connect(id);
  // The code length is given as 0 although the code is not empty, and the call still has to
  // succeed.
  ASSERT_EQ(chunk("Graphic 1")->SetImageHotspot("FORMULA", "@True", 0, "TabIndex=2", "rect 0 0 10 10", 0), NOERROR);
  EXPECT_EQ(session_->WorkState->CallOptions, nullptr);
  reloadBody(id);
  connect(id);
  // One call has to produce both chunks: the map and the hotspot area that belongs to it.
  EXPECT_TRUE(chunk("ImageMap 1")->Exists());
  EXPECT_TRUE(chunk("GraphicHotspot 1")->Exists());
}

// Each refusal: its status, its message when it has one, and the stored
// item byte for byte as it was.
struct Refusal {
  // A status of 0xFFFF stands for any failing status. The message is compared as a prefix, so
  // "Tarno: " matches whatever reason follows it. A null message or an errorCode of 0 means that
  // this check is left out.
  const char* name;
  const char* target;
  std::function<uint16_t(QuelmRTChunk*)> call;
  uint16_t status;
  const char* message;
  uint16_t errorCode;
};

TEST_F(AppendMethodsTest, RefusedAndFailedAppendsLeaveTheItemAsItWas) {
  const std::string dbName = dbPath;
  const std::string missing = dataDir() + "/no-such-file.gif";
  const char* const cells[1] = {nullptr};
  const std::vector<Refusal> cases = {
      {"graphic kind", "Everything", [](QuelmRTChunk* c) { return c->AppendGraphic("PICTURE", "a.gif", nullptr); },
       STS_BAD_ARGUMENT, nullptr, 0},
      {"graphic already attached", "Everything",
       [](QuelmRTChunk* c) { return c->AppendGraphic("ATTACHMENT", "a.gif", nullptr); }, STS_NOT_SUPPORTED, nullptr, 0},
      {"graphic file that cannot be attached", "Everything",
       [&](QuelmRTChunk* c) { return c->AppendGraphic("FILE", missing.c_str(), "Attach=Yes"); }, 0xFFFF, nullptr, 0},
      {"graphic file without a filter", "Everything",
       [&](QuelmRTChunk* c) { return c->AppendGraphic("", missing.c_str(), nullptr); }, 0xFFFF, nullptr, 0},
      {"hotspot without a type", "Everything",
       [](QuelmRTChunk* c) { return c->AppendHotspot("TEXT", "x", 1, nullptr, "t", 1); }, STS_BAD_ARGUMENT, nullptr, 0},
      {"script pop-up", "Everything",
       [](QuelmRTChunk* c) { return c->AppendHotspot("POPUP JAVASCRIPT", "x", 1, nullptr, "t", 1); }, STS_BAD_ARGUMENT,
       "Tarno: Error in argument #1", 20017},
      {"subform in a document", "Everything",
       [](QuelmRTChunk* c) { return c->AppendHotspot("SUBFORM", "\"Sub\"", 5, nullptr, "t", 1); }, STS_BAD_ARGUMENT,
       "Tarno: Attempt to add subform to data document failed", 20017},
      {"file upload in a document", "Everything",
       [](QuelmRTChunk* c) { return c->AppendHotspot("FILE UPLOAD", nullptr, 0, nullptr, "t", 1); }, STS_BAD_ARGUMENT,
       "Tarno: Attempt to add file upload to data document failed", 20017},
      {"formula that does not compile", "Everything",
       [](QuelmRTChunk* c) { return c->AppendHotspot("ACTION", "@If(", 4, nullptr, "t", 1); }, STS_BAD_ARGUMENT,
       "Tarno: ", 20017},
      {"action without code", "Everything",
       [](QuelmRTChunk* c) { return c->AppendHotspot("ACTION", nullptr, 0, nullptr, "t", 1); }, 0xFFFF, nullptr, 0},
      {"image hotspot language", "Everything",
       [](QuelmRTChunk* c) { return c->SetImageHotspot("BASIC", "x", 1, nullptr, nullptr, 0); }, STS_GENERIC_FAILURE,
       nullptr, 0},
      {"image hotspot JavaScript", "Everything",
       [](QuelmRTChunk* c) { return c->SetImageHotspot("JAVASCRIPT", "alert('x')", 0, nullptr, "rect 0 0 9 9", 0); },
       STS_NOT_SUPPORTED, nullptr, 0},
      {"image hotspot LotusScript", "Everything",
       [](QuelmRTChunk* c) { return c->SetImageHotspot("LOTUSSCRIPT", "Print 1", 7, nullptr, nullptr, 0); },
       STS_NOT_SUPPORTED, nullptr, 0},
      {"image hotspot formula", "Everything",
       [](QuelmRTChunk* c) { return c->SetImageHotspot("Formula", "@If(", 4, nullptr, nullptr, 0); }, 20017,
       "Tarno: ", 0},
      {"layer top", "Everything",
       [](QuelmRTChunk* c) {
         // The blank inside "1 px" is the fault here. The four layer cases each spoil one measure
         // and leave the others null, so the message has to name the right one.
         return c->AppendLayer("1 px", nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr, 0);
       },
       20017, "TARNO: Invalid 'top' for AppendLayer. No spaces or semicolons!", 20017},
      {"layer left", "Everything",
       [](QuelmRTChunk* c) { return c->AppendLayer(nullptr, "1;", nullptr, nullptr, 0, nullptr, nullptr, nullptr, 0); },
       20017, "TARNO: Invalid 'left' for AppendLayer. No spaces or semicolons!", 20017},
      {"layer height", "Everything",
       [](QuelmRTChunk* c) {
         // A blank between two letters is refused for the height as it is for the top, while the
         // left and width cases try the semicolon.
         return c->AppendLayer(nullptr, nullptr, "a b", nullptr, 0, nullptr, nullptr, nullptr, 0);
       },
       20017, "TARNO: Invalid 'height' for AppendLayer. No spaces or semicolons!", 20017},
      {"layer width", "Everything",
       [](QuelmRTChunk* c) { return c->AppendLayer(nullptr, nullptr, nullptr, ";", 0, nullptr, nullptr, nullptr, 0); },
       20017, "TARNO: Invalid 'width' for AppendLayer. No spaces or semicolons!", 20017},
      {"link without ':'", "Everything",
       [](QuelmRTChunk* c) {
         // Sixteen characters long like a replica id, but "G" is no hexadecimal digit; without a
         // ':' it can't be taken as an address either.
         return c->AppendLink("t", 1, "0123456789ABCDEG", nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr, 0);
       },
       STS_BAD_ARGUMENT, nullptr, 0},
      {"paragraph hide formula", "Everything",
       [](QuelmRTChunk* c) { return c->AppendParagraph(nullptr, nullptr, "@If(", 4); }, STS_GENERIC_FAILURE,
       "Tarno: ", 0},
      {"table rows 0", "Everything", [&](QuelmRTChunk* c) { return c->AppendTable(0, 1, 0, nullptr, cells); }, 20017,
       nullptr, 0},
      {"table rows 256", "Everything", [&](QuelmRTChunk* c) { return c->AppendTable(256, 1, 0, nullptr, cells); },
       20017, nullptr, 0},
      {"table columns 0", "Everything", [&](QuelmRTChunk* c) { return c->AppendTable(1, 0, 0, nullptr, cells); }, 20017,
       nullptr, 0},
      {"table columns 65", "Everything", [&](QuelmRTChunk* c) { return c->AppendTable(1, 65, 0, nullptr, nullptr); },
       20017, nullptr, 0},
      {"row on a paragraph", "Paragraph 1", [](QuelmRTChunk* c) { return c->AppendRow(1, 0, nullptr); }, 20016, nullptr,
       0},
      {"row of a table that has none", "Everything",
       [](QuelmRTChunk* c) { return c->DefineSubChunk("Table 1")->AppendRow(1, 0, nullptr); }, 0xFFFF, nullptr, 0},
      {"item without a database", "Everything", [](QuelmRTChunk* c) { return c->AppendRTItem("", nullptr, 1, "Body"); },
       20017, nullptr, 0},
      {"missing item", "Everything",
       [&](QuelmRTChunk* c) { return c->AppendRTItem("", dbName.c_str(), item_->NoteID, "Nothing"); }, STS_BAD_ARGUMENT,
       nullptr, 0},
      {"chunk that addresses nothing", "Everything",
       [&](QuelmRTChunk* c) { return c->AppendRTChunk("", dbName.c_str(), item_->NoteID, "Body", "Table 3", 0); },
       STS_END_OF_WALK, nullptr, 0},
      {"subform that is not there", "Everything", [](QuelmRTChunk* c) { return c->AppendSubformBody("Missing"); },
       0xFFFF, nullptr, 0},
      {"import with an unknown filter", "Everything",
       [](QuelmRTChunk* c) { return c->AppendImportFile("notes.xyz", "NoFilter"); }, 0xFFFF, nullptr, 0},
      {"attachment of a missing file", "Everything",
       [&](QuelmRTChunk* c) { return c->AppendFileAttachment(missing.c_str(), nullptr, 0, "X=1"); }, 0xFFFF, nullptr,
       0},
  };
  for (const Refusal& k : cases) {
    SCOPED_TRACE(k.name);
    // Each refusal gets its own item, so a case that does leave something behind can't upset the
    // ones after it.
    const uint32_t id = storeItem(ThreeParagraphs());
    connect(id);
    const Bytes before = reloadBody(id);
    DHANDLE note = 0;
    ASSERT_EQ(HostNoteOpen(db, id, 0, &note), NOERROR);
    // The whole note is recorded as well as the body, because a failed append could leave an
    // attachment or another item while the body stays the same.
    const std::vector<ItemDump> noteBefore = dump(note);
    HostNoteClose(note);
    connect(id);
    // Cleared after connecting, so the last message looked at below was echoed by the call itself.
    gEchoed.clear();
    QuelmRTChunk* c = chunk(k.target);
    // Set to 0 first, so a code found afterwards was set by this call.
    c->errorCode = 0;
    const uint16_t status = k.call(c);
    if (k.status == 0xFFFF) {
      EXPECT_NE(status, NOERROR);  // the engine's or the host's own status
    } else {
      EXPECT_EQ(status, k.status);
    }
    if (k.message) {
      ASSERT_FALSE(gEchoed.empty());
      // rfind with position 0 can only match at the start, which makes it a prefix test. The full
      // message is printed when it fails.
      EXPECT_EQ(gEchoed.back().rfind(k.message, 0), 0u) << gEchoed.back();
    }
    if (k.errorCode) {
      EXPECT_EQ(c->errorCode, k.errorCode);
    }
    // A refusal must clean up like a success does. Options or cell strings left in the work state
    // would be picked up by the next call in the same session.
    EXPECT_EQ(session_->WorkState->CallOptions, nullptr);
    for (char* staged : session_->WorkState->TableStaging.cellTexts) EXPECT_EQ(staged, nullptr);
    EXPECT_EQ(reloadBody(id), before);
    ASSERT_EQ(HostNoteOpen(db, id, 0, &note), NOERROR);
    EXPECT_EQ(dump(note), noteBefore);  // no stray attachment either
    HostNoteClose(note);
  }
}

// A link target that is neither a replica id nor holds ':' is refused with
// only the target kept; a replica id, also with ':' between its halves,
// makes a Notes link.
TEST_F(AppendMethodsTest, LinkWithoutColonKeepsOnlyItsTarget) {
  const uint32_t id = storeItem({textRecord("x")});
  connect(id);
  QuelmRTChunk* c = chunk("Everything");
  EXPECT_EQ(c->AppendLink("Doc", 3, "0123456789ABCDEG", "view", "note", "comment", 7, "hint", 4, "anchor", 6),
            STS_BAD_ARGUMENT);
  ASSERT_NE(c->stringSlots[0], nullptr);
  EXPECT_STREQ(c->stringSlots[0], "0123456789ABCDEG");
  // View, note, comment, hint and anchor were all given, yet none may be kept. The empty slots
  // show that the target is judged before the other texts are stored.
  for (int i = 1; i < 6; ++i) EXPECT_EQ(c->stringSlots[i], nullptr);
  EXPECT_EQ(c->slotCount, 3);
  // With ':' the slots hold every text and the link is a URL link.
  EXPECT_EQ(c->AppendLink("Doc", 3, "notes://server/db.nsf", "view", nullptr, "comment", 7, nullptr, 0, nullptr, 0),
            NOERROR);
  EXPECT_EQ(c->slotCount, 4);
  EXPECT_STREQ(c->stringSlots[1], "view");
  // A null argument leaves its own slot empty and does not move the later texts forward, so the
  // slots keep their fixed meaning.
  EXPECT_EQ(c->stringSlots[2], nullptr);
  EXPECT_EQ(c->AppendLink("Db", 2, "01234567:89ABCDEF", nullptr, nullptr, "comment", 0, nullptr, 0, nullptr, 0),
            NOERROR);
  EXPECT_EQ(c->slotCount, 3);
  // The ':' between the halves is taken out, so the slot holds the same 16 digits as an id written
  // without it.
  EXPECT_STREQ(c->stringSlots[0], "0123456789ABCDEF");
  reloadBody(id);
  connect(id);
  // Three calls, but two links: one URL link and one document link. A second URL link would mean
  // that the refused target or the replica id had been written as an address.
  EXPECT_TRUE(chunk("URLLink 1")->Exists());
  EXPECT_TRUE(chunk("Doclink 1")->Exists());
  EXPECT_FALSE(chunk("URLLink 2")->Exists());
}

// The layer goes in without a hide formula that does not compile; the
// caller hears of the formula.
TEST_F(AppendMethodsTest, LayerWithABadHideFormulaStillGoesIn) {
  const uint32_t id = storeItem({textRecord("x")});
  connect(id);
  QuelmRTChunk* c = chunk("Everything");
  const uint16_t status = c->AppendLayer(nullptr, nullptr, nullptr, nullptr, 0, "Text='L'", nullptr, "@If(", 4);
  // A failing status does not mean here that nothing was written. The layer is in the item all the
  // same, so a caller that repeats the call after this error would add a second one.
  EXPECT_NE(status, NOERROR);
  EXPECT_EQ(c->errorCode, 20017);
  reloadBody(id);
  connect(id);
  EXPECT_TRUE(chunk("Layer 1")->Exists());
}

// An append on an item its note does not have reports it and writes nothing.
TEST_F(AppendMethodsTest, AppendToAnItemTheNoteLacksReportsIt) {
  const uint32_t id = storeItem({textRecord("x")});
  connect(id);
  QuelmRTChunk* c = chunk("Everything");
  // The chunk is made before the item is deleted, so it still points at an item that the open note
  // no longer has.
  ASSERT_EQ(HostItemDelete(item_->Handle, "Body", 4), NOERROR);
  EXPECT_NE(c->AppendText("y", 1, nullptr), NOERROR);
  // Table, link, layer, graphic and hotspot are tried as well as text, so that each of these
  // methods is seen to report the missing item itself.
  EXPECT_NE(c->AppendTable(1, 1, 0, nullptr, nullptr), NOERROR);
  EXPECT_NE(c->AppendLink("t", 1, "http://example.org", nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr, 0), NOERROR);
  EXPECT_NE(c->AppendLayer(nullptr, nullptr, nullptr, nullptr, 0, "Text='L'", nullptr, nullptr, 0), NOERROR);
  EXPECT_NE(c->AppendGraphic("URL", "http://example.org/p.gif", nullptr), NOERROR);
  EXPECT_NE(c->AppendHotspot("ACTION", "@True", 5, nullptr, "t", 1), NOERROR);
  // No value under the name "Body" may exist afterwards: a failed append must not create the item
  // anew.
  EXPECT_EQ(values(item_->Handle, "Body").size(), 0u);
}

}  // namespace
}  // namespace altertest
