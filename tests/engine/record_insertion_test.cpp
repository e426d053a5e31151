// Records copied from another chunk, item or note into a stored item, with
// their fix-ups, read back from the saved note.
#include <gtest/gtest.h>

#include <dirent.h>

#include <cstring>
#include <array>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "alteration_bench.h"
#include "append_checks.h"
#include "core/attachments.h"
#include "core/font_table.h"
#include "core/session.h"
#include "core/signatures.h"
#include "core/status.h"
#include "core/alter_contract.h"
#include "host/host_store.h"
#include "support/host_fixture.h"

namespace altertest {
namespace {

using namespace testsupport;

uint16_t sig(const Bytes& r) { return r[1] == 0xFF ? get16(r.data()) : r[0]; }

Bytes pabWithMargin(uint16_t id, uint16_t left) {
  Bytes b = pabDefinition(id);
  put16(b, 14, left);
  put16(b, 18, left);
  return b;
}

class InsertionTest : public AlterationTest {
 protected:
  void SetUp() override {
    AlterationTest::SetUp();
    tempDir_ = dataDir() + "/tmp/";
    ASSERT_EQ(MakeDirectoryPath(tempDir_.c_str()), 1);
    writeIni("$TarnoTempDirectory=" + tempDir_ + "\n");
    session_->InitializeSettings();
  }
  void TearDown() override {
    source_.reset();
    AlterationTest::TearDown();
  }

  // A second item on the note's Body, with a chunk over it.
  QuelmRTChunk* sourceChunk(uint32_t noteId, const char* definition) {
    source_ = std::make_unique<QuelmRTItem>(session_.get());
    EXPECT_EQ(source_->Connect("", dbPath.c_str(), noteId, "Body", 0), NOERROR);
    return source_->DefineChunk(definition);
  }

