// Import and export filters and CD files, through a filter library of the
// tests' own that the host loads with dlopen as notes.ini names it.
#include "core/edit_filters.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "core/font_table.h"
#include "core/paragraphs.h"
#include "core/scratch_directory.h"
#include "core/alter_contract.h"
#include "core/rt_chunk.h"
#include "host/host_filters.h"
#include "host/host_ini.h"
#include "picture_fixture.h"
#include "support/records.h"

namespace {
using picturetest::Bytes;
using picturetest::dword;
using picturetest::Pictures;
using picturetest::readBytes;
using picturetest::word;
using picturetest::writeBytes;
namespace fs = std::filesystem;
using testsupport::EchoCapture;

constexpr STATUS kFilterRefused = 0x0ABC;  // the test filter's own status

const char* kIni =
    "EDITIMP1=Test Text,0,TESTTXT,TEXT,.TXT,.TEXT\n"
    "EDITIMP2=Test JPEG,0,TESTIJPEG,PICTURE,.JPG,.JPEG\n"
    "EDITIMP3=Test GIF,0,testigif,PICTURE,.GIF,\n"
    "EDITIMP4=Refuser,0,TESTTXT,FAIL,.BAD,\n"
    "EDITIMP5=Empty library,0,,ARG,.EMP,\n"
    "EDITIMP6=Too few fields,0,NOLIB,.FEW\n"
    "EDITIMP7=Few fallback,0,TESTTXT,TEXT-RENAME,.FEW,\n"
    "EDITIMP9=After a gap,0,GAPLIB,GAPARG,.GAP,\n"
    "EDITIMP10=Long,0,LLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLL,"
    "ARG,.LONG,\n"
    "EDITIMP99=Last,0,LASTLIB,LASTARG,.NINETYNINE,\n"
    "EDITIMP100=Beyond,0,BEYONDLIB,ARG,.HUNDRED,\n"
    "EDITEXP1=Test Export,0,TESTTXT,EXPORT,.TXT,\n"
    "EDITEXP2=Refusing Export,0,TESTTXT,FAIL,.BAD,\n";

// The struct starts zeroed and one byte less than the array is copied, so the name stays
// terminated even when it is cut.
fontface_info face(uint8_t id, const char* name) {
  fontface_info f{};
  f.faceId = id;
  std::strncpy(f.name, name, sizeof f.name - 1);
  return f;
}

// EXPECT_EQ is used because a fatal ASSERT cannot stand in a function that returns a value; after
// a failure the caller still gets whatever bytes were built.
Bytes fontTable(const std::vector<fontface_info>& faces) {
  Bytes b;
  EXPECT_EQ(BuildFontTableRecord(faces.data(), faces.size(), &b), 0);
  return b;
}

// A CD file of the records given.
Bytes cdFile(const std::vector<Bytes>& records) {
  Bytes b = testsupport::itemValue(records);  // the header word 1 stands where the type word does
  return b;
}

std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }

// The fixture gives each test a filter directory, a watched temporary directory and an empty
// current directory, and an append context that works on a copy of the base fixture's writer.
// Since the writer exists twice, the helpers copy it back from the context before they read or
// store, and stored() hands the reopened one to the context again.
class EditFilterTest : public picturetest::PictureFixture {
 protected:
  void SetUp() override {
    PictureFixture::SetUp();
    // A fatal failure in the base SetUp returns from that function only, so it has to be checked
    // here. Leaving at this point keeps temp and oldCwd empty, which TearDown tests before it uses
    // them.
    if (HasFatalFailure()) return;
    // The filter library under the names notes.ini gives it.
    filters = fs::path(dataDir()) / "filters";
    fs::create_directories(filters);
    // One built library is linked under three names, as lib plus the name plus .so. The spelling,
    // lower case testigif included, matches the library fields in kIni, because file names on
    // Linux are case-sensitive.
    for (const char* name : {"TESTTXT", "TESTIJPEG", "testigif"})
      fs::create_symlink(CORVANE_TEST_FILTER, filters / ("lib" + std::string(name) + ".so"));
    host::setFilterDirectory(filters.string());
    writeIni(kIni);
    // Temporary files go to a directory the test watches; the current
    // directory is an empty one that must stay empty.
    temp = fs::path(dataDir()) / "temp";
    fs::create_directories(temp);
    host::setIniOverride("$TarnoTempDirectory", temp.string());
    // This comes after the override so that the session's settings are taken with the test's
    // temporary directory in place. TearDown does the same in reverse: it clears the override,
    // then initializes again.
    session->InitializeSettings();
    cwd = fs::path(dataDir()) / "cwd";
    fs::create_directories(cwd);
    char here[4096];
    ASSERT_NE(::getcwd(here, sizeof here), nullptr);
    // The old directory is noted before the change, so TearDown can go back to it even if chdir
    // fails.
    oldCwd = here;
    ASSERT_EQ(::chdir(cwd.c_str()), 0);
    context = std::make_unique<alterctx_info>();
    context->session = session.get();
    // From here on the context's copy is the one that appends go to; the fixture's own writer is
    // stale until it is copied back.
    context->writer = *writer;
  }
  void TearDown() override {
    if (!oldCwd.empty()) {
      EXPECT_TRUE(fs::is_empty(cwd)) << "a file was written in the current directory";
      EXPECT_EQ(::chdir(oldCwd.c_str()), 0);
    }
    if (!temp.empty()) {
      EXPECT_TRUE(fs::is_empty(temp)) << "a temporary file was left behind";
    }
    // The count must be back at zero after each test, so a filter that was loaded and not released
    // fails the test that used it, also when the filter refused its file.
    EXPECT_EQ(host::loadedFilters(), 0u);
    host::setFilterDirectory("");
    host::clearIniOverride("$TarnoTempDirectory");
    session->InitializeSettings();
    // The writer goes back to the base fixture before its TearDown runs, so that the base works on
    // the state the appends left and not on the copy from SetUp. The context is null when SetUp
    // stopped early.
    if (context) *writer = context->writer;
    PictureFixture::TearDown();
  }

