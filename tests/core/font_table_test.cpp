/*
 * Checks the table of font faces that a note keeps in its "$Fonts" item: the bytes of the record,
 * the copy an item holds in memory, and the adding and merging of faces. The fixture opens two
 * notes, one for the item under test and one to merge from, and its helpers read the stored table
 * and the face table in memory separately, so that the two can be compared. A merge also fills the
 * session's FaceRemap, which tells by which id a source face is known in the target. The failure
 * tests hold to one rule: when an operation is refused, the stored value, its data type and the
 * face table are as before.
 */
#include "core/font_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/font_specs.h"
#include "core/session.h"
#include "core/signatures.h"
#include "core/status.h"
#include "host/host_env.h"
#include "host/host_store.h"
#include "support/store_fixture.h"

namespace {

// The zeroed struct and the shortened copy keep the name terminated at 31 characters at most.
fontface_info face(uint8_t id, const char* name, uint8_t family = 0) {
  fontface_info f{};
  f.faceId = id;
  f.family = family;
  std::strncpy(f.name, name, sizeof f.name - 1);
  return f;
}

// A record is a six-byte header (signature, length, count) and 34 bytes for each face: id, family
// and a name field of 32.
std::vector<uint8_t> table(const std::vector<fontface_info>& faces) {
  std::vector<uint8_t> bytes;
  EXPECT_EQ(BuildFontTableRecord(faces.data(), faces.size(), &bytes), 0);
  return bytes;
}

constexpr char kFonts[] = "$Fonts";
// sizeof counts the closing zero, which is not part of an item name.
constexpr uint16_t kFontsLength = sizeof kFonts - 1;

// Two open working-copy notes of a fresh database: the item's note and a
// source note to merge from.
class FontTableTest : public testsupport::StoreFixture {
 protected:
  void SetUp() override {
    // The base class goes first because the notes are created in its database.
    StoreFixture::SetUp();
    ASSERT_EQ(HostNoteCreate(db, &note), NOERROR);
    ASSERT_EQ(HostNoteCreate(db, &source), NOERROR);
    session = std::make_unique<LSXLsiSession>();
    item = std::make_unique<QuelmRTItem>(session.get());
    item->Handle = note;
    // DefineFont does nothing on an item that is not connected, so the tests start from a
    // connected one.
    item->IsConnected = 1;
  }
  void TearDown() override {
    // The item was given a pointer to the session and has to go before it.
    item.reset();
    session.reset();
    // A test that closes a note itself sets the handle to 0, which keeps it from being closed a
    // second time here.
    if (note) HostNoteClose(note);
    if (source) HostNoteClose(source);
    // A fault that a failed test left armed must not strike in the base class's own cleanup.
    host::clearFaults();
    StoreFixture::TearDown();
  }

  // Puts a "$Fonts" value into a note in place of whatever it had.
  static void put(DHANDLE n, const std::vector<uint8_t>& value, uint16_t dataType = TYPE_COMPOSITE) {
    // Append puts a new item beside an existing one of the same name, so the old one is deleted
    // first. The result is ignored because the note may have had none.
    HostItemDelete(n, kFonts, kFontsLength);
    ASSERT_EQ(HostItemAppend(n, 0, kFonts, kFontsLength, dataType, value.data(), static_cast<uint32_t>(value.size())),
              NOERROR);
  }
  static void erase(DHANDLE n) { HostItemDelete(n, kFonts, kFontsLength); }
  static bool hasTable(DHANDLE n) {
    // All outputs are null: only the status is wanted, as a test of presence.
    return NSFItemInfo(n, kFonts, kFontsLength, nullptr, nullptr, nullptr, nullptr) == NOERROR;
  }
  // The note's "$Fonts" value past its type word.
  static std::vector<uint8_t> value(DHANDLE n) {
    FontTableItem it;
    // This reads the item without judging it, so tests can also compare damaged tables and values
    // of another data type through it.
    EXPECT_EQ(ReadFontTableItem(n, &it), NOERROR);
    return it.value;
  }
  static uint16_t dataType(DHANDLE n) {
    uint16_t type = 0;
    EXPECT_EQ(NSFItemInfo(n, kFonts, kFontsLength, nullptr, &type, nullptr, nullptr), NOERROR);
    return type;
  }
  // Where "$Fonts" stands among the note's items: a replace moves it to the
  // end, so an unchanged place means the item was not written.
  static uint16_t place(DHANDLE n) {
    // Zeroed first, because the lookup's status is not checked here.
    BLOCKID at{};
    NSFItemInfo(n, kFonts, kFontsLength, &at, nullptr, nullptr, nullptr);
    return at.offset;
  }

