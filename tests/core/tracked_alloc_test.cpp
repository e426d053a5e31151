/*
 * Checks the allocation pool that a session keeps: block sizes, list order, reuse, owner tags, and
 * the log lines written for wrong frees, failures and leaks. Each test builds its own
 * LSXLsiSession, so its pool starts empty, and the session's destructor gives back what the pool
 * still holds. Tests of the end-of-session report therefore put the session in an inner scope and
 * read the host log after that scope closes. The log outlives a session, so a test clears it
 * before the step whose lines it compares.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/session.h"
#include "core/tracked_alloc.h"
#include "host/host_env.h"
#include "host/host_log.h"
#include "host/host_mem.h"
#include "support/host_fixture.h"

using testsupport::HostFixture;

namespace {
// Lists the sizes in link order and includes free blocks, so a test sees both where a block was
// inserted and whether a request made the pool grow.
std::vector<uint32_t> poolSizes(LSXLsiSession& s) {
  std::vector<uint32_t> sizes;
  for (TrackedBlock* b = s.WorkState->BlockList; b; b = b->next) sizes.push_back(b->size);
  return sizes;
}
}  // namespace

class TrackedAllocTest : public HostFixture {};

TEST_F(TrackedAllocTest, SizesRoundUpAndChooseHostObjectOrHeap) {
  LSXLsiSession s;
  // Taken after the session exists, so that only the three requests count: a and b add one host
  // object each, while c comes from the heap and adds none.
  size_t objects = host::liveHandles(host::HandleKind::Object);
  TrackedBlock* a = TrackedAllocBlock(&s, 1, "a.cpp", 101, 0);
  TrackedBlock* b = TrackedAllocBlock(&s, 2, "b.cpp", 65364, 0);
  // 65364 is the largest size that a host object serves. 65365 rounds up to 65366 and goes to the
  // heap, so b and c sit on either side of the limit.
  TrackedBlock* c = TrackedAllocBlock(&s, 3, "c.cpp", 65365, 0);
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(a->size, 102u);
  EXPECT_EQ(a->small, 1);
  EXPECT_EQ(b->size, 65364u);
  EXPECT_EQ(b->small, 1);
  EXPECT_EQ(c->size, 65366u);
  EXPECT_EQ(c->small, 0);
  EXPECT_EQ(host::liveHandles(host::HandleKind::Object), objects + 2);
  std::memset(c->data, 1, c->size);  // the whole rounded size is usable
}

TEST_F(TrackedAllocTest, PoolOrderAndReuse) {
  LSXLsiSession s;
  void* p100 = TRACKED_ALLOC(&s, 100, 0);
  void* p500 = TRACKED_ALLOC(&s, 500, 0);
  void* p300 = TRACKED_ALLOC(&s, 300, 0);
  void* p1000 = TRACKED_ALLOC(&s, 1000, 0);
  // The first block stays at the head whatever its size, and later ones are placed behind it from
  // large to small. Here 500 follows 100, 300 goes behind 500, and 1000 goes between 100 and 500.
  EXPECT_EQ(poolSizes(s), (std::vector<uint32_t>{100, 1000, 500, 300}));
  for (void* p : {p100, p500, p300, p1000}) TrackedFree(&s, p);
  // The smallest free block with room: a small request leaves the large
  // blocks to the large ones that follow, and the pool does not grow.
  EXPECT_EQ(TRACKED_ALLOC(&s, 200, 0), p300);
  EXPECT_EQ(TRACKED_ALLOC(&s, 50, 0), p100);
  EXPECT_EQ(TRACKED_ALLOC(&s, 400, 0), p500);
  EXPECT_EQ(TRACKED_ALLOC(&s, 900, 0), p1000);
  EXPECT_EQ(poolSizes(s), (std::vector<uint32_t>{100, 1000, 500, 300}));
  void* fresh = TRACKED_ALLOC(&s, 400, 0);  // none free: a new block
  EXPECT_NE(fresh, nullptr);
  EXPECT_EQ(poolSizes(s), (std::vector<uint32_t>{100, 1000, 500, 400, 300}));
}

TEST_F(TrackedAllocTest, SameSizeGoesBehindAndZeroFillsTheRequest) {
  LSXLsiSession s;
  // A small block is allocated first because the head keeps its place; only the blocks behind it
  // show how equal sizes are ordered.
  TrackedBlock* head = TrackedAllocBlock(&s, 1, "x", 10, 0);
  TrackedBlock* first = TrackedAllocBlock(&s, 1, "x", 1000, 0);
  TrackedBlock* second = TrackedAllocBlock(&s, 1, "x", 1000, 0);
  EXPECT_EQ(head->next, first);
  EXPECT_EQ(first->next, second);
  std::memset(first->data, 0x5A, 1000);
  TrackedFreeBlock(&s, first);
  // A reused block is cleared as far as the request reaches (rounded to
  // even), not over its whole size.
  void* again = TRACKED_ALLOC(&s, 199, 1);
  // The first 1000-byte block is the only free one, so the request must land in it, and its old
  // 0x5A fill shows where the clearing stopped.
  ASSERT_EQ(again, first->data);
  auto* bytes = static_cast<unsigned char*>(again);
  for (int i = 0; i < 200; ++i) ASSERT_EQ(bytes[i], 0) << i;
  EXPECT_EQ(bytes[200], 0x5A);
  TrackedFreeBlock(&s, first);
  // Without the zero flag nothing is cleared.
  ASSERT_EQ(TRACKED_ALLOC(&s, 100, 0), first->data);
  EXPECT_EQ(bytes[300], 0x5A);
}

TEST_F(TrackedAllocTest, OwnerTagKeepsNineCharacters) {
  LSXLsiSession s;
  TrackedBlock* b = TrackedAllocBlock(&s, 77, "record_loader.cpp", 8, 0);
  ASSERT_NE(b, nullptr);
  EXPECT_STREQ(b->ownerFile, "record_lo");
  EXPECT_EQ(b->ownerLine, 77);
  TrackedFreeBlock(&s, b);
  // The block stays in the pool after a free, so its fields can still be read here.
  EXPECT_TRUE(b->IsFree());
  TrackedFreeBlock(&s, b);  // twice is harmless
  TrackedFree(&s, nullptr);
}

TEST_F(TrackedAllocTest, BadFreeLogsAndReleasesNothing) {
  testsupport::EchoCapture echo;
  LSXLsiSession s;
  TrackedBlock* b = TrackedAllocBlock(&s, 12, "owner.cpp", 64, 0);
  ASSERT_NE(b, nullptr);
  host::clearLog();
  // An address inside a block does not free it. The block that contains the address is only named
  // in the log as a possible relation, and it stays owned.
  TrackedFree(&s, static_cast<char*>(b->data) + 10);
  EXPECT_FALSE(b->IsFree());
  auto lines = host::logLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "Attempted to deallocate a pointer not allocated through system.");
  char expected[256];
  std::snprintf(expected, sizeof expected,
                "1) Might be related to %lx --> item of size 64 allocated at line 12 in file owner.cpp",
                static_cast<unsigned long>(reinterpret_cast<uintptr_t>(b->data)));
  EXPECT_EQ(lines[1], expected);
  EXPECT_EQ(echo.messages(),
            std::vector<std::string>{"Attempted to deallocate a pointer not allocated through system.|6"});
}

TEST_F(TrackedAllocTest, LeakReportOnlyForOwnedBlocks) {
  {
    LSXLsiSession s;
    void* kept = TrackedAlloc(&s, 41, "leaky.cpp", 30, 0);
    void* freed = TrackedAlloc(&s, 42, "tidy.cpp", 20, 0);
    ASSERT_TRUE(kept && freed);
    TrackedFree(&s, freed);
    // Cleared while the session still lives, so that only the lines from its destructor remain:
    // one for the 30-byte block and none for the 20-byte block, which was freed.
    host::clearLog();
  }
  EXPECT_EQ(host::logLines(),
            std::vector<std::string>{"QuelmDeallocate all: Freeing item of size 30 allocated at line 41 in file leaky.cpp"});
}

TEST_F(TrackedAllocTest, StrDupAndDupProperty) {
  LSXLsiSession s;
  char* part = TRACKED_STRDUP(&s, "abcdef", 3);
  ASSERT_NE(part, nullptr);
  EXPECT_STREQ(part, "abc");
  char* whole = TRACKED_STRDUP(&s, "abcdef", 0);
  EXPECT_STREQ(whole, "abcdef");
  EXPECT_EQ(TRACKED_STRDUP(&s, nullptr, 0), nullptr);
  // An empty quoted value and a missing key both give null, so a caller cannot tell them apart by
  // the result.
  EXPECT_EQ(TRACKED_DUP_PROPERTY(&s, "Name=''", "Name="), nullptr);
  EXPECT_EQ(TRACKED_DUP_PROPERTY(&s, "Other=1", "Name="), nullptr);
  // The value runs from the opening quote to the closing one, so the space inside it is kept and
  // X=1 is left out.
  char* v = TRACKED_DUP_PROPERTY(&s, "Name='a b' X=1", "Name=");
  ASSERT_NE(v, nullptr);
  EXPECT_STREQ(v, "a b");
  EXPECT_STREQ(s.ValueSlot1, "a b");
}

TEST_F(TrackedAllocTest, OversizedRequestFailsInsteadOfShrinking) {
  testsupport::EchoCapture echo;
  LSXLsiSession s;
  host::clearLog();
  // The request lies 16 below 2^32, so adding 16 or more in 32-bit arithmetic would wrap to a tiny
  // size. A caller would then write past the short block, which is why null is the required
  // answer.
  EXPECT_EQ(TRACKED_ALLOC(&s, 0xFFFFFFF0u, 0), nullptr);
  EXPECT_EQ(host::logLines(),
            std::vector<std::string>{"Pindrel: Unable to successfully allocate 4294967280 bytes of memory: Out of memory"});
  EXPECT_EQ(echo.messages(), std::vector<std::string>{"Pindrel: Memory allocation error|6"});
}

TEST_F(TrackedAllocTest, FailedHostObjectStaysInPoolAndIsReported) {
  testsupport::EchoCapture echo;
  {
    LSXLsiSession s;
    host::failNth(host::Fault::MemObjAlloc, 1);
    host::clearLog();
    EXPECT_EQ(TrackedAlloc(&s, 9, "fail.cpp", 100, 0), nullptr);
    auto lines = host::logLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "Pindrel: Unable to allocate 100 bytes of memory: Injected failure");
    // The failed block never serves a request above 0 bytes.
    void* next = TrackedAlloc(&s, 10, "ok.cpp", 50, 0);
    EXPECT_NE(next, nullptr);
    TrackedFree(&s, next);
    host::clearLog();
  }
  EXPECT_EQ(host::logLines(),
            std::vector<std::string>{"QuelmDeallocate all: Freeing item of size 0 allocated at line 9 in file fail.cpp"});
}

TEST_F(TrackedAllocTest, SessionEndLeavesNoHostMemory) {
  // Counted before the session is built, so whatever the session itself takes must be returned as
  // well.
  size_t before = host::liveHandles();
  {
    LSXLsiSession s;
    for (uint32_t n : {10u, 2000u, 70000u, 65000u}) ASSERT_NE(TRACKED_ALLOC(&s, n, 1), nullptr);
  }
  EXPECT_EQ(host::liveHandles(), before);
}