  // The records the context's writer holds.
  std::vector<std::pair<uint16_t, Bytes>> output() {
    *writer = context->writer;
    // written() reads the fixture's writer, so without the copy above it would miss what was
    // appended through the context.
    return written();
  }
  // Stores what was written as the note's Body and loads it again.
  std::vector<std::pair<uint16_t, Bytes>> stored() {
    *writer = context->writer;
    // The note is stored from the fixture's writer, and the writer as it stands after reopening
    // returns to the context, so a test can go on appending afterwards.
    storeAndReopen();
    context->writer = *writer;
    reclist_info* list = load();
    std::vector<std::pair<uint16_t, Bytes>> out;
    // A null list gives an empty result. The bytes are copied out of each node, because the list
    // is deleted before the function returns.
    for (recnode_info* n = list ? list->head : nullptr; n; n = n->next)
      out.emplace_back(n->signature, Bytes(n->data, n->data + n->length));
    if (list) DeleteRecordList(session.get(), list);
    return out;
  }
  void putFonts(DHANDLE n, const std::vector<fontface_info>& faces) {
    // The table is built twice, once for the pointer and once for the size; both temporaries live
    // until the end of the full expression, so the pointer stays valid during the call.
    ASSERT_EQ(ReplaceFontTableItem(n, TYPE_COMPOSITE, fontTable(faces).data(),
                                   static_cast<uint32_t>(fontTable(faces).size())),
              NOERROR);
  }
  // itemValue() begins with a two-byte header word, which is left out here because the type is
  // passed separately. Each call appends a further value named Body, which is how tests build an
  // item of several values.
  void putBody(DHANDLE n, const std::vector<Bytes>& records, uint16_t type = TYPE_COMPOSITE) {
    const Bytes v = testsupport::itemValue(records);
    ASSERT_EQ(HostItemAppend(n, 0, "Body", 4, type, v.data() + 2, static_cast<uint32_t>(v.size() - 2)), NOERROR);
  }
  fs::path file(const std::string& name, const std::string& content) {
    const fs::path p = fs::path(dataDir()) / name;
    writeBytes(p, Bytes(content.begin(), content.end()));
    return p;
  }

  // These stay empty until SetUp reaches them, and TearDown takes an empty temp or oldCwd as a
  // sign that there is nothing to check or restore.
  fs::path filters, temp, cwd;
  std::string oldCwd;
  std::unique_ptr<alterctx_info> context;
};

