// Image resource design notes made from a picture's records, exported and
// read back as Base64; pictures and attachments encoded as Base64.
#include <gtest/gtest.h>

#include "core/attachments.h"
#include "core/base64.h"
#include "core/notes_db.h"
#include "core/picture_records.h"
#include "core/tracked_alloc.h"
#include "host/host_env.h"
#include "picture_fixture.h"

using namespace picturetest;

namespace {

// Four Base64 characters decode to at most three bytes, so an output buffer as long as the text is
// large enough. n then cuts the result to the bytes that were really written.
std::string decode(const char* text, size_t length) {
  Bytes out(length);
  size_t n = 0;
  EXPECT_EQ(DecodeBase64(text, length, out.data(), out.size(), &n), NOERROR);
  return std::string(out.begin(), out.begin() + n);
}
std::string asText(const Bytes& b) { return std::string(b.begin(), b.end()); }

// The record nodes used by the tests belong to list_, not to the test. A pointer returned by
// storedPicture holds until the next storedPicture call or the teardown, whichever comes first.
class ImageResourceTest : public PictureFixture {
 protected:
  // A stored note whose Body holds the picture (from an attachment, shown
  // 50 pixels wide); the loaded records and the graphic node.
  const recnode_info* storedPicture(const Picture& pic) {
    // A test may store several pictures in turn. The previous list goes first, and with it each
    // node pointer taken from it.
    if (list_) DeleteRecordList(session.get(), list_);
    list_ = nullptr;
    newItem();
    EXPECT_EQ(AttachBufferAsFile(db, note, "p", pic.bytes.data(), static_cast<uint32_t>(pic.bytes.size())), NOERROR);
    // The records are generated from the attachment "p", so the attach above has to come first.
    EXPECT_EQ(GenerateCDRecordsFromGraphicFile(db, note, "p", pic.type, writer.get(), 50, 0, nullptr, nullptr,
                                               nullptr, nullptr, nullptr),
              NOERROR);
    // This replaces db, so callers must read db after the call and not keep an earlier handle.
    storeAndReopen();
    list_ = load();
    return find(list_, SIG_CD_GRAPHIC);
  }
  // The list is released through the session, so this comes before the base teardown.
  void TearDown() override {
    if (list_) DeleteRecordList(session.get(), list_);
    PictureFixture::TearDown();
  }
  // Returns the exported bytes, or an empty vector when the export fails. Removing the old file
  // first keeps the result of an earlier export from passing as this one's.
  Bytes exported(const char* name) {
    const fs::path out = temp("exported.pic");
    fs::remove(out);
    STATUS s = ExportImageResourceToFile(session.get(), "", dbPath.c_str(), name, out.c_str());
    return s == NOERROR ? readBytes(out) : Bytes{};
  }
  // Returns 0 when no design note has the name, so 0 stands for "not found" in the tests.
  uint32_t resourceId(const char* name) {
    uint32_t id = 0;
    return HostDesignFindByName(db, name, NOTE_CLASS_FORM, kPatternImageResource, &id) == NOERROR ? id : 0;
  }
  reclist_info* list_ = nullptr;
};

TEST_F(ImageResourceTest, CreatedResourceExportsAndEncodesItsPicture) {
  const Picture& pic = Pictures::get()["big.jpg"];
  // More than two full pieces of picture data are needed for the later check that "$ImageData" has
  // at least three values.
  ASSERT_GT(pic.bytes.size(), 2u * kImageResourcePiece);
  const recnode_info* graphic = storedPicture(pic);
  ASSERT_NE(graphic, nullptr);
  // The source record carries the display width 50. The same offset is read again in the
  // resource's copy, where it must be 0, so this shows that the copy was changed and did not
  // merely start out empty.
  ASSERT_EQ(word(graphic->data + 6), 50);
  const char* name = "pics/big.jpg";
  ASSERT_EQ(CreateImageResourceNote(name, graphic, db, 0), NOERROR);

  const uint32_t id = resourceId(name);
  ASSERT_NE(id, 0u);
  DHANDLE res = 0;
  ASSERT_EQ(HostNoteOpen(db, id, 0, &res), NOERROR);
  uint16_t noteClass = 0;
  HostNoteGetInfo(res, NOTE_INFO_CLASS, &noteClass);
  EXPECT_EQ(noteClass, NOTE_CLASS_FORM);
  EXPECT_EQ(values(res, "$TITLE"), std::vector<std::string>{name});
  EXPECT_EQ(values(res, "$ImageNames"), std::vector<std::string>{name});
  EXPECT_EQ(values(res, "$Flags"), std::vector<std::string>{"34CiQP"});
  // Takes the item names in stored order, since the comparison below fixes the order of the first
  // six as well as their presence.
  const std::vector<std::string> names = [&] {
    std::vector<std::string> n;
    for (const auto& d : dump(res)) n.push_back(d.name);
    return n;
  }();
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 6),
            (std::vector<std::string>{"$TITLE", "$ImageNames", "$Flags", "$ImagesWide", "$ImagesHigh",
                                      "$ImagesColorize"}));
  const auto pieces = values(res, "$ImageData");
  ASSERT_GE(pieces.size(), 3u);
  for (const std::string& p : pieces) EXPECT_LE(p.size(), kImageResourcePiece);
  // The graphic copy shows the picture at its own size.
  const auto* g = reinterpret_cast<const uint8_t*>(pieces[0].data());
  EXPECT_EQ(g[0], 0x99);
  EXPECT_EQ(dword(g + 6), 0u);
  EXPECT_EQ(word(g + 22), 0);
  HostNoteClose(res);

  EXPECT_EQ(exported(name), pic.bytes);

  // lf picks the line end: 0 gives two characters per line, 1 gives one.
  for (int lf = 0; lf < 2; ++lf) {
    uint32_t length = 0;
    char* text = GetImageResourceBase64(session.get(), db, name, &length, "CUSTOM,", lf, 1);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text, 7), "CUSTOM,");
    // The length covers the Base64 text with its line ends but not the seven characters of the
    // prefix, which is why decoding starts at text + 7 and runs for exactly length characters.
    EXPECT_EQ(length, Base64EncodedLength(pic.bytes.size(), lf, true));
    EXPECT_EQ(std::string(text + 7), Base64Text(pic.bytes.data(), pic.bytes.size(), lf, true));
    EXPECT_EQ(decode(text + 7, length), asText(pic.bytes));
    EXPECT_EQ(CalcImageResourceBase64Length(session.get(), db, name, lf, 1), length);
    // With the last argument 0 the line ends are left out of the length, so the result no longer
    // depends on lf.
    EXPECT_EQ(CalcImageResourceBase64Length(session.get(), db, name, lf, 0),
              Base64EncodedLength(pic.bytes.size(), lf, false));
    // The text belongs to the caller and is released through the session that was passed to the
    // call, once per round.
    TrackedFree(session.get(), text);
  }
  // Both the length pointer and the prefix may be null. The text then begins with the first Base64
  // character, and the last argument 0 leaves it without line ends.
  char* bare = GetImageResourceBase64(session.get(), db, name, nullptr, nullptr, 1, 0);
  ASSERT_NE(bare, nullptr);
  EXPECT_EQ(std::string(bare), Base64Text(pic.bytes.data(), pic.bytes.size(), true, false));
  TrackedFree(session.get(), bare);
}

