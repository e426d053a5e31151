// libFuzzer target over the whole HTML parse (tokenizer and tree builder).
#include <cstddef>
#include <cstdint>

#include "fuzz/htmlparse_fuzz_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return HtmlParseFuzzOne(data, size); }
