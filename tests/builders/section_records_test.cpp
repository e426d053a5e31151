// Sections built around a target through the make-section action of the
// alteration engine, stored and loaded back.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "alteration_bench.h"
#include "builders/section_records.h"
#include "core/signatures.h"
#include "core/status.h"
#include "core/alter_contract.h"
#include "support/host_fixture.h"
#include "support/record_dump.h"

namespace {

using namespace testsupport;
using altertest::AlterationTest;

// The action number given to AlterRichText to put a section around the chunk's targets.
constexpr uint16_t kMakeSection = 2404;

// Both sides are turned into dumps before they are compared, so a mismatch reads as records and
// not as raw bytes. An empty golden list prints the actual records as quoted lines ready to paste
// in, and still fails, so an unfinished test cannot pass.
void expectGolden(const std::vector<Bytes>& actual, const std::vector<std::string>& golden) {
  if (golden.empty()) {  // while a golden sequence is being written
    for (const Bytes& r : actual) std::printf("      \"%s\",\n", HexBytes(r).c_str());
    ADD_FAILURE() << "no golden sequence";
    return;
  }
  EXPECT_EQ(DumpRecords(actual), DumpHexRecords(golden));
}

// Each makeSection call stores its own item, so cases in a loop do not build on one another. The
// returned records come from the reloaded body and show what was stored, also after a refused
// call.
class SectionRecordsTest : public AlterationTest {
 protected:
  // Puts a section with the title around the chunk's targets; the stored records.
  std::vector<Bytes> makeSection(const std::vector<Bytes>& records, const char* title, const char* options,
                                 const char* font = nullptr, STATUS expected = NOERROR,
                                 const char* definition = "Everything") {
    noteId_ = storeItem(records);
    connect(noteId_);
    QuelmRTChunk* c = chunk(definition);
    // The section options travel through WorkState->CallOptions, while the title and the font are
    // arguments of the call. The pointer has to be set before the call.
    session_->WorkState->CallOptions = options;
    c->AlterRichText(kMakeSection, 0, 0, 0, 0, title, font, nullptr, nullptr);
    // The session outlives this call and the pointer refers to the caller's string, so it is
    // cleared before it can be seen by a later action.
    session_->WorkState->CallOptions = nullptr;
    EXPECT_EQ(c->lastStatus, expected);
    return splitRecords(reloadBody(noteId_));
  }

  // The flags of the first section title record.
  static uint32_t titleFlags(const std::vector<Bytes>& records) {
    // The size check comes first, so the words at offsets 4 and 6 are read only from records that
    // hold them. The low word comes first: bytes 00 00 00 14 give 0x0000 and 0x1400, together
    // 0x14000000.
    for (const Bytes& r : records)
      if (r.size() >= 8 && get16(r.data()) == SIG_CD_SECTION_BAR)
        return get16(r.data() + 4) | (static_cast<uint32_t>(get16(r.data() + 6)) << 16);
    // The flags expected in this file are nonzero, so a missing title record fails the comparison.
    return 0;
  }