  // The note faces of the item's face table (past the standard ones).
  std::vector<std::string> itemFaces() {
    std::vector<std::string> names;
    // Starts behind the standard faces, which are in the face table whatever the note holds.
    for (uint16_t i = kStandardFaceCount; i < item->state->faceCount; ++i)
      names.push_back(std::to_string(item->state->faces[i].faceId) + " " + item->state->faces[i].name);
    return names;
  }
  std::vector<std::string> noteFaces(DHANDLE n) {
    std::vector<fontface_info> faces;
    // Parses the stored bytes afresh and so shows what the note has, whatever the item's face
    // table says.
    const auto v = value(n);
    EXPECT_EQ(ReadFontTableRecord(v.data(), v.data() + v.size(), &faces), 0);
    std::vector<std::string> names;
    for (const auto& f : faces) names.push_back(std::to_string(f.faceId) + " " + f.name);
    return names;
  }
  std::vector<std::pair<int, int>> remap() {
    std::vector<std::pair<int, int>> pairs;
    const auto& r = session->WorkState->FaceRemap;
    // Only the counted pairs are taken. The arrays can hold more entries than count says, namely
    // faces at the end whose id did not change.
    for (uint16_t i = 0; i < r.count; ++i) pairs.emplace_back(r.from[i], r.to[i]);
    return pairs;
  }

  // 0 means not open.
  DHANDLE note = 0;
  DHANDLE source = 0;
  std::unique_ptr<LSXLsiSession> session;
  // Declared after the session, so it is also destroyed first when nothing has reset it.
  std::unique_ptr<QuelmRTItem> item;
};

using Names = std::vector<std::string>;
using Pairs = std::vector<std::pair<int, int>>;

}  // namespace

TEST(FontTableRecord, BuildsTheStoredBytes) {
  auto bytes = table({face(5, "Arial", 2)});
  // 6 bytes of header and 34 for the single face.
  ASSERT_EQ(bytes.size(), 40u);
  const uint8_t header[] = {0x8B, 0xFF, 40, 0, 1, 0, 5, 2, 'A', 'r', 'i', 'a', 'l', 0};
  EXPECT_EQ(std::memcmp(bytes.data(), header, sizeof header), 0);
  // The rest of the name field has to be zero, so no stray memory reaches the stored note.
  for (size_t i = sizeof header; i < bytes.size(); ++i) EXPECT_EQ(bytes[i], 0) << i;
  EXPECT_EQ(table({}).size(), 6u);
}

// Counts and lengths are checked against each other and the bytes there.
TEST(FontTableRecord, RefusesTablesThatDoNotAddUp) {
  const auto good = table({face(5, "Arial"), face(6, "Tahoma")});
  // Overwrites one 16-bit field of the header in a copy: offset 0 is the signature, 2 the length
  // and 4 the count.
  auto patched = [&good](size_t at, uint16_t v) {
    auto b = good;
    std::memcpy(b.data() + at, &v, 2);
    return b;
  };
  // The good table has 6 + 2 * 34 = 74 bytes. Length and count have to agree exactly, so a count
  // of 1 is refused just as 3 is, and a length of 108 is refused for going beyond the bytes. One
  // byte more than the length is fine, because a stored record may be followed by padding.
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    size_t available;  // bytes handed over from the start
    STATUS status;
  } cases[] = {
      {"whole", good, good.size(), 0},
      {"with a pad byte", [&] { auto b = good; b.push_back(0); return b; }(), good.size() + 1, 0},
      {"empty", {}, 0, STS_GENERIC_FAILURE},
      {"header cut", good, 5, STS_GENERIC_FAILURE},
      {"last face cut", good, good.size() - 1, STS_GENERIC_FAILURE},
      {"other signature", patched(0, 0xFF85), good.size(), STS_GENERIC_FAILURE},
      {"count above length", patched(4, 3), good.size(), STS_GENERIC_FAILURE},
      {"count below length", patched(4, 1), good.size(), STS_GENERIC_FAILURE},
      {"length beyond the bytes", patched(2, 6 + 34 * 3), good.size(), STS_GENERIC_FAILURE},
      {"huge count", patched(4, 0xFFFF), good.size(), STS_GENERIC_FAILURE},
      {"length below a header", patched(2, 2), good.size(), STS_GENERIC_FAILURE},
  };
  for (const Case& c : cases) {
    // The copy is exactly as large as the bytes handed over, so a memory checker can notice a read
    // beyond them. One byte is allocated for the empty case.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[c.available ? c.available : 1]);
    if (c.available) std::memcpy(exact.get(), c.bytes.data(), c.available);
    // The entry put in beforehand tells the two outcomes apart: success replaces the list and does
    // not add to it, failure leaves it alone.
    std::vector<fontface_info> faces = {face(1, "kept")};
    EXPECT_EQ(ReadFontTableRecord(exact.get(), exact.get() + c.available, &faces), c.status) << c.what;
    if (c.status == 0) {
      ASSERT_EQ(faces.size(), 2u) << c.what;
      EXPECT_STREQ(faces[1].name, "Tahoma");
    } else {
      ASSERT_EQ(faces.size(), 1u) << c.what;  // untouched
      EXPECT_STREQ(faces[0].name, "kept");
    }
  }
  std::vector<fontface_info> faces;
  EXPECT_EQ(ReadFontTableRecord(nullptr, nullptr, &faces), STS_GENERIC_FAILURE);
  // An end that lies before the start must be refused and not taken for a huge length.
  EXPECT_EQ(ReadFontTableRecord(good.data() + 4, good.data(), &faces), STS_GENERIC_FAILURE);
}

