// File attachment hotspots: the records around the icon, the captioned
// icon read back by identify, the built-in icon when drawing fails, the
// options, and the append action end to end.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "alteration_bench.h"
#include "builder_bench.h"
#include "builders/file_hotspot_records.h"
#include "builders/file_icons.h"
#include "builders/gif_captions.h"
#include "core/attachments.h"
#include "core/signatures.h"
#include "core/status.h"
#include "core/alter_contract.h"
#include "host/host_env.h"
#include "host/host_sign.h"
#include "host/host_picture_filters.h"
#include "support/programs.h"
#include "support/validators.h"

namespace {

using testsupport::Bytes;
using testsupport::get16;

uint32_t get32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }

// The picture of a record sequence: header size and the joined segments.
struct Picture {
  uint16_t width = 0;
  uint16_t height = 0;
  uint32_t declared = 0;
  uint32_t segments = 0;
  std::string bytes;
};

Picture pictureOf(const std::vector<Bytes>& records) {
  Picture p;
  for (const Bytes& r : records) {
    if (r.size() < 10) continue;
    const uint16_t sig = get16(r.data());
    if (sig == SIG_CD_IMAGEHEADER) {
      p.width = get16(r.data() + 8);
      p.height = get16(r.data() + 10);
      p.declared = get32(r.data() + 12);
      p.segments = get32(r.data() + 16);
    } else if (sig == SIG_CD_IMAGESEGMENT) {
      p.bytes.append(reinterpret_cast<const char*>(r.data()) + 10, get16(r.data() + 6));
    }
  }
  return p;
}

std::string identified(const std::string& bytes) {
  std::istringstream in(testsupport::IdentifyPicture(bytes));
  std::string format, w, h;
  in >> format >> w >> h;
  return format + " " + w + "x" + h;
}

std::vector<uint16_t> signaturesOf(const std::vector<Bytes>& records) {
  std::vector<uint16_t> out;
  for (const Bytes& r : records) {
    const uint16_t word = get16(r.data());
    out.push_back((word & 0xFF00) == 0xFF00 || word < 0x100 ? word : static_cast<uint16_t>(word & 0xFF));
  }
  return out;
}

const std::vector<uint16_t> kWithPicture = {SIG_CD_BEGIN,         SIG_CD_HOTSPOTBEGIN, SIG_CD_GRAPHIC,
                                            SIG_CD_IMAGEHEADER,   SIG_CD_IMAGESEGMENT, SIG_CD_HOTSPOTEND,
                                            SIG_CD_END};

class FileHotspotRecordsTest : public buildertest::BuilderTest {
 protected:
  void TearDown() override {
    SetCaptionFontFile(nullptr);
    host::setSigningIdentity(0);
    BuilderTest::TearDown();
  }
  STATUS build(const char* display, const char* options, int large = 0) {
    return BuildFileHotspotRecords("C:\\docs\\Quarterly report.pdf", "Quarterly report.pdf", display, large, options,
                                   ctx_.get());
  }
};

TEST_F(FileHotspotRecordsTest, CaptionedIconInsideTheFileHotspot) {
  ASSERT_EQ(build("Отчёт €.pdf", "AlreadyAttached='yes'"), NOERROR);
  const auto out = written();
  ASSERT_EQ(signaturesOf(out), kWithPicture);
  // Hotspot begin: type 4, flags 8, both names with their terminators.
  const Bytes& head = out[1];
  const std::string names = std::string("Quarterly report.pdf") + '\0' + "Отчёт €.pdf" + '\0';
  EXPECT_EQ(get16(head.data() + 4), 4);
  EXPECT_EQ(get32(head.data() + 6), 8u);
  EXPECT_EQ(get16(head.data() + 10), names.size());
  EXPECT_EQ(get16(head.data() + 2), 12 + names.size());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(head.data()) + 12, names.size()), names);

  const Picture p = pictureOf(out);
  EXPECT_EQ(p.declared, p.bytes.size());
  EXPECT_EQ(p.segments, 1u);
  EXPECT_EQ(identified(p.bytes), "GIF " + std::to_string(p.width) + "x" + std::to_string(p.height));
  EXPECT_EQ(p.height, 16);  // the small icon, caption to its right
  EXPECT_GT(p.width, 16 + 3 + 40);
  EXPECT_EQ(out[2][24], 2);  // graphic record version

  // The large set puts the caption under the icon.
  TearDown();
  SetUp();
  ASSERT_EQ(build("Report.PDF", "AlreadyAttached=YES", 1), NOERROR);
  const Picture large = pictureOf(written());
  EXPECT_EQ(identified(large.bytes), "GIF " + std::to_string(large.width) + "x" + std::to_string(large.height));
  EXPECT_GT(large.height, 32 + 10);
}

