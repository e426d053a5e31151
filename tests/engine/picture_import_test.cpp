// Picture files appended with AppendGraphic("FILE") through the host's own
// picture filters and the notes.ini entries the host ships: the stored item
// is read back and its picture exported and measured by identify.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/rt_chunk.h"
#include "core/signatures.h"
#include "core/status.h"
#include "graphic_fixture.h"
#include "host/host_image_command.h"
#include "host/host_ini.h"
#include "host/host_picture_filters.h"
#include "support/host_fixture.h"
#include "support/programs.h"
#include "support/records.h"
#include "support/validators.h"

namespace graphictest {
namespace {

using altertest::AlterationTest;
using namespace testsupport;
using picturetest::Pictures;
namespace fs = std::filesystem;

// TMPDIR is where the filters make their working directories: one of the
// test's own, so that a directory left behind is seen.
class PictureImportTest : public AlterationTest {
 protected:
  void SetUp() override {
    AlterationTest::SetUp();
    ASSERT_TRUE(Pictures::get().made) << "ImageMagick's convert and identify are needed";
    temp_ = fs::path(dataDir()) / "temp";
    fs::create_directories(temp_);
    const char* tmpdir = std::getenv("TMPDIR");
    if (tmpdir) savedTmpdir_ = tmpdir;
    hadTmpdir_ = tmpdir != nullptr;
    ::setenv("TMPDIR", temp_.c_str(), 1);
    host::setIniOverride("$TarnoTempDirectory", temp_.string());
    session_->InitializeSettings();
  }
  void TearDown() override {
    EXPECT_TRUE(fs::is_empty(temp_)) << "a temporary file was left behind";
    if (hadTmpdir_)
      ::setenv("TMPDIR", savedTmpdir_.c_str(), 1);
    else
      ::unsetenv("TMPDIR");
    host::clearIniOverride("$TarnoTempDirectory");
    session_->InitializeSettings();
    AlterationTest::TearDown();
  }

  fs::path make(const std::string& name, const std::vector<std::string>& args) {
    std::vector<std::string> all = {"convert"};
    all.insert(all.end(), args.begin(), args.end());
    const fs::path made = fs::path(dataDir()) / ("made-" + std::to_string(made_++) + fs::path(name).extension().string());
    all.push_back(made.string());
    EXPECT_TRUE(RunProgram(all, "", ""));
    // Copied under its own name, which no ImageMagick command line sees.
    const fs::path path = fs::path(dataDir()) / name;
    fs::copy_file(made, path);
    return path;
  }

  // Appends the file behind the text of a stored item; the call's answer
  // and the records stored after the text.
  std::vector<Bytes> append(const fs::path& path, uint16_t* status, uint32_t* id) {
    *id = storeItem({textRecord("start")});
    connect(*id);
    QuelmRTChunk* c = chunk("Everything");
    *status = c->AppendGraphic("FILE", path.c_str(), nullptr);
    errorCode_ = c->errorCode;
    std::vector<Bytes> records = splitRecords(reloadBody(*id));
    if (!records.empty()) records.erase(records.begin());
    return records;
  }

  static Bytes imageData(const std::vector<Bytes>& records) {
    Bytes data;
    for (const Bytes& r : records)
      if (Sig(r) == SIG_CD_IMAGESEGMENT) data.insert(data.end(), r.begin() + 10, r.begin() + 10 + get16(r.data() + 6));
    return data;
  }
  static const Bytes* first(const std::vector<Bytes>& records, uint16_t signature) {
    for (const Bytes& r : records)
      if (Sig(r) == signature) return &r;
    return nullptr;
  }

