#include <gtest/gtest.h>

#include <cstring>

#include "host/host_api.h"
#include "host/host_env.h"
#include "support/host_fixture.h"

using testsupport::HostFixture;

class FillBlockTest : public HostFixture {};

// A block handed out uncleared counts with the cleared ones for injected
// failures, and is a block like any other: its size, its lock, its free.
TEST_F(FillBlockTest, SharesTheFaultsAndHandlesOfClearedBlocks) {
  const size_t before = host::liveHandles();
  host::failNth(host::Fault::MemAlloc, 2);
  DHANDLE cleared = 0, failed = 7, filled = 0;
  ASSERT_EQ(HostMemAlloc(MEM_TYPE_DEFAULT, 32, &cleared), NOERROR);
  EXPECT_EQ(HostMemAllocToFill(MEM_TYPE_DEFAULT, 32, &failed), ERR_HOST_INJECTED);
  EXPECT_EQ(failed, 0u);
  ASSERT_EQ(HostMemAllocToFill(MEM_TYPE_DEFAULT, 4000, &filled), NOERROR);
  EXPECT_EQ(HostMemSize(filled), 4000u);
  auto* bytes = static_cast<uint8_t*>(HostMemLock(filled));
  ASSERT_NE(bytes, nullptr);
  std::memset(bytes, 0x5A, 4000);
  HostMemUnlock(filled);
  // The cleared kind keeps its promise beside it.
  const auto* zero = static_cast<const uint8_t*>(HostMemLock(cleared));
  for (int i = 0; i < 32; ++i) EXPECT_EQ(zero[i], 0) << i;
  HostMemUnlock(cleared);
  EXPECT_EQ(HostMemFree(filled), NOERROR);
  EXPECT_EQ(HostMemFree(cleared), NOERROR);
  EXPECT_EQ(host::liveHandles(), before);
}