TEST(FontTableRecord, NameWithoutItsZeroIsCut) {
  auto bytes = table({face(5, "x")});
  // The name starts at offset 8, after the header, id and family. All 32 bytes are filled, so no
  // terminator is left and the last character has to give way to one.
  std::memset(bytes.data() + 8, 'N', 32);
  std::vector<fontface_info> faces;
  ASSERT_EQ(ReadFontTableRecord(bytes.data(), bytes.data() + bytes.size(), &faces), 0);
  EXPECT_EQ(std::string(faces[0].name), std::string(31, 'N'));
}

TEST_F(FontTableTest, RecordFontFaces) {
  auto bytes = table({face(5, "Arial"), face(6, "Tahoma")});
  ASSERT_EQ(item->RecordFontFaces(bytes.data(), bytes.data() + bytes.size()), 0);
  EXPECT_EQ(itemFaces(), (Names{"5 Arial", "6 Tahoma"}));
  // A corrupt table leaves the face table as it was.
  auto bad = bytes;
  // A count of 9 contradicts the length of 74 bytes.
  bad[4] = 9;
  EXPECT_EQ(item->RecordFontFaces(bad.data(), bad.data() + bad.size()), STS_GENERIC_FAILURE);
  // Eight standard faces and the two recorded before.
  EXPECT_EQ(item->state->faceCount, 10);
  // Null bounds mean "no table": the call succeeds and leaves only the standard faces. Later tests
  // use it to reset the item.
  EXPECT_EQ(item->RecordFontFaces(nullptr, nullptr), 0);
  EXPECT_EQ(item->state->faceCount, kStandardFaceCount);
  // More faces than the face table holds: the first 247 are kept.
  std::vector<fontface_info> many;
  // The modulo keeps the ids within 5 to 254, so each fits into its byte although there are 300
  // faces.
  for (int i = 0; i < 300; ++i)
    many.push_back(face(static_cast<uint8_t>(5 + i % 250), (std::string("F").append(std::to_string(i))).c_str()));
  auto big = table(many);
  ASSERT_EQ(item->RecordFontFaces(big.data(), big.data() + big.size()), 0);
  EXPECT_EQ(item->state->faceCount, kMaxFaces);
  // The last slot is index 254. With eight standard faces in front it belongs to the note face
  // with index 246.
  EXPECT_STREQ(item->state->faces[kMaxFaces - 1].name, "F246");
}

TEST_F(FontTableTest, InitialFontTable) {
  EXPECT_EQ(item->InitialFontTable(), 0);  // the note has none
  EXPECT_EQ(item->state->faceCount, kStandardFaceCount);

  put(note, table({face(5, "Arial")}));
  EXPECT_EQ(item->InitialFontTable(), 0);
  EXPECT_EQ(itemFaces(), (Names{"5 Arial"}));

  put(note, table({face(5, "Tahoma")}), TYPE_TEXT);  // not composite
  // A "$Fonts" item of another data type counts as an error and not as an absent table, and the
  // faces read before stay.
  EXPECT_EQ(item->InitialFontTable(), STS_GENERIC_FAILURE);
  EXPECT_EQ(itemFaces(), (Names{"5 Arial"}));

  auto corrupt = table({face(5, "Tahoma")});
  // The length now claims 200 bytes where the record has 40.
  corrupt[2] = 200;
  put(note, corrupt);
  EXPECT_EQ(item->InitialFontTable(), STS_GENERIC_FAILURE);
  EXPECT_EQ(itemFaces(), (Names{"5 Arial"}));

  // A note the store does not know: the lookup's own status.
  item->Handle = 0xDEAD;
  EXPECT_EQ(item->InitialFontTable(), ERR_HOST_BAD_HANDLE);
  EXPECT_EQ(itemFaces(), (Names{"5 Arial"}));
}

TEST_F(FontTableTest, FindFaceByID) {
  // The second face takes the id of a standard one. Standard faces come first in the face table,
  // so it cannot be reached by its id.
  put(note, table({face(5, "Arial"), face(4, "Shadowing Four")}));
  ASSERT_EQ(item->InitialFontTable(), 0);
  char buffer[32];
  ASSERT_EQ(item->FindFaceByID(4, buffer), 1);
  EXPECT_STREQ(buffer, "Default Monospace");  // the first entry with the id
  ASSERT_EQ(item->FindFaceByID(3, buffer), 1);
  EXPECT_STREQ(buffer, "Default User Interface");
  ASSERT_EQ(item->FindFaceByID(5, buffer), 1);
  EXPECT_STREQ(buffer, "Arial");
  // A miss must not touch the buffer, so a caller has to look at the return value before using the
  // name.
  std::strcpy(buffer, "unchanged");
  EXPECT_EQ(item->FindFaceByID(200, buffer), 0);
  EXPECT_STREQ(buffer, "unchanged");
}

