// Font and paragraph changes made through a chunk on a stored item, read
// back by the HTML export of the reloaded item.
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/rt_item.h"
#include "core/session.h"
#include "core/tracked_alloc.h"
#include "core/rt_chunk.h"
#include "host/host_store.h"
#include "support/records.h"
#include "support/store_fixture.h"
#include "support/validators.h"

namespace {

using namespace testsupport;

class FormattingExportTest : public StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    std::setlocale(LC_ALL, "C");
    session_ = std::make_unique<LSXLsiSession>();
    session_->InitializeSettings();
  }
  void TearDown() override {
    item_.reset();
    session_.reset();
    StoreFixture::TearDown();
  }

  uint32_t storeItem(const std::vector<Bytes>& records) {
    DHANDLE note = 0;
    EXPECT_EQ(HostNoteCreate(db, &note), NOERROR);
    Bytes v = itemValue(records);
    EXPECT_EQ(HostItemAppend(note, 0, "Body", 4, TYPE_COMPOSITE, v.data() + 2, static_cast<uint32_t>(v.size() - 2)),
              NOERROR);
    uint16_t noteClass = 1;
    HostNoteSetInfo(note, NOTE_INFO_CLASS, &noteClass);
    EXPECT_EQ(HostNoteUpdate(note, 0), NOERROR);
    uint32_t id = 0;
    HostNoteGetInfo(note, NOTE_INFO_ID, &id);
    HostNoteClose(note);
    return id;
  }

  // A fresh item on the note and a chunk of it.
  QuelmRTChunk* chunkOf(uint32_t noteId, const char* definition = "Everything") {
    item_.reset();
    item_ = std::make_unique<QuelmRTItem>(session_.get());
    EXPECT_EQ(item_->Connect("", dbPath.c_str(), noteId, "Body", 0), NOERROR);
    return item_->DefineChunk(definition);
  }

  // The reloaded item as HTML 4.01.
  std::string exported(uint32_t noteId, const char* options = "") {
    QuelmRTChunk* c = chunkOf(noteId);
    char* text = c ? c->GenerateHTML(nullptr, "HTML", options, static_cast<uint16_t>(std::strlen(options)), nullptr,
                                     nullptr)
                   : nullptr;
    EXPECT_NE(text, nullptr);
    std::string out = text ? text : "";
    TrackedFree(session_.get(), text);
    return out;
  }

  std::unique_ptr<LSXLsiSession> session_;
  std::unique_ptr<QuelmRTItem> item_;
};

std::vector<Bytes> paragraphs() {
  return {pabDefinition(1), pabReference(1), textRecord("hello"), paragraph(), pabReference(1),
          textRecord("second")};
}

TEST_F(FormattingExportTest, FontColourFaceAndSizeShowInTheExport) {
  const uint32_t id = storeItem(paragraphs());
  QuelmRTChunk* c = chunkOf(id);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->SetPropertyText("FontColor", "BLUE", 0), 1);
  EXPECT_EQ(c->ChangeFont("Courier 14pt", nullptr, 0), NOERROR);
  EXPECT_EQ(item_->Save(), NOERROR);
  const std::string page = exported(id);
  EXPECT_NE(page.find("font-family: monospace"), std::string::npos) << page;  // the Courier face
  EXPECT_NE(page.find("font-size: 14pt"), std::string::npos) << page;
  EXPECT_NE(page.find("color: rgb(0,0,255)"), std::string::npos) << page;
  EXPECT_NE(page.find("hello"), std::string::npos) << page;
  EXPECT_EQ(Html401ValidatorMessages(page), "");
}

TEST_F(FormattingExportTest, LeftMarginShowsInTheExport) {
  const uint32_t id = storeItem(paragraphs());
  QuelmRTChunk* c = chunkOf(id, "Paragraph 2");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->ChangeParagraph("LeftMargin=2in", nullptr, 0), NOERROR);
  EXPECT_EQ(item_->Save(), NOERROR);
  const std::string page = exported(id);
  // The second paragraph has a class of its own, 2in from the page's edge
  // (the renderer counts from the 1in default); the first keeps its own.
  EXPECT_NE(page.find("div.pabid1 {margin-left: -1.00in; }"), std::string::npos) << page;
  EXPECT_NE(page.find("{margin-left: 1.00in;"), std::string::npos) << page;
  EXPECT_EQ(Html401ValidatorMessages(page), "");
}

// Two definitions that differ only in their ids: with ConsolidatePABIDS=
// the second paragraph is written with the first one's class, and the
// second class is not written at all.
TEST_F(FormattingExportTest, ConsolidatedDefinitionsShareOneClass) {
  const uint32_t id = storeItem({pabDefinition(1), pabDefinition(2), pabReference(1), textRecord("hello"),
                                 paragraph(), pabReference(2), textRecord("second")});
  const std::string plain = exported(id);
  EXPECT_NE(plain.find("pabid2"), std::string::npos) << plain;
  const std::string merged = exported(id, "ConsolidatePABIDS=Yes");
  EXPECT_EQ(merged.find("pabid2"), std::string::npos) << merged;
  EXPECT_NE(merged.find("second"), std::string::npos) << merged;
  EXPECT_EQ(Html401ValidatorMessages(merged), "");
}

}  // namespace
