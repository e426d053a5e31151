// libFuzzer target over the parser's input streams.
#include <cstddef>
#include <cstdint>

#include "fuzz/htmlstream_fuzz_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return HtmlStreamFuzzOne(data, size); }
