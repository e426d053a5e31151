// open_mime_fixture FILE: one received message file, stored as its MIME
// part items in the Body of a memo of a fresh mail box (as a router stores
// incoming mail; tests/support/mime_fixtures.py itemizes it), is opened as a
// client opens it. A message the road renders must give a rich text Body
// that loads, holds the words of its HTML part, word for word, and shows its inline
// GIF and JPEG parts as pictures; the stored message stays MIME. A message
// the road does not render (no HTML part, a picture kind it refuses, a
// remote picture) must come back byte for byte. Exits 0 only when all holds;
// scripts/test runs it over every file under tests/data/mime.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/notes_db.h"
#include "core/record_list.h"
#include "core/rt_item.h"
#include "core/session.h"
#include "core/signatures.h"
#include "core/rt_chunk.h"
#include "host/host_api.h"
#include "host/host_env.h"
#include "mail_fixture.h"
#include "support/item_text.h"
#include "support/mime_fixtures.h"
#include "support/records.h"
#include "support/store_fixture.h"

namespace {
using testsupport::Bytes;
using testsupport::get16;

std::string messagePath;

struct Items : testsupport::StoreFixture {
  using StoreFixture::dump;
  using StoreFixture::values;
};

constexpr uint16_t kComposite = 1;
constexpr uint16_t kMime = 25;

std::vector<std::string> words(std::string text) {
  for (size_t at = text.find("\xC2\xA0"); at != std::string::npos; at = text.find("\xC2\xA0", at))
    text.replace(at, 2, 1, ' ');
  std::istringstream in(text);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// Where two word sequences part, with a few words of each around it.
std::string whereTheyPart(const std::vector<std::string>& expected, const std::vector<std::string>& got) {
  size_t n = 0;
  while (n < expected.size() && n < got.size() && expected[n] == got[n]) ++n;
  auto shown = [n](const std::vector<std::string>& words) {
    std::string out;
    for (size_t i = n < 3 ? 0 : n - 3; i < words.size() && i < n + 4; ++i) out += (out.empty() ? "" : " ") + words[i];
    return out.empty() ? std::string("(end)") : out;
  };
  return std::to_string(expected.size()) + " words expected, " + std::to_string(got.size()) + " read back; from word " +
         std::to_string(n) + " expected '" + shown(expected) + "', read back '" + shown(got) + "'";
}

// The bytes of every picture of the records, in order; the icons of
// attachments (pictures inside file hotspots) are no pictures of the message.
std::vector<std::string> pictureBytes(const std::vector<Bytes>& records) {
  std::vector<std::string> out;
  bool open = false;
  bool inFileHotspot = false;
  for (const Bytes& r : records) {
    if (r.size() < 2) continue;
    const uint16_t signature = r[1] != 0 && r[1] != 0xFF ? r[0] : get16(r.data());
    if (signature == SIG_CD_HOTSPOTBEGIN && r.size() >= 6 && get16(r.data() + 4) == 4) inFileHotspot = true;
    if (signature == SIG_CD_HOTSPOTEND) inFileHotspot = false;
    if (inFileHotspot) continue;
    if (signature == SIG_CD_IMAGEHEADER) {
      out.emplace_back();
      open = true;
    } else if (signature == SIG_CD_IMAGESEGMENT && open && r.size() >= 10) {
      const size_t n = std::min<size_t>(get16(r.data() + 6), r.size() - 10);
      out.back().append(reinterpret_cast<const char*>(r.data() + 10), n);
    } else if (signature != SIG_CD_IMAGESEGMENT) {
      open = false;
    }
  }
  return out;
}

class OpenMimeFixture : public mailtest::MailHookTest {};

TEST_F(OpenMimeFixture, OpensAsAClientWould) {
  ASSERT_EQ(messagePath.find_first_of("'\\"), std::string::npos) << "the path must not hold ' or \\";
  const std::string dir = dataDir() + "/parts";
  std::filesystem::create_directories(dir);
  const auto fixtures = testsupport::BuildMimeFixtures(dir, {"message=" + messagePath});
  ASSERT_EQ(fixtures.count("message"), 1u) << "the message could not be itemized";
  const testsupport::MimeFixture& message = fixtures.at("message");
  ASSERT_FALSE(message.parts.empty());

  start("/opt/notes/nlnotes");
  const uint32_t id = receive(message);
  DHANDLE stored = 0;
  ASSERT_EQ(HostNoteOpen(mailbox, id, 0, &stored), NOERROR);
  const std::vector<testsupport::ItemDump> before = Items::dump(stored);
  HostNoteClose(stored);

  DHANDLE note = 0;
  ASSERT_EQ(host::openNoteEvent(mailbox, id, 0, &note), NOERROR);
  ASSERT_NE(note, 0u);
  if (!message.leftMime.empty()) {
    EXPECT_EQ(GetItemType(note, "Body"), kMime) << "rendered although it has " << message.leftMime;
    EXPECT_TRUE(Items::dump(note) == before) << "the items changed although it has "
                                                                 << message.leftMime;
    HostNoteClose(note);
    std::cout << messagePath << ": left MIME, unchanged (" << message.leftMime << ")\n";
    return;
  }

  if (GetItemType(note, "Body") != kComposite) {
    HostNoteClose(note);
    FAIL() << "the open left the Body MIME";
  }
  LSXLsiSession session;
  session.InitializeSettings();
  auto* item = new QuelmRTItem(&session);
  EXPECT_EQ(item->ConnectBackend(note, "Body", 0), NOERROR);
  EXPECT_EQ(item->IsConnected, 1) << "the rendered Body does not load as rich text";
  // The records as stored, every piece of the Body joined.
  Bytes body;
  for (const std::string& piece : Items::values(note, "Body")) body.insert(body.end(), piece.begin(), piece.end());
  const std::vector<Bytes> records = testsupport::SplitRecords(body);
  size_t split = 0;
  for (const Bytes& r : records) split += r.size() + (r.size() & 1u);
  EXPECT_GE(split, body.size()) << "the Body breaks off at byte " << split << " of " << body.size();
  if (QuelmRTChunk* chunk = item->defaultChunk) {
    item->defaultChunk = nullptr;
    delete chunk;
  }
  delete item;
  HostNoteClose(note);
  EXPECT_EQ(bodyType(id), kMime) << "the stored message is no longer MIME";

  // The HTML part's words, word for word.
  const std::vector<std::string> expected = words(message.text);
  const std::vector<std::string> got = words(testsupport::ItemTextUtf8(records));
  EXPECT_TRUE(got == expected) << "the text read back is not the HTML part's: " << whereTheyPart(expected, got);

  // Every inline picture the HTML shows is a picture of the item, byte for byte.
  const std::vector<std::string> pictures = pictureBytes(records);
  EXPECT_EQ(pictures.size(), message.pictures) << "pictures in the item";
  for (const std::string& bytes : pictures)
    EXPECT_TRUE(std::any_of(message.images.begin(), message.images.end(),
                            [&](const testsupport::MimeFixtureImage& i) { return i.bytes == bytes; }))
        << "a picture of " << bytes.size() << " bytes is none of the message's images";
  std::cout << messagePath << ": rendered, " << got.size() << " words, " << pictures.size() << " pictures\n";
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (argc != 2) {
    std::cerr << "usage: open_mime_fixture MESSAGE-FILE\n";
    return 2;
  }
  messagePath = std::filesystem::absolute(argv[1]).string();
  GTEST_FLAG_SET(brief, true);
  return RUN_ALL_TESTS();
}
