// HTML imported into an item that keeps its records in memory (CacheRecords)
// renders as the same item does once saved and read back.
#include <gtest/gtest.h>

#include <string>

#include "alteration_bench.h"
#include "core/status.h"
#include "core/tracked_alloc.h"

namespace importtest {
namespace {

class CachedImportRenderTest : public altertest::AlterationTest {
 protected:
  void SetUp() override {
    AlterationTest::SetUp();
    session_->InitializeSettings();
  }
  std::string render() {
    QuelmRTChunk* c = chunk("Everything");
    char* text = c->GenerateHTML(nullptr, "HTML", "", 0, nullptr, nullptr);
    EXPECT_EQ(c->lastStatus, NOERROR);
    if (!text) return "";
    std::string out(text, session_->TextLength);
    TrackedFree(session_.get(), text);
    return out;
  }
};

// Texts of odd and even lengths, plain and bold.
TEST_F(CachedImportRenderTest, CachedItemRendersAsTheSavedOne) {
  const uint32_t id = storeItem({testsupport::pabDefinition(1), testsupport::pabReference(1)});
  connect(id);
  item_->CacheRecords = 1;
  ASSERT_EQ(chunk("Everything")->AppendHTML("INLINE", "<p>abc</p><p><b>two</b> and four</p><p>even</p>", ""),
            NOERROR);
  const std::string cached = render();
  EXPECT_EQ(cached.find("<br"), std::string::npos) << cached;
  reloadBody(id);
  connect(id);
  EXPECT_EQ(render(), cached);
}

}  // namespace
}  // namespace importtest