TEST_F(EditFilterTest, FindsTheEntryOfAnExtensionOrAName) {
  // useAsKey tells whether the name is a filter's title, to be matched whole, or a file name whose
  // extension counts; import chooses between the EDITIMP and EDITEXP entries.
  struct Case {
    const char* name;
    int import;
    int useAsKey;
    int found;
    const char* library;
    const char* argument;
    const char* nameAfter;
  };
  // The extension is upper-cased even when no entry matches: out.jpg finds no export filter and
  // still comes back as out.JPG. A name used as a key is left alone.
  const Case cases[] = {
      {"letter.txt", 1, 0, 1, "TESTTXT", "TEXT", "letter.TXT"},  // upper-cased in the caller's text
      {"photo.JpEg", 1, 0, 1, "TESTIJPEG", "PICTURE", "photo.JPEG"},
      {"archive.tar.gif", 1, 0, 1, "testigif", "PICTURE", "archive.tar.GIF"},  // from the last dot
      {"README", 1, 0, 0, "", "", "README"},                                  // no dot, no filter
      {"odd.emp", 1, 0, 1, "", "ARG", "odd.EMP"},                             // an empty third field
      {"some.few", 1, 0, 1, "TESTTXT", "TEXT-RENAME", "some.FEW"},  // a short entry is passed over
      {"hole.gap", 1, 0, 1, "GAPLIB", "GAPARG", "hole.GAP"},        // numbers need not follow each other
      {"end.ninetynine", 1, 0, 1, "LASTLIB", "LASTARG", "end.NINETYNINE"},
      {"past.hundred", 1, 0, 0, "", "", "past.HUNDRED"},  // only 1 to 99 are read
      {"long.long", 1, 0, 0, "", "", "long.LONG"},        // a field that does not fit is not cut
      {"out.txt", 0, 0, 1, "TESTTXT", "EXPORT", "out.TXT"},
      {"out.jpg", 0, 0, 0, "", "", "out.JPG"},
      {"Refusing Export", 0, 1, 1, "TESTTXT", "FAIL", "Refusing Export"},  // a filter name as it stands
      {"test gif", 1, 1, 1, "testigif", "PICTURE", "test gif"},           // matched without case
  };
  for (const Case& c : cases) {
    // The lookup writes into the name, so each case works on a copy in a buffer and not on the
    // string literal.
    char name[64], library[kCdFileNameSize] = "", argument[kCdFileNameSize] = "";
    std::strcpy(name, c.name);
    EXPECT_EQ(FindEditFilter(session.get(), name, library, argument, c.import, c.useAsKey), c.found) << c.name;
    EXPECT_STREQ(name, c.nameAfter) << c.name;
    // The two output fields are compared for found entries only; what a failed search leaves in
    // them is not part of the test.
    if (c.found) {
      EXPECT_STREQ(library, c.library) << c.name;
      EXPECT_STREQ(argument, c.argument) << c.name;
    }
  }
}

TEST_F(EditFilterTest, ImportsATextFileThroughThePlugInWithFacesAndParagraphsMovedClear) {
  // The note names face 5 already: the filter's face 5 must become another id.
  putFonts(note, {face(5, "Note Serif")});
  session->WorkState->ParagraphId = 1;  // paragraph ids move by 1 + 125
  const std::string content = testsupport::HostTextFromUtf8("Grüße € Привет");
  const fs::path source = file("letter.txt", content);
  char name[64] = "letter.txt", library[kCdFileNameSize], argument[kCdFileNameSize];
  ASSERT_EQ(FindEditFilter(session.get(), name, library, argument, 1, 0), 1);
  ASSERT_EQ(ImportFileWithFilter(context.get(), source.c_str(), library, argument, 0, "default.cd"), NOERROR);

  FontTableItem fonts;
  ASSERT_EQ(ReadFontTableItem(note, &fonts), NOERROR);
  std::vector<fontface_info> faces;
  ASSERT_EQ(ReadFontTableRecord(fonts.value.data(), fonts.value.data() + fonts.value.size(), &faces), NOERROR);
  ASSERT_EQ(faces.size(), 2u);
  EXPECT_STREQ(faces[1].name, "Filter Sans");
  // Face 5 belongs to Note Serif, so Filter Sans takes the next free id, 6. The text record
  // checked below must carry the same id, or the run would show in the note's font.
  const uint8_t merged = faces[1].faceId;
  EXPECT_EQ(merged, 6);

  const auto records = stored();
  std::vector<uint16_t> signatures;
  for (const auto& r : records) signatures.push_back(r.first);
  ASSERT_EQ(signatures, (std::vector<uint16_t>{SIG_CD_PABDEFINITION, SIG_CD_PABREFERENCE, SIG_CD_TEXT, SIG_CD_TEXT}));
  // A definition holds its id at offset 4 and a reference at offset 2. Both go from 1 to 1 + 126 =
  // 127; if one moved alone, the text would lose its paragraph style.
  EXPECT_EQ(word(records[0].second.data() + 4), 127);  // definition 1 is now 127
  EXPECT_EQ(word(records[1].second.data() + 2), 127);  // and so is its reference
  EXPECT_EQ(records[2].second[4], merged);
  // The text follows an eight-byte record head and must equal the source byte for byte, in the
  // host's character set and not in UTF-8.
  EXPECT_EQ(text(Bytes(records[2].second.begin() + 8, records[2].second.end())), content);
  EXPECT_EQ(records[3].second[4], 1);  // a standard face stays
}

TEST_F(EditFilterTest, TheFilterChoosesTheNameOfItsCDFile) {
  ScratchDirectory scratch;
  ASSERT_TRUE(scratch.Create());
  const fs::path source = file("notes.few", "text");
  const std::string proposed = scratch.FilePath("in.cd");
  char cdFile[kCdFileNameSize] = {};
  ASSERT_EQ(RunImportFilter(session.get(), source.c_str(), "TESTTXT", "TEXT-RENAME", cdFile, 1, proposed.c_str()),
            NOERROR);
  // With TEXT-RENAME the filter writes to the proposed name plus 2, so callers have to open the
  // name returned in cdFile and not the one they proposed.
  EXPECT_EQ(std::string(cdFile), proposed + "2");
  EXPECT_TRUE(fs::exists(cdFile));
  EXPECT_FALSE(fs::exists(proposed));

  // A proposal in the current directory, or one that does not fit the
  // data record, is refused before any filter runs.
  EXPECT_EQ(RunImportFilter(session.get(), source.c_str(), "TESTTXT", "TEXT", cdFile, 0, "default.cd"),
            STS_BAD_ARGUMENT);
  // The leading slash makes the path absolute, so its length, one more than kCdFileNameSize, is
  // the only ground for refusal here.
  const std::string tooLong = "/" + std::string(kCdFileNameSize, 'x');
  EXPECT_EQ(RunImportFilter(session.get(), source.c_str(), "TESTTXT", "TEXT", cdFile, 0, tooLong.c_str()),
            STS_BAD_ARGUMENT);
}

