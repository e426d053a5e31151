// The import entry points: their options, what each road answers, and the
// parse-only text import converted later.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>

#include "core/rt_item.h"
#include "core/tracked_alloc.h"
#include "htmlimport/import_contract.h"
#include "htmlimport/import_options.h"
#include "import_fixture.h"
#include "support/host_fixture.h"

namespace importtest {
namespace {

using Field = std::function<std::string(const htmlimport_info*)>;
// These readers turn a context field into text, so one table can check strings, flags and numbers
// with the same comparison.
const Field kPrefix = [](const htmlimport_info* im) { return std::string(im->LocalResourcePrefix); };
const Field kImageView = [](const htmlimport_info* im) { return std::string(im->ImageView); };
const Field kBase = [](const htmlimport_info* im) { return std::string(im->BaseDirectory); };
const Field kBlankAlt = [](const htmlimport_info* im) { return std::string(im->BlankAltString); };
// Takes a pointer to member, so a table row names the flag it checks and needs no lambda of its
// own. The result is the number as text, "0" or "1" in the tables here.
Field flag(int32_t htmlimport_info::*member) {
  return [member](const htmlimport_info* im) { return std::to_string(im->*member); };
}
const Field kZeroSize = [](const htmlimport_info* im) { return std::to_string(im->Units.AllowZeroSize); };
// Each entry is followed by a space, the last one too, so expected strings end in a space. Entry n
// is the one SizeN changes: Size3=13 and Size7='40' turn "10 8 10 12 14 18 24 32 " into "10 8 10
// 13 14 18 24 40 ", and entry 0 stays 10.
const Field kSizes = [](const htmlimport_info* im) {
  std::string out;
  for (uint8_t s : im->Units.SizeTable) out += std::to_string(s) + " ";
  return out;
};

// The options pointer is borrowed, not copied. A row may point into a temporary string, as the
// long BasePathname row does, only because the table is built inside the check() call and the
// temporary lives until that call returns. Moved into a named table, the row would dangle.
struct OptionCase {
  const char* options;
  Field field;
  std::string expected;
};

class ImportEntryTest : public ImportTest {
 protected:
  using Reader = std::function<STATUS(htmlimport_info*, const char*)>;
  // Runs each row on a context from context(), so options of one row don't carry into the next.
  // resolveDoclinks is stored before the reader runs and acts as the value an absent or
  // unrecognised option may leave standing.
  void check(const std::vector<OptionCase>& cases, const Reader& read, int32_t resolveDoclinks = 0) {
    for (const OptionCase& c : cases) {
      htmlimport_info* im = context();
      im->ResolveDoclinks = resolveDoclinks;
      SetUpImportFonts(ctx_.get(), im, c.options);
      // A failed read leaves check() at once, so the rows after it are not run.
      ASSERT_EQ(read(im, c.options), NOERROR);
      EXPECT_EQ(c.field(im), c.expected) << c.options;
      // These two strings are released through the session, and only after the comparison above
      // has read them.
      for (char* copy : {im->LocalResourcePrefix, im->BlankAltString}) TrackedFree(session_.get(), copy);
    }
  }
};

// Pins the defaults and the handling of odd values. An empty LocalResourcePrefix falls back to
// /images/, a 40-character ImageView is cut to 31, and AutoAttachFiles, on by default, goes off
// for "maybe" while YES counts in any case.
TEST_F(ImportEntryTest, FileOptions) {
  check({{"", kSizes, "10 8 10 12 14 18 24 32 "},
         {"Size3=13 Size7='40'", kSizes, "10 8 10 13 14 18 24 40 "},
         {"", kPrefix, "/images/"},
         {"LocalResourcePrefix=''", kPrefix, "/images/"},
         {"LocalResourcePrefix=/res/", kPrefix, "/res/"},
         {"", kImageView, "$VZIV"},
         {"ImageView=Pics", kImageView, "Pics"},
         {"ImageView=" "0123456789012345678901234567890123456789", kImageView, "0123456789012345678901234567890"},
         {"", flag(&htmlimport_info::ResolveDoclinks), "0"},
         {"ResolveDoclinks=yes", flag(&htmlimport_info::ResolveDoclinks), "1"},
         {"ResolveDoclinks=maybe", flag(&htmlimport_info::ResolveDoclinks), "0"},
         {"", flag(&htmlimport_info::AutoAttachFiles), "1"},
         {"AutoAttachFiles=maybe", flag(&htmlimport_info::AutoAttachFiles), "0"},
         {"AutoAttachFiles=YES", flag(&htmlimport_info::AutoAttachFiles), "1"},
         {"PreserveImageNotes=Yes", flag(&htmlimport_info::PreserveImageNotes), "1"},
         {"AllowZeroSize=Yes", kZeroSize, "1"},
         {"AllowZeroSize=No", kZeroSize, "0"}},
        ReadFileImportOptions);
}

// Here ResolveDoclinks starts at 1 and "maybe" leaves it there; only "no" clears it, whereas
// ResolveLocalResources=maybe gives 0. The editor name matches in either case and the prefix keeps
// the spelling given, but an explicit LocalResourcePrefix wins. BasePathname gets forward slashes,
// and a path of 601 characters leaves the base empty instead of being cut.
TEST_F(ImportEntryTest, TextOptions) {
  check({{"", flag(&htmlimport_info::ResolveDoclinks), "1"},
         {"ResolveDoclinks=maybe", flag(&htmlimport_info::ResolveDoclinks), "1"},
         {"ResolveDoclinks=no", flag(&htmlimport_info::ResolveDoclinks), "0"},
         {"ZorvEditor=FCKeditor", kPrefix, "/FCKeditor/"},
         {"ZorvEditor=fckeditor", kPrefix, "/fckeditor/"},
         {"ZorvEditor=FCKeditor LocalResourcePrefix=/own/", kPrefix, "/own/"},
         {"ZorvEditor=Other", kPrefix, "/images/"},
         {"ZorvEditor=Other", flag(&htmlimport_info::ResolveLocalResources), "1"},
         {"ZorvEditor=Other ResolveLocalResources=NO", flag(&htmlimport_info::ResolveLocalResources), "0"},
         {"ResolveLocalResources=maybe", flag(&htmlimport_info::ResolveLocalResources), "0"},
         {"BasePathname='c:\\web\\site'", kBase, "c:/web/site"},
         {("BasePathname=/" + std::string(600, 'd')).c_str(), kBase, ""},
         {"", kBlankAlt, "*"},
         {"BlankAltString=''", kBlankAlt, "*"},
         {"BlankAltString='-'", kBlankAlt, "-"},
         {"AutoAttachFiles=No", flag(&htmlimport_info::AutoAttachFiles), "0"},
         {"Size1=6", kSizes, "10 6 10 12 14 18 24 32 "}},
        ReadTextImportOptions, 1);
}

TEST_F(ImportEntryTest, ItemOptions) {
  // The item road reads its options in two steps around the parse. The second step runs only when
  // the first succeeded, so a failure in either reaches the check for NOERROR.
  auto both = [](htmlimport_info* im, const char* options) {
    STATUS s = ReadItemOptionsBeforeParse(im, options);
    return s == NOERROR ? ReadItemOptionsAfterParse(im, options) : s;
  };
  // Unlike the text road, BasePathname keeps its backslashes and ResolveDoclinks=maybe gives 0.
  // The flag starts at 0 here, so the 1 expected with ZorvEditor=x has to come from the readers.
  check({{"BasePathname='c:\\web\\site'", kBase, "c:\\web\\site"},
         {"ZorvEditor=fckeditor", kPrefix, "/fckeditor/"},
         {"ResolveDoclinks=maybe", flag(&htmlimport_info::ResolveDoclinks), "0"},
         {"ZorvEditor=x", flag(&htmlimport_info::ResolveDoclinks), "1"},
         {"AllowZeroSize=yes", kZeroSize, "1"},
         {"ImageView=V", kImageView, "V"},
         {"LocalResourcePrefix=/p/", kPrefix, "/p/"},
         {"", flag(&htmlimport_info::AutoAttachFiles), "1"}},
        both);
}

TEST_F(ImportEntryTest, BaseDirectoryOfAFilePath) {
  // The base runs up to and including the last separator of either kind: "a/b\c.htm" gives "a/b\".
  // A bare file name or a null path gives an empty base.
  const std::pair<const char*, const char*> cases[] = {
      {"c:\\dir\\sub\\page.htm", "c:\\dir\\sub\\"}, {"/srv/site/page.htm", "/srv/site/"},
      {"page.htm", ""}, {"a/b\\c.htm", "a/b\\"}, {nullptr, ""}};
  for (const auto& [path, base] : cases) {
    htmlimport_info* im = context();
    SetBaseDirectoryFromPath(im, path);
    EXPECT_STREQ(im->BaseDirectory, base) << (path ? path : "null");
  }
}

TEST_F(ImportEntryTest, OptionCopies) {
  // Null options count as empty, so the copy holds just the suffix. The caller owns the copy and
  // frees it through the same session.
  char* none = CopyImportOptions(session_.get(), nullptr, 1401, 2048, " indent");
  EXPECT_STREQ(none, " indent");
  // 900 characters must come back whole, with nothing added for an empty suffix.
  const std::string longOptions(900, 'x');
  char* copy = CopyImportOptions(session_.get(), longOptions.c_str(), 201, 1024, "");
  EXPECT_EQ(std::string(copy), longOptions);
  TrackedFree(session_.get(), none);
  TrackedFree(session_.get(), copy);
}

// What each road answers, what it writes, and the error it leaves for the
// chunk; the writer's capture is cleared on every road.
TEST_F(ImportEntryTest, StatusMapping) {
  struct Case {
    const char* html;
    uint16_t mode;
    STATUS status;
    std::string shape;
    uint16_t error;
  };
  // Unclosed markup such as the b in the second row still imports, while a broken tag fails and
  // writes nothing. A cid: image passes where an http one is refused. Null text sets an error
  // word, but mode 2 without a waiting parse gives the same status and leaves the word at 0.
  const Case cases[] = {
      {"<p>plain</p>", 0, NOERROR, "plain", 0},
      {"<p>a<b>warned</p>", 0, NOERROR, "awarned", 0},
      {"<p>a</p><p <b>x</b></p>", 0, STS_GENERIC_FAILURE, "", 0},
      {"<p><img src=\"http://example.com/a.gif\">x</p>", 0, STS_RENDERING_REFUSED, "", 0},
      {"<p><img src=\"http://example.com/a.gif\">x</p>", 1, STS_RENDERING_REFUSED, "", 0},
      {"<p><img src=\"cid:part1\">x</p>", 0, NOERROR, "x", 0},
      {nullptr, 0, STS_NOTHING_TO_WORK_ON, "", ERRC_IMPORT_NO_SOURCE},
      {"<p>x</p>", 3, STS_BAD_ARGUMENT, "", 0},
      {"<p>x</p>", 2, STS_NOTHING_TO_WORK_ON, "", 0},
  };
  // The buffer belongs to the session's cached work area, so that has to be created before the
  // pointer is taken.
  ASSERT_EQ(session_->CreateCachedStuff(), NOERROR);
  auto* buffer = reinterpret_cast<htmlimport_info*>(session_->WorkState->CachedBuffers->buffer);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.html ? c.html : "null");
    // Records of earlier rows stay in the item, so the count taken here marks where this row's
    // output begins.
    const size_t before = written().size();
    // Without this reset the error word set by the null row would still be there for the rows
    // after it, which expect 0.
    ctx_->errorWord = 0;
    EXPECT_EQ(ImportHTMLText(c.html, 0, "", ctx_.get(), c.mode == 0 ? nullptr : buffer, c.mode), c.status);
    EXPECT_EQ(ctx_->writer.captureTarget, nullptr);
    EXPECT_EQ(ctx_->errorWord, c.error);
    EXPECT_EQ(shape(before), c.shape);
    // No row may leave a parse behind, not even the refused one in mode 1. The mode 2 row relies
    // on this to find nothing to convert.
    EXPECT_FALSE(HoldsParsedImport(buffer));
  }
  EXPECT_FALSE(testsupport::logLinesContaining("Rendering skipped due to URL images").empty());
}