TEST_F(FontTableTest, AddToANoteWithoutTable) {
  // In a note without a table the first face added gets id 5.
  EXPECT_EQ(item->AddToFontTable("Arial", 2), 5);
  EXPECT_EQ(item->state->faceCount, 9);
  EXPECT_EQ(dataType(note), TYPE_COMPOSITE);
  EXPECT_EQ(value(note), table({face(5, "Arial", 2)}));
}

TEST_F(FontTableTest, AddToAnExistingTable) {
  // A stored name with bytes after its zero: kept byte for byte.
  auto stored = table({face(7, "arial"), face(9, "Tahoma")});
  // Offset 28 is byte 20 of the first name, well past the end of "arial". Adding a face must
  // extend the stored bytes, for rebuilding them from parsed names would lose this one.
  stored[6 + 2 + 20] = 0x5A;
  put(note, stored);
  ASSERT_EQ(item->InitialFontTable(), 0);
  const uint16_t before = place(note);

  EXPECT_EQ(item->AddToFontTable("Arial", 0), 7);  // found, ignoring case
  EXPECT_EQ(place(note), before);
  // The new id is one above the largest in the table, 9 + 1.
  EXPECT_EQ(item->AddToFontTable("Monospace", 1), 10);  // not the generic family: case matters
  const uint16_t after = place(note);
  EXPECT_GT(after, before);
  // Family words are answered with the id of a standard face and are not written to the note.
  EXPECT_EQ(item->AddToFontTable("monospace", 0), 4);
  EXPECT_EQ(item->AddToFontTable("sans-serif", 0), 1);
  // 0 is the answer for a word with no face of its own as well as for an empty or null name; none
  // of these calls writes the item, as its place shows below.
  EXPECT_EQ(item->AddToFontTable("fantasy", 0), 0);
  EXPECT_EQ(item->AddToFontTable("", 0), 0);
  EXPECT_EQ(item->AddToFontTable(nullptr, 0), 0);
  EXPECT_EQ(place(note), after);

  const auto v = value(note);
  ASSERT_EQ(v.size(), stored.size() + 34);
  // The header is left out, as its length and count have to change; the old faces behind it must
  // be identical.
  EXPECT_EQ(std::memcmp(v.data() + 6, stored.data() + 6, stored.size() - 6), 0);
  EXPECT_EQ(v[2] | v[3] << 8, 6 + 34 * 3);
  EXPECT_EQ(v[4] | v[5] << 8, 3);
  EXPECT_EQ(itemFaces(), (Names{"7 arial", "9 Tahoma", "10 Monospace"}));

  // A long name is cut to 31 characters and found again by them.
  const std::string longName(40, 'L');
  EXPECT_EQ(item->AddToFontTable(longName.c_str(), 0), 11);
  // This name differs from the first only past character 31, so once cut it is the same face and
  // no second entry is made.
  EXPECT_EQ(item->AddToFontTable((longName + "more").c_str(), 0), 11);
  EXPECT_EQ(noteFaces(note).back(), "11 " + std::string(31, 'L'));
}

TEST_F(FontTableTest, AddRefusals) {
  // Each row stops at a different point: at the lookup, the data type, the check of the record,
  // the choice of an id (255 is the largest a byte can hold) or the store. All of them answer 0,
  // and the note and the face table must not show how far the call came.
  struct Case {
    const char* what;
    std::vector<uint8_t> value;
    uint16_t dataType;
    bool unknownNote;   // the item names a note the store does not know
    bool appendFails;  // the store refuses the new value
  } cases[] = {
      {"not composite", table({face(5, "Arial")}), TYPE_TEXT, false, false},
      {"lookup fails", table({face(5, "Arial")}), 1, true, false},
      {"corrupt", [] { auto b = table({face(5, "Arial")}); b[4] = 2; return b; }(), 1, false, false},
      {"no id left", table({face(255, "Last")}), 1, false, false},
      // The note is replaced only when the new value is stored whole.
      {"store fails", table({face(5, "Arial")}), 1, false, true},
  };
  for (const Case& c : cases) {
    put(note, c.value, c.dataType);
    item->Handle = c.unknownNote ? DHANDLE{0xDEAD} : note;
    // Armed after put(), whose own append would otherwise use up the failure.
    if (c.appendFails) host::failNth(host::Fault::ItemAppend, 1);
    item->RecordFontFaces(nullptr, nullptr);
    EXPECT_EQ(item->AddToFontTable("Tahoma", 0), 0) << c.what;
    host::clearFaults();
    EXPECT_EQ(value(note), c.value) << c.what;
    EXPECT_EQ(dataType(note), c.dataType) << c.what;
    // In the last two rows the stored table was good, but its faces must not be taken over either
    // when the add fails.
    EXPECT_EQ(item->state->faceCount, kStandardFaceCount) << c.what;
  }
  item->Handle = note;
  // A note without table whose first store fails keeps no table.
  erase(note);
  host::failNth(host::Fault::ItemAppend, 1);
  EXPECT_EQ(item->AddToFontTable("Tahoma", 0), 0);
  EXPECT_FALSE(hasTable(note));
  EXPECT_EQ(item->state->faceCount, kStandardFaceCount);
  // A note whose faces fill the face table takes no further face.
  host::clearFaults();
  std::vector<fontface_info> full;
  // All the faces share id 5, so 6 would still be free. What refuses the new face is the number of
  // entries and not a lack of ids.
  for (int i = 0; i < kMaxNoteFaces; ++i) full.push_back(face(5, (std::string("F").append(std::to_string(i))).c_str()));
  put(note, table(full));
  EXPECT_EQ(item->AddToFontTable("Tahoma", 0), 0);
  EXPECT_EQ(value(note), table(full));
}