// When native images are asked for and the library is one of the picture filters, the filter's
// output is replaced by a second CD file that holds the original picture bytes. The filter still
// has to run first, since the picture's width and height come from its bitmap.
TEST_F(EditFilterTest, PictureFiltersGiveNativeImageRecords) {
  struct Case {
    const char* library;
    const char* picture;
    int native;
    uint16_t type;  // 0: the filter's own output is kept
  };
  const Case cases[] = {
      {"TESTIJPEG", "baseline.jpg", 1, kImageTypeJpeg},
      {"testigif", "photo.gif", 1, kImageTypeGif},
      {"TESTIJPEG", "big.jpg", 0, 0},
      {"TESTTXT", "photo.gif", 1, 0},  // not named as a picture filter
  };
  for (const Case& c : cases) {
    const picturetest::Picture& pic = Pictures::get()[c.picture];
    ScratchDirectory scratch;
    ASSERT_TRUE(scratch.Create());
    const std::string proposed = scratch.FilePath("default.cd");
    char cdFile[kCdFileNameSize] = {};
    ASSERT_EQ(RunImportFilter(session.get(), pic.path.c_str(), c.library, "PICTURE", cdFile, c.native,
                              proposed.c_str()),
              NOERROR)
        << c.picture;
    const Bytes cd = readBytes(cdFile);
    if (!c.type) {
      EXPECT_EQ(std::string(cdFile), proposed) << c.picture;
      // The size is that of the test filter's untouched output: the header word, a 28-byte graphic
      // record, then 44 and 16 bytes for the bitmap.
      EXPECT_EQ(cd.size(), 2u + 28 + 44 + 16) << c.picture;
      continue;
    }
    EXPECT_EQ(std::string(cdFile), scratch.Path() + "/CONVRTED.CD") << c.picture;
    EXPECT_FALSE(fs::exists(proposed)) << "the filter's output is deleted";
    ASSERT_GE(cd.size(), 2u + 28 + 28);
    EXPECT_EQ(word(cd.data()), 1);
    EXPECT_EQ(cd[2], 0x99);
    EXPECT_EQ(cd[2 + 24], 2) << "graphic record version";
    // The image header begins at 30, after the header word (2) and the graphic record (28).
    const uint8_t* h = cd.data() + 30;
    EXPECT_EQ(h[0], 0x7D);
    EXPECT_EQ(dword(h + 2), 28u);
    EXPECT_EQ(word(h + 6), c.type);
    EXPECT_EQ(word(h + 8), 31);  // from the filter's bitmap header
    EXPECT_EQ(word(h + 10), 17);
    EXPECT_EQ(dword(h + 12), pic.bytes.size());
    // This is the segment count rounded up at 10240 bytes a segment: 10240 bytes need (10240 +
    // 10239) / 10240 = 1, and 10241 bytes need 2.
    EXPECT_EQ(dword(h + 16), (pic.bytes.size() + 10239) / 10240);
    // The segments carry the picture byte for byte.
    Bytes data;
    // The first segment begins at 2 + 28 + 28 = 58, after the image header.
    size_t at = 58, segments = 0;
    while (at + 10 <= cd.size()) {
      EXPECT_EQ(cd[at], 0x7C);
      // A segment carries two sizes: the picture bytes it holds and that number rounded up to
      // even, so 7 bytes take 8. The record length counts the pad byte, the picture data does not.
      const uint16_t n = word(cd.data() + at + 6), padded = word(cd.data() + at + 8);
      EXPECT_EQ(dword(cd.data() + at + 2), 10u + padded);
      EXPECT_EQ(padded, n + (n & 1));
      EXPECT_LE(n, 10240);
      data.insert(data.end(), cd.begin() + static_cast<long>(at) + 10, cd.begin() + static_cast<long>(at) + 10 + n);
      at += 10 + padded;
      ++segments;
    }
    // Ending exactly at the file's size shows that no bytes trail the last segment, which the loop
    // condition alone would let pass.
    EXPECT_EQ(at, cd.size());
    EXPECT_EQ(segments, (pic.bytes.size() + 10239) / 10240);
    EXPECT_EQ(data, pic.bytes) << c.picture;
  }
}

