// Signing of code blocks (hotspot formulas and scripts) with the user's id.
#pragma once
#include "host/host_types.h"

// The host layer is the platform's interface: visible to programs that embed the library.
#pragma GCC visibility push(default)

// Signs length bytes of data: on success a new host block holds the
// signature and signatureLength its byte count; the caller frees the block.
// ERR_HOST_NO_SIGNER while no signing identity is set.
STATUS HostSignBuffer(const void* data, uint32_t length, uint32_t reserved1, uint32_t reserved2,
                      DHANDLE* signature, uint16_t* signatureLength);

namespace host {
// Test seam: with a length above 0 signatures of that many bytes are made
// (a digest of the data, the same for the same bytes); 0 removes the identity.
void setSigningIdentity(uint16_t signatureLength);
}  // namespace host

#pragma GCC visibility pop
