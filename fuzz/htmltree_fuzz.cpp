// libFuzzer target over the tokenizer and the tree operations.
#include <cstddef>
#include <cstdint>

#include "fuzz/htmltree_fuzz_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return HtmlTreeFuzzOne(data, size); }
