// A failed write ends a build at once with its status: nothing after it is
// handed to the writer, so the driver drops a sequence that is never left
// half-open behind a success.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "alteration_bench.h"
#include "builders/section_records.h"
#include "builders/table_records.h"
#include "core/session.h"
#include "core/status.h"
#include "core/alter_contract.h"
#include "engine/engine_api.h"

namespace {

using altertest::AlterationTest;

// Builders must hand back this exact value, which tells the injected failure from one that arose
// elsewhere.
constexpr STATUS kInjected = 0x0123;

// Takes records until the n-th, which fails.
struct FailingSink {
  // Counts from 1. With 0 the comparison in take() cannot match, since the size plus one is at
  // least 1, so the sink accepts the whole build.
  size_t failAt;
  std::vector<uint16_t> taken;
  static STATUS take(const uint8_t*, uint16_t signature, uint32_t, void* target) {
    auto* sink = static_cast<FailingSink*>(target);
    // The rejected record is not added, so taken stays at failAt - 1 entries and a further call
    // fails too.
    if (sink->taken.size() + 1 == sink->failAt) return kInjected;
    sink->taken.push_back(signature);
    return NOERROR;
  }
};

class FailedWriteTest : public AlterationTest {
 protected:
  void SetUp() override {
    AlterationTest::SetUp();
    connect(storeItem({testsupport::textRecord("x")}));
  }
  // The context keeps a pointer to the sink, which must outlive it. Each build gets a new context,
  // so state from an earlier run cannot shift the record numbers of the next.
  std::unique_ptr<alterctx_info> context(FailingSink* sink, const char* text1) {
    auto c = std::make_unique<alterctx_info>();
    c->session = session_.get();
    c->writer.session = session_.get();
    c->writer.item = item_;
    c->writer.captureTarget = sink;
    c->writer.captureRecord = &FailingSink::take;
    c->text1 = text1;
    c->paragraphRecord[0] = 0x81;
    c->paragraphRecord[1] = 2;
    c->currentPabRef[0] = 0x83;
    c->currentPabRef[1] = 4;
    DefaultPabTemplate(&c->currentPab);
    return c;
  }
};

TEST_F(FailedWriteTest, TableStopsAtTheFirstFailedWrite) {
  tablestaging_info& staging = session_->WorkState->TableStaging;
  staging = tablestaging_info{};
  staging.columnWidths[0] = staging.columnWidths[1] = 1440;
  char cell[] = "Text=a CellColor=red TabLabel=t CellHTMLClass=c";
  staging.cellTexts[0] = cell;
  const char* options = "TableName=t BorderStyle=SOLID TabFont=Arial RowCycleMilliseconds=10";
  // A run without a failure counts the records. The loop then fails each position in turn: n = 1
  // leaves nothing taken, n = total leaves all but the last record.
  FailingSink all{0, {}};
  ASSERT_EQ(BuildTableRecords(2, 2, context(&all, options).get()), NOERROR);
  const size_t total = all.taken.size();
  ASSERT_GT(total, 20u);
  for (size_t n = 1; n <= total; ++n) {
    FailingSink sink{n, {}};
    EXPECT_EQ(BuildTableRecords(2, 2, context(&sink, options).get()), kInjected) << n;
    EXPECT_EQ(sink.taken.size(), n - 1);
  }
}

TEST_F(FailedWriteTest, SectionStopsAtTheFirstFailedWrite) {
  // These options travel in the session's work state, not in the context, so one assignment serves
  // the counting run and the loop.
  session_->WorkState->CallOptions = "BorderStyle=PostReply";
  FailingSink all{0, {}};
  ASSERT_EQ(BuildSectionRecords(context(&all, "Title").get()), NOERROR);
  const size_t total = all.taken.size();
  ASSERT_GE(total, 12u);
  for (size_t n = 1; n <= total; ++n) {
    FailingSink sink{n, {}};
    EXPECT_EQ(BuildSectionRecords(context(&sink, "Title").get()), kInjected) << n;
    EXPECT_EQ(sink.taken.size(), n - 1);
  }
  session_->WorkState->CallOptions = nullptr;
}

}  // namespace