TEST_F(EditFilterTest, ANativeImportIsStoredAsAPicture) {
  const picturetest::Picture& pic = Pictures::get()["photo.gif"];
  ASSERT_EQ(ImportFileWithFilter(context.get(), pic.path.c_str(), "testigif", "PICTURE", 1, "default.cd"), NOERROR);
  const auto records = stored();
  ASSERT_GE(records.size(), 3u);
  EXPECT_EQ(records[0].first, SIG_CD_GRAPHIC);
  EXPECT_EQ(records[1].first, SIG_CD_IMAGEHEADER);
  Bytes data;
  // The segments start at index 2. The size at offset 6 is used instead of the record's end, so a
  // pad byte after an odd piece does not get into the joined picture.
  for (size_t i = 2; i < records.size(); ++i) {
    ASSERT_EQ(records[i].first, SIG_CD_IMAGESEGMENT);
    const Bytes& r = records[i].second;
    data.insert(data.end(), r.begin() + 10, r.begin() + 10 + word(r.data() + 6));
  }
  EXPECT_EQ(data, pic.bytes);
}

TEST_F(EditFilterTest, NativeImageFileFailures) {
  ScratchDirectory scratch;
  ASSERT_TRUE(scratch.Create());
  const picturetest::Picture& pic = Pictures::get()["photo.gif"];
  const std::string output = scratch.FilePath("filter.cd"), out = scratch.FilePath("CONVRTED.CD");
  Bytes filterOutput = {1, 0};
  // This is the smallest filter output the test uses: the header word, 28 bytes for the graphic
  // record and 44 for the bitmap header, 74 in all. It is enough for the successful call at the
  // end.
  filterOutput.resize(2 + 28 + 44, 0);
  writeBytes(output, filterOutput);
  const fs::path empty = file("empty.gif", "");
  // A source that is missing or empty, or a filter output that is missing
  // or cut short: 1028 and no file.
  EXPECT_EQ(WriteNativeImageCDFile("/nonexistent.gif", output.c_str(), out.c_str(), 1), STS_BAD_ARGUMENT);
  EXPECT_EQ(WriteNativeImageCDFile(empty.c_str(), output.c_str(), out.c_str(), 1), STS_BAD_ARGUMENT);
  EXPECT_EQ(WriteNativeImageCDFile(pic.path.c_str(), "/nonexistent.cd", out.c_str(), 1), STS_BAD_ARGUMENT);
  // Forty bytes end ten bytes into the bitmap header, which starts at 30, so the dimensions cannot
  // be relied on.
  writeBytes(output, Bytes(filterOutput.begin(), filterOutput.begin() + 40));
  EXPECT_EQ(WriteNativeImageCDFile(pic.path.c_str(), output.c_str(), out.c_str(), 1), STS_BAD_ARGUMENT);
  EXPECT_FALSE(fs::exists(out));
  // A file already at the path is neither followed nor overwritten.
  writeBytes(output, filterOutput);
  writeBytes(out, {'k', 'e', 'e', 'p'});
  EXPECT_EQ(WriteNativeImageCDFile(pic.path.c_str(), output.c_str(), out.c_str(), 1), STS_BAD_ARGUMENT);
  EXPECT_EQ(readBytes(out), (Bytes{'k', 'e', 'e', 'p'}));
  fs::remove(out);
  // The same arguments succeed once the path is free, which shows that the refusal before came
  // from the existing file.
  ASSERT_EQ(WriteNativeImageCDFile(pic.path.c_str(), output.c_str(), out.c_str(), 1), NOERROR);
}

TEST_F(EditFilterTest, FilterFailuresAreShownAndReturned) {
  EchoCapture echo;
  const fs::path source = file("x.bad", "text");
  ScratchDirectory scratch;
  ASSERT_TRUE(scratch.Create());
  char cdFile[kCdFileNameSize] = {};
  const std::string proposed = scratch.FilePath("default.cd");
  EXPECT_EQ(RunImportFilter(session.get(), source.c_str(), "TESTTXT", "FAIL", cdFile, 0, proposed.c_str()),
            kFilterRefused);
  EXPECT_EQ(echo.messages(), (std::vector<std::string>{"The test filter refused the file|6"}));

  // The export prefixes the filter's text.
  const std::string cd = scratch.FilePath("export.cd");
  // A CD file with just the header word is enough, as the filter called with FAIL refuses whatever
  // it is given.
  writeBytes(cd, {1, 0});
  const std::string target = (fs::path(dataDir()) / "out.bad").string();
  EXPECT_EQ(RunExportFilter(session.get(), target.c_str(), "TESTTXT", "FAIL", nullptr, cd.c_str()), kFilterRefused);
  EXPECT_EQ(echo.messages().back(), "TARNO: The test filter refused the file|6");

  // Libraries that are not there, or names that would leave the filter
  // directory, do not load; nothing runs and nothing is shown.
  const size_t shown = echo.messages().size();
  for (const char* library : {"", "NOSUCH", "../filters/TESTTXT", "/TESTTXT", ".hidden"})
    EXPECT_EQ(RunImportFilter(session.get(), source.c_str(), library, "TEXT", cdFile, 0, proposed.c_str()),
              ERR_HOST_NO_FILTER)
        << library;
  EXPECT_EQ(echo.messages().size(), shown);
  // Even a null CD file name lets the import get as far as the filter, as the filter's own status
  // shows. A refused import must leave the writer without records.
  EXPECT_EQ(ImportFileWithFilter(context.get(), source.c_str(), "TESTTXT", "FAIL", 0, nullptr), kFilterRefused);
  EXPECT_TRUE(output().empty());
}

