#include "core/font_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/font_specs.h"
#include "core/session.h"
#include "core/status.h"
#include "support/host_fixture.h"

namespace {

constexpr DHANDLE kNote = 11;
constexpr DHANDLE kSource = 22;

fontface_info face(uint8_t id, const char* name, uint8_t family = 0) {
  fontface_info f{};
  f.faceId = id;
  f.family = family;
  std::strncpy(f.name, name, sizeof f.name - 1);
  return f;
}

std::vector<uint8_t> table(const std::vector<fontface_info>& faces) {
  std::vector<uint8_t> bytes;
  EXPECT_EQ(BuildFontTableRecord(faces.data(), faces.size(), &bytes), 0);
  return bytes;
}

// Notes held in memory: "$Fonts" per note handle, with failures on demand.
struct MemoryNotes {
  std::map<DHANDLE, FontTableItem> items;
  std::map<DHANDLE, STATUS> readFailure;
  STATUS replaceFailure = 0;
  int replaces = 0;

  static STATUS read(void* context, DHANDLE note, FontTableItem* out) {
    auto* self = static_cast<MemoryNotes*>(context);
    if (auto f = self->readFailure.find(note); f != self->readFailure.end()) return f->second;
    auto it = self->items.find(note);
    if (it == self->items.end()) return ERR_ITEM_NOT_FOUND;
    out->dataType = it->second.dataType;
    // An exact-size copy, so that a read past the value is caught.
    out->value = std::vector<uint8_t>(it->second.value.begin(), it->second.value.end());
    return NOERROR;
  }
  static STATUS replace(void* context, DHANDLE note, uint16_t dataType, const uint8_t* value, uint32_t length) {
    auto* self = static_cast<MemoryNotes*>(context);
    ++self->replaces;
    if (self->replaceFailure) return self->replaceFailure;
    self->items[note] = FontTableItem{dataType, std::vector<uint8_t>(value, value + length)};
    return NOERROR;
  }
  void put(DHANDLE note, const std::vector<uint8_t>& value, uint16_t dataType = kCompositeDataType) {
    items[note] = FontTableItem{dataType, value};
  }
  const std::vector<uint8_t>& value(DHANDLE note) { return items.at(note).value; }
};

class FontTableTest : public testsupport::HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    access_ = FontTableNoteAccess{&MemoryNotes::read, &MemoryNotes::replace, &notes};
    SetFontTableNoteAccess(&access_);
    session = std::make_unique<LSXLsiSession>();
    item = std::make_unique<QuelmRTItem>(session.get());
    item->Handle = kNote;
    item->IsConnected = 1;
  }
  void TearDown() override {
    item.reset();
    session.reset();
    SetFontTableNoteAccess(nullptr);
    HostFixture::TearDown();
  }

  // The note faces of the item's face table (past the standard ones).
  std::vector<std::string> itemFaces() {
    std::vector<std::string> names;
    for (uint16_t i = kStandardFaceCount; i < item->state->faceCount; ++i)
      names.push_back(std::to_string(item->state->faces[i].faceId) + " " + item->state->faces[i].name);
    return names;
  }
  std::vector<std::string> noteFaces(DHANDLE note) {
    std::vector<fontface_info> faces;
    const auto& v = notes.value(note);
    EXPECT_EQ(ReadFontTableRecord(v.data(), v.data() + v.size(), &faces), 0);
    std::vector<std::string> names;
    for (const auto& f : faces) names.push_back(std::to_string(f.faceId) + " " + f.name);
    return names;
  }
  std::vector<std::pair<int, int>> remap() {
    std::vector<std::pair<int, int>> pairs;
    const auto& r = session->WorkState->FaceRemap;
    for (uint16_t i = 0; i < r.count; ++i) pairs.emplace_back(r.from[i], r.to[i]);
    return pairs;
  }

  MemoryNotes notes;
  std::unique_ptr<LSXLsiSession> session;
  std::unique_ptr<QuelmRTItem> item;

 private:
  FontTableNoteAccess access_{};
};

using Names = std::vector<std::string>;
using Pairs = std::vector<std::pair<int, int>>;

}  // namespace

