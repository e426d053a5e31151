// Replays the committed inputs of the style sheet fuzz target through the
// same entry function, so the sanitizer build checks them on every run.
#include <gtest/gtest.h>

#include <string>

#include "fuzz/stylesheet_fuzz_entry.h"
#include "support/fuzz_corpus.h"

namespace {

TEST(StyleSheetFuzzReplay, CommittedCorpusRunsClean) {
  size_t count = 0;
  for (const testsupport::CorpusInput& input : testsupport::FuzzCorpus("stylesheet")) {
    SCOPED_TRACE(input.name);
    EXPECT_EQ(StyleSheetFuzzOne(input.bytes.data(), input.bytes.size()), 0);
    ++count;
  }
  EXPECT_GE(count, 40u);
}

// Every cut of a sheet with each form the reader knows.
TEST(StyleSheetFuzzReplay, EveryPrefixOfAMixedSheet) {
  const std::string sheet =
      "\x07<!-- @import url(a.css); h1, h2 > p { color: red } ul.x LI{a:b} /* c */ #i p{d} @media s { q{e} } "
      "a:link,b:hover,p.z{f: x, y} {g} p{ Ж€😀 } -->";
  for (size_t n = 0; n <= sheet.size(); ++n)
    EXPECT_EQ(StyleSheetFuzzOne(reinterpret_cast<const uint8_t*>(sheet.data()), n), 0);
}

}  // namespace
