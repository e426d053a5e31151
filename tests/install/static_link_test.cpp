// A program linked with the static archives, calling the engine's classes
// only, as an embedding program would: the HTML import and the MIME
// rendering must answer as they do in the shared library, with no set-up
// call of the program's own.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/notes_db.h"
#include "core/rt_chunk.h"
#include "core/rt_item.h"
#include "core/session.h"
#include "host/host_api.h"
#include "support/host_fixture.h"

namespace {

class StaticLinkTest : public testsupport::HostFixture {
 protected:
  // The Body's text as stored (host text); connecting to a MIME Body renders it.
  std::string storedText(DHANDLE note, LSXLsiSession* session) {
    auto item = std::make_unique<QuelmRTItem>(session);
    EXPECT_EQ(item->ConnectBackend(note, "Body", 0), NOERROR);
    QuelmRTChunk* everything = item->DefineChunk("Everything");
    if (!everything) return "(no chunk)";
    std::vector<char> buffer(4096, '\0');
    everything->GetText(nullptr, buffer.data(), static_cast<uint32_t>(buffer.size()), 1, nullptr);
    return buffer.data();
  }
};

TEST_F(StaticLinkTest, ImportsHtmlAndRendersMimeWithoutSetUp) {
  DHANDLE db = 0, note = 0;
  ASSERT_EQ(HostDbCreate("static.nsf"), NOERROR);
  ASSERT_EQ(HostDbOpen("static.nsf", &db), NOERROR);
  ASSERT_EQ(HostNoteCreate(db, &note), NOERROR);
  LSXLsiSession session;
  session.InitializeSettings();
  {
    auto item = std::make_unique<QuelmRTItem>(&session);
    ASSERT_EQ(item->CreateBackend(note, "Body", 1), NOERROR);
    QuelmRTChunk* everything = item->DefineChunk("Everything");
    ASSERT_NE(everything, nullptr);
    EXPECT_EQ(everything->AppendHTML("IN", "<p>Привет, мир – 東京 €5</p><p>Second line</p>", ""), NOERROR);
    EXPECT_EQ(item->Save(), NOERROR);
  }
  const std::string words = testsupport::HostTextFromUtf8("Привет, мир – 東京 €5");
  const std::string imported = storedText(note, &session);
  EXPECT_NE(imported.find(words), std::string::npos) << imported;
  EXPECT_NE(imported.find("Second line"), std::string::npos) << imported;

  // Out as MIME, then read back: connecting to a MIME body renders it as rich text.
  {
    auto item = std::make_unique<QuelmRTItem>(&session);
    ASSERT_EQ(item->ConnectBackend(note, "Body", 0), NOERROR);
    item->ConvertToMIME("Body", "Content-Type: text/html; charset=\"utf-8\"", nullptr, "HTML",
                        "Overwrite='Yes' charset='utf-8'", 0, "charset='utf-8'", 0, nullptr);
    EXPECT_EQ(item->lastStatus, NOERROR);
  }
  ASSERT_EQ(HostNoteUpdate(note, 0), NOERROR);
  EXPECT_EQ(GetItemType(note, "Body"), TYPE_MIME_PART);
  const std::string rendered = storedText(note, &session);
  EXPECT_NE(rendered.find(words), std::string::npos) << rendered;
  EXPECT_NE(rendered.find("Second line"), std::string::npos) << rendered;
  HostNoteClose(note);
  HostDbClose(db);
}

}  // namespace