TEST(FontTableRecord, BuildsTheStoredBytes) {
  auto bytes = table({face(5, "Arial", 2)});
  ASSERT_EQ(bytes.size(), 40u);
  const uint8_t header[] = {0x8B, 0xFF, 40, 0, 1, 0, 5, 2, 'A', 'r', 'i', 'a', 'l', 0};
  EXPECT_EQ(std::memcmp(bytes.data(), header, sizeof header), 0);
  for (size_t i = sizeof header; i < bytes.size(); ++i) EXPECT_EQ(bytes[i], 0) << i;
  EXPECT_EQ(table({}).size(), 6u);
}

// Counts and lengths are checked against each other and the bytes there.
TEST(FontTableRecord, RefusesTablesThatDoNotAddUp) {
  const auto good = table({face(5, "Arial"), face(6, "Tahoma")});
  auto patched = [&good](size_t at, uint16_t v) {
    auto b = good;
    std::memcpy(b.data() + at, &v, 2);
    return b;
  };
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
    std::unique_ptr<uint8_t[]> exact(new uint8_t[c.available ? c.available : 1]);
    if (c.available) std::memcpy(exact.get(), c.bytes.data(), c.available);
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
  EXPECT_EQ(ReadFontTableRecord(good.data() + 4, good.data(), &faces), STS_GENERIC_FAILURE);
}

TEST(FontTableRecord, NameWithoutItsZeroIsCut) {
  auto bytes = table({face(5, "x")});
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
  bad[4] = 9;
  EXPECT_EQ(item->RecordFontFaces(bad.data(), bad.data() + bad.size()), STS_GENERIC_FAILURE);
  EXPECT_EQ(item->state->faceCount, 10);
  EXPECT_EQ(item->RecordFontFaces(nullptr, nullptr), 0);
  EXPECT_EQ(item->state->faceCount, kStandardFaceCount);
  // More faces than the face table holds: the first 247 are kept.
  std::vector<fontface_info> many;
  for (int i = 0; i < 300; ++i)
    many.push_back(face(static_cast<uint8_t>(5 + i % 250), ("F" + std::to_string(i)).c_str()));
  auto big = table(many);
  ASSERT_EQ(item->RecordFontFaces(big.data(), big.data() + big.size()), 0);
  EXPECT_EQ(item->state->faceCount, kMaxFaces);
  EXPECT_STREQ(item->state->faces[kMaxFaces - 1].name, "F246");
}

TEST_F(FontTableTest, InitialFontTable) {
  EXPECT_EQ(item->InitialFontTable(), 0);  // the note has none
  EXPECT_EQ(item->state->faceCount, kStandardFaceCount);

  notes.put(kNote, table({face(5, "Arial")}));
  EXPECT_EQ(item->InitialFontTable(), 0);
  EXPECT_EQ(itemFaces(), (Names{"5 Arial"}));

  notes.put(kNote, table({face(5, "Tahoma")}), 0x0500);  // not composite
  EXPECT_EQ(item->InitialFontTable(), STS_GENERIC_FAILURE);
  EXPECT_EQ(itemFaces(), (Names{"5 Arial"}));

  auto corrupt = table({face(5, "Tahoma")});
  corrupt[2] = 200;
  notes.put(kNote, corrupt);
  EXPECT_EQ(item->InitialFontTable(), STS_GENERIC_FAILURE);
  EXPECT_EQ(itemFaces(), (Names{"5 Arial"}));

  notes.readFailure[kNote] = ERR_HOST_IO | 0x8000;  // flag bits are masked off
  EXPECT_EQ(item->InitialFontTable(), ERR_HOST_IO);
}

