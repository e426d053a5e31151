/*
 * Tests HostSignBuffer: without an identity it fails and clears its outputs, and with one the same
 * bytes give the same signature. The helper copies the signature and frees the host's block, so a
 * test can compare the count of live handles.
 */
#include <gtest/gtest.h>

#include <vector>

#include "host/host_mem.h"
#include "host/host_sign.h"
#include "support/host_fixture.h"

namespace {

class HostSignTest : public testsupport::HostFixture {};

std::vector<uint8_t> sign(const char* data, uint32_t length) {
  DHANDLE block = 0;
  uint16_t size = 0;
  EXPECT_EQ(HostSignBuffer(data, length, 0, 0, &block, &size), NOERROR);
  auto* bytes = static_cast<const uint8_t*>(HostMemLock(block));
  std::vector<uint8_t> out(bytes, bytes + size);
  HostMemUnlock(block);
  HostMemFree(block);
  return out;
}

TEST_F(HostSignTest, NoIdentityNoSignature) {
  // Preset to 7 so that the zeros checked below must come from the failing call.
  DHANDLE block = 7;
  uint16_t size = 7;
  EXPECT_EQ(HostSignBuffer("abc", 3, 0, 0, &block, &size), ERR_HOST_NO_SIGNER);
  EXPECT_EQ(block, 0u);
  EXPECT_EQ(size, 0);
}

TEST_F(HostSignTest, TheSameBytesGiveTheSameSignature) {
  host::setSigningIdentity(64);
  const size_t before = host::liveHandles();
  auto a = sign("abc", 3);
  EXPECT_EQ(a.size(), 64u);
  EXPECT_EQ(sign("abc", 3), a);
  EXPECT_NE(sign("abd", 3), a);
  EXPECT_EQ(host::liveHandles(), before);
}

}  // namespace