TEST_F(ImageResourceTest, ReplaceOnlyWhenAskedAndNeverLoseTheOld) {
  const Picture& a = Pictures::get()["photo.gif"];
  const Picture& b = Pictures::get()["baseline.jpg"];
  const char* name = "logo";
  const recnode_info* firstPicture = storedPicture(a);  // reopens the database: db changes
  ASSERT_EQ(CreateImageResourceNote(name, firstPicture, db, 0), NOERROR);
  const uint32_t first = resourceId(name);
  // This frees the list that firstPicture points into, so only other may be used from here on.
  const recnode_info* other = storedPicture(b);
  // Without the replace flag the existing resource stays: answer 0.
  EXPECT_EQ(CreateImageResourceNote(name, other, db, 0), NOERROR);
  EXPECT_EQ(resourceId(name), first);
  EXPECT_EQ(exported(name), a.bytes);
  // A replacement that cannot be saved, or whose items cannot be added, keeps the old one.
  const size_t notes = storedNoteCount();
  // The note count taken just before includes the existing resource. A half-made replacement left
  // behind by a failed attempt would raise it.
  host::failNth(host::Fault::NoteUpdate, 1);
  EXPECT_EQ(CreateImageResourceNote(name, other, db, 1), ERR_HOST_INJECTED);
  // Six items, "$TITLE" to "$ImagesColorize", are added before the picture data, so the seventh
  // append is the first piece.
  for (uint32_t nth : {2u, 7u}) {  // a text item, the first "$ImageData" piece
    host::failNth(host::Fault::ItemAppend, nth);
    EXPECT_EQ(CreateImageResourceNote(name, other, db, 1), ERR_HOST_INJECTED);
  }
  EXPECT_EQ(resourceId(name), first);
  EXPECT_EQ(exported(name), a.bytes);
  EXPECT_EQ(storedNoteCount(), notes);
  // With it, the new one takes the name and the old note is gone.
  ASSERT_EQ(CreateImageResourceNote(name, other, db, 1), NOERROR);
  // A replacement is a new note with its own ID, not a rewrite of the old one. One note is added
  // and one removed, so the count stays the same.
  EXPECT_NE(resourceId(name), first);
  EXPECT_EQ(exported(name), b.bytes);
  EXPECT_EQ(storedNoteCount(), notes);
  DHANDLE gone = 0;
  EXPECT_NE(HostNoteOpen(db, first, 0, &gone), NOERROR);
}