TEST_F(FontTableTest, FindFaceByID) {
  notes.put(kNote, table({face(5, "Arial"), face(4, "Shadowing Four")}));
  ASSERT_EQ(item->InitialFontTable(), 0);
  char buffer[32];
  ASSERT_EQ(item->FindFaceByID(4, buffer), 1);
  EXPECT_STREQ(buffer, "Default Monospace");  // the first entry with the id
  ASSERT_EQ(item->FindFaceByID(3, buffer), 1);
  EXPECT_STREQ(buffer, "Default User Interface");
  ASSERT_EQ(item->FindFaceByID(5, buffer), 1);
  EXPECT_STREQ(buffer, "Arial");
  std::strcpy(buffer, "unchanged");
  EXPECT_EQ(item->FindFaceByID(200, buffer), 0);
  EXPECT_STREQ(buffer, "unchanged");
}

TEST_F(FontTableTest, AddToANoteWithoutTable) {
  EXPECT_EQ(item->AddToFontTable("Arial", 2), 5);
  EXPECT_EQ(item->state->faceCount, 9);
  EXPECT_EQ(notes.items.at(kNote).dataType, kCompositeDataType);
  EXPECT_EQ(notes.value(kNote), table({face(5, "Arial", 2)}));
}

TEST_F(FontTableTest, AddToAnExistingTable) {
  // A stored name with bytes after its zero: kept byte for byte.
  auto stored = table({face(7, "arial"), face(9, "Tahoma")});
  stored[6 + 2 + 20] = 0x5A;
  notes.put(kNote, stored);
  ASSERT_EQ(item->InitialFontTable(), 0);

  EXPECT_EQ(item->AddToFontTable("Arial", 0), 7);  // found, ignoring case
  EXPECT_EQ(notes.replaces, 0);
  EXPECT_EQ(item->AddToFontTable("Monospace", 1), 10);  // not the generic family: case matters
  EXPECT_EQ(item->AddToFontTable("monospace", 0), 4);
  EXPECT_EQ(item->AddToFontTable("sans-serif", 0), 1);
  EXPECT_EQ(item->AddToFontTable("fantasy", 0), 0);
  EXPECT_EQ(item->AddToFontTable("", 0), 0);
  EXPECT_EQ(item->AddToFontTable(nullptr, 0), 0);
  EXPECT_EQ(notes.replaces, 1);

  const auto& value = notes.value(kNote);
  ASSERT_EQ(value.size(), stored.size() + 34);
  EXPECT_EQ(std::memcmp(value.data() + 6, stored.data() + 6, stored.size() - 6), 0);
  EXPECT_EQ(value[2] | value[3] << 8, 6 + 34 * 3);
  EXPECT_EQ(value[4] | value[5] << 8, 3);
  EXPECT_EQ(itemFaces(), (Names{"7 arial", "9 Tahoma", "10 Monospace"}));

  // A long name is cut to 31 characters and found again by them.
  const std::string longName(40, 'L');
  EXPECT_EQ(item->AddToFontTable(longName.c_str(), 0), 11);
  EXPECT_EQ(item->AddToFontTable((longName + "more").c_str(), 0), 11);
  EXPECT_EQ(noteFaces(kNote).back(), "11 " + std::string(31, 'L'));
}

TEST_F(FontTableTest, AddRefusals) {
  struct Case {
    const char* what;
    std::vector<uint8_t> value;
    uint16_t dataType;
    STATUS readFailure;
    STATUS replaceFailure;
  } cases[] = {
      {"not composite", table({face(5, "Arial")}), 0x0500, 0, 0},
      {"lookup fails", table({face(5, "Arial")}), 1, ERR_HOST_IO, 0},
      {"corrupt", [] { auto b = table({face(5, "Arial")}); b[4] = 2; return b; }(), 1, 0, 0},
      {"no id left", table({face(255, "Last")}), 1, 0, 0},
      // The note is replaced only when the new value is stored whole.
      {"store fails", table({face(5, "Arial")}), 1, 0, ERR_HOST_INJECTED},
  };
  for (const Case& c : cases) {
    notes.put(kNote, c.value, c.dataType);
    notes.readFailure.clear();
    if (c.readFailure) notes.readFailure[kNote] = c.readFailure;
    notes.replaceFailure = c.replaceFailure;
    item->RecordFontFaces(nullptr, nullptr);
    EXPECT_EQ(item->AddToFontTable("Tahoma", 0), 0) << c.what;
    EXPECT_EQ(notes.value(kNote), c.value) << c.what;
    EXPECT_EQ(item->state->faceCount, kStandardFaceCount) << c.what;
  }
  // A note without table whose first store fails keeps no table.
  notes.items.clear();
  notes.readFailure.clear();
  notes.replaceFailure = ERR_HOST_INJECTED;
  EXPECT_EQ(item->AddToFontTable("Tahoma", 0), 0);
  EXPECT_EQ(notes.items.count(kNote), 0u);
  EXPECT_EQ(item->state->faceCount, kStandardFaceCount);
  // A note whose faces fill the face table takes no further face.
  notes.replaceFailure = 0;
  std::vector<fontface_info> full;
  for (int i = 0; i < kMaxNoteFaces; ++i) full.push_back(face(5, ("F" + std::to_string(i)).c_str()));
  notes.put(kNote, table(full));
  EXPECT_EQ(item->AddToFontTable("Tahoma", 0), 0);
  EXPECT_EQ(notes.value(kNote), table(full));
}

