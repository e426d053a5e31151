// Tree operations, the link check, the inline stack and its replay, and the
// element-end steps. Every tree built here has its links checked.
#include "htmlparse/inline_stack.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "fuzz/htmltree_fuzz_entry.h"
#include "htmlparse/dictionaries.h"
#include "htmlparse/tree_links.h"
#include "support/parse_fixture.h"
#include "support/token_dump.h"

namespace {

using testsupport::DumpTree;
using testsupport::LexerUnderTest;
using testsupport::MakeElement;
using testsupport::MakeTextNode;

// A document built by the test builder; its links are checked on the way out.
struct TreeRun {
  // Members are destroyed in reverse order, so the stream goes before the input and the parser it
  // was opened on. Keep these two declared ahead of it.
  htmlparser_info parser;
  std::string input;
  std::unique_ptr<htmlstream_info> stream;
  // A raw pointer that this struct owns, released in the destructor together with the tree under
  // build.Root.
  htmllexer_info* lexer = nullptr;
  HtmlTreeBuild build;

  // The setup runs before the stream and lexer exist, so its options are in place for the whole
  // parse. The stream gets pointers into the member input, not into text, which has been moved
  // from by then.
  explicit TreeRun(std::string text, const std::function<void(parseroptions_info&)>& setup = {}) : input(std::move(text)) {
    if (setup) setup(parser.Options);
    stream = OpenHtmlSpanStream(&parser, reinterpret_cast<const uint8_t*>(input.data()),
                                reinterpret_cast<const uint8_t*>(input.data()) + input.size());
    lexer = CreateHtmlLexer(stream.get());
    stream->Lexer = lexer;
    build = BuildHtmlTree(lexer);
  }
  ~TreeRun() {
    // Has to come before the nodes are freed. Since it sits in the destructor, each test that
    // builds a TreeRun checks the links without asking for it.
    EXPECT_TRUE(VerifyHtmlTreeLinks(build.Root)) << input;
    FreeHtmlNodeChain(build.Root);
    DestroyHtmlLexer(lexer);
  }
  std::string Tree() const { return DumpTree(lexer, build.Root); }
  // Counts the messages that contain the part, each at most once however often the part occurs in
  // it.
  int Count(const std::string& part) const {
    int n = 0;
    for (const auto& m : parser.Messages) n += m.text.find(part) != std::string::npos;
    return n;
  }
};

// This builder adds no html or body frame, and its dump leaves attributes out, so both font
// elements show as plain font. Replay keeps the opening order: "<i><b>x<p>y" reopens i first and
// then b inside the p. An open a is not carried into the next block.
TEST(InlineReplay, Goldens) {
  struct Case {
    const char* input;
    const char* tree;
  };
  const Case cases[] = {
      {"<b>one<p>two</p>", "b(\"one\")p(*b(\"two\"))"},
      {"<b>one<p>two", "b(\"one\")p(*b(\"two\"))"},
      {"<i><b>x<p>y", "i(b(\"x\"))p(*i(*b(\"y\")))"},
      {"<b>x</b><p>y", "b(\"x\")p(\"y\")"},
      {"<i><i>x</i></i><p>y", "i(i(\"x\"))p(\"y\")"},
      {"<font size=2><font color=red>x<p>y",
       "font(font(\"x\"))p(*font(*font(\"y\")))"},
      {"<a href=u>l<p>m", "a(\"l\")p(\"m\")"},
      {"<b>x<p>y<div>z", "b(\"x\")p(*b(\"y\")div(*b(\"z\")))"},
      {"<b>Жирный<p>текст 中文", "b(\"Жирный\")p(*b(\"текст 中文\"))"},
  };
  for (const Case& c : cases) {
    TreeRun run(c.input);
    EXPECT_EQ(run.Tree(), c.tree) << c.input;
  }
}

TEST(InlineReplay, ReplayedElementsKeepTheirAttributes) {
  TreeRun run("<font color=red>x<p>y");
  ASSERT_NE(run.build.Root->LastChild, nullptr);
  // The last child of the root is the p, and its first child is the font reopened inside it.
  htmlnode_info* replayed = run.build.Root->LastChild->FirstChild;
  ASSERT_NE(replayed, nullptr);
  EXPECT_TRUE(replayed->Implicit);
  ASSERT_NE(FindNodeAttribute(replayed, "color"), nullptr);
  EXPECT_STREQ(FindNodeAttribute(replayed, "color")->Value, "red");
}

// Many unclosed inline elements and many blocks: each block replays a
// bounded number of elements, so the work grows with the input, not with
// its square.
TEST(InlineReplay, IsBoundedForManyUnclosedElements) {
  // Replaying all 100000 elements for each of the 1000 paragraphs would create 100 million nodes.
  std::string doc;
  for (int i = 0; i < 100000; ++i) doc += "<font>";
  for (int i = 0; i < 1000; ++i) doc += "<p>x";
  TreeRun run(doc);
  EXPECT_EQ(run.lexer->InlineDepth, kInlineStackLimit);
  // Elements beyond the limit are not stored, only counted, so that their end tags can still be
  // matched in number.
  EXPECT_EQ(run.lexer->InlineOverflow, 100000u - kInlineStackLimit);
  EXPECT_EQ(run.build.Replayed, 1000u * kInlineStackLimit);
  // Popping drains what was only counted first.
  for (int i = 0; i < 100000; ++i) PopInlineElement(run.lexer, nullptr);
  // Stored and counted elements add up to 100000, so that many pops bring both to exactly zero.
  EXPECT_EQ(run.lexer->InlineDepth, 0u);
  EXPECT_EQ(run.lexer->InlineOverflow, 0u);
}

// One stack is carried through the whole test, so each expected depth depends on the steps before
// it. Its entries go from i, font, font down to i alone, up to i, font, b, and then to none.
TEST(InlineStack, PushAndPopRules) {
  LexerUnderTest t;
  htmlparser_info& p = t.parser;
  htmlnode_info* i1 = MakeElement(p, "i");
  htmlnode_info* i2 = MakeElement(p, "i");
  htmlnode_info* f1 = MakeElement(p, "font");
  htmlnode_info* f2 = MakeElement(p, "font");
  htmlnode_info* b = MakeElement(p, "b");
  htmlnode_info* a = MakeElement(p, "a");
  htmlnode_info* img = MakeElement(p, "img");
  htmlnode_info* object = MakeElement(p, "object");
  htmlnode_info* implicit = MakeElement(p, "em");
  // Replayed elements are marked implicit as well, so refusing implicit ones keeps a replay from
  // pushing its own output again.
  implicit->Implicit = true;
  PushInlineElement(t.lexer, i1);
  PushInlineElement(t.lexer, i2);  // same tag: one entry
  EXPECT_EQ(t.lexer->InlineDepth, 1u);
  PushInlineElement(t.lexer, f1);
  PushInlineElement(t.lexer, f2);  // font: every occurrence
  EXPECT_EQ(t.lexer->InlineDepth, 3u);
  PushInlineElement(t.lexer, object);
  PushInlineElement(t.lexer, implicit);
  EXPECT_EQ(t.lexer->InlineDepth, 3u);
  EXPECT_TRUE(IsInlinePushed(t.lexer, f1));
  EXPECT_FALSE(IsInlinePushed(t.lexer, b));
  // This pop and the next take one entry between them, from three to two.
  PopInlineElement(t.lexer, img);  // nothing for elements never carried? img is inline
  PopInlineElement(t.lexer, object);
  EXPECT_EQ(t.lexer->InlineDepth, 2u);
  PopInlineElement(t.lexer, b);  // the top goes, whatever it is
  EXPECT_EQ(t.lexer->InlineDepth, 1u);
  // Refills the stack to three entries, so that the next pop shows more than one leaving at once.
  PushInlineElement(t.lexer, f1);
  PushInlineElement(t.lexer, b);
  PopInlineElement(t.lexer, a);  // no a entry: the whole stack goes
  EXPECT_EQ(t.lexer->InlineDepth, 0u);
  PopInlineElement(t.lexer, b);  // an empty stack stays empty
  EXPECT_EQ(t.lexer->InlineDepth, 0u);
  // Capacity: 12 after the first push, then doubling.
  for (int k = 0; k < 13; ++k) {
    // Uses font because each occurrence gets an entry, where another tag would stay at one. The
    // node is freed right after its push while the entry remains, so an entry must not depend on
    // the node it came from.
    htmlnode_info* f = MakeElement(p, "font");
    PushInlineElement(t.lexer, f);
    FreeHtmlNodeChain(f);
  }
  // The thirteenth entry no longer fits in 12 and causes a single doubling.
  EXPECT_EQ(t.lexer->InlineCapacity, 24u);
  // Pushing does not take ownership, and these nodes were never linked into a tree, so the test
  // frees each one.
  for (htmlnode_info* n : {i1, i2, f1, f2, b, a, img, object, implicit}) FreeHtmlNodeChain(n);
}

TEST(InlineStack, ReplayHandsOutEntriesThenTheDeferredToken) {
  LexerUnderTest t;
  htmlnode_info* b = MakeElement(t.parser, "b");
  htmlnode_info* i = MakeElement(t.parser, "i");
  PushInlineElement(t.lexer, b);
  PushInlineElement(t.lexer, i);
  // Entries below the base are left out of a replay. With b at index 0 and i at index 1, only i is
  // handed out, and the count returned is 1.
  t.lexer->InlineBase = 1;
  htmlnode_info* deferred = MakeTextNode(t.lexer, NodeText, "t");
  EXPECT_EQ(StartInlineReplay(t.lexer, deferred), 1);
  htmlnode_info* first = NextHtmlToken(t.lexer, ModeMixed);
  ASSERT_NE(first, nullptr);
  EXPECT_STREQ(first->Element, "i");
  EXPECT_TRUE(first->Implicit);
  // The deferred token comes back as the same node, after the replayed entries and before anything
  // from the input.
  EXPECT_EQ(NextHtmlToken(t.lexer, ModeMixed), deferred);
  EXPECT_EQ(NextHtmlToken(t.lexer, ModeMixed), nullptr);
  t.lexer->InlineBase = 0;
  // With the base back at 0 both entries are due, and cancelling must drop them before either has
  // been handed out.
  EXPECT_EQ(StartInlineReplay(t.lexer, nullptr), 2);
  CancelInlineReplay(t.lexer);
  EXPECT_EQ(NextHtmlToken(t.lexer, ModeMixed), nullptr);
  // Cleared before the nodes are freed, so that the lexer is not left pointing at one of them.
  t.lexer->Token = nullptr;
  for (htmlnode_info* n : {b, i, first, deferred}) FreeHtmlNodeChain(n);
}

// root(a b c) with b holding x y.
struct SmallTree {
  // Must stay the first member: the initializers below use its parser and lexer, and it is
  // destroyed after the destructor has freed the nodes.
  LexerUnderTest t;
  htmlnode_info* root = NewHtmlNode();
  htmlnode_info* a = MakeElement(t.parser, "a");
  htmlnode_info* b = MakeElement(t.parser, "b");
  // Holds an i element, which is why the dumps end in i().
  htmlnode_info* c = MakeElement(t.parser, "i");
  htmlnode_info* x = MakeTextNode(t.lexer, NodeText, "x");
  htmlnode_info* y = MakeTextNode(t.lexer, NodeText, "y");
  SmallTree() {
    root->Type = NodeRoot;
    LinkLastChild(root, a);
    LinkLastChild(root, b);
    LinkLastChild(root, c);
    LinkLastChild(b, x);
    LinkLastChild(b, y);
  }
  ~SmallTree() {
    // Runs at the end of each block below, so an operation that yields the right dump but leaves a
    // stale pointer still fails.
    EXPECT_TRUE(VerifyHtmlTreeLinks(root));
    FreeHtmlNodeChain(root);
  }
  std::string Dump() const { return DumpTree(t.lexer, root); }
};

TEST(TreeOperations, LinkInsertMoveAndRemove) {
  {
    SmallTree s;
    EXPECT_EQ(s.Dump(), "a()b(\"x\"\"y\")i()");
    // Inserting before the first child must also update the parent's FirstChild, and inserting
    // after the last child its LastChild.
    LinkBeforeNode(s.a, MakeElement(s.t.parser, "u"));
    LinkAfterNode(s.c, MakeElement(s.t.parser, "s"));
    LinkBeforeNode(s.y, MakeTextNode(s.t.lexer, NodeText, "m"));
    EXPECT_EQ(s.Dump(), "u()a()b(\"x\"\"m\"\"y\")i()s()");
  }
  {
    SmallTree s;
    InsertParentNode(s.b, MakeElement(s.t.parser, "div"));
    EXPECT_EQ(s.Dump(), "a()div(b(\"x\"\"y\"))i()");
    // The first and last children are wrapped after a middle one, because there the parent's own
    // end pointers have to move to the wrapper.
    InsertParentNode(s.a, MakeElement(s.t.parser, "p"));
    InsertParentNode(s.c, MakeElement(s.t.parser, "em"));
    EXPECT_EQ(s.Dump(), "p(a())div(b(\"x\"\"y\"))em(i())");
  }
  {
    SmallTree s;
    htmlnode_info* next = nullptr;
    UnwrapHtmlNode(s.b, &next);
    EXPECT_EQ(next, s.x);
    EXPECT_EQ(s.Dump(), "a()\"x\"\"y\"i()");
    UnwrapHtmlNode(s.a, &next);  // no children: the walk goes on at the next sibling
    EXPECT_EQ(next, s.x);
    EXPECT_EQ(s.Dump(), "\"x\"\"y\"i()");
    // Returns the sibling after the removed node, so a walk can go on from there.
    EXPECT_EQ(RemoveHtmlElement(s.y), s.c);
    EXPECT_EQ(s.Dump(), "\"x\"i()");
  }
  {
    SmallTree s;
    htmlnode_info* wrap = MakeElement(s.t.parser, "div");
    InsertParentNode(s.b, wrap);
    // The div's only child b disappears, and b's children x and y move up into the div.
    AdoptGrandchildren(wrap);
    EXPECT_EQ(s.Dump(), "a()div(\"x\"\"y\")i()");
    EXPECT_EQ(RemoveAllChildren(wrap), wrap);
    EXPECT_EQ(s.Dump(), "a()div()i()");
    EXPECT_EQ(RemoveAllChildren(nullptr), nullptr);
  }
  {
    SmallTree s;
    // The node is changed in place: it keeps its position, remembers its former tag, counts as
    // implicit from now on and causes one report.
    RetagHtmlNode(s.t.lexer, s.c, LookupTagDef(s.t.parser, "em"));
    EXPECT_EQ(s.Dump(), "a()b(\"x\"\"y\")*em()");
    EXPECT_EQ(s.c->PreviousTag, LookupTagDef(s.t.parser, "i"));
    ASSERT_EQ(s.t.parser.Messages.size(), 1u);
    EXPECT_EQ(s.t.parser.Messages[0].text, "Warning: replacing element <i> by <em>");
  }
}

TEST(TreeOperations, LinkCheckFindsEveryKindOfFault) {
  const std::function<void(SmallTree&)> faults[] = {
      [](SmallTree& s) { s.b->LastChild = s.x; },   // stale last child
      [](SmallTree& s) { s.root->FirstChild = s.b; },  // first child skips a
      [](SmallTree& s) { s.y->Previous = s.a; },       // sibling does not point back
      [](SmallTree& s) { s.x->Parent = s.root; },      // child names another parent
      [](SmallTree& s) { s.y->Parent = s.a; },         // a later sibling names another parent
      [](SmallTree& s) { s.a->LastChild = s.x; },      // a childless node with a last child
      [](SmallTree& s) { s.x->Previous = s.a; },       // a first child with a previous sibling
      [](SmallTree& s) { s.b->FirstChild = s.y; },     // first child skips x
      [](SmallTree& s) { s.c->Next = s.x; },           // the last child goes on
      [](SmallTree& s) { s.root->LastChild = s.b; },   // last child stops short
  };
  for (const auto& fault : faults) {
    SmallTree s;
    EXPECT_TRUE(VerifyHtmlTreeLinks(s.root));
    // Saves the nodes by value, because the destructor of SmallTree checks and frees through these
    // links. They must be whole again before s goes out of scope.
    htmlnode_info saved[6] = {*s.root, *s.a, *s.b, *s.c, *s.x, *s.y};
    fault(s);
    EXPECT_FALSE(VerifyHtmlTreeLinks(s.root));
    *s.root = saved[0], *s.a = saved[1], *s.b = saved[2], *s.c = saved[3], *s.x = saved[4], *s.y = saved[5];
  }
}

// The check runs here and again in the destructor, which then frees the tree. Recursion would need
// a stack frame for each level.
TEST(TreeOperations, DeepTreesAreCheckedAndFreedWithoutRecursion) {
  std::string doc;
  for (int i = 0; i < 200000; ++i) doc += "<div>";
  TreeRun run(doc + "x");
  EXPECT_TRUE(VerifyHtmlTreeLinks(run.build.Root));
}

// Edge blanks move out of an inline element to the neighbouring text: "<b>bold </b>next" gives "
// next", and "x<b> bold</b>" gives "x ". A span with a monospace font keeps its blanks, while pre
// loses one trailing blank and keeps the rest.
TEST(ElementEnd, EmptyElementsAndBlanks) {
  struct Case {
    const char* input;
    int dropEmptyParas;
    const char* tree;
  };
  const Case cases[] = {
      {"<p></p>x", 1, "\"x\""},
      {"<p id=x></p>", 1, "*br()*br()"},
      {"<p></p>", 0, "*br()*br()"},
      {"<a name=x></a>", 1, "a()"},
      {"<div><span></span></div>", 1, "div(span())"},
      {"<div><span></span>x</div>", 1, "div(span()\"x\")"},  // judged when it ends
      {"<td></td>", 1, "td()"},
      {"<b>bold </b>next", 1, "b(\"bold\")\" next\""},
      {"x<b> bold</b>", 1, "\"x \"b(\"bold\")"},
      {"<td><b>x</b> </td>", 1, "td(b(\"x\")\" \")"},
      {"<td>x </td>", 1, "td(\"x\")"},
      {"<pre>  a  </pre>", 1, "pre(\"  a \")"},
      {"<span face=monospace> a </span>", 1, "span(\" a \")"},
      {"<span style=\"font-family: monospace\"> a </span>", 1, "span(\" a \")"},
      {"<span> a </span>", 1, "span(\"a\")"},
  };
  for (const Case& c : cases) {
    TreeRun run(c.input, [&](parseroptions_info& o) { o.DropEmptyParas = c.dropEmptyParas; });
    EXPECT_EQ(run.Tree(), c.tree) << c.input;
  }
  // Parsed without a setup, so this also relies on empty paragraphs being dropped by default.
  TreeRun trimmed("<p></p>");
  EXPECT_EQ(trimmed.Count("trimming empty <p>"), 1);
}

TEST(ElementEnd, MiscNodesStayWhereTheyOccur) {
  TreeRun run("<b>x<!--c--><?php p ?><![CDATA[d]]></b>");
  EXPECT_EQ(run.Tree(), "b(\"x\"C\"c--\"H\"php p \"X\"d\")");
  LexerUnderTest t;
  htmlnode_info* p = MakeElement(t.parser, "p");
  htmlnode_info* text = MakeTextNode(t.lexer, NodeText, "t");
  // A text is not a misc node, so the call refuses it and leaves it unlinked. It is linked by hand
  // below, and freeing p then frees both.
  EXPECT_FALSE(InsertMiscNode(p, text));
  EXPECT_EQ(p->FirstChild, nullptr);
  LinkLastChild(p, text);
  EXPECT_TRUE(HasAncestorTag(text, p->Tag));
  // The search starts at the parent, so a node does not count as its own ancestor.
  EXPECT_FALSE(HasAncestorTag(p, p->Tag));
  FreeHtmlNodeChain(p);
}

}  // namespace
