// libFuzzer target over the zip container's archive reader.
#include <cstddef>
#include <cstdint>

#include "fuzz/zip_fuzz_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return ZipFuzzOne(data, size); }