TEST_F(FontTableTest, DefineFontNeedsAConnectedItem) {
  item->IsConnected = 0;
  EXPECT_EQ(item->DefineFont("Arial"), 0);
  EXPECT_EQ(notes.items.count(kNote), 0u);
  item->IsConnected = 1;
  EXPECT_EQ(item->DefineFont("Arial"), 5);
  EXPECT_EQ(notes.value(kNote), table({face(5, "Arial", 0)}));
}

// Faces added through one item are what a later item of the note reads.
TEST_F(FontTableTest, AddedFacesAreFoundAgainAfterReload) {
  ASSERT_EQ(item->AddToFontTable("Arial", 0), 5);
  ASSERT_EQ(item->AddToFontTable("Tahoma", 0), 6);
  ASSERT_EQ(item->AddToFontTable("Courier New", 0), 7);

  QuelmRTItem reloaded(session.get());
  reloaded.Handle = kNote;
  ASSERT_EQ(reloaded.InitialFontTable(), 0);
  char name[32];
  ASSERT_EQ(reloaded.FindFaceByID(6, name), 1);
  EXPECT_STREQ(name, "Tahoma");
  fontchange_info change[2];
  fontmask_info mask[2];
  ASSERT_EQ(ParseFontSpec("Courier New 12pt", nullptr, &reloaded, change, mask), 0);
  EXPECT_TRUE(mask[0].face);
  EXPECT_EQ(change[0].face, 7);
  EXPECT_EQ(reloaded.AddToFontTable("tahoma", 0), 6);
}

TEST_F(FontTableTest, MergeWithACollision) {
  notes.put(kNote, table({face(5, "Tahoma")}));
  notes.put(kSource, table({face(5, "Arial"), face(6, "Tahoma")}));
  ASSERT_EQ(item->MergeFontTables(kSource), 0);
  EXPECT_EQ(noteFaces(kNote), (Names{"5 Tahoma", "6 Arial"}));
  EXPECT_EQ(itemFaces(), (Names{"5 Tahoma", "6 Arial"}));
  EXPECT_EQ(remap(), (Pairs{{5, 6}, {6, 5}}));
}