TEST_F(FontTableTest, DefineFontNeedsAConnectedItem) {
  item->IsConnected = 0;
  // While the item is not connected, the answer is 0 and the note gets no table at all.
  EXPECT_EQ(item->DefineFont("Arial"), 0);
  EXPECT_FALSE(hasTable(note));
  item->IsConnected = 1;
  EXPECT_EQ(item->DefineFont("Arial"), 5);
  EXPECT_EQ(value(note), table({face(5, "Arial", 0)}));
}

// Faces added through one item are what a later item of the saved note
// reads, after the database has been closed and opened again.
TEST_F(FontTableTest, AddedFacesAreFoundAgainAfterReopening) {
  ASSERT_EQ(item->AddToFontTable("Arial", 0), 5);
  ASSERT_EQ(item->AddToFontTable("Tahoma", 0), 6);
  ASSERT_EQ(item->AddToFontTable("Courier New", 0), 7);
  ASSERT_EQ(HostNoteUpdate(note, 0), NOERROR);
  uint32_t id = 0;
  // The id has to be read while the note is open; it is the only way back to the note after
  // reopening.
  ASSERT_EQ(HostNoteGetInfo(note, NOTE_INFO_ID, &id), NOERROR);
  // The item refers to the note by its handle, so it goes before the note is closed.
  item.reset();
  HostNoteClose(note);
  // Cleared so that TearDown does not close the stale handle.
  note = 0;
  HostNoteClose(source);
  source = 0;
  reopen();
  ASSERT_EQ(HostNoteOpen(db, id, 0, &note), NOERROR);

  // A new item starts with none of the faces added above, so whatever it finds comes from the
  // saved note.
  QuelmRTItem reloaded(session.get());
  reloaded.Handle = note;
  ASSERT_EQ(reloaded.InitialFontTable(), 0);
  char name[32];
  ASSERT_EQ(reloaded.FindFaceByID(6, name), 1);
  EXPECT_STREQ(name, "Tahoma");
  fontchange_info change[2];
  fontmask_info mask[2];
  ASSERT_EQ(ParseFontSpec("Courier New 12pt", nullptr, &reloaded, change, mask), 0);
  EXPECT_TRUE(mask[0].face);
  // Id 7 is the reloaded face. Had the table not been read, the spec would have fallen back to the
  // monospace family.
  EXPECT_EQ(change[0].face, 7);
  // Found without regard to case, so nothing is added, as the comparison below confirms.
  EXPECT_EQ(reloaded.AddToFontTable("tahoma", 0), 6);
  EXPECT_EQ(value(note), table({face(5, "Arial"), face(6, "Tahoma"), face(7, "Courier New")}));
}

