// libFuzzer target over the reader of the parts an inbound message keeps.
#include <cstddef>
#include <cstdint>

#include "fuzz/inbound_kept_parts_fuzz_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return KeptPartsFuzzOne(data, size); }