TEST_F(FontTableTest, MergeCases) {
  struct Case {
    const char* what;
    std::vector<fontface_info> own;  // empty: the note has no table
    std::vector<fontface_info> source;
    Names result;  // the note's table afterwards
    Pairs remap;
    int writes;
  } cases[] = {
      {"same names, places and ids", {face(5, "Arial"), face(6, "Tahoma")}, {face(5, "ARIAL"), face(6, "Tahoma")},
       {"5 Arial", "6 Tahoma"}, {}, 0},
      // Ids that differ are remapped even though the names line up.
      {"same names, other ids", {face(5, "Arial"), face(6, "Tahoma")}, {face(7, "Arial"), face(8, "Tahoma")},
       {"5 Arial", "6 Tahoma"}, {{7, 5}, {8, 6}}, 0},
      {"one new face in the middle", {face(5, "A"), face(6, "B"), face(7, "C")},
       {face(5, "A"), face(6, "Z"), face(7, "C")}, {"5 A", "6 B", "7 C", "8 Z"}, {{5, 5}, {6, 8}}, 1},
      {"new ids above the largest", {face(5, "A"), face(30, "B")}, {face(1, "Q"), face(2, "R")},
       {"5 A", "30 B", "31 Q", "32 R"}, {{1, 31}, {2, 32}}, 1},
      {"note without table", {}, {face(9, "Arial"), face(12, "Tahoma")}, {"9 Arial", "12 Tahoma"}, {}, 1},
  };
  for (const Case& c : cases) {
    notes.items.clear();
    notes.replaces = 0;
    if (!c.own.empty()) notes.put(kNote, table(c.own));
    notes.put(kSource, table(c.source));
    item->RecordFontFaces(nullptr, nullptr);
    EXPECT_EQ(item->MergeFontTables(kSource), 0) << c.what;
    EXPECT_EQ(noteFaces(kNote), c.result) << c.what;
    EXPECT_EQ(remap(), c.remap) << c.what;
    EXPECT_EQ(notes.replaces, c.writes) << c.what;
    if (c.writes) {
      EXPECT_EQ(itemFaces(), c.result) << c.what;
    }
  }
  // A source note without table: nothing to merge.
  notes.items.clear();
  notes.put(kNote, table({face(5, "A")}));
  EXPECT_EQ(item->MergeFontTables(kSource), 0);
  EXPECT_TRUE(remap().empty());
}

TEST_F(FontTableTest, MergeFailuresLeaveTheNoteAsItWas) {
  const auto own = table({face(5, "Tahoma")});
  const auto source = table({face(5, "Arial"), face(6, "Tahoma")});
  auto corrupt = source;
  corrupt[2] += 2;
  std::vector<fontface_info> tooHigh = {face(5, "Tahoma"), face(255, "Top")};
  struct Case {
    const char* what;
    std::vector<uint8_t> own;
    uint16_t ownType;
    std::vector<uint8_t> source;
    STATUS replaceFailure;
    STATUS status;
  } cases[] = {
      {"store fails", own, 1, source, ERR_HOST_INJECTED, ERR_HOST_INJECTED},
      {"corrupt source", own, 1, corrupt, 0, STS_GENERIC_FAILURE},
      {"corrupt own table", corrupt, 1, own, 0, STS_GENERIC_FAILURE},
      {"own table not composite", own, 0x0500, source, 0, STS_GENERIC_FAILURE},
      {"no id left", table(tooHigh), 1, source, 0, STS_GENERIC_FAILURE},
  };
  for (const Case& c : cases) {
    notes.put(kNote, c.own, c.ownType);
    notes.put(kSource, c.source);
    notes.replaceFailure = c.replaceFailure;
    item->RecordFontFaces(nullptr, nullptr);
    EXPECT_EQ(item->MergeFontTables(kSource), c.status) << c.what;
    EXPECT_EQ(notes.value(kNote), c.own) << c.what;
    EXPECT_EQ(item->state->faceCount, kStandardFaceCount) << c.what;
  }
  // Copying the source table into a note without one fails the same way.
  notes.items.erase(kNote);
  notes.put(kSource, source);
  notes.replaceFailure = ERR_HOST_INJECTED;
  EXPECT_EQ(item->MergeFontTables(kSource), ERR_HOST_INJECTED);
  EXPECT_EQ(notes.items.count(kNote), 0u);
  EXPECT_EQ(item->state->faceCount, kStandardFaceCount);
}

