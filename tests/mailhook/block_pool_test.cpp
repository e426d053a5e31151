// The per-event block pool of link conversion.
#include <gtest/gtest.h>

#include <memory>

#include "host/host_env.h"
#include "host/host_mem.h"
#include "mailhook/link_context.h"
#include "support/host_fixture.h"

namespace {
using testsupport::logLinesContaining;

// Checks how blocks are handed out, taken back and freed through one linked list that hangs from a
// context made afresh for each test. A released block stays in the list, so blocks() counts held
// and free ones alike. TearDown frees the pool and then compares the live host objects with the
// count taken in SetUp, so a test may end with blocks still held.
class BlockPoolTest : public testsupport::HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    ctx = std::make_unique<linkctx_info>();
    objectsBefore = host::liveHandles(host::HandleKind::Object);
  }
  void TearDown() override {
    // Tests that have already freed the pool come through here again; the call then finds an empty
    // list.
    QuelmVZDeallocate(ctx.get());
    EXPECT_EQ(host::liveHandles(host::HandleKind::Object), objectsBefore) << "host memory left behind";
    HostFixture::TearDown();
  }
  size_t blocks() const {
    size_t n = 0;
    for (poolblock_info* p = ctx->dynamic.pool; p; p = p->next) ++n;
    return n;
  }
  std::unique_ptr<linkctx_info> ctx;
  size_t objectsBefore = 0;
};

TEST_F(BlockPoolTest, SizesRoundUpToEven) {
  for (auto [asked, given] : {std::pair{5u, 6u}, {6u, 6u}, {7u, 8u}}) {
    poolblock_info* b = PoolAllocate(ctx.get(), 10, "VZcdrec.cpp", asked);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->size, given) << asked;
    EXPECT_STREQ(b->tag, "VZcdrec.c") << "nine characters of the file name";
    EXPECT_NE(b->address, nullptr);
  }
}

// Handing out a smaller block than asked would let the caller write past it.
TEST_F(BlockPoolTest, RequestAboveTheLimitIsRefused) {
  EXPECT_EQ(PoolAllocate(ctx.get(), 1, "VZReplace", 100000), nullptr);
  EXPECT_EQ(PoolAllocate(ctx.get(), 1, "VZReplace", kPoolMaxBlock + 1), nullptr);
  // A refusal leaves no entry in the list; the limit itself, asked for next, is granted in full.
  EXPECT_EQ(blocks(), 0u);
  poolblock_info* b = PoolAllocate(ctx.get(), 1, "VZReplace", kPoolMaxBlock);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->size, kPoolMaxBlock);
}

TEST_F(BlockPoolTest, SmallerBlockGoesBeforeAHeldLargerOne) {
  poolblock_info* big = PoolAllocate(ctx.get(), 1, "VZcdrec", 200);
  ASSERT_NE(big, nullptr);
  // The 200-byte block could hold 10 bytes but is still in use, so a second block is made.
  poolblock_info* small = PoolAllocate(ctx.get(), 2, "VZcdrec", 10);
  ASSERT_NE(small, nullptr);
  EXPECT_NE(small, big);
  EXPECT_EQ(ctx->dynamic.pool, small);
  EXPECT_EQ(small->next, big);
}

TEST_F(BlockPoolTest, ReleasedBlockIsReused) {
  poolblock_info* a = PoolAllocate(ctx.get(), 3, "VZcdrec", 64);
  ASSERT_NE(a, nullptr);
  // Kept aside because the release clears the block's own pointer.
  void* address = a->address;
  PoolReleaseByAddress(ctx.get(), address);
  EXPECT_EQ(a->tag[0], '\0');
  EXPECT_EQ(a->address, nullptr);
  PoolReleaseByAddress(ctx.get(), &address);  // no block holds it: nothing happens
  poolblock_info* b = PoolAllocate(ctx.get(), 4, "VZcdrec", 64);
  EXPECT_EQ(b, a);
  // The count goes up with each handing out: once as a, once as b.
  EXPECT_EQ(b->useCount, 2u);
  EXPECT_EQ(blocks(), 1u);
  // The smallest free block that fits is taken.
  PoolRelease(ctx.get(), b);
  poolblock_info* c = PoolAllocate(ctx.get(), 5, "VZcdrec", 10);
  EXPECT_EQ(c, a);
}

TEST_F(BlockPoolTest, DeallocateReportsHeldBlocksAndTotals) {
  ctx->dynamic.debug = 4;
  poolblock_info* held = PoolAllocate(ctx.get(), 77, "VZReplace.cpp", 30);
  poolblock_info* given = PoolAllocate(ctx.get(), 78, "VZcdrec", 40);
  ASSERT_TRUE(held && given);
  // Only the block still held gets a freeing line below; this one shows in the totals alone, where
  // two uses over two blocks give 1.00.
  PoolRelease(ctx.get(), given);
  QuelmVZDeallocate(ctx.get());
  EXPECT_EQ(ctx->dynamic.pool, nullptr);
  auto freeing = logLinesContaining("Freeing item");
  ASSERT_EQ(freeing.size(), 1u);
  EXPECT_EQ(freeing[0], "QuelmVZDeallocate all: Freeing item of size 30 allocated at line 77 in file VZReplace");
  auto totals = logLinesContaining("Total_usage");
  ASSERT_EQ(totals.size(), 1u);
  EXPECT_EQ(totals[0], "QuelmVZDeallocate all: Total_usage=2, total_blocks=2, average=1.00");
  // With no blocks left there is nothing to divide by, and the line ends without an average.
  QuelmVZDeallocate(ctx.get());
  EXPECT_EQ(logLinesContaining("Total_usage").back(), "QuelmVZDeallocate all: Total_usage=0, total_blocks=0");
}

TEST_F(BlockPoolTest, BlockWithoutMemoryAnswersNullAndIsFreedAtTheEnd) {
  host::failNth(host::Fault::MemObjAlloc, 1);
  EXPECT_EQ(PoolAllocate(ctx.get(), 9, "VZcdrec", 16), nullptr);
  ASSERT_EQ(blocks(), 1u);
  EXPECT_EQ(ctx->dynamic.pool->size, 0u);
  EXPECT_NE(PoolAllocate(ctx.get(), 9, "VZcdrec", 16), nullptr) << "the tagged empty block is not handed out again";
  QuelmVZDeallocate(ctx.get());
  // Both entries still carry their tag, the empty one and the 16-byte one, so each gets a line.
  EXPECT_EQ(logLinesContaining("Freeing item").size(), 2u);
}
}  // namespace
