// Links, pictures and layers imported into stored items, road by road:
// each road's records, read back from the saved note, are compared with a
// golden file; the notes the roads read (attachments, image resources,
// message parts, image notes) are stored by the fixture first.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "alteration_bench.h"
#include "builders/file_icons.h"
#include "core/attachments.h"
#include "core/picture_records.h"
#include "core/record_list.h"
#include "core/record_writer.h"
#include "core/signatures.h"
#include "core/status.h"
#include "core/alter_contract.h"
#include "host/host_ini.h"
#include "host/host_store.h"
#include "host/host_views.h"
#include "htmlimport/link_targets.h"
#include "support/golden_files.h"
#include "support/record_dump.h"
#include "support/records.h"
#include "support/validators.h"

namespace importtest {
namespace {

namespace fs = std::filesystem;
using testsupport::Bytes;
using testsupport::get16;

const Bytes& icon() {
  static const Bytes gif(kBuiltinFileIcon, kBuiltinFileIcon + kBuiltinFileIconSize);
  return gif;
}

uint16_t sig(const Bytes& r) {
  const uint16_t w = get16(r.data());
  return (w & 0xFF00) == 0xFF00 ? w : static_cast<uint16_t>(w & 0xFF);
}

// Compares with a golden file; CORVANE_UPDATE_GOLDEN writes it first.
void expectGolden(const std::string& name, const std::string& got) {
  if (std::getenv("CORVANE_UPDATE_GOLDEN")) std::ofstream(testsupport::GoldenPath(name), std::ios::binary) << got;
  EXPECT_EQ(got, testsupport::ReadFileBytes(testsupport::GoldenPath(name))) << name;
}

// Ids of this store (replica, universal ids) change with every run: the
// link records are blanked after their header for a golden.
std::vector<Bytes> withoutIds(std::vector<Bytes> records) {
  for (Bytes& r : records)
    if (sig(r) == 0xFFF6 || sig(r) == SIG_CD_LINKEXPORT) std::fill(r.begin() + 4, r.end(), 0);
  return records;
}

bool contains(const Bytes& r, const std::string& text) {
  const Bytes wanted(text.begin(), text.end());
  return std::search(r.begin(), r.end(), wanted.begin(), wanted.end()) != r.end();
}

class LinkImageRoadsTest : public altertest::AlterationTest {
 protected:
  void SetUp() override {
    AlterationTest::SetUp();
    dir_ = fs::path(dataDir()) / "pages";
    fs::create_directories(dir_);
    // Received HTML with pictures other than message parts is imported
    // here, not skipped.
    host::setIniOverride("iCorvaneNoImageSkip", "1");
  }
  void TearDown() override {
    host::setIniOverride("iCorvaneNoImageSkip", "");
    AlterationTest::TearDown();
  }

  uint32_t freshItem() {
    const uint32_t id = storeItem({testsupport::textRecord("")});
    connect(id);
    return id;
  }
  // The note's universal id as the import prints it.
  std::string unid(uint32_t noteId) {
    DHANDLE note = 0;
    EXPECT_EQ(HostNoteOpen(db, noteId, 0, &note), NOERROR);
    char text[33];
    UniversalIdText(note, text);
    HostNoteClose(note);
    return text;
  }
  void attach(uint32_t noteId, const char* name, const Bytes& bytes) {
    DHANDLE note = 0;
    ASSERT_EQ(HostNoteOpen(db, noteId, 0, &note), NOERROR);
    ASSERT_EQ(AttachBufferAsFile(db, note, name, bytes.data(), static_cast<uint32_t>(bytes.size())), NOERROR);
    ASSERT_EQ(HostNoteUpdate(note, 0), NOERROR);
    HostNoteClose(note);
  }
  // The records the HTML text leaves in the item, as stored.
  std::vector<Bytes> importText(uint32_t id, const std::string& html, const std::string& options,
                                STATUS expected = NOERROR) {
    connect(id);
    EXPECT_EQ(chunk("Everything")->AppendHTML("INLINE", html.c_str(), options.c_str()), expected) << html;
    return splitRecords(reloadBody(id));
  }
  std::vector<Bytes> importFile(uint32_t id, const std::string& name, const std::string& html) {
    const fs::path page = dir_ / name;
    std::ofstream(page, std::ios::binary) << html;
    connect(id);
    EXPECT_EQ(chunk("Everything")->AppendHTML("FILE", page.c_str(), ""), NOERROR);
    return splitRecords(reloadBody(id));
  }
  static size_t count(const std::vector<Bytes>& records, uint16_t signature) {
    return static_cast<size_t>(std::count_if(records.begin(), records.end(),
                                             [&](const Bytes& r) { return sig(r) == signature; }));
  }
  static const Bytes* find(const std::vector<Bytes>& records, uint16_t signature) {
    for (const Bytes& r : records)
      if (sig(r) == signature) return &r;
    return nullptr;
  }