TEST_F(ImageResourceTest, WrongRunsAndMissingResources) {
  const recnode_info* graphic = storedPicture(Pictures::get()["photo.gif"]);
  EXPECT_EQ(CreateImageResourceNote("x", graphic->next, db, 0), STS_BAD_ARGUMENT);  // an image header
  EXPECT_EQ(CreateImageResourceNote(nullptr, graphic, db, 0), STS_BAD_ARGUMENT);
  // The refused calls must not leave a note behind under the name.
  EXPECT_EQ(resourceId("x"), 0u);
  EXPECT_TRUE(exported("missing").empty());
  EXPECT_EQ(ExportImageResourceToFile(session.get(), "", dbPath.c_str(), "missing", temp("m").c_str()),
            STS_BAD_ARGUMENT);
  // The starting value 7 shows that a failed call itself sets the length to 0.
  uint32_t length = 7;
  EXPECT_EQ(GetImageResourceBase64(session.get(), db, "missing", &length, "CUSTOM,", 0, 1), nullptr);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(GetImageResourceBase64(session.get(), db, nullptr, &length, nullptr, 0, 1), nullptr);
  EXPECT_EQ(CalcImageResourceBase64Length(session.get(), db, "missing", 0, 1), 0u);
}

TEST_F(ImageResourceTest, PictureBase64ToStreamAndBuffer) {
  const Picture& pic = Pictures::get()["baseline.jpg"];
  // storedPicture returns the graphic record. The image functions here start from the record after
  // it, the image header.
  const recnode_info* header = storedPicture(pic)->next;
  const std::string crlf = Base64Text(pic.bytes.data(), pic.bytes.size(), false, true);
  // Rounds up to whole lines of 76 characters: 76 characters give 151 / 76 = 1 line, 77 give 152 /
  // 76 = 2.
  const uint64_t lines = (Base64EncodedLength(pic.bytes.size(), true, false) + 75) / 76;
  EXPECT_EQ(CalcImageBase64Length(header, 0, 1), crlf.size());
  // The last line has a line end too, so one-character ends save exactly one character per line,
  // and leaving the ends out saves two.
  EXPECT_EQ(CalcImageBase64Length(header, 1, 1), crlf.size() - lines);
  EXPECT_EQ(CalcImageBase64Length(header, 0, 0), crlf.size() - 2 * lines);

  // One character more than the text, for the terminator. The 'x' filling would show if the
  // terminator were not written.
  std::string buffer(crlf.size() + 1, 'x');
  uint64_t count = 0;
  ASSERT_EQ(EncodeImageBase64(buffer.data(), buffer.size(), header, nullptr, 0, 1, &count), NOERROR);
  EXPECT_EQ(count, crlf.size());
  EXPECT_EQ(buffer, crlf + '\0');

  FILE* stream = std::tmpfile();
  ASSERT_NE(stream, nullptr);
  // A null buffer of size 0 together with a stream sends the text to the stream.
  ASSERT_EQ(EncodeImageBase64(nullptr, 0, header, stream, 0, 1, &count), NOERROR);
  EXPECT_EQ(count, crlf.size() - 2 * lines);  // a stream's count leaves out the line ends
  std::rewind(stream);
  // The eight spare characters let surplus output be read and fail the comparison, where an exact
  // size would cut it off unseen.
  std::string written(crlf.size() + 8, '\0');
  written.resize(std::fread(written.data(), 1, written.size(), stream));
  std::fclose(stream);
  EXPECT_EQ(written, crlf);

  // A buffer that is too small holds what fits, terminated.
  std::string small(100, 'x');
  EXPECT_EQ(EncodeImageBase64(small.data(), small.size(), header, nullptr, 0, 1, &count), ERR_HOST_BUFFER_SMALL);
  // Compares only as much as was written, so the test does not fix how many characters must fit,
  // only that they are the start of the full text.
  EXPECT_EQ(std::string(small.c_str()), crlf.substr(0, std::string(small.c_str()).size()));
  // Without a terminator inside the 100 characters, c_str() would run to the string's own end and
  // give a size of 100.
  EXPECT_LT(std::string(small.c_str()).size(), small.size());
  // Not an image header followed by a segment.
  EXPECT_EQ(EncodeImageBase64(buffer.data(), buffer.size(), header->prev, nullptr, 0, 1, &count), STS_BAD_ARGUMENT);
  EXPECT_EQ(CalcImageBase64Length(header->prev, 0, 1), 0u);
}