TEST_F(EditFilterTest, ExportsAnItemThroughThePlugIn) {
  putFonts(note, {face(7, "Arial")});
  putBody(note, {testsupport::pabDefinition(1), testsupport::pabReference(1), testsupport::textRecord("Hello", 7)});
  putBody(note, {testsupport::textRecord(testsupport::HostTextFromUtf8("wörld €"), 1)});
  const fs::path target = fs::path(dataDir()) / "out.txt";
  char name[64] = "out.txt", library[kCdFileNameSize], argument[kCdFileNameSize];
  ASSERT_EQ(FindEditFilter(session.get(), name, library, argument, 0, 0), 1);
  ASSERT_EQ(ExportItemWithFilter(item, target.c_str(), library, argument, nullptr), NOERROR);
  // The test filter writes a line for each face and each text record, so this text shows that the
  // font table came first and that both Body values followed in order. The paragraph records leave
  // no line.
  EXPECT_EQ(text(readBytes(target)),
            "face 7 Arial\ntext 7 Hello\ntext 1 " + testsupport::HostTextFromUtf8("wörld €") + "\n");
}

// The item's Export finds the filter by its name or by the file's
// extension; a filter that refuses gives its status.
TEST_F(EditFilterTest, ItemExportRunsTheFilterOrReportsIt) {
  putBody(note, {testsupport::textRecord("Hello", 1)});
  const fs::path byExtension = fs::path(dataDir()) / "by.txt";
  ASSERT_EQ(item->Export(byExtension.c_str(), nullptr), NOERROR);
  EXPECT_EQ(text(readBytes(byExtension)), "text 1 Hello\n");
  const fs::path byName = fs::path(dataDir()) / "by.out";
  // No export entry lists .out, so the filter can be found by its title alone.
  ASSERT_EQ(item->Export(byName.c_str(), "Test Export"), NOERROR);
  EXPECT_EQ(text(readBytes(byName)), "text 1 Hello\n");
  EchoCapture echo;
  EXPECT_EQ(item->Export((fs::path(dataDir()) / "x.bad").c_str(), nullptr), kFilterRefused);
  EXPECT_EQ(echo.messages().back(), "TARNO: The test filter refused the file|6");
}

TEST_F(EditFilterTest, TheCDFileHoldsTheFontsAndEveryValueOfTheItem) {
  const Bytes fonts = fontTable({face(5, "Arial")});
  const std::vector<Bytes> first = {testsupport::pabDefinition(1), testsupport::textRecord("one", 5)};
  const std::vector<Bytes> second = {testsupport::textRecord("two")};
  const fs::path path = fs::path(dataDir()) / "item.cd";

  // Without "$Fonts" the records follow the header word at once.
  putBody(note, first);
  ASSERT_EQ(ExportItemToCDFile(item, path.c_str()), NOERROR);
  Bytes expected = testsupport::itemValue(first);
  EXPECT_EQ(readBytes(path), expected);

  putFonts(note, {face(5, "Arial")});
  // The second value is appended to the first, and the export to the same path must replace the
  // earlier file completely.
  putBody(note, second);
  ASSERT_EQ(ExportItemToCDFile(item, path.c_str()), NOERROR);
  expected = {1, 0};
  expected.insert(expected.end(), fonts.begin(), fonts.end());
  const Bytes v1 = testsupport::itemValue(first), v2 = testsupport::itemValue(second);
  // The header word of each value is skipped, because the file has a single one at its start,
  // ahead of the fonts.
  expected.insert(expected.end(), v1.begin() + 2, v1.end());
  expected.insert(expected.end(), v2.begin() + 2, v2.end());
  EXPECT_EQ(readBytes(path), expected);
}

TEST_F(EditFilterTest, CDFileWriterFailures) {
  putBody(note, {testsupport::textRecord("one")});
  // A place that cannot be written.
  for (const fs::path& p : {fs::path(dataDir()) / "missing" / "x.cd", fs::path(dataDir())})
    EXPECT_EQ(ExportItemToCDFile(item, p.c_str()), STS_NOTHING_TO_WORK_ON) << p;
  // A failed export must not create the missing parent directory.
  EXPECT_FALSE(fs::exists(fs::path(dataDir()) / "missing"));

  const fs::path path = fs::path(dataDir()) / "item.cd";
  // A Body value that is not rich text.
  ASSERT_EQ(HostItemAppend(note, 0, "Body", 4, TYPE_TEXT, "plain", 5), NOERROR);
  // The first Body value is proper rich text; one later value of another type is enough to fail
  // the whole export and to set the item's error code.
  EXPECT_EQ(ExportItemToCDFile(item, path.c_str()), STS_GENERIC_FAILURE);
  EXPECT_EQ(item->errorCode, ERRC_NOT_RICH_TEXT);
  // A font table that is not composite.
  item->errorCode = 0;
  ASSERT_EQ(HostItemAppend(note, 0, "$Fonts", 6, TYPE_TEXT, "fonts", 5), NOERROR);
  EXPECT_EQ(ExportItemToCDFile(item, path.c_str()), STS_GENERIC_FAILURE);
  // The plain Body value is still there, yet the item's code stays 0: the export fails at the font
  // table before it gets to the values.
  EXPECT_EQ(item->errorCode, 0);
}

