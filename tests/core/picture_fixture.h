// Pictures for the picture tests: GIF, baseline and progressive JPEG and
// PNG files made once per run by ImageMagick's convert, measured by
// identify; and an item whose record writer the writers fill, stored and
// read back as a note would be.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "core/record_list.h"
#include "core/record_writer.h"
#include "core/rt_item.h"
#include "core/session.h"
#include "core/signatures.h"
#include "core/status.h"
#include "host/host_store.h"
#include "support/programs.h"
#include "support/store_fixture.h"

namespace picturetest {
namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

inline Bytes readBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
inline void writeBytes(const fs::path& p, const Bytes& b) {
  std::ofstream out(p, std::ios::binary);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}
inline uint16_t word(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t dword(const uint8_t* p) { return word(p) | (uint32_t{word(p + 2)} << 16); }

struct Picture {
  std::string name;
  uint16_t type;  // 1 GIF, 2 JPEG
  fs::path path;
  Bytes bytes;
  uint16_t width = 0, height = 0;  // as identify reports them
};

// The fixture pictures of this run.
class Pictures {
 public:
  static const Pictures& get() {
    static Pictures p;
    return p;
  }
  const Picture& operator[](const std::string& name) const {
    for (const Picture& p : all)
      if (p.name == name) return p;
    static Picture none;
    return none;
  }
  std::vector<Picture> all;
  fs::path dir;
  bool made = false;

 private:
  Pictures() {
    dir = fs::temp_directory_path() / ("corvane-pictures-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string noise = "xc:gray";
    struct Spec {
      const char* name;
      uint16_t type;
      std::vector<std::string> args;
    };
    // Noise keeps the files above one segment of 10,240 bytes.
    const std::vector<Spec> specs = {
        {"photo.gif", 1, {"-seed", "5", "-size", "161x97", noise, "+noise", "Random", "-colors", "64"}},
        {"baseline.jpg", 1 + 1, {"-seed", "6", "-size", "203x151", noise, "+noise", "Random", "-quality", "85"}},
        {"progressive.jpg", 2,
         {"-seed", "7", "-size", "187x133", noise, "+noise", "Random", "-quality", "85", "-interlace", "Plane"}},
        {"big.jpg", 2, {"-seed", "8", "-size", "470x330", noise, "+noise", "Random", "-quality", "92"}},
        {"small.png", 0, {"-size", "9x7", "xc:red"}},
    };
    made = true;
    std::vector<std::string> paths;
    for (const Spec& s : specs) {
      std::vector<std::string> args = {"convert"};
      args.insert(args.end(), s.args.begin(), s.args.end());
      args.push_back((dir / s.name).string());
      made = made && testsupport::RunProgram(args, "", "");
      all.push_back({s.name, s.type, dir / s.name, readBytes(dir / s.name)});
      paths.push_back((dir / s.name).string());
    }
    const std::vector<std::string> sizes = testsupport::IdentifyPictures(paths);
    made = made && sizes.size() == all.size();
    for (size_t i = 0; made && i < all.size(); ++i) {
      unsigned w = 0, h = 0;
      made = std::sscanf(sizes[i].c_str(), "%u %u", &w, &h) == 2;
      all[i].width = static_cast<uint16_t>(w);
      all[i].height = static_cast<uint16_t>(h);
    }
  }
  ~Pictures() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

// A small JPEG of its own structure: start of image, a comment of the given
// size, a frame of the given marker and size, one scan, end of image.
inline Bytes syntheticJpeg(uint8_t frameMarker, uint16_t width, uint16_t height, size_t commentBytes = 0) {
  Bytes b = {0xFF, 0xD8};
  if (commentBytes) {
    const size_t len = commentBytes + 2;
    b.insert(b.end(), {0xFF, 0xFE, static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(len)});
    for (size_t i = 0; i < commentBytes; ++i) b.push_back(static_cast<uint8_t>('a' + i % 26));
  }
  b.insert(b.end(), {0xFF, frameMarker, 0, 11, 8, static_cast<uint8_t>(height >> 8), static_cast<uint8_t>(height),
                     static_cast<uint8_t>(width >> 8), static_cast<uint8_t>(width), 1, 1, 0x11, 0});
  b.insert(b.end(), {0xFF, 0xDA, 0, 8, 1, 1, 0, 0, 63, 0});
  b.insert(b.end(), {0x12, 0x34, 0xFF, 0x00, 0x56, 0xFF, 0xD0, 0x78});  // data, a stuffed byte, a restart
  b.insert(b.end(), {0xFF, 0xD9});
  return b;
}

// A picture with a comment segment that brings it to exactly total bytes.
inline Bytes jpegOfSize(const Bytes& jpeg, size_t total) {
  Bytes b(jpeg.begin(), jpeg.begin() + 2);
  size_t left = total - jpeg.size();  // at least 4: one segment's head
  while (left) {
    size_t segment = std::min<size_t>(left, 65537);
    if (left - segment != 0 && left - segment < 4) segment -= 4;
    const size_t len = segment - 2;
    b.insert(b.end(), {0xFF, 0xFE, static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(len)});
    b.insert(b.end(), segment - 4, 'c');
    left -= segment;
  }
  b.insert(b.end(), jpeg.begin() + 2, jpeg.end());
  return b;
}

// An item of a new note whose writer the tests fill.
class PictureFixture : public testsupport::StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    ASSERT_TRUE(Pictures::get().made) << "ImageMagick's convert and identify are needed";
    session = std::make_unique<LSXLsiSession>();
    session->InitializeSettings();
    newItem();
  }
  void TearDown() override {
    dropItem();
    session.reset();
    StoreFixture::TearDown();
  }
  void newItem() {
    dropItem();
    ASSERT_EQ(HostNoteCreate(db, &note), NOERROR);
    item = new QuelmRTItem(session.get());
    item->Handle = note;
    item->itemName = strdup("Body");
    writer = std::make_unique<cdwriter_info>();
    *writer = cdwriter_info{};
    writer->session = session.get();
    writer->item = item;
  }
  void dropItem() {
    if (item) {
      if (item->state->outputList) DeleteRecordList(session.get(), item->state->outputList);
      item->state->outputList = nullptr;
      item->Handle = 0;  // the note is the test's
      delete item;
      item = nullptr;
    }
    if (note) HostNoteClose(note);
    note = 0;
  }

  // The records the writer holds: signature and bytes.
  std::vector<std::pair<uint16_t, Bytes>> written() const {
    std::vector<std::pair<uint16_t, Bytes>> out;
    reclist_info* list = item ? item->state->outputList : nullptr;
    for (recnode_info* n = list ? list->head : nullptr; n; n = n->next)
      out.emplace_back(n->signature, Bytes(n->data, n->data + n->length));
    return out;
  }
  std::vector<uint16_t> signatures() const {
    std::vector<uint16_t> s;
    for (const auto& r : written()) s.push_back(r.first);
    return s;
  }

  // Stores the written records as the note's Body, saves the note and opens
  // it again from the database; its id.
  uint32_t storeAndReopen() {
    CloseOutputBuffer(writer.get());
    EXPECT_EQ(ReplaceItemWithRecordList(item->state->outputList), NOERROR);
    EXPECT_EQ(HostNoteUpdate(note, 0), NOERROR);
    uint32_t id = 0;
    HostNoteGetInfo(note, NOTE_INFO_ID, &id);
    dropItem();
    reopen();
    EXPECT_EQ(HostNoteOpen(db, id, 0, &note), NOERROR);
    item = new QuelmRTItem(session.get());
    item->Handle = note;
    item->itemName = strdup("Body");
    writer->item = item;
    return id;
  }
  // The stored Body, loaded.
  reclist_info* load() {
    STATUS st = 1;
    reclist_info* list = SIAR(item, 0, note, "Body", &st);
    EXPECT_EQ(st, NOERROR);
    return list;
  }
  static const recnode_info* find(const reclist_info* list, uint16_t signature) {
    for (const recnode_info* n = list ? list->head : nullptr; n; n = n->next)
      if (n->signature == signature) return n;
    return nullptr;
  }
  fs::path temp(const std::string& name) const { return fs::path(dataDir()) / name; }

  std::unique_ptr<LSXLsiSession> session;
  QuelmRTItem* item = nullptr;
  DHANDLE note = 0;
  std::unique_ptr<cdwriter_info> writer;
};

// ---- Bitmaps ----

struct BitmapSpec {
  uint16_t width = 5, height = 4, bitsPerPixel = 8;
  bool segments = true, transparency = true, badTransparency = false;
};

// A palette bitmap: three colours, stripes by column, index 2 transparent.
inline std::vector<Bytes> bitmapRecords(const BitmapSpec& s) {
  auto longRecord = [](uint8_t sig, size_t length) {
    Bytes b(length, 0);
    b[0] = sig;
    b[2] = static_cast<uint8_t>(length);
    b[3] = static_cast<uint8_t>(length >> 8);
    return b;
  };
  std::vector<Bytes> r;
  Bytes h = longRecord(0x95, 38);
  h[22] = static_cast<uint8_t>(s.width);
  h[24] = static_cast<uint8_t>(s.height);
  h[26] = static_cast<uint8_t>(s.bitsPerPixel);
  h[34] = 3;
  r.push_back(h);
  Bytes colors = longRecord(0x97, 6 + 9);
  const uint8_t rgb[9] = {255, 0, 0, 0, 0, 255, 0, 255, 0};
  std::memcpy(colors.data() + 6, rgb, 9);
  r.push_back(colors);
  if (s.segments) {
    for (uint16_t half = 0; half < 2; ++half) {
      const uint16_t rows = s.height / 2;
      Bytes seg = longRecord(0x96, 18 + rows * s.width);
      seg[14] = static_cast<uint8_t>(rows);
      seg[16] = static_cast<uint8_t>(rows * s.width);
      for (size_t i = 0; i < size_t{rows} * s.width; ++i) seg[18 + i] = static_cast<uint8_t>(i % s.width % 3);
      r.push_back(seg);
    }
  }
  if (s.transparency) {
    Bytes t = longRecord(0xC5, 12);
    t[8] = s.badTransparency ? 0 : 1;
    t[10] = 2;
    r.push_back(t);
  }
  return r;
}

}  // namespace picturetest
