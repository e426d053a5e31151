// The walker's dispatch: what is never body text, and depth.
#include "htmlimport/tree_walker.h"

#include <gtest/gtest.h>

#include <string>

#include "core/record_writer.h"
#include "htmlimport/tree_conversion.h"
#include "import_fixture.h"

namespace importtest {
namespace {

class TreeWalkerTest : public ImportTest {
 protected:
  std::string walk(const std::string& html) {
    htmlimport_info* im = context();
    EXPECT_EQ(ParseHTMLText(html.c_str(), 0, "indent", im), NOERROR);
    SetImportCapture(&ctx_->writer, im);
    const size_t before = written().size();
    ConvertHTMLTree("indent", ctx_.get(), im);
    return shape(before);
  }
};

TEST_F(TreeWalkerTest, HiddenContentWritesNothing) {
  struct Case {
    const char* html;
    const char* shape;
  } const cases[] = {
      {"<html><head><title>T</title></head><body>a</body></html>", "a"},
      {"a<!-- note -->b<script>var x = 1;</script>c", "abc"},
      {"<p>a</p><style type=\"text/css\" media=\"screen\">p { color: red }</style><p>b</p>", "a|b|"},
      {"<p>a</p><style>p { color: red }</style><p>b</p>", "a|b|"},
      {"<p>a</p><style type=\"text/plain\">hidden</style><p>b</p>", "a|b|"},
      {"<p>a<blink>b</blink><noscript>c</noscript></p>", "abc|"},
  };
  for (const Case& k : cases) EXPECT_EQ(walk(k.html), k.shape) << k.html;
}

TEST_F(TreeWalkerTest, DeepNestingWalksWithoutRecursion) {
  std::string html;
  for (int i = 0; i < 20000; ++i) html += "<blink>";
  html += "deep";
  for (int i = 0; i < 20000; ++i) html += "</blink>";
  html += "after";
  EXPECT_EQ(walk(html), "deepafter");
}

}  // namespace
}  // namespace importtest