TEST_F(FileHotspotRecordsTest, DrawingFailureGivesTheBuiltInIcon) {
  SetCaptionFontFile("/nonexistent/font.ttf");
  ASSERT_EQ(build(nullptr, "AlreadyAttached='Yes' UseText='click me'"), NOERROR);
  const auto out = written();
  ASSERT_EQ(out.size(), 9u);
  EXPECT_EQ(signaturesOf(out), (std::vector<uint16_t>{SIG_CD_BEGIN, SIG_CD_HOTSPOTBEGIN, SIG_CD_GRAPHIC,
                                                       SIG_CD_IMAGEHEADER, SIG_CD_IMAGESEGMENT, SIG_CD_TEXT,
                                                       SIG_CD_TEXT, SIG_CD_HOTSPOTEND, SIG_CD_END}));
  // A null display name is the path's last part.
  const std::string names = std::string("Quarterly report.pdf") + '\0' + "Quarterly report.pdf" + '\0';
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(out[1].data()) + 12, names.size()), names);
  // Graphic 28 bytes, header 28 (GIF, 23 x 32, the icon's size, one segment), segment 10 + size.
  EXPECT_EQ(get32(out[2].data() + 2), 28u);
  EXPECT_EQ(get32(out[3].data() + 2), 28u);
  const Picture p = pictureOf(out);
  EXPECT_EQ(get16(out[3].data() + 6), 1);
  EXPECT_EQ(p.width, 23);
  EXPECT_EQ(p.height, 32);
  EXPECT_EQ(p.declared, kBuiltinFileIconSize);
  EXPECT_EQ(p.bytes, std::string(reinterpret_cast<const char*>(kBuiltinFileIcon), kBuiltinFileIconSize));
  EXPECT_EQ(identified(p.bytes), "GIF 23x32");
  EXPECT_EQ(std::string(out[5].begin() + 8, out[5].end()), " - Quarterly report.pdf");
  EXPECT_EQ(std::string(out[6].begin() + 8, out[6].end()), "click me");
}