  uint32_t noteId_ = 0;
};

// No options: the section's records in order, title flags 0x14000000, and
// the closing hotspot end behind the target.
TEST_F(SectionRecordsTest, PlainSection) {
  auto out = makeSection({textRecord("inside")}, "Titel", nullptr);
  expectGolden(out, {
      "85 ff 08 00 01 00 00 0a",
      "81 02",
      "83 04 01 00",
      "85 ff 08 00 01 00 00 0a",
      "dd 06 00 00 ad ff",
      "ad ff 0c 00 0c 00 08 00 00 00 00 00",
      "dd 06 00 00 ac ff",
      "ac ff 14 00 00 00 00 14 01 00 00 0a 00 00 54 69 74 65 6c 00",
      "d2 08 01 00 00 00 00 00",
      "de 06 00 00 ac ff",
      "85 ff 08 00 01 00 00 0a",
      "81 02",
      "83 04 01 00",
      "85 ff 0e 00 01 00 00 0a 69 6e 73 69 64 65",
      "ae 02",
      "de 06 00 00 ae 00",
      "81 02",
      "83 04 01 00",
      "85 ff 08 00 01 00 00 0a",
  });
  EXPECT_EQ(titleFlags(out), 0x14000000u);
  // A new connection finds the section in the stored item. The missing "Section 2" shows that one
  // call made exactly one section.
  connect(noteId_);
  EXPECT_EQ(chunk("Section 1")->Exists(), 1);
  EXPECT_EQ(chunk("Section 2")->Exists(), 0);
}

// A reply quotation: its own paragraph definition one above the item's
// highest, shifted left and left-justified, and the style record 19.
TEST_F(SectionRecordsTest, ReplyQuotation) {
  // The item's only definition has id 6, so the section must take 7. Margins and justification are
  // set to values the reply style has to change, which makes each change visible: 1440 less a
  // quarter inch of 360 is 1080.
  Bytes indented = pabDefinition(6);
  put16(indented, 14, 1440);  // left margin
  put16(indented, 18, 1440);  // first line
  put16(indented, 6, 3);      // centred
  auto out = makeSection({indented, pabReference(6), textRecord("quoted")}, "Re: plan", "BorderStyle='PostReply' ",
                         "Arial 12pt BLUE");
  // The title's paragraph refers to definition 7. The quoted text and the paragraph closing the
  // section refer to 6 again, so the item's own layout is not altered by the reply style.
  expectGolden(out, {
      "85 ff 08 00 01 00 00 0a",
      "81 02",
      "82 ff 46 00 07 00 00 00 00 00 00 00 00 00 38 04 00 00 38 04 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01 00 00 00 00 00 00",
      "83 04 07 00",
      "85 ff 08 00 01 00 00 0a",
      "dd 06 00 00 ad ff",
      "ad ff 0c 00 0c 00 08 00 00 00 00 00",
      "dd 06 00 00 ac ff",
      "ac ff 17 00 10 80 00 04 01 00 04 0c 00 00 52 65 3a 20 70 6c 61 6e 00",
      "62 0e 01 00 80 00 00 00 00 00 13 00 00 00",
      "d2 08 01 00 00 00 00 00",
      "de 06 00 00 ac ff",
      "85 ff 08 00 01 00 00 0a",
      "81 02",
      "83 04 06 00",
      "85 ff 08 00 01 00 00 0a",
      "82 ff 46 00 06 00 03 00 00 00 00 00 00 00 a0 05 00 00 a0 05 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00",
      "83 04 06 00",
      "85 ff 0e 00 01 00 00 0a 71 75 6f 74 65 64",
      "ae 02",
      "de 06 00 00 ae 00",
      "81 02",
      "83 04 06 00",
      "85 ff 08 00 01 00 00 0a",
  });
  EXPECT_EQ(titleFlags(out), 0x04008010u);
  // Guards the fixed index below; the new definition must be the third record.
  ASSERT_GE(out.size(), 3u);
  EXPECT_EQ(get16(out[2].data() + 4), 7);     // one above the highest id
  EXPECT_EQ(get16(out[2].data() + 6), 0);     // left-justified
  EXPECT_EQ(get16(out[2].data() + 14), 1080);  // a quarter inch further left
}

TEST_F(SectionRecordsTest, ExpandRules) {
  // The two options add 0x22 to the plain flags 0x14000000. The border part stays at its default
  // because no BorderStyle is given.
  auto out = makeSection({textRecord("inside")}, "Abc", "ExpandPreview=Auto-Expand Expanded=yes");
  expectGolden(out, {
      "85 ff 08 00 01 00 00 0a",
      "81 02",
      "83 04 01 00",
      "85 ff 08 00 01 00 00 0a",
      "dd 06 00 00 ad ff",
      "ad ff 0c 00 0c 00 08 00 00 00 00 00",
      "dd 06 00 00 ac ff",
      "ac ff 12 00 22 00 00 14 01 00 00 0a 00 00 41 62 63 00",
      "d2 08 01 00 00 00 00 00",
      "de 06 00 00 ac ff",
      "85 ff 08 00 01 00 00 0a",
      "81 02",
      "83 04 01 00",
      "85 ff 0e 00 01 00 00 0a 69 6e 73 69 64 65",
      "ae 02",
      "de 06 00 00 ae 00",
      "81 02",
      "83 04 01 00",
      "85 ff 08 00 01 00 00 0a",
  });
  EXPECT_EQ(titleFlags(out), 0x14000022u);
}

// Every option word of the title flags and the border styles.
TEST_F(SectionRecordsTest, FlagValues) {
  // The words are matched without regard to case. An unknown border style such as Fancy gives the
  // same flags as None, and an answer other than yes, such as "No" or "maybe", sets no bit.
  // "Collapse" without "Auto-" is ignored as well.
  struct Case {
    const char* options;
    uint32_t flags;
    uint32_t styleRecord;  // 0: none
  } cases[] = {
      {"BorderStyle=TAB", 0x74000000, 1},
      {"BorderStyle=diagtab", 0x74000000, 2},
      {"BorderStyle=Gradient", 0x74000000, 0},
      {"BorderStyle=Twofold", 0x54000000, 0},
      {"BorderStyle=shadow", 0x04000000, 0},
      {"BorderStyle=Box", 0x04000000, 0},
      {"BorderStyle=Single", 0x24000000, 0},
      {"BorderStyle=Double", 0x34000000, 0},
      {"BorderStyle=Triple", 0x44000000, 0},
      {"BorderStyle=WindowCaption", 0x64000000, 0},
      {"BorderStyle=Caption", 0x64000000, 0},
      {"BorderStyle=None", 0x14000000, 0},
      {"BorderStyle=Fancy", 0x14000000, 0},
      {"EditorsOnly=Yes PreviewOnly=YES BorderInvisible=yes TitleHiddenExpanded=Yes", 0x14005005, 0},
      {"EditorsOnly=No Expanded=maybe", 0x14000000, 0},
      {"ExpandReading=Auto-Expand ExpandEditing=auto-expand ExpandPrinting=Auto-Expand", 0x140000D0, 0},
      {"ExpandReading=Auto-Collapse ExpandPreview=Auto-Collapse ExpandEditing=Auto-Collapse "
       "ExpandPrinting=Auto-Collapse",
       0x14000F00, 0},
      {"ExpandReading=Collapse", 0x14000000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    auto out = makeSection({textRecord("inside")}, "T", c.options);
    EXPECT_EQ(titleFlags(out), c.flags);
    // Stays 0 when no style record is written, which is what a styleRecord of 0 in the table
    // expects. The style number is the word at offset 10 of that record.
    uint32_t style = 0;
    for (const Bytes& r : out)
      if (r[0] == SIG_CD_SECTION_STYLE_EXT) style = get16(r.data() + 10);
    EXPECT_EQ(style, c.styleRecord);
  }
}

// A title of four characters: length 19, handed over as 20 bytes.
TEST_F(SectionRecordsTest, TitleRecordLength) {
  // The length is 15 bytes plus the title: 15 + 4 = 19. The length word keeps the odd value while
  // the record takes 20 bytes, so code that walks the records has to round the length up to an
  // even number.
  auto out = makeSection({textRecord("inside")}, "Four", nullptr);
  for (const Bytes& r : out)
    if (get16(r.data()) == SIG_CD_SECTION_BAR) {
      EXPECT_EQ(get16(r.data() + 2), 19);
      EXPECT_EQ(HexBytes(r), "ac ff 13 00 00 00 00 14 01 00 00 0a 00 00 46 6f 75 72 00");
    }
}

// Refused options: a status and a message, the stored item unchanged.
TEST_F(SectionRecordsTest, BadValuesWriteNothing) {
  const std::vector<Bytes> original = {textRecord("inside")};
  // Kept in a variable because the table below stores only a pointer to its characters.
  const std::string longTitle(5000, 't');
  struct Case {
    const char* name;
    const char* title;
    const char* options;
    const char* message;
  } cases[] = {
      {"unterminated option", "T", "BorderStyle='Single Expanded=Yes", "Unterminated value of option BorderStyle="},
      {"title too long", longTitle.c_str(), nullptr, "Section title too long"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each case, so the count of one below covers this case's call alone.
    EchoCapture echo;
    auto out = makeSection(original, c.title, c.options, nullptr, STS_BAD_ARGUMENT);
    // The item must come back exactly as stored, with no opening part of a section left in front
    // of the text.
    EXPECT_EQ(DumpRecords(out), DumpRecords(original));
    EXPECT_NE(std::string(session_->MessageBuffer).find(c.message), std::string::npos) << session_->MessageBuffer;
    EXPECT_EQ(echo.messages().size(), 1u);
  }
}

}  // namespace