// The notes.ini number lets a text import render remote images.
TEST_F(ImportEntryTest, RemoteImagesRenderWhenAllowed) {
  // The same page is refused in StatusMapping. With the setting at 1 it converts, and the image
  // adds nothing to the shape, which is just "x".
  writeIni("iCorvaneNoImageSkip=1\n");
  EXPECT_EQ(ImportHTMLText("<p><img src=\"http://example.com/a.gif\">x</p>", 0, "", ctx_.get(), nullptr, 0), NOERROR);
  EXPECT_EQ(shape(), "x");
}

// A parse-only import converted later writes what one call writes; a
// buffer holding anything else, or converted already, is never read as a
// context.
TEST_F(ImportEntryTest, ParseThenConvertEqualsOneCall) {
  const std::string html =
      "<html><head><title>T</title><style>p {color: red}</style></head><body><h1>Заголовок</h1>"
      "<p>中文 text € 😀</p><div>one<br>two</div><ul><li>first</li><li>second</li></ul></body></html>";
  ASSERT_NE(ImportHTMLText(html.c_str(), 0, "", ctx_.get(), nullptr, 0), STS_GENERIC_FAILURE);
  // A copy of the records is kept because the item's list is deleted below, before the second run
  // writes its own.
  const std::vector<Bytes> oneCall = written();
  ASSERT_FALSE(oneCall.empty());
  // The heading opens a paragraph, the br is a line break, the list starts
  // on a line break of its own and its items are paragraphs.
  EXPECT_EQ(shape(), testsupport::HostTextFromUtf8("|Заголовок|中文 text € 😀|one") + std::string(1, '\0') + "two" +
                         std::string(1, '\0') + "|first|second");

  // A fresh item and alteration context, as the second call would have.
  DeleteRecordList(session_.get(), item_->state->outputList);
  // The pointer still names the deleted list, so it must be cleared before anything reads or
  // appends to the item's output.
  item_->state->outputList = nullptr;
  ctx_->highestPabId = 0;
  ctx_->currentPabRef[2] = 1;
  ASSERT_EQ(session_->CreateCachedStuff(), NOERROR);
  auto* buffer = reinterpret_cast<htmlimport_info*>(session_->WorkState->CachedBuffers->buffer);
  // The parse runs under an alteration context that is given only a session. The conversion below
  // uses ctx_, which shows that the parse in the buffer doesn't depend on the context it was made
  // with.
  auto scratch = std::make_unique<alterctx_info>();
  scratch->session = session_.get();
  ASSERT_EQ(ImportHTMLText(html.c_str(), 0, "", scratch.get(), buffer, IMPORT_PARSE_ONLY), NOERROR);
  EXPECT_TRUE(HoldsParsedImport(buffer));
  EXPECT_TRUE(written().empty());
  ctx_->highestPabId = 0;  // each run counts its new paragraph ids afresh
  ASSERT_EQ(ImportHTMLText(nullptr, 0, "", ctx_.get(), buffer, IMPORT_CONVERT_EARLIER_PARSE), NOERROR);
  EXPECT_EQ(written(), oneCall);
  // Converting uses the parse up: a second attempt finds nothing to work on and must not write the
  // records twice.
  EXPECT_EQ(ImportHTMLText(nullptr, 0, "", ctx_.get(), buffer, IMPORT_CONVERT_EARLIER_PARSE), STS_NOTHING_TO_WORK_ON);
  EXPECT_EQ(written(), oneCall);

  // Copies 19 characters without the terminator over the start of the buffer. Such foreign bytes
  // must be turned down like an empty buffer, with the output unchanged.
  std::memcpy(session_->WorkState->CachedBuffers->buffer, "MIME-Version: 1.0\r\n", 19);
  EXPECT_EQ(ImportHTMLText(nullptr, 0, "", ctx_.get(), buffer, IMPORT_CONVERT_EARLIER_PARSE), STS_NOTHING_TO_WORK_ON);
  EXPECT_EQ(written(), oneCall);
}