  // What AppendRTChunk sends: the preparation, the source chunk's range,
  // then the copy of that range behind the target.
  STATUS copyRange(QuelmRTChunk* target, QuelmRTChunk* from, uint32_t first = 0, uint32_t last = 0) {
    querycounters_info& q = session_->WorkState->QueryCounters;
    target->AlterRichText(ACT_PREPARE, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    q.FirstRecordNumber = q.LastRecordNumber = 0;
    from->AlterRichText(ACT_RECORD_RANGE, RANGE_LAST_RECORD, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    if (first) {
      q.FirstRecordNumber = first;
      q.LastRecordNumber = last;
    }
    target->AlterRichText(ACT_APPEND_RTCHUNK, session_->WorkState->ParagraphId, 0, 0, 0, nullptr, nullptr, nullptr,
                          from);
    return target->lastStatus;
  }

  size_t tempEntries() const {
    size_t n = 0;
    if (DIR* d = ::opendir(tempDir_.c_str())) {
      while (dirent* e = ::readdir(d))
        if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) ++n;
      ::closedir(d);
    }
    return n;
  }

  std::string tempDir_;
  std::unique_ptr<QuelmRTItem> source_;
};

TEST_F(InsertionTest, RangeCopyStartsAtItsFirstRecordAndStopsAfterItsLast) {
  std::vector<Bytes> from;
  for (int i = 1; i <= 12; ++i) from.push_back(textRecord(std::string("s").append(std::to_string(i))));
  const uint32_t sourceId = storeItem(from);
  const uint32_t targetId = storeItem({textRecord("t")});
  connect(targetId);
  ASSERT_EQ(copyRange(chunk("Everything"), sourceChunk(sourceId, "Everything"), 5, 9), NOERROR);
  std::vector<Bytes> expected = {textRecord("t")};
  expected.insert(expected.end(), from.begin() + 4, from.begin() + 9);
  EXPECT_EQ(splitRecords(reloadBody(targetId)), expected);
}

// 150 definitions that differ, one that equals a definition of the target,
// references to each: every copied reference names a definition of the
// same content, new ids never collide with the target's, and the equal
// definition takes the target's id.
TEST_F(InsertionTest, ParagraphIdsAreRenumberedAndEqualDefinitionsReused) {
  const uint16_t kSharedMargin = 7777;
  std::vector<Bytes> target = {pabWithMargin(1, 100), pabReference(1), textRecord("t1"),
                               pabWithMargin(2, kSharedMargin), pabReference(2), textRecord("t2")};
  std::vector<Bytes> from;
  for (uint16_t id = 1; id <= 150; ++id) {
    from.push_back(pabWithMargin(id, static_cast<uint16_t>(2000 + id)));
    from.push_back(paragraph());
    from.push_back(pabReference(id));
    from.push_back(textRecord(std::string("p").append(std::to_string(id))));
  }
  from.push_back(pabWithMargin(151, kSharedMargin));
  from.push_back(pabReference(151));
  from.push_back(textRecord("shared"));
  from.push_back(pabReference(3));  // a definition seen before, referred to again
  from.push_back(textRecord("again"));
  const uint32_t sourceId = storeItem(from);
  const uint32_t targetId = storeItem(target);
  connect(targetId);
  ASSERT_EQ(copyRange(chunk("Everything"), sourceChunk(sourceId, "Everything")), NOERROR);
  const std::vector<Bytes> back = splitRecords(reloadBody(targetId));
  ASSERT_GT(back.size(), target.size());
  EXPECT_TRUE(std::equal(target.begin(), target.end(), back.begin()));

  // Each reference resolves to the latest definition of its id before it.
  std::map<uint16_t, uint16_t> marginOf;  // id -> left margin
  std::map<uint16_t, uint16_t> firstMarginOf;
  std::vector<std::pair<std::string, uint16_t>> textMargins;  // text -> margin of its paragraph
  uint16_t current = 0;
  for (const Bytes& r : back) {
    if (sig(r) == SIG_CD_PABDEFINITION) {
      const uint16_t id = get16(r.data() + 4), margin = get16(r.data() + 14);
      if (!firstMarginOf.count(id)) firstMarginOf[id] = margin;
      EXPECT_EQ(firstMarginOf[id], margin) << "two definitions share id " << id;
      marginOf[id] = margin;
    } else if (sig(r) == SIG_CD_PABREFERENCE) {
      ASSERT_TRUE(marginOf.count(get16(r.data() + 2))) << get16(r.data() + 2);
      current = marginOf[get16(r.data() + 2)];
    } else if (sig(r) == SIG_CD_TEXT && r.size() > 8) {
      textMargins.emplace_back(std::string(r.begin() + 8, r.end()), current);
    }
  }
  std::map<std::string, uint16_t> byText(textMargins.begin(), textMargins.end());
  for (uint16_t id = 1; id <= 150; ++id) EXPECT_EQ(byText[std::string("p").append(std::to_string(id))], 2000 + id) << id;
  EXPECT_EQ(byText["shared"], kSharedMargin);
  EXPECT_EQ(byText["again"], 2003);
  EXPECT_EQ(byText["t1"], 100);
  // The equal definition is written under the target's id 2, the others
  // above the target's highest id.
  size_t sharedDefinitions = 0;
  for (size_t i = target.size(); i < back.size(); ++i) {
    if (sig(back[i]) != SIG_CD_PABDEFINITION) continue;
    const uint16_t id = get16(back[i].data() + 4);
    if (get16(back[i].data() + 14) == kSharedMargin) {
      ++sharedDefinitions;
      EXPECT_EQ(id, 2);
    } else {
      EXPECT_GT(id, 2);
    }
  }
  EXPECT_EQ(sharedDefinitions, 1u);
}

TEST_F(InsertionTest, StandardFacesStayAndNoteFacesAreRemapped) {
  auto fonts = [](const std::vector<fontface_info>& faces) {
    std::vector<uint8_t> out;
    EXPECT_EQ(BuildFontTableRecord(faces.data(), faces.size(), &out), NOERROR);
    return out;
  };
  auto face = [](uint8_t id, const char* name) {
    fontface_info f{};
    f.faceId = id;
    f.family = 2;
    std::snprintf(f.name, sizeof f.name, "%s", name);
    return f;
  };
  const uint32_t sourceId = storeItem({textRecord("standard", 3), textRecord("four", 4), textRecord("alpha", 5),
                                       textRecord("beta", 6)});
  const uint32_t targetId = storeItem({textRecord("t")});
  for (auto [id, faces] : {std::pair{sourceId, std::vector{face(5, "Alpha"), face(6, "Beta")}},
                           std::pair{targetId, std::vector{face(5, "Gamma")}}}) {
    DHANDLE note = 0;
    ASSERT_EQ(HostNoteOpen(db, id, 0, &note), NOERROR);
    const auto value = fonts(faces);
    ASSERT_EQ(HostItemAppend(note, 0, "$Fonts", 6, TYPE_COMPOSITE, value.data(), static_cast<uint32_t>(value.size())),
              NOERROR);
    ASSERT_EQ(HostNoteUpdate(note, 0), NOERROR);
    HostNoteClose(note);
  }
  connect(targetId);
  ASSERT_EQ(copyRange(chunk("Everything"), sourceChunk(sourceId, "Everything")), NOERROR);
  const std::vector<Bytes> back = splitRecords(reloadBody(targetId));
  ASSERT_EQ(back.size(), 5u);

  DHANDLE note = 0;
  ASSERT_EQ(HostNoteOpen(db, targetId, 0, &note), NOERROR);
  FontTableItem table;
  ASSERT_EQ(ReadFontTableItem(note, &table), NOERROR);
  HostNoteClose(note);
  std::vector<fontface_info> faces;
  ASSERT_EQ(ReadFontTableRecord(table.value.data(), table.value.data() + table.value.size(), &faces), NOERROR);
  std::map<std::string, uint8_t> idOf;
  for (const auto& f : faces) idOf[f.name] = f.faceId;
  ASSERT_TRUE(idOf.count("Alpha") && idOf.count("Beta") && idOf.count("Gamma"));
  EXPECT_EQ(idOf["Gamma"], 5);
  EXPECT_EQ(back[1][4], 3);  // faces below 5 are never remapped
  EXPECT_EQ(back[2][4], 4);
  EXPECT_EQ(back[3][4], idOf["Alpha"]);
  EXPECT_NE(back[3][4], 5);
  EXPECT_EQ(back[4][4], idOf["Beta"]);
}

// The link table of the source note goes into the copied links: a link
// whose index is the table's count is broken, shown and dropped.
TEST_F(InsertionTest, LinksBecomeSelfContainedAndBrokenOnesAreDropped) {
  Bytes link = wordRecord(SIG_CD_LINK, 10);
  put16(link, 4, 0);
  link[6] = 'a';
  link[7] = 'b';
  Bytes broken = link;
  put16(broken, 4, 1);
  Bytes resource = wordRecord(SIG_CD_RESOURCE, 26 + 2 + 3);
  put16(resource, 8, 2);   // note link
  put16(resource, 12, 3);  // trailing bytes
  put16(resource, 26, 0);  // index 0
  resource[28] = 'x';
  resource[29] = 'y';
  resource[30] = 'z';
  Bytes inlineResource = wordRecord(SIG_CD_RESOURCE, 26 + 40);
  inlineResource[4] = 0x2;  // the note link is held inline already
  put16(inlineResource, 8, 2);
  inlineResource[30] = 0x5A;
  const uint32_t sourceId = storeItem({textRecord("a"), link, broken, resource, inlineResource});
  Bytes table = {1, 0};  // count 1
  for (int i = 0; i < 40; ++i) table.push_back(static_cast<uint8_t>(i + 1));
  {
    DHANDLE note = 0;
    ASSERT_EQ(HostNoteOpen(db, sourceId, 0, &note), NOERROR);
    ASSERT_EQ(HostItemAppend(note, 0, "$Links", 6, TYPE_COMPOSITE, table.data(), static_cast<uint32_t>(table.size())),
              NOERROR);
    ASSERT_EQ(HostNoteUpdate(note, 0), NOERROR);
    HostNoteClose(note);
  }
  const uint32_t targetId = storeItem({textRecord("t")});
  connect(targetId);
  EchoCapture echo;
  ASSERT_EQ(copyRange(chunk("Everything"), sourceChunk(sourceId, "Everything")), NOERROR);
  const std::vector<Bytes> back = splitRecords(reloadBody(targetId));
  // The run ends its text with an empty run after the last record.
  ASSERT_EQ(back.size(), 6u);
  EXPECT_EQ(back[4], inlineResource);  // written as it is
  EXPECT_EQ(back[5], textRecord(""));
  Bytes expectedLink = wordRecord(SIG_CD_LINKEXPORT, 48);
  std::memcpy(expectedLink.data() + 4, table.data() + 2, 40);
  expectedLink[44] = 'a';
  expectedLink[45] = 'b';
  EXPECT_EQ(back[2], expectedLink);
  // The resource record holds the note link itself now.
  ASSERT_EQ(sig(back[3]), SIG_CD_RESOURCE);
  EXPECT_EQ(get16(back[3].data() + 2), 26 + 40 + 3);
  EXPECT_EQ(back[3][4] & 0x2, 0x2);
  EXPECT_TRUE(std::equal(table.begin() + 2, table.end(), back[3].begin() + 26));
  EXPECT_EQ(std::string(back[3].begin() + 66, back[3].begin() + 69), "xyz");
  const auto shown = echo.messages();
  EXPECT_EQ(std::count(shown.begin(), shown.end(), "TARNO: Broken $Links reference|6"), 1);
}

// A copy into another note takes the attachment its hotspot names and the
// OLE object its record names; the target reads them back byte for byte.
// Names match whole, and no temporary file stays behind.
TEST_F(InsertionTest, CrossNoteCopyCarriesItsAttachmentAndObject) {
  const std::string pdf = "%PDF-1.4 \x01\x02 bytes \xE2\x82\xAC";
  const std::string object = std::string("ole\0object", 10) + std::string(3000, 'o');
  const std::string file = dataDir() + "/input.bin";
  auto writeFile = [&](const std::string& bytes) {
    std::ofstream(file, std::ios::binary) << bytes;
  };
  auto fileHotspot = [](const std::string& name) {
    Bytes b = wordRecord(SIG_CD_HOTSPOTBEGIN2, static_cast<uint16_t>(12 + name.size() + 1));
    put16(b, 4, 4);
    put16(b, 10, static_cast<uint16_t>(name.size() + 1));
    std::memcpy(b.data() + 12, name.data(), name.size());
    return b;
  };
  Bytes ole = wordRecord(SIG_CD_OLEOBJECT, 18 + 4);
  put16(ole, 12, 4);
  std::memcpy(ole.data() + 18, "Obj1", 4);
  const uint32_t sourceId =
      storeItem({fileHotspot("a.pdf"), textRecord("a"), hotspotEnd(), fileHotspot("a.pdf.bak"), textRecord("b"),
                 hotspotEnd(), ole});
  {
    DHANDLE note = 0;
    ASSERT_EQ(HostNoteOpen(db, sourceId, 0, &note), NOERROR);
    writeFile(pdf);
    ASSERT_EQ(HostAttachFile(note, "$FILE", 5, file.c_str(), "a.pdf", 0), NOERROR);
    writeFile(object);
    const uint8_t classId[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    ASSERT_EQ(HostOleObjectAttach(note, file.c_str(), "Obj1", 1, "An object", "Body", classId, 3, 1, 0, 0), NOERROR);
    ASSERT_EQ(HostNoteUpdate(note, 0), NOERROR);
    HostNoteClose(note);
  }
  const uint32_t targetId = storeItem({textRecord("t")});
  connect(targetId);
  ASSERT_EQ(copyRange(chunk("Everything"), sourceChunk(sourceId, "Everything")), NOERROR);
  reloadBody(targetId);
  EXPECT_EQ(tempEntries(), 0u);

  DHANDLE note = 0;
  ASSERT_EQ(HostNoteOpen(db, targetId, 0, &note), NOERROR);
  uint8_t* bytes = nullptr;
  uint32_t length = 0;
  ASSERT_EQ(ReadAttachmentToBuffer(note, "a.pdf", &bytes, &length), NOERROR);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), length), pdf);
  std::free(bytes);
  // The hotspot naming "a.pdf.bak" found no attachment of its own name.
  char name[kAttachmentNameSize] = "a.pdf.bak";
  EXPECT_EQ(FindAttachmentName(note, name, 0), 0);
  name[0] = '\0';
  ASSERT_EQ(FindAttachmentName(note, name, 1), 1);
  const std::string out = dataDir() + "/extracted.bin";
  ASSERT_EQ(HostOleObjectExtract(note, "Obj1", out.c_str(), 0, 1, 0), NOERROR);
  std::ifstream in(out, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), object);
  HostNoteClose(note);
}