// A replace whose append fails puts every old "$Fonts" item back as it was
// (value, data type and flags) and reports the append's status.
TEST_F(FontTableTest, FailedReplaceKeepsTheOldTable) {
  const auto old = table({face(5, "Arial")});
  const auto second = table({face(9, "Second")});
  erase(note);
  // Two items of the same name with different flags: a restore that kept only the first, or put
  // them back in another order or without their flags, would be noticed.
  ASSERT_EQ(HostItemAppend(note, ITEM_SUMMARY, kFonts, kFontsLength, TYPE_COMPOSITE, old.data(),
                           static_cast<uint32_t>(old.size())),
            NOERROR);
  ASSERT_EQ(HostItemAppend(note, 0, kFonts, kFontsLength, TYPE_COMPOSITE, second.data(),
                           static_cast<uint32_t>(second.size())),
            NOERROR);
  ASSERT_EQ(appendText(note, "Subject", "kept"), NOERROR);
  const auto fontsBefore = values(note, kFonts);

  const auto next = table({face(5, "Arial"), face(6, "Tahoma")});
  // Only the next append fails, and the fault is used up by it: the later calls here succeed
  // without a clearFaults in between.
  host::failNth(host::Fault::ItemAppend, 1);
  EXPECT_EQ(ReplaceFontTableItem(note, TYPE_COMPOSITE, next.data(), static_cast<uint32_t>(next.size())),
            ERR_HOST_INJECTED);
  EXPECT_EQ(values(note, kFonts), fontsBefore);
  std::vector<uint16_t> flags;
  for (const auto& d : dump(note))
    if (d.name == kFonts) flags.push_back(d.flags);
  // The flags are listed in the order of the items, so the order is checked as well.
  EXPECT_EQ(flags, (std::vector<uint16_t>{ITEM_SUMMARY, 0}));
  EXPECT_EQ(values(note, "Subject"), (std::vector<std::string>{"kept"}));

  // Through the item: no face id, the face table as the note has it.
  ASSERT_EQ(item->InitialFontTable(), 0);
  host::failNth(host::Fault::ItemAppend, 1);
  EXPECT_EQ(item->AddToFontTable("Tahoma", 0), 0);
  EXPECT_EQ(values(note, kFonts), fontsBefore);
  // The face table is that of the first "$Fonts" item; "Second" from the other one is not in it.
  EXPECT_EQ(itemFaces(), (Names{"5 Arial"}));

  // And what is saved afterwards is the old table.
  ASSERT_EQ(HostNoteUpdate(note, 0), NOERROR);
  uint32_t id = 0;
  ASSERT_EQ(HostNoteGetInfo(note, NOTE_INFO_ID, &id), NOERROR);
  HostNoteClose(note);
  note = 0;
  // The note behind this handle has just been closed.
  item->Handle = 0;
  reopen();
  DHANDLE stored = 0;
  ASSERT_EQ(HostNoteOpen(db, id, 0, &stored), NOERROR);
  EXPECT_EQ(values(stored, kFonts), fontsBefore);
  HostNoteClose(stored);

  // Without faults the replace leaves one item of the new value.
  ASSERT_EQ(ReplaceFontTableItem(source, TYPE_COMPOSITE, next.data(), static_cast<uint32_t>(next.size())), NOERROR);
  // The whole list of values is compared, so a second item left over would fail the test.
  EXPECT_EQ(values(source, kFonts), (std::vector<std::string>{std::string(next.begin(), next.end())}));
}

TEST_F(FontTableTest, MergeWithACollision) {
  put(note, table({face(5, "Tahoma")}));
  put(source, table({face(5, "Arial"), face(6, "Tahoma")}));
  ASSERT_EQ(item->MergeFontTables(source), 0);
  EXPECT_EQ(noteFaces(note), (Names{"5 Tahoma", "6 Arial"}));
  EXPECT_EQ(itemFaces(), (Names{"5 Tahoma", "6 Arial"}));
  // Arial is new and takes the next free id, 6, while Tahoma is found under 5. The pairs cross, so
  // each id in merged text has to be looked up once only: applying one pair after the other to the
  // same byte would turn 5 into 6 and back into 5.
  EXPECT_EQ(remap(), (Pairs{{5, 6}, {6, 5}}));
}

TEST_F(FontTableTest, MergeCases) {
  // The remap list ends at the last face whose id changes: with Z new in the middle it holds 5 to
  // 5 and 6 to 8, and the final 7 to 7 is not counted. Names are compared without regard to case,
  // and a table that adds no new name is not written. A note without a table takes over the
  // source's ids as they are, so there is nothing to remap.
  struct Case {
    const char* what;
    std::vector<fontface_info> own;  // empty: the note has no table
    std::vector<fontface_info> source;
    Names result;  // the note's table afterwards
    Pairs remap;
    bool written;
  } cases[] = {
      {"same names, places and ids", {face(5, "Arial"), face(6, "Tahoma")}, {face(5, "ARIAL"), face(6, "Tahoma")},
       {"5 Arial", "6 Tahoma"}, {}, false},
      // Ids that differ are remapped even though the names line up.
      {"same names, other ids", {face(5, "Arial"), face(6, "Tahoma")}, {face(7, "Arial"), face(8, "Tahoma")},
       {"5 Arial", "6 Tahoma"}, {{7, 5}, {8, 6}}, false},
      {"one new face in the middle", {face(5, "A"), face(6, "B"), face(7, "C")},
       {face(5, "A"), face(6, "Z"), face(7, "C")}, {"5 A", "6 B", "7 C", "8 Z"}, {{5, 5}, {6, 8}}, true},
      {"new ids above the largest", {face(5, "A"), face(30, "B")}, {face(1, "Q"), face(2, "R")},
       {"5 A", "30 B", "31 Q", "32 R"}, {{1, 31}, {2, 32}}, true},
      {"note without table", {}, {face(9, "Arial"), face(12, "Tahoma")}, {"9 Arial", "12 Tahoma"}, {}, true},
  };
  for (const Case& c : cases) {
    erase(note);
    if (!c.own.empty()) put(note, table(c.own));
    // With nothing behind it, a rewritten "$Fonts" could land in its old place and look untouched.
    ASSERT_EQ(appendText(note, "Marker", "x"), NOERROR);  // an item after "$Fonts"
    const uint16_t before = c.own.empty() ? 0 : place(note);
    put(source, table(c.source));
    // Clears the faces of the previous row, so that a match below comes from this merge.
    item->RecordFontFaces(nullptr, nullptr);
    EXPECT_EQ(item->MergeFontTables(source), 0) << c.what;
    EXPECT_EQ(noteFaces(note), c.result) << c.what;
    EXPECT_EQ(remap(), c.remap) << c.what;
    // A note that had no table is always written, so the comparison of places is needed only for
    // the others.
    EXPECT_EQ(c.own.empty() || place(note) != before, c.written) << c.what;
    // Rows that write nothing make no claim about the item's face table.
    if (c.written) {
      EXPECT_EQ(itemFaces(), c.result) << c.what;
    }
    // Removed so that the next row starts with a single marker behind its table.
    HostItemDelete(note, "Marker", 6);
  }
  // A source note without table: nothing to merge.
  put(note, table({face(5, "A")}));
  erase(source);
  // The merge succeeds, has no ids to translate and leaves the note's table alone.
  EXPECT_EQ(item->MergeFontTables(source), 0);
  EXPECT_TRUE(remap().empty());
  EXPECT_EQ(noteFaces(note), (Names{"5 A"}));
}

