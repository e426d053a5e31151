// The walker's dispatch: what is never body text, and depth.
#include "htmlimport/tree_walker.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/record_writer.h"
#include "htmlimport/node_lookups.h"
#include "htmlimport/tree_conversion.h"
#include "htmlparse/parser_setup.h"
#include "import_fixture.h"
#include "host/host_env.h"
#include "host/host_store.h"
#include "support/host_fixture.h"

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
      {"<p>a</p><style type=\"text/css\" media=\"screen\">p { color: red }</style><p>b</p>", "a|b"},
      {"<p>a</p><style>p { color: red }</style><p>b</p>", "a|b"},
      {"<p>a</p><style type=\"text/plain\">hidden</style><p>b</p>", "a|b"},
      {"<p>a<blink>b</blink><noscript>c</noscript></p>", "abc"},
      {"<div>a<style>p { color: red }</style>after</div>", "aafter"},
      {"<div>a<style media=\"print\" type=\"TEXT/CSS\">p { }</style><style/>after</div>", "aafter"},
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

// The body gets the class "RTF" and the item's name unless it has a class;
// a start-end element gets its start action only.
TEST_F(TreeWalkerTest, BodyClassAndStartEndTags) {
  for (const char* html : {"<body>x</body>", "<body class=\"mine\">x</body>"}) {
    htmlimport_info* im = context();
    ASSERT_EQ(ParseHTMLText(html, 0, "indent", im), NOERROR);
    ctx_->itemName = "Body";
    SetImportCapture(&ctx_->writer, im);
    im->WalkStatus = NOERROR;
    WalkHTMLTree(ctx_.get(), im, im->ParseRoot, 1);
    htmlnode_info* body = FindElement(im->ParseRoot, "body", nullptr, nullptr, nullptr);
    ASSERT_NE(body, nullptr);
    char* value = GetAttributeValue(body, "class");
    ASSERT_NE(value, nullptr);
    EXPECT_STREQ(value, std::string(html).find("mine") != std::string::npos ? "mine" : "RTFBody") << html;
    FreeParserBlock(value);
    SetImportCapture(&ctx_->writer, nullptr);
  }
  // A self-closed p opens its paragraph but has no end step.
  EXPECT_EQ(walk("a<p/>b"), walk("a<p>b"));
}

// A failing step keeps its status although later steps succeed, and the
// walk goes on to the end.
TEST_F(TreeWalkerTest, FirstFailureIsKeptAndTheWalkGoesOn) {
  DHANDLE note = 0;
  ASSERT_EQ(HostNoteCreate(db, &note), NOERROR);
  ctx_->noteHandle = note;
  htmlimport_info* im = context();
  ASSERT_EQ(ParseHTMLText("<body bgcolor=\"red\"><p>a</p>b<hr></body>", 0, "indent", im), NOERROR);
  SetImportCapture(&ctx_->writer, im);
  host::failNth(host::Fault::ItemAppend, 1);
  im->WalkStatus = NOERROR;
  WalkHTMLTree(ctx_.get(), im, im->ParseRoot, 1);
  host::clearFaults();
  SetImportCapture(&ctx_->writer, nullptr);
  EXPECT_NE(im->WalkStatus, NOERROR);
  std::string texts;
  for (const Bytes& r : pendingRecords(im))
    if (get16(r.data()) == SIG_CD_TEXT) texts.append(r.begin() + 8, r.end());
  EXPECT_EQ(texts, "ab");
  EXPECT_EQ(StoreFixture::values(note, "$PaperColor").size(), 1u);  // the step after the failed one ran
  HostNoteClose(note);
}

// A node the walk has left holds no parsed inline style: the styles of a
// page are not all held beside its tree; the walk still writes every text.
TEST_F(TreeWalkerTest, LeftNodesHoldNoParsedStyle) {
  const char* html =
      "<div style=\"margin-top: 1em\"><span style=\"font-size: 10pt\">Привет мир</span>"
      "<span style=\"font-weight: bold\"> 日本語 😀</span></div>"
      "<ul style=\"margin-left: 0.25in\"><li style=\"font-size: 12pt\">€ 5</li></ul>"
      "<table><tr><td style=\"border: 1px solid #999\">中文</td></tr></table>";
  htmlimport_info* im = context();
  ASSERT_EQ(ParseHTMLText(html, 0, "indent", im), NOERROR);
  SetImportCapture(&ctx_->writer, im);
  im->WalkStatus = NOERROR;
  WalkHTMLTree(ctx_.get(), im, im->ParseRoot, 1);
  SetImportCapture(&ctx_->writer, nullptr);
  EXPECT_EQ(im->WalkStatus, NOERROR);
  size_t texts = 0;
  for (const Bytes& r : pendingRecords(im))
    if (get16(r.data()) == SIG_CD_TEXT) ++texts;
  EXPECT_GE(texts, 4u);
  int held = 0, styled = 0;
  std::vector<const htmlnode_info*> open = {im->ParseRoot};
  while (!open.empty()) {
    const htmlnode_info* n = open.back();
    open.pop_back();
    if (NodeStyle(n)) ++held;
    if (FindAttribute(n, "style")) ++styled;
    for (const htmlnode_info* c = n->FirstChild; c; c = c->Next) open.push_back(c);
  }
  EXPECT_EQ(styled, 6);
  EXPECT_EQ(held, 0);
}

// With ZorvEditDebug above 2 the walk traces its steps in the log.
TEST_F(TreeWalkerTest, TracesWithDebugLevel) {
  writeIni("ZorvEditDebug=3\n");
  walk("<p>a</p>");
  for (const char* line : {"StartTag in with p", "StartTag done with p", "TextNode in", "TextNode out",
                           "Recursing to level=", "Unrecursing from level=", "POSTPROCESS StartTag in with p",
                           "POSTPROCESS StartTag done with p", "p: Step 1"})
    EXPECT_FALSE(testsupport::logLinesContaining(line).empty()) << line;
}

}  // namespace
}  // namespace importtest