Bytes linkTable(uint8_t seed) {
  Bytes table = {1, 0};
  for (int i = 0; i < 40; ++i) table.push_back(static_cast<uint8_t>(seed + i));
  return table;
}

// A subform's body comes in with its links read from $FormLinks.
TEST_F(InsertionTest, SubformBodyIsCopiedWithItsFormLinks) {
  Bytes link = wordRecord(SIG_CD_LINK, 6);
  const uint32_t form = saveNote({{"$TITLE", "Sub"}, {"$Flags", "U"}}, NOTE_CLASS_FORM);
  AddItems(db, form, {{"$Body", storedBytes({textRecord("from the subform"), link})},
                      {"$FormLinks", linkTable(100)},
                      {"$Links", linkTable(200)}});
  const uint32_t targetId = storeItem({textRecord("t")});
  connect(targetId);
  QuelmRTChunk* c = chunk("Everything");
  c->AlterRichText(ACT_PREPARE, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  c->AlterRichText(ACT_APPEND_SUBFORM_BODY, session_->WorkState->ParagraphId, 0, 0, 0, "Sub", nullptr, nullptr, c);
  ASSERT_EQ(c->lastStatus, NOERROR);
  const std::vector<Bytes> back = splitRecords(reloadBody(targetId));
  ASSERT_GE(back.size(), 3u);
  EXPECT_EQ(back[1], textRecord("from the subform"));
  ASSERT_EQ(sig(back[2]), SIG_CD_LINKEXPORT);
  EXPECT_EQ(back[2][4], 100);

  // A design element of a name the database does not have: its status, the item kept.
  connect(targetId);
  c = chunk("Everything");
  c->AlterRichText(ACT_APPEND_SUBFORM_BODY, 1, 0, 0, 0, "Missing", nullptr, nullptr, c);
  EXPECT_NE(c->lastStatus, NOERROR);
  EXPECT_EQ(splitRecords(reloadBody(targetId)), back);
}

// AppendRTItem's copy: the item of the note the method opened.
TEST_F(InsertionTest, ItemOfAnotherNoteIsCopied) {
  const uint32_t sourceId = storeItem({textRecord("whole item"), textRecord("\xE2\x82\xAC")});
  const uint32_t targetId = storeItem({textRecord("t")});
  connect(targetId);
  DHANDLE sourceNote = 0;
  ASSERT_EQ(HostNoteOpen(db, sourceId, 0, &sourceNote), NOERROR);
  SessionWorkState* ws = session_->WorkState;
  ws->SourceNote = sourceNote;
  ws->SourceItemName = "Body";
  ws->LinkTargetDatabase.handle = db;
  QuelmRTChunk* c = chunk("Everything");
  c->AlterRichText(ACT_PREPARE, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  c->AlterRichText(ACT_APPEND_RTITEM, ws->ParagraphId, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(c->lastStatus, NOERROR);
  ws->SourceNote = 0;
  ws->SourceItemName = nullptr;
  HostNoteClose(sourceNote);
  EXPECT_EQ(splitRecords(reloadBody(targetId)),
            (std::vector<Bytes>{textRecord("t"), textRecord("whole item"), textRecord("\xE2\x82\xAC")}));
}

// A paragraph definition copied into a first-row cell that awaits its
// column definition takes the cell's margins (480 more for a list).
TEST_F(InsertionTest, CopiedDefinitionsFitTheirCell) {
  Bytes bulleted = pabWithMargin(6, 0);
  put16(bulleted, 62, 0x0400);
  const uint32_t sourceId = storeItem({tableBegin(100), tableCell(0, 0, 200, 2000), pabWithMargin(5, 0), paragraph(),
                                       pabReference(5), textRecord("c1"), tableCell(0, 1, 2200, 2000), bulleted,
                                       paragraph(), pabReference(6), textRecord("c2"), tableEnd()});
  const uint32_t targetId = storeItem({textRecord("t")});
  connect(targetId);
  ASSERT_EQ(copyRange(chunk("Everything"), sourceChunk(sourceId, "Everything")), NOERROR);
  std::vector<std::array<uint16_t, 3>> margins;  // left, right, first line
  for (const Bytes& r : splitRecords(reloadBody(targetId)))
    if (sig(r) == SIG_CD_PABDEFINITION)
      margins.push_back({get16(r.data() + 14), get16(r.data() + 16), get16(r.data() + 18)});
  ASSERT_EQ(margins.size(), 2u);
  EXPECT_EQ(margins[0], (std::array<uint16_t, 3>{300, 1900, 300}));
  EXPECT_EQ(margins[1], (std::array<uint16_t, 3>{2780, 1900, 2780}));
}

// A field comes into the other note under its name, registered there, with
// its HTML attributes written once.
TEST_F(InsertionTest, FieldIsCopiedWithItsAttributesOnce) {
  const uint32_t sourceId = storeItem({textRecord("form"), fieldRecord("Total"), htmlAttributes("fid")});
  const uint32_t targetId = storeItem({textRecord("t")});
  connect(targetId);
  ASSERT_EQ(copyRange(chunk("Everything"), sourceChunk(sourceId, "Everything")), NOERROR);
  const std::vector<Bytes> back = splitRecords(reloadBody(targetId));
  size_t fields = 0, attributes = 0;
  for (const Bytes& r : back) {
    fields += sig(r) == SIG_CD_FIELD;
    attributes += sig(r) == SIG_CD_HTML_ATTRIBUTES;
  }
  EXPECT_EQ(fields, 1u);
  EXPECT_EQ(attributes, 1u);
  DHANDLE note = 0;
  ASSERT_EQ(HostNoteOpen(db, targetId, 0, &note), NOERROR);
  ASSERT_EQ(HostItemTextListCount(note, "$Fields"), 1);
  char entry[64] = {};
  HostItemTextListEntry(note, "$Fields", 0, entry, sizeof entry);
  EXPECT_STREQ(entry, "Total");
  HostNoteClose(note);
}

}  // namespace
}  // namespace altertest