  // The editor's road: the HTML held as text records of the item, with the
  // records the item held before when withTarget is set.
  std::vector<Bytes> importEditor(uint32_t id, const std::string& html, const std::string& options,
                                  bool withTarget = false) {
    connect(id);
    STATUS load = NOERROR;
    reclist_info* target = withTarget ? SIAR(item_, 0, 0, nullptr, &load) : nullptr;
    EXPECT_EQ(load, NOERROR);
    reclist_info source;
    recnode_info node;
    Bytes text = testsupport::textRecord(html);
    node.signature = SIG_CD_TEXT;
    node.length = static_cast<uint32_t>(text.size());
    node.data = text.data();
    source.head = source.tail = &node;
    item_->state->importSource = &source;
    item_->state->importTarget = target;
    EXPECT_EQ(chunk("Everything")->AppendHTML("BodyContext", nullptr, options.c_str()), NOERROR) << html;
    item_->state->importSource = item_->state->importTarget = nullptr;
    if (target) DeleteRecordList(session_.get(), target);
    return splitRecords(reloadBody(id));
  }
  // A picture part of the message, as the MIME decoding leaves it in the
  // chunk's state, ahead of the parts already there.
  static void addPart(QuelmRTChunk* c, const char* contentId, const Bytes& bytes) {
    auto* part = new mimepartnode_info{std::malloc(bytes.size()), c->state->mimeParts};
    std::memcpy(part->data, bytes.data(), bytes.size());
    part->length = static_cast<uint32_t>(bytes.size());
    part->kind = 1;
    part->contentId = strdup(contentId);
    c->state->mimeParts = part;
  }
  bool noteExists(uint32_t noteId) {
    DHANDLE note = 0;
    if (HostNoteOpen(db, noteId, 0, &note) != NOERROR) return false;
    HostNoteClose(note);
    return true;
  }

  // The test picture at pics/icon.gif of the pages directory.
  void picturesFile() {
    fs::create_directories(dir_ / "pics");
    std::ofstream(dir_ / "pics" / "icon.gif", std::ios::binary)
        .write(reinterpret_cast<const char*>(icon().data()), static_cast<std::streamsize>(icon().size()));
  }