TEST_F(FontTableTest, MergeFailuresLeaveTheNoteAsItWas) {
  const auto own = table({face(5, "Tahoma")});
  const auto src = table({face(5, "Arial"), face(6, "Tahoma")});
  auto corrupt = src;
  // The length becomes two more than the count of faces accounts for.
  corrupt[2] += 2;
  // Arial from the source needs a new id, but 255 is taken and there is none above it.
  std::vector<fontface_info> tooHigh = {face(5, "Tahoma"), face(255, "Top")};
  struct Case {
    const char* what;
    std::vector<uint8_t> own;
    uint16_t ownType;
    std::vector<uint8_t> source;
    bool appendFails;
    STATUS status;
  } cases[] = {
      {"store fails", own, 1, src, true, ERR_HOST_INJECTED},
      {"corrupt source", own, 1, corrupt, false, STS_GENERIC_FAILURE},
      {"corrupt own table", corrupt, 1, own, false, STS_GENERIC_FAILURE},
      {"own table not composite", own, TYPE_TEXT, src, false, STS_GENERIC_FAILURE},
      {"no id left", table(tooHigh), 1, src, false, STS_GENERIC_FAILURE},
  };
  for (const Case& c : cases) {
    put(note, c.own, c.ownType);
    put(source, c.source);
    // Armed after both notes are filled, so that it hits the append of the merged table.
    if (c.appendFails) host::failNth(host::Fault::ItemAppend, 1);
    item->RecordFontFaces(nullptr, nullptr);
    EXPECT_EQ(item->MergeFontTables(source), c.status) << c.what;
    host::clearFaults();
    EXPECT_EQ(value(note), c.own) << c.what;
    EXPECT_EQ(dataType(note), c.ownType) << c.what;
    // The merged faces must not be visible in the item while the note still has the old ones.
    EXPECT_EQ(item->state->faceCount, kStandardFaceCount) << c.what;
  }
  // Copying the source table into a note without one fails the same way.
  erase(note);
  put(source, src);
  // This way has no old value to put back; the note simply has to stay without a table.
  host::failNth(host::Fault::ItemAppend, 1);
  EXPECT_EQ(item->MergeFontTables(source), ERR_HOST_INJECTED);
  EXPECT_FALSE(hasTable(note));
  EXPECT_EQ(item->state->faceCount, kStandardFaceCount);
}

TEST_F(FontTableTest, MergeWithACDFileTable) {
  // Without a table in the note the record becomes it.
  auto record = table({face(7, "Arial"), face(8, "Tahoma")});
  ASSERT_EQ(item->MergeWithCDFONTTABLE(record.data(), SIG_CD_FONTTABLE, static_cast<uint32_t>(record.size())), 0);
  // The record is stored byte for byte, ids included, which is why no remapping is needed.
  EXPECT_EQ(value(note), record);
  EXPECT_EQ(dataType(note), TYPE_COMPOSITE);
  EXPECT_EQ(itemFaces(), (Names{"7 Arial", "8 Tahoma"}));
  EXPECT_TRUE(remap().empty());

  // No shortcut: the same table fills the remapping entry by entry.
  ASSERT_EQ(appendText(note, "Marker", "x"), NOERROR);
  // The marker put behind the table makes a rewrite show as a new place.
  const uint16_t before = place(note);
  ASSERT_EQ(item->MergeWithCDFONTTABLE(record.data(), SIG_CD_FONTTABLE, static_cast<uint32_t>(record.size())), 0);
  const auto& r = session->WorkState->FaceRemap;
  // The entries are filled in even though the count stays 0, so code that reads the remapping has
  // to go by count and not by what the arrays hold.
  EXPECT_EQ(r.count, 0);  // no id changes
  EXPECT_EQ(r.from[1], 8);
  EXPECT_EQ(r.to[1], 8);
  EXPECT_EQ(place(note), before);  // nothing written

  auto other = table({face(5, "Arial"), face(6, "Verdana")});
  ASSERT_EQ(item->MergeWithCDFONTTABLE(other.data(), SIG_CD_FONTTABLE, static_cast<uint32_t>(other.size())), 0);
  // Arial is already there as 7, and Verdana gets 8 + 1 = 9.
  EXPECT_EQ(remap(), (Pairs{{5, 7}, {6, 9}}));
  EXPECT_EQ(noteFaces(note), (Names{"7 Arial", "8 Tahoma", "9 Verdana"}));
  EXPECT_EQ(itemFaces(), (Names{"7 Arial", "8 Tahoma", "9 Verdana"}));

  // A record longer than the bytes given is refused before anything is read.
  EXPECT_EQ(item->MergeWithCDFONTTABLE(other.data(), SIG_CD_FONTTABLE, static_cast<uint32_t>(other.size() - 1)),
            STS_GENERIC_FAILURE);
  // A null record is a wrong argument and has its own status, different from that of a damaged
  // one.
  EXPECT_EQ(item->MergeWithCDFONTTABLE(nullptr, SIG_CD_FONTTABLE, 0), STS_BAD_ARGUMENT);
}