TEST_F(ImageResourceTest, AttachmentBase64InAnyPieces) {
  const Picture& pic = Pictures::get()["photo.gif"];
  ASSERT_EQ(AttachBufferAsFile(db, note, "Photo.gif", pic.bytes.data(), static_cast<uint32_t>(pic.bytes.size())),
            NOERROR);
  ASSERT_EQ(AttachBufferAsFile(db, note, "empty.txt", "", 0), NOERROR);
  // Base64 works on groups of three bytes, and none of these sizes is a multiple of three (7 = 2 x
  // 3 + 1). Groups therefore straddle the pieces, and the encoder has to carry bytes over from one
  // to the next.
  for (uint32_t piece : {7u, 1000u, 4096u}) {
    SCOPED_TRACE(piece);
    host::setAttachmentPieceSize(piece);
    for (int lf = 0; lf < 2; ++lf) {
      const std::string text = Base64Text(pic.bytes.data(), pic.bytes.size(), lf, true);
      std::string buffer(text.size() + 1, 'x');
      uint64_t count = 0;
      // The attachment was stored as "Photo.gif", so the name is found regardless of case.
      ASSERT_EQ(EncodeAttachmentBase64ToFile(note, buffer.data(), buffer.size(), "PHOTO.GIF", nullptr, nullptr, lf,
                                             &count),
                NOERROR);
      EXPECT_EQ(count, text.size());
      EXPECT_EQ(buffer, text + '\0');
      FILE* stream = std::tmpfile();
      ASSERT_EQ(EncodeAttachmentBase64ToFile(note, nullptr, 0, "photo.gif", nullptr, stream, lf, &count), NOERROR);
      std::rewind(stream);
      std::string written(text.size() + 8, '\0');
      written.resize(std::fread(written.data(), 1, written.size(), stream));
      std::fclose(stream);
      EXPECT_EQ(written, text);
      // As with pictures, the stream count leaves out the line ends, while the buffer count above
      // includes them.
      EXPECT_EQ(count, Base64EncodedLength(pic.bytes.size(), lf, false));
    }
  }
  // The old text and the count of 9 below must both be overwritten, although an empty attachment
  // yields no characters.
  char empty[4] = "abc";
  uint64_t count = 9;
  EXPECT_EQ(EncodeAttachmentBase64ToFile(note, empty, sizeof empty, "empty.txt", nullptr, nullptr, 0, &count), NOERROR);
  EXPECT_EQ(count, 0u);
  EXPECT_STREQ(empty, "");
  // The whole file name must match; the beginning of "Photo.gif" is not enough.
  EXPECT_EQ(EncodeAttachmentBase64ToFile(note, empty, sizeof empty, "photo", nullptr, nullptr, 0, &count),
            STS_BAD_ARGUMENT);
}

}  // namespace