TEST_F(EditFilterTest, ExportThenAppendGivesBackTheRecordsWithFacesRemapped) {
  // The source note: Arial 5, Verdana 6.
  DHANDLE sourceNote = 0;
  ASSERT_EQ(HostNoteCreate(db, &sourceNote), NOERROR);
  putFonts(sourceNote, {face(5, "Arial"), face(6, "Verdana")});
  const std::vector<Bytes> body = {
      testsupport::pabDefinition(1), testsupport::pabReference(1),   testsupport::textRecord("Arial run", 5),
      testsupport::textRecord("Verdana run", 6), testsupport::textRecord("standard", 4),
      testsupport::pabDefinition(2), testsupport::pabReference(2),   testsupport::textRecord("again", 5),
  };
  putBody(sourceNote, body);
  QuelmRTItem source(session.get());
  source.Handle = sourceNote;
  source.itemName = strdup("Body");
  const fs::path path = fs::path(dataDir()) / "round.cd";
  ASSERT_EQ(ExportItemToCDFile(&source, path.c_str()), NOERROR);
  // The item lives to the end of the test, so its handle is cleared before the note is closed and
  // it does not go on holding a closed one.
  source.Handle = 0;
  HostNoteClose(sourceNote);

  // The target note: Verdana 5, Tahoma 6; Arial becomes 7.
  putFonts(note, {face(5, "Verdana"), face(6, "Tahoma")});
  // The shift is this id plus 125, so 10 gives the 135 checked below.
  session->WorkState->ParagraphId = 10;
  ASSERT_EQ(AppendCDFile(path.c_str(), context.get()), NOERROR);
  EXPECT_EQ(context->paragraphIdShift, 135);
  EXPECT_EQ(context->defaultPab.pab.signature, SIG_CD_PABDEFINITION);
  // The default definition keeps the id it had in the file, while the definitions written to the
  // note are moved.
  EXPECT_EQ(context->defaultPab.pab.id, 1);
  EXPECT_EQ(context->defaultPab.pab.leftMargin, 1440);
  EXPECT_EQ(context->defaultPab.pab.tabs[0], 720);

  const auto records = stored();
  ASSERT_EQ(records.size(), body.size());
  for (size_t i = 0; i < body.size(); ++i) {
    Bytes want = body[i];
    // Records of odd length are compared with a zero byte added on both sides, so it does not
    // matter whether the loaded record includes its pad.
    if (want.size() % 2) want.push_back(0);
    switch (testsupport::get16(want.data())) {
      case SIG_CD_PABDEFINITION: testsupport::put16(want, 4, static_cast<uint16_t>(want[4] + 135)); break;
      case 0x0483: testsupport::put16(want, 2, static_cast<uint16_t>(want[2] + 135)); break;
      // The new face is chosen from the old one in a single step. Two separate replacements could
      // turn Verdana's 6 into 5 and then into Arial's 7.
      case SIG_CD_TEXT: want[4] = want[4] == 5 ? 7 : want[4] == 6 ? 5 : want[4]; break;
    }
    Bytes got = records[i].second;
    if (got.size() % 2) got.push_back(0);
    EXPECT_EQ(got, want) << "record " << i;
  }
}

TEST_F(EditFilterTest, ParagraphIdsMoveInEveryRecordThatCarriesThem) {
  // Each id field gets a different number, 1 to 4, so that after the shift of 126 the results 127
  // to 130 tell which field was moved. The first record carries two ids, at offsets 2 and 4.
  Bytes formRef = testsupport::byteRecord(0xBC, 6);
  testsupport::put16(formRef, 2, 1);
  testsupport::put16(formRef, 4, 2);
  Bytes style = testsupport::byteRecord(0xA6, 10);
  testsupport::put16(style, 6, 3);
  Bytes hide = testsupport::wordRecord(SIG_CD_PABHIDE, 8);
  testsupport::put16(hide, 4, 4);
  const fs::path path = fs::path(dataDir()) / "ids.cd";
  writeBytes(path, cdFile({formRef, style, hide, testsupport::pabReference(1)}));
  session->WorkState->ParagraphId = 1;
  ASSERT_EQ(AppendCDFile(path.c_str(), context.get()), NOERROR);
  const auto records = output();
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(word(records[0].second.data() + 2), 127);
  EXPECT_EQ(word(records[0].second.data() + 4), 128);
  EXPECT_EQ(word(records[1].second.data() + 6), 129);
  EXPECT_EQ(word(records[2].second.data() + 4), 130);
  EXPECT_EQ(word(records[3].second.data() + 2), 127);

  // A stale remapping of an earlier merge does not reach a file without a table.
  session->WorkState->FaceRemap.count = 1;
  session->WorkState->FaceRemap.from[0] = 9;
  session->WorkState->FaceRemap.to[0] = 12;
  writeBytes(path, cdFile({testsupport::textRecord("x", 9)}));
  ASSERT_EQ(AppendCDFile(path.c_str(), context.get()), NOERROR);
  // Face 9 must stay 9; a 12 here would mean that the remapping left in WorkState had been
  // applied.
  EXPECT_EQ(output().back().second[4], 9);
}