TEST_F(FontTableTest, MergeWithACDFileTable) {
  // Without a table in the note the record becomes it.
  auto record = table({face(7, "Arial"), face(8, "Tahoma")});
  ASSERT_EQ(item->MergeWithCDFONTTABLE(record.data(), 0xFF8B, static_cast<uint32_t>(record.size())), 0);
  EXPECT_EQ(notes.value(kNote), record);
  EXPECT_EQ(itemFaces(), (Names{"7 Arial", "8 Tahoma"}));
  EXPECT_TRUE(remap().empty());

  // No shortcut: the same table fills the remapping entry by entry.
  notes.replaces = 0;
  ASSERT_EQ(item->MergeWithCDFONTTABLE(record.data(), 0xFF8B, static_cast<uint32_t>(record.size())), 0);
  const auto& r = session->WorkState->FaceRemap;
  EXPECT_EQ(r.count, 0);  // no id changes
  EXPECT_EQ(r.from[1], 8);
  EXPECT_EQ(r.to[1], 8);
  EXPECT_EQ(notes.replaces, 0);

  auto other = table({face(5, "Arial"), face(6, "Verdana")});
  ASSERT_EQ(item->MergeWithCDFONTTABLE(other.data(), 0xFF8B, static_cast<uint32_t>(other.size())), 0);
  EXPECT_EQ(remap(), (Pairs{{5, 7}, {6, 9}}));
  EXPECT_EQ(noteFaces(kNote), (Names{"7 Arial", "8 Tahoma", "9 Verdana"}));
  EXPECT_EQ(itemFaces(), (Names{"7 Arial", "8 Tahoma", "9 Verdana"}));

  // A record longer than the bytes given is refused before anything is read.
  EXPECT_EQ(item->MergeWithCDFONTTABLE(other.data(), 0xFF8B, static_cast<uint32_t>(other.size() - 1)),
            STS_GENERIC_FAILURE);
  EXPECT_EQ(item->MergeWithCDFONTTABLE(nullptr, 0xFF8B, 0), STS_BAD_ARGUMENT);
}

// Damaged tables in every place a table is read: never a read past the
// bytes, never more faces than the table holds, every name terminated.
TEST_F(FontTableTest, DamagedTablesAreReadSafely) {
  std::mt19937 random(20240611);
  const auto good = table({face(5, "Arial"), face(6, "Tahoma"), face(9, "Courier New")});
  for (int round = 0; round < 3000; ++round) {
    auto bytes = good;
    const int changes = 1 + static_cast<int>(random() % 4);
    for (int k = 0; k < changes; ++k) {
      // Mostly the header, where the counts and lengths are.
      const size_t at = random() % 2 ? random() % 8 : random() % bytes.size();
      bytes[at] ^= static_cast<uint8_t>(1u << (random() % 8));
    }
    bytes.resize(random() % 3 == 0 ? random() % (bytes.size() + 1) : bytes.size());

    notes.items.clear();
    notes.replaceFailure = 0;
    notes.put(kNote, bytes);
    notes.put(kSource, good);
    item->RecordFontFaces(nullptr, nullptr);
    STATUS s1 = item->InitialFontTable();
    EXPECT_TRUE(s1 == 0 || s1 == STS_GENERIC_FAILURE);
    STATUS s2 = item->MergeFontTables(kSource);
    EXPECT_TRUE(s2 == 0 || s2 == STS_GENERIC_FAILURE);
    item->AddToFontTable("Verdana", 0);

    std::unique_ptr<uint8_t[]> exact(new uint8_t[bytes.size() + 1]);
    if (!bytes.empty()) std::memcpy(exact.get(), bytes.data(), bytes.size());
    notes.items.erase(kNote);
    STATUS s3 = item->MergeWithCDFONTTABLE(exact.get(), 0xFF8B, static_cast<uint32_t>(bytes.size()));
    EXPECT_TRUE(s3 == 0 || s3 == STS_GENERIC_FAILURE);

    ASSERT_LE(item->state->faceCount, kMaxFaces);
    for (uint16_t i = 0; i < item->state->faceCount; ++i)
      ASSERT_NE(std::memchr(item->state->faces[i].name, 0, sizeof item->state->faces[i].name), nullptr);
  }
}

TEST_F(FontTableTest, NoteAccessNotWiredReportsIt) {
  SetFontTableNoteAccess(nullptr);
  EXPECT_EQ(item->InitialFontTable(), ERR_HOST_NOT_SUPPORTED);
  EXPECT_EQ(item->AddToFontTable("Arial", 0), 0);
  EXPECT_EQ(item->state->faceCount, kStandardFaceCount);
}