  fs::path temp_;
  std::string savedTmpdir_;
  bool hadTmpdir_ = false;
  int made_ = 0;
  uint16_t errorCode_ = 0;  // the appending chunk's error
};

// GIF and JPEG are stored as they are; PNG and BMP become GIF. Each one
// reloads as graphic, image header and segments, and the picture exported
// from the reloaded item is what identify measured in the source.
TEST_F(PictureImportTest, EveryPictureKindBecomesNativeImageRecords) {
  struct Case {
    fs::path path;
    uint16_t type;
    const char* exported;
    bool sameBytes;
  };
  const Case cases[] = {
      {Pictures::get()["photo.gif"].path, 1, "GIF", true},
      {Pictures::get()["baseline.jpg"].path, 2, "JPEG", true},
      {Pictures::get()["progressive.jpg"].path, 2, "JPEG", true},
      {make("logo.png", {"-size", "40x30", "xc:none", "-fill", "blue", "-draw", "rectangle 5,5 20,20"}), 1, "GIF",
       false},
      {make("ramp.bmp", {"-size", "33x21", "gradient:red-blue", "-type", "TrueColor"}), 1, "GIF", false},
      // Names ImageMagick would read as a coder, a frame or a file list.
      {make("png:odd[1] name.png", {"-size", "12x8", "xc:green"}), 1, "GIF", false},
      {make("@list.BMP", {"-size", "7x5", "xc:yellow"}), 1, "GIF", false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.path.filename().string());
    const std::vector<std::string> source = IdentifyPictures({k.path.string()});
    ASSERT_EQ(source.size(), 1u);
    uint16_t status = 1;
    uint32_t id = 0;
    const std::vector<Bytes> records = append(k.path, &status, &id);
    ASSERT_EQ(status, NOERROR);
    ASSERT_GE(records.size(), 3u);
    EXPECT_EQ(Sig(records[0]), SIG_CD_GRAPHIC);
    EXPECT_EQ(records[0][24], 2);  // the version of native image records
    const Bytes* header = first(records, SIG_CD_IMAGEHEADER);
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(get16(header->data() + 6), k.type);
    EXPECT_EQ(first(records, SIG_CD_BITMAPHEADER), nullptr);
    const Bytes data = imageData(records);
    EXPECT_EQ(picturetest::dword(header->data() + 12), data.size());
    if (k.sameBytes) {
      EXPECT_EQ(data, picturetest::readBytes(k.path));
    }
    EXPECT_EQ(std::to_string(get16(header->data() + 8)) + " " + std::to_string(get16(header->data() + 10)),
              source[0].substr(0, source[0].rfind(' ')));

    const fs::path out = fs::path(dataDir()) / (std::string("out.") + (k.type == 1 ? "gif" : "jpg"));
    fs::remove(out);
    ASSERT_EQ(chunk("Graphic 1")->ExportGraphic(out.c_str(), ""), NOERROR);
    const std::vector<std::string> exported = IdentifyPictures({out.string()});
    ASSERT_EQ(exported.size(), 1u);
    EXPECT_EQ(exported[0], source[0].substr(0, source[0].rfind(' ') + 1) + k.exported);
  }
}

// With the item's native images off, GIF and JPEG come as the bitmap the
// filter made; converting the bitmaps gives a GIF of the picture's size.
TEST_F(PictureImportTest, WithoutNativeImagesAGifOrJpegIsABitmap) {
  for (const char* name : {"photo.gif", "baseline.jpg"}) {
    SCOPED_TRACE(name);
    const picturetest::Picture& p = Pictures::get()[name];
    const uint32_t id = storeItem({textRecord("start")});
    connect(id);
    item_->ImportNativeImages = 0;
    ASSERT_EQ(chunk("Everything")->AppendGraphic("FILE", p.path.c_str(), nullptr), NOERROR);
    std::vector<Bytes> records = splitRecords(reloadBody(id));
    const Bytes* bitmap = first(records, SIG_CD_BITMAPHEADER);
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(get16(bitmap->data() + 22), p.width);
    EXPECT_EQ(get16(bitmap->data() + 24), p.height);
    EXPECT_EQ(first(records, SIG_CD_IMAGEHEADER), nullptr);

    chunk("Everything")->ConvertBitmaps("");
    records = splitRecords(reloadBody(id));
    EXPECT_EQ(first(records, SIG_CD_BITMAPHEADER), nullptr);
    const Bytes gif = imageData(records);
    EXPECT_EQ(IdentifyPicture(std::string(gif.begin(), gif.end())).substr(0, 4 + std::to_string(p.width).size()),
              "GIF " + std::to_string(p.width));
  }
}

// A file that is not the picture its name says, and PNG or BMP without
// ImageMagick, are refused with a status that says so; the item keeps
// what it had and the message is shown.
TEST_F(PictureImportTest, RefusalsLeaveTheItem) {
  const fs::path fake = fs::path(dataDir()) / "fake.gif";
  picturetest::writeBytes(fake, {'n', 'o', 't', ' ', 'a', ' ', 'G', 'I', 'F', '!', '!', '!'});
  const fs::path png = make("small.png", {"-size", "9x7", "xc:red"});
  const fs::path empty = fs::path(dataDir()) / "no-programs";
  fs::create_directories(empty);
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";

  struct Case {
    fs::path file;
    bool withoutImageMagick;
    STATUS status;
    const char* message;
  };
  const Case cases[] = {
      {fake, false, ERR_HOST_NOT_A_PICTURE, "File is not a picture of the kind its filter reads"},
      {png, true, ERR_HOST_NO_IMAGEMAGICK, "ImageMagick is not installed: no magick or convert program on PATH"},
      {fs::path(dataDir()) / "absent.png", false, ERR_HOST_FILE_OPEN, nullptr},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.file.filename().string());
    EchoCapture echo;
    if (k.withoutImageMagick) ::setenv("PATH", empty.c_str(), 1);
    EXPECT_EQ(host::imageMagickProgram().empty(), k.withoutImageMagick);
    uint16_t status = 0;
    uint32_t id = 0;
    const std::vector<Bytes> records = append(k.file, &status, &id);
    ::setenv("PATH", path.c_str(), 1);
    EXPECT_EQ(status, k.status);
    EXPECT_EQ(errorCode_, 20014);
    for (const Bytes& r : records) EXPECT_NE(Sig(r), SIG_CD_GRAPHIC);
    if (k.message) {
      bool shown = false;
      for (const std::string& m : echo.messages()) shown = shown || m.find(k.message) != std::string::npos;
      EXPECT_TRUE(shown);
    }
  }
}

// The shipped entries stand unless notes.ini names the variable itself.
TEST_F(PictureImportTest, NotesIniEntriesWinOverTheShippedOnes) {
  char value[256];
  ASSERT_TRUE(HostIniGetText("EDITIMP92", value, sizeof value));
  EXPECT_STREQ(value, "PNG Image,0,IPNG,,.PNG,");
  host::setIniOverride("EDITIMP92", "Other,0,NOLIB,,.XYZ,");
  ASSERT_TRUE(HostIniGetText("EDITIMP92", value, sizeof value));
  EXPECT_STREQ(value, "Other,0,NOLIB,,.XYZ,");
  uint16_t status = 0;
  uint32_t id = 0;
  const fs::path png = make("one.png", {"-size", "3x3", "xc:red"});
  append(png, &status, &id);
  EXPECT_EQ(status, STS_BAD_ARGUMENT);  // no filter for .PNG any more
  host::clearIniOverride("EDITIMP92");
  EXPECT_FALSE(HostIniGetText("EDITIMP94", value, sizeof value));
}

}  // namespace
}  // namespace graphictest