  fs::path dir_;
};

// Every road of the anchor rule, as stored: a named anchor, a link to it, a
// document link by replica path, a notes:// link shown by the link word,
// a URL link with its target and colour, and a file of this note.
TEST_F(LinkImageRoadsTest, LinksByEveryRoad) {
  const char* const view = "0123456789ABCDEF0123456789ABCDEF";
  const char* const doc = "FEDCBA9876543210FEDCBA9876543210";
  struct Case {
    const char* golden;
    std::string html;
  };
  const std::vector<Case> cases = {
      {"import_link_anchor.txt", "<p><a name=\"top\">gone</a>Начало</p><p><a href=\"#top\">к началу</a></p>"},
      {"import_link_replica.txt", std::string("<p><a href=\"/__0011223344556677.nsf/") + view + "/" + doc +
                                      "?OpenDocument#part%202\" title=\"Отчёт\">Отчёт €</a></p>"},
      {"import_link_notes_url.txt",
       std::string("<p><a href=\"notes://srv/0011223344556677/") + view + "/" + doc + "\">Link</a></p>"},
      {"import_link_notes_text.txt",
       std::string("<p><a href=\"notes://srv/0011223344556677/") + view + "/" + doc + "\"><b>Отчёт</b> за год</a></p>"},
      {"import_link_url.txt", "<p><a href=\"https://example.com/a?b=1\" target=\"_blank\" "
                              "style=\"color: red\">例 😀</a></p>"},
  };
  for (const Case& c : cases) {
    const uint32_t id = freshItem();
    const std::vector<Bytes> records = importText(id, c.html, "");
    expectGolden(c.golden, testsupport::DumpRecords(withoutIds(records)));
  }

  // The named anchor stays findable; its content is imported as plain text.
  {
    const uint32_t id = freshItem();
    const auto r = importText(id, cases[0].html, "");
    const Bytes* anchor = find(r, SIG_CD_ANCHOR);
    ASSERT_NE(anchor, nullptr);
    EXPECT_TRUE(contains(*anchor, "top"));
    bool shown = false;
    for (const Bytes& t : r) shown = shown || contains(t, "gone");
    EXPECT_TRUE(shown);
  }
  // The URL road: the address, the target and the red link text.
  {
    const uint32_t id = freshItem();
    const auto r = importText(id, cases[4].html, "");
    EXPECT_EQ(count(r, SIG_CD_HOTSPOTBEGIN2), 1u);
    EXPECT_TRUE(contains(*find(r, SIG_CD_HOTSPOTBEGIN2), "https://example.com/a?b=1"));
    ASSERT_NE(find(r, SIG_CD_TARGET), nullptr);
    EXPECT_TRUE(contains(*find(r, SIG_CD_TARGET), "_blank"));
    EXPECT_EQ(count(r, SIG_CD_HOTSPOTEND2), 1u);
  }

  // An anchor inside one that took its text whole (invalid markup that
  // generated pages carry) adds no second link and repeats no words.
  {
    const uint32_t id = freshItem();
    const auto r = importText(id, "<p>x <a href=\"#a\">one <a href=\"#b\">two</a> three</a> four</p>", "");
    EXPECT_EQ(count(r, SIG_CD_HOTSPOTBEGIN2), 1u);
    std::string shown;
    for (const Bytes& t : r)
      if (t.size() > 8 && sig(t) == SIG_CD_TEXT) shown.append(t.begin() + 8, t.end());
    EXPECT_EQ(shown, "x one two three four");
  }

  // A file of this note: a file hotspot around the walked text.
  const uint32_t id = freshItem();
  attach(id, "report.txt", {'h', 'i'});
  const std::string html = "<p><a href=\"/db.nsf/0/" + unid(id) + "/$File/report.txt\">Отчёт</a></p>";
  const auto r = importText(id, html, "");
  expectGolden("import_link_file.txt", testsupport::DumpRecords(r));
  const Bytes* hotspot = find(r, SIG_CD_HOTSPOTBEGIN);
  ASSERT_NE(hotspot, nullptr);
  EXPECT_EQ(get16(hotspot->data() + 4), 4);  // file
  EXPECT_TRUE(contains(*hotspot, "report.txt"));
}

// A relative address is taken from the base; root-relative and absolute
// ones are kept as written, and so is every address without a base.
TEST_F(LinkImageRoadsTest, RelativeLinksTakeTheBase) {
  const auto addresses = [&](const std::string& html, const std::string& options) {
    std::vector<std::string> out;
    for (const Bytes& r : importText(freshItem(), html, options))
      if (sig(r) == SIG_CD_HOTSPOTBEGIN2) {
        for (const char* a : {"http://host/dir/page.html#s", "page.html#s", "/root.html", "http://x.org/y"})
          if (contains(r, a)) {
            out.push_back(a);
            break;
          }
      }
    return out;
  };
  EXPECT_EQ(addresses("<p><a href=\"page.html#s\">a</a> <a href=\"/root.html\">b</a> "
                      "<a href=\"http://x.org/y\">c</a>",
                      "BasePathname=http://host/dir/"),
            (std::vector<std::string>{"http://host/dir/page.html#s", "/root.html", "http://x.org/y"}));
  EXPECT_EQ(addresses("<p><a href=\"page.html#s\">a</a> <a href=\"http://x.org/y\">c</a>", ""),
            (std::vector<std::string>{"page.html#s", "http://x.org/y"}));
}

// The pictures of the roads that need no note of their own: a local file
// of the file import, an image of the message's parts by Content-ID, an
// attachment shown through a storage link, and a remote picture.
TEST_F(LinkImageRoadsTest, PicturesByEveryRoad) {
  {
    picturesFile();
    const uint32_t id = freshItem();
    const auto r = importFile(id, "page.htm",
                              "<p>Картинка <img src=\"pics/icon.gif\" alt=\"значок\" align=\"right\" hspace=\"4\"></p>");
    expectGolden("import_image_local.txt", testsupport::DumpRecords(r));
    EXPECT_EQ(count(r, SIG_CD_GRAPHIC), 1u);
    EXPECT_EQ(count(r, SIG_CD_IMAGESEGMENT), 1u);
    EXPECT_TRUE(contains(*find(r, SIG_CD_IMAGESEGMENT), std::string(icon().begin(), icon().end())));

    // Exported again, the picture is the one that went in.
    connect(id);
    const fs::path out = dir_ / "export" / "out.htm";
    fs::create_directories(out.parent_path());
    const std::string options = "charset='utf-8' ImageHandling=DISK ImageUseName=Yes ImageDirectory=" +
                                out.parent_path().string() + "/";
    item_->ExportToHTML(out.c_str(), "HTML", options.c_str(), 0, nullptr);
    ASSERT_EQ(item_->lastStatus, NOERROR);
    const std::string html = testsupport::ReadFileBytes(out.string());
    EXPECT_NE(html.find("alt=\"&#1079;&#1085;&#1072;&#1095;&#1086;&#1082;\""), std::string::npos) << html;
    const size_t src = html.find("<img src=\"");
    ASSERT_NE(src, std::string::npos) << html;
    const size_t from = src + 10;
    const std::string file = html.substr(from, html.find('"', from) - from);
    const std::string picture = testsupport::ReadFileBytes((out.parent_path() / file).string());
    EXPECT_EQ(picture, std::string(icon().begin(), icon().end()));
    EXPECT_EQ(testsupport::IdentifyPicture(picture).rfind("GIF 23 32", 0), 0u);
  }
  {
    const uint32_t id = freshItem();
    connect(id);
    QuelmRTChunk* c = chunk("Everything");
    addPart(c, "logo@example", icon());
    addPart(c, "other@example", {'G', 'I', 'F', '8'});
    EXPECT_EQ(c->AppendHTML("INLINE", "<p><img src=\"CID:Logo@Example\" alt=\"логотип\"></p>", ""), NOERROR);
    const auto r = splitRecords(reloadBody(id));
    expectGolden("import_image_cid.txt", testsupport::DumpRecords(r));
    // BEGIN, the picture, the border from an empty border text, the alt text, END.
    std::vector<uint16_t> kinds;
    for (const Bytes& rec : r)
      if (sig(rec) != SIG_CD_TEXT && sig(rec) != SIG_CD_PARAGRAPH && sig(rec) != SIG_CD_PABREFERENCE &&
          sig(rec) != SIG_CD_PABDEFINITION)
        kinds.push_back(sig(rec));
    EXPECT_EQ(kinds, (std::vector<uint16_t>{SIG_CD_BEGIN, SIG_CD_GRAPHIC, SIG_CD_IMAGEHEADER, SIG_CD_IMAGESEGMENT,
                                            SIG_CD_BORDERINFO, SIG_CD_ALTTEXT, SIG_CD_END}));
    EXPECT_TRUE(contains(*find(r, SIG_CD_IMAGESEGMENT), std::string(icon().begin(), icon().end())));
  }
  {
    const uint32_t id = freshItem();
    const auto r = importText(id,
                              "<p><img src=\"/db.nsf/0/x/$File/photo.gif?OpenElement\" width=\"40\" alt=\"it's\">"
                              "<img src=\"https://example.com/p.jpg\" height=\"30\"></p>",
                              "");
    expectGolden("import_image_storage_links.txt", testsupport::DumpRecords(r));
    EXPECT_EQ(count(r, SIG_CD_STORAGELINK), 2u);
  }
}

// A picture path of received HTML that is absolute or climbs out of the
// base directory reads nothing, though the file is there.
TEST_F(LinkImageRoadsTest, ReceivedPathsOutsideTheBaseReadNothing) {
  picturesFile();
  const fs::path base = dir_ / "base";
  fs::create_directories(base);
  const std::string absolute = (dir_ / "pics" / "icon.gif").string();
  ASSERT_TRUE(fs::exists(absolute));
  const std::string options = "BasePathname=" + base.string() + "/";
  for (const std::string& src : {absolute, std::string("../pics/icon.gif"), std::string("sub/../../pics/icon.gif"),
                                 std::string("..\\pics\\icon.gif")}) {
    const uint32_t id = freshItem();
    const auto r = importText(id, "<p>x<img src=\"" + src + "\"></p>", options);
    // A root-relative address names a picture of the page's server: it is
    // kept as an address to load from, never read as a file here.
    if (src[0] == '/') {
      EXPECT_EQ(count(r, SIG_CD_STORAGELINK), 1u) << src;
    } else {
      EXPECT_EQ(count(r, SIG_CD_GRAPHIC), 0u) << src;
    }
    for (const Bytes& rec : r) EXPECT_FALSE(contains(rec, std::string(icon().begin(), icon().end()))) << src;
  }
  // Below the base, a relative path is read.
  fs::create_directories(base / "pics");
  fs::copy_file(absolute, base / "pics" / "icon.gif");
  const uint32_t id = freshItem();
  const auto r = importText(id, "<p>x<img src=\"pics/icon.gif\"></p>", options);
  EXPECT_EQ(count(r, SIG_CD_GRAPHIC), 1u);
}

// Image notes and profiles are taken in, and deleted, by the editor's own
// import only; received HTML naming one leaves it in the database.
TEST_F(LinkImageRoadsTest, ReceivedHtmlDeletesNoNotes) {
  const uint32_t image = saveNote({{"Form", "Image"}, {"Key", "pic1"}});
  attach(image, "photo.gif", icon());
  const size_t before = storedNoteCount();
  const uint32_t id = freshItem();
  const std::string base = "mail/user.nsf";
  importText(id, "<p><img src=\"/" + base + "/$VZIV/pic1/$File/photo.gif\"></p>", "BasePathname=" + base);
  EXPECT_EQ(storedNoteCount(), before + 1);  // the new item's note only
  DHANDLE note = 0;
  EXPECT_EQ(HostNoteOpen(db, image, 0, &note), NOERROR);
  if (note) HostNoteClose(note);
}

// The editor's own import takes an image note's picture in and deletes the
// note, unless told to keep it.
TEST_F(LinkImageRoadsTest, EditorRoadTakesImageNotes) {
  saveNote({{"$TITLE", "$VZIV"}, {"$Flags", ""}, {kViewSelectionItem, "SELECT Form = \"Image\""},
            {kViewKeyItem, "Key"}},
           NOTE_CLASS_VIEW);
  const std::string html = "<p>Фото: <img src=\"/mail/user.nsf/$VZIV/pic1/$File/photo.gif\" alt=\"фото\"></p>";
  for (const bool preserve : {false, true}) {
    const uint32_t image = saveNote({{"Form", "Image"}, {"Key", "pic1"}});
    attach(image, "photo.gif", icon());
    const uint32_t id = freshItem();
    const std::string options = std::string("BasePathname=mail/user.nsf") + (preserve ? " PreserveImageNotes=Yes" : "");
    const auto r = importEditor(id, html, options);
    if (!preserve) expectGolden("import_image_note.txt", testsupport::DumpRecords(r));
    ASSERT_EQ(count(r, SIG_CD_GRAPHIC), 1u);
    EXPECT_TRUE(contains(*find(r, SIG_CD_IMAGESEGMENT), std::string(icon().begin(), icon().end())));
    EXPECT_EQ(noteExists(image), preserve);
    if (preserve) {
      DHANDLE note = 0;
      ASSERT_EQ(HostNoteOpen(db, image, 0, &note), NOERROR);
      HostNoteDelete(db, image, 0);
      HostNoteClose(note);
    }
  }
}

// A graphic of the item named by its piece and offset is copied with the
// element's size and alternate text.
TEST_F(LinkImageRoadsTest, EditorRoadCopiesFieldGraphics) {
  const uint32_t id = freshItem();
  connect(id);
  QuelmRTChunk* c = chunk("Everything");
  addPart(c, "p", icon());
  ASSERT_EQ(c->AppendHTML("INLINE", "<p>a<img src=\"cid:p\"></p>", ""), NOERROR);
  reloadBody(id);

  connect(id);
  STATUS load = NOERROR;
  reclist_info* stored = SIAR(item_, 0, 0, nullptr, &load);
  ASSERT_EQ(load, NOERROR);
  ASSERT_NE(stored, nullptr);
  std::string address;
  for (recnode_info* n = stored->head; n; n = n->next)
    if (n->signature == SIG_CD_GRAPHIC && RecordAux(n)) {
      const auto* where = static_cast<const pictureaux_info*>(RecordAux(n));
      char text[64];
      std::snprintf(text, sizeof text, "Body/%d.%x?OpenElement&FieldElemFormat=gif", where->piece, where->offset);
      address = text;
    }
  DeleteRecordList(session_.get(), stored);
  ASSERT_FALSE(address.empty());
  const auto r = importEditor(
      id, "<p>b<img src=\"/db.nsf/" + address + "\" width=\"50\" height=\"40\" alt=\"копия\"></p>", "", true);
  expectGolden("import_image_field.txt", testsupport::DumpRecords(r));
  std::vector<const Bytes*> graphics;
  for (const Bytes& rec : r)
    if (sig(rec) == SIG_CD_GRAPHIC) graphics.push_back(&rec);
  ASSERT_EQ(graphics.size(), 2u);
  EXPECT_EQ(get16(graphics[1]->data() + 6), 50);
  EXPECT_EQ(get16(graphics[1]->data() + 8), 40);
  // The copy's alternate text is this element's.
  std::vector<const Bytes*> alts;
  for (const Bytes& rec : r)
    if (sig(rec) == SIG_CD_ALTTEXT) alts.push_back(&rec);
  ASSERT_EQ(alts.size(), 2u);
  EXPECT_TRUE(contains(*alts[1], HostSetText(nullptr, "копия")));
}

// A picture named under the local resource prefix is the database's image
// resource of that name, placed by reference.
TEST_F(LinkImageRoadsTest, ResourceRoad) {
  const uint32_t source = freshItem();
  connect(source);
  QuelmRTChunk* c = chunk("Everything");
  addPart(c, "p", icon());
  ASSERT_EQ(c->AppendHTML("INLINE", "<p><img src=\"cid:p\"></p>", ""), NOERROR);
  reloadBody(source);
  connect(source);
  STATUS load = NOERROR;
  reclist_info* stored = SIAR(item_, 0, 0, nullptr, &load);
  ASSERT_NE(stored, nullptr);
  const recnode_info* graphic = stored->head;
  while (graphic && graphic->signature != SIG_CD_GRAPHIC) graphic = graphic->next;
  ASSERT_NE(graphic, nullptr);
  ASSERT_EQ(CreateImageResourceNote("logo.gif", graphic, db, 0), NOERROR);
  DeleteRecordList(session_.get(), stored);

  const uint32_t id = freshItem();
  const auto r = importText(id, "<p>Лого <img src=\"/images/logo.gif\" alt=\"logo\"></p>", "ResolveLocalResources=Yes");
  expectGolden("import_image_resource.txt", testsupport::DumpRecords(r));
  const Bytes* link = find(r, SIG_CD_RESOURCE);
  ASSERT_NE(link, nullptr);
  EXPECT_TRUE(contains(*link, "logo.gif"));
  const Bytes* graphicRecord = find(r, SIG_CD_GRAPHIC);
  ASSERT_NE(graphicRecord, nullptr);
}

// Edge cases of the image rule: the tabbed-table marker and a link icon
// write nothing; sizes it cannot read are 100 pixels; Word's square wrap
// floats a picture left.
TEST_F(LinkImageRoadsTest, ImageRuleEdgeCases) {
  const char* const view = "0123456789ABCDEF0123456789ABCDEF";
  for (const std::string& html :
       {std::string("<p>x<img src=\"cid:_a_tabletab\" usemap=\"#m\"></p>"),
        std::string("<p><a href=\"notes://srv/0011223344556677/") + view + "\"><img src=\"/icons/doclink.gif\"></a></p>"}) {
    const uint32_t id = freshItem();
    EXPECT_EQ(count(importText(id, html, ""), SIG_CD_GRAPHIC), 0u) << html;
  }
  {
    const uint32_t id = freshItem();
    const auto r = importText(id, "<p><img src=\"http://example.com/a.gif\" width=\"50%\" height=\"auto\"></p>", "");
    const Bytes* header = find(r, SIG_CD_BITMAPHEADER);
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(get16(header->data() + 22), 100);
    EXPECT_EQ(get16(header->data() + 24), 100);
  }
  const uint32_t id = freshItem();
  connect(id);
  QuelmRTChunk* c = chunk("Everything");
  addPart(c, "w", icon());
  ASSERT_EQ(c->AppendHTML("INLINE", "<p><v:imagedata src=\"cid:w\"></v:imagedata><w:wrap type=\"Square\"></w:wrap></p>", ""),
            NOERROR);
  const auto r = splitRecords(reloadBody(id));
  const Bytes* f = find(r, SIG_CD_FLOAT);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(get16(f->data() + 2), 1);
}

}  // namespace
}  // namespace importtest
