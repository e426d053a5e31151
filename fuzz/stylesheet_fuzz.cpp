// libFuzzer target over the import's style sheet reader.
#include <cstddef>
#include <cstdint>

#include "fuzz/stylesheet_fuzz_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return StyleSheetFuzzOne(data, size); }
