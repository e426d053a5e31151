// libFuzzer target over the picture header readers (and the Base64 decoder).
#include <cstddef>
#include <cstdint>

#include "fuzz/picture_header_fuzz_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return PictureHeaderFuzzOne(data, size); }