// Damaged tables in every place a table is read: never a read past the
// bytes, never more faces than the table holds, every name terminated.
TEST_F(FontTableTest, DamagedTablesAreReadSafely) {
  // The seed is fixed, so a failing round comes back on the next run.
  std::mt19937 random(20240611);
  const auto good = table({face(5, "Arial"), face(6, "Tahoma"), face(9, "Courier New")});
  put(source, good);
  for (int round = 0; round < 3000; ++round) {
    auto bytes = good;
    const int changes = 1 + static_cast<int>(random() % 4);
    for (int k = 0; k < changes; ++k) {
      // Mostly the header, where the counts and lengths are.
      const size_t at = random() % 2 ? random() % 8 : random() % bytes.size();
      // Flips a single bit. Two changes may cancel each other, so a round can also end up with an
      // undamaged table.
      bytes[at] ^= static_cast<uint8_t>(1u << (random() % 8));
    }
    // About one round in three is cut to a random length, which may be 0 or the full size.
    bytes.resize(random() % 3 == 0 ? random() % (bytes.size() + 1) : bytes.size());

    put(note, bytes);
    item->RecordFontFaces(nullptr, nullptr);
    STATUS s1 = item->InitialFontTable();
    // Damage may go unnoticed, for instance inside a name, so success is allowed; the only other
    // status accepted is the one for a bad table.
    EXPECT_TRUE(s1 == 0 || s1 == STS_GENERIC_FAILURE);
    STATUS s2 = item->MergeFontTables(source);
    EXPECT_TRUE(s2 == 0 || s2 == STS_GENERIC_FAILURE);
    // The result does not matter here: the call only has to get through the damaged table, and the
    // limits are checked at the end of the round.
    item->AddToFontTable("Verdana", 0);

    std::unique_ptr<uint8_t[]> exact(new uint8_t[bytes.size() + 1]);
    if (!bytes.empty()) std::memcpy(exact.get(), bytes.data(), bytes.size());
    // With the note's table gone, the damaged record itself is the one that would become the
    // note's table.
    erase(note);
    STATUS s3 = item->MergeWithCDFONTTABLE(exact.get(), SIG_CD_FONTTABLE, static_cast<uint32_t>(bytes.size()));
    EXPECT_TRUE(s3 == 0 || s3 == STS_GENERIC_FAILURE);

    // ASSERT, because the loop below uses this count to index the array.
    ASSERT_LE(item->state->faceCount, kMaxFaces);
    for (uint16_t i = 0; i < item->state->faceCount; ++i)
      ASSERT_NE(std::memchr(item->state->faces[i].name, 0, sizeof item->state->faces[i].name), nullptr);
  }
}

TEST_F(FontTableTest, UnknownNoteIsReported) {
  item->Handle = 0xDEAD;
  EXPECT_EQ(item->InitialFontTable(), ERR_HOST_BAD_HANDLE);
  // The return value is a face id and has no room for a status, so an unknown note is answered
  // with 0 like any other refusal.
  EXPECT_EQ(item->AddToFontTable("Arial", 0), 0);
  EXPECT_EQ(item->state->faceCount, kStandardFaceCount);
  EXPECT_EQ(item->MergeFontTables(source), ERR_HOST_BAD_HANDLE);
  FontTableItem read;
  // The free functions pass on the store's own status, which keeps a wrong handle apart from a bad
  // table.
  EXPECT_EQ(ReadFontTableItem(0xDEAD, &read), ERR_HOST_BAD_HANDLE);
  const uint8_t one[] = {1, 2};
  EXPECT_EQ(ReplaceFontTableItem(0xDEAD, TYPE_COMPOSITE, one, 2), ERR_HOST_BAD_HANDLE);
}
