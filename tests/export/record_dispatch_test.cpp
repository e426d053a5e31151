/*
 * Walks hand-built record lists through PrXMLStr and compares the exact bytes it leaves in the
 * output buffer. A test appends records to the fixture's list_, then either calls render with an
 * option string, or calls prepare, adjusts ctx_ and runs PrXMLStr itself to choose depth and mode.
 * Where stub renderers are used, they are attached after each prepare, and they share the calls
 * log and failWith across tests. The last tests feed random records to look for overruns and check
 * how a table takes its paragraph's alignment.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/signatures.h"
#include "core/status.h"
#include "export/close_tags.h"
#include "export/delimited_regions.h"
#include "core/export_contract.h"
#include "export/generation_context.h"
#include "export/output_pipeline.h"
#include "generator_fixture.h"

namespace {
using testsupport::Bytes;
using testsupport::beginRecord;
using testsupport::endRecord;

class DispatchTest : public testsupport::GeneratorTest {};

TEST_F(DispatchTest, PlainText) {
  text("one");
  add(testsupport::paragraph());
  // The explicit length of 8 keeps the embedded zero byte and what follows it. In text output that
  // zero becomes CR LF, 0xFF becomes a space, and < and & stay unescaped.
  text(std::string("two\0x\xff<&", 8));
  add(testsupport::tableBegin());
  EXPECT_EQ(render("NewlineOnParagraph=Yes", GEN_KIND_TEXT), std::string("one\r\ntwo\r\nx <&"));
  // Only the paragraph's break depends on the option; the zero byte inside the second text still
  // gives CR LF.
  EXPECT_EQ(render("", GEN_KIND_TEXT), std::string("onetwo\r\nx <&"));
}

// Finishing closes the row, then the table, then writes pendingCloseText. The second half sets the
// same pending text with no table open and expects nothing, so that text goes out only along with
// an open table.
TEST_F(DispatchTest, FinishClosesAnOpenTableAndFlushes) {
  prepare("Generation=Fragment");
  ctx_->tableOpen = 1;
  ctx_->rowOpen = 1;
  ctx_->pendingCloseText = "</font>";
  EXPECT_EQ(PrXMLStr(ctx_, 0, 0, GEN_MODE_FINISH), 0);
  EXPECT_EQ(output(), "</tr></table></font>");
  prepare("Generation=Fragment");
  ctx_->pendingCloseText = "</font>";
  EXPECT_EQ(PrXMLStr(ctx_, 0, 0, GEN_MODE_FINISH), 0);
  EXPECT_EQ(output(), "");
}

TEST_F(DispatchTest, ABracketedRunIsRenderedOneLevelDeeper) {
  text("a");
  add(beginRecord(0, SIG_CD_TEXTEFFECT));
  text("b", 1, ATTR_BOLD);
  add(endRecord(0, SIG_CD_TEXTEFFECT));
  text("c");
  EXPECT_EQ(render(), "a<b>b</b>c");
  EXPECT_EQ(ctx_->currentRecord, nullptr);
}

// All 300 begins have their ends, so the walk has to come back to the top level: the text inside
// the nesting and the text after it must both survive, however deep the walk really goes.
TEST_F(DispatchTest, DeepBracketsStayBounded) {
  for (int i = 0; i < 300; ++i) add(beginRecord(0, SIG_CD_TEXTEFFECT));
  text("deep");
  for (int i = 0; i < 300; ++i) add(endRecord(0, SIG_CD_TEXTEFFECT));
  text("after");
  EXPECT_EQ(render(), "deepafter");
}

TEST_F(DispatchTest, MailConversionPassesBracketedHtml) {
  // The 15 bytes include a zero byte, which comes out as a space, and 0x82, which comes out as
  // &#233;. The tags pass unescaped and both square brackets disappear.
  text(std::string("[<b>bo\0ld\x82</b>]", 15));
  std::string out = render("iCorvane=Yes");
  EXPECT_NE(out.find("<b>bo ld&#233;</b>"), std::string::npos) << out;
  EXPECT_EQ(out.find('['), std::string::npos) << out;
  FreeRecordListContents(&session_, &list_);
  // The contents were just freed, so the list is reset to empty before the next text is appended.
  list_ = reclist_info{};
  // With no closing bracket this is not a passthrough run: the opening bracket stays and the tags
  // are escaped.
  text("[<b>bold</b>");
  out = render("iCorvane=Yes");
  EXPECT_NE(out.find("[&lt;b&gt;bold&lt;/b&gt;"), std::string::npos) << out;
  // Without the mail presets the brackets are text like any other.
  out = render("Generation=Fragment");
  EXPECT_EQ(out, "[&lt;b&gt;bold&lt;/b&gt;");
}

TEST_F(DispatchTest, TableEndReturnsInsideAndClosesAtTheTop) {
  add(testsupport::tableEnd());
  text("x");
  prepare("Generation=Fragment");
  // Depth 1 stands for a nested walk. It stops with currentRecord still on the table end, leaving
  // the caller to step over it, and writes nothing, not even the text behind it.
  EXPECT_EQ(PrXMLStr(ctx_, 0, 1, 0), 0);
  EXPECT_EQ(ctx_->currentRecord, list_.head);
  EXPECT_EQ(output(), "");
  // At the top the end closes the table element its renderer left open.
  FreeRecordListContents(&session_, &list_);
  list_ = reclist_info{};
  add(testsupport::tableBegin());
  add(testsupport::tableEnd());
  text("x");
  generator_renderers r{};
  // Stands in for a table renderer that returns with its elements open. Close tags are pushed
  // outermost first, so they come off as </td></tr></table>, and the table end at depth 0 must
  // write them before the x. The renderer moves past its own record.
  r.table = [](xmlgen_info* ctx, uint16_t, uint16_t) -> STATUS {
    AppendOutput(ctx, "<table><tr><td>", 15);
    PushCloseTag(ctx, "</table>");
    PushCloseTag(ctx, "</tr>");
    PushCloseTag(ctx, "</td>");
    ctx->currentRecord = ctx->currentRecord->next;
    return 0;
  };
  prepare("Generation=Fragment");
  ctx_->renderers = &r;
  EXPECT_EQ(PrXMLStr(ctx_, 0, 0, 0), 0);
  EXPECT_EQ(output(), "<table><tr><td></td></tr></table>x");
}

TEST_F(DispatchTest, AWalkWithoutFlushesStopsBeforeTheBufferFills) {
  // Runs of alternating fonts: the check after each record stops the walk.
  for (int i = 0; i < 60; ++i) text(std::string(100, 'x'), 1, static_cast<uint8_t>(i % 2));
  prepare("Generation=Fragment OutputToEvent=No", GEN_KIND_XHTML, 4096);
  EXPECT_EQ(PrXMLStr(ctx_, 0, 0, 0), STS_OUT_OF_MEMORY);
  // The 6000 bytes of text cannot fit in 4096. The walk must stop with at least 400 bytes spare,
  // but not give up early: the output has to lie between 3476 and 3696 bytes.
  EXPECT_LE(output().size(), 4096u - 400u);
  EXPECT_GE(output().size(), 4096u - 620u);
  // One run longer than the room stops where the buffer ends, never past it.
  FreeRecordListContents(&session_, &list_);
  list_ = reclist_info{};
  for (int i = 0; i < 60; ++i) text(std::string(100, 'x'));
  prepare("Generation=Fragment OutputToEvent=No", GEN_KIND_XHTML, 4096);
  EXPECT_EQ(PrXMLStr(ctx_, 0, 0, 0), STS_OUT_OF_MEMORY);
  // Equal fonts make one long run, so the spare room checked above is not kept here; the output
  // must only stay below the buffer size.
  EXPECT_LT(output().size(), 4096u);
}

TEST_F(DispatchTest, ATableLeftOpenContinues) {
  text("b");
  prepare("Generation=Fragment");
  const std::string before = "<table><tr><td>a</td></tr></table>";
  // Copies the text without a terminator and leaves ctx_->cursor alone; the expected results hold
  // only if the walk carries on behind these bytes.
  std::memcpy(ctx_->buffer, before.data(), before.size());
  ctx_->tableOpen = 1;
  EXPECT_EQ(PrXMLStr(ctx_, 0, 0, GEN_MODE_MORE_RANGES), 0);
  // The earlier </table> is taken back so the new range lands inside the table, and it stays off
  // because more ranges follow. The last range below writes it again.
  EXPECT_EQ(output(), "<table><tr><td>a</td></tr>b");
  // The first walk used up the list, so the second needs its start set again.
  ctx_->currentRecord = list_.head;
  EXPECT_EQ(PrXMLStr(ctx_, 0, 0, GEN_MODE_LAST_RANGE), 0);
  EXPECT_EQ(output(), "<table><tr><td>a</td></tr>bb</table>");
}

// Renderers that record their calls and move on as the real ones do.
std::vector<std::string> calls;
// Status that pictureRenderer returns. It outlives a test, so whoever sets it to nonzero puts it
// back to 0.
STATUS failWith = 0;
// Skips everything up to and including the table end, so cell text never reaches the output. The
// null checks cover a list with no table end.
STATUS tableRenderer(xmlgen_info* ctx, uint16_t key, uint16_t depth) {
  calls.push_back("table " + std::to_string(ctx->currentRecord->signature) + " depth " + std::to_string(depth));
  while (ctx->currentRecord && ctx->currentRecord->signature != SIG_CD_TABLEEND)
    ctx->currentRecord = ctx->currentRecord->next;
  if (ctx->currentRecord) ctx->currentRecord = ctx->currentRecord->next;
  return 0;
}
// Unlike the table and hotspot stubs, it leaves currentRecord where it is: the dispatch steps past
// a picture itself. The pushed </div> stays open until the walk closes its tags.
STATUS pictureRenderer(xmlgen_info* ctx) {
  calls.push_back("picture");
  AppendOutput(ctx, "<div><img />", 12);
  PushCloseTag(ctx, "</div>");
  return failWith;
}
// Steps past the begin record, renders the content in a nested walk one level deeper, then steps
// over the end record at which that walk stops. The nested status is returned only after that
// step.
STATUS hotspotRenderer(xmlgen_info* ctx, uint16_t key, uint16_t depth) {
  calls.push_back("hotspot depth " + std::to_string(depth));
  ctx->currentRecord = ctx->currentRecord->next;
  STATUS s = PrXMLStr(ctx, SIG_CD_HOTSPOTBEGIN2, static_cast<uint16_t>(depth + 1), 0);
  if (ctx->currentRecord && ctx->currentRecord->signature == SIG_CD_HOTSPOTEND2)
    ctx->currentRecord = ctx->currentRecord->next;
  return s;
}
STATUS sectionClose(xmlgen_info* ctx, uint16_t, uint16_t depth) {
  calls.push_back("section close depth " + std::to_string(depth));
  return 0;
}

TEST_F(DispatchTest, RecordsReachTheirRenderers) {
  text("a");
  add(testsupport::tableBegin());
  add(testsupport::tableCell(0, 0));
  text("in cell");
  add(testsupport::tableEnd());
  add(testsupport::graphicRecord());
  add(testsupport::hotspotBegin(1));
  text("link");
  add(testsupport::hotspotEnd());
  text("z");
  generator_renderers r{};
  r.table = tableRenderer;
  r.picture = pictureRenderer;
  r.hotspot = hotspotRenderer;
  r.sectionClose = sectionClose;
  calls.clear();
  failWith = 0;
  prepare("Generation=Fragment");
  ctx_->renderers = &r;
  EXPECT_EQ(PrXMLStr(ctx_, 0, 0, 0), 0);
  EXPECT_EQ(output(), "a<div><img />linkz</div>");
  // The table renderer is handed depth 1 and the hotspot renderer depth 0, though both are called
  // from the same walk at depth 0. Signature 163 is 0xA3 in decimal.
  EXPECT_EQ(calls, (std::vector<std::string>{"table 163 depth 1", "picture", "hotspot depth 0",
                                             "section close depth 1"}));
}

TEST_F(DispatchTest, ARendererFailureIsReturnedAfterTheClosing) {
  text("a", 1, ATTR_BOLD);
  add(testsupport::graphicRecord());
  text("b");
  generator_renderers r{};
  r.picture = pictureRenderer;
  failWith = 1234;
  prepare("Generation=Fragment");
  ctx_->renderers = &r;
  EXPECT_EQ(PrXMLStr(ctx_, 0, 0, 0), 1234);
  // The failure ends the walk before "b", yet the pushed </div> is still written, so the output
  // stays balanced while the renderer's status comes back unchanged.
  EXPECT_EQ(output(), "<b>a</b><div><img /></div>");
  failWith = 0;
}

TEST_F(DispatchTest, KindsWithoutARendererArePassedOverAndTheirTextKept) {
  text("a");
  add(testsupport::pabDefinition(1));
  add(testsupport::pabReference(1));
  add(testsupport::tableBegin());
  add(testsupport::tableCell(0, 0));
  text("b");
  add(testsupport::tableEnd());
  add(testsupport::graphicRecord());
  add(testsupport::imageHeader());
  add(testsupport::hotspotBegin(1));
  text("c");
  add(testsupport::hotspotEnd());
  add(testsupport::docLink());
  add(testsupport::wordRecord(SIG_CD_HRULE, 16));
  add(testsupport::wordRecord(SIG_CD_ANCHOR, 12));
  add(testsupport::wordRecord(SIG_CD_FIELD, 40));
  add(testsupport::wordRecord(SIG_CD_SECTION_BAR, 20));
  add(testsupport::byteRecord(0xB7, 10));
  add(beginRecord(0, SIG_CD_LAYER));
  text("d");
  add(endRecord(0, SIG_CD_LAYER));
  text("e");
  // An empty table: paragraph references too are passed over.
  const generator_renderers none{};
  prepare("Generation=Fragment");
  ctx_->renderers = &none;
  EXPECT_EQ(PrXMLStr(ctx_, 0, 0, GEN_MODE_LAST_RANGE), 0);
  EXPECT_EQ(output(), "abcde");
  // The layer's begin and end must balance even though no renderer handles them.
  EXPECT_EQ(ctx_->layerDepth, 0);
}

TEST_F(DispatchTest, DelimitedRegionsPassThrough) {
  text("x<y ");
  text("[<");
  text("b>bo\x82");
  add(testsupport::paragraph());
  text(std::string("ld</b\0", 6));
  text(">]");
  text(" after");
  // The delimiters are split over several text records. Marking changes the list itself, so both
  // renders below see the marker comments in place of the brackets; with SkipPassthru they are
  // escaped like other text.
  MarkDelimitedRegions(&session_, &list_, nullptr, nullptr);
  EXPECT_EQ(render("Generation=Fragment NewlineOnParagraph=Yes"),
            "x&lt;y <!--DelimitedStart--><b>bo&#233;\r\nld</b\r\n><!--DelimitedEnd--> after");
  EXPECT_EQ(render("Generation=Fragment SkipPassthru=yes"),
            "x&lt;y &lt;!--DelimitedStart--&gt;&lt;b&gt;bo&eacute;<br />ld&lt;/b<br />&gt;&lt;!--DelimitedEnd--&gt; after");
}

TEST_F(DispatchTest, DelimitedRegionsThroughTheOptions) {
  text("[<");
  text("i>x</i");
  text(">]");
  // Here the marking is left to the options, which reach the list through the item's state. The
  // pointer is cleared again after rendering.
  item_.state->inputList = &list_;
  std::string out = render("Generation=Fragment MarkDelimitedHTML=Yes DelimitedHTMLStart=S DelimitedHTMLEnd=E");
  item_.state->inputList = nullptr;
  EXPECT_EQ(out, "S<i>x</i>E");
}

TEST_F(DispatchTest, GenerationRequestRendersItsRange) {
  recnode_info* a = text("a");
  recnode_info* b = text("b");
  text("c");
  prepare("Generation=Fragment");
  ctx_->finalCallPending = 1;
  // Both ends of the range are included. More ranges are announced, so the final call stays
  // pending; the later finishing call has no records and adds no output.
  EXPECT_EQ(GenerateRecordRange(ctx_, a, b, GEN_MODE_MORE_RANGES), 0);
  EXPECT_EQ(output(), "ab");
  EXPECT_EQ(GenerationFinalCallPending(ctx_), 1);
  EXPECT_EQ(GenerateRecordRange(ctx_, list_.tail, list_.tail, GEN_MODE_LAST_RANGE), 0);
  EXPECT_EQ(GenerateRecordRange(ctx_, nullptr, nullptr, GEN_MODE_FINISH), 0);
  EXPECT_EQ(output(), "abc");
}

TEST_F(DispatchTest, TraceLinesAboveDebugLevelTwo) {
  writeIni("iCorvaneDebug=3\n");
  text("a");
  render();
  EXPECT_FALSE(testsupport::logLinesContaining("PrXMLStr - IN").empty());
  EXPECT_FALSE(testsupport::logLinesContaining("ProcessXMLText - OUT").empty());
  writeIni("iCorvaneDebug=0\n");
  render();
}
}  // namespace

namespace {
// Damaged and short records of every kind the dispatch knows: the walk
// ends, reads nothing past a record and writes nothing past the buffer.
TEST_F(DispatchTest, RandomRecordListsAreWalkedSafely) {
  const uint16_t kinds[] = {0x81, 0x83, 0x99, 0xA3, 0xA4, 0xA5, 0xA6, 0xB7, 0xCF, 0xD0, 0xD1, 0xD2, 0xDD, 0xDE,
                            0x7F, 0xAA, 0xAE, 0xFF68, 0xFF7E, 0xFF82, 0xFF85, 0xFFE4, 0xFF8A, 0xFF91, 0xFF92,
                            0xFFA9, 0xFFAC, 0xFFAD, 0xFFC9, 0xFFCB, 0xFFCC, 0xFFCD, 0xFFFB};
  const char* const options[] = {"", "CSSBorders=Yes StandardFontTags=No", "StandardFontTags=Yes Generation=Fragment",
                                 "iCorvane=Yes MakeURLHotspots=Yes", "OutputToEvent=No MoveStylesInline=Yes"};
  // The fixed seed gives the same lists on every run, so a failing round can be repeated.
  std::mt19937 random(99);
  for (int round = 0; round < 300; ++round) {
    FreeRecordListContents(&session_, &list_);
    list_ = reclist_info{};
    const int count = 1 + static_cast<int>(random() % 40);
    for (int i = 0; i < count; ++i) {
      const uint16_t sig = kinds[random() % (sizeof kinds / sizeof kinds[0])];
      // Lengths run from 2 to 91, so they fit the one-byte length field of the short record form.
      const size_t length = 2 + random() % 90;
      Bytes r(length);
      for (uint8_t& b : r) b = static_cast<uint8_t>(random());
      // Signatures above 0xFF take a four-byte header, two bytes of signature and two of length;
      // the others take one byte each. The header is written over the random bytes, so the stated
      // length is true and only the content is damaged.
      if (sig > 0xFF) {
        if (length < 4) r.resize(4);
        testsupport::put16(r, 0, sig);
        testsupport::put16(r, 2, static_cast<uint16_t>(r.size()));
      } else {
        r[0] = static_cast<uint8_t>(sig);
        r[1] = static_cast<uint8_t>(r.size());
        if (sig == 0xDD || sig == 0xDE) {
          // The signature at offset 4 needs six bytes, and growing the record means its length
          // byte must be written again.
          r.resize(std::max<size_t>(r.size(), 6));
          r[1] = static_cast<uint8_t>(r.size());
          testsupport::put16(r, 4, random() % 3 == 0 ? SIG_CD_LAYER : SIG_CD_TEXTEFFECT);  // layers and plain levels
        }
      }
      recnode_info* n = add(r);
      n->signature = sig;
    }
    // Kind, options and mode cycle by 3, 5 and 2, so 30 rounds meet every combination and 300
    // rounds meet each ten times.
    const uint16_t kind = round % 3 == 0 ? GEN_KIND_HTML : round % 3 == 1 ? GEN_KIND_XHTML : GEN_KIND_TEXT;
    prepare(options[round % 5], kind, 8192);
    // The status is ignored, since damaged records may fail; only the buffer's bounds matter.
    // Finishing must also hold after a walk that stopped early.
    PrXMLStr(ctx_, 0, 0, static_cast<uint16_t>(round % 2));
    EXPECT_LT(static_cast<size_t>(ctx_->cursor - ctx_->buffer), ctx_->bufferSize);
    PrXMLStr(ctx_, 0, 0, GEN_MODE_FINISH);
    EXPECT_EQ(ctx_->buffer[ctx_->bufferSize - 1], '\0');
  }
}
}  // namespace

namespace {
TEST_F(DispatchTest, FontElementTablesTakeTheParagraphAlignment) {
  Bytes centred = testsupport::pabDefinition(1);
  // The value 3 at offset 6 is what makes the paragraph centred in the expected div.
  testsupport::put16(centred, 6, 3);
  recnode_info* def = add(centred);
  text("a");
  add(testsupport::tableBegin());
  add(testsupport::tableEnd());
  generator_renderers r{};
  r.table = [](xmlgen_info* ctx, uint16_t, uint16_t) -> STATUS {
    AppendOutput(ctx, "<table></table>", 15);
    // Steps over both the table begin and its end, which the test always adds as a pair.
    ctx->currentRecord = ctx->currentRecord->next->next;
    return 0;
  };
  prepare("Generation=Fragment StandardFontTags=Yes", GEN_KIND_HTML);
  ctx_->renderers = &r;
  // Enters the definition under number 1 and makes it the current paragraph, from which the table
  // takes its alignment.
  ctx_->pabTable[1] = def;
  ctx_->pabIndex = 1;
  EXPECT_EQ(PrXMLStr(ctx_, 0, 0, 0), 0);
  EXPECT_EQ(output(), "a<div align='center'><table></table></div>");
  prepare("Generation=Fragment StandardFontTags=Yes", GEN_KIND_XHTML);
  ctx_->renderers = &r;
  EXPECT_EQ(PrXMLStr(ctx_, 0, 0, 0), 0);
  // In the XHTML kind the same list gets a line break before the table and no aligning div.
  EXPECT_EQ(output(), "a<br /><table></table>");
}
}  // namespace
