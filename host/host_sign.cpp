/*
 * Makes a repeatable signature in a new memory block: a hash runs over the data, then its state is
 * stirred once for every signature byte. The identity set beforehand gives only the length.
 */
#include "host/host_sign.h"

#include <atomic>
#include <cstring>

#include "host/host_mem.h"

namespace {
std::atomic<uint16_t> signatureBytes{0};
}  // namespace

namespace host {
void setSigningIdentity(uint16_t signatureLength) { signatureBytes = signatureLength; }
}  // namespace host

STATUS HostSignBuffer(const void* data, uint32_t length, uint32_t, uint32_t, DHANDLE* signature,
                      uint16_t* signatureLength) {
  if (!signature || !signatureLength || (!data && length)) return ERR_HOST_BAD_ARG;
  *signature = 0;
  *signatureLength = 0;
  // Read once: the block's size and the bytes written stay equal even if another thread sets a new
  // length meanwhile.
  const uint16_t size = signatureBytes;
  if (size == 0) return ERR_HOST_NO_SIGNER;
  DHANDLE block = 0;
  STATUS status = HostMemAlloc(MEM_TYPE_DEFAULT, size, &block);
  if (status != NOERROR) return status;
  auto* out = static_cast<uint8_t*>(HostMemLock(block));
  // FNV-1a over the data, stretched with xorshift: the same bytes always
  // give the same signature, other bytes another one.
  uint64_t h = 0xcbf29ce484222325ull;
  const auto* in = static_cast<const uint8_t*>(data);
  for (uint32_t i = 0; i < length; ++i) h = (h ^ in[i]) * 0x100000001b3ull;
  for (uint16_t i = 0; i < size; ++i) {
    h ^= h << 13;
    h ^= h >> 7;
    h ^= h << 17;
    // One byte a round, bits 24 to 31 of the state.
    out[i] = static_cast<uint8_t>(h >> 24);
  }
  HostMemUnlock(block);
  *signature = block;
  *signatureLength = size;
  return NOERROR;
}