TEST_F(FileHotspotRecordsTest, UseGraphicAndSigning) {
  // An empty UseGraphic= writes no picture, only the text.
  ASSERT_EQ(build("a.txt", "AlreadyAttached=Yes UseGraphic='' UseText='see'"), NOERROR);
  EXPECT_EQ(signaturesOf(written()), (std::vector<uint16_t>{SIG_CD_BEGIN, SIG_CD_HOTSPOTBEGIN, SIG_CD_TEXT,
                                                             SIG_CD_HOTSPOTEND, SIG_CD_END}));
  // A picture file that no filter reads: no picture either.
  TearDown();
  SetUp();
  ASSERT_EQ(build("a.txt", "AlreadyAttached=Yes UseGraphic='C:\\pics\\a.unknown'"), NOERROR);
  EXPECT_EQ(signaturesOf(written()),
            (std::vector<uint16_t>{SIG_CD_BEGIN, SIG_CD_HOTSPOTBEGIN, SIG_CD_HOTSPOTEND, SIG_CD_END}));

  // Signed: the signature of both names follows them, flag 0x10000.
  TearDown();
  SetUp();
  host::setSigningIdentity(32);
  ASSERT_EQ(build("a.txt", "AlreadyAttached=Yes UseGraphic='' Sign='yes'"), NOERROR);
  const auto signedOut = written();
  ASSERT_EQ(signedOut.size(), 4u);
  const Bytes& head = signedOut[1];
  EXPECT_EQ(get32(head.data() + 6), 0x10008u);
  const uint16_t dataLength = get16(head.data() + 10);
  EXPECT_EQ(get16(head.data() + 12 + dataLength), 32);
  EXPECT_EQ(get16(head.data() + 2), 12 + dataLength + 2 + 32);

  // A signature that cannot be made writes nothing and says why.
  TearDown();
  SetUp();
  EXPECT_NE(build("a.txt", "AlreadyAttached=Yes Sign=Yes"), NOERROR);
  EXPECT_TRUE(written().empty());
}

class AppendFileAttachmentTest : public altertest::AlterationTest {
 protected:
  std::string diskFile(const std::string& name, const std::string& content) {
    const std::string path = (std::filesystem::path(dataDir()) / name).string();
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
};

TEST_F(AppendFileAttachmentTest, AttachesAndWritesTheHotspot) {
  const uint32_t id = storeItem({testsupport::textRecord("x")});
  connect(id);
  const std::string path = diskFile("notes.txt", "hello");
  ASSERT_EQ(HostAttachFile(item_->Handle, "$FILE", 5, path.c_str(), "taken.txt", 0), NOERROR);
  QuelmRTChunk* c = chunk("Everything");
  // A name the note has already: the next free "Att<n>" name with the extension.
  c->AlterRichText(ACT_APPEND_FILE_ATTACHMENT, 0, 0, 0, 0, path.c_str(), "dir/taken.txt", nullptr, nullptr);
  ASSERT_EQ(c->lastStatus, NOERROR);
  char found[kAttachmentNameSize];
  EXPECT_EQ(GetAttachmentExactName(item_->Handle, "Att0.txt", found), NOERROR);

  const std::vector<Bytes> records = splitRecords(reloadBody(id));
  size_t at = 0;
  while (at < records.size() && get16(records[at].data()) != SIG_CD_HOTSPOTBEGIN) ++at;
  ASSERT_LT(at, records.size());
  const std::string names = std::string("Att0.txt") + '\0' + "taken.txt" + '\0';
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(records[at].data()) + 12, names.size()), names);
  const Picture p = pictureOf(records);
  EXPECT_EQ(identified(p.bytes), "GIF " + std::to_string(p.width) + "x" + std::to_string(p.height));

  // A file that cannot be attached: its status, the item as it was.
  const Bytes before = reloadBody(id);
  c->AlterRichText(ACT_APPEND_FILE_ATTACHMENT, 1, 0, 0, 0, (path + ".missing").c_str(), nullptr, nullptr, nullptr);
  EXPECT_NE(c->lastStatus, NOERROR);
  EXPECT_EQ(reloadBody(id), before);
}

