/*
 * Checks what ParseGenerationOptions leaves in a generation context for a given option string and
 * run setting. The fixture's parse builds a fresh context, fills in the run's fields, copies the
 * options into the session and runs the parser. Most cases are rows of one table, each run through
 * parse and then handed to the row's own check. The tests after the table cover what a row cannot
 * express: echoed messages, ini overrides, block counts and failing allocations. The context is
 * shared through the fixture, so each parse ends the life of the one before it.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "core/process_settings.h"
#include "core/session.h"
#include "core/tracked_alloc.h"
#include "core/rt_chunk.h"
#include "export/generation_context.h"
#include "host/host_env.h"
#include "host/host_ini.h"
#include "support/host_fixture.h"

namespace {
// Everything besides the option string that a case varies. The defaults give an HTML run outside
// MIME with no output file or target. The table fills these fields by position, as in
// {GEN_KIND_HTML, 1, false, nullptr}, so their order has to stay as it is.
struct RunSetting {
  uint16_t kind = GEN_KIND_HTML;
  int32_t mime = 0;
  bool file = false;
  const char* target = nullptr;
};

class GenerationOptionsTest : public testsupport::HostFixture {
 protected:
  // The context goes first because its outputFile may point at file_, which is closed next. The
  // base fixture is torn down last, after everything built on top of it is gone.
  void TearDown() override {
    FreeGenerationContext(ctx_);
    ctx_ = nullptr;
    if (file_) std::fclose(file_);
    file_ = nullptr;
    testsupport::HostFixture::TearDown();
  }

  // Frees the previous context before building the next, so a pointer returned by an earlier call
  // is dead after this one. The fixture keeps ownership of the result. Null options leave the
  // context's options field untouched, which differs from passing an empty string.
  xmlgen_info* parse(const char* options, RunSetting setup = {}, STATUS expected = NOERROR) {
    FreeGenerationContext(ctx_);
    ctx_ = CreateGenerationContext(&session_);
    EXPECT_NE(ctx_, nullptr);
    ctx_->chunk = &chunk_;
    ctx_->kind = setup.kind;
    ctx_->mimeMode = setup.mime;
    ctx_->targetName = setup.target;
    // The temporary file is opened at most once per test and reused by later calls. The context
    // only borrows it, and TearDown closes it.
    if (setup.file) {
      if (!file_) file_ = std::tmpfile();
      ctx_->outputFile = file_;
    }
    if (options) ctx_->options = TRACKED_STRDUP(&session_, options, static_cast<uint32_t>(std::strlen(options)));
    EXPECT_EQ(ParseGenerationOptions(ctx_), expected) << options;
    return ctx_;
  }

  LSXLsiSession session_;
  // Contexts point at this chunk, and the parser's failure status is read back from its
  // lastStatus.
  QuelmRTChunk chunk_{nullptr, nullptr};
  xmlgen_info* ctx_ = nullptr;
  FILE* file_ = nullptr;
};

// One option string, the setting it runs in, and what it must leave.
struct OptionCase {
  // Also becomes the test's name suffix in gtest, so it must be unique in the table and hold only
  // letters, digits and underscores.
  const char* name;
  const char* options;
  RunSetting setup;
  // Runs on the parsed context. The table lies outside the fixture, so a check sees the context
  // alone and not the fixture's session or file.
  std::function<void(const xmlgen_info&)> check;
};

// Each row asserts only the fields its options bear on. Several rows come in pairs, one with and
// one without the key that another key depends on, so a change to one usually needs a look at its
// neighbour.
const OptionCase kCases[] = {
    {"IcorvaneNoChangesNothing", "iCorvane=No", {},
     [](const xmlgen_info& c) {
       EXPECT_EQ(c.flags4 & GEN4_PRESET, 0u);
       EXPECT_EQ(c.tabWidth, 0);
       // Table encapsulation is on without a preset. Both presets turn it off, as the rows below
       // check.
       EXPECT_NE(c.flags1 & GEN1_ENCAPSULATE_TABLE, 0u);
       EXPECT_EQ(c.flags & (GEN_PRESERVE_SPACES | GEN_FRAGMENT), 0u);
     }},
    {"IcorvaneYesPreset", "iCorvane=Yes StandardFontTags=No", {},
     [](const xmlgen_info& c) {
       EXPECT_EQ(c.tabWidth, 3);
       EXPECT_EQ(c.ForceFontSize, 1);
       EXPECT_EQ(c.ForceFontFace, 1);
       EXPECT_EQ(c.ForceFontColor, 0);
       uint32_t want = GEN_PRESERVE_SPACES | GEN_CSS_BORDERS | GEN_FRAGMENT | GEN_FORCE_PARAGRAPHS | GEN_WAI_COMPLIANT;
       // Comparing the masked flags with the whole mask demands all five bits. A test for non-zero
       // would pass with just one of them set.
       EXPECT_EQ(c.flags & want, want);
       EXPECT_EQ(c.flags1 & GEN1_ENCAPSULATE_TABLE, 0u);
       EXPECT_NE(c.flags1 & GEN1_MOVE_STYLES_INLINE, 0u);
       EXPECT_NE(c.flags2 & GEN2_FILL_EMPTY_CELLS, 0u);
       EXPECT_EQ(c.flags4 & (GEN4_SECTIONS | GEN4_TABS | GEN4_PRESET), GEN4_SECTIONS | GEN4_TABS | GEN4_PRESET);
       EXPECT_EQ(c.flags3 & GEN3_HYBRID_FONT_TAGS, 0u);
     }},
    {"IcorvaneWinsOverZorvEditor", "iCorvane=Yes ZorvEditor=1", {},
     [](const xmlgen_info& c) {
       // These three values are the opposite of what ZorvEditor gives on its own two rows below,
       // so they show which preset took effect when both are present.
       EXPECT_EQ(c.ForceFontColor, 0);
       EXPECT_EQ(c.flags1 & GEN1_DOCLINKS_RELATIVE, 0u);
       EXPECT_EQ(c.flags3 & GEN3_HYBRID_FONT_TAGS, 0u);
     }},
    {"ZorvEditorPreset", "ZorvEditor=x", {},
     [](const xmlgen_info& c) {
       EXPECT_EQ(c.ForceFontColor, 1);
       EXPECT_NE(c.flags1 & GEN1_DOCLINKS_RELATIVE, 0u);
       EXPECT_NE(c.flags3 & GEN3_HYBRID_FONT_TAGS, 0u);
       EXPECT_EQ(c.flags & GEN_WAI_COMPLIANT, 0u);
       EXPECT_EQ(c.flags1 & GEN1_ENCAPSULATE_TABLE, 0u);
     }},
    {"PresetThenKeysOverride", "iCorvane=Yes PreserveTabs=No ForceFontSize=No EncapsulateTable=Yes", {},
     [](const xmlgen_info& c) {
       // The preset alone gives tab width 3, forced font size 1 and no encapsulation. Each of the
       // three explicit keys must reverse its part of that.
       EXPECT_EQ(c.tabWidth, 0);
       EXPECT_EQ(c.ForceFontSize, 0);
       EXPECT_NE(c.flags1 & GEN1_ENCAPSULATE_TABLE, 0u);
     }},
    {"MimeWithoutFileIsFragmentAndParts", nullptr, {GEN_KIND_HTML, 1, false, nullptr},
     [](const xmlgen_info& c) {
       EXPECT_NE(c.flags & GEN_FRAGMENT, 0u);
       EXPECT_NE(c.flags1 & GEN1_MIME_PARTS, 0u);
       EXPECT_NE(c.flags & GEN_TRANSLATION, 0u);
       EXPECT_NE(c.flags & GEN_LINES_CRLF, 0u);
       // MIME wraps at 72 with no line key given, whereas an HTML run outside MIME leaves the
       // length at 0.
       EXPECT_EQ(c.lineLength, 72);
       EXPECT_EQ(c.flushThreshold, kFlushThresholdMime);
       EXPECT_STREQ(c.LinkURLDirectory, "notes://");
       EXPECT_STREQ(c.DoclinkGraphic, "cid:_a_doclink@LocalDomain");
       EXPECT_STREQ(c.AnchorLinkGraphic, "cid:_an_anchorlink@LocalDomain");
       EXPECT_STREQ(c.CollapseGraphic, "cid:_a_collapse@LocalDomain");
       EXPECT_STREQ(c.TabGraphic, "cid:_a_tabletab@LocalDomain");
       // Not every graphic gets a cid default in MIME parts mode: the expand icon and the
       // broken-link URL stay null unless given.
       EXPECT_EQ(c.ExpandGraphic, nullptr);
       EXPECT_EQ(c.BrokenLinkURL, nullptr);
     }},
    {"GenerationDocumentEndsFragmentKeepsInline", "Generation=Document", {GEN_KIND_HTML, 1, false, nullptr},
     [](const xmlgen_info& c) {
       // A MIME run without a file starts out as a fragment with inline styles.
       // Generation=Document takes back the fragment bit but leaves the inline bit set.
       EXPECT_EQ(c.flags & GEN_FRAGMENT, 0u);
       EXPECT_NE(c.flags1 & GEN1_MOVE_STYLES_INLINE, 0u);
     }},
    {"GenerationFragmentSetsInline", "Generation=fragment", {},
     [](const xmlgen_info& c) {
       EXPECT_NE(c.flags & GEN_FRAGMENT, 0u);
       EXPECT_NE(c.flags1 & GEN1_MOVE_STYLES_INLINE, 0u);
     }},
    {"EmlTargetWithFileAttachesToDisk", nullptr, {GEN_KIND_HTML, 1, true, "C:\\out\\Mail.EML"},
     [](const xmlgen_info& c) {
       // The target's .EML ending counts although it is in capitals. The subdirectory is the
       // target's name without folder and extension, so C:\out\Mail.EML gives Mail.
       EXPECT_EQ(c.attachmentHandling, HANDLING_DISK);
       EXPECT_EQ(c.flags & GEN_FRAGMENT, 0u);
       EXPECT_STREQ(c.DefaultSubdirectory, "Mail");
       EXPECT_STREQ(c.AttachmentDirectory, TempDirectory().c_str());
       EXPECT_EQ(c.DoclinkGraphic, nullptr);  // not MIME parts mode
     }},
    {"MaxLineLengthBelowTwentyGives72", "MaxLineLength=10", {},
     [](const xmlgen_info& c) { EXPECT_EQ(c.lineLength, 72); }},
    {"MaxLineLengthCappedForQuotedPrintable", "MaxLineLength=100 ContentTransferEncoding=quoted-printable", {},
     [](const xmlgen_info& c) {
       // The cap of 76 comes from the transfer encoding: the next row asks for the same 100
       // without it and gets 100. The encoding key stands after MaxLineLength here, and the cap
       // must still apply.
       EXPECT_EQ(c.lineLength, 76);
       EXPECT_EQ(c.transferEncoding, TRANSFER_QUOTED_PRINTABLE);
       EXPECT_NE(c.flags & GEN_LINES_CRLF, 0u);
     }},
    {"MaxLineLength100WithoutQuotedPrintable", "MaxLineLength=100", {},
     [](const xmlgen_info& c) { EXPECT_EQ(c.lineLength, 100); }},
    {"NoWrapOutsideMime", "", {}, [](const xmlgen_info& c) { EXPECT_EQ(c.lineLength, 0); }},
    {"QuotedPrintableAlwaysWraps", "ContentTransferEncoding=Quoted-Printable", {},
     [](const xmlgen_info& c) { EXPECT_EQ(c.lineLength, 76); }},
    {"OtherEncodingClearsQuotedPrintable", "ContentTransferEncoding=base64", {},
     [](const xmlgen_info& c) { EXPECT_EQ(c.transferEncoding, 0u); }},
    {"OutputToEvent50", "OutputToEvent=50", {},
     [](const xmlgen_info& c) {
       // The number is not taken as given: 50 comes out as 80, and the 70000 of the next row as
       // 64382.
       EXPECT_EQ(c.flushThreshold, 80u);
       EXPECT_NE(c.flags & GEN_OUTPUT_TO_EVENT, 0u);
     }},
    {"OutputToEvent70000", "OutputToEvent=70000", {},
     [](const xmlgen_info& c) { EXPECT_EQ(c.flushThreshold, 64382u); }},
    {"OutputToEventNo", "OutputToEvent=No OutputAllToEvent=Yes", {},
     [](const xmlgen_info& c) {
       // OutputToEvent=No gives threshold 0 and no event bit, yet the key's presence is enough for
       // OutputAllToEvent to count. With the key absent, as two rows below, OutputAllToEvent is
       // ignored and the threshold keeps its default of 32703.
       EXPECT_EQ(c.flushThreshold, 0u);
       EXPECT_EQ(c.flags & GEN_OUTPUT_TO_EVENT, 0u);
       EXPECT_NE(c.flags2 & GEN2_OUTPUT_ALL_TO_EVENT, 0u);
     }},
    {"OutputToEventYes", "OutputToEvent=Yes", {},
     [](const xmlgen_info& c) {
       EXPECT_EQ(c.flushThreshold, 8192u);
       EXPECT_NE(c.flags & GEN_OUTPUT_TO_EVENT, 0u);
     }},
    {"OutputAllToEventNeedsOutputToEvent", "OutputAllToEvent=Yes", {},
     [](const xmlgen_info& c) {
       EXPECT_EQ(c.flags2 & GEN2_OUTPUT_ALL_TO_EVENT, 0u);
       EXPECT_EQ(c.flushThreshold, 32703u);
     }},
    {"PlainTextStopsAfterLineKeys", "OutputToEvent=50 PreserveSpaces=Yes AddNewlines=Yes AddNewlinesRestricted=Yes",
     {GEN_KIND_TEXT, 0, false, nullptr},
     [](const xmlgen_info& c) {
       // A text run passes over OutputToEvent and PreserveSpaces, so the threshold is the default
       // 32703 and not the 80 that the same key gives in HTML. The two newline keys still take
       // effect.
       EXPECT_EQ(c.flushThreshold, 32703u);
       EXPECT_EQ(c.flags & (GEN_OUTPUT_TO_EVENT | GEN_PRESERVE_SPACES), 0u);
       EXPECT_NE(c.flags & GEN_LINES_NL, 0u);
       EXPECT_NE(c.flags1 & GEN1_ADD_NEWLINES_RESTRICTED, 0u);
       EXPECT_EQ(c.lineLength, 72);
       // An HTML run would have the default "Link" here. Code that serves text runs has to expect
       // null.
       EXPECT_EQ(c.DoclinkText, nullptr);
     }},
    {"PlainTextMimeThreshold", nullptr, {GEN_KIND_TEXT, 1, false, nullptr},
     [](const xmlgen_info& c) { EXPECT_EQ(c.flushThreshold, 8192u); }},
    {"CharsetNumZeroGives32", "CharsetNum=0", {}, [](const xmlgen_info& c) { EXPECT_EQ(c.charset, 32); }},
    {"CharsetNumBeforeCharset", "CharsetNum=82 Charset=UTF-8", {},
     [](const xmlgen_info& c) { EXPECT_EQ(c.charset, 82); }},
    {"CharsetName", "Charset=UTF-8", {}, [](const xmlgen_info& c) { EXPECT_EQ(c.charset, 171); }},
    {"AddNewlinesCrlf", "AddNewlines=CRLF", {},
     [](const xmlgen_info& c) {
       EXPECT_NE(c.flags & GEN_LINES_CRLF, 0u);
       EXPECT_EQ(c.lineLength, 72);
     }},
    {"AddNewlinesNlTurnsCrlfInMime", "AddNewlines=NL", {GEN_KIND_HTML, 1, false, nullptr},
     [](const xmlgen_info& c) {
       // In MIME a request for NL is answered with CRLF instead, not in addition, so the NL bit
       // must stay clear.
       EXPECT_EQ(c.flags & GEN_LINES_NL, 0u);
       EXPECT_NE(c.flags & GEN_LINES_CRLF, 0u);
     }},
    {"RestrictedAndUrlEncodingAreSeparate", "AddNewlines=Yes AddNewlinesRestricted=Yes", {},
     [](const xmlgen_info& c) {
       // This row and the next each set one of the two options and require the other's bit to be
       // clear. Together they catch the two sharing a bit or one key setting both.
       EXPECT_NE(c.flags1 & GEN1_ADD_NEWLINES_RESTRICTED, 0u);
       EXPECT_EQ(c.flags1 & GEN1_URL_ENCODE_FILENAMES, 0u);
     }},
    {"UrlEncodingAloneLeavesRestricted", "URLEncodeFilenames=Yes", {},
     [](const xmlgen_info& c) {
       EXPECT_NE(c.flags1 & GEN1_URL_ENCODE_FILENAMES, 0u);
       EXPECT_EQ(c.flags1 & GEN1_ADD_NEWLINES_RESTRICTED, 0u);
     }},
    {"RestrictedNeedsAddNewlines", "AddNewlinesRestricted=Yes", {},
     [](const xmlgen_info& c) { EXPECT_EQ(c.flags1 & GEN1_ADD_NEWLINES_RESTRICTED, 0u); }},
    {"AutoClassAllNotSection", "AutoClass=All", {},
     [](const xmlgen_info& c) {
       // Equality under the mask, rather than a test of each bit, makes the row fail if All also
       // sets a further class bit within 0xF0.
       EXPECT_EQ(c.flags3 & 0xF0u, GEN3_AUTO_CLASS_TABLE | GEN3_AUTO_CLASS_ROW | GEN3_AUTO_CLASS_COLUMN);
     }},
    {"AutoTagRowAndCell", "AutoTag=Row,Cell", {},
     [](const xmlgen_info& c) { EXPECT_EQ(c.flags3 & 0x0Eu, GEN3_AUTO_TAG_ROW | GEN3_AUTO_TAG_CELL); }},
    {"SuppressFontsAll", "SuppressFonts=ALL", {}, [](const xmlgen_info& c) { EXPECT_EQ(c.flags2 & 0xF000u, 0xF000u); }},
    {"SuppressFontsAllAndSizeOnlySize", "SuppressFonts='all, size'", {},
     [](const xmlgen_info& c) { EXPECT_EQ(c.flags2 & 0xF000u, GEN2_SUPPRESS_SIZE); }},
    {"SuppressFontsColour", "SuppressFonts=colour+face", {},
     [](const xmlgen_info& c) { EXPECT_EQ(c.flags2 & 0xF000u, GEN2_SUPPRESS_COLOR | GEN2_SUPPRESS_FACE); }},
    {"FontThresholdsNeedStandardTags", "Font1=5", {}, [](const xmlgen_info& c) { EXPECT_EQ(c.Font1, 8); }},
    {"FontThresholdsWithStandardTags", "StandardFontTags=Yes Font1=5 Font3=72 Font6=72", {},
     [](const xmlgen_info& c) {
       // Font1 accepts 5 here, while the row above drops the same key without StandardFontTags and
       // keeps 8. The value 72 is good for Font6 but not for Font3, which ends up at 12.
       EXPECT_EQ(c.Font1, 5);
       EXPECT_EQ(c.Font3, 12);
       EXPECT_EQ(c.Font6, 72);
     }},
    {"CssBordersIgnoredWithStandardTags", "StandardFontTags=Yes CSSBorders=Yes", {},
     [](const xmlgen_info& c) { EXPECT_EQ(c.flags & GEN_CSS_BORDERS, 0u); }},
    {"CssBordersWithoutStandardTags", "CSSBorders=Yes", {},
     [](const xmlgen_info& c) { EXPECT_NE(c.flags & GEN_CSS_BORDERS, 0u); }},
    {"PreserveTabs120", "PreserveTabs=120", {}, [](const xmlgen_info& c) { EXPECT_EQ(c.tabWidth, 80); }},
    {"PreserveTabsYes", "PreserveTabs=Yes", {}, [](const xmlgen_info& c) { EXPECT_EQ(c.tabWidth, 3); }},
    {"InPlaceImageNone", "InPlaceImageURLDirectory=*NONE*", {},
     [](const xmlgen_info& c) { EXPECT_STREQ(c.InPlaceImageURLDirectory, ""); }},
    {"InPlaceImageAbsentIsNull", "", {},
     [](const xmlgen_info& c) {
       // Null and empty mean different things: an absent in-place image directory is null, while
       // *NONE* in the row above gives an empty string. The plain image directory is empty by
       // default, not null.
       EXPECT_EQ(c.InPlaceImageURLDirectory, nullptr);
       EXPECT_STREQ(c.ImageURLDirectory, "");
       EXPECT_EQ(c.AttachmentURLDirectory, nullptr);
       EXPECT_STREQ(c.LinkURLDirectory, "/");
       EXPECT_STREQ(c.DoclinkText, "Link");
       EXPECT_EQ(c.AttachmentTextInLink, 1);
     }},
    {"DefaultUrlDirectoryIsSlashedAndTrimmed", "DefaultURLDirectory=\\web\\files\\", {},
     [](const xmlgen_info& c) {
       EXPECT_STREQ(c.ImageURLDirectory, "/web/files");
       EXPECT_STREQ(c.InPlaceImageURLDirectory, "/web/files");
       EXPECT_STREQ(c.AttachmentURLDirectory, "/web/files");
       EXPECT_STREQ(c.InPlaceAttachmentURLDirectory, "/web/files");
       EXPECT_STREQ(c.LinkURLDirectory, "/web/files");
     }},
    {"LinkDirectoryInMimeIgnoresDefault", "DefaultURLDirectory=\\web\\", {GEN_KIND_HTML, 1, false, nullptr},
     [](const xmlgen_info& c) { EXPECT_STREQ(c.LinkURLDirectory, "notes://"); }},
    {"PresentEmptyInPlaceAttachmentIsNull", "DefaultURLDirectory=/x InPlaceAttachmentURLDirectory=", {},
     [](const xmlgen_info& c) { EXPECT_EQ(c.InPlaceAttachmentURLDirectory, nullptr); }},
    {"ImageUrlDirectoryGiven", "ImageURLDirectory=img\\pics/", {},
     [](const xmlgen_info& c) { EXPECT_STREQ(c.ImageURLDirectory, "img/pics"); }},
    {"SparseTableWidth", "SparseTable=width", {},
     [](const xmlgen_info& c) { EXPECT_EQ(c.flags3 & 0x2001u, 0x2001u); }},
    {"LocalSymbolsWinOverGivenIcons", "LocalDominoSymbols=Yes DoclinkGraphic=mine.gif", {},
     [](const xmlgen_info& c) {
       // The local symbol replaces mine.gif even though the graphic was given explicitly, so here
       // the explicit key does not win as it does over a preset.
       EXPECT_STREQ(c.DoclinkGraphic, "doclink.gif");
       EXPECT_STREQ(c.DBLinkGraphic, "dblink.gif");
       EXPECT_STREQ(c.ViewLinkGraphic, "viewlink.gif");
       EXPECT_STREQ(c.AnchorLinkGraphic, "textlink.gif");
     }},
    {"GivenIconIsTrimmed", "DoclinkGraphic=/icons/ ExpandGraphic=plus.gif", {},
     [](const xmlgen_info& c) {
       // The ending slash is cut from a graphic as it is from a directory: /icons/ becomes /icons.
       // A value without one passes unchanged.
       EXPECT_STREQ(c.DoclinkGraphic, "/icons");
       EXPECT_STREQ(c.ExpandGraphic, "plus.gif");
     }},
    {"ValidUnid", "UseUNID=0123456789ABCDEFfedcba9876543210", {},
     [](const xmlgen_info& c) {
       EXPECT_EQ(c.useUnidGiven, 1);
       // The 32 digits are read in groups of eight, and in each pair the first group goes to
       // Innards[1] and the second to Innards[0]. So 01234567 lands in file.Innards[1] and
       // 89ABCDEF in file.Innards[0]. The lower-case second half shows that either case is read.
       EXPECT_EQ(c.UseUNID.file.Innards[1], 0x01234567u);
       EXPECT_EQ(c.UseUNID.file.Innards[0], 0x89ABCDEFu);
       EXPECT_EQ(c.UseUNID.note.Innards[1], 0xFEDCBA98u);
       EXPECT_EQ(c.UseUNID.note.Innards[0], 0x76543210u);
     }},
    {"HandlingKeywords", "ImageHandling=to-disk AttachmentHandling=name-only", {},
     [](const xmlgen_info& c) {
       EXPECT_EQ(c.imageHandling, HANDLING_DISK);
       EXPECT_EQ(c.attachmentHandling, HANDLING_NAME);
       // Sending images to disk turns this bit on by itself. ImageResourceToDisk=No takes it off
       // again, as the ImageKeysWithDisk row shows.
       EXPECT_NE(c.flags5 & GEN5_IMAGE_RESOURCE_TO_DISK, 0u);
     }},
    {"ImageKeysNeedDiskOrResource", "ImageOverwrite=No ImageUseName=Yes", {},
     [](const xmlgen_info& c) { EXPECT_EQ(c.flags5, 0u); }},
    {"ImageKeysWithDisk", "ImageHandling=Disk ImageOverwrite=No ImageResourceToDisk=No ImageDirectory=C:\\img\\", {},
     [](const xmlgen_info& c) {
       // Equality on the whole word proves that the overwrite bit is the only one left and that
       // the resource-to-disk bit is gone.
       EXPECT_EQ(c.flags5, GEN5_IMAGE_NO_OVERWRITE);
       // A disk directory loses its last backslash but keeps the others, unlike the URL
       // directories, whose backslashes become slashes.
       EXPECT_STREQ(c.ImageDirectory, "C:\\img");
     }},
    {"ImageResourceFromOwnDatabase", "ImageHandling=Resource", {},
     [](const xmlgen_info& c) { EXPECT_NE(c.flags & GEN_IMAGES_FROM_OWN_DB, 0u); }},
    {"RaiseLinkEvent", "RaiseLinkEvent=documents", {},
     [](const xmlgen_info& c) { EXPECT_EQ(c.flags & 0x30u, GEN_LINK_EVENT_DOCS); }},
    {"RaiseLinkEventAll", "RaiseLinkEvent=ALL", {}, [](const xmlgen_info& c) { EXPECT_EQ(c.flags & 0x30u, 0x30u); }},
    {"TabColoursNeedTabbedTables", "CSSTabSelTextColor=red", {},
     [](const xmlgen_info& c) { EXPECT_EQ(c.CSSTabSelTextColor, nullptr); }},
    {"TabColoursWithTabbedTables", "TabbedTablesInCSS=Yes CSSTabSelTextColor=red", {},
     [](const xmlgen_info& c) { EXPECT_STREQ(c.CSSTabSelTextColor, "red"); }},
    {"PreviewNeedsHiddenFormulas", "PreviewMode=Yes", {},
     [](const xmlgen_info& c) { EXPECT_EQ(c.flags2 & GEN2_PREVIEW_MODE, 0u); }},
    {"PreviewWithHiddenFormulas", "RespectHiddenFormulas=Yes PreviewMode=Yes WebMode=Yes", {},
     [](const xmlgen_info& c) { EXPECT_EQ(c.flags2 & 0x300u, 0x300u); }},
    {"ExtendedSpecialsInverted", "ExtendedSpecialCharacters=No", {},
     [](const xmlgen_info& c) { EXPECT_NE(c.flags1 & GEN1_NO_EXTENDED_SPECIALS, 0u); }},
    {"EmptyDoclinkTextIsNull", "DoclinkText=", {}, [](const xmlgen_info& c) { EXPECT_EQ(c.DoclinkText, nullptr); }},
    {"SeeAttachedNeedsPreset", "SeeAttachedMsg=See", {},
     [](const xmlgen_info& c) { EXPECT_EQ(c.SeeAttachedMsg, nullptr); }},
    {"SeeAttachedWithPreset", "iCorvane=Yes SeeAttachedMsg='See it'", {},
     [](const xmlgen_info& c) { EXPECT_STREQ(c.SeeAttachedMsg, "See it"); }},
    {"CurlyBraces", "UseCurlyBracesInline=yes", {},
     [](const xmlgen_info& c) {
       EXPECT_STREQ(c.inlineOpen, "{");
       EXPECT_STREQ(c.inlineClose, "}");
     }},
    {"FaceKeysCutAt31", "InitialFont2=Georgia SubstituteFont5=abcdefghijklmnopqrstuvwxyz0123456789", {},
     [](const xmlgen_info& c) {
       // Keys count from 1 and the arrays from 0, so InitialFont2 is InitialFont[1]. The
       // 36-character face is cut to 31: the 26 letters and the digits 0 to 4. Entries without a
       // key keep their defaults.
       EXPECT_STREQ(c.InitialFont[1], "Georgia");
       EXPECT_STREQ(c.InitialFont[0], "Default Sans Serif");
       EXPECT_STREQ(c.SubstituteFont[4], "abcdefghijklmnopqrstuvwxyz01234");
       EXPECT_STREQ(c.SubstituteFont[1], "serif");
     }},
};

// Joins the fixture to the table, so every row runs as a test of its own with a fresh session and
// context.
class OptionTable : public GenerationOptionsTest, public ::testing::WithParamInterface<OptionCase> {};

TEST_P(OptionTable, SetsFields) {
  const OptionCase& c = GetParam();
  xmlgen_info* ctx = parse(c.options, c.setup);
  ASSERT_NE(ctx, nullptr);
  c.check(*ctx);
}

INSTANTIATE_TEST_SUITE_P(Cases, OptionTable, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<OptionCase>& info) { return std::string(info.param.name); });

TEST_F(GenerationOptionsTest, InvalidUnidIsEchoedAndIgnored) {
  // The values have 31, 33 and 0 digits, so one too few, one too many and none are all refused.
  for (const char* unid : {"0123456789ABCDEF0123456789ABCDE", "0123456789ABCDEF0123456789ABCDEF0", ""}) {
    // Made anew in each round, so the count of exactly one message belongs to this value alone.
    testsupport::EchoCapture echo;
    std::string options = std::string("UseUNID=") + (*unid ? unid : "''");
    xmlgen_info* c = parse(options.c_str());
    EXPECT_EQ(c->useUnidGiven, 0) << unid;
    // Stops the test before the index below could read past an empty list.
    ASSERT_EQ(echo.messages().size(), 1u) << unid;
    // With start position 0, rfind can match only at the beginning, so this is a prefix test and
    // the message may go on after it.
    EXPECT_EQ(echo.messages()[0].rfind("UseUNID property pair specifies invalid UNID.  Ignored!", 0), 0u);
  }
}

TEST_F(GenerationOptionsTest, StandardFacesTakeIniSubstitutes) {
  // Only the text before the first bar is used as the face, and the generic family is added after
  // it.
  host::setIniOverride("StaticFont1", "Verdana|34|extra");
  // The number in the ini key does not give the array index: StaticFont4 supplies
  // SubstituteFont[2]. The 40 letters are cut to 32 before ",monospace" is added, so the family
  // name survives the cut.
  host::setIniOverride("StaticFont4", std::string(40, 'M'));
  xmlgen_info* c = parse("");
  EXPECT_STREQ(c->SubstituteFont[0], "Verdana,sans-serif");
  EXPECT_STREQ(c->SubstituteFont[1], "serif");
  EXPECT_EQ(std::string(c->SubstituteFont[2]), std::string(32, 'M') + ",monospace");
  EXPECT_STREQ(c->SubstituteFont[3], "sans-serif");
  EXPECT_STREQ(c->InitialFont[4], "Default User Interface");
  EXPECT_STREQ(c->SubstituteFont[4], "sans-serif");
}

TEST_F(GenerationOptionsTest, LongBasePathnameIsNotCut) {
  std::string path(600, 'p');
  std::string options = "BasePathname=" + path;
  xmlgen_info* c = parse(options.c_str());
  EXPECT_EQ(c->BasePathname, path);
}

TEST_F(GenerationOptionsTest, ChunkEngineReadsConsolidationBits) {
  xmlgen_info* c = parse("ConsolidatePABIDS=Yes RespectHiddenFormulas=Yes");
  // The two settings are read back through the accessor and its own XMLGEN_ bits, not from the
  // context's flag words.
  EXPECT_EQ(GenerationOptionFlags(c) & (XMLGEN_CONSOLIDATE_PABIDS | XMLGEN_RESPECT_HIDDEN),
            XMLGEN_CONSOLIDATE_PABIDS | XMLGEN_RESPECT_HIDDEN);
  // Compares addresses: the accessor must hand out the context's own table and not a copy.
  EXPECT_EQ(GenerationPabEquivalences(c), &c->pabRemap);
}

// The texts a mail conversion's options leave lie in the context itself:
// the parse takes no block of the session for them.
TEST_F(GenerationOptionsTest, UsualOptionTextsTakeNoBlockOfTheSession) {
  // Walks the session's block list on each call, so the counts before and after the parse can be
  // compared.
  auto blocks = [this] {
    size_t n = 0;
    for (const TrackedBlock* b = session_.WorkState->BlockList; b; b = b->next) ++n;
    return n;
  };
  const size_t before = blocks();
  const xmlgen_info* c = parse("iCorvane='Yes' charset='iso-8859-1' Overwrite='Yes' ProcName='Router' ", {.mime = 1});
  EXPECT_EQ(blocks(), before + 1);  // the option string's own copy only
  const std::pair<const char*, const char*> texts[] = {
      {c->DoclinkText, "Link"},
      {c->LinkURLDirectory, "notes://"},
      {c->ImageURLDirectory, ""},
      {c->DBLinkGraphic, "cid:_a_dblink@LocalDomain"},
      {c->TabGraphic, "cid:_a_tabletab@LocalDomain"},
  };
  for (const auto& [text, expected] : texts) {
    // Stops on null, since the checks below need a real text.
    ASSERT_NE(text, nullptr) << expected;
    EXPECT_STREQ(text, expected);
    // Tells by the pointer whether the text lies in the context's own room. An equal text held
    // elsewhere would pass the comparison above but fail here.
    EXPECT_TRUE(IsKeptOptionText(c, text)) << expected;
  }
  EXPECT_FALSE(IsKeptOptionText(c, c->options));  // the caller's tracked copy
}

// A directory text that cannot be copied ends the generation with 263.
TEST_F(GenerationOptionsTest, UncopiableRequiredTextFailsWith263) {
  // Texts this long do not fit the context's own room: they need a tracked
  // block, a host memory object. Fail them from the first on.
  const std::string options = "ImageURLDirectory=/" + std::string(1000, 'd') + " LinkURLDirectory=/" +
                              std::string(1000, 'k') + " DoclinkText=" + std::string(1000, 't');
  // The loop accepts success for any single n, because a given allocation may not be reached or
  // may not be a required one. This flag keeps the test from passing when no round fails at all.
  bool sawFailure = false;
  for (uint32_t n = 1; n <= 12; ++n) {
    FreeGenerationContext(ctx_);
    // The context is built by hand instead of through parse, because the fault has to be set
    // between copying the options and parsing them, and the status differs from round to round.
    ctx_ = CreateGenerationContext(&session_);
    ctx_->chunk = &chunk_;
    ctx_->kind = GEN_KIND_HTML;
    ctx_->options = TRACKED_STRDUP(&session_, options.c_str(), static_cast<uint32_t>(options.size()));
    ASSERT_NE(ctx_->options, nullptr);
    // Cleared so that a 263 found below was set in this round and not left over from an earlier
    // one.
    chunk_.lastStatus = 0;
    // A fresh session has no free blocks to reuse.
    host::failNth(host::Fault::MemObjAlloc, n);
    STATUS s = ParseGenerationOptions(ctx_);
    // Lifted before the next round, whose context and option copy must not run into a fault still
    // pending.
    host::clearFaults();
    if (s != NOERROR) {
      EXPECT_EQ(s, 263);
      EXPECT_EQ(chunk_.lastStatus, 263);
      sawFailure = true;
    }
  }
  EXPECT_TRUE(sawFailure);
}
}  // namespace