TEST_F(EditFilterTest, ACDFileThatCannotBeWalkedMarksTheChunk) {
  item->IsConnected = 1;
  QuelmRTChunk* chunk = item->DefineChunk("Everything");
  ASSERT_NE(chunk, nullptr);
  context->chunk = chunk;
  const fs::path path = fs::path(dataDir()) / "bad.cd";
  struct Case {
    Bytes bytes;
    STATUS status;
    size_t kept;  // records appended before the failure stay
  };
  Bytes cut = cdFile({testsupport::textRecord("kept"), testsupport::textRecord("cut short")});
  // Dropping four bytes makes the second record claim more than the file holds, while the first
  // stays whole and is still appended.
  cut.resize(cut.size() - 4);
  // The cases are a header word of 2 where 1 is expected, a file without even a header word, and a
  // record that runs past the end.
  const Case cases[] = {
      {{2, 0}, ERR_HOST_CD_CORRUPT, 0},
      {{}, ERR_HOST_CD_CORRUPT, 0},
      {cut, ERR_HOST_CD_CORRUPT, 1},
  };
  for (const Case& c : cases) {
    // The code is cleared for each case, so that a mark left by the one before cannot pass for a
    // new one.
    chunk->errorCode = 0;
    writeBytes(path, c.bytes);
    // The writer keeps the records of earlier cases, so the difference is compared and not the
    // total.
    const size_t before = output().size();
    EXPECT_EQ(AppendCDFile(path.c_str(), context.get()), c.status);
    EXPECT_EQ(chunk->errorCode, ERRC_CD_FILE);
    EXPECT_EQ(output().size() - before, c.kept);
  }
  chunk->errorCode = 0;
  // A file that cannot be opened has a status of its own but marks the chunk with the same error
  // code as a damaged one.
  EXPECT_EQ(AppendCDFile((fs::path(dataDir()) / "absent.cd").c_str(), context.get()), ERR_HOST_FILE_OPEN);
  EXPECT_EQ(chunk->errorCode, ERRC_CD_FILE);
  context->chunk = nullptr;
}

}  // namespace

namespace {
// A private directory takes base names only, and goes with what it holds.
TEST_F(EditFilterTest, ScratchFilesStayInTheirDirectory) {
  // The path is kept outside the inner block, so it can still be checked after the destructor has
  // run.
  std::string dir;
  {
    ScratchDirectory scratch;
    ASSERT_TRUE(scratch.Create());
    dir = scratch.Path();
    EXPECT_EQ(fs::path(dir).parent_path(), temp);
    EXPECT_EQ((fs::status(dir).permissions() & fs::perms::all), fs::perms::owner_all);
    // Both kinds of slash count as separators and only the last part of the name is kept; a name
    // that leaves no usable last part gives an empty string.
    EXPECT_EQ(scratch.FilePath("../../escape.cd"), dir + "/escape.cd");
    EXPECT_EQ(scratch.FilePath("c:\\dir\\x.cd"), dir + "/x.cd");
    EXPECT_EQ(scratch.FilePath(".."), "");
    EXPECT_EQ(scratch.FilePath("dir/"), "");
    // A file is left behind on purpose, so the destructor has to remove a directory that is not
    // empty.
    writeBytes(scratch.FilePath("left.cd"), {1, 0});
  }
  EXPECT_FALSE(fs::exists(dir));
  // A CD file name that names another directory is placed in the private one.
  const fs::path source = file("letter.txt", "escape");
  ASSERT_EQ(ImportFileWithFilter(context.get(), source.c_str(), "TESTTXT", "TEXT", 0, "../../escape.cd"), NOERROR);
  // Seen from the current directory, dataDir()/cwd, the name given would lead to the parent of
  // dataDir(), so that is where a stray file is looked for.
  EXPECT_FALSE(fs::exists(fs::path(dataDir()).parent_path() / "escape.cd"));
  // The import still succeeds with its usual four records: a paragraph definition, a reference and
  // two runs of text.
  EXPECT_EQ(output().size(), 4u);
}
}  // namespace