TEST_F(ImportEntryTest, FileImport) {
  const std::string path = dataDir() + "/page.htm";
  // The temporary stream closes at the end of this statement, so the page is fully on disk before
  // the import opens it.
  std::ofstream(path) << "<html><body><p>From a file</p><p>Second</p></body></html>";
  ctx_->currentPabRef[2] = 0;
  // Size1 replaces entry 1 of the size table, by default 8. The default font checked below still
  // ends in 10, so the starting size is not taken from that entry.
  EXPECT_EQ(ImportHTMLFile(path.c_str(), "Size1=7", ctx_.get()), NOERROR);
  EXPECT_EQ(shape(), "From a file|Second");
  EXPECT_EQ(ctx_->writer.captureTarget, nullptr);
  // The item's default font is the import's starting font.
  EXPECT_EQ(Bytes(item_->state->defaultTextHeader + 4, item_->state->defaultTextHeader + 8), (Bytes{1, 0, 0, 10}));

  // Cleared so that the code checked next can only come from the missing file, which answers with
  // the same status and error word as null text on the text road.
  ctx_->errorWord = 0;
  EXPECT_EQ(ImportHTMLFile((dataDir() + "/missing.htm").c_str(), "", ctx_.get()), STS_NOTHING_TO_WORK_ON);
  EXPECT_EQ(ctx_->errorWord, ERRC_IMPORT_NO_SOURCE);
  EXPECT_EQ(ctx_->writer.captureTarget, nullptr);
}

}  // namespace
}  // namespace importtest
