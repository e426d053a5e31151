// libFuzzer target over the inbound MIME part decoder.
#include <cstddef>
#include <cstdint>

#include "fuzz/inbound_parts_fuzz_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return InboundPartsFuzzOne(data, size); }