// The icon comes from the database's image resources: the one FileIcon=
// names, else "custom/fileicon/<ext>.gif"; UseGraphic= puts a picture file
// through its import filter. Each is read back from the stored item.
TEST_F(AppendFileAttachmentTest, CustomIconsAndPictureFiles) {
  auto picture = [&](const std::string& name, const char* size, const char* colour) {
    const std::string path = (std::filesystem::path(dataDir()) / name).string();
    EXPECT_TRUE(testsupport::RunProgram({"convert", "-size", size, colour, path}, "", ""));
    return path;
  };
  auto resource = [&](const char* name, const std::string& file) {
    std::unique_ptr<QuelmRTItem> image(
        session_->CreateDesignElement("Image Resource", "", dbPath.c_str(), name, file.c_str()));
    ASSERT_TRUE(image);
    ASSERT_EQ(image->Save(), NOERROR);
  };
  resource("custom/fileicon/pdf.gif", picture("pdf.gif", "40x40", "xc:red"));
  resource("wide icon", picture("wide.gif", "60x48", "xc:green"));
  const std::string pdf = diskFile("report.pdf", "%PDF-1.4");
  const std::string png = picture("shown.png", "13x9", "xc:blue");
  const std::string fake = diskFile("fake.gif", "not a GIF at all");

  struct Case {
    std::string options;
    STATUS status;
    uint16_t minHeight, maxHeight;  // of the icon picture
    uint16_t width;                 // 0: any
  };
  const Case cases[] = {
      {"", NOERROR, 40, 40, 0},                               // the database's icon for ".pdf"
      {"FileIcon='wide icon'", NOERROR, 48, 48, 0},           // the named one
      {"FileIcon='no such icon'", NOERROR, 16, 16, 0},        // none: the built-in default
      {"UseGraphic='" + png + "'", NOERROR, 9, 9, 13},        // the picture, stored as a GIF
      {"UseGraphic='" + fake + "'", ERR_HOST_NOT_A_PICTURE, 0, 0, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.options);
    const uint32_t id = storeItem({testsupport::textRecord("x")});
    connect(id);
    const Bytes before = reloadBody(id);
    QuelmRTChunk* c = chunk("Everything");
    EXPECT_EQ(c->AppendFileAttachment(pdf.c_str(), nullptr, 0, k.options.empty() ? nullptr : k.options.c_str()),
              k.status);
    const std::vector<Bytes> records = splitRecords(reloadBody(id));
    if (k.status != NOERROR) {
      EXPECT_EQ(c->errorCode, ERRC_INSERT_FAILED);
      EXPECT_EQ(reloadBody(id), before);
      EXPECT_EQ(CountAttachments(item_->Handle), 0u);
      continue;
    }
    const Picture p = pictureOf(records);
    EXPECT_GE(p.height, k.minHeight);
    EXPECT_LE(p.height, k.maxHeight);
    if (k.width) {
      EXPECT_EQ(p.width, k.width);
    }
    EXPECT_EQ(identified(p.bytes), "GIF " + std::to_string(p.width) + "x" + std::to_string(p.height));
  }
}

// A failed append leaves the note as it was, under every host failure on its
// way: no attachment that nothing names travels with the note.
TEST_F(AppendFileAttachmentTest, FailedAppendLeavesTheNoteAsItWas) {
  const std::string path = diskFile("notes.txt", "hello");
  for (host::Fault fault : {host::Fault::MemObjAlloc, host::Fault::ItemAppend}) {
    uint32_t failures = 0;
    for (uint32_t n = 1; n < 200; ++n) {
      SCOPED_TRACE("fault " + std::to_string(static_cast<int>(fault)) + ", call " + std::to_string(n));
      const uint32_t id = storeItem({testsupport::textRecord("x")});
      connect(id);
      const std::vector<testsupport::ItemDump> before = dump(item_->Handle);
      host::failNth(fault, n);
      const uint16_t status = chunk("Everything")->AppendFileAttachment(path.c_str(), nullptr, 0, nullptr);
      host::clearFaults();
      if (status == NOERROR) {
        EXPECT_EQ(dump(item_->Handle).size(), before.size() + 1);
        break;
      }
      ++failures;
      // As a caller that saves the note anyway would store it.
      ASSERT_EQ(HostNoteUpdate(item_->Handle, 0), NOERROR);
      DHANDLE note = 0;
      ASSERT_EQ(HostNoteOpen(db, id, 0, &note), NOERROR);
      EXPECT_EQ(dump(note), before);
      HostNoteClose(note);
      if (HasFailure()) return;
    }
    EXPECT_GT(failures, 0u);
  }
}

}  // namespace
